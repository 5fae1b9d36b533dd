// The receiver thread of a pipe: echoes the opening word, reads every block
// (its first part of the minimum block size, then the rest, both mostly
// from what one read brought ahead), puts the jobs together by their two
// identifiers and hands each complete job to the pipe's receive list. Every
// fault in the framing ends the receiver, which closes the pipe; the memory
// of a job grows only with the bytes that arrive. A caller holding the
// pipe's reading turn runs the same block reading on its own thread.
#include <algorithm>
#include <cstring>
#include <new>

#include "connection.h"
#include "job.h"
#include "mxpipe.h"
#include "neterrcodes.h"
#include "nettrace.h"
#include "pipethreads.h"
#include "socket.h"
#include "zrconsole.h"
#include "zrcrits.h"
#include "zrmemfile.h"
#include "zrthrmgr.h"

namespace {

const int kPlainWrite = 0;
// No memory file of the system holds more.
const uint32_t kLargestJob = 0x7FFFFFFF;
// A receiver-made job belongs to the receive list until a caller takes it:
// a closing pipe deletes it with its data.
const uint16_t kListOwned = Job::kAutoDelete;
// Ends the receiver.
const int kEnd = -1;

}  // namespace

ZrReceiver::ZrReceiver(MXPipe* pipe, const char* description)
    : ZrThread("ZrReceiver", description, 1), pipe_(pipe) {
  resourceWatcher = pipe->ResourceWatcher();
}

ZrReceiver::~ZrReceiver() { WaitForEnd(); }

void ZrReceiver::Init(void*) {
  partJobs_ = new (std::nothrow) ZrLinkedList;
  NetTrace(NET_TRACE_BLOCK, "ZrReceiver::Init ", static_cast<void*>(this));
}

void* ZrReceiver::Work(void*) {
  Connection* connection = pipe_->GetConnection();
  if (connection == nullptr || connection->ReadSocket() == nullptr || partJobs_ == nullptr) return nullptr;
  physical_ = connection->ReadSocket()->PhysicalBlockSize();
  pipe_->GetBlockLimits(&minimum_, &maximum_, &extended_);
  extended_ = 0;  // switched on by the first extended data block
  bufferSize_ = std::max(physical_, minimum_);
  buffer_ = new (std::nothrow) unsigned char[bufferSize_]();
  // Room for the largest block beside the first part just read.
  const int32_t aheadSize = std::max(bufferSize_, maximum_);
  ahead_ = new (std::nothrow) unsigned char[aheadSize];
  if (buffer_ != nullptr && ahead_ != nullptr && OpeningWord() == 0) {
    // Past the opening word (which a read ahead must not pass, as its
    // absence holds the word back in the socket) the receiver reads what
    // has arrived, so that a block usually comes in one read.
    aheadSize_ = aheadSize;
    canOffer_ = connection->ReadSocket()->InputWithin(0) >= 0;
    while (pipe_->AwaitReceiverTurn()) {
      // A caller's short read limit would end the receiver's waits.
      connection->ReadSocket()->EndReadLimit();
      lastTaker_ = -1;
      if (ReceiveBlock() != 0) break;
      if (canOffer_ && lastTaker_ != -1 && !HasPending()) pipe_->OfferTurn(lastTaker_);
    }
  }
  NetTrace(NET_TRACE_THREAD_END, "SHUTDOWN ZrReceiver");
  return nullptr;
}

// 2. The first four bytes: the opening word is echoed, anything else is
// held back as the start of the first block header.
int ZrReceiver::OpeningWord() {
  unsigned char word[4];
  if (ReadFully(word, 4) != 0) return kEnd;
  Socket* socket = pipe_->GetConnection()->ReadSocket();
  const unsigned char opening[4] = {
      static_cast<unsigned char>(NET_OPENING_WORD), static_cast<unsigned char>(NET_OPENING_WORD >> 8),
      static_cast<unsigned char>(NET_OPENING_WORD >> 16), static_cast<unsigned char>(NET_OPENING_WORD >> 24)};
  if (std::memcmp(word, opening, 4) == 0) {
    int32_t written = 0;
    if (socket->Write(word, 4, kPlainWrite, &written) != 0 || written != 4) return kEnd;
    return 0;
  }
  uint32_t held;
  std::memcpy(&held, word, 4);
  socket->HoldBack(held);
  return 0;
}

// 3 to 7: one block.
int ZrReceiver::ReceiveBlock() {
  // The first part is used where it was read ahead when it lies there
  // whole; it stays there until the next read, which comes after its bytes
  // went to their job.
  const unsigned char* first = buffer_;
  if (aheadEnd_ - aheadStart_ >= minimum_) {
    first = ahead_ + aheadStart_;
    aheadStart_ += minimum_;
  } else if (ReadFully(buffer_, minimum_) != 0) {
    return kEnd;
  }
  if (!callerReading_) SetThreadPriority();
  BlockHeader header;
  const int headerLength = MXPipe::DecodeBlockHeader(first, header);
  if (headerLength == 0) {
    if (smp_io* console = GetConsole()) *console << "Communication protocol error; Closing connection." << endl;
    Socket* socket = pipe_->GetConnection()->ReadSocket();
    int32_t written = 0;
    socket->Write(netMismatchReply, NET_MR_SIZE, kPlainWrite, &written);
    ZrThreadSwitchWithDelay(1);
    socket->Close();
    return kEnd;
  }
  if (header.sequence != previous_ + 1)
    NetTrace(NET_TRACE_PIPE_FAULT_IO, "RCVR ", static_cast<void*>(this), " out of sync with Sender ! (", previous_,
             " messages read, but ", header.sequence, " messages send)");
  previous_ = header.sequence;

  if (header.command == NET_CMD_PING) {
    NetTrace(NET_TRACE_BLOCK, " ping is received.");
    return 0;
  }
  if (header.command != NET_CMD_DATA) {
    // Only extended headers carry a command; the rest of the block is
    // skipped, so that the next header is read where it begins.
    NetTrace(NET_TRACE_PIPE_FAULT_IO, " unknow command is received.");
    return header.length > minimum_ ? SkipBytes(header.length - static_cast<uint32_t>(minimum_)) : 0;
  }
  return ReceiveData(header, headerLength, first);
}

int ZrReceiver::SkipBytes(uint32_t count) {
  while (count > 0) {
    const int32_t part = static_cast<int32_t>(std::min<uint32_t>(count, static_cast<uint32_t>(bufferSize_)));
    if (ReadFully(buffer_, part) != 0) return kEnd;
    count -= static_cast<uint32_t>(part);
  }
  return 0;
}

CommJob* ZrReceiver::FindPartJob(const BlockHeader& header) {
  for (ZrLinkedListItem* item = partJobs_->First(); item != nullptr; item = item->Next()) {
    auto* job = static_cast<CommJob*>(item);
    if (job->jobId == header.jobId && job->secondId == header.secondId) return job;
  }
  return nullptr;
}

// 7 to 12: a data block.
int ZrReceiver::ReceiveData(const BlockHeader& header, int headerLength, const unsigned char* first) {
  // The receiver asks for the bits once the block is in; a caller reading
  // for itself has them from its receive.
  const uint32_t tracing = callerReading_ ? callerTracing_ : NetTraceBits();
  const bool extended = header.magic == netMagicExtendedWire;
  uint32_t blockLength;
  if (extended) {
    if (!extended_) {
      extended_ = 1;
      pipe_->SetProperty(1, nullptr, 1);
    }
    blockLength = header.length;
    if (blockLength < static_cast<uint32_t>(minimum_)) return kEnd;  // shorter than its own first part
  } else {
    blockLength = static_cast<uint32_t>(physical_);
  }
  if (header.totalSize > kLargestJob) return kEnd;

  // 8. The job the block belongs to.
  CommJob* job = FindPartJob(header);
  if (job == nullptr) {
    NetTraceIf(tracing, NET_TRACE_BLOCK, "  Data [", header.jobId, ", ", header.secondId, ", ", header.totalSize, "] <",
             header.sequence, " new ", header.position);
    if (spare_ != nullptr) {
      // The job that the last waiter took the data of, with an empty file.
      job = spare_;
      spare_ = nullptr;
      job->Restart();
    } else {
      job = new (std::nothrow) CommJob(0);
      if (job == nullptr || job->GetData() == nullptr) {
        CommJob::DeleteWithData(job);
        return kEnd;
      }
      job->Start();
    }
    job->SetFlags(kListOwned);
    job->jobId = header.jobId;
    job->secondId = header.secondId;
    job->announced = header.totalSize;
    partJobs_->Append(job);
  } else {
    NetTraceIf(tracing, NET_TRACE_BLOCK, "  Data [", header.jobId, ", ", header.secondId, ", ", header.totalSize, "] <",
             header.sequence, " old @", job->position);
  }
  // A later block that announces another total does not change the job's.
  const uint32_t total = job->announced;
  // 9. The payload goes to the job's own position.
  if (header.position != 0 && header.position != job->position)
    NetTraceIf(tracing, NET_TRACE_BLOCK, " Position mismatch ", job->position, " vs ", header.position);
  if (job->position > total) return kEnd;

  // 10. The payload in the first part.
  const uint32_t rest = blockLength - static_cast<uint32_t>(minimum_);
  const uint32_t offset = static_cast<uint32_t>(headerLength) + header.extra;
  if (offset > static_cast<uint32_t>(minimum_)) return kEnd;  // the payload would start beyond the first part
  const uint32_t part = std::min<uint32_t>(static_cast<uint32_t>(minimum_) - offset, total - job->position);
  if (part + offset > static_cast<uint32_t>(bufferSize_)) return kEnd;
  MemFile* data = job->GetData();
  // A job that fits the file's room takes its whole size at once: growing
  // by each block's bytes would fit the room to every block anew (and a
  // reused file would shrink and grow again). A larger one still grows only
  // with the bytes that arrive.
  if (job->position == 0 && total <= static_cast<uint32_t>(data->GetCapacity()) &&
      data->SizeSetDontShrink(static_cast<int32_t>(total)) != 0)
    return kEnd;
  if (data->Put(first + offset, static_cast<int32_t>(job->position), static_cast<int32_t>(part)) == 0)
    return kEnd;
  job->position += part;
  const uint32_t left = total - job->position;

  // 11. The rest of the block.
  if (extended) {
    if (rest != 0) {
      if (left == 0) return kEnd;
      const uint32_t count = std::min(rest, left);
      const int32_t end = static_cast<int32_t>(job->position + count);
      if (data->SizeSetDontShrink(end) != 0) return kEnd;
      uint32_t room = count;
      unsigned char* target = data->GetPtr(static_cast<int32_t>(job->position), &room);
      if (target == nullptr || ReadFully(target, static_cast<int32_t>(count)) != 0) return kEnd;
      job->position += count;
    } else if (left != 0) {
      return kEnd;  // a block of the minimum size that leaves its job incomplete
    }
  } else {
    // A minimum above the physical size leaves no rest: the first part
    // already reached beyond the block.
    if (rest > static_cast<uint32_t>(bufferSize_)) return kEnd;
    if (rest != 0 && ReadFully(buffer_, static_cast<int32_t>(rest)) != 0) return kEnd;
    const uint32_t count = std::min(left, rest);
    if (count != 0) {
      if (data->Put(buffer_, static_cast<int32_t>(job->position), static_cast<int32_t>(count)) == 0) return kEnd;
      job->position += count;
    }
  }

  // 12. Complete.
  if (job->position == total) {
    partJobs_->RemoveItem(job);
    data->Seek(0, 0, nullptr);
    NetTraceIf(tracing, NET_TRACE_JOB, " job finished [", job->jobId, ",", job->secondId, " : ", job->Size(), "]");
    CommJob* emptied = nullptr;
    pipe_->ReceiveList()->Deliver(job, &lastTaker_, &emptied, readingFor_, &readForUnsignalled_);
    // One job is kept; another, handed back while jobs interleaved, goes.
    if (spare_ == nullptr) spare_ = emptied;
    else CommJob::DeleteWithData(emptied);
  }
  return 0;
}

int32_t ZrReceiver::TakeAhead(unsigned char* buffer, int32_t count) {
  const int32_t taken = std::min(count, aheadEnd_ - aheadStart_);
  if (taken <= 0) return 0;
  std::memcpy(buffer, ahead_ + aheadStart_, static_cast<size_t>(taken));
  aheadStart_ += taken;
  return taken;
}

int ZrReceiver::ReadFully(unsigned char* buffer, int32_t count) {
  Connection* connection = pipe_->GetConnection();
  int32_t got = TakeAhead(buffer, count);
  while (got < count) {
    // A short want reads all that has arrived into the read-ahead buffer
    // (empty here); a long one goes straight to its place.
    const bool ahead = count - got < aheadSize_;
    int32_t length = 0;
    int result = ahead ? connection->Read(ahead_, aheadSize_, &length)
                       : connection->Read(buffer + got, count - got, &length);
    if (result == NET_WOULD_BLOCK) {
      result = 0;
      if (partJobs_->First() != nullptr || pipe_->ReceiveList()->CountWaiting(pipe_->AsyncID())) {
        if (pipe_->TimedOut(0) == 1) TimeoutAllJobs();
      }
    }
    if (length > 0) {
      if (ahead) {
        aheadStart_ = 0;
        aheadEnd_ = length;
        got += TakeAhead(buffer + got, count - got);
      } else {
        got += length;
      }
      pipe_->CountReceivedBlock();
      if (result == NET_LINK_BROKEN) result = 0;  // the bytes came before the end
    }
    if (result != 0) return result;
    if (got < count && !pipe_->IsConnected()) return NET_LINK_BROKEN;
  }
  return 0;
}

int ZrReceiver::ReadFor(CommJob* job, uint32_t tracing) {
  // Long enough to cover a request's round trip, short enough that a pipe
  // closed without its socket (by the keep-alive thread) lets go soon.
  const int32_t kCallerWaitMs = 20;
  Socket* socket = pipe_->GetConnection()->ReadSocket();
  callerReading_ = true;
  callerTracing_ = tracing;
  readingFor_ = job;
  readForUnsignalled_ = false;
  int outcome = 0;
  for (;;) {
    if (aheadStart_ >= aheadEnd_) {
      // The wait and the read of what arrived are one call.
      int32_t length = 0;
      const int result = socket->ReadWithin(ahead_, aheadSize_, kCallerWaitMs, &length);
      if (length > 0) {
        aheadStart_ = 0;
        aheadEnd_ = length;
        pipe_->CountReceivedBlock();
      } else if (result == NET_WOULD_BLOCK || result == 0) {
        outcome = 1;
        break;
      } else {
        outcome = -1;
        break;
      }
    }
    if (ReceiveBlock() != 0) {
      outcome = -1;
      break;
    }
    // Delivered by this reading: the job has left the waiting list, and no
    // other thread changes its state any more.
    if (readForUnsignalled_) break;
    pipe_->ReadCS()->Begin();
    const bool running = job->GetState() == Job::kRunning;
    pipe_->ReadCS()->Exit();
    if (!running) break;
    if (!pipe_->IsConnected()) {
      outcome = 1;
      break;
    }
  }
  callerReading_ = false;
  readingFor_ = nullptr;
  return outcome;
}

void ZrReceiver::TimeoutAllJobs() {
  pipe_->ReadCS()->Begin();
  NetTrace(NET_TRACE_THREAD_END, "ZrReceiver::TimeoutAllJobs ");
  for (ZrLinkedListItem* item = partJobs_->First(); item != nullptr; item = item->Next())
    static_cast<CommJob*>(item)->MarkTimedOut();
  ZrLinkedList& waiting = pipe_->ReceiveList()->Waiting();
  for (ZrLinkedListItem* item = waiting.First(); item != nullptr;) {
    auto* job = static_cast<CommJob*>(item);
    item = item->Next();
    if (job->GetState() == Job::kFinished) continue;
    waiting.RemoveItem(job);
    job->Abort(NET_TIMEOUT);
  }
  pipe_->ReadCS()->Exit();
}

void ZrReceiver::Cleanup(void*) {
  NetTrace(NET_TRACE_BLOCK, "ZrReceiver::Cleanup ", static_cast<void*>(this));
  pipe_->MarkAsClosed(MXPipe::kByReceiver);
  if (partJobs_ != nullptr) {
    while (auto* job = static_cast<CommJob*>(partJobs_->First())) {
      partJobs_->RemoveFirst();
      CommJob::DeleteWithData(job);
    }
    delete partJobs_;
    partJobs_ = nullptr;
  }
  CommJob::DeleteWithData(spare_);
  spare_ = nullptr;
  delete[] buffer_;
  buffer_ = nullptr;
  delete[] ahead_;
  ahead_ = nullptr;
  aheadSize_ = 0;
}
