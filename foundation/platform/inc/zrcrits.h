// Synchronisation objects: the process-wide chain they live in, the named
// recursive critical sections behind ZrCritSect with their factories, the
// deadlock-detecting section, the object that carries its own lock
// (ZrMTObj), its scope guard ZrAutoSync and the transaction context.
#ifndef ZRCRITS_H
#define ZRCRITS_H

#include <atomic>
#include <cstdint>
#include <pthread.h>

class ZrTLS;
class ZrTransactionResource;
class smp_io;

// Base of every synchronisation object. While registration is on, each new
// object joins one process-wide chain, so that all of them can be released
// at shutdown. The name is held by pointer and must outlive the object.
class ZrSynchroObj {
 public:
  explicit ZrSynchroObj(const char* name = "");
  virtual ~ZrSynchroObj();
  virtual void ForceRelease();

  const char* GetName() const { return name_; }
  // Takes the object out of the chain; composite objects do this for
  // their parts right after making them, so that only the whole is released.
  void UnlinkFromChain();

 private:
  ZrSynchroObj(const ZrSynchroObj&) = delete;
  ZrSynchroObj& operator=(const ZrSynchroObj&) = delete;

  const char* name_;
  ZrSynchroObj* next_ = nullptr;
  ZrSynchroObj* previous_ = nullptr;
  bool linked_ = false;

  friend void ReleaseAllSynchronizationObjects();
  friend void ZrMakeSynchroChain();
};

// A named recursive critical section, made only by the factories. This
// class itself is the dummy section: it locks nothing.
class ZrCritSect : public ZrSynchroObj {
 public:
  ~ZrCritSect() override;
  void ForceRelease() override;
  virtual void Begin();
  virtual void Exit();
  // One line of status text, cut to `length` with its terminator.
  virtual void GetInfo(char* buffer, int length);
  // How often the calling thread has entered the section and not left it
  // (0 when another thread or none holds it; always 0 for the dummy).
  virtual int HeldByCaller();
  // How many threads wait to enter the section at the moment.
  virtual int Waiting();

  // A plain section, wrapped in a detecting one while detection is on.
  static ZrCritSect* Make(const char* name);
  static ZrCritSect* MakeLight(const char* name);
  // Always a plain section.
  static ZrCritSect* MakeImplementation(const char* name);
  // A section that locks nothing.
  static ZrCritSect* MakeDummy(const char* name);

 protected:
  explicit ZrCritSect(const char* name);

  std::atomic<int32_t> owningCount_{0};  // recursion depth of the owner
  std::atomic<int32_t> waitCount_{0};    // threads waiting to enter
};

// The plain section: a recursive lock of its own on one atomic word (0
// free, 1 held, 2 held with sleepers), the sleepers parked on a futex. The
// owner re-enters without an atomic operation; the counts of ZrCritSect
// stay 0.
class Win32CritSect : public ZrCritSect {
 public:
  ~Win32CritSect() override;
  void ForceRelease() override;
  void Begin() override;
  void Exit() override;
  int HeldByCaller() override;
  int Waiting() override;

 private:
  explicit Win32CritSect(const char* name);
  bool Made() const { return true; }
  // A held section is watched before the caller sleeps: true once taken.
  bool Spin();
  void Sleep();

  std::atomic<int32_t> state_{0};
  std::atomic<uintptr_t> owner_{0};  // the owner's thread key, 0 when free
  int depth_ = 0;  // read and changed by the owner only
  std::atomic<int32_t> waiting_{0};  // threads inside Begin, not yet owners

  friend class ZrCritSect;
  friend ZrCritSect* ZrMakeCritSectCritSect();
};

// The detecting section: records its owner and, per thread, the section
// the thread is about to wait for; finds a wait-for cycle when a thread is
// about to block and reports it (console, "deadlock.txt", system log,
// message box). The locking itself is the inner section's.
class ZrDLDCritSect : public ZrCritSect {
 public:
  // Takes ownership of `inner`.
  ZrDLDCritSect(const char* name, ZrCritSect* inner);
  ~ZrDLDCritSect() override;
  void ForceRelease() override;
  void Begin() override;
  void Exit() override;
  void GetInfo(char* buffer, int length) override;
  int HeldByCaller() override;

 private:
  bool WaitCloses(ZrTLS* me) const;
  void Report(ZrTLS* me);
  void WriteChain(ZrTLS* me, smp_io& out);
  void WriteTraces(ZrTLS* me, smp_io& out);

  ZrCritSect* inner_;
  std::atomic<ZrTLS*> owner_{nullptr};
};

// The detection switch: while it is non-zero, Make wraps new sections in
// detecting ones. The kernel writes 1 into it before it makes its locks.
int& ZrGetDeadLockDetectionEnabled();
// The pointer that holds the detection lock.
ZrCritSect*& ZrGetCritSectCritSect();
// Makes the detection lock: a plain section "DeadLockDetectionCS".
ZrCritSect* ZrMakeCritSectCritSect();
// Force-releases every object in the chain.
void ReleaseAllSynchronizationObjects();

// An object with its own lock, made at first use and kept for good.
class ZrMTObj {
 public:
  ZrMTObj();
  // A copy gets a lock of its own.
  ZrMTObj(const ZrMTObj&);
  ZrMTObj& operator=(const ZrMTObj&) { return *this; }
  virtual ~ZrMTObj();

  void BeginCriticalSection() const;
  void EndCriticalSection() const;
  void BeginLongCriticalSection() const;

 protected:
  // The lock, null until first use; made once even when two threads begin
  // at the same moment.
  mutable std::atomic<ZrCritSect*> myCS{nullptr};

 private:
  ZrCritSect* MakeLock(bool light, int line) const;
};

// Holds an object's lock for a scope; a null object is not locked.
class ZrAutoSync {
 public:
  explicit ZrAutoSync(const ZrMTObj* object);
  virtual ~ZrAutoSync();

 private:
  ZrAutoSync(const ZrAutoSync&) = delete;
  ZrAutoSync& operator=(const ZrAutoSync&) = delete;

  const ZrMTObj* object_;
};

// The context of a transaction, handed to iterators and storage
// operations; the kernel's transaction resource derives from it.
class ZrTransactionContext : public ZrMTObj {
 public:
  ZrTransactionContext();
  ~ZrTransactionContext() override;
  // A 32-bit serial given at construction, distinct per living context.
  virtual uint32_t GetID();
  // Null here; the kernel's derived class returns itself.
  virtual ZrTransactionResource* cast2ZrTransactionResource();

 private:
  uint32_t id_;
};

#endif
