// Objects stored under the first version of a class in a real local
// database, then the class changed in the dictionary: a member added (its
// default), one removed and one widened from short to long. Each case runs
// in a child process with the runtime over a configuration of its own. The
// objects are read back through a compiled class of the newest layout:
// loaded (converted on the way in, the records untouched), after a
// version-all run of the base (every record rewritten in the newest
// version) and after a reorganisation that converts. The database check
// of such a database runs under the database's reader lock and announces a
// record that no longer reads under the reference of its object.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "adam.h"
#include "blk.h"
#include "blkscan.h"
#include "child.h"
#include "tempdir.h"
#include "zradminl.h"
#include "zrassoc.h"
#include "zrbuf.h"
#include "zrclassdict.h"
#include "zrdictcodes.h"
#include "zrsamedesc.h"
#include "zrexcmgr.h"
#include "zrfactab.h"
#include "zrinit.h"
#include "zrmember.h"
#include "zrmemfile.h"
#include "zrmetatype.h"
#include "zrmgr.h"
#include "zrobjreg.h"
#include "zrondemand.h"
#include "zrparset.h"
#include "zrrootblk.h"
#include "zrinherit.h"
#include "zrdbevents.h"
#include "zrthrmgr.h"
#include "zrtransaction.h"
#include "zrtrares.h"
#include "zrtypemgr.h"

namespace {

std::string N(long value) { return std::to_string(value); }

// The compiled classes of each version: the identifier carries the
// version whose layout the class has.
const ZrClassIdentifier kItemClass(0, 100, nullptr);
const ZrClassIdentifier kItemClassV1(1, 100, nullptr);
const ZrString kSchema("shop");
const int kItems = 5;

// The first version: "count", "note", "size" (short).
class ItemV0 : public ZrObject {
 public:
  ItemV0() = default;
  ItemV0(int32_t c, const char* n, int16_t s) : count(c), note(n), size(s) {}
  ItemV0(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry) : ZrObject(base, id, entry) {}
  const ZrClassIdentifier& GetClassIdentifier() const override { return kItemClass; }
  int32_t count = 0;
  ZrString note;
  int16_t size = 0;
};

// The newest version: "count", "size" (long), "weight" added, "note" gone.
class ItemV1 : public ZrObject {
 public:
  ItemV1() = default;
  ItemV1(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry) : ZrObject(base, id, entry) {}
  const ZrClassIdentifier& GetClassIdentifier() const override { return kItemClassV1; }
  int32_t count = 0;
  int32_t size = 0;
  int32_t weight = -1;
};

template <typename T>
int At(const T* object, const void* member) {
  return static_cast<int>(static_cast<const char*>(member) - reinterpret_cast<const char*>(object));
}

void* MakeV0(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry, void* memory) {
  return memory != nullptr ? new (memory) ItemV0(base, id, entry) : new ItemV0(base, id, entry);
}
void* MakeV1(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry, void* memory) {
  return memory != nullptr ? new (memory) ItemV1(base, id, entry) : new ItemV1(base, id, entry);
}
int OffsetsV0(const ZrClassIdentifier*, int, int index, void* object) {
  static const ItemV0 sample;
  const ItemV0* item = object != nullptr ? static_cast<const ItemV0*>(object) : &sample;
  switch (index) {
    case 0: return At(item, &item->count);
    case 1: return At(item, &item->note);
    case 2: return At(item, &item->size);
    default: return 0;
  }
}
int OffsetsV1(const ZrClassIdentifier*, int, int index, void* object) {
  static const ItemV1 sample;
  const ItemV1* item = object != nullptr ? static_cast<const ItemV1*>(object) : &sample;
  switch (index) {
    case 0: return At(item, &item->count);
    case 1: return At(item, &item->size);
    case 2: return At(item, &item->weight);
    default: return 0;
  }
}
ZrFactoryTab kRowsV0[] = {
    {&kItemClass, MakeV0, OffsetsV0, nullptr, nullptr, {0, 0, 0, 0, 0}, sizeof(ItemV0), nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, {0, 0, 0, 0, 0}, 0, nullptr, nullptr}};
ZrFactoryTab kRowsV1[] = {
    {&kItemClassV1, MakeV1, OffsetsV1, nullptr, nullptr, {0, 0, 0, 0, 0}, sizeof(ItemV1), nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, {0, 0, 0, 0, 0}, 0, nullptr, nullptr}};

// `rooted`: derived from the root class, whose extent then holds every
// item too.
ZrMetaPersClass* Describe(ZrClassDict* dict, int version, bool rooted = false) {
  auto* desc = new ZrMetaPersClass(dict, nullptr, ZrNoSurrTuple);
  desc->SetName(ZrString("Item"));
  if (rooted) {
    auto* root = new ZrInherit(dict, nullptr, ZrNoSurrTuple);
    root->SetBaseName(ZrString("ZrObject"));
    desc->AppendInherit(root);
  }
  const std::vector<std::pair<const char*, char>> v0 = {
      {"count", kZrTypeLong}, {"note", kZrTypeString}, {"size", kZrTypeShort}};
  const std::vector<std::pair<const char*, char>> v1 = {
      {"count", kZrTypeLong}, {"size", kZrTypeLong}, {"weight", kZrTypeLong}};
  for (const auto& member : version == 0 ? v0 : v1) {
    auto* typed = new ZrTypeMember(dict, nullptr, ZrNoSurrTuple);
    typed->SetName(ZrString(member.first));
    typed->SetTypeId(member.second);
    desc->AppendMember(typed);
  }
  return desc;
}

std::string StampText(const ZrDateTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.date.year, t.date.month, t.date.day, t.time.hour,
                t.time.minute, t.time.second);
  return text;
}

struct Stamps {
  std::string created, modified;
};

std::string ReadStamps(ZrClassDict& dict, Stamps& stamps) {
  ZrDictVersInfo info;
  if (dict.GetAdmin()->GetDictVersInfo(info) != 0) return "stamps";
  stamps.created = StampText(info.time1);
  stamps.modified = StampText(info.time2);
  return "";
}

// The dictionary `dir`/shop with the first version of "Item" and the
// database `dir`/db holding kItems objects of it: "" or the failing step.
std::string Populate(const std::string& dir, bool rooted = false) {
  const std::string dictName = dir + "/shop";
  Stamps stamps;
  {
    ZrClassDict dict;
    if (dict.Connect(ZrString("LOCAL")) != 0) return "connect";
    if (dict.Create(ZrString(dictName.c_str()), 4, 0, nullptr) != 0) return "dictionary";
    if (dict.BeginModify() != 0) return "modify";
    unsigned short flags = 0;
    if (dict.AddDesc(Describe(&dict, 0, rooted), flags, 0, nullptr) != 0) return "class";
    if (dict.Link() != 0 || dict.EndModify() != 0) return "link";
    const std::string read = ReadStamps(dict, stamps);
    if (!read.empty()) return read;
    ZrBase base;
    if (base.Connect(ZrString("LOCAL")) != 0) return "connect";
    if (base.Create(ZrString((dir + "/db").c_str()), ZrString(""), &dict, nullptr) != 0) return "database";
    if (base.Close() != 0 || dict.Close() != 0) return "close";
  }
  ZrAssoc assoc(&kSchema, kRowsV0, stamps.created.c_str(), stamps.modified.c_str());
  ZrClassDict dict;
  int opened = dict.Connect(ZrString("LOCAL"));
  if (opened == 0) opened = dict.Open(ZrString(dictName.c_str()), 4, nullptr, 1);
  if (opened != 0) return "dictionary open " + N(opened);
  ZrBase db;
  if (db.Connect(ZrString("LOCAL")) != 0 || db.Open(ZrString((dir + "/db").c_str()), 2, &dict, 1) != 0)
    return "database open";
  ZrTransaction* transaction = db.CurrentTransactionResource()->GetTransaction();
  if (transaction->Begin() < 0) return "begin";
  for (int i = 0; i < kItems; ++i) {
    auto* item = new ItemV0(10 + i, ("note " + N(i)).c_str(), static_cast<int16_t>(100 * i - 200));
    if (item->Assign(&db, nullptr) != 0 || item->Store(FLAT, nullptr, nullptr) < 0) return "store " + N(i);
    item->Forget(nullptr, nullptr);
  }
  if (transaction->Commit() < 0) return "commit";
  if (db.Close() != 0 || dict.Close() != 0) return "close";
  return "";
}

// "Item" changed in the dictionary; the stamps of the changed dictionary.
std::string Evolve(const std::string& dir, Stamps& stamps) {
  ZrClassDict dict;
  if (dict.Connect(ZrString("LOCAL")) != 0) return "connect";
  const int opened = dict.Open(ZrString((dir + "/shop").c_str()), 4, nullptr, 0);
  if (opened != 0) return "dictionary open " + N(opened);
  if (dict.BeginModify() != 0) return "modify";
  unsigned short flags = 0;
  ZrMetaPersClass* changed = Describe(&dict, 1);
  const int added = dict.AddDesc(changed, flags, 0, nullptr);
  if (added != ZR_CHANGED_DESC) return "change " + N(added);
  if (changed->GetClassId().number != 100 || changed->GetClassId().version != 1)
    return "new id " + N(changed->GetClassId().number) + "." + N(changed->GetClassId().version);
  if (dict.Link() != 0 || dict.EndModify() != 0) return "link";
  const std::string read = ReadStamps(dict, stamps);
  if (!read.empty()) return read;
  if (dict.Close() != 0) return "close";
  // The database takes the changed dictionary; its objects stay as they
  // were stored.
  ZrBase base;
  base.Connect(ZrString("LOCAL"));
  const int updated = base.Update(ZrString((dir + "/db").c_str()), 0, nullptr);
  return updated == 0 ? "" : "update " + N(updated);
}

// The class version of each stored object's record, by object number.
std::map<uint32_t, int> StoredVersions(ZrBase& db) {
  std::map<uint32_t, int> versions;
  auto* admin = dynamic_cast<ZrLocalAdmin*>(db.GetAdmin());
  ADAM* data = admin != nullptr ? admin->GetRootBlock()->GetDataFile() : nullptr;
  if (data == nullptr) return versions;
  const uint8_t kind = static_cast<uint8_t>((data->GetFlags() & BLK_KIND_CLASSES) | BLK_KIND_USER);
  const uint32_t prefix = data->GetRecordHeaderSize();
  ADAMIterator records(nullptr, data, kind);
  while (records.Next() >= 0) {
    if (admin->GetRootBlock()->IsInternalRecord(records.id)) continue;
    MemFile image(1024, 512);
    uint32_t length = 0;
    if (BlkMfRead(data->GetBlkh(), records.id, length, &image, kind, nullptr, nullptr, nullptr) < 0) continue;
    unsigned char bytes[ZrRecordHeader::kSize];
    if (image.Get(bytes, static_cast<int32_t>(prefix), ZrRecordHeader::kSize) != ZrRecordHeader::kSize) continue;
    ZrRecordHeader header;
    ZrReadRecordHeader(&header, bytes);
    if (header.classNumber == 100) versions[header.low] = header.classVersion;
  }
  return versions;
}

// Every object of "Item" as its stored version, then as the newest layout
// loaded by identifier: "v<stored> <count> <size> <weight>" lines.
std::string ReadBack(const std::string& dir, const Stamps& stamps) {
  ZrAssoc assoc(&kSchema, kRowsV1, stamps.created.c_str(), stamps.modified.c_str());
  ZrClassDict dict;
  int opened = dict.Connect(ZrString("LOCAL"));
  if (opened == 0) opened = dict.Open(ZrString((dir + "/shop").c_str()), 4, nullptr, 1);
  if (opened != 0) return "dictionary open " + N(opened);
  ZrBase db;
  opened = db.Connect(ZrString("LOCAL"));
  if (opened == 0) opened = db.Open(ZrString((dir + "/db").c_str()), 2, &dict, 1);
  if (opened != 0) return "database open " + N(opened);
  std::string text;
  for (const auto& stored : StoredVersions(db)) {
    text += "v" + N(stored.second);
    ZrOnDemand od(ZrRef(ZrObjId(0, stored.first, 0), 0, ZrClassId(100, 0)), &db);
    ZrObject* object = nullptr;
    const int got = od.Get(object, nullptr, nullptr, 0);
    auto* item = got == 0 ? dynamic_cast<ItemV1*>(object) : nullptr;
    if (item != nullptr)
      text += " " + N(item->count) + " " + N(item->size) + " " + N(item->weight) + "\n";
    else
      text += " get " + N(got) + "\n";
    if (got == 0) od.Unget(object, nullptr, nullptr);
  }
  if (db.Close() != 0 || dict.Close() != 0) text += "close\n";
  return text;
}

// The dictionary and the database as they were populated: 0 or the
// failing open.
int OpenShop(const std::string& dir, ZrClassDict& dict, ZrBase& db) {
  int opened = dict.Connect(ZrString("LOCAL"));
  if (opened == 0) opened = dict.Open(ZrString((dir + "/shop").c_str()), 4, nullptr, 0);
  if (opened == 0) opened = db.Connect(ZrString("LOCAL"));
  if (opened == 0) opened = db.Open(ZrString((dir + "/db").c_str()), 2, &dict, 0);
  return opened;
}

// The runtime in a child over a configuration of its own.
template <typename Body>
std::string InShop(Body body) {
  TempDir dir;
  return InChild([&] {
    unsetenv("ZRPATH");
    unsetenv("ZARNDEBUG");
    std::ofstream(dir / "test.cfg") << "";
    setenv("ZRINIFILE", (dir / "test.cfg").c_str(), 1);
    if (InitZARN(ZrSingleTransaction, "app", 1) < 0) return std::string("<no runtime>");
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
    std::string text = body(dir.path());
    ZrSetObjectRegistry(nullptr);
    DeinitZARN();
    return text;
  });
}

// The converted values of every object: count, the widened size, the added
// member's default.
std::string Converted(int version) {
  std::string text;
  for (int i = 0; i < kItems; ++i) text += "v" + N(version) + " " + N(10 + i) + " " + N(100 * i - 200) + " 0\n";
  return text;
}

// The information notices of a base's run.
class Notes : public ZrExceptionCallback {
 public:
  int Information(ZrInformation& information) override {
    notices.push_back(information.text.StrGet() != nullptr ? information.text.StrGet() : "");
    return 0;
  }
  std::vector<std::string> notices;
};

std::string CountLines(const Notes& hub) {
  std::string text;
  for (const std::string& notice : hub.notices)
    if (notice.find("Number of") == 0 || notice.find("Total") == 0) text += notice + "\n";
  return text;
}

}  // namespace

// Loading an object stored under the older version converts its image
// member by member; the stored record keeps its version until it is
// stored again.
TEST(ObjectVersions, AnOlderObjectIsReadBackInTheNewestLayout) {
  const std::string out = InShop([](const std::string& dir) {
    std::string step = Populate(dir);
    if (!step.empty()) return "populate: " + step;
    Stamps stamps;
    step = Evolve(dir, stamps);
    if (!step.empty()) return "evolve: " + step;
    return ReadBack(dir, stamps);
  });
  EXPECT_EQ(out, Converted(0));
}

// A version-all run rewrites every record in the newest version and
// brings the database's schema versions to its dictionary's; a second run
// finds nothing to convert.
TEST(ObjectVersions, VersAllConvertsEveryStoredObject) {
  const std::string out = InShop([](const std::string& dir) {
    std::string step = Populate(dir);
    if (!step.empty()) return "populate: " + step;
    Stamps stamps;
    step = Evolve(dir, stamps);
    if (!step.empty()) return "evolve: " + step;
    std::string text;
    const ZrString name((dir + "/db").c_str());
    for (int run = 0; run < 2; ++run) {
      ZrBase base;
      base.Connect(ZrString("LOCAL"));
      Notes hub;
      base.GetExcMgr(1)->SetExceptionCallback(&hub);
      const int result = base.VersAll(name, 0, nullptr);
      text += "versall " + N(result) + "\n" + CountLines(hub);
      base.GetExcMgr(1)->SetExceptionCallback(nullptr);
    }
    {
      // The schema versions of the database and of its dictionary.
      ZrClassDict dict;
      dict.Connect(ZrString("LOCAL"));
      dict.Open(ZrString((dir + "/shop").c_str()), 4, nullptr, 0);
      ZrBase db;
      db.Connect(ZrString("LOCAL"));
      if (db.Open(name, 2, &dict, 0) == 0) {
        unsigned short a = 0, b = 0, c = 0, da = 0, dbv = 0, dc = 0;
        db.GetAdmin()->GetVersions(a, b, c);
        dict.GetAdmin()->GetVersions(da, dbv, dc);
        text += "versions " + std::string(a == da && c == dc ? "agree" : "differ") + "\n";
        db.Close();
      }
      dict.Close();
    }
    // Not connected.
    ZrBase unconnected;
    text += "unconnected " + N(unconnected.VersAll(name, 0, nullptr)) + "\n";
    return text + ReadBack(dir, stamps);
  });
  EXPECT_EQ(out, "versall 0\nNumber of Objects : " + N(kItems) + "\nNumber of converted Objects : " + N(kItems) +
                     "\nversall 0\nNumber of Objects : " + N(kItems) + "\nversions agree\nunconnected -2010\n" +
                     Converted(1));
}

// A reorganisation asked to convert stores every object of an older
// version in the newest one; without the key the records keep their
// version.
TEST(ObjectVersions, AReorganisationWithImplicitVersioningConverts) {
  for (const bool convert : {false, true}) {
    const std::string out = InShop([&](const std::string& dir) {
      std::string step = Populate(dir);
      if (!step.empty()) return "populate: " + step;
      Stamps stamps;
      step = Evolve(dir, stamps);
      if (!step.empty()) return "evolve: " + step;
      ZrBase base;
      base.Connect(ZrString("LOCAL"));
      Notes hub;
      base.GetExcMgr(1)->SetExceptionCallback(&hub);
      ZrParameterSet parameters;
      parameters.Set(ZrString("implicitObjectVersioning"), ZrString(convert ? "1" : "0"));
      const int result = base.Reorg(ZrString((dir + "/db").c_str()), 0, &parameters);
      base.GetExcMgr(1)->SetExceptionCallback(nullptr);
      return "reorg " + N(result) + "\n" + CountLines(hub) + ReadBack(dir, stamps);
    });
    const std::string counts = "Total number of Objects : " + N(kItems) + "\nNumber of refreshed Objects : " +
                               N(kItems) + "\n" +
                               (convert ? "Number of converted Objects : " + N(kItems) + "\n" : std::string());
    EXPECT_EQ(out, "reorg 0\n" + counts + Converted(convert ? 1 : 0)) << convert;
  }
}

// The check holds the database's reader lock from its record phase to its
// verdict: other threads may read, no writer changes the files under it.
TEST(ObjectVersions, TheCheckRunsUnderTheDatabasesReaderLock) {
  const std::string out = InShop([](const std::string& dir) {
    std::string step = Populate(dir);
    if (!step.empty()) return "populate: " + step;
    ZrAssoc assoc(&kSchema, kRowsV0, "", "");
    ZrClassDict dict;
    ZrBase db;
    const int opened = OpenShop(dir, dict, db);
    if (opened != 0 || db.ThreadMgr() == nullptr) return "open " + N(opened);
    // Each phase and the verdict, with whether the reader lock is held.
    class Locks : public Notes {
     public:
      explicit Locks(ZrThreadMgr* threads) : threads_(threads) {}
      int Information(ZrInformation& information) override {
        const std::string text = information.text.StrGet() != nullptr ? information.text.StrGet() : "";
        if (text.find("starting phase") == 0 || text.find("The database") == 0)
          notices.push_back(text + (threads_->HoldsOneReader() ? " (reader)" : " (free)"));
        return 0;
      }
      ZrThreadMgr* threads_;
    } hub(db.ThreadMgr());
    db.GetExcMgr(1)->SetExceptionCallback(&hub);
    auto* admin = dynamic_cast<ZrLocalAdmin*>(db.GetAdmin());
    const int checked = admin != nullptr ? admin->DatabaseCheck(nullptr) : -1;
    db.GetExcMgr(1)->SetExceptionCallback(nullptr);
    std::string text = "check " + N(checked) + "\n";
    for (std::string notice : hub.notices) {
      const size_t at = notice.find(dir);
      if (at != std::string::npos) notice.replace(at, dir.size(), "<dir>");
      text += notice + "\n";
    }
    text += std::string("after ") + (db.ThreadMgr()->HoldsNoReaderOrWriter() ? "free" : "held") + "\n";
    db.Close();
    dict.Close();
    return text;
  });
  EXPECT_EQ(out, "check 0\nstarting phase : 1 of 4 (reader)\nstarting phase : 2 of 4 (reader)\n"
                 "starting phase : 3 of 4 (reader)\nstarting phase : 4 of 4 (reader)\n"
                 "The database <dir>/db has no corruptions. (reader)\nafter free\n");
}

// A stored object whose record no longer reads (its checksum fails) is
// announced as a corrupted record under the reference the class registry's
// extent holds for that record, which the record itself can no longer give.
TEST(ObjectVersions, AnUnreadableRecordIsAnnouncedUnderItsObjectsReference) {
  const std::string out = InShop([](const std::string& dir) {
    std::string step = Populate(dir, true);
    if (!step.empty()) return "populate: " + step;
    {
      const std::string file = dir + "/db/objects.dat";
      std::string bytes;
      {
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
      }
      const size_t at = bytes.find("note 2");
      if (at == std::string::npos) return std::string("no note 2");
      bytes.replace(at, 6, "NOTE 2");
      std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    }
    ZrAssoc assoc(&kSchema, kRowsV0, "", "");
    ZrClassDict dict;
    ZrBase db;
    const int opened = OpenShop(dir, dict, db);
    auto* admin = dynamic_cast<ZrLocalAdmin*>(db.GetAdmin());
    if (opened != 0 || admin == nullptr) return "open " + N(opened);
    // The stored object of the damaged record, by the extent.
    const std::map<uint32_t, int> readable = StoredVersions(db);
    class Records : public ZrEventListener {
     public:
      int Notify(const ZrEvent* event) override {
        if (auto* record = dynamic_cast<const ZrCorruptedObjectEvent*>(event)) {
          const char* text = record->GetMessageText();
          seen.push_back(std::string(text != nullptr ? text : "") + " severity " + N(record->GetSeverity()));
        }
        return 0;
      }
      std::vector<std::string> seen;
    };
    auto* records = new Records;
    admin->GetDispatcher()->RegisterListener(0xFFFFFFFF, ZR_FAMILY_CORRUPTED_OBJECT_RECORD, records);
    Notes hub;
    db.GetExcMgr(1)->SetExceptionCallback(&hub);
    std::string text = "check " + N(admin->DatabaseCheck(nullptr)) + "\n";
    db.GetExcMgr(1)->SetExceptionCallback(nullptr);
    text += "readable " + N(static_cast<long>(readable.size())) + "\n";
    for (std::string seen : records->seen) {
      const size_t at = seen.find(dir);
      if (at != std::string::npos) seen.replace(at, dir.size(), "<dir>");
      // The record's number as the reference's base word.
      const size_t blk = seen.find("blk: ");
      const std::string record = blk != std::string::npos ? seen.substr(blk + 5, seen.find(' ', blk + 5) - blk - 5) : "";
      const size_t named = seen.find("#" + record + ",");
      if (!record.empty() && named != std::string::npos) seen.replace(named + 1, record.size(), "<record>");
      if (!record.empty()) seen.replace(blk + 5, record.size(), "<record>");
      text += seen + "\n";
    }
    db.Close();
    dict.Close();
    return text;
  });
  // The third item (object number 3) of class 100 held the damaged note.
  EXPECT_EQ(out, "check 2660\nreadable 4\n"
                 "Corrupted object record [<dir>/db] blk: <record> (0:0-3#<record>, 100) severity -2611\n");
}
