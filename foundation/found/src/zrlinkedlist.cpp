// The intrusive lists: the doubly linked list that owns its items and the
// singly linked list that owns nothing. Searches walk from the front.
#include "zrlinkedlist.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "zrerrcodes.h"

// Links items through pointers kept in the items themselves, so that inserting needs no storage.
// In the doubly linked list the Remove methods hand the item back to the caller's care, while the
// Delete methods and Clear also destroy it; both go through Detach, which keeps the list's two
// ends right. The singly linked list has only a front pointer and reaches its end by walking.
ZrLinkedListItem::~ZrLinkedListItem() { UnLink(); }

namespace {

uint64_t NextSerial() {
  static std::atomic<uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// The living checked items by address. Never destroyed: items of static
// objects may end after any other static. `ends` counts the items that
// ended; it changes under the lock, after the item left the table.
struct LiveItems {
  std::mutex lock;
  std::unordered_map<const ZrCheckedListItem*, uint64_t> serials;
  std::atomic<uint64_t> ends{0};
};

// The calling thread's last item found living, with the count of ended
// items at that moment: while no item has ended since, that item still
// lives, and a handle that asks again and again (an object's transaction
// resource, at each of its calls) is answered without the lock.
struct LastLiving {
  const ZrCheckedListItem* item;
  uint64_t serial;
  uint64_t ends;
};
// Not initial-exec: the library may be loaded into a running program.
thread_local LastLiving lastLiving = {nullptr, 0, 0};

LiveItems& Live() {
  static LiveItems* items = new LiveItems;
  return *items;
}

void Enter(const ZrCheckedListItem* item) {
  LiveItems& live = Live();
  std::lock_guard<std::mutex> guard(live.lock);
  live.serials[item] = item->serial;
}

}  // namespace

ZrCheckedListItem::ZrCheckedListItem() : serial(NextSerial()) { Enter(this); }

ZrCheckedListItem::ZrCheckedListItem(const ZrCheckedListItem& other) : ZrLinkedListItem(other), serial(NextSerial()) {
  Enter(this);
}

ZrCheckedListItem::~ZrCheckedListItem() {
  LiveItems& live = Live();
  std::lock_guard<std::mutex> guard(live.lock);
  live.serials.erase(this);
  live.ends.fetch_add(1, std::memory_order_release);
}

bool ZrCheckedListItem::Lives(const ZrCheckedListItem* item, uint64_t serial) {
  if (item == nullptr) return false;
  LiveItems& live = Live();
  LastLiving& last = lastLiving;
  if (last.item == item && last.serial == serial && last.ends == live.ends.load(std::memory_order_acquire))
    return true;
  std::lock_guard<std::mutex> guard(live.lock);
  auto found = live.serials.find(item);
  if (found == live.serials.end() || found->second != serial) return false;
  last = {item, serial, live.ends.load(std::memory_order_relaxed)};
  return true;
}

// Repairs the neighbours but knows no list. An item at either end must therefore leave through the
// list's own methods, which move first_ and last_.
void ZrLinkedListItem::UnLink() {
  if (previous_ != nullptr) previous_->next_ = next_;
  if (next_ != nullptr) next_->previous_ = previous_;
  previous_ = next_ = nullptr;
}

ZrLinkedList::~ZrLinkedList() { Clear(); }

// The item must not be in a list, since its links are overwritten. In an empty list it becomes the
// last item as well.
void ZrLinkedList::InsertFirst(ZrLinkedListItem* item) {
  item->previous_ = nullptr;
  item->next_ = first_;
  if (first_ != nullptr) first_->previous_ = item;
  else last_ = item;
  first_ = item;
}

void ZrLinkedList::Append(ZrLinkedListItem* item) {
  item->next_ = nullptr;
  item->previous_ = last_;
  if (last_ != nullptr) last_->next_ = item;
  else first_ = item;
  last_ = item;
}

void ZrLinkedList::Detach(ZrLinkedListItem* item) {
  // The ends move first, because UnLink clears the links they are taken from. For a sole item both
  // become null.
  if (first_ == item) first_ = item->next_;
  if (last_ == item) last_ = item->previous_;
  item->UnLink();
}

void ZrLinkedList::RemoveFirst() {
  if (first_ != nullptr) Detach(first_);
}

void ZrLinkedList::RemoveLast() {
  if (last_ != nullptr) Detach(last_);
}

int ZrLinkedList::RemoveItem(ZrLinkedListItem* item) {
  // The walk proves that the item belongs to this list before Detach touches it.
  for (ZrLinkedListItem* at = first_; at != nullptr; at = at->next_) {
    if (at == item) {
      Detach(item);
      return 0;
    }
  }
  return ERR_ZR_NOT_FOUND;
}

void ZrLinkedList::DeleteFirst() {
  ZrLinkedListItem* item = first_;
  if (item == nullptr) return;
  // Detached before the delete, so that the item's destructor finds no links left to repair.
  Detach(item);
  delete item;
}

void ZrLinkedList::DeleteLast() {
  ZrLinkedListItem* item = last_;
  if (item == nullptr) return;
  Detach(item);
  delete item;
}

int ZrLinkedList::DeleteItem(ZrLinkedListItem* item) {
  int result = RemoveItem(item);
  if (result == 0) delete item;
  return result;
}

void ZrLinkedList::Clear() {
  while (first_ != nullptr) DeleteFirst();
}

void ZrSimpleLinkedList::InsertFirst(ZrSimpleLinkedListItem* item) {
  item->next_ = first_;
  first_ = item;
}

// The item's next_ is not reset, so it must be null on entry; the Remove methods below leave it
// that way.
void ZrSimpleLinkedList::Append(ZrSimpleLinkedListItem* item) {
  if (first_ == nullptr) {
    first_ = item;
    return;
  }
  ZrSimpleLinkedListItem* last = first_;
  while (last->next_ != nullptr) last = last->next_;
  last->next_ = item;
}

ZrSimpleLinkedListItem* ZrSimpleLinkedList::RemoveFirst() {
  ZrSimpleLinkedListItem* item = first_;
  if (item == nullptr) return nullptr;
  first_ = item->next_;
  item->next_ = nullptr;
  return item;
}

ZrSimpleLinkedListItem* ZrSimpleLinkedList::RemoveLast() {
  if (first_ == nullptr) return nullptr;
  // Points at the pointer that leads to the item, so one write serves both first_ and a next_.
  // With a single item it stays on first_, and the list becomes empty.
  ZrSimpleLinkedListItem** link = &first_;
  while ((*link)->next_ != nullptr) link = &(*link)->next_;
  ZrSimpleLinkedListItem* item = *link;
  *link = nullptr;
  return item;
}

// Returns the item itself as the sign of success, and null when it is not in the list.
ZrSimpleLinkedListItem* ZrSimpleLinkedList::RemoveItem(ZrSimpleLinkedListItem* item) {
  for (ZrSimpleLinkedListItem** link = &first_; *link != nullptr; link = &(*link)->next_) {
    if (*link == item) {
      *link = item->next_;
      item->next_ = nullptr;
      return item;
    }
  }
  return nullptr;
}
