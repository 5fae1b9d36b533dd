// Statements over a database of a master dictionary: sub-dictionary "s1"
// (imported) holds A and B, "s2" holds A and C, so C of "s2" shares its
// local number 101 with B of "s1" while the master numbers C 10001. An
// extent of each class, declared or taken by its name, delivers only that
// class's objects, with and without a condition on a member.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "dictruntime.h"
#include "numberedmaster.h"
#include "ownprocess.h"
#include "tempdir.h"
#include "zrinit.h"
#include "zrobjreg.h"
#include "zrobjset.h"
#include "zroql.h"
#include "zroqlhandle.h"
#include "zrtransaction.h"
#include "zrtrares.h"

namespace {

using namespace numberedmaster;

class MasterDatabaseStatements : public DictionaryRuntime {
 protected:
  MasterDatabaseStatements() : DictionaryRuntime("") {}
  ZrString S(const char* name) const { return ZrString((root_ + "/" + name).c_str()); }
  // The statement's code and the objects it delivers as "<class><n>".
  static std::string Select(ZrBase& db, const char* statement) {
    ZrOql oql(&db);
    ZrOqlResult* result = nullptr;
    const int rc = oql.Query(ZrString(statement), result);
    std::string text = std::to_string(rc) + ":";
    if (rc < 0) {
      ZrString messages;
      oql.GetOqlErrMsg(messages);
      text += " " + std::string(messages.StrGet() != nullptr ? messages.StrGet() : "");
    }
    ZrObjectSet* set = result != nullptr ? result->cast2ZrOnDemandSet() : nullptr;
    if (result != nullptr && set == nullptr) set = result->cast2ZrObjectSet();
    if (result != nullptr && set == nullptr) set = result->cast2ZrAllSet();
    if (set != nullptr) text += Contents(*set);
    delete result;
    return text;
  }
};

TEST_F(MasterDatabaseStatements, AnExtentOfAClassOfTheSecondSubDictionaryHoldsOnlyThatClassesObjects) {
  IN_OWN_PROCESS();
  ASSERT_EQ(MakeMaster(root_), 0);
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
  ZrRef stored;
  for (int32_t n : {1, 2}) ASSERT_EQ(Store(master, db, BClass(), n, stored), 0) << n;
  for (int32_t n : {1, 12, 13}) ASSERT_EQ(Store(master, db, CClass(), n, stored), 0) << n;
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
  DropLoadedObjects(db);
  EXPECT_EQ(db.Close(), 0);
  EXPECT_EQ(master.Close(), 0);
}

}  // namespace
