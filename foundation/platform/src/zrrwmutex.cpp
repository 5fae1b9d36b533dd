// The reader-writer mutex on an exclusive section and a readers count.
// A thread's count word (its record in the per-thread bookkeeping) holds the
// reads it has in the low 16 bits and its write level in the high 16 bits;
// only reads taken outside write access count in the readers count.
#include "zrrwmutex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <new>

#include "zrassert.h"
#include "zrerrcodes.h"
#include "zrevent.h"
#include "zrsyslog.h"
#include "zrtextformat.h"
#include "zrtls.h"
#include "zrtlsintern.h"

namespace {

const int kStatusSize = 256;
const int kAnswerFailed = static_cast<int>(0x80000000u);
const int kPropagationBoxFlags = 0x10000001;  // OK and Cancel; Cancel breaks into the debugger
const uint32_t kLoweringDebugBit = 0x10000;
// In the readers count: the writer holding the section waits for it to fall
// to 0.
const int32_t kAwaited = 0x40000000;
const char kPropagation[] = "Implicit propagation reader -> writer.";
const char kLowering[] = "Implicit lowering writer -> reader.";

uint32_t Reads(uint32_t word) { return word & 0xFFFF; }
uint32_t WriteLevel(uint32_t word) { return word >> 16; }
uint32_t Word(uint32_t writeLevel, uint32_t reads) { return (writeLevel << 16) | reads; }

void ReportPropagation() {
  ZrSystemLog()->Log(4, "%s", kPropagation);
  int answer = ZrMessage()->Message(nullptr, kPropagationBoxFlags, "%s\n(CANCEL to debug)", kPropagation);
  if (answer == ZR_ANSWER_NOT_SHOWN || answer == kAnswerFailed)
    ZARN_assert("\"Korvex RW_Mutex: IMPLICIT PROPAGATION READER->WRITER! Please call technical support. "
                "Save the stack trace.\" && 0",
                "src\\rw_mutex", 259);
}

void ReportLowering() {
  int answer = ZrMessage()->Message(nullptr, 0, "%s", kLowering);
  if (answer != kAnswerFailed) return;
  smp_debug* debugger = GetDebugger();
  if (debugger == nullptr || (static_cast<uint32_t>(debugger->flags) & kLoweringDebugBit) == 0) return;
  ZrDebugEvent event(kLoweringDebugBit);
  event << "Korvex RW_Mutex: IMPLICIT LOWERING WRITER->READER" << endl;
  if (ZrEventMessageDispatcher* dispatcher = ZrEventMessageDispatcher::GetDispatcher()) dispatcher->Dispatch(&event);
}

}  // namespace

// ---- The base class

ZrRW_Mutex::ZrRW_Mutex() : ZrSynchroObj("RW_Mutex") {}
ZrRW_Mutex::~ZrRW_Mutex() = default;
int ZrRW_Mutex::StartRW(int, uint32_t) { return 0; }
int ZrRW_Mutex::EndRW(int) { return 0; }
void ZrRW_Mutex::GetInfo(char* buffer, int length) { FormatCut(buffer, length, "%s", "Owner:??; Wx:??; Rx:??"); }

ZrRW_Mutex* ZrRW_Mutex::Make(int* error) {
  auto* mutex = new (std::nothrow) ZrGenRW_Mutex;
  if (mutex != nullptr && !mutex->Made()) {
    delete mutex;
    mutex = nullptr;
  }
  if (error != nullptr) *error = mutex != nullptr ? 0 : -1;
  return mutex;
}

// ---- The implementation

// The section leaves the chain of synchronisation objects at once: only the
// mutex as a whole is released at shutdown.
ZrGenRW_Mutex::ZrGenRW_Mutex() : exclusive_(ZrCritSect::Make("RW_Exclusive")) {
  if (exclusive_ != nullptr) exclusive_->UnlinkFromChain();
}

ZrGenRW_Mutex::~ZrGenRW_Mutex() { delete exclusive_; }

// The writer holds the section, so the count only falls while it waits;
// it marks the count word as awaited for as long, and the futex sleeps
// only while the word is still the one read.
void ZrGenRW_Mutex::AwaitNoReaders() {
  readers_.fetch_or(kAwaited);
  for (int32_t seen; ((seen = readers_.load()) & ~kAwaited) != 0;)
    syscall(SYS_futex, reinterpret_cast<int32_t*>(&readers_), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
  readers_.fetch_and(~kAwaited);
}

// The last reader out wakes the writer awaiting it. The one atomic step
// that lets the writer in also tells whether it waits: the writer may take
// the mutex and destroy it as soon as the count is 0, so nothing of it is
// read after that step (the wake names only its address).
void ZrGenRW_Mutex::LeaveReaders() {
  if (readers_.fetch_sub(1) == (kAwaited | 1))
    syscall(SYS_futex, reinterpret_cast<int32_t*>(&readers_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

// The calling thread's record is read from its thread-local pointer and its
// short list of count words searched in place: a nested access costs no
// call beyond this one.
int ZrGenRW_Mutex::StartRW(int mode, uint32_t) {
  ZrTLS* me = ZrTLSMine();
  if (me == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  _ZrRW_Record* record = ZrTLSFindRecord(me, this);
  if (record == nullptr && (record = ZrTLSAddRecord(me, this)) == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  if (mode == 0) {
    StartRead(&record->countWord);
    return 0;
  }
  return StartWrite(&record->countWord, me);
}

// A thread that holds nothing is counted; while no writer waits or writes
// that is all, else it gives the count back and passes the exclusive section
// (waiting while a writer holds it or waits) to be counted. Any other thread
// only counts. The count goes up before the writers are read, and a writer
// is counted before it reads the count, both sequentially consistent: either
// the reader sees the writer and steps back, or the writer sees the reader
// and waits for it to leave.
void ZrGenRW_Mutex::StartRead(uint32_t* word) {
  if (*word == 0) {
    ++readers_;
    if (writers_.load() == 0) {
      *word += 1;
      return;
    }
    LeaveReaders();
    ++waitingReaders_;
    exclusive_->Begin();
    --waitingReaders_;
    ++readers_;
    exclusive_->Exit();
  }
  *word += 1;
}

int ZrGenRW_Mutex::StartWrite(uint32_t* word, ZrTLS* me) {
  uint32_t reads = Reads(*word);
  uint32_t level = WriteLevel(*word);
  if (level == 0) {
    // Its own read would keep the reader count above 0 for ever: refused.
    if (reads != 0) {
      ReportPropagation();
      return ERR_ZR_CALL_ORDER;
    }
    ++writers_;
    ++waitingWriters_;
    exclusive_->Begin();
    AwaitNoReaders();
    --waitingWriters_;
    owner_.store(me->threadId, std::memory_order_relaxed);
  }
  // The write level and the owner change only under the exclusive section,
  // by its holder: plain stores, the section orders them.
  const int32_t writing = writerLevel_.load(std::memory_order_relaxed);
  if (writing != static_cast<int32_t>(level))
    ZARN_assert("this->WriterLevel == (long)ThreadWriterRecLevel", "src\\rw_mutex", 271);
  writerLevel_.store(writing + 1, std::memory_order_relaxed);
  *word = Word(level + 1, reads);
  return 0;
}

int ZrGenRW_Mutex::EndRW(int mode) {
  ZrTLS* me = ZrTLSMine();
  if (me == nullptr) return ERR_ZR_CALL_ORDER;
  _ZrRW_Record* record = ZrTLSFindRecord(me, this);
  if (record == nullptr) return ERR_ZR_CALL_ORDER;
  return mode == 0 ? EndRead(me, record) : EndWrite(me, record);
}

bool ZrGenRW_Mutex::HeldForWrite() {
  uint32_t* word = ZrTLSFindReaderWriterRecord(this);
  return word != nullptr && WriteLevel(*word) > 0;
}

bool ZrGenRW_Mutex::HeldForOneRead() {
  uint32_t* word = ZrTLSFindReaderWriterRecord(this);
  return word != nullptr && *word == Word(0, 1);
}

bool ZrGenRW_Mutex::HeldByThread() {
  const uint32_t* word = ZrTLSFindReaderWriterRecord(this);
  return word != nullptr && *word != 0;
}

int ZrGenRW_Mutex::EndRead(ZrTLS* me, _ZrRW_Record* record) {
  uint32_t* word = &record->countWord;
  if (Reads(*word) == 0) return ERR_ZR_CALL_ORDER;
  *word -= 1;
  if (*word == 0) {
    LeaveReaders();
    ZrTLSIdleRecord(me, record);
  }
  return 0;
}

int ZrGenRW_Mutex::EndWrite(ZrTLS* me, _ZrRW_Record* record) {
  uint32_t* word = &record->countWord;
  uint32_t reads = Reads(*word);
  uint32_t level = WriteLevel(*word);
  if (level == 0) return ERR_ZR_CALL_ORDER;
  --level;
  const int32_t writing = writerLevel_.load(std::memory_order_relaxed) - 1;
  writerLevel_.store(writing, std::memory_order_relaxed);
  if (writing != static_cast<int32_t>(level))
    ZARN_assert("this->WriterLevel == (long)ThreadWriterRecLevel", "src\\rw_mutex", 307);
  if (level == 0) {
    if (reads != 0) {
      ReportLowering();
      // The reads left become visible to writers, so that the last EndRW(0)
      // takes this thread out of the reader count again.
      ++readers_;
    }
    owner_.store(0, std::memory_order_relaxed);
    // Counted out before the section goes: a writer waiting for it may
    // destroy the mutex once it is in.
    --writers_;
    exclusive_->Exit();
  }
  *word = Word(level, reads);
  if (*word == 0) ZrTLSIdleRecord(me, record);
  return 0;
}

void ZrGenRW_Mutex::ForceRelease() {
  uint32_t* word = ZrTLSFindReaderWriterRecord(this);
  if (word == nullptr) return;
  uint32_t reads = Reads(*word);
  uint32_t level = WriteLevel(*word);
  for (uint32_t i = 0; i < reads; ++i) EndRW(0);
  for (uint32_t i = 0; i < level; ++i) EndRW(1);
}

void ZrGenRW_Mutex::GetInfo(char* buffer, int length) {
  char owner[kNumberTextSize];
  char readers[kStatusSize];
  char exclusive[kStatusSize];
  FormatPointerWord(owner, sizeof owner, owner_.load());
  FormatCut(readers, sizeof readers, "cond-val: %d", static_cast<int>(readers_.load() & ~kAwaited));
  exclusive_->GetInfo(exclusive, sizeof exclusive);
  FormatCut(buffer, length, "Owner:%s; Wx:#%ld; Rx:%s; Cond:%s, wait_rd #%ld, wait_wr #%ld", owner,
            static_cast<long>(writerLevel_.load()), readers, exclusive, static_cast<long>(waitingReaders_.load()),
            static_cast<long>(waitingWriters_.load()));
}
