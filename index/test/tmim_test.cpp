// The transactional index manager: per-transaction views against an oracle
// per nesting level, refusals before any change, revival, nested aborts,
// merged stepping both ways, commit at level 0 and the model without views.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ftrans.h"
#include "tmim.h"
#include "xtest.h"
#include "stubresource.h"
#include "zrtrares.h"

namespace {

// A transaction resource whose level the test sets.
class TestResource : public StubResource {
 public:
  void SetLevel(int16_t level) { level_ = level; }
  int AddIndexService(ZrIndexService*) override {
    ++registrations;
    return 0;
  }
  int registrations = 0;
};

// The transaction model comes from the test.
class TestTMIM : public TransactionMIM {
 public:
  TestTMIM() : TransactionMIM(nullptr, nullptr) {}
  uint32_t model = 0;

 protected:
  uint32_t Model(ZrTransactionResource*) const override { return model; }
};

using Pair = std::pair<uint32_t, uint32_t>;  // key number, value number

// A walk's runs handed on entry by entry, each the key and data of one.
XRunVisitor EachEntry(
    const std::function<bool(const unsigned char*, uint32_t, const unsigned char*, uint32_t)>& entry) {
  return [entry](const XEntryRun& run, uint32_t& visited) {
    for (visited = 0; visited < run.count;) {
      const unsigned char* at = run.first + static_cast<size_t>(visited) * run.stride;
      ++visited;
      if (!entry(at, run.keyLength, at + run.keyLength, run.dataLength)) return false;
    }
    return true;
  };
}

class TmimTest : public IndexTest {
 protected:
  void SetUp() override {
    member = XMember(&types, 10, 8, 0, 8);
    BlkCreateParam param;
    param.mode = BLK_READ | BLK_WRITE;
    param.blockSize = 512;
    BlkCreateParam* block = &param;
    ASSERT_EQ(tmim.Create(Path().c_str(), block, &types, nullptr, nullptr), 0);
  }
  void MakeTree(bool duplicates, uint16_t more = 0) {
    dataLength = duplicates ? kDupValueLength : 4;
    ASSERT_EQ(tmim.ImCreate(nullptr, "t", 498, 498, (duplicates ? X_TREE_FLAG_DUPLICATES : 0) | more, dataLength, 1,
                            &member, tree, 64),
              0);
  }
  std::string Data(uint32_t value) const {
    if (dataLength == kDupValueLength) return Value(value);
    std::string data(4, '\0');
    std::memcpy(&data[0], &value, 4);
    return data;
  }
  uint32_t ValueOf(const unsigned char* data) const {
    if (dataLength == kDupValueLength) return Order(data);
    uint32_t value;
    std::memcpy(&value, data, 4);
    return value;
  }
  int Put(ZrTransactionResource* resource, uint32_t key, uint32_t value) {
    std::string k = Key(key), d = Data(value);
    return tmim.Insert(resource, tree, nullptr, 8, Bytes(k), dataLength, Bytes(d));
  }
  int Remove(ZrTransactionResource* resource, uint32_t key, uint32_t value) {
    transaction_cru_t cursor;
    std::string k = Key(key), d = Data(value);
    uint32_t length = dataLength;
    std::vector<unsigned char> data(d.begin(), d.end());
    return tmim.SearchData(resource, tree, cursor, 8, Bytes(k), length, data.data(), 2, 0, 0);
  }
  // A search of the key and value (mode 0: of the key alone) on `cursor`.
  int Seek(ZrTransactionResource* resource, transaction_cru_t& cursor, uint32_t key, uint32_t value, int mode) {
    TransactionMIM::CruInit(resource, cursor, tree);
    std::string k = Key(key), d = Data(value);
    uint32_t length = dataLength;
    std::vector<unsigned char> data(d.begin(), d.end());
    return tmim.SearchData(resource, tree, cursor, 8, Bytes(k), length, data.data(), mode, 0, 0);
  }
  std::vector<Pair> Walk(ZrTransactionResource* resource, bool backwards = false) {
    std::vector<Pair> seen;
    transaction_cru_t cursor;
    unsigned char key[8], data[16];
    uint32_t keyLength = 8, length = sizeof data;
    int result = backwards ? tmim.Last(resource, tree, cursor, keyLength, key, length, data)
                           : tmim.First(resource, tree, cursor, keyLength, key, length, data);
    while (result == 0) {
      seen.emplace_back(Number(key), ValueOf(data));
      int32_t steps = backwards ? -1 : 1;
      keyLength = 8, length = sizeof data;
      result = tmim.Step(resource, cursor, steps, keyLength, key, length, data);
    }
    EXPECT_TRUE(result == X_AFTER_LAST || result == X_BEFORE_FIRST) << result;
    return seen;
  }
  // The walk as a sorted multiset, and checks of its key order both ways.
  std::multiset<Pair> View(ZrTransactionResource* resource) {
    std::vector<Pair> forward = Walk(resource), backward = Walk(resource, true);
    for (size_t i = 1; i < forward.size(); ++i) EXPECT_LE(forward[i - 1].first, forward[i].first);
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(forward, backward);
    return std::multiset<Pair>(forward.begin(), forward.end());
  }

  ZrTypeMgr types{5};
  membdsc_t member{};
  TestTMIM tmim;
  int tree = -1;
  uint8_t dataLength = 4;
};

}  // namespace

TEST_F(TmimTest, TransactionViewCountsAndRefusals) {
  MakeTree(false);
  for (uint32_t n = 1; n <= 10; ++n) ASSERT_EQ(Put(nullptr, n * 10, n), 0);
  TestResource resource;
  resource.SetLevel(1);
  ASSERT_EQ(Put(&resource, 15, 1), 0);
  ASSERT_EQ(Put(&resource, 25, 2), 0);
  ASSERT_EQ(Put(&resource, 200, 3), 0);
  ASSERT_EQ(Remove(&resource, 30, 3), 0);
  EXPECT_EQ(tmim.NumberOfEntries(&resource, tree), 12u);
  EXPECT_EQ(tmim.NumberOfEntries(nullptr, tree), 10u);  // the committed tree is untouched
  EXPECT_GE(resource.registrations, 1);

  // A unique key refused before anything changes: committed, or of the change set.
  const std::multiset<Pair> before = View(&resource);
  EXPECT_EQ(Put(&resource, 40, 99), -1502);
  EXPECT_EQ(Put(&resource, 15, 99), -1502);
  EXPECT_EQ(View(&resource), before);
  EXPECT_EQ(tmim.NumberOfEntries(&resource, tree), 12u);
  // The deleted committed key may come again.
  EXPECT_EQ(Put(&resource, 30, 33), 0);
  EXPECT_EQ(before.size() + 1, View(&resource).size());

  // Search-and-delete answers.
  EXPECT_EQ(Remove(&resource, 35, 1), -1501);
  EXPECT_EQ(Remove(&resource, 500, 1), -2099);
  EXPECT_EQ(Remove(&resource, 15, 1), 0);
  EXPECT_EQ(Remove(&resource, 15, 1), -1501);

  EXPECT_EQ(tmim.DelTransaction(&resource), 0);
  EXPECT_EQ(tmim.DelTransaction(&resource), -1);
  EXPECT_EQ(tmim.NumberOfEntries(&resource, tree), 10u);
}

// A delete under a cursor on a committed entry that the transaction had
// deleted already (through another cursor) answered success, also when the
// key and data had come back as an entry of the change set, which stayed:
// the caller was told of a delete that changed nothing.
TEST_F(TmimTest, ADeleteUnderACursorOnACommittedEntryDeletedAlreadyIsNotFound) {
  MakeTree(false);
  for (uint32_t n = 1; n <= 3; ++n) ASSERT_EQ(Put(nullptr, n * 10, n * 10), 0);
  TestResource resource;
  resource.SetLevel(1);
  transaction_cru_t cursor;
  ASSERT_EQ(Seek(&resource, cursor, 20, 20, 0), 0);
  ASSERT_FALSE(cursor.onPseudo);
  ASSERT_EQ(Remove(&resource, 20, 20), 0);
  EXPECT_EQ(tmim.Delete(&resource, cursor, 0), ERR_X_NOT_FOUND);
  EXPECT_EQ(View(&resource), (std::multiset<Pair>{{10, 10}, {30, 30}}));
  // The same key and data again, now of the change set.
  ASSERT_EQ(Put(&resource, 20, 20), 0);
  EXPECT_EQ(tmim.Delete(&resource, cursor, 0), ERR_X_NOT_FOUND);
  EXPECT_EQ(View(&resource), (std::multiset<Pair>{{10, 10}, {20, 20}, {30, 30}}));
  EXPECT_EQ(tmim.NumberOfEntries(&resource, tree), 3u);
  // A nested level that aborts leaves the outer level's deletion.
  resource.SetLevel(2);
  EXPECT_EQ(tmim.Delete(&resource, cursor, 0), ERR_X_NOT_FOUND);
  resource.SetLevel(1);
  ASSERT_EQ(tmim.Abort(&resource), 0);
  EXPECT_EQ(View(&resource), (std::multiset<Pair>{{10, 10}, {20, 20}, {30, 30}}));
}

// A tree that admits equal entries holds one key and value several times:
// a transaction's delete of one of them hid them all from its view (while
// its count went down by one). Each delete now hides one of them.
TEST_F(TmimTest, ADeleteOfOneOfEqualCommittedEntriesHidesThatOneOnly) {
  MakeTree(true, X_TREE_FLAG_EQUAL);
  for (uint32_t value : {7, 7, 7, 8}) ASSERT_EQ(Put(nullptr, 5, value), 0);
  TestResource resource;
  resource.SetLevel(1);
  ASSERT_EQ(Remove(&resource, 5, 7), 0);
  EXPECT_EQ(View(&resource), (std::multiset<Pair>{{5, 7}, {5, 7}, {5, 8}}));
  EXPECT_EQ(tmim.NumberOfEntries(&resource, tree), 3u);
  // A cursor on a visible one deletes it; a nested level's delete goes with its abort.
  transaction_cru_t cursor;
  ASSERT_EQ(Seek(&resource, cursor, 5, 7, 1), 0);
  resource.SetLevel(2);
  EXPECT_EQ(tmim.Delete(&resource, cursor, 0), 0);
  EXPECT_EQ(View(&resource), (std::multiset<Pair>{{5, 7}, {5, 8}}));
  ASSERT_EQ(Remove(&resource, 5, 7), 0);
  EXPECT_EQ(View(&resource), (std::multiset<Pair>{{5, 8}}));
  EXPECT_EQ(Remove(&resource, 5, 7), ERR_X_NO_VALUE);
  resource.SetLevel(1);
  ASSERT_EQ(tmim.Abort(&resource), 0);
  EXPECT_EQ(View(&resource), (std::multiset<Pair>{{5, 7}, {5, 7}, {5, 8}}));
  EXPECT_EQ(tmim.NumberOfEntries(&resource, tree), 3u);
  resource.SetLevel(0);
  ASSERT_EQ(tmim.Abort(&resource), 0);
  EXPECT_EQ(View(nullptr), (std::multiset<Pair>{{5, 7}, {5, 7}, {5, 7}, {5, 8}}));
}

// The change set of such a tree took a second equal entry, but showed only
// the last of the entries with one value, as if it replaced the others.
// Each is an entry of its own now; a nested level's delete of one hides
// only that one until its abort.
TEST_F(TmimTest, EqualEntriesOfATransactionAreEachInItsView) {
  MakeTree(true, X_TREE_FLAG_EQUAL);
  ASSERT_EQ(Put(nullptr, 5, 7), 0);
  TestResource resource;
  resource.SetLevel(1);
  ASSERT_EQ(Put(&resource, 5, 7), 0);
  ASSERT_EQ(Put(&resource, 5, 7), 0);
  ASSERT_EQ(Put(&resource, 5, 8), 0);
  EXPECT_EQ(View(&resource), (std::multiset<Pair>{{5, 7}, {5, 7}, {5, 7}, {5, 8}}));
  EXPECT_EQ(tmim.NumberOfEntries(&resource, tree), 4u);
  resource.SetLevel(2);
  ASSERT_EQ(Remove(&resource, 5, 7), 0);
  ASSERT_EQ(Remove(&resource, 5, 7), 0);
  EXPECT_EQ(View(&resource), (std::multiset<Pair>{{5, 7}, {5, 8}}));
  EXPECT_EQ(tmim.NumberOfEntries(&resource, tree), 2u);
  resource.SetLevel(1);
  ASSERT_EQ(tmim.Abort(&resource), 0);
  EXPECT_EQ(View(&resource), (std::multiset<Pair>{{5, 7}, {5, 7}, {5, 7}, {5, 8}}));
  EXPECT_EQ(tmim.NumberOfEntries(&resource, tree), 4u);
}

// A change set filled in key order, as a load brings its keys, with each
// key after the last tried again, keys before and between, and removals of
// the last key: refusals, removals and the view are those of an oracle.
TEST_F(TmimTest, KeysInLoadOrderWithRepeatsAndEarlierKeys) {
  MakeTree(false);
  ASSERT_EQ(Put(nullptr, 10, 1), 0);
  ASSERT_EQ(Put(nullptr, 20, 2), 0);
  TestResource resource;
  resource.SetLevel(1);
  std::multiset<Pair> oracle = {{10, 1}, {20, 2}};
  for (uint32_t key = 30; key < 50; ++key) {
    ASSERT_EQ(Put(&resource, key, key), 0) << key;
    oracle.insert({key, key});
    EXPECT_EQ(Put(&resource, key, key + 100), -1502) << key;  // the last key again
  }
  struct Step {
    bool put;
    uint32_t key, value;
    int expected;
  };
  const std::vector<Step> steps = {
      {true, 45, 7, -1502},    // a key of the change set before its last
      {true, 20, 7, -1502},    // a committed key
      {true, 25, 25, 0},       // between the committed keys and the change set
      {true, 5, 5, 0},         // before every key
      {false, 49, 49, 0},      // the last key removed
      {false, 49, 49, -2099},  // and gone: now behind every key
      {false, 60, 1, -2099},   // behind every key
      {true, 49, 50, 0},       // the removed last key comes again
      {true, 50, 50, 0},       // and one behind it
  };
  for (const Step& step : steps) {
    const int result = step.put ? Put(&resource, step.key, step.value) : Remove(&resource, step.key, step.value);
    EXPECT_EQ(result, step.expected) << (step.put ? "put " : "remove ") << step.key;
    if (result != 0) continue;
    if (step.put) oracle.insert({step.key, step.value});
    else oracle.erase(oracle.find({step.key, step.value}));
  }
  EXPECT_EQ(View(&resource), oracle);
  EXPECT_EQ(tmim.NumberOfEntries(&resource, tree), oracle.size());
}

// A unique tree's change set filled at random over committed keys, in two
// levels: keys before, between and behind the others, keys of the committed
// tree, keys removed at this level or the outer one and inserted again,
// and removed values of the change set inserted again, which revive.
// Refusals, the view and the count are those of an oracle after each level.
TEST_F(TmimTest, UniqueKeysInsertedAtRandomOverRemovalsKeepTheOraclesView) {
  MakeTree(false);
  std::mt19937 random(41);
  std::map<uint32_t, uint32_t> committed;
  while (committed.size() < 150) {
    const uint32_t key = random() % 300;
    if (committed.emplace(key, key).second) {
      ASSERT_EQ(Put(nullptr, key, key), 0);
    }
  }
  TestResource resource;
  std::map<int16_t, std::map<uint32_t, uint32_t>> oracle;  // the view after each level
  oracle[0] = committed;
  std::vector<Pair> gone;  // values of the change set removed since
  uint32_t next = 1000;
  for (int16_t level = 1; level <= 2; ++level) {
    resource.SetLevel(level);
    oracle[level] = oracle[level - 1];
    std::map<uint32_t, uint32_t>& view = oracle[level];
    for (int i = 0; i < 400; ++i) {
      if (random() % 3 == 0 && !view.empty()) {
        auto it = std::next(view.begin(), random() % view.size());
        ASSERT_EQ(Remove(&resource, it->first, it->second), 0) << it->first;
        if (it->second >= 1000) gone.push_back(*it);
        view.erase(it);
        continue;
      }
      // A value of the change set removed before comes back as itself.
      if (random() % 4 == 0 && !gone.empty()) {
        const size_t at = random() % gone.size();
        const Pair again = gone[at];
        gone.erase(gone.begin() + static_cast<std::ptrdiff_t>(at));
        const bool present = view.count(again.first) != 0;
        ASSERT_EQ(Put(&resource, again.first, again.second), present ? -1502 : TMIM_REVIVED) << again.first;
        if (!present) view.emplace(again.first, again.second);
        continue;
      }
      const uint32_t key = random() % 400;
      const bool present = view.count(key) != 0;
      ASSERT_EQ(Put(&resource, key, next), present ? -1502 : 0) << key;
      if (!present) view.emplace(key, next);
      ++next;
    }
    ASSERT_EQ(View(&resource), std::multiset<Pair>(view.begin(), view.end()));
    EXPECT_EQ(tmim.NumberOfEntries(&resource, tree), view.size());
  }
  // Aborting level 2 shows level 1's view again, its removals and revivals.
  resource.SetLevel(1);
  ASSERT_EQ(tmim.Abort(&resource), 0);
  EXPECT_EQ(View(&resource), std::multiset<Pair>(oracle[1].begin(), oracle[1].end()));
  EXPECT_EQ(tmim.NumberOfEntries(&resource, tree), oracle[1].size());
}

TEST_F(TmimTest, NestedAbortRevivesOuterVersionAndReinsertRevives) {
  MakeTree(true);
  TestResource resource;
  resource.SetLevel(1);
  ASSERT_EQ(Put(&resource, 7, 70), 0);
  ASSERT_EQ(Put(&resource, 7, 71), 0);
  resource.SetLevel(2);
  ASSERT_EQ(Remove(&resource, 7, 70), 0);
  EXPECT_EQ(View(&resource), (std::multiset<Pair>{{7, 71}}));
  resource.SetLevel(1);  // the nested level ends
  ASSERT_EQ(tmim.Abort(&resource), 0);
  EXPECT_EQ(View(&resource), (std::multiset<Pair>{{7, 70}, {7, 71}}));

  // Deleted and inserted again at the same level: revived.
  ASSERT_EQ(Remove(&resource, 7, 71), 0);
  EXPECT_EQ(Put(&resource, 7, 71), 1507);
  EXPECT_EQ(View(&resource), (std::multiset<Pair>{{7, 70}, {7, 71}}));
  EXPECT_EQ(Put(&resource, 7, 71), -1512);  // equal values are not admitted
  EXPECT_EQ(tmim.NumberOfEntries(&resource, tree), 2u);

  // A nested commit hands its changes to the outer level.
  resource.SetLevel(2);
  ASSERT_EQ(Put(&resource, 8, 80), 0);
  resource.SetLevel(1);
  ASSERT_EQ(tmim.Commit(&resource), 0);
  resource.SetLevel(2);
  resource.SetLevel(1);
  ASSERT_EQ(tmim.Abort(&resource), 0);  // level 1 aborting a level 2 that made nothing
  EXPECT_EQ(View(&resource), (std::multiset<Pair>{{7, 70}, {7, 71}, {8, 80}}));
}

// The values of a tree with duplicates are told apart by the object they
// name (bytes 4 to 9), not by the other bytes of the stored reference: a
// transaction's view removes, refuses and revives values as the committed
// tree tells them apart, committed values and its own.
TEST_F(TmimTest, AViewTellsValuesApartAsTheTreeDoes) {
  MakeTree(true);
  auto put = [&](ZrTransactionResource* resource, uint32_t key, uint32_t value, uint32_t noise) {
    std::string k = Key(key), d = Value(value, noise);
    return tmim.Insert(resource, tree, nullptr, 8, Bytes(k), dataLength, Bytes(d));
  };
  auto remove = [&](ZrTransactionResource* resource, uint32_t key, uint32_t value, uint32_t noise) {
    transaction_cru_t cursor;
    std::string k = Key(key), d = Value(value, noise);
    uint32_t length = dataLength;
    std::vector<unsigned char> data(d.begin(), d.end());
    return tmim.SearchData(resource, tree, cursor, 8, Bytes(k), length, data.data(), 2, 0, 0);
  };
  // Committed: key 10 with the values 1 and 2, key 20 with 3.
  ASSERT_EQ(put(nullptr, 10, 1, 5), 0);
  ASSERT_EQ(put(nullptr, 10, 2, 5), 0);
  ASSERT_EQ(put(nullptr, 20, 3, 5), 0);
  TestResource resource;
  resource.SetLevel(1);
  ASSERT_EQ(put(&resource, 30, 4, 5), 0);
  ASSERT_EQ(put(&resource, 30, 6, 5), 0);
  struct Case {
    const char* name;
    std::function<int()> change;
    int answer;
  } cases[] = {
      {"a committed value removed", [&] { return remove(&resource, 10, 1, 9); }, 0},
      {"an equal value of its own", [&] { return put(&resource, 30, 4, 0); }, -1512},
      {"a value of its own removed", [&] { return remove(&resource, 30, 4, 9); }, 0},
      {"a value of its own back", [&] { return put(&resource, 30, 4, 7); }, 1507},
  };
  for (const Case& c : cases) EXPECT_EQ(c.change(), c.answer) << c.name;
  EXPECT_EQ(View(&resource), (std::multiset<Pair>{{10, 2}, {20, 3}, {30, 4}, {30, 6}}));
  EXPECT_EQ(tmim.NumberOfEntries(&resource, tree), 4u);
  // The value revived is the one given last.
  transaction_cru_t cursor;
  EXPECT_EQ(Seek(&resource, cursor, 30, 0, 0), 0);
  EXPECT_EQ(std::string(cursor.data.begin(), cursor.data.end()), Value(4, 7));
  // The committed tree removes as the view did.
  ASSERT_EQ(tmim.DelTransaction(&resource), 0);
  EXPECT_EQ(remove(nullptr, 10, 1, 9), 0);
  EXPECT_EQ(View(nullptr), (std::multiset<Pair>{{10, 2}, {20, 3}}));
}

// A transaction's view on a tree with a damaged node: what meets the node
// answers the damage (-1513), an insert into a unique tree as well, whose
// presence test could not be made, and nothing goes into the change set.
TEST_F(TmimTest, AViewOnADamagedNodeAnswersTheDamage) {
  MakeTree(false);
  MIM& mim = tmim.GetMIM();
  ASSERT_EQ(mim.SetCacheLimit(0, tree), 0);
  for (uint32_t n = 1; n <= 10; ++n) ASSERT_EQ(Put(nullptr, n * 10, n), 0);
  const uint32_t root = mim.Tree(tree)->Tree()->root;
  ASSERT_EQ(BlkInvalidateCrc(mim.GetDataFile()->GetBlkh(), root, nullptr), 0);
  // The node still held goes with the next lookup; from then on it is read
  // from the file.
  transaction_cru_t cursor;
  Seek(nullptr, cursor, 10, 1, 0);
  ASSERT_EQ(Seek(nullptr, cursor, 10, 1, 0), ERR_X_DAMAGED);
  TestResource resource;
  resource.SetLevel(1);
  struct Case {
    const char* name;
    std::function<int()> run;
  } cases[] = {
      {"insert of a new key", [&] { return Put(&resource, 15, 1); }},
      {"insert of a present key", [&] { return Put(&resource, 20, 2); }},
      {"search of a key", [&] { return Seek(&resource, cursor, 30, 3, 0); }},
      {"search of a key and value", [&] { return Seek(&resource, cursor, 30, 3, 1); }},
  };
  for (const Case& c : cases) EXPECT_EQ(c.run(), ERR_X_DAMAGED) << c.name;
  EXPECT_EQ(tmim.NumberOfEntries(&resource, tree), 10u);
}

// A unique tree's key has one value, told apart as values are (bytes 4 to
// 9): a search and a delete by key and value inside a transaction answer
// as the committed tree does, for committed entries and the view's own.
TEST_F(TmimTest, AUniqueViewTellsValuesApartAsTheTreeDoes) {
  dataLength = kDupValueLength;
  ASSERT_EQ(tmim.ImCreate(nullptr, "t", 498, 498, 0, dataLength, 1, &member, tree, 64), 0);
  auto put = [&](ZrTransactionResource* resource, uint32_t key, uint32_t value) {
    std::string k = Key(key), d = Value(value, 5);
    return tmim.Insert(resource, tree, nullptr, 8, Bytes(k), dataLength, Bytes(d));
  };
  auto search = [&](ZrTransactionResource* resource, uint32_t key, const std::string& value, int mode) {
    transaction_cru_t cursor;
    std::string k = Key(key);
    uint32_t length = dataLength;
    std::vector<unsigned char> data(value.begin(), value.end());
    return tmim.SearchData(resource, tree, cursor, 8, Bytes(k), length, data.data(), mode, 0, 0);
  };
  // The value 1 with other bytes 0 to 3 and behind byte 9.
  std::string outer = Value(1, 9);
  outer.resize(dataLength);
  ASSERT_EQ(put(nullptr, 10, 1), 0);
  ASSERT_EQ(put(nullptr, 40, 4), 0);
  TestResource resource;
  resource.SetLevel(1);
  ASSERT_EQ(put(&resource, 20, 1), 0);
  ASSERT_EQ(put(&resource, 30, 3), 0);
  struct Case {
    const char* name;
    ZrTransactionResource* resource;
    uint32_t key;
    std::string value;
    int mode, answer;
  } cases[] = {
      {"committed, its value", nullptr, 10, Value(1, 5), 1, 0},
      {"committed, its value in other outer bytes", nullptr, 10, outer, 1, 0},
      {"committed, another value", nullptr, 10, Value(2, 5), 1, -1501},
      {"in the view, committed, its value in other outer bytes", &resource, 10, outer, 1, 0},
      {"in the view, committed, another value", &resource, 10, Value(2, 5), 1, -1501},
      {"in the view, its own, its value in other outer bytes", &resource, 20, outer, 1, 0},
      {"in the view, its own, another value", &resource, 20, Value(2, 5), 1, -1501},
      {"in the view, committed, another value deleted", &resource, 10, Value(2, 5), 2, -1501},
      {"in the view, its own, another value deleted", &resource, 20, Value(2, 5), 2, -1501},
      {"in the view, committed, deleted in other outer bytes", &resource, 10, outer, 2, 0},
      {"in the view, its own, deleted in other outer bytes", &resource, 20, outer, 2, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(search(c.resource, c.key, c.value, c.mode), c.answer) << c.name;
  EXPECT_EQ(View(&resource), (std::multiset<Pair>{{30, 3}, {40, 4}}));
  // A key deleted in the view comes back with its value in other bytes.
  EXPECT_GE(tmim.Insert(&resource, tree, nullptr, 8, Bytes(Key(20)), dataLength, Bytes(outer)), 0);
  EXPECT_EQ(View(&resource), (std::multiset<Pair>{{20, 1}, {30, 3}, {40, 4}}));
  ASSERT_EQ(tmim.DelTransaction(&resource), 0);
  // The committed tree deletes as the view did.
  EXPECT_EQ(search(nullptr, 10, Value(2, 5), 2), -1501);
  EXPECT_EQ(search(nullptr, 10, outer, 2), 0);
  EXPECT_EQ(View(nullptr), (std::multiset<Pair>{{40, 4}}));
}

TEST_F(TmimTest, MergedSteppingMatchesOracle) {
  MakeTree(true);
  std::mt19937 random(35);
  std::multiset<Pair> committed;
  for (uint32_t n = 0; n < 400; ++n) {
    Pair pair{random() % 60, n};
    ASSERT_EQ(Put(nullptr, pair.first, pair.second), 0);
    committed.insert(pair);
  }
  TestResource resource;
  std::map<int, std::multiset<Pair>> oracle;  // the view after each level
  oracle[0] = committed;
  uint32_t next = 1000;
  for (int16_t level = 1; level <= 2; ++level) {
    resource.SetLevel(level);
    oracle[level] = oracle[level - 1];
    std::multiset<Pair>& view = oracle[level];
    for (int i = 0; i < 150; ++i) {
      if (random() % 3 == 0 && !view.empty()) {
        auto it = std::next(view.begin(), random() % view.size());
        ASSERT_EQ(Remove(&resource, it->first, it->second), 0) << it->first << "/" << it->second;
        view.erase(it);
      } else {
        Pair pair{random() % 80, next++};
        ASSERT_EQ(Put(&resource, pair.first, pair.second), 0);
        view.insert(pair);
      }
    }
    ASSERT_EQ(View(&resource), view);
    EXPECT_EQ(tmim.NumberOfEntries(&resource, tree), view.size());
  }
  // Steps by counts land where single steps do.
  std::vector<Pair> single = Walk(&resource);
  transaction_cru_t cursor;
  unsigned char key[8], data[16];
  uint32_t keyLength = 8, length = sizeof data;
  ASSERT_EQ(tmim.First(&resource, tree, cursor, keyLength, key, length, data), 0);
  int32_t steps = 37;
  ASSERT_EQ(tmim.Step(&resource, cursor, steps, keyLength, key, length, data), 0);
  EXPECT_EQ(steps, 37);
  EXPECT_EQ(Pair(Number(key), ValueOf(data)), single[37]);
  steps = -30;
  ASSERT_EQ(tmim.Step(&resource, cursor, steps, keyLength, key, length, data), 0);
  EXPECT_EQ(Pair(Number(key), ValueOf(data)), single[7]);

  // Aborting level 2 shows level 1's view; aborting level 1 the committed tree.
  resource.SetLevel(1);
  ASSERT_EQ(tmim.Abort(&resource), 0);
  EXPECT_EQ(View(&resource), oracle[1]);
  resource.SetLevel(0);
  ASSERT_EQ(tmim.Abort(&resource), 0);
  EXPECT_EQ(View(&resource), committed);
  EXPECT_EQ(View(nullptr), committed);
}

// Levels begun, committed and aborted in any order, up to five deep, each
// changing keys that outer levels and the committed tree hold too: after
// every end of a level the view and the count are those of an oracle that
// keeps one view per open level.
TEST_F(TmimTest, LevelsEndedInAnyOrderKeepTheViewOfEachOuterLevel) {
  MakeTree(true);
  std::mt19937 random(12);
  std::multiset<Pair> committed;
  for (uint32_t n = 0; n < 50; ++n) {
    ASSERT_EQ(Put(nullptr, n % 10, n), 0);
    committed.insert(Pair(n % 10, n));
  }
  TestResource resource;
  std::vector<std::multiset<Pair>> views{committed};  // one per level, 0 first
  uint32_t next = 1000;
  auto begin = [&] {
    views.push_back(views.back());
    resource.SetLevel(static_cast<int16_t>(views.size() - 1));
  };
  // A level ends: its view goes to the parent on commit, is dropped on abort.
  auto end = [&](bool commit) {
    std::multiset<Pair> view = views.back();
    views.pop_back();
    if (commit) views.back() = view;
    resource.SetLevel(static_cast<int16_t>(views.size() - 1));
    return commit ? tmim.Commit(&resource) : tmim.Abort(&resource);
  };
  begin();
  for (int step = 0; step < 1500; ++step) {
    const uint32_t choice = random() % 10;
    if (choice <= 1 && views.size() < 6) {
      begin();
    } else if (choice <= 3 && views.size() > 2) {
      const bool commit = random() % 2 == 0;
      ASSERT_EQ(end(commit), 0);
      ASSERT_EQ(View(&resource), views.back()) << step << (commit ? " commit" : " abort");
      ASSERT_EQ(tmim.NumberOfEntries(&resource, tree), views.back().size()) << step;
    } else if (choice <= 5 && !views.back().empty()) {
      std::multiset<Pair>& view = views.back();
      auto it = std::next(view.begin(), random() % view.size());
      ASSERT_EQ(Remove(&resource, it->first, it->second), 0) << it->first << "/" << it->second;
      view.erase(it);
    } else {
      const Pair pair{random() % 10, next++};
      ASSERT_EQ(Put(&resource, pair.first, pair.second), 0);
      views.back().insert(pair);
    }
  }
  while (views.size() > 2) ASSERT_EQ(end(false), 0);
  EXPECT_EQ(View(&resource), views.back());
  ASSERT_EQ(end(false), 0);
  EXPECT_EQ(View(&resource), committed);
  EXPECT_EQ(View(nullptr), committed);
}

TEST_F(TmimTest, CommitAtLevelZeroLeavesTreeToLevelZeroOperations) {
  MakeTree(false);
  TestResource resource;
  resource.SetLevel(1);
  for (uint32_t n = 1; n <= 5; ++n) ASSERT_EQ(Put(&resource, n, n), 0);
  resource.SetLevel(0);
  ASSERT_EQ(tmim.Commit(&resource), 0);
  EXPECT_EQ(tmim.NumberOfIndexes(&resource), 0);
  EXPECT_EQ(View(nullptr).size(), 0u);
  // The commit writes its operations at level 0: no double insert.
  for (uint32_t n = 1; n <= 5; ++n) ASSERT_EQ(Put(&resource, n, n), 0);
  EXPECT_EQ(tmim.NumberOfEntries(nullptr, tree), 5u);
  EXPECT_EQ(tmim.GetMIM().CheckTree(nullptr, tree), 0);
}

// Transactions one after another, of one resource or of another, each
// with change sets of some of three trees and removals there: each sees its
// own changes and the committed trees only, whatever the one before held.
TEST_F(TmimTest, ATransactionSeesNoChangeSetOfTheOneBefore) {
  int trees[3];
  const char* names[] = {"a", "b", "c"};
  for (int t = 0; t < 3; ++t) {
    ASSERT_EQ(tmim.ImCreate(nullptr, names[t], 498, 498, 0, 4, 1, &member, trees[t], 64), 0);
    tree = trees[t];
    for (uint32_t n = 1; n <= 3; ++n) ASSERT_EQ(Put(nullptr, n * 10, n), 0);
  }
  struct Case {
    bool sameResource;
    std::vector<int> changed;  // trees this transaction inserts into and removes from
  };
  const Case cases[] = {{false, {0, 1, 2}}, {true, {1}}, {false, {2}}, {false, {0, 2}}, {true, {}}, {true, {0}}};
  TestResource first, second;
  TestResource* resource = &first;
  for (size_t c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
    if (!cases[c].sameResource) resource = resource == &first ? &second : &first;
    resource->SetLevel(1);
    for (int t : cases[c].changed) {
      tree = trees[t];
      ASSERT_EQ(Put(resource, 100 + static_cast<uint32_t>(c), 7), 0) << c;
      ASSERT_EQ(Remove(resource, 10, 1), 0) << c;
    }
    EXPECT_EQ(tmim.NumberOfIndexes(resource), static_cast<int>(cases[c].changed.size())) << c;
    for (int t = 0; t < 3; ++t) {
      tree = trees[t];
      const bool changed =
          std::find(cases[c].changed.begin(), cases[c].changed.end(), t) != cases[c].changed.end();
      std::multiset<Pair> expected{{10, 1}, {20, 2}, {30, 3}};
      if (changed) {
        expected.erase(expected.find({10, 1}));
        expected.insert({100 + static_cast<uint32_t>(c), 7});
      }
      EXPECT_EQ(View(resource), expected) << c << " tree " << t;
      EXPECT_EQ(tmim.NumberOfEntries(resource, trees[t]), 3u) << c << " tree " << t;
    }
    EXPECT_EQ(tmim.DelTransaction(resource), cases[c].changed.empty() ? -1 : 0) << c;
    EXPECT_EQ(tmim.NumberOfIndexes(resource), 0) << c;
  }
}

// A tree closed after a transaction changed it, and a tree of duplicates
// made under the number it had: the next transaction's change set is one
// of the tree of duplicates, taking a key twice, and holds nothing of the
// closed tree's.
TEST_F(TmimTest, AChangeSetOfATreeMadeUnderAClosedTreesNumberIsOfTheNewTree) {
  int unique = -1;
  ASSERT_EQ(tmim.ImCreate(nullptr, "u", 498, 498, 0, 4, 1, &member, unique, 64), 0);
  tree = unique;
  TestResource resource;
  resource.SetLevel(1);
  ASSERT_EQ(Put(&resource, 100, 1), 0);
  ASSERT_EQ(Put(&resource, 100, 2), -1502);
  ASSERT_EQ(tmim.DelTransaction(&resource), 0);
  const int number = unique;
  ASSERT_EQ(tmim.ImClose(nullptr, unique), 0);
  MakeTree(true);
  ASSERT_EQ(tree, number);
  ASSERT_EQ(Put(&resource, 5, 1), 0);
  ASSERT_EQ(Put(&resource, 5, 2), 0);
  EXPECT_EQ(View(&resource), (std::multiset<Pair>{{5, 1}, {5, 2}}));
  EXPECT_EQ(tmim.DelTransaction(&resource), 0);
}

TEST_F(TmimTest, ModelWithoutIndexViewKeepsNothing) {
  MakeTree(false);
  ASSERT_EQ(Put(nullptr, 1, 1), 0);
  tmim.model = TMIM_MODEL_NO_INDEX_VIEW;
  TestResource resource;
  resource.SetLevel(1);
  EXPECT_EQ(Put(&resource, 2, 2), 0);
  EXPECT_EQ(Remove(&resource, 1, 1), 0);
  EXPECT_EQ(tmim.Commit(&resource), 0);
  EXPECT_EQ(tmim.NumberOfEntries(&resource, tree), 1u);
  EXPECT_EQ(View(nullptr), (std::multiset<Pair>{{1, 1}}));
  EXPECT_EQ(tmim.NumberOfIndexes(&resource), 0);
}

TEST_F(TmimTest, UnsupportedOperations) {
  EXPECT_EQ(tmim.RegisterMIM(), -2999);
  EXPECT_EQ(tmim.DeregisterMIM(), -2999);
  EXPECT_EQ(tmim.CalcPosition(), -2999);
}

// A lookup without a cursor answers what SearchData with mode 0 on a new
// cursor answers, code, data and stored key, in every view: the committed
// tree alone, a transaction's view without changes, and one whose change
// set inserts, deletes and puts back keys, over unique and duplicate trees.
TEST_F(TmimTest, ALookupWithoutCursorAnswersAsASearchOnANewCursor) {
  for (bool duplicates : {false, true}) {
    SCOPED_TRACE(duplicates);
    dataLength = duplicates ? kDupValueLength : 4;
    ASSERT_EQ(tmim.ImCreate(nullptr, duplicates ? "d" : "u", 498, 498, duplicates ? X_TREE_FLAG_DUPLICATES : 0,
                            dataLength, 1, &member, tree, 64),
              0);
    for (uint32_t n = 1; n <= 8; ++n) ASSERT_EQ(Put(nullptr, n * 10, n), 0);
    if (duplicates) {
      ASSERT_EQ(Put(nullptr, 20, 22), 0);
    }
    TestResource unchanged, changed;
    unchanged.SetLevel(1);
    changed.SetLevel(1);
    ASSERT_EQ(Put(&changed, 15, 15), 0);  // a key of the change set alone
    ASSERT_EQ(Remove(&changed, 30, 3), 0);  // a committed key deleted
    ASSERT_EQ(Remove(&changed, 40, 4), 0);  // and one put back with new data
    ASSERT_EQ(Put(&changed, 40, 44), 0);
    ASSERT_EQ(Put(&changed, 90, 9), 0);  // past the committed tree's last key
    for (TestResource* resource : {static_cast<TestResource*>(nullptr), &unchanged, &changed}) {
      SCOPED_TRACE(resource == nullptr ? "committed" : resource == &unchanged ? "unchanged" : "changed");
      for (uint32_t key : {5u, 10u, 15u, 20u, 30u, 35u, 40u, 80u, 90u, 95u}) {
        SCOPED_TRACE(key);
        const std::string k = Key(key);
        transaction_cru_t cursor;
        TransactionMIM::CruInit(resource, cursor, tree);
        unsigned char data[256], once[256], stored[256];
        uint32_t dataLength = sizeof data, onceLength = sizeof once, storedLength = sizeof stored;
        const int expected = tmim.SearchData(resource, tree, cursor, 8, Bytes(k), dataLength, data, 0, 0, 0);
        EXPECT_EQ(tmim.SearchOnce(resource, tree, 8, Bytes(k), onceLength, once, storedLength, stored), expected);
        if (expected != 0) continue;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(once), onceLength),
                  std::string(reinterpret_cast<char*>(data), dataLength));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(stored), storedLength), k);
      }
    }
    // The answers themselves, in the view with changes.
    auto found = [&](uint32_t key) {
      const std::string k = Key(key);
      unsigned char data[256], stored[256];
      uint32_t dataLength = sizeof data, storedLength = sizeof stored;
      const int result = tmim.SearchOnce(&changed, tree, 8, Bytes(k), dataLength, data, storedLength, stored);
      return result != 0 ? -1 : static_cast<int64_t>(ValueOf(data));
    };
    EXPECT_EQ(found(15), 15);
    EXPECT_EQ(found(20), 2);  // a key's first value
    EXPECT_EQ(found(30), -1);
    EXPECT_EQ(found(40), 44);
    EXPECT_EQ(found(90), 9);
    EXPECT_EQ(tmim.DelTransaction(&changed), 0);
  }
}

// The same over a tree of several levels whose cache holds few nodes, so
// that the way down reads leaves and inner nodes in place: every key, the
// ones between them, and keys shorter and longer than the tree's (which
// may find an entry, as the search on a cursor finds it).
TEST_F(TmimTest, ALookupWithoutCursorAnswersAsASearchOnANewCursorInADeepTree) {
  dataLength = 4;
  ASSERT_EQ(tmim.ImCreate(nullptr, "deep", 498, 498, 0, dataLength, 1, &member, tree, 8), 0);
  for (uint32_t n = 1; n <= 3000; ++n) ASSERT_EQ(Put(nullptr, n * 2, n), 0);
  for (int pass = 0; pass < 2; ++pass) {
    for (uint32_t key = 0; key <= 6002; ++key) {
      for (uint8_t length : {uint8_t{8}, uint8_t{4}, uint8_t{9}}) {
        if (length != 8 && key % 97 != 0) continue;
        SCOPED_TRACE(std::to_string(key) + " length " + std::to_string(length));
        const std::string k = Key(key, length);
        transaction_cru_t cursor;
        TransactionMIM::CruInit(nullptr, cursor, tree);
        unsigned char data[256], once[256], stored[256];
        uint32_t searched = sizeof data, onceLength = sizeof once, storedLength = sizeof stored;
        const int expected = tmim.SearchData(nullptr, tree, cursor, length, Bytes(k), searched, data, 0, 0, 0);
        ASSERT_EQ(tmim.SearchOnce(nullptr, tree, length, Bytes(k), onceLength, once, storedLength, stored), expected);
        if (length == 8) {
          ASSERT_EQ(expected == 0, key % 2 == 0 && key >= 2 && key <= 6000);
        }
        if (expected != 0) continue;
        if (length == 8) {
          EXPECT_EQ(ValueOf(once), key / 2);
        }
        EXPECT_EQ(std::string(reinterpret_cast<char*>(once), onceLength),
                  std::string(reinterpret_cast<char*>(data), searched));
        unsigned char at[256];
        uint32_t atLength = sizeof at;
        ASSERT_EQ(tmim.GetKey(cursor, atLength, at), 0);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(stored), storedLength),
                  std::string(reinterpret_cast<char*>(at), atLength));
      }
    }
  }
}

// Reading on walks the committed tree for a resource without pending
// changes of it and meets what single steps meet; with an insertion or a
// deletion of its own pending it is refused and hands nothing over.
TEST_F(TmimTest, ReadingOnWalksTheCommittedTreeOnlyWithNothingPending) {
  MakeTree(false);
  for (uint32_t n = 1; n <= 300; ++n) ASSERT_EQ(Put(nullptr, n * 2, n), 0);
  auto readOn = [&](ZrTransactionResource* resource, std::vector<Pair>& seen) {
    transaction_cru_t cursor;
    unsigned char key[8], data[16];
    uint32_t keyLength = 8, length = sizeof data;
    EXPECT_EQ(tmim.First(resource, tree, cursor, keyLength, key, length, data), 0);
    seen.emplace_back(Number(key), ValueOf(data));
    const int result = tmim.Walk(resource, cursor,
                                 EachEntry([&](const unsigned char* k, uint32_t, const unsigned char* d, uint32_t) {
                                   seen.emplace_back(Number(k), ValueOf(d));
                                   return true;
                                 }));
    if (result == X_AFTER_LAST) {
      // The cursor stands on the last entry: a step beyond is refused.
      int32_t steps = 1;
      keyLength = 8, length = sizeof data;
      EXPECT_EQ(tmim.Step(resource, cursor, steps, keyLength, key, length, data), X_AFTER_LAST);
      steps = -1;
      keyLength = 8, length = sizeof data;
      EXPECT_EQ(tmim.Step(resource, cursor, steps, keyLength, key, length, data), 0);
      if (seen.size() > 1) {
        EXPECT_EQ(Pair(Number(key), ValueOf(data)), seen[seen.size() - 2]);
      }
    }
    return result;
  };
  TestResource inserting, deleting;
  inserting.SetLevel(1);
  deleting.SetLevel(1);
  const std::vector<Pair> committed = Walk(&inserting);
  ASSERT_EQ(committed.size(), 300u);
  std::vector<Pair> seen;
  EXPECT_EQ(readOn(&inserting, seen), X_AFTER_LAST);
  EXPECT_EQ(seen, committed);

  // Its own pending insertion: the merged view is the steps' own. Another
  // resource still reads on over the committed tree.
  ASSERT_EQ(Put(&inserting, 3, 1000), 0);
  seen.clear();
  EXPECT_EQ(readOn(&inserting, seen), ERR_ZR_NOT_IMPLEMENTED);
  EXPECT_EQ(seen.size(), 1u);
  seen.clear();
  EXPECT_EQ(readOn(&deleting, seen), X_AFTER_LAST);
  EXPECT_EQ(seen, committed);
  // A pending deletion.
  ASSERT_EQ(Remove(&deleting, 10, 5), 0);
  seen.clear();
  EXPECT_EQ(readOn(&deleting, seen), ERR_ZR_NOT_IMPLEMENTED);
  EXPECT_EQ(seen.size(), 1u);
}

// A walk that stops (or runs off the end) leaves the cursor on the last entry
// it visited, across leaves: its key and data, the key asked for, and the
// next step from there.
TEST_F(TmimTest, AWalkLeavesTheCursorOnTheLastEntryVisited) {
  MakeTree(false);
  const uint32_t kEntries = 300;
  for (uint32_t n = 1; n <= kEntries; ++n) ASSERT_EQ(Put(nullptr, n * 10, n + 1000), 0);
  for (uint32_t visits : {1u, 2u, 40u, 150u, kEntries - 2, kEntries - 1, kEntries + 5}) {
    SCOPED_TRACE(visits);
    transaction_cru_t cursor;
    unsigned char key[8], data[16];
    uint32_t keyLength = 8, length = sizeof data;
    ASSERT_EQ(tmim.First(nullptr, tree, cursor, keyLength, key, length, data), 0);
    std::vector<uint32_t> seen;
    const int walked = tmim.Walk(nullptr, cursor,
                                 EachEntry([&](const unsigned char* k, uint32_t kl, const unsigned char* d, uint32_t dl) {
                                   EXPECT_EQ(kl, 8u);
                                   EXPECT_GE(dl, 4u);
                                   seen.push_back(Number(k));
                                   EXPECT_EQ(ValueOf(d), Number(k) / 10 + 1000);
                                   return seen.size() < visits;
                                 }));
    const uint32_t expected = std::min(visits, kEntries - 1);
    ASSERT_EQ(seen.size(), expected);
    EXPECT_EQ(walked, visits > kEntries - 1 ? X_AFTER_LAST : 0);
    const uint32_t last = (expected + 1) * 10;
    EXPECT_EQ(seen.back(), last);
    EXPECT_EQ(std::string(cursor.key.begin(), cursor.key.end()), Key(last));
    ASSERT_GE(cursor.data.size(), 4u);
    EXPECT_EQ(ValueOf(cursor.data.data()), last / 10 + 1000);
    keyLength = 8;
    ASSERT_EQ(tmim.GetKey(cursor, keyLength, key), 0);
    EXPECT_EQ(Number(key), last);
    int32_t steps = 1;
    keyLength = 8, length = sizeof data;
    const int stepped = tmim.Step(nullptr, cursor, steps, keyLength, key, length, data);
    if (last == kEntries * 10) {
      EXPECT_EQ(stepped, X_AFTER_LAST);
    } else {
      ASSERT_EQ(stepped, 0);
      EXPECT_EQ(Number(key), last + 10);
      EXPECT_EQ(ValueOf(data), last / 10 + 1 + 1000);
    }
  }
}

// A key that a search found absent is inserted without a second search
// only by the same resource into the same tree, and only while nothing
// changed since: each case changes something between the search and the
// insert, and the insert must answer as the search of its own would.
TEST_F(TmimTest, AnInsertTrustsAnAbsentKeyOnlyWhileNothingChanged) {
  struct Case {
    const char* name;
    uint32_t searchKey;  // searched by `searcher` after `before`
    std::function<void(TestResource& searcher)> before;
    // Runs between the search and the insert.
    std::function<void(TestResource& searcher, TestResource& other)> between;
    uint32_t insertKey;
    bool bySearcher;    // else by `other`
    bool onOtherTree;   // the insert goes to a second tree that holds 15
    int expected;
    std::multiset<Pair> searcherView;  // afterwards (of the first tree)
  };
  const std::multiset<Pair> base{{10, 1}, {20, 2}};
  auto with = [&](std::initializer_list<Pair> more) {
    std::multiset<Pair> view = base;
    view.insert(more);
    return view;
  };
  const Case cases[] = {
      {"nothing between", 15, nullptr, [](TestResource&, TestResource&) {}, 15, true, false, 0, with({{15, 9}})},
      {"another key present in the committed tree", 15, nullptr, [](TestResource&, TestResource&) {}, 20, true, false,
       -1502, base},
      {"the same key inserted by the searcher", 15, nullptr,
       [this](TestResource& s, TestResource&) { ASSERT_EQ(Put(&s, 15, 5), 0); }, 15, true, false, -1502,
       with({{15, 5}})},
      {"the same key committed meanwhile", 15, nullptr,
       [this](TestResource&, TestResource&) { ASSERT_EQ(Put(nullptr, 15, 5), 0); }, 15, true, false,
       -1502, with({{15, 5}})},
      {"the same key in the view of the inserting resource", 15, nullptr, [](TestResource&, TestResource&) {}, 15,
       false, false, -1502, base},
      {"the same key in the other tree", 15, nullptr, [](TestResource&, TestResource&) {}, 15, true, true, -1502, base},
      {"a nested level that took the key and committed to the searcher's level", 15, nullptr,
       [this](TestResource& s, TestResource&) {
         s.SetLevel(2);
         ASSERT_EQ(Put(&s, 15, 5), 0);
         s.SetLevel(1);
         ASSERT_EQ(tmim.Commit(&s), 0);
       },
       15, true, false, -1502, with({{15, 5}})},
      {"a committed key deleted in the searcher's view, inserted by another resource", 20,
       [this](TestResource& s) { ASSERT_EQ(Remove(&s, 20, 2), 0); }, [](TestResource&, TestResource&) {}, 20, false,
       false, -1502, {{10, 1}}},
      // The search's place in the change set (the chain of 16) is gone.
      {"a nested level aborted after the search",
       15,
       [this](TestResource& s) {
         s.SetLevel(2);
         ASSERT_EQ(Put(&s, 16, 3), 0);
         s.SetLevel(1);  // the nested level ends
       },
       [this](TestResource& s, TestResource&) { ASSERT_EQ(tmim.Abort(&s), 0); },
       15, true, false, 0, with({{15, 9}})},
      {"nothing between, among keys of the searcher's own",
       15,
       [this](TestResource& s) {
         for (uint32_t key : {12u, 18u, 14u, 16u}) ASSERT_EQ(Put(&s, key, key), 0);
       },
       [](TestResource&, TestResource&) {}, 15, true, false, 0,
       with({{12, 12}, {14, 14}, {15, 9}, {16, 16}, {18, 18}})},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two fresh trees for each case.
    const std::string names[] = {"t" + std::to_string(number), "u" + std::to_string(number)};
    ++number;
    ASSERT_EQ(tmim.ImCreate(nullptr, names[0].c_str(), 498, 498, 0, dataLength, 1, &member, tree, 64), 0);
    const int first = tree;
    ASSERT_EQ(tmim.ImCreate(nullptr, names[1].c_str(), 498, 498, 0, dataLength, 1, &member, tree, 64), 0);
    const int second = tree;
    ASSERT_EQ(Put(nullptr, 15, 7), 0);  // the second tree holds 15
    tree = first;
    ASSERT_EQ(Put(nullptr, 10, 1), 0);
    ASSERT_EQ(Put(nullptr, 20, 2), 0);
    TestResource searcher, other;
    searcher.SetLevel(1);
    other.SetLevel(1);
    ASSERT_EQ(Put(&other, 15, 6), 0);  // only in the other resource's view
    if (c.before) c.before(searcher);
    {
      transaction_cru_t cursor;
      std::string k = Key(c.searchKey);
      uint32_t length = 0;
      ASSERT_NE(tmim.SearchData(&searcher, tree, cursor, 8, Bytes(k), length, nullptr, 0, 0, 0), 0);
    }
    c.between(searcher, other);
    tree = c.onOtherTree ? second : first;
    EXPECT_EQ(Put(c.bySearcher ? &searcher : &other, c.insertKey, 9), c.expected);
    tree = first;
    EXPECT_EQ(View(&searcher), c.searcherView);
    // A second insert of the key finds the first one.
    if (c.expected == 0) {
      EXPECT_EQ(Put(&searcher, c.insertKey, 8), -1502);
    }
    tmim.DelTransaction(&searcher);
    tmim.DelTransaction(&other);
  }
}

// A unique tree's insert in a view asks the committed tree for the key
// only while the tree may hold it: after a search since the tree's last
// change found a key at or before it behind the tree's end, it is not
// asked again. Keys the committed tree took or lost since, keys before
// that end, keys before a key of the change set and committed keys the
// view deleted get the answers of an oracle, and so does the view.
TEST_F(TmimTest, AnInsertBehindTheCommittedTreesEndAsksTheTreeAgainAfterItChanged) {
  auto Ascending = [](uint32_t first, uint32_t last) {
    std::vector<uint32_t> keys;
    for (uint32_t key = first; key <= last; ++key) keys.push_back(key);
    return keys;
  };
  auto Evens = [](uint32_t first, uint32_t last) {
    std::vector<uint32_t> keys;
    for (uint32_t key = first; key <= last; key += 2) keys.push_back(key);
    return keys;
  };
  // kNested begins a nested level of the view, kAbort aborts it (no key).
  enum Who { kCommitted, kView, kNested, kAbort };
  struct Step {
    Who who;
    bool put = false;  // else a removal
    uint32_t key = 0;
    int expected = 0;
  };
  struct Case {
    const char* name;
    std::vector<uint32_t> committed;  // the committed tree's keys at first
    std::vector<Step> steps;
  };
  // The committed tree takes each odd key of [first, last]; after each the
  // view's insert of `present`, a committed key behind all of them, is refused.
  auto BetweenThenLast = [](uint32_t first, uint32_t last, uint32_t present) {
    std::vector<Step> steps;
    for (uint32_t key = first; key <= last; key += 2) {
      steps.push_back({kCommitted, true, key, 0});
      steps.push_back({kView, true, present, -1502});
    }
    return steps;
  };
  const Case cases[] = {
      {"keys behind the end one after another",
       {10, 20},
       {{kView, true, 30, 0}, {kView, true, 40, 0}, {kView, true, 40, -1502}, {kView, true, 35, 0}}},
      {"a key the committed tree took behind the end",
       {10, 20},
       {{kView, true, 30, 0}, {kCommitted, true, 50, 0}, {kView, true, 50, -1502}, {kView, true, 60, 0}}},
      {"the key the end was found behind, taken by the committed tree",
       {10, 20},
       {{kView, true, 30, 0}, {kCommitted, true, 40, 0}, {kView, true, 40, -1502}}},
      {"the committed tree's last key removed, then a key behind the end taken",
       {10, 20},
       {{kView, true, 30, 0},
        {kCommitted, false, 20, 0},
        {kCommitted, true, 35, 0},
        {kView, true, 35, -1502},
        {kView, true, 20, 0}}},
      {"keys before the end",
       {10, 20},
       {{kView, true, 30, 0}, {kView, true, 20, -1502}, {kView, true, 10, -1502}, {kView, true, 15, 0}}},
      {"keys before the end, the change set's key behind them removed",
       {10, 20},
       {{kView, true, 30, 0},
        {kView, false, 30, 0},
        {kView, true, 20, -1502},
        {kView, true, 15, 0},
        {kView, true, 30, 0}}},
      {"a key before a key of the change set, taken by the committed tree",
       {10, 20},
       {{kView, true, 30, 0},
        {kView, true, 50, 0},
        {kView, true, 40, 0},
        {kCommitted, true, 45, 0},
        {kView, true, 45, -1502}}},
      {"a committed key the view deleted comes again behind the end's search",
       {10, 20},
       {{kView, false, 20, 0}, {kView, true, 30, 0}, {kView, true, 20, 0}, {kView, true, 20, -1502}}},
      {"keys behind the end in a nested level that aborts",
       {10, 20},
       {{kView, true, 30, 0},
        {kNested},
        {kView, true, 40, 0},
        {kView, true, 50, 0},
        {kView, true, 40, -1502},
        {kAbort},
        {kView, true, 50, 0},
        {kView, true, 40, 0},
        {kView, true, 30, -1502}}},
      {"an empty committed tree that takes keys",
       {},
       {{kView, true, 10, 0},
        {kView, true, 20, 0},
        {kCommitted, true, 30, 0},
        {kView, true, 30, -1502},
        {kCommitted, true, 5, 0},
        {kView, true, 5, -1502},
        {kView, true, 40, 0}}},
      {"keys the committed tree took behind its end one after another",
       {10, 20},
       {{kCommitted, true, 30, 0},
        {kView, true, 30, -1502},
        {kCommitted, true, 40, 0},
        {kView, true, 35, 0},
        {kView, true, 40, -1502},
        {kView, true, 50, 0}}},
      {"a key the committed tree took behind its end, then one before it",
       {10, 20},
       {{kCommitted, true, 30, 0}, {kCommitted, true, 25, 0}, {kView, true, 30, -1502}, {kView, true, 25, -1502},
        {kView, true, 31, 0}}},
      {"a key the committed tree took behind its end and lost again",
       {10, 20},
       {{kCommitted, true, 30, 0},
        {kCommitted, false, 30, 0},
        {kView, true, 30, 0},
        {kCommitted, true, 40, 0},
        {kView, true, 40, -1502}}},
      {"a committed tree filled in ascending order over many leaves",
       Ascending(1, 400),
       {{kView, true, 400, -1502}, {kView, true, 399, -1502}, {kView, true, 1, -1502}, {kView, true, 401, 0}}},
      {"keys the committed tree took behind its end over many leaves",
       Ascending(1, 10),
       {{kCommitted, true, 500, 0}, {kView, true, 500, -1502}, {kView, true, 501, 0}}},
      {"keys the committed tree took between its keys, some at the end of a leaf that is not the last",
       Evens(2, 800), BetweenThenLast(1, 799, 800)},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "e" + std::to_string(number++);
    ASSERT_EQ(tmim.ImCreate(nullptr, name.c_str(), 498, 498, 0, dataLength, 1, &member, tree, 64), 0);
    std::map<uint32_t, uint32_t> committed, view;  // key to value
    for (uint32_t key : c.committed) {
      ASSERT_EQ(Put(nullptr, key, key), 0);
      committed[key] = view[key] = key;
    }
    TestResource resource;
    resource.SetLevel(1);
    uint32_t value = 100;
    std::map<uint32_t, uint32_t> outer;  // the view when the nested level began
    for (const Step& step : c.steps) {
      if (step.who == kNested) {
        outer = view;
        resource.SetLevel(2);
        continue;
      }
      if (step.who == kAbort) {
        resource.SetLevel(1);
        ASSERT_EQ(tmim.Abort(&resource), 0);
        view = outer;
        continue;
      }
      ZrTransactionResource* by = step.who == kView ? &resource : nullptr;
      const auto& values = step.who == kView ? view : committed;
      const auto old = values.find(step.key);
      const int result = step.put ? Put(by, step.key, ++value)
                                  : Remove(by, step.key, old != values.end() ? old->second : 0);
      EXPECT_EQ(result, step.expected) << (step.put ? "put " : "remove ") << step.key;
      if (result != 0) continue;
      if (step.put) {
        view[step.key] = value;
        if (step.who == kCommitted) committed[step.key] = value;
      } else {
        view.erase(step.key);
        if (step.who == kCommitted) committed.erase(step.key);
      }
    }
    std::multiset<Pair> expected;
    for (const auto& entry : view) expected.insert(entry);
    EXPECT_EQ(View(&resource), expected);
    std::multiset<Pair> expectedCommitted;
    for (const auto& entry : committed) expectedCommitted.insert(entry);
    EXPECT_EQ(View(nullptr), expectedCommitted);
    tmim.DelTransaction(&resource);
  }
}

// A change set's storage: blocks of every size, across many chunks and
// after blocks given back are taken again, never overlap and stay aligned.
TEST(ChangeSetArenaTest, BlocksOfEverySizeStayApartAcrossChunksAndReuse) {
  struct Block {
    unsigned char* at;
    size_t bytes;
    unsigned char mark;
  };
  const size_t sizes[] = {0, 1, 15, 16, 17, 32, 80, 127, 128, 129, 300, 4096};
  ChangeSetArena arena;
  std::vector<Block> blocks;
  std::mt19937 random(7);
  auto take = [&](size_t bytes) {
    auto* at = static_cast<unsigned char*>(arena.Allocate(bytes));
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(at) % 16, 0u) << bytes;
    const auto mark = static_cast<unsigned char>(random());
    std::memset(at, mark, bytes);
    blocks.push_back({at, bytes, mark});
  };
  auto intact = [&]() {
    for (const Block& block : blocks)
      for (size_t i = 0; i < block.bytes; ++i)
        if (block.at[i] != block.mark) return false;
    return true;
  };
  for (int round = 0; round < 400; ++round)
    for (size_t bytes : sizes) take(bytes);
  EXPECT_TRUE(intact());
  // Every other block back, then as many again of shuffled sizes.
  std::vector<Block> kept;
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (i % 2 == 0)
      arena.Deallocate(blocks[i].at, blocks[i].bytes);
    else
      kept.push_back(blocks[i]);
  }
  blocks.swap(kept);
  const size_t count = sizeof sizes / sizeof sizes[0];
  for (size_t round = 0; round < 200; ++round)
    for (size_t i = 0; i < count; ++i) take(sizes[(i + round) % count]);
  EXPECT_TRUE(intact());
  for (const Block& block : blocks) arena.Deallocate(block.at, block.bytes);
}

// A tree's delete that fails (here: the block file has lost its write
// access, which the write of the dictionary without the tree answers,
// -1708) leaves the tree and every transaction's changes of it as they
// were; one that succeeds takes the changes with it, and a tree made
// under its number starts with none.
TEST_F(TmimTest, ATreeWhoseDeleteFailsKeepsTheTransactionsChanges) {
  MakeTree(false);
  ASSERT_EQ(Put(nullptr, 10, 1), 0);
  ASSERT_EQ(Put(nullptr, 30, 3), 0);
  TestResource resource;
  resource.SetLevel(1);
  ASSERT_EQ(Put(&resource, 20, 2), 0);
  ASSERT_EQ(Remove(&resource, 10, 1), 0);
  blkh_t* blkh = tmim.GetMIM().GetDataFile()->GetBlkh();
  blkh->mode &= static_cast<uint16_t>(~BLK_WRITE);
  int deleting = tree;
  EXPECT_EQ(tmim.ImDelete(&resource, deleting), ERR_X_FILE_ACCESS);
  blkh->mode |= BLK_WRITE;
  EXPECT_EQ(deleting, tree);
  EXPECT_EQ(View(&resource), (std::multiset<Pair>{{20, 2}, {30, 3}}));
  EXPECT_EQ(tmim.NumberOfEntries(&resource, tree), 2u);
  EXPECT_EQ(View(nullptr), (std::multiset<Pair>{{10, 1}, {30, 3}}));

  ASSERT_EQ(tmim.ImDelete(&resource, deleting), 0);
  EXPECT_EQ(deleting, -1);
  const int number = tree;
  MakeTree(false);
  ASSERT_EQ(tree, number);
  EXPECT_EQ(View(&resource), std::multiset<Pair>{});
  EXPECT_EQ(tmim.NumberOfEntries(&resource, tree), 0u);
}

// The same for a close: one whose write of the tree's changed nodes fails
// leaves the tree open with the transaction's changes of it.
TEST_F(TmimTest, ATreeWhoseCloseFailsKeepsTheTransactionsChanges) {
  FileTransactionManager files;
  TestTMIM manager;
  BlkCreateParam param;
  param.mode = BLK_READ | BLK_WRITE;
  param.blockSize = 512;
  BlkCreateParam* block = &param;
  ASSERT_EQ(manager.Create(Path("files.idx").c_str(), block, &types, &files, nullptr), 0);
  int number = -1;
  ASSERT_EQ(manager.ImCreate(nullptr, "t", 498, 498, 0, 4, 1, &member, number, 64), 0);
  const unsigned char data[4] = {1, 0, 0, 0};
  const std::string committed = Key(10), viewed = Key(20);
  ASSERT_GE(files.Begin(nullptr, 0, 1), 0);
  ASSERT_EQ(manager.Insert(nullptr, number, nullptr, 8, Bytes(committed), 4, data), 0);
  TestResource resource;
  resource.SetLevel(1);
  ASSERT_EQ(manager.Insert(&resource, number, nullptr, 8, Bytes(viewed), 4, data), 0);
  blkh_t* blkh = manager.GetMIM().GetDataFile()->GetBlkh();
  blkh->mode &= static_cast<uint16_t>(~BLK_WRITE);
  int closing = number;
  EXPECT_EQ(manager.ImClose(&resource, closing), BKS_ACCESS_DENIED);
  blkh->mode |= BLK_WRITE;
  EXPECT_EQ(closing, number);
  EXPECT_EQ(manager.NumberOfEntries(nullptr, number), 1u);
  EXPECT_EQ(manager.NumberOfEntries(&resource, number), 2u);
  ASSERT_GE(files.Commit(nullptr, 0, 1), 0);
  EXPECT_EQ(manager.ImClose(&resource, closing), 0);
  EXPECT_EQ(closing, -1);
  EXPECT_EQ(manager.DelTransaction(&resource), 0);
}
