// Intrusive lists for the system's own bookkeeping. ZrLinkedList is doubly
// linked and owns its items (classes derived from ZrLinkedListItem);
// ZrSimpleLinkedList is singly linked and owns nothing.
#ifndef ZRLINKEDLIST_H
#define ZRLINKEDLIST_H

#include <cstdint>

class ZrLinkedList;

class ZrLinkedListItem {
 public:
  ZrLinkedListItem() = default;
  // A copy starts unlinked: links belong to the place in a list.
  ZrLinkedListItem(const ZrLinkedListItem&) {}
  ZrLinkedListItem& operator=(const ZrLinkedListItem&) { return *this; }
  virtual ~ZrLinkedListItem();

  // Joins the neighbours to each other and clears the own links; a list's
  // first and last pointers are not touched.
  void UnLink();

  ZrLinkedListItem* Previous() const { return previous_; }
  ZrLinkedListItem* Next() const { return next_; }

 private:
  friend class ZrLinkedList;
  ZrLinkedListItem* previous_ = nullptr;
  ZrLinkedListItem* next_ = nullptr;
};

// An item that weak handles name and that may be freed while they hold
// it: each gets a serial never given twice in the process, and the process
// keeps the address and serial of every living item, so that a handle that
// keeps both tells whether its item still lives without reading it.
class ZrCheckedListItem : public ZrLinkedListItem {
 public:
  ZrCheckedListItem();
  // A copy is another item, with a serial of its own.
  ZrCheckedListItem(const ZrCheckedListItem& other);
  ZrCheckedListItem& operator=(const ZrCheckedListItem&) = delete;
  ~ZrCheckedListItem() override;

  // True while the item at that address with that serial lives; a freed
  // item is compared by address only, never read.
  static bool Lives(const ZrCheckedListItem* item, uint64_t serial);

  const uint64_t serial;
};

class ZrLinkedList {
 public:
  ZrLinkedList() = default;
  ZrLinkedList(const ZrLinkedList&) = delete;
  ZrLinkedList& operator=(const ZrLinkedList&) = delete;
  // Destroys the items (Clear).
  virtual ~ZrLinkedList();

  // Link an unlinked item at the front or the back.
  void InsertFirst(ZrLinkedListItem* item);
  void Append(ZrLinkedListItem* item);
  // Unlink the first or last item without destroying it.
  void RemoveFirst();
  void RemoveLast();
  // Unlinks the item: 0, or -502 when it is not in this list.
  int RemoveItem(ZrLinkedListItem* item);
  // Unlink and destroy.
  void DeleteFirst();
  void DeleteLast();
  int DeleteItem(ZrLinkedListItem* item);
  // Destroys all items from the front.
  void Clear();

  ZrLinkedListItem* First() const { return first_; }
  ZrLinkedListItem* Last() const { return last_; }

 private:
  // Unlinks an item known to be in this list.
  void Detach(ZrLinkedListItem* item);

  ZrLinkedListItem* first_ = nullptr;
  ZrLinkedListItem* last_ = nullptr;
};

class ZrSimpleLinkedListItem {
 public:
  ZrSimpleLinkedListItem() = default;
  ZrSimpleLinkedListItem(const ZrSimpleLinkedListItem&) {}
  ZrSimpleLinkedListItem& operator=(const ZrSimpleLinkedListItem&) { return *this; }

  ZrSimpleLinkedListItem* Next() const { return next_; }

 private:
  friend class ZrSimpleLinkedList;
  ZrSimpleLinkedListItem* next_ = nullptr;
};

class ZrSimpleLinkedList {
 public:
  void InsertFirst(ZrSimpleLinkedListItem* item);
  // Links the item (whose next must be null) behind the last one.
  void Append(ZrSimpleLinkedListItem* item);
  // Each returns the item unlinked, or null when there is none.
  ZrSimpleLinkedListItem* RemoveFirst();
  ZrSimpleLinkedListItem* RemoveLast();
  ZrSimpleLinkedListItem* RemoveItem(ZrSimpleLinkedListItem* item);

  ZrSimpleLinkedListItem* First() const { return first_; }

 private:
  ZrSimpleLinkedListItem* first_ = nullptr;
};

#endif
