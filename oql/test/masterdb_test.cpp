// Statements over a database of a master dictionary: sub-dictionary "s1"
// (imported) holds A and B, "s2" holds A and C, so C of "s2" shares its
// local number 101 with B of "s1" while the master numbers C 10001. An
// extent of each class, declared or taken by its name, delivers only that
// class's objects, with and without a condition on a member.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <string>

#include "ownprocess.h"
#include "tempdir.h"
#include "zradmin.h"
#include "zrcanonobj.h"
#include "zrclassdict.h"
#include "zrinit.h"
#include "zrmember.h"
#include "zrmemberaccessor.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrmgr.h"
#include "zrobjreg.h"
#include "zrobjset.h"
#include "zrobjspace.h"
#include "zroql.h"
#include "zroqlhandle.h"
#include "zrparset.h"
#include "zrtransaction.h"
#include "zrtrares.h"
#include "zrtypemgr.h"

namespace {

std::string N(long value) { return std::to_string(value); }
std::string Text(const ZrString& s) { return s.StrGet() != nullptr ? s.StrGet() : ""; }

// A class with the 32-bit member "n".
ZrMetaPersClass* Class(ZrClassDict* dict, const char* name) {
  auto* desc = new ZrMetaPersClass(dict, nullptr, ZrNoSurrTuple);
  desc->SetName(ZrString(name));
  auto* member = new ZrTypeMember(dict, nullptr, ZrNoSurrTuple);
  member->SetName(ZrString("n"));
  member->SetTypeId(kZrTypeLong);
  desc->AppendMember(member);
  return desc;
}

class MasterDatabaseStatements : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path();
    std::ofstream(root_ + "/test.cfg") << "";
    setenv("ZRINIFILE", (root_ + "/test.cfg").c_str(), 1);
    ASSERT_GE(InitZARN(ZrSingleTransaction, "app", 0), 0);
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
  }
  void TearDown() override {
    ZrSetObjectRegistry(nullptr);
    DeinitZARN();
  }
  ZrString S(const char* name) const { return ZrString((root_ + "/" + name).c_str()); }
  int MakeSub(const char* name, std::initializer_list<const char*> classes) {
    ZrClassDict dict;
    int r = dict.Connect(ZrString("LOCAL"));
    if (r == 0) r = dict.Create(S(name), 4, 0, nullptr);
    if (r == 0) r = dict.BeginModify();
    for (const char* cls : classes) {
      unsigned short flags = 0;
      if (r >= 0) r = dict.AddDesc(Class(&dict, cls), flags, 0, nullptr);
    }
    if (r >= 0) r = dict.Link();
    if (r >= 0) r = dict.EndModify();
    const int closed = dict.Close();
    return r < 0 ? r : closed;
  }
  // The master "M" of "s1" (imported) and "s2", and the database "db".
  void MakeMaster() {
    ASSERT_EQ(MakeSub("s1", {"A", "B"}), 0);
    ASSERT_EQ(MakeSub("s2", {"A", "C"}), 0);
    ZrMasterDict master;
    ASSERT_EQ(master.Connect(ZrString("LOCAL")), 0);
    ZrParameterSet parameters;
    parameters.Append(ZrString("Import"), S("s1"), 0);
    ASSERT_EQ(master.Create(S("M"), 4, 0, &parameters), 0);
    ASSERT_EQ(master.AddDictionary(S("s2")), 0);
    ZrBase db;
    ASSERT_EQ(db.Connect(ZrString("LOCAL")), 0);
    ASSERT_EQ(db.Create(S("db"), ZrString(""), &master, nullptr), 0);
    ASSERT_EQ(db.Close(), 0);
    ASSERT_EQ(master.Close(), 0);
  }
  // A generic object of the class the master numbers `unique`, stored.
  static int Store(ZrMasterDict& master, ZrBase& db, const ZrClassId& unique, int32_t value) {
    ZrMetaType* type = nullptr;
    master.FindDesc(type, unique);
    ZrMetaPersClass* desc = type != nullptr ? type->Cast2ZrMetaPersClass() : nullptr;
    if (desc == nullptr) return -1;
    auto* object = static_cast<ZrObject*>(ZrCanonicMakeObject(desc, nullptr, nullptr, ZrNoSurrTuple, nullptr));
    if (object == nullptr) return -1;
    int r = ZrMemberAccessor(object, ZrString("n")).Set(value);
    if (r == 0) r = object->Assign(&db, nullptr);
    if (r == 0) r = object->Store(FLAT, nullptr, nullptr);
    object->Forget(nullptr, nullptr);
    return r < 0 ? r : 0;
  }
  // The statement's code and the objects it delivers as "<class><n>".
  static std::string Select(ZrBase& db, const char* statement) {
    ZrOql oql(&db);
    ZrOqlResult* result = nullptr;
    const int rc = oql.Query(ZrString(statement), result);
    std::string text = N(rc) + ":";
    if (rc < 0) {
      ZrString messages;
      oql.GetOqlErrMsg(messages);
      text += " " + Text(messages);
    }
    ZrObjectSet* set = result != nullptr ? result->cast2ZrOnDemandSet() : nullptr;
    if (result != nullptr && set == nullptr) set = result->cast2ZrObjectSet();
    if (result != nullptr && set == nullptr) set = result->cast2ZrAllSet();
    if (set != nullptr) {
      ZrObject* object = nullptr;
      for (int r = set->baseGet(&object, 0, ZrSTART, nullptr, nullptr); r == 0;
           r = set->baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
        ZrMetaType* found = object->GetMetaTypeHandle()->GetClassDesc();
        int32_t n = 0;
        ZrMemberAccessor(object, ZrString("n")).Get(n);
        text += " " + (found != nullptr ? Text(found->GetName()) : "?") + N(n);
        set->Unget(object, nullptr, nullptr);
      }
    }
    delete result;
    return text;
  }

  TempDir dir_;
  std::string root_;
};

TEST_F(MasterDatabaseStatements, AnExtentOfAClassOfTheSecondSubDictionaryHoldsOnlyThatClassesObjects) {
  IN_OWN_PROCESS();
  ASSERT_NO_FATAL_FAILURE(MakeMaster());
  ZrMasterDict master;
  ZrBase db;
  ASSERT_EQ(master.Connect(ZrString("LOCAL")), 0);
  ASSERT_EQ(master.Open(S("M"), 4, nullptr, 0), 0);
  ASSERT_EQ(db.Connect(ZrString("LOCAL")), 0);
  ASSERT_EQ(db.Open(S("db"), 2, &master, 0), 0);
  ZrTransactionResource* resource = db.CurrentTransactionResource();
  ZrTransaction* transaction = resource != nullptr ? resource->GetTransaction() : nullptr;
  ASSERT_NE(transaction, nullptr);
  ASSERT_GE(transaction->Begin(), 0);
  // B of "s1" is 101 in the master, C of "s2" (local 101) is 10001.
  for (int32_t n : {1, 2}) ASSERT_EQ(Store(master, db, ZrClassId(101, 0), n), 0) << n;
  for (int32_t n : {1, 12, 13}) ASSERT_EQ(Store(master, db, ZrClassId(10001, 0), n), 0) << n;
  ASSERT_GE(transaction->Commit(), 0);
  ASSERT_GE(transaction->Begin(), 0);
  const struct {
    const char* statement;
    const char* expected;
  } cases[] = {
      {"define extent cs for C; cs", "0: C1 C12 C13"},
      {"define extent bs for B; bs", "0: B1 B2"},
      {"define extent cs for C; select c from c in cs", "0: C1 C12 C13"},
      {"define extent cs for C; select c from c in cs where c.n > 1", "0: C12 C13"},
      {"define extent cs for C; select c from c in cs where c.n = 1", "0: C1"},
      {"define extent bs for B; select b from b in bs where b.n > 0", "0: B1 B2"},
      {"select c from c in CExtent where c.n < 13", "0: C1 C12"},
      {"select b from b in BExtent where b.n = 1", "0: B1"},
  };
  for (const auto& c : cases) EXPECT_EQ(Select(db, c.statement), c.expected) << c.statement;
  ASSERT_GE(transaction->Commit(), 0);
  // The loaded objects go before the database closes.
  ZrMgr* mgr = db.GetAdmin() != nullptr ? db.GetAdmin()->GetZrMgr() : nullptr;
  if (mgr != nullptr) {
    ZrObjectSpace& space = mgr->GetObjectSpace();
    while (ZrObject* object = space.GetNth(0)) {
      ZrRef ref;
      object->GetRef(ref);
      if (space.Remove(ref.id, object) != 0) break;
      delete object;
    }
  }
  EXPECT_EQ(db.Close(), 0);
  EXPECT_EQ(master.Close(), 0);
}

}  // namespace
