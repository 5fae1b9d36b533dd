// Jobs and job lists: completion on the counting condition, delivery to the
// exact waiter before the one waiting for any job, ready jobs taken later,
// aborting everything, the moves of DestructiveCopyFrom and the received
// jobs handed back for reuse.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "job.h"
#include "zrcond.h"
#include "zrcrits.h"
#include "zrmemfile.h"

namespace {

MemFile* DataOf(const std::string& text) {
  auto* data = new MemFile(0, 64);
  data->Put(reinterpret_cast<const unsigned char*>(text.data()), 0, static_cast<int32_t>(text.size()));
  return data;
}

std::string TextOf(MemFile* data) {
  if (data == nullptr) return "";
  uint32_t length = static_cast<uint32_t>(data->GetSize());
  const unsigned char* bytes = data->GetPtr(0, &length);
  return bytes == nullptr ? "" : std::string(reinterpret_cast<const char*>(bytes), length);
}

// A received job of `text` with its identifiers and all of it counted.
CommJob* Received(uint32_t jobId, uint32_t secondId, const std::string& text) {
  auto* job = new CommJob(nullptr, DataOf(text));
  job->jobId = jobId;
  job->secondId = secondId;
  job->position = static_cast<uint32_t>(text.size());
  job->Start();
  job->position = static_cast<uint32_t>(text.size());
  return job;
}

class JobListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lock_ = ZrCritSect::MakeImplementation("readCS");
    ASSERT_NE(lock_, nullptr);
    list_ = new CommJobList(lock_);
  }
  void TearDown() override {
    delete list_;
    delete lock_;
    for (Condition* condition : conditions_) delete condition;
  }

  // A caller's job waiting for (jobId, secondId), on a condition of its own.
  CommJob* Waiter(uint32_t jobId, uint32_t secondId) {
    Condition* condition = Condition::MakeCondition("TLS Cond");
    conditions_.push_back(condition);
    auto* job = new CommJob(condition, nullptr);
    job->jobId = jobId;
    job->secondId = secondId;
    job->Start();
    lock_->Begin();
    list_->Waiting().Append(job);
    lock_->Exit();
    return job;
  }
  static void Free(CommJob* job) { CommJob::DeleteWithData(job); }

  ZrCritSect* lock_ = nullptr;
  CommJobList* list_ = nullptr;
  std::vector<Condition*> conditions_;
};

TEST(Job, StatesAndTheirTexts) {
  struct Case { int32_t state; const char* text; } cases[] = {
      {0, "initialized"}, {1, "running"}, {2, "finished"}, {3, "aborted"}, {4, "timed out"},
      {7, "unknown!"},    {-1, "unknown!"}};
  for (const Case& c : cases) EXPECT_STREQ(Job::StrStatus(c.state), c.text) << c.state;

  Job job(nullptr);
  EXPECT_EQ(job.GetState(), Job::kInitialized);
  EXPECT_EQ(job.Start(), 0);
  EXPECT_EQ(job.GetState(), Job::kRunning);
  EXPECT_EQ(job.Abort(-2506), 0);  // no condition to signal
  EXPECT_EQ(job.GetState(), Job::kAborted);
  EXPECT_EQ(job.GetResult(), -2506);
  EXPECT_EQ(job.Finish(), 0);
  EXPECT_EQ(job.GetState(), Job::kFinished);
  EXPECT_EQ(job.GetResult(), 0);
  EXPECT_EQ(job.WaitForCompletion(), -2530);  // no condition: nothing could wake a waiter
  EXPECT_EQ(job.ResetCompletion(), 0);
}

TEST(Job, CompletionCountsSignals) {
  Condition* condition = Condition::MakeCondition("job");
  ASSERT_NE(condition, nullptr);
  Job job(condition);
  EXPECT_EQ(job.Finish(), 1);
  EXPECT_EQ(job.WaitForCompletion(), 0);  // finished before the wait: at once
  EXPECT_EQ(job.ResetCompletion(), 0);
  // After the reset the wait blocks until the next signal.
  std::atomic<bool> woken{false};
  std::thread waiter([&] {
    job.WaitForCompletion();
    woken = true;
  });
  EXPECT_EQ(condition->Wait(0, 100), -2057);  // nothing signalled yet
  EXPECT_FALSE(woken.load());
  job.Abort(-2510);
  waiter.join();
  EXPECT_TRUE(woken.load());
  EXPECT_EQ(job.GetResult(), -2510);
  delete condition;
}

// The transport's completion signal counts, times out and wakes as the
// platform's condition does; the cases run against both.
TEST(JobCondition, CountsTimesOutAndWakesAsThePlatformsConditionDoes) {
  struct Maker { const char* name; Condition* (*make)(const char*); } makers[] = {
      {"platform", &Condition::MakeCondition}, {"transport", &MakeJobCondition}};
  for (const Maker& maker : makers) {
    SCOPED_TRACE(maker.name);
    Condition* condition = maker.make("JobsCond");
    ASSERT_NE(condition, nullptr);
    EXPECT_EQ(condition->Set(), 1);
    EXPECT_EQ(condition->Set(), 2);
    EXPECT_EQ(condition->Wait(0, ZR_WAIT_FOREVER), 0);  // signalled: at once, nothing taken
    EXPECT_EQ(condition->Clear(), 1);
    EXPECT_EQ(condition->Clear(), 0);
    EXPECT_EQ(condition->Clear(), -1);
    EXPECT_EQ(condition->Clear(), -1);  // below 0: refused, the value stays -1
    EXPECT_EQ(condition->Set(), 0);
    EXPECT_EQ(condition->Wait(0, 50), -2057);
    // A wait that keeps the lock returns holding it; Unlock gives it up.
    EXPECT_EQ(condition->Set(), 1);
    EXPECT_EQ(condition->Wait(1, 50), 0);
    EXPECT_EQ(condition->Unlock(), 1);
    EXPECT_EQ(condition->Clear(), 0);
    // Waiters asleep without a limit and with one are all woken by one Set.
    std::atomic<int> woken{0};
    std::thread forever([&] {
      if (condition->Wait(0, ZR_WAIT_FOREVER) == 0) ++woken;
    });
    std::thread limited([&] {
      if (condition->Wait(0, 60000) == 0) ++woken;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(condition->Set(), 1);
    forever.join();
    limited.join();
    EXPECT_EQ(woken.load(), 2);
    delete condition;
  }
}

// A waiter deletes its condition as soon as its wait ends, as a thread
// that finishes with its job does; the Set that woke it may still be
// running. Clean under AddressSanitizer only when the Set touches nothing of
// the condition once it has given the lock up.
TEST(JobCondition, AWaiterMayDeleteTheConditionAsSoonAsItIsWoken) {
  for (int round = 0; round < 2000; ++round) {
    Condition* condition = MakeJobCondition("ZrCommunication");
    ASSERT_NE(condition, nullptr);
    std::thread setter([condition] { condition->Set(); });
    ASSERT_EQ(condition->Wait(0, ZR_WAIT_FOREVER), 0);
    delete condition;
    setter.join();
  }
}

TEST(CommJob, DataIdentifiersAndStart) {
  CommJob job(100);
  ASSERT_NE(job.GetData(), nullptr);
  EXPECT_EQ(job.GetData()->GetCapacity(), 128);  // 100 bytes in segments of 64
  EXPECT_EQ(job.GetData()->GetSegmentShift(), 6);
  EXPECT_EQ(job.Size(), job.GetData()->GetSize());
  EXPECT_EQ(job.GetCondition(), nullptr);
  EXPECT_EQ(job.jobId, 0u);
  EXPECT_EQ(job.secondId, 0u);
  job.position = 40;
  job.Start();
  EXPECT_EQ(job.position, 0u);
  job.position = 40;
  job.Start();  // running already: nothing changes
  EXPECT_EQ(job.position, 40u);
  EXPECT_EQ(job.SetData(DataOf("abc")), 0);  // frees the one it replaces
  EXPECT_EQ(job.Size(), 3);
  job.SetData(nullptr);
  EXPECT_EQ(job.Size(), 0);
}

TEST(CommJob, DestructiveCopyFromMovesOrAppends) {
  // Into a job without data: the other's memory file itself is taken.
  CommJob* empty = new CommJob(nullptr, nullptr);
  CommJob* other = Received(5, 9, "payload");
  MemFile* memory = other->GetData();
  other->Finish();
  EXPECT_EQ(empty->DestructiveCopyFrom(other), 0);
  EXPECT_EQ(empty->GetData(), memory);
  EXPECT_EQ(empty->position, 7u);
  EXPECT_EQ(empty->jobId, 5u);
  EXPECT_EQ(empty->GetState(), Job::kFinished);

  // Into a job with data of its own: the other's counted bytes are appended.
  CommJob* target = new CommJob(nullptr, DataOf("head:"));
  target->GetData()->Seek(0, 2, nullptr);
  target->position = 5;
  CommJob* tail = Received(6, 9, "tail-and-more");
  tail->position = 4;
  tail->Abort(-2504);
  EXPECT_EQ(target->DestructiveCopyFrom(tail), 0);
  EXPECT_EQ(TextOf(target->GetData()), "head:tail");
  EXPECT_EQ(target->position, 9u);
  EXPECT_EQ(target->GetState(), Job::kAborted);
  EXPECT_EQ(target->GetResult(), -2504);
  EXPECT_EQ(target->jobId, 6u);

  // Into an empty file of its own (a receiving job's) a whole received job
  // comes by exchange, without a copy; a part of a job is still appended.
  CommJob* receiving = new CommJob(nullptr, new MemFile(0, 64));
  CommJob* whole = Received(8, 9, "the whole frame");
  uint32_t length = 15;
  const unsigned char* bytes = whole->GetData()->GetPtr(0, &length);
  EXPECT_EQ(receiving->DestructiveCopyFrom(whole), 0);
  EXPECT_EQ(TextOf(receiving->GetData()), "the whole frame");
  EXPECT_EQ(receiving->GetData()->GetPtr(0, &length), bytes);
  EXPECT_EQ(receiving->GetData()->GetPosition(), 0);
  EXPECT_EQ(receiving->position, 15u);
  CommJob* counted = new CommJob(nullptr, new MemFile(0, 64));
  CommJob* part = Received(9, 9, "part-and-rest");
  part->position = 4;
  EXPECT_EQ(counted->DestructiveCopyFrom(part), 0);
  EXPECT_EQ(TextOf(counted->GetData()), "part");
  EXPECT_EQ(counted->position, 4u);
  CommJob::DeleteWithData(receiving);
  CommJob::DeleteWithData(counted);

  // Both on the same data: only the position moves.
  CommJob* shared = Received(7, 9, "same");
  CommJob* alias = new CommJob(nullptr, shared->GetData());
  alias->position = 2;
  EXPECT_EQ(shared->DestructiveCopyFrom(alias), 0);
  EXPECT_EQ(shared->position, 2u);
  EXPECT_EQ(TextOf(shared->GetData()), "same");

  CommJob::DeleteWithData(empty);
  CommJob::DeleteWithData(target);
  CommJob::DeleteWithData(shared);
}

TEST_F(JobListTest, TheExactWaiterGetsTheJobFirst) {
  CommJob* any = Waiter(0, 3);
  CommJob* exact = Waiter(5, 3);
  EXPECT_EQ(list_->CountWaiting(99), 1);
  EXPECT_EQ(list_->Deliver(Received(5, 3, "reply")), 0);
  EXPECT_EQ(exact->GetState(), Job::kFinished);
  EXPECT_EQ(exact->WaitForCompletion(), 0);
  EXPECT_EQ(TextOf(exact->GetData()), "reply");
  EXPECT_EQ(any->GetState(), Job::kRunning);
  EXPECT_EQ(list_->First(), nullptr);  // nothing left ready

  // The next job of that second identifier goes to the one waiting for any.
  EXPECT_EQ(list_->Deliver(Received(8, 3, "event")), 0);
  EXPECT_EQ(any->GetState(), Job::kFinished);
  EXPECT_EQ(any->jobId, 8u);
  EXPECT_EQ(TextOf(any->GetData()), "event");
  EXPECT_EQ(list_->Waiting().First(), nullptr);
  Free(any);
  Free(exact);
}

TEST_F(JobListTest, ADeliveredJobComesBackOnlyWithAnEmptyFile) {
  // The receiver reuses a job handed back: it must hold no bytes of the job
  // a waiter took, whatever the waiter's file was.
  struct Case {
    const char* name;
    const char* waiterHeld;  // null: no waiter; "": an empty file; "-": no file
    bool handedBack;
    const char* waiterGets;
  };
  const Case cases[] = {
      {"empty file: the files change places", "", true, "whole reply"},
      {"no file: the waiter takes the file itself", "-", false, "whole reply"},
      {"bytes of its own: the reply is appended", "head:", false, "head:whole reply"},
      {"no waiter: the job stays ready", nullptr, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommJob* waiter = nullptr;
    if (c.waiterHeld != nullptr) {
      waiter = Waiter(5, 3);
      if (std::strcmp(c.waiterHeld, "-") != 0) {
        waiter->SetData(DataOf(c.waiterHeld));
        waiter->GetData()->Seek(0, 2, nullptr);
        waiter->position = static_cast<uint32_t>(std::strlen(c.waiterHeld));
      }
    }
    CommJob* received = Received(5, 3, "whole reply");
    CommJob* emptied = received;
    int64_t taker = 0;
    EXPECT_EQ(list_->Deliver(received, &taker, &emptied), 0);
    EXPECT_EQ(emptied != nullptr, c.handedBack);
    if (emptied != nullptr) {
      EXPECT_EQ(emptied, received);
      ASSERT_NE(emptied->GetData(), nullptr);
      EXPECT_EQ(emptied->GetData()->GetSize(), 0);
      EXPECT_EQ(emptied->GetData()->GetPosition(), 0);
      // Taken again for the next job, it carries that job alone.
      emptied->Restart();
      EXPECT_EQ(emptied->GetState(), Job::kRunning);
      EXPECT_EQ(emptied->position, 0u);
      EXPECT_EQ(emptied->GetData()->Put(reinterpret_cast<const unsigned char*>("next"), 0, 4), 4);
      emptied->position = 4;
      emptied->jobId = 6;
      CommJob* second = Waiter(6, 3);
      EXPECT_EQ(list_->Deliver(emptied, nullptr, nullptr), 0);
      EXPECT_EQ(TextOf(second->GetData()), "next");
      Free(second);
    }
    if (waiter != nullptr) {
      EXPECT_EQ(taker, 5);
      EXPECT_EQ(waiter->GetState(), Job::kFinished);
      EXPECT_EQ(TextOf(waiter->GetData()), c.waiterGets);
      EXPECT_EQ(list_->First(), nullptr);
      Free(waiter);
    } else {
      EXPECT_EQ(taker, -1);
      lock_->Begin();
      CommJob* ready = list_->FindReady(5, 3);
      if (ready != nullptr) list_->RemoveItem(ready);
      lock_->Exit();
      ASSERT_EQ(ready, received);
      EXPECT_EQ(TextOf(ready->GetData()), "whole reply");
      Free(ready);
    }
  }
}

TEST_F(JobListTest, AnUnwantedJobStaysReadyUntilPeeked) {
  CommJob* other = Waiter(0, 4);  // waits on another second identifier
  EXPECT_EQ(list_->Deliver(Received(5, 3, "early")), 0);
  EXPECT_EQ(other->GetState(), Job::kRunning);
  ASSERT_NE(list_->First(), nullptr);

  CommJob asking(nullptr, nullptr);
  asking.secondId = 3;  // job identifier 0: any job
  lock_->Begin();
  EXPECT_EQ(list_->FindReady(6, 3), nullptr);
  EXPECT_EQ(list_->FindReady(0, 4), nullptr);
  CommJob* ready = list_->PeekJob(&asking);
  lock_->Exit();
  ASSERT_NE(ready, nullptr);
  EXPECT_EQ(list_->First(), nullptr);
  auto* taker = new CommJob(nullptr, nullptr);
  taker->secondId = 3;
  taker->DestructiveCopyFrom(ready);
  EXPECT_EQ(taker->jobId, 5u);  // learnt from the ready job
  EXPECT_EQ(TextOf(taker->GetData()), "early");
  Free(taker);

  lock_->Begin();
  list_->Waiting().RemoveItem(other);
  lock_->Exit();
  Free(other);
}

TEST_F(JobListTest, AbortAllDeletesAutoDeleteJobsAndAbortsTheOthers) {
  CommJob* doomed = Received(1, 2, "auto");
  doomed->SetFlags(Job::kAutoDelete);
  list_->InsertFromUser(doomed);  // deleted with its data: AddressSanitizer sees a leak otherwise
  CommJob* kept = Received(3, 2, "kept");
  list_->InsertFromUser(kept);
  EXPECT_EQ(list_->First(), kept);  // inserted at the head
  CommJob* waiting = Waiter(9, 2);
  std::thread waiter([&] { waiting->WaitForCompletion(); });
  list_->AbortAll(-2506);
  waiter.join();
  EXPECT_EQ(waiting->GetState(), Job::kAborted);
  EXPECT_EQ(waiting->GetResult(), -2506);
  EXPECT_EQ(kept->GetState(), Job::kAborted);
  EXPECT_EQ(kept->GetResult(), -2506);
  EXPECT_EQ(list_->First(), nullptr);
  EXPECT_EQ(list_->Waiting().First(), nullptr);
  Free(kept);
  Free(waiting);
}

TEST_F(JobListTest, CountWaitingIgnoresAnyAndTheAsynchronousJob) {
  CommJob* any = Waiter(0, 1);
  CommJob* async = Waiter(77, 1);
  EXPECT_EQ(list_->CountWaiting(77), 0);
  CommJob* real = Waiter(12, 1);
  EXPECT_EQ(list_->CountWaiting(77), 1);
  real->Finish();
  EXPECT_EQ(list_->CountWaiting(77), 0);
  CommJob* ready = Received(20, 1, "x");
  list_->InsertFromUser(ready);
  EXPECT_EQ(list_->RemoveJob(ready), 0);
  EXPECT_EQ(list_->RemoveJob(ready), -502);
  Free(ready);
  lock_->Begin();
  for (CommJob* job : {any, async, real}) list_->Waiting().RemoveItem(job);
  lock_->Exit();
  for (CommJob* job : {any, async, real}) Free(job);
}

}  // namespace
