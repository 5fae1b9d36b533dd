// The thread manager at each concurrency level with real threads: what the
// lock numbers map to, which access excludes which, the writer lock of
// level 12, switched-off locks, refused numbers, the status report, the
// main manager and the threading mode.
#include <gtest/gtest.h>

#include <atomic>
#include <cinttypes>
#include <memory>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>
#include <typeinfo>
#include <unistd.h>

#include "capturewriter.h"
#include "childprocess.h"
#include "ownprocess.h"
#include "platformfixture.h"
#include "testconfig.h"
#include "zrassert.h"
#include "zrconsole.h"
#include "zrcontext.h"
#include "zrcrits.h"
#include "zrthrmgr.h"

namespace {

// Runs ZrThreadMgr at concurrency levels 0, 4, 9 and 12 and checks with other threads who gets in
// and who has to wait. The helpers pair a begin call with its matching end call in a Holder, so a
// test can hold one lock itself while Holders ask for others. Entry is checked with GetsIn,
// waiting by pausing and finding the Holder still not Inside. The lambdas keep a reference to the
// manager, so a test declares its manager before its Holders, which are then destroyed first.
Holder* Lock(ZrThreadMgr& manager, uint32_t n) {
  return new Holder([&manager, n] { manager.BeginCriticalSection(n, "test"); },
                    [&manager, n] { manager.EndCriticalSection(n, "test"); });
}
// The caller owns the returned Holder; the tests wrap it in a unique_ptr straight away.
Holder* Reader(ZrThreadMgr& manager) {
  return new Holder([&manager] { manager.BeginReader("test"); }, [&manager] { manager.EndReader("test"); });
}
// The same less flag goes to the begin and the end call, so a writer leaves in the mode in which
// it entered.
Holder* Writer(ZrThreadMgr& manager, unsigned short less) {
  return new Holder([&manager, less] { manager.BeginWriter("test", less); },
                    [&manager, less] { manager.EndWriter("test", less); });
}
Holder* Admin(ZrThreadMgr& manager) {
  return new Holder([&manager] { manager.BeginAdmin("test"); }, [&manager] { manager.EndAdmin("test"); });
}

// Gives another thread 50 ms to arrive at its lock. A check that a Holder is not inside means
// little without this pause, because it would also pass if the thread had not started yet.
void GiveTime() { usleep(50000); }

// Returns the section's own status text, which the level 12 test polls to see how many threads are
// queued.
std::string Info(ZrCritSect* section) {
  char text[256];
  section->GetInfo(text, sizeof text);
  return text;
}

TEST(ThreadMgrLevels, TestsAndValues) {
  EXPECT_EQ(ZrThreadMgr::GetNoneCS(), 0u);
  EXPECT_EQ(ZrThreadMgr::GetOneCS(), 4u);
  EXPECT_EQ(ZrThreadMgr::GetAllCS(), 9u);
  EXPECT_EQ(ZrThreadMgr::GetLessExclusiveCommit(), 12u);
  struct Case {
    uint32_t level;
    // Expected answers of the four Has tests. One is expected only at exactly level 4, so level 6
    // already counts as all. Less starts at 12 and comes on top of all, which is why 12 and 15
    // have both set.
    unsigned short none, one, all, less;
  } cases[] = {{0, 1, 0, 0, 0}, {4, 0, 1, 0, 0}, {9, 0, 0, 1, 0}, {12, 0, 0, 1, 1}, {15, 0, 0, 1, 1}, {6, 0, 0, 1, 0}};
  for (const Case& c : cases) {
    ZrThreadMgr manager(nullptr, c.level, 0x400);
    EXPECT_EQ(manager.GetConcurrencyLevel(), c.level);
    EXPECT_EQ(manager.GetDisableMask(), 0x400u);
    EXPECT_EQ(manager.HasNoneCS(), c.none) << c.level;
    EXPECT_EQ(manager.HasOneCS(), c.one) << c.level;
    EXPECT_EQ(manager.HasAllCS(), c.all) << c.level;
    EXPECT_EQ(manager.HasLessExclusiveCommit(), c.less) << c.level;
  }
  // Without arguments the manager runs at level 9 with no lock switched off.
  ZrThreadMgr standard;
  EXPECT_EQ(standard.GetConcurrencyLevel(), 9u);
  EXPECT_EQ(standard.GetDisableMask(), 0u);
}

TEST(ThreadMgrLevelZero, NothingLocksAndTheDummyIsHandedOut) {
  ZrThreadMgr manager(nullptr, 0);
  // The exact typeid check shows that the dummy is a plain ZrCritSect and no derived class.
  // Numbers 13, 17 and even 40, which lies beyond the slots 0 to 25, all give the same nameless
  // object.
  ZrCritSect* section = manager.GetCriticalSection(13, 0);
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(typeid(*section), typeid(ZrCritSect));
  EXPECT_STREQ(section->GetName(), "");
  EXPECT_EQ(manager.GetCriticalSection(17, 0), section);
  EXPECT_EQ(manager.GetCriticalSection(40, 0), section);
  // This thread begins a lock, a writer and an administrator together. Three other threads then
  // ask for the same things and must get in at once, since nothing excludes at level 0.
  manager.BeginCriticalSection(13, "test");
  manager.BeginWriter("test", 0);
  manager.BeginAdmin("test");
  std::unique_ptr<Holder> lock(Lock(manager, 13)), writer(Writer(manager, 0)), admin(Admin(manager));
  EXPECT_TRUE(lock->GetsIn());
  EXPECT_TRUE(writer->GetsIn());
  EXPECT_TRUE(admin->GetsIn());
  manager.EndAdmin("test");
  manager.EndWriter("test", 0);
  manager.EndCriticalSection(13, "test");
}

TEST(ThreadMgrLevelFour, EveryNumberIsTheOneLock) {
  ZrThreadMgr manager(nullptr, 4);
  ZrCritSect* one = manager.GetCriticalSection(13, 0);
  ASSERT_NE(one, nullptr);
  // The name and the pointer comparisons together prove the mapping. Numbers 16 and 26, which are
  // refused at level 9, also lead to the one section here.
  EXPECT_STREQ(one->GetName(), "ZrCSTheOnlyOne");
  EXPECT_EQ(manager.GetCriticalSection(17, 0), one);
  EXPECT_EQ(manager.GetCriticalSection(16, 0), one);
  EXPECT_EQ(manager.GetCriticalSection(26, 0), one);
  // Nested in either order on one thread; another thread waits for it.
  manager.BeginCriticalSection(13, "test");
  // Both numbers name the same section, so this is a second entry by its owner. It must not block,
  // and the section then needs two end calls before it is free.
  manager.BeginCriticalSection(17, "test");
  {
    // The Holder asks for 17 while this thread has entered twice. It gets in only after both end
    // calls below. The inner block ends its life before this thread enters again, since a Holder
    // still inside would make that entry wait.
    std::unique_ptr<Holder> other(Lock(manager, 17));
    GiveTime();
    EXPECT_FALSE(other->Inside());
    manager.EndCriticalSection(17, "test");
    manager.EndCriticalSection(13, "test");
    EXPECT_TRUE(other->GetsIn());
  }
  manager.BeginCriticalSection(17, "test");
  // The overload with the additional argument is nested inside the plain one, so it too has to
  // reach the section this thread already owns.
  manager.BeginCriticalSection(13, 0, "test");
  manager.EndCriticalSection(13, 0, "test");
  manager.EndCriticalSection(17, "test");
  // The reader-writer mutex is not used.
  manager.BeginWriter("test", 0);
  // This thread has begun a writer, yet another reader and another writer get in, which shows that
  // BeginWriter excludes nobody at this level.
  std::unique_ptr<Holder> reader(Reader(manager)), writer(Writer(manager, 0));
  EXPECT_TRUE(reader->GetsIn());
  EXPECT_TRUE(writer->GetsIn());
  manager.EndWriter("test", 0);
}

TEST(ThreadMgrLevelNine, WriterTakesTheMutexExclusivelyWithoutLock25) {
  ZrThreadMgr manager(nullptr, 9);
  manager.BeginWriter("test", 1);  // the flag counts only from level 12
  {
    std::unique_ptr<Holder> reader(Reader(manager));
    // Another thread can take lock 25 while the writer is active, so the writer did not enter it.
    // The reader meanwhile stays outside, so the exclusion comes from the mutex alone, despite the
    // flag of 1.
    std::unique_ptr<Holder> lock25(Lock(manager, ZrThreadMgr::ZrCSServerWriter));
    EXPECT_TRUE(lock25->GetsIn());
    GiveTime();
    EXPECT_FALSE(reader->Inside());
    lock25->Release();
    // Ending the writer is what lets the waiting reader in.
    manager.EndWriter("test", 1);
    EXPECT_TRUE(reader->GetsIn());
  }
  // Readers share; a writer and an administrator wait for them.
  std::unique_ptr<Holder> first(Reader(manager)), second(Reader(manager));
  ASSERT_TRUE(first->GetsIn());
  ASSERT_TRUE(second->GetsIn());
  // The administrator is started only once both readers are known to be inside. It has to wait
  // until the last of them has left.
  std::unique_ptr<Holder> admin(Admin(manager));
  GiveTime();
  EXPECT_FALSE(admin->Inside());
  first->Release();
  second->Release();
  EXPECT_TRUE(admin->GetsIn());
}

// Whether the calling thread holds the writer lock: a reader or another
// thread's writer does not count; at level 4 there is no such lock.
TEST(ThreadMgrLevelNine, HoldsWriterOnlyOnTheWritingThread) {
  ZrThreadMgr manager(nullptr, 9);
  EXPECT_FALSE(manager.HoldsWriter());
  manager.BeginReader("test");
  EXPECT_FALSE(manager.HoldsWriter());
  manager.EndReader("test");
  manager.BeginWriter("test", 0);
  // The writer is entered twice on one thread, so the count goes from 2 to 1 at the first end call
  // and the thread still holds it. Only the second end call makes HoldsWriter false.
  manager.BeginWriter("test", 0);
  EXPECT_TRUE(manager.HoldsWriter());
  // Starts as true, the opposite of the expected answer, so the check fails if the other thread
  // does not write its result.
  bool elsewhere = true;
  std::thread other([&] { elsewhere = manager.HoldsWriter(); });
  other.join();
  EXPECT_FALSE(elsewhere);
  manager.EndWriter("test", 0);
  EXPECT_TRUE(manager.HoldsWriter());
  manager.EndWriter("test", 0);
  EXPECT_FALSE(manager.HoldsWriter());
  ZrThreadMgr one(nullptr, 4);
  one.BeginWriter("test", 0);
  EXPECT_FALSE(one.HoldsWriter());
  one.EndWriter("test", 0);
}

// Exactly one reader level and no writer: a second level, a writer (with
// or without a read inside), another thread's reader and the managers
// without the mutex do not count. Holding nothing is told apart from
// holding anything of the mutex; without the mutex nothing is ever held.
TEST(ThreadMgrLevelNine, HoldsOneReaderOnlyForASingleReaderLevel) {
  struct Case {
    const char* what;
    uint32_t level;
    int readers;
    int writers;
    bool expected;
    // Expected from HoldsNoReaderOrWriter on the same thread. At levels 4 and 0 it is true in
    // spite of one BeginReader, because that call leaves the mutex untouched there.
    bool holdsNothing;
  };
  const Case cases[] = {
      {"nothing", 9, 0, 0, false, true},          {"one reader", 9, 1, 0, true, false},
      {"two readers", 9, 2, 0, false, false},     {"writer", 9, 0, 1, false, false},
      {"writer reading", 9, 1, 1, false, false},  {"one reader, level 12", 12, 1, 0, true, false},
      {"one reader, level 4", 4, 1, 0, false, true}, {"one reader, level 0", 0, 1, 0, false, true},
  };
  for (const Case& c : cases) {
    ZrThreadMgr manager(nullptr, c.level);
    // Writers enter before readers and leave after them, so in the case "writer reading" the read
    // is nested inside the write. That case holds something, but not a lone reader.
    for (int i = 0; i < c.writers; ++i) manager.BeginWriter("test", 0);
    for (int i = 0; i < c.readers; ++i) manager.BeginReader("test");
    EXPECT_EQ(manager.HoldsOneReader(), c.expected) << c.what;
    EXPECT_EQ(manager.HoldsNoReaderOrWriter(), c.holdsNothing) << c.what;
    // Both variables start with the opposite of what is expected from the other thread, which
    // holds nothing in any of the cases.
    bool elsewhere = true;
    bool elsewhereNothing = false;
    std::thread other([&] {
      elsewhere = manager.HoldsOneReader();
      elsewhereNothing = manager.HoldsNoReaderOrWriter();
    });
    other.join();
    EXPECT_FALSE(elsewhere) << c.what;
    EXPECT_TRUE(elsewhereNothing) << c.what;
    for (int i = 0; i < c.readers; ++i) manager.EndReader("test");
    for (int i = 0; i < c.writers; ++i) manager.EndWriter("test", 0);
    EXPECT_FALSE(manager.HoldsOneReader()) << c.what;
    EXPECT_TRUE(manager.HoldsNoReaderOrWriter()) << c.what;
  }
}

// The one section of level 4 counts as held once for one entry of the
// calling thread, whichever lock number named it; not for two entries,
// not for another thread, and never at the other levels.
TEST(ThreadMgrLevelFour, HoldsTheOneSectionOnceForASingleEntry) {
  struct Case {
    const char* what;
    uint32_t level;
    // Lock numbers in the order of entry. At level 4 the two different numbers of the third case
    // reach the same section, so it is entered twice and no longer counts as held once.
    std::vector<uint32_t> entered;
    bool expected;
  };
  const Case cases[] = {
      {"nothing", 4, {}, false},
      {"one entry", 4, {ZrThreadMgr::ZrCSZrMgr}, true},
      {"two entries by other numbers", 4, {ZrThreadMgr::ZrCSZrMgr, ZrThreadMgr::ZrCSLoadCD}, false},
      {"one named lock, level 9", 9, {ZrThreadMgr::ZrCSZrMgr}, false},
      {"level 0", 0, {ZrThreadMgr::ZrCSZrMgr}, false},
  };
  for (const Case& c : cases) {
    ZrThreadMgr manager(nullptr, c.level);
    for (uint32_t n : c.entered) manager.BeginCriticalSection(n, "test");
    EXPECT_EQ(manager.HoldsTheOneSectionOnce(), c.expected) << c.what;
    bool elsewhere = true;
    std::thread other([&] { elsewhere = manager.HoldsTheOneSectionOnce(); });
    other.join();
    EXPECT_FALSE(elsewhere) << c.what;
    // Leaves in the reverse order of entry, so that nested locks are undone from the inside out.
    for (auto n = c.entered.rbegin(); n != c.entered.rend(); ++n) manager.EndCriticalSection(*n, "test");
    EXPECT_FALSE(manager.HoldsTheOneSectionOnce()) << c.what;
  }
}

TEST(ThreadMgrLevelNine, NamedLocksAreTheirOwnAndMaskedOnesLockNothing) {
  // The mask has one bit for each lock number, so shifting 1 by a number switches that lock off.
  // The section keeps its own name, unlike the nameless dummy, but has the plain ZrCritSect type.
  ZrThreadMgr manager(nullptr, 9, 1u << ZrThreadMgr::ZrCSOnDemand);
  ZrCritSect* onDemand = manager.GetCriticalSection(ZrThreadMgr::ZrCSOnDemand, 0);
  EXPECT_EQ(typeid(*onDemand), typeid(ZrCritSect));
  EXPECT_STREQ(onDemand->GetName(), "ZrCSOnDemand");
  EXPECT_STREQ(manager.GetCriticalSection(13, 0)->GetName(), "ZrCSAdmin");
  EXPECT_STREQ(manager.GetCriticalSection(25, 0)->GetName(), "ZrCSServerWriter");
  EXPECT_NE(manager.GetCriticalSection(13, 0), manager.GetCriticalSection(17, 0));
  // Two threads inside lock 10 at once; lock 13 excludes.
  std::unique_ptr<Holder> first(Lock(manager, 10)), second(Lock(manager, 10));
  EXPECT_TRUE(first->GetsIn());
  EXPECT_TRUE(second->GetsIn());
  manager.BeginCriticalSection(13, "test");
  // Lock 17 is free although this thread holds 13, while the second thread asking for 13 must
  // wait. At level 4 both would have waited.
  std::unique_ptr<Holder> admin(Lock(manager, 13)), buckets(Lock(manager, 17));
  EXPECT_TRUE(buckets->GetsIn());
  GiveTime();
  EXPECT_FALSE(admin->Inside());
  manager.EndCriticalSection(13, "test");
  EXPECT_TRUE(admin->GetsIn());
}

TEST(ThreadMgrLevelNine, NumbersWithoutSectionAreRefused) {
  AssertCapture capture;
  std::vector<std::string>& assertions = AssertCapture::Texts();
  ZrThreadMgr manager(nullptr, 9);
  for (uint32_t n : {16u, 26u, 1000u}) {
    // The captured texts are shared between the rounds. Without clearing them, the second number
    // would see six entries instead of three.
    assertions.clear();
    manager.BeginCriticalSection(n, "test");
    manager.EndCriticalSection(n, "test");
    ZrCritSect* section = manager.GetCriticalSection(n, 0);
    EXPECT_EQ(typeid(*section), typeid(ZrCritSect)) << n;
    EXPECT_STREQ(section->GetName(), "") << n;
    // One assertion each comes from the begin call, the end call and GetCriticalSection. The last
    // one still returns a usable dummy instead of null.
    ASSERT_EQ(assertions.size(), 3u) << n;
    // Compares only the beginning, such as "lock 16 has no section@src\zrthrmgr:", because rfind
    // with position 0 finds a match only at the start. What follows the colon is left open.
    EXPECT_EQ(assertions[0].rfind("lock " + std::to_string(n) + " has no section@src\\zrthrmgr:", 0), 0u) << assertions[0];
  }
  assertions.clear();
  // Number 26 is refused at level 9 but accepted at level 4, where each number tried leads to the
  // one section.
  ZrThreadMgr one(nullptr, 4);
  one.BeginCriticalSection(26, "test");
  one.EndCriticalSection(26, "test");
  EXPECT_TRUE(assertions.empty());
}

TEST(ThreadMgrLevelTwelve, LessExclusiveWriterSharesWithReadersWhileWritersQueueAtLock25) {
  AttachedPlatform platform(true);  // lock 25 detects, so its status shows who waits
  ZrThreadMgr manager(nullptr, 12);
  ZrCritSect* lock25 = manager.GetCriticalSection(ZrThreadMgr::ZrCSServerWriter, 0);
  std::unique_ptr<Holder> less(Writer(manager, 1));
  ASSERT_TRUE(less->GetsIn());
  std::unique_ptr<Holder> reader(Reader(manager));
  EXPECT_TRUE(reader->GetsIn());  // together with the less exclusive writer
  std::unique_ptr<Holder> writer(Writer(manager, 0));
  // Polls for the queue length instead of sleeping, so the writer is known to wait at lock 25
  // before the administrator starts. The count then rises from 1 to 2.
  EXPECT_TRUE(WaitUntil([&] { return Info(lock25).find("wait count: 1") != std::string::npos; })) << Info(lock25);
  std::unique_ptr<Holder> admin(Admin(manager));
  EXPECT_TRUE(WaitUntil([&] { return Info(lock25).find("wait count: 2") != std::string::npos; })) << Info(lock25);
  EXPECT_FALSE(writer->Inside());
  EXPECT_FALSE(admin->Inside());
  // Frees lock 25 for one of the two waiting threads, so the count falls from 2 to 1. The reader
  // is still inside, so the new owner of lock 25 cannot go on.
  less->Release();
  // One of them has lock 25 now and waits for the reader at the mutex.
  EXPECT_TRUE(WaitUntil([&] { return Info(lock25).find("wait count: 1") != std::string::npos; })) << Info(lock25);
  GiveTime();
  EXPECT_FALSE(writer->Inside() || admin->Inside());
  reader->Release();
  // Either thread may have won lock 25, so the test accepts whichever gets in, but never both
  // together.
  EXPECT_TRUE(WaitUntil([&] { return writer->Inside() || admin->Inside(); }));
  EXPECT_FALSE(writer->Inside() && admin->Inside());
  writer->Release();
  admin->Release();
  // After both releases, lock 25 must have no owner left.
  EXPECT_EQ(Info(lock25), "ZrCSServerWriter: is available");
}

TEST(ThreadMgrLevelTwelve, UpgradeAndDowngradeChangeTheMode) {
  ZrThreadMgr manager(nullptr, 12);
  manager.BeginWriter("test", 1);
  // The writer began in the mode shared with readers. After the upgrade a new reader has to wait,
  // and the downgrade lets that same reader in.
  manager.UpgradeWriter("test");
  {
    std::unique_ptr<Holder> reader(Reader(manager));
    GiveTime();
    EXPECT_FALSE(reader->Inside());
    manager.DowngradeWriter("test");
    EXPECT_TRUE(reader->GetsIn());
  }
  // The flag is 1 again because the downgrade brought the writer back to the mode it began in. The
  // exclusive writer that follows gets in only if nothing is left held.
  manager.EndWriter("test", 1);
  std::unique_ptr<Holder> writer(Writer(manager, 0));
  EXPECT_TRUE(writer->GetsIn());
}

TEST(ThreadMgrStatus, ReportListsTheMutexAndEverySectionButSlot16) {
  // The raw pointer is kept to read what the console printed. All reading is done before the
  // console is destroyed at the end of the test.
  auto* writer = new CaptureWriter;
  Console(new smp_io(writer));
  ZrThreadMgr manager(nullptr, 9, 1u << ZrThreadMgr::ZrCSOnDemand);
  manager.PrintStatus();
  std::string text = writer->Text();
  char address[32];
  // Pads the address to at least eight upper-case hex digits; a longer 64-bit address is printed
  // in full.
  std::snprintf(address, sizeof address, "%08" PRIXPTR, reinterpret_cast<uintptr_t>(&manager));
  std::string head = std::string("ZrThread Status Report for Manager (") + address + ")\n" +
                     "  Reader/Writer Mutex:\n" +
                     "    Owner:00000000; Wx:#0; Rx:cond-val: 0; Cond:RW_Exclusive: owning count: 0; wait count: 0, "
                     "wait_rd #0, wait_wr #0\n" +
                     "  Critical Sections:\n";
  ASSERT_EQ(text.compare(0, head.size(), head), 0) << text;
  // Matches one report line: a two-digit slot, a name column of 18 characters and the section's
  // status. ZrCSZrMgr has 9 characters and is therefore followed by 9 spaces of padding and the
  // space before the colon.
  std::regex line("    (\\d\\d) : (.{18}) : (.*)\n");
  std::string lines = text.substr(head.size());
  std::vector<int> slots;
  for (std::sregex_iterator it(lines.begin(), lines.end(), line), end; it != end; ++it)
    slots.push_back(std::stoi((*it)[1]));
  // The slots 0 to 25 without 16 make 25 lines, in rising order and without repeats.
  std::vector<int> expected;
  for (int n = 0; n < 26; ++n)
    if (n != 16) expected.push_back(n);
  EXPECT_EQ(slots, expected) << text;
  EXPECT_NE(text.find("    11 : ZrCSZrMgr          : ZrCSZrMgr: owning count: 0; wait count: 0\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("    17 : ZrCSBucketMap      : "), std::string::npos);
  EXPECT_NE(text.find("    18 : ZrCSCompareObject  : "), std::string::npos);

  writer->Clear();
  ZrThreadMgr one(nullptr, 4);
  one.PrintStatus();
  EXPECT_NE(writer->Text().find("  Critical Sections:\n    00 : ZrCSTheOnlyOne     : ZrCSTheOnlyOne: owning"),
            std::string::npos)
      << writer->Text();
  writer->Clear();
  ZrThreadMgr none(nullptr, 0);
  none.PrintStatus();
  // With no locks in use, the report is empty and lacks even its heading.
  EXPECT_EQ(writer->Text(), "");
  ZrDestroyProcessConsole();
}

TEST(ThreadMgrMain, FirstManagerIsTheMainOneUntilItsDestruction) {
  // The main manager is state of the whole process. A process of its own makes sure that none
  // exists before the first check.
  IN_OWN_PROCESS();
  EXPECT_EQ(MainThreadMgr(), nullptr);
  auto* first = new ZrThreadMgr(nullptr, 0);
  EXPECT_EQ(MainThreadMgr(), first);
  {
    // A later manager neither replaces the main one when it is made nor clears it when it is
    // destroyed.
    ZrThreadMgr second;
    EXPECT_EQ(MainThreadMgr(), first);
  }
  delete first;
  // Never handed out after its destruction: the next manager takes its place.
  EXPECT_EQ(MainThreadMgr(), nullptr);
  {
    ZrThreadMgr third(nullptr, 0);
    EXPECT_EQ(MainThreadMgr(), &third);
  }
  EXPECT_EQ(MainThreadMgr(), nullptr);
}

TEST(ThreadingMode, IsOneAtLoad) {
  EXPECT_EQ(ZrGetThreadingMode(), 1);
  EXPECT_EQ(ZrIsSingleThreaded(), 0);
  ZrSetThreadingMode(0);
  EXPECT_EQ(ZrIsSingleThreaded(), 1);
  // Puts back the mode found at the start, since it is global and would otherwise stay changed for
  // whatever runs next in this process.
  ZrSetThreadingMode(1);
  EXPECT_EQ(ZrIsSingleThreaded(), 0);
  // These two calls have no result to check; the test only needs them to return.
  ZrThreadSwitch();
  ZrThreadSwitchWithDelay(1);
}

}  // namespace
