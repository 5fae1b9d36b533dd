// Threads of ZrThread with real pthreads: start and the steps in the new
// thread, restart, the calls without a safe form, abort and the blocking
// object, deleting a running thread's object, delete on exit with the
// resource watcher, stack classes, priorities, the debug texts, processor
// counts and the small helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "childprocess.h"
#include "platformfixture.h"
#include "testconfig.h"
#include "zrassert.h"
#include "zrcond.h"
#include "zrcontext.h"
#include "zrevent.h"
#include "zrport.h"
#include "zrthread.h"
#include "zrthrmgr.h"
#include "zrtls.h"

namespace {

// A thread whose steps are given as functions; it records what it saw.
// Its destructor waits for the thread first, as every derived class's does.
class Job : public ZrThread {
 public:
  explicit Job(std::function<void*(void*)> work = nullptr, int deleteOnExit = 0)
      : ZrThread("Job", "test job", deleteOnExit), work_(std::move(work)) {}
  ~Job() override {
    WaitForEnd();
    ++destroyed;
  }

  void Init(void* argument) override {
    steps += "I";
    initArgument = argument;
  }
  void* Work(void* argument) override {
    steps += "W";
    workArgument = argument;
    ZrTLS* record = ZrTLS::GetThreadLocalStorage();
    attachCount = record != nullptr ? record->attachCount : -1;
    workThread = gettid();
    return work_ ? work_(argument) : nullptr;
  }
  void Cleanup(void*) override { steps += "C"; }

  std::string steps;
  void* initArgument = nullptr;
  void* workArgument = nullptr;
  int attachCount = 0;
  pid_t workThread = 0;
  static std::atomic<int> destroyed;

 private:
  std::function<void*(void*)> work_;
};
std::atomic<int> Job::destroyed{0};

// Work that waits until `release` is set.
std::function<void*(void*)> WaitFor(std::atomic<bool>& release) {
  return [&release](void*) -> void* {
    WaitUntil([&] { return release.load(); });
    return nullptr;
  };
}

bool Finishes(ZrThread& thread) {
  return WaitUntil([&] { return thread.state.load() == ZrThread::kFinished; });
}

void* Code(intptr_t code) { return reinterpret_cast<void*>(code); }

TEST(Thread, StartRunsTheStepsInANewThreadWithTheArgument) {
  Job job([](void*) { return Code(42); });
  EXPECT_EQ(job.state.load(), ZrThread::kCreated);
  EXPECT_EQ(job.priority, ZrThreadPriorityNone);
  EXPECT_EQ(job.stackClass, 2);
  int argument = 0;
  ASSERT_EQ(job.Start(&argument), 0);
  ASSERT_TRUE(Finishes(job));
  EXPECT_EQ(job.steps, "IWC");
  EXPECT_EQ(job.initArgument, &argument);
  EXPECT_EQ(job.workArgument, &argument);
  EXPECT_EQ(job.argument, &argument);
  EXPECT_EQ(job.result.load(), 42);
  EXPECT_NE(job.workThread, gettid());
  EXPECT_EQ(job.attachCount, 1);  // attached by the thread itself
  // A finished thread object starts again.
  ASSERT_EQ(job.Start(nullptr), 0);
  EXPECT_TRUE(WaitUntil([&] { return job.steps == "IWCIWC" && job.state.load() == ZrThread::kFinished; }));
}

TEST(Thread, StartOnARunningThreadDoesNothing) {
  std::atomic<bool> release{false};
  Job job(WaitFor(release));
  ASSERT_EQ(job.Start(nullptr), 0);
  ASSERT_TRUE(WaitUntil([&] { return job.state.load() == ZrThread::kRunning; }));
  EXPECT_EQ(job.Start(nullptr), 0);
  release = true;
  ASSERT_TRUE(Finishes(job));
  EXPECT_EQ(job.steps, "IWC");
}

// A second Start right after the first, before the new thread has got far,
// must find it running too: it returns at once and Work runs once. Should it
// wait for the first thread instead, the guard releases that after a second.
TEST(Thread, StartRightAfterStartDoesNothing) {
  for (int round = 0; round < 300 && !HasFailure(); ++round) {
    std::atomic<bool> release{false};
    std::atomic<bool> returned{false};
    Job job(WaitFor(release));
    std::thread guard([&] {
      WaitUntil([&] { return returned.load(); }, 1);
      release = true;
    });
    const int first = job.Start(nullptr);
    const int second = job.Start(nullptr);
    const bool prompt = !release.load();
    returned = true;
    guard.join();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 0);
    EXPECT_TRUE(prompt) << "round " << round;
    EXPECT_TRUE(Finishes(job));
    EXPECT_EQ(job.steps, "IWC") << "round " << round;
  }
}

TEST(Thread, CallsWithoutASafeFormAnswer2999AndKeepTheState) {
  Job idle;
  EXPECT_EQ(idle.Suspend(), 0);  // no implementation yet
  EXPECT_EQ(idle.Continue(), 0);
  EXPECT_EQ(idle.GetOSThreadInfo(nullptr, nullptr, nullptr), -1);
  std::atomic<bool> release{false};
  Job job(WaitFor(release));
  ASSERT_EQ(job.Start(nullptr), 0);
  ASSERT_TRUE(WaitUntil([&] { return job.state.load() == ZrThread::kRunning; }));
  EXPECT_EQ(job.Suspend(), -2999);
  EXPECT_EQ(job.Block(nullptr), -2999);
  EXPECT_EQ(job.Continue(), -2999);
  EXPECT_EQ(job.GetOSThreadInfo(nullptr, nullptr, nullptr), -2999);
  EXPECT_EQ(job.Giveup(), 0);
  EXPECT_EQ(job.state.load(), ZrThread::kRunning);
  EXPECT_EQ(job.Abort(), 0);  // its Terminate answers -2999 too
  EXPECT_EQ(job.state.load(), ZrThread::kRunning);
  Win32Thread other(&job);
  EXPECT_EQ(other.Terminate(), -2999);
  EXPECT_EQ(other.Suspend(), -2999);
  EXPECT_EQ(other.Resume(), -2999);
  EXPECT_EQ(other.Yield(), 0);
  EXPECT_EQ(job.state.load(), ZrThread::kRunning);
  release = true;
  EXPECT_TRUE(Finishes(job));
}

// A blocking object that counts its releases.
struct Blocker : ZrSynchroObj {
  void ForceRelease() override { ++released; }
  std::atomic<int> released{0};
};

TEST(Thread, AbortAndDestructionReleaseTheBlockingObject) {
  Blocker blocker;
  std::atomic<bool> release{false};
  auto* job = new Job(WaitFor(release));
  job->blockingObject = &blocker;
  EXPECT_EQ(job->Abort(), 0);
  EXPECT_EQ(blocker.released, 1);
  EXPECT_EQ(job->blockingObject, nullptr);
  job->blockingObject = &blocker;
  ASSERT_EQ(job->Start(nullptr), 0);
  ASSERT_TRUE(WaitUntil([&] { return job->state.load() == ZrThread::kRunning; }));
  std::thread releaser([&] {
    WaitUntil([&] { return blocker.released == 2; });
    release = true;
  });
  delete job;  // releases the blocking object, then waits for the thread
  releaser.join();
  EXPECT_EQ(blocker.released, 2);
}

// The steps of a derived thread class and its destruction in one log; its
// member is read by Cleanup, so a member destroyed too early shows.
class Logged : public ZrThread {
 public:
  Logged(std::atomic<bool>& release, std::atomic<bool>& deleting, std::mutex& mutex, std::string& log)
      : ZrThread("Logged", "logged job", 0), release_(release), deleting_(deleting), mutex_(mutex), log_(log) {}
  ~Logged() override {
    deleting_ = true;
    WaitForEnd();
    Write("destroyed");
  }
  void* Work(void*) override {
    WaitUntil([this] { return release_.load(); });
    Write("work");
    return nullptr;
  }
  void Cleanup(void*) override { Write("cleanup of " + member_); }

 private:
  void Write(const std::string& text) {
    std::lock_guard<std::mutex> guard(mutex_);
    log_ += text + "|";
  }
  std::atomic<bool>& release_;
  std::atomic<bool>& deleting_;
  std::mutex& mutex_;
  std::string& log_;
  std::string member_ = "the whole object";
};

// Deleting the object while its Work runs: the destructor waits for the
// thread before any of the derived part goes, so Cleanup is still the
// derived class's and its members are intact.
TEST(Thread, DeletingTheObjectOfARunningThreadWaitsForItsWorkAndCleanup) {
  std::atomic<bool> release{false}, deleting{false};
  std::mutex mutex;
  std::string log;
  auto* job = new Logged(release, deleting, mutex, log);
  ASSERT_EQ(job->Start(nullptr), 0);
  ASSERT_TRUE(WaitUntil([&] { return job->state.load() == ZrThread::kRunning; }));
  std::thread deleter([&] { delete job; });
  bool deletionBegan = WaitUntil([&] { return deleting.load(); });
  release = true;  // Work ends only once the deletion has begun
  deleter.join();
  EXPECT_TRUE(deletionBegan);
  EXPECT_EQ(log, "work|cleanup of the whole object|destroyed|");
}

TEST(Thread, DeleteOnExitDestroysTheObjectAndCountsTheWatcherDown) {
  int destroyedBefore = Job::destroyed;
  ZrResourceWatcher watcher;
  std::atomic<int> countInWork{-1};
  auto* job = new Job(
      [&](void*) {
        countInWork = watcher.Counter();
        return nullptr;
      },
      1);
  job->resourceWatcher = &watcher;
  ASSERT_EQ(job->Start(nullptr), 0);  // the object may be gone from here on
  std::atomic<bool> waited{false};
  std::thread waiter([&] {
    watcher.WaitForZero(0xFFFFFFFF);
    waited = true;
  });
  waiter.join();
  EXPECT_EQ(countInWork, 1);
  EXPECT_EQ(watcher.Counter(), 0);
  EXPECT_EQ(Job::destroyed, destroyedBefore + 1);
}

TEST(Thread, ClosedWatcherIsNotCountedDown) {
  ZrLockableResourceWatcher watcher;
  ASSERT_EQ(watcher.IncrementCounter(), 1);  // a job of someone else
  std::atomic<bool> waited{false};
  std::thread closer([&] {
    watcher.WaitForZero(0xFFFFFFFF);
    waited = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return (watcher.Counter() & 0x80000000) != 0; }));
  Job job;
  job.resourceWatcher = &watcher;
  ASSERT_EQ(job.Start(nullptr), 0);
  ASSERT_TRUE(Finishes(job));
  usleep(20000);
  EXPECT_EQ(watcher.Counter() & 0x7FFFFFFF, 1);  // the refused count was not given back
  EXPECT_FALSE(waited);
  watcher.DecrementCounter();
  closer.join();
  EXPECT_TRUE(waited);
}

TEST(Thread, StackClassesGiveTheirSizesAndEachThreadStarts) {
  struct Case {
    int stackClass;
    int32_t size;
  } cases[] = {{0, 0},           {1, 4096},        {2, 69632},         {5000, 8192},     {70000, 69632},
               {3000000, 2101248}, {65536, 65536}, {4097, 8192},       {1048576, 69632}, {1048577, 1052672}};
  for (const Case& c : cases) {
    EXPECT_EQ(Win32Thread::StackSize(c.stackClass), c.size) << c.stackClass;
    Job job([](void*) {
      char room[2048];
      std::memset(room, 1, sizeof room);
      return Code(room[100]);
    });
    job.stackClass = c.stackClass;
    ASSERT_EQ(job.Start(nullptr), 0) << c.stackClass;
    EXPECT_TRUE(Finishes(job)) << c.stackClass;
    EXPECT_EQ(job.result.load(), 1);
  }
}

int Nice() { return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); }

TEST(ThreadPriority, ValuesMapToNiceLevelsOfTheCallingThread) {
  struct Case {
    long number;
    ZrThreadPriorityValue value;
  } cases[] = {{-3, ZrThreadPriorityNone}, {-2, ZrThreadPriorityLowest}, {-1, ZrThreadPriorityBelowNormal},
               {0, ZrThreadPriorityNormal}, {1, ZrThreadPriorityAboveNormal}, {2, ZrThreadPriorityHighest},
               {7, ZrThreadPriorityNone}, {-4, ZrThreadPriorityNone}};
  for (const Case& c : cases) EXPECT_EQ(long2ZrThreadPriority(c.number), c.value) << c.number;
  std::thread([] {
    int before = Nice();
    ZrThreadPriority(ZrThreadPriorityNone);
    EXPECT_EQ(Nice(), before);
    // Lowering needs no right; raising above the start value may be refused
    // or, with the right to do so, granted.
    auto expectNice = [before](int wanted) {
      int now = Nice();
      if (wanted >= before) {
        EXPECT_EQ(now, wanted);
      }
      else EXPECT_TRUE(now == wanted || now == before) << now;
    };
    ZrThreadPriority(ZrThreadPriorityBelowNormal);
    expectNice(5);
    ZrThreadPriority(ZrThreadPriorityLowest);
    expectNice(10);
  }).join();
}

TEST(ThreadPriority, NewThreadAppliesItsPriorityOnce) {
  std::atomic<int> nice{-100};
  Job job([&](void*) {
    nice = Nice();
    return nullptr;
  });
  job.priority = ZrThreadPriorityLowest;
  ASSERT_EQ(job.Start(nullptr), 0);
  ASSERT_TRUE(Finishes(job));
  EXPECT_EQ(nice, 10);
  EXPECT_EQ(job.priority, ZrThreadPriorityNone);
  EXPECT_EQ(job.SetThreadPriorityBoost(), 0);
}

TEST(Thread, WaitForThreadExitIsNotSupported) {
  AssertCapture assertions;
  EXPECT_EQ(ZrThread::WaitForThreadExit(0), nullptr);
  EXPECT_EQ(AssertCapture::Last(), "0@src\\zrthread:228");
}

TEST(Thread, DebugTextsFollowTheStepsWhenTheirBitsAreSet) {
  std::vector<std::string> texts;
  ZrMakeDispatcher();
  ZrEventMessageDispatcher::GetDispatcher()->RegisterListener(0xf, 0x900, new HeardTexts(texts));
  ZrEventMessageDispatcher::GetDispatcher()->RegisterListener(0xf, 0x600, new HeardTexts(texts));
  ZrMakeDebugger();
  TestConfig config;
  config.Set("debug", "mode", "0x800100");
  PublishedConfig published(&config);
  ZrResourceWatcher watcher;
  auto* thread = new ZrThread("Named", "plain", 1);
  thread->resourceWatcher = &watcher;
  char address[32];
  std::snprintf(address, sizeof address, "%08" PRIXPTR, reinterpret_cast<uintptr_t>(thread));
  ASSERT_EQ(thread->Start(nullptr), 0);
  watcher.WaitForZero(0xFFFFFFFF);  // counted down after the last text
  std::string a = address;
  std::string stage = "1536:ZrThread " + a + ",Named : Trampoline, ";
  std::vector<std::string> expected = {"2304:ZrThread::Start " + a,
                                       stage + "Work started ...",
                                       "2304:ZrThread::Init " + a + "\n",
                                       "2304:ZrThread::Work " + a + "\n",
                                       stage + "Work done",
                                       stage + "Result = 00000000",
                                       "2304:ZrThread::Cleanup " + a + "\n",
                                       stage + "Cleanup done",
                                       stage + "Status set",
                                       stage + "delete before...",
                                       "1536:ZrThread " + a + " : Trampoline, delete done",
                                       "1536:ZrThread" + a + ",Named : Trampoline, ZrThreadDetach done"};
  EXPECT_EQ(texts, expected);
  ZrDestroyDebugger();
  ZrDestroyDispatcher();
}

// A creator that destroys its thread object and then stops the runtime:
// the destructor returns only after the thread's last text, so the
// dispatcher can go at once. Each round's texts end with the detach, read
// right after the destructor, before the dispatcher and debugger go.
TEST(Thread, DestroyingTheObjectWaitsForTheThreadsLastTexts) {
  for (int round = 0; round < 20; ++round) {
    std::vector<std::string> texts;
    ZrMakeDispatcher();
    ZrEventMessageDispatcher::GetDispatcher()->RegisterListener(0xf, 0x600, new HeardTexts(texts));
    ZrMakeDebugger();
    TestConfig config;
    config.Set("debug", "mode", "0x100");
    PublishedConfig published(&config);
    auto* thread = new ZrThread("Named", "plain", 0);
    ASSERT_EQ(thread->Start(nullptr), 0);
    delete thread;
    ASSERT_FALSE(texts.empty());
    EXPECT_NE(texts.back().find(",Named : Trampoline, ZrThreadDetach done"), std::string::npos) << round;
    ZrDestroyDebugger();
    ZrDestroyDispatcher();
  }
}

TEST(Thread, ConstructorWithArgumentStartsAtOnce) {
  int argument = 0;
  ZrThread thread("Direct", &argument, "started by its constructor", 0);
  EXPECT_TRUE(Finishes(thread));
  EXPECT_EQ(thread.argument, &argument);
  EXPECT_STREQ(thread.name, "Direct");
  EXPECT_STREQ(thread.description, "started by its constructor");
}

TEST(Processors, CountsAreThoseOfTheOnlineProcessors) {
  int logical = ZrGetNumberOfLogicalProcessors();
  EXPECT_EQ(logical, static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
  int physical = ZrGetNumberOfPhysicalProcessors();
  EXPECT_GE(physical, 1);
  EXPECT_LE(physical, logical);
}

// The sleeps of the platform go through the door's sleep, in milliseconds;
// nothing is asked for a time of 0 or less.
std::vector<int64_t> sleepsAsked;
void RecordSleep(int64_t milliseconds) { sleepsAsked.push_back(milliseconds); }

TEST(ThreadHelpers, SleepsGoThroughTheDoorInMilliseconds) {
  sleepsAsked.clear();
  zrport::SetSleepFunction(RecordSleep);
  EXPECT_EQ(ZrSleep(3), 0);
  EXPECT_EQ(ZrSleep(0), 0);
  EXPECT_EQ(ZrSleep(-1), 0);
  EXPECT_EQ(ZrSleep(2147483647), 0);
  ZrThreadSwitchWithDelay(7);
  ZrThreadSwitchWithDelay(0);  // a yield only
  EXPECT_EQ(zrport::SetSleepFunction(nullptr), &RecordSleep);
  EXPECT_EQ(sleepsAsked, (std::vector<int64_t>{3000, 2147483647000, 7}));
}

TEST(ThreadHelpers, SleepAndCommandObject) {
  EXPECT_EQ(ZrSleep(0), 0);
  CmdObj command;
  EXPECT_EQ(command.ProcessCmd(nullptr), -2);
  _Thread base(nullptr);
  EXPECT_EQ(base.Create(1), 0);
  EXPECT_EQ(base.Yield(), 0);
  EXPECT_EQ(base.GetOSThreadInfo(nullptr, nullptr, nullptr), -2999);
  Job job;
  _Thread owned(&job);
  EXPECT_EQ(owned.Suspend(), 0);
  EXPECT_EQ(job.state.load(), ZrThread::kSuspended);
  EXPECT_EQ(owned.Resume(), 0);
  EXPECT_EQ(job.state.load(), ZrThread::kRunning);
  EXPECT_EQ(owned.Terminate(), 0);
  EXPECT_EQ(job.state.load(), ZrThread::kTerminated);
}

}  // namespace
