// Tests of the class list: registration of descriptions and handles (new
// entries, versions in the chain, the same class id twice), the numbers a
// system list accepts, the factory row check, lookups by id and name, the
// numbering of user classes, and the class directory written and read back
// (its rows, the empty record, a truncated record).
#include <gtest/gtest.h>

#include <memory>
#include <tuple>
#include <string>
#include <vector>

#include "child.h"
#include "configfixture.h"
#include "dictfixture.h"
#include "testconfig.h"
#include "zrdicset.h"
#include "zrfactab.h"
#include "zrinherit.h"
#include "zrmemfile.h"
#include "zrmetaclasses.h"
#include "zrstoredvalues.h"
#include "zrtypemgr.h"

ZrTypeMgr* ZrDictTypeMgr(ZrBase* base);

namespace {

// The directory starts after this many bytes. The tests pass it as the offset to the writer and
// the reader, and Rows subtracts it from the file size, so a file handed to Rows must be at least
// this long.
const uint32_t kHeader = 16;

class ClassList : public ::testing::Test {
 protected:
  // Returns a description the caller owns. The serial goes into the middle argument of ZrObjId,
  // which reads back as the "low" part; the tests use it to tell which description a handle came
  // from.
  ZrMetaPersClass* Desc(const char* name, uint16_t number, uint16_t version, uint32_t serial) {
    auto* desc = new ZrMetaPersClass(&dict, nullptr, ZrNoSurrTuple);
    desc->SetName(ZrString(name));
    desc->SetClassId(ZrClassId(number, version));
    desc->SetObjectId(ZrObjId(0, serial, 0));
    return desc;
  }
  // Ownership passes to the list only when AddDesc returns 0. On any other result the unique_ptr
  // still holds the description and frees it here.
  int Add(ZrMetaClasses& list, const char* name, uint16_t number, uint16_t version, uint32_t serial) {
    std::unique_ptr<ZrMetaPersClass> desc(Desc(name, number, version, serial));
    int error = list.AddDesc(desc.get(), nullptr, 0, 0);
    if (error == 0) desc.release();
    return error;
  }
  ZrTypeMgr* types = ZrDictTypeMgr(nullptr);
  TestDict dict;
};

// Each step computes hash * 9 + character, with the character sign-extended before it is added.
// "ab" gives 97 * 9 + 98 = 971, and "\xff" adds -1, which is 0xFFFFFFFF in 32 bits.
TEST(NameMapper, HashOverSignedCharactersWrapsAt32Bits) {
  struct Case {
    const char* name;
    uint32_t hash;
  } cases[] = {
      {"", 0},
      {"a", 97},
      {"ab", 97 * 9 + 98},
      {"\xff", 0xFFFFFFFFu},                          // signed character -1
      {"\x80" "a", static_cast<uint32_t>(-128) * 9 + 97},
      {"ZrMetaPersClassSetIndex", 0},                  // filled below: wraps around
  };
  // Unsigned arithmetic makes the overflow well defined. Index 5 is tied to the position of the
  // long name in the table, so a row inserted before it must move the index too.
  uint32_t wrapped = 0;
  for (const char* c = cases[5].name; *c != 0; ++c) wrapped = wrapped * 9 + static_cast<uint32_t>(*c);
  cases[5].hash = wrapped;
  for (const Case& c : cases) EXPECT_EQ(c.hash, ZrNameMapper::HashOf(ZrString(c.name))) << c.name;
}

// The versions are added as 0, 2, 1, so the last one has to be placed in the middle of the chain,
// and adding it must not take "current" away from version 2.
TEST_F(ClassList, VersionsChainNewestFirstAndCurrentFollowsTheNewest) {
  ZrMetaClasses list(&dict, 1);
  ASSERT_EQ(0, Add(list, "Person", 100, 0, 1));
  ASSERT_EQ(0, Add(list, "Person", 100, 2, 2));
  ASSERT_EQ(0, Add(list, "Person", 100, 1, 3));
  ZrMetaClEntry* entry = nullptr;
  ASSERT_EQ(0, list.GetEntry(0, entry, nullptr));
  EXPECT_EQ(3, entry->versions);
  std::vector<uint16_t> versions;
  for (ZrMetaTypeHandle* h = entry->newest; h != nullptr; h = h->GetNext()) versions.push_back(h->GetOwnClassId().version);
  EXPECT_EQ((std::vector<uint16_t>{2, 1, 0}), versions);
  EXPECT_EQ(entry->newest, entry->current);
  ZrMetaTypeHandle* handle = nullptr;
  // FindHandle wants number and version to match exactly: neither a missing version of a known
  // class nor an unknown number falls back to another handle. FindByName, below, gives the newest
  // version.
  ASSERT_EQ(0, list.FindHandle(ZrClassId(100, 1), handle));
  EXPECT_EQ(1, handle->GetOwnClassId().version);
  EXPECT_EQ(ERR_ZR_NO_CLASS, list.FindHandle(ZrClassId(100, 7), handle));
  EXPECT_EQ(ERR_ZR_NO_CLASS, list.FindHandle(ZrClassId(101, 0), handle));
  ASSERT_EQ(0, list.FindByName(ZrString("Person"), handle));
  EXPECT_EQ(2, handle->GetOwnClassId().version);
  EXPECT_EQ(ERR_ZR_NO_CLASS, list.FindByName(ZrString("Nobody"), handle));
  // This name succeeds with a null handle, so a result of 0 from FindByName does not by itself
  // allow the handle to be dereferenced.
  ASSERT_EQ(0, list.FindByName(ZrString("__ZrNoLink"), handle));
  EXPECT_EQ(nullptr, handle);
  EXPECT_EQ(ERR_ZR_NOT_FOUND, list.GetEntry(1, entry, nullptr));
}

// A second description with the same number and version adds no handle and does not raise the
// version count; the existing handle takes over the newer object id, 9 in place of 1.
TEST_F(ClassList, SameClassIdTwiceLeavesOneHandle) {
  ZrMetaClasses list(&dict, 1);
  ASSERT_EQ(0, Add(list, "A", 100, 0, 1));
  ASSERT_EQ(0, Add(list, "A", 100, 0, 9));
  ZrMetaClEntry* entry = nullptr;
  ASSERT_EQ(0, list.GetEntry(0, entry, nullptr));
  EXPECT_EQ(1, entry->versions);
  EXPECT_EQ(9u, entry->newest->GetObjectId().low);
  EXPECT_EQ(nullptr, entry->newest->GetNext());

  auto* twice = new ZrMetaTypeHandle(ZrObjId(0, 12, 0), ZrClassId(100, 0), nullptr, &dict);
  ZrString* name = nullptr;
  // The duplicate is reported by a positive code, not a negative one. The list keeps its own
  // handle and copies the object id from the new one, so the caller still owns "twice" and has to
  // delete it.
  EXPECT_EQ(2052, list.InsertHandle(twice, name));
  delete twice;
  EXPECT_EQ(12u, entry->newest->GetObjectId().low);
  EXPECT_EQ(1, entry->versions);
}

// The second constructor argument makes this a system list. 99 is the last number accepted; 100 is
// refused and leaves the count at 2.
TEST_F(ClassList, SystemListAcceptsNumbersBelow100Only) {
  ZrMetaClasses system(&dict, 0);
  EXPECT_EQ(0, Add(system, "ZrObject", 1, 0, 1));
  EXPECT_EQ(0, Add(system, "Tool", 99, 0, 2));
  EXPECT_EQ(ERR_ZR_INTERNAL, Add(system, "User", 100, 0, 3));
  EXPECT_EQ(2u, system.GetNumEntries());
  ZrClassId next;
  // A system list hands out no reserved numbers, yet the call returns 0. Number 0 is the sign that
  // there is none, so callers must look at the number as well as the result.
  EXPECT_EQ(0, system.NextReservedClassId(next));
  EXPECT_EQ(0, next.number);
}

TEST_F(ClassList, FactoryRowOfAnotherVersionIsRefused) {
  ZrMetaClasses list(&dict, 1);
  // ZrClassIdentifier takes the version first and the number second, the reverse of ZrClassId.
  static const ZrClassIdentifier rowId(0, 100, nullptr);
  ZrFactoryTab row{};
  row.classIdentifier = &rowId;  // number 100, version 0
  row.instanceSize = 40;
  std::unique_ptr<ZrMetaPersClass> other(Desc("A", 100, 1, 1));
  // The row is for version 0 and the description is version 1, so nothing is registered and
  // "other" remains the test's to free.
  EXPECT_EQ(-2073, list.AddDesc(other.get(), &row, 0, 0));
  EXPECT_EQ(0u, list.GetNumEntries());
  std::unique_ptr<ZrMetaPersClass> same(Desc("A", 100, 0, 2));
  ASSERT_EQ(0, list.AddDesc(same.get(), &row, 0, 0));
  EXPECT_EQ(&row, same->GetFactoryRow());
  // After the successful AddDesc the list owns the description; without the release it would be
  // freed twice.
  same.release();
}

TEST_F(ClassList, RemoveHandleRenameAndUnload) {
  ZrMetaClasses list(&dict, 1);
  ASSERT_EQ(0, Add(list, "A", 100, 0, 1));
  ASSERT_EQ(0, Add(list, "A", 100, 1, 2));
  ASSERT_EQ(0, Add(list, "B", 101, 0, 3));
  ZrMetaType* out = nullptr;
  EXPECT_EQ(ERR_ZR_NO_CLASS, list.RemoveHandle(ZrClassId(100, 5), out));
  // RemoveHandle passes the description out to the caller, who must delete it.
  ASSERT_EQ(0, list.RemoveHandle(ZrClassId(100, 1), out));  // the newest and current one
  std::unique_ptr<ZrMetaType> removed(out);
  ASSERT_NE(nullptr, removed);
  EXPECT_EQ(1, removed->GetClassId().version);
  ZrMetaTypeHandle* handle = nullptr;
  ASSERT_EQ(0, list.GetNewestHandle(100, handle));
  EXPECT_EQ(0, handle->GetOwnClassId().version);
  EXPECT_EQ(nullptr, handle->GetPrevious());
  // The newest handle moves on to version 0, but no version is promoted to current. An entry can
  // therefore have a newest handle and no current one.
  EXPECT_EQ(ERR_ZR_NO_CLASS, list.GetCurrentHandle(100, handle));
  ASSERT_EQ(0, list.RemoveHandle(ZrClassId(101, 0), out));  // the only one: the entry goes
  delete out;
  EXPECT_EQ(1u, list.GetNumEntries());
  EXPECT_EQ(ERR_ZR_NO_CLASS, list.FindByName(ZrString("B"), handle));

  ASSERT_EQ(0, list.GetNewestHandle(100, handle));
  // The new name is set in the description first, because Rename takes it from the handle's loaded
  // description and brings the list's entry into line.
  handle->GetLoaded()->SetName(ZrString("Renamed"));
  ASSERT_EQ(0, list.Rename(handle));
  ZrMetaClEntry* entry = nullptr;
  ASSERT_EQ(0, list.GetEntry(0, entry, nullptr));
  EXPECT_STREQ("Renamed", entry->name.StrGet());

  EXPECT_EQ(ERR_ZR_NO_CLASS, list.UnloadClassDesc(ZrClassId(100, 9), 0, 0));
  // Unloading drops only the description. The handle stays in the list and stays valid, which is
  // why it can still be asked on the next line.
  ASSERT_EQ(0, list.UnloadClassDesc(ZrClassId(100, 0), 0, 0));
  EXPECT_EQ(nullptr, handle->GetLoaded());
}

// With 0 the newest version keeps its description and the older ones lose theirs; with 1 the
// newest is unloaded as well. The handles fetched before the calls remain usable throughout.
TEST_F(ClassList, UnloadAllKeepsTheNewestUnlessAllAreAsked) {
  ZrMetaClasses list(&dict, 1);
  ASSERT_EQ(0, Add(list, "A", 100, 0, 1));
  ASSERT_EQ(0, Add(list, "A", 100, 1, 2));
  ZrMetaTypeHandle* newest = nullptr;
  ZrMetaTypeHandle* older = nullptr;
  ASSERT_EQ(0, list.FindHandle(ZrClassId(100, 1), newest));
  ASSERT_EQ(0, list.FindHandle(ZrClassId(100, 0), older));
  EXPECT_EQ(0, list.UnloadAllClassDesc(0));
  EXPECT_NE(nullptr, newest->GetLoaded());
  EXPECT_EQ(nullptr, older->GetLoaded());
  EXPECT_EQ(0, list.UnloadAllClassDesc(1));
  EXPECT_EQ(nullptr, newest->GetLoaded());
}

TEST_F(ClassList, FactoryRowsChooseTheCurrentVersion) {
  ZrMetaClasses list(&dict, 1);
  ASSERT_EQ(0, Add(list, "A", 100, 0, 1));
  ASSERT_EQ(0, Add(list, "A", 100, 1, 2));
  ASSERT_EQ(0, Add(list, "B", 101, 0, 3));
  ASSERT_EQ(0, Add(list, "B", 101, 1, 4));
  static const ZrClassIdentifier a0(0, 100, nullptr);
  static const ZrClassIdentifier b7(7, 101, nullptr);  // a version the list lacks
  // BindStaticDescs gets no length, so the third row, left all zero, has to end the table.
  ZrFactoryTab rows[3] = {};
  rows[0].classIdentifier = &a0;
  rows[0].instanceSize = 24;
  rows[1].classIdentifier = &b7;
  // For class 100 the row names version 0, which becomes current although version 1 is newer. For
  // class 101 the row names a version that is not in the list, so current stays at version 1.
  ASSERT_EQ(0, list.BindStaticDescs(rows));
  ZrMetaTypeHandle* current = nullptr;
  ASSERT_EQ(0, list.GetCurrentHandle(100, current));
  EXPECT_EQ(0, current->GetOwnClassId().version);
  EXPECT_EQ(&rows[0], current->GetLoaded()->GetFactoryRow());
  ASSERT_EQ(0, list.GetCurrentHandle(101, current));
  EXPECT_EQ(1, current->GetOwnClassId().version);

  // After reading a directory the current handle follows the factory.
  dict.SetFactoryTab(rows);
  ZrMetaClasses again(&dict, 1);
  ASSERT_EQ(0, Add(again, "A", 100, 0, 1));
  ASSERT_EQ(0, Add(again, "A", 100, 1, 2));
  ASSERT_EQ(0, again.GetCurrentHandle(100, current));
  EXPECT_EQ(1, current->GetOwnClassId().version);
  // Adding loaded descriptions left version 1 current even with the factory table set; it is this
  // call that moves current to version 0, the one the table names.
  ASSERT_EQ(0, again.UseFactoryVersions(&dict));
  ASSERT_EQ(0, again.GetCurrentHandle(100, current));
  EXPECT_EQ(0, current->GetOwnClassId().version);
  dict.SetFactoryTab(nullptr);
}

TEST_F(ClassList, NextUserClassNumber) {
  ZrMetaClasses list(&dict, 1);
  // Starts at 1, 1 so that the checks below show both fields being overwritten.
  ZrClassId next(1, 1);
  ASSERT_EQ(0, list.NextUserClassId(next));
  EXPECT_EQ(100, next.number);
  EXPECT_EQ(0, next.version);
  ASSERT_EQ(0, Add(list, "A", 100, 0, 1));
  ASSERT_EQ(0, Add(list, "B", 140, 0, 2));
  ASSERT_EQ(0, Add(list, "J", 65400, 0, 3));  // a high number does not count
  // The result is one above the highest ordinary number, 140 + 1 = 141; the gap between 100 and
  // 140 is not filled.
  ASSERT_EQ(0, list.NextUserClassId(next));
  EXPECT_EQ(141, next.number);
  ASSERT_EQ(0, list.NextReservedClassId(next));
  EXPECT_EQ(65300, next.number);
  ASSERT_EQ(0, Add(list, "Last", 65300, 0, 4));
  // With 65300 taken there is no user number left to give. As in the system list, the call still
  // returns 0 and reports this through number 0.
  ASSERT_EQ(0, list.NextUserClassId(next));
  EXPECT_EQ(0, next.number);
  ZrMetaClEntry* entry = nullptr;
  // 65400 was added third but sits at index 3, behind 65300, which was added after it.
  ASSERT_EQ(0, list.GetEntry(3, entry, nullptr));
  EXPECT_EQ(65400u, entry->number);  // high numbers come last
}

// Reads the rows of a directory image with the type manager.
struct Row {
  uint16_t number, version;
  uint32_t objectLow;
  std::string name;
};

// Decodes the image without ReadClassDirectory, so the writer is checked on its own. The layout is
// a 4-byte count, then for each row 4 bytes of class id, 10 bytes of object id and a name of
// varying length.
std::vector<Row> Rows(MemFile& file, ZrTypeMgr* types, uint32_t& count) {
  std::vector<unsigned char> bytes(static_cast<size_t>(file.GetSize()) - kHeader);
  file.Get(bytes.data(), kHeader, static_cast<int32_t>(bytes.size()));
  size_t at = 0;
  auto read = [&](char type, void* value) {
    int32_t n = types->LoadBounded(type, value, bytes.data() + at, static_cast<uint32_t>(bytes.size() - at), 1, 1);
    EXPECT_GT(n, 0);
    // A failed read jumps to the end of the data, which also ends the row loop instead of decoding
    // from a wrong position.
    at += n > 0 ? static_cast<size_t>(n) : bytes.size();
  };
  read(6, &count);
  EXPECT_EQ(4u, at);
  std::vector<Row> rows;
  // The count comes from the file, so the loop is bounded by the remaining bytes too; a count that
  // is too high gives fewer rows than it announces.
  for (uint32_t i = 0; i < count && at < bytes.size(); ++i) {
    ZrClassId id;
    ZrObjId objectId;
    ZrString name;
    size_t start = at;
    read(16, &id);
    EXPECT_EQ(start + 4, at);
    read(15, &objectId);
    EXPECT_EQ(start + 14, at);
    read(11, &name);
    rows.push_back({id.number, id.version, objectId.low, name.StrGet()});
  }
  // Nothing may follow the last row.
  EXPECT_EQ(bytes.size(), at);
  return rows;
}

TEST_F(ClassList, DirectoryRowsAndReadingBack) {
  ZrMetaClasses list(&dict, 1);
  ASSERT_EQ(0, Add(list, "Person", 100, 0, 7));
  ASSERT_EQ(0, Add(list, "Person", 100, 1, 8));
  ASSERT_EQ(0, Add(list, "Car", 101, 0, 9));
  MemFile file(0, 512);
  ASSERT_EQ(0, file.SizeSet(kHeader));
  // The bytes before the offset get a recognisable pattern, to show that writing the directory
  // leaves them alone.
  std::vector<unsigned char> header(kHeader, 0xAB);
  file.Put(header.data(), 0, kHeader);
  ASSERT_EQ(0, list.WriteClassDirectory(file, kHeader, types, 3));
  std::vector<unsigned char> kept(kHeader);
  file.Get(kept.data(), 0, kHeader);
  EXPECT_EQ(header, kept);
  uint32_t count = 0;
  // Rows come out entry by entry, newest version first. Only the first row of an entry carries the
  // name: Person's version 1 has it and version 0 has an empty one.
  std::vector<Row> rows = Rows(file, types, count);
  EXPECT_EQ(3u, count);
  ASSERT_EQ(3u, rows.size());
  EXPECT_EQ(100, rows[0].number);
  EXPECT_EQ(1, rows[0].version);
  EXPECT_EQ(8u, rows[0].objectLow);
  EXPECT_EQ("Person", rows[0].name);
  EXPECT_EQ(100, rows[1].number);
  EXPECT_EQ(0, rows[1].version);
  EXPECT_EQ(7u, rows[1].objectLow);
  EXPECT_EQ("", rows[1].name);
  EXPECT_EQ(101, rows[2].number);
  EXPECT_EQ("Car", rows[2].name);

  ZrMetaClasses again(&dict, 1);
  // Reading creates handles with class and object ids only; no description is loaded. The unnamed
  // row must still join the Person entry, giving three handles in two entries.
  ASSERT_EQ(0, again.ReadClassDirectory(file, kHeader, types));
  int handles = 0;
  ZrMetaClEntry* entry = nullptr;
  for (uint32_t i = 0; again.GetEntry(i, entry, nullptr) == 0; ++i)
    for (ZrMetaTypeHandle* h = entry->newest; h != nullptr; h = h->GetNext()) {
      ++handles;
      EXPECT_EQ(nullptr, h->GetLoaded());
    }
  EXPECT_EQ(3, handles);
  ZrMetaTypeHandle* handle = nullptr;
  ASSERT_EQ(0, again.FindByName(ZrString("Car"), handle));
  EXPECT_EQ(9u, handle->GetObjectId().low);
  ASSERT_EQ(0, again.FindByName(ZrString("Person"), handle));
  EXPECT_EQ(1, handle->GetOwnClassId().version);
  // Reading the same directory again registers nothing new.
  ASSERT_EQ(0, again.ReadClassDirectory(file, kHeader, types));
  EXPECT_EQ(2u, again.GetNumEntries());
}

TEST_F(ClassList, DirectoryThatIsEmptyOrCutShortFails) {
  ZrMetaClasses list(&dict, 1);
  MemFile empty(0, 512);
  // The file ends exactly where the directory should begin, so not even the count can be read.
  ASSERT_EQ(0, empty.SizeSet(kHeader));
  EXPECT_EQ(ERR_ZR_INTERNAL, list.ReadClassDirectory(empty, kHeader, types));

  ASSERT_EQ(0, Add(list, "Person", 100, 0, 7));
  MemFile file(0, 512);
  ASSERT_EQ(0, list.WriteClassDirectory(file, kHeader, types, 1));
  // The cuts fall inside different fields, counted from the header: 2 is within the 4-byte count,
  // 6 within the class id (bytes 4 to 8), and 15 within the object id (bytes 8 to 18).
  for (int32_t cut : {kHeader + 2, kHeader + 6, kHeader + 15}) {
    MemFile shortFile(0, 512);
    std::vector<unsigned char> bytes(static_cast<size_t>(cut));
    file.Get(bytes.data(), 0, cut);
    ASSERT_EQ(0, shortFile.SizeSet(cut));
    shortFile.Put(bytes.data(), 0, cut);
    // A new list for each cut, so that no handle from an earlier attempt can affect the result.
    ZrMetaClasses reader(&dict, 1);
    EXPECT_EQ(ERR_ZR_INTERNAL, reader.ReadClassDirectory(shortFile, kHeader, types)) << cut;
  }
}

// Outside a modification every version is linked and the newest of each
// entry prepared; "schemaUpdate" 3 traces every pass. Linking goes on after
// a failure (A:v1 names a base the dictionary lacks) and returns the last;
// preparing stops at the first failure (A:v1 is not linked). The level is
// read once per process, so the case runs in a child.
TEST(ClassListPasses, LinkAndPrepareEveryClassWithTrace) {
  // The child hands its results back as text, and the comparison is made in the parent.
  std::string text = InChild([] {
    TestConfig config;
    config.Set("debug", "schemaUpdate", "3");
    PublishedConfig published(&config);
    ZrMetaClasses::SetPassTraceLevel(-1);
    ConsoleCapture& capture = ConsoleCapture::Install();
    capture.Clear();
    TestDict dict;
    ZrMetaClasses list(&dict, 1);
    for (auto [name, number, version] : {std::tuple<const char*, uint16_t, uint16_t>{"A", 100, 0}, {"A", 100, 1},
                                         {"B", 101, 0}}) {
      auto* desc = new ZrMetaPersClass(&dict, nullptr, ZrNoSurrTuple);
      desc->SetName(ZrString(name));
      desc->SetClassId(ZrClassId(number, version));
      // Only A:v1 gets the unknown base. It is the newest version of the first entry, so the
      // passes meet the failure before anything else.
      if (version == 1) {
        auto* base = new ZrInherit(&dict, nullptr, ZrNoSurrTuple);
        base->SetBaseName(ZrString("Gone"));
        desc->AppendInherit(base);
      }
      if (list.AddDesc(desc, nullptr, 0, 0) != 0) return std::string("add failed");
    }
    std::string lines = "link " + std::to_string(list.LinkAll()) + "\n";
    lines += "prepare " + std::to_string(list.PrepareAll()) + "\n";
    lines += "store " + std::to_string(list.StoreAll(0, 0)) + "\n";  // the test dictionary is not open
    for (const std::string& line : capture.Lines()) lines += line + "\n";
    return lines;
  });
  // Linking shows three lines because it carries on past A:v1. Preparing and storing show one line
  // each, since both stop at A:v1 and never reach B.
  EXPECT_EQ(
      "link -2003\nprepare -2006\nstore -2008\nLinking class: A:v1\nLinking class: A:v0\nLinking class: B:v0\n"
      "Preparing class: A:v1\nStoring class: A:v1\n",
      text);
}

TEST(ClassListPasses, StoreSkipsSystemClassesUnlessAllAreAsked) {
  TestDict dict;
  ZrMetaClasses system(&dict, 0);
  auto* desc = new ZrMetaPersClass(&dict, nullptr, ZrNoSurrTuple);
  desc->SetName(ZrString("ZrUser"));
  desc->SetClassId(ZrClassId(79, 0));
  desc->SetAttributes(0x4F01);
  ASSERT_EQ(0, system.AddDesc(desc, nullptr, 0, 0));
  // The system class is passed over: the result is 0 although this dictionary is not open, and the
  // attributes are untouched.
  EXPECT_EQ(0, system.StoreAll(0, 0));
  EXPECT_EQ(0x4F01, desc->GetAttributes());
  // The result is not checked, only the effect on the description: 0x4F01 without bit 14 (0x4000)
  // is 0x0F01. The list owns "desc" by now, but the pointer stays valid while the list lives.
  system.StoreAll(0, 1);  // stored without the high byte, kept back without bit 14
  EXPECT_EQ(0x0F01, desc->GetAttributes());
}

}  // namespace

TEST_F(ClassList, ADirectoryWhoseNewerRowFailsLeavesAWholeChain) {
  // With a factory table, a newer version that arrives after an older one
  // asks the older current description whether it stays current. A class
  // directory whose rows of a class run from the older version to the
  // newer, with an older description that cannot be loaded, fails there
  // after the newer handle joined the chain: the chain keeps it, and the
  // read must not free it.
  static ZrFactoryTab noRows[1] = {};
  // The table is set but has no rows. It is static, so it outlives the fixture's dictionary even
  // when an ASSERT leaves the test early.
  dict.SetFactoryTab(noRows);
  // Makes the older description impossible to load, which is the failure the read has to run into.
  dict.FailSearches(-2999);
  std::vector<unsigned char> bytes;
  // The image is built by hand because WriteClassDirectory puts the newest version first, and this
  // case needs version 0 ahead of version 1.
  ZrStoredValueWriter out(bytes, types);
  const uint32_t count = 2;
  out.Put(6, &count);
  for (uint16_t version : {uint16_t{0}, uint16_t{1}}) {
    ZrClassId id(100, version);
    ZrObjId objectId(0, 7u + version, 0);
    // As in a written directory, only the first row of the class carries the name.
    ZrString rowName(version == 0 ? "Person" : "");
    out.Put(16, &id);
    out.Put(15, &objectId);
    out.Put(11, &rowName);
  }
  MemFile file(0, 512);
  ASSERT_EQ(0, file.SizeSet(kHeader + static_cast<int32_t>(bytes.size())));
  file.Put(bytes.data(), kHeader, static_cast<int32_t>(bytes.size()));
  ZrMetaClasses list(&dict, 1);
  EXPECT_LT(list.ReadClassDirectory(file, kHeader, types), 0);
  // A freed handle would be handed out again by the next allocation.
  std::unique_ptr<ZrMetaTypeHandle> probe(new ZrMetaTypeHandle(ZrClassId(555, 0), &dict));
  ZrMetaClEntry* entry = nullptr;
  ASSERT_EQ(0, list.GetEntry(0, entry, nullptr));
  ASSERT_NE(nullptr, entry->newest);
  EXPECT_NE(probe.get(), entry->newest);
  // Both handles must still be linked and counted although the read returned an error: version 1
  // first, then version 0.
  EXPECT_EQ(2, entry->versions);
  EXPECT_EQ(1, entry->newest->GetOwnClassId().version);
  ASSERT_NE(nullptr, entry->newest->GetNext());
  EXPECT_EQ(0, entry->newest->GetNext()->GetOwnClassId().version);
  ZrMetaTypeHandle* found = nullptr;
  ASSERT_EQ(0, list.FindHandle(ZrClassId(100, 1), found));
  EXPECT_EQ(entry->newest, found);
  dict.FailSearches(0);
  dict.SetFactoryTab(nullptr);
}
