// A weak reference to an open base: it holds the base's entry in the root's
// list of bases, which the list keeps (with the base cleared) after the base
// left it, so that the handle then finds no base.
#ifndef ZRBASEHANDLE_H
#define ZRBASEHANDLE_H

class ZrBase;
class ZrBaseListEntry;

class ZrBaseHandle {
 public:
  ZrBaseHandle() = default;
  explicit ZrBaseHandle(const ZrBase* base) { *this = base; }
  ZrBaseHandle(const ZrBaseHandle&) = default;
  ZrBaseHandle& operator=(const ZrBaseHandle&) = default;

  // Empty unless the base is open; else its entry, from its implementation
  // record or found in the root's list under critical section 0.
  ZrBaseHandle& operator=(const ZrBase* base);
  // The entry's base (null once the base left the list); null when empty.
  ZrBase* GetBase() const;
  ZrBaseListEntry* GetEntry() const { return entry_; }

 private:
  ZrBaseListEntry* entry_ = nullptr;
};

#endif
