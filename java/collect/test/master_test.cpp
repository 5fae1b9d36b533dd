// The collector on a database under a master dictionary: "B" of the first
// sub-dictionary "s1", "C" (numbered 10001 by the master) and "D", derived
// from "C" (10002), of the second "s2", two unreachable objects of each.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "numberedmaster.h"
#include "ownprocess.h"
#include "tempdir.h"
#include "zrallset.h"
#include "zrcluster.h"
#include "zrinherit.h"
#include "zrinit.h"
#include "zrjgc.h"
#include "zrobjreg.h"
#include "zrtransaction.h"
#include "zrtrares.h"

namespace {

using namespace numberedmaster;

// The master's number of D of "s2".
ZrClassId DClass() { return ZrClassId(10002, 0); }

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

  // The master, its database and two objects each of B, C and D, and
  // `systemObjects` clusters (a weak class of the system, which every
  // sub-dictionary lists); an attribute "ZrJWeak" of C when given.
  int Create(const char* cAttribute, int systemObjects = 0) {
    int r = MakeSub(Path("s1"), {"A", "B"});
    if (r == 0) r = MakeSecond(cAttribute);
    ZrMasterDict master;
    if (r == 0) r = master.Connect(ZrString("LOCAL"));
    ZrParameterSet parameters;
    parameters.Append(ZrString("Import"), ZrString(Path("s1").c_str()), 0);
    if (r == 0) r = master.Create(ZrString(Path("M").c_str()), 4, 0, &parameters);
    if (r == 0) r = master.AddDictionary(ZrString(Path("s2").c_str()));
    ZrBase maker;
    if (r == 0) r = maker.Connect(ZrString("LOCAL"));
    if (r == 0) r = maker.Create(ZrString(Path("db").c_str()), ZrString(""), &master, nullptr);
    if (r == 0) r = maker.Close();
    const int closed = master.GetState() == ZrBaseOpened ? master.Close() : 0;
    if (r == 0) r = closed;
    if (r != 0) return r;
    return OnDatabase([systemObjects](ZrMasterDict& master, ZrBase& db) {
      ZrTransaction* transaction = db.CurrentTransactionResource()->GetTransaction();
      int result = transaction->Begin() < 0 ? -4000 : 0;
      ZrRef stored;
      for (const ZrClassId& cls : {BClass(), BClass(), CClass(), CClass(), DClass(), DClass()}) {
        if (result == 0) result = Store(master, db, cls, 1, stored);
      }
      for (int i = 0; i < systemObjects && result == 0; ++i) {
        auto* cluster = new ZrCluster(static_cast<uint32_t>(i));
        result = cluster->Assign(&db, nullptr);
        if (result == 0) result = cluster->Store(FLAT, nullptr, nullptr);
        cluster->Forget(nullptr, nullptr);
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
  // "s2": A, C and D derived from C, with the attribute of C.
  int MakeSecond(const char* cAttribute) {
    ZrClassDict dict;
    int r = dict.Connect(ZrString("LOCAL"));
    if (r == 0) r = dict.Create(ZrString(Path("s2").c_str()), 4, 0, nullptr);
    if (r == 0) r = dict.BeginModify();
    for (const char* cls : {"A", "C", "D"}) {
      ZrMetaPersClass* desc = NumberedClass(&dict, cls);
      if (cls[0] == 'D') {
        auto* inherit = new ZrInherit(&dict, nullptr, ZrNoSurrTuple);
        inherit->SetBaseName(ZrString("C"));
        desc->AppendInherit(inherit);
      }
      unsigned short flags = 0;
      if (r == 0) r = dict.AddDesc(desc, flags, 0, nullptr);
    }
    if (r == 0) r = dict.Link();
    if (r == 0) r = dict.EndModify();
    if (r == 0 && cAttribute != nullptr)
      r = dict.RegisterAliasClassName(ZrString(cAttribute), ZrString("ZrJWeak"), ZrString("C"));
    const int closed = dict.GetState() == ZrBaseOpened ? dict.Close() : 0;
    return r != 0 ? r : closed;
  }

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

// Collects the database of two objects each of B, C and D, C with the
// attribute when given: the swept count and the objects of C and D left.
void Collect(const char* cAttribute, int swept, int cdLeft) {
  MasterDatabase db;
  ASSERT_TRUE(db.Started());
  ASSERT_EQ(db.Create(cAttribute), 0);
  ASSERT_EQ(db.Count("C"), 4);  // the extent of C holds those of D
  ASSERT_EQ(db.Count("D"), 2);
  {
    ZrJGarbageCollector gc;
    EXPECT_EQ(gc.Run(ZrString(("zarn://LOCAL/" + db.Path("db")).c_str())), 0);
    EXPECT_EQ(gc.GetObjectCount(), 6u);
    EXPECT_EQ(gc.GetSweptCount(), swept);
  }
  EXPECT_EQ(db.Count("B"), 0);
  EXPECT_EQ(db.Count("C"), cdLeft);
  EXPECT_EQ(db.Count("D"), cdLeft / 2);
}

}  // namespace

// Every sub-dictionary lists the classes of the system under one number:
// their objects are walked once, so that the two unreachable clusters
// count once each in the mark and are deleted once in the sweep; a second
// run finds the database empty.
TEST(MasterDictionary, ObjectsOfASystemClassAreWalkedOnce) {
  IN_OWN_PROCESS();
  MasterDatabase db;
  ASSERT_TRUE(db.Started());
  ASSERT_EQ(db.Create(nullptr, 2), 0);
  ASSERT_EQ(db.Count("ZrCluster"), 2);
  {
    ZrJGarbageCollector gc;
    EXPECT_EQ(gc.Run(ZrString(("zarn://LOCAL/" + db.Path("db")).c_str())), 0);
    EXPECT_EQ(gc.GetObjectCount(), 8u);
    EXPECT_EQ(gc.GetSweptCount(), 8);
  }
  EXPECT_EQ(db.Count("ZrCluster"), 0);
  EXPECT_EQ(db.Count("B"), 0);
  ZrJGarbageCollector again;
  EXPECT_EQ(again.Run(ZrString(("zarn://LOCAL/" + db.Path("db")).c_str())), 0);
  EXPECT_EQ(again.GetObjectCount(), 0u);
  EXPECT_EQ(again.GetSweptCount(), 0);
}

TEST(MasterDictionary, ObjectsOfEverySubDictionaryAreCollected) {
  IN_OWN_PROCESS();
  Collect(nullptr, 6, 0);
}

// The master dictionary answers an attribute with the name of the
// sub-dictionary that holds it behind an "@": a class of the second
// sub-dictionary made strong by its attribute keeps its objects, and so
// does the class derived from it.
TEST(MasterDictionary, AClassMadeStrongInASubDictionaryKeepsItsObjects) {
  IN_OWN_PROCESS();
  Collect("C=strong", 2, 4);
}
