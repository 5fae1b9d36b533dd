// The master dictionary: operations a master does not serve, a master
// without sub-dictionaries, sub-dictionaries found by offset, id and name
// through the administration object (cached, generic access passed on,
// failures kept as the last base error), the version check of a
// sub-dictionary against its directory entry, the mapping print and the
// close of the children.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "child.h"
#include "configfixture.h"
#include "dictlife.h"
#include "testconfig.h"
#include "zrbasedir.h"
#include "zrassert.h"
#include "zrclmap.h"
#include "zrdictcodes.h"
#include "zrmetatype.h"
#include "zrstoragecodes.h"
#include "zrstream.h"

namespace {

// An administration object that hands out given sub-dictionaries and
// counts the closes of its base.
class SubSchemaAdmin : public MemoryAdmin {
 public:
  SubSchemaAdmin(ZrBase* base, KeptDisk& disk) : MemoryAdmin(base, disk, 0) {}
  int OpenSubSchema(ZrClassDict*& dictionary, const ZrString& name) override {
    asked.push_back(name.StrGet());
    if (answer < 0) return answer;
    dictionary = subs[name.StrGet()];
    return dictionary != nullptr ? 0 : -2038;
  }
  int CloseBase() override {
    ++closes;
    return 0;
  }
  // The directory record kept with the database.
  int StoreBaseDirectory(MemFile* file, unsigned short) override {
    std::vector<unsigned char> bytes(static_cast<size_t>(file->GetSize()));
    if (!bytes.empty()) file->Get(bytes.data(), 0, static_cast<int32_t>(bytes.size()));
    kept = bytes;
    return 0;
  }
  int LoadBaseDirectory(MemFile* file, unsigned short) override {
    if (file->SizeSet(static_cast<int32_t>(kept.size())) != 0) return -2030;
    if (!kept.empty()) file->Put(kept.data(), 0, static_cast<int32_t>(kept.size()));
    return 0;
  }
  static std::vector<unsigned char> kept;
  std::map<std::string, ZrClassDict*> subs;
  std::vector<std::string> asked;
  int answer = 0;
  int closes = 0;
};

std::vector<unsigned char> SubSchemaAdmin::kept;

// A sub-dictionary that records the numbers it is asked and knows one
// alias.
class SubDict : public LifeDict {
 public:
  int GetClassDesc(ZrMetaTypeHandle*& handle, unsigned long number) override {
    handle = nullptr;
    asked.push_back(number);
    return -2003;
  }
  int GetClassDesc(ZrMetaTypeHandle*& handle, const ZrString& name) override {
    handle = nullptr;
    names.push_back(name.StrGet());
    return -2003;
  }
  int FindHandle(ZrMetaTypeHandle*& handle, const ZrClassId& id) override {
    handle = nullptr;
    ids.push_back(std::to_string(id.number) + "/" + std::to_string(id.version));
    return -2003;
  }
  int GetHandle(ZrMetaTypeHandle*& handle, const ZrClassId& id) override { return FindHandle(handle, id); }
  using LifeDict::GetHandle;
  int GetZARNClassName(const ZrString& alias, const ZrString&, ZrString& name) override {
    if (alias == ZrString(this->alias.c_str())) {
      name = "Name";
      return 0;
    }
    return -2026;
  }
  // The descriptions of a kind: marks at the positions of a list, with a
  // cursor as the class list keeps one.
  int GetOfKind(ZrObject** out, const ZrClassId&, ZrSeekMode mode, short offset) override {
    *out = nullptr;
    long at = mode == ZrSTART ? offset : mode == ZrEND ? static_cast<long>(kinds.size()) - 1 + offset : cursor + offset;
    if (at < 0 || at >= static_cast<long>(kinds.size())) return -2005;
    cursor = at;
    *out = reinterpret_cast<ZrObject*>(const_cast<char*>(kinds[static_cast<size_t>(at)]));
    return 0;
  }
  std::vector<unsigned long> asked;
  std::vector<std::string> names;
  std::vector<std::string> ids;
  std::string alias = "none";
  std::vector<const char*> kinds;
  long cursor = -1;
  // A link that fails with one error of its own when linkFails is set.
  int Link() override {
    ++links;
    if (!linkFails) return 0;
    GetLinkErrorMgr()->AddGeneralError(-2088, ZrString("base missing"));
    return -2088;
  }
  bool linkFails = false;
  int links = 0;
};

// A master of directory entries "sub1" (number 1) and "sub2" (2), and the
// two sub-dictionaries open with administration objects of their own.
class Master : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Record(recorded), 0);
    admin = new SubSchemaAdmin(&master, masterDisk);
    BaseFields::Open(&master, admin, ZrString("M"), 0x6);
    for (int i = 0; i < 2; ++i) {
      const char* name = i == 0 ? "sub1" : "sub2";
      BaseFields::Open(&subs[i], new SubSchemaAdmin(&subs[i], subDisks[i]), ZrString(name), 0x1);
      admin->subs[name] = &subs[i];
    }
  }
  // The directory with that version information recorded for "sub1".
  int Record(const ZrDictVersInfo& first) {
    ZrBaseDirectoryImage image;
    image.lastNumber = 2;
    image.withVersions = true;
    image.entries.push_back({1, ZrString(), ZrString("sub1"), first});
    image.entries.push_back({2, ZrString(), ZrString("sub2"), recorded});
    return master.GetBaseDirectory().SetFromImage(image);
  }
  void TearDown() override {
    master.CloseAllChildren();
    for (auto& sub : subs) {
      sub.SetMasterDict(nullptr);
      delete BaseFields::Close(&sub);
    }
    delete BaseFields::Close(&master);
  }

  DictLife life;
  ZrDictVersInfo recorded;
  KeptDisk masterDisk;
  KeptDisk subDisks[2];
  ZrMasterDict master;
  SubDict subs[2];
  SubSchemaAdmin* admin = nullptr;
};

TEST(MasterDict, OperationsAMasterDoesNotServeAnswer2800) {
  ZrMasterDict master;
  ZrString name("C");
  ZrClassId id(100, 0);
  ZrMetaType* desc = nullptr;
  ZrAllSet* set = nullptr;
  long auxiliary = 0;
  const int answers[] = {
      master.ConvertDatabase(name, nullptr),
      master.DeleteDesc(name),
      master.DeleteDesc(id),
      master.PurgeDesc(name),
      master.BeginModify(),
      master.EndModify(),
      master.AbortModify(),
      master.RegisterAliasClassName(name, name, name),
      master.RemoveAliasClassName(name, name),
      master.ResolveClassName(desc, id, name, 0),
      master.AddStaticDescs(nullptr),
      master.UnloadHandle(nullptr),
      master.GetMetaTypeSet(set),
      master.GetAuxiliary(&auxiliary),
      master.ReloadClassDescs(),
      master.AppendUpdateLog(nullptr),
  };
  for (size_t i = 0; i < sizeof answers / sizeof answers[0]; ++i) EXPECT_EQ(answers[i], -2800) << "row " << i;
  EXPECT_EQ(set, nullptr);
  EXPECT_EQ(master.GetFactoryTab(), nullptr);
  EXPECT_EQ(master.UnloadClassDescs(), 0);
  EXPECT_EQ(master.IsMasterDict(), 1);
  EXPECT_EQ(master.cast2ZrMasterDict(), &master);
  EXPECT_EQ(master.GetDictionary(), &master);
  int result = 5;
  ZrMasterDict made(result);
  EXPECT_EQ(result, 0);
}

TEST(MasterDict, WithoutSubDictionaries) {
  DictLife life;
  ZrMasterDict master;
  LifeDict base;
  EXPECT_EQ(master.GetNumDictionaries(), 0);
  EXPECT_EQ(master.CreateDatabase(ZrString("db"), ZrString("M"), ZrString(), 0, nullptr), ERR_ZR_NO_SUB_DICTIONARY);
  EXPECT_EQ(master.OpenApplicationClasses(&base, nullptr, 1), ERR_ZR_NO_SUB_DICTIONARY);
  // Nothing is asked without a base or without create.
  EXPECT_EQ(master.OpenApplicationClasses(nullptr, nullptr, 1), 0);
  EXPECT_EQ(master.OpenApplicationClasses(&base, nullptr, 0), 0);
  ZrMetaTypeHandle* handle = nullptr;
  EXPECT_EQ(master.Get(handle, 0, 0), -2005);
  ZrClassDict* sub = &base;
  EXPECT_EQ(master.GetDictionaryByOffset(0, sub), -2005);
  EXPECT_EQ(sub, nullptr);
  EXPECT_EQ(master.GetDictionaryById(0, sub), -2005);
  EXPECT_EQ(master.GetDictionaryByName(ZrString("sub1"), sub), ERR_ZR_UNKNOWN_SCHEMA);
  EXPECT_EQ(master.OpenApplicationClassesFor(&base, nullptr), 0);
}

TEST_F(Master, SubDictionariesByOffsetIdAndNameAreOpenedOnceForTheMaster) {
  EXPECT_EQ(master.GetNumDictionaries(), 2);
  ZrClassDict* sub = nullptr;
  ASSERT_EQ(master.GetDictionaryByOffset(1, sub), 0);
  EXPECT_EQ(sub, &subs[1]);
  ASSERT_EQ(master.GetDictionaryByOffset(1, sub), 0);
  EXPECT_EQ(admin->asked, std::vector<std::string>{"sub2"});
  // The master is generic, so its sub-dictionaries allow generic access.
  subs[0].SetTable(reinterpret_cast<ZrFactoryTab*>(&subs[0]));
  EXPECT_EQ(subs[0].AllowsGenericAccess(), 0);
  ASSERT_EQ(master.GetDictionaryById(1, sub), 0);
  EXPECT_EQ(sub, &subs[0]);
  EXPECT_EQ(subs[0].AllowsGenericAccess(), 1);
  subs[0].SetTable(nullptr);
  // Id 0 is the first offset; children are found again without asking.
  ASSERT_EQ(master.GetDictionaryById(0, sub), 0);
  EXPECT_EQ(sub, &subs[0]);
  ASSERT_EQ(master.GetDictionaryByName(ZrString("sub2"), sub), 0);
  EXPECT_EQ(sub, &subs[1]);
  EXPECT_EQ(master.GetDictionaryByName(ZrString("sub3"), sub), ERR_ZR_UNKNOWN_SCHEMA);
  EXPECT_EQ(master.GetDictionaryByOffset(2, sub), -2005);
  EXPECT_EQ(admin->asked, (std::vector<std::string>{"sub2", "sub1"}));
  EXPECT_EQ(master.GetChildren().GetCount(), 2);
  // The first offset answers the iteration of positions: the class
  // numbers of both sub-dictionaries counted one after the other.
  ZrMetaTypeHandle* handle = nullptr;
  EXPECT_EQ(master.Get(handle, 0, 0), -2005);
}

TEST_F(Master, LookupsByNumberGoToTheSubDictionaryOfTheMapping) {
  ZrClassMappingEntry* entry = nullptr;
  ASSERT_EQ(master.GetClassMapping().AddEntry(ZrClassId(120, 0), 2, ZrString("Order"), 0, entry), 0);
  const uint16_t unique = entry->GetUniqueId().number;
  ZrMetaTypeHandle* handle = nullptr;
  // Below 100 the first sub-dictionary answers, unchanged.
  EXPECT_EQ(master.GetClassDesc(handle, 69), -2003);
  EXPECT_EQ(subs[0].asked, std::vector<unsigned long>{69});
  EXPECT_EQ(master.GetClassDesc(handle, unique), -2003);
  EXPECT_EQ(subs[1].asked, std::vector<unsigned long>{120});
  EXPECT_EQ(master.GetClassDesc(handle, unique + 1), ERR_ZR_NO_CLASS_MAPPING);
  ZrMetaType* desc = nullptr;
  EXPECT_EQ(master.GetDesc(desc, unique + 1), ERR_ZR_NO_CLASS_MAPPING);
  EXPECT_EQ(master.GetNewestDesc(desc, unique + 1), ERR_ZR_NO_CLASS_MAPPING);
  EXPECT_EQ(master.GetNewestVersion(handle, unique + 1), ERR_ZR_NO_CLASS_MAPPING);
}

TEST_F(Master, LookupsByNameGoToTheSchemaOrTheMappingOfTheName) {
  ZrClassMappingEntry* entry = nullptr;
  ASSERT_EQ(master.GetClassMapping().AddEntry(ZrClassId(120, 0), 2, ZrString("Order"), 0, entry), 0);
  ZrMetaTypeHandle* handle = nullptr;
  // A qualified name: the class part in the schema's sub-dictionary.
  EXPECT_EQ(master.GetClassDesc(handle, ZrString("Item@sub2")), -2003);
  EXPECT_EQ(subs[1].names, std::vector<std::string>{"Item"});
  EXPECT_EQ(master.GetClassDesc(handle, ZrString("Item@nowhere")), ERR_ZR_UNKNOWN_SCHEMA);
  EXPECT_EQ(master.GetClassDesc(handle, ZrString("Item@")), -2002);
  // A plain name: where its mapping entry lies, else the first.
  EXPECT_EQ(master.GetClassDesc(handle, ZrString("Order")), -2003);
  EXPECT_EQ(subs[1].names, (std::vector<std::string>{"Item", "Order"}));
  ZrMetaType* desc = nullptr;
  EXPECT_EQ(master.Get(&desc, ZrString("Other")), -2003);
  EXPECT_EQ(subs[0].names, std::vector<std::string>{"Other"});
  EXPECT_EQ(desc, nullptr);
}

TEST_F(Master, LookupsByClassIdTakeTheLocalIdOfTheMapping) {
  ZrClassMappingEntry* entry = nullptr;
  ASSERT_EQ(master.GetClassMapping().AddEntry(ZrClassId(120, 3), 2, ZrString("Order"), 0, entry), 0);
  const ZrClassId unique = entry->GetUniqueId();
  ZrMetaTypeHandle* handle = nullptr;
  EXPECT_EQ(master.FindHandle(handle, unique), -2003);
  EXPECT_EQ(master.GetHandle(handle, unique), -2003);
  ZrMetaType* desc = nullptr;
  EXPECT_EQ(master.FindDesc(desc, unique), -2003);
  EXPECT_EQ(subs[1].ids, (std::vector<std::string>{"120/3", "120/3", "120/3"}));
  // A system class id goes unchanged to the first sub-dictionary.
  EXPECT_EQ(master.FindHandle(handle, ZrClassId(69, 0)), -2003);
  EXPECT_EQ(subs[0].ids, std::vector<std::string>{"69/0"});
  // Another version of the unique number has no entry.
  EXPECT_EQ(master.FindHandle(handle, ZrClassId(unique.number, 4)), ERR_ZR_NO_CLASS_MAPPING);
  EXPECT_EQ(master.GetDesc(desc, ZrClassId(unique.number, 4)), ERR_ZR_NO_CLASS_MAPPING);
  // By class identifier: the sub-dictionary of the identifier's schema.
  const ZrString schema("sub2");
  EXPECT_EQ(master.GetHandle(handle, ZrClassIdentifier(0, 120, &schema)), -2003);
  EXPECT_EQ(subs[1].ids.back(), "120/0");
  const ZrString unknown("sub9");
  EXPECT_EQ(master.GetHandle(handle, ZrClassIdentifier(0, 120, &unknown)), ERR_ZR_UNKNOWN_SCHEMA);
}

TEST_F(Master, TheUniqueIdOfALocalClassIsTheMappingsForItsSchema) {
  ZrClassMappingEntry* entry = nullptr;
  ASSERT_EQ(master.GetClassMapping().AddEntry(ZrClassId(120, 3), 2, ZrString("Order"), 0, entry), 0);
  const ZrClassId unique = entry->GetUniqueId();
  const ZrString sub2("sub2"), sub1("sub1"), unknown("sub9");
  auto text = [](const ZrClassId& id) { return std::to_string(id.number) + "/" + std::to_string(id.version); };
  EXPECT_EQ(text(master.GetUnique(ZrClassIdentifier(3, 120, &sub2))), text(unique));
  // Another sub-dictionary's class 120, an unknown schema: the invalid id.
  EXPECT_EQ(text(master.GetUnique(ZrClassIdentifier(3, 120, &sub1))), "65535/65535");
  EXPECT_EQ(text(master.GetUnique(ZrClassIdentifier(3, 120, &unknown))), "65535/65535");
  // System classes keep their ids.
  EXPECT_EQ(text(master.GetUnique(ZrClassIdentifier(0, 69, &sub2))), "69/0");
  // A handle of the second sub-dictionary.
  ZrMetaTypeHandle handle(ZrObjId(0, 1, 0), ZrClassId(120, 3), nullptr, &subs[1]);
  EXPECT_EQ(text(master.GetUniqueOfHandle(handle)), text(unique));
  ZrMetaTypeHandle other(ZrObjId(0, 2, 0), ZrClassId(120, 3), nullptr, &subs[0]);
  EXPECT_EQ(text(master.GetUniqueOfHandle(other)), "65535/65535");
}

TEST_F(Master, AnAliasIsNamedWithTheSchemaOfTheSubDictionaryThatKnowsIt) {
  subs[1].alias = "Alias";
  ZrString name;
  ASSERT_EQ(master.GetZARNClassName(ZrString("Alias"), ZrString("key"), name), 0);
  EXPECT_STREQ(name.StrGet(), "Name@sub2");
  EXPECT_EQ(master.GetZARNClassName(ZrString("Other"), ZrString("key"), name), -2026);
}

TEST(MasterDict, NumberLookupsWithoutSubDictionaries) {
  DictLife life;
  ZrMasterDict master;
  ZrMetaTypeHandle* handle = nullptr;
  EXPECT_EQ(master.GetClassDesc(handle, 69), ERR_ZR_NO_SUB_DICTIONARY);
  EXPECT_EQ(master.GetClassDesc(handle, ZrString("Order")), ERR_ZR_NO_SUB_DICTIONARY);
  EXPECT_EQ(master.GetClassDesc(handle, ZrString("Order@sub1")), ERR_ZR_UNKNOWN_SCHEMA);
  ZrString name;
  EXPECT_EQ(master.GetZARNClassName(ZrString("Alias"), ZrString("key"), name), -2026);
}

TEST_F(Master, AFailedSubSchemaOpenIsKeptAsTheLastBaseError) {
  admin->answer = -2038;
  ZrClassDict* sub = &subs[0];
  EXPECT_EQ(master.GetDictionaryByOffset(0, sub), ERR_ZR_SUBSCHEMA_NOT_OPEN);
  EXPECT_EQ(sub, nullptr);
  EXPECT_EQ(master.GetLastBaseError(static_cast<unsigned short>(0)), -2038);
  ZrBase* base = &subs[0];
  EXPECT_EQ(master.GetBaseFromAdmin(ZrString(), ZrString("sub1"), base), -2038);
  EXPECT_EQ(base, nullptr);
  // Nothing was cached: the next ask opens it, traced with
  // "subSchemaOpen".
  admin->answer = 0;
  TestConfig config;
  config.Set("debug", "subSchemaOpen", "1");
  PublishedConfig published(&config);
  ConsoleCapture& capture = ConsoleCapture::Install();
  ASSERT_EQ(master.GetDictionaryByOffset(0, sub), 0);
  EXPECT_EQ(sub, &subs[0]);
  EXPECT_EQ(capture.Lines(), std::vector<std::string>{"ZrMasterDict::GetBaseFromAdmin( '', 'sub1' ) err=1"});
}

TEST_F(Master, CheckVersionsComparesWithTheDirectoryEntry) {
  ZrClassDict* sub = nullptr;
  EXPECT_EQ(master.CheckVersions(sub), ERR_ZR_NOT_OPEN);
  LifeDict stranger;
  BaseFields::Open(&stranger, new SubSchemaAdmin(&stranger, subDisks[0]), ZrString("sub9"), 1);
  sub = &stranger;
  EXPECT_EQ(master.CheckVersions(sub), ERR_ZR_UNKNOWN_SCHEMA);
  delete BaseFields::Close(&stranger);
  sub = &subs[0];
  // Recorded and current both empty.
  EXPECT_EQ(master.CheckVersions(sub), 0);
  ZrDictVersInfo changed;
  changed.version1 = 3;
  subs[0].GetAdmin()->SetDictVersInfo(changed);
  EXPECT_EQ(master.CheckVersions(sub), ERR_ZR_SUB_DICTIONARY_CHANGED);
  // While an update runs, a sub-dictionary that moved on after the
  // recorded state is accepted.
  master.SetRunningMode(0x1);
  EXPECT_EQ(master.CheckVersions(sub), 0);
  master.ResetRunningMode(0x1);
  // Recorded with a creation time: the same creation time and a first
  // version not below the recorded one pass during an update, an older
  // first version or another creation time does not.
  ZrDictVersInfo created = recorded;
  created.time1.Now();
  created.version1 = 2;
  ASSERT_EQ(Record(created), 0);
  EXPECT_EQ(master.CheckVersions(sub), ERR_ZR_SUB_DICTIONARY_CHANGED);
  changed.time1 = created.time1;
  const struct {
    uint16_t current;
    int answer;
  } rows[] = {{3, 0}, {2, 0}, {1, ERR_ZR_SUB_DICTIONARY_CHANGED}};
  master.SetRunningMode(0x1);
  for (const auto& row : rows) {
    changed.version1 = row.current;
    subs[0].GetAdmin()->SetDictVersInfo(changed);
    EXPECT_EQ(master.CheckVersions(sub), row.answer) << row.current;
  }
  changed.version1 = 3;
  changed.time1 = ZrDateTime::Null();
  subs[0].GetAdmin()->SetDictVersInfo(changed);
  EXPECT_EQ(master.CheckVersions(sub), ERR_ZR_SUB_DICTIONARY_CHANGED);
  master.ResetRunningMode(0x1);
}

TEST_F(Master, PrintPersMappingWritesEveryEntry) {
  ZrClassMapping& mapping = master.GetClassMapping();
  ZrClassMappingEntry* entry = nullptr;
  ASSERT_EQ(mapping.AddEntry(ZrClassId(100, 0), 1, ZrString("Order"), 0, entry), 0);
  ASSERT_EQ(mapping.AdvanceUniqueNumber(entry->GetUniqueId().number), 0);
  ASSERT_EQ(mapping.AddEntry(ZrClassId(101, 0), 2, ZrString("Item"), 0, entry), 0);
  std::ostringstream expected;
  for (uint32_t i = 0; mapping.GetEntry(i, entry) == 0; ++i) entry->Dump(expected);
  expected << "\n";
  char* buffer = nullptr;
  size_t size = 0;
  FILE* memory = open_memstream(&buffer, &size);
  ASSERT_NE(memory, nullptr);
  {
    ZrOutStreamFILE stream(memory);
    EXPECT_EQ(master.PrintPersMapping(stream), 0);
    stream.Flush();
  }
  std::fclose(memory);
  const std::string printed(buffer, size);
  std::free(buffer);
  EXPECT_EQ(printed, expected.str());
  EXPECT_NE(printed.find("\ttypeName=      Order"), std::string::npos);
  EXPECT_NE(printed.find("\tuniqueClassId= "), std::string::npos);
}

TEST_F(Master, CloseAllChildrenReleasesEverySubDictionary) {
  ZrClassDict* sub = nullptr;
  ASSERT_EQ(master.GetDictionaryByOffset(0, sub), 0);
  ASSERT_EQ(master.GetDictionaryByOffset(1, sub), 0);
  subs[0].SetMasterDict(&master);
  subs[1].SetMasterDict(&master);
  EXPECT_EQ(master.CloseAllChildren(), 0);
  EXPECT_EQ(master.GetChildren().First(), nullptr);
  EXPECT_EQ(subs[0].GetMasterDict(), nullptr);
  EXPECT_EQ(subs[1].GetMasterDict(), nullptr);
  EXPECT_EQ(static_cast<SubSchemaAdmin*>(subs[0].GetAdmin())->closes, 1);
  EXPECT_EQ(static_cast<SubSchemaAdmin*>(subs[1].GetAdmin())->closes, 1);
  // The offset cache went with them: the next ask opens the
  // sub-dictionary again.
  ASSERT_EQ(master.GetDictionaryByOffset(0, sub), 0);
  EXPECT_EQ(admin->asked, (std::vector<std::string>{"sub1", "sub2", "sub1"}));
}

// The door's open gives the master an administration object that hands
// out the fixture's sub-dictionaries.
class MasterSteps : public TestSteps {
 public:
  int BaseOpen(ZrBase* base, const ZrString& name, unsigned short mode, unsigned short create, ZrClassDict* dict,
               const ZrParameterSet* parameters) override {
    int result = TestSteps::BaseOpen(base, name, mode, create, dict, parameters);
    if (result < 0 || base->IsMasterDict() == 0) return result;
    delete BaseFields::Close(base);
    admin = new SubSchemaAdmin(base, disks[name.StrGet()]);
    admin->subs = subs;
    lastAdmin = admin;
    BaseFields::Open(base, admin, name, mode);
    return result;
  }
  std::map<std::string, ZrClassDict*> subs;
  SubSchemaAdmin* admin = nullptr;
};

class MasterOpen : public Master {
 protected:
  void SetUp() override {
    Master::SetUp();
    // The directory and an empty class mapping kept with "M".
    ASSERT_EQ(master.GetBaseDirectory().SaveToBase(&master, 1015), 0);
    KeptDisk& disk = steps.disks["M"];
    disk.exists = true;
    disk.records[ZR_CLASS_MAP_RECORD] = std::vector<unsigned char>(master.InternalRecordHeader(), 0);
    steps.subs = admin->subs;
    delete BaseFields::Close(&master);
    master.GetBaseDirectory().SetFromImage(ZrBaseDirectoryImage());
    admin = nullptr;
    previous_ = ZrSetDictSteps(&steps);
  }
  void TearDown() override {
    if (master.GetState() == ZrBaseOpened) master.Close();
    ZrSetDictSteps(previous_);
    for (auto& sub : subs) {
      sub.SetMasterDict(nullptr);
      delete BaseFields::Close(&sub);
    }
  }
  MasterSteps steps;
  ZrDictSteps* previous_ = nullptr;
};

TEST_F(MasterOpen, OpenOpensEverySubDictionaryUnlessDeferred) {
  ASSERT_EQ(master.Open(ZrString("M"), 4, nullptr, 0), 0);
  EXPECT_EQ(master.GetNumDictionaries(), 2);
  EXPECT_EQ(steps.admin->asked, (std::vector<std::string>{"sub1", "sub2"}));
  EXPECT_EQ(master.Close(), 0);
  EXPECT_EQ(master.GetChildren().First(), nullptr);
  EXPECT_EQ(master.GetClassMapping().GetNum(), 0u);

  TestConfig config;
  config.Set("masterschemata\\M", "deferredSubSchemaOpen", "1");
  PublishedConfig published(&config);
  ASSERT_EQ(master.Open(ZrString("M"), 4, nullptr, 0), 0);
  EXPECT_TRUE(steps.admin->asked.empty());
  ZrClassDict* sub = nullptr;
  ASSERT_EQ(master.GetDictionaryByName(ZrString("sub2"), sub), 0);
  EXPECT_EQ(sub, &subs[1]);
  EXPECT_EQ(steps.admin->asked, std::vector<std::string>{"sub2"});
}

TEST_F(MasterOpen, ASubDictionaryThatCannotBeOpenedClosesTheMaster) {
  steps.subs.erase("sub2");
  // The sub-dictionary's own error stands for -2807.
  EXPECT_EQ(master.Open(ZrString("M"), 4, nullptr, 0), -2038);
  EXPECT_NE(master.GetState(), ZrBaseOpened);
  EXPECT_EQ(master.GetChildren().First(), nullptr);
}

// A sub-dictionary without descriptions of the kind between two that
// have some: every walk goes over it.
TEST_F(Master, TheIterationByKindGoesOnAcrossASubDictionaryWithoutAny) {
  SubDict third;
  KeptDisk thirdDisk;
  BaseFields::Open(&third, new SubSchemaAdmin(&third, thirdDisk), ZrString("sub3"), 0x1);
  admin->subs["sub3"] = &third;
  ZrBaseDirectoryImage image;
  image.lastNumber = 3;
  image.entries.push_back({1, ZrString(), ZrString("sub1"), recorded});
  image.entries.push_back({2, ZrString(), ZrString("sub2"), recorded});
  image.entries.push_back({3, ZrString(), ZrString("sub3"), recorded});
  ASSERT_EQ(master.GetBaseDirectory().SetFromImage(image), 0);
  subs[0].kinds = {"a", "b"};
  third.kinds = {"c"};
  auto name = [](ZrObject* object) { return std::string(reinterpret_cast<const char*>(object)); };
  const ZrClassId kind(12, 0);
  ZrObject* out = nullptr;
  std::string byOffset, forwards, backwards;
  int end = 0;
  for (short i = 0; (end = master.GetOfKind(&out, kind, ZrSTART, i)) == 0; ++i) byOffset += name(out);
  EXPECT_EQ(end, -2005);
  for (end = master.GetOfKind(&out, kind, ZrSTART, 0); end == 0; end = master.GetOfKind(&out, kind, ZrCURRENT, 1))
    forwards += name(out);
  EXPECT_EQ(end, -2005);
  for (end = master.GetOfKind(&out, kind, ZrEND, 0); end == 0; end = master.GetOfKind(&out, kind, ZrCURRENT, -1))
    backwards += name(out);
  EXPECT_EQ(end, -2005);
  EXPECT_EQ(byOffset, "abc");
  EXPECT_EQ(forwards, "abc");
  EXPECT_EQ(backwards, "cba");
  // From the end, offsets count backwards across the sub-dictionaries.
  ASSERT_EQ(master.GetOfKind(&out, kind, ZrEND, -1), 0);
  EXPECT_EQ(name(out), "b");
  EXPECT_EQ(master.GetOfKind(&out, kind, ZrCURRENT, 2), -2002);
  EXPECT_EQ(master.GetOfKind(nullptr, kind, ZrSTART, 0), -2002);
  master.CloseAllChildren();
  delete BaseFields::Close(&third);
}

std::vector<std::string> reported;
void Report(const char* expression, const char* file, int) { reported.push_back(std::string(expression) + "|" + file); }

// When the assertion handler returns, the operation answers -2099.
TEST(MasterDict, ABrokenExpectationIsReportedAndAnswers2099) {
  std::string text = InChild([] {
    DictLife life;
    TestConfig config;
    config.Set("debug", "assertMode", "1");  // report and return
    PublishedConfig published(&config);
    ZrFatalErrorCallback previous = SetFatalErrorCallback(Report);
    ZrMasterDict master;
    ZrMetaPersClass homeless;
    std::string answer = std::to_string(master.AppendDerivedClasses(nullptr));
    answer += " " + std::to_string(master.AppendDerivedClasses(&homeless));
    SetFatalErrorCallback(previous);
    for (const std::string& line : reported) answer += ", " + line;
    return answer;
  });
  EXPECT_EQ(text, "-2099 -2099, pMetaClass != 0|src\\zrmdict, pDict != 0|src\\zrmdict");
}

// The master links its sub-dictionaries in offset order; the first that
// fails ends the walk, and its link errors become the master's.
TEST_F(Master, ALinkErrorOfASubDictionaryBecomesTheMasters) {
  EXPECT_EQ(master.Link(), 0);
  EXPECT_EQ(subs[0].links, 1);
  EXPECT_EQ(subs[1].links, 1);
  // Errors left from before are cleared first.
  subs[0].GetLinkErrorMgr()->AddGeneralError(-2087, ZrString("old"));
  subs[0].linkFails = true;
  EXPECT_EQ(master.Link(), -2088);
  EXPECT_EQ(subs[1].links, 1);
  EXPECT_EQ(subs[0].GetLinkErrorMgr()->GetNum(), 0);
  ZrLinkErrorMgr* errors = master.GetLinkErrorMgr();
  ASSERT_EQ(errors->GetNum(), 1);
  ZrLinkError* error = nullptr;
  ASSERT_EQ(errors->Get(error, 0), 0);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->GetErrorCode(), -2088);
}

}  // namespace
