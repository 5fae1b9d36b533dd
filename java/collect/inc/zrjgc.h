// The garbage collector of databases written through the Java binding: it
// marks every object reachable from a root (an object of a strong class,
// the name bindings of "ZrName" among them) and deletes every unmarked
// object of a weak class. A class is weak unless its attribute "ZrJWeak"
// ends in "=strong" or one of its bases is strong; classes of the system
// are strong.
#ifndef ZRJGC_H
#define ZRJGC_H

#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "zrapplication.h"
#include "zrbase.h"
#include "zrjmark.h"
#include "zrondemand.h"
#include "zrwalker.h"

class ZrJGarbageCollector;
class ZrJStorage;
class ZrMetaType;

// The walker that marks every reference an object holds, without loading
// the referenced objects; an object it holds by pointer (loaded with it) is
// marked as well, and walked when the mark stack gives it back. A reference
// into another database, or one held by an object of another database
// (numbered as that database numbers its bases), goes to the collector's
// walk of foreign objects.
class ZrJGCWalker : public ZrObjectWalker {
 public:
  explicit ZrJGCWalker(ZrJGarbageCollector& collector) : collector_(collector) {}
  int HandleOnDemand(ZrOnDemand* reference, ZrMetaOnDemand* desc) override;
  int HandleTypeSet(ZrSet* set, ZrMetaTypeSet* desc) override;
  int HandleZrObjectPtr(ZrObject** object, ZrMetaPersClass* cls) override;
  // The base of the object being walked.
  void SetHolder(ZrBase* holder) { holder_ = holder; }

 private:
  void MarkIfNew(const ZrRef& ref);
  ZrJGarbageCollector& collector_;
  ZrBase* holder_ = nullptr;
};

class ZrJGarbageCollector : public ZrApplicationOutput, public ZrJMarkOwner {
 public:
  // One judged class of the weak-class table.
  struct WeakEntry {
    std::string className;
    unsigned short weak;
    unsigned short origin;  // 0 predefined, 1 internal, 2 inherited, 3 direct
  };

  ZrJGarbageCollector();
  ~ZrJGarbageCollector() override;
  ZrJGarbageCollector(const ZrJGarbageCollector&) = delete;
  ZrJGarbageCollector& operator=(const ZrJGarbageCollector&) = delete;

  // Collects the database of "[<protocol>:][//<server>][/]<database>": 0
  // (or a non-negative kernel code), else a negative code.
  int Run(const ZrString& url);

  void SetDeleteEnabled(unsigned short enabled) { deleteEnabled_ = enabled; }
  unsigned short GetDeleteEnabled() const { return deleteEnabled_; }
  uint32_t GetObjectCount() const { return objectCount_; }
  int32_t GetSweptCount() const { return swept_; }
  int32_t GetElapsedSeconds() const { return elapsed_; }
  int32_t GetStatus() const { return status_; }
  const ZrJStackOfRef& GetStack() const { return stack_; }
  ZrJMarkBitmap& GetBitmap() { return bitmap_; }
  // Null until a frame or page first had to leave memory.
  const ZrJStorage* GetStorage() const { return storage_; }
  const std::vector<WeakEntry>& GetWeakClasses() const { return weakClasses_; }
  ZrBase& GetBase() { return base_; }

  // ZrJMarkOwner.
  ZrJSwap* GetSwap(bool create) override;
  void InvariantFailed(const char* text, int line) override;

  // Marks the reference as reachable and pushes it for the walk.
  void MarkOne(const ZrRef& reference);
  // A reference that may lead out of the collected database: an object of
  // this database is marked, an object of another one is walked once
  // (objects there are not collected, but what they reference may be).
  // 0, or the error of opening the other database.
  int MarkForeign(const ZrOnDemand& reference);
  // The first error of the swap space (a failed page load of the bitmap, a
  // failed save of a frame or page): once negative, marks may be lost and
  // the run ends with it.
  int32_t SwapStatus() const;
  // 1 when objects of the class are garbage once unreachable.
  unsigned short IsWeak(ZrMetaType* desc);
  // The weak test of the class of a reference; strong when the class is
  // unknown.
  unsigned short IsWeakRef(const ZrRef& reference);

  uint16_t sweepCheckpoint = 4096;

 private:
  int Mark();
  int Drain();
  // `gone`: set when the object no longer exists (it is skipped).
  int WalkOne(ZrOnDemand& od, bool& gone);
  int Sweep();
  void SetStatus(int32_t code) {
    if (status_ >= 0 && code < 0) status_ = code;
  }
  const WeakEntry* FindWeak(const std::string& name) const;
  void Record(const std::string& name, unsigned short weak, unsigned short origin);
  // The progress dots of the mark and the sweep.
  void Progress(uint32_t counter, uint32_t step, const char* prefix, bool& dots);

  int32_t elapsed_ = 0;
  int32_t status_ = 0;
  ZrJStackOfRef stack_;
  ZrJMarkBitmap bitmap_;
  ZrJGCWalker walker_;
  ZrBase base_;
  ZrJStorage* storage_ = nullptr;
  uint32_t objectCount_ = 0;
  // Marks of this database that name no object (a reference to one that
  // was deleted or never stored): the bitmap counts them with the others.
  uint32_t vanished_ = 0;
  int32_t swept_ = 0;
  std::vector<WeakEntry> weakClasses_;
  std::unordered_map<std::string, size_t> weakIndex_;
  unsigned short deleteEnabled_ = 1;
  bool invariantFailed_ = false;
  // Objects of other databases reached so far (database, high and low word
  // of the identifier) and those still to be walked.
  std::set<std::tuple<std::string, uint16_t, uint32_t>> foreignSeen_;
  std::deque<ZrOnDemand> foreignPending_;
  // The databases opened for foreign references, in the order they were
  // opened; released at the end of the run.
  std::vector<ZrBase*> foreignBases_;
  void ReleaseForeignBases(ZrTransaction& transaction);
};

#endif
