// Tests of inheritance descriptions and the class hierarchy: Link with and
// without check and its errors, the class id taken from the found class,
// Clone, IsDerivedFrom (sameVersion decided by the first base with the
// number) and FindClassInHierarchy (the class itself first).
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "dictfixture.h"
#include "zrinherit.h"
#include "zrmember.h"
#include "zrmemberpath.h"
#include "zrmetatype.h"

namespace {

// Resolves by id when the id names a class number, else by name, writing
// the found class's id.
class HierarchyDict : public TestDict {
 public:
  int ResolveClassName(ZrMetaType*& desc, ZrClassId& id, const ZrString& name, unsigned short exact) override {
    if (id.number != 0 && !id.IsUnset()) return TestDict::ResolveClassName(desc, id, name, exact);
    lastMode = GetRunningMode();
    int result = Get(&desc, name);
    if (result == 0) id = desc->GetClassId();
    return result;
  }
  unsigned short lastMode = 0;
};

ZrInherit* AddBase(ZrMetaClass* cls, const char* name, ZrClassId id = ZrClassId()) {
  auto* inherit = new ZrInherit;
  inherit->Assign(cls->GetBase(), nullptr);
  inherit->SetBaseName(ZrString(name));
  inherit->SetBaseClassId(id);
  cls->AppendInherit(inherit);
  return inherit;
}

}  // namespace

TEST(Inherit, LinkWithoutCheck) {
  HierarchyDict dict;
  auto* base = dict.Add<ZrMetaPersClass>("B", ZrClassId(200, 3));
  ZrInherit empty;
  empty.Assign(&dict, nullptr);
  EXPECT_EQ(empty.Link(0), 0);
  EXPECT_EQ(empty.GetBaseHandle(), nullptr);

  ZrInherit inherit;
  inherit.Assign(&dict, nullptr);
  inherit.SetBaseName(ZrString("B"));
  EXPECT_EQ(inherit.Link(0), 0);
  EXPECT_EQ(inherit.GetBaseHandle(), base->GetOwnHandle());
  EXPECT_EQ(inherit.GetBaseClassId().number, 200);
  EXPECT_EQ(inherit.GetBaseClassId().version, 3);
  // The lookup runs under the linking mode, which is reset afterwards.
  EXPECT_EQ(dict.lastMode & 0x4000, 0x4000);
  EXPECT_EQ(dict.GetRunningMode() & 0x4000, 0);
  inherit.Unlink();
  EXPECT_EQ(inherit.GetBaseHandle(), nullptr);

  ZrInherit missing;
  missing.Assign(&dict, nullptr);
  missing.SetBaseName(ZrString("Nowhere"));
  EXPECT_EQ(missing.Link(0), ERR_ZR_NO_CLASS);
  ZrInherit unassigned;
  unassigned.SetBaseName(ZrString("B"));
  EXPECT_EQ(unassigned.Link(0), ERR_ZR_NOT_ASSIGNED);
}

TEST(Inherit, LinkWithCheck) {
  HierarchyDict dict;
  auto* base = dict.Add<ZrMetaPersClass>("B", ZrClassId(200, 1));
  auto* other = dict.Add<ZrMetaPersClass>("O", ZrClassId(201, 1));
  dict.Add<ZrMetaBasicType>("T", ZrClassId(202, 1));
  ZrInherit inherit;
  inherit.Assign(&dict, nullptr);
  inherit.SetBaseName(ZrString("B"));
  EXPECT_EQ(inherit.Link(1), ERR_ZR_NO_CLASS);  // no handle yet
  inherit.SetBaseHandle(other->GetOwnHandle());
  EXPECT_EQ(inherit.Link(1), ERR_ZR_ALREADY_LINKED);
  inherit.SetBaseName(ZrString("T"));
  ZrMetaTypeHandle* basic = nullptr;
  dict.GetHandle(basic, ZrClassId(202, 1));
  inherit.SetBaseHandle(basic);
  EXPECT_EQ(inherit.Link(1), ERR_ZR_WRONG_DESC_KIND);
  inherit.SetBaseName(ZrString("B"));
  inherit.SetBaseHandle(base->GetOwnHandle());
  // The found class is relinked; its answer is the result.
  EXPECT_EQ(inherit.Link(1), base->Link(1));
}

TEST(Inherit, Clone) {
  ZrInherit inherit;
  inherit.SetKind(1);
  inherit.SetBaseName(ZrString("B"));
  inherit.SetBaseClassId(ZrClassId(200, 1));
  ZrInherit* clone = inherit.Clone();
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->GetKind(), 1);
  EXPECT_STREQ(clone->GetBaseName().StrGet(), "B");
  EXPECT_EQ(clone->GetBase(), nullptr);
  delete clone;
}

TEST(Inherit, IsDerivedFrom) {
  HierarchyDict dict;
  // A -> B (300 v2) -> C (300 v1); D has no bases.
  auto* c = dict.Add<ZrMetaPersClass>("C", ZrClassId(300, 1));
  auto* b = dict.Add<ZrMetaPersClass>("B", ZrClassId(300, 2));
  auto* a = dict.Add<ZrMetaPersClass>("A", ZrClassId(400, 1));
  auto* e = dict.Add<ZrMetaPersClass>("E", ZrClassId(500, 1));
  auto* d = dict.Add<ZrMetaPersClass>("D", ZrClassId(600, 1));
  AddBase(b, "C");
  AddBase(a, "B", ZrClassId(300, 2));
  AddBase(e, "A");
  (void)c;
  struct Case {
    ZrMetaClass* cls;
    ZrClassId id;
    unsigned short same;
    int expected;
  } cases[] = {
      {a, ZrClassId(300, 1), 0, 1},
      {a, ZrClassId(300, 2), 1, 1},
      {a, ZrClassId(300, 1), 1, 0},  // B has 300 in another version: C is not asked
      {e, ZrClassId(300, 7), 0, 1},  // two levels down
      {e, ZrClassId(400, 1), 1, 1},
      {a, ZrClassId(400, 1), 0, 0},  // not derived from itself
      {d, ZrClassId(300, 1), 0, 0},
  };
  for (auto& c : cases) {
    ZrClassId id = c.id;
    EXPECT_EQ(c.cls->IsDerivedFrom(id, c.same), c.expected) << c.cls->GetName().StrGet() << " " << id.number;
  }
  // The entries were linked on the way.
  ZrInherit* entry = nullptr;
  ASSERT_EQ(a->GetInherit(entry, 0, ZrSTART), 0);
  EXPECT_EQ(entry->GetBaseHandle(), b->GetOwnHandle());
}

TEST(Inherit, FindClassInHierarchy) {
  HierarchyDict dict;
  auto* c = dict.Add<ZrMetaPersClass>("C", ZrClassId(300, 1));
  auto* b1 = dict.Add<ZrMetaPersClass>("B1", ZrClassId(301, 1));
  auto* b2 = dict.Add<ZrMetaPersClass>("B2", ZrClassId(302, 1));
  auto* a = dict.Add<ZrMetaPersClass>("A", ZrClassId(400, 1));
  AddBase(b1, "C");
  AddBase(a, "Missing");
  AddBase(a, "B1");
  AddBase(a, "B2");
  EXPECT_EQ(FindClassInHierarchy(a, ZrString("A")), a);
  EXPECT_EQ(FindClassInHierarchy(a, ZrString("C")), c);
  EXPECT_EQ(FindClassInHierarchy(a, ZrString("B2")), b2);
  EXPECT_EQ(FindClassInHierarchy(a, ZrString("X")), nullptr);
  EXPECT_EQ(FindClassInHierarchy(nullptr, ZrString("A")), nullptr);
  // The class is found before a base of the same name.
  AddBase(b2, "B1");
  b2->SetName(ZrString("B1"));
  EXPECT_EQ(FindClassInHierarchy(b2, ZrString("B1")), b2);
}

// Classes made by applications may name themselves, or a class derived from
// them, as a base: the searches of the hierarchy end, and search each class
// once.
TEST(Inherit, HierarchiesThatLeadBackEnd) {
  struct Shape {
    const char* name;
    std::vector<std::pair<const char*, const char*>> bases;  // (class, base)
  };
  const Shape shapes[] = {
      {"itself", {{"A", "A"}, {"A", "B"}}},
      {"pair", {{"A", "B"}, {"B", "A"}}},
      {"ring of three", {{"A", "B"}, {"B", "C"}, {"C", "A"}}},
      {"back to the middle", {{"A", "B"}, {"B", "C"}, {"C", "B"}}},
  };
  for (const Shape& shape : shapes) {
    HierarchyDict dict;
    auto* a = dict.Add<ZrMetaPersClass>("A", ZrClassId(400, 1));
    auto* b = dict.Add<ZrMetaPersClass>("B", ZrClassId(401, 1));
    auto* c = dict.Add<ZrMetaPersClass>("C", ZrClassId(402, 1));
    dict.Add<ZrMetaPersClass>("Other", ZrClassId(403, 1));
    for (const auto& link : shape.bases) {
      ZrMetaType* cls = nullptr;
      ASSERT_EQ(dict.Get(&cls, ZrString(link.first)), 0);
      AddBase(cls->Cast2ZrMetaClass(), link.second);
    }
    auto* member = new ZrTypeMember;
    member->SetName(ZrString("inB"));
    b->AppendMember(member);

    ZrClassId other(403, 1);
    EXPECT_EQ(a->IsDerivedFrom(other, 0), 0) << shape.name;
    ZrClassId ofB(401, 1);
    EXPECT_EQ(a->IsDerivedFrom(ofB, 1), 1) << shape.name;
    EXPECT_EQ(FindClassInHierarchy(a, ZrString("Other")), nullptr) << shape.name;
    EXPECT_EQ(FindClassInHierarchy(a, ZrString("B")), b) << shape.name;
    ZrMetaType* foundIn = nullptr;
    long position = -1;
    EXPECT_EQ(FindMember(ZrString("missing"), a, &dict, foundIn, position), nullptr) << shape.name;
    EXPECT_EQ(position, 0) << shape.name;
    EXPECT_EQ(FindMember(ZrString("inB"), a, &dict, foundIn, position), member) << shape.name;
    EXPECT_EQ(foundIn, b) << shape.name;
    (void)c;
  }
}
