// The transaction resource handle that persistent objects, sets and
// on-demand references keep: one pointer to the root's list item of a
// resource, so that the handle stays safe to ask after the resource ended
// (the item then answers no resource and no base).
#ifndef ZRTRHANDLE_H
#define ZRTRHANDLE_H

#include "zrlinkedlist.h"

class ZrBase;
class ZrBaseListEntry;
class ZrTransaction;
class ZrTransactionResource;

// One transaction resource of the root's list with its transaction and the
// handle of its base. Cleared items stay where handles point at them.
class ZrTransResListItem : public ZrLinkedListItem {
 public:
  ZrTransactionResource* resource = nullptr;
  ZrTransaction* transaction = nullptr;
  ZrBaseListEntry* baseEntry = nullptr;  // the handle of the resource's base
};

class ZrTransactionResourceHandle {
 public:
  explicit ZrTransactionResourceHandle(ZrTransResListItem* item = nullptr) : item_(item) {}
  ZrTransactionResourceHandle(const ZrTransactionResourceHandle&) = default;
  ZrTransactionResourceHandle& operator=(const ZrTransactionResourceHandle&) = default;
  // A null resource empties the handle; otherwise the resource's own list
  // item, or, while it has none, the item the process root keeps for it.
  ZrTransactionResourceHandle& operator=(const ZrTransactionResource* resource);
  // 1 when both name the same resource (two handles without one are equal).
  unsigned short operator==(const ZrTransactionResourceHandle& other) const {
    return GetTransactionResource() == other.GetTransactionResource();
  }

  ZrTransactionResource* GetTransactionResource() const { return item_ ? item_->resource : nullptr; }
  ZrTransaction* GetTransaction() const { return item_ ? item_->transaction : nullptr; }
  ZrBase* GetBase() const;

 private:
  ZrTransResListItem* item_;
};

#endif
