// The sender thread of a pipe: takes the jobs queued with MXPipe::Send into
// internal jobs (the data moves, nothing is copied), writes one block of
// each in turn (a job with flag bit 1 to its end first), writes a ping when
// the keep-alive thread asks and no data block went out since it looked,
// and hands every job written whole back to its caller. Beside it the block
// writer that the sender and callers sending their own job share.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <new>

#include "connection.h"
#include "job.h"
#include "mxpipe.h"
#include "neterrcodes.h"
#include "nettrace.h"
#include "pipethreads.h"
#include "zrcond.h"
#include "zrcrits.h"
#include "zrerrcodes.h"
#include "zrmemfile.h"

namespace {

// Blocks go out as ordinary stream data (no urgent or routing bits).
const int kPlainWrite = 0;

// How long the sender waits for a wake-up before it looks at its queue again.
const uint32_t kRecheckMs = 100;

}  // namespace

ZrSender::ZrSender(MXPipe* pipe, const char* description)
    : ZrThread("ZrSender", description, 1), pipe_(pipe) {
  resourceWatcher = pipe->ResourceWatcher();
}

ZrSender::~ZrSender() { WaitForEnd(); }

void ZrSender::Init(void*) {
  active_ = new (std::nothrow) ZrLinkedList;
  free_ = new (std::nothrow) ZrLinkedList;
  NetTrace(NET_TRACE_BLOCK, "ZrSender::Init ", static_cast<void*>(this));
}

void* ZrSender::Work(void*) {
  Connection* connection = pipe_->GetConnection();
  if (connection == nullptr || connection->ReadSocket() == nullptr || active_ == nullptr || free_ == nullptr)
    return nullptr;
  {
    std::lock_guard<std::mutex> writing(pipe_->WriteLock());
    if (!pipe_->Writer()->Prepare(connection->PhysicalBlockSize())) return nullptr;
  }
  Condition* jobsCond = pipe_->JobsCond();

  CommJob* current = nullptr;
  while (pipe_->IsConnected()) {
    // 3. Without a job: wait for one (or for a ping request).
    // The wait is bounded: the queue is looked at again at least every
    // kRecheckMs, so a queued job whose wake-up went missing still goes out
    // (a blocking caller would otherwise wait for it forever).
    if (current == nullptr) {
      const int waited = jobsCond->Wait(0, kRecheckMs);
      if (!pipe_->IsConnected()) break;
      pipe_->SendCS()->Begin();
      Refill(current);
      pipe_->SendCS()->Exit();
      if (current == nullptr && waited == ERR_ZR_CS_TIMEOUT) continue;
    }
    SetThreadPriority();
    // 5. Woken for a ping.
    if (current == nullptr) {
      NetTrace(NET_TRACE_THREAD_END, " Woken up without job");
      if (pipe_->NothingSentSinceCheck() && WritePing() != 0) break;
      jobsCond->Clear();
      continue;
    }
    // 6. One block of the current job.
    if (current->GetData() == nullptr) break;
    if (WriteDataBlock(current) != 0) break;
    if (current->position < static_cast<uint32_t>(current->Size())) {
      // 7. The next job's turn, unless this one goes to its end first.
      if ((current->GetFlags() & Job::kSendWhole) == 0) Next(current);
    } else {
      // 8. Written whole.
      NetTrace(NET_TRACE_JOB, " job finished [", current->jobId, ",", current->secondId, " : ", current->Size(),
               "]");
      if (JobSent(current) < 0) break;
    }
  }
  NetTrace(NET_TRACE_THREAD_END, "SHUTDOWN ZrSender");
  return nullptr;
}

int ZrSender::WriteDataBlock(CommJob* job) {
  std::lock_guard<std::mutex> writing(pipe_->WriteLock());
  return pipe_->Writer()->WriteDataBlock(*job, job->position, NetTraceBits());
}

int ZrSender::WritePing() {
  std::lock_guard<std::mutex> writing(pipe_->WriteLock());
  return pipe_->Writer()->WritePing();
}

void ZrSender::Next(CommJob*& current) {
  current = static_cast<CommJob*>(current->Next());
  if (current != nullptr) return;
  pipe_->SendCS()->Begin();
  Refill(current);
  pipe_->SendCS()->Exit();
}

int ZrSender::Refill(CommJob*& current) {
  // Past the queued jobs that the active list holds already.
  ZrLinkedListItem* queued = pipe_->SendQueue()->First();
  for (ZrLinkedListItem* taken = active_->First(); queued != nullptr && taken != nullptr; taken = taken->Next())
    queued = queued->Next();
  for (; queued != nullptr; queued = queued->Next()) {
    auto* job = static_cast<CommJob*>(queued);
    auto* internal = static_cast<CommJob*>(free_->First());
    if (internal != nullptr) free_->RemoveFirst();
    else internal = new (std::nothrow) CommJob(nullptr, nullptr);
    if (internal == nullptr) break;  // taken up at a later turn
    internal->jobId = job->jobId;
    internal->secondId = job->secondId;
    internal->SetData(job->TakeData());
    internal->SetFlags(job->GetFlags() & (Job::kAutoDelete | Job::kSendWhole));
    internal->Start();
    internal->position = 0;
    active_->Append(internal);
    if (current == nullptr) current = internal;
  }
  if (current == nullptr) current = static_cast<CommJob*>(active_->First());
  return 0;
}

int ZrSender::JobSent(CommJob*& current) {
  CommJob* internal = current;
  CommJob* queued = nullptr;
  {
    pipe_->SendCS()->Begin();
    ZrLinkedListItem* place = pipe_->SendQueue()->First();
    ZrLinkedListItem* taken = active_->First();
    while (taken != nullptr && taken != internal && place != nullptr) {
      taken = taken->Next();
      place = place->Next();
    }
    queued = static_cast<CommJob*>(place);
    if (taken != internal || queued == nullptr || queued->jobId != internal->jobId ||
        queued->secondId != internal->secondId) {
      pipe_->SendCS()->Exit();
      return -1;
    }
    current = static_cast<CommJob*>(internal->Next());
    active_->RemoveItem(internal);
    pipe_->SendQueue()->RemoveJob(queued);
    if (current == nullptr) Refill(current);
    pipe_->SendCS()->Exit();
  }
  MemFile* data = internal->TakeData();
  internal->Finish();
  queued->SetData(data);
  if (queued->IsAutoDelete()) CommJob::DeleteWithData(queued);
  else queued->Finish();  // wakes a blocking Send
  free_->Append(internal);
  pipe_->JobsCond()->Clear();
  return 0;
}

void ZrSender::Cleanup(void*) {
  NetTrace(NET_TRACE_BLOCK, "ZrSender::Cleanup ", static_cast<void*>(this));
  pipe_->MarkAsClosed(MXPipe::kBySender);
  for (ZrLinkedList* list : {active_, free_}) {
    if (list == nullptr) continue;
    while (auto* job = static_cast<CommJob*>(list->First())) {
      list->RemoveFirst();
      CommJob::DeleteWithData(job);
    }
    delete list;
  }
  active_ = nullptr;
  free_ = nullptr;
}

// ---- The block writer

bool BlockWriter::Prepare(int32_t physical) {
  if (buffer_ == nullptr) {
    physical_ = physical;
    pipe_->GetBlockLimits(&minimum_, &maximum_, &extended_);
    buffer_ = new (std::nothrow) unsigned char[std::max(maximum_, physical_)]();
  }
  ready_.store(buffer_ != nullptr, std::memory_order_release);
  return buffer_ != nullptr;
}

bool BlockWriter::FitsOneBlock(int32_t size) const {
  // The limits are fixed once the writer is ready; the header form may
  // still switch to the extended one, whose header is the longer.
  return size >= 0 && static_cast<int64_t>(size) + NET_BH_EXTENDED_SIZE <= std::min(maximum_, physical_);
}

int BlockWriter::WritePing() {
  ++blockCount_;
  BlockHeader header;
  header.magic = netMagicExtendedWire;
  header.sequence = blockCount_;
  header.length = static_cast<uint16_t>(minimum_);
  header.command = NET_CMD_PING;
  const int headerLength = MXPipe::EncodeBlockHeader(header, buffer_);
  std::memset(buffer_ + headerLength, 0, static_cast<size_t>(minimum_ - headerLength));
  if (int result = WriteFully(buffer_, minimum_, false, NetTraceBits())) {
    NetTrace(NET_TRACE_PIPE_FAULT_IO, " write ping failed (", result, ")");
    return result;
  }
  NetTrace(NET_TRACE_BLOCK, " write ping");
  return 0;
}

int BlockWriter::WriteDataBlock(const CommJob& job, uint32_t& position, uint32_t tracing, bool own) {
  if (!extended_) pipe_->GetProperty(1, nullptr, &extended_);
  ++blockCount_;
  BlockHeader header;
  header.magic = extended_ ? netMagicExtendedWire : netMagicPlainWire;
  header.jobId = job.jobId;
  header.secondId = job.secondId;
  header.totalSize = static_cast<uint32_t>(job.Size());
  header.sequence = blockCount_;
  header.position = position;
  const uint32_t remaining = header.totalSize - header.position;
  int32_t length;
  uint32_t payload;
  if (extended_) {
    const uint64_t wanted = uint64_t{remaining} + NET_BH_EXTENDED_SIZE;
    length = wanted < static_cast<uint64_t>(minimum_)   ? minimum_
             : wanted > static_cast<uint64_t>(maximum_) ? maximum_
                                                         : static_cast<int32_t>(wanted);
    header.length = static_cast<uint16_t>(length);
    payload = std::min<uint32_t>(remaining, static_cast<uint32_t>(length - NET_BH_EXTENDED_SIZE));
  } else {
    length = physical_;
    payload = std::min<uint32_t>(remaining, static_cast<uint32_t>(physical_ - NET_BH_PLAIN_SIZE));
  }
  const int headerLength = MXPipe::EncodeBlockHeader(header, buffer_);
  job.GetData()->Get(buffer_ + headerLength, static_cast<int32_t>(position), static_cast<int32_t>(payload));
  std::memset(buffer_ + headerLength + payload, 0, static_cast<size_t>(length - headerLength) - payload);
  NetTraceIf(tracing, NET_TRACE_BLOCK, " Data [", header.jobId, ", ", header.secondId, " : ", header.totalSize, "] ",
             header.position, " >", blockCount_);
  if (int result = WriteFully(buffer_, length, own, tracing)) {
    NetTrace(NET_TRACE_PIPE_FAULT_IO, " Write failed (", result, ")");
    return result;
  }
  position += payload;
  pipe_->CountSentBlock();
  return 0;
}

int BlockWriter::WriteFully(const unsigned char* data, int32_t count, bool own, uint32_t tracing) {
  Connection* connection = pipe_->GetConnection();
  // The connection's trace line only where its bit is on.
  const bool traced = (tracing & NET_TRACE_CONNECTION) != 0;
  int32_t written = 0;
  while (written < count) {
    int32_t length = 0;
    int result = traced ? connection->Write(data + written, count - written, kPlainWrite, &length)
                        : connection->WritePlain(data + written, count - written, kPlainWrite, &length);
    if (result == NET_WOULD_BLOCK) {
      result = 0;
      if (pipe_->TimedOut(1) == 1) {
        pipe_->AbortQueuedJobs();
        if (own) result = NET_TIMEOUT;
      }
    }
    if (length > 0) written += length;
    if (result != 0) return result;
    if (written < count && !pipe_->IsConnected()) return NET_LINK_BROKEN;
  }
  return 0;
}
