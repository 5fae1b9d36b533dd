// The index file manager: node sizing, the tree table (create, open, close,
// delete and status by number), counts read back by another process, and
// durability through file transactions (commit, abort, a child killed right
// after its commit).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bksport.h"
#include "ftrans.h"
#include "im.h"
#include "mim.h"
#include "xobjmgr.h"
#include "xtest.h"
#include "stubresource.h"
#include "zrerrcodes.h"
#include "zrtrares.h"

namespace {

// One index file under a manager, with 8-byte byte-compared keys.
class MimFile {
 public:
  explicit MimFile(const std::string& path, bool transactions = false) : path_(path) {
    if (transactions) manager = std::make_unique<FileTransactionManager>();
    member = XMember(&types, 10, 8, 0, 8);
  }
  int Create(uint32_t blockSize = 512) {
    BlkCreateParam param;
    param.mode = BLK_READ | BLK_WRITE;
    param.blockSize = blockSize;
    BlkCreateParam* block = &param;
    return mim.Create(path_.c_str(), block, &types, manager.get(), nullptr, &sink);
  }
  int Open(uint32_t& trees, uint16_t mode = BLK_READ | BLK_WRITE) {
    BlkOpenParam param;
    param.mode = mode;
    BlkOpenParam* block = &param;
    return mim.Open(path_.c_str(), block, trees, &types, manager.get(), nullptr, &sink);
  }
  int MakeTree(const char* name, int& tree, uint16_t flags = 0, uint8_t dataLength = 4) {
    return mim.ImCreate(nullptr, name, 498, 498, flags, dataLength, 1, &member, tree, 64);
  }
  // The tree of that name in the open file.
  int OpenTree(const char* name, int& tree) {
    uint32_t count = 1;
    membdsc_t found{};
    return mim.ImOpen(nullptr, -1, name, count, &found, tree, 64);
  }
  int Put(int tree, uint32_t number, uint32_t value) {
    std::string key = Key(number);
    unsigned char data[4];
    std::memcpy(data, &value, 4);
    return mim.Insert(nullptr, tree, nullptr, 8, Bytes(key), 4, data);
  }
  // Every entry in key order.
  std::multimap<uint32_t, uint32_t> Walk(int tree) {
    std::multimap<uint32_t, uint32_t> entries;
    MimCursor cursor;
    unsigned char key[8], data[4];
    uint32_t keyLength = 8, dataLength = 4;
    int result = mim.First(nullptr, tree, cursor, keyLength, key, dataLength, data);
    while (result == 0) {
      uint32_t value;
      std::memcpy(&value, data, 4);
      entries.emplace(Number(key), value);
      int32_t steps = 1;
      keyLength = 8, dataLength = 4;
      result = mim.Step(nullptr, cursor, steps, keyLength, key, dataLength, data);
    }
    return entries;
  }

  // Members are destroyed in reverse order, so mim goes first, while the manager, types and sink
  // it was given pointers to still exist. Keep mim declared after them.
  std::unique_ptr<FileTransactionManager> manager;
  ZrTypeMgr types{5};
  membdsc_t member{};
  RecordingSink sink;
  MIM mim;

 private:
  std::string path_;
};

class MimTest : public IndexTest {};

// Runs `body` in a forked child; its exit code.
template <typename Body>
int InChild(Body body) {
  pid_t pid = fork();
  // _exit skips the destructors and exit handlers inherited from the parent, so the child neither
  // closes the parent's files nor goes on running tests. An assertion failing in the child would
  // not reach the parent, which is why the body reports through its return code.
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal gives 100 plus the signal number, for example 109 for SIGKILL, which
  // stays apart from the small codes the bodies return.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// The records of the file that tree `tree` does not lead to: the block
// file's records less the tree's nodes (its header and the file's own
// records among them, the same for every change of the tree's values). A
// change that stands or is taken back leaves as many as before it: a
// record whose free met a failed write, left whole, is freed again by a
// later write-back (at the latest the close).
uint32_t Unreached(MimFile& file, int tree) {
  BlkStateExtParam state;
  BlkStateExtParam* block = &state;
  if (BlkStatusExtended(file.mim.GetDataFile()->GetBlkh(), block, nullptr) != 0) return UINT32_MAX;
  XCheckResults results;
  if (file.mim.Tree(tree)->Check(nullptr, results, nullptr) < 0) return UINT32_MAX;
  return state.userRecords - results.nodes;
}

// The records left over by a change whose write `nth` failed: none, as a
// change that stands frees the records its nodes no longer name once they
// are written, and a free that met the failure (from the change's first
// write that frees a record, `freed`, 0: none) is done again by the close.
void ExpectLeftOver(uint32_t now, uint32_t before, int nth, int freed) {
  EXPECT_EQ(now, before) << (freed != 0 && nth >= freed ? "a record whose free failed is left over" : "");
}

}  // namespace

TEST(MimNodeSizing, RoundsToClustersAndHoldsSixteenEntries) {
  // The expected size is the whole clusters less the record header: 498 + 16 = 514 becomes 1024,
  // and 1024 - 16 = 1008. If sixteen entries do not fit, 512 is added until they do. In the last
  // row 100 + 14 rounds to 128, leaving 114. Sixteen 100-byte entries need 1600, so the size goes
  // 626, 1138, 1650.
  struct Case {
    uint32_t cluster, header, nodeSize, keyLength, dataLength;
    bool duplicates;
    uint16_t expected;
  } cases[] = {
      {512, 14, 498, 8, 12, false, 498},   // 20-byte entries fit
      {512, 16, 498, 8, 12, false, 1008},  // 514 rounds up to two clusters
      {512, 14, 498, 8, 32, false, 1010},  // 40-byte entries: 498 holds 12 only
      {512, 14, 498, 8, 11, true, 498},    // duplicates count one byte more
      {64, 14, 100, 8, 4, false, 626},     // rounds to 128, grows by 512
      {64, 14, 100, 100, 0, false, 1650},  // ... and grow in steps of 512
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(MimNodeSize(c.cluster, c.header, c.nodeSize, c.keyLength, c.dataLength, c.duplicates), c.expected);
  }
  // No key or data length is passed here, so the size is only rounded to clusters and never grown
  // for entries.
  EXPECT_EQ(MimDupNodeSize(512, 16, 498), 1008);
  EXPECT_EQ(MimDupNodeSize(512, 14, 498), 498);
}

TEST(MimResults, StorageResultsAreTranslated) {
  // The same storage result can translate differently for the two calls: 313 becomes 1701 on
  // create but passes through on open, while -302 passes through on create and becomes -1704 on
  // open. A code with no translation, such as -999, comes back unchanged from both.
  struct Case {
    int storage, create, open;
  } cases[] = {
      {313, 1701, 313},     {-331, -1712, -1712}, {-310, -1712, -1712}, {-322, -1001, -1001},
      {-313, -1706, -313},  {-312, -1711, -1711}, {-309, -1708, -1708}, {-301, -1705, -301},
      {-302, -302, -1704},  {-999, -999, -999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.storage);
    EXPECT_EQ(MimMapCreate(c.storage), c.create);
    EXPECT_EQ(MimMapOpen(c.storage), c.open);
  }
}

TEST_F(MimTest, TreeTableOperations) {
  MimFile file(Path());
  ASSERT_EQ(file.Create(), 0);
  EXPECT_EQ(file.Create(), -1707);  // a file is open
  // The -5 is a value none of these calls is expected to store, so a number left unwritten would
  // show. Both 0 and -1 are real outputs here.
  int a = -5, b = -5;
  ASSERT_EQ(file.MakeTree("first", a), 0);
  ASSERT_EQ(file.MakeTree("second", b), 0);
  EXPECT_NE(a, b);
  int again = -5;
  // A name already in use is refused, and the tree number is set to 0 rather than left alone.
  EXPECT_EQ(file.MakeTree("first", again), -1703);
  EXPECT_EQ(again, 0);

  // The dictionary entry carries the fixed node size and the name.
  XTreeStatus status;
  char name[40] = {};
  uint32_t nameLength = sizeof name, members = 1;
  membdsc_t member{};
  ASSERT_EQ(file.mim.ImStatus(nullptr, a, nameLength, name, status, members, &member, 0), 0);
  EXPECT_STREQ(name, "first");
  // The header size is asked from the open file, so the expected node size follows it instead of
  // relying on a fixed number.
  EXPECT_EQ(status.nodeSize, MimNodeSize(512, file.mim.GetDataFile()->GetRecordHeaderSize(), 498, 8, 4, false));
  EXPECT_EQ(member.width, 8);
  // With room for no members the call answers 1002 and stores the number needed, here 1, so a
  // caller can size its array and ask again.
  uint32_t none = 0;
  EXPECT_EQ(file.mim.ImStatus(nullptr, a, nameLength, name, status, none, nullptr, 0), 1002);
  EXPECT_EQ(none, 1u);

  // An open tree answers 1003 with its number.
  int opened = -5;
  uint32_t count = 1;
  // A position of -1 makes ImOpen search by name. With a null name, the position in the tree table
  // chooses the tree.
  EXPECT_EQ(file.mim.ImOpen(nullptr, -1, "second", count, &member, opened, 64), 1003);
  EXPECT_EQ(opened, b);
  EXPECT_EQ(file.mim.ImOpen(nullptr, -1, "nothing", count, &member, opened, 64), -1702);
  // Position 7 lies beyond the two trees made so far and gives the same result as an unknown name.
  EXPECT_EQ(file.mim.ImOpen(nullptr, 7, nullptr, count, &member, opened, 64), -1702);

  ASSERT_EQ(file.Put(a, 5, 50), 0);
  EXPECT_EQ(file.mim.NumberOfEntries(nullptr, a), 1u);
  // A number with no open tree counts as 0 entries, so this call alone cannot tell a missing tree
  // from an empty one.
  EXPECT_EQ(file.mim.NumberOfEntries(nullptr, 99), 0u);
  EXPECT_EQ(file.mim.NumberOfEntries(nullptr, -1), 0u);

  // A closed tree opens again by position with its entries.
  int closing = a;
  ASSERT_EQ(file.mim.ImClose(nullptr, closing), 0);
  EXPECT_EQ(closing, -1);
  EXPECT_EQ(file.Put(a, 6, 60), -1702);
  // Position 0 is the entry of "first", the first tree made in this file.
  ASSERT_EQ(file.mim.ImOpen(nullptr, 0, nullptr, count, &member, opened, 64), 0);
  EXPECT_EQ(file.Walk(opened), (std::multimap<uint32_t, uint32_t>{{5, 50}}));

  // A deleted tree leaves its entry free for the next creation.
  int deleting = opened;
  ASSERT_EQ(file.mim.ImDelete(nullptr, deleting), 0);
  EXPECT_EQ(deleting, -1);
  // The variable now holds -1, so this second delete is refused for having no tree to work on.
  EXPECT_EQ(file.mim.ImDelete(nullptr, deleting), -1702);
  int third = -5;
  ASSERT_EQ(file.MakeTree("third", third), 0);
  // The new tree takes over the number the deleted one had, so a number kept from before a delete
  // may later mean another tree.
  EXPECT_EQ(third, opened);
  // These two are "second", which was never closed, and "third".
  EXPECT_EQ(file.mim.FileInfo().openTrees, 2u);
  EXPECT_EQ(file.mim.FileInfo().headerTrees, 2u);
  EXPECT_EQ(file.mim.ImOpen(nullptr, -1, "first", count, &member, opened, 64), -1702);
}

// The file's key compare of a tree answers as the tree's own compare, for
// keys of every shape (a compound key with a descending member, a number,
// plain bytes), shorter and longer sides, and in prefix mode; a tree that is
// not open has none.
TEST_F(MimTest, CompareKeysAnswersAsTheTreeCompare) {
  MimFile file(Path());
  ASSERT_EQ(file.Create(), 0);
  membdsc_t compound[3] = {XMember(&file.types, 0x80 | 10, 8, 3), XMember(&file.types, 10, 2, 0, 2),
                           XMember(&file.types, 10, 6, X_MEMBER_DESCENDING, 6)};
  membdsc_t number = XMember(&file.types, kZrTypeDWord, 4, X_MEMBER_DESCENDING, 1);
  struct Shape {
    const char* name;
    uint32_t count;
    membdsc_t* members;
  } shapes[] = {{"compound", 3, compound}, {"number", 1, &number}, {"bytes", 1, &file.member}};
  auto bytes = [](const char* text) { return reinterpret_cast<const unsigned char*>(text); };
  struct Pair {
    const char* left;
    uint32_t leftLength;
    const char* right;
    uint32_t rightLength;
  } pairs[] = {{"ab000001", 8, "ab000002", 8}, {"ab000002", 8, "ab000001", 8}, {"ab000001", 8, "ab000001", 8},
               {"ab000001", 8, "ab", 2},       {"ab", 2, "ab000001", 8},       {"b", 1, "ab000001", 8},
               {"aa000001", 8, "ab000002", 8}, {"\x01\0\0\0", 4, "\x02\0\0\0", 4}, {"", 0, "ab", 2}};
  int compoundTree = -1;
  for (const Shape& shape : shapes) {
    int tree = -1;
    uint32_t count = shape.count;
    ASSERT_EQ(file.mim.ImCreate(nullptr, shape.name, 498, 498, 0, 4, count, shape.members, tree, 64), 0);
    if (shape.members == compound) compoundTree = tree;
    const idxmgm_t& own = *file.mim.Tree(tree)->Tree();
    for (const Pair& p : pairs) {
      for (int prefix = 0; prefix < 2; ++prefix) {
        SCOPED_TRACE(std::string(shape.name) + " " + p.left + " " + p.right + " " + std::to_string(prefix));
        EXPECT_EQ(file.mim.CompareKeys(tree, p.leftLength, bytes(p.left), p.rightLength, bytes(p.right), prefix),
                  XCompareKeys(own, bytes(p.left), p.leftLength, bytes(p.right), p.rightLength, prefix != 0));
      }
    }
  }
  // Anchors of the compound shape: its last member descends.
  EXPECT_EQ(file.mim.CompareKeys(compoundTree, 8, bytes("ab000001"), 8, bytes("ab000002"), 0), 1);
  EXPECT_EQ(file.mim.CompareKeys(compoundTree, 8, bytes("aa000001"), 8, bytes("ab000002"), 0), -1);
  EXPECT_EQ(file.mim.CompareKeys(compoundTree, 8, bytes("ab000001"), 2, bytes("ab"), 1), -1);
  EXPECT_EQ(file.mim.CompareKeys(99, 2, bytes("ab"), 2, bytes("ab"), 0), ERR_X_NO_FILE);
}

// A tree of compound keys orders them member by member. One made before
// the key's header counted itself (its header holds the members after it)
// was made by a compare of all but the last member: keys equal but for
// the last were merged into the first one's entry. It keeps that compare,
// in this file and after a reopen, so that every object's key still finds
// its entry and its value can be taken out; re-indexing makes it anew.
TEST_F(MimTest, ACompoundTreeMadeBeforeTheHeaderCountedItselfKeepsItsCompare) {
  MimFile file(Path());
  ASSERT_EQ(file.Create(), 0);
  auto key = [](uint32_t first, uint32_t second) { return Key(first, 4) + Key(second, 4); };
  const struct {
    const char* name;
    uint8_t headerCount;
    // Values 1, 2, 3 under keys (1,5), (1,3), (2,1) as the tree stores them.
    std::vector<std::pair<std::string, uint32_t>> stored;
    std::vector<std::string> walked;  // the keys in order, one per value
  } trees[] = {
      {"now", 3, {{key(1, 5), 1}, {key(1, 3), 2}, {key(2, 1), 3}}, {key(1, 3), key(1, 5), key(2, 1)}},
      {"before", 2, {{key(1, 5), 1}, {key(1, 5), 2}, {key(2, 1), 3}}, {key(1, 5), key(1, 5), key(2, 1)}},
  };
  for (const auto& t : trees) {
    membdsc_t members[3] = {XMember(&file.types, X_MEMBER_HEADER | kZrTypeByte, 8, t.headerCount),
                            XMember(&file.types, kZrTypeByte, 4, 0, 4), XMember(&file.types, kZrTypeByte, 4, 0, 4)};
    int tree = -1;
    ASSERT_EQ(file.mim.ImCreate(nullptr, t.name, 498, 498, X_TREE_FLAG_DUPLICATES, kDupValueLength, 3, members, tree,
                                64),
              0);
    for (const auto& entry : t.stored) {
      std::string value = Value(entry.second);
      ASSERT_EQ(file.mim.Insert(nullptr, tree, nullptr, 8, Bytes(entry.first), kDupValueLength, Bytes(value)), 0);
    }
  }
  for (bool reopened : {false, true}) {
    if (reopened) {
      ASSERT_EQ(file.mim.Close(), 0);
      uint32_t count = 0;
      ASSERT_EQ(file.Open(count), 0);
    }
    for (const auto& t : trees) {
      SCOPED_TRACE(std::string(t.name) + (reopened ? " reopened" : ""));
      membdsc_t members[3];
      uint32_t count = 3;
      int tree = -1;
      ASSERT_EQ(file.mim.ImOpen(nullptr, -1, t.name, count, members, tree, 64) >= 0, true);
      std::vector<std::string> walked;
      MimCursor cursor;
      unsigned char found[8], data[kDupValueLength];
      uint32_t keyLength = 8, dataLength = kDupValueLength;
      for (int r = file.mim.First(nullptr, tree, cursor, keyLength, found, dataLength, data); r == 0;) {
        walked.emplace_back(reinterpret_cast<char*>(found), keyLength);
        int32_t steps = 1;
        keyLength = 8, dataLength = kDupValueLength;
        r = file.mim.Step(nullptr, cursor, steps, keyLength, found, dataLength, data);
      }
      EXPECT_EQ(walked, t.walked);
      // Each object's own key finds its value, as an update or a delete
      // of the object looks for it.
      const std::pair<std::string, uint32_t> objects[] = {{key(1, 5), 1}, {key(1, 3), 2}, {key(2, 1), 3}};
      for (const auto& object : objects) {
        std::string value = Value(object.second);
        MimCursor at;
        uint32_t length = kDupValueLength;
        EXPECT_EQ(file.mim.SearchData(nullptr, tree, at, 8, Bytes(object.first), length,
                                      reinterpret_cast<unsigned char*>(&value[0]), X_SEARCH_POSITION_VALUE, 0, 0),
                  0)
            << object.second;
      }
    }
  }
  // Taken out by its own key: the value of (1,3) in the tree made before.
  membdsc_t members[3];
  uint32_t count = 3;
  int tree = -1;
  ASSERT_GE(file.mim.ImOpen(nullptr, -1, "before", count, members, tree, 64), 0);
  std::string two = key(1, 3), value = Value(2);
  MimCursor at;
  uint32_t length = kDupValueLength;
  ASSERT_EQ(file.mim.SearchData(nullptr, tree, at, 8, Bytes(two), length, reinterpret_cast<unsigned char*>(&value[0]),
                                X_SEARCH_DELETE_VALUE, 0, 0),
            0);
  EXPECT_EQ(file.mim.NumberOfEntries(nullptr, tree), 2u);
}

TEST_F(MimTest, AnotherProcessReadsDictionaryGenerationAndCounts) {
  {
    MimFile file(Path());
    ASSERT_EQ(file.Create(), 0);
    int tree = -1;
    ASSERT_EQ(file.MakeTree("dups", tree, X_TREE_FLAG_DUPLICATES, kDupValueLength), 0);
    // 600 inserts over 200 keys give each key three values: key 5 gets those made from 5, 205 and
    // 405.
    for (uint32_t n = 0; n < 600; ++n) {
      std::string key = Key(n % 200), value = Value(n);
      ASSERT_EQ(file.mim.Insert(nullptr, tree, nullptr, 8, Bytes(key), kDupValueLength, Bytes(value)), 0);
    }
    EXPECT_EQ(file.mim.CheckTree(nullptr, tree), 0);
    // The file is closed before the fork, so the child can learn the tree only from what is on
    // disk.
    ASSERT_EQ(file.mim.Close(), 0);
  }
  const std::string path = Path();
  int code = InChild([&]() {
    MimFile file(path);
    uint32_t trees = 0;
    if (file.Open(trees, BLK_READ) != 0 || trees != 1) return 1;
    int tree = -1;
    uint32_t count = 1;
    membdsc_t member{};
    if (file.mim.ImOpen(nullptr, -1, "dups", count, &member, tree, 64) != 0) return 2;
    if (file.mim.NumberOfEntries(nullptr, tree) != 600) return 3;
    uint32_t stats[3];
    file.mim.Tree(tree)->GetStats(stats);
    // The second figure counts entries and the third distinct keys: 600 and 200 for three values
    // per key.
    if (stats[1] != 600 || stats[2] != 200) return 4;
    // The child has changed nothing, so the stamp has to be nonzero from opening the tree alone.
    if (file.mim.Tree(tree)->Cache()->GetStampValue() == 0) return 5;
    MimCursor cursor;
    unsigned char key[8], data[kDupValueLength];
    uint32_t keyLength = 8, dataLength = kDupValueLength, walked = 0;
    // The loop header has no step part because the Step call at the end of the body sets result.
    for (int result = file.mim.First(nullptr, tree, cursor, keyLength, key, dataLength, data); result == 0;) {
      ++walked;
      int32_t steps = 1;
      keyLength = 8, dataLength = kDupValueLength;
      result = file.mim.Step(nullptr, cursor, steps, keyLength, key, dataLength, data);
    }
    if (walked != 600) return 6;
    if (file.mim.CheckTree(nullptr, tree) != 0) return 7;
    // Reading only: no tree can be made.
    int other = -1;
    if (file.MakeTree("other", other) != -1708) return 8;
    return 0;
  });
  EXPECT_EQ(code, 0);
}

TEST_F(MimTest, FileTransactionCommitAndAbort) {
  MimFile file(Path(), true);
  ASSERT_EQ(file.Create(), 0);
  int tree = -1;
  ASSERT_EQ(file.MakeTree("t", tree), 0);
  // The second argument is the nesting level, 0 for the outermost transaction and 1 for one inside
  // it. Results of 0 or more count as success.
  ASSERT_GE(file.manager->Begin(nullptr, 0, 1), 0);
  for (uint32_t n = 0; n < 300; ++n) ASSERT_EQ(file.Put(tree, n, n), 0);
  ASSERT_GE(file.manager->Commit(nullptr, 0, 1), 0);
  EXPECT_EQ(file.mim.NumberOfEntries(nullptr, tree), 300u);

  // An aborted transaction leaves tree and counts as they were.
  ASSERT_GE(file.manager->Begin(nullptr, 0, 1), 0);
  for (uint32_t n = 300; n < 700; ++n) ASSERT_EQ(file.Put(tree, n, n), 0);
  // Inside the transaction its own uncommitted inserts are already counted: 300 + 400.
  EXPECT_EQ(file.mim.NumberOfEntries(nullptr, tree), 700u);
  file.manager->Abort(nullptr, 0, 1);
  EXPECT_EQ(file.mim.NumberOfEntries(nullptr, tree), 300u);
  EXPECT_EQ(file.Walk(tree).size(), 300u);
  EXPECT_EQ(file.mim.CheckTree(nullptr, tree), 0);

  // A nested level aborted alone; the outer one commits.
  ASSERT_GE(file.manager->Begin(nullptr, 0, 1), 0);
  ASSERT_EQ(file.Put(tree, 1000, 1), 0);
  ASSERT_GE(file.manager->Begin(nullptr, 1, 1), 0);
  ASSERT_EQ(file.Put(tree, 1001, 1), 0);
  file.manager->Abort(nullptr, 1, 1);
  // Aborting level 1 takes back key 1001 only. Key 1000, put at level 0, stays and makes 301.
  EXPECT_EQ(file.mim.NumberOfEntries(nullptr, tree), 301u);
  ASSERT_GE(file.manager->Commit(nullptr, 0, 1), 0);
  auto entries = file.Walk(tree);
  EXPECT_EQ(entries.size(), 301u);
  EXPECT_EQ(entries.count(1000), 1u);
  EXPECT_EQ(entries.count(1001), 0u);
  EXPECT_EQ(file.mim.CheckTree(nullptr, tree), 0);

  // Reopened: the committed state.
  ASSERT_EQ(file.mim.Close(), 0);
  uint32_t trees = 0;
  ASSERT_EQ(file.Open(trees), 0);
  uint32_t count = 1;
  membdsc_t member{};
  ASSERT_EQ(file.mim.ImOpen(nullptr, 0, nullptr, count, &member, tree, 64), 0);
  EXPECT_EQ(file.mim.NumberOfEntries(nullptr, tree), 301u);
  EXPECT_EQ(file.mim.CheckTree(nullptr, tree), 0);
}

// A tree cleared (the open tree's Clear) inside a file transaction that
// aborts holds its entries again, in memory as in the file: after an abort
// of the outermost level (the tree open before it began, or opened inside
// it), and after an aborted nested level whose outer level commits, it
// finds, counts and walks them, checks whole, takes a change and holds its
// entries after a reopen (before, the abort gave back the counts but left
// the tree's root at 0 in memory: the tree walked and found nothing, its
// check failed with -1814 and its next insert with -1501, while the file
// held its entries).
TEST_F(MimTest, ATreeClearedInsideAnAbortedTransactionHoldsItsEntries) {
  struct Case {
    const char* name;
    bool openedInside;  // the file reopened and the tree opened inside the transaction
    bool nested;        // cleared in a nested level, the outer level commits
  } cases[] = {
      {"outermost", false, false},
      {"outermost, opened inside it", true, false},
      {"nested", false, true},
  };
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MimFile file(Path("cleared" + std::to_string(made++) + ".idx"), true);
    ASSERT_EQ(file.Create(), 0);
    int tree = -1;
    ASSERT_EQ(file.MakeTree("t", tree), 0);
    std::multimap<uint32_t, uint32_t> expected;
    ASSERT_GE(file.manager->Begin(nullptr, 0, 1), 0);
    for (uint32_t n = 0; n < 300; ++n) {
      ASSERT_EQ(file.Put(tree, n, n), 0);
      expected.emplace(n, n);
    }
    ASSERT_GE(file.manager->Commit(nullptr, 0, 1), 0);
    const uint32_t root = file.mim.Tree(tree)->GetRoot();
    ASSERT_NE(root, 0u);
    uint32_t trees = 0, count = 1;
    membdsc_t member{};
    if (c.openedInside) {
      ASSERT_EQ(file.mim.Close(), 0);
      ASSERT_EQ(file.Open(trees), 0);
    }

    ASSERT_GE(file.manager->Begin(nullptr, 0, 1), 0);
    if (c.openedInside) {
      ASSERT_EQ(file.mim.ImOpen(nullptr, -1, "t", count, &member, tree, 64), 0);
    }
    if (c.nested) {
      ASSERT_EQ(file.Put(tree, 1000, 1), 0);
      expected.emplace(1000, 1);
      ASSERT_GE(file.manager->Begin(nullptr, 1, 1), 0);
    }
    uint32_t removed = 0;
    ASSERT_GE(file.mim.Tree(tree)->Clear(nullptr, &removed, nullptr), 0);
    EXPECT_EQ(removed, expected.size());
    EXPECT_EQ(file.mim.NumberOfEntries(nullptr, tree), 0u);
    EXPECT_TRUE(file.Walk(tree).empty());
    file.manager->Abort(nullptr, c.nested ? 1 : 0, 1);
    if (c.nested) {
      ASSERT_GE(file.manager->Commit(nullptr, 0, 1), 0);
    }

    ASSERT_NE(file.mim.Tree(tree), nullptr);
    EXPECT_EQ(file.mim.Tree(tree)->GetRoot(), root);
    EXPECT_EQ(file.mim.NumberOfEntries(nullptr, tree), expected.size());
    EXPECT_EQ(file.Walk(tree), expected);
    const std::string key = Key(150);
    unsigned char data[4] = {}, found[8] = {};
    uint32_t dataLength = 4, foundLength = 8;
    EXPECT_EQ(file.mim.FindExact(nullptr, tree, 8, Bytes(key), dataLength, data, found, foundLength), 0);
    EXPECT_EQ(data[0], 150);
    EXPECT_EQ(file.mim.CheckTree(nullptr, tree), 0);
    ASSERT_EQ(file.Put(tree, 3000, 3), 0);
    expected.emplace(3000, 3);

    ASSERT_EQ(file.mim.Close(), 0);
    ASSERT_EQ(file.Open(trees), 0);
    ASSERT_EQ(file.mim.ImOpen(nullptr, -1, "t", count, &member, tree, 64), 0);
    EXPECT_EQ(file.mim.NumberOfEntries(nullptr, tree), expected.size());
    EXPECT_EQ(file.Walk(tree), expected);
    EXPECT_EQ(file.mim.CheckTree(nullptr, tree), 0);
    ASSERT_EQ(file.mim.Close(), 0);
  }
}

// A tree cleared (the open tree's Clear) outside any file transaction, or
// inside one that commits, is an empty tree as a new one is: it takes
// inserts and finds, counts and walks them, checks whole, and so after a
// reopen; its dictionary entry names its new root, not the freed one, so
// that another tree that grows after the clear into the freed records is
// whole after a reopen as well. A tree made before it and deleted before
// the clear leaves records that the new root takes before the old root's.
TEST_F(MimTest, AClearedTreeTakesNewEntries) {
  struct Case {
    const char* name;
    bool inTransaction;  // cleared inside a file transaction that commits
  } cases[] = {
      {"outside a transaction", false},
      {"inside a committed transaction", true},
  };
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MimFile file(Path("recleared" + std::to_string(made++) + ".idx"), true);
    ASSERT_EQ(file.Create(), 0);
    int earlier = -1, tree = -1;
    ASSERT_EQ(file.MakeTree("s", earlier), 0);
    ASSERT_EQ(file.MakeTree("t", tree), 0);
    ASSERT_GE(file.manager->Begin(nullptr, 0, 1), 0);
    for (uint32_t n = 0; n < 300; ++n) ASSERT_EQ(file.Put(tree, n, n), 0);
    ASSERT_GE(file.manager->Commit(nullptr, 0, 1), 0);
    ASSERT_EQ(file.mim.ImDelete(nullptr, earlier), 0);

    if (c.inTransaction) {
      ASSERT_GE(file.manager->Begin(nullptr, 0, 1), 0);
    }
    uint32_t removed = 0;
    ASSERT_GE(file.mim.Tree(tree)->Clear(nullptr, &removed, nullptr), 0);
    EXPECT_EQ(removed, 300u);
    if (c.inTransaction) {
      ASSERT_GE(file.manager->Commit(nullptr, 0, 1), 0);
    }
    EXPECT_EQ(file.mim.NumberOfEntries(nullptr, tree), 0u);
    EXPECT_TRUE(file.Walk(tree).empty());
    EXPECT_EQ(file.mim.CheckTree(nullptr, tree), 0);

    // Another tree grows into the records the clear freed.
    int other = -1;
    ASSERT_EQ(file.MakeTree("u", other), 0);
    std::multimap<uint32_t, uint32_t> grown;
    for (uint32_t n = 0; n < 300; ++n) {
      ASSERT_EQ(file.Put(other, n, n + 1), 0);
      grown.emplace(n, n + 1);
    }
    std::multimap<uint32_t, uint32_t> expected;
    for (uint32_t n = 500; n < 520; ++n) {
      ASSERT_EQ(file.Put(tree, n, n), 0);
      expected.emplace(n, n);
    }
    EXPECT_EQ(file.mim.NumberOfEntries(nullptr, tree), expected.size());
    EXPECT_EQ(file.Walk(tree), expected);
    const std::string key = Key(510);
    unsigned char data[4] = {}, found[8] = {};
    uint32_t dataLength = 4, foundLength = 8;
    EXPECT_EQ(file.mim.FindExact(nullptr, tree, 8, Bytes(key), dataLength, data, found, foundLength), 0);
    EXPECT_EQ(data[0], 510 & 0xff);
    EXPECT_EQ(file.mim.CheckTree(nullptr, tree), 0);

    const uint32_t root = file.mim.Tree(tree)->GetRoot();
    uint32_t trees = 0, count = 1;
    membdsc_t member{};
    ASSERT_EQ(file.mim.Close(), 0);
    ASSERT_EQ(file.Open(trees), 0);
    ASSERT_EQ(file.mim.ImOpen(nullptr, -1, "t", count, &member, tree, 64), 0);
    EXPECT_EQ(file.mim.Tree(tree)->GetRoot(), root);
    count = 1;
    ASSERT_EQ(file.mim.ImOpen(nullptr, -1, "u", count, &member, other, 64), 0);
    EXPECT_EQ(file.mim.NumberOfEntries(nullptr, tree), expected.size());
    EXPECT_EQ(file.Walk(tree), expected);
    EXPECT_EQ(file.mim.CheckTree(nullptr, tree), 0);
    EXPECT_EQ(file.mim.NumberOfEntries(nullptr, other), grown.size());
    EXPECT_EQ(file.Walk(other), grown);
    EXPECT_EQ(file.mim.CheckTree(nullptr, other), 0);
    ASSERT_EQ(file.Put(tree, 600, 6), 0);
    expected.emplace(600, 6);
    EXPECT_EQ(file.Walk(tree), expected);
    ASSERT_EQ(file.mim.Close(), 0);
  }
}

// A tree of the file opened inside a file transaction that aborts keeps its
// number, which its callers hold: for a context that may modify it is open
// again as the file holds it, without the aborted entry; for one that may
// not it is closed, its number answers -1702 and names no other tree, and
// it opens again under that number. A tree made inside the transaction is
// gone.
TEST_F(MimTest, ATreeOpenedInsideAnAbortedTransactionKeepsItsNumber) {
  using Context = StubResource;
  using Entries = std::multimap<uint32_t, uint32_t>;
  for (const int mayModify : {1, 0}) {
    SCOPED_TRACE(mayModify);
    MimFile file(Path(mayModify ? "modify.idx" : "read.idx"), true);
    ASSERT_EQ(file.Create(), 0);
    int a = -1, b = -1, c = -1;
    ASSERT_EQ(file.MakeTree("a", a), 0);
    ASSERT_EQ(file.MakeTree("b", b), 0);
    ASSERT_EQ(file.Put(a, 1, 10), 0);
    ASSERT_EQ(file.mim.Close(), 0);
    uint32_t trees = 0, count = 1;
    membdsc_t member{};
    ASSERT_EQ(file.Open(trees), 0);
    Context context;
    context.SetAccess(1, mayModify);
    ASSERT_GE(file.manager->Begin(&context, 0, 1), 0);
    ASSERT_EQ(file.mim.ImOpen(&context, -1, "a", count, &member, a, 64), 0);
    const std::string key = Key(2);
    const unsigned char data[4] = {20, 0, 0, 0};
    ASSERT_EQ(file.mim.Insert(&context, a, nullptr, 8, Bytes(key), 4, data), 0);
    ASSERT_EQ(file.mim.ImCreate(&context, "c", 498, 498, 0, 4, 1, &file.member, c, 64), 0);
    file.manager->Abort(&context, 0, 1);

    EXPECT_EQ(file.mim.ImOpen(nullptr, -1, "c", count, &member, c, 64), -1702);
    ASSERT_EQ(file.mim.ImOpen(nullptr, -1, "b", count, &member, b, 64), 0);
    EXPECT_NE(b, a);
    if (mayModify) {
      EXPECT_EQ(file.Walk(a), (Entries{{1, 10}}));
      EXPECT_EQ(file.mim.NumberOfEntries(nullptr, a), 1u);
      EXPECT_EQ(file.Put(a, 3, 30), 0);
      int again = -1;
      EXPECT_EQ(file.mim.ImOpen(nullptr, -1, "a", count, &member, again, 64), 1003);
      EXPECT_EQ(again, a);
    } else {
      EXPECT_EQ(file.Put(a, 3, 30), -1702);
      EXPECT_EQ(file.Walk(b), Entries{});
      int again = -1;
      ASSERT_EQ(file.mim.ImOpen(nullptr, -1, "a", count, &member, again, 64), 0);
      EXPECT_EQ(again, a);
      EXPECT_EQ(file.Walk(a), (Entries{{1, 10}}));
      EXPECT_EQ(file.Put(a, 3, 30), 0);
    }
    EXPECT_EQ(file.Walk(a), (Entries{{1, 10}, {3, 30}}));
    EXPECT_EQ(file.Walk(b), Entries{});
    EXPECT_EQ(file.mim.CheckTree(nullptr, a), 0);
    EXPECT_EQ(file.mim.CheckTree(nullptr, b), 0);
    ASSERT_EQ(file.mim.Close(), 0);
  }
}

// The header's counts written at each commit, while trees change, are
// taken out and made, a tree is closed and an abort reads the header
// again: reopened, every tree counts the entries it holds.
TEST_F(MimTest, CommittedCountsOfEveryTreeReadBackAfterTreesComeAndGo) {
  MimFile file(Path(), true);
  ASSERT_EQ(file.Create(), 0);
  int a = -1, b = -1, c = -1, d = -1;
  ASSERT_EQ(file.MakeTree("a", a), 0);
  ASSERT_EQ(file.MakeTree("b", b), 0);
  ASSERT_EQ(file.MakeTree("c", c), 0);
  uint32_t next = 0;
  auto commit = [&](std::initializer_list<std::pair<int, uint32_t>> puts) {
    if (file.manager->Begin(nullptr, 0, 1) < 0) return false;
    for (const auto& put : puts)
      for (uint32_t n = 0; n < put.second; ++n)
        if (file.Put(put.first, next++, n) != 0) return false;
    return file.manager->Commit(nullptr, 0, 1) >= 0;
  };
  ASSERT_TRUE(commit({{a, 3}, {b, 5}, {c, 7}}));
  ASSERT_TRUE(commit({{c, 1}}));
  int deleting = b;
  ASSERT_EQ(file.mim.ImDelete(nullptr, deleting), 0);
  ASSERT_TRUE(commit({{a, 2}, {c, 1}}));
  ASSERT_EQ(file.MakeTree("d", d), 0);
  ASSERT_TRUE(commit({{a, 1}, {d, 4}}));
  int closing = a;
  ASSERT_EQ(file.mim.ImClose(nullptr, closing), 0);
  ASSERT_TRUE(commit({{c, 2}, {d, 1}}));
  // An abort reads the header of the file again.
  ASSERT_GE(file.manager->Begin(nullptr, 0, 1), 0);
  for (uint32_t n = 0; n < 9; ++n) ASSERT_EQ(file.Put(c, next++, n), 0);
  file.manager->Abort(nullptr, 0, 1);
  ASSERT_TRUE(commit({{d, 2}}));
  ASSERT_TRUE(commit({{c, 1}, {d, 1}}));
  ASSERT_EQ(file.mim.Close(), 0);

  uint32_t trees = 0;
  ASSERT_EQ(file.Open(trees), 0);
  EXPECT_EQ(trees, 3u);
  const struct {
    const char* name;
    uint32_t entries;
  } expected[] = {{"a", 6}, {"c", 12}, {"d", 8}};
  for (const auto& e : expected) {
    int tree = -1;
    uint32_t count = 1;
    membdsc_t member{};
    ASSERT_EQ(file.mim.ImOpen(nullptr, -1, e.name, count, &member, tree, 64), 0) << e.name;
    EXPECT_EQ(file.mim.NumberOfEntries(nullptr, tree), e.entries) << e.name;
    EXPECT_EQ(file.Walk(tree).size(), e.entries) << e.name;
  }
}

// Searches over more leaves than the cache holds, which read uncached
// leaves in place outside a file transaction: inside one they see its
// changes, after its abort (with the nodes it changed dropped or written
// back) only the committed entries, after a commit every entry; each
// answer as the search of the tree's entries gives it.
TEST_F(MimTest, SearchesPastTheCacheFollowAFileTransactionItsAbortAndItsCommit) {
  MimFile file(Path(), true);
  ASSERT_EQ(file.Create(), 0);
  int tree = -1;
  ASSERT_EQ(file.MakeTree("t", tree), 0);
  ASSERT_EQ(file.mim.SetCacheLimit(4, tree), 0);
  std::map<uint32_t, uint32_t> committed;
  ASSERT_GE(file.manager->Begin(nullptr, 0, 1), 0);
  for (uint32_t n = 0; n < 800; ++n) {
    ASSERT_EQ(file.Put(tree, n * 4, n), 0);
    committed[n * 4] = n;
  }
  ASSERT_GE(file.manager->Commit(nullptr, 0, 1), 0);
  const auto expectSearches = [&](const std::map<uint32_t, uint32_t>& entries) {
    for (uint32_t n = 0; n <= 800 * 4 + 1; ++n) {
      MimCursor cursor;
      const std::string key = Key(n);
      unsigned char data[4] = {};
      uint32_t length = sizeof data;
      const int result = file.mim.SearchData(nullptr, tree, cursor, 8, Bytes(key), length, data, 0, 0, 0);
      const auto at = entries.find(n);
      if (at == entries.end()) {
        ASSERT_LT(result, 0) << n;
        continue;
      }
      ASSERT_EQ(result, 0) << n;
      uint32_t value = 0;
      std::memcpy(&value, data, 4);
      ASSERT_EQ(value, at->second) << n;
    }
  };
  expectSearches(committed);
  // Inserts and deletes that split and merge leaves.
  std::map<uint32_t, uint32_t> changed = committed;
  const auto change = [&]() {
    for (uint32_t n = 0; n < 800; n += 2) {
      ASSERT_EQ(file.Put(tree, n * 4 + 1, 7), 0);
      changed[n * 4 + 1] = 7;
    }
    for (uint32_t n = 100; n < 300; ++n) {
      MimCursor cursor;
      const std::string key = Key(n * 4);
      uint32_t none = 0;
      ASSERT_EQ(file.mim.SearchData(nullptr, tree, cursor, 8, Bytes(key), none, nullptr, 0, 0, 0), 0);
      ASSERT_EQ(file.mim.Delete(nullptr, cursor, X_DELETE_KEY), 0);
      changed.erase(n * 4);
    }
  };
  ASSERT_GE(file.manager->Begin(nullptr, 0, 1), 0);
  change();
  expectSearches(changed);
  file.manager->Abort(nullptr, 0, 1);
  expectSearches(committed);
  EXPECT_EQ(file.mim.CheckTree(nullptr, tree), 0);
  // The same changes committed.
  ASSERT_GE(file.manager->Begin(nullptr, 0, 1), 0);
  change();
  ASSERT_GE(file.manager->Commit(nullptr, 0, 1), 0);
  expectSearches(changed);
  EXPECT_EQ(file.mim.CheckTree(nullptr, tree), 0);
}

// Many changes to the same nodes at an outer level and at nested levels,
// with the node cache large, small and off: a nested abort takes back
// exactly its own level's entries (the outer level's, not yet written to
// the file, stay), a nested commit hands its entries to the outer level,
// and the file holds the outer commit once reopened.
TEST_F(MimTest, NestedAbortAfterManyChangesToTheSameNodesKeepsTheOuterLevels) {
  for (const uint32_t limit : {64u, 4u, 0u}) {
    SCOPED_TRACE(limit);
    const std::string path = Path("nested" + std::to_string(limit) + ".idx");
    MimFile file(path, true);
    ASSERT_EQ(file.Create(), 0);
    int tree = -1;
    ASSERT_EQ(file.MakeTree("t", tree), 0);
    ASSERT_EQ(file.mim.SetCacheLimit(limit, tree), 0);
    std::multimap<uint32_t, uint32_t> expected;
    auto put = [&](uint32_t number, uint32_t value, bool kept) {
      if (kept) expected.emplace(number, value);
      return file.Put(tree, number, value);
    };
    // Keys 0, 4, 8 ... committed; the outer level adds 1, 5, 9 ..., the
    // aborted levels 2, 6, 10 ... and the committed nested level 3, 7, 11 ...:
    // every level's keys fall into the same leaves.
    ASSERT_GE(file.manager->Begin(nullptr, 0, 1), 0);
    for (uint32_t n = 0; n < 400; ++n) ASSERT_EQ(put(n * 4, 0, true), 0);
    ASSERT_GE(file.manager->Commit(nullptr, 0, 1), 0);

    ASSERT_GE(file.manager->Begin(nullptr, 0, 1), 0);
    for (uint32_t n = 0; n < 400; ++n) ASSERT_EQ(put(n * 4 + 1, 1, true), 0);
    ASSERT_GE(file.manager->Begin(nullptr, 1, 1), 0);
    // The nested begin wrote the outer level's nodes; the cache is back within its limit.
    XObjMgr* cache = file.mim.Tree(tree)->Cache();
    EXPECT_EQ(cache->DirtyCount(), 0u);
    if (limit != 0) {
      EXPECT_LE(cache->CachedCount(), limit);
    }
    for (uint32_t n = 0; n < 400; ++n) ASSERT_EQ(put(n * 4 + 2, 2, false), 0);
    file.manager->Abort(nullptr, 1, 1);
    for (const std::string& text : file.sink.texts) EXPECT_EQ(text.find("Index cache corrupted"), std::string::npos);
    EXPECT_EQ(file.Walk(tree), expected);
    EXPECT_EQ(file.mim.NumberOfEntries(nullptr, tree), 800u);

    // Two levels deep: the inner one aborts, the middle one commits.
    ASSERT_GE(file.manager->Begin(nullptr, 1, 1), 0);
    for (uint32_t n = 0; n < 400; n += 2) ASSERT_EQ(put(n * 4 + 3, 3, true), 0);
    ASSERT_GE(file.manager->Begin(nullptr, 1, 1), 0);
    for (uint32_t n = 0; n < 400; ++n) ASSERT_EQ(put(n * 4 + 2, 4, false), 0);
    for (uint32_t n = 1; n < 400; n += 2) ASSERT_EQ(put(n * 4 + 3, 4, false), 0);
    file.manager->Abort(nullptr, 1, 1);
    for (uint32_t n = 1; n < 400; n += 2) ASSERT_EQ(put(n * 4 + 3, 3, true), 0);
    ASSERT_GE(file.manager->Commit(nullptr, 1, 1), 0);
    EXPECT_EQ(file.Walk(tree), expected);
    EXPECT_EQ(file.mim.CheckTree(nullptr, tree), 0);
    ASSERT_GE(file.manager->Commit(nullptr, 0, 1), 0);
    EXPECT_EQ(cache->DirtyCount(), 0u);
    if (limit != 0) {
      EXPECT_LE(cache->CachedCount(), limit);
    }

    ASSERT_EQ(file.mim.Close(), 0);
    uint32_t trees = 0;
    ASSERT_EQ(file.Open(trees), 0);
    uint32_t count = 1;
    membdsc_t member{};
    ASSERT_EQ(file.mim.ImOpen(nullptr, 0, nullptr, count, &member, tree, limit), 0);
    EXPECT_EQ(file.mim.NumberOfEntries(nullptr, tree), 1200u);
    EXPECT_EQ(file.Walk(tree), expected);
    EXPECT_EQ(file.mim.CheckTree(nullptr, tree), 0);
    ASSERT_EQ(file.mim.Close(), 0);
  }
}

// An index file opened while a transaction of its manager runs (a class's
// index opened at its first store) joins that transaction: its changes
// commit with it.
TEST_F(MimTest, AFileOpenedInsideARunningTransactionCommitsWithIt) {
  MimFile index(Path(), true);
  ASSERT_EQ(index.Create(), 0);
  int tree = -1;
  ASSERT_EQ(index.MakeTree("t", tree), 0);
  // The index is closed here so that the transaction below begins while the manager does not have
  // it open.
  ASSERT_EQ(index.mim.Close(), 0);
  // Another file of the same manager is attached first, as the data file.
  MIM data;
  BlkCreateParam param;
  param.mode = BLK_READ | BLK_WRITE;
  BlkCreateParam* block = &param;
  ASSERT_EQ(data.Create(Path("objects.dat").c_str(), block, &index.types, index.manager.get(), nullptr, &index.sink), 0);
  ASSERT_GE(index.manager->Begin(nullptr, 0, 1), 0);
  uint32_t trees = 0;
  ASSERT_EQ(index.Open(trees), 0);
  uint32_t count = 1;
  membdsc_t member{};
  ASSERT_EQ(index.mim.ImOpen(nullptr, 0, nullptr, count, &member, tree, 64), 0);
  for (uint32_t n = 0; n < 50; ++n) ASSERT_EQ(index.Put(tree, n, n), 0);
  ASSERT_GE(index.manager->Commit(nullptr, 0, 1), 0);
  // The next transaction is one the file saw begin.
  ASSERT_GE(index.manager->Begin(nullptr, 0, 1), 0);
  ASSERT_EQ(index.Put(tree, 50, 50), 0);
  ASSERT_GE(index.manager->Commit(nullptr, 0, 1), 0);
  ASSERT_EQ(index.mim.Close(), 0);
  ASSERT_EQ(index.Open(trees), 0);
  ASSERT_EQ(index.mim.ImOpen(nullptr, 0, nullptr, count, &member, tree, 64), 0);
  // 50 entries come from the transaction the file joined midway and one from the next, so a loss
  // in either would show.
  EXPECT_EQ(index.mim.NumberOfEntries(nullptr, tree), 51u);
  EXPECT_EQ(index.Walk(tree).size(), 51u);
  ASSERT_EQ(index.mim.Close(), 0);
  ASSERT_EQ(data.Close(), 0);
}

// The blocks of another index file written into an open one under a file
// transaction (a replica's files arriving from its primary): the commit
// leaves the arrived header, so the file holds the other's trees and
// counts once reopened.
TEST_F(MimTest, ACommitThatTouchedNoTreeKeepsTheHeaderWrittenUnderneath) {
  // The gtest ASSERT macros need a function returning void, so this helper reports each failed
  // step with its own negative code.
  auto fill = [](MimFile& file, int& tree, uint32_t entries) {
    if (file.Create() != 0 || file.MakeTree("t", tree) != 0) return -1;
    if (file.manager->Begin(nullptr, 0, 1) < 0) return -2;
    for (uint32_t n = 0; n < entries; ++n)
      if (file.Put(tree, n, n) != 0) return -3;
    return file.manager->Commit(nullptr, 0, 1) < 0 ? -4 : 0;
  };
  // Each file has its own manager and is the only file there, so both are addressed as file 0
  // below.
  MimFile target(Path("target.idx"), true), source(Path("source.idx"), true);
  int targetTree = -1, sourceTree = -1;
  // The two counts must differ, since the final 700 could not otherwise be told from the target's
  // own old count.
  ASSERT_EQ(fill(target, targetTree, 300), 0);
  ASSERT_EQ(fill(source, sourceTree, 700), 0);
  // One read has to bring the whole source file. 700 entries of 12 bytes are about 8 KB, so 1 MiB
  // leaves ample room.
  std::vector<unsigned char> chunk(1 << 20);
  uint32_t first = 1;
  const int32_t got = source.manager->ReadFromTB(0, first, chunk.data(), static_cast<uint32_t>(chunk.size()));
  ASSERT_GT(got, 0);
  ASSERT_GE(target.manager->Begin(nullptr, 0, 1), 0);
  // The blocks go to the same start, 1, that they were read from, so the source's header lands on
  // the target's. The target's open tree still knows 300 entries, and the commit must not write
  // that state back over it.
  ASSERT_EQ(target.manager->WriteToTB(0, 1, chunk.data(), static_cast<uint32_t>(got)), 0);
  ASSERT_GE(target.manager->Commit(nullptr, 0, 1), 0);
  // Reopening drops what the target held in memory about its old tree, so the checks below read
  // the arrived blocks.
  ASSERT_EQ(target.mim.Close(), 0);
  uint32_t trees = 0;
  ASSERT_EQ(target.Open(trees), 0);
  uint32_t count = 1;
  membdsc_t member{};
  ASSERT_EQ(target.mim.ImOpen(nullptr, 0, nullptr, count, &member, targetTree, 64), 0);
  EXPECT_EQ(target.mim.NumberOfEntries(nullptr, targetTree), 700u);
  EXPECT_EQ(target.Walk(targetTree).size(), 700u);
  EXPECT_EQ(target.mim.CheckTree(nullptr, targetTree), 0);
  ASSERT_EQ(target.mim.Close(), 0);
  ASSERT_EQ(source.mim.Close(), 0);
}

TEST_F(MimTest, ChildKilledAfterCommitLeavesAllEntries) {
  {
    MimFile file(Path(), true);
    ASSERT_EQ(file.Create(), 0);
    int tree = -1;
    ASSERT_EQ(file.MakeTree("crash", tree), 0);
  }
  const std::string path = Path();
  pid_t pid = fork();
  if (pid == 0) {
    MimFile file(path, true);
    uint32_t trees = 0;
    if (file.Open(trees) != 0) _exit(1);
    int tree = -1;
    uint32_t count = 1;
    membdsc_t member{};
    if (file.mim.ImOpen(nullptr, 0, nullptr, count, &member, tree, 64) != 0) _exit(2);
    if (file.manager->Begin(nullptr, 0, 1) < 0) _exit(3);
    // 7919 leaves 919 modulo 1000, which shares no factor with 1000, so the keys are 0 to 999 once
    // each in scattered order: 0, 919, 838, 757 and so on.
    for (uint32_t n = 0; n < 1000; ++n)
      if (file.Put(tree, n * 7919 % 1000, n) != 0) _exit(4);
    if (file.manager->Commit(nullptr, 0, 1) < 0) _exit(5);
    // SIGKILL cannot be caught, so no destructor or Close runs in the child. What the parent finds
    // must have been written by the time Commit returned.
    kill(getpid(), SIGKILL);
    _exit(6);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // If the child exited instead, its code in the message tells which step failed.
  ASSERT_TRUE(WIFSIGNALED(status)) << WEXITSTATUS(status);
  MimFile file(path, true);
  uint32_t trees = 0;
  ASSERT_EQ(file.Open(trees), 0);
  int tree = -1;
  uint32_t count = 1;
  membdsc_t member{};
  ASSERT_EQ(file.mim.ImOpen(nullptr, 0, nullptr, count, &member, tree, 64), 0);
  EXPECT_EQ(file.mim.NumberOfEntries(nullptr, tree), 1000u);
  EXPECT_EQ(file.Walk(tree).size(), 1000u);
  EXPECT_EQ(file.mim.CheckTree(nullptr, tree), 0);
}

namespace {

// Ends the process with SIGKILL at one event of the commit.
class KillAt : public TransactionCallback {
 public:
  // Stage 0 kills on entry to StartCommitting and stage 1 on entry to Committed, both before the
  // base class method runs.
  explicit KillAt(int stage) : stage_(stage) {}
  int StartCommitting(ZrTransactionContext* context, int result) override {
    if (stage_ == 0) kill(getpid(), SIGKILL);
    return TransactionCallback::StartCommitting(context, result);
  }
  int Committed(ZrTransactionContext* context) override {
    if (stage_ == 1) kill(getpid(), SIGKILL);
    return TransactionCallback::Committed(context);
  }

 private:
  int stage_;
};

}  // namespace

TEST_F(MimTest, ChildKilledInsideCommitLeavesAllOrNone) {
  struct Case {
    int stage;
    // The setup's 100 entries must survive in both cases. The child's 1000 are either all missing
    // or all there, giving 100 or 1100.
    uint32_t expected;
  } cases[] = {{0, 100}, {1, 1100}};  // before the commit's work: none; after it: all
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stage);
    const std::string path = Path("crash" + std::to_string(c.stage) + ".idx");
    {
      MimFile file(path, true);
      ASSERT_EQ(file.Create(), 0);
      int tree = -1;
      ASSERT_EQ(file.MakeTree("crash", tree), 0);
      // Keys 5000 to 5099 do not meet the child's 0 to 999, so the two groups simply add up. These
      // inserts run outside any transaction begun here, and the file is destroyed before the fork.
      for (uint32_t n = 0; n < 100; ++n) ASSERT_EQ(file.Put(tree, 5000 + n, n), 0);
    }
    pid_t pid = fork();
    if (pid == 0) {
      MimFile file(path, true);
      uint32_t trees = 0;
      int tree = -1;
      uint32_t count = 1;
      membdsc_t member{};
      if (file.Open(trees) != 0 || file.mim.ImOpen(nullptr, 0, nullptr, count, &member, tree, 64) != 0) _exit(1);
      // Set after the setup and before Begin, so the commit it interrupts is the one holding the
      // thousand inserts.
      if (file.mim.SetCallback(new KillAt(c.stage)) != 0) _exit(2);
      if (file.manager->Begin(nullptr, 0, 1) < 0) _exit(3);
      for (uint32_t n = 0; n < 1000; ++n)
        if (file.Put(tree, n, n) != 0) _exit(4);
      file.manager->Commit(nullptr, 0, 1);
      // Reached only if Commit came back without the kill, which the parent then sees as a normal
      // exit with code 5.
      _exit(5);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << WEXITSTATUS(status);
    MimFile file(path, true);
    uint32_t trees = 0;
    ASSERT_EQ(file.Open(trees), 0);
    int tree = -1;
    uint32_t count = 1;
    membdsc_t member{};
    ASSERT_EQ(file.mim.ImOpen(nullptr, 0, nullptr, count, &member, tree, 64), 0);
    // The count, the walk and the tree check are compared separately, because a right count alone
    // would not prove that the entries can be reached.
    EXPECT_EQ(file.mim.NumberOfEntries(nullptr, tree), c.expected);
    EXPECT_EQ(file.Walk(tree).size(), c.expected);
    EXPECT_EQ(file.mim.CheckTree(nullptr, tree), 0);
  }
}

// Outside a file transaction each change writes its node, then the header
// with the tree's counts. A header write that fails makes the change answer
// its error, as a tree's creation does; the header stays due, so the next
// change writes it and the file reopens with the counts of the trees.
TEST_F(MimTest, AChangeWhoseHeaderWriteFailsAnswersTheWriteError) {
  MimFile file(Path());
  ASSERT_EQ(file.Create(), 0);
  int plain = -1, dups = -1;
  ASSERT_EQ(file.MakeTree("plain", plain), 0);
  ASSERT_EQ(file.MakeTree("dups", dups, X_TREE_FLAG_DUPLICATES, kDupValueLength), 0);
  for (uint32_t n = 0; n < 5; ++n) ASSERT_EQ(file.Put(plain, n, n), 0);
  const std::string dupKey = Key(7);
  for (uint32_t n = 0; n < 3; ++n) {
    const std::string value = Value(n);
    ASSERT_EQ(file.mim.Insert(nullptr, dups, nullptr, 8, Bytes(dupKey), kDupValueLength, Bytes(value)), 0);
  }
  auto search = [&](int tree, const std::string& key, std::string& data, int mode) {
    MimCursor cursor;
    uint32_t length = static_cast<uint32_t>(data.size());
    return file.mim.SearchData(nullptr, tree, cursor, 8, Bytes(key), length, reinterpret_cast<unsigned char*>(&data[0]),
                               mode, 0, 0);
  };
  struct Case {
    const char* name;
    std::function<int()> change;
  } cases[] = {
      {"insert", [&] { return file.Put(plain, 100, 1); }},
      {"delete of a key",
       [&] {
         MimCursor cursor;
         const std::string key = Key(3);
         unsigned char data[4];
         uint32_t length = 4;
         const int found = file.mim.SearchData(nullptr, plain, cursor, 8, Bytes(key), length, data, 0, 0, 0);
         return found != 0 ? 1000 + found : file.mim.Delete(nullptr, cursor, 0);
       }},
      {"delete of a value",
       [&] {
         std::string value = Value(1);
         return search(dups, dupKey, value, X_SEARCH_DELETE_VALUE);
       }},
      {"list made a tree", [&] { return file.mim.ConvertDupListToTree(nullptr, dups); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each change writes two records: its node, then the header.
    const long writes = bksport::CallCount(bksport::Call::kWrite);
    bksport::InjectFaultOnFile(bksport::Call::kWrite, 2, bksport::Fault::kFail, EIO, "objects.idx");
    EXPECT_EQ(c.change(), -308);
    bksport::ClearFaults();
    EXPECT_EQ(bksport::CallCount(bksport::Call::kWrite) - writes, 2);
  }
  // The changes themselves stand; the next one writes the header.
  EXPECT_EQ(file.Walk(plain), (std::multimap<uint32_t, uint32_t>{{0, 0}, {1, 1}, {2, 2}, {4, 4}, {100, 1}}));
  ASSERT_EQ(file.Put(plain, 101, 2), 0);
  ASSERT_EQ(file.mim.Close(), 0);
  uint32_t trees = 0;
  ASSERT_EQ(file.Open(trees), 0);
  uint32_t count = 1;
  membdsc_t member{};
  ASSERT_EQ(file.mim.ImOpen(nullptr, -1, "plain", count, &member, plain, 64), 0);
  ASSERT_EQ(file.mim.ImOpen(nullptr, -1, "dups", count, &member, dups, 64), 0);
  EXPECT_EQ(file.mim.NumberOfEntries(nullptr, plain), 6u);
  EXPECT_EQ(file.mim.NumberOfEntries(nullptr, dups), 2u);
  EXPECT_EQ(file.mim.CheckTree(nullptr, plain), 0);
  EXPECT_EQ(file.mim.CheckTree(nullptr, dups), 0);
}

// A second value for a key goes with the first into a new list node; a
// tree whose list nodes cannot hold two values (long values, a small
// duplicate node size) is not made: the creation answers the node's code
// and leaves no dictionary entry, so that the name can be used again.
TEST_F(MimTest, ATreeWhoseListNodesCannotHoldTwoValuesIsNotMade) {
  struct Case {
    uint32_t blockSize;
    uint16_t dupNodeSize;
    uint8_t dataLength;
    int created;
  } cases[] = {
      {512, 498, 242, 0},                 // (498 - 13) / 242: room for 2
      {512, 498, 243, ERR_X_NODE_FULL},   // room for 1
      {64, 100, 120, ERR_X_NODE_FULL},    // 114 bytes: room for none
  };
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.dataLength));
    MimFile file(Path("dups" + std::to_string(made++) + ".idx"));
    ASSERT_EQ(file.Create(c.blockSize), 0);
    int tree = -1;
    ASSERT_EQ(file.mim.ImCreate(nullptr, "dups", 498, c.dupNodeSize, X_TREE_FLAG_DUPLICATES, c.dataLength, 1,
                                &file.member, tree, 64),
              c.created);
    if (c.created != 0) {
      ASSERT_EQ(file.mim.ImCreate(nullptr, "dups", 498, 13 + 2 * c.dataLength, X_TREE_FLAG_DUPLICATES,
                                  c.dataLength, 1, &file.member, tree, 64),
                0);
    }
    const std::string key = Key(5);
    const std::string first(c.dataLength, 'a'), second(c.dataLength, 'b');
    ASSERT_EQ(file.mim.Insert(nullptr, tree, nullptr, 8, Bytes(key), c.dataLength, Bytes(first)), 0);
    EXPECT_EQ(file.mim.Insert(nullptr, tree, nullptr, 8, Bytes(key), c.dataLength, Bytes(second)), 0);
    // The values stored, in order, by their first 14 bytes (what a cursor keeps).
    std::vector<std::string> values;
    MimCursor cursor;
    unsigned char keyOut[8], data[256];
    uint32_t keyLength = 8, dataLength = sizeof data;
    int result = file.mim.First(nullptr, tree, cursor, keyLength, keyOut, dataLength, data);
    while (result == 0) {
      values.emplace_back(reinterpret_cast<char*>(data), 14);
      int32_t steps = 1;
      keyLength = 8, dataLength = sizeof data;
      result = file.mim.Step(nullptr, cursor, steps, keyLength, keyOut, dataLength, data);
    }
    uint32_t stats[3];
    file.mim.Tree(tree)->GetStats(stats);
    EXPECT_EQ(values, (std::vector<std::string>{first.substr(0, 14), second.substr(0, 14)}));
    EXPECT_EQ(std::vector<uint32_t>(stats, stats + 3), (std::vector<uint32_t>{2, 2, 1}));
    EXPECT_EQ(file.mim.CheckTree(nullptr, tree), 0);
  }
}

namespace {

// The values of each key of a tree with duplicates of kDupValueLength
// bytes, by their duplicate order, in walk order; `end` the walk's last
// answer (1402 when it ran to the end, 0 when it stopped after 1000
// values: a walk one step at a time goes round a list that links back
// into itself).
struct DupPicture {
  std::map<uint32_t, std::vector<uint32_t>> values;
  int end = 0;
  bool operator==(const DupPicture& other) const { return values == other.values && end == other.end; }
};

DupPicture TakeDups(MimFile& file, int tree) {
  DupPicture picture;
  MimCursor cursor;
  unsigned char key[8], data[kDupValueLength];
  uint32_t keyLength = 8, dataLength = kDupValueLength;
  int result = file.mim.First(nullptr, tree, cursor, keyLength, key, dataLength, data);
  for (int taken = 0; result == 0 && taken < 1000; ++taken) {
    picture.values[Number(key)].push_back(Order(data));
    int32_t steps = 1;
    keyLength = 8, dataLength = kDupValueLength;
    result = file.mim.Step(nullptr, cursor, steps, keyLength, key, dataLength, data);
  }
  picture.end = result;
  return picture;
}

std::string Text(const DupPicture& picture) {
  std::string text;
  for (const auto& key : picture.values) {
    text += std::to_string(key.first) + ":";
    for (uint32_t value : key.second) text += " " + std::to_string(value);
    text += "\n";
  }
  return text + "end " + std::to_string(picture.end);
}

// The tree "dups" of the new file of `file`: key 7 with the values 0, 2, ..
// 398 in a list of full nodes (ascending values split off the last node
// alone), key 3 with two values, key 9 with one.
int MakeDupTree(MimFile& file, int& tree) {
  int result = file.Create();
  if (result == 0) result = file.MakeTree("dups", tree, X_TREE_FLAG_DUPLICATES, kDupValueLength);
  auto put = [&](uint32_t key, uint32_t value) {
    const std::string k = Key(key), v = Value(value, key);
    return file.mim.Insert(nullptr, tree, nullptr, 8, Bytes(k), kDupValueLength, Bytes(v));
  };
  for (uint32_t n = 0; result == 0 && n < 200; ++n) result = put(7, 2 * n);
  if (result == 0) result = put(3, 5);
  if (result == 0) result = put(3, 6);
  if (result == 0) result = put(9, 1);
  return result;
}

int OpenDupTree(MimFile& file, int& tree) {
  uint32_t trees = 0;
  int result = file.Open(trees);
  return result == 0 ? file.OpenTree("dups", tree) : result;
}

// The file at `path` opened again holds the tree "dups" as `picture` shows
// it, whole by its check, and, unless `unreached` is UINT32_MAX, as many
// records that the tree does not lead to.
void ExpectDupsReopened(const std::string& path, const DupPicture& picture, uint32_t unreached = UINT32_MAX) {
  MimFile file(path);
  int tree = -1;
  ASSERT_EQ(OpenDupTree(file, tree), 0);
  EXPECT_TRUE(TakeDups(file, tree) == picture) << Text(TakeDups(file, tree));
  EXPECT_EQ(file.mim.CheckTree(nullptr, tree), 0);
  if (unreached != UINT32_MAX) {
    EXPECT_EQ(Unreached(file, tree), unreached);
  }
}

}  // namespace

// A key's duplicate list turned into a duplicate tree (the tree's lists
// converted, an insert into a full node with indexConvert2DupTree 1, a
// removal beyond the walk limit of 2) outside a file transaction, where
// each node goes to the file as it changes, with each read, write and sync
// failed in turn: afterwards, and after a reopen, every key holds the
// values it held before or those after the change, never fewer, with counts
// that the check accepts, and the reopened file holds no record that the
// tree does not lead to: a tree made and then given up goes with its
// records, and so does the list it replaced, also a record whose free met
// a failed write (the close frees it again). (Inside a file transaction without a recovery file a
// failed commit leaves the file to be checked, whatever the order of the
// writes.)
TEST_F(MimTest, AListBecomingATreeWithEachFileCallFailedInTurnKeepsTheKeysValues) {
  struct Road {
    const char* name;
    int32_t convert;
    std::function<int(MimFile&, int)> change;
    uint32_t added, removed;  // the value the change adds (removes), else 1000
    int freed;  // the first write whose failure a free of the list's nodes meets (0: none)
  };
  const Road roads[] = {
      {"lists converted", 0, [](MimFile& file, int tree) { return file.mim.ConvertDupListToTree(nullptr, tree); }, 1000,
       1000, 36},
      {"insert into a full node", 1,
       [](MimFile& file, int tree) {
         const std::string k = Key(7), v = Value(101, 7);
         return file.mim.Insert(nullptr, tree, nullptr, 8, Bytes(k), kDupValueLength, Bytes(v));
       },
       101, 1000, 35},
      {"removal beyond the walk limit", 2,
       [](MimFile& file, int tree) {
         MimCursor cursor;
         const std::string k = Key(7);
         std::string v = Value(396, 7);
         uint32_t length = kDupValueLength;
         return file.mim.SearchData(nullptr, tree, cursor, 8, Bytes(k), length, reinterpret_cast<unsigned char*>(&v[0]),
                                    X_SEARCH_DELETE_VALUE, 0, 0);
       },
       1000, 396, 0},
  };
  int made = 0;
  for (const Road& road : roads) {
    for (bksport::Call kind : {bksport::Call::kWrite, bksport::Call::kRead, bksport::Call::kSync}) {
      for (int nth = 1;; ++nth) {
        SCOPED_TRACE(std::string(road.name) + " " + std::to_string(static_cast<int>(kind)) + " " + std::to_string(nth));
        const std::string path = Path("sweep" + std::to_string(made++) + ".idx");
        DupPicture before, after;
        uint32_t unreached = UINT32_MAX;
        {
          MimFile file(path);
          int tree = -1;
          ASSERT_EQ(MakeDupTree(file, tree), 0);
          before = TakeDups(file, tree);
          unreached = Unreached(file, tree);
        }
        after = before;
        auto& seven = after.values[7];
        if (road.added != 1000) seven.insert(std::lower_bound(seven.begin(), seven.end(), road.added), road.added);
        if (road.removed != 1000) seven.erase(std::find(seven.begin(), seven.end(), road.removed));
        bool met = false;
        int answer = 0;
        {
          MimFile file(path);
          int tree = -1;
          ASSERT_EQ(OpenDupTree(file, tree), 0);
          file.mim.SetConvert2DupTree(road.convert);
          const long calls = bksport::CallCount(kind);
          bksport::FailCall(kind, nth, EIO);
          answer = road.change(file, tree);
          met = bksport::CallCount(kind) - calls >= nth;
          bksport::ClearFaults();
          const DupPicture now = TakeDups(file, tree);
          EXPECT_TRUE(now == before || now == after) << Text(now);
          EXPECT_EQ(file.mim.CheckTree(nullptr, tree), 0);
          if (!met) {
            EXPECT_GE(answer, 0);
            EXPECT_TRUE(now == after) << Text(now);
          }
        }
        MimFile file(path);
        int tree = -1;
        ASSERT_EQ(OpenDupTree(file, tree), 0);
        const DupPicture reopened = TakeDups(file, tree);
        EXPECT_TRUE(reopened == before || reopened == after) << Text(reopened);
        if (answer >= 0) {
          EXPECT_TRUE(reopened == after) << Text(reopened);
        }
        ExpectLeftOver(Unreached(file, tree), unreached, nth, kind == bksport::Call::kWrite ? road.freed : 0);
        if (!met) break;
      }
    }
  }
}

// A damaged list (a node whose next link leads back to the list's first
// node, or to a node of the tree that is no duplicate node) cannot become
// a tree: the conversion answers the damage and the key keeps its list,
// whose values read as before up to the damage, also after a reopen.
TEST_F(MimTest, ADamagedListThatCannotBecomeATreeKeepsItsValues) {
  struct Case {
    const char* name;
    bool toFirst;  // else to the tree's root
    int answer;
  } cases[] = {// The first node's values come again: the tree refuses them.
               {"links back to its first node", true, ERR_X_EQUAL_ELEMENT},
               {"links to a node of the tree", false, ERR_X_WRONG_NODE_KIND}};
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path("damaged" + std::to_string(made++) + ".idx");
    DupPicture before;
    {
      MimFile file(path);
      int tree = -1;
      ASSERT_EQ(MakeDupTree(file, tree), 0);
      MimCursor cursor;
      const std::string key = Key(7);
      unsigned char data[kDupValueLength];
      uint32_t length = kDupValueLength;
      ASSERT_EQ(file.mim.SearchData(nullptr, tree, cursor, 8, Bytes(key), length, data, 0, 0, 0), 0);
      const uint32_t first = cursor.position.value.list;
      ASSERT_NE(first, 0u);
      // The third node's next link is damaged.
      IM* im = file.mim.Tree(tree);
      int error = 0;
      uint32_t id = first;
      for (int n = 0; n < 2; ++n) {
        XObj* node = im->Cache()->GetObj(nullptr, id, X_CLASS_DUP, 0, error);
        ASSERT_NE(node, nullptr) << error;
        node->GetNext(id);
        im->Cache()->Release(nullptr, node);
      }
      XObj* third = im->Cache()->GetObj(nullptr, id, X_CLASS_DUP, 0, error);
      ASSERT_NE(third, nullptr) << error;
      ASSERT_EQ(third->SetNext(nullptr, c.toFirst ? first : im->GetRoot()), 0);
      ASSERT_EQ(third->Store(nullptr), 0);
      im->Cache()->Release(nullptr, third);
    }
    {
      MimFile file(path);
      int tree = -1;
      ASSERT_EQ(OpenDupTree(file, tree), 0);
      before = TakeDups(file, tree);
      ASSERT_GE(before.values[7].size(), 144u) << Text(before);  // three nodes of 48 at least
      EXPECT_EQ(file.mim.ConvertDupListToTree(nullptr, tree), c.answer);
      EXPECT_TRUE(TakeDups(file, tree) == before) << Text(TakeDups(file, tree));
    }
    MimFile file(path);
    int tree = -1;
    ASSERT_EQ(OpenDupTree(file, tree), 0);
    EXPECT_TRUE(TakeDups(file, tree) == before) << Text(TakeDups(file, tree));
  }
}

// Closing a tree inside a file transaction writes its changed nodes first.
// A write that fails (here: the block file has lost its write access) is
// the close's answer, and the tree stays open with its changed nodes; the
// commit writes them once the file may be written again, and the tree then
// closes: reopened, the file holds every entry.
TEST_F(MimTest, AClosedTreeWhoseNodesCannotBeWrittenStaysOpen) {
  MimFile file(Path(), true);
  ASSERT_EQ(file.Create(), 0);
  int tree = -1;
  ASSERT_EQ(file.MakeTree("t", tree), 0);
  for (uint32_t n = 0; n < 10; ++n) ASSERT_EQ(file.Put(tree, n, n), 0);
  ASSERT_GE(file.manager->Begin(nullptr, 0, 1), 0);
  for (uint32_t n = 10; n < 100; ++n) ASSERT_EQ(file.Put(tree, n, n), 0);
  IM* im = file.mim.Tree(tree);
  const uint32_t dirty = im->Cache()->DirtyCount();
  ASSERT_NE(dirty, 0u);
  blkh_t* blkh = file.mim.GetDataFile()->GetBlkh();
  blkh->mode &= static_cast<uint16_t>(~BLK_WRITE);
  int closing = tree;
  EXPECT_EQ(file.mim.ImClose(nullptr, closing), BKS_ACCESS_DENIED);
  blkh->mode |= BLK_WRITE;
  EXPECT_EQ(closing, tree);
  ASSERT_EQ(file.mim.Tree(tree), im);
  EXPECT_EQ(im->Cache()->DirtyCount(), dirty);
  EXPECT_EQ(file.mim.NumberOfEntries(nullptr, tree), 100u);
  EXPECT_EQ(file.Walk(tree).size(), 100u);
  ASSERT_GE(file.manager->Commit(nullptr, 0, 1), 0);
  ASSERT_EQ(file.mim.ImClose(nullptr, closing), 0);
  EXPECT_EQ(closing, -1);
  ASSERT_EQ(file.mim.Close(), 0);
  uint32_t trees = 0, count = 1;
  membdsc_t member{};
  ASSERT_EQ(file.Open(trees), 0);
  ASSERT_EQ(file.mim.ImOpen(nullptr, -1, "t", count, &member, tree, 64), 0);
  EXPECT_EQ(file.Walk(tree).size(), 100u);
  EXPECT_EQ(file.mim.NumberOfEntries(nullptr, tree), 100u);
  EXPECT_EQ(file.mim.CheckTree(nullptr, tree), 0);
}

// A tree without duplicates holds one value per key; a search or delete by
// key and value finds the entry only when the value is that one, told
// apart as values are (bytes 4 to 9; the others do not take part).
TEST_F(MimTest, AUniqueTreesSearchAndDeleteByValueMatchTheValue) {
  MimFile file(Path());
  ASSERT_EQ(file.Create(), 0);
  int tree = -1;
  ASSERT_EQ(file.MakeTree("u", tree, 0, 14), 0);
  auto value = [](unsigned char identifier, unsigned char other) {
    std::string bytes(14, static_cast<char>(other));
    for (int at = 4; at <= 9; ++at) bytes[at] = static_cast<char>(identifier + at);
    return bytes;
  };
  const std::string key = Key(7), stored = value(1, 0);
  ASSERT_EQ(file.mim.Insert(nullptr, tree, nullptr, 8, Bytes(key), 14, Bytes(stored)), 0);
  auto search = [&](const std::string& given, int mode) {
    MimCursor cursor;
    std::vector<unsigned char> data(given.begin(), given.end());
    uint32_t length = 14;
    return file.mim.SearchData(nullptr, tree, cursor, 8, Bytes(key), length, data.data(), mode, 0, 0);
  };
  struct Case {
    const char* name;
    std::string given;
    int mode;
    int answer;
    uint32_t left;  // entries afterwards
  } cases[] = {
      {"the value", stored, X_SEARCH_POSITION_VALUE, 0, 1},
      {"another value", value(2, 0), X_SEARCH_POSITION_VALUE, ERR_X_NOT_FOUND, 1},
      {"another value deleted", value(2, 0), X_SEARCH_DELETE_VALUE, ERR_X_NOT_FOUND, 1},
      {"the value, other outer bytes", value(1, 0x5A), X_SEARCH_POSITION_VALUE, 0, 1},
      {"the value deleted", value(1, 0x5A), X_SEARCH_DELETE_VALUE, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(search(c.given, c.mode), c.answer);
    EXPECT_EQ(file.mim.NumberOfEntries(nullptr, tree), c.left);
  }
  EXPECT_EQ(file.mim.CheckTree(nullptr, tree), 0);
}

// Outside a file transaction a change writes its nodes at once. A node
// write that fails (the block file answers -308) leaves the tree as the
// file holds it where the node's change can be taken back: a leaf keeps
// the entry a delete took from it, in place or falling short of its fill.
// A grown root whose halves are written already stays changed and dirty,
// so that the tree's close writes it: the file then leads to every entry.
TEST_F(MimTest, AChangeWhoseNodeWriteFailsLeavesATreeTheFileCanHold) {
  struct Case {
    const char* name;
    uint32_t keys;  // keys 0, 2, 4, ... before the change
    bool insert;    // else the delete of the middle key
    int nth;        // the write of the change that fails
    bool stands;    // the change stays in the tree
  } cases[] = {
      {"a delete in its leaf", 40, false, 1, false},
      {"a delete that leaves its leaf short", 5, false, 1, false},
      {"an insert that grows the root, the root's write", 1640, true, 6, true},
  };
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "write" + std::to_string(made++) + ".idx";
    std::multimap<uint32_t, uint32_t> before, after;
    int tree = -1, checked = 0;
    {
      MimFile file(Path(name));
      ASSERT_EQ(file.Create(), 0);
      ASSERT_EQ(file.MakeTree("t", tree), 0);
      for (uint32_t n = 0; n < c.keys; ++n) ASSERT_EQ(file.Put(tree, 2 * n, n), 0);
      before = file.Walk(tree);
      const uint32_t changed = c.insert ? 2 * c.keys + 1 : 2 * (c.keys / 2);
      MimCursor cursor;
      const std::string key = Key(changed);
      unsigned char data[4];
      uint32_t length = 4;
      if (!c.insert) {
        ASSERT_EQ(file.mim.SearchData(nullptr, tree, cursor, 8, Bytes(key), length, data, 0, 0, 0), 0);
      }
      bksport::InjectFaultOnFile(bksport::Call::kWrite, c.nth, bksport::Fault::kFail, EIO, name.c_str());
      const int answer = c.insert ? file.Put(tree, changed, 7) : file.mim.Delete(nullptr, cursor, 0);
      bksport::ClearFaults();
      EXPECT_EQ(answer, -308);
      after = before;
      if (c.stands && c.insert) after.emplace(changed, 7);
      if (c.stands && !c.insert) after.erase(changed);
      EXPECT_TRUE(file.Walk(tree) == after);
      checked = file.mim.CheckTree(nullptr, tree);
      if (c.stands) {
        EXPECT_NE(file.mim.Tree(tree)->Cache()->DirtyCount(), 0u);
      } else {
        EXPECT_EQ(file.mim.NumberOfEntries(nullptr, tree), c.keys);
        EXPECT_EQ(file.mim.CheckTree(nullptr, tree), 0);
      }
      ASSERT_EQ(file.mim.Close(), 0);
    }
    // Reopened, the file holds the tree as it was in memory, and every
    // entry is found from the root.
    MimFile file(Path(name));
    uint32_t trees = 0, count = 1;
    membdsc_t member{};
    ASSERT_EQ(file.Open(trees), 0);
    ASSERT_EQ(file.mim.ImOpen(nullptr, -1, "t", count, &member, tree, 64), 0);
    EXPECT_TRUE(file.Walk(tree) == after);
    uint32_t missing = 0;
    for (const auto& entry : after) {
      MimCursor cursor;
      const std::string key = Key(entry.first);
      unsigned char data[4];
      uint32_t length = 4;
      if (file.mim.SearchData(nullptr, tree, cursor, 8, Bytes(key), length, data, 0, 0, 0) != 0) ++missing;
    }
    EXPECT_EQ(missing, 0u);
    EXPECT_EQ(file.mim.CheckTree(nullptr, tree), checked);
  }
}

// Closing the file writes every tree's changed nodes. A tree whose nodes
// cannot be written loses those changes with the close: the close answers
// the write's failure and reports the tree as a damaged index record (its
// first node not written), as a damaged node read is reported.
TEST_F(MimTest, AFileClosedWithNodesItCannotWriteReportsTheDamage) {
  MimFile file(Path());
  ASSERT_EQ(file.Create(), 0);
  int tree = -1;
  ASSERT_EQ(file.MakeTree("t", tree), 0);
  for (uint32_t n = 0; n < 1640; ++n) ASSERT_EQ(file.Put(tree, 2 * n, n), 0);
  // An insert that grows the root, whose root cannot be written: it stays changed.
  bksport::InjectFaultOnFile(bksport::Call::kWrite, 6, bksport::Fault::kFail, EIO, "objects.idx");
  EXPECT_EQ(file.Put(tree, 5000, 1), -308);
  bksport::ClearFaults();
  ASSERT_EQ(file.mim.Tree(tree)->Cache()->DirtyCount(), 1u);
  const uint32_t root = file.mim.Tree(tree)->Tree()->root;
  file.sink.codes.clear();
  bksport::InjectFaultOnFile(bksport::Call::kWrite, 1, bksport::Fault::kFail, EIO, "objects.idx");
  EXPECT_EQ(file.mim.Close(), -308);
  bksport::ClearFaults();
  EXPECT_FALSE(file.mim.IsOpen());
  EXPECT_EQ(file.sink.codes, std::vector<int32_t>{X_CORRUPTED_RECORD_EVENT});
  ASSERT_FALSE(file.sink.blocks.empty());
  EXPECT_EQ(file.sink.blocks.back(), root);
  EXPECT_EQ(file.sink.marks.back(), X_MARK_EXISTING_NODE);
  EXPECT_EQ(file.sink.families.back(), X_FAMILY_CORRUPTED_INDEX_RECORD);
}

// A change whose header write failed leaves the header due; closing the
// file writes it, so that the reopened file holds the trees' counts.
TEST_F(MimTest, AHeaderLeftDueIsWrittenByTheClose) {
  MimFile file(Path());
  ASSERT_EQ(file.Create(), 0);
  int tree = -1;
  ASSERT_EQ(file.MakeTree("t", tree), 0);
  for (uint32_t n = 0; n < 5; ++n) ASSERT_EQ(file.Put(tree, n, n), 0);
  // The insert writes its leaf, then the header.
  bksport::InjectFaultOnFile(bksport::Call::kWrite, 2, bksport::Fault::kFail, EIO, "objects.idx");
  EXPECT_EQ(file.Put(tree, 9, 9), -308);
  bksport::ClearFaults();
  file.sink.codes.clear();
  ASSERT_EQ(file.mim.Close(), 0);
  EXPECT_TRUE(file.sink.codes.empty());
  uint32_t trees = 0, count = 1;
  membdsc_t member{};
  ASSERT_EQ(file.Open(trees), 0);
  ASSERT_EQ(file.mim.ImOpen(nullptr, -1, "t", count, &member, tree, 64), 0);
  EXPECT_EQ(file.Walk(tree).size(), 6u);
  EXPECT_EQ(file.mim.NumberOfEntries(nullptr, tree), 6u);
  EXPECT_EQ(file.mim.CheckTree(nullptr, tree), 0);
}

// A close that cannot write the header left due answers the failure and
// reports the header as a damaged index record.
TEST_F(MimTest, AHeaderThatTheCloseCannotWriteIsReported) {
  MimFile file(Path());
  ASSERT_EQ(file.Create(), 0);
  int tree = -1;
  ASSERT_EQ(file.MakeTree("t", tree), 0);
  bksport::InjectFaultOnFile(bksport::Call::kWrite, 2, bksport::Fault::kFail, EIO, "objects.idx");
  EXPECT_EQ(file.Put(tree, 1, 1), -308);
  file.sink.codes.clear();
  bksport::InjectFaultOnFile(bksport::Call::kWrite, 1, bksport::Fault::kFail, EIO, "objects.idx");
  EXPECT_EQ(file.mim.Close(), -308);
  bksport::ClearFaults();
  EXPECT_EQ(file.sink.codes, std::vector<int32_t>{X_CORRUPTED_RECORD_EVENT});
  ASSERT_FALSE(file.sink.marks.empty());
  EXPECT_EQ(file.sink.marks.back(), X_MARK_HEADER);
}

// A delete that takes a tree from two levels to one leaves the root with
// its only child's entries and frees the child's record. A write of that
// step that fails, or a power failure after the root's write, leaves the
// file's root leading to a whole tree: reopened, the tree holds every entry
// left, each found from the root, also once another tree's nodes took the
// records freed meanwhile.
TEST_F(MimTest, ATreeThatShrinksWhileItsRootWriteFailsStaysWhole) {
  const auto depth = [](MimFile& file, int tree) {
    XCheckResults results;
    file.mim.Tree(tree)->Check(nullptr, results, nullptr);
    return results.leafDepth;
  };
  // Keys 0, 2, 4, ... up to the insert that grows the root leaf.
  uint32_t keys = 0;
  const auto fill = [&](MimFile& file, int& tree) {
    ASSERT_EQ(file.Create(), 0);
    ASSERT_EQ(file.MakeTree("t", tree), 0);
    for (uint32_t n = 0; n < keys || (keys == 0 && (n == 0 || depth(file, tree) == 1u)); ++n)
      ASSERT_EQ(file.Put(tree, 2 * n, n), 0);
    if (keys == 0) keys = static_cast<uint32_t>(file.Walk(tree).size());
  };
  const auto erase = [](MimFile& file, int tree, uint32_t number) {
    MimCursor cursor;
    const std::string key = Key(number);
    unsigned char data[4];
    uint32_t length = 4;
    int result = file.mim.SearchData(nullptr, tree, cursor, 8, Bytes(key), length, data, 0, 0, 0);
    return result == 0 ? file.mim.Delete(nullptr, cursor, 0) : result;
  };
  const auto missing = [](MimFile& file, int tree, const std::multimap<uint32_t, uint32_t>& entries) {
    uint32_t lost = 0;
    for (const auto& entry : entries) {
      MimCursor cursor;
      const std::string key = Key(entry.first);
      unsigned char data[4];
      uint32_t length = 4;
      if (file.mim.SearchData(nullptr, tree, cursor, 8, Bytes(key), length, data, 0, 0, 0) != 0) ++lost;
    }
    return lost;
  };
  // Without faults: the deletes from the front, the last of them shrinking
  // the tree; the entries left after it.
  uint32_t deletes = 0;
  {
    MimFile file(Path("plain.idx"));
    int tree = -1;
    fill(file, tree);
    ASSERT_EQ(depth(file, tree), 2u);
    while (depth(file, tree) == 2u && deletes < keys) ASSERT_EQ(erase(file, tree, 2 * deletes++), 0);
    ASSERT_EQ(depth(file, tree), 1u);
    ASSERT_EQ(file.mim.Close(), 0);
  }
  // The shrinking delete makes 11 writes on its way up (the leaves, the
  // freed leaf), then the shrink's: the root (12), the freeing of the
  // child's record (13 to 17) and the file's header (18). A write that fails
  // is followed by the close; a power failure after the root's write (no
  // later write reaching the file) ends the process.
  std::multimap<uint32_t, uint32_t> after;
  for (uint32_t n = deletes; n < keys; ++n) after.emplace(2 * n, n);
  for (int nth = 12; nth <= 18; ++nth) {
    for (bool closed : {true, false}) {
      if (!closed && nth == 12) continue;
      SCOPED_TRACE("write " + std::to_string(nth) + (closed ? " fails, closed" : ": the power fails"));
      const std::string name = "shrink" + std::to_string(nth) + (closed ? "c" : "e") + ".idx";
      int tree = -1;
      // The change and the close run in a child process. Where the power
      // fails, that write and every later one fail, and the process ends
      // without a close.
      const int code = InChild([&]() {
        MimFile file(Path(name));
        fill(file, tree);
        for (uint32_t n = 0; n + 1 < deletes; ++n)
          if (erase(file, tree, 2 * n) != 0) return 1;
        bksport::InjectFaultOnFile(bksport::Call::kWrite, nth, closed ? bksport::Fault::kFail : bksport::Fault::kPowerLoss,
                                   closed ? EIO : 0, name.c_str());
        const int answer = erase(file, tree, 2 * (deletes - 1));
        if (!closed) _exit(answer == -308 ? 0 : 2);
        bksport::ClearFaults();
        if (answer != -308) return 2;
        if (file.Walk(tree) != after) return 3;
        if (closed && file.mim.Close() != 0) return 4;
        return 0;
      });
      ASSERT_EQ(code, 0);
      MimFile file(Path(name));
      uint32_t trees = 0, count = 1;
      membdsc_t member{};
      ASSERT_EQ(file.Open(trees), 0);
      ASSERT_EQ(file.mim.ImOpen(nullptr, -1, "t", count, &member, tree, 64), 0);
      EXPECT_TRUE(file.Walk(tree) == after);
      EXPECT_EQ(missing(file, tree, after), 0u);
      const int checked = file.mim.CheckTree(nullptr, tree);
      // Another tree's nodes take the records the file freed meanwhile.
      int other = -1;
      ASSERT_EQ(file.MakeTree("u", other), 0);
      for (uint32_t n = 0; n < 2 * keys; ++n) ASSERT_EQ(file.Put(other, n, n), 0);
      EXPECT_EQ(file.mim.CheckTree(nullptr, other), 0);
      EXPECT_TRUE(file.Walk(tree) == after);
      EXPECT_EQ(missing(file, tree, after), 0u);
      EXPECT_EQ(file.mim.CheckTree(nullptr, tree), checked);
    }
  }
}

namespace {

// The tree's check figures (the check's answer in `answer`).
XCheckResults Checked(MimFile& file, int tree, int* answer = nullptr) {
  XCheckResults results;
  const int checked = file.mim.Tree(tree)->Check(nullptr, results, nullptr);
  if (answer != nullptr) *answer = checked;
  return results;
}

// The delete of key `number` (as MimFile::Put makes it) by a search.
int Erase(MimFile& file, int tree, uint32_t number) {
  MimCursor cursor;
  const std::string key = Key(number);
  unsigned char data[4];
  uint32_t length = 4;
  int result = file.mim.SearchData(nullptr, tree, cursor, 8, Bytes(key), length, data, 0, 0, 0);
  return result == 0 ? file.mim.Delete(nullptr, cursor, 0) : result;
}

// The keys of `entries` that a search from the root does not find.
uint32_t Missing(MimFile& file, int tree, const std::multimap<uint32_t, uint32_t>& entries) {
  uint32_t lost = 0;
  for (const auto& entry : entries) {
    MimCursor cursor;
    const std::string key = Key(entry.first);
    unsigned char data[4];
    uint32_t length = 4;
    if (file.mim.SearchData(nullptr, tree, cursor, 8, Bytes(key), length, data, 0, 0, 0) != 0) ++lost;
  }
  return lost;
}

}  // namespace

// A delete whose leaf falls short merges it into a sibling, which may leave
// its parent short in turn and merge that too (and shrink the tree). The
// emptied node's record is freed only once the nodes that named it are
// written: a power failure at any write of the delete leaves a file whose
// root leads to every entry left, also once another tree's nodes took the
// records freed. From the parent's write on, the check accepts the tree
// (its counts aside, which the header written last holds); before it, the
// sibling holds the moved entries while the file's parent still leads to
// the emptied node's old record, which the check meets as well.
TEST_F(MimTest, AMergingDeleteCutByAPowerFailureLeavesEveryKeyFound) {
  struct Case {
    const char* name;
    uint32_t keys;    // keys 0, 2, 4, ... before the deletes
    uint32_t first;   // the deletes go on from key 2 * first upwards
    bool level;       // the delete looked for takes a level off (else frees a leaf)
    int sound;        // the first write from which the file's tree is sound
  } cases[] = {
      // Towards the left sibling: the sibling (1), its link (2), the next
      // leaf's link (3), the parent (4), then the freed record and the
      // header.
      {"a leaf merged into its left sibling", 200, 100, false, 5},
      // At the tree's front, up to the merge of the two inner nodes under
      // the root and the shrink: the right sibling (1), its link (2), the
      // inner node's sibling (3), the root (4), then the freed records.
      {"inner nodes merged, the tree shrinking", 1700, 0, true, 5},
  };
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto fill = [&](MimFile& file, int& tree) {
      ASSERT_EQ(file.Create(), 0);
      ASSERT_EQ(file.MakeTree("t", tree), 0);
      for (uint32_t n = 0; n < c.keys; ++n) ASSERT_EQ(file.Put(tree, 2 * n, n), 0);
    };
    // Without faults: the deletes up to the one looked for, and its writes.
    uint32_t deletes = 0;
    long writes = 0;
    {
      MimFile file(Path("plain" + std::to_string(made) + ".idx"));
      int tree = -1;
      fill(file, tree);
      const XCheckResults start = Checked(file, tree);
      for (;;) {
        ASSERT_LT(c.first + deletes, c.keys);
        uint32_t trees = 0, count = 1;
        membdsc_t member{};
        ASSERT_EQ(file.mim.Close(), 0);
        ASSERT_EQ(file.Open(trees), 0);
        ASSERT_EQ(file.mim.ImOpen(nullptr, -1, "t", count, &member, tree, 64), 0);
        const long before = bksport::CallCount(bksport::Call::kWrite);
        ASSERT_EQ(Erase(file, tree, 2 * (c.first + deletes++)), 0);
        writes = bksport::CallCount(bksport::Call::kWrite) - before;
        const XCheckResults now = Checked(file, tree);
        if (c.level ? now.leafDepth < start.leafDepth : now.nodes < start.nodes) break;
      }
      ASSERT_EQ(file.mim.CheckTree(nullptr, tree), 0);
    }
    ASSERT_GE(writes, c.sound);
    std::multimap<uint32_t, uint32_t> after;
    for (uint32_t n = 0; n < c.keys; ++n)
      if (n < c.first || n >= c.first + deletes) after.emplace(2 * n, n);
    for (int nth = 1; nth <= writes; ++nth) {
      SCOPED_TRACE("the power fails at write " + std::to_string(nth) + " of " + std::to_string(writes));
      const std::string name = "merge" + std::to_string(made) + "-" + std::to_string(nth) + ".idx";
      int tree = -1;
      const int code = InChild([&]() {
        MimFile file(Path(name));
        fill(file, tree);
        for (uint32_t n = 0; n + 1 < deletes; ++n)
          if (Erase(file, tree, 2 * (c.first + n)) != 0) return 1;
        // Closed and opened again: the delete's writes are all the file meets.
        uint32_t trees = 0, count = 1;
        membdsc_t member{};
        if (file.mim.Close() != 0 || file.Open(trees) != 0 ||
            file.mim.ImOpen(nullptr, -1, "t", count, &member, tree, 64) != 0)
          return 3;
        bksport::InjectFaultOnFile(bksport::Call::kWrite, nth, bksport::Fault::kPowerLoss, 0, name.c_str());
        Erase(file, tree, 2 * (c.first + deletes - 1));
        _exit(bksport::PowerLost() ? 0 : 2);
      });
      ASSERT_EQ(code, 0);
      MimFile file(Path(name));
      uint32_t trees = 0, count = 1;
      membdsc_t member{};
      ASSERT_EQ(file.Open(trees), 0);
      ASSERT_EQ(file.mim.ImOpen(nullptr, -1, "t", count, &member, tree, 64), 0);
      EXPECT_EQ(Missing(file, tree, after), 0u);
      const int checked = file.mim.CheckTree(nullptr, tree);
      if (nth >= c.sound) {
        EXPECT_TRUE(checked == 0 || checked == ERR_X_CHECK_COUNTS) << checked;
      }
      // Another tree's nodes take the records the file freed meanwhile.
      int other = -1;
      ASSERT_EQ(file.MakeTree("u", other), 0);
      for (uint32_t n = 0; n < 400; ++n) ASSERT_EQ(file.Put(other, n, n), 0);
      EXPECT_EQ(file.mim.CheckTree(nullptr, other), 0);
      EXPECT_EQ(Missing(file, tree, after), 0u);
      EXPECT_EQ(file.mim.CheckTree(nullptr, tree), checked);
    }
    ++made;
  }
}

// Outside a file transaction each change writes its nodes at once. A change
// of several nodes whose write fails after others of it were written cannot
// be taken back: the change stands in memory, the nodes not written stay
// dirty, and the answer is the write's failure (-308). The tree's counts
// follow what stands, so that the check accepts the tree in memory, and the
// close writes the nodes left: reopened, the file holds the tree as memory
// had it. A change whose failing write came first is taken back instead,
// and so is an insert whose split's parent cannot get the record of its own
// split (or the root the record of its growth): the splits below it, which
// stand written, are taken back, their new nodes' records freed. The
// records of nodes that a merge or a shrink emptied are freed once the
// nodes that named them are written (here at the close): reopened, the
// file holds no record the tree does not lead to, also where a free met
// the failure (the close frees the record again). Each case fails each
// write of its change in turn.
TEST_F(MimTest, AChangeWhoseLaterNodeWriteFailsStandsAndIsCounted) {
  struct Case {
    const char* name;
    uint32_t keys;   // keys 0, 2, 4, ... before the change
    uint32_t first;  // an insert of key 2 * first + 1; or deletes from key 2 * first up
    bool insert;
    bool level;      // the delete looked for takes a level off (else frees a leaf)
    int freed;       // the change's first write that frees a record (0: none)
  } cases[] = {
      {"an insert that splits its leaf", 200, 50, true, false, 0},
      {"an insert that splits the root and grows it", 1640, 300, true, false, 0},
      {"an insert that splits an inner node", 4100, 0, true, false, 0},
      {"a delete that merges a leaf", 200, 100, false, false, 5},
      {"a delete that merges inner nodes and shrinks the tree", 1700, 0, false, true, 5},
  };
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto open = [](MimFile& file, int& tree) {
      uint32_t trees = 0, count = 1;
      membdsc_t member{};
      if (file.Open(trees) != 0) return -1;
      return file.mim.ImOpen(nullptr, -1, "t", count, &member, tree, 64);
    };
    // The tree before the change (closed, so that the change's writes are
    // all the file meets), made once and copied for each write failed.
    uint32_t deletes = 1;
    std::multimap<uint32_t, uint32_t> before, after;
    const std::string made0 = Path("changing" + std::to_string(made) + ".idx");
    long writes = 0;
    {
      MimFile file(made0);
      int tree = -1;
      ASSERT_EQ(file.Create(), 0);
      ASSERT_EQ(file.MakeTree("t", tree), 0);
      for (uint32_t n = 0; n < c.keys; ++n) ASSERT_EQ(file.Put(tree, 2 * n, n), 0);
      const XCheckResults start = Checked(file, tree);
      if (!c.insert) {
        // The deletes up to the one looked for; all but it belong to the
        // tree before.
        MimFile probe(Path("probe" + std::to_string(made) + ".idx"));
        int other = -1;
        ASSERT_EQ(probe.Create(), 0);
        ASSERT_EQ(probe.MakeTree("t", other), 0);
        for (uint32_t n = 0; n < c.keys; ++n) ASSERT_EQ(probe.Put(other, 2 * n, n), 0);
        for (deletes = 1;; ++deletes) {
          ASSERT_LT(c.first + deletes, c.keys);
          ASSERT_EQ(Erase(probe, other, 2 * (c.first + deletes - 1)), 0);
          const XCheckResults now = Checked(probe, other);
          if (c.level ? now.leafDepth < start.leafDepth : now.nodes < start.nodes) break;
        }
        for (uint32_t n = 0; n + 1 < deletes; ++n) ASSERT_EQ(Erase(file, tree, 2 * (c.first + n)), 0);
      }
      before = file.Walk(tree);
      ASSERT_EQ(file.mim.Close(), 0);
    }
    after = before;
    if (c.insert)
      after.emplace(2 * c.first + 1, 7);
    else
      after.erase(2 * (c.first + deletes - 1));
    const auto change = [&](MimFile& file, int tree) {
      return c.insert ? file.Put(tree, 2 * c.first + 1, 7) : Erase(file, tree, 2 * (c.first + deletes - 1));
    };
    uint32_t unreached = UINT32_MAX;
    const auto copy = [&](const std::string& to) {
      std::ifstream in(made0, std::ios::binary);
      std::ofstream out(to, std::ios::binary | std::ios::trunc);
      out << in.rdbuf();
    };
    {
      const std::string name = "changing" + std::to_string(made) + "-0.idx";
      copy(Path(name));
      MimFile file(Path(name));
      int tree = -1;
      ASSERT_EQ(open(file, tree), 0);
      unreached = Unreached(file, tree);
      const long calls = bksport::CallCount(bksport::Call::kWrite);
      ASSERT_EQ(change(file, tree), 0);
      writes = bksport::CallCount(bksport::Call::kWrite) - calls;
      ASSERT_TRUE(file.Walk(tree) == after);
      ASSERT_EQ(file.mim.CheckTree(nullptr, tree), 0);
    }
    ASSERT_GT(writes, 3);
    ASSERT_NE(unreached, UINT32_MAX);
    for (int nth = 1; nth <= writes; ++nth) {
      SCOPED_TRACE("write " + std::to_string(nth) + " of " + std::to_string(writes) + " fails");
      const std::string name = "changing" + std::to_string(made) + "-" + std::to_string(nth) + ".idx";
      copy(Path(name));
      std::multimap<uint32_t, uint32_t> now;
      {
        MimFile file(Path(name));
        int tree = -1;
        ASSERT_EQ(open(file, tree), 0);
        bksport::InjectFaultOnFile(bksport::Call::kWrite, nth, bksport::Fault::kFail, EIO, name.c_str());
        const int answer = change(file, tree);
        bksport::ClearFaults();
        EXPECT_EQ(answer, -308);
        now = file.Walk(tree);
        EXPECT_TRUE(now == before || now == after);
        EXPECT_EQ(Missing(file, tree, now), 0u);
        EXPECT_EQ(file.mim.NumberOfEntries(nullptr, tree), now.size());
        EXPECT_EQ(file.mim.CheckTree(nullptr, tree), 0);
        ASSERT_EQ(file.mim.Close(), 0);
      }
      MimFile file(Path(name));
      int tree = -1;
      ASSERT_EQ(open(file, tree), 0);
      EXPECT_TRUE(file.Walk(tree) == now);
      EXPECT_EQ(Missing(file, tree, now), 0u);
      EXPECT_EQ(file.mim.NumberOfEntries(nullptr, tree), now.size());
      EXPECT_EQ(file.mim.CheckTree(nullptr, tree), 0);
      ExpectLeftOver(Unreached(file, tree), unreached, nth, c.freed);
    }
    ++made;
  }
}

// A change of a key's values outside a file transaction writes the list's
// nodes and the key's leaf. A write of it that fails answers -308 and
// leaves the key with the values it held before or those after the
// change; the counts follow the values that stand, so that the check
// accepts the tree, and reopened after the close the file holds the same
// values, and no record that the tree does not lead to (a new list taken
// back, a duplicate tree's node split off or merged away, nor one whose
// free met the failure, which the close frees again). Each case fails each
// write of its change in turn.
TEST_F(MimTest, AValueChangeWhoseNodeWriteFailsKeepsTheCountsOfWhatStands) {
  const auto put = [](MimFile& file, int tree, uint32_t key, uint32_t value) {
    const std::string k = Key(key), v = Value(value, key);
    return file.mim.Insert(nullptr, tree, nullptr, 8, Bytes(k), kDupValueLength, Bytes(v));
  };
  const auto remove = [](MimFile& file, int tree, uint32_t key, uint32_t value, int mode) {
    MimCursor cursor;
    const std::string k = Key(key);
    std::string v = Value(value, key);
    uint32_t length = kDupValueLength;
    int result = file.mim.SearchData(nullptr, tree, cursor, 8, Bytes(k), length,
                                     reinterpret_cast<unsigned char*>(&v[0]), X_SEARCH_POSITION_VALUE, 0, 0);
    return result == 0 ? file.mim.Delete(nullptr, cursor, mode) : result;
  };
  // The value whose insert into key 3's tree grows its root (4: the first
  // time, its root leaf full; 5: the second time, its inner root full).
  uint32_t grow = 0;
  struct Case {
    const char* name;
    int trees;  // the lists become trees first (2: and key 7's values 0, 2, .. 46 go, its first leaf at the minimum;
                // 3: and its values 301, 303, .. 367 go in, filling the leaf they join;
                // 4, 5: and key 3's values 7, 8, .. before `grow` go in)
    std::function<int(MimFile&, int)> change;
    uint32_t key, added, removed;  // the key and the value added (removed; 2000: all), else 1000
    int freed = 0;  // the change's first write that frees a record (0: none)
  } cases[] = {
      {"a second value: a list", false, [&](MimFile& f, int t) { return put(f, t, 9, 2); }, 9, 2, 1000},
      {"a value into a list node", false, [&](MimFile& f, int t) { return put(f, t, 3, 7); }, 3, 7, 1000},
      {"a value into a full list node", false, [&](MimFile& f, int t) { return put(f, t, 7, 101); }, 7, 101, 1000},
      {"a value out of a list of two", false, [&](MimFile& f, int t) { return remove(f, t, 3, 5, 0); }, 3, 1000, 5, 3},
      {"a value out of a long list", false, [&](MimFile& f, int t) { return remove(f, t, 7, 100, 0); }, 7, 1000,
       100},
      {"a new key", false, [&](MimFile& f, int t) { return put(f, t, 11, 4); }, 11, 4, 1000},
      {"a key with its list", false, [&](MimFile& f, int t) { return remove(f, t, 7, 100, X_DELETE_KEY); }, 7, 1000,
       2000, 2},
      {"a value into a duplicate tree", true, [&](MimFile& f, int t) { return put(f, t, 7, 101); }, 7, 101, 1000},
      {"a value out of a duplicate tree of two", true, [&](MimFile& f, int t) { return remove(f, t, 3, 5, 0); }, 3,
       1000, 5, 2},
      {"a key with its tree", true, [&](MimFile& f, int t) { return remove(f, t, 7, 100, X_DELETE_KEY); }, 7, 1000,
       2000, 2},
      {"a value out of a duplicate tree of many", true, [&](MimFile& f, int t) { return remove(f, t, 7, 100, 0); }, 7,
       1000, 100, 4},
      {"a value out of a duplicate tree of many, its leaf merging", 2,
       [&](MimFile& f, int t) { return remove(f, t, 7, 48, 0); }, 7, 1000, 48, 4},
      {"a value into a duplicate tree of many, its leaf splitting", 3,
       [&](MimFile& f, int t) { return put(f, t, 7, 369); }, 7, 369, 1000},
      {"a value into a duplicate tree, its root leaf splitting", 4,
       [&](MimFile& f, int t) { return put(f, t, 3, grow); }, 3, 0, 1000},
      {"a value into a duplicate tree, its inner root splitting", 5,
       [&](MimFile& f, int t) { return put(f, t, 3, grow); }, 3, 0, 1000},
  };
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DupPicture before;
    const std::string original = Path("values" + std::to_string(made) + ".idx");
    if (c.trees >= 4) {
      // Found on a file of its own: the insert that adds two nodes or more
      // (the new root and the nodes split off) for the (trees - 3)th time.
      MimFile probe(Path("values" + std::to_string(made) + "-probe.idx"));
      int tree = -1;
      ASSERT_EQ(MakeDupTree(probe, tree), 0);
      ASSERT_EQ(probe.mim.ConvertDupListToTree(nullptr, tree), 0);
      int grown = 0;
      for (grow = 7; grown < c.trees - 3; ++grow) {
        ASSERT_LT(grow, 5000u);
        const uint32_t nodes = Checked(probe, tree).nodes;
        ASSERT_EQ(put(probe, tree, 3, grow), 0);
        if (Checked(probe, tree).nodes >= nodes + 2) ++grown;
      }
      --grow;
    }
    const uint32_t added = c.trees >= 4 ? grow : c.added;
    {
      MimFile file(original);
      int tree = -1;
      ASSERT_EQ(MakeDupTree(file, tree), 0);
      if (c.trees) {
        ASSERT_EQ(file.mim.ConvertDupListToTree(nullptr, tree), 0);
      }
      for (uint32_t value = 0; c.trees == 2 && value < 48; value += 2) ASSERT_EQ(remove(file, tree, 7, value, 0), 0);
      for (uint32_t value = 301; c.trees == 3 && value < 369; value += 2) ASSERT_EQ(put(file, tree, 7, value), 0);
      for (uint32_t value = 7; c.trees >= 4 && value < grow; ++value) ASSERT_EQ(put(file, tree, 3, value), 0);
      before = TakeDups(file, tree);
    }
    DupPicture after = before;
    auto& values = after.values[c.key];
    if (added != 1000) values.insert(std::lower_bound(values.begin(), values.end(), added), added);
    if (c.removed == 2000) after.values.erase(c.key);
    if (c.removed < 1000) values.erase(std::find(values.begin(), values.end(), c.removed));
    const auto copy = [&](const std::string& to) {
      std::ifstream in(original, std::ios::binary);
      std::ofstream out(to, std::ios::binary | std::ios::trunc);
      out << in.rdbuf();
    };
    long writes = 0;
    uint32_t unreached = UINT32_MAX;
    {
      const std::string name = "values" + std::to_string(made) + "-0.idx";
      copy(Path(name));
      MimFile file(Path(name));
      int tree = -1;
      ASSERT_EQ(OpenDupTree(file, tree), 0);
      const uint32_t nodes = Checked(file, tree).nodes;
      unreached = Unreached(file, tree);
      const long calls = bksport::CallCount(bksport::Call::kWrite);
      ASSERT_EQ(c.change(file, tree), 0);
      writes = bksport::CallCount(bksport::Call::kWrite) - calls;
      if (c.trees >= 3) {
        // A leaf split off; and a new root; and an inner node split off.
        ASSERT_EQ(Checked(file, tree).nodes, nodes + static_cast<uint32_t>(c.trees - 2));
      }
      ASSERT_TRUE(TakeDups(file, tree) == after) << Text(TakeDups(file, tree));
      ASSERT_EQ(file.mim.CheckTree(nullptr, tree), 0);
    }
    for (int nth = 1; nth <= writes; ++nth) {
      SCOPED_TRACE("write " + std::to_string(nth) + " of " + std::to_string(writes) + " fails");
      const std::string name = "values" + std::to_string(made) + "-" + std::to_string(nth) + ".idx";
      copy(Path(name));
      DupPicture now;
      {
        MimFile file(Path(name));
        int tree = -1;
        ASSERT_EQ(OpenDupTree(file, tree), 0);
        bksport::InjectFaultOnFile(bksport::Call::kWrite, nth, bksport::Fault::kFail, EIO, name.c_str());
        const int answer = c.change(file, tree);
        bksport::ClearFaults();
        EXPECT_EQ(answer, -308);
        now = TakeDups(file, tree);
        EXPECT_TRUE(now == before || now == after) << Text(now);
        EXPECT_EQ(file.mim.CheckTree(nullptr, tree), 0);
        ASSERT_EQ(file.mim.Close(), 0);
      }
      MimFile file(Path(name));
      int tree = -1;
      ASSERT_EQ(OpenDupTree(file, tree), 0);
      EXPECT_TRUE(TakeDups(file, tree) == now) << Text(TakeDups(file, tree));
      EXPECT_EQ(file.mim.CheckTree(nullptr, tree), 0);
      ExpectLeftOver(Unreached(file, tree), unreached, nth, c.freed);
    }
    ++made;
  }
}

// A tree whose node cache keeps no released node writes a changed node as
// it is released. A root that a failed write kept dirty and whose write at
// the release fails as well stays in the cache, dirty, for the tree's next
// write-back (here its next release): the insert answers the failure, the
// tree holds every key with its count, and the reopened file holds the same
// tree.
TEST_F(MimTest, ANodeCacheWithoutRoomKeepsARootItCannotWrite) {
  MimFile file(Path());
  ASSERT_EQ(file.Create(), 0);
  int tree = -1;
  ASSERT_EQ(file.mim.ImCreate(nullptr, "t", 498, 498, 0, 4, 1, &file.member, tree, 0), 0);
  for (uint32_t n = 0; n < 1640; ++n) ASSERT_EQ(file.Put(tree, 2 * n, n), 0);
  ASSERT_EQ(Checked(file, tree).leafDepth, 1u);
  // The insert that grows the root writes its root sixth; the power fails
  // there, so that the release's write of the root fails too.
  bksport::InjectFaultOnFile(bksport::Call::kWrite, 6, bksport::Fault::kPowerLoss, 0, "objects.idx");
  EXPECT_EQ(file.Put(tree, 5001, 7), -308);
  EXPECT_TRUE(bksport::PowerLost());
  bksport::ClearFaults();
  // The root is held in the cache, changed; the next release of it writes it.
  EXPECT_EQ(file.mim.Tree(tree)->Cache()->DirtyCount(), 1u);
  EXPECT_EQ(Checked(file, tree).leafDepth, 2u);
  std::multimap<uint32_t, uint32_t> entries = file.Walk(tree);
  EXPECT_EQ(entries.size(), 1641u);
  EXPECT_EQ(Missing(file, tree, entries), 0u);
  EXPECT_EQ(file.mim.NumberOfEntries(nullptr, tree), 1641u);
  EXPECT_EQ(file.mim.CheckTree(nullptr, tree), 0);
  ASSERT_EQ(file.mim.Close(), 0);
  uint32_t trees = 0, count = 1;
  membdsc_t member{};
  ASSERT_EQ(file.Open(trees), 0);
  ASSERT_EQ(file.mim.ImOpen(nullptr, -1, "t", count, &member, tree, 0), 0);
  EXPECT_TRUE(file.Walk(tree) == entries);
  EXPECT_EQ(Missing(file, tree, entries), 0u);
  EXPECT_EQ(file.mim.CheckTree(nullptr, tree), 0);
}

// The same root, still changed, released while the file refuses the
// write, whatever the refusal: the release answers it and keeps the root
// changed in the cache, and the close writes it.
TEST_F(MimTest, ANodeCacheWithoutRoomAnswersTheRefusedWriteOfAReleasedNode) {
  struct Case {
    const char* name;
    int error;   // the write's system error
    int answer;  // the release's
  } cases[] = {
      {"the device fails", EIO, -308},
      {"access is refused", EACCES, -305},
      {"the file is read-only", EROFS, -309},
  };
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "refused" + std::to_string(made++) + ".idx";
    MimFile file(Path(name));
    ASSERT_EQ(file.Create(), 0);
    int tree = -1;
    ASSERT_EQ(file.mim.ImCreate(nullptr, "t", 498, 498, 0, 4, 1, &file.member, tree, 0), 0);
    for (uint32_t n = 0; n < 1640; ++n) ASSERT_EQ(file.Put(tree, 2 * n, n), 0);
    bksport::InjectFaultOnFile(bksport::Call::kWrite, 6, bksport::Fault::kPowerLoss, 0, name.c_str());
    EXPECT_EQ(file.Put(tree, 5001, 7), -308);
    bksport::ClearFaults();
    XObjMgr* cache = file.mim.Tree(tree)->Cache();
    ASSERT_EQ(cache->DirtyCount(), 1u);
    int error = 0;
    XObj* root = cache->GetObj(nullptr, file.mim.Tree(tree)->GetRoot(), X_CLASS_INDEX, 0, error);
    ASSERT_NE(root, nullptr) << error;
    bksport::InjectFaultOnFile(bksport::Call::kWrite, 1, bksport::Fault::kFail, c.error, name.c_str());
    EXPECT_EQ(cache->Release(nullptr, root), c.answer);
    bksport::ClearFaults();
    EXPECT_EQ(cache->DirtyCount(), 1u);
    const std::multimap<uint32_t, uint32_t> entries = file.Walk(tree);
    EXPECT_EQ(entries.size(), 1641u);
    EXPECT_EQ(file.mim.CheckTree(nullptr, tree), 0);
    ASSERT_EQ(file.mim.Close(), 0);
    uint32_t trees = 0, count = 1;
    membdsc_t member{};
    ASSERT_EQ(file.Open(trees), 0);
    ASSERT_EQ(file.mim.ImOpen(nullptr, -1, "t", count, &member, tree, 0), 0);
    EXPECT_TRUE(file.Walk(tree) == entries);
    EXPECT_EQ(Missing(file, tree, entries), 0u);
    EXPECT_EQ(file.mim.CheckTree(nullptr, tree), 0);
  }
}

namespace {

// Takes `value` out of key `key`'s values (as MakeDupTree makes them).
int TakeValue(MimFile& file, int tree, uint32_t key, uint32_t value) {
  MimCursor cursor;
  const std::string k = Key(key);
  std::string v = Value(value, key);
  uint32_t length = kDupValueLength;
  int result = file.mim.SearchData(nullptr, tree, cursor, 8, Bytes(k), length,
                                   reinterpret_cast<unsigned char*>(&v[0]), X_SEARCH_POSITION_VALUE, 0, 0);
  return result == 0 ? file.mim.Delete(nullptr, cursor, 0) : result;
}

// The values of `picture` that a search of key and value does not find.
uint32_t MissingValues(MimFile& file, int tree, const DupPicture& picture) {
  uint32_t lost = 0;
  for (const auto& key : picture.values)
    for (uint32_t value : key.second) {
      MimCursor cursor;
      const std::string k = Key(key.first);
      std::string v = Value(value, key.first);
      uint32_t length = kDupValueLength;
      if (file.mim.SearchData(nullptr, tree, cursor, 8, Bytes(k), length, reinterpret_cast<unsigned char*>(&v[0]),
                              X_SEARCH_POSITION_VALUE, 0, 0) != 0)
        ++lost;
    }
  return lost;
}

void CopyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
}

// The duplicate trees of a value delete's sweeps: the file of MakeDupTree
// with its lists made trees, key 7's values `from`, `from` + 2, .. up to
// `upTo` taken out, closed; the delete takes `upTo` out of key 7. With `warm` the last
// `warm` of the values before `upTo` go in the session of the delete,
// before it, so that their changed nodes wait in the node cache. With
// `split` odd values from it on go in first, in the same session, up to
// the one whose leaf splits.
struct MergingDelete {
  const char* name;
  uint32_t upTo;
  uint32_t dropped;  // the nodes the delete takes off the file
  int sound;         // the first write from which the file's tree is sound
  uint32_t warm;
  uint32_t split;
  uint32_t from;
};

// The first leaf takes in its right neighbour (1), whose record the file's
// parent names until its own write (2) and the leaf after it links back to
// until its own (3): meanwhile the check meets the old links, while a walk
// passes every value once. Where the tree shrinks, the root is the parent,
// and the shrink writes it again. A leaf further on merges into its left
// neighbour (1), the parent then names it no more (2), and the leaf after
// it links back to the neighbour (3).
const MergingDelete kMergingDeletes[] = {
    {"a leaf merged into its neighbour", 48, 1, 4, 0, 0, 0},
    {"leaves merged, the tree shrinking to one leaf", 304, 2, 3, 0, 0, 0},
    {"a leaf merged into its left neighbour", 100, 1, 4, 0, 0, 100},
};

// The nodes that the deletes before changed are written with the merge's,
// the children before their parents. A leaf's split before them wrote its
// nodes, and the leaf's values that came in before it, at once: the values
// a merge's writes meet stand on file.
const MergingDelete kWarmMergingDeletes[] = {
    {"a leaf merged into its neighbour after other deletes", 48, 1, 1000, 23, 0, 0},
    {"leaves merged, the tree shrinking, after other deletes", 304, 2, 1000, 50, 0, 0},
    {"a leaf merged into its neighbour after a split", 48, 1, 1000, 0, 301, 0},
    {"a leaf merged into its neighbour after a split and other deletes", 48, 1, 1000, 23, 301, 0},
};

void WarmDeletes(MimFile& file, int tree, const MergingDelete& c) {
  const uint32_t nodes = Checked(file, tree).nodes;
  for (uint32_t value = c.split; c.split != 0 && Checked(file, tree).nodes == nodes; value += 2) {
    const std::string k = Key(7), v = Value(value, 7);
    ASSERT_EQ(file.mim.Insert(nullptr, tree, nullptr, 8, Bytes(k), kDupValueLength, Bytes(v)), 0);
  }
  for (uint32_t value = c.upTo - 2 * c.warm; value < c.upTo; value += 2) ASSERT_EQ(TakeValue(file, tree, 7, value), 0);
}

int MakeMergingDelete(const std::string& path, const MergingDelete& c) {
  MimFile file(path);
  int tree = -1;
  int result = MakeDupTree(file, tree);
  if (result == 0) result = file.mim.ConvertDupListToTree(nullptr, tree);
  for (uint32_t value = c.from; result == 0 && value < c.upTo - 2 * c.warm; value += 2)
    result = TakeValue(file, tree, 7, value);
  return result == 0 ? file.mim.Close() : result;
}

}  // namespace

// A value delete whose leaf of a duplicate tree falls short merges it into
// a neighbour, and may shrink the tree. Outside a file transaction the
// change's nodes are written before the records of the nodes it emptied are
// freed: a power failure at any write of the delete leaves a file where
// every value left is found, also once another tree's nodes took the
// records the file freed meanwhile; from the parent's write on it holds the
// values after the delete and its check accepts the tree (its counts aside,
// which the header written last holds).
TEST_F(MimTest, AMergingValueDeleteCutByAPowerFailureLeavesEveryValueFound) {
  std::vector<MergingDelete> cases(std::begin(kMergingDeletes), std::end(kMergingDeletes));
  cases.insert(cases.end(), std::begin(kWarmMergingDeletes), std::end(kWarmMergingDeletes));
  int made = 0;
  for (const MergingDelete& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string original = Path("merging" + std::to_string(made) + ".idx");
    ASSERT_EQ(MakeMergingDelete(original, c), 0);
    // `kept`: the values on file before the session that the delete leaves.
    DupPicture before, after, kept;
    long writes = 0;
    {
      const std::string name = "merging" + std::to_string(made) + "-0.idx";
      CopyFile(original, Path(name));
      MimFile file(Path(name));
      int tree = -1;
      ASSERT_EQ(OpenDupTree(file, tree), 0);
      kept = TakeDups(file, tree);
      WarmDeletes(file, tree, c);
      before = TakeDups(file, tree);
      const uint32_t nodes = Checked(file, tree).nodes;
      const long calls = bksport::CallCount(bksport::Call::kWrite);
      ASSERT_EQ(TakeValue(file, tree, 7, c.upTo), 0);
      writes = bksport::CallCount(bksport::Call::kWrite) - calls;
      ASSERT_EQ(Checked(file, tree).nodes, nodes - c.dropped);
      after = TakeDups(file, tree);
      ASSERT_EQ(file.mim.CheckTree(nullptr, tree), 0);
    }
    for (auto& key : kept.values) {
      const std::vector<uint32_t>& left = after.values[key.first];
      key.second.erase(std::remove_if(key.second.begin(), key.second.end(),
                                      [&](uint32_t v) { return std::find(left.begin(), left.end(), v) == left.end(); }),
                       key.second.end());
    }
    ASSERT_GT(writes, 3);
    for (int nth = 1; nth <= writes; ++nth) {
      SCOPED_TRACE("the power fails at write " + std::to_string(nth) + " of " + std::to_string(writes));
      const std::string name = "merging" + std::to_string(made) + "-" + std::to_string(nth) + ".idx";
      CopyFile(original, Path(name));
      const int code = InChild([&]() {
        MimFile file(Path(name));
        int tree = -1;
        if (OpenDupTree(file, tree) != 0) return 1;
        WarmDeletes(file, tree, c);
        bksport::InjectFaultOnFile(bksport::Call::kWrite, nth, bksport::Fault::kPowerLoss, 0, name.c_str());
        TakeValue(file, tree, 7, c.upTo);
        _exit(bksport::PowerLost() ? 0 : 2);
      });
      ASSERT_EQ(code, 0);
      MimFile file(Path(name));
      int tree = -1;
      ASSERT_EQ(OpenDupTree(file, tree), 0);
      const DupPicture now = TakeDups(file, tree);
      EXPECT_EQ(MissingValues(file, tree, kept), 0u);
      const int checked = file.mim.CheckTree(nullptr, tree);
      // The walk passes every value once at each write: those before the
      // delete or after it (the changes before it, when in the same
      // session, may stand in part).
      EXPECT_EQ(now.end, X_AFTER_LAST) << Text(now);
      EXPECT_TRUE(now == before || now == after || c.warm != 0 || c.split != 0) << Text(now);
      if (nth >= c.sound) {
        EXPECT_TRUE(now == after) << Text(now);
        EXPECT_TRUE(checked == 0 || checked == ERR_X_CHECK_COUNTS) << checked;
      } else {
        // Before, the check meets a link that still names the emptied
        // leaf (-1810), never a value twice nor out of order.
        EXPECT_TRUE(checked == 0 || checked == ERR_X_CHECK_COUNTS || checked == -1810) << checked;
      }
      // Another tree's nodes take the records the file freed meanwhile.
      int other = -1;
      ASSERT_EQ(file.MakeTree("u", other), 0);
      for (uint32_t n = 0; n < 400; ++n) ASSERT_EQ(file.Put(other, n, n), 0);
      EXPECT_EQ(file.mim.CheckTree(nullptr, other), 0);
      EXPECT_EQ(MissingValues(file, tree, kept), 0u);
      EXPECT_EQ(file.mim.CheckTree(nullptr, tree), checked);
    }
    ++made;
  }
}

namespace {

uint32_t ValueCount(const DupPicture& picture) {
  uint32_t count = 0;
  for (const auto& key : picture.values) count += static_cast<uint32_t>(key.second.size());
  return count;
}

// The file of MakeDupTree with its lists made trees, where key 3's tree
// holds the value 6 alone: the removal of 5 out of its two values whose
// entry write (the value going back inline) failed leaves the tree, one
// value short.
int MakeTreeOfOne(const std::string& path) {
  const std::string made = path + ".made";
  {
    MimFile file(made);
    int tree = -1;
    int result = MakeDupTree(file, tree);
    if (result == 0) result = file.mim.ConvertDupListToTree(nullptr, tree);
    if (result == 0) result = file.mim.Close();
    if (result != 0) return result;
  }
  for (int nth = 1; nth < 20; ++nth) {
    CopyFile(made, path);
    MimFile file(path);
    int tree = -1;
    if (OpenDupTree(file, tree) != 0) return -1;
    const uint32_t structures = Checked(file, tree).dupStructures;
    const std::string base = path.substr(path.rfind('/') + 1);
    bksport::InjectFaultOnFile(bksport::Call::kWrite, nth, bksport::Fault::kFail, EIO, base.c_str());
    const int answer = TakeValue(file, tree, 3, 5);
    bksport::ClearFaults();
    const DupPicture now = TakeDups(file, tree);
    const bool one = answer < 0 && now.values.at(3) == std::vector<uint32_t>{6} &&
                     Checked(file, tree).dupStructures == structures;
    if (file.mim.Close() != 0) return -1;
    if (one) return 0;
  }
  return -2;
}

}  // namespace

// Outside a file transaction a value delete of a duplicate tree writes the
// nodes its merges changed, then frees the records of the nodes they
// emptied; the last value of a tree goes with the key's entry, and the
// tree's leaf after it. With each write of the delete failed in turn the
// answer is -308 and the key holds the values before or those after the
// delete: a change that stands keeps its nodes dirty and is counted, one
// taken back leaves the tree as it was, so that in memory every value is
// found, the counts agree and the check accepts the tree, and after the
// close the reopened file holds the same, and no record the tree does not
// lead to (one whose free met the failure is freed again by the close).
TEST_F(MimTest, AValueDeleteOfADuplicateTreeWhoseWriteFailsStandsOrIsTakenBack) {
  struct Case {
    const char* name;
    std::function<int(const std::string&)> make;
    uint32_t key, value;
  };
  std::vector<Case> cases;
  for (const MergingDelete& m : kMergingDeletes)
    cases.push_back({m.name, [m](const std::string& path) { return MakeMergingDelete(path, m); }, 7, m.upTo});
  cases.push_back({"the last value of a tree", MakeTreeOfOne, 3, 6});
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string original = Path("failing" + std::to_string(made) + ".idx");
    ASSERT_EQ(c.make(original), 0);
    DupPicture before, after;
    long writes = 0;
    uint32_t unreached = UINT32_MAX;
    {
      const std::string name = "failing" + std::to_string(made) + "-0.idx";
      CopyFile(original, Path(name));
      MimFile file(Path(name));
      int tree = -1;
      ASSERT_EQ(OpenDupTree(file, tree), 0);
      ASSERT_EQ(file.mim.CheckTree(nullptr, tree), 0);
      unreached = Unreached(file, tree);
      before = TakeDups(file, tree);
      const long calls = bksport::CallCount(bksport::Call::kWrite);
      ASSERT_EQ(TakeValue(file, tree, c.key, c.value), 0);
      writes = bksport::CallCount(bksport::Call::kWrite) - calls;
      after = TakeDups(file, tree);
      ASSERT_EQ(ValueCount(after) + 1, ValueCount(before));
      ASSERT_EQ(file.mim.CheckTree(nullptr, tree), 0);
    }
    ASSERT_GT(writes, 1);
    for (int nth = 1; nth <= writes; ++nth) {
      SCOPED_TRACE("write " + std::to_string(nth) + " of " + std::to_string(writes) + " fails");
      const std::string name = "failing" + std::to_string(made) + "-" + std::to_string(nth) + ".idx";
      CopyFile(original, Path(name));
      DupPicture now;
      {
        MimFile file(Path(name));
        int tree = -1;
        ASSERT_EQ(OpenDupTree(file, tree), 0);
        bksport::InjectFaultOnFile(bksport::Call::kWrite, nth, bksport::Fault::kFail, EIO, name.c_str());
        const int answer = TakeValue(file, tree, c.key, c.value);
        bksport::ClearFaults();
        EXPECT_EQ(answer, -308);
        now = TakeDups(file, tree);
        EXPECT_TRUE(now == before || now == after) << Text(now);
        EXPECT_EQ(MissingValues(file, tree, now), 0u);
        EXPECT_EQ(file.mim.NumberOfEntries(nullptr, tree), ValueCount(now));
        EXPECT_EQ(file.mim.CheckTree(nullptr, tree), 0);
        ASSERT_EQ(file.mim.Close(), 0);
      }
      MimFile file(Path(name));
      int tree = -1;
      ASSERT_EQ(OpenDupTree(file, tree), 0);
      EXPECT_TRUE(TakeDups(file, tree) == now) << Text(TakeDups(file, tree));
      EXPECT_EQ(MissingValues(file, tree, now), 0u);
      EXPECT_EQ(file.mim.NumberOfEntries(nullptr, tree), ValueCount(now));
      EXPECT_EQ(file.mim.CheckTree(nullptr, tree), 0);
      EXPECT_EQ(Unreached(file, tree), unreached);
    }
    ++made;
  }
}

// A node whose record cannot be freed leaves the node cache all the same:
// the block file may give the record's id to the next new node. A value
// taken out of a list of two, with each write of the removal failed in
// turn, and then a value put into the key, which makes a list again: the
// put goes in (before, where the list's record could not be freed, the new
// list's record met the old node in the cache, -1301), and the key holds
// its values with counts the check accepts, also reopened, where the
// record whose free failed is gone (the close freed it again).
TEST_F(MimTest, ANodeWhoseRecordCannotBeFreedLeavesTheCache) {
  const std::string original = Path("unfreed.idx");
  {
    MimFile file(original);
    int tree = -1;
    ASSERT_EQ(MakeDupTree(file, tree), 0);
    ASSERT_EQ(file.mim.Close(), 0);
  }
  long writes = 0;
  uint32_t unreached = UINT32_MAX;
  {
    CopyFile(original, Path("unfreed-0.idx"));
    MimFile file(Path("unfreed-0.idx"));
    int tree = -1;
    ASSERT_EQ(OpenDupTree(file, tree), 0);
    unreached = Unreached(file, tree);
    const long calls = bksport::CallCount(bksport::Call::kWrite);
    ASSERT_EQ(TakeValue(file, tree, 3, 5), 0);
    writes = bksport::CallCount(bksport::Call::kWrite) - calls;
  }
  ASSERT_GT(writes, 1);
  for (int nth = 1; nth <= writes; ++nth) {
    SCOPED_TRACE("write " + std::to_string(nth) + " of " + std::to_string(writes) + " fails");
    const std::string name = "unfreed-" + std::to_string(nth) + ".idx";
    CopyFile(original, Path(name));
    DupPicture now;
    {
      MimFile file(Path(name));
      int tree = -1;
      ASSERT_EQ(OpenDupTree(file, tree), 0);
      bksport::InjectFaultOnFile(bksport::Call::kWrite, nth, bksport::Fault::kFail, EIO, name.c_str());
      EXPECT_EQ(TakeValue(file, tree, 3, 5), -308);
      bksport::ClearFaults();
      const std::string k = Key(3), v = Value(4, 3);
      EXPECT_EQ(file.mim.Insert(nullptr, tree, nullptr, 8, Bytes(k), kDupValueLength, Bytes(v)), 0);
      now = TakeDups(file, tree);
      const std::vector<uint32_t>& values = now.values[3];
      EXPECT_TRUE(values == (std::vector<uint32_t>{4, 6}) || values == (std::vector<uint32_t>{4, 5, 6})) << Text(now);
      EXPECT_EQ(file.mim.CheckTree(nullptr, tree), 0);
      ASSERT_EQ(file.mim.Close(), 0);
    }
    ExpectDupsReopened(Path(name), now, unreached);
  }
}

// A value of a key with duplicates replaced outside a file transaction:
// one that compares equal to the new value is overwritten in its node, one
// write; else the new value goes in first and the old one out after it,
// each writing its nodes. With each write of the replacement failed in
// turn the answer is -308 and the key holds the values before or those
// after the replacement, with counts the check accepts, in memory and in
// the file reopened after the close; with the power lost at each write the
// reopened file holds every value but the replaced one and the replaced or
// the new one, never neither.
TEST_F(MimTest, AValueReplacementCutByAFailureKeepsTheKeysValues) {
  struct Case {
    const char* name;
    bool trees;
    uint32_t key, from, to;
    uint32_t noise;  // the new value's bytes 0 to 3 (the old one's are the key)
  } cases[] = {
      {"in a list", false, 7, 398, 399, 7},
      {"in a list of two", false, 3, 5, 4, 3},
      {"in a list, the same value in other outer bytes", false, 7, 100, 100, 77},
      {"in a duplicate tree", true, 7, 100, 101, 7},
      {"in a duplicate tree of two", true, 3, 5, 4, 3},
      {"in a duplicate tree, the same value in other outer bytes", true, 7, 100, 100, 77},
  };
  // The value's bytes 0 to 3 that a search of key and value finds (the
  // value's order in bytes 4 to 9), or 0 where it is not found.
  const auto noiseOf = [](MimFile& file, int tree, uint32_t key, uint32_t value) {
    MimCursor cursor;
    const std::string k = Key(key);
    std::string v = Value(value, 0);
    uint32_t length = kDupValueLength;
    if (file.mim.SearchData(nullptr, tree, cursor, 8, Bytes(k), length, reinterpret_cast<unsigned char*>(&v[0]),
                            X_SEARCH_POSITION_VALUE, 0, 0) != 0)
      return 0u;
    // The cursor keeps the value found.
    uint32_t noise = 0;
    std::memcpy(&noise, cursor.position.value.value, 4);
    return noise;
  };
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto replace = [&](MimFile& file, int tree) {
      MimCursor cursor;
      const std::string k = Key(c.key);
      std::string v = Value(c.from, c.key);
      uint32_t length = kDupValueLength;
      int result = file.mim.SearchData(nullptr, tree, cursor, 8, Bytes(k), length,
                                       reinterpret_cast<unsigned char*>(&v[0]), X_SEARCH_POSITION_VALUE, 0, 0);
      const std::string w = Value(c.to, c.noise);
      return result == 0 ? file.mim.Tree(tree)->ReplaceValue(nullptr, cursor.position, kDupValueLength, Bytes(w))
                         : result;
    };
    // Before or after: the values, and the noise of the value replaced.
    const auto replaced = [&](MimFile& file, int tree, const DupPicture& picture, bool after) {
      if (c.from != c.to) return true;
      return noiseOf(file, tree, c.key, c.to) == (after ? c.noise : c.key) && !picture.values.empty();
    };
    const std::string original = Path("replacing" + std::to_string(made) + ".idx");
    DupPicture before;
    {
      MimFile file(original);
      int tree = -1;
      ASSERT_EQ(MakeDupTree(file, tree), 0);
      if (c.trees) {
        ASSERT_EQ(file.mim.ConvertDupListToTree(nullptr, tree), 0);
      }
      before = TakeDups(file, tree);
    }
    DupPicture after = before;
    auto& values = after.values[c.key];
    values.erase(std::find(values.begin(), values.end(), c.from));
    values.insert(std::lower_bound(values.begin(), values.end(), c.to), c.to);
    // Every value but the one replaced.
    DupPicture others = after;
    auto& rest = others.values[c.key];
    rest.erase(std::find(rest.begin(), rest.end(), c.to));
    long writes = 0;
    uint32_t unreached = UINT32_MAX;
    {
      const std::string name = "replacing" + std::to_string(made) + "-0.idx";
      CopyFile(original, Path(name));
      MimFile file(Path(name));
      int tree = -1;
      ASSERT_EQ(OpenDupTree(file, tree), 0);
      unreached = Unreached(file, tree);
      // The tree's nodes are written as the replacement ends, not at the
      // close.
      const long calls = bksport::CallCount(bksport::Call::kWrite);
      ASSERT_EQ(replace(file, tree), 0);
      ASSERT_EQ(file.mim.Close(), 0);
      writes = bksport::CallCount(bksport::Call::kWrite) - calls;
      ASSERT_EQ(OpenDupTree(file, tree), 0);
      ASSERT_TRUE(TakeDups(file, tree) == after) << Text(TakeDups(file, tree));
      ASSERT_TRUE(replaced(file, tree, after, true));
      ASSERT_EQ(file.mim.CheckTree(nullptr, tree), 0);
    }
    ASSERT_GT(writes, 0);
    for (int nth = 1; nth <= writes; ++nth) {
      SCOPED_TRACE("write " + std::to_string(nth) + " of " + std::to_string(writes) + " fails");
      const std::string name = "replacing" + std::to_string(made) + "-" + std::to_string(nth) + ".idx";
      CopyFile(original, Path(name));
      DupPicture now;
      bool stood = false;
      bool met = false;
      {
        MimFile file(Path(name));
        int tree = -1;
        ASSERT_EQ(OpenDupTree(file, tree), 0);
        bksport::InjectFaultOnFile(bksport::Call::kWrite, nth, bksport::Fault::kFail, EIO, name.c_str());
        const long start = bksport::CallCount(bksport::Call::kWrite);
        const int answer = replace(file, tree);
        met = bksport::CallCount(bksport::Call::kWrite) - start >= nth;
        // A write of the close (of a tree's nodes written there) fails there instead.
        if (met) {
          bksport::ClearFaults();
          EXPECT_EQ(answer, -308);
        }
        now = TakeDups(file, tree);
        stood = now == after && replaced(file, tree, now, true);
        EXPECT_TRUE(stood || (now == before && replaced(file, tree, now, false))) << Text(now);
        EXPECT_EQ(file.mim.NumberOfEntries(nullptr, tree), ValueCount(now));
        EXPECT_EQ(file.mim.CheckTree(nullptr, tree), 0);
        EXPECT_EQ(file.mim.Close(), met ? 0 : -308);
        bksport::ClearFaults();
      }
      MimFile file(Path(name));
      int tree = -1;
      ASSERT_EQ(OpenDupTree(file, tree), 0);
      EXPECT_EQ(MissingValues(file, tree, others), 0u);
      EXPECT_EQ(file.mim.CheckTree(nullptr, tree), 0);
      if (met) {
        EXPECT_EQ(Unreached(file, tree), unreached);
      }
    }
    for (int nth = 1; nth <= writes; ++nth) {
      SCOPED_TRACE("the power fails at write " + std::to_string(nth) + " of " + std::to_string(writes));
      const std::string name = "replacing" + std::to_string(made) + "-p" + std::to_string(nth) + ".idx";
      CopyFile(original, Path(name));
      const int code = InChild([&]() {
        MimFile file(Path(name));
        int tree = -1;
        if (OpenDupTree(file, tree) != 0) return 1;
        bksport::InjectFaultOnFile(bksport::Call::kWrite, nth, bksport::Fault::kPowerLoss, 0, name.c_str());
        replace(file, tree);
        file.mim.Close();
        _exit(bksport::PowerLost() ? 0 : 2);
      });
      ASSERT_EQ(code, 0);
      MimFile file(Path(name));
      int tree = -1;
      ASSERT_EQ(OpenDupTree(file, tree), 0);
      EXPECT_EQ(MissingValues(file, tree, others), 0u);
      const uint32_t kept = noiseOf(file, tree, c.key, c.from), put = noiseOf(file, tree, c.key, c.to);
      EXPECT_TRUE(kept != 0 || put != 0) << Text(TakeDups(file, tree));
      const int checked = file.mim.CheckTree(nullptr, tree);
      EXPECT_TRUE(checked == 0 || checked == ERR_X_CHECK_COUNTS) << checked;
    }
    ++made;
  }
}

// A cursor behind a key's last value (a search for a greater one) holds no
// value to replace: the replacement answers 1402 and changes nothing.
TEST_F(MimTest, AValueReplacementAtACursorOnNoValueChangesNothing) {
  for (const bool trees : {false, true}) {
    SCOPED_TRACE(trees ? "a duplicate tree" : "a list");
    MimFile file(Path(trees ? "behind-tree.idx" : "behind-list.idx"));
    int tree = -1;
    ASSERT_EQ(MakeDupTree(file, tree), 0);
    if (trees) {
      ASSERT_EQ(file.mim.ConvertDupListToTree(nullptr, tree), 0);
    }
    const DupPicture before = TakeDups(file, tree);
    MimCursor cursor;
    const std::string k = Key(7);
    std::string v = Value(1000, 7);
    uint32_t length = kDupValueLength;
    ASSERT_EQ(file.mim.SearchData(nullptr, tree, cursor, 8, Bytes(k), length, reinterpret_cast<unsigned char*>(&v[0]),
                                  X_SEARCH_POSITION_VALUE, 0, 0),
              ERR_X_NOT_FOUND);
    const std::string w = Value(1001, 7);
    EXPECT_EQ(file.mim.Tree(tree)->ReplaceValue(nullptr, cursor.position, kDupValueLength, Bytes(w)),
              X_VALUE_AFTER_LAST);
    EXPECT_TRUE(TakeDups(file, tree) == before) << Text(TakeDups(file, tree));
    EXPECT_EQ(file.mim.CheckTree(nullptr, tree), 0);
  }
}

namespace {

// `values`, then the even ones from `from` to `to`.
std::vector<uint32_t> Evens(uint32_t from, uint32_t to, std::vector<uint32_t> values = {}) {
  for (uint32_t value = from; value <= to; value += 2) values.push_back(value);
  return values;
}

// Puts `value` into key `key`'s values (as MakeDupTree makes them).
int PutValue(MimFile& file, int tree, uint32_t key, uint32_t value) {
  const std::string k = Key(key), v = Value(value, key);
  return file.mim.Insert(nullptr, tree, nullptr, 8, Bytes(k), kDupValueLength, Bytes(v));
}

// One change of a key's duplicate list in the file of MakeDupTree (lists
// of 48 values a node): `added` put into the key and `removed` taken out
// of it first, the file closed; the change puts `value` in (`insert`) or
// takes it out, and so adds a list node or takes one away (`nodes`).
// Where the change must rewrite two nodes that link to each other, the
// power failing at the second one's write (the `stale` write of the
// change, 0 for none) leaves a link back naming the node it named before,
// and the check answers `code`. A node leaving has its record freed at
// write `freed` of the change (0: none).
struct ListChange {
  const char* name;
  uint32_t key;
  std::vector<uint32_t> added, removed;
  uint32_t value;
  bool insert;
  int nodes;
  int stale;
  int code;
  int freed;
};

const ListChange kListChanges[] = {
    // The new node (1), then the old one, trimmed and naming it also as
    // the list's last node (2), then the header.
    {"the only node of a list split in its middle", 3, Evens(10, 100), {}, 11, true, 1, 0, 0, 0},
    {"the only node of a list split at its end", 3, Evens(10, 100), {}, 201, true, 1, 0, 0, 0},
    // The new node (1), the old one trimmed (2), the next node linking
    // back to the new one (3).
    {"a node split before the next one", 7, {}, {}, 101, true, 1, 3, -1810, 0},
    {"the first node of two split", 3, Evens(10, 192), {}, 11, true, 1, 3, -1810, 0},
    // ... or the list's first node naming the new last one (3).
    {"the last node of a list split", 7, Evens(400, 478), {}, 401, true, 1, 3, -1812, 0},
    {"the last node of a list split at its end", 7, Evens(400, 478), {}, 481, true, 1, 3, -1812, 0},
    // The first node, no longer naming the node nor a last one (1), then
    // the freeing of the node's record and the header.
    {"the last node of two leaving", 3, Evens(10, 102), {}, 102, false, -1, 0, 0, 2},
    // The first node takes the second one's values (1).
    {"the first node of two leaving", 3, Evens(10, 104), Evens(10, 98, {5, 6}), 100, false, -1, 0, 0, 2},
    // The node before (1), then the node after it linking back (2).
    {"a node in the middle leaving", 7, {}, Evens(96, 188), 190, false, -1, 2, -1810, 3},
    // The node before (1), then the first node naming it as the last (2).
    {"the last node of a list leaving", 7, {}, Evens(384, 396), 398, false, -1, 2, -1812, 3},
    // The third node linking back to the first (1), then the first node
    // with the second one's values (2).
    {"the first node leaving, the second one taking its place", 7, {}, Evens(0, 92), 94, false, -1, 2, -1810, 3},
};

int MakeListChange(const std::string& path, const ListChange& c) {
  MimFile file(path);
  int tree = -1;
  int result = MakeDupTree(file, tree);
  for (uint32_t value : c.added)
    if (result == 0) result = PutValue(file, tree, c.key, value);
  for (uint32_t value : c.removed)
    if (result == 0) result = TakeValue(file, tree, c.key, value);
  return result == 0 ? file.mim.Close() : result;
}

int ChangeList(MimFile& file, int tree, const ListChange& c) {
  return c.insert ? PutValue(file, tree, c.key, c.value) : TakeValue(file, tree, c.key, c.value);
}

// Each key's values ascend, none twice, each one of `before` or `after`.
bool SeenOnce(const DupPicture& now, const DupPicture& before, const DupPicture& after) {
  for (const auto& key : now.values) {
    for (size_t i = 0; i < key.second.size(); ++i) {
      if (i > 0 && key.second[i - 1] >= key.second[i]) return false;
      const auto held = [&](const DupPicture& picture) {
        const auto it = picture.values.find(key.first);
        return it != picture.values.end() &&
               std::find(it->second.begin(), it->second.end(), key.second[i]) != it->second.end();
      };
      if (!held(before) && !held(after)) return false;
    }
  }
  return true;
}

// The file of `c` before its change (`before`), after it (`after`), the
// writes of the change and the file made for it.
struct ListChangeRun {
  std::string original;
  DupPicture before, after;
  long writes = 0;
};

void RunListChange(const std::string& name, const ListChange& c, ListChangeRun& run) {
  run.original = name + ".idx";
  ASSERT_EQ(MakeListChange(run.original, c), 0);
  const std::string plain = name + "-plain.idx";
  CopyFile(run.original, plain);
  MimFile file(plain);
  int tree = -1;
  ASSERT_EQ(OpenDupTree(file, tree), 0);
  run.before = TakeDups(file, tree);
  const uint32_t nodes = Checked(file, tree).nodes;
  const long calls = bksport::CallCount(bksport::Call::kWrite);
  ASSERT_EQ(ChangeList(file, tree, c), 0);
  run.writes = bksport::CallCount(bksport::Call::kWrite) - calls;
  run.after = TakeDups(file, tree);
  ASSERT_EQ(static_cast<int>(Checked(file, tree).nodes), static_cast<int>(nodes) + c.nodes);
  ASSERT_EQ(file.mim.CheckTree(nullptr, tree), 0);
  ASSERT_GT(run.writes, c.stale);
}

}  // namespace

// A list node that a value finds full splits, and a node that loses its
// last value leaves the list. Outside a file transaction each node reaches
// the file as it is written: a power failure at any write of the change
// leaves a list that holds each value once, all found by a search, also
// once another tree's nodes took the records the file freed meanwhile; its
// walk passes the values before or after the change, and the check accepts
// it (its counts aside, which the header written last holds). Only where
// the change rewrites two nodes that link to each other is there a write
// between them at whose failure a link back still names the node it named
// before: the check reports it there (-1810, -1812), and a walk from a
// node whose next one does not link back to it stops (-1507).
TEST_F(MimTest, AListNodesSplitOrLeavingCutByAPowerFailureKeepsEachValueOnce) {
  int made = 0;
  for (const ListChange& c : kListChanges) {
    SCOPED_TRACE(c.name);
    const std::string name = "listcut" + std::to_string(made++);
    ListChangeRun run;
    RunListChange(Path(name), c, run);
    if (HasFatalFailure()) return;
    const DupPicture& kept = c.insert ? run.before : run.after;
    for (int nth = 1; nth <= run.writes; ++nth) {
      SCOPED_TRACE("the power fails at write " + std::to_string(nth) + " of " + std::to_string(run.writes));
      const std::string cut = name + "-" + std::to_string(nth) + ".idx";
      CopyFile(run.original, Path(cut));
      const int code = InChild([&]() {
        MimFile file(Path(cut));
        int tree = -1;
        if (OpenDupTree(file, tree) != 0) return 1;
        bksport::InjectFaultOnFile(bksport::Call::kWrite, nth, bksport::Fault::kPowerLoss, 0, cut.c_str());
        ChangeList(file, tree, c);
        _exit(bksport::PowerLost() ? 0 : 2);
      });
      ASSERT_EQ(code, 0);
      MimFile file(Path(cut));
      int tree = -1;
      ASSERT_EQ(OpenDupTree(file, tree), 0);
      const DupPicture now = TakeDups(file, tree);
      int checked = 0;
      Checked(file, tree, &checked);
      EXPECT_TRUE(SeenOnce(now, run.before, run.after)) << Text(now);
      EXPECT_EQ(MissingValues(file, tree, kept), 0u);
      if (nth == c.stale) {
        EXPECT_EQ(checked, c.code);
      } else {
        EXPECT_TRUE(now == run.before || now == run.after) << Text(now);
        EXPECT_EQ(checked, 0);
        const int counted = file.mim.CheckTree(nullptr, tree);
        EXPECT_TRUE(counted == 0 || counted == ERR_X_CHECK_COUNTS) << counted;
      }
      // Another tree's nodes take the records the file freed meanwhile.
      int other = -1;
      ASSERT_EQ(file.MakeTree("u", other), 0);
      for (uint32_t n = 0; n < 400; ++n) ASSERT_EQ(file.Put(other, n, n), 0);
      EXPECT_EQ(file.mim.CheckTree(nullptr, other), 0);
      EXPECT_TRUE(TakeDups(file, tree) == now) << Text(TakeDups(file, tree));
      EXPECT_EQ(MissingValues(file, tree, kept), 0u);
      int again = 0;
      Checked(file, tree, &again);
      EXPECT_EQ(again, checked);
    }
  }
}

// The same changes with each of their writes failed in turn: the answer is
// the failure (-308). A change whose failed write leaves the file's list as
// it was (the first write always) is taken back; once a write changed the
// list the change stands, its nodes not written left dirty, and is
// counted. In memory every value held is found and the check accepts the
// list with its counts, and after the close the reopened file holds the
// same. Neither a new node whose split was taken back nor a node that left
// the list keeps its record in the file (the close frees the record of a
// node left behind a link not written, and frees again the record whose
// free met the failure).
TEST_F(MimTest, AListNodesSplitOrLeavingWithAWriteFailedStandsOrIsTakenBack) {
  int made = 0;
  for (const ListChange& c : kListChanges) {
    SCOPED_TRACE(c.name);
    const std::string name = "listfail" + std::to_string(made++);
    ListChangeRun run;
    RunListChange(Path(name), c, run);
    if (HasFatalFailure()) return;
    uint32_t unreached = UINT32_MAX;
    {
      CopyFile(run.original, Path(name + "-base.idx"));
      MimFile file(Path(name + "-base.idx"));
      int tree = -1;
      ASSERT_EQ(OpenDupTree(file, tree), 0);
      unreached = Unreached(file, tree);
    }
    for (int nth = 1; nth <= run.writes; ++nth) {
      SCOPED_TRACE("write " + std::to_string(nth) + " of " + std::to_string(run.writes) + " fails");
      const std::string failed = name + "-" + std::to_string(nth) + ".idx";
      CopyFile(run.original, Path(failed));
      DupPicture now;
      {
        MimFile file(Path(failed));
        int tree = -1;
        ASSERT_EQ(OpenDupTree(file, tree), 0);
        bksport::InjectFaultOnFile(bksport::Call::kWrite, nth, bksport::Fault::kFail, EIO, failed.c_str());
        const int answer = ChangeList(file, tree, c);
        bksport::ClearFaults();
        EXPECT_EQ(answer, -308);
        now = TakeDups(file, tree);
        EXPECT_TRUE(now == run.before || now == run.after) << Text(now);
        if (nth == 1) {
          EXPECT_TRUE(now == run.before) << Text(now);
        }
        EXPECT_EQ(MissingValues(file, tree, now), 0u);
        EXPECT_EQ(file.mim.CheckTree(nullptr, tree), 0);
        ASSERT_EQ(file.mim.Close(), 0);
      }
      MimFile file(Path(failed));
      int tree = -1;
      ASSERT_EQ(OpenDupTree(file, tree), 0);
      EXPECT_TRUE(TakeDups(file, tree) == now) << Text(TakeDups(file, tree));
      EXPECT_EQ(MissingValues(file, tree, now), 0u);
      EXPECT_EQ(file.mim.CheckTree(nullptr, tree), 0);
      EXPECT_EQ(Unreached(file, tree), unreached) << (nth == c.freed ? "the record whose free failed left over" : "");
    }
  }
}

// The record of a node that left a key's list while the first node, which
// names it as the list's last one, could not be written is freed only once
// that node is written: a close that cannot write it keeps the tree open
// and the record allocated, and the next close writes the node and frees
// the record.
TEST_F(MimTest, ARecordLeftBehindAnUnwrittenLinkGoesOnlyWithItsWrite) {
  const ListChange& c = kListChanges[9];
  ASSERT_STREQ(c.name, "the last node of a list leaving");
  ListChangeRun run;
  RunListChange(Path("behind"), c, run);
  if (HasFatalFailure()) return;
  CopyFile(run.original, Path("behind-cut.idx"));
  MimFile file(Path("behind-cut.idx"));
  int tree = -1;
  ASSERT_EQ(OpenDupTree(file, tree), 0);
  const uint32_t unreached = Unreached(file, tree);
  // The first node's write (the change's second) fails: the node is gone
  // from the list in memory, its record not yet free.
  bksport::InjectFaultOnFile(bksport::Call::kWrite, 2, bksport::Fault::kFail, EIO, "behind-cut.idx");
  EXPECT_EQ(ChangeList(file, tree, c), -308);
  bksport::ClearFaults();
  EXPECT_TRUE(TakeDups(file, tree) == run.after) << Text(TakeDups(file, tree));
  EXPECT_EQ(Unreached(file, tree), unreached + 1);
  blkh_t* blkh = file.mim.GetDataFile()->GetBlkh();
  blkh->mode &= static_cast<uint16_t>(~BLK_WRITE);
  int closing = tree;
  EXPECT_EQ(file.mim.ImClose(nullptr, closing), BKS_ACCESS_DENIED);
  blkh->mode |= BLK_WRITE;
  EXPECT_EQ(closing, tree);
  EXPECT_EQ(Unreached(file, tree), unreached + 1);
  ASSERT_EQ(file.mim.ImClose(nullptr, closing), 0);
  ASSERT_EQ(file.mim.Close(), 0);
  MimFile reopened(Path("behind-cut.idx"));
  ASSERT_EQ(OpenDupTree(reopened, tree), 0);
  EXPECT_TRUE(TakeDups(reopened, tree) == run.after) << Text(TakeDups(reopened, tree));
  EXPECT_EQ(reopened.mim.CheckTree(nullptr, tree), 0);
  EXPECT_EQ(Unreached(reopened, tree), unreached);
}

namespace {

// The records of the reopened file of `file` that the tree "dups" does not
// lead to: the block file's records (its header and dictionary among them)
// less the nodes of the tree where it still stands (its dictionary entry
// leads to a root the check walks).
uint32_t UnreachedByDups(MimFile& file) {
  uint32_t trees = 0;
  if (file.Open(trees) != 0) return UINT32_MAX;
  BlkStateExtParam state;
  BlkStateExtParam* block = &state;
  if (BlkStatusExtended(file.mim.GetDataFile()->GetBlkh(), block, nullptr) != 0) return UINT32_MAX;
  int tree = -1;
  XCheckResults results;
  if (file.OpenTree("dups", tree) != 0 ||
      file.mim.Tree(tree)->Check(nullptr, results, nullptr) < 0)
    results.nodes = 0;
  return state.userRecords - results.nodes;
}

// The two ways a whole tree goes outside a file transaction, on the tree's
// number: its drop (ImDelete) and the open tree's clear, which frees its
// root too.
struct TreeEnd {
  const char* name;
  int (*change)(MimFile&, int&);
  int refused;  // the answer where the file refuses every write
};
const TreeEnd kTreeEnds[] = {
    {"drop", [](MimFile& file, int& tree) { return file.mim.ImDelete(nullptr, tree); }, ERR_X_FILE_ACCESS},
    {"clear",
     [](MimFile& file, int& tree) {
       uint32_t removed = 0;
       return file.mim.Tree(tree)->Clear(nullptr, &removed, nullptr);
     },
     BKS_ACCESS_DENIED},
};

// The tree "t" of 300 entries (keys and values 0 to 299) and beside it the
// tree "u" of one (1, 1), made in the open file.
void MakeTreeBesideAnother(MimFile& file, int& tree, int& other) {
  ASSERT_EQ(file.MakeTree("t", tree), 0);
  ASSERT_EQ(file.MakeTree("u", other), 0);
  for (uint32_t n = 0; n < 300; ++n) ASSERT_EQ(file.Put(tree, n, n), 0);
  ASSERT_EQ(file.Put(other, 1, 1), 0);
}

// The tree of MakeTreeBesideAnother made in `original`, then deleted in a
// copy of it at `copyPath`: the writes the delete makes go to `writes`
// (with `checkDepth`, the tree is seen to have inner nodes first).
void CountDeleteWrites(const std::string& original, const std::string& copyPath, bool checkDepth, long& writes) {
  MimFile file(original);
  ASSERT_EQ(file.Create(), 0);
  int tree = -1, other = -1;
  ASSERT_NO_FATAL_FAILURE(MakeTreeBesideAnother(file, tree, other));
  ASSERT_EQ(file.mim.Close(), 0);
  CopyFile(original, copyPath);
  MimFile copy(copyPath);
  uint32_t trees = 0;
  ASSERT_EQ(copy.Open(trees), 0);
  ASSERT_EQ(copy.OpenTree("t", tree), 0);
  if (checkDepth) {
    ASSERT_GE(Checked(copy, tree).leafDepth, 1u);
  }
  const long calls = bksport::CallCount(bksport::Call::kWrite);
  ASSERT_EQ(copy.mim.ImDelete(nullptr, tree), 0);
  writes = bksport::CallCount(bksport::Call::kWrite) - calls;
}

// The block file's records of the open file.
uint32_t UserRecords(MimFile& file) {
  BlkStateExtParam state;
  BlkStateExtParam* block = &state;
  if (BlkStatusExtended(file.mim.GetDataFile()->GetBlkh(), block, nullptr) != 0) return UINT32_MAX;
  return state.userRecords;
}

}  // namespace

// A tree dropped (ImDelete) or cleared (the open tree's Clear, which frees
// its root too) outside a file transaction frees every node of it: its
// inner nodes and leaves, its keys' lists and duplicate trees. With each
// write of it failed in turn the answer is the failure (-308): a node
// whose record cannot be freed leaves the tree all the same, the drop and
// the clear going on past it and freeing the nodes after and above it (a
// leaf the clear cannot write to let go of a key's list stops it, the key
// keeping its list); after the close the reopened file holds as many
// records that no tree leads to as after the change without a failure
// (before, both stopped at a node whose record could not be freed, every
// node after it left allocated and named by nothing).
TEST_F(MimTest, ATreeDroppedOrClearedWithAWriteFailedLeavesNoRecordOfIt) {
  const std::string original = Path("dropped.idx");
  {
    MimFile file(original);
    int tree = -1;
    ASSERT_EQ(MakeDupTree(file, tree), 0);
    const auto put = [&](uint32_t key, uint32_t value) {
      const std::string k = Key(key), v = Value(value, key);
      return file.mim.Insert(nullptr, tree, nullptr, 8, Bytes(k), kDupValueLength, Bytes(v));
    };
    // Key 7's list becomes a tree, key 13 gets a list of several nodes, and
    // the keys 100 to 699 give the tree inner nodes.
    ASSERT_EQ(file.mim.ConvertDupListToTree(nullptr, tree), 0);
    for (uint32_t n = 0; n < 150; ++n) ASSERT_EQ(put(13, 2 * n), 0);
    for (uint32_t n = 100; n < 700; ++n) ASSERT_EQ(put(n, n), 0);
    const XCheckResults shape = Checked(file, tree);
    ASSERT_GE(shape.leafDepth, 1u);
    ASSERT_GE(shape.dupStructures, 2u);
    ASSERT_EQ(file.mim.Close(), 0);
  }
  int made = 0;
  for (const TreeEnd& c : kTreeEnds) {
    SCOPED_TRACE(c.name);
    long writes = 0;
    uint32_t records = UINT32_MAX;
    {
      const std::string name = "dropped" + std::to_string(made) + "-0.idx";
      CopyFile(original, Path(name));
      {
        MimFile file(Path(name));
        int tree = -1;
        ASSERT_EQ(OpenDupTree(file, tree), 0);
        const long calls = bksport::CallCount(bksport::Call::kWrite);
        ASSERT_EQ(c.change(file, tree), 0);
        writes = bksport::CallCount(bksport::Call::kWrite) - calls;
        ASSERT_EQ(file.mim.Close(), 0);
      }
      MimFile file(Path(name));
      records = UnreachedByDups(file);
    }
    ASSERT_GT(writes, 20);
    ASSERT_NE(records, UINT32_MAX);
    for (int nth = 1; nth <= writes; ++nth) {
      SCOPED_TRACE("write " + std::to_string(nth) + " of " + std::to_string(writes) + " fails");
      const std::string name = "dropped" + std::to_string(made) + "-" + std::to_string(nth) + ".idx";
      CopyFile(original, Path(name));
      {
        MimFile file(Path(name));
        int tree = -1;
        ASSERT_EQ(OpenDupTree(file, tree), 0);
        bksport::InjectFaultOnFile(bksport::Call::kWrite, nth, bksport::Fault::kFail, EIO, name.c_str());
        EXPECT_EQ(c.change(file, tree), -308);
        bksport::ClearFaults();
        file.mim.Close();
      }
      MimFile file(Path(name));
      EXPECT_EQ(UnreachedByDups(file), records);
    }
    ++made;
  }
}

// A drop or clear of a tree whose file refuses every write (here: the
// block file has lost its write access) frees no record: it answers the
// refusal (the drop's write of the dictionary -1708, the clear's free
// -305) and leaves the tree as it was, also once the file takes
// writes again and a change and the close write the tree's nodes (before
// the drop and the clear knew that they had freed nothing, the records
// they could not free would have gone with that close, the tree still
// naming them).
TEST_F(MimTest, ATreeDroppedOrClearedWithoutWriteAccessStaysWhole) {
  int made = 0;
  for (const TreeEnd& c : kTreeEnds) {
    SCOPED_TRACE(c.name);
    const std::string name = Path("refused" + std::to_string(made++) + ".idx");
    DupPicture before;
    {
      MimFile file(name);
      int tree = -1;
      ASSERT_EQ(MakeDupTree(file, tree), 0);
      // Every key's list becomes a tree, and the keys 100 to 699 give the
      // tree inner nodes.
      ASSERT_EQ(file.mim.ConvertDupListToTree(nullptr, tree), 0);
      for (uint32_t n = 100; n < 700; ++n) {
        const std::string k = Key(n), v = Value(n, n);
        ASSERT_EQ(file.mim.Insert(nullptr, tree, nullptr, 8, Bytes(k), kDupValueLength, Bytes(v)), 0);
      }
      ASSERT_GE(Checked(file, tree).dupStructures, 2u);
      blkh_t* blkh = file.mim.GetDataFile()->GetBlkh();
      blkh->mode &= static_cast<uint16_t>(~BLK_WRITE);
      int changing = tree;
      EXPECT_EQ(c.change(file, changing), c.refused);
      blkh->mode |= BLK_WRITE;
      EXPECT_EQ(changing, tree);
      const std::string k = Key(50), v = Value(50, 50);
      EXPECT_EQ(file.mim.Insert(nullptr, tree, nullptr, 8, Bytes(k), kDupValueLength, Bytes(v)), 0);
      before = TakeDups(file, tree);
      EXPECT_EQ(before.values.size(), 604u);
      EXPECT_EQ(file.mim.CheckTree(nullptr, tree), 0);
      ASSERT_EQ(file.mim.Close(), 0);
    }
    ExpectDupsReopened(name, before);
  }
}

// The record of a node that left a key's list while the first node, which
// names it as the list's last one, could not be written is freed once that
// node is written: by the change that writes it (outside a file
// transaction, at its end), or, where a committed file transaction wrote
// it, by a later write-back. Neither waits for the close: the process may
// end without one, and a file transaction that aborts meanwhile empties
// the node cache (before, the record waited for the close, and both left
// it allocated with nothing naming it).
TEST_F(MimTest, ARecordLeftBehindAnUnwrittenLinkGoesWithoutAClose) {
  const ListChange& c = kListChanges[9];
  ASSERT_STREQ(c.name, "the last node of a list leaving");
  ListChangeRun run;
  RunListChange(Path("early"), c, run);
  if (HasFatalFailure()) return;
  uint32_t unreached = UINT32_MAX;
  {
    CopyFile(run.original, Path("early-base.idx"));
    MimFile file(Path("early-base.idx"));
    int tree = -1;
    ASSERT_EQ(OpenDupTree(file, tree), 0);
    unreached = Unreached(file, tree);
  }
  ASSERT_NE(unreached, UINT32_MAX);
  // The values the first node holds: 0 goes in each case, 2 in the
  // transaction that aborts.
  DupPicture after = run.after;
  after.values[7].erase(after.values[7].begin());
  struct Case {
    const char* name;
    bool transactions;
    // After the change whose first node's write failed: the first node
    // written, then the end.
    std::function<int(MimFile&, int)> end;
  } cases[] = {
      {"the process ends without a close", false,
       [](MimFile& file, int tree) {
         if (TakeValue(file, tree, 7, 0) != 0) return 1;
         _exit(0);
       }},
      {"a file transaction aborts before the close", true,
       [](MimFile& file, int tree) {
         if (file.manager->Begin(nullptr, 0, 1) < 0 || TakeValue(file, tree, 7, 0) != 0 ||
             file.manager->Commit(nullptr, 0, 1) < 0)
           return 1;
         if (file.manager->Begin(nullptr, 0, 1) < 0 || TakeValue(file, tree, 7, 2) != 0) return 2;
         file.manager->Abort(nullptr, 0, 1);
         return file.mim.Close() == 0 ? 0 : 3;
       }},
  };
  int made = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string name = "early-" + std::to_string(made++) + ".idx";
    CopyFile(run.original, Path(name));
    const int code = InChild([&]() {
      MimFile file(Path(name), k.transactions);
      int tree = -1;
      if (OpenDupTree(file, tree) != 0) return 10;
      // The first node's write (the change's second) fails: the node is
      // gone from the list in memory, its record not yet free.
      bksport::InjectFaultOnFile(bksport::Call::kWrite, 2, bksport::Fault::kFail, EIO, name.c_str());
      if (ChangeList(file, tree, c) != -308) return 11;
      bksport::ClearFaults();
      if (Unreached(file, tree) != unreached + 1) return 12;
      return k.end(file, tree);
    });
    ASSERT_EQ(code, 0);
    ExpectDupsReopened(Path(name), after, unreached);
  }
}

// A tree deleted under a transaction manager goes in a file transaction of
// its own. Where its commit fails before it writes the index file (here the
// write of its recovery entry fails, -308, which the manager answers as
// -2032), the abort leaves the file with the tree: the tree stays open
// under its number as the file holds it, with its entries, counts and
// status, and can be changed, closed and deleted (before, it was closed in
// memory, its number answering -1702, while the file still held it).
TEST_F(MimTest, ATreeWhoseDeleteCannotCommitStaysOpenAsTheFileHoldsIt) {
  struct Case {
    const char* name;
    // After the failed delete, with the tree's number.
    std::function<void(MimFile&, int)> then;
    uint32_t entries;  // of "t" after the reopen, UINT32_MAX: gone
  } cases[] = {
      {"closed", [](MimFile&, int) {}, 300},
      {"changed",
       [](MimFile& file, int tree) {
         EXPECT_EQ(file.Put(tree, 1000, 1000), 0);
         EXPECT_EQ(file.mim.NumberOfEntries(nullptr, tree), 301u);
       },
       301},
      {"deleted again",
       [](MimFile& file, int tree) {
         int deleting = tree;
         EXPECT_EQ(file.mim.ImDelete(nullptr, deleting), 0);
         EXPECT_EQ(deleting, -1);
       },
       UINT32_MAX},
  };
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name;
    // The commit's writes failed in turn, up to the first one whose
    // failure fails the commit with the recovery file whole (its entry).
    for (int nth = 1;; ++nth) {
      ASSERT_LE(nth, 8) << "no failed write fails the commit before it writes the index file";
      name = "uncommitted" + std::to_string(made++);
      ASSERT_TRUE(std::filesystem::create_directories(Path(name)));
      MimFile file(Path(name + ".idx"), true);
      ASSERT_EQ(file.manager->RecoveryFileNameEx(Path(name).c_str(), 1, 0, ""), 0);
      ASSERT_EQ(file.Create(), 0);
      ASSERT_EQ(file.manager->EnableRecovery(16, 0, "", 0, 1024, 0), 0);
      int tree = -1, other = -1;
      ASSERT_NO_FATAL_FAILURE(MakeTreeBesideAnother(file, tree, other));
      bksport::InjectFault(bksport::Call::kWrite, nth, bksport::Fault::kFail, EIO);
      int deleting = tree;
      const int answer = file.mim.ImDelete(nullptr, deleting);
      bksport::ClearFaults();
      if (answer >= 0 || (file.manager->GetRecoveryMode() & FileTransactionManager::INCONSISTENT) != 0) {
        file.mim.Close();
        continue;
      }
      EXPECT_EQ(answer, ERR_ZR_NO_PERMISSION);
      EXPECT_EQ(deleting, tree);
      ASSERT_NE(file.mim.Tree(tree), nullptr);
      EXPECT_EQ(file.mim.NumberOfEntries(nullptr, tree), 300u);
      const auto entries = file.Walk(tree);
      EXPECT_EQ(entries.size(), 300u);
      EXPECT_EQ(entries.count(299), 1u);
      EXPECT_EQ(file.mim.CheckTree(nullptr, tree), 0);
      uint32_t length = 8, count = 1;
      char text[8];
      XTreeStatus status;
      membdsc_t member{};
      EXPECT_EQ(file.mim.ImStatus(nullptr, tree, length, text, status, count, &member, -1), 0);
      EXPECT_EQ(std::string(text, length), "t");
      EXPECT_EQ(file.Walk(other).size(), 1u);
      c.then(file, tree);
      EXPECT_EQ(file.mim.Close(), 0);
      break;
    }
    MimFile file(Path(name + ".idx"));
    uint32_t trees = 0;
    ASSERT_EQ(file.Open(trees), 0);
    int tree = -1;
    const int opened = file.OpenTree("t", tree);
    if (c.entries == UINT32_MAX) {
      EXPECT_EQ(opened, ERR_X_TREE_NUMBER);
    } else {
      ASSERT_EQ(opened, 0);
      EXPECT_EQ(file.Walk(tree).size(), c.entries);
      EXPECT_EQ(file.mim.NumberOfEntries(nullptr, tree), c.entries);
      EXPECT_EQ(file.mim.CheckTree(nullptr, tree), 0);
    }
    int other = -1;
    ASSERT_EQ(file.OpenTree("u", other), 0);
    EXPECT_EQ(file.Walk(other).size(), 1u);
  }
}

// Outside a file transaction a drop (ImDelete) whose free of a node fails
// (here the first free's write, after the dictionary's, or one halfway
// through the drop) goes on
// past it and frees the tree's other nodes, its root among them: the tree
// is gone all the same. The answer is the failure (-308), the number is
// given up (-1), and the dictionary no longer holds the tree, in memory and
// in the file, also once a tree made afterwards took the records freed
// (before, the dictionary kept the tree with its freed root, which opened
// as an empty tree that its check found damaged, -1507).
TEST_F(MimTest, ATreeDroppedWithAFreeFailedLeavesNoEntryOfIt) {
  const std::string original = Path("partly.idx");
  long writes = 0;
  ASSERT_NO_FATAL_FAILURE(CountDeleteWrites(original, Path("partly-0.idx"), true, writes));
  ASSERT_GT(writes, 20);
  for (const long nth : {2L, writes / 2}) {
    SCOPED_TRACE("write " + std::to_string(nth) + " of " + std::to_string(writes) + " fails");
    const std::string name = "partly-" + std::to_string(nth) + ".idx";
    CopyFile(original, Path(name));
    uint32_t trees = 0;
    {
      MimFile file(Path(name));
      ASSERT_EQ(file.Open(trees), 0);
      int tree = -1;
      ASSERT_EQ(file.OpenTree("t", tree), 0);
      bksport::InjectFaultOnFile(bksport::Call::kWrite, static_cast<int>(nth), bksport::Fault::kFail, EIO,
                                 name.c_str());
      int deleting = tree;
      EXPECT_EQ(file.mim.ImDelete(nullptr, deleting), -308);
      bksport::ClearFaults();
      EXPECT_EQ(deleting, -1);
      EXPECT_EQ(file.mim.Tree(tree), nullptr);
      int opened = -1;
      EXPECT_EQ(file.OpenTree("t", opened), ERR_X_TREE_NUMBER);
      int made = -1;
      ASSERT_EQ(file.MakeTree("v", made), 0);
      for (uint32_t n = 0; n < 100; ++n) ASSERT_EQ(file.Put(made, n, 2 * n), 0);
      EXPECT_EQ(file.mim.Close(), 0);
    }
    MimFile file(Path(name));
    ASSERT_EQ(file.Open(trees), 0);
    int tree = -1;
    EXPECT_EQ(file.OpenTree("t", tree), ERR_X_TREE_NUMBER);
    for (const auto& kept : {std::make_pair("u", 1u), std::make_pair("v", 100u)}) {
      SCOPED_TRACE(kept.first);
      ASSERT_EQ(file.OpenTree(kept.first, tree), 0);
      EXPECT_EQ(file.Walk(tree).size(), kept.second);
      EXPECT_EQ(file.mim.CheckTree(nullptr, tree), 0);
    }
  }
}

// Outside a file transaction the file's dictionary never names a tree whose
// nodes a delete (ImDelete) freed. With each of the delete's writes failed
// in turn the answer is the failure (-308), and either the tree stays whole
// and named, open under its number (the write of the dictionary without it,
// which comes before any node is freed), or it is gone: the number is given
// up (-1), a delete on it answers -1702 and its check -5105, an open by name
// -1702, the file counts one open tree, "u". The close answers 0 and the
// reopened file holds "t" whole or not at all, and "u" whole (before, a
// failed write of the dictionary after the frees left the file's dictionary
// naming the tree with its freed root: an open by name, before and after
// the close, found a tree whose check answered -1507).
TEST_F(MimTest, ATreeWhoseDeleteCannotWriteIsWholeOrUnnamed) {
  const std::string original = Path("unwritten.idx");
  long writes = 0;
  ASSERT_NO_FATAL_FAILURE(CountDeleteWrites(original, Path("unwritten-0.idx"), false, writes));
  ASSERT_GT(writes, 3);
  std::vector<long> kept;
  for (long nth = 1; nth <= writes; ++nth) {
    SCOPED_TRACE("write " + std::to_string(nth) + " of " + std::to_string(writes) + " fails");
    const std::string name = "unwritten-" + std::to_string(nth) + ".idx";
    CopyFile(original, Path(name));
    uint32_t trees = 0;
    bool whole = false;
    {
      MimFile file(Path(name));
      ASSERT_EQ(file.Open(trees), 0);
      int tree = -1, other = -1;
      ASSERT_EQ(file.OpenTree("t", tree), 0);
      ASSERT_EQ(file.OpenTree("u", other), 0);
      ASSERT_EQ(file.mim.FileInfo().openTrees, 2u);
      bksport::InjectFaultOnFile(bksport::Call::kWrite, static_cast<int>(nth), bksport::Fault::kFail, EIO,
                                 name.c_str());
      int deleting = tree;
      EXPECT_EQ(file.mim.ImDelete(nullptr, deleting), -308);
      bksport::ClearFaults();
      whole = deleting == tree;
      int opened = -1;
      if (whole) {
        kept.push_back(nth);
        EXPECT_EQ(file.OpenTree("t", opened), X_ALREADY_OPEN);
        EXPECT_EQ(opened, tree);
        EXPECT_EQ(file.Walk(tree).size(), 300u);
        EXPECT_EQ(file.mim.NumberOfEntries(nullptr, tree), 300u);
        EXPECT_EQ(file.mim.CheckTree(nullptr, tree), 0);
        EXPECT_EQ(file.mim.FileInfo().openTrees, 2u);
      } else {
        EXPECT_EQ(deleting, -1);
        EXPECT_EQ(file.mim.Tree(tree), nullptr);
        EXPECT_EQ(file.mim.CheckTree(nullptr, tree), ERR_X_NO_OPEN_TREE);
        int again = tree;
        EXPECT_EQ(file.mim.ImDelete(nullptr, again), ERR_X_TREE_NUMBER);
        EXPECT_EQ(file.mim.FileInfo().openTrees, 1u);
        const int open = file.OpenTree("t", opened);
        EXPECT_EQ(open, ERR_X_TREE_NUMBER);
        if (open == 0) {
          EXPECT_EQ(file.mim.CheckTree(nullptr, opened), 0);
        }
      }
      EXPECT_EQ(file.Walk(other).size(), 1u);
      EXPECT_EQ(file.mim.Close(), 0);
    }
    MimFile file(Path(name));
    ASSERT_EQ(file.Open(trees), 0);
    EXPECT_EQ(trees, whole ? 2u : 1u);
    int tree = -1;
    const int open = file.OpenTree("t", tree);
    if (whole) {
      ASSERT_EQ(open, 0);
      EXPECT_EQ(file.Walk(tree).size(), 300u);
      EXPECT_EQ(file.mim.CheckTree(nullptr, tree), 0);
    } else {
      EXPECT_EQ(open, ERR_X_TREE_NUMBER);
      if (open == 0) {
        EXPECT_EQ(file.mim.CheckTree(nullptr, tree), 0);
      }
    }
    ASSERT_EQ(file.OpenTree("u", tree), 0);
    EXPECT_EQ(file.Walk(tree).size(), 1u);
    EXPECT_EQ(file.mim.CheckTree(nullptr, tree), 0);
  }
  // Only the failed write of the dictionary leaves the tree.
  EXPECT_EQ(kept.size(), 1u);
}

// Outside a file transaction a drop (ImDelete) that fails before it frees a
// record (here the root's first link leads back to the root, a node of the
// wrong level: -1507) leaves the tree as it was, named in the file's
// dictionary, which went without it first and is written again: the answer
// is the failure, the tree stays open under its number and opens by name,
// and the reopened file holds it and every record as before, "u" whole
// (without the dictionary written again, the tree was gone, its records
// left allocated). Where that write fails too (the delete's second), the
// tree is gone all the same: the number is given up (-1), and the tree is
// not found by name, nor in the reopened file.
TEST_F(MimTest, ATreeWhoseDropFreesNothingStaysNamed) {
  const std::string original = Path("unfreed.idx");
  uint32_t records = UINT32_MAX;
  int checked = 0;
  {
    MimFile file(original);
    ASSERT_EQ(file.Create(), 0);
    int tree = -1, other = -1;
    ASSERT_NO_FATAL_FAILURE(MakeTreeBesideAnother(file, tree, other));
    IM* im = file.mim.Tree(tree);
    int error = 0;
    XObj* root = im->Cache()->GetObj(nullptr, im->GetRoot(), X_CLASS_INDEX, 0, error);
    ASSERT_NE(root, nullptr) << error;
    ASSERT_GE(root->GetLevel(), 1u);
    ASSERT_EQ(root->SetChildAt(nullptr, 0, im->GetRoot()), 0);
    ASSERT_EQ(root->Store(nullptr), 0);
    im->Cache()->Release(nullptr, root);
    ASSERT_EQ(file.mim.Close(), 0);
    uint32_t trees = 0;
    ASSERT_EQ(file.Open(trees), 0);
    records = UserRecords(file);
    ASSERT_EQ(file.OpenTree("t", tree), 0);
    checked = file.mim.CheckTree(nullptr, tree);
    ASSERT_EQ(file.mim.Close(), 0);
  }
  ASSERT_NE(records, UINT32_MAX);
  const struct Case {
    const char* name;
    int failedWrite;  // 0: none
    bool named;
  } cases[] = {{"named again", 0, true}, {"its write failed", 2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "unfreed-" + std::to_string(c.failedWrite) + ".idx";
    CopyFile(original, Path(name));
    uint32_t trees = 0;
    {
      MimFile file(Path(name));
      ASSERT_EQ(file.Open(trees), 0);
      int tree = -1, other = -1;
      ASSERT_EQ(file.OpenTree("t", tree), 0);
      ASSERT_EQ(file.OpenTree("u", other), 0);
      if (c.failedWrite != 0) {
        bksport::InjectFaultOnFile(bksport::Call::kWrite, c.failedWrite, bksport::Fault::kFail, EIO, name.c_str());
      }
      int deleting = tree;
      EXPECT_EQ(file.mim.ImDelete(nullptr, deleting), ERR_X_NOT_IN_TREE);
      bksport::ClearFaults();
      int opened = -1;
      if (c.named) {
        EXPECT_EQ(deleting, tree);
        EXPECT_EQ(file.OpenTree("t", opened), X_ALREADY_OPEN);
        EXPECT_EQ(opened, tree);
        EXPECT_EQ(file.mim.CheckTree(nullptr, tree), checked);
        EXPECT_EQ(file.mim.FileInfo().openTrees, 2u);
      } else {
        EXPECT_EQ(deleting, -1);
        EXPECT_EQ(file.OpenTree("t", opened), ERR_X_TREE_NUMBER);
        EXPECT_EQ(file.mim.FileInfo().openTrees, 1u);
      }
      EXPECT_EQ(file.Walk(other).size(), 1u);
      EXPECT_EQ(file.mim.Close(), 0);
    }
    MimFile file(Path(name));
    ASSERT_EQ(file.Open(trees), 0);
    EXPECT_EQ(trees, c.named ? 2u : 1u);
    int tree = -1;
    if (c.named) {
      EXPECT_EQ(UserRecords(file), records);
      ASSERT_EQ(file.OpenTree("t", tree), 0);
      EXPECT_EQ(file.mim.CheckTree(nullptr, tree), checked);
    } else {
      EXPECT_EQ(file.OpenTree("t", tree), ERR_X_TREE_NUMBER);
    }
    ASSERT_EQ(file.OpenTree("u", tree), 0);
    EXPECT_EQ(file.Walk(tree).size(), 1u);
    EXPECT_EQ(file.mim.CheckTree(nullptr, tree), 0);
  }
}
