// Tests of the optimiser over a described class: constants folded, two
// comparisons on one member merged (contradiction, stronger condition,
// one range), conditions on one member brought under one operator, two
// sub-queries through one reference joined, index queries on one index
// merged into one node whose bounds are one range (and) or two ranges of
// one search (or), sort members below operators losing their index, index
// queries ordered by estimate, the bounds of a tree over several indexes,
// the derived-class list and the build guard.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "dictfixture.h"
#include "ownprocess.h"
#include "querytestutil.h"
#include "testconfig.h"
#include "zrbucket.h"
#include "zrimage.h"
#include "zrindexmp.h"
#include "zrinherit.h"
#include "zrmember.h"
#include "zrqbucket.h"
#include "zrqexec.h"
#include "zrqoptim.h"
#include "zrquerycodes.h"
#include "zrthrmgr.h"

namespace {

const ZrClassId kItem(101, 0);
constexpr char kDWord = 6;

class IndexPath : public ZrIndexMP {
 public:
  IndexPath() : ZrIndexMP(nullptr, nullptr, 0) {}
  ZrIndexMP* Clone(ZrIndexMP*) override { return nullptr; }
};

// A bucket with one index per member; the estimate of a comparison is
// the value compared with (so tests choose the order), or `fixed`.
class IndexBucket : public ZrQueryBucket {
 public:
  uint32_t CountObjects(int& error) override {
    error = 0;
    return 5000;
  }
  unsigned short HasIndexes(ZrMetaPersClass*) override { return 1; }
  int FindIndexForMember(ZrMetaPersClass*, ZrIndexMP*& found, ZrMember* member, const ZrString&) override {
    auto at = indexes.find(member);
    found = at != indexes.end() ? at->second : nullptr;
    return found != nullptr ? 0 : ERR_ZR_NOT_ALLOWED;
  }
  uint32_t GetIndexCount(ZrIndexMP*, int& error) override {
    error = 0;
    return 1000;
  }
  int SearchIndex(ZrIndexMP*, char, unsigned short&, const void*, uint16_t, float& estimate) override {
    estimate = estimates.empty() ? fixed : estimates[searches % estimates.size()];
    ++searches;
    return 0;
  }
  std::map<ZrMember*, ZrIndexMP*> indexes;
  std::vector<float> estimates;
  float fixed = 20.0f;
  size_t searches = 0;
};

class Optimiser : public ::testing::Test {
 protected:
  void SetUp() override {
    item = dict.Add<ZrMetaPersClass>("Item", kItem);
    for (const char* name : {"x", "y", "z"}) {
      auto* member = new ZrTypeMember;
      member->SetName(ZrString(name));
      member->SetTypeId(kDWord);
      item->AppendMember(member);
      members.push_back(member);
    }
    owner = new ZrOnDemandMember;
    owner->SetName(ZrString("owner"));
    item->AppendMember(owner);
  }

  template <typename Write>
  ZrQTElem* Build(Write write) {
    ZrQuery query(ZrPrefixQuery, 0);
    write(query);
    ZrQTree* tree = nullptr;
    unsigned short sorts = 0;
    const int result = BuildQTree(item, &query, 0, sorts, tree, nullptr);
    query.FreeSubQueries();
    EXPECT_GE(result, 0);
    return tree != nullptr ? tree->cast2ZrQTElem() : nullptr;
  }

  // Member x (0), y (1), z (2) compared with `value` under relation bits.
  static void Cmp(ZrQuery& q, uint16_t member, unsigned short bits, uint32_t value) {
    q.PutMember(kItem, member, kDWord, 1, &value, bits, 1, 0);
  }

  static uint32_t ValueOf(ZrQTElem* element) {
    ZrTypeElem* typed = element->cast2ZrTypeElem();
    return typed != nullptr && typed->loaded != nullptr ? *static_cast<uint32_t*>(typed->loaded) : 0xDEAD;
  }

  void IndexAll() {
    for (ZrMember* member : members) {
      paths.push_back(std::make_unique<IndexPath>());
      bucket.indexes[member] = paths.back().get();
    }
  }

  TestDict dict;
  ZrMetaPersClass* item = nullptr;
  std::vector<ZrTypeMember*> members;
  ZrOnDemandMember* owner = nullptr;
  IndexBucket bucket;
  std::vector<std::unique_ptr<IndexPath>> paths;
};

constexpr unsigned short kEq = 1, kLess = 2, kGreater = 4;

}  // namespace

TEST_F(Optimiser, ConstantsFold) {
  struct Case {
    const char* name;
    unsigned char op;
    unsigned short constant;
    uint16_t expected;  // the kind of the root
  } cases[] = {
      {"true and c", kZrQueryAnd, 1, kZrKindType},   {"false and c", kZrQueryAnd, 0, kZrKindFalse},
      {"true or c", kZrQueryOr, 1, kZrKindTrue},     {"false or c", kZrQueryOr, 0, kZrKindType},
      {"true xor c", kZrQueryXor, 1, kZrKindXor},    {"false xor c", kZrQueryXor, 0, kZrKindType},
      {"true nxor c", kZrQueryNxor, 1, kZrKindType}, {"false nxor c", kZrQueryNxor, 0, kZrKindNXor},
  };
  for (const Case& c : cases) {
    for (bool constantFirst : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.name << (constantFirst ? "" : " (constant second)"));
      ZrQTElem* root = Build([&](ZrQuery& q) {
        q.SetBoolOp(c.op);
        if (constantFirst) q.SetConstant(c.constant);
        Cmp(q, 0, kEq, 5);
        if (!constantFirst) q.SetConstant(c.constant);
      });
      ASSERT_NE(root, nullptr);
      ZrQTreeOptimizer optimiser(nullptr, nullptr, nullptr);
      ASSERT_EQ(optimiser.OptimizeTree(root), 0);
      ASSERT_NE(root, nullptr);
      EXPECT_EQ(root->kind, c.expected);
      EXPECT_EQ(root->parent, nullptr);
      delete root;
    }
  }
}

// A comparison that lets everything through (bits 7) becomes a constant.
TEST_F(Optimiser, AllRelationsBecomeTrue) {
  ZrQTElem* root = Build([&](ZrQuery& q) {
    q.SetBoolOp(kZrQueryAnd);
    Cmp(q, 0, 7, 5);
    Cmp(q, 1, kEq, 5);
  });
  ZrQTreeOptimizer optimiser(nullptr, nullptr, nullptr);
  ASSERT_EQ(optimiser.OptimizeTree(root), 0);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->kind, kZrKindType);
  EXPECT_EQ(root->cast2ZrTypeElem()->memberNumber, 1);
  delete root;
}

TEST_F(Optimiser, TwoComparisonsOnOneMember) {
  struct Case {
    const char* name;
    unsigned short bits1;
    uint32_t value1;
    unsigned short bits2;
    uint32_t value2;
    uint16_t kind;       // of the root afterwards
    unsigned short bits;  // the remaining comparison's relation
    uint32_t value;       // and value
  } cases[] = {
      {"x = 5 and x = 6", kEq, 5, kEq, 6, kZrKindFalse, 0, 0},
      {"x > 3 and x > 7", kGreater, 3, kGreater, 7, kZrKindType, kGreater, 7},
      {"x < 3 and x < 7", kLess, 3, kLess, 7, kZrKindType, kLess, 3},
      {"x = 5 and x >= 5", kEq, 5, kEq | kGreater, 5, kZrKindType, kEq, 5},
      {"x <= 5 and x >= 5", kEq | kLess, 5, kEq | kGreater, 5, kZrKindType, kEq, 5},
      {"x < 5 and x > 5", kLess, 5, kGreater, 5, kZrKindFalse, 0, 0},
      {"x = 3 and x > 7", kEq, 3, kGreater, 7, kZrKindFalse, 0, 0},
      {"x = 3 and x < 7", kEq, 3, kLess, 7, kZrKindType, kEq, 3},
      {"x >= 3 and x = 7", kEq | kGreater, 3, kEq, 7, kZrKindType, kEq, 7},
      {"x > 3 and x < 9 stay one range", kGreater, 3, kLess, 9, kZrKindAnd, 0, 0},
      // With an inequality only a condition that implies the other one
      // replaces the and; otherwise both stay.
      {"x >= 30 and x <> 35", kEq | kGreater, 30, kLess | kGreater, 35, kZrKindAnd, 0, 0},
      {"x <> 35 and x < 40", kLess | kGreater, 35, kLess, 40, kZrKindAnd, 0, 0},
      {"x <> 3 and x < 7", kLess | kGreater, 3, kLess, 7, kZrKindAnd, 0, 0},
      {"x <> 3 and x <> 7", kLess | kGreater, 3, kLess | kGreater, 7, kZrKindAnd, 0, 0},
      {"x > 3 and x <> 7", kGreater, 3, kLess | kGreater, 7, kZrKindAnd, 0, 0},
      {"x <> 3 and x > 7", kLess | kGreater, 3, kGreater, 7, kZrKindType, kGreater, 7},
      {"x <> 3 and x >= 7", kLess | kGreater, 3, kEq | kGreater, 7, kZrKindType, kEq | kGreater, 7},
      {"x <> 3 and x = 7", kLess | kGreater, 3, kEq, 7, kZrKindType, kEq, 7},
      {"x <= 3 and x <> 7", kEq | kLess, 3, kLess | kGreater, 7, kZrKindType, kEq | kLess, 3},
      {"x = 3 and x <> 7", kEq, 3, kLess | kGreater, 7, kZrKindType, kEq, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZrQTElem* root = Build([&](ZrQuery& q) {
      q.SetBoolOp(kZrQueryAnd);
      Cmp(q, 0, c.bits1, c.value1);
      Cmp(q, 0, c.bits2, c.value2);
    });
    ASSERT_NE(root, nullptr);
    ZrQTreeOptimizer optimiser(nullptr, nullptr, nullptr);
    ASSERT_EQ(optimiser.OptimizeTree(root), 0);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->kind, c.kind);
    if (c.kind == kZrKindType) {
      EXPECT_EQ(root->cast2ZrTypeElem()->Relations(), c.bits);
      EXPECT_EQ(ValueOf(root), c.value);
    }
    delete root;
  }
}

// Different members, a negated or quantified comparison and a wildcard
// pattern are left alone.
TEST_F(Optimiser, ComparisonsThatDoNotMerge) {
  auto kindAfter = [&](auto write) {
    ZrQTElem* root = Build(write);
    ZrQTreeOptimizer optimiser(nullptr, nullptr, nullptr);
    EXPECT_EQ(optimiser.OptimizeTree(root), 0);
    const uint16_t kind = root != nullptr ? root->kind : 0;
    delete root;
    return kind;
  };
  EXPECT_EQ(kindAfter([&](ZrQuery& q) {
              q.SetBoolOp(kZrQueryAnd);
              Cmp(q, 0, kEq, 5);
              Cmp(q, 1, kEq, 6);
            }),
            kZrKindAnd);
  EXPECT_EQ(kindAfter([&](ZrQuery& q) {
              q.SetBoolOp(kZrQueryAnd);
              uint32_t five = 5;
              q.PutMember(kItem, 0, kDWord, 1, &five, kEq, 1, 5);
              Cmp(q, 0, kEq, 6);
            }),
            kZrKindAnd);
  EXPECT_EQ(kindAfter([&](ZrQuery& q) {
              q.SetBoolOp(kZrQueryOr);
              Cmp(q, 0, kEq, 5);
              Cmp(q, 0, kEq, 6);
            }),
            kZrKindOr);
}

// (x > 3 and y = 1) and x < 9: the two conditions on x become operands of
// one operator, and then one range.
TEST_F(Optimiser, ConditionsOnOneMemberComeTogether) {
  ZrQTElem* root = Build([&](ZrQuery& q) {
    q.SetBoolOp(kZrQueryAnd);
    q.SetBoolOp(kZrQueryAnd);
    Cmp(q, 0, kGreater, 3);
    Cmp(q, 1, kEq, 1);
    Cmp(q, 0, kLess, 9);
  });
  ASSERT_NE(root, nullptr);
  ZrQTreeOptimizer optimiser(nullptr, nullptr, nullptr);
  ASSERT_EQ(optimiser.OptimizeTree(root), 0);
  ZrBoolOpElem* top = root->cast2ZrBoolOpElem();
  ASSERT_NE(top, nullptr);
  ZrBoolOpElem* pair = nullptr;
  for (ZrQTElem* operand : {top->left, top->right})
    if (operand->cast2ZrBoolOpElem() != nullptr) pair = operand->cast2ZrBoolOpElem();
  ASSERT_NE(pair, nullptr);
  EXPECT_EQ(pair->left->cast2ZrTypeElem()->memberNumber, 0);
  EXPECT_EQ(pair->right->cast2ZrTypeElem()->memberNumber, 0);
  EXPECT_EQ(pair->left->parent, pair);
  EXPECT_EQ(pair->right->parent, pair);
  EXPECT_EQ(pair->parent, top);
  delete root;
}

// Three conditions on one member: a pair once brought together stays,
// and the transformation comes to an end.
TEST_F(Optimiser, ThirdConditionOnAMemberLeavesAPairAlone) {
  ZrQTElem* root = Build([&](ZrQuery& q) {
    q.SetBoolOp(kZrQueryAnd);
    q.SetBoolOp(kZrQueryAnd);
    Cmp(q, 0, kGreater, 3);
    Cmp(q, 1, kEq, 1);
    q.SetBoolOp(kZrQueryAnd);
    Cmp(q, 0, kLess, 9);
    q.SetBoolOp(kZrQueryAnd);
    Cmp(q, 2, kEq, 1);
    Cmp(q, 0, kLess, 20);
  });
  ASSERT_NE(root, nullptr);
  ZrQTreeOptimizer optimiser(nullptr, nullptr, nullptr);
  int passes = 0;
  int result = 0;
  while ((result = optimiser.Transform(root, nullptr)) == ZR_QTREE_CHANGED && passes < 100) ++passes;
  EXPECT_EQ(result, 0);
  EXPECT_LT(passes, 100);
  // Two of the conditions on x are operands of one operator.
  int pairs = 0;
  struct Count : ZrQTApplier {
    int* pairs;
    static bool OnX(ZrQTElem* e) {
      ZrTypeElem* t = e != nullptr ? e->cast2ZrTypeElem() : nullptr;
      return t != nullptr && t->memberNumber == 0;
    }
    int Pre(ZrQTElem* e) override {
      if (ZrBoolOpElem* op = e->cast2ZrBoolOpElem(); op != nullptr && OnX(op->left) && OnX(op->right)) ++*pairs;
      return 0;
    }
    int Post(ZrQTElem*) override { return 0; }
  } count;
  count.pairs = &pairs;
  count.Apply(root);
  EXPECT_EQ(pairs, 1);
  delete root;
}

// Two sub-queries through the same reference joined by and run as one.
TEST_F(Optimiser, SubQueriesThroughOneReferenceJoin) {
  auto subQuery = [&](ZrQuery& q, uint32_t value) {
    auto* sub = new ZrQuery(ZrPrefixQuery, 0);
    sub->PutMember(ZrClassId(102, 0), 0, kDWord, 1, &value, kEq, 1, 0);
    ZrClassId target(102, 0);
    q.PutSubQuery(kItem, 3, sub, 1, 0, &target);
  };
  ZrMetaPersClass* target = dict.Add<ZrMetaPersClass>("Target", ZrClassId(102, 0));
  auto* number = new ZrTypeMember;
  number->SetName(ZrString("n"));
  number->SetTypeId(kDWord);
  target->AppendMember(number);
  ZrQTElem* root = Build([&](ZrQuery& q) {
    q.SetBoolOp(kZrQueryAnd);
    subQuery(q, 1);
    subQuery(q, 2);
  });
  ASSERT_NE(root, nullptr);
  ZrQTreeOptimizer optimiser(nullptr, nullptr, nullptr);
  int passes = 0;
  int result = 0;
  while ((result = optimiser.Transform(root, nullptr)) == ZR_QTREE_CHANGED) ++passes;
  EXPECT_EQ(result, 0);
  EXPECT_EQ(passes, 1);
  ZrSubClassElem* sub = root->cast2ZrSubClassElem();
  if (sub == nullptr) delete root;
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->member, owner);
  ASSERT_NE(sub->subTree, nullptr);
  ZrBoolOpElem* joined = sub->subTree->cast2ZrBoolOpElem();
  ASSERT_NE(joined, nullptr);
  EXPECT_EQ(joined->kind, kZrKindAnd);
  EXPECT_EQ(joined->parent, sub);
  EXPECT_EQ(joined->left->parent, joined);
  EXPECT_EQ(joined->right->parent, joined);
  delete root;
}

// The set entry counts the sub-query elements of the rewritten tree: two
// sub-queries joined under an and share one reference list, under an or
// they keep one each.
TEST_F(Optimiser, TheSetEntryCountsTheSubQueriesLeftAfterRewriting) {
  ZrMetaPersClass* target = dict.Add<ZrMetaPersClass>("Target", ZrClassId(102, 0));
  auto* number = new ZrTypeMember;
  number->SetName(ZrString("n"));
  number->SetTypeId(kDWord);
  target->AppendMember(number);
  auto subQuery = [&](ZrQuery& q, uint32_t value) {
    auto* sub = new ZrQuery(ZrPrefixQuery, 0);
    sub->PutMember(ZrClassId(102, 0), 0, kDWord, 1, &value, kEq, 1, 0);
    ZrClassId targetId(102, 0);
    q.PutSubQuery(kItem, 3, sub, 1, 0, &targetId);
  };
  struct Case {
    const char* name;
    std::function<void(ZrQuery&)> write;
    int16_t expected;
  };
  const Case cases[] = {
      {"no sub-query", [&](ZrQuery& q) { Cmp(q, 0, kEq, 1); }, 0},
      {"one sub-query and a comparison",
       [&](ZrQuery& q) {
         q.SetBoolOp(kZrQueryAnd);
         subQuery(q, 1);
         Cmp(q, 0, kEq, 1);
       },
       1},
      {"two joined by and",
       [&](ZrQuery& q) {
         q.SetBoolOp(kZrQueryAnd);
         subQuery(q, 1);
         subQuery(q, 2);
       },
       1},
      {"two under or",
       [&](ZrQuery& q) {
         q.SetBoolOp(kZrQueryOr);
         subQuery(q, 1);
         subQuery(q, 2);
       },
       2},
      {"a contradiction beside a sub-query",
       [&](ZrQuery& q) {
         q.SetBoolOp(kZrQueryAnd);
         subQuery(q, 1);
         q.SetBoolOp(kZrQueryAnd);
         Cmp(q, 0, kEq, 5);
         Cmp(q, 0, kEq, 6);
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZrQTElem* root = Build(c.write);
    ASSERT_NE(root, nullptr);
    // The fixture's dictionary does not find the target class by id: the
    // sub-trees are resolved in it here, as a real dictionary does.
    std::function<void(ZrQTElem*, ZrMetaClass*)> resolve = [&](ZrQTElem* at, ZrMetaClass* in) {
      if (at == nullptr) return;
      if (ZrBoolOpElem* op = at->cast2ZrBoolOpElem()) {
        resolve(op->left, in);
        resolve(op->right, in);
      } else if (ZrSubClassElem* sub = at->cast2ZrSubClassElem()) {
        sub->subMeta = target;
        resolve(sub->subTree, target);
      } else if (ZrMemberElem* leaf = at->cast2ZrMemberElem()) {
        if (leaf->meta == nullptr) {
          leaf->meta = in;
          leaf->ResolveMember();
        }
      }
    };
    resolve(root, item);
    ZrQTreeOptimizer optimiser(nullptr, nullptr, nullptr);
    int16_t subQueries = -1;
    EXPECT_EQ(optimiser.OptimizeSet(root, subQueries), 0);
    EXPECT_EQ(subQueries, c.expected);
    delete root;
  }
}

namespace {

// The valid nodes of a task in list order.
std::vector<ZrQPNode*> ValidNodes(ZrQPTask* task) {
  std::vector<ZrQPNode*> nodes;
  for (ZrQPNode* node = task->FirstNode(); node != nullptr; node = static_cast<ZrQPNode*>(node->Next()))
    if (node->IsValid()) nodes.push_back(node);
  return nodes;
}

}  // namespace

// x = 5 and x = 6 is false before any index is asked: no node, nothing
// to read.
TEST_F(Optimiser, ContradictionPlansNothing) {
  IndexAll();
  ZrQPlan plan(kItem, &bucket);
  plan.SetRoot(Build([&](ZrQuery& q) {
    q.SetBoolOp(kZrQueryAnd);
    Cmp(q, 0, kEq, 5);
    Cmp(q, 0, kEq, 6);
  }));
  ZrQTreeOptimizer optimiser(nullptr, nullptr, nullptr);
  ASSERT_EQ(optimiser.OptimizePlan(&plan), 0);
  ASSERT_NE(plan.GetRoot(), nullptr);
  EXPECT_EQ(plan.GetRoot()->kind, kZrKindFalse);
  EXPECT_EQ(plan.GetFinalTask()->condition, plan.GetRoot());
  EXPECT_EQ(plan.GetFinalTask()->GetNumValidNodes(), 0);
  EXPECT_EQ(bucket.searches, 0u);
}

// x > 3 and x < 9 on the index of x: one node for the and, whose bounds
// are one range from 3 to 9.
TEST_F(Optimiser, RangeOnOneIndexIsOneSearch) {
  IndexAll();
  ZrQPlan plan(kItem, &bucket);
  plan.SetRoot(Build([&](ZrQuery& q) {
    q.SetBoolOp(kZrQueryAnd);
    Cmp(q, 0, kGreater, 3);
    Cmp(q, 0, kLess, 9);
  }));
  ZrQTreeOptimizer optimiser(nullptr, nullptr, nullptr);
  ASSERT_EQ(optimiser.OptimizePlan(&plan), 0);
  ZrQPTask* final = plan.GetFinalTask();
  std::vector<ZrQPNode*> nodes = ValidNodes(final);
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0]->condition, plan.GetRoot());
  EXPECT_EQ(nodes[0]->condition->kind, kZrKindAnd);
  EXPECT_EQ(nodes[0]->index, bucket.indexes[members[0]]);
  EXPECT_EQ(nodes[0]->flags & kZrPlanCheckEach, 0);
  EXPECT_EQ(final->GetNumNodes(), 3);  // the two merged ones stay, ignored

  ZrIdxTrees trees(nullptr);
  ASSERT_EQ(ZrQCollectBounds(nodes[0]->condition, trees, nullptr, 1, kDWord, 4), 0);
  ASSERT_EQ(trees.GetNum(), 1);
  ZrIdxTreeArgs* args = trees.Get(0, 0);
  ASSERT_EQ(args->GetNum(), 1);
  ZrTreeBounds range;
  ASSERT_EQ(args->Get(0, range), 0);
  ZrTypeElem* low = nodes[0]->condition->cast2ZrBoolOpElem()->left->cast2ZrTypeElem();
  ZrTypeElem* high = nodes[0]->condition->cast2ZrBoolOpElem()->right->cast2ZrTypeElem();
  if (ValueOf(low) > ValueOf(high)) std::swap(low, high);
  ASSERT_NE(range.lower, nullptr);
  ASSERT_NE(range.upper, nullptr);
  ASSERT_NE(low->key, nullptr);
  ASSERT_NE(high->key, nullptr);
  EXPECT_EQ(Bytes(range.lower, range.lower + range.lowerLength), Bytes(low->key, low->key + low->keyLength));
  EXPECT_EQ(Bytes(range.upper, range.upper + range.upperLength), Bytes(high->key, high->key + high->keyLength));
  EXPECT_EQ(range.lowerInclusive, 0);
  EXPECT_EQ(range.upperInclusive, 0);
  EXPECT_EQ(range.element, nodes[0]->condition->cast2ZrBoolOpElem()->left);
}

// x < 3 or x > 9 on the index of x: one node (checked object by object),
// two ranges in its one search.
TEST_F(Optimiser, OrOnOneIndexIsTwoRangesOfOneSearch) {
  IndexAll();
  ZrQPlan plan(kItem, &bucket);
  plan.SetRoot(Build([&](ZrQuery& q) {
    q.SetBoolOp(kZrQueryOr);
    Cmp(q, 0, kLess, 3);
    Cmp(q, 0, kGreater, 9);
  }));
  ZrQTreeOptimizer optimiser(nullptr, nullptr, nullptr);
  ASSERT_EQ(optimiser.OptimizePlan(&plan), 0);
  std::vector<ZrQPNode*> nodes = ValidNodes(plan.GetFinalTask());
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0]->condition->kind, kZrKindOr);
  EXPECT_NE(nodes[0]->flags & kZrPlanCheckEach, 0);
  ZrIdxTrees trees(nullptr);
  ASSERT_EQ(ZrQCollectBounds(nodes[0]->condition, trees, nullptr, 1, kDWord, 4), 0);
  ASSERT_EQ(trees.GetNum(), 1);
  ZrIdxTreeArgs* args = trees.Get(0, 0);
  ASSERT_EQ(args->GetNum(), 2);
  ZrTreeBounds first, second;
  ASSERT_EQ(args->Get(0, first), 0);
  ASSERT_EQ(args->Get(1, second), 0);
  // One range without lower bound, one without upper bound.
  EXPECT_NE((first.lower == nullptr), (second.lower == nullptr));
  EXPECT_NE((first.upper == nullptr), (second.upper == nullptr));
  EXPECT_NE(first.element, second.element);
}

// Index queries run in ascending order of estimate; equal estimates keep
// the order of the tree.
TEST_F(Optimiser, IndexQueriesByEstimate) {
  IndexAll();
  struct Case {
    std::vector<float> estimates;     // of x, y, z in search order
    std::vector<uint16_t> expected;  // the members of the valid nodes in order
  } cases[] = {
      {{300, 200, 100}, {2, 1, 0}},
      {{100, 200, 300}, {0, 1, 2}},
      {{50, 50, 10}, {2, 0, 1}},
      {{70, 70, 70}, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.estimates[0] << " " << c.estimates[1] << " " << c.estimates[2]);
    bucket.estimates = c.estimates;
    bucket.searches = 0;
    ZrQPlan plan(kItem, &bucket);
    plan.SetRoot(Build([&](ZrQuery& q) {
      q.SetBoolOp(kZrQueryOr);
      q.SetBoolOp(kZrQueryOr);
      Cmp(q, 0, kEq, 1);
      Cmp(q, 1, kEq, 1);
      Cmp(q, 2, kEq, 1);
    }));
    ZrQTreeOptimizer optimiser(nullptr, nullptr, nullptr);
    ASSERT_EQ(optimiser.OptimizePlan(&plan), 0);
    std::vector<ZrQPNode*> nodes = ValidNodes(plan.GetFinalTask());
    ASSERT_EQ(nodes.size(), 3u);
    std::vector<uint16_t> order;
    for (ZrQPNode* node : nodes) order.push_back(node->condition->cast2ZrTypeElem()->memberNumber);
    EXPECT_EQ(order, c.expected);
    // queryTry2Filter is 0 by default: no node runs as a filter.
    EXPECT_EQ(plan.GetFinalTask()->flags & kZrPlanFilter, 0);
  }
}

// A sort member below an operator is not answered by its index; alone it
// keeps it.
TEST_F(Optimiser, SortMemberBelowAnOperatorLosesItsIndex) {
  IndexAll();
  for (bool belowOr : {false, true}) {
    SCOPED_TRACE(belowOr);
    ZrQPlan plan(kItem, &bucket);
    plan.SetRoot(Build([&](ZrQuery& q) {
      if (belowOr) {
        // Both sides sort the same member, so the or may sort.
        q.SetBoolOp(kZrQueryOr);
        for (uint32_t value : {1u, 2u}) {
          q.SetBoolOp(kZrQueryAnd);
          Cmp(q, 0, kEq, value);
          q.PutSortMember(kItem, 1, kDWord, 1, ZrAscending, -1, -1, 0);
        }
        return;
      }
      q.PutSortMember(kItem, 1, kDWord, 1, ZrAscending, -1, -1, 0);
    }));
    ZrQTreeOptimizer optimiser(nullptr, nullptr, nullptr);
    ASSERT_EQ(optimiser.OptimizePlan(&plan), 0);
    bool sortValid = false;
    for (ZrQPNode* node : ValidNodes(plan.GetFinalTask()))
      if (node->condition->cast2ZrSortElem() != nullptr) sortValid = true;
    EXPECT_EQ(sortValid, !belowOr);
  }
}

// A comparison whose negation stays outside it (a quantifier, or compare
// bit 0x8000) selects the objects outside the index's range: it gets no
// index query; the same comparisons without the negation get one.
TEST_F(Optimiser, AComparisonThatKeepsItsNegationTakesNoIndex) {
  IndexAll();
  struct Case {
    const char* name;
    bool negated;
    unsigned short bits;
    uint32_t quantCount;
    unsigned short quantMode;
  } cases[] = {
      {"not x {exists} = 5", true, kEq, 1, 5},
      {"not (bit 0x8000) x = 5", true, 0x8000 | kEq, 1, 0},
      {"x {exists} = 5", false, kEq, 1, 5},
      {"(bit 0x8000) x = 5", false, 0x8000 | kEq, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZrQPlan plan(kItem, &bucket);
    plan.SetRoot(Build([&](ZrQuery& q) {
      if (c.negated) q.SetBoolOp(kZrQueryNot);
      uint32_t five = 5;
      q.PutMember(kItem, 0, kDWord, 1, &five, c.bits, c.quantCount, c.quantMode);
    }));
    ZrTypeElem* typed = plan.GetRoot() != nullptr ? plan.GetRoot()->cast2ZrTypeElem() : nullptr;
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->negated != 0, c.negated);
    ZrQTreeOptimizer optimiser(nullptr, nullptr, nullptr);
    ASSERT_EQ(optimiser.OptimizePlan(&plan), 0);
    EXPECT_EQ(ValidNodes(plan.GetFinalTask()).size(), c.negated ? 0u : 1u);
    EXPECT_EQ((plan.GetRoot()->flags & kZrElemIndexed) != 0, !c.negated);
  }
}

namespace {

// A range [lower, upper] of one-byte keys (0: no such bound).
void Range(ZrTreeBounds& range, unsigned char lower, unsigned char upper, bool inclusive = true) {
  const uint16_t kind = inclusive ? 1 : 0;
  if (lower != 0) range.SetLower(&lower, 1, static_cast<uint16_t>(ZR_BOUND_KIND_GREATER | kind));
  if (upper != 0) range.SetUpper(&upper, 1, static_cast<uint16_t>(ZR_BOUND_KIND_LESS | kind));
}

unsigned char Low(const ZrTreeBounds& range) { return range.lower != nullptr ? range.lower[0] : 0; }
unsigned char High(const ZrTreeBounds& range) { return range.upper != nullptr ? range.upper[0] : 0; }

}  // namespace

// Ranges joined by and narrow the last one (an empty side never widens
// it); ranges joined by or stay apart.
TEST(IndexBounds, RangesOverAndAndOr) {
  ZrIdxTreeArgs args(nullptr, 1, 1, 1);
  ZrTreeBounds a, b, c, d;
  Range(a, 3, 0, false);
  Range(b, 0, 9, false);
  Range(c, 5, 20);
  Range(d, 40, 50);
  ASSERT_EQ(args.AddBounds(a, kZrKindAnd, 0), 0);
  ASSERT_EQ(args.AddBounds(b, kZrKindAnd, 1), 0);
  ASSERT_EQ(args.AddBounds(c, kZrKindAnd, 1), 0);
  ASSERT_EQ(args.GetNum(), 1);
  ZrTreeBounds got;
  ASSERT_EQ(args.Get(0, got), 0);
  EXPECT_EQ(Low(got), 5);
  EXPECT_EQ(High(got), 9);
  EXPECT_EQ(got.lowerInclusive, 1);
  EXPECT_EQ(got.upperInclusive, 0);
  ASSERT_EQ(args.AddBounds(d, kZrKindOr, 0), 0);
  ASSERT_EQ(args.GetNum(), 2);
  ASSERT_EQ(args.Get(1, got), 0);
  EXPECT_EQ(Low(got), 40);
  EXPECT_EQ(High(got), 50);
  EXPECT_EQ(args.Get(2, got), -2005);
}

// Over several indexes: an and keeps one args per index; an index met
// below an or after an and makes the trees mixed.
TEST(IndexBounds, TreesOverSeveralIndexes) {
  ZrIdxTrees trees(nullptr);
  ZrTreeBounds a, b, c;
  Range(a, 1, 2);
  Range(b, 3, 4);
  Range(c, 5, 6);
  trees.SetOperator(kZrKindAnd);
  ASSERT_EQ(trees.Add(nullptr, 1, 1, 1, kZrKindAnd, a, 0), 0);
  ASSERT_EQ(trees.Add(nullptr, 2, 1, 1, kZrKindAnd, b, 0), 0);
  EXPECT_EQ(trees.GetNum(), 2);
  EXPECT_EQ(trees.GetIndexMet(), -2);
  EXPECT_NE(trees.GetFlags() & ZrIdxTrees::kMixed, 0);
  ASSERT_NE(trees.Find(2), nullptr);
  EXPECT_NE(trees.Find(2)->flags & ZrIdxTrees::kMixed, 0);
  EXPECT_EQ(trees.Find(3), nullptr);

  ZrIdxTrees same(nullptr);
  ASSERT_EQ(same.Add(nullptr, 7, 1, 1, kZrKindOr, a, 0), 0);
  ASSERT_EQ(same.Add(nullptr, 7, 1, 1, kZrKindOr, c, 0), 0);
  EXPECT_EQ(same.GetNum(), 1);
  EXPECT_EQ(same.Find(7)->GetNum(), 2);
  EXPECT_EQ(same.GetKindMet(), kZrKindOr);
  EXPECT_EQ(same.GetFlags() & ZrIdxTrees::kMixed, 0);
  // A compound element counts as and; an or resets the kind met.
  EXPECT_EQ(same.SetOperator(kZrKindCompound), kZrKindAnd);
  EXPECT_EQ(same.SetOperator(kZrKindOr), kZrKindOr);
  EXPECT_EQ(same.GetKindMet(), 0);
  ZrIdxTreeArgs* taken = same.Get(0, 1);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(same.GetNum(), 0);
  delete taken;
}

namespace {

// Finds the descriptions it holds, as a dictionary with them registered.
class FindingDict : public TestDict {
 public:
  int FindHandle(ZrMetaTypeHandle*& handle, const ZrClassId& id) override {
    ++finds;
    return GetHandle(handle, id);
  }
  int finds = 0;
};

}  // namespace

TEST(DerivedList, AnswersAreLookedUpOnce) {
  FindingDict dict;
  ZrMetaPersClass* item = dict.Add<ZrMetaPersClass>("Item", kItem);
  ZrMetaPersClass* special = dict.Add<ZrMetaPersClass>("Special", ZrClassId(103, 0));
  dict.Add<ZrMetaPersClass>("Other", ZrClassId(104, 0));
  auto* inherit = new ZrInherit;
  inherit->SetBaseHandle(item->GetOwnHandle());
  special->AppendInherit(inherit);

  ZrDerivedList derived;
  ASSERT_EQ(derived.BuildDerivedClassesFrom(item), 0);
  EXPECT_EQ(derived.IsDerivedFrom(kItem), 1);
  EXPECT_EQ(derived.IsDerivedFrom(ZrClassId(101, 7)), 1);  // by number
  EXPECT_EQ(dict.finds, 0);
  const size_t held = derived.GetNumEntries();
  EXPECT_EQ(derived.IsDerivedFrom(ZrClassId(103, 0)), 1);
  EXPECT_EQ(derived.IsDerivedFrom(ZrClassId(104, 0)), 0);
  EXPECT_EQ(derived.GetNumEntries(), held + 2);
  const int finds = dict.finds;
  // Asked again: from the table.
  EXPECT_EQ(derived.IsDerivedFrom(ZrClassId(104, 0)), 0);
  EXPECT_EQ(derived.IsDerivedFrom(ZrClassId(103, 0)), 1);
  EXPECT_EQ(dict.finds, finds);
  derived.Clear();
  EXPECT_EQ(derived.GetNumEntries(), 0u);
  EXPECT_EQ(derived.IsDerivedFrom(kItem), 0);
  EXPECT_EQ(derived.BuildDerivedClassesFrom(nullptr), -2099);
}

// Without the class in the dictionary the answer is 0 and is not kept.
TEST_F(Optimiser, UnknownClassesAreNotEntered) {
  ZrDerivedList derived;
  ASSERT_EQ(derived.BuildDerivedClassesFrom(item), 0);
  const size_t held = derived.GetNumEntries();
  EXPECT_EQ(derived.IsDerivedFrom(ZrClassId(999, 0)), 0);
  EXPECT_EQ(derived.GetNumEntries(), held);
  // Without a root nothing derives.
  ZrDerivedList empty;
  EXPECT_EQ(empty.IsDerivedFrom(kItem), 0);
}

// The guard at level 9 holds section 4; with one kernel section two
// threads that hold it and take the guard both come through.
TEST(BuildGuard, OneKernelSectionIsLeftWhileWaiting) {
  ZrThreadMgr all(nullptr, ZrThreadMgr::GetAllCS());
  {
    ZrQBuildGuard guard(&all);
    ZrQBuildGuard nested(&all);  // the same thread again
  }
  ZrThreadMgr one(nullptr, ZrThreadMgr::GetOneCS());
  int done = 0;
  auto work = [&] {
    for (int i = 0; i < 200; ++i) {
      one.BeginCriticalSection(ZrThreadMgr::ZrCSZrMgr, "test");
      {
        ZrQBuildGuard guard(&one);
        ++done;
      }
      one.EndCriticalSection(ZrThreadMgr::ZrCSZrMgr, "test");
    }
  };
  std::thread first(work);
  std::thread second(work);
  first.join();
  second.join();
  EXPECT_EQ(done, 400);
  ZrQBuildGuard unmanaged(nullptr);
}

// Sort members on both sides of an or share one position when they sort
// the same member the same way; a sort member without partner refuses.
TEST_F(Optimiser, SortMembersOfAnOrShareTheirPosition) {
  struct Case {
    const char* name;
    uint16_t rightMember;
    ZrSortOp rightOrder;
    int expected;
    unsigned short sorts;
  } cases[] = {
      {"same member and order", 1, ZrAscending, 0, 1},
      {"another member", 2, ZrAscending, -2104, 2},
      {"another order", 1, ZrDescending, -2104, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZrQuery query(ZrPrefixQuery, 0);
    query.SetBoolOp(kZrQueryOr);
    query.SetBoolOp(kZrQueryAnd);
    Cmp(query, 0, kEq, 1);
    query.PutSortMember(kItem, 1, kDWord, 1, ZrAscending, -1, -1, 0);
    query.SetBoolOp(kZrQueryAnd);
    Cmp(query, 0, kEq, 2);
    query.PutSortMember(kItem, c.rightMember, kDWord, 1, c.rightOrder, -1, -1, 0);
    ZrQTree* tree = nullptr;
    unsigned short sorts = 0;
    EXPECT_EQ(BuildQTree(item, &query, 0, sorts, tree, nullptr), WARN_ZR_QUERY_SORT_CRITERIA);
    query.FreeSubQueries();
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(sorts, 2);
    ZrQTElem* root = tree->cast2ZrQTElem();
    ZrQTreeOptimizer optimiser(nullptr, nullptr, nullptr);
    EXPECT_EQ(optimiser.UnifySorts(root, sorts), c.expected);
    EXPECT_EQ(sorts, c.sorts);
    if (c.expected == 0) {
      ZrBoolOpElem* op = root->cast2ZrBoolOpElem();
      for (ZrQTElem* side : {op->left, op->right}) {
        ZrBoolOpElem* pair = side->cast2ZrBoolOpElem();
        ZrSortElem* sort = pair->left->cast2ZrSortElem() != nullptr ? pair->left->cast2ZrSortElem()
                                                                    : pair->right->cast2ZrSortElem();
        ASSERT_NE(sort, nullptr);
        EXPECT_EQ(sort->position, 0);
      }
    }
    delete root;
  }
}

// A sub-query over an embedded member whose tree is an operator is
// distributed: the operator takes its place with one copy per operand.
TEST_F(Optimiser, EmbeddedSubQueryIsDistributed) {
  auto* sub = new ZrSubClassElem(item);
  sub->member = members[2];
  sub->flags |= kZrElemEmbedded;
  sub->subClassId = ZrClassId(102, 0);
  auto* op = new ZrOrElem;
  auto* first = new ZrTrueElem;
  auto* second = new ZrFalseElem;
  op->SetOperands(first, second);
  sub->SetSubTree(op);
  ZrAndElem top;
  auto* other = new ZrTrueElem;
  top.SetOperands(other, sub);

  ZrQTreeOptimizer optimiser(nullptr, nullptr, nullptr);
  ZrQTElem* slot = top.right;
  ASSERT_EQ(optimiser.Transform(slot, nullptr), ZR_QTREE_CHANGED);
  ASSERT_EQ(top.right, op);
  EXPECT_EQ(slot, op);
  EXPECT_EQ(op->parent, &top);
  ZrSubClassElem* left = op->left->cast2ZrSubClassElem();
  ZrSubClassElem* right = op->right->cast2ZrSubClassElem();
  ASSERT_NE(left, nullptr);
  ASSERT_NE(right, nullptr);
  EXPECT_EQ(left, sub);
  EXPECT_EQ(left->subTree, first);
  EXPECT_EQ(right->subTree, second);
  EXPECT_EQ(first->parent, left);
  EXPECT_EQ(second->parent, right);
  EXPECT_EQ(right->member, members[2]);
  EXPECT_NE(right->flags & kZrElemEmbedded, 0u);
  EXPECT_EQ(right->subClassId.number, 102);
  EXPECT_EQ(left->parent, op);
  EXPECT_EQ(right->parent, op);
}

namespace {

// A bucket whose indexes hold `entries` entries each.
class CountingBucket : public ZrBucket {
 public:
  CountingBucket() : ZrBucket(nullptr) {}
  long GetNum(ZrTransactionResource*, int* error, int16_t) override {
    *error = 0;
    return entries;
  }
  long entries = 100;
};

}  // namespace

// Two conditions on one index joined by and: when the operands' estimates
// add up to more than the index's entries N, the and's estimate becomes
// their sum minus N.
TEST_F(Optimiser, AndOnOneIndexCorrectsItsEstimateByTheEntryCount) {
  struct Case {
    long entries;
    bool withBucket;
    float expected;
  } cases[] = {{100, true, 40.0f}, {140, true, 7.0f}, {500, true, 7.0f}, {100, false, 7.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.entries << " " << c.withBucket);
    std::unique_ptr<ZrQTElem> tree(Build([&](ZrQuery& q) {
      q.SetBoolOp(kZrQueryAnd);
      Cmp(q, 0, kGreater, 3);
      Cmp(q, 0, kLess, 9);
    }));
    ZrBoolOpElem* op = tree->cast2ZrBoolOpElem();
    ASSERT_NE(op, nullptr);
    op->left->estimate = 80.0f;
    op->right->estimate = 60.0f;
    op->estimate = 7.0f;
    CountingBucket counting;
    counting.entries = c.entries;
    ZrIdxTreeArgs args(c.withBucket ? &counting : nullptr, 1, 1, 1);
    ZrTreeBounds a, b;
    Range(a, 3, 0, false);
    Range(b, 0, 9, false);
    a.element = op->left;
    b.element = op->right;
    ASSERT_EQ(args.AddBounds(a, kZrKindAnd, 0), 0);
    ASSERT_EQ(args.AddBounds(b, kZrKindAnd, 1), 0);
    EXPECT_EQ(args.GetNum(), 1);
    EXPECT_FLOAT_EQ(op->estimate, c.expected);
  }
}

// Over mixed ranges the second pre-tree is where the climb through valid
// embedded sub-query elements ends, the third the element shared with a
// following range; unmixed ranges have only the first.
TEST_F(Optimiser, PreTreesOfMixedRanges) {
  ZrQPlan plan(kItem, &bucket);
  struct Case {
    const char* name;
    uint8_t flags;
    uint16_t subWeight;
    long range;
    int second;  // 0 null, 1 a, 2 the sub-query element, 3 b
    int third;   // 0 null, 4 the or
  } cases[] = {
      {"not mixed", 0, kZrWeightNew, 0, 0, 0},
      {"climbs through the valid embedded sub-query", ZrIdxTrees::kMixed, kZrWeightNew, 0, 2, 4},
      {"stops below an ignored sub-query", ZrIdxTrees::kMixed, kZrWeightIgnored, 0, 1, 0},
      {"the last range shares nothing further", ZrIdxTrees::kMixed, kZrWeightNew, 1, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZrQPNode node(plan.GetFinalTask(), nullptr, nullptr, nullptr);
    node.weight = c.subWeight;
    // (sub-query { a }) or b
    auto* top = new ZrOrElem;
    auto* sub = new ZrSubClassElem(item);
    sub->flags |= kZrElemEmbedded;
    sub->planElem = &node;
    node.condition = sub;
    auto* a = new ZrTypeElem(kZrKindType, 10.0f, item);
    auto* b = new ZrTypeElem(kZrKindType, 10.0f, item);
    sub->SetSubTree(a);
    top->SetOperands(sub, b);
    ZrIdxTreeArgs args(nullptr, 1, 1, 1);
    args.flags = c.flags;
    ZrTreeBounds ra, rb;
    Range(ra, 1, 2);
    Range(rb, 5, 6);
    ra.element = a;
    rb.element = b;
    ASSERT_EQ(args.AppendRange(ra), 0);
    ASSERT_EQ(args.AppendRange(rb), 0);
    ASSERT_EQ(args.CalcPreQTrees(c.range), 0);
    ZrQTree *first = nullptr, *second = nullptr, *third = nullptr;
    args.GetPreQTrees(first, second, third);
    ZrQTree* const named[] = {nullptr, a, sub, b, top};
    EXPECT_EQ(first, c.range == 0 ? static_cast<ZrQTree*>(a) : b);
    EXPECT_EQ(second, named[c.second]);
    EXPECT_EQ(third, named[c.third]);
    delete top;
  }
  ZrIdxTreeArgs none(nullptr, 1, 1, 1);
  EXPECT_EQ(none.CalcPreQTrees(0), -2005);
}

namespace {

// A bucket whose indexes belong to one named service.
class ServiceBucket : public IndexBucket {
 public:
  std::string IndexService(ZrIndexMP*) override { return service; }
  std::string service;
};

}  // namespace

// The final task keeps to the optimiser's index service: a node of
// another service is ignored and its condition no longer counts as
// indexed. "" and "MIM-Index-Service" name the same service.
TEST_F(Optimiser, NodesOfAnotherServiceAreDroppedFromTheFinalTask) {
  struct Case {
    const char* context;  // the optimiser's service, null: any
    const char* index;    // the service of the bucket's indexes
    bool kept;
  } cases[] = {
      {nullptr, "verity", true},
      {"verity", "verity", true},
      {"verity", "", false},
      {"MIM-Index-Service", "", true},
      {"", "MIM-Index-Service", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.context != nullptr ? c.context : "(any)") << " / " << c.index);
    ServiceBucket services;
    services.service = c.index;
    for (ZrMember* member : members) {
      paths.push_back(std::make_unique<IndexPath>());
      services.indexes[member] = paths.back().get();
    }
    ZrQPlan plan(kItem, &services);
    plan.SetRoot(Build([&](ZrQuery& q) { Cmp(q, 0, kEq, 5); }));
    ZrQTreeOptimizer optimiser(nullptr, nullptr, c.context);
    ASSERT_EQ(optimiser.OptimizePlan(&plan), 0);
    EXPECT_EQ(ValidNodes(plan.GetFinalTask()).size(), c.kept ? 1u : 0u);
    EXPECT_EQ((plan.GetRoot()->flags & kZrElemIndexed) != 0, c.kept);
  }
}

// The optimiser's trace at the "query" level of section "debug": nothing
// at 0, its steps above 2, an ignored sort member above 1, the merged
// task above 29.
TEST_F(Optimiser, TraceLinesByLevel) {
  IN_OWN_PROCESS();
  IndexAll();
  const char* steps[] = {"@Optimizer: Optimize Plan ...\n\n",
                         "\n@Optimizer: Optimizing Task-1 ... \n",
                         "@Optimizer: Searching for indexes ...\n",
                         "@Optimizer: Build maximum query for the same index ...\n",
                         "@Optimizer: Optimize index usage ...\n",
                         "@Optimizer: Task-1 optimized\n\n",
                         "@Optimizer: Plan optimized.\n\n"};
  struct Case {
    const char* level;
    bool steps;
    bool ignored;
    bool merged;
  } cases[] = {{"0", false, false, false}, {"2", false, true, false}, {"3", true, true, false},
               {"30", true, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    TestConfig config;
    config.Set("debug", "query", c.level);
    DefaultConfig(&config);
    ZrResetQueryExecSettings();
    for (bool sorting : {false, true}) {
      ZrQPlan plan(kItem, &bucket);
      plan.SetRoot(Build([&](ZrQuery& q) {
        if (sorting) {
          q.SetBoolOp(kZrQueryOr);
          for (uint32_t value : {1u, 2u}) {
            q.SetBoolOp(kZrQueryAnd);
            Cmp(q, 0, kEq, value);
            q.PutSortMember(kItem, 1, kDWord, 1, ZrAscending, -1, -1, 0);
          }
          return;
        }
        q.SetBoolOp(kZrQueryAnd);
        Cmp(q, 0, kGreater, 3);
        Cmp(q, 0, kLess, 9);
      }));
      ZrQTreeOptimizer optimiser(nullptr, nullptr, nullptr);
      Traced traced;
      ASSERT_EQ(optimiser.OptimizePlan(&plan), 0);
      const std::string text = traced.Text();
      if (std::string(c.level) == "0") {
        EXPECT_EQ(text, "");
      }
      for (const char* step : steps) EXPECT_EQ(text.find(step) != std::string::npos, c.steps) << step;
      if (sorting) {
        EXPECT_EQ(text.find("ignored(#0003):\nQNode-") != std::string::npos, c.ignored) << text;
      } else {
        EXPECT_EQ(text.find("QueryPlan-Task with maximized index usage\nQPTask-1 on class ") != std::string::npos,
                  c.merged)
            << text;
      }
    }
    DefaultConfig(nullptr);
  }
}

namespace {

// A bucket with index paths in order: plain paths and compound ones.
class CompoundBucket : public IndexBucket {
 public:
  int GetIndexPath(ZrMetaPersClass*, long i, ZrIndexMP*& path) override {
    path = i >= 0 && static_cast<size_t>(i) < order.size() ? order[static_cast<size_t>(i)] : nullptr;
    return path != nullptr ? 0 : -2005;
  }
  uint32_t GetMaxKeyLength(ZrIndexMP*) override { return keyLength; }
  std::vector<ZrIndexMP*> order;
  uint32_t keyLength = 4;
};

// A compound index over members of Item, in component order.
std::unique_ptr<ZrIndexCompoundMP> CompoundOver(std::initializer_list<ZrMember*> members) {
  std::unique_ptr<ZrIndexCompoundMP> compound(new ZrIndexCompoundMP(nullptr, nullptr));
  for (ZrMember* member : members) {
    auto* component = new ZrIndexTypeMP(nullptr, compound.get(), 0);
    component->SetMember(member);
    compound->AddSubPath(component);
  }
  return compound;
}

}  // namespace

// The index search prefers a compound index that answers more of the
// comparisons joined by and: x = 1 and y = 2 on a compound index over
// (x, z, y) become one compound element (x, a free z, y) searched by one
// node; x = 1 alone keeps its plain index.
TEST_F(Optimiser, CompoundIndexAnswersComparisonsJoinedByAnd) {
  struct Case {
    const char* name;
    bool withY;
    bool compoundFirst;
    bool compound;  // a compound element is made
  } cases[] = {
      {"x and y: the compound scores 2", true, false, true},
      {"x alone: the plain index leaves nothing free", false, false, false},
      {"x alone, the compound met first: the plain one still wins", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CompoundBucket compoundBucket;
    auto plainX = std::make_unique<IndexPath>();
    plainX->SetMember(members[0]);
    compoundBucket.indexes[members[0]] = plainX.get();
    std::unique_ptr<ZrIndexCompoundMP> xzy = CompoundOver({members[0], members[2], members[1]});
    if (c.compoundFirst) compoundBucket.order = {xzy.get(), plainX.get()};
    else compoundBucket.order = {plainX.get(), xzy.get()};
    ZrQPlan plan(kItem, &compoundBucket);
    plan.SetRoot(Build([&](ZrQuery& q) {
      if (c.withY) q.SetBoolOp(kZrQueryAnd);
      Cmp(q, 0, kEq, 1);
      if (c.withY) Cmp(q, 1, kEq, 2);
    }));
    ZrQTreeOptimizer optimiser(nullptr, nullptr, nullptr);
    ASSERT_EQ(optimiser.OptimizePlan(&plan), 0);
    ZrQTElem* root = plan.GetRoot();
    ASSERT_NE(root, nullptr);
    std::vector<ZrQPNode*> nodes = ValidNodes(plan.GetFinalTask());
    ASSERT_EQ(nodes.size(), 1u);
    if (!c.compound) {
      EXPECT_NE(root->kind, kZrKindCompound);
      EXPECT_EQ(nodes[0]->index, plainX.get());
      continue;
    }
    ASSERT_EQ(root->kind, kZrKindCompound);
    auto* compound = static_cast<ZrCompoundElem*>(root);
    EXPECT_EQ(plan.GetFinalTask()->condition, root);
    EXPECT_EQ(nodes[0]->condition, root);
    EXPECT_EQ(nodes[0]->index, xzy.get());
    ASSERT_EQ(compound->components.size(), 3u);
    EXPECT_EQ(ValueOf(compound->components[0]), 1u);
    EXPECT_EQ(compound->components[1]->kind, kZrKindLeak);
    EXPECT_EQ(static_cast<ZrLeakElem*>(compound->components[1])->componentLength, 4u);
    EXPECT_EQ(ValueOf(compound->components[2]), 2u);
    for (int16_t k = 0; k < 3; ++k) {
      EXPECT_EQ(compound->components[static_cast<size_t>(k)]->keyPart, k);
      EXPECT_EQ(compound->components[static_cast<size_t>(k)]->parent, compound);
    }
    ZrIndexMP* first = nullptr;
    ASSERT_EQ(xzy->GetComponent(first, 0, ZrSTART), 0);
    EXPECT_EQ(compound->components[0]->cast2ZrTypeElem()->index, first);
  }
}

// A comparison on the first member of a compound index over (x, z), whose
// key buffer is as long as the whole key, bounds the range by the value's
// own key: zeros after it would stand for z = 0 and end the range before
// every key with x = 1 and a larger z.
TEST_F(Optimiser, ACompoundIndexRangeIsBoundedByTheValuesOwnKey) {
  struct Case {
    const char* name;
    unsigned short bits;
    bool lower, upper;
  } cases[] = {
      {"x = 1", kEq, true, true},
      {"x <= 1", kEq | kLess, false, true},
      {"x >= 1", kEq | kGreater, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CompoundBucket compoundBucket;
    compoundBucket.keyLength = 8;
    std::unique_ptr<ZrIndexCompoundMP> xz = CompoundOver({members[0], members[2]});
    compoundBucket.order = {xz.get()};
    ZrQPlan plan(kItem, &compoundBucket);
    plan.SetRoot(Build([&](ZrQuery& q) { Cmp(q, 0, c.bits, 1); }));
    ZrQTreeOptimizer optimiser(nullptr, nullptr, nullptr);
    ASSERT_EQ(optimiser.OptimizePlan(&plan), 0);
    ASSERT_EQ(plan.GetRoot()->kind, kZrKindCompound);
    ZrTypeElem* x = static_cast<ZrCompoundElem*>(plan.GetRoot())->components[0]->cast2ZrTypeElem();
    ASSERT_NE(x, nullptr);
    ASSERT_NE(x->key, nullptr);
    ASSERT_EQ(x->keyLength, 8u);
    const Bytes own(x->key, x->key + 4);
    ZrIdxTrees trees(nullptr);
    ASSERT_EQ(ZrQCollectBounds(plan.GetRoot(), trees, nullptr, 1, kDWord, 8), 0);
    ASSERT_EQ(trees.GetNum(), 1);
    ZrTreeBounds range;
    ASSERT_EQ(trees.Get(0, 0)->Get(0, range), 0);
    EXPECT_EQ(range.element, x);
    ASSERT_EQ(range.lower != nullptr, c.lower);
    ASSERT_EQ(range.upper != nullptr, c.upper);
    if (c.lower) {
      EXPECT_EQ(Bytes(range.lower, range.lower + range.lowerLength), own);
    }
    if (c.upper) {
      EXPECT_EQ(Bytes(range.upper, range.upper + range.upperLength), own);
    }
  }
}

// Elements on the member of an element below the same embedded sub-query
// are planned with its index; one on the member elsewhere is not.
TEST_F(Optimiser, PrepareSamePlansElementsOfTheSameAncestor) {
  IndexAll();
  ZrQPlan plan(kItem, &bucket);
  // (sub-query { x = 1 and (x = 2 or y = 3) }) and x = 4
  std::unique_ptr<ZrQTElem> inner(Build([&](ZrQuery& q) {
    q.SetBoolOp(kZrQueryAnd);
    Cmp(q, 0, kEq, 1);
    q.SetBoolOp(kZrQueryOr);
    Cmp(q, 0, kEq, 2);
    Cmp(q, 1, kEq, 3);
  }));
  std::unique_ptr<ZrQTElem> outside(Build([&](ZrQuery& q) { Cmp(q, 0, kEq, 4); }));
  ASSERT_NE(inner, nullptr);
  auto* top = new ZrAndElem;
  auto* sub = new ZrSubClassElem(item);
  sub->flags |= kZrElemEmbedded;
  sub->SetSubTree(inner.release());
  top->SetOperands(sub, outside.release());
  std::unique_ptr<ZrQTElem> tree(top);
  ZrBoolOpElem* both = sub->subTree->cast2ZrBoolOpElem();
  ZrMemberElem* first = both->left->cast2ZrMemberElem();
  ZrBoolOpElem* either = both->right->cast2ZrBoolOpElem();
  ZrIndexMP* chosen = paths[2].get();  // any index other than x's own
  ZrQTApplierPrepareSame same(nullptr, plan.GetFinalTask(), chosen, &bucket, first, sub);
  ASSERT_EQ(same.Apply(tree.get()), 0);
  EXPECT_EQ(same.Planned(), 1);
  EXPECT_EQ(either->left->cast2ZrMemberElem()->index, chosen);
  EXPECT_NE(either->right->cast2ZrMemberElem()->index, chosen);
  EXPECT_NE(top->right->cast2ZrMemberElem()->index, chosen);
}
