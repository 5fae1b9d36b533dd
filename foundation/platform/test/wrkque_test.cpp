// Work queues with real worker threads: inline units without workers (and
// their nested submissions), order and length with one worker, shutdown
// with queued units, removing a worker, two workers at once, destruction
// waiting for the workers, and the concurrency helper's results.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "childprocess.h"
#include "platformfixture.h"
#include "testconfig.h"
#include "zrassert.h"
#include "zrport.h"
#include "zrtls.h"
#include "zrwrkque.h"

namespace {

// A unit that records its runs and discards, optionally waiting at a gate.
class Unit : public ZrWorkUnit {
 public:
  explicit Unit(std::string unitName, std::atomic<bool>* gate = nullptr) : name(std::move(unitName)), gate_(gate) {}
  // Each field is written before the flag that announces it: executedIn and seenQueue are set
  // before running, and the name is in order before executed. A test that has seen a flag may
  // therefore read what was written ahead of it. A gated unit stops after running is set, which
  // lets a test hold a worker inside Execute. The wait is bounded by 30, after which the unit
  // carries on as if the gate had opened.
  void Execute(ZrWorkQueue* queue) override {
    executedIn = gettid();
    seenQueue = queue;
    running = true;
    if (gate_ != nullptr) WaitUntil([this] { return gate_->load(); }, 30);
    {
      std::lock_guard<std::mutex> guard(orderMutex);
      order.push_back(name);
    }
    executed = true;
  }
  void Discard(ZrWorkQueue*) override { ++discarded; }

  std::string name;
  std::atomic<pid_t> executedIn{0};
  ZrWorkQueue* seenQueue = nullptr;
  std::atomic<bool> running{false}, executed{false};
  std::atomic<int> discarded{0};
  // Static, so all units of all tests share one list; a test that compares it has to clear it
  // first.
  static std::mutex orderMutex;
  static std::vector<std::string> order;

 private:
  // Not owned: the flag has to outlive the run of the unit. Null means the unit runs straight
  // through.
  std::atomic<bool>* gate_;
};
std::mutex Unit::orderMutex;
std::vector<std::string> Unit::order;

TEST(WorkQueue, WithoutWorkersUnitsRunInlineAndMaySubmitAgain) {
  int data = 0;
  ZrWorkQueue* queue = ZrWorkQueue::Create(0, &data);
  ASSERT_NE(queue, nullptr);
  EXPECT_EQ(queue->GetWorkerCount(), 0);
  EXPECT_EQ(queue->GetUserData(), &data);
  Unit plain("plain");
  EXPECT_EQ(queue->Submit(&plain), 0);
  EXPECT_TRUE(plain.executed);  // before Submit returned
  EXPECT_EQ(plain.executedIn, gettid());
  EXPECT_EQ(plain.seenQueue, queue);

  // A unit that submits to its own queue and asks its length, under the
  // queue's lock.
  struct Nesting : ZrWorkUnit {
    // Submitting and asking the length from inside Execute would hang here if the queue's lock
    // could not be taken again by the thread that holds it.
    void Execute(ZrWorkQueue* queue) override {
      inner = queue->Submit(&nested);
      length = queue->GetLength();
    }
    void Discard(ZrWorkQueue*) override {}
    Unit nested{"nested"};
    // Both start at 1, so the zeros expected later can only come from the calls in Execute.
    int inner = 1, length = 1;
  } nesting;
  EXPECT_EQ(queue->Submit(&nesting), 0);
  EXPECT_EQ(nesting.inner, 0);
  EXPECT_TRUE(nesting.nested.executed);
  EXPECT_EQ(nesting.length, 0);
  EXPECT_EQ(queue->GetLength(), 0);
  EXPECT_EQ(queue->RemoveWorker(), 0);  // the stop unit runs inline and does nothing
  queue->Release();
}

TEST(WorkQueue, OneWorkerRunsUnitsInOrderInItsThread) {
  Unit::order.clear();
  ZrWorkQueue* queue = ZrWorkQueue::Create(1, nullptr);
  EXPECT_EQ(queue->GetWorkerCount(), 1);
  std::atomic<bool> gate{false};
  Unit first("first", &gate), second("second"), third("third");
  ASSERT_EQ(queue->Submit(&first), 0);
  // The worker must have taken the first unit before the others are submitted; otherwise it could
  // still be queued and the length below would be 3, not 2.
  ASSERT_TRUE(WaitUntil([&] { return first.running.load(); }));
  ASSERT_EQ(queue->Submit(&second), 0);
  ASSERT_EQ(queue->Submit(&third), 0);
  // The length counts waiting units only: second and third, not the one held at its gate.
  EXPECT_EQ(queue->GetLength(), 2);
  EXPECT_FALSE(second.executed);
  gate = true;
  EXPECT_TRUE(WaitUntil([&] { return third.executed.load(); }));
  EXPECT_EQ(queue->GetLength(), 0);
  // Read without orderMutex: the last unit pushed its name before it set executed, and no other
  // unit is left to run.
  EXPECT_EQ(Unit::order, (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_NE(first.executedIn, gettid());
  EXPECT_EQ(second.executedIn.load(), first.executedIn.load());
  queue->Release();
}

TEST(WorkQueue, ShutdownDiscardsQueuedUnitsAndRefusesMore) {
  ZrWorkQueue* queue = ZrWorkQueue::Create(1, nullptr);
  std::atomic<bool> gate{false};
  Unit busy("busy", &gate), queued1("queued1"), queued2("queued2"), late("late");
  ASSERT_EQ(queue->Submit(&busy), 0);
  // Without this wait the shutdown could find the unit still queued and discard it, and
  // busy.discarded would be 1.
  ASSERT_TRUE(WaitUntil([&] { return busy.running.load(); }));
  ASSERT_EQ(queue->Submit(&queued1), 0);
  ASSERT_EQ(queue->Submit(&queued2), 0);
  // Returns while the busy unit is still held at its gate, so a shutdown does not wait for running
  // units; the destructor does.
  EXPECT_EQ(queue->Shutdown(), 0);
  EXPECT_EQ(queued1.discarded, 1);
  EXPECT_EQ(queued2.discarded, 1);
  EXPECT_EQ(busy.discarded, 0);
  EXPECT_EQ(queue->GetLength(), -1);
  EXPECT_EQ(queue->Submit(&late), -1);
  EXPECT_FALSE(late.executed);
  gate = true;  // the busy unit runs to its end
  EXPECT_TRUE(WaitUntil([&] { return busy.executed.load(); }));
  delete queue;  // waits for the worker
  EXPECT_FALSE(queued1.executed || queued2.executed);
}

TEST(WorkQueue, RemoveWorkerEndsOneWorker) {
  ZrWorkQueue* queue = ZrWorkQueue::Create(2, nullptr);
  EXPECT_EQ(queue->GetWorkerCount(), 2);
  EXPECT_EQ(queue->RemoveWorker(), 0);
  // The call only asks a worker to stop, and the count falls once one has done so, hence the
  // polling. AddWorker below is counted by the time it returns.
  EXPECT_TRUE(WaitUntil([&] { return queue->GetWorkerCount() == 1; }));
  queue->AddWorker();
  EXPECT_EQ(queue->GetWorkerCount(), 2);
  queue->Release();
}

TEST(WorkQueue, TwoWorkersTakeUnitsAtOnce) {
  ZrWorkQueue* queue = ZrWorkQueue::Create(2, nullptr);
  std::atomic<bool> gate{false};
  Unit a("a", &gate), b("b", &gate);
  ASSERT_EQ(queue->Submit(&a), 0);
  ASSERT_EQ(queue->Submit(&b), 0);
  // A single worker would stay at the gate inside the first unit, and the other would not start
  // while the gate is closed.
  EXPECT_TRUE(WaitUntil([&] { return a.running && b.running; }));  // both inside together
  EXPECT_NE(a.executedIn.load(), b.executedIn.load());
  gate = true;
  EXPECT_TRUE(WaitUntil([&] { return a.executed && b.executed; }));
  queue->Release();
}

TEST(WorkQueue, DestructionWaitsForTheWorkers) {
  ZrWorkQueue* queue = ZrWorkQueue::Create(1, nullptr);
  std::atomic<bool> gate{false}, deleted{false};
  Unit busy("busy", &gate), queued("queued");
  ASSERT_EQ(queue->Submit(&busy), 0);
  ASSERT_TRUE(WaitUntil([&] { return busy.running.load(); }));
  ASSERT_EQ(queue->Submit(&queued), 0);
  // The delete blocks until the busy unit ends, so it needs its own thread; this one has to stay
  // free to open the gate.
  std::thread deleter([&] {
    delete queue;
    deleted = true;
  });
  // Gives the deleter 50 ms to get into the destructor; a destructor that did not wait would have
  // set deleted by then.
  usleep(50000);
  EXPECT_FALSE(deleted);
  gate = true;
  deleter.join();
  EXPECT_TRUE(busy.executed);
  EXPECT_FALSE(queued.executed);  // stopped: not run,
  EXPECT_EQ(queued.discarded, 0);  // and not discarded by the destructor
}

// A unit that reports its code through the concurrency helper.
class Calculation : public ZrWorkUnit {
 public:
  // Takes the result object open at this moment, so CalculateConcurrently must have been called
  // before the unit is built.
  Calculation(int code, bool report) : code_(code), report_(report) { result = ZrConcurrencyHelper::GetResultObject(); }
  void Execute(ZrWorkQueue*) override {
    // The 10 ms make it likely that the caller is already waiting in CalculateResult when the code
    // arrives.
    usleep(10000);
    if (report_) ZrConcurrencyHelper::SetResult(result, code_);
  }
  void Discard(ZrWorkQueue*) override {}

 private:
  int code_;
  bool report_;
};

TEST(ConcurrencyHelper, ResultComesFromTheWorkerOrTheCaller) {
  ZrWorkQueue* queue = ZrWorkQueue::Create(1, nullptr);
  struct Case {
    int code;
    int own;
    // A worker's code other than 0 wins, otherwise the caller's own code counts: 0 with -7 gives
    // -7, -2030 with -7 gives -2030, and 5 with 0 gives 5.
    int expected;
  } cases[] = {{0, -7, -7}, {-2030, -7, -2030}, {5, 0, 5}};
  for (const Case& c : cases) {
    EXPECT_EQ(ZrConcurrencyHelper::IsConcurrent(), 0);
    ZrConcurrencyHelper::CalculateConcurrently();
    EXPECT_EQ(ZrConcurrencyHelper::IsConcurrent(), 1);
    ZrResult* result = ZrConcurrencyHelper::GetResultObject();
    ASSERT_NE(result, nullptr);
    // -4103 is the value of a slot nobody has reported to yet.
    EXPECT_EQ(result->result, -4103);
    EXPECT_STREQ(result->condition->GetName(), "ConcurrencyHelper");
    EXPECT_EQ(ZrTLS::GetThreadLocalStorage()->concurrencyResult, result);
    Calculation unit(c.code, true);
    ASSERT_EQ(queue->Submit(&unit), 0);
    EXPECT_EQ(result->handledParallel, 1);
    EXPECT_EQ(ZrConcurrencyHelper::CalculateResult(c.own), c.expected) << c.code;
    // CalculateResult has closed the slot, so the next round can open one without raising the
    // assertion.
    EXPECT_EQ(ZrConcurrencyHelper::GetResultObject(), nullptr);
  }
  EXPECT_EQ(ZrConcurrencyHelper::CalculateResult(-3), -3);  // no result object: the own code
  queue->Release();
}

// A submission whose queue item cannot be made leaves the unit unqueued and
// its result slot unmarked, so the caller's wait returns at once with the
// slot's unset code instead of waiting for a worker that never takes the
// unit.
TEST(ConcurrencyHelper, ASubmissionWithoutMemoryLeavesNothingToWaitFor) {
  ChildReport report = RunInChild([] {
    ZrWorkQueue* queue = ZrWorkQueue::Create(1, nullptr);
    ZrConcurrencyHelper::CalculateConcurrently();
    ZrResult* result = ZrConcurrencyHelper::GetResultObject();
    Calculation unit(5, true);
    zrport::FailNextAllocations(1);  // the queue item
    const int submitted = queue->Submit(&unit);
    zrport::FailNextAllocations(0);
    const int marked = result->handledParallel;
    const int calculated = ZrConcurrencyHelper::CalculateResult(submitted);
    const int length = queue->GetLength();
    queue->Release();
    return ChildReport{{"submit", std::to_string(submitted)},
                       {"marked", std::to_string(marked)},
                       {"result", std::to_string(calculated)},
                       {"length", std::to_string(length)}};
  }, 10);
  EXPECT_EQ(report, (ChildReport{{"submit", "-2030"}, {"marked", "0"}, {"result", "-4103"}, {"length", "0"}}));
}

TEST(ConcurrencyHelper, InlineUnitWithoutResultGives4103WithoutWaiting) {
  ZrWorkQueue* queue = ZrWorkQueue::Create(0, nullptr);
  ZrConcurrencyHelper::CalculateConcurrently();
  Calculation unit(0, false);
  ASSERT_EQ(queue->Submit(&unit), 0);
  EXPECT_EQ(ZrConcurrencyHelper::GetResultObject()->handledParallel, 0);
  // The unit ran inline and handledParallel stayed 0, so there is no worker to wait for and the
  // untouched -4103 is returned, although the caller's own code is 0.
  EXPECT_EQ(ZrConcurrencyHelper::CalculateResult(0), -4103);
  ZrConcurrencyHelper::SetResult(nullptr, 1);  // nothing happens
  queue->Release();
}

TEST(ConcurrencyHelper, OpeningTwiceRaisesTheAssertion) {
  AssertCapture assertions;
  ZrConcurrencyHelper::CalculateConcurrently();
  ZrResult* first = ZrConcurrencyHelper::GetResultObject();
  ZrConcurrencyHelper::CalculateConcurrently();
  // The captured assertion does not stop the call: it goes on and puts a second object in place of
  // the first.
  EXPECT_EQ(AssertCapture::Last(), "res == 0@src\\zrwrkque:86");
  EXPECT_NE(ZrConcurrencyHelper::GetResultObject(), first);
  delete first;  // a unit could still hold it: the helper leaves it alone
  EXPECT_EQ(ZrConcurrencyHelper::CalculateResult(0), -4103);
}

TEST(WorkUnit, HandledParallelMarksOnlyAnExistingSlot) {
  Unit unit("u");
  unit.HandledParallel();  // no slot: nothing
  ZrResult result;
  unit.result = &result;
  unit.HandledParallel();
  EXPECT_EQ(result.handledParallel, 1);
}

}  // namespace
