// The thread manager: its concurrency level decides how much of the runtime
// runs in parallel, from no locking (0) over one lock for everything (4) to
// a table of named locks (9), with writers first taking the writer lock 25
// (12); and a reader-writer mutex for shared, exclusive and administrative
// access. Also the process's threading mode and the yield functions.
#ifndef ZRTHRMGR_H
#define ZRTHRMGR_H

#include <cstdint>

#include "zrcrits.h"

class ZrBase;
class ZrCritSect;
class ZrRW_Mutex;

class ZrThreadMgr {
 public:
  // The named locks, by number; slot 16 holds no section.
  enum : uint32_t {
    ZrCSRootObject = 0, ZrCSLoadCD = 1, ZrCSCallbackMgr = 2, ZrCSCrypt = 3, ZrCSBuildQTree = 4,
    ZrCSLBucketLists = 5, ZrCSReg = 6, ZrCSLBucketIndex = 7, ZrCSBufferColl = 8, ZrCSObjMgr = 9,
    ZrCSOnDemand = 10, ZrCSZrMgr = 11, ZrCSZrObject = 12, ZrCSAdmin = 13, ZrCSDefaults = 14,
    ZrCSBucketMap = 17, ZrCSCompareObject = 18, ZrCSOql = 19, ZrCSTransIDX = 20, ZrCSAccessPaths = 21,
    ZrCSBaseInternals = 22, ZrCSCallbackID = 23, ZrCSZrBaseLists = 24, ZrCSServerWriter = 25
  };
  static const int kNamedLocks = 26;

  // Level 9, no base, mask 0.
  ZrThreadMgr();
  ZrThreadMgr(ZrBase* base, uint32_t level);
  // Bit 1 << n of `disableMask` makes named lock n a section that locks
  // nothing. The locks are made at once; the first manager of the process
  // becomes the main manager.
  ZrThreadMgr(ZrBase* base, uint32_t level, uint32_t disableMask);
  virtual ~ZrThreadMgr();
  // The mutex's and every section's status on the process console.
  virtual void PrintStatus();

  // The tag names the caller; the requirement is not used. Numbers without
  // a section (16, 26 and above) are refused with an assertion, except at
  // level 4, where every number is the one lock.
  // Inline: the loads of objects enter several of them each.
  void BeginCriticalSection(uint32_t n, const char*) {
    if (ZrCritSect* section = Serving(n)) section->Begin();
  }
  void EndCriticalSection(uint32_t n, const char*) {
    if (ZrCritSect* section = Serving(n)) section->Exit();
  }
  void BeginCriticalSection(uint32_t n, uint32_t requirement, const char* tag);
  void EndCriticalSection(uint32_t n, uint32_t requirement, const char* tag);
  // The section serving lock n; at level 0, and for a refused number, the
  // process-wide section that locks nothing.
  ZrCritSect* GetCriticalSection(uint32_t n, uint32_t requirement);

  void BeginReader(const char* tag);
  void EndReader(const char* tag);
  // Pass the same `lessExclusive` to both.
  void BeginWriter(const char* tag, unsigned short lessExclusive);
  void EndWriter(const char* tag, unsigned short lessExclusive);
  // Whether the calling thread holds the writer lock (false where the
  // manager locks without the reader-writer mutex).
  bool HoldsWriter() const;
  // Whether the calling thread holds exactly one reader level and no
  // writer lock, so that ending that one level lets a writer in (false
  // where the manager locks without the reader-writer mutex).
  bool HoldsOneReader() const;
  // Whether the calling thread holds neither a reader level nor the
  // writer lock (always true where the manager locks without the
  // reader-writer mutex).
  bool HoldsNoReaderOrWriter() const;
  // Whether the manager runs with one section for everything and the
  // calling thread has entered it exactly once, so that leaving it once
  // lets other threads in.
  bool HoldsTheOneSectionOnce() const;
  // Not atomic: another writer may come in between.
  void UpgradeWriter(const char* tag);
  void DowngradeWriter(const char* tag);
  void BeginAdmin(const char* tag);
  void EndAdmin(const char* tag);

  uint32_t GetConcurrencyLevel() const { return level_; }
  uint32_t GetDisableMask() const { return disableMask_; }
  unsigned short HasNoneCS() const { return level_ == GetNoneCS(); }
  unsigned short HasOneCS() const { return level_ == GetOneCS(); }
  unsigned short HasAllCS() const { return level_ > GetOneCS(); }
  unsigned short HasLessExclusiveCommit() const { return level_ >= GetLessExclusiveCommit(); }
  static uint32_t GetNoneCS() { return 0; }
  static uint32_t GetOneCS() { return 4; }
  static uint32_t GetAllCS() { return 9; }
  static uint32_t GetLessExclusiveCommit() { return 12; }

 private:
  ZrThreadMgr(const ZrThreadMgr&) = delete;
  ZrThreadMgr& operator=(const ZrThreadMgr&) = delete;

  void Init();
  // The section of lock n; null (after the assertion) when there is none,
  // and at level 0.
  ZrCritSect* Section(uint32_t n) const;
  // Section(n), with the table's own sections found in place.
  ZrCritSect* Serving(uint32_t n) const {
    if (level_ == GetNoneCS()) return nullptr;
    ZrCritSect* section = level_ != GetOneCS() && n < static_cast<uint32_t>(slots_) ? table_[n] : nullptr;
    return section != nullptr ? section : Section(n);
  }
  ZrCritSect* WriterLock() const { return Section(ZrCSServerWriter); }
  bool UsesMutex() const { return level_ > GetOneCS() && mutex_ != nullptr; }

  ZrRW_Mutex* mutex_ = nullptr;
  ZrCritSect** table_ = nullptr;
  ZrBase* base_;
  uint32_t level_;
  int slots_ = 0;
  uint32_t disableMask_;
};

// The first manager made in the process (null before), until it is
// destroyed; then the next one made.
ZrThreadMgr* MainThreadMgr();

// The process's threading mode, 1 at load; 0 means single-threaded.
int ZrIsSingleThreaded();
void ZrSetThreadingMode(unsigned short mode);
unsigned short ZrGetThreadingMode();

// Gives up the rest of the time slice; sleeps `milliseconds`.
void ZrThreadSwitch();
void ZrThreadSwitchWithDelay(int milliseconds);

#endif
