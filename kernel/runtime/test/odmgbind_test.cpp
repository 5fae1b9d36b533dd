// Tests of the binding front: the three collect forms on one list with the
// outermost end processing the entries once, the codes without a base or a
// transaction, critical sections, and the delete calls' argument codes.
#include <gtest/gtest.h>

#include "kernelstandins.h"
#include "trfixture.h"
#include "zrcrits.h"
#include "zrlists.h"
#include "zrodmgbind.h"

namespace {

// The collect list that the base's current resource would give.
ZrCollectList* currentList = nullptr;
ZrCollectList* CurrentList(const ZrBase*) { return currentList; }

class OdmgCollect : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = ZrODMGBindingInterface::SetCollectListLookup(CurrentList);
    currentList = &list_;
  }
  void TearDown() override {
    ZrODMGBindingInterface::SetCollectListLookup(previous_);
    currentList = nullptr;
  }

  CountingAdmin admin_;
  StandInBase base_{&admin_};
  StandInResource resource_{&base_};
  ZrCollectList list_{&resource_, 0};
  ZrODMGBindingInterface::CollectListLookup previous_ = nullptr;
};

TEST_F(OdmgCollect, LocksWatchesAndAllShareOneListProcessedAtTheOutermostEnd) {
  admin_.answer = 5;
  ZrODMGBindingInterface::StartCollectLock(&base_);
  ZrODMGBindingInterface::StartCollectLock(&base_);
  EXPECT_EQ(2, list_.GetNesting());
  EXPECT_EQ(0, ZrODMGBindingInterface::EndCollectAll(&base_));
  EXPECT_EQ(0, admin_.syncs);
  EXPECT_EQ(5, ZrODMGBindingInterface::EndCollectAll(&base_));  // processed once, here
  EXPECT_EQ(1, admin_.syncs);
  EXPECT_EQ(&list_, admin_.lastList);
  EXPECT_EQ(0, list_.GetNesting());

  // Every start form with every end form.
  ZrODMGBindingInterface::StartCollectAll(&base_);
  ZrODMGBindingInterface::StartCollectWatch(&base_);
  ZrODMGBindingInterface::StartCollectLock(&base_);
  EXPECT_EQ(3, list_.GetNesting());
  EXPECT_EQ(0, ZrODMGBindingInterface::EndCollectWatch(&base_));
  EXPECT_EQ(0, ZrODMGBindingInterface::EndCollectLock(&base_));
  EXPECT_EQ(5, ZrODMGBindingInterface::EndCollectAll(&base_));
  EXPECT_EQ(2, admin_.syncs);
}

TEST_F(OdmgCollect, NullBaseAndNoTransaction) {
  EXPECT_EQ(-2002, ZrODMGBindingInterface::EndCollectWatch(nullptr));
  EXPECT_EQ(-2002, ZrODMGBindingInterface::EndCollectLock(nullptr));
  EXPECT_EQ(-2002, ZrODMGBindingInterface::EndCollectAll(nullptr));
  ZrODMGBindingInterface::StartCollectAll(nullptr);  // nothing
  EXPECT_EQ(0, list_.GetNesting());
  // The base's own lookup: outside any transaction there is no list.
  ZrODMGBindingInterface::SetCollectListLookup(nullptr);
  StandInBase outside;
  ZrODMGBindingInterface::StartCollectWatch(&outside);
  EXPECT_EQ(0, ZrODMGBindingInterface::EndCollectWatch(&outside));
  EXPECT_EQ(0, ZrODMGBindingInterface::EndCollectAll(&outside));
  EXPECT_EQ(0, list_.GetNesting());
}

TEST(OdmgBinding, CriticalSectionsAndDeletes) {
  ZrCritSect* section = ZrODMGBindingInterface::CreateCritSect("odmg test");
  ASSERT_NE(nullptr, section);
  ZrODMGBindingInterface::BeginCritSect(section);
  ZrODMGBindingInterface::ExitCritSect(section);
  ZrODMGBindingInterface::DeleteCritSect(section);
  ZrODMGBindingInterface::BeginCritSect(nullptr);
  ZrODMGBindingInterface::ExitCritSect(nullptr);
  ZrODMGBindingInterface::DeleteCritSect(nullptr);

  ZrRef ref;
  EXPECT_EQ(-2002, ZrODMGBindingInterface::DeleteRef(ref, FLAT, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(-2002, ZrODMGBindingInterface::DeleteODMGObject(nullptr, nullptr, 0));
  StandInBase base;
  StandInResource resource(&base);
  ZrObject object;
  EXPECT_EQ(resource.DeleteODMGObject(&object, 1), ZrODMGBindingInterface::DeleteODMGObject(&resource, &object, 1));
}

// Records what the delete by reference reaches and answers `answer`.
class DeleteRecorder : public TestRegistry {
 public:
  int DeleteByRef(ZrTransactionResource* resource, ZrRef& ref, ZrBase* base, ZrDepthMode depth,
                  const ZrLockSpec* lock, const ZrWatchSpec* watch, unsigned short flag) override {
    calls.push_back("delete by ref");
    lastFlag = flag;
    lastResource = resource;
    lastRef = ref;
    lastBase = base;
    lastDepth = depth;
    lastLock = lock;
    lastWatch = watch;
    return answer;
  }

  int answer = 0;
  ZrTransactionResource* lastResource = nullptr;
  ZrRef lastRef;
  ZrBase* lastBase = nullptr;
  ZrDepthMode lastDepth = FLAT;
  const ZrWatchSpec* lastWatch = nullptr;
  unsigned short lastFlag = 0xFFFF;
};

// The delete by reference reaches the base's registry with the reference,
// the depth, the lock, the watch and the flag (which asks for a deletion
// mark), and its answer is the caller's.
TEST(OdmgBinding, DeleteRefGoesToTheBasesRegistry) {
  StandInBase base;
  ZrLockSpec lock;
  ZrWatchSpec watch;
  const struct {
    ZrDepthMode depth;
    int answer;
    int flag;
  } cases[] = {{FLAT, 0, 1}, {DEEP, -2017, 0}, {FLAT, -2204, 1}, {FLAT, 0, 0}};
  for (const auto& c : cases) {
    DeleteRecorder registry;
    registry.answer = c.answer;
    ZrRef ref;
    ref.id = ZrObjId(0, 17, 0);
    ref.database = 3;
    EXPECT_EQ(c.answer, ZrODMGBindingInterface::DeleteRef(ref, c.depth, &base, &lock, &watch, c.flag));
    ASSERT_EQ(std::vector<std::string>{"delete by ref"}, registry.calls);
    EXPECT_EQ(&base, registry.lastBase);
    EXPECT_EQ(nullptr, registry.lastResource);  // no transaction
    EXPECT_EQ(17u, registry.lastRef.id.low);
    EXPECT_EQ(3, registry.lastRef.database);
    EXPECT_EQ(c.depth, registry.lastDepth);
    EXPECT_EQ(&lock, registry.lastLock);
    EXPECT_EQ(&watch, registry.lastWatch);
    EXPECT_EQ(c.flag, registry.lastFlag);
  }
}

}  // namespace
