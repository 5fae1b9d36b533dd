// The query language's doubly linked lists: elements derive from VListObj
// and are chained by their own next and previous pointers; a VList keeps
// first, last and a count. Tree nodes, child lists, error lists and the
// symbols' own lists are built on them.
#ifndef ZROQLVLIST_H
#define ZROQLVLIST_H

#include <cstdint>

#include "zroqllistelem.h"

class VList;

class VListObj : public ZrOqlListElement {
 public:
  VListObj() = default;
  VListObj(const VListObj&) : ZrOqlListElement() {}
  VListObj& operator=(const VListObj&) { return *this; }
  ~VListObj() override = default;

  VListObj* Next() const { return next_; }
  VListObj* Prev() const { return prev_; }

 private:
  friend class VList;
  VListObj* next_ = nullptr;
  VListObj* prev_ = nullptr;
};

class VList {
 public:
  // The two ends of a list.
  enum End { kFront = 0, kBack = 1 };

  VList() = default;
  // Unlinks the elements without deleting them: owners clear first.
  virtual ~VList();

  // Slot order of the operations below: get, insert before, add, remove,
  // clear, find, (unused), unlink.
  // From the front (end 0, offset >= 0) or back (end 1, offset <= 0); null
  // when the distance is not below the count.
  virtual VListObj* Get(int32_t offset, int end = kFront) const;
  // Places element before `before` (at the back when before is null).
  virtual void InsertBefore(VListObj* element, VListObj* before);
  // At the front or the back; a null element is ignored.
  virtual void Add(VListObj* element, int end = kBack);
  // Takes the first or last element off, deleting it when asked; returns it
  // when it was not deleted.
  virtual VListObj* Remove(int end, bool destroy);
  virtual void Clear(bool destroy);
  // The first element whose Compare answers 0 for key.
  virtual VListObj* Find(const ZrOqlListElement* key) const;
  virtual void Unused() {}
  // Takes element out of this list without deleting it.
  virtual void Unlink(VListObj* element);

  VListObj* First() const { return first_; }
  VListObj* Last() const { return last_; }
  int32_t Count() const { return count_; }

 private:
  VList(const VList&) = delete;
  VList& operator=(const VList&) = delete;

  VListObj* first_ = nullptr;
  VListObj* last_ = nullptr;
  int32_t count_ = 0;
};

#endif
