// Tests of preparing descriptions: stored positions, forms and lengths of
// class images, memory offsets and instance sizes of generic classes, the
// inherited member parameters (a base reached twice taken once), the seal
// parameter, the errors of the base step by kind, and the sizes of the
// reference, set, container and basic kinds.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "dictfixture.h"
#include "zrcanon.h"
#include "zrinherit.h"
#include "zrmember.h"
#include "zrtypemgr.h"

namespace {

// Builds small class descriptions by hand, prepares them and compares the computed layout with
// worked-out numbers. Members and bases are appended first, already marked as linked or given a
// base handle, because Prepare reads them to build the member parameters. Prepare then leaves link
// state 2, and the tests read positions, offsets, sizes and forms back from the class. The stored
// image and the instance in memory are separate layouts, so one member has a different place in
// each.
ZrTypeMember* AddTyped(ZrMetaClass* cls, const char* name, char type) {
  auto* member = new ZrTypeMember(cls->GetBase(), nullptr, ZrNoSurrTuple);
  member->SetName(ZrString(name));
  member->SetTypeId(type);
  member->SetAccessMethod(ZR_BY_VALUE);
  member->SetLinkState(ZR_MEMBER_LINKED);
  cls->AppendMember(member);
  return member;
}

// Sets both the name and the handle of the base; an entry with a name alone makes Prepare fail, as
// the Errors test shows. The order of the calls is the order in which the bases' parameters are
// taken.
void AddBase(ZrMetaClass* cls, ZrMetaClass* base) {
  auto* inherit = new ZrInherit;
  inherit->Assign(cls->GetBase(), nullptr);
  inherit->SetBaseName(base->GetName());
  inherit->SetBaseHandle(base->GetOwnHandle());
  cls->AppendInherit(inherit);
}

// The two vectors run in parallel: entry i of each belongs to member parameter i, which is not
// always member i, since static and transient members have none.
struct Layout {
  std::vector<uint32_t> positions;
  std::vector<uint32_t> offsets;
};

// Reads the parameters that Prepare builds, so the tests call it only after Prepare has answered
// 0.
Layout LayoutOf(ZrMetaClass* cls) {
  Layout layout;
  for (uint32_t i = 0; i < cls->GetNumMemberParam(); ++i) {
    ZrMemberParam* param = nullptr;
    cls->GetMemberParam(param, static_cast<long>(i), ZrSTART);
    layout.positions.push_back(param->GetPosition());
    layout.offsets.push_back(param->GetOffset());
  }
  return layout;
}

// A persistent class whose link answers a given code.
class FailingLink : public ZrMetaPersClass {
 public:
  FailingLink(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple) : ZrMetaPersClass(base, id, tuple) {}
  // Replaces the link step, so that the chosen code comes back to Prepare without needing a
  // description that really fails to link.
  int Link(short) override { return code; }
  int code = -2999;
};

}  // namespace

TEST(Prepare, GenericMemoryOffsets) {
  TestDict dict;
  auto* cls = dict.Add<ZrMetaPersClass>("G", ZrClassId(200, 1), 1);
  AddTyped(cls, "c", kZrTypeChar);
  AddTyped(cls, "l", kZrTypeLong);
  AddTyped(cls, "s", kZrTypeShort);
  ASSERT_EQ(cls->Prepare(), 0);
  EXPECT_EQ(cls->GetLinkState(), 2);
  Layout layout = LayoutOf(cls);
  // In memory the long takes 8 bytes and is aligned to 8: c at 0, l at 8, s at 16. The end at 18
  // is rounded up to an instance size of 24.
  EXPECT_EQ(layout.offsets, (std::vector<uint32_t>{0, 8, 16}));
  EXPECT_EQ(cls->GetInstanceSize(), 24u);
  // Without variable members the fixed area starts behind the end word.
  EXPECT_EQ(layout.positions, (std::vector<uint32_t>{4, 5, 9}));
  EXPECT_EQ(cls->GetStoredForm(), ZR_FORM_FIXED);
  // The image is packed without padding: 4 bytes of end word, then 1, 4 and 2 make 11. The fixed
  // total leaves the end word out and is 7.
  EXPECT_EQ(cls->GetStoredLength(), 4u + 1 + 4 + 2);
  EXPECT_EQ(cls->GetFixedTotal(), 7u);
  EXPECT_EQ(cls->GetVariableCount(), 0);
  EXPECT_EQ(cls->GetSealParam(), nullptr);
}

TEST(Prepare, StoredPositionsWithVariableMembers) {
  TestDict dict;
  auto* cls = dict.Add<ZrMetaNonPersClass>("V", ZrClassId(201, 1), 1);
  AddTyped(cls, "l", kZrTypeLong);
  AddTyped(cls, "text", kZrTypeString);
  AddTyped(cls, "id", kZrTypeObjId);
  ASSERT_EQ(cls->Prepare(), 0);
  // One variable member moves the fixed area from 4 to 8. The long fills 8 to 11 and the
  // identifier follows at 12, while the string takes no room in the fixed area.
  EXPECT_EQ(LayoutOf(cls).positions, (std::vector<uint32_t>{8, 0, 12}));
  EXPECT_EQ(cls->GetStoredForm(), ZR_FORM_VARIABLE);
  EXPECT_EQ(cls->GetStoredLength(), 0u);
  // The 4 bytes of the long and the 10 of the identifier; the string adds nothing here and is
  // counted as variable instead. With a variable form the stored length is 0.
  EXPECT_EQ(cls->GetFixedTotal(), 14u);
  EXPECT_EQ(cls->GetVariableCount(), 1);
  EXPECT_EQ(cls->GetLinkState(), 2);
  // Prepared once: nothing changes on a second call.
  EXPECT_EQ(cls->Prepare(), 0);
  EXPECT_EQ(cls->GetNumMemberParam(), 3u);
}

TEST(Prepare, StaticAndTransientMembersHaveNoParameter) {
  TestDict dict;
  auto* cls = dict.Add<ZrMetaPersClass>("S", ZrClassId(202, 1), 1);
  AddTyped(cls, "a", kZrTypeLong)->SetStorageClass(ZR_STORAGE_STATIC);
  AddTyped(cls, "b", kZrTypeLong)->SetModifierBits(ZR_MOD_TRANSIENT);
  AddTyped(cls, "c", kZrTypeShort);
  ASSERT_EQ(cls->Prepare(), 0);
  ASSERT_EQ(cls->GetNumMemberParam(), 1u);
  // The short sits directly behind the end word, so the two left-out longs do not reserve space
  // either; had one counted, it would be at 8.
  EXPECT_EQ(LayoutOf(cls).positions, (std::vector<uint32_t>{4}));
  // Every own member carries its owning class.
  ZrMember* member = nullptr;
  // Index 0 is the static member, which still belongs to the class and gets its owner even though
  // it has no parameter.
  ASSERT_EQ(cls->GetMember(member, 0, ZrSTART), 0);
  EXPECT_EQ(member->GetDeclaringClass().GetLocalClassId().number, 202);
}

TEST(Prepare, SealParameter) {
  TestDict dict;
  auto* sealed = dict.Add<ZrMetaPersClass>("Sealed", ZrClassId(203, 1), 1);
  AddTyped(sealed, "x", kZrTypeLong);
  AddTyped(sealed, "_zr_seal", kZrTypeSeal);
  ASSERT_EQ(sealed->Prepare(), 0);
  ASSERT_NE(sealed->GetSealParam(), nullptr);
  EXPECT_STREQ(sealed->GetSealParam()->GetMember()->GetName().StrGet(), "_zr_seal");
  auto* other = dict.Add<ZrMetaPersClass>("NotSealed", ZrClassId(204, 1), 1);
  // The name alone does not make a seal: with the same name but type long, no seal parameter is
  // set.
  AddTyped(other, "_zr_seal", kZrTypeLong);
  ASSERT_EQ(other->Prepare(), 0);
  EXPECT_EQ(other->GetSealParam(), nullptr);
}

TEST(Prepare, InheritedParametersFirstAndSharedBasesOnce) {
  // The same diamond, D over B and C which both derive from A, is built afresh for each attribute
  // value, because a description is prepared only once.
  for (uint16_t attribute : {uint16_t{0}, uint16_t{0x40}}) {
    TestDict dict;
    auto* a = dict.Add<ZrMetaPersClass>("A", ZrClassId(300, 1), 1);
    auto* b = dict.Add<ZrMetaPersClass>("B", ZrClassId(301, 1), 1);
    auto* c = dict.Add<ZrMetaPersClass>("C", ZrClassId(302, 1), 1);
    auto* d = dict.Add<ZrMetaPersClass>("D", ZrClassId(303, 1), 1);
    AddTyped(a, "a1", kZrTypeLong);
    AddTyped(b, "b1", kZrTypeShort);
    AddTyped(c, "c1", kZrTypeChar);
    AddTyped(d, "d1", kZrTypeLong);
    AddBase(b, a);
    AddBase(c, a);
    AddBase(d, b);
    AddBase(d, c);
    // Must be set before Prepare, which decides while collecting the inherited parameters whether
    // a base reached again is skipped.
    d->SetClassAttributes(attribute);
    ASSERT_EQ(d->Prepare(), 0) << attribute;
    std::vector<std::string> names;
    for (uint32_t i = 0; i < d->GetNumMemberParam(); ++i) {
      ZrMemberParam* param = nullptr;
      d->GetMemberParam(param, static_cast<long>(i), ZrSTART);
      names.push_back(param->GetMember()->GetName().StrGet());
    }
    // With 0x40 the second way to A, through C, adds nothing, so three inherited parameters
    // precede d1 and the first own index is 3. Without it a1 is taken again through C, which gives
    // five parameters.
    if (attribute == 0x40) {
      EXPECT_EQ(names, (std::vector<std::string>{"a1", "b1", "c1", "d1"}));
      EXPECT_EQ(d->GetFirstOwnParam(), 3);
    } else {
      EXPECT_EQ(names, (std::vector<std::string>{"a1", "b1", "a1", "c1", "d1"}));
    }
    // The bases were prepared on the way.
    EXPECT_EQ(b->GetLinkState(), 2);
  }
}

TEST(Prepare, BaseKindBitLeavesTheBaseMembersOut) {
  TestDict dict;
  auto* a = dict.Add<ZrMetaPersClass>("A", ZrClassId(300, 1), 1);
  auto* b = dict.Add<ZrMetaPersClass>("B", ZrClassId(301, 1), 1);
  AddTyped(a, "a1", kZrTypeLong);
  AddTyped(b, "b1", kZrTypeLong);
  AddBase(b, a);
  ZrInherit* inherit = nullptr;
  b->GetInherit(inherit, 0, ZrSTART);
  // Changes the entry already held by the class, before Prepare reads it. Only b1 remains, where
  // an ordinary base would give two parameters.
  inherit->SetKind(1);
  ASSERT_EQ(b->Prepare(), 0);
  EXPECT_EQ(b->GetNumMemberParam(), 1u);
}

TEST(Prepare, Errors) {
  // Without a dictionary.
  ZrMetaPersClass loose;
  EXPECT_EQ(loose.Prepare(), ERR_ZR_NOT_ASSIGNED);
  ZrMetaNonPersClass looseEmbedded;
  EXPECT_EQ(looseEmbedded.Prepare(), ERR_ZR_NOT_ASSIGNED);

  TestDict dict;
  // A base that cannot be reached.
  auto* orphan = dict.Add<ZrMetaPersClass>("O", ZrClassId(400, 1), 1);
  auto* inherit = new ZrInherit;
  inherit->Assign(&dict, nullptr);
  inherit->SetBaseName(ZrString("Gone"));
  orphan->AppendInherit(inherit);
  // The entry has a name but no handle, and no description called Gone was added to the
  // dictionary.
  EXPECT_EQ(orphan->Prepare(), ERR_ZR_NOT_LINKED);
  auto* embedded = dict.Add<ZrMetaNonPersClass>("E", ZrClassId(401, 1), 1);
  auto* inherit2 = new ZrInherit;
  inherit2->Assign(&dict, nullptr);
  embedded->AppendInherit(inherit2);
  EXPECT_EQ(embedded->Prepare(), ERR_ZR_NOT_LINKED);
  // A failure in the base step leaves state 1, while a failed link below leaves 0; state 2 is seen
  // only after success.
  EXPECT_EQ(embedded->GetLinkState(), 1);

  // A failed link: -2506 passes, the rest become -2006.
  for (int code : {-2506, -2999, -2003}) {
    auto* cls = new FailingLink(&dict, nullptr, ZrNoSurrTuple);
    cls->code = code;
    EXPECT_EQ(cls->Prepare(), code == -2506 ? -2506 : ERR_ZR_NOT_LINKED) << code;
    EXPECT_EQ(cls->GetLinkState(), 0);
    // This class is made with new and not through dict.Add, so the test deletes it itself.
    delete cls;
  }
}

TEST(Prepare, ReferenceSetBasicAndContainerKinds) {
  TestDict dict;
  // Sizes of references, sets and lists are taken from the table and not written as numbers, so
  // the expectations follow whatever sizes it holds.
  const ZrCanonicSizes& sizes = ZrCanonicTable();
  auto* od = dict.Add<ZrMetaOnDemand>("AOnDemand", ZrClassId(500, 1), 1);
  ASSERT_EQ(od->Prepare(), 0);
  EXPECT_EQ(od->GetInstanceSize(), static_cast<uint32_t>(sizes.onDemand));
  EXPECT_EQ(od->GetStoredForm(), ZR_FORM_FIXED);
  EXPECT_EQ(od->GetStoredLength(), 14u);
  EXPECT_EQ(od->GetLinkState(), 2);

  auto* set = dict.Add<ZrMetaPersClassSet>("AIndirectCSet", ZrClassId(501, 1), 1);
  set->SetSetType(1);
  ASSERT_EQ(set->Prepare(), 0);
  EXPECT_EQ(set->GetInstanceSize(), static_cast<uint32_t>(sizes.objectSet));
  EXPECT_EQ(set->GetStoredForm(), ZR_FORM_VARIABLE);
  EXPECT_EQ(set->GetLinkState(), 2);

  auto* basic = dict.Add<ZrMetaBasicType>("short", ZrClassId(502, 1), 1);
  basic->SetTypeId(kZrTypeShort);
  ASSERT_EQ(basic->Prepare(), 0);
  EXPECT_EQ(basic->GetInstanceSize(), 2u);
  // A basic type answers the variable form even though its instance size is a constant 2 bytes.
  EXPECT_EQ(basic->GetStoredForm(), ZR_FORM_VARIABLE);
  EXPECT_EQ(basic->GetLinkState(), 2);

  auto* container = dict.Add<ZrMetaPersContainer>("List", ZrClassId(503, 1), 1);
  container->SetSetType(1);
  AddTyped(container, "n", kZrTypeChar);
  ASSERT_EQ(container->Prepare(), 0);
  // The container part lies behind the class's own members: the char ends at 1, which is rounded
  // up to 8, and the list's size is added to that for the whole instance.
  EXPECT_EQ(container->GetContainerOffset(), 8u);
  EXPECT_EQ(container->GetInstanceSize(), 8u + static_cast<uint32_t>(sizes.list));
  EXPECT_EQ(container->GetStoredForm(), ZR_FORM_VARIABLE);
  EXPECT_EQ(container->GetLinkState(), 2);
}

TEST(Prepare, GenericSizesOfReferenceAndSetMembers) {
  TestDict dict;
  const ZrCanonicSizes& sizes = ZrCanonicTable();
  auto* target = dict.Add<ZrMetaPersClass>("T", ZrClassId(600, 1), 1);
  auto* od = dict.Add<ZrMetaOnDemand>("TOnDemand", ZrClassId(601, 1), 1);
  od->SetTargetHandle(target->GetOwnHandle());
  auto* cls = dict.Add<ZrMetaPersClass>("H", ZrClassId(602, 1), 1);
  auto* member = new ZrOnDemandMember(&dict, nullptr, ZrNoSurrTuple);
  member->SetName(ZrString("ref"));
  member->SetAccessMethod(ZR_BY_VALUE);
  member->SetLinkState(ZR_MEMBER_LINKED);
  // Ties the member to the reference description, whose size in memory and in the image decides
  // where the next member goes.
  member->SetResolvedType(od->GetOwnHandle());
  cls->AppendMember(member);
  AddTyped(cls, "c", kZrTypeChar);
  ASSERT_EQ(cls->Prepare(), 0);
  // Rounds the reference's size up to a multiple of 8; a size of 20, for instance, would give 24.
  // The char is expected there, and its single byte is again rounded up to 8 in the instance size.
  const uint32_t afterRef = (static_cast<uint32_t>(sizes.onDemand) + 7u) & ~7u;
  EXPECT_EQ(LayoutOf(cls).offsets, (std::vector<uint32_t>{0, afterRef}));
  // In the image the reference takes 14 bytes without rounding, so the char follows at 4 + 14 =
  // 18.
  EXPECT_EQ(LayoutOf(cls).positions, (std::vector<uint32_t>{4, 18}));
  EXPECT_EQ(cls->GetInstanceSize(), afterRef + 8u);
}

TEST(Prepare, AFailedPreparationIsNotTakenForAPreparedClass) {
  // D derives from A and from a base whose link fails: the gathering stops
  // after A's parameters. A second preparation must not answer 0 with
  // those alone, and once the base links D holds every parameter.
  struct Case {
    bool persistent;
  } cases[] = {{true}, {false}};
  for (const Case& c : cases) {
    TestDict dict;
    auto* a = dict.Add<ZrMetaPersClass>("A", ZrClassId(700, 1), 1);
    AddTyped(a, "a1", kZrTypeLong);
    auto* broken = dict.Add<FailingLink>("B", ZrClassId(701, 1), 0);
    AddTyped(broken, "b1", kZrTypeShort);
    ZrMetaClass* d = c.persistent ? static_cast<ZrMetaClass*>(dict.Add<ZrMetaPersClass>("D", ZrClassId(702, 1), 1))
                                  : dict.Add<ZrMetaNonPersClass>("D", ZrClassId(702, 1), 1);
    AddTyped(d, "d1", kZrTypeChar);
    AddBase(d, a);
    AddBase(d, broken);
    EXPECT_EQ(d->Prepare(), ERR_ZR_NOT_LINKED) << c.persistent;
    EXPECT_NE(d->GetLinkState(), 2) << c.persistent;
    EXPECT_EQ(d->Prepare(), ERR_ZR_NOT_LINKED) << c.persistent;
    broken->code = 0;
    ASSERT_EQ(d->Prepare(), 0) << c.persistent;
    std::vector<std::string> names;
    for (uint32_t i = 0; i < d->GetNumMemberParam(); ++i) {
      ZrMemberParam* param = nullptr;
      d->GetMemberParam(param, static_cast<long>(i), ZrSTART);
      names.push_back(param->GetMember()->GetName().StrGet());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a1", "b1", "d1"})) << c.persistent;
    EXPECT_EQ(d->GetFirstOwnParam(), 2) << c.persistent;
    EXPECT_EQ(LayoutOf(d).offsets, (std::vector<uint32_t>{0, 8, 16})) << c.persistent;
    EXPECT_EQ(d->GetLinkState(), 2) << c.persistent;
  }
}

TEST(Prepare, AGenericClassPreparedAgainKeepsItsLayout) {
  // Unlinked and prepared again (as after a schema change of a base, or a
  // failed index step), a class without compiled layout gets the offsets
  // and the instance size of its first preparation.
  const ZrCanonicSizes& sizes = ZrCanonicTable();
  struct Case {
    const char* kind;
    uint32_t size;  // the instance size after the members at 0, 8, 16
  } cases[] = {{"persistent", 24}, {"embedded", 24}, {"container", 24 + static_cast<uint32_t>(sizes.list)}};
  for (const Case& c : cases) {
    TestDict dict;
    ZrMetaClass* cls = nullptr;
    if (std::string(c.kind) == "persistent") cls = dict.Add<ZrMetaPersClass>("G", ZrClassId(800, 1), 1);
    if (std::string(c.kind) == "embedded") cls = dict.Add<ZrMetaNonPersClass>("G", ZrClassId(800, 1), 1);
    if (std::string(c.kind) == "container") {
      auto* container = dict.Add<ZrMetaPersContainer>("G", ZrClassId(800, 1), 1);
      container->SetSetType(1);
      cls = container;
    }
    AddTyped(cls, "c", kZrTypeChar);
    AddTyped(cls, "l", kZrTypeLong);
    AddTyped(cls, "s", kZrTypeShort);
    for (int round = 0; round < 3; ++round) {
      if (round == 1) cls->ResetLinkState();
      if (round == 2) cls->SetLinkState(1);
      ASSERT_EQ(cls->Prepare(), 0) << c.kind << " " << round;
      EXPECT_EQ(LayoutOf(cls).offsets, (std::vector<uint32_t>{0, 8, 16})) << c.kind << " " << round;
      EXPECT_EQ(cls->GetInstanceSize(), c.size) << c.kind << " " << round;
    }
  }
}
