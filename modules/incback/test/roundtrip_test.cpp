// The round trip a user relies on: a database whose class has an indexed
// member, a full backup (a copy of the closed database), then transactions
// that store, update (the indexed value changed, the text grown or shrunk
// so that a record grows or moves), delete and abort, with the backup
// switched to a new file after each stretch of work; then restores of
// fresh copies of the full backup from the backup files as they stood at
// each switch. Each restored copy holds, by identifier and through the
// index, what the database held at that switch. Each step runs in a child
// process of its own that starts the runtime with this module on its
// module path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "child.h"
#include "tempdir.h"
#include "zradmin.h"
#include "zrallset.h"
#include "zrassoc.h"
#include "zrbase.h"
#include "zrbuckl.h"
#include "zrclassdict.h"
#include "zrdictvers.h"
#include "zrfactab.h"
#include "zridxdesc.h"
#include "zrinit.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrmgr.h"
#include "zrobjreg.h"
#include "zrparset.h"
#include "zrondemand.h"
#include "zrtransaction.h"
#include "zrtrares.h"
#include "zrtypemgr.h"

namespace {

std::string N(long value) { return std::to_string(value); }

const ZrClassIdentifier kItemClass(0, 100, nullptr);
const uint16_t kItemNumber = 100;

// Item: a 32-bit value with the index "byValue" and a text of any length.
class Item : public ZrObject {
 public:
  Item() = default;
  Item(int32_t v, const std::string& n) : value(v), name(n.c_str()) {}
  Item(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry) : ZrObject(base, id, entry) {}
  const ZrClassIdentifier& GetClassIdentifier() const override { return kItemClass; }
  int32_t value = 0;
  ZrString name;
};

class ItemExtent : public ZrAllSet {
 public:
  explicit ItemExtent(ZrBase* base) : ZrAllSet(base, nullptr) {}
  const ZrClassIdentifier& GetDescIdentifier() const override { return kItemClass; }
};

void* MakeItem(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry, void* memory) {
  return memory != nullptr ? new (memory) Item(base, id, entry) : new Item(base, id, entry);
}
int Offsets(const ZrClassIdentifier*, int, int index, void* object) {
  static const Item sample;
  const Item* item = object != nullptr ? static_cast<const Item*>(object) : &sample;
  const char* start = reinterpret_cast<const char*>(item);
  switch (index) {
    case 0: return static_cast<int>(reinterpret_cast<const char*>(&item->value) - start);
    case 1: return static_cast<int>(reinterpret_cast<const char*>(&item->name) - start);
    default: return 0;
  }
}
ZrFactoryTab kRows[] = {
    {&kItemClass, MakeItem, Offsets, nullptr, nullptr, {0, 0, 0, 0, 0}, sizeof(Item), nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, {0, 0, 0, 0, 0}, 0, nullptr, nullptr}};
const ZrString kSchema("stock");

ZrMetaPersClass* Describe(ZrClassDict* dict) {
  auto* desc = new ZrMetaPersClass(dict, nullptr, ZrNoSurrTuple);
  desc->SetName(ZrString("Item"));
  const std::pair<const char*, ZrTypeId> members[] = {{"value", kZrTypeLong}, {"name", kZrTypeString}};
  for (const auto& member : members) {
    auto* typed = new ZrTypeMember(dict, nullptr, ZrNoSurrTuple);
    typed->SetName(ZrString(member.first));
    typed->SetTypeId(member.second);
    desc->AppendMember(typed);
  }
  auto* key = new ZrIdxMemberEntry(dict, nullptr, ZrNoSurrTuple);
  key->SetMemberName(ZrString("value"));
  auto* definition = new ZrIdxDesc(dict, nullptr, ZrNoSurrTuple);
  definition->SetClassName(ZrString("Item"));
  definition->SetIndexName(ZrString("byValue"));
  definition->AppendIdxEntry(key);
  auto* index = new ZrIndexDesc(dict, nullptr, ZrNoSurrTuple);
  index->SetIndexName(ZrString("byValue"));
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

// A text of `length` letters `letter`.
std::string Text(char letter, size_t length) { return std::string(length, letter); }

// The letter an object was stored under, by its identifier.
std::map<uint32_t, char> letters;

std::string Letter(uint32_t id) {
  auto found = letters.find(id);
  return found != letters.end() ? std::string(1, found->second) : "#" + N(id);
}

// "A=10:8 B=20:8 ..." (letter, value, text length; "?" for a text that is
// not all of its letter) by identifier, then " | " and "A=10 B=20 ..." in
// the order of the index "byValue", each entry's object read through its
// reference; "<...>" names a walk that failed.
std::string Contents(ZrBase& db) {
  std::map<std::string, std::string> byId;
  ItemExtent extent(&db);
  ZrObject* object = nullptr;
  int r = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr);
  std::string text;
  for (; r == 0; r = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
    auto* item = static_cast<Item*>(object);
    const std::string letter = Letter(item->GetObjectId().low);
    const std::string name = item->name.StrGet() != nullptr ? item->name.StrGet() : "";
    const bool whole = letter.size() == 1 && name == Text(letter[0], name.size());
    if (byId.count(letter) != 0) text += "<twice " + letter + ">";
    byId[letter] = letter + "=" + N(item->value) + ":" + (whole ? N(static_cast<long>(name.size())) : "?");
    extent.Unget(object, nullptr, nullptr);
  }
  if (r != -2005 && r != -2026) text += "<walk " + N(r) + ">";
  for (const auto& entry : byId) text += entry.second + " ";
  text += "|";

  ZrBucket* found = nullptr;
  ZrClassId id(kItemNumber, 0);
  if (db.GetAdmin() == nullptr || db.GetAdmin()->GetZrMgr() == nullptr ||
      db.GetAdmin()->GetZrMgr()->GetBucket(id, found, 1) < 0)
    return text + " <no bucket>";
  auto* bucket = dynamic_cast<ZrLocalBucket*>(found);
  int16_t number = 0;
  r = bucket == nullptr ? -1 : bucket->FindIndexForMember(ZrString("byValue"), 1, number);
  if (r != 0) return text + " <no index " + N(r) + ">";
  int error = 0;
  ZrBucketCru* cursor = bucket->CreateCursor(db.CurrentTransactionResource(), &error, number);
  if (cursor == nullptr) return text + " <cursor " + N(error) + ">";
  ZrRef ref;
  for (r = bucket->SeekRd(cursor, 0, 0, ref, nullptr, nullptr, 0, 0); r == 0;
       r = bucket->SeekRd(cursor, 1, 1, ref, nullptr, nullptr, 0, 0)) {
    ZrOnDemand entry(ref, &db);
    ZrObject* held = nullptr;
    const int got = entry.Get(held, nullptr, nullptr, 0);
    text += " " + Letter(ref.id.low) + "=" + (got == 0 ? N(static_cast<Item*>(held)->value) : "<" + N(got) + ">");
    if (held != nullptr) entry.Unget(held, nullptr, nullptr);
  }
  if (r != -2005) text += " <index walk " + N(r) + ">";
  bucket->DeleteCursor(cursor);
  return text;
}

ZrTransaction* TransactionOf(ZrBase& db) { return db.CurrentTransactionResource()->GetTransaction(); }

// One change of a transaction: a store of a new object under `letter`, an
// update of the object of `letter` to `value` and a text of `length`, or
// its deletion.
struct Change {
  enum Kind { kStore, kUpdate, kDelete } kind;
  char letter;
  int32_t value;
  size_t length;
};

// Runs the changes in one transaction that commits (or, with `abort`,
// aborts): 0 or the first failure.
int Transact(ZrBase& db, std::map<char, ZrRef>& refs, const std::vector<Change>& changes, bool abort = false) {
  ZrTransaction* transaction = TransactionOf(db);
  int r = transaction->Begin();
  for (const Change& change : changes) {
    if (r < 0) break;
    if (change.kind == Change::kStore) {
      auto* item = new Item(change.value, Text(change.letter, change.length));
      r = item->Assign(&db, nullptr);
      if (r >= 0) r = item->Store(FLAT, nullptr, nullptr);
      ZrRef ref;
      item->GetRef(ref);
      // An identifier that another object had is a fault of its own.
      if (r >= 0 && letters.count(ref.id.low) != 0) r = -1000;
      refs[change.letter] = ref;
      letters[ref.id.low] = change.letter;
      item->Forget(nullptr, nullptr);
      continue;
    }
    ZrOnDemand entry(refs[change.letter], &db);
    ZrObject* held = nullptr;
    r = entry.Get(held, nullptr, nullptr, 0);
    if (r >= 0 && change.kind == Change::kUpdate) {
      auto* item = static_cast<Item*>(held);
      item->value = change.value;
      item->name = ZrString(Text(change.letter, change.length).c_str());
      r = item->Store(FLAT, nullptr, nullptr);
    } else if (r >= 0) {
      r = held->Delete(FLAT, nullptr, nullptr);
    }
    if (held != nullptr) entry.Unget(held, nullptr, nullptr);
  }
  if (r >= 0 && !abort) return transaction->Commit() < 0 ? -1 : 0;
  const int aborted = transaction->GetLevel() > 0 ? transaction->Abort() : 0;
  return r < 0 ? r : aborted;
}

// Copies a directory tree: 0, or -1 when the copy failed.
int CopyTree(const std::string& from, const std::string& to) {
  std::error_code failed;
  std::filesystem::copy(from, to, std::filesystem::copy_options::recursive, failed);
  return failed ? -1 : 0;
}

// The copy `target` opened with the connected `base`, its contents,
// closed.
std::string OpenContents(ZrClassDict& dict, ZrBase& base, const std::string& target) {
  const int r = base.Open(ZrString(target.c_str()), 2, &dict, 1);
  if (r != 0) return "<open " + N(r) + ">";
  const std::string text = Contents(base);
  base.Close();
  return text;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The runtime in a child process with this module on its module path, the
// factory of Item associated with the dictionary's stamps as `dir`/stamps
// holds them, and the letters of the objects as `dir`/letters holds them.
template <typename Body>
std::string InRuntime(const std::string& dir, Body body) {
  return InChild([&] {
    unsetenv("ZRPATH");
    unsetenv("ZARNDEBUG");
    std::ofstream(dir + "/test.cfg") << "defaultModulePath = " << ZR_INCBACK_MODULE_DIR << "\n";
    setenv("ZRINIFILE", (dir + "/test.cfg").c_str(), 1);
    if (InitZARN(ZrSingleTransaction, "app", 1) < 0) return std::string("<no runtime>");
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
    std::unique_ptr<ZrAssoc> assoc;
    const std::string stamps = ReadFile(dir + "/stamps");
    const size_t cut = stamps.find('\n');
    if (cut != std::string::npos)
      assoc.reset(new ZrAssoc(&kSchema, kRows, stamps.substr(0, cut).c_str(), stamps.substr(cut + 1).c_str()));
    std::ifstream known(dir + "/letters");
    uint32_t id = 0;
    char letter = 0;
    while (known >> id >> letter) letters[id] = letter;
    std::string text = body();
    assoc.reset();
    ZrSetObjectRegistry(nullptr);
    DeinitZARN();
    return text;
  });
}

// A deep check of the closed database `target` through `base`: "" when it
// passes, else " check N".
std::string Check(ZrBase& base, const std::string& target) {
  ZrParameterSet deep(4);
  deep.Set(ZrString("recordLevel"), ZrString("leaks"));
  deep.Set(ZrString("objectLevel"), ZrString("checkSums"));
  const int check = base.DatabaseCheck(ZrString(target.c_str()), 0, &deep);
  return check != 0 ? " check " + N(check) : "";
}

// Connects a base and, when `dir`/key holds a key, gives it that key
// for enciphered records: 0 or the first failure.
int ConnectBase(const std::string& dir, ZrBase& base) {
  int r = base.Connect(ZrString("LOCAL"));
  const std::string key = ReadFile(dir + "/key");
  if (r == 0 && !key.empty()) r = base.AddEncryptionDesc(ZrString(""), ZrString("BF"), key.data(), key.size(), nullptr);
  return r;
}

// Connects the dictionary and a base in a child of InRuntime: 0 or the
// first failure.
int Connect(const std::string& dir, ZrClassDict& dict, ZrBase& base) {
  int r = dict.Connect(ZrString("LOCAL"));
  if (r == 0) r = dict.Open(ZrString((dir + "/stock").c_str()), 4, nullptr, 1);
  if (r == 0) r = ConnectBase(dir, base);
  return r;
}

// In a process of its own: `target` restored from the backup files in
// `backup` (with `fresh`, into a new copy of the full backup made first):
// the restore's answer and the contents of the copy then, with what a
// deep check of it finds.
std::string Restore(const std::string& dir, const std::string& target, const std::string& backup, bool fresh) {
  if (fresh && CopyTree(dir + "/full", target) != 0) return "<copy>";
  return InRuntime(dir, [&] {
    ZrClassDict dict;
    ZrBase base;
    const int r = Connect(dir, dict, base);
    if (r != 0) return "<setup " + N(r) + ">";
    const int restored = base.RestoreBackup(ZrString(target.c_str()), ZrString(backup.c_str()), nullptr);
    const std::string text = N(restored) + " " + OpenContents(dict, base, target) + Check(base, target);
    dict.Close();
    return text;
  });
}

// In a process of its own: the changes made in one transaction in the
// database `target`, the objects found by their letters in its extent:
// the transaction's answer, with what a deep check finds after the close.
std::string Work(const std::string& dir, const std::string& target, const std::vector<Change>& changes) {
  return InRuntime(dir, [&] {
    ZrClassDict dict;
    ZrBase base;
    int r = Connect(dir, dict, base);
    if (r == 0) r = base.Open(ZrString(target.c_str()), 2, &dict, 1);
    if (r != 0) return "<setup " + N(r) + ">";
    std::map<char, ZrRef> refs;
    ItemExtent extent(&base);
    ZrObject* object = nullptr;
    for (r = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr); r == 0;
         r = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
      ZrRef ref;
      object->GetRef(ref);
      refs[Letter(ref.id.low)[0]] = ref;
      extent.Unget(object, nullptr, nullptr);
    }
    std::string text = N(Transact(base, refs, changes));
    base.Close();
    text += Check(base, target);
    dict.Close();
    // The letters of the objects stored, for the processes that follow.
    std::ofstream known(dir + "/letters");
    for (const auto& entry : letters) known << entry.first << " " << entry.second << "\n";
    return text;
  });
}

// In a process of its own: the contents of the database `target`.
std::string Read(const std::string& dir, const std::string& target) {
  return InRuntime(dir, [&] {
    ZrClassDict dict;
    ZrBase base;
    const int r = Connect(dir, dict, base);
    const std::string text = r == 0 ? OpenContents(dict, base, target) : "<setup " + N(r) + ">";
    dict.Close();
    return text;
  });
}

// Splits a text into its lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  if (at < text.size()) lines.push_back(text.substr(at));
  return lines;
}

using C = Change;

// The database with its full backup, the changes and a switch of the
// backup after each stretch of them, the files of the backup kept as they
// stand at each switch; then restores of fresh copies of the full backup
// from those files, each against what the database held at that switch.
// The copy restored from the first switch's files is then restored from
// the whole backup (it goes on to the last state) and once more (it stays
// there); the last restored copy then takes new work. With `key`, the
// database's records (and so the backup's bodies) are enciphered.
void RoundTrip(const char* key) {
  TempDir temp;
  const std::string dir = temp.path();
  if (key != nullptr) std::ofstream(dir + "/key") << key;
  const std::string made = InRuntime(dir, [&] {
    const std::string dictName = dir + "/stock", name = dir + "/db", backup = dir + "/backup";
    std::string created, modified;
    {
      ZrClassDict dict;
      int r = dict.Connect(ZrString("LOCAL"));
      if (r == 0) r = dict.Create(ZrString(dictName.c_str()), 4, 0, nullptr);
      if (r == 0) r = dict.BeginModify();
      unsigned short flags = 0;
      if (r == 0) r = dict.AddDesc(Describe(&dict), flags, 0, nullptr);
      if (r == 0) r = dict.Link();
      if (r == 0) r = dict.EndModify();
      ZrDictVersInfo stamps;
      if (r == 0) r = dict.GetAdmin()->GetDictVersInfo(stamps);
      created = StampText(stamps.time1);
      modified = StampText(stamps.time2);
      ZrBase base;
      if (r == 0) r = ConnectBase(dir, base);
      if (r == 0) r = base.Create(ZrString(name.c_str()), ZrString(""), &dict, nullptr);
      if (r == 0) r = base.Close();
      // The full backup: the closed database copied.
      if (r == 0) r = base.Copy(ZrString(name.c_str()), ZrString((dir + "/full").c_str()), nullptr);
      if (r == 0) r = dict.Close();
      if (r != 0) return "setup " + N(r);
    }
    std::ofstream(dir + "/stamps") << created << "\n" << modified;
    ZrAssoc assoc(&kSchema, kRows, created.c_str(), modified.c_str());
    ZrClassDict dict;
    int r = dict.Connect(ZrString("LOCAL"));
    if (r == 0) r = dict.Open(ZrString(dictName.c_str()), 4, nullptr, 1);
    ZrBase db;
    if (r == 0) r = ConnectBase(dir, db);
    if (r == 0) r = db.Open(ZrString(name.c_str()), 2, &dict, 1);
    if (r == 0) r = db.BeginIncrementalBackup(ZrString(backup.c_str()));
    if (r != 0) return "open " + N(r);
    std::map<char, ZrRef> refs;
    std::vector<std::string> source;
    std::string text;
    // The backup switched to a new file, the files as they stand then
    // kept as the increments taken so far, and the database's contents.
    auto increment = [&] {
      ZrString closed, opened;
      const int switched = db.SwitchBackup(closed, opened);
      const std::string kept = dir + "/inc" + N(static_cast<long>(source.size()) + 1);
      text += " switch " + N(switched) + " " + N(CopyTree(backup, kept));
      source.push_back(Contents(db));
    };
    text += "t1 " + N(Transact(db, refs, {{C::kStore, 'A', 10, 8}, {C::kStore, 'B', 20, 8}, {C::kStore, 'C', 30, 8},
                                          {C::kStore, 'D', 40, 8}}));
    increment();
    // B grows far beyond its record and passes D's old value; C shrinks;
    // D goes. The aborted transaction changes A, stores E and deletes C.
    text += " t2 " + N(Transact(db, refs,
                                {{C::kUpdate, 'B', 45, 3000}, {C::kUpdate, 'C', 5, 1}, {C::kDelete, 'D', 0, 0}}));
    text += " t3 " + N(Transact(db, refs,
                                {{C::kUpdate, 'A', 99, 2000}, {C::kStore, 'E', 50, 8}, {C::kDelete, 'C', 0, 0}}, true));
    increment();
    // Nothing changed since the last switch.
    increment();
    // F stored and deleted between two switches; A passes B in the index,
    // its text grown; B shrinks back.
    text += " t4 " + N(Transact(db, refs, {{C::kStore, 'F', 60, 8}}));
    text += " t5 " + N(Transact(db, refs, {{C::kDelete, 'F', 0, 0}}));
    text += " t6 " + N(Transact(db, refs, {{C::kUpdate, 'A', 70, 700}, {C::kUpdate, 'B', 15, 2}}));
    increment();
    text += " end " + N(db.EndIncrementalBackup());
    text += " close " + N(db.Close());
    dict.Close();
    std::ofstream known(dir + "/letters");
    for (const auto& entry : letters) known << entry.first << " " << entry.second << "\n";
    text += "\n";
    for (const std::string& contents : source) text += contents + "\n";
    return text;
  });
  const std::vector<std::string> lines = Lines(made);
  ASSERT_EQ(lines.size(), 5u) << made;
  EXPECT_EQ(lines[0], "t1 0 switch 0 0 t2 0 t3 0 switch 0 0 switch 0 0 t4 0 t5 0 t6 0 switch 0 0 end 0 close 0");
  // B's long text stands in the backup's files as it is only when the
  // records are not enciphered.
  bool plain = false;
  for (const auto& file : std::filesystem::recursive_directory_iterator(dir + "/backup"))
    if (file.is_regular_file()) plain = plain || ReadFile(file.path()).find(Text('B', 3000)) != std::string::npos;
  EXPECT_EQ(plain, key == nullptr);
  // The database at each switch: by identifier, then through the index.
  const std::vector<std::string> source(lines.begin() + 1, lines.end());
  EXPECT_EQ(source, (std::vector<std::string>{"A=10:8 B=20:8 C=30:8 D=40:8 | A=10 B=20 C=30 D=40",
                                              "A=10:8 B=45:3000 C=5:1 | C=5 A=10 B=45",
                                              "A=10:8 B=45:3000 C=5:1 | C=5 A=10 B=45",
                                              "A=70:700 B=15:2 C=5:1 | C=5 B=15 A=70"}));
  for (size_t k = 0; k < source.size(); ++k) {
    const std::string number = N(static_cast<long>(k) + 1);
    EXPECT_EQ(Restore(dir, dir + "/restored" + number, dir + "/inc" + number, true), "0 " + source[k])
        << "increments up to " << number;
  }
  EXPECT_EQ(Restore(dir, dir + "/restored1", dir + "/backup", false), "0 " + source.back());
  EXPECT_EQ(Restore(dir, dir + "/restored1", dir + "/backup", false), "0 " + source.back());
  // The restored copy takes new work: a new object gets an identifier of
  // its own, and an update moves its object in the index once.
  EXPECT_EQ(Work(dir, dir + "/restored4", {{C::kStore, 'G', 80, 8}, {C::kUpdate, 'C', 90, 40}}), "0");
  EXPECT_EQ(Read(dir, dir + "/restored4"), "A=70:700 B=15:2 C=90:40 G=80:8 | B=15 A=70 G=80 C=90");
}

}  // namespace

TEST(IncrementalRoundTrip, EveryIncrementRestoresTheDatabaseAsItStoodAtItsSwitch) { RoundTrip(nullptr); }

TEST(IncrementalRoundTrip, AnEncipheredDatabaseRestoresFromItsIncrementsAlike) { RoundTrip("stock key"); }
