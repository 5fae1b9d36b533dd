// Tests of the callback classes, bound method references and the registry
// of watch registrations: callback numbers in order of first use, counted
// registrations, the bit-by-bit unregistering, resources of invalid
// references, the callback's departure and the array's shrinking.
#include <gtest/gtest.h>

#include "kernelstandins.h"
#include "ownprocess.h"
#include "sessionstandins.h"
#include "zrcallbk.h"
#include "zrcbmgr.h"
#include "zrprocess.h"
#include "zrmetatypehandle.h"
#include "zrversinfo.h"
#include "zrwatch.h"

namespace {

ZrRef Watched(uint32_t low, uint16_t database = 1, uint16_t classNumber = 20) {
  return ZrRef(ZrObjId(0, low, 0), database, ZrClassId(classNumber, 0));
}

ZrWatchSpec Spec(ZrCallbackBase* callback, const ZrRef& object, uint16_t mode, int32_t depth = 0) {
  ZrWatchSpec spec(mode, static_cast<ZrDepthMode>(depth), ZrMethodRef(callback));
  spec.watched = object;
  return spec;
}

// The registrations held; the emptiness read without the lock agrees
// with them after every change.
uint32_t Held(const ZrCallbackMgr& manager) {
  EXPECT_EQ(manager.IsEmpty(), manager.GetNum() == 0);
  return manager.GetNum();
}

// The registry installed as the process instance for a test.
class Registry {
 public:
  Registry() { ZrProcessWatches() = &manager; }
  ~Registry() { ZrProcessWatches() = nullptr; }
  ZrCallbackMgr manager;
};

struct Counting : ZrActionCallback {
  int Plain() { return ++plains; }
  int WithInt(int n) { return 100 + n; }
  int WithNote(ZrObjectNote*) { return 7; }
  int Notify(ZrObjectNote*) override { return 9; }
  int ActionStarting() override { return 11; }
  int ActionPending(int n) override { return 200 + n; }
  int ActionTerminated() override { return 13; }
  int plains = 0;
};

}  // namespace

TEST(Callback, NumbersInOrderOfFirstUse) {
  IN_OWN_PROCESS();
  ZrCallback a, b, c;
  ZrRef id;
  EXPECT_EQ(b.GetID(id).id.low, 1u);
  EXPECT_EQ(a.GetID(id).id.low, 2u);
  EXPECT_EQ(c.GetID(id).id.low, 3u);
  EXPECT_EQ(b.GetID(id).id.low, 1u);
  EXPECT_EQ(id.database, 0xFFFF);
  EXPECT_EQ(id.id.high, 0);
  EXPECT_EQ(id.id.base, 0u);
  EXPECT_FALSE(id.IsValid());
  EXPECT_TRUE(id.IsValidOriginId());
  ZrCallback copy(a);
  EXPECT_EQ(copy.GetID(id).id.low, 4u);  // a copy is another callback
}

TEST(Callback, MethodReferences) {
  Counting object;
  ZrMethodRef empty;
  EXPECT_EQ(empty.Call(), 0);
  EXPECT_EQ(empty.Call(5), 0);
  EXPECT_EQ(empty.Call(static_cast<ZrObjectNote*>(nullptr)), 0);

  ZrMethodRef ref(&object, &Counting::WithInt);
  EXPECT_EQ(ref.Call(), 0);   // no argument-less slot
  EXPECT_EQ(ref.Call(5), 105);
  EXPECT_EQ(ref.Call(static_cast<ZrObjectNote*>(nullptr)), 9);  // Notify without a note slot
  // Set with a function keeps the other slots.
  ref.Set(&object, static_cast<ZrMethodRef::Plain>(&Counting::Plain));
  EXPECT_EQ(ref.Call(5), 105);
  EXPECT_EQ(ref.Call(), 1);
  ref.Set(&object, static_cast<ZrMethodRef::WithNote>(&Counting::WithNote));
  EXPECT_EQ(ref.Call(static_cast<ZrObjectNote*>(nullptr)), 7);
  // Set with an object alone clears all.
  ref.Set(&object);
  EXPECT_EQ(ref.Call(5), 0);
  EXPECT_EQ(ref.Call(), 0);
  // Call(int) falls back to the argument-less slot.
  ZrMethodRef plain(&object, &Counting::Plain);
  EXPECT_EQ(plain.Call(5), 2);
  ref.Set(nullptr, static_cast<ZrMethodRef::WithInt>(&Counting::WithInt));
  EXPECT_EQ(ref.Call(5), 0);
}

TEST(Callback, DefaultObjectConversion) {
  // Versions of the stored and the target class (-1: no handle), the mode,
  // the answer field before, the result and the answer field after.
  struct Case { int stored, target; int32_t mode, answer; int result; int32_t answerAfter; } cases[] = {
      {3, 2, 2, 5, 6, 5}, {3, 3, 2, 5, 0, 5}, {3, 2, 1, 5, 0, 5}, {2, 3, 2, 5, 0, 5},
      {-1, 2, 2, 5, 0, 0}, {3, -1, 2, 5, 0, 0}};
  for (const Case& c : cases) {
    ZrMetaTypeHandle stored(ZrClassId(300, static_cast<uint16_t>(c.stored)), nullptr);
    ZrMetaTypeHandle target(ZrClassId(300, static_cast<uint16_t>(c.target)), nullptr);
    ZrVersionInfo info;
    info.storedClass = c.stored >= 0 ? &stored : nullptr;
    info.targetClass = c.target >= 0 ? &target : nullptr;
    info.mode = c.mode;
    info.answer = c.answer;
    ZrExceptionCallback callback;
    EXPECT_EQ(callback.DetermineObjectConversion(info), c.result) << c.stored << " " << c.target;
    EXPECT_EQ(info.answer, c.answerAfter);
  }
  ZrVersionInfo empty;
  EXPECT_EQ(empty.GetID(), 3);
  EXPECT_EQ(empty.storedClass, nullptr);
  EXPECT_EQ(empty.mode, 0);
  EXPECT_EQ(empty.answer, 0);
}

TEST(CallbackMgr, RegisteringTwiceCountsTwiceAndKeepsOne) {
  Registry registry;
  ZrCallback callback;
  ZrWatchSpec spec = Spec(&callback, Watched(5), 0x1);
  EXPECT_EQ(registry.manager.Register(spec, nullptr), 0);
  EXPECT_EQ(registry.manager.Register(spec, nullptr), 0);
  EXPECT_EQ(Held(registry.manager), 1u);
  EXPECT_EQ(callback.GetRegistrationCount(), 2);
  EXPECT_EQ(registry.manager.Unregister(spec, nullptr), 0);
  EXPECT_EQ(Held(registry.manager), 1u);
  EXPECT_EQ(callback.GetRegistrationCount(), 1);
  EXPECT_EQ(registry.manager.Unregister(spec, nullptr), 0);
  EXPECT_EQ(Held(registry.manager), 0u);
  EXPECT_EQ(callback.GetRegistrationCount(), 0);
}

TEST(CallbackMgr, RefusedRegistrations) {
  Registry registry;
  EXPECT_EQ(registry.manager.Register(ZrWatchSpec(), nullptr), -2061);
  ZrCallback refused;
  refused.SetRegistrationCount(-1);
  EXPECT_EQ(registry.manager.Register(Spec(&refused, Watched(1), 1), nullptr), -2059);
  EXPECT_EQ(Held(registry.manager), 0u);
  refused.SetRegistrationCount(0);
}

TEST(CallbackMgr, UnregisterWalksTheBitsOfTheObject) {
  Registry registry;
  ZrCallback callback;
  ZrCallback other;
  registry.manager.Register(Spec(&callback, Watched(5), 0x1), nullptr);
  registry.manager.Register(Spec(&callback, Watched(5), 0x4), nullptr);
  registry.manager.Register(Spec(&callback, Watched(6), 0x2), nullptr);
  registry.manager.Register(Spec(&other, Watched(5), 0x2), nullptr);
  ASSERT_EQ(Held(registry.manager), 4u);
  ASSERT_EQ(callback.GetRegistrationCount(), 3);

  // Bits that match nothing of the callback on the object: nothing changes.
  EXPECT_EQ(registry.manager.Unregister(Spec(&callback, Watched(5), 0x2), nullptr), -2046);
  EXPECT_EQ(registry.manager.Unregister(Spec(&callback, Watched(7), 0x1), nullptr), -2046);
  EXPECT_EQ(Held(registry.manager), 4u);
  EXPECT_EQ(callback.GetRegistrationCount(), 3);

  // 0x5 is no registration of its own: each of its bits is found.
  EXPECT_EQ(registry.manager.Unregister(Spec(&callback, Watched(5), 0x5), nullptr), 0);
  EXPECT_EQ(callback.GetRegistrationCount(), 1);
  EXPECT_EQ(registry.manager.Unregister(Spec(&callback, Watched(6), 0x2), nullptr), 0);
  // At 0 every registration of the callback goes; the other stays.
  EXPECT_EQ(callback.GetRegistrationCount(), 0);
  EXPECT_EQ(Held(registry.manager), 1u);
  EXPECT_EQ(registry.manager.Registration(0)->spec.methodRef.GetObject(), &other);
}

TEST(CallbackMgr, ResourceKeptOnlyForValidReferences) {
  Registry registry;
  ZrCallback callback;
  StandInBase base;
  StandInResource resource(&base);
  StandInResource another(&base);
  // A reference without a database is not valid: the resource is dropped.
  ZrRef invalid = Watched(5, 0xFFFF);
  registry.manager.Register(Spec(&callback, invalid, 1), &resource);
  EXPECT_EQ(registry.manager.Registration(0)->resource, nullptr);
  EXPECT_EQ(registry.manager.Register(Spec(&callback, invalid, 1), &another), 0);
  EXPECT_EQ(Held(registry.manager), 1u);  // the resource takes no part in the order
  registry.manager.Register(Spec(&callback, Watched(5), 1), &resource);
  registry.manager.Register(Spec(&callback, Watched(5), 1), &another);
  EXPECT_EQ(Held(registry.manager), 3u);
  ZrWatchSpec found;
  uint32_t position = 99;
  EXPECT_EQ(registry.manager.SearchSpec(Spec(&callback, Watched(5), 1), &another, found, position), 0);
  EXPECT_EQ(found.watched, Watched(5));
  EXPECT_EQ(registry.manager.SearchAt(position, Spec(&callback, Watched(5), 1), &another, &found), 0);
  EXPECT_NE(registry.manager.SearchSpec(Spec(&callback, Watched(8), 1), nullptr, found, position), 0);
  // Forgetting for one resource leaves the rest.
  registry.manager.Forget(Watched(5), &resource);
  EXPECT_EQ(Held(registry.manager), 2u);
  callback.SetRegistrationCount(0);
}

TEST(CallbackMgr, DestroyedCallbackLeavesAtOnce) {
  Registry registry;
  ZrCallback stays;
  registry.manager.Register(Spec(&stays, Watched(1), 1), nullptr);
  {
    ZrCallback leaves;
    for (uint32_t i = 0; i < 5; ++i) registry.manager.Register(Spec(&leaves, Watched(i), 2), nullptr);
    EXPECT_EQ(Held(registry.manager), 6u);
  }
  EXPECT_EQ(Held(registry.manager), 1u);
  EXPECT_EQ(registry.manager.Registration(0)->spec.methodRef.GetObject(), &stays);
  stays.SetRegistrationCount(0);
}

TEST(CallbackMgr, ForgetShrinksTheArray) {
  Registry registry;
  ZrCallback callback;
  for (uint32_t i = 1; i <= 200; ++i) registry.manager.Register(Spec(&callback, Watched(i), 1), nullptr);
  ASSERT_EQ(Held(registry.manager), 200u);
  for (uint32_t i = 1; i <= 190; ++i) registry.manager.Forget(Watched(i), nullptr);
  EXPECT_EQ(Held(registry.manager), 10u);
  EXPECT_LE(registry.manager.GetCapacity() - Held(registry.manager), ZrCallbackMgr::kSpareSlots);
  // Forgetting by the callback's identity takes the rest.
  ZrRef identity;
  registry.manager.Forget(callback.GetID(identity), nullptr);
  EXPECT_EQ(Held(registry.manager), 0u);
  callback.SetRegistrationCount(0);
}
