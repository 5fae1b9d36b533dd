// Queries over a set of basic values held in the objects of a real local
// database: class Aged with a member tags, a set of 32-bit values stored
// with each record and built again when the object is loaded. A sub-query
// over the set compares each value where it lies under the quantifier, on
// the stored image without making the object, or in memory once it is
// loaded; a plain comparison of the set takes its elements as an array's.
// The member's query compare answers by member kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "agedfixture.h"
#include "dictfixture.h"
#include "qlocalbucket.h"
#include "zrallset.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrobjset.h"
#include "zrqcompare.h"
#include "zrqlocal.h"
#include "zrqtree.h"
#include "zrquery.h"
#include "zrset.h"

namespace {

constexpr uint16_t kLongSet = 142;
constexpr unsigned short kTags = 3;  // after age, serial and the seal
constexpr unsigned short kEqual = 1, kGreater = 4;

// The tags of objects 1000 to 1007.
const std::vector<int32_t> kTagsOf[] = {{}, {1}, {2, 7}, {7, 7}, {3, 7, 1}, {5}, {7}, {1, 2, 3}};

class SetMemberQueries : public AgedDatabase {
 protected:
  void AddMembers() override {
    auto* set = new ZrMetaTypeSet();
    set->SetName(ZrString("LongCSet"));
    set->SetClassId(ZrClassId(kLongSet, 0));
    set->SetObjectId(ZrObjId(0, kLongSet, 0));
    set->SetTypeId(kZrTypeLong);
    set->SetSetType(ZrSET_C);
    set->SetItemAccessMethod(ZR_BY_VALUE);
    set->SetInstanceSize(static_cast<uint32_t>(sizeof(ZrCSet)));
    set->SetLinkState(1);
    ASSERT_EQ(set->Prepare(), 0);
    setHandle_.reset(new ZrMetaTypeHandle(set->GetObjectId(), set->GetClassId(), set, Dict()));
    set->SetOwnHandle(setHandle_.get());
    auto* tags = new ZrContainerMember(cls_->GetBase(), nullptr, ZrNoSurrTuple);
    tags->SetName(ZrString("tags"));
    tags->SetResolvedType(setHandle_.get());
    tags->SetAccessMethod(ZR_BY_VALUE);
    tags->SetNumArrItems(1);
    tags->SetLinkState(ZR_MEMBER_LINKED);
    cls_->AppendMember(tags);
    cls_->makeRoom = [this](Aged& object) { MakeSet(object); };
  }
  void OpenBucket() override {
    ZrClassId id = cls_->GetClassId();
    bucket_ = new QueryListBucket(cls_, db_->GetBase());
    ASSERT_EQ(Mgr()->RegisterBucket(id, bucket_), 0);
  }
  void Listed(const ZrRef& ref) override { bucket_->extent.push_back(ref); }
  void Fill(Aged& instance, uint32_t i) override {
    ZrCSet* set = MakeSet(instance);
    for (int32_t tag : kTagsOf[i % 8]) ASSERT_EQ(set->baseAppend(&tag), 0);
  }
  void TearDown() override {
    AgedDatabase::TearDown();
    setHandle_.reset();
  }

  // The set at the tags member of an object, built in its room and taken
  // down with it.
  ZrCSet* MakeSet(Aged& object) {
    ZrMemberParam* param = nullptr;
    if (cls_->GetMemberParam(param, kTags, ZrSTART) != 0 || param == nullptr) return nullptr;
    const uint32_t offset = param->GetOffset();
    if (offset % alignof(ZrCSet) != 0 || offset + sizeof(ZrCSet) > sizeof object.room) return nullptr;
    auto* set = new (object.room + offset) ZrCSet(sizeof(int32_t), ZR_BY_VALUE, nullptr, 0);
    object.unmake = [offset](unsigned char* room) { reinterpret_cast<ZrCSet*>(room + offset)->~ZrCSet(); };
    return set;
  }

  // The objects the extent's query finds, in object order.
  std::vector<uint32_t> Run(ZrQuery& query, int expected = 0) {
    AgedExtent extent(Base());
    EXPECT_EQ(extent._Assign(resource_.get()), 0);
    ZrObjectSet result(ZrACCESS_POINTER, ZrSET_L, Base(), 0, nullptr);
    EXPECT_EQ(result._Assign(resource_.get()), 0);
    EXPECT_EQ(extent.Query(&query, &result, nullptr, nullptr, nullptr), expected);
    query.FreeSubQueries();
    std::vector<uint32_t> found = Contents(result);
    std::sort(found.begin(), found.end());
    HoldLoaded();
    return found;
  }

  // The objects left in an object set of every stored object, loaded,
  // when the query reduces it in place, in object order.
  std::vector<uint32_t> RunInSet(ZrQuery& query, int expected = 0) {
    AgedSet set(Base());
    LoadObjects(set, bucket_->extent);
    EXPECT_EQ(set.Query(&query, nullptr, nullptr, nullptr, nullptr), expected);
    query.FreeSubQueries();
    std::vector<uint32_t> found = Contents(set);
    HoldLoaded();
    return found;
  }

  class AgedSet : public ZrObjectSet {
   public:
    explicit AgedSet(ZrBase* base) : ZrObjectSet(ZrACCESS_POINTER, ZrSET_L, base, 0, nullptr) {}
    const ZrClassIdentifier& GetDescIdentifier() const override { return kAgedClass; }
  };

  std::unique_ptr<ZrMetaTypeHandle> setHandle_;
  QueryListBucket* bucket_ = nullptr;  // owned by the registry
};

}  // namespace

// A sub-query tag <op> value over the set, under each quantifier: the
// objects whose tags satisfy it, an empty set holding for-all.
TEST_F(SetMemberQueries, ASubQueryOverTheSetComparesEachValue) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 8));
  struct Case {
    const char* name;
    unsigned short bits;
    int32_t value;
    uint32_t count;
    unsigned short mode;
    std::vector<uint32_t> objects;
  } cases[] = {
      {"exists a tag 7", kEqual, 7, 1, 5, {1002, 1003, 1004, 1006}},
      {"every tag is 7", kEqual, 7, 0xFFFFFFFF, 1, {1000, 1003, 1006}},
      {"exactly two tags 7", kEqual, 7, 2, 1, {1003}},
      {"fewer than one tag 7", kEqual, 7, 1, 2, {1000, 1001, 1005, 1007}},
      {"more than one tag above 2", kGreater, 2, 1, 4, {1003, 1004}},
      {"without quantifier: some tag above 4", kGreater, 4, 1, 0, {1002, 1003, 1004, 1005, 1006}},
  };
  std::set<uint32_t> delivered;  // made for the result set, and kept
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int made = cls_->made;
    auto* sub = new ZrQuery(ZrPrefixQuery, 0);
    ASSERT_EQ(sub->PutMember(ZrClassId(kLongSet, 0), 0, kZrTypeLong, 1, &c.value, c.bits, 1, 0), 0);
    ZrQuery query(ZrPrefixQuery, 0);
    const ZrClassId element(kLongSet, 0);
    ASSERT_EQ(query.PutSubQuery(ZrClassId(kAged, 0), kTags, sub, c.count, c.mode, &element), 0);
    EXPECT_EQ(Run(query), c.objects);
    // Decided on the stored images: only the results not delivered before
    // are made, for the result set.
    size_t fresh = 0;
    for (uint32_t low : c.objects) fresh += delivered.insert(low).second ? 1 : 0;
    EXPECT_EQ(static_cast<size_t>(cls_->made - made), fresh);
  }
  // The objects delivered are in memory now and are checked there, their
  // sets as loaded.
  auto* sub = new ZrQuery(ZrPrefixQuery, 0);
  int32_t seven = 7;
  ASSERT_EQ(sub->PutMember(ZrClassId(kLongSet, 0), 0, kZrTypeLong, 1, &seven, kEqual, 1, 0), 0);
  ZrQuery query(ZrPrefixQuery, 0);
  const ZrClassId element(kLongSet, 0);
  ASSERT_EQ(query.PutSubQuery(ZrClassId(kAged, 0), kTags, sub, 2, 1, &element), 0);
  EXPECT_EQ(Run(query), (std::vector<uint32_t>{1003}));
}

// An object set of the loaded objects is reduced by a sub-query over the
// set as the extent's query selects: the values are compared in memory.
TEST_F(SetMemberQueries, AnObjectSetIsReducedBySubQueriesOverTheSet) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 8));
  struct Case {
    const char* name;
    int32_t value;
    uint32_t count;
    unsigned short mode;
    std::vector<uint32_t> objects;
  } cases[] = {
      {"exists a tag 7", 7, 1, 5, {1002, 1003, 1004, 1006}},
      {"every tag is 7", 7, 0xFFFFFFFF, 1, {1000, 1003, 1006}},
      {"exactly two tags 7", 7, 2, 1, {1003}},
      {"without quantifier: some tag 1", 1, 1, 0, {1001, 1004, 1007}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* sub = new ZrQuery(ZrPrefixQuery, 0);
    ASSERT_EQ(sub->PutMember(ZrClassId(kLongSet, 0), 0, kZrTypeLong, 1, &c.value, kEqual, 1, 0), 0);
    ZrQuery query(ZrPrefixQuery, 0);
    const ZrClassId element(kLongSet, 0);
    ASSERT_EQ(query.PutSubQuery(ZrClassId(kAged, 0), kTags, sub, c.count, c.mode, &element), 0);
    EXPECT_EQ(RunInSet(query), c.objects);
  }
}

// NOT over a sub-query without quantifier holds where no value of the set
// satisfies the condition (an empty set included), on the stored images
// as in an object set; NOR with false is the same NOT.
TEST_F(SetMemberQueries, ANegatedSubQueryHoldsWhereNoValueMatches) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 8));
  struct Case {
    const char* name;
    unsigned short bits;
    int32_t value;
    bool nor;
    std::vector<uint32_t> objects;
  } cases[] = {
      {"no tag is 7", kEqual, 7, false, {1000, 1001, 1005, 1007}},
      {"no tag above 4", kGreater, 4, false, {1000, 1001, 1007}},
      {"no tag is 7, by NOR", kEqual, 7, true, {1000, 1001, 1005, 1007}},
  };
  for (const Case& c : cases) {
    for (bool inSet : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (inSet ? " in an object set" : " over the extent"));
      auto* sub = new ZrQuery(ZrPrefixQuery, 0);
      ASSERT_EQ(sub->PutMember(ZrClassId(kLongSet, 0), 0, kZrTypeLong, 1, &c.value, c.bits, 1, 0), 0);
      ZrQuery query(ZrPrefixQuery, 0);
      ASSERT_EQ(query.SetBoolOp(c.nor ? kZrQueryNor : kZrQueryNot), 0);
      const ZrClassId element(kLongSet, 0);
      ASSERT_EQ(query.PutSubQuery(ZrClassId(kAged, 0), kTags, sub, 1, 0, &element), 0);
      if (c.nor) {
        ASSERT_EQ(query.SetConstant(0), 0);
      }
      EXPECT_EQ(inSet ? RunInSet(query) : Run(query), c.objects);
    }
  }
}

// A sub-query over the set joined with a condition on the object itself,
// and a plain comparison of the set with a quantifier, which compares the
// set's elements as an array's.
TEST_F(SetMemberQueries, SetConditionsJoinTheObjectsOwnConditions) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 16));  // objects 1008 to 1015 repeat the tags
  {
    SCOPED_TRACE("age >= 4 and exists a tag 7");
    auto* sub = new ZrQuery(ZrPrefixQuery, 0);
    int32_t seven = 7, four = 4;
    ASSERT_EQ(sub->PutMember(ZrClassId(kLongSet, 0), 0, kZrTypeLong, 1, &seven, kEqual, 1, 0), 0);
    ZrQuery query(ZrPrefixQuery, 0);
    ASSERT_EQ(query.SetBoolOp(kZrQueryAnd), 0);
    ASSERT_EQ(query.PutMember(ZrClassId(kAged, 0), 0, kZrTypeLong, 1, &four, kEqual | kGreater, 1, 0), 0);
    const ZrClassId element(kLongSet, 0);
    ASSERT_EQ(query.PutSubQuery(ZrClassId(kAged, 0), kTags, sub, 1, 5, &element), 0);
    EXPECT_EQ(Run(query), (std::vector<uint32_t>{1004, 1006, 1010, 1011, 1012, 1014}));
    EXPECT_EQ(cls_->made, 6);  // for the result set only
  }
  {
    SCOPED_TRACE("exists a tag 1, compared in the set");
    int32_t one = 1;
    ZrQuery query(ZrPrefixQuery, 0);
    ASSERT_EQ(query.PutMember(ZrClassId(kAged, 0), kTags, kZrTypeLong, 1, &one, kEqual, 1, 5), 0);
    EXPECT_EQ(Run(query), (std::vector<uint32_t>{1001, 1004, 1007, 1009, 1012, 1015}));
  }
}

namespace {

class Typed : public ZrTypeElem {
 public:
  Typed() : ZrTypeElem(kZrKindType, 0.0f, nullptr) {}
  int CompareElements(ZrQueryComparison*, unsigned short inSet, uint32_t elements, int&, const unsigned char*,
                      uint32_t) override {
    calls.push_back({inSet, elements});
    return 1;
  }
  std::vector<std::pair<unsigned short, uint32_t>> calls;
};

}  // namespace

// The member's share of the comparison by kind: a basic-type member
// compares its elements and cannot be walked (-2999), an embedded class
// that cannot be found gives -2003, a container that is not a set of
// values or references, a plain comparison of an embedded value and an
// unknown kind give -2999.
TEST(MemberQueryCompare, EachKindAnswersItsShare) {
  TestDict dict;
  auto* values = dict.Add<ZrMetaTypeSet>("LongSet", ZrClassId(150, 0));
  auto* structures = dict.Add<ZrMetaNonPersClassSet>("StructSet", ZrClassId(151, 0));
  ZrTypeMember basic;
  basic.SetNumArrItems(3);
  ZrNonPersClassMember unresolved;
  ZrContainerMember ofValues, ofStructures;
  ofValues.SetResolvedType(values->GetOwnHandle());
  ofStructures.SetResolvedType(structures->GetOwnHandle());
  ZrMember plain;
  ZrQTMemoryCmpArgs candidate(nullptr, nullptr);
  ZrCSet set(sizeof(int32_t), ZR_BY_VALUE, nullptr, 0);
  for (int32_t v : {4, 5}) ASSERT_EQ(set.baseAppend(&v), 0);
  unsigned char scalar[12] = {};
  struct Case {
    const char* name;
    ZrMember* member;
    bool subQuery;
    const unsigned char* at;
    int status;
    std::vector<std::pair<unsigned short, uint32_t>> calls;
  } cases[] = {
      {"basic member compared", &basic, false, scalar, 0, {{0, 3}}},
      {"basic member walked", &basic, true, scalar, -2999, {}},
      {"set of values compared in the set", &ofValues, false, reinterpret_cast<unsigned char*>(&set), 0, {{1, 2}}},
      {"set of structures compared", &ofStructures, false, scalar, -2999, {}},
      {"embedded class not found", &unresolved, true, scalar, -2003, {}},
      {"another kind", &plain, false, scalar, -2999, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Typed typed;
    ZrSubClassElem sub(nullptr);
    ZrMemberElem* node = c.subQuery ? static_cast<ZrMemberElem*>(&sub) : &typed;
    ZrQTMemberPlace place{node, c.at, 0, 3};
    int status = 0;
    const unsigned short truth = c.member->QueryCompare(&candidate, &place, &status);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(truth, c.status == 0 ? 1 : 0);
    EXPECT_EQ(typed.calls, c.calls);
  }
  int status = 0;
  EXPECT_EQ(basic.QueryCompare(&candidate, nullptr, &status), 0);
  EXPECT_EQ(status, -2002);
}
