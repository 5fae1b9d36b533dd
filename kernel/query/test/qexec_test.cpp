// Running plans against a recording door: the query rules 0001, 0004 and
// 0005 with their scale and switches, the sub-reference query and its lock
// give-ups, an empty sub-query conjunct, an or that needs the sequential
// loop and completes its late node, delivery of exact index results
// without loading objects, a deleted object during the completion loop,
// sorting in place or by insertion, the guards of the run around the
// kernel section, and the per-entry and plan trace. Tests that set keys
// read once per process run in a process of their own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ownprocess.h"
#include "querytestutil.h"
#include "testconfig.h"
#include "zrconsole.h"
#include "zrqbucket.h"
#include "zrqexec.h"
#include "zrqtree.h"
#include "zrthrmgr.h"

namespace {

// The object number goes into the second part of ZrObjId, which the host reads back as id.low; the
// tests compare just that number. The default class 7 is the class of the plans built below.
ZrRef RefOf(uint32_t object, uint16_t classNumber = 7) {
  return ZrRef(ZrObjId(0, object, 0), 1, ZrClassId(classNumber, 0));
}

// Fixed statistics that keep the plans independent of a database: objects and index entries both
// count 1000, whatever is asked. The tests attach their nodes by hand with NodeFor and set the
// estimates themselves, so these counts are not what the rule cases turn on.
class Bucket : public ZrQueryBucket {
 public:
  uint32_t CountObjects(int& error) override { return error = 0, 1000; }
  unsigned short HasIndexes(ZrMetaPersClass*) override { return 1; }
  // No member has an index as far as this lookup goes, so an indexed condition exists just where a
  // test calls NodeFor.
  int FindIndexForMember(ZrMetaPersClass*, ZrIndexMP*&, ZrMember*, const ZrString&) override { return -2005; }
  uint32_t GetIndexCount(ZrIndexMP*, int& error) override { return error = 0, 1000; }
  int SearchIndex(ZrIndexMP*, char, unsigned short&, const void*, uint16_t, float&) override { return 0; }
};

// What a node's index query finds: references with exact bits and sort keys.
struct Found {
  uint32_t object;
  // True means the index alone decided the entry; false leaves it to be checked against the
  // object, which shows up in Host::loads.
  bool exact = true;
  const char* key = nullptr;
};

class Host : public ZrQExecHost {
 public:
  int IndexQuery(ZrQPNode* node, ZrQSpec& spec) override {
    queried.push_back(node->number);
    heldBefore.push_back(spec.results->GetNum());
    for (const Found& found : answers[node]) {
      ZrQSortValue value;
      if (found.key != nullptr) {
        value.length = static_cast<uint16_t>(std::strlen(found.key));
        value.value = std::malloc(value.length > 0 ? value.length : 1);
        std::memcpy(value.value, found.key, value.length);
      }
      ZrQListEntry entry(found.key != nullptr ? &value : nullptr, RefOf(found.object));
      const int result = spec.Add(entry, found.exact ? 0 : 1);
      entry.sortValues = nullptr;
      if (result < 0) return result;
    }
    return 0;
  }
  std::string IndexName(ZrQPNode*) override { return "Person.friend"; }
  int SeekReferring(ZrQPNode*, const ZrRef& target, std::vector<ZrRef>& referring) override {
    ++seeks;
    referring.push_back(RefOf(target.id.low + 100000));
    return 0;
  }
  int ListObjects(ZrQPTask*, std::vector<ZrRef>& objects) override {
    ++sequential;
    for (uint32_t object : extent) objects.push_back(RefOf(object));
    return 0;
  }
  int CompareThroughReference(ZrQPTask*, ZrQTElem*, ZrQListEntry& entry, unsigned short, int& matched) override {
    ++loads;
    matched = 0;
    if (deleted.count(entry.ref.id.low) != 0) return -2017;
    matched = matching.empty() || matching.count(entry.ref.id.low) != 0 ? 1 : 0;
    return 0;
  }
  int ResolveObject(ZrQPTask*, const ZrRef& ref) override {
    ++resolved;
    return gone.count(ref.id.low) != 0 ? -2017 : 0;
  }
  void ReleaseControlTemporary(const char* label) override {
    releases.push_back(seeks);
    labels.insert(label);
  }
  int Deliver(ZrQPTask*, const ZrRef& ref) override {
    if (refused.count(ref.id.low) != 0) return -2016;
    delivered.push_back(ref.id.low);
    return 0;
  }

  std::map<ZrQPNode*, std::vector<Found>> answers;
  std::set<uint32_t> refused;  // the collection takes these not
  std::vector<uint32_t> extent;
  std::set<uint32_t> matching;  // empty: every object matches
  std::set<uint32_t> deleted;
  std::set<uint32_t> gone;  // deleted before it is locked
  std::vector<int> queried;
  std::vector<unsigned long> heldBefore;  // entries of each result list before the index query
  std::vector<unsigned long> releases;  // source objects seen at each give-up
  std::set<std::string> labels;
  std::vector<uint32_t> delivered;
  int seeks = 0, sequential = 0, loads = 0, resolved = 0;
};

// A plain condition that matters here just through its estimate, the number the query rules weigh
// against the results of its sibling.
ZrTypeElem* Member(float estimate) { return new ZrTypeElem(kZrKindType, estimate, nullptr); }

// Attaches an index node to a condition and links both ways: the task holds the node and the
// element's planElem points to it. The bucket's address serves as a non-null index handle; Bucket
// and Host never look through it. Call it after the plan exists, since the number is drawn from
// the plan.
ZrQPNode* NodeFor(ZrQPTask* task, ZrQTElem* element, Bucket* bucket, uint16_t weight = kZrWeightNew) {
  auto* node = new ZrQPNode(task, element, bucket, reinterpret_cast<ZrIndexMP*>(bucket));
  node->number = task->plan->NextNodeNumber();
  node->weight = weight;
  task->InsertNodeAfter(node, nullptr);
  element->planElem = node;
  return node;
}

// A plan over class 7 whose final task delivers to the host.
struct Fixture {
  Fixture() : plan(ZrClassId(7, 0), &bucket) {
    final = plan.GetFinalTask();
    // Host::Deliver ignores the task, so the container is never used as one; it just has to be
    // non-null. With a null result the run ends with -2002, as the plan error test shows.
    final->result = reinterpret_cast<ZrBasicContainer*>(&host);
  }
  // Each call makes a new ZrQExecution. Tests that need ResultOf or GetResult afterwards build
  // their own, because this one is gone on return.
  int Run(unsigned short byReference = 0) {
    ZrQExecution run(&plan, &host, nullptr);
    return run.Run(nullptr, 0, nullptr, byReference);
  }
  // The task of a sub-query over class 8 with one indexed condition, the
  // sub-query element's tree.
  ZrQPTask* SubQuery(ZrSubClassElem* sub, float estimate) {
    // Builds the task and ties it to the sub-query element, but does not say who waits for it. The
    // caller sets that: dependsOn of a node for a sub-reference query, or owner and dependsOn of
    // the tasks when the sub-query is a conjunct of its own.
    auto* task = new ZrQPTask(&plan, ZrClassId(8, 0), nullptr, &bucket, nullptr, 0, nullptr, nullptr);
    plan.Append(task);
    ZrTypeElem* inner = Member(estimate);
    task->condition = inner;
    sub->SetSubTree(inner);
    sub->subTask = task;
    NodeFor(task, inner, &bucket);
    return task;
  }
  // Consecutive object numbers, all exact and without keys: Objects(3, 10) gives 10, 11 and 12.
  std::vector<Found> Objects(uint32_t count, uint32_t from = 1) {
    std::vector<Found> found;
    for (uint32_t n = 0; n < count; ++n) found.push_back({from + n});
    return found;
  }
  // The order of these members counts: plan is built with the address of bucket, and as members
  // are destroyed in reverse, bucket and host outlive the plan that points to them.
  Bucket bucket;
  Host host;
  ZrQPlan plan;
  ZrQPTask* final;
};

void Configure(TestConfig& config) {
  // The configuration has to be installed before the resets, so that the settings read again
  // afterwards come from it. Callers end with DefaultConfig(nullptr), because the TestConfig is a
  // local variable that must not stay installed once it is gone.
  DefaultConfig(&config);
  ZrResetQueryExecSettings();
  ZrResetQueryResultListImpl();
}

}  // namespace

// The second condition is dropped when 3 x the first one's results is less than the denominator x
// its own estimate. The cases sit on both sides of the limit: 300 < 302 drops it, 300 < 300 does
// not. A weight of kZrWeightMust runs the node even at an estimate of 100000.
TEST(QueryRules, AndSiblingResultsDecideWhetherTheIndexQueryRuns) {
  IN_OWN_PROCESS();
  struct Case {
    const char* name;
    const char* denominator;  // "debug" disableScaleDenominator, null: default
    const char* rule0001;     // "debug" disableQRule0001, null: default
    float estimate;           // of the second condition
    uint16_t weight;
    bool runs;
    const char* trace;  // expected in the trace, or null for none
  };
  const Case cases[] = {
      {"3 x 100 < 2 x 151", nullptr, nullptr, 151.0f, kZrWeightNew, false, "ignored(#0001):\n"},
      {"3 x 100 = 2 x 150", nullptr, nullptr, 150.0f, kZrWeightNew, true, nullptr},
      {"denominator 0 as 1: 300 < 301", "0", nullptr, 301.0f, kZrWeightNew, false, "ignored(#0001):\n"},
      {"denominator 0 as 1: 300 = 300", "0", nullptr, 300.0f, kZrWeightNew, true, nullptr},
      {"rule 0001 switched off", nullptr, "1", 151.0f, kZrWeightNew, true, nullptr},
      {"full-text weight 10", nullptr, nullptr, 100000.0f, kZrWeightMust, true, nullptr},
  };
  for (const Case& c : cases) {
    TestConfig config;
    config.Set("debug", "query", "3");
    if (c.denominator != nullptr) config.Set("debug", "disableScaleDenominator", c.denominator);
    if (c.rule0001 != nullptr) config.Set("debug", "disableQRule0001", c.rule0001);
    Configure(config);
    // The default denominator is 2; the setting "0" gives 1, which moves the limit from an
    // estimate of 150 to 300.
    EXPECT_EQ(ZrQueryExecSettings().denominator, c.denominator != nullptr ? 1u : 2u) << c.name;
    Fixture f;
    auto* both = new ZrAndElem;
    ZrTypeElem* first = Member(10.0f);
    ZrTypeElem* second = Member(c.estimate);
    both->SetOperands(first, second);
    f.plan.SetRoot(both);
    ZrQPNode* firstNode = NodeFor(f.final, first, &f.bucket);
    ZrQPNode* secondNode = NodeFor(f.final, second, &f.bucket, c.weight);
    // Finds 100 although the estimate was 10, which proves that rule 0001 goes by the results:
    // with the estimate, 3 x 10 < 2 x 150 would drop the node in the second case too.
    f.host.answers[firstNode] = f.Objects(100);
    Traced traced;
    EXPECT_GE(f.Run(), 0) << c.name;
    const bool ran = f.host.queried.size() == 2 && f.host.queried[1] == secondNode->number;
    EXPECT_EQ(ran, c.runs) << c.name;
    // A dropped node is also marked invalid, so what follows does not take its empty list for a
    // result.
    EXPECT_EQ(secondNode->IsValid() != 0, c.runs) << c.name;
    if (c.trace != nullptr) {
      EXPECT_NE(traced.Text().find(c.trace), std::string::npos) << c.name << ": " << traced.Text();
      EXPECT_NE(traced.Text().find("(........................................>> \n"), std::string::npos);
    } else {
      EXPECT_EQ(traced.Text().find("ignored(#"), std::string::npos) << c.name;
    }
    DefaultConfig(nullptr);
  }
}

TEST(QueryRules, WithRule0001OffTheLimitStillLetsRule0005SkipALaterNode) {
  IN_OWN_PROCESS();
  TestConfig config;
  config.Set("debug", "query", "2").Set("debug", "disableQRule0001", "1");
  Configure(config);
  Fixture f;
  // (a and b) and c: b runs although rule 0001 would drop it; c, estimated
  // above 1.5 x the limit of 100, is dropped by rule 0005.
  auto* inner = new ZrAndElem;
  auto* outer = new ZrAndElem;
  ZrTypeElem* a = Member(10.0f);
  // Rule 0001 would compare 3 x 100 < 2 x 200 and drop b. For c it is 300 < 2 x 151 = 302, just
  // over the limit.
  ZrTypeElem* b = Member(200.0f);
  ZrTypeElem* c = Member(151.0f);
  inner->SetOperands(a, b);
  outer->SetOperands(inner, c);
  f.plan.SetRoot(outer);
  ZrQPNode* na = NodeFor(f.final, a, &f.bucket);
  ZrQPNode* nb = NodeFor(f.final, b, &f.bucket);
  ZrQPNode* nc = NodeFor(f.final, c, &f.bucket);
  f.host.answers[na] = f.Objects(100);
  Traced traced;
  EXPECT_GE(f.Run(), 0);
  // b has no answer and finds nothing, but it is recorded as queried; c must not appear at all.
  EXPECT_EQ(f.host.queried, (std::vector<int>{na->number, nb->number}));
  EXPECT_EQ(nc->weight, kZrWeightIgnored);
  EXPECT_NE(traced.Text().find("ignored(#0005):\n"), std::string::npos) << traced.Text();
  DefaultConfig(nullptr);
}

TEST(QueryRules, Rule0004HoldsASubReferenceNodeAgainstTheSiblingsEstimate) {
  IN_OWN_PROCESS();
  // "0" leaves rule 0004 in force and "1" switches it off; everything else in the two rounds is
  // the same.
  for (const char* off : {"0", "1"}) {
    TestConfig config;
    config.Set("debug", "query", "2").Set("debug", "disableQRule0004", off);
    Configure(config);
    Fixture f;
    // x finds 100 but was estimated at 10: 3 x 100 >= 2 x 100, 3 x 10 < 2 x 100.
    auto* both = new ZrAndElem;
    ZrTypeElem* x = Member(10.0f);
    auto* sub = new ZrSubClassElem(nullptr);
    sub->estimate = 100.0f;
    both->SetOperands(x, sub);
    f.plan.SetRoot(both);
    ZrQPTask* subTask = f.SubQuery(sub, 5.0f);
    ZrQPNode* source = subTask->FirstNode();
    f.host.answers[NodeFor(f.final, x, &f.bucket)] = f.Objects(100);
    ZrQPNode* referring = NodeFor(f.final, sub, &f.bucket);
    referring->dependsOn = subTask;
    f.host.answers[source] = f.Objects(3);
    Traced traced;
    EXPECT_GE(f.Run(), 0) << off;
    const bool skipped = std::string(off) == "0";
    EXPECT_EQ(traced.Text().find("ignored(#0004):\n") != std::string::npos, skipped) << traced.Text();
    // With the rule on, the referring objects are never looked up. With it off there is one lookup
    // for each of the three source objects.
    EXPECT_EQ(f.host.seeks, skipped ? 0 : 3) << off;
    DefaultConfig(nullptr);
  }
}

// The limit is given directly, as no result list could be that long. 3 x 2147483648 keeps
// 2147483648 in 32 bits. That is less than 2 x 2000000000 = 4000000000, so the node is dropped; in
// 64 bits 6442450944 would let it run. An estimate of 1000000000 gives 2000000000, which is below
// the limit, and the node runs.
TEST(QueryRules, Rule0005ComparesInWrappingThirtyTwoBitProducts) {
  struct Case {
    float estimate;
    bool runs;
  };
  // 3 x 0x80000000 wraps to 0x80000000; 2 x 2e9 does not wrap.
  const Case cases[] = {{2.0e9f, false}, {1.0e9f, true}};
  for (const Case& c : cases) {
    Fixture f;
    ZrTypeElem* only = Member(c.estimate);
    f.plan.SetRoot(only);
    ZrQPNode* node = NodeFor(f.final, only, &f.bucket);
    ZrQExecution run(&f.plan, &f.host, nullptr);
    // Execute is called instead of Run because its last argument is the limit that the rule works
    // with.
    EXPECT_GE(run.Execute(f.final, nullptr, 0, nullptr, 0, 0x80000000u), 0);
    EXPECT_EQ(f.host.queried.size() == 1, c.runs) << c.estimate;
    EXPECT_EQ(node->IsValid() != 0, c.runs) << c.estimate;
  }
}

TEST(QuerySubReference, GivesTheLockUpEverySettingSourceObjects) {
  IN_OWN_PROCESS();
  struct Case {
    const char* setting;  // null: the default 128
    std::vector<unsigned long> releases;
  };
  std::vector<unsigned long> every;
  for (unsigned long n = 1; n <= 1000; ++n) every.push_back(n);
  // 1000 objects at the default of 128 make seven give-ups, the last at 896; the remaining 104 do
  // not fill another round. A setting of 1 gives up after each object, the last one included, and
  // 0 never does.
  const Case cases[] = {
      {nullptr, {128, 256, 384, 512, 640, 768, 896}},
      {"1", every},
      {"0", {}},
  };
  for (const Case& c : cases) {
    TestConfig config;
    config.Set("debug", "query", "3");
    if (c.setting != nullptr) config.Set("", "subRefQueryConcurrency", c.setting);
    Configure(config);
    Fixture f;
    // The final task looks up the objects referring to the sub-query's results.
    auto* sub = new ZrSubClassElem(nullptr);
    f.plan.SetRoot(sub);
    ZrQPTask* subTask = f.SubQuery(sub, 1000.0f);
    ZrQPNode* source = subTask->FirstNode();
    ZrQPNode* referring = NodeFor(f.final, sub, &f.bucket);
    // This makes it a sub-reference query: the node takes the results of subTask as source objects
    // and looks up what refers to them.
    referring->dependsOn = subTask;
    f.host.answers[source] = f.Objects(1000);
    Traced traced;
    EXPECT_EQ(f.Run(), 0) << (c.setting ? c.setting : "default");
    EXPECT_EQ(f.host.seeks, 1000);
    EXPECT_EQ(f.host.releases, c.releases) << (c.setting ? c.setting : "default");
    if (!c.releases.empty()) {
      EXPECT_EQ(f.host.labels, (std::set<std::string>{"ZrQPNode::_SubRefQuery"}));
    }
    EXPECT_EQ(f.host.delivered.size(), 1000u);
    EXPECT_EQ(referring->state, 3);
    const std::string uses = "QPNode-" + std::to_string(referring->number) + ": Query uses Index :Person.friend\n";
    EXPECT_NE(traced.Text().find(uses), std::string::npos) << traced.Text();
    DefaultConfig(nullptr);
  }
}

TEST(QueryCombine, AnEmptySubQueryConjunctFindsNothingWithoutALoop) {
  Fixture f;
  auto* both = new ZrAndElem;
  ZrTypeElem* indexed = Member(10.0f);
  auto* sub = new ZrSubClassElem(nullptr);
  both->SetOperands(indexed, sub);
  f.plan.SetRoot(both);
  ZrQPTask* subTask = f.SubQuery(sub, 5.0f);  // its node finds nothing
  // Here the final task as a whole waits for the sub-query, in contrast to the sub-reference
  // tests, where a single node depends on it.
  subTask->owner = f.final;
  f.final->dependsOn = subTask;
  f.host.answers[NodeFor(f.final, indexed, &f.bucket)] = f.Objects(5);
  // Bait for a wrong turn: matching is empty, so every object would match and be delivered if the
  // run fell back to the sequential loop.
  f.host.extent = {1, 2, 3};

  ZrQExecution run(&f.plan, &f.host, nullptr);
  EXPECT_EQ(run.Run(nullptr, 0, nullptr, 0), 0);
  ZrQPlanElem* out = nullptr;
  // Asked again after the run, the and still answers 2111, the code for a result known to be
  // empty, and carries the matching flag. Five objects from the indexed side do not change that.
  EXPECT_EQ(run.GetResult(both, 0, out), 2111);
  EXPECT_NE(both->flags & kZrElemNothing, 0u);
  EXPECT_EQ(f.host.sequential, 0);
  EXPECT_EQ(f.host.loads, 0);
  EXPECT_TRUE(f.host.delivered.empty());
}

// indexed and a sub-query whose task found nothing, where no referenced
// object matching is what the sub-query asks: not exists, fewer than one,
// exactly none, for-all (an object without elements), not exactly two. The
// empty task decides nothing: the objects the index found are checked,
// and those that pass are delivered.
TEST(QueryCombine, AnEmptySubQueryThatZeroMatchesSatisfyDoesNotEmptyTheResult) {
  struct Case {
    const char* name;
    uint16_t negated;
    uint32_t quantCount;
    unsigned short quantMode;
  } cases[] = {
      {"not exists", 1, 1, 5},
      {"fewer than one", 0, 1, 2},
      {"exactly none", 0, 0, 1},
      {"for-all", 0, 0xFFFFFFFF, 1},
      {"not exactly two", 1, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    auto* both = new ZrAndElem;
    ZrTypeElem* indexed = Member(10.0f);
    auto* sub = new ZrSubClassElem(nullptr);
    sub->SetQuantifier(c.quantCount, c.quantMode);
    sub->negated = c.negated;
    both->SetOperands(indexed, sub);
    f.plan.SetRoot(both);
    ZrQPTask* subTask = f.SubQuery(sub, 5.0f);  // its node finds nothing
    subTask->owner = f.final;
    f.final->dependsOn = subTask;
    f.host.answers[NodeFor(f.final, indexed, &f.bucket)] = f.Objects(3);
    f.host.extent = {1, 2, 3, 4};
    f.host.matching = {1, 3};  // what checking the objects decides
    EXPECT_EQ(f.Run(), 0);
    EXPECT_EQ(sub->flags & kZrElemNothing, 0u);
    EXPECT_EQ(f.host.sequential, 0);
    EXPECT_EQ(f.host.delivered, (std::vector<uint32_t>{1, 3}));
  }
}

// An index on one side of an or is not enough, since objects matching just the other side would be
// missed. Object 4 is such a case: the index finds 1 and 2, and the loop over the extent adds 4.
TEST(QueryCombine, AnOrWithAnUnindexedOperandLoopsAndCompletesItsLateNode) {
  Fixture f;
  auto* either = new ZrOrElem;
  ZrTypeElem* indexed = Member(10.0f);
  ZrTypeElem* plain = Member(50.0f);
  either->SetOperands(indexed, plain);
  f.plan.SetRoot(either);
  f.host.answers[NodeFor(f.final, indexed, &f.bucket)] = f.Objects(2);
  f.host.extent = {1, 2, 3, 4, 5};
  f.host.matching = {1, 2, 4};

  ZrQExecution run(&f.plan, &f.host, nullptr);
  ZrQPlanElem* out = nullptr;
  // The steps of a run are called one by one, so that GetResult can be looked at between the index
  // query and the collecting.
  ASSERT_EQ(run.ExecuteNode(static_cast<ZrQPNode*>(indexed->planElem), nullptr, nullptr, nullptr, 0), 0);
  EXPECT_EQ(run.GetResult(either, 0, out), 2102);
  // With 1 as second argument the answer changes from 2102 to 2103 and names the element still to
  // be completed. That is a node on plain, for which the test itself never called NodeFor.
  EXPECT_EQ(run.GetResult(either, 1, out), 2103);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out, plain->planElem);
  EXPECT_EQ(run.CollectResults(f.final, nullptr, 0, nullptr, 0, 0), 0);
  EXPECT_EQ(f.host.sequential, 1);
  // Each object of the extent is compared once, also 1 and 2, which the index had already found;
  // neither is delivered twice.
  EXPECT_EQ(f.host.loads, 5);
  EXPECT_EQ(static_cast<ZrQPNode*>(plain->planElem)->state, 3);
  EXPECT_EQ(f.host.delivered, (std::vector<uint32_t>{1, 2, 4}));
}

TEST(QueryCollect, ExactIndexResultsAreDeliveredWithoutLoadingObjects) {
  Fixture f;
  ZrTypeElem* only = Member(3.0f);
  f.plan.SetRoot(only);
  f.host.answers[NodeFor(f.final, only, &f.bucket)] = f.Objects(3, 10);
  EXPECT_EQ(f.Run(), 0);
  EXPECT_EQ(f.host.loads, 0);
  EXPECT_EQ(f.host.sequential, 0);
  EXPECT_EQ(f.host.delivered, (std::vector<uint32_t>{10, 11, 12}));
}

// Results reach the collection in order however many there are, and the
// first one it refuses ends the delivery with its answer: those before it
// are delivered, none behind it.
TEST(QueryCollect, DeliveryEndsAtTheFirstRefusedResult) {
  struct Case {
    uint32_t results;
    uint32_t refused;  // 0: none
  };
  const Case cases[] = {{3, 0}, {3, 1}, {256, 256}, {257, 0}, {257, 257}, {600, 300}, {600, 513}, {600, 600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.results) + " results, refused " + std::to_string(c.refused));
    Fixture f;
    ZrTypeElem* only = Member(3.0f);
    f.plan.SetRoot(only);
    f.host.answers[NodeFor(f.final, only, &f.bucket)] = f.Objects(c.results);
    if (c.refused != 0) f.host.refused.insert(c.refused);
    EXPECT_EQ(f.Run(), c.refused != 0 ? -2016 : 0);
    std::vector<uint32_t> expected;
    for (uint32_t n = 1; n <= c.results && n != c.refused; ++n) expected.push_back(n);
    EXPECT_EQ(f.host.delivered, expected);
  }
}

TEST(QueryCollect, ALockedQueryResolvesEachExactResultWithoutLoadingIt) {
  Fixture f;
  ZrTypeElem* only = Member(3.0f);
  f.plan.SetRoot(only);
  // Just needs to be non-null; Host does not look at it. A lock needs the object itself, so even
  // exact results have to be resolved one by one.
  f.final->lock = reinterpret_cast<const ZrLockSpec*>(&f);  // any lock request
  f.host.answers[NodeFor(f.final, only, &f.bucket)] = f.Objects(3, 10);
  f.host.gone = {11};
  // The host's -2017 for object 11 comes back as the positive 2017, a warning: the run goes on and
  // 10 and 12 are still delivered. resolved is 3 because the failed attempt counts.
  EXPECT_EQ(f.Run(), 2017);
  EXPECT_EQ(f.host.resolved, 3);
  EXPECT_EQ(f.host.loads, 0);
  EXPECT_EQ(f.host.delivered, (std::vector<uint32_t>{10, 12}));
}

TEST(QueryCollect, ADeletedObjectGivesWarning2017AndTheOthersAreReturned) {
  Fixture f;
  ZrTypeElem* only = Member(3.0f);
  f.plan.SetRoot(only);
  // The index could not compare these entries: each object is checked.
  f.host.answers[NodeFor(f.final, only, &f.bucket)] = {{10, false}, {11, false}, {12, false}};
  f.host.deleted = {11};
  EXPECT_EQ(f.Run(), 2017);
  // All three were tried, so the deleted object in the middle did not end the loop.
  EXPECT_EQ(f.host.loads, 3);
  EXPECT_EQ(f.host.delivered, (std::vector<uint32_t>{10, 12}));
}

TEST(QueryCollect, ATrueConditionLoopsOverTheExtentOfTheClassAndItsDerivedClasses) {
  Fixture f;
  // The root has no index node, which leaves the extent as the only source of objects.
  f.plan.SetRoot(new ZrTrueElem);
  f.host.extent = {1, 2, 3};
  EXPECT_EQ(f.Run(), 0);
  EXPECT_EQ(f.host.sequential, 1);
  EXPECT_EQ(f.host.loads, 0);  // true needs no look at the objects
  EXPECT_EQ(f.host.delivered, (std::vector<uint32_t>{1, 2, 3}));
}

// Four rounds, two list implementations times two ways of sorting, must give the same order. The
// keys 2, 3, 1, 3 of objects 1 to 4 descend as 3, 3, 2, 1, which is 2, 4, 1, 3: objects 2 and 4
// share a key and follow their references.
TEST(QuerySort, InPlaceOrByInsertionIntoANewList) {
  IN_OWN_PROCESS();
  for (const char* container : {"1", "2"}) {
    for (const char* setting : {"0", "1"}) {
      const std::string name = std::string("container ") + container + ", querySortByInsert " + setting;
      TestConfig config;
      config.Set("", "querySortByInsert", setting).Set("", "queryResultListImpl", container);
      Configure(config);
      Fixture f;
      // The number of sorts is set before the descriptor is filled in, as GetSortValueDescs()[0]
      // needs an entry to exist.
      f.plan.SetNumSorts(1);
      ZrQSortDescSet(f.plan.GetSortValueDescs()[0], 0, 1, ZrDescending, -1, -1, 0);
      ZrTypeElem* only = Member(3.0f);
      f.plan.SetRoot(only);
      ZrQPNode* node = NodeFor(f.final, only, &f.bucket);
      f.host.answers[node] = {{1, true, "2"}, {2, true, "3"}, {3, true, "1"}, {4, true, "3"}};
      ZrQExecution run(&f.plan, &f.host, nullptr);
      EXPECT_EQ(run.Run(nullptr, 0, nullptr, 1), 0) << name;
      // Descending keys; the equal keys in reference order.
      EXPECT_EQ(f.host.delivered, (std::vector<uint32_t>{2, 4, 1, 3})) << name;
      // Sorting in place leaves the task with the very list of its node, while insertion builds
      // another one; comparing the two pointers tells which happened.
      const bool inPlace = run.ResultOf(f.final) == run.ResultOf(node);
      EXPECT_EQ(inPlace, std::string(setting) == "0") << name;
      DefaultConfig(nullptr);
    }
  }
}

TEST(QuerySort, OrderingByTheCompleteResultSetAddsAnEmptyEntryThatIsNotDelivered) {
  IN_OWN_PROCESS();
  TestConfig config;
  config.Set("", "enableOrderByCompleteResultset", "1");
  Configure(config);
  // Configure does not reset the plan settings. This has to come before the Fixture, whose plan is
  // asked for the setting in the next check.
  ZrResetQueryPlanSettings();
  Fixture f;
  ASSERT_EQ(f.plan.OrderByCompleteResultSet(), 1);
  f.plan.SetNumSorts(1);
  ZrQSortDescSet(f.plan.GetSortValueDescs()[0], 0, 1, ZrAscending, -1, -1, 0);
  auto* both = new ZrAndElem;
  ZrTypeElem* x = Member(3.0f);
  auto* sorted = new ZrSortElem(nullptr);
  sorted->flags |= kZrElemSortTree;
  // x finds 2 entries, and 3 x 2 is not less than 2 x 2.
  sorted->estimate = 2.0f;  // no rule drops it
  both->SetOperands(x, sorted);
  f.plan.SetRoot(both);
  ZrQPNode* nx = NodeFor(f.final, x, &f.bucket);
  ZrQPNode* ns = NodeFor(f.final, sorted, &f.bucket);
  f.host.answers[nx] = {{1, true, "b"}, {2, true, "a"}};
  f.host.answers[ns] = {{1, true, "b"}, {2, true, "a"}};
  ZrQExecution run(&f.plan, &f.host, nullptr);
  EXPECT_EQ(run.Run(nullptr, 0, nullptr, 1), 0);
  // The list of x starts empty, but that of the sort node already holds one entry before its index
  // query: the empty one. The delivered list below shows that it does not reach the caller.
  EXPECT_EQ(f.host.heldBefore, (std::vector<unsigned long>{0, 1}));
  EXPECT_EQ(f.host.delivered, (std::vector<uint32_t>{2, 1}));
  DefaultConfig(nullptr);
}

TEST(QueryPlanErrors, OwnDependencyMissingCollectionAndCancelledLoop) {
  {
    Fixture f;
    ZrTypeElem* only = Member(3.0f);
    f.plan.SetRoot(only);
    // A node that waits for the task it belongs to could never start; the run answers with -2998
    // instead of going round in circles.
    NodeFor(f.final, only, &f.bucket)->dependsOn = f.final;
    EXPECT_EQ(f.Run(), -2998);
  }
  {
    Fixture f;
    f.plan.SetRoot(Member(3.0f));
    f.final->result = nullptr;
    EXPECT_EQ(f.Run(), -2002);
  }
  {
    struct Cancel : ZrQProgress {
      // The second call reports -2000, so the loop has begun when it is cancelled. The code is
      // returned unchanged and nothing is delivered, not even what was accepted before.
      int Step() override { return ++steps == 2 ? -2000 : 0; }
      int steps = 0;
    } cancel;
    Fixture f;
    f.plan.SetRoot(new ZrTrueElem);
    f.host.extent = {1, 2, 3};
    ZrQExecution run(&f.plan, &f.host, nullptr);
    EXPECT_EQ(run.Run(&cancel, 0, nullptr, 0), -2000);
    EXPECT_TRUE(f.host.delivered.empty());
  }
}

namespace {

// A door whose database runs under a thread manager; delivering an entry
// lets another thread take the kernel section once.
class GuardedHost : public Host {
 public:
  // The manager is borrowed and has to outlive the host.
  explicit GuardedHost(ZrThreadMgr* manager) : manager_(manager) {}
  ZrThreadMgr* ThreadManager() override { return manager_; }
  int Deliver(ZrQPTask* task, const ZrRef& ref) override {
    // Sorting and delivery run outside the kernel section: another thread
    // gets it now (it would wait forever otherwise).
    if (manager_->HasOneCS() != 0) {
      std::thread other([this] {
        manager_->BeginCriticalSection(ZrThreadMgr::ZrCSZrMgr, "other");
        manager_->EndCriticalSection(ZrThreadMgr::ZrCSZrMgr, "other");
      });
      // If the delivering thread still held the section, this join would never return, so a
      // mistake shows as a hanging test and not as a failed check. The count goes up only after
      // the other thread has been through.
      other.join();
      ++passedBy;
    }
    return Host::Deliver(task, ref);
  }
  int passedBy = 0;

 private:
  ZrThreadMgr* manager_;
};

}  // namespace

// The run takes its guards through the database's thread manager: with
// one kernel section the caller's section is left around each guard and
// for the sort, and held again afterwards; with named locks every reader
// lock taken is given back.
TEST(QueryGuards, TheKernelSectionIsLeftForGuardsAndSorting) {
  // The same plan runs at both levels. It is put together by hand, because Fixture holds a plain
  // Host without a thread manager.
  for (uint32_t level : {ZrThreadMgr::GetOneCS(), ZrThreadMgr::GetAllCS()}) {
    SCOPED_TRACE(level);
    ZrThreadMgr manager(nullptr, level);
    Bucket bucket;
    GuardedHost host(&manager);
    ZrQPlan plan(ZrClassId(7, 0), &bucket);
    ZrQPTask* final = plan.GetFinalTask();
    final->result = reinterpret_cast<ZrBasicContainer*>(&host);
    ZrTypeElem* only = Member(3.0f);
    plan.SetRoot(only);
    // Entries the index could not decide: the final match loop loads each.
    host.answers[NodeFor(final, only, &bucket)] = {{1, false}, {2, false}, {3, true}};
    const bool one = level == ZrThreadMgr::GetOneCS();
    // With one kernel section the run expects its caller to hold it, as it leaves and takes it
    // again around its guards.
    if (one) manager.BeginCriticalSection(ZrThreadMgr::ZrCSZrMgr, "caller");
    ZrQExecution run(&plan, &host, nullptr);
    EXPECT_EQ(run.Run(nullptr, 0, nullptr, 0), 0);
    // Entries 1 and 2 are undecided and get loaded; 3 is exact and does not.
    EXPECT_EQ(host.loads, 2);
    EXPECT_EQ(host.delivered, (std::vector<uint32_t>{1, 2, 3}));
    // One pass of the other thread per delivered entry; with named locks the host does not try, so
    // the count stays 0.
    EXPECT_EQ(host.passedBy, one ? 3 : 0);
    // Giving the section back here is also a check that Run returned with it held again.
    if (one) manager.EndCriticalSection(ZrThreadMgr::ZrCSZrMgr, "caller");
    // Nothing is held any more: a writer gets in.
    manager.BeginWriter("after", 0);
    // BeginWriter would block if a reader lock had been left behind, so getting this far is the
    // proof.
    manager.EndWriter("after", 0);
  }
}

// Above level 49 every compare of a sub-reference query is traced; above
// level 89 the result entries before and after sorting and each delivered
// entry.
TEST(QueryTrace, PerEntryLinesAboveLevels49And89) {
  IN_OWN_PROCESS();
  // Each limit is tested from both sides, 49 against 50 and 89 against 90, since the lines appear
  // strictly above it.
  for (const char* level : {"49", "50", "89", "90"}) {
    SCOPED_TRACE(level);
    TestConfig config;
    config.Set("debug", "query", level);
    Configure(config);
    const int n = std::atoi(level);
    {
      Fixture f;
      auto* both = new ZrAndElem;
      ZrTypeElem* x = Member(3.0f);
      auto* sub = new ZrSubClassElem(nullptr);
      sub->estimate = 1.0f;  // no rule drops it
      both->SetOperands(x, sub);
      f.plan.SetRoot(both);
      ZrQPTask* subTask = f.SubQuery(sub, 2.0f);
      f.host.answers[subTask->FirstNode()] = f.Objects(2);
      // The referring objects 100001 and 100002; only the first is in x's result.
      f.host.answers[NodeFor(f.final, x, &f.bucket)] = {{100001}};
      // The sub-query finds 1 and 2, which SeekReferring turns into 100001 and 100002. The first
      // gives the "matched" line and the second the "is not in source list" line, so one run shows
      // both outcomes.
      ZrQPNode* referring = NodeFor(f.final, sub, &f.bucket);
      referring->dependsOn = subTask;
      Traced traced;
      EXPECT_GE(f.Run(), 0);
      const std::string text = traced.Text();
      EXPECT_EQ(text.find("    compare : ") != std::string::npos, n > 49) << text;
      EXPECT_EQ(text.find("-> matched \n") != std::string::npos, n > 49);
      EXPECT_EQ(text.find("-> is not in source list\n") != std::string::npos, n > 49);
      EXPECT_EQ(f.host.delivered, (std::vector<uint32_t>{100001}));
    }
    {
      Fixture f;
      f.plan.SetNumSorts(1);
      ZrQSortDescSet(f.plan.GetSortValueDescs()[0], 0, 1, ZrAscending, -1, -1, 0);
      ZrTypeElem* only = Member(3.0f);
      f.plan.SetRoot(only);
      // Ascending by key puts "a" first, so object 2 comes before 1; the order differs from that
      // of the references and proves that sorting took place at every level.
      f.host.answers[NodeFor(f.final, only, &f.bucket)] = {{1, true, "b"}, {2, true, "a"}};
      Traced traced;
      EXPECT_EQ(f.Run(1), 0);
      const std::string text = traced.Text();
      EXPECT_EQ(text.find("sorting ...\n") != std::string::npos, n > 89) << text;
      EXPECT_EQ(text.find("--- sorted :\n[0] ") != std::string::npos, n > 89) << text;
      EXPECT_EQ(text.find("delivered [0] ") != std::string::npos, n > 89);
      EXPECT_EQ(f.host.delivered, (std::vector<uint32_t>{2, 1}));
    }
    DefaultConfig(nullptr);
  }
}

// A plan prints its counts and its tasks, a task its nodes, a node its
// index and class; ignored elements appear above level 9 marked "-".
TEST(QueryTrace, PlanTasksAndNodes) {
  Fixture f;
  auto* both = new ZrAndElem;
  ZrTypeElem* x = Member(3.0f);
  ZrTypeElem* y = Member(4.0f);
  both->SetOperands(x, y);
  f.plan.SetRoot(both);
  NodeFor(f.final, x, &f.bucket);
  ZrQPNode* dropped = NodeFor(f.final, y, &f.bucket);
  // Ignoring takes the node out of the valid count but leaves it in the task, hence "2 nodes, 1
  // valid nodes" below.
  ZrQPlan::Ignore(dropped);
  ZrQPrintNames names;
  const std::string low = ZrQPrintPlan(&f.plan, 0, &names);
  // rfind with position 0 can match only at the very start, so this checks that the text begins
  // with these two lines.
  EXPECT_EQ(low.rfind("QPlan: with 1 tasks, 1 valid tasks, 0 sorts\n [0] QPTask-1 on class ZrObject  depends on: \n", 0),
            0u)
      << low;
  EXPECT_NE(low.find("\twith 2 nodes, 1 valid nodes, 0 sorts\n"), std::string::npos) << low;
  EXPECT_NE(low.find("    [0] QNode-1"), std::string::npos) << low;
  // At level 0 the ignored node is counted but not listed; at level 10 it appears with its index
  // and the mark, as "[1-]".
  EXPECT_EQ(low.find("[1-] "), std::string::npos) << low;
  const std::string high = ZrQPrintPlan(&f.plan, 10, &names);
  EXPECT_NE(high.find("[1-] QNode-2: uses index  of class ZrObject\n"), std::string::npos) << high;
  EXPECT_NE(high.find("weight : 1"), std::string::npos) << high;
  EXPECT_NE(high.find("weight : 5"), std::string::npos) << high;
}
