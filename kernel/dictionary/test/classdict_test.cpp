// The life cycle of a dictionary over an administration object that keeps
// its internal records in memory: the kernel factory rows, the factory
// tables of an application, opening (modes, master, login, deferred or
// whole), closing with failing aborts, reconnect checks, and a created
// dictionary with its internal descriptions opened again from its records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "child.h"
#include "configfixture.h"
#include "dictlife.h"
#include "testconfig.h"
#include "zrassoc.h"
#include "zrdictcodes.h"
#include "zrfactab.h"
#include "zrfootprint.h"
#include "zrlogin.h"

// These counters are shared by every StoredClass in the process. The Opening fixture sets them
// back to 0 before each test; a test that opens a second dictionary has to compare with a value it
// noted before.
int StoredClass::links = 0;
int StoredClass::prepares = 0;

namespace {

// Builds the time stamps that tests put on a disk. The fields are narrowed without a range check,
// so the arguments must fit. Stamp(2024, 5, 6, 7, 8, 9) is the time an association entry writes as
// "2024-05-06 07:08:09".
ZrDateTime Stamp(int year, int month, int day, int hour, int minute, int second) {
  ZrDateTime time = ZrDateTime::Null();
  time.date.year = static_cast<int16_t>(year);
  time.date.month = static_cast<signed char>(month);
  time.date.day = static_cast<signed char>(day);
  time.time.hour = static_cast<signed char>(hour);
  time.time.minute = static_cast<signed char>(minute);
  time.time.second = static_cast<signed char>(second);
  return time;
}

// The class directory of descriptions (name, number, version) as record 3
// holds it.
std::vector<unsigned char> Directory(const std::vector<std::tuple<const char*, uint16_t, uint16_t>>& classes) {
  // The owner and the list live only for this call; what remains is the written bytes. The serial
  // is raised before use, so the first class gets object id 701 and the second 702. A test that
  // wants the descriptions loaded has to store them under these same numbers, as DiskWithDirectory
  // does.
  LifeDict owner;
  ZrMetaClasses list(&owner, 1);
  uint32_t serial = 700;
  for (auto [name, number, version] : classes) {
    ZrObjId id(0, ++serial, 0);
    auto* desc = new StoredClass(&owner, &id, ZrNoSurrTuple);
    desc->SetObjectId(id);
    desc->SetName(ZrString(name));
    desc->SetClassId(ZrClassId(number, version));
    list.AddDesc(desc, nullptr, 0, 0);
  }
  MemFile file(0, 512);
  list.WriteClassDirectory(file, 0, owner.GetTypeMgr(), static_cast<uint32_t>(classes.size()));
  // The buffer is exactly as long as the file, so the last class's data ends at the last byte. The
  // test of a damaged directory relies on this when it cuts bytes off the end.
  std::vector<unsigned char> bytes(static_cast<size_t>(file.GetSize()));
  file.Get(bytes.data(), 0, file.GetSize());
  return bytes;
}

}  // namespace

// ---- The kernel's factory rows

TEST(KernelFactoryTable, FifteenClassRowsInOrderThenTheEmptyRow) {
  // The order is part of the contract, since other tests take rows by position: row 0 is class 99
  // and row 10 is class 69. Fifteen numbers fill rows 0 to 14, and row 15 has a null identifier,
  // which ends the table.
  const unsigned short expected[] = {99, 98, 95, 93, 89, 86, 85, 79, 75, 73, 69, 66, 64, 62, 60};
  const ZrFactoryTab* rows = ZrKernelFactoryTab();
  for (size_t i = 0; i < sizeof expected / sizeof expected[0]; ++i) {
    ASSERT_NE(rows[i].classIdentifier, nullptr) << i;
    EXPECT_EQ(rows[i].classIdentifier->GetLocalClassId().number, expected[i]) << i;
    EXPECT_EQ(rows[i].classIdentifier->GetLocalClassId().version, 0) << i;
    // This compares addresses: the row and the lookup by number have to give the same identifier
    // object, not merely an equal one.
    EXPECT_EQ(rows[i].classIdentifier, ZrKernelClassIdentifier(expected[i])) << i;
    EXPECT_NE(rows[i].offsets, nullptr) << i;
    EXPECT_EQ(rows[i].cast, nullptr) << i;
    EXPECT_EQ(rows[i].destroy, nullptr) << i;
    EXPECT_EQ(rows[i].next, nullptr) << i;
  }
  EXPECT_EQ(rows[15].classIdentifier, nullptr);
  // ZrPersistentProperty's factory makes nothing.
  ASSERT_NE(rows[10].make, nullptr);
  ZrObjId id(0, 1, 0);
  // The factory is present but answers null, so a caller cannot take a factory that is set as a
  // promise that an object comes back.
  EXPECT_EQ(rows[10].make(nullptr, &id, ZrNoSurrTuple, nullptr), nullptr);
  // The string-set rows have no identifier and a destroyer.
  for (int list : {0, 1}) {
    // These two rows are reached by list number and not through the class table. With no
    // identifier to go by, a caller can tell them apart only by address, so the two must differ.
    const ZrFactoryTab* row = ZrKernelStringSetRow(list);
    EXPECT_EQ(row->classIdentifier, nullptr);
    EXPECT_NE(row->destroy, nullptr);
  }
  EXPECT_NE(ZrKernelStringSetRow(0), ZrKernelStringSetRow(1));
  // A number without a row answers null. 54 and 100 lie just outside the range of numbers in the
  // table, below 60 and above 99.
  EXPECT_EQ(ZrKernelClassIdentifier(54), nullptr);
  EXPECT_EQ(ZrKernelClassIdentifier(100), nullptr);
}

// A foot print is made by its row and keeps its target in its one member,
// so that a loaded foot print names where its object went.
TEST(KernelFactoryTable, TheFootPrintRowMakesFootPrintsAndPlacesTheirReference) {
  const ZrFactoryTab* row = ZrKernelFactoryTab();
  ASSERT_EQ(row->classIdentifier, ZrKernelClassIdentifier(99));
  ASSERT_NE(row->make, nullptr);
  EXPECT_EQ(row->instanceSize, sizeof(ZrPersistentFootPrint));
  ZrObjId id(0, 7, 0);
  void* made = row->make(nullptr, &id, ZrNoSurrTuple, nullptr);
  // The factory returns an untyped pointer, so it is first taken back to ZrObject and only then
  // tested for the real class. Casting it straight to ZrPersistentFootPrint would skip that test.
  auto* print = dynamic_cast<ZrPersistentFootPrint*>(static_cast<ZrObject*>(made));
  ASSERT_NE(print, nullptr);
  EXPECT_EQ(print->GetObjectId(), id);
  // The third argument is the position of the member. Position 0 must lead from the start of the
  // object to newRef, and position 1, past the only member, answers 0. That 0 can mean "no such
  // member" holds only because the real offset is greater than 0.
  const int offset = row->offsets(ZrKernelClassIdentifier(99), 0, 0, nullptr);
  EXPECT_EQ(reinterpret_cast<char*>(print) + offset, reinterpret_cast<char*>(&print->newRef));
  EXPECT_GT(offset, 0);
  EXPECT_EQ(row->offsets(ZrKernelClassIdentifier(99), 0, 1, nullptr), 0);
  delete print;
}

// A row asks whether the offsets of class "own" can serve for class "asked", and names the class
// that owns them, or 0xFFFF for none. A class answers for itself and for its base, so 75 asked for
// 79 gives 79. The reverse, 79 asked for 75, gives none, as do unrelated classes, the number 0 and
// a null identifier.
TEST(KernelFactoryTable, OffsetsOfAClassComeFromItselfOrItsPersistentBase) {
  struct Case {
    unsigned short own, asked, owner;
  };
  const Case cases[] = {
      {93, 93, 93},     {93, 95, 95},     {86, 89, 89},     {85, 89, 89},     {75, 79, 79},
      {73, 79, 79},     {66, 69, 69},     {64, 69, 69},     {62, 69, 69},     {99, 99, 99},
      {99, 0, 0xFFFF},  {75, 89, 0xFFFF}, {95, 93, 0xFFFF}, {79, 75, 0xFFFF}, {60, 69, 0xFFFF},
  };
  for (const Case& c : cases) {
    ZrClassIdentifier asked(0, c.asked, nullptr);
    EXPECT_EQ(ZrKernelOffsetsOwner(c.own, &asked), c.owner) << c.own << " asked " << c.asked;
  }
  EXPECT_EQ(ZrKernelOffsetsOwner(93, nullptr), 0xFFFF);
}

// ---- The factory tables of an application

class FactoryTables : public ::testing::Test {
 protected:
  // The disk and its stamps have to be in place before the base is opened on it. The open goes
  // through the base step and not through the dictionary's own Open, so no association name is
  // worked out and no class list is read; the tests call the lookups themselves.
  void SetUp() override {
    dict.Connect("");
    life.steps.disks["app.zdb"].exists = true;
    life.steps.disks["app.zdb"].info.time1 = Stamp(2024, 5, 6, 7, 8, 9);
    life.steps.disks["app.zdb"].info.time2 = Stamp(2024, 6, 1, 0, 0, 0);
    MemoryAdmin* admin = nullptr;
    life.steps.BaseOpen(&dict, ZrString("app.zdb"), 1, 0, &dict, nullptr);
    // The administration object comes into being during the open, so it can only be picked up
    // afterwards. The tests use it to set its answer and to count how often it was asked.
    admin = life.steps.lastAdmin;
    this->admin = admin;
  }
  void TearDown() override { life.steps.BaseClose(&dict); }

  // The order of declaration matters: life is built before the dictionary and destroyed after it,
  // so the dictionary can still use it while it goes away.
  DictLife life;
  LifeDict dict;
  MemoryAdmin* admin = nullptr;
  const ZrClassIdentifier a{0, 100, nullptr}, b{0, 101, nullptr}, c{0, 102, nullptr};
  // A table is a row of entries closed by one with a null identifier. The next pointers start out
  // null and are filled in by the lookup, so the rows change while a test runs.
  ZrFactoryTab first[3] = {{&a, nullptr, nullptr, nullptr, nullptr, {0, 0, 0, 0, 0}, 0, nullptr, nullptr},
                           {&b, nullptr, nullptr, nullptr, nullptr, {0, 0, 0, 0, 0}, 0, nullptr, nullptr},
                           {nullptr, nullptr, nullptr, nullptr, nullptr, {0, 0, 0, 0, 0}, 0, nullptr, nullptr}};
  ZrFactoryTab second[2] = {{&c, nullptr, nullptr, nullptr, nullptr, {0, 0, 0, 0, 0}, 0, nullptr, nullptr},
                            {nullptr, nullptr, nullptr, nullptr, nullptr, {0, 0, 0, 0, 0}, 0, nullptr, nullptr}};
  const ZrString appName{"app.zdb"}, otherName{"other.zdb"};
};

TEST_F(FactoryTables, TwoEntriesOfTheAssocNameChainIntoOneRowList) {
  // Constructing an entry is enough to put it on the association list; the lookup gets only entry1
  // and still reaches entry2. The entry under the other name lies between the two and refers to
  // the same rows as entry2, so it must be skipped and not end the search.
  ZrAssoc entry1(&appName, first, "2024-05-06 07:08:09", "2024-06-01 00:00:00");
  ZrAssoc other(&otherName, second, "1999-01-01 00:00:00", nullptr);
  ZrAssoc entry2(&appName, second, "2024-05-06 07:08:09", "2024-06-01 00:00:00");
  // Starting from 1 proves that a successful lookup really writes 0. The other lookups do the
  // same.
  int error = 1;
  ZrFactoryTab* table = ZrAssocFindName(&entry1, appName, &dict, &error);
  EXPECT_EQ(error, 0);
  ASSERT_EQ(table, first);
  std::vector<unsigned short> chain;
  // The walk follows next and not the array, going from 101, the last real row of the first table,
  // straight to 102 in the second. The closing empty rows are not part of the chain; if one were,
  // reading its identifier here would dereference null.
  for (const ZrFactoryTab* row = table; row != nullptr; row = row->next)
    chain.push_back(row->classIdentifier->GetLocalClassId().number);
  EXPECT_EQ(chain, (std::vector<unsigned short>{100, 101, 102}));
  EXPECT_EQ(admin->examined, 0);  // the modification times agree
}

// The rows keep the next pointers of an earlier lookup: a second lookup
// over the same entries, one of them with several rows, gives the same
// chain (in a child, so that a lookup that loops ends as a kill).
TEST_F(FactoryTables, ASecondLookupGivesTheSameChain) {
  const ZrClassIdentifier d{0, 103, nullptr};
  ZrFactoryTab third[3] = {{&c, nullptr, nullptr, nullptr, nullptr, {0, 0, 0, 0, 0}, 0, nullptr, nullptr},
                           {&d, nullptr, nullptr, nullptr, nullptr, {0, 0, 0, 0, 0}, 0, nullptr, nullptr},
                           {nullptr, nullptr, nullptr, nullptr, nullptr, {0, 0, 0, 0, 0}, 0, nullptr, nullptr}};
  ZrAssoc entry1(&appName, first, "2024-05-06 07:08:09", "2024-06-01 00:00:00");
  ZrAssoc entry2(&appName, third, "2024-05-06 07:08:09", "2024-06-01 00:00:00");
  // Three rounds over the same rows must give the same text each time. The alarm ends a lookup
  // that never returns, and the limit of 8 rows ends a walk over a chain that has become a ring,
  // so either error shows up as a wrong text and not as a test that hangs.
  const std::string text = InChild([&] {
    alarm(10);
    std::string out;
    for (int round = 0; round < 3; ++round) {
      int error = 1;
      ZrFactoryTab* table = ZrAssocFindName(&entry1, appName, &dict, &error);
      out += std::to_string(error) + (table == first ? ":" : "?");
      int rows = 0;
      for (const ZrFactoryTab* row = table; row != nullptr && rows < 8; row = row->next, ++rows)
        out += " " + std::to_string(row->classIdentifier->GetLocalClassId().number);
      out += "\n";
    }
    return out;
  });
  EXPECT_EQ(text, "0: 100 101 102 103\n0: 100 101 102 103\n0: 100 101 102 103\n");
}

// The creation time must agree exactly: one second off gives no table, and the revision log is not
// asked. A later modification time does ask the log, once. Its answers 0 and -2074 both count as
// agreement, -7028 is passed on, and -2003 becomes -7011. In the last two cases the table is
// returned along with the error, so a caller has to look at the error and not at the pointer.
TEST_F(FactoryTables, StampsAndTheRevisionLogDecide) {
  struct Case {
    const char* created;
    const char* modified;
    int examineAnswer;
    int error;
    bool table;
    int examined;
  };
  const Case cases[] = {
      {"2024-05-06 07:08:10", "2024-06-01 00:00:00", 0, ERR_ZR_FACTORY_TIME, false, 0},
      {"2024-05-06 07:08:09", "2024-07-01 00:00:00", 0, 0, true, 1},
      {"2024-05-06 07:08:09", "2024-07-01 00:00:00", -2074, 0, true, 1},
      {"2024-05-06 07:08:09", "2024-07-01 00:00:00", -7028, -7028, true, 1},
      {"2024-05-06 07:08:09", "2024-07-01 00:00:00", -2003, -7011, true, 1},
  };
  for (const Case& k : cases) {
    // The administration object is shared by all rows of the table, so its count and its answer
    // are set anew for each one.
    admin->examined = 0;
    admin->examineAnswer = k.examineAnswer;
    ZrAssoc entry(&appName, first, k.created, k.modified);
    int error = 1;
    ZrFactoryTab* table = ZrAssocFindName(&entry, appName, &dict, &error);
    EXPECT_EQ(error, k.error) << k.created << " " << k.examineAnswer;
    EXPECT_EQ(table != nullptr, k.table) << k.created << " " << k.examineAnswer;
    EXPECT_EQ(admin->examined, k.examined) << k.created << " " << k.examineAnswer;
  }
  int error = 1;
  // An empty association list is no error: it yields the marker for generic work. An empty name,
  // in contrast, is an invalid parameter even when there is an entry to search.
  EXPECT_EQ(ZrAssocFindName(nullptr, appName, &dict, &error), ZrClassDict::GenericMarker());
  EXPECT_EQ(error, 0);
  ZrAssoc entry(&appName, first, nullptr, nullptr);
  EXPECT_EQ(ZrAssocFindName(&entry, ZrString(""), &dict, &error), nullptr);
  EXPECT_EQ(error, ERR_ZR_INVALID_PARAMETER);
}

// The refusals come in steps: a root that works generically answers first, then a missing
// association name. On the server side the answer is the generic one again, although the root now
// uses factories, because the name was not registered with it. The mode is set back to local
// before the fixture closes the base.
TEST_F(FactoryTables, TheDictionaryFindsItsTableOrSaysWhyNot) {
  ZrFactoryTab* table = nullptr;
  // A root that works generically has no association list.
  EXPECT_EQ(dict.FindFactoryTab(table), ERR_ZR_GENERIC_PROCESS);
  life.Root()->SetFlags(ZrRoot::kUseFactories);
  // The assoc name is empty until an open computes it; no entry matches.
  ZrAssoc entry(&otherName, second, "2024-05-06 07:08:09", "2024-06-01 00:00:00");
  EXPECT_EQ(dict.FindFactoryTab(table), ERR_ZR_INVALID_PARAMETER);
  // On the server side the root must know the name as one with factories.
  dict.SetCommMode(ZrCommServer);
  EXPECT_EQ(dict.FindFactoryTab(table), ERR_ZR_GENERIC_PROCESS);
  dict.SetCommMode(ZrCommLocal);
}

// ---- Opening

class Opening : public ::testing::Test {
 protected:
  // The dictionary is connected but not opened, so each test can first prepare its disk, its
  // configuration and the scripted answers.
  void SetUp() override {
    StoredClass::links = StoredClass::prepares = 0;
    ASSERT_EQ(dict.Connect(""), 0);
  }
  // A dictionary "disk" with a class directory of A (100) and B (101).
  void DiskWithDirectory(const char* name) {
    // The record gives names and class numbers, while the stored descriptions give the contents.
    // The object ids 701 and 702 have to be those that Directory hands out, or a handle from the
    // directory would not find its description.
    KeptDisk& disk = life.steps.disks[name];
    disk.exists = true;
    disk.records[ZR_CLASS_DIRECTORY_RECORD] = Directory({{"A", 100, 0}, {"B", 101, 0}});
    dict.Stored("A", ZrClassId(100, 0), 701);
    dict.Stored("B", ZrClassId(101, 0), 702);
  }

  // Each of the classes is known by its name with a prepared description.
  static void ExpectPrepared(LifeDict& dict, std::initializer_list<const char*> names) {
    // An ASSERT in this helper returns only from the helper, so the calling test goes on after a
    // failure. Link state 2 is what a description has once it was linked and prepared.
    for (const char* name : names) {
      ZrMetaTypeHandle* handle = nullptr;
      ASSERT_EQ(dict.GetClassDesc(handle, ZrString(name)), 0) << name;
      ASSERT_NE(handle->GetLoaded(), nullptr) << name;
      EXPECT_EQ(handle->GetLoaded()->GetLinkState(), 2) << name;
    }
  }

  DictLife life;
  LifeDict dict;
};

// Mode 2 reaches the base as 4, while 1, 4 and 516 pass unchanged. The result of Open is not
// looked at here; the test reads the recorded arguments of the base step.
TEST_F(Opening, ModesAndTheMasterReachTheBaseOpen) {
  struct Case {
    unsigned short mode, opened;
  };
  for (const Case& c : {Case{1, 1}, Case{2, 4}, Case{4, 4}, Case{516, 516}}) {
    life.steps.opens.clear();
    life.steps.disks["dict"].exists = true;
    // A new dictionary for every mode, because one that an earlier round opened could not be
    // opened again.
    LifeDict one;
    one.Connect("");
    one.Open("dict", c.mode, nullptr, 0);
    ASSERT_EQ(life.steps.opens.size(), 1u) << c.mode;
    EXPECT_EQ(life.steps.opens[0].mode, c.opened) << c.mode;
    EXPECT_EQ(life.steps.opens[0].create, 0) << c.mode;
    EXPECT_EQ(life.steps.opens[0].masterId, "") << c.mode;
  }
  // A master that is no master dictionary opens nothing.
  life.steps.opens.clear();
  LifeDict notMaster;
  // An ordinary dictionary given as master is refused before the base is touched, so the list of
  // opens stays empty.
  EXPECT_EQ(dict.Open("dict", 1, &notMaster, 0), ERR_ZR_INVALID_PARAMETER);
  EXPECT_TRUE(life.steps.opens.empty());
  // A master's database id travels as "MasterId".
  ZrMasterDict master;
  // The id has to be set before the open, since it is passed to the base during it. The number 7
  // arrives as the text "7". Afterwards the master stands in for the dictionary as well, and
  // GetDictionary answers it.
  master.SetDBid(7);
  dict.Open("dict", 1, &master, 0);
  ASSERT_EQ(life.steps.opens.size(), 1u);
  EXPECT_EQ(life.steps.opens[0].masterId, "7");
  EXPECT_EQ(dict.GetMasterDict(), &master);
  EXPECT_EQ(dict.GetDictionary(), &master);
}

// The code of the base comes back unchanged, and the dictionary stays connected, ready for another
// attempt.
TEST_F(Opening, AFailedBaseOpenIsAnsweredAsItIs) {
  life.steps.openAnswer = -2032;
  EXPECT_EQ(dict.Open("dict", 1, nullptr, 0), -2032);
  EXPECT_EQ(dict.GetState(), ZrBaseConnected);
}

// The two classes are known by name and number from the directory record alone. The extent is
// never read, so the handles have no description yet, and asking for the application classes a
// second time does not change that.
TEST_F(Opening, WithoutDeferredOpenOnlyTheHandlesOfTheDirectoryEnter) {
  DiskWithDirectory("dict");
  ASSERT_EQ(dict.Open("dict", 1, nullptr, 0), 0);
  EXPECT_TRUE(dict.AreApplicationClassesOpen());
  EXPECT_EQ(dict.GetNumClassNumbers(), 2u);
  EXPECT_EQ(dict.Extent().gets, 0);
  for (const char* name : {"A", "B"}) {
    ZrMetaTypeHandle* handle = nullptr;
    ASSERT_EQ(dict.GetClassList()->FindByName(ZrString(name), handle), 0) << name;
    EXPECT_EQ(handle->GetLoaded(), nullptr) << name;
  }
  // A second opening of the application classes loads nothing.
  EXPECT_EQ(dict.OpenApplicationClasses(nullptr, nullptr, 1), 0);
  EXPECT_EQ(dict.Extent().gets, 0);
  EXPECT_EQ(StoredClass::links, 0);
}

TEST_F(Opening, DeferredOpenZeroLoadsLinksAndPreparesEveryDescription) {
  TestConfig config;
  // The first key stands in the section of this dictionary and the second at the top level; both
  // have to be found. The configuration must be published before Open, as that is where the keys
  // are read.
  config.Set("schemata\\dict", "deferredOpen", "0").Set("", "schemaReadAhead", "7");
  PublishedConfig published(&config);
  DiskWithDirectory("dict");
  ASSERT_EQ(dict.Open("dict", 1, nullptr, 0), 0);
  EXPECT_EQ(dict.Extent().gets, 3);  // two descriptions, then the end
  // The configured 7 reaches the extent. Without the key the value is 20, as the test of a
  // dictionary without a directory shows.
  EXPECT_EQ(dict.Extent().readAhead, 7);
  EXPECT_EQ(StoredClass::links, 2);
  EXPECT_EQ(StoredClass::prepares, 2);
  ExpectPrepared(dict, {"A", "B"});
  EXPECT_EQ(dict.GetRunningMode() & 0x4000, 0);
  // Running-mode bit 0x2 keeps the deferred opening whatever the key says.
  LifeDict deferred;
  deferred.Connect("");
  deferred.SetRunningMode(0x2);
  // The counter already holds the links of the first dictionary, so the test compares with the
  // noted value. The deferred dictionary reads the directory only: two classes are known and no
  // link is added.
  const int links = StoredClass::links;
  ASSERT_EQ(deferred.Open("dict", 1, nullptr, 0), 0);
  EXPECT_EQ(deferred.Extent().gets, 0);
  EXPECT_EQ(StoredClass::links, links);
  EXPECT_EQ(deferred.GetNumClassNumbers(), 2u);
}

TEST_F(Opening, ADictionaryWithoutDirectoryLoadsItsDescriptions) {
  life.steps.disks["dict"].exists = true;
  // The disk has no directory record, so the handles cannot come from there. The description is
  // then loaded and linked at once, although no key asked for that.
  dict.Stored("A", ZrClassId(100, 0), 701);
  ASSERT_EQ(dict.Open("dict", 1, nullptr, 0), 0);
  EXPECT_EQ(dict.Extent().readAhead, 20);
  EXPECT_EQ(StoredClass::links, 1);
}

// A lookup repeated after the dictionary closed answers that the class is
// gone, and after it opened again the new handles.
TEST_F(Opening, LookupsAfterACloseAndAReopenAnswerTheListsOfThatTime) {
  DiskWithDirectory("dict");
  ASSERT_EQ(dict.Open("dict", 1, nullptr, 0), 0);
  ZrMetaTypeHandle* byNumber = nullptr;
  ZrMetaTypeHandle* byId = nullptr;
  // Each lookup is made twice so that an answer remembered from the first is also used. After the
  // close such a remembered handle would belong to a list that is gone, which is why the same two
  // lookups then have to fail.
  for (int twice = 0; twice < 2; ++twice) {
    ASSERT_EQ(dict.GetClassDesc(byNumber, 100UL), 0);
    ASSERT_EQ(dict.FindHandle(byId, ZrClassId(101, 0)), 0);
  }
  ASSERT_EQ(dict.Close(), 0);
  EXPECT_EQ(dict.GetClassDesc(byNumber, 100UL), ERR_ZR_NO_CLASS);
  EXPECT_EQ(dict.FindHandle(byId, ZrClassId(101, 0)), ERR_ZR_NO_CLASS);
  ASSERT_EQ(dict.Open("dict", 1, nullptr, 0), 0);
  // The reference handle is taken from the class list itself. Comparing it with the answer of the
  // dictionary shows that a lookup after the reopening gives the new handle and not the one from
  // before.
  ZrMetaTypeHandle* listed = nullptr;
  ASSERT_EQ(dict.GetClassList()->GetCurrentHandle(100, listed), 0);
  ASSERT_EQ(dict.GetClassDesc(byNumber, 100UL), 0);
  EXPECT_EQ(byNumber, listed);
  ASSERT_EQ(dict.GetClassList()->FindHandle(ZrClassId(101, 0), listed), 0);
  ASSERT_EQ(dict.FindHandle(byId, ZrClassId(101, 0)), 0);
  EXPECT_EQ(byId, listed);
}

TEST(OpeningTrace, SchemaUpdateThreeTracesTheLinkOfEveryClass) {
  // Everything runs in a child process, so the static trace level and the captured console do not
  // reach the other tests. The child can only report through the text it returns, which is why the
  // result of Open and the count are written into it.
  std::string text = InChild([] {
    TestConfig config;
    config.Set("debug", "schemaUpdate", "3").Set("", "deferredOpen", "0");
    PublishedConfig published(&config);
    ZrMetaClasses::SetPassTraceLevel(-1);
    ConsoleCapture& capture = ConsoleCapture::Install();
    DictLife life;
    LifeDict dict;
    dict.Connect("");
    life.steps.disks["dict"].exists = true;
    dict.Stored("A", ZrClassId(100, 0), 701);
    dict.Stored("B", ZrClassId(101, 1), 702);
    std::string out = "open " + std::to_string(dict.Open("dict", 1, nullptr, 0)) + "\n";
    int linked = 0;
    for (const std::string& line : capture.Lines()) {
      if (line == "Linking class: A:v0" || line == "Linking class: B:v1") out += line + "\n";
      // Counts every trace line, also those of the internal classes. The comparison with the two
      // lists is "at least", so a class that is linked more than once does not fail the test.
      if (line.rfind("Linking class: ", 0) == 0) ++linked;
    }
    // Every class of both lists.
    out += "all " + std::to_string(linked >= static_cast<int>(dict.GetNumClassNumbers() +
                                                              dict.GetSystemClassList()->GetNumEntries()));
    return out;
  });
  EXPECT_EQ(text, "open 0\nLinking class: A:v0\nLinking class: B:v1\nall 1");
}

// Plays back scripted answers and records the code each call was given. With no answer left it
// returns 2, which ends the login, so a loop that asks too often stops instead of going on without
// end.
class Login : public ZrLogin {
 public:
  int Callback(ZrString& user, ZrString& password, int code, const ZrBaseDesc*) override {
    codes.push_back(code);
    user = "KELVOSU";
    password = "secret";
    int answer = answers.empty() ? 2 : answers.front();
    if (!answers.empty()) answers.erase(answers.begin());
    return answer;
  }
  std::vector<int> codes;
  std::vector<int> answers;
};

// Code 1 opens the conversation. After the answer 1 or 0 the login is tried; a refusal with -2300
// asks again and hands that code to the callback. Any other refusal ends the loop: in the third
// row -2300 leads to a second try, and -2506 is then the result. The callback answers 2 and 3 give
// up with -2309 without another login.
TEST_F(Opening, TheLoginLoopAsksUntilTheAdministrationObjectDecides) {
  struct Case {
    std::vector<int> callbackAnswers;
    std::vector<int> loginAnswers;
    int result;
    std::vector<int> codes;
    size_t logins;
  };
  const Case cases[] = {
      {{1}, {0}, 0, {1}, 1},
      {{1, 0}, {-2300, 0}, 0, {1, -2300}, 2},
      {{1, 1}, {-2300, -2506}, -2506, {1, -2300}, 2},
      {{1}, {-2309}, -2309, {1}, 1},
      {{1, 2}, {-2300}, -2309, {1, -2300}, 1},
      {{3}, {}, -2309, {1}, 0},
  };
  for (const Case& c : cases) {
    Login login;
    login.answers = c.callbackAnswers;
    // The callback is a local object registered with the root, so the previous one is kept and put
    // back before the round ends. Otherwise the root would hold a pointer to an object that is
    // gone.
    ZrLogin* previous = life.Root()->RegisterLoginCallback(&login);
    life.steps.adminFlags = 0x02;  // authorisation on
    life.steps.loginAnswers = c.loginAnswers;
    life.steps.loginsSeen.clear();
    life.steps.disks["dict"].exists = true;
    LifeDict one;
    one.Connect("");
    EXPECT_EQ(one.Open("dict", 1, nullptr, 0), c.result);
    EXPECT_EQ(login.codes, c.codes);
    // A refused login leaves the dictionary closed.
    EXPECT_EQ(one.GetState(), c.result < 0 ? ZrBaseConnected : ZrBaseOpened);
    // After a refused login the names are read from the record kept by the steps, and after an
    // accepted one from the administration object of the dictionary that is still open.
    const std::vector<std::string>& seen = c.result < 0 ? life.steps.loginsSeen : life.steps.lastAdmin->logins;
    EXPECT_EQ(seen.size(), c.logins);
    for (const std::string& user : seen) EXPECT_EQ(user, "KELVOSU");
    life.Root()->RegisterLoginCallback(previous);
  }
}

TEST_F(Opening, TheServerSideAnswersLoginRequiredAndLogsInNothing) {
  Login login;
  // The callback would accept if it were asked. The empty list of codes therefore shows that the
  // server side never calls it and leaves the login to the other end.
  login.answers = {1};
  ZrLogin* previous = life.Root()->RegisterLoginCallback(&login);
  life.steps.adminFlags = 0x02;
  life.steps.disks["dict"].exists = true;
  dict.SetCommMode(ZrCommServer);
  EXPECT_EQ(dict.Open("dict", 1, nullptr, 0), ZR_LOGIN_REQUIRED);
  EXPECT_TRUE(login.codes.empty());
  EXPECT_TRUE(life.steps.lastAdmin->logins.empty());
  // A base open that asked for a login gives the same answer.
  dict.Close();
  life.steps.openAnswer = ZR_LOGIN_REQUIRED;
  // With the flag cleared, the administration object no longer asks for authorisation, so the
  // second answer can come only from the base open.
  life.steps.adminFlags = 0;
  EXPECT_EQ(dict.Open("dict", 1, nullptr, 0), ZR_LOGIN_REQUIRED);
  EXPECT_TRUE(login.codes.empty());
  life.Root()->RegisterLoginCallback(previous);
}

TEST_F(Opening, TheServerSideOpensWithFactoriesForANameRegisteredForThem) {
  life.steps.disks["dict"].exists = true;
  const ZrString name("dict");
  ZrString registered("dict");
  // On the server side it is this registration that turns the factories on: Open is called with 0
  // as its last argument, and the dictionary still uses the table of the entry. The entry has to
  // exist before the open, which looks it up by name.
  life.Root()->AddSchemaWithLoadedFactory(registered);
  const ZrClassIdentifier a(0, 100, nullptr);
  ZrFactoryTab rows[2] = {{&a, nullptr, nullptr, nullptr, nullptr, {0, 0, 0, 0, 0}, 0, nullptr, nullptr},
                          {nullptr, nullptr, nullptr, nullptr, nullptr, {0, 0, 0, 0, 0}, 0, nullptr, nullptr}};
  ZrAssoc entry(&name, rows, "0000-00-00 00:00:00", nullptr);
  dict.SetCommMode(ZrCommServer);
  EXPECT_EQ(dict.Open("dict", 1, nullptr, 0), 0);
  EXPECT_EQ(dict.UsesFactory(), 1);
  EXPECT_EQ(dict.Table(), rows);
}

// Makes a new description at each call and hands it over, keeping no pointer to it. An entry
// without a name answers null, which the dictionary has to pass over.
class StaticEntry : public ZrStaticDescEntry {
 public:
  StaticEntry(const char* name, uint16_t number) : name_(name), number_(number) {}
  ZrMetaType* GetDesc(ZrClassDict* dict) override {
    if (name_ == nullptr) return nullptr;
    ZrObjId id(0, 900u + number_, 0);
    auto* desc = new StoredClass(dict, &id, ZrNoSurrTuple);
    desc->SetObjectId(id);
    desc->SetName(ZrString(name_));
    desc->SetClassId(ZrClassId(number_, 0));
    return desc;
  }

 private:
  const char* name_;
  uint16_t number_;
};

TEST_F(Opening, StaticDescriptionsAreRegisteredThenLinkedWithTheFactoryTable) {
  life.steps.disks["dict"].exists = true;
  ASSERT_EQ(dict.Open("dict", 1, nullptr, 0), 0);
  StaticEntry c("C", 300), none(nullptr, 0), d("D", 301);
  // The list ends at the null pointer. The entry in the middle is a real one that yields no
  // description, so the walk must go on past it to reach D.
  ZrStaticDescEntry* const list[] = {&c, &none, &d, nullptr};
  // A generic process has no factory table to bind.
  EXPECT_EQ(dict.AddStaticDescs(list), ERR_ZR_GENERIC_PROCESS);
  EXPECT_EQ(dict.GetNumClassNumbers(), 2u);  // registered all the same
  EXPECT_EQ(StoredClass::links, 0);
  life.Root()->SetFlags(ZrRoot::kUseFactories);
  const ZrString name("dict");
  const ZrClassIdentifier cId(0, 300, nullptr);
  ZrFactoryTab rows[2] = {{&cId, nullptr, nullptr, nullptr, nullptr, {0, 0, 0, 0, 0}, 48, nullptr, nullptr},
                          {nullptr, nullptr, nullptr, nullptr, nullptr, {0, 0, 0, 0, 0}, 0, nullptr, nullptr}};
  ZrAssoc entry(&name, rows, "0000-00-00 00:00:00", nullptr);
  // The second call brings one new class, but the number of links goes from 0 to 3. C and D, left
  // over from the failed call, are linked along with E as soon as a table can be found.
  StaticEntry e("E", 302);
  ZrStaticDescEntry* const more[] = {&e, nullptr};
  EXPECT_EQ(dict.AddStaticDescs(more), 0);
  EXPECT_EQ(dict.GetNumClassNumbers(), 3u);
  EXPECT_EQ(StoredClass::links, 3);
  ZrMetaType* desc = nullptr;
  ASSERT_EQ(dict.GetDesc(desc, 300ul), 0);
  // Class 300 has a row in the table, and its description has to point to that very row and not to
  // a copy.
  EXPECT_EQ(desc->GetFactoryRow(), &rows[0]);
  EXPECT_EQ(dict.GetRunningMode() & 0x4000, 0);
}

// What comes before the last separator is dropped, for both kinds of slash, and the extension
// stays: "dir/sub/app.zdb" gives "app.zdb". A name without a separator is taken whole. Association
// entries have to be written with this short name to be found.
TEST_F(Opening, TheAssocNameIsTheFileNameWithItsExtension) {
  struct Case {
    const char* name;
    const char* assoc;
  };
  for (const Case& c : {Case{"dir/sub/app.zdb", "app.zdb"}, Case{"dir\\app.dic", "app.dic"}, Case{"plain", "plain"},
                        Case{"/abs/x", "x"}}) {
    life.steps.disks[c.name].exists = true;
    LifeDict one;
    one.Connect("");
    ASSERT_EQ(one.Open(c.name, 1, nullptr, 0), 0) << c.name;
    EXPECT_STREQ(one.GetAssocName().StrGet(), c.assoc) << c.name;
  }
}

TEST_F(Opening, FactoryLookupFailuresEndTheOpen) {
  life.steps.disks["app.zdb"].exists = true;
  life.steps.disks["app.zdb"].info.time1 = Stamp(2024, 5, 6, 7, 8, 9);
  // A generic process has no factories to give; the failed open leaves
  // the dictionary closed.
  EXPECT_EQ(dict.Open("app.zdb", 1, nullptr, 1), ERR_ZR_GENERIC_PROCESS);
  EXPECT_EQ(dict.GetState(), ZrBaseConnected);
  EXPECT_EQ(dict.GetNumClassNumbers(), 0u);
  // Factories, but none for this dictionary.
  life.Root()->SetFlags(ZrRoot::kUseFactories);
  EXPECT_EQ(dict.Open("app.zdb", 1, nullptr, 1), ERR_ZR_NO_FACTORY_TAB);
  dict.Close();
  // An entry of another creation time.
  const ZrString name("app.zdb");
  {
    // The entry lives in a block of its own, so it is off the association list before the next one
    // of the same name is made. Its creation time in 2020 disagrees with the one of the disk in
    // 2024.
    ZrAssoc entry(&name, nullptr, "2020-01-01 00:00:00", nullptr);
    EXPECT_EQ(dict.Open("app.zdb", 1, nullptr, 1), ERR_ZR_FACTORY_TIME);
    dict.Close();
  }
  // The application's entry of the dictionary's creation time.
  const ZrClassIdentifier a(0, 100, nullptr);
  ZrFactoryTab rows[2] = {{&a, nullptr, nullptr, nullptr, nullptr, {0, 0, 0, 0, 0}, 0, nullptr, nullptr},
                          {nullptr, nullptr, nullptr, nullptr, nullptr, {0, 0, 0, 0, 0}, 0, nullptr, nullptr}};
  {
    ZrAssoc entry(&name, rows, "2024-05-06 07:08:09", nullptr);
    EXPECT_EQ(dict.Open("app.zdb", 1, nullptr, 1), 0);
    EXPECT_EQ(dict.Table(), rows);
    EXPECT_FALSE(dict.IsGeneric());
    EXPECT_EQ(dict.UsesFactory(), 1);
    dict.Close();
  }
  // Without factories the dictionary is generic.
  EXPECT_EQ(dict.Open("app.zdb", 1, nullptr, 0), 0);
  EXPECT_TRUE(dict.IsGeneric());
  EXPECT_EQ(dict.UsesFactory(), 0);
}

// ---- Closing

TEST_F(Opening, ACloseWhoseAbortFailsStopsThereAndStillClosesTheBase) {
  life.steps.disks["dict"].exists = true;
  ASSERT_EQ(dict.Open("dict", 1, nullptr, 0), 0);
  // The first number is the open level and the second the answer to an abort. The first resource
  // is aborted twice, from level 2 down to 0. The second answers -4011 and is not tried again, and
  // the third is never reached.
  life.steps.resources = {{2, 0, 0}, {3, -4011, 0}, {1, 0, 0}};
  const int closes = life.steps.closes;
  EXPECT_EQ(dict.Close(), -4011);
  EXPECT_EQ(life.steps.resources[0].aborts, 2);
  EXPECT_EQ(life.steps.resources[0].level, 0);
  EXPECT_EQ(life.steps.resources[1].aborts, 1);  // tried once
  EXPECT_EQ(life.steps.resources[2].aborts, 0);
  // The failed abort decides the result but does not stop the close: the base is closed once, the
  // class lists are emptied, and the dictionary is merely connected. A second Close then has
  // nothing to do and says so.
  EXPECT_EQ(life.steps.closes, closes + 1);
  EXPECT_EQ(dict.GetState(), ZrBaseConnected);
  EXPECT_FALSE(dict.AreApplicationClassesOpen());
  EXPECT_EQ(dict.GetNumClassNumbers(), 0u);
  // Closed: nothing more to close.
  EXPECT_EQ(dict.Close(), ERR_ZR_NOT_OPEN);
}

TEST_F(Opening, CloseAnswersTheBaseCloseUnlessAnAbortFailed) {
  life.steps.disks["dict"].exists = true;
  ASSERT_EQ(dict.Open("dict", 1, nullptr, 0), 0);
  life.steps.resources = {{2, 0, 0}};
  // With every abort successful, the answer of the base close is the result. The resource is still
  // brought down to level 0 first.
  life.steps.closeAnswer = -2012;
  EXPECT_EQ(dict.Close(), -2012);
  EXPECT_EQ(life.steps.resources[0].level, 0);
}

// ---- Reconnecting

TEST_F(Opening, ReconnectAndItsCheckRefuseWhatCannotReconnect) {
  EXPECT_EQ(dict.Reconnect(ZrString("server")), ERR_ZR_NOT_OPEN);
  life.steps.disks["dict"].exists = true;
  ASSERT_EQ(dict.Open("dict", 1, nullptr, 0), 0);
  // A local dictionary does not reconnect.
  EXPECT_EQ(dict.CheckReconnect(ZrString("server")), ERR_ZR_NOT_REMOTE);
  // The mode is changed to get past the first refusal. Even then the name "LOCAL" is no target to
  // reconnect to. An answer of 1 means that a reconnect is due, either after a broken link or when
  // there is no connection at all.
  dict.SetCommMode(ZrCommRemote);
  EXPECT_EQ(dict.CheckReconnect(ZrString("LOCAL")), ERR_ZR_NOT_REMOTE);
  dict.SetLastBaseError(ERR_ZR_LINK_BROKEN);
  EXPECT_EQ(dict.CheckReconnect(ZrString("server")), 1);
  dict.SetLastBaseError(0);
  // Without a connection the link counts as broken.
  EXPECT_EQ(dict.CheckReconnect(ZrString("server")), 1);
  dict.SetCommMode(ZrCommLocal);
  ZrMasterDict master;
  BaseFields::Open(&master, nullptr, ZrString("m"), 1);
  EXPECT_EQ(master.Reconnect(ZrString("server")), ERR_ZR_MASTER_RECONNECT);
  BaseFields::Close(&master);
  // ZARN returns a reference, so the root pointer can be taken away for one call. It has to be put
  // back at once, because the fixture and the dictionary still need the root when the test ends.
  ZrRoot* root = ZrBase::ZARN();
  ZrBase::ZARN() = nullptr;
  EXPECT_EQ(dict.Reconnect(ZrString("server")), ERR_ZR_NOT_INITIALISED);
  ZrBase::ZARN() = root;
}

// ---- A created dictionary

TEST_F(Opening, ACreatedDictionaryHoldsItsInternalClassesAcrossACloseAndReopen) {
  const char* const internal[] = {
      "ZrObject",          "ZrPersistentFootPrint",        "ZrCluster",
      "ZrStorage",         "ZrOLEStorage",                 "ZrRight",
      "ZrClassRight",      "ZrAttributeRight",             "ZrUser",
      "ZrIndividual",      "ZrGroup",                      "ZrClusterOnDemandLSet",
      "ZrClusterOnDemand", "ZrUserOnDemandCSet",           "ZrUserOnDemand",
      "ZrGroupOnDemandCSet", "ZrGroupOnDemand",            "ZrIndividualIndirectCSet",
      "ZrRightOnDemandCSet", "ZrRightOnDemand",            "ZrPersistentProperty",
      "ZrPersistentPropertyOnDemand", "ZrPersistentPropertyOnDemandLSet", "ZrPersistentLock",
      "ZrCheckOutProperty", "ZrDeletedProperty",           "ZrPersistentWorkspace",
      "ZrPersistentWorkspaceIndirectCSet"};
  // The two arrays are read in parallel: position 1 pairs ZrPersistentFootPrint with 99, position
  // 20 pairs ZrPersistentProperty with 69. A class added to one has to be added at the same place
  // in the other.
  const uint16_t numbers[] = {0,  99, 98, 95, 93, 89, 86, 85, 79, 75, 73, 96, 97, 77,
                              78, 71, 72, 74, 87, 88, 69, 68, 67, 66, 64, 62, 60, 58};
  ASSERT_EQ(dict.Create(ZrString("dict"), 0, 0, nullptr), 0);
  ASSERT_EQ(life.steps.opens.size(), 1u);
  // A creation reaches the base as mode 4 with the create flag set. Afterwards no modification may
  // be left open, and the record of the versions must not have been touched.
  EXPECT_EQ(life.steps.opens[0].mode, 4);
  EXPECT_EQ(life.steps.opens[0].create, 1);
  KeptDisk& disk = life.steps.disks["dict"];
  EXPECT_EQ(disk.setVersions, 0);  // no revision counted
  EXPECT_EQ(life.steps.ownLevel, 0);
  EXPECT_FALSE(dict.IsModifying());
  // The class directory lists every internal class with its name.
  ASSERT_EQ(disk.records.count(ZR_CLASS_DIRECTORY_RECORD), 1u);
  {
    // The record is read by a dictionary of its own that knows nothing of the one just created, so
    // the names and numbers can only come from the bytes on the disk.
    LifeDict reader;
    ZrMetaClasses list(&reader, 1);
    MemFile file(0, 512);
    const auto& bytes = disk.records[ZR_CLASS_DIRECTORY_RECORD];
    file.SizeSet(static_cast<int32_t>(bytes.size()));
    file.Put(bytes.data(), 0, static_cast<int32_t>(bytes.size()));
    ASSERT_EQ(list.ReadClassDirectory(file, 0, reader.GetTypeMgr()), 0);
    EXPECT_EQ(list.GetNumEntries(), sizeof numbers / sizeof numbers[0]);
    for (size_t i = 0; i < sizeof numbers / sizeof numbers[0]; ++i) {
      ZrMetaTypeHandle* handle = nullptr;
      ASSERT_EQ(list.FindByName(ZrString(internal[i]), handle), 0) << internal[i];
      EXPECT_EQ(handle->GetOwnClassId().number, numbers[i]) << internal[i];
      EXPECT_EQ(handle->GetOwnClassId().version, 0) << internal[i];
    }
  }
  // Every internal description was stored, the properties with their
  // indexes.
  EXPECT_GE(life.steps.stored.size(), sizeof numbers / sizeof numbers[0]);
  EXPECT_EQ(life.steps.storedIndexes["ZrPersistentLock"], (std::vector<std::string>{"ZrPropertyIX"}));
  EXPECT_EQ(life.steps.storedIndexes["ZrCheckOutProperty"],
            (std::vector<std::string>{"ZrPropertyIX", "ZrCheckOutIX"}));
  EXPECT_EQ(life.steps.storedIndexes["ZrDeletedProperty"], (std::vector<std::string>{"ZrPropertyIX"}));
  EXPECT_TRUE(life.steps.storedIndexes["ZrPersistentProperty"].empty());
  ASSERT_EQ(dict.Close(), 0);
  // Opened again, the kept records name each class.
  ASSERT_EQ(dict.Open("dict", 1, nullptr, 0), 0);
  for (size_t i = 0; i < sizeof numbers / sizeof numbers[0]; ++i) {
    ZrMetaTypeHandle* handle = nullptr;
    ASSERT_EQ(dict.GetClassDesc(handle, ZrString(internal[i])), 0) << internal[i];
    EXPECT_EQ(handle->GetOwnClassId().number, numbers[i]) << internal[i];
    // The handle comes from the directory, so after the reopening every class is known and none of
    // the descriptions has been loaded yet.
    EXPECT_EQ(handle->GetLoaded(), nullptr) << internal[i];
  }
}

TEST_F(Opening, ACreationThatFailsMidwayClosesTheBaseAndKeepsNothing) {
  // With 28 internal classes, the three positions put the failure at the start, in the middle and
  // near the end of storing them. The outcome must be the same for each: the error comes back, the
  // base is closed once, no modification stays open, and no class directory is on the disk.
  for (int failAt : {0, 5, 27}) {
    // The disks and the list of stored descriptions belong to the fixture and would otherwise
    // carry over from the round before.
    life.steps.disks.clear();
    life.steps.stored.clear();
    life.steps.failStoreAt = failAt;
    const int closes = life.steps.closes;
    LifeDict one;
    one.Connect("");
    EXPECT_EQ(one.Create(ZrString("dict"), 0, 0, nullptr), -2017) << failAt;
    EXPECT_EQ(life.steps.closes, closes + 1) << failAt;
    EXPECT_EQ(one.GetState(), ZrBaseConnected) << failAt;
    EXPECT_EQ(one.GetNumClassNumbers(), 0u) << failAt;
    EXPECT_FALSE(one.IsModifying()) << failAt;
    EXPECT_EQ(life.steps.ownLevel, 0) << failAt;
    EXPECT_EQ(life.steps.disks["dict"].records.count(ZR_CLASS_DIRECTORY_RECORD), 0u) << failAt;
  }
}

// ---- Databases that use the dictionary

TEST_F(Opening, ANewDatabaseGetsRecoveryAndReplicationUnlessTheyAreDisabled) {
  struct Case {
    const char* section;
    const char* key;
    int recoveries, replications;
  };
  const Case cases[] = {
      {nullptr, nullptr, 1, 1},
      {"databases\\db", "disableRecovery", 0, 1},
      {"databases\\dict", "disableRecovery", 0, 1},
      {"", "disableReplication", 1, 0},
  };
  life.steps.disks["dict"].exists = true;
  // Two different numbers are set so that a mix-up of the positions would show. The new database
  // has to take both over from its dictionary.
  life.steps.disks["dict"].versions[0] = 3;
  life.steps.disks["dict"].versions[2] = 9;
  ASSERT_EQ(dict.Open("dict", 1, nullptr, 0), 0);
  for (const Case& c : cases) {
    const char* label = c.key != nullptr ? c.key : "none";
    TestConfig config;
    if (c.key != nullptr) config.Set(c.section, c.key, "1");
    PublishedConfig published(&config);
    life.steps.recoveries = 0;
    // The database of the previous round is removed, so every round creates a new one. The opens
    // are counted from the noted size, as the list keeps growing.
    life.steps.disks.erase("db");
    const size_t opens = life.steps.opens.size();
    EXPECT_EQ(dict.CreateDatabase(ZrString("db"), 0, nullptr), 0) << label;
    ASSERT_EQ(life.steps.opens.size(), opens + 1) << label;
    EXPECT_EQ(life.steps.opens.back().mode, 4) << label;
    EXPECT_EQ(life.steps.opens.back().create, 1) << label;
    EXPECT_EQ(life.steps.recoveries, c.recoveries) << label;
    EXPECT_EQ(life.steps.closedReplications, c.replications) << label;
    EXPECT_EQ(life.steps.closedDictName, "dict") << label;
    const KeptDisk& db = life.steps.disks["db"];
    EXPECT_EQ(db.versions[0], 3) << label;
    EXPECT_EQ(db.versions[2], 9) << label;
  }
  // Not open: nothing is created.
  dict.Close();
  EXPECT_EQ(dict.CreateDatabase(ZrString("db"), 0, nullptr), ERR_ZR_NOT_OPEN);
}

TEST_F(Opening, ADatabaseIsConvertedThroughAConnectedTemporaryBase) {
  life.steps.disks["dict"].exists = true;
  ASSERT_EQ(dict.Open("dict", 1, nullptr, 0), 0);
  life.steps.convertAnswer = 2074;
  // A positive answer of the conversion comes back unchanged and is not turned into 0. The
  // recorded state shows that the base used for it was connected but not opened at that moment.
  EXPECT_EQ(dict.ConvertDatabase(ZrString("db"), nullptr), 2074);
  EXPECT_EQ(life.steps.converted, (std::vector<std::string>{"db"}));
  EXPECT_EQ(life.steps.convertedBy, &dict);
  EXPECT_EQ(life.steps.convertState, ZrBaseConnected);
  EXPECT_EQ(life.steps.convertFlags, 0);
}

// ---- Schema modification for new classes

TEST_F(Opening, NewClassesEnterThroughAModificationAndTheSameOneAgainIsKnown) {
  life.steps.disks["dict"].exists = true;
  ASSERT_EQ(dict.Open("dict", 1, nullptr, 0), 0);
  // The descriptions start without an object id and, here, with the class number 0, which leaves
  // the number for the dictionary to assign. The first new class gets 100.
  auto make = [&](const char* name, uint16_t number) {
    auto* desc = new StoredClass(&dict, nullptr, ZrNoSurrTuple);
    desc->SetName(ZrString(name));
    desc->SetClassId(ZrClassId(number, 0));
    return desc;
  };
  // The start value has every bit set, so the 8 after an added class and the 0 after a transient
  // one show that AddDesc overwrites the flags and does not add to them.
  unsigned short flags = 0xFFFF;
  // Outside a modification.
  EXPECT_EQ(dict.EndModify(), ERR_ZR_NO_MODIFY_TRANSACTION);
  EXPECT_EQ(dict.AbortModify(), ERR_ZR_NO_REGISTRY_SESSION);
  StoredClass* early = make("Early", 0);
  EXPECT_EQ(dict.AddDesc(early, flags, 0, nullptr), ERR_ZR_NO_MODIFY_TRANSACTION);
  // Ownership depends on the answer. A description that was added belongs to the dictionary; one
  // that was refused, known already or transient stays with the caller, who has to delete it.
  delete early;
  // Inside one.
  ASSERT_EQ(dict.BeginModify(), 0);
  EXPECT_TRUE(dict.IsModifying());
  EXPECT_EQ(dict.BeginModify(), ERR_ZR_NESTED_MODIFY);
  StoredClass* fresh = make("Fresh", 0);
  EXPECT_EQ(dict.AddDesc(fresh, flags, 0, nullptr), 0);
  EXPECT_EQ(flags, 8);  // a class added
  EXPECT_EQ(fresh->GetClassId().number, 100);
  EXPECT_EQ(fresh->GetClassId().version, 0);
  EXPECT_NE(fresh->GetAttributes() & 0x4000, 0);
  StoredClass* again = make("Fresh", 0);
  // The result is positive, so it is neither 0 nor an error. The second description is not entered
  // but receives the number 100 of the first, which lets its owner go on using the known class.
  EXPECT_EQ(dict.AddDesc(again, flags, 0, nullptr), 2021);  // stored already: nothing new
  EXPECT_EQ(again->GetClassId().number, 100);
  delete again;
  StoredClass* transient = make("ZrCallback", 0);
  EXPECT_EQ(dict.AddDesc(transient, flags, 0, nullptr), ZR_TRANSIENT_CLASS);
  EXPECT_EQ(flags, 0);
  delete transient;
  ASSERT_EQ(dict.EndModify(), 0);
  EXPECT_FALSE(dict.IsModifying());
  EXPECT_EQ(life.steps.ownLevel, 0);
  // The class directory names the new class.
  ZrMetaTypeHandle* handle = nullptr;
  ASSERT_EQ(dict.GetClassDesc(handle, ZrString("Fresh")), 0);
  EXPECT_EQ(handle->GetOwnClassId().number, 100);
  // Closing and opening again drops everything in memory. That Fresh is still found, and without a
  // description, shows that ending the modification wrote it to the class directory.
  dict.Close();
  ASSERT_EQ(dict.Open("dict", 1, nullptr, 0), 0);
  ASSERT_EQ(dict.GetClassDesc(handle, ZrString("Fresh")), 0);
  EXPECT_EQ(handle->GetLoaded(), nullptr);
  // An aborted modification leaves nothing of its additions.
  ASSERT_EQ(dict.BeginModify(), 0);
  // The test does not delete this one: it was added with success and so belongs to the dictionary,
  // also when the modification is aborted.
  StoredClass* dropped = make("Dropped", 0);
  EXPECT_EQ(dict.AddDesc(dropped, flags, 0, nullptr), 0);
  EXPECT_EQ(dict.AbortModify(), 0);
  EXPECT_EQ(dict.GetClassDesc(handle, ZrString("Dropped")), ERR_ZR_NO_CLASS);
  EXPECT_FALSE(dict.IsModifying());
}

// A lookup of a class that no list holds answers so again until the lists
// change: a class added later, and another version of a listed one, are
// found at the next lookup by number and by id, in this dictionary and not
// in another one.
TEST_F(Opening, AClassMissingAtOneLookupIsFoundOnceItWasAdded) {
  DiskWithDirectory("dict");
  ASSERT_EQ(dict.Open("dict", 1, nullptr, 0), 0);
  LifeDict other;
  ASSERT_EQ(other.Connect(""), 0);
  life.steps.disks["other"].exists = true;
  ASSERT_EQ(other.Open("other", 1, nullptr, 0), 0);
  // An address that is no object and is never dereferenced. Since it is not null, a lookup that
  // leaves the handle untouched on failure cannot pass for one that sets it to null.
  ZrMetaTypeHandle* const stale = reinterpret_cast<ZrMetaTypeHandle*>(uintptr_t{0x40});
  struct Lookup {
    const char* what;
    ZrClassDict* in;
    unsigned long number;
    ZrClassId id;
  };
  // The number 0 means that the row is looked up by id only. Version 1 of A needs this, because a
  // lookup by number would find the current version and succeed.
  const Lookup missing[] = {{"C by number", &dict, 102, ZrClassId(102, 0)},
                            {"A's version 1", &dict, 0, ZrClassId(100, 1)},
                            {"C in the other dictionary", &other, 102, ZrClassId(102, 0)}};
  auto expectMissing = [&] {
    for (const Lookup& l : missing) {
      // The second pass repeats a lookup that has just failed, so an answer remembered for a
      // missing class is tested as well as the search itself.
      for (int twice = 0; twice < 2; ++twice) {
        ZrMetaTypeHandle* handle = stale;
        if (l.number != 0) {
          EXPECT_EQ(l.in->GetClassDesc(handle, l.number), ERR_ZR_NO_CLASS) << l.what;
          EXPECT_EQ(handle, nullptr) << l.what;
          handle = stale;
        }
        EXPECT_EQ(l.in->FindHandle(handle, l.id), ERR_ZR_NO_CLASS) << l.what;
        EXPECT_EQ(handle, nullptr) << l.what;
      }
    }
  };
  expectMissing();
  // A's current version answers before and after the misses beside it.
  ZrMetaTypeHandle* a = nullptr;
  ASSERT_EQ(dict.GetClassDesc(a, 100UL), 0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->GetOwnClassId().number, 100);
  expectMissing();

  ASSERT_EQ(dict.BeginModify(), 0);
  auto* c = new StoredClass(&dict, nullptr, ZrNoSurrTuple);
  c->SetName(ZrString("C"));
  // The number is left at 0, and the dictionary gives 102, the next one after A and B. The table
  // of missing lookups was written for this very number, so it now asks for a class that exists.
  c->SetClassId(ZrClassId(0, 0));
  unsigned short flags = 0xFFFF;
  ASSERT_EQ(dict.AddDesc(c, flags, 0, nullptr), 0);
  ASSERT_EQ(c->GetClassId().number, 102);
  ZrMetaTypeHandle* byNumber = nullptr;
  // The same lookup by number that failed above must succeed before the modification has ended. A
  // remembered miss has to be dropped when the class is added, not when the modification is
  // completed.
  ASSERT_EQ(dict.GetClassDesc(byNumber, 102UL), 0);
  ASSERT_NE(byNumber, nullptr);
  EXPECT_EQ(byNumber->GetOwnClassId().number, 102);
  ZrMetaTypeHandle* byId = nullptr;
  ASSERT_EQ(dict.FindHandle(byId, ZrClassId(102, 0)), 0);
  EXPECT_EQ(byId, byNumber);
  // The other dictionary still has no C.
  ZrMetaTypeHandle* elsewhere = stale;
  EXPECT_EQ(other.GetClassDesc(elsewhere, 102UL), ERR_ZR_NO_CLASS);
  EXPECT_EQ(elsewhere, nullptr);
  // After the abort all the misses have to return, so an answer remembered while C existed may not
  // outlive it either.
  EXPECT_EQ(dict.AbortModify(), 0);
  // The aborted addition is gone again.
  expectMissing();
  EXPECT_EQ(other.Close(), 0);
}

// A handle registered for a new version joins its chain before the old
// current description is loaded; when that load fails the chain keeps it.
TEST_F(Opening, AHandleWhoseRegistrationFailsLateStaysWithItsChain) {
  KeptDisk& disk = life.steps.disks["dict"];
  disk.exists = true;
  disk.records[ZR_CLASS_DIRECTORY_RECORD] = Directory({{"W", 60, 0}});
  ASSERT_EQ(dict.Open("dict", 1, nullptr, 0), 0);  // W's description is not in the extent
  // The row gives class 60 a factory, so that GetHandle gets as far as the old description. That
  // one cannot be loaded, since only the directory was written and nothing was stored under its
  // object id.
  const ZrClassIdentifier a(0, 60, nullptr);
  ZrFactoryTab rows[2] = {{&a, nullptr, nullptr, nullptr, nullptr, {0, 0, 0, 0, 0}, 0, nullptr, nullptr},
                          {nullptr, nullptr, nullptr, nullptr, nullptr, {0, 0, 0, 0, 0}, 0, nullptr, nullptr}};
  dict.SetTable(rows);
  ZrMetaTypeHandle* handle = nullptr;
  // The call fails and hands out no handle, yet the lookup below finds one: the new version stayed
  // in the chain. A caller may not take the failure as a sign that the list is unchanged, and must
  // not free the handle.
  EXPECT_LT(dict.GetHandle(handle, ZrClassId(60, 1)), 0);
  EXPECT_EQ(handle, nullptr);
  ZrMetaTypeHandle* found = nullptr;
  EXPECT_EQ(dict.FindHandle(found, ZrClassId(60, 1)), 0);
  // The rows are local to this test, so the dictionary gives up its pointer to them before it is
  // closed.
  dict.SetTable(nullptr);
  EXPECT_EQ(dict.Close(), 0);  // frees the chain with both handles once
}

TEST_F(Opening, TheBucketsOfADatabaseFollowItsPersistentClasses) {
  TestConfig config;
  config.Set("", "deferredOpen", "0");
  PublishedConfig published(&config);
  DiskWithDirectory("dict");
  ASSERT_EQ(dict.Open("dict", 1, nullptr, 0), 0);
  MemoryAdmin* admin = life.steps.lastAdmin;
  // The descriptions were loaded by Open because deferred opening is off. This call passes the
  // names of the persistent classes to the administration object, and the count of 2 links, the
  // same as after the open, shows that it loads nothing again.
  ASSERT_EQ(dict.OpenApplicationClassesFor(&dict, nullptr), 0);
  EXPECT_EQ(admin->updated, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(StoredClass::links, 2);  // the loaded descriptions are not loaded again
}

// A class directory that breaks off after its first row gives no class:
// the dictionary opens with every stored description, as without one.
TEST_F(Opening, ADamagedDirectoryGivesWayToTheStoredDescriptions) {
  DiskWithDirectory("dict");
  std::vector<unsigned char>& record = life.steps.disks["dict"].records[ZR_CLASS_DIRECTORY_RECORD];
  // The last bytes belong to the second class, so the first row can still be read in full. It must
  // not be kept on its own: both classes come from the stored descriptions, which is why two links
  // are counted although the disk has a directory and deferred opening was not turned off.
  record.resize(record.size() - 3);  // B's name runs past the end
  ASSERT_EQ(dict.Open("dict", 1, nullptr, 0), 0);
  EXPECT_EQ(dict.GetNumClassNumbers(), 2u);
  EXPECT_EQ(StoredClass::links, 2);
  ExpectPrepared(dict, {"A", "B"});
}
