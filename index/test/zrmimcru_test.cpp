// Positional cursors of the B+-tree index service: ordinal moves by entry,
// by key and by value with their pieces of at most 32767 steps, moves that
// fail and leave the cursor in place, the stored ordinal after another
// handle's insertion, seeks by key and by key and reference, key ranges
// with inclusive bounds over duplicates, and copies and comparisons of
// cursors.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ftrans.h"
#include "stubresource.h"
#include "tempdir.h"
#include "zrbase.h"
#include "zrbuckcru.h"
#include "zridxstr.h"
#include "zrindexmp.h"
#include "zrmimidx.h"
#include "zrmimsearchkey.h"
#include "zrobjid.h"

namespace {

class TestBase : public ZrBase {
 public:
  explicit TestBase(const std::string& directory) {
    logicalName_ = "people";
    SetPhysicalName(ZrString(directory.c_str()));
  }
  ~TestBase() override { internalTransaction_ = nullptr; }
  // The file transactions of the sessions opened from now on (owned by the caller).
  void UseFileTransactions(FileTransactionManager* files) { internalTransaction_ = files; }
};

// Records the pieces every ordinal move is taken in.
class RecordingService : public ZrBPlusTreeIndexService {
 public:
  std::vector<int32_t> pieces;

 protected:
  int StepPiece(transaction_cru_t& cursor, int32_t steps, int stepMode) override {
    pieces.push_back(steps);
    return ZrBPlusTreeIndexService::StepPiece(cursor, steps, stepMode);
  }
};

class NoMoves : public ZrCursorFilter {
 public:
  int Seek(ZrLocalBucketCru*, int32_t, int, int, ZrRef&) override { return 0; }
};

// The holder of a selected key range: the service moves its cursor.
class RangeHolder : public NoMoves {
 public:
  unsigned short SelectsRange() const override { return 1; }
};

std::string Key(uint32_t number) {
  std::string key(8, '\0');
  for (int i = 0; i < 4; ++i) key[7 - i] = static_cast<char>((number >> (8 * i)) & 0xFF);
  return key;
}

ZrRef Ref(uint32_t low) { return ZrRef(ZrObjId(0, low, 0), 0, ZrClassId(123, 0)); }

// The stored form of value v of key k: the reference k * 10 + v.
std::string Value(uint32_t key, uint32_t value) {
  unsigned char bytes[32];
  ZrRef ref = Ref(key * 10 + value);
  uint32_t length = ZrRef::Store(bytes, &ref, 0, 1);
  return std::string(reinterpret_cast<char*>(bytes), length);
}

std::string Text(const ZrIndexDataStream& stream) {
  void* data = nullptr;
  uint32_t length = 0;
  if (stream.Get(data, length, 0) != 0 || data == nullptr) return "";
  return std::string(static_cast<char*>(data), length);
}

class CursorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZrIndexSessionContext creating(&base, 1);
    ASSERT_EQ(service.OpenSession(&creating), 0);
    path.SetKeyLengthValue(8);
    ZrIndexOpenContext open(&path, 14, 20);
    ASSERT_EQ(service.CreateIndex(ZrString("dups"), &open, spec), 0);
  }
  void TearDown() override {
    for (ZrLocalBucketCru*& cursor : cursors) service.DeleteCursor(cursor);
    service.CloseIndex(spec);
    service.CloseSession(nullptr);
  }

  // Keys first..first+count-1, each with `values` values.
  void Fill(uint32_t first, uint32_t count, uint32_t values, ZrIndexSpec* into = nullptr) {
    ZrMultipleIndexDataStream keys(1), data(1);
    std::vector<std::string> held;
    held.reserve(2 * count * values);
    for (uint32_t k = first; k < first + count; ++k)
      for (uint32_t v = 0; v < values; ++v) {
        held.push_back(Key(k));
        keys.Append(&held.back()[0], 8);
        held.push_back(Value(k, v));
        data.Append(&held.back()[0], static_cast<uint32_t>(held.back().size()));
      }
    ASSERT_EQ(service.InsertData(into != nullptr ? into : spec, &keys, &data), 0);
  }
  // Deletes value `value` of key `key` through the handle `from`.
  void Remove(uint32_t key, uint32_t value, ZrIndexSpec* from) {
    ZrMultipleIndexDataStream keys(1), data(1);
    std::string k = Key(key), v = Value(key, value);
    keys.Append(&k[0], 8);
    data.Append(&v[0], static_cast<uint32_t>(v.size()));
    ASSERT_EQ(service.DeleteData(from, &keys, &data), 0);
  }
  ZrLocalBucketCru* Cursor(int stepMode = 0) {
    ZrLocalBucketCru* cursor = nullptr;
    EXPECT_EQ(service.CreateCursor(stepMode, spec, cursor), 0);
    cursors.push_back(cursor);
    return cursor;
  }
  // A move by value; the entry reached as "key/value", or the answer.
  std::string ByValue(ZrLocalBucketCru* cursor, int32_t position, int mode) {
    ZrSimpleIndexDataStream key(1), data(1);
    int result = service.MoveCursorByValue(spec, cursor, position, mode, &key, &data);
    return result != 0 ? std::to_string(result) : Entry(key, data);
  }
  std::string ByKey(ZrLocalBucketCru* cursor, int32_t position, int mode) {
    ZrSimpleIndexDataStream key(1), data(1);
    int result = service.MoveCursor(spec, cursor, position, mode, &key, &data, 0);
    return result != 0 ? std::to_string(result) : Entry(key, data);
  }
  // The entries met by value from the first to the last, and from the
  // last back to the first.
  std::string Walk(ZrLocalBucketCru* cursor) {
    std::string walk;
    for (std::string at = ByValue(cursor, 0, 0); at != "-2005"; at = ByValue(cursor, 1, 1))
      walk += (walk.empty() ? "" : " ") + at;
    return walk;
  }
  std::string WalkBack(ZrLocalBucketCru* cursor) {
    std::string walk;
    for (std::string at = ByValue(cursor, 0, 2); at != "-2005"; at = ByValue(cursor, -1, 1))
      walk += (walk.empty() ? "" : " ") + at;
    return walk;
  }
  static std::string Reversed(const std::string& walk) {
    std::vector<std::string> entries;
    for (size_t from = 0; from < walk.size();) {
      size_t end = walk.find(' ', from);
      if (end == std::string::npos) end = walk.size();
      entries.push_back(walk.substr(from, end - from));
      from = end + 1;
    }
    std::string back;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) back += (back.empty() ? "" : " ") + *it;
    return back;
  }
  // The entry under the cursor.
  std::string At(ZrLocalBucketCru* cursor) {
    ZrSimpleIndexDataStream key(1);
    ZrRef ref;
    int result = service.GetCursorKey(spec, cursor, &key, ref);
    if (result != 0) return std::to_string(result);
    unsigned char bytes[32];
    uint32_t length = ZrRef::Store(bytes, &ref, 0, 1);
    ZrSimpleIndexDataStream data(1, bytes, length);
    return Entry(key, data);
  }
  static std::string Entry(const ZrIndexDataStream& key, const ZrIndexDataStream& data) {
    std::string k = Text(key), d = Text(data);
    if (k.size() != 8) return "?";
    uint32_t n = 0;
    for (int i = 4; i < 8; ++i) n = (n << 8) | static_cast<unsigned char>(k[i]);
    for (uint32_t v = 0; v < 10; ++v)
      if (Value(n, v) == d) return std::to_string(n) + "/" + std::to_string(v);
    return "?";
  }

  TempDir dir;
  TestBase base{dir.path()};
  RecordingService service;
  // Outlives the session, which TearDown closes.
  std::unique_ptr<FileTransactionManager> files;
  ZrIndexTypeMP path{nullptr, nullptr, 0};
  ZrIndexSpec* spec = nullptr;
  std::vector<ZrLocalBucketCru*> cursors;
};

}  // namespace

TEST_F(CursorTest, OrdinalMovesOnAnEmptyTreeAndRefusals) {
  ZrLocalBucketCru* cursor = Cursor();
  ZrSimpleIndexDataStream key(1), data(1);
  EXPECT_EQ(service.MoveCursor(spec, cursor, 0, 0, &key, &data, 0), -2005);
  EXPECT_EQ(service.MoveCursorByValue(spec, cursor, 0, 2, &key, &data), -2005);
  EXPECT_EQ(service.MoveCursorByValue(spec, cursor, 1, 1, &key, &data), -2005);

  Fill(1, 3, 1);
  EXPECT_EQ(service.MoveCursorByValue(spec, cursor, 0, 0, &key, nullptr), -5104);
  EXPECT_EQ(service.MoveCursorByValue(spec, nullptr, 0, 0, &key, &data), -5106);
  EXPECT_EQ(service.MoveCursor(spec, nullptr, 0, 0, &key, &data, 0), -5106);
  ZrLocalBucketCru bare(&base);  // a cursor the service did not make
  EXPECT_EQ(service.MoveCursorByValue(spec, &bare, 0, 0, &key, &data), -5106);
  ZrRef none;
  EXPECT_EQ(service.SeekKey(spec, nullptr, &key, none), -5106);
  EXPECT_EQ(service.SelectRange(spec, cursor, nullptr, nullptr), -5107);
  EXPECT_EQ(service.CheckCursorRange(cursor, cursor), -2998);  // no range
  EXPECT_EQ(service.CheckCursorRange(cursor, nullptr), -5106);
  EXPECT_EQ(service.CompareCursors(cursor, nullptr), -5106);
  ZrRef ref;
  EXPECT_EQ(service.SeekKey(spec, cursor, nullptr, ref), -5104);
  EXPECT_EQ(service.SeekKeyAndRef(spec, cursor, nullptr, ref), -5104);

  // A cursor with a filter is moved by its filter, never by ordinal.
  cursor->SetFilter(new NoMoves);
  EXPECT_EQ(service.MoveCursorByValue(spec, cursor, 0, 0, &key, &data), -2998);
  EXPECT_EQ(service.MoveCursor(spec, cursor, 0, 0, &key, &data, 0), -2998);
  // The holder of a selected range is no such filter.
  cursor->SetFilter(new RangeHolder);
  EXPECT_EQ(ByValue(cursor, 0, 0), "1/0");
  EXPECT_EQ(ByKey(cursor, 1, 1), "2/0");
  cursor->SetFilter(nullptr);
  EXPECT_EQ(ByValue(cursor, 0, 0), "1/0");
}

// The extreme positions a caller may give lie beyond either end in every
// mode, from nowhere and from an entry: refused, and the cursor stays.
TEST_F(CursorTest, TheExtremePositionsAreRefusedAndTheCursorStays) {
  Fill(1, 10, 1);
  const int32_t extremes[] = {INT32_MIN, INT32_MIN + 1, INT32_MAX};
  for (int32_t position : extremes)
    for (int mode = 0; mode <= 2; ++mode) {
      SCOPED_TRACE(std::to_string(position) + " " + std::to_string(mode));
      EXPECT_EQ(ByValue(Cursor(), position, mode), "-2005");
      EXPECT_EQ(ByKey(Cursor(), position, mode), "-2005");
      ZrLocalBucketCru* placed = Cursor();
      ASSERT_EQ(ByValue(placed, 4, 0), "5/0");
      EXPECT_EQ(ByValue(placed, position, mode), "-2005");
      EXPECT_EQ(ByKey(placed, position, mode), "-2005");
      EXPECT_EQ(At(placed), "5/0");
    }
}

TEST_F(CursorTest, MovesByValueOverDuplicates) {
  Fill(0, 100, 2);  // 200 entries: ordinal 2k + v is value v of key k
  ZrLocalBucketCru* cursor = Cursor();
  struct Case {
    int32_t position;
    int mode;
    const char* reached;
  };
  const Case cases[] = {
      {0, 2, "99/1"},   // position 0 from the end: the last entry
      {-1, 2, "99/0"},  // the one before
      {5, 0, "2/1"},    {3, 1, "4/0"},   {-8, 1, "0/0"},   {199, 0, "99/1"},
      {200, 0, "-2005"}, {1, 1, "-2005"},  // past the end: refused, the cursor stays
      {0, 1, "99/1"},   {-199, 1, "0/0"}, {-1, 1, "-2005"}, {0, 1, "0/0"},
      {-200, 2, "-2005"}, {-199, 2, "0/0"},
  };
  for (const Case& c : cases) EXPECT_EQ(ByValue(cursor, c.position, c.mode), c.reached) << c.position << " " << c.mode;
  EXPECT_EQ(At(cursor), "0/0");
}

TEST_F(CursorTest, LongMovesAreTakenInPiecesAndFromTheNearerEnd) {
  Fill(0, 40000, 2);  // 80000 entries
  ZrLocalBucketCru* cursor = Cursor();
  // From nowhere, nearer the start: from the first entry forward.
  service.pieces.clear();
  EXPECT_EQ(ByValue(cursor, 10, 0), "5/0");
  EXPECT_EQ(service.pieces, std::vector<int32_t>({10}));
  // Nearer the end than the cursor: from the last entry back.
  service.pieces.clear();
  EXPECT_EQ(ByValue(cursor, 79990, 0), "39995/0");
  EXPECT_EQ(service.pieces, std::vector<int32_t>({-9}));
  // A move of 70000 entries from the range's lower cursor.
  std::string low = Key(0);
  ZrSimpleIndexDataStream bound(1, &low[0], 8);
  ASSERT_EQ(service.SelectRange(spec, cursor, &bound, nullptr), 0);
  service.pieces.clear();
  EXPECT_EQ(ByValue(cursor, 70000, 0), "35000/0");
  EXPECT_EQ(service.pieces, std::vector<int32_t>({32767, 32767, 4466}));
  // A failed long move leaves the cursor where it was.
  EXPECT_EQ(ByValue(cursor, 20000, 1), "-2005");
  EXPECT_EQ(At(cursor), "35000/0");
}

TEST_F(CursorTest, KeyStepsSkipTheValuesOfAKey) {
  Fill(1, 5, 3);
  ZrLocalBucketCru* cursor = Cursor();  // step mode 0: MoveCursor steps key by key
  EXPECT_EQ(ByKey(cursor, 2, 0), "3/0");
  EXPECT_EQ(ByKey(cursor, 1, 1), "4/0");
  EXPECT_EQ(ByKey(cursor, -2, 1), "2/0");
  // A step back onto the first key lands on its first value; one more
  // is refused and the cursor stays.
  EXPECT_EQ(ByKey(cursor, -1, 1), "1/0");
  EXPECT_EQ(ByKey(cursor, -1, 1), "-2005");
  EXPECT_EQ(At(cursor), "1/0");
  EXPECT_EQ(ByKey(cursor, 4, 1), "5/0");
  EXPECT_EQ(ByKey(cursor, -4, 1), "1/0");
  EXPECT_EQ(ByKey(cursor, 4, 1), "5/0");
  EXPECT_EQ(ByKey(cursor, 1, 1), "-2005");
  EXPECT_EQ(At(cursor), "5/0");
  // Step mode 1 at creation with the caller's step flag clear: entry by entry.
  ZrLocalBucketCru* entries = Cursor(1);
  ZrSimpleIndexDataStream key(1), data(1);
  ASSERT_EQ(service.MoveCursor(spec, entries, 4, 0, &key, &data, 0), 0);
  EXPECT_EQ(Entry(key, data), "2/1");
  ASSERT_EQ(service.MoveCursor(spec, entries, 1, 1, &key, &data, 1), 0);  // the flag: one key
  EXPECT_EQ(Entry(key, data), "3/0");
}

// Fewer keys than entries: a move by keys counts keys from the end it
// names, never entries from the nearer end.
TEST_F(CursorTest, KeyStepsFromNowhereCountKeysFromTheirOwnEnd) {
  Fill(1, 4, 1);
  Fill(5, 1, 3);  // keys 1 to 4 once, key 5 three times: 7 entries, 5 keys
  struct Case {
    int32_t position;
    int mode;
    const char* reached;
  };
  const Case cases[] = {
      {4, 0, "5/0"},    {3, 0, "4/0"},   {2, 0, "3/0"},  {5, 0, "-2005"},  // by key from the first
      {0, 2, "5/2"},    {-1, 2, "4/0"},  {-3, 2, "2/0"}, {-4, 2, "1/0"},  {-5, 2, "-2005"},  // from the last
  };
  for (const Case& c : cases) EXPECT_EQ(ByKey(Cursor(), c.position, c.mode), c.reached) << c.position << " " << c.mode;
}

// A move by value leaves the cursor's ordinal known in entries; a move by
// keys after it counts keys from the end it names, not from that ordinal.
TEST_F(CursorTest, KeyMovesAfterMovesByValueCountKeys) {
  Fill(1, 5, 3);  // 15 entries, 5 keys
  struct Case {
    int32_t position;
    int mode;
    const char* reached;
    const char* next;  // a move by value by 1 after it
  };
  const Case cases[] = {
      {1, 0, "2/0", "2/1"}, {0, 0, "1/0", "1/1"},   {4, 0, "5/0", "5/1"},
      {0, 2, "5/2", "-2005"}, {-2, 2, "3/0", "3/1"},  // from an end
      {1, 1, "4/0", "4/1"}, {-1, 1, "2/0", "2/1"},    // on from the cursor
  };
  ZrLocalBucketCru* cursor = Cursor();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.position) + " " + std::to_string(c.mode));
    ASSERT_EQ(ByValue(cursor, 6, 0), "3/0");  // ordinal 6 known
    EXPECT_EQ(ByKey(cursor, c.position, c.mode), c.reached);
    EXPECT_EQ(ByValue(cursor, 1, 1), c.next);
  }
}

TEST_F(CursorTest, AnotherHandlesInsertionMakesTheOrdinalUntrusted) {
  Fill(100, 50, 1);
  ZrIndexOpenContext open(&path, 14, 20);
  ZrIndexSpec* other = nullptr;
  ASSERT_EQ(service.OpenIndex(ZrString("dups"), &open, other), 0);
  ZrLocalBucketCru* cursor = Cursor();
  EXPECT_EQ(ByValue(cursor, 10, 0), "110/0");
  Fill(1, 1, 1, other);  // a key in front of every other, through the other handle
  service.pieces.clear();
  EXPECT_EQ(ByValue(cursor, 10, 0), "109/0");
  EXPECT_EQ(service.pieces, std::vector<int32_t>({10}));  // counted again from the first entry
  EXPECT_EQ(ByValue(cursor, 1, 1), "110/0");
  service.CloseIndex(other);
}

// Another handle's insertion in front of the cursor and deletion behind
// it leave the number of entries as it was: the stored ordinal is still
// not trusted, and the next absolute move counts from an end.
TEST_F(CursorTest, AnotherHandlesInsertionAndDeletionMakeTheOrdinalUntrusted) {
  Fill(100, 50, 1);
  ZrIndexOpenContext open(&path, 14, 20);
  ZrIndexSpec* other = nullptr;
  ASSERT_EQ(service.OpenIndex(ZrString("dups"), &open, other), 0);
  ZrLocalBucketCru* cursor = Cursor();
  EXPECT_EQ(ByValue(cursor, 10, 0), "110/0");
  Fill(1, 1, 1, other);  // in front of every key
  Remove(149, 0, other);  // the last key
  service.pieces.clear();
  EXPECT_EQ(ByValue(cursor, 10, 0), "109/0");
  EXPECT_EQ(service.pieces, std::vector<int32_t>({10}));  // counted again from the first entry
  EXPECT_EQ(ByValue(cursor, 1, 1), "110/0");
  service.CloseIndex(other);
}

// A transaction that brought a key in front of the cursor and took the
// last one out, and then ended without them: the number of entries is as
// it was, but the stored ordinal is not trusted and the next absolute move
// counts from an end.
TEST_F(CursorTest, ATransactionsChangesThatWentMakeTheOrdinalUntrusted) {
  Fill(100, 50, 1);
  StubResource resource;
  ASSERT_GE(base.AddTransactionResource(&resource), 0);
  for (const bool abort : {true, false}) {
    SCOPED_TRACE(abort ? "abort" : "delete");
    resource.SetLevelCount(1);
    Fill(1, 1, 1);
    Remove(149, 0, spec);
    ZrLocalBucketCru* cursor = Cursor();
    EXPECT_EQ(ByValue(cursor, 10, 0), "109/0");
    resource.SetLevelCount(0);
    ASSERT_EQ(abort ? service.AbortTransaction(&resource) : service.DeleteTransaction(&resource), 0);
    service.pieces.clear();
    EXPECT_EQ(ByValue(cursor, 10, 0), "110/0");
    EXPECT_EQ(service.pieces, std::vector<int32_t>({10}));  // counted again from the first entry
    EXPECT_EQ(ByValue(cursor, 1, 1), "111/0");
  }
  ASSERT_GE(base.RemoveTransactionResource(&resource), 0);
}

// A file transaction that brought a key in front of the cursor and took
// the last one out of the committed tree, and was then aborted: the tree
// holds what it held, with as many entries as while the cursor counted,
// but the stored ordinal is not trusted and the next absolute move counts
// from an end.
TEST_F(CursorTest, AnAbortedFileTransactionsChangesMakeTheOrdinalUntrusted) {
  ASSERT_EQ(service.CloseIndex(spec), 0);
  ASSERT_EQ(service.CloseSession(nullptr), 0);
  files = std::make_unique<FileTransactionManager>();
  base.UseFileTransactions(files.get());
  ZrIndexSessionContext opening(&base, 1);
  ASSERT_EQ(service.OpenSession(&opening), 0);
  ZrIndexOpenContext open(&path, 14, 20);
  ASSERT_EQ(service.OpenIndex(ZrString("dups"), &open, spec), 0);
  Fill(100, 50, 1);
  ZrLocalBucketCru* cursor = Cursor();
  ASSERT_GE(files->Begin(nullptr, 0, 1), 0);
  Fill(1, 1, 1);
  Remove(149, 0, spec);
  EXPECT_EQ(ByValue(cursor, 10, 0), "109/0");
  files->Abort(nullptr, 0, 1);
  service.pieces.clear();
  EXPECT_EQ(ByValue(cursor, 10, 0), "110/0");
  EXPECT_EQ(service.pieces, std::vector<int32_t>({10}));  // counted again from the first entry
  EXPECT_EQ(ByValue(cursor, 1, 1), "111/0");
  EXPECT_EQ(Walk(cursor).substr(0, 11), "100/0 101/0");
}

// A relative move from an ordinal that another handle's change made
// untrusted does not make it trusted again: the next absolute move counts
// from an end, not from the stale ordinal.
TEST_F(CursorTest, ARelativeMoveFromAnUntrustedOrdinalLeavesItUntrusted) {
  Fill(1, 10, 1);
  ZrIndexOpenContext open(&path, 14, 20);
  ZrIndexSpec* other = nullptr;
  ASSERT_EQ(service.OpenIndex(ZrString("dups"), &open, other), 0);
  struct Case {
    const char* before;  // reached by the absolute move to 4
    bool insert;         // the other handle inserts the key, else deletes it
    uint32_t key;
    const char* next;  // reached by the relative move by 1 after the change
    int32_t position;  // of the absolute move then
    const char* reached;
  };
  // One cursor through all cases: the keys after each are in the comment.
  const Case cases[] = {
      {"5/0", false, 5, "6/0", 4, "6/0"},  // 1 2 3 4 6 7 8 9 10: the entry under the cursor went
      {"6/0", false, 2, "7/0", 3, "6/0"},  // 1 3 4 6 7 ...: one before it went
      {"7/0", true, 0, "8/0", 5, "7/0"},   // 0 1 3 4 6 7 8 ...: one came in front
      {"6/0", true, 11, "7/0", 4, "6/0"},  // ... 10 11: one came behind
  };
  ZrLocalBucketCru* cursor = Cursor();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.key));
    ASSERT_EQ(ByValue(cursor, 4, 0), c.before);
    if (c.insert) Fill(c.key, 1, 1, other);
    else Remove(c.key, 0, other);
    EXPECT_EQ(ByValue(cursor, 1, 1), c.next);
    EXPECT_EQ(ByValue(cursor, c.position, 0), c.reached);
  }
  service.CloseIndex(other);
}

TEST_F(CursorTest, SeeksByKeyAndByKeyAndReference) {
  Fill(1, 5, 3);
  ZrLocalBucketCru* cursor = Cursor();
  std::string three = Key(3), absent = Key(9);
  ZrSimpleIndexDataStream key(1, &three[0], 8), missing(1, &absent[0], 8);
  ZrRef ref;
  ASSERT_EQ(service.SeekKey(spec, cursor, &key, ref), 0);
  EXPECT_EQ(Value(3, 0), [&] {
    unsigned char bytes[32];
    return std::string(reinterpret_cast<char*>(bytes), ZrRef::Store(bytes, &ref, 0, 1));
  }());
  EXPECT_EQ(At(cursor), "3/0");
  EXPECT_EQ(ByValue(cursor, 1, 1), "3/1");  // relative from the sought entry
  EXPECT_EQ(service.SeekKey(spec, cursor, &missing, ref), -2005);
  ASSERT_EQ(service.SeekKeyAndRef(spec, cursor, &key, Ref(32)), 0);
  EXPECT_EQ(At(cursor), "3/2");
  EXPECT_EQ(ByValue(cursor, -3, 1), "2/2");
  EXPECT_EQ(service.SeekKeyAndRef(spec, cursor, &key, Ref(35)), -2026);
}

// The search without a cursor answers what a seek on a new cursor does,
// also after the index changed between two searches.
TEST_F(CursorTest, SeekKeyOnceAnswersAsASeekOnANewCursor) {
  Fill(2, 4, 3);  // keys 2..5 with three values each
  Fill(7, 1, 1);
  auto stored = [](const ZrRef& ref) {
    unsigned char bytes[32];
    return std::string(reinterpret_cast<char*>(bytes), ZrRef::Store(bytes, &ref, 0, 1));
  };
  auto both = [&](uint32_t number, int expected, const std::string& value) {
    SCOPED_TRACE(number);
    std::string bytes = Key(number);
    ZrSimpleIndexDataStream key(1, &bytes[0], 8);
    ZrRef once, sought;
    int result = 1;
    ASSERT_TRUE(service.SeekKeyOnce(spec, &key, once, result));
    EXPECT_EQ(result, expected);
    EXPECT_EQ(service.SeekKey(spec, Cursor(), &key, sought), expected);
    if (expected == 0) {
      EXPECT_EQ(stored(once), value);
      EXPECT_EQ(stored(sought), value);
    }
  };
  const struct {
    uint32_t key;
    int result;
    uint32_t value;
  } cases[] = {
      {2, 0, 0}, {4, 0, 0}, {5, 0, 0},  // the key's first value
      {1, -2026, 0}, {6, -2026, 0},     // absent: before the first key, between keys
      {9, -2005, 0},                    // past the last key
  };
  for (const auto& c : cases) both(c.key, c.result, Value(c.key, c.value));

  // A change between two searches is seen by the next one.
  {
    ZrMultipleIndexDataStream keys(1), data(1);
    std::string key = Key(4), value = Value(4, 0);
    keys.Append(&key[0], 8);
    data.Append(&value[0], static_cast<uint32_t>(value.size()));
    ASSERT_EQ(service.DeleteData(spec, &keys, &data), 0);
  }
  both(4, 0, Value(4, 1));
  Fill(1, 1, 1);
  both(1, 0, Value(1, 0));

  // Refusals as SeekKey's: no key stream, a handle that is not open.
  ZrRef ref;
  int result = 0;
  ASSERT_TRUE(service.SeekKeyOnce(spec, nullptr, ref, result));
  EXPECT_EQ(result, -5104);
  ZrMIMIndexSpec closed(&service);
  ASSERT_TRUE(service.SeekKeyOnce(&closed, nullptr, ref, result));
  EXPECT_EQ(result, service.SeekKey(&closed, Cursor(), nullptr, ref));
  EXPECT_NE(result, 0);
}

TEST_F(CursorTest, RangesWithInclusiveBoundsOverDuplicates) {
  Fill(1, 2, 3);
  Fill(4, 3, 3);  // keys 1, 2, 4, 5, 6 with three values each
  struct Case {
    int lower, upper;  // -1: no bound
    const char* walk;
  };
  const Case cases[] = {
      {2, 5, "2/0 2/1 2/2 4/0 4/1 4/2 5/0 5/1 5/2"},
      {3, 4, "4/0 4/1 4/2"},  // a lower bound between keys starts at the next key
      {1, 3, "1/0 1/1 1/2 2/0 2/1 2/2"},  // an upper bound between keys ends at the key below
      {5, -1, "5/0 5/1 5/2 6/0 6/1 6/2"},
      {-1, 1, "1/0 1/1 1/2"},
      {0, 9, "1/0 1/1 1/2 2/0 2/1 2/2 4/0 4/1 4/2 5/0 5/1 5/2 6/0 6/1 6/2"},
      {5, 6, "5/0 5/1 5/2 6/0 6/1 6/2"},  // an upper bound on the last key ends on the last entry
      {1, 1, "1/0 1/1 1/2"},
      {6, 6, "6/0 6/1 6/2"},
  };
  for (const Case& c : cases) {
    ZrLocalBucketCru* cursor = Cursor();
    std::string low = Key(c.lower), high = Key(c.upper);
    ZrSimpleIndexDataStream lower(1, &low[0], 8), upper(1, &high[0], 8);
    ASSERT_EQ(service.SelectRange(spec, cursor, c.lower < 0 ? nullptr : &lower, c.upper < 0 ? nullptr : &upper), 0);
    EXPECT_EQ(Walk(cursor), c.walk) << c.lower << ".." << c.upper;
    EXPECT_EQ(WalkBack(cursor), Reversed(c.walk)) << c.lower << ".." << c.upper;
  }
  // The range's own ends: position 0 from the end is the upper cursor, a
  // cursor on the lower cursor lies inside, one before or after it outside.
  ZrLocalBucketCru* range = Cursor();
  std::string low = Key(2), high = Key(4);
  ZrSimpleIndexDataStream lower(1, &low[0], 8), upper(1, &high[0], 8);
  ASSERT_EQ(service.SelectRange(spec, range, &lower, &upper), 0);
  EXPECT_EQ(ByValue(range, 0, 2), "4/2");
  EXPECT_EQ(ByValue(range, 1, 1), "-2005");
  EXPECT_EQ(ByValue(range, 0, 0), "2/0");
  EXPECT_EQ(ByValue(range, -1, 1), "-2005");
  EXPECT_EQ(service.CheckCursorRange(range, range), 0);
  ZrLocalBucketCru* free = Cursor();
  const std::pair<int32_t, int> outside[] = {{2, 0}, {9, 0}};  // 1/2 and 4/0.. 5/0
  EXPECT_EQ(ByValue(free, outside[0].first, outside[0].second), "1/2");
  EXPECT_EQ(service.CheckCursorRange(range, free), -2005);
  EXPECT_EQ(ByValue(free, 1, 1), "2/0");
  EXPECT_EQ(service.CheckCursorRange(range, free), 0);
  EXPECT_EQ(ByValue(free, outside[1].first, outside[1].second), "5/0");
  EXPECT_EQ(service.CheckCursorRange(range, free), -2005);
  EXPECT_EQ(ByValue(free, -1, 1), "4/2");
  EXPECT_EQ(service.CheckCursorRange(range, free), 0);
  // Beyond every key: an empty range.
  std::string past = Key(9);
  ZrSimpleIndexDataStream beyond(1, &past[0], 8);
  EXPECT_EQ(service.SelectRange(spec, free, &beyond, nullptr), -2005);
}

// Entries at a range's ends that another handle deleted after the range
// was selected are not met: the walks start at the entries next to them,
// whether a whole key or one value of it went.
TEST_F(CursorTest, ARangeWhoseEndEntriesWentStartsNextToThem) {
  Fill(1, 5, 3);  // keys 1 to 5 with three values each
  ZrIndexOpenContext open(&path, 14, 20);
  ZrIndexSpec* other = nullptr;
  ASSERT_EQ(service.OpenIndex(ZrString("dups"), &open, other), 0);
  ZrLocalBucketCru* range = Cursor();
  std::string low = Key(2), high = Key(4);
  ZrSimpleIndexDataStream lower(1, &low[0], 8), upper(1, &high[0], 8);
  ASSERT_EQ(service.SelectRange(spec, range, &lower, &upper), 0);
  struct Case {
    std::vector<std::pair<uint32_t, uint32_t>> removed;  // key, value
    const char* walk;
  };
  const Case cases[] = {
      {{}, "2/0 2/1 2/2 3/0 3/1 3/2 4/0 4/1 4/2"},
      {{{2, 0}, {4, 2}}, "2/1 2/2 3/0 3/1 3/2 4/0 4/1"},  // the first and the last value
      {{{2, 1}, {2, 2}, {4, 0}, {4, 1}}, "3/0 3/1 3/2"},  // the end keys altogether
      {{{3, 0}, {3, 1}, {3, 2}}, ""},                     // nothing left between
  };
  for (const Case& c : cases) {
    for (const auto& entry : c.removed) Remove(entry.first, entry.second, other);
    EXPECT_EQ(Walk(range), c.walk) << c.walk;
    EXPECT_EQ(WalkBack(range), Reversed(c.walk)) << c.walk;
  }
  service.CloseIndex(other);
}

// A range that cannot be selected, as no key lies within it, is refused
// with -2005 and leaves the cursor without a range, as its holder drops
// its own: the cursor walks the whole index, also where it had a range
// before.
TEST_F(CursorTest, ARefusedRangeLeavesTheCursorWithoutARange) {
  Fill(1, 5, 1);
  const std::string all = "1/0 2/0 3/0 4/0 5/0";
  std::string two = Key(2), three = Key(3), past = Key(9), below = Key(0);
  ZrSimpleIndexDataStream from2(1, &two[0], 8), to3(1, &three[0], 8), beyond(1, &past[0], 8), under(1, &below[0], 8);
  struct Case {
    bool rangedBefore;  // the cursor had the range 2..3 before
    ZrSimpleIndexDataStream* lower;
    ZrSimpleIndexDataStream* upper;
  };
  const Case cases[] = {
      {false, &beyond, nullptr}, {false, nullptr, &under}, {false, &beyond, &under},
      {true, &beyond, nullptr},  {true, nullptr, &under},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rangedBefore) + (c.lower != nullptr ? " lower" : "") + (c.upper != nullptr ? " upper" : ""));
    ZrLocalBucketCru* cursor = Cursor();
    if (c.rangedBefore) {
      ASSERT_EQ(service.SelectRange(spec, cursor, &from2, &to3), 0);
      ASSERT_EQ(Walk(cursor), "2/0 3/0");
    }
    EXPECT_EQ(service.SelectRange(spec, cursor, c.lower, c.upper), -2005);
    EXPECT_EQ(service.CheckCursorRange(cursor, cursor), -2998);
    EXPECT_EQ(Walk(cursor), all);
    EXPECT_EQ(WalkBack(cursor), Reversed(all));
  }
}

TEST_F(CursorTest, RangesFromBoundRecordsWithExclusiveBounds) {
  Fill(1, 2, 3);
  Fill(4, 3, 3);  // keys 1, 2, 4, 5, 6 with three values each
  const uint16_t in = ZrMimIdxSearchKey::kEqual;
  struct Case {
    int lower;
    uint16_t lowerOp;
    int upper;  // -1: no bound
    uint16_t upperOp;
    const char* walk;
  };
  const Case cases[] = {
      {2, in, 5, in, "2/0 2/1 2/2 4/0 4/1 4/2 5/0 5/1 5/2"},
      {2, 0, 5, 0, "4/0 4/1 4/2"},  // both ends left out with all their values
      {2, 0, 5, in, "4/0 4/1 4/2 5/0 5/1 5/2"},
      {2, in, 5, 0, "2/0 2/1 2/2 4/0 4/1 4/2"},
      {3, 0, 4, 0, ""},  // nothing strictly between
      {3, 0, -1, 0, "4/0 4/1 4/2 5/0 5/1 5/2 6/0 6/1 6/2"},  // a missing exclusive bound is no key to skip
      {-1, 0, 3, 0, "1/0 1/1 1/2 2/0 2/1 2/2"},
      {-1, 0, 9, 0, "1/0 1/1 1/2 2/0 2/1 2/2 4/0 4/1 4/2 5/0 5/1 5/2 6/0 6/1 6/2"},
      {5, 0, -1, 0, "6/0 6/1 6/2"},
      {5, 0, 6, in, "6/0 6/1 6/2"},
      {4, in, 6, in, "4/0 4/1 4/2 5/0 5/1 5/2 6/0 6/1 6/2"},
  };
  for (const Case& c : cases) {
    ZrLocalBucketCru* cursor = Cursor();
    std::string low = Key(c.lower), high = Key(c.upper);
    ZrMimIdxSearchKey lower, upper;
    lower.key = reinterpret_cast<const unsigned char*>(low.data());
    lower.keyLength = 8;
    lower.op = c.lowerOp;
    upper.key = reinterpret_cast<const unsigned char*>(high.data());
    upper.keyLength = 8;
    upper.op = c.upperOp;
    int result = service.SelectRangeBounds(spec, cursor, c.lower < 0 ? nullptr : &lower, c.upper < 0 ? nullptr : &upper);
    EXPECT_EQ(result == 0 ? Walk(cursor) : "", c.walk) << c.lower << "/" << c.lowerOp << ".." << c.upper << "/" << c.upperOp;
    if (result == 0 && c.walk[0] != 0) {
      EXPECT_EQ(WalkBack(cursor), Reversed(c.walk)) << c.lower << "/" << c.lowerOp << ".." << c.upper << "/" << c.upperOp;
    }
  }
  ZrLocalBucketCru* cursor = Cursor();
  EXPECT_EQ(service.SelectRangeBounds(spec, cursor, nullptr, nullptr), -5107);
  ZrMimIdxSearchKey values;  // member values to build a key from: not offered yet
  values.values.push_back(ZrMimIdxSearchValue());
  EXPECT_EQ(service.SelectRangeBounds(spec, cursor, &values, nullptr), -2999);
  // Beyond every key with an exclusive last key: an empty range.
  std::string last = Key(6);
  ZrMimIdxSearchKey after;
  after.key = reinterpret_cast<const unsigned char*>(last.data());
  after.keyLength = 8;
  EXPECT_EQ(service.SelectRangeBounds(spec, cursor, &after, nullptr), -2005);
}

TEST_F(CursorTest, SeeksWithOperators) {
  Fill(2, 1, 3);
  Fill(4, 1, 3);
  Fill(6, 1, 3);  // keys 2, 4, 6 with three values each
  const uint16_t eq = ZrMimIdxSearchKey::kEqual, lt = ZrMimIdxSearchKey::kLess, gt = ZrMimIdxSearchKey::kGreater;
  struct Case {
    uint32_t key;
    uint16_t op;
    const char* at;  // the entry reached, or the answer
  };
  const Case cases[] = {
      {4, eq, "4/0"},        {4, 0, "4/0"},          {4, gt, "6/0"},      {4, lt, "2/2"},
      {4, gt | eq, "4/0"},   {4, lt | eq, "4/0"},    {3, gt, "4/0"},      {3, lt, "2/2"},
      {3, gt | eq, "4/0"},   {3, lt | eq, "2/2"},    {3, eq, "-2026"},    {6, gt, "-2005"},
      {2, lt, "-2005"},      {1, lt, "-2005"},       {1, gt, "2/0"},      {9, lt, "6/2"},
      {9, gt, "-2005"},      {9, eq, "-2005"},
  };
  for (const Case& c : cases) {
    ZrLocalBucketCru* cursor = Cursor();
    std::string image = Key(c.key);
    ZrMimIdxSearchKey key;
    key.key = reinterpret_cast<const unsigned char*>(image.data());
    key.keyLength = 8;
    key.op = c.op;
    ZrRef ref;
    int result = service.SeekSearchKey(spec, cursor, &key, ref);
    std::string at = std::to_string(result);
    if (result == 0) {
      at = At(cursor);
      // The reference answered is the entry's.
      EXPECT_EQ(ref.id.low, static_cast<uint32_t>(std::stoi(at.substr(0, 1)) * 10 + std::stoi(at.substr(2))));
      // A seek leaves the cursor on an entry of unknown ordinal; moves go on from there.
      EXPECT_EQ(cursor->word1, 1);
      EXPECT_EQ(cursor->word2, 0);
    }
    EXPECT_EQ(at, c.at) << c.key << " op " << c.op;
  }
  ZrLocalBucketCru* cursor = Cursor();
  ZrRef ref;
  EXPECT_EQ(service.SeekSearchKey(spec, cursor, nullptr, ref), -5107);
  EXPECT_EQ(service.SeekSearchKey(spec, nullptr, nullptr, ref), -5106);
  std::string image = Key(4);
  ZrMimIdxSearchKey both;
  both.key = reinterpret_cast<const unsigned char*>(image.data());
  both.keyLength = 8;
  both.op = ZrMimIdxSearchKey::kPrefix | ZrMimIdxSearchKey::kLookAhead;
  EXPECT_EQ(service.SeekSearchKey(spec, cursor, &both, ref), -2002);
  both.op = eq | 0x20;  // a compare-mode mask: not offered yet
  EXPECT_EQ(service.SeekSearchKey(spec, cursor, &both, ref), -2999);
  ZrMimIdxSearchKey values;
  values.values.push_back(ZrMimIdxSearchValue());
  EXPECT_EQ(service.SeekSearchKey(spec, cursor, &values, ref), -2999);
  // After a seek, a relative move steps on from the entry found.
  both.op = eq;
  ASSERT_EQ(service.SeekSearchKey(spec, cursor, &both, ref), 0);
  EXPECT_EQ(ByValue(cursor, 1, 1), "4/1");
}

TEST_F(CursorTest, CopiesAndComparisons) {
  Fill(1, 5, 2);
  ZrLocalBucketCru* source = Cursor();
  std::string low = Key(2), high = Key(3);
  ZrSimpleIndexDataStream lower(1, &low[0], 8), upper(1, &high[0], 8);
  ASSERT_EQ(service.SelectRange(spec, source, &lower, &upper), 0);
  EXPECT_EQ(ByValue(source, 1, 0), "2/1");
  ZrLocalBucketCru* copy = Cursor(1);
  ASSERT_EQ(service.CopyCursor(copy, source), 0);
  EXPECT_EQ(service.CompareCursors(copy, source), 0);
  EXPECT_EQ(At(copy), "2/1");
  EXPECT_EQ(ByValue(copy, 1, 1), "3/0");
  EXPECT_EQ(service.CompareCursors(copy, source), 1);
  EXPECT_EQ(service.CompareCursors(source, copy), -1);
  // The copy's range is its own: it outlives the source.
  ZrLocalBucketCru*& first = cursors[0];
  ASSERT_EQ(service.DeleteCursor(first), 0);
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(ByValue(copy, 1, 1), "3/1");
  EXPECT_EQ(ByValue(copy, 1, 1), "-2005");
  EXPECT_EQ(ByValue(copy, 0, 0), "2/0");
  // Copying a cursor without range drops the target's range.
  ZrLocalBucketCru* plain = Cursor();
  EXPECT_EQ(ByValue(plain, 0, 2), "5/1");
  ASSERT_EQ(service.CopyCursor(copy, plain), 0);
  EXPECT_EQ(service.CheckCursorRange(copy, copy), -2998);
  EXPECT_EQ(At(copy), "5/1");
  // Without a session nothing is copied or compared.
  service.CloseIndex(spec);
  service.CloseSession(nullptr);
  EXPECT_EQ(service.CopyCursor(copy, plain), -5101);
  EXPECT_EQ(service.CompareCursors(copy, plain), -5101);
  EXPECT_EQ(service.CheckCursorRange(copy, plain), -5101);
}

// Reading on hands over, in one call, the entries that moves by 1 from the
// same place meet (over many leaves, after a vanished key), entry by entry
// or a leaf's stretch at a time, leaves the cursor on the last one taken
// with its ordinal (also when the reader stops inside a stretch or at its
// end), and is refused where only moves know the way (no position,
// duplicates, a range).
TEST_F(CursorTest, ReadingOnMeetsWhatMovesByOneMeet) {
  ZrIndexSpec* dups = spec;
  Fill(1, 5, 3);
  ZrLocalBucketCru* onDuplicates = Cursor();
  ASSERT_EQ(ByValue(onDuplicates, 0, 0), "1/0");
  ZrIndexTypeMP uniquePath{nullptr, nullptr, 0};
  uniquePath.SetKeyLengthValue(8);
  uniquePath.SetUnique();
  ZrIndexOpenContext open(&uniquePath, 14, 20);
  ZrIndexSpec* unique = nullptr;
  ASSERT_EQ(service.CreateIndex(ZrString("unique"), &open, unique), 0);
  spec = unique;
  Fill(1, 3000, 1);  // many leaves

  struct Collect : ZrIndexEntryReader {
    std::vector<std::string> entries;
    size_t stopAfter = 0;  // 0: never
    bool stretches = false;        // takes whole stretches
    bool stopAtFirstEnd = false;   // ends after the first stretch
    std::vector<uint32_t> sizes;   // the stretches handed over
    bool Entry(const unsigned char* key, uint32_t keyLength, const unsigned char* data, uint32_t dataLength) override {
      ZrSimpleIndexDataStream k(0, const_cast<unsigned char*>(key), keyLength);
      ZrSimpleIndexDataStream d(0, const_cast<unsigned char*>(data), dataLength);
      entries.push_back(CursorTest::Entry(k, d));
      return stopAfter == 0 || entries.size() < stopAfter;
    }
    bool Entries(const unsigned char* first, uint32_t count, uint32_t keyLength, uint32_t dataLength, uint32_t stride,
                 uint32_t& visited) override {
      if (!stretches) return ZrIndexEntryReader::Entries(first, count, keyLength, dataLength, stride, visited);
      sizes.push_back(count);
      for (visited = 0; visited < count;) {
        const unsigned char* at = first + static_cast<size_t>(visited) * stride;
        ++visited;
        if (!Entry(at, keyLength, at + keyLength, dataLength)) return false;
      }
      return !stopAtFirstEnd;
    }
  };
  auto stepped = [&](ZrLocalBucketCru* cursor) {
    std::vector<std::string> met;
    for (std::string at = ByKey(cursor, 1, 1); at != "-2005"; at = ByKey(cursor, 1, 1)) met.push_back(at);
    return met;
  };
  const size_t kFirstStretch = SIZE_MAX;  // as many as the first stretch holds
  struct Case {
    int32_t start;     // absolute position both cursors are moved to
    size_t stopAfter;  // entries the reader takes (0: all)
    int answer;
    size_t read;
    bool stretches;
  };
  const Case cases[] = {{0, 0, -2005, 2999, false},   {1234, 0, -2005, 1765, false}, {2999, 0, -2005, 0, false},
                        {500, 10, 0, 10, false},      {0, 0, -2005, 2999, true},     {1234, 0, -2005, 1765, true},
                        {2999, 0, -2005, 0, true},    {500, 10, 0, 10, true},        {500, 0, 0, kFirstStretch, true},
                        {0, 0, 0, kFirstStretch, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + (c.stretches ? " by stretches" : " by entries") +
                 (c.read == kFirstStretch ? " to the first end" : ""));
    ZrLocalBucketCru* reading = Cursor();
    ZrLocalBucketCru* moving = Cursor();
    ASSERT_EQ(ByKey(reading, c.start, 0), std::to_string(c.start + 1) + "/0");
    ASSERT_EQ(ByKey(moving, c.start, 0), std::to_string(c.start + 1) + "/0");
    Collect reader;
    reader.stopAfter = c.stopAfter;
    reader.stretches = c.stretches;
    reader.stopAtFirstEnd = c.read == kFirstStretch;
    EXPECT_EQ(service.ReadOn(spec, reading, reader), c.answer);
    const size_t read = c.read == kFirstStretch ? reader.sizes.at(0) : c.read;
    ASSERT_EQ(reader.entries.size(), read);
    if (c.stretches && c.stopAfter == 0 && read > 0) {
      // Leaf by leaf: several stretches, most of them of many entries.
      uint32_t total = 0;
      for (uint32_t size : reader.sizes) total += size;
      EXPECT_EQ(total, read);
      if (c.read != kFirstStretch) {
        EXPECT_GT(reader.sizes.size(), 1u);
        EXPECT_LT(reader.sizes.size() * 4, read);
      }
    }
    std::vector<std::string> met = stepped(moving);
    met.resize(read);
    EXPECT_EQ(reader.entries, met);
    // The cursor stands on the last entry handed over, its ordinal known.
    const std::string last = read > 0 ? reader.entries.back() : std::to_string(c.start + 1) + "/0";
    EXPECT_EQ(At(reading), last);
    const uint32_t lastKey = static_cast<uint32_t>(c.start + 1 + read);
    if (lastKey > 1) {
      EXPECT_EQ(ByKey(reading, -1, 1), std::to_string(lastKey - 1) + "/0");
    }
    EXPECT_EQ(ByKey(reading, 1, 1), std::to_string(lastKey) + "/0");
    EXPECT_EQ(ByKey(reading, 0, 0), "1/0");
  }

  // After the entry under the cursor vanished, reading on starts at the
  // next one, as a move by 1 does.
  ZrLocalBucketCru* reading = Cursor();
  ZrLocalBucketCru* moving = Cursor();
  ASSERT_EQ(ByKey(reading, 99, 0), "100/0");
  ASSERT_EQ(ByKey(moving, 99, 0), "100/0");
  {
    ZrMultipleIndexDataStream keys(1), data(1);
    std::string key = Key(100), value = Value(100, 0);
    keys.Append(&key[0], 8);
    data.Append(&value[0], static_cast<uint32_t>(value.size()));
    ASSERT_EQ(service.DeleteData(spec, &keys, &data), 0);
  }
  Collect reader;
  EXPECT_EQ(service.ReadOn(spec, reading, reader), -2005);
  std::vector<std::string> met = stepped(moving);
  ASSERT_FALSE(met.empty());
  EXPECT_EQ(met.front(), "101/0");
  EXPECT_EQ(reader.entries, met);

  // Refused, nothing handed over: a cursor never moved, one over
  // duplicates, one within a selected range.
  Collect none;
  EXPECT_EQ(service.ReadOn(spec, Cursor(), none), -2999);
  EXPECT_EQ(service.ReadOn(dups, onDuplicates, none), -2999);
  ZrLocalBucketCru* ranged = Cursor();
  std::string low = Key(10);
  ZrSimpleIndexDataStream bound(1, &low[0], 8);
  ASSERT_EQ(service.SelectRange(spec, ranged, &bound, nullptr), 0);
  ASSERT_EQ(ByKey(ranged, 0, 0), "10/0");
  EXPECT_EQ(service.ReadOn(spec, ranged, none), -2999);
  EXPECT_TRUE(none.entries.empty());
  spec = dups;
  service.CloseIndex(unique);
}
