// Reader-writer mutexes with real threads: readers hold writers off, a
// waiting writer holds new readers off, recursion and reads inside a write,
// implicit lowering and the refused propagation, ends without a begin,
// forced release and the status text.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "childprocess.h"
#include "platformfixture.h"
#include "testconfig.h"
#include "zrassert.h"
#include "zrrwmutex.h"
#include "zrsyslog.h"
#include "zrtls.h"

namespace {

// Drives ZrRW_Mutex from the test thread and from helper threads, with mode 0 for a read and mode
// 1 for a write. The test thread takes accesses itself while Access objects hold others on threads
// of their own, since levels are kept per thread. Outcomes are read from return codes, the GetInfo
// text, the calling thread's packed record and the captured message boxes. Accesses must be given
// back, and helper threads done with the mutex, before it is deleted.
const uint32_t kNoLimit = 0xFFFFFFFF;

std::string Info(ZrRW_Mutex* mutex) {
  char text[1024];
  mutex->GetInfo(text, sizeof text);
  return text;
}

std::string FreeInfo() {
  return "Owner:00000000; Wx:#0; Rx:cond-val: 0; Cond:RW_Exclusive: owning count: 0; wait count: 0, "
         "wait_rd #0, wait_wr #0";
}

// A thread that takes one access of `mode`, holds it until released, and
// gives it back.
struct Access : Holder {
  // Start and end run on the same helper thread, as the per-thread levels require. The result of
  // StartRW is dropped, so Inside tells only that the call has returned.
  Access(ZrRW_Mutex* mutex, int mode)
      : Holder([mutex, mode] { mutex->StartRW(mode, kNoLimit); }, [mutex, mode] { mutex->EndRW(mode); }) {}
};

// Lets a blocked thread run for a moment; it must still be outside.
void GiveTime() { usleep(50000); }

// Silences the echo for one scope; the calls are still recorded, so LastMessageBox can be checked.
// The destructor switches the echo on whatever it was before.
struct QuietBoxes {
  QuietBoxes() { zrport::SetMessageBoxEcho(false); }
  ~QuietBoxes() { zrport::SetMessageBoxEcho(true); }
};

TEST(RWMutexBase, LocksNothing) {
  struct Plain : ZrRW_Mutex {};
  Plain mutex;
  EXPECT_STREQ(mutex.GetName(), "RW_Mutex");
  EXPECT_EQ(mutex.StartRW(1, kNoLimit), 0);
  // Ends a read although a write was started: the base keeps no levels, so this answers 0 as well.
  EXPECT_EQ(mutex.EndRW(0), 0);
  EXPECT_EQ(Info(&mutex), "Owner:??; Wx:??; Rx:??");
}

TEST(RWMutex, MakeGivesAFreeMutex) {
  // Starts at a value other than 0, so the check below proves that Make wrote the result.
  int error = 7;
  ZrRW_Mutex* mutex = ZrRW_Mutex::Make(&error);
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(error, 0);
  EXPECT_STREQ(mutex->GetName(), "RW_Mutex");
  EXPECT_EQ(Info(mutex), FreeInfo());
  delete mutex;
  delete ZrRW_Mutex::Make(nullptr);
}

TEST(RWMutex, ReadersShareAndHoldAWriterOff) {
  ZrRW_Mutex* mutex = ZrRW_Mutex::Make(nullptr);
  ASSERT_EQ(mutex->StartRW(0, kNoLimit), 0);
  {
    Access reader(mutex, 0);
    EXPECT_TRUE(reader.GetsIn());  // readers share
    Access writer(mutex, 1);
    GiveTime();
    EXPECT_FALSE(writer.Inside());
    // Staying outside could also mean that the thread has not run yet; the count of waiting
    // writers proves it has reached the mutex and is queued.
    EXPECT_TRUE(WaitUntil([&] { return Info(mutex).find("wait_wr #1") != std::string::npos; }));
    reader.Release();
    GiveTime();
    EXPECT_FALSE(writer.Inside());  // the test thread still reads
    EXPECT_EQ(mutex->EndRW(0), 0);
    EXPECT_TRUE(writer.GetsIn());
  }
  EXPECT_EQ(Info(mutex), FreeInfo());
  delete mutex;
}

TEST(RWMutex, WaitingWriterHoldsNewReadersOff) {
  ZrRW_Mutex* mutex = ZrRW_Mutex::Make(nullptr);
  ASSERT_EQ(mutex->StartRW(0, kNoLimit), 0);
  Access writer(mutex, 1);
  // The writer must be queued before the reader starts, otherwise the reader would simply share
  // the test thread's read.
  ASSERT_TRUE(WaitUntil([&] { return Info(mutex).find("wait_wr #1") != std::string::npos; }));
  Access reader(mutex, 0);
  ASSERT_TRUE(WaitUntil([&] { return Info(mutex).find("wait_rd #1") != std::string::npos; }));
  EXPECT_FALSE(reader.Inside());
  EXPECT_EQ(mutex->EndRW(0), 0);
  EXPECT_TRUE(writer.GetsIn());
  GiveTime();
  EXPECT_FALSE(reader.Inside());  // the writer is inside now
  writer.Release();
  EXPECT_TRUE(reader.GetsIn());
  // Both helpers outlive the delete below, being destroyed at the end of the test, so each must
  // have finished its EndRW by then.
  reader.Release();
  EXPECT_EQ(Info(mutex), FreeInfo());
  delete mutex;
}

// Many readers and writers at once: a writer is never inside with anyone
// else, and every writer that waits for the last reader to leave is woken
// (a lost wake-up leaves the run hanging). Reads and writes are nested once
// in some rounds, and writers sometimes read inside their write.
TEST(RWMutex, ReadersAndWritersAtOnceNeverOverlapAndEveryWriterGetsIn) {
  ZrRW_Mutex* mutex = ZrRW_Mutex::Make(nullptr);
  std::atomic<int> readersInside{0};
  std::atomic<int> writersInside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> failures{0};
  const int kRounds = 4000;
  auto reader = [&](int seed) {
    for (int i = 0; i < kRounds; ++i) {
      const bool nested = (i + seed) % 5 == 0;
      if (mutex->StartRW(0, kNoLimit) != 0 || (nested && mutex->StartRW(0, kNoLimit) != 0)) ++failures;
      ++readersInside;
      if (writersInside.load() != 0) ++overlaps;
      --readersInside;
      if ((nested && mutex->EndRW(0) != 0) || mutex->EndRW(0) != 0) ++failures;
    }
  };
  auto writer = [&](int seed) {
    for (int i = 0; i < kRounds / 4; ++i) {
      const bool reads = (i + seed) % 3 == 0;
      if (mutex->StartRW(1, kNoLimit) != 0 || (reads && mutex->StartRW(0, kNoLimit) != 0)) ++failures;
      if (++writersInside != 1 || readersInside.load() != 0) ++overlaps;
      --writersInside;
      if ((reads && mutex->EndRW(0) != 0) || mutex->EndRW(1) != 0) ++failures;
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) threads.emplace_back(reader, i);
  for (int i = 0; i < 3; ++i) threads.emplace_back(writer, i);
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(Info(mutex), FreeInfo());
  delete mutex;
}

// A writer that gets in once the last reader, or the writer before it, has
// left may destroy the mutex at once (the last close of a database does
// so with its base's): the thread that let it in touches nothing of the
// mutex after that. Many rounds of both hand-overs; the address
// sanitizer's build tells a touch of the freed mutex.
TEST(RWMutex, TheWriterLetInMayDestroyTheMutexAtOnce) {
  for (int round = 0; round < 3000; ++round) {
    ZrRW_Mutex* mutex = ZrRW_Mutex::Make(nullptr);
    ASSERT_NE(mutex, nullptr);
    const int first = round % 2;  // the one that holds it first: a reader or a writer
    ASSERT_EQ(mutex->StartRW(first, kNoLimit), 0);
    std::atomic<bool> waiting{false};
    std::atomic<int> result{-1};
    std::thread destroyer([&] {
      waiting = true;
      int started = mutex->StartRW(1, kNoLimit);
      int ended = mutex->EndRW(1);
      delete mutex;
      result = started != 0 ? started : ended;
    });
    while (!waiting.load()) std::this_thread::yield();
    if (round % 3 == 0) usleep(50);  // now and then it waits inside
    EXPECT_EQ(mutex->EndRW(first), 0);
    destroyer.join();
    ASSERT_EQ(result.load(), 0);
  }
}

TEST(RWMutex, NestedWriteWithAReadGivesNoReport) {
  QuietBoxes quiet;
  ZrRW_Mutex* mutex = ZrRW_Mutex::Make(nullptr);
  // The count of boxes runs on across tests, so only the difference from this value means
  // anything.
  int boxes = zrport::LastMessageBox().calls;
  ASSERT_EQ(mutex->StartRW(1, kNoLimit), 0);
  ASSERT_EQ(mutex->StartRW(1, kNoLimit), 0);
  ASSERT_EQ(mutex->StartRW(0, kNoLimit), 0);
  // The record packs the thread's writes in the upper 16 bits and its reads in the lower: two
  // writes and one read give 0x20001.
  EXPECT_EQ(*ZrTLSReaderWriterRecord(mutex), 0x20001u);
  char owner[16];
  std::snprintf(owner, sizeof owner, "%08X", ZrTLS::GetThreadLocalStorage()->threadId);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // read nested in the write is not shown: cond-val stays 0.
  EXPECT_EQ(Info(mutex).rfind(std::string("Owner:") + owner + "; Wx:#2; Rx:cond-val: 0; Cond:", 0), 0u)
      << Info(mutex);
  {
    Access other(mutex, 0);
    GiveTime();
    EXPECT_FALSE(other.Inside());
    // The read ends before the outer write, so no lowering takes place and no box is due. The
    // other reader gets in only when the second write level is gone too.
    EXPECT_EQ(mutex->EndRW(0), 0);
    EXPECT_EQ(mutex->EndRW(1), 0);
    GiveTime();
    EXPECT_FALSE(other.Inside());
    EXPECT_EQ(mutex->EndRW(1), 0);
    EXPECT_TRUE(other.GetsIn());
  }
  EXPECT_EQ(zrport::LastMessageBox().calls, boxes);
  EXPECT_EQ(ZrTLSRemoveReaderWriterRecord(mutex), 1);  // the record went with the last access
  EXPECT_EQ(Info(mutex), FreeInfo());
  delete mutex;
}

TEST(RWMutex, ImplicitLoweringIsShownAndTheReadStillHoldsWritersOff) {
  QuietBoxes quiet;
  ZrRW_Mutex* mutex = ZrRW_Mutex::Make(nullptr);
  int boxes = zrport::LastMessageBox().calls;
  ASSERT_EQ(mutex->StartRW(1, kNoLimit), 0);
  ASSERT_EQ(mutex->StartRW(0, kNoLimit), 0);
  // The thread's only write ends while its read is still open, which leaves it a plain reader and
  // brings up the message.
  EXPECT_EQ(mutex->EndRW(1), 0);
  EXPECT_EQ(zrport::LastMessageBox().calls, boxes + 1);
  EXPECT_EQ(zrport::LastMessageBox().text, "Implicit lowering writer -> reader.");
  // The read that was hidden during the write now counts as cond-val 1, and the owner is cleared.
  EXPECT_NE(Info(mutex).find("Owner:00000000; Wx:#0; Rx:cond-val: 1;"), std::string::npos) << Info(mutex);
  {
    Access writer(mutex, 1);
    GiveTime();
    EXPECT_FALSE(writer.Inside());  // the remaining read counts for writers
    EXPECT_EQ(mutex->EndRW(0), 0);
    EXPECT_TRUE(writer.GetsIn());
  }
  EXPECT_EQ(zrport::LastMessageBox().calls, boxes + 1);  // once
  EXPECT_EQ(Info(mutex), FreeInfo());
  delete mutex;
}

TEST(RWMutex, ReaderAskingToWriteIsReportedAndRefused) {
  QuietBoxes quiet;
  SharedEventCapture events;
  ZrRW_Mutex* mutex = ZrRW_Mutex::Make(nullptr);
  ASSERT_EQ(mutex->StartRW(0, kNoLimit), 0);
  EXPECT_EQ(mutex->StartRW(1, kNoLimit), -2997);  // at once: no wait for the own read
  ASSERT_EQ(events.Events().size(), 1u);
  // Only the lower 16 bits of the id are compared; the upper ones may hold anything.
  EXPECT_EQ(events.Events()[0].id & 0xFFFF, 4u);
  EXPECT_NE(events.Events()[0].text.find("Implicit propagation reader -> writer."), std::string::npos);
  EXPECT_EQ(zrport::LastMessageBox().text, "Implicit propagation reader -> writer.\n(CANCEL to debug)");
  // Taken after the refusal, so the comparison below shows that the mismatched EndRW changes
  // nothing.
  std::string before = Info(mutex);
  EXPECT_EQ(*ZrTLSReaderWriterRecord(mutex), 1u);
  EXPECT_EQ(mutex->EndRW(1), -2997);  // the refused write is not held
  EXPECT_EQ(Info(mutex), before);
  EXPECT_EQ(*ZrTLSReaderWriterRecord(mutex), 1u);
  EXPECT_EQ(mutex->EndRW(0), 0);
  EXPECT_EQ(Info(mutex), FreeInfo());
  // A level or waiting count left over from the refused write could keep this writer out.
  Access writer(mutex, 1);
  EXPECT_TRUE(writer.GetsIn());
  writer.Release();
  delete mutex;
}

TEST(RWMutex, UnshownPropagationMessageRaisesTheAssertion) {
  AssertCapture assertions;
  // With messages disabled the report cannot be shown, and StartRW raises the assertion instead.
  // AssertCapture lets it return, so the call still answers -2997. The switch is shared, hence it
  // is turned on again right after.
  ZrMessage()->Enable(0);
  ZrRW_Mutex* mutex = ZrRW_Mutex::Make(nullptr);
  ASSERT_EQ(mutex->StartRW(0, kNoLimit), 0);
  EXPECT_EQ(mutex->StartRW(1, kNoLimit), -2997);
  ZrMessage()->Enable(1);
  EXPECT_EQ(AssertCapture::Last(),
            "\"Korvex RW_Mutex: IMPLICIT PROPAGATION READER->WRITER! Please call technical support. Save the "
            "stack trace.\" && 0@src\\rw_mutex:259");
  EXPECT_EQ(mutex->EndRW(0), 0);
  delete mutex;
}

TEST(RWMutex, EndWithoutAccessChangesNothing) {
  ZrRW_Mutex* mutex = ZrRW_Mutex::Make(nullptr);
  // Nobody holds the mutex here, so either mode is refused and the text stays that of a free
  // mutex.
  EXPECT_EQ(mutex->EndRW(0), -2997);
  EXPECT_EQ(mutex->EndRW(1), -2997);
  EXPECT_EQ(Info(mutex), FreeInfo());
  Access writer(mutex, 1);
  ASSERT_TRUE(writer.GetsIn());
  std::string held = Info(mutex);
  EXPECT_NE(held.find("; Wx:#1;"), std::string::npos) << held;
  EXPECT_EQ(mutex->EndRW(1), -2997);  // another thread's writer level stays
  EXPECT_EQ(mutex->EndRW(0), -2997);
  EXPECT_EQ(Info(mutex), held);
  writer.Release();
  EXPECT_EQ(Info(mutex), FreeInfo());
  // A writer without reads ends reading: refused, the write stays.
  ASSERT_EQ(mutex->StartRW(1, kNoLimit), 0);
  EXPECT_EQ(mutex->EndRW(0), -2997);
  // One write in the upper half and no reads: the refused EndRW(0) did not borrow from the write
  // count.
  EXPECT_EQ(*ZrTLSReaderWriterRecord(mutex), 0x10000u);
  EXPECT_EQ(mutex->EndRW(1), 0);
  EXPECT_EQ(Info(mutex), FreeInfo());
  delete mutex;
}

// A thread's record whose accesses all ended stays listed for the mutex's
// next access, and stands for none: the thread holds nothing of the mutex,
// removing it finds none, an access taken again keeps its record while
// another mutex's record falls idle, and the thread lists one record at most
// once its accesses of several mutexes in turn have ended.
TEST(RWMutex, ARecordWhoseAccessesEndedStandsForNone) {
  std::thread([] {
    ZrTLS* me = ZrTLS::GetThreadLocalStorage();
    auto listed = [me] {
      int count = 0;
      for (ZrSimpleLinkedListItem* item = me->readerWriterRecords.First(); item != nullptr; item = item->Next())
        ++count;
      return count;
    };
    ZrRW_Mutex* a = ZrRW_Mutex::Make(nullptr);
    ZrRW_Mutex* b = ZrRW_Mutex::Make(nullptr);
    for (int mode : {0, 1}) {
      ASSERT_EQ(a->StartRW(mode, kNoLimit), 0) << mode;
      EXPECT_TRUE(a->HeldByThread()) << mode;
      ASSERT_EQ(a->EndRW(mode), 0) << mode;
      EXPECT_FALSE(a->HeldByThread()) << mode;
      EXPECT_FALSE(a->HeldForWrite()) << mode;
      EXPECT_FALSE(a->HeldForOneRead()) << mode;
      EXPECT_EQ(a->EndRW(mode), -2997) << mode;  // nothing left to end
      EXPECT_EQ(Info(a), FreeInfo()) << mode;
    }
    EXPECT_EQ(ZrTLSRemoveReaderWriterRecord(a), 1);
    EXPECT_EQ(ZrTLSRemoveReaderWriterRecord(a), 1);

    // a's idle record is taken again; b's falling idle leaves it.
    ASSERT_EQ(a->StartRW(0, kNoLimit), 0);
    ASSERT_EQ(a->EndRW(0), 0);
    ASSERT_EQ(a->StartRW(0, kNoLimit), 0);
    ASSERT_EQ(b->StartRW(1, kNoLimit), 0);
    ASSERT_EQ(b->EndRW(1), 0);
    EXPECT_TRUE(a->HeldByThread());
    EXPECT_TRUE(a->HeldForOneRead());
    // Without its record the read could not end, and the writer would wait.
    ASSERT_EQ(*ZrTLSReaderWriterRecord(a), 1u);
    {
      Access writer(a, 1);
      GiveTime();
      EXPECT_FALSE(writer.Inside());
      EXPECT_EQ(a->EndRW(0), 0);
      EXPECT_TRUE(writer.GetsIn());
    }
    EXPECT_EQ(Info(a), FreeInfo());
    EXPECT_EQ(Info(b), FreeInfo());
    EXPECT_EQ(listed(), 1);

    ZrRW_Mutex* more[4];
    for (ZrRW_Mutex*& mutex : more) mutex = ZrRW_Mutex::Make(nullptr);
    for (int round = 0; round < 2; ++round)
      for (ZrRW_Mutex* mutex : more) {
        ASSERT_EQ(mutex->StartRW(round, kNoLimit), 0);
        ASSERT_EQ(mutex->EndRW(round), 0);
        EXPECT_EQ(listed(), 1);
      }
    for (ZrRW_Mutex* mutex : more) {
      EXPECT_FALSE(mutex->HeldByThread());
      EXPECT_EQ(ZrTLSRemoveReaderWriterRecord(mutex), 1);
      delete mutex;
    }
    EXPECT_EQ(listed(), 0);
    delete a;
    delete b;
  }).join();
}

TEST(RWMutex, ForceReleaseGivesBackEveryAccessOfTheThread) {
  // Stands before each mutex is made and until after it is deleted, so the chain case can reach
  // the mutex through its registration.
  AttachedPlatform platform;
  struct Case {
    const char* how;
    std::function<void(ZrRW_Mutex*)> release;
  } cases[] = {{"ForceRelease", [](ZrRW_Mutex* mutex) { mutex->ForceRelease(); }},
               {"chain", [](ZrRW_Mutex*) { ReleaseAllSynchronizationObjects(); }}};
  for (const Case& c : cases) {
    ZrRW_Mutex* mutex = ZrRW_Mutex::Make(nullptr);
    // One write and two reads, so a release that gave back just one level of either kind would
    // leave something behind.
    ASSERT_EQ(mutex->StartRW(1, kNoLimit), 0);
    ASSERT_EQ(mutex->StartRW(0, kNoLimit), 0);
    ASSERT_EQ(mutex->StartRW(0, kNoLimit), 0);
    c.release(mutex);
    EXPECT_EQ(Info(mutex), FreeInfo()) << c.how;
    EXPECT_EQ(ZrTLSRemoveReaderWriterRecord(mutex), 1) << c.how;
    // A writer on another thread gets in only if no level of this thread still counts.
    Access writer(mutex, 1);
    EXPECT_TRUE(writer.GetsIn()) << c.how;
    writer.Release();
    delete mutex;
  }
}

}  // namespace
