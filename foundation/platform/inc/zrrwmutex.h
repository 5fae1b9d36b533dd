// Reader-writer mutexes: shared (read) access for many threads or exclusive
// (write) access for one, both recursive per thread, a writer being allowed
// to read too. What each thread holds lives in its own record, so the mutex
// keeps no table of threads. Wrong use is reported loudly.
#ifndef ZRRWMUTEX_H
#define ZRRWMUTEX_H

#include <atomic>
#include <cstdint>

#include "zrcrits.h"

class ZrTLS;
class _ZrRW_Record;

// The base class locks nothing: StartRW and EndRW answer 0.
class ZrRW_Mutex : public ZrSynchroObj {
 public:
  // A new ZrGenRW_Mutex, or null; `error` (may be null) receives 0 or -1.
  static ZrRW_Mutex* Make(int* error);

  ~ZrRW_Mutex() override;
  // Mode 0 reads, any other mode writes. The time-out is not used: the
  // call waits as long as needed.
  virtual int StartRW(int mode, uint32_t timeout);
  // Gives one access of that mode back.
  virtual int EndRW(int mode);
  // "Owner:??; Wx:??; Rx:??" here.
  virtual void GetInfo(char* buffer, int length);
  // Whether the calling thread holds write access: never here.
  virtual bool HeldForWrite() { return false; }
  // Whether the calling thread holds exactly one read and no write
  // access: never here.
  virtual bool HeldForOneRead() { return false; }
  // Whether the calling thread holds any access: never here.
  virtual bool HeldByThread() { return false; }

 protected:
  ZrRW_Mutex();
};

// The mutex of an exclusive section and a count of the threads reading
// outside write access, on which a writer holding the section sleeps until
// it is 0. Writers are preferred: while a writer waits or writes, every new
// reader must pass the section, which a waiting writer holds or waits for.
class ZrGenRW_Mutex : public ZrRW_Mutex {
 public:
  ~ZrGenRW_Mutex() override;
  // Gives back everything the calling thread holds: its reads, then its
  // write levels.
  void ForceRelease() override;
  // 0; -2997 when a thread that reads asks to write (after the report);
  // -2030 when the thread's count word cannot be had.
  int StartRW(int mode, uint32_t timeout) override;
  // 0; -2997, changing nothing, when the thread holds no access of the mode.
  int EndRW(int mode) override;
  // "Owner:%p; Wx:#%ld; Rx:%s; Cond:%s, wait_rd #%ld, wait_wr #%ld".
  void GetInfo(char* buffer, int length) override;
  bool HeldForWrite() override;
  bool HeldForOneRead() override;
  bool HeldByThread() override;

 private:
  ZrGenRW_Mutex();
  bool Made() const { return exclusive_ != nullptr; }
  void StartRead(uint32_t* word);
  int StartWrite(uint32_t* word, ZrTLS* me);
  int EndRead(ZrTLS* me, _ZrRW_Record* record);
  int EndWrite(ZrTLS* me, _ZrRW_Record* record);
  void AwaitNoReaders();
  void LeaveReaders();

  std::atomic<int32_t> readers_{0};      // threads reading outside write access
  ZrCritSect* exclusive_;                // "RW_Exclusive", owned; held by the writer
  std::atomic<int32_t> writerLevel_{0};  // recursion depth of write access
  std::atomic<uint32_t> owner_{0};       // the writing thread's identifier, 0 when none
  std::atomic<int32_t> waitingReaders_{0};
  std::atomic<int32_t> waitingWriters_{0};
  std::atomic<int32_t> writers_{0};  // writers waiting for or holding write access

  friend class ZrRW_Mutex;
};

#endif
