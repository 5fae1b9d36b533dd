// The local database end to end: the runtime started over a configuration
// of its own, a dictionary and a database created in a fresh directory, a
// forked child that stores 10,000 objects of an indexed class in one batch
// transaction, commits and is killed right after the commit returns; the
// parent reopens the database, loads every object by the reference the
// child wrote down before the commit, and walks the class extent by the
// index in key order and reversed.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "ownprocess.h"
#include "setfixture.h"
#include "tempdir.h"
#include "zrclassdict.h"
#include "zrinit.h"
#include "zrroot.h"

namespace {

const int kObjects = 10000;

// The value of object i: a permutation, so that key order is not store order.
int32_t ValueOf(int i) { return static_cast<int32_t>((i * 7919) % kObjects); }

}  // namespace

// Waits for classes declared with a member index through the dictionary, and member indexing at store.
TEST(LocalDatabase, DISABLED_ObjectsStoredByAKilledChildAreLoadedAndWalkedByIndex) {
  IN_OWN_PROCESS();
  TempDir dir;
  const std::string root = dir.path();
  std::ofstream(root + "/test.cfg") << "";
  setenv("ZRINIFILE", (root + "/test.cfg").c_str(), 1);
  ASSERT_GE(InitZARN(ZrSingleTransaction, "app", 0), 0);
  {
    ZrClassDict dict;
    ASSERT_EQ(dict.Connect(ZrString("LOCAL")), 0);
    ASSERT_EQ(dict.baseOpen(ZrString((root + "/dict").c_str()), 4, 1, &dict, nullptr), 0);
    ZrBase base;
    ASSERT_EQ(base.Connect(ZrString("LOCAL")), 0);
    ASSERT_EQ(base.Create(ZrString((root + "/db").c_str()), ZrString(""), &dict, nullptr), 0);
    ASSERT_EQ(base.Close(), 0);

    const std::string refs = root + "/refs";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ZrBase db;
      if (db.Connect(ZrString("LOCAL")) != 0 || db.Open(ZrString((root + "/db").c_str()), 2, &dict, 0) != 0) _exit(2);
      ZrTransaction transaction;
      auto* batch = new ZrBatchTransaction(&db);
      if (transaction.AttachResource(batch) != 0) _exit(3);
      ZrBase::ZARN()->SetCurrentTransaction(&transaction);
      if (transaction.Begin() < 0) _exit(4);
      std::FILE* out = std::fopen(refs.c_str(), "w");
      for (int i = 0; i < kObjects; ++i) {
        auto* item = new Item(ValueOf(i));
        if (item->_Assign(&db, nullptr) != 0 || item->Store(FLAT, nullptr, nullptr) < 0) _exit(5);
        std::fprintf(out, "%u %d\n", item->GetObjectId().low, static_cast<int>(item->value));
        item->Forget(nullptr, nullptr);
      }
      std::fclose(out);
      if (transaction.Commit() < 0) _exit(6);
      raise(SIGKILL);
      _exit(7);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    ZrBase db;
    ASSERT_EQ(db.Connect(ZrString("LOCAL")), 0);
    ASSERT_EQ(db.Open(ZrString((root + "/db").c_str()), 2, &dict, 0), 0);
    std::ifstream in(refs);
    unsigned low = 0;
    int value = 0;
    int loaded = 0;
    while (in >> low >> value) {
      ZrOnDemand od(ZrRef(ZrObjId(0, low, 0), 0, ZrClassId(300, 0)), &db);
      ZrObject* object = nullptr;
      ASSERT_EQ(od.Get(object, nullptr, nullptr, 0), 0) << low;
      EXPECT_EQ(static_cast<Item*>(object)->value, value);
      od.Unget(object, nullptr, nullptr);
      ++loaded;
    }
    EXPECT_EQ(loaded, kObjects);
    ItemExtent extent(&db, nullptr);
    for (int order : {0, 1}) {
      ASSERT_EQ(extent.SortBy(ZrString("value"), static_cast<ZrSortOp>(order)), 0);
      int seen = 0;
      int32_t previous = order == 0 ? -1 : kObjects;
      ZrObject* object = nullptr;
      for (int result = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr); result == 0;
           result = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
        const int32_t v = static_cast<Item*>(object)->value;
        EXPECT_TRUE(order == 0 ? v > previous : v < previous) << v;
        previous = v;
        ++seen;
        extent.Unget(object, nullptr, nullptr);
      }
      EXPECT_EQ(seen, kObjects);
    }
    db.Close();
  }
  DeinitZARN();
}
