// The inspection tool over real index files: the dictionary listing, tree
// walks from an ordinal, the key search with its tags, a bad file, the
// entry-count mismatch report, the referenced-block marking for reference
// and extent trees, and the module identification of the loaded library.
#include "zrmimuser.h"

#include <dlfcn.h>

#include <cstring>
#include <string>
#include <vector>

#include "mim.h"
#include "zrbitstring.h"
#include "zrobjid.h"
#include "xtest.h"

namespace {

// One callback of the tool as a flat record. The kinds share one vector, so their order relative
// to each other is kept; `what` decides how `number`, `text` and `tag` are to be read.
struct Seen {
  std::string what;  // "dict", "header", "entry", "error"
  long number;       // position, ordinal or code
  std::string text;  // name or error text
  int tag;           // entry tag; header: the entry count
};

// Stores what the tool would put out instead of printing it. Records pile up across calls, so a
// test that looks at one call clears `seen` (and `keys`) before it.
class RecordingTool : public ZrMimUser {
 public:
  using ZrMimUser::ZrMimUser;
  std::vector<Seen> seen;
  // Grows with the "entry" records alone: after a header and without errors, keys[i] belongs to
  // seen[i + 1].
  std::vector<uint32_t> keys;  // the first key member of each entry (a DWord)

 protected:
  int OutputDictionaryLine(int position, uint32_t nameLength, const char* name, const XTreeStatus& status,
                           uint32_t memberCount, const membdsc_t* members) override {
    // EXPECT rather than ASSERT: the line is still recorded and the listing goes on, so one wrong
    // length does not hide the trees behind it.
    EXPECT_EQ(std::strlen(name), nameLength);
    EXPECT_EQ(status.memberCount, memberCount);
    EXPECT_NE(nullptr, members);
    seen.push_back({"dict", position, name, 0});
    return 0;
  }
  int OutputTreeHeader(int position, const char* name, uint32_t entries) override {
    seen.push_back({"header", position, name, static_cast<int>(entries)});
    return 0;
  }
  int OutputEntry(uint32_t ordinal, const unsigned char*, const unsigned char*, uint32_t, const membdsc_t*,
                  const void* keyValue, int, int tag) override {
    // A null key value is recorded as 0xFFFFFFFF, so `keys` stays in step with the entries. The
    // cast is right for trees whose first key member is a DWord.
    keys.push_back(keyValue != nullptr ? *static_cast<const uint32_t*>(keyValue) : 0xFFFFFFFF);
    seen.push_back({"entry", static_cast<long>(ordinal), "", tag});
    return 0;
  }
  int OutputError(int code, const char* text) override {
    seen.push_back({"error", code, text, 0});
    return 0;
  }
};

// Reduces the records to their kinds, to compare the sequence of callbacks in one expectation.
std::vector<std::string> Whats(const std::vector<Seen>& seen) {
  std::vector<std::string> whats;
  for (const Seen& s : seen) whats.push_back(s.what);
  return whats;
}

class MimUserTest : public IndexTest {
 protected:
  // Leaves the new file open in mim_. A test first builds its trees there and then closes mim_,
  // before the tool opens the same path.
  void SetUp() override {
    path_ = Path();
    BlkCreateParam param;
    param.mode = BLK_READ | BLK_WRITE;
    BlkCreateParam* block = &param;
    ASSERT_EQ(0, mim_.Create(path_.c_str(), block, &types_, nullptr, nullptr, nullptr));
    member_ = XMember(&types_, kZrTypeDWord, 4, 0, 1);
  }
  void TearDown() override {
    // Tests close the file themselves; this catches one that a failed ASSERT ended before its
    // Close.
    if (mim_.IsOpen()) mim_.Close();
  }
  // The stored image of a key, 4 bytes in key format. Inserts and searches both go through here,
  // so a search compares like with like. The temporary string in Bytes(Key(7)) lives until the end
  // of the full expression, long enough for the call.
  std::string Key(uint32_t number) {
    std::string key(4, '\0');
    types_.Store(kZrTypeDWord, &key[0], &number, static_cast<unsigned char>(1 | kZrFormatKey), 1);
    return key;
  }
  // The stored image of a reference whose object identifier carries `block` as its second
  // argument; this is the number the block marking is later expected to find.
  static std::string Ref(uint32_t block) {
    ZrRef ref(ZrObjId(0, block, 0), 1, ZrClassId());
    unsigned char data[32];
    const uint32_t length = ZrRef::Store(data, &ref, 0, 1);
    return std::string(reinterpret_cast<char*>(data), length);
  }
  // A tree of DWord keys whose data are references to the given blocks.
  int RefTree(const char* name, const std::vector<std::pair<uint32_t, uint32_t>>& entries, uint16_t flags = 0) {
    // The tree's number is not handed back: tests address trees by position, which follows the
    // order of creation from 0. The first negative answer ends the filling and is returned.
    int tree = -1;
    // The data length is fixed at creation from Ref(0), so references to other blocks must have an
    // image of the same size.
    int result = mim_.ImCreate(nullptr, name, 498, 498, flags, static_cast<uint8_t>(Ref(0).size()), 1, &member_,
                               tree, 64);
    for (const auto& [key, block] : entries) {
      if (result < 0) break;
      const std::string data = Ref(block);
      result = mim_.Insert(nullptr, tree, nullptr, 4, Bytes(Key(key)), static_cast<uint32_t>(data.size()),
                           Bytes(data));
    }
    return result;
  }

  std::string path_;
  ZrTypeMgr types_{5};
  ZrThreadMgr* threads_ = nullptr;  // the process keeps its first manager, so the tests make none
  membdsc_t member_{};
  // Declared after types_ and so destroyed before it, since the open file was given the address of
  // types_.
  MIM mim_;
};

// Entry i has key i * 10 and block i, so a walk can check a key against its ordinal: Numbered(3)
// gives keys 0, 10, 20.
std::vector<std::pair<uint32_t, uint32_t>> Numbered(uint32_t count) {
  std::vector<std::pair<uint32_t, uint32_t>> entries;
  for (uint32_t i = 0; i < count; ++i) entries.push_back({i * 10, i});
  return entries;
}

TEST_F(MimUserTest, AFileWithoutTreesListsNothing) {
  mim_.Close();
  RecordingTool tool(&types_, threads_);
  ASSERT_EQ(0, tool.OpenIndexFile(path_.c_str(), nullptr));
  EXPECT_EQ(0, tool.GetNumberOfTrees());
  EXPECT_EQ(0, tool.ListTreeDictionary());
  EXPECT_TRUE(tool.seen.empty());
}

TEST_F(MimUserTest, TheDictionaryListsEveryTree) {
  ASSERT_EQ(0, RefTree("first", Numbered(3)));
  ASSERT_EQ(0, RefTree("second", {}));
  mim_.Close();
  RecordingTool tool(&types_, threads_);
  ASSERT_EQ(0, tool.OpenIndexFile(path_.c_str(), nullptr));
  EXPECT_EQ(2, tool.GetNumberOfTrees());
  EXPECT_EQ(0, tool.ListTreeDictionary());
  ASSERT_EQ(2u, tool.seen.size());
  EXPECT_EQ("first", tool.seen[0].text);
  EXPECT_EQ(0, tool.seen[0].number);
  EXPECT_EQ("second", tool.seen[1].text);
  EXPECT_EQ(1, tool.seen[1].number);
  EXPECT_EQ(3u, tool.NumberOfEntries(0));
  EXPECT_EQ(0u, tool.NumberOfEntries(1));
  // A position without a tree counts as 0 entries, the same answer as for an empty tree.
  EXPECT_EQ(0u, tool.NumberOfEntries(7));
  EXPECT_EQ(0, tool.CloseIndexFile());
  EXPECT_EQ(0, tool.GetNumberOfTrees());
}

// A walk that reaches its count answers 0, one that runs off the end answers 1502. From ordinal 18
// with count 5 it hands out 18 and 19 and then ends with 1502; count -1 sets no limit, and count 0
// gives the header alone.
TEST_F(MimUserTest, PrintTreeWalksFromAnOrdinal) {
  ASSERT_EQ(0, RefTree("t", Numbered(20)));
  ASSERT_EQ(0, RefTree("empty", {}));
  mim_.Close();
  struct Case {
    int position;
    uint32_t first;
    int32_t count;
    int answer;
    std::vector<long> ordinals;
  } cases[] = {
      {0, 5, 3, 0, {5, 6, 7}},
      {0, 5, 0, 0, {}},
      {0, 0, 0, 0, {}},
      {0, 0, -1, 1502, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
      {0, 18, 5, 1502, {18, 19}},
      {0, 25, -1, 1502, {}},
      {1, 0, -1, 1502, {}},
  };
  RecordingTool tool(&types_, threads_);
  ASSERT_EQ(0, tool.OpenIndexFile(path_.c_str(), nullptr));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    tool.seen.clear();
    tool.keys.clear();
    EXPECT_EQ(c.answer, tool.PrintTree(c.position, c.first, c.count));
    ASSERT_FALSE(tool.seen.empty());
    EXPECT_EQ("header", tool.seen[0].what);
    // The header carries the entry count of the whole tree, not of the stretch printed: 20 even
    // where three entries follow.
    EXPECT_EQ(c.position == 0 ? 20 : 0, tool.seen[0].tag);
    std::vector<long> ordinals;
    for (size_t i = 1; i < tool.seen.size(); ++i) {
      EXPECT_EQ("entry", tool.seen[i].what);
      EXPECT_EQ(0, tool.seen[i].tag);
      ordinals.push_back(tool.seen[i].number);
    }
    EXPECT_EQ(c.ordinals, ordinals);
    // The key value object is the first member's value.
    for (size_t i = 0; i < tool.keys.size(); ++i) EXPECT_EQ(static_cast<uint32_t>(c.ordinals[i] * 10), tool.keys[i]);
  }
  EXPECT_EQ(kZrTypeRef, tool.DataType());
  tool.seen.clear();
  EXPECT_LT(tool.PrintTree(5, 0, -1), 0);  // no tree at that position
  // The error stands alone; no header precedes it.
  ASSERT_EQ(1u, tool.seen.size());
  EXPECT_EQ("Error in Status", tool.seen[0].text);
}

// Entries with the key sought have tag 1, the one entry behind them tag 2. Key 7 gives its three
// values and then key 9, with answer 0; when nothing follows, the answer is 1502.
TEST_F(MimUserTest, SearchKeyHandsTheKeysValuesAndTheNextEntry) {
  ASSERT_EQ(0, RefTree("dups", {{5, 1}, {7, 2}, {7, 3}, {7, 4}, {9, 5}}, X_TREE_FLAG_DUPLICATES));
  // A header descriptor followed by two DWord members; the count of 3 passed to ImCreate includes
  // the header. The tree stays empty, as the search turns it down by its key type.
  membdsc_t compound[3] = {XMember(nullptr, X_MEMBER_HEADER | kZrTypeByte, 8, 3, 0), member_, member_};
  int tree = -1;
  ASSERT_EQ(0, mim_.ImCreate(nullptr, "compound", 498, 498, 0, 4, 3, compound, tree, 64));
  mim_.Close();
  RecordingTool tool(&types_, threads_);
  ASSERT_EQ(0, tool.OpenIndexFile(path_.c_str(), nullptr));

  EXPECT_EQ(0, tool.SearchKey(0, kZrTypeDWord, Bytes(Key(7))));
  EXPECT_EQ((std::vector<std::string>{"header", "entry", "entry", "entry", "entry"}), Whats(tool.seen));
  std::vector<int> tags;
  for (size_t i = 1; i < tool.seen.size(); ++i) tags.push_back(tool.seen[i].tag);
  EXPECT_EQ((std::vector<int>{1, 1, 1, 2}), tags);
  EXPECT_EQ((std::vector<uint32_t>{7, 7, 7, 9}), tool.keys);

  // The last key: no entry after it.
  tool.seen.clear();
  EXPECT_EQ(1502, tool.SearchKey(0, kZrTypeDWord, Bytes(Key(9))));
  EXPECT_EQ((std::vector<std::string>{"header", "entry"}), Whats(tool.seen));

  // Another key type or a compound key: -1 without reading the tree.
  tool.seen.clear();
  // The image has the tree's key length of 4 bytes, so the type alone makes the difference.
  EXPECT_EQ(-1, tool.SearchKey(0, kZrTypeLong, Bytes(Key(7))));
  EXPECT_EQ(-1, tool.SearchKey(1, kZrTypeDWord, Bytes(Key(7))));
  EXPECT_TRUE(tool.seen.empty());

  // A key not there.
  tool.seen.clear();
  // Key 6 would lie between 5 and 7. The search does not slide on to 7, but the header has already
  // gone out by then.
  EXPECT_LT(tool.SearchKey(0, kZrTypeDWord, Bytes(Key(6))), 0);
  EXPECT_EQ((std::vector<std::string>{"header"}), Whats(tool.seen));
}

TEST_F(MimUserTest, AFileThatCannotBeOpenedIsReported) {
  mim_.Close();
  RecordingTool tool(&types_, threads_);
  const std::string missing = Path("missing.idx");
  EXPECT_LT(tool.OpenIndexFile(missing.c_str(), nullptr), 0);
  ASSERT_EQ(1u, tool.seen.size());
  EXPECT_EQ("Cannot open IndexFile \"" + missing + "\"", tool.seen[0].text);
  EXPECT_LT(tool.seen[0].number, 0);
  // After the failed open the tool can still be called and lists nothing.
  EXPECT_EQ(0, tool.ListTreeDictionary());
}

TEST_F(MimUserTest, MoreEntriesThanCountedAreReportedUpTo51Times) {
  ASSERT_EQ(0, RefTree("few", Numbered(60)));
  // Statistics that count two entries, written with the next change.
  const uint32_t two[3] = {1, 0, 0};
  mim_.Tree(0)->SetStats(two);
  const std::string data = Ref(1);
  ASSERT_EQ(0, mim_.Insert(nullptr, 0, nullptr, 4, Bytes(Key(9999)), static_cast<uint32_t>(data.size()), Bytes(data)));
  mim_.Close();
  RecordingTool tool(&types_, threads_);
  ASSERT_EQ(0, tool.OpenIndexFile(path_.c_str(), nullptr));
  ASSERT_EQ(2u, tool.NumberOfEntries(0));
  // Ordinals 0 and 1 agree with the count, ordinal 2 is the first mismatch. The walk breaks off
  // after the 51st report, at 2 + 50 = 52, short of the last ordinal 60; hence 0 and not the 1502
  // of a walk that reached the end.
  EXPECT_EQ(0, tool.PrintTree(0, 0, -1));
  std::vector<std::string> errors;
  for (const Seen& s : tool.seen)
    if (s.what == "error") errors.push_back(s.text);
  ASSERT_EQ(51u, errors.size());
  EXPECT_EQ("Number mismatch num=2, pos=2", errors.front());
  EXPECT_EQ("Number mismatch num=2, pos=52", errors.back());
}

// ---- Referenced blocks

TEST_F(MimUserTest, ReferencedBlocksAreTheFirstWordsOfTheReferences) {
  // Block 7 is referenced twice and must still come out as one bit. The trees get positions 0 to 3
  // in the order made here: refs, empty, far, extent.
  ASSERT_EQ(0, RefTree("refs", {{1, 3}, {2, 7}, {3, 12}, {4, 40}, {5, 7}}));
  ASSERT_EQ(0, RefTree("empty", {}));
  ASSERT_EQ(0, RefTree("far", {{1, 500}}));
  // An extent tree: object identifiers as keys, class identifiers as data.
  unsigned char classImage[32];
  ZrClassId classId;
  // Default objects are stored first just to learn the image lengths, which ImCreate needs for the
  // key member and the data.
  const uint32_t classLength = ZrClassId::Store(classImage, &classId, 0, 1);
  unsigned char idImage[32];
  ZrObjId probe;
  const uint32_t idLength = ZrObjId::Store(idImage, &probe, 0, 1);
  membdsc_t idMember = XMember(&types_, kZrTypeObjId, static_cast<uint8_t>(idLength), 0, 1);
  int extent = -1;
  ASSERT_EQ(0, mim_.ImCreate(nullptr, "extent", 498, 498, 0, static_cast<uint8_t>(classLength), 1, &idMember,
                             extent, 64));
  // The blocks sit in the keys here, and each entry has the same data, so the expected bits 2, 9
  // and 33 can come from the keys alone.
  for (uint32_t block : {9u, 2u, 33u}) {
    ZrObjId id(0, block, 0);
    ZrObjId::Store(idImage, &id, 0, 1);
    ASSERT_EQ(0, mim_.Insert(nullptr, extent, nullptr, idLength, idImage, classLength, classImage));
  }
  mim_.Close();

  struct Case {
    int position;
    int answer;
    std::vector<uint32_t> bits;
  } cases[] = {{0, 1502, {3, 7, 12, 40}}, {1, 1502, {}}, {3, 1502, {2, 9, 33}}, {2, -2005, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    // Room for blocks 0 to 63: block 500 of the tree "far" does not fit, which gives -2005.
    _ZrBitString bits(64);
    // Every bit starts set, so the empty results prove that the call clears the string itself, for
    // an empty tree as well as when it fails with -2005.
    ASSERT_EQ(0, bits.SetAll());
    EXPECT_EQ(c.answer, ZrGetReferencedBlksForIndex(bits, path_.c_str(), c.position));
    std::vector<uint32_t> set;
    for (uint32_t i = 0; i < bits.Length(); ++i) {
      int value = 0;
      bits.Get(i, value);
      if (value != 0) set.push_back(i);
    }
    EXPECT_EQ(c.bits, set);
  }
  _ZrBitString bits(8);
  EXPECT_LT(ZrGetReferencedBlksForIndex(bits, Path("missing.idx").c_str(), 0), 0);
}

// ---- Module identification

TEST(MimModule, TheLoadedModuleIdentifiesItself) {
  // RTLD_NOW makes an unresolved function fail here, with dlerror naming it. RTLD_LOCAL keeps the
  // module's symbols from serving libraries loaded later; the test reaches them through the
  // handle.
  void* library = dlopen(ZR_INDEX_MODULE_DIR "/libzr95index.so", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, library) << dlerror();
  using Check = int (*)(int);
  using Describe = const char* (*)(unsigned long*, unsigned long*, unsigned long*, unsigned long*, unsigned long*,
                                   const char**, const char**, const char**, int*, const char**, const char**);
  using Info = void (*)(const char**, int*, const char**, const char**, const char**);
  // The compiler cannot check these casts: the types written out above must match the module's
  // functions exactly.
  auto check = reinterpret_cast<Check>(dlsym(library, "ZrCheckDll"));
  auto describe = reinterpret_cast<Describe>(dlsym(library, "ZrDescribeDll"));
  auto info = reinterpret_cast<Info>(dlsym(library, "GetZrMIMIndexServiceInfo"));
  ASSERT_NE(nullptr, check);
  ASSERT_NE(nullptr, describe);
  ASSERT_NE(nullptr, info);
  EXPECT_NE(nullptr, dlsym(library, "___ZrMIMIndexContext"));
  EXPECT_EQ(0, check(0));

  unsigned long major = 0, minor = 0, level = 0, build = 0, patch = 0;
  const char *module = nullptr, *stamp = nullptr, *label = nullptr, *tool = nullptr, *extra = nullptr;
  int toolNumber = 0;
  const char* title = describe(&major, &minor, &level, &build, &patch, &module, &stamp, &label, &toolNumber, &tool,
                               &extra);
  EXPECT_STREQ("Korvex MIM Index Service", title);
  EXPECT_STREQ("zr95index", module);
  EXPECT_STREQ("unknown", label);
  EXPECT_STREQ("", extra);
  // Compared as one vector, so a failure prints the five numbers together.
  EXPECT_EQ((std::vector<unsigned long>{9, 5, 23, 262, 0}), (std::vector<unsigned long>{major, minor, level, build, patch}));

  const char* description = nullptr;
  const char* name = nullptr;
  // Results not wanted are passed as null, which the function has to accept.
  info(nullptr, nullptr, &description, nullptr, &name);
  // The title and the five numbers joined by dots; the trailing blank belongs to the text.
  EXPECT_STREQ("Korvex MIM Index Service 9.5.23.262.0 ", description);
  EXPECT_STREQ("zr95index", name);
  // Comes last because the strings handed out may lie in the module's memory, which unloading can
  // take away.
  dlclose(library);
}

}  // namespace
