// The lock scope guards of the kernel: every public operation places one on
// its stack, which takes the right lock of the database's thread manager and
// releases it on every way out. MTXChecker takes the reader-writer mutex in
// a mode, ShareExclusiveChecker decides between shared and exclusive access
// from the base and the call, CSChecker holds one numbered named lock. The
// name of the operation goes to the thread manager as the caller's tag. Also
// two thread helpers.
#ifndef ZRCHECKER_H
#define ZRCHECKER_H

#include <cstdint>

class ZrBase;
class ZrProcess;
class ZrThreadMgr;
class ZrTransactionResource;

class MTXCheckerBase {
 public:
  ~MTXCheckerBase() {}
};

// Modes: 0 reader; 2 writer of the less exclusive kind (at concurrency
// level 12 it takes the writer lock 25 and the mutex shared); any other
// mode exclusive writer.
class MTXChecker : public MTXCheckerBase {
 public:
  // The base's thread manager; a null base, or one without a thread
  // manager, takes nothing.
  MTXChecker(const char* name, int mode, const ZrBase* base);
  // A null manager takes nothing.
  MTXChecker(const char* name, int mode, ZrThreadMgr* manager);
  ~MTXChecker();

 private:
  MTXChecker(const MTXChecker&) = delete;
  MTXChecker& operator=(const MTXChecker&) = delete;

  uint32_t reserved1_ = 0;
  const char* name_;  // not copied
  int mode_;
  ZrThreadMgr* manager_;
  uint32_t reserved2_ = 0;
};

// Reader (mode 0) when asked for shared access, or on a remote base while
// the process root's client concurrency level is above 4; otherwise the
// less exclusive writer (mode 2) when asked for it, else the exclusive
// writer (mode 1). As a reader it also holds the resource's object lock.
class ShareExclusiveChecker {
 public:
  ShareExclusiveChecker(const char* name, const ZrBase* base, ZrTransactionResource* resource,
                        uint16_t shared, uint16_t lessExclusive);
  ~ShareExclusiveChecker();

  int GetMode() const { return mode_; }

 private:
  ShareExclusiveChecker(const ShareExclusiveChecker&) = delete;
  ShareExclusiveChecker& operator=(const ShareExclusiveChecker&) = delete;

  uint32_t reserved_ = 0;
  const char* name_;
  int mode_;
  ZrThreadMgr* manager_;
  ZrTransactionResource* resource_;
};

// Holds named lock `number` of the base's (or the given) thread manager.
// The manager must exist; without one the guard takes nothing.
class CSChecker {
 public:
  CSChecker(const char* name, unsigned long number, const ZrBase* base);
  CSChecker(const char* name, unsigned long number, ZrThreadMgr* manager);
  ~CSChecker();

 private:
  CSChecker(const CSChecker&) = delete;
  CSChecker& operator=(const CSChecker&) = delete;

  const char* name_;
  ZrThreadMgr* manager_;
  uint32_t number_;
};

// A section that other threads take inside the database's reader lock,
// held by the calling thread across a long operation that gives that lock
// up for a moment: the section must be left before the lock and entered
// again after it, else a thread waiting for the section would keep a
// waiting writer, and so the re-taking of the lock, out for ever. Frames
// chain per thread, the innermost first.
class ZrReleaseFrame {
 public:
  ZrReleaseFrame();
  virtual ~ZrReleaseFrame();

  // Whether leaving the section once frees it (the thread holds it once).
  virtual bool CanLeave() = 0;
  virtual void Leave() = 0;
  virtual void Enter() = 0;

  // Whether every frame of the calling thread can be left.
  static bool CanLeaveAll();
  // Leaves the thread's sections, the innermost first; enters them again,
  // the outermost first.
  static void LeaveAll();
  static void EnterAll();

 private:
  ZrReleaseFrame(const ZrReleaseFrame&) = delete;
  ZrReleaseFrame& operator=(const ZrReleaseFrame&) = delete;
  static void EnterFrom(ZrReleaseFrame* frame);

  ZrReleaseFrame* outer_;
};

// Lets other threads run for a moment during a long operation. A process
// with one section for everything leaves that section and enters it again,
// when the thread has entered it once (more entries would keep it held
// anyway); the callers' named sections stay held, as they are taken before
// it. Otherwise the reader lock of `threads` (the database's manager)
// is given up so that a waiting writer gets in, only when the thread holds
// exactly that one reader level and every release frame can be left: a
// thread holding more levels, or the writer lock, would keep other threads
// out anyway, and ending a level its caller took on purpose would re-take
// the lock after whatever the caller holds inside it. The frames' sections
// are left before the lock and entered again after it. In every other case
// nothing is given up.
void ZrReleaseControlTemporary(ZrThreadMgr* threads, const char* label);

// Stores the setting and returns the previous one (initially 0); no kernel
// operation depends on it.
unsigned long UseCS(unsigned long value);

// The ZrProcess* slot of the calling thread's record: the server side keeps
// there the client process a worker thread serves.
ZrProcess*& GetThreadLocalCurrentProcess();

#endif
