// The database's index description list: state names and values, allowed
// changes and their successors, the ranges of deferred and paused indexes
// (also from a database's switch and root block), the sorted list and its
// stored form byte by byte, and the bucket's entries with the maintenance
// table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bufresource.h"
#include "switchtest.h"
#include "zradminl.h"
#include "zrbase.h"
#include "zrdbidxlist.h"
#include "zridxstub.h"
#include "zrmemfile.h"
#include "zrparset.h"
#include "zrrepswitch.h"
#include "zrtempsurrs.h"

namespace {

// Checks index description entries, the sorted list that holds them and a bucket's entries that
// refer to them, largely by looping over tables of cases. State changes are made on an entry and
// its four range identifiers are read back. Lists are written to memory files, compared as hex
// text at fixed offsets and loaded again. The bucket tests mostly lend descriptions from the
// stack, so a change made to a description shows through the entry that borrows it.
std::string TextOf(const ZrString& s) { return s.StrGet() != nullptr ? s.StrGet() : ""; }

// Stops at the end of the file, so a file that is too short gives a shorter text and a failed
// comparison instead of a read past the end. An empty range gives an empty string.
std::string Hex(const MemFile& file, int32_t from, int32_t length) {
  std::string out;
  // Two digits, the space and the closing zero need exactly these four bytes.
  char byte[4];
  MemFile& f = const_cast<MemFile&>(file);
  for (int32_t i = from; i < from + length && i < f.GetSize(); ++i) {
    snprintf(byte, sizeof byte, "%02x ", f.GetPtr(i, nullptr)[0]);
    out += byte;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

ZrDBIdxDescEntry Entry(uint32_t number, const char* name, uint32_t state = ZrDBIdxDescEntry::kOk) {
  ZrDBIdxDescEntry entry;
  entry.SetClassNumber(number);
  entry.SetIndexName(name);
  entry.SetState(state);
  return entry;
}

ZrObjId Id(uint32_t low) { return ZrObjId(0, low, 0); }

// An administration object of a given file format over a base of a given
// running mode.
class FormatAdmin : public ZrLocalAdmin {
 public:
  // The format is set after the base constructor has run, so it replaces whatever that constructor
  // put there.
  FormatAdmin(ZrBase* base, uint32_t format) : ZrLocalAdmin(base, 0) { fileFormat_ = format; }
};

class ModeBase : public ZrBase {
 public:
  explicit ModeBase(unsigned short mode) { runningMode_ = mode; }
};

class CountedSpec : public ZrIndexSpec {
 public:
  // Keeps a reference to the counter, so the counter must outlive the specification; the list test
  // declares it outside the block that holds the list.
  explicit CountedSpec(int& deaths) : ZrIndexSpec(nullptr, 0), deaths_(deaths) {}
  ~CountedSpec() override { ++deaths_; }

 private:
  int& deaths_;
};

}  // namespace

TEST(DBIdxDescEntry, StateNamesAndValues) {
  struct Case {
    uint32_t value;
    const char* name;
  } cases[] = {{0x00000000, "ok"},       {0x00000001, "update"},       {0x00000004, "updating"},
               {0x80000002, "deferred"}, {0x80000004, "constructing"}, {0x80000008, "paused"},
               {0x40000010, "disabled"}, {0x40000020, "defect"},       {0x40000040, "destruct"},
               {0x40000080, "rebuild"},  {0xFFFFFFFF, "unknown"}};
  for (const Case& c : cases) {
    ZrString name;
    EXPECT_EQ(ZrDBIdxDescEntry::GetStateString(c.value, name), 0);
    EXPECT_EQ(TextOf(name), c.name);
    // 7 is not a state value in the table, so an output that was never written fails the
    // comparison.
    uint32_t value = 7;
    EXPECT_EQ(ZrDBIdxDescEntry::GetStateVal(c.name, value), 0);
    EXPECT_EQ(value, c.value) << c.name;
  }
  ZrString name;
  // Unknown values do not survive a round trip: 0x12345 becomes "unknown", and that name reads
  // back as 0xFFFFFFFF.
  ZrDBIdxDescEntry::GetStateString(0x12345, name);
  EXPECT_EQ(TextOf(name), "unknown");
  uint32_t value = 0;
  ZrDBIdxDescEntry::GetStateVal("OK", value);
  EXPECT_EQ(value, 0xFFFFFFFFu);  // names are case-sensitive

  ZrString names;
  // The argument picks the full set or the short one of four names. The comparison fixes the order
  // too, with "disabled" in second place. Using the same string again shows that the second call
  // replaces the old text and does not append to it.
  EXPECT_EQ(ZrDBIdxDescEntry::GetStatesSet(names, 1), 0);
  EXPECT_EQ(TextOf(names), "ok,disabled,update,updating,deferred,constructing,paused,defect,destruct,rebuild");
  EXPECT_EQ(ZrDBIdxDescEntry::GetStatesSet(names, 0), 0);
  EXPECT_EQ(TextOf(names), "deferred,paused,destruct,rebuild");
}

TEST(DBIdxDescEntry, AllowedChangesAndSuccessors) {
  struct Change {
    const char* from;
    const char* to;
    int result;
  } changes[] = {
      {"paused", "deferred", 0},   {"disabled", "deferred", 0},  {"ok", "deferred", -5133},
      {"ok", "destruct", 0},       {"deferred", "destruct", 0},  {"defect", "destruct", 0},
      {"paused", "destruct", -5133}, {"ok", "rebuild", 0},       {"defect", "rebuild", 0},
      {"deferred", "rebuild", -5133}, {"ok", "paused", 0},       {"paused", "paused", -5133},
      {"ok", "ok", -5133},         {"defect", "update", -5133},  {"ok", "disabled", -5133},
  };
  for (const Change& c : changes) {
    uint32_t from = 0, to = 0;
    ZrDBIdxDescEntry::GetStateVal(c.from, from);
    ZrDBIdxDescEntry::GetStateVal(c.to, to);
    // Direction matters: paused to deferred is allowed, while ok to deferred answers -5133.
    // Staying in the same state is refused here, yet ChangeState in the next test answers 0 when a
    // paused index is paused again, so the two calls do not agree on repeated states.
    EXPECT_EQ(ZrDBIdxDescEntry::CheckState(from, to), c.result) << c.from << " -> " << c.to;
  }
  struct Successor {
    const char* state;
    const char* successors;
  } successors[] = {{"ok", "paused,destruct,rebuild"}, {"defect", "destruct,rebuild"}, {"deferred", "destruct"},
                    {"paused", "deferred"},            {"disabled", "deferred"},        {"update", ""},
                    {"nosuch", ""},                    {"unknown", ""}};
  for (const Successor& s : successors) {
    // The string starts filled so that the empty results prove the output is cleared. A known
    // state without successors ("update") and a name outside the table ("nosuch") both give 0 and
    // an empty text, so a caller cannot tell them apart from this call.
    ZrString names("leftover");
    EXPECT_EQ(ZrDBIdxDescEntry::GetStateSuccessor(s.state, names), 0);
    EXPECT_EQ(TextOf(names), s.successors) << s.state;
  }
}

TEST(DBIdxDescEntry, ChangeStateRecordsTheRangesOfDeferredAndPausedIndexes) {
  const ZrObjId x = Id(100), y = Id(201), t = Id(5000);
  ZrDBIdxDescEntry entry = Entry(120, "ix");
  // Ranges 0 and 1 bound a first interval and ranges 2 and 3 a second, each without its upper end.
  // Pausing with 100, 201 and 5000 gives [0, 100) and [201, 5000), leaving out the identifiers
  // from 100 to 200.
  ASSERT_EQ(entry.ChangeState(ZrDBIdxDescEntry::kPaused, x, y, t), 0);
  EXPECT_EQ(entry.GetState(), ZrDBIdxDescEntry::kPaused);
  EXPECT_EQ(entry.GetRange(0), Id(0));
  EXPECT_EQ(entry.GetRange(1), x);
  EXPECT_EQ(entry.GetRange(2), y);
  EXPECT_EQ(entry.GetRange(3), t);

  // Pausing again changes nothing.
  EXPECT_EQ(entry.ChangeState(ZrDBIdxDescEntry::kPaused, Id(1), Id(2), Id(3)), 0);
  EXPECT_EQ(entry.GetRange(1), x);

  // Deferring the paused index: the old range 1 end starts range 1, range 2 is empty at Y.
  const ZrObjId x2 = Id(150), y2 = Id(301);
  // The result is [100, 150) and [301, 301). The third identifier, 5000, is passed but appears in
  // no range, unlike in the pause above.
  ASSERT_EQ(entry.ChangeState(ZrDBIdxDescEntry::kDeferred, x2, y2, t), 0);
  EXPECT_EQ(entry.GetRange(0), x);
  EXPECT_EQ(entry.GetRange(1), x2);
  EXPECT_EQ(entry.GetRange(2), y2);
  EXPECT_EQ(entry.GetRange(3), y2);

  // Only the state for update, defect and constructing; a value outside the table is refused.
  ASSERT_EQ(entry.ChangeState(ZrDBIdxDescEntry::kConstructing, Id(1), Id(1), Id(1)), 0);
  EXPECT_EQ(entry.GetRange(1), x2);
  // The refused call leaves the state at constructing, so a caller that gets -5130 still holds the
  // entry's earlier state.
  EXPECT_EQ(entry.ChangeState(0x12345, x, y, t), -5130);
  EXPECT_EQ(entry.GetState(), ZrDBIdxDescEntry::kConstructing);
  // "ok" clears every range.
  ASSERT_EQ(entry.ChangeState(ZrDBIdxDescEntry::kOk, x, y, t), 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(entry.GetRange(i), Id(0));
}

TEST(DBIdxDescEntry, ChangeStateTakesItsIdentifiersFromTheDatabase) {
  ZrLocalAdmin admin(nullptr, 0);
  ZrReplicatorSwitch* replicator = admin.GetReplicatorSwitch();
  ASSERT_NE(replicator, nullptr);
  // Supplies the first identifier of the change; the highest identifier of the root block below
  // supplies the second.
  replicator->ResetReserve(Id(77));
  auto* root = new TestRootBlock("");  // the switch owns it
  root->highest = Id(90);
  replicator->SetRootBlock(root);
  ZrDBIdxDescEntry entry = Entry(120, "ix");
  // This overload takes no identifiers and collects them from the administration object: 77 from
  // the reserve, 90 + 1 = 91 as the first one behind the highest in use, and the start of the
  // temporary surrogates as the upper end. The index was ok before, so the second interval stays
  // [91, that start) and is not emptied as it was when a paused index was deferred.
  ASSERT_EQ(entry.ChangeState(&admin, ZrDBIdxDescEntry::kDeferred), 0);
  EXPECT_EQ(entry.GetRange(1), Id(77));
  EXPECT_EQ(entry.GetRange(2), Id(91));
  EXPECT_EQ(entry.GetRange(3), StartOfTempSurrs());
}

TEST(DBIdxDescEntry, CopiesOwnTheirParameters) {
  auto* entry = new ZrDBIdxDescEntry(Entry(5, "ix"));
  // With true the parameter set is created when there is none; with false the call just looks,
  // which is why the plain entry below answers null.
  entry->GetParameters(true)->Append("key", "value", 0);
  ZrDBIdxDescEntry copy(*entry);
  // The source is deleted before the copy is read, so a copy that shared the set would be left
  // with a dangling pointer.
  delete entry;
  ASSERT_NE(copy.GetParameters(false), nullptr);
  const ZrString* value = nullptr;
  EXPECT_EQ(copy.GetParameters(false)->Find(ZrString("key"), value, nullptr), 0);
  EXPECT_EQ(TextOf(*value), "value");
  ZrDBIdxDescEntry plain;
  EXPECT_EQ(plain.GetParameters(false), nullptr);
}

TEST(DBIdxDescList, EntriesAreHeldByClassNumberThenName) {
  ZrDBIdxDescList list(0);
  EXPECT_EQ(list.GetVersion(), 1u);
  ASSERT_EQ(list.Append(Entry(7, "b")), 0);
  ASSERT_EQ(list.Append(Entry(7, "")), 0);
  ASSERT_EQ(list.Append(Entry(3, "z")), 0);
  ASSERT_EQ(list.Adopt(new ZrDBIdxDescEntry(Entry(0x10007, "a"))), 0);  // compared as 16 bits: 7
  std::vector<std::string> order;
  // Masks the class number to 16 bits as the list's comparison does: 0x10007 prints as 7, where
  // the full value would print as 65543. The number counts before the name, so "z" of class 3
  // comes first, and an empty name sorts ahead of the named entries of its class.
  for (uint32_t i = 0; i < list.GetNum(); ++i)
    order.push_back(std::to_string(list.Element(i)->GetClassNumber() & 0xFFFF) + ":" +
                    TextOf(list.Element(i)->GetIndexName()));
  EXPECT_EQ(order, (std::vector<std::string>{"3:z", "7:", "7:a", "7:b"}));
  uint32_t position = 99;
  EXPECT_EQ(list.Find(7, "b", position), 0);
  EXPECT_EQ(position, 3u);
  // A failed search still sets the position, to the place where the entry would belong. Name "c"
  // of class 7 would follow "b" at 4, which equals the number of entries, so the position must not
  // be used as an index without checking the answer. The empty name of class 3 would come before
  // "z", at 0.
  EXPECT_EQ(list.Find(7, "c", position), -2026);
  EXPECT_EQ(position, 4u);
  EXPECT_EQ(list.Find(3, "", position), -2026);
  EXPECT_EQ(position, 0u);
  ZrDBIdxDescEntry* entry = nullptr;
  // Four entries occupy positions 0 to 3, so 4 is the first one refused.
  EXPECT_EQ(list.GetElement(4, entry), -2005);
  EXPECT_EQ(list.Remove(0), 0);
  EXPECT_EQ(list.Remove(9), -2005);
  EXPECT_EQ(list.GetNum(), 3u);
  // The list does not check the position against its order: class 99 now stands before class 7. A
  // caller who needs the sorted order must pass the position that Find gave.
  ASSERT_EQ(list.Insert(0, Entry(99, "first")), 0);  // at the position, unsorted
  EXPECT_EQ(list.Element(0)->GetClassNumber(), 99u);
}

TEST(DBIdxDescList, EmptyListStoredAsStreamAndAsInternalRecord) {
  ZrDBIdxDescList list(0);
  MemFile stream(0, 8);
  // The last argument selects the form: 1 writes a stream of just the needed length, 0 an internal
  // record of 512 bytes. The header is the version and the entry count, four bytes each with the
  // low byte first.
  ASSERT_EQ(list.StoreToMemFile(nullptr, &stream, 1), 0);
  EXPECT_EQ(stream.GetSize(), 8);
  EXPECT_EQ(Hex(stream, 0, 8), "01 00 00 00 00 00 00 00");
  EXPECT_EQ(stream.GetPosition(), 8);

  MemFile record(0, 8);
  // Ten old bytes are two more than the header covers, so bytes 8 and 9 show whether the store
  // clears what it does not write.
  record.Put(reinterpret_cast<const unsigned char*>("\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"), 0, 10);
  ASSERT_EQ(list.StoreToMemFile(nullptr, &record, 0), 0);
  ASSERT_EQ(record.GetSize(), 512);
  EXPECT_EQ(Hex(record, 0, 8), "01 00 00 00 00 00 00 00");
  std::string zeros = "00";
  // Builds the text of 504 zero bytes, which is 512 less the header of 8.
  for (int i = 1; i < 504; ++i) zeros += " 00";
  EXPECT_EQ(Hex(record, 8, 504), zeros);  // the rest of the record, the old bytes included
  // The position stops behind the stored content, not at the end of the padded record.
  EXPECT_EQ(record.GetPosition(), 8);
}

TEST(DBIdxDescList, EntryLayoutAndRoundTrip) {
  ZrDBIdxDescList list(0);
  ZrDBIdxDescEntry entry = Entry(7, "ix", ZrDBIdxDescEntry::kPaused);
  // The test values have unequal bytes so that the stored order shows: 0x201 must appear as 01 02
  // 00 00.
  entry.SetUnique(0x201);
  entry.SetRange(0, ZrObjId(1, 2, 3));
  entry.SetRange(1, ZrObjId(0, 0x01020304, 0x0506));
  entry.SetRef(ZrRef(ZrObjId(9, 8, 7), 6, ZrClassId(5, 4)));
  entry.SetServiceName("verity");
  entry.GetParameters(true)->Append("explicit", "true", 0);
  ASSERT_EQ(list.Append(entry), 0);
  // Appended last but sorted first, so after loading the detailed entry is element 1 and this one
  // is element 0.
  ASSERT_EQ(list.Append(Entry(3, "")), 0);
  MemFile file(0, 8);
  ASSERT_EQ(list.StoreToMemFile(nullptr, &file, 1), 0);
  EXPECT_EQ(Hex(file, 0, 8), "01 00 00 00 02 00 00 00");
  // The second entry held (class 7) begins behind the first (class 3) with
  // its class number, unique, state and ranges.
  MemFile single(0, 8);
  ZrDBIdxDescList one(0);
  one.Append(entry);
  ASSERT_EQ(one.StoreToMemFile(nullptr, &single, 1), 0);
  // After the header of 8 bytes come the class number in two bytes at 8, unique in four at 10 and
  // the state in four at 14. The paused state 0x80000008 is therefore stored as 08 00 00 80.
  EXPECT_EQ(Hex(single, 8, 2 + 4 + 4), "07 00 01 02 00 00 08 00 00 80");
  // Each identifier takes ten bytes: four, four and two for its three parts. The four ranges fill
  // 18 to 57, and the reference begins at 18 + 40 = 58.
  EXPECT_EQ(Hex(single, 18, 20), "01 00 00 00 02 00 00 00 03 00 00 00 00 00 04 03 02 01 06 05");
  EXPECT_EQ(Hex(single, 58, 14), "09 00 00 00 08 00 00 00 07 00 06 00 05 00");

  ZrDBIdxDescList loaded(0);
  // Storing left the position behind the data, so the file is rewound before it is read.
  file.Seek(0, 0, nullptr);
  ASSERT_EQ(loaded.LoadFromMemFile(nullptr, &file, 1), 0);
  ASSERT_EQ(loaded.GetNum(), 2u);
  // Loading must consume exactly what was stored, otherwise anything placed behind the list in the
  // same stream would be read from the wrong offset.
  EXPECT_EQ(file.GetPosition(), file.GetSize());
  ZrDBIdxDescEntry* back = loaded.Element(1);
  EXPECT_EQ(back->GetClassNumber(), 7u);
  EXPECT_EQ(back->GetUnique(), 0x201u);
  EXPECT_EQ(back->GetState(), ZrDBIdxDescEntry::kPaused);
  EXPECT_EQ(back->GetRange(0), ZrObjId(1, 2, 3));
  EXPECT_EQ(back->GetRange(1), ZrObjId(0, 0x01020304, 0x0506));
  EXPECT_EQ(back->GetRef(), entry.GetRef());
  EXPECT_EQ(TextOf(back->GetIndexName()), "ix");
  EXPECT_EQ(TextOf(back->GetServiceName()), "verity");
  ASSERT_NE(back->GetParameters(false), nullptr);
  EXPECT_EQ(back->GetParameters(false)->GetNum(), 1u);
  // An entry stored without parameters comes back with none, not with an empty set, so callers
  // must expect null here.
  EXPECT_EQ(loaded.Element(0)->GetParameters(false), nullptr);
}

TEST(DBIdxDescList, BadStoredListsAreRefused) {
  // The byte strings are built with an explicit length because they contain zeros; a plain literal
  // would end at the first one. A wrong version and a record that is too short give different
  // answers, and in each case the list stays empty.
  struct Case {
    const char* what;
    std::string bytes;
    int result;
    uint32_t loaded;
  } cases[] = {
      {"version 2", std::string("\x02\0\0\0\0\0\0\0", 8), -2601, 0},
      {"version 0", std::string("\0\0\0\0\0\0\0\0", 8), -2038, 0},
      {"no version", std::string("\x01\0", 2), -2025, 0},
      {"no count", std::string("\x01\0\0\0", 4), -2025, 0},
  };
  for (const Case& c : cases) {
    MemFile file(0, 8);
    file.Put(reinterpret_cast<const unsigned char*>(c.bytes.data()), 0, static_cast<int32_t>(c.bytes.size()));
    ZrDBIdxDescList list(0);
    EXPECT_EQ(list.LoadFromMemFile(nullptr, &file, 0), c.result) << c.what;
    EXPECT_EQ(list.GetNum(), c.loaded) << c.what;
  }
  // A count that announces more entries than the record holds: the entries
  // that fit are read, never a byte past the record.
  ZrDBIdxDescList two(0);
  two.Append(Entry(3, "a"));
  MemFile file(0, 8);
  ASSERT_EQ(two.StoreToMemFile(nullptr, &file, 1), 0);
  // Overwrites the count at offset 4, so the header announces 3 entries where 1 is stored.
  file.Put(reinterpret_cast<const unsigned char*>("\x03\0\0\0"), 4, 4);
  // Cuts the record one byte at a time down to the bare header. At full length the single entry
  // loads and the second one fails; with even one byte missing the entry is not added at all. The
  // answer is -2025 throughout, so an error does not mean that the list is empty.
  for (int32_t cut = file.GetSize(); cut >= 8; --cut) {
    MemFile exact(0, 0);
    std::vector<unsigned char> bytes(static_cast<size_t>(cut));
    file.Get(bytes.data(), 0, cut);
    exact.Put(bytes.data(), 0, cut);
    ZrDBIdxDescList list(0);
    EXPECT_EQ(list.LoadFromMemFile(nullptr, &exact, 0), -2025) << cut;
    EXPECT_EQ(list.GetNum(), cut == file.GetSize() ? 1u : 0u) << cut;
  }
}

TEST(DBIdxDescList, OldFileFormatsStoreOnlyInTheConversionMode) {
  // The limit lies at format 2324: 2323 is refused with -2038 unless the running mode has 0x800,
  // while 2324 and 2400 pass in mode 0.
  struct Case {
    uint32_t format;
    unsigned short mode;
    int result;
  } cases[] = {{2323, 0, -2038}, {2323, 0x800, 0}, {2324, 0, 0}, {2400, 0, 0}};
  for (const Case& c : cases) {
    ModeBase base(c.mode);
    FormatAdmin admin(&base, c.format);
    EXPECT_EQ(ZrDBIdxDescList::CheckSaveable(&admin), c.result) << c.format;
    ZrDBIdxDescList list(0);
    MemFile record(0, 8);
    EXPECT_EQ(list.StoreToMemFile(&admin, &record, 0), c.result) << c.format;
    // A refused store leaves the record at size 0, so the check has to come before the first
    // write.
    EXPECT_EQ(record.GetSize(), c.result == 0 ? 512 : 0) << c.format;
    MemFile stream(0, 8);
    EXPECT_EQ(list.StoreToMemFile(&admin, &stream, 1), 0) << c.format;  // a stream is not refused
  }
  EXPECT_EQ(ZrDBIdxDescList::CheckSaveable(nullptr), 0);
}

TEST(BkIdxSpecEntry, OwnsOrBorrowsItsDescription) {
  ZrBkIdxSpecEntry owning(ZrBkIdxSpecEntry::kOwnsDescription);
  ASSERT_NE(owning.GetDescription(), nullptr);
  EXPECT_EQ(owning.GetIndexNumber(), -1);
  owning.SetIndexNumber(4);
  owning.GetDescription()->SetIndexName("ix");
  // Copying an owning entry duplicates the description, name included, but the index number goes
  // back to -1 although the source has 4.
  ZrBkIdxSpecEntry copy(owning);
  EXPECT_NE(copy.GetDescription(), owning.GetDescription());
  EXPECT_EQ(TextOf(copy.GetDescription()->GetIndexName()), "ix");
  EXPECT_EQ(copy.GetIndexNumber(), -1);

  ZrDBIdxDescEntry shared = Entry(5, "iy");
  ZrBkIdxSpecEntry borrowing(&shared);
  EXPECT_EQ(borrowing.GetFlags(), 0);
  // Copying a borrowing entry copies just the pointer, so both entries read the same description,
  // which must outlive them.
  ZrBkIdxSpecEntry sharing(borrowing);
  EXPECT_EQ(sharing.GetDescription(), &shared);

  ZrStubIndexService service(ZR_STUB_MODE_STUB);
  ZrStubIndexSpec spec(&service);
  // Sets the link in both directions: the entry holds the specification and the specification
  // names the entry as its owner. The copy made earlier is not affected.
  borrowing.SetIndexSpec(&spec);
  EXPECT_EQ(borrowing.GetIndexSpec(), &spec);
  EXPECT_EQ(spec.GetOwnerEntry(), &borrowing);
  EXPECT_EQ(sharing.GetIndexSpec(), nullptr);

  int error = 0;
  EXPECT_EQ(borrowing.IsComplete(error), 1);
  EXPECT_EQ(error, 0);
  // Changed on the lent description, not through the entry; the entry sees the new state at once,
  // and an index that is being updated is not complete.
  shared.SetState(ZrDBIdxDescEntry::kUpdating);
  EXPECT_EQ(borrowing.IsComplete(error, nullptr), 0);
  EXPECT_EQ(error, -5132);
}

TEST(BkIdxSpecEntry, MustMaintainByStateAndResourceFlags) {
  // In the table below, an ok index under R is maintained with request 1 but not with 0, and under
  // S it is not maintained even with request 1. Updating answers 1 under R and 0 without flags;
  // constructing answers 1 under S for an object within the ranges.
  const uint32_t R = 0x200, S = 0x10000;
  // Ranges [0, 100) and [200, 1000): object 50 lies in them, object 150 not.
  struct Case {
    uint32_t state;
    uint32_t flags;
    short request;
    uint32_t object;
    unsigned short result;
  } cases[] = {
      {ZrDBIdxDescEntry::kOk, 0, 0, 50, 1},         {ZrDBIdxDescEntry::kOk, S, 1, 50, 0},
      {ZrDBIdxDescEntry::kOk, R, 0, 50, 0},         {ZrDBIdxDescEntry::kOk, R, 1, 50, 1},
      {ZrDBIdxDescEntry::kUpdating, R, 0, 50, 1},   {ZrDBIdxDescEntry::kUpdating, 0, 0, 50, 0},
      {ZrDBIdxDescEntry::kUpdate, 0, 0, 50, 0},     {ZrDBIdxDescEntry::kDisabled, 0, 0, 50, 0},
      {ZrDBIdxDescEntry::kDefect, 0, 0, 50, 0},     {ZrDBIdxDescEntry::kDestruct, 0, 0, 50, 0},
      {ZrDBIdxDescEntry::kRebuild, 0, 0, 50, 0},    {ZrDBIdxDescEntry::kDeferred, R, 0, 150, 0},
      {ZrDBIdxDescEntry::kPaused, R | S, 0, 50, 0}, {ZrDBIdxDescEntry::kConstructing, S, 0, 50, 1},
      {ZrDBIdxDescEntry::kConstructing, S, 0, 150, 0}, {ZrDBIdxDescEntry::kDeferred, S, 0, 50, 0},
      {ZrDBIdxDescEntry::kPaused, S, 0, 50, 0},     {ZrDBIdxDescEntry::kDeferred, 0, 0, 50, 0},
      {ZrDBIdxDescEntry::kDeferred, 0, 0, 150, 1},  {ZrDBIdxDescEntry::kConstructing, 0, 0, 250, 0},
      {ZrDBIdxDescEntry::kPaused, 0, 0, 50, 1},     {ZrDBIdxDescEntry::kPaused, 0, 0, 150, 0},
  };
  for (const Case& c : cases) {
    ZrDBIdxDescEntry description = Entry(120, "ix", c.state);
    description.SetRange(1, Id(100));
    description.SetRange(2, Id(200));
    description.SetRange(3, Id(1000));
    ZrBkIdxSpecEntry entry(&description);
    // A new resource for each case, so that flag bits set for one case cannot reach the next. It
    // just carries the flags; no buffer is registered with it.
    BufResource resource;
    resource.SetFlagBits(c.flags);
    int error = 0;
    EXPECT_EQ(entry.MustMaintain(&resource, Id(c.object), error, c.request), c.result)
        << std::hex << c.state << " flags " << c.flags << " object " << std::dec << c.object;
    // An answer of 0 is an ordinary no and leaves the error at 0; the state outside the table
    // further down is the case that sets it.
    EXPECT_EQ(error, 0);
  }
  // Without a range 1 end every object is in range; a state outside the table answers -5132.
  ZrDBIdxDescEntry paused = Entry(120, "ix", ZrDBIdxDescEntry::kPaused);
  ZrBkIdxSpecEntry entry(&paused);
  int error = 0;
  // A null resource is accepted and gives the same answer as one without flags.
  EXPECT_EQ(entry.MustMaintain(nullptr, Id(123456), error, 0), 1);
  paused.SetState(0x12345);
  EXPECT_EQ(entry.MustMaintain(nullptr, Id(1), error, 0), 0);
  EXPECT_EQ(error, -5132);
}

TEST(BkIdxSpecList, LookupsCopiesAndClearing) {
  int deaths = 0;
  ZrDBIdxDescEntry a = Entry(5, "a"), b = Entry(5, "b");
  {
    ZrBkIdxSpecList list;
    ZrBkIdxSpecEntry first(&a), second(&b);
    ASSERT_EQ(list.Append(first), 0);
    ASSERT_EQ(list.Append(second), 0);
    // Moves the two borrowed entries to positions 1 and 2; the new entry at 0 has its own
    // description.
    ASSERT_EQ(list.Insert(0, ZrBkIdxSpecEntry(ZrBkIdxSpecEntry::kOwnsDescription)), 0);
    ASSERT_EQ(list.GetNum(), 3u);
    list.Element(0)->SetIndexNumber(0);
    list.Element(1)->SetIndexNumber(2);  // not at its own position
    list.Element(2)->SetIndexNumber(1);
    // Given to the element inside the list, not to the local entry it was appended from, since the
    // test is about what the list's end does to it.
    list.Element(1)->SetIndexSpec(new CountedSpec(deaths));
    uint32_t position = 99;
    EXPECT_EQ(list.Find(int16_t{0}, position), list.Element(0));
    EXPECT_EQ(list.Find(int16_t{-2}, position), list.Element(0));  // negative counts as 0
    EXPECT_EQ(list.Find(int16_t{2}, position), list.Element(1));
    // For a search by number, the position handed back is the index number asked for, 2, although
    // the entry stands at place 1 in the list.
    EXPECT_EQ(position, 2u);
    EXPECT_EQ(list.Find(int16_t{7}, position), nullptr);
    // A miss sets the position to 0, which is also a valid place, so the returned pointer must be
    // tested.
    EXPECT_EQ(position, 0u);
    EXPECT_EQ(list.Find(ZrString("b"), position), list.Element(2));
    // A search by name hands back the place in the list instead: "b" stands at 2, while its index
    // number is 1.
    EXPECT_EQ(position, 2u);
    EXPECT_EQ(list.Find(ZrString("none"), position), nullptr);
    EXPECT_NE(list.Element(1)->GetIndexSpec(), nullptr);
  }
  EXPECT_EQ(deaths, 1);  // the open index went with the list
}
