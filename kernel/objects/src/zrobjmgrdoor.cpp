// The door of the update queue and the bucket tables over the object
// managers of the open local databases (see zrobjmgrdoor.h).
#include "zrobjmgrdoor.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "zradmin.h"
#include "zrbase.h"
#include "zrbuflst.h"
#include "zrerrcodes.h"
#include "zrobjdoor.h"
#include "zrobjmgr.h"
#include "zrtrares.h"

namespace {

class ObjMgrDoor : public ZrObjectManagerDoor {
 public:
  int Level(ZrObjDesc* desc) override { return desc->GetLevel(); }
  ZrObjDesc* CurrentHolder(ZrObjDesc* desc, ZrTransactionResource* resource) override {
    return desc->GetObjectDesc()->GetCurrentVersion(resource);
  }
  // Check ends the version with its test; a commit merges it into the
  // parent level or, at level 0, takes it into the object; undo drops it.
  ZrObjDesc* ChangeLevel(ZrObjDesc* desc, ZrTransactionResource* resource, int level, int mode, int& result,
                         ZrErrorDetails* details) override {
    int endMode = 4;
    if (mode == ZR_LEVEL_CHECK) endMode = 1;
    else if (mode != ZR_LEVEL_UNDO) endMode = level > 0 ? 2 : 3;
    return desc->EndVersion(resource, level, endMode, result, details);
  }
  uint16_t Flags(ZrObjDesc* desc) override { return desc->GetStateFlags(); }
  void SetFlags(ZrObjDesc* desc, uint16_t flags) override {
    desc->ClearStateFlags(0xffff);
    desc->SetStateFlags(flags);
  }
  ZrLockDesc* GetLockAt(ZrObjDesc* desc, uint32_t n) override {
    const auto& locks = desc->GetObjectDesc()->GetLocks();
    return n < locks.size() ? locks[n] : nullptr;
  }
  ZrWatchDesc* GetWatchAt(ZrObjDesc* desc, uint32_t n) override {
    const auto& watches = desc->GetObjectDesc()->GetWatches();
    return n < watches.size() ? watches[n] : nullptr;
  }
  int NotifyWatchers(ZrObjDesc* desc, unsigned long action, ZrTransaction* ownerFilter, ZrTransaction* excluded,
                     int depth, unsigned short lockMode, ZrPersClassBuffer* image) override {
    return desc->GetObjectDesc()->NotifyWatchers(action, ownerFilter, excluded, depth, lockMode, image);
  }
  int UnregisterClient(ZrTransactionResource* resource, const ZrRef& ref) override {
    ZrObjMgr* manager = ManagerOf(resource);
    return manager != nullptr ? manager->UnregisterClient(resource, nullptr, 0, ref, 0, 0) : 0;
  }
  // The class numbers are the database's: the objects in use of another
  // open database do not count. Without a known base every manager is
  // asked.
  int TestClassesInUse(ZrBase* base, const ZrClassNumberList& classes) override {
    std::lock_guard<std::mutex> guard(mutex_);
    const bool known = base != nullptr && std::any_of(managers_.begin(), managers_.end(),
                                                      [base](ZrObjMgr* manager) { return manager->GetBase() == base; });
    for (ZrObjMgr* manager : managers_) {
      if (known && manager->GetBase() != base) continue;
      const int tested = manager->TestClassesInUse(classes);
      if (tested < 0) return tested;
    }
    return 0;
  }
  // A lock or watch spread from a holder stands for the holder's object
  // descriptor, whichever of its level versions spreads or releases it: a
  // lock entry that two holders share then stays until both let it go.
  int UnLockWatchTree(ZrTransactionResource* resource, const ZrRef& ref, ZrLockDesc* lock, ZrWatchDesc* watch,
                      ZrObjDesc* origin, int flag) override {
    ZrObjMgr* manager = ManagerOf(resource);
    return manager != nullptr ? manager->UnLockWatchTree(resource, ref, lock, watch, HolderOf(origin), flag) : 0;
  }
  // Registers the resource as a client of the referenced object with the
  // lock and watch entry, spread from `parent` (what the descriptor's lock
  // and watch test refuses comes back as it is).
  int ResolveObject(ZrTransactionResource* resource, const ZrRef& ref, ZrLockDesc* lock, ZrWatchDesc* watch,
                    ZrObjDesc* parent, ZrLocalBucket* bucket) override {
    ZrObjMgr* manager = ManagerOf(resource);
    if (manager == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
    ZrObjectDesc* desc = nullptr;
    ZrClientInfo* client = nullptr;
    const int registered = manager->RegisterClient(resource, nullptr, nullptr, ref, desc, lock, watch, 0, 0, 0, 0,
                                                   bucket, client, HolderOf(parent));
    return registered < 0 ? registered : 0;
  }

  void Join(ZrObjMgr* manager) {
    std::lock_guard<std::mutex> guard(mutex_);
    managers_.push_back(manager);
  }
  // True when it was the last one.
  bool Leave(ZrObjMgr* manager) {
    std::lock_guard<std::mutex> guard(mutex_);
    managers_.erase(std::remove(managers_.begin(), managers_.end(), manager), managers_.end());
    return managers_.empty();
  }

  bool installed = false;
  ZrObjectManagerDoor* previous = nullptr;
  std::mutex installMutex;

 private:
  static ZrObjDesc* HolderOf(ZrObjDesc* desc) { return desc != nullptr ? desc->GetObjectDesc() : nullptr; }
  // The object manager of the resource's database; the only one open
  // without a resource.
  ZrObjMgr* ManagerOf(ZrTransactionResource* resource) {
    std::lock_guard<std::mutex> guard(mutex_);
    ZrBase* base = resource != nullptr ? resource->GetBase() : nullptr;
    for (ZrObjMgr* manager : managers_)
      if (manager->GetBase() == base) return manager;
    if (base != nullptr && base->GetAdmin() != nullptr) {
      ZrObjMgr* own = base->GetAdmin()->GetObjMgr();
      if (std::find(managers_.begin(), managers_.end(), own) != managers_.end()) return own;
    }
    return managers_.size() == 1 ? managers_.front() : nullptr;
  }

  std::mutex mutex_;
  std::vector<ZrObjMgr*> managers_;
};

ObjMgrDoor& TheDoor() {
  static ObjMgrDoor* door = new ObjMgrDoor;
  return *door;
}

}  // namespace

void ZrJoinObjectManagerDoor(ZrObjMgr* manager) {
  if (manager == nullptr) return;
  ObjMgrDoor& door = TheDoor();
  std::lock_guard<std::mutex> guard(door.installMutex);
  door.Join(manager);
  if (door.installed) return;
  ZrObjectManagerDoor* before = ZrSetObjectManagerDoor(&door);
  if (before != nullptr && before != &door) {
    // Another door stands (a test's); it stays.
    ZrSetObjectManagerDoor(before);
    return;
  }
  door.installed = true;
  door.previous = before == &door ? nullptr : before;
}

void ZrLeaveObjectManagerDoor(ZrObjMgr* manager) {
  if (manager == nullptr) return;
  ObjMgrDoor& door = TheDoor();
  std::lock_guard<std::mutex> guard(door.installMutex);
  if (!door.Leave(manager) || !door.installed) return;
  ZrObjectManagerDoor* current = ZrSetObjectManagerDoor(door.previous);
  // A door installed over ours meanwhile stays.
  if (current != &door) ZrSetObjectManagerDoor(current);
  door.installed = false;
}
