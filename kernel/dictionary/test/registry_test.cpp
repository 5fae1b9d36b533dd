// The schema registry of real dictionaries with the test registry module
// (kept under the identifier server's module name in the test modules'
// directory): registering, registering again, renaming and removing the
// registration, and the schema import between dictionaries of one
// registry and id, of other ids, of unregistered ones, from itself, and
// from a copy that gained a class and a revision.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "child.h"
#include "dictruntime.h"
#include "numberedmaster.h"
#include "ownprocess.h"
#include "tempdir.h"
#include "zradmin.h"
#include "zrclassdict.h"
#include "zrdictcodes.h"
#include "zrdictvers.h"
#include "zrinit.h"
#include "zrmember.h"
#include "zrmetaclasses.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrmgr.h"
#include "zrobjcodes.h"
#include "zrobjreg.h"
#include "zrsessioncodes.h"
#include "zrtypemgr.h"

namespace {

std::string N(long value) { return std::to_string(value); }

std::string Text(const ZrString& s) { return s.StrGet() != nullptr ? s.StrGet() : ""; }

class SchemaRegistry : public DictionaryRuntime {
 protected:
  SchemaRegistry() : DictionaryRuntime(std::string("defaultModulePath = ") + ZR_TEST_MODULE_DIR + "\n") {}
  // A new dictionary with the classes named, added in one modification.
  int Make(const char* name, std::initializer_list<const char*> classes) {
    return numberedmaster::MakeSub(Path(name), classes);
  }
  static int Open(ZrClassDict& dict, const std::string& path) {
    int r = dict.Connect(ZrString("LOCAL"));
    return r == 0 ? dict.Open(ZrString(path.c_str()), 4, nullptr, 0) : r;
  }
  static std::string Id(ZrClassDict& dict) {
    ZrString id, address;
    const int r = dict.GetDictId(id, address);
    return r < 0 ? "<" + N(r) + ">" : "[" + Text(id) + "|" + Text(address) + "]";
  }
  // The user classes of the class list as "name number/version ..." (every
  // version, newest first), the revision and the number of revision logs.
  static std::string Schema(ZrClassDict& dict) {
    std::string text;
    ZrMetaClEntry* entry = nullptr;
    for (uint32_t i = 0; dict.GetClassList()->GetEntry(i, entry, nullptr) == 0 && entry != nullptr; ++i)
      if (entry->number >= 100)
        for (ZrMetaTypeHandle* h = entry->newest; h != nullptr; h = h->GetNext())
        text += Text(entry->name) + " " + N(h->GetOwnClassId().number) + "/" + N(h->GetOwnClassId().version) + " ";
    unsigned short first = 0, second = 0, revision = 0;
    dict.GetAdmin()->GetVersions(first, second, revision);
    ZrRevisionLogs revisions;
    ZrUpdateLogs updates;
    dict.GetAdmin()->GetRevision(0, revisions, updates);
    return text + "revision " + N(revision) + " logs " + N(static_cast<long>(revisions.GetNum()));
  }
  // Copies the database of one dictionary under the name of another.
  void CopyFiles(const char* from, const char* to) {
    std::error_code failed;
    std::filesystem::copy(Path(from), Path(to), std::filesystem::copy_options::recursive, failed);
    ASSERT_FALSE(failed) << failed.message();
  }
};

}  // namespace

TEST_F(SchemaRegistry, RegisteringRenamingAndRemoving) {
  IN_OWN_PROCESS();
  ASSERT_EQ(Make("d1", {"A"}), 0);
  {
    ZrClassDict dict;
    ASSERT_EQ(Open(dict, Path("d1")), 0);
    EXPECT_EQ(Id(dict), "[|]");
    EXPECT_EQ(dict.ReRegisterToSchemaRegistry(), ERR_ZR_REGISTRY_WITHOUT_ID);
    EXPECT_EQ(dict.RenameRegistry(ZrString("zrsr://elsewhere")), ERR_ZR_REGISTRY_WITHOUT_ID);
    EXPECT_EQ(dict.RegisterToSchemaRegistry(ZrString("zrsr://registry")), 0);
    EXPECT_EQ(Id(dict), "[dict-1|zrsr://registry]");
    EXPECT_EQ(dict.RegisterToSchemaRegistry(ZrString("zrsr://registry")), ERR_ZR_ALREADY_REGISTERED);
    EXPECT_EQ(dict.ReRegisterToSchemaRegistry(), 0);
    EXPECT_EQ(Id(dict), "[dict-1|zrsr://registry]");
    // Another scheme has no registry module.
    EXPECT_EQ(dict.RenameRegistry(ZrString("http://moved")), ERR_ZR_NOT_IMPLEMENTED);
    EXPECT_EQ(dict.RenameRegistry(ZrString("zrsr://moved")), 0);
    EXPECT_EQ(Id(dict), "[dict-1|zrsr://moved]");
    EXPECT_EQ(dict.Close(), 0);
  }
  // The registration is the dictionary's own: a new process finds it.
  EXPECT_EQ(InChild([&] {
              ZrClassDict dict;
              std::string text = "open " + N(Open(dict, Path("d1")));
              text += " " + Id(dict);
              text += " remove " + N(dict.RemoveRegistry());
              text += " " + Id(dict);
              text += " again " + N(dict.ReRegisterToSchemaRegistry());
              text += " close " + N(dict.Close());
              return text;
            }),
            "open 0 [dict-1|zrsr://moved] remove 0 [|] again -7015 close 0");
}

TEST_F(SchemaRegistry, ImportsNeedOneRegistryAndIdAndFromItselfTakeNothing) {
  IN_OWN_PROCESS();
  ASSERT_EQ(Make("d1", {"A"}), 0);
  ASSERT_EQ(Make("d2", {"A"}), 0);
  ASSERT_EQ(Make("d3", {"B"}), 0);
  ZrClassDict one, two, three;
  ASSERT_EQ(Open(one, Path("d1")), 0);
  ASSERT_EQ(Open(two, Path("d2")), 0);
  ASSERT_EQ(Open(three, Path("d3")), 0);
  EXPECT_EQ(one.ImportSchema(&two), ERR_ZR_NOT_BOTH_REGISTERED);
  ASSERT_EQ(one.RegisterToSchemaRegistry(ZrString("zrsr://registry")), 0);
  EXPECT_EQ(one.ImportSchema(&two), ERR_ZR_NOT_BOTH_REGISTERED);
  ASSERT_EQ(two.RegisterToSchemaRegistry(ZrString("zrsr://registry")), 0);
  EXPECT_EQ(one.ImportSchema(&two), ERR_ZR_OTHER_REGISTRY);  // dict-1 and dict-2
  // The registry keeps class numbers unique: B, numbered 100 in its own
  // dictionary, cannot take the number A has.
  EXPECT_EQ(three.RegisterToSchemaRegistry(ZrString("zrsr://registry")), -7019);
  EXPECT_EQ(Id(three), "[|]");
  EXPECT_FALSE(one.IsModifying());
  // From itself: nothing is missing, and the schema stays as it was.
  const std::string before = Schema(one);
  ZrMetaTypeRefList missing;
  EXPECT_EQ(one.GetAdditionalDescs(&one, missing), 0);
  EXPECT_TRUE(missing.empty());
  EXPECT_EQ(one.ImportSchema(&one), 0);
  EXPECT_FALSE(one.IsModifying());
  EXPECT_EQ(Schema(one), before);
  // The descriptions go in only inside a modification.
  EXPECT_EQ(one.ImportDesc(&two, missing), ERR_ZR_LEVEL_ZERO);
  EXPECT_EQ(three.Close(), 0);
  EXPECT_EQ(two.Close(), 0);
  EXPECT_EQ(one.Close(), 0);
}

TEST_F(SchemaRegistry, AnImportFromARegisteredCopyBringsItsNewClassesAndRevisions) {
  IN_OWN_PROCESS();
  ASSERT_EQ(Make("d1", {"A"}), 0);
  {
    ZrClassDict dict;
    ASSERT_EQ(Open(dict, Path("d1")), 0);
    ASSERT_EQ(dict.RegisterToSchemaRegistry(ZrString("zrsr://registry")), 0);
    ASSERT_EQ(dict.Close(), 0);
  }
  CopyFiles("d1", "c1");
  // The copy, with the same registry id and address, gains class B,
  // version 1 of A and a revision.
  std::string copied;
  {
    ZrClassDict copy;
    ASSERT_EQ(Open(copy, Path("c1")), 0);
    EXPECT_EQ(Id(copy), "[dict-1|zrsr://registry]");
    ASSERT_EQ(copy.BeginModify(), 0);
    unsigned short flags = 0;
    ASSERT_EQ(copy.AddDesc(numberedmaster::NumberedClass(&copy, "B"), flags, 0, nullptr), 0);
    ZrMetaPersClass* changed = numberedmaster::NumberedClass(&copy, "A");
    auto* member = new ZrTypeMember(&copy, nullptr, ZrNoSurrTuple);
    member->SetName(ZrString("m"));
    member->SetTypeId(kZrTypeShort);
    changed->AppendMember(member);
    flags = 0;
    ASSERT_EQ(copy.AddDesc(changed, flags, 0, nullptr), 2020);
    ASSERT_EQ(copy.Link(), 0);
    ASSERT_EQ(copy.EndModify(), 0);
    copied = Schema(copy);
    ASSERT_EQ(copy.Close(), 0);
  }
  EXPECT_EQ(copied, "A 100/1 A 100/0 B 101/0 revision 2 logs 2");
  ZrClassDict dict, copy;
  ASSERT_EQ(Open(dict, Path("d1")), 0);
  ASSERT_EQ(Open(copy, Path("c1")), 0);
  EXPECT_EQ(Schema(dict), "A 100/0 revision 1 logs 1");
  ZrMetaTypeRefList missing;
  ASSERT_EQ(dict.GetAdditionalDescs(&copy, missing), 0);
  ASSERT_EQ(missing.size(), 2u);
  EXPECT_EQ(Text(missing[0].name), "A");
  EXPECT_EQ(missing[0].id.version, 1);
  EXPECT_EQ(Text(missing[1].name), "B");
  EXPECT_EQ(missing[1].id.number, 101);
  EXPECT_EQ(dict.ImportSchema(&copy), 0);
  EXPECT_EQ(Schema(dict), copied);
  EXPECT_EQ(copy.Close(), 0);
  EXPECT_EQ(dict.Close(), 0);
  // A new process finds the imported class and history.
  EXPECT_EQ(InChild([&] {
              ZrClassDict reopened;
              std::string text = "open " + N(Open(reopened, Path("d1")));
              text += " " + Schema(reopened);
              ZrMetaTypeHandle* handle = nullptr;
              int loaded = 0;
              ZrMetaType* b = reopened.GetClassList()->FindByName(ZrString("B"), handle) == 0 && handle != nullptr
                                  ? handle->GetClassPtr(loaded, 3)
                                  : nullptr;
              text += " B " + N(loaded) + (b != nullptr ? " " + Text(b->GetName()) : std::string(" none"));
              text += " close " + N(reopened.Close());
              return text;
            }),
            "open 0 " + copied + " B 0 B close 0");
}
