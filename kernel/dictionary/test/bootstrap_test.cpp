// Tests of the system class bootstrap: the handles registered for the
// kernel's static descriptions, the system class list a bootstrap leaves
// (the 37 static descriptions, the eight set descriptions and
// ZrParameterSet with temporary object ids counting down, the system
// indexes, everything linked and prepared, a bucket opened per persistent
// class, nothing stored), and the failures that leave the list empty.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "zradminl.h"
#include "zrclassalias.h"
#include "zrclassdict.h"
#include "zridxdesc.h"
#include "zrinherit.h"
#include "zrmember.h"
#include "zrmetaclasses.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrstaticdescs.h"
#include "zrtempsurrs.h"

namespace {

// An administration object that opens buckets (or fails them) and counts
// every store.
class BucketAdmin : public ZrLocalAdmin {
 public:
  BucketAdmin() : ZrLocalAdmin(nullptr, 0) {}
  // failAt counts openings from 1. The class is recorded before the comparison, so the failing
  // opening is in the list too: with failAt 5 the fifth call answers -2090 and opened holds five
  // numbers. The default 0 never matches, since the size is at least 1 here.
  int OpenBucket(ZrMetaPersClass* cls, unsigned short create) override {
    opened.push_back(cls->GetClassId().number);
    lastCreate = create;
    return static_cast<int>(opened.size()) == failAt ? -2090 : 0;
  }
  // This and the two overrides below share one counter, so a single check for 0 covers the three
  // ways of storing.
  int Store(ZrPersClassBuffer*, ZrRef&, Lock, Watch, ZrBucket*&) override {
    ++stores;
    return 0;
  }
  int Store(ZrRef&, Lock, Watch) override {
    ++stores;
    return 0;
  }
  int StoreInternalRecord(MemFile*, unsigned short) override {
    ++stores;
    return 0;
  }
  std::vector<uint16_t> opened;
  // The start value differs from the 0 and 1 the tests expect, so a check cannot pass without an
  // opening.
  unsigned short lastCreate = 0xFFFF;
  int failAt = 0;
  int stores = 0;
};

// A dictionary over the bucket admin (which it owns, as a base owns its
// administration object).
class BootDict : public ZrClassDict {
 public:
  BootDict() {
    // The same object is kept twice: admin has the concrete type for the tests, and admin_ is the
    // pointer the dictionary itself works with.
    admin = new BucketAdmin;
    admin_ = admin;
  }
  // This drops the dictionary's pointer without deleting the object. A test that has deleted the
  // object itself must call it, or the base would be left with a dangling pointer.
  void ClearAdminForTest() { admin_ = nullptr; }
  BucketAdmin* admin;
};

// Bootstraps with running-mode bit 0x4000 set, as the dictionary does.
int Boot(BootDict& dict, const ZrStaticClassDesc* const* table = ZrKernelStaticDescs()) {
  ZrMetaClasses* system = dict.GetSystemClassList();
  // Registration comes first and creates handles without descriptions. The bootstrap then gives
  // them their loaded descriptions.
  int error = system->RegisterSystemHandles(&dict);
  if (error != 0) return error;
  dict.SetRunningMode(0x4000);
  error = system->Bootstrap(&dict, 0, table);
  // The bit is cleared before the error is returned, so a failed bootstrap does not leave the mode
  // set.
  dict.ResetRunningMode(0x4000);
  return error;
}

// Counts down from the start of the temporary range one step at a time with the id's own addition.
// Below(1) is the first id a bootstrap hands out.
ZrObjId Below(uint32_t steps) {
  ZrObjId id = StartOfTempSurrs();
  for (uint32_t i = 0; i < steps; ++i) id += static_cast<short>(-1);
  return id;
}

// Looking up by name gives the newest version, so "ZrMetaClass" yields version 1. An older version
// has to be fetched with FindHandle and its full class id. An unknown name gives null.
ZrMetaType* Desc(BootDict& dict, const char* name) {
  ZrMetaTypeHandle* handle = nullptr;
  if (dict.GetSystemClassList()->FindByName(ZrString(name), handle) != 0 || handle == nullptr) return nullptr;
  return handle->GetLoaded();
}

// Builds the form "ZrMetaType:1v0", made of name, class number and version. The version is needed
// because four class names occur twice.
std::string Key(ZrMetaType* desc) {
  return std::string(desc->GetName().StrGet()) + ":" + std::to_string(desc->GetClassId().number) + "v" +
         std::to_string(desc->GetClassId().version);
}

}  // namespace

// The order is part of what is checked, because the temporary object ids are handed out along this
// table. Where a class has two versions, the older one stands first.
TEST(StaticDescs, KernelTableInItsOrder) {
  const char* const expected[] = {
      "ZrObject:0v0",           "ZrInherit:21v0",          "ZrMetaType:1v0",          "ZrMetaClass:8v0",
      "ZrMetaPersClass:2v0",    "ZrMetaNonPersClass:3v0",  "ZrMetaClass:8v1",         "ZrMetaPersClass:2v1",
      "ZrMetaPersContainer:48v1", "ZrMetaNonPersClass:3v1", "ZrMetaOnDemand:4v0",      "ZrMetaContainer:20v0",
      "ZrMetaSet:9v0",          "ZrMetaClassSet:10v0",     "ZrMetaPersClassSet:15v0", "ZrMetaNonPersClassSet:16v0",
      "ZrMetaOnDemandSet:18v0", "ZrMetaTypeSet:17v0",      "ZrMetaContainerSet:19v0", "ZrMetaBasicType:49v0",
      "ZrMember:6v0",           "ZrClassMember:7v0",       "ZrPersClassMember:25v0",  "ZrNonPersClassMember:26v0",
      "ZrOnDemandMember:28v0",  "ZrTypeMember:27v0",       "ZrContainerMember:29v0",  "ZrPersContainerMember:50v0",
      "ZrIdxEntry:30v0",        "ZrIdxMemberEntry:31v0",   "ZrIdxFulltextEntry:32v0", "ZrIdxDesc:33v0",
      "ZrIdxDesc:33v1",         "ZrIndexDesc:34v0",        "ZrIdxClassEntry:40v0",    "ZrIdxCompoundEntry:41v0",
      "ZrClassNameAlias:52v0"};
  std::vector<std::string> names;
  // The table has no count and ends with a null pointer.
  for (const ZrStaticClassDesc* const* at = ZrKernelStaticDescs(); *at != nullptr; ++at) {
    const ZrClassId& id = (*at)->classIdentifier->GetLocalClassId();
    names.push_back(std::string((*at)->name) + ":" + std::to_string(id.number) + "v" + std::to_string(id.version));
    EXPECT_NE((*at)->metaMake, nullptr) << names.back();
  }
  // This has to stop the test on a different size, since the loop below would read past the end of
  // expected if the table were longer.
  ASSERT_EQ(names.size(), 37u);
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], expected[i]) << i;
  // ZrParameterSet is not part of the table and has a static description of its own, which is why
  // the totals below add one for it.
  const ZrStaticClassDesc* parameters = ZrParameterSetStaticDesc();
  EXPECT_STREQ(parameters->name, "ZrParameterSet");
  EXPECT_EQ(parameters->classIdentifier->GetLocalClassId().number, 54);
}

// Only members a class declares itself are listed, not inherited ones. ZrMetaPersClass therefore
// shows just "idxdescs", and version 1 of ZrMetaNonPersClass gives an empty text.
TEST(StaticDescs, OwnMembersOfEachClass) {
  struct Case {
    const char* cls;
    uint16_t version;
    const char* members;
  } cases[] = {
      {"ZrObject", 0, "Surrogate base LinkCount"},
      {"ZrInherit", 0, "attr classname LinkOdReg"},
      {"ZrMetaType", 0, "ctime typename descid attr"},
      {"ZrMetaClass", 0, "classtype classattr member inherits"},
      {"ZrMetaClass", 1, "classtype classattr member inherits derivedIds"},
      {"ZrMetaPersClass", 0, "idxdescs"},
      {"ZrMetaPersClass", 1, "idxdescs"},
      {"ZrMetaNonPersClass", 1, ""},
      {"ZrMetaPersContainer", 1, "linkname LinkOdReg _SetType"},
      {"ZrMember", 0, "membername linkname accmeth accspec storageclass modifier NumArrItems"},
      {"ZrIdxEntry", 0, "significance indexname serviceName"},
      {"ZrIdxMemberEntry", 0, "null_len membername"},
      {"ZrIdxFulltextEntry", 0, "membername parameters"},
      {"ZrIdxDesc", 0, "linkname LinkOdReg indexname entries"},
      {"ZrIdxDesc", 1, "linkname LinkOdReg indexname entries serviceName"},
      {"ZrIndexDesc", 0, "desc indexname"},
      {"ZrIdxClassEntry", 0, "membername pSubEntry"},
      {"ZrIdxCompoundEntry", 0, "components"},
      {"ZrClassNameAlias", 0, "zarnClassName zarnKey aliasClassName"},
  };
  for (const Case& c : cases) {
    // The search compares name and version together, because the name alone would mix the two
    // versions of a class such as ZrIdxDesc.
    const ZrStaticClassDesc* found = nullptr;
    for (const ZrStaticClassDesc* const* at = ZrKernelStaticDescs(); *at != nullptr; ++at)
      if (std::string((*at)->name) == c.cls && (*at)->classIdentifier->GetLocalClassId().version == c.version)
        found = *at;
    ASSERT_NE(found, nullptr) << c.cls;
    std::string names;
    for (uint32_t i = 0; i < found->memberCount; ++i) names += (i > 0 ? " " : "") + std::string(found->members[i]->name);
    EXPECT_EQ(names, c.members) << c.cls << " v" << c.version;
  }
}

// Versions of one class share an entry, so 37 descriptions give 33 entries, and ZrParameterSet
// makes it 34. For a class with two versions the name leads to the handle of version 1.
TEST(Bootstrap, RegistersAHandlePerStaticClassAndParameterSet) {
  BootDict dict;
  ZrMetaClasses* system = dict.GetSystemClassList();
  ASSERT_EQ(system->RegisterSystemHandles(&dict), 0);
  // 33 class numbers in the table (four with two versions) and 54.
  EXPECT_EQ(system->GetNumEntries(), 34u);
  struct Case {
    const char* name;
    ZrClassId id;
  } cases[] = {{"ZrObject", {0, 0}},         {"ZrMetaClass", {8, 1}},       {"ZrIdxDesc", {33, 1}},
               {"ZrClassNameAlias", {52, 0}}, {"ZrParameterSet", {54, 0}}};
  for (const Case& c : cases) {
    ZrMetaTypeHandle* handle = nullptr;
    ASSERT_EQ(system->FindByName(ZrString(c.name), handle), 0) << c.name;
    EXPECT_EQ(handle->GetOwnClassId().number, c.id.number) << c.name;
    EXPECT_EQ(handle->GetOwnClassId().version, c.id.version) << c.name;
    // Registering creates the handle alone. The description behind it stays null until the
    // bootstrap.
    EXPECT_EQ(handle->GetLoaded(), nullptr) << c.name;
  }
  // The older version has a handle too, reachable by its full id although the name leads to the
  // newer one.
  ZrMetaTypeHandle* older = nullptr;
  EXPECT_EQ(system->FindHandle(ZrClassId(8, 0), older), 0);
  // Registering again adds nothing.
  ASSERT_EQ(system->RegisterSystemHandles(&dict), 0);
  EXPECT_EQ(system->GetNumEntries(), 34u);
}

TEST(Bootstrap, HoldsTheSystemDescriptionsWithTemporaryIdsAndStoresNothing) {
  BootDict dict;
  ASSERT_EQ(Boot(dict), 0);
  ZrMetaClasses* system = dict.GetSystemClassList();

  std::set<std::string> held;
  std::vector<ZrMetaType*> descs;
  ZrMetaClEntry* entry = nullptr;
  // An entry stands for one class number and chains its versions from the newest to older ones.
  // The outer loop ends at the first index GetEntry refuses.
  for (uint32_t i = 0; system->GetEntry(i, entry, nullptr) == 0; ++i)
    for (ZrMetaTypeHandle* h = entry->newest; h != nullptr; h = h->GetNext()) {
      ASSERT_NE(h->GetLoaded(), nullptr) << entry->number;
      descs.push_back(h->GetLoaded());
      held.insert(Key(h->GetLoaded()));
    }
  // Entries count class numbers: the 34 registered ones and one for each of the eight set
  // descriptions.
  EXPECT_EQ(system->GetNumEntries(), 34u + 8u);
  // Descriptions count versions: 37 from the table, eight sets and ZrParameterSet make 46.
  ASSERT_EQ(descs.size(), 37u + 8u + 1u);
  for (const ZrStaticClassDesc* const* at = ZrKernelStaticDescs(); *at != nullptr; ++at) {
    const ZrClassId& id = (*at)->classIdentifier->GetLocalClassId();
    EXPECT_EQ(held.count(std::string((*at)->name) + ":" + std::to_string(id.number) + "v" + std::to_string(id.version)),
              1u)
        << (*at)->name;
  }
  for (const char* set : {"ZrMemberCSetIndirect:23v0", "ZrInheritCSetIndirect:22v0", "ZrMemberParamCSetIndirect:24v0",
                          "ZrIdxEntryCSetIndirect:37v0", "ZrIndexDescCSetIndirect:38v0", "ZrIndexMPCSetIndirect:39v0",
                          "ZrClassIdCSet:51v0", "ZrTupleSet:53v0", "ZrParameterSet:54v0"})
    EXPECT_EQ(held.count(set), 1u) << set;

  // Object ids: the first just below the temporary range, then one lower
  // for each description, index description and index entry.
  struct Id {
    const char* name;
    uint32_t below;
  } ids[] = {{"ZrObject", 1}, {"ZrInherit", 2}, {"ZrMetaType", 3},
             // ZrMetaType's two indexes take the six ids 4 to 9 (index
             // description, definition and entry each); then ZrMetaClass
             // v0 10, ZrMetaPersClass v0 11, ZrMetaNonPersClass v0 12,
             // ZrMetaClass v1 13, ZrMetaPersClass v1 14,
             // ZrMetaPersContainer 15, ZrMetaNonPersClass v1 16.
             {"ZrMetaPersClass", 14},
             {"ZrMetaNonPersClass", 16}};
  for (const Id& id : ids) {
    ZrMetaType* desc = Desc(dict, id.name);
    ASSERT_NE(desc, nullptr) << id.name;
    EXPECT_TRUE(desc->GetObjectId() == Below(id.below)) << id.name;
    // The handle must carry the same id as the description it holds.
    EXPECT_TRUE(desc->GetOwnHandle()->GetObjectId() == Below(id.below)) << id.name;
  }
  std::set<std::string> distinct;
  for (ZrMetaType* desc : descs) {
    const ZrObjId& id = desc->GetObjectId();
    EXPECT_TRUE(id.high == StartOfTempSurrs().high) << Key(desc);
    // The ids count down from the start of the temporary range, so the low part must be smaller
    // while the high part stays unchanged.
    EXPECT_LT(id.low, StartOfTempSurrs().low) << Key(desc);
    distinct.insert(std::to_string(id.high) + "." + std::to_string(id.low));
  }
  // A set drops duplicates, so equal sizes prove that no two of the 46 descriptions share an id.
  EXPECT_EQ(distinct.size(), descs.size());

  // Each entry's newest description is linked and prepared, and nothing
  // reached the database but the bucket openings of the persistent
  // classes (every class number of the table and ZrParameterSet).
  for (uint32_t i = 0; system->GetEntry(i, entry, nullptr) == 0; ++i) {
    // Just the newest version of each entry is tested, because older versions are linked but not
    // prepared.
    int32_t state = entry->newest->GetLoaded()->GetLinkState();
    EXPECT_TRUE(state == 2 || state == 4) << Key(entry->newest->GetLoaded()) << " " << state;
  }
  EXPECT_EQ(dict.admin->stores, 0);
  // One bucket is opened per persistent class number and not per version, giving 33 from the table
  // and one for ZrParameterSet. The eight set descriptions open none.
  EXPECT_EQ(dict.admin->opened.size(), 34u);
  // This is the create argument Boot gave to Bootstrap, passed through to each opening.
  EXPECT_EQ(dict.admin->lastCreate, 0);
  EXPECT_EQ(dict.GetLinkErrorMgr()->GetNum(), 0);
}

// Walks from the class to its index description, from there to the index definition and on to the
// key entries. A compound index has one entry that holds the parts, while a simple index has the
// member entry itself in that place.
TEST(Bootstrap, SystemIndexesAreBuiltObjects) {
  BootDict dict;
  ASSERT_EQ(Boot(dict), 0);
  struct Part {
    const char* member;
    short significance;
    bool unique;
  };
  struct Case {
    const char* cls;
    const char* index;
    bool compound;
    // An index on a single member leaves the second part unused. The checks run over the parts
    // actually found, so that filler is not read.
    Part parts[2];
  } cases[] = {
      // Preparing computes a significance of 0: the class id's stored length.
      {"ZrMetaType", "MetaTypeDescidIdx", false, {{"descid", 4, true}, {nullptr, 0, false}}},
      {"ZrMetaType", "MetaTypeNameIdx", false, {{"typename", 62, false}, {nullptr, 0, false}}},
      {"ZrClassNameAlias", "ZrCNAzarnNameIdx", true, {{"zarnClassName", 20, false}, {"zarnKey", 10, false}}},
      {"ZrClassNameAlias", "ZrCNAaliasNameIdx", true, {{"aliasClassName", 50, false}, {"zarnKey", 10, false}}},
  };
  for (const Case& c : cases) {
    ZrMetaPersClass* cls = Desc(dict, c.cls)->Cast2ZrMetaPersClass();
    ASSERT_NE(cls, nullptr);
    ASSERT_EQ(cls->GetNumIdxDescs(), 2u) << c.cls;
    ZrIndexDesc* index = nullptr;
    // The index is picked by name, so the test does not depend on the order of a class's two
    // indexes.
    for (uint32_t i = 0; i < cls->GetNumIdxDescs(); ++i) {
      ZrIndexDesc* at = nullptr;
      ASSERT_EQ(cls->GetIdxDesc(at, static_cast<long>(i), ZrSTART), 0);
      if (std::string(at->GetIndexName().StrGet()) == c.index) index = at;
    }
    ASSERT_NE(index, nullptr) << c.index;
    ZrIdxDesc* definition = index->GetDesc();
    ASSERT_NE(definition, nullptr);
    EXPECT_STREQ(definition->GetClassName().StrGet(), c.cls);
    EXPECT_STREQ(definition->GetIndexName().StrGet(), c.index);
    // Prepared on the default service, whose name it keeps.
    EXPECT_STREQ(definition->GetServiceName().StrGet(), "MIM-Index-Service");
    // A compound index counts as one entry here too. Its two parts are counted by GetNumEntry of
    // the compound entry.
    ASSERT_EQ(definition->GetNumEntries(), 1u);
    ZrIdxEntry* key = nullptr;
    ASSERT_EQ(definition->GetIdxEntry(key), 0);
    std::vector<ZrIdxEntry*> parts;
    if (c.compound) {
      auto* compound = dynamic_cast<ZrIdxCompoundEntry*>(key);
      ASSERT_NE(compound, nullptr) << c.index;
      ASSERT_EQ(compound->GetNumEntry(), 2u);
      for (long i = 0; i < 2; ++i) {
        ZrIdxEntry* part = nullptr;
        ASSERT_EQ(compound->Get(part, i, ZrSTART), 0);
        parts.push_back(part);
      }
    } else {
      parts.push_back(key);
    }
    for (size_t i = 0; i < parts.size(); ++i) {
      auto* member = dynamic_cast<ZrIdxMemberEntry*>(parts[i]);
      ASSERT_NE(member, nullptr) << c.index;
      EXPECT_STREQ(member->GetMemberName().StrGet(), c.parts[i].member) << c.index;
      EXPECT_EQ(member->GetSignificance(), c.parts[i].significance) << c.index;
      // Of the four indexes only the one on descid is unique. The alias indexes cannot be, since
      // two long class names may agree in their first 20 characters.
      EXPECT_EQ(member->IsUnique(), c.parts[i].unique ? 1 : 0) << c.index;
      // Index entries draw their ids from the same countdown as the class descriptions.
      EXPECT_LT(member->GetObjectId().low, StartOfTempSurrs().low) << c.index;
    }
  }
}

// Three kinds of set are told apart: class sets with an element class, class sets without one, and
// sets of a basic type, which a nonzero typeId marks in the table.
TEST(Bootstrap, SetDescriptionsAreLinkedToTheirElements) {
  BootDict dict;
  ASSERT_EQ(Boot(dict), 0);
  struct Case {
    const char* set;
    const char* element;  // null: no element; for basic sets the type
    char typeId;
  } cases[] = {
      {"ZrMemberCSetIndirect", "ZrMember", 0},   {"ZrInheritCSetIndirect", "ZrInherit", 0},
      {"ZrMemberParamCSetIndirect", nullptr, 0}, {"ZrIdxEntryCSetIndirect", "ZrIdxEntry", 0},
      {"ZrIndexDescCSetIndirect", "ZrIndexDesc", 0}, {"ZrIndexMPCSetIndirect", nullptr, 0},
      {"ZrClassIdCSet", nullptr, 16},            {"ZrTupleSet", nullptr, 11},
  };
  for (const Case& c : cases) {
    ZrMetaType* desc = Desc(dict, c.set);
    ASSERT_NE(desc, nullptr) << c.set;
    ZrMetaSet* set = desc->Cast2ZrMetaSet();
    ASSERT_NE(set, nullptr) << c.set;
    EXPECT_EQ(set->GetSetType(), 1) << c.set;
    // A set of a basic type has no element class to link, so its type id is checked and the class
    // set checks are skipped.
    if (c.typeId != 0) {
      ASSERT_NE(desc->Cast2ZrMetaTypeSet(), nullptr) << c.set;
      EXPECT_EQ(desc->Cast2ZrMetaTypeSet()->GetTypeId(), c.typeId) << c.set;
      EXPECT_EQ(set->GetItemAccessMethod(), 1) << c.set;
      continue;
    }
    ZrMetaPersClassSet* classSet = desc->Cast2ZrMetaPersClassSet();
    ASSERT_NE(classSet, nullptr) << c.set;
    // A class set without an element carries the marker "__ZrNoLink" as its link name and must be
    // left with a null link, not be reported as an error.
    if (c.element == nullptr) {
      EXPECT_STREQ(classSet->GetLinkName(), "__ZrNoLink");
      EXPECT_EQ(classSet->GetLinkDesc(), nullptr) << c.set;
      continue;
    }
    ZrMetaType* element = classSet->GetLinkDesc();
    ASSERT_NE(element, nullptr) << c.set;
    EXPECT_STREQ(element->GetName().StrGet(), c.element) << c.set;
    // The set stores the element's class id beside the pointer, and the two must name the same
    // class.
    EXPECT_EQ(classSet->GetElementClassId().number, element->GetClassId().number) << c.set;
  }
  // A class's members link to the sets: ZrMetaClass's "member" is a
  // container of ZrMemberCSetIndirect.
  ZrMetaClass* cls = Desc(dict, "ZrMetaClass")->Cast2ZrMetaClass();
  ZrMember* member = nullptr;
  // Positions count from 0 over the members classtype, classattr and member, so 2 is "member".
  ASSERT_EQ(cls->GetMember(member, 2, ZrSTART), 0);
  ASSERT_NE(member->GetLinkedDesc(), nullptr);
  EXPECT_STREQ(member->GetLinkedDesc()->GetName().StrGet(), "ZrMemberCSetIndirect");
}

// The parameter counts add up along the chain of bases. Version 1 of ZrMetaPersClass has 3 from
// ZrObject, 4 from ZrMetaType, 5 from version 1 of ZrMetaClass and 1 of its own, 13 together.
TEST(Bootstrap, BasesLinkAndMembersAreGathered) {
  BootDict dict;
  ASSERT_EQ(Boot(dict), 0);
  struct Case {
    ZrClassId cls;
    const char* base;
    uint16_t baseVersion;
    uint32_t params;  // with the inherited ones
  } cases[] = {
      {{21, 0}, "ZrObject", 0, 3 + 3},
      {{2, 1}, "ZrMetaClass", 1, 3 + 4 + 5 + 1},
      {{2, 0}, "ZrMetaClass", 0, 0},  // an older version is linked, not prepared
      {{48, 1}, "ZrMetaPersClass", 1, 3 + 4 + 5 + 1 + 3},
      {{31, 0}, "ZrIdxEntry", 0, 3 + 3 + 2},
      {{52, 0}, "ZrObject", 0, 3 + 3},
      {{54, 0}, "ZrObject", 0, 3 + 1},
  };
  for (const Case& c : cases) {
    // The lookup uses the full class id, because a lookup by name could not reach version 0 of
    // class 2.
    ZrMetaTypeHandle* handle = nullptr;
    ASSERT_EQ(dict.GetSystemClassList()->FindHandle(c.cls, handle), 0) << c.cls.number;
    ZrMetaClass* cls = handle->GetLoaded()->Cast2ZrMetaClass();
    ASSERT_NE(cls, nullptr);
    ASSERT_EQ(cls->GetNumInherit(), 1u) << c.cls.number;
    ZrInherit* inherit = nullptr;
    ASSERT_EQ(cls->GetInherit(inherit, 0, ZrSTART), 0);
    ASSERT_NE(inherit->GetBaseHandle(), nullptr) << c.cls.number;
    ZrMetaType* base = inherit->GetBaseHandle()->GetLoaded();
    EXPECT_STREQ(base->GetName().StrGet(), c.base) << c.cls.number;
    // A base is bound by version: version 0 of ZrMetaPersClass derives from version 0 of
    // ZrMetaClass, and version 1 from version 1.
    EXPECT_EQ(base->GetClassId().version, c.baseVersion) << c.cls.number;
    EXPECT_TRUE(cls->IsLinked()) << c.cls.number;
    // Members are gathered while preparing, so the older version answers 0 although it is linked.
    EXPECT_EQ(cls->GetNumMemberParam(), c.params) << c.cls.number;
  }
}

// Preparing a system class places each member parameter at the offset of
// its field in an instance of the class.
TEST(Bootstrap, MemberParametersLieOnTheFields) {
  BootDict dict;
  ASSERT_EQ(Boot(dict), 0);
  // The expected offsets are measured on a real instance instead of being written as numbers, so
  // they follow the class when its fields move or the platform changes their sizes.
  ZrMetaPersContainer sample;
  // Gives the distance in bytes from the start of the sample to a field. It depends on the
  // accessors returning references to the fields themselves, because the address of a copy would
  // mean nothing here.
  auto at = [&](const void* field) {
    return static_cast<uint32_t>(static_cast<const char*>(field) - reinterpret_cast<const char*>(&sample));
  };
  struct Case {
    const char* member;
    uint32_t offset;
  } cases[] = {{"typename", at(&sample.GetName())},   {"descid", at(&sample.GetClassId())},
               {"member", at(&sample.Members())},     {"inherits", at(&sample.Inherits())},
               {"idxdescs", at(&sample.IdxDescs())},  {"LinkOdReg", at(&sample.GetElementClassId())}};
  ZrMetaClass* cls = Desc(dict, "ZrMetaPersContainer")->Cast2ZrMetaClass();
  for (const Case& c : cases) {
    bool found = false;
    // The inherited parameters are searched as well. "typename" comes from ZrMetaType, "member"
    // from ZrMetaClass and "idxdescs" from ZrMetaPersClass, and each must lie at its place in the
    // derived object.
    for (uint32_t i = 0; i < cls->GetNumMemberParam(); ++i) {
      ZrMemberParam* param = nullptr;
      ASSERT_EQ(cls->GetMemberParam(param, static_cast<long>(i), ZrSTART), 0);
      if (std::string(param->GetMember()->GetName().StrGet()) != c.member) continue;
      found = true;
      EXPECT_EQ(param->GetOffset(), c.offset) << c.member;
    }
    // Without this check a member missing from the parameters would pass unnoticed, since the
    // comparison above would never run for it.
    EXPECT_TRUE(found) << c.member;
  }
}

TEST(Bootstrap, FailuresLeaveAnEmptySystemList) {
  // A maker that fails, put in the place of the tenth description.
  static const ZrStaticClassDesc* const* kernel = ZrKernelStaticDescs();
  // The description is copied before its maker is replaced, so the kernel's table stays intact for
  // the other tests.
  static ZrStaticClassDesc failing = *kernel[9];
  failing.metaMake = [](ZrBase*, ZrObjId*, ZrPtr2SurrTuple*&) -> ZrMetaType* { return nullptr; };
  // The 38 pointers are the 37 descriptions and the closing null, which must be copied too because
  // the table is read up to it.
  std::vector<const ZrStaticClassDesc*> table(kernel, kernel + 38);
  table[9] = &failing;
  {
    BootDict dict;
    EXPECT_EQ(Boot(dict, table.data()), -2099);
    // The failure also takes away the 34 entries registered before the bootstrap, not just the
    // descriptions it made.
    EXPECT_EQ(dict.GetSystemClassList()->GetNumEntries(), 0u);
    // Nine descriptions come before the failing one, and still no bucket was opened, so the
    // openings start only after this stage.
    EXPECT_TRUE(dict.admin->opened.empty());
    EXPECT_EQ(dict.admin->stores, 0);
  }
  // A bucket that cannot be opened.
  {
    BootDict dict;
    dict.admin->failAt = 5;
    // The -2090 from OpenBucket does not reach the caller. The bootstrap reports its own -2074
    // instead.
    EXPECT_EQ(Boot(dict), -2074);
    EXPECT_EQ(dict.GetSystemClassList()->GetNumEntries(), 0u);
    // The bootstrap stops at the first failed opening: four succeeded, the fifth failed and none
    // followed.
    EXPECT_EQ(dict.admin->opened.size(), 5u);
  }
  // A dictionary without administration object opens no bucket.
  {
    BootDict dict;
    delete dict.admin;
    dict.admin = nullptr;
    // The dictionary's own pointer must be cleared before Boot runs, since the object behind it
    // was deleted just above. A missing administration object then gives the same -2074 as a
    // failed opening.
    dict.ClearAdminForTest();
    EXPECT_EQ(Boot(dict), -2074);
    EXPECT_EQ(dict.GetSystemClassList()->GetNumEntries(), 0u);
  }
}

TEST(Bootstrap, AttachingTheSystemIndexesAnswersZero) {
  BootDict dict;
  ZrMetaClasses* system = dict.GetSystemClassList();
  // The steps of Boot are written out here because Boot always passes 0 as the second argument of
  // Bootstrap, and this test needs 1.
  ASSERT_EQ(system->RegisterSystemHandles(&dict), 0);
  dict.SetRunningMode(0x4000);
  EXPECT_EQ(system->Bootstrap(&dict, 1), 0);
  dict.ResetRunningMode(0x4000);
  // The 1 given to Bootstrap arrives at OpenBucket as its create argument.
  EXPECT_EQ(dict.admin->lastCreate, 1);
  EXPECT_EQ(system->AttachSystemIndexes(&dict), 0);
  // A null dictionary is accepted as well and gives the same answer.
  EXPECT_EQ(system->AttachSystemIndexes(nullptr), 0);
}
