// Tests of the base directory over an administration object that keeps the
// stored record in memory: a new database's empty directory, numbering and
// the saves it causes, the older record format read and written back in
// the current one, records that are cut short or list a number twice,
// the end of the numbers, renaming an entry or a server, the lock modes of
// the stored record and the in-memory lock of a transaction, and the
// resolution of a number to its base with the root's link-repair callback.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernelstandins.h"
#include "sessionstandins.h"
#include "zrbasedir.h"
#include "zrimage.h"
#include "zrmemfile.h"
#include "zrtypemgr.h"

namespace {

// Keeps internal record 1 in memory and counts the calls.
class RecordAdmin : public ZrLocalAdmin {
 public:
  RecordAdmin() : ZrLocalAdmin(nullptr, 0) {}
  // The counter goes up before the answer is looked at, so refused saves count too. A negative
  // storeAnswer returns before anything is copied, which leaves both the record and the list of
  // modes as the last good save made them.
  int StoreBaseDirectory(MemFile* file, unsigned short mode) override {
    ++stores;
    if (storeAnswer < 0) return storeAnswer;
    record.assign(static_cast<size_t>(file->GetSize()), 0);
    if (!record.empty()) file->Get(record.data(), 0, static_cast<int32_t>(record.size()));
    modes.push_back(mode);
    return 0;
  }
  // An empty record stands for a new database: the call succeeds and leaves the file as it was
  // handed in. The mode is noted in that case as well, so a test can see what was asked for even
  // when nothing was read.
  int LoadBaseDirectory(MemFile* file, unsigned short mode) override {
    ++loads;
    modes.push_back(mode);
    if (record.empty()) return 0;
    file->SizeSet(static_cast<int32_t>(record.size()));
    file->Put(record.data(), 0, static_cast<int32_t>(record.size()));
    return 0;
  }
  // Grants any mode without checking for a holder. A refusal seen by a test therefore comes from
  // the directory's own bookkeeping and not from here.
  int LockBaseDirectory(unsigned short mode) override {
    modes.push_back(mode);
    return 0;
  }
  // Holds the bytes exactly as stored, with the 14 bytes of header space in front. Tests replace
  // it to feed a handmade record to the next load.
  std::vector<unsigned char> record;
  // Shared by saves, loads and lock calls in the order they happen, so back() is the mode of the
  // latest one that got through.
  std::vector<unsigned short> modes;
  int stores = 0;
  int loads = 0;
  int storeAnswer = 0;
};

// Stored forms through the type manager, as the record holds them.
class Bytes {
 public:
  // Returns the object itself, so a record is written as one chain whose order is the order of the
  // fields in the file.
  Bytes& Short(int16_t value) { return Put(kZrTypeShort, &value); }
  Bytes& DWord(uint32_t value) { return Put(kZrTypeDWord, &value); }
  // A string is stored as a Short with its stored length, followed by the string itself. The
  // length comes from the same type manager that writes the bytes, so the two agree; a test that
  // needs a wrong length writes the two parts by hand.
  Bytes& Text(const char* text) {
    ZrString value(text);
    Short(static_cast<int16_t>(types_.DiskLenGet(kZrTypeString, &value, 1, 1, kZrFormatInMemory)));
    return Put(kZrTypeString, &value);
  }
  // The end of the buffer is noted before it grows, and data() is asked for after the resize,
  // because growing may move the bytes to another place.
  Bytes& Put(char type, const void* value) {
    uint32_t length = types_.DiskLenGet(type, value, 1, 1, kZrFormatInMemory);
    size_t at = bytes.size();
    bytes.resize(at + length);
    types_.Store(type, bytes.data() + at, value, 1, 1);
    return *this;
  }
  // The record as the administration object stores it: the space of the
  // record header first.
  std::vector<unsigned char> Record() const {
    // The 14 header bytes are zero here and the fields start at offset 14. The size check keeps
    // memcpy away from the null pointer that an empty vector may give.
    std::vector<unsigned char> record(14 + bytes.size(), 0);
    if (!bytes.empty()) std::memcpy(record.data() + 14, bytes.data(), bytes.size());
    return record;
  }
  std::vector<unsigned char> bytes;

 private:
  ZrTypeMgr types_{5};
};

// Every test gets a fresh fixture, so no record, lock or number carries over. The administration
// object is declared before the base that points to it and is thus destroyed after it; the
// directory is a reference to the base's own, not a copy.
class Directory : public ::testing::Test {
 protected:
  RecordAdmin admin;
  StandInBase base{&admin};
  ZrBaseDirectory& dir = base.GetBaseDirectory();
};

}  // namespace

TEST_F(Directory, ANewDatabaseHasAnEmptyDirectoryAndNumbersFromOne) {
  EXPECT_EQ(dir.LoadFromBase(&base, ZR_BASEDIR_NO_LOCK), 0);
  EXPECT_EQ(dir.GetNum(), 0);
  // Starts at a value that no lookup here returns, so the -1 below must have been written by the
  // call. With the last argument 0 an unknown name is no error: the result is 0 and the number is
  // -1. With 1 the name is added.
  short number = 7;
  EXPECT_EQ(dir.GetId("LOCAL", "a", number, &base, 0), 0);
  EXPECT_EQ(number, -1);
  EXPECT_EQ(dir.GetId("LOCAL", "a", number, &base, 1), 0);
  EXPECT_EQ(number, 1);
  EXPECT_EQ(dir.GetId("LOCAL", "b", number, &base, 1), 0);
  EXPECT_EQ(number, 2);
  const int stores = admin.stores;
  // A listed name is answered from memory: nothing is saved again.
  EXPECT_EQ(dir.GetId("LOCAL", "a", number, &base, 1), 0);
  EXPECT_EQ(number, 1);
  EXPECT_EQ(admin.stores, stores);
  // The record reads back into another directory, in the current format.
  EXPECT_GT(admin.record.size(), 14u);
  ZrBaseDirectory other(10);
  ASSERT_EQ(other.LoadFromBase(&base, ZR_BASEDIR_NO_LOCK), 0);
  ZrString server, name;
  EXPECT_EQ(other.GetNames(2, server, name), 0);
  EXPECT_STREQ(name.StrGet(), "b");
  EXPECT_EQ(other.GetNames(3, server, name), -2005);
  EXPECT_EQ(other.GetLastNumber(), 2);
  ZrDirectoryEntry* entry = nullptr;
  // Offsets count from zero while numbers start at one: offset 1 is the second entry, which has
  // number 2, and offset 2 is already past the end.
  EXPECT_EQ(other.GetByOffset(1, entry), 0);
  EXPECT_EQ(entry->GetNumber(), 2);
  EXPECT_EQ(other.GetByOffset(2, entry), -2005);
  // Built with 2 but given no entries, so even offset 0 is refused. The list has its own code for
  // this, different from the directory's -2005.
  ZrSortedBaseList list(2);
  EXPECT_EQ(list.Get(0, entry), -502);
}

TEST_F(Directory, TheOlderFormatIsReadWithoutVersionsAndWrittenBackInTheCurrentOne) {
  // The older layout is the last number given out, the count of entries, then number, server and
  // name for each entry. Here the last number is 5 with a single entry, which is also number 5.
  admin.record = Bytes().Short(5).Short(1).Short(5).Text("LOCAL").Text("orders").Record();
  ASSERT_EQ(dir.LoadFromBase(&base, ZR_BASEDIR_NO_LOCK), 0);
  EXPECT_EQ(dir.GetLastNumber(), 5);
  ZrDictVersInfo info;
  // Preset so that the comparison with a default object proves the lookup overwrote it; an entry
  // from the older format has no versions to give.
  info.version1 = 9;
  EXPECT_EQ(dir.GetDictVersInfo("LOCAL", "orders", info), 0);
  EXPECT_EQ(info == ZrDictVersInfo(), 1);
  EXPECT_EQ(dir.GetDictVersInfo("LOCAL", "stock", info), -2203);
  ASSERT_EQ(dir.SaveToBase(&base, ZR_BASEDIR_NO_LOCK), 0);
  ZrDictVersInfo none;
  Bytes expected;
  // The current layout begins with the mark -1 and a DWord 1, goes on with the older fields
  // unchanged, and ends the entry with two times and three version words.
  expected.Short(-1).DWord(1).Short(5).Short(1).Short(5).Text("LOCAL").Text("orders");
  expected.Put(kZrTypeDateTime, &none.time1).Put(kZrTypeDateTime, &none.time2);
  expected.Put(kZrTypeWord, &none.version1).Put(kZrTypeWord, &none.version2).Put(kZrTypeWord, &none.version3);
  EXPECT_EQ(admin.record, expected.Record());
  // Version information kept per entry survives a save and a load.
  ZrDictVersInfo stored;
  stored.version1 = 3;
  stored.version3 = 4;
  // No save follows this call, yet the second directory below loads the new versions from the
  // record, so the update must have stored them itself.
  ASSERT_EQ(dir.UpdateDictVersInfo("LOCAL", "orders", stored, &base), 0);
  EXPECT_EQ(dir.UpdateDictVersInfo("LOCAL", "stock", stored, &base), -2203);
  ZrBaseDirectory other(10);
  ASSERT_EQ(other.LoadFromBase(&base, ZR_BASEDIR_NO_LOCK), 0);
  EXPECT_EQ(other.GetDictVersInfo("LOCAL", "orders", info), 0);
  EXPECT_EQ(info == stored, 1);
}

TEST_F(Directory, BadRecordsLeaveTheDirectoryEmpty) {
  const ZrDictVersInfo none;
  const ZrString a("a");
  const std::vector<unsigned char> good = Bytes().Short(-1).DWord(1).Short(2).Short(1).Short(1).Text("L").Text("a")
                                              .Put(kZrTypeDateTime, &none.time1)
                                              .Put(kZrTypeDateTime, &none.time2)
                                              .Short(0).Short(0).Short(0).Record();
  // One damaged record and the code its load must give: -2099 where the layout does not add up,
  // -2052 where a number or a name is listed twice.
  struct Case {
    const char* what;
    std::vector<unsigned char> record;
    int code;
  } cases[] = {
      {"cut in the versions", std::vector<unsigned char>(good.begin(), good.end() - 1), -2099},
      {"only the record header", std::vector<unsigned char>(good.begin(), good.begin() + 14), -2099},
      {"cut after the format mark", std::vector<unsigned char>(good.begin(), good.begin() + 17), -2099},
      {"bytes after the entries", [&] { auto r = good; r.push_back(0); return r; }(), -2099},
      {"a wrong string length", Bytes().Short(1).Short(1).Short(1).Short(99).Put(kZrTypeString, &a)
                                    .Text("b").Record(), -2099},
      {"a negative count", Bytes().Short(1).Short(-1).Record(), -2099},
      {"a number twice", Bytes().Short(2).Short(2).Short(1).Text("L").Text("a").Short(1).Text("L").Text("b").Record(),
       -2052},
      {"a name twice", Bytes().Short(2).Short(2).Short(1).Text("L").Text("a").Short(2).Text("L").Text("a").Record(),
       -2052},
  };
  for (const Case& c : cases) {
    // A good record is loaded first so that the directory holds one entry. The bad load must then
    // clear it; starting from an empty directory, the zero counts below would prove nothing.
    admin.record = good;
    ASSERT_EQ(dir.LoadFromBase(&base, ZR_BASEDIR_NO_LOCK), 0) << c.what;
    ASSERT_EQ(dir.GetNum(), 1);
    admin.record = c.record;
    EXPECT_EQ(dir.LoadFromBase(&base, ZR_BASEDIR_NO_LOCK), c.code) << c.what;
    EXPECT_EQ(dir.GetNum(), 0) << c.what;
    EXPECT_EQ(dir.GetLastNumber(), 0) << c.what;
  }
  // This base has no administration object. The load goes by the base passed in, not by the one
  // that owns the directory, and so fails with -2008.
  StandInBase closed;
  EXPECT_EQ(dir.LoadFromBase(&closed, ZR_BASEDIR_NO_LOCK), -2008);
}

TEST_F(Directory, NumbersTurnNegativeAfter32767AndEndBeforeMinusOne) {
  // Numbers are 16 bits wide and run on through the negative range: after 32767 comes -32768, and
  // after -3 comes -2. The step after -2 would be -1, which GetId uses for "not found", so it is
  // refused with -2005 and the number is set to 0.
  struct Case {
    int16_t last;
    int result;
    short number;
  } cases[] = {{0, 0, 1}, {32766, 0, 32767}, {32767, 0, -32768}, {-3, 0, -2}, {-2, -2005, 0}};
  for (const Case& c : cases) {
    // The count is 0, so the directory is empty and the next number can come from nothing but the
    // stored last number.
    admin.record = Bytes().Short(c.last).Short(0).Record();
    ASSERT_EQ(dir.LoadFromBase(&base, ZR_BASEDIR_NO_LOCK), 0);
    short number = 99;
    EXPECT_EQ(dir.GetId("LOCAL", "new", number, &base, 1), c.result) << c.last;
    EXPECT_EQ(number, c.number) << c.last;
  }
}

TEST_F(Directory, MoveBaseRenamesAListedEntryOnly) {
  short number = 0;
  ASSERT_EQ(dir.GetId("LOCAL", "a", number, &base, 1), 0);
  ASSERT_EQ(dir.GetId("LOCAL", "b", number, &base, 1), 0);
  const std::vector<unsigned char> before = admin.record;
  const int stores = admin.stores;
  // An unknown source name is refused before any save, which the unchanged record and store
  // counter show.
  EXPECT_EQ(dir.MoveBase("LOCAL", "zz", "LOCAL", "c", &base), -2203);
  EXPECT_EQ(admin.record, before);
  EXPECT_EQ(admin.stores, stores);
  EXPECT_EQ(dir.GetNum(), 2);
  // A clash with another entry is refused and the directory reloaded.
  EXPECT_EQ(dir.MoveBase("LOCAL", "a", "LOCAL", "b", &base), -2052);
  EXPECT_EQ(admin.record, before);
  EXPECT_EQ(dir.MoveBase("LOCAL", "a", "srv", "c", &base), 0);
  ZrString server, name;
  EXPECT_EQ(dir.GetNames(1, server, name), 0);
  EXPECT_STREQ(server.StrGet(), "srv");
  EXPECT_STREQ(name.StrGet(), "c");
  // The renamed entry keeps its number 1, so references by number still lead to it.
  EXPECT_EQ(dir.GetId("srv", "c", number, &base, 0), 0);
  EXPECT_EQ(number, 1);
  // The reload took the exclusive mode, the save gave it back.
  EXPECT_EQ(admin.modes.back(), ZR_BASEDIR_NO_LOCK);
  EXPECT_EQ(dir.RemoveEntryById(1, &base), 0);
  EXPECT_EQ(dir.RemoveEntryById(1, &base), -2203);
  EXPECT_EQ(dir.GetNum(), 1);
}

TEST_F(Directory, MoveServerAndTheStoredLock) {
  short number = 0;
  // Two entries share the server "old" and one does not. The rename has to reach the second match
  // too and leave the third entry alone.
  ASSERT_EQ(dir.GetId("old", "a", number, &base, 1), 0);
  ASSERT_EQ(dir.GetId("old", "b", number, &base, 1), 0);
  ASSERT_EQ(dir.GetId("other", "c", number, &base, 1), 0);
  EXPECT_EQ(dir.MoveServer("old", "new", &base), 0);
  ZrString server, name;
  dir.GetNames(2, server, name);
  EXPECT_STREQ(server.StrGet(), "new");
  dir.GetNames(3, server, name);
  EXPECT_STREQ(server.StrGet(), "other");
  // Loaded with the exclusive mode the record counts as locked.
  ASSERT_EQ(dir.LoadFromBase(&base, ZR_BASEDIR_LOCK), 0);
  EXPECT_EQ(dir.IsStoredLocked(), 1);
  // While the stored record counts as locked, both a server rename and a further lock are refused
  // with -2202. Saving with ZR_BASEDIR_NO_LOCK releases it, after which Lock succeeds again.
  EXPECT_EQ(dir.MoveServer("new", "x", &base), -2202);
  EXPECT_EQ(dir.Lock(&base), -2202);
  ASSERT_EQ(dir.SaveToBase(&base, ZR_BASEDIR_NO_LOCK), 0);
  EXPECT_EQ(dir.Lock(&base), 0);
  EXPECT_EQ(admin.modes.back(), ZR_BASEDIR_LOCK);
  EXPECT_EQ(dir.IsStoredLocked(), 1);
  // A failed save leaves the flag and the directory as they were.
  admin.storeAnswer = -2030;
  EXPECT_EQ(dir.SaveToBase(&base, ZR_BASEDIR_NO_LOCK), -2030);
  EXPECT_EQ(dir.IsStoredLocked(), 1);
  EXPECT_EQ(dir.GetNum(), 3);
}

// A number whose entry could not be saved is not handed out: the next
// lookup of that name finds no entry and a new one is saved, and the
// stored record's exclusive lock taken for the change is given back.
TEST_F(Directory, ANewEntryWhoseSaveFailedIsNotKept) {
  short number = 0;
  ASSERT_EQ(dir.GetId("LOCAL", "kept", number, &base, 1), 0);
  ASSERT_EQ(number, 1);
  const std::vector<unsigned char> stored = admin.record;
  admin.storeAnswer = -2030;
  EXPECT_EQ(dir.GetId("LOCAL", "lost", number, &base, 1), -2030);
  EXPECT_EQ(admin.record, stored);
  EXPECT_EQ(dir.GetNum(), 1);
  EXPECT_EQ(dir.GetLastNumber(), 1);
  EXPECT_EQ(dir.IsStoredLocked(), 0);
  EXPECT_EQ(admin.modes.back(), ZR_BASEDIR_NO_LOCK);
  admin.storeAnswer = 0;
  EXPECT_EQ(dir.GetId("LOCAL", "lost", number, &base, 0), 0);
  EXPECT_EQ(number, -1);
  ASSERT_EQ(dir.GetId("LOCAL", "lost", number, &base, 1), 0);
  EXPECT_EQ(number, 2);
  ZrBaseDirectory other(10);
  ASSERT_EQ(other.LoadFromBase(&base, ZR_BASEDIR_NO_LOCK), 0);
  ZrString server, name;
  ASSERT_EQ(other.GetNames(2, server, name), 0);
  EXPECT_STREQ(name.StrGet(), "lost");
}

// A lookup that adds nothing writes nothing: the lock its reload took goes
// back through another read, so that a database whose record cannot be
// written (opened read-only) answers the number of a listed name, or no
// number for one not listed, instead of the failed save.
TEST_F(Directory, ALookupThatAddsNothingWritesNothing) {
  short number = 0;
  ASSERT_EQ(dir.GetId("LOCAL", "listed", number, &base, 1), 0);
  admin.storeAnswer = -305;
  const int stores = admin.stores;
  struct Case {
    const char* name;
    unsigned short create;
    int result;
    short number;
  } cases[] = {{"listed", 0, 0, 1}, {"listed", 1, 0, 1}, {"absent", 0, 0, -1}, {"absent", 1, -305, 2}};
  for (const Case& c : cases) {
    ZrBaseDirectory fresh(10);  // a copy that does not hold the name yet
    number = 99;
    EXPECT_EQ(fresh.GetId("LOCAL", c.name, number, &base, c.create), c.result) << c.name << c.create;
    EXPECT_EQ(number, c.number) << c.name << c.create;
    EXPECT_EQ(fresh.IsStoredLocked(), 0) << c.name << c.create;
    EXPECT_EQ(admin.modes.back(), ZR_BASEDIR_NO_LOCK) << c.name << c.create;
    EXPECT_EQ(fresh.GetNum(), 1) << c.name << c.create;
  }
  // Only the entry to add tried a save.
  EXPECT_EQ(admin.stores, stores + 1);
}

// Two opens of one database share its stored record, each with a copy in
// memory: renaming a server writes the record as it is stored now, so an
// entry the other open added since is neither dropped nor its number
// given out again.
TEST_F(Directory, MovingAServerKeepsTheEntriesAnotherOpenAdded) {
  StandInBase second(&admin);
  ZrBaseDirectory& other = second.GetBaseDirectory();
  short number = 0;
  ASSERT_EQ(dir.GetId("old", "a", number, &base, 1), 0);
  ASSERT_EQ(other.LoadFromBase(&second, ZR_BASEDIR_NO_LOCK), 0);
  ASSERT_EQ(other.GetId("old", "b", number, &second, 1), 0);
  ASSERT_EQ(number, 2);
  EXPECT_EQ(dir.MoveServer("old", "new", &base), 0);
  ZrBaseDirectory stored(10);
  ASSERT_EQ(stored.LoadFromBase(&base, ZR_BASEDIR_NO_LOCK), 0);
  ZrString server, name;
  struct Row {
    short number;
    const char* server;
    const char* name;
  } rows[] = {{1, "new", "a"}, {2, "new", "b"}};
  for (const Row& r : rows) {
    ASSERT_EQ(stored.GetNames(r.number, server, name), 0) << r.number;
    EXPECT_STREQ(server.StrGet(), r.server) << r.number;
    EXPECT_STREQ(name.StrGet(), r.name) << r.number;
  }
  EXPECT_EQ(stored.GetLastNumber(), 2);
  EXPECT_EQ(dir.IsStoredLocked(), 0);
  ASSERT_EQ(dir.GetId("new", "c", number, &base, 1), 0);
  EXPECT_EQ(number, 3);
  // A failed save gives the record's lock back and keeps what is stored.
  const std::vector<unsigned char> before = admin.record;
  admin.storeAnswer = -2030;
  EXPECT_EQ(dir.MoveServer("new", "newer", &base), -2030);
  EXPECT_EQ(dir.IsStoredLocked(), 0);
  EXPECT_EQ(admin.modes.back(), ZR_BASEDIR_NO_LOCK);
  EXPECT_EQ(admin.record, before);
  ASSERT_EQ(dir.GetNames(1, server, name), 0);
  EXPECT_STREQ(server.StrGet(), "new");
}

TEST_F(Directory, TheInMemoryLockBelongsToOneTransaction) {
  // Made-up addresses serve as identities. They must not be followed, as no transaction object
  // lies behind them.
  auto* one = reinterpret_cast<ZrTransaction*>(0x1000);
  auto* two = reinterpret_cast<ZrTransaction*>(0x2000);
  // The steps run on one directory, so their order matters. The holder may lock twice and a single
  // release frees it, so locks are not counted. Another transaction can neither take nor release a
  // held lock, mode 5 is refused even to the holder, and releasing a free lock succeeds.
  struct Step {
    ZrTransaction* transaction;
    unsigned short mode;
    int result;
  } steps[] = {
      {one, ZR_BASEDIR_LOCK, 0},     {one, ZR_BASEDIR_LOCK, 0},     {two, ZR_BASEDIR_LOCK, -2202},
      {two, ZR_BASEDIR_NO_LOCK, -2202}, {one, 5, -2002},            {one, ZR_BASEDIR_NO_LOCK, 0},
      {two, ZR_BASEDIR_LOCK, 0},     {two, ZR_BASEDIR_NO_LOCK, 0},  {one, ZR_BASEDIR_NO_LOCK, 0},
  };
  int i = 0;
  for (const Step& s : steps) EXPECT_EQ(dir.Lock(s.transaction, s.mode), s.result) << "step " << i++;
}

TEST_F(Directory, IdTableChangesAreSavedOrDropped) {
  short number = 0;
  ASSERT_EQ(dir.GetId("LOCAL", "a", number, &base, 1), 0);
  ZrSortedBaseList* table = dir.GetIdTable(&base);
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->GetNum(), 1);
  // The change is made directly in the table handed out. UngetIdTable decides its fate:
  // ZrBaseDirRestore brings back "a", while ZrBaseDirSave keeps "renamed" under the same number.
  table->Entries()[0]->SetName("renamed");
  EXPECT_EQ(dir.UngetIdTable(ZrBaseDirRestore, &base), 0);
  ZrString server, name;
  dir.GetNames(1, server, name);
  EXPECT_STREQ(name.StrGet(), "a");
  table = dir.GetIdTable(&base);
  table->Entries()[0]->SetName("renamed");
  EXPECT_EQ(dir.UngetIdTable(ZrBaseDirSave, &base), 0);
  EXPECT_EQ(dir.GetId("LOCAL", "renamed", number, &base, 0), 0);
  EXPECT_EQ(number, 1);
}

namespace {

struct RepairCalls {
  std::vector<std::string> seen;
  int answer = 0;
};
// The callback is a plain function without a context argument, so it reaches the running test's
// record through this pointer. It must be set before the callback can be called.
RepairCalls* repairs = nullptr;

// Returning 1 asks for another try with the names as changed through the references; 0 gives up.
// The answer is reset on the first use, so the second call ends the retries instead of asking for
// the same name again.
int Repair(ZrString& server, ZrString& name, int error) {
  repairs->seen.push_back(std::string(server.StrGet()) + "|" + name.StrGet() + "|" + std::to_string(error));
  if (repairs->answer == 1) {
    repairs->answer = 0;
    name = "missing-too";
    return 1;
  }
  return 0;
}

}  // namespace

TEST_F(Directory, ANumberIsResolvedThroughTheRootAndTheLinkRepairCallback) {
  RootScope root;
  RepairCalls calls;
  repairs = &calls;
  ZrRoot::RepairLinkFunction previous = root->SetRepairLink(Repair);
  int error = 0;
  // Number 1 is not listed yet, so there is no link to repair: the lookup fails with -2005 and the
  // callback is not called.
  EXPECT_EQ(base.GetBaseById(1, error), nullptr);
  EXPECT_EQ(error, -2005);
  EXPECT_TRUE(calls.seen.empty());
  // A listed database that does not open: the callback moves it once, then
  // gives up.
  short number = 0;
  ASSERT_EQ(dir.GetId("unreachable-server", "missing", number, &base, 1), 0);
  calls.answer = 1;
  EXPECT_EQ(base.GetBase1(number, error), nullptr);
  ASSERT_EQ(calls.seen.size(), 2u);
  // rfind with position 0 tests for a prefix. The error number after the last bar is left open, as
  // it depends on how the open fails.
  EXPECT_EQ(calls.seen[0].rfind("unreachable-server|missing|", 0), 0u);
  EXPECT_EQ(calls.seen[1].rfind("unreachable-server|missing-too|", 0), 0u);
  ZrString server, name;
  // The name set by the callback has gone into the directory although the database still could not
  // be opened.
  EXPECT_EQ(dir.GetNames(number, server, name), 0);
  EXPECT_STREQ(name.StrGet(), "missing-too");
  // A child of that name is taken as it is.
  TestBase child;
  child.Connect("LOCAL");
  ASSERT_EQ(base.GetChildren().Append(&child, ZrBaseOpened) != nullptr, true);
  ASSERT_EQ(child.Open("missing-too", 2, nullptr, 0), 0);
  // The entry is moved to the child's server and name, so the number now leads to a base that is
  // already open and the very same object comes back.
  ASSERT_EQ(dir.MoveBase("unreachable-server", "missing-too", "LOCAL", "missing-too", &base), 0);
  EXPECT_EQ(base.GetBase1(number, error), &child);
  EXPECT_EQ(error, 0);
  // The child is a local object and dies before the fixture's base. It has to be closed and taken
  // off the list of children first, or the base would keep a pointer to a destroyed object.
  child.Close();
  base.GetChildren().Delete(base.GetChildren().First());
  // The root would otherwise keep calling Repair after the local record of calls is gone.
  root->SetRepairLink(previous);
  repairs = nullptr;
}

// A reference whose number another open of the database entered after this
// one loaded the directory is followed: a number missing in memory is
// looked for in the stored record, which this open then holds.
TEST_F(Directory, ANumberAnotherOpenEnteredIsResolved) {
  RootScope root;
  StandInBase second(&admin);
  short number = 0;
  ASSERT_EQ(dir.LoadFromBase(&base, ZR_BASEDIR_NO_LOCK), 0);
  ASSERT_EQ(second.GetBaseDirectory().GetId("LOCAL", "entered", number, &second, 1), 0);
  ASSERT_EQ(number, 1);
  TestBase child;
  child.Connect("LOCAL");
  ASSERT_EQ(child.Open("entered", 2, nullptr, 0), 0);
  ASSERT_NE(base.GetChildren().Append(&child, ZrBaseOpened), nullptr);
  int error = 0;
  EXPECT_EQ(base.GetBaseById(number, error), &child);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(dir.GetNum(), 1);
  // A number the record does not list either stays unknown.
  EXPECT_EQ(base.GetBaseById(2, error), nullptr);
  EXPECT_EQ(error, -2005);
  // While this open holds the record's lock its copy is not replaced.
  ASSERT_EQ(second.GetBaseDirectory().GetId("LOCAL", "later", number, &second, 1), 0);
  ASSERT_NE(dir.GetIdTable(&base), nullptr);
  ASSERT_EQ(second.GetBaseDirectory().GetId("LOCAL", "last", number, &second, 1), 0);
  EXPECT_EQ(base.GetBaseById(number, error), nullptr);
  EXPECT_EQ(error, -2005);
  EXPECT_EQ(dir.IsStoredLocked(), 1);
  EXPECT_EQ(dir.UngetIdTable(ZrBaseDirRestore, &base), 0);
  child.Close();
  base.GetChildren().Delete(base.GetChildren().First());
}
