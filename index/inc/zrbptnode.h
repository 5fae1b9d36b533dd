// ZrBPTreeNode: the node container of the generic B+-tree layer, the base of
// the index engine's node classes. It carries the role bits and names the
// node operations; in this base they are not offered (-2999), except the
// data operations (-519) and the dirty test (0). The generic tree layer
// (tree, iterators, stacks) builds on it.
#ifndef ZRBPTNODE_H
#define ZRBPTNODE_H

#include <cstdint>

#include "zrcontainer.h"

class ZrTransactionContext;

class ZrBPTreeNode : public ZrVContainer {
 public:
  // Role bits.
  static const uint8_t kInner = 0x01;  // every entry leads to a child; entry 0 has no key of its own
  static const uint8_t kLeaf = 0x02;

  ZrBPTreeNode(uint32_t elementSize, uint16_t flags);
  ~ZrBPTreeNode() override;
  int GetType() const override;  // 3
  // Frees the node and everything below it (`container`: the ZrBPTree whose
  // GetNode fetches the children); `removed` gets the elements freed.
  int Clear(ZrTransactionContext* context, uint32_t* removed, ZrVContainer* container) override;
  // Binary search of the source's element among the entries; the result
  // iterator (a node iterator) receives position and status. Modes: 0x08
  // first / 0x10 last of equal entries, 0x20 a miss at the entry before the
  // place, 0x40 at the place, 0x80 a match of an entry's beginning is a hit
  // (-511), 0x200 the data takes no part, 0x400 the last entry first.
  int SearchElement(const ZrVIterator* source, ZrVParameter* sourceParameter, uint16_t flags,
                    ZrVParameter* parameter, ZrVIterator* result) override;
  // The node class's compare: how the element (key, data) sorts against
  // entry `position`; `beginning` nonzero when the entry matches the
  // element's beginning.
  virtual int CompareAt(uint16_t position, const void* key, const void* data, ZrVParameter* parameter, int& order,
                        int& beginning);

  // ---- The node operations, in slot order.
  virtual int MakeRoom(uint16_t position);
  virtual int RemoveAt(ZrTransactionContext* context, uint16_t position);
  virtual unsigned char* EntryAt(uint16_t position, int& error);
  virtual unsigned char* KeyAt(uint16_t position, int& error);
  virtual int SetKeyAt(ZrTransactionContext* context, uint16_t position, const unsigned char* key);
  virtual int ChildAt(uint16_t position, uint32_t& child);
  virtual int SetChildAt(ZrTransactionContext* context, uint16_t position, uint32_t child);
  virtual unsigned char* DataAt(uint16_t position, int& error);
  virtual int SetDataAt(ZrTransactionContext* context, uint16_t position, const unsigned char* data);
  virtual int SetElementAt(ZrTransactionContext* context, uint16_t position, const unsigned char* value);
  virtual int IsDirty() const;
  virtual int Free(ZrTransactionContext* context);
  virtual int AddRef();
  virtual int Release(ZrTransactionContext* context);
  virtual int GetBlockId(uint32_t& id) const;
  virtual int SwapIds(ZrTransactionContext* context, ZrBPTreeNode* other);
  virtual int GetPrev(uint32_t& id) const;
  virtual int SetPrev(ZrTransactionContext* context, uint32_t id);
  virtual int GetNext(uint32_t& id) const;
  virtual int SetNext(ZrTransactionContext* context, uint32_t id);

  // Nonzero for the nodes of a structure below a leaf entry (duplicate lists and trees).
  virtual bool InDuplicateStructure() const;
  // The free of a node that no node which stays names any longer (its tree
  // goes, or the nodes that named it are written): Free by default.
  virtual int FreeOut(ZrTransactionContext* context);

  uint8_t GetRoles() const { return roles_; }
  bool IsInner() const { return (roles_ & kInner) != 0; }
  bool IsLeaf() const { return (roles_ & kLeaf) != 0; }
  uint16_t GetEntryCount() const { return static_cast<uint16_t>(count_); }

 protected:
  uint8_t roles_ = 0;

 private:
  friend class ZrBPTree;
  // Clear of a node `depth` levels below the one cleared first. With
  // `unfreed` a record that cannot be freed is left over and the clear goes
  // on, the first such failure kept there; without, it stops the clear.
  int ClearAt(ZrTransactionContext* context, uint32_t* removed, ZrVContainer* container, uint16_t depth,
              int* unfreed);
};

#endif
