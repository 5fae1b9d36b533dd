// Tests of member descriptions: the constructors' defaults, Prepare as a
// table of kinds, holdings and modifiers, its errors, BindType by kind,
// Link through the dictionary's lookups and its linking mode, the index
// member-path steps by kind, HoldsNoStrings and the stored lengths of the
// reference types.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "dictfixture.h"
#include "zrdicset.h"
#include "zrindexmp.h"
#include "zrinherit.h"
#include "zrmember.h"

namespace {

// Builds a member already in the linked state, so a test can call Prepare or MakeIndexMP without a
// dictionary lookup first. A member straight from its constructor is in state 3, which Prepare
// refuses with -2006. The caller owns the result.
template <typename T>
T* NewMember(ZrBase* base) {
  auto* member = new T(base, nullptr, ZrNoSurrTuple);
  member->SetLinkState(ZR_MEMBER_LINKED);
  return member;
}

}  // namespace

TEST(Member, ConstructorDefaults) {
  // Mixes default-constructed members with one given an explicit null base, so both constructor
  // forms must agree on the same defaults. The checks are EXPECT, not ASSERT, so a failing one
  // still reaches the delete.
  for (ZrMember* member : {static_cast<ZrMember*>(new ZrTypeMember), static_cast<ZrMember*>(new ZrPersClassMember),
                           static_cast<ZrMember*>(new ZrContainerMember(nullptr, nullptr, ZrNoSurrTuple))}) {
    EXPECT_EQ(member->GetLinkState(), 3);
    EXPECT_EQ(member->GetAccessMethod(), 0);
    EXPECT_EQ(member->GetAccessSpecifier(), 0);
    EXPECT_EQ(member->GetStorageClass(), 1);
    EXPECT_EQ(member->GetNumArrItems(), 1u);
    EXPECT_EQ(member->GetModifier(), 0u);
    EXPECT_EQ(member->GetStoredForm(), 0u);
    EXPECT_EQ(member->GetMemorySize(), 0u);
    EXPECT_EQ(member->GetResolvedType(), nullptr);
    delete member;
  }
  EXPECT_EQ(ZrTypeMember().GetTypeId(), 100);
  EXPECT_EQ(ZrTypeMember(nullptr, nullptr, ZrNoSurrTuple).GetTypeId(), 100);
  // Modifier bits each set and clear alone.
  ZrTypeMember member;
  // Both calls act on the bits of their mask and keep the rest: 0 with 0x104 set is 0x104, and
  // clearing 0x4 from that leaves 0x100.
  member.SetModifierBits(0x104);
  member.ClearModifierBits(0x4);
  EXPECT_EQ(member.GetModifier(), 0x100u);
}

TEST(Member, CastsByKind) {
  ZrTypeMember type;
  ZrPersClassMember persistent;
  ZrNonPersClassMember embedded;
  ZrOnDemandMember onDemand;
  ZrContainerMember container;
  ZrPersContainerMember persContainer;
  // A cast returns the member itself when its kind fits and null otherwise. The class and
  // container casts also accept the more specific kinds: a persistent container answers both
  // container casts, a plain container just the general one.
  EXPECT_EQ(type.Cast2ZrTypeMember(), &type);
  EXPECT_EQ(type.Cast2ZrClassMember(), nullptr);
  EXPECT_EQ(persistent.Cast2ZrClassMember(), &persistent);
  EXPECT_EQ(persistent.Cast2ZrPersClassMember(), &persistent);
  EXPECT_EQ(persistent.Cast2ZrNonPersClassMember(), nullptr);
  EXPECT_EQ(embedded.Cast2ZrClassMember(), &embedded);
  EXPECT_EQ(embedded.Cast2ZrNonPersClassMember(), &embedded);
  EXPECT_EQ(onDemand.Cast2ZrOnDemandMember(), &onDemand);
  EXPECT_EQ(container.Cast2ZrContainerMember(), &container);
  EXPECT_EQ(container.Cast2ZrPersContainerMember(), nullptr);
  EXPECT_EQ(persContainer.Cast2ZrContainerMember(), &persContainer);
  EXPECT_EQ(persContainer.Cast2ZrPersContainerMember(), &persContainer);
  EXPECT_EQ(type.GetClassIdentifier().GetLocalClassId().number, 27);
  EXPECT_EQ(persistent.GetClassIdentifier().GetLocalClassId().number, 25);
  EXPECT_EQ(embedded.GetClassIdentifier().GetLocalClassId().number, 26);
  EXPECT_EQ(onDemand.GetClassIdentifier().GetLocalClassId().number, 28);
  EXPECT_EQ(container.GetClassIdentifier().GetLocalClassId().number, 29);
  EXPECT_EQ(persContainer.GetClassIdentifier().GetLocalClassId().number, 50);
}

TEST(Member, PrepareTable) {
  TestDict dict;
  auto* target = dict.Add<ZrMetaPersClass>("Target", ZrClassId(100, 0));
  // These figures are set by hand and feed the by-value row of the table: two objects store 2 * 20
  // = 40 bytes and occupy 2 * 40 = 80 bytes in memory.
  target->SetStoredForm(1);
  target->SetStoredLength(20);
  target->SetInstanceSize(40);
  struct Case {
    const char* what;
    std::function<ZrMember*()> make;
    uint32_t form;
    uint32_t size;
    uint32_t memory;
  };
  auto typed = [&](char id, int32_t access, uint32_t count, int32_t storage, uint32_t modifier) {
    // The returned factory runs after typed() has returned, so it must copy the parameters;
    // capturing them by reference would leave them dangling. The dictionary is captured by
    // reference because it outlives the table.
    return [=, &dict]() -> ZrMember* {
      auto* member = NewMember<ZrTypeMember>(&dict);
      member->SetTypeId(id);
      member->SetAccessMethod(access);
      member->SetNumArrItems(count);
      member->SetStorageClass(storage);
      member->SetModifierBits(modifier);
      return member;
    };
  };
  auto persistent = [&](int32_t access, uint32_t count) {
    return [=, &dict]() -> ZrMember* {
      auto* member = NewMember<ZrPersClassMember>(&dict);
      member->SetAccessMethod(access);
      member->SetNumArrItems(count);
      member->SetResolvedType(target->GetOwnHandle());
      return member;
    };
  };
  // Columns after the factory are stored form, stored size and memory size. A long takes 4 bytes,
  // so four take 16 both ways. A pointer stores a 4 + 10 = 14 byte reference and occupies 8 bytes
  // in memory: three persistent pointers give 42 and 24. These memory figures hold for 64-bit
  // builds. A stored size of 0 goes with form 3, where nothing is stored, and also with form 2,
  // used for the string.
  const Case cases[] = {
      // storage class 2: not stored and no room in the instance
      {"long, storage class 2", typed(2, 1, 1, 2, 0), 3, 0, 0},
      // modifier 0x4: not stored, memory kept
      {"long, transient", typed(2, 1, 1, 1, 0x4), 3, 0, 4},
      {"ZrString by value", typed(11, 1, 1, 1, 0), 2, 0, 16},
      {"long x4", typed(2, 1, 4, 1, 0), 1, 16, 16},
      {"long by pointer x2", typed(2, 2, 2, 1, 0), 1, 2 * (4 + 10), 16},
      {"persistent class by pointer x3", persistent(2, 3), 1, 42, 24},
      {"persistent class by value x2", persistent(1, 2), 1, 40, 80},
  };
  for (const Case& c : cases) {
    // A fresh member per row matters because Prepare moves it to state 2, after which a further
    // call returns without computing anything.
    std::unique_ptr<ZrMember> member(c.make());
    EXPECT_EQ(member->Prepare(), 0) << c.what;
    EXPECT_EQ(member->GetLinkState(), 2) << c.what;
    EXPECT_EQ(member->GetStoredForm(), c.form) << c.what;
    EXPECT_EQ(member->GetStoredSize(), c.size) << c.what;
    EXPECT_EQ(member->GetMemorySize(), c.memory) << c.what;
    EXPECT_EQ(member->Prepare(), 0) << c.what;  // prepared: at once
  }
}

TEST(Member, PrepareErrors) {
  TestDict dict;
  ZrTypeMember fresh(&dict, nullptr, ZrNoSurrTuple);  // state 3: not linked
  EXPECT_EQ(fresh.Prepare(), -2006);
  // A failed member is refused with the same code as a new one, so the error alone does not tell
  // the two states apart.
  fresh.SetLinkState(ZR_MEMBER_FAILED);
  EXPECT_EQ(fresh.Prepare(), -2006);
  ZrTypeMember orphan;
  // The state is set to linked so that the missing base is what Prepare trips over, giving -2012
  // instead of the state error -2006.
  orphan.SetLinkState(ZR_MEMBER_LINKED);
  EXPECT_EQ(orphan.Prepare(), -2012);
  // A class member needs its resolved description.
  std::unique_ptr<ZrPersClassMember> unresolved(NewMember<ZrPersClassMember>(&dict));
  EXPECT_EQ(unresolved->Prepare(), -2003);
  // An invalid type id leaves form and size untouched.
  std::unique_ptr<ZrTypeMember> invalid(NewMember<ZrTypeMember>(&dict));
  invalid->SetTypeId(50);
  invalid->SetAccessMethod(1);
  EXPECT_EQ(invalid->Prepare(), 0);
  // 0 is the constructor's default form, so finding it after a Prepare that returned 0 shows that
  // no form was written. Success from Prepare therefore does not imply a non-zero form.
  EXPECT_EQ(invalid->GetStoredForm(), 0u);
}

TEST(Member, PrepareWaitsForItsDescription) {
  TestDict dict;
  // Descriptions that cannot be prepared yet: not linked, and linking
  // them fails (their base is unknown).
  auto* unprepared = dict.Add<ZrMetaNonPersClass>("Later", ZrClassId(100, 0), 0);
  auto* base = new ZrInherit(&dict, nullptr, ZrNoSurrTuple);
  base->SetBaseName(ZrString("NotThere"));
  // ASSERT, because without the unknown base the description could be prepared and the rest of the
  // test would prove nothing.
  ASSERT_EQ(unprepared->AppendInherit(base), 0);
  std::unique_ptr<ZrNonPersClassMember> embedded(NewMember<ZrNonPersClassMember>(&dict));
  embedded->SetAccessMethod(1);
  embedded->SetResolvedType(unprepared->GetOwnHandle());
  // Waiting is not an error: Prepare returns 0 and leaves the member linked. Callers must look at
  // the state, where 2 means prepared, to learn whether the sizes are there.
  EXPECT_EQ(embedded->Prepare(), 0);
  EXPECT_EQ(embedded->GetLinkState(), 1);  // prepared again later
}

TEST(Member, BindTypeByKind) {
  TestDict dict;
  auto* persistent = dict.Add<ZrMetaPersClass>("P", ZrClassId(100, 0));
  auto* embedded = dict.Add<ZrMetaNonPersClass>("N", ZrClassId(101, 0));
  auto* basic = dict.Add<ZrMetaBasicType>("long", ZrClassId(102, 0));
  ZrPersClassMember pm;
  // A description is put in beforehand so that the refused binding below can be seen to clear it,
  // not merely to leave the member as it was.
  pm.SetResolvedType(persistent->GetOwnHandle());
  EXPECT_EQ(pm.BindType(embedded), -2084);
  EXPECT_EQ(pm.GetResolvedType(), nullptr);
  EXPECT_EQ(pm.BindType(persistent), 0);
  EXPECT_EQ(pm.GetResolvedType(), persistent->GetOwnHandle());
  EXPECT_EQ(pm.GetLinkedDesc(), persistent);
  ZrNonPersClassMember nm;
  EXPECT_EQ(nm.BindType(persistent), -2084);
  EXPECT_EQ(nm.BindType(embedded), 0);
  ZrTypeMember tm;
  // A basic-type member takes just a basic-type description. Even after a successful binding its
  // GetLinkedDesc stays null, unlike that of the class member above.
  EXPECT_EQ(tm.BindType(embedded), -2084);
  EXPECT_EQ(tm.BindType(basic), 0);
  EXPECT_EQ(tm.GetLinkedDesc(), nullptr);
  ZrMetaPersClass orphan;  // no handle: not loadable
  // The kind is right here, yet the binding fails with the same -2084 as a wrong kind, since a
  // member refers to its description through the handle.
  EXPECT_EQ(pm.BindType(&orphan), -2084);
  EXPECT_EQ(pm.BindType(nullptr), -2084);
}

TEST(Member, LinkThroughTheDictionary) {
  TestDict dict;
  // The non-zero version lets the test see that a link by name copies the full identifier, number
  // and version, from the description found.
  auto* target = dict.Add<ZrMetaPersClass>("Target", ZrClassId(100, 2));
  // By name: the identifier found is stored.
  std::unique_ptr<ZrPersClassMember> byName(new ZrPersClassMember(&dict, nullptr, ZrNoSurrTuple));
  byName->SetLinkName(ZrString("Target"));
  byName->SetAccessMethod(ZR_BY_VALUE);
  EXPECT_EQ(byName->Link(0), 0);
  EXPECT_EQ(byName->GetLinkState(), 1);
  EXPECT_EQ(byName->GetLinkOdReg().number, 100);
  EXPECT_EQ(byName->GetLinkOdReg().version, 2);
  EXPECT_EQ(byName->GetResolvedType(), target->GetOwnHandle());
  // The fixture records the running mode at the moment of the lookup, which is how a bit that Link
  // sets and clears again can be observed from outside.
  EXPECT_EQ(dict.lastResolveMode & 0x4000, 0x4000);  // set during the lookup
  EXPECT_EQ(dict.GetRunningMode() & 0x4000, 0);      // and cleared after
  // Linked: left alone.
  int resolves = dict.resolves;
  EXPECT_EQ(byName->Link(0), 0);
  EXPECT_EQ(dict.resolves, resolves);

  // By id: by value exactly, by pointer by the number alone.
  struct Case {
    int32_t access;
    unsigned short exact;
  };
  // The fixture keeps the exact flag passed to its last lookup. By value gives 1, so version 2 has
  // to match as well as number 100; by pointer gives 0, so the version is not compared.
  for (Case c : {Case{ZR_BY_VALUE, 1}, Case{ZR_BY_POINTER, 0}}) {
    std::unique_ptr<ZrPersClassMember> byId(new ZrPersClassMember(&dict, nullptr, ZrNoSurrTuple));
    byId->SetAccessMethod(c.access);
    byId->SetLinkOdReg(ZrClassId(100, 2));
    EXPECT_EQ(byId->Link(0), 0);
    EXPECT_EQ(dict.lastExact, c.exact);
  }
  // An on-demand member and a container member: by number, by id.
  auto* onDemandDesc = dict.Add<ZrMetaOnDemand>("TargetOnDemand", ZrClassId(101, 0));
  // No access method is set, so it keeps the default 0, and the lookup is still made by number
  // alone.
  std::unique_ptr<ZrOnDemandMember> onDemand(new ZrOnDemandMember(&dict, nullptr, ZrNoSurrTuple));
  onDemand->SetLinkOdReg(ZrClassId(101, 0));
  EXPECT_EQ(onDemand->Link(0), 0);
  EXPECT_EQ(dict.lastExact, 0);
  EXPECT_EQ(onDemand->GetResolvedType(), onDemandDesc->GetOwnHandle());
  EXPECT_EQ(onDemand->GetLinkedDesc(), onDemandDesc);

  // Failures: state 0 and the error; the next Link tries again.
  std::unique_ptr<ZrPersClassMember> missing(new ZrPersClassMember(&dict, nullptr, ZrNoSurrTuple));
  missing->SetLinkName(ZrString("Nowhere"));
  EXPECT_EQ(missing->Link(0), -2003);
  EXPECT_EQ(missing->GetLinkState(), 0);
  std::unique_ptr<ZrNonPersClassMember> wrongKind(new ZrNonPersClassMember(&dict, nullptr, ZrNoSurrTuple));
  // The name is found, but it belongs to a persistent class, so the failure comes from binding:
  // -2084, against -2003 for a name that is not found.
  wrongKind->SetLinkName(ZrString("Target"));
  EXPECT_EQ(wrongKind->Link(0), -2084);
  EXPECT_EQ(wrongKind->GetLinkState(), 0);
  ZrPersClassMember noBase;
  EXPECT_EQ(noBase.Link(0), -2012);

  // A basic-type member looks up by name, and not at all without one.
  std::unique_ptr<ZrTypeMember> plain(new ZrTypeMember(&dict, nullptr, ZrNoSurrTuple));
  resolves = dict.resolves;
  EXPECT_EQ(plain->Link(0), 0);
  // With no name there is nothing to resolve, and the member still counts as linked, so it can go
  // on to Prepare.
  EXPECT_EQ(plain->GetLinkState(), 1);
  EXPECT_EQ(dict.resolves, resolves);
}

TEST(Member, IndexStepsByKind) {
  TestDict dict;
  auto* typeSet = dict.Add<ZrMetaTypeSet>("LongSet", ZrClassId(100, 0));
  auto* persSet = dict.Add<ZrMetaPersClassSet>("PSet", ZrClassId(101, 0));
  auto* onDemandSet = dict.Add<ZrMetaOnDemandSet>("OSet", ZrClassId(102, 0));
  auto* containerSet = dict.Add<ZrMetaContainerSet>("CSet", ZrClassId(103, 0));
  ZrMetaPersClass cls;
  enum Step { kNone, kType, kRef, kClass, kText };
  // Classifies a step by its casts. Full text is asked first, so a full-text step that also
  // answered one of the later casts would still be reported as kText. A null path and an
  // unrecognised one both give kNone.
  auto stepOf = [](ZrIndexMP* path) {
    if (path == nullptr) return kNone;
    if (path->cast2ZrIndexFulltextMP()) return kText;
    if (path->cast2ZrIndexTypeMP()) return kType;
    if (path->cast2ZrIndexRefMP()) return kRef;
    if (path->cast2ZrIndexClassMP()) return kClass;
    return kNone;
  };
  struct Case {
    const char* what;
    std::function<ZrMember*()> make;
    Step step;
    Step fullText;
  };
  auto container = [&](ZrMetaType* desc, int32_t items) {
    return [=, &dict]() -> ZrMember* {
      // The item access method lives in the shared set description, so it must be set when the row
      // runs, not when the table is built. Two rows use persSet with 1 and 2; set early, both
      // would see 2.
      static_cast<ZrMetaContainer*>(desc)->SetItemAccessMethod(items);
      auto* member = NewMember<ZrContainerMember>(&dict);
      member->SetResolvedType(desc->GetOwnHandle());
      return member;
    };
  };
  // Wraps another factory and sets the access method on its product. The inner factory is taken
  // and captured by value, since the wrapper is called long after held() has returned.
  auto held = [&](std::function<ZrMember*()> make, int32_t access) {
    return [=]() {
      ZrMember* member = make();
      member->SetAccessMethod(access);
      return member;
    };
  };
  // Columns after the factory are the ordinary step and the full-text step. For a container the
  // kind and access of its items decide, not the container itself. An embedded object held by
  // pointer has no ordinary step but does have a full-text one; containers of containers and
  // persistent containers have neither.
  const Case cases[] = {
      {"basic value", [&] { return NewMember<ZrTypeMember>(&dict); }, kType, kText},
      {"embedded by value", held([&] { return NewMember<ZrNonPersClassMember>(&dict); }, 1), kClass, kText},
      {"embedded by pointer", held([&] { return NewMember<ZrNonPersClassMember>(&dict); }, 2), kNone, kText},
      {"persistent by value", held([&] { return NewMember<ZrPersClassMember>(&dict); }, 1), kClass, kText},
      {"persistent by pointer", held([&] { return NewMember<ZrPersClassMember>(&dict); }, 2), kRef, kText},
      {"on-demand", [&] { return NewMember<ZrOnDemandMember>(&dict); }, kRef, kText},
      {"set of basic values", container(typeSet, 1), kType, kText},
      {"set of persistent objects by value", container(persSet, 1), kClass, kText},
      {"set of persistent objects by pointer", container(persSet, 2), kRef, kText},
      {"on-demand set by value", container(onDemandSet, 1), kRef, kText},
      {"set of containers", container(containerSet, 1), kNone, kNone},
      {"persistent container", [&] { return NewMember<ZrPersContainerMember>(&dict); }, kNone, kNone},
  };
  for (const Case& c : cases) {
    // Declared before the two steps, so it is destroyed after them; a step keeps a pointer to its
    // member.
    std::unique_ptr<ZrMember> member(c.make());
    std::unique_ptr<ZrIndexMP> step(member->MakeIndexMP(&cls, nullptr, 0, 0));
    EXPECT_EQ(stepOf(step.get()), c.step) << c.what;
    if (step) {
      EXPECT_EQ(step->GetMember(), member.get()) << c.what;
      EXPECT_EQ(step->GetClass(), &cls) << c.what;
    }
    // The last argument, 1, asks for the full-text step. It is made from the same member as the
    // ordinary one, so both answers come from identical settings.
    std::unique_ptr<ZrIndexMP> text(member->MakeIndexMP(&cls, nullptr, 0, 1));
    EXPECT_EQ(stepOf(text.get()), c.fullText) << c.what;
  }
}

TEST(Member, HoldsNoStrings) {
  ZrTypeMember text;
  // 11 is the type id of ZrString, as in the Prepare table. A basic-type member is judged by this
  // id.
  text.SetTypeId(11);
  EXPECT_EQ(text.HoldsNoStrings(), 0);
  ZrTypeMember number;
  number.SetTypeId(6);
  EXPECT_EQ(number.HoldsNoStrings(), 1);
  for (const char* name : {"ZrStringLSet", "ZrStringCSet", "ZrStringHSet"}) {
    ZrContainerMember set;
    // The set is neither linked nor bound, so the link name alone decides. A container whose name
    // is not among the string sets, such as ZrLongCSet below, is reported as holding no strings.
    set.SetLinkName(ZrString(name));
    EXPECT_EQ(set.HoldsNoStrings(), 0) << name;
  }
  ZrContainerMember other;
  other.SetLinkName(ZrString("ZrLongCSet"));
  EXPECT_EQ(other.HoldsNoStrings(), 1);
  ZrPersClassMember named;
  named.SetLinkName(ZrString("ZrStringCSet"));
  EXPECT_EQ(named.HoldsNoStrings(), 1);  // not a container member
}

TEST(Member, StoredLengthsOfReferenceTypes) {
  // The second argument is a count and the result is the total: a reference is 14 bytes, so three
  // take 42. An object identifier is 10 bytes (2 give 20) and a class identifier 4 (5 give 20). A
  // null base is accepted and gives the same 14 per reference as a real dictionary.
  EXPECT_EQ(ZrRefDiskLen(nullptr, 1), 14u);
  EXPECT_EQ(ZrRefDiskLen(nullptr, 3), 42u);
  EXPECT_EQ(ZrObjIdDiskLen(nullptr, 2), 20u);
  EXPECT_EQ(ZrClassIdDiskLen(nullptr, 5), 20u);
  TestDict dict;
  EXPECT_EQ(ZrRefDiskLen(&dict, 2), 28u);
}

TEST(Member, MemberParamAnswers) {
  ZrMemberParam none;
  // Form 4 marks a parameter without a member. It differs from the 0 that a parameter reports for
  // an unprepared member, so the two cases can be told apart.
  EXPECT_EQ(none.GetStoredForm(), 4u);
  EXPECT_EQ(none.GetMemorySize(), 0u);
  ZrTypeMember member;
  member.SetModifierBits(0x8);
  ZrMemberParam param(&member);
  EXPECT_EQ(param.GetMember(), &member);
  EXPECT_EQ(param.GetModifier(), 0x8u);
  EXPECT_EQ(param.GetStoredForm(), 0u);
}

namespace {
// Records relinking instead of doing it. Link adds up its argument, so a call with relink 0 leaves
// the total unchanged and a call with 1 raises it by one.
class RelinkedClass : public ZrMetaPersClass {
 public:
  RelinkedClass(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple) : ZrMetaPersClass(base, id, tuple) {}
  int Link(short relink) override {
    relinks += relink;
    return 0;
  }
  int relinks = 0;
};
}  // namespace

TEST(Member, RelinkLinksTheFoundDescriptionAgain) {
  TestDict dict;
  auto* target = dict.Add<RelinkedClass>("Target", ZrClassId(100, 0));
  // Linked, prepared and new members are left alone.
  for (int32_t state : {1, 2, 3}) {
    std::unique_ptr<ZrPersClassMember> member(new ZrPersClassMember(&dict, nullptr, ZrNoSurrTuple));
    member->SetLinkName(ZrString("Target"));
    member->SetLinkState(state);
    EXPECT_EQ(member->Link(1), 0);
    EXPECT_EQ(member->GetLinkState(), state);
  }
  EXPECT_EQ(target->relinks, 0);
  // A failed one is linked again: its description with relinking.
  std::unique_ptr<ZrPersClassMember> failed(new ZrPersClassMember(&dict, nullptr, ZrNoSurrTuple));
  failed->SetLinkName(ZrString("Target"));
  // State 0 is what a failed Link leaves behind, set here directly so that no failing lookup has
  // to be staged.
  failed->SetLinkState(0);
  EXPECT_EQ(failed->Link(1), 0);
  EXPECT_EQ(target->relinks, 1);
  // On-demand and container members need their previous description.
  std::unique_ptr<ZrOnDemandMember> onDemand(new ZrOnDemandMember(&dict, nullptr, ZrNoSurrTuple));
  onDemand->SetLinkName(ZrString("Target"));
  onDemand->SetLinkState(0);
  // The name is set and known to the dictionary, yet relinking does not fall back on it, and the
  // member stays in state 0.
  EXPECT_EQ(onDemand->Link(1), -2003);
  EXPECT_EQ(onDemand->GetLinkState(), 0);
  // With a description in place the same call succeeds and passes the relinking on to it. The
  // counter is cumulative: one from the failed class member above and one from here make 2.
  onDemand->SetResolvedType(target->GetOwnHandle());
  EXPECT_EQ(onDemand->Link(1), 0);
  EXPECT_EQ(target->relinks, 2);
}

// A relinked member is checked against what it referred to before, its link
// name and the kind of description found; each failing check leaves its
// link-error code on the member, and the found description is linked again.
TEST(Member, RelinkRecordsTheLinkErrorsOfTheFoundDescription) {
  TestDict dict;
  auto* target = dict.Add<RelinkedClass>("Target", ZrClassId(100, 0));
  auto* other = dict.Add<ZrMetaPersClass>("Other", ZrClassId(101, 0));
  auto* basic = dict.Add<ZrMetaBasicType>("long", ZrClassId(102, 0));
  auto* reference = dict.Add<ZrMetaOnDemand>("TargetOnDemand", ZrClassId(103, 0));
  reference->SetTargetHandle(target->GetOwnHandle());
  auto* set = dict.Add<ZrMetaPersClassSet>("TargetSet", ZrClassId(104, 0));
  auto* embedded = dict.Add<ZrMetaNonPersClass>("Embedded", ZrClassId(105, 0));
  auto persistentMember = [&] { return new ZrPersClassMember(&dict, nullptr, ZrNoSurrTuple); };
  auto onDemandMember = [&] { return new ZrOnDemandMember(&dict, nullptr, ZrNoSurrTuple); };
  auto containerMember = [&] { return new ZrContainerMember(&dict, nullptr, ZrNoSurrTuple); };
  auto typeMember = [&] { return new ZrTypeMember(&dict, nullptr, ZrNoSurrTuple); };
  struct Case {
    const char* what;
    std::function<ZrMember*()> make;
    const char* linkName;
    ZrMetaType* previous;  // referred to before the relink
    int32_t linkError;
  };
  const Case cases[] = {
      {"the same class", persistentMember, "Target", target, 0},
      {"another class than before", persistentMember, "Target", other, -2082},
      {"a class of another name, found by its number",
       [&] {
         ZrPersClassMember* member = persistentMember();
         member->SetLinkOdReg(ZrClassId(100, 0));
         return member;
       },
       "Renamed", target, -2083},
      {"an embedded class for a persistent member", persistentMember, "Embedded", embedded, 0},
      {"an on-demand description for a class member", persistentMember, "TargetOnDemand", reference, -2084},
      {"an on-demand description for an on-demand member", onDemandMember, "TargetOnDemand", reference, 0},
      {"a class for an on-demand member", onDemandMember, "Target", target, -2084},
      {"a set for a container member", containerMember, "TargetSet", set, 0},
      {"a class for a container member", containerMember, "Target", target, -2084},
      // A basic-type member is checked against the class kind too.
      {"a basic type for a basic-type member", typeMember, "long", basic, -2084},
      {"another description than before for a basic-type member", typeMember, "Target", basic, -2082},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<ZrMember> member(c.make());
    member->SetLinkName(ZrString(c.linkName));
    member->SetResolvedType(c.previous->GetOwnHandle());
    member->SetLinkState(0);
    const int relinks = target->relinks;
    member->Link(1);
    EXPECT_EQ(member->GetLinkError(), c.linkError);
    const bool toTarget = c.previous == target || std::string(c.linkName) == "Target";
    EXPECT_EQ(target->relinks, toTarget ? relinks + 1 : relinks);
  }
}
