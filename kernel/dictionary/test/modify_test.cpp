// Tests of schema modifications on a dictionary over the in-memory
// administration fixture: a changed class becomes a new version with a new
// revision and its update log, the same description again is known, the
// modification marks keep additions and deletions apart, the session and
// transaction preconditions, the suppression of revisions for added
// classes, references to deleted classes, deleting and restoring an entry,
// the aliases a deleted class takes with it, the purge of old versions that
// share an index description, the preparation of an added persistent class,
// the mark on a base class that gains a derived class, the change flags a
// new version hands on, and the error details an ended modification clears;
// and on a real dictionary database the check for references to deleted
// classes, a deletion and a purge, read back after reopening.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "aliassets.h"
#include "dictlife.h"
#include "dictruntime.h"
#include "ownprocess.h"
#include "testconfig.h"
#include "zrdictcodes.h"
#include "zrerrdetail.h"
#include "zrinherit.h"
#include "zridxdesc.h"
#include "zrlinkerr.h"
#include "zrmember.h"
#include "zrsamedesc.h"
#include "zrtypemgr.h"

namespace {

// A class that refers to the class `target` (by name) of its dictionary.
class Referring : public StoredClass {
 public:
  Referring(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple, const char* target)
      : StoredClass(base, id, tuple), target_(target) {}
  int FindDeletedReference(ZrMetaType*& out) override {
    ZrMetaTypeHandle* handle = nullptr;
    if (GetDictionary()->GetClassList()->FindByName(ZrString(target_), handle) != 0 || handle == nullptr) return 0;
    int error = 0;
    ZrMetaType* desc = handle->GetClassPtr(error, 1);
    if (desc == nullptr || !desc->IsMarkedDeleted()) return 0;
    out = desc;
    return 1;
  }

 private:
  const char* target_;
};

ZrIndexDesc* Index(ZrClassDict* dict, const char* className, const char* name, const char* member) {
  auto* entry = new ZrIdxMemberEntry(dict, nullptr, ZrNoSurrTuple);
  entry->SetMemberName(ZrString(member));
  auto* definition = new ZrIdxDesc(dict, nullptr, ZrNoSurrTuple);
  definition->SetClassName(ZrString(className));
  definition->SetIndexName(ZrString(name));
  definition->AppendIdxEntry(entry);
  auto* index = new ZrIndexDesc(dict, nullptr, ZrNoSurrTuple);
  index->SetIndexName(ZrString(name));
  index->SetDesc(definition);
  return index;
}

// A dictionary whose alias sets are served from memory.
class AliasLifeDict : public LifeDict {
 public:
  int MakeAliasAllSet(const ZrString& indexName, ZrClassNameAliasAllSet*& set) override {
    const bool byAlias = std::string(indexName.StrGet()) == "ZrCNAaliasNameIdx";
    auto* made = new MemAliasSet(&rows, byAlias, this);
    (byAlias ? byAliasSet : byNameSet) = made;
    set = made;
    return 0;
  }
  std::vector<AliasRow> rows;
  MemAliasSet* byAliasSet = nullptr;
  MemAliasSet* byNameSet = nullptr;
};

class Modify : public ::testing::Test {
 protected:
  void SetUp() override {
    config.Set("", "deferredOpen", "0");
    life.steps.disks["dict"].exists = true;
    ASSERT_EQ(dict.Connect(""), 0);
    ASSERT_EQ(dict.Open("dict", 4, nullptr, 0), 0);
  }
  StoredClass* Make(const char* name, uint16_t number = 0, uint16_t version = 0) {
    auto* desc = new StoredClass(&dict, nullptr, ZrNoSurrTuple);
    desc->SetName(ZrString(name));
    desc->SetClassId(ZrClassId(number, version));
    return desc;
  }
  // A description registered as stored, outside a modification.
  template <typename Kind = StoredClass, typename... Extra>
  Kind* Registered(const char* name, uint16_t number, uint16_t version, uint32_t object, Extra... extra) {
    ZrObjId id(0, object, 0);
    auto* desc = new Kind(&dict, &id, ZrNoSurrTuple, extra...);
    desc->SetObjectId(id);
    desc->SetName(ZrString(name));
    desc->SetClassId(ZrClassId(number, version));
    new ZrMetaTypeHandle(desc->GetObjectId(), desc->GetClassId(), desc, &dict);
    EXPECT_EQ(dict.GetClassList()->AddDesc(desc, nullptr, 0, 0), 0);
    return desc;
  }
  KeptDisk& Disk() { return life.steps.disks["dict"]; }

  TestConfig config;
  PublishedConfig published{&config};
  DictLife life;
  AliasLifeDict dict;
};

TEST_F(Modify, AChangedClassBecomesANewVersionWithARevisionAndItsUpdateLog) {
  unsigned short flags = 0;
  ASSERT_EQ(dict.BeginModify(), 0);
  StoredClass* a = Make("A");
  ASSERT_EQ(dict.AddDesc(a, flags, 0, nullptr), 0);
  const ZrObjId aId = a->GetObjectId();
  ASSERT_EQ(dict.EndModify(), 0);
  EXPECT_EQ(Disk().versions[2], 1);  // the first revision
  ASSERT_EQ(Disk().revisions.GetNum(), 1u);
  EXPECT_EQ(Disk().revisions.Element(0)->revision, 1);
  EXPECT_EQ(Disk().revisions.Element(0)->previous, 0);
  // Reopened, the stored A is read from the extent.
  ASSERT_EQ(dict.Close(), 0);
  Disk().records.erase(ZR_CLASS_DIRECTORY_RECORD);
  dict.Stored("A", ZrClassId(100, 0), aId.low);
  ASSERT_EQ(dict.Open("dict", 4, nullptr, 0), 0);
  ASSERT_EQ(dict.BeginModify(), 0);
  StoredClass* changed = Make("A");
  auto* member = new ZrTypeMember(&dict, nullptr, ZrNoSurrTuple);
  member->SetName(ZrString("n"));
  member->SetTypeId(kZrTypeDWord);
  changed->AppendMember(member);
  changed->AppendIdxDesc(Index(&dict, "A", "ByN", "n"));
  EXPECT_EQ(dict.AddDesc(changed, flags, 0, nullptr), ZR_CHANGED_DESC);
  EXPECT_EQ(changed->GetClassId().number, 100);
  EXPECT_EQ(changed->GetClassId().version, 1);
  // The same description again is known and stores nothing new.
  const size_t stores = life.steps.stored.size();
  StoredClass* again = Make("A");
  auto* member2 = new ZrTypeMember(&dict, nullptr, ZrNoSurrTuple);
  member2->SetName(ZrString("n"));
  member2->SetTypeId(kZrTypeDWord);
  again->AppendMember(member2);
  again->AppendIdxDesc(Index(&dict, "A", "ByN", "n"));
  EXPECT_EQ(dict.AddDesc(again, flags, 0, nullptr), ZR_SAME_DESC);
  EXPECT_EQ(life.steps.stored.size(), stores);
  delete again;
  ASSERT_EQ(dict.EndModify(), 0);
  EXPECT_EQ(Disk().versions[2], 2);  // the revision rose by one
  ASSERT_EQ(Disk().revisions.GetNum(), 2u);
  EXPECT_EQ(Disk().revisions.Element(1)->revision, 2);
  EXPECT_EQ(Disk().revisions.Element(1)->previous, 1);
  bool logged = false;
  for (const ZrUpdateLogEntry& entry : Disk().updates.entries)
    if (entry.code == ZR_UPD_NEW_INDEX && entry.revision == 2) {
      logged = true;
      EXPECT_STREQ(entry.indexName.StrGet(), "ByN");
      EXPECT_TRUE(entry.serviceName.IsEmpty());
      EXPECT_EQ(entry.previousRevision, 1);
    }
  EXPECT_TRUE(logged);
}

TEST_F(Modify, AdditionsAndDeletionsStayApartAndThePreconditionsHold) {
  unsigned short flags = 0;
  EXPECT_EQ(dict.EndModify(), ERR_ZR_NO_MODIFY_TRANSACTION);
  // Inside a transaction that no modification began.
  life.steps.ownLevel = 1;
  EXPECT_EQ(dict.EndModify(), ERR_ZR_NO_REGISTRY_SESSION);
  life.steps.ownLevel = 0;
  EXPECT_EQ(dict.DeleteDesc(ZrString("B")), ERR_ZR_NO_MODIFY_TRANSACTION);
  ZrClassId some(100, 0);
  EXPECT_EQ(dict.DeleteDesc(some), ERR_ZR_DISCONTINUED);
  Registered("B", 101, 0, 801);
  ZrMetaTypeHandle* handle = nullptr;
  // Add after delete.
  ASSERT_EQ(dict.BeginModify(), 0);
  EXPECT_EQ(dict.DeleteDesc(ZrString("B")), 0);
  StoredClass* late = Make("Y");
  EXPECT_EQ(dict.AddDesc(late, flags, 0, nullptr), ERR_ZR_ADD_AND_DELETE);
  delete late;
  EXPECT_EQ(dict.PurgeDesc(ZrString("B")), ZR_NO_OLDER_VERSION);
  EXPECT_EQ(dict.DeleteDesc(ZrString("Nobody")), ERR_ZR_NO_CLASS);
  EXPECT_EQ(dict.AbortModify(), 0);
  EXPECT_EQ(dict.GetClassDesc(handle, ZrString("B")), 0);
  // Delete after add.
  ASSERT_EQ(dict.BeginModify(), 0);
  ASSERT_EQ(dict.AddDesc(Make("X"), flags, 0, nullptr), 0);
  EXPECT_EQ(dict.DeleteDesc(ZrString("B")), ERR_ZR_ADD_AND_DELETE);
  EXPECT_EQ(dict.PurgeDesc(ZrString("B")), ERR_ZR_ADD_AND_DELETE);
  // A second modification from another thread (its own level 0).
  life.steps.ownLevel = 0;
  EXPECT_EQ(dict.BeginModify(), ERR_ZR_INTERNAL);
  life.steps.ownLevel = 1;
  EXPECT_EQ(dict.AbortModify(), 0);
  EXPECT_EQ(dict.GetClassDesc(handle, ZrString("X")), ERR_ZR_NO_CLASS);
  EXPECT_EQ(dict.AbortModify(), ERR_ZR_NO_REGISTRY_SESSION);
  EXPECT_EQ(dict.UnloadClassDesc(101, 0, 1), ERR_ZR_INVALID_PARAMETER);
  EXPECT_EQ(dict.UnloadClassDesc(101, 0, 3), 0);
}

TEST_F(Modify, OnlyAddedClassesWriteNoRevisionWhenSuppressed) {
  unsigned short flags = 0;
  config.Set("", "suppressNewRevision4AddingClasses", "1");
  ASSERT_EQ(dict.BeginModify(), 0);
  ASSERT_EQ(dict.AddDesc(Make("P"), flags, 0, nullptr), 0);
  ASSERT_EQ(dict.EndModify(), 0);
  EXPECT_EQ(Disk().setVersions, 0);
  EXPECT_EQ(Disk().versions[2], 0);
  config.Set("", "suppressNewRevision4AddingClasses", "0");
  ASSERT_EQ(dict.BeginModify(), 0);
  ASSERT_EQ(dict.AddDesc(Make("Q"), flags, 0, nullptr), 0);
  ASSERT_EQ(dict.EndModify(), 0);
  EXPECT_EQ(Disk().setVersions, 1);
  EXPECT_EQ(Disk().versions[2], 1);
}

TEST_F(Modify, ADeletedClassThatIsStillReferencedStopsTheEnd) {
  Registered<Referring>("A", 100, 0, 801, "B");
  Registered("B", 101, 3, 802);
  ASSERT_EQ(dict.BeginModify(), 0);
  ASSERT_EQ(dict.DeleteDesc(ZrString("B")), 0);
  dict.GetLinkErrorMgr()->Clear();
  EXPECT_EQ(dict.EndModify(), ERR_ZR_DELETED_REFERENCED);
  ASSERT_EQ(dict.GetLinkErrorMgr()->GetNum(), 1);
  ZrLinkError* error = nullptr;
  ASSERT_EQ(dict.GetLinkErrorMgr()->Get(error, 0), 0);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->GetErrorCode(), ERR_ZR_REF_TO_DELETED);
  ZrString* made = error->GetErrorString();
  ASSERT_NE(made, nullptr);
  const std::string text = made->StrGet();
  delete made;
  EXPECT_NE(text.find("A"), std::string::npos);
  EXPECT_NE(text.find("B(3)"), std::string::npos);
  EXPECT_FALSE(dict.IsModifying());
  ZrMetaTypeHandle* handle = nullptr;
  EXPECT_EQ(dict.GetClassDesc(handle, ZrString("B")), 0);
}

TEST_F(Modify, DeletingTheOnlyVersionRemovesTheEntryAndAnAbortBringsItBack) {
  Registered("B", 101, 0, 802);
  ASSERT_EQ(dict.BeginModify(), 0);
  ASSERT_EQ(dict.DeleteDesc(ZrString("B")), 0);
  ASSERT_EQ(dict.GetClassList()->DeleteMarked(), 0);
  ZrMetaTypeHandle* handle = nullptr;
  EXPECT_EQ(dict.GetClassDesc(handle, ZrString("B")), ERR_ZR_NO_CLASS);
  ASSERT_EQ(dict.GetClassList()->GetNumBranches(), 1u);
  EXPECT_EQ(dict.GetClassList()->GetBranch(0)->holder.record.second & 0x0080, 0x0080);
  EXPECT_EQ(dict.AbortModify(), 0);
  ASSERT_EQ(dict.GetClassDesc(handle, ZrString("B")), 0);
  EXPECT_EQ(handle->GetOwnClassId().number, 101);
}

// A deleted class takes its aliases with it: they are deleted, and the
// lookups that answered them before the deletion are forgotten, so the
// alias names are free for another class; another class keeps its alias.
TEST_F(Modify, AnEndedDeletionDeletesTheAliasesOfTheClass) {
  // The alias class, which the query for a class's aliases names.
  StoredClass* aliasClass = Registered("ZrClassNameAlias", 52, 0, 800);
  for (const char* name : {"zarnClassName", "zarnKey", "aliasClassName"}) {
    auto* member = new ZrTypeMember(&dict, nullptr, ZrNoSurrTuple);
    member->SetName(ZrString(name));
    member->SetTypeId(kZrTypeString);
    aliasClass->AppendMember(member);
  }
  Registered("A", 100, 0, 801);
  Registered("B", 101, 0, 802);
  ASSERT_EQ(dict.RegisterAliasClassName(ZrString("B"), ZrString("k"), ZrString("X")), 0);
  ASSERT_EQ(dict.RegisterAliasClassName(ZrString("B=weak"), ZrString("ZrJWeak"), ZrString("XWeak")), 0);
  ASSERT_EQ(dict.RegisterAliasClassName(ZrString("A"), ZrString("k"), ZrString("Y")), 0);
  // Answered once, so that both caches hold B's alias.
  ZrString found;
  ASSERT_EQ(dict.GetZARNClassName(ZrString("X"), ZrString("k"), found), 0);
  EXPECT_STREQ(found.StrGet(), "B");
  ASSERT_EQ(dict.GetAliasClassName(ZrString("B"), ZrString("k"), found), 0);
  dict.byNameSet->queriedClass = "B";
  ASSERT_EQ(dict.BeginModify(), 0);
  ASSERT_EQ(dict.DeleteDesc(ZrString("B")), 0);
  ASSERT_EQ(dict.EndModify(), 0);
  EXPECT_EQ(dict.byNameSet->deletes, 2);
  ASSERT_EQ(dict.rows.size(), 1u);
  EXPECT_EQ(dict.rows[0].alias, "Y");
  EXPECT_EQ(dict.GetZARNClassName(ZrString("X"), ZrString("k"), found), ERR_ZR_INDEX_VALUE_NOT_FOUND);
  EXPECT_EQ(dict.GetAliasClassName(ZrString("B"), ZrString("k"), found), ERR_ZR_INDEX_VALUE_NOT_FOUND);
  EXPECT_EQ(dict.GetZARNClassName(ZrString("XWeak"), ZrString("ZrJWeak"), found), ERR_ZR_INDEX_VALUE_NOT_FOUND);
  EXPECT_EQ(dict.RegisterAliasClassName(ZrString("C"), ZrString("k"), ZrString("X")), 0);
  ASSERT_EQ(dict.GetZARNClassName(ZrString("Y"), ZrString("k"), found), 0);
  EXPECT_STREQ(found.StrGet(), "A");
}

TEST_F(Modify, AnEndedDeletionRemovesTheClassAndItsStoredObject) {
  Registered("B", 101, 0, 802);
  ZrMetaTypeHandle* handle = nullptr;
  ASSERT_EQ(dict.BeginModify(), 0);
  ASSERT_EQ(dict.DeleteDesc(ZrString("B")), 0);
  ASSERT_EQ(dict.EndModify(), 0);
  EXPECT_EQ(dict.GetClassDesc(handle, ZrString("B")), ERR_ZR_NO_CLASS);
  bool deleted = false;
  for (const ZrObjId& id : life.steps.deleted) deleted |= id.low == 802;
  EXPECT_TRUE(deleted);
  EXPECT_EQ(Disk().revisions.GetNum(), 1u);  // the deletion made a revision
}

TEST_F(Modify, AnIndexDescriptionSharedWithTheNewestVersionSurvivesThePurge) {
  StoredClass* newest = Registered("A", 100, 1, 811);
  StoredClass* older = Registered("A", 100, 0, 810);
  ZrIndexDesc* shared = Index(&dict, "A", "ByN", "n");
  newest->AppendIdxDesc(shared);
  shared->Remember();
  older->AppendIdxDesc(shared);
  ASSERT_EQ(dict.GetClassList()->PurgeOldVersions(), 0);
  EXPECT_EQ(newest->GetNumIdxDescs(), 1u);
  EXPECT_EQ(older->GetNumIdxDescs(), 0u);
  ASSERT_EQ(life.steps.deleted.size(), 1u);
  EXPECT_EQ(life.steps.deleted[0].low, 810u);
  // A purge marks the older version only.
  ASSERT_EQ(dict.BeginModify(), 0);
  EXPECT_EQ(dict.PurgeDesc(ZrString("A")), 0);
  EXPECT_TRUE(older->IsMarkedDeleted());
  EXPECT_FALSE(newest->IsMarkedDeleted());
  EXPECT_EQ(dict.AbortModify(), 0);
}

// The dictionary lets its class list delete every older version; the
// newest version of each class and a class of one version stay.
TEST_F(Modify, TheDictionaryDeletesTheOlderVersionsOfItsClasses) {
  Registered("A", 100, 2, 822);
  Registered("A", 100, 1, 821);
  Registered("A", 100, 0, 820);
  Registered("B", 101, 0, 830);
  ASSERT_EQ(dict.PurgeOldVersions(), 0);
  std::vector<uint32_t> deleted;
  for (const ZrObjId& id : life.steps.deleted) deleted.push_back(id.low);
  EXPECT_EQ(deleted, (std::vector<uint32_t>{821, 820}));
}

TEST_F(Modify, TemporaryRegistrationsAndNumbers) {
  unsigned short flags = 0;
  // Outside a transaction: the highest free user number, counting down.
  StoredClass* first = Make("T1");
  ASSERT_EQ(dict.AddDesc(first, flags, 1, nullptr), 0);
  EXPECT_EQ(first->GetClassId().number, 65300);
  EXPECT_EQ(first->GetAttributes() & 0x4000, 0);  // never marked for a revision
  StoredClass* second = Make("T2");
  ASSERT_EQ(dict.AddDesc(second, flags, 1, nullptr), 0);
  EXPECT_EQ(second->GetClassId().number, 65299);
  EXPECT_TRUE(life.steps.stored.empty());  // nothing is stored
  // A class the dictionary holds cannot be registered temporarily.
  StoredClass* known = Make("T1");
  EXPECT_EQ(dict.AddDesc(known, flags, 1, nullptr), ERR_ZR_INTERNAL);
  delete known;
  // Inside a transaction a temporary registration is refused; "ZrObject"
  // (transient for the public add) keeps number 0.
  ASSERT_EQ(dict.BeginModify(), 0);
  StoredClass* inside = Make("T3");
  EXPECT_EQ(dict.AddDesc(inside, flags, 1, nullptr), ERR_ZR_TEMPORARY_IN_TRANSACTION);
  delete inside;
  dict.GetClassList()->SetModificationMarks(0);
  StoredClass* object = Make("ZrObject");
  EXPECT_EQ(dict.AddDesc(object, flags, 0, nullptr), ZR_TRANSIENT_CLASS);
  EXPECT_EQ(dict.InternalAddDesc(object, flags, 0, nullptr), 0);
  EXPECT_EQ(object->GetClassId().number, 0);
  EXPECT_EQ(dict.AbortModify(), 0);
}

TEST_F(Modify, JoinedBranchesNameEveryClassNotBroughtTogether) {
  StoredClass* old = Registered("A", 100, 0, 801);
  ZrDateTime then;
  then.Now();
  then.AddSeconds(-3600);
  old->SetCreationTime(then);
  ZrMetaClasses* list = dict.GetClassList();
  // Two branches, the first joined; the branch time is after A's creation.
  ZrRevisionLog* joined = list->GetBranchRevisionLog(-1, 1);
  ZrRevisionLog* other = list->GetBranchRevisionLog(-1, 1);
  joined->second = 0x0080;
  other->time.Now();
  joined->time.Now();
  dict.GetLinkErrorMgr()->Clear();
  EXPECT_EQ(list->CheckConsolidation(), ERR_ZR_UNCONSOLIDATED);
  ASSERT_EQ(dict.GetLinkErrorMgr()->GetNum(), 1);
  ZrLinkError* error = nullptr;
  ASSERT_EQ(dict.GetLinkErrorMgr()->Get(error, 0), 0);
  ZrString* text = error->GetErrorString();
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text->StrGet(), "unconsolidated class: `A'");
  delete text;
  // Changed in this modification, the class counts as brought together.
  old->SetAttributes(0x4000);
  dict.GetLinkErrorMgr()->Clear();
  EXPECT_EQ(list->CheckConsolidation(), 0);
  // Without the joined flag nothing is checked.
  joined->second = 0;
  old->SetAttributes(0);
  EXPECT_EQ(list->CheckConsolidation(), 0);
  list->SetBranches(nullptr);
}

// A persistent class as an application describes it (links and prepares
// through the dictionary), with bases named.
ZrMetaPersClass* Plain(ZrClassDict* dict, const char* name, std::initializer_list<const char*> bases = {}) {
  auto* desc = new ZrMetaPersClass(dict, nullptr, ZrNoSurrTuple);
  desc->SetName(ZrString(name));
  for (const char* base : bases) {
    auto* inherit = new ZrInherit(dict, nullptr, ZrNoSurrTuple);
    inherit->SetBaseName(ZrString(base));
    desc->AppendInherit(inherit);
  }
  return desc;
}

TEST_F(Modify, AnAddedClassIsPreparedAndItsBaseLearnsOfIt) {
  unsigned short flags = 0;
  ASSERT_EQ(dict.BeginModify(), 0);
  ZrMetaPersClass* base = Plain(&dict, "Base");
  ASSERT_EQ(dict.AddDesc(base, flags, 0, nullptr), 0);
  EXPECT_EQ(base->GetLinkState(), 2);  // prepared on adding
  EXPECT_EQ(base->GetRunFlags() & ZR_CLASS_RUN_DERIVED_ADDED, 0);
  ZrMetaPersClass* derived = Plain(&dict, "Derived", {"Base"});
  ASSERT_EQ(dict.AddDesc(derived, flags, 0, nullptr), 0);
  EXPECT_EQ(derived->GetLinkState(), 2);
  EXPECT_EQ(base->GetRunFlags() & ZR_CLASS_RUN_DERIVED_ADDED, ZR_CLASS_RUN_DERIVED_ADDED);
  ASSERT_EQ(base->GetNumDerived(), 1u);
  ZrMetaTypeHandle* handle = nullptr;
  ASSERT_EQ(base->GetDerived(handle, 0), 0);
  EXPECT_EQ(handle, derived->GetOwnHandle());
  // A class with a member of a class that comes later in the same
  // modification waits for the end to be linked.
  ZrMetaPersClass* early = Plain(&dict, "Early");
  auto* member = new ZrPersClassMember(&dict, nullptr, ZrNoSurrTuple);
  member->SetName(ZrString("later"));
  member->SetLinkName(ZrString("Later"));
  early->AppendMember(member);
  ASSERT_EQ(dict.AddDesc(early, flags, 0, nullptr), 0);
  EXPECT_EQ(early->GetLinkState(), 0);
  ZrMetaPersClass* later = Plain(&dict, "Later");
  ASSERT_EQ(dict.AddDesc(later, flags, 0, nullptr), 0);
  // The details of errors met on the way do not outlive a successful end.
  ZrErrorDetails* details = ZrErrorDetails::GetTLSErrorDetails();
  ASSERT_NE(details, nullptr);
  details->AddErrorDetail(new ZrErrorDetail(-2017, ZrRef()));
  ASSERT_EQ(dict.EndModify(), 0);
  EXPECT_EQ(details->GetCount(), 0u);
  EXPECT_EQ(early->GetLinkState(), 2);
}

TEST_F(Modify, AFailedEndKeepsTheErrorDetails) {
  Registered<Referring>("A", 100, 0, 801, "B");
  Registered("B", 101, 3, 802);
  ASSERT_EQ(dict.BeginModify(), 0);
  ASSERT_EQ(dict.DeleteDesc(ZrString("B")), 0);
  ZrErrorDetails* details = ZrErrorDetails::GetTLSErrorDetails();
  ASSERT_NE(details, nullptr);
  details->Clear();
  details->AddErrorDetail(new ZrErrorDetail(-2017, ZrRef()));
  EXPECT_EQ(dict.EndModify(), ERR_ZR_DELETED_REFERENCED);
  EXPECT_EQ(details->GetCount(), 1u);
  details->Clear();
}

// The comparison's change flags reach the caller's flags word, and a
// description that differs from the stored version carries them in its
// flags word with the mark for a new revision: a member added gives a new
// version (2020, change flag 0x0002); an index added to a description that
// otherwise matches gives the stored version (2021) the index flag 0x0004.
TEST_F(Modify, TheChangeFlagsOfANewVersionReachTheCallerAndItsFlagsWord) {
  struct Case {
    const char* name;
    bool indexed;  // the stored version has the member, the new one adds an index
    int result;
    unsigned short flags;
    uint16_t version;
    uint16_t attributes;  // of the new description (2020) or the stored one (2021)
  };
  const Case cases[] = {
      {"A", false, ZR_CHANGED_DESC, 0x0002, 1, 0x4202},
      {"I", true, ZR_SAME_DESC, 0x0004, 0, 0x4404},
  };
  auto withN = [&](const char* name) {
    StoredClass* desc = Make(name);
    auto* member = new ZrTypeMember(&dict, nullptr, ZrNoSurrTuple);
    member->SetName(ZrString("n"));
    member->SetTypeId(kZrTypeDWord);
    desc->AppendMember(member);
    return desc;
  };
  unsigned short flags = 0;
  std::vector<StoredClass*> stored;
  ASSERT_EQ(dict.BeginModify(), 0);
  for (const Case& c : cases) {
    stored.push_back(c.indexed ? withN(c.name) : Make(c.name));
    ASSERT_EQ(dict.AddDesc(stored.back(), flags, 0, nullptr), 0);
  }
  ASSERT_EQ(dict.EndModify(), 0);
  ASSERT_EQ(dict.BeginModify(), 0);
  for (size_t i = 0; i < 2; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    StoredClass* changed = withN(c.name);
    if (c.indexed) changed->AppendIdxDesc(Index(&dict, c.name, "ByN", "n"));
    EXPECT_EQ(dict.AddDesc(changed, flags, 0, nullptr), c.result);
    EXPECT_EQ(flags, c.flags);
    EXPECT_EQ(changed->GetClassId().version, c.version);
    EXPECT_EQ((c.result == ZR_SAME_DESC ? stored[i] : changed)->GetAttributes(), c.attributes);
    if (c.result == ZR_SAME_DESC) delete changed;
  }
  ASSERT_EQ(dict.EndModify(), 0);
}

// A new version of a class with a member of a class added later in the
// same modification waits unlinked; the end of the modification links it
// as it does a new class.
TEST_F(Modify, ANewVersionWaitingForALaterClassIsLinkedAtTheEnd) {
  unsigned short flags = 0;
  ASSERT_EQ(dict.BeginModify(), 0);
  ASSERT_EQ(dict.AddDesc(Plain(&dict, "Early"), flags, 0, nullptr), 0);
  ASSERT_EQ(dict.EndModify(), 0);
  ASSERT_EQ(dict.BeginModify(), 0);
  ZrMetaPersClass* early = Plain(&dict, "Early");
  auto* member = new ZrPersClassMember(&dict, nullptr, ZrNoSurrTuple);
  member->SetName(ZrString("later"));
  member->SetLinkName(ZrString("Later"));
  early->AppendMember(member);
  ASSERT_EQ(dict.AddDesc(early, flags, 0, nullptr), ZR_CHANGED_DESC);
  EXPECT_EQ(early->GetClassId().version, 1);
  EXPECT_EQ(early->GetLinkState(), 0);
  EXPECT_NE(early->GetAttributes() & 0x4000, 0);
  ASSERT_EQ(dict.AddDesc(Plain(&dict, "Later"), flags, 0, nullptr), 0);
  ASSERT_EQ(dict.EndModify(), 0);
  EXPECT_EQ(early->GetLinkState(), 2);
  ZrMetaTypeHandle* handle = nullptr;
  ASSERT_EQ(dict.GetClassDesc(handle, ZrString("Early")), 0);
  int error = 0;
  EXPECT_EQ(handle->GetClassPtr(error, 1), early);
}

// Deletions on a real dictionary database "d" in a temporary directory:
// "A" (one 32-bit member "n"), "B" (the same, with the index "byN" over
// "n") and "C" (the same, with the member "b" referring to "B"); "A"
// named again with "+" gets the second member "m", its new version.
class ModifyOnFiles : public DictionaryRuntime {
 protected:
  ModifyOnFiles() : DictionaryRuntime("") {}
  static ZrMetaPersClass* Class(ZrClassDict* dict, const std::string& named) {
    const bool changed = named.back() == '+';
    const std::string name = changed ? named.substr(0, named.size() - 1) : named;
    ZrMetaPersClass* desc = Plain(dict, name.c_str());
    for (const char* member : {"n", changed ? "m" : nullptr}) {
      if (member == nullptr) continue;
      auto* m = new ZrTypeMember(dict, nullptr, ZrNoSurrTuple);
      m->SetName(ZrString(member));
      m->SetTypeId(kZrTypeLong);
      desc->AppendMember(m);
    }
    if (name == "B") desc->AppendIdxDesc(Index(dict, "B", "byN", "n"));
    if (name == "C") {
      auto* b = new ZrPersClassMember(dict, nullptr, ZrNoSurrTuple);
      b->SetName(ZrString("b"));
      b->SetLinkName(ZrString("B"));
      desc->AppendMember(b);
    }
    return desc;
  }
  // The classes added in one modification.
  static int Add(ZrClassDict& dict, std::initializer_list<const char*> classes) {
    int r = dict.BeginModify();
    for (const char* cls : classes) {
      unsigned short flags = 0;
      if (r >= 0) r = dict.AddDesc(Class(&dict, cls), flags, 0, nullptr);
    }
    if (r >= 0) r = dict.EndModify();
    return r < 0 ? r : 0;
  }
  int Open(ZrClassDict& dict) {
    int r = dict.Connect(ZrString("LOCAL"));
    return r == 0 ? dict.Open(ZrString(Path(database_).c_str()), 4, nullptr, 0) : r;
  }
  // The dictionary made by one modification for each list of classes,
  // with the aliases "X" of "B" and "Y" of "A" (key "k").
  int Create(std::initializer_list<std::initializer_list<const char*>> modifications) {
    ZrClassDict dict;
    int r = dict.Connect(ZrString("LOCAL"));
    if (r == 0) r = dict.Create(ZrString(Path(database_).c_str()), 4, 0, nullptr);
    for (auto classes : modifications)
      if (r == 0) r = Add(dict, classes);
    if (r == 0) r = dict.RegisterAliasClassName(ZrString("B"), ZrString("k"), ZrString("X"));
    if (r == 0) r = dict.RegisterAliasClassName(ZrString("A"), ZrString("k"), ZrString("Y"));
    const int closed = dict.Close();
    return r != 0 ? r : closed;
  }
  // One modification of the dictionary: `change` between its begin and
  // its end; the end's answer, or the first failure.
  int Change(const std::function<int(ZrClassDict&)>& change) {
    ZrClassDict dict;
    int r = Open(dict);
    if (r == 0) r = dict.BeginModify();
    if (r == 0) r = change(dict);
    if (r >= 0) r = dict.EndModify();
    const int closed = dict.Close();
    return r != 0 ? r : closed;
  }
  // A class found by name: "name number/version", the members' names
  // and the index names, or the lookup's error.
  static std::string Found(ZrClassDict& dict, const char* name) {
    ZrMetaTypeHandle* handle = nullptr;
    const int r = dict.GetClassDesc(handle, ZrString(name));
    return r < 0 ? std::to_string(r) : Shown(handle);
  }
  static std::string Shown(ZrMetaTypeHandle* handle) {
    if (handle == nullptr) return "null";
    int error = 0;
    ZrMetaType* desc = handle->GetClassPtr(error, 1);
    if (desc == nullptr) return "<" + std::to_string(error) + ">";
    std::string text = std::string(desc->GetName().StrGet()) + " " +
                       std::to_string(desc->GetClassId().number) + "/" + std::to_string(desc->GetClassId().version);
    ZrMetaPersClass* cls = desc->Cast2ZrMetaPersClass();
    ZrMember* member = nullptr;
    for (long i = 0; cls != nullptr && cls->GetMember(member, i, ZrSTART) == 0 && member != nullptr; ++i)
      text += std::string(" ") + member->GetName().StrGet();
    ZrIndexDesc* index = nullptr;
    for (long i = 0; cls != nullptr && cls->GetIdxDesc(index, i, ZrSTART) == 0 && index != nullptr; ++i)
      text += std::string(" [") + index->GetIndexName().StrGet() + "]";
    return text;
  }

  std::string database_ = "d";
};

// The check before the end of a deletion answers 1 when no class refers
// to the deleted one, although system descriptions of the stored
// dictionary (sets whose element class is linked later) cannot answer for
// their references, and 0 with the link error -7005 when a class does.
TEST_F(ModifyOnFiles, OnlyAClassReferringToTheDeletedOneStopsItsDeletion) {
  IN_OWN_PROCESS();
  struct Case {
    const char* what;
    const char* database;
    std::initializer_list<const char*> classes;
    int answer;
    uint32_t linkErrors;
  };
  const Case cases[] = {
      {"nothing refers to B", "d1", {"A", "B"}, 1, 0},
      {"C refers to B", "d2", {"A", "B", "C"}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    database_ = c.database;
    ASSERT_EQ(Create({c.classes}), 0);
    ZrClassDict dict;
    ASSERT_EQ(Open(dict), 0);
    ASSERT_EQ(dict.BeginModify(), 0);
    ASSERT_EQ(dict.DeleteDesc(ZrString("B")), 0);
    dict.GetLinkErrorMgr()->Clear();
    EXPECT_EQ(dict.GetClassList()->CheckDeletedReferences(), c.answer);
    ASSERT_EQ(dict.GetLinkErrorMgr()->GetNum(), c.linkErrors);
    if (c.linkErrors != 0) {
      ZrLinkError* error = nullptr;
      ASSERT_EQ(dict.GetLinkErrorMgr()->Get(error, 0), 0);
      EXPECT_EQ(error->GetErrorCode(), ERR_ZR_REF_TO_DELETED);
    }
    EXPECT_EQ(dict.AbortModify(), 0);
    EXPECT_EQ(Found(dict, "B").substr(0, 2), "B ");
    EXPECT_EQ(dict.Close(), 0);
  }
}

// A deleted class with an index and an alias is gone from the stored
// dictionary with its alias; the other class stays as it was, its alias
// with it.
TEST_F(ModifyOnFiles, ADeletedClassIsGoneWithItsAliasesAfterReopening) {
  IN_OWN_PROCESS();
  ASSERT_EQ(Create({{"A", "B"}}), 0);
  std::string before;
  {
    ZrClassDict dict;
    ASSERT_EQ(Open(dict), 0);
    before = Found(dict, "A");
    EXPECT_EQ(Found(dict, "B").substr(0, 2), "B ");
    ASSERT_EQ(dict.Close(), 0);
  }
  EXPECT_EQ(Change([](ZrClassDict& dict) { return dict.DeleteDesc(ZrString("B")); }), 0);
  ZrClassDict dict;
  ASSERT_EQ(Open(dict), 0);
  EXPECT_EQ(Found(dict, "B"), std::to_string(ERR_ZR_NO_CLASS));
  EXPECT_EQ(Found(dict, "A"), before);
  ZrString found;
  EXPECT_EQ(dict.GetZARNClassName(ZrString("X"), ZrString("k"), found), ERR_ZR_INDEX_VALUE_NOT_FOUND);
  EXPECT_EQ(dict.GetAliasClassName(ZrString("B"), ZrString("k"), found), ERR_ZR_INDEX_VALUE_NOT_FOUND);
  ASSERT_EQ(dict.GetZARNClassName(ZrString("Y"), ZrString("k"), found), 0);
  EXPECT_STREQ(found.StrGet(), "A");
  ASSERT_EQ(dict.GetAliasClassName(ZrString("A"), ZrString("k"), found), 0);
  EXPECT_STREQ(found.StrGet(), "Y");
  EXPECT_EQ(dict.Close(), 0);
}

// A purged old version leaves the newer one, found by name and by its
// number after reopening.
TEST_F(ModifyOnFiles, APurgedOldVersionLeavesTheNewerOneAfterReopening) {
  IN_OWN_PROCESS();
  ASSERT_EQ(Create({{"A", "B"}, {"A+"}}), 0);
  unsigned long number = 0;
  std::string newer, other;
  {
    ZrClassDict dict;
    ASSERT_EQ(Open(dict), 0);
    ZrMetaTypeHandle* handle = nullptr;
    ASSERT_EQ(dict.GetClassDesc(handle, ZrString("A")), 0);
    number = handle->GetOwnClassId().number;
    newer = Found(dict, "A");
    other = Found(dict, "B");
    EXPECT_EQ(newer, "A " + std::to_string(number) + "/1 n m");
    ASSERT_EQ(dict.Close(), 0);
  }
  EXPECT_EQ(Change([](ZrClassDict& dict) { return dict.PurgeDesc(ZrString("A")); }), 0);
  ZrClassDict dict;
  ASSERT_EQ(Open(dict), 0);
  EXPECT_EQ(Found(dict, "A"), newer);
  ZrMetaTypeHandle* handle = nullptr;
  ASSERT_EQ(dict.GetClassDesc(handle, number), 0);
  EXPECT_EQ(Shown(handle), newer);
  EXPECT_EQ(Found(dict, "B"), other);
  EXPECT_EQ(dict.Close(), 0);
}

}  // namespace
