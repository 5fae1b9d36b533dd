// Stand-ins for the kernel objects that the runtime's containers and guards
// reach but that are built elsewhere: an administration object that counts
// its Sync calls, a session with settable fields, a root with a settable
// client concurrency level and a transaction resource.
#ifndef KERNELSTANDINS_H
#define KERNELSTANDINS_H

#include "zradmin.h"
#include "zrbase.h"
#include "zrroot.h"
#include "zrtrares.h"

class CountingAdmin : public ZrAdmin {
 public:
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
  StandInBase(ZrAdmin* admin = nullptr, ZrCommMode mode = ZrCommLocal, ZrThreadMgr* manager = nullptr) {
    admin_ = admin;
    commMode_ = mode;
    threadMgr_ = manager;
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
