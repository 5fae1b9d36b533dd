// The lock scope guards over the thread manager, the process-wide guard
// setting and the calling thread's current process.
#include "zrchecker.h"

#include <atomic>

#include "zrbase.h"
#include "zrcrits.h"
#include "zrroot.h"
#include "zrthrmgr.h"
#include "zrtls.h"
#include "zrtrares.h"

namespace {

std::atomic<unsigned long> useCS{0};

thread_local ZrReleaseFrame* innermostFrame = nullptr;

ZrThreadMgr* ManagerOf(const ZrBase* base) { return base != nullptr ? base->ThreadMgr() : nullptr; }

void Take(ZrThreadMgr* manager, const char* name, int mode) {
  if (manager == nullptr) return;
  if (mode == 0)
    manager->BeginReader(name);
  else
    manager->BeginWriter(name, mode == 2 ? 1 : 0);
}

void Release(ZrThreadMgr* manager, const char* name, int mode) {
  if (manager == nullptr) return;
  if (mode == 0)
    manager->EndReader(name);
  else
    manager->EndWriter(name, mode == 2 ? 1 : 0);
}

// Remote bases of a client that runs with named locks read in parallel.
bool ReadsInParallel(const ZrBase* base) {
  return base != nullptr && base->GetCommMode() == ZrCommRemote && ZrBase::ZARN() != nullptr &&
         ZrBase::ZARN()->GetClientConcurrencyLevel() > 4;
}

}  // namespace

// ---- ZrReleaseFrame

ZrReleaseFrame::ZrReleaseFrame() : outer_(innermostFrame) { innermostFrame = this; }

// Frames end in the reverse order of their making (they live on the stack).
ZrReleaseFrame::~ZrReleaseFrame() { innermostFrame = outer_; }

bool ZrReleaseFrame::CanLeaveAll() {
  for (ZrReleaseFrame* frame = innermostFrame; frame != nullptr; frame = frame->outer_)
    if (!frame->CanLeave()) return false;
  return true;
}

void ZrReleaseFrame::LeaveAll() {
  for (ZrReleaseFrame* frame = innermostFrame; frame != nullptr; frame = frame->outer_) frame->Leave();
}

void ZrReleaseFrame::EnterAll() { EnterFrom(innermostFrame); }

// The outer frames first, then this one.
void ZrReleaseFrame::EnterFrom(ZrReleaseFrame* frame) {
  if (frame == nullptr) return;
  EnterFrom(frame->outer_);
  frame->Enter();
}

// ---- Temporary release

namespace {
const int kHandOverTries = 20;  // moments of 1 ms at most
}  // namespace

void ZrReleaseControlTemporary(ZrThreadMgr* threads, const char* label) {
  ZrThreadMgr* process = ZrRoot::ThreadMgr();
  if (process != nullptr && process->HasOneCS() != 0) {
    if (!process->HoldsTheOneSectionOnce()) return;
    ZrCritSect* one = process->GetCriticalSection(ZrThreadMgr::ZrCSZrMgr, 0);
    process->EndCriticalSection(ZrThreadMgr::ZrCSZrMgr, label);
    ZrThreadSwitch();
    // A section hands nothing over by itself: a thread waiting for it is
    // given a few moments to get in before the caller enters it again.
    for (int tries = 0; tries < kHandOverTries && one != nullptr && one->Waiting() > 0; ++tries)
      ZrThreadSwitchWithDelay(1);
    process->BeginCriticalSection(ZrThreadMgr::ZrCSZrMgr, label);
    return;
  }
  if (threads == nullptr || !threads->HoldsOneReader() || !ZrReleaseFrame::CanLeaveAll()) return;
  ZrReleaseFrame::LeaveAll();
  threads->EndReader(label);
  ZrThreadSwitch();
  threads->BeginReader(label);
  ZrReleaseFrame::EnterAll();
}

// ---- MTXChecker

MTXChecker::MTXChecker(const char* name, int mode, const ZrBase* base)
    : name_(name), mode_(mode), manager_(ManagerOf(base)) {
  ::Take(manager_, name_, mode_);
}

MTXChecker::MTXChecker(const char* name, int mode, ZrThreadMgr* manager)
    : name_(name), mode_(mode), manager_(manager) {
  ::Take(manager_, name_, mode_);
}

MTXChecker::~MTXChecker() { Release(manager_, name_, mode_); }

// ---- ShareExclusiveChecker

ShareExclusiveChecker::ShareExclusiveChecker(const char* name, const ZrBase* base,
                                             ZrTransactionResource* resource, uint16_t shared,
                                             uint16_t lessExclusive)
    : name_(name),
      mode_(shared != 0 || ReadsInParallel(base) ? 0 : lessExclusive != 0 ? 2 : 1),
      manager_(ManagerOf(base)),
      resource_(resource) {
  ::Take(manager_, name_, mode_);
  if (mode_ == 0 && resource_ != nullptr) resource_->BeginCriticalSection();
}

ShareExclusiveChecker::~ShareExclusiveChecker() {
  if (mode_ == 0 && resource_ != nullptr) resource_->EndCriticalSection();
  Release(manager_, name_, mode_);
}

// ---- CSChecker

CSChecker::CSChecker(const char* name, unsigned long number, const ZrBase* base)
    : CSChecker(name, number, ManagerOf(base)) {}

CSChecker::CSChecker(const char* name, unsigned long number, ZrThreadMgr* manager)
    : name_(name), manager_(manager), number_(static_cast<uint32_t>(number)) {
  if (manager_ != nullptr) manager_->BeginCriticalSection(number_, name_);
}

CSChecker::~CSChecker() {
  if (manager_ != nullptr) manager_->EndCriticalSection(number_, name_);
}

// ---- Thread helpers

unsigned long UseCS(unsigned long value) { return useCS.exchange(value); }

ZrProcess*& GetThreadLocalCurrentProcess() {
  // A thread whose record cannot be made gets a slot of its own, so that the
  // caller always has a place to read and write.
  thread_local ZrProcess* withoutRecord = nullptr;
  ZrTLS* record = ZrTLSMine();
  return record != nullptr ? record->currentProcess : withoutRecord;
}
