// The local database end to end: the runtime started over a configuration
// of its own, a dictionary and a database created in a fresh directory with
// an application class declared through a schema modification, a forked
// child that stores 10,000 objects of the class in one transaction, commits
// and is killed right after the commit returns; the parent reopens the
// database, loads every object by the reference the child wrote down before
// the commit, and walks the class extent by the member index in key order
// and reversed. Also a commit killed before each of its file writes in
// turn, which leaves all of its objects or none.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bksport.h"
#include "ownprocess.h"
#include "tempdir.h"
#include "zradmin.h"
#include "zrallset.h"
#include "zrassoc.h"
#include "zrclassdict.h"
#include "zrfactab.h"
#include "zridxdesc.h"
#include "zrinit.h"
#include "zrmember.h"
#include "zrmgr.h"
#include "zrobjreg.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrondemand.h"
#include "zrroot.h"
#include "zrtransaction.h"
#include "zrtypemgr.h"

namespace {

// Positioned writes left before the process kills itself at the next one;
// 0 leaves every write alone.
std::atomic<int> writesBeforeKill{0};
// Positioned writes left before the next one fails with EIO; 0 fails none.
std::atomic<int> writesBeforeFailure{0};
// The file whose write was made to fail.
char failedFile[512];
// Data synchronisations left before the process kills itself at the next
// one; 0 leaves every one alone.
std::atomic<int> syncsBeforeKill{0};

}  // namespace

// Every positioned file write of the program passes here (the storage
// library writes its files with pwrite): a countdown set by a test kills
// the process right before the write it names, another makes it fail.
extern "C" ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  if (writesBeforeKill.load() > 0 && writesBeforeKill.fetch_sub(1) == 1) raise(SIGKILL);
  if (writesBeforeFailure.load() > 0 && writesBeforeFailure.fetch_sub(1) == 1) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(link.c_str(), failedFile, sizeof failedFile - 1);
    failedFile[n > 0 ? n : 0] = '\0';
    errno = EIO;
    return -1;
  }
  using Write = ssize_t (*)(int, const void*, size_t, off_t);
  static Write real = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "pwrite"));
  return real != nullptr ? real(fd, buffer, count, offset) : -1;
}

// Every data synchronisation of the program passes here too (the recovery
// file's entries are synchronised with fdatasync).
extern "C" int fdatasync(int fd) {
  if (syncsBeforeKill.load() > 0 && syncsBeforeKill.fetch_sub(1) == 1) raise(SIGKILL);
  using Sync = int (*)(int);
  static Sync real = reinterpret_cast<Sync>(dlsym(RTLD_NEXT, "fdatasync"));
  return real != nullptr ? real(fd) : -1;
}

namespace {

const int kObjects = 10000;

// The value of object i: a permutation, so that key order is not store order.
int32_t ValueOf(int i) { return static_cast<int32_t>((i * 7919) % kObjects); }

// The application's class: the first class the dictionary numbers (100).
const ZrClassIdentifier kPartClass(0, 100, nullptr);

class Part : public ZrObject {
 public:
  Part() = default;
  Part(int32_t v, const char* n) : value(v), name(n) {}
  // The loading constructor a factory uses: bound to the database and the
  // object space entry from the start.
  Part(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry) : ZrObject(base, id, entry) {}
  const ZrClassIdentifier& GetClassIdentifier() const override { return kPartClass; }
  int32_t value = 0;
  ZrString name;
};

class PartExtent : public ZrAllSet {
 public:
  PartExtent(ZrBase* base, ZrTransaction* transaction) : ZrAllSet(base, transaction) {}
  const ZrClassIdentifier& GetDescIdentifier() const override { return kPartClass; }
};

// The factory row of Part, found through the dictionary's file name.
void* MakePart(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry, void* memory) {
  return memory != nullptr ? new (memory) Part(base, id, entry) : new Part(base, id, entry);
}
// The dictionary asks for the offsets without an object, as a schema
// compiler's table answers them: they are those of a sample.
int PartOffsets(const ZrClassIdentifier*, int, int index, void* object) {
  static const Part sample;
  const Part* part = object != nullptr ? static_cast<const Part*>(object) : &sample;
  const char* start = reinterpret_cast<const char*>(part);
  switch (index) {
    case 0: return static_cast<int>(reinterpret_cast<const char*>(&part->value) - start);
    case 1: return static_cast<int>(reinterpret_cast<const char*>(&part->name) - start);
    default: return 0;
  }
}
ZrFactoryTab kPartRows[] = {
    {&kPartClass, MakePart, PartOffsets, nullptr, nullptr, {0, 0, 0, 0, 0}, sizeof(Part), nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, {0, 0, 0, 0, 0}, 0, nullptr, nullptr}};
const ZrString kSchema("parts");  // the file name of the dictionary

// The stamp text of a factory association: "YYYY-MM-DD hh:mm:ss".
std::string StampText(const ZrDateTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.date.year, t.date.month, t.date.day, t.time.hour,
                t.time.minute, t.time.second);
  return text;
}

// The description of Part: a 32-bit member "value", a string member
// "name", and the index "byValue" over "value".
ZrMetaPersClass* PartDesc(ZrClassDict* dict) {
  auto* desc = new ZrMetaPersClass(dict, nullptr, ZrNoSurrTuple);
  desc->SetName(ZrString("Part"));
  auto* value = new ZrTypeMember(dict, nullptr, ZrNoSurrTuple);
  value->SetName(ZrString("value"));
  value->SetTypeId(kZrTypeLong);
  desc->AppendMember(value);
  auto* name = new ZrTypeMember(dict, nullptr, ZrNoSurrTuple);
  name->SetName(ZrString("name"));
  name->SetTypeId(kZrTypeString);
  desc->AppendMember(name);
  auto* key = new ZrIdxMemberEntry(dict, nullptr, ZrNoSurrTuple);
  key->SetMemberName(ZrString("value"));
  auto* definition = new ZrIdxDesc(dict, nullptr, ZrNoSurrTuple);
  definition->SetClassName(ZrString("Part"));
  definition->SetIndexName(ZrString("byValue"));
  definition->AppendIdxEntry(key);
  auto* index = new ZrIndexDesc(dict, nullptr, ZrNoSurrTuple);
  index->SetIndexName(ZrString("byValue"));
  index->SetDesc(definition);
  desc->AppendIdxDesc(index);
  return desc;
}

// The runtime over a configuration of its own in `root`; objects reach
// their databases through the bucket registry's door.
bool StartRuntime(const std::string& root, ZrTransactionBehavior behaviour = ZrSingleTransaction) {
  std::ofstream(root + "/test.cfg") << "";
  setenv("ZRINIFILE", (root + "/test.cfg").c_str(), 1);
  if (InitZARN(behaviour, "app", 1) < 0) return false;
  ZrSetObjectRegistry(ZrMgr::ObjectDoor());
  return true;
}
void StopRuntime() {
  ZrSetObjectRegistry(nullptr);
  DeinitZARN();
}

// The database check finds no damage in the database's files.
void ExpectNoDamage(const std::string& dbName) {
  ZrBase checked;
  ASSERT_EQ(checked.Connect(ZrString("LOCAL")), 0);
  EXPECT_EQ(checked.DatabaseCheck(ZrString(dbName.c_str()), 0, nullptr), 0);
}

}  // namespace

// The child opens the dictionary and the database the parent created,
// stores and commits the parts and dies; the parent finds every part with
// its value by reference and walks the extent by the member index both ways
// (the reversed walk ends on the first key).
TEST(LocalDatabase, ObjectsStoredByAKilledChildAreLoadedAndWalkedByIndex) {
  IN_OWN_PROCESS();
  TempDir dir;
  const std::string root = dir.path();
  ASSERT_TRUE(StartRuntime(root));
  const std::string dictName = root + "/parts";
  const std::string dbName = root + "/db";
  std::string created, modified;
  {
    // Declare the class, create the dictionary and the database.
    ZrClassDict dict;
    ASSERT_EQ(dict.Connect(ZrString("LOCAL")), 0);
    ASSERT_EQ(dict.Create(ZrString(dictName.c_str()), 4, 0, nullptr), 0);
    ASSERT_EQ(dict.BeginModify(), 0);
    unsigned short flags = 0;
    ZrMetaPersClass* desc = PartDesc(&dict);
    ASSERT_EQ(dict.AddDesc(desc, flags, 0, nullptr), 0);
    ASSERT_EQ(desc->GetClassId().number, 100);
    ASSERT_EQ(dict.Link(), 0);
    ASSERT_EQ(dict.EndModify(), 0);
    // The factory association of the application carries the dictionary's
    // stamps, as a schema compiler writes them.
    ZrDictVersInfo stamps;
    ASSERT_EQ(dict.GetAdmin()->GetDictVersInfo(stamps), 0);
    created = StampText(stamps.time1);
    modified = StampText(stamps.time2);
    ZrBase base;
    ASSERT_EQ(base.Connect(ZrString("LOCAL")), 0);
    ASSERT_EQ(base.Create(ZrString(dbName.c_str()), ZrString(""), &dict, nullptr), 0);
    ASSERT_EQ(base.Close(), 0);
    ASSERT_EQ(dict.Close(), 0);
  }
  ZrAssoc partAssoc(&kSchema, kPartRows, created.c_str(), modified.c_str());
  const std::string refs = root + "/refs";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Store 10,000 parts in one transaction, commit, die.
    ZrClassDict dict;
    if (dict.Connect(ZrString("LOCAL")) != 0 || dict.Open(ZrString(dictName.c_str()), 4, nullptr, 1) != 0) _exit(2);
    ZrBase db;
    if (db.Connect(ZrString("LOCAL")) != 0 || db.Open(ZrString(dbName.c_str()), 2, &dict, 1) != 0) _exit(3);
    // The transaction of the process's single-transaction behaviour, which
    // the database's resource belongs to.
    ZrTransactionResource* resource = db.CurrentTransactionResource();
    ZrTransaction* transaction = resource != nullptr ? resource->GetTransaction() : nullptr;
    if (transaction == nullptr || transaction->Begin() < 0) _exit(4);
    std::FILE* out = std::fopen(refs.c_str(), "w");
    for (int i = 0; i < kObjects; ++i) {
      auto* part = new Part(ValueOf(i), "part");
      const int assigned = part->Assign(&db, nullptr);
      const int stored = assigned != 0 ? assigned : part->Store(FLAT, nullptr, nullptr);
      if (assigned != 0 || stored < 0) {
        std::fprintf(stderr, "object %d: assign %d, store %d\n", i, assigned, stored);
        _exit(5);
      }
      std::fprintf(out, "%u %u %d\n", static_cast<unsigned>(part->GetObjectId().base),
                   static_cast<unsigned>(part->GetObjectId().low), static_cast<int>(part->value));
      part->Forget(nullptr, nullptr);
    }
    std::fclose(out);
    if (transaction->Commit() < 0) _exit(6);
    raise(SIGKILL);
    _exit(7);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  {
    // Reopen, load each part by its reference, walk the extent by the index.
    ZrClassDict dict;
    ASSERT_EQ(dict.Connect(ZrString("LOCAL")), 0);
    ASSERT_EQ(dict.Open(ZrString(dictName.c_str()), 4, nullptr, 1), 0);
    ZrBase db;
    ASSERT_EQ(db.Connect(ZrString("LOCAL")), 0);
    ASSERT_EQ(db.Open(ZrString(dbName.c_str()), 2, &dict, 1), 0);
    std::ifstream in(refs);
    unsigned record = 0, low = 0;
    int value = 0, loaded = 0;
    while (in >> record >> low >> value) {
      ZrOnDemand od(ZrRef(ZrObjId(record, low, 0), 0, ZrClassId(100, 0)), &db);
      ZrObject* object = nullptr;
      ASSERT_EQ(od.Get(object, nullptr, nullptr, 0), 0) << record << " " << low;
      EXPECT_EQ(static_cast<Part*>(object)->value, value);
      od.Unget(object, nullptr, nullptr);
      ++loaded;
    }
    EXPECT_EQ(loaded, kObjects);
    {
      // The extent goes before the database closes: it gives back its cursor.
      PartExtent extent(&db, nullptr);
      for (int order : {0, 1}) {
        ASSERT_EQ(extent.SortBy(ZrString("value"), static_cast<ZrSortOp>(order)), 0);
        int seen = 0;
        int32_t previous = order == 0 ? -1 : kObjects;
        ZrObject* object = nullptr;
        for (int result = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr); result == 0;
             result = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
          const int32_t v = static_cast<Part*>(object)->value;
          EXPECT_TRUE(order == 0 ? v > previous : v < previous) << v;
          previous = v;
          ++seen;
          extent.Unget(object, nullptr, nullptr);
        }
        EXPECT_EQ(seen, kObjects) << "sort order " << order << ", last " << previous;
      }
    }
    EXPECT_EQ(db.Close(), 0);
    EXPECT_EQ(dict.Close(), 0);
  }
  // The database check finds no damage in the files the killed child left.
  ASSERT_NO_FATAL_FAILURE(ExpectNoDamage(dbName));
  StopRuntime();
}

// A dictionary created in one process and opened in another: the class
// description loaded from the dictionary's file has its members (they are
// stored with it and loaded back into its member set), and destroying the
// dictionary unloads its descriptions before freeing either class table.
TEST(LocalDatabase, ADatabaseCreatedByOneProcessOpensInAnother) {
  IN_OWN_PROCESS();
  TempDir dir;
  const std::string root = dir.path();
  ASSERT_TRUE(StartRuntime(root));
  const std::string dictName = root + "/parts";
  const std::string dbName = root + "/db";
  const std::string stampFile = root + "/stamps";
  // Each step in a process of its own: create, then open.
  auto inChild = [](auto body) {
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
  };
  ASSERT_EQ(inChild([&] {
              ZrClassDict dict;
              if (dict.Connect(ZrString("LOCAL")) != 0) return 1;
              if (dict.Create(ZrString(dictName.c_str()), 4, 0, nullptr) != 0) return 2;
              if (dict.BeginModify() != 0) return 3;
              unsigned short flags = 0;
              if (dict.AddDesc(PartDesc(&dict), flags, 0, nullptr) != 0) return 4;
              if (dict.Link() != 0 || dict.EndModify() != 0) return 5;
              ZrDictVersInfo stamps;
              if (dict.GetAdmin()->GetDictVersInfo(stamps) != 0) return 9;
              std::ofstream(stampFile) << StampText(stamps.time1) << "\n" << StampText(stamps.time2) << "\n";
              ZrBase base;
              if (base.Connect(ZrString("LOCAL")) != 0) return 6;
              if (base.Create(ZrString(dbName.c_str()), ZrString(""), &dict, nullptr) != 0) return 7;
              return base.Close() != 0 || dict.Close() != 0 ? 8 : 0;
            }),
            0);
  // Opened without and with class factories (with them, the opening
  // process registers its factory association with the dictionary's stamps,
  // as a schema compiler writes them).
  for (unsigned short usesFactory : {0, 1}) {
    EXPECT_EQ(inChild([&] {
                std::ifstream in(stampFile);
                std::string created, modified;
                std::getline(in, created);
                std::getline(in, modified);
                ZrAssoc partAssoc(&kSchema, kPartRows, created.c_str(), modified.c_str());
                ZrClassDict dict;
                if (dict.Connect(ZrString("LOCAL")) != 0) return 1;
                if (dict.Open(ZrString(dictName.c_str()), 4, nullptr, usesFactory) != 0) return 2;
                ZrBase db;
                if (db.Connect(ZrString("LOCAL")) != 0) return 3;
                if (db.Open(ZrString(dbName.c_str()), 2, &dict, usesFactory) != 0) return 4;
                ZrMetaType* desc = nullptr;
                if (dict.GetDesc(desc, 100UL) != 0 || desc == nullptr) return 5;
                ZrMetaPersClass* part = desc->Cast2ZrMetaPersClass();
                if (part == nullptr || part->GetNumMember() != 2) return 6;
                return db.Close() != 0 || dict.Close() != 0 ? 7 : 0;
              }),
              0)
        << "uses factory " << usesFactory;
  }
  StopRuntime();
}

// Opens the dictionary and the database in `root` with the class factories
// and loads the part numbered 0 by its identifier `low`, then walks the
// class extent: the failures as test failures, the parts walked in `count`.
void LoadParts(const std::string& root, unsigned low, int& count) {
  count = 0;
  std::ifstream in(root + "/stamps");
  std::string created, modified;
  std::getline(in, created);
  std::getline(in, modified);
  ZrAssoc partAssoc(&kSchema, kPartRows, created.c_str(), modified.c_str());
  ZrClassDict dict;
  ASSERT_EQ(dict.Connect(ZrString("LOCAL")), 0);
  ASSERT_EQ(dict.Open(ZrString((root + "/parts").c_str()), 4, nullptr, 1), 0);
  ZrBase db;
  ASSERT_EQ(db.Connect(ZrString("LOCAL")), 0);
  ASSERT_EQ(db.Open(ZrString((root + "/db").c_str()), 2, &dict, 1), 0);
  ZrOnDemand od(ZrRef(ZrObjId(0, low, 0), 0, ZrClassId(100, 0)), &db);
  ZrObject* loaded = nullptr;
  ASSERT_EQ(od.Get(loaded, nullptr, nullptr, 0), 0);
  auto* part = dynamic_cast<Part*>(loaded);
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->value, 0);
  EXPECT_STREQ(part->name.StrGet(), "part 0");
  od.Unget(loaded, nullptr, nullptr);
  {
    PartExtent extent(&db, nullptr);
    ZrObject* object = nullptr;
    for (int r = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr); r == 0;
         r = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr), ++count) {
      auto* walked = dynamic_cast<Part*>(object);
      ASSERT_NE(walked, nullptr);
      EXPECT_EQ(std::string(walked->name.StrGet()), "part " + std::to_string(walked->value));
      extent.Unget(object, nullptr, nullptr);
    }
  }
  EXPECT_EQ(db.Close(), 0);
  EXPECT_EQ(dict.Close(), 0);
}

// The application's road: the dictionary (the class without index) and the
// database created, opened with the class factories, parts stored in one
// transaction, committed and closed; opened again in the same process, a
// part loaded by its reference and the class extent walked; then the same
// in a freshly started program, whose libraries lie at other addresses. The
// records of the dictionary's descriptions carry ZrObject's own stored
// members (identifier, base, link count), for which the descriptions'
// offsets functions know no place: were they read from and written into
// the object's first bytes, each record would carry the storing process's
// virtual table pointer, harmless in that process and its forks, and the
// new program's first load of a description would crash.
TEST(LocalDatabase, PartsStoredWithFactoriesLoadAfterReopeningAndInANewProgram) {
  IN_OWN_PROCESS();
  TempDir dir;
  const std::string root = dir.path();
  ASSERT_TRUE(StartRuntime(root));
  const int kParts = 300;
  {
    ZrClassDict dict;
    ASSERT_EQ(dict.Connect(ZrString("LOCAL")), 0);
    ASSERT_EQ(dict.Create(ZrString((root + "/parts").c_str()), 4, 0, nullptr), 0);
    ASSERT_EQ(dict.BeginModify(), 0);
    auto* desc = new ZrMetaPersClass(&dict, nullptr, ZrNoSurrTuple);
    desc->SetName(ZrString("Part"));
    for (auto member : {std::make_pair("value", kZrTypeLong), std::make_pair("name", kZrTypeString)}) {
      auto* typed = new ZrTypeMember(&dict, nullptr, ZrNoSurrTuple);
      typed->SetName(ZrString(member.first));
      typed->SetTypeId(member.second);
      desc->AppendMember(typed);
    }
    unsigned short flags = 0;
    ASSERT_EQ(dict.AddDesc(desc, flags, 0, nullptr), 0);
    ASSERT_EQ(dict.Link(), 0);
    ASSERT_EQ(dict.EndModify(), 0);
    ZrDictVersInfo stamps;
    ASSERT_EQ(dict.GetAdmin()->GetDictVersInfo(stamps), 0);
    std::ofstream(root + "/stamps") << StampText(stamps.time1) << "\n" << StampText(stamps.time2) << "\n";
    ZrBase base;
    ASSERT_EQ(base.Connect(ZrString("LOCAL")), 0);
    ASSERT_EQ(base.Create(ZrString((root + "/db").c_str()), ZrString(""), &dict, nullptr), 0);
    ASSERT_EQ(base.Close(), 0);
    ASSERT_EQ(dict.Close(), 0);
  }
  unsigned low = 0;
  {
    std::ifstream in(root + "/stamps");
    std::string created, modified;
    std::getline(in, created);
    std::getline(in, modified);
    ZrAssoc partAssoc(&kSchema, kPartRows, created.c_str(), modified.c_str());
    ZrClassDict dict;
    ASSERT_EQ(dict.Connect(ZrString("LOCAL")), 0);
    ASSERT_EQ(dict.Open(ZrString((root + "/parts").c_str()), 4, nullptr, 1), 0);
    ZrBase db;
    ASSERT_EQ(db.Connect(ZrString("LOCAL")), 0);
    ASSERT_EQ(db.Open(ZrString((root + "/db").c_str()), 2, &dict, 1), 0);
    ZrTransaction* transaction = db.CurrentTransactionResource()->GetTransaction();
    ASSERT_GE(transaction->Begin(), 0);
    for (int i = 0; i < kParts; ++i) {
      auto* part = new Part(i, ("part " + std::to_string(i)).c_str());
      ASSERT_EQ(part->Assign(&db, nullptr), 0);
      ASSERT_GE(part->Store(FLAT, nullptr, nullptr), 0);
      if (i == 0) low = part->GetObjectId().low;
      part->Forget(nullptr, nullptr);
    }
    ASSERT_GE(transaction->Commit(), 0);
    EXPECT_EQ(db.Close(), 0);
    EXPECT_EQ(dict.Close(), 0);
  }
  int count = 0;
  LoadParts(root, low, count);
  EXPECT_EQ(count, kParts);
  // The new program: this test program again, on the helper test below.
  std::ofstream(root + "/first") << low << "\n";
  std::fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("ZR_TEST_PARTS_DIR", root.c_str(), 1);
    char self[] = "/proc/self/exe";
    char filter[] = "--gtest_filter=LocalDatabase.DISABLED_PartsOfAnotherProgramLoad";
    char disabled[] = "--gtest_also_run_disabled_tests";
    char* argv[] = {self, filter, disabled, nullptr};
    execv(self, argv);
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  StopRuntime();
}

// The second half of the test above, in the program it starts.
TEST(LocalDatabase, DISABLED_PartsOfAnotherProgramLoad) {
  const char* root = std::getenv("ZR_TEST_PARTS_DIR");
  if (root == nullptr) GTEST_SKIP() << "run by PartsStoredWithFactoriesLoadAfterReopeningAndInANewProgram";
  ASSERT_TRUE(StartRuntime(root));
  unsigned low = 0;
  std::ifstream(std::string(root) + "/first") >> low;
  int count = 0;
  LoadParts(root, low, count);
  EXPECT_EQ(count, 300);
  StopRuntime();
}

namespace {

// Opens the dictionary and the database: 0 or the failing code.
int OpenParts(ZrClassDict& dict, ZrBase& db, const std::string& dictName, const std::string& dbName) {
  int r = dict.Connect(ZrString("LOCAL"));
  if (r == 0) r = dict.Open(ZrString(dictName.c_str()), 4, nullptr, 1);
  if (r == 0) r = db.Connect(ZrString("LOCAL"));
  if (r == 0) r = db.Open(ZrString(dbName.c_str()), 2, &dict, 1);
  return r;
}

// The parts of the extent walked by identifier and by the member index:
// both counts, and how many carry a value from `low` up to `low` + 999.
struct PartCounts {
  int byId = 0;
  int byIndex = 0;
  int inRange = 0;
};
PartCounts CountParts(ZrBase& db, int32_t low) {
  PartCounts counts;
  PartExtent extent(&db, nullptr);
  ZrObject* object = nullptr;
  for (int r = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr); r == 0;
       r = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
    ++counts.byId;
    const int32_t v = static_cast<Part*>(object)->value;
    if (v >= low && v < low + 1000) ++counts.inRange;
    extent.Unget(object, nullptr, nullptr);
  }
  if (extent.SortBy(ZrString("value"), static_cast<ZrSortOp>(0)) != 0) return counts;
  for (int r = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr); r == 0;
       r = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
    ++counts.byIndex;
    extent.Unget(object, nullptr, nullptr);
  }
  return counts;
}

// Creates the parts dictionary and a database of it; the dictionary's
// stamps for the class's association.
void MakePartsDatabase(const std::string& dictName, const std::string& dbName, std::string& created,
                             std::string& modified) {
  {
    ZrClassDict dict;
    ASSERT_EQ(dict.Connect(ZrString("LOCAL")), 0);
    ASSERT_EQ(dict.Create(ZrString(dictName.c_str()), 4, 0, nullptr), 0);
    ASSERT_EQ(dict.BeginModify(), 0);
    unsigned short flags = 0;
    ASSERT_EQ(dict.AddDesc(PartDesc(&dict), flags, 0, nullptr), 0);
    ASSERT_EQ(dict.Link(), 0);
    ASSERT_EQ(dict.EndModify(), 0);
    ZrDictVersInfo stamps;
    ASSERT_EQ(dict.GetAdmin()->GetDictVersInfo(stamps), 0);
    created = StampText(stamps.time1);
    modified = StampText(stamps.time2);
    ZrBase base;
    ASSERT_EQ(base.Connect(ZrString("LOCAL")), 0);
    ASSERT_EQ(base.Create(ZrString(dbName.c_str()), ZrString(""), &dict, nullptr), 0);
    ASSERT_EQ(base.Close(), 0);
    ASSERT_EQ(dict.Close(), 0);
  }
}

// Enables the database's recovery log (the class's association must
// stand).
void EnableRecoveryLog(const std::string& dictName, const std::string& dbName) {
  {
    ZrClassDict dict;
    ZrBase db;
    ASSERT_EQ(OpenParts(dict, db, dictName, dbName), 0);
    ASSERT_EQ(db.EnableRecovery(), 0);
    ASSERT_EQ(db.Close(), 0);
    ASSERT_EQ(dict.Close(), 0);
  }
}

}  // namespace

// A child stores 1,000 parts in one outermost commit and is killed right
// before the first file write of the commit, then, in the next round,
// before the second, and so on until a commit gets through all its writes
// (the data file's and the index file's follow the synchronised log at
// the close): the kills fall in the recovery log's write, in the data
// file's and in the index file's. After each round the parent finds the round's parts
// all there or none, and the extent walked by identifier and by the member
// index holds the same parts; at the end the database check finds no
// damage.
TEST(LocalDatabase, ACommitKilledBeforeAnyOfItsWritesLeavesAllOrNone) {
  IN_OWN_PROCESS();
  TempDir dir;
  const std::string root = dir.path();
  ASSERT_TRUE(StartRuntime(root));
  const std::string dictName = root + "/parts";
  const std::string dbName = root + "/db";
  std::string created, modified;
  ASSERT_NO_FATAL_FAILURE(MakePartsDatabase(dictName, dbName, created, modified));
  ZrAssoc partAssoc(&kSchema, kPartRows, created.c_str(), modified.c_str());
  // With the recovery log a commit over the data file and the index file
  // is one piece.
  ASSERT_NO_FATAL_FAILURE(EnableRecoveryLog(dictName, dbName));
  const int kRounds = 400;  // far more than the writes of one commit
  int committed = 0;
  int kills = 0;
  int killedNone = 0;
  int killedAll = 0;
  bool completed = false;
  for (int round = 1; round <= kRounds && !completed; ++round) {
    SCOPED_TRACE(round);
    const int32_t low = round * 1000;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ZrClassDict dict;
      ZrBase db;
      if (OpenParts(dict, db, dictName, dbName) != 0) _exit(2);
      ZrTransactionResource* resource = db.CurrentTransactionResource();
      ZrTransaction* transaction = resource != nullptr ? resource->GetTransaction() : nullptr;
      if (transaction == nullptr || transaction->Begin() < 0) _exit(3);
      for (int i = 0; i < 1000; ++i) {
        auto* part = new Part(low + i, "part");
        if (part->Assign(&db, nullptr) != 0 || part->Store(FLAT, nullptr, nullptr) < 0) _exit(4);
        part->Forget(nullptr, nullptr);
      }
      writesBeforeKill.store(round);
      if (transaction->Commit() < 0) _exit(5);
      // The commit's blocks reach the files behind its synchronised log
      // entry, at the next begin or at the close: the count goes on
      // through the close.
      db.Close();
      writesBeforeKill.store(0);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    ASSERT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
    if (killed) ++kills;
    completed = !killed;
    ZrClassDict dict;
    ZrBase db;
    ASSERT_EQ(OpenParts(dict, db, dictName, dbName), 0);
    const PartCounts counts = CountParts(db, low);
    EXPECT_TRUE(counts.inRange == 0 || counts.inRange == 1000) << counts.inRange;
    if (completed) { EXPECT_EQ(counts.inRange, 1000); }
    if (killed && counts.inRange == 0) ++killedNone;
    if (killed && counts.inRange == 1000) ++killedAll;
    committed += counts.inRange;
    EXPECT_EQ(counts.byId, committed);
    EXPECT_EQ(counts.byIndex, committed);
    EXPECT_EQ(db.Close(), 0);
    EXPECT_EQ(dict.Close(), 0);
  }
  EXPECT_TRUE(completed);
  // Kills fell before the commit's log was written (nothing) and after it
  // (everything, replayed at the reopen).
  EXPECT_GE(killedNone, 1);
  EXPECT_GE(killedAll, 1);
  EXPECT_EQ(kills, killedNone + killedAll);
  ASSERT_NO_FATAL_FAILURE(ExpectNoDamage(dbName));
  StopRuntime();
}

// A child stores 1,000 parts in one outermost commit whose first file write
// fails with EIO, then, in the next round, whose second one fails, and so on
// until a commit gets through all its writes. A commit whose recovery log
// could not be written answers the failure and leaves none of its parts,
// by identifier or by the member index, also after the parent reopened the
// database and its recovery ran. A failed write of a database file behind
// the complete log (the files are written at the close that follows the
// commit) cannot be undone, as the log holds only the new
// contents: the commit answers success, and the reopen's recovery carries
// all of it out. A commit that answers success leaves all of them, one
// that answers a failure none. At the end the database check finds no
// damage.
TEST(LocalDatabase, ACommitWhoseFileWriteFailsAnswersTheFailureAndLeavesAllOrNone) {
  IN_OWN_PROCESS();
  TempDir dir;
  const std::string root = dir.path();
  ASSERT_TRUE(StartRuntime(root));
  const std::string dictName = root + "/parts";
  const std::string dbName = root + "/db";
  std::string created, modified;
  ASSERT_NO_FATAL_FAILURE(MakePartsDatabase(dictName, dbName, created, modified));
  ZrAssoc partAssoc(&kSchema, kPartRows, created.c_str(), modified.c_str());
  // With the recovery log a commit over the data file and the index file
  // is one piece.
  ASSERT_NO_FATAL_FAILURE(EnableRecoveryLog(dictName, dbName));
  const int kRounds = 400;  // far more than the writes of one commit
  int committed = 0;
  int failures = 0;
  int failedAfterLog = 0;
  bool completed = false;
  for (int round = 1; round <= kRounds && !completed; ++round) {
    SCOPED_TRACE(round);
    const int32_t low = round * 1000;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ZrClassDict dict;
      ZrBase db;
      if (OpenParts(dict, db, dictName, dbName) != 0) _exit(2);
      ZrTransactionResource* resource = db.CurrentTransactionResource();
      ZrTransaction* transaction = resource != nullptr ? resource->GetTransaction() : nullptr;
      if (transaction == nullptr || transaction->Begin() < 0) _exit(3);
      for (int i = 0; i < 1000; ++i) {
        auto* part = new Part(low + i, "part");
        if (part->Assign(&db, nullptr) != 0 || part->Store(FLAT, nullptr, nullptr) < 0) _exit(4);
        part->Forget(nullptr, nullptr);
      }
      writesBeforeFailure.store(round);
      const int result = transaction->Commit();
      const bool failed = writesBeforeFailure.load() == 0;
      const bool inLog = std::strstr(failedFile, ".rcy") != nullptr;
      // The commit's blocks reach the files behind its synchronised log
      // entry, at the next begin or at the close: the count goes on
      // through the close, after the commit answered.
      if (!failed && result >= 0) db.Close();
      const bool failedAtClose = !failed && writesBeforeFailure.load() == 0;
      writesBeforeFailure.store(0);
      // 0: committed without a failed write; 10: a failed write of the
      // recovery log answered; 12: a failed write of a database file
      // answered; 13: a failed write of a database file and the commit
      // stands (also at the close); 14: a failed write of the log at the
      // close, the commit standing; 11: a failed write of the log and the
      // commit answered success.
      if (failedAtClose) _exit(std::strstr(failedFile, ".rcy") != nullptr ? 14 : 13);
      if (!failed) _exit(result < 0 ? 5 : 0);
      _exit(result >= 0 ? (inLog ? 11 : 13) : inLog ? 10 : 12);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    const int code = WEXITSTATUS(status);
    ASSERT_TRUE(code == 0 || code == 10 || code == 12 || code == 13 || code == 14) << code;
    completed = code == 0;
    if (code == 10) ++failures;
    if (code == 13) ++failedAfterLog;
    ZrClassDict dict;
    ZrBase db;
    ASSERT_EQ(OpenParts(dict, db, dictName, dbName), 0);
    const PartCounts counts = CountParts(db, low);
    // What a commit answers is what the reopened database holds.
    EXPECT_EQ(counts.inRange, code == 0 || code == 13 || code == 14 ? 1000 : 0);
    committed += counts.inRange;
    EXPECT_EQ(counts.byId, committed);
    EXPECT_EQ(counts.byIndex, committed);
    EXPECT_EQ(db.Close(), 0);
    EXPECT_EQ(dict.Close(), 0);
  }
  EXPECT_TRUE(completed);
  EXPECT_GE(failures, 1);
  EXPECT_GE(failedAfterLog, 1);
  ASSERT_NO_FATAL_FAILURE(ExpectNoDamage(dbName));
  StopRuntime();
}

namespace {

// An identifier as one number.
uint64_t IdNumber(uint32_t low, uint16_t high) { return (uint64_t{high} << 32) | low; }

// What a writer of the child writes down: an identifier drawn ('d'), or
// its part's commit answered ('c').
struct Drawn {
  char kind;
  uint32_t record, low;
  uint16_t high;
};

// Four threads of the child, each with a transaction of its own, commit
// one part per transaction until the process is killed; the countdown
// starts once `drawnBeforeKill` identifiers were drawn.
[[noreturn]] void DrawAndCommit(const std::string& dictName, const std::string& dbName, int channel,
                                int drawnBeforeKill, int writes, int syncs, int32_t firstValue) {
  ZrClassDict dict;
  ZrBase db;
  if (OpenParts(dict, db, dictName, dbName) != 0) _exit(2);
  std::atomic<int> drawn{0};
  if (drawnBeforeKill == 0) {
    writesBeforeKill.store(writes);
    syncsBeforeKill.store(syncs);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      ZrTransaction transaction;
      if (transaction.RegisterResource(&db, nullptr, nullptr) != 0) _exit(3);
      for (int i = 0; i < 500; ++i) {
        if (transaction.Begin() != 1) _exit(4);
        auto* part = new Part(firstValue + t * 500 + i, "part");
        if (part->Assign(&db, &transaction) != 0) _exit(5);
        const ZrObjId id = part->GetObjectId();
        Drawn note{'d', id.base, id.low, id.high};
        if (write(channel, &note, sizeof note) != sizeof note) _exit(6);
        if (drawn.fetch_add(1) + 1 == drawnBeforeKill) {
          writesBeforeKill.store(writes);
          syncsBeforeKill.store(syncs);
        }
        if (part->Store(FLAT, nullptr, nullptr) < 0) _exit(7);
        part->Forget(nullptr, nullptr);
        if (transaction.Commit() != 0) _exit(8);
        note.kind = 'c';
        if (write(channel, &note, sizeof note) != sizeof note) _exit(9);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  _exit(10);
}

}  // namespace

namespace {

// A parts database with the recovery log on, in a directory of its own,
// for the tests of identifiers drawn before a process ends.
struct DrawnParts {
  TempDir dir;
  std::string dictName, dbName, created, modified;
  std::unique_ptr<ZrAssoc> assoc;
  void Make() {
    ASSERT_TRUE(StartRuntime(dir.path(), ZrMultipleTransactions));
    dictName = dir.path() + "/parts";
    dbName = dir.path() + "/db";
    ASSERT_NO_FATAL_FAILURE(MakePartsDatabase(dictName, dbName, created, modified));
    assoc = std::make_unique<ZrAssoc>(&kSchema, kPartRows, created.c_str(), modified.c_str());
    ASSERT_NO_FATAL_FAILURE(EnableRecoveryLog(dictName, dbName));
  }
  // The parent's own parts, over more than two blocks: none of their
  // identifiers is in `handedOut`; then the database check finds no damage.
  void CommitOwnParts(std::set<uint64_t>& handedOut) {
    {
      ZrClassDict dict;
      ZrBase db;
      ASSERT_EQ(OpenParts(dict, db, dictName, dbName), 0);
      ZrTransaction transaction;
      ASSERT_EQ(transaction.RegisterResource(&db, nullptr, nullptr), 0);
      for (int i = 0; i < 250; ++i) {
        ASSERT_EQ(transaction.Begin(), 1);
        auto* part = new Part(i, "part");
        ASSERT_EQ(part->Assign(&db, &transaction), 0);
        const ZrObjId id = part->GetObjectId();
        EXPECT_TRUE(handedOut.insert(IdNumber(id.low, id.high)).second) << id.low;
        ASSERT_GE(part->Store(FLAT, nullptr, nullptr), 0);
        part->Forget(nullptr, nullptr);
        ASSERT_EQ(transaction.Commit(), 0);
      }
      EXPECT_EQ(db.Close(), 0);
      EXPECT_EQ(dict.Close(), 0);
    }
    ASSERT_NO_FATAL_FAILURE(ExpectNoDamage(dbName));
  }
};

}  // namespace

// Identifiers come in blocks of 100 whose high-water mark is in the
// recovery file before the block is handed out. Four writer threads of a
// child commit one part per transaction and the child is killed at the
// k-th file write, or the k-th data synchronisation, after the first, the
// 100th or the 200th identifier was drawn (in the first three blocks of its
// opening). Each identifier a writer draws is written down at once, each
// part as soon as its commit answered. After each kill the parent reopens
// the database and loads every part whose commit answered; across all
// rounds and the parent's own parts at the end, no identifier is ever
// handed out twice, and the database check finds no damage.
TEST(LocalDatabase, IdentifiersDrawnBeforeAKillAreNeverHandedOutAgain) {
  IN_OWN_PROCESS();
  DrawnParts parts;
  ASSERT_NO_FATAL_FAILURE(parts.Make());
  const std::string& dictName = parts.dictName;
  const std::string& dbName = parts.dbName;
  struct Kill {
    int writes, syncs;
  };
  const Kill kills[] = {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {8, 0}, {13, 0}, {21, 0}, {34, 0},
                        {0, 1}, {0, 2}, {0, 3}, {0, 5}};
  std::set<uint64_t> handedOut;
  int round = 0;
  for (int drawnBeforeKill : {0, 100, 200}) {
    for (const Kill& kill : kills) {
      ++round;
      SCOPED_TRACE(testing::Message() << "kill at write " << kill.writes << " or sync " << kill.syncs
                                      << " after draw " << drawnBeforeKill);
      int channel[2];
      ASSERT_EQ(pipe(channel), 0);
      pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        close(channel[0]);
        DrawAndCommit(dictName, dbName, channel[1], drawnBeforeKill, kill.writes, kill.syncs, round * 10000);
      }
      close(channel[1]);
      std::vector<Drawn> committed;
      Drawn note{};
      while (read(channel[0], &note, sizeof note) == sizeof note) {
        if (note.kind == 'c') committed.push_back(note);
        else EXPECT_TRUE(handedOut.insert(IdNumber(note.low, note.high)).second) << note.low;
      }
      close(channel[0]);
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
      ZrClassDict dict;
      ZrBase db;
      ASSERT_EQ(OpenParts(dict, db, dictName, dbName), 0);
      for (const Drawn& part : committed) {
        ZrOnDemand od(ZrRef(ZrObjId(part.record, part.low, part.high), 0, ZrClassId(100, 0)), &db);
        ZrObject* object = nullptr;
        ASSERT_EQ(od.Get(object, nullptr, nullptr, 0), 0) << part.low;
        od.Unget(object, nullptr, nullptr);
      }
      EXPECT_EQ(db.Close(), 0);
      EXPECT_EQ(dict.Close(), 0);
    }
  }
  ASSERT_NO_FATAL_FAILURE(parts.CommitOwnParts(handedOut));
  StopRuntime();
}

// A writer of a child commits parts, one per transaction, then draws 120
// identifiers more in a transaction it aborts (past the end of a block of
// 100 or more), and the power fails: what was not synchronised is undone.
// The parent reopens the database; no identifier the child drew is ever
// handed out again, whether the block it came from was reserved for the
// identifiers drawn, or ahead of them while commits were synchronised.
TEST(LocalDatabase, IdentifiersDrawnBeforeAPowerLossAreNeverHandedOutAgain) {
  IN_OWN_PROCESS();
  DrawnParts parts;
  ASSERT_NO_FATAL_FAILURE(parts.Make());
  const std::string& dictName = parts.dictName;
  const std::string& dbName = parts.dbName;
  std::set<uint64_t> handedOut;
  int round = 0;
  for (int committed : {250, 99, 0}) {
    ++round;
    SCOPED_TRACE(testing::Message() << committed << " committed before the power loss");
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(channel[0]);
      ZrClassDict dict;
      ZrBase db;
      if (OpenParts(dict, db, dictName, dbName) != 0) _exit(2);
      bksport::RecordWrites(true);
      ZrTransaction transaction;
      if (transaction.RegisterResource(&db, nullptr, nullptr) != 0) _exit(3);
      auto draw = [&](int value) {
        auto* part = new Part(value, "part");
        if (part->Assign(&db, &transaction) != 0) _exit(4);
        const ZrObjId id = part->GetObjectId();
        Drawn note{'d', id.base, id.low, id.high};
        if (write(channel[1], &note, sizeof note) != sizeof note) _exit(5);
        return part;
      };
      for (int i = 0; i < committed; ++i) {
        if (transaction.Begin() != 1) _exit(6);
        Part* part = draw(round * 10000 + i);
        if (part->Store(FLAT, nullptr, nullptr) < 0) _exit(7);
        part->Forget(nullptr, nullptr);
        if (transaction.Commit() != 0) _exit(8);
      }
      if (transaction.Begin() != 1) _exit(6);
      for (int i = 0; i < 120; ++i) draw(round * 10000 + 5000 + i)->Forget(nullptr, nullptr);
      transaction.Abort();
      bksport::DropUnsyncedWrites();
      _exit(0);
    }
    close(channel[1]);
    Drawn note{};
    int drawn = 0;
    while (read(channel[0], &note, sizeof note) == sizeof note) {
      ++drawn;
      EXPECT_TRUE(handedOut.insert(IdNumber(note.low, note.high)).second) << note.low;
    }
    close(channel[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(drawn, committed + 120);
  }
  ASSERT_NO_FATAL_FAILURE(parts.CommitOwnParts(handedOut));
  StopRuntime();
}
