// Process information items and their owning list of pointers.
#include "zrprocinfo.h"

#include "zrshellcodes.h"

// A new item has the null time until one is filled in.
ZrProcessInfoItem::ZrProcessInfoItem() : time(ZrDateTime::Null()) {}

ZrProcessInfoItem::~ZrProcessInfoItem() = default;

ZrProcessInfoList::ZrProcessInfoList() : ZrLList(sizeof(ZrProcessInfoItem*)) {}

// The items must be deleted here, since the base list knows its elements only as plain pointers.
ZrProcessInfoList::~ZrProcessInfoList() { ZrProcessInfoList::Clear(); }

// On a bad position the caller's pointer is left unchanged.
int ZrProcessInfoList::ElementByPos(uint32_t position, ZrProcessInfoItem*& item) {
  void** slot = PtrElement(position);
  if (slot == nullptr) return ERR_ZR_NOT_ALLOWED;
  item = static_cast<ZrProcessInfoItem*>(*slot);
  return 0;
}

// Searches from the front and takes the first match. An empty slot ends the search with an error
// instead of being passed over.
int ZrProcessInfoList::ElementByPid(uint32_t processId, ZrProcessInfoItem*& item) {
  for (uint32_t i = 0; i < GetCount(); ++i) {
    ZrProcessInfoItem* candidate = nullptr;
    if (ElementByPos(i, candidate) != 0 || candidate == nullptr) return ERR_ZR_NOT_ALLOWED;
    if (candidate->processId == processId) {
      item = candidate;
      return 0;
    }
  }
  return ERR_ZR_NO_SUCH_CLIENT;
}

// Takes ownership in every case: an item that could not be inserted is deleted, so the caller must
// not touch it after a failure.
int ZrProcessInfoList::Append(ZrProcessInfoItem* item) {
  const int result = Insert(GetCount(), &item);
  if (result != 0) delete item;
  return result;
}

int ZrProcessInfoList::Clear() {
  // The items are freed first, because the slots that lead to them are gone after the base call.
  for (uint32_t i = GetCount(); i > 0; --i) {
    void** slot = PtrElement(i - 1);
    if (slot != nullptr) delete static_cast<ZrProcessInfoItem*>(*slot);
  }
  return ZrLList::Clear();
}
