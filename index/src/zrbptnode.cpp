// The base node of the generic B+-tree layer: node operations that a node
// class does not offer answer -2999, the data operations -519.
#include "zrbptnode.h"

#include "zrerrcodes.h"

ZrBPTreeNode::ZrBPTreeNode(uint32_t elementSize, uint16_t flags) : ZrVContainer(elementSize, flags) {}
ZrBPTreeNode::~ZrBPTreeNode() = default;
int ZrBPTreeNode::GetType() const { return 3; }

int ZrBPTreeNode::MakeRoom(uint16_t) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrBPTreeNode::RemoveAt(ZrTransactionContext*, uint16_t) { return ERR_ZR_NOT_IMPLEMENTED; }
unsigned char* ZrBPTreeNode::EntryAt(uint16_t, int& error) {
  error = ERR_ZR_NOT_IMPLEMENTED;
  return nullptr;
}
unsigned char* ZrBPTreeNode::KeyAt(uint16_t, int& error) {
  error = ERR_ZR_NOT_IMPLEMENTED;
  return nullptr;
}
int ZrBPTreeNode::SetKeyAt(ZrTransactionContext*, uint16_t, const unsigned char*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrBPTreeNode::ChildAt(uint16_t, uint32_t&) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrBPTreeNode::SetChildAt(ZrTransactionContext*, uint16_t, uint32_t) { return ERR_ZR_NOT_IMPLEMENTED; }
unsigned char* ZrBPTreeNode::DataAt(uint16_t, int& error) {
  error = ERR_ZR_ELEMENT_NO_DATA;
  return nullptr;
}
int ZrBPTreeNode::SetDataAt(ZrTransactionContext*, uint16_t, const unsigned char*) { return ERR_ZR_ELEMENT_NO_DATA; }
int ZrBPTreeNode::SetElementAt(ZrTransactionContext*, uint16_t, const unsigned char*) {
  return ERR_ZR_NOT_IMPLEMENTED;
}
int ZrBPTreeNode::IsDirty() const { return 0; }
int ZrBPTreeNode::Free(ZrTransactionContext*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrBPTreeNode::AddRef() { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrBPTreeNode::Release(ZrTransactionContext*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrBPTreeNode::GetBlockId(uint32_t&) const { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrBPTreeNode::SwapIds(ZrTransactionContext*, ZrBPTreeNode*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrBPTreeNode::GetPrev(uint32_t&) const { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrBPTreeNode::SetPrev(ZrTransactionContext*, uint32_t) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrBPTreeNode::GetNext(uint32_t&) const { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrBPTreeNode::SetNext(ZrTransactionContext*, uint32_t) { return ERR_ZR_NOT_IMPLEMENTED; }
