// Tests of plan results and their iterators: result sets forwards and
// backwards with deletion, warnings and merging; leaf filters over a
// node's index range (the entries, the finish state, an empty range, the
// texts); task filters with and without a source that covers the task's
// condition (compares, fails); sub-reference filters looking source
// references up in a reference index (duplicates, scope, the total told
// to the progress object).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dictfixture.h"
#include "qfilterdoor.h"
#include "querytestutil.h"
#include "testconfig.h"
#include "zrmember.h"
#include "zrqexec.h"
#include "zrqoptim.h"
#include "zrqplan.h"
#include "zrqresult.h"
#include "zrqrecords.h"
#include "zrqtree.h"

namespace {

// Runs the result side of a query plan against a small index in memory. The fixture builds an
// optimised plan for a range of x; tests wrap its node or task in a ZrQPResultFilter, or a list in
// a ZrQPResultSet, and walk the iterator from CreateIterator with First and then Next. A source
// iterator given to a filter supplies its candidates. Host hands out the doors to the index and
// copies its settings into each, so they must be set before CreateIterator. In the index of x an
// object's number is x + 1: x = 3 belongs to object 4.
constexpr unsigned short kEq = 1, kLess = 2, kGreater = 4;
constexpr int16_t kIndexRef = 2;
const ZrClassId kOwner(102, 0);
const ZrClassId kOther(103, 0);

// Keeps the totals it is told and counts the steps. A step answers 1, a cancel, only when the
// count reaches cancelAt; the count starts at 0 and grows, so the default of -1 is not met.
class Progress : public ZrQProgress {
 public:
  int SetTotal(unsigned long total) override {
    totals.push_back(total);
    return 0;
  }
  int Step() override { return ++steps == cancelAt ? 1 : 0; }
  std::vector<unsigned long> totals;
  int steps = 0;
  int cancelAt = -1;
};

// Hands out list doors (null with `refuse` as the reason).
class Host : public ZrQPFilterHost {
 public:
  // The test function and the indexes are copied into the door here, so changing them later
  // affects new doors only. With refuse at 0 the error is set to 0 as well, which clears what the
  // caller held.
  ZrFilterSeekDoor* CreateDoor(ZrQueryBucket*, ZrQPNode*, int& error) override {
    error = refuse;
    if (refuse != 0) return nullptr;
    auto* door = new ListDoor;
    door->objectTest = objectTest;
    door->indexes = indexes;
    doors.push_back(door);
    return door;
  }
  // Only the class number is compared, not the version, and a null task gets the general name.
  std::string ClassName(ZrQPTask* task) override {
    return task != nullptr && task->classId.number == kItem.number ? "Item" : "ZrObject";
  }
  int refuse = 0;
  std::function<int(int32_t)> objectTest;
  std::map<int16_t, std::vector<ZrFilterEntry>> indexes;
  std::vector<ListDoor*> doors;  // owned by the iterators
};

ZrRef Ref(uint32_t low, const ZrClassId& cls = kItem) { return ZrRef(ZrObjId(0, low, 0), 0, cls); }

class Results : public ::testing::Test {
 protected:
  void SetUp() override {
    DefaultConfig(&config);
    // The reset comes after the configuration is installed, so that settings taken from an earlier
    // configuration do not carry over into this test.
    ZrResetQueryExecSettings();
    item = dict.Add<ZrMetaPersClass>("Item", kItem);
    auto* member = new ZrTypeMember;
    member->SetName(ZrString("x"));
    member->SetTypeId(kDWord);
    item->AppendMember(member);
    bucket.indexed = member;
  }
  void TearDown() override {
    DefaultConfig(nullptr);
    ZrResetQueryExecSettings();
  }
  // x in [low, high) optimised in a plan; the node of the index of x.
  ZrQPNode* RangeNode(uint32_t low, uint32_t high) {
    ZrQuery query(ZrPrefixQuery, 0);
    query.SetBoolOp(kZrQueryAnd);
    // The comparison kinds are bits: greater with equal means x >= low, and less alone means x <
    // high. RangeNode(3, 7) therefore takes x = 3, 4, 5 and 6, which are the objects 4 to 7.
    query.PutMember(kItem, 0, kDWord, 1, &low, kGreater | kEq, 1, 0);
    query.PutMember(kItem, 0, kDWord, 1, &high, kLess, 1, 0);
    ZrQTree* tree = nullptr;
    unsigned short sorts = 0;
    EXPECT_GE(BuildQTree(item, &query, 0, sorts, tree, nullptr), 0);
    query.FreeSubQueries();
    // A second call replaces the plan of the first, so a node from an earlier call must not be
    // used after it.
    plan = std::make_unique<ZrQPlan>(kItem, &bucket);
    plan->SetRoot(tree->cast2ZrQTElem());
    ZrQTreeOptimizer optimiser(nullptr, &Types(), nullptr);
    EXPECT_EQ(optimiser.OptimizePlan(plan.get()), 0);
    // Picks a valid node whose condition is the plan's root, so that the node alone decides the
    // whole range. The task filter test depends on this when it gives the node as the covering
    // element.
    for (ZrQPNode* node = plan->GetFinalTask()->FirstNode(); node != nullptr;
         node = static_cast<ZrQPNode*>(node->Next()))
      if (node->IsValid() && node->condition == plan->GetRoot()) return node;
    ADD_FAILURE() << "no node for the range";
    return nullptr;
  }
  std::unique_ptr<ZrQList> List(const std::vector<uint32_t>& lows, const std::vector<uint16_t>& flags = {}) {
    auto list = std::make_unique<ZrQList>(&Types(), 10);
    for (size_t i = 0; i < lows.size(); ++i) {
      ZrQListEntry entry(nullptr, Ref(lows[i]));
      // Entries beyond the end of flags keep the flags they were constructed with, and those count
      // as exact: the task filter passes them without a compare.
      if (i < flags.size()) entry.flags = flags[i];
      list->Add(entry);
    }
    return list;
  }
  // Every entry of an iterator, First then Next.
  static std::vector<uint32_t> All(ZrQPResultIter& iterator, ZrQProgress* progress = nullptr, bool backwards = false) {
    std::vector<uint32_t> seen;
    ZrQListEntry buffer(nullptr, ZrRef());
    int error = 0;
    // First starts the walk, so this can run twice on a set iterator. A filter iterator that has
    // finished would refuse the second run.
    for (ZrQListEntry* e = iterator.First(progress, &buffer, error, backwards ? 1 : 0); e != nullptr;
         e = iterator.Next(&buffer, error))
      seen.push_back(e->ref.id.low);
    // A null entry means either the end or a failure; only the error value tells them apart.
    EXPECT_EQ(error, 0);
    return seen;
  }

  // Members are destroyed in reverse order, so the plan goes before the bucket and the dictionary
  // it was built from.
  TestConfig config;
  TestDict dict;
  ZrMetaPersClass* item = nullptr;
  PlanBucket bucket;
  std::unique_ptr<ZrQPlan> plan;
  Host host;
};

}  // namespace

TEST_F(Results, SetIteratorsWalkDeleteAndMerge) {
  // Bit 1 of the flags marks an exact entry. Entry 6 has it clear and is the one warning counted
  // below. The list is released because the result set is handed a plain pointer.
  ZrQPResultSet set(nullptr, List({5, 6, 7}, {1, 0, 1}).release(), 0);
  std::unique_ptr<ZrQPResultIter> iterator(set.CreateIterator());
  ZrQPResultIterSet* walk = iterator->cast2ZrQPResultIterSet();
  ASSERT_NE(walk, nullptr);
  EXPECT_EQ(All(*walk), (std::vector<uint32_t>{5, 6, 7}));
  EXPECT_EQ(All(*walk, nullptr, true), (std::vector<uint32_t>{7, 6, 5}));
  EXPECT_EQ(walk->GetTotal(), 3u);
  EXPECT_EQ(walk->GetWarnings(), 1u);
  ASSERT_NE(walk->Find(Ref(6)), nullptr);
  EXPECT_EQ(walk->Find(Ref(9)), nullptr);
  // Deleting while walking forwards: Next reaches the entry behind.
  ZrQListEntry buffer(nullptr, ZrRef());
  int error = 0;
  ASSERT_NE(walk->First(nullptr, &buffer, error, 0), nullptr);
  ZrQListEntry* second = walk->Next(&buffer, error);
  ASSERT_NE(second, nullptr);
  // Removes entry 6, the one Next has just returned. The walk keeps its place, so the following
  // Next gives 7, neither skipping it nor returning 5 again.
  ASSERT_EQ(walk->DeleteCurrent(), 0);
  ZrQListEntry* third = walk->Next(&buffer, error);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->ref.id.low, 7u);
  std::string text;
  walk->Print(text, 0);
  EXPECT_EQ(text, "has 2 results");

  // Merging needs two set iterators.
  ZrQPResultSet other(nullptr, List({6, 7, 8}).release(), 0);
  std::unique_ptr<ZrQPResultIter> second_(other.CreateIterator());
  ZrQPResultSet merged(nullptr, new ZrQList(&Types(), 10), 0);
  // The first side now holds 5 and 7, the second 6, 7 and 8, so only 7 is in both. Had the
  // deletion not reached the list, 6 would be in the result too.
  ASSERT_EQ(merged.AddFrom(iterator.get(), second_.get(), 0x8000 | 1), 0);
  std::unique_ptr<ZrQPResultIter> result(merged.CreateIterator());
  EXPECT_EQ(All(*result), (std::vector<uint32_t>{7}));
  ZrQPNode* node = RangeNode(3, 7);
  ZrQPResultFilter filter(node, nullptr, &host);
  std::unique_ptr<ZrQPResultIter> leaf(filter.CreateIterator());
  ASSERT_NE(leaf, nullptr);
  // The leaf is a filter iterator, not a set iterator, so the merge is refused with -2999 although
  // both arguments are valid iterators.
  EXPECT_EQ(merged.AddFrom(iterator.get(), leaf.get(), 0x8000 | 1), -2999);
  // A set without list has no result.
  ZrQPResultSet none(nullptr, nullptr, 1);
  // An iterator is still created for the missing list; the failure shows only at First, as -2998
  // and not as an empty result with error 0.
  std::unique_ptr<ZrQPResultIter> empty(none.CreateIterator());
  EXPECT_EQ(empty->First(nullptr, &buffer, error, 0), nullptr);
  EXPECT_EQ(error, -2998);
}

TEST_F(Results, LeafFilterWalksTheNodesRangeAndFinishes) {
  ZrQPNode* node = RangeNode(3, 7);
  node->number = 4;
  ZrQPResultFilter filter(node, nullptr, &host);
  std::unique_ptr<ZrQPResultIter> iterator(filter.CreateIterator());
  ASSERT_NE(iterator, nullptr);
  ZrQP_RIF_Leaf* leaf = iterator->cast2ZrQPResultIterFilter()->cast2ZrQP_RIF_Leaf();
  ASSERT_NE(leaf, nullptr);
  std::string active;
  // Before First has run there are no counts to show, so the text only says that the filter is
  // active.
  leaf->Print(active, 0);
  EXPECT_EQ(active, "Filter is active");
  Progress progress;
  EXPECT_EQ(All(*leaf, &progress), (std::vector<uint32_t>{4, 5, 6, 7}));  // x = 3..6
  // The total is the size of the whole index, ten entries, not the four in the range. The text
  // below accordingly says 4 of 10.
  EXPECT_EQ(progress.totals, (std::vector<unsigned long>{10}));
  EXPECT_TRUE(leaf->IsFinished());
  EXPECT_EQ(leaf->GetCount(), 4u);
  EXPECT_EQ(leaf->GetStatistic()->compares, 4u);
  // The range is decided on the index keys alone, so no object is loaded.
  EXPECT_EQ(host.doors.at(0)->loads, 0);
  std::string text;
  leaf->Print(text, 0);
  EXPECT_EQ(text, "Filter on Item is finished, 4 found, 0 warns\n");
  text.clear();
  // For this filter, 0 gives a single line and 4 a block with its lines indented by four spaces.
  leaf->Print(text, 4);
  EXPECT_EQ(text, "Filter on Item is finished\n    compares    : 4 of 10\n    num of hits : 4\n    .. of warns : 0\n");
  // A finished iterator refuses further calls.
  ZrQListEntry buffer(nullptr, ZrRef());
  int error = 0;
  EXPECT_EQ(leaf->Next(&buffer, error), nullptr);
  EXPECT_EQ(error, -2998);
  // Finished is a final state: not even First starts the walk again, unlike with a set iterator.
  // Another pass needs a new iterator from the filter.
  EXPECT_EQ(leaf->First(nullptr, &buffer, error, 0), nullptr);
  EXPECT_EQ(error, -2998);
}

TEST_F(Results, LeafFilterOverAnEmptyRangeFindsNothing) {
  TestConfig traced;
  traced.Set("debug", "query", "2");
  DefaultConfig(&traced);
  // SetUp has already reset the settings under the plain configuration, so they are reset again
  // for the tracing one to count.
  ZrResetQueryExecSettings();
  Traced console;
  // The index holds x = 0 to 9, so nothing lies between 20 and 30.
  ZrQPNode* node = RangeNode(20, 30);
  node->number = 2;
  ZrQPResultFilter filter(node, nullptr, &host);
  std::unique_ptr<ZrQPResultIter> iterator(filter.CreateIterator());
  ASSERT_NE(iterator, nullptr);
  ZrQListEntry buffer(nullptr, ZrRef());
  int error = 0;
  // Finding nothing is no failure: First returns null with error 0 and finishes the filter. Only
  // the call after that gets -2998.
  EXPECT_EQ(iterator->First(nullptr, &buffer, error, 0), nullptr);
  EXPECT_EQ(error, 0);
  EXPECT_TRUE(iterator->cast2ZrQPResultIterFilter()->IsFinished());
  EXPECT_EQ(iterator->Next(&buffer, error), nullptr);
  EXPECT_EQ(error, -2998);
  // Both lines come from First. The refused Next has run by now and has added nothing.
  EXPECT_EQ(console.Text(),
            "start filtering for QPNode-2\nQPNode-2 : Filter on Item is finished, 0 found, 0 warns\n");
}

TEST_F(Results, LeafFilterKeepsToItsSourceAndNeedsAPositionalIndex) {
  // The range takes in all ten entries, so whatever is missing from the result was kept out by the
  // source.
  ZrQPNode* node = RangeNode(0, 10);
  ZrQPResultSet source(nullptr, List({2, 5, 9}).release(), 0);
  ZrQPResultFilter filter(node, source.CreateIterator(), &host);
  std::unique_ptr<ZrQPResultIter> iterator(filter.CreateIterator());
  ASSERT_NE(iterator, nullptr);
  EXPECT_EQ(All(*iterator), (std::vector<uint32_t>{2, 5, 9}));
  for (int refuse : {-5115, -2099}) {
    host.refuse = refuse;
    ZrQPResultFilter refused(node, nullptr, &host);
    // The door is asked for while the iterator is created, so a refusal gives no iterator at all,
    // and the host's reason can be read unchanged from LastError.
    EXPECT_EQ(refused.CreateIterator(), nullptr);
    EXPECT_EQ(refused.LastError(), refuse);
  }
}

TEST_F(Results, TaskFilterComparesUnlessTheSourceCoversTheCondition) {
  ZrQPNode* node = RangeNode(3, 7);
  ZrQPTask* task = plan->GetFinalTask();
  task->number = 1;
  // The node evaluates the task's whole condition: its exact entries pass
  // without a compare, the one with a warning is checked.
  ASSERT_EQ(node->condition, task->condition);
  // The function gets x, not the object number: x = 4 is object 5, the one entry whose exact flag
  // is clear in the list below.
  host.objectTest = [](int32_t x) { return x != 4 ? 1 : 0; };
  ZrQPResultSet covering(node, List({4, 5, 6, 7}, {1, 0, 1, 1}).release(), 0);
  ZrQPResultFilter covered(task, covering.CreateIterator(), &host);
  std::unique_ptr<ZrQPResultIter> first(covered.CreateIterator());
  ASSERT_NE(first, nullptr);
  ZrQP_RIF_Task* byTask = first->cast2ZrQPResultIterFilter()->cast2ZrQP_RIF_Task();
  ASSERT_NE(byTask, nullptr);
  // The source set names the node as its element, and the node's condition is the task's, which is
  // what makes the source cover it.
  EXPECT_TRUE(byTask->Covers());
  EXPECT_EQ(All(*byTask), (std::vector<uint32_t>{4, 6, 7}));  // object 5 (x = 4) fails
  EXPECT_EQ(byTask->GetCompares(), 1u);
  ZrQPResultSet exact(node, List({4, 5, 6, 7}).release(), 0);
  ZrQPResultFilter allExact(task, exact.CreateIterator(), &host);
  std::unique_ptr<ZrQPResultIter> second(allExact.CreateIterator());
  EXPECT_EQ(All(*second), (std::vector<uint32_t>{4, 5, 6, 7}));
  // With all four entries exact the test function is not asked, so object 5 passes here although
  // the function would reject it.
  EXPECT_EQ(second->cast2ZrQPResultIterFilter()->cast2ZrQP_RIF_Task()->GetCompares(), 0u);

  // A source of another element: every entry is compared.
  host.objectTest = [](int32_t x) { return x != 5 ? 1 : 0; };
  ZrQPResultSet other(nullptr, List({1, 6, 7}).release(), 0);
  ZrQPResultFilter checked(task, other.CreateIterator(), &host);
  std::unique_ptr<ZrQPResultIter> third(checked.CreateIterator());
  ZrQP_RIF_Task* compared = third->cast2ZrQPResultIterFilter()->cast2ZrQP_RIF_Task();
  EXPECT_FALSE(compared->Covers());
  Progress progress;
  // Object 1 has x = 0, outside the range 3 to 6, and still passes: the verdict comes from the
  // door's test function, not from the condition.
  EXPECT_EQ(All(*compared, &progress), (std::vector<uint32_t>{1, 7}));
  EXPECT_EQ(progress.totals, (std::vector<unsigned long>{3}));
  EXPECT_EQ(progress.steps, 3);
  std::string text;
  compared->Print(text, 0);
  EXPECT_EQ(text, "Filter on Item is finished\n    compares\t: 3 of 3\n    found\t: 2\n    fails\t: 1\n");
  // Without source the task filter has no result.
  ZrQPResultFilter bare(task, nullptr, &host);
  // A leaf filter can do without a source, but a task filter has nothing to walk. The iterator is
  // created and First reports -2998.
  std::unique_ptr<ZrQPResultIter> none(bare.CreateIterator());
  ZrQListEntry buffer(nullptr, ZrRef());
  int error = 0;
  EXPECT_EQ(none->First(nullptr, &buffer, error, 0), nullptr);
  EXPECT_EQ(error, -2998);
  // A cancel through the progress object.
  ZrQPResultSet again(nullptr, List({1, 6, 7}).release(), 0);
  ZrQPResultFilter cancelled(task, again.CreateIterator(), &host);
  std::unique_ptr<ZrQPResultIter> fourth(cancelled.CreateIterator());
  Progress stop;
  // The first step lets object 1 through and the second cancels, so Next ends with -2000 before it
  // returns object 7.
  stop.cancelAt = 2;
  ZrQListEntry* e = fourth->First(&stop, &buffer, error, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(fourth->Next(&buffer, error), nullptr);
  EXPECT_EQ(error, -2000);
}

TEST_F(Results, SubReferenceFilterLooksSourceReferencesUp) {
  // Objects of the class Item whose reference member (index 2) names
  // owners 50, 51 and 52; owner 51 is named twice, once by an object of
  // another class.
  std::vector<ZrFilterEntry> byOwner;
  // Files one object under the key of the owner it names; several objects may share a key.
  auto add = [&](uint32_t owner, const ZrRef& object) {
    ZrFilterEntry entry;
    entry.key = ZrQRefKey(&Types(), Ref(owner, kOwner));
    entry.ref = object;
    byOwner.push_back(entry);
  };
  add(50, Ref(1));
  add(51, Ref(2));
  add(51, Ref(3, kOther));
  add(51, Ref(4));
  add(52, Ref(5));
  // The entries must be in key order for the lookup. The stable sort keeps objects 2, 3 and 4 of
  // owner 51 in the order they were added.
  std::stable_sort(byOwner.begin(), byOwner.end(), [](const ZrFilterEntry& a, const ZrFilterEntry& b) {
    return a.key < b.key;
  });
  host.indexes[kIndexRef] = byOwner;
  // Only the condition of this node is used further on. It covers every x, so it rules out none of
  // the objects found.
  ZrQPNode* range = RangeNode(0, 10);
  ZrQPTask* task = plan->GetFinalTask();
  IndexPath path;
  path.SetLogicalIndexNumber(kIndexRef);
  ZrQPTask owners(plan.get(), kOwner, nullptr, &bucket, nullptr, 0, nullptr, nullptr);
  ZrQPNode node(task, range->condition, &bucket, &path);
  // Depending on the task for the owners, together with the path to the reference index, makes
  // this a sub-reference node instead of a leaf over a range.
  node.dependsOn = &owners;
  node.number = 7;
  auto owner = [](uint32_t low) { return Ref(low, kOwner); };
  auto list = std::make_unique<ZrQList>(&Types(), 10);
  // Out of order on purpose of the lookup: 51 comes before 50, and no entry names 53. Object 1 of
  // owner 50 still comes first in the result.
  for (uint32_t low : {51u, 53u, 50u}) {
    ZrQListEntry entry(nullptr, owner(low));
    list->Add(entry);
  }
  ZrQPResultSet source(&owners, list.release(), 0);
  ZrQPResultFilter filter(&node, source.CreateIterator(), &host);
  std::unique_ptr<ZrQPResultIter> iterator(filter.CreateIterator());
  ASSERT_NE(iterator, nullptr);
  ZrQP_RIF_SubRef* subRef = iterator->cast2ZrQPResultIterFilter()->cast2ZrQP_RIF_SubRef();
  ASSERT_NE(subRef, nullptr);
  Progress progress;
  EXPECT_EQ(All(*subRef, &progress), (std::vector<uint32_t>{1, 2, 4}));  // owners 50, 51 (twice), 53
  // The total is the number of source references, three, and not the size of an index as for a
  // leaf.
  EXPECT_EQ(progress.totals, (std::vector<unsigned long>{3}));
  EXPECT_EQ(subRef->GetSourceRefs(), 3u);
  // Object 5 is not compared, because its owner 52 is not in the source.
  EXPECT_EQ(subRef->GetCompares(), 4u);  // 1, 2, 3 (out of scope), 4
  // Owner 51 leads to two objects in scope, 2 and 4, and the second counts as the duplicate;
  // object 3 of the other class does not add one.
  EXPECT_EQ(subRef->GetDuplicates(), 1u);
  std::string text;
  subRef->Print(text, 0);
  EXPECT_EQ(text,
            "Filter on Item is finished\n    compares\t: 4 of 10\n    found\t: 3\n    ..warns\t: 0\n"
            "    ..in duplst\t: 1\n    source refs\t: 3\n");

  // Over a source that is itself a filter the progress object is told
  // that no total is known.
  ZrQPResultSet owned(nullptr, List({}).release(), 0);
  ZrQPResultFilter byTask(&owners, owned.CreateIterator(), &host);
  ZrQPResultFilter outer(&node, byTask.CreateIterator(), &host);
  std::unique_ptr<ZrQPResultIter> overFilter(outer.CreateIterator());
  ASSERT_NE(overFilter, nullptr);
  Progress unknown;
  EXPECT_EQ(All(*overFilter, &unknown), (std::vector<uint32_t>{}));
  // SetTotal is still called once, with 0 standing for an unknown total.
  EXPECT_EQ(unknown.totals, (std::vector<unsigned long>{0}));
}
