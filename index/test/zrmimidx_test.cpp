// The B+-tree index service through its module entry: sessions over
// "objects.idx", index handles, status kinds, data operations with their
// refusals, and the mapping of engine results.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tempdir.h"
#include "zradminl.h"
#include "zrbase.h"
#include "zridxstatus.h"
#include "zridxstr.h"
#include "zrindexmp.h"
#include "zrmember.h"
#include "zrmimidx.h"
#include "zrobjid.h"
#include "zrtypemgr.h"

namespace {

class TestBase : public ZrBase {
 public:
  TestBase(const std::string& directory) {
    logicalName_ = "people";
    SetPhysicalName(ZrString(directory.c_str()));
  }
  void SetAdmin(ZrAdmin* admin) { admin_ = admin; }  // the base deletes it
};

// The administration of a database of the given file format.
class FormatAdmin : public ZrLocalAdmin {
 public:
  FormatAdmin(ZrBase* base, uint32_t format) : ZrLocalAdmin(base, 0) { fileFormat_ = format; }
};

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// The number fills the last four bytes, highest byte first, and the first four stay zero, so
// comparing keys byte by byte follows number order. Key(300) ends in 00 00 01 2C.
std::string Key(uint32_t number) {
  std::string key(8, '\0');
  for (int i = 0; i < 4; ++i) key[7 - i] = static_cast<char>((number >> (8 * i)) & 0xFF);
  return key;
}

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lookup goes by plain symbol name through what the process has already loaded, so both
    // functions must be exported unmangled and be linked in or loaded before the test runs.
    auto entry = reinterpret_cast<ZrGetServiceEntry>(dlsym(RTLD_DEFAULT, "GetService"));
    unget = reinterpret_cast<ZrUngetServiceEntry>(dlsym(RTLD_DEFAULT, "UngetService"));
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(unget, nullptr);
    service = entry(0);
    ASSERT_NE(service, nullptr);
    // Must equal the length of the strings Key makes, as every index made through Make takes its
    // key width from this path.
    path.SetKeyLengthValue(8);
  }
  void TearDown() override { unget(service); }
  std::string File() const { return dir / "objects.idx"; }

  // A stream of 8-byte keys, or of 14-byte values.
  static ZrMultipleIndexDataStream* Stream(std::initializer_list<uint32_t> numbers, uint32_t length = 8) {
    auto* stream = new ZrMultipleIndexDataStream(1);
    for (uint32_t n : numbers) {
      std::string value = Key(n);
      value.resize(length, static_cast<char>(n));
      stream->Append(&value[0], length);
    }
    return stream;
  }
  // An index over `compound`, made here of `members` members of 4 bytes.
  ZrIndexSpec* MakeCompound(const char* name, ZrIndexCompoundMP& compound, int members) {
    for (int i = 0; i < members; ++i) {
      auto* component = new ZrIndexTypeMP(nullptr, &compound, 0);
      component->SetKeyLengthValue(4);
      EXPECT_EQ(compound.AddSubPath(component), 0);
    }
    ZrIndexOpenContext open(&compound, 14, 20);
    ZrIndexSpec* spec = nullptr;
    EXPECT_EQ(service->CreateIndex(ZrString(name), &open, spec), 0);
    return spec;
  }
  // `outer` steps into the embedded member `embedded`; the key is `width`
  // bytes of the embedded object's member `last`.
  static void EmbeddedPath(ZrIndexClassMP& outer, ZrMember* embedded, ZrMember* last, uint8_t width) {
    outer.SetMember(embedded);
    auto* step = new ZrIndexTypeMP(nullptr, &outer, 0);
    step->SetMember(last);
    EXPECT_EQ(outer.AddSubPath(step), 0);
    outer.SetKeyLengthValue(width);
  }
  // An index over `path` whose first key member has basic type `type`
  // and compare parameter `parameter`; null after a failure.
  ZrIndexSpec* MakeOver(const char* name, ZrIndexMP* path, char type, uint16_t parameter) {
    ZrIndexOpenContext open(path, 14, 20);
    ZrIndexSpec* spec = nullptr;
    EXPECT_EQ(service->CreateIndex(ZrString(name), &open, spec), 0);
    ZrIndexStatus* status = nullptr;
    if (spec == nullptr || service->GetStatus(spec, 2, status, nullptr) != 0 || status == nullptr) {
      ADD_FAILURE() << name << ": no key status";
      return spec;
    }
    EXPECT_EQ(static_cast<ZrIndexKeyStatus*>(status)->type, type);
    EXPECT_EQ(static_cast<ZrIndexKeyStatus*>(status)->parameter, parameter);
    delete status;
    return spec;
  }
  // The index compares `keys` in their order, every key with every other;
  // with `insert` each key goes in (with its position as data) first.
  void ExpectAscending(ZrIndexSpec* spec, const std::vector<std::string>& keys, bool insert) {
    for (size_t i = 0; i < keys.size(); ++i) {
      ZrSimpleIndexDataStream left(0, const_cast<char*>(keys[i].data()), static_cast<uint32_t>(keys[i].size()));
      if (insert) {
        std::unique_ptr<ZrIndexDataStream> data(Stream({static_cast<uint32_t>(i)}, 14));
        EXPECT_EQ(service->InsertData(spec, &left, data.get()), 0) << i;
      }
      for (size_t j = 0; j < keys.size(); ++j) {
        ZrSimpleIndexDataStream right(0, const_cast<char*>(keys[j].data()), static_cast<uint32_t>(keys[j].size()));
        const int compared = service->CompareKeys(spec, &left, &right);
        EXPECT_EQ(compared < 0 ? -1 : compared > 0 ? 1 : 0, i < j ? -1 : i > j ? 1 : 0) << i << " " << j;
      }
    }
  }
  static ZrRef RefOf(uint32_t n) { return ZrRef(ZrObjId(0, n, 0), 0, ZrClassId()); }
  // Objects 1..count, each with the key 10 x n and its reference as data;
  // object `several` with the keys `keys` instead.
  void PutObjects(ZrIndexSpec* spec, uint32_t count, uint32_t several, std::initializer_list<uint32_t> keys) {
    for (uint32_t n = 1; n <= count; ++n) {
      unsigned char image[16];
      ZrRef ref = RefOf(n);
      const uint32_t length = ZrRef::Store(image, &ref, 0, 1);
      ZrSimpleIndexDataStream data(1, image, length);
      std::unique_ptr<ZrIndexDataStream> stream(n == several ? Stream(keys) : Stream({n * 10}));
      ASSERT_EQ(service->InsertData(spec, stream.get(), &data), 0) << n;
    }
  }
  ZrIndexSpec* Make(const char* name, bool duplicates) {
    if (!duplicates) path.SetUnique();
    ZrIndexOpenContext open(&path, 14, 20);
    ZrIndexSpec* spec = nullptr;
    EXPECT_EQ(service->CreateIndex(ZrString(name), &open, spec), 0);
    return spec;
  }

  // The order of these members matters: base is initialized from dir.path(), so dir has to be
  // constructed before it and destroyed after it.
  TempDir dir;
  TestBase base{dir.path()};
  ZrIndexService* service = nullptr;
  ZrUngetServiceEntry unget = nullptr;
  ZrIndexTypeMP path{nullptr, nullptr, 0};
};

}  // namespace

// The sign is part of the engine's code: 1502 becomes -2005, but -1502 becomes -2028. Several
// codes may share one result, and the last two pairs show codes that pass through unchanged.
TEST(MimResultMapping, EngineResultsBecomeKernelResults) {
  const int cases[][2] = {
      {0, 0},         {1401, -2005},  {1402, -2005},  {1501, -2005},  {1502, -2005},  {1701, 2034},
      {-1701, -2032}, {-1707, -2032}, {-1708, -2032}, {-1712, -2032}, {-1711, -2033}, {-1706, -2034},
      {-1705, -2035}, {-1704, -2031}, {-1703, -2036}, {-1702, -2020}, {-1601, -2016}, {-1602, -2016},
      {-1513, -2611}, {-1502, -2028}, {-1512, -2028}, {-1511, -2099}, {-1506, -5120}, {-1507, -5120},
      {-1501, -2026}, {-1001, -2030}, {-1814, -1814}, {1003, 1003},
  };
  for (const auto& c : cases) EXPECT_EQ(ZrMimMapResult(c[0]), c[1]) << c[0];
}

// A member index entry's stored reference reads as the types' own Load
// reads it, every field in its place, however large, also when loaded over
// another reference; a value shorter than a reference gives the null
// reference, and an extent entry's reference comes from its identifier
// key and class data.
TEST(MimEntryRef, StoredReferencesReadAsTheTypesLoadThem) {
  const ZrRef cases[] = {
      ZrRef(ZrObjId(2, 1, 0), 1, ZrClassId(100, 0)),
      ZrRef(ZrObjId(0x01020304, 0x05060708, 0x090A), 0x0B0C, ZrClassId(0x0D0E, 0)),
      ZrRef(ZrObjId(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFF), 0xFFFF, ZrClassId(0xFFFF, 0)),
      ZrRef(ZrObjId(7, 0x80000000, 0x8000), 0x8000, ZrClassId(0x8001, 0)),
  };
  for (const ZrRef& stored : cases) {
    unsigned char data[16];
    std::memset(data, 0xA5, sizeof data);
    ASSERT_EQ(ZrRef::Store(data, &stored, 0, 1), 14u);
    ZrRef loaded;
    ZrRef::Load(&loaded, data, 0, 1);
    for (uint32_t length : {14u, 16u}) {
      // Returned, or loaded over a reference whose every field was set.
      ZrRef over(ZrObjId(9, 9, 9), 9, ZrClassId(9, 9));
      ZrBPlusTreeIndexService::LoadEntryRef(over, false, nullptr, 0, data, length);
      for (const ZrRef& read : {ZrBPlusTreeIndexService::EntryRef(false, nullptr, 0, data, length), over}) {
        EXPECT_EQ(read.id.base, loaded.id.base) << length;
        EXPECT_EQ(read.id.low, loaded.id.low) << length;
        EXPECT_EQ(read.id.high, loaded.id.high) << length;
        EXPECT_EQ(read.database, loaded.database) << length;
        EXPECT_EQ(read.classId.number, loaded.classId.number) << length;
        EXPECT_EQ(read.classId.version, loaded.classId.version) << length;
        EXPECT_EQ(read.id.low, stored.id.low);
        EXPECT_EQ(read.database, stored.database);
      }
    }
    const ZrRef shortValue = ZrBPlusTreeIndexService::EntryRef(false, nullptr, 0, data, 13);
    EXPECT_EQ(shortValue.id.low, 0u);
    EXPECT_EQ(shortValue.classId.number, ZrRef().classId.number);
  }
  unsigned char key[10], data[4];
  const ZrObjId id(3, 0x11223344, 0x5566);
  const ZrClassId cls(0x7788, 0x99);
  ZrObjId::Store(key, &id, 0, 1);
  ZrClassId::Store(data, &cls, 0, 1);
  const ZrRef extent = ZrBPlusTreeIndexService::EntryRef(true, key, sizeof key, data, sizeof data);
  EXPECT_EQ(extent.id.low, 0x11223344u);
  EXPECT_EQ(extent.id.high, 0x5566u);
  EXPECT_EQ(extent.classId.number, 0x7788u);
  EXPECT_EQ(extent.classId.version, 0x99u);
}

TEST_F(ServiceTest, SessionsOverTheIndexFile) {
  EXPECT_EQ(service->OpenSession(nullptr), -5102);
  ZrIndexSessionContext none(nullptr, 1);
  EXPECT_EQ(service->OpenSession(&none), -5102);
  EXPECT_EQ(service->CloseSession(nullptr), -5101);

  ZrIndexSessionContext creating(&base, 1);
  ASSERT_EQ(service->OpenSession(&creating), 0);
  EXPECT_TRUE(Exists(File()));
  // The manager's address serves as the session's identity: if the second open built a new one,
  // the comparison below would fail.
  TransactionMIM* first = static_cast<ZrBPlusTreeIndexService*>(service)->GetManager();
  EXPECT_EQ(service->OpenSession(&creating), 0);  // a second call changes nothing
  EXPECT_EQ(static_cast<ZrBPlusTreeIndexService*>(service)->GetManager(), first);
  EXPECT_EQ(service->IsSessionOpen(), 1);
  // One close ends the session although open was called twice, so opens are not counted.
  ASSERT_EQ(service->CloseSession(nullptr), 0);
  EXPECT_EQ(service->IsSessionOpen(), 0);

  // The file is there now: opened without create.
  ZrIndexSessionContext opening(&base, 0);
  ASSERT_EQ(service->OpenSession(&opening), 0);
  ASSERT_EQ(service->CloseSession(nullptr), 0);
  // The file is removed only after the session has closed. Opening without create must then fail
  // and leave no session behind.
  unlink(File().c_str());
  EXPECT_EQ(service->OpenSession(&opening), -5121);
  EXPECT_EQ(service->IsSessionOpen(), 0);
}

TEST_F(ServiceTest, IndexesStatusAndData) {
  ZrIndexSessionContext creating(&base, 1);
  ASSERT_EQ(service->OpenSession(&creating), 0);
  ZrIndexSpec* dups = Make("dups", true);
  ASSERT_NE(dups, nullptr);
  EXPECT_EQ(service->IsIndexOpen(dups), 1);
  ZrIndexOpenContext open(&path, 14, 20);
  ZrIndexSpec* again = nullptr;
  EXPECT_EQ(service->CreateIndex(ZrString("dups"), &open, again), -2036);
  EXPECT_EQ(again, nullptr);
  EXPECT_EQ(service->OpenIndex(ZrString("dups"), nullptr, again), -5112);
  ASSERT_EQ(service->OpenIndex(ZrString("dups"), &open, again), 0);  // a second handle on an open tree

  ZrIndexStatus* status = nullptr;
  // Kinds 1 and 8 are refused, while 3 and 0 below are answered with a status object that the
  // caller must delete.
  EXPECT_EQ(service->GetStatus(dups, 1, status, nullptr), -5114);
  EXPECT_EQ(service->GetStatus(dups, 8, status, nullptr), -5114);
  ASSERT_EQ(service->GetStatus(dups, 3, status, nullptr), 0);
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(static_cast<ZrIndexKeyStatus*>(status)->maxKeyLength, 254);
  EXPECT_EQ(static_cast<ZrIndexKeyStatus*>(status)->type, 100);
  delete status;
  ASSERT_EQ(service->GetStatus(dups, 0, status, nullptr), 0);
  EXPECT_EQ(static_cast<ZrIndexKeyStatus*>(status)->keyWidth, 8);
  delete status;

  // 3 keys need 1 or 3 values.
  std::unique_ptr<ZrIndexDataStream> keys(Stream({1, 2, 3})), two(Stream({7, 8}, 14)), one(Stream({9}, 14));
  // The count is checked before anything is stored, which is why the index still holds no entries
  // afterwards.
  EXPECT_EQ(service->InsertData(dups, keys.get(), two.get()), -2099);
  EXPECT_EQ(service->GetNum(dups), 0);
  // The single value is paired with each of the three keys, giving three entries; the second value
  // for key 1 then makes four.
  ASSERT_EQ(service->InsertData(dups, keys.get(), one.get()), 0);
  std::unique_ptr<ZrIndexDataStream> other(Stream({10}, 14)), key1(Stream({1}));
  ASSERT_EQ(service->InsertData(dups, key1.get(), other.get()), 0);
  EXPECT_EQ(service->GetNum(dups), 4);
  // Counts successful insert calls, not entries: two calls stored four entries, and the refused
  // one left no trace.
  EXPECT_EQ(static_cast<ZrMIMIndexSpec*>(dups)->changes, 2);

  // Without a value a key with duplicates names no one entry.
  EXPECT_EQ(service->DeleteData(dups, key1.get(), nullptr), -5104);
  EXPECT_EQ(service->GetNum(dups), 4);
  // Key and value together name one entry, so key 1 keeps its first value and the count drops from
  // 4 to 3.
  ASSERT_EQ(service->DeleteData(dups, key1.get(), other.get()), 0);
  EXPECT_EQ(service->GetNum(dups), 3);
  EXPECT_EQ(service->DeleteData(nullptr, key1.get(), other.get()), -5103);

  // A unique index: an absent key is -2017, a second value for a key -2028.
  ZrIndexSpec* unique = Make("unique", false);
  ASSERT_NE(unique, nullptr);
  ASSERT_EQ(service->InsertData(unique, key1.get(), one.get()), 0);
  EXPECT_EQ(service->InsertData(unique, key1.get(), other.get()), -2028);
  std::unique_ptr<ZrIndexDataStream> absent(Stream({99}));
  EXPECT_EQ(service->DeleteData(unique, absent.get(), nullptr), -2017);
  // With one value at most per key, the key alone is enough to name the entry.
  ASSERT_EQ(service->DeleteData(unique, key1.get(), nullptr), 0);
  EXPECT_EQ(service->GetNum(unique), 0);

  // Closing the second handle clears the caller's pointer but leaves dups usable; it is closed
  // separately before the index is deleted by name.
  EXPECT_EQ(service->CloseIndex(again), 0);
  EXPECT_EQ(again, nullptr);
  EXPECT_EQ(service->DeleteIndex(unique), 0);
  EXPECT_EQ(unique, nullptr);
  EXPECT_EQ(service->CloseIndex(dups), 0);
  EXPECT_EQ(service->DeleteIndex(ZrString("dups"), 0), 0);
  EXPECT_EQ(service->OpenIndex(ZrString("dups"), &open, again), -2020);
  ASSERT_EQ(service->CloseSession(nullptr), 0);
  // Deleting by name needs a session, hence -5101. The call after it fails on its handle instead,
  // since dups was closed above, with the same answer a null handle got.
  EXPECT_EQ(service->DeleteIndex(ZrString("dups"), 0), -5101);
  EXPECT_EQ(service->DeleteData(dups, key1.get(), nullptr), -5103);
}

// The service's key compare walks the members as the tree does and ends
// with 0 where either key has no bytes left: a compound key compares equal
// to its leading members either way round; keys that differ before the
// shorter one ends, or have the same length, compare in order.
TEST_F(ServiceTest, CompareKeysEndsWithEqualWhereEitherKeyEnds) {
  ZrIndexSessionContext creating(&base, 1);
  ASSERT_EQ(service->OpenSession(&creating), 0);
  ZrIndexCompoundMP compound(nullptr, nullptr);
  ZrIndexSpec* triples = MakeCompound("triples", compound, 3);
  ASSERT_NE(triples, nullptr);
  ZrIndexSpec* single = Make("single", false);
  ASSERT_NE(single, nullptr);
  const struct {
    ZrIndexSpec* spec;
    const char* left;
    const char* right;
    int expected;
  } cases[] = {
      {triples, "abcd0001", "abcd", 0},          {triples, "abcd", "abcd0001", 0},
      {triples, "abcd0001wxyz", "abcd0001", 0},  {triples, "abcd0001", "abcd00", 0},
      {triples, "abcd0001", "abcd0002", -1},     {triples, "abcd0002", "abcd0001", 1},
      {triples, "abce", "abcd0001", 1},          {triples, "abcc0009", "abcd", -1},
      {triples, "abcd0001", "abce", -1},         {triples, "abcd0001wxyz", "abcd0001wxyz", 0},
      {single, "abcd0001", "abcd0002", -1},      {single, "abcd0002", "abcd0001", 1},
      {single, "abcd0001", "abcd0001", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.left) + " " + c.right);
    ZrSimpleIndexDataStream left(0, const_cast<char*>(c.left), static_cast<uint32_t>(std::strlen(c.left)));
    ZrSimpleIndexDataStream right(0, const_cast<char*>(c.right), static_cast<uint32_t>(std::strlen(c.right)));
    const int compared = service->CompareKeys(c.spec, &left, &right);
    EXPECT_EQ(compared < 0 ? -1 : compared > 0 ? 1 : 0, c.expected);
  }
  EXPECT_EQ(service->CloseIndex(single), 0);
  EXPECT_EQ(service->CloseIndex(triples), 0);
  ASSERT_EQ(service->CloseSession(nullptr), 0);
}

// A compound key compares every one of its members: two keys that differ
// only in their last member are two keys, also to a unique index. A tree
// whose header counts only the members after it (as trees were made before
// the header counted itself) has them all in its key, but compares all but
// the last, as it was made.
TEST_F(ServiceTest, ACompoundKeyComparesItsLastMember) {
  ZrIndexSessionContext creating(&base, 1);
  ASSERT_EQ(service->OpenSession(&creating), 0);
  ZrIndexCompoundMP compound(nullptr, nullptr);
  ZrIndexSpec* pairs = MakeCompound("pairs", compound, 2);
  ASSERT_NE(pairs, nullptr);
  for (const char* key : {"abcd0002", "abcd0001"}) {
    SCOPED_TRACE(key);
    ZrSimpleIndexDataStream keys(0, const_cast<char*>(key), 8);
    std::unique_ptr<ZrIndexDataStream> data(Stream({7}, 14));
    EXPECT_EQ(service->InsertData(pairs, &keys, data.get()), 0);
  }
  EXPECT_EQ(service->GetNum(pairs), 2);
  ZrSimpleIndexDataStream left(0, const_cast<char*>("abcd0001"), 8);
  ZrSimpleIndexDataStream right(0, const_cast<char*>("abcd0002"), 8);
  EXPECT_LT(service->CompareKeys(pairs, &left, &right), 0);
  EXPECT_EQ(service->CloseIndex(pairs), 0);
  ASSERT_EQ(service->CloseSession(nullptr), 0);

  // The header's count: with itself, or only the members that follow it.
  membdsc_t members[3] = {XMember(nullptr, X_MEMBER_HEADER, 8, 3), XMember(nullptr, kZrTypeByte, 4),
                          XMember(nullptr, kZrTypeByte, 4)};
  const struct {
    uint8_t flags;
    uint32_t governed, compared;
  } headers[] = {{3, 2, 2}, {2, 2, 1}, {1, 0, 0}, {0, 0, 0}, {9, 2, 2}};
  for (const auto& h : headers) {
    members[0].flags = h.flags;
    EXPECT_EQ(XHeaderMembers(members, 3), h.governed) << int(h.flags);
    EXPECT_EQ(XComparedMembers(members, 3), h.compared) << int(h.flags);
  }
}

// An index over a reference member keys its entries by the references as
// the type orders them: by database, then object number, without the base
// word of the identifier, which one stored reference carries and another
// leaves 0. A key is found under the reference with either base word, and
// object 2 lies below object 256 (their images' bytes say the opposite).
TEST_F(ServiceTest, AReferenceKeyComparesAsAReferenceWithoutItsBaseWord) {
  ZrIndexSessionContext creating(&base, 1);
  ASSERT_EQ(service->OpenSession(&creating), 0);
  ZrOnDemandMember pet(nullptr, nullptr, ZrNoSurrTuple);
  ZrIndexRefMP refs(nullptr, nullptr, 0);
  refs.SetMember(&pet);
  refs.SetKeyLengthValue(14);
  ZrIndexOpenContext open(&refs, 14, 20);
  ZrIndexSpec* spec = nullptr;
  ASSERT_EQ(service->CreateIndex(ZrString("pets"), &open, spec), 0);
  ZrIndexStatus* status = nullptr;
  ASSERT_EQ(service->GetStatus(spec, 2, status, nullptr), 0);
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(static_cast<ZrIndexKeyStatus*>(status)->type, kZrTypeRef);
  EXPECT_EQ(static_cast<ZrIndexKeyStatus*>(status)->keyWidth, 14);
  delete status;
  auto image = [](uint32_t baseWord, uint32_t low, uint16_t database) {
    ZrRef ref(ZrObjId(baseWord, low, 0), database, ZrClassId(100, 0));
    std::string bytes(14, '\0');
    ZrRef::Store(&bytes[0], &ref, 1, 1);
    return bytes;
  };
  // Stored as the objects' records held them: without base words.
  for (uint32_t low : {2u, 256u, 70000u}) {
    std::string key = image(0, low, 0), data = image(0, 1000 + low, 0);
    ZrSimpleIndexDataStream keys(0, &key[0], 14), values(0, &data[0], 14);
    ASSERT_EQ(service->InsertData(spec, &keys, &values), 0) << low;
  }
  const struct {
    uint32_t baseWord, low;
    bool found;
  } searches[] = {{0, 2, true}, {12, 2, true}, {28, 256, true}, {0xFFFFFFFF, 70000, true}, {12, 3, false}};
  for (const auto& c : searches) {
    SCOPED_TRACE(std::to_string(c.baseWord) + " " + std::to_string(c.low));
    std::string key = image(c.baseWord, c.low, 0);
    ZrSimpleIndexDataStream stream(0, &key[0], 14);
    ZrRef found;
    const int result = service->SearchKey(spec, &stream, found);
    EXPECT_EQ(result == 0, c.found) << result;
    if (c.found) {
      EXPECT_EQ(found.id.low, 1000 + c.low);
    }
  }
  const struct {
    std::string left, right;
    int expected;
  } compares[] = {
      {image(12, 2, 0), image(0, 2, 0), 0},    {image(0, 2, 0), image(28, 256, 0), -1},
      {image(0, 256, 0), image(5, 2, 0), 1},   {image(0, 70000, 0), image(0, 2, 1), -1},
  };
  for (const auto& c : compares) {
    ZrSimpleIndexDataStream left(0, const_cast<char*>(c.left.data()), 14);
    ZrSimpleIndexDataStream right(0, const_cast<char*>(c.right.data()), 14);
    const int compared = service->CompareKeys(spec, &left, &right);
    EXPECT_EQ(compared < 0 ? -1 : compared > 0 ? 1 : 0, c.expected) << &c - compares;
  }
  EXPECT_EQ(service->CloseIndex(spec), 0);
  ASSERT_EQ(service->CloseSession(nullptr), 0);
}

// An index over a number that a path reaches through embedded objects keys
// its entries by the number, as an index over the number itself does:
// negative numbers lie below positive ones and 256 above 3, where the
// little-endian key images' bytes say the opposite. The tree takes the
// basic type of the path's last member; a path that ends in no basic
// value is compared as its bytes.
TEST_F(ServiceTest, AKeyThroughEmbeddedObjectsComparesAsItsNumber) {
  ZrIndexSessionContext creating(&base, 1);
  ASSERT_EQ(service->OpenSession(&creating), 0);
  ZrTypeMember zip, distance;
  zip.SetTypeId(kZrTypeLong);
  distance.SetTypeId(kZrTypeDouble);
  ZrNonPersClassMember home, place;
  // Owner.home.zip, and Owner.home.place.distance (two embedded steps).
  ZrIndexClassMP zips(nullptr, nullptr, 0);
  EmbeddedPath(zips, &home, &zip, 4);
  ZrIndexClassMP distances(nullptr, nullptr, 0);
  distances.SetMember(&home);
  auto* inner = new ZrIndexClassMP(nullptr, &distances, 0);
  EmbeddedPath(*inner, &place, &distance, 8);
  ASSERT_EQ(distances.AddSubPath(inner), 0);
  distances.SetKeyLengthValue(8);
  // A step into an embedded object with no basic value at its end.
  ZrIndexClassMP opaque(nullptr, nullptr, 0);
  opaque.SetMember(&home);
  opaque.SetKeyLengthValue(4);
  auto key = [&](auto value, char type) {
    std::string bytes(8, '\0');
    bytes.resize(base.GetTypeMgr()->Store(type, &bytes[0], &value, kZrFormatKey | kZrFormatNative, 1));
    return bytes;
  };
  const struct {
    const char* name;
    ZrIndexMP* path;
    char type;
    uint16_t parameter;
    std::vector<std::string> ascending;  // keys in the order the tree keeps
  } cases[] = {
      {"zips", &zips, kZrTypeLong, 1,
       {key(-100000, kZrTypeLong), key(-5, kZrTypeLong), key(-1, kZrTypeLong), key(3, kZrTypeLong),
        key(7, kZrTypeLong), key(200, kZrTypeLong), key(256, kZrTypeLong), key(1000, kZrTypeLong)}},
      {"distances", &distances, kZrTypeDouble, 1,
       {key(-300.5, kZrTypeDouble), key(-2.0, kZrTypeDouble), key(-0.25, kZrTypeDouble), key(0.5, kZrTypeDouble),
        key(3.0, kZrTypeDouble), key(1e9, kZrTypeDouble)}},
      {"opaque", &opaque, kZrTypeByte, 4, {std::string("\x01\x00\x00\x00", 4), std::string("\x02\x00\x00\x00", 4),
                                          std::string("\xff\x00\x00\x00", 4)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZrIndexSpec* spec = MakeOver(c.name, c.path, c.type, c.parameter);
    ASSERT_NE(spec, nullptr);
    ExpectAscending(spec, c.ascending, false);
    EXPECT_EQ(service->CloseIndex(spec), 0);
  }
  // A tree made with its keys compared as bytes (as such paths' trees were
  // made before) is opened with the compare it was made with, which its
  // entries' order follows, and the change test reports it changed.
  ZrIndexOpenContext asBytes(&opaque, 14, 20);
  ZrIndexSpec* old = nullptr;
  ASSERT_EQ(service->CreateIndex(ZrString("older"), &asBytes, old), 0);
  EXPECT_EQ(service->CloseIndex(old), 0);
  ZrIndexOpenContext asNumbers(&zips, 14, 20);
  ASSERT_EQ(service->OpenIndex(ZrString("older"), &asNumbers, old), 0);
  const std::string minusOne = key(-1, kZrTypeLong), three = key(3, kZrTypeLong);
  ZrSimpleIndexDataStream left(0, const_cast<char*>(minusOne.data()), 4);
  ZrSimpleIndexDataStream right(0, const_cast<char*>(three.data()), 4);
  EXPECT_GT(service->CompareKeys(old, &left, &right), 0);
  EXPECT_EQ(service->CloseIndex(old), 0);
  ZrIndexUpdateContext update(&zips);
  unsigned short changed = 0;
  ASSERT_EQ(service->IsIndexChanged(ZrString("older"), &update, changed), 0);
  EXPECT_EQ(changed, 1);
  changed = 0;
  ASSERT_EQ(service->IsIndexChanged(ZrString("zips"), &update, changed), 0);
  EXPECT_EQ(changed, 0);
  ASSERT_EQ(service->CloseSession(nullptr), 0);
}

// One key goes in and out with the first of the data values, however many
// there are; keys and values that do not pair (3 keys, 2 values, the pairs
// there to delete) are refused with -2099 before any entry changes.
TEST_F(ServiceTest, OneKeyTakesTheFirstValueAndUnpairedValuesChangeNothing) {
  ZrIndexSessionContext creating(&base, 1);
  ASSERT_EQ(service->OpenSession(&creating), 0);
  ZrIndexSpec* dups = Make("dups", true);
  ASSERT_NE(dups, nullptr);
  std::unique_ptr<ZrIndexDataStream> key(Stream({1})), three(Stream({7, 8, 9}, 14)), seven(Stream({7}, 14));
  ASSERT_EQ(service->InsertData(dups, key.get(), three.get()), 0);
  EXPECT_EQ(service->GetNum(dups), 1);
  std::unique_ptr<ZrIndexDataStream> keys(Stream({2, 3, 4})), two(Stream({8, 9}, 14));
  ASSERT_EQ(service->InsertData(dups, keys.get(), seven.get()), 0);
  EXPECT_EQ(service->GetNum(dups), 4);
  EXPECT_EQ(service->InsertData(dups, keys.get(), two.get()), -2099);
  std::unique_ptr<ZrIndexDataStream> twice(Stream({7, 7}, 14));
  EXPECT_EQ(service->DeleteData(dups, keys.get(), twice.get()), -2099);
  EXPECT_EQ(service->GetNum(dups), 4);
  EXPECT_EQ(static_cast<ZrMIMIndexSpec*>(dups)->changes, 2);
  // The entry of key 1 holds the first value, not the second; the three
  // values given again delete it by the first.
  std::unique_ptr<ZrIndexDataStream> eight(Stream({8}, 14));
  EXPECT_NE(service->DeleteData(dups, key.get(), eight.get()), 0);
  EXPECT_EQ(service->GetNum(dups), 4);
  ASSERT_EQ(service->DeleteData(dups, key.get(), three.get()), 0);
  EXPECT_EQ(service->GetNum(dups), 3);
  ASSERT_EQ(service->DeleteData(dups, keys.get(), seven.get()), 0);
  EXPECT_EQ(service->GetNum(dups), 0);
  EXPECT_EQ(service->CloseIndex(dups), 0);
  ASSERT_EQ(service->CloseSession(nullptr), 0);
}

TEST_F(ServiceTest, DataContainersDeleteAndFindKeys) {
  ZrIndexSessionContext creating(&base, 1);
  ASSERT_EQ(service->OpenSession(&creating), 0);
  ZrIndexSpec* spec = Make("refs", true);
  ASSERT_NE(spec, nullptr);
  ZrIndexDataStreamContainer* container = nullptr;
  EXPECT_EQ(service->MakeDataContainer(nullptr, container), -2002);
  // Objects 1..6 with keys 10 x n; two keys for object 3.
  PutObjects(spec, 6, 3, {30, 31});
  ASSERT_EQ(service->GetNum(spec), 7);

  ASSERT_EQ(service->MakeDataContainer(spec, container), 0);
  ZrSimpleIndexDataStream found(1);
  ASSERT_EQ(container->AddData(RefOf(5), &found), 0);
  ASSERT_EQ(service->FindKeys(*container), 0);
  void* bytes = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(found.Get(bytes, length, 0), 0);
  EXPECT_EQ(std::string(static_cast<char*>(bytes), length), Key(50));

  ZrIndexDataStream* removed = nullptr;
  ASSERT_EQ(container->RemoveData(RefOf(5), removed), 0);
  EXPECT_EQ(removed, &found);
  ASSERT_EQ(container->AddData(RefOf(3), nullptr), 0);
  ASSERT_EQ(container->AddData(RefOf(6), nullptr), 0);
  EXPECT_EQ(container->GetNumData(), 2u);
  ASSERT_EQ(service->DeleteKeys(spec, *container), 0);
  EXPECT_EQ(service->GetNum(spec), 4);  // both keys of 3 and the key of 6
  delete container;
  EXPECT_EQ(service->CloseIndex(spec), 0);
  ASSERT_EQ(service->CloseSession(nullptr), 0);
}

// An object with several keys counts once: the objects after it in the
// tree are found too.
TEST_F(ServiceTest, FindKeysReachesObjectsAfterOneWithSeveralKeys) {
  ZrIndexSessionContext creating(&base, 1);
  ASSERT_EQ(service->OpenSession(&creating), 0);
  ZrIndexSpec* spec = Make("refs", true);
  ASSERT_NE(spec, nullptr);
  // Object 2 has the keys 20, 21 and 22, objects 1, 3 and 4 one each.
  PutObjects(spec, 4, 2, {20, 21, 22});
  ZrIndexDataStreamContainer* container = nullptr;
  ASSERT_EQ(service->MakeDataContainer(spec, container), 0);
  ZrSimpleIndexDataStream two(1), three(1), four(1);
  ASSERT_EQ(container->AddData(RefOf(2), &two), 0);
  ASSERT_EQ(container->AddData(RefOf(3), &three), 0);
  ASSERT_EQ(container->AddData(RefOf(4), &four), 0);
  ASSERT_EQ(service->FindKeys(*container), 0);
  struct Case {
    const char* name;
    ZrSimpleIndexDataStream* stream;
    std::vector<std::string> keys;  // any one of them
  } cases[] = {
      {"several keys", &two, {Key(20), Key(21), Key(22)}},
      {"after it", &three, {Key(30)}},
      {"last", &four, {Key(40)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    void* bytes = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(c.stream->Get(bytes, length, 0), 0);
    ASSERT_NE(bytes, nullptr);
    const std::string found(static_cast<char*>(bytes), length);
    EXPECT_NE(std::find(c.keys.begin(), c.keys.end(), found), c.keys.end());
  }
  delete container;
  EXPECT_EQ(service->CloseIndex(spec), 0);
  ASSERT_EQ(service->CloseSession(nullptr), 0);
}

TEST_F(ServiceTest, IndexChangeTest) {
  ZrIndexSessionContext creating(&base, 1);
  ASSERT_EQ(service->OpenSession(&creating), 0);
  ZrIndexSpec* spec = Make("kept", true);
  ASSERT_NE(spec, nullptr);
  ZrIndexUpdateContext same(&path);
  unsigned short changed = 0;
  EXPECT_EQ(service->IsIndexChanged(ZrString("kept"), nullptr, changed), -5116);
  ASSERT_EQ(service->IsIndexChanged(ZrString("kept"), &same, changed), 0);
  EXPECT_EQ(changed, 0);
  // Another name, or another key width, is a changed index.
  ASSERT_EQ(service->IsIndexChanged(ZrString("other"), &same, changed), 0);
  EXPECT_EQ(changed, 1);
  ZrIndexTypeMP wider(nullptr, nullptr, 0);
  wider.SetKeyLengthValue(12);
  ZrIndexUpdateContext differs(&wider);
  changed = 0;
  ASSERT_EQ(service->IsIndexChanged(ZrString("kept"), &differs, changed), 0);
  EXPECT_EQ(changed, 1);
  // The dictionary keeps 29 characters of a name: a longer name is the
  // same index.
  for (const char* name : {"an_index_name_of_29_character", "an_index_name_of_30_characters",
                           "an_index_name_of_many_more_than_30_characters"}) {
    SCOPED_TRACE(name);
    ZrIndexSpec* named = Make(name, true);
    ASSERT_NE(named, nullptr);
    changed = 0;
    ASSERT_EQ(service->IsIndexChanged(ZrString(name), &same, changed), 0);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(service->CloseIndex(named), 0);
    EXPECT_EQ(service->DeleteIndex(ZrString(name), 0), 0);
  }
  EXPECT_EQ(service->CloseIndex(spec), 0);
  ASSERT_EQ(service->CloseSession(nullptr), 0);
}

// A key of an array member compares all of its values: a unique index
// over a member of two longs, or over three shorts of an embedded object,
// holds keys that differ only after the first value and orders them by
// the later values too.
TEST_F(ServiceTest, AnArrayKeyComparesEveryValue) {
  ZrIndexSessionContext creating(&base, 1);
  ASSERT_EQ(service->OpenSession(&creating), 0);
  ZrTypeMember pair, triple;
  pair.SetTypeId(kZrTypeLong);
  pair.SetNumArrItems(2);
  triple.SetTypeId(kZrTypeShort);
  triple.SetNumArrItems(3);
  ZrIndexTypeMP pairs(nullptr, nullptr, 0);
  pairs.SetMember(&pair);
  pairs.SetKeyLengthValue(8);
  ZrNonPersClassMember home;
  ZrIndexClassMP triples(nullptr, nullptr, 0);
  EmbeddedPath(triples, &home, &triple, 6);
  const int32_t longs[][2] = {{1, -7}, {1, 2}, {1, 300}};
  const int16_t shorts[][3] = {{4, 0, -1}, {4, 0, 2}, {4, 1, -300}};
  const struct {
    const char* name;
    ZrIndexMP* path;
    char type;
    uint16_t parameter;
    std::vector<std::string> ascending;
  } cases[] = {
      {"pairs", &pairs, kZrTypeLong, 2,
       {std::string(reinterpret_cast<const char*>(longs[0]), 8), std::string(reinterpret_cast<const char*>(longs[1]), 8),
        std::string(reinterpret_cast<const char*>(longs[2]), 8)}},
      {"triples", &triples, kZrTypeShort, 3,
       {std::string(reinterpret_cast<const char*>(shorts[0]), 6),
        std::string(reinterpret_cast<const char*>(shorts[1]), 6),
        std::string(reinterpret_cast<const char*>(shorts[2]), 6)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.path->SetUnique();
    ZrIndexSpec* spec = MakeOver(c.name, c.path, c.type, c.parameter);
    ASSERT_NE(spec, nullptr);
    ExpectAscending(spec, c.ascending, true);
    EXPECT_EQ(service->GetNum(spec), static_cast<int>(c.ascending.size()));
    EXPECT_EQ(service->CloseIndex(spec), 0);
  }
  ASSERT_EQ(service->CloseSession(nullptr), 0);
}

// A new index file's header has the format of the database: the format words
// and the full statistics for a database of a format above 1296 (and where
// none is known), the old header for older ones. Either file opens again
// with its entries.
TEST(MimIndexFileFormat, ANewIndexFileTakesTheHeaderOfTheDatabasesFormat) {
  struct Case {
    bool admin;
    uint32_t databaseFormat;
    uint32_t header;
  } cases[] = {{true, 1295, 0}, {true, 1296, 0}, {true, 1297, 0x600}, {true, 2325, 0x600}, {false, 0, 0x600}};
  auto entry = reinterpret_cast<ZrGetServiceEntry>(dlsym(RTLD_DEFAULT, "GetService"));
  auto unget = reinterpret_cast<ZrUngetServiceEntry>(dlsym(RTLD_DEFAULT, "UngetService"));
  ASSERT_NE(entry, nullptr);
  ASSERT_NE(unget, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.databaseFormat);
    TempDir dir;
    TestBase base(dir.path());
    if (c.admin) base.SetAdmin(new FormatAdmin(&base, c.databaseFormat));
    ZrIndexService* service = entry(0);
    ASSERT_NE(service, nullptr);
    auto* own = static_cast<ZrBPlusTreeIndexService*>(service);
    ZrIndexTypeMP path{nullptr, nullptr, 0};
    path.SetKeyLengthValue(8);
    ZrIndexOpenContext open(&path, 14, 20);
    const std::string key = Key(5);
    unsigned char value[14] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    for (const unsigned short creating : {1, 0}) {
      ZrIndexSessionContext context(&base, creating);
      ASSERT_EQ(service->OpenSession(&context), 0);
      EXPECT_EQ(own->GetManager()->GetMIM().Format(), c.header);
      ZrIndexSpec* spec = nullptr;
      if (creating) {
        ASSERT_EQ(service->CreateIndex(ZrString("byKey"), &open, spec), 0);
        ZrSimpleIndexDataStream keys(0, const_cast<char*>(key.data()), 8), data(1, value, 14);
        ASSERT_EQ(service->InsertData(spec, &keys, &data), 0);
      } else {
        ASSERT_EQ(service->OpenIndex(ZrString("byKey"), &open, spec), 0);
      }
      EXPECT_EQ(service->GetNum(spec), 1);
      ASSERT_EQ(service->CloseIndex(spec), 0);
      ASSERT_EQ(service->CloseSession(nullptr), 0);
    }
    unget(service);
  }
}
