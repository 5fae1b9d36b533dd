// The checks of the stored objects when a session opens a local database:
// a root class's extent that holds another number of entries than the last
// commit recorded refuses the open; a root record whose high-water mark
// lags behind the stored objects (set back, as a restored or damaged root
// record leaves it) is moved past the highest stored surrogate, so that no
// new object takes an identity a stored one has, and the repair is told as
// an information. Items and notes are of application classes declared
// without a base, stored in their own extents only; entries are declared
// with the root class as their base.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ownprocess.h"
#include "tempdir.h"
#include "zradminl.h"
#include "zrassoc.h"
#include "zrcallbk.h"
#include "zrclassdict.h"
#include "zrdictvers.h"
#include "zrexcmgr.h"
#include "zrfactab.h"
#include "zrinherit.h"
#include "zrinit.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrmgr.h"
#include "zrobjreg.h"
#include "zrrepswitch.h"
#include "zrstoragecodes.h"
#include "zrtempsurrs.h"
#include "zrtransaction.h"

namespace {

// The dictionary's two application classes, Item and Note, both declared
// without a base.
const ZrClassIdentifier kItemClass(0, 100, nullptr);
const ZrClassIdentifier kNoteClass(0, 101, nullptr);
// Entry, declared with the root class as its base.
const ZrClassIdentifier kEntryClass(0, 102, nullptr);

template <const ZrClassIdentifier& kClass>
class Record : public ZrObject {
 public:
  Record() = default;
  Record(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry) : ZrObject(base, id, entry) {}
  const ZrClassIdentifier& GetClassIdentifier() const override { return kClass; }
  int32_t value = 0;

  static void* Make(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry, void* at) {
    return at != nullptr ? new (at) Record(base, id, entry) : new Record(base, id, entry);
  }
  static int Offsets(const ZrClassIdentifier*, int, int, void*) {
    static const Record record;
    return static_cast<int>(reinterpret_cast<const char*>(&record.value) - reinterpret_cast<const char*>(&record));
  }
};
using Item = Record<kItemClass>;
using Note = Record<kNoteClass>;
using Entry = Record<kEntryClass>;

ZrFactoryTab kRows[] = {{&kItemClass, Item::Make, Item::Offsets, nullptr, nullptr, {}, sizeof(Item), nullptr, nullptr},
                        {&kNoteClass, Note::Make, Note::Offsets, nullptr, nullptr, {}, sizeof(Note), nullptr, nullptr},
                        {&kEntryClass, Entry::Make, Entry::Offsets, nullptr, nullptr, {}, sizeof(Entry), nullptr,
                         nullptr},
                        {nullptr, nullptr, nullptr, nullptr, nullptr, {}, 0, nullptr, nullptr}};

uint64_t Value(const ZrObjId& id) { return (uint64_t{id.high} << 32) | id.low; }
ZrObjId IdOf(uint64_t value) { return ZrObjId(0, static_cast<uint32_t>(value), static_cast<uint16_t>(value >> 32)); }

std::string Stamp(const ZrDateTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.date.year, t.date.month, t.date.day,
                t.time.hour, t.time.minute, t.time.second);
  return text;
}

// The texts of the informations a base reports.
class Informations : public ZrExceptionCallback {
 public:
  int Information(ZrInformation& information) override {
    texts.push_back(information.text.StrGet() != nullptr ? information.text.StrGet() : "");
    return 0;
  }
  std::vector<std::string> texts;
};

class SurrogateRepair : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir_ / "test.cfg") << "";
    setenv("ZRINIFILE", (dir_ / "test.cfg").c_str(), 1);
    ASSERT_GE(InitZARN(ZrSingleTransaction, "app", 1), 0);
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
  }
  void TearDown() override {
    assoc_.reset();
    ZrSetObjectRegistry(nullptr);
    DeinitZARN();
  }
  std::string Path(const char* name) const { return dir_ / name; }

  // The dictionary with the classes Item and Note and a database of it.
  void CreateAll() {
    ZrClassDict dict;
    ASSERT_EQ(dict.Connect(ZrString("LOCAL")), 0);
    ASSERT_EQ(dict.Create(ZrString(Path("dict").c_str()), 4, 0, nullptr), 0);
    ASSERT_EQ(dict.BeginModify(), 0);
    for (const char* name : {"Item", "Note", "Entry"}) {
      auto* desc = new ZrMetaPersClass(&dict, nullptr, ZrNoSurrTuple);
      desc->SetName(ZrString(name));
      if (std::string(name) == "Entry") {
        auto* inherit = new ZrInherit(&dict, nullptr, ZrNoSurrTuple);
        inherit->SetBaseName(ZrString("ZrObject"));
        desc->AppendInherit(inherit);
      }
      auto* member = new ZrTypeMember(&dict, nullptr, ZrNoSurrTuple);
      member->SetName(ZrString("value"));
      member->SetTypeId(kZrTypeLong);
      desc->AppendMember(member);
      unsigned short flags = 0;
      ASSERT_EQ(dict.AddDesc(desc, flags, 0, nullptr), 0);
    }
    ASSERT_EQ(dict.Link(), 0);
    ASSERT_EQ(dict.EndModify(), 0);
    ZrDictVersInfo stamps;
    ASSERT_EQ(dict.GetAdmin()->GetDictVersInfo(stamps), 0);
    created_ = Stamp(stamps.time1);
    modified_ = Stamp(stamps.time2);
    ZrBase db;
    ASSERT_EQ(db.Connect(ZrString("LOCAL")), 0);
    ASSERT_EQ(db.Create(ZrString(Path("db").c_str()), ZrString(""), &dict, nullptr), 0);
    ASSERT_EQ(db.Close(), 0);
    ASSERT_EQ(dict.Close(), 0);
    static const ZrString schema("dict");
    assoc_.reset(new ZrAssoc(&schema, kRows, created_.c_str(), modified_.c_str()));
  }
  int OpenAll(ZrClassDict& dict, ZrBase& db, unsigned short runningMode = 0) {
    int r = dict.Connect(ZrString("LOCAL"));
    if (r == 0) r = dict.Open(ZrString(Path("dict").c_str()), 4, nullptr, 1);
    if (r == 0) r = db.Connect(ZrString("LOCAL"));
    if (r == 0 && runningMode != 0) db.SetRunningMode(runningMode);
    if (r == 0) db.GetExcMgr(0)->SetExceptionCallback(&informations_);
    if (r == 0) r = db.Open(ZrString(Path("db").c_str()), 2, &dict, 1);
    return r;
  }
  // Stores `count` new objects of a class in one transaction; their
  // surrogates.
  template <typename Class = Item>
  std::vector<uint64_t> Store(ZrBase& db, int count) {
    std::vector<uint64_t> ids;
    ZrTransaction* transaction = db.CurrentTransactionResource()->GetTransaction();
    EXPECT_GE(transaction->Begin(), 0);
    for (int i = 0; i < count; ++i) {
      auto* item = new Class;
      item->value = i;
      EXPECT_GE(item->Assign(&db, nullptr), 0);
      EXPECT_GE(item->Store(FLAT, nullptr, nullptr), 0);
      ids.push_back(Value(item->GetObjectId()));
      item->Forget(nullptr, nullptr);
    }
    EXPECT_GE(transaction->Commit(), 0);
    return ids;
  }
  static ZrReplicatorSwitch* Switch(ZrBase& db) {
    return static_cast<ZrLocalAdmin*>(db.GetAdmin())->GetReplicatorSwitch();
  }
  // Sets the root record's high-water mark back to `mark`, as a restored
  // root record holds it; the record is written at the close.
  static void SetMarkBack(ZrBase& db, uint64_t mark) {
    ZrObjId back = IdOf(mark);
    ASSERT_EQ(Switch(db)->SetFirstUserSurr(back), 0);
    Switch(db)->ResetReserve(back);
  }
  static uint64_t Mark(ZrBase& db) { return Value(Switch(db)->GetNextReserved()); }
  static uint64_t Upper(ZrBase& db) {
    ZrObjId upper;
    Switch(db)->GetSurrogateCounter(upper);
    return Value(upper);
  }

  TempDir dir_;
  std::string created_, modified_;
  std::unique_ptr<ZrAssoc> assoc_;
  Informations informations_;
};

}  // namespace

// Each commit records in the runtime record how many entries the root
// class's extent holds, deletes counted as stores (the objects of classes
// declared without a base are not in it); the next open compares the
// extent with that count: a record that says otherwise (as one restored
// or written apart from the extent leaves it) fails the open with -2622.
// An open of the maintenance (running mode 0x5000) passes; a re-index,
// which rebuilds the extents, records their count again. A record that
// counts 0, as the versions before the count wrote it, opens, and the next
// commit records the count.
TEST_F(SurrogateRepair, ARootExtentOutOfStepWithTheRecordedCountFailsTheOpen) {
  IN_OWN_PROCESS();
  CreateAll();
  auto recorded = [](ZrBase& db) { return Switch(db)->GetRBRuntime()->GetCommitStamp(); };
  auto counted = [](ZrBase& db) {
    uint32_t objects = 0;
    EXPECT_EQ(static_cast<ZrLocalAdmin*>(db.GetAdmin())->CountObjects(nullptr, objects), 0);
    return objects;
  };
  {
    ZrClassDict dict;
    ZrBase db;
    ASSERT_EQ(OpenAll(dict, db), 0);
    Store<Entry>(db, 30);
    Store<Item>(db, 5);
    EXPECT_EQ(counted(db), 30u);
    EXPECT_EQ(recorded(db), 30u);
    ZrTransaction* transaction = db.CurrentTransactionResource()->GetTransaction();
    std::vector<Entry*> entries;
    ASSERT_GE(transaction->Begin(), 0);
    for (int i = 0; i < 10; ++i) {
      entries.push_back(new Entry);
      EXPECT_GE(entries.back()->Assign(&db, nullptr), 0);
      EXPECT_GE(entries.back()->Store(FLAT, nullptr, nullptr), 0);
    }
    ASSERT_GE(transaction->Commit(), 0);
    EXPECT_EQ(recorded(db), 40u);
    ASSERT_GE(transaction->Begin(), 0);
    for (Entry* entry : entries) EXPECT_GE(entry->Delete(FLAT, nullptr, nullptr), 0);
    ASSERT_GE(transaction->Commit(), 0);
    for (Entry* entry : entries) entry->Forget(nullptr, nullptr);
    EXPECT_EQ(counted(db), 30u);
    EXPECT_EQ(recorded(db), 30u);
    ASSERT_EQ(db.Close(), 0);
    ASSERT_EQ(dict.Close(), 0);
  }
  // A record that counts `count`: the commits of the session record
  // nothing new, their count being the one they hold.
  auto recordCount = [&](uint32_t count) {
    ZrClassDict dict;
    ZrBase db;
    ASSERT_EQ(OpenAll(dict, db), 0);
    EXPECT_EQ(recorded(db), 30u);
    ZrRBRuntime other(nullptr);
    other.SetCommitStamp(count);
    ASSERT_EQ(Switch(db)->WriteInternalRecord(&other.Store(Switch(db)->GetRootBlock()->GetByteOrder()),
                                              ZrRBRuntime::kRecordLength, ZR_INTERNAL_RUNTIME),
              0);
    ASSERT_EQ(db.Close(), 0);
    ASSERT_EQ(dict.Close(), 0);
  };
  recordCount(0);
  {
    ZrClassDict dict;
    ZrBase db;
    EXPECT_EQ(OpenAll(dict, db), 0);
    Store<Entry>(db, 0);
    EXPECT_EQ(recorded(db), 30u);
    db.Close();
    dict.Close();
  }
  recordCount(29);
  {
    ZrClassDict dict;
    ZrBase db;
    EXPECT_EQ(OpenAll(dict, db), ERR_ZR_OBJECT_COUNT_MISMATCH);
    dict.Close();
  }
  {
    ZrClassDict dict;
    ZrBase db;
    EXPECT_EQ(OpenAll(dict, db, 0x5000), 0);
    EXPECT_EQ(counted(db), 30u);
    db.Close();
    dict.Close();
  }
  {
    ZrBase db;
    ASSERT_EQ(db.Connect(ZrString("LOCAL")), 0);
    EXPECT_EQ(db.ReIndex(ZrString(Path("db").c_str()), 1, nullptr), 0);
  }
  {
    ZrClassDict dict;
    ZrBase db;
    EXPECT_EQ(OpenAll(dict, db), 0);
    EXPECT_EQ(recorded(db), 30u);
    db.Close();
    dict.Close();
  }
}

std::string Printed(uint64_t surrogate) { return "(0-" + std::to_string(surrogate) + "#0)"; }

// The root record set back behind 150 items and 50 notes (the highest
// surrogate a note's): with the upper counter at its first value the next
// open moves the mark past the highest stored surrogate; with the upper
// counter lowered onto the stored objects, a free range above them is
// taken. Either is said as an information; the objects stored then take
// new identities, the stored ones keep theirs, and the next open finds
// nothing to repair.
TEST_F(SurrogateRepair, ARootRecordBehindTheStoredObjectsIsRepairedAtOpen) {
  IN_OWN_PROCESS();
  CreateAll();
  struct Case {
    const char* name;
    uint64_t upper;  // 0: the counter stays at its first value
  };
  // Lowered by 150 above the highest, the first middle of the search lies
  // among the stored objects, which leave no room around it.
  const Case cases[] = {{"upper counter untouched", 0},
                        {"upper counter lowered", 1000},
                        {"upper counter lowered close above the objects", 150}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::set<uint64_t> stored;
    uint64_t upper = 0;
    {
      ZrClassDict dict;
      ZrBase db;
      ASSERT_EQ(OpenAll(dict, db), 0);
      for (uint64_t id : Store<Item>(db, 150)) stored.insert(id);
      for (uint64_t id : Store<Note>(db, 50)) stored.insert(id);
      SetMarkBack(db, *stored.begin());
      if (c.upper != 0) {
        ASSERT_EQ(Switch(db)->UpdateSurrogateCounter(IdOf(*stored.rbegin() + c.upper)), 0);
      }
      upper = Upper(db);
      ASSERT_EQ(db.Close(), 0);
      ASSERT_EQ(dict.Close(), 0);
    }
    ASSERT_EQ(stored.size(), 200u);
    const uint64_t lowest = *stored.begin(), highest = *stored.rbegin();
    informations_.texts.clear();
    {
      ZrClassDict dict;
      ZrBase db;
      ASSERT_EQ(OpenAll(dict, db), 0);
      ASSERT_EQ(informations_.texts.size(), 1u);
      if (c.upper == 0)
        EXPECT_EQ(informations_.texts[0], "next surrogate " + Printed(lowest) + " not greater than highest surrogate " +
                                              Printed(highest));
      else
        EXPECT_EQ(informations_.texts[0], "user surrogate limit mismatch: next(" + Printed(lowest) + "), found(" +
                                              Printed(lowest) + "), last(" + Printed(upper) + ")");
      EXPECT_GT(Mark(db), highest);
      EXPECT_LE(Upper(db), upper);
      for (uint64_t id : Store<Item>(db, 20)) EXPECT_TRUE(stored.insert(id).second) << id << " is a stored object's";
      for (uint64_t id : Store<Note>(db, 20)) EXPECT_TRUE(stored.insert(id).second) << id << " is a stored object's";
      ASSERT_EQ(db.Close(), 0);
      ASSERT_EQ(dict.Close(), 0);
    }
    informations_.texts.clear();
    {
      ZrClassDict dict;
      ZrBase db;
      ASSERT_EQ(OpenAll(dict, db), 0);
      EXPECT_TRUE(informations_.texts.empty());
      ASSERT_EQ(db.Close(), 0);
      ASSERT_EQ(dict.Close(), 0);
    }
  }
}

// An empty database, a dictionary and a database in reorganisation
// (running-mode bit 0x0002) keep their counters: nothing is compared and
// nothing said.
TEST_F(SurrogateRepair, EmptyDatabasesDictionariesAndReorganisationsAreLeftAlone) {
  IN_OWN_PROCESS();
  CreateAll();
  ZrClassDict dict;
  ZrBase db;
  ASSERT_EQ(OpenAll(dict, db), 0);
  auto* admin = static_cast<ZrLocalAdmin*>(db.GetAdmin());
  // Nothing stored: a mark set back stays.
  SetMarkBack(db, 1);
  EXPECT_EQ(admin->CheckUserSurrogates(), 0);
  EXPECT_EQ(Mark(db), 1u);
  // The dictionary's counters are its own.
  auto* dictAdmin = dynamic_cast<ZrLocalAdmin*>(dict.GetAdmin());
  ASSERT_NE(dictAdmin, nullptr);
  const uint64_t dictMark = Value(dictAdmin->GetReplicatorSwitch()->GetNextReserved());
  EXPECT_EQ(dictAdmin->CheckUserSurrogates(), 0);
  EXPECT_EQ(Value(dictAdmin->GetReplicatorSwitch()->GetNextReserved()), dictMark);
  // Objects stored, the mark set back: a reorganisation leaves it.
  const std::vector<uint64_t> stored = Store(db, 30);
  SetMarkBack(db, 1);
  db.SetRunningMode(0x0002);
  EXPECT_EQ(admin->CheckUserSurrogates(), 0);
  EXPECT_EQ(Mark(db), 1u);
  db.ResetRunningMode(0x0002);
  EXPECT_TRUE(informations_.texts.empty());
  // Outside it the same check repairs.
  EXPECT_EQ(admin->CheckUserSurrogates(), 0);
  EXPECT_EQ(Mark(db), stored.back() + 1);
  EXPECT_EQ(informations_.texts.size(), 1u);
  EXPECT_EQ(db.Close(), 0);
  EXPECT_EQ(dict.Close(), 0);
}
