// Tests of the query over a basic container of on-demand references: the
// argument codes, class selection with derived classes, the bucket's answer,
// the progress reports to the action hub, stop requests, an unknown hit
// class and the service stop.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "kernelstandins.h"
#include "zrbasicarray.h"
#include "zrbasiclist.h"
#include "zrcontquery.h"
#include "zrexcept.h"
#include "zrmempool.h"
#include "zrondemand.h"
#include "zrqrecords.h"
#include "zrsyslog.h"

namespace {

// An action hub that records what it is told and asks to stop where told.
class RecordingHub : public ZrExcept {
 public:
  explicit RecordingHub(ZrBase* base) : ZrExcept(base) {}
  int ActionStarting() override {
    events.push_back(-1);
    return stopAtStart;
  }
  int ActionPending(short percent) override {
    events.push_back(percent);
    return percent == stopAtPercent;
  }
  int ActionTerminated() override {
    events.push_back(-2);
    return stopAtEnd;
  }
  int Watch(const ZrTransaction*, ZrObjectNote*, ZrWatchSpec*, ZrPersClassBuffer*) override { return 0; }
  int Information(ZrInformation&) override { return 0; }
  int Broadcast(ZrDBBroadcast&) override { return 0; }

  std::vector<int> events;  // -1 starting, -2 terminated, else the percentage
  int stopAtStart = 0;
  int stopAtPercent = -100;
  int stopAtEnd = 0;
};

class HubBase : public StandInBase {
 public:
  HubBase() {
    hub = new RecordingHub(this);
    except_ = hub;
  }
  ~HubBase() override {
    delete hub;
    except_ = nullptr;
  }
  RecordingHub* hub;
};

// Class 200 has the derived class 201; 300 is unknown. The bucket accepts
// references with an even low identifier.
class TestBucket : public ZrContainerQueryEvaluator {
 public:
  int DerivedClasses(ZrBase*, ZrQuery*, const ZrClassId& classId, ZrDerivedList& classes) override {
    if (classId.number == 300) return -1;
    classes.Add(classId);
    if (classId.number == 200) classes.Add(ZrClassId(201, 0));
    return 0;
  }
  int Evaluate(ZrBase*, ZrQuery*, const ZrClassId&, const std::vector<ZrRef>& refs,
               std::vector<ZrRef>& hits) override {
    seen = refs;
    for (const ZrRef& r : refs) {
      if (r.id.low % 2 == 0) hits.push_back(r);
    }
    return answer;
  }
  int ResolveClass(ZrBase*, const ZrClassId& classId) override {
    ++resolved;
    return classId.number == unknownHitClass ? -1 : 0;
  }
  std::vector<ZrRef> seen;
  int answer = 0;
  int resolved = 0;
  uint16_t unknownHitClass = 0;
};

ZrRef Ref(uint32_t low, uint16_t cls) { return ZrRef(ZrObjId(0, low, 0), 1, ZrClassId(cls, 0)); }

struct TestPool : ZrMemPool {
  using ZrMemPool::ZrMemPool;
  ~TestPool() { DeallocateBuffers(); }
};

// Destroys the on-demand references a container holds.
void DestroyElements(ZrBasicContainer& c) {
  std::unique_ptr<ZrBasicIterator> at(c.Begin());
  for (; at->NotDone(); at->Next()) static_cast<ZrOnDemand*>(at->Current())->~ZrOnDemand();
}

struct ContainerQuery : ::testing::Test {
  TestPool pool{ZrBasicList::NodeSizeFor(sizeof(ZrOnDemand))};
  HubBase base;
  ZrBasicList source{&pool};
  ZrBasicArray result{sizeof(ZrOnDemand), 0};
  TestBucket bucket;
  ZrContainerQueryEvaluator* previous = nullptr;

  void SetUp() override {
    previous = ZrSetContainerQueryEvaluator(&bucket);
    source.Assign(&base);
  }
  void TearDown() override {
    ZrSetContainerQueryEvaluator(previous);
    DestroyElements(source);
    DestroyElements(result);
    source.Clear();
  }
  void Add(uint32_t low, uint16_t cls) {
    void* data = nullptr;
    ZrBasicNode* node = nullptr;
    ASSERT_EQ(0, source.PrepareInsert(data, node, nullptr));
    new (data) ZrOnDemand(nullptr, Ref(low, cls));
  }
  std::vector<uint32_t> ResultIds() {
    std::vector<uint32_t> ids;
    std::unique_ptr<ZrBasicIterator> at(result.Begin());
    for (; at->NotDone(); at->Next()) ids.push_back(static_cast<ZrOnDemand*>(at->Current())->GetRef().id.low);
    return ids;
  }
};

TEST_F(ContainerQuery, ArgumentAndStateCodes) {
  EXPECT_EQ(-2140, source.Query(&base, nullptr, nullptr, ZrClassId(200, 0)));
  EXPECT_EQ(0, source.Query(&base, nullptr, &result, ZrClassId(200, 0)));  // empty
  Add(2, 200);
  ZrBasicList unassigned(&pool);
  void* data = nullptr;
  ZrBasicNode* node = nullptr;
  unassigned.PrepareInsert(data, node, nullptr);
  EXPECT_EQ(-2012, unassigned.Query(&base, nullptr, &result, ZrClassId(200, 0)));
  unassigned.Clear();
  EXPECT_EQ(-2999, source.Query(&base, nullptr, &result, ZrClassId(300, 0)));
  EXPECT_EQ((std::vector<int>{-1, -2}), base.hub->events);
  EXPECT_TRUE(base.hub->events.size() == 2);
  // Without an installed evaluator the kernel's asks the base's dictionary,
  // which this base has not.
  ZrSetContainerQueryEvaluator(nullptr);
  EXPECT_EQ(-2999, source.Query(&base, nullptr, &result, ZrClassId(200, 0)));
}

TEST_F(ContainerQuery, SelectsClassAndDerivedAndReportsProgress) {
  Add(1, 200);
  Add(2, 200);
  Add(4, 201);  // derived
  Add(6, 202);  // another class
  Add(8, 200);
  Add(10, 201);
  EXPECT_EQ(0, source.Query(&base, nullptr, &result, ZrClassId(200, 0)));
  EXPECT_EQ(5u, bucket.seen.size());
  EXPECT_EQ((std::vector<uint32_t>{2, 4, 8, 10}), ResultIds());
  EXPECT_EQ(&base, result.GetBase());  // given the source's base
  // 4 hits: 25%, 50%, 75%, 100% done -> 50 + 12, 50 + 25, 50 + 37, 50 + 50.
  EXPECT_EQ((std::vector<int>{-1, 62, 75, 87, 100, 100, -2}), base.hub->events);
  // The class is resolved again only when it changes from hit to hit.
  EXPECT_EQ(4, bucket.resolved);
}

TEST_F(ContainerQuery, BucketAnswersAndUnknownHitClass) {
  Add(2, 200);
  Add(4, 201);
  struct Case {
    int bucketAnswer;
    uint16_t unknownHitClass;
    int result;
    size_t hits;
  };
  const Case cases[] = {
      {7, 0, 7, 2},          // a warning is kept
      {-2005, 0, 0, 2},      // -2005 is no failure
      {-2020, 0, -2020, 0},  // a failure skips the result
      {0, 201, -2003, 1},    // unknown class of a hit ends the walk
  };
  for (const Case& c : cases) {
    DestroyElements(result);
    result.Clear();
    bucket.answer = c.bucketAnswer;
    bucket.unknownHitClass = c.unknownHitClass;
    base.hub->events.clear();
    EXPECT_EQ(c.result, source.Query(&base, nullptr, &result, ZrClassId(200, 0))) << c.bucketAnswer;
    EXPECT_EQ(c.hits, result.GetNum()) << c.bucketAnswer;
    EXPECT_EQ(-2, base.hub->events.back()) << c.bucketAnswer;  // always told of the end
  }
}

TEST_F(ContainerQuery, StopRequestsOfTheHub) {
  Add(2, 200);
  Add(4, 200);
  struct Case {
    int atStart;
    int atPercent;
    int atEnd;
    size_t hits;
  };
  const Case cases[] = {{1, -100, 0, 0}, {0, 75, 0, 0}, {0, 100, 0, 1}, {0, -100, 1, 2}};
  for (const Case& c : cases) {
    DestroyElements(result);
    result.Clear();
    base.hub->stopAtStart = c.atStart;
    base.hub->stopAtPercent = c.atPercent;
    base.hub->stopAtEnd = c.atEnd;
    base.hub->events.clear();
    EXPECT_EQ(-2000, source.Query(&base, nullptr, &result, ZrClassId(200, 0))) << c.atPercent;
    EXPECT_EQ(c.hits, result.GetNum()) << c.atPercent;
    EXPECT_EQ(-2, base.hub->events.back());
  }
}

TEST_F(ContainerQuery, ServiceStopEndsTheQuery) {
  Add(2, 200);
  // The service stop cannot be undone: in a child.
  EXPECT_EXIT(
      {
        StopZARN_Service();
        int rc = source.Query(&base, nullptr, &result, ZrClassId(200, 0));
        std::_Exit(rc == -2000 && result.GetNum() == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
