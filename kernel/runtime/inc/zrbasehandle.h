// A weak reference to an open base: it holds the base's entry in the root's
// list of bases, which the list keeps (with the base cleared) after the base
// left it, so that the handle then finds no base. An entry the list freed
// (a server-side base, or with destroyHandleItems on) is never read: the
// handle also keeps the entry's serial, and finds its base only while that
// entry lives.
#ifndef ZRBASEHANDLE_H
#define ZRBASEHANDLE_H

#include <cstdint>

class ZrBase;
class ZrBaseListEntry;

class ZrBaseHandle {
 public:
  ZrBaseHandle() = default;
  explicit ZrBaseHandle(const ZrBase* base) { *this = base; }
  // The handle of a list entry, open base or not; null makes it empty.
  static ZrBaseHandle OfEntry(ZrBaseListEntry* entry);
  ZrBaseHandle(const ZrBaseHandle&) = default;
  ZrBaseHandle& operator=(const ZrBaseHandle&) = default;

  // Empty unless the base is open; else its entry, from its implementation
  // record or found in the root's list under critical section 0.
  ZrBaseHandle& operator=(const ZrBase* base);
  // The entry's base while the entry lives (null once the base left the
  // list); null when empty.
  ZrBase* GetBase() const;
  ZrBaseListEntry* GetEntry() const { return entry_; }

 private:
  ZrBaseListEntry* entry_ = nullptr;
  uint64_t serial_ = 0;
};

#endif
