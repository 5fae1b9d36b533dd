// Reorganisation and re-indexing of real local databases that hold objects
// of two application classes, each with a member index, one of them in the
// root class's extent as well: every case runs in a child process with the
// runtime over a configuration of its own, stores
// the objects through the ordinary store road (some deleted again, so that
// the new data file gives the records other numbers), takes a picture of the
// database, runs the maintenance through the base and takes the picture
// again. The picture holds each object's stored record bytes, the objects
// loaded by identifier alone (found through the class extent), and each
// class walked in the order of its member index both ways.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "adam.h"
#include "blk.h"
#include "blkscan.h"
#include "bksport.h"
#include "mainthub.h"
#include "child.h"
#include "sanitizers.h"
#include "tempdir.h"
#include "zrinit.h"
#include "zradminl.h"
#include "zrallset.h"
#include "zrbaseimpl.h"
#include "zrassoc.h"
#include "zrbuckl.h"
#include "zrbuf.h"
#include "zrcallbk.h"
#include "zrclassdict.h"
#include "zrconfig.h"
#include "zrexcmgr.h"
#include "zrfactab.h"
#include "zridxdesc.h"
#include "zrinherit.h"
#include "zrmember.h"
#include "zrmemfile.h"
#include "zrmetatype.h"
#include "zrmgr.h"
#include "zrobjreg.h"
#include "zrondemand.h"
#include "zrparset.h"
#include "zrroot.h"
#include "zrrootblk.h"
#include "zrtransaction.h"
#include "zrtrares.h"
#include "zrtypemgr.h"

namespace {

std::string N(long value) { return std::to_string(value); }

// The two application classes: the first numbers the dictionary gives.
const ZrClassIdentifier kPartClass(0, 100, nullptr);
const ZrClassIdentifier kToolClass(0, 101, nullptr);

// Both classes have the same shape: a 32-bit key and a text.
class Part : public ZrObject {
 public:
  Part() = default;
  Part(int32_t v, const char* n) : value(v), name(n) {}
  Part(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry) : ZrObject(base, id, entry) {}
  const ZrClassIdentifier& GetClassIdentifier() const override { return kPartClass; }
  int32_t value = 0;
  ZrString name;
};

class Tool : public Part {
 public:
  Tool() = default;
  Tool(int32_t v, const char* n) : Part(v, n) {}
  Tool(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry) : Part(base, id, entry) {}
  const ZrClassIdentifier& GetClassIdentifier() const override { return kToolClass; }
};

class Extent : public ZrAllSet {
 public:
  Extent(ZrBase* base, const ZrClassIdentifier& id) : ZrAllSet(base, nullptr), id_(id) {}
  const ZrClassIdentifier& GetDescIdentifier() const override { return id_; }

 private:
  const ZrClassIdentifier& id_;
};

void* MakePart(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry, void* memory) {
  return memory != nullptr ? new (memory) Part(base, id, entry) : new Part(base, id, entry);
}
void* MakeTool(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry, void* memory) {
  return memory != nullptr ? new (memory) Tool(base, id, entry) : new Tool(base, id, entry);
}
int Offsets(const ZrClassIdentifier*, int, int index, void* object) {
  static const Part sample;
  const Part* part = object != nullptr ? static_cast<const Part*>(object) : &sample;
  const char* start = reinterpret_cast<const char*>(part);
  switch (index) {
    case 0: return static_cast<int>(reinterpret_cast<const char*>(&part->value) - start);
    case 1: return static_cast<int>(reinterpret_cast<const char*>(&part->name) - start);
    default: return 0;
  }
}
ZrFactoryTab kRows[] = {
    {&kPartClass, MakePart, Offsets, nullptr, nullptr, {0, 0, 0, 0, 0}, sizeof(Part), nullptr, nullptr},
    {&kToolClass, MakeTool, Offsets, nullptr, nullptr, {0, 0, 0, 0, 0}, sizeof(Tool), nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, {0, 0, 0, 0, 0}, 0, nullptr, nullptr}};
const ZrString kSchema("shop");  // the file name of the dictionary

// Tools are declared with the root class as their base, so that they are
// in its extent too; parts are in their own only.
struct ClassShape {
  const char* name;
  const char* key;
  const char* text;
  const char* index;
  const char* base;
};
const ClassShape kShapes[] = {{"Part", "value", "name", "byValue", nullptr},
                              {"Tool", "weight", "label", "byWeight", "ZrObject"}};

ZrMetaPersClass* Describe(ZrClassDict* dict, const ClassShape& shape) {
  auto* desc = new ZrMetaPersClass(dict, nullptr, ZrNoSurrTuple);
  desc->SetName(ZrString(shape.name));
  if (shape.base != nullptr) {
    auto* inherit = new ZrInherit(dict, nullptr, ZrNoSurrTuple);
    inherit->SetBaseName(ZrString(shape.base));
    desc->AppendInherit(inherit);
  }
  for (auto member : {std::make_pair(shape.key, kZrTypeLong), std::make_pair(shape.text, kZrTypeString)}) {
    auto* typed = new ZrTypeMember(dict, nullptr, ZrNoSurrTuple);
    typed->SetName(ZrString(member.first));
    typed->SetTypeId(member.second);
    desc->AppendMember(typed);
  }
  auto* key = new ZrIdxMemberEntry(dict, nullptr, ZrNoSurrTuple);
  key->SetMemberName(ZrString(shape.key));
  auto* definition = new ZrIdxDesc(dict, nullptr, ZrNoSurrTuple);
  definition->SetClassName(ZrString(shape.name));
  definition->SetIndexName(ZrString(shape.index));
  definition->AppendIdxEntry(key);
  auto* index = new ZrIndexDesc(dict, nullptr, ZrNoSurrTuple);
  index->SetIndexName(ZrString(shape.index));
  index->SetDesc(definition);
  desc->AppendIdxDesc(index);
  return desc;
}

std::string StampText(const ZrDateTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.date.year, t.date.month, t.date.day, t.time.hour,
                t.time.minute, t.time.second);
  return text;
}

const int kParts = 240;
const int kTools = 120;

// Keys that are not in store order, some of them twice.
int32_t KeyOf(int i, int count) { return static_cast<int32_t>((i * 37) % (count / 2 + 7)); }

// The database `dir`/db of the dictionary `dir`/shop with the objects
// stored, every third one of each class deleted again; the factory
// association stays registered for the rest of the child's life. With
// `oneFile` the database is made as one file, its index trees in its data
// file. `parts` and `tools` objects of each class are stored (a few for a
// sweep of many runs). "" or the failing step.
// Makes the dictionary `dir`/shop with both classes and opens it in
// `dict`; its stamps go to `created` and `modified`. "" or the failing step.
std::string MakeShop(const std::string& dir, ZrClassDict& dict, std::string& created, std::string& modified) {
  if (dict.Connect(ZrString("LOCAL")) != 0) return "connect";
  if (dict.Create(ZrString((dir + "/shop").c_str()), 4, 0, nullptr) != 0) return "dictionary";
  if (dict.BeginModify() != 0) return "modify";
  for (const ClassShape& shape : kShapes) {
    unsigned short flags = 0;
    if (dict.AddDesc(Describe(&dict, shape), flags, 0, nullptr) != 0) return "class";
  }
  if (dict.Link() != 0 || dict.EndModify() != 0) return "link";
  ZrDictVersInfo stamps;
  if (dict.GetAdmin()->GetDictVersInfo(stamps) != 0) return "stamps";
  created = StampText(stamps.time1);
  modified = StampText(stamps.time2);
  return "";
}

std::string Populate(const std::string& dir, std::unique_ptr<ZrAssoc>& assoc, bool oneFile = false, int parts = kParts,
                     int tools = kTools) {
  const std::string dictName = dir + "/shop";
  std::string created, modified;
  {
    ZrClassDict dict;
    const std::string shop = MakeShop(dir, dict, created, modified);
    if (!shop.empty()) return shop;
    ZrBase base;
    if (base.Connect(ZrString("LOCAL")) != 0) return "connect";
    ZrParameterSet parameters;
    if (oneFile) parameters.Set(ZrString("OneFileDatabase"), ZrString("1"));
    const int made = base.Create(ZrString((dir + "/db").c_str()), ZrString(""), &dict, oneFile ? &parameters : nullptr);
    if (made != 0) return "database " + N(made);
    if (base.Close() != 0 || dict.Close() != 0) return "close";
  }
  assoc.reset(new ZrAssoc(&kSchema, kRows, created.c_str(), modified.c_str()));
  ZrClassDict dict;
  int opened = dict.Connect(ZrString("LOCAL"));
  if (opened == 0) opened = dict.Open(ZrString(dictName.c_str()), 4, nullptr, 1);
  if (opened != 0) return "dictionary open " + N(opened);
  ZrBase db;
  if (db.Connect(ZrString("LOCAL")) != 0 || db.Open(ZrString((dir + "/db").c_str()), 2, &dict, 1) != 0)
    return "database open";
  // The thread's transaction, or one of our own under a runtime without
  // transaction behaviour.
  ZrTransactionResource* current = db.CurrentTransactionResource();
  ZrTransaction* transaction = current != nullptr ? current->GetTransaction() : nullptr;
  std::unique_ptr<ZrTransaction> own;
  if (transaction == nullptr) {
    own.reset(new ZrTransaction());
    if (own->RegisterResource(&db, nullptr, nullptr) != 0) return "resource";
    transaction = own.get();
  }
  if (transaction->Begin() < 0) return "begin";
  std::vector<Part*> doomed;
  for (int i = 0; i < parts + tools; ++i) {
    const bool tool = i >= parts;
    const int n = tool ? i - parts : i;
    const int32_t key = KeyOf(n, tool ? tools : parts);
    const std::string text = (tool ? "tool " : "part ") + N(n);
    Part* object = tool ? new Tool(key, text.c_str()) : new Part(key, text.c_str());
    if (object->Assign(&db, own.get()) != 0 || object->Store(FLAT, nullptr, nullptr) < 0) return "store " + N(i);
    if (n % 3 == 1)
      doomed.push_back(object);
    else
      object->Forget(nullptr, nullptr);
  }
  if (transaction->Commit() < 0) return "commit";
  if (transaction->Begin() < 0) return "begin";
  for (Part* object : doomed) {
    if (object->Delete(FLAT, nullptr, nullptr) < 0) return "delete";
  }
  if (transaction->Commit() < 0) return "commit";
  if (db.Close() != 0 || dict.Close() != 0) return "close";
  return "";
}

// The picture of the database: "" on failure, with the failing step in
// `error`.
struct Picture {
  std::map<uint32_t, std::string> records;  // object identifier -> stored bytes
  std::vector<uint32_t> recordIds;          // the data file's record numbers of the objects
  std::string loaded;                       // objects loaded by identifier alone
  std::string walks;                        // each class by its index, both ways
  std::string error;
};

Picture Take(const std::string& dir) {
  Picture picture;
  ZrClassDict dict;
  if (dict.Connect(ZrString("LOCAL")) != 0 || dict.Open(ZrString((dir + "/shop").c_str()), 4, nullptr, 1) != 0) {
    picture.error = "dictionary open";
    return picture;
  }
  ZrBase db;
  int opened = db.Connect(ZrString("LOCAL"));
  if (opened == 0) opened = db.Open(ZrString((dir + "/db").c_str()), 2, &dict, 1);
  if (opened != 0) {
    picture.error = "database open " + N(opened);
    return picture;
  }
  // The stored records.
  auto* admin = dynamic_cast<ZrLocalAdmin*>(db.GetAdmin());
  ADAM* data = admin != nullptr ? admin->GetRootBlock()->GetDataFile() : nullptr;
  if (data == nullptr) {
    picture.error = "no data file";
    return picture;
  }
  const uint8_t kind = data->GetRecordKind();
  const uint32_t prefix = data->GetRecordHeaderSize();
  ADAMIterator records(nullptr, data, kind);
  while (records.Next() >= 0) {
    if (admin->GetRootBlock()->IsInternalRecord(records.id)) continue;
    MemFile image(1024, 512);
    uint32_t length = 0;
    const int read = BlkMfRead(data->GetBlkh(), records.id, length, &image, kind, nullptr, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(image.GetSize()), '\0');
    if (!bytes.empty()) image.Get(reinterpret_cast<unsigned char*>(&bytes[0]), 0, image.GetSize());
    if (read < 0 || bytes.size() < prefix + ZrRecordHeader::kSize) {
      picture.error = "record " + N(records.id) + " " + N(read);
      continue;
    }
    ZrRecordHeader header;
    ZrReadRecordHeader(&header, reinterpret_cast<const unsigned char*>(bytes.data()) + prefix);
    if (header.classNumber < 100) continue;  // the database's own objects
    picture.records[header.low] = bytes.substr(prefix);
    picture.recordIds.push_back(records.id);
  }
  // Every object by its identifier alone, through its class extent.
  for (const auto& record : picture.records) {
    ZrRecordHeader header;
    ZrReadRecordHeader(&header, reinterpret_cast<const unsigned char*>(record.second.data()));
    ZrOnDemand od(ZrRef(ZrObjId(0, record.first, 0), 0, ZrClassId(header.classNumber, 0)), &db);
    ZrObject* object = nullptr;
    const int got = od.Get(object, nullptr, nullptr, 0);
    auto* part = got == 0 ? dynamic_cast<Part*>(object) : nullptr;
    picture.loaded += N(record.first) + "=" + (part != nullptr ? N(part->value) + " " + part->name.StrGet() : N(got));
    picture.loaded += header.classNumber == 101 && dynamic_cast<Tool*>(object) == nullptr ? " (not a tool)\n" : "\n";
    if (got == 0) od.Unget(object, nullptr, nullptr);
  }
  // Each class in the order of its member index.
  for (int c = 0; c < 2; ++c) {
    Extent extent(&db, c == 0 ? kPartClass : kToolClass);
    for (int order : {0, 1}) {
      picture.walks += std::string(kShapes[c].name) + (order == 0 ? " up:" : " down:");
      const int sorted = extent.SortBy(ZrString(kShapes[c].key), static_cast<ZrSortOp>(order));
      if (sorted != 0) picture.walks += " sort " + N(sorted);
      ZrObject* object = nullptr;
      for (int r = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr); r == 0;
           r = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
        auto* part = dynamic_cast<Part*>(object);
        picture.walks += " " + (part != nullptr ? N(part->value) : std::string("?"));
        extent.Unget(object, nullptr, nullptr);
      }
      picture.walks += "\n";
    }
  }
  if (db.Close() != 0 || dict.Close() != 0) picture.error = "close";
  return picture;
}

// The two pictures agree: "same", else what differs.
std::string Compare(const Picture& before, const Picture& after) {
  if (!before.error.empty() || !after.error.empty()) return "errors: " + before.error + " / " + after.error;
  std::string text;
  if (before.records != after.records) text += "records differ (" + N(before.records.size()) + " / " +
                                               N(after.records.size()) + ")\n";
  if (before.loaded != after.loaded) text += "loaded:\n" + before.loaded + "--\n" + after.loaded;
  if (before.walks != after.walks) text += "walks:\n" + before.walks + "--\n" + after.walks;
  return text.empty() ? "same" : text;
}

// Opens the dictionary `dir`/shop in `dict` and the database `dir`/db in
// `db`: "" or the failing step.
std::string OpenShop(const std::string& dir, ZrClassDict& dict, ZrBase& db) {
  dict.Connect(ZrString("LOCAL"));
  if (dict.Open(ZrString((dir + "/shop").c_str()), 4, nullptr, 1) != 0) return "dictionary open";
  db.Connect(ZrString("LOCAL"));
  const int opened = db.Open(ZrString((dir + "/db").c_str()), 2, &dict, 1);
  return opened != 0 ? "database open " + N(opened) : "";
}

// The shop of `dir` opened to reach the stored records of its objects in
// the data file.
struct RecordShop {
  // Opens the shop: "" or the failing step.
  std::string Open(const std::string& dir) {
    const std::string opened = OpenShop(dir, dict, db);
    if (!opened.empty()) return opened;
    admin = dynamic_cast<ZrLocalAdmin*>(db.GetAdmin());
    data = admin->GetRootBlock()->GetDataFile();
    kind = data->GetRecordKind();
    prefix = data->GetRecordHeaderSize();
    return "";
  }

  // Reads each stored record that is not an internal one into an image of
  // its own and calls `visit(id, image, length, header)` for those whose
  // header names one of the objects `lows`, while `visit` answers true.
  template <typename Visit>
  void Each(const std::vector<uint32_t>& lows, Visit visit) {
    ADAMIterator records(nullptr, data, kind);
    while (records.Next() >= 0) {
      if (admin->GetRootBlock()->IsInternalRecord(records.id)) continue;
      MemFile image(1024, 512);
      uint32_t length = 0;
      if (BlkMfRead(data->GetBlkh(), records.id, length, &image, kind, nullptr, nullptr, nullptr) < 0) continue;
      unsigned char bytes[ZrRecordHeader::kSize];
      image.Get(bytes, static_cast<int32_t>(prefix), ZrRecordHeader::kSize);
      ZrRecordHeader header;
      ZrReadRecordHeader(&header, bytes);
      if (std::find(lows.begin(), lows.end(), header.low) == lows.end()) continue;
      if (!visit(records.id, image, length, header)) return;
    }
  }

  // The ids of the stored records of the objects `lows`.
  std::vector<uint32_t> Find(const std::vector<uint32_t>& lows) {
    std::vector<uint32_t> ids;
    Each(lows, [&](uint32_t id, MemFile&, uint32_t, ZrRecordHeader&) {
      ids.push_back(id);
      return true;
    });
    return ids;
  }

  // Commits the internal transaction and closes the shop: "" or the
  // failing step.
  std::string CommitAndClose() {
    if (db.InternalTransaction()->Commit(nullptr, 0, 1) < 0) return "commit";
    if (db.Close() != 0 || dict.Close() != 0) return "close";
    return "";
  }

  ZrClassDict dict;
  ZrBase db;
  ZrLocalAdmin* admin = nullptr;
  ADAM* data = nullptr;
  uint8_t kind = 0;
  uint32_t prefix = 0;
};

// Cuts the stored records of the objects `lows` down to their record
// header, so that their members cannot be read: "" or the failing step.
std::string CutRecords(const std::string& dir, const std::vector<uint32_t>& lows) {
  RecordShop shop;
  const std::string opened = shop.Open(dir);
  if (!opened.empty()) return opened;
  const std::vector<uint32_t> ids = shop.Find(lows);
  if (shop.db.InternalTransaction()->Begin(nullptr, 0, 1) < 0) return "begin";
  for (uint32_t id : ids) {
    MemFile image(1024, 512);
    uint32_t length = 0;
    BlkMfRead(shop.data->GetBlkh(), id, length, &image, shop.kind, nullptr, nullptr, nullptr);
    image.SizeSet(static_cast<int32_t>(shop.prefix + ZrRecordHeader::kSize));
    length = shop.prefix + ZrRecordHeader::kSize;
    if (BlkMfUpd(shop.data->GetBlkh(), id, length, &image, shop.kind, nullptr, nullptr, nullptr) < 0) return "update";
  }
  const std::string committed = shop.CommitAndClose();
  if (!committed.empty()) return committed;
  return ids.size() == lows.size() ? "" : "found " + N(ids.size());
}

// Makes the stored text of the object `low` unreadable: the length word in
// front of its characters (`text` and its terminator) becomes far larger
// than the record, while its key stays readable. "" or the failing step.
std::string BreakText(const std::string& dir, uint32_t low, const std::string& text) {
  RecordShop shop;
  const std::string opened = shop.Open(dir);
  if (!opened.empty()) return opened;
  if (shop.db.InternalTransaction()->Begin(nullptr, 0, 1) < 0) return "begin";
  int patched = 0;
  std::string failed;
  shop.Each({low}, [&](uint32_t id, MemFile& image, uint32_t length, ZrRecordHeader&) {
    std::string bytes(static_cast<size_t>(image.GetSize()), '\0');
    image.Get(reinterpret_cast<unsigned char*>(&bytes[0]), 0, image.GetSize());
    const size_t at = bytes.find(std::string(text.c_str(), text.size() + 1));
    if (at == std::string::npos || at < shop.prefix + ZrRecordHeader::kSize + 4) {
      failed = "text not found";
      return false;
    }
    const unsigned char huge[4] = {0xF0, 0xFF, 0xFF, 0x7F};
    image.Put(huge, static_cast<int32_t>(at - 4), 4);
    if (BlkMfUpd(shop.data->GetBlkh(), id, length, &image, shop.kind, nullptr, nullptr, nullptr) < 0) {
      failed = "update";
      return false;
    }
    ++patched;
    return true;
  });
  if (!failed.empty()) return failed;
  const std::string committed = shop.CommitAndClose();
  if (!committed.empty()) return committed;
  return patched == 1 ? "" : "patched " + N(patched);
}

// Gives the stored header of the object `low` the class version
// `version`: "" or the failing step.
std::string ReVersion(const std::string& dir, uint32_t low, uint16_t version) {
  RecordShop shop;
  const std::string opened = shop.Open(dir);
  if (!opened.empty()) return opened;
  if (shop.db.InternalTransaction()->Begin(nullptr, 0, 1) < 0) return "begin";
  int changed = 0;
  std::string failed;
  shop.Each({low}, [&](uint32_t id, MemFile& image, uint32_t length, ZrRecordHeader& header) {
    header.classVersion = version;
    unsigned char bytes[ZrRecordHeader::kSize];
    header.Store(bytes);
    image.Put(bytes, static_cast<int32_t>(shop.prefix), ZrRecordHeader::kSize);
    if (BlkMfUpd(shop.data->GetBlkh(), id, length, &image, shop.kind, nullptr, nullptr, nullptr) < 0) {
      failed = "update";
      return false;
    }
    ++changed;
    return true;
  });
  if (!failed.empty()) return failed;
  const std::string committed = shop.CommitAndClose();
  if (!committed.empty()) return committed;
  return changed == 1 ? "" : "changed " + N(changed);
}

// Invalidates the checksum of the stored record of the object `low`, so
// that every read of it answers the checksum error: "" or the failing step.
std::string SpoilChecksum(const std::string& dir, uint32_t low) {
  RecordShop shop;
  const std::string opened = shop.Open(dir);
  if (!opened.empty()) return opened;
  const std::vector<uint32_t> ids = shop.Find({low});
  if (shop.db.InternalTransaction()->Begin(nullptr, 0, 1) < 0) return "begin";
  for (uint32_t id : ids)
    if (BlkInvalidateCrc(shop.data->GetBlkh(), id, nullptr) < 0) return "invalidate";
  const std::string committed = shop.CommitAndClose();
  if (!committed.empty()) return committed;
  return ids.size() == 1 ? "" : "found " + N(ids.size());
}

// Stores a copy of the record of the object `low` as a new record of the
// data file; the copied record's id goes to `original`. "" or the failing
// step.
std::string CopyRecord(const std::string& dir, uint32_t low, uint32_t& original) {
  RecordShop shop;
  const std::string opened = shop.Open(dir);
  if (!opened.empty()) return opened;
  MemFile image(1024, 512);
  uint32_t length = 0;
  original = 0;
  shop.Each({low}, [&](uint32_t id, MemFile& found, uint32_t foundLength, ZrRecordHeader&) {
    original = id;
    image.Exchange(&found);
    length = foundLength;
    return false;
  });
  if (original == 0) return "not found";
  if (shop.db.InternalTransaction()->Begin(nullptr, 0, 1) < 0) return "begin";
  uint32_t copy = 0;
  if (BlkMfNew(shop.data->GetBlkh(), copy, length, &image, shop.kind, nullptr) < 0) return "new";
  return shop.CommitAndClose();
}

// Drops the extents and member indexes of both classes and commits: the
// text of each step's answer.
std::string DropTrees(const std::string& dir) {
  std::string text;
  ZrClassDict dict;
  dict.Connect(ZrString("LOCAL"));
  dict.Open(ZrString((dir + "/shop").c_str()), 4, nullptr, 1);
  ZrBase db;
  db.Connect(ZrString("LOCAL"));
  text += "open " + N(db.Open(ZrString((dir + "/db").c_str()), 2, &dict, 1));
  ZrTransaction* transaction = db.CurrentTransactionResource()->GetTransaction();
  transaction->Begin();
  std::vector<ZrLocalBucket*> buckets;
  for (const ZrClassIdentifier* id : {&kPartClass, &kToolClass}) {
    ZrClassId number = id->GetLocalClassId();
    ZrBucket* bucket = nullptr;
    db.GetAdmin()->GetBucket(number, bucket);
    if (auto* local = dynamic_cast<ZrLocalBucket*>(bucket)) buckets.push_back(local);
  }
  for (ZrLocalBucket* bucket : buckets) bucket->CloseIndexTree();
  for (ZrLocalBucket* bucket : buckets) text += " drop " + N(bucket->DropIndexTrees());
  text += " commit " + N(transaction->Commit());
  db.Close();
  dict.Close();
  return text;
}

// The runtime with class factories in a child over a configuration of its
// own, objects reaching their databases through the bucket door.
template <typename Body>
std::string InShop(Body body, ZrTransactionBehavior behaviour = ZrSingleTransaction) {
  TempDir dir;
  return InChild([&] {
    unsetenv("ZRPATH");
    unsetenv("ZARNDEBUG");
    std::ofstream(dir / "test.cfg") << "";
    setenv("ZRINIFILE", (dir / "test.cfg").c_str(), 1);
    if (InitZARN(behaviour, "app", 1) < 0) return std::string("<no runtime>");
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
    std::string text = body(dir.path());
    ZrSetObjectRegistry(nullptr);
    DeinitZARN();
    return text;
  });
}

// The information notices of the base's runs.
class Notes : public ZrExceptionCallback {
 public:
  int Information(ZrInformation& information) override {
    notices.push_back(information.text.StrGet() != nullptr ? information.text.StrGet() : "");
    return 0;
  }
  std::vector<std::string> notices;
};

// Kills its process at the `count`th progress report once the store phase
// has been announced.
class Killer : public ZrActionCallback {
 public:
  Killer(const Notes& notes, int count) : notes_(notes), count_(count) {}
  int ActionPending(int) override {
    if (Contains(notes_.notices, "starting phase : 2") && --count_ <= 0) raise(SIGKILL);
    return 0;
  }

 private:
  const Notes& notes_;
  int count_;
};

// How a Stopper ends its run.
enum class Ending {
  kStop,       // the run is asked to stop
  kKill,       // the process is killed, its writes kept
  kPowerLoss,  // the power fails (the writes recorded since RecordWrites):
               // the index file keeps every page written to it, the other
               // files lose what they had not synced; the process ends
};

// Ends its run at the `count`th progress report once the store phase
// (announced by `phase`) has begun.
class Stopper : public ZrActionCallback {
 public:
  Stopper(const Notes& notes, const char* phase, int count, Ending ending)
      : notes_(notes), phase_(phase), count_(count), ending_(ending) {}
  int ActionPending(int) override {
    if (!Contains(notes_.notices, phase_) || --count_ > 0) return 0;
    if (ending_ == Ending::kPowerLoss) {
      bksport::InjectFault(bksport::Call::kAny, 1, bksport::Fault::kPowerLoss, 0);
      bksport::Access(".", 0);
      bksport::DropUnsyncedWritesKeeping(512, [](const std::string& path, size_t) {
        const std::string index = "objects.idx";
        return path.size() >= index.size() && path.compare(path.size() - index.size(), index.size(), index) == 0;
      });
    }
    if (ending_ != Ending::kStop) raise(SIGKILL);
    return 1;
  }

 private:
  const Notes& notes_;
  std::string phase_;
  int count_;
  Ending ending_;
};

}  // namespace

// A reorganisation and a re-index each leave every object with its stored
// bytes, found by its identifier, and each member index walks the same keys
// in both directions; the reorganisation gives the records new numbers.
TEST(ReorgObjects, ReorgAndReIndexKeepEveryObjectAndEveryIndexAnswer) {
  struct {
    const char* run;
    bool renumbers;
    ZrTransactionBehavior behaviour;
  } const cases[] = {{"reorg", true, ZrSingleTransaction},
                     {"reindex", false, ZrSingleTransaction},
                     // A runtime without transaction behaviour.
                     {"reorg", true, ZrNoTransactionBehavior}};
  for (const auto& c : cases) {
    const std::string out = InShop([&](const std::string& dir) {
      std::unique_ptr<ZrAssoc> assoc;
      const std::string populated = Populate(dir, assoc);
      if (!populated.empty()) return "populate: " + populated;
      const Picture before = Take(dir);
      ZrBase base;
      base.Connect(ZrString("LOCAL"));
      Notes hub;
      base.GetExcMgr(1)->SetExceptionCallback(&hub);
      const ZrString name((dir + "/db").c_str());
      const int result = std::string(c.run) == "reorg" ? base.Reorg(name, 1, nullptr) : base.ReIndex(name, 1, nullptr);
      base.GetExcMgr(1)->SetExceptionCallback(nullptr);
      std::string text = std::string(c.run) + " " + N(result);
      for (const std::string& notice : hub.notices)
        if (notice.find("Number of") == 0 || notice.find("Total") == 0) text += "\n" + notice;
      const Picture after = Take(dir);
      text += "\nobjects " + N(after.records.size());
      text += "\nrenumbered " + N(before.recordIds != after.recordIds);
      text += "\n" + Compare(before, after);
      return text;
    }, c.behaviour);
    const int kept = (kParts - kParts / 3) + (kTools - kTools / 3);
    EXPECT_EQ(out, std::string(c.run) + " 0\nTotal number of Objects : " + N(kept) +
                       "\nNumber of refreshed Objects : " + N(kept) + "\nobjects " + N(kept) + "\nrenumbered " +
                       N(c.renumbers) + "\nsame")
        << "behaviour " << c.behaviour;
  }
}

// A database whose trees were lost (the extents and member indexes of
// both classes dropped and committed) finds no object by identifier and
// walks no index; a re-index builds them again over the same records.
TEST(ReorgObjects, AReIndexRebuildsLostExtentsAndMemberIndexes) {
  const std::string out = InShop([&](const std::string& dir) {
    std::unique_ptr<ZrAssoc> assoc;
    const std::string populated = Populate(dir, assoc);
    if (!populated.empty()) return "populate: " + populated;
    const Picture before = Take(dir);
    std::string text = DropTrees(dir);
    const Picture lost = Take(dir);
    text += " lost " + N(lost.loaded != before.loaded) + N(lost.walks != before.walks);
    ZrBase base;
    base.Connect(ZrString("LOCAL"));
    text += " reindex " + N(base.ReIndex(ZrString((dir + "/db").c_str()), 1, nullptr));
    const Picture after = Take(dir);
    text += " renumbered " + N(before.recordIds != after.recordIds);
    text += "\n" + Compare(before, after);
    return text;
  });
  EXPECT_EQ(out, "open 0 drop 0 drop 0 commit 0 lost 11 reindex 0 renumbered 0\nsame");
}

// A database whose index file header is garbage does not open (-2212),
// though its data file is sound: the index file holds only what the
// objects of the data file make again. A re-index makes the file anew and
// rebuilds every extent and member index over the same records, as does a
// reorganisation over the records of its new data file. A data
// file header that is garbage the re-index refuses as an open does, and
// the index file stays as it was.
TEST(ReorgObjects, AReIndexRebuildsAnIndexFileWhoseHeaderIsGarbageAndRefusesADamagedDataFile) {
  struct {
    const char* file;
    bool reorg;  // a reorganisation, which rebuilds the trees too
    const char* expected;
  } const cases[] = {{"objects.idx", false, "open -2212 run 0 index file kept 0 renumbered 0\nsame"},
                     {"objects.idx", true, "open -2212 run 0 index file kept 0 renumbered 1\nsame"},
                     {"objects.dat", false, "open -2212 run -2212 index file kept 1"}};
  for (const auto& c : cases) {
    const std::string out = InShop([&](const std::string& dir) {
      std::unique_ptr<ZrAssoc> assoc;
      const std::string populated = Populate(dir, assoc);
      if (!populated.empty()) return "populate: " + populated;
      const Picture before = Take(dir);
      auto read = [&](const std::string& file) {
        std::ifstream bytes(dir + "/db/" + file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(bytes), std::istreambuf_iterator<char>());
      };
      {
        std::fstream bytes(dir + "/db/" + c.file, std::ios::in | std::ios::out | std::ios::binary);
        const std::string garbage(64, '\x5A');
        bytes.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
        if (!bytes.good()) return std::string("damage");
      }
      const std::string index = read("objects.idx");
      const Picture damaged = Take(dir);
      std::string text = "open " + (damaged.error == "database open -2212" ? "-2212" : damaged.error);
      ZrBase base;
      base.Connect(ZrString("LOCAL"));
      const ZrString name((dir + "/db").c_str());
      const int result = c.reorg ? base.Reorg(name, 1, nullptr) : base.ReIndex(name, 1, nullptr);
      text += " run " + N(result);
      text += " index file kept " + N(read("objects.idx") == index);
      if (result != 0) return text;
      const Picture after = Take(dir);
      text += " renumbered " + N(before.recordIds != after.recordIds);
      return text + "\n" + Compare(before, after);
    });
    EXPECT_EQ(out, c.expected) << c.file << " " << c.reorg;
  }
}

// The root block as an open of the database finds it: the format, the data
// file header's "has a parent base" flag (0x100000), and the
// identity of the database (dictionary link, creation time, parent base,
// upper surrogate counter). With `older` the format is written first, with
// `parent` a parent base and with a non-null `upper` the upper counter.
struct RootPicture {
  std::string format;
  std::string identity;
  std::string header;  // whether the data file's header says it has a parent base
};
RootPicture TakeRoot(const std::string& dir, uint32_t older = 0, const char* parent = nullptr,
                     const ZrObjId& upper = ZrObjId()) {
  RootPicture picture;
  ZrClassDict dict;
  dict.Connect(ZrString("LOCAL"));
  if (dict.Open(ZrString((dir + "/shop").c_str()), 4, nullptr, 1) != 0) return {"dictionary open", "", ""};
  ZrBase db;
  db.Connect(ZrString("LOCAL"));
  const int opened = db.Open(ZrString((dir + "/db").c_str()), 2, &dict, 1);
  if (opened != 0) return {"database open " + N(opened), "", ""};
  ZrRootBlock* root = dynamic_cast<ZrLocalAdmin*>(db.GetAdmin())->GetRootBlock();
  picture.format = N(root->GetFormat());
  ADAM* data = root->GetDataFile();
  picture.header = "header parent " + N(data != nullptr && (data->GetFlags() & 0x100000) != 0);
  ZrString name, path;
  root->GetDictionaryNames(name, path);
  ZrObjId counter;
  root->GetFirstUserSurr(counter);
  const auto text = [](const ZrString& s) { return std::string(s.StrGet() != nullptr ? s.StrGet() : ""); };
  picture.identity = "dictionary " + text(name) + " " + text(path) + "\ncreated " +
                     StampText(root->GetCreationTime()) + "\nparent " + text(root->GetParentBaseName()) + " " +
                     StampText(root->GetParentTime()) + "\nupper " + N(counter.high) + ":" + N(counter.low);
  if (parent != nullptr) {
    ZrDateTime now;
    now.Now();
    root->SetParentBase(ZrString(parent), now);
  }
  if (upper.low != 0) root->SetFirstUserSurr(upper);
  if (older != 0) root->SetFormat(older, older);
  if (parent != nullptr || upper.low != 0 || older != 0) {
    const int flushed = root->Flush();
    if (flushed != 0) picture.format += " flush " + N(flushed);
  }
  if (db.Close() != 0 || dict.Close() != 0) picture.format += " close";
  return picture;
}

// A reorganisation into a new file of the newest format, of a database
// whose root block has the older format 1297 (a conversion asked to
// reorganise, or a plain reorganisation with running mode 0x0100), and a
// reorganisation of a database of the newest format: the new file's root
// block keeps the dictionary link and the rest of the database's identity,
// the database opens with the newest format and every object loads.
TEST(ReorgObjects, AReorganisationIntoTheNewestFormatKeepsTheDatabasesIdentity) {
  struct {
    const char* run;
    uint32_t older;
  } const cases[] = {{"convert", 1297}, {"reorg 0x0100", 1297}, {"reorg", 0}};
  for (const auto& c : cases) {
    const std::string out = InShop([&](const std::string& dir) {
      std::unique_ptr<ZrAssoc> assoc;
      const std::string populated = Populate(dir, assoc);
      if (!populated.empty()) return "populate: " + populated;
      // An upper counter of the newest format only; a parent base in every
      // format.
      TakeRoot(dir, c.older, "parent base", c.older == 0 ? ZrObjId(0, 0x12345678, 0x7F00) : ZrObjId());
      const RootPicture root = TakeRoot(dir);
      const Picture before = Take(dir);
      ZrBase base;
      base.Connect(ZrString("LOCAL"));
      const ZrString name((dir + "/db").c_str());
      int result;
      if (std::string(c.run) == "convert") {
        ZrParameterSet parameters;
        parameters.Set(ZrString("convertUseReorg"), ZrString("1"));
        result = base.Convert(name, nullptr, 1, &parameters);
      } else {
        const unsigned short mode = std::string(c.run) == "reorg 0x0100" ? 0x0100 : 0;
        if (mode != 0) base.SetRunningMode(mode);
        result = base.Reorg(name, 1, nullptr);
        if (mode != 0) base.ResetRunningMode(mode);
      }
      const RootPicture after = TakeRoot(dir);
      std::string text = std::string(c.run) + " " + N(result) + " format " + root.format + " -> " + after.format +
                         " " + after.header;
      text += root.identity == after.identity ? "\nidentity kept" : "\n" + root.identity + "\n--\n" + after.identity;
      text += root.identity.find("dictionary \n") == std::string::npos ? "" : "\nno dictionary link";
      text += "\n" + Compare(before, Take(dir));
      return text;
    });
    const std::string older = c.older != 0 ? N(c.older) : "2325";
    EXPECT_EQ(out, std::string(c.run) + " 0 format " + older + " -> 2325 header parent 1\nidentity kept\nsame");
  }
}

// A process killed while the reorganisation stores the objects again leaves
// the old data file with every object, marked as the file of a cancelled
// run: the trees may already name the records of the new file, so an
// ordinary open is refused (-7008, no picture can be taken), and a later
// reorganisation succeeds with every object and every index answer as
// before.
TEST(ReorgObjects, AProcessKilledWhileStoringLeavesTheOldDatabase) {
  const std::string out = InShop([&](const std::string& dir) {
    std::unique_ptr<ZrAssoc> assoc;
    const std::string populated = Populate(dir, assoc);
    if (!populated.empty()) return "populate: " + populated;
    const Picture before = Take(dir);
    std::string text = InChild([&] {
      ZrBase base;
      base.Connect(ZrString("LOCAL"));
      Notes notes;
      Killer killer(notes, 3);
      ZrExcMgr* hub = base.GetExcMgr(1);
      if (hub == nullptr) return std::string("no hub");
      hub->SetExceptionCallback(&notes);
      hub->SetActionCallback(&killer);
      return "reorg " + N(base.Reorg(ZrString((dir + "/db").c_str()), 1, nullptr));
    });
    const Picture after = Take(dir);
    text += " renumbered " + N(before.recordIds != after.recordIds) + "\n" + Compare(before, after);
    ZrBase base;
    base.Connect(ZrString("LOCAL"));
    text += "\nagain " + N(base.Reorg(ZrString((dir + "/db").c_str()), 1, nullptr));
    text += "\n" + Compare(before, Take(dir));
    return text;
  });
  EXPECT_EQ(out, "<killed 9> renumbered 1\nerrors:  / database open -7008\nagain 0\nsame");
}

// An object whose record was cut short cannot be stored again: a re-index
// keeps it as a defect and a reorganisation deletes it, both reporting it
// as an illegal record; every other object keeps its stored bytes, and
// neither trees nor the new file hold the cut objects.
TEST(ReorgObjects, AnObjectThatCannotBeStoredAgainIsADefectOfAReIndexAndGoesInAReorganisation) {
  struct {
    const char* run;
    const char* counters;
    size_t objects;
    const char* found;  // the cut objects loaded by identifier alone
  } const cases[] = {{"reindex", "Number of defect Objects : 2", 240, "[1=-2017] [241=-2017 (not a tool)]"},
                     {"reorg", "Number of deleted Objects : 2", 238, "[-] [-]"}};
  for (const auto& c : cases) {
    const std::string out = InShop([&](const std::string& dir) {
      std::unique_ptr<ZrAssoc> assoc;
      const std::string populated = Populate(dir, assoc);
      if (!populated.empty()) return "populate: " + populated;
      // The part numbered 0 and the tool numbered 0 (identifiers 1, 241).
      const std::string cut = CutRecords(dir, {1, 241});
      if (!cut.empty()) return "cut: " + cut;
      const Picture before = Take(dir);
      ZrBase base;
      base.Connect(ZrString("LOCAL"));
      Notes notes;
      base.GetExcMgr(1)->SetExceptionCallback(&notes);
      const ZrString name((dir + "/db").c_str());
      const int result = std::string(c.run) == "reorg" ? base.Reorg(name, 1, nullptr) : base.ReIndex(name, 1, nullptr);
      base.GetExcMgr(1)->SetExceptionCallback(nullptr);
      std::string text = std::string(c.run) + " " + N(result);
      text += " illegal " + N(Contains(notes.notices, "Found illegal record : (0:0-1#")) +
              N(Contains(notes.notices, "Found illegal record : (0:0-241#"));
      text += " counted " + N(Contains(notes.notices, c.counters));
      const Picture after = Take(dir);
      text += " objects " + N(after.records.size());
      // Every sound object as before; the cut ones found by no tree.
      int same = 0;
      for (const auto& record : after.records) same += before.records.count(record.first) != 0 &&
                                                       before.records.at(record.first) == record.second;
      text += " same " + N(same);
      auto line = [&](const std::string& loaded, const char* id) {
        const size_t at = loaded.rfind(std::string(id) + "=", 0) == 0 ? 0 : loaded.find(std::string("\n") + id + "=");
        if (at == std::string::npos) return std::string("-");
        const size_t from = at == 0 ? 0 : at + 1;
        return loaded.substr(from, loaded.find('\n', from) - from);
      };
      text += " found [" + line(after.loaded, "1") + "] [" + line(after.loaded, "241") + "]";
      // The keys the member indexes walk, both ways.
      long walked = 0;
      for (size_t at = 0; (at = after.walks.find(' ', at)) != std::string::npos; ++at)
        walked += at + 1 < after.walks.size() && std::isdigit(static_cast<unsigned char>(after.walks[at + 1])) != 0;
      text += " walked " + N(walked);
      return text;
    });
    // An index walk meets each object left once, also where objects share
    // a key: per class, both ways.
    long keys = 0;
    for (int count : {kParts, kTools}) {
      long left = 0;
      for (int n = 1; n < count; ++n) left += n % 3 != 1;
      keys += 2 * left;
    }
    EXPECT_EQ(out, std::string(c.run) + " 0 illegal 11 counted 1 objects " + N(c.objects) + " same " + N(c.objects) +
                       " found " + c.found + " walked " + N(keys));
  }
}

// A run that ends, by a stop, a crash or a power loss, after the store
// phase committed rebuilt trees (a cache of 0 KB commits after every
// object) leaves a file whose trees do not match its records: an ordinary
// open refuses the database with the code of the cancelled run, until a
// re-index or a reorganisation succeeds; then every object and every index
// answers as before. A re-index once wrote its mark into the data file in
// the commit of the first rebuilt trees, with recovery off: a power loss
// that kept the index file's pages lost the mark, and the open refused the
// database only for its extent counts (-2622), where the counts agreed it
// would have answered from the half-built trees.
TEST(ReorgObjects, ARunEndedAfterCommittingRebuiltTreesMarksTheDatabaseUntilARepairRun) {
  struct {
    const char* run;
    Ending ending;
    const char* repair;
    const char* ended;  // the run's answer
    int refused;        // the ordinary open's answer afterwards
  } const cases[] = {{"reorg", Ending::kStop, "reindex", "-2000", -7008},
                     {"reorg", Ending::kKill, "reorg", "<killed 9>", -7008},
                     {"reorg", Ending::kPowerLoss, "reindex", "<killed 9>", -7008},
                     {"reindex", Ending::kStop, "reindex", "-2000", -7009},
                     {"reindex", Ending::kKill, "reorg", "<killed 9>", -7009},
                     {"reindex", Ending::kPowerLoss, "reindex", "<killed 9>", -7009}};
  for (const auto& c : cases) {
    const std::string out = InShop([&](const std::string& dir) {
      std::unique_ptr<ZrAssoc> assoc;
      const std::string populated = Populate(dir, assoc);
      if (!populated.empty()) return "populate: " + populated;
      const Picture before = Take(dir);
      const ZrString name((dir + "/db").c_str());
      auto run = [&](const char* which, ZrBase& base, ZrParameterSet* parameters) {
        return std::string(which) == "reorg" ? base.Reorg(name, 1, parameters) : base.ReIndex(name, 1, parameters);
      };
      std::string text = InChild([&] {
        ZrBase base;
        base.Connect(ZrString("LOCAL"));
        Notes notes;
        Stopper stopper(notes, std::string(c.run) == "reorg" ? "starting phase : 2" : "starting phase : 1", 5,
                        c.ending);
        ZrExcMgr* hub = base.GetExcMgr(1);
        if (hub == nullptr) return std::string("no hub");
        hub->SetExceptionCallback(&notes);
        hub->SetActionCallback(&stopper);
        ZrParameterSet parameters(1);
        parameters.Set(ZrString("adminCacheSize"), ZrString("0"));
        if (c.ending == Ending::kPowerLoss) bksport::RecordWrites(true);
        const int result = run(c.run, base, &parameters);
        hub->SetActionCallback(nullptr);
        hub->SetExceptionCallback(nullptr);
        return N(result);
      });
      // Opened anyway, the database would answer from the trees.
      const Picture ended = Take(dir);
      text += " / " + (!ended.error.empty() ? ended.error : Compare(before, ended) == "same" ? "intact" : "trees differ");
      ZrBase base;
      base.Connect(ZrString("LOCAL"));
      text += " / " + std::string(c.repair) + " " + N(run(c.repair, base, nullptr));
      text += " / " + Compare(before, Take(dir));
      return text;
    });
    EXPECT_EQ(out, std::string(c.ended) + " / database open " + N(c.refused) + " / " + c.repair + " 0 / same")
        << c.run << " " << static_cast<int>(c.ending);
  }
}

// An object whose record fails its checksum is copied by a reorganisation
// with its damage and stays in its class extent beside the sound objects:
// after the run the extents count what they counted before, a lookup by
// the object's identifier still reaches its record and answers that the
// record is corrupted (-2611), and the sound objects load as before.
TEST(ReorgObjects, AReorganisationKeepsAnObjectWhoseRecordFailsItsChecksumInItsClassExtent) {
  const std::string out = InShop([&](const std::string& dir) {
    std::unique_ptr<ZrAssoc> assoc;
    // Parts 0, 2, 3 and 5 (identifiers 1, 3, 4, 6) and tools 0 and 2.
    const std::string populated = Populate(dir, assoc, false, 6, 3);
    if (!populated.empty()) return "populate: " + populated;
    const std::string spoilt = SpoilChecksum(dir, 3);
    if (!spoilt.empty()) return "spoil: " + spoilt;
    // The size of each extent and each part loaded by its identifier.
    auto look = [&] {
      ZrClassDict dict;
      ZrBase db;
      const std::string opened = OpenShop(dir, dict, db);
      if (!opened.empty()) return opened;
      std::string text = "extents";
      for (const ZrClassIdentifier* id : {&kPartClass, &kToolClass}) {
        Extent extent(&db, *id);
        text += " " + N(static_cast<long>(extent.GetNum()));
      }
      for (uint32_t low : {1u, 3u, 4u, 6u}) {
        ZrOnDemand od(ZrRef(ZrObjId(0, low, 0), 0, ZrClassId(100, 0)), &db);
        ZrObject* object = nullptr;
        const int got = od.Get(object, nullptr, nullptr, 0);
        auto* part = got == 0 ? dynamic_cast<Part*>(object) : nullptr;
        text += " " + N(low) + "=" + (part != nullptr ? N(part->value) : N(got));
        if (got == 0) od.Unget(object, nullptr, nullptr);
      }
      db.Close();
      dict.Close();
      return text;
    };
    std::string text = look();
    ZrBase base;
    base.Connect(ZrString("LOCAL"));
    Notes notes;
    base.GetExcMgr(1)->SetExceptionCallback(&notes);
    text += "\nreorg " + N(base.Reorg(ZrString((dir + "/db").c_str()), 1, nullptr));
    base.GetExcMgr(1)->SetExceptionCallback(nullptr);
    text += " checksum " + N(Contains(notes.notices, "Number of objects with checksum error: 1"));
    return text + "\n" + look();
  });
  EXPECT_EQ(out, "extents 4 2 1=0 3=-2611 4=1 6=5\n"
                 "reorg 0 checksum 1\n"
                 "extents 4 2 1=0 3=-2611 4=1 6=5");
}

// An object whose key can be read but whose text cannot: with buffer
// checks (the default) the store phase's check walker finds it and it is an
// illegal record, kept as a defect by a re-index and deleted by a
// reorganisation; without them ("adminCheckBuffer" 0) it is stored again
// like every other object.
TEST(ReorgObjects, TheCheckWalkerFindsAnUnreadableValueThatTheKeysDoNotRead) {
  struct {
    const char* run;
    const char* checks;  // "adminCheckBuffer", null: not given
    const char* expected;
  } const cases[] = {
      {"reindex", nullptr, "reindex 0 illegal 1 defect 1 deleted 0 unchecked 0 objects 240"},
      {"reorg", nullptr, "reorg 0 illegal 1 defect 0 deleted 1 unchecked 0 objects 239"},
      {"reorg", "0", "reorg 0 illegal 0 defect 0 deleted 0 unchecked 1 objects 240"},
  };
  for (const auto& c : cases) {
    const std::string out = InShop([&](const std::string& dir) {
      std::unique_ptr<ZrAssoc> assoc;
      const std::string populated = Populate(dir, assoc);
      if (!populated.empty()) return "populate: " + populated;
      // The part numbered 0 (identifier 1).
      const std::string broken = BreakText(dir, 1, "part 0");
      if (!broken.empty()) return "break: " + broken;
      ZrBase base;
      base.Connect(ZrString("LOCAL"));
      Notes notes;
      base.GetExcMgr(1)->SetExceptionCallback(&notes);
      ZrParameterSet parameters(1);
      if (c.checks != nullptr) parameters.Set(ZrString("adminCheckBuffer"), ZrString(c.checks));
      const ZrString name((dir + "/db").c_str());
      const int result = std::string(c.run) == "reorg" ? base.Reorg(name, 1, &parameters)
                                                       : base.ReIndex(name, 1, &parameters);
      base.GetExcMgr(1)->SetExceptionCallback(nullptr);
      std::string text = std::string(c.run) + " " + N(result);
      text += " illegal " + N(Contains(notes.notices, "Found illegal record : (0:0-1#"));
      text += " defect " + N(Contains(notes.notices, "Number of defect Objects : 1"));
      text += " deleted " + N(Contains(notes.notices, "Number of deleted Objects : 1"));
      text += " unchecked " + N(Contains(notes.notices, "reorg will not check buffers"));
      text += " objects " + N(Take(dir).records.size());
      return text;
    });
    EXPECT_EQ(out, c.expected);
  }
}

// The database check's object levels (the default is the walk): an object
// whose text cannot be read is a corrupt object, a defect with -2025 and
// the advice to repair (2660); objects missing from their class extents
// are reported "is NOT in AllSet", counted as valid objects not in the
// extent, and the advice is to re-index (2663); an object of a class version
// the dictionary does not know is a "no version" defect and, since its
// extent entry names version 0, an extent defect (2664); the sound database
// has no corruptions.
TEST(ReorgObjects, TheDatabaseCheckLooksUpAndWalksEveryObject) {
  struct {
    const char* damage;
    const char* expected;
  } const cases[] = {
      {"none", "check 0 clean 1 corrupt 0 absent 0 counted 0 line 0"},
      {"text", "check 2660 clean 0 corrupt 1 absent 0 counted 0 line 1"},
      {"extents", "check 2663 clean 0 corrupt 0 absent 1 counted 1 line 1"},
      // Also an extent defect: the extent holds the object with version 0.
      {"version", "check 2664 clean 0 corrupt 0 absent 0 counted 0 line 0 unversioned 1 1"},
  };
  for (const auto& c : cases) {
    const std::string out = InShop([&](const std::string& dir) {
      std::unique_ptr<ZrAssoc> assoc;
      const std::string populated = Populate(dir, assoc);
      if (!populated.empty()) return "populate: " + populated;
      if (std::string(c.damage) == "text") {
        const std::string broken = BreakText(dir, 1, "part 0");
        if (!broken.empty()) return "break: " + broken;
      }
      if (std::string(c.damage) == "version") {
        const std::string changed = ReVersion(dir, 1, 7);
        if (!changed.empty()) return "version: " + changed;
      }
      if (std::string(c.damage) == "extents") {
        const std::string dropped = DropTrees(dir);
        if (dropped != "open 0 drop 0 drop 0 commit 0") return "drop: " + dropped;
      }
      ZrClassDict dict;
      ZrBase db;
      const std::string opened = OpenShop(dir, dict, db);
      if (!opened.empty()) return opened;
      Notes notes;
      db.GetExcMgr(1)->SetExceptionCallback(&notes);
      const int result = dynamic_cast<ZrLocalAdmin*>(db.GetAdmin())->DatabaseCheck(nullptr);
      db.GetExcMgr(1)->SetExceptionCallback(nullptr);
      std::string text = "check " + N(result);
      text += " clean " + N(Contains(notes.notices, "has no corruptions."));
      text += " corrupt " + N(Contains(notes.notices, "    is corrupt, is in AllSet"));
      text += " absent " + N(Contains(notes.notices, "    is NOT in AllSet"));
      text += " counted " + N(Contains(notes.notices, "... valid objects not in AllSet   : " + N(kParts - kParts / 3 + kTools - kTools / 3)));
      // An object's line: its reference and its known class.
      text += " line " + N(Contains(notes.notices, ", class : Part (v0)"));
      if (std::string(c.damage) == "version")
        text += " unversioned " + N(Contains(notes.notices, ", no version : Part (v7)")) + " " +
                N(Contains(notes.notices, "    is in AllSet but with class id : 100v0"));
      db.Close();
      dict.Close();
      return text;
    });
    EXPECT_EQ(out, c.expected) << c.damage;
  }
}

// The check of a database by name opens it for the check alone, with no
// transaction of the thread for it: the object walk still reads every
// object, so an object whose text cannot be read is a corrupt object and
// the advice to repair (2660) is the answer, not the close's.
TEST(ReorgObjects, TheDatabaseCheckByNameWalksEveryObjectAndAnswersItsAdvice) {
  const std::string out = InShop([&](const std::string& dir) {
    std::unique_ptr<ZrAssoc> assoc;
    const std::string populated = Populate(dir, assoc);
    if (!populated.empty()) return "populate: " + populated;
    const std::string broken = BreakText(dir, 1, "part 0");
    if (!broken.empty()) return "break: " + broken;
    Notes notes;
    ZrBase base;
    base.Connect(ZrString("LOCAL"));
    base.GetExcMgr(1)->SetExceptionCallback(&notes);
    const int result = base.DatabaseCheck(ZrString((dir + "/db").c_str()), 1, nullptr);
    base.GetExcMgr(1)->SetExceptionCallback(nullptr);
    return "check " + N(result) + " corrupt " + N(Contains(notes.notices, "    is corrupt, is in AllSet")) +
           " counted " + N(Contains(notes.notices, "... corrupt objects               : 1")) + " advice " +
           N(Contains(notes.notices, "The database needs to be repaired."));
  });
  EXPECT_EQ(out, "check 2660 corrupt 1 counted 1 advice 1");
}

// A second record holding a stored object's image: the extent enters the
// object under its first record, so the copy is "in AllSet but with secid"
// of that record, an extent defect counted among the valid objects not in
// the extent, and the advice is to re-index (2663).
TEST(ReorgObjects, TheDatabaseCheckCountsAnObjectEnteredUnderAnotherRecordAsNotInTheExtent) {
  const std::string out = InShop([&](const std::string& dir) {
    std::unique_ptr<ZrAssoc> assoc;
    const std::string populated = Populate(dir, assoc);
    if (!populated.empty()) return "populate: " + populated;
    uint32_t original = 0;
    const std::string copied = CopyRecord(dir, 1, original);
    if (!copied.empty()) return "copy: " + copied;
    ZrClassDict dict;
    ZrBase db;
    const std::string opened = OpenShop(dir, dict, db);
    if (!opened.empty()) return opened;
    Notes notes;
    db.GetExcMgr(1)->SetExceptionCallback(&notes);
    const int result = dynamic_cast<ZrLocalAdmin*>(db.GetAdmin())->DatabaseCheck(nullptr);
    db.GetExcMgr(1)->SetExceptionCallback(nullptr);
    db.Close();
    dict.Close();
    return "check " + N(result) + " secid " +
           N(Contains(notes.notices, "    is in AllSet but with secid : " + N(original))) + " counted " +
           N(Contains(notes.notices, "... valid objects not in AllSet   : 1")) + " corrupt " +
           N(Contains(notes.notices, "... corrupt objects not in AllSet"));
  });
  EXPECT_EQ(out, "check 2663 secid 1 counted 1 corrupt 0");
}

// The check of an open database while the thread's current transaction
// holds no resource of it (a transaction of another database): the object
// scan and walk still read every object through a transaction of the
// check's own, so the object whose text cannot be read is a corrupt object
// and the advice is to repair (2660).
TEST(ReorgObjects, TheDatabaseCheckWalksTheObjectsWhenTheCurrentTransactionHoldsNoResourceOfTheDatabase) {
  const std::string out = InShop([&](const std::string& dir) {
    std::unique_ptr<ZrAssoc> assoc;
    const std::string populated = Populate(dir, assoc);
    if (!populated.empty()) return "populate: " + populated;
    const std::string broken = BreakText(dir, 1, "part 0");
    if (!broken.empty()) return "break: " + broken;
    ZrClassDict dict;
    ZrBase db;
    const std::string opened = OpenShop(dir, dict, db);
    if (!opened.empty()) return opened;
    Notes notes;
    int result = 0;
    {
      ZrTransaction elsewhere;
      ZrCurrentTransactionScope current(&elsewhere);
      if (db.CurrentTransactionResource() != nullptr) return std::string("a resource of the database");
      db.GetExcMgr(1)->SetExceptionCallback(&notes);
      result = db.DatabaseCheck(nullptr);
      db.GetExcMgr(1)->SetExceptionCallback(nullptr);
    }
    db.Close();
    dict.Close();
    return "check " + N(result) + " corrupt " + N(Contains(notes.notices, "    is corrupt, is in AllSet")) +
           " counted " + N(Contains(notes.notices, "... corrupt objects               : 1"));
  });
  EXPECT_EQ(out, "check 2660 corrupt 1 counted 1");
}

namespace {

// The database check of the database in `dir`: its answer, or the failed
// open's step.
std::string Checked(const std::string& dir) {
  ZrClassDict dict;
  ZrBase db;
  const std::string opened = OpenShop(dir, dict, db);
  if (!opened.empty()) return opened;
  const int result = dynamic_cast<ZrLocalAdmin*>(db.GetAdmin())->DatabaseCheck(nullptr);
  db.Close();
  dict.Close();
  return N(result);
}

// The kinds of file calls a sweep fails in turn.
constexpr const auto& kSweptCalls = bksport::kNamedCalls;

// The database `dir`/work with a few objects of each class and recovery
// on, copied to `dir`/copy; `restore` puts the copy back in its place. ""
// or the failing step.
std::string MakeRestorable(const std::string& dir, std::unique_ptr<ZrAssoc>& assoc) {
  const std::string work = dir + "/work";
  mkdir(work.c_str(), 0700);
  const std::string populated = Populate(work, assoc, false, 6, 3);
  if (!populated.empty()) return "populate: " + populated;
  ZrClassDict dict;
  ZrBase db;
  const std::string opened = OpenShop(work, dict, db);
  if (!opened.empty()) return opened;
  int enabled = db.EnableRecovery();
  if (db.GetState() == ZrBaseOpened && db.Close() != 0 && enabled == 0) enabled = -1;
  if (dict.GetState() == ZrBaseOpened) dict.Close();
  if (enabled != 0) return "recovery " + N(enabled);
  std::error_code failed;
  std::filesystem::copy(work, dir + "/copy", std::filesystem::copy_options::recursive, failed);
  return failed ? "copy " + failed.message() : "";
}

void Restore(const std::string& dir) {
  std::error_code ignored;
  std::filesystem::remove_all(dir + "/work", ignored);
  std::filesystem::copy(dir + "/copy", dir + "/work", std::filesystem::copy_options::recursive, ignored);
}

// Runs `run` over the database `dir`/work (a few objects, recovery on) with
// each call of each kind failed in turn (EIO), each time on a fresh copy of
// the database, the writes not synced undone afterwards as by a power loss.
// The database then opens and holds every object and index answer it held
// before (these runs change no object), its check answers as before, and a
// run that answered an error leaves at most the mark of a cancelled run
// (-7008, -7009), which a re-index then repairs. The faultless run first:
// "<its answer> |", then each offending "kind n: what was found". With
// `only` the calls of that kind alone are failed; with `powerLoss` the
// power fails at the call instead (it and every later call fail).
template <typename Run>
std::string SweepRun(const std::string& dir, Run run, bksport::Call only = bksport::Call::kAny,
                     bool powerLoss = false) {
  const std::string work = dir + "/work";
  std::unique_ptr<ZrAssoc> assoc;
  const std::string made = MakeRestorable(dir, assoc);
  if (!made.empty()) return made;
  auto restore = [&] { Restore(dir); };
  const Picture before = Take(work);
  const std::string check = Checked(work);
  const ZrString name((work + "/db").c_str());
  // Each run in a child of its own, so that no run meets what an earlier
  // one left in the process. The faultless run first, with the calls of
  // each kind it makes.
  long counts[std::size(kSweptCalls)];
  std::string text = InChild([&] {
    long start[std::size(kSweptCalls)];
    for (size_t k = 0; k < std::size(kSweptCalls); ++k) start[k] = bksport::CallCount(kSweptCalls[k].call);
    ZrBase base;
    base.Connect(ZrString("LOCAL"));
    const int plain = run(base, name);
    std::string calls;
    for (size_t k = 0; k < std::size(kSweptCalls); ++k)
      calls += N(bksport::CallCount(kSweptCalls[k].call) - start[k]) + " ";
    return calls + N(plain) + " " + Compare(before, Take(work)) + " check " + Checked(work) + " |";
  });
  std::istringstream listed(text);
  for (long& count : counts) listed >> count;
  if (!listed) return "counts: " + text;
  std::getline(listed >> std::ws, text);
  for (size_t k = 0; k < std::size(kSweptCalls); ++k) {
    if (only != bksport::Call::kAny && kSweptCalls[k].call != only) continue;
    for (long n = 1; n <= counts[k]; ++n) {
      restore();
      text += InChild([&] {
        bksport::RecordWrites(true);
        if (powerLoss) bksport::InjectFault(kSweptCalls[k].call, static_cast<int>(n), bksport::Fault::kPowerLoss, 0);
        else bksport::FailCall(kSweptCalls[k].call, static_cast<int>(n), EIO);
        int result = 0;
        {
          ZrBase base;
          base.Connect(ZrString("LOCAL"));
          result = run(base, name);
        }
        bksport::ClearFaults();
        bksport::DropUnsyncedWrites();
        bksport::RecordWrites(false);
        std::string found = Compare(before, Take(work));
        if (result < 0 && (found == "errors:  / database open -7008" || found == "errors:  / database open -7009")) {
          ZrBase base;
          base.Connect(ZrString("LOCAL"));
          const int repaired = base.ReIndex(name, 1, nullptr);
          found = repaired < 0 ? "repair " + N(repaired) : Compare(before, Take(work));
        }
        if (found == "same") {
          const std::string checked = Checked(work);
          if (checked != check) found = "check " + checked;
        }
        if (found == "same") return std::string();
        for (char& c : found)
          if (c == '\n') c = ';';
        return std::string(" ") + kSweptCalls[k].name + " " + N(n) + " (" + N(result) + "): " + found;
      });
    }
  }
  return text;
}


// The runs a sweep fails the calls of.
int RunReorg(ZrBase& base, const ZrString& name) { return base.Reorg(name, 1, nullptr); }
int RunReIndex(ZrBase& base, const ZrString& name) { return base.ReIndex(name, 1, nullptr); }
int RunDefragment(ZrBase& base, const ZrString& name) { return base.Defragment(name, 0x100); }

// `run` swept (SweepRun) with the calls of `kind` alone failed in turn.
std::string Swept(int (*run)(ZrBase&, const ZrString&), bksport::Call kind, bool powerLoss = false) {
  return InShop([&](const std::string& dir) { return SweepRun(dir, run, kind, powerLoss); });
}

// A reorganisation and a re-index swept with the calls of each of `kinds`
// failed in turn, a kind at a time: every sweep finds nothing.
void ExpectSweepsFindNothing(std::initializer_list<bksport::Call> kinds) {
  const struct {
    const char* run;
    int (*call)(ZrBase&, const ZrString&);
  } runs[] = {{"reorg", RunReorg}, {"reindex", RunReIndex}};
  for (bksport::Call kind : kinds)
    for (const auto& r : runs)
      EXPECT_EQ(Swept(r.call, kind), "0 same check 0 |") << r.run << " " << static_cast<int>(kind);
}

}  // namespace

// A defragmentation of a database with recovery on, each call of each kind
// of file call failed in turn and a power loss played back after the run:
// whatever the run answered, the database opens with every object and
// every index answer it had, and its check finds nothing. A failed write of
// the recovery file's header with the raised modification stamp, or a
// failure to give a database file the raised stamp, once left the
// recovery file naming a stamp no file carried, and the database refused
// every open (-2614).
TEST(ReorgObjects, ADefragmentationWhoseFileCallsFailLeavesEveryObjectAndIndexAnswerAfterAPowerLoss) {
  ZR_SKIP_FILE_CALL_SWEEP();
  EXPECT_EQ(InShop([](const std::string& dir) { return SweepRun(dir, RunDefragment); }), "0 same check 0 |");
}

// A reorganisation and a re-index, which switch recovery off for their
// run, with each open or each write of a file failed in turn and a power
// loss played back: whatever the run answered, the database opens with
// every object and index answer it had (after the repair of a cancelled
// run), and its check finds nothing. A failed open of the run once closed
// the base with a raised modification stamp on the files it had reached,
// apart from the index file it had not, and a failed write of a file's
// raised stamp left the files stamped before it apart from it: every later
// open failed (-2614). The class registry's extent, dropped with the other
// trees, was once made again only by the open that switches recovery back
// on after the run: a failed write of that open left the index file naming
// a root node it never wrote, and the check found the extent broken (2663).
TEST(ReorgObjects, AReorganisationOrReIndexWhoseOpensOrWritesFailLeavesEveryObjectAndIndexAnswerAfterAPowerLoss) {
  ZR_SKIP_FILE_CALL_SWEEP();
  ExpectSweepsFindNothing({bksport::Call::kOpen, bksport::Call::kWrite});
}

// The same sweep with each read or each status query failed in turn. A
// failed read of the index file's store header once took the file for an
// unreadable one, which the run erased (every later open failed, -2614);
// a failed status query of the database's directory once took it for a
// file, so that the reorganisation made its new data file beside the
// directory and put it in the place of the data file, after which every
// open failed to find the index trees (-5121).
TEST(ReorgObjects, AReorganisationOrReIndexWhoseReadsOrStatusQueriesFailLeavesEveryObjectAndIndexAnswerAfterAPowerLoss) {
  ZR_SKIP_FILE_CALL_SWEEP();
  ExpectSweepsFindNothing({bksport::Call::kRead, bksport::Call::kQuery});
}

// The same sweep over every other kind of call. A reorganisation whose
// 9th sync, that of the old data file when the close raises the
// modification stamp, failed once left the objects unreachable: the run
// has recovery off and had written the mark of the run into the old data
// file in the commit that wrote the first rebuilt trees, the failed sync
// lost the data file's pages with the mark, and the later syncs of the
// index file made its trees durable. After the power loss the old data
// file opened without the mark under trees that named the records of the
// new file, which was gone: the objects were not found (-2017) and the
// walks missed them. A re-index whose sync of the files after its mark
// failed left the marked data file beside a recovery file that it did not
// name, and the repairing re-index, switching recovery on at its end, was
// refused (-2260).
TEST(ReorgObjects, AReorganisationOrReIndexWhoseFileCallsFailLeavesEveryObjectAndIndexAnswerAfterAPowerLoss) {
  ZR_SKIP_FILE_CALL_SWEEP();
  ExpectSweepsFindNothing({bksport::Call::kClose, bksport::Call::kSeek, bksport::Call::kSize, bksport::Call::kReserve,
                           bksport::Call::kLock, bksport::Call::kName, bksport::Call::kDirectory,
                           bksport::Call::kSync});
}

// A reorganisation and a re-index, which run with recovery off, with the
// power failing at each sync in turn: whatever the run answered, the
// database opens with every object and index answer it had (after the
// repair of a cancelled run), and its check finds nothing. The close of
// the run raises the modification stamp, each file's header rewritten in
// place and the files synced one after the other: a power loss between
// their syncs once left files whose stamps parted them, and every later
// open failed (-2614).
TEST(ReorgObjects, AReorganisationOrReIndexCutByAPowerLossAtAnySyncLeavesEveryObjectAndIndexAnswer) {
  ZR_SKIP_FILE_CALL_SWEEP();
  for (const auto& r : {std::make_pair("reorg", RunReorg), std::make_pair("reindex", RunReIndex)})
    EXPECT_EQ(Swept(r.second, bksport::Call::kSync, true), "0 same check 0 |") << r.first;
}

// Recovery switched off (as a maintenance run does at its start) stays off
// after a power loss: the recovery file's removal is made durable, so that
// it does not come back beside a data file that no longer names it, where
// switching recovery on again would find it (-2260), as the run that
// repairs a cancelled reorganisation does.
TEST(ReorgObjects, ARecoveryFileRemovedBySwitchingRecoveryOffStaysRemovedAfterAPowerLoss) {
  const std::string out = InShop([](const std::string& dir) {
    std::unique_ptr<ZrAssoc> assoc;
    const std::string made = MakeRestorable(dir, assoc);
    if (!made.empty()) return made;
    const std::string work = dir + "/work";
    const std::string file = work + "/db/recovery/data0000.rcy";
    std::string text = "file " + N(access(file.c_str(), F_OK) == 0);
    {
      ZrClassDict dict;
      ZrBase db;
      const std::string opened = OpenShop(work, dict, db);
      text += " open " + (opened.empty() ? std::string("0") : opened);
      bksport::RecordWrites(true);
      text += " disable " + N(db.DisableRecovery());
      text += " close " + N(db.Close()) + N(dict.Close());
      bksport::DropUnsyncedWrites();
      bksport::RecordWrites(false);
    }
    text += " file " + N(access(file.c_str(), F_OK) == 0);
    ZrClassDict dict;
    ZrBase db;
    const std::string opened = OpenShop(work, dict, db);
    text += " open " + (opened.empty() ? std::string("0") : opened);
    text += " enable " + N(db.EnableRecovery());
    text += " close " + N(db.Close()) + N(dict.Close());
    return text;
  });
  EXPECT_EQ(out, "file 1 open 0 disable 0 close 00 file 0 open 0 enable 0 close 00");
}

// A re-index or reorganisation opens the index file once to see whether it
// can be read, and a file that cannot is erased and made again. An open of
// it that fails for the device (EIO) says nothing of its bytes: each open
// of the index file failed in turn, the run answers the failure and the
// file keeps its trees, instead of a new empty one that the database opens
// with no object reachable.
TEST(ReorgObjects, AFailedOpenOfTheIndexFileInARunKeepsItsTrees) {
  for (const char* run : {"reindex", "reorg"}) {
    const std::string out = InShop([&](const std::string& dir) {
      std::unique_ptr<ZrAssoc> assoc;
      const std::string made = MakeRestorable(dir, assoc);
      if (!made.empty()) return made;
      const Picture before = Take(dir + "/work");
      std::string text;
      for (int n = 1; n <= 24; ++n) {
        Restore(dir);
        text += InChild([&] {
          bksport::FailCall(bksport::Call::kOpen, n, EIO);
          ZrBase base;
          base.Connect(ZrString("LOCAL"));
          const ZrString name((dir + "/work/db").c_str());
          const int result = std::string(run) == "reorg" ? base.Reorg(name, 1, nullptr) : base.ReIndex(name, 1, nullptr);
          bksport::ClearFaults();
          const Picture after = Take(dir + "/work");
          if (result >= 0 || !after.error.empty() || Compare(before, after) == "same") return std::string();
          return " " + N(n) + ":" + N(result) + " lost";
        });
      }
      return text;
    });
    EXPECT_EQ(out, "") << run;
  }
}

namespace {

// The names in `dir` and, for a directory among them, the names inside it
// ("shop/objects.dat"), sorted; directories end in "/".
std::string Listing(const std::string& dir) {
  std::vector<std::string> names;
  std::function<void(const std::string&, const std::string&)> walk = [&](const std::string& path,
                                                                          const std::string& prefix) {
    DIR* listing = opendir(path.c_str());
    if (listing == nullptr) return;
    while (dirent* entry = readdir(listing)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat info;
      if (stat((path + "/" + name).c_str(), &info) != 0) continue;
      if (S_ISDIR(info.st_mode)) {
        names.push_back(prefix + name + "/");
        if (prefix.empty()) walk(path + "/" + name, name + "/");
      } else {
        names.push_back(prefix + name);
      }
    }
    closedir(listing);
  };
  walk(dir, "");
  std::sort(names.begin(), names.end());
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : " ") + name;
  return text;
}

// What the picture shows of the objects: their number, the objects loaded
// by identifier and the index walks.
std::string Shown(const Picture& picture) {
  if (!picture.error.empty()) return "error " + picture.error;
  return "objects " + N(picture.records.size()) + "\n" + picture.loaded + picture.walks;
}

// Opens the one-file database, stores a Part (`key`, `text`) and commits;
// "" or the failing step.
std::string StoreLate(const std::string& dir, int32_t key, const char* text) {
  ZrClassDict dict;
  ZrBase db;
  const std::string opened = OpenShop(dir, dict, db);
  if (!opened.empty()) return opened;
  ZrTransaction* transaction = db.CurrentTransactionResource()->GetTransaction();
  if (transaction->Begin() < 0) return "begin";
  Part* object = new Part(key, text);
  if (object->Assign(&db, nullptr) != 0 || object->Store(FLAT, nullptr, nullptr) < 0) return "store";
  object->Forget(nullptr, nullptr);
  if (transaction->Commit() < 0) return "commit";
  return "";
}

// Where the trees of the one-file database lie: the data file's header
// flags that admit both record classes, the root block's slot that names
// the trees' header record, and whether that record and the other records
// of the trees' class are in the data file.
std::string TreesOf(const std::string& dir) {
  uint32_t flags = 0;
  std::string text = "header " + N(ADAM::TestZARNHeader((dir + "/db").c_str(), flags));
  text += (flags & 0x200070) == 0x200070 ? " one file" : " flags " + N(flags);
  ZrClassDict dict;
  dict.Connect(ZrString("LOCAL"));
  if (dict.Open(ZrString((dir + "/shop").c_str()), 4, nullptr, 1) != 0) return text + " dictionary open";
  ZrBase db;
  db.Connect(ZrString("LOCAL"));
  if (db.Open(ZrString((dir + "/db").c_str()), 1, &dict, 1) != 0) return text + " database open";
  auto* admin = dynamic_cast<ZrLocalAdmin*>(db.GetAdmin());
  ZrRootBlock* root = admin->GetRootBlock();
  ADAM* data = root->GetDataFile();
  text += " admin flag " + N(admin->GetFlags() & ZR_ADMIN_TREES_IN_DATA_FILE);
  const uint32_t header = static_cast<uint32_t>(root->GetInternalRecordId(ZR_ROOT_TREES_HEADER_SLOT));
  const uint8_t trees = BLK_KIND_CLASS_2 | BLK_KIND_USER;
  MemFile image(1024, 512);
  uint32_t length = 0;
  text += " trees' header " + std::string(header == 0 ? "none" : "kept");
  text += " read " + N(BlkMfRead(data->GetBlkh(), header, length, &image, trees, nullptr, nullptr, nullptr));
  int records = 0;
  ADAMIterator walk(nullptr, data, trees);
  while (walk.Next() >= 0) ++records;
  text += records > 2 ? " with its trees" : " trees " + N(records);
  db.Close();
  dict.Close();
  return text;
}

}  // namespace

// A database made with "OneFileDatabase" is its data file alone: no
// directory, no index file. Its member indexes and extents live in that
// file and answer, after a reopen, exactly as those of a database of
// several files with the same objects; an object stored and committed by a
// process killed before it closed the database is recovered with its index
// entries.
TEST(OneFileDatabase, TheIndexTreesLiveInTheDataFileAndAnswerAfterAReopenAndAfterAKilledWriter) {
  const std::string several = InShop([&](const std::string& dir) {
    std::unique_ptr<ZrAssoc> assoc;
    const std::string populated = Populate(dir, assoc);
    return populated.empty() ? Shown(Take(dir)) : "populate: " + populated;
  });
  ASSERT_EQ(several.find("objects " + N((kParts - kParts / 3) + (kTools - kTools / 3)) + "\n"), 0u) << several;
  const std::string out = InShop([&](const std::string& dir) {
    std::unique_ptr<ZrAssoc> assoc;
    const std::string populated = Populate(dir, assoc, true);
    if (!populated.empty()) return "populate: " + populated;
    std::string text = "files: " + Listing(dir) + "\n" + TreesOf(dir) + "\n";
    const Picture before = Take(dir);
    text += Shown(before) == several ? "as several files\n" : "differs:\n" + Shown(before) + "--\n" + several;
    text += "writer " + InChild([&] {
              const std::string stored = StoreLate(dir, 999, "late");
              if (!stored.empty()) return stored;
              raise(SIGKILL);
              return std::string("alive");
            }) + "\n";
    const Picture after = Take(dir);
    text += "objects " + N(after.records.size()) + "\n";
    for (const char* expected : {"=999 late\n", "Part up:", " 999\nPart down: 999 "})
      text += std::string(expected) + (after.loaded.find(expected) != std::string::npos ||
                                               after.walks.find(expected) != std::string::npos
                                           ? " found\n"
                                           : " missing\n");
    text += "files: " + Listing(dir);
    return text;
  });
  const int kept = (kParts - kParts / 3) + (kTools - kTools / 3);
  EXPECT_EQ(out, "files: db shop/ shop/_objects.dat shop/_objects.idx test.cfg\n"
                 "header 0 one file admin flag 4 trees' header kept read 0 with its trees\n"
                 "as several files\n"
                 "writer <killed 9>\n"
                 "objects " + N(kept + 1) + "\n"
                 "=999 late\n found\nPart up: found\n 999\nPart down: 999  found\n"
                 "files: db shop/ shop/_objects.dat shop/_objects.idx test.cfg");
}

// Re-indexing in place is refused for a database kept in one file (-2603);
// the base's ReIndex then runs a full reorganisation, which renumbers the
// records, keeps every object and index answer, and leaves one file.
TEST(OneFileDatabase, AReIndexIsRefusedInPlaceAndRunsAFullReorganisation) {
  const std::string out = InShop([&](const std::string& dir) {
    std::unique_ptr<ZrAssoc> assoc;
    const std::string populated = Populate(dir, assoc, true);
    if (!populated.empty()) return "populate: " + populated;
    const Picture before = Take(dir);
    ZrBase base;
    base.Connect(ZrString("LOCAL"));
    Notes hub;
    base.GetExcMgr(1)->SetExceptionCallback(&hub);
    std::string text = "reindex " + N(base.ReIndex(ZrString((dir + "/db").c_str()), 1, nullptr));
    base.GetExcMgr(1)->SetExceptionCallback(nullptr);
    for (const std::string& notice : hub.notices)
      if (notice.find("Total") == 0) text += "\n" + notice;
    const Picture after = Take(dir);
    text += "\nrenumbered " + N(before.recordIds != after.recordIds);
    text += "\n" + Compare(before, after);
    text += "\nfiles: " + Listing(dir) + "\n" + TreesOf(dir);
    return text;
  });
  const int kept = (kParts - kParts / 3) + (kTools - kTools / 3);
  EXPECT_EQ(out, "reindex 0\nTotal number of Objects : " + N(kept) +
                     "\nrenumbered 1\nsame\nfiles: db shop/ shop/_objects.dat shop/_objects.idx test.cfg\n"
                     "header 0 one file admin flag 4 trees' header kept read 0 with its trees");
}

// A creation that fails once the data file is made leaves nothing behind:
// the name can be created again at once, and then opens.
TEST(OneFileDatabase, AFailedCreationLeavesNoFileBehind) {
  for (const bool oneFile : {true, false}) {
    const std::string out = InShop([&](const std::string& dir) {
      ZrClassDict dict;
      std::string created, modified;
      const std::string made = MakeShop(dir, dict, created, modified);
      if (!made.empty()) return "shop: " + made;
      // The B+-tree service cannot be loaded: the creation fails at the
      // extents of the database's own classes.
      const ZrString path[] = {"services", "3rdParty", "indexes", "MIM-Index-Service", ""};
      ZrConfig* config = ZrBase::ZARN()->GetConfig();
      config->Set(ZrString("loadModule"), ZrString("nosuchmodule"), path);
      ZrParameterSet parameters;
      if (oneFile) parameters.Set(ZrString("OneFileDatabase"), ZrString("1"));
      const ZrString name((dir + "/db").c_str());
      ZrBase base;
      base.Connect(ZrString("LOCAL"));
      std::string text = "create " + N(base.Create(name, ZrString(""), &dict, &parameters) < 0);
      text += " state " + N(base.GetState()) + "\nfiles: " + Listing(dir);
      config->DeleteTuple(ZrString("loadModule"), path);
      text += "\nagain " + N(base.Create(name, ZrString(""), &dict, &parameters));
      text += " close " + N(base.Close());
      text += " open " + N(base.Open(name, 2, &dict, 1));
      text += " close " + N(base.Close());
      // A creation refused because the database is there leaves it alone.
      ZrBase second;
      second.Connect(ZrString("LOCAL"));
      text += "\nover it " + N(second.Create(name, ZrString(""), &dict, &parameters));
      text += " open " + N(base.Open(name, 2, &dict, 1));
      text += " close " + N(base.Close());
      dict.Close();
      return text;
    });
    EXPECT_EQ(out, "create 1 state 1\nfiles: shop/ shop/_objects.dat shop/_objects.idx test.cfg\n"
                   "again 0 close 0 open 0 close 0\nover it -2035 open 0 close 0")
        << "one file " << oneFile;
  }
}

// A database larger than the data file size the configuration now allows
// ("maximumFileSize" 1 MB): the new file of a reorganisation grows past
// the limit into a part of its own name ("objects.re1"), which the data
// file's name does not find. Such a file once took the data file's place
// and the run answered success, after which every open failed (-2212)
// with the old file gone. The run now answers -2610 and the database
// stays as it was, with no new file or part left beside it.
TEST(ReorgObjects, ANewFileThatGrowsPastItsSizeLimitLeavesTheDatabaseAsItWas) {
  const std::string out = InShop([&](const std::string& dir) {
    std::unique_ptr<ZrAssoc> assoc;
    const std::string populated = Populate(dir, assoc, false, 30000, 3);
    if (!populated.empty()) return "populate: " + populated;
    const Picture before = Take(dir);
    struct stat info;
    std::string text = "larger " + N(stat((dir + "/db/objects.dat").c_str(), &info) == 0 && info.st_size > (1 << 20));
    const ZrString top[] = {""};
    ZrBase::ZARN()->GetConfig()->Set(ZrString("maximumFileSize"), ZrString("1"), top);
    ZrBase base;
    base.Connect(ZrString("LOCAL"));
    text += " reorg " + N(base.Reorg(ZrString((dir + "/db").c_str()), 1, nullptr));
    text += "\nfiles: " + Listing(dir);
    return text + "\n" + Compare(before, Take(dir));
  });
  EXPECT_EQ(out, "larger 1 reorg -2610\nfiles: db/ db/objects.dat db/objects.idx shop/ shop/_objects.dat "
                 "shop/_objects.idx test.cfg\nsame");
}

// A database with recovery on whose reorganisation is stopped in its copy
// phase: the run answers -2000 and the database opens as it was. The run
// had switched recovery off for its length and once left it off after a
// failure, so that every later transaction went without it until another
// maintenance run succeeded; recovery is now on again, as before the run.
TEST(ReorgObjects, AReorganisationThatFailsLeavesRecoveryOn) {
  const std::string out = InShop([&](const std::string& dir) {
    std::unique_ptr<ZrAssoc> assoc;
    const std::string made = MakeRestorable(dir, assoc);
    if (!made.empty()) return made;
    const std::string work = dir + "/work";
    const Picture before = Take(work);
    auto state = [&] {
      ZrClassDict dict;
      ZrBase db;
      const std::string opened = OpenShop(work, dict, db);
      ZrParameterSet settings;
      const std::string text = "open " + (opened.empty() ? std::string("0") : opened) + " recovery " +
                               N(db.RecoveryState(settings));
      db.Close();
      dict.Close();
      return text;
    };
    std::string text = state();
    ZrBase base;
    base.Connect(ZrString("LOCAL"));
    Notes notes;
    Stopper stopper(notes, "starting phase : 1", 1, Ending::kStop);
    ZrExcMgr* hub = base.GetExcMgr(1);
    hub->SetExceptionCallback(&notes);
    hub->SetActionCallback(&stopper);
    text += " / reorg " + N(base.Reorg(ZrString((work + "/db").c_str()), 1, nullptr));
    hub->SetActionCallback(nullptr);
    hub->SetExceptionCallback(nullptr);
    return text + " / " + state() + " / " + Compare(before, Take(work));
  });
  EXPECT_EQ(out, "open 0 recovery 0 / reorg -2000 / open 0 recovery 0 / same");
}


// The close of a database that keeps an event log answers the failure of
// giving the log back (the write of the log's last entries at its close),
// also when an earlier step of the close failed (the sync of the data file
// in the consistency point, which a logged event reports); otherwise the
// earlier answer stands. Each write of the event log in the close fails in
// turn: the writes of the events logged meanwhile leave the earlier
// answer, the write that gives the log back gives the close its code. The
// close once kept the earlier failure.
TEST(DatabaseClose, AFailedCloseOfTheEventLogIsTheAnswer) {
  const struct {
    bool dataSyncFails;
    int earlier;  // the close's answer without a failed write of the log
  } cases[] = {{false, 0}, {true, -2032}};
  for (const auto& c : cases) {
    std::vector<std::string> answers;  // the first without a failed write
    for (int nth = 0; nth < 20; ++nth) {
      const std::string out = InShop([&](const std::string& dir) {
        std::unique_ptr<ZrAssoc> assoc;
        const std::string populated = Populate(dir, assoc);
        if (!populated.empty()) return "populate: " + populated;
        if (mkdir((dir + "/db/eventlog").c_str(), 0700) != 0) return std::string("mkdir");
        return InChild([&] {
          ZrClassDict dict;
          ZrBase db;
          const std::string opened = OpenShop(dir, dict, db);
          if (!opened.empty()) return opened;
          if (dynamic_cast<ZrLocalAdmin*>(db.GetAdmin())->GetEventLog() == nullptr) return std::string("no log");
          if (c.dataSyncFails)
            bksport::InjectFaultOnFile(bksport::Call::kSync, 1, bksport::Fault::kFail, EIO, "objects.dat");
          if (nth > 0) bksport::InjectFaultOnFile(bksport::Call::kWrite, nth, bksport::Fault::kFail, EIO, "f0000000.zrd");
          const int closed = db.Close();
          const bool met = nth > 0 && bksport::LastFaultMet() == bksport::Call::kWrite;
          bksport::ClearFaults();
          dict.Close();
          return nth > 0 && !met ? std::string("not met") : N(closed);
        });
      });
      if (out == "not met") break;
      answers.push_back(out);
    }
    // Which of the writes gives the log back, and how many events are
    // written before it, depends on what the process logged and buffered
    // before (the test program's earlier tests): every failed write leaves
    // the earlier answer or gives the log's code, and one of them does.
    ASSERT_GE(answers.size(), 2u) << c.dataSyncFails << " " << (answers.empty() ? "" : answers[0]);
    EXPECT_EQ(answers[0], N(c.earlier)) << c.dataSyncFails;
    size_t logCodes = 0;
    for (size_t n = 1; n < answers.size(); ++n) {
      if (answers[n] == "-308") ++logCodes;
      else EXPECT_EQ(answers[n], N(c.earlier)) << c.dataSyncFails << " write " << n;
    }
    EXPECT_GE(logCodes, 1u) << c.dataSyncFails;
  }
}

