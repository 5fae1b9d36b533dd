// The thread manager's locks by concurrency level, its reader, writer and
// administration access on the reader-writer mutex, its status report, the
// main manager, the threading mode and the yield functions.
#include "zrthrmgr.h"

#include <atomic>
#include <new>
#include <sched.h>

#include "zrassert.h"
#include "zrconsole.h"
#include "zrcrits.h"
#include "zrport.h"
#include "zrrwmutex.h"
#include "zrtextformat.h"

namespace {

const int kStatusSize = 256;
const uint32_t kNoLimit = 0xFFFFFFFF;
// Init leaves slot 16 null at the full-table level, so Section reports that number and returns
// null for it there.
const uint32_t kEmptySlot = 16;

// Indexed by lock number, so the order is fixed. The two null entries hold places 15 and 16 and
// keep "ZrCSBucketMap" at 17.
const char* const kLockNames[ZrThreadMgr::kNamedLocks] = {
    "ZrCSRootObject", "ZrCSLoadCD",        "ZrCSCallbackMgr",  "ZrCSCrypt",        "ZrCSBuildQTree",
    "ZrCSLBucketLists", "ZrCSReg",         "ZrCSLBucketIndex", "ZrCSBufferColl",   "ZrCSObjMgr",
    "ZrCSOnDemand",   "ZrCSZrMgr",         "ZrCSZrObject",     "ZrCSAdmin",        "ZrCSDefaults",
    nullptr,          nullptr,             "ZrCSBucketMap",    "ZrCSCompareObject", "ZrCSOql",
    "ZrCSTransIDX",   "ZrCSAccessPaths",   "ZrCSBaseInternals", "ZrCSCallbackID",  "ZrCSZrBaseLists",
    "ZrCSServerWriter"};
// Slot 15 is a named lock without a name in the table of locks; it is made
// like the others under an empty name.
const char kUnnamedLock[] = "";

std::atomic<ZrThreadMgr*> mainManager{nullptr};
// Starts at 1, so ZrIsSingleThreaded answers 0 until mode 0 is set; every other value counts as
// not single-threaded.
std::atomic<unsigned short> threadingMode{1};

// The section that level 0 hands out: made at load, locks nothing.
struct LevelZeroSection {
  LevelZeroSection() : section(ZrCritSect::MakeDummy("")) {}
  ~LevelZeroSection() { delete section; }
  // Owned here and shared by all managers: a caller that gets it from GetCriticalSection must not
  // delete it.
  ZrCritSect* section;
} levelZero;

void ReportUnmade(const char* name) {
  char text[96];
  FormatCut(text, sizeof text, "%s could not be made", name);
  ZARN_assert(text, "src\\zrthrmgr", __LINE__);
}

void ReportNoSection(uint32_t n) {
  char text[96];
  FormatCut(text, sizeof text, "lock %lu has no section", static_cast<unsigned long>(n));
  ZARN_assert(text, "src\\zrthrmgr", __LINE__);
}

}  // namespace

ZrThreadMgr::ZrThreadMgr() : ZrThreadMgr(nullptr, GetAllCS(), 0) {}

ZrThreadMgr::ZrThreadMgr(ZrBase* base, uint32_t level) : ZrThreadMgr(base, level, 0) {}

// Bit n of disableMask turns lock n into a dummy: 0x2000 has bit 13 set, so "ZrCSAdmin" locks
// nothing. The mask is read only when the full table is built, not at the none or one level.
ZrThreadMgr::ZrThreadMgr(ZrBase* base, uint32_t level, uint32_t disableMask)
    : base_(base), level_(level), disableMask_(disableMask) {
  Init();
}

// A part that cannot be made leaves a null slot: reported here, and lock
// calls on it are refused.
void ZrThreadMgr::Init() {
  // Made at every level, even where no lock table follows.
  mutex_ = ZrRW_Mutex::Make(nullptr);
  if (mutex_ == nullptr) ReportUnmade("RW_Mutex");
  if (level_ == GetNoneCS()) {
    slots_ = 0;
  } else if (level_ == GetOneCS()) {
    table_ = new (std::nothrow) ZrCritSect*[1];
    if (table_ != nullptr) {
      // Set only once the table exists, because Section, PrintStatus and the destructor index the
      // table up to this count.
      slots_ = 1;
      table_[0] = ZrCritSect::MakeLight("ZrCSTheOnlyOne");
      if (table_[0] == nullptr) ReportUnmade("ZrCSTheOnlyOne");
    }
  } else {
    table_ = new (std::nothrow) ZrCritSect*[kNamedLocks];
    if (table_ != nullptr) {
      slots_ = kNamedLocks;
      for (uint32_t n = 0; n < static_cast<uint32_t>(kNamedLocks); ++n) {
        // The array comes uninitialised from new; the null must be stored before the skip below,
        // or the destructor would delete a garbage pointer.
        table_[n] = nullptr;
        if (n == kEmptySlot) continue;
        const char* name = kLockNames[n] != nullptr ? kLockNames[n] : kUnnamedLock;
        if ((disableMask_ & (1u << n)) != 0) table_[n] = ZrCritSect::MakeDummy(name);
        else if (n == ZrCSZrMgr) table_[n] = ZrCritSect::Make(name);
        else table_[n] = ZrCritSect::MakeLight(name);
        if (table_[n] == nullptr) ReportUnmade(name);
      }
    }
  }
  if (level_ != GetNoneCS() && table_ == nullptr) ReportUnmade("lock table");
  ZrThreadMgr* none = nullptr;
  // Succeeds only while there is no main manager, so later managers leave the first in place. It
  // comes last so that a thread reading the pointer finds the table already filled.
  mainManager.compare_exchange_strong(none, this);
}

ZrThreadMgr::~ZrThreadMgr() {
  // A destroyed main manager is no longer handed out; the next one made
  // becomes the main one.
  ZrThreadMgr* self = this;
  // Clears the pointer only if it names this manager; destroying a secondary one leaves the main
  // one alone.
  mainManager.compare_exchange_strong(self, nullptr);
  delete mutex_;
  for (int n = slots_ - 1; n >= 0; --n) delete table_[n];
  delete[] table_;
}

// At the one-lock level each number maps to slot 0, so locks 3 and 7 are the same section. Null
// without a report means the none level; otherwise a null result has been reported.
ZrCritSect* ZrThreadMgr::Section(uint32_t n) const {
  if (level_ == GetNoneCS()) return nullptr;
  ZrCritSect* section = nullptr;
  if (level_ == GetOneCS()) section = slots_ > 0 ? table_[0] : nullptr;
  else if (n < static_cast<uint32_t>(slots_)) section = table_[n];
  if (section == nullptr) ReportNoSection(n);
  return section;
}

void ZrThreadMgr::BeginCriticalSection(uint32_t n, uint32_t, const char* tag) { BeginCriticalSection(n, tag); }

void ZrThreadMgr::EndCriticalSection(uint32_t n, uint32_t, const char* tag) { EndCriticalSection(n, tag); }

// When Section finds nothing, the caller gets the dummy, which gives no mutual exclusion.
ZrCritSect* ZrThreadMgr::GetCriticalSection(uint32_t n, uint32_t) {
  ZrCritSect* section = Section(n);
  return section != nullptr ? section : levelZero.section;
}

// ---- Reader, writer and administration access

void ZrThreadMgr::BeginReader(const char*) {
  if (UsesMutex()) mutex_->StartRW(0, kNoLimit);
}

void ZrThreadMgr::EndReader(const char*) {
  if (UsesMutex()) mutex_->EndRW(0);
}

void ZrThreadMgr::BeginWriter(const char*, unsigned short lessExclusive) {
  if (!UsesMutex()) return;
  if (!HasLessExclusiveCommit()) {
    mutex_->StartRW(1, kNoLimit);
    return;
  }
  // The section is taken before the mutex, here and in BeginAdmin; one order for both keeps them
  // from deadlocking. It also keeps writers apart when lessExclusive lets this one enter in mode 0
  // alongside readers.
  BeginCriticalSection(ZrCSServerWriter, "BeginWriter");
  mutex_->StartRW(lessExclusive != 0 ? 0 : 1, kNoLimit);
}

void ZrThreadMgr::EndWriter(const char*, unsigned short lessExclusive) {
  if (!UsesMutex()) return;
  if (!HasLessExclusiveCommit()) {
    mutex_->EndRW(1);
    return;
  }
  // The mode must match the one now held: after BeginWriter with 1 and then UpgradeWriter, pass 0
  // here, so that mode 1 is ended.
  mutex_->EndRW(lessExclusive != 0 ? 0 : 1);
  EndCriticalSection(ZrCSServerWriter, "EndWriter");
}

bool ZrThreadMgr::HoldsWriter() const { return UsesMutex() && mutex_->HeldForWrite(); }

bool ZrThreadMgr::HoldsOneReader() const { return UsesMutex() && mutex_->HeldForOneRead(); }

// Exactly once: a nested second hold makes this false.
bool ZrThreadMgr::HoldsTheOneSectionOnce() const {
  return level_ == GetOneCS() && slots_ > 0 && table_[0] != nullptr && table_[0]->HeldByCaller() == 1;
}

// Also true when the mutex is not in use.
bool ZrThreadMgr::HoldsNoReaderOrWriter() const { return !UsesMutex() || !mutex_->HeldByThread(); }

void ZrThreadMgr::UpgradeWriter(const char*) {
  if (!UsesMutex() || !HasLessExclusiveCommit()) return;
  // The caller must hold mode 0. Between the two calls it holds neither mode, so others may enter
  // the mutex; the section from BeginWriter still keeps out other writers and administrators.
  mutex_->EndRW(0);
  mutex_->StartRW(1, kNoLimit);
}

void ZrThreadMgr::DowngradeWriter(const char*) {
  if (!UsesMutex() || !HasLessExclusiveCommit()) return;
  mutex_->EndRW(1);
  mutex_->StartRW(0, kNoLimit);
}

void ZrThreadMgr::BeginAdmin(const char*) {
  if (!UsesMutex()) return;
  if (HasLessExclusiveCommit()) BeginCriticalSection(ZrCSServerWriter, "BeginAdmin");
  mutex_->StartRW(1, kNoLimit);
}

void ZrThreadMgr::EndAdmin(const char*) {
  if (!UsesMutex()) return;
  mutex_->EndRW(1);
  if (HasLessExclusiveCommit()) EndCriticalSection(ZrCSServerWriter, "EndAdmin");
}

// ---- Status

void ZrThreadMgr::PrintStatus() {
  smp_io* console = GetConsole();
  if (level_ == GetNoneCS() || console == nullptr) return;
  smp_io& out = *console;
  char info[kStatusSize];
  out << "ZrThread Status Report for Manager (" << static_cast<void*>(this) << ")\n";
  out << "  Reader/Writer Mutex:\n";
  // Keeps the line printable as an empty string when there is no mutex.
  info[0] = 0;
  if (mutex_ != nullptr) mutex_->GetInfo(info, sizeof info);
  out << "    " << info << endl;
  out << "  Critical Sections:\n";
  for (int n = 0; n < slots_; ++n) {
    ZrCritSect* section = table_[n];
    if (section == nullptr) continue;
    section->GetInfo(info, sizeof info);
    // The 64 extra bytes cover the indent, number, 18-character name, separators, newline and
    // terminator: with 255 characters of info the line needs 287 of 320 bytes.
    char line[kStatusSize + 64];
    FormatCut(line, sizeof line, "    %2.2d : %-18.18s : %s\n", n, section->GetName(), info);
    out << line;
  }
  out.flush();
}

// Null before the first manager is made and after the main one is destroyed, until another is
// made.
ZrThreadMgr* MainThreadMgr() { return mainManager.load(); }

// ---- Threading mode and yielding

int ZrIsSingleThreaded() { return threadingMode.load() == 0 ? 1 : 0; }
void ZrSetThreadingMode(unsigned short mode) { threadingMode.store(mode); }
unsigned short ZrGetThreadingMode() { return threadingMode.load(); }

void ZrThreadSwitch() { sched_yield(); }

void ZrThreadSwitchWithDelay(int milliseconds) {
  if (milliseconds <= 0) {
    sched_yield();
    return;
  }
  zrport::SleepMilliseconds(milliseconds);
}
