// Tests of the query plan: task and node numbering, the list counts, the
// weight rules (upward propagation, Ignore, IgnoreChain, Demote, Reset),
// the sort value descriptions and filter mode with the default setting.
#include <gtest/gtest.h>

#include "zrqplan.h"
#include "zrqtree.h"

namespace {

// Every plan in these tests is built with this class, while tasks added by hand take 101 and 102,
// so they never share a class with the task a plan starts with.
const ZrClassId kClass(100, 0);

}  // namespace

TEST(QueryPlan, NumbersOfTasksAndNodes) {
  ZrQPlan plan(kClass, nullptr);
  // A new plan already holds one task, numbered 1, and this task is both its first and its final
  // one.
  EXPECT_EQ(plan.GetNumTasks(), 1);
  ZrQPTask* main = plan.GetFirstTask();
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->number, 1);
  EXPECT_EQ(plan.GetFinalTask(), main);
  EXPECT_EQ(main->weight, kZrWeightNew);
  auto* second = new ZrQPTask(&plan, ZrClassId(101, 0), nullptr, nullptr, nullptr, 0, nullptr, nullptr);
  auto* third = new ZrQPTask(&plan, ZrClassId(102, 0), nullptr, nullptr, nullptr, 0, nullptr, nullptr);
  // A number is not a list position. After these two calls the list reads second, main, third,
  // while the numbers read 2, 1, 3. The final task is still main although third now stands behind
  // it.
  plan.InsertFirst(second);
  plan.Append(third);
  EXPECT_EQ(second->number, 2);
  EXPECT_EQ(third->number, 3);
  EXPECT_EQ(plan.GetNumTasks(), 3);
  EXPECT_EQ(plan.GetFirstTask(), second);
  EXPECT_EQ(plan.GetFinalTask(), main);
  EXPECT_EQ(plan.GetNumValidTasks(), 3);

  // Nodes are numbered per plan from 1, whatever task they join.
  ZrTypeElem a(kZrKindType, 0, nullptr), b(kZrKindType, 0, nullptr), c(kZrKindType, 0, nullptr);
  // The last argument is the weight: 0 leaves the node at kZrWeightNew, while 7 is stored as
  // given. Nodes a and c join main and b joins second, so main counts two nodes.
  ASSERT_EQ(a.CreateNode(main, nullptr, 0), 0);
  ASSERT_EQ(b.CreateNode(second, nullptr, 7), 0);
  ASSERT_EQ(c.CreateNode(main, nullptr, 0), 0);
  EXPECT_EQ(a.planElem->number, 1);
  EXPECT_EQ(b.planElem->number, 2);
  EXPECT_EQ(c.planElem->number, 3);
  EXPECT_EQ(b.planElem->weight, 7);
  EXPECT_EQ(a.planElem->weight, kZrWeightNew);
  EXPECT_EQ(main->GetNumNodes(), 2);
  EXPECT_EQ(main->FirstNode(), a.planElem);
  EXPECT_EQ(static_cast<ZrQPNode*>(a.planElem)->task, main);

  // Counters belong to a plan: this one starts again at 1 although the first has already given out
  // three task numbers and three node numbers.
  ZrQPlan other(kClass, nullptr);
  EXPECT_EQ(other.GetFirstTask()->number, 1);
  EXPECT_EQ(other.NextNodeNumber(), 1);

  // RemoveItem only unlinks the task, so the test has to delete it itself.
  plan.RemoveItem(third);
  EXPECT_EQ(plan.GetNumTasks(), 2);
  delete third;
}

TEST(QueryPlan, NodeListInsertions) {
  ZrQPlan plan(kClass, nullptr);
  ZrQPTask* task = plan.GetFirstTask();
  auto* n1 = new ZrQPNode(nullptr, nullptr, nullptr, nullptr);
  auto* n2 = new ZrQPNode(nullptr, nullptr, nullptr, nullptr);
  auto* n3 = new ZrQPNode(nullptr, nullptr, nullptr, nullptr);
  auto* n4 = new ZrQPNode(nullptr, nullptr, nullptr, nullptr);
  // A null predecessor is allowed, and on an empty list the node becomes the first.
  task->InsertNodeAfter(n1, nullptr);  // n1
  task->InsertNodeAfter(n3, n1);       // n1 n3
  task->InsertNodeAfter(n2, n1);       // n1 n2 n3
  // The second argument decides the place: n4 goes directly before n2, not to the head of the
  // list.
  task->InsertNodeFirst(n4, n2);       // n1 n4 n2 n3
  std::vector<ZrQPNode*> order;
  for (ZrLinkedListItem* item = task->FirstNode(); item != nullptr; item = item->Next())
    order.push_back(static_cast<ZrQPNode*>(item));
  EXPECT_EQ(order, (std::vector<ZrQPNode*>{n1, n4, n2, n3}));
  EXPECT_EQ(task->GetNumNodes(), 4);
  EXPECT_EQ(n2->owner, task);
  // The head is n1 here. RemoveFirst takes it off the list without freeing it, hence the delete
  // that follows.
  task->RemoveFirst();
  delete n1;
  EXPECT_EQ(task->GetNumNodes(), 3);
}

TEST(QueryPlan, WeightRules) {
  // Demote and Ignore by weight.
  struct Case {
    uint16_t weight;
    uint16_t demoted;
    uint16_t ignored;
  };
  // Demote moves the weights tried between 2 and 9 to 6, so 2 goes up and 9 goes down, and leaves
  // 0, 1 and 10 alone. Ignore sets everything but 10 to 1, even a weight of 0.
  const Case cases[] = {{0, 0, 1}, {1, 1, 1}, {2, 6, 1}, {5, 6, 1}, {6, 6, 1}, {9, 6, 1}, {10, 10, 10}};
  for (const Case& c : cases) {
    ZrQPNode node(nullptr, nullptr, nullptr, nullptr);
    node.weight = c.weight;
    ZrQPlan::Demote(&node);
    EXPECT_EQ(node.weight, c.demoted) << c.weight;
    // Demote has changed the node, so the start weight is put back before Ignore is tried.
    node.weight = c.weight;
    ZrQPlan::Ignore(&node);
    EXPECT_EQ(node.weight, c.ignored) << c.weight;
  }
  ZrQPNode reset(nullptr, nullptr, nullptr, nullptr);
  ZrQPlan::Reset(&reset);
  EXPECT_EQ(reset.weight, 0);

  // A node dropped below 2 takes its task along unless the task stays needed.
  ZrQPlan plan(kClass, nullptr);
  ZrQPTask* final = plan.GetFirstTask();
  auto* sub = new ZrQPTask(&plan, ZrClassId(101, 0), nullptr, nullptr, nullptr, 0, nullptr, nullptr);
  plan.InsertFirst(sub);
  // The owner link places sub below the final task, which gives the weight change a way up and
  // makes the check on the final task meaningful.
  sub->owner = final;
  auto* only = new ZrQPNode(nullptr, nullptr, nullptr, nullptr);
  sub->InsertNodeAfter(only, nullptr);
  // This is the only node of sub, so no valid node is left and sub takes over the weight.
  ZrQPlan::SetWeight(only, kZrWeightIgnored);
  EXPECT_EQ(sub->weight, kZrWeightIgnored);
  EXPECT_EQ(final->weight, kZrWeightNew);  // the final task keeps its weight

  auto* kept = new ZrQPTask(&plan, ZrClassId(102, 0), nullptr, nullptr, nullptr, 0, nullptr, nullptr);
  plan.Append(kept);
  auto* first = new ZrQPNode(nullptr, nullptr, nullptr, nullptr);
  auto* second = new ZrQPNode(nullptr, nullptr, nullptr, nullptr);
  kept->InsertNodeAfter(first, nullptr);
  kept->InsertNodeAfter(second, nullptr);
  ZrQPlan::SetWeight(first, kZrWeightOff);
  EXPECT_EQ(kept->weight, kZrWeightNew);  // another valid node
  EXPECT_EQ(kept->GetNumValidNodes(), 1);

  // IgnoreChain stops at an element that must run.
  ZrQPNode a(nullptr, nullptr, nullptr, nullptr), b(nullptr, nullptr, nullptr, nullptr),
      c(nullptr, nullptr, nullptr, nullptr), d(nullptr, nullptr, nullptr, nullptr);
  // The chain runs a, b, c, d. Starting at a, the weights of a and b become 1, c stops the walk
  // with its 10, and d keeps 5 although Ignore alone would have turned a 5 into 1.
  a.dependsOn = &b;
  b.dependsOn = &c;
  c.dependsOn = &d;
  c.weight = kZrWeightMust;
  ZrQPlan::IgnoreChain(&a);
  EXPECT_EQ(a.weight, 1);
  EXPECT_EQ(b.weight, 1);
  EXPECT_EQ(c.weight, 10);
  EXPECT_EQ(d.weight, 5);
}

TEST(QueryPlan, DependenciesAndFilterMode) {
  ZrQPlan plan(kClass, nullptr);
  ZrQPTask* final = plan.GetFirstTask();
  auto* sub = new ZrQPTask(&plan, ZrClassId(101, 0), nullptr, nullptr, nullptr, 0, nullptr, nullptr);
  plan.InsertFirst(sub);
  ZrQPNode node(nullptr, nullptr, nullptr, nullptr);
  // Dependencies and owners may pass through a node. The final task depends on the node and the
  // node on sub, so GetDependency returns sub; upwards, sub belongs to the node and the node to
  // the final task, so GetOwnerTask skips the node.
  node.dependsOn = sub;
  final->dependsOn = &node;
  EXPECT_EQ(final->GetDependency(), sub);
  node.owner = final;
  sub->owner = &node;
  EXPECT_EQ(sub->GetOwnerTask(), final);
  EXPECT_EQ(final->GetOwnerTask(), nullptr);
  // queryTry2Filter is 0 unless configured: filter mode is refused.
  EXPECT_EQ(sub->TryFilterMode(), -2998);
  // A refused request must leave the task unmarked.
  EXPECT_EQ(sub->flags & kZrPlanFilter, 0);
}

TEST(QueryPlan, SortValueDescriptions) {
  ZrQPlan plan(kClass, nullptr);
  EXPECT_EQ(plan.GetSortValueDescs(), nullptr);
  ZrQPlan sorted(kClass, nullptr);
  // Descriptions exist only once a number of sorts is set. Later calls return the same array, so
  // values filled in through the pointer are not lost.
  sorted.SetNumSorts(2);
  ZrQSortValueDesc* descs = sorted.GetSortValueDescs();
  ASSERT_NE(descs, nullptr);
  EXPECT_EQ(sorted.GetSortValueDescs(), descs);
}
