// Objects stored under an older version of their class, read after the
// class has changed. Each step runs in a process of its own over one
// directory: the first creates the dictionary with class "Rec" version 0
// and a database and stores objects with the compiled version-0 class; the
// second opens the dictionary afresh and changes "Rec" in a schema
// modification (a member removed, one retyped from 16 to 32 bits, one
// added), which makes version 1; the third links the compiled version-1
// class and reads the stored objects, which arrive in the version-1
// layout, through the object registry and through the administration's
// buffer read. A process that links no compiled class of "Rec" edits its
// objects in canonical form for a process with the compiled class, and
// one makes version 1 while its database is open and goes on using it (and
// copies an object of the older layout into another database); a
// change of a master's sub-dictionary that is not committed leaves the
// master's open database as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "child.h"
#include "ownprocess.h"
#include "tempdir.h"
#include "zradmin.h"
#include "zradminl.h"
#include "zrbuf.h"
#include "zrassoc.h"
#include "zrcanonobj.h"
#include "zrclassdict.h"
#include "zrfactab.h"
#include "zrinit.h"
#include "zrmember.h"
#include "zrmemberaccessor.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrmgr.h"
#include "zrobjreg.h"
#include "zrondemand.h"
#include "zrparset.h"
#include "zrroot.h"
#include "zrtransaction.h"
#include "zrtypemgr.h"
#include "zrversall.h"
#include "zrbuckcru.h"
#include "zrbuckl.h"
#include "zrdbidxlist.h"
#include "zridxdesc.h"

namespace {

std::string N(long value) { return std::to_string(value); }

// The schema of "Rec": none for its own dictionary, the sub-dictionary's
// name under a master, which routes the class by it.
ZrString gRecSchema;
const ZrClassIdentifier kRecV0(0, 100, &gRecSchema);
const ZrClassIdentifier kRecV1(1, 100, &gRecSchema);

// Version 0: "a" (32 bits), "b" (a text), "c" (16 bits), "name" (a text).
class RecV0 : public ZrObject {
 public:
  RecV0() = default;
  RecV0(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry) : ZrObject(base, id, entry) {}
  const ZrClassIdentifier& GetClassIdentifier() const override { return kRecV0; }
  int32_t a = 0;
  ZrString b;
  int16_t c = 0;
  ZrString name;
};

// Version 1: "a" kept, "b" gone, "c" widened to 32 bits, "name" kept, "d"
// new (32 bits).
class RecV1 : public ZrObject {
 public:
  RecV1() = default;
  RecV1(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry) : ZrObject(base, id, entry) {}
  const ZrClassIdentifier& GetClassIdentifier() const override { return kRecV1; }
  int32_t a = 0;
  int32_t c = 0;
  ZrString name;
  int32_t d = 0;
};

template <typename T>
void* MakeRec(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry, void* memory) {
  return memory != nullptr ? new (memory) T(base, id, entry) : new T(base, id, entry);
}

template <typename T>
int Distance(const T* object, const void* member) {
  return static_cast<int>(static_cast<const char*>(member) - reinterpret_cast<const char*>(object));
}

int RecV0Offsets(const ZrClassIdentifier*, int, int index, void* object) {
  static const RecV0 sample;
  const RecV0* rec = object != nullptr ? static_cast<const RecV0*>(object) : &sample;
  switch (index) {
    case 0: return Distance(rec, &rec->a);
    case 1: return Distance(rec, &rec->b);
    case 2: return Distance(rec, &rec->c);
    case 3: return Distance(rec, &rec->name);
    default: return 0;
  }
}

int RecV1Offsets(const ZrClassIdentifier*, int, int index, void* object) {
  static const RecV1 sample;
  const RecV1* rec = object != nullptr ? static_cast<const RecV1*>(object) : &sample;
  switch (index) {
    case 0: return Distance(rec, &rec->a);
    case 1: return Distance(rec, &rec->c);
    case 2: return Distance(rec, &rec->name);
    case 3: return Distance(rec, &rec->d);
    default: return 0;
  }
}

ZrFactoryTab kV0Rows[] = {
    {&kRecV0, MakeRec<RecV0>, RecV0Offsets, nullptr, nullptr, {0, 0, 0, 0, 0}, sizeof(RecV0), nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, {0, 0, 0, 0, 0}, 0, nullptr, nullptr}};
ZrFactoryTab kV1Rows[] = {
    {&kRecV1, MakeRec<RecV1>, RecV1Offsets, nullptr, nullptr, {0, 0, 0, 0, 0}, sizeof(RecV1), nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, {0, 0, 0, 0, 0}, 0, nullptr, nullptr}};

void Typed(ZrClassDict& dict, ZrMetaPersClass* desc, const char* name, uint16_t type) {
  auto* member = new ZrTypeMember(&dict, nullptr, ZrNoSurrTuple);
  member->SetName(ZrString(name));
  member->SetTypeId(type);
  desc->AppendMember(member);
}

// The index "byName" over the member "name" of "Rec".
void IndexName(ZrClassDict& dict, ZrMetaPersClass* desc) {
  auto* key = new ZrIdxMemberEntry(&dict, nullptr, ZrNoSurrTuple);
  key->SetMemberName(ZrString("name"));
  auto* definition = new ZrIdxDesc(&dict, nullptr, ZrNoSurrTuple);
  definition->SetClassName(ZrString("Rec"));
  definition->SetIndexName(ZrString("byName"));
  definition->AppendIdxEntry(key);
  auto* index = new ZrIndexDesc(&dict, nullptr, ZrNoSurrTuple);
  index->SetIndexName(ZrString("byName"));
  index->SetDesc(definition);
  desc->AppendIdxDesc(index);
}

std::string StampText(const ZrDateTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.date.year, t.date.month, t.date.day, t.time.hour,
                t.time.minute, t.time.second);
  return text;
}

class VersionLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path();
    dictName_ = root_ + "/recs";
    dbName_ = root_ + "/db";
  }

  // Runs `body` in a child with the runtime started over the directory.
  template <typename Body>
  std::string Step(Body body) {
    return InChild([&] {
      unsetenv("ZRPATH");
      unsetenv("ZARNDEBUG");
      std::ofstream(root_ + "/test.cfg") << (getenv("VLDBG") ? "[debug]\nloadClass=3\n" : "");
      setenv("ZRINIFILE", (root_ + "/test.cfg").c_str(), 1);
      if (InitZARN(ZrSingleTransaction, "app", 1) < 0) return std::string("<no runtime>");
      ZrSetObjectRegistry(ZrMgr::ObjectDoor());
      std::string text = body();
      ZrSetObjectRegistry(nullptr);
      DeinitZARN();
      return text;
    });
  }

  int OpenAll(ZrClassDict& dict, ZrBase& db, unsigned short mode = 2) {
    int r = dict.Connect(ZrString("LOCAL"));
    if (r == 0) r = dict.Open(ZrString(dictName_.c_str()), 4, nullptr, 1);
    if (r == 0) r = db.Connect(ZrString("LOCAL"));
    if (r == 0) r = db.Open(ZrString(dbName_.c_str()), mode, &dict, 1);
    return r;
  }

  // The dictionary without its factories and the database over it.
  int OpenGeneric(ZrClassDict& dict, ZrBase& db, unsigned short mode) {
    int r = dict.Connect(ZrString("LOCAL"));
    if (r == 0) r = dict.Open(ZrString(dictName_.c_str()), 4, nullptr, 0);
    if (r == 0) r = db.Connect(ZrString("LOCAL"));
    if (r == 0) r = db.Open(ZrString(dbName_.c_str()), mode, &dict, 0);
    return r;
  }

  // The objects as the compiled class of version 1: " | get <code>" and
  // their members each.
  static std::string ReadV1(ZrBase& db, const std::vector<ZrObjId>& ids) {
    std::string text;
    for (const ZrObjId& id : ids) {
      ZrOnDemand od(ZrRef(id, 0, ZrClassId(100, 0)), &db);
      ZrObject* object = nullptr;
      const int got = od.Get(object, nullptr, nullptr, 0);
      text += " | get " + N(got);
      if (got != 0 || object == nullptr) continue;
      auto* rec = dynamic_cast<RecV1*>(object);
      text += rec == nullptr ? " not v1"
                             : " " + N(rec->a) + " " + N(rec->c) + " " + rec->name.StrGet() + " " + N(rec->d);
      od.Unget(object, nullptr, nullptr);
    }
    return text;
  }

  // A process of its own with the compiled class of version 1 opens the
  // database for reading and reads the objects.
  std::string ReadBackV1(const std::vector<ZrObjId>& ids) {
    return Step([&] {
      std::string created, modified;
      StampsOfDictionary(created, modified);
      ZrAssoc assoc(&schema_, kV1Rows, created.c_str(), modified.c_str());
      ZrClassDict dict;
      ZrBase db;
      std::string text = "open " + N(OpenAll(dict, db, 1));
      text += ReadV1(db, ids);
      text += " | closedb " + N(db.Close());
      text += " closedict " + N(dict.Close());
      return text;
    });
  }

  // The dictionary's stamps as the factory association takes them.
  static void Stamps(ZrClassDict& dict, std::string& created, std::string& modified) {
    ZrDictVersInfo stamps;
    if (dict.GetAdmin() == nullptr || dict.GetAdmin()->GetDictVersInfo(stamps) != 0) return;
    created = StampText(stamps.time1);
    modified = StampText(stamps.time2);
  }

  // The same, read from the dictionary opened without factory table.
  void StampsOfDictionary(std::string& created, std::string& modified) {
    ZrClassDict dict;
    if (dict.Connect(ZrString("LOCAL")) != 0 || dict.Open(ZrString(dictName_.c_str()), 4, nullptr, 0) != 0) return;
    Stamps(dict, created, modified);
    dict.Close();
  }

  static ZrTransaction* Transaction(ZrBase& db) {
    ZrTransactionResource* resource = db.CurrentTransactionResource();
    return resource != nullptr ? resource->GetTransaction() : nullptr;
  }

  // Step 1: dictionary with "Rec" version 0, database, two stored objects.
  std::string CreateAndStore(bool indexed = false) {
    ZrClassDict dict;
    std::string text = "create " + N(dict.Connect(ZrString("LOCAL")) == 0
                                         ? dict.Create(ZrString(dictName_.c_str()), 4, 0, nullptr)
                                         : -1);
    text += " begin " + N(dict.BeginModify());
    auto* desc = new ZrMetaPersClass(&dict, nullptr, ZrNoSurrTuple);
    desc->SetName(ZrString("Rec"));
    Typed(dict, desc, "a", kZrTypeLong);
    Typed(dict, desc, "b", kZrTypeString);
    Typed(dict, desc, "c", kZrTypeShort);
    Typed(dict, desc, "name", kZrTypeString);
    if (indexed) IndexName(dict, desc);
    unsigned short flags = 0;
    text += " add " + N(dict.AddDesc(desc, flags, 0, nullptr));
    text += " v" + N(desc->GetClassId().version);
    text += " link " + N(dict.Link());
    text += " end " + N(dict.EndModify());
    std::string created, modified;
    Stamps(dict, created, modified);
    {
      ZrBase base;
      int r = base.Connect(ZrString("LOCAL"));
      if (r == 0) r = base.Create(ZrString(dbName_.c_str()), ZrString(""), &dict, nullptr);
      if (r == 0) r = base.Close();
      text += " db " + N(r);
    }
    text += " close " + N(dict.Close());
    ZrAssoc assoc(&schema_, kV0Rows, created.c_str(), modified.c_str());
    ZrClassDict opened;
    ZrBase db;
    text += " open " + N(OpenAll(opened, db));
    ZrTransaction* transaction = Transaction(db);
    if (transaction == nullptr) return text + " <no transaction>";
    text += " tx " + N(transaction->Begin() >= 0 ? 0 : 1);
    const struct {
      int32_t a;
      const char* b;
      int16_t c;
      const char* name;
    } values[] = {{7, "dropped", -5, "first"}, {70000, "", 32767, "second"}};
    for (const auto& v : values) {
      auto* rec = new RecV0;
      rec->a = v.a;
      rec->b = ZrString(v.b);
      rec->c = v.c;
      rec->name = ZrString(v.name);
      text += " assign " + N(rec->Assign(&db, nullptr));
      text += " store " + N(rec->Store(FLAT, nullptr, nullptr) >= 0 ? 0 : 1);
      const ZrObjId id = rec->GetObjectId();
      ids_ += N(id.base) + ":" + N(id.low) + ":" + N(id.high) + ";";
      rec->Forget(nullptr, nullptr);
    }
    text += " commit " + N(transaction->Commit() >= 0 ? 0 : 1);
    text += " closedb " + N(db.Close());
    text += " closedict " + N(opened.Close());
    return text + " ids " + ids_;
  }

  // Step 2: "Rec" changed into version 1.
  std::string ChangeClass() {
    ZrClassDict dict;
    std::string text = "open " + N(dict.Connect(ZrString("LOCAL")) == 0
                                       ? dict.Open(ZrString(dictName_.c_str()), 4, nullptr, 0)
                                       : -1);
    text += MakeVersion1(dict);
    text += " close " + N(dict.Close());
    return text;
  }

  // The schema modification of an open dictionary that makes "Rec"
  // version 1.
  static std::string MakeVersion1(ZrClassDict& dict, bool indexed = false) {
    std::string text = " begin " + N(dict.BeginModify());
    auto* desc = new ZrMetaPersClass(&dict, nullptr, ZrNoSurrTuple);
    desc->SetName(ZrString("Rec"));
    Typed(dict, desc, "a", kZrTypeLong);
    Typed(dict, desc, "c", kZrTypeLong);
    Typed(dict, desc, "name", kZrTypeString);
    Typed(dict, desc, "d", kZrTypeLong);
    if (indexed) IndexName(dict, desc);
    unsigned short flags = 0;
    text += " add " + N(dict.AddDesc(desc, flags, 0, nullptr));
    text += " v" + N(desc->GetClassId().version);
    text += " link " + N(dict.Link());
    text += " end " + N(dict.EndModify());
    return text;
  }

  // The entries of the index "byName" in its order: the letters of each
  // key and the low word of its object's identifier ("new" for `made`).
  static std::string NameIndex(ZrBase& db, const ZrObjId& made) {
    ZrBucket* bucket = nullptr;
    ZrAdmin* admin = db.GetAdmin();
    auto* local = admin != nullptr && admin->GetBucket(ZrClassId(100, 0), bucket) == 0
                      ? dynamic_cast<ZrLocalBucket*>(bucket)
                      : nullptr;
    if (local == nullptr) return " <no bucket>";
    ZrBkIdxSpecEntry* entry = nullptr;
    int error = 0;
    local->GetIdxSpecs(ZrString("byName"), entry, 1, 0, error);
    if (entry == nullptr) return " <no index " + N(error) + ">";
    ZrBucketCru* cursor = local->CreateCursor(db.CurrentTransactionResource(), &error, entry->GetIndexNumber());
    if (cursor == nullptr) return " <no cursor " + N(error) + ">";
    std::string text;
    for (bool first = true;; first = false) {
      ZrRef ref;
      unsigned char key[256] = {};
      uint32_t length = sizeof key;
      const int read = local->SeekRd(cursor, first ? 0 : 1, first ? 0 : 1, ref, &length, key, 0, 0);
      if (read < 0) {
        if (read != -2005) text += " seek " + N(read);
        break;
      }
      std::string letters;
      for (uint32_t i = 0; i < length && i < sizeof key; ++i)
        if (key[i] >= 'a' && key[i] <= 'z') letters += static_cast<char>(key[i]);
      const bool isMade = ref.id.low == made.low && ref.id.high == made.high;
      text += " " + letters + ":" + (isMade ? std::string("new") : N(ref.id.low));
    }
    local->DeleteCursor(cursor);
    return text;
  }

  // "recs" with "Rec" version 0 imported into the master "M" (its class
  // ids stay the master's) and a database of the master.
  std::string CreateMaster() {
    std::string text;
    {
      ZrClassDict dict;
      text = "create " + N(dict.Connect(ZrString("LOCAL")) == 0
                               ? dict.Create(ZrString(dictName_.c_str()), 4, 0, nullptr)
                               : -1);
      text += " begin " + N(dict.BeginModify());
      auto* desc = new ZrMetaPersClass(&dict, nullptr, ZrNoSurrTuple);
      desc->SetName(ZrString("Rec"));
      Typed(dict, desc, "a", kZrTypeLong);
      Typed(dict, desc, "b", kZrTypeString);
      Typed(dict, desc, "c", kZrTypeShort);
      Typed(dict, desc, "name", kZrTypeString);
      unsigned short flags = 0;
      text += " add " + N(dict.AddDesc(desc, flags, 0, nullptr));
      text += " link " + N(dict.Link());
      text += " end " + N(dict.EndModify());
      text += " close " + N(dict.Close());
    }
    // The master is made in a later second than its sub-dictionary, so
    // that their creation times differ.
    for (const time_t made = time(nullptr); time(nullptr) == made;) usleep(20000);
    {
      ZrMasterDict master;
      ZrParameterSet parameters;
      parameters.Append(ZrString("Import"), ZrString(dictName_.c_str()), 0);
      int r = master.Connect(ZrString("LOCAL"));
      if (r == 0) r = master.Create(ZrString(masterName().c_str()), 4, 0, &parameters);
      text += " master " + N(r);
      ZrBase base;
      r = base.Connect(ZrString("LOCAL"));
      if (r == 0) r = base.Create(ZrString(dbName_.c_str()), ZrString(""), &master, nullptr);
      if (r == 0) r = base.Close();
      text += " db " + N(r);
      text += " close " + N(master.Close());
    }
    return text;
  }

  // Opens the master and the database (whose open is to fail), then
  // destroys the base and the master, which is still open.
  std::string FailedOpenOverMaster() {
    std::string created, modified;
    StampsOfDictionary(created, modified);
    ZrAssoc assoc(&schema_, kV0Rows, created.c_str(), modified.c_str());
    std::string text;
    {
      ZrMasterDict master;
      {
        ZrBase db;
        text = "open " + N(OpenMasterAndBase(master, db, 2));
      }
      text += " base gone";
    }
    return text + " | master gone";
  }

  // Step 1 over a master dictionary: the master and its database, then two
  // objects stored with the compiled version-0 class.
  std::string CreateMasterAndStore() {
    std::string text = CreateMaster();
    std::string created, modified;
    StampsOfDictionary(created, modified);
    ZrAssoc assoc(&schema_, kV0Rows, created.c_str(), modified.c_str());
    ZrMasterDict master;
    ZrBase db;
    text += " open " + N(OpenMasterAndBase(master, db, 2));
    ZrTransaction* transaction = Transaction(db);
    if (transaction == nullptr) return text + " <no transaction>";
    text += " tx " + N(transaction->Begin() >= 0 ? 0 : 1);
    const struct {
      int32_t a;
      int16_t c;
      const char* name;
    } values[] = {{7, -5, "first"}, {70000, 32767, "second"}};
    for (const auto& v : values) {
      auto* rec = new RecV0;
      rec->a = v.a;
      rec->b = ZrString("dropped");
      rec->c = v.c;
      rec->name = ZrString(v.name);
      text += " assign " + N(rec->Assign(&db, nullptr));
      text += " store " + N(rec->Store(FLAT, nullptr, nullptr) >= 0 ? 0 : 1);
      const ZrObjId id = rec->GetObjectId();
      ids_ += N(id.base) + ":" + N(id.low) + ":" + N(id.high) + ";";
      rec->Forget(nullptr, nullptr);
    }
    text += " commit " + N(transaction->Commit() >= 0 ? 0 : 1);
    text += " closedb " + N(db.Close());
    text += " closemaster " + N(master.Close());
    return text + " ids " + ids_;
  }

  // Step 2 over the master: "Rec" changed into version 1 in "recs", then
  // the master updated from its sub-dictionary.
  std::string ChangeClassUnderMaster() {
    std::string text = ChangeClass();
    ZrMasterDict master;
    int r = master.Connect(ZrString("LOCAL"));
    if (r == 0) r = master.Update(ZrString(masterName().c_str()), 0, nullptr);
    text += " update " + N(r);
    text += " close " + N(master.Close());
    return text;
  }

  int OpenMasterAndBase(ZrMasterDict& master, ZrBase& db, unsigned short mode) {
    int r = master.Connect(ZrString("LOCAL"));
    if (r == 0) r = master.Open(ZrString(masterName().c_str()), 4, nullptr, 1);
    if (r == 0) r = db.Connect(ZrString("LOCAL"));
    if (r == 0) r = db.Open(ZrString(dbName_.c_str()), mode, &master, 1);
    return r;
  }

  std::string masterName() const { return root_ + "/M"; }

  // The class version in the record header of a stored object, or the
  // read's error.
  static std::string StoredVersion(ZrBase& db, const ZrObjId& id) {
    auto* admin = dynamic_cast<ZrLocalAdmin*>(db.GetAdmin());
    if (admin == nullptr) return "<no administration>";
    ZrRef ref(id, 0, ZrClassId(100, 0));
    ZrPersClassBuffer buffer(db.CurrentTransactionResource(), FLAT);
    ZrPersClassBuffer* into = &buffer;
    ZrBucket* bucket = nullptr;
    const int got = admin->GetBuf(db.CurrentTransactionResource(), into, ref, nullptr, nullptr, 4, 0, nullptr, 0,
                                  nullptr, nullptr, nullptr, nullptr, 0x400u, bucket, nullptr);
    if (got != 0) return "get " + N(got);
    ZrRecordHeader header;
    buffer.SetPos(0);
    buffer.ReadHeader(header);
    return "v" + N(header.classVersion);
  }

  // The members of a canonical object in the layout of version 1.
  static std::string MembersV1(ZrObject* object) {
    ZrMemberAccessor access(object, ZrString("a"));
    int32_t a = 0, c = 0, d = 0;
    ZrString name;
    const int gotA = access.Get(a);
    const int gotC = access["c"].Get(c);
    const int gotName = access["name"].Get(name);
    const int gotD = access["d"].Get(d);
    if (gotA != 0 || gotC != 0 || gotName != 0 || gotD != 0)
      return " members " + N(gotA) + N(gotC) + N(gotName) + N(gotD);
    return " " + N(a) + " " + N(c) + " " + (name.StrGet() != nullptr ? name.StrGet() : "") + " " + N(d);
  }

  // The stored objects' ids from step 1.
  static std::vector<ZrObjId> Ids(const std::string& text) {
    std::vector<ZrObjId> ids;
    size_t at = text.find(" ids ");
    if (at == std::string::npos) return ids;
    std::string rest = text.substr(at + 5);
    unsigned long base = 0, low = 0, high = 0;
    int used = 0;
    const char* p = rest.c_str();
    while (std::sscanf(p, "%lu:%lu:%lu;%n", &base, &low, &high, &used) == 3) {
      ids.emplace_back(static_cast<uint32_t>(base), static_cast<uint32_t>(low), static_cast<uint32_t>(high));
      p += used;
    }
    return ids;
  }

  TempDir dir_;
  std::string root_, dictName_, dbName_, ids_;
  const ZrString schema_{"recs"};
};

}  // namespace

TEST_F(VersionLoad, AnObjectOfAnOlderVersionLoadsInTheLayoutOfTheNewVersion) {
  IN_OWN_PROCESS();
  const std::string stored = Step([&] { return CreateAndStore(); });
  ASSERT_EQ(stored.substr(0, stored.find(" ids ")),
            "create 0 begin 0 add 0 v0 link 0 end 0 db 0 close 0 open 0 tx 0 assign 0 store 0 assign 0 store 0 "
            "commit 0 closedb 0 closedict 0");
  const std::vector<ZrObjId> ids = Ids(stored);
  ASSERT_EQ(ids.size(), 2u);
  // A process of its own finds version 0 stored and adds version 1.
  ASSERT_EQ(Step([&] { return ChangeClass(); }), "open 0 begin 0 add 2020 v1 link 0 end 0 close 0");

  // The database still has the dictionary's former revision: an open for
  // reading uses it with the evolved dictionary. "a" and "name" keep their
  // values, "c" is widened, "d" has the type's default.
  const std::string loaded = ReadBackV1(ids);
  EXPECT_EQ(loaded, "open 0 | get 0 7 -5 first 0 | get 0 70000 32767 second 0 | closedb 0 closedict 0");
}

// The administration's read converts the buffer itself when asked (read
// flag 0x100): the header then names version 1 and the image has its
// layout; without the flag the stored image comes as it is.
TEST_F(VersionLoad, ABufferReadAsksForTheNewestVersionByFlag0x100) {
  IN_OWN_PROCESS();
  const std::string stored = Step([&] { return CreateAndStore(); });
  const std::vector<ZrObjId> ids = Ids(stored);
  ASSERT_EQ(ids.size(), 2u) << stored;
  ASSERT_EQ(Step([&] { return ChangeClass(); }), "open 0 begin 0 add 2020 v1 link 0 end 0 close 0");
  const std::string read = Step([&] {
    std::string created, modified;
    StampsOfDictionary(created, modified);
    ZrAssoc assoc(&schema_, kV1Rows, created.c_str(), modified.c_str());
    ZrClassDict dict;
    ZrBase db;
    std::string text = "open " + N(OpenAll(dict, db, 1));
    auto* admin = dynamic_cast<ZrLocalAdmin*>(db.GetAdmin());
    ZrMetaType* type = nullptr;
    ZrMetaPersClass* v1 = dict.FindDesc(type, ZrClassId(100, 1)) == 0 && type != nullptr
                              ? type->Cast2ZrMetaPersClass()
                              : nullptr;
    if (admin == nullptr || v1 == nullptr) return text + " <no administration or class>";
    for (uint32_t flags : {0x400u, 0x500u}) {
      ZrRef ref(ids[0], 0, ZrClassId(100, 0));
      ZrPersClassBuffer buffer(db.CurrentTransactionResource(), FLAT);
      ZrPersClassBuffer* into = &buffer;
      ZrBucket* bucket = nullptr;
      const int got = admin->GetBuf(db.CurrentTransactionResource(), into, ref, nullptr, nullptr, 4, 0, nullptr, 0,
                                    nullptr, nullptr, nullptr, nullptr, flags, bucket, nullptr);
      ZrRecordHeader header;
      buffer.SetPos(0);
      buffer.ReadHeader(header);
      text += " | flags " + N(flags) + " get " + N(got) + " header v" + N(header.classVersion) + " ref v" +
              N(ref.classId.version);
      if (got != 0 || header.classVersion != 1) continue;
      RecV1 probe;
      buffer.SetPos(ZrRecordHeader::kSize);
      text += " load " + N(v1->LoadData(v1->GetObjectAddress(&probe), &buffer, 0, 0));
      text += " " + N(probe.a) + " " + N(probe.c) + " " + probe.name.StrGet() + " " + N(probe.d);
    }
    text += " | closedb " + N(db.Close());
    text += " closedict " + N(dict.Close());
    return text;
  });
  EXPECT_EQ(read,
            "open 0 | flags 1024 get 0 header v0 ref v0 | flags 1280 get 0 header v1 ref v1 load 0 7 -5 first 0 | "
            "closedb 0 closedict 0");
}

// A process that links no compiled class of "Rec" holds its objects in
// canonical form: it reads and writes their members through member
// accessors and stores them, and a process with the compiled class reads
// the values it wrote.
TEST_F(VersionLoad, AProcessWithoutTheCompiledClassEditsCanonicalObjects) {
  IN_OWN_PROCESS();
  const std::string stored = Step([&] { return CreateAndStore(); });
  const std::vector<ZrObjId> ids = Ids(stored);
  ASSERT_EQ(ids.size(), 2u) << stored;
  const std::string edited = Step([&] {
    ZrClassDict dict;
    ZrBase db;
    std::string text = "open " + N(OpenGeneric(dict, db, 2));
    ZrTransaction* transaction = Transaction(db);
    if (transaction == nullptr) return text + " <no transaction>";
    text += " tx " + N(transaction->Begin() >= 0 ? 0 : 1);
    ZrOnDemand od(ZrRef(ids[0], 0, ZrClassId(100, 0)), &db);
    ZrObject* object = nullptr;
    text += " get " + N(od.Get(object, nullptr, nullptr, 0));
    if (object == nullptr) return text;
    text += dynamic_cast<ZrCanonicObject*>(object) != nullptr ? " canonic" : " compiled";
    ZrMemberAccessor access(object, ZrString("a"));
    int32_t a = 0;
    const int gotA = access.Get(a);
    text += " a " + N(gotA) + ":" + N(a);
    text += " set " + N(access.Set(a + 1));
    int16_t c = 0;
    const int gotC = access["c"].Get(c);
    text += " c " + N(gotC) + ":" + N(c);
    text += " set " + N(access.Set(static_cast<int16_t>(c - 1)));
    ZrString name;
    const int gotName = access["name"].Get(name);
    text += " name " + N(gotName) + ":" + name.StrGet();
    text += " set " + N(access.Set(ZrString("edited")));
    int32_t wrong = 0;
    text += " wrong " + N(access["c"].Get(wrong));
    text += " store " + N(object->Store(FLAT, nullptr, nullptr) >= 0 ? 0 : 1);
    od.Unget(object, nullptr, nullptr);
    text += " commit " + N(transaction->Commit() >= 0 ? 0 : 1);
    text += " closedb " + N(db.Close());
    text += " closedict " + N(dict.Close());
    return text;
  });
  EXPECT_EQ(edited,
            "open 0 tx 0 get 0 canonic a 0:7 set 0 c 0:-5 set 0 name 0:first set 0 wrong -2113 store 0 commit 0 "
            "closedb 0 closedict 0");
  const std::string compiled = Step([&] {
    std::string created, modified;
    StampsOfDictionary(created, modified);
    ZrAssoc assoc(&schema_, kV0Rows, created.c_str(), modified.c_str());
    ZrClassDict dict;
    ZrBase db;
    std::string text = "open " + N(OpenAll(dict, db));
    for (const ZrObjId& id : ids) {
      ZrOnDemand od(ZrRef(id, 0, ZrClassId(100, 0)), &db);
      ZrObject* object = nullptr;
      const int got = od.Get(object, nullptr, nullptr, 0);
      text += " | get " + N(got);
      auto* rec = dynamic_cast<RecV0*>(object);
      if (got != 0 || rec == nullptr) continue;
      text += " " + N(rec->a) + " " + rec->b.StrGet() + " " + N(rec->c) + " " + rec->name.StrGet();
      od.Unget(object, nullptr, nullptr);
    }
    text += " | closedb " + N(db.Close());
    text += " closedict " + N(dict.Close());
    return text;
  });
  EXPECT_EQ(compiled,
            "open 0 | get 0 8 dropped -6 edited | get 0 70000  32767 second | closedb 0 closedict 0");
}

// The same over a master dictionary: the database's buckets name version 0,
// the master's sub-dictionary names version 1 as the current one, and a
// loaded object arrives in the layout of version 1.
TEST_F(VersionLoad, AnObjectOfAMasterDictionarysClassLoadsInTheLayoutOfTheNewVersion) {
  IN_OWN_PROCESS();
  gRecSchema = ZrString(dictName_.c_str());
  const std::string stored = Step([&] { return CreateMasterAndStore(); });
  ASSERT_EQ(stored.substr(0, stored.find(" ids ")),
            "create 0 begin 0 add 0 link 0 end 0 close 0 master 0 db 0 close 0 open 0 tx 0 assign 0 store 0 "
            "assign 0 store 0 commit 0 closedb 0 closemaster 0");
  const std::vector<ZrObjId> ids = Ids(stored);
  ASSERT_EQ(ids.size(), 2u);
  ASSERT_EQ(Step([&] { return ChangeClassUnderMaster(); }),
            "open 0 begin 0 add 2020 v1 link 0 end 0 close 0 update 0 close 0");
  const std::string loaded = Step([&] {
    std::string created, modified;
    StampsOfDictionary(created, modified);
    ZrAssoc assoc(&schema_, kV1Rows, created.c_str(), modified.c_str());
    ZrMasterDict master;
    ZrBase db;
    std::string text = "open " + N(OpenMasterAndBase(master, db, 1));
    text += ReadV1(db, ids);
    text += " | closedb " + N(db.Close());
    text += " closemaster " + N(master.Close());
    return text;
  });
  EXPECT_EQ(loaded,
            "open 0 | get 0 7 -5 first 0 | get 0 70000 32767 second 0 | closedb 0 closemaster 0");
}

// A database over a master whose open fails (its index file gone) leaves a
// base that is destroyed cleanly, and the master still open when it is
// destroyed closes its sub-dictionaries as a master.
TEST_F(VersionLoad, AFailedOpenOverAMasterLeavesABaseThatIsDestroyedCleanly) {
  IN_OWN_PROCESS();
  // In a new process, and in the one that made the dictionaries and still
  // holds the sub-dictionary from the master's creation.
  for (const bool sameProcess : {false, true}) {
    SCOPED_TRACE(sameProcess ? "same process" : "new process");
    root_ = std::string(dir_.path()) + (sameProcess ? "/same" : "/new");
    ASSERT_EQ(mkdir(root_.c_str(), 0700), 0);
    dictName_ = root_ + "/recs";
    dbName_ = root_ + "/db";
    const std::string made = Step([&] {
      std::string text = CreateMaster();
      if (!sameProcess) return text;
      text += std::remove((dbName_ + "/objects.idx").c_str()) == 0 ? " removed" : " kept";
      return text + " | " + FailedOpenOverMaster();
    });
    if (sameProcess) {
      EXPECT_EQ(made, "create 0 begin 0 add 0 link 0 end 0 close 0 master 0 db 0 close 0 removed | "
                      "open -5121 base gone | master gone");
      continue;
    }
    ASSERT_EQ(made, "create 0 begin 0 add 0 link 0 end 0 close 0 master 0 db 0 close 0");
    ASSERT_EQ(std::remove((dbName_ + "/objects.idx").c_str()), 0);
    EXPECT_EQ(Step([&] { return FailedOpenOverMaster(); }), "open -5121 base gone | master gone");
  }
}

// A new version of "Rec" made through the dictionary of the open database:
// an object loaded before it keeps its layout, is written by the
// description of its own version and refreshed in it; an object loaded
// after it, and a new one, have the layout of version 1, and the new one
// is stored in version 1. The open database's conversion then brings every
// record to version 1, and after a reopen every object reads in the new
// layout with the values written.
TEST_F(VersionLoad, ANewVersionMadeWhileTheDatabaseIsOpenServesItsLaterLoadsAndStores) {
  IN_OWN_PROCESS();
  const std::string stored = Step([&] { return CreateAndStore(); });
  const std::vector<ZrObjId> ids = Ids(stored);
  ASSERT_EQ(ids.size(), 2u) << stored;
  const std::string changed = Step([&] {
    ZrClassDict dict;
    ZrBase db;
    std::string text = "open " + N(OpenGeneric(dict, db, 2));
    ZrTransaction* transaction = Transaction(db);
    if (transaction == nullptr) return text + " <no transaction>";
    text += " tx " + N(transaction->Begin() >= 0 ? 0 : 1);
    ZrOnDemand first(ZrRef(ids[0], 0, ZrClassId(100, 0)), &db);
    ZrObject* held = nullptr;
    text += " get " + N(first.Get(held, nullptr, nullptr, 0));
    if (held == nullptr) return text;
    text += " |" + MakeVersion1(dict);
    ZrMemberAccessor access(held, ZrString("a"));
    text += " | held set " + N(access.Set(int32_t{8}));
    text += " store " + N(held->Store(FLAT, nullptr, nullptr));
    ZrRef heldRef;
    held->GetRef(heldRef);
    text += " class v" + N(heldRef.classId.version);
    text += " commit " + N(transaction->Commit() >= 0 ? 0 : 1);
    text += " tx " + N(transaction->Begin() >= 0 ? 0 : 1);
    text += " refresh " + N(held->Refresh(nullptr, nullptr));
    int32_t a = 0;
    int16_t c = 0;
    const int gotA = access.Get(a);
    const int gotC = access["c"].Get(c);
    text += " a " + N(gotA) + ":" + N(a) + " c " + N(gotC) + ":" + N(c);
    first.Unget(held, nullptr, nullptr);
    ZrOnDemand second(ZrRef(ids[1], 0, ZrClassId(100, 0)), &db);
    ZrObject* object = nullptr;
    text += " | get " + N(second.Get(object, nullptr, nullptr, 0));
    if (object == nullptr) return text;
    text += MembersV1(object);
    second.Unget(object, nullptr, nullptr);
    ZrMetaType* type = nullptr;
    text += " | newest " + N(dict.GetDesc(type, 100ul));
    ZrMetaPersClass* newest = type != nullptr ? type->Cast2ZrMetaPersClass() : nullptr;
    if (newest == nullptr) return text + " <no class>";
    text += " v" + N(newest->GetClassId().version);
    auto* made = static_cast<ZrObject*>(ZrCanonicMakeObject(newest, nullptr, nullptr, ZrNoSurrTuple, nullptr));
    if (made == nullptr) return text + " <not made>";
    ZrMemberAccessor fill(made, ZrString("a"));
    const int setA = fill.Set(int32_t{9});
    const int setC = fill["c"].Set(int32_t{100000});
    const int setName = fill["name"].Set(ZrString("third"));
    const int setD = fill["d"].Set(int32_t{4});
    text += " set " + N(setA) + N(setC) + N(setName) + N(setD);
    text += " assign " + N(made->Assign(&db, nullptr));
    text += " store " + N(made->Store(FLAT, nullptr, nullptr));
    ZrRef madeRef;
    made->GetRef(madeRef);
    text += " class v" + N(madeRef.classId.version);
    made->Forget(nullptr, nullptr);
    text += " commit " + N(transaction->Commit() >= 0 ? 0 : 1);
    const std::string firstRecord = StoredVersion(db, ids[0]);
    const std::string secondRecord = StoredVersion(db, ids[1]);
    const std::string madeRecord = StoredVersion(db, madeRef.id);
    text += " | records " + firstRecord + " " + secondRecord + " " + madeRecord;
    // The open database's conversion of its objects goes to the new version.
    text += " | convert " + N(ZrConvertAllObjects(&db));
    const std::string firstConverted = StoredVersion(db, ids[0]);
    const std::string secondConverted = StoredVersion(db, ids[1]);
    const std::string madeConverted = StoredVersion(db, madeRef.id);
    text += " records " + firstConverted + " " + secondConverted + " " + madeConverted;
    text += " | closedb " + N(db.Close());
    text += " closedict " + N(dict.Close());
    return text + " ids " + N(madeRef.id.base) + ":" + N(madeRef.id.low) + ":" + N(madeRef.id.high) + ";";
  });
  const std::vector<ZrObjId> third = Ids(changed);
  ASSERT_EQ(third.size(), 1u) << changed;
  EXPECT_EQ(changed.substr(0, changed.find(" ids ")),
            "open 0 tx 0 get 0 | begin 0 add 2020 v1 link 0 end 0 | held set 0 store 0 class v0 commit 0 tx 0 "
            "refresh 0 a 0:8 c 0:-5 | get 0 70000 32767 second 0 | newest 0 v1 set 0000 assign 0 store 0 class v1 "
            "commit 0 | records v0 v0 v1 | convert 0 records v1 v1 v1 | closedb 0 closedict 0");

  // The database has the dictionary's former revision: it is opened for
  // reading, by a process with the compiled class of version 1.
  const std::string reopened = ReadBackV1({ids[0], ids[1], third[0]});
  EXPECT_EQ(reopened,
            "open 0 | get 0 8 -5 first 0 | get 0 70000 32767 second 0 | get 0 9 100000 third 4 | closedb 0 "
            "closedict 0");
}

// A schema modification of the master's sub-dictionary that ends without
// a commit (aborted, or an end that fails because the master opened the
// sub-dictionary for reading) unloads the descriptions it had loaded, and
// an open of the sub-dictionary for writing of its own is refused while
// the master holds it for reading; a database of the master that made its
// bucket of "Rec" before goes on loading and storing objects of "Rec" in
// the layout of version 0.
TEST_F(VersionLoad, AnUncommittedChangeOfASubDictionaryLeavesTheMastersDatabaseUsable) {
  IN_OWN_PROCESS();
  gRecSchema = ZrString(dictName_.c_str());
  const std::string stored = Step([&] { return CreateMasterAndStore(); });
  const std::vector<ZrObjId> ids = Ids(stored);
  ASSERT_EQ(ids.size(), 2u) << stored;
  enum class Change { kAborted, kFailedEnd, kOwnOpen };
  const struct {
    Change change;
    const char* name;
    const char* expected;
  } cases[] = {
      {Change::kAborted, "aborted",
       "open 0 tx 0 get 0 c 0:-5 | begin 0 add 2020 abort 0 | get 0 c 0:32767 set 0 store 0 commit 0 | closedb 0 "
       "closemaster 0"},
      {Change::kFailedEnd, "failed end",
       "open 0 tx 0 get 0 c 0:-5 | begin 0 add 2020 end -305 | get 0 c 0:32767 set 0 store 0 commit 0 | closedb 0 "
       "closemaster 0"},
      {Change::kOwnOpen, "own open",
       "open 0 tx 0 get 0 c 0:-5 | own -2032 | get 0 c 0:32767 set 0 store 0 commit 0 | closedb 0 closemaster 0"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const std::string run = Step([&] {
      ZrMasterDict master;
      ZrBase db;
      int r = master.Connect(ZrString("LOCAL"));
      if (r == 0) r = master.Open(ZrString(masterName().c_str()), 4, nullptr, 0);
      if (r == 0) r = db.Connect(ZrString("LOCAL"));
      if (r == 0) r = db.Open(ZrString(dbName_.c_str()), 2, &master, 0);
      std::string text = "open " + N(r);
      ZrTransaction* transaction = Transaction(db);
      if (transaction == nullptr) return text + " <no transaction>";
      text += " tx " + N(transaction->Begin() >= 0 ? 0 : 1);
      auto readC = [&](const ZrObjId& id, bool edit) {
        ZrOnDemand od(ZrRef(id, 0, ZrClassId(100, 0)), &db);
        ZrObject* object = nullptr;
        std::string part = " get " + N(od.Get(object, nullptr, nullptr, 0));
        if (object == nullptr) return part;
        ZrMemberAccessor access(object, ZrString("c"));
        int16_t c = 0;
        const int got = access.Get(c);
        part += " c " + N(got) + ":" + N(c);
        if (edit) {
          int32_t a = 0;
          access["a"].Get(a);
          part += " set " + N(access.Set(a + 2));
          part += " store " + N(object->Store(FLAT, nullptr, nullptr));
        }
        od.Unget(object, nullptr, nullptr);
        return part;
      };
      text += readC(ids[0], false);
      if (row.change == Change::kOwnOpen) {
        // The sub-dictionary opened for writing beside the master's open,
        // which denies writers; should it open, version 1 is made there.
        ZrClassDict own;
        int opened = own.Connect(ZrString("LOCAL"));
        if (opened == 0) opened = own.Open(ZrString(dictName_.c_str()), 4, nullptr, 0);
        text += " | own " + N(opened);
        if (opened == 0) text += MakeVersion1(own) + " close " + N(own.Close());
        text += " |" + readC(ids[1], true);
        text += " commit " + N(transaction->Commit() >= 0 ? 0 : 1);
        text += " | closedb " + N(db.Close());
        text += " closemaster " + N(master.Close());
        return text;
      }
      ZrClassDict* sub = nullptr;
      if (master.GetDictionaryByName(ZrString(dictName_.c_str()), sub) != 0 || sub == nullptr)
        return text + " <no sub-dictionary>";
      text += " | begin " + N(sub->BeginModify());
      auto* desc = new ZrMetaPersClass(sub, nullptr, ZrNoSurrTuple);
      desc->SetName(ZrString("Rec"));
      Typed(*sub, desc, "a", kZrTypeLong);
      Typed(*sub, desc, "c", kZrTypeLong);
      unsigned short flags = 0;
      text += " add " + N(sub->AddDesc(desc, flags, 0, nullptr));
      text += row.change == Change::kAborted ? " abort " + N(sub->AbortModify()) : " end " + N(sub->EndModify());
      text += " |" + readC(ids[1], true);
      text += " commit " + N(transaction->Commit() >= 0 ? 0 : 1);
      text += " | closedb " + N(db.Close());
      text += " closemaster " + N(master.Close());
      return text;
    });
    EXPECT_EQ(run, row.expected);
  }
  // Every edit is stored: a process with the compiled class of version 0
  // reads them.
  const std::string read = Step([&] {
    std::string created, modified;
    StampsOfDictionary(created, modified);
    ZrAssoc assoc(&schema_, kV0Rows, created.c_str(), modified.c_str());
    ZrMasterDict master;
    ZrBase db;
    std::string text = "open " + N(OpenMasterAndBase(master, db, 1));
    ZrOnDemand od(ZrRef(ids[1], 0, ZrClassId(100, 0)), &db);
    ZrObject* object = nullptr;
    text += " get " + N(od.Get(object, nullptr, nullptr, 0));
    auto* rec = dynamic_cast<RecV0*>(object);
    if (rec != nullptr) text += " " + N(rec->a) + " " + N(rec->c) + " " + rec->name.StrGet();
    if (object != nullptr) od.Unget(object, nullptr, nullptr);
    text += " | closedb " + N(db.Close());
    text += " closemaster " + N(master.Close());
    return text;
  });
  EXPECT_EQ(read, "open 0 get 0 70006 32767 second | closedb 0 closemaster 0");
}

// An object loaded before a new version of "Rec" is made through the open
// dictionary keeps the layout of version 0; copied into a second database
// over the same dictionary, it is written by the description of its own
// version, and the copy reads in the layout of version 1 with its values.
TEST_F(VersionLoad, AnObjectOfAnOlderLayoutCopiedToAnotherDatabaseKeepsItsValues) {
  IN_OWN_PROCESS();
  const std::string stored = Step([&] { return CreateAndStore(); });
  const std::vector<ZrObjId> ids = Ids(stored);
  ASSERT_EQ(ids.size(), 2u) << stored;
  const std::string copied = Step([&] {
    const std::string otherName = root_ + "/other";
    ZrClassDict dict;
    int r = dict.Connect(ZrString("LOCAL"));
    if (r == 0) r = dict.Open(ZrString(dictName_.c_str()), 4, nullptr, 0);
    {
      ZrBase made;
      if (r == 0) r = made.Connect(ZrString("LOCAL"));
      if (r == 0) r = made.Create(ZrString(otherName.c_str()), ZrString(""), &dict, nullptr);
      if (r == 0) r = made.Close();
    }
    ZrBase db, other;
    if (r == 0) r = db.Connect(ZrString("LOCAL"));
    if (r == 0) r = db.Open(ZrString(dbName_.c_str()), 2, &dict, 0);
    if (r == 0) r = other.Connect(ZrString("LOCAL"));
    if (r == 0) r = other.Open(ZrString(otherName.c_str()), 2, &dict, 0);
    std::string text = "open " + N(r);
    ZrTransaction* transaction = Transaction(db);
    if (transaction == nullptr) return text + " <no transaction>";
    // The copy runs in the transaction of both databases.
    text += " join " + N(transaction->GetResource(&other) != nullptr
                             ? 0
                             : transaction->RegisterResource(&other, nullptr, nullptr));
    text += " tx " + N(transaction->Begin() >= 0 ? 0 : 1);
    ZrOnDemand first(ZrRef(ids[0], 0, ZrClassId(100, 0)), &db);
    ZrObject* held = nullptr;
    text += " get " + N(first.Get(held, nullptr, nullptr, 0));
    if (held == nullptr) return text;
    text += " |" + MakeVersion1(dict);
    text += " | copy " + N(held->Copy(&other, DEEP, 0));
    text += " commit " + N(transaction->Commit() >= 0 ? 0 : 1);
    first.Unget(held, nullptr, nullptr);
    text += " tx " + N(transaction->Begin() >= 0 ? 0 : 1);
    ZrMetaType* type = nullptr;
    dict.GetDesc(type, 100ul);
    ZrMetaPersClass* newest = type != nullptr ? type->Cast2ZrMetaPersClass() : nullptr;
    if (newest == nullptr) return text + " <no class>";
    {
      std::unique_ptr<ZrAllSet> extent(newest->MakeExtent(&other));
      if (extent == nullptr) return text + " <no extent>";
      extent->_Assign(other.CurrentTransactionResource());
      ZrObject* object = nullptr;
      for (int got = extent->baseGet(&object, 0, ZrSTART, nullptr, nullptr); got == 0;
           got = extent->baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
        text += " | copy" + MembersV1(object);
        extent->Unget(object, nullptr, nullptr);
      }
    }
    text += " commit " + N(transaction->Commit() >= 0 ? 0 : 1);
    text += " | close " + N(other.Close()) + N(db.Close()) + N(dict.Close());
    return text;
  });
  EXPECT_EQ(copied,
            "open 0 join 0 tx 0 get 0 | begin 0 add 2020 v1 link 0 end 0 | copy 0 commit 0 tx 0 | copy 7 -5 first 0 "
            "commit 0 | close 000");
}

// A class with an index over a member that lies elsewhere in the image of
// its new version: a new object of the new version stores its key, the
// conversion of the database brings every object to the new version with
// its key in the index once, and a change and a delete afterwards change
// the keys of the converted objects. (The keys of an image were read with
// the layout of another version: the store of the new object and the
// conversion of each old one failed with -2016, leaving the records in
// the old version.)
TEST_F(VersionLoad, AnIndexFollowsItsObjectsIntoTheNewVersionAndThroughTheConversion) {
  IN_OWN_PROCESS();
  const std::string stored = Step([&] { return CreateAndStore(true); });
  const std::vector<ZrObjId> ids = Ids(stored);
  ASSERT_EQ(ids.size(), 2u) << stored;
  ASSERT_EQ(ids[0].low, 1u);
  ASSERT_EQ(ids[1].low, 2u);
  const std::string changed = Step([&] {
    ZrClassDict dict;
    ZrBase db;
    std::string text = "open " + N(OpenGeneric(dict, db, 2));
    ZrTransaction* transaction = Transaction(db);
    if (transaction == nullptr) return text + " <no transaction>";
    text += " |" + MakeVersion1(dict, true);
    ZrMetaType* type = nullptr;
    ZrMetaPersClass* newest = dict.GetDesc(type, 100ul) == 0 && type != nullptr ? type->Cast2ZrMetaPersClass() : nullptr;
    if (newest == nullptr) return text + " <no class>";
    text += " | tx " + N(transaction->Begin() >= 0 ? 0 : 1);
    auto* made = static_cast<ZrObject*>(ZrCanonicMakeObject(newest, nullptr, nullptr, ZrNoSurrTuple, nullptr));
    if (made == nullptr) return text + " <not made>";
    ZrMemberAccessor fill(made, ZrString("name"));
    text += " set " + N(fill.Set(ZrString("third")));
    text += " assign " + N(made->Assign(&db, nullptr));
    text += " store " + N(made->Store(FLAT, nullptr, nullptr));
    const ZrObjId madeId = made->GetObjectId();
    made->Forget(nullptr, nullptr);
    text += " commit " + N(transaction->Commit());
    text += " |" + NameIndex(db, madeId);
    text += " | convert " + N(ZrConvertAllObjects(&db));
    text += " records " + StoredVersion(db, ids[0]) + " " + StoredVersion(db, ids[1]) + " " + StoredVersion(db, madeId);
    text += " |" + NameIndex(db, madeId);
    text += " | tx " + N(transaction->Begin() >= 0 ? 0 : 1);
    ZrOnDemand second(ZrRef(ids[1], 0, ZrClassId(100, 0)), &db);
    ZrObject* object = nullptr;
    text += " get " + N(second.Get(object, nullptr, nullptr, 0));
    if (object == nullptr) return text;
    ZrMemberAccessor access(object, ZrString("name"));
    text += " set " + N(access.Set(ZrString("renamed")));
    text += " store " + N(object->Store(FLAT, nullptr, nullptr));
    second.Unget(object, nullptr, nullptr);
    ZrOnDemand first(ZrRef(ids[0], 0, ZrClassId(100, 0)), &db);
    text += " delete " + N(first.Delete(FLAT, nullptr, nullptr));
    text += " commit " + N(transaction->Commit());
    text += " |" + NameIndex(db, madeId);
    text += " | closedb " + N(db.Close());
    text += " closedict " + N(dict.Close());
    return text;
  });
  EXPECT_EQ(changed,
            "open 0 | begin 0 add 2020 v1 link 0 end 0 | tx 0 set 0 assign 0 store 0 commit 0 | first:1 second:2 "
            "third:new | convert 0 records v1 v1 v1 | first:1 second:2 third:new | tx 0 get 0 set 0 store 0 delete 0 "
            "commit 0 | renamed:2 third:new | closedb 0 closedict 0");
}
