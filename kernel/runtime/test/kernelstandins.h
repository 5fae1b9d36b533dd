// Stand-ins for the kernel objects that the runtime's containers and guards
// reach but that are built elsewhere: an administration object that counts
// its Sync calls, a session with settable fields, a root with a settable
// client concurrency level and a transaction resource.
#ifndef KERNELSTANDINS_H
#define KERNELSTANDINS_H

#include "zradminl.h"
#include "zrbase.h"
#include "zrroot.h"
#include "zrthrmgr.h"
#include "zrtrares.h"

class CountingAdmin : public ZrLocalAdmin {
 public:
  CountingAdmin() : ZrLocalAdmin(nullptr, 0) {}
  int Sync(ZrCollectList* list) override {
    ++syncs;
    lastList = list;
    return answer;
  }
  int syncs = 0;
  int answer = 0;
  ZrCollectList* lastList = nullptr;
};

class StandInBase : public ZrBase {
 public:
  // The base's own thread manager is replaced by the given one (or none),
  // which stays the caller's; so do the administration object and the
  // state.
  StandInBase(ZrAdmin* admin = nullptr, ZrCommMode mode = ZrCommLocal, ZrThreadMgr* manager = nullptr) {
    admin_ = admin;
    commMode_ = mode;
    delete threadMgr_;
    threadMgr_ = manager;
  }
  ~StandInBase() override {
    admin_ = nullptr;
    threadMgr_ = nullptr;
    state_ = ZrBaseUnconnected;
  }
};

class StandInRoot : public ZrRoot {
 public:
  explicit StandInRoot(int32_t level) : ZrRoot(nullptr) { clientConcurrencyLevel_ = level; }
};

// Installs a root as ZrBase::ZARN() for a scope.
class InstalledRoot {
 public:
  explicit InstalledRoot(int32_t level) : root_(level) { ZrBase::ZARN() = &root_; }
  ~InstalledRoot() { ZrBase::ZARN() = nullptr; }

 private:
  StandInRoot root_;
};

class StandInResource : public ZrTransactionResource {
 public:
  explicit StandInResource(ZrBase* base) : ZrTransactionResource(base) {}
  int Clean() override { return 0; }
  int _Begin() override { return 0; }
  int _Prepare() override { return 0; }
  int _Commit() override { return 0; }
  int _Abort() override { return 0; }
  int _CheckPoint() override { return 0; }
};

#endif
