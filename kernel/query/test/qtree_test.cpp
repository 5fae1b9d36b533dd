// Tests of the condition tree: negations pushed into the relations and the
// operator families, constants under negations, the sort-member rules of
// the operators, the depth limit, operand order and estimates, planning
// against a test bucket (object counts, indexes, full-text indexes of the
// "verity" service), writing a tree back into a stream, and refused input.
#include <gtest/gtest.h>

#include <string>

#include "child.h"
#include "querytestutil.h"
#include "testconfig.h"
#include "zrindexmp.h"
#include "zrmember.h"
#include "zrqbucket.h"
#include "zrqtree.h"
#include "zrquerycodes.h"

namespace {

// The class every query here is built for; the tests that write raw bytes spell the same id out as
// the 16-bit values 100 and 0.
const ZrClassId kClass(100, 0);

// Writes one comparison of member 1 (type 6, a 32-bit word) with `value`. The relation codes are 1
// equal, 2 less, 3 less or equal, 4 greater, 5 greater or equal and 6 not equal. A `mode` other
// than 0 carries a quantifier, as the 5 in the negation tests does.
void Member(ZrQuery& q, unsigned short compare, uint32_t value = 5, unsigned short mode = 0) {
  q.PutMember(kClass, 1, 6, 1, &value, compare, 1, mode);
}

// The outcome of one build. It owns `root` and deletes it, so a copy would delete the tree twice,
// and a test that hands the root to a plan has to set `root` to null first.
struct Built {
  int result = 0;
  ZrQTElem* root = nullptr;
  // Filled by BuildQTree with the number of sort members it met; a stream with two of them leaves
  // 2 here.
  unsigned short sorts = 0;
  ~Built() { delete root; }
};

// Builds the tree of a prefix stream made by `write`.
template <typename Write>
void Build(Built& out, Write write, uint16_t negated = 0) {
  // The query lives for this call alone, so a tree that is used afterwards must not depend on it.
  // `out` has to be fresh: its root is overwritten here, not deleted.
  ZrQuery query(ZrPrefixQuery, 0);
  write(query);
  ZrQTree* tree = nullptr;
  out.result = BuildQTree(nullptr, &query, negated, out.sorts, tree, nullptr);
  // The root stays null when no tree was built, which the tests of refused input check. A special
  // element such as the seal check would give null too, since its cast2ZrQTElem answers null.
  out.root = tree != nullptr ? tree->cast2ZrQTElem() : nullptr;
  // Sub-queries go last, because BuildQTree still reads them; a sub-query made with new inside
  // `write` is left to this call and not deleted by the test.
  query.FreeSubQueries();
}

// A bucket of a class with `objects` objects and at most one index.
class TestBucket : public ZrQueryBucket {
 public:
  // The extent's size. With the default of 5000 a planned equality is estimated at 5000 / 100 =
  // 50, and a relation without an index at the full 5000.
  uint32_t CountObjects(int& error) override {
    error = 0;
    return objects;
  }
  unsigned short HasIndexes(ZrMetaPersClass*) override { return index != nullptr ? 1 : 0; }
  // Records the service before deciding, so a failed lookup shows up as well. The index is handed
  // out only when the service asked for equals `service`: a bucket set to "verity" serves
  // full-text searches, while one without that name refuses them.
  int FindIndexForMember(ZrMetaPersClass*, ZrIndexMP*& found, ZrMember*, const ZrString& name) override {
    ++lookups;
    lastService = name.StrGet();
    found = index != nullptr && service == lastService ? index : nullptr;
    return found != nullptr ? 0 : ERR_ZR_NOT_ALLOWED;
  }
  // The same count whichever index is asked about; PlanCountsItsWork sees it as the number of
  // objects read through a node.
  uint32_t GetIndexCount(ZrIndexMP*, int& error) override {
    error = 0;
    return entries;
  }
  uint32_t GetMaxKeyLength(ZrIndexMP*) override { return keyLength; }
  unsigned short UsesCodeSet(ZrIndexMP*) override { return codeSet; }
  // Does not search: it answers the preset `keys`, which becomes the estimate of the comparison.
  // The value is remembered by address, not by content, so that a test can check that the
  // element's own key was passed.
  int SearchIndex(ZrIndexMP*, char, unsigned short&, const void* value, uint16_t, float& estimate) override {
    ++searches;
    lastValue = value;
    estimate = keys;
    return searchResult;
  }

  uint32_t objects = 5000;
  // Not owned. The tests point it at a TestIndexPath declared before the bucket, which therefore
  // outlives it; null means a class without indexes.
  ZrIndexMP* index = nullptr;
  std::string service;
  uint32_t entries = 900;
  float keys = 7.0f;
  int searchResult = 0;
  // With 0 the length of the value's own key decides; a larger number makes the elements use the
  // index's length.
  uint32_t keyLength = 0;
  unsigned short codeSet = 0;
  const void* lastValue = nullptr;
  int lookups = 0;
  int searches = 0;
  std::string lastService;
};

}  // namespace


// An index member path that stands for an index the test bucket offers.
class TestIndexPath : public ZrIndexMP {
 public:
  // The base gets no class and no members, which is enough here because TestBucket hands the path
  // out and takes it back by address without looking into it.
  TestIndexPath() : ZrIndexMP(nullptr, nullptr, 0) {}
  ZrIndexMP* Clone(ZrIndexMP*) override { return nullptr; }
};

// One NOT in front of one comparison ends in one of two ways: the relation turns into its
// complement and nothing stays negated (code 2 becomes 5), or the relation stays as written and
// `negated` is 1. Both fields are checked, since a relation turned around and still marked negated
// would cancel itself out.
TEST(ConditionTree, NegationGoesIntoTheRelations) {
  struct Case {
    unsigned short compare;
    unsigned short mode;
    uint16_t op;       // after building under one negation
    uint16_t negated;  // the negation still on the element
  };
  const Case cases[] = {
      {2, 0, 5, 0},            // NOT (x < 5): equal or greater
      {1, 0, 6, 0},            // NOT (x = 5): less or greater
      {3, 0, 4, 0},            // NOT (x <= 5): greater
      {6, 0, 1, 0},            // NOT (x <> 5): equal
      {2, 5, 2, 1},            // a quantifier keeps the negation outside
      {0x8002, 0, 0x8002, 1},  // so does bit 15
  };
  for (const Case& c : cases) {
    Built built;
    Build(built, [&](ZrQuery& q) {
      // In a prefix stream the operator comes before its operands, so the NOT has to be written
      // first.
      q.SetBoolOp(kZrQueryNot);
      Member(q, c.compare, 5, c.mode);
    });
    ASSERT_EQ(built.result, 0) << c.compare;
    ASSERT_NE(built.root, nullptr);
    ZrTypeElem* elem = built.root->cast2ZrTypeElem();
    ASSERT_NE(elem, nullptr);
    EXPECT_EQ(elem->kind, kZrKindType);
    EXPECT_EQ(elem->op, c.op) << c.compare;
    EXPECT_EQ(elem->negated, c.negated) << c.compare;
  }
}

// De Morgan's rules decide the AND and OR families: NOT (a = 5 AND b = 6) becomes an OR of two
// "not equal", so the kind changes and both operands go from 1 to 6. Under NOT NOR the two
// negations cancel and the operands keep 1. For XOR and NXOR it is enough to swap the kind, so
// their operands stay untouched.
TEST(ConditionTree, NegatedOperatorFamilies) {
  struct Case {
    const char* name;
    bool outerNot;
    unsigned char op;
    uint16_t kind;
    uint16_t operandOp;  // the relations of both equality operands
  };
  const Case cases[] = {
      {"AND", false, kZrQueryAnd, kZrKindAnd, 1},
      {"NOT AND", true, kZrQueryAnd, kZrKindOr, 6},
      {"NAND", false, kZrQueryNand, kZrKindOr, 6},
      {"NOT OR", true, kZrQueryOr, kZrKindAnd, 6},
      {"NOR", false, kZrQueryNor, kZrKindAnd, 6},
      {"NOT NOR", true, kZrQueryNor, kZrKindOr, 1},
      {"XOR", false, kZrQueryXor, kZrKindXor, 1},
      {"NOT XOR", true, kZrQueryXor, kZrKindNXor, 1},
      {"NXOR", false, kZrQueryNxor, kZrKindNXor, 1},
      {"NOT NXOR", true, kZrQueryNxor, kZrKindXor, 1},
  };
  for (const Case& c : cases) {
    Built built;
    Build(built, [&](ZrQuery& q) {
      // The outer NOT covers the whole operator that follows, not its first operand alone.
      if (c.outerNot) q.SetBoolOp(kZrQueryNot);
      q.SetBoolOp(c.op);
      Member(q, 1);
      Member(q, 1, 6);
    });
    ASSERT_EQ(built.result, 0) << c.name;
    ASSERT_NE(built.root, nullptr) << c.name;
    EXPECT_EQ(built.root->kind, c.kind) << c.name;
    ZrBoolOpElem* op = built.root->cast2ZrBoolOpElem();
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->left->cast2ZrTypeElem()->op, c.operandOp) << c.name;
    EXPECT_EQ(op->right->cast2ZrTypeElem()->op, c.operandOp) << c.name;
    // The link upwards has to match the link downwards, also after an operator has changed its
    // kind.
    EXPECT_EQ(op->left->parent, op);
  }
}

// An odd number of NOTs flips the constant and an even number leaves it: three NOTs over false
// give true. The result is a plain true or false element, with no NOT left above it.
TEST(ConditionTree, ConstantsUnderNegations) {
  struct Case {
    int nots;
    unsigned short value;
    uint16_t kind;
  };
  const Case cases[] = {{0, 1, kZrKindTrue}, {1, 1, kZrKindFalse}, {2, 1, kZrKindTrue},
                        {0, 0, kZrKindFalse}, {1, 0, kZrKindTrue}, {3, 0, kZrKindTrue}};
  for (const Case& c : cases) {
    Built built;
    Build(built, [&](ZrQuery& q) {
      for (int i = 0; i < c.nots; ++i) q.SetBoolOp(kZrQueryNot);
      q.SetConstant(c.value);
    });
    ASSERT_EQ(built.result, 0);
    ASSERT_NE(built.root, nullptr);
    EXPECT_EQ(built.root->kind, c.kind) << c.nots << " x NOT " << c.value;
    // Before planning, a constant is estimated at 100 or 0. Planned against a bucket, true takes
    // the number of objects instead, as PlanEstimatesAndIndexes shows with 1000.
    EXPECT_FLOAT_EQ(built.root->estimate, c.kind == kZrKindTrue ? 100.0f : 0.0f);
  }
  // An empty prefix query reads as the constant true.
  Built empty;
  Build(empty, [](ZrQuery&) {});
  ASSERT_NE(empty.root, nullptr);
  EXPECT_EQ(empty.root->kind, kZrKindTrue);
}

TEST(ConditionTree, SortMembersUnderOperators) {
  // A sort by member 2, ascending, with -1 for both lengths, which means that no length is given.
  auto sort = [](ZrQuery& q) { q.PutSortMember(kClass, 2, 6, 1, ZrAscending, -1, -1, 0); };
  struct Case {
    const char* name;
    unsigned char op;
    bool leftSort;
    bool rightSort;
    int result;
  };
  const Case cases[] = {
      {"OR sort sort", kZrQueryOr, true, true, WARN_ZR_QUERY_SORT_CRITERIA},
      {"OR sort member", kZrQueryOr, true, false, ERR_ZR_QUERY_SYNTAX},
      {"OR member sort", kZrQueryOr, false, true, ERR_ZR_QUERY_SYNTAX},
      {"XOR sort sort", kZrQueryXor, true, true, ERR_ZR_QUERY_SYNTAX},
      {"NXOR sort sort", kZrQueryNxor, true, true, ERR_ZR_QUERY_SYNTAX},
      {"AND sort member", kZrQueryAnd, true, false, 0},
  };
  for (const Case& c : cases) {
    Built built;
    Build(built, [&](ZrQuery& q) {
      q.SetBoolOp(c.op);
      if (c.leftSort) sort(q); else Member(q, 1);
      if (c.rightSort) sort(q); else Member(q, 1);
    });
    EXPECT_EQ(built.result, c.result) << c.name;
    // The sign of the result decides: 0 or above comes with a tree, so two sorts under an OR still
    // build, while a result below 0 leaves none.
    EXPECT_EQ(built.root != nullptr, c.result >= 0) << c.name;
  }
  // In an AND the sort member goes right; sort positions count from 0.
  Built anded;
  // The stream reads AND(sort, AND(member, sort)). The outer sort is written first but ends on the
  // right, so the inner AND becomes the left operand.
  Build(anded, [&](ZrQuery& q) {
    q.SetBoolOp(kZrQueryAnd);
    sort(q);
    q.SetBoolOp(kZrQueryAnd);
    Member(q, 1);
    sort(q);
  });
  ASSERT_EQ(anded.result, 0);
  EXPECT_EQ(anded.sorts, 2);
  ZrBoolOpElem* top = anded.root->cast2ZrBoolOpElem();
  EXPECT_EQ(top->left->kind, kZrKindAnd);
  ASSERT_EQ(top->right->kind, kZrKindSort);
  // Positions follow the stream and not the tree: the sort written first has 0 although it hangs
  // on the right, and the one inside the left branch has 1.
  EXPECT_EQ(top->right->cast2ZrSortElem()->position, 0);
  EXPECT_FLOAT_EQ(top->right->estimate, 100.0f);
  EXPECT_EQ(top->left->cast2ZrBoolOpElem()->right->cast2ZrSortElem()->position, 1);
  // Sort trees: only where every branch is a sort member.
  Built both;
  Build(both, [&](ZrQuery& q) {
    q.SetBoolOp(kZrQueryAnd);
    sort(q);
    sort(q);
  });
  // The mark is set by this separate call on a finished tree. The second tree contains a
  // comparison, so its root must stay unmarked.
  both.root->MarkSortTree();
  EXPECT_NE(both.root->flags & kZrElemSortTree, 0u);
  anded.root->MarkSortTree();
  EXPECT_EQ(anded.root->flags & kZrElemSortTree, 0u);
}

TEST(ConditionTree, MissingOperandsAndMalformedValues) {
  Built missing;
  Build(missing, [](ZrQuery& q) {
    q.SetBoolOp(kZrQueryAnd);
    Member(q, 1);
  });
  // A missing operand is a syntax error; a value cut short, further down, gives the code for an
  // empty queue instead. The two cases must stay apart.
  EXPECT_EQ(missing.result, ERR_ZR_QUERY_SYNTAX);
  EXPECT_EQ(missing.root, nullptr);
  // Two values announced, one given: the image is refused before use.
  Built shortValue;
  Build(shortValue, [](ZrQuery& q) {
    PutRaw(q, ByteWriter().U32(2).U32(21).U16(100).U16(0).U16(1).U8(6).U16(2).U16(1).U32(1).U16(0).U16(4).U32(9).bytes);
  });
  EXPECT_EQ(shortValue.result, ERR_ZR_QUERY_QUEUE_EMPTY);
  // A sub-query that names itself.
  Built cycle;
  Build(cycle, [](ZrQuery& q) {
    // The stream refers to the id of the very query that holds it. That id exists once Build has
    // made the query, so the bytes are put together inside the callback. If such a stream were
    // accepted, the nesting would have no end.
    PutRaw(q, ByteWriter().U32(5).U32(24).U16(100).U16(0).U16(100).U16(0).U16(1).U32(q.GetId()).U32(0).U16(0).bytes);
  });
  EXPECT_EQ(cycle.result, ERR_ZR_QUERY_SYNTAX);
  // A sub-query record without sub-query has no tree.
  Built noSub;
  Build(noSub, [](ZrQuery& q) { q.PutSubQuery(kClass, 1, nullptr, 0, 0, nullptr); });
  EXPECT_EQ(noSub.result, ERR_ZR_QUERY_SYNTAX);
}

// A stream holds exactly one condition: a stream that builds none, or
// holds operations after its condition, is a syntax error without tree.
TEST(ConditionTree, AStreamIsExactlyOneCondition) {
  // Only a stream without any operation is excused: it reads as true, as ConstantsUnderNegations
  // shows. Here something was written, so a stream without a condition is refused instead of being
  // taken for true.
  struct Case {
    const char* name;
    Bytes stream;
  } cases[] = {
      {"operation id 1", ByteWriter().U32(1).bytes},
      {"operation id 10", ByteWriter().U32(10).bytes},
      {"an end id before more", ByteWriter().U32(0).U32(9).U8(1).bytes},
      {"a close bracket", ByteWriter().U32(8).bytes},
      {"an open bracket", ByteWriter().U32(7).bytes},
      {"operator byte 5", ByteWriter().U32(6).U8(5).bytes},
      {"a lone NOT", ByteWriter().U32(6).U8(16).bytes},
      {"NOT NOT", ByteWriter().U32(6).U8(16).U32(6).U8(16).bytes},
      {"false, then true", ByteWriter().U32(9).U8(0).U32(9).U8(1).bytes},
      {"false, then an unknown id", ByteWriter().U32(9).U8(0).U32(77).bytes},
      {"true, then a close bracket", ByteWriter().U32(9).U8(1).U32(8).bytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Built built;
    // The bytes go in raw, because several of these streams hold ids or operator bytes that are
    // not valid operations.
    Build(built, [&](ZrQuery& q) { PutRaw(q, c.stream); });
    EXPECT_EQ(built.result, ERR_ZR_QUERY_SYNTAX);
    EXPECT_EQ(built.root, nullptr);
  }
  // Two comparisons written to a prefix query without an operator.
  Built twoOperands;
  // The first comparison already completes the condition. Joining a second one to it would need an
  // operator written before both, so the second is left over and the stream is refused.
  Build(twoOperands, [](ZrQuery& q) {
    Member(q, 1);
    Member(q, 2);
  });
  EXPECT_EQ(twoOperands.result, ERR_ZR_QUERY_SYNTAX);
  EXPECT_EQ(twoOperands.root, nullptr);
  // The same in a sub-query's stream.
  Built inSub;
  Build(inSub, [](ZrQuery& q) {
    // The outer stream is well formed and holds a single record, so the syntax error has to come
    // from the sub-query's stream, where a second constant follows a complete condition.
    auto* sub = new ZrQuery(ZrPrefixQuery, 0);
    sub->SetConstant(1);
    sub->SetConstant(0);
    q.PutSubQuery(kClass, 1, sub, 0, 0, nullptr);
  });
  EXPECT_EQ(inSub.result, ERR_ZR_QUERY_SYNTAX);
  EXPECT_EQ(inSub.root, nullptr);
}

TEST(ConditionTree, DepthLimitDefault) {
  // Gives a stream of `nots` NOTs and one constant. With the outermost element at depth 0 the
  // constant lies at depth `nots`. The NOTs count although they vanish from the finished tree.
  auto nested = [](int nots) {
    return [nots](ZrQuery& q) {
      for (int i = 0; i < nots; ++i) q.SetBoolOp(kZrQueryNot);
      q.SetConstant(1);
    };
  };
  const std::string text = InChild([&] {
    // The limit is shared state, so it is reset and used inside InChild, and the test sees nothing
    // but the returned text.
    ZrResetQueryDepthLimit();
    Built deep;
    Build(deep, nested(32768));
    Built fits;
    Build(fits, nested(32767));
    return std::to_string(ZrQueryDepthLimit()) + " " + std::to_string(deep.result) + " " +
           std::to_string(fits.result);
  });
  // In order: the limit, the result of the stream one level too deep, and the result of the
  // deepest that fits. A limit of 32768 allows depths 0 to 32767.
  EXPECT_EQ(text, "32768 -2103 0");
}

TEST(ConditionTree, DepthLimitClamped) {
  struct Case {
    const char* setting;
    int allowed;  // the deepest element that still builds
  };
  // Settings below 100 are raised to 100 and those above 32768 are lowered to it, so "10" allows
  // depth 99 and "100000" allows 32767. A setting in between counts as it stands: "500" allows
  // 499.
  const Case cases[] = {{"10", 99}, {"100", 99}, {"500", 499}, {"100000", 32767}};
  for (const Case& c : cases) {
    const std::string text = InChild([&] {
      TestConfig config;
      config.Set("", "queryDepthLimit", c.setting);
      // The setting is published before the limit is reset, so that the builds below work with it
      // and not with a limit taken earlier.
      PublishedConfig published(&config);
      ZrResetQueryDepthLimit();
      auto nested = [](int nots) {
        return [nots](ZrQuery& q) {
          for (int i = 0; i < nots; ++i) q.SetBoolOp(kZrQueryNot);
          q.SetConstant(1);
        };
      };
      Built fits;
      Build(fits, nested(c.allowed));
      Built deeper;
      // One level more has to fail; together with the build that fits, this pins the limit
      // exactly.
      Build(deeper, nested(c.allowed + 1));
      return std::to_string(fits.result) + " " + std::to_string(deeper.result);
    });
    EXPECT_EQ(text, "0 -2103") << c.setting;
  }
}

// An OR is estimated as its first operand plus three quarters of the second: 40 + 0.75 * 10 =
// 47.5. An AND takes the estimate of its first operand. An index outranks size in the order: with
// 5 unindexed and 400 indexed, the AND puts 400 first and is estimated at 400. An AND counts as
// indexed with one indexed operand, an OR needs both.
TEST(ConditionTree, OperandOrderAndEstimates) {
  struct Case {
    const char* name;
    uint16_t kind;
    float leftEstimate, rightEstimate;
    bool leftIndexed, rightIndexed;
    float firstEstimate;  // the estimate of the operand that ends left
    float estimate;
    bool indexed;
  };
  const Case cases[] = {
      {"OR larger first", kZrKindOr, 10, 40, false, false, 40, 47.5f, false},
      {"OR both indexed", kZrKindOr, 40, 10, true, true, 40, 47.5f, true},
      {"AND smaller first", kZrKindAnd, 40, 10, false, false, 10, 10, false},
      {"AND indexed first", kZrKindAnd, 5, 400, false, true, 400, 400, true},
      {"AND two indexed", kZrKindAnd, 30, 20, true, true, 20, 20, true},
      {"OR one indexed", kZrKindOr, 5, 3, false, true, 3, 3 * 1.0f + 0.75f * 5, false},
  };
  for (const Case& c : cases) {
    // The casts give both branches one type; pointers to two different element classes have no
    // common type for the conditional operator.
    ZrBoolOpElem* op = c.kind == kZrKindOr ? static_cast<ZrBoolOpElem*>(new ZrOrElem)
                                           : static_cast<ZrBoolOpElem*>(new ZrAndElem);
    // Constants serve as operands because they need no member or value; their estimates and flags
    // are set by hand, so no bucket is involved.
    auto* left = new ZrTrueElem;
    auto* right = new ZrTrueElem;
    left->estimate = c.leftEstimate;
    right->estimate = c.rightEstimate;
    if (c.leftIndexed) left->flags |= kZrElemIndexed;
    if (c.rightIndexed) right->flags |= kZrElemIndexed;
    op->SetOperands(left, right);
    // Reorder does more than swap: the operator's own estimate and its index flag are worked out
    // from the operands here as well.
    op->Reorder(0);
    EXPECT_FLOAT_EQ(op->left->estimate, c.firstEstimate) << c.name;
    EXPECT_FLOAT_EQ(op->estimate, c.estimate) << c.name;
    EXPECT_EQ((op->flags & kZrElemIndexed) != 0, c.indexed) << c.name;
    EXPECT_EQ(op->GetOtherOperand(op->left), op->right);
    // The operands belong to the operator since SetOperands, so they are not deleted separately.
    delete op;
  }
  // Xor and nxor add their estimates.
  ZrXorElem xorOp;
  auto* a = new ZrTrueElem;
  auto* b = new ZrTrueElem;
  a->estimate = 10;
  b->estimate = 40;
  xorOp.SetOperands(a, b);
  xorOp.Reorder(0);
  EXPECT_FLOAT_EQ(xorOp.estimate, 50.0f);
  // Unlike the OR above, the smaller estimate stays on the left: an XOR does not swap its
  // operands.
  EXPECT_EQ(xorOp.left, a);
}

TEST(ConditionTree, PlanEstimatesAndIndexes) {
  TestIndexPath index;
  struct Case {
    const char* name;
    unsigned short compare;
    bool withIndex;
    float estimate;
    // Whether the comparison puts a node into the final task. Without a usable index there is
    // none, and the extent has to be read.
    bool node;
  };
  const Case cases[] = {
      {"equal without index", 1, false, 50.0f, false},
      {"less without index", 2, false, 5000.0f, false},
      {"equal with index", 1, true, 7.0f, true},
      {"not equal with index", 6, true, 5000.0f, false},  // never takes the index
  };
  for (const Case& c : cases) {
    TestBucket bucket;
    if (c.withIndex) bucket.index = &index;
    ZrQPlan plan(kClass, &bucket);
    Built built;
    Build(built, [&](ZrQuery& q) { Member(q, c.compare); });
    ASSERT_EQ(built.result, 0);
    ZrQTElem* root = built.root;
    // The plan takes the tree over with SetRoot, so `built` has to let go of it first or it would
    // be deleted twice.
    built.root = nullptr;
    plan.SetRoot(root);
    ASSERT_EQ(root->Plan(nullptr, plan.GetFinalTask(), 0, nullptr, nullptr), 0) << c.name;
    EXPECT_FLOAT_EQ(root->estimate, c.estimate) << c.name;
    EXPECT_EQ((root->flags & kZrElemIndexed) != 0, c.node) << c.name;
    EXPECT_EQ(plan.GetFinalTask()->GetNumNodes(), c.node ? 1 : 0) << c.name;
    if (c.node && plan.GetFinalTask()->FirstNode() != nullptr) {
      // Nodes are numbered from 1.
      EXPECT_EQ(plan.GetFinalTask()->FirstNode()->number, 1);
      EXPECT_EQ(plan.GetFinalTask()->FirstNode()->weight, kZrWeightNew);
      EXPECT_EQ(bucket.lastService, "");
    }
  }
  // Without a task the estimate is the extent's count (by 100 for equality).
  TestBucket bucket;
  Built alone;
  Build(alone, [&](ZrQuery& q) { Member(q, 1); });
  // There is no task to lead to a bucket, so the bucket is passed directly as the last argument.
  ASSERT_EQ(alone.root->Plan(nullptr, nullptr, 0, nullptr, &bucket), 0);
  EXPECT_FLOAT_EQ(alone.root->estimate, 50.0f);
  // An OR of two planned comparisons: 10 and 40 give 47.5.
  TestBucket counted;
  counted.objects = 1000;
  ZrQPlan plan(kClass, &counted);
  Built ored;
  Build(ored, [&](ZrQuery& q) {
    q.SetBoolOp(kZrQueryOr);
    Member(q, 1);  // 1000 / 100 = 10
    Member(q, 6);  // not equal never takes an index: 1000
  });
  ASSERT_EQ(ored.root->Plan(nullptr, plan.GetFinalTask(), 0, nullptr, nullptr), 0);
  // The larger estimate goes first: 1000 + 0.75 * 10 = 1007.5, although the equality was written
  // first.
  EXPECT_FLOAT_EQ(ored.root->estimate, 0.75f * 10 + 1000);
  // The constant true counts the objects of the extent.
  Built truth;
  Build(truth, [](ZrQuery& q) { q.SetConstant(1); });
  ASSERT_EQ(truth.root->Plan(nullptr, plan.GetFinalTask(), 0, nullptr, nullptr), 0);
  EXPECT_FLOAT_EQ(truth.root->estimate, 1000.0f);
}

TEST(ConditionTree, FullTextNeedsAVerityIndex) {
  TestIndexPath index;
  // A comparison without an index falls back to reading the extent; a full-text condition has no
  // such way and fails with ERR_ZR_NO_INDEX, also when the index found belongs to another service.
  // Asking for an estimate alone is refused even with the right index.
  struct Case {
    const char* service;
    bool withIndex;
    unsigned short estimateOnly;
    int result;
  };
  const Case cases[] = {
      {"verity", true, 0, 0},
      {"", true, 0, ERR_ZR_NO_INDEX},
      {"verity", false, 0, ERR_ZR_NO_INDEX},
      {"verity", true, 1, ERR_ZR_ILLEGAL_CALL},
  };
  for (const Case& c : cases) {
    TestBucket bucket;
    bucket.service = c.service;
    if (c.withIndex) bucket.index = &index;
    ZrQPlan plan(kClass, &bucket);
    Built built;
    Build(built, [](ZrQuery& q) { q.PutArgument(kClass, 1, ZrString("house"), nullptr); });
    ASSERT_EQ(built.result, 0);
    ASSERT_EQ(built.root->kind, kZrKindFullText);
    EXPECT_STREQ(built.root->cast2ZrFullTextElem()->text.StrGet(), "house");
    EXPECT_EQ(built.root->Plan(nullptr, plan.GetFinalTask(), c.estimateOnly, nullptr, nullptr), c.result)
        << c.service << " " << c.withIndex;
    if (c.result == 0) {
      EXPECT_EQ(bucket.lastService, "verity");
      // A fixed estimate of 1, not the 7 keys that the bucket's SearchIndex would report.
      EXPECT_FLOAT_EQ(built.root->estimate, 1.0f);
      ASSERT_EQ(plan.GetFinalTask()->GetNumNodes(), 1);
      EXPECT_EQ(plan.GetFinalTask()->FirstNode()->weight, kZrWeightMust);
    }
  }
}

TEST(ConditionTree, WrittenBackIntoAStream) {
  ZrQuery query(ZrPrefixQuery, 0);
  query.SetBoolOp(kZrQueryAnd);
  Member(query, 2, 5);
  query.SetBoolOp(kZrQueryXor);
  Member(query, 1, 6);
  query.SetConstant(0);
  ZrQTree* tree = nullptr;
  unsigned short sorts = 0;
  ASSERT_EQ(BuildQTree(nullptr, &query, 0, sorts, tree, nullptr), 0);
  ZrQuery written(ZrPrefixQuery, 0);
  ASSERT_EQ(tree->ToQuery(&written), 0);
  // Equal bytes are possible because this tree keeps the stream's shape: no NOT rewrites a
  // relation and no operands change places.
  EXPECT_EQ(StreamBytes(written), StreamBytes(query));
  delete tree;
  // A negation kept outside the relations is written as NOT before the member.
  ZrQuery kept(ZrPrefixQuery, 0);
  kept.SetBoolOp(kZrQueryNot);
  // Mode 5 is the quantifier that holds the negation outside, so the stream can come back
  // unchanged; a plain "less" would have been written back as "greater or equal".
  Member(kept, 2, 5, 5);
  ASSERT_EQ(BuildQTree(nullptr, &kept, 0, sorts, tree, nullptr), 0);
  ZrQuery again(ZrPrefixQuery, 0);
  ASSERT_EQ(tree->ToQuery(&again), 0);
  EXPECT_EQ(StreamBytes(again), StreamBytes(kept));
  delete tree;
}

TEST(ConditionTree, SealCheckElement) {
  ZrQTSealCheckElem seal(nullptr, 42);
  // The cast methods double as type tests and answer null for the wrong family. Code that expects
  // a condition element therefore has to check for null before using a seal check.
  EXPECT_EQ(seal.cast2ZrQTElem(), nullptr);
  EXPECT_EQ(seal.cast2ZrQTSpecialElem(), &seal);
  EXPECT_EQ(seal.cast2ZrQTSealCheckElem(), &seal);
  EXPECT_EQ(seal.GetWord(), 42u);
  ZrQuery query(ZrPrefixQuery, 0);
  // A seal check has no form in a stream, so a tree that contains one cannot be written back.
  EXPECT_EQ(seal.ToQuery(&query), ERR_ZR_NOT_IMPLEMENTED);
}

TEST(ConditionTree, CloneIsDeepAndWritesTheSame) {
  ZrQuery query(ZrPrefixQuery, 0);
  query.SetBoolOp(kZrQueryOr);
  Member(query, 2, 5);
  query.SetBoolOp(kZrQueryNot);
  query.SetBoolOp(kZrQueryXor);
  query.PutArgument(kClass, 3, ZrString("word"), nullptr);
  query.SetConstant(1);
  ZrQTree* tree = nullptr;
  unsigned short sorts = 0;
  ASSERT_EQ(BuildQTree(nullptr, &query, 0, sorts, tree, nullptr), 0);
  // Starts at a value other than 0, so that the 0 checked below must have been set by Clone.
  int error = -1;
  ZrQTElem* copy = tree->cast2ZrQTElem()->Clone(error);
  ASSERT_EQ(error, 0);
  ASSERT_NE(copy, nullptr);
  // The copy is compared with the tree's own stream and not with `query`: building turned NOT XOR
  // into NXOR and swapped the OR's operands, so the bytes differ from what was written at first.
  ZrQuery fromTree(ZrPrefixQuery, 0);
  ZrQuery fromCopy(ZrPrefixQuery, 0);
  ASSERT_EQ(tree->ToQuery(&fromTree), 0);
  delete tree;  // the copy owns nothing of the original
  ASSERT_EQ(copy->ToQuery(&fromCopy), 0);
  EXPECT_EQ(StreamBytes(fromCopy), StreamBytes(fromTree));
  EXPECT_EQ(copy->kind, kZrKindOr);
  // The NXOR (estimate 0 + 100) went first in the OR, the member second.
  EXPECT_EQ(copy->cast2ZrBoolOpElem()->left->kind, kZrKindNXor);
  EXPECT_EQ(copy->cast2ZrBoolOpElem()->right->kind, kZrKindType);
  // The parent links must lead into the copy; one that still pointed at the original would dangle,
  // since that tree is deleted by now.
  EXPECT_EQ(copy->cast2ZrBoolOpElem()->left->parent, copy);
  delete copy;
}

// An operator keeps its nodes if they can shrink the set of objects to look at. For an AND one
// node is enough. An OR with one operand that has no node must look at everything anyway, and an
// NXOR is also true for objects that neither node finds, so their nodes drop to weight 1.
TEST(ConditionTree, MarkUnusedKeepsTheNodesThatNarrow) {
  struct Case {
    const char* name;
    unsigned char op;
    bool leftNode;
    bool rightNode;
    // 0 when the nodes below still narrow the search, 1 when none of them does.
    unsigned short answer;
    // The word handed back through the first argument; among these cases it is 1 only for the AND
    // that narrows through one operand alone.
    uint32_t word;
    uint16_t leftWeight;  // 0: no node
    uint16_t rightWeight;
  };
  const Case cases[] = {
      {"AND node, none", kZrQueryAnd, true, false, 0, 1, 5, 0},
      {"AND node, node", kZrQueryAnd, true, true, 0, 0, 5, 5},
      {"OR node, none", kZrQueryOr, true, false, 1, 0, 1, 0},
      {"OR node, node", kZrQueryOr, true, true, 0, 0, 6, 6},
      {"XOR node, node", kZrQueryXor, true, true, 0, 0, 6, 6},
      {"NXOR node, node", kZrQueryNxor, true, true, 1, 0, 1, 1},
  };
  for (const Case& c : cases) {
    // The plan has no bucket: the nodes are made by hand with CreateNode, so the test chooses
    // which operand has one without any index lookup.
    ZrQPlan plan(kClass, nullptr);
    Built built;
    Build(built, [&](ZrQuery& q) {
      q.SetBoolOp(c.op);
      Member(q, 1, 5);
      Member(q, 1, 6);
    });
    ASSERT_EQ(built.result, 0) << c.name;
    ZrBoolOpElem* op = built.root->cast2ZrBoolOpElem();
    ZrMemberElem* left = op->left->cast2ZrMemberElem();
    ZrMemberElem* right = op->right->cast2ZrMemberElem();
    if (c.leftNode) left->CreateNode(plan.GetFinalTask(), nullptr, 0);
    if (c.rightNode) right->CreateNode(plan.GetFinalTask(), nullptr, 0);
    uint32_t word = 0;
    EXPECT_EQ(built.root->MarkUnused(word, 0), c.answer) << c.name;
    EXPECT_EQ(word, c.word) << c.name;
    // An operand has a plan element to look at only if a node was made for it above.
    if (c.leftNode) {
      EXPECT_EQ(left->planElem->weight, c.leftWeight) << c.name;
    }
    if (c.rightNode) {
      EXPECT_EQ(right->planElem->weight, c.rightWeight) << c.name;
    }
  }
  // A node of weight 10 stays when ignored; a full-text node is kept.
  ZrQPlan plan(kClass, nullptr);
  ZrTypeElem must(kZrKindType, 0, nullptr);
  must.CreateNode(plan.GetFinalTask(), nullptr, kZrWeightMust);
  uint32_t word = 0;
  // The second argument asks for the node to be ignored. The element answers 1, as one that does
  // not narrow, and yet its weight stays.
  EXPECT_EQ(must.MarkUnused(word, 1), 1);
  EXPECT_EQ(must.planElem->weight, kZrWeightMust);
  ZrFullTextElem text(nullptr);
  text.CreateNode(plan.GetFinalTask(), nullptr, kZrWeightMust);
  // The same request does not move a full-text element: it answers 0, so it still counts as
  // narrowing.
  EXPECT_EQ(text.MarkUnused(word, 1), 0);
  EXPECT_EQ(text.planElem->flags & kZrPlanByReference, kZrPlanByReference);
}

// The tree is a AND (b OR c). From a to c the lowest element above both is the AND at the top, and
// the way there passes the OR, so `kinds` collects both operators.
TEST(ConditionTree, CommonAncestorOfTwoConditionsOnOneMember) {
  Built built;
  Build(built, [](ZrQuery& q) {
    q.SetBoolOp(kZrQueryAnd);
    Member(q, 1, 5);
    q.SetBoolOp(kZrQueryOr);
    Member(q, 1, 6);
    Member(q, 1, 7);
  });
  ASSERT_EQ(built.result, 0);
  ZrBoolOpElem* top = built.root->cast2ZrBoolOpElem();
  ZrBoolOpElem* inner = top->right->cast2ZrBoolOpElem();
  ASSERT_NE(inner, nullptr);
  ZrTypeMember shared;
  ZrTypeMember another;
  ZrMemberElem* a = top->left->cast2ZrMemberElem();
  ZrMemberElem* c = inner->right->cast2ZrMemberElem();
  ZrMemberElem* b = inner->left->cast2ZrMemberElem();
  // The members are set by hand. Two elements count as being on the same member when they point to
  // the same object; that all three were built for member number 1 does not matter.
  a->member = &shared;
  c->member = &shared;
  b->member = &another;
  // Starts with other bits set, to show that the call replaces the value and does not add to it.
  uint32_t kinds = 7;
  EXPECT_EQ(a->FindCommonMember(c, kinds), top);
  EXPECT_EQ(kinds, static_cast<uint32_t>(kZrKindAnd | kZrKindOr));
  // b points to another member, so there is no common element and `kinds` is cleared.
  EXPECT_EQ(a->FindCommonMember(b, kinds), nullptr);
  EXPECT_EQ(kinds, 0u);
}

TEST(ConditionTree, PlanCountsItsWork) {
  TestIndexPath index;
  TestBucket bucket;
  ZrQPlan plan(kClass, &bucket);
  uint32_t objects = 0, nodes = 0;
  unsigned short flag = 0;
  ASSERT_EQ(plan.CountWork(objects, nodes, flag), 0);
  EXPECT_EQ(objects, 5000u);  // a final task without nodes reads the extent
  EXPECT_EQ(nodes, 1u);
  // The index is offered only after the first count, so the same plan is measured without a node
  // and then with one.
  bucket.index = &index;
  Built built;
  Build(built, [](ZrQuery& q) { Member(q, 1); });
  ZrQTElem* root = built.root;
  built.root = nullptr;
  plan.SetRoot(root);
  ASSERT_EQ(root->Plan(nullptr, plan.GetFinalTask(), 0, nullptr, nullptr), 0);
  // Cleared so that the second result stands for one call. It counts 2 where the first counted 1:
  // the final task itself and now its node.
  objects = nodes = 0;
  ASSERT_EQ(plan.CountWork(objects, nodes, flag), 0);
  EXPECT_EQ(objects, 900u);  // the entries of the node's index
  EXPECT_EQ(nodes, 2u);
  EXPECT_EQ(flag, 0);
}

TEST(ConditionTree, SortKeyLengths) {
  struct Case {
    char type;
    short used, max;
    unsigned short options;
    // For type 11 the lengths grow by 6: 10 and 20 become 16 and 26. With option 1 they are
    // doubled first: 2 * 10 + 6 = 26 and 2 * 20 + 6 = 46. A length used of 0, or one above the
    // maximum, ends as 26 like the maximum, and -1 stays -1.
    short usedAfter, maxAfter;
    bool codeSet;
  };
  // An empty string's image takes 6 bytes; alternate string keys count twice.
  const Case cases[] = {
      {11, 10, 20, 0, 16, 26, false},
      {11, 10, 20, 1, 26, 46, true},
      {11, 0, 20, 0, 26, 26, false},   // the length used takes the maximum
      {11, 30, 20, 0, 26, 26, false},
      {11, -1, -1, 0, -1, -1, false},
      {6, 10, 20, 0, 10, 20, false},   // fixed-size types stay
  };
  for (const Case& c : cases) {
    Built built;
    Build(built, [&](ZrQuery& q) { q.PutSortMember(kClass, 2, c.type, 1, ZrAscending, c.used, c.max, c.options); });
    ASSERT_EQ(built.result, 0);
    ZrSortElem* sort = built.root->cast2ZrSortElem();
    ASSERT_NE(sort, nullptr);
    // The type is a char and would be printed as a character without the cast.
    EXPECT_EQ(sort->lengthUsed, c.usedAfter) << int(c.type) << " " << c.used << " " << c.max;
    EXPECT_EQ(sort->maxLength, c.maxAfter) << int(c.type) << " " << c.used << " " << c.max;
    EXPECT_EQ((sort->flags & kZrElemCheck) != 0, c.codeSet);
  }
}

TEST(ConditionTree, IndexedComparisonsGetTheirKey) {
  TestIndexPath index;
  // Run once with an index that names no key length and once with one longer than the value's own
  // key.
  for (uint32_t indexKey : {0u, 12u}) {
    TestBucket bucket;
    bucket.index = &index;
    bucket.keyLength = indexKey;
    ZrQPlan plan(kClass, &bucket);
    Built built;
    Build(built, [](ZrQuery& q) { Member(q, 1); });
    ASSERT_EQ(built.root->Plan(nullptr, plan.GetFinalTask(), 0, nullptr, nullptr), 0);
    ZrTypeElem* elem = built.root->cast2ZrTypeElem();
    ASSERT_NE(elem->key, nullptr);
    // Compared by address: the key that was searched is the one the element keeps, not a
    // temporary.
    EXPECT_EQ(bucket.lastValue, elem->key);
    // The larger of the value's key length (4 for a 32-bit word) and the index's.
    EXPECT_EQ(elem->keyLength, indexKey == 0 ? 4u : 12u);
  }
  // A comparison without an index has no key.
  TestBucket none;
  ZrQPlan plan(kClass, &none);
  Built built;
  Build(built, [](ZrQuery& q) { Member(q, 1); });
  ASSERT_EQ(built.root->Plan(nullptr, plan.GetFinalTask(), 0, nullptr, nullptr), 0);
  EXPECT_EQ(built.root->cast2ZrTypeElem()->key, nullptr);
}

// The element decides on its lengths in two steps: building adds the 6 bytes, and planning may
// then widen them for the index it picks. With a code-set index, 16 becomes 2 * 16 - 6 = 26;
// taking 6 off keeps the fixed part from counting twice, so the result equals 2 * 10 + 6 for a
// sort that asked for a code set itself.
TEST(ConditionTree, SortsThroughACodeSet) {
  TestIndexPath index;
  struct Case {
    unsigned short options;   // bit 0: the sort compares through a code set
    unsigned short codeSet;   // the index does
    bool indexed;
    short used, max;
  };
  const Case cases[] = {
      {0, 1, true, 2 * 16 - 6, 2 * 26 - 6},  // the lengths count 16-bit units
      {1, 1, true, 26, 46},
      {1, 0, false, 26, 46},                  // a plain index cannot serve it
      {0, 0, true, 16, 26},
  };
  for (const Case& c : cases) {
    TestBucket bucket;
    bucket.index = &index;
    bucket.codeSet = c.codeSet;
    ZrQPlan plan(kClass, &bucket);
    Built built;
    Build(built, [&](ZrQuery& q) { q.PutSortMember(kClass, 2, 11, 1, ZrAscending, 10, 20, c.options); });
    ASSERT_EQ(built.root->Plan(nullptr, plan.GetFinalTask(), 0, nullptr, nullptr), 0);
    ZrSortElem* sort = built.root->cast2ZrSortElem();
    // A sort that needs a code set goes without an index if the index has none. The other way
    // round works: a code-set index also serves a plain sort.
    EXPECT_EQ(sort->index != nullptr, c.indexed) << c.options << c.codeSet;
    EXPECT_EQ(sort->lengthUsed, c.used) << c.options << c.codeSet;
    EXPECT_EQ(sort->maxLength, c.max) << c.options << c.codeSet;
  }
}
