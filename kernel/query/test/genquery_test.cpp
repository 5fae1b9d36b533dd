// Tests of the generic query: member lookup by name through the class and
// its bases, the type check and the operation check as tables over the
// kinds of member, Count, sub-queries and references by name, and what a
// failed check leaves in the stream.
#include <gtest/gtest.h>

#include "dictfixture.h"
#include "querytestutil.h"
#include "zrgenquery.h"
#include "zrinherit.h"
#include "zrmember.h"
#include "zrondemand.h"
#include "zrquerycodes.h"
#include "zrtypemgr.h"

namespace {

// Base (100) with "id"; Item (101) derived from it with a member of each
// kind the checks tell apart.
class GenericQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    base = dict.Add<ZrMetaPersClass>("Base", ZrClassId(100, 0));
    item = dict.Add<ZrMetaPersClass>("Item", ZrClassId(101, 3));
    auto* ints = dict.Add<ZrMetaTypeSet>("IntSet", ZrClassId(102, 0));
    ints->SetTypeId(6);
    auto* parts = dict.Add<ZrMetaPersClassSet>("PartSet", ZrClassId(103, 0));
    Typed(base, "id", 6, 1);
    auto* inherit = new ZrInherit;
    inherit->SetBaseName(base->GetName());
    inherit->SetBaseHandle(base->GetOwnHandle());
    item->AppendInherit(inherit);
    Typed(item, "price", 6, 1);   // 0
    Typed(item, "vec", 6, 4);     // 1
    auto* numbers = new ZrContainerMember;
    numbers->SetName(ZrString("numbers"));
    numbers->SetResolvedType(ints->GetOwnHandle());
    item->AppendMember(numbers);  // 2
    auto* owner = new ZrOnDemandMember;
    owner->SetName(ZrString("owner"));
    item->AppendMember(owner);    // 3
    auto* partList = new ZrContainerMember;
    partList->SetName(ZrString("parts"));
    partList->SetResolvedType(parts->GetOwnHandle());
    item->AppendMember(partList); // 4
    Typed(item, "label", 11, 1);  // 5
    auto* embedded = new ZrNonPersClassMember;
    embedded->SetName(ZrString("inner"));
    item->AppendMember(embedded); // 6
  }

  static void Typed(ZrMetaClass* cls, const char* name, char type, uint32_t items) {
    auto* member = new ZrTypeMember;
    member->SetName(ZrString(name));
    member->SetTypeId(type);
    member->SetNumArrItems(items);
    if (items > 1) member->SetModifierBits(ZR_MOD_ARRAY);
    cls->AppendMember(member);
  }

  TestDict dict;
  ZrMetaPersClass* base = nullptr;
  ZrMetaPersClass* item = nullptr;
};

}  // namespace

TEST_F(GenericQuery, MembersByNameThroughTheBases) {
  ZrGenericQuery query(item, ZrPrefixQuery, 0);
  uint32_t value = 5;
  EXPECT_EQ(query.SetValue(6, 1, &value, 1, 1, 0), ERR_ZR_GQ_WRONG_TYPE);
  EXPECT_EQ(query.SetMember(ZrString("nothing")), ERR_ZR_GQ_NO_MEMBER);
  ASSERT_EQ(query.SetMember(ZrString("label")), 0);
  EXPECT_EQ(query.GetCurrentMemberNumber(), 5);
  // A member of the base class: the base's id and its number there.
  ASSERT_EQ(query.SetMember(ZrString("id")), 0);
  ASSERT_EQ(query.SetValue(6, 1, &value, 1, 1, 0), 0);
  ByteWriter w;
  w.U32(2).U32(21).U16(100).U16(0).U16(0).U8(6).U16(1).U16(1).U32(1).U16(0).U16(4).U32(5);
  EXPECT_EQ(StreamBytes(query), w.bytes);
  // A member of the class itself carries the class's own id.
  ASSERT_EQ(query.SetMember(ZrString("price")), 0);
  ASSERT_EQ(query.SetValue(6, 1, &value, 6, 1, 0), 0);
  const Bytes bytes = StreamBytes(query);
  EXPECT_EQ(bytes[w.bytes.size() + 8], 101);   // class number
  EXPECT_EQ(bytes[w.bytes.size() + 10], 3);    // class version
  EXPECT_EQ(bytes[w.bytes.size() + 12], 0);    // member number

  ZrGenericQuery classless(static_cast<ZrMetaClass*>(nullptr), ZrPrefixQuery, 0);
  EXPECT_EQ(classless.SetMember(ZrString("price")), ERR_ZR_GQ_NO_CLASS);
}

TEST_F(GenericQuery, ValueChecks) {
  struct Case {
    const char* member;
    char type;
    unsigned short count;
    unsigned short compare;
    unsigned short mode;
    int expected;
  };
  const Case cases[] = {
      {"price", 6, 1, 1, 0, 0},
      {"price", 6, 1, 1, 5, ERR_ZR_GQ_WRONG_OPERATION},  // a scalar takes no quantifier
      {"price", 6, 1, 0, 0, ERR_ZR_GQ_WRONG_OPERATION},  // no relation at all
      {"price", 11, 1, 1, 0, ERR_ZR_GQ_WRONG_TYPE},
      {"price", 6, 2, 1, 0, ERR_ZR_GQ_WRONG_TYPE},       // not an array
      {"vec", 6, 4, 1, 0, 0},
      {"vec", 6, 3, 1, 0, ERR_ZR_GQ_WRONG_TYPE},         // dimension 4 given 3 values
      {"vec", 6, 1, 1, 5, 0},                            // an array takes a quantifier
      {"numbers", 6, 1, 1, 5, 0},
      {"numbers", 6, 1, 1, 0, ERR_ZR_GQ_WRONG_OPERATION},  // a container needs one
      {"numbers", 11, 1, 1, 5, ERR_ZR_GQ_WRONG_TYPE},
      {"owner", 17, 1, 1, 0, 0},
      {"inner", 15, 1, 1, 0, ERR_ZR_GQ_WRONG_OPERATION},   // reached by a sub-query
  };
  for (const Case& c : cases) {
    ZrGenericQuery query(item, ZrPrefixQuery, 0);
    ASSERT_EQ(query.SetMember(ZrString(c.member)), 0) << c.member;
    uint32_t values[4] = {1, 2, 3, 4};
    ZrRef ref;
    const void* value = c.type == 17 ? static_cast<const void*>(&ref) : values;
    EXPECT_EQ(query.SetValue(c.type, c.count, c.type == 15 ? nullptr : value, c.compare, 1, c.mode), c.expected)
        << c.member << " type " << int(c.type) << " count " << c.count << " mode " << c.mode;
    // A refused value leaves the stream as it was; the member stays set.
    if (c.expected != 0) {
      EXPECT_TRUE(query.IsEmpty()) << c.member;
    }
    EXPECT_NE(query.GetCurrentMember(), nullptr);
  }
}

TEST_F(GenericQuery, CountSortReferencesAndSubQueries) {
  ZrGenericQuery query(item, ZrPrefixQuery, 0);
  ASSERT_EQ(query.Count(ZrString("numbers"), 3, 4), 0);
  ByteWriter w;
  w.U32(2).U32(21).U16(101).U16(3).U16(2).U8(6).U16(1).U16(7).U32(3).U16(4).U16(0);
  EXPECT_EQ(StreamBytes(query), w.bytes);
  EXPECT_EQ(query.Count(ZrString("price"), 1, 1), ERR_ZR_GQ_WRONG_OPERATION);

  ZrGenericQuery objects(item, ZrPrefixQuery, 0);
  ASSERT_EQ(objects.Count(ZrString("parts"), 2, 4), 0);
  EXPECT_EQ(ReadOps(objects), (std::vector<int>{5, 0}));

  ZrGenericQuery sorted(item, ZrPrefixQuery, 0);
  ASSERT_EQ(sorted.SortBy(ZrString("vec"), ZrDescending, 8, 16, 0), 0);
  const Bytes sort = StreamBytes(sorted);
  EXPECT_EQ(sort[4 + 10], 6);  // type
  EXPECT_EQ(sort[4 + 11], 4);  // the array's dimension
  EXPECT_EQ(sorted.SortBy(ZrString("owner"), ZrAscending, -1, -1, 0), ERR_ZR_GQ_WRONG_OPERATION);

  ZrGenericQuery refs(item, ZrPrefixQuery, 0);
  ASSERT_EQ(refs.Set(ZrString("owner"), static_cast<const ZrObject*>(nullptr), 1, 0), 0);
  EXPECT_EQ(StreamBytes(refs)[4 + 10], 17);
  EXPECT_EQ(refs.Set(ZrString("price"), static_cast<const ZrObject*>(nullptr), 1, 0), ERR_ZR_GQ_WRONG_TYPE);

  // A sub-query over a scalar reference member: only without quantifier.
  ZrGenericQuery subs(item, ZrPrefixQuery, 0);
  ZrQuery sub(ZrPrefixQuery, 0);
  EXPECT_EQ(subs.Set(ZrString("owner"), &sub, 1, 5), ERR_ZR_GQ_WRONG_OPERATION);
  EXPECT_TRUE(subs.IsEmpty());
  ASSERT_EQ(subs.Set(ZrString("owner"), &sub, 1, 0), 0);
  EXPECT_EQ(ReadOps(subs), (std::vector<int>{5, 0}));
  EXPECT_EQ(subs.Set(ZrString("price"), &sub, 1, 0), ERR_ZR_GQ_WRONG_TYPE);
  ASSERT_EQ(subs.Set(ZrString("parts"), &sub, 1, 5), 0);
  subs.SetNext(nullptr);
}

TEST_F(GenericQuery, OnDemandReferenceByName) {
  const ZrRef target(ZrObjId(3, 0x12345678, 0), 0, ZrClassId(104, 0));
  ZrOnDemand ref(nullptr, target);
  ZrGenericQuery query(item, ZrPrefixQuery, 0);
  EXPECT_EQ(query.Set(ZrString("price"), ref, 1, 0), ERR_ZR_GQ_WRONG_TYPE);
  EXPECT_EQ(query.Set(ZrString("owner"), ref, 1, 5), ERR_ZR_GQ_WRONG_OPERATION);
  ASSERT_EQ(query.Set(ZrString("owner"), ref, 1, 0), 0);
  ZrOpId op;
  ASSERT_EQ(query.NextOperation(op), 0);
  ZrClassId id;
  unsigned short member = 0, count = 0, compare = 0, mode = 0;
  char type = 0;
  uint32_t quant = 0;
  void* value = nullptr;
  ASSERT_EQ(query.GetMember(id, member, type, count, &value, compare, quant, mode), 0);
  EXPECT_EQ(type, 17);
  EXPECT_EQ(compare, 1);
  EXPECT_EQ(member, 3);
  EXPECT_EQ(query.GetLastValueLength(), 14u);
  ZrTypeMgr types(5);
  ZrRef read;
  types.Load(17, &read, value, 1, 1);
  EXPECT_NE(read == target, 0);
  delete[] static_cast<unsigned char*>(value);
}
