// The update of a real database after its dictionary gained an index, and
// the online building of a postponed index. Every case runs in a child
// process over a configuration of its own: a dictionary with the class
// Item (a 32-bit number with an index and a text), a database holding
// Items, then a new revision of the dictionary that adds an index; the
// update and the background building are watched through the notices,
// the text events and the database's index description list, and the new
// index is read back by walking it with a bucket cursor.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "adam.h"
#include "blk.h"
#include "blkscan.h"
#include "bksport.h"
#include "child.h"
#include "mainthub.h"
#include "sanitizers.h"
#include "tempdir.h"
#include "zradminl.h"
#include "zrassoc.h"
#include "zrbuckl.h"
#include "zrcallbk.h"
#include "zrchecker.h"
#include "zrclassdict.h"
#include "zrdbevents.h"
#include "zrdbidxlist.h"
#include "zrevent.h"
#include "zrexcmgr.h"
#include "zrfactab.h"
#include "zridxdesc.h"
#include "zrindexbuild.h"
#include "zridxserv.h"
#include "zrinit.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrmemfile.h"
#include "zrmgr.h"
#include "zrobjreg.h"
#include "zrbuf.h"
#include "zrrootblk.h"
#include "zrstorageevents.h"
#include "zrtransaction.h"
#include "zrtrares.h"
#include "zrtypemgr.h"
#include "zrupdatelog.h"
#include "zrdictvers.h"

namespace {

std::string N(long value) { return std::to_string(value); }

// The answers of closing a database and then its dictionary. The two
// closes are sequenced here: the operands of a string sum are evaluated in
// no fixed order, and a dictionary closed first frees the class
// descriptions that the database (and its background building) still use.
std::string CloseBoth(ZrBase& db, ZrClassDict& dict) {
  const std::string base = N(db.Close());
  return base + N(dict.Close());
}

const ZrClassIdentifier kItemClass(0, 100, nullptr);
const uint16_t kItemNumber = 100;

class Item : public ZrObject {
 public:
  Item() = default;
  Item(int32_t v, const char* n) : value(v), name(n) {}
  Item(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry) : ZrObject(base, id, entry) {}
  const ZrClassIdentifier& GetClassIdentifier() const override { return kItemClass; }
  int32_t value = 0;
  ZrString name;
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
const ZrString kSchema("shop");

struct IndexShape {
  const char* name;
  const char* member;
  bool unique;
};

// Item with its member indexes.
ZrMetaPersClass* Describe(ZrClassDict* dict, const std::vector<IndexShape>& indexes, bool note = false) {
  auto* desc = new ZrMetaPersClass(dict, nullptr, ZrNoSurrTuple);
  desc->SetName(ZrString("Item"));
  std::vector<std::pair<const char*, ZrTypeId>> members = {{"value", kZrTypeLong}, {"name", kZrTypeString}};
  if (note) members.push_back({"note", kZrTypeLong});
  for (auto member : members) {
    auto* typed = new ZrTypeMember(dict, nullptr, ZrNoSurrTuple);
    typed->SetName(ZrString(member.first));
    typed->SetTypeId(member.second);
    desc->AppendMember(typed);
  }
  for (const IndexShape& shape : indexes) {
    auto* key = new ZrIdxMemberEntry(dict, nullptr, ZrNoSurrTuple);
    key->SetMemberName(ZrString(shape.member));
    if (shape.unique) key->SetUnique();
    auto* definition = new ZrIdxDesc(dict, nullptr, ZrNoSurrTuple);
    definition->SetClassName(ZrString("Item"));
    definition->SetIndexName(ZrString(shape.name));
    definition->AppendIdxEntry(key);
    auto* index = new ZrIndexDesc(dict, nullptr, ZrNoSurrTuple);
    index->SetIndexName(ZrString(shape.name));
    index->SetDesc(definition);
    desc->AppendIdxDesc(index);
  }
  return desc;
}

std::string StampText(const ZrDateTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.date.year, t.date.month, t.date.day, t.time.hour,
                t.time.minute, t.time.second);
  return text;
}

const IndexShape kByValue{"byValue", "value", false};

// The dictionary `dir`/shop and the database `dir`/db with `count` Items
// (values from `values`, texts "item <n>"); the factory association stays
// for the rest of the child. "" or the failing step; the identifiers of
// the stored Items into `ids`.
std::string Populate(const std::string& dir, const std::vector<int32_t>& values, std::unique_ptr<ZrAssoc>& assoc,
                     std::vector<uint32_t>& ids) {
  const std::string dictName = dir + "/shop";
  std::string created, modified;
  {
    ZrClassDict dict;
    if (dict.Connect(ZrString("LOCAL")) != 0) return "connect";
    if (dict.Create(ZrString(dictName.c_str()), 4, 0, nullptr) != 0) return "dictionary";
    if (dict.BeginModify() != 0) return "modify";
    unsigned short flags = 0;
    if (dict.AddDesc(Describe(&dict, {kByValue}), flags, 0, nullptr) != 0) return "class";
    if (dict.Link() != 0 || dict.EndModify() != 0) return "link";
    ZrDictVersInfo stamps;
    if (dict.GetAdmin()->GetDictVersInfo(stamps) != 0) return "stamps";
    created = StampText(stamps.time1);
    modified = StampText(stamps.time2);
    ZrBase base;
    if (base.Connect(ZrString("LOCAL")) != 0) return "connect";
    if (base.Create(ZrString((dir + "/db").c_str()), ZrString(""), &dict, nullptr) != 0) return "database";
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
  ZrTransaction* transaction = db.CurrentTransactionResource()->GetTransaction();
  if (transaction->Begin() < 0) return "begin";
  for (size_t i = 0; i < values.size(); ++i) {
    auto* item = new Item(values[i], ("item " + N(static_cast<long>(i))).c_str());
    if (item->Assign(&db, nullptr) != 0 || item->Store(FLAT, nullptr, nullptr) < 0) return "store " + N(i);
    ids.push_back(item->GetObjectId().low);
    item->Forget(nullptr, nullptr);
  }
  if (transaction->Commit() < 0) return "commit";
  if (db.Close() != 0 || dict.Close() != 0) return "close";
  return "";
}

// A new revision of the dictionary: Item with one more index (with
// `member` also one more member, so that the class takes a new version).
// The modification's answers.
std::string AddIndex(const std::string& dir, const IndexShape& added, bool member = true) {
  ZrClassDict dict;
  std::string text = "open " + N(dict.Connect(ZrString("LOCAL")) == 0
                                     ? dict.Open(ZrString((dir + "/shop").c_str()), 4, nullptr, 0)
                                     : -1);
  text += " begin " + N(dict.BeginModify());
  unsigned short flags = 0;
  ZrMetaPersClass* changed = Describe(&dict, {kByValue, added}, member);
  text += " add " + N(dict.AddDesc(changed, flags, 0, nullptr));
  text += " end " + N(dict.EndModify());
  text += " close " + N(dict.Close());
  return text;
}

// The identifiers in the order of the named index of Item (its extent for
// ""), and the references they stand in; "" in `error` or what failed.
struct Walk {
  std::vector<uint32_t> ids;
  std::vector<ZrRef> refs;
  std::string error;
};

Walk WalkIndex(ZrBase& db, const char* indexName) {
  Walk walk;
  ZrBucket* found = nullptr;
  ZrClassId id(kItemNumber, 0);
  if (db.GetAdmin() == nullptr || db.GetAdmin()->GetZrMgr() == nullptr ||
      db.GetAdmin()->GetZrMgr()->GetBucket(id, found, 1) < 0) {
    walk.error = "no bucket";
    return walk;
  }
  auto* bucket = dynamic_cast<ZrLocalBucket*>(found);
  // The extent of Item for an empty name.
  int16_t number = 0;
  int result = bucket == nullptr ? -1 : indexName[0] == 0 ? 0 : bucket->FindIndexForMember(ZrString(indexName), 1, number);
  if (result != 0) {
    walk.error = "no index " + N(result);
    return walk;
  }
  int error = 0;
  ZrBucketCru* cursor = bucket->CreateCursor(db.CurrentTransactionResource(), &error, number);
  if (cursor == nullptr) {
    walk.error = "cursor " + N(error);
    return walk;
  }
  ZrRef ref;
  for (result = bucket->SeekRd(cursor, 0, 0, ref, nullptr, nullptr, 0, 0); result == 0;
       result = bucket->SeekRd(cursor, 1, 1, ref, nullptr, nullptr, 0, 0)) {
    walk.ids.push_back(ref.id.low);
    walk.refs.push_back(ref);
  }
  if (result != -2005) walk.error = "walk " + N(result);
  bucket->DeleteCursor(cursor);
  return walk;
}

// One step in a child with the runtime over the configuration `config`
// of the directory `dir`, objects reaching their databases through the
// bucket door: the text the body returns, or how the child ended.
template <typename Body>
std::string Phase(const std::string& dir, const std::string& config, Body body) {
  return InChild([&] {
    unsetenv("ZRPATH");
    unsetenv("ZARNDEBUG");
    std::ofstream(dir + "/test.cfg") << config;
    setenv("ZRINIFILE", (dir + "/test.cfg").c_str(), 1);
    if (InitZARN(ZrSingleTransaction, "app", 1) < 0) return std::string("<no runtime>");
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
    std::string text = body();
    ZrSetObjectRegistry(nullptr);
    DeinitZARN();
    return text;
  });
}

// The Items stored in a first child; their identifiers, or none when the
// step failed (its text in `error`).
std::vector<uint32_t> Stored(const std::string& dir, const std::vector<int32_t>& values, std::string& error) {
  const std::string text = Phase(dir, "", [&] {
    std::unique_ptr<ZrAssoc> assoc;
    std::vector<uint32_t> ids;
    const std::string populated = Populate(dir, values, assoc, ids);
    if (!populated.empty()) return "populate: " + populated;
    std::string list;
    for (uint32_t id : ids) list += N(id) + " ";
    return list;
  });
  std::vector<uint32_t> ids;
  size_t at = 0;
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
    size_t end = text.find(' ', at);
    ids.push_back(static_cast<uint32_t>(std::stoul(text.substr(at, end - at))));
    at = end + 1;
  }
  if (ids.size() != values.size()) error = text;
  return ids;
}

// The Items stored, then the index `added` described in a second child,
// whose open postpones it (2020); the identifiers, or the failed step's
// text in `error`.
std::vector<uint32_t> StoredThenPostponed(const std::string& dir, const std::vector<int32_t>& values,
                                          const IndexShape& added, std::string& error) {
  std::vector<uint32_t> ids = Stored(dir, values, error);
  if (!error.empty()) return ids;
  const std::string text = Phase(dir, "", [&] { return AddIndex(dir, added); });
  if (text != "open 0 begin 0 add 2020 end 0 close 0") error = "add index: " + text;
  return ids;
}

// The text events of a database, kept from any thread.
class TextEvents : public ZrEventListener {
 public:
  explicit TextEvents(std::shared_ptr<std::vector<std::string>> seen, std::shared_ptr<std::mutex> lock)
      : seen_(std::move(seen)), lock_(std::move(lock)) {}
  int Notify(const ZrEvent* event) override {
    const char* text = event->GetMessageText();
    std::lock_guard<std::mutex> hold(*lock_);
    seen_->push_back(text != nullptr ? text : "");
    return 0;
  }

 private:
  std::shared_ptr<std::vector<std::string>> seen_;
  std::shared_ptr<std::mutex> lock_;
};

// The state and first resume position of Item's entry of an index in the
// open database's description list, read under the lock the building
// takes.
struct EntryState {
  uint32_t state = 0xFFFFFFFF;
  ZrObjId resume;
};

EntryState StateOf(ZrBase& db, const char* indexName) {
  EntryState out;
  if (db.GetAdmin() == nullptr) return out;
  MTXChecker lock("test", 1, &db);
  ZrDBIdxDescList* list = db.GetAdmin()->GetDBIdxDescList();
  uint32_t at = 0;
  if (list != nullptr && list->Find(kItemNumber, ZrString(indexName), at) == 0) {
    out.state = list->Element(at)->GetState();
    out.resume = list->Element(at)->GetRange(0);
  }
  return out;
}

// The information notices of the base's runs.
class Notes : public ZrExceptionCallback {
 public:
  int Information(ZrInformation& information) override {
    notices.push_back(information.text.StrGet() != nullptr ? information.text.StrGet() : "");
    values.push_back(information.code);
    return 0;
  }
  std::vector<std::string> notices;
  std::vector<int> values;
};

// The progress reports of the base's runs.
class Percents : public ZrActionCallback {
 public:
  int ActionPending(int count) override {
    seen.push_back(count);
    return 0;
  }
  std::vector<int> seen;
};

// Runs the update of `dir`/db through the base: its answer, with the
// notices in `hub` (and the progress reports in `percents`).
int Update(const std::string& dir, Notes& hub, const std::string& name = "", Percents* percents = nullptr) {
  ZrBase base;
  base.Connect(ZrString("LOCAL"));
  base.GetExcMgr(1)->SetExceptionCallback(&hub);
  if (percents != nullptr) base.GetExcMgr(1)->SetActionCallback(percents);
  const int result = base.Update(ZrString((name.empty() ? dir + "/db" : name).c_str()), 0, nullptr);
  base.GetExcMgr(1)->SetActionCallback(nullptr);
  base.GetExcMgr(1)->SetExceptionCallback(nullptr);
  return result;
}

std::string Lines(const std::vector<std::string>& notices, const std::vector<std::string>& starts) {
  std::string text;
  for (const std::string& notice : notices)
    for (const std::string& start : starts)
      if (notice.compare(0, start.size(), start) == 0) text += notice + "\n";
  return text;
}

// A walk of the named index of Item in the database after the update,
// held against the stored identifiers `ids` (without `gone`).
std::string Verify(const std::string& dir, const char* indexName, const std::vector<uint32_t>& ids,
                   uint32_t gone = 0) {
  ZrClassDict dict;
  dict.Connect(ZrString("LOCAL"));
  dict.Open(ZrString((dir + "/shop").c_str()), 4, nullptr, 0);
  ZrBase db;
  db.Connect(ZrString("LOCAL"));
  std::string text = "open " + N(db.Open(ZrString((dir + "/db").c_str()), 2, &dict, 0));
  const Walk walk = WalkIndex(db, indexName);
  std::multiset<uint32_t> seen(walk.ids.begin(), walk.ids.end());
  std::multiset<uint32_t> stored(ids.begin(), ids.end());
  if (gone != 0) stored.erase(gone);
  text += " walk " + walk.error + N(static_cast<long>(walk.ids.size())) +
          (seen == stored ? " every object once" : " differs");
  text += " state " + N(StateOf(db, indexName).state);
  text += " close " + CloseBoth(db, dict);
  return text;
}

}  // namespace

// An index added to Item in a new revision, alone (the stored version of
// the class takes it, 2021) or with a member (a new version, 2020): before
// the update the database refuses a read-write open (-2074); the update
// builds the new index over every stored Item, the open works again, and a
// walk of the new index meets every Item once. A second update finds the
// revisions equal and does nothing.
TEST(IndexUpdate, AnAddedIndexIsBuiltOverEveryStoredObject) {
  const struct {
    bool member;
    const char* added;
  } cases[] = {{false, "2021"}, {true, "2020"}};
  for (const auto& c : cases) {
    TempDir dir;
    std::vector<int32_t> values;
    for (int i = 0; i < 50; ++i) values.push_back((i * 7) % 50);
    std::string error;
    const std::vector<uint32_t> ids = Stored(dir.path(), values, error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(Phase(dir.path(), "", [&] { return AddIndex(dir.path(), {"byName", "name", false}, c.member); }),
              std::string("open 0 begin 0 add ") + c.added + " end 0 close 0");
    const std::string out = Phase(dir.path(), "", [&] {
      std::string text;
      {
        ZrClassDict dict;
        dict.Connect(ZrString("LOCAL"));
        dict.Open(ZrString((dir.path() + "/shop").c_str()), 4, nullptr, 0);
        ZrBase db;
        db.Connect(ZrString("LOCAL"));
        text += "before " + N(db.Open(ZrString((dir.path() + "/db").c_str()), 2, &dict, 0));
        db.Close();
        dict.Close();
      }
      Notes hub;
      text += "\nupdate " + N(Update(dir.path(), hub)) + "\n";
      text += Lines(hub.notices, {"new index", "[Update]", "Number of", "Total"});
      text += Verify(dir.path(), "byName", ids);
      Notes again;
      text += "\nagain " + N(Update(dir.path(), again)) + " notices " + N(static_cast<long>(again.notices.size()));
      return text;
    });
    EXPECT_EQ(out,
              "before -2074\n"
              "update 0\n"
              "new index : byName -> ok\n"
              "[Update] Index:byName of class Item completed with 50 number of objects updated\n"
              "Number of created index trees : 1\n"
              "Total number of objects : 50\n"
              "Number of updated objects : 50\n"
              "open 0 walk 50 every object once state 0 close 00\n"
              "again 0 notices 0")
        << "with a member " << c.member;
  }
}

// A unique index that one stored Item violates (two Items share a value):
// the update deletes the second of them and informs "Found illegal record
// : " with its reference; the new index and the extent hold the others.
TEST(IndexUpdate, AnObjectViolatingANewUniqueIndexIsDeletedByTheUpdate) {
  TempDir dir;
  const std::vector<int32_t> values = {1, 2, 3, 4, 2, 5};
  std::string error;
  const std::vector<uint32_t> ids = Stored(dir.path(), values, error);
  ASSERT_EQ(error, "");
  EXPECT_EQ(Phase(dir.path(), "", [&] { return AddIndex(dir.path(), {"uniqueValue", "value", true}); }),
            "open 0 begin 0 add 2020 end 0 close 0");
  const std::string out = Phase(dir.path(), "", [&] {
    Notes hub;
    std::string text = "update " + N(Update(dir.path(), hub)) + "\n";
    for (size_t n = 0; n < hub.notices.size(); ++n)
      if (hub.notices[n].find("Found illegal record : ") == 0) {
        // The reference as the notice prints it, then the thread's error
        // details of the failed store, with the reference shown as <ref>.
        std::string notice = hub.notices[n];
        const size_t start = std::strlen("Found illegal record : ");
        const std::string ref = notice.substr(start, notice.find('\n') - start);
        const bool named = ref.find(N(ids[4])) != std::string::npos;
        for (size_t at = notice.find(ref); !ref.empty() && at != std::string::npos; at = notice.find(ref, at))
          notice.replace(at, ref.size(), "<ref>");
        text += std::string("illegal ") + (named ? "the second Item of value 2" : hub.notices[n]) + " " +
                N(hub.values[n]) + "\n" + notice + "\n";
      }
    text += Lines(hub.notices, {"new index", "Number of deleted", "Number of updated"});
    text += Verify(dir.path(), "uniqueValue", ids, ids[4]) + "\n";
    text += Verify(dir.path(), "", ids, ids[4]);
    return text;
  });
  EXPECT_EQ(out,
            "update 0\n"
            "illegal the second Item of value 2 -2028\n"
            "Found illegal record : <ref>\n"
            "ErrorDetails[1] <ref> -> -2028 InsertIndex Item::uniqueValue\n"
            "new index : uniqueValue [unique] -> ok\n"
            "Number of updated objects : 5\n"
            "Number of deleted objects : 1\n"
            "open 0 walk 5 every object once state 0 close 00\n"
            "open 0 walk 5 every object once state 0 close 00");
}

// The progress an update reports after each step of 32 objects: the
// objects visited against the Items to visit, rising to 100 with the last
// step and once more at the end of the update.
TEST(IndexUpdate, TheProgressOfAnUpdateFollowsTheObjectsVisited) {
  TempDir dir;
  std::vector<int32_t> values;
  for (int i = 0; i < 200; ++i) values.push_back(i);
  std::string error;
  StoredThenPostponed(dir.path(), values, {"byName", "name", false}, error);
  ASSERT_EQ(error, "");
  const std::string out = Phase(dir.path(), "", [&] {
    Notes hub;
    Percents percents;
    std::string text = "update " + N(Update(dir.path(), hub, "", &percents)) + " progress";
    for (int percent : percents.seen) text += " " + N(percent);
    return text;
  });
  EXPECT_EQ(out, "update 0 progress 16 32 48 64 80 96 100 100");
}

// The count of objects after which the update commits its collecting
// transaction: none by default, the dictionary database having the one
// default index service, so that the update informs no such count; a
// configured adminCacheNum is informed with its value.
TEST(IndexUpdate, TheCachedObjectCountIsInformedOnlyWhenConfigured) {
  const struct {
    const char* config;
    const char* expected;
  } cases[] = {{"", "update 0\nCache of : 16384KB used\n"},
               {"adminCacheNum = 500\n",
                "update 0\nCache of : 16384KB used\nmaximum number of cached objects during re-indexing: 500\n"}};
  for (const auto& c : cases) {
    TempDir dir;
    std::string error;
    StoredThenPostponed(dir.path(), {1, 2, 3}, {"byName", "name", false}, error);
    ASSERT_EQ(error, "");
    const std::string out = Phase(dir.path(), c.config, [&] {
      Notes hub;
      const std::string text = "update " + N(Update(dir.path(), hub)) + "\n";
      return text + Lines(hub.notices, {"Cache of", "maximum number"});
    });
    EXPECT_EQ(out, c.expected) << "configured \"" << c.config << "\"";
  }
}

namespace {

// The configuration of the online building: `delay` between two steps
// (short unless given), one object per step (0 is taken as 1), the logical
// name "shopdb" for the database `dir`/db and its index `index` postponed.
const char kLogical[] = "shopdb";
std::string OnlineConfig(const std::string& dir, const char* index, int delay = 1) {
  return "onlineIndexTaskDelay = " + std::to_string(delay) + "\nonlineIndexTaskAmount = 0\n[databases\\" + kLogical +
         "]\nname = " + dir + "/db\n[databases\\" + kLogical + "\\indexes\\" + index + "]\ndeferred = 1\n";
}

// Waits, within a bound, until the entry of the index leaves the states
// the building passes: the states seen on the way, in order, each once.
// With `stopAt` the wait ends as soon as the entry is in that state and
// its resume position has moved past `after` objects of `ids`.
std::vector<uint32_t> Watch(ZrBase& db, const char* index, uint32_t stopAt = 0, const std::vector<uint32_t>* ids = nullptr,
                            size_t after = 0) {
  std::vector<uint32_t> states;
  for (int round = 0; round < 60000; ++round) {
    const EntryState now = StateOf(db, index);
    if (states.empty() || states.back() != now.state) states.push_back(now.state);
    if (stopAt != 0 && now.state == stopAt && ids != nullptr) {
      size_t done = 0;
      for (uint32_t id : *ids)
        if (ZrObjId(0, id, 0) != now.resume && (ZrObjId(0, id, 0) != now.resume) < 0) ++done;
      if (done >= after) break;
    }
    if (now.state != ZrDBIdxDescEntry::kDeferred && now.state != ZrDBIdxDescEntry::kConstructing) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return states;
}

std::string Hex(const std::vector<uint32_t>& states) {
  std::string text;
  for (uint32_t state : states) {
    char item[16];
    std::snprintf(item, sizeof item, "%s%#x", text.empty() ? "" : " ", state);
    text += item;
  }
  return text;
}

// The states seen on a background building's way, as Watch gives them,
// against its whole way `path`: the building may leave its first state
// before the first look (on a loaded machine), so the way seen without it
// counts as the whole way.
std::string Way(const std::vector<uint32_t>& seen, const std::vector<uint32_t>& path) {
  if (seen.size() + 1 == path.size() && std::equal(seen.begin(), seen.end(), path.begin() + 1)) return Hex(path);
  return Hex(seen);
}

// The open database with a recorder of its text events.
struct OpenDatabase {
  ZrClassDict dict;
  ZrBase db;
  std::shared_ptr<std::vector<std::string>> events = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
  int opened = 0;
  OpenDatabase(const std::string& dir, unsigned short mode) {
    dict.Connect(ZrString("LOCAL"));
    dict.Open(ZrString((dir + "/shop").c_str()), 4, nullptr, 0);
    db.Connect(ZrString("LOCAL"));
    opened = db.Open(ZrString(kLogical), mode, &dict, 0);
    if (opened == 0)
      db.GetAdmin()->GetDispatcher()->RegisterListener(0xFFFFFFFF, ZrTextMessageEvent::kFamily,
                                                        new TextEvents(events, lock));
  }
  std::string Olix() {
    std::lock_guard<std::mutex> hold(*lock);
    std::string text;
    for (const std::string& event : *events)
      if (event.find("[OLIX]") == 0) text += event + "\n";
    return text;
  }
  std::string Close() { return CloseBoth(db, dict); }
};

}  // namespace

// An index configured deferred: the update counts it as postponed and
// builds nothing. The next read-write open of the server-mode process
// builds it in the background, one object per step, from 0x80000002
// through 0x80000004 to 0; then the index holds every Item once.
TEST(OnlineIndexing, APostponedIndexIsBuiltInTheBackgroundAfterTheNextOpen) {
  TempDir dir;
  std::vector<int32_t> values;
  for (int i = 0; i < 40; ++i) values.push_back(i);
  std::string error;
  const std::vector<uint32_t> ids = StoredThenPostponed(dir.path(), values, {"byName", "name", false}, error);
  ASSERT_EQ(error, "");
  const std::string out = Phase(dir.path(), OnlineConfig(dir.path(), "byName"), [&] {
    Notes hub;
    std::string text = "update " + N(Update(dir.path(), hub, kLogical)) + "\n";
    text += Lines(hub.notices, {"new index", "[Update]", "Number of"});
    OpenDatabase open(dir.path(), 2);
    text += "open " + N(open.opened) + " states " + Way(Watch(open.db, "byName"), {0x80000002, 0x80000004, 0}) + "\n";
    text += open.Olix();
    const Walk walk = WalkIndex(open.db, "byName");
    std::multiset<uint32_t> seen(walk.ids.begin(), walk.ids.end());
    text += "walk " + walk.error + N(static_cast<long>(walk.ids.size())) +
            (seen == std::multiset<uint32_t>(ids.begin(), ids.end()) ? " every object once" : " differs");
    text += " close " + open.Close();
    return text;
  });
  EXPECT_EQ(out,
            "update 0\n"
            "new index : byName -> deferred\n"
            "Number of postponed indexes : 1\n"
            "open 0 states 0x80000002 0x80000004 0\n"
            "[OLIX] Index:byName of class Item completed with 40 number of objects updated\n"
            "walk 40 every object once close 00");
}

// A close in the middle of the background building keeps the entry
// running (0x80000004) with its resume position in the stored list. The
// next open goes on from there: it indexes exactly the Items behind that
// position, and the index then holds every Item once.
TEST(OnlineIndexing, ABuildCutShortByACloseResumesFromTheStoredPosition) {
  TempDir dir;
  std::vector<int32_t> values;
  for (int i = 0; i < 200; ++i) values.push_back(i);
  std::string error;
  const std::vector<uint32_t> ids = StoredThenPostponed(dir.path(), values, {"byName", "name", false}, error);
  ASSERT_EQ(error, "");
  // Steps 10 ms apart, so that the close comes long before the last of
  // the 200 Items even on a loaded machine.
  const std::string out = Phase(dir.path(), OnlineConfig(dir.path(), "byName", 10), [&] {
    Notes hub;
    std::string text = "update " + N(Update(dir.path(), hub, kLogical));
    {
      OpenDatabase open(dir.path(), 2);
      const std::vector<uint32_t> states = Watch(open.db, "byName", ZrDBIdxDescEntry::kConstructing, &ids, 10);
      text += " open " + N(open.opened) + " close " + open.Close() + " states " + Hex(states) + "\n";
    }
    size_t done = 0;
    {
      OpenDatabase reader(dir.path(), 1);
      const EntryState stored = StateOf(reader.db, "byName");
      for (uint32_t id : ids)
        if ((ZrObjId(0, id, 0) != stored.resume) < 0) ++done;
      const Walk walk = WalkIndex(reader.db, "byName");
      text += "stored " + Hex({stored.state}) + (done >= 10 && done < ids.size() ? " in the middle" : " done " + N(done)) +
              " reader " + N(reader.opened) + " close " + reader.Close() + "\n";
    }
    OpenDatabase open(dir.path(), 2);
    text += "reopen " + N(open.opened) + " states " + Hex(Watch(open.db, "byName")) + "\n";
    const std::string olix = open.Olix();
    const std::string rest = "with " + N(static_cast<long>(ids.size() - done)) + " number of objects updated";
    text += olix.find(rest) != std::string::npos ? "the rest indexed\n" : olix;
    const Walk walk = WalkIndex(open.db, "byName");
    std::multiset<uint32_t> seen(walk.ids.begin(), walk.ids.end());
    text += "walk " + walk.error + N(static_cast<long>(walk.ids.size())) +
            (seen == std::multiset<uint32_t>(ids.begin(), ids.end()) ? " every object once" : " differs");
    text += " close " + open.Close();
    return text;
  });
  EXPECT_EQ(out,
            "update 0 open 0 close 00 states 0x80000002 0x80000004\n"
            "stored 0x80000004 in the middle reader 0 close 00\n"
            "reopen 0 states 0x80000004 0\n"
            "the rest indexed\n"
            "walk 200 every object once close 00");
}

// A postponed unique index that one stored Item violates: the background
// building only counts that Item as defect; it stays in the extent, the
// index holds the others and becomes usable.
TEST(OnlineIndexing, AnObjectViolatingAPostponedUniqueIndexOnlyCountsAsDefect) {
  TempDir dir;
  const std::vector<int32_t> values = {1, 2, 3, 4, 2, 5};
  std::string error;
  const std::vector<uint32_t> ids = StoredThenPostponed(dir.path(), values, {"uniqueValue", "value", true}, error);
  ASSERT_EQ(error, "");
  const std::string out = Phase(dir.path(), OnlineConfig(dir.path(), "uniqueValue"), [&] {
    Notes hub;
    std::string text = "update " + N(Update(dir.path(), hub, kLogical)) + "\n";
    OpenDatabase open(dir.path(), 2);
    text += "open " + N(open.opened) + " states " + Way(Watch(open.db, "uniqueValue"), {0x80000002, 0x80000004, 0}) + "\n";
    text += open.Olix();
    const Walk unique = WalkIndex(open.db, "uniqueValue");
    const Walk extent = WalkIndex(open.db, "");
    std::set<uint32_t> kept(ids.begin(), ids.end());
    kept.erase(ids[4]);
    text += "unique " + unique.error + (std::set<uint32_t>(unique.ids.begin(), unique.ids.end()) == kept ? "without it" : "differs");
    text += " extent " + extent.error + N(static_cast<long>(extent.ids.size()));
    text += " close " + open.Close();
    return text;
  });
  EXPECT_EQ(out,
            "update 0\n"
            "open 0 states 0x80000002 0x80000004 0\n"
            "[OLIX] Index:uniqueValue of class Item completed with 5 number of objects updated\n"
            "unique without it extent 6 close 00");
}


// The report of a failed background build names the object it failed on
// by its identifier printed as "%H-%L", and a failure before any object
// with the text of a null identifier. The database is open for reading
// only, so that storing the description list fails: first when the
// postponed entry is announced, then, with the entry that took the
// failure state set running again, after the first Item is indexed.
TEST(OnlineIndexing, AFailedBuildReportsTheObjectItFailedOn) {
  TempDir dir;
  std::string error;
  const std::vector<uint32_t> ids = StoredThenPostponed(dir.path(), {1, 2, 3}, {"byName", "name", false}, error);
  ASSERT_EQ(error, "");
  const std::string out = Phase(dir.path(), OnlineConfig(dir.path(), "byName"), [&] {
    Notes hub;
    std::string text = "update " + N(Update(dir.path(), hub, kLogical)) + "\n";
    OpenDatabase reader(dir.path(), 1);
    {
      // The tasks hold a cursor of the database: they go before its close.
      ZrOnlineIndexTaskList tasks(dynamic_cast<ZrLocalAdmin*>(reader.db.GetAdmin()));
      tasks.SetResource(reader.db.CurrentTransactionResource());
      tasks.Queue(kItemNumber, ZrString("byName"));
      text += "open " + N(reader.opened) + " tasks " + N(tasks.FormTasks(ZrIndexBuildTask::kOnline)) + "\n";
      if (tasks.GetNumTasks() != 1) return text + "close " + reader.Close();
      ZrIndexBuildTask* task = tasks.GetTask(0);
      text += "announced " + N(task->Step(1)) + "\n";
      {
        MTXChecker lock("test", 1, &reader.db);
        uint32_t at = 0;
        ZrDBIdxDescList* list = reader.db.GetAdmin()->GetDBIdxDescList();
        if (list->Find(kItemNumber, ZrString("byName"), at) == 0) list->Element(at)->SetState(ZrDBIdxDescEntry::kConstructing);
      }
      text += "indexed " + N(task->Step(1)) + "\n";
    }
    text += reader.Olix();
    text += "close " + reader.Close();
    return text;
  });
  EXPECT_EQ(out,
            "update 0\n"
            "open 0 tasks 1\n"
            "announced -305\n"
            "indexed -305\n"
            "[OLIX] Index:byName of class Item failed with -305 on oid {NULL}\n"
            "[OLIX] Index:byName of class Item failed with -305 on oid 0-" + N(ids[0]) + "\n" +
                "close 00");
}

// The mark of a new or changed index for the update's build, by the state
// of its description entry: a postponed or disabled entry keeps its state,
// one marked already answers 1, and an index the class does not have is
// -2020 with its notice.
TEST(IndexUpdate, MarkingForTheBuildFollowsTheDescriptionState) {
  TempDir dir;
  std::string error;
  const std::vector<uint32_t> ids = Stored(dir.path(), {1, 2, 3}, error);
  ASSERT_EQ(error, "");
  const std::string out = Phase(dir.path(), "", [&] {
    ZrClassDict dict;
    dict.Connect(ZrString("LOCAL"));
    dict.Open(ZrString((dir.path() + "/shop").c_str()), 4, nullptr, 0);
    ZrBase db;
    db.Connect(ZrString("LOCAL"));
    if (db.Open(ZrString((dir.path() + "/db").c_str()), 2, &dict, 0) != 0) return std::string("open");
    Notes hub;
    db.GetExcMgr(1)->SetExceptionCallback(&hub);
    auto* admin = dynamic_cast<ZrLocalAdmin*>(db.GetAdmin());
    ZrMetaType* type = nullptr;
    dict.GetDesc(type, static_cast<unsigned long>(kItemNumber));
    ZrMetaPersClass* item = type != nullptr ? type->Cast2ZrMetaPersClass() : nullptr;
    // The bucket enters the class's entries into the list.
    ZrBucket* bucket = nullptr;
    admin->GetZrMgr()->GetBucket(item->GetClassId(), bucket, 1);
    ZrDBIdxDescList* list = admin->GetDBIdxDescList();
    const struct {
      const char* index;
      uint32_t state;
    } cases[] = {{"byValue", ZrDBIdxDescEntry::kOk},       {"byValue", ZrDBIdxDescEntry::kUpdate},
                 {"byValue", ZrDBIdxDescEntry::kDeferred}, {"gone", ZrDBIdxDescEntry::kDisabled},
                 {"nope", ZrDBIdxDescEntry::kOk}};
    std::string text;
    for (const auto& c : cases) {
      uint32_t at = 0;
      if (list->Find(kItemNumber, ZrString(c.index), at) != 0) {
        ZrDBIdxDescEntry entry;
        entry.SetClassNumber(kItemNumber);
        entry.SetIndexName(ZrString(c.index));
        list->Append(entry);
        list->Find(kItemNumber, ZrString(c.index), at);
      }
      list->Element(at)->SetState(c.state);
      hub.notices.clear();
      const ZrUpdateLogEntry logged(ZR_UPD_NEW_INDEX, kItemNumber, ZrString(""), ZrString(c.index));
      const int marked = admin->MarkIndexForBuild(item, logged, false);
      text += std::string(c.index) + " " + Hex({c.state}) + ": " + N(marked) + " " + Hex({list->Element(at)->GetState()});
      for (const std::string& notice : hub.notices) text += " \"" + notice + "\"";
      text += "\n";
    }
    db.GetExcMgr(1)->SetExceptionCallback(nullptr);
    text += "close " + CloseBoth(db, dict);
    return text;
  });
  EXPECT_EQ(out,
            "byValue 0: 0 0x1\n"
            "byValue 0x1: 1 0x1\n"
            "byValue 0x80000002: 0 0x80000002\n"
            "gone 0x40000010: 0 0x40000010\n"
            "nope 0: -2020 0 \"error -2020 on index : nope of class Item\"\n"
            "close 00");
}

// A new description list applied to the open database schedules the
// online building again, 5 seconds on, in place of the one the open
// scheduled far later: the postponed index is built then.
TEST(OnlineIndexing, ANewDescriptionListSchedulesTheBuildingAgain) {
  TempDir dir;
  std::vector<int32_t> values;
  for (int i = 0; i < 10; ++i) values.push_back(i);
  std::string error;
  const std::vector<uint32_t> ids = StoredThenPostponed(dir.path(), values, {"byName", "name", false}, error);
  ASSERT_EQ(error, "");
  std::string config = OnlineConfig(dir.path(), "byName");
  config.replace(config.find("onlineIndexTaskDelay = 1"), 24, "onlineIndexTaskDelay = 3600");
  const std::string out = Phase(dir.path(), config, [&] {
    Notes hub;
    std::string text = "update " + N(Update(dir.path(), hub, kLogical));
    OpenDatabase open(dir.path(), 2);
    auto* admin = dynamic_cast<ZrLocalAdmin*>(open.db.GetAdmin());
    text += " open " + N(open.opened) + " " + Hex({StateOf(open.db, "byName").state});
    // The extent of Item pauses: a change of the list.
    ZrDBIdxDescList changed;
    {
      MTXChecker lock("test", 1, &open.db);
      admin->FillDBIdxDescList(changed);
    }
    uint32_t at = 0;
    changed.Find(kItemNumber, ZrString(""), at);
    changed.Element(at)->SetState(ZrDBIdxDescEntry::kPaused);
    text += " applied " + N(admin->ApplyDBIdxDescList(&changed, 0));
    text += " states " + Hex(Watch(open.db, "byName")) + "\n";
    text += open.Olix();
    text += "close " + open.Close();
    return text;
  });
  EXPECT_EQ(out,
            "update 0 open 0 0x80000002 applied 0 states 0x80000002 0x80000004 0\n"
            "[OLIX] Index:byName of class Item completed with 10 number of objects updated\n"
            "close 00");
}

// An index changed in a new revision (byValue becomes unique): the update
// deletes its old tree and builds it again over every stored Item.
TEST(IndexUpdate, AChangedIndexIsRebuilt) {
  TempDir dir;
  std::vector<int32_t> values;
  for (int i = 0; i < 20; ++i) values.push_back(i * 3);
  std::string error;
  const std::vector<uint32_t> ids = Stored(dir.path(), values, error);
  ASSERT_EQ(error, "");
  const std::string changed = Phase(dir.path(), "", [&] {
    ZrClassDict dict;
    std::string text = "open " + N(dict.Connect(ZrString("LOCAL")) == 0
                                       ? dict.Open(ZrString((dir.path() + "/shop").c_str()), 4, nullptr, 0)
                                       : -1);
    text += " begin " + N(dict.BeginModify());
    unsigned short flags = 0;
    text += " add " + N(dict.AddDesc(Describe(&dict, {{"byValue", "value", true}}, true), flags, 0, nullptr));
    text += " end " + N(dict.EndModify());
    text += " close " + N(dict.Close());
    return text;
  });
  EXPECT_EQ(changed, "open 0 begin 0 add 2020 end 0 close 0");
  const std::string out = Phase(dir.path(), "", [&] {
    Notes hub;
    std::string text = "update " + N(Update(dir.path(), hub)) + "\n";
    text += Lines(hub.notices, {"update of", "[Update]", "Number of"});
    text += Verify(dir.path(), "byValue", ids);
    return text;
  });
  EXPECT_EQ(out,
            "update 0\n"
            "update of : byValue [unique] -> ok\n"
            "[Update] Index:byValue of class Item completed with 20 number of objects updated\n"
            "Number of deleted index trees : 1\n"
            "Number of created index trees : 1\n"
            "Number of updated objects : 20\n"
            "open 0 walk 20 every object once state 0 close 00");
}

namespace {

// Waits, within a bound, until the entry of the index reaches `last`: the
// states seen on the way, in order, each once.
std::vector<uint32_t> WatchUntil(ZrBase& db, const char* index, uint32_t last) {
  std::vector<uint32_t> states;
  for (int round = 0; round < 60000; ++round) {
    const uint32_t now = StateOf(db, index).state;
    if (states.empty() || states.back() != now) states.push_back(now);
    if (now == last) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return states;
}

// The states a poll every millisecond saw, shown as `expected` when they
// are its states in their order with only passing ones between the first
// and the last missed: the task holds some of them for less than a poll
// (postponed lasts from the end of the delete to the start of the build it
// queues), so a busy machine does not always see them. Any other state,
// order or end shows as seen.
std::string SeenStates(const std::vector<uint32_t>& seen, const char* expected) {
  std::vector<uint32_t> wanted;
  for (const char* at = expected; *at != '\0';) {
    char* end = nullptr;
    wanted.push_back(static_cast<uint32_t>(std::strtoul(at, &end, 0)));
    at = *end == ' ' ? end + 1 : end;
  }
  size_t next = 0;
  for (uint32_t state : seen) {
    while (next < wanted.size() && wanted[next] != state) ++next;
    if (next == wanted.size()) return Hex(seen);
    ++next;
  }
  const bool ends = !seen.empty() && seen.front() == wanted.front() && seen.back() == wanted.back();
  return ends ? std::string(expected) : Hex(seen);
}

off_t FileSize(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 ? status.st_size : -1;
}

}  // namespace

// The administration asks for an index to be destroyed (0x40000040) or
// destroyed and built again (0x40000080), or the extent of Item to be
// built again, through a new description list.
// The background building deletes its tree in a task of its own: a
// destroyed index becomes disabled and its tree is gone (a second delete
// finds none, -2020); a rebuilt one goes through the postponed and running
// states to 0 and holds every Item once, in pages the delete gave back to
// the index file (it does not grow).
TEST(OnlineIndexing, AnIndexMarkedForDestructionLosesItsTreeInTheBackground) {
  const struct {
    const char* index;
    uint32_t asked;
    const char* states;
    const char* olix;
    const char* after;
  } cases[] = {
      {"byValue", ZrDBIdxDescEntry::kDestruct, "0 0x40000040 0x40000010",
       "[OLIX] Index:byValue of class Item destructed with 0 number of objects updated\n", "delete again -2020"},
      {"byValue", ZrDBIdxDescEntry::kRebuild, "0 0x40000080 0x80000002 0x80000004 0",
       "[OLIX] Index:byValue of class Item destructed with 0 number of objects updated\n"
       "[OLIX] Index:byValue of class Item completed with 60 number of objects updated\n",
       "walk 60 every object once, index file not grown"},
      {"", ZrDBIdxDescEntry::kRebuild, "0 0x40000080 0x80000002 0x80000004 0",
       "[OLIX] AllSet of class Item destructed with 0 number of objects updated\n"
       "[OLIX] AllSet of class Item completed with 60 number of objects updated\n",
       "walk 60 every object once, index file not grown"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::vector<int32_t> values;
    for (int i = 0; i < 60; ++i) values.push_back(i * 5);
    std::string error;
    const std::vector<uint32_t> ids = Stored(dir.path(), values, error);
    ASSERT_EQ(error, "");
    const std::string config = std::string("onlineIndexTaskDelay = 1\nonlineIndexTaskAmount = 0\n[databases\\") +
                               kLogical + "]\nname = " + dir.path() + "/db\n";
    const std::string out = Phase(dir.path(), config, [&] {
      OpenDatabase open(dir.path(), 2);
      auto* admin = dynamic_cast<ZrLocalAdmin*>(open.db.GetAdmin());
      std::string text = "open " + N(open.opened);
      // The bucket enters the class's entries into the list.
      ZrBucket* bucket = nullptr;
      admin->GetZrMgr()->GetBucket(ZrClassId(kItemNumber, 0), bucket, 1);
      ZrDBIdxDescList changed;
      {
        MTXChecker lock("test", 1, &open.db);
        admin->FillDBIdxDescList(changed);
      }
      uint32_t at = 0;
      if (changed.Find(kItemNumber, ZrString(c.index), at) != 0) return text + " no entry";
      changed.Element(at)->SetState(c.asked);
      const std::string indexFile = dir.path() + "/db/objects.idx";
      const off_t before = FileSize(indexFile);
      text += " applied " + N(admin->ApplyDBIdxDescList(&changed, 0));
      const uint32_t last = c.asked == ZrDBIdxDescEntry::kDestruct ? ZrDBIdxDescEntry::kDisabled : ZrDBIdxDescEntry::kOk;
      std::vector<uint32_t> states = WatchUntil(open.db, c.index, last);
      states.insert(states.begin(), ZrDBIdxDescEntry::kOk);
      text += " states " + SeenStates(states, c.states) + "\n" + open.Olix();
      if (c.asked == ZrDBIdxDescEntry::kDestruct) {
        ZrIndexService* service = nullptr;
        unsigned short loaded = 0;
        int again = admin->AcquireIndexService(ZrString(ZR_DEFAULT_INDEX_SERVICE), 0, service, loaded);
        if (again == 0 && service != nullptr) again = service->DeleteIndex(ZrString("00100_byValue"), 0);
        if (loaded != 0) admin->ReleaseIndexService(ZrString(ZR_DEFAULT_INDEX_SERVICE));
        text += "delete again " + N(again);
      } else {
        const Walk walk = WalkIndex(open.db, c.index);
        std::multiset<uint32_t> seen(walk.ids.begin(), walk.ids.end());
        text += "walk " + walk.error + N(static_cast<long>(walk.ids.size())) +
                (seen == std::multiset<uint32_t>(ids.begin(), ids.end()) ? " every object once" : " differs");
        const off_t after = FileSize(indexFile);
        text += after <= before && after > 0 ? ", index file not grown"
                                             : ", index file " + N(before) + " -> " + N(after);
      }
      return text + " close " + open.Close();
    });
    EXPECT_EQ(out, std::string("open 0 applied 0 states ") + c.states + "\n" + c.olix + c.after + " close 00")
        << c.index << " " << Hex({c.asked});
  }
}

namespace {

// A new revision of the dictionary with one update-log entry of the given
// code for Item, written into its logs directly; the answers.
std::string LogRevision(const std::string& dir, uint16_t code) {
  return Phase(dir, "", [&] {
    ZrClassDict dict;
    dict.Connect(ZrString("LOCAL"));
    std::string text = "open " + N(dict.Open(ZrString((dir + "/shop").c_str()), 4, nullptr, 0));
    ZrAdmin* admin = dict.GetAdmin();
    unsigned short a = 0, b = 0, revision = 0;
    text += " versions " + N(admin->GetVersions(a, b, revision));
    ZrRevisionLogs revisions;
    ZrUpdateLogs updates;
    text += " logs " + N(admin->GetRevision(0, revisions, updates) < 0 ? -1 : 0);
    ZrRevisionLog next;
    next.revision = static_cast<uint16_t>(revision + 1);
    next.second = ZR_REV_INDEX_CHANGED;
    revisions.Append(next);
    ZrUpdateLogEntry entry(code, kItemNumber, ZrString(""), ZrString(""));
    entry.revision = static_cast<int16_t>(revision + 1);
    updates.Append(entry);
    text += " set " + N(admin->SetVersions(a, b, next.revision, &revisions, &updates));
    text += " close " + N(dict.Close());
    return text;
  });
}

}  // namespace

// A revision of the dictionary that rebuilds (ZR_UPD_REBUILD_EXTENT) or
// removes (ZR_UPD_REMOVE_EXTENT) the extent of Item, written into its logs
// directly: the update takes the class's entries out of the database's
// extent tree, which all classes share, and counts it as a deleted tree; a
// rebuild enters every stored Item again, and after a removal the class
// has no extent (-2020).
TEST(IndexUpdate, AChangedOrRemovedExtentLosesItsEntriesFirst) {
  const struct {
    uint16_t code;
    const char* lines;
    const char* after;
  } cases[] = {
      {ZR_UPD_REBUILD_EXTENT,
       "update AllSet : Item -> ok\n"
       "[Update] AllSet of class Item completed with 30 number of objects updated\n"
       "Number of deleted index trees : 1\n"
       "Number of created index trees : 1\n"
       "Number of updated objects : 30\n",
       "open 0 walk 30 every object once state 0 close 00"},
      {ZR_UPD_REMOVE_EXTENT, "remove AllSet : Item\nNumber of deleted index trees : 1\n",
       "open 0 walk cursor -20200 differs state 4294967295 close 00"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::vector<int32_t> values;
    for (int i = 0; i < 30; ++i) values.push_back(i);
    std::string error;
    const std::vector<uint32_t> ids = Stored(dir.path(), values, error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(LogRevision(dir.path(), c.code), "open 0 versions 0 logs 0 set 0 close 0");
    const std::string out = Phase(dir.path(), "", [&] {
      Notes hub;
      std::string text = "update " + N(Update(dir.path(), hub)) + "\n";
      text += Lines(hub.notices, {"update AllSet", "remove AllSet", "[Update]", "Number of", "Found"});
      text += Verify(dir.path(), "", ids);
      return text;
    });
    EXPECT_EQ(out, std::string("update 0\n") + c.lines + c.after) << c.code;
  }
}

// A postponed rebuild of Item's extent is built in the background from
// the data file's records (the extent itself cannot be walked while it is
// built), in identifier order. A close in the middle keeps the entry
// running with its resume position; the next open goes on behind it, so
// that its build updates fewer Items than there are, and the extent then
// holds every Item once.
TEST(OnlineIndexing, AnExtentBuildOverTheRecordsResumesAfterAClose) {
  TempDir dir;
  std::vector<int32_t> values;
  for (int i = 0; i < 200; ++i) values.push_back(i);
  std::string error;
  const std::vector<uint32_t> ids = Stored(dir.path(), values, error);
  ASSERT_EQ(error, "");
  ASSERT_EQ(LogRevision(dir.path(), ZR_UPD_REBUILD_EXTENT), "open 0 versions 0 logs 0 set 0 close 0");
  const std::string out = Phase(dir.path(), OnlineConfig(dir.path(), "Item"), [&] {
    Notes hub;
    std::string text = "update " + N(Update(dir.path(), hub, kLogical)) + "\n";
    text += Lines(hub.notices, {"update AllSet", "Number of"});
    {
      OpenDatabase open(dir.path(), 2);
      Watch(open.db, "", ZrDBIdxDescEntry::kConstructing, &ids, 50);
      text += "open " + N(open.opened) + " " + Hex({StateOf(open.db, "").state});
      text += " close " + open.Close() + "\n";
    }
    OpenDatabase open(dir.path(), 2);
    text += "reopen " + N(open.opened) + " states " + Hex(Watch(open.db, "")) + "\n";
    const std::string olix = open.Olix();
    const size_t at = olix.find(" with ");
    const long updated = at == std::string::npos ? -1 : std::stol(olix.substr(at + 6));
    text += updated > 0 && updated < static_cast<long>(ids.size()) ? "the rest indexed\n" : olix;
    const Walk walk = WalkIndex(open.db, "");
    std::multiset<uint32_t> seen(walk.ids.begin(), walk.ids.end());
    text += "walk " + walk.error + N(static_cast<long>(walk.ids.size())) +
            (seen == std::multiset<uint32_t>(ids.begin(), ids.end()) ? " every object once" : " differs");
    return text + " close " + open.Close();
  });
  EXPECT_EQ(out,
            "update 0\n"
            "update AllSet : Item -> deferred\n"
            "Number of postponed indexes : 1\n"
            "Number of deleted index trees : 1\n"
            "open 0 0x80000004 close 00\n"
            "reopen 0 states 0x80000004 0\n"
            "the rest indexed\n"
            "walk 200 every object once close 00");
}

// Items deleted while the background rebuild of Item's extent runs, one
// the build has passed (the lowest identifier) and one ahead of it (the
// highest): applications maintain the extent behind the build, so that
// neither stays in it, and the extent holds every live Item once.
TEST(OnlineIndexing, ItemsDeletedDuringAnExtentBuildLeaveTheExtent) {
  TempDir dir;
  std::vector<int32_t> values;
  for (int i = 0; i < 200; ++i) values.push_back(i);
  std::string error;
  const std::vector<uint32_t> ids = Stored(dir.path(), values, error);
  ASSERT_EQ(error, "");
  // The full references, read from the extent before its rebuild.
  std::vector<ZrRef> refs;
  const std::string read = Phase(dir.path(), "", [&] {
    ZrClassDict dict;
    dict.Connect(ZrString("LOCAL"));
    dict.Open(ZrString((dir.path() + "/shop").c_str()), 4, nullptr, 0);
    ZrBase db;
    db.Connect(ZrString("LOCAL"));
    std::string text = "open " + N(db.Open(ZrString((dir.path() + "/db").c_str()), 2, &dict, 0));
    for (const ZrRef& ref : WalkIndex(db, "").refs)
      text += " " + N(ref.id.base) + ":" + N(ref.id.low) + ":" + N(ref.id.high) + ":" + N(ref.classId.number) +
              ":" + N(ref.classId.version);
    return text + " close " + CloseBoth(db, dict);
  });
  for (size_t at = read.find(' ', 5); at != std::string::npos && read.compare(at, 7, " close ") != 0;
       at = read.find(' ', at + 1)) {
    unsigned long base = 0, low = 0, high = 0, number = 0, version = 0;
    if (std::sscanf(read.c_str() + at, " %lu:%lu:%lu:%lu:%lu", &base, &low, &high, &number, &version) == 5)
      refs.push_back(ZrRef(ZrObjId(static_cast<uint32_t>(base), static_cast<uint32_t>(low), static_cast<uint16_t>(high)),
                           0, ZrClassId(static_cast<uint16_t>(number), static_cast<uint16_t>(version))));
  }
  ASSERT_EQ(refs.size(), ids.size()) << read;
  ASSERT_EQ(LogRevision(dir.path(), ZR_UPD_REBUILD_EXTENT), "open 0 versions 0 logs 0 set 0 close 0");
  const std::string out = Phase(dir.path(), OnlineConfig(dir.path(), "Item"), [&] {
    Notes hub;
    std::string text = "update " + N(Update(dir.path(), hub, kLogical));
    OpenDatabase open(dir.path(), 2);
    // Until the entry shows the build under way: a resume position, or
    // the record a build over the records did last.
    for (int round = 0; round < 60000; ++round) {
      {
        MTXChecker lock("test", 1, &open.db);
        ZrDBIdxDescList* list = open.db.GetAdmin()->GetDBIdxDescList();
        uint32_t at = 0;
        if (list != nullptr && list->Find(kItemNumber, ZrString(""), at) == 0 &&
            list->Element(at)->GetState() == ZrDBIdxDescEntry::kConstructing &&
            (list->Element(at)->GetRange(0).low != 0 || list->Element(at)->GetRef().id.base != 0))
          break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const ZrRef behind = refs.front();
    const ZrRef ahead = refs.back();
    {
      MTXChecker lock("test", 1, &open.db);
      ZrTransactionResource* resource = open.db.CurrentTransactionResource();
      ZrTransaction* transaction = resource->GetTransaction();
      text += " begin " + N(transaction->Begin());
      auto* admin = dynamic_cast<ZrLocalAdmin*>(open.db.GetAdmin());
      for (ZrRef doomed : {behind, ahead}) {
        ZrBucket* bucket = nullptr;
        text += " delete " + N(admin->DeleteBuffer(resource, doomed, 0, nullptr, nullptr, 0, 0, bucket));
      }
      text += " commit " + N(transaction->Commit());
    }
    text += " states " + Hex(Watch(open.db, ""));
    const Walk walk = WalkIndex(open.db, "");
    std::multiset<uint32_t> seen(walk.ids.begin(), walk.ids.end());
    std::multiset<uint32_t> left(ids.begin(), ids.end());
    left.erase(behind.id.low);
    left.erase(ahead.id.low);
    text += " walk " + walk.error + N(static_cast<long>(walk.ids.size())) +
            (seen == left ? " every live Item once" : " differs");
    for (const ZrRef& gone : {behind, ahead}) text += seen.count(gone.id.low) != 0 ? " kept" : " gone";
    return text + " close " + open.Close();
  });
  EXPECT_EQ(out, "update 0 begin 1 delete 0 delete 0 commit 0 states 0x80000004 0 walk 198 every live Item once gone gone close 00");
}

namespace {

// A directory tree put back as it was kept in `from`.
void Restore(const std::string& from, const std::string& to) {
  std::filesystem::remove_all(to);
  std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
}

// Item as the dictionary holds it: "before" (value and name, the index
// byValue), "after" (the member note and the index byName too), "dropped"
// (value and name without an index), else what was found.
std::string Shape(ZrClassDict& dict) {
  ZrMetaType* desc = nullptr;
  const int got = dict.Get(&desc, ZrString("Item"));
  auto* item = dynamic_cast<ZrMetaPersClass*>(desc);
  if (got != 0 || item == nullptr) return "class " + N(got);
  const uint32_t members = item->GetNumMember();
  const uint32_t indexes = item->GetNumIdxDescs();
  if (members == 2 && indexes == 1) return "before";
  if (members == 3 && indexes == 2) return "after";
  if (members == 2 && indexes == 0) return "dropped";
  return "members " + N(members) + " indexes " + N(indexes);
}

// The database check of `dir`/db, then, opened again with `mode`, the
// walks of Item's extent ("") and of the named indexes that do not meet
// every Item of `ids` once, and the closes.
std::string CheckAndWalk(const std::string& dir, unsigned short mode, const std::vector<const char*>& walks,
                         const std::vector<uint32_t>& ids) {
  ZrBase checked;
  checked.Connect(ZrString("LOCAL"));
  std::string text = " check " + N(checked.DatabaseCheck(ZrString((dir + "/db").c_str()), 0, nullptr));
  ZrClassDict dict;
  dict.Connect(ZrString("LOCAL"));
  dict.Open(ZrString((dir + "/shop").c_str()), 4, nullptr, 0);
  ZrBase db;
  db.Connect(ZrString("LOCAL"));
  const int open = db.Open(ZrString((dir + "/db").c_str()), mode, &dict, 0);
  if (open != 0) return text + " reopen " + N(open);
  const std::multiset<uint32_t> stored(ids.begin(), ids.end());
  for (const char* index : walks) {
    const Walk walk = WalkIndex(db, index);
    if (!walk.error.empty() || std::multiset<uint32_t>(walk.ids.begin(), walk.ids.end()) != stored)
      text += std::string(" ") + (index[0] == 0 ? "extent" : index) + ":" + walk.error + N(static_cast<long>(walk.ids.size()));
  }
  return text + " close " + CloseBoth(db, dict);
}

// The dictionary and the database of `dir` as a reopen finds them: Item's
// shape; the read-write open, and when it answers that an update is due
// (-2074) or that one was cut short (-7010), the update run then; the
// database check; and, opened again, whether the extent and each index of
// the shape hold every Item of `ids` once.
std::string Held(const std::string& dir, const std::vector<uint32_t>& ids) {
  std::string text;
  std::string shape;
  {
    ZrClassDict dict;
    dict.Connect(ZrString("LOCAL"));
    const int opened = dict.Open(ZrString((dir + "/shop").c_str()), 4, nullptr, 0);
    if (opened != 0) return "dictionary " + N(opened);
    shape = Shape(dict);
    ZrBase db;
    db.Connect(ZrString("LOCAL"));
    const int open = db.Open(ZrString((dir + "/db").c_str()), 2, &dict, 0);
    text = shape + " open " + N(open);
    if (open == 0) db.Close();
    dict.Close();
    if (open == -2074 || open == -7010) {
      Notes hub;
      text += " update " + N(Update(dir, hub));
    } else if (open != 0) {
      return text;
    }
  }
  std::vector<const char*> walks = {""};
  if (shape == "before" || shape == "after") walks.push_back("byValue");
  if (shape == "after") walks.push_back("byName");
  return text + CheckAndWalk(dir, 2, walks, ids);
}

// The first error among the answers of a modification of the dictionary
// `dir`/shop that adds Item with the indexes (with `note` the member note
// too), else 0.
int ChangeItem(const std::string& dir, const std::vector<IndexShape>& indexes, bool note) {
  ZrClassDict dict;
  int result = dict.Connect(ZrString("LOCAL"));
  if (result == 0) result = dict.Open(ZrString((dir + "/shop").c_str()), 4, nullptr, 0);
  if (result == 0) result = dict.BeginModify();
  unsigned short flags = 0;
  if (result == 0) result = std::min(dict.AddDesc(Describe(&dict, indexes, note), flags, 0, nullptr), 0);
  if (result == 0) {
    result = dict.EndModify();
  } else if (dict.GetState() == ZrBaseOpened) {
    dict.AbortModify();
  }
  const int closed = dict.GetState() == ZrBaseOpened ? dict.Close() : 0;
  return result < 0 ? result : closed;
}

// The first error among the answers of a modification of the dictionary
// `dir`/shop that adds the class Other (Item's members, no index), else 0.
int AddOther(const std::string& dir) {
  ZrClassDict dict;
  int result = dict.Connect(ZrString("LOCAL"));
  if (result == 0) result = dict.Open(ZrString((dir + "/shop").c_str()), 4, nullptr, 0);
  if (result == 0) result = dict.BeginModify();
  unsigned short flags = 0;
  if (result == 0) {
    ZrMetaPersClass* other = Describe(&dict, {});
    other->SetName(ZrString("Other"));
    result = std::min(dict.AddDesc(other, flags, 0, nullptr), 0);
  }
  if (result == 0) {
    result = dict.EndModify();
  } else if (dict.GetState() == ZrBaseOpened) {
    dict.AbortModify();
  }
  const int closed = dict.GetState() == ZrBaseOpened ? dict.Close() : 0;
  return result < 0 ? result : closed;
}

// Recovery switched on for the dictionary and for the database of `dir`:
// the answers.
std::string RecoveryOn(const std::string& dir) {
  ZrClassDict dict;
  dict.Connect(ZrString("LOCAL"));
  std::string text = "dictionary " + N(dict.Open(ZrString((dir + "/shop").c_str()), 4, nullptr, 0));
  text += " " + N(dict.EnableRecovery());
  ZrBase db;
  db.Connect(ZrString("LOCAL"));
  text += " database " + N(db.Open(ZrString((dir + "/db").c_str()), 2, &dict, 0));
  text += " " + N(db.EnableRecovery());
  return text + " close " + CloseBoth(db, dict);
}

// A road of the sweep: it starts from the files kept in `from` and
// answers its first error, else 0. After it the reopened state (as
// `held` finds it) must be `done` when it answered success, one of
// `failed` when it answered an error.
struct Road {
  const char* name;
  std::string from;
  std::function<int()> run;
  std::vector<uint32_t> ids;
  std::vector<std::string> failed;
  std::string done;
  std::function<std::string(const std::string&, const std::vector<uint32_t>&)> held = Held;
};

// Each call of each kind that a road makes when none fails is failed in
// turn (EIO) in a run of its own, and a power loss is played back after
// the run (what was not synchronised is undone). The offending runs, one
// line per road and kind: the runs in turn with the same outcome as one
// range of n, then "error" or "success" and the state found.
std::string Sweep(const std::string& work, const std::vector<Road>& roads) {
  const struct {
    bksport::Call call;
    const char* name;
  } calls[] = {{bksport::Call::kOpen, "open"},   {bksport::Call::kRead, "read"},       {bksport::Call::kWrite, "write"},
               {bksport::Call::kSync, "sync"},   {bksport::Call::kSize, "size"},       {bksport::Call::kReserve, "reserve"},
               {bksport::Call::kName, "name"},   {bksport::Call::kClose, "close"},     {bksport::Call::kDirectory, "directory"}};
  std::string text;
  for (const Road& road : roads) {
    for (const auto& call : calls) {
      Restore(road.from, work);
      const long start = bksport::CallCount(call.call);
      road.run();
      const long made = bksport::CallCount(call.call) - start;
      std::string found;
      std::string last;
      long first = 0;
      auto flush = [&](long n) {
        if (!last.empty()) found += " " + N(first) + (n - 1 > first ? "-" + N(n - 1) : "") + " " + last;
        last.clear();
      };
      for (long n = 1; n <= made; ++n) {
        Restore(road.from, work);
        bksport::RecordWrites(true);
        bksport::FailCall(call.call, static_cast<int>(n), EIO);
        const int answer = road.run();
        bksport::ClearFaults();
        bksport::DropUnsyncedWrites();
        bksport::RecordWrites(false);
        const std::string held = road.held(work, road.ids);
        const bool expected = answer < 0 ? std::find(road.failed.begin(), road.failed.end(), held) != road.failed.end()
                                         : held == road.done;
        const std::string outcome = expected ? "" : (answer < 0 ? "error: " : "success: ") + held;
        if (outcome != last) {
          flush(n);
          last = outcome;
          first = n;
        }
      }
      flush(made + 1);
      if (!found.empty()) text += std::string(road.name) + " " + call.name + found + "\n";
    }
  }
  return text;
}

const IndexShape kByName{"byName", "name", false};

// The dictionary with Item and its index byValue, the database of it
// with twelve Items, recovery on for both; with `change` Item then gains
// the member note and the index byName. The identifiers of the Items.
std::vector<uint32_t> Prepared(const std::string& dir, bool change, std::string& error) {
  std::vector<int32_t> values;
  for (int i = 0; i < 12; ++i) values.push_back((i * 5) % 12);
  const std::vector<uint32_t> ids = Stored(dir, values, error);
  if (!error.empty()) return ids;
  const std::string on = Phase(dir, "", [&] {
    const std::string text = RecoveryOn(dir);
    return change && ChangeItem(dir, {kByValue, kByName}, true) != 0 ? "change" : text;
  });
  if (on != "dictionary 0 0 database 0 0 close 00") error = "recovery " + on;
  return ids;
}

// The files of `dir` kept in the directory `kept`.
void Keep(const std::string& dir, const std::string& kept) {
  std::filesystem::remove_all(kept);
  std::filesystem::copy(dir, kept, std::filesystem::copy_options::recursive);
}

}  // namespace

// The update of a database whose dictionary gave Item a member and the
// index byName (and, in a second road, then added the class Other), with
// each file call of a kind failed in turn (see Sweep), dictionary and
// database with recovery on. An update that answers
// success leaves the database opening with every Item in its extent and
// in both indexes. One that answers an error leaves it due for the update
// (-2074), or marked as cut short (-7010), or, where the failure came
// after the commit's recovery entry was synchronised, updated; then a
// second update answers 0 and leaves every Item in the extent and in both
// indexes, the database opening and its check clean. A second update
// that kept the cut-short mark would answer 0 over a database that still
// refuses to open; one that built the new index over the entries of the
// cut-short run would delete every Item as violating it.
TEST(IndexUpdate, EachFileCallOfAnUpdateFailedInTurnLeavesItDueOrDone) {
  ZR_SKIP_FILE_CALL_SWEEP();
  TempDir dir;
  const std::string work = dir.path();
  std::string error;
  const std::vector<uint32_t> ids = Prepared(work, true, error);
  ASSERT_EQ(error, "");
  const std::string out = Phase(work, "", [&] {
    const std::string changed = work + ".changed";
    Keep(work, changed);
    const std::string due = Held(work, ids);
    const std::string added = work + ".added";
    if (AddOther(work) != 0) return std::string("add");
    Keep(work, added);
    const std::string addedDue = Held(work, ids);
    auto update = [&] {
      Notes hub;
      return Update(work, hub);
    };
    // Due, cut short, done.
    auto states = [](const std::string& shape, const std::string& due) {
      return std::vector<std::string>{due, shape + " open -7010" + due.substr(due.find(" update")),
                                      shape + " open 0" + due.substr(due.find(" check"))};
    };
    const std::vector<std::string> item = states("after", due);
    const std::vector<std::string> other = states("after", addedDue);
    const std::vector<Road> roads = {{"update", changed, update, ids, item, item[2]},
                                     {"update with a class added", added, update, ids, other, other[2]}};
    const std::string text = "due " + due + "\nadded " + addedDue + "\n" + Sweep(work, roads);
    std::filesystem::remove_all(changed);
    std::filesystem::remove_all(added);
    return text;
  });
  EXPECT_EQ(out,
            "due after open -2074 update 0 check 0 close 00\n"
            "added after open -2074 update 0 check 0 close 00\n");
}

// The changes of a dictionary with each file call of a kind failed in
// turn (see Sweep), dictionary and database with recovery on, while
// twelve Items are stored: one that gives Item the member note and the
// index byName, one that drops its index byValue, and one that adds the
// class Other. A change that answers success leaves the dictionary with
// the new classes and the database due for its update, which leaves
// every Item in the extent and in each index of the new Item. One that answers an error leaves Item as
// it was and the database opening as before, or the state after it where
// the failure came after the commit's recovery entry was synchronised:
// the stored descriptions reach the files in one commit with the class
// directory and the revision that name them, so no failed call leaves a
// class directory naming a description that was never stored.
TEST(IndexUpdate, EachFileCallOfADictionaryChangeFailedInTurnLeavesTheStateBeforeOrAfter) {
  ZR_SKIP_FILE_CALL_SWEEP();
  TempDir dir;
  const std::string work = dir.path();
  std::string error;
  const std::vector<uint32_t> ids = Prepared(work, false, error);
  ASSERT_EQ(error, "");
  const std::string out = Phase(work, "", [&] {
    const std::string kept = work + ".kept";
    Keep(work, kept);
    const std::string unchanged = Held(work, ids);
    if (ChangeItem(work, {}, false) != 0) return std::string("drop");
    const std::string dropped = Held(work, ids);
    Restore(kept, work);
    if (AddOther(work) != 0) return std::string("add");
    const std::string added = Held(work, ids);
    Restore(kept, work);
    if (ChangeItem(work, {kByValue, kByName}, true) != 0) return std::string("change");
    const std::string due = Held(work, ids);
    const std::vector<Road> roads = {
        {"change", kept, [&] { return ChangeItem(work, {kByValue, kByName}, true); }, ids, {unchanged, due}, due},
        {"drop", kept, [&] { return ChangeItem(work, {}, false); }, ids, {unchanged, dropped}, dropped},
        {"add", kept, [&] { return AddOther(work); }, ids, {unchanged, added}, added}};
    const std::string text =
        "unchanged " + unchanged + "\ndropped " + dropped + "\nadded " + added + "\ndue " + due + "\n" +
        Sweep(work, roads);
    std::filesystem::remove_all(kept);
    return text;
  });
  EXPECT_EQ(out,
            "unchanged before open 0 check 0 close 00\n"
            "dropped dropped open -2074 update 0 check 0 close 00\n"
            "added before open -2074 update 0 check 0 close 00\n"
            "due after open -2074 update 0 check 0 close 00\n");
}

namespace {

// The online building of the index byName of the database `dir`/db,
// opened exclusively (nothing is scheduled), run here: the building's
// scheduler task run after run until it finishes. The first error among
// the runs' answers, the entry's state (0 once built) and the closes;
// else 0.
int BuildOnline(const std::string& dir) {
  ZrClassDict dict;
  dict.Connect(ZrString("LOCAL"));
  int result = dict.Open(ZrString((dir + "/shop").c_str()), 4, nullptr, 0);
  ZrBase db;
  db.Connect(ZrString("LOCAL"));
  if (result == 0) result = db.Open(ZrString((dir + "/db").c_str()), 4, &dict, 0);
  if (result == 0) {
    auto* admin = dynamic_cast<ZrLocalAdmin*>(db.GetAdmin());
    auto* list = new ZrOnlineIndexTaskList(admin);
    list->Queue(kItemNumber, ZrString("byName"));
    ZrOnlineIndexingTask task(admin, list);
    for (int round = 0; round < 1000 && task.GetState()->GetState() != ZrTaskFinished; ++round) {
      const int ran = task.Run();
      if (ran < 0 && result == 0) result = ran;
    }
    const uint32_t state = StateOf(db, "byName").state;
    if (result == 0 && state != 0) result = -static_cast<int>(state & 0xFFFF) - 1;
  }
  const int closed = db.GetState() == ZrBaseOpened ? db.Close() : 0;
  const int dictClosed = dict.GetState() == ZrBaseOpened ? dict.Close() : 0;
  if (result == 0) result = closed < 0 ? closed : dictClosed;
  return result;
}

// The database `dir`/db after an online building: the state of byName's
// entry at the open (exclusive), the building run again where it is
// postponed or running, the database check, and whether the extent and
// both indexes hold every Item of `ids` once (byName only once built).
std::string BuiltHeld(const std::string& dir, const std::vector<uint32_t>& ids) {
  std::string text;
  uint32_t state = 0;
  {
    ZrClassDict dict;
    dict.Connect(ZrString("LOCAL"));
    const int opened = dict.Open(ZrString((dir + "/shop").c_str()), 4, nullptr, 0);
    if (opened != 0) return "dictionary " + N(opened);
    ZrBase db;
    db.Connect(ZrString("LOCAL"));
    const int open = db.Open(ZrString((dir + "/db").c_str()), 4, &dict, 0);
    if (open != 0) {
      dict.Close();
      return "open " + N(open);
    }
    state = StateOf(db, "byName").state;
    text = "state " + Hex({state}) + " close " + CloseBoth(db, dict);
  }
  if (state == ZrDBIdxDescEntry::kDeferred || state == ZrDBIdxDescEntry::kConstructing) {
    text += " build " + N(BuildOnline(dir));
    state = 0;
  }
  std::vector<const char*> walks = {"", "byValue"};
  if (state == 0) walks.push_back("byName");
  return text + CheckAndWalk(dir, 4, walks, ids);
}

}  // namespace

// The online building of a postponed index with each file call of a kind
// failed in turn (see Sweep), dictionary and database with recovery on;
// the building's open raises the database's modification stamp. A
// building that answers success leaves the index built (state 0) with
// every Item; one that answers an error leaves the entry postponed,
// running (a later building resumes it and then holds every Item), failed
// (0x40000020, as the building reports a failure), or built. Always the
// database opens, its check is clean and the extent and byValue hold
// every Item once; a recovery file emptied after a failed raise of the
// stamp would leave files of two stamps, which no open takes (-2614).
TEST(OnlineIndexing, EachFileCallOfABuildFailedInTurnLeavesTheIndexResumableOrBuilt) {
  ZR_SKIP_FILE_CALL_SWEEP();
  TempDir dir;
  const std::string work = dir.path();
  std::string error;
  const std::vector<uint32_t> ids = Prepared(work, true, error);
  ASSERT_EQ(error, "");
  const std::string postponed = Phase(work, OnlineConfig(work, "byName"), [&] {
    Notes hub;
    return "update " + N(Update(work, hub, kLogical));
  });
  ASSERT_EQ(postponed, "update 0");
  const std::string out = Phase(work, "", [&] {
    const std::string kept = work + ".kept";
    Keep(work, kept);
    const std::string before = BuiltHeld(work, ids);
    Restore(kept, work);
    const std::string built = BuiltHeld(work, ids);
    const std::string done = "state 0 close 00" + built.substr(built.find(" check"));
    auto with = [&](uint32_t state) { return "state " + Hex({state}) + " close 00" + built.substr(built.find(" build")); };
    const std::string failed = "state " + Hex({ZrDBIdxDescEntry::kDefect}) + " close 00 check 0 close 00";
    Restore(kept, work);
    const std::vector<Road> roads = {
        {"build", kept, [&] { return BuildOnline(work); }, ids,
         {with(ZrDBIdxDescEntry::kDeferred), with(ZrDBIdxDescEntry::kConstructing), failed, done}, done, BuiltHeld}};
    const std::string text = "before " + before + "\n" + Sweep(work, roads);
    std::filesystem::remove_all(kept);
    return text;
  });
  EXPECT_EQ(out, "before state 0x80000002 close 00 build 0 check 0 close 00\n");
}

namespace {

// Invalidates the checksum of the stored record of the Item `low`, so that
// every read of it answers the checksum error: the answers.
std::string SpoilChecksum(const std::string& dir, uint32_t low) {
  return Phase(dir, "", [&] {
    ZrClassDict dict;
    dict.Connect(ZrString("LOCAL"));
    dict.Open(ZrString((dir + "/shop").c_str()), 4, nullptr, 0);
    ZrBase db;
    db.Connect(ZrString("LOCAL"));
    std::string text = "open " + N(db.Open(ZrString((dir + "/db").c_str()), 2, &dict, 0));
    ZrRootBlock* root = dynamic_cast<ZrLocalAdmin*>(db.GetAdmin())->GetRootBlock();
    ADAM* data = root->GetDataFile();
    const uint8_t kind = data->GetRecordKind();
    const uint32_t prefix = data->GetRecordHeaderSize();
    text += " begin " + N(db.InternalTransaction()->Begin(nullptr, 0, 1) < 0);
    long spoilt = 0;
    ADAMIterator records(nullptr, data, kind);
    while (records.Next() >= 0) {
      if (root->IsInternalRecord(records.id)) continue;
      MemFile image(1024, 512);
      uint32_t length = 0;
      if (BlkMfRead(data->GetBlkh(), records.id, length, &image, kind, nullptr, nullptr, nullptr) < 0) continue;
      unsigned char bytes[ZrRecordHeader::kSize];
      image.Get(bytes, static_cast<int32_t>(prefix), ZrRecordHeader::kSize);
      ZrRecordHeader header;
      ZrReadRecordHeader(&header, bytes);
      if (header.low == low) spoilt += BlkInvalidateCrc(data->GetBlkh(), records.id, nullptr) >= 0;
    }
    text += " spoilt " + N(spoilt) + " commit " + N(db.InternalTransaction()->Commit(nullptr, 0, 1) < 0);
    return text + " close " + CloseBoth(db, dict);
  });
}

}  // namespace

// A rebuild of Item's extent (ZR_UPD_REBUILD_EXTENT) over a database one
// of whose Items has a record that fails its checksum. The build once
// passed that record over without a word: the Item left the extent, the
// update answered success and counted nothing. The Item now stays in the
// extent (a lookup still reaches its record and answers that it is
// corrupted), is reported as a record that could not be read and counted
// as a defect object.
TEST(IndexUpdate, AnExtentRebuildKeepsAnItemWhoseRecordFailsItsChecksum) {
  TempDir dir;
  std::vector<int32_t> values;
  for (int i = 0; i < 30; ++i) values.push_back(i);
  std::string error;
  const std::vector<uint32_t> ids = Stored(dir.path(), values, error);
  ASSERT_EQ(error, "");
  ASSERT_EQ(SpoilChecksum(dir.path(), ids[5]), "open 0 begin 0 spoilt 1 commit 0 close 00");
  const std::string before = Phase(dir.path(), "", [&] { return Verify(dir.path(), "", ids); });
  ASSERT_EQ(LogRevision(dir.path(), ZR_UPD_REBUILD_EXTENT), "open 0 versions 0 logs 0 set 0 close 0");
  const std::string out = Phase(dir.path(), "", [&] {
    std::string text = "before " + before + "\n";
    Notes hub;
    text += "update " + N(Update(dir.path(), hub)) + "\n";
    text += Lines(hub.notices, {"Could not read record", "[Update]", "Number of", "Total"});
    return text + Verify(dir.path(), "", ids);
  });
  EXPECT_EQ(out,
            "before open 0 walk 30 every object once state 0 close 00\n"
            "update 0\n"
            "Could not read record : (0:0-6#15, 100)\n"
            "[Update] AllSet of class Item completed with 29 number of objects updated\n"
            "Number of deleted index trees : 1\n"
            "Number of created index trees : 1\n"
            "Total number of objects : 30\n"
            "Number of updated objects : 29\n"
            "Number of defect objects : 1\n"
            "open 0 walk 30 every object once state 0 close 00");
}


// Two indexes added in one revision, a unique one that a stored Item
// violates and another, in either order: the Item the update deletes is
// in none of the new indexes, nor in the old one and the extent, so that
// no walk of an index meets an object that is gone.
TEST(IndexUpdate, AnObjectDeletedForANewUniqueIndexLeavesNoKeyInAnotherNewIndex) {
  const IndexShape unique{"uniqueValue", "value", true};
  const IndexShape byName{"byName", "name", false};
  const struct {
    const char* name;
    std::vector<IndexShape> added;
  } cases[] = {{"the other index first", {byName, unique}}, {"the unique index first", {unique, byName}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string error;
    const std::vector<uint32_t> ids = Stored(dir.path(), {1, 2, 3, 4, 2, 5}, error);
    ASSERT_EQ(error, "");
    const std::string added = Phase(dir.path(), "", [&] {
      ZrClassDict dict;
      std::string text = "open " + N(dict.Connect(ZrString("LOCAL")) == 0
                                         ? dict.Open(ZrString((dir.path() + "/shop").c_str()), 4, nullptr, 0)
                                         : -1);
      text += " begin " + N(dict.BeginModify());
      std::vector<IndexShape> shapes = {kByValue};
      shapes.insert(shapes.end(), c.added.begin(), c.added.end());
      unsigned short flags = 0;
      text += " add " + N(dict.AddDesc(Describe(&dict, shapes, true), flags, 0, nullptr));
      text += " end " + N(dict.EndModify());
      text += " close " + N(dict.Close());
      return text;
    });
    ASSERT_EQ(added, "open 0 begin 0 add 2020 end 0 close 0");
    const std::string out = Phase(dir.path(), "", [&] {
      Notes hub;
      std::string text = "update " + N(Update(dir.path(), hub)) + "\n";
      text += Lines(hub.notices, {"Number of deleted", "Number of updated"});
      for (const char* index : {"byName", "uniqueValue", "byValue", ""})
        text += std::string(index) + ": " + Verify(dir.path(), index, ids, ids[4]) + "\n";
      return text;
    });
    EXPECT_EQ(out,
              "update 0\n"
              "Number of updated objects : 5\n"
              "Number of deleted objects : 1\n"
              "byName: open 0 walk 5 every object once state 0 close 00\n"
              "uniqueValue: open 0 walk 5 every object once state 0 close 00\n"
              "byValue: open 0 walk 5 every object once state 0 close 00\n"
              ": open 0 walk 5 every object once state 0 close 00\n");
  }
}
