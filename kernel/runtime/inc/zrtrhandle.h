// The transaction resource handle that persistent objects, sets and
// on-demand references keep: one pointer to the root's list item of a
// resource, so that the handle stays safe to ask after the resource ended
// (the item then answers no resource and no base). An item the list freed
// (with destroyHandleItems on, or with the root) is never read: the handle
// also keeps the item's serial and reads the item only while it lives.
#ifndef ZRTRHANDLE_H
#define ZRTRHANDLE_H

#include <cstdint>

#include "zrbasehandle.h"
#include "zrlinkedlist.h"

class ZrBase;
class ZrTransaction;
class ZrTransactionResource;

// One transaction resource of the root's list with its transaction and the
// handle of its base. Cleared items stay where handles point at them.
class ZrTransResListItem : public ZrCheckedListItem {
 public:
  ZrTransactionResource* resource = nullptr;
  ZrTransaction* transaction = nullptr;
  ZrBaseHandle base;  // the resource's base
};

class ZrTransactionResourceHandle {
 public:
  explicit ZrTransactionResourceHandle(ZrTransResListItem* item = nullptr)
      : item_(item), serial_(item != nullptr ? item->serial : 0) {}
  ZrTransactionResourceHandle(const ZrTransactionResourceHandle&) = default;
  ZrTransactionResourceHandle& operator=(const ZrTransactionResourceHandle&) = default;
  // A null resource empties the handle; otherwise the resource's own list
  // item, or, while it has none, the item the process root keeps for it.
  ZrTransactionResourceHandle& operator=(const ZrTransactionResource* resource);
  // 1 when both name the same resource (two handles without one are equal).
  unsigned short operator==(const ZrTransactionResourceHandle& other) const {
    return GetTransactionResource() == other.GetTransactionResource();
  }

  // Null when empty, once the resource ended, or once its item was freed.
  ZrTransactionResource* GetTransactionResource() const;
  ZrTransaction* GetTransaction() const;
  // Both in one look: the resource, and its transaction into `transaction`.
  ZrTransactionResource* GetTransactionResource(ZrTransaction*& transaction) const;
  ZrBase* GetBase() const;

 private:
  // The item while it lives, else null; the caller holds the list's section.
  const ZrTransResListItem* Live() const;

  ZrTransResListItem* item_;
  uint64_t serial_;
};

#endif
