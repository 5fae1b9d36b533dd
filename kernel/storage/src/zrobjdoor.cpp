// The door to the object manager: the installed one, or one that knows no
// objects (a descriptor stands at level 0 with no locks or watches and
// nothing is in use).
#include "zrobjdoor.h"

#include "zrerrcodes.h"

namespace {

class NoObjectManager : public ZrObjectManagerDoor {
 public:
  int Level(ZrObjDesc*) override { return 0; }
  ZrObjDesc* CurrentHolder(ZrObjDesc* desc, ZrTransactionResource*) override { return desc; }
  // The requested level is ignored: the caller gets its own descriptor back with result 0, and
  // Level still answers 0 afterwards.
  ZrObjDesc* ChangeLevel(ZrObjDesc* desc, ZrTransactionResource*, int, int, int& result, ZrErrorDetails*) override {
    result = 0;
    return desc;
  }
  uint16_t Flags(ZrObjDesc*) override { return 0; }
  void SetFlags(ZrObjDesc*, uint16_t) override {}
  ZrLockDesc* GetLockAt(ZrObjDesc*, uint32_t) override { return nullptr; }
  ZrWatchDesc* GetWatchAt(ZrObjDesc*, uint32_t) override { return nullptr; }
  int NotifyWatchers(ZrObjDesc*, unsigned long, ZrTransaction*, ZrTransaction*, int, unsigned short,
                     ZrPersClassBuffer*) override {
    return 0;
  }
  int UnregisterClient(ZrTransactionResource*, const ZrRef&) override { return 0; }
  int TestClassesInUse(ZrBase*, const ZrClassNumberList&) override { return 0; }
  int UnLockWatchTree(ZrTransactionResource*, const ZrRef&, ZrLockDesc*, ZrWatchDesc*, ZrObjDesc*, int) override {
    return 0;
  }
  // The one call here that reports an error; the other int results are 0, which would pass for a
  // resolved object.
  int ResolveObject(ZrTransactionResource*, const ZrRef&, ZrLockDesc*, ZrWatchDesc*, ZrObjDesc*,
                    ZrLocalBucket*) override {
    return ERR_ZR_NOT_IMPLEMENTED;
  }
};

// Null selects the fallback; the door is not owned and nothing here deletes it.
ZrObjectManagerDoor* g_door = nullptr;

}  // namespace

// The fallback is made on the first call and never deleted, so it outlasts static destructors. A
// reference kept across ZrSetObjectManagerDoor still names the earlier door.
ZrObjectManagerDoor& ZrObjectManager() {
  static NoObjectManager* none = new NoObjectManager;
  return g_door != nullptr ? *g_door : *none;
}

// Passing null brings the fallback back. The result is null when no door was installed, and
// handing it back in restores the earlier state.
ZrObjectManagerDoor* ZrSetObjectManagerDoor(ZrObjectManagerDoor* door) {
  ZrObjectManagerDoor* previous = g_door;
  g_door = door;
  return previous;
}
