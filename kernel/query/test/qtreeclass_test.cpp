// Tests of the condition tree over described classes: members resolved by
// number in the declaring class or its bases, numbers out of range, the
// member kinds of sub-query elements, and the task a sub-query plans into.
#include <gtest/gtest.h>

#include "dictfixture.h"
#include "querytestutil.h"
#include "zrinherit.h"
#include "zrmember.h"
#include "zrqbucket.h"
#include "zrqtree.h"
#include "zrquerycodes.h"

namespace {

// Builds condition trees from prefix query streams over a small dictionary, Item inheriting from
// Base, and checks the elements that come out. The fixture registers both classes; Build lets a
// test write a stream, turns it into a tree and returns the result code and the root. The tests
// then look at members, flags and operators, and one goes on to plan the tree against a bucket
// with a fixed object count and no index. The root is the test's to dispose of: it is deleted
// there or handed to a plan through SetRoot.
class CountingBucket : public ZrQueryBucket {
 public:
  // The fixed count makes the planned estimate predictable: 5000 objects times 10 gives the 50000
  // that the planning test expects.
  uint32_t CountObjects(int& error) override {
    error = 0;
    return 5000;
  }
  unsigned short HasIndexes(ZrMetaPersClass*) override { return 0; }
  // Clears the index as well as refusing, so a caller that looks at the pointer finds no stale
  // index.
  int FindIndexForMember(ZrMetaPersClass*, ZrIndexMP*& index, ZrMember*, const ZrString&) override {
    index = nullptr;
    return ERR_ZR_NOT_ALLOWED;
  }
  uint32_t GetIndexCount(ZrIndexMP*, int& error) override {
    error = ERR_ZR_NO_INDEX;
    return 0;
  }
  int SearchIndex(ZrIndexMP*, char, unsigned short&, const void*, uint16_t, float&) override {
    return ERR_ZR_NO_INDEX;
  }
};

class ClassTree : public ::testing::Test {
 protected:
  // Base comes first because the inheritance link takes its handle. The order of appending gives
  // the member numbers the tests use: id is 0 in Base, price is 0 and owner 1 in Item.
  void SetUp() override {
    base = dict.Add<ZrMetaPersClass>("Base", ZrClassId(100, 0));
    item = dict.Add<ZrMetaPersClass>("Item", ZrClassId(101, 0));
    auto* id = new ZrTypeMember;
    id->SetName(ZrString("id"));
    id->SetTypeId(6);
    base->AppendMember(id);
    auto* inherit = new ZrInherit;
    inherit->SetBaseHandle(base->GetOwnHandle());
    item->AppendInherit(inherit);
    price = new ZrTypeMember;
    price->SetName(ZrString("price"));
    price->SetTypeId(6);
    item->AppendMember(price);
    owner = new ZrOnDemandMember;
    owner->SetName(ZrString("owner"));
    item->AppendMember(owner);
  }

  // Builds a prefix stream in the context of Item.
  template <typename Write>
  int Build(Write write, ZrQTElem*& root) {
    ZrQuery query(ZrPrefixQuery, 0);
    write(query);
    ZrQTree* tree = nullptr;
    unsigned short sorts = 0;
    int result = BuildQTree(item, &query, 0, sorts, tree, nullptr);
    // A failed build can leave no tree, and the root is then null, which the range cases check.
    root = tree != nullptr ? tree->cast2ZrQTElem() : nullptr;
    // Sub-queries written into the stream hang on the query's chain and are destroyed here, after
    // a failed build too. Tests therefore allocate them with new and do not delete them.
    query.FreeSubQueries();
    return result;
  }

  TestDict dict;
  ZrMetaPersClass* base = nullptr;
  ZrMetaPersClass* item = nullptr;
  ZrTypeMember* price = nullptr;
  ZrOnDemandMember* owner = nullptr;
};

}  // namespace

// Numbers count within the class named in the record, not across the hierarchy: number 0 is price
// for Item although Item also inherits id. Item has two members and Base one, so 2 and 1 are the
// first numbers out of range.
TEST_F(ClassTree, MembersResolvedByNumber) {
  struct Case {
    ZrClassId cls;
    unsigned short number;
    int result;
    const char* name;  // of the member found
  };
  const Case cases[] = {
      {ZrClassId(101, 0), 0, 0, "price"},
      {ZrClassId(100, 0), 0, 0, "id"},  // declared in the base class
      {ZrClassId(101, 0), 2, ERR_ZR_QUERY_MEMBER_RANGE, nullptr},
      {ZrClassId(100, 0), 1, ERR_ZR_QUERY_MEMBER_RANGE, nullptr},
  };
  for (const Case& c : cases) {
    ZrQTElem* root = nullptr;
    uint32_t value = 3;
    int result = Build([&](ZrQuery& q) { q.PutMember(c.cls, c.number, 6, 1, &value, 1, 1, 0); }, root);
    EXPECT_EQ(result, c.result) << c.cls.number << "/" << c.number;
    if (c.result == 0) {
      ASSERT_NE(root, nullptr);
      ASSERT_NE(root->member, nullptr);
      EXPECT_STREQ(root->member->GetName().StrGet(), c.name);
    } else {
      EXPECT_EQ(root, nullptr);
    }
    // After an error the root is null and the delete does nothing.
    delete root;
  }
}

TEST_F(ClassTree, SubQueryOverAReferencePlansItsOwnTask) {
  ZrQTElem* root = nullptr;
  ASSERT_EQ(Build(
                [&](ZrQuery& q) {
                  auto* sub = new ZrQuery(ZrPrefixQuery, 0);
                  uint32_t value = 1;
                  sub->PutMember(ZrClassId(102, 0), 0, 6, 1, &value, 1, 1, 0);
                  // The fixture adds no class 102. The build succeeds all the same, and the number
                  // comes back as subClassId.
                  ZrClassId target(102, 0);
                  q.PutSubQuery(ZrClassId(101, 0), 1, sub, 1, 0, &target);
                },
                root),
            0);
  ASSERT_NE(root, nullptr);
  ZrSubClassElem* sub = root->cast2ZrSubClassElem();
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->member, owner);
  // The mask picks out the three member kinds, so other flags may be set without failing the test.
  EXPECT_EQ(sub->flags & (kZrElemOnDemand | kZrElemEmbedded | kZrElemSet), kZrElemOnDemand);
  EXPECT_FLOAT_EQ(sub->estimate, 10.0f);
  ASSERT_NE(sub->subTree, nullptr);
  EXPECT_EQ(sub->subTree->parent, sub);
  EXPECT_EQ(sub->subClassId.number, 102);

  CountingBucket bucket;
  ZrQPlan plan(ZrClassId(101, 0), &bucket);
  plan.SetRoot(root);
  ZrQPTask* final = plan.GetFinalTask();
  ASSERT_EQ(root->Plan(nullptr, final, 0, nullptr, nullptr), 0);
  // The sub-query's task comes first, owned by the final task, which
  // depends on it; no index helps it, so it is ignored.
  EXPECT_EQ(plan.GetNumTasks(), 2);
  ASSERT_EQ(plan.GetFirstTask(), sub->subTask);
  // The number does not follow the list position: this task stands first but carries 2.
  EXPECT_EQ(sub->subTask->number, 2);
  EXPECT_EQ(sub->subTask->owner, final);
  EXPECT_EQ(final->dependsOn, sub->subTask);
  EXPECT_EQ(sub->subTask->weight, kZrWeightIgnored);
  EXPECT_EQ(final->weight, kZrWeightNew);
  // subTask stays set, but a task weighted as ignored is not handed out as valid.
  EXPECT_EQ(sub->GetValidSubTask(), nullptr);
  // Without an index of the member: the extent's count times 10.
  EXPECT_FLOAT_EQ(sub->estimate, 50000.0f);
}

// Without a quantifier the NOT can be pushed into the condition, turning operator 2 into 5. With
// one that would change the meaning: "not some element below 1" differs from "some element not
// below 1". The element then keeps the NOT in negated and the condition stays as written.
TEST_F(ClassTree, NegationMovesIntoASubQueryWithoutQuantifier) {
  for (unsigned short mode : {0, 5}) {
    ZrQTElem* root = nullptr;
    ASSERT_EQ(Build(
                  [&](ZrQuery& q) {
                    q.SetBoolOp(kZrQueryNot);
                    auto* sub = new ZrQuery(ZrPrefixQuery, 0);
                    uint32_t value = 1;
                    sub->PutMember(ZrClassId(102, 0), 0, 6, 1, &value, 2, 1, 0);
                    q.PutSubQuery(ZrClassId(101, 0), 1, sub, 1, mode, nullptr);
                  },
                  root),
              0);
    ZrSubClassElem* sub = root->cast2ZrSubClassElem();
    ASSERT_NE(sub, nullptr);
    ASSERT_NE(sub->subTree, nullptr);
    if (mode == 0) {
      EXPECT_EQ(sub->negated, 0);
      EXPECT_EQ(sub->subTree->cast2ZrTypeElem()->op, 5);  // NOT (x < 1)
    } else {
      EXPECT_EQ(sub->negated, 1);
      EXPECT_EQ(sub->quantMode, 5);
      EXPECT_EQ(sub->subTree->cast2ZrTypeElem()->op, 2);
    }
    delete root;
  }
}
