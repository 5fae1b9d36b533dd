// The work queue on one condition: its lock guards the list of units, the
// stopped flag and the submission step; workers wait on it for units and a
// worker that leaves with more work queued wakes the next. The concurrency
// helper keeps its result object in the calling thread's record.
#include "zrwrkque.h"

#include <new>

#include "zrassert.h"
#include "zrerrcodes.h"
#include "zrport.h"
#include "zrtls.h"

namespace {

// Hands work units to worker threads and lets a thread wait for a result computed elsewhere.
// Submit goes through the condition's SetApp to SafeSetApp, which under the lock refuses the unit,
// runs it or queues it; Work loops on Dequeue and executes outside the lock. Separately,
// CalculateConcurrently puts a result object into the calling thread's record, SetResult fills it,
// and CalculateResult collects and deletes it in the thread that made it.
const uint32_t kNoLimit = 0xFFFFFFFF;

// The unit that ends the worker taking it; it does nothing itself.
class StopUnit : public ZrWorkUnit {
 public:
  void Execute(ZrWorkQueue*) override {}
  void Discard(ZrWorkQueue*) override {}
} stopUnit;

}  // namespace

// ---- Result objects, units and queue items

ZrResult::ZrResult() : condition(Condition::MakeCondition("ConcurrencyHelper")) {}
ZrResult::~ZrResult() { delete condition; }

// The result is only let go, not deleted: CalculateResult still reads it and then deletes it.
ZrWorkUnit::~ZrWorkUnit() { result = nullptr; }

void* ZrQueueItem::operator new(size_t size, const std::nothrow_t&) noexcept { return zrport::Allocate(size); }
void ZrQueueItem::operator delete(void* block) noexcept { zrport::Free(block); }

void ZrWorkUnit::HandledParallel() {
  if (result != nullptr) result->handledParallel = 1;
}

// ---- The queue's logic

int ZrWorkQueueImplLogic::SafeTest(int*) { return queue_->units_.First() == nullptr && !queue_->Stopped(); }

// Runs under the condition's lock.
int ZrWorkQueueImplLogic::SafeSetApp(int*, void* a, void* b) {
  auto* unit = static_cast<ZrWorkUnit*>(a);
  int* result = static_cast<int*>(b);
  if (queue_->Stopped()) {
    *result = -1;
  } else if (queue_->workers_.Counter() <= 0) {
    unit->Execute(queue_);
  } else {
    // Marked only once queued: a unit that no worker will take leaves its
    // caller nothing to wait for.
    auto* item = new (std::nothrow) ZrQueueItem(unit);
    if (item != nullptr) {
      queue_->units_.Append(item);
      unit->HandledParallel();
    } else {
      *result = ERR_ZR_OUT_OF_MEMORY;
    }
  }
  return queue_->units_.First() != nullptr || queue_->Stopped() ? 1 : 0;
}

// ---- The queue

ZrWorkQueue::~ZrWorkQueue() = default;

ZrWorkQueue* ZrWorkQueue::Create(int workers, void* userData) {
  auto* queue = new (std::nothrow) ZrWorkQueueImpl(userData);
  if (queue != nullptr && !queue->Made()) {
    delete queue;
    return nullptr;
  }
  for (int i = 0; queue != nullptr && i < workers; ++i) queue->AddWorker();
  return queue;
}

ZrWorkQueueImpl::ZrWorkQueueImpl(void* userData)
    : logic_(this), condition_(Condition::MakeCondition("WorkQueue")), userData_(userData) {
  if (condition_ != nullptr) condition_->logic = &logic_;
}

ZrWorkQueueImpl::~ZrWorkQueueImpl() {
  // The flag comes before Set, so that woken workers pass SafeTest and get null from Dequeue. The
  // condition can go only after the last worker has left, since workers still lock and set it on
  // their way out.
  stopped_ = 1;
  if (condition_ != nullptr) condition_->Set();
  workers_.WaitForZero(kNoLimit);
  delete condition_;
}

void ZrWorkQueueImpl::Release() {
  Shutdown();
  delete this;
}

int ZrWorkQueueImpl::Submit(ZrWorkUnit* unit) {
  if (unit == nullptr) return ERR_ZR_INVALID_PARAMETER;
  int result = 0;
  condition_->SetApp(unit, &result);
  return result;
}

int ZrWorkQueueImpl::GetLength() {
  condition_->Lock();
  int count = 0;
  for (ZrLinkedListItem* item = units_.First(); item != nullptr; item = item->Next()) ++count;
  bool stopped = Stopped();
  condition_->Unlock();
  return stopped ? -1 : count;
}

int ZrWorkQueueImpl::Shutdown() {
  stopped_ = 1;
  condition_->Set();
  condition_->Lock();
  while (auto* item = static_cast<ZrQueueItem*>(units_.First())) {
    ZrWorkUnit* unit = item->unit;
    if (unit == nullptr) break;
    units_.DeleteFirst();
    unit->Discard(this);
  }
  condition_->Unlock();
  return 0;
}

// A worker that cannot be made or started is not added.
void ZrWorkQueueImpl::AddWorker() {
  condition_->Lock();
  auto* worker = new (std::nothrow) ZrQueueWorker(this);
  if (worker != nullptr && worker->Start(nullptr) != 0) delete worker;
  condition_->Unlock();
}

// The stop unit queues behind units already submitted, so those are taken first, and whichever
// worker takes it ends. With no workers it is executed on the spot, to no effect.
int ZrWorkQueueImpl::RemoveWorker() { return Submit(&stopUnit); }

int ZrWorkQueueImpl::GetWorkerCount() { return workers_.Counter(); }

void* ZrWorkQueueImpl::GetUserData() { return userData_; }

ZrWorkUnit* ZrWorkQueueImpl::Dequeue() {
  if (Stopped()) return nullptr;
  ZrWorkUnit* unit = nullptr;
  bool more = false;
  while (unit == nullptr && !Stopped()) {
    // A wait that returns 0 leaves the lock held, so taking the unit and looking at what is left
    // are one step.
    if (condition_->Wait(1, kNoLimit) != 0) return nullptr;
    if (!Stopped()) {
      auto* item = static_cast<ZrQueueItem*>(units_.First());
      if (item != nullptr) {
        unit = item->unit;
        units_.DeleteFirst();
      }
    }
    more = units_.First() != nullptr || Stopped();
    condition_->Unlock();
  }
  // With two units queued, the worker taking the first wakes another for the second. After a stop
  // this is true even for an empty list, so each worker that leaves here passes the wake-up on.
  if (more) condition_->Set();
  return unit;
}

// ---- Workers

ZrQueueWorker::ZrQueueWorker(ZrWorkQueueImpl* queue) : ZrThread("QueueWorker", nullptr, 1), queue_(queue) {
  resourceWatcher = &queue->workers_;
}

ZrQueueWorker::~ZrQueueWorker() { WaitForEnd(); }

void* ZrQueueWorker::Work(void*) {
  for (ZrWorkUnit* unit = queue_->Dequeue(); unit != nullptr && unit != &stopUnit; unit = queue_->Dequeue())
    unit->Execute(queue_);
  return nullptr;
}

// ---- Concurrency helper

void ZrConcurrencyHelper::CalculateConcurrently() {
  ZrTLS* me = ZrTLSMine();
  if (me == nullptr) return;
  if (me->concurrencyResult != nullptr) ZARN_assert("res == 0", "src\\zrwrkque", 86);
  auto* result = new (std::nothrow) ZrResult;
  if (result != nullptr && result->condition == nullptr) {
    delete result;
    result = nullptr;
  }
  me->concurrencyResult = result;
}

ZrResult* ZrConcurrencyHelper::GetResultObject() {
  ZrTLS* me = ZrTLSMine();
  return me != nullptr ? me->concurrencyResult : nullptr;
}

unsigned short ZrConcurrencyHelper::IsConcurrent() { return GetResultObject() != nullptr ? 1 : 0; }

void ZrConcurrencyHelper::SetResult(ZrResult* result, int code) {
  if (result == nullptr) return;
  result->result = code;
  result->condition->Set();
}

int ZrConcurrencyHelper::CalculateResult(int own) {
  ZrTLS* me = ZrTLSMine();
  ZrResult* result = me != nullptr ? me->concurrencyResult : nullptr;
  if (result == nullptr) return own;
  if (result->handledParallel != 0) result->condition->Wait(0, kNoLimit);
  int code = result->result != 0 ? result->result : own;
  me->concurrencyResult = nullptr;
  delete result;
  return code;
}
