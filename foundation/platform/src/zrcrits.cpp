// The chain of synchronisation objects, the dummy and the plain critical
// section, the factories and the detection switch, and the objects built on
// a section: ZrMTObj, ZrAutoSync and ZrTransactionContext.
#include "zrcrits.h"

#include <cerrno>
#include <cstdlib>
#include <linux/futex.h>
#include <mutex>
#include <new>
#include <sys/syscall.h>
#include <unistd.h>

#include "zrassert.h"
#include "zrcontext.h"
#include "zrport.h"
#include "zrsectionguard.h"
#include "zrtextformat.h"

namespace {

ZrSynchroObj* chainHead = nullptr;
ZrCritSect* chainLock = nullptr;
int registrationOff = 1;  // 1 at load: objects stay out of the chain

int detectionSwitch = 0;
ZrCritSect* detectionLock = nullptr;


// A failing mutex call: reported through the assertion with the call's
// error number; the section goes on.
void ReportMutexFailure(const char* operation, int error) {
  char text[128];
  FormatCut(text, sizeof text, "Error %s crit sect: %lu/%lu\n", operation,
            static_cast<unsigned long>(error), 0UL);
  ZARN_assert(text, "src\\zrcrits", 553);
}

// Tells at load whether sections spin before they block.
struct SpinCountCheck {
  SpinCountCheck() { ZrReportSpinCount(); }
} spinCountCheck;

// How often a thread that finds a section held looks at it again before it
// sleeps, about 40 microseconds in all: longer than most holds, shorter
// than a sleep and the wake that ends it (in a virtual machine tens of
// microseconds, and the waker's own time too). None with TEST_NOSPINCOUNT.
const int kSpinRounds = 2000;

int SpinRounds() {
  static const int rounds = std::getenv("TEST_NOSPINCOUNT") != nullptr ? 0 : kSpinRounds;
  return rounds;
}

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

void ZrReportSpinCount() {
  zrport::DebugOutput(std::getenv("TEST_NOSPINCOUNT") != nullptr ? "No spinning in CS\n"
                                                                 : "Using spinning inside CS\n");
}

// ---- Chain of synchronisation objects

ZrSynchroObj::ZrSynchroObj(const char* name) : name_(name != nullptr ? name : "") {
  if (registrationOff != 0) return;
  ZrSectionGuard guard(chainLock);
  next_ = chainHead;
  if (chainHead != nullptr) chainHead->previous_ = this;
  chainHead = this;
  linked_ = true;
}

ZrSynchroObj::~ZrSynchroObj() { UnlinkFromChain(); }

void ZrSynchroObj::ForceRelease() {}

// An object leaves the chain whenever it is in it, also when registration
// was switched off after it joined, so the chain never keeps a dead object.
void ZrSynchroObj::UnlinkFromChain() {
  if (!linked_) return;
  ZrSectionGuard guard(chainLock);
  if (previous_ != nullptr) previous_->next_ = next_;
  else chainHead = next_;
  if (next_ != nullptr) next_->previous_ = previous_;
  next_ = previous_ = nullptr;
  linked_ = false;
}

void ReleaseAllSynchronizationObjects() {
  ZrSectionGuard guard(chainLock);
  for (ZrSynchroObj* object = chainHead; object != nullptr; object = object->next_)
    object->ForceRelease();
}

// Objects left from an earlier start keep their links among themselves:
// they are taken out of the old chain, so that one destroyed later does
// not take the new chain's head for its own.
void ZrMakeSynchroChain() {
  for (ZrSynchroObj* object = chainHead; object != nullptr;) {
    ZrSynchroObj* next = object->next_;
    object->next_ = object->previous_ = nullptr;
    object->linked_ = false;
    object = next;
  }
  chainHead = nullptr;
  chainLock = ZrCritSect::Make("CS chain");
}

void ZrDestroySynchroChain() {
  ZrCritSect* lock = chainLock;
  chainLock = nullptr;
  delete lock;
}

void ZrSetSynchroRegistration(int doNotRegister) { registrationOff = doNotRegister; }

// ---- The dummy section

ZrCritSect::ZrCritSect(const char* name) : ZrSynchroObj(name) {}
ZrCritSect::~ZrCritSect() = default;
void ZrCritSect::ForceRelease() {}
void ZrCritSect::Begin() {}
void ZrCritSect::Exit() {}
int ZrCritSect::HeldByCaller() { return 0; }
int ZrCritSect::Waiting() { return waitCount_.load(); }

void ZrCritSect::GetInfo(char* buffer, int length) {
  FormatCut(buffer, length, "%s: owning count: %ld; wait count: %ld", GetName(),
            static_cast<long>(owningCount_.load()), static_cast<long>(waitCount_.load()));
}

// ---- The plain section

namespace {

// A key for the calling thread: the address of a thread-local byte, read
// with one instruction, distinct among living threads and never 0.
__thread char threadMark __attribute__((tls_model("initial-exec")));
uintptr_t ThreadKey() { return reinterpret_cast<uintptr_t>(&threadMark); }

}  // namespace

Win32CritSect::Win32CritSect(const char* name) : ZrCritSect(name) {}

Win32CritSect::~Win32CritSect() = default;

void Win32CritSect::Begin() {
  uintptr_t me = ThreadKey();
  // The owner word only ever equals the reader's own key when the reader
  // stored it itself, so a relaxed load tells ownership.
  if (owner_.load(std::memory_order_relaxed) == me) {
    ++depth_;
    return;
  }
  // A free section is taken at once, and its taker never waited; only one
  // held by another thread counts the caller among the waiting.
  int32_t expected = 0;
  if (!state_.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
    ++waiting_;
    if (!Spin()) Sleep();
    --waiting_;
  }
  owner_.store(me, std::memory_order_relaxed);
  depth_ = 1;
}

// Watches a held section for a while and takes it once it is free, the
// word still marked free of sleepers (as its holder left it).
bool Win32CritSect::Spin() {
  for (int round = SpinRounds(); round > 0; --round) {
    int32_t seen = state_.load(std::memory_order_relaxed);
    if (seen == 0 && state_.compare_exchange_weak(seen, 1, std::memory_order_acquire, std::memory_order_relaxed))
      return true;
    CpuRelax();
  }
  return false;
}

// Marks the word as having sleepers and sleeps until it was free when it
// was marked; the section is then held (state 2, so that its Exit wakes
// the next one).
void Win32CritSect::Sleep() {
  while (state_.exchange(2, std::memory_order_acquire) != 0) {
    long result = syscall(SYS_futex, reinterpret_cast<int32_t*>(&state_), FUTEX_WAIT_PRIVATE, 2, nullptr, nullptr, 0);
    if (result != 0 && errno != EAGAIN && errno != EINTR) ReportMutexFailure("entering", errno);
  }
}

// The depth is the owner's: only a thread that finds itself the owner
// reads or changes it. A thread that does not own the section leaves
// nothing, reported as the refused unlock it is.
void Win32CritSect::Exit() {
  if (owner_.load(std::memory_order_relaxed) != ThreadKey() || depth_ <= 0) {
    ReportMutexFailure("leaving", EPERM);
    return;
  }
  if (--depth_ > 0) return;
  owner_.store(0, std::memory_order_relaxed);
  if (state_.exchange(0, std::memory_order_release) == 2)
    syscall(SYS_futex, reinterpret_cast<int32_t*>(&state_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

int Win32CritSect::Waiting() { return waiting_.load(); }

int Win32CritSect::HeldByCaller() { return owner_.load(std::memory_order_relaxed) == ThreadKey() ? depth_ : 0; }

// Leaves once for every entry of the calling thread, when it is the owner.
// The number of exits is taken while the section is still held: after the
// last one a waiting thread may get in and raise the depth again.
void Win32CritSect::ForceRelease() {
  if (owner_.load(std::memory_order_relaxed) != ThreadKey()) return;
  for (int entries = depth_; entries > 0; --entries) Exit();
}

// ---- Factories

ZrCritSect* ZrCritSect::MakeImplementation(const char* name) {
  auto* section = new (std::nothrow) Win32CritSect(name);
  if (section != nullptr && !section->Made()) {
    delete section;
    section = nullptr;
  }
  return section;
}

ZrCritSect* ZrCritSect::Make(const char* name) {
  ZrCritSect* plain = MakeImplementation(name);
  if (plain == nullptr || detectionSwitch == 0) return plain;
  auto* detecting = new (std::nothrow) ZrDLDCritSect(name, plain);
  if (detecting == nullptr) delete plain;
  return detecting;
}

ZrCritSect* ZrCritSect::MakeLight(const char* name) { return Make(name); }

ZrCritSect* ZrCritSect::MakeDummy(const char* name) { return new (std::nothrow) ZrCritSect(name); }

int& ZrGetDeadLockDetectionEnabled() { return detectionSwitch; }

ZrCritSect*& ZrGetCritSectCritSect() { return detectionLock; }

ZrCritSect* ZrMakeCritSectCritSect() { return ZrCritSect::MakeImplementation("DeadLockDetectionCS"); }

// ---- ZrMTObj and ZrAutoSync

ZrMTObj::ZrMTObj() = default;
ZrMTObj::ZrMTObj(const ZrMTObj&) {}
ZrMTObj::~ZrMTObj() { delete myCS.load(); }

ZrCritSect* ZrMTObj::MakeLock(bool light, int line) const {
  static std::mutex making;
  for (;;) {
    ZrCritSect* lock = myCS.load();
    if (lock != nullptr) return lock;
    {
      std::lock_guard<std::mutex> guard(making);
      lock = myCS.load();
      if (lock == nullptr) {
        lock = light ? ZrCritSect::MakeLight("?") : ZrCritSect::Make("?");
        if (lock != nullptr) myCS.store(lock);
      }
    }
    if (lock != nullptr) return lock;
    ZARN_assert("(this->myCS != 0)", "src\\zrmtobj", line);
  }
}

// A lock made already is entered without the call that would make it.
void ZrMTObj::BeginCriticalSection() const {
  ZrCritSect* lock = myCS.load();
  (lock != nullptr ? lock : MakeLock(true, 46))->Begin();
}

// A lock that cannot be made is asked for again, as in BeginCriticalSection:
// entering nothing would leave the caller unprotected.
void ZrMTObj::BeginLongCriticalSection() const {
  ZrCritSect* lock = myCS.load();
  (lock != nullptr ? lock : MakeLock(false, 30))->Begin();
}

void ZrMTObj::EndCriticalSection() const {
  if (ZrCritSect* lock = myCS.load()) lock->Exit();
}

ZrAutoSync::ZrAutoSync(const ZrMTObj* object) : object_(object) {
  if (object_ != nullptr) object_->BeginCriticalSection();
}

ZrAutoSync::~ZrAutoSync() {
  if (object_ != nullptr) object_->EndCriticalSection();
}

// ---- ZrTransactionContext

namespace {
std::atomic<uint32_t> lastContextId{0};
}

ZrTransactionContext::ZrTransactionContext() : id_(++lastContextId) {}
ZrTransactionContext::~ZrTransactionContext() = default;
uint32_t ZrTransactionContext::GetID() { return id_; }
ZrTransactionResource* ZrTransactionContext::cast2ZrTransactionResource() { return nullptr; }
