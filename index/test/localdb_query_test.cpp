// Queries on the class extent of a real local database whose class holds a
// member index over the B+-tree service: the extent's query door reports
// the index, the plan's node asks the service for the index range, and the
// results equal those of the full sequential loop over the same extent,
// with fewer objects examined. An extent query through the set prints no
// sequential loop at trace level 2.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "agedfixture.h"
#include "querytestutil.h"
#include "zrbuckl.h"
#include "zrindexmp.h"
#include "zrqbucketops.h"
#include "zrqlocal.h"
#include "zrqplan.h"
#include "zrvarray.h"

namespace {

// The same door with the class's indexes hidden: the plan runs the full
// sequential loop.
class UnindexedHost : public ZrQLocalBucketHost {
 public:
  using ZrQLocalBucketHost::ZrQLocalBucketHost;
  unsigned short HasIndexes(ZrMetaPersClass*) override { return 0; }
};

// Class Aged with the index byAge (1) on age, in the bucket the database
// opens for it over the B+-tree service.
class IndexedExtentQueries : public AgedDatabase {
 protected:
  void Configure() override { SetText("defaultModulePath", ZR_INDEX_MODULE_DIR); }
  void AddIndexes() override {
    ZrMemberParam* age = nullptr;
    ASSERT_EQ(cls_->GetMemberParam(age, 0, ZrSTART), 0);
    path_ = AddMemberIndex(cls_, Dict(), age->GetMember(), "byAge", 1, pathEntry_);
    ASSERT_NE(path_, nullptr);
  }
  void OpenBucket() override {
    ASSERT_EQ(db_->Admin()->OpenBucket(cls_, 1), 0);
    ZrBucket* bucket = nullptr;
    ZrClassId id(kAged, 0);
    ASSERT_EQ(Mgr()->GetBucket(id, bucket, 0), 0);
    bucket_ = dynamic_cast<ZrLocalBucket*>(bucket);
    ASSERT_NE(bucket_, nullptr);
    int16_t number = 1;
    ASSERT_EQ(bucket_->OpenMemberIndex(ZrString("byAge"), ZrString(""), path_, number, 1), 0);
  }
  // Runs the query through `host` over the bucket: the answer and the
  // objects delivered, in their order when sorted.
  int Run(ZrQLocalBucketHost& host, ZrLList& list, bool sorted, std::vector<uint32_t>& found) {
    ZrQuery query(ZrPrefixQuery, 0);
    Range(query, sorted);
    ZrQBucketQuery run(Base(), Base()->GetTypeMgr(), &host, &host, Base()->GetExcept());
    const int answer = run.Query(cls_, &query, nullptr, nullptr, nullptr);
    query.FreeSubQueries();
    found.clear();
    for (uint32_t i = 0; i < list.GetCount(); ++i) {
      ZrRef ref;
      list.Get(i, &ref);
      found.push_back(ref.id.low);
    }
    if (!sorted) std::sort(found.begin(), found.end());
    ForgetLoaded();
    return answer;
  }

  std::unique_ptr<ZrIdxMemberEntry> pathEntry_;
  ZrIndexTypeMP* path_ = nullptr;    // the class's list owns it
  ZrLocalBucket* bucket_ = nullptr;  // owned by the registry
};

}  // namespace

// The door reports the class's index on age through the B+-tree service:
// the member's index, its entry count and an estimate for a comparison.
TEST_F(IndexedExtentQueries, TheDoorReportsTheBucketsMemberIndex) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 500));
  ZrQLocalBucketHost host(bucket_, Base(), resource_.get(), nullptr);
  EXPECT_EQ(host.HasIndexes(cls_), 1);
  ZrMemberParam* age = nullptr;
  ZrMemberParam* serial = nullptr;
  ASSERT_EQ(cls_->GetMemberParam(age, 0, ZrSTART), 0);
  ASSERT_EQ(cls_->GetMemberParam(serial, 1, ZrSTART), 0);
  ZrIndexMP* found = nullptr;
  ASSERT_EQ(host.FindIndexForMember(cls_, found, age->GetMember(), ZrString("")), 0);
  EXPECT_EQ(found, path_);
  EXPECT_EQ(host.FindIndexForMember(cls_, found, age->GetMember(), ZrString("MIM-Index-Service")), 0);
  EXPECT_EQ(host.FindIndexForMember(cls_, found, age->GetMember(), ZrString("verity")), -2005);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(host.FindIndexForMember(cls_, found, serial->GetMember(), ZrString("")), -2005);
  int error = 0;
  EXPECT_EQ(host.GetIndexCount(path_, error), 500u);
  EXPECT_EQ(error, 0);
  ZrIndexMP* listed = nullptr;
  EXPECT_EQ(host.GetIndexPath(cls_, 0, listed), 0);
  EXPECT_EQ(listed, path_);
  EXPECT_EQ(host.GetIndexPath(cls_, 1, listed), -2005);
}

// 30 <= age < 40, unsorted and sorted by serial: the indexed run and the
// full sequential loop over the same extent deliver the same objects in the
// same order, and the indexed run examines fewer of them.
TEST_F(IndexedExtentQueries, TheIndexedRunFindsWhatTheSequentialLoopFindsExaminingFewer) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 10000));
  for (bool sorted : {false, true}) {
    SCOPED_TRACE(sorted ? "sorted by serial" : "unsorted");
    ZrLList indexedList, sequentialList;
    ZrQLocalBucketHost indexed(bucket_, Base(), resource_.get(), &indexedList);
    UnindexedHost sequential(bucket_, Base(), resource_.get(), &sequentialList);
    std::vector<uint32_t> byIndex, byLoop;
    ASSERT_EQ(Run(indexed, indexedList, sorted, byIndex), 0);
    ASSERT_EQ(Run(sequential, sequentialList, sorted, byLoop), 0);
    EXPECT_EQ(byLoop, Expected(sorted));
    EXPECT_EQ(byIndex, byLoop);
    ASSERT_EQ(byLoop.size(), 1000u);
    // The loop examines every object once, on its stored image: none is
    // loaded.
    EXPECT_EQ(sequential.Loads(), 0u);
    EXPECT_EQ(sequential.ImageChecks(), 10000u);
    // At most the objects of the index range are examined.
    EXPECT_LE(indexed.Loads() + indexed.ImageChecks(), byLoop.size());
  }
}

// The extent's query through the set: at level 2 the indexed run prints no
// sequential loop, and the results come in serial order.
TEST_F(IndexedExtentQueries, TheExtentsQueryUsesTheIndex) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 1000));
  TestConfig config;
  config.Set("debug", "query", "2");
  DefaultConfig(&config);
  ZrResetQueryExecSettings();
  AgedExtent extent(Base());
  ASSERT_EQ(extent._Assign(resource_.get()), 0);
  ZrObjectSet result(ZrACCESS_POINTER, ZrSET_L, Base(), 0, nullptr);
  ASSERT_EQ(result._Assign(resource_.get()), 0);
  Hold hold(*this);
  ZrQuery query(ZrPrefixQuery, 0);
  Range(query);
  Traced traced;
  EXPECT_EQ(extent.Query(&query, &result, nullptr, nullptr, nullptr), 0);
  query.FreeSubQueries();
  EXPECT_EQ(Contents(result), Expected());
  const std::string text = traced.Text();
  EXPECT_EQ(text.find("Query does full sequential loop"), std::string::npos) << text;
  EXPECT_NE(text.find("Query found 100 results in "), std::string::npos) << text;
}

namespace {

// Class Aged with a reference member owner (object i refers to object
// 1000 + i % 5) and its index byOwner (2) beside byAge.
class ReferringExtentQueries : public IndexedExtentQueries {
 protected:
  void AddMembers() override { AddTypeMember(cls_, "owner", kZrTypeRef); }
  void AddIndexes() override {
    IndexedExtentQueries::AddIndexes();
    ZrMemberParam* owner = nullptr;
    ASSERT_EQ(cls_->GetMemberParam(owner, 3, ZrSTART), 0);
    ASSERT_STREQ(owner->GetMember()->GetName().StrGet(), "owner");
    ownerPath_ = AddMemberIndex(cls_, Dict(), owner->GetMember(), "byOwner", 2, ownerEntry_);
    ASSERT_NE(ownerPath_, nullptr);
  }
  void OpenBucket() override {
    IndexedExtentQueries::OpenBucket();
    int16_t number = 2;
    ASSERT_EQ(bucket_->OpenMemberIndex(ZrString("byOwner"), ZrString(""), ownerPath_, number, 1), 0);
  }
  void Fill(Aged& instance, uint32_t i) override {
    ZrMemberParam* owner = nullptr;
    ASSERT_EQ(cls_->GetMemberParam(owner, 3, ZrSTART), 0);
    const ZrRef target = Owner(1000 + i % 5);
    std::memcpy(instance.room + owner->GetOffset(), &target, sizeof target);
  }
  static ZrRef Owner(uint32_t low) { return ZrRef(ZrObjId(0, low, 0), 0, ZrClassId(kAged, 0)); }

  std::unique_ptr<ZrIdxMemberEntry> ownerEntry_;
  ZrIndexTypeMP* ownerPath_ = nullptr;  // the class's list owns it
};

}  // namespace

// The objects that refer to a target through the reference index: every
// entry of the target's key and no other; a target nobody refers to gives
// none.
TEST_F(ReferringExtentQueries, TheReferringObjectsComeFromTheReferenceIndex) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 50));
  ZrQLocalBucketHost host(bucket_, Base(), resource_.get(), nullptr);
  ZrQPNode node(nullptr, nullptr, &host, ownerPath_);
  struct Case {
    uint32_t target;
    size_t referring;
  } cases[] = {{1000, 10}, {1002, 10}, {1004, 10}, {1005, 0}, {999, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    std::vector<ZrRef> referring;
    ASSERT_EQ(host.SeekReferring(&node, Owner(c.target), referring), 0);
    std::vector<uint32_t> found;
    for (const ZrRef& ref : referring) found.push_back(ref.id.low);
    std::sort(found.begin(), found.end());
    std::vector<uint32_t> expected;
    for (uint32_t i = 0; i < 50; ++i)
      if (1000 + i % 5 == c.target) expected.push_back(1000 + i);
    EXPECT_EQ(found.size(), c.referring);
    EXPECT_EQ(found, expected);
  }
  ZrQPNode unindexed(nullptr, nullptr, &host, nullptr);
  std::vector<ZrRef> none;
  EXPECT_EQ(host.SeekReferring(&unindexed, Owner(1000), none), -5103);
}
