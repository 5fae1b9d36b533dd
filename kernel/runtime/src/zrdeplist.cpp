// The dependents of a lock or watch descriptor in a singly linked list of
// items, inserted at the head.
#include "zrdeplist.h"

#include <new>

#include "zrerrcodes.h"

// Wraps each dependent in a heap item that the list owns, while the dependent itself is merely
// pointed to and is not deleted with its item.
ZrDependentList::~ZrDependentList() { Clear(); }

int ZrDependentList::Insert(void* dependent) {
  auto* item = new (std::nothrow) ZrDependentItem(dependent);
  if (item == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  // Duplicates are not looked for: a dependent inserted twice needs two Remove calls.
  InsertFirst(item);
  return 0;
}

int ZrDependentList::Contains(const void* dependent) const {
  for (ZrSimpleLinkedListItem* at = First(); at != nullptr; at = at->Next()) {
    if (static_cast<ZrDependentItem*>(at)->GetDependent() == dependent) return 1;
  }
  return 0;
}

int ZrDependentList::Remove(const void* dependent) {
  for (ZrSimpleLinkedListItem* at = First(); at != nullptr; at = at->Next()) {
    if (static_cast<ZrDependentItem*>(at)->GetDependent() == dependent) {
      RemoveItem(at);
      delete static_cast<ZrDependentItem*>(at);
      // Leaves at once, since the loop step would read the deleted item.
      return 0;
    }
  }
  return ERR_ZR_NOT_ALLOWED;
}

void ZrDependentList::Clear() {
  while (ZrSimpleLinkedListItem* item = RemoveFirst()) delete static_cast<ZrDependentItem*>(item);
}
