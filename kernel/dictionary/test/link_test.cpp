// Tests of linking descriptions kind by kind: the base step (states, the
// relink lookup), classes (bases, the several-bases and repeated-base
// marks, members, the link errors recorded), on-demand references, the set
// kinds ("__ZrNoLink" included), persistent containers, and the next older
// version of a description.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dictfixture.h"
#include "zrinherit.h"
#include "zrlinkerr.h"
#include "zrmember.h"
#include "zrmetaclasses.h"

namespace {

// Builds a description that belongs to the dictionary's base but is not stored in the dictionary
// itself. The tests can therefore link a class the dictionary does not know, or a second copy of
// one it does. The unique_ptr owns the object, so it goes away before a dictionary declared
// earlier in the same scope.
template <typename T>
std::unique_ptr<T> Fresh(TestDict& dict, const char* name, const ZrClassId& id) {
  std::unique_ptr<T> desc(new T(&dict, nullptr, ZrNoSurrTuple));
  desc->SetName(ZrString(name));
  desc->SetClassId(id);
  return desc;
}

// Only the name is set, so linking has to find the base through the dictionary. The tests hand the
// raw pointer to AppendInherit and do not delete it. The kind carries the bits 0x10 and 0x40 that
// the tests of repeated bases rely on.
ZrInherit* BaseEntry(TestDict& dict, const char* name, int32_t kind = 0) {
  auto* inherit = new ZrInherit(&dict, nullptr, ZrNoSurrTuple);
  inherit->SetBaseName(ZrString(name));
  inherit->SetKind(kind);
  return inherit;
}

// The codes the dictionary's link-error manager holds, in order.
std::vector<int> Errors(TestDict& dict) {
  // The loop ends at the first index Get refuses, so no count is needed. An empty entry is still a
  // successful Get with a null pointer, and it shows up as code 0 instead of being dropped.
  std::vector<int> codes;
  ZrLinkError* error = nullptr;
  for (int i = 0; dict.GetLinkErrorMgr()->Get(error, i) == 0; ++i)
    codes.push_back(error != nullptr ? error->GetErrorCode() : 0);
  return codes;
}

}  // namespace

// Links one unstored object of each kind from state 0. The three general kinds end in state 5, the
// basic type and the two class kinds in state 1.
TEST(Link, BaseStepOfEveryKind) {
  TestDict dict;
  struct Case {
    const char* kind;
    // A factory instead of a ready object lets each round own and destroy its description while
    // the dictionary is still alive.
    std::function<ZrMetaType*()> make;
    int32_t after;
  } cases[] = {
      {"ZrMetaType", [&] { return new ZrMetaType(&dict, nullptr, ZrNoSurrTuple); }, 5},
      {"ZrMetaContainer", [&] { return new ZrMetaContainer(&dict, nullptr, ZrNoSurrTuple); }, 5},
      {"ZrMetaSet", [&] { return new ZrMetaSet(&dict, nullptr, ZrNoSurrTuple); }, 5},
      {"ZrMetaBasicType", [&] { return new ZrMetaBasicType(&dict, nullptr, ZrNoSurrTuple); }, 1},
      {"ZrMetaPersClass", [&] { return new ZrMetaPersClass(&dict, nullptr, ZrNoSurrTuple); }, 1},
      {"ZrMetaNonPersClass", [&] { return new ZrMetaNonPersClass(&dict, nullptr, ZrNoSurrTuple); }, 1},
  };
  for (const Case& c : cases) {
    std::unique_ptr<ZrMetaType> desc(c.make());
    EXPECT_EQ(desc->Link(0), 0) << c.kind;
    EXPECT_EQ(desc->GetLinkState(), c.after) << c.kind;
    // Linked already: nothing changes.
    for (int32_t state : {1, 2, 4, 5}) {
      // The state is forced by hand, so Link(0) has to return success from the state alone and
      // must not move it, for instance from 4 back to 1. State 3, which a relink produces, is not
      // among the values tried.
      desc->SetLinkState(state);
      EXPECT_EQ(desc->Link(0), 0) << c.kind;
      EXPECT_EQ(desc->GetLinkState(), state) << c.kind;
    }
  }
  // Built without a base, the description has no dictionary to link in. The call fails and the
  // state stays 0.
  ZrMetaPersClass orphan;
  EXPECT_EQ(orphan.Link(0), -2012);
  EXPECT_EQ(orphan.GetLinkState(), 0);
}

// Link with a non-zero argument is the relink: it looks the description up in the dictionary and
// compares, instead of resolving it for the first time.
TEST(Link, RelinkTakesOverTheDictionarysHandle) {
  TestDict dict;
  ZrMetaContainer* stored = dict.Add<ZrMetaContainer>("C", ZrClassId(110, 0));
  auto copy = Fresh<ZrMetaContainer>(dict, "C", ZrClassId(110, 0));
  // Finding a different object under the same name and id is not a failure of the call. The result
  // is 0 and the state becomes 3, while the mismatch shows only in the description's own link
  // error, so a caller who checks the return value alone misses it.
  EXPECT_EQ(copy->Link(1), 0);
  EXPECT_EQ(copy->GetLinkState(), 3);
  EXPECT_EQ(copy->GetOwnHandle(), stored->GetOwnHandle());
  EXPECT_EQ(copy->GetLinkError(), -2081);  // another description than the dictionary's
  // States 1 to 5 are left alone by a relink.
  copy->SetOwnHandle(nullptr);
  // With the own handle cleared beforehand, a second lookup would be visible, because it would put
  // the stored handle back. The handle stays null, so state 3 ended the call early.
  EXPECT_EQ(copy->Link(1), 0);
  EXPECT_EQ(copy->GetOwnHandle(), nullptr);
  // A class the dictionary does not know.
  auto unknown = Fresh<ZrMetaContainer>(dict, "Unknown", ZrClassId(111, 0));
  EXPECT_EQ(unknown->Link(1), -2003);
  EXPECT_EQ(unknown->GetLinkState(), 0);
}

TEST(Link, ClassesRecordWhatTheyCannotFind) {
  TestDict dict;
  dict.Add<ZrMetaPersClass>("Base", ZrClassId(100, 0), 0);
  // A base the dictionary lacks: -2088 recorded, the class unlinked.
  auto noBase = Fresh<ZrMetaPersClass>(dict, "NoBase", ZrClassId(101, 0));
  noBase->AppendInherit(BaseEntry(dict, "Missing"));
  // Two codes are in play: Link returns the lookup's -2003, while the dictionary's error manager
  // receives -2088, which tells that a base was missing.
  EXPECT_EQ(noBase->Link(0), -2003);
  EXPECT_EQ(noBase->GetLinkState(), 0);
  EXPECT_EQ(Errors(dict), (std::vector<int>{-2088}));
  // A member whose class is unknown: -2087.
  dict.GetLinkErrorMgr()->Clear();
  // The error manager belongs to the dictionary and collects across classes, so it is cleared
  // before each new class. Otherwise the -2088 of the previous one would still be in the list
  // compared below.
  auto noType = Fresh<ZrMetaPersClass>(dict, "NoType", ZrClassId(102, 0));
  // This base can be found, so the link gets past the bases and the failure comes from the member
  // alone.
  noType->AppendInherit(BaseEntry(dict, "Base"));
  auto* member = new ZrPersClassMember(&dict, nullptr, ZrNoSurrTuple);
  member->SetName(ZrString("ref"));
  member->SetLinkName(ZrString("Nowhere"));
  member->SetAccessMethod(ZR_BY_POINTER);
  noType->AppendMember(member);
  EXPECT_EQ(noType->Link(0), -2003);
  EXPECT_EQ(noType->GetLinkState(), 0);
  EXPECT_EQ(Errors(dict), (std::vector<int>{-2087}));
  // Static and transient members take no part: the class links.
  dict.GetLinkErrorMgr()->Clear();
  auto quiet = Fresh<ZrMetaPersClass>(dict, "Quiet", ZrClassId(103, 0));
  // The first member has storage class 2 and no modifier, the second storage class 1 with modifier
  // bit 0x4, so each is skipped for its own reason. Both name the class that made NoType fail,
  // which shows that they are not looked up at all.
  for (auto [storage, modifier] : {std::pair<int32_t, uint32_t>{2, 0}, {1, 0x4}}) {
    auto* skipped = new ZrPersClassMember(&dict, nullptr, ZrNoSurrTuple);
    skipped->SetLinkName(ZrString("Nowhere"));
    skipped->SetStorageClass(storage);
    skipped->SetModifierBits(modifier);
    quiet->AppendMember(skipped);
  }
  EXPECT_EQ(quiet->Link(0), 0);
  EXPECT_EQ(quiet->GetLinkState(), 1);
  EXPECT_TRUE(Errors(dict).empty());
  // The base was linked on the way, its state raised.
  ZrMetaTypeHandle* base = nullptr;
  // Of the classes linked here, NoType alone names Base. Its state 1 therefore outlasts the failed
  // link of the class derived from it.
  ASSERT_EQ(dict.GetHandle(base, ZrClassId(100, 0)), 0);
  EXPECT_EQ(base->GetLoaded()->GetLinkState(), 1);
}

TEST(Link, SeveralAndRepeatedBases) {
  // Shapes over the classes A (100), B : A (101), C : A (102), E (103):
  // "0x10" marks an entry whose base part is not at the start.
  struct Case {
    const char* shape;
    std::vector<std::pair<const char*, int32_t>> bases;
    // Bit 0x20 stands for more than one direct base, 0x10 for an entry whose kind has 0x10, and
    // 0x40 for a repeated base. B and C with 0x10 both lead to A, giving 0x20 + 0x10 + 0x40 =
    // 0x70. Without 0x10 on the entries the same diamond yields just 0x20, as the repeat is not
    // marked. An entry that already carries 0x40 passes it on even though B and E share no base.
    uint16_t attributes;  // of bits 0x10, 0x20, 0x40
  } cases[] = {
      {"one base", {{"B", 0}}, 0x00},
      {"two bases", {{"B", 0}, {"E", 0}}, 0x20},
      {"two bases apart, no repeat", {{"B", 0x10}, {"E", 0x10}}, 0x30},
      {"diamond over A", {{"B", 0x10}, {"C", 0x10}}, 0x70},
      {"diamond without the offset bit", {{"B", 0}, {"C", 0}}, 0x20},
      {"entry marked repeated", {{"B", 0x50}, {"E", 0x10}}, 0x70},
  };
  for (const Case& c : cases) {
    // Linking changes the stored classes too, so each shape starts with a new dictionary.
    TestDict dict;
    dict.Add<ZrMetaPersClass>("A", ZrClassId(100, 0), 0);
    for (auto [name, number] : {std::pair<const char*, uint16_t>{"B", 101}, {"C", 102}}) {
      ZrMetaPersClass* cls = dict.Add<ZrMetaPersClass>(name, ZrClassId(number, 0), 0);
      cls->AppendInherit(BaseEntry(dict, "A"));
    }
    dict.Add<ZrMetaPersClass>("E", ZrClassId(103, 0), 0);
    auto d = Fresh<ZrMetaPersClass>(dict, "D", ZrClassId(104, 0));
    for (auto [name, kind] : c.bases) d->AppendInherit(BaseEntry(dict, name, kind));
    EXPECT_EQ(d->Link(0), 0) << c.shape;
    EXPECT_EQ(d->GetClassAttributes() & 0x70, c.attributes) << c.shape;
  }
}

TEST(Link, RepeatedBaseWalkPastThirtyTwoBases) {
  // Forty distinct bases fill the walk's first 32 entries; a forty-first
  // entry on a base already seen marks the class.
  for (bool repeat : {false, true}) {
    TestDict dict;
    auto d = Fresh<ZrMetaPersClass>(dict, "Many", ZrClassId(200, 0));
    std::vector<std::string> names;
    // All names are built before any c_str() is taken. Growing the vector later could move the
    // strings and leave such pointers dangling.
    for (uint16_t i = 0; i < 40; ++i) names.push_back("Base" + std::to_string(i));
    for (uint16_t i = 0; i < 40; ++i) {
      dict.Add<ZrMetaPersClass>(names[i].c_str(), ZrClassId(static_cast<uint16_t>(100 + i), 0), 0);
      // The 0x10 is needed for this test: as the diamond without it shows, a repeat among entries
      // lacking the bit does not set 0x40.
      d->AppendInherit(BaseEntry(dict, names[i].c_str(), 0x10));
    }
    // Base7 is the eighth entry and so among the first 32, while its repetition is the
    // forty-first. The walk must still compare with the early entries after it has outgrown them.
    // Without this entry, forty different bases must not raise the mark.
    if (repeat) d->AppendInherit(BaseEntry(dict, "Base7", 0x10));
    EXPECT_EQ(d->Link(0), 0);
    EXPECT_EQ(d->GetClassAttributes() & 0x40, repeat ? 0x40 : 0) << repeat;
  }
}

TEST(Link, OnDemandReferences) {
  TestDict dict;
  ZrMetaPersClass* target = dict.Add<ZrMetaPersClass>("P", ZrClassId(100, 0));
  auto byName = Fresh<ZrMetaOnDemand>(dict, "POnDemand", ZrClassId(101, 0));
  byName->SetLinkName(ZrString("P"));
  // Starting from the name alone, the link fills in both the target's handle and its class id.
  EXPECT_EQ(byName->Link(0), 0);
  EXPECT_EQ(byName->GetLinkState(), 1);
  EXPECT_EQ(byName->GetTargetHandle(), target->GetOwnHandle());
  EXPECT_EQ(byName->GetTargetClassId().number, 100);
  EXPECT_EQ(byName->GetLinkDesc(), target);
  // By class id, the link name is not needed.
  auto byId = Fresh<ZrMetaOnDemand>(dict, "Other", ZrClassId(102, 0));
  byId->SetTargetClassId(ZrClassId(100, 0));
  EXPECT_EQ(byId->Link(0), 0);
  EXPECT_EQ(byId->GetTargetHandle(), target->GetOwnHandle());
  // An unknown target: -2087 recorded, state 0.
  auto lost = Fresh<ZrMetaOnDemand>(dict, "Lost", ZrClassId(103, 0));
  lost->SetLinkName(ZrString("Q"));
  EXPECT_EQ(lost->Link(0), -2003);
  EXPECT_EQ(lost->GetLinkState(), 0);
  EXPECT_EQ(Errors(dict), (std::vector<int>{-2087}));
  // The lookups ran with running-mode bit 0x4000, which is reset again.
  EXPECT_EQ(dict.lastResolveMode & 0x4000, 0x4000);
  // The link just before this check is the failed one of Lost, so the bit has to be reset on the
  // error path as well as after a success.
  EXPECT_EQ(dict.GetRunningMode() & 0x4000, 0);
}

TEST(Link, SetsOfEachKind) {
  TestDict dict;
  ZrMetaPersClass* element = dict.Add<ZrMetaPersClass>("P", ZrClassId(100, 0));
  ZrMetaOnDemand* onDemand = dict.Add<ZrMetaOnDemand>("POnDemand", ZrClassId(101, 0));
  ZrMetaBasicType* basic = dict.Add<ZrMetaBasicType>("long", ZrClassId(102, 0));
  ZrMetaPersClassSet* inner = dict.Add<ZrMetaPersClassSet>("PIndirectCSet", ZrClassId(103, 0));
  basic->SetTypeId(2);

  auto noLink = Fresh<ZrMetaPersClassSet>(dict, "Free", ZrClassId(110, 0));
  noLink->SetLinkName(ZrString("__ZrNoLink"));
  // This name is exempt from the lookup. Treated as an ordinary class name it would be unknown and
  // fail as "Nobody" does below.
  EXPECT_EQ(noLink->Link(0), 0);
  EXPECT_EQ(noLink->GetLinkDesc(), nullptr);

  auto classSet = Fresh<ZrMetaPersClassSet>(dict, "PSet", ZrClassId(111, 0));
  classSet->SetLinkName(ZrString("P"));
  EXPECT_EQ(classSet->Link(0), 0);
  EXPECT_EQ(classSet->GetLinkState(), 1);
  EXPECT_EQ(classSet->GetLinkDesc(), element);
  EXPECT_EQ(classSet->GetElementClassId().number, 100);

  auto lost = Fresh<ZrMetaPersClassSet>(dict, "LostSet", ZrClassId(112, 0));
  lost->SetLinkName(ZrString("Nobody"));
  EXPECT_EQ(lost->Link(0), -2003);
  EXPECT_EQ(lost->GetLinkState(), 0);
  // The list is not cleared in this test, so a single entry also shows that Free and PSet recorded
  // nothing.
  EXPECT_EQ(Errors(dict), (std::vector<int>{-2087}));

  auto values = Fresh<ZrMetaTypeSet>(dict, "LongSet", ZrClassId(113, 0));
  EXPECT_EQ(values->Link(0), 0);  // no link name: nothing to look up
  EXPECT_EQ(values->GetElementHandle(), nullptr);
  auto named = Fresh<ZrMetaTypeSet>(dict, "LongSet2", ZrClassId(114, 0));
  named->SetLinkName(ZrString("long"));
  EXPECT_EQ(named->Link(0), 0);
  EXPECT_EQ(named->GetElementHandle(), basic->GetOwnHandle());

  auto references = Fresh<ZrMetaOnDemandSet>(dict, "POnDemandCSet", ZrClassId(115, 0));
  references->SetLinkName(ZrString("POnDemand"));
  EXPECT_EQ(references->Link(0), 0);
  EXPECT_EQ(references->GetLinkState(), 1);
  // The element is the on-demand description with number 101, not the class P that its name
  // suggests as the final target.
  EXPECT_EQ(references->GetElementHandle(), onDemand->GetOwnHandle());
  EXPECT_EQ(references->GetElementClassId().number, 101);

  auto containers = Fresh<ZrMetaContainerSet>(dict, "Nested", ZrClassId(116, 0));
  containers->SetLinkName(ZrString("PIndirectCSet"));
  EXPECT_EQ(containers->Link(0), 0);
  EXPECT_EQ(containers->GetLinkState(), 1);
  // A set can itself be the element: the handle found belongs to the inner set, not to that set's
  // elements.
  EXPECT_EQ(containers->GetElementHandle(), inner->GetOwnHandle());
}

TEST(Link, PersistentContainerResolvesItsElement) {
  TestDict dict;
  ZrMetaPersClass* element = dict.Add<ZrMetaPersClass>("P", ZrClassId(100, 0));
  auto container = Fresh<ZrMetaPersContainer>(dict, "PList", ZrClassId(101, 0));
  container->SetLinkName(ZrString("P"));
  EXPECT_EQ(container->Link(0), 0);
  EXPECT_EQ(container->GetLinkState(), 1);
  EXPECT_EQ(container->GetElementHandle(), element->GetOwnHandle());
  EXPECT_EQ(container->GetElementClassId().number, 100);
  auto lost = Fresh<ZrMetaPersContainer>(dict, "QList", ZrClassId(102, 0));
  lost->SetLinkName(ZrString("Q"));
  EXPECT_EQ(lost->Link(0), -2003);
  EXPECT_EQ(lost->GetLinkState(), 0);
}

TEST(Link, OlderVersionThroughTheOwnHandle) {
  TestDict dict;
  ZrMetaClasses list(&dict, 1);
  std::vector<ZrMetaPersClass*> versions;
  // The three descriptions share the name and the number 100 and differ in the version alone. The
  // test deletes none of them after AddDesc and keeps the pointers for the comparisons below.
  for (uint16_t v : {0, 1, 2}) {
    auto* desc = new ZrMetaPersClass(&dict, nullptr, ZrNoSurrTuple);
    desc->SetName(ZrString("A"));
    desc->SetClassId(ZrClassId(100, v));
    ASSERT_EQ(list.AddDesc(desc, nullptr, 0, 0), 0);
    versions.push_back(desc);
  }
  EXPECT_EQ(versions[2]->GetOlderVersionDesc(), versions[1]);
  EXPECT_EQ(versions[1]->GetOlderVersionDesc(), versions[0]);
  EXPECT_EQ(versions[0]->GetOlderVersionDesc(), nullptr);
  ZrMetaPersClass alone;
  // A description that was never added to a list has no own handle to search through, and the
  // answer is null, not an error.
  EXPECT_EQ(alone.GetOlderVersionDesc(), nullptr);
}

TEST(Link, RelinkChecksWhatADescriptionIsLinkedTo) {
  TestDict dict;
  ZrMetaPersClass* target = dict.Add<ZrMetaPersClass>("P", ZrClassId(100, 0));
  ZrMetaPersClass* other = dict.Add<ZrMetaPersClass>("Q", ZrClassId(101, 0));
  struct Case {
    const char* what;
    ZrMetaPersClass* linked;
    int32_t code;
  } cases[] = {{"linked to the class found", target, 0}, {"linked to another class", other, -2082}};
  uint16_t number = 110;
  for (const Case& c : cases) {
    // The reference is stored in the dictionary rather than made with Fresh, because a relink of
    // an unknown description stops with -2003 before its target is compared. The growing number
    // gives each round its own name and id, Ref110 and then Ref111.
    ZrMetaOnDemand* ref = dict.Add<ZrMetaOnDemand>(("Ref" + std::to_string(number)).c_str(), ZrClassId(number, 0), 0);
    ++number;
    ref->SetLinkName(ZrString("P"));
    ref->SetTargetClassId(ZrClassId(100, 0));
    // Name and id both say P. The handle alone differs between the rounds, so the code can come
    // from nothing else.
    ref->SetTargetHandle(c.linked->GetOwnHandle());
    // Relinks run inside the dictionary's link pass (running-mode bit
    // 0x4000), so the lookup of the description itself prepares nothing.
    dict.SetRunningMode(0x4000);
    // A wrong target does not fail the relink: both rounds return 0 and reach state 3, and the
    // link error is what tells them apart.
    EXPECT_EQ(ref->Link(1), 0) << c.what;
    dict.ResetRunningMode(0x4000);
    EXPECT_EQ(ref->GetLinkState(), 3) << c.what;
    EXPECT_EQ(ref->GetLinkError(), c.code) << c.what;
  }
}
