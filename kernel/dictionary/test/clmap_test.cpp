// The class map: unique ids (first user class 10000, versions sharing the
// number, option 0x2, exhaustion, a taken id), the lookup tables, entry
// names and derived ids, the dump, and the stored record: format 1 bytes,
// a format 2 record written back in format 1, records that lie about their
// counts or lengths, and Store/Load through a master's administration.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "dictlife.h"
#include "zrclmap.h"
#include "zrmemfile.h"
#include "zrtypemgr.h"

namespace {

using Bytes = std::vector<unsigned char>;

ZrTypeMgr* Types() {
  static ZrMasterDict* owner = new ZrMasterDict;
  return owner->GetTypeMgr();
}

Bytes Written(const ZrClassMapping& map) {
  MemFile file(0, 512);
  EXPECT_EQ(map.Write(file, 0, Types()), 0);
  Bytes bytes(static_cast<size_t>(file.GetSize()));
  if (!bytes.empty()) file.Get(bytes.data(), 0, file.GetSize());
  return bytes;
}

void Word(Bytes& b, uint16_t v) {
  b.push_back(static_cast<unsigned char>(v & 0xFF));
  b.push_back(static_cast<unsigned char>(v >> 8));
}
void DWord(Bytes& b, uint32_t v) {
  Word(b, static_cast<uint16_t>(v & 0xFFFF));
  Word(b, static_cast<uint16_t>(v >> 16));
}
void Id(Bytes& b, uint16_t number, uint16_t version) {
  Word(b, number);
  Word(b, version);
}
// The stored form of a string in the type manager's format 1.
Bytes Name(const char* text) {
  ZrString name(text);
  Bytes b(Types()->DiskLenGet(kZrTypeString, &name, 1, 1, 0x08));
  Types()->Store(kZrTypeString, b.data(), &name, 1, 1);
  return b;
}
void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

TEST(ClassMapping, UniqueIds) {
  ZrClassMapping map;
  EXPECT_EQ(map.GetNextUniqueNumber(), 10000);
  EXPECT_EQ(map.GetVersion(), 1u);
  ZrClassMappingEntry* a0 = nullptr;
  ASSERT_EQ(map.AddEntry(ZrClassId(100, 0), 3, ZrString("A"), 0, a0), 0);
  EXPECT_EQ(a0->GetUniqueId().number, 10000);
  EXPECT_EQ(a0->GetUniqueId().version, 0);
  // Taking the number does not advance it: another class would get the
  // same id.
  ZrClassId unique;
  EXPECT_EQ(map.ComputeUniqueId(unique, ZrClassId(101, 0), 3, 0), -2812);
  map.AdvanceUniqueNumber(10000);
  EXPECT_EQ(map.GetNextUniqueNumber(), 10001);
  map.AdvanceUniqueNumber(500);  // below the next free number: no change
  EXPECT_EQ(map.GetNextUniqueNumber(), 10001);
  // A later version of A in the same sub-dictionary shares the number.
  ZrClassMappingEntry* a2 = nullptr;
  ASSERT_EQ(map.AddEntry(ZrClassId(100, 2), 3, ZrString("A"), 0, a2), 0);
  EXPECT_EQ(a2->GetUniqueId().number, 10000);
  EXPECT_EQ(a2->GetUniqueId().version, 2);
  // The same local number in another sub-dictionary is another class.
  ZrClassMappingEntry* other = nullptr;
  ASSERT_EQ(map.AddEntry(ZrClassId(100, 0), 4, ZrString("A2"), 0, other), 0);
  EXPECT_EQ(other->GetUniqueId().number, 10001);
  // Option 0x2 keeps the local number, 0x1 marks the entry.
  ZrClassMappingEntry* kept = nullptr;
  ASSERT_EQ(map.AddEntry(ZrClassId(42, 1), 0, ZrString("ZrSystem"), 0x3, kept), 0);
  EXPECT_EQ(kept->GetUniqueId().number, 42);
  EXPECT_EQ(kept->GetUniqueId().version, 1);
  EXPECT_EQ(kept->GetFlags() & 0x2, 0x2);
  // An entry that exists is handed back with -2052.
  ZrClassMappingEntry* again = nullptr;
  EXPECT_EQ(map.AddEntry(ZrClassId(100, 2), 3, ZrString("A"), 0, again), -2052);
  EXPECT_EQ(again, a2);
  EXPECT_EQ(map.GetNum(), 4u);
}

TEST(ClassMapping, NumbersRunOut) {
  ZrClassMapping map;
  map.AdvanceUniqueNumber(65300);
  EXPECT_EQ(map.GetNextUniqueNumber(), 65301);
  ZrClassMappingEntry* out = reinterpret_cast<ZrClassMappingEntry*>(1);
  EXPECT_EQ(map.AddEntry(ZrClassId(100, 0), 1, ZrString("A"), 0, out), -2802);
  EXPECT_EQ(out, nullptr);
  // Option 0x2 needs no free number.
  EXPECT_EQ(map.AddEntry(ZrClassId(100, 0), 1, ZrString("A"), 0x2, out), 0);
  map.AdvanceUniqueNumber(65535);
  EXPECT_EQ(map.GetNextUniqueNumber(), 65301);
}

TEST(ClassMapping, NamesOfAtMost1023Characters) {
  ZrClassMapping map;
  ZrClassMappingEntry* entry = nullptr;
  const std::string longest(1023, 'n');
  ASSERT_EQ(map.AddEntry(ZrClassId(100, 0), 1, ZrString(longest.c_str()), 0, entry), 0);
  EXPECT_EQ(std::string(entry->GetTypeName().StrGet()), longest);
  const std::string tooLong(1024, 'm');
  EXPECT_EQ(map.AddEntry(ZrClassId(101, 0), 1, ZrString(tooLong.c_str()), 0x2, entry), -2002);
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->GetTypeName().IsEmpty());
  EXPECT_EQ(entry->SetTypeName(ZrString(tooLong.c_str())), -2002);
  EXPECT_EQ(map.GetNum(), 2u);
}

TEST(ClassMapping, LookupsAndRemoval) {
  ZrClassMapping map;
  ZrClassMappingEntry *v0 = nullptr, *v1 = nullptr, *b = nullptr, *found = nullptr;
  ASSERT_EQ(map.AddEntry(ZrClassId(100, 0), 1, ZrString("A"), 0, v0), 0);
  ASSERT_EQ(map.AddEntry(ZrClassId(100, 1), 1, ZrString("A"), 0, v1), 0);
  map.AdvanceUniqueNumber(10000);
  ASSERT_EQ(map.AddEntry(ZrClassId(200, 0), 2, ZrString("B"), 0, b), 0);
  // First entry for the tables without version, the last for the others.
  EXPECT_EQ(map.FindByLocalIdNoVers(100, 1, found), 0);
  EXPECT_EQ(found, v0);
  EXPECT_EQ(map.FindByUniqueIdNoVers(10000, found), 0);
  EXPECT_EQ(found, v0);
  EXPECT_EQ(map.FindByName(ZrString("A"), found), 0);
  EXPECT_EQ(found, v0);
  EXPECT_EQ(map.FindByLocalId(ZrClassId(100, 1), 1, found), 0);
  EXPECT_EQ(found, v1);
  EXPECT_EQ(map.FindByUniqueId(ZrClassId(10001, 0), found), 0);
  EXPECT_EQ(found, b);
  // Misses: another dictionary, another version, an unknown id or name.
  EXPECT_EQ(map.FindByLocalIdNoVers(100, 2, found), -2026);
  EXPECT_EQ(map.FindByLocalId(ZrClassId(100, 5), 1, found), -2026);
  EXPECT_EQ(map.FindByUniqueId(ZrClassId(10000, 7), found), -2026);
  EXPECT_EQ(map.FindByUniqueIdNoVers(10005, found), -2026);
  EXPECT_EQ(map.FindByName(ZrString("C"), found), -2026);
  EXPECT_EQ(map.RemoveEntry(v0), 0);
  EXPECT_EQ(map.GetNum(), 2u);
  // The table without version passes to the version that remains.
  EXPECT_EQ(map.FindByLocalIdNoVers(100, 1, found), 0);
  EXPECT_EQ(found, v1);
  EXPECT_EQ(map.FindByLocalId(ZrClassId(100, 0), 1, found), -2026);
  EXPECT_EQ(map.FindByLocalId(ZrClassId(100, 1), 1, found), 0);
  EXPECT_EQ(map.GetEntry(0, found), 0);
  EXPECT_EQ(found, v1);
  EXPECT_EQ(map.GetEntry(2, found), -2005);
  map.Clear();
  EXPECT_EQ(map.GetNum(), 0u);
  EXPECT_EQ(map.FindByName(ZrString("B"), found), -2026);
}

// Removing the first version of a class (as a relink does with a purged
// version) hands the keys of the tables of the first entry to the earliest
// version that remains: the class keeps its name and unique number, and its
// next version shares that number.
TEST(ClassMapping, RemovingTheFirstVersionKeepsTheClassFound) {
  ZrClassMapping map;
  ZrClassMappingEntry *v0 = nullptr, *v1 = nullptr, *v2 = nullptr, *b = nullptr;
  ASSERT_EQ(map.AddEntry(ZrClassId(100, 0), 1, ZrString("A"), 0, v0), 0);
  map.AdvanceUniqueNumber(v0->GetUniqueId().number);
  ASSERT_EQ(map.AddEntry(ZrClassId(200, 0), 1, ZrString("B"), 0, b), 0);
  map.AdvanceUniqueNumber(b->GetUniqueId().number);
  ASSERT_EQ(map.AddEntry(ZrClassId(100, 1), 1, ZrString("A"), 0, v1), 0);
  ASSERT_EQ(map.AddEntry(ZrClassId(100, 2), 1, ZrString("A"), 0, v2), 0);
  ASSERT_EQ(map.RemoveEntry(v0), 0);
  struct Case {
    const char* what;
    std::function<int(ZrClassMappingEntry*&)> find;
    ZrClassMappingEntry* expected;  // null: a miss
  };
  const std::vector<Case> afterFirst = {
      {"by name", [&](ZrClassMappingEntry*& e) { return map.FindByName(ZrString("A"), e); }, v1},
      {"by unique number", [&](ZrClassMappingEntry*& e) { return map.FindByUniqueIdNoVers(10000, e); }, v1},
      {"by local number", [&](ZrClassMappingEntry*& e) { return map.FindByLocalIdNoVers(100, 1, e); }, v1},
      {"by unique id of v0", [&](ZrClassMappingEntry*& e) { return map.FindByUniqueId(ZrClassId(10000, 0), e); },
       nullptr},
      {"by unique id of v2", [&](ZrClassMappingEntry*& e) { return map.FindByUniqueId(ZrClassId(10000, 2), e); },
       v2},
      {"another class by name", [&](ZrClassMappingEntry*& e) { return map.FindByName(ZrString("B"), e); }, b},
  };
  for (const Case& c : afterFirst) {
    SCOPED_TRACE(c.what);
    ZrClassMappingEntry* found = nullptr;
    EXPECT_EQ(c.find(found), c.expected != nullptr ? 0 : -2026);
    EXPECT_EQ(found, c.expected);
  }
  // The next version takes the class's number, not the next free one.
  ZrClassMappingEntry* v3 = nullptr;
  ASSERT_EQ(map.AddEntry(ZrClassId(100, 3), 1, ZrString("A"), 0, v3), 0);
  EXPECT_EQ(v3->GetUniqueId().number, 10000);
  EXPECT_EQ(v3->GetUniqueId().version, 3);
  // With every version gone the class is gone from every table.
  for (ZrClassMappingEntry* version : {v1, v2, v3}) ASSERT_EQ(map.RemoveEntry(version), 0);
  ZrClassMappingEntry* found = nullptr;
  EXPECT_EQ(map.FindByName(ZrString("A"), found), -2026);
  EXPECT_EQ(map.FindByUniqueIdNoVers(10000, found), -2026);
  EXPECT_EQ(map.FindByLocalIdNoVers(100, 1, found), -2026);
  EXPECT_EQ(map.GetNum(), 1u);
}

TEST(ClassMapping, DerivedIdsAndDump) {
  ZrClassMapping map;
  ZrClassMappingEntry* entry = nullptr;
  ASSERT_EQ(map.AddEntry(ZrClassId(100, 1), 3, ZrString("Order"), 0x1, entry), 0);
  entry->AppendDerivedId(ZrClassId(10001, 0));
  entry->AppendDerivedId(ZrClassId(10002, 4));
  ZrClassId id;
  EXPECT_EQ(entry->GetDerivedId(1, id), 0);
  EXPECT_EQ(id.number, 10002);
  EXPECT_EQ(entry->GetDerivedId(2, id), -2005);
  EXPECT_EQ(entry->DeleteDerivedId(5), -2005);
  std::ostringstream out;
  entry->Dump(out, true);
  EXPECT_EQ(out.str(),
            "\ttypeName=      Order\n"
            "\tschemaClassId= 100v1\n"
            "\tdictId=        3\n"
            "\tuniqueClassId= 10000v1\n"
            "\tnumDerivedIds= 2\n"
            "\t\t10001v0\n"
            "\t\t10002v4\n"
            "\tflags(trans.)= 2\n");
  ZrClassMappingEntry copy;
  copy = *entry;
  EXPECT_EQ(copy.NumDerivedIds(), 2u);
  EXPECT_EQ(copy.GetUniqueId().number, 10000);
  EXPECT_TRUE(copy.GetTypeName().IsEmpty());  // assignment takes ids, not the name
  EXPECT_EQ(entry->DeleteDerivedId(0), 0);
  EXPECT_EQ(entry->GetDerivedId(0, id), 0);
  EXPECT_EQ(id.version, 4);
  entry->ClearDerivedIds();
  EXPECT_EQ(entry->NumDerivedIds(), 0u);
}

// One entry (Order 100v1 in dictionary 3, unique 10000v1, derived 10001v0)
// in the layout of the format version.
Bytes Record(uint32_t version, uint32_t count, bool withEntry = true) {
  Bytes b;
  DWord(b, version);
  Word(b, 10001);
  DWord(b, count);
  if (!withEntry) return b;
  const Bytes name = Name("Order");
  if (version == 1) Word(b, 4);
  Id(b, 100, 1);
  Word(b, 3);
  if (version == 1) {
    Word(b, 4);
    Word(b, 4);
  }
  Id(b, 10000, 1);
  if (version == 1) Word(b, static_cast<uint16_t>(name.size()));
  Append(b, name);
  DWord(b, 1);
  if (version == 1) Word(b, 4);
  Id(b, 10001, 0);
  return b;
}

TEST(ClassMapping, StoredFormat) {
  ZrClassMapping map;
  ZrClassMappingEntry* entry = nullptr;
  ASSERT_EQ(map.AddEntry(ZrClassId(100, 1), 3, ZrString("Order"), 0, entry), 0);
  entry->AppendDerivedId(ZrClassId(10001, 0));
  map.AdvanceUniqueNumber(10000);
  EXPECT_EQ(Written(map), Record(1, 1));

  // Both formats load; what is written is format 1.
  for (uint32_t version : {1u, 2u}) {
    SCOPED_TRACE(version);
    const Bytes record = Record(version, 1);
    ZrClassMapping loaded;
    ASSERT_EQ(loaded.Read(record.data(), static_cast<uint32_t>(record.size()), Types()), 0);
    ASSERT_EQ(loaded.GetNum(), 1u);
    EXPECT_EQ(loaded.GetNextUniqueNumber(), 10001);
    ZrClassMappingEntry* found = nullptr;
    ASSERT_EQ(loaded.FindByName(ZrString("Order"), found), 0);
    EXPECT_EQ(found->GetUniqueId().number, 10000);
    EXPECT_EQ(found->GetDictId(), 3);
    EXPECT_EQ(found->NumDerivedIds(), 1u);
    EXPECT_EQ(loaded.FindByLocalId(ZrClassId(100, 1), 3, found), 0);
    EXPECT_EQ(Written(loaded), Record(1, 1));
  }
  ZrClassMapping empty;
  EXPECT_EQ(empty.Read(nullptr, 0, Types()), 0);
  EXPECT_EQ(empty.GetNum(), 0u);
}

TEST(ClassMapping, RecordsThatDoNotHoldWhatTheySay) {
  struct Case {
    const char* what;
    Bytes record;
    int result;
  };
  std::vector<Case> cases;
  cases.push_back({"version 3", Record(3, 1), -2804});
  cases.push_back({"version 0", Record(0, 0, false), -2804});
  cases.push_back({"count beyond the entries", Record(1, 2), -2804});
  cases.push_back({"huge count", Record(2, 0xFFFFFFFFu), -2804});
  Bytes cut = Record(1, 1);
  cut.resize(cut.size() - 3);
  cases.push_back({"entry cut", cut, -2804});
  Bytes header = Record(1, 0, false);
  header.resize(5);
  cases.push_back({"header cut", header, -2804});
  // The derived-id count says more than the record holds.
  Bytes derived = Record(2, 1);
  derived[derived.size() - 8] = 0xFF;
  derived[derived.size() - 7] = 0xFF;
  cases.push_back({"derived count", derived, -2804});
  // A name whose length runs past the record.
  Bytes name = Record(2, 1);
  name.resize(23);
  cases.push_back({"name past the end", name, -2804});
  // The same entry twice.
  Bytes twice = Record(2, 2);
  const Bytes one = Record(2, 1);
  twice.insert(twice.end(), one.begin() + 10, one.end());
  cases.push_back({"duplicate", twice, -2804});
  // Another class under a unique id that is taken already: a lookup by
  // that id would find only one of them.
  Bytes shared = Record(2, 2);
  Id(shared, 101, 0);
  Word(shared, 3);
  Id(shared, 10000, 1);
  Append(shared, Name("Invoice"));
  DWord(shared, 0);
  cases.push_back({"unique id twice", shared, -2804});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZrClassMapping map;
    EXPECT_EQ(map.Read(c.record.data(), static_cast<uint32_t>(c.record.size()), Types()), c.result);
    EXPECT_EQ(map.GetNum(), 0u);
    ZrClassMappingEntry* found = nullptr;
    EXPECT_EQ(map.FindByName(ZrString("Order"), found), -2026);
  }
}

TEST(ClassMapping, StoreAndLoadThroughTheMaster) {
  KeptDisk disk;
  ZrMasterDict master;
  ZrClassMapping map;
  ZrClassMappingEntry* entry = nullptr;
  ASSERT_EQ(map.AddEntry(ZrClassId(100, 1), 3, ZrString("Order"), 0, entry), 0);
  EXPECT_EQ(map.Store(&master), -2805);
  EXPECT_EQ(map.Load(&master), -2008);
  auto* admin = new MemoryAdmin(&master, disk, 0);
  BaseFields::Open(&master, admin, ZrString("M"), 0x2);
  EXPECT_EQ(map.Store(&master), -2805);
  BaseFields::Open(&master, admin, ZrString("M"), 0x6);
  ASSERT_EQ(map.Store(&master), 0);
  ASSERT_EQ(disk.records.count(ZR_CLASS_MAP_RECORD), 1u);
  const uint32_t header = master.InternalRecordHeader();
  const Bytes& stored = disk.records[ZR_CLASS_MAP_RECORD];
  ASSERT_GT(stored.size(), header);
  EXPECT_EQ(stored[header], 1);  // format 1
  ZrClassMapping loaded;
  ASSERT_EQ(loaded.Load(&master), 0);
  ASSERT_EQ(loaded.GetNum(), 1u);
  ZrClassMappingEntry* found = nullptr;
  EXPECT_EQ(loaded.FindByUniqueId(ZrClassId(10000, 1), found), 0);
  // A record of nothing but the header is an empty map.
  disk.records[ZR_CLASS_MAP_RECORD] = Bytes(header, 0);
  ZrClassMapping none;
  EXPECT_EQ(none.Load(&master), 0);
  EXPECT_EQ(none.GetNum(), 0u);
  delete BaseFields::Close(&master);
}

}  // namespace
