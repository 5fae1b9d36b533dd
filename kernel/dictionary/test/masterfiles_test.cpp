// The master dictionary over real dictionary databases: a master created
// with an imported first sub-dictionary, sub-dictionaries added and
// removed (the class mapping, the master's versions and revision log
// rebuilt each time and kept with the master's database), lookups by
// unique number, class id and name, the iteration by meta kind and the
// aliases across the sub-dictionaries, the temporary AddDesc, and a master
// opened again in a new process.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "child.h"
#include "dictruntime.h"
#include "numberedmaster.h"
#include "ownprocess.h"
#include "tempdir.h"
#include "zradmin.h"
#include "zrallset.h"
#include "zrbucket.h"
#include "zrbasedir.h"
#include "zrcanonobj.h"
#include "zrclassdict.h"
#include "zrclmap.h"
#include "zrdictcodes.h"
#include "zrdictsteps.h"
#include "zrdictvers.h"
#include "zrgenquery.h"
#include "zrinherit.h"
#include "zrinit.h"
#include "zrmember.h"
#include "zrmemberaccessor.h"
#include "zrmetaclasses.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrmgr.h"
#include "zrobjreg.h"
#include "zrondemand.h"
#include "zrparset.h"
#include "zrtransaction.h"
#include "zrtrares.h"
#include "zrtypemgr.h"

namespace {

std::string N(long value) { return std::to_string(value); }
std::string Text(const ZrString& s) { return s.StrGet() != nullptr ? s.StrGet() : ""; }
std::string Id(const ZrClassId& id) { return N(id.number) + "/" + N(id.version); }

// A class with one 32-bit member and, when given, one base.
ZrMetaPersClass* Class(ZrClassDict* dict, const char* name, const char* extra = nullptr,
                       const char* base = nullptr) {
  auto* desc = new ZrMetaPersClass(dict, nullptr, ZrNoSurrTuple);
  desc->SetName(ZrString(name));
  for (const char* member : {"n", extra}) {
    if (member == nullptr) continue;
    auto* m = new ZrTypeMember(dict, nullptr, ZrNoSurrTuple);
    m->SetName(ZrString(member));
    m->SetTypeId(kZrTypeLong);
    desc->AppendMember(m);
  }
  if (base != nullptr) {
    auto* inherit = new ZrInherit(dict, nullptr, ZrNoSurrTuple);
    inherit->SetBaseName(ZrString(base));
    desc->AppendInherit(inherit);
  }
  return desc;
}

class MasterFiles : public DictionaryRuntime {
 protected:
  MasterFiles() : DictionaryRuntime(getenv("MFDBG") ? "[debug]\nsubSchemaOpen=1\n" : "") {}

  // A new dictionary with the classes added in one modification each
  // (a class named again with "+" gets a second member: a new version).
  int Make(const char* name, std::initializer_list<const char*> classes) {
    ZrClassDict dict;
    int r = dict.Connect(ZrString("LOCAL"));
    if (r == 0) r = dict.Create(ZrString(Path(name).c_str()), 4, 0, nullptr);
    if (r == 0) r = Modify(dict, classes);
    const int closed = dict.Close();
    return r != 0 ? r : closed;
  }
  static int Modify(ZrClassDict& dict, std::initializer_list<const char*> classes) {
    int r = dict.BeginModify();
    for (const char* cls : classes) {
      std::string named = cls;
      const bool changed = !named.empty() && named.back() == '+';
      if (changed) named.pop_back();
      unsigned short flags = 0;
      if (r >= 0) r = dict.AddDesc(Class(&dict, named.c_str(), changed ? "m" : nullptr), flags, 0, nullptr);
    }
    if (r >= 0) r = dict.Link();
    if (r >= 0) r = dict.EndModify();
    return r < 0 ? r : 0;
  }
  // Creates the master, importing `import` when it is given.
  int CreateMaster(ZrMasterDict& master, const char* import) {
    int r = master.Connect(ZrString("LOCAL"));
    ZrParameterSet parameters;
    if (import != nullptr) parameters.Append(ZrString("Import"), ZrString(Path(import).c_str()), 0);
    if (r == 0) r = master.Create(ZrString(Path("M").c_str()), 4, 0, &parameters);
    return r;
  }
  static int OpenMaster(ZrMasterDict& master, const std::string& path, unsigned short mode = 4) {
    int r = master.Connect(ZrString("LOCAL"));
    return r == 0 ? master.Open(ZrString(path.c_str()), mode, nullptr, 0) : r;
  }
  // The mapping as "name local@dict->unique" lines.
  static std::string Mapping(ZrMasterDict& master) {
    std::string text;
    ZrClassMappingEntry* entry = nullptr;
    for (uint32_t i = 0; master.GetClassMapping().GetEntry(i, entry) == 0; ++i) {
      if (entry->GetDictId() == 0) continue;
      text += Text(entry->GetTypeName()) + " " + Id(entry->GetLocalId()) + "@" + N(entry->GetDictId()) + "->" +
              Id(entry->GetUniqueId()) + " ";
    }
    return text;
  }
  static std::string Versions(ZrBase& base) {
    unsigned short first = 0, second = 0, revision = 0;
    int r = base.GetAdmin()->GetVersions(first, second, revision);
    ZrRevisionLogs revisions;
    ZrUpdateLogs updates;
    if (r >= 0) r = base.GetAdmin()->GetRevision(0, revisions, updates);
    std::string text = r < 0 ? "<" + N(r) + ">" : N(first) + "." + N(second) + "." + N(revision);
    for (const ZrRevisionLog& log : revisions.entries) text += " r" + N(log.revision) + ":" + N(log.second);
    return text;
  }

  // The update log as "code class index revision" entries.
  static std::string Updates(ZrBase& base) {
    ZrRevisionLogs revisions;
    ZrUpdateLogs updates;
    int r = base.GetAdmin()->GetRevision(0, revisions, updates);
    if (r < 0) return "<" + N(r) + ">";
    std::string text;
    for (const ZrUpdateLogEntry& entry : updates.entries)
      text += N(entry.code) + " " + N(entry.classNumber) + " " + Text(entry.indexName) + " r" + N(entry.revision) + " ";
    return text;
  }
  // Sub-dictionary "s1" with classes A and B, "s2" with A (versions 0 and
  // 1) and C, C known as "shop.C" of key "java".
  void MakeSubs() {
    ASSERT_EQ(Make("s1", {"A", "B"}), 0);
    ASSERT_EQ(Make("s2", {"A", "C"}), 0);
    ZrClassDict dict;
    ASSERT_EQ(OpenSub(dict, "s2"), 0);
    ASSERT_EQ(Modify(dict, {"A+"}), 0);
    ASSERT_EQ(dict.RegisterAliasClassName(ZrString("C"), ZrString("java"), ZrString("shop.C")), 0);
    ASSERT_EQ(dict.Close(), 0);
  }
  int OpenSub(ZrClassDict& dict, const char* name) {
    int r = dict.Connect(ZrString("LOCAL"));
    return r == 0 ? dict.Open(ZrString(Path(name).c_str()), 4, nullptr, 0) : r;
  }
  // The master "M" of "s1" (imported) and "s2".
  void MakeMaster(ZrMasterDict& master) {
    MakeSubs();
    ASSERT_EQ(CreateMaster(master, "s1"), 0);
    ASSERT_EQ(master.AddDictionary(S("s2")), 0);
  }
  ZrString S(const char* name) const { return ZrString(Path(name).c_str()); }
  // The class a lookup answered: "name number/version in sub".
  std::string Found(int result, ZrMetaTypeHandle* handle) const {
    if (result < 0) return N(result);
    if (handle == nullptr) return "null";
    ZrClassDict* owner = handle->GetDictionary();
    std::string sub = owner != nullptr ? Text(owner->GetLogicalName()) : "?";
    if (sub.rfind(root_ + "/", 0) == 0) sub = sub.substr(root_.size() + 1);
    int error = 0;
    ZrMetaType* desc = handle->GetClassPtr(error, 3);
    return (desc != nullptr ? Text(desc->GetName()) : "<" + N(error) + ">") + " " + Id(handle->GetOwnClassId()) +
           " in " + sub;
  }

  // An empty database "db" over the master.
  int CreateDatabase(ZrMasterDict& master) {
    ZrBase db;
    int r = db.Connect(ZrString("LOCAL"));
    if (r == 0) r = db.Create(S("db"), ZrString(""), &master, nullptr);
    const int closed = db.Close();
    return r != 0 ? r : closed;
  }
  // The master "M" and its database "db": read and write (2), or read only
  // (1), as a database whose dictionary has moved on must be opened.
  int OpenDatabase(ZrMasterDict& master, ZrBase& db, unsigned short mode = 2) {
    int r = OpenMaster(master, Path("M"));
    if (r == 0) r = db.Connect(ZrString("LOCAL"));
    if (r == 0) r = db.Open(S("db"), mode, &master, 0);
    return r;
  }
  // A query of the class a class identifier names, as the query classes
  // of compiled classes are.
  class IdentifiedQuery : public ZrQuery {
   public:
    IdentifiedQuery(ZrBase* base, const ZrClassIdentifier& identifier)
        : ZrQuery(base, ZrPrefixQuery, 0), identifier_(identifier) {}
    const ZrClassIdentifier& GetClassIdentifier() const override { return identifier_; }

   private:
    ZrClassIdentifier identifier_;
  };
  // Queries of n = 1 in `desc`'s class over each source, by member name
  // and as a query class names its class (by its identifier and the
  // member's number): " named|numbered <source> <prepared> <query>:" and
  // the objects found, " <class><n>" each.
  static std::string QueriesOfOne(ZrBase& db, ZrMetaPersClass* desc,
                                  const std::vector<std::pair<std::string, ZrObjectSet*>>& sources) {
    std::string text;
    const ZrClassIdentifier identifier = ZrCanonicIdentifierOf(desc);
    for (int byName = 1; byName >= 0; --byName) {
      for (const auto& source : sources) {
        ZrGenericQuery named(desc, ZrPrefixQuery, 0);
        IdentifiedQuery numbered(&db, identifier);
        const int32_t one = 1;
        int prepared = 0;
        if (byName != 0) {
          prepared = named.SetMember(ZrString("n"));
          if (prepared == 0) prepared = named.SetValue(kZrTypeLong, 1, &one, 4, 1, 0);
        } else {
          prepared = numbered.PutMember(identifier, 0, kZrTypeLong, 1, &one, 4, 1, 0);
        }
        ZrQuery& query = byName != 0 ? static_cast<ZrQuery&>(named) : numbered;
        ZrObjectSet result(ZrACCESS_POINTER, ZrSET_L, &db, 0, nullptr);
        result._Assign(db.CurrentTransactionResource());
        text += std::string(byName != 0 ? " named " : " numbered ") + source.first + " " + N(prepared) + " " +
                N(source.second->Query(&query, &result, nullptr, nullptr, nullptr)) + ":";
        for (ZrObject* object = nullptr; result.baseGet(&object, 0, ZrSTART, nullptr, nullptr) == 0;) {
          text += " " + numberedmaster::Shown(object);
          result.Unget(object, nullptr, nullptr);
          if (result.Seek(0, ZrSTART) != 0 || result.Delete(0) != 0) break;
        }
      }
    }
    return text;
  }
  // A generic object of the class the master numbers `unique`, or null.
  static ZrObject* MakeObject(ZrMasterDict& master, const ZrClassId& unique) {
    ZrMetaType* type = nullptr;
    master.FindDesc(type, unique);
    ZrMetaPersClass* desc = type != nullptr ? type->Cast2ZrMetaPersClass() : nullptr;
    if (desc == nullptr) return nullptr;
    return static_cast<ZrObject*>(ZrCanonicMakeObject(desc, nullptr, nullptr, ZrNoSurrTuple, nullptr));
  }
  // A generic object of the class `unique` with n = `value` assigned and
  // stored: " <set><assign><store>@<reference's class>" in `text`, its
  // identifier in `ids`; false when it cannot be made.
  static bool StoreNumbered(ZrMasterDict& master, ZrBase& db, const ZrClassId& unique, int32_t value,
                            std::string& text, std::vector<ZrObjId>& ids) {
    ZrObject* object = MakeObject(master, unique);
    if (object == nullptr) return false;
    const int set = ZrMemberAccessor(object, ZrString("n")).Set(value);
    const int assigned = object->Assign(&db, nullptr);
    const int store = object->Store(FLAT, nullptr, nullptr);
    ZrRef ref;
    object->GetRef(ref);
    text += " " + N(set) + N(assigned) + N(store) + "@" + Id(ref.classId);
    ids.push_back(object->GetObjectId());
    object->Forget(nullptr, nullptr);
    return true;
  }
  // In a new process: the database opened, `body` run in one transaction
  // and committed, everything closed. `body` reports into the text and
  // hands each stored object's identifier to `stored`; the report is
  // answered and the identifiers are kept in `ids`.
  using StoreBody = std::function<std::string(ZrMasterDict&, ZrBase&, std::vector<ZrObjId>& stored)>;
  std::string StoreInChild(const StoreBody& body, std::vector<ZrObjId>& ids) {
    const std::string report = InChild([&] {
      ZrMasterDict master;
      ZrBase db;
      std::string text = "open " + N(OpenDatabase(master, db));
      ZrTransactionResource* resource = db.CurrentTransactionResource();
      ZrTransaction* transaction = resource != nullptr ? resource->GetTransaction() : nullptr;
      if (transaction == nullptr || transaction->Begin() < 0) return text + " no transaction";
      std::vector<ZrObjId> stored;
      text += body(master, db, stored);
      text += " commit " + N(transaction->Commit() >= 0 ? 0 : 1);
      text += " close " + N(db.Close()) + N(master.Close()) + " ids";
      for (const ZrObjId& id : stored) text += " " + N(id.low) + ":" + N(id.high);
      return text;
    });
    const size_t at = report.find(" ids");
    if (at == std::string::npos) return report;
    std::istringstream in(report.substr(at + 4));
    unsigned long low = 0, high = 0;
    char colon = 0;
    while (in >> low >> colon >> high)
      ids.push_back(ZrObjId(0, static_cast<uint32_t>(low), static_cast<uint32_t>(high)));
    return report.substr(0, at);
  }
};

}  // namespace

TEST_F(MasterFiles, ACreatedMasterNumbersTheClassesOfItsSubDictionariesUniquely) {
  IN_OWN_PROCESS();
  ZrMasterDict master;
  MakeSubs();
  ASSERT_EQ(CreateMaster(master, "s1"), 0);
  // The imported sub-dictionary keeps its class ids, and the master its
  // versions and revision log.
  EXPECT_EQ(master.GetNumDictionaries(), 1);
  EXPECT_EQ(Mapping(master), "A 100/0@1->100/0 B 101/0@1->101/0 ");
  EXPECT_EQ(Versions(master), "0.0.1 r1:8");
  // The next sub-dictionary's user classes are numbered from 10000, each
  // version of a class with the same number; the change is one revision.
  ASSERT_EQ(master.AddDictionary(S("s2")), 0);
  const std::string mapped =
      "A 100/0@1->100/0 B 101/0@1->101/0 A 100/1@2->10000/1 A 100/0@2->10000/0 C 101/0@2->10001/0 ";
  EXPECT_EQ(Mapping(master), mapped);
  EXPECT_EQ(Versions(master), "0.0.2 r1:8 r2:8");
  EXPECT_EQ(master.AddDictionary(S("s2")), -2052);
  EXPECT_EQ(Mapping(master), mapped);

  auto lookups = [this](ZrMasterDict& m) {
    std::string text;
    ZrMetaTypeHandle* handle = nullptr;
    int r = 0;
    for (unsigned long number : {100ul, 10000ul, 10001ul, 10002ul, 54ul}) {
      r = m.GetClassDesc(handle, number);
      text += Found(r, handle) + ", ";
    }
    r = m.FindHandle(handle, ZrClassId(10000, 0));
    text += Found(r, handle) + ", ";
    r = m.GetClassDesc(handle, ZrString("C"));
    text += Found(r, handle) + ", ";
    r = m.GetClassDesc(handle, ZrString(("A@" + Path("s2")).c_str()));
    text += Found(r, handle) + ", ";
    r = m.GetClassDesc(handle, ZrString("A@nowhere"));
    text += Found(r, handle) + ", ";
    const ZrString s2 = S("s2");
    text += Id(m.GetUnique(ZrClassIdentifier(1, 100, &s2)));
    return text;
  };
  const std::string answers =
      "A 100/0 in s1, A 100/1 in s2, C 101/0 in s2, -2806, ZrParameterSet 54/0 in s1, A 100/0 in s2, "
      "C 101/0 in s2, A 100/1 in s2, -2809, 10000/1";
  EXPECT_EQ(lookups(master), answers);
  ASSERT_EQ(master.Close(), 0);
  // The directory and the mapping are the master database's own.
  EXPECT_EQ(InChild([&] {
              ZrMasterDict reopened;
              std::string text = "open " + N(OpenMaster(reopened, Path("M")));
              text += " " + N(reopened.GetNumDictionaries()) + " " + Mapping(reopened) + lookups(reopened);
              return text + " close " + N(reopened.Close());
            }),
            "open 0 2 " + mapped + answers + " close 0");
}

// A sub-dictionary whose stored class derives from a base that no
// dictionary of the master holds (unqualified, or of a schema the master
// does not list) is refused: adding it answers -2099 and the master keeps
// its mapping and versions, with no assertion that stops the process. A
// sub-dictionary without such a class is added afterwards as before.
TEST_F(MasterFiles, ASubDictionaryWithAClassOfAMissingBaseIsRefused) {
  IN_OWN_PROCESS();
  ASSERT_EQ(Make("s1", {"A", "B"}), 0);
  ASSERT_EQ(Make("s3", {"D"}), 0);
  const struct {
    const char* file;
    const char* base;
  } cases[] = {{"u1", "Missing"}, {"u2", "nowhere::A"}, {"u3", "s1::Missing"}};
  for (const auto& c : cases) {
    ZrClassDict dict;
    ASSERT_EQ(dict.Connect(ZrString("LOCAL")), 0);
    ASSERT_EQ(dict.Create(S(c.file), 4, 0, nullptr), 0);
    ASSERT_EQ(dict.BeginModify(), 0);
    unsigned short flags = 0;
    EXPECT_EQ(dict.AddDesc(Class(&dict, "S", nullptr, c.base), flags, 0, nullptr), -2003) << c.base;
    ASSERT_EQ(dict.Link(), 0);
    ASSERT_EQ(dict.EndModify(), 0);
    ASSERT_EQ(dict.Close(), 0);
  }
  ZrMasterDict master;
  ASSERT_EQ(CreateMaster(master, "s1"), 0);
  const std::string mapped = "A 100/0@1->100/0 B 101/0@1->101/0 ";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    EXPECT_EQ(master.AddDictionary(S(c.file)), -2099);
    EXPECT_EQ(master.GetNumDictionaries(), 1);
    EXPECT_EQ(Mapping(master), mapped);
    EXPECT_EQ(Versions(master), "0.0.1 r1:8");
  }
  ASSERT_EQ(master.AddDictionary(S("s3")), 0);
  EXPECT_EQ(Mapping(master), mapped + "D 100/0@2->10000/0 ");
  EXPECT_EQ(master.Close(), 0);
}

// A stored class mapping whose entry names a derived class that no
// dictionary of the master holds (a damaged master file): the class still
// loads, without an assertion that stops the process; the missing class is
// not made a derived one, and taking the derived classes answers -2099.
TEST_F(MasterFiles, AStoredDerivedIdOfNoClassLeavesTheClassLoadable) {
  IN_OWN_PROCESS();
  {
    ZrMasterDict master;
    MakeMaster(master);
    ZrClassMappingEntry* entry = nullptr;
    ASSERT_EQ(master.GetClassMapping().FindByName(ZrString("B"), entry), 0);
    ASSERT_NE(entry, nullptr);
    entry->AppendDerivedId(ZrClassId(12345, 0));
    ASSERT_EQ(master.GetClassMapping().Store(&master), 0);
    ASSERT_EQ(master.Close(), 0);
  }
  ZrMasterDict master;
  ASSERT_EQ(OpenMaster(master, Path("M")), 0);
  ZrMetaTypeHandle* handle = nullptr;
  ASSERT_EQ(master.GetClassDesc(handle, ZrString("B")), 0);
  ASSERT_NE(handle, nullptr);
  int error = 0;
  ZrMetaType* desc = handle->GetClassPtr(error, 1);
  ASSERT_NE(desc, nullptr);
  EXPECT_EQ(error, 0);
  ZrMetaClass* cls = desc->Cast2ZrMetaClass();
  ASSERT_NE(cls, nullptr);
  ZrMetaTypeHandle* derived = nullptr;
  EXPECT_NE(cls->GetDerived(derived, 0), 0);
  EXPECT_EQ(master.AppendDerivedClasses(cls), -2099);
  EXPECT_EQ(master.Close(), 0);
}

TEST_F(MasterFiles, ClassesAndAliasesAreFoundAcrossTheSubDictionaries) {
  IN_OWN_PROCESS();
  ZrMasterDict master;
  MakeMaster(master);
  // Each sub-dictionary's persistent classes, one after the other.
  std::string expected, backwards;
  for (short offset = 0; offset < 2; ++offset) {
    ZrClassDict* sub = nullptr;
    ASSERT_EQ(master.GetDictionaryByOffset(offset, sub), 0);
    ZrMetaPersClass* desc = nullptr;
    std::string own;
    for (short i = 0; sub->ZrClassDict::Get(&desc, ZrSTART, i) == 0; ++i) {
      expected += Text(desc->GetName()) + " ";
      own = Text(desc->GetName()) + " " + own;
    }
    backwards = own + backwards;
  }
  ASSERT_NE(expected.find("B ZrObject"), std::string::npos) << expected;
  ASSERT_NE(expected.find("A C "), std::string::npos) << expected;
  ZrMetaPersClass* desc = nullptr;
  std::string byOffset, forwards, reverse;
  int end = 0;
  for (short i = 0; (end = master.Get(&desc, ZrSTART, i)) == 0; ++i) byOffset += Text(desc->GetName()) + " ";
  EXPECT_EQ(end, -2005);
  for (end = master.Get(&desc, ZrSTART, 0); end == 0; end = master.Get(&desc, ZrCURRENT, 1))
    forwards += Text(desc->GetName()) + " ";
  EXPECT_EQ(end, -2005);
  for (end = master.Get(&desc, ZrEND, 0); end == 0; end = master.Get(&desc, ZrCURRENT, -1))
    reverse += Text(desc->GetName()) + " ";
  EXPECT_EQ(end, -2005);
  EXPECT_EQ(byOffset, expected);
  EXPECT_EQ(forwards, expected);
  EXPECT_EQ(reverse, backwards);
  EXPECT_EQ(master.Get(&desc, ZrCURRENT, 2), -2002);

  // Aliases: by the schema of a qualified name, by the mapping entry of a
  // plain one; a found alias names its sub-dictionary.
  const struct {
    std::string name;
    int result;
    const char* alias;
  } rows[] = {
      {"C", 0, "shop.C"},
      {"C@" + Path("s2"), 0, "shop.C"},
      {"C@" + Path("s1"), -2026, ""},
      {"C@nowhere", -2809, ""},
      {"Unknown", -2026, ""},
      {"C@", -2026, ""},
  };
  for (const auto& row : rows) {
    ZrString alias;
    EXPECT_EQ(master.GetAliasClassName(ZrString(row.name.c_str()), ZrString("java"), alias), row.result) << row.name;
    if (row.result == 0) { EXPECT_EQ(Text(alias), row.alias) << row.name; }
  }
  ZrString name;
  ASSERT_EQ(master.GetZARNClassName(ZrString("shop.C"), ZrString("java"), name), 0);
  EXPECT_EQ(Text(name), "C@" + Path("s2"));
  EXPECT_EQ(master.Close(), 0);
}

TEST_F(MasterFiles, RemovingASubDictionaryTakesItsClassesOut) {
  IN_OWN_PROCESS();
  ZrMasterDict master;
  MakeMaster(master);
  ZrClassDict* sub = nullptr;
  ASSERT_EQ(master.GetDictionaryByOffset(1, sub), 0);
  ASSERT_EQ(master.RemoveDictionary(S("s2")), 0);
  const std::string kept = "A 100/0@1->100/0 B 101/0@1->101/0 ";
  EXPECT_EQ(master.GetNumDictionaries(), 1);
  EXPECT_EQ(Mapping(master), kept);
  EXPECT_EQ(Versions(master), "0.0.3 r1:8 r2:8 r3:8");
  ZrMetaTypeHandle* handle = nullptr;
  EXPECT_EQ(master.GetClassDesc(handle, 10001), -2806);
  EXPECT_EQ(master.GetDictionaryByOffset(1, sub), -2005);
  EXPECT_EQ(master.GetDictionaryByName(S("s2"), sub), -2809);
  EXPECT_EQ(master.RemoveDictionary(S("s2")), -2026);
  EXPECT_EQ(master.GetNumDictionaries(), 1);
  // Added again, its classes take the next free numbers.
  ASSERT_EQ(master.AddDictionary(S("s2")), 0);
  EXPECT_EQ(Mapping(master), kept + "A 100/1@3->10002/1 A 100/0@3->10002/0 C 101/0@3->10003/0 ");
  ASSERT_EQ(master.RemoveDictionary(S("s2")), 0);
  ASSERT_EQ(master.Close(), 0);
  EXPECT_EQ(InChild([&] {
              ZrMasterDict reopened;
              std::string text = "open " + N(OpenMaster(reopened, Path("M")));
              text += " " + N(reopened.GetNumDictionaries()) + " " + Mapping(reopened);
              return text + "close " + N(reopened.Close());
            }),
            "open 0 1 " + kept + "close 0");
}

TEST_F(MasterFiles, UpdateTakesInTheChangesOfItsSubDictionaries) {
  IN_OWN_PROCESS();
  {
    ZrMasterDict master;
    MakeMaster(master);
    ASSERT_EQ(master.Close(), 0);
  }
  // "s2" moves on: a new class, a new version of C and an index of C to
  // build.
  std::string own;
  {
    ZrClassDict dict;
    ASSERT_EQ(OpenSub(dict, "s2"), 0);
    ASSERT_EQ(dict.BeginModify(), 0);
    unsigned short flags = 0;
    ASSERT_GE(dict.AddDesc(Class(&dict, "D"), flags, 0, nullptr), 0);
    flags = 0;
    ASSERT_GE(dict.AddDesc(Class(&dict, "C", "m"), flags, 0, nullptr), 0);
    ZrUpdateLogEntry index(ZR_UPD_NEW_INDEX, 101, ZrString("zr95index"), ZrString("CIdx"));
    ASSERT_EQ(dict.AppendUpdateLog(&index), 0);
    ASSERT_EQ(dict.Link(), 0);
    ASSERT_EQ(dict.EndModify(), 0);
    own = Updates(dict);
    ASSERT_EQ(dict.Close(), 0);
  }
  EXPECT_EQ(own, "1 101 CIdx r3 ");
  ZrMasterDict master;
  ASSERT_EQ(OpenMaster(master, Path("M")), 0);
  ZrClassDict* sub = nullptr;
  ASSERT_EQ(master.GetDictionaryByName(S("s2"), sub), 0);
  EXPECT_EQ(master.CheckVersions(sub), -2814);
  ASSERT_EQ(master.GetDictionaryByName(S("s1"), sub), 0);
  EXPECT_EQ(master.CheckVersions(sub), 0);
  ASSERT_EQ(master.Close(), 0);

  ASSERT_EQ(master.Update(S("M"), 0, nullptr), 0);
  EXPECT_EQ(master.GetRunningMode() & 0x1, 0);
  EXPECT_EQ(Mapping(master),
            "A 100/0@1->100/0 B 101/0@1->101/0 A 100/1@2->10000/1 A 100/0@2->10000/0 C 101/0@2->10001/0 "
            "C 101/1@2->10001/1 D 102/0@2->10002/0 ");
  // The sub-dictionary's new revision (a class added, one changed) is the
  // master's next one, with its change flags: a new first version number.
  EXPECT_EQ(Versions(master), "1.0.3 r1:8 r2:8 r3:10");
  // Its update log, in the master's numbers.
  EXPECT_EQ(Updates(master), "1 10001 CIdx r3 ");
  ASSERT_EQ(master.GetDictionaryByName(S("s2"), sub), 0);
  EXPECT_EQ(master.CheckVersions(sub), 0);
  ZrMetaTypeHandle* handle = nullptr;
  int r = master.GetClassDesc(handle, 10002);
  EXPECT_EQ(Found(r, handle), "D 102/0 in s2");
  ASSERT_EQ(master.Close(), 0);
}

TEST_F(MasterFiles, ChangesAMasterRefuses) {
  IN_OWN_PROCESS();
  // Not local: an unconnected master.
  {
    ZrMasterDict master;
    EXPECT_EQ(master.Create(S("M"), 4, 0, nullptr), -2995);
    EXPECT_EQ(master.Update(S("M"), 0, nullptr), -2995);
    EXPECT_EQ(master.AddDictionary(S("s1")), -2995);
    EXPECT_EQ(master.RemoveDictionary(S("s1")), -2995);
  }
  {
    ZrMasterDict master;
    MakeMaster(master);
    // A sub-dictionary that cannot be opened is not added; directory,
    // mapping and versions stay as they were, in memory and stored.
    const std::string mapped = Mapping(master);
    const std::string versions = Versions(master);
    EXPECT_LT(master.AddDictionary(S("missing")), 0);
    EXPECT_EQ(master.GetNumDictionaries(), 2);
    EXPECT_EQ(Mapping(master), mapped);
    EXPECT_EQ(Versions(master), versions);
    ZrClassDict* sub = nullptr;
    EXPECT_EQ(master.GetDictionaryByOffset(2, sub), -2005);
    EXPECT_EQ(master.GetDictionaryByOffset(1, sub), 0);
    // Only temporary registrations.
    unsigned short flags = 7;
    ZrMetaPersClass* desc = Class(nullptr, "T");
    EXPECT_EQ(master.AddDesc(desc, flags, 0, nullptr), -2800);
    EXPECT_EQ(flags, 0);
    delete desc;
    ASSERT_EQ(master.Close(), 0);
    EXPECT_EQ(InChild([&] {
                ZrMasterDict reopened;
                std::string text = "open " + N(OpenMaster(reopened, Path("M")));
                text += " " + N(reopened.GetNumDictionaries()) + " " + Mapping(reopened);
                return text + "close " + N(reopened.Close());
              }),
              "open 0 2 " + mapped + "close 0");
  }
  // Without exclusive access.
  ZrMasterDict master;
  ASSERT_EQ(OpenMaster(master, Path("M"), 1), 0);
  EXPECT_EQ(master.AddDictionary(S("s1")), -2805);
  EXPECT_EQ(master.RemoveDictionary(S("s1")), -2805);
  EXPECT_EQ(master.GetNumDictionaries(), 2);
  ASSERT_EQ(master.Close(), 0);
}

TEST_F(MasterFiles, ATemporaryClassGoesToTheSubDictionaryOfItsMapping) {
  IN_OWN_PROCESS();
  ZrMasterDict master;
  MakeMaster(master);
  // A class the mapping does not know goes to the first sub-dictionary.
  unsigned short flags = 0;
  EXPECT_EQ(master.AddDesc(Class(nullptr, "T"), flags, 1, nullptr), 0);
  ZrMetaTypeHandle* handle = nullptr;
  ASSERT_EQ(master.GetClassDesc(handle, ZrString("T")), 0);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(Id(handle->GetOwnClassId()), "65300/0");
  ZrClassDict* first = nullptr;
  ASSERT_EQ(master.GetDictionaryByOffset(0, first), 0);
  EXPECT_EQ(handle->GetDictionary(), first);
  // A class of the second sub-dictionary goes there, where a temporary
  // registration of a stored class is refused (the first sub-dictionary
  // would have taken it); the mapping stays.
  const std::string mapped = Mapping(master);
  flags = 0;
  ZrMetaPersClass* refused = Class(nullptr, "C", "x");
  EXPECT_EQ(master.AddDesc(refused, flags, 1, nullptr), -2099);
  EXPECT_EQ(Mapping(master), mapped);
  delete refused;
  ASSERT_EQ(master.Close(), 0);
}

TEST_F(MasterFiles, AClassDerivedInAnotherSubDictionaryIsLinkedToItsBase) {
  IN_OWN_PROCESS();
  ASSERT_EQ(Make("s1", {"A", "B"}), 0);
  // "s2" has D, derived from A of "s1" (which must be open for the link).
  ZrClassDict* s1 = nullptr;
  ASSERT_GE(ZrBase::ZARN()->GetDictionary(ZrString("LOCAL"), S("s1"), 0, s1, 1, nullptr), 0);
  {
    ZrClassDict dict;
    ASSERT_EQ(dict.Connect(ZrString("LOCAL")), 0);
    ASSERT_EQ(dict.Create(S("s2"), 4, 0, nullptr), 0);
    ASSERT_EQ(dict.BeginModify(), 0);
    unsigned short flags = 0;
    ASSERT_EQ(dict.AddDesc(Class(&dict, "D", nullptr, ("A@" + Path("s1")).c_str()), flags, 0, nullptr), 0);
    ASSERT_EQ(dict.Link(), 0);
    ASSERT_EQ(dict.EndModify(), 0);
    ASSERT_EQ(dict.Close(), 0);
  }
  ZrMasterDict master;
  ASSERT_EQ(CreateMaster(master, "s1"), 0);
  ASSERT_EQ(master.AddDictionary(S("s2")), 0);
  EXPECT_EQ(Mapping(master), "A 100/0@1->100/0 B 101/0@1->101/0 D 100/0@2->10000/0 ");
  ZrClassMappingEntry* entry = nullptr;
  ASSERT_EQ(master.GetClassMapping().FindByLocalId(ZrClassId(100, 0), 1, entry), 0);
  ASSERT_EQ(entry->NumDerivedIds(), 1u);
  ZrClassId derived;
  ASSERT_EQ(entry->GetDerivedId(0, derived), 0);
  EXPECT_EQ(Id(derived), "10000/0");
  // A's description lists D's handle among its derived classes.
  auto derivedOfA = [](ZrMasterDict& m) {
    ZrMetaType* a = nullptr;
    int r = m.GetDesc(a, 100ul);
    if (r < 0 || a == nullptr || a->Cast2ZrMetaClass() == nullptr) return "<" + N(r) + ">";
    std::string text;
    ZrMetaClass* cls = a->Cast2ZrMetaClass();
    ZrMetaTypeHandle* handle = nullptr;
    for (long i = 0; cls->GetDerived(handle, i) == 0; ++i)
      text += (handle != nullptr ? Id(handle->GetOwnClassId()) : std::string("null")) + " ";
    return text;
  };
  EXPECT_EQ(derivedOfA(master), "100/0 ");
  ASSERT_EQ(master.Close(), 0);
  ZrBase::ZARN()->UngetDictionary(s1);
  EXPECT_EQ(InChild([&] {
              ZrMasterDict reopened;
              std::string text = "open " + N(OpenMaster(reopened, Path("M")));
              text += " " + derivedOfA(reopened);
              return text + "close " + N(reopened.Close());
            }),
            "open 0 100/0 close 0");
}

TEST_F(MasterFiles, AMasterCreatedWithoutImportNumbersItsFirstSubDictionaryFrom10000) {
  IN_OWN_PROCESS();
  MakeSubs();
  ZrMasterDict master;
  ASSERT_EQ(CreateMaster(master, nullptr), 0);
  EXPECT_EQ(master.GetNumDictionaries(), 0);
  EXPECT_EQ(Versions(master), "0.0.0");
  // Nothing to serve yet.
  ZrClassDict* base = nullptr;
  ASSERT_GE(ZrBase::ZARN()->GetDictionary(ZrString("LOCAL"), S("s1"), 0, base, 1, nullptr), 0);
  EXPECT_EQ(master.CreateDatabase(S("db"), S("M"), ZrString(), 0, nullptr), -2808);
  EXPECT_EQ(master.OpenApplicationClasses(base, nullptr, 1), -2808);
  ZrBase::ZARN()->UngetDictionary(base);
  ZrMetaTypeHandle* handle = nullptr;
  EXPECT_EQ(master.Get(handle, 0, 0), -2005);
  ZrMetaPersClass* desc = nullptr;
  EXPECT_EQ(master.Get(&desc, ZrSTART, 0), -2005);
  EXPECT_EQ(master.Get(&desc, ZrEND, 0), -2005);
  EXPECT_EQ(master.Link(), 0);
  unsigned short flags = 0;
  ZrMetaPersClass* temporary = Class(nullptr, "T");
  EXPECT_EQ(master.AddDesc(temporary, flags, 1, nullptr), -2808);
  delete temporary;

  ASSERT_EQ(master.AddDictionary(S("s1")), 0);
  EXPECT_EQ(Mapping(master), "A 100/0@1->10000/0 B 101/0@1->10001/0 ");
  EXPECT_EQ(master.GetClassMapping().GetNextUniqueNumber(), 10002);
  EXPECT_EQ(Versions(master), "0.0.1 r1:8");
  int r = master.GetClassDesc(handle, 10001);
  EXPECT_EQ(Found(r, handle), "B 101/0 in s1");
  ASSERT_EQ(master.Close(), 0);
}

TEST_F(MasterFiles, RemovingTheFirstOfDeferredSubDictionariesMovesTheOthersUp) {
  IN_OWN_PROCESS();
  {
    ZrMasterDict master;
    MakeMaster(master);
    ASSERT_EQ(master.Close(), 0);
  }
  // The runtime again, with sub-dictionaries opened on first use.
  ZrSetObjectRegistry(nullptr);
  DeinitZARN();
  std::ofstream(root_ + "/test.cfg") << "deferredSubSchemaOpen=1\n";
  ASSERT_GE(InitZARN(ZrSingleTransaction, "app", 0), 0);
  ZrSetObjectRegistry(ZrMgr::ObjectDoor());
  ZrMasterDict master;
  ASSERT_EQ(OpenMaster(master, Path("M")), 0);
  EXPECT_EQ(master.GetChildren().First(), nullptr);
  // Only "s2", at offset 1, is open when "s1" goes.
  ZrClassDict* sub = nullptr;
  ASSERT_EQ(master.GetDictionaryByOffset(1, sub), 0);
  ZrClassDict* second = sub;
  ASSERT_EQ(master.RemoveDictionary(S("s1")), 0);
  EXPECT_EQ(Mapping(master), "A 100/1@2->10000/1 A 100/0@2->10000/0 C 101/0@2->10001/0 ");
  ASSERT_EQ(master.GetDictionaryByOffset(0, sub), 0);
  EXPECT_EQ(sub, second);
  EXPECT_EQ(master.GetDictionaryByOffset(1, sub), -2005);
  ZrMetaTypeHandle* handle = nullptr;
  int r = master.GetClassDesc(handle, 54);
  EXPECT_EQ(Found(r, handle), "ZrParameterSet 54/0 in s2");
  ASSERT_EQ(master.Close(), 0);
}

// The process's door, which kills the process when the master's internal
// transaction is about to commit.
class KillAtMasterCommit : public ZrDictSteps {
 public:
  int CommitInternal(ZrBase* base) override {
    if (base != nullptr && base->IsMasterDict() != 0) ::kill(getpid(), SIGKILL);
    return ZrDictSteps::CommitInternal(base);
  }
};

TEST_F(MasterFiles, AKillBeforeTheCommitOfAnAddLeavesTheMasterAsItWas) {
  IN_OWN_PROCESS();
  ASSERT_EQ(Make("s3", {"E"}), 0);
  std::string before;
  {
    ZrMasterDict master;
    MakeMaster(master);
    before = N(master.GetNumDictionaries()) + " " + Mapping(master) + Versions(master);
    ASSERT_EQ(master.Close(), 0);
  }
  EXPECT_EQ(InChild([&] {
              KillAtMasterCommit steps;
              ZrSetDictSteps(&steps);
              ZrMasterDict master;
              std::string text = "open " + N(OpenMaster(master, Path("M")));
              return text + " add " + N(master.AddDictionary(S("s3")));
            }),
            "<killed 9>");
  auto state = [&] {
    ZrMasterDict master;
    std::string text = "open " + N(OpenMaster(master, Path("M"))) + " ";
    text += N(master.GetNumDictionaries()) + " " + Mapping(master) + Versions(master);
    return text + " close " + N(master.Close());
  };
  EXPECT_EQ(InChild(state), "open 0 " + before + " close 0");
  // The add goes through when nothing stops it.
  EXPECT_EQ(InChild([&] {
              ZrMasterDict master;
              std::string text = "open " + N(OpenMaster(master, Path("M")));
              text += " add " + N(master.AddDictionary(S("s3")));
              return text + " close " + N(master.Close());
            }),
            "open 0 add 0 close 0");
  const std::string after = InChild(state);
  EXPECT_NE(after.find("E 100/0@3->10002/0"), std::string::npos) << after;
  EXPECT_NE(after.find("0.0.3 r1:8 r2:8 r3:8"), std::string::npos) << after;
}

namespace {

// A database whose dictionary is the master.
class MasterDatabase : public ZrBase {
 public:
  explicit MasterDatabase(ZrMasterDict* master) : master_(master) {}
  ZrClassDict* GetDictionary() override { return master_; }

 private:
  ZrMasterDict* master_;
};

}  // namespace

// A bucket of a master's database is made with the oldest description of
// its class and answers the class's current one, which the owning
// sub-dictionary names (A of "s2": unique number 10000, local 100,
// versions 0 and 1), without asking the master when asked; a class of one
// version and a request for the exact version keep the bucket's own.
TEST_F(MasterFiles, ABucketOfTheMastersDatabaseAnswersTheCurrentVersionOfItsClass) {
  IN_OWN_PROCESS();
  {
    ZrMasterDict made;
    MakeMaster(made);
    ASSERT_EQ(made.Close(), 0);
  }
  ZrMasterDict master;
  ASSERT_EQ(OpenMaster(master, Path("M")), 0);
  MasterDatabase database(&master);
  struct Case {
    ZrClassId unique;
    unsigned short exact;
    const char* answer;
  };
  const Case cases[] = {
      {ZrClassId(10000, 0), 0, "0 100/1 2"},
      {ZrClassId(10000, 0), 1, "0 100/0 1"},
      {ZrClassId(101, 0), 0, "0 101/0 1"},
  };
  for (const Case& c : cases) {
    ZrMetaType* type = nullptr;
    ASSERT_EQ(master.FindDesc(type, c.unique), 0) << Id(c.unique);
    ZrMetaPersClass* oldest = type != nullptr ? type->Cast2ZrMetaPersClass() : nullptr;
    ASSERT_NE(oldest, nullptr) << Id(c.unique);
    ZrBucket bucket(oldest, &database);
    ZrMetaPersClass* desc = nullptr;
    // Asked with the class id the database's references carry.
    const int result = bucket.GetClassDesc(c.unique, desc, c.exact);
    std::string text = N(result);
    if (desc != nullptr) text += " " + Id(desc->GetClassId()) + " " + N(desc->GetNumMember());
    EXPECT_EQ(text, c.answer) << Id(c.unique) << " exact " << c.exact;
  }
  ASSERT_EQ(master.Close(), 0);
}

// A process without compiled classes makes a generic object of B (of the
// imported "s1") for a database over the master, stores it and loads it
// again in a new process: the object's class identifier names the
// sub-dictionary, through which the master finds the class (without it
// the store answered -2003).
TEST_F(MasterFiles, AGenericObjectOfASubDictionarysClassIsStoredAndLoadedOverTheMaster) {
  IN_OWN_PROCESS();
  {
    ZrMasterDict made;
    MakeMaster(made);
    ZrBase db;
    ASSERT_EQ(db.Connect(ZrString("LOCAL")), 0);
    ASSERT_EQ(db.Create(S("db"), ZrString(""), &made, nullptr), 0);
    ASSERT_EQ(db.Close(), 0);
    ASSERT_EQ(made.Close(), 0);
  }
  const ZrClassId b(101, 0);
  auto open = [&](ZrMasterDict& master, ZrBase& db) {
    int r = OpenMaster(master, Path("M"));
    if (r == 0) r = db.Connect(ZrString("LOCAL"));
    if (r == 0) r = db.Open(S("db"), 2, &master, 0);
    return r;
  };
  ZrObjId id;
  const std::string stored = InChild([&] {
    ZrMasterDict master;
    ZrBase db;
    std::string text = "open " + N(open(master, db));
    ZrTransactionResource* resource = db.CurrentTransactionResource();
    ZrTransaction* transaction = resource != nullptr ? resource->GetTransaction() : nullptr;
    if (transaction == nullptr || transaction->Begin() < 0) return text + " no transaction";
    ZrMetaType* type = nullptr;
    master.FindDesc(type, b);
    ZrMetaPersClass* desc = type != nullptr ? type->Cast2ZrMetaPersClass() : nullptr;
    if (desc == nullptr) return text + " no class";
    auto* object = static_cast<ZrObject*>(ZrCanonicMakeObject(desc, nullptr, nullptr, ZrNoSurrTuple, nullptr));
    if (object == nullptr) return text + " not made";
    text += " schema " + N(object->GetClassIdentifier().GetSchemaName() == S("s1"));
    text += " set " + N(ZrMemberAccessor(object, ZrString("n")).Set(int32_t{7}));
    text += " assign " + N(object->Assign(&db, nullptr));
    text += " store " + N(object->Store(FLAT, nullptr, nullptr));
    ZrRef ref;
    object->GetRef(ref);
    text += " class " + Id(ref.classId);
    const ZrObjId made = object->GetObjectId();
    object->Forget(nullptr, nullptr);
    text += " commit " + N(transaction->Commit() >= 0 ? 0 : 1);
    text += " close " + N(db.Close()) + N(master.Close());
    return text + " id " + N(made.base) + ":" + N(made.low) + ":" + N(made.high);
  });
  unsigned long base = 0, low = 0, high = 0;
  const size_t at = stored.find(" id ");
  ASSERT_NE(at, std::string::npos) << stored;
  ASSERT_EQ(std::sscanf(stored.c_str() + at, " id %lu:%lu:%lu", &base, &low, &high), 3);
  id = ZrObjId(static_cast<uint32_t>(base), static_cast<uint32_t>(low), static_cast<uint32_t>(high));
  EXPECT_EQ(stored.substr(0, at), "open 0 schema 1 set 0 assign 0 store 0 class 101/0 commit 0 close 00");
  const std::string loaded = InChild([&] {
    ZrMasterDict master;
    ZrBase db;
    std::string text = "open " + N(open(master, db));
    ZrOnDemand od(ZrRef(id, 0, b), &db);
    ZrObject* object = nullptr;
    text += " get " + N(od.Get(object, nullptr, nullptr, 0));
    if (object == nullptr) return text;
    ZrMetaType* desc = object->GetMetaTypeHandle()->GetClassDesc();
    int32_t n = 0;
    const int got = ZrMemberAccessor(object, ZrString("n")).Get(n);
    text += " " + (desc != nullptr ? Text(desc->GetName()) : "?") + " canonic " +
            N(dynamic_cast<ZrCanonicObject*>(object) != nullptr) + " n " + N(got) + ":" + N(n);
    od.Unget(object, nullptr, nullptr);
    return text + " close " + N(db.Close()) + N(master.Close());
  });
  EXPECT_EQ(loaded, "open 0 get 0 B canonic 1 n 0:7 close 00");
}

// B of the imported "s1" (unique 101) and C of "s2" (local 101, unique
// 10001) share the local number 101. Objects of both stored in one
// database over the master keep their own classes: each loads by its
// reference in a new process and each extent holds exactly its own
// objects (with local numbers as the key, C's objects went into B's
// bucket or were not found: store 0, load -2090).
TEST_F(MasterFiles, ClassesOfTwoSubDictionariesWithOneLocalNumberKeepTheirOwnObjects) {
  IN_OWN_PROCESS();
  {
    ZrMasterDict made;
    MakeMaster(made);
    ASSERT_EQ(CreateDatabase(made), 0);
    ASSERT_EQ(made.Close(), 0);
  }
  struct Kind {
    ZrClassId unique;
    const char* name;
    std::vector<int32_t> values;
  };
  const Kind kinds[] = {
      {ZrClassId(101, 0), "B", {1, 2}},
      {ZrClassId(10001, 0), "C", {11, 12, 13}},
  };
  // Each object's set, assign and store results and its reference's class.
  std::vector<ZrObjId> ids;
  const std::string stored = StoreInChild(
      [&](ZrMasterDict& master, ZrBase& db, std::vector<ZrObjId>& made) {
        std::string text;
        for (const Kind& kind : kinds) {
          for (int32_t value : kind.values) {
            if (!StoreNumbered(master, db, kind.unique, value, text, made)) return text + " not made";
          }
        }
        return text;
      },
      ids);
  // The references carry the master's unique numbers.
  ASSERT_EQ(stored, "open 0 000@101/0 000@101/0 000@10001/0 000@10001/0 000@10001/0 commit 0 close 00");
  std::vector<ZrRef> objects;
  for (const Kind& kind : kinds)
    for (size_t i = 0; i < kind.values.size(); ++i) objects.push_back(ZrRef(ids[objects.size()], 0, kind.unique));

  const std::string loaded = InChild([&] {
    ZrMasterDict master;
    ZrBase db;
    std::string text = "open " + N(OpenDatabase(master, db));
    for (const ZrRef& ref : objects) {
      ZrOnDemand od(ref, &db);
      ZrObject* object = nullptr;
      const int got = od.Get(object, nullptr, nullptr, 0);
      text += " " + N(got);
      if (object == nullptr) continue;
      ZrMetaType* desc = object->GetMetaTypeHandle()->GetClassDesc();
      int32_t n = 0;
      ZrMemberAccessor(object, ZrString("n")).Get(n);
      text += ":" + (desc != nullptr ? Text(desc->GetName()) : "?") + N(n);
      od.Unget(object, nullptr, nullptr);
    }
    for (const Kind& kind : kinds) {
      ZrMetaType* type = nullptr;
      master.FindDesc(type, kind.unique);
      ZrMetaPersClass* desc = type != nullptr ? type->Cast2ZrMetaPersClass() : nullptr;
      ZrAllSet* extent = desc != nullptr ? desc->MakeExtent(&db) : nullptr;
      text += std::string(" extent ") + kind.name + ":";
      if (extent == nullptr) {
        text += "none";
        continue;
      }
      text += N(extent->GetNum()) + numberedmaster::Contents(*extent);
      delete extent;
    }
    return text + " close " + N(db.Close()) + N(master.Close());
  });
  EXPECT_EQ(loaded,
            "open 0 0:B1 0:B2 0:C11 0:C12 0:C13 extent B:2 B1 B2 extent C:3 C11 C12 C13 close 00");

  // "n > 1" of each class, over its extent and over a set holding that
  // class's objects, finds only that class's objects (with local numbers
  // C's query ran over B's objects or answered -2999).
  const std::string queried = InChild([&] {
    ZrMasterDict master;
    ZrBase db;
    std::string text = "open " + N(OpenDatabase(master, db));
    ZrTransactionResource* resource = db.CurrentTransactionResource();
    size_t next = 0;
    for (const Kind& kind : kinds) {
      ZrMetaType* type = nullptr;
      master.FindDesc(type, kind.unique);
      ZrMetaPersClass* desc = type != nullptr ? type->Cast2ZrMetaPersClass() : nullptr;
      if (desc == nullptr) return text + " no class";
      ZrCanonicObjectSet own(ZrSET_L, &db);
      own.SetIdentifiers(ZrClassIdentifier(), ZrCanonicIdentifierOf(desc));
      own._Assign(resource);
      for (size_t i = 0; i < kind.values.size(); ++i, ++next) {
        ZrOnDemand od(objects[next], &db);
        ZrObject* object = nullptr;
        if (od.Get(object, nullptr, nullptr, 0) == 0 && object != nullptr) {
          own.Append(object, 0);
          od.Unget(object, nullptr, nullptr);
        }
      }
      ZrAllSet* extent = desc->MakeExtent(&db);
      if (extent == nullptr) return text + " no extent";
      extent->_Assign(resource);
      const std::string name = kind.name;
      text += QueriesOfOne(db, desc, {{name + " extent", extent}, {name + " set", &own}});
      delete extent;
    }
    return text + " close " + N(db.Close()) + N(master.Close());
  });
  EXPECT_EQ(queried,
            "open 0 named B extent 0 0: B2 named B set 0 0: B2 numbered B extent 0 0: B2 numbered B set 0 0: B2"
            " named C extent 0 0: C11 C12 C13 named C set 0 0: C11 C12 C13"
            " numbered C extent 0 0: C11 C12 C13 numbered C set 0 0: C11 C12 C13 close 00");
}

namespace {

// "Q": "n" (32 bits), "next" (on demand Q, "QOnDemand") and, in its second
// version, "m" as well.
int AddLinkedClass(ZrClassDict& dict, bool secondVersion) {
  ZrMetaPersClass* desc = Class(&dict, "Q", secondVersion ? "m" : nullptr);
  auto* next = new ZrOnDemandMember(&dict, nullptr, ZrNoSurrTuple);
  next->SetName(ZrString("next"));
  next->SetLinkName(ZrString("QOnDemand"));
  next->SetAccessMethod(ZR_BY_VALUE);
  desc->AppendMember(next);
  unsigned short flags = 0;
  int r = dict.AddDesc(desc, flags, 0, nullptr);
  if (r < 0 || secondVersion) return r;
  auto* od = new ZrMetaOnDemand(&dict, nullptr, ZrNoSurrTuple);
  od->SetName(ZrString("QOnDemand"));
  od->SetLinkName(ZrString("Q"));
  flags = 0;
  return dict.AddDesc(od, flags, 0, nullptr);
}

}  // namespace

// Q of "r2" (local 100, unique 10000) shares its local number with P of the
// imported "r1". A reference member of Q names another Q: it is set through
// a member accessor (its type check asks the master for the referenced
// class), read back in a new process, and still names that Q once the
// object is loaded in Q's next version (the conversion checks the reference
// against the target class; with local numbers it was set to null).
TEST_F(MasterFiles, AReferenceToAClassOfASecondSubDictionaryKeepsItsTarget) {
  IN_OWN_PROCESS();
  ASSERT_EQ(Make("r1", {"P"}), 0);
  {
    ZrClassDict dict;
    ASSERT_EQ(dict.Connect(ZrString("LOCAL")), 0);
    ASSERT_EQ(dict.Create(S("r2"), 4, 0, nullptr), 0);
    ASSERT_EQ(dict.BeginModify(), 0);
    ASSERT_GE(AddLinkedClass(dict, false), 0);
    ASSERT_EQ(dict.Link(), 0);
    ASSERT_EQ(dict.EndModify(), 0);
    ASSERT_EQ(dict.Close(), 0);
  }
  {
    ZrMasterDict master;
    ASSERT_EQ(CreateMaster(master, "r1"), 0);
    ASSERT_EQ(master.AddDictionary(S("r2")), 0);
    ASSERT_EQ(CreateDatabase(master), 0);
    ASSERT_EQ(master.Close(), 0);
  }
  const ZrClassId p(100, 0), q(10000, 0);
  // Q 1, then P 5 and Q 2 whose "next" names Q 1.
  std::vector<ZrObjId> ids;
  const std::string stored = StoreInChild(
      [&](ZrMasterDict& master, ZrBase& db, std::vector<ZrObjId>& made) {
        std::string text;
        ZrRef first;
        for (const auto& step : {std::make_pair(q, 1), std::make_pair(p, 5), std::make_pair(q, 2)}) {
          ZrObject* object = MakeObject(master, step.first);
          if (object == nullptr) return text + " not made";
          text += " set " + N(ZrMemberAccessor(object, ZrString("n")).Set(int32_t{step.second}));
          if (step.second == 2) {
            ZrOnDemand next(first, &db);
            text += " next " + N(ZrMemberAccessor(object, ZrString("next")).Set(next));
          }
          const int assigned = object->Assign(&db, nullptr);
          text += " store " + N(assigned) + N(object->Store(FLAT, nullptr, nullptr));
          ZrRef ref;
          object->GetRef(ref);
          if (step.second == 1) first = ref;
          text += " @" + Id(ref.classId);
          made.push_back(object->GetObjectId());
          object->Forget(nullptr, nullptr);
        }
        return text;
      },
      ids);
  ASSERT_EQ(stored,
            "open 0 set 0 store 00 @10000/0 set 0 store 00 @100/0 set 0 next 0 store 00 @10000/0 commit 0 close 00");
  ASSERT_EQ(ids.size(), 3u);

  // Q 2 loaded, its "next" followed: "class n -> class n".
  auto follow = [&] {
    ZrMasterDict master;
    ZrBase db;
    std::string text = "open " + N(OpenDatabase(master, db, 1));
    ZrOnDemand od(ZrRef(ids[2], 0, q), &db);
    ZrObject* object = nullptr;
    text += " get " + N(od.Get(object, nullptr, nullptr, 0));
    if (object == nullptr) return text;
    int32_t n = 0;
    ZrMemberAccessor(object, ZrString("n")).Get(n);
    ZrMetaType* desc = object->GetMetaTypeHandle()->GetClassDesc();
    text += " " + (desc != nullptr ? Text(desc->GetName()) + " v" + N(desc->GetClassId().version) : "?") + " " + N(n);
    ZrOnDemand next;
    text += " next " + N(ZrMemberAccessor(object, ZrString("next")).Get(next));
    text += " @" + Id(next.GetRef().classId) + " same " + N(next.GetRef().id.low == ids[0].low);
    ZrObject* target = nullptr;
    text += " get " + N(next.Get(target, nullptr, nullptr, 0));
    if (target != nullptr) {
      ZrMemberAccessor(target, ZrString("n")).Get(n);
      ZrMetaType* linked = target->GetMetaTypeHandle()->GetClassDesc();
      text += " " + (linked != nullptr ? Text(linked->GetName()) : "?") + " " + N(n);
      next.Unget(target, nullptr, nullptr);
    }
    od.Unget(object, nullptr, nullptr);
    return text + " close " + N(db.Close()) + N(master.Close());
  };
  EXPECT_EQ(InChild(follow), "open 0 get 0 Q v0 2 next 0 @10000/0 same 1 get 0 Q 1 close 00");

  // Q's second version, taken into the master.
  {
    ZrClassDict dict;
    ASSERT_EQ(OpenSub(dict, "r2"), 0);
    ASSERT_EQ(dict.BeginModify(), 0);
    ASSERT_GE(AddLinkedClass(dict, true), 0);
    ASSERT_EQ(dict.Link(), 0);
    ASSERT_EQ(dict.EndModify(), 0);
    ASSERT_EQ(dict.Close(), 0);
    ZrMasterDict master;
    ASSERT_EQ(master.Connect(ZrString("LOCAL")), 0);
    ASSERT_EQ(master.Update(S("M"), 0, nullptr), 0);
    ASSERT_EQ(master.Close(), 0);
  }
  EXPECT_EQ(InChild(follow), "open 0 get 0 Q v1 2 next 0 @10000/0 same 1 get 0 Q 1 close 00");
}

// S derives from R in "r2" (local 100 and 101, unique 10000 and 10001); Q
// of the imported "r1" has unique number 101, S's local one. A query of S
// over R's extent, over S's extent and over a set of R's and S's objects
// finds exactly the S objects that match: the classes derived from the
// query's are known by their unique numbers (with local numbers the S
// objects fell out of the narrowed query and Q's numbers counted as S's).
TEST_F(MasterFiles, AQueryOfADerivedClassOfASecondSubDictionaryFindsItsObjects) {
  IN_OWN_PROCESS();
  ASSERT_EQ(Make("r1", {"P", "Q"}), 0);
  {
    ZrClassDict dict;
    ASSERT_EQ(dict.Connect(ZrString("LOCAL")), 0);
    ASSERT_EQ(dict.Create(S("r2"), 4, 0, nullptr), 0);
    ASSERT_EQ(dict.BeginModify(), 0);
    unsigned short flags = 0;
    ASSERT_GE(dict.AddDesc(Class(&dict, "R"), flags, 0, nullptr), 0);
    ASSERT_GE(dict.AddDesc(Class(&dict, "S", nullptr, "R"), flags, 0, nullptr), 0);
    ASSERT_EQ(dict.Link(), 0);
    ASSERT_EQ(dict.EndModify(), 0);
    ASSERT_EQ(dict.Close(), 0);
  }
  {
    ZrMasterDict master;
    ASSERT_EQ(CreateMaster(master, "r1"), 0);
    ASSERT_EQ(master.AddDictionary(S("r2")), 0);
    ASSERT_EQ(CreateDatabase(master), 0);
    ASSERT_EQ(master.Close(), 0);
  }
  const ZrClassId q(101, 0), r(10000, 0), s(10001, 0);
  const std::pair<ZrClassId, int32_t> made[] = {{r, 1}, {r, 2}, {s, 3}, {s, 4}, {q, 5}};
  std::vector<ZrObjId> ids;
  const std::string stored = StoreInChild(
      [&](ZrMasterDict& master, ZrBase& db, std::vector<ZrObjId>& out) {
        std::string text;
        for (const auto& step : made) {
          if (!StoreNumbered(master, db, step.first, step.second, text, out)) return text + " not made";
        }
        return text;
      },
      ids);
  ASSERT_EQ(stored, "open 0 000@10000/0 000@10000/0 000@10001/0 000@10001/0 000@101/0 commit 0 close 00");

  const std::string queried = InChild([&] {
    ZrMasterDict master;
    ZrBase db;
    std::string text = "open " + N(OpenDatabase(master, db));
    ZrTransactionResource* resource = db.CurrentTransactionResource();
    auto classOf = [&](const ZrClassId& unique) {
      ZrMetaType* type = nullptr;
      master.FindDesc(type, unique);
      return type != nullptr ? type->Cast2ZrMetaPersClass() : nullptr;
    };
    ZrMetaPersClass* base = classOf(r);
    ZrMetaPersClass* derived = classOf(s);
    if (base == nullptr || derived == nullptr) return text + " no class";
    // Everything that holds objects goes before the database closes.
    {
      // R's and S's objects and Q's in a set of R.
      ZrCanonicObjectSet objects(ZrSET_L, &db);
      objects.SetIdentifiers(ZrClassIdentifier(), ZrCanonicIdentifierOf(base));
      objects._Assign(resource);
      for (size_t i = 0; i < 5; ++i) {
        ZrOnDemand od(ZrRef(ids[i], 0, made[i].first), &db);
        ZrObject* object = nullptr;
        if (od.Get(object, nullptr, nullptr, 0) == 0 && object != nullptr) {
          objects.Append(object, 0);
          od.Unget(object, nullptr, nullptr);
        }
      }
      text += " held " + N(objects.GetNum());
      std::unique_ptr<ZrAllSet> baseExtent(base->MakeExtent(&db));
      std::unique_ptr<ZrAllSet> derivedExtent(derived->MakeExtent(&db));
      if (baseExtent == nullptr || derivedExtent == nullptr) return text + " no extent";
      baseExtent->_Assign(resource);
      derivedExtent->_Assign(resource);
      text += QueriesOfOne(db, derived,
                           {{"R extent", baseExtent.get()}, {"S extent", derivedExtent.get()}, {"set", &objects}});
    }
    return text + " close " + N(db.Close()) + N(master.Close());
  });
  EXPECT_EQ(queried,
            "open 0 held 5 named R extent 0 0: S3 S4 named S extent 0 0: S3 S4 named set 0 0: S3 S4"
            " numbered R extent 0 0: S3 S4 numbered S extent 0 0: S3 S4 numbered set 0 0: S3 S4 close 00");
}
