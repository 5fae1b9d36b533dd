// The index dictionary and the file header record: golden bytes in both
// byte orders, tree ids, names, descriptor arrays, entry resizing, damaged
// records reported through the file's sink, and the generation compare.
#include "id.h"

#include "xtest.h"

namespace {

// A dictionary entry built by hand from the stored layout.
std::string Entry(uint16_t id, const std::string& name, uint8_t format, const std::string& descriptors,
                  uint32_t root = 0, uint32_t reserved = 0) {
  // Fixed part of 50 bytes: length at 0, id at 2, node size at 4, duplicate node size at 6,
  // descriptor count at 8, root at 10, reserved at 14, 30 bytes of name at 18, flags at 48, data
  // length at 49. The descriptors follow, 4 bytes each.
  const unsigned char order = XByteOrder(format);
  std::string entry(50, '\0');
  auto put16 = [&](size_t at, uint16_t value) { ShortStore(&entry[at], &value, order, 1); };
  auto put32 = [&](size_t at, uint32_t value) { LongStore(&entry[at], &value, order, 1); };
  // The entry's length counts its descriptors: one member gives 50 + 4 = 54, three give 62.
  put16(0, static_cast<uint16_t>(50 + descriptors.size()));
  put16(2, id);
  put16(4, 498);
  put16(6, 256);
  put16(8, static_cast<uint16_t>(descriptors.size() / 4));
  put32(10, root);
  put32(14, reserved);
  // Overwrites as many zero bytes as the name is long, so the entry stays 50 bytes and the rest of
  // the name field stays zero. A name over 30 characters would run into the flags at 48.
  entry.replace(18, name.size(), name);
  entry[48] = 4;
  entry[49] = 10;
  return entry + descriptors;
}

// The 4-byte head, entry count then next id, goes in front of the entries. Both numbers are taken
// as given and not checked against `entries`, which lets a test build a head that disagrees with
// what follows.
std::string Dictionary(uint16_t count, uint16_t next, const std::string& entries, uint8_t format) {
  const unsigned char order = XByteOrder(format);
  std::string data(4, '\0');
  ShortStore(&data[0], &count, order, 1);
  ShortStore(&data[2], &next, order, 1);
  return data + entries;
}

// The length is passed because the last byte is zero; built from the literal alone, the string
// would end after three bytes.
const std::string kOneMember("\x03\x04\x01\x00", 4);

class DictionaryTest : public IndexTest, public ::testing::WithParamInterface<uint8_t> {
 protected:
  void SetUp() override {
    TreeSetup setup;
    setup.format = GetParam();
    ASSERT_EQ(index_.Create(setup), 0);
    // The type manager has to be attached before entries are read: the test below expects a
    // member's compare routine to be the one this manager returns for its type.
    index_.file.types = &index_.types;
  }
  // Writes raw record data as a new record.
  uint32_t WriteRaw(const std::string& data) {
    MemFile record(512, 9);
    // The record's size includes the recHdSize bytes in front of the data. The data goes in behind
    // them, and ReadRaw skips the same number, so the golden strings hold dictionary bytes alone.
    record.SizeSet(static_cast<int32_t>(index_.file.recHdSize + data.size()));
    record.Put(Bytes(data), index_.file.recHdSize, static_cast<int32_t>(data.size()));
    uint32_t id = 0;
    EXPECT_EQ(BlkMfNew(index_.Handle(), id, static_cast<uint32_t>(record.GetSize()), &record, BLK_KIND_USER, nullptr),
              0);
    return id;
  }
  std::string ReadRaw(uint32_t id) {
    MemFile record(512, 9);
    uint32_t length = 0;
    int result = BlkMfRead(index_.Handle(), id, length, &record, BLK_KIND_USER, nullptr, nullptr, nullptr);
    // A failed read comes back as text such as "<-5>", so a comparison with golden bytes fails and
    // shows the error code.
    if (result < 0) return "<" + std::to_string(result) + ">";
    std::string data(record.GetSize() - index_.file.recHdSize, '\0');
    record.Get(reinterpret_cast<unsigned char*>(&data[0]), index_.file.recHdSize, static_cast<int32_t>(data.size()));
    return data;
  }
  // Sizes, flags and data length are the same numbers that Entry stores, so an entry added from
  // this status can be compared byte for byte with one built by hand. Root and tree id are left to
  // the dictionary or the test.
  XTreeStatus Status(const char* name) {
    XTreeStatus status;
    std::memcpy(status.name, name, strnlen(name, sizeof status.name - 1));
    status.nodeSize = 498;
    status.dupNodeSize = 256;
    status.flags = 4;
    status.dataLength = 10;
    return status;
  }
  IndexFile index_{Path()};
};

INSTANTIATE_TEST_SUITE_P(ByteOrders, DictionaryTest, ::testing::Values(BLK_FORMAT_LITTLE, BLK_FORMAT_SWAPPED));

// An empty dictionary is its 4-byte head alone: count 0, next id 1. The second ID object starts
// from the stored record, so the id 1 it hands out comes from the file and not from memory left by
// Create.
TEST_P(DictionaryTest, NewDictionaryReadsBackEmptyAndNumbersFromOne) {
  ID dictionary(&index_.file);
  uint32_t id = 0;
  ASSERT_EQ(dictionary.Create(nullptr, id), 0);
  EXPECT_EQ(ReadRaw(id), Dictionary(0, 1, "", GetParam()));
  ID again(&index_.file);
  ASSERT_EQ(again.Read(nullptr, id, 4, 0), 0);
  EXPECT_EQ(again.NextId(), 1);
  XTreeStatus status = Status("first");
  membdsc_t member = XMember(&index_.types, 3, 4, 1, 0);
  ASSERT_EQ(again.AddEntry(status, 1, &member), 0);
  EXPECT_EQ(status.treeId, 1);
  EXPECT_EQ(again.NextId(), 2);
  EXPECT_EQ(again.EntryCount(), 1);
}

// Golden bytes: ids 1, 2, 4 with next id 3 give 3 and then 5; the new
// entries append in the stored layout, descriptors as 03 04 01 00.
TEST_P(DictionaryTest, AddRaisesTheIdPastIdsInUseAndWritesGoldenBytes) {
  const uint8_t format = GetParam();
  // Only the first entry has a root and a reserved value, so the checks after the write can tell
  // that existing entries were carried over unchanged.
  std::string entries = Entry(1, "a", format, kOneMember, 77, 0xDEADBEEF) + Entry(2, "b", format, kOneMember) +
                        Entry(4, "d", format, kOneMember);
  uint32_t id = WriteRaw(Dictionary(3, 3, entries, format));
  ID dictionary(&index_.file);
  // Read returns the number of entries. Its last argument is the change count to go on from: 9
  // here, which the two adds below raise to 11.
  ASSERT_EQ(dictionary.Read(nullptr, id, 0, 9), 3);
  membdsc_t member = XMember(&index_.types, 3, 4, 1, 0);
  XTreeStatus c = Status("c"), e = Status("e");
  ASSERT_EQ(dictionary.AddEntry(c, 1, &member), 0);
  ASSERT_EQ(dictionary.AddEntry(e, 1, &member), 0);
  // Next id 3 is free, so "c" takes it. That moves the next id to 4, which "d" already holds, so
  // "e" gets 5 and the next id becomes 6.
  EXPECT_EQ(c.treeId, 3);
  EXPECT_EQ(e.treeId, 5);
  EXPECT_EQ(dictionary.NextId(), 6);
  EXPECT_EQ(dictionary.Changes(), 11);
  XFileHeader header;
  ASSERT_EQ(dictionary.WriteBack(nullptr, header), 0);
  EXPECT_EQ(dictionary.DataSize(), 0u);  // emptied after the write
  // The old entries stay in front, byte for byte, and the new ones follow in the order they were
  // added. The data is 4 + 5 * 54 = 274 bytes, the length the file header must carry.
  std::string expected = Dictionary(5, 6, entries + Entry(3, "c", format, kOneMember) +
                                              Entry(5, "e", format, kOneMember), format);
  EXPECT_EQ(ReadRaw(id), expected);
  EXPECT_EQ(header.dictionary, id);
  EXPECT_EQ(header.dictLength, expected.size());
  EXPECT_EQ(header.dictChanges, 11);

  // The reserved field is kept as read; the compare routine comes from the type manager.
  ASSERT_EQ(dictionary.Read(nullptr, id, 0, 11), 5);
  uint32_t position = 0;
  ASSERT_EQ(dictionary.FindById(1, position), 0);
  XTreeStatus read;
  membdsc_t members[2];
  // On the way in `count` is the room in `members`; on the way out it is the number of descriptors
  // the entry has.
  uint32_t count = 2;
  ASSERT_EQ(dictionary.ReadEntry(position, read, members, count), 0);
  EXPECT_EQ(read.reserved, 0xDEADBEEFu);
  EXPECT_EQ(read.root, 77u);
  EXPECT_STREQ(read.name, "a");
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(members[0].type, 3);
  EXPECT_EQ(members[0].width, 4);
  EXPECT_EQ(members[0].flags, 1);
  EXPECT_EQ(members[0].parameter, 0);
  EXPECT_EQ(members[0].compare, index_.types.CmpFuncPtrGet(3));
}

TEST_P(DictionaryTest, NamesCountOn29CharactersAndRefusals) {
  ID dictionary(&index_.file);
  uint32_t id = 0;
  ASSERT_EQ(dictionary.Create(nullptr, id), 0);
  ASSERT_EQ(dictionary.Read(nullptr, id, 0, 0), 0);
  membdsc_t members[3] = {XMember(nullptr, 0x80 | 10, 8, 3, 0), XMember(&index_.types, 3, 4),
                          XMember(&index_.types, 3, 4)};
  // This name and the next differ in the 30th character alone. As 29 count, the second is refused
  // as a name that exists, and the first is found by its 29-character form.
  XTreeStatus thirty = Status("abcdefghijklmnopqrstuvwxyz0123");  // 30 characters
  ASSERT_EQ(dictionary.AddEntry(thirty, 3, members), 0);
  XTreeStatus again = Status("abcdefghijklmnopqrstuvwxyz012X");
  EXPECT_EQ(dictionary.AddEntry(again, 1, members), ERR_X_NAME_EXISTS);
  uint32_t position = 0;
  ASSERT_EQ(dictionary.FindByName("abcdefghijklmnopqrstuvwxyz012", position), 0);
  EXPECT_EQ(dictionary.FindByName("other", position), ERR_X_READ_RANGE);
  EXPECT_EQ(dictionary.FindById(9, position), ERR_X_READ_RANGE);
  XFileHeader header;
  ASSERT_EQ(dictionary.WriteBack(nullptr, header), 0);
  std::string raw = ReadRaw(id);
  // The first entry's name field starts at 4 + 18 = 22: 29 characters and a closing zero.
  EXPECT_EQ(raw.substr(4 + 18, 30), std::string("abcdefghijklmnopqrstuvwxyz012") + '\0');
  // Head, one fixed part and three descriptors make 66 bytes, so the refused add left nothing
  // behind.
  EXPECT_EQ(raw.size(), 4u + 50 + 12);

  ASSERT_EQ(dictionary.Read(nullptr, id, 0, 1), 1);
  ASSERT_EQ(dictionary.FindById(1, position), 0);
  XTreeStatus status;
  membdsc_t out[3];
  // Room for two where the entry has three: the call is refused but sets `count` to the number
  // needed, so a caller can come back with a larger array.
  uint32_t count = 2;
  EXPECT_EQ(dictionary.ReadEntry(position, status, out, count), ERR_X_BUFFER_SHORT);
  EXPECT_EQ(count, 3u);
  count = 3;
  ASSERT_EQ(dictionary.ReadEntry(position, status, out, count), 0);
  EXPECT_EQ(out[0].compare, nullptr);  // a header has no routine of its own
  EXPECT_EQ(out[0].flags, 3);
}

// Going from one descriptor to three makes entry "b" grow from 54 to 62 bytes, so "c" has to move
// up by 8. Deleting "a" then moves both others down by 54.
TEST_P(DictionaryTest, ReplaceAndDeleteMoveTheFollowingEntries) {
  const uint8_t format = GetParam();
  std::string three(12, '\x01');
  uint32_t id = WriteRaw(Dictionary(3, 4, Entry(1, "a", format, kOneMember) + Entry(2, "b", format, kOneMember) +
                                              Entry(3, "c", format, kOneMember), format));
  ID dictionary(&index_.file);
  ASSERT_EQ(dictionary.Read(nullptr, id, 0, 0), 3);
  uint32_t position = 0;
  ASSERT_EQ(dictionary.FindById(2, position), 0);
  // Every field is 1, so each descriptor is stored as four 01 bytes, as in `three`.
  membdsc_t members[3] = {XMember(nullptr, 1, 1, 1, 1), XMember(nullptr, 1, 1, 1, 1), XMember(nullptr, 1, 1, 1, 1)};
  XTreeStatus b = Status("b");
  // Status gives no tree id, and the replaced entry is expected to keep id 2.
  b.treeId = 2;
  b.dupNodeSize = 256;
  ASSERT_EQ(dictionary.ReplaceEntry(position, b, 3, members), 0);
  XFileHeader header;
  ASSERT_EQ(dictionary.WriteBack(nullptr, header), 0);
  EXPECT_EQ(ReadRaw(id), Dictionary(3, 4, Entry(1, "a", format, kOneMember) + Entry(2, "b", format, three) +
                                              Entry(3, "c", format, kOneMember), format));
  // WriteBack empties the dictionary, so it is read again before the next change, and the position
  // is looked up afresh.
  ASSERT_EQ(dictionary.Read(nullptr, id, 0, 1), 3);
  ASSERT_EQ(dictionary.FindById(1, position), 0);
  ASSERT_EQ(dictionary.DeleteEntry(position), 0);
  ASSERT_EQ(dictionary.WriteBack(nullptr, header), 0);
  // The count drops to 2 while the next id stays 4: a delete does not give its id back.
  EXPECT_EQ(ReadRaw(id),
            Dictionary(2, 4, Entry(2, "b", format, three) + Entry(3, "c", format, kOneMember), format));
  EXPECT_EQ(header.dictChanges, 2);
}

TEST_P(DictionaryTest, DamagedEntriesAreRefusedWithoutRunningAway) {
  const uint8_t format = GetParam();
  std::string entry = Entry(1, "a", format, kOneMember);
  // A walk that steps by the entry length would stay on this entry for ever. Load still returns
  // the head's count of 1; the damage is reported by the calls that walk the entries.
  entry[0] = entry[1] = 0;  // entry length 0
  ID dictionary(&index_.file);
  ASSERT_EQ(dictionary.Load(Bytes(Dictionary(1, 2, entry, format)), 58), 1);
  uint32_t position = 0;
  EXPECT_EQ(dictionary.FindById(1, position), ERR_X_DAMAGED);
  std::vector<uint32_t> positions;
  EXPECT_EQ(dictionary.Entries(positions), ERR_X_DAMAGED);
  // A count beyond the entries present.
  ASSERT_EQ(dictionary.Load(Bytes(Dictionary(2, 2, Entry(1, "a", format, kOneMember), format)), 58), 2);
  // Id 5 is not in the one entry present, so the search goes on to the second that the head
  // promises and meets the end of the 58 bytes. That is damage, not the plain "not found" of
  // ERR_X_READ_RANGE.
  EXPECT_EQ(dictionary.FindById(5, position), ERR_X_DAMAGED);
}

TEST_P(DictionaryTest, DamagedDictionaryRecordIsReportedAndEmptied) {
  ID dictionary(&index_.file);
  uint32_t id = 0;
  ASSERT_EQ(dictionary.Create(nullptr, id), 0);
  // The record's bytes stay in place but its checksum no longer matches, so the read itself has to
  // fail.
  ASSERT_EQ(BlkInvalidateCrc(index_.Handle(), id, nullptr), 0);
  EXPECT_EQ(dictionary.Read(nullptr, id, 0, 0), ERR_X_DAMAGED);
  EXPECT_EQ(dictionary.DataSize(), 0u);
  // One failed read makes one report, with the mark for the dictionary and the block id of the
  // record. The data is emptied too, so no entries of the failed read stay usable.
  ASSERT_EQ(index_.sink.marks.size(), 1u);
  EXPECT_EQ(index_.sink.marks[0], X_MARK_DICTIONARY);
  EXPECT_EQ(index_.sink.codes[0], -2611);
  EXPECT_EQ(index_.sink.blocks[0], id);
  EXPECT_EQ(index_.sink.asked[0], std::make_pair(1u, 0x10007u));
  // A block id of no record.
  EXPECT_LT(dictionary.Read(nullptr, id + 100, 0, 0), 0);
}

// ---- The file header record.

std::string HeaderBytes(uint8_t format, bool wide) {
  // Both layouts share 12 bytes from the dictionary id to the tree count. The wide one puts two
  // format words in front and takes 17 bytes a tree, the old one 9: 8 + 12 + 34 = 54 against 12 +
  // 18 = 30.
  const unsigned char order = XByteOrder(format);
  std::string data;
  auto add16 = [&](uint16_t value) {
    char bytes[2];
    ShortStore(bytes, &value, order, 1);
    data.append(bytes, 2);
  };
  auto add32 = [&](uint32_t value) {
    char bytes[4];
    LongStore(bytes, &value, order, 1);
    data.append(bytes, 4);
  };
  if (wide) {
    add32(1536);
    add32(1536);
  }
  add32(3);       // dictionary
  add16(108);     // its length
  add16(5);       // change count
  add16(0xABCD);  // reserved
  add16(2);       // trees
  if (wide) {
    // The commas run left to right, so the fields land in this order. The wide entry has the
    // generation before the entry count and adds the two duplicate counts; the old one has the
    // generation after the entry count.
    add16(1), add16(0xFFFE), add32(10), add32(4), add32(2), data += '\0';
    add16(2), add16(7), add32(1), add32(0), add32(0), data += '\x01';
  } else {
    add16(1), add32(10), add16(0xFFFE), data += '\0';
    add16(2), add32(1), add16(7), data += '\x01';
  }
  return data;
}

XFileHeader SampleHeader(uint32_t format) {
  XFileHeader header;
  header.format = format;
  header.dictionary = 3;
  header.dictLength = 108;
  header.dictChanges = 5;
  // The two bytes differ, so a field stored in the wrong byte order shows up.
  header.reserved = 0xABCD;
  XTreeCounts one, two;
  one.treeId = 1, one.generation = 0xFFFE, one.entries = 10;
  // The old layout has no place for these counts. Setting them there would make the header read
  // back differ from the one written.
  if (format >= 1536) one.dupValues = 4, one.dupKeys = 2;
  two.treeId = 2, two.generation = 7, two.entries = 1, two.recount = 1;
  header.trees = {one, two};
  return header;
}

struct HeaderCase {
  uint8_t byteOrder;
  uint32_t format;
  size_t size;
};

class HeaderTest : public IndexTest, public ::testing::WithParamInterface<HeaderCase> {
 protected:
  // Creates the index file in the case's byte order.
  int Create(IndexFile& index) {
    TreeSetup setup;
    setup.format = GetParam().byteOrder;
    return index.Create(setup);
  }
};

// The last number is the length of the encoded sample: 30 bytes in the old layout, 54 in the wide
// one, in either byte order.
INSTANTIATE_TEST_SUITE_P(Formats, HeaderTest,
                         ::testing::Values(HeaderCase{1, 0, 30}, HeaderCase{2, 0, 30}, HeaderCase{1, 1536, 54},
                                           HeaderCase{2, 1536, 54}));

TEST_P(HeaderTest, GoldenBytesReadBackAsWritten) {
  const HeaderCase c = GetParam();
  XFileHeader header = SampleHeader(c.format);
  std::vector<unsigned char> data = XHeaderEncode(header, c.byteOrder);
  ASSERT_EQ(data.size(), c.size);
  EXPECT_EQ(std::string(data.begin(), data.end()), HeaderBytes(c.byteOrder, c.format >= 1536));
  XFileHeader back;
  ASSERT_EQ(XHeaderDecode(data.data(), static_cast<uint32_t>(data.size()), c.byteOrder, back), 0);
  EXPECT_EQ(back.format, c.format);
  EXPECT_EQ(back.reserved, 0xABCD);
  ASSERT_EQ(back.trees.size(), 2u);
  EXPECT_EQ(back.trees[0].generation, 0xFFFE);
  EXPECT_EQ(back.trees[0].dupValues, header.trees[0].dupValues);
  EXPECT_EQ(back.trees[1].recount, 1);
  // Cut short by one byte.
  EXPECT_EQ(XHeaderDecode(data.data(), static_cast<uint32_t>(data.size() - 1), c.byteOrder, back), ERR_X_DAMAGED);
}

TEST_P(HeaderTest, RecordWritesAndReadsThroughTheBlockFile) {
  const HeaderCase c = GetParam();
  IndexFile index(Path());
  ASSERT_EQ(Create(index), 0);
  XFileHeader header = SampleHeader(c.format);
  // Id 0 asks for a new record and is replaced by its block id. The second write passes that id
  // back and rewrites the same record.
  uint32_t id = 0;
  // Set by hand to show that a successful write clears it.
  index.file.headerDirty = 1;
  ASSERT_EQ(XHeaderWrite(index.file, nullptr, id, header), 0);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(index.file.headerDirty, 0);
  header.trees[1].entries = 99;
  ASSERT_EQ(XHeaderWrite(index.file, nullptr, id, header), 0);
  XFileHeader back;
  ASSERT_EQ(XHeaderRead(index.file, nullptr, id, back), 0);
  EXPECT_EQ(back.trees[1].entries, 99u);
  EXPECT_EQ(back.format, c.format);
  ASSERT_EQ(BlkInvalidateCrc(index.Handle(), id, nullptr), 0);
  EXPECT_EQ(XHeaderRead(index.file, nullptr, id, back), ERR_X_DAMAGED);
  ASSERT_EQ(index.sink.marks.size(), 1u);
  EXPECT_EQ(index.sink.marks[0], X_MARK_HEADER);
}

// A header written again and again through one memory file, growing to
// more blocks and shrinking again, reads back as written each time.
TEST_P(HeaderTest, KeptRecordMemoryWritesEachHeaderAsWritten) {
  const HeaderCase c = GetParam();
  IndexFile index(Path());
  ASSERT_EQ(Create(index), 0);
  MemFile record;
  uint32_t id = 0;
  // The step from 60 trees to 1 matters most: the data falls from 552 to 21 bytes in the old
  // layout and from 1040 to 37 in the wide one, so leftovers of the longer header in the kept
  // memory would show.
  for (uint16_t trees : {2, 60, 1, 3}) {
    XFileHeader header = SampleHeader(c.format);
    header.trees.resize(trees);
    for (uint16_t t = 0; t < trees; ++t) {
      header.trees[t].treeId = static_cast<uint16_t>(t + 1);
      // Generation and entry count depend on the round as well as the slot, so a tree entry left
      // from an earlier round cannot pass for a new one. With 60 trees, slot 59 gets 0x3C3B and
      // 60059.
      header.trees[t].generation = static_cast<uint16_t>(0x100 * trees + t);
      header.trees[t].entries = 1000u * trees + t;
      if (c.format >= 1536) header.trees[t].dupKeys = t;
    }
    ASSERT_EQ(XHeaderWrite(index.file, nullptr, id, header, record), 0) << trees;
    XFileHeader back;
    ASSERT_EQ(XHeaderRead(index.file, nullptr, id, back), 0) << trees;
    // Comparing the encoded forms covers each stored field at once and leaves out those the old
    // layout does not hold.
    EXPECT_EQ(XHeaderEncode(back, c.byteOrder), XHeaderEncode(header, c.byteOrder)) << trees;
    // The record is as long as this header, not as the longest one before.
    MemFile raw;
    uint32_t length = 0;
    ASSERT_GE(BlkMfRead(index.Handle(), id, length, &raw, static_cast<uint8_t>(index.file.mode | BLK_KIND_USER),
                        nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(length, index.file.recHdSize + XHeaderLength(c.format, trees)) << trees;
  }
}

// One tree's entry encoded into the data of the header as it was leaves
// the same bytes as the whole changed header encoded again, whichever
// entry and field changed; the data written as it stands reads back.
TEST_P(HeaderTest, OneTreeEncodedAgainMatchesTheWholeHeader) {
  const HeaderCase c = GetParam();
  XFileHeader header = SampleHeader(c.format);
  header.trees.push_back(header.trees[0]);
  header.trees[2].treeId = 3;
  // The changes build up in one header and one data block, so each comparison also checks that the
  // earlier entries were left alone. In the old layout the duplicate counts are not stored, so the
  // third case must leave the bytes as they were.
  const struct {
    size_t slot;
    void (*change)(XTreeCounts&);
  } cases[] = {
      {0, [](XTreeCounts& t) { t.entries = 0x01020304; }},
      {1, [](XTreeCounts& t) { t.generation = 0x8001; }},
      {2, [](XTreeCounts& t) { t.dupValues = 77, t.dupKeys = 0x7FFFFFFF; }},
      {1, [](XTreeCounts& t) { t.recount = 0; }},
      {2, [](XTreeCounts& t) { t.treeId = 9, t.recount = 1; }},
  };
  std::vector<unsigned char> data = XHeaderEncode(header, c.byteOrder);
  for (const auto& k : cases) {
    k.change(header.trees[k.slot]);
    XHeaderEncodeTreeInto(header, k.slot, c.byteOrder, data.data());
    EXPECT_EQ(data, XHeaderEncode(header, c.byteOrder)) << k.slot;
  }
  IndexFile index(Path());
  ASSERT_EQ(Create(index), 0);
  MemFile record;
  uint32_t id = 0;
  index.file.headerDirty = 1;
  // Takes data that is already encoded and otherwise acts like XHeaderWrite: id 0 makes a record,
  // and the dirty mark is cleared.
  ASSERT_EQ(XHeaderWriteData(index.file, nullptr, id, data.data(), static_cast<uint32_t>(data.size()), record), 0);
  EXPECT_EQ(index.file.headerDirty, 0);
  XFileHeader back;
  ASSERT_EQ(XHeaderRead(index.file, nullptr, id, back), 0);
  EXPECT_EQ(XHeaderEncode(back, c.byteOrder), data);
}

// The slot passed to Find is a hint that is also an output: it moves to where the tree was found
// and keeps its value, even one past the end, when there is no such tree.
TEST(HeaderFields, FindFromASlotFindsEachTree) {
  XFileHeader header = SampleHeader(1536);  // trees 1 and 2
  const struct {
    uint16_t treeId;
    size_t slot;       // before
    bool found;
    size_t slotAfter;  // after
  } cases[] = {
      {1, 0, true, 0}, {2, 1, true, 1},    // the slot holds the tree
      {1, 1, true, 0}, {2, 0, true, 1},    // the slot holds another tree
      {2, 7, true, 1},                     // a slot past the end
      {9, 1, false, 1}, {9, 5, false, 5},  // no such tree: the slot stays
  };
  for (const auto& c : cases) {
    // A copy, because Find may change it and the messages below need the starting slot.
    size_t slot = c.slot;
    XTreeCounts* counts = header.Find(c.treeId, slot);
    ASSERT_EQ(counts != nullptr, c.found) << c.treeId << " from " << c.slot;
    if (counts != nullptr) {
      EXPECT_EQ(counts->treeId, c.treeId);
    }
    EXPECT_EQ(slot, c.slotAfter) << c.treeId << " from " << c.slot;
  }
}

TEST(HeaderFields, FormatWordsAndDictionaryLength) {
  // Two differing words, or equal words below 1536, mean the old format.
  XFileHeader header = SampleHeader(1536);
  std::vector<unsigned char> data = XHeaderEncode(header, 1);
  // Changes a byte of the second format word, so the two words differ. Decoding then succeeds by
  // the old layout, which takes bytes 8 to 11, the dictionary id here, as the reserved word and
  // the tree count; the bytes left over are no error.
  data[4] = 1;
  XFileHeader back;
  EXPECT_EQ(XHeaderDecode(data.data(), static_cast<uint32_t>(data.size()), 1, back), 0);
  EXPECT_EQ(back.format, 0u);
  // The stored length has 16 bits. 0x10000 does not fit and is kept as 0, while 0xFFFF is the
  // largest length that is kept.
  header.SetDictLength(0x10000);
  EXPECT_EQ(header.dictLength, 0);
  header.SetDictLength(0xFFFF);
  EXPECT_EQ(header.dictLength, 0xFFFF);
}

// The larger number is the later one, except where one is 0x8000 or above and the other below
// 0x4000; then the small one has wrapped and is later. The rows test both edges: 0x8000 loses to
// 0x3FFF but wins over 0x4000, and 0x7FFF still wins over 1.
TEST(Generations, LaterOfTwoWrappingNumbers) {
  struct Case {
    uint16_t a, b, later;
  } cases[] = {
      {0xFFFE, 0x0001, 0x0001}, {0x0001, 0xFFFE, 0x0001}, {5, 3, 5},          {0x8000, 0x3FFF, 0x3FFF},
      {0x8000, 0x4000, 0x8000}, {0x7FFF, 0x0001, 0x7FFF}, {0xFFFF, 0xFFFF, 0xFFFF},
  };
  for (const Case& c : cases) EXPECT_EQ(XLaterGeneration(c.a, c.b), c.later) << c.a << " " << c.b;
}

}  // namespace
