// Queries on the class extent of a real local database: objects of a class
// with the members age and serial stored as records, loaded by the bucket
// registry and checked in memory. The extent's query delivers the ordered
// results into an object set after its earlier elements, prints the
// sequential loop and the timing line by trace level, reads nothing for a
// condition that folds to false, skips a vanished object with 2017 and
// keeps what was delivered when the application cancels the delivery; an
// on-demand element read and a filter installed tell the application's hub
// and may be cancelled.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "adam.h"
#include "agedfixture.h"
#include "bufresource.h"
#include "localdb.h"
#include "querytestutil.h"
#include "testconfig.h"
#include "zrallset.h"
#include "zrbasiccont.h"
#include "qlocalbucket.h"
#include "zrbuckl.h"
#include "zrqbucketops.h"
#include "zrqexec.h"
#include "zrqfilter.h"
#include "zrqlocal.h"
#include "zrqplan.h"
#include "zrqprint.h"
#include "zrqrecords.h"
#include "zrqtree.h"
#include "zrbuf.h"
#include "zrcallbk.h"
#include "zrexcmgr.h"
#include "zrfootprint.h"
#include "zrimage.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrmgr.h"
#include "zrobject.h"
#include "zrobjreg.h"
#include "zrobjset.h"
#include "zrondset.h"
#include "zrquery.h"
#include "zrroot.h"
#include "zrseal.h"
#include "zrsealvfy.h"
#include "zradminl.h"
#include "zrtransaction.h"
#include "zrtypemgr.h"
#include "zrobjspace.h"
#include "zrobjmgr.h"
#include "zrobjdesc.h"
#include "zrvarray.h"
#include "zrprocess.h"
#include "zrthrmgr.h"
#include "zrcrits.h"

namespace {

// Cancels once the delivery has reported `at` percent.
class Canceller : public ZrActionCallback {
 public:
  int ActionPending(int percent) override {
    reported.push_back(percent);
    return cancelAt >= 0 && percent >= cancelAt ? 1 : 0;
  }
  std::vector<int> reported;
  int cancelAt = -1;
};

class ExtentQueries : public AgedDatabase {
 protected:
  void OpenBucket() override {
    ZrClassId id = cls_->GetClassId();
    bucket_ = new QueryListBucket(cls_, db_->GetBase());
    ASSERT_EQ(Mgr()->RegisterBucket(id, bucket_), 0);
  }
  void Listed(const ZrRef& ref) override { bucket_->extent.push_back(ref); }
  // The range queried on the extent with a lock of mode NONE, an object
  // whose record is gone named at `vanished`: the answer, the result's
  // contents into `contents`.
  int QueryOverAVanishedObject(size_t vanished, std::vector<uint32_t>& contents) {
    bucket_->extent.insert(bucket_->extent.begin() + static_cast<long>(vanished),
                           ZrRef(ZrObjId(0, 99999, 0), 0, ZrClassId(kAged, 0)));
    AgedExtent extent(Base());
    if (extent._Assign(resource_.get()) != 0) return 1;
    ZrObjectSet result(ZrACCESS_POINTER, ZrSET_L, Base(), 0, nullptr);
    if (result._Assign(resource_.get()) != 0) return 1;
    Hold hold(*this);
    ZrQuery query(ZrPrefixQuery, 0);
    Range(query);
    const ZrLockSpec none(NONE, FLAT);
    const int answer = extent.Query(&query, &result, &none, nullptr, nullptr);
    query.FreeSubQueries();
    contents = Contents(result);
    return answer;
  }

  QueryListBucket* bucket_ = nullptr;  // owned by the registry
};

}  // namespace

// 30 <= age < 40 sorted by serial over the stored objects: the results
// come in serial order after the elements the set already held; level 2
// prints the sequential loop, level 1 the timing line.
TEST_F(ExtentQueries, TheExtentsQueryDeliversTheOrderedResultsAfterTheSetsElements) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 2000));
  TestConfig config;
  config.Set("debug", "query", "2");
  DefaultConfig(&config);
  ZrResetQueryExecSettings();
  AgedExtent extent(Base());
  ASSERT_EQ(extent._Assign(resource_.get()), 0);
  ZrObjectSet result(ZrACCESS_POINTER, ZrSET_L, Base(), 0, nullptr);
  ASSERT_EQ(result._Assign(resource_.get()), 0);
  Hold hold(*this);
  // One element before the query.
  ZrObject* first = nullptr;
  ZrRef held = bucket_->extent[5];
  ASSERT_EQ(Mgr()->Get(&first, held, Base(), nullptr, nullptr, nullptr, resource_.get(), 0), 0);
  ASSERT_EQ(result.Append(first, 0), 0);
  ZrQuery query(ZrPrefixQuery, 0);
  Range(query);
  Traced traced;
  EXPECT_EQ(extent.Query(&query, &result, nullptr, nullptr, nullptr), 0);
  query.FreeSubQueries();
  std::vector<uint32_t> expected = Expected();
  ASSERT_EQ(expected.size(), 200u);
  expected.insert(expected.begin(), 1005);
  EXPECT_EQ(Contents(result), expected);
  const std::string text = traced.Text();
  EXPECT_NE(text.find("Query does full sequential loop\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Query found 200 results in "), std::string::npos) << text;
}

// A condition that folds to false finds nothing without loading an object
// and leaves the result set as it was.
TEST_F(ExtentQueries, AFalseConditionLoadsNothing) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 50));
  AgedExtent extent(Base());
  ASSERT_EQ(extent._Assign(resource_.get()), 0);
  ZrObjectSet result(ZrACCESS_POINTER, ZrSET_L, Base(), 0, nullptr);
  ASSERT_EQ(result._Assign(resource_.get()), 0);
  Hold hold(*this);
  // One element before the query.
  ZrObject* first = nullptr;
  ASSERT_EQ(Mgr()->Get(&first, bucket_->extent[5], Base(), nullptr, nullptr, nullptr, resource_.get(), 0), 0);
  ASSERT_EQ(result.Append(first, 0), 0);
  const int made = cls_->made;
  ZrQuery query(ZrPrefixQuery, 0);
  query.SetBoolOp(kZrQueryAnd);
  int32_t five = 5, six = 6;
  query.PutMember(ZrClassId(kAged, 0), 0, kZrTypeLong, 1, &five, 1, 1, 0);
  query.PutMember(ZrClassId(kAged, 0), 0, kZrTypeLong, 1, &six, 1, 1, 0);
  EXPECT_EQ(extent.Query(&query, &result, nullptr, nullptr, nullptr), 0);
  query.FreeSubQueries();
  EXPECT_EQ(cls_->made, made);
  EXPECT_EQ(Contents(result), (std::vector<uint32_t>{1005}));
}

// A query without conditions, infix or prefix, selects every object of
// the extent each time the same query object runs.
TEST_F(ExtentQueries, AnEmptyQuerySelectsEveryObjectEachRun) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 40));
  Hold hold(*this);
  for (ZrQueryType type : {ZrInfixQuery, ZrPrefixQuery}) {
    ZrQuery query(type, 0);
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE(std::string(type == ZrInfixQuery ? "infix" : "prefix") + " run " + std::to_string(run));
      AgedExtent extent(Base());
      ASSERT_EQ(extent._Assign(resource_.get()), 0);
      ZrObjectSet result(ZrACCESS_POINTER, ZrSET_L, Base(), 0, nullptr);
      ASSERT_EQ(result._Assign(resource_.get()), 0);
      EXPECT_EQ(extent.Query(&query, &result, nullptr, nullptr, nullptr), 0);
      EXPECT_EQ(result.GetNum(), 40u);
      HoldLoaded();
    }
  }
}

// A damaged prefix stream (an unknown operation, a NOT before nothing, an
// operation after the condition) is refused with -2104 and delivers
// nothing, rather than answering success.
TEST_F(ExtentQueries, AStreamThatIsNotOneConditionIsRefused) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 20));
  Hold hold(*this);
  const Bytes streams[] = {ByteWriter().U32(12).bytes, ByteWriter().U32(6).U8(16).bytes,
                           ByteWriter().U32(9).U8(1).U32(9).U8(0).bytes};
  for (const Bytes& stream : streams) {
    ZrQuery query(ZrPrefixQuery, 0);
    PutRaw(query, stream);
    AgedExtent extent(Base());
    ASSERT_EQ(extent._Assign(resource_.get()), 0);
    ZrObjectSet result(ZrACCESS_POINTER, ZrSET_L, Base(), 0, nullptr);
    ASSERT_EQ(result._Assign(resource_.get()), 0);
    EXPECT_EQ(extent.Query(&query, &result, nullptr, nullptr, nullptr), -2104);
    EXPECT_EQ(result.GetNum(), 0u);
  }
}

// An object named by the extent whose record is gone is skipped with 2017;
// the others are delivered. A lock of mode NONE asks for nothing.
TEST_F(ExtentQueries, AVanishedObjectIsSkippedWithAWarning) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 100));
  std::vector<uint32_t> contents;
  EXPECT_EQ(QueryOverAVanishedObject(10, contents), 2017);
  EXPECT_EQ(contents, Expected());
}

// A class of more objects than the loop lists at a time (4,096) is read
// on piece by piece: the results are those of every object in order, and
// a vanished object in a later piece is skipped with the warning.
TEST_F(ExtentQueries, ALoopOverSeveralPiecesOfTheExtentFindsEveryObject) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 10000));
  std::vector<uint32_t> contents;
  EXPECT_EQ(QueryOverAVanishedObject(9000, contents), 2017);
  const std::vector<uint32_t> expected = Expected();
  ASSERT_EQ(expected.size(), 1000u);
  EXPECT_EQ(contents, expected);
}

// Cancelling during the delivery answers -2000; what was delivered stays.
TEST_F(ExtentQueries, ACancelDuringDeliveryKeepsWhatWasDelivered) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 1000));
  AgedExtent extent(Base());
  ASSERT_EQ(extent._Assign(resource_.get()), 0);
  ZrObjectSet result(ZrACCESS_POINTER, ZrSET_L, Base(), 0, nullptr);
  ASSERT_EQ(result._Assign(resource_.get()), 0);
  Hold hold(*this);
  ZrExcMgr* exceptions = Base()->GetExcMgr(1);
  ASSERT_NE(exceptions, nullptr);
  Canceller canceller;
  canceller.cancelAt = 95;
  ZrActionCallback* previous = exceptions->ChangeActionCallback(&canceller);
  ZrQuery query(ZrPrefixQuery, 0);
  Range(query);
  const int answer = extent.Query(&query, &result, nullptr, nullptr, nullptr);
  exceptions->ChangeActionCallback(previous);
  query.FreeSubQueries();
  EXPECT_EQ(answer, -2000);
  // Delivery reports 90 + tenths; 95 comes after half of the 100 results.
  const std::vector<uint32_t> all = Expected();
  const std::vector<uint32_t> delivered = Contents(result);
  ASSERT_EQ(delivered.size(), 60u);
  EXPECT_EQ(delivered, std::vector<uint32_t>(all.begin(), all.begin() + 60));
}

namespace {

class AgedOnDemandSet : public ZrOnDemandSet {
 public:
  explicit AgedOnDemandSet(ZrBase* base) : ZrOnDemandSet(ZrSET_L, base, 0) {}
  const ZrClassIdentifier& GetDescIdentifier() const override { return kAgedClass; }
};

class AgedObjectSet : public ZrObjectSet {
 public:
  explicit AgedObjectSet(ZrBase* base) : ZrObjectSet(ZrACCESS_POINTER, ZrSET_L, base, 0, nullptr) {}
  const ZrClassIdentifier& GetDescIdentifier() const override { return kAgedClass; }
};

}  // namespace

// An empty object set or on-demand set answers 0 at once and leaves the
// result set untouched.
TEST_F(ExtentQueries, EmptySetsAnswerAtOnce) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 10));
  AgedObjectSet objects(Base());
  AgedOnDemandSet onDemand(Base());
  ZrOnDemandSet result(ZrSET_L, Base(), 0);
  for (ZrObjectSet* set : {static_cast<ZrObjectSet*>(&objects), static_cast<ZrObjectSet*>(&onDemand), static_cast<ZrObjectSet*>(&result)})
    ASSERT_EQ(set->_Assign(resource_.get()), 0);
  ZrOnDemand held(bucket_->extent[3], Base());
  ASSERT_EQ(result.Append(held), 0);
  for (ZrObjectSet* set : {static_cast<ZrObjectSet*>(&objects), static_cast<ZrObjectSet*>(&onDemand)}) {
    ZrQuery query(ZrPrefixQuery, 0);
    Range(query);
    EXPECT_EQ(set->Query(&query, &result, nullptr, nullptr, nullptr), 0);
    query.FreeSubQueries();
    EXPECT_EQ(result.GetNum(), 1u);
  }
  EXPECT_EQ(cls_->made, 0);
}

// An on-demand set queried into a result set: the results follow the
// result set's element, in serial order; the queried set is unchanged.
// Reduced in place it keeps only the results.
TEST_F(ExtentQueries, AnOnDemandSetIntoAResultSetAndInPlace) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 300));
  AgedOnDemandSet set(Base());
  ZrOnDemandSet result(ZrSET_L, Base(), 0);
  ASSERT_EQ(set._Assign(resource_.get()), 0);
  ASSERT_EQ(result._Assign(resource_.get()), 0);
  Hold hold(*this);
  for (const ZrRef& ref : bucket_->extent) {
    ZrOnDemand element(ref, Base());
    ASSERT_EQ(set.Append(element), 0);
  }
  ZrOnDemand held(bucket_->extent[3], Base());
  ASSERT_EQ(result.Append(held), 0);
  ZrQuery query(ZrPrefixQuery, 0);
  Range(query);
  EXPECT_EQ(set.Query(&query, &result, nullptr, nullptr, nullptr), 0);
  std::vector<uint32_t> expected = Expected();
  ASSERT_EQ(expected.size(), 30u);
  std::vector<uint32_t> got;
  for (uint32_t i = 0; i < result.GetNum(); ++i) got.push_back(result.ElementAt(i)->GetRef().id.low);
  std::vector<uint32_t> withHeld = expected;
  withHeld.insert(withHeld.begin(), 1003);
  EXPECT_EQ(got, withHeld);
  EXPECT_EQ(set.GetNum(), 300u);
  // In place.
  EXPECT_EQ(set.Query(&query, nullptr, nullptr, nullptr, nullptr), 0);
  query.FreeSubQueries();
  got.clear();
  for (uint32_t i = 0; i < set.GetNum(); ++i) got.push_back(set.ElementAt(i)->GetRef().id.low);
  EXPECT_EQ(got, expected);
}

namespace {

// An on-demand set of its own append: every element reaches it.
class CountingOnDemandSet : public ZrOnDemandSet {
 public:
  explicit CountingOnDemandSet(ZrBase* base) : ZrOnDemandSet(ZrSET_L, base, 0) {}
  int nts_Append(ZrOnDemand& element) override {
    ++appended;
    return ZrOnDemandSet::nts_Append(element);
  }
  int appended = 0;
};

}  // namespace

// The extent's query into an on-demand set, a plain one and one with its
// own append: the results follow the set's element in serial order, each
// a reference of the query's resource that pins nothing, and the derived
// set's append is asked for each.
TEST_F(ExtentQueries, TheExtentsQueryIntoOnDemandSets) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 300));
  AgedExtent extent(Base());
  ASSERT_EQ(extent._Assign(resource_.get()), 0);
  Hold hold(*this);
  ZrOnDemandSet plain(ZrSET_L, Base(), 0);
  CountingOnDemandSet counting(Base());
  for (ZrOnDemandSet* result : {&plain, static_cast<ZrOnDemandSet*>(&counting)}) {
    SCOPED_TRACE(result == &plain ? "plain" : "derived");
    ASSERT_EQ(result->_Assign(resource_.get()), 0);
    ZrOnDemand held(bucket_->extent[3], Base());
    ASSERT_EQ(result->Append(held), 0);
    ZrQuery query(ZrPrefixQuery, 0);
    Range(query);
    EXPECT_EQ(extent.Query(&query, result, nullptr, nullptr, nullptr), 0);
    query.FreeSubQueries();
    std::vector<uint32_t> expected = Expected();
    ASSERT_EQ(expected.size(), 30u);
    expected.insert(expected.begin(), 1003);
    std::vector<uint32_t> got;
    for (uint32_t i = 0; i < result->GetNum(); ++i) {
      ZrOnDemand* element = result->ElementAt(i);
      got.push_back(element->GetRef().id.low);
      EXPECT_EQ(element->GetRef().classId.number, bucket_->extent[0].classId.number);
      EXPECT_EQ(element->GetOwnHandle().GetTransactionResource(), resource_.get());
      EXPECT_EQ(element->IsResponsible(), 0);
    }
    EXPECT_EQ(got, expected);
  }
  EXPECT_EQ(counting.appended, 31);
}

// Delivery into a plain on-demand set reports 90 + tenths as it goes and
// stops at the step a cancel answers: whatever the step, exactly the
// results before it are in the set, in order, as when each result was
// appended on its own (37 results, so that the steps fall unevenly).
TEST_F(ExtentQueries, ACancelDuringOnDemandDeliveryKeepsTheResultsBeforeItsStep) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 337));
  AgedExtent extent(Base());
  ASSERT_EQ(extent._Assign(resource_.get()), 0);
  Hold hold(*this);
  ZrExcMgr* exceptions = Base()->GetExcMgr(1);
  ASSERT_NE(exceptions, nullptr);
  const std::vector<uint32_t> all = Expected();
  const uint32_t count = static_cast<uint32_t>(all.size());
  ASSERT_EQ(count, 37u);
  for (int cancelAt : {90, 91, 93, 94, 95, 97, 99, 100, 101}) {
    SCOPED_TRACE("cancel at " + std::to_string(cancelAt));
    // The steps reported and the results kept, one result at a time.
    std::vector<int> steps;
    uint32_t kept = 0;
    bool cancelled = false;
    for (int last = -1; kept < count && !cancelled;) {
      const int percent = static_cast<int>(kept * 100 / count) / 10;
      if (percent != last) {
        last = percent;
        steps.push_back(percent + 90);
        if (percent + 90 >= cancelAt) cancelled = true;
      }
      if (!cancelled) ++kept;
    }
    if (!cancelled) steps.push_back(100);
    ZrOnDemandSet result(ZrSET_L, Base(), 0);
    ASSERT_EQ(result._Assign(resource_.get()), 0);
    Canceller canceller;
    canceller.cancelAt = cancelAt;
    ZrActionCallback* previous = exceptions->ChangeActionCallback(&canceller);
    ZrQuery query(ZrPrefixQuery, 0);
    Range(query);
    const int answer = extent.Query(&query, &result, nullptr, nullptr, nullptr);
    exceptions->ChangeActionCallback(previous);
    query.FreeSubQueries();
    EXPECT_EQ(answer, cancelAt <= 100 ? -2000 : 0);
    std::vector<int> delivery;
    for (int reported : canceller.reported)
      if (reported >= 90) delivery.push_back(reported);
    EXPECT_EQ(delivery, steps);
    std::vector<uint32_t> got;
    for (uint32_t i = 0; i < result.GetNum(); ++i) got.push_back(result.ElementAt(i)->GetRef().id.low);
    EXPECT_EQ(got, std::vector<uint32_t>(all.begin(), all.begin() + kept));
  }
}

// A failure in the middle of the query (a record that cannot be loaded;
// the query locks, so it loads what it examines) leaves the result set and
// the queried set exactly as they were.
TEST_F(ExtentQueries, AFailureInTheMiddleLeavesTheResultSetAsItWas) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 100));
  AgedOnDemandSet set(Base());
  ZrOnDemandSet result(ZrSET_L, Base(), 0);
  ASSERT_EQ(set._Assign(resource_.get()), 0);
  ASSERT_EQ(result._Assign(resource_.get()), 0);
  Hold hold(*this);
  for (const ZrRef& ref : bucket_->extent) {
    ZrOnDemand element(ref, Base());
    ASSERT_EQ(set.Append(element), 0);
  }
  ZrOnDemand held(bucket_->extent[3], Base());
  ASSERT_EQ(result.Append(held), 0);
  cls_->failAt = 60;
  ZrQuery query(ZrPrefixQuery, 0);
  Range(query);
  const ZrLockSpec lock(READvDELETE, FLAT);
  EXPECT_EQ(set.Query(&query, &result, &lock, nullptr, nullptr), -2030);
  EXPECT_EQ(result.GetNum(), 1u);
  EXPECT_EQ(result.ElementAt(0)->GetRef().id.low, 1003u);
  cls_->failAt = cls_->loads + 5;
  ForgetLoaded();
  EXPECT_EQ(set.Query(&query, nullptr, &lock, nullptr, nullptr), -2030);
  query.FreeSubQueries();
  EXPECT_EQ(set.GetNum(), 100u);
}

// An object set reduced in place with a lock keeps the matching objects,
// in serial order, and locks them.
TEST_F(ExtentQueries, AnObjectSetReducedInPlaceLocksTheRemainingElements) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 200));
  AgedObjectSet set(Base());
  ASSERT_EQ(set._Assign(resource_.get()), 0);
  Hold hold(*this);
  for (const ZrRef& ref : bucket_->extent) {
    ZrObject* object = nullptr;
    ZrRef wanted = ref;
    ASSERT_EQ(Mgr()->Get(&object, wanted, Base(), nullptr, nullptr, nullptr, resource_.get(), 0), 0);
    ASSERT_EQ(set.Append(object, 0), 0);
  }
  ZrQuery query(ZrPrefixQuery, 0);
  Range(query);
  const ZrLockSpec lock(READvWRITE, FLAT);
  EXPECT_EQ(set.Query(&query, nullptr, &lock, nullptr, nullptr), 0);
  query.FreeSubQueries();
  EXPECT_EQ(Contents(set), Expected());
  uint32_t bits = 0;
  ASSERT_EQ(lock.Encode(bits), 0);
  EXPECT_NE(set.GetLockMask() & bits, 0u);
}

// The sub-query check of a reference list on the stored objects: keepAll
// 0 leaves the matching entries in their order, keepAll 1 marks each.
TEST_F(ExtentQueries, ReferenceListsKeepOrMarkTheirEntries) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 100));
  for (uint16_t keepAll : {0, 1}) {
    SCOPED_TRACE(keepAll);
    ZrQRefList list;
    for (uint32_t low : {1031u, 1002u, 1135u, 1039u, 1050u}) {
      ZrQRef entry;
      entry.ref = ZrRef(ZrObjId(0, low, 0), 0, ZrClassId(kAged, 0));
      if (low == 1135) entry.ref = ZrRef(ZrObjId(0, 1099, 0), 0, ZrClassId(kAged, 0));
      ASSERT_EQ(list.Append(entry), 0);
    }
    ZrQuery query(ZrPrefixQuery, 0);
    Range(query);
    EXPECT_EQ(bucket_->QRefQuery(list, ZrClassId(kAged, 0), &query, nullptr, nullptr, nullptr, keepAll, 0, 100,
                                 resource_.get()),
              0);
    query.FreeSubQueries();
    std::vector<uint32_t> left;
    std::vector<uint8_t> marks;
    ZrQRef entry;
    for (long i = 0; list.Get(entry, i, ZrSTART) == 0; ++i) {
      left.push_back(entry.ref.id.low);
      marks.push_back(entry.flags);
    }
    if (keepAll == 0) {
      EXPECT_EQ(left, (std::vector<uint32_t>{1031, 1039}));
    } else {
      EXPECT_EQ(left, (std::vector<uint32_t>{1031, 1002, 1099, 1039, 1050}));
      EXPECT_EQ(marks, (std::vector<uint8_t>{1, 2, 2, 1, 2}));
    }
  }
  HoldLoaded();
}

namespace {

// A kernel container of on-demand references in blocks of its own.
class RefContainer : public ZrBasicContainer {
 public:
  RefContainer() : ZrBasicContainer(1) {}
  ~RefContainer() override {
    for (auto& block : blocks) reinterpret_cast<ZrOnDemand*>(block.get())->~ZrOnDemand();
  }
  int PrepareInsert(void*& data, ZrBasicNode*& node, ZrBasicNode*) override {
    blocks.emplace_back(new unsigned char[sizeof(ZrOnDemand)]());
    data = blocks.back().get();
    node = nullptr;
    return 0;
  }
  ZrBasicNode* PostInsert(ZrBasicNode*) override { return nullptr; }
  int SetExpectedSize(unsigned long count) override {
    expected = count;
    return 0;
  }
  void IncrLength(unsigned long count) override { length += count; }
  uint32_t Low(size_t i) const { return reinterpret_cast<ZrOnDemand*>(blocks[i].get())->GetRef().id.low; }
  std::vector<std::unique_ptr<unsigned char[]>> blocks;
  unsigned long expected = 0;
  unsigned long length = 0;
};

}  // namespace

// Into a kernel container the results come as on-demand references, in
// serial order.
TEST_F(ExtentQueries, TheExtentsQueryIntoAKernelContainer) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 100));
  AgedExtent extent(Base());
  ASSERT_EQ(extent._Assign(resource_.get()), 0);
  Hold hold(*this);
  RefContainer container;
  ZrQuery query(ZrPrefixQuery, 0);
  Range(query);
  EXPECT_EQ(extent.Query(&query, static_cast<ZrBasicContainer*>(&container), nullptr, nullptr, nullptr), 0);
  query.FreeSubQueries();
  const std::vector<uint32_t> expected = Expected();
  EXPECT_EQ(container.expected, expected.size());
  EXPECT_EQ(container.length, expected.size());
  std::vector<uint32_t> got;
  for (size_t i = 0; i < container.blocks.size(); ++i) got.push_back(container.Low(i));
  EXPECT_EQ(got, expected);
}

namespace {

// The references a candidate's member leads to, listed by the test; the
// referenced objects are loaded and compared by the extent's host.
class ListedReferences : public ZrQTMemberAccess {
 public:
  explicit ListedReferences(ZrQLocalBucketHost& host) : host(host) {}
  int Locate(ZrQueryComparison* candidate, const ZrMemberElem& node, const unsigned char*& at,
             uint32_t& available, uint32_t& elements) override {
    return host.Locate(candidate, node, at, available, elements);
  }
  int Walk(ZrQueryComparison*, const ZrSubClassElem&, std::vector<ZrQTSubElement>& elements) override {
    for (const ZrRef& ref : refs) {
      elements.emplace_back();
      elements.back().ref = ref;
    }
    return 0;
  }
  int CompareThroughReference(const ZrRef& ref, ZrQTElem* subTree, int& status) override {
    return host.CompareThroughReference(ref, subTree, status);
  }
  ZrQLocalBucketHost& host;
  std::vector<ZrRef> refs;
};

}  // namespace

// A sub-query {EXIST} age = 1 over the references a member leads to loads
// the referenced objects up to the first that matches; a reference to an
// object that is not stored warns 2017 and is false.
TEST_F(ExtentQueries, ASubQueryThroughReferencesStopsAtTheDecidingObject) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 10));  // ages 0 to 9
  Hold hold(*this);
  ZrQuery query(ZrPrefixQuery, 0);
  int32_t one = 1;
  query.PutMember(ZrClassId(kAged, 0), 0, kZrTypeLong, 1, &one, 1, 1, 0);
  ZrQTree* built = nullptr;
  unsigned short sorts = 0;
  ASSERT_EQ(BuildQTree(cls_, &query, 0, sorts, built, nullptr), 0);
  query.FreeSubQueries();
  ZrSubClassElem sub(cls_);
  sub.subClassId = ZrClassId(kAged, 0);
  sub.SetQuantifier(1, 5);
  sub.SetSubTree(built->cast2ZrQTElem());
  const auto ref = [](uint32_t low) { return ZrRef(ZrObjId(0, low, 0), 0, ZrClassId(kAged, 0)); };
  struct Case {
    const char* name;
    std::vector<uint32_t> refs;
    int truth;
    int status;
    unsigned long loads;
  } cases[] = {
      {"the second matches", {1000, 1001, 1002, 1003}, 1, 0, 2},
      {"none matches", {1000, 1002}, 0, 0, 2},
      {"a deleted object is false", {99999}, 0, 2017, 1},
      {"a deleted object is skipped", {99999, 1001}, 1, 2017, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZrQLocalBucketHost host(bucket_, Base(), resource_.get(), nullptr);
    ListedReferences access(host);
    for (uint32_t low : c.refs) access.refs.push_back(ref(low));
    ZrQTBufCmpArgs candidate(nullptr, 0, ZrRef(), &access);
    int status = 0;
    EXPECT_EQ(sub.Match(&candidate, &status), c.truth);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(host.Loads(), c.loads);
  }


  // Object 1005, not loaded yet, locked for writing by another client.
  ADAM* file = db_->Switch()->GetDataFile();
  std::unique_ptr<BufResource> other(new BufResource(Base(), static_cast<uint16_t>(file->GetRecordHeaderSize())));
  ZrTransaction otherTransaction;
  ASSERT_EQ(otherTransaction.AttachResource(other.get()), 0);
  const ZrLockSpec write(WRITEvWRITE, FLAT);
  ZrRef locked = ref(1005);
  ZrBase::ZARN()->SetCurrentTransaction(&otherTransaction);
  const int taken = db_->Admin()->LockWatch(locked, &write, nullptr);
  ZrBase::ZARN()->SetCurrentTransaction(&transaction_);
  ASSERT_GE(taken, 0);
  {
    ZrQLocalBucketHost host(bucket_, Base(), resource_.get(), nullptr);
    host.SetLockWatch(&write, nullptr);
    ListedReferences access(host);
    access.refs = {ref(1005), ref(1000)};
    ZrQTBufCmpArgs candidate(nullptr, 0, ZrRef(), &access);
    int status = 0;
    EXPECT_EQ(sub.Match(&candidate, &status), 0);
    EXPECT_EQ(status, 2041);
    EXPECT_EQ(host.Loads(), 2u);
  }
  if (otherTransaction.DeregisterResource(Base()) == 0) other.release();
}

namespace {

constexpr uint16_t kFootPrint = 99;

// The foot-print class of the test: its records carry the new place as
// three longs (object number, database, class number).
class FootPrintClass : public ZrMetaPersClass {
 public:
  void* Make(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple, void*) override {
    return static_cast<ZrObject*>(new ZrPersistentFootPrint(base, id, tuple));
  }
  int LoadData(void* instance, ZrBuffer* buffer, int, unsigned long) override {
    int32_t words[3] = {0, 0, 0};
    if (buffer->Get(words, kZrTypeLong, 3) == 0) return -2025;
    auto* print = static_cast<ZrPersistentFootPrint*>(static_cast<ZrObject*>(instance));
    print->newRef = ZrRef(ZrObjId(0, static_cast<uint32_t>(words[0]), 0), static_cast<uint16_t>(words[1]),
                          ZrClassId(static_cast<uint16_t>(words[2]), 0));
    return 0;
  }
};

// The extent with a bucket for foot prints: a stored object can be moved.
class MovedTargets : public ExtentQueries {
 protected:
  void OpenBucket() override {
    ExtentQueries::OpenBucket();
    auto* desc = new FootPrintClass();
    desc->SetName(ZrString("ZrPersistentFootPrint"));
    desc->SetClassId(ZrClassId(kFootPrint, 0));
    desc->SetLinkState(2);
    desc->SetObjectId(ZrObjId(0, kFootPrint, 0));
    printHandle_.reset(new ZrMetaTypeHandle(desc->GetObjectId(), desc->GetClassId(), desc, Dict()));
    desc->SetOwnHandle(printHandle_.get());
    ZrClassId id(kFootPrint, 0);
    ASSERT_EQ(Mgr()->RegisterBucket(id, new QueryListBucket(desc, db_->GetBase())), 0);
  }
  void TearDown() override {
    ExtentQueries::TearDown();
    printHandle_.reset();
  }
  // The record of object `low` becomes a foot print naming `target`.
  void Move(uint32_t low, const ZrRef& target) {
    ZrRef print(ZrObjId(0, low, 0), 0, ZrClassId(kFootPrint, 0));
    ZrObjId id = print.id;
    unsigned short exists = 0;
    ZrPersClassBuffer buffer(resource_.get(), id, 0, 0, exists, SHALLOW);
    ZrRecordHeader header(print, ZrProperties{0});
    buffer.WriteHeader(header);
    const int32_t words[3] = {static_cast<int32_t>(target.id.low), static_cast<int32_t>(target.database),
                              static_cast<int32_t>(target.classId.number)};
    buffer.Put(words, kZrTypeLong, 3);
    FileTransactionManager* files = Base()->InternalTransaction();
    ASSERT_GE(files->Begin(nullptr, 0, 1), 0);
    ZrBucket* bucket = nullptr;
    ASSERT_EQ(db_->Admin()->StoreBuffer(resource_.get(), &buffer, print, nullptr, nullptr, 0, 0, bucket), 0);
    ASSERT_GE(files->Commit(nullptr, 0, 1), 0);
  }

  std::unique_ptr<ZrMetaTypeHandle> printHandle_;
};

}  // namespace

// A reference to a moved object follows its foot print: in this database
// the sub-query compares the object at the new place; a new place in
// another database is not reached from here and warns 2201.
TEST_F(MovedTargets, ASubQueryThroughAMovedObjectComparesItsNewPlace) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 10));  // ages 0 to 9
  const auto ref = [](uint32_t low, uint16_t database = 0) {
    return ZrRef(ZrObjId(0, low, 0), database, ZrClassId(kAged, 0));
  };
  ASSERT_NO_FATAL_FAILURE(Move(1005, ref(1001)));
  ASSERT_NO_FATAL_FAILURE(Move(1006, ref(1001, 9)));
  ASSERT_NO_FATAL_FAILURE(Move(1007, ref(1005)));  // moved twice
  Hold hold(*this);
  ZrQuery query(ZrPrefixQuery, 0);
  int32_t one = 1;
  query.PutMember(ZrClassId(kAged, 0), 0, kZrTypeLong, 1, &one, 1, 1, 0);
  ZrQTree* built = nullptr;
  unsigned short sorts = 0;
  ASSERT_EQ(BuildQTree(cls_, &query, 0, sorts, built, nullptr), 0);
  query.FreeSubQueries();
  ZrSubClassElem sub(cls_);
  sub.subClassId = ZrClassId(kAged, 0);
  sub.SetQuantifier(1, 5);
  sub.SetSubTree(built->cast2ZrQTElem());
  const struct {
    const char* name;
    uint32_t low;
    int truth;
    int status;
  } cases[] = {
      {"moved within the database", 1005, 1, 0},
      {"moved into another database", 1006, 0, 2201},
      {"moved twice", 1007, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZrQLocalBucketHost host(bucket_, Base(), resource_.get(), nullptr);
    ListedReferences access(host);
    access.refs = {ref(c.low)};
    ZrQTBufCmpArgs candidate(nullptr, 0, ZrRef(), &access);
    int status = 0;
    EXPECT_EQ(sub.Match(&candidate, &status), c.truth);
    EXPECT_EQ(status, c.status);
  }
  // The reference list of a sub-reference query gets the other database's
  // place to resolve there.
  ZrQLocalBucketHost host(bucket_, Base(), resource_.get(), nullptr);
  ZrRef reached = ref(1006);
  EXPECT_EQ(host.CompareThroughReference(built->cast2ZrQTElem(), ref(1006), reached), -2204);
  EXPECT_EQ(reached, ref(1001, 9));
  reached = ref(1005);
  EXPECT_EQ(host.CompareThroughReference(built->cast2ZrQTElem(), ref(1005), reached), 1);
}

namespace {

// The door that checks every object on its own, as the loop did before it
// read its objects in batches.
class SingleChecks : public ZrQLocalBucketHost {
 public:
  using ZrQLocalBucketHost::ZrQLocalBucketHost;
  void ReadAhead(ZrQPTask*, ZrQTElem*, const ZrRef*, size_t, uint8_t*) override {}
};

}  // namespace

// The sequential loop reads its objects in batches of stored images; the
// objects the image cannot speak for are still checked one by one: one
// changed in memory, one whose descriptor says deleted, foot prints to a
// place in this database and in another, one that vanished at a batch's
// edge. Each query answers with the same code, the same results in the
// same order, and the same loads as the single checks.
TEST_F(MovedTargets, TheLoopsBatchesAnswerAsTheSingleChecks) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 300));  // ages i % 100
  const auto ref = [](uint32_t low, uint16_t database = 0) {
    return ZrRef(ZrObjId(0, low, 0), database, ZrClassId(kAged, 0));
  };
  ASSERT_NO_FATAL_FAILURE(Move(1070, ref(1017)));
  ASSERT_NO_FATAL_FAILURE(Move(1130, ref(1001, 9)));
  ZrObjMgr* objects = db_->Admin()->GetObjMgr();
  ASSERT_GE(objects->Clean(&transaction_), 0);
  // The extent's references carry the records' places.
  const auto listed = [&](uint32_t low) {
    for (const ZrRef& entry : bucket_->extent)
      if (entry.id.low == low) return entry;
    return ref(low);
  };
  // 1217 (age 17) deleted by its descriptor, which its load left.
  int32_t seventeen = 17;
  ZrObject* doomed = nullptr;
  ZrRef deleted = listed(1217);
  ASSERT_EQ(Mgr()->Get(&doomed, deleted, Base(), nullptr, nullptr, nullptr, resource_.get(), 0), 0);
  ASSERT_NE(doomed, nullptr);
  doomed->Forget(nullptr, nullptr);
  ForgetLoaded();
  ZrObjectDesc* gone = nullptr;
  ASSERT_EQ(objects->FindDescriptor(listed(1217), gone), 0);
  ASSERT_NE(gone, nullptr);
  gone->SetStateFlags(ZR_DESC_DELETED);
  Hold hold(*this);
  // 1005 changed in memory to age 17, not stored.
  ZrObject* held = nullptr;
  ZrRef changed = listed(1005);
  ASSERT_EQ(Mgr()->Get(&held, changed, Base(), nullptr, nullptr, nullptr, resource_.get(), 0), 0);
  ASSERT_NE(held, nullptr);
  ZrMemberParam* age = nullptr;
  ASSERT_EQ(cls_->GetMemberParam(age, 0, ZrSTART), 0);
  std::memcpy(static_cast<unsigned char*>(cls_->GetObjectAddress(held)) + age->GetOffset(), &seventeen,
              sizeof seventeen);
  // Gone before the second batch starts.
  bucket_->extent.insert(bucket_->extent.begin() + 63, ref(99999));

  int32_t low = 30, high = 40;
  const struct {
    const char* name;
    std::function<void(ZrQuery&)> build;
    bool seventeen;  // finds age 17
  } cases[] = {
      {"age == 17", [&](ZrQuery& q) { q.PutMember(ZrClassId(kAged, 0), 0, kZrTypeLong, 1, &seventeen, 1, 1, 0); },
       true},
      {"30 <= age < 40 sorted by serial", [](ZrQuery& q) { Range(q, true); }, false},
      {"30 <= age < 40 or age == 17",
       [&](ZrQuery& q) {
         q.SetBoolOp(kZrQueryOr);
         q.SetBoolOp(kZrQueryAnd);
         q.PutMember(ZrClassId(kAged, 0), 0, kZrTypeLong, 1, &low, 5, 1, 0);
         q.PutMember(ZrClassId(kAged, 0), 0, kZrTypeLong, 1, &high, 2, 1, 0);
         q.PutMember(ZrClassId(kAged, 0), 0, kZrTypeLong, 1, &seventeen, 1, 1, 0);
       },
       true},
  };
  struct Outcome {
    int answer = 0;
    std::vector<uint32_t> found;  // in the order delivered
    unsigned long loads = 0, images = 0;
  };
  const auto run = [&](ZrQLocalBucketHost& host, ZrLList& list, const std::function<void(ZrQuery&)>& build) {
    Outcome out;
    ZrQuery query(ZrPrefixQuery, 0);
    build(query);
    ZrQBucketQuery loop(Base(), Base()->GetTypeMgr(), &host, &host, Base()->GetExcept());
    out.answer = loop.Query(cls_, &query, nullptr, nullptr, nullptr);
    query.FreeSubQueries();
    for (uint32_t i = 0; i < list.GetCount(); ++i) {
      ZrRef found;
      list.Get(i, &found);
      out.found.push_back(found.id.low);
    }
    out.loads = host.Loads();
    out.images = host.ImageChecks();
    return out;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A first run leaves descriptors of what it loaded, which the runs
    // compared then find alike. The places foot prints lead to are loaded
    // through the foot prints' references, which name no record in the
    // fixture: their descriptors learn their records when the second run
    // loads them through the extent.
    ZrLList firstList, secondList, singleList, batchList;
    SingleChecks first(bucket_, Base(), resource_.get(), &firstList);
    SingleChecks second(bucket_, Base(), resource_.get(), &secondList);
    SingleChecks single(bucket_, Base(), resource_.get(), &singleList);
    ZrQLocalBucketHost batched(bucket_, Base(), resource_.get(), &batchList);
    run(first, firstList, c.build);
    run(second, secondList, c.build);
    const Outcome many = run(batched, batchList, c.build);
    const Outcome one = run(single, singleList, c.build);
    EXPECT_EQ(many.answer, one.answer);
    EXPECT_EQ(many.found, one.found);
    EXPECT_EQ(many.loads, one.loads);
    EXPECT_EQ(many.images, one.images);
    // The single checks saw the fixture: the change in memory found, the
    // deleted object and the vanished one skipped with a warning, and the
    // rest checked on the images.
    EXPECT_GT(one.answer, 0);
    EXPECT_EQ(std::find(one.found.begin(), one.found.end(), 1005u) != one.found.end(), c.seventeen);
    EXPECT_EQ(std::find(one.found.begin(), one.found.end(), 1217u), one.found.end());
    EXPECT_GT(many.images, 250u);
  }
  gone->ClearStateFlags(ZR_DESC_DELETED);
}

// The seal of a moved object is not checked at its old place: -2204; the
// object beside it is checked as usual.
TEST_F(MovedTargets, TheSealCheckOfAMovedObjectAnswersMoved) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 3));
  ASSERT_NO_FATAL_FAILURE(Move(1001, ZrRef(ZrObjId(0, 1002, 0), 0, ZrClassId(kAged, 0))));
  ZrSealVerifyDataList list;
  for (uint32_t low : {1000u, 1001u}) {
    ZrSealVerifyData data;
    data.ref = ZrRef(ZrObjId(0, low, 0), 0, ZrClassId(kAged, 0));
    data.seal = SealOf(low);
    ASSERT_EQ(list.Append(data), 0);
  }
  ZrLList results;
  EXPECT_EQ(db_->Admin()->VerifySealOfObjects(resource_.get(), &list, nullptr, nullptr, &results), 4102);
  std::vector<int32_t> got(results.GetCount());
  for (uint32_t i = 0; i < results.GetCount(); ++i) results.Get(i, &got[i]);
  EXPECT_EQ(got, (std::vector<int32_t>{0, -2204}));
}

namespace {

// The references each loaded candidate's member leads to, listed by the
// test per candidate; every reference followed at once is counted.
class CandidateReferences : public ZrQTMemberAccess {
 public:
  explicit CandidateReferences(ZrQLocalBucketHost& host) : host(host) {}
  int Locate(ZrQueryComparison* candidate, const ZrMemberElem& node, const unsigned char*& at,
             uint32_t& available, uint32_t& elements) override {
    return host.Locate(candidate, node, at, available, elements);
  }
  int Walk(ZrQueryComparison* candidate, const ZrSubClassElem&, std::vector<ZrQTSubElement>& elements) override {
    ZrRef owner;
    static_cast<ZrObject*>(static_cast<ZrQTMemoryCmpArgs*>(candidate)->object)->GetRef(owner);
    for (uint32_t low : refs[owner.id.low]) {
      elements.emplace_back();
      elements.back().ref = ZrRef(ZrObjId(0, low, 0), databases[{owner.id.low, low}], ZrClassId(kAged, 0));
    }
    return 0;
  }
  int CompareThroughReference(const ZrRef& ref, ZrQTElem* subTree, int& status) override {
    ++followed;
    return host.CompareThroughReference(ref, subTree, status);
  }
  ZrQLocalBucketHost& host;
  std::map<uint32_t, std::vector<uint32_t>> refs;
  // The database number of a candidate's reference (0 unless named).
  std::map<std::pair<uint32_t, uint32_t>, uint16_t> databases;
  int followed = 0;
};

}  // namespace

// Objects in memory checked in two passes: the first collects the
// references of the sub-query element without following any, the lists
// are resolved on the stored objects, and the second pass decides with
// their marks. The results are those of following each reference at once.
TEST_F(ExtentQueries, TwoPassesOverObjectsInMemoryDecideByTheResolvedLists) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 10));  // ages 0 to 9
  Hold hold(*this);
  std::vector<ZrObject*> objects;
  for (uint32_t low = 1002; low <= 1007; ++low) {
    ZrObject* object = nullptr;
    ZrRef ref(ZrObjId(0, low, 0), 0, ZrClassId(kAged, 0));
    ASSERT_EQ(Mgr()->Get(&object, ref, Base(), nullptr, nullptr, nullptr, resource_.get(), 0), 0);
    objects.push_back(object);
  }
  // Candidate -> the objects its member refers to (99999 is not stored).
  const std::map<uint32_t, std::vector<uint32_t>> refs = {
      {1002, {1003, 1001}}, {1003, {1004, 1005}}, {1004, {}},
      {1005, {1001}},       {1006, {1000, 1001, 1001}}, {1007, {99999, 1001}}};
  auto member = [&](int32_t value, unsigned short bits) {
    ZrQuery query(ZrPrefixQuery, 0);
    EXPECT_EQ(query.PutMember(ZrClassId(kAged, 0), 0, kZrTypeLong, 1, &value, bits, 1, 0), 0);
    ZrQTree* built = nullptr;
    unsigned short sorts = 0;
    EXPECT_EQ(BuildQTree(cls_, &query, 0, sorts, built, nullptr), 0);
    query.FreeSubQueries();
    return built != nullptr ? built->cast2ZrQTElem() : nullptr;
  };
  // age = 1 on what the references lead to, under the quantifier.
  auto sub = [&](uint32_t count, uint16_t mode) {
    auto* element = new ZrSubClassElem(cls_);
    element->subClassId = ZrClassId(kAged, 0);
    element->SetQuantifier(count, mode);
    element->SetSubTree(member(1, 1));
    return static_cast<ZrQTElem*>(element);
  };
  auto join = [](ZrBoolOpElem* op, ZrQTElem* left, ZrQTElem* right) {
    op->SetOperands(left, right);
    return std::unique_ptr<ZrQTElem>(op);
  };
  struct Case {
    const char* name;
    std::unique_ptr<ZrQTElem> tree;
    std::vector<uint32_t> objects;
  };
  Case cases[] = {
      {"exists", std::unique_ptr<ZrQTElem>(sub(1, 5)), {1002, 1005, 1006, 1007}},
      {"exactly two", std::unique_ptr<ZrQTElem>(sub(2, 1)), {1006}},
      {"for all", std::unique_ptr<ZrQTElem>(sub(0xFFFFFFFF, 1)), {1004, 1005}},
      {"age <= 3 or exists", join(new ZrOrElem(), member(3, 3), sub(1, 5)), {1002, 1003, 1005, 1006, 1007}},
      {"age >= 5 and exists", join(new ZrAndElem(), member(5, 5), sub(1, 5)), {1005, 1006, 1007}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.tree, nullptr);
    ZrQLocalBucketHost host(bucket_, Base(), resource_.get(), nullptr);
    CandidateReferences access(host);
    access.refs = refs;
    std::vector<int> matched;
    const int answer = ZrQCheckInMemory(Base(), resource_.get(), c.tree.get(), objects, &access, matched);
    EXPECT_EQ(answer, 2017);  // the reference to 99999, marked as not matching
    std::vector<uint32_t> kept;
    for (size_t i = 0; i < objects.size(); ++i)
      if (matched[i] != 0) kept.push_back(1002 + static_cast<uint32_t>(i));
    EXPECT_EQ(kept, c.objects);
    EXPECT_EQ(access.followed, 0);
    // The same objects when each reference is followed at once.
    std::vector<uint32_t> direct;
    for (size_t i = 0; i < objects.size(); ++i) {
      ZrQTMemoryCmpArgs args(objects[i], &access);
      int status = 0;
      if (c.tree->Match(&args, &status) > 0) direct.push_back(1002 + static_cast<uint32_t>(i));
    }
    EXPECT_EQ(direct, c.objects);
    EXPECT_GT(access.followed, 0);
  }
}

// A reference list holding references of this database and of another
// one is resolved a database at a time: the local entries are marked
// first, and a database that cannot be reached ends the resolution with
// the error of its look-up instead of counting its entries as not
// matching.
TEST_F(ExtentQueries, ReferenceListsAreResolvedADatabaseAtATime) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 10));  // ages 0 to 9
  Hold hold(*this);
  std::vector<ZrObject*> objects;
  for (uint32_t low : {1002u, 1005u}) {
    ZrObject* object = nullptr;
    ZrRef ref(ZrObjId(0, low, 0), 0, ZrClassId(kAged, 0));
    ASSERT_EQ(Mgr()->Get(&object, ref, Base(), nullptr, nullptr, nullptr, resource_.get(), 0), 0);
    objects.push_back(object);
  }
  ZrQuery query(ZrPrefixQuery, 0);
  int32_t one = 1;
  ASSERT_EQ(query.PutMember(ZrClassId(kAged, 0), 0, kZrTypeLong, 1, &one, 1, 1, 0), 0);
  ZrQTree* built = nullptr;
  unsigned short sorts = 0;
  ASSERT_EQ(BuildQTree(cls_, &query, 0, sorts, built, nullptr), 0);
  query.FreeSubQueries();
  auto* element = new ZrSubClassElem(cls_);
  element->subClassId = ZrClassId(kAged, 0);
  element->SetQuantifier(1, 5);
  element->SetSubTree(built->cast2ZrQTElem());
  std::unique_ptr<ZrQTElem> tree(element);
  ZrQLocalBucketHost host(bucket_, Base(), resource_.get(), nullptr);
  CandidateReferences access(host);
  access.refs = {{1002, {1003, 1001}}, {1005, {1001, 1004}}};
  for (uint16_t database : {uint16_t{0}, uint16_t{9}}) {
    SCOPED_TRACE(database);
    access.databases[{1005, 1001}] = database;
    ZrQMemoryPasses passes(Base(), resource_.get(), tree.get(), 0, &access);
    EXPECT_EQ(passes.Lists(), 1);
    int warning = 0;
    for (int32_t i = 0; i < 2; ++i) EXPECT_EQ(passes.First(objects[i], i, nullptr, nullptr, warning), 1);
    ASSERT_TRUE(passes.AnyAside());
    const int resolved = passes.Resolve();
    if (database == 0) {
      EXPECT_EQ(resolved, 0);
      EXPECT_EQ(passes.Second(objects[1], 1, warning), 1);
    } else {
      // Database 9 is not in this database's directory (-2005).
      EXPECT_EQ(resolved, -2005);
    }
    // The local entries were resolved either way.
    EXPECT_EQ(passes.Second(objects[0], 0, warning), 1);
    EXPECT_EQ(warning, 0);
    EXPECT_EQ(access.followed, 0);
  }
}

// The warnings that let a query skip an object whose load failed (a
// locked object: 2041).
TEST(QueryReferenceWarning, FailuresBecomeWarnings) {
  const std::pair<int, int> cases[] = {{-2310, 2310}, {-2201, 2201}, {-2040, 2041}, {-2041, 2041},
                                       {-2017, 2017}, {-2030, 2017}, {-2204, -2204}, {-2027, -2027},
                                       {0, 0},        {2017, 2017}};
  for (const auto& [failure, warning] : cases) EXPECT_EQ(ZrQReferenceWarning(failure), warning) << failure;
}

// A task prints its class by name, "ZrObject" when the class is unknown.
TEST_F(ExtentQueries, ATaskWithoutClassPrintsZrObject) {
  ZrQLocalBucketHost host(bucket_, Base(), resource_.get(), nullptr);
  ZrQPlan plan(ZrClassId(kAged, 0), nullptr);
  auto* known = new ZrQPTask(&plan, ZrClassId(kAged, 0), nullptr, nullptr, nullptr, 1, nullptr, nullptr);
  plan.Append(known);
  auto* unknown = new ZrQPTask(&plan, ZrClassId(4711, 0), nullptr, nullptr, nullptr, 0, nullptr, nullptr);
  plan.Append(unknown);
  EXPECT_NE(ZrQPrintTask(known, 0, &host).find(" on class Aged  depends on: "), std::string::npos);
  EXPECT_NE(ZrQPrintTask(unknown, 0, &host).find(" on class ZrObject  depends on: "), std::string::npos);
}

// Seals on two objects of which one changed since the caller saw it: 4102
// with the results 0 and -2043; as seen, both pass; an object that is not
// stored gives its fetch failure.
TEST_F(ExtentQueries, SealVerificationFindsTheChangedObject) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 2));
  ASSERT_NE(cls_->GetSealParam(), nullptr);
  const auto entry = [](uint32_t low, const ZrSeal& seal, uint16_t flags) {
    ZrSealVerifyData data;
    data.ref = ZrRef(ZrObjId(0, low, 0), 0, ZrClassId(kAged, 0));
    data.seal = seal;
    data.flags = flags;
    return data;
  };
  const ZrLockSpec read(READvWRITE, FLAT);
  struct Case {
    const char* name;
    std::vector<ZrSealVerifyData> elements;
    int answer;
    std::vector<int32_t> results;
  } cases[] = {
      {"one changed", {entry(1000, SealOf(1000), 0), entry(1001, SealOf(1000), 0)}, 4102, {0, -2043}},
      {"both as seen", {entry(1000, SealOf(1000), 2), entry(1001, SealOf(1001), 1)}, 0, {0, 0}},
      {"not stored", {entry(99999, SealOf(1000), 0)}, 4102, {-2017}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZrSealVerifyDataList list;
    for (const ZrSealVerifyData& e : c.elements) ASSERT_EQ(list.Append(e), 0);
    ZrLList results;
    EXPECT_EQ(db_->Admin()->VerifySealOfObjects(resource_.get(), &list, &read, nullptr, &results), c.answer);
    std::vector<int32_t> got(results.GetCount());
    for (uint32_t i = 0; i < results.GetCount(); ++i) results.Get(i, &got[i]);
    EXPECT_EQ(got, c.results);
  }
  EXPECT_EQ(db_->Admin()->VerifySealOfObjects(resource_.get(), nullptr, nullptr, nullptr, nullptr), -2002);
}

// The lock an element asks for is taken for the fetch: an object that
// passes keeps it, one whose seal differs gives it up again and stays
// registered for the client only; likewise a watch. Without either both
// stay registered as the fetch left them. Each case checks two
// objects of its own, the first as seen and the second changed.
TEST_F(ExtentQueries, AFailedSealCheckGivesUpTheLockOfItsFetch) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 6));
  const ZrLockSpec read(READvWRITE, FLAT);
  const ZrWatchSpec watch(0x1, FLAT);
  struct Case {
    const char* name;
    uint16_t flags;  // 2 the lock, 1 the watch
    uint32_t first;
  };
  const Case cases[] = {{"locked", 2, 1000}, {"watched", 1, 1002}, {"neither", 0, 1004}};
  ZrObjMgr* objects = db_->Admin()->GetObjMgr();
  ASSERT_NE(objects, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZrSealVerifyDataList list;
    for (uint32_t low : {c.first, c.first + 1}) {
      ZrSealVerifyData data;
      data.ref = ZrRef(ZrObjId(0, low, 0), 0, ZrClassId(kAged, 0));
      data.seal = SealOf(c.first);  // as seen for the first only
      data.flags = c.flags;
      ASSERT_EQ(list.Append(data), 0);
    }
    ZrLList results;
    EXPECT_EQ(db_->Admin()->VerifySealOfObjects(resource_.get(), &list, &read, &watch, &results), 4102);
    std::vector<int32_t> got(results.GetCount());
    for (uint32_t i = 0; i < results.GetCount(); ++i) results.Get(i, &got[i]);
    EXPECT_EQ(got, (std::vector<int32_t>{0, -2043}));
    struct Held {
      size_t locks = 0, watches = 0;
      bool client = false;
    };
    auto held = [&](uint32_t low) {
      Held out;
      ZrObjectDesc* desc = nullptr;
      if (objects->FindDescriptor(ZrRef(ZrObjId(0, low, 0), 0, ZrClassId(kAged, 0)), desc) != 0 || desc == nullptr)
        return out;
      out.locks = desc->GetLocks().size();
      out.watches = desc->GetWatches().size();
      out.client = desc->FindClient(resource_.get()) != nullptr;
      return out;
    };
    const Held passed = held(c.first);
    EXPECT_EQ(passed.locks, c.flags == 2 ? 1u : 0u);
    EXPECT_EQ(passed.watches, c.flags == 1 ? 1u : 0u);
    EXPECT_TRUE(passed.client);
    const Held changed = held(c.first + 1);
    EXPECT_EQ(changed.locks, 0u);
    EXPECT_EQ(changed.watches, 0u);
    EXPECT_TRUE(changed.client);
  }
}

// The local door finds the seal member in a stored image of its class:
// the seal check passes the image of the object the expected seal was
// stored with and refuses the others. A candidate in memory has no stored
// seal.
TEST_F(ExtentQueries, TheSealOfAStoredImageIsFoundInTheRecord) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 3));
  ZrQLocalBucketHost host(bucket_, Base(), resource_.get(), nullptr);
  ZrTypeMgr* types = Base()->GetTypeMgr();
  unsigned char expected[32] = {};
  const ZrSeal seal = SealOf(1001);
  ASSERT_NE(types->Store(kZrTypeSeal, expected, &seal, kZrFormatNative, 1), 0u);
  ZrQTSealCheckElem check(types, 0);
  ASSERT_EQ(check.SetValue(expected), 0);
  for (uint32_t low : {1000u, 1001u, 1002u}) {
    SCOPED_TRACE(low);
    ZrRef ref(ZrObjId(0, low, 0), 0, ZrClassId(kAged, 0));
    ZrPersClassBuffer* buffer = nullptr;
    ZrBucket* bucket = nullptr;
    ASSERT_EQ(db_->Admin()->GetBuf(resource_.get(), buffer, ref, nullptr, nullptr, 0, 0, nullptr, 0, nullptr, nullptr,
                                   nullptr, nullptr, 0, bucket, nullptr),
              0);
    std::unique_ptr<ZrPersClassBuffer> owned(buffer);
    ASSERT_NE(buffer->GetBIData(), nullptr);
    uint32_t length = static_cast<uint32_t>(buffer->GetBIData()->GetSize());
    const unsigned char* image = buffer->GetBIData()->GetPtr(0, &length);
    // The image of the object behind the data file's own record prefix.
    const uint32_t prefix = db_->Switch()->GetDataFile()->GetRecordHeaderSize();
    ASSERT_NE(image, nullptr);
    ASSERT_GT(length, prefix);
    ZrQTBufCmpArgs args(image + prefix, length - prefix, ref, &host);
    int status = 0;
    EXPECT_EQ(check.Match(&args, &status), low == 1001 ? 1 : 0);
    EXPECT_EQ(status, 0);
  }
  ZrQTMemoryCmpArgs memory(nullptr, &host);
  const unsigned char* at = nullptr;
  uint32_t available = 0;
  EXPECT_EQ(host.LocateSeal(&memory, at, available), -2999);
}

// At trace level 0 a query writes nothing on the console; at level 1 the
// optimised tree is printed sideways.
TEST_F(ExtentQueries, AtLevelZeroNothingIsWritten) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 20));
  for (const char* level : {"0", "1"}) {
    SCOPED_TRACE(level);
    TestConfig config;
    config.Set("debug", "query", level);
    DefaultConfig(&config);
    ZrResetQueryExecSettings();
    AgedExtent extent(Base());
    ASSERT_EQ(extent._Assign(resource_.get()), 0);
    ZrObjectSet result(ZrACCESS_POINTER, ZrSET_L, Base(), 0, nullptr);
    ASSERT_EQ(result._Assign(resource_.get()), 0);
    Hold hold(*this);
    ZrQuery query(ZrPrefixQuery, 0);
    Range(query);
    std::string text;
    {
      Traced traced;
      EXPECT_EQ(extent.Query(&query, &result, nullptr, nullptr, nullptr), 0);
      text = traced.Text();
    }
    query.FreeSubQueries();
    if (level[0] == '0') {
      EXPECT_EQ(text, "");
    } else {
      EXPECT_NE(text.find("optimized Tree :\n"
                          "  /-TYPE {'age' >= '30'}(val=20)(ST-);\n"
                          "/-AND(val=20)(ST-);\n"
                          "  \\-TYPE {'age' < '40'}(val=20)(ST-);\n"
                          "AND(val=20)(ST-);\n"
                          "\\-1.SORT(ASC) on 'serial' of long; (val=20)(ST-);\n"),
                std::string::npos)
          << text;
    }
    // The set's references in its order, read without loading.
    std::vector<ZrRef> refs;
    ASSERT_EQ(result.GetReferences(refs), 0);
    std::vector<uint32_t> lows;
    for (const ZrRef& ref : refs) lows.push_back(ref.id.low);
    EXPECT_EQ(lows, Contents(result));
  }
  DefaultConfig(nullptr);
  ZrResetQueryExecSettings();
}

// A query filter on a cursor of the extent, which has no positional index:
// the filter walks the extent ("Filter : index not used for compare") and
// the objects decide, forwards and backwards; removing it resets the
// cursor's total to the extent's count; a sorting query needs the
// settings' permission and cannot be walked by the cursor moves.
TEST_F(ExtentQueries, AFilterOnACursorWalksTheExtentWhenNoIndexServes) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1, 50));
  Hold hold(*this);
  const ZrClassId id(kAged, 0);
  int error = 0;
  ZrBucketCru* cursor = bucket_->CreateCursor(resource_.get(), &error, -2);
  ASSERT_NE(cursor, nullptr);
  ZrLocalBucketCru* local = cursor->cast2ZrLocalBucketCru();
  ASSERT_NE(local, nullptr);
  TestConfig config;
  config.Set("debug", "query", "1");
  DefaultConfig(&config);
  ZrResetQueryExecSettings();
  ZrQuery query(ZrPrefixQuery, 0);
  query.SetBoolOp(kZrQueryAnd);
  int32_t low = 30, high = 40;
  query.PutMember(id, 0, kZrTypeLong, 1, &low, 5, 1, 0);
  query.PutMember(id, 0, kZrTypeLong, 1, &high, 2, 1, 0);
  uint16_t sorts = 9;
  // Level 1 traces every installation: the console is caught throughout.
  Traced traced;
  ASSERT_EQ(bucket_->SetFilter(cursor, id, &query, id, &sorts, 0), 0);
  EXPECT_NE(traced.Text().find("Filter : index not used for compare\n"), std::string::npos) << traced.Text();
  query.FreeSubQueries();
  EXPECT_EQ(sorts, 0);
  EXPECT_EQ(local->IsFilter(), 1);
  EXPECT_EQ(local->total, 50);
  auto walk = [&](bool backwards) {
    std::vector<uint32_t> seen;
    ZrRef ref;
    int r = bucket_->FilteredSeek(cursor, 0, backwards ? 2 : 0, ref, 0);
    for (; r == 0 && seen.size() < 60; r = bucket_->FilteredSeek(cursor, backwards ? -1 : 1, 1, ref, 0))
      seen.push_back(ref.id.low);
    EXPECT_EQ(r, -2005);
    return seen;
  };
  // Object n holds age n - 1.
  EXPECT_EQ(walk(false), (std::vector<uint32_t>{31, 32, 33, 34, 35, 36, 37, 38, 39, 40}));
  EXPECT_EQ(walk(true), (std::vector<uint32_t>{40, 39, 38, 37, 36, 35, 34, 33, 32, 31}));
  // Through the filtered seek with statistics: every object compared.
  ZrQListEntry entry(nullptr, ZrRef());
  ZrQFilterStatistic statistic(0, "");
  ASSERT_EQ(bucket_->_FilteredSeek(cursor, 9, 0, entry, 1, 0, nullptr, &statistic), 0);
  EXPECT_EQ(entry.ref.id.low, 40u);
  EXPECT_EQ(statistic.compares, 40u);
  EXPECT_EQ(statistic.hits, 10u);

  // Removal: the whole extent again.
  local->total = 0;
  ASSERT_EQ(bucket_->SetFilter(cursor, id, nullptr, id, nullptr, 0), 0);
  EXPECT_EQ(local->IsFilter(), 0);
  EXPECT_EQ(local->total, 50);
  ZrRef ref;
  EXPECT_EQ(bucket_->FilteredSeek(cursor, 0, 0, ref, 0), -2998);

  // Sorting: refused without bit 0x1, then installed with it but not
  // walked by the cursor moves.
  ZrQuery sorted(ZrPrefixQuery, 0);
  Range(sorted);
  EXPECT_EQ(bucket_->SetFilter(cursor, id, &sorted, id, &sorts, 0), -2002);
  EXPECT_EQ(local->IsFilter(), 0);
  ASSERT_EQ(bucket_->SetFilter(cursor, id, &sorted, id, &sorts, 1), 0);
  EXPECT_EQ(sorts, 1);
  EXPECT_EQ(bucket_->FilteredSeek(cursor, 0, 0, ref, 0), -2002);
  ASSERT_EQ(bucket_->FilteredSeek(cursor, 0, 0, ref, 1), 0);
  EXPECT_EQ(ages_[ref.id.low], 30);
  sorted.FreeSubQueries();
  bucket_->DeleteCursor(cursor);
}

// The class extent installs and removes a filter through its bucket; while
// filtered its count is unknown.
// The extent's queries with the process's lock set at level 9, so that the
// database's base locks through its reader-writer mutex.
class LockedExtentQueries : public ExtentQueries {
 protected:
  void Configure() override {
    previous_ = ZrProcessThreadMgr();
    if (previous_ == nullptr) {
      own_.reset(new ZrThreadMgr(nullptr, ZrThreadMgr::GetAllCS(), 0));
      ZrProcessThreadMgr() = own_.get();
    }
  }
  void TearDown() override {
    ExtentQueries::TearDown();
    ZrProcessThreadMgr() = previous_;
    own_.reset();
  }

  ZrThreadMgr* previous_ = nullptr;
  std::unique_ptr<ZrThreadMgr> own_;
};

// With "filteredSeekConcurrency" 1 a long filtered seek gives up the
// database's reader lock after every entry: a writer already waiting when
// the seek starts gets in before the seek can take the lock again, so it
// has been in by the time the seek answers. A thread holding a second
// reader level keeps the lock, and the writer comes only after it.
TEST_F(LockedExtentQueries, ALongFilteredSeekLetsAWaitingWriterIn) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1, 50));
  Hold hold(*this);
  ZrThreadMgr* threads = Base()->ThreadMgr();
  ASSERT_NE(threads, nullptr);
  TestConfig config;
  config.Set("", "filteredSeekConcurrency", "1");
  DefaultConfig(&config);
  ZrResetFilterSettings();
  const ZrClassId id(kAged, 0);
  int error = 0;
  ZrBucketCru* cursor = bucket_->CreateCursor(resource_.get(), &error, -2);
  ASSERT_NE(cursor, nullptr);
  ZrQuery query(ZrPrefixQuery, 0);
  int32_t from = 45;
  query.PutMember(id, 0, kZrTypeLong, 1, &from, 5, 1, 0);
  uint16_t sorts = 0;
  ASSERT_EQ(bucket_->SetFilter(cursor, id, &query, id, &sorts, 0), 0);
  query.FreeSubQueries();
  // The manager's status shows the writer waiting for the readers.
  auto writerWaits = [&] {
    Traced traced;
    threads->PrintStatus();
    return traced.Text().find("wait_wr #1") != std::string::npos;
  };
  for (int levels : {1, 2}) {
    SCOPED_TRACE(levels == 1 ? "one reader level" : "two reader levels");
    for (int i = 0; i < levels; ++i) threads->BeginReader("test");
    ASSERT_EQ(threads->HoldsOneReader(), levels == 1);
    std::atomic<bool> writerIn{false};
    std::thread writer([&] {
      threads->BeginWriter("writer", 0);
      writerIn = true;
      threads->EndWriter("writer", 0);
    });
    while (!writerWaits()) ZrThreadSwitch();
    ZrRef ref;
    const int answer = bucket_->FilteredSeek(cursor, 0, 0, ref, 0);
    const bool inDuringSeek = writerIn;
    for (int i = 0; i < levels; ++i) threads->EndReader("test");
    writer.join();
    EXPECT_EQ(answer, 0);
    // Object n holds age n - 1.
    EXPECT_EQ(ref.id.low, 46u);
    EXPECT_EQ(inDuringSeek, levels == 1);
    EXPECT_TRUE(writerIn);
    EXPECT_FALSE(threads->HoldsOneReader());
  }
  bucket_->DeleteCursor(cursor);
  DefaultConfig(nullptr);
  ZrResetFilterSettings();
}

// The extent's queries in a process that runs with one section for
// everything (level 4), made a detecting section so that its status shows
// a thread waiting for it. The database's own lock set then locks nothing.
class OneSectionExtentQueries : public ExtentQueries {
 protected:
  void Configure() override {
    previous_ = ZrProcessThreadMgr();
    if (ZrGetCritSectCritSect() == nullptr) {
      detectionLock_ = ZrMakeCritSectCritSect();
      ZrGetCritSectCritSect() = detectionLock_;
    }
    const int detection = ZrGetDeadLockDetectionEnabled();
    ZrGetDeadLockDetectionEnabled() = 1;
    own_.reset(new ZrThreadMgr(nullptr, ZrThreadMgr::GetOneCS(), 0));
    ZrGetDeadLockDetectionEnabled() = detection;
    ZrProcessThreadMgr() = own_.get();
  }
  void TearDown() override {
    ExtentQueries::TearDown();
    ZrProcessThreadMgr() = previous_;
    own_.reset();
    if (detectionLock_ != nullptr) {
      ZrGetCritSectCritSect() = nullptr;
      delete detectionLock_;
    }
  }

  ZrThreadMgr* previous_ = nullptr;
  std::unique_ptr<ZrThreadMgr> own_;
  ZrCritSect* detectionLock_ = nullptr;
};

// With one section for everything, a long filtered seek leaves that
// section after every entry ("filteredSeekConcurrency" 1) and enters it
// again: a thread already waiting for it gets in before the seek answers.
// Entered twice, the section stays held, and the thread comes after.
TEST_F(OneSectionExtentQueries, ALongFilteredSeekLetsAThreadWaitingForTheSectionIn) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1, 50));
  Hold hold(*this);
  ZrThreadMgr* process = ZrProcessThreadMgr();
  ASSERT_TRUE(process->HasOneCS());
  TestConfig config;
  config.Set("", "filteredSeekConcurrency", "1");
  DefaultConfig(&config);
  ZrResetFilterSettings();
  const ZrClassId id(kAged, 0);
  int error = 0;
  ZrBucketCru* cursor = bucket_->CreateCursor(resource_.get(), &error, -2);
  ASSERT_NE(cursor, nullptr);
  ZrQuery query(ZrPrefixQuery, 0);
  int32_t from = 45;
  query.PutMember(id, 0, kZrTypeLong, 1, &from, 5, 1, 0);
  uint16_t sorts = 0;
  ASSERT_EQ(bucket_->SetFilter(cursor, id, &query, id, &sorts, 0), 0);
  query.FreeSubQueries();
  auto someoneWaits = [&] {
    char info[256];
    process->GetCriticalSection(ZrThreadMgr::ZrCSZrMgr, 0)->GetInfo(info, sizeof info);
    return std::string(info).find("wait count: 1") != std::string::npos;
  };
  for (int entries : {1, 2}) {
    SCOPED_TRACE(entries == 1 ? "entered once" : "entered twice");
    for (int i = 0; i < entries; ++i) process->BeginCriticalSection(ZrThreadMgr::ZrCSZrMgr, "test");
    std::atomic<bool> otherIn{false};
    std::thread other([&] {
      process->BeginCriticalSection(ZrThreadMgr::ZrCSZrMgr, "other");
      otherIn = true;
      process->EndCriticalSection(ZrThreadMgr::ZrCSZrMgr, "other");
    });
    while (!someoneWaits()) ZrThreadSwitch();
    ZrRef ref;
    const int answer = bucket_->FilteredSeek(cursor, 0, 0, ref, 0);
    const bool inDuringSeek = otherIn;
    for (int i = 0; i < entries; ++i) process->EndCriticalSection(ZrThreadMgr::ZrCSZrMgr, "test");
    other.join();
    EXPECT_EQ(answer, 0);
    // Object n holds age n - 1.
    EXPECT_EQ(ref.id.low, 46u);
    EXPECT_EQ(inDuringSeek, entries == 1);
    EXPECT_TRUE(otherIn);
  }
  bucket_->DeleteCursor(cursor);
  DefaultConfig(nullptr);
  ZrResetFilterSettings();
}

// The extent's seek itself, without the operation guard that Seek takes
// around it: the test holds that reader level, taken before a writer
// queues up behind it.
class SeekingExtent : public AgedExtent {
 public:
  using AgedExtent::AgedExtent;
  using ZrAllSet::CursorSeek;
};

// A filtered seek through the class extent holds the set's own section
// across the seek. With "filteredSeekConcurrency" 1 it still gives the
// reader lock up after every entry: it leaves the section for the moment
// and enters it again, so a waiting writer gets in before the seek answers.
// Meanwhile the cursor stays the seek's: the writer, which cannot wait for
// a seek that waits for it, is refused the set with -2997, and a thread
// holding no lock that enters the set's section waits until the seek is
// done (it finds the seek's result). With a second reader level held by
// the caller nothing is given up and the writer comes after the seek.
TEST_F(LockedExtentQueries, AFilteredSeekThroughTheExtentLetsAWaitingWriterIn) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1, 50));
  SeekingExtent extent(Base());
  ASSERT_EQ(extent._Assign(resource_.get()), 0);
  Hold hold(*this);
  ZrThreadMgr* threads = Base()->ThreadMgr();
  ASSERT_NE(threads, nullptr);
  TestConfig config;
  config.Set("", "filteredSeekConcurrency", "1");
  DefaultConfig(&config);
  ZrResetFilterSettings();
  ZrQuery query(ZrPrefixQuery, 0);
  int32_t from = 45;
  query.PutMember(ZrClassId(kAged, 0), 0, kZrTypeLong, 1, &from, 5, 1, 0);
  ASSERT_EQ(extent.SetFilter(&query, 0, nullptr), 0);
  query.FreeSubQueries();
  auto writerWaits = [&] {
    Traced traced;
    threads->PrintStatus();
    return traced.Text().find("wait_wr #1") != std::string::npos;
  };
  struct Case {
    const char* what;
    int readers;  // the seek's guard level and those of its caller
    bool inDuringSeek;
    int writersSeek;  // the writer's own seek of the set while it holds the lock
  };
  const Case cases[] = {
      {"the seek's guard level alone", 1, true, -2997},
      {"a second reader level held by the caller", 2, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(threads->HoldsNoReaderOrWriter());
    for (int i = 0; i < c.readers; ++i) threads->BeginReader("test");
    std::atomic<bool> writerIn{false};
    std::atomic<bool> entering{false};
    std::atomic<uint32_t> foundBySection{0};
    int writerSeek = 1;
    std::thread entrant;
    std::thread writer([&] {
      threads->BeginWriter("writer", 0);
      writerIn = true;
      writerSeek = extent.Seek(0, ZrSTART);
      if (c.inDuringSeek) {
        // The seek stands outside the set's section now, waiting for this
        // writer: a thread without locks entering the section meanwhile
        // must wait for the seek's end.
        entrant = std::thread([&] {
          entering = true;
          extent.BeginCriticalSection();
          foundBySection = extent.GetCurrentRef().id.low;
          extent.EndCriticalSection();
        });
        while (!entering) ZrThreadSwitch();
        for (int i = 0; i < 10; ++i) ZrThreadSwitch();
      }
      threads->EndWriter("writer", 0);
    });
    while (!writerWaits()) ZrThreadSwitch();
    const int answer = extent.CursorSeek(0, ZrSTART);
    const bool inDuringSeek = writerIn;
    const uint32_t reached = extent.GetCurrentRef().id.low;
    for (int i = 0; i < c.readers; ++i) threads->EndReader("test");
    writer.join();
    if (entrant.joinable()) entrant.join();
    EXPECT_EQ(answer, 0);
    // Object n holds age n - 1.
    EXPECT_EQ(reached, 46u);
    EXPECT_EQ(inDuringSeek, c.inDuringSeek);
    EXPECT_EQ(writerSeek, c.writersSeek);
    if (c.inDuringSeek) { EXPECT_EQ(foundBySection.load(), 46u); }
    EXPECT_TRUE(threads->HoldsNoReaderOrWriter());
  }
  ASSERT_EQ(extent.UnsetFilter(), 0);
  DefaultConfig(nullptr);
  ZrResetFilterSettings();
}

TEST_F(ExtentQueries, TheExtentsFilterComesAndGoes) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1, 20));
  AgedExtent extent(Base());
  ASSERT_EQ(extent._Assign(resource_.get()), 0);
  Hold hold(*this);
  EXPECT_EQ(extent.UnsetFilter(), 0);
  ZrQuery query(ZrPrefixQuery, 0);
  int32_t five = 5;
  query.PutMember(ZrClassId(kAged, 0), 0, kZrTypeLong, 1, &five, 1, 1, 0);
  ASSERT_EQ(extent.SetFilter(&query, 0, nullptr), 0);
  query.FreeSubQueries();
  EXPECT_EQ(extent.GetNum(), 0xFFFFFFFFu);
  ASSERT_EQ(extent.UnsetFilter(), 0);
  EXPECT_EQ(extent.GetNum(), 20u);
}

namespace {

// Records the start and end of actions and cancels at one of them.
class ActionRecorder : public ZrActionCallback {
 public:
  int ActionStarting() override {
    seen.push_back("start");
    return cancelAt == "start" ? 1 : 0;
  }
  int ActionTerminated() override {
    seen.push_back("end");
    return cancelAt == "end" ? 1 : 0;
  }
  std::vector<std::string> seen;
  std::string cancelAt;
};

}  // namespace

// Reading an on-demand element of the extent and installing a filter tell
// the application's hub that an action starts and that it ended; a cancel
// at the start answers -2000 before anything is done, one at the end
// answers -2000 after the work. Removing a filter tells only its end.
TEST_F(ExtentQueries, OnDemandGetAndFilterTellTheHubAndMayBeCancelled) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1, 20));
  AgedExtent extent(Base());
  ASSERT_EQ(extent._Assign(resource_.get()), 0);
  Hold hold(*this);
  ZrExcMgr* exceptions = Base()->GetExcMgr(1);
  ASSERT_NE(exceptions, nullptr);
  ActionRecorder recorder;
  ZrActionCallback* previous = exceptions->ChangeActionCallback(&recorder);
  ZrQuery query(ZrPrefixQuery, 0);
  int32_t five = 5;
  query.PutMember(ZrClassId(kAged, 0), 0, kZrTypeLong, 1, &five, 1, 1, 0);
  struct Case {
    const char* cancelAt;
    int answer;
    std::vector<std::string> seen;
    bool done;  // the element read, the filter installed
  } cases[] = {
      {"", 0, {"start", "end"}, true},
      {"start", -2000, {"start"}, false},
      {"end", -2000, {"start", "end"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cancelAt);
    recorder.cancelAt = c.cancelAt;
    recorder.seen.clear();
    ZrOnDemand element;
    EXPECT_EQ(extent.odGet(element, 0, ZrSTART, nullptr, nullptr), c.answer);
    EXPECT_EQ(recorder.seen, c.seen);
    EXPECT_EQ(element.GetRef().IsValid(), c.done);
    recorder.seen.clear();
    EXPECT_EQ(extent.SetFilter(&query, 0, nullptr), c.answer);
    EXPECT_EQ(recorder.seen, c.seen);
    EXPECT_EQ(extent.GetNum() == 0xFFFFFFFFu, c.done);
    recorder.seen.clear();
    EXPECT_EQ(extent.UnsetFilter(), c.cancelAt == std::string("end") ? -2000 : 0);
    EXPECT_EQ(recorder.seen, std::vector<std::string>{"end"});
    EXPECT_EQ(extent.GetNum(), 20u);
  }
  exceptions->ChangeActionCallback(previous);
  query.FreeSubQueries();
}

// A filtered extent's moves report how far the filter's walk has come to
// the application's hub and stop with -2000 when the application cancels:
// age = 0 over 200 objects meets objects 1 and 101, and the step from the
// first to the second passes the 99 objects between them, 49 percent of
// the extent.
TEST_F(ExtentQueries, AFilteredExtentsMovesReportTheirProgressAndMayBeCancelled) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1, 200));
  AgedExtent extent(Base());
  ASSERT_EQ(extent._Assign(resource_.get()), 0);
  Hold hold(*this);
  ZrQuery query(ZrPrefixQuery, 0);
  int32_t zero = 0;
  query.PutMember(ZrClassId(kAged, 0), 0, kZrTypeLong, 1, &zero, 1, 1, 0);
  ASSERT_EQ(extent.SetFilter(&query, 0, nullptr), 0);
  query.FreeSubQueries();
  ZrExcMgr* exceptions = Base()->GetExcMgr(1);
  ASSERT_NE(exceptions, nullptr);
  Canceller canceller;
  ZrActionCallback* previous = exceptions->ChangeActionCallback(&canceller);
  auto at = [&](long position, ZrSeekMode mode, int& answer) {
    ZrObject* object = nullptr;
    answer = extent.baseGet(&object, position, mode, nullptr, nullptr);
    uint32_t low = 0;
    if (object != nullptr) {
      ZrRef ref;
      object->GetRef(ref);
      low = ref.id.low;
      extent.Unget(object, nullptr, nullptr);
    }
    return low;
  };
  int answer = 0;
  EXPECT_EQ(at(0, ZrSTART, answer), 1u);
  EXPECT_EQ(at(1, ZrCURRENT, answer), 101u);
  EXPECT_EQ(answer, 0);
  ASSERT_FALSE(canceller.reported.empty());
  EXPECT_EQ(canceller.reported.back(), 49);
  EXPECT_TRUE(std::is_sorted(canceller.reported.begin(), canceller.reported.end()));
  canceller.cancelAt = 25;
  EXPECT_EQ(at(0, ZrSTART, answer), 1u);
  EXPECT_EQ(at(1, ZrCURRENT, answer), 0u);
  EXPECT_EQ(answer, -2000);
  EXPECT_EQ(canceller.reported.back(), 25);
  exceptions->ChangeActionCallback(previous);
}

namespace {

// A condition whose first `failures` comparisons find the member missing
// or of another type (`code`, as answer or as status), then match.
class StaleMember : public ZrQTElem {
 public:
  StaleMember(int failures, int code, bool inStatus)
      : ZrQTElem(0, 100.0f), failures_(failures), code_(code), inStatus_(inStatus) {}
  int ToQuery(ZrQuery*) override { return 0; }
  ZrQTElem* Clone(int& error) override {
    error = 0;
    return new StaleMember(failures_, code_, inStatus_);
  }
  int Match(ZrQueryComparison*, void* argument) override {
    if (++calls > failures_) return 1;
    if (!inStatus_) return code_;
    *static_cast<int*>(argument) = code_;
    return 0;
  }
  int calls = 0;

 private:
  int failures_;
  int code_;
  bool inStatus_;
};

// A host whose reload of the class descriptions answers as told, counted.
class ReloadingHost : public ZrQLocalBucketHost {
 public:
  using ZrQLocalBucketHost::ZrQLocalBucketHost;
  int reloads = 0;
  int changed = 1;

 protected:
  int ReloadClassDesc(const ZrClassId&, ZrMetaType*) override {
    ++reloads;
    return changed;
  }
};

}  // namespace

// A comparison that finds a member missing (-2105) or of another type
// (-2107) reloads the class description once; when it changed the object
// is fetched again and compared anew, and a second failure is reported
// rather than retried. An unchanged description reports the first one.
TEST_F(ExtentQueries, AStaleClassDescriptionIsReloadedOnceAndTheObjectComparedAgain) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 3));
  const ZrRef target(ZrObjId(0, 1001, 0), 0, ZrClassId(kAged, 0));
  const struct {
    const char* name;
    int failures;
    int code;
    bool inStatus;
    int changed;
    int answer;  // 1 matched, else the failure reported
    int reloads;
    int compares;
    unsigned long loads;
  } cases[] = {
      {"missing member, description changed", 1, -2105, false, 1, 1, 1, 2, 2},
      {"other type in the status, description changed", 1, -2107, true, 1, 1, 1, 2, 2},
      {"description unchanged", 1, -2105, false, 0, -2105, 1, 1, 1},
      {"stale again after the reload", 100, -2107, false, 1, -2107, 1, 2, 2},
      {"a fresh description", 0, -2105, false, 1, 1, 0, 1, 1},
  };
  Hold hold(*this);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReloadingHost host(bucket_, Base(), resource_.get(), nullptr);
    host.changed = c.changed;
    StaleMember condition(c.failures, c.code, c.inStatus);
    ZrRef reached = target;
    EXPECT_EQ(host.CompareThroughReference(&condition, target, reached), c.answer);
    EXPECT_EQ(host.reloads, c.reloads);
    EXPECT_EQ(condition.calls, c.compares);
    EXPECT_EQ(host.Loads(), c.loads);
  }
  // The real dictionary's reload keeps the unchanged description: the
  // failure is reported after one more look, and through a sub-query it
  // is the skipped object's warning.
  ZrQLocalBucketHost host(bucket_, Base(), resource_.get(), nullptr);
  StaleMember always(100, -2105, false);
  ZrRef reached = target;
  EXPECT_EQ(host.CompareThroughReference(&always, target, reached), -2105);
  EXPECT_EQ(always.calls, 1);
  int status = 0;
  EXPECT_EQ(host.CompareThroughReference(target, &always, status), 0);
  EXPECT_EQ(status, 2017);
}
