// The element base of the query language's lists: an element compares
// equal only to itself unless its class says otherwise, and has a hook the
// lists may call. The static types derive from it, so its two operations
// come first in their slot order.
#ifndef ZROQLLISTELEM_H
#define ZROQLLISTELEM_H

class ZrOqlListElement {
 public:
  // Slot order: Compare, ListHook, then the destructor.
  // 0 when other is this object, 1 otherwise.
  virtual int Compare(const ZrOqlListElement* other) const { return other == this ? 0 : 1; }
  // Does nothing.
  virtual void ListHook() {}
  virtual ~ZrOqlListElement() = default;
};

#endif
