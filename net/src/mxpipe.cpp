// The multiplexed pipe: its block header codec (a header in host form to
// and from its 24- or 28-byte wire form, field by field in the order of
// netformat.h), its making with the sender and receiver threads, sending
// and receiving jobs, properties, closing, release and the keep-alive check.
#include "mxpipe.h"

#include <cstring>
#include <new>

#include "connection.h"
#include "job.h"
#include "neterrcodes.h"
#include "nettrace.h"
#include "pipethreads.h"
#include "socket.h"
#include "zrassert.h"
#include "zrcond.h"
#include "zrconfiglookup.h"
#include "zrcrits.h"
#include "zrport.h"
#include "zrsyslog.h"

namespace {

// The header's words go in the system's own order, which is the
// processor's: each moves as it is, without a call per word.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "header words are written least significant byte first");

void PutWord(unsigned char* buffer, int offset, uint32_t value) { std::memcpy(buffer + offset, &value, 4); }

uint32_t GetWord(const unsigned char* buffer, int offset) {
  uint32_t value;
  std::memcpy(&value, buffer + offset, 4);
  return value;
}

}  // namespace

// Returns the number of bytes written, or 0 for an unknown magic, in which case the buffer is
// untouched. The buffer needs room for 28 bytes when the magic is the extended one.
int MXPipe::EncodeBlockHeader(const BlockHeader& header, unsigned char* buffer) {
  const bool extended = header.magic == netMagicExtendedWire;
  if (!extended && header.magic != netMagicPlainWire) return 0;
  std::memcpy(buffer + NET_BH_MAGIC, &header.magic, 4);  // already in wire form
  PutWord(buffer, NET_BH_JOB_ID, header.jobId);
  PutWord(buffer, NET_BH_SECOND_ID, header.secondId);
  PutWord(buffer, NET_BH_TOTAL_SIZE, header.totalSize);
  PutWord(buffer, NET_BH_SEQUENCE, header.sequence);
  PutWord(buffer, NET_BH_POSITION, header.position);
  if (!extended) return NET_BH_PLAIN_SIZE;
  PutWord(buffer, NET_BH_DESCRIPTOR, NetDescriptor(header.length, header.extra, header.command));
  return NET_BH_EXTENDED_SIZE;
}

// Reads 24 bytes before the magic is judged, and 4 more for an extended header, so the buffer must
// hold that much. On a return of 0 the fields are filled but mean nothing.
int MXPipe::DecodeBlockHeader(const unsigned char* buffer, BlockHeader& header) {
  std::memcpy(&header.magic, buffer + NET_BH_MAGIC, 4);  // compared in wire form
  header.jobId = GetWord(buffer, NET_BH_JOB_ID);
  header.secondId = GetWord(buffer, NET_BH_SECOND_ID);
  header.totalSize = GetWord(buffer, NET_BH_TOTAL_SIZE);
  header.sequence = GetWord(buffer, NET_BH_SEQUENCE);
  header.position = GetWord(buffer, NET_BH_POSITION);
  if (header.magic == netMagicExtendedWire) {
    const uint32_t descriptor = GetWord(buffer, NET_BH_DESCRIPTOR);
    // The low 16 bits are the length, the next 8 extra and the top 8 the command: 0x03010200 gives
    // length 512, extra 1 and command 3.
    header.length = static_cast<uint16_t>(descriptor);
    header.extra = static_cast<uint8_t>(descriptor >> 16);
    header.command = static_cast<uint8_t>(descriptor >> 24);
    return NET_BH_EXTENDED_SIZE;
  }
  // A plain header carries no descriptor; clearing these keeps values of an earlier block out of a
  // reused header.
  header.length = 0;
  header.command = 0;
  header.extra = 0;
  return header.magic == netMagicPlainWire ? NET_BH_PLAIN_SIZE : 0;
}

// ---- The keep-alive close mode of the process

namespace {

std::atomic<int32_t> keepAliveCloseMode{kKeepAliveClose};

const int kPartnerText = 300;
const int32_t kNoPriority = -3;
const int32_t kSmallestPing = 100;  // milliseconds; 0 would make the keep-alive thread spin
// How often the receiver looks at a turn that a caller holds: a turn the
// caller left free and nobody took is read again at the latest after this.
const std::chrono::milliseconds kCallerTurnLook{20};

// Holds a critical section for a scope.
class Hold {
 public:
  // The section must exist, as null is not tested here. Methods that can run on a pipe without
  // threads test for that first.
  explicit Hold(ZrCritSect* section) : section_(section) { section_->Begin(); }
  ~Hold() { section_->Exit(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  ZrCritSect* section_;
};

// Looks a priority key up in servers\<name>; true when found.
bool PriorityIn(ZrConfigLookup* config, const char* key, const char* name, int32_t& value) {
  // A null name would end the path early, and the key would be looked up in "servers" itself.
  if (name == nullptr || *name == '\0') return false;
  const char* path[] = {"servers", name, nullptr};
  return config->Get(key, value, path) == 0;
}

}  // namespace

void SetKeepAliveCloseMode(int32_t mode) { keepAliveCloseMode = mode; }
int32_t GetKeepAliveCloseMode() { return keepAliveCloseMode; }

// ---- Making and destroying a pipe

MXPipe::MXPipe(Connection* connection, int32_t client, bool withThreads, const char* host,
               const char* serverName, int replication, int* error)
    : Communication(connection), withThreads_(withThreads) {
  *error = 0;
  client_ = client;
  // Stays closed until everything is made. A pipe without threads never gets further in this
  // constructor, so IsConnected answers 0 for it although *error is 0.
  state_ = kClosed;
  ReadPriority(host, serverName, replication);
  if (connection_ != nullptr) {
    connection_->SetDefaultTimeout(defaultTimeout_);
    connection_->SetOwner(this);
  }
  if (!withThreads_) return;

  resourceWatcher_ = new (std::nothrow) ZrResourceWatcher;
  readCS_ = ZrCritSect::MakeImplementation("readCS");
  // The list is made only when its section exists, so the test for null lists below covers the
  // sections too.
  if (readCS_ != nullptr) receiveList_ = new (std::nothrow) CommJobList(readCS_);
  sendCS_ = ZrCritSect::MakeImplementation("sendCS");
  if (sendCS_ != nullptr) sendQueue_ = new (std::nothrow) CommJobList(sendCS_);
  jobsCond_ = MakeJobCondition("JobsCond");
  writer_ = new (std::nothrow) BlockWriter(this);
  if (resourceWatcher_ == nullptr || receiveList_ == nullptr || sendQueue_ == nullptr || jobsCond_ == nullptr ||
      writer_ == nullptr) {
    NetTrace(NET_TRACE_PIPE_FAULT, "MXPipe OUT OF MEMORY");
    state_ = kClosed;
    *error = NET_OUT_OF_MEMORY;
    // What was made so far stays in place for the destructor, which copes with null members.
    return;
  }
  // Must come before StartThreads, because the threads end when they find the pipe not connected.
  state_ = kConnected;
  if (NetTracing(NET_TRACE_PIPE)) {
    char partner[kPartnerText] = "";
    NamePartner(partner, sizeof partner);
    NetTrace(NET_TRACE_PIPE, "new MXPipe with ", static_cast<const char*>(partner));
  }
  *error = StartThreads();
  if (*error != 0) {
    NetTrace(NET_TRACE_PIPE_FAULT, "MXPipe OUT OF THREADS");
    state_ = kClosed;
  }
}

void MXPipe::ReadPriority(const char* host, const char* serverName, int replication) {
  priority_ = kNoPriority;
  ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1));
  if (config == nullptr) return;
  if (serverName != nullptr) {
    // Client side: the server's section, the host's section, the top level.
    auto lookUp = [&](const char* key) {
      // The && stops at the first hit: the server's section, then the host's, and the top level
      // only when both lack the key.
      if (!PriorityIn(config, key, serverName, priority_) && !PriorityIn(config, key, host, priority_))
        config->Get(key, priority_, nullptr);
    };
    if (replication) lookUp("boostReplicationCommunication");
    // The replication key wins; the general key is asked only when the first lookup left the
    // priority unset.
    if (priority_ == kNoPriority) lookUp("boostCommunication");
    return;
  }
  if (!PriorityIn(config, "boostCommunication", "zrserver", priority_))
    config->Get("boostCommunication", priority_, nullptr);
}

int MXPipe::StartThreads() {
  const ZrThreadPriorityValue priority = long2ZrThreadPriority(priority_);
  auto* receiver = new (std::nothrow) ZrReceiver(this, "MXPipe::ZrReceiver");
  if (receiver == nullptr) return NET_OUT_OF_MEMORY;
  receiver->priority = priority;
  readCS_->Begin();
  // Set before Start, because the thread can run at once and Receive takes a null receiver_ for a
  // broken link.
  receiver_ = receiver;
  readCS_->Exit();
  if (int result = receiver->Start(nullptr)) {
    readCS_->Begin();
    // Taken back under the section before the delete, so that no caller holding "readCS" uses a
    // deleted thread object.
    receiver_ = nullptr;
    readCS_->Exit();
    delete receiver;
    return result;
  }
  auto* sender = new (std::nothrow) ZrSender(this, "MXPipe::ZrSender");
  if (sender == nullptr) {
    // The receiver already runs and cannot be deleted here. Closing the socket makes it end by
    // itself.
    ForceClose();
    return NET_OUT_OF_MEMORY;
  }
  sender->priority = priority;
  sendCS_->Begin();
  sender_ = sender;
  sendCS_->Exit();
  if (int result = sender->Start(nullptr)) {
    sendCS_->Begin();
    sender_ = nullptr;
    sendCS_->Exit();
    ForceClose();
    delete sender;
    return result;
  }
  return 0;
}

MXPipe::~MXPipe() {
  NetTrace(NET_TRACE_PIPE_OPEN, "~MXPipe ", static_cast<void*>(this));
  state_ = kClosed;
  {
    // The empty hold matters: a waiter that tested the state just before it changed is in its wait
    // by the time the lock is free, so the notify below cannot slip past it.
    std::lock_guard<std::mutex> lock(turnLock_);
  }
  turnWake_.notify_all();
  if (withThreads_ && resourceWatcher_ != nullptr) {
    // The threads end through the closed socket and the not-connected test.
    if (connection_ != nullptr && connection_->ReadSocket() != nullptr) connection_->ReadSocket()->Close();
    // Wakes a sender that sleeps for lack of jobs, so that it sees the closed state.
    if (jobsCond_ != nullptr) jobsCond_->Set();
    // The threads use the lists, sections and writer deleted below, so nothing of these may go
    // before both have ended.
    resourceWatcher_->WaitForZero(ZR_WAIT_FOREVER);
  }
  delete resourceWatcher_;
  resourceWatcher_ = nullptr;
  // A kept connection outlives the pipe and must not go on pointing to it as its owner.
  if (connection_ != nullptr && keepConnection_) connection_->SetOwner(nullptr);
  else if (connection_ != nullptr) Connection::FreeConnection(&connection_);
  if (sender_ != nullptr) NetTrace(NET_TRACE_PIPE_FAULT, " sender still running");
  if (receiver_ != nullptr) NetTrace(NET_TRACE_PIPE_FAULT, " receiver still running");
  sender_ = nullptr;
  receiver_ = nullptr;
  // Callers still waiting are woken with NET_LINK_BROKEN first. Then the lists go before their
  // sections, since a list enters its section when it is destroyed.
  AbortAllLists();
  delete receiveList_;
  delete sendQueue_;
  delete readCS_;
  delete sendCS_;
  delete jobsCond_;
  delete writer_;
}

void MXPipe::AbortQueuedJobs() {
  Hold hold(sendCS_);
  while (auto* job = static_cast<CommJob*>(sendQueue_->First())) {
    // Unlinked before the abort, because the woken caller may free its job at once.
    sendQueue_->RemoveFirst();
    if (job->IsAutoDelete()) CommJob::DeleteWithData(job);  // nobody waits for it
    else job->Abort(NET_TIMEOUT);
  }
}

void MXPipe::AbortAllLists() {
  // Either list is null in a pipe without threads or one whose making failed.
  if (receiveList_ != nullptr) receiveList_->AbortAll(NET_LINK_BROKEN);
  if (sendQueue_ != nullptr) sendQueue_->AbortAll(NET_LINK_BROKEN);
}

int MXPipe::Release() {
  bool destroy = false;
  {
    // The count and the table entry change under the section the keep-alive thread holds for its
    // pass, so that thread cannot meet a pipe that is being destroyed. With a count of 2 the first
    // Release only lowers it to 1; the second destroys the pipe.
    Hold pipes(AllMXPipes());
    if (--referenceCount_ > 0) {
      NetTrace(NET_TRACE_PIPE_OPEN, " logical release");
    } else {
      NetTrace(NET_TRACE_PIPE_OPEN, " physical release conn=", static_cast<void*>(connection_));
      MXPipe** table = PipeTable();
      bool found = false;
      for (int i = 0; i < kPipeTableSize && !found; ++i) {
        if (table[i] == this) {
          table[i] = nullptr;
          found = true;
        }
      }
      if (!found) NetTrace(NET_TRACE_PIPE_FAULT, " pipe not found");
      destroy = true;  // a pipe outside the table is freed as well
    }
  }
  // Done after the section is left: the destructor waits for the threads, and users of the pipe
  // table should not wait with it. The caller must not use its pointer after Release.
  if (destroy) {
    MarkAsClosed(kByUser);
    delete this;
  }
  return 0;
}

// ---- Closing

void MXPipe::MarkAsClosed(int who) {
  static const char* const closers[] = {"sender", "receiver", "user", "keepalive"};
  if (who < 0 || who > kByKeepAlive) {
    NetTrace(NET_TRACE_PIPE_OPEN, "MXPipe::MarkAsClosed from ", "UNKNOWN!");
    return;
  }
  if (who == kByKeepAlive && (propertyFlags_ & kKeepAliveTrace))
    NetTrace(NET_TRACE_PIPE_OPEN, "MXPipe::MarkAsClosed from keepAlive thread");
  NetTrace(NET_TRACE_PIPE_OPEN, "MXPipe::MarkAsClosed from ", closers[who]);
  Socket* readSocket = connection_ != nullptr ? connection_->ReadSocket() : nullptr;
  int32_t connected = kConnected;
  // A receiver waiting through a free turn reads at once and meets the end.
  struct WakeTurn {
    MXPipe* pipe;
    ~WakeTurn() {
      { std::lock_guard<std::mutex> lock(pipe->turnLock_); }
      pipe->turnWake_.notify_all();
    }
  } wakeTurn{this};
  switch (who) {
    case kBySender:
      if (sendCS_ != nullptr) {
        Hold hold(sendCS_);
        state_.compare_exchange_strong(connected, kClosedByThread);
        sender_ = nullptr;
      }
      if (readSocket != nullptr) readSocket->Close();
      if (sendQueue_ != nullptr) sendQueue_->AbortAll(NET_LINK_BROKEN);
      break;
    case kByReceiver:
    case kByKeepAlive:
      // The event is written before any caller can learn of the close: a
      // caller reading for itself sees the state change at once.
      if (who == kByKeepAlive)
        ZrSystemLog()->Log(4, "KeepAlive: close connection for %s", (flags_ & 1) ? "dictionary" : "base");
      if (readCS_ != nullptr) {
        Hold hold(readCS_);
        state_.compare_exchange_strong(connected, kClosedByThread);
        receiver_ = nullptr;
      }
      if (jobsCond_ != nullptr) jobsCond_->Set();
      if (receiveList_ != nullptr) receiveList_->AbortAll(NET_LINK_BROKEN);
      if (who == kByKeepAlive && sendQueue_ != nullptr) sendQueue_->AbortAll(NET_LINK_BROKEN);
      break;
    default:
      state_ = kClosed;
      if (jobsCond_ != nullptr) jobsCond_->Set();
      if (readSocket != nullptr) readSocket->Close();
      break;
  }
}

int MXPipe::ForceClose() {
  // Only a connected pipe is closed, so repeated calls do nothing and an earlier closing state is
  // kept.
  if (state_ != kConnected) return 0;
  state_ = kClosed;
  if (connection_ != nullptr && connection_->ReadSocket() != nullptr) connection_->ReadSocket()->Close();
  return 0;
}

int MXPipe::IsConnected() { return state_ == kConnected ? 1 : 0; }

int MXPipe::HandleNetworkInput() {
  // While a thread is registered, network input is its business and the caller just gets 1.
  if (sender_ != nullptr || receiver_ != nullptr) return 1;
  return Communication::HandleNetworkInput();
}

// ---- Sending and receiving

int MXPipe::Send(CommJob* job, int blocking) {
  if (job == nullptr) return NET_INVALID_PARAMETER;
  const uint32_t tracing = NetTraceBits();
  NetTraceIf(tracing, NET_TRACE_PIPE, "MXP::Send job for ", job->jobId, " with ", job->Size(), " bytes");
  if (job->IsAutoDelete() && blocking) {
    // The job may be gone before the wait ends.
    ZARN_assert("! (job->IsAutoDelete() && blocking)", __FILE__, __LINE__);
    return NET_INVALID_PARAMETER;
  }
  if (!withThreads_) return NET_LINK_BROKEN;
  const bool autoDelete = job->IsAutoDelete();
  int result = 0;
  if (blocking && SendDirect(job, &result, tracing)) return result;
  {
    Hold hold(sendCS_);
    if (sender_ != nullptr && state_ == kConnected) {
      const uint32_t size = static_cast<uint32_t>(job->Size());
      sendQueue_->Append(job);
      ++messagesSent_;
      bytesSent_ += size;
    } else {
      result = NET_LINK_BROKEN;
    }
  }
  // The sender is woken once "sendCS" is free again: woken inside it, it
  // would at once block on the section its Refill takes, and sleep and be
  // woken a second time. The pipe outlives the call, so its signal does too.
  if (result == 0) jobsCond_->Set();
  if (result != 0 || !blocking) return result;
  job->WaitForCompletion();
  job->ResetCompletion();
  if (autoDelete) return 0;
  if (NetTracing(NET_TRACE_PIPE)) [[unlikely]]
    NetTraceLine(NET_TRACE_PIPE, "MXP::Send job id=", job->jobId, " ", Job::StrStatus(job->GetState()));
  return job->GetResult();
}

bool MXPipe::SendDirect(CommJob* job, int* result, uint32_t tracing) {
  // The caller waits for its job anyway: when the sender has nothing queued
  // and nobody writes, the caller writes its block itself and spares the
  // hand-over to the sender and back. A job of several blocks stays with
  // the sender, which interleaves it with the jobs queued after it.
  {
    Hold hold(sendCS_);
    if (sender_ == nullptr || state_ != kConnected || sendQueue_->First() != nullptr || !writer_->Ready() ||
        job->GetData() == nullptr || !writer_->FitsOneBlock(job->Size()) || !writeLock_.try_lock())
      return false;
    ++messagesSent_;
    bytesSent_ += static_cast<uint32_t>(job->Size());
  }
  uint32_t position = 0;
  const int written = writer_->WriteDataBlock(*job, position, tracing, true);
  writeLock_.unlock();
  if (written != 0) {
    // The stream may hold part of a block: the pipe closes as it does when
    // the sender's write fails (its queue aborted, the sender woken to end),
    // and the job fails as it would have in the queue: with the send
    // time-out's answer, else as a broken link.
    NetTrace(NET_TRACE_PIPE_FAULT_IO, "MXP::Send direct write failed (", written, ")");
    MarkAsClosed(kBySender);
    jobsCond_->Set();
    *result = written == NET_TIMEOUT ? NET_TIMEOUT : NET_LINK_BROKEN;
    return true;
  }
  job->FinishUnsignalled();
  if ((tracing & NET_TRACE_PIPE) != 0) [[unlikely]]
    NetTraceLine(NET_TRACE_PIPE, "MXP::Send job id=", job->jobId, " ", Job::StrStatus(job->GetState()));
  *result = job->GetResult();
  return true;
}

int MXPipe::Receive(CommJob* job, int blocking) {
  if (job == nullptr) return NET_INVALID_PARAMETER;
  const uint32_t tracing = NetTraceBits();
  NetTraceIf(tracing, NET_TRACE_PIPE, "MXPipe::Receive ", static_cast<void*>(this), " job id=", job->jobId);
  if (!withThreads_) return NET_LINK_BROKEN;
  int result = 0;
  ZrReceiver* reader = nullptr;
  {
    Hold hold(readCS_);
    if (receiver_ == nullptr) {
      result = NET_LINK_BROKEN;
    } else if (CommJob* ready = receiveList_->PeekJob(job)) {
      job->DestructiveCopyFrom(ready);
      job->Finish();
      NetTraceIf(tracing, NET_TRACE_JOB, " was ready ");
    } else if (state_ != kConnected) {
      NetTraceIf(tracing, NET_TRACE_PIPE_FAULT_IO, " MXP is not connected");
      result = NET_LINK_BROKEN;
    } else if (!blocking) {
      result = NET_WOULD_BLOCK;
    } else {
      job->Start();
      receiveList_->Waiting().Append(job);
      NetTraceIf(tracing, NET_TRACE_PIPE, " has to wait");
      reader = TakeFreeTurn(job);
    }
  }
  if (result == NET_WOULD_BLOCK) {
    NetTraceIf(tracing, NET_TRACE_PIPE, "MXPipe::Receive would block");
    return result;
  }
  if (result == NET_LINK_BROKEN) {
    NetTraceIf(tracing, NET_TRACE_PIPE_FAULT, "MXPipe::Receive broken connection");
    return result;
  }
  // A job that ended while its caller read has had its signal already, or
  // none at all when the caller's own reading delivered it.
  const ReadEnd end = reader != nullptr ? ReadForOwnJob(job, reader, tracing) : kStillRunning;
  if (end == kStillRunning) job->WaitForCompletion();
  if (end != kEndedUnsignalled) job->ResetCompletion();
  result = job->GetResult();
  if (result == 0 || result == 2) {
    ++messagesReceived_;
    bytesReceived_ += static_cast<uint32_t>(job->Size());
  }
  // Asked again: the bits may have changed while the job was waited for.
  NetTrace(NET_TRACE_PIPE, "MXP::Receive id= ", job->jobId, " finished with ", result, " , ", job->Size(), " bytes");
  return result;
}

// ---- The reading turn

bool MXPipe::OthersWaiting(const CommJob* except) {
  // The caller must hold "readCS", since the waiting list is walked without locking. The
  // asynchronous watcher is skipped because it waits permanently and would keep the turn from ever
  // being free.
  const uint32_t asyncId = AsyncID();
  for (ZrLinkedListItem* item = receiveList_->Waiting().First(); item != nullptr; item = item->Next()) {
    auto* waiting = static_cast<CommJob*>(item);
    if (waiting != except && waiting->GetState() != Job::kFinished && waiting->jobId != asyncId) return true;
  }
  return false;
}

ZrReceiver* MXPipe::TakeFreeTurn(const CommJob* job) {
  // The asynchronous pipe's watcher waits without end: it never reads.
  if (job->jobId == AsyncID() || state_ != kConnected) return nullptr;
  // Without the turn's lock: the turn goes to whoever exchanges the free
  // state first, the receiver or a caller.
  if (turn_.load() != kFreeTurn || readerFailed_.load()) return nullptr;
  ZrReceiver* receiver = receiver_;
  int free = kFreeTurn;
  if (receiver == nullptr || !turn_.compare_exchange_strong(free, kCallerTurn)) return nullptr;
  return receiver;
}

MXPipe::ReadEnd MXPipe::ReadForOwnJob(CommJob* job, ZrReceiver* receiver, uint32_t tracing) {
  const int outcome = receiver->ReadFor(job, tracing);
  Hold hold(readCS_);
  // A waiting job leaves the running state only under "readCS", and is
  // signalled there (delivered, aborted or timed out), except when this
  // caller's own reading delivered it.
  const ReadEnd ended = job->GetState() == Job::kRunning ? kStillRunning
                        : receiver->ReadForFinishedUnsignalled() ? kEndedUnsignalled
                                                                 : kEndedSignalled;
  // The turn stays free only when nothing is left for the receiver: no
  // bytes read ahead, no job half received, no other caller waiting.
  if (outcome != 0 || state_ != kConnected || receiver->HasPending() || OthersWaiting(job)) {
    std::lock_guard<std::mutex> lock(turnLock_);
    if (outcome < 0) readerFailed_ = true;
    turn_ = kReceiverTurn;
    // Under the lock: once the receiver has the turn it may end, and the
    // pipe with it, before a later signal.
    turnWake_.notify_all();
    return ended;
  }
  // Left free without the turn's lock: only this caller holds the turn, so
  // nobody else changes it, and a free turn wakes nobody. The count first:
  // a caller may take the turn as soon as it is free.
  turnFrees_.store(turnFrees_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  turn_ = kFreeTurn;
  // A close after the look below wakes the receiver under the lock, and it
  // finds the turn free; one between the two looks may have woken it while
  // the turn was still the caller's, so it is woken again to find the end.
  if (state_ != kConnected) {
    { std::lock_guard<std::mutex> lock(turnLock_); }
    turnWake_.notify_all();
  }
  return ended;
}

std::chrono::steady_clock::time_point MXPipe::FreeTurnKeptUntil(std::chrono::steady_clock::time_point now) {
  // A turn freed since the last look is kept from this look on.
  const uint32_t frees = turnFrees_.load(std::memory_order_relaxed);
  if (frees != seenFrees_) {
    seenFrees_ = frees;
    seenFree_ = now;
  }
  return seenFree_ + turnKept_;
}

bool MXPipe::AwaitReceiverTurn() {
  std::unique_lock<std::mutex> lock(turnLock_);
  for (;;) {
    if (readerFailed_) return false;
    const int turn = turn_.load();
    if (turn == kReceiverTurn) return true;
    if (turn == kFreeTurn) {
      const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
      const std::chrono::steady_clock::time_point until = FreeTurnKeptUntil(now);
      if (now >= until || state_ != kConnected) {
        // A caller may have taken the free turn meanwhile: then it reads.
        int free = kFreeTurn;
        if (turn_.compare_exchange_strong(free, kReceiverTurn)) return true;
        continue;
      }
      turnWake_.wait_until(lock, until);
    } else {
      // A caller reads: it signals when it hands the turn back, not when it
      // leaves the turn free, which the receiver finds at its next look.
      // Looking every turnKept_ would wake the receiver (and contend for
      // the lock with the reading caller) a thousand times a second.
      turnWake_.wait_for(lock, kCallerTurnLook);
    }
  }
}

void MXPipe::OfferTurn(int64_t takerId) {
  if (takerId == int64_t{AsyncID()}) return;
  Hold hold(readCS_);
  if (state_ != kConnected || OthersWaiting(nullptr)) return;
  std::lock_guard<std::mutex> lock(turnLock_);
  if (turn_ != kReceiverTurn || readerFailed_) return;
  seenFrees_ = turnFrees_.load(std::memory_order_relaxed) + 1;
  seenFree_ = std::chrono::steady_clock::now();
  turnFrees_.store(seenFrees_, std::memory_order_relaxed);
  turn_ = kFreeTurn;
}

int MXPipe::HasBeenReceived(uint32_t jobId, uint32_t secondId, int* flag) {
  if (!withThreads_) return NET_LINK_BROKEN;
  Hold hold(readCS_);
  if (receiver_ == nullptr) return NET_LINK_BROKEN;
  // Only looks: the job stays in the list, and another caller may take it before this one calls
  // Receive.
  if (flag != nullptr) *flag = receiveList_->FindReady(jobId, secondId) != nullptr ? 1 : 0;
  return 0;
}

uint32_t MXPipe::NextID() {
  if (readCS_ == nullptr) return Communication::NextID();
  // Keeps two callers of this pipe from drawing their ids at the same moment.
  Hold hold(readCS_);
  return Communication::NextID();
}

int MXPipe::TimedOut(int direction) {
  // Copied once, so the pointer that was tested is the one that is called.
  CommTimeoutHandler handler = timeoutHandler_;
  return handler != nullptr ? handler(this, direction) : 0;
}

// ---- Properties

int MXPipe::SetProperty(int number, void*, int32_t value) {
  switch (number) {
    case 1:
      if (value != 0) propertyFlags_ |= kExtendedHeaders;
      else propertyFlags_ &= ~kExtendedHeaders;
      return 0;
    case 2: {
      int32_t maximum = value > kLargestBlock ? kLargestBlock : value;
      // The lower limit is applied last, so a maximum below the minimum is raised to it. Property
      // 3 lowers a minimum above the maximum in the same way, which keeps minBlock_ at or below
      // maxBlock_.
      if (maximum < minBlock_) maximum = minBlock_;
      maxBlock_ = maximum;
      return 0;
    }
    case 3: {
      int32_t minimum = value < kMinimumBlock ? kMinimumBlock : value;
      if (minimum > maxBlock_) minimum = maxBlock_;
      minBlock_ = minimum;
      return 0;
    }
    case 4:
      keepAlive_ = static_cast<uint16_t>(value);
      // The keep-alive thread sleeps without end while no pipe asks for a pass, so it has to be
      // woken to notice this one.
      if (keepAlive_ != 0) WakeKeepAlive();
      return 0;
    case 5:
      // A value of 20 becomes 100, and the keep-alive thread then waits 100 / 3 = 33 ms between
      // passes.
      pingInterval_ = value < kSmallestPing ? kSmallestPing : value;
      return 0;
    case 6:
      closeTimeout_ = value;
      return 0;
    case 7: {
      if (!withThreads_) return 0;
      const int priority = long2ZrThreadPriority(value);
      priority_ = value;
      {
        // Each thread pointer is used under the section in which a close or a failed start clears
        // it, so the test and the use see the same thread.
        Hold hold(sendCS_);
        if (sender_ != nullptr) sender_.load()->priority = priority;
      }
      Hold hold(readCS_);
      if (receiver_ != nullptr) receiver_.load()->priority = priority;
      return 0;
    }
    case 8:
      if (value != 0) propertyFlags_ |= kKeepAliveTrace;
      else propertyFlags_ &= ~kKeepAliveTrace;
      return 0;
    case 9:
      // This bit selects the word "dictionary" or "base" in the log entry of a keep-alive close.
      if (value != 0) flags_ |= 1;
      else flags_ &= static_cast<uint16_t>(~1u);
      return 0;
    default:
      return NET_NOT_IMPLEMENTED;
  }
}

int MXPipe::GetProperty(int number, void*, int32_t* value) {
  if (value == nullptr) return NET_INVALID_PARAMETER;
  switch (number) {
    case 1: *value = (propertyFlags_ & kExtendedHeaders) ? 1 : 0; return 0;
    case 2: *value = maxBlock_; return 0;
    case 3: *value = minBlock_; return 0;
    case 4: *value = keepAlive_; return 0;
    case 5: *value = pingInterval_; return 0;
    case 6: *value = closeTimeout_; return 0;
    case 9: *value = (flags_ & 1) ? 1 : 0; return 0;
    default: return NET_NOT_IMPLEMENTED;  // 7 and 8 are set only
  }
}

// All three pointers must be valid, because the corrections below read them back. Raising the
// maximum comes last, so the caller gets a maximum no smaller than the minimum.
void MXPipe::GetBlockLimits(int32_t* minimum, int32_t* maximum, int32_t* extended) {
  if (GetProperty(1, nullptr, extended) != 0) *extended = 0;
  if (GetProperty(3, nullptr, minimum) != 0) *minimum = kMinimumBlock;
  if (GetProperty(2, nullptr, maximum) != 0) *maximum = kMaximumBlock;
  if (*minimum < kMinimumBlock) *minimum = kMinimumBlock;
  if (*maximum > kLargestBlock) *maximum = kLargestBlock;
  if (*maximum < *minimum) *maximum = *minimum;
}

// ---- The keep-alive check (on the keep-alive thread, under "allMXPipes")

int MXPipe::KeepAliveCheck(uint32_t elapsed, int32_t* interval) {
  *interval = -1;
  // The -1 left in *interval tells the keep-alive thread that this pipe needs no pass.
  if (keepAlive_ == 0) return 0;
  // Copied once, because blocks may be counted while this runs; the value compared must be the one
  // remembered.
  const uint32_t received = receivedBlocks_;
  if (received == receivedSeen_) {
    idleReceiving_ += elapsed;
    // With a close time-out of 30000 and passes 10000 ms apart, the third pass in a row without a
    // new block reaches the limit. One received block starts the count again from 0.
    if (idleReceiving_ >= static_cast<uint32_t>(closeTimeout_.load())) {
      NetTrace(NET_TRACE_PIPE_OPEN, "MXPipe::keepAlive Close ");
      idleReceiving_ = 0;
      // Under a debugger, or in a mode that does not close, keep-alive is switched off for this
      // pipe instead. Either way *interval stays -1.
      const int32_t mode = keepAliveCloseMode;
      if (mode == kKeepAliveClose || (mode == kKeepAliveCloseUnlessDebugged && !zrport::DebuggerPresent()))
        MarkAsClosed(kByKeepAlive);
      else
        keepAlive_ = 0;
      return 0;
    }
  } else {
    idleReceiving_ = 0;
    receivedSeen_ = received;
  }
  if (elapsed == 0xFFFFFFFF) return 0;
  const uint32_t sent = sentBlocks_;
  // Any block sent since the last pass makes a ping needless, so the idle time starts anew.
  if (sent != sentSeen_) {
    idleSending_ = 0;
    sentSeen_ = sent;
  } else {
    idleSending_ += elapsed;
    if (idleSending_ >= static_cast<uint32_t>(pingInterval_.load())) {
      idleSending_ = 0;
      // Only wakes the sender; nothing is written here, since a slow write would hold the pipe
      // table's section. With an interval of 3000 and passes every 1000 ms, the third idle pass
      // gives the signal.
      if (withThreads_ && jobsCond_ != nullptr) jobsCond_->Set();
    }
  }
  *interval = pingInterval_;
  return 0;
}
