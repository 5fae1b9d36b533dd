// Critical sections without a deadlock: the factories and what they make,
// recursion and exclusion of the plain section, the dummy section, forced
// release and the chain of synchronisation objects, the object lock with its
// guard, the transaction context, and the reports of failing mutex calls.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <typeinfo>
#include <unistd.h>
#include <vector>

#include "capture.h"
#include "childprocess.h"
#include "platformfixture.h"
#include "testconfig.h"
#include "zrassert.h"
#include "zrcontext.h"
#include "zrcrits.h"

namespace {

// A thread that enters and leaves a section once. A test that saw it enter
// has it joined before the section goes.
class Contender {
 public:
  explicit Contender(ZrCritSect* section)
      : thread_([this, section] {
          section->Begin();
          entered_ = true;
          section->Exit();
        }) {}
  ~Contender() {
    if (thread_.joinable()) thread_.detach();  // still blocked: a failure was reported already
  }
  bool Entered() const { return entered_; }
  // True once it has been in and left again.
  bool EntersAndLeaves() {
    if (!WaitUntil([this] { return entered_.load(); })) return false;
    thread_.join();
    return true;
  }

 private:
  std::atomic<bool> entered_{false};
  std::thread thread_;
};

// Lets a contender run for a moment; it must still be outside.
void GiveTime() { usleep(50000); }

std::string Info(ZrCritSect* section) {
  char text[256];
  section->GetInfo(text, sizeof text);
  return text;
}

TEST(CritSectFactories, DetectionSwitchDecidesWhatMakeGives) {
  AttachedPlatform platform;
  const char* name = "S";
  struct Made {
    ZrCritSect* section;
    const std::type_info& type;
  };
  Made off[] = {{ZrCritSect::Make(name), typeid(Win32CritSect)},
                {ZrCritSect::MakeLight(name), typeid(Win32CritSect)},
                {ZrCritSect::MakeImplementation(name), typeid(Win32CritSect)},
                {ZrCritSect::MakeDummy(name), typeid(ZrCritSect)}};
  ZrGetDeadLockDetectionEnabled() = 1;
  Made on[] = {{ZrCritSect::Make(name), typeid(ZrDLDCritSect)},
               {ZrCritSect::MakeLight(name), typeid(ZrDLDCritSect)},
               {ZrCritSect::MakeImplementation(name), typeid(Win32CritSect)},
               {ZrCritSect::MakeDummy(name), typeid(ZrCritSect)}};
  ZrGetDeadLockDetectionEnabled() = 0;
  for (const Made& made : off) {
    ASSERT_NE(made.section, nullptr);
    EXPECT_EQ(typeid(*made.section), made.type);
    EXPECT_EQ(made.section->GetName(), name);  // held by pointer
    delete made.section;
  }
  for (const Made& made : on) {
    ASSERT_NE(made.section, nullptr);
    EXPECT_EQ(typeid(*made.section), made.type);
    delete made.section;
  }
  ZrCritSect* detectionLock = ZrMakeCritSectCritSect();
  EXPECT_EQ(typeid(*detectionLock), typeid(Win32CritSect));
  EXPECT_STREQ(detectionLock->GetName(), "DeadLockDetectionCS");
  delete detectionLock;
}

TEST(PlainSection, RecursiveForItsOwnerAndClosedToOthers) {
  ZrCritSect* section = ZrCritSect::Make("plain");
  section->Begin();
  section->Begin();
  EXPECT_EQ(Info(section), "plain: owning count: 0; wait count: 0");  // counts stay 0
  Contender other(section);
  GiveTime();
  EXPECT_FALSE(other.Entered());
  section->Exit();
  GiveTime();
  EXPECT_FALSE(other.Entered());
  section->Exit();
  EXPECT_TRUE(other.EntersAndLeaves());
  delete section;
}

// Threads that contend for the section, each entering it twice, change a
// plain counter one at a time; every sleeper is woken in the end, the
// section is free and nobody counts as waiting any more.
TEST(PlainSection, ContendingNestedEntriesExcludeEachOtherAndAllGetIn) {
  ZrCritSect* section = ZrCritSect::Make("contended");
  const int kThreads = 8;
  const int kRounds = 2000;
  int counter = 0;
  RunTogether(kThreads, [&] {
    for (int round = 0; round < kRounds; ++round) {
      section->Begin();
      section->Begin();
      EXPECT_EQ(section->HeldByCaller(), 2);
      counter = counter + 1;
      section->Exit();
      section->Exit();
    }
    EXPECT_EQ(section->HeldByCaller(), 0);
  });
  EXPECT_EQ(counter, kThreads * kRounds);
  EXPECT_EQ(section->Waiting(), 0);
  Contender other(section);
  EXPECT_TRUE(other.EntersAndLeaves());
  delete section;
}

// The caller's own entries: counted for the plain and the detecting
// section, whoever else waits; another thread sees none; the dummy none.
// A thread blocked in Begin counts as waiting until it is the owner.
TEST(CritSectFactories, EachSectionTellsTheCallersEntries) {
  AttachedPlatform platform;
  struct Case {
    const char* what;
    bool detection;
    bool dummy;
  };
  const Case cases[] = {{"plain", false, false}, {"detecting", true, false}, {"dummy", false, true}};
  for (const Case& c : cases) {
    ZrGetDeadLockDetectionEnabled() = c.detection ? 1 : 0;
    ZrCritSect* section = c.dummy ? ZrCritSect::MakeDummy(c.what) : ZrCritSect::Make(c.what);
    ZrGetDeadLockDetectionEnabled() = 0;
    ASSERT_NE(section, nullptr);
    const int unit = c.dummy ? 0 : 1;
    EXPECT_EQ(section->HeldByCaller(), 0) << c.what;
    section->Begin();
    EXPECT_EQ(section->HeldByCaller(), unit) << c.what;
    section->Begin();
    EXPECT_EQ(section->HeldByCaller(), 2 * unit) << c.what;
    int seenElsewhere = -1;
    std::thread other([&] { seenElsewhere = section->HeldByCaller(); });
    other.join();
    EXPECT_EQ(seenElsewhere, 0) << c.what;
    EXPECT_EQ(section->Waiting(), 0) << c.what;
    std::atomic<bool> in{false};
    std::thread waiter([&] {
      section->Begin();
      in = true;
      section->Exit();
    });
    if (!c.dummy) {
      while (section->Waiting() != 1) std::this_thread::yield();
      EXPECT_FALSE(in) << c.what;
    }
    section->Exit();
    EXPECT_EQ(section->HeldByCaller(), unit) << c.what;
    section->Exit();
    EXPECT_EQ(section->HeldByCaller(), 0) << c.what;
    waiter.join();
    EXPECT_TRUE(in) << c.what;
    EXPECT_EQ(section->Waiting(), 0) << c.what;
    delete section;
  }
}

TEST(DummySection, NeverBlocks) {
  ZrCritSect* section = ZrCritSect::MakeDummy("dummy");
  std::atomic<int> inside{0};
  auto visit = [&] {
    section->Begin();
    ++inside;
    bool both = WaitUntil([&] { return inside.load() == 2; });
    section->Exit();
    return both;
  };
  bool otherSawBoth = false;
  std::thread other([&] { otherSawBoth = visit(); });
  EXPECT_TRUE(visit());
  other.join();
  EXPECT_TRUE(otherSawBoth);
  EXPECT_EQ(Info(section), "dummy: owning count: 0; wait count: 0");
  delete section;
}

TEST(PlainSection, ForceReleaseOnlyByTheOwner) {
  ZrCritSect* section = ZrCritSect::Make("forced");
  for (int i = 0; i < 3; ++i) section->Begin();
  std::thread([&] { section->ForceRelease(); }).join();  // not the owner: nothing
  Contender other(section);
  GiveTime();
  EXPECT_FALSE(other.Entered());
  section->ForceRelease();
  EXPECT_TRUE(other.EntersAndLeaves());
  delete section;
}

// The owner's last exit lets a waiting thread in at once, and that thread
// raises the depth again: a forced release leaves exactly as often as the
// owner had entered, never once more (which would unlock the section under
// the waiter and raise "Error leaving crit sect").
TEST(PlainSection, ForcedReleaseRacingAWaiterLeavesOnlyTheOwnersEntries) {
  AssertCapture assertions;
  ZrCritSect* section = ZrCritSect::Make("raced");
  int waitersIn = 0;
  for (int round = 0; round < 200; ++round) {
    for (int entry = 0; entry < 3; ++entry) section->Begin();
    std::atomic<bool> asking{false}, inside{false};
    std::thread waiter([&] {
      asking = true;
      section->Begin();
      inside = true;
      section->Exit();
    });
    while (!asking) {
    }
    section->ForceRelease();
    waiter.join();
    waitersIn += inside ? 1 : 0;
  }
  EXPECT_EQ(waitersIn, 200);
  EXPECT_EQ(AssertCapture::Texts(), std::vector<std::string>{});
  Contender last(section);  // left free
  EXPECT_TRUE(last.EntersAndLeaves());
  delete section;
}

TEST(SynchroChain, ReleaseAllFreesTheSectionsOfTheCallingThread) {
  ZrCritSect* outside = ZrCritSect::Make("outside");  // made before the attach
  auto* platform = new AttachedPlatform;
  ZrCritSect* first = ZrCritSect::Make("first");
  ZrCritSect* second = ZrCritSect::Make("second");
  first->Begin();
  first->Begin();
  second->Begin();
  outside->Begin();
  ReleaseAllSynchronizationObjects();
  Contender toFirst(first), toSecond(second), toOutside(outside);
  EXPECT_TRUE(toFirst.EntersAndLeaves());
  EXPECT_TRUE(toSecond.EntersAndLeaves());
  GiveTime();
  EXPECT_FALSE(toOutside.Entered());  // not in the chain
  outside->Exit();
  EXPECT_TRUE(toOutside.EntersAndLeaves());

  // A section that outlives the attach leaves the chain when destroyed.
  delete platform;
  delete first;
  AttachedPlatform again;
  ZrCritSect* third = ZrCritSect::Make("third");
  third->Begin();
  ReleaseAllSynchronizationObjects();
  Contender toThird(third);
  EXPECT_TRUE(toThird.EntersAndLeaves());
  delete third;
  delete second;
  delete outside;
}

class LockedObject : public ZrMTObj {
 public:
  ZrCritSect* Lock() const { return myCS.load(); }
};

TEST(ObjectLock, MadeAtFirstUseAndHeldByTheGuard) {
  LockedObject object;
  EXPECT_EQ(object.Lock(), nullptr);
  {
    ZrAutoSync guard(&object);
    ASSERT_NE(object.Lock(), nullptr);
    EXPECT_STREQ(object.Lock()->GetName(), "?");
    std::atomic<bool> entered{false};
    std::thread other([&] {
      ZrAutoSync inner(&object);
      entered = true;
    });
    GiveTime();
    EXPECT_FALSE(entered);
    ZrCritSect* lock = object.Lock();
    object.EndCriticalSection();  // as the guard would
    other.join();
    EXPECT_TRUE(entered);
    object.BeginCriticalSection();
    EXPECT_EQ(object.Lock(), lock);  // never replaced
  }
  LockedObject longLock;
  longLock.BeginLongCriticalSection();
  EXPECT_STREQ(longLock.Lock()->GetName(), "?");
  longLock.EndCriticalSection();
  ZrAutoSync nothing(nullptr);  // a guard without an object locks nothing
}

TEST(ObjectLock, ThreadsBeginningTogetherShareOneLock) {
  LockedObject object;
  std::atomic<int> inside{0}, most{0};
  RunTogether(8, [&] {
    for (int round = 0; round < 200; ++round) {
      ZrAutoSync guard(&object);
      int now = ++inside;
      if (now > most) most = now;
      --inside;
    }
  });
  EXPECT_EQ(most, 1);
}

TEST(TransactionContext, SerialIdentifiersAndNoResource) {
  ZrTransactionContext first, second;
  EXPECT_NE(first.GetID(), 0u);
  EXPECT_EQ(second.GetID(), first.GetID() + 1);
  EXPECT_EQ(first.GetID(), first.GetID());
  EXPECT_EQ(first.cast2ZrTransactionResource(), nullptr);
}

TEST(SpinCount, ReportedOnTheDebuggerChannel) {
  DebugCapture capture;
  unsetenv("TEST_NOSPINCOUNT");
  ZrReportSpinCount();
  setenv("TEST_NOSPINCOUNT", "", 1);
  ZrReportSpinCount();
  unsetenv("TEST_NOSPINCOUNT");
  ASSERT_EQ(capture.texts.size(), 2u);
  EXPECT_EQ(capture.texts[0], "Using spinning inside CS\n");
  EXPECT_EQ(capture.texts[1], "No spinning in CS\n");
}

struct Assertion {
  std::string expression, file;
  int line = 0;
};
Assertion lastAssertion;
void RecordAssertion(const char* expression, const char* file, int line) {
  lastAssertion = {expression, file, line};
}

TEST(PlainSection, FailingMutexCallIsReportedThroughTheAssertion) {
  TestConfig config;
  config.Set("debug", "assertMode", "1");  // report, then go on
  PublishedConfig published(&config);
  SetFatalErrorCallback(RecordAssertion);
  ZrCritSect* section = ZrCritSect::Make("unowned");
  section->Exit();  // leaving a section this thread does not hold
  EXPECT_EQ(lastAssertion.expression, "Error leaving crit sect: 1/0\n");  // EPERM
  EXPECT_EQ(lastAssertion.file, "src\\zrcrits");
  EXPECT_EQ(lastAssertion.line, 553);
  SetFatalErrorCallback(nullptr);
  delete section;
}

}  // namespace
