// The deadlock-detecting section. Before a thread blocks it looks for a
// wait-for cycle back to itself under the detection lock; a cycle is
// reported on the console, appended to "deadlock.txt" in the current
// directory, written to the system log and shown in a message box.
#include "zrcrits.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

#include "zrassert.h"
#include "zrconfiglookup.h"
#include "zrconsole.h"
#include "zrport.h"
#include "zrsectionguard.h"
#include "zrsyslog.h"
#include "zrtextformat.h"
#include "zrtls.h"

namespace {

const int kInfoSize = 1024;
const int kAnswerNotShown = 0x40000000;
const int kAnswerFailed = static_cast<int>(0x80000000u);
const int kDeadlockBoxFlags = 0x10000001;  // OK and Cancel; Cancel breaks into the debugger

std::atomic<int32_t> sleepTime{-2};  // -2: not read yet
std::once_flag sleepTimeRead;

void ReadSleepTime() {
  sleepTime.store(0);
  int32_t value = 0;
  if (ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1))) {
    const char* debug[] = {"debug", nullptr};
    config->Get("csSleepTime", value, debug);
  }
  sleepTime.store(value);
}


// The console's writer while a report is written: every text goes to
// "deadlock.txt" and to the writer it replaced. The file is opened for
// appending and never through a symbolic link. One writer serves the
// process's life: a thread that took it from the console during a report may
// still be inside it when the report puts the previous writer back, so it is
// never destroyed; after the report it passes texts to that writer alone.
class deadlock_io : public _smp_io {
 public:
  static deadlock_io& Log() {
    static deadlock_io* log = new deadlock_io;
    return *log;
  }

  // Opens the file, with its header, for a report in place of `previous`.
  void Open(_smp_io* previous) {
    previous_.store(previous);
    FILE* file = nullptr;
    int handle = open("deadlock.txt", O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (handle >= 0) {
      file = fdopen(handle, "a+");
      if (file == nullptr) close(handle);
    }
    if (file != nullptr) {
      std::fputs("******** ZARN deadlock log ********\n", file);
      time_t now = std::time(nullptr);
      char when[32] = "";
      if (ctime_r(&now, when) != nullptr) std::fputs(when, file);
      std::fputs("\n******** traces ********\n", file);
    } else if (previous != nullptr) {
      previous->writeOutput("unable to open deadlock.txt for writing", -1);
      previous->flush();
    }
    std::lock_guard<std::mutex> held(fileLock_);
    file_ = file;
  }

  // Closes the file at the end of the report.
  void Close() {
    FILE* file = nullptr;
    {
      std::lock_guard<std::mutex> held(fileLock_);
      file = file_;
      file_ = nullptr;
    }
    if (file != nullptr) std::fclose(file);
  }

  void writeOutput(const ZrString& text) override {
    if (_smp_io* previous = previous_.load()) previous->writeOutput(text);
  }

  // The file's lock is never held while the previous writer runs: a thread
  // blocked inside that writer holds nothing the report needs.
  void writeOutput(const char* text, int length) override {
    if (text == nullptr) return;
    {
      std::lock_guard<std::mutex> held(fileLock_);
      if (file_ != nullptr) {
        if (length == -1) std::fputs(text, file_);
        else if (length > 0) std::fwrite(text, 1, static_cast<size_t>(length), file_);
      }
    }
    if (_smp_io* previous = previous_.load()) previous->writeOutput(text, length);
  }

  void flush() override {
    {
      std::lock_guard<std::mutex> held(fileLock_);
      if (file_ != nullptr) std::fflush(file_);
    }
    if (_smp_io* previous = previous_.load()) previous->flush();
  }

 private:
  deadlock_io() : _smp_io(ForProcessLife{}) {}

  std::atomic<_smp_io*> previous_{nullptr};
  std::mutex fileLock_;
  FILE* file_ = nullptr;
};

// A thread identifier in the pointer form of the report.
struct ThreadText {
  explicit ThreadText(const ZrTLS* thread) { FormatPointerWord(text, sizeof text, thread->threadId); }
  char text[kNumberTextSize];
};

void AnnounceDeadlock(ZrCritSect* section) {
  char info[kInfoSize];
  section->GetInfo(info, sizeof info);
  ZrSystemLog()->Log(4, "Deadlock detected.\n%s", info);
  int answer = ZrMessage()->Message(nullptr, kDeadlockBoxFlags, "%s", "Deadlock detected.\n(CANCEL to debug)");
  if (answer == kAnswerNotShown || answer == kAnswerFailed)
    ZARN_assert("(0 && \"deadlock detected\")", "src\\zrcrits", 365);
}

void AnnounceFalseAlarm() {
  ZrSystemLog()->Log(3, "%s", "Deadlock: false alarm.\n");
  int answer = ZrMessage()->Message(nullptr, 0, "%s", "Deadlock: false alarm.\n");
  if (answer == kAnswerNotShown || answer == kAnswerFailed)
    ZARN_assert("(0 && \"deadlock : false alarm\")", "src\\zrcrits", 385);
}

}  // namespace

ZrDLDCritSect::ZrDLDCritSect(const char* name, ZrCritSect* inner) : ZrCritSect(name), inner_(inner) {
  // The inner section is part of this one: only the whole is released.
  if (inner_ != nullptr) inner_->UnlinkFromChain();
  std::call_once(sleepTimeRead, ReadSleepTime);
}

ZrDLDCritSect::~ZrDLDCritSect() { delete inner_; }

// True when the owner's wait-for chain leads back to `me`. The walk ends at
// a thread that waits for nothing, a section without owner, or a loop among
// other threads (those are deadlocked with each other already and were
// reported by the thread that closed their loop); such a loop is not `me`'s.
bool ZrDLDCritSect::WaitCloses(ZrTLS* me) const {
  auto next = [](const ZrTLS* thread) -> ZrTLS* {
    const ZrDLDCritSect* awaited = thread->waitingFor;
    return awaited != nullptr ? awaited->owner_.load() : nullptr;
  };
  ZrTLS* slow = owner_.load();
  ZrTLS* fast = slow;
  if (fast == nullptr) return false;
  for (;;) {
    for (int step = 0; step < 2; ++step) {
      fast = next(fast);
      if (fast == nullptr) return false;
      if (fast == me) return true;
    }
    slow = next(slow);
    if (slow == fast) return false;
  }
}

void ZrDLDCritSect::Begin() {
  ZrTLS* me = ZrTLSMine();
  if (me != nullptr && owner_.load() == me) {
    ++owningCount_;
    return;
  }
  ++waitCount_;
  bool reported = false;
  if (me != nullptr) {
    ZrSectionGuard guard(ZrGetCritSectCritSect());
    if (WaitCloses(me)) {
      Report(me);
      AnnounceDeadlock(this);
      reported = true;
    }
    me->waitingFor = this;
  }
  inner_->Begin();
  if (reported) AnnounceFalseAlarm();
  {
    ZrSectionGuard guard(ZrGetCritSectCritSect());
    if (me != nullptr) me->waitingFor = nullptr;
    owner_.store(me);
  }
  --waitCount_;
  ++owningCount_;
}

void ZrDLDCritSect::Exit() {
  if (--owningCount_ != 0) return;
  int32_t sleep = sleepTime.load();
  zrport::SleepMilliseconds(sleep);
  ZrSectionGuard guard(ZrGetCritSectCritSect());
  owner_.store(nullptr);
  inner_->Exit();
}

// Releases a section that the calling thread owns. The owner is cleared
// too, so that a later Begin of this thread really locks again.
void ZrDLDCritSect::ForceRelease() {
  ZrTLS* me = ZrTLSMine();
  if (me == nullptr || owner_.load() != me) return;
  owningCount_.store(0);
  ZrSectionGuard guard(ZrGetCritSectCritSect());
  owner_.store(nullptr);
  inner_->ForceRelease();
}

// The owner's entries are counted here: only the first enters the inner
// section.
int ZrDLDCritSect::HeldByCaller() {
  ZrTLS* me = ZrTLSMine();
  return me != nullptr && owner_.load() == me ? owningCount_.load() : 0;
}

void ZrDLDCritSect::GetInfo(char* buffer, int length) {
  if (buffer == nullptr || length <= 0) return;
  ZrSectionGuard guard(ZrGetCritSectCritSect());
  ZrTLS* owner = owner_.load();
  if (owner == nullptr) {
    FormatCut(buffer, length, "%s: is available", GetName());
    return;
  }
  ThreadText thread(owner);
  long owning = owningCount_.load();
  long waiting = waitCount_.load();
  if (const ZrDLDCritSect* awaited = owner->waitingFor)
    FormatCut(buffer, length, "%s: owning thread: %s, owning count: %ld; wait count: %ld; owner waiting for %s",
              GetName(), thread.text, owning, waiting, awaited->GetName());
  else
    FormatCut(buffer, length, "%s: owning thread: %s, owning count: %ld; wait count: %ld", GetName(),
              thread.text, owning, waiting);
}

// The report, written under the detection lock with the console redirected
// through the deadlock log.
void ZrDLDCritSect::Report(ZrTLS* me) {
  smp_io* console = GetConsole();
  deadlock_io& log = deadlock_io::Log();
  log.Open(console != nullptr ? console->GetWriter() : nullptr);
  smp_io standIn(nullptr);  // the stream of the report when there is no console
  smp_io& out = console != nullptr ? *console : standIn;
  // Neither writer is destroyed, and the threads inside the console's calls
  // may wait for the detection lock held here: the switches do not wait.
  _smp_io* previous = out.ExchangeWriter(&log);
  WriteChain(me, out);
  WriteTraces(me, out);
  out.ExchangeWriter(previous);
  log.Close();
}

// Step 1: who wants what, owned by whom, along the chain back to `me`.
void ZrDLDCritSect::WriteChain(ZrTLS* me, smp_io& out) {
  ZrTLS* owner = owner_.load();
  out << "ZrThread " << ThreadText(me).text << " wants critical section " << GetName() << " "
      << static_cast<void*>(this) << " owned by ";
  if (owner == nullptr) {
    out << "nobody !!!!" << endl;
    return;
  }
  out << "thread " << ThreadText(owner).text << endl;
  for (ZrTLS* thread = owner; thread != me;) {
    out << "ZrThread " << ThreadText(thread).text << " is waiting for ";
    ZrDLDCritSect* awaited = thread->waitingFor;
    if (awaited == nullptr) {
      out << "nothing !!!" << endl;
      return;
    }
    out << awaited->GetName() << " " << static_cast<void*>(awaited) << " owned by ";
    thread = awaited->owner_.load();
    if (thread == nullptr) {
      out << "nobody !!!!" << endl;
      return;
    }
    out << "thread " << ThreadText(thread).text << endl;
  }
  out << endl;
}

// Step 2: the stack traces of `me` and of each thread along the chain.
void ZrDLDCritSect::WriteTraces(ZrTLS* me, smp_io& out) {
  ZrTLSPrepareStackTrace(&out);
  ZrTLSStackTrace(me, &out);
  out << endl;
  for (ZrTLS* thread = owner_.load(); thread != nullptr && thread != me;) {
    ZrTLSStackTrace(thread, &out);
    out << endl;
    ZrDLDCritSect* awaited = thread->waitingFor;
    if (awaited == nullptr) break;
    thread = awaited->owner_.load();
  }
  out.flush();
  ZrTLSTerminateStackTrace();
}
