// Per-thread records: attach counting, the record's end with its thread,
// reader-writer records and their spare, the copy assertion, the release of
// owned parts; and the stack traces of the calling and of another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "capturewriter.h"
#include "childprocess.h"
#include "platformfixture.h"
#include "testconfig.h"
#include "zrassert.h"
#include "zrcond.h"
#include "zrconsole.h"
#include "zrextbase.h"
#include "zrport.h"
#include "zrtls.h"

// Functions that the traces must name: exported from the test program (it
// is linked with its symbols exported) and never inlined.
__attribute__((noinline)) void TlsTracedWait(std::atomic<int>& stage) {
  // Stage 1 tells the test that the thread is now inside this function. The loop then keeps it
  // here, looking once a millisecond, until the test stores another value.
  stage = 1;
  while (stage.load() == 1) usleep(1000);
  asm volatile("" ::: "memory");  // no tail call: this frame stays
}

__attribute__((noinline)) std::string TlsTracedSelf() {
  auto* writer = new CaptureWriter;
  smp_io out(writer);
  ZrTLSPrepareStackTrace(&out);
  // Drops what the preparation printed, so that the returned text holds the trace alone.
  writer->Clear();
  ZrTLSStackTrace(ZrTLS::GetThreadLocalStorage(), &out);
  ZrTLSTerminateStackTrace();
  std::string text = writer->Text();
  asm volatile("" ::: "memory");
  return text;
}

namespace {

// Error details that count their destruction.
std::atomic<int> detailsDestroyed{0};
// Stands in for the error details that a record owns. The counter is atomic because the destructor
// runs on the test's threads while the main thread reads the count later.
struct CountedDetails : ZrExtendedBase {
  ~CountedDetails() override { ++detailsDestroyed; }
};

TEST(ThreadRecord, AttachTwiceDetachOnceKeepsTheRecord) {
  detailsDestroyed = 0;
  // A new thread is used because it starts without a record, so the attach count is known exactly.
  std::thread([] {
    ZrThreadAttach(nullptr);
    ZrThreadAttach(nullptr);
    ZrTLS* record = ZrTLS::GetThreadLocalStorage();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->attachCount, 2);
    record->errorDetails = new CountedDetails;
    // The count goes from 2 to 1, so the record and its details stay. The second detach brings it
    // to 0 and destroys both.
    ZrThreadDetach(nullptr);
    EXPECT_EQ(detailsDestroyed, 0);
    EXPECT_EQ(ZrTLS::GetThreadLocalStorage(), record);
    EXPECT_EQ(record->attachCount, 1);
    ZrThreadDetach(nullptr);
    EXPECT_EQ(detailsDestroyed, 1);
    // A detach without a record does nothing; the next use attaches anew.
    ZrThreadDetach(nullptr);
    ZrTLS* fresh = ZrTLS::GetThreadLocalStorage();
    ASSERT_NE(fresh, nullptr);
    // The lookup itself attached the thread, which gives a count of 1. The new record has no
    // details, so the end of the thread adds nothing to the counter.
    EXPECT_EQ(fresh->attachCount, 1);
    EXPECT_EQ(fresh->errorDetails, nullptr);
  }).join();
  EXPECT_EQ(detailsDestroyed, 1);
}

// The inline accessor of the locks and the kernel: a thread without a record
// is attached once, as by the full routine, and both answer the same record
// afterwards, also once the record was detached and made anew.
TEST(ThreadRecord, TheInlineAccessorAttachesAThreadWithoutARecord) {
  std::thread([] {
    ASSERT_EQ(zrCurrentRecord, nullptr);
    ZrTLS* first = ZrTLSMine();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(zrCurrentRecord, first);
    EXPECT_EQ(first->attachCount, 1);
    EXPECT_EQ(static_cast<pid_t>(first->threadId), gettid());
    EXPECT_EQ(ZrTLSMine(), first);
    EXPECT_EQ(ZrTLS::GetThreadLocalStorage(), first);
    EXPECT_EQ(first->attachCount, 1);  // asking again attaches nothing more
    ZrThreadDetach(nullptr);
    ASSERT_EQ(zrCurrentRecord, nullptr);
    ZrTLS* fresh = ZrTLSMine();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(zrCurrentRecord, fresh);
    EXPECT_EQ(fresh->attachCount, 1);
  }).join();
}

TEST(ThreadRecord, ThreadEndDestroysTheRecordWhateverItsCount) {
  detailsDestroyed = 0;
  struct Case {
    int attaches;  // explicit attaches; 0: implicit, by the first use
  } cases[] = {{0}, {1}, {2}, {5}};
  for (const Case& c : cases) {
    // The counter runs on over all cases, so each one compares with its value beforehand and
    // expects exactly one more destruction.
    int before = detailsDestroyed;
    std::thread([&] {
      for (int i = 0; i < c.attaches; ++i) ZrThreadAttach(nullptr);
      ZrTLS* record = ZrTLS::GetThreadLocalStorage();
      ASSERT_NE(record, nullptr);
      // Without an explicit attach the first use counts as one. After explicit attaches the lookup
      // adds nothing, so 5 attaches give 5.
      EXPECT_EQ(record->attachCount, c.attaches == 0 ? 1 : c.attaches);
      // The record keeps two identities: the Linux kernel thread number from gettid and the
      // pthread handle.
      EXPECT_EQ(record->threadId, static_cast<uint32_t>(gettid()));
      EXPECT_TRUE(pthread_equal(record->threadHandle, pthread_self()));
      record->errorDetails = new CountedDetails;
      record->spareRecord = new _ZrRW_Record;  // owned: freed with the record
    }).join();
    EXPECT_EQ(detailsDestroyed, before + 1) << c.attaches;
  }
}

TEST(ThreadRecord, ThreadsStartingTogetherEachGetTheirOwnRecord) {
  const int kThreads = 8;
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  // Sized in advance, so each thread writes only to its own element and no lock is needed. The
  // main thread reads the elements after joining.
  std::vector<ZrTLS*> records(kThreads, nullptr);
  std::vector<uint32_t> ids(kThreads, 0);
  // Counts two phases in one number. Each thread adds 1 on starting and 100 once it has its
  // record, so 8 means that all are at the gate and 808 that all have records.
  std::atomic<int> ready{0};
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ++ready;
      // Spins without sleeping, so that the threads leave the gate as close together as possible.
      while (!go.load()) {
      }
      ZrThreadAttach(nullptr);
      records[i] = ZrTLS::GetThreadLocalStorage();
      ids[i] = static_cast<uint32_t>(gettid());
      ready.fetch_add(100);
      // Keeps each thread alive until all have their records. If one ended early, its memory could
      // be used again for another record, and equal addresses would then prove nothing.
      WaitUntil([&] { return ready.load() >= kThreads * 101; });  // all alive at once
    });
  }
  WaitUntil([&] { return ready.load() == kThreads; });
  go = true;
  for (std::thread& thread : threads) thread.join();
  std::set<ZrTLS*> distinct(records.begin(), records.end());
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads));
  EXPECT_EQ(distinct.count(nullptr), 0u);
}

TEST(ThreadRecord, ReaderWriterRecordsReuseTheSpare) {
  std::thread([] {
    // These addresses only serve as keys to tell the records apart; the test never reads through
    // them.
    auto* a = reinterpret_cast<const ZrRW_Mutex*>(0x10);
    auto* b = reinterpret_cast<const ZrRW_Mutex*>(0x20);
    auto* c = reinterpret_cast<const ZrRW_Mutex*>(0x30);
    ZrTLS* me = ZrTLS::GetThreadLocalStorage();
    // The result 1 means that there was no record for this mutex, and 0 that one was removed.
    EXPECT_EQ(ZrTLSRemoveReaderWriterRecord(a), 1);  // none yet
    uint32_t* wordA = ZrTLSReaderWriterRecord(a);
    ASSERT_NE(wordA, nullptr);
    EXPECT_EQ(*wordA, 0u);
    *wordA = 0x10002;
    EXPECT_EQ(ZrTLSReaderWriterRecord(a), wordA);  // found again, unchanged
    EXPECT_EQ(*wordA, 0x10002u);
    // A second mutex gets a record of its own. The spare stays empty, because no record has been
    // removed so far.
    uint32_t* wordB = ZrTLSReaderWriterRecord(b);
    ASSERT_NE(wordB, nullptr);
    EXPECT_NE(wordB, wordA);
    EXPECT_EQ(me->spareRecord, nullptr);

    EXPECT_EQ(ZrTLSRemoveReaderWriterRecord(a), 0);
    ASSERT_NE(me->spareRecord, nullptr);
    EXPECT_EQ(&me->spareRecord->countWord, wordA);  // A's record is the spare, cleared
    EXPECT_EQ(me->spareRecord->countWord, 0u);
    EXPECT_EQ(me->spareRecord->mutex, nullptr);

    // The record that belonged to a is handed out again for c, so the spare slot is empty
    // afterwards.
    uint32_t* wordC = ZrTLSReaderWriterRecord(c);
    EXPECT_EQ(wordC, wordA);  // reused
    EXPECT_EQ(me->spareRecord, nullptr);
    EXPECT_EQ(static_cast<_ZrRW_Record*>(me->readerWriterRecords.First())->mutex, c);  // at the head

    // With a spare in place, a removed record is destroyed.
    EXPECT_EQ(ZrTLSRemoveReaderWriterRecord(b), 0);
    // Removing b filled the empty spare slot. Removing c must leave that spare alone and empty the
    // list, and a second removal of c then reports that nothing was found.
    _ZrRW_Record* spare = me->spareRecord;
    EXPECT_EQ(ZrTLSRemoveReaderWriterRecord(c), 0);
    EXPECT_EQ(me->spareRecord, spare);
    EXPECT_EQ(me->readerWriterRecords.First(), nullptr);
    EXPECT_EQ(ZrTLSRemoveReaderWriterRecord(c), 1);
  }).join();
}

TEST(ThreadRecord, WaitConditionIsMadeOnceAndGoesWithTheRecord) {
  AttachedPlatform platform(true);  // its destruction takes the chain lock, a detecting section
  std::thread([] {
    ZrTLS* me = ZrTLS::GetThreadLocalStorage();
    EXPECT_EQ(me->cond, nullptr);
    // The result is a reference to the pointer inside the record, not a copy of it, which the
    // address comparison below confirms. The first call fills the null pointer and the second
    // finds it filled.
    Condition*& condition = TLSGetCondition();
    ASSERT_NE(condition, nullptr);
    EXPECT_EQ(&condition, &me->cond);
    EXPECT_STREQ(condition->GetName(), "TLS Cond");
    Condition* first = condition;
    EXPECT_EQ(TLSGetCondition(), first);
  }).join();  // the sanitizer run sees the condition freed
}

TEST(ThreadRecord, AsyncWatcherFlagIsSetOnlyForItsThread) {
  std::thread([] {
    EXPECT_EQ(ZrTLSisAsyncWatcherThread(), 0);
    ZrTLSSetAsyncWatcherThread();
    EXPECT_EQ(ZrTLSisAsyncWatcherThread(), 1);
    // The inner thread asks while the outer one still has its flag set, so a flag shared between
    // threads would show here.
    std::thread([] { EXPECT_EQ(ZrTLSisAsyncWatcherThread(), 0); }).join();
  }).join();
}

TEST(ThreadRecord, CopyRaisesTheAssertionAndStartsEmpty) {
  AssertCapture assertions;
  ZrTLS* me = ZrTLS::GetThreadLocalStorage();
  // Set to a value other than zero, so that the zero in the copy shows that nothing was taken
  // over.
  me->asyncWatcher = 1;
  ZrTLS* copy = new ZrTLS(*me);
  EXPECT_EQ(AssertCapture::Last(), "0@src\\zrtls:67");
  EXPECT_EQ(copy->asyncWatcher, 0);
  EXPECT_EQ(copy->attachCount, 0);
  EXPECT_EQ(copy->threadId, 0u);
  // Destroying the copy must not detach the thread from its real record.
  delete copy;
  EXPECT_EQ(ZrTLS::GetThreadLocalStorage(), me);  // the thread keeps its own
  // The record belongs to the main test thread and outlives this test, so the flag is put back.
  me->asyncWatcher = 0;
}

// Written by the ending thread and read by the test only after the join, so it needs no lock.
std::vector<int16_t> releasedKinds;
void RecordRelease(ZrRef*, int16_t kind) { releasedKinds.push_back(kind); }

TEST(ThreadRecord, ReferencesGoThroughTheInstalledRelease) {
  releasedKinds.clear();
  EXPECT_EQ(ZrTLSSetReferenceRelease(RecordRelease), nullptr);
  // Stands in for real references. The installed function only notes the kind and never touches
  // this memory.
  static char storage[40];
  std::thread([] {
    ZrTLS* me = ZrTLS::GetThreadLocalStorage();
    me->references = reinterpret_cast<ZrRef*>(storage);
    me->referenceKind = 2;
  }).join();
  std::thread([] { ZrTLS::GetThreadLocalStorage(); }).join();  // none: not called
  // Installing a function returns the previous one, so this call both checks and removes the
  // test's own function. The list must then hold exactly one entry, from the thread that had
  // references.
  EXPECT_EQ(ZrTLSSetReferenceRelease(nullptr), RecordRelease);
  EXPECT_EQ(releasedKinds, std::vector<int16_t>{2});
}

// ---- Stack traces

std::string Hex(uint32_t word) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", word);
  return text;
}

// The frame lines between the begin and the end line of `thread`'s trace;
// empty when the trace is not there as a whole.
std::vector<std::string> FrameLines(const std::string& text, uint32_t thread) {
  std::string begin = "\nBegin of stack trace for thread " + Hex(thread) + "\n";
  std::string end = "End of stack trace for thread " + Hex(thread) + "\n";
  size_t from = text.find(begin);
  size_t to = text.find(end);
  std::vector<std::string> lines;
  // A missing begin or end line, or an end before the beginning, gives an empty list, which the
  // callers treat as no trace.
  if (from == std::string::npos || to == std::string::npos || to < from) return lines;
  std::string frames = text.substr(from + begin.size(), to - from - begin.size());
  for (size_t at = 0; at < frames.size();) {
    size_t stop = frames.find('\n', at);
    lines.push_back(frames.substr(at, stop - at));
    at = stop + 1;
  }
  return lines;
}

// Compares only the start of each line, so a name given without its parameter list matches too.
bool NamesFunction(const std::vector<std::string>& lines, const std::string& function) {
  for (const std::string& line : lines)
    if (line.rfind(function, 0) == 0) return true;
  return false;
}

TEST(StackTrace, PreparationListsTheLoadedModules) {
  auto* writer = new CaptureWriter;
  smp_io out(writer);
  ZrTLSPrepareStackTrace(&out);
  ZrTLSTerminateStackTrace();
  std::string text = writer->Text();
  EXPECT_EQ(text.rfind("can stackwalk!\nList of Loaded Modules\n", 0), 0u) << text;
  // The number 19 is the length of the closing line with its line break, so nothing may follow it.
  EXPECT_EQ(text.substr(text.size() - 19), "End of Module List\n");
  std::string program = zrport::ProgramPath();
  std::string name = program.substr(program.rfind('/') + 1);
  std::regex first("\nModule: " + name + " \\(" + program + "\\) [0-9A-F]{8,}\n");
  EXPECT_TRUE(std::regex_search(text, first)) << text;
  // The back reference \1 requires the file name at the end of the path to be the same as the
  // module name in front of it.
  EXPECT_TRUE(std::regex_search(text, std::regex("\nModule: (libzr95platform\\.so[.0-9]*) \\(/[^)]*/\\1\\) "
                                                 "[0-9A-F]{8,}\n")))
      << text;
  EXPECT_GT(writer->Flushes(), 3);  // each line ends with a flush
}

TEST(StackTrace, CallingThreadTraceNamesItsFunctions) {
  std::string text = TlsTracedSelf();
  uint32_t me = ZrTLS::GetThreadLocalStorage()->threadId;
  EXPECT_EQ(text.rfind("\nBegin of stack trace for thread " + Hex(me) + "\n", 0), 0u) << text;
  std::vector<std::string> lines = FrameLines(text, me);
  ASSERT_FALSE(lines.empty()) << text;
  EXPECT_TRUE(NamesFunction(lines, "TlsTracedSelf")) << text;
  // Each frame needs a function name or <unknown>, four zero words, and then a module name with an
  // address of at least eight hex digits.
  std::regex frame("(\\S.*|<unknown>) \\(00000000, 00000000, 00000000, 00000000\\) [^ :]+: [0-9A-F]{8,}");
  for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, frame)) << line;
  std::string end = "End of stack trace for thread " + Hex(me) + "\n";
  ASSERT_GE(text.size(), end.size());
  EXPECT_EQ(text.substr(text.size() - end.size()), end);
}

TEST(StackTrace, OtherThreadTraceNamesTheFunctionItWaitsIn) {
  std::atomic<int> stage{0};
  std::atomic<ZrTLS*> record{nullptr};
  std::thread waiter([&] {
    // Stored before TlsTracedWait sets the stage to 1, so once the test sees that stage, the
    // record is there to be traced.
    record = ZrTLS::GetThreadLocalStorage();
    TlsTracedWait(stage);
  });
  ASSERT_TRUE(WaitUntil([&] { return stage.load() == 1; }));
  auto* writer = new CaptureWriter;
  smp_io out(writer);
  ZrTLSPrepareStackTrace(&out);
  for (int round = 0; round < 2; ++round) {  // a second request is answered too
    writer->Clear();
    ZrTLSStackTrace(record, &out);
    std::vector<std::string> lines = FrameLines(writer->Text(), record.load()->threadId);
    // The parameter list is part of the expected text, so the trace must give the readable C++
    // signature and not the mangled symbol.
    EXPECT_TRUE(NamesFunction(lines, "TlsTracedWait(std::atomic<int>&)")) << writer->Text();
  }
  ZrTLSTerminateStackTrace();
  // Ends the loop in TlsTracedWait. The join must follow before stage and record go out of scope,
  // because the thread uses them by reference.
  stage = 2;
  waiter.join();
}

TEST(StackTrace, TargetThatBlocksTheSignalGivesTheErrorLine) {
  std::atomic<int> stage{0};
  std::atomic<ZrTLS*> record{nullptr};
  std::thread waiter([&] {
    sigset_t all;
    sigfillset(&all);
    // The mask applies only to the calling thread. It is set before the record is published, so
    // the trace request can never find the signal still open.
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    record = ZrTLS::GetThreadLocalStorage();
    TlsTracedWait(stage);
  });
  ASSERT_TRUE(WaitUntil([&] { return stage.load() == 1; }));
  auto* writer = new CaptureWriter;
  smp_io out(writer);
  ZrTLSPrepareStackTrace(&out);
  writer->Clear();
  ZrTLSStackTrace(record, &out);
  // Only the error line appears, without a begin or end line. Hex 6E is 110, which is ETIMEDOUT on
  // Linux and has the message shown here.
  EXPECT_EQ(writer->Text(), "GetThreadContext: Connection timed out(0000006E)\n");
  EXPECT_EQ(errno, 0);  // reset after the error line
  // The thread still answers nothing, and a trace of the caller still works.
  writer->Clear();
  ZrTLSStackTrace(ZrTLS::GetThreadLocalStorage(), &out);
  EXPECT_FALSE(FrameLines(writer->Text(), ZrTLS::GetThreadLocalStorage()->threadId).empty());
  ZrTLSTerminateStackTrace();
  stage = 2;
  waiter.join();
}

TEST(StackTrace, NothingIsTracedWithoutPreparation) {
  auto* writer = new CaptureWriter;
  smp_io out(writer);
  // Tried twice, before any preparation and again after the preparation was ended. In both cases
  // the trace must print nothing at all.
  ZrTLSStackTrace(ZrTLS::GetThreadLocalStorage(), &out);
  EXPECT_EQ(writer->Text(), "");
  ZrTLSPrepareStackTrace(&out);
  ZrTLSTerminateStackTrace();
  // Removes the module list that the preparation wrote, which would otherwise hide whether the
  // second trace stayed empty.
  writer->Clear();
  ZrTLSStackTrace(ZrTLS::GetThreadLocalStorage(), &out);
  EXPECT_EQ(writer->Text(), "");
}

}  // namespace
