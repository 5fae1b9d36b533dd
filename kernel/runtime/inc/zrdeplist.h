// The list of dependents that every lock and watch descriptor keeps: plain
// pointers, compared by identity, newest first. The list holds no
// duplicates only as far as its callers avoid them.
#ifndef ZRDEPLIST_H
#define ZRDEPLIST_H

#include "zrlinkedlist.h"

class ZrDependentItem : public ZrSimpleLinkedListItem {
 public:
  explicit ZrDependentItem(void* dependent) : dependent_(dependent) {}
  void* GetDependent() const { return dependent_; }

 private:
  void* dependent_;
};

class ZrDependentList : public ZrSimpleLinkedList {
 public:
  ZrDependentList() = default;
  // Clear.
  ~ZrDependentList();
  ZrDependentList(const ZrDependentList&) = delete;
  ZrDependentList& operator=(const ZrDependentList&) = delete;

  // The pointer becomes the first item: 0, or -2030 with the list unchanged
  // when no item can be had.
  int Insert(void* dependent);
  // 1 when some item holds the pointer.
  int Contains(const void* dependent) const;
  // Unlinks and frees the item nearest the head that holds the pointer; 0,
  // or -2005 with the list unchanged when none holds it.
  int Remove(const void* dependent);
  // Frees the items from the head until the list is empty.
  void Clear();
};

#endif
