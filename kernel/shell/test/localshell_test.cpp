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
#include "zraccdir.h"
#include "zrconfig.h"
#include "ownprocess.h"
#include "tempdir.h"
#include "zradmin.h"
#include "zradminl.h"
#include "zradmop.h"
#include "zrassoc.h"
#include "zrbuf.h"
#include "zrbase.h"
#include "zrdbshell.h"
#include "zrdictvers.h"
#include "zrexcoll.h"
#include "zrinit.h"
#include "zrjavabufwalk.h"
#include "zrmgr.h"
#include "zrobjreg.h"
#include "zrobjset.h"
#include "zrparset.h"
#include "zrrepswitch.h"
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

// A set of pointers to items.
class ItemSet : public ZrObjectSet {
 public:
  explicit ItemSet(ZrBase* base) : ZrObjectSet(ZrACCESS_POINTER, ZrSET_L, base, 0, nullptr) {}
  const ZrClassIdentifier& GetDescIdentifier() const override { return kItemClass; }
};

class LocalShell : public ::testing::Test {
 protected:
  virtual ZrTransactionBehavior Behaviour() const { return ZrSingleTransaction; }
  void SetUp() override {
    root_ = dir_.path();
    std::ofstream(root_ + "/test.cfg") << "";
    setenv("ZRINIFILE", (root_ + "/test.cfg").c_str(), 1);
    unsetenv("ZRPATH");
    ASSERT_GE(InitZARN(Behaviour(), "app", 1), 0);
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
  // Items stored with the values in one committed transaction level (of
  // the given transaction, else of the current one).
  static std::vector<ZrRef> Store(ZrBase& db, const std::vector<int32_t>& values, ZrTransaction* given = nullptr) {
    std::vector<ZrRef> refs;
    ZrTransaction* transaction = given != nullptr ? given : Transaction(db);
    EXPECT_GE(transaction->Begin(), 0);
    for (int32_t value : values) {
      auto* item = new Item(value);
      EXPECT_EQ(item->Assign(&db, given), 0);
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
  static Codes CodesOf(const ZrExecutableCollection& batch) { return CodesOf(*batch.GetBody()); }
  static Codes CodesOf(const _ZrExecutableCollection& collection) {
    Codes codes;
    for (uint32_t i = 0; i < collection.GetCount(); ++i) codes.push_back(collection.ExecElement(i)->GetErrCode());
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

// A preload naming an access pattern of the dictionary's directory reads
// its buffers with that pattern active and gives the resource its earlier
// pattern back; an empty name leaves the active one; an unknown name is
// refused before anything is read.
TEST_F(LocalShell, APreloadReadsWithItsAccessPatternActive) {
  IN_OWN_PROCESS();
  ASSERT_EQ(CreateAll(), 0);
  ZrAssoc assoc(&schema_, kItemRows, created_.c_str(), modified_.c_str());
  ZrClassDict dict;
  ZrBase db;
  ASSERT_EQ(OpenAll(dict, db), 0);
  const std::vector<ZrRef> refs = Store(db, {11});
  ZrConfig* config = ZrBase::ZARN()->GetConfig();
  const ZrString section[] = {ZrString("schemata"), dict.GetLogicalName(), ZrString("accessPatterns"), ZrString()};
  const ZrString first[] = {section[0], section[1], section[2], ZrString("first"), ZrString()};
  config->Set(ZrString("resolveNames"), ZrString("0"), section);
  config->Set(ZrString("usedPatterns"), ZrString("first"), section);
  config->Set(ZrString("pattern"), ZrString("*.Nobody.customer"), first);
  _ZrAccessPatternDir* directory = nullptr;
  ASSERT_EQ(_ZrAccessPatternDir::CreateAccessPatternDir(&dict, directory), 0);
  dict.SetAccessPatternDir(directory, _ZrAccessPatternDir::Destroy);
  uint16_t number = 0;
  ASSERT_EQ(directory->FindPattern(ZrString("first"), number), 0);

  class Recording : public ZrLocalDatabaseShell {
   public:
    using ZrLocalDatabaseShell::ZrLocalDatabaseShell;
    int GetObjectBuffer(_ZrIndexedExecutableCollection* collection, const ZrLockSpec* lock,
                        const ZrWatchSpec* watch, int behaviour, ZrPCBufCollection* buffers, int mode) override {
      seen.push_back(collection->GetResource()->GetActiveAccessPatternId());
      return ZrLocalDatabaseShell::GetObjectBuffer(collection, lock, watch, behaviour, buffers, mode);
    }
    std::vector<int> seen;
  } shell(&db, dynamic_cast<ZrLocalAdmin*>(db.GetAdmin()));
  ZrTransactionResource* resource = db.CurrentTransactionResource();
  ASSERT_NE(resource, nullptr);
  resource->SetActiveAccessPatternId(3);
  const struct {
    const char* pattern;
    int answer;
    std::vector<int> seen;
  } cases[] = {{"first", 0, {number}}, {"", 0, {3}}, {"third", -4107, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    shell.seen.clear();
    _ZrIndexedExecutableCollection collection(&db, nullptr);
    ASSERT_EQ(collection.Add(refs[0]), 0);
    const ZrString name(c.pattern);
    EXPECT_EQ(shell.PreLoad(&collection, nullptr, nullptr, 0, nullptr, &name, 0), c.answer);
    EXPECT_EQ(shell.seen, c.seen);
    EXPECT_EQ(resource->GetActiveAccessPatternId(), 3);
  }
  EXPECT_EQ(db.Close(), 0);
  EXPECT_EQ(dict.Close(), 0);
}

// The answer and the references' codes of a buffer fetch. The refresh
// after a fail-over (mode 5) marks a reference to an object that is not
// stored with 4103 and does not count it, writes no other code into its
// reference, and still answers the batch with a failure: 4102, or -4102
// with a stop at the first error, where the other references get -4103.
TEST_F(LocalShell, AFetchAnswersItsFailuresInEveryMode) {
  IN_OWN_PROCESS();
  ASSERT_EQ(CreateAll(), 0);
  ZrAssoc assoc(&schema_, kItemRows, created_.c_str(), modified_.c_str());
  ZrClassDict dict;
  ZrBase db;
  ASSERT_EQ(OpenAll(dict, db), 0);
  const std::vector<ZrRef> refs = Store(db, {11, 12});
  ZrLocalDatabaseShell shell(&db, dynamic_cast<ZrLocalAdmin*>(db.GetAdmin()));
  const struct {
    int mode;
    int behaviour;
    std::vector<ZrRef> batch;
    int answer;
    Codes codes;
  } cases[] = {
      {0, 0, {refs[0], OfNoClass(), Unstored()}, 4102, {0, -2090, -2017}},
      {4, 0, {refs[0], OfNoClass(), Unstored()}, 4102, {0, -2090, -2017}},
      {5, 0, {refs[0], Unstored()}, 0, {0, 4103}},
      {5, 0, {refs[0], OfNoClass(), Unstored()}, 4102, {0, 0, 4103}},
      {5, 1, {refs[0], Unstored(), refs[1]}, 0, {0, 4103, 0}},
      {5, 1, {refs[0], Unstored(), OfNoClass(), refs[1]}, -4102, {-4103, -4103, 0, -4103}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + " behaviour " + std::to_string(c.behaviour) + " of " +
                 std::to_string(c.batch.size()));
    _ZrIndexedExecutableCollection collection(&db, nullptr);
    for (const ZrRef& ref : c.batch) ASSERT_EQ(collection.Add(ref), 0);
    ZrPCBufCollection buffers(8);
    EXPECT_EQ(shell.GetObjectBuffer(&collection, nullptr, nullptr, c.behaviour, &buffers, c.mode), c.answer);
    EXPECT_EQ(CodesOf(collection), c.codes);
  }
  EXPECT_EQ(db.Close(), 0);
  EXPECT_EQ(dict.Close(), 0);
}

// With the application's classes open, a class id of no class that comes
// from outside (a reference's class, a stored record's header) is looked
// up without an assertion that stops the process: a reference of it has
// no class description, a record of it is refused by the Java buffer walk
// (-2002) as without the application's classes, and the dictionary goes
// on serving its classes.
TEST_F(LocalShell, AClassIdOfNoClassFromOutsideFindsNoDescription) {
  IN_OWN_PROCESS();
  ASSERT_EQ(CreateAll(), 0);
  ZrAssoc assoc(&schema_, kItemRows, created_.c_str(), modified_.c_str());
  ZrClassDict dict;
  ZrBase db;
  ASSERT_EQ(OpenAll(dict, db), 0);
  ASSERT_NE(dict.AreApplicationClassesOpen(), 0);
  const std::vector<ZrRef> refs = Store(db, {11});
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ZrOnDemand od(OfNoClass(), &db);
    EXPECT_EQ(od.GetDescClass(), nullptr);
    ZrObjId id(0, 7, 0);
    unsigned short exists = 0;
    ZrPersClassBuffer buffer(db.CurrentTransactionResource(), id, 0, 0, exists, FLAT);
    ZrRecordHeader header(ZrRef(id, 0, ZrClassId(778, 1)));
    buffer.WriteHeader(header);
    unsigned char out[16];
    ZrJavaBufferWalker walker(&db, out, sizeof out);
    EXPECT_EQ(walker(&buffer), -2002);
    EXPECT_EQ(walker.GetLength(), 0u);
  }
  ZrOnDemand item(refs[0], &db);
  ZrMetaClass* cls = item.GetDescClass();
  ASSERT_NE(cls, nullptr);
  EXPECT_EQ(std::string(cls->GetName().StrGet()), "Item");
  EXPECT_EQ(Load(db, refs[0]), "value 11");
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
      // refs[1] as its object in memory.
      ZrOnDemand od(refs[1], &db);
      ZrObject* loaded = nullptr;
      ASSERT_EQ(od.Get(loaded, nullptr, nullptr, 0), 0);
      ZrExecutableCollection batch(&db, nullptr);
      for (const ZrRef& ref : {refs[0], Unstored(), OfNoClass()}) ASSERT_EQ(batch.Add(ref), 0);
      ASSERT_EQ(batch.Add(loaded), 0);
      ZrDeleteOperation remove(FLAT, nullptr, nullptr, ZrContinueOnError);
      EXPECT_EQ(batch.Apply(&remove), 4102);
      // The deleted object left its entry: a load reads the database.
      EXPECT_EQ(Load(db, refs[1]), "-2017");
      EXPECT_EQ(loaded->Forget(nullptr, nullptr), 0);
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

namespace {

// Transactions are given to every call.
class LocalShellTwoUsers : public LocalShell {
 protected:
  ZrTransactionBehavior Behaviour() const override { return ZrMultipleTransactions; }
  // Items stored by a transaction of their own in an open of their own:
  // 0 or the failing open or close.
  int StoreApart(const std::vector<int32_t>& values, std::vector<ZrRef>& refs) {
    ZrClassDict dict;
    ZrBase db;
    int r = OpenAll(dict, db);
    if (r != 0) return r;
    ZrTransaction writer;
    r = writer.RegisterResource(&db, nullptr, nullptr);
    if (r != 0) return r;
    refs = Store(db, values, &writer);
    writer.Abort();
    r = db.Close();
    const int closed = dict.Close();
    return r != 0 ? r : closed;
  }
};

ZrLockSpec WriteLock() { return ZrLockSpec(WRITEvWRITE, FLAT); }

// Locks (or unlocks) the references in one batch of the transaction.
int LockBatch(ZrBase& db, ZrTransaction& transaction, const std::vector<ZrRef>& refs, ZrErrorBehavior behaviour,
              Codes* codes, bool unlock = false) {
  ZrExecutableCollection batch(&db, &transaction);
  for (const ZrRef& ref : refs)
    if (batch.Add(ref) != 0) return -1;
  const ZrLockSpec lock = WriteLock();
  ZrLockOperation locking(&lock, nullptr, behaviour);
  ZrUnlockOperation unlocking(&lock, nullptr, behaviour);
  const int result = unlock ? batch.Apply(&unlocking) : batch.Apply(&locking);
  if (codes != nullptr) {
    codes->clear();
    for (uint32_t i = 0; i < batch.GetNum(); ++i) codes->push_back(batch.GetBody()->ExecElement(i)->GetErrCode());
  }
  return result;
}

}  // namespace

// A lock batch in stop mode that meets another transaction's lock answers
// -4102 and gives back the locks it took before: the other transaction can
// lock them afterwards. In go-on mode the batch keeps the locks it got
// (4102) until an unlock batch gives them back. A preload with a lock
// holds it the same way.
TEST_F(LocalShellTwoUsers, ALockBatchInStopModeGivesBackTheLocksItTook) {
  IN_OWN_PROCESS();
  ASSERT_EQ(CreateAll(), 0);
  ZrAssoc assoc(&schema_, kItemRows, created_.c_str(), modified_.c_str());
  std::vector<ZrRef> refs;
  ASSERT_EQ(StoreApart({1, 2}, refs), 0);
  ZrClassDict dict;
  ZrBase db;
  ASSERT_EQ(OpenAll(dict, db), 0);
  ZrTransaction mine, other;
  ASSERT_EQ(other.RegisterResource(&db, nullptr, nullptr), 0);
  ASSERT_EQ(mine.RegisterResource(&db, nullptr, nullptr), 0);
  const ZrRef& x = refs[0];
  const ZrRef& y = refs[1];
  ASSERT_GE(mine.Begin(), 0);
  ASSERT_GE(other.Begin(), 0);

  Codes codes;
  ASSERT_EQ(LockBatch(db, other, {y}, ZrStopOnError, &codes), 0) << codes[0];
  EXPECT_EQ(LockBatch(db, mine, {x, y}, ZrStopOnError, &codes), -4102);
  ASSERT_EQ(codes.size(), 2u);
  EXPECT_EQ(codes[0], -4103);
  EXPECT_LT(codes[1], 0);
  EXPECT_NE(codes[1], -4103);
  const int conflict = codes[1];
  // x is free again: the other transaction takes and returns it.
  EXPECT_EQ(LockBatch(db, other, {x}, ZrStopOnError, &codes), 0);
  EXPECT_EQ(LockBatch(db, other, {x}, ZrContinueOnError, &codes, true), 0);

  EXPECT_EQ(LockBatch(db, mine, {x, y}, ZrContinueOnError, &codes), 4102);
  EXPECT_EQ(codes, (Codes{0, conflict}));
  EXPECT_EQ(LockBatch(db, other, {x}, ZrStopOnError, &codes), -4102);
  EXPECT_EQ(codes, (Codes{conflict}));
  EXPECT_EQ(LockBatch(db, mine, {x}, ZrContinueOnError, &codes, true), 0);
  EXPECT_EQ(LockBatch(db, other, {x}, ZrStopOnError, &codes), 0);
  EXPECT_EQ(LockBatch(db, other, {x, y}, ZrContinueOnError, &codes, true), 0);

  // A preload reads under the lock it is given.
  const ZrLockSpec lock = WriteLock();
  ZrOnDemand od(y, &db, &mine);
  EXPECT_EQ(od.PreLoad(ZrString(""), &lock, nullptr, 0), 0);
  EXPECT_EQ(LockBatch(db, other, {y}, ZrStopOnError, &codes), -4102);
  EXPECT_EQ(codes, (Codes{conflict}));
  EXPECT_EQ(LockBatch(db, mine, {y}, ZrContinueOnError, &codes, true), 0);
  EXPECT_EQ(LockBatch(db, other, {y}, ZrStopOnError, &codes), 0);

  other.Abort();
  mine.Commit();
  EXPECT_EQ(db.Close(), 0);
  EXPECT_EQ(dict.Close(), 0);
}

// A batch from the class extent holds a reference per stored object; from
// a set of pointers an object element per member, from a set of on-demand
// references an on-demand element per member. Deleting the elements of a
// set takes out those of its members; the extent cannot be given to that.
TEST_F(LocalShell, BatchesFromSetsTakeTheirElementsByTheSetsAccessMethod) {
  IN_OWN_PROCESS();
  ASSERT_EQ(CreateAll(), 0);
  ZrAssoc assoc(&schema_, kItemRows, created_.c_str(), modified_.c_str());
  ZrClassDict dict;
  ZrBase db;
  ASSERT_EQ(OpenAll(dict, db), 0);
  const std::vector<ZrRef> refs = Store(db, {5, 6, 7});
  {
    ItemExtent extent(&db);
    ZrExecutableCollection batch(&db, nullptr);
    EXPECT_EQ(batch.AddElementsOf(extent), 0);
    ASSERT_EQ(batch.GetNum(), 3u);
    std::vector<ZrRef> found;
    for (uint32_t i = 0; i < 3; ++i) {
      _ZrPureReference* holder = batch.GetBody()->ExecElement(i)->GetHolder();
      ASSERT_TRUE(holder != nullptr && holder->IsZrRef());
      ZrRef ref;
      holder->GetZrRef(ref);
      found.push_back(ref);
    }
    for (const ZrRef& ref : refs) {
      bool listed = false;
      for (const ZrRef& at : found) listed = listed || (at.id == ref.id && at.classId.number == 100);
      EXPECT_TRUE(listed) << ref.id.low;
    }
    EXPECT_EQ(batch.DeleteElementsOf(extent), -2002);
    EXPECT_EQ(batch.GetNum(), 3u);
    // The batch works on what the extent gave.
    ZrPreLoadOperation preload(nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(batch.Apply(&preload), 0);
  }

  ZrOnDemand first(refs[0], &db), second(refs[1], &db);
  ZrObject* a = nullptr;
  ZrObject* b = nullptr;
  ASSERT_EQ(first.Get(a, nullptr, nullptr, 0), 0);
  ASSERT_EQ(second.Get(b, nullptr, nullptr, 0), 0);
  {
    ItemSet pointers(&db);
    ASSERT_EQ(pointers.Append(a, 0), 0);
    ASSERT_EQ(pointers.Append(b, 0), 0);
    ZrOnDemandSet onDemand(ZrSET_L, &db, 0);
    ZrOnDemand third(refs[2], &db);
    ASSERT_EQ(onDemand.Append(third), 0);
    ZrExecutableCollection batch(&db, nullptr);
    EXPECT_EQ(batch.AddElementsOf(pointers), 0);
    EXPECT_EQ(batch.AddElementsOf(onDemand), 0);
    ASSERT_EQ(batch.GetNum(), 3u);
    EXPECT_EQ(batch.IsElement(a), 1);
    EXPECT_EQ(batch.IsElement(b), 1);
    ZrOnDemand* held = static_cast<ZrOnDemand*>(onDemand.ElementAt(0));
    EXPECT_EQ(batch.IsElement(held), 1);
    EXPECT_EQ(batch.DeleteElementsOf(pointers), 0);
    EXPECT_EQ(batch.GetNum(), 1u);
    EXPECT_EQ(batch.IsElement(held), 1);
    // Members no longer in the batch: the last miss answers.
    EXPECT_EQ(batch.DeleteElementsOf(pointers), -2005);
    EXPECT_EQ(batch.DeleteElementsOf(onDemand), 0);
    EXPECT_EQ(batch.IsEmpty(), 1);
  }
  first.Unget(a, nullptr, nullptr);
  second.Unget(b, nullptr, nullptr);
  EXPECT_EQ(db.Close(), 0);
  EXPECT_EQ(dict.Close(), 0);
}

// Seal checks of a class without a seal member: an all-zero expectation
// passes, any other is -2043, an object that is not stored gives the
// fetch's -2017; one result per entry and 4102 for the batch.
TEST_F(LocalShell, SealChecksGiveOneResultPerEntry) {
  IN_OWN_PROCESS();
  ASSERT_EQ(CreateAll(), 0);
  ZrAssoc assoc(&schema_, kItemRows, created_.c_str(), modified_.c_str());
  ZrClassDict dict;
  ZrBase db;
  ASSERT_EQ(OpenAll(dict, db), 0);
  const std::vector<ZrRef> refs = Store(db, {1, 2});
  const ZrLockSpec write = WriteLock();
  const ZrLockSpec read(READvWRITE, FLAT);
  ZrSeal zero{};
  ZrSeal some{};
  some.low = 1;
  ZrVerifySealOperation check(3, &write, &read);
  ASSERT_EQ(check.Add(refs[0], zero, 0x2), 0);
  ASSERT_EQ(check.Add(refs[1], some, 0x1), 0);
  ASSERT_EQ(check.Add(Unstored(), zero, 0), 0);
  EXPECT_EQ(check.Execute(&db), 4102);
  Codes results;
  for (unsigned long i = 0; i < 3; ++i) {
    int result = 0;
    ASSERT_EQ(check.GetResult(i, result), 0);
    results.push_back(result);
  }
  EXPECT_EQ(results, (Codes{0, -2043, -2017}));

  ZrVerifySealOperation passing(1, nullptr, nullptr);
  ASSERT_EQ(passing.Add(refs[1], zero, 0), 0);
  EXPECT_EQ(passing.Execute(&db), 0);
  EXPECT_EQ(db.Close(), 0);
  EXPECT_EQ(dict.Close(), 0);
}

// With a database open the base runs an operation on its database shell
// (the local shell's Test appends " local"); connected without a database
// a server-administration operation runs on the process's own shell (its
// verbose mode is 0); a base that is not connected refuses.
TEST_F(LocalShell, TheBaseRunsOperationsOnItsShells) {
  IN_OWN_PROCESS();
  ASSERT_EQ(CreateAll(), 0);
  ZrAssoc assoc(&schema_, kItemRows, created_.c_str(), modified_.c_str());
  ZrClassDict dict;
  ZrBase db;
  ZrShellServerInfoOperation early(ZrString("server-description"));
  EXPECT_EQ(db.Execute(&early), -2998);
  ASSERT_EQ(OpenAll(dict, db), 0);
  ZrString text("hello");
  ZrShellTestOperation test(&text);
  EXPECT_EQ(db.Execute(&test), 0);
  EXPECT_STREQ(text.StrGet(), "hello local");
  EXPECT_EQ(db.Close(), 0);

  ZrBase connected;
  ASSERT_EQ(connected.Connect(ZrString("LOCAL")), 0);
  ZrShellServerInfoOperation description(ZrString("server-description"));
  EXPECT_EQ(connected.Execute(&description), 0);
  const ZrString* verbose = nullptr;
  ASSERT_EQ(description.GetParameters().Find(ZrString("verboseMode"), verbose), 0);
  ASSERT_NE(verbose, nullptr);
  EXPECT_STREQ(verbose->StrGet(), "0");
  // Without a database shell an operation on a database does not run.
  ZrString again("hello");
  ZrShellTestOperation none(&again);
  EXPECT_EQ(connected.Execute(&none), -2002);
  EXPECT_STREQ(again.StrGet(), "hello");
  EXPECT_EQ(dict.Close(), 0);
}

// The database information of a process without a server: a database
// gives its file, dictionary and stamps and is closed again; a name
// without database files (a dictionary's too) answers 0 with the path the
// database would have and the stamps cleared.
TEST_F(LocalShell, DatabaseInformationOpensForItselfAndClosesAgain) {
  IN_OWN_PROCESS();
  ASSERT_EQ(CreateAll(), 0);
  ZrAssoc assoc(&schema_, kItemRows, created_.c_str(), modified_.c_str());
  ZrBase connected;
  ASSERT_EQ(connected.Connect(ZrString("LOCAL")), 0);
  struct Case {
    std::string name;
    bool filled;
  };
  const Case cases[] = {{root_ + "/db", true}, {root_ + "/items", false}, {root_ + "/nothing", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZrShellGetDBInfoOperation information(ZrString(c.name.c_str()), nullptr);
    EXPECT_EQ(connected.Execute(&information), 0);
    EXPECT_EQ(std::string(information.path_.StrGet()).find(c.name), 0u);
    EXPECT_EQ(information.schema_.Len() > 0, c.filled);
    if (c.filled) {
      EXPECT_EQ(StampText(information.version_.time1), created_);
      EXPECT_EQ(StampText(information.version_.time2), modified_);
    } else {
      EXPECT_TRUE(information.created_.IsNullValue());
      EXPECT_TRUE(information.modified_.IsNullValue());
      EXPECT_EQ(information.transaction_ + information.storage_, 0u);
    }
    EXPECT_EQ(information.openCount_, 0u);
  }
  // Nothing stayed open: the database opens exclusively.
  ZrClassDict dict;
  ZrBase db;
  ASSERT_EQ(dict.Connect(ZrString("LOCAL")), 0);
  ASSERT_EQ(dict.Open(ZrString((root_ + "/items").c_str()), 4, nullptr, 1), 0);
  ASSERT_EQ(db.Connect(ZrString("LOCAL")), 0);
  EXPECT_EQ(db.Open(ZrString((root_ + "/db").c_str()), 4, &dict, 1), 0);
  EXPECT_EQ(db.Close(), 0);
  EXPECT_EQ(dict.Close(), 0);
}

// The modification stamps through the shell operation: refused (-2993)
// outside a restore's running mode; in it the transaction and storage
// stamps are written with the root block and read back after the database
// is opened again.
TEST_F(LocalShell, ModificationStampsAreSetOnlyInARestore) {
  IN_OWN_PROCESS();
  ASSERT_EQ(CreateAll(), 0);
  ZrAssoc assoc(&schema_, kItemRows, created_.c_str(), modified_.c_str());
  ZrDateTime stamp;
  {
    ZrClassDict dict;
    ZrBase db;
    ASSERT_EQ(OpenAll(dict, db), 0);
    ZrShellSetModificationStampsOperation refused(stamp, 7, 8);
    EXPECT_EQ(db.Execute(&refused), -2993);
    db.SetRunningMode(0x3001);
    ZrShellSetModificationStampsOperation stamps(stamp, 7, 8);
    EXPECT_EQ(db.Execute(&stamps), 0);
    db.ResetRunningMode(0x3001);
    EXPECT_EQ(db.Close(), 0);
    EXPECT_EQ(dict.Close(), 0);
  }
  ZrClassDict dict;
  ZrBase db;
  ASSERT_EQ(OpenAll(dict, db), 0);
  auto* admin = dynamic_cast<ZrLocalAdmin*>(db.GetAdmin());
  ASSERT_TRUE(admin != nullptr && admin->GetReplicatorSwitch() != nullptr);
  ZrDateTime read;
  uint32_t tid = 0, sid = 0;
  ASSERT_EQ(admin->GetReplicatorSwitch()->GetModificationStamps(read, tid, sid), 0);
  EXPECT_EQ(tid, 7u);
  EXPECT_EQ(sid, 8u);
  EXPECT_EQ(db.Close(), 0);
  EXPECT_EQ(dict.Close(), 0);
}

// A batch without a lock request takes the default lock of its
// transaction; a request of none (-1), a lock of mode none and a watch
// batch take no lock. Whether a lock was taken shows in another
// transaction's lock of the object.
TEST_F(LocalShellTwoUsers, ABatchWithoutALockRequestTakesTheTransactionsDefaultLock) {
  IN_OWN_PROCESS();
  ASSERT_EQ(CreateAll(), 0);
  ZrAssoc assoc(&schema_, kItemRows, created_.c_str(), modified_.c_str());
  std::vector<ZrRef> refs;
  ASSERT_EQ(StoreApart({1}, refs), 0);
  ZrClassDict dict;
  ZrBase db;
  ASSERT_EQ(OpenAll(dict, db), 0);
  ZrTransaction mine, other;
  const ZrLockSpec lock = WriteLock();
  const ZrLockSpec none(NONE, FLAT);
  const ZrWatchSpec noWatch;
  ASSERT_EQ(other.RegisterResource(&db, nullptr, nullptr), 0);
  ASSERT_EQ(mine.RegisterResource(&db, nullptr, nullptr), 0);
  ASSERT_EQ(mine.SetLockSpec(&lock), 0);
  ASSERT_EQ(other.SetLockSpec(&lock), 0);
  ASSERT_GE(mine.Begin(), 0);
  ASSERT_GE(other.Begin(), 0);
  ZrLockOperation byDefault(nullptr, nullptr);
  ZrLockOperation noRequest(reinterpret_cast<const ZrLockSpec*>(-1), nullptr);
  ZrLockOperation modeNone(&none, nullptr);
  ZrWatchOperation watching(&noWatch);
  const struct {
    const char* name;
    ZrOperation* operation;
    int othersLock;
  } cases[] = {{"default", &byDefault, -4102}, {"none", &noRequest, 0}, {"mode none", &modeNone, 0},
               {"watch", &watching, 0}};
  for (const auto& c : cases) {
    ZrExecutableCollection batch(&db, &mine);
    ASSERT_EQ(batch.Add(refs[0]), 0);
    EXPECT_EQ(batch.Apply(c.operation), 0) << c.name;
    Codes codes;
    EXPECT_EQ(LockBatch(db, other, {refs[0]}, ZrStopOnError, &codes), c.othersLock) << c.name;
    // The transaction that holds the lock gives it back.
    ZrTransaction& holder = c.othersLock == 0 ? other : mine;
    EXPECT_EQ(LockBatch(db, holder, {refs[0]}, ZrContinueOnError, &codes, true), 0) << c.name;
  }
  other.Abort();
  mine.Commit();
  EXPECT_EQ(db.Close(), 0);
  EXPECT_EQ(dict.Close(), 0);
}
