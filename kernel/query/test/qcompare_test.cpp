// Tests of matching condition trees on candidates: the quantifier modes
// over an array member in stored and in-memory form, the compare bits,
// nodes without value, the operators (and, or with a put-aside left side,
// xor, nxor), constants, hidden nodes, full-text nodes without hits,
// index keys and sort keys taken from them, refused candidates, compound
// index elements over keys and stored images, and seal checks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "querytestutil.h"
#include "zrerrcodes.h"
#include "zrqcompare.h"
#include "zrquerycodes.h"
#include "zrqtree.h"
#include "zrset.h"
#include "zrstring.h"
#include "zrtypemgr.h"

namespace {

const ZrClassId kClass(100, 0);
constexpr char kDWord = 6;
constexpr uint32_t kForAll = 0xFFFFFFFFu;

struct Built {
  int result = 0;
  ZrQTElem* root = nullptr;
  ~Built() { delete root; }
};

template <typename Write>
void Build(Built& out, Write write) {
  ZrQuery query(ZrPrefixQuery, 0);
  write(query);
  ZrQTree* tree = nullptr;
  unsigned short sorts = 0;
  out.result = BuildQTree(nullptr, &query, 0, sorts, tree, nullptr);
  out.root = tree != nullptr ? tree->cast2ZrQTElem() : nullptr;
  query.FreeSubQueries();
}

// Members of one candidate by member number: their bytes and counts.
class TableAccess : public ZrQTMemberAccess {
 public:
  struct Slot {
    std::vector<unsigned char> bytes;
    uint32_t elements = 1;
    uint32_t available = 0;  // 0: unbounded
    const void* object = nullptr;  // a value in memory instead of bytes
  };
  int Locate(ZrQueryComparison*, const ZrMemberElem& node, const unsigned char*& at, uint32_t& available,
             uint32_t& elements) override {
    ++located;
    auto found = slots.find(node.memberNumber);
    if (found == slots.end()) return ERR_ZR_NOT_FOUND;
    at = found->second.object != nullptr ? static_cast<const unsigned char*>(found->second.object)
                                         : found->second.bytes.data();
    available = found->second.available;
    elements = found->second.elements;
    return 0;
  }
  std::map<uint16_t, Slot> slots;
  int located = 0;
};

// Little-endian DWords: the stored image and, on this machine, memory.
std::vector<unsigned char> DWords(std::initializer_list<uint32_t> values) {
  std::vector<unsigned char> bytes;
  for (uint32_t v : values)
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(v >> (8 * i)));
  return bytes;
}

void Member(ZrQuery& q, uint16_t number, uint32_t value, unsigned short compare, uint32_t count = 1,
            unsigned short mode = 0) {
  q.PutMember(kClass, number, kDWord, 1, &value, compare, count, mode);
}

int MatchOn(ZrQTElem* root, ZrQueryComparison& candidate, int& status) { return root->Match(&candidate, &status); }

}  // namespace

// The array 1 2 3 2 1 against the value 2, compare bits 1 (equal), stored
// and in memory.
TEST(MemberComparison, QuantifierModesOverAnArray) {
  struct Case {
    const char* name;
    uint32_t count;
    unsigned short mode;
    int expected;
  } cases[] = {
      {"mode 0 compares the first element", 1, 0, 0},
      {"mode 5 count 1: exists", 1, 5, 1},
      {"mode 1 for all", kForAll, 1, 0},
      {"mode 1 count 2: exactly two", 2, 1, 1},
      {"mode 2 count 2: fewer than two", 2, 2, 0},
      {"mode 4 count 1: more than one", 1, 4, 1},
      {"mode 3 count 3: fewer or exactly three", 3, 3, 1},
      {"mode 4 count 0 becomes exists", 0, 4, 1},
  };
  TableAccess access;
  access.slots[1] = {DWords({1, 2, 3, 2, 1}), 5, 20};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Built built;
    Build(built, [&](ZrQuery& q) { Member(q, 1, 2, 1, c.count, c.mode); });
    ASSERT_EQ(built.result, 0);
    ASSERT_NE(built.root, nullptr);
    ZrQTBufCmpArgs stored(nullptr, 0, ZrRef(), &access);
    int status = 0;
    EXPECT_EQ(MatchOn(built.root, stored, status), c.expected);
    EXPECT_EQ(status, 0);
    ZrQTMemoryCmpArgs memory(access.slots[1].bytes.data(), &access);
    status = 0;
    EXPECT_EQ(MatchOn(built.root, memory, status), c.expected) << "in memory";
    EXPECT_EQ(memory.member, access.slots[1].bytes.data());
  }
}

// A set in memory 1 2 3 2 1 against the value 2: its elements are taken
// from the set in order, up to its end, under the same quantifiers; with
// mode 0 the node's values are compared with as many first elements.
TEST(MemberComparison, QuantifierModesOverASetInMemory) {
  struct Case {
    const char* name;
    std::vector<uint32_t> values;  // the node's values
    unsigned short compare;
    uint32_t count;
    unsigned short mode;
    int expected;
  } cases[] = {
      {"mode 0 compares the first element", {2}, 1, 1, 0, 0},
      {"mode 0 with two values: the first two elements", {1, 2}, 1, 1, 0, 1},
      {"mode 0: the first element that differs decides", {1, 3}, 2, 1, 0, 1},
      {"mode 5 count 1: exists", {2}, 1, 1, 5, 1},
      {"mode 1 for all", {2}, 1, kForAll, 1, 0},
      {"mode 1 for all at least 1", {1}, 5, kForAll, 1, 1},
      {"mode 1 count 2: exactly two", {2}, 1, 2, 1, 1},
      {"mode 2 count 2: fewer than two", {2}, 1, 2, 2, 0},
      {"mode 4 count 1: more than one", {2}, 1, 1, 4, 1},
      {"mode 5: no element is 7", {7}, 1, 1, 5, 0},
  };
  ZrLSet set(4, 1, nullptr, 0);
  for (uint32_t v : {1u, 2u, 3u, 2u, 1u}) ASSERT_EQ(set.baseAppend(&v), 0);
  ZrLSet empty(4, 1, nullptr, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Built built;
    Build(built, [&](ZrQuery& q) {
      q.PutMember(kClass, 1, kDWord, static_cast<unsigned short>(c.values.size()), c.values.data(), c.compare,
                  c.count, c.mode);
    });
    ASSERT_EQ(built.result, 0);
    ZrTypeElem* node = built.root != nullptr ? built.root->cast2ZrTypeElem() : nullptr;
    ASSERT_NE(node, nullptr);
    ZrQTMemoryCmpArgs memory(nullptr, nullptr);
    int status = 0;
    // More elements asked than the set holds: the set's end stops the walk.
    EXPECT_EQ(node->CompareElements(&memory, 1, 9, status, reinterpret_cast<const unsigned char*>(&set), 0),
              c.expected);
    EXPECT_EQ(status, 0);
    // An empty set: nothing exists, every element (none) holds.
    status = 0;
    const int none = node->CompareElements(&memory, 1, 0, status, reinterpret_cast<const unsigned char*>(&empty), 0);
    EXPECT_EQ(none, c.mode == 1 && c.count == kForAll ? 1 : c.mode == 2 ? 1 : 0);
    EXPECT_EQ(status, 0);
  }
  // Without a set there is nothing to compare.
  Built built;
  Build(built, [&](ZrQuery& q) { Member(q, 1, 2, 1, 1, 5); });
  ZrTypeElem* node = built.root != nullptr ? built.root->cast2ZrTypeElem() : nullptr;
  ASSERT_NE(node, nullptr);
  ZrQTMemoryCmpArgs memory(nullptr, nullptr);
  int status = 0;
  EXPECT_EQ(node->CompareElements(&memory, 1, 1, status, nullptr, 0), 0);
  EXPECT_EQ(status, ERR_ZR_ILLEGAL_CALL);
}

TEST(MemberComparison, CompareBitsOnAScalar) {
  struct Case {
    uint32_t member;
    unsigned short bits;
    int expected;
  } cases[] = {
      {5, 1, 1}, {5, 6, 0}, {5, 7, 1}, {4, 7, 1}, {4, 2, 1}, {4, 4, 0}, {6, 4, 1}, {6, 3, 0}, {4, 6, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.member << " against 5 with bits " << c.bits);
    TableAccess access;
    access.slots[1] = {DWords({c.member}), 1, 4};
    Built built;
    Build(built, [&](ZrQuery& q) { Member(q, 1, 5, c.bits); });
    ASSERT_NE(built.root, nullptr);
    ZrQTBufCmpArgs stored(nullptr, 0, ZrRef(), &access);
    int status = 0;
    EXPECT_EQ(MatchOn(built.root, stored, status), c.expected);
  }
}

// An element cut short by the end of the image is an error, and the
// node is false; a candidate without member access cannot be compared.
TEST(MemberComparison, UnreadableMembers) {
  Built built;
  Build(built, [&](ZrQuery& q) { Member(q, 1, 2, 1, 1, 5); });
  ASSERT_NE(built.root, nullptr);
  TableAccess access;
  access.slots[1] = {DWords({1, 2}), 2, 6};  // the second element does not fit
  ZrQTBufCmpArgs cut(nullptr, 0, ZrRef(), &access);
  int status = 0;
  EXPECT_EQ(MatchOn(built.root, cut, status), ERR_ZR_QUERY_SET_LIMIT);
  EXPECT_EQ(status, ERR_ZR_QUERY_SET_LIMIT);

  ZrQTBufCmpArgs unreachable(nullptr, 0, ZrRef(), nullptr);
  status = 0;
  EXPECT_LT(MatchOn(built.root, unreachable, status), 0);
  EXPECT_LT(status, 0);

  TableAccess missing;
  ZrQTBufCmpArgs absent(nullptr, 0, ZrRef(), &missing);
  status = 0;
  EXPECT_EQ(MatchOn(built.root, absent, status), ERR_ZR_NOT_FOUND);
}

// A node without a value for the candidate's form: false with mode 0,
// every element matching otherwise.
TEST(MemberComparison, NodeWithoutValue) {
  TableAccess access;
  access.slots[1] = {DWords({1, 2, 3}), 3, 12};
  struct Case {
    unsigned short mode;
    uint32_t count;
    int expected;
  } cases[] = {{0, 1, 0}, {1, 3, 1}, {1, 2, 0}, {4, 2, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Built built;
    Build(built, [&](ZrQuery& q) { q.PutMember(kClass, 1, kDWord, 0, nullptr, 1, c.count, c.mode); });
    ASSERT_EQ(built.result, 0);
    ASSERT_NE(built.root, nullptr);
    ZrQTBufCmpArgs stored(nullptr, 0, ZrRef(), &access);
    int status = 0;
    EXPECT_EQ(MatchOn(built.root, stored, status), c.expected);
  }
}

TEST(MemberComparison, Operators) {
  TableAccess access;
  access.slots[1] = {DWords({5}), 1, 4};
  access.slots[2] = {DWords({7}), 1, 4};
  struct Case {
    const char* name;
    unsigned char op;
    uint32_t first;   // the value member 1 is compared with
    uint32_t second;  // the value member 2 is compared with
    int expected;
  } cases[] = {
      {"and, both true", kZrQueryAnd, 5, 7, 1},  {"and, right false", kZrQueryAnd, 5, 8, 0},
      {"or, left true", kZrQueryOr, 5, 8, 1},    {"or, both false", kZrQueryOr, 4, 8, 0},
      {"xor, both true", kZrQueryXor, 5, 7, 0},  {"xor, one true", kZrQueryXor, 4, 7, 1},
      {"nxor, both true", kZrQueryNxor, 5, 7, 1}, {"nxor, one true", kZrQueryNxor, 5, 8, 0},
      {"nand, both true", kZrQueryNand, 5, 7, 0}, {"nor, both false", kZrQueryNor, 4, 8, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Built built;
    Build(built, [&](ZrQuery& q) {
      q.SetBoolOp(c.op);
      Member(q, 1, c.first, 1);
      Member(q, 2, c.second, 1);
    });
    ASSERT_EQ(built.result, 0);
    ASSERT_NE(built.root, nullptr);
    ZrQTBufCmpArgs stored(nullptr, 0, ZrRef(), &access);
    int status = 0;
    EXPECT_EQ(MatchOn(built.root, stored, status), c.expected);
    EXPECT_EQ(status, 0);
  }
}

namespace {

// A condition whose answer and status are set by the test.
class Scripted : public ZrTrueElem {
 public:
  Scripted(int answer, int status) : answer_(answer), status_(status) {}
  int Match(ZrQueryComparison*, void* argument) override {
    ++calls;
    if (status_ != 0) *static_cast<int*>(argument) = status_;
    return answer_;
  }
  int calls = 0;

 private:
  int answer_;
  int status_;
};

}  // namespace

// The or evaluates its right side when the left one put the candidate
// aside (2102) and is true; an and stops at a false left side; an error
// of an operand stops the evaluation.
TEST(MemberComparison, StatusesThroughOperators) {
  ZrQTMemMergeArgs merged;
  {
    ZrOrElem op;
    auto* left = new Scripted(0, 2102);
    auto* right = new Scripted(0, 0);
    op.SetOperands(left, right);
    int status = 0;
    EXPECT_EQ(op.Match(&merged, &status), 1);
    EXPECT_EQ(status, 2102);
    EXPECT_EQ(right->calls, 1);
  }
  {
    ZrOrElem op;
    auto* left = new Scripted(1, 0);
    auto* right = new Scripted(0, 0);
    op.SetOperands(left, right);
    int status = 0;
    EXPECT_EQ(op.Match(&merged, &status), 1);
    EXPECT_EQ(right->calls, 0);
  }
  {
    ZrAndElem op;
    auto* left = new Scripted(0, 0);
    auto* right = new Scripted(1, 0);
    op.SetOperands(left, right);
    int status = 0;
    EXPECT_EQ(op.Match(&merged, &status), 0);
    EXPECT_EQ(right->calls, 0);
  }
  {
    ZrAndElem op;
    auto* left = new Scripted(-2016, 0);
    auto* right = new Scripted(1, 0);
    op.SetOperands(left, right);
    int status = 0;
    EXPECT_EQ(op.Match(&merged, &status), -2016);
    EXPECT_EQ(status, -2016);
    EXPECT_EQ(right->calls, 0);
  }
  {
    ZrXorElem op;
    op.SetOperands(new ZrTrueElem, new ZrTrueElem);
    int status = 0;
    EXPECT_EQ(op.Match(&merged, &status), 0);
    ZrNXorElem same;
    same.SetOperands(new ZrTrueElem, new ZrTrueElem);
    EXPECT_EQ(same.Match(&merged, &status), 1);
    // Index keys without key bytes make either false.
    ZrQTXCmpArgs nokey(nullptr, 0, nullptr, nullptr);
    EXPECT_EQ(same.Match(&nokey, &status), 0);
  }
}

// Hidden nodes are true without looking; merged results pass member
// nodes; a node already satisfied passes a stored image.
TEST(MemberComparison, NodesThatDoNotLook) {
  TableAccess access;
  access.slots[1] = {DWords({4}), 1, 4};
  Built built;
  Build(built, [&](ZrQuery& q) { Member(q, 1, 5, 1); });
  ASSERT_NE(built.root, nullptr);
  ZrQTBufCmpArgs stored(nullptr, 0, ZrRef(), &access);
  int status = 0;
  EXPECT_EQ(MatchOn(built.root, stored, status), 0);
  built.root->Hide(1);
  EXPECT_EQ(MatchOn(built.root, stored, status), 1);
  built.root->Hide(0);
  built.root->SetCovered(1);
  EXPECT_EQ(MatchOn(built.root, stored, status), 1);
  built.root->SetCovered(0);
  ZrQTMemMergeArgs merged;
  EXPECT_EQ(MatchOn(built.root, merged, status), 1);
  EXPECT_EQ(access.located, 1);
  ZrFalseElem never;
  EXPECT_EQ(never.Match(&stored, &status), 0);
}

// Without hits a full-text node is neutral: true under an and, false
// under an or; a seal check passes an object in memory.
TEST(MemberComparison, FullTextAndSealNodesWithoutHits) {
  ZrString text("word");
  for (unsigned char op : {kZrQueryAnd, kZrQueryOr}) {
    SCOPED_TRACE(static_cast<int>(op));
    ZrBoolOpElem* parent = op == kZrQueryAnd ? static_cast<ZrBoolOpElem*>(new ZrAndElem) : new ZrOrElem;
    auto* fullText = new ZrFullTextElem(nullptr);
    parent->SetOperands(fullText, new ZrFalseElem);
    ZrQTMemoryCmpArgs memory(nullptr, nullptr);
    int status = 0;
    EXPECT_EQ(fullText->Match(&memory, &status), op == kZrQueryAnd ? 1 : 0);
    fullText->negated = 1;
    EXPECT_EQ(fullText->Match(&memory, &status), op == kZrQueryAnd ? 0 : 1);
    delete parent;
  }
  ZrFullTextElem alone(nullptr);
  ZrQTMemoryCmpArgs memory(nullptr, nullptr);
  int status = 0;
  EXPECT_EQ(alone.Match(&memory, &status), 1);
  ZrQTSealCheckElem seal(nullptr, 0);
  EXPECT_EQ(seal.Match(&memory, &status), 1);
}

// On an index key a node without key evaluation cannot decide: the
// candidate stays (true) and is checked again (2101).
TEST(MemberComparison, IndexKeys) {
  Built built;
  Build(built, [&](ZrQuery& q) { Member(q, 1, 5, 1); });
  ASSERT_NE(built.root, nullptr);
  unsigned char key[4] = {0, 0, 0, 9};
  ZrQTXCmpArgs args(key, 4, nullptr, nullptr);
  int status = 0;
  EXPECT_EQ(MatchOn(built.root, args, status), 1);
  EXPECT_EQ(status, WARN_ZR_QUERY_NOT_COMPARED);
  // Without key bytes: the node's "no value" flag.
  ZrQTXCmpArgs empty(nullptr, 0, nullptr, nullptr);
  status = 0;
  EXPECT_EQ(MatchOn(built.root, empty, status), 0);
  built.root->flags |= kZrElemNothing;
  EXPECT_EQ(MatchOn(built.root, empty, status), 1);
  EXPECT_EQ(status, 0);
}

// A sort member takes the key bytes (cut to the longest key) as the
// entry's sort value, once; a cut below the length used warns.
TEST(MemberComparison, SortKeysFromIndexKeys) {
  ZrSortElem sort(nullptr);
  sort.position = 1;
  sort.maxLength = 3;
  sort.lengthUsed = 4;
  ZrQSortValue values[2];
  unsigned char key[5] = {1, 2, 3, 4, 5};
  ZrQTXCmpArgs args(key, 5, nullptr, values);
  int status = 0;
  EXPECT_EQ(sort.Match(&args, &status), 1);
  EXPECT_EQ(status, WARN_ZR_QUERY_NOT_COMPARED);
  ASSERT_NE(values[1].value, nullptr);
  EXPECT_EQ(values[1].length, 3);
  EXPECT_EQ(std::memcmp(values[1].value, key, 3), 0);
  EXPECT_EQ(values[1].flags & 1, 1);
  EXPECT_EQ(values[0].value, nullptr);
  // Extracted once: a second key leaves it.
  unsigned char other[5] = {9, 9, 9, 9, 9};
  ZrQTXCmpArgs again(other, 5, nullptr, values);
  status = 0;
  EXPECT_EQ(sort.Match(&again, &status), 1);
  EXPECT_EQ(static_cast<unsigned char*>(values[1].value)[0], 1);
}

// A sort member takes a stored member's value in key form into the
// result entry.
TEST(MemberComparison, SortKeysFromStoredImages) {
  ZrSortElem sort(nullptr);
  Built built;  // the type manager the tree elements use
  Build(built, [&](ZrQuery& q) { q.PutSortMember(kClass, 1, kDWord, 1, ZrAscending, -1, -1, 0); });
  ASSERT_NE(built.root, nullptr);
  ZrSortElem* built_sort = built.root->cast2ZrSortElem();
  ASSERT_NE(built_sort, nullptr);
  TableAccess access;
  access.slots[1] = {DWords({0x01020304}), 1, 4};
  ZrQSortValue values[1];
  ZrQListEntry entry(values, ZrRef());
  ZrQTBufCmpArgs stored(nullptr, 0, ZrRef(), &access);
  stored.entry = &entry;
  int status = 0;
  EXPECT_EQ(built_sort->Match(&stored, &status), 1);
  EXPECT_GE(status, 0);
  ASSERT_NE(values[0].value, nullptr);
  EXPECT_EQ(values[0].flags & 1, 1);
  EXPECT_GE(values[0].length, 4);
  entry.sortValues = nullptr;
}

// Texts compare with wildcard patterns unless the compare options say the
// value is no pattern (0x10).
TEST(MemberComparison, WildcardValues) {
  struct Case {
    const char* candidate;
    const char* value;
    unsigned short options;
    int expected;
  } cases[] = {
      {"abc", "ab*", 0, 1},    {"abc", "ab*", 0x10, 0}, {"xbc", "ab*", 0, 0},
      {"abc", "a?c", 0, 1},    {"abc", "abc", 0x10, 1}, {"abd", "abc", 0x10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.candidate << " against " << c.value << " options " << c.options);
    ZrString candidate(c.candidate);
    ZrString value(c.value);
    TableAccess access;
    access.slots[1].object = &candidate;
    Built built;
    Build(built, [&](ZrQuery& q) {
      q.PutMember(kClass, 1, 11, 1, &value, static_cast<unsigned short>(1 | c.options), 1, 0);
    });
    ASSERT_EQ(built.result, 0);
    ASSERT_NE(built.root, nullptr);
    ZrQTMemoryCmpArgs memory(&candidate, &access);
    int status = 0;
    EXPECT_EQ(MatchOn(built.root, memory, status), c.expected);
    EXPECT_EQ(status, 0);
  }
}

namespace {

// The value of a comparison in the index's key form, as planning makes it.
void KeyFromImage(ZrTypeElem* element) {
  ASSERT_NE(element->types, nullptr);
  unsigned char room[32];
  const uint32_t length =
      element->types->Translate(element->type, room, 0x81, sizeof room, element->image, 1, element->imageLength, 1);
  ASSERT_GT(length, 0u);
  delete[] element->key;
  element->key = new unsigned char[length];
  std::memcpy(element->key, room, length);
  element->keyLength = length;
}

// The key of a DWord in key form.
std::vector<unsigned char> KeyOf(ZrTypeMgr* types, uint32_t value) {
  std::vector<unsigned char> image = DWords({value});
  unsigned char room[32];
  const uint32_t length = types->Translate(kDWord, room, 0x81, sizeof room, image.data(), 1, 4, 1);
  return std::vector<unsigned char>(room, room + length);
}

// A compound element over x (member 1) = 5, a free component of 4 bytes,
// and y (member 2) = 7.
struct Compound {
  Compound() {
    for (uint16_t number : {1, 2}) {
      Built& built = number == 1 ? x : y;
      Build(built, [&](ZrQuery& q) { Member(q, number, number == 1 ? 5 : 7, 1); });
    }
    ZrTypeElem* first = x.root->cast2ZrTypeElem();
    ZrTypeElem* second = y.root->cast2ZrTypeElem();
    types = first->types;
    KeyFromImage(first);
    KeyFromImage(second);
    auto* leak = new ZrLeakElem(nullptr);
    leak->componentLength = static_cast<uint32_t>(KeyOf(types, 0).size());
    element.AddComponent(first, 0);
    element.AddComponent(leak, 1);
    element.AddComponent(second, 2);
    x.root = nullptr;  // the compound element owns them now
    y.root = nullptr;
  }
  std::vector<unsigned char> Key(uint32_t a, uint32_t free, uint32_t b) const {
    std::vector<unsigned char> key;
    for (uint32_t v : {a, free, b}) {
      std::vector<unsigned char> part = KeyOf(types, v);
      key.insert(key.end(), part.begin(), part.end());
    }
    return key;
  }
  Built x, y;
  ZrCompoundElem element{nullptr};
  ZrTypeMgr* types = nullptr;
};

}  // namespace

// A compound element reads each component's part of an index key in
// order (the free component only steps over its part), stops at the first
// false component, and hands the key back as it came.
TEST(MemberComparison, CompoundIndexKeys) {
  Compound c;
  ASSERT_NE(c.types, nullptr);
  struct Case {
    uint32_t a, free, b;
    int expected;
  } cases[] = {{5, 1, 7, 1}, {5, 99, 7, 1}, {5, 1, 8, 0}, {4, 1, 7, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.a << " " << k.free << " " << k.b);
    std::vector<unsigned char> key = c.Key(k.a, k.free, k.b);
    ZrQTXCmpArgs args(key.data(), static_cast<uint32_t>(key.size()), nullptr, nullptr);
    int status = 0;
    EXPECT_EQ(c.element.Match(&args, &status), k.expected);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(args.key, key.data());
    EXPECT_EQ(args.length, key.size());
  }
  // A component the filter hides (its range already holds the key) still
  // steps over its part, so that the next ones read their own.
  c.element.components[0]->Hide(1);
  for (const Case& k : {Case{4, 1, 7, 1}, Case{5, 7, 8, 0}}) {
    SCOPED_TRACE(testing::Message() << "hidden x: " << k.a << " " << k.free << " " << k.b);
    std::vector<unsigned char> key = c.Key(k.a, k.free, k.b);
    ZrQTXCmpArgs args(key.data(), static_cast<uint32_t>(key.size()), nullptr, nullptr);
    int status = 0;
    EXPECT_EQ(c.element.Match(&args, &status), k.expected);
    EXPECT_EQ(args.key, key.data());
  }
  c.element.components[0]->Hide(0);
  // Without key bytes: true only where the current object satisfies it.
  ZrQTXCmpArgs empty(nullptr, 0, nullptr, nullptr);
  int status = 0;
  EXPECT_EQ(c.element.Match(&empty, &status), 0);
  c.element.flags |= kZrElemCovered;
  EXPECT_EQ(c.element.Match(&empty, &status), 1);
  c.element.flags &= ~kZrElemCovered;
  // Hidden, merged results and full-text arguments pass.
  ZrQTMemMergeArgs merged;
  EXPECT_EQ(c.element.Match(&merged, &status), 1);
  TableAccess access;
  access.slots[1] = {DWords({4}), 1, 4};
  access.slots[2] = {DWords({7}), 1, 4};
  ZrQTMemoryCmpArgs memory(nullptr, &access);
  c.element.Hide(1);
  status = 0;
  EXPECT_EQ(c.element.Match(&memory, &status), 1);
  EXPECT_EQ(access.located, 0);
}

// On a stored image and on an object in memory (which the final match of
// a plan compares when the object is loaded) the components compare their
// members; the free one is true.
TEST(MemberComparison, CompoundStoredImage) {
  Compound c;
  TableAccess access;
  for (uint32_t x : {5u, 4u}) {
    for (uint32_t y : {7u, 6u}) {
      SCOPED_TRACE(testing::Message() << x << " " << y);
      access.slots[1] = {DWords({x}), 1, 4};
      access.slots[2] = {DWords({y}), 1, 4};
      ZrQTBufCmpArgs stored(nullptr, 0, ZrRef(), &access);
      int status = 0;
      EXPECT_EQ(c.element.Match(&stored, &status), x == 5 && y == 7 ? 1 : 0);
      EXPECT_EQ(status, 0);
      ZrQTMemoryCmpArgs memory(nullptr, &access);
      EXPECT_EQ(c.element.Match(&memory, &status), x == 5 && y == 7 ? 1 : 0) << "in memory";
      EXPECT_EQ(status, 0);
    }
  }
  // A leak alone: true; on a key it steps over its part; without key bytes
  // its "no value" flag.
  ZrLeakElem leak(nullptr);
  leak.componentLength = 2;
  leak.keyPart = 1;
  unsigned char key[5] = {1, 2, 3, 4, 5};
  ZrQTXCmpArgs args(key, 5, nullptr, nullptr);
  int status = 0;
  EXPECT_EQ(leak.Match(&args, &status), 1);
  EXPECT_EQ(args.key, key + 2);
  EXPECT_EQ(args.length, 3u);
  ZrQTXCmpArgs empty(nullptr, 0, nullptr, nullptr);
  EXPECT_EQ(leak.Match(&empty, &status), 0);
  leak.flags |= kZrElemNothing;
  EXPECT_EQ(leak.Match(&empty, &status), 1);
  ZrQTBufCmpArgs stored(nullptr, 0, ZrRef(), &access);
  EXPECT_EQ(leak.Match(&stored, &status), 1);
  ZrQTMemoryCmpArgs memory(nullptr, &access);
  EXPECT_EQ(leak.Match(&memory, &status), 1);
  EXPECT_EQ(status, 0);
}

// A compound element's copy holds copies of its components; its stream
// form is the and of the constrained ones.
TEST(MemberComparison, CompoundCopiesAndStreams) {
  Compound c;
  int error = 0;
  std::unique_ptr<ZrQTElem> copy(c.element.Clone(error));
  ASSERT_EQ(error, 0);
  ASSERT_NE(copy, nullptr);
  auto* compound = static_cast<ZrCompoundElem*>(copy.get());
  ASSERT_EQ(compound->components.size(), 3u);
  EXPECT_NE(compound->components[0], c.element.components[0]);
  EXPECT_EQ(compound->components[1]->kind, kZrKindLeak);
  EXPECT_EQ(compound->components[2]->keyPart, 2);
  EXPECT_EQ(compound->components[2]->parent, compound);
  std::vector<unsigned char> key = c.Key(5, 0, 7);
  ZrQTXCmpArgs args(key.data(), static_cast<uint32_t>(key.size()), nullptr, nullptr);
  int status = 0;
  EXPECT_EQ(compound->Match(&args, &status), 1);

  ZrQuery written(ZrPrefixQuery, 0);
  ASSERT_EQ(c.element.ToQuery(&written), 0);
  ZrQuery expected(ZrPrefixQuery, 0);
  expected.SetBoolOp(kZrQueryAnd);
  Member(expected, 1, 5, 1);
  Member(expected, 2, 7, 1);
  EXPECT_EQ(StreamBytes(written), StreamBytes(expected));
}

namespace {

// An access that finds the seal of a stored image at a fixed place.
class SealAccess : public TableAccess {
 public:
  int LocateSeal(ZrQueryComparison*, const unsigned char*& at, uint32_t& available) override {
    at = seal.data();
    available = static_cast<uint32_t>(seal.size());
    return 0;
  }
  std::vector<unsigned char> seal;
};

}  // namespace

// A seal check holds the stored seal of an object against the expected
// one; an access that cannot reach seals answers -2999.
TEST(MemberComparison, SealOfAStoredImage) {
  Built built;  // for the type manager of the tree
  Build(built, [&](ZrQuery& q) { Member(q, 1, 5, 1); });
  ZrTypeMgr* types = built.root->cast2ZrTypeElem()->types;
  ASSERT_NE(types, nullptr);
  const unsigned char expected[6] = {1, 2, 3, 4, 5, 6};
  ZrQTSealCheckElem check(types, 0);
  ASSERT_EQ(check.SetValue(expected), 0);
  struct Case {
    std::vector<unsigned char> stored;
    int result;
  } cases[] = {{{1, 2, 3, 4, 5, 6}, 1}, {{1, 2, 3, 4, 5, 7}, 0}, {{0, 0, 0, 0, 0, 0}, 0}};
  for (const Case& c : cases) {
    SealAccess access;
    access.seal = c.stored;
    ZrQTBufCmpArgs stored(nullptr, 0, ZrRef(), &access);
    int status = 0;
    EXPECT_EQ(check.Match(&stored, &status), c.result);
    EXPECT_EQ(status, 0);
  }
  TableAccess plain;
  ZrQTBufCmpArgs stored(nullptr, 0, ZrRef(), &plain);
  int status = 0;
  EXPECT_EQ(check.Match(&stored, &status), ERR_ZR_NOT_IMPLEMENTED);
  EXPECT_EQ(status, ERR_ZR_NOT_IMPLEMENTED);
  // Index keys and merged results pass.
  ZrQTXCmpArgs key(expected, 6, nullptr, nullptr);
  EXPECT_EQ(check.Match(&key, &status), 1);
  ZrQTMemMergeArgs merged;
  EXPECT_EQ(check.Match(&merged, &status), 1);
}

// Combining full-text expressions: constants fold, texts join in the
// service's notation; an operand without text leaves the other as it is.
TEST(FullTextExpression, CombineAndNegate) {
  using Ft = ZrQTFTCmpArgs;
  struct Case {
    uint16_t kind;
    Ft::FtVal left;
    Ft::FtVal right;
    Ft::FtVal state;
    const char* text;
  } cases[] = {
      {kZrKindAnd, Ft::kFalse, Ft::kText, Ft::kFalse, ""},
      {kZrKindAnd, Ft::kTrue, Ft::kTrue, Ft::kTrue, ""},
      {kZrKindAnd, Ft::kText, Ft::kText, Ft::kText, "AND(a, b)"},
      {kZrKindOr, Ft::kTrue, Ft::kText, Ft::kTrue, ""},
      {kZrKindOr, Ft::kFalse, Ft::kFalse, Ft::kFalse, ""},
      {kZrKindOr, Ft::kText, Ft::kText, Ft::kText, "OR(a, b)"},
      {kZrKindXor, Ft::kTrue, Ft::kFalse, Ft::kTrue, ""},
      {kZrKindXor, Ft::kFalse, Ft::kFalse, Ft::kFalse, ""},
      {kZrKindXor, Ft::kText, Ft::kText, Ft::kText, "OR( AND(a, NOT(b)), AND(NOT(a), b) )"},
      {kZrKindNXor, Ft::kTrue, Ft::kTrue, Ft::kTrue, ""},
      {kZrKindNXor, Ft::kTrue, Ft::kFalse, Ft::kFalse, ""},
      {kZrKindNXor, Ft::kText, Ft::kText, Ft::kText, "OR( AND(a, b), AND(NOT(a), NOT(b)) )"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << " " << c.left << " " << c.right);
    Ft left(ZrString(c.left == Ft::kText ? "a" : ""), c.left);
    Ft right(ZrString(c.right == Ft::kText ? "b" : ""), c.right);
    Ft out(ZrString("old"), Ft::kText);
    ASSERT_EQ(out.Combine(c.kind, left, right), 0);
    EXPECT_EQ(out.state, c.state);
    if (c.state == Ft::kText) {
      EXPECT_STREQ(out.text.StrGet(), c.text);
    }
  }
  Ft word(ZrString("a"), Ft::kText), yes(ZrString(""), Ft::kTrue), nothing;
  Ft out;
  ASSERT_EQ(out.Negate(word), 0);
  EXPECT_STREQ(out.text.StrGet(), "NOT(a)");
  ASSERT_EQ(out.Negate(yes), 0);
  EXPECT_EQ(out.state, Ft::kFalse);
  // No text below: the other operand stands alone.
  ASSERT_EQ(out.Combine(kZrKindAnd, nothing, word), 0);
  EXPECT_EQ(out.state, Ft::kText);
  EXPECT_STREQ(out.text.StrGet(), "a");
  EXPECT_EQ(out.Combine(999, word, word), ERR_ZR_NOT_IMPLEMENTED);
}

// The texts come from queries: a text whose parentheses do not balance
// (outside double quotes) would close its wrapper early, so Combine and
// Negate refuse it with -2104 and leave no text; balanced texts, also
// with quoted parentheses, are wrapped unchanged.
TEST(FullTextExpression, UnbalancedTextsAreRefused) {
  using Ft = ZrQTFTCmpArgs;
  struct Case {
    const char* text;
    int balanced;
  } cases[] = {
      {"b(", 0},
      {"a), OR(x", 0},
      {")(", 0},
      {"\"unclosed", 0},
      {"f(g(h))", 1},
      {"\"a)(\" b", 1},
      {"", 1},
  };
  const Ft word(ZrString("a"), Ft::kText);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Ft odd(ZrString(c.text), Ft::kText);
    EXPECT_EQ(Ft::Balanced(odd.text), c.balanced);
    for (uint16_t kind : {kZrKindAnd, kZrKindOr, kZrKindXor, kZrKindNXor}) {
      Ft left(ZrString("old"), Ft::kText), right(ZrString("old"), Ft::kText);
      EXPECT_EQ(left.Combine(kind, word, odd), c.balanced != 0 ? 0 : ERR_ZR_QUERY_SYNTAX);
      EXPECT_EQ(right.Combine(kind, odd, word), c.balanced != 0 ? 0 : ERR_ZR_QUERY_SYNTAX);
      if (c.balanced == 0) {
        EXPECT_EQ(left.text.Len(), 0u);
        EXPECT_EQ(right.text.Len(), 0u);
      }
    }
    Ft negated(ZrString("old"), Ft::kText);
    EXPECT_EQ(negated.Negate(odd), c.balanced != 0 ? 0 : ERR_ZR_QUERY_SYNTAX);
    if (c.balanced == 0) {
      EXPECT_EQ(negated.text.Len(), 0u);
    }
  }
  Ft out;
  ASSERT_EQ(out.Combine(kZrKindAnd, word, Ft(ZrString("\"a)(\" b"), Ft::kText)), 0);
  EXPECT_STREQ(out.text.StrGet(), "AND(a, \"a)(\" b)");
  // Constants carry no text to check.
  EXPECT_EQ(out.Combine(kZrKindAnd, Ft(ZrString("("), Ft::kTrue), Ft(ZrString(""), Ft::kTrue)), 0);
  EXPECT_EQ(out.state, Ft::kTrue);

  // A tree whose full-text node holds such a text reports the error.
  auto* top = new ZrAndElem;
  auto* first = new ZrFullTextElem(nullptr);
  first->text = ZrString("red");
  auto* second = new ZrFullTextElem(nullptr);
  second->text = ZrString("blue) OR(green");
  second->negated = 1;
  top->SetOperands(first, second);
  Ft expression;
  int status = 0;
  EXPECT_EQ(top->Match(&expression, &status), ERR_ZR_QUERY_SYNTAX);
  EXPECT_EQ(status, ERR_ZR_QUERY_SYNTAX);
  delete top;
}

// A tree collects its full-text expression: full-text nodes give their
// text (negated: its NOT form), comparisons give none.
TEST(FullTextExpression, CollectedFromATree) {
  auto* top = new ZrAndElem;
  auto* first = new ZrFullTextElem(nullptr);
  first->text = ZrString("red");
  auto* either = new ZrOrElem;
  auto* second = new ZrFullTextElem(nullptr);
  second->text = ZrString("blue");
  second->negated = 1;
  Built built;
  Build(built, [&](ZrQuery& q) { Member(q, 1, 5, 1); });
  either->SetOperands(second, built.root);
  built.root = nullptr;
  top->SetOperands(first, either);
  ZrQTFTCmpArgs expression;
  int status = 0;
  EXPECT_EQ(top->Match(&expression, &status), 1);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(expression.state, ZrQTFTCmpArgs::kText);
  EXPECT_STREQ(expression.text.StrGet(), "AND(red, NOT(blue))");
  delete top;
}

// With the service's hits a full-text node is true on a stored object
// exactly when the object is one of them.
TEST(FullTextExpression, HitsDecideOnStoredObjects) {
  const ZrRef hit(ZrObjId(0, 1, 0), 1, ZrClassId(100, 0));
  const ZrRef miss(ZrObjId(0, 2, 0), 1, ZrClassId(100, 0));
  ZrQList hits(nullptr, 4);
  ZrQListEntry entry(nullptr, hit);
  ASSERT_EQ(hits.Add(entry), 0);
  auto* either = new ZrOrElem;
  auto* fullText = new ZrFullTextElem(nullptr);
  either->SetOperands(fullText, new ZrFalseElem);
  fullText->hits = &hits;
  for (uint16_t negated : {0, 1}) {
    fullText->negated = negated;
    ZrQTBufCmpArgs found(nullptr, 0, hit, nullptr), other(nullptr, 0, miss, nullptr);
    int status = 0;
    EXPECT_EQ(fullText->Match(&found, &status), negated == 0 ? 1 : 0);
    EXPECT_EQ(fullText->Match(&other, &status), negated == 0 ? 0 : 1);
  }
  delete either;
}

namespace {

// A member access that walks sub-query members: each candidate's member
// leads to the references or embedded objects set up per member number;
// referenced objects match when listed in `matching`.
class WalkingAccess : public TableAccess {
 public:
  struct Lead {
    std::vector<ZrRef> refs;
    std::vector<std::vector<unsigned char>> embedded;  // stored images of x (member 1)
  };
  int Walk(ZrQueryComparison*, const ZrSubClassElem& node, std::vector<ZrQTSubElement>& elements) override {
    auto found = leads.find(node.memberNumber);
    if (found == leads.end()) return ERR_ZR_NOT_FOUND;
    for (const ZrRef& ref : found->second.refs) {
      elements.emplace_back();
      elements.back().ref = ref;
    }
    for (const std::vector<unsigned char>& image : found->second.embedded) {
      inner.emplace_back(new TableAccess);
      inner.back()->slots[1] = {image, 1, 4};
      elements.emplace_back();
      elements.back().embedded.reset(new ZrQTBufCmpArgs(nullptr, 0, ZrRef(), inner.back().get()));
    }
    return 0;
  }
  int CompareThroughReference(const ZrRef& ref, ZrQTElem*, int& status) override {
    loaded.push_back(ref.id.low);
    if (deleted.count(ref.id.low) != 0) {
      if (status == 0) status = 2017;
      return 0;
    }
    return matching.count(ref.id.low) != 0 ? 1 : 0;
  }
  std::map<uint16_t, Lead> leads;
  std::set<uint32_t> matching, deleted;
  std::vector<uint32_t> loaded;
  std::vector<std::unique_ptr<TableAccess>> inner;
};

ZrRef Target(uint32_t object, uint16_t classNumber = 200) {
  return ZrRef(ZrObjId(0, object, 0), 1, ZrClassId(classNumber, 0));
}

// A sub-query element on member 3 over class 200 whose tree compares x = 5.
std::unique_ptr<ZrSubClassElem> SubQuery(uint32_t count, uint16_t mode) {
  std::unique_ptr<ZrSubClassElem> sub(new ZrSubClassElem(nullptr));
  sub->memberNumber = 3;
  sub->subClassId = ZrClassId(200, 0);
  sub->SetQuantifier(count, mode);
  Built built;
  Build(built, [&](ZrQuery& q) { Member(q, 1, 5, 1); });
  sub->SetSubTree(built.root);
  built.root = nullptr;
  return sub;
}

}  // namespace

// The references a member leads to, under the quantifier: exists stops at
// the first match, for-all at the first failure; references to other
// classes take no part (for-all ends there); a deleted object warns 2017.
TEST(SubQueryWalk, ReferencesUnderTheQuantifier) {
  struct Case {
    const char* name;
    uint32_t count;
    uint16_t mode;
    std::vector<ZrRef> refs;
    std::set<uint32_t> deleted;
    int truth;
    std::vector<uint32_t> loaded;
    int status;
  } cases[] = {
      {"exists stops after the second", 1, 5, {Target(1), Target(2), Target(3)}, {}, 1, {1, 2}, 0},
      {"single reference", 1, 0, {Target(2)}, {}, 1, {2}, 0},
      {"for-all fails at the first miss", 0xFFFFFFFF, 1, {Target(2), Target(1), Target(3)}, {}, 0, {2, 1}, 0},
      {"for-all over matches", 0xFFFFFFFF, 1, {Target(2), Target(3)}, {}, 1, {2, 3}, 0},
      {"another class takes no part", 1, 5, {Target(2, 300), Target(3)}, {}, 1, {3}, 0},
      {"for-all ends at another class", 0xFFFFFFFF, 1, {Target(2, 300), Target(3)}, {}, 0, {}, 0},
      {"exactly two", 2, 1, {Target(1), Target(2), Target(3)}, {}, 1, {1, 2, 3}, 0},
      {"a deleted object", 1, 5, {Target(4), Target(2)}, {4}, 1, {4, 2}, 2017},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WalkingAccess access;
    access.leads[3].refs = c.refs;
    access.matching = {2, 3};
    access.deleted = c.deleted;
    std::unique_ptr<ZrSubClassElem> sub = SubQuery(c.count, c.mode);
    ZrQTBufCmpArgs stored(nullptr, 0, ZrRef(), &access);
    int status = 0;
    EXPECT_EQ(sub->Match(&stored, &status), c.truth);
    EXPECT_EQ(access.loaded, c.loaded);
    EXPECT_EQ(status, c.status);
    sub->negated = 1;
    status = 0;
    access.loaded.clear();
    EXPECT_EQ(sub->Match(&stored, &status), c.truth != 0 ? 0 : 1);
  }
}

// Once the sub-query's task ran its results answer without loading;
// embedded objects are matched directly; a candidate the current object
// already satisfies, and hidden elements, pass.
TEST(SubQueryWalk, ResultsEmbeddedObjectsAndShortcuts) {
  WalkingAccess access;
  access.leads[3].refs = {Target(1), Target(7)};
  access.matching = {1};
  std::unique_ptr<ZrSubClassElem> sub = SubQuery(1, 5);
  ZrQList results(nullptr, 4);
  ZrQListEntry entry(nullptr, Target(7));
  ASSERT_EQ(results.Add(entry), 0);
  sub->subResults = &results;
  ZrQTBufCmpArgs stored(nullptr, 0, ZrRef(), &access);
  int status = 0;
  EXPECT_EQ(sub->Match(&stored, &status), 1);
  EXPECT_TRUE(access.loaded.empty());

  for (uint32_t inner : {5u, 6u}) {
    WalkingAccess embedding;
    embedding.leads[3].embedded = {DWords({inner})};
    std::unique_ptr<ZrSubClassElem> embedded = SubQuery(1, 0);
    ZrQTBufCmpArgs outer(nullptr, 0, ZrRef(), &embedding);
    status = 0;
    EXPECT_EQ(embedded->Match(&outer, &status), inner == 5 ? 1 : 0) << inner;
  }

  std::unique_ptr<ZrSubClassElem> plain = SubQuery(1, 0);
  TableAccess cannotWalk;
  ZrQTBufCmpArgs walkless(nullptr, 0, ZrRef(), &cannotWalk);
  status = 0;
  EXPECT_EQ(plain->Match(&walkless, &status), ERR_ZR_NOT_IMPLEMENTED);
  plain->SetCovered(1);
  EXPECT_EQ(plain->Match(&walkless, &status), 1);
  plain->SetCovered(0);
  plain->Hide(1);
  EXPECT_EQ(plain->Match(&walkless, &status), 1);
  ZrQTMemMergeArgs merged;
  EXPECT_EQ(sub->Match(&merged, &status), 1);
}
