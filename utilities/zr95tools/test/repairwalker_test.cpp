// Repairs of real databases by the repair walker: each case runs in a child
// process with the runtime over a configuration of its own, stores objects
// of a class Node (a 32-bit value, a text, an on-demand reference, a
// pointer to another Node and a set of on-demand references), damages three
// of their records and runs the
// repair driver with option words. The damages: a record whose bytes were
// changed in the file (its checksum fails) and whose references name a
// deleted object; a record whose pointer names a class the dictionary does
// not hold; a record whose text cannot be read. Afterwards every object is
// loaded again and the database check and the repair listing are clean.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "adam.h"
#include "blk.h"
#include "blkscan.h"
#include "bufresource.h"
#include "child.h"
#include "dictfixture.h"
#include "tempdir.h"
#include "zradminl.h"
#include "zrassoc.h"
#include "zrbuf.h"
#include "zrclassdict.h"
#include "zrfactab.h"
#include "zrinit.h"
#include "zrmember.h"
#include "zrmemfile.h"
#include "zrmetatype.h"
#include "zrmgr.h"
#include "zrobjset.h"
#include "zrobjreg.h"
#include "zrondemand.h"
#include "zrondset.h"
#include "zrparset.h"
#include "zrevlogscan.h"
#include "zridxdesc.h"
#include "zrinform.h"
#include "zrcallbk.h"
#include "zrexcmgr.h"
#include "zrrepair.h"
#include "zrrepsession.h"
#include "zrrepwalker.h"
#include "zrrootblk.h"
#include "zrtransaction.h"
#include "zrtrares.h"
#include "zrtypemgr.h"
#include "zrcrop.h"
#include "zrinherit.h"
#include "zridxstr.h"
#include "zrdbshell.h"
#include "serverchild.h"
#include "port/bksport.h"
#include "sanitizers.h"

namespace {


const ZrClassIdentifier kNodeClass(0, 100, nullptr);

class Node : public ZrObject {
 public:
  Node() = default;
  Node(int32_t v, const char* n) : value(v), name(n) {}
  Node(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry) : ZrObject(base, id, entry) {}
  const ZrClassIdentifier& GetClassIdentifier() const override { return kNodeClass; }
  int32_t value = 0;
  ZrString name;
  ZrOnDemand next;
  Node* link = nullptr;
  ZrOnDemandSet friends{ZrSET_L, nullptr, 0};
};

void* MakeNode(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry, void* memory) {
  return memory != nullptr ? new (memory) Node(base, id, entry) : new Node(base, id, entry);
}
int NodeOffsets(const ZrClassIdentifier*, int, int index, void* object) {
  static const Node sample;
  const Node* node = object != nullptr ? static_cast<const Node*>(object) : &sample;
  const char* start = reinterpret_cast<const char*>(node);
  switch (index) {
    case 0: return static_cast<int>(reinterpret_cast<const char*>(&node->value) - start);
    case 1: return static_cast<int>(reinterpret_cast<const char*>(&node->name) - start);
    case 2: return static_cast<int>(reinterpret_cast<const char*>(&node->next) - start);
    case 3: return static_cast<int>(reinterpret_cast<const char*>(&node->link) - start);
    case 4: return static_cast<int>(reinterpret_cast<const char*>(&node->friends) - start);
    default: return 0;
  }
}
ZrFactoryTab kRows[] = {
    {&kNodeClass, MakeNode, NodeOffsets, nullptr, nullptr, {0, 0, 0, 0, 0}, sizeof(Node), nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, {0, 0, 0, 0, 0}, 0, nullptr, nullptr}};
const ZrString kSchema("nodes");

std::string StampText(const ZrDateTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.date.year, t.date.month, t.date.day, t.time.hour,
                t.time.minute, t.time.second);
  return text;
}

// With `indexed` the class has a member index "byValue" over "value".
int DeclareNode(ZrClassDict& dict, bool indexed = false, bool rooted = false) {
  auto* desc = new ZrMetaPersClass(&dict, nullptr, ZrNoSurrTuple);
  desc->SetName(ZrString("Node"));
  // Derived from the root class, whose extent then holds every Node too.
  if (rooted) {
    auto* root = new ZrInherit(&dict, nullptr, ZrNoSurrTuple);
    root->SetBaseName(ZrString("ZrObject"));
    desc->AppendInherit(root);
  }
  if (indexed) {
    auto* key = new ZrIdxMemberEntry(&dict, nullptr, ZrNoSurrTuple);
    key->SetMemberName(ZrString("value"));
    auto* definition = new ZrIdxDesc(&dict, nullptr, ZrNoSurrTuple);
    definition->SetClassName(ZrString("Node"));
    definition->SetIndexName(ZrString("byValue"));
    definition->AppendIdxEntry(key);
    auto* index = new ZrIndexDesc(&dict, nullptr, ZrNoSurrTuple);
    index->SetIndexName(ZrString("byValue"));
    index->SetDesc(definition);
    desc->AppendIdxDesc(index);
  }
  for (auto member : {std::make_pair("value", kZrTypeLong), std::make_pair("name", kZrTypeString)}) {
    auto* typed = new ZrTypeMember(&dict, nullptr, ZrNoSurrTuple);
    typed->SetName(ZrString(member.first));
    typed->SetTypeId(member.second);
    desc->AppendMember(typed);
  }
  auto* next = new ZrOnDemandMember(&dict, nullptr, ZrNoSurrTuple);
  next->SetName(ZrString("next"));
  next->SetLinkName(ZrString("NodeOnDemand"));
  next->SetAccessMethod(ZR_BY_VALUE);
  desc->AppendMember(next);
  auto* link = new ZrPersClassMember(&dict, nullptr, ZrNoSurrTuple);
  link->SetName(ZrString("link"));
  link->SetLinkName(ZrString("Node"));
  link->SetAccessMethod(ZR_BY_POINTER);
  desc->AppendMember(link);
  auto* friends = new ZrContainerMember(&dict, nullptr, ZrNoSurrTuple);
  friends->SetName(ZrString("friends"));
  friends->SetLinkName(ZrString("NodeOnDemandLSet"));
  friends->SetAccessMethod(ZR_BY_VALUE);
  desc->AppendMember(friends);
  unsigned short flags = 0;
  int r = dict.AddDesc(desc, flags, 0, nullptr);
  if (r != 0) return r;
  auto* od = new ZrMetaOnDemand(&dict, nullptr, ZrNoSurrTuple);
  od->SetName(ZrString("NodeOnDemand"));
  od->SetLinkName(ZrString("Node"));
  flags = 0;
  r = dict.AddDesc(od, flags, 0, nullptr);
  if (r != 0) return r;
  auto* set = new ZrMetaOnDemandSet(&dict, nullptr, ZrNoSurrTuple);
  set->SetName(ZrString("NodeOnDemandLSet"));
  set->SetLinkName(ZrString("NodeOnDemand"));
  set->SetSetType(ZrSET_L);
  set->SetItemAccessMethod(ZrACCESS_ONDEMAND);
  flags = 0;
  return dict.AddDesc(set, flags, 0, nullptr);
}

// The objects of the database: two targets and three holders.
struct Stored {
  ZrObjId gone, kept;   // "gone" is deleted after the holders were stored
  ZrObjId checksum;     // next and link name "gone"; its bytes change in the file
  ZrObjId reclassed;    // link names "kept"; its stored class number becomes 999
  ZrObjId text;         // its text cannot be read
};

int OpenAll(const std::string& dir, ZrClassDict& dict, ZrBase& db) {
  int r = dict.Connect(ZrString("LOCAL"));
  if (r == 0) r = dict.Open(ZrString((dir + "/nodes").c_str()), 4, nullptr, 1);
  if (r == 0) r = db.Connect(ZrString("LOCAL"));
  if (r == 0) r = db.Open(ZrString((dir + "/db").c_str()), 2, &dict, 1);
  return r;
}

// "" or the failing step.
std::string Populate(const std::string& dir, std::unique_ptr<ZrAssoc>& assoc, Stored& stored, bool indexed = false,
                     bool rooted = false) {
  std::string created, modified;
  {
    ZrClassDict dict;
    if (dict.Connect(ZrString("LOCAL")) != 0) return "connect";
    if (dict.Create(ZrString((dir + "/nodes").c_str()), 4, 0, nullptr) != 0) return "dictionary";
    if (dict.BeginModify() != 0 || DeclareNode(dict, indexed, rooted) != 0) return "class";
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
  ZrBase db;
  if (OpenAll(dir, dict, db) != 0) return "open";
  ZrTransaction* transaction = db.CurrentTransactionResource()->GetTransaction();
  if (transaction->Begin() < 0) return "begin";
  auto* gone = new Node(1, "target gone");
  auto* kept = new Node(2, "target kept");
  auto* checksum = new Node(10, "CHECKSUM holder");
  auto* reclassed = new Node(20, "reclassed holder");
  auto* text = new Node(30, "unreadable text");
  for (Node* node : {gone, kept, checksum, reclassed, text})
    if (node->Assign(&db, nullptr) != 0) return "assign";
  checksum->next = ZrOnDemand(gone, 0);
  checksum->link = gone;
  // The set names the deleted object between two that stay.
  if (checksum->friends.Append(kept, 0) < 0 || checksum->friends.Append(gone, 0) < 0 ||
      checksum->friends.Append(reclassed, 0) < 0)
    return "friends";
  reclassed->link = kept;
  for (Node* node : {gone, kept, checksum, reclassed, text})
    if (node->Store(FLAT, nullptr, nullptr) < 0) return "store";
  stored = {gone->GetObjectId(), kept->GetObjectId(), checksum->GetObjectId(), reclassed->GetObjectId(),
            text->GetObjectId()};
  for (Node* node : {checksum, reclassed, text, kept}) node->Forget(nullptr, nullptr);
  if (transaction->Commit() < 0) return "commit";
  if (transaction->Begin() < 0 || gone->Delete(FLAT, nullptr, nullptr) < 0 || transaction->Commit() < 0)
    return "delete";
  if (db.Close() != 0 || dict.Close() != 0) return "close";
  return "";
}

// Rewrites the stored record of the object `id` through the block file, so
// that its checksum stays sound: "" or the failing step.
// `change` gets the record's bytes and the length of the data file's record
// prefix in front of the record header.
std::string Patch(const std::string& dir, const ZrObjId& id,
                  const std::function<bool(std::string&, uint32_t)>& change) {
  ZrClassDict dict;
  ZrBase db;
  if (OpenAll(dir, dict, db) != 0) return "open";
  auto* admin = dynamic_cast<ZrLocalAdmin*>(db.GetAdmin());
  ADAM* data = admin->GetRootBlock()->GetDataFile();
  const uint8_t kind = static_cast<uint8_t>((data->GetFlags() & BLK_KIND_CLASSES) | BLK_KIND_USER);
  const uint32_t prefix = data->GetRecordHeaderSize();
  FileTransactionManager* manager = db.InternalTransaction();
  if (manager->Begin(nullptr, 0, 1) < 0) return "begin";
  int patched = 0;
  ADAMIterator records(nullptr, data, kind);
  while (records.Next() >= 0) {
    if (admin->GetRootBlock()->IsInternalRecord(records.id)) continue;
    MemFile image(1024, 512);
    uint32_t length = 0;
    if (BlkMfRead(data->GetBlkh(), records.id, length, &image, kind, nullptr, nullptr, nullptr) < 0) continue;
    std::string bytes(static_cast<size_t>(image.GetSize()), '\0');
    image.Get(reinterpret_cast<unsigned char*>(&bytes[0]), 0, image.GetSize());
    ZrRecordHeader header;
    ZrReadRecordHeader(&header, reinterpret_cast<const unsigned char*>(bytes.data()) + prefix);
    if (header.low != id.low || header.classNumber != 100) continue;
    if (!change(bytes, prefix)) return "nothing to change";
    image.Put(reinterpret_cast<const unsigned char*>(bytes.data()), 0, static_cast<int32_t>(bytes.size()));
    if (BlkMfUpd(data->GetBlkh(), records.id, length, &image, kind, nullptr, nullptr, nullptr) < 0) return "update";
    ++patched;
  }
  if (manager->Commit(nullptr, 0, 1) < 0) return "commit";
  if (db.Close() != 0 || dict.Close() != 0) return "close";
  return patched == 1 ? "" : "patched " + N(patched);
}

std::string Patch(const std::string& dir, const ZrObjId& id, const std::function<bool(std::string&)>& change) {
  return Patch(dir, id, [&](std::string& bytes, uint32_t) { return change(bytes); });
}

// The three damages; "" or the failing step.
std::string Damage(const std::string& dir, const Stored& stored) {
  // The length word in front of the text and its terminator becomes far
  // larger than the record.
  std::string failed = Patch(dir, stored.text, [](std::string& bytes) {
    const std::string text("unreadable text", 16);
    const size_t at = bytes.find(text);
    if (at == std::string::npos || at < 4) return false;
    bytes.replace(at - 4, 4, std::string("\xF0\xFF\xFF\x7F", 4));
    return true;
  });
  if (!failed.empty()) return "text: " + failed;
  // The pointer's stored reference (base word, low word, high word,
  // database number, class number) names class 999.
  failed = Patch(dir, stored.reclassed, [&](std::string& bytes) {
    std::string low(4, '\0');
    for (int i = 0; i < 4; ++i) low[i] = static_cast<char>((stored.kept.low >> (8 * i)) & 0xFF);
    for (size_t at = bytes.find(low); at != std::string::npos; at = bytes.find(low, at + 1)) {
      if (at + 10 <= bytes.size() && bytes[at + 8] == 100 && bytes[at + 9] == 0) {
        bytes[at + 8] = static_cast<char>(999 & 0xFF);
        bytes[at + 9] = static_cast<char>(999 >> 8);
        return true;
      }
    }
    return false;
  });
  if (!failed.empty()) return "class: " + failed;
  // Bytes changed behind the block file's back: the checksum fails.
  std::string file;
  {
    ZrClassDict dict;
    ZrBase db;
    if (OpenAll(dir, dict, db) != 0) return "open";
    file = dynamic_cast<ZrLocalAdmin*>(db.GetAdmin())->GetRootBlock()->GetPhysicalName().StrGet();
    db.Close();
    dict.Close();
  }
  std::ifstream in(file, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  in.close();
  std::string bytes = content.str();
  const size_t at = bytes.find("CHECKSUM holder");
  if (at == std::string::npos) return "checksum holder not in the file";
  bytes.replace(at, 8, "checksum");
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  return "";
}

// Every object's value, text, whether its on-demand reference is set and
// the value its pointer reaches.
std::string Show(ZrBase& db, const ZrObjId& id) {
  ZrOnDemand od(ZrRef(id, 0, ZrClassId(100, 0)), &db);
  ZrObject* object = nullptr;
  const int got = od.Get(object, nullptr, nullptr, 0);
  if (got != 0) return "load " + N(got);
  auto* node = static_cast<Node*>(object);
  std::string text = N(node->value) + " '" + (node->name.StrGet() != nullptr ? node->name.StrGet() : "") + "'";
  text += node->next.GetRef().IsValid() != 0 ? " next" : " -";
  text += node->link != nullptr ? " link " + N(node->link->value) : " -";
  // The set's elements: the values of the objects they reach, "null" for
  // an empty element, "gone" for one whose object is not there.
  if (node->friends.GetNum() != 0) {
    text += " {";
    for (uint32_t i = 0; i < node->friends.GetNum(); ++i) {
      ZrOnDemand element;
      if (node->friends.odGet(element, static_cast<long>(i), ZrSTART, nullptr, nullptr) != 0) {
        text += " ?";
        continue;
      }
      ZrObject* friendObject = nullptr;
      if (element.GetRef().IsValid() == 0)
        text += " null";
      else if (element.Get(friendObject, nullptr, nullptr, 0) != 0 || friendObject == nullptr)
        text += " gone";
      else
        text += " " + N(static_cast<Node*>(friendObject)->value);
      if (friendObject != nullptr) element.Unget(friendObject, nullptr, nullptr);
      node->friends.Unget(element, nullptr, nullptr);
    }
    text += " }";
  }
  od.Unget(object, nullptr, nullptr);
  return text;
}

// The warnings of each rebuild by object; the decisions are the option
// words'.
class Recorded : public ZrParametrizedRepairCallback {
 public:
  using ZrParametrizedRepairCallback::ZrParametrizedRepairCallback;
  int ReadBufferError(int error, const ZrRef& ref) override {
    warnings[ref.id.low] = error;
    return ZrParametrizedRepairCallback::ReadBufferError(error, ref);
  }
  std::map<uint32_t, int> warnings;
};

// The default answers, but the records are read from the data file.
class RecordedDefault : public ZrRepairCallback {
 public:
  int ReadFromDataFile(unsigned short, const ZrRef&) override { return 1; }
  int ReadBufferError(int error, const ZrRef& ref) override {
    warnings[ref.id.low] = error;
    return ZrRepairCallback::ReadBufferError(error, ref);
  }
  std::map<uint32_t, int> warnings;
};

// The runtime with the class factory in a child over a configuration of
// its own.
template <typename Body>
std::string InNodes(Body body) {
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

ZrParameterSet Options(const std::vector<std::pair<const char*, const char*>>& pairs) {
  ZrParameterSet set(4);
  for (auto& pair : pairs) set.Append(ZrString(pair.first), ZrString(pair.second), 0);
  return set;
}

// Populates and damages the database in `dir`, checks it, repairs it with
// the option words (none: the default callback) and reports the counts,
// the warnings of each rebuild, the three objects afterwards, the check
// and what is still listed.
// The values of the Node extent's objects in extent order, then the
// walk's end code.
class NodeExtent : public ZrAllSet {
 public:
  explicit NodeExtent(ZrBase* base) : ZrAllSet(base, nullptr) {}
  const ZrClassIdentifier& GetDescIdentifier() const override { return kNodeClass; }
};

std::string ExtentValues(ZrBase& db) {
  std::string text;
  NodeExtent extent(&db);
  ZrObject* object = nullptr;
  int r = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr);
  for (; r == 0; r = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
    if (auto* node = dynamic_cast<Node*>(object)) text += N(node->value) + " ";
    extent.Unget(object, nullptr, nullptr);
  }
  return text + N(r);
}

// With `throughBase` the session is the base's own (ZrBase::BeginRepairSession,
// its repair transaction current for the session's time), else the one of
// the administration object.
std::string RepairRun(const std::string& dir, const std::vector<std::pair<const char*, const char*>>& words,
                      bool throughBase = false) {
  std::unique_ptr<ZrAssoc> assoc;
  Stored stored;
  std::string step = Populate(dir, assoc, stored);
  if (step.empty()) step = Damage(dir, stored);
  if (!step.empty()) return step;
  std::string text;
  std::map<uint32_t, int> warnings;
  {
    ZrClassDict dict;
    ZrBase db;
    if (OpenAll(dir, dict, db) != 0) return std::string("open");
    auto* admin = dynamic_cast<ZrLocalAdmin*>(db.GetAdmin());
    text = "before " + N(admin->DatabaseCheck(nullptr));
    std::unique_ptr<ZrDatabaseRepair> made;
    if (throughBase) {
      ZrDatabaseRepair* repair = nullptr;
      const int begun = db.BeginRepairSession(repair);
      if (begun != 0 || repair == nullptr) return text + " no session " + N(begun);
      made.reset(repair);
    } else {
      ZrRepairSession* session = nullptr;
      if (admin->BeginRepairSession(session) != 0) return text + " no session";
      made.reset(new ZrDatabaseRepair(session));
    }
    {
      ZrDatabaseRepair& repair = *made;
      int result = 0;
      // The test databases keep no event log to truncate.
      repair.SupressTruncateLogFile();
      if (words.empty()) {
        RecordedDefault callback;
        result = repair.RepairAll(&callback);
        warnings = callback.warnings;
      } else {
        ZrParameterSet options = Options(words);
        Recorded callback(options);
        result = repair.RepairAll(&callback, options);
        warnings = callback.warnings;
      }
      text += " repair " + N(result) + " listed " + N(repair.GetNumCorruptedObjects()) + " stored " +
              N(repair.GetNumRepairedObjects()) + " deleted " + N(repair.GetNumDeletedObjects()) + " skipped " +
              N(repair.GetNumSkippedObjects());
      made.reset();
    }
    text += " warnings";
    for (const ZrObjId* id : {&stored.checksum, &stored.reclassed, &stored.text})
      text += warnings.count(id->low) != 0 ? " " + N(warnings[id->low]) : std::string(" -");
    db.Close();
    dict.Close();
  }
  // The objects, the check and the listing after the run.
  ZrClassDict dict;
  ZrBase db;
  if (OpenAll(dir, dict, db) != 0) return text + " reopen";
  text += " | " + Show(db, stored.checksum) + " | " + Show(db, stored.reclassed) + " | " + Show(db, stored.text);
  auto* admin = dynamic_cast<ZrLocalAdmin*>(db.GetAdmin());
  text += " | check " + N(admin->DatabaseCheck(nullptr));
  if (throughBase) text += " | extent " + ExtentValues(db);
  ZrRepairSession* after = nullptr;
  if (admin->BeginRepairSession(after) == 0) {
    ZrDatabaseRepair again(after);
    ZrRecordIdentifierList list;
    again.GetCorruptedRecordIdentifiers(list);
    text += " listed " + N(static_cast<long>(list.GetCount()));
    again.AbortRepairSession();
  }
  db.Close();
  dict.Close();
  return text;
}

}  // namespace

// "references" decides what becomes of a reference to an object that is not
// there: cleared (7107), kept (7106), its member dropped (7103), or not
// looked at; so it does for an element of a set of references (a cleared
// element stays as an empty one, a dropped set loses every element). A pointer whose class
// number names no class takes the member's class (7104) unless the reference
// check clears it first; a text that cannot be read is dropped (7103) and the
// rest of the object is kept. Without option words a record whose checksum
// fails but whose object reads is stored back as it is. After the run the
// check finds nothing and nothing is listed as damaged.
TEST(RepairWalk, ARealDatabaseIsRebuiltMemberByMemberAndTheNextCheckIsClean) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> options;  // none: the default callback
    const char* warnings;   // checksum, reclassed, text
    const char* checksum;   // the objects afterwards
    const char* reclassed;
    const char* text;
  } const cases[] = {
      {"clear", {{"references", "clear"}, {"dataFile", "true"}}, "7107 7107 7103",
       "10 'checksum holder' - - { 2 null 20 }", "20 'reclassed holder' - -", "30 '' - -"},
      {"warn", {{"references", "warn"}, {"dataFile", "true"}}, "7106 7104 7103",
       "10 'checksum holder' next - { 2 gone 20 }", "20 'reclassed holder' - link 2", "30 '' - -"},
      // A broken reference that may be neither kept nor cleared fails its
      // member, which is dropped.
      {"check", {{"references", "check"}, {"dataFile", "true"}}, "7103 7103 7103",
       "10 'checksum holder' - -", "20 'reclassed holder' - -", "30 '' - -"},
      {"unchecked", {{"references", "none"}, {"dataFile", "true"}}, "- 7104 7103",
       "10 'checksum holder' next - { 2 gone 20 }", "20 'reclassed holder' - link 2", "30 '' - -"},
      {"default", {}, "- 7107 7103", "10 'checksum holder' next - { 2 gone 20 }", "20 'reclassed holder' - -", "30 '' - -"},
  };
  for (const Case& c : cases) {
    const std::string out = InNodes([&](const std::string& dir) { return RepairRun(dir, c.options); });
    EXPECT_EQ(out, std::string("before 2660 repair 0 listed 3 stored 3 deleted 0 skipped 0 warnings ") + c.warnings + " | " +
                       c.checksum + " | " + c.reclassed + " | " + c.text + " | check 0 listed 0")
        << c.name;
  }
}

// Without the rebuild ("allowStore") every record is checked by the check
// walker first: the record whose checksum failed passes and is stored back
// as it is; the two whose objects cannot be read fail their check and are
// deleted with "deleteBuffer", while any other choice ends the run with the
// first failed check (-7106, the reclassed pointer), whose stores are
// committed all the same.
TEST(RepairWalk, RecordsThatFailTheCheckAreDeletedOrEndTheRun) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> options;
    const char* expected;
  } const cases[] = {
      {"deleteBuffer",
       {{"repairCorrupted", "allowStore"}, {"repairBuffer", "deleteBuffer"}, {"dataFile", "true"}},
       "before 2660 repair 0 listed 3 stored 1 deleted 2 skipped 0 warnings - - - | 10 'checksum holder' next - { 2 gone gone } | "
       "load -2017 | load -2017 | check 0 listed 0"},
      {"stop",
       {{"repairCorrupted", "allowStore"}, {"dataFile", "true"}},
       "before 2660 repair -7106 listed 3 stored 1 deleted 0 skipped 2 warnings - - - | 10 'checksum holder' next - { 2 gone gone } | "
       "load -2090 | load -2025 | check 2660 listed 2"},
  };
  for (const Case& c : cases) {
    const std::string out = InNodes([&](const std::string& dir) { return RepairRun(dir, c.options); });
    EXPECT_EQ(out, c.expected) << c.name;
  }
}

// The values met walking the Node extent in the order of its member index
// "byValue", upward then downward, each walk ended by its code.
std::string IndexWalks(ZrBase& db) {
  std::string text;
  for (int order : {0, 1}) {
    NodeExtent extent(&db);
    text += order == 0 ? "up" : " down";
    const int sorted = extent.SortBy(ZrString("value"), static_cast<ZrSortOp>(order));
    if (sorted != 0) text += " sort " + N(sorted);
    ZrObject* object = nullptr;
    int r = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr);
    for (; r == 0; r = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
      if (auto* node = dynamic_cast<Node*>(object)) text += " " + N(node->value);
      extent.Unget(object, nullptr, nullptr);
    }
    text += " " + N(r);
  }
  return text;
}

// A repair keeps the member index of the class in step with the records:
// an object whose record is deleted loses its keys, one whose record is
// stored back or rebuilt has exactly the keys of its repaired image. Before
// the repair the walks stop at the damaged records.
TEST(RepairWalk, TheMemberIndexFollowsTheRepairedAndDeletedRecords) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> options;
    const char* expected;
  } const cases[] = {
      {"rebuilt", {{"references", "clear"}, {"dataFile", "true"}},
       "before up 2 -2611 down -2025 | repair 0 stored 3 deleted 0"
       " | after up 2 10 20 30 -2005 down 30 20 10 2 -2005"},
      {"deleted",
       {{"repairCorrupted", "allowStore"}, {"repairBuffer", "deleteBuffer"}, {"dataFile", "true"}},
       "before up 2 -2611 down -2025 | repair 0 stored 1 deleted 2"
       " | after up 2 10 -2005 down 10 2 -2005"},
  };
  for (const Case& c : cases) {
    const std::string out = InNodes([&](const std::string& dir) {
      std::unique_ptr<ZrAssoc> assoc;
      Stored stored;
      std::string step = Populate(dir, assoc, stored, true);
      if (step.empty()) step = Damage(dir, stored);
      if (!step.empty()) return step;
      std::string text;
      {
        ZrClassDict dict;
        ZrBase db;
        if (OpenAll(dir, dict, db) != 0) return std::string("open");
        text += "before " + IndexWalks(db);
        ZrDatabaseRepair* made = nullptr;
        if (db.BeginRepairSession(made) != 0 || made == nullptr) return text + " no session";
        std::unique_ptr<ZrDatabaseRepair> repair(made);
        repair->SupressTruncateLogFile();
        ZrParameterSet options = Options(c.options);
        Recorded callback(options);
        const int repaired = repair->RepairAll(&callback, options);
        text += " | repair " + N(repaired) + " stored " + N(repair->GetNumRepairedObjects()) + " deleted " +
                N(repair->GetNumDeletedObjects());
        repair.reset();
        db.Close();
        dict.Close();
      }
      ZrClassDict dict;
      ZrBase db;
      if (OpenAll(dir, dict, db) != 0) return text + " reopen";
      text += " | after " + IndexWalks(db);
      db.Close();
      dict.Close();
      return text;
    });
    EXPECT_EQ(out, c.expected) << c.name;
  }
}

// The base's own repair session repairs the damaged database as the
// administration's session does: the same decisions, the same objects
// afterwards, a clean check.
TEST(RepairWalk, TheBasesRepairSessionRepairsARealDatabase) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> options;
    const char* expected;
  } const cases[] = {
      {"clear",
       {{"references", "clear"}, {"dataFile", "true"}},
       "before 2660 repair 0 listed 3 stored 3 deleted 0 skipped 0 warnings 7107 7107 7103 | "
       "10 'checksum holder' - - { 2 null 20 } | 20 'reclassed holder' - - | 30 '' - - | check 0 | extent 2 10 20 30 -2005"
       " listed 0"},
      // The deleted objects have left the extent of their class too.
      {"deleteBuffer",
       {{"repairCorrupted", "allowStore"}, {"repairBuffer", "deleteBuffer"}, {"dataFile", "true"}},
       "before 2660 repair 0 listed 3 stored 1 deleted 2 skipped 0 warnings - - - | 10 'checksum holder' next - { 2 gone gone } | "
       "load -2017 | load -2017 | check 0 | extent 2 10 -2005 listed 0"},
      {"stop",
       {{"repairCorrupted", "allowStore"}, {"dataFile", "true"}},
       "before 2660 repair -7106 listed 3 stored 1 deleted 0 skipped 2 warnings - - - | 10 'checksum holder' next - { 2 gone gone } | "
       "load -2090 | load -2025 | check 2660 | extent 2 10 -2090 listed 2"},
  };
  for (const Case& c : cases) {
    const std::string out = InNodes([&](const std::string& dir) { return RepairRun(dir, c.options, true); });
    EXPECT_EQ(out, c.expected) << c.name;
  }
}

// The session's transaction carries the repair flag and is the thread's
// current one from BeginRepairSession to the commit or abort, which make
// the base's own transaction current again; afterwards every operation
// answers -4011, and dropping a session that was not ended aborts it and
// changes nothing.
TEST(RepairWalk, TheBasesRepairSessionHoldsTheCurrentTransactionUntilItEnds) {
  const std::string out = InNodes([](const std::string& dir) {
    std::unique_ptr<ZrAssoc> assoc;
    Stored stored;
    std::string step = Populate(dir, assoc, stored);
    if (step.empty()) step = Damage(dir, stored);
    if (!step.empty()) return step;
    ZrClassDict dict;
    ZrBase db;
    if (OpenAll(dir, dict, db) != 0) return std::string("open");
    ZrTransaction* own = db.CurrentTransaction();
    std::string text;
    for (const char* end : {"commit", "abort", "drop"}) {
      ZrDatabaseRepair* repair = nullptr;
      text += std::string(" ") + end + " " + N(db.BeginRepairSession(repair));
      if (repair == nullptr) return text;
      ZrTransaction* current = db.CurrentTransaction();
      text += current != own && current != nullptr && (current->GetFlags() & ZrTransaction::kRepair) != 0
                  ? " repair-current" : " other-current";
      ZrTransactionResource* resource = db.CurrentTransactionResource();
      text += resource != nullptr && (resource->GetFlagWord() & 0x1000000u) != 0 ? " flagged" : " unflagged";
      ZrRecordIdentifierList list;
      text += " listed " + N(repair->GetCorruptedRecordIdentifiers(list));
      repair->SupressTruncateLogFile();
      if (std::string(end) == "commit") {
        MemFile image(0, 64);
        text += " read " + N(repair->GetCorruptedRecord(list.At(0)->stamp, &image));
        text += " store " + N(repair->StoreRepairedRecord(list.At(0)->stamp, &image));
        text += " ended " + N(repair->CommitRepairSession());
      } else if (std::string(end) == "abort") {
        text += " delete " + N(repair->DeleteCorruptedRecord(list.At(0)->stamp));
        text += " ended " + N(repair->AbortRepairSession());
      } else {
        text += " delete " + N(repair->DeleteCorruptedRecord(list.At(1)->stamp));
        delete repair;
        repair = nullptr;
      }
      text += db.CurrentTransaction() == own ? " own-current" : " not-own";
      if (repair != nullptr) {
        text += " after " + N(repair->GetCorruptedRecordIdentifiers(list)) + " " +
                N(repair->CommitRepairSession()) + " " + N(repair->AbortRepairSession());
        delete repair;
      }
    }
    // What is still damaged: the aborted and the dropped deletion changed
    // nothing, the committed store repaired one record.
    ZrDatabaseRepair* last = nullptr;
    if (db.BeginRepairSession(last) == 0 && last != nullptr) {
      ZrRecordIdentifierList list;
      text += " | still " + N(last->GetCorruptedRecordIdentifiers(list));
      delete last;
    }
    db.Close();
    dict.Close();
    return text;
  });
  EXPECT_EQ(out,
            " commit 0 repair-current flagged listed 3 read 0 store 0 ended 0 own-current after -4011 -4011 -4011"
            " abort 0 repair-current flagged listed 2 delete 0 ended 0 own-current after -4011 -4011 -4011"
            " drop 0 repair-current flagged listed 2 delete 0 own-current | still 2");
}

// The codes and texts of the entries of the database's event log, read
// from its first entry: of the sessions the log started at `from` or later
// (of every session from a null date). A session's start is stamped to the
// second, so `from` is taken before the open, never after it.
std::string LogEntries(ZrLocalAdmin* admin, const ZrDateTime& from) {
  ZrDatabaseEventList events;
  unsigned long highest = 0;
  const int read = admin->ReadEventLog(1, from, ZrDateTime(), 0xFFFFFFFF, 0, 2, highest, &events);
  std::string text = "read " + N(read) + " [";
  for (uint32_t i = 0; i < events.GetCount(); ++i) {
    ZrDatabaseEvent* event = nullptr;
    if (events.Get(i, event) != 0 || event == nullptr) continue;
    if (event->GetErrorCode() != 0) text += " " + N(event->GetErrorCode());
    const char* said = event->GetErrorText().StrGet();
    if (said != nullptr && std::strncmp(said, "repaired; stamp: ", 17) == 0) text += " repaired";
  }
  return text + " ]";
}

// A database whose directory holds an "eventlog" directory keeps an event
// log: the damaged records met while loading are written into it once
// each, also across a reopen, and it is read back as database events; a
// database without that directory has none and reads -2998.
TEST(DatabaseEventLog, DamagedRecordsMetByLoadsAreLoggedOnceEach) {
  const std::string out = InNodes([](const std::string& dir) {
    std::unique_ptr<ZrAssoc> assoc;
    Stored stored;
    std::string step = Populate(dir, assoc, stored);
    if (step.empty()) step = Damage(dir, stored);
    if (!step.empty()) return step;
    std::string text;
    {
      ZrClassDict dict;
      ZrBase db;
      const ZrDateTime opened;  // before the log's start of this session
      if (OpenAll(dir, dict, db) != 0) return std::string("open");
      auto* admin = dynamic_cast<ZrLocalAdmin*>(db.GetAdmin());
      text += admin->GetEventLog() == nullptr ? "none" : "log";
      text += " " + LogEntries(admin, opened);
      db.Close();
      dict.Close();
    }
    if (mkdir((dir + "/db/eventlog").c_str(), 0700) != 0) return text + " mkdir";
    for (int round = 0; round < 2; ++round) {
      ZrClassDict dict;
      ZrBase db;
      if (OpenAll(dir, dict, db) != 0) return text + " open";
      auto* admin = dynamic_cast<ZrLocalAdmin*>(db.GetAdmin());
      text += admin->GetEventLog() == nullptr ? " | none" : " | log";
      for (const ZrObjId* id : {&stored.reclassed, &stored.text, &stored.text}) text += " " + Show(db, *id);
      text += " " + LogEntries(admin, ZrDateTime::Null());
      db.Close();
      dict.Close();
    }
    struct stat status;
    text += stat((dir + "/db/eventlog/f0000000.zrd").c_str(), &status) == 0 ? " | file" : " | no file";
    return text;
  });
  // The pointer to a missing class is no damaged record; the unreadable
  // text is logged once.
  EXPECT_EQ(out,
            "none read -2998 [ ] | log load -2090 load -2025 load -2025 read 0 [ -2025 ]"
            " | log load -2090 load -2025 load -2025 read 0 [ -2025 ] | file");
}

// The texts a base's read of its event log tells.
class LogTexts : public ZrExceptionCallback {
 public:
  int Information(ZrInformation& information) override {
    texts.push_back(information.text.StrGet() != nullptr ? information.text.StrGet() : "");
    return 0;
  }
  std::vector<std::string> texts;
};

// The base's read of its event log tells every entry to the base's
// information callback: the log start in three texts, then each entry with
// its number and time.
TEST(DatabaseEventLog, TheBasesReadTellsEveryEntry) {
  const std::string out = InNodes([](const std::string& dir) {
    std::unique_ptr<ZrAssoc> assoc;
    Stored stored;
    std::string step = Populate(dir, assoc, stored);
    if (step.empty()) step = Damage(dir, stored);
    if (!step.empty()) return step;
    if (mkdir((dir + "/db/eventlog").c_str(), 0700) != 0) return std::string("mkdir");
    ZrClassDict dict;
    ZrBase db;
    if (OpenAll(dir, dict, db) != 0) return std::string("open");
    Show(db, stored.text);
    LogTexts texts;
    ZrExceptionCallback* before = db.GetExcMgr(0)->ChangeExceptionCallback(&texts);
    ZrParameterSet none(1);
    std::string text = "scan " + N(db.ScanEventLog(none));
    db.GetExcMgr(0)->ChangeExceptionCallback(before);
    for (const std::string& line : texts.texts) {
      if (line.find("Event log started at") != std::string::npos) text += " | started";
      else if (line.rfind("Korvex version: ", 0) == 0) text += " | version";
      else if (line.rfind("System info: ", 0) == 0) text += " | system";
      else if (line.rfind("[2] corrupted object buffer; blk: ", 0) == 0)
        text += " | [2] corrupted object buffer";
      else text += " | " + line;
    }
    db.Close();
    dict.Close();
    return text;
  });
  EXPECT_EQ(out, "scan 0 | started | version | system | [2] corrupted object buffer");
}

// With an event log the database check logs each damaged record with a
// copy of its bytes; the repair session names the log's entries, hands out
// those copies, and a repair that reads the records from the log (no
// "dataFile") rebuilds the objects as one reading the data file does. The
// commit logs each repair and, having handled every record, truncates the
// log.
TEST(DatabaseEventLog, ARepairReadsTheDamagedRecordsFromTheLogAndLogsTheirRepair) {
  const std::string out = InNodes([](const std::string& dir) {
    std::unique_ptr<ZrAssoc> assoc;
    Stored stored;
    std::string step = Populate(dir, assoc, stored);
    if (step.empty()) step = Damage(dir, stored);
    if (!step.empty()) return step;
    if (mkdir((dir + "/db/eventlog").c_str(), 0700) != 0) return std::string("mkdir");
    std::string text;
    {
      ZrClassDict dict;
      ZrBase db;
      const ZrDateTime opened;  // before the log's start of this session
      if (OpenAll(dir, dict, db) != 0) return std::string("open");
      auto* admin = dynamic_cast<ZrLocalAdmin*>(db.GetAdmin());
      text += "check " + N(admin->DatabaseCheck(nullptr));
      text += " " + LogEntries(admin, opened);
      std::vector<ZrCorruptedRecordId> logged;
      text += " logged " + N(admin->GetCorruptedRecordIdentifiers(logged));
      ZrDatabaseRepair* made = nullptr;
      if (db.BeginRepairSession(made) != 0 || made == nullptr) return text + " no session";
      std::unique_ptr<ZrDatabaseRepair> repair(made);
      ZrRecordIdentifierList list;
      text += " listed " + N(repair->GetCorruptedRecordIdentifiers(list));
      int same = 0;
      for (uint32_t i = 0; i < list.GetCount(); ++i) {
        const ZrRecordIdentifier& id = *list.At(i);
        MemFile fromFile(0, 64), fromLog(0, 64);
        if (repair->GetCorruptedRecord(id.stamp, &fromFile) != 0) continue;
        if (repair->GetCorruptedRecordFromLog(id.stamp, &fromLog) != 0) continue;
        std::string a(static_cast<size_t>(fromFile.GetSize()), '\0'), b(static_cast<size_t>(fromLog.GetSize()), '\0');
        fromFile.Get(reinterpret_cast<unsigned char*>(&a[0]), 0, fromFile.GetSize());
        fromLog.Get(reinterpret_cast<unsigned char*>(&b[0]), 0, fromLog.GetSize());
        if (!a.empty() && a == b) ++same;
      }
      text += " copies " + N(same);
      MemFile none(0, 64);
      text += " unlisted " + N(repair->GetCorruptedRecordFromLog(1, &none));
      ZrParameterSet options = Options({{"references", "clear"}});
      Recorded callback(options);
      const int repaired = repair->RepairAll(&callback, options);
      text += " repair " + N(repaired) + " stored " + N(repair->GetNumRepairedObjects());
      text += " warnings";
      for (const ZrObjId* id : {&stored.checksum, &stored.reclassed, &stored.text})
        text += callback.warnings.count(id->low) != 0 ? " " + N(callback.warnings[id->low]) : std::string(" -");
      repair.reset();
      // Truncated: nothing left of the damages or their repairs.
      text += " | " + LogEntries(admin, opened) + " logged " + N(admin->GetCorruptedRecordIdentifiers(logged));
      db.Close();
      dict.Close();
    }
    ZrClassDict dict;
    ZrBase db;
    if (OpenAll(dir, dict, db) != 0) return text + " reopen";
    text += " | " + Show(db, stored.checksum) + " | " + Show(db, stored.reclassed) + " | " + Show(db, stored.text);
    text += " | check " + N(dynamic_cast<ZrLocalAdmin*>(db.GetAdmin())->DatabaseCheck(nullptr));
    db.Close();
    dict.Close();
    return text;
  });
  EXPECT_EQ(out,
            "check 2660 read 0 [ -2611 -2025 -2025 2660 ] logged 3 listed 3 copies 3 unlisted -4016 repair 0 stored 3"
            " warnings 7107 7107 7103 | read 0 [ ] logged 0 | 10 'checksum holder' - - { 2 null 20 }"
            " | 20 'reclassed holder' - - | 30 '' - - | check 0");
}

// Without truncation the log keeps the damages with their repairs: the
// repaired records are no longer listed from it.
TEST(DatabaseEventLog, RepairsKeptInTheLogTakeTheirDamagesOffItsList) {
  const std::string out = InNodes([](const std::string& dir) {
    std::unique_ptr<ZrAssoc> assoc;
    Stored stored;
    std::string step = Populate(dir, assoc, stored);
    if (step.empty()) step = Damage(dir, stored);
    if (!step.empty()) return step;
    if (mkdir((dir + "/db/eventlog").c_str(), 0700) != 0) return std::string("mkdir");
    ZrClassDict dict;
    ZrBase db;
    const ZrDateTime opened;  // before the log's start of this session
    if (OpenAll(dir, dict, db) != 0) return std::string("open");
    auto* admin = dynamic_cast<ZrLocalAdmin*>(db.GetAdmin());
    std::string text = "check " + N(admin->DatabaseCheck(nullptr));
    std::vector<ZrCorruptedRecordId> logged;
    const int found = admin->GetCorruptedRecordIdentifiers(logged);
    text += " logged " + N(found);
    ZrDatabaseRepair* made = nullptr;
    if (db.BeginRepairSession(made) != 0 || made == nullptr) return text + " no session";
    std::unique_ptr<ZrDatabaseRepair> repair(made);
    repair->SupressTruncateLogFile();
    ZrParameterSet options = Options({{"references", "clear"}, {"dataFile", "true"}});
    text += " repair " + N(repair->RepairAll(nullptr, options));
    repair.reset();
    const int left = admin->GetCorruptedRecordIdentifiers(logged);
    text += " logged " + N(left) + " " + LogEntries(admin, opened);
    db.Close();
    dict.Close();
    return text;
  });
  EXPECT_EQ(out, "check 2660 logged 3 repair 0 logged 0 read 0 [ -2611 -2025 -2025 2660 repaired repaired repaired ]");
}

namespace {

// A class Record { DWord n; ZrString s; ZrString t; } in a dictionary in
// memory, which also stands for the database; its image written by hand.
struct Record {
  TestDict dict;
  ZrMetaPersClass* cls;
  const ZrClassId id{420, 1};

  Record() {
    cls = dict.Add<ZrMetaPersClass>("Record", id, 1);
    for (auto member : {std::make_pair("n", kZrTypeDWord), std::make_pair("s", kZrTypeString),
                        std::make_pair("t", kZrTypeString)}) {
      auto* typed = new ZrTypeMember(&dict, nullptr, ZrNoSurrTuple);
      typed->SetName(ZrString(member.first));
      typed->SetTypeId(member.second);
      typed->SetAccessMethod(ZR_BY_VALUE);
      typed->SetLinkState(ZR_MEMBER_LINKED);
      cls->AppendMember(typed);
    }
    cls->Prepare();
  }

  // The stored image (no record prefix) of n = 0x01020304, s, t.
  std::string Image(BufResource& resource, const char* first = "first text", const char* second = "second text") {
    ZrObjId objectId(0, 7, 0);
    unsigned short exists = 0;
    ZrPersClassBuffer buffer(&resource, objectId, cls->GetVariableCount(), cls->GetFixedTotal(), exists, FLAT);
    ZrRecordHeader header(ZrRef(objectId, 0, id));
    buffer.WriteHeader(header);
    buffer.SetHeaderSize();
    {
      ZrClassBuffer view(&buffer, cls->GetVariableCount(), cls->GetFixedTotal(), 0);
      const uint32_t n = 0x01020304;
      ZrString s(first), t(second);
      const void* values[] = {&n, &s, &t};
      const char types[] = {kZrTypeDWord, kZrTypeString, kZrTypeString};
      for (uint32_t i = 0; i < 3; ++i) {
        ZrMemberParam* param = nullptr;
        EXPECT_EQ(cls->GetMemberParam(param, static_cast<long>(i), ZrSTART), 0);
        EXPECT_EQ(view.WriteMemberStart(param->GetPosition()), 0);
        EXPECT_NE(view.Put(values[i], types[i], 1), 0u);
      }
      EXPECT_EQ(view.WriteEnd(), 0);
    }
    ZrBufInfo* info = buffer.GetBufInfo();
    std::string bytes(info->dataLength, '\0');
    info->data->Get(reinterpret_cast<unsigned char*>(&bytes[0]), info->prefixLength,
                    static_cast<int32_t>(bytes.size()));
    return bytes;
  }
};

MemFile FileOf(const std::string& bytes) {
  MemFile file(1024, 512);
  file.SizeSet(static_cast<int32_t>(bytes.size()));
  file.Put(reinterpret_cast<const unsigned char*>(bytes.data()), 0, static_cast<int32_t>(bytes.size()));
  return file;
}

std::string BytesOf(MemFile& file) {
  std::string bytes(static_cast<size_t>(file.GetSize()), '\0');
  if (!bytes.empty()) file.Get(reinterpret_cast<unsigned char*>(&bytes[0]), 0, file.GetSize());
  return bytes;
}

}  // namespace

// A sound image rebuilt and written again gives the same bytes; an image
// whose first text cannot be read gives 7103 and an image with that text
// empty and the other members as they were, which the check walker passes;
// a record of another object than the listed one is -2018 and makes none.
TEST(RepairWalk, RebuildingAnImageKeepsEveryMemberThatCanBeRead) {
  // Objects of a class without a maker of the application's are made
  // generically, through the process's default type manager.
  static ZrTypeMgr types(5);
  ZrTypeMgr* previous = DefaultTypeMgr(&types);
  Record record;
  BufResource resource(&record.dict, 0);
  const std::string sound = record.Image(resource);
  std::string damaged = sound;
  const size_t text = damaged.find(std::string("first text", 11));
  ASSERT_NE(text, std::string::npos);
  damaged.replace(text - 4, 4, std::string("\xF0\xFF\xFF\x7F", 4));
  std::string expected = sound;
  {
    // The same record with an empty first text.
    Record empty;
    BufResource other(&empty.dict, 0);
    ZrObjId objectId(0, 7, 0);
    unsigned short exists = 0;
    ZrPersClassBuffer buffer(&other, objectId, empty.cls->GetVariableCount(), empty.cls->GetFixedTotal(), exists,
                             FLAT);
    ZrRecordHeader header(ZrRef(objectId, 0, empty.id));
    buffer.WriteHeader(header);
    buffer.SetHeaderSize();
    ZrClassBuffer view(&buffer, empty.cls->GetVariableCount(), empty.cls->GetFixedTotal(), 0);
    const uint32_t n = 0x01020304;
    ZrString s(""), t("second text");
    const void* values[] = {&n, &s, &t};
    const char types[] = {kZrTypeDWord, kZrTypeString, kZrTypeString};
    for (uint32_t i = 0; i < 3; ++i) {
      ZrMemberParam* param = nullptr;
      empty.cls->GetMemberParam(param, static_cast<long>(i), ZrSTART);
      view.WriteMemberStart(param->GetPosition());
      view.Put(values[i], types[i], 1);
    }
    view.WriteEnd();
    ZrBufInfo* info = buffer.GetBufInfo();
    expected.assign(info->dataLength, '\0');
    info->data->Get(reinterpret_cast<unsigned char*>(&expected[0]), info->prefixLength,
                    static_cast<int32_t>(expected.size()));
  }
  struct Case {
    const char* what;
    std::string image;
    ZrRef nominal;
    int walked;
    std::string rebuilt;  // empty: no object is made
  } cases[] = {
      {"sound", sound, ZrRef(), 0, sound},
      {"unreadable text", damaged, ZrRef(), 7103, expected},
      {"another object", sound, ZrRef(ZrObjId(0, 8, 0), 0, record.id), -2018, ""},
  };
  for (const Case& c : cases) {
    MemFile image = FileOf(c.image);
    ZrPersClassBuffer buffer(&resource, ZrDepthMode());
    ASSERT_EQ(ZrAdoptStoredRecord(buffer, image, 0, ZrObjId(0, 7, 0)), 0);
    ZrRepairWalker walker(&record.dict, ZR_REPAIR_CHECK_REFERENCES | ZR_REPAIR_CLEAR_REFERENCES);
    ZrObject* object = nullptr;
    EXPECT_EQ(walker(&buffer, c.nominal, object), c.walked) << c.what;
    ASSERT_EQ(object != nullptr, !c.rebuilt.empty()) << c.what;
    if (object == nullptr) continue;
    MemFile rewritten(1024, 512);
    EXPECT_EQ(ZrRepairWalker::StoreRepairObject(&record.dict, object, rewritten, 0, 0, &resource), 0) << c.what;
    ZrRepairWalker::DeleteRepairObject(object);
    EXPECT_EQ(BytesOf(rewritten), c.rebuilt) << c.what;
    // The rewritten image passes the check.
    ZrPersClassBuffer again(&resource, ZrDepthMode());
    ASSERT_EQ(ZrAdoptStoredRecord(again, rewritten, 0, ZrObjId(0, 7, 0)), 0);
    again.SetPos(0);
    ZrCheckWalker checker(nullptr, &record.dict);
    EXPECT_EQ(checker(record.cls, &again), 0) << c.what;
  }
  if (previous != nullptr) DefaultTypeMgr(previous);
}

namespace {

// A class Outer { ref r; Inner in; DWord k; } with Inner { ref r; DWord m; },
// in a dictionary in memory that also stands for the database (it finds no
// object, so every reference is broken).
struct Nested {
  TestDict dict;
  ZrMetaNonPersClass* inner;
  ZrMetaPersClass* outer;
  const ZrClassId id{431, 1};

  static void Typed(TestDict& dict, ZrMetaClass* cls, const char* name, char type) {
    auto* typed = new ZrTypeMember(&dict, nullptr, ZrNoSurrTuple);
    typed->SetName(ZrString(name));
    typed->SetTypeId(type);
    typed->SetAccessMethod(ZR_BY_VALUE);
    typed->SetLinkState(ZR_MEMBER_LINKED);
    cls->AppendMember(typed);
  }

  Nested() {
    inner = dict.Add<ZrMetaNonPersClass>("Inner", ZrClassId(430, 1), 1);
    Typed(dict, inner, "r", kZrTypeRef);
    Typed(dict, inner, "m", kZrTypeDWord);
    inner->Prepare();
    outer = dict.Add<ZrMetaPersClass>("Outer", id, 1);
    Typed(dict, outer, "r", kZrTypeRef);
    auto* embedded = new ZrNonPersClassMember(&dict, nullptr, ZrNoSurrTuple);
    embedded->SetName(ZrString("in"));
    embedded->SetAccessMethod(ZR_BY_VALUE);
    embedded->SetResolvedType(inner->GetOwnHandle());
    embedded->SetLinkState(ZR_MEMBER_LINKED);
    outer->AppendMember(embedded);
    Typed(dict, outer, "k", kZrTypeDWord);
    outer->Prepare();
  }

  // The values of one class image, member by member.
  static void WriteClass(ZrBuffer* buffer, ZrMetaClass* cls, const std::function<void(ZrClassBuffer&, ZrMember*)>& put) {
    ZrClassBuffer view(buffer, cls->GetVariableCount(), cls->GetFixedTotal(), 0);
    for (uint32_t i = 0; i < cls->GetNumMemberParam(); ++i) {
      ZrMemberParam* param = nullptr;
      EXPECT_EQ(cls->GetMemberParam(param, static_cast<long>(i), ZrSTART), 0);
      EXPECT_EQ(view.WriteMemberStart(param->GetPosition()), 0);
      put(view, param->GetMember());
    }
    EXPECT_EQ(view.WriteEnd(), 0);
  }

  // Both references name object 9 of class Outer; m = 0x11, k = 0x22.
  std::string Image(BufResource& resource) {
    ZrObjId objectId(0, 7, 0);
    unsigned short exists = 0;
    ZrPersClassBuffer buffer(&resource, objectId, outer->GetVariableCount(), outer->GetFixedTotal(), exists, FLAT);
    ZrRecordHeader header(ZrRef(objectId, 0, id));
    buffer.WriteHeader(header);
    buffer.SetHeaderSize();
    const ZrRef ref(ZrObjId(0, 9, 0), 0, id);
    const uint32_t m = 0x11, k = 0x22;
    WriteClass(&buffer, outer, [&](ZrClassBuffer& view, ZrMember* member) {
      if (member->Cast2ZrNonPersClassMember() != nullptr) {
        WriteClass(&view, inner, [&](ZrClassBuffer& in, ZrMember* part) {
          if (part->Cast2ZrTypeMember()->GetTypeId() == kZrTypeRef)
            EXPECT_NE(in.Put(&ref, kZrTypeRef, 1), 0u);
          else
            EXPECT_NE(in.Put(&m, kZrTypeDWord, 1), 0u);
        });
      } else if (member->Cast2ZrTypeMember()->GetTypeId() == kZrTypeRef) {
        EXPECT_NE(view.Put(&ref, kZrTypeRef, 1), 0u);
      } else {
        EXPECT_NE(view.Put(&k, kZrTypeDWord, 1), 0u);
      }
    });
    ZrBufInfo* info = buffer.GetBufInfo();
    std::string bytes(info->dataLength, '\0');
    info->data->Get(reinterpret_cast<unsigned char*>(&bytes[0]), info->prefixLength,
                    static_cast<int32_t>(bytes.size()));
    return bytes;
  }
};

// Records whether the database was type safe while values were read.
class TypeSafetySpy : public ZrRepairWalker {
 public:
  using ZrRepairWalker::ZrRepairWalker;
  int HandleBaseType(ZrBuffer* buffer, char type, unsigned long count) override {
    if (GetBase()->BeTypeSafe() != 0) typeSafeDuringWalk = true;
    return ZrRepairWalker::HandleBaseType(buffer, type, count);
  }
  bool typeSafeDuringWalk = false;
};

}  // namespace

// A broken reference of the object's own member drops that member (7103);
// one inside an embedded object fails the embedded object, which is rebuilt
// with losses (7102) instead of keeping a reference it did not hold. With
// "clear" both references become null (7107) and every value stays. The
// database's type-safety switch is off while the walk runs and back on
// after it.
TEST(RepairWalk, AReferenceInsideAnEmbeddedObjectFailsThatObject) {
  static ZrTypeMgr types(5);
  ZrTypeMgr* previous = DefaultTypeMgr(&types);
  Nested nested;
  BufResource resource(&nested.dict, 0);
  const std::string image = nested.Image(resource);
  struct Case {
    const char* what;
    uint32_t flags;
    int walked;
  } const cases[] = {
      {"check", ZR_REPAIR_CHECK_REFERENCES, 7102},
      {"clear", ZR_REPAIR_CHECK_REFERENCES | ZR_REPAIR_CLEAR_REFERENCES, 7107},
  };
  for (const Case& c : cases) {
    MemFile file = FileOf(image);
    ZrPersClassBuffer buffer(&resource, ZrDepthMode());
    ASSERT_EQ(ZrAdoptStoredRecord(buffer, file, 0, ZrObjId(0, 7, 0)), 0);
    nested.dict.SetBeTypeSafe(1);
    TypeSafetySpy walker(&nested.dict, c.flags);
    ZrObject* object = nullptr;
    EXPECT_EQ(walker(&buffer, ZrRef(), object), c.walked) << c.what;
    EXPECT_FALSE(walker.typeSafeDuringWalk) << c.what;
    EXPECT_EQ(nested.dict.BeTypeSafe(), 1) << c.what;
    ASSERT_NE(object, nullptr) << c.what;
    MemFile rewritten(1024, 512);
    EXPECT_EQ(ZrRepairWalker::StoreRepairObject(&nested.dict, object, rewritten, 0, 0, &resource), 0) << c.what;
    ZrRepairWalker::DeleteRepairObject(object);
    const std::string bytes = BytesOf(rewritten);
    const std::string m("\x11\0\0\0", 4), k("\x22\0\0\0", 4), low("\x09\0\0\0", 4);
    EXPECT_EQ(bytes.find(low), std::string::npos) << c.what << ": no reference is kept";
    EXPECT_NE(bytes.find(k), std::string::npos) << c.what;
    EXPECT_EQ(bytes.find(m) != std::string::npos, c.walked == 7107) << c.what;
  }
  if (previous != nullptr) DefaultTypeMgr(previous);
}

namespace {

// A persistent container Box of elements Element { DWord d; ZrString s; },
// in a dictionary in memory.
struct Boxes {
  TestDict dict;
  ZrMetaNonPersClass* element;
  ZrMetaPersContainer* box;
  const ZrClassId id{441, 1};

  Boxes() {
    element = dict.Add<ZrMetaNonPersClass>("Element", ZrClassId(440, 1), 1);
    Nested::Typed(dict, element, "d", kZrTypeDWord);
    Nested::Typed(dict, element, "s", kZrTypeString);
    element->Prepare();
    box = dict.Add<ZrMetaPersContainer>("Box", id, 1);
    box->SetSetType(1);
    box->SetElementDesc(element);
    box->Prepare();
  }

  // The box's own image, the count and one element per text.
  std::string Image(BufResource& resource, const std::vector<std::pair<uint32_t, std::string>>& elements) {
    ZrObjId objectId(0, 7, 0);
    unsigned short exists = 0;
    ZrPersClassBuffer buffer(&resource, objectId, box->GetVariableCount(), box->GetFixedTotal(), exists, FLAT);
    ZrRecordHeader header(ZrRef(objectId, 0, id));
    buffer.WriteHeader(header);
    buffer.SetHeaderSize();
    Nested::WriteClass(&buffer, box, [](ZrClassBuffer&, ZrMember*) {});
    const uint32_t count = static_cast<uint32_t>(elements.size());
    EXPECT_NE(buffer.Put(&count, kZrTypeDWord, 1), 0u);
    for (const auto& value : elements) {
      Nested::WriteClass(&buffer, element, [&](ZrClassBuffer& view, ZrMember* member) {
        ZrString s(value.second.c_str());
        if (member->Cast2ZrTypeMember()->GetTypeId() == kZrTypeDWord)
          EXPECT_NE(view.Put(&value.first, kZrTypeDWord, 1), 0u);
        else
          EXPECT_NE(view.Put(&s, kZrTypeString, 1), 0u);
      });
    }
    ZrBufInfo* info = buffer.GetBufInfo();
    std::string bytes(info->dataLength, '\0');
    info->data->Get(reinterpret_cast<unsigned char*>(&bytes[0]), info->prefixLength,
                    static_cast<int32_t>(bytes.size()));
    return bytes;
  }
};

}  // namespace

// The elements of a persistent container are rebuilt one by one: an element
// whose text cannot be read keeps its place with that member dropped
// (7103), and the elements after it are read and kept.
TEST(RepairWalk, AContainerElementThatCannotBeReadIsRemovedAndTheOthersStay) {
  static ZrTypeMgr types(5);
  ZrTypeMgr* previous = DefaultTypeMgr(&types);
  Boxes boxes;
  BufResource resource(&boxes.dict, 0);
  const std::string sound = boxes.Image(resource, {{1, "one"}, {2, "two"}, {3, "three"}});
  std::string damaged = sound;
  const size_t text = damaged.find(std::string("two", 4));
  ASSERT_NE(text, std::string::npos);
  damaged.replace(text - 4, 4, std::string("\xF0\xFF\xFF\x7F", 4));
  const std::string expected = boxes.Image(resource, {{1, "one"}, {2, ""}, {3, "three"}});
  struct Case {
    const char* what;
    std::string image;
    int walked;
    std::string rebuilt;
  } const cases[] = {
      {"sound", sound, 0, sound},
      {"unreadable element", damaged, 7103, expected},
  };
  for (const Case& c : cases) {
    MemFile file = FileOf(c.image);
    ZrPersClassBuffer buffer(&resource, ZrDepthMode());
    ASSERT_EQ(ZrAdoptStoredRecord(buffer, file, 0, ZrObjId(0, 7, 0)), 0);
    ZrRepairWalker walker(&boxes.dict, ZR_REPAIR_CHECK_REFERENCES | ZR_REPAIR_CLEAR_REFERENCES);
    ZrObject* object = nullptr;
    EXPECT_EQ(walker(&buffer, ZrRef(), object), c.walked) << c.what;
    ASSERT_NE(object, nullptr) << c.what;
    MemFile rewritten(1024, 512);
    EXPECT_EQ(ZrRepairWalker::StoreRepairObject(&boxes.dict, object, rewritten, 0, 0, &resource), 0) << c.what;
    ZrRepairWalker::DeleteRepairObject(object);
    EXPECT_EQ(BytesOf(rewritten), c.rebuilt) << c.what;
  }
  if (previous != nullptr) DefaultTypeMgr(previous);
}

// A rebuild runs only inside an open repair session: after the session is
// committed the same record answers -4011 and nothing is made.
TEST(RepairWalk, ARebuildOutsideAnOpenSessionIsRefused) {
  const std::string out = InNodes([](const std::string& dir) {
    std::unique_ptr<ZrAssoc> assoc;
    Stored stored;
    std::string step = Populate(dir, assoc, stored);
    if (step.empty()) step = Damage(dir, stored);
    if (!step.empty()) return step;
    ZrClassDict dict;
    ZrBase db;
    if (OpenAll(dir, dict, db) != 0) return std::string("open");
    auto* admin = dynamic_cast<ZrLocalAdmin*>(db.GetAdmin());
    ZrRepairSession* session = nullptr;
    if (admin->BeginRepairSession(session) != 0) return std::string("no session");
    std::string text;
    {
      ZrDatabaseRepair repair(session);
      repair.SupressTruncateLogFile();
      ZrRecordIdentifierList list;
      repair.GetCorruptedRecordIdentifiers(list);
      const ZrRecordIdentifier* text30 = nullptr;
      for (uint32_t i = 0; i < list.GetCount(); ++i)
        if (list.At(i)->ref.id.low == stored.text.low) text30 = list.At(i);
      if (text30 == nullptr) return std::string("not listed");
      MemFile image(0, 64);
      if (repair.GetCorruptedRecord(text30->stamp, &image) < 0) return std::string("read");
      MemFile copy = image;
      int made = 0;
      int rebuilt = repair.RebuildRecord(text30->ref, copy, ZR_REPAIR_CHECK_REFERENCES, made);
      text += "open " + N(rebuilt) + " made " + N(made);
      text += " commit " + N(repair.CommitRepairSession());
      copy = image;
      rebuilt = repair.RebuildRecord(text30->ref, copy, ZR_REPAIR_CHECK_REFERENCES, made);
      text += " closed " + N(rebuilt) + " made " + N(made);
    }
    db.Close();
    dict.Close();
    return text;
  });
  EXPECT_EQ(out, "open 7103 made 1 commit 0 closed -4011 made 0");
}

// A class Keeper { set of Inner items; DWord k; } beside Nested's classes.
struct Keepers : Nested {
  ZrMetaNonPersClassSet* items;
  ZrMetaPersClass* keeper;
  const ZrClassId keeperId{433, 1};

  Keepers() {
    items = dict.Add<ZrMetaNonPersClassSet>("InnerSet", ZrClassId(432, 1), 1);
    items->SetElementDesc(inner);
    items->SetSetType(ZrSET_L);
    items->SetItemAccessMethod(ZR_BY_VALUE);
    keeper = dict.Add<ZrMetaPersClass>("Keeper", keeperId, 1);
    auto* member = new ZrContainerMember(&dict, nullptr, ZrNoSurrTuple);
    member->SetName(ZrString("items"));
    member->SetAccessMethod(ZR_BY_VALUE);
    member->SetNumArrItems(1);
    member->SetResolvedType(items->GetOwnHandle());
    member->SetLinkState(ZR_MEMBER_LINKED);
    keeper->AppendMember(member);
    Typed(dict, keeper, "k", kZrTypeDWord);
    keeper->Prepare();
  }

  // Two items, m = 0x11 and 0x33, whose references name object 9; k = 0x22.
  std::string Image(BufResource& resource) {
    ZrObjId objectId(0, 7, 0);
    unsigned short exists = 0;
    ZrPersClassBuffer buffer(&resource, objectId, keeper->GetVariableCount(), keeper->GetFixedTotal(), exists, FLAT);
    ZrRecordHeader header(ZrRef(objectId, 0, keeperId));
    buffer.WriteHeader(header);
    buffer.SetHeaderSize();
    const ZrRef ref(ZrObjId(0, 9, 0), 0, keeperId);
    const uint32_t k = 0x22, count = 2;
    WriteClass(&buffer, keeper, [&](ZrClassBuffer& view, ZrMember* member) {
      if (member->Cast2ZrTypeMember() != nullptr) {
        EXPECT_NE(view.Put(&k, kZrTypeDWord, 1), 0u);
        return;
      }
      EXPECT_NE(view.Put(&count, kZrTypeDWord, 1), 0u);
      for (uint32_t m : {0x11u, 0x33u})
        WriteClass(&view, inner, [&](ZrClassBuffer& in, ZrMember* part) {
          if (part->Cast2ZrTypeMember()->GetTypeId() == kZrTypeRef)
            EXPECT_NE(in.Put(&ref, kZrTypeRef, 1), 0u);
          else
            EXPECT_NE(in.Put(&m, kZrTypeDWord, 1), 0u);
        });
    });
    ZrBufInfo* info = buffer.GetBufInfo();
    std::string bytes(info->dataLength, '\0');
    info->data->Get(reinterpret_cast<unsigned char*>(&bytes[0]), info->prefixLength,
                    static_cast<int32_t>(bytes.size()));
    return bytes;
  }
};

// The elements of a set of embedded objects are walked as embedded objects:
// with "clear" their broken references become null (7107) and both
// elements stay; a reference that may be neither kept nor cleared fails the
// set, which is dropped as a whole (7103) while the other member stays.
TEST(RepairWalk, ReferencesInsideASetOfEmbeddedObjectsAreChecked) {
  static ZrTypeMgr types(5);
  ZrTypeMgr* previous = DefaultTypeMgr(&types);
  Keepers keepers;
  BufResource resource(&keepers.dict, 0);
  const std::string image = keepers.Image(resource);
  struct Case {
    const char* what;
    uint32_t flags;
    int walked;
    bool items;  // the items' values are in the rewritten image
  } const cases[] = {
      {"clear", ZR_REPAIR_CHECK_REFERENCES | ZR_REPAIR_CLEAR_REFERENCES, 7107, true},
      {"check", ZR_REPAIR_CHECK_REFERENCES, 7103, false},
  };
  for (const Case& c : cases) {
    MemFile file = FileOf(image);
    ZrPersClassBuffer buffer(&resource, ZrDepthMode());
    ASSERT_EQ(ZrAdoptStoredRecord(buffer, file, 0, ZrObjId(0, 7, 0)), 0);
    ZrRepairWalker walker(&keepers.dict, c.flags);
    ZrObject* object = nullptr;
    EXPECT_EQ(walker(&buffer, ZrRef(), object), c.walked) << c.what;
    ASSERT_NE(object, nullptr) << c.what;
    MemFile rewritten(1024, 512);
    EXPECT_EQ(ZrRepairWalker::StoreRepairObject(&keepers.dict, object, rewritten, 0, 0, &resource), 0) << c.what;
    ZrRepairWalker::DeleteRepairObject(object);
    const std::string bytes = BytesOf(rewritten);
    EXPECT_EQ(bytes.find(std::string("\x09\0\0\0", 4)), std::string::npos) << c.what << ": no reference is kept";
    EXPECT_NE(bytes.find(std::string("\x22\0\0\0", 4)), std::string::npos) << c.what;
    EXPECT_EQ(bytes.find(std::string("\x11\0\0\0", 4)) != std::string::npos, c.items) << c.what;
    EXPECT_EQ(bytes.find(std::string("\x33\0\0\0", 4)) != std::string::npos, c.items) << c.what;
  }
  if (previous != nullptr) DefaultTypeMgr(previous);
}

// A member start table with one descending entry: the member whose start it
// is keeps its empty value (7101) and every other member is read from its
// own start, so the rebuilt image is the record with that text empty, which
// the check walker passes.
TEST(RepairWalk, AMemberAtTheIrregularStartIsNotRead) {
  static ZrTypeMgr types(5);
  ZrTypeMgr* previous = DefaultTypeMgr(&types);
  Record record;
  BufResource resource(&record.dict, 0);
  std::string image = record.Image(resource);
  // The second text's entry names a start below the first text's.
  uint32_t positions[3] = {};
  for (uint32_t i = 0; i < 3; ++i) {
    ZrMemberParam* param = nullptr;
    ASSERT_EQ(record.cls->GetMemberParam(param, static_cast<long>(i), ZrSTART), 0);
    positions[i] = param->GetPosition();
  }
  uint32_t firstStart = 0;
  std::memcpy(&firstStart, &image[ZrRecordHeader::kSize + positions[1]], 4);
  const uint32_t irregular = firstStart - 1;
  std::memcpy(&image[ZrRecordHeader::kSize + positions[2]], &irregular, 4);
  const std::string expected = record.Image(resource, "first text", "");

  MemFile file = FileOf(image);
  ZrPersClassBuffer buffer(&resource, ZrDepthMode());
  ASSERT_EQ(ZrAdoptStoredRecord(buffer, file, 0, ZrObjId(0, 7, 0)), 0);
  buffer.SetPos(0);
  EXPECT_EQ(ZrCheckWalker::ExamineMemberStarts(&buffer, record.cls), ERR_ZR_BUFFER_VARTAB_IRREGULAR);
  ZrRepairWalker walker(&record.dict, ZR_REPAIR_CHECK_REFERENCES | ZR_REPAIR_CLEAR_REFERENCES);
  ZrObject* object = nullptr;
  EXPECT_EQ(walker(&buffer, ZrRef(), object), ZR_WARN_IRREGULAR_MEMBER_START);
  ASSERT_NE(object, nullptr);
  MemFile rewritten(1024, 512);
  EXPECT_EQ(ZrRepairWalker::StoreRepairObject(&record.dict, object, rewritten, 0, 0, &resource), 0);
  ZrRepairWalker::DeleteRepairObject(object);
  EXPECT_EQ(BytesOf(rewritten), expected);
  ZrPersClassBuffer again(&resource, ZrDepthMode());
  ASSERT_EQ(ZrAdoptStoredRecord(again, rewritten, 0, ZrObjId(0, 7, 0)), 0);
  again.SetPos(0);
  ZrCheckWalker checker(nullptr, &record.dict);
  EXPECT_EQ(checker(record.cls, &again), 0);
  if (previous != nullptr) DefaultTypeMgr(previous);
}

// The database check's object scan reads the start of every member of each
// stored image: a start table entry far beyond the record is found from
// that level on, while a text whose length word is damaged (its start is
// sound) is found only by the member-by-member walk. Below the scan level
// neither record is examined.
TEST(DatabaseCheckLevels, TheObjectScanReadsEveryMemberStartOfTheStoredRecord) {
  struct Case {
    const char* damage;
    const char* level;
    int expected;
  } const cases[] = {
      {"start", "systemIndex", 0}, {"start", "objectScan", 2660}, {"start", "objectWalk", 2660},
      {"text", "systemIndex", 0},  {"text", "objectScan", 0},     {"text", "objectWalk", 2660},
  };
  for (const Case& c : cases) {
    const std::string out = InNodes([&](const std::string& dir) -> std::string {
      std::unique_ptr<ZrAssoc> assoc;
      Stored stored;
      std::string step = Populate(dir, assoc, stored);
      if (!step.empty()) return step;
      const bool start = std::strcmp(c.damage, "start") == 0;
      step = Patch(dir, stored.text, [&](std::string& bytes, uint32_t prefix) {
        if (start) {
          // The first entry of the member start table, right behind the
          // data file's record prefix and the record header.
          const size_t at = prefix + ZrRecordHeader::kSize;
          if (at + 4 > bytes.size()) return false;
          bytes.replace(at, 4, std::string("\xF0\xFF\xFF\x00", 4));
          return true;
        }
        const std::string text("unreadable text", 16);
        const size_t at = bytes.find(text);
        if (at == std::string::npos || at < 4) return false;
        bytes.replace(at - 4, 4, std::string("\xF0\xFF\xFF\x7F", 4));
        return true;
      });
      if (!step.empty()) return step;
      ZrClassDict dict;
      ZrBase db;
      if (OpenAll(dir, dict, db) != 0) return "open";
      ZrParameterSet levels = Options({{"objectLevel", c.level}});
      const int checked = dynamic_cast<ZrLocalAdmin*>(db.GetAdmin())->DatabaseCheck(&levels);
      db.Close();
      dict.Close();
      return "check " + N(checked);
    });
    EXPECT_EQ(out, "check " + N(c.expected)) << c.damage << " " << c.level;
  }
}

// A record cut inside the end entry of its member start table: the table
// check finds 7105, the walker's copy gets a table four bytes shorter whose
// new end entry (the last text's) names the image's end, and the rebuild
// answers 7105 with an object whose image the check walker passes. A whole
// record keeps its table.
TEST(RepairWalk, AnEndEntryBeyondTheImageIsRewrittenInTheShortenedTable) {
  static ZrTypeMgr types(5);
  ZrTypeMgr* previous = DefaultTypeMgr(&types);
  Record record;
  BufResource resource(&record.dict, 0);
  const std::string whole = record.Image(resource);
  ASSERT_EQ(record.cls->GetVariableCount(), 2u);
  struct Case {
    const char* what;
    size_t tableBytes;  // the bytes of the image kept behind the header; 0: all
    int examined;
    int rebuilt;
    uint32_t lastEntry;  // the last text's entry in the walker's copy afterwards
  } const cases[] = {
      {"whole", 0, 0, 0, 0},
      {"cut before the end entry", 8, WRN_ZR_BUFFER_VARTAB_END, WRN_ZR_BUFFER_VARTAB_END, 8},
      {"cut inside the end entry", 11, WRN_ZR_BUFFER_VARTAB_END, WRN_ZR_BUFFER_VARTAB_END, 11},
  };
  uint32_t lastStart = 0;
  std::memcpy(&lastStart, &whole[ZrRecordHeader::kSize + 4], 4);
  for (const Case& c : cases) {
    const std::string image = c.tableBytes == 0 ? whole : whole.substr(0, ZrRecordHeader::kSize + c.tableBytes);
    MemFile file = FileOf(image);
    ZrPersClassBuffer buffer(&resource, ZrDepthMode());
    ASSERT_EQ(ZrAdoptStoredRecord(buffer, file, 0, ZrObjId(0, 7, 0)), 0) << c.what;
    buffer.SetPos(ZrRecordHeader::kSize);
    EXPECT_EQ(ZrCheckWalker::ExamineMemberStarts(&buffer, record.cls), c.examined) << c.what;
    buffer.SetPos(0);
    ZrRepairWalker walker(&record.dict, 0);
    ZrObject* object = nullptr;
    EXPECT_EQ(walker(&buffer, ZrRef(), object), c.rebuilt) << c.what;
    uint32_t entry = 0;
    buffer.GetBIData()->Get(reinterpret_cast<unsigned char*>(&entry),
                            static_cast<int32_t>(buffer.GetBufInfo()->prefixLength + ZrRecordHeader::kSize + 4), 4);
    EXPECT_EQ(entry, c.tableBytes == 0 ? lastStart : c.lastEntry) << c.what;
    EXPECT_EQ(BytesOf(file), image) << c.what << ": the record read stays as it was";
    ASSERT_NE(object, nullptr) << c.what;
    MemFile rewritten(1024, 512);
    EXPECT_EQ(ZrRepairWalker::StoreRepairObject(&record.dict, object, rewritten, 0, 0, &resource), 0) << c.what;
    ZrRepairWalker::DeleteRepairObject(object);
    if (c.tableBytes == 0) {
      EXPECT_EQ(BytesOf(rewritten), whole) << c.what;
    }
    ZrPersClassBuffer again(&resource, ZrDepthMode());
    ASSERT_EQ(ZrAdoptStoredRecord(again, rewritten, 0, ZrObjId(0, 7, 0)), 0) << c.what;
    again.SetPos(0);
    ZrCheckWalker checker(nullptr, &record.dict);
    EXPECT_EQ(checker(record.cls, &again), 0) << c.what;
  }
  if (previous != nullptr) DefaultTypeMgr(previous);
}

// Three texts whose middle entry of the member start table is the one
// irregular entry: that text is not read (7101) and keeps its empty value,
// while the texts before and after it are read from their own entries, so
// the irregular entry never serves as the next member's start.
TEST(RepairWalk, TheEntryAfterTheIrregularOneIsTheNextMembersStart) {
  static ZrTypeMgr types(5);
  ZrTypeMgr* previous = DefaultTypeMgr(&types);
  TestDict dict;
  const ZrClassId classId{421, 1};
  ZrMetaPersClass* cls = dict.Add<ZrMetaPersClass>("Texts", classId, 1);
  for (const char* name : {"a", "b", "c"}) {
    auto* typed = new ZrTypeMember(&dict, nullptr, ZrNoSurrTuple);
    typed->SetName(ZrString(name));
    typed->SetTypeId(kZrTypeString);
    typed->SetAccessMethod(ZR_BY_VALUE);
    typed->SetLinkState(ZR_MEMBER_LINKED);
    cls->AppendMember(typed);
  }
  cls->Prepare();
  BufResource resource(&dict, 0);
  const auto image = [&](const char* a, const char* b, const char* c) {
    ZrObjId objectId(0, 7, 0);
    unsigned short exists = 0;
    ZrPersClassBuffer buffer(&resource, objectId, cls->GetVariableCount(), cls->GetFixedTotal(), exists, FLAT);
    ZrRecordHeader header(ZrRef(objectId, 0, classId));
    buffer.WriteHeader(header);
    buffer.SetHeaderSize();
    {
      ZrClassBuffer view(&buffer, cls->GetVariableCount(), cls->GetFixedTotal(), 0);
      const ZrString values[] = {ZrString(a), ZrString(b), ZrString(c)};
      for (uint32_t i = 0; i < 3; ++i) {
        ZrMemberParam* param = nullptr;
        EXPECT_EQ(cls->GetMemberParam(param, static_cast<long>(i), ZrSTART), 0);
        EXPECT_EQ(view.WriteMemberStart(param->GetPosition()), 0);
        EXPECT_NE(view.Put(&values[i], kZrTypeString, 1), 0u);
      }
      EXPECT_EQ(view.WriteEnd(), 0);
    }
    ZrBufInfo* info = buffer.GetBufInfo();
    std::string bytes(info->dataLength, '\0');
    info->data->Get(reinterpret_cast<unsigned char*>(&bytes[0]), info->prefixLength,
                    static_cast<int32_t>(bytes.size()));
    return bytes;
  };
  std::string damaged = image("alpha", "beta", "gamma");
  uint32_t positions[3] = {};
  for (uint32_t i = 0; i < 3; ++i) {
    ZrMemberParam* param = nullptr;
    ASSERT_EQ(cls->GetMemberParam(param, static_cast<long>(i), ZrSTART), 0);
    positions[i] = param->GetPosition();
  }
  uint32_t firstStart = 0;
  std::memcpy(&firstStart, &damaged[ZrRecordHeader::kSize + positions[0]], 4);
  const uint32_t irregular = firstStart - 1;
  std::memcpy(&damaged[ZrRecordHeader::kSize + positions[1]], &irregular, 4);

  MemFile file = FileOf(damaged);
  ZrPersClassBuffer buffer(&resource, ZrDepthMode());
  ASSERT_EQ(ZrAdoptStoredRecord(buffer, file, 0, ZrObjId(0, 7, 0)), 0);
  buffer.SetPos(ZrRecordHeader::kSize);
  EXPECT_EQ(ZrCheckWalker::ExamineMemberStarts(&buffer, cls), ERR_ZR_BUFFER_VARTAB_IRREGULAR);
  buffer.SetPos(0);
  ZrRepairWalker walker(&dict, 0);
  ZrObject* object = nullptr;
  EXPECT_EQ(walker(&buffer, ZrRef(), object), ZR_WARN_IRREGULAR_MEMBER_START);
  ASSERT_NE(object, nullptr);
  MemFile rewritten(1024, 512);
  EXPECT_EQ(ZrRepairWalker::StoreRepairObject(&dict, object, rewritten, 0, 0, &resource), 0);
  ZrRepairWalker::DeleteRepairObject(object);
  EXPECT_EQ(BytesOf(rewritten), image("alpha", "", "gamma"));
  if (previous != nullptr) DefaultTypeMgr(previous);
}

namespace {

// The stored bytes and record number of each Node record, by the low word
// of the object's identifier.
std::map<uint32_t, std::pair<uint32_t, std::string>> NodeRecords(ZrLocalAdmin* admin) {
  std::map<uint32_t, std::pair<uint32_t, std::string>> found;
  ADAM* data = admin->GetRootBlock()->GetDataFile();
  const uint8_t kind = static_cast<uint8_t>((data->GetFlags() & BLK_KIND_CLASSES) | BLK_KIND_USER);
  const uint32_t prefix = data->GetRecordHeaderSize();
  ADAMIterator records(nullptr, data, kind);
  while (records.Next() >= 0) {
    if (admin->GetRootBlock()->IsInternalRecord(records.id)) continue;
    MemFile image(1024, 512);
    uint32_t length = 0;
    if (BlkMfRead(data->GetBlkh(), records.id, length, &image, kind, nullptr, nullptr, nullptr) < 0) continue;
    std::string bytes(static_cast<size_t>(image.GetSize()), '\0');
    image.Get(reinterpret_cast<unsigned char*>(&bytes[0]), 0, image.GetSize());
    if (bytes.size() < prefix + ZrRecordHeader::kSize) continue;
    ZrRecordHeader header;
    ZrReadRecordHeader(&header, reinterpret_cast<const unsigned char*>(bytes.data()) + prefix);
    if (header.classNumber == 100) found[header.low] = {records.id, bytes};
  }
  return found;
}

MemFile ImageOf(const std::string& bytes) {
  MemFile image(0, 64);
  image.SizeSet(static_cast<int32_t>(bytes.size()));
  image.Put(reinterpret_cast<const unsigned char*>(bytes.data()), 0, static_cast<int32_t>(bytes.size()));
  return image;
}

}  // namespace

// Before the repair commit writes anything it checks each repaired image
// against the extent of its class: an image of an object that the extent
// keeps under another record (a stale copy of the object) fails with -2017;
// for a record whose object was not known (too short for a record header)
// the image must name an object the database gave out and that the extent
// keeps under this very record, else -2023. A failed commit changes
// nothing; the object's own image is accepted and loads afterwards. Two
// images of one object in one commit: the first is stored, the second
// dropped and its record stays listed.
TEST(RepairWalk, ARepairedImageMustBeTheRecordTheExtentKeepsForItsObject) {
  const std::string out = InNodes([](const std::string& dir) {
    std::unique_ptr<ZrAssoc> assoc;
    Stored stored;
    std::string step = Populate(dir, assoc, stored);
    if (!step.empty()) return step;
    std::string keptBytes, textBytes;
    uint32_t stale = 0, shortRecord = 0, prefix = 0, twiceA = 0, twiceB = 0;
    {
      ZrClassDict dict;
      ZrBase db;
      if (OpenAll(dir, dict, db) != 0) return std::string("open");
      auto* admin = dynamic_cast<ZrLocalAdmin*>(db.GetAdmin());
      auto records = NodeRecords(admin);
      if (records.count(stored.kept.low) == 0 || records.count(stored.text.low) == 0) return std::string("records");
      keptBytes = records[stored.kept.low].second;
      textBytes = records[stored.text.low].second;
      shortRecord = records[stored.text.low].first;
      ADAM* data = admin->GetRootBlock()->GetDataFile();
      const uint8_t kind = static_cast<uint8_t>((data->GetFlags() & BLK_KIND_CLASSES) | BLK_KIND_USER);
      prefix = data->GetRecordHeaderSize();
      // A second record of "kept" whose text cannot be read, and the record
      // of "text" cut short before the end of its record header.
      std::string copy = keptBytes;
      const size_t at = copy.find(std::string("target kept", 12));
      if (at == std::string::npos || at < 4) return std::string("no text");
      copy.replace(at - 4, 4, std::string("\xF0\xFF\xFF\x7F", 4));
      FileTransactionManager* manager = db.InternalTransaction();
      if (manager->Begin(nullptr, 0, 1) < 0) return std::string("begin");
      MemFile staleImage = ImageOf(copy);
      MemFile cut = ImageOf(textBytes.substr(0, prefix + 3));
      uint32_t length = static_cast<uint32_t>(copy.size());
      if (BlkMfNew(data->GetBlkh(), stale, length, &staleImage, kind, nullptr) < 0) return std::string("new");
      // Two such records that name the deleted object "gone".
      ZrRecordHeader header;
      ZrReadRecordHeader(&header, reinterpret_cast<const unsigned char*>(copy.data()) + prefix);
      header.low = stored.gone.low;
      header.high = stored.gone.high;
      unsigned char named[ZrRecordHeader::kSize];
      header.Store(named);
      copy.replace(prefix, sizeof named, reinterpret_cast<const char*>(named), sizeof named);
      for (uint32_t* made : {&twiceA, &twiceB}) {
        MemFile twice = ImageOf(copy);
        length = static_cast<uint32_t>(copy.size());
        if (BlkMfNew(data->GetBlkh(), *made, length, &twice, kind, nullptr) < 0) return std::string("new");
      }
      length = prefix + 3;
      if (BlkMfUpd(data->GetBlkh(), shortRecord, length, &cut, kind, nullptr, nullptr, nullptr) < 0)
        return std::string("cut");
      if (manager->Commit(nullptr, 0, 1) < 0) return std::string("commit");
      db.Close();
      dict.Close();
    }
    // The images stored in turn, each in a session of its own.
    auto withHeader = [&](uint32_t low, uint16_t classNumber) {
      std::string bytes = textBytes;
      ZrRecordHeader header;
      ZrReadRecordHeader(&header, reinterpret_cast<const unsigned char*>(bytes.data()) + prefix);
      header.low = low;
      header.classNumber = classNumber;
      unsigned char stored[ZrRecordHeader::kSize];
      header.Store(stored);
      bytes.replace(prefix, sizeof stored, reinterpret_cast<const char*>(stored), sizeof stored);
      return bytes;
    };
    std::string goneBytes = keptBytes;
    {
      ZrRecordHeader header;
      ZrReadRecordHeader(&header, reinterpret_cast<const unsigned char*>(goneBytes.data()) + prefix);
      header.low = stored.gone.low;
      header.high = stored.gone.high;
      unsigned char named[ZrRecordHeader::kSize];
      header.Store(named);
      goneBytes.replace(prefix, sizeof named, reinterpret_cast<const char*>(named), sizeof named);
    }
    struct Row {
      const char* name;
      std::vector<uint32_t> records;
      std::string image;
    } const rows[] = {
        {"stale", {stale}, keptBytes},
        {"other", {shortRecord}, keptBytes},
        {"beyond", {shortRecord}, withHeader(0xFFFFFF00u, 100)},
        {"none", {shortRecord}, withHeader(stored.text.low, 0)},
        // An image too short for its record header.
        {"cut", {shortRecord}, textBytes.substr(0, prefix + 3)},
        {"own", {shortRecord}, textBytes},
        // The object is not in the extent: the first record takes it, the
        // second image is dropped.
        {"twice", {twiceA, twiceB}, goneBytes},
    };
    std::string text;
    {
      ZrClassDict dict;
      ZrBase db;
      if (OpenAll(dir, dict, db) != 0) return std::string("open");
      auto* admin = dynamic_cast<ZrLocalAdmin*>(db.GetAdmin());
      for (const Row& row : rows) {
        ZrRepairSession* made = nullptr;
        if (admin->BeginRepairSession(made) != 0) return text + " no session";
        std::unique_ptr<ZrRepairSession> session(made);
        std::vector<ZrCorruptedRecordId> list;
        text += std::string(row.name) + " listed " + N(session->GetCorruptedRecordIdentifiers(list));
        MemFile image = ImageOf(row.image);
        for (uint32_t record : row.records) text += " store " + N(session->StoreRepairedRecord(record, image));
        session->SupressTruncateLogFile();
        text += " commit " + N(session->CommitRepairSession()) + " | ";
      }
      db.Close();
      dict.Close();
    }
    ZrClassDict dict;
    ZrBase db;
    if (OpenAll(dir, dict, db) != 0) return text + "reopen";
    auto* admin = dynamic_cast<ZrLocalAdmin*>(db.GetAdmin());
    text += Show(db, stored.kept) + " | " + Show(db, stored.text) + " | " + Show(db, stored.gone);
    ZrRepairSession* made = nullptr;
    if (admin->BeginRepairSession(made) == 0) {
      std::unique_ptr<ZrRepairSession> session(made);
      std::vector<ZrCorruptedRecordId> list;
      session->GetCorruptedRecordIdentifiers(list);
      text += " | listed";
      for (const ZrCorruptedRecordId& entry : list)
        text += entry.record == stale    ? " stale"
                : entry.record == twiceA ? " twice-a"
                : entry.record == twiceB ? " twice-b"
                                         : " other";
      session->AbortRepairSession();
    }
    db.Close();
    dict.Close();
    return text;
  });
  EXPECT_EQ(out,
            "stale listed 4 store 0 commit -2017 | other listed 4 store 0 commit -2023 | "
            "beyond listed 4 store 0 commit -2023 | none listed 4 store 0 commit -2023 | "
            "cut listed 4 store 0 commit -2005 | own listed 4 store 0 commit 0 | twice listed 3 store 0 store 0 commit 0 | "
            "2 'target kept' - - | 30 'unreadable text' - - | 2 'target kept' - - | listed stale twice-b");
}

// The corrupted-record operations of a database on a server: the client's
// repair transaction gets a repair resource on the server, so the shell's
// operations list, read, store and delete the damaged records there, a
// second repair transaction on the database is refused, and the commit
// writes the repaired records. The base's repair session over the remote
// base runs the same operations. Outside a repair transaction the server
// refuses them.
TEST(RepairWalk, ARepairTransactionOfAClientRepairsTheDatabaseOnItsServer) {
  TempDir dir;
  Stored stored;
  const std::string made = InChild([&] {
    unsetenv("ZRPATH");
    unsetenv("ZARNDEBUG");
    std::ofstream(dir / "test.cfg") << "";
    setenv("ZRINIFILE", (dir / "test.cfg").c_str(), 1);
    if (InitZARN(ZrSingleTransaction, "app", 1) < 0) return std::string("<no runtime>");
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
    std::unique_ptr<ZrAssoc> assoc;
    std::string step = Populate(dir.path(), assoc, stored);
    if (step.empty()) step = Damage(dir.path(), stored);
    // The identifiers for the later steps, which run in other processes.
    std::ofstream ids(dir / "ids");
    for (const ZrObjId& id : {stored.checksum, stored.reclassed, stored.text})
      ids << id.base << " " << id.low << " " << id.high << "\n";
    ZrSetObjectRegistry(nullptr);
    DeinitZARN();
    return step;
  });
  ASSERT_EQ(made, "");
  std::ofstream(dir / "made") << "";
  std::vector<ZrObjId> damaged;
  {
    std::ifstream ids(dir / "ids");
    uint32_t base = 0, low = 0, high = 0;
    while (ids >> base >> low >> high) damaged.push_back(ZrObjId(base, low, static_cast<uint16_t>(high)));
  }
  ASSERT_EQ(damaged.size(), 3u);
  {
    ServerChild server(dir, kPlainServer);
    ASSERT_TRUE(server.Ready()) << server.Console();
    const std::string out = AsClient(dir, "", [&] {
      const ZrString at(("127.0.0.1:" + server.port).c_str());
      ZrClassDict dict;
      ZrBase db;
      int r = dict.Connect(at);
      if (r == 0) r = dict.Open(ZrString((dir / "nodes").c_str()), 1, nullptr, 0);
      if (r == 0) r = db.Connect(at);
      if (r == 0) r = db.Open(ZrString((dir / "db").c_str()), 2, &dict, 0);
      if (r != 0) return "open " + N(r);
      ZrDatabaseShell* shell = db.GetAdmin() != nullptr ? db.GetAdmin()->GetDatabaseShell() : nullptr;
      if (shell == nullptr) return std::string("no shell");
      ZrRecordIdentifierList outside;
      ZrShellCRIdentifierOperation refused(&outside);
      std::string text = "outside " + N(shell->ExecuteOperation(&refused));
      auto* repair = new ZrTransaction("repair", static_cast<ZrTransactionModelSpec*>(nullptr));
      repair->SetFlags(repair->GetFlags() | ZrTransaction::kRepair);
      ZrTransaction* previous = db.SetCurrentTransaction(repair);
      text += " register " + N(repair->RegisterResource(&db, nullptr, nullptr));
      text += " begin " + N(repair->Begin());
      // One repair session per database.
      {
        ZrTransaction second("second", static_cast<ZrTransactionModelSpec*>(nullptr));
        second.SetFlags(second.GetFlags() | ZrTransaction::kRepair);
        text += " second " + N(second.RegisterResource(&db, nullptr, nullptr));
      }
      ZrRecordIdentifierList ids;
      ZrShellCRIdentifierOperation list(&ids);
      text += " listed " + N(shell->ExecuteOperation(&list));
      text += "/" + N(static_cast<long>(ids.GetCount()));
      // Each listed record read; the first stored back as it is, the second
      // deleted, the third left for the next session; a record that is not
      // listed is refused.
      for (uint32_t i = 0; i < ids.GetCount(); ++i) {
        const unsigned long stamp = ids.At(i)->stamp;
        MemFile image(0, 64);
        ZrShellCRGetOperation get(stamp, &image);
        const int read = shell->ExecuteOperation(&get);
        text += " read " + N(read) + (image.GetSize() > 0 ? "+" : "-");
        if (i == 0) {
          ZrShellCRStoreOperation store(stamp, &image);
          text += " store " + N(shell->ExecuteOperation(&store));
          ZrShellCRStoreOperation unlisted(stamp + 1000, &image);
          text += " unlisted " + N(shell->ExecuteOperation(&unlisted));
        } else if (i == 1) {
          ZrShellCRDeleteOperation remove(stamp);
          text += " delete " + N(shell->ExecuteOperation(&remove));
        }
      }
      ZrShellCRSupressTruncateOperation keep;
      text += " keep " + N(shell->ExecuteOperation(&keep));
      text += " commit " + N(repair->Commit());
      db.SetCurrentTransaction(previous);
      text += " deregister " + N(repair->DeregisterResource(&db));
      delete repair;
      // The base's repair session over the same server: the record left is
      // listed and deleted, and the thread's transaction is the base's own
      // again afterwards.
      ZrTransaction* own = db.CurrentTransaction();
      ZrDatabaseRepair* session = nullptr;
      text += " session " + N(db.BeginRepairSession(session));
      if (session == nullptr) return text;
      ZrRecordIdentifierList rest;
      text += " listed " + N(session->GetCorruptedRecordIdentifiers(rest));
      if (rest.GetCount() == 1) {
        MemFile image(0, 64);
        text += " read " + N(session->GetCorruptedRecord(rest.At(0)->stamp, &image));
        text += " unlisted " + N(session->StoreRepairedRecord(rest.At(0)->stamp + 1000, &image));
        text += " delete " + N(session->DeleteCorruptedRecord(rest.At(0)->stamp));
      }
      text += " keep " + N(session->SupressTruncateLogFile());
      text += " commit " + N(session->CommitRepairSession());
      text += db.CurrentTransaction() == own ? " own" : " other";
      delete session;
      const int closed = db.Close();
      text += " close " + N(closed) + " " + N(dict.Close());
      return text;
    });
    EXPECT_EQ(out,
              "outside -2099 register 0 begin 1 second -4015 listed 3/3 read 0+ store 0 unlisted -4016 read 0+ "
              "delete 0 read 0+ keep 0 commit 0 deregister 0 session 0 listed 1 read 0 unlisted -4016 delete 0 keep 0 "
              "commit 0 own close 0 0")
        << server.Console();
  }
  // Afterwards, locally: the record stored back loads, the deleted ones
  // are gone.
  const std::string after = InChild([&] {
    unsetenv("ZRPATH");
    unsetenv("ZARNDEBUG");
    setenv("ZRINIFILE", (dir / "test.cfg").c_str(), 1);
    if (InitZARN(ZrSingleTransaction, "app", 1) < 0) return std::string("<no runtime>");
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
    std::string text;
    {
      std::string created, modified;
      {
        ZrClassDict dict;
        ZrDictVersInfo stamps;
        if (dict.Connect(ZrString("LOCAL")) != 0 || dict.Open(ZrString((dir / "nodes").c_str()), 4, nullptr, 0) != 0 ||
            dict.GetAdmin()->GetDictVersInfo(stamps) != 0)
          return std::string("stamps");
        created = StampText(stamps.time1);
        modified = StampText(stamps.time2);
        dict.Close();
      }
      ZrAssoc assoc(&kSchema, kRows, created.c_str(), modified.c_str());
      ZrClassDict dict;
      ZrBase db;
      if (OpenAll(dir.path(), dict, db) != 0) return std::string("open");
      for (const ZrObjId& id : damaged) text += Show(db, id) + " | ";
      db.Close();
      dict.Close();
    }
    ZrSetObjectRegistry(nullptr);
    DeinitZARN();
    return text;
  });
  EXPECT_EQ(after, "10 'checksum holder' next - { 2 gone gone } | load -2017 | load -2017 | ");
}

// A base whose data-file scan the test calls itself.
class ScanningBase : public ZrBase {
 public:
  using ZrBase::baseScan;
};

// The base's scan of its data file names, for each record whose checksum
// fails, the object the root class's extent keeps in that record; a clean
// file names none. A re-index, which rebuilds the extents, enters that
// object again under the reference its scan found, so that a later scan
// finds it there. The container the scan hands out is the caller's and
// outlives the close of the database and of the index module.
TEST(BaseScan, TheRootExtentNamesTheObjectOfEachRecordWhoseChecksumFails) {
  const std::string out = InNodes([](const std::string& dir) {
    std::unique_ptr<ZrAssoc> assoc;
    Stored stored;
    std::string step = Populate(dir, assoc, stored, false, true);
    if (!step.empty()) return step;
    std::string text;
    for (const char* state : {"clean", "damaged", "reindexed"}) {
      if (std::string(state) == "damaged" && !(step = Damage(dir, stored)).empty()) return step;
      // The re-index scans first and enters the damaged record's object
      // again under the reference the scan found for it.
      if (std::string(state) == "reindexed") {
        ZrBase maintenance;
        if (maintenance.Connect(ZrString("LOCAL")) != 0) return std::string("connect");
        text += "reindex " + N(maintenance.ReIndex(ZrString((dir + "/db").c_str()), 1, nullptr)) + " ";
      }
      ZrIndexDataStreamContainer* scan = nullptr;
      {
        ZrClassDict dict;
        ScanningBase db;
        if (OpenAll(dir, dict, db) != 0) return std::string("open");
        LogTexts texts;
        ZrExceptionCallback* before = db.GetExcMgr(0)->ChangeExceptionCallback(&texts);
        text += std::string(state) + " " + N(db.baseScan(scan));
        db.GetExcMgr(0)->ChangeExceptionCallback(before);
        for (const std::string& line : texts.texts) text += " '" + line + "'";
        // The record the object is stored in, as a load finds it.
        ZrRef stamp;
        if (scan != nullptr && scan->GetNumData() == 1) stamp = *scan->GetData(0ul);
        db.Close();
        dict.Close();
        if (scan == nullptr) return text + " no container";
        text += " refs " + N(static_cast<long>(scan->GetNumData()));
        if (scan->GetNumData() == 1) {
          const bool same = stamp.id.low == stored.checksum.low && stamp.id.high == stored.checksum.high &&
                            stamp.classId.number == 100;
          text += same ? " checksum-object" : " other " + N(stamp.id.low) + "/" + N(stamp.classId.number);
          text += stamp.id.base != 0 ? " in-record" : " no-record";
        }
      }
      delete scan;
      text += " | ";
    }
    return text;
  });
  EXPECT_EQ(out,
            "clean 0 'scanning for checksum errors' 'no checksum errors found' refs 0 | "
            "damaged 0 'scanning for checksum errors' 'looking up references' refs 1 checksum-object in-record | "
            "reindex 0 reindexed 0 'scanning for checksum errors' 'looking up references' refs 1 checksum-object "
            "in-record | ");
}

namespace {

// The kinds of file calls a sweep fails in turn.
constexpr const auto& kSweptCalls = bksport::kNamedCalls;

// What the database in `dir` holds: the damages its event log lists (when
// it keeps one), each stored object as Show has it, the walks of the
// member index, the check's answer and the records the repair lists as
// damaged.
std::string Picture(const std::string& dir, const Stored& stored) {
  ZrClassDict dict;
  ZrBase db;
  const int opened = OpenAll(dir, dict, db);
  if (opened != 0) {
    if (dict.GetState() == ZrBaseOpened) dict.Close();
    return "open " + N(opened);
  }
  std::string text;
  auto* admin = dynamic_cast<ZrLocalAdmin*>(db.GetAdmin());
  if (admin->GetEventLog() != nullptr) {
    std::vector<ZrCorruptedRecordId> logged;
    text += "logged " + N(admin->GetCorruptedRecordIdentifiers(logged)) + " | ";
  }
  for (const ZrObjId* id : {&stored.gone, &stored.kept, &stored.checksum, &stored.reclassed, &stored.text})
    text += Show(db, *id) + " | ";
  text += IndexWalks(db);
  text += " | check " + N(admin->DatabaseCheck(nullptr));
  ZrRepairSession* session = nullptr;
  if (admin->BeginRepairSession(session) == 0) {
    ZrDatabaseRepair listing(session);
    ZrRecordIdentifierList list;
    text += " listed " + N(listing.GetCorruptedRecordIdentifiers(list));
    listing.AbortRepairSession();
  }
  db.Close();
  dict.Close();
  return text;
}

// The repair a sweep runs: its option words, and whether the database has
// recovery on and keeps an event log (whose damages the run reads, and
// which its commit truncates).
struct SweptRepair {
  std::vector<std::pair<const char*, const char*>> options;
  bool recovery;
  bool eventLog;
};

// One repair of the database in `dir` through the base's session, and the
// close of the database: the answer of the open, the session's begin or the
// run, else that of a failed close (whose writes the commit left to it).
// The option words' decisions, but the run stops at the record after the
// first `decided` ones (-1: none), as after a failed read of that record.
class StoppingAt : public Recorded {
 public:
  StoppingAt(const ZrParameterSet& options, int decided) : Recorded(options), left_(decided) {}
  int CorruptedRecord(unsigned short kind, const ZrRef& ref) override {
    if (left_ >= 0 && left_-- == 0) return -3;
    return Recorded::CorruptedRecord(kind, ref);
  }

 private:
  int left_;
};

int RepairOnce(const std::string& dir, ZrClassDict& dict, const SweptRepair& swept, int decided = -1) {
  ZrBase db;
  int result = db.Connect(ZrString("LOCAL"));
  if (result == 0) result = db.Open(ZrString((dir + "/db").c_str()), 2, &dict, 1);
  if (result != 0) return result;
  ZrDatabaseRepair* made = nullptr;
  result = db.BeginRepairSession(made);
  if (result == 0 && made != nullptr) {
    std::unique_ptr<ZrDatabaseRepair> repair(made);
    if (!swept.eventLog) repair->SupressTruncateLogFile();
    ZrParameterSet options = Options(swept.options);
    StoppingAt callback(options, decided);
    result = repair->RepairAll(&callback, options);
  }
  const int closed = db.Close();
  return result >= 0 && closed < 0 ? closed : result;
}

// A picture's event log part ("logged <n>", or "no log" for a database
// whose log did not open) and the rest.
std::pair<std::string, std::string> LogAndRest(const std::string& picture) {
  if (picture.rfind("logged ", 0) != 0) return {"no log", picture};
  const size_t bar = picture.find(" | ");
  return {picture.substr(0, bar), picture.substr(bar + 3)};
}

// Opens the dictionary of `dir` in `dict`; false when it fails.
bool OpenNodes(const std::string& dir, ZrClassDict& dict) {
  return dict.Connect(ZrString("LOCAL")) == 0 && dict.Open(ZrString((dir + "/nodes").c_str()), 4, nullptr, 1) == 0;
}

// The damaged database of `dir`/work (with a member index) repaired as
// `swept` says, each call of each kind failed in turn (EIO), each time on a
// fresh copy of the damaged database, the writes not synced undone
// afterwards as by a power loss. A run that answered success leaves the
// database as the faultless run does. A run that answered an error leaves
// it as it was, as the faultless run does, or as a run does that stops
// after the first one or two records (their repairs committed, as the
// driver does when a record fails it), with the event log as it was or as
// that state has it. The faultless run first: "<its answer> <picture> |",
// then each offending "kind n (answer): what was found", the state named
// where it matches one but for its event log.
std::string SweepRepair(const std::string& dir, const SweptRepair& swept) {
  const std::string work = dir + "/work";
  mkdir(work.c_str(), 0700);
  std::unique_ptr<ZrAssoc> assoc;
  Stored stored;
  std::string step = Populate(work, assoc, stored, true);
  if (step.empty()) step = Damage(work, stored);
  if (!step.empty()) return step;
  // The event log learns the damages from a check.
  if (swept.eventLog && mkdir((work + "/db/eventlog").c_str(), 0700) != 0) return "mkdir";
  if (swept.recovery || swept.eventLog) {
    ZrClassDict dict;
    ZrBase db;
    if (OpenAll(work, dict, db) != 0) return "open";
    const int enabled = swept.recovery ? db.EnableRecovery() : 0;
    const int checked = swept.eventLog ? dynamic_cast<ZrLocalAdmin*>(db.GetAdmin())->DatabaseCheck(nullptr) : 2660;
    db.Close();
    dict.Close();
    if (enabled != 0 || checked != 2660) return "recovery " + N(enabled) + " check " + N(checked);
  }
  std::error_code failed;
  std::filesystem::copy(work, dir + "/copy", std::filesystem::copy_options::recursive, failed);
  if (failed) return "copy " + failed.message();
  auto restore = [&] {
    std::error_code ignored;
    std::filesystem::remove_all(work, ignored);
    std::filesystem::copy(dir + "/copy", work, std::filesystem::copy_options::recursive, ignored);
  };
  // The states a run may leave, each made by a faultless run in a child.
  std::vector<std::pair<std::string, std::string>> states = {{"before", Picture(work, stored)}};
  for (int decided : {1, 2}) {
    restore();
    states.emplace_back("first " + N(decided), InChild([&] {
                          ZrClassDict dict;
                          if (!OpenNodes(work, dict)) return std::string("dictionary");
                          const int stopped = RepairOnce(work, dict, swept, decided);
                          dict.Close();
                          return stopped != -3 ? "stopped " + N(stopped) : Picture(work, stored);
                        }));
  }
  restore();
  // Each run in a child of its own; the dictionary is opened before the
  // faults are armed. The faultless run first, with the calls of each
  // kind it makes.
  std::string text = InChild([&] {
    ZrClassDict dict;
    if (!OpenNodes(work, dict)) return std::string("dictionary");
    long start[std::size(kSweptCalls)];
    for (size_t k = 0; k < std::size(kSweptCalls); ++k) start[k] = bksport::CallCount(kSweptCalls[k].call);
    const int plain = RepairOnce(work, dict, swept);
    std::string calls;
    for (size_t k = 0; k < std::size(kSweptCalls); ++k)
      calls += N(bksport::CallCount(kSweptCalls[k].call) - start[k]) + " ";
    dict.Close();
    return calls + N(plain) + " " + Picture(work, stored);
  });
  long counts[std::size(kSweptCalls)];
  std::istringstream listed(text);
  for (long& count : counts) listed >> count;
  if (!listed) return "counts: " + text;
  std::getline(listed >> std::ws, text);
  const std::string after = text.substr(text.find(' ') + 1);
  states.emplace_back("after", after);
  text += " |";
  for (size_t k = 0; k < std::size(kSweptCalls); ++k) {
    for (long n = 1; n <= counts[k]; ++n) {
      restore();
      text += InChild([&] {
        ZrClassDict dict;
        if (!OpenNodes(work, dict)) return std::string("dictionary");
        bksport::RecordWrites(true);
        bksport::FailCall(kSweptCalls[k].call, static_cast<int>(n), EIO);
        const int result = RepairOnce(work, dict, swept);
        bksport::ClearFaults();
        dict.Close();
        bksport::DropUnsyncedWrites();
        bksport::RecordWrites(false);
        const std::string found = Picture(work, stored);
        if (found == after) return std::string();
        const auto [log, rest] = LogAndRest(found);
        std::string named = found;
        for (const auto& [name, picture] : states) {
          const auto [stateLog, stateRest] = LogAndRest(picture);
          if (rest != stateRest) continue;
          if (result < 0 && (log == stateLog || log == LogAndRest(states[0].second).first)) return std::string();
          named = name + (log != stateLog ? ", " + log : std::string());
          break;
        }
        return std::string(" ") + kSweptCalls[k].name + " " + N(n) + " (" + N(result) + "): " + named;
      });
    }
  }
  return text;
}

}  // namespace

// The repair of a damaged database with a member index, with each call of
// each kind of file call failed in turn and a power loss played back after
// the run: rebuilding the three damaged records and deleting the two whose
// objects cannot be read, each with recovery off and on (the rebuild from
// the event log's copies follows). Whatever the run answered, the database
// opens afterwards; a failed run leaves every object, index answer and
// damage it had, the repairs of the records before the one it failed at, or
// the faultless run's result, and a run that answered success leaves
// exactly what the faultless run leaves: the repaired objects, a clean
// check and nothing listed.
// Without recovery the deleting commit's writes go to the files in place:
// a failed write or sync leaves the part written before it (the data
// file's, or some of the index's), and the run answers the failure.
// A failed sync of the stamps the open raises once left the files with
// different stamps after the power loss, and every later open failed
// (-2614). A failed sync of the data file (sync 3) once left the index
// file synced after it, whose part alone then named a damaged record
// (-2611, and the check found 2664); the index file is no longer synced
// after it.
TEST(RepairWalk, ARepairWhoseFileCallsFailLeavesTheDamagedOrTheRepairedDatabaseAfterAPowerLoss) {
  ZR_SKIP_FILE_CALL_SWEEP();
  const std::vector<std::pair<const char*, const char*>> rebuild = {{"references", "clear"}, {"dataFile", "true"}};
  const std::vector<std::pair<const char*, const char*>> remove = {
      {"repairCorrupted", "allowStore"}, {"repairBuffer", "deleteBuffer"}, {"dataFile", "true"}};
  const std::string rebuilt =
      "load -2017 | 2 'target kept' - - | 10 'checksum holder' - - { 2 null 20 } | 20 'reclassed holder' - - | "
      "30 '' - - | up 2 10 20 30 -2005 down 30 20 10 2 -2005 | check 0 listed 0 |";
  const std::string deleted =
      "load -2017 | 2 'target kept' - - | 10 'checksum holder' next - { 2 gone gone } | load -2017 | load -2017 | "
      "up 2 10 -2005 down 10 2 -2005 | check 0 listed 0 |";
  // The parts of the deleting commit without recovery. Its writes go to the
  // files in place: the record whose checksum fails keeps only its head
  // block and gets a new tail, so a write that fails after the tail and
  // the head were written (write 7) leaves it repaired and the two others
  // as they were; a write of the index file that fails after its
  // free-space map was written (writes 9 and 10) leaves map and tree nodes
  // that disagree, and the check's index phase advises a re-index (2663).
  const std::string damaged = "load -2017 | 2 'target kept' - - | load -2611 | load -2090 | load -2025 | "
                              "up 2 -2611 down -2025 | check 2662 listed 3";
  const std::string holder = "load -2017 | 2 'target kept' - - | 10 'checksum holder' next - { 2 gone gone } | ";
  const std::string stored = holder + "load -2017 | load -2017 | up 2 ";
  const std::string torn = " write 5 (-2099): " + damaged + " write 6 (-2099): " + damaged + " write 7 (-2099): " +
                           holder + "load -2090 | load -2025 | up 2 10 -2090 down -2025 | check 2662 listed 2" +
                           " write 8 (-2099): " + stored + "10 -2017 down -2017 | check 0 listed 0" +
                           " write 9 (-2099): " + stored + "-2017 down -2017 | check 2663 listed 0 write 10 (-2099): " +
                           stored + "-2017 down -2017 | check 2663 listed 0 sync 6 (-2032): " + stored +
                           "10 -2017 down -2017 | check 0 listed 0";
  const struct {
    const char* name;
    SweptRepair swept;
    std::string expected;
  } cases[] = {
      {"rebuild", {rebuild, false, false}, "0 " + rebuilt},
      {"delete", {remove, false, false}, "0 " + deleted + torn},
      {"rebuild with recovery", {rebuild, true, false}, "0 " + rebuilt},
      {"delete with recovery", {remove, true, false}, "0 " + deleted},
  };
  for (const auto& c : cases) {
    const std::string out = InNodes([&](const std::string& dir) { return SweepRepair(dir, c.swept); });
    EXPECT_EQ(out, c.expected) << c.name;
  }
}

// The same sweep for a repair that rebuilds the damaged records from the
// copies the event log keeps, whose commit logs the repairs and truncates
// the log, with recovery off and on. A truncation that fails after
// removing the log's files where its directory is made again leaves no log,
// and the database then keeps none; the run answers the failure, and the
// repairs stand. One that fails at the new file's first write or its sync
// leaves the file without its header, which the next open makes again: the
// database keeps the emptied log, as after the faultless run. Without
// recovery the repaired records were not on disk when the
// log heard of their repair and was truncated: a power loss took the
// repairs back, and the log had lost its copies of the damaged records or
// no longer listed them.
TEST(RepairWalk, ARepairFromTheEventLogWhoseFileCallsFailLeavesTheDamagedOrTheRepairedDatabaseAfterAPowerLoss) {
  ZR_SKIP_FILE_CALL_SWEEP();
  const std::vector<std::pair<const char*, const char*>> fromLog = {{"references", "clear"}};
  const std::string rebuilt =
      "0 logged 0 | load -2017 | 2 'target kept' - - | 10 'checksum holder' - - { 2 null 20 } | "
      "20 'reclassed holder' - - | 30 '' - - | up 2 10 20 30 -2005 down 30 20 10 2 -2005 | check 0 listed 0 |";
  const struct {
    const char* name;
    SweptRepair swept;
    std::string expected;
  } cases[] = {
      {"without recovery", {fromLog, false, true},
       rebuilt + " dir 4 (-2771): after, no log"},
      {"with recovery", {fromLog, true, true},
       rebuilt + " dir 2 (-2771): after, no log"},
  };
  for (const auto& c : cases) {
    const std::string out = InNodes([&](const std::string& dir) { return SweepRepair(dir, c.swept); });
    EXPECT_EQ(out, c.expected) << c.name;
  }
}

namespace {

// The open of the database in `dir`/work (with a member index, damaged as
// Damage does with `damaged`) and its check, each call of each kind failed
// in turn (EIO), each time on a fresh copy of the database: a run answers
// an error or the faultless run's answer, and afterwards an open and a
// check answer as the faultless run did. The faultless answer first:
// "<answer> |", then each offending "kind n: answer / after".
std::string SweepCheck(const std::string& dir, bool damaged) {
  const std::string work = dir + "/work";
  mkdir(work.c_str(), 0700);
  std::unique_ptr<ZrAssoc> assoc;
  Stored stored;
  std::string step = Populate(work, assoc, stored, true);
  if (step.empty() && damaged) step = Damage(work, stored);
  if (!step.empty()) return step;
  std::error_code failed;
  std::filesystem::copy(work, dir + "/copy", std::filesystem::copy_options::recursive, failed);
  if (failed) return "copy " + failed.message();
  auto check = [&] {
    ZrClassDict dict;
    ZrBase db;
    int result = OpenAll(work, dict, db);
    if (result == 0) result = dynamic_cast<ZrLocalAdmin*>(db.GetAdmin())->DatabaseCheck(nullptr);
    if (db.GetState() == ZrBaseOpened) db.Close();
    if (dict.GetState() == ZrBaseOpened) dict.Close();
    return N(result);
  };
  long counts[std::size(kSweptCalls)];
  std::string text = InChild([&] {
    long start[std::size(kSweptCalls)];
    for (size_t k = 0; k < std::size(kSweptCalls); ++k) start[k] = bksport::CallCount(kSweptCalls[k].call);
    const std::string plain = check();
    std::string calls;
    for (size_t k = 0; k < std::size(kSweptCalls); ++k)
      calls += N(bksport::CallCount(kSweptCalls[k].call) - start[k]) + " ";
    return calls + plain;
  });
  std::istringstream listed(text);
  for (long& count : counts) listed >> count;
  if (!listed) return "counts: " + text;
  std::getline(listed >> std::ws, text);
  const std::string plain = text;
  text += " |";
  for (size_t k = 0; k < std::size(kSweptCalls); ++k) {
    for (long n = 1; n <= counts[k]; ++n) {
      std::error_code ignored;
      std::filesystem::remove_all(work, ignored);
      std::filesystem::copy(dir + "/copy", work, std::filesystem::copy_options::recursive, ignored);
      text += InChild([&] {
        bksport::FailCall(kSweptCalls[k].call, static_cast<int>(n), EIO);
        const std::string answer = check();
        bksport::ClearFaults();
        const std::string again = check();
        if ((answer == plain || answer[0] == '-') && again == plain) return std::string();
        return std::string(" ") + kSweptCalls[k].name + " " + N(n) + ": " + answer + " / " + again;
      });
    }
  }
  return text;
}

}  // namespace

// The database check of a damaged and of a sound database with a member
// index, with each call of each kind of file call of its open and its run
// failed in turn: the check answers an error or what it answers without
// the failure (the repair's advice 2660 for the damaged database, 0 for the
// sound one), never a sound database for a damaged one, and the database
// checks as before afterwards.
TEST(RepairWalk, ADatabaseCheckWhoseFileCallsFailAnswersTheirErrorOrItsAdvice) {
  ZR_SKIP_FILE_CALL_SWEEP();
  for (bool damaged : {true, false}) {
    const std::string out = InNodes([&](const std::string& dir) { return SweepCheck(dir, damaged); });
    EXPECT_EQ(out, damaged ? "2660 |" : "0 |") << damaged;
  }
}
