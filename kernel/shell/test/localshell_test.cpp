// The local database shell over a real database: batches of references
// that preload, refresh, delete, lock and verify seals through the
// administration and object manager of an open local database, batches
// built from sets, and the base running operations on its shells. Each
// test runs in a process of its own with the runtime started over a fresh
// directory.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "itemclass.h"
#include "ownprocess.h"
#include "tempdir.h"
#include "zradmin.h"
#include "zradmop.h"
#include "zrassoc.h"
#include "zrbase.h"
#include "zrdbshell.h"
#include "zrdictvers.h"
#include "zrexcoll.h"
#include "zrinit.h"
#include "zrmgr.h"
#include "zrobjreg.h"
#include "zrondemand.h"
#include "zrondset.h"
#include "zrroot.h"
#include "zrsealvfy.h"
#include "zrshcollop.h"
#include "zrtransaction.h"
#include "zrtrares.h"
#include "zrvarray.h"

namespace {

using Codes = std::vector<int>;

class LocalShell : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path();
    std::ofstream(root_ + "/test.cfg") << "";
    setenv("ZRINIFILE", (root_ + "/test.cfg").c_str(), 1);
    unsetenv("ZRPATH");
    ASSERT_GE(InitZARN(ZrSingleTransaction, "app", 1), 0);
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
  }
  void TearDown() override {
    ZrSetObjectRegistry(nullptr);
    DeinitZARN();
  }
  // The dictionary with "Item" and the database of it: 0 or the failure.
  int CreateAll() {
    ZrClassDict dict;
    int r = dict.Connect(ZrString("LOCAL"));
    if (r == 0) r = dict.Create(ZrString((root_ + "/items").c_str()), 4, 0, nullptr);
    if (r == 0) r = dict.BeginModify();
    if (r == 0) r = DeclareItem(dict);
    if (r == 0) r = dict.Link();
    if (r == 0) r = dict.EndModify();
    ZrDictVersInfo stamps;
    if (r == 0) r = dict.GetAdmin()->GetDictVersInfo(stamps);
    if (r != 0) return r;
    created_ = StampText(stamps.time1);
    modified_ = StampText(stamps.time2);
    ZrBase base;
    r = base.Connect(ZrString("LOCAL"));
    if (r == 0) r = base.Create(ZrString((root_ + "/db").c_str()), ZrString(""), &dict, nullptr);
    if (r == 0) r = base.Close();
    const int closed = dict.Close();
    return r != 0 ? r : closed;
  }
  int OpenAll(ZrClassDict& dict, ZrBase& db) {
    int r = dict.Connect(ZrString("LOCAL"));
    if (r == 0) r = dict.Open(ZrString((root_ + "/items").c_str()), 4, nullptr, 1);
    if (r == 0) r = db.Connect(ZrString("LOCAL"));
    if (r == 0) r = db.Open(ZrString((root_ + "/db").c_str()), 2, &dict, 1);
    return r;
  }
  static ZrTransaction* Transaction(ZrBase& db) {
    ZrTransactionResource* resource = db.CurrentTransactionResource();
    return resource != nullptr ? resource->GetTransaction() : nullptr;
  }
  // Items stored with the values in one committed transaction level.
  static std::vector<ZrRef> Store(ZrBase& db, const std::vector<int32_t>& values) {
    std::vector<ZrRef> refs;
    ZrTransaction* transaction = Transaction(db);
    EXPECT_GE(transaction->Begin(), 0);
    for (int32_t value : values) {
      auto* item = new Item(value);
      EXPECT_EQ(item->Assign(&db, nullptr), 0);
      EXPECT_GE(item->Store(FLAT, nullptr, nullptr), 0);
      ZrRef ref;
      item->GetRef(ref);
      refs.push_back(ref);
      item->Forget(nullptr, nullptr);
    }
    EXPECT_GE(transaction->Commit(), 0);
    return refs;
  }
  // The value the reference loads, or the load's code.
  static std::string Load(ZrBase& db, const ZrRef& ref) {
    ZrOnDemand od(ref, &db);
    ZrObject* object = nullptr;
    const int r = od.Get(object, nullptr, nullptr, 0);
    if (r != 0) return std::to_string(r);
    const std::string text = "value " + std::to_string(static_cast<Item*>(object)->value);
    od.Unget(object, nullptr, nullptr);
    return text;
  }
  static Codes CodesOf(const ZrExecutableCollection& batch) {
    Codes codes;
    for (uint32_t i = 0; i < batch.GetNum(); ++i) codes.push_back(batch.GetBody()->ExecElement(i)->GetErrCode());
    return codes;
  }

  TempDir dir_;
  std::string root_, created_, modified_;
  const ZrString schema_{"items"};
};

// A reference of the item class that names no stored object.
ZrRef Unstored() { return ZrRef(ZrObjId(0, 0x7ffff0, 0), 0, ZrClassId(100, 0)); }
// A reference of a class the dictionary does not hold.
ZrRef OfNoClass() { return ZrRef(ZrObjId(0, 0x7ffff1, 0), 0, ZrClassId(777, 0)); }

}  // namespace

// A preload through a reference reads the stored object's buffer (with and
// without force) and answers the element's code; a reference to nothing
// stored answers the read's -2017. A refresh batch reads each loaded
// object back from the database, over a value changed only in memory.
TEST_F(LocalShell, PreloadAndRefreshReadTheStoredBuffers) {
  IN_OWN_PROCESS();
  ASSERT_EQ(CreateAll(), 0);
  ZrAssoc assoc(&schema_, kItemRows, created_.c_str(), modified_.c_str());
  ZrClassDict dict;
  ZrBase db;
  ASSERT_EQ(OpenAll(dict, db), 0);
  const std::vector<ZrRef> refs = Store(db, {11, 12});
  const ZrString pattern("");
  for (unsigned short force : {0, 1}) {
    SCOPED_TRACE(force);
    ZrOnDemand od(refs[0], &db);
    EXPECT_EQ(od.PreLoad(pattern, nullptr, nullptr, force), 0);
    ZrOnDemand nothing(Unstored(), &db);
    EXPECT_EQ(nothing.PreLoad(pattern, nullptr, nullptr, force), -2017);
  }
  EXPECT_EQ(Load(db, refs[0]), "value 11");

  ZrOnDemand first(refs[0], &db), second(refs[1], &db);
  ZrObject* a = nullptr;
  ZrObject* b = nullptr;
  ASSERT_EQ(first.Get(a, nullptr, nullptr, 0), 0);
  ASSERT_EQ(second.Get(b, nullptr, nullptr, 0), 0);
  static_cast<Item*>(a)->value = 99;
  static_cast<Item*>(b)->value = 98;
  {
    ZrExecutableCollection batch(&db, nullptr);
    ASSERT_EQ(batch.Add(a), 0);
    ASSERT_EQ(batch.Add(b), 0);
    ZrRefreshOperation refresh(nullptr, nullptr);
    EXPECT_EQ(batch.Apply(&refresh), 0);
    EXPECT_EQ(CodesOf(batch), (Codes{0, 0}));
  }
  EXPECT_EQ(static_cast<Item*>(a)->value, 11);
  EXPECT_EQ(static_cast<Item*>(b)->value, 12);
  first.Unget(a, nullptr, nullptr);
  second.Unget(b, nullptr, nullptr);
  EXPECT_EQ(db.Close(), 0);
  EXPECT_EQ(dict.Close(), 0);
}

// Go-on mode commits each reference's delete on its own: a reference with
// a warning (2017, nothing stored) or a failure leaves the others deleted
// and the batch answers 4102. Stop mode runs one transaction over the
// batch: the failing reference's code stays, the others get -4103, and the
// delete done before the failure is undone. Both hold after the database
// is opened again.
TEST_F(LocalShell, DeleteBatchesCommitPerReferenceOrNotAtAll) {
  IN_OWN_PROCESS();
  ASSERT_EQ(CreateAll(), 0);
  ZrAssoc assoc(&schema_, kItemRows, created_.c_str(), modified_.c_str());
  std::vector<ZrRef> refs;
  int noClass = 0;
  {
    ZrClassDict dict;
    ZrBase db;
    ASSERT_EQ(OpenAll(dict, db), 0);
    refs = Store(db, {1, 2, 3, 4});
    {
      ZrExecutableCollection batch(&db, nullptr);
      for (const ZrRef& ref : {refs[0], Unstored(), OfNoClass(), refs[1]}) ASSERT_EQ(batch.Add(ref), 0);
      ZrDeleteOperation remove(FLAT, nullptr, nullptr, ZrContinueOnError);
      EXPECT_EQ(batch.Apply(&remove), 4102);
      const Codes codes = CodesOf(batch);
      EXPECT_EQ(codes[0], 0);
      EXPECT_EQ(codes[1], 2017);
      EXPECT_LT(codes[2], 0);
      EXPECT_EQ(codes[3], 0);
      noClass = codes[2];
    }
    {
      ZrExecutableCollection batch(&db, nullptr);
      for (const ZrRef& ref : {refs[2], OfNoClass(), refs[3]}) ASSERT_EQ(batch.Add(ref), 0);
      ZrDeleteOperation remove(FLAT, nullptr, nullptr, ZrStopOnError);
      EXPECT_EQ(batch.Apply(&remove), -4102);
      EXPECT_EQ(CodesOf(batch), (Codes{-4103, noClass, -4103}));
    }
    EXPECT_EQ(Load(db, refs[0]), "-2017");
    EXPECT_EQ(Load(db, refs[2]), "value 3");
    EXPECT_EQ(db.Close(), 0);
    EXPECT_EQ(dict.Close(), 0);
  }
  ZrClassDict dict;
  ZrBase db;
  ASSERT_EQ(OpenAll(dict, db), 0);
  EXPECT_EQ(Load(db, refs[0]), "-2017");
  EXPECT_EQ(Load(db, refs[1]), "-2017");
  EXPECT_EQ(Load(db, refs[2]), "value 3");
  EXPECT_EQ(Load(db, refs[3]), "value 4");
  EXPECT_EQ(db.Close(), 0);
  EXPECT_EQ(dict.Close(), 0);
}
