// Tests of the exception and action hub: the dispatch order (method, then
// callback, then the base's hub), a resource's hub that forwards, the
// pending rate, the conversion rule at the chain's end and profiling.
#include <gtest/gtest.h>

#include "sessionstandins.h"
#include "testconfig.h"
#include "zrbaseimpl.h"
#include "zrexcmgr.h"
#include "zrmetatypehandle.h"
#include "zrversinfo.h"

namespace {

// Every handler returns a number of its own, so the result of a call tells which handler answered.
// The tests install handlers at one hub of a chain, call the same or a forwarding hub, and compare
// that number. Handlers and bases are local objects that the hubs reach by pointer, so they have
// to outlive the calls made through them.
struct Actions : ZrActionCallback {
  int ActionStarting() override { return 11; }
  int ActionPending(int n) override { return 200 + n; }
  int ActionTerminated() override { return 13; }
};

struct Exceptions : ZrExceptionCallback {
  int Error(int code) override { return -code; }
  int DetermineObjectConversion(ZrVersionInfo&) override { return 42; }
};

// These methods override nothing; they are reached only through a ZrMethodRef. The base ZrCallback
// allows their member pointers to be converted to the reference's type.
struct Methods : ZrCallback {
  int Starting() { return 1; }
  int Pending(int n) { return 1000 + n; }
  int Failed(int code) { return 2000 - code; }
};

struct Profiler : ZrProfilingCallback {
  int Started(ZrProfileInfo&) override { return 31; }
  int Terminated(ZrProfileInfo&) override { return 32; }
};

}  // namespace

TEST(ExcMgr, ResourceHubForwardsToTheDatabaseHub) {
  TestBase base;
  ZrExcMgr& databaseHub = *base.GetBaseImpl();
  // Built from the database's hub, this one has no handlers of its own and passes calls on to it.
  ZrExcMgr resourceHub(databaseHub);
  ZrMetaTypeHandle stored(ZrClassId(300, 3), nullptr);
  ZrMetaTypeHandle target(ZrClassId(300, 2), nullptr);
  ZrVersionInfo info;
  info.storedClass = &stored;
  info.targetClass = &target;
  info.mode = 2;
  // Without handlers: 0, and the default rule at the chain's end.
  EXPECT_EQ(resourceHub.ActionStarting(), 0);
  EXPECT_EQ(resourceHub.ActionPending(4), 0);
  EXPECT_EQ(databaseHub.Error(-5), 0);
  EXPECT_EQ(resourceHub.DetermineObjectConversion(info), 6);

  Actions actions;
  Exceptions exceptions;
  databaseHub.SetActionCallback(&actions);
  databaseHub.SetExceptionCallback(&exceptions);
  EXPECT_EQ(resourceHub.ActionStarting(), 11);
  // The callback sits at the database's hub only, yet the resource's hub answers 200 + 4.
  EXPECT_EQ(resourceHub.ActionPending(4), 204);
  EXPECT_EQ(resourceHub.ActionTerminated(), 13);
  EXPECT_EQ(resourceHub.Error(-5), 5);
  EXPECT_EQ(resourceHub.DetermineObjectConversion(info), 42);
  // The resource's own handlers come first.
  Methods methods;
  resourceHub.SetError(&methods, static_cast<ZrMethodRef::WithInt>(&Methods::Failed));
  // The method gives 2000 - (-5) = 2005. The database's hub still answers 5 from its callback, so
  // the handler holds for the resource's hub alone.
  EXPECT_EQ(resourceHub.Error(-5), 2005);
  EXPECT_EQ(databaseHub.Error(-5), 5);
}

TEST(ExcMgr, MethodReferenceWinsOverTheActionCallback) {
  TestBase base;
  ZrExcMgr& hub = *base.GetBaseImpl();
  Actions actions;
  Methods methods;
  hub.SetActionCallback(&actions);
  ZrMethodRef previous = hub.ChangeActionStarting(ZrMethodRef(&methods, &Methods::Starting));
  EXPECT_FALSE(previous.IsInstalled());
  EXPECT_EQ(hub.ActionStarting(), 1);
  hub.ChangeActionPending(ZrMethodRef(&methods, &Methods::Pending));
  EXPECT_EQ(hub.ActionPending(3), 1003);
  // A reference whose object is set but whose slot is empty answers 0.
  hub.ChangeActionTerminated(ZrMethodRef(&methods));
  // The callback would have given 13; an object without a method still keeps it from being asked.
  EXPECT_EQ(hub.ActionTerminated(), 0);
  EXPECT_EQ(hub.ChangeActionCallback(nullptr), &actions);
}

TEST(ExcMgr, PendingRate) {
  TestBase base;
  ZrExcMgr& hub = *base.GetBaseImpl();
  EXPECT_EQ(hub.GetPendingRate(), 0);
  Actions actions;
  hub.ChangeActionCallback(&actions);
  // Installing a handler raises a rate of 0 to 1. A method reference for the pending call does the
  // same, as the second base below shows.
  EXPECT_EQ(hub.GetPendingRate(), 1);
  // The new hub takes over the rate and the base but not the callback, which it reaches by
  // forwarding.
  ZrExcMgr copy(hub);
  EXPECT_EQ(copy.GetPendingRate(), 1);
  EXPECT_EQ(copy.GetActionCallback(), nullptr);
  EXPECT_EQ(copy.GetBase(), &base);

  TestBase other;
  Methods methods;
  other.GetBaseImpl()->SetActionPending(&methods, static_cast<ZrMethodRef::WithInt>(&Methods::Pending));
  EXPECT_EQ(other.GetBaseImpl()->GetPendingRate(), 1);
}

TEST(ExcMgr, ConfiguredPendingRateStays) {
  TestConfig config;
  config.Set("", "actionPendingRate", "25");
  PublishedConfig published(&config);
  {
    TestBase withoutRoot;  // the key is read only while the runtime runs
    EXPECT_EQ(withoutRoot.GetBaseImpl()->GetPendingRate(), 0);
  }
  // The root must exist before the base is made, otherwise the rate would be 0 as in the block
  // above.
  RootScope root;
  TestBase base;
  ZrExcMgr& hub = *base.GetBaseImpl();
  EXPECT_EQ(hub.GetPendingRate(), 25);
  Actions actions;
  hub.ChangeActionCallback(&actions);
  // A handler raises only a rate of 0, so the configured 25 is not replaced by 1.
  EXPECT_EQ(hub.GetPendingRate(), 25);
}

TEST(ExcMgr, ProfilingAlongTheChain) {
  TestBase base;
  ZrExcMgr resourceHub(*base.GetBaseImpl());
  alignas(8) char storage[16] = {};  // the hub only passes the information on
  ZrProfileInfo& info = *reinterpret_cast<ZrProfileInfo*>(storage);
  EXPECT_EQ(resourceHub.StartProfiling(info), 0);
  Profiler profiler;
  EXPECT_EQ(base.GetBaseImpl()->ChangeProfilingCallback(&profiler), nullptr);
  // The profiler is installed at the base's hub, and the resource's hub finds it there for both
  // start and end.
  EXPECT_EQ(resourceHub.StartProfiling(info), 31);
  EXPECT_EQ(resourceHub.EndProfiling(info), 32);
}
