// Tests of the description sets of class descriptions: derived lists,
// appending members and the link-state reset, purge marks, activation and
// the store hook, references to purged classes, assigning a description
// with its parts, the ordered insertion of index member paths and the
// index name check.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "dictfixture.h"
#include "zridxdesc.h"
#include "zrindexmp.h"
#include "zrinherit.h"
#include "zrmember.h"

namespace {

ZrInherit* InheritFrom(ZrMetaType* base) {
  auto* inherit = new ZrInherit;
  inherit->SetBaseName(base->GetName());
  inherit->SetBaseHandle(base->GetOwnHandle());
  return inherit;
}

}  // namespace

TEST(DescriptionSets, DerivedList) {
  TestDict dict;
  auto* base = dict.Add<ZrMetaPersClass>("Base", ZrClassId(100, 0));
  auto* derived = dict.Add<ZrMetaPersClass>("Derived", ZrClassId(101, 0));
  ZrMetaTypeHandle* handle = derived->GetOwnHandle();
  EXPECT_EQ(base->AppendDerived(handle), 0);
  EXPECT_EQ(base->AppendDerived(handle), 0);  // listed: nothing changes
  EXPECT_EQ(base->GetNumDerived(), 1u);
  ZrMetaTypeHandle* got = nullptr;
  EXPECT_EQ(base->GetDerived(got, 0), 0);
  EXPECT_EQ(got, handle);
  EXPECT_EQ(base->GetDerived(got, 1), -2005);  // the list's -502
  ZrMetaClass* cls = nullptr;
  EXPECT_EQ(base->GetDerived(cls, 0), 0);
  EXPECT_EQ(cls, derived);
  ZrMetaTypeHandle unknown(ZrClassId(102, 0), &dict);  // nothing stored
  base->AppendDerived(&unknown);
  EXPECT_EQ(base->GetDerived(cls, 1), -2003);
  EXPECT_EQ(base->GetNumDerived(), 2u);
}

TEST(DescriptionSets, AppendingAnUnlinkedMemberResetsTheClassAndItsDerivedClasses) {
  TestDict dict;
  auto* base = dict.Add<ZrMetaPersClass>("Base", ZrClassId(100, 0));
  auto* derived = dict.Add<ZrMetaPersClass>("Derived", ZrClassId(101, 0));
  auto* grandChild = dict.Add<ZrMetaPersClass>("GrandChild", ZrClassId(102, 0));
  base->AppendDerived(derived->GetOwnHandle());
  derived->AppendDerived(grandChild->GetOwnHandle());
  // Members in link state 1, 2 or 3 go in unchanged.
  for (int32_t state : {1, 2, 3}) {
    auto* member = new ZrTypeMember;
    member->SetLinkState(state);
    EXPECT_EQ(base->AppendMember(member), 0);
    EXPECT_EQ(base->GetLinkState(), 2) << state;
  }
  auto* failed = new ZrTypeMember;
  failed->SetLinkState(0);
  EXPECT_EQ(base->AppendMember(failed), 0);
  EXPECT_EQ(base->GetLinkState(), 0);
  EXPECT_EQ(derived->GetLinkState(), 0);
  EXPECT_EQ(grandChild->GetLinkState(), 0);
  EXPECT_EQ(base->GetNumMember(), 4u);
  ZrMember* member = nullptr;
  EXPECT_EQ(base->GetMember(member, 3, ZrSTART), 0);
  EXPECT_EQ(member, failed);
  EXPECT_EQ(base->GetMember(member, 0, ZrEND), 0);
  EXPECT_EQ(member, failed);
  // The member id at a position, a shared null id beyond.
  failed->SetObjectId(ZrObjId(0, 77, 0));
  EXPECT_EQ(base->GetMemberId(3).low, 77u);
  EXPECT_EQ(base->GetMemberId(9).low, 0u);
  EXPECT_EQ(&base->GetMemberId(9), &base->GetMemberId(10));
  // Removing keeps the member.
  EXPECT_EQ(base->RemoveMember(failed), 0);
  EXPECT_EQ(base->GetNumMember(), 3u);
  delete failed;
}

// Derived lists rebuilt from stored ids or joined across sub-dictionaries
// can lead back to a class already on the walk; the reset reaches each
// class once and ends.
TEST(DescriptionSets, LinkStateResetEndsOnDerivedListsThatLeadBack) {
  struct Shape {
    const char* name;
    std::vector<std::pair<int, int>> derived;  // (from, to) by class index
  };
  const Shape shapes[] = {
      {"pair", {{0, 1}, {1, 0}}},
      {"ring of three", {{0, 1}, {1, 2}, {2, 0}}},
      {"back to the middle", {{0, 1}, {1, 2}, {2, 1}}},
      {"diamond", {{0, 1}, {0, 2}, {1, 3}, {2, 3}}},
  };
  for (const Shape& shape : shapes) {
    TestDict dict;
    std::vector<ZrMetaPersClass*> classes;
    for (uint16_t i = 0; i < 4; ++i)
      classes.push_back(dict.Add<ZrMetaPersClass>(("C" + std::to_string(i)).c_str(), ZrClassId(100 + i, 0)));
    for (const auto& link : shape.derived)
      classes[link.first]->AppendDerived(classes[link.second]->GetOwnHandle());
    auto* failed = new ZrTypeMember;
    failed->SetLinkState(0);
    EXPECT_EQ(classes[0]->AppendMember(failed), 0) << shape.name;
    for (const auto& link : shape.derived) {
      EXPECT_EQ(classes[link.first]->GetLinkState(), 0) << shape.name << " " << link.first;
      EXPECT_EQ(classes[link.second]->GetLinkState(), 0) << shape.name << " " << link.second;
    }
  }
}

TEST(DescriptionSets, MarkDeletedDetachesFromTheBaseOnce) {
  TestDict dict;
  auto* base = dict.Add<ZrMetaPersClass>("Base", ZrClassId(100, 0));
  auto* other = dict.Add<ZrMetaPersClass>("Other", ZrClassId(103, 0));
  auto* derived = dict.Add<ZrMetaPersClass>("Derived", ZrClassId(101, 0));
  base->AppendDerived(other->GetOwnHandle());
  base->AppendDerived(derived->GetOwnHandle());
  derived->AppendInherit(InheritFrom(base));
  EXPECT_EQ(derived->MarkDeleted(), 1);
  EXPECT_EQ(derived->IsMarkedDeleted(), 1);
  EXPECT_EQ(base->GetAttributes() & 0x4000, 0x4000);
  ASSERT_EQ(base->GetNumDerived(), 1u);
  ZrMetaTypeHandle* left = nullptr;
  base->GetDerived(left, 0);
  EXPECT_EQ(left, other->GetOwnHandle());
  // Again: nothing more happens.
  base->AppendDerived(derived->GetOwnHandle());
  EXPECT_EQ(derived->MarkDeleted(), 0);
  EXPECT_EQ(base->GetNumDerived(), 2u);
  // The default of the other kinds.
  ZrMetaOnDemand onDemand;
  EXPECT_EQ(onDemand.MarkDeleted(), 1);
  EXPECT_EQ(onDemand.MarkDeleted(), 0);
  EXPECT_EQ(onDemand.GetAttributes() & 0x8000, 0x8000);
}

TEST(DescriptionSets, FindDeletedReference) {
  TestDict dict;
  auto* base = dict.Add<ZrMetaPersClass>("Base", ZrClassId(100, 0));
  auto* target = dict.Add<ZrMetaPersClass>("Target", ZrClassId(101, 0));
  auto* cls = dict.Add<ZrMetaPersClass>("Cls", ZrClassId(102, 0));
  cls->AppendInherit(InheritFrom(base));
  auto* typed = new ZrTypeMember;
  cls->AppendMember(typed);  // basic members have no linked description
  auto* ref = new ZrPersClassMember;
  ref->SetResolvedType(target->GetOwnHandle());
  cls->AppendMember(ref);
  ZrMetaType* out = nullptr;
  EXPECT_EQ(cls->FindDeletedReference(out), 0);
  target->SetAttributes(0x8000);
  EXPECT_EQ(cls->FindDeletedReference(out), 1);
  EXPECT_EQ(out, target);
  base->SetAttributes(0x8000);
  EXPECT_EQ(cls->FindDeletedReference(out), 1);
  EXPECT_EQ(out, base);  // the bases first
  // A member without description that is neither basic nor transient.
  base->SetAttributes(0);
  target->SetAttributes(0);
  auto* unresolved = new ZrOnDemandMember;
  cls->AppendMember(unresolved);
  EXPECT_EQ(cls->FindDeletedReference(out), -2003);
  unresolved->SetModifierBits(0x4);
  EXPECT_EQ(cls->FindDeletedReference(out), 0);
  // A base that cannot be loaded.
  auto* broken = new ZrInherit;
  cls->AppendInherit(broken);
  EXPECT_EQ(cls->FindDeletedReference(out), -2003);
  EXPECT_EQ(cls->RemoveInherit(broken), 0);  // and deleted with it
  // A persistent container asks its element class after the class rule.
  ZrMetaPersContainer container;
  target->SetAttributes(0x8000);
  container.SetElementDesc(target);
  EXPECT_EQ(container.FindDeletedReference(out), 1);
  EXPECT_EQ(out, target);
}

TEST(DescriptionSets, ActivateRebuildsAndPreStoreWritesTheDerivedList) {
  TestDict dict;
  auto* base = dict.Add<ZrMetaPersClass>("Base", ZrClassId(100, 0));
  auto* derived = dict.Add<ZrMetaPersClass>("Derived", ZrClassId(101, 3));
  base->DerivedIds().Append(ZrClassId(101, 3));
  base->DerivedIds().Append(ZrClassId(105, 0));  // registered on the way
  base->SetClassAttributes(0x100);
  base->Activate();
  ASSERT_EQ(base->GetNumDerived(), 2u);
  ZrMetaTypeHandle* handle = nullptr;
  base->GetDerived(handle, 0);
  EXPECT_EQ(handle, derived->GetOwnHandle());
  base->GetDerived(handle, 1);
  EXPECT_EQ(handle->GetOwnClassId().number, 105);
  EXPECT_EQ(base->GetClassAttributes() & 0x80, 0x80);
  base->SetClassAttributes(0x80);
  base->Activate();
  EXPECT_EQ(base->GetClassAttributes() & 0x80, 0);
  EXPECT_EQ(base->GetNumDerived(), 2u);

  // PreStore leaves out handles of another dictionary and handles whose
  // resolved class number is 0, and writes the handles' own ids.
  TestDict other;
  ZrMetaTypeHandle foreign(ZrClassId(110, 0), &other);
  ZrMetaTypeHandle zero(ZrClassId(0, 4), &dict);
  base->AppendDerived(&foreign);
  base->AppendDerived(&zero);
  EXPECT_EQ(base->PreStore(FLAT, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(base->DerivedIds().GetNum(), 2u);
  EXPECT_EQ(static_cast<ZrClassId*>(base->DerivedIds().Element(0))->number, 101);
  EXPECT_EQ(static_cast<ZrClassId*>(base->DerivedIds().Element(0))->version, 3);
  EXPECT_EQ(static_cast<ZrClassId*>(base->DerivedIds().Element(1))->number, 105);
}

TEST(DescriptionSets, AssignAllAssignsTheDescriptionAndItsParts) {
  TestDict dict;
  ZrMetaPersClass cls;
  auto* member = new ZrTypeMember;
  auto* inherit = new ZrInherit;
  cls.AppendMember(member);
  cls.AppendInherit(inherit);
  EXPECT_EQ(cls.AssignAll(&dict), 0);
  EXPECT_EQ(cls.GetBase(), &dict);
  EXPECT_EQ(member->GetBase(), &dict);
  EXPECT_EQ(inherit->GetBase(), &dict);
  EXPECT_EQ(cls.Members().GetBase(), &dict);
  EXPECT_EQ(cls.Inherits().GetBase(), &dict);
}

TEST(DescriptionSets, OrderedInsertionOfIndexMemberPaths) {
  ZrMetaPersClass cls;
  ZrMetaPersClass other;
  auto path = [](ZrMetaClass* owner, int16_t number) {
    auto* made = new ZrIndexTypeMP(owner, nullptr, 0);
    made->SetLogicalIndexNumber(number);
    return made;
  };
  ZrIndexMP* p1 = path(&other, 9);
  ZrIndexMP* p2 = path(&cls, 2);
  ZrIndexMP* p3 = path(&cls, 5);
  ZrIndexMP* p4 = path(&cls, 3);  // before the trailing 5
  ZrIndexMP* p5 = path(&cls, 1);  // before 2, 3 and 5
  ZrIndexMP* p6 = path(&cls, 7);  // at the end
  for (ZrIndexMP* p : {p1, p2, p3, p4, p5, p6}) ASSERT_EQ(cls.InsertIndexMP(p), 0);
  const ZrIndexMP* expected[] = {p1, p5, p2, p4, p3, p6};
  ASSERT_EQ(cls.GetNumIndexMPs(), 6u);
  for (long i = 0; i < 6; ++i) {
    ZrIndexMP* got = nullptr;
    ASSERT_EQ(cls.GetIndexMP(got, i), 0);
    EXPECT_EQ(got, expected[i]) << i;
  }
  // A path of another class is appended even with a smaller number.
  ZrIndexMP* p7 = path(&other, 0);
  ASSERT_EQ(cls.InsertIndexMP(p7), 0);
  ZrIndexMP* last = nullptr;
  cls.GetIndexMP(last, 6);
  EXPECT_EQ(last, p7);
}

TEST(DescriptionSets, IndexNameCheck) {
  struct Case {
    const char* first;
    const char* firstService;
    const char* second;
    const char* secondService;
    int result;
  };
  const Case cases[] = {
      // Two default-service names of 23 characters that agree.
      {"abcdefghijklmnopqrstuvw", "", "abcdefghijklmnopqrstuvw", "", -2089},
      // Longer names that agree in their first 23 characters.
      {"abcdefghijklmnopqrstuvwX", "", "abcdefghijklmnopqrstuvwY", "", -2089},
      // 22 characters: too short to clash.
      {"abcdefghijklmnopqrstuv", "", "abcdefghijklmnopqrstuv", "", 0},
      // A named service is not the default one.
      {"abcdefghijklmnopqrstuvw", "verity", "abcdefghijklmnopqrstuvw", "", 0},
      // Different within the first 23.
      {"abcdefghijklmnopqrstuvw", "", "abcdefghijklmnopqrstuvx", "", 0},
  };
  for (const Case& c : cases) {
    ZrMetaPersClass cls;
    for (auto [name, service] : {std::pair{c.first, c.firstService}, std::pair{c.second, c.secondService}}) {
      auto* desc = new ZrIndexDesc;
      desc->SetIndexName(ZrString(name));
      desc->SetServiceName(ZrString(service));
      ASSERT_EQ(cls.AppendIdxDesc(desc), 0);
    }
    EXPECT_EQ(cls.CheckIndexNames(), c.result) << c.first << " / " << c.second;
  }
  ZrMetaPersClass none;
  EXPECT_EQ(none.CheckIndexNames(), 0);
}

TEST(DescriptionSets, IndexDescriptionAccess) {
  ZrMetaPersClass cls;
  auto* a = new ZrIndexDesc;
  auto* b = new ZrIndexDesc;
  cls.AppendIdxDesc(a);
  cls.AppendIdxDesc(b);
  EXPECT_EQ(cls.GetNumIdxDescs(), 2u);
  ZrIndexDesc* got = nullptr;
  EXPECT_EQ(cls.GetIdxDesc(got, 0, ZrSTART), 0);
  EXPECT_EQ(got, a);
  EXPECT_EQ(cls.RemoveIdxDesc(), 0);  // the current one
  EXPECT_EQ(cls.GetNumIdxDescs(), 1u);
  EXPECT_EQ(cls.GetIdxDesc(got, 0, ZrSTART), 0);
  EXPECT_EQ(got, b);
  delete a;
}

TEST(DescriptionSets, MemberParameterOfAMember) {
  ZrMetaPersClass cls;
  ZrTypeMember first;
  ZrTypeMember second;
  first.SetObjectId(ZrObjId(0, 1, 0));
  second.SetObjectId(ZrObjId(0, 2, 0));
  auto* p1 = new ZrMemberParam(&first);
  auto* p2 = new ZrMemberParam(&second);
  cls.MemberParams().Append(p1);
  cls.MemberParams().Append(p2);
  ZrMemberParam* found = nullptr;
  EXPECT_EQ(cls.GetMemberParamOf(found, ZrObjId(0, 2, 0)), 0);
  EXPECT_EQ(found, p2);
  EXPECT_EQ(cls.GetMemberParamOf(found, ZrObjId(0, 3, 0)), -2005);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(cls.GetNumMemberParam(), 2u);
  EXPECT_EQ(cls.GetMemberParam(found, 0, ZrSTART), 0);
  EXPECT_EQ(found, p1);
}
