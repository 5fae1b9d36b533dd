// Tests of the schema comparison: a table of stored/candidate class pairs
// (members, bases, extent, index descriptions) with the answer, the change
// flags and the update-log entries each must give; the type kinds, the
// member rule, base entries, inheritance chains and the flag-free index
// comparisons as tables of single differences.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dictfixture.h"
#include "zridxdesc.h"
#include "zrinherit.h"
#include "zrmember.h"
#include "zrmetatypehandle.h"
#include "zrsamedesc.h"
#include "zrtypemgr.h"
#include "zrupdatelog.h"

namespace {

// Becomes one ZrTypeMember in Fill. The tables vary name and type separately, since a renamed and
// a retyped member both have to raise flag 0x0002.
struct MemberSpec {
  const char* name;
  char type;
};
// An index over a single member. The name is given to the index and, unless MakeIndex is told
// otherwise, to its definition too.
struct IndexSpec {
  const char* name;
  const char* service;
  const char* member;
};
// The default initialisers let a table row stop early: {{}, {"A"}} is a class without members,
// with base A, no indexes and an extent.
struct ClassSpec {
  std::vector<MemberSpec> members = {};
  std::vector<const char*> bases = {};
  std::vector<IndexSpec> indexes = {};
  // True by default, so a row that isn't about the extent has it on both sides and sees no 0x0004
  // flag or 0x8001/0xC004 log entry from it.
  bool extent = true;
};

// Builds from the inside out: the member entry goes into the definition and the definition into
// the index. A definitionName replaces the name in the definition alone, so {"i", "S", "x"} with
// "j" gives an index i whose definition says j. Comparing that with a plain i is the point of one
// test below.
ZrIndexDesc* MakeIndex(TestDict& dict, const IndexSpec& spec, const char* definitionName = nullptr) {
  auto* entry = new ZrIdxMemberEntry(&dict, nullptr, ZrNoSurrTuple);
  entry->SetMemberName(ZrString(spec.member));
  auto* definition = new ZrIdxDesc(&dict, nullptr, ZrNoSurrTuple);
  // Fixed at "C" even for the indexes of B and BB. A different declaring class makes two indexes
  // compare as 2020, so a constant name keeps that difference out of the class table.
  definition->SetClassName(ZrString("C"));
  definition->SetIndexName(ZrString(definitionName != nullptr ? definitionName : spec.name));
  definition->SetServiceName(ZrString(spec.service));
  definition->AppendIdxEntry(entry);
  auto* index = new ZrIndexDesc(&dict, nullptr, ZrNoSurrTuple);
  index->SetIndexName(ZrString(spec.name));
  index->SetDesc(definition);
  return index;
}

// Appends to what the class already holds and clears nothing, so a second call on the same class
// adds to the first. Bases are entered by name without a handle; a test that needs a particular
// version of a base sets the handle itself afterwards.
void Fill(TestDict& dict, ZrMetaPersClass* cls, const ClassSpec& spec) {
  for (const MemberSpec& m : spec.members) {
    auto* member = new ZrTypeMember(&dict, nullptr, ZrNoSurrTuple);
    member->SetName(ZrString(m.name));
    member->SetTypeId(m.type);
    cls->AppendMember(member);
  }
  for (const char* name : spec.bases) {
    auto* inherit = new ZrInherit(&dict, nullptr, ZrNoSurrTuple);
    inherit->SetBaseName(ZrString(name));
    cls->AppendInherit(inherit);
  }
  for (const IndexSpec& i : spec.indexes) cls->AppendIdxDesc(MakeIndex(dict, i));
  // Reads the attributes first so that just the no-extent bit changes and the other bits of the
  // class survive. The bit is inverted against the spec: extent true clears it, extent false sets
  // it.
  uint16_t attributes = cls->GetClassAttributes();
  cls->SetClassAttributes(spec.extent ? attributes & ~ZR_CLASS_NO_EXTENT : attributes | ZR_CLASS_NO_EXTENT);
}

// A dictionary with the persistent bases A (402), B (400, index "bi" on
// service "Svc") deriving from BB (401, index "bbi" on the default
// service) and the stored class C (300).
struct Schema {
  // The candidate is made without an object id and isn't added to the dictionary, so there the
  // name "C" belongs to the stored class alone. Both start out empty and with the same name; a
  // test then calls Fill on each to create the difference it wants.
  Schema() {
    auto* bb = dict.Add<ZrMetaPersClass>("BB", ZrClassId(401, 0));
    bb->AppendIdxDesc(MakeIndex(dict, {"bbi", "MIM-Index-Service", "q"}));
    auto* b = dict.Add<ZrMetaPersClass>("B", ZrClassId(400, 0));
    Fill(dict, b, {{}, {"BB"}, {{"bi", "Svc", "p"}}});
    dict.Add<ZrMetaPersClass>("A", ZrClassId(402, 0));
    stored = dict.Add<ZrMetaPersClass>("C", ZrClassId(300, 0));
    candidate.reset(new ZrMetaPersClass(&dict, nullptr, ZrNoSurrTuple));
    candidate->SetName(ZrString("C"));
  }
  // Must stay the first member: the constructor body uses it for the other two, and as members are
  // destroyed in reverse order, the candidate goes while the dictionary it was given still exists.
  TestDict dict;
  ZrMetaPersClass* stored;
  std::unique_ptr<ZrMetaPersClass> candidate;
};

// The part of an update-log entry that varies between rows. Revisions and class id have the same
// expected values in each row and are checked as constants in the loop.
struct Logged {
  uint16_t code;
  uint16_t number;
  const char* service;
  const char* index;
};

// Reads the indexes by position from the start of the list, so the result shows their order as
// well as their names. The reordering row depends on that.
std::vector<std::string> IndexNames(ZrMetaPersClass* cls) {
  std::vector<std::string> names;
  for (uint32_t i = 0; i < cls->GetNumIdxDescs(); ++i) {
    ZrIndexDesc* index = nullptr;
    cls->GetIdxDesc(index, static_cast<long>(i), ZrSTART);
    names.push_back(index->GetIndexName().StrGet());
  }
  return names;
}

// Indexes on this service and indexes with an empty service name compare as equal. The rows show
// both spellings in the log: the new index i is logged with an empty service, while bbi of a
// gained base keeps this name.
const char* kDefault = "MIM-Index-Service";

}  // namespace

// Runs the stored class's comparison against a candidate: 2021 means no difference, 2020 the same
// class with changes. The word collects the changes as bits. Retyping x from short to long while
// index i covers it gives 0x0002 for the member plus 0x0004 for the index, so 0x0006, and one log
// entry 0x0002 for i.
TEST(SameDescription, ClassComparisonTable) {
  const char kInt16 = kZrTypeShort, kInt32 = kZrTypeLong;
  struct Case {
    const char* what;
    ClassSpec stored, candidate;
    int result;
    // A gained or lost base gives 0x0016, which is 0x0010 together with the member bit 0x0002 and
    // the index bit 0x0004.
    unsigned short word;
    // Order counts. For a gained or lost base B, the class entry of B comes first, then its index
    // bi, then the same for its base BB. If BB was a base already, as in the last row, B's two
    // entries are all that is logged.
    std::vector<Logged> log;
    std::vector<std::string> candidateIndexes;  // after the comparison; empty: not checked
  } cases[] = {
      {"identical", {{{"x", kInt32}}, {"A"}, {{"i", kDefault, "x"}}}, {{{"x", kInt32}}, {"A"}, {{"i", kDefault, "x"}}},
       2021, 0, {}, {}},
      {"index order only",
       {{{"x", kInt32}}, {}, {{"a", kDefault, "x"}, {"b", kDefault, "x"}, {"c", "S", "x"}}},
       {{{"x", kInt32}}, {}, {{"c", "S", "x"}, {"a", kDefault, "x"}, {"b", kDefault, "x"}}},
       2021, 0, {}, {"a", "b", "c"}},
      {"member renamed in place", {{{"x", kInt32}, {"y", kInt32}}}, {{{"x", kInt32}, {"z", kInt32}}}, 2020, 0x0002, {},
       {}},
      {"members swapped", {{{"x", kInt32}, {"y", kInt32}}}, {{{"y", kInt32}, {"x", kInt32}}}, 2020, 0x0002, {}, {}},
      {"member retyped", {{{"x", kInt16}}}, {{{"x", kInt32}}}, 2020, 0x0002, {}, {}},
      {"member added", {{{"x", kInt32}}}, {{{"x", kInt32}, {"y", kInt32}}}, 2020, 0x0002, {}, {}},
      {"new index", {{{"x", kInt32}}}, {{{"x", kInt32}}, {}, {{"i", kDefault, "x"}}}, 2020, 0x0004,
       {{0x0001, 300, "", "i"}}, {}},
      {"index removed", {{{"x", kInt32}}, {}, {{"i", "S", "x"}}}, {{{"x", kInt32}}}, 2020, 0x0004,
       {{0x4004, 300, "S", "i"}}, {}},
      {"index moved to another service", {{{"x", kInt32}}, {}, {{"i", "S1", "x"}}},
       {{{"x", kInt32}}, {}, {{"i", "S2", "x"}}}, 2020, 0x0004, {{0x4004, 300, "S1", "i"}, {0x0002, 300, "S2", "i"}},
       {}},
      {"indexed member retyped", {{{"x", kInt16}}, {}, {{"i", "S", "x"}}}, {{{"x", kInt32}}, {}, {{"i", "S", "x"}}},
       2020, 0x0006, {{0x0002, 300, "S", "i"}}, {}},
      {"extent switched on", {{}, {}, {}, false}, {{}, {}, {}, true}, 2020, 0x0004, {{0x8001, 300, "", ""}}, {}},
      {"extent switched off", {{}, {}, {}, true}, {{}, {}, {}, false}, 2020, 0x0004, {{0xC004, 300, "", ""}}, {}},
      {"base inserted before the others", {{}, {"A"}}, {{}, {"B", "A"}}, 2020, 0x0016,
       {{0x8002, 400, "", ""}, {0x0002, 400, "Svc", "bi"}, {0x8002, 401, "", ""}, {0x0002, 401, kDefault, "bbi"}}, {}},
      {"base appended after the others", {{}, {"A"}}, {{}, {"A", "B"}}, 2020, 0x0016,
       {{0x8002, 400, "", ""}, {0x0002, 400, "Svc", "bi"}, {0x8002, 401, "", ""}, {0x0002, 401, kDefault, "bbi"}}, {}},
      {"base gained by a class without bases", {}, {{}, {"B"}}, 2020, 0x0016,
       {{0x8002, 400, "", ""}, {0x0002, 400, "Svc", "bi"}, {0x8002, 401, "", ""}, {0x0002, 401, kDefault, "bbi"}}, {}},
      {"base removed", {{}, {"A", "B"}}, {{}, {"A"}}, 2020, 0x0016,
       {{0x8002, 400, "", ""}, {0x0002, 400, "Svc", "bi"}, {0x8002, 401, "", ""}, {0x0002, 401, kDefault, "bbi"}}, {}},
      {"base kept, its own base added", {{}, {"BB"}}, {{}, {"BB", "B"}}, 2020, 0x0016,
       {{0x8002, 400, "", ""}, {0x0002, 400, "Svc", "bi"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new schema for each row, because a comparison leaves traces: it appends to the
    // dictionary's log, can mark the stored class and can reorder the candidate's indexes.
    Schema schema;
    Fill(schema.dict, schema.stored, c.stored);
    Fill(schema.dict, schema.candidate.get(), c.candidate);
    unsigned short word = 0;
    // The direction matters. The stored class is the one called, so an index it alone has is
    // logged as removed (0x4004) and one that the candidate alone has as new (0x0001); swapping
    // the two would exchange them.
    EXPECT_EQ(schema.stored->SameDescription(schema.candidate.get(), word), c.result);
    EXPECT_EQ(word, c.word);
    const auto& log = schema.dict.GetAppendedUpdateLog();
    // Has to be an ASSERT, since the loop below uses the same position in both lists. A mismatch
    // ends the whole test, so the rows after it don't run.
    ASSERT_EQ(log.size(), c.log.size());
    for (size_t i = 0; i < log.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(log[i].code, c.log[i].code);
      EXPECT_EQ(log[i].classNumber, c.log[i].number);
      EXPECT_STREQ(log[i].serviceName.StrGet(), c.log[i].service);
      EXPECT_STREQ(log[i].indexName.StrGet(), c.log[i].index);
      // The entries leave the comparison without a revision and with class id 0:0; the class they
      // concern is given by classNumber alone.
      EXPECT_EQ(log[i].revision, -1);
      EXPECT_EQ(log[i].previousRevision, -1);
      EXPECT_EQ(log[i].classId.number, 0);
      EXPECT_EQ(log[i].classId.version, 0);
    }
    if (!c.candidateIndexes.empty()) {
      // The comparison brings the candidate's indexes into the stored order: the candidate starts
      // as c, a, b and must end as a, b, c, although the answer is 2021.
      EXPECT_EQ(IndexNames(schema.candidate.get()), c.candidateIndexes);
    }
    // A changed hierarchy marks the stored class.
    bool hierarchy = (c.word & 0x0030) != 0;
    // Tested in both directions, so a row without a hierarchy change must leave the marks clear.
    // 0x0016 & 0x0030 is 0x0010 and demands both marks, 0x0006 & 0x0030 is 0 and forbids them.
    EXPECT_EQ((schema.stored->GetClassAttributes() & 0x0100) != 0, hierarchy);
    EXPECT_EQ((schema.stored->GetAttributes() & 0x4000) != 0, hierarchy);
  }
}

// A base entry whose base now has another class number: 0x0020 goes into
// the class's word, the answer is 2020 and the stored class is marked.
TEST(SameDescription, BaseWithAnotherClassNumber) {
  Schema schema;
  // A second class named A beside 402. The name no longer tells the two apart, which is why the
  // older one is fetched by its class id next.
  auto* renumbered = schema.dict.Add<ZrMetaPersClass>("A", ZrClassId(405, 0));
  ZrMetaTypeHandle* old = nullptr;
  schema.dict.GetHandle(old, ZrClassId(402, 0));
  // Both classes name the same base, so the entries differ in nothing but the handles set below:
  // 402 on the stored side, 405 on the candidate's.
  Fill(schema.dict, schema.stored, {{}, {"A"}});
  Fill(schema.dict, schema.candidate.get(), {{}, {"A"}});
  ZrInherit* entry = nullptr;
  schema.stored->GetInherit(entry, 0, ZrSTART);
  entry->SetBaseHandle(old);
  schema.candidate->GetInherit(entry, 0, ZrSTART);
  entry->SetBaseHandle(renumbered->GetOwnHandle());
  unsigned short word = 0;
  EXPECT_EQ(schema.stored->SameDescription(schema.candidate.get(), word), 2020);
  // The bit stands alone here, whereas a base added or removed gives 0x0016.
  EXPECT_EQ(word, 0x0020);
  EXPECT_EQ(schema.stored->GetClassAttributes() & 0x0100, 0x0100);
  EXPECT_EQ(schema.stored->GetAttributes() & 0x4000, 0x4000);
  // Unlike a gained or lost base, a renumbered one adds no entries for the base or its indexes.
  EXPECT_TRUE(schema.dict.GetAppendedUpdateLog().empty());
}

// An index whose definition names another index compares as 2019: it
// counts as a changed index, and the class stays the same class (2020).
TEST(SameDescription, IndexDefinitionOfAnotherNameIsAChangedIndex) {
  Schema schema;
  Fill(schema.dict, schema.stored, {{{"x", kZrTypeLong}}, {}, {{"i", "S", "x"}}});
  // The candidate's index is left out of the spec because Fill would give the definition the
  // index's own name.
  Fill(schema.dict, schema.candidate.get(), {{{"x", kZrTypeLong}}});
  schema.candidate->AppendIdxDesc(MakeIndex(schema.dict, {"i", "S", "x"}, "j"));
  unsigned short word = 0;
  EXPECT_EQ(schema.stored->SameDescription(schema.candidate.get(), word), 2020);
  EXPECT_EQ(word, 0x0004);
  const auto& log = schema.dict.GetAppendedUpdateLog();
  ASSERT_EQ(log.size(), 1u);
  // One entry of code 0x0002 and no removal before it. An index moved to another service, by
  // contrast, logs 0x4004 for the old service and then 0x0002 for the new one.
  EXPECT_EQ(log[0].code, 0x0002);
  EXPECT_STREQ(log[0].indexName.StrGet(), "i");
}

// The class rule's final step compares the caller's word with the local
// flags for equality; a different name or kind answers 2019 with the word
// untouched.
TEST(SameDescription, CallerWordAndDifferentClass) {
  Schema schema;
  Fill(schema.dict, schema.stored, {{{"x", kZrTypeLong}}});
  Fill(schema.dict, schema.candidate.get(), {{{"x", kZrTypeLong}}});
  // The classes are identical, so the local flags end as 0; the caller's 0x0001 differs from that
  // and turns the answer into 2020. A caller that wants 2021 for equal classes has to pass a word
  // of 0.
  unsigned short word = 0x0001;
  EXPECT_EQ(schema.stored->SameDescription(schema.candidate.get(), word), 2020);
  EXPECT_EQ(word, 0x0001);

  schema.candidate->SetName(ZrString("D"));
  // A non-zero start value, so that a comparison which cleared the word would be noticed as well
  // as one which added bits.
  word = 0x0040;
  EXPECT_EQ(schema.stored->SameDescription(schema.candidate.get(), word), 2019);
  EXPECT_EQ(word, 0x0040);
  // Has the stored class's name but is of another kind, so the kind alone must lead to 2019.
  ZrMetaNonPersClass embedded(&schema.dict, nullptr, ZrNoSurrTuple);
  embedded.SetName(ZrString("C"));
  word = 0;
  EXPECT_EQ(schema.stored->SameDescription(&embedded, word), 2019);
  EXPECT_EQ(word, 0);
  EXPECT_TRUE(schema.dict.GetAppendedUpdateLog().empty());
}

// For each kind of type description, one changed property and the bit it must raise. The bit
// depends on the kind: another element name gives 0x0001 in an on-demand set but 0x0002 in a
// container set.
TEST(SameDescription, TypeKindsTable) {
  TestDict dict;
  using Make = std::function<ZrMetaType*(int variant)>;
  // Make returns a new object per call. Variant 0 is the stored form, variant 1 differs from it in
  // the one property the row is named after.
  struct Case {
    const char* what;
    Make make;
    unsigned short word;
  } cases[] = {
      {"basic type id",
       [&](int v) {
         auto* d = new ZrMetaBasicType(&dict, nullptr, ZrNoSurrTuple);
         d->SetTypeId(v == 0 ? kZrTypeShort : kZrTypeLong);
         return d;
       },
       0x0002},
      {"on-demand target",
       [&](int v) {
         auto* d = new ZrMetaOnDemand(&dict, nullptr, ZrNoSurrTuple);
         d->SetLinkName(ZrString(v == 0 ? "P" : "Q"));
         return d;
       },
       0x0002},
      {"container access method",
       [&](int v) {
         auto* d = new ZrMetaContainer(&dict, nullptr, ZrNoSurrTuple);
         // Adding 1 gives the values 1 and 2, so neither variant is left at 0. The set type below
         // is handled the same way.
         d->SetItemAccessMethod(v + 1);
         return d;
       },
       0x0001},
      {"set type",
       [&](int v) {
         auto* d = new ZrMetaSet(&dict, nullptr, ZrNoSurrTuple);
         d->SetSetType(v + 1);
         return d;
       },
       0x0001},
      {"type set element type",
       [&](int v) {
         auto* d = new ZrMetaTypeSet(&dict, nullptr, ZrNoSurrTuple);
         d->SetTypeId(v == 0 ? kZrTypeShort : kZrTypeLong);
         return d;
       },
       0x0002},
      {"on-demand set element",
       [&](int v) {
         auto* d = new ZrMetaOnDemandSet(&dict, nullptr, ZrNoSurrTuple);
         d->SetLinkName(ZrString(v == 0 ? "P" : "Q"));
         return d;
       },
       0x0001},
      {"container set element",
       [&](int v) {
         auto* d = new ZrMetaContainerSet(&dict, nullptr, ZrNoSurrTuple);
         d->SetLinkName(ZrString(v == 0 ? "P" : "Q"));
         return d;
       },
       0x0002},
      {"persistent container element class",
       [&](int v) {
         auto* d = new ZrMetaPersContainer(&dict, nullptr, ZrNoSurrTuple);
         d->SetLinkName(ZrString(v == 0 ? "P" : "Q"));
         return d;
       },
       0x0002},
      {"set of referenced objects, element class name",
       [&](int v) {
         auto* d = new ZrMetaPersClassSet(&dict, nullptr, ZrNoSurrTuple);
         // The same in both variants, so the element class name remains the one difference.
         d->SetItemAccessMethod(2);
         d->SetLinkName(ZrString(v == 0 ? "P" : "Q"));
         return d;
       },
       0x0001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Variant 0 is built twice, so the 2021 below is found by comparing contents of two objects
    // and not by their being the same one.
    std::unique_ptr<ZrMetaType> stored(c.make(0)), same(c.make(0)), changed(c.make(1));
    stored->SetName(ZrString("T"));
    same->SetName(ZrString("T"));
    changed->SetName(ZrString("T"));
    unsigned short word = 0;
    EXPECT_EQ(stored->SameDescription(same.get(), word), 2021);
    EXPECT_EQ(word, 0);
    // The word isn't reset here: the check above has just required it to be 0, so the bits seen
    // afterwards come from this comparison.
    EXPECT_EQ(stored->SameDescription(changed.get(), word), 2020);
    EXPECT_EQ(word, c.word);
    // The property still differs, yet the answer becomes 2019 with no bit set: the name decides
    // whether it is the same type before any change is recorded.
    changed->SetName(ZrString("U"));
    word = 0;
    EXPECT_EQ(stored->SameDescription(changed.get(), word), 2019);
    EXPECT_EQ(word, 0);
  }
}

// Each row makes one change to a candidate that otherwise equals the stored member. The rows split
// the modifier bits three ways: 0x04 and 0x100 raise 0x0002, 0x08 and 0x20 raise 0x0001, and 0x200
// is ignored. A storage class counts when one side becomes static (2), but not for 3.
TEST(SameDescription, MemberRuleTable) {
  TestDict dict;
  struct Case {
    const char* what;
    std::function<void(ZrTypeMember&)> change;
    int result;
    unsigned short word;
  } cases[] = {
      {"nothing", [](ZrTypeMember&) {}, 2021, 0},
      {"access method", [](ZrTypeMember& m) { m.SetAccessMethod(2); }, 2020, 0x0001},
      {"storage class to static", [](ZrTypeMember& m) { m.SetStorageClass(2); }, 2020, 0x0002},
      {"storage class, neither static", [](ZrTypeMember& m) { m.SetStorageClass(3); }, 2021, 0},
      {"array bit", [](ZrTypeMember& m) { m.SetModifierBits(0x100); }, 2020, 0x0002},
      {"transient bit", [](ZrTypeMember& m) { m.SetModifierBits(0x04); }, 2020, 0x0002},
      {"modifier 0x08", [](ZrTypeMember& m) { m.SetModifierBits(0x08); }, 2020, 0x0001},
      {"modifier 0x20", [](ZrTypeMember& m) { m.SetModifierBits(0x20); }, 2020, 0x0001},
      {"an application's modifier bit", [](ZrTypeMember& m) { m.SetModifierBits(0x200); }, 2021, 0},
      {"element count", [](ZrTypeMember& m) { m.SetNumArrItems(3); }, 2020, 0x0002},
      {"type id", [](ZrTypeMember& m) { m.SetTypeId(kZrTypeLong); }, 2020, 0x0002},
      {"name", [](ZrTypeMember& m) { m.SetName(ZrString("other")); }, 2019, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZrTypeMember stored(&dict, nullptr, ZrNoSurrTuple), candidate(&dict, nullptr, ZrNoSurrTuple);
    // Gives both members the same start. The values are chosen to differ from those the rows set:
    // the type is short against long, the access method 1 against 2, the name x against other.
    for (ZrTypeMember* m : {&stored, &candidate}) {
      m->SetName(ZrString("x"));
      m->SetTypeId(kZrTypeShort);
      m->SetAccessMethod(1);
    }
    c.change(candidate);
    unsigned short word = 0;
    EXPECT_EQ(stored.SameDescription(&candidate, word), c.result);
    EXPECT_EQ(word, c.word);
  }
  // Members of different kinds are different members.
  ZrTypeMember typed(&dict, nullptr, ZrNoSurrTuple);
  // Shares the name x with the typed member, so the kind is what separates them.
  ZrOnDemandMember reference(&dict, nullptr, ZrNoSurrTuple);
  typed.SetName(ZrString("x"));
  reference.SetName(ZrString("x"));
  unsigned short word = 0;
  EXPECT_EQ(typed.SameDescription(&reference, word), 2019);
}

TEST(SameDescription, BaseEntriesAndInheritanceChains) {
  Schema schema;
  // Builds a base entry that is known by name only; the dictionary of the shared schema holds the
  // bases A and B that the rows refer to.
  auto entry = [&](const char* name, int32_t attr) {
    auto* inherit = new ZrInherit(&schema.dict, nullptr, ZrNoSurrTuple);
    inherit->SetBaseName(ZrString(name));
    inherit->SetKind(attr);
    return std::unique_ptr<ZrInherit>(inherit);
  };
  // Two comparisons are expected per row because they answer differently. 0x10 against 0x50
  // differs in bit 0x40, which SameDescription ignores (2021) and SameInheritance doesn't (2020).
  // For another base the first answers 2019, the second 2020.
  struct Case {
    const char* what;
    int32_t storedAttr, candidateAttr;
    const char* candidateName;
    int result;
    unsigned short word;
    int inheritance;
  } cases[] = {
      {"same", 0x10, 0x10, "A", 2021, 0, 2021},
      {"attribute bit 0x40 only", 0x10, 0x50, "A", 2021, 0, 2020},
      {"attribute differs", 0x10, 0x11, "A", 2020, 0x0006, 2020},
      {"another base", 0x10, 0x10, "B", 2019, 0, 2020},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto stored = entry("A", c.storedAttr);
    auto candidate = entry(c.candidateName, c.candidateAttr);
    unsigned short word = 0;
    EXPECT_EQ(stored->SameDescription(candidate.get(), word), c.result);
    EXPECT_EQ(word, c.word);
    EXPECT_EQ(stored->SameInheritance(candidate.get()), c.inheritance);
  }
  // A base whose description carries change flags in its high byte passes
  // them on, without the "changed" mark.
  ZrMetaType* a = nullptr;
  schema.dict.Get(&a, ZrString("A"));
  // The two constants combine to 0x4200, whose high byte is 0x42. Without the mark 0x40 this
  // leaves 0x02, the 0x0002 expected below. It has to follow the table, since A is shared and the
  // row "same" expects a word of 0.
  a->SetAttributes(0x4000 | 0x4200);
  auto stored = entry("A", 0);
  auto candidate = entry("A", 0);
  unsigned short word = 0;
  EXPECT_EQ(stored->SameDescription(candidate.get(), word), 2020);
  EXPECT_EQ(word, 0x0002);
  // Chains: the number of bases, then entry by entry.
  Fill(schema.dict, schema.stored, {{}, {"A"}});
  // One base against two: the first entries are equal, so the count alone has to give 2020.
  Fill(schema.dict, schema.candidate.get(), {{}, {"A", "B"}});
  EXPECT_EQ(schema.stored->SameInheritance(schema.candidate.get()), 2020);
  // Gets no name, although the stored class is called C, and still compares as 2021: the chain is
  // what counts here. The flags set on A above are still in place and don't disturb the answer
  // either.
  ZrMetaPersClass twin(&schema.dict, nullptr, ZrNoSurrTuple);
  Fill(schema.dict, &twin, {{}, {"A"}});
  EXPECT_EQ(schema.stored->SameInheritance(&twin), 2021);
}

TEST(SameDescription, IndexComparisonsTable) {
  TestDict dict;
  // The flags hold the significance in the low bits and the properties unique, code set and
  // descending in 0x8000, 0x4000 and 0x2000. A significance of 0 on one side matches any on the
  // other, so 0 against 3 is equal while 2 against 3 is a change.
  auto member = [&](const char* name, uint16_t flags) {
    auto* e = new ZrIdxMemberEntry(&dict, nullptr, ZrNoSurrTuple);
    e->SetMemberName(ZrString(name));
    e->SetKeyFlags(flags);
    return e;
  };
  // Keeps the order of the parts, as compounds are compared component by component.
  auto compound = [&](std::vector<ZrIdxEntry*> parts) {
    auto* e = new ZrIdxCompoundEntry(&dict, nullptr, ZrNoSurrTuple);
    for (ZrIdxEntry* p : parts) e->Append(p);
    return e;
  };
  // Member name and parameter name are fixed, so two of these entries can differ in the
  // parameter's value alone.
  auto fulltext = [&](const char* value) {
    auto* e = new ZrIdxFulltextEntry(&dict, nullptr, ZrNoSurrTuple);
    e->SetMemberName(ZrString("t"));
    e->Parameters().Append(ZrString("lang"), ZrString(value), 0);
    return e;
  };
  // Takes the index's name and the definition's name apart, which lets a row change one of them. A
  // null first entry gives a definition without entries, as the row "no entry" needs. No service
  // is set here.
  auto index = [&](const char* name, const char* cls, const char* defName, ZrIdxEntry* first) {
    auto* d = new ZrIdxDesc(&dict, nullptr, ZrNoSurrTuple);
    d->SetClassName(ZrString(cls));
    d->SetIndexName(ZrString(defName));
    if (first != nullptr) d->AppendIdxEntry(first);
    auto* i = new ZrIndexDesc(&dict, nullptr, ZrNoSurrTuple);
    i->SetIndexName(ZrString(name));
    i->SetDesc(d);
    return std::unique_ptr<ZrIndexDesc>(i);
  };
  struct Case {
    const char* what;
    // Functions and not pointers, so the entries are made when the row runs and each index gets
    // its own.
    std::function<ZrIdxEntry*()> storedEntry, candidateEntry;
    const char *name, *cls, *defName;
    int result;
  } cases[] = {
      {"same", [&] { return member("x", 3); }, [&] { return member("x", 3); }, "i", "C", "i", 2021},
      {"one significance 0", [&] { return member("x", 0); }, [&] { return member("x", 3); }, "i", "C", "i", 2021},
      {"significance", [&] { return member("x", 2); }, [&] { return member("x", 3); }, "i", "C", "i", 2020},
      {"unique", [&] { return member("x", 0); }, [&] { return member("x", 0x8000); }, "i", "C", "i", 2020},
      {"code set", [&] { return member("x", 0); }, [&] { return member("x", 0x4000); }, "i", "C", "i", 2020},
      {"descending", [&] { return member("x", 0); }, [&] { return member("x", 0x2000); }, "i", "C", "i", 2020},
      {"member name", [&] { return member("x", 0); }, [&] { return member("y", 0); }, "i", "C", "i", 2020},
      {"entry kind", [&] { return member("x", 0); }, [&] { return compound({member("x", 0)}); }, "i", "C", "i",
       2020},
      {"compound count", [&] { return compound({member("x", 0)}); },
       [&] { return compound({member("x", 0), member("y", 0)}); }, "i", "C", "i", 2020},
      {"compound component", [&] { return compound({member("x", 0), member("y", 0)}); },
       [&] { return compound({member("x", 0), member("z", 0)}); }, "i", "C", "i", 2020},
      {"full-text parameter", [&] { return fulltext("en"); }, [&] { return fulltext("de"); }, "i", "C", "i", 2020},
      {"full-text same", [&] { return fulltext("en"); }, [&] { return fulltext("en"); }, "i", "C", "i", 2021},
      {"no entry", [&] { return member("x", 0); }, [] { return nullptr; }, "i", "C", "i", 2020},
      {"declaring class", [&] { return member("x", 0); }, [&] { return member("x", 0); }, "i", "D", "i", 2020},
      {"definition's index name", [&] { return member("x", 0); }, [&] { return member("x", 0); }, "i", "C", "j",
       2019},
      {"index name", [&] { return member("x", 0); }, [&] { return member("x", 0); }, "k", "C", "i", 2019},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The stored side is the same index i of class C in each row; name, cls and defName shape the
    // candidate only. A different index name, on the index or in its definition, gives 2019; the
    // declaring class and the entries give 2020.
    auto stored = index("i", "C", "i", c.storedEntry());
    auto candidate = index(c.name, c.cls, c.defName, c.candidateEntry());
    EXPECT_EQ(ZrSameIndexDesc(stored.get(), candidate.get()), c.result);
  }
  // The service: the default service and an empty name are one.
  auto stored = index("i", "C", "i", member("x", 0));
  auto candidate = index("i", "C", "i", member("x", 0));
  // The candidate still has no service name, so this sets the default service against an empty
  // one.
  stored->GetDesc()->SetServiceName(ZrString("MIM-Index-Service"));
  EXPECT_EQ(ZrSameIndexDesc(stored.get(), candidate.get()), 2021);
  // Another service is a change (2020) and not another index (2019), so the service isn't part of
  // an index's identity.
  candidate->GetDesc()->SetServiceName(ZrString("S"));
  EXPECT_EQ(ZrSameIndexDesc(stored.get(), candidate.get()), 2020);
}

// The member kinds that refer to a type: the referenced names and linked
// class ids, and the comparison of the linked on-demand and container
// descriptions.
TEST(SameDescription, ReferencingMemberKinds) {
  TestDict dict;
  dict.Add<ZrMetaPersClass>("P", ZrClassId(300, 1));
  auto* onDemand = dict.Add<ZrMetaOnDemand>("POnDemand", ZrClassId(302, 1));
  onDemand->SetLinkName(ZrString("P"));
  // A second description with the same name and link, kept out of the dictionary and reached
  // through a handle of its own.
  auto* twin = new ZrMetaOnDemand(&dict, nullptr, ZrNoSurrTuple);
  twin->SetName(ZrString("POnDemand"));
  twin->SetLinkName(ZrString("P"));
  twin->SetLinkState(2);
  // The handle owns the description.
  auto* twinHandle = new ZrMetaTypeHandle(ZrObjId(0, 1, 0), ZrClassId(302, 2), twin, &dict);
  // Frees the handle, and through it the twin, before the dictionary goes. The handle carries
  // class id 302:2 against the stored 302:1, and the row still expects 2021, so equal on-demand
  // types are recognised by content and not by version.
  std::unique_ptr<ZrMetaTypeHandle> ownedHandle(twinHandle);
  auto* lset = dict.Add<ZrMetaPersClassSet>("PIndirectSet", ZrClassId(303, 1));
  lset->SetSetType(2);
  // Shares the name and class number with the set above, so the two container members agree in
  // their link name and differ in the linked set's type, 2 against 3.
  auto* hset = dict.Add<ZrMetaPersClassSet>("PIndirectSet", ZrClassId(303, 2));
  hset->SetSetType(3);
  auto* box = dict.Add<ZrMetaPersContainer>("Box", ZrClassId(304, 1));
  auto* basic = dict.Add<ZrMetaBasicType>("long", ZrClassId(305, 1));

  // Takes over the new member and returns it owned. These members are default-constructed, so
  // Assign supplies the dictionary that other tests pass to the constructor. A null resolved type
  // leaves the member with its link name alone.
  auto member = [&](ZrMember* m, const char* link, ZrMetaTypeHandle* resolved) {
    m->Assign(&dict, nullptr);
    m->SetName(ZrString("m"));
    m->SetLinkName(ZrString(link));
    m->SetAccessMethod(ZR_BY_VALUE);
    m->SetResolvedType(resolved);
    return std::unique_ptr<ZrMember>(m);
  };
  // Not linked to a type, and the dictionary has no class Q, so the pointer rows rest on the link
  // names themselves.
  auto pointerTo = [&](const char* link) {
    auto m = member(new ZrPersClassMember, link, nullptr);
    m->SetAccessMethod(ZR_BY_POINTER);
    return m;
  };
  // Class E isn't in this dictionary; the rows work on the linked class ids alone, 310:1 against
  // 310:2 being a change of 0x0002. The cast is needed because the id is set through ZrClassMember
  // while the helper returns the base type.
  auto embeddedOf = [&](uint16_t version) {
    auto m = member(new ZrNonPersClassMember, "E", nullptr);
    static_cast<ZrClassMember*>(m.get())->SetLinkOdReg(ZrClassId(310, version));
    return m;
  };
  struct Case {
    const char* what;
    std::function<std::unique_ptr<ZrMember>()> stored, candidate;
    // A negative value is an error and not a comparison answer: both -2003 rows link the candidate
    // to a type of the wrong kind, a basic type or a set.
    int result;
    unsigned short word;
  } cases[] = {
      {"pointer member, another class name", [&] { return pointerTo("P"); }, [&] { return pointerTo("Q"); }, 2020,
       0x0001},
      {"embedded member, another class version", [&] { return embeddedOf(1); }, [&] { return embeddedOf(2); }, 2020,
       0x0002},
      {"embedded member, same class id", [&] { return embeddedOf(1); }, [&] { return embeddedOf(1); }, 2021, 0},
      {"on-demand member, equal on-demand types",
       [&] { return member(new ZrOnDemandMember, "POnDemand", onDemand->GetOwnHandle()); },
       [&] { return member(new ZrOnDemandMember, "POnDemand", twinHandle); }, 2021, 0},
      {"on-demand member linked to a basic type",
       [&] { return member(new ZrOnDemandMember, "POnDemand", onDemand->GetOwnHandle()); },
       [&] { return member(new ZrOnDemandMember, "long", basic->GetOwnHandle()); }, -2003, 0x0001},
      {"container member, another set kind",
       [&] { return member(new ZrContainerMember, "PIndirectSet", lset->GetOwnHandle()); },
       [&] { return member(new ZrContainerMember, "PIndirectSet", hset->GetOwnHandle()); }, 2020, 0x0001},
      {"persistent container member, same container",
       [&] { return member(new ZrPersContainerMember, "Box", box->GetOwnHandle()); },
       [&] { return member(new ZrPersContainerMember, "Box", box->GetOwnHandle()); }, 2021, 0},
      {"persistent container member linked to a set",
       [&] { return member(new ZrPersContainerMember, "Box", box->GetOwnHandle()); },
       [&] { return member(new ZrPersContainerMember, "Box", lset->GetOwnHandle()); }, -2003, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto stored = c.stored();
    auto candidate = c.candidate();
    unsigned short word = 0;
    EXPECT_EQ(stored->SameDescription(candidate.get(), word), c.result);
    // Checked after an error too. The on-demand row, whose link names differ, expects 0x0001,
    // while the container row with "Box" on both sides expects 0.
    EXPECT_EQ(word, c.word);
  }
}

// A container member whose set holds embedded objects of a class that has
// a newer description in the dictionary is a different member, whether
// the stored member was linked before the comparison or links in it: the
// stored sets hold images of the older version.
TEST(SameDescription, ContainerOfAnEmbeddedClassThatChanged) {
  // The dictionary is rebuilt in each pass, so a link made during the first comparison can't help
  // the second.
  for (bool linked : {true, false}) {
    SCOPED_TRACE(linked ? "stored member linked" : "stored member not linked yet");
    TestDict dict;
    // Version 1 is added before version 2, and the type of member s differs, so E has a newer
    // description that is really different from the older one.
    for (auto [version, type] : {std::make_pair(1, kZrTypeShort), std::make_pair(2, kZrTypeLong)}) {
      auto* element = dict.Add<ZrMetaNonPersClass>("E", ZrClassId(310, static_cast<uint16_t>(version)));
      auto* s = new ZrTypeMember(&dict, nullptr, ZrNoSurrTuple);
      s->SetName(ZrString("s"));
      s->SetTypeId(type);
      element->AppendMember(s);
    }
    ZrMetaType* older = nullptr;
    // Asks for 310:1 explicitly, since the name E alone fits both versions.
    ZrClassId first(310, 1);
    ASSERT_EQ(dict.ResolveClassName(older, first, ZrString("E"), 1), 0);
    auto* set = dict.Add<ZrMetaNonPersClassSet>("ESet", ZrClassId(320, 1));
    set->SetSetType(2);
    // Ties the set's elements to the older version. Without this there would be no outdated
    // element for the comparison to find, hence the ASSERT.
    ASSERT_EQ(set->SetElementDesc(older), 0);
    auto member = [&](bool resolved) {
      auto m = std::make_unique<ZrContainerMember>();
      m->Assign(&dict, nullptr);
      m->SetName(ZrString("m"));
      m->SetLinkName(ZrString("ESet"));
      m->SetAccessMethod(ZR_BY_VALUE);
      // Left out for the unlinked stored member, which then has just the name "ESet" to find its
      // set by.
      if (resolved) m->SetResolvedType(set->GetOwnHandle());
      return m;
    };
    auto stored = member(linked);
    auto candidate = member(true);
    unsigned short word = 0;
    // Both members lead to the same set 320:1, so the answer can't come from a difference between
    // sets; it comes from E having a version 2.
    EXPECT_EQ(stored->SameDescription(candidate.get(), word), 2019);
    // Masked, so this test requires the 0x0002 bit and leaves the others open.
    EXPECT_EQ(word & 0x0002, 0x0002);
  }
}
