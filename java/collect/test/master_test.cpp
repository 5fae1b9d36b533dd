// The collector on a database under a master dictionary: "B" of the first
// sub-dictionary and "C" of the second (numbered 10001 by the master), two
// unreachable objects of each.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "numberedmaster.h"
#include "ownprocess.h"
#include "tempdir.h"
#include "zrallset.h"
#include "zrinit.h"
#include "zrjgc.h"
#include "zrobjreg.h"
#include "zrtransaction.h"
#include "zrtrares.h"

namespace {

using namespace numberedmaster;

class MasterDatabase {
 public:
  MasterDatabase() : root_(dir_.path()) {
    std::ofstream(root_ + "/test.cfg") << "";
    setenv("ZRINIFILE", (root_ + "/test.cfg").c_str(), 1);
    started_ = InitZARN(ZrSingleTransaction, "gctest", 0) >= 0;
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
  }
  ~MasterDatabase() {
    ZrSetObjectRegistry(nullptr);
    DeinitZARN();
  }
  bool Started() const { return started_; }
  std::string Path(const char* name) const { return root_ + "/" + name; }

  // The master, its database and two objects each of B and C; an
  // attribute "ZrJWeak" of the second sub-dictionary when given.
  int Create(const char* cAttribute) {
    int r = MakeMaster(root_);
    if (r == 0 && cAttribute != nullptr) {
      ZrClassDict s2;
      r = s2.Connect(ZrString("LOCAL"));
      if (r == 0) r = s2.Open(ZrString(Path("s2").c_str()), 4, nullptr, 0);
      if (r == 0) r = s2.RegisterAliasClassName(ZrString(cAttribute), ZrString("ZrJWeak"), ZrString("C"));
      const int closed = s2.GetState() == ZrBaseOpened ? s2.Close() : 0;
      if (r == 0) r = closed;
    }
    if (r != 0) return r;
    return OnDatabase([](ZrMasterDict& master, ZrBase& db) {
      ZrTransaction* transaction = db.CurrentTransactionResource()->GetTransaction();
      int result = transaction->Begin() < 0 ? -4000 : 0;
      ZrRef stored;
      for (const ZrClassId& cls : {BClass(), BClass(), CClass(), CClass()}) {
        if (result == 0) result = Store(master, db, cls, 1, stored);
      }
      if (result == 0) result = transaction->Commit() < 0 ? -4000 : 0;
      DropLoadedObjects(db);
      return result;
    });
  }

  // The objects of a class by its name (-1 when they cannot be counted).
  int Count(const char* className) {
    int count = -1;
    OnDatabase([&](ZrMasterDict&, ZrBase& db) {
      ZrAllSet* extent = ZrAllSet::Make(&db, ZrString(className));
      if (extent == nullptr) return -1;
      count = 0;
      ZrOnDemand element;
      for (int got = extent->Get(element, 0, ZrSTART, nullptr, nullptr); got >= 0;
           got = extent->Get(element, 1, ZrCURRENT, nullptr, nullptr))
        ++count;
      delete extent;
      return 0;
    });
    return count;
  }

 private:
  template <class Step>
  int OnDatabase(Step step) {
    ZrMasterDict master;
    ZrBase db;
    int r = master.Connect(ZrString("LOCAL"));
    if (r == 0) r = master.Open(ZrString(Path("M").c_str()), 4, nullptr, 0);
    if (r == 0) r = db.Connect(ZrString("LOCAL"));
    if (r == 0) r = db.Open(ZrString(Path("db").c_str()), 2, &master, 0);
    if (r == 0) r = step(master, db);
    if (db.GetState() == ZrBaseOpened) db.Close();
    if (master.GetState() == ZrBaseOpened) master.Close();
    return r;
  }

  TempDir dir_;
  std::string root_;
  bool started_ = false;
};

// Collects the database of two objects each of B and C, C with the
// attribute when given: the swept count and the objects of C left.
void Collect(const char* cAttribute, int swept, int cLeft) {
  MasterDatabase db;
  ASSERT_TRUE(db.Started());
  ASSERT_EQ(db.Create(cAttribute), 0);
  ASSERT_EQ(db.Count("C"), 2);
  {
    ZrJGarbageCollector gc;
    EXPECT_EQ(gc.Run(ZrString(("zarn://LOCAL/" + db.Path("db")).c_str())), 0);
    EXPECT_EQ(gc.GetObjectCount(), 4u);
    EXPECT_EQ(gc.GetSweptCount(), swept);
  }
  EXPECT_EQ(db.Count("B"), 0);
  EXPECT_EQ(db.Count("C"), cLeft);
}

// The objects of every sub-dictionary's classes are walked: the weak ones
// that nothing reaches are deleted, the object count holds them all.
}  // namespace

TEST(MasterDictionary, ObjectsOfEverySubDictionaryAreCollected) {
  IN_OWN_PROCESS();
  Collect(nullptr, 4, 0);
}

// The master dictionary answers an attribute with the name of the
// sub-dictionary that holds it behind an "@": a class of the second
// sub-dictionary made strong by its attribute keeps its objects.
TEST(MasterDictionary, AClassMadeStrongInASubDictionaryKeepsItsObjects) {
  IN_OWN_PROCESS();
  Collect("C=strong", 2, 2);
}
