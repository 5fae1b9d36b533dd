// Tests of the task scheduler on a clock of the test's own: task states and
// transitions, the order of the list, hand-out and return with intervals
// counted from the end of a run, the replacement rule, and the background
// thread that runs the tasks, looks at the list by itself and stops.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zrport.h"
#include "zrsched.h"

namespace {

// The wall clock of the door, set by the test; local time is universal time
// until the clock goes and the time zone is put back.
class SchedulerClock {
 public:
  SchedulerClock() {
    const char* zone = std::getenv("TZ");
    if (zone != nullptr) zone_ = zone;
    hadZone_ = zone != nullptr;
    setenv("TZ", "UTC", 1);
    tzset();
    now_ = kStart;
    previous_ = zrport::SetClockFunction(&Now);
  }
  ~SchedulerClock() {
    zrport::SetClockFunction(previous_);
    if (hadZone_) setenv("TZ", zone_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  static void Set(std::time_t now) { now_ = now; }
  static std::time_t Get() { return now_; }
  static constexpr std::time_t kStart = 1704888000;  // 2024-01-10 12:00:00

 private:
  static std::time_t Now() { return now_; }
  static std::atomic<std::time_t> now_;
  zrport::ClockFunction previous_;
  std::string zone_;
  bool hadZone_ = false;
};
std::atomic<std::time_t> SchedulerClock::now_{0};

ZrDateTime At(std::time_t when) {
  std::tm fields{};
  gmtime_r(&when, &fields);
  ZrDateTime at;
  at.date.year = static_cast<int16_t>(fields.tm_year + 1900);
  at.date.month = static_cast<signed char>(fields.tm_mon + 1);
  at.date.day = static_cast<signed char>(fields.tm_mday);
  at.time.hour = static_cast<signed char>(fields.tm_hour);
  at.time.minute = static_cast<signed char>(fields.tm_min);
  at.time.second = static_cast<signed char>(fields.tm_sec);
  return at;
}

ZrDateTime Interval(int years, int months, int days, int hours, int minutes, int seconds) {
  ZrDateTime interval = ZrDateTime::Null();
  interval.date.year = static_cast<int16_t>(years);
  interval.date.month = static_cast<signed char>(months);
  interval.date.day = static_cast<signed char>(days);
  interval.time.hour = static_cast<signed char>(hours);
  interval.time.minute = static_cast<signed char>(minutes);
  interval.time.second = static_cast<signed char>(seconds);
  return interval;
}

const ZrDateTime kOnce = Interval(0, 0, 0, 0, 0, 0);

// The log of what the tasks did, shared with the background thread.
struct Log {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> runs;
  std::vector<std::string> deleted;

  void Add(std::vector<std::string>& list, const std::string& text) {
    std::lock_guard<std::mutex> guard(mutex);
    list.push_back(text);
    changed.notify_all();
  }
  // Waits (at most 30 s) until `count` runs are logged.
  bool WaitForRuns(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return runs.size() >= count; });
  }
  std::vector<std::string> Runs() {
    std::lock_guard<std::mutex> guard(mutex);
    return runs;
  }
};

// A task that logs its runs (with the clock) and finishes after `runs`
// runs; 0 runs: it never finishes by itself.
class LogTask : public ZrTask {
 public:
  LogTask(Log& log, std::string name, int runs = 1, std::time_t runTakes = 0)
      : log_(log), name_(std::move(name)), finishAfter_(runs), runTakes_(runTakes) {}
  ~LogTask() override { log_.Add(log_.deleted, name_); }
  int Run() override {
    ++done_;
    log_.Add(log_.runs, name_ + "@" + std::to_string(SchedulerClock::Get() - SchedulerClock::kStart));
    if (runTakes_ != 0) SchedulerClock::Set(SchedulerClock::Get() + runTakes_);
    if (finishAfter_ != 0 && done_ >= finishAfter_) GetState()->SetState(ZrTaskFinished);
    return result;
  }
  ZrString GetName() override { return ZrString(name_.substr(0, name_.find('#')).c_str()); }
  int result = 0;

 private:
  Log& log_;
  std::string name_;
  int finishAfter_;
  std::time_t runTakes_;
  int done_ = 0;
};

std::string Name(ZrTask* task) { return task != nullptr ? task->GetName().StrGet() : "<none>"; }

}  // namespace

TEST(Task, Transitions) {
  struct Case {
    int32_t from;
    int (ZrTask::*transition)();
    int result;
    int32_t to;
  } cases[] = {
      {ZrTaskActive, &ZrTask::SetWaiting, 0, ZrTaskWaiting},      {ZrTaskNew, &ZrTask::SetWaiting, -3501, ZrTaskNew},
      {ZrTaskWaiting, &ZrTask::SetActive, 0, ZrTaskActive},       {ZrTaskActive, &ZrTask::SetActive, -3501, ZrTaskActive},
      {ZrTaskActive, &ZrTask::Suspend, 0, ZrTaskSuspended},       {ZrTaskWaiting, &ZrTask::Suspend, -3501, ZrTaskWaiting},
      {ZrTaskSuspended, &ZrTask::Resume, 0, ZrTaskActive},        {ZrTaskCancelled, &ZrTask::Resume, -3501, ZrTaskCancelled},
      {ZrTaskWaiting, &ZrTask::Cancel, 0, ZrTaskCancelled},       {ZrTaskFinished, &ZrTask::Cancel, 0, ZrTaskFinished},
      {ZrTaskSuspended, &ZrTask::Cancel, 0, ZrTaskCancelled},
  };
  Log log;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
    LogTask task(log, "t");
    task.GetState()->SetState(c.from);
    EXPECT_EQ(c.result, (task.*c.transition)());
    EXPECT_EQ(c.to, task.GetState()->GetState());
  }
  class Plain : public ZrTask {
    int Run() override { return 0; }
  } plain;
  EXPECT_STREQ("unknown", plain.GetName().StrGet());
  EXPECT_EQ(ZrTaskNew, plain.GetState()->GetState());
}

TEST(TaskListEntry, IntervalSeconds) {
  struct Case {
    ZrDateTime interval;
    int64_t seconds;
  } cases[] = {
      {Interval(0, 1, 1, 0, 0, 0), 31 * 86400}, {Interval(1, 0, 0, 0, 0, 0), 360 * 86400},
      {Interval(0, 0, 0, 1, 2, 3), 3723},       {Interval(0, 0, 0, 0, 0, 0), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.seconds, ZrTaskListEntry::IntervalSeconds(c.interval));
}

TEST(Scheduler, HandsOutByDueTimeInScheduleOrder) {
  SchedulerClock clock;
  Log log;
  ZrScheduler scheduler;
  const std::time_t t = SchedulerClock::kStart;
  EXPECT_EQ(1, scheduler.NothingDue());  // empty
  scheduler.Schedule(new LogTask(log, "c"), At(t + 3), kOnce, 0);
  scheduler.Schedule(new LogTask(log, "a1"), At(t + 1), kOnce, 0);
  scheduler.Schedule(new LogTask(log, "b"), At(t + 2), kOnce, 0);
  scheduler.Schedule(new LogTask(log, "a2"), At(t + 1), kOnce, 0);
  EXPECT_EQ(1, scheduler.NothingDue());  // the first is in the future
  SchedulerClock::Set(t + 1);
  EXPECT_EQ(0, scheduler.NothingDue());
  scheduler.Schedule(new LogTask(log, "first"), At(t - 5), kOnce, 0);  // earlier than all: the head
  std::string order;
  SchedulerClock::Set(t + 10);
  for (int i = 0; i < 5; ++i) {
    ZrTask* task = scheduler.NextTask();
    order += Name(task) + " ";
    EXPECT_EQ(ZrTaskActive, task->GetState()->GetState());  // a new task becomes active
    task->GetState()->SetState(ZrTaskFinished);
    scheduler.TaskDone();
  }
  EXPECT_EQ("first a1 a2 b c ", order);
  EXPECT_EQ(5u, log.deleted.size());  // finished tasks are dropped
  EXPECT_EQ(1, scheduler.NothingDue());
}

TEST(Scheduler, IntervalCountsFromTheEndOfTheRun) {
  SchedulerClock clock;
  Log log;
  ZrScheduler scheduler;
  const std::time_t t = SchedulerClock::kStart;
  scheduler.Schedule(new LogTask(log, "repeat", 0), At(t), Interval(0, 0, 0, 0, 0, 10), 0);
  ZrTask* task = scheduler.NextTask();
  ASSERT_EQ("repeat", Name(task));
  SchedulerClock::Set(t + 5);  // the run took five seconds
  scheduler.TaskDone();
  EXPECT_EQ(ZrTaskWaiting, task->GetState()->GetState());
  SchedulerClock::Set(t + 14);
  EXPECT_EQ(1, scheduler.NothingDue());
  SchedulerClock::Set(t + 15);
  EXPECT_EQ(0, scheduler.NothingDue());
  EXPECT_EQ(task, scheduler.NextTask());
  EXPECT_EQ(ZrTaskActive, task->GetState()->GetState());  // waiting becomes active again

  // One month and one day later: 31 x 86400 seconds.
  scheduler.TaskDone();
  ZrTask* monthly = new LogTask(log, "monthly", 0);
  scheduler.Schedule(monthly, At(t), Interval(0, 1, 1, 0, 0, 0), 0);
  EXPECT_EQ(monthly, scheduler.NextTask());
  scheduler.TaskDone();
  SchedulerClock::Set(t + 15 + 31 * 86400 - 1);
  EXPECT_EQ(task, scheduler.NextTask());  // the ten-second task was due long ago
  scheduler.TaskDone();
  EXPECT_EQ(1, scheduler.NothingDue());   // the monthly one is a second away
  SchedulerClock::Set(t + 15 + 31 * 86400);
  EXPECT_EQ(0, scheduler.NothingDue());
  EXPECT_EQ(monthly, scheduler.NextTask());
}

TEST(Scheduler, ReplaceCancelsOneTaskOfTheSameName) {
  SchedulerClock clock;
  Log log;
  ZrScheduler scheduler;
  const std::time_t t = SchedulerClock::kStart;
  auto* running = new LogTask(log, "job#running");
  auto* ahead = new LogTask(log, "job#ahead");
  auto* behind = new LogTask(log, "job#behind");
  scheduler.Schedule(running, At(t), kOnce, 0);
  scheduler.Schedule(ahead, At(t + 10), kOnce, 0);
  scheduler.Schedule(behind, At(t + 30), kOnce, 0);
  ASSERT_EQ(running, scheduler.NextTask());

  // The running one goes first, and only one is cancelled.
  scheduler.Schedule(new LogTask(log, "job#new1"), At(t + 20), kOnce, 1);
  EXPECT_EQ(ZrTaskCancelled, running->GetState()->GetState());
  EXPECT_EQ(ZrTaskNew, ahead->GetState()->GetState());
  // Then the waiting one ahead of the new entry; the one behind it is not
  // looked at.
  scheduler.Schedule(new LogTask(log, "job#new2"), At(t + 20), kOnce, 1);
  EXPECT_EQ(ZrTaskCancelled, ahead->GetState()->GetState());
  EXPECT_EQ(ZrTaskNew, behind->GetState()->GetState());
  scheduler.Schedule(new LogTask(log, "other"), At(t + 40), kOnce, 1);
  EXPECT_EQ(ZrTaskNew, behind->GetState()->GetState());

  // A cancelled task stays scheduled and is handed out again.
  scheduler.TaskDone();
  SchedulerClock::Set(t + 5);
  EXPECT_EQ(running, scheduler.NextTask());
  EXPECT_EQ(ZrTaskCancelled, running->GetState()->GetState());
  running->GetState()->SetState(ZrTaskFinished);
  scheduler.TaskDone();
  EXPECT_EQ(std::vector<std::string>{"job#running"}, log.deleted);
}

TEST(Scheduler, TakeErrorClears) {
  SchedulerClock clock;
  class Refusing : public ZrTask {
   public:
    int Run() override { return 0; }
    int SetActive() override { return -7; }
  };
  ZrScheduler scheduler;
  auto* task = new Refusing;
  task->GetState()->SetState(ZrTaskWaiting);
  scheduler.Schedule(task, At(SchedulerClock::kStart), kOnce, 0);
  EXPECT_EQ(task, scheduler.NextTask());
  EXPECT_EQ(-7, scheduler.TakeError());
  EXPECT_EQ(0, scheduler.TakeError());
}

TEST(Scheduler, BackgroundThreadRunsTasks) {
  SchedulerClock clock;
  Log log;
  ZrScheduler scheduler;
  EXPECT_EQ(0, scheduler.Stop());  // never started: nothing
  const std::time_t t = SchedulerClock::kStart;
  ASSERT_EQ(0, scheduler.Start());
  EXPECT_EQ(0, scheduler.Start());  // started already

  // Runs once and is dropped; stays active and runs again while nothing
  // else is due; runs no earlier than its due time.
  scheduler.Schedule(new LogTask(log, "once"), At(t), kOnce, 0);
  ASSERT_TRUE(log.WaitForRuns(1));
  scheduler.Schedule(new LogTask(log, "thrice", 3), At(t), kOnce, 0);
  ASSERT_TRUE(log.WaitForRuns(4));
  scheduler.Schedule(new LogTask(log, "later"), At(t + 60), kOnce, 0);
  // Nobody signals the thread: it looks at the list by itself.
  SchedulerClock::Set(t + 61);
  ASSERT_TRUE(log.WaitForRuns(5));
  EXPECT_EQ((std::vector<std::string>{"once@0", "thrice@0", "thrice@0", "thrice@0", "later@61"}), log.Runs());

  // A failing run keeps its result; the task stays scheduled.
  auto* failing = new LogTask(log, "failing", 0);
  failing->result = -9;
  scheduler.Schedule(failing, At(t + 61), Interval(0, 0, 1, 0, 0, 0), 0);
  ASSERT_TRUE(log.WaitForRuns(6));
  for (int i = 0; i < 30000 && failing->GetState()->GetResult() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(-9, failing->GetState()->GetResult());
  scheduler.Schedule(new LogTask(log, "pending", 0), At(t + 100000), kOnce, 0);
  EXPECT_EQ(0, scheduler.Stop());  // waits for the thread, deletes what is left
  {
    std::lock_guard<std::mutex> guard(log.mutex);
    EXPECT_EQ((std::vector<std::string>{"once", "thrice", "later", "failing", "pending"}), log.deleted);
  }
  EXPECT_EQ(ZrScheduler::kNotStarted, scheduler.GetSchedulerState());
  ASSERT_EQ(0, scheduler.Start());  // and again
  scheduler.Schedule(new LogTask(log, "again"), At(t), kOnce, 0);
  ASSERT_TRUE(log.WaitForRuns(7));
}

TEST(Scheduler, ThreadLooksAtTheListWithoutBeingWoken) {
  SchedulerClock clock;
  Log log;
  ZrScheduler scheduler;
  const std::time_t t = SchedulerClock::kStart;
  scheduler.Schedule(new LogTask(log, "later"), At(t + 60), kOnce, 0);
  ASSERT_EQ(0, scheduler.Start());
  // Let the thread take the signal of Schedule and go back to waiting; the
  // clock then moves on with nobody waking it.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  SchedulerClock::Set(t + 60);
  ASSERT_TRUE(log.WaitForRuns(1));
  EXPECT_EQ(std::vector<std::string>{"later@60"}, log.Runs());
}

// A stop that comes in while the background thread takes a task is kept:
// the thread does not make the scheduler "started" again, the task is not
// run, and the stop deletes it with the others.
TEST(Scheduler, StopRacingATakeIsKept) {
  SchedulerClock clock;

  // Records the scheduler state that each change made by the background
  // thread after the stop began leaves behind.
  class Recording : public ZrScheduler {
   public:
    int ChangeHook() override {
      if (std::this_thread::get_id() == background.load()) {
        std::lock_guard<std::mutex> guard(mutex);
        seen.push_back(GetSchedulerState());
      }
      return 0;
    }
    std::atomic<std::thread::id> background{};
    std::mutex mutex;
    std::vector<int32_t> seen;
  };

  // While the background thread takes it, asks the test to stop the
  // scheduler and waits until the stop has begun.
  class Racing : public ZrTask {
   public:
    Racing(Recording& scheduler, std::atomic<int>& runs, std::atomic<bool>& deleted)
        : scheduler_(scheduler), runs_(runs), deleted_(deleted) {}
    ~Racing() override { deleted_ = true; }
    int Run() override {
      if (taking) ++runs_;
      return 0;
    }
    ZrTaskState* GetState() override {
      if (armed.exchange(false)) {
        scheduler_.background = std::this_thread::get_id();
        taking = true;
        while (scheduler_.GetSchedulerState() != ZrScheduler::kStopping) std::this_thread::yield();
      }
      return ZrTask::GetState();
    }
    std::atomic<bool> armed{false};
    std::atomic<bool> taking{false};

   private:
    Recording& scheduler_;
    std::atomic<int>& runs_;
    std::atomic<bool>& deleted_;
  };

  const int32_t taken[] = {ZrTaskNew, ZrTaskWaiting};
  for (int32_t from : taken) {
    for (int round = 0; round < 50; ++round) {
      SCOPED_TRACE(testing::Message() << "task state " << from << ", round " << round);
      Recording scheduler;
      std::atomic<int> runs{0};
      std::atomic<bool> deleted{false};
      auto* task = new Racing(scheduler, runs, deleted);
      task->GetState()->SetState(from);
      scheduler.Schedule(task, At(SchedulerClock::kStart), kOnce, 0);
      task->armed = true;
      ASSERT_EQ(0, scheduler.Start());
      while (!task->taking) std::this_thread::yield();
      EXPECT_EQ(0, scheduler.Stop());
      EXPECT_EQ(0, runs.load());
      EXPECT_TRUE(deleted.load());
      EXPECT_EQ(ZrScheduler::kNotStarted, scheduler.GetSchedulerState());
      std::lock_guard<std::mutex> guard(scheduler.mutex);
      for (int32_t state : scheduler.seen) EXPECT_EQ(ZrScheduler::kStopping, state);
    }
  }
}
