// Tests of the lock scope guards with real threads: which access each mode
// takes at concurrency levels 9 and 12, the shared-or-exclusive decision of
// ShareExclusiveChecker with the resource's lock, named locks, and guards
// without a thread manager.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

#include "kernelstandins.h"
#include "zrchecker.h"
#include "zrthrmgr.h"

namespace {

// Another thread that enters something, says so, stays until released and
// leaves again. A test lets go of what blocks it before it ends.
class Contender {
 public:
  // The thread starts in the constructor and uses this object through the captured this, so a
  // Contender must stay where it was built.
  Contender(std::function<void()> enter, std::function<void()> leave)
      : thread_([this, enter, leave] {
          enter();
          inside_ = true;
          while (!release_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          leave();
        }) {}
  // The join waits for enter to return. A contender declared after a guard is destroyed before it,
  // so a guard that still blocks it would hang the test here. That is why the tests reset the
  // guard first, and why they use EXPECT, which does not leave the test early.
  ~Contender() {
    release_ = true;
    thread_.join();
  }
  // True once the thread is inside (waits up to 30 s).
  bool GetsIn() const {
    for (int i = 0; i < 30000 && !inside_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return inside_;
  }
  // Gives a blocked thread a moment; the answer is whether it got in.
  bool InsideAfterAMoment() const {
    // After 50 ms a thread that is still starting also answers false. A slow machine therefore
    // cannot make an EXPECT_FALSE fail, and GetsIn with its long wait is the one used for positive
    // answers.
    usleep(50000);
    return inside_;
  }

 private:
  // Both flags are declared before the thread, so they are initialised when it begins to use them.
  std::atomic<bool> inside_{false}, release_{false};
  std::thread thread_;
};

MTXChecker*& HeldGuard() {
  thread_local MTXChecker* held = nullptr;
  return held;
}

// The returned object is built directly in the caller's variable, without a move, so the this held
// by the running thread stays valid.
Contender Reader(ZrThreadMgr& manager) {
  return Contender([&] { manager.BeginReader("reader"); }, [&] { manager.EndReader("reader"); });
}

// A reader that holds a reader guard, made and dropped on its own thread.
std::unique_ptr<Contender> GuardedReader(ZrThreadMgr& manager) {
  return std::make_unique<Contender>([&] { HeldGuard() = new MTXChecker("Test::Reader", 0, &manager); },
                                     [] { delete HeldGuard(); });
}

// The flag is captured by value because the parameter is gone once this function returns, while
// the thread uses it again in EndWriter.
Contender Writer(ZrThreadMgr& manager, unsigned short lessExclusive) {
  return Contender([&manager, lessExclusive] { manager.BeginWriter("writer", lessExclusive); },
                   [&manager, lessExclusive] { manager.EndWriter("writer", lessExclusive); });
}

}  // namespace

// Mode 0 lets a reader in beside the guard, the others keep it out until the guard ends. Mode 7
// stands for a number outside 0 to 2 and behaves like the exclusive mode.
TEST(MTXChecker, ModesAtLevelNine) {
  ZrThreadMgr manager(nullptr, 9);
  struct Case {
    int mode;
    bool readerGetsIn;
  } cases[] = {{0, true}, {1, false}, {2, false}, {7, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // The guard is held by pointer so that reset can end it in the middle of the scope, while the
    // contender is still waiting.
    auto guard = std::make_unique<MTXChecker>("Test::Modes", c.mode, &manager);
    Contender reader = Reader(manager);
    if (c.readerGetsIn) {
      EXPECT_TRUE(reader.GetsIn());
    } else {
      EXPECT_FALSE(reader.InsideAfterAMoment());
      guard.reset();
      EXPECT_TRUE(reader.GetsIn());
    }
  }
}

// A reader guard, as a load takes it, keeps an exclusive writer out while
// any reader holds it, on this thread or another, and lets it in after the
// last one left; a writer inside keeps a reader's first take out in turn.
TEST(MTXChecker, ReaderHoldsTheWriterOffAndTheWriterTheReader) {
  ZrThreadMgr manager(nullptr, 9);
  struct Case {
    const char* how;
    bool here;   // a reader guard on the test thread
    int others;  // reader threads
  } cases[] = {{"this thread", true, 0}, {"another thread", false, 1}, {"both and two more", true, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    auto guard = c.here ? std::make_unique<MTXChecker>("Test::Reader", 0, &manager) : nullptr;
    std::vector<std::unique_ptr<Contender>> readers;
    for (int i = 0; i < c.others; ++i) {
      readers.push_back(GuardedReader(manager));
      EXPECT_TRUE(readers.back()->GetsIn());
    }
    auto writer = std::make_unique<Contender>([&] { manager.BeginWriter("writer", 0); },
                                              [&] { manager.EndWriter("writer", 0); });
    EXPECT_FALSE(writer->InsideAfterAMoment());
    guard.reset();
    while (!readers.empty()) {
      EXPECT_FALSE(writer->InsideAfterAMoment());
      readers.pop_back();
    }
    EXPECT_TRUE(writer->GetsIn());
    {
      std::unique_ptr<Contender> reader = GuardedReader(manager);
      EXPECT_FALSE(reader->InsideAfterAMoment());
      writer.reset();
      EXPECT_TRUE(reader->GetsIn());
    }
    EXPECT_TRUE(manager.HoldsNoReaderOrWriter());
  }
}

// Here mode 2 differs from mode 1: it admits readers and keeps out other writers of its kind. At
// level nine both modes shut readers out.
TEST(MTXChecker, LessExclusiveWriterAtLevelTwelve) {
  ZrThreadMgr manager(nullptr, 12);
  {
    auto guard = std::make_unique<MTXChecker>("Test::LessExclusive", 2, &manager);
    Contender reader = Reader(manager);
    EXPECT_TRUE(reader.GetsIn());  // the mutex is shared
    Contender writer = Writer(manager, 1);
    EXPECT_FALSE(writer.InsideAfterAMoment());  // writers meet at lock 25
    guard.reset();
    // The reader from above is still inside at this point, so this also shows that a less
    // exclusive writer does not wait for readers.
    EXPECT_TRUE(writer.GetsIn());
  }
  {
    auto guard = std::make_unique<MTXChecker>("Test::Exclusive", 1, &manager);
    Contender reader = Reader(manager);
    EXPECT_FALSE(reader.InsideAfterAMoment());
    guard.reset();
    EXPECT_TRUE(reader.GetsIn());
  }
}

TEST(MTXChecker, BaseFormUsesTheBasesManager) {
  ZrThreadMgr manager(nullptr, 9);
  StandInBase base(nullptr, ZrCommLocal, &manager);
  auto guard = std::make_unique<MTXChecker>("Test::Base", 1, &base);
  Contender reader = Reader(manager);
  EXPECT_FALSE(reader.InsideAfterAMoment());
  guard.reset();
  EXPECT_TRUE(reader.GetsIn());
}

// The null pointers are cast because a plain nullptr would fit both the base and the manager form
// of the constructor.
TEST(MTXChecker, WithoutManagerNothingIsTakenOrReleased) {
  StandInBase withoutManager;
  { MTXChecker guard("Test::NullBase", 1, static_cast<const ZrBase*>(nullptr)); }
  { MTXChecker guard("Test::NoManager", 0, &withoutManager); }
  { MTXChecker guard("Test::NullManager", 2, static_cast<ZrThreadMgr*>(nullptr)); }
  { ShareExclusiveChecker guard("Test::NullBase", nullptr, nullptr, 0, 0); }
  { CSChecker guard("Test::NullManager", 2, static_cast<ZrThreadMgr*>(nullptr)); }
  // A manager that the guards did not touch is free for an exclusive writer.
  ZrThreadMgr manager(nullptr, 9);
  Contender writer = Writer(manager, 0);
  EXPECT_TRUE(writer.GetsIn());
}

// A shared request gives mode 0 in both rows that have one. An exclusive request becomes mode 0 as
// well when the base is remote and the root's level is 9 or 12. Otherwise it stays exclusive: 1,
// or 2 with the less exclusive flag. Remote with level 4 or without a root falls into this last
// group.
TEST(ShareExclusiveChecker, ModeDecision) {
  struct Case {
    uint16_t shared;
    ZrCommMode comm;
    int32_t rootLevel;  // 0: no root
    uint16_t lessExclusive;
    int mode;
  } cases[] = {
      {1, ZrCommLocal, 9, 0, 0},  {1, ZrCommRemote, 4, 1, 0},  {0, ZrCommRemote, 9, 0, 0},
      {0, ZrCommRemote, 12, 1, 0}, {0, ZrCommRemote, 4, 0, 1}, {0, ZrCommRemote, 4, 1, 2},
      {0, ZrCommRemote, 0, 0, 1},  {0, ZrCommLocal, 9, 0, 1},  {0, ZrCommLocal, 9, 1, 2},
      {0, ZrCommServer, 9, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.shared << "/" << c.comm << "/" << c.rootLevel << "/" << c.lessExclusive);
    // The root lives for one round, so a row with level 0 really runs without one, whatever the
    // row before it installed.
    std::unique_ptr<InstalledRoot> root;
    if (c.rootLevel != 0) root = std::make_unique<InstalledRoot>(c.rootLevel);
    StandInBase base(nullptr, c.comm);
    ShareExclusiveChecker guard("Test::Decision", &base, nullptr, c.shared, c.lessExclusive);
    EXPECT_EQ(c.mode, guard.GetMode());
  }
}

// The request is exclusive, but the guard enters the manager as a reader. Exclusion comes from the
// resource's lock: another reader passes the manager, while a second user of the resource waits
// until the guard ends.
TEST(ShareExclusiveChecker, RemoteExclusiveRunsAsReaderInsideTheResourceLock) {
  InstalledRoot root(9);
  ZrThreadMgr manager(nullptr, 9);
  StandInBase base(nullptr, ZrCommRemote, &manager);
  StandInResource resource(&base);
  auto guard = std::make_unique<ShareExclusiveChecker>("Test::Remote", &base, &resource, 0, 0);
  Contender reader = Reader(manager);
  EXPECT_TRUE(reader.GetsIn());
  Contender other([&] { resource.BeginCriticalSection(); }, [&] { resource.EndCriticalSection(); });
  EXPECT_FALSE(other.InsideAfterAMoment());
  guard.reset();
  EXPECT_TRUE(other.GetsIn());
}

// The counterpart of the remote case: for a local base the manager's writer access does the
// excluding, so the resource's lock stays free and readers wait.
TEST(ShareExclusiveChecker, WriterLeavesTheResourceLockAlone) {
  ZrThreadMgr manager(nullptr, 9);
  StandInBase base(nullptr, ZrCommLocal, &manager);
  StandInResource resource(&base);
  auto guard = std::make_unique<ShareExclusiveChecker>("Test::Local", &base, &resource, 0, 0);
  Contender other([&] { resource.BeginCriticalSection(); }, [&] { resource.EndCriticalSection(); });
  EXPECT_TRUE(other.GetsIn());
  Contender reader = Reader(manager);
  EXPECT_FALSE(reader.InsideAfterAMoment());
  guard.reset();
  EXPECT_TRUE(reader.GetsIn());
}

TEST(CSChecker, HoldsTheNamedLock) {
  ZrThreadMgr manager(nullptr, 9);
  StandInBase base(nullptr, ZrCommLocal, &manager);
  auto guard = std::make_unique<CSChecker>("Test::Named", ZrThreadMgr::ZrCSCallbackMgr, &base);
  // The guard takes its lock by the constant and this thread by the number 2; they block each
  // other because both mean the same lock. Lock 23 is independent and can be entered meanwhile.
  Contender same([&] { manager.BeginCriticalSection(2, "other"); }, [&] { manager.EndCriticalSection(2, "other"); });
  Contender different([&] { manager.BeginCriticalSection(23, "other"); },
                      [&] { manager.EndCriticalSection(23, "other"); });
  EXPECT_TRUE(different.GetsIn());
  EXPECT_FALSE(same.InsideAfterAMoment());
  guard.reset();
  EXPECT_TRUE(same.GetsIn());
}

// The guard asks for 13 and the other thread for 17, yet they exclude each other. The inner guard
// on the same thread must neither hang nor, when it ends, release what the outer one holds.
TEST(CSChecker, OneLockForAllAtLevelFour) {
  ZrThreadMgr manager(nullptr, 4);
  auto outer = std::make_unique<CSChecker>("Test::Outer", 13, &manager);
  { CSChecker inner("Test::Inner", 17, &manager); }  // the same recursive section
  Contender other([&] { manager.BeginCriticalSection(17, "other"); },
                  [&] { manager.EndCriticalSection(17, "other"); });
  EXPECT_FALSE(other.InsideAfterAMoment());
  outer.reset();
  EXPECT_TRUE(other.GetsIn());
}
