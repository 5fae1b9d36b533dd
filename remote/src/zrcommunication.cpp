// The request lifecycle shared by the client and server communications:
// the per-thread current job, last job ids and completion condition, the
// pipe choice of new jobs, sending with the channel cipher, the client's
// wait for a reply, polling, freeing, and the pipe's keep-alive settings.
#include "zrcommunication.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <typeinfo>
#include <unordered_map>

#include "connection.h"
#include "job.h"
#include "protocol.h"
#include "zrassert.h"
#include "zrbase.h"
#include "zrcommerrcodes.h"
#include "zrcommjob.h"
#include "zrcond.h"
#include "zrencbuffer.h"
#include "zrencdesc.h"
#include "zrevents.h"
#include "zrexcmgr.h"
#include "zrmemfile.h"
#include "zrtransaction.h"
#include "zrtrares.h"

namespace {

// Serials are handed out atomically and never go back, so two communications made on different
// threads cannot share one. Each serial is the key into ThreadState::lastIds, and an entry left by
// a deleted communication is never matched again.
std::atomic<uint64_t> nextSerial{1};

// A thread keeps its last freed jobs, each with its codec and its memory
// file emptied, for its next ones: a request and its reply each take one,
// and a kept job spares the making of a job, a codec and a file and the
// growth of the file. A kept file holds at least a new sending job's bytes
// (so that a reply written into a request's file does not grow it segment
// by segment); files above kKeptCapacity give their buffer up when kept.
const int kKeptJobs = 2;
const uint32_t kKeptCapacity = 4096;

struct ThreadState;
// The thread's state once made. Every job made, sent, freed or received
// asks for the state several times: a single initial-exec load finds it,
// where the thread-local object itself costs a call into the dynamic loader
// and a test of its construction each time.
__thread ThreadState* threadState __attribute__((tls_model("initial-exec"))) = nullptr;

// What one thread keeps: its current job, its last job id on each
// communication (by serial, so that a new communication at the address of
// a deleted one starts afresh), the condition its blocking waits use and
// its kept jobs.
struct ThreadState {
  ZrCommJob* currentJob = nullptr;
  std::unordered_map<uint64_t, uint32_t> lastIds;
  // The entry of lastIds last looked up (entries stay where they are: none
  // is ever erased), and its communication's serial; serials start at 1.
  uint64_t lastSerial = 0;
  uint32_t* lastSlot = nullptr;
  Condition* condition = nullptr;
  ZrZarnComJob* keptJobs[kKeptJobs] = {};
  int keptCount = 0;
  ~ThreadState() {
    if (currentJob != nullptr) {
      ZrCommJob* job = currentJob;
      currentJob = nullptr;
      delete job;
    }
    while (keptCount > 0) delete keptJobs[--keptCount];
    delete condition;
    threadState = nullptr;
  }
};

[[gnu::noinline]] ThreadState& MadeState() {
  static thread_local ThreadState state;
  threadState = &state;
  return state;
}

inline ThreadState& State() {
  ThreadState* state = threadState;
  return state != nullptr ? *state : MadeState();
}

// The thread's completion condition, made at its first use.
inline Condition* ConditionOf(ThreadState& state) {
  if (state.condition == nullptr) state.condition = MakeJobCondition("ZrCommunication");
  return state.condition;
}

// The thread's last job id slot for the communication of `serial`.
inline uint32_t* LastSlot(ThreadState& state, uint64_t serial) {
  if (state.lastSerial != serial || state.lastSlot == nullptr) {
    state.lastSlot = &state.lastIds[serial];
    state.lastSerial = serial;
  }
  return state.lastSlot;
}

// A job of the thread kept by Keep, made new on `condition` for the given
// communication; null when none is kept.
ZrZarnComJob* TakeKept(Condition* condition, ZrTypeMgr* typeMgr, ZrCommPartner* partner) {
  ThreadState& state = State();
  if (state.keptCount == 0) return nullptr;
  ZrZarnComJob* codec = state.keptJobs[--state.keptCount];
  codec->GetJob()->Renew(condition);
  codec->Rebind(typeMgr, partner);
  return codec;
}

// Keeps a freed job of this thread's with its codec; false when it goes:
// no room, a job the transport deletes by itself, one on another thread's
// condition or none, one still running (it may stand in a list) or in a
// list, or a codec or job of another kind.
bool Keep(ZrZarnComJob* codec) {
  ThreadState& state = State();
  ZrCommJob* job = codec->GetJob();
  if (state.keptCount == kKeptJobs || job == nullptr || job->GetCodec() != codec || job->IsAutoDelete() ||
      job->GetCondition() == nullptr || job->GetCondition() != state.condition ||
      (job->GetState() != Job::kInitialized && job->GetState() != Job::kFinished) ||
      job->Previous() != nullptr || job->Next() != nullptr || job->GetData() == nullptr ||
      typeid(*codec) != typeid(ZrZarnComJob) || typeid(*job) != typeid(ZrCommJob))
    return false;
  MemFile* file = job->GetData();
  if (file->GetCapacity() < ZrCommJob::kSendSize) file->SizeSet(ZrCommJob::kSendSize);
  file->SetSizeZeroAndShrink(kKeptCapacity);
  state.keptJobs[state.keptCount++] = codec;
  return true;
}

// Frees the thread's current job and makes `job` the current one.
void SetCurrent(ZrCommJob* job) {
  ThreadState& state = State();
  ZrCommJob* previous = state.currentJob;
  state.currentJob = job;
  // Passing the job that is already current frees nothing. Passing null just frees the old one,
  // which is how the watcher cleans up.
  if (previous != nullptr && previous != job) delete previous;
}

// Gives the job up without deleting it, and only if it is the calling thread's current job; a
// different current job stays where it is.
void ClearCurrent(ZrCommJob* job) {
  ThreadState& state = State();
  if (state.currentJob == job) state.currentJob = nullptr;
}

// Keeps or deletes a codec whose job is no longer the thread's current one.
void DeleteNotCurrent(ZrZarnComJob*& codec) {
  if (!Keep(codec)) delete codec;
  codec = nullptr;
}

void Delete(ZrZarnComJob*& codec) {
  if (codec == nullptr) return;
  ZrCommJob* job = codec->GetJob();
  if (job != nullptr) ClearCurrent(job);
  DeleteNotCurrent(codec);
}

}  // namespace

ZrCommunication::ZrCommunication(ZrTypeMgr* typeMgr, ZrBase* base)
    : typeMgr_(typeMgr), base_(base), serial_(nextSerial.fetch_add(1)) {}

int ZrCommunication::FlushAllPipes() {
  ZARN_assert("0", __FILE__, __LINE__);
  return 0;
}

int ZrCommunication::HandleEvent() {
  ZARN_assert("0", __FILE__, __LINE__);
  return 0;
}

// The pipe is released only while it still names this object as its user, because another
// communication may have taken it over through SetPipe. Left in place, the pointer would reach
// ZrClientTimeoutHandler, which casts the pipe's user.
ZrCommunication::~ZrCommunication() {
  delete security_;
  security_ = nullptr;
  if (pipe_ != nullptr && pipe_->GetUser() == this) pipe_->SetUser(nullptr);
}

ZrCommJob* ZrCommunication::CurrentJob() { return State().currentJob; }

// Unlike SetCurrent this frees nothing: the previous job is returned and belongs to the caller
// from then on.
ZrCommJob* ZrCommunication::ExchangeCurrentJob(ZrCommJob* job) {
  ThreadState& state = State();
  ZrCommJob* previous = state.currentJob;
  state.currentJob = job;
  return previous;
}

Condition* ZrCommunication::ThreadCondition() { return ConditionOf(State()); }

uint32_t* ZrCommunication::LastID(uint32_t id) {
  uint32_t* slot = LastSlot(State(), serial_);
  if (id != 0) *slot = id;
  return slot;
}

void ZrCommunication::RememberId(uint32_t id) {
  // The asynchronous pipe is never a thread's own: its jobs are deleted by
  // the transport once sent and nothing waits for them.
  if (pipe_ != nullptr && id == pipe_->AsyncID()) return;
  LastID(id);
}

void ZrCommunication::RememberIdIn(uint32_t* slot, uint32_t id) {
  if (pipe_ != nullptr && id == pipe_->AsyncID()) return;
  if (id != 0) *slot = id;
}

// Naming itself as the pipe's user is what lets the timeout handler find its way from a bare pipe
// back to this communication and its base.
void ZrCommunication::SetPipe(Communication* pipe) {
  pipe_ = pipe;
  if (pipe_ != nullptr) pipe_->SetUser(this);
}

// Takes ownership of the security object and deletes the one before it. Setting the same object
// again must not delete it, hence the comparison.
void ZrCommunication::SetSecurity(ZrSecurity* security) {
  if (security_ != security) delete security_;
  security_ = security;
}

// NewJob copies the id when a job is made, so a job already being filled on this thread has to be
// stamped as well, or it would go out with the old id.
void ZrCommunication::SetDatabaseId(int16_t id) {
  databaseId_ = id;
  if (ZrCommJob* job = CurrentJob()) job->dbId = id;
}

// Statuses 0 and 5 both count as usable. With any other status Send refuses the job with
// ZR_COMM_LINK_BROKEN before touching it.
bool ZrCommunication::PipeAlive() {
  if (pipe_ == nullptr) return false;
  const int status = pipe_->GetStat();
  return status == 0 || status == 5;
}

bool ZrCommunication::IsConnected() { return PipeAlive(); }

// With onlyInSession set, the error is kept only while the base is connected or opened, so a
// receive that fails outside a session leaves the last error as it was.
void ZrCommunication::RecordError(int code, bool onlyInSession) {
  if (base_ == nullptr) return;
  if (onlyInSession && base_->GetState() != ZrBaseConnected && base_->GetState() != ZrBaseOpened) return;
  base_->SetLastBaseError(code);
}

int ZrCommunication::NewJob(ZrZarnComJob*& codec, uint32_t* pipeId, uint32_t secondId, uint32_t async) {
  codec = nullptr;
  if (pipe_ == nullptr) return ZR_COMM_NO_LINK;
  uint32_t* last = LastSlot(State(), serial_);
  uint32_t id = pipeId != nullptr ? *pipeId : 0;
  if (id == 0) id = *last;
  if (id == 0) id = pipe_->NextID();
  if (pipeId != nullptr) *pipeId = id;
  // The asynchronous pipe's id is not remembered (as RememberIdIn leaves it).
  const bool onAsyncPipe = id == pipe_->AsyncID();
  if (!onAsyncPipe && id != 0) *last = id;
  const bool asynchronous = async != zrcomm::kAwaitsReply || onAsyncPipe;
  // A job that the sender waits for needs the condition its send waits on.
  const bool autoDelete = asynchronous && async != zrcomm::kNoReplyWritten;
  Condition* condition = autoDelete ? nullptr : ConditionOf(State());
  ZrZarnComJob* kept = TakeKept(condition, typeMgr_, this);
  ZrCommJob* job = kept != nullptr ? kept->GetJob() : new (std::nothrow) ZrCommJob(condition, ZrCommJob::kSendSize);
  if (job == nullptr || job->GetData() == nullptr || job->StartWriting(headerSize_) != 0) {
    if (kept != nullptr) delete kept;
    else delete job;
    return ERR_ZR_OUT_OF_MEMORY;
  }
  if (autoDelete) job->SetFlags(Job::kAutoDelete | Job::kSendWhole);
  else if (asynchronous) job->SetFlags(Job::kSendWhole);
  job->dbId = databaseId_;
  job->checkSum = checkSums_ != 0 ? 1 : 0;
  job->pipeId = static_cast<uint16_t>(id);
  job->jobId = id;
  job->secondId = secondId;
  codec = kept != nullptr ? kept : new (std::nothrow) ZrZarnComJob(job, typeMgr_, this);
  if (codec == nullptr) {
    delete job;
    return ERR_ZR_OUT_OF_MEMORY;
  }
  SetCurrent(job);
  return 0;
}

// Answers on the id and second id of the request, or on the thread's last id if there is no
// request or its id is 0. The id is passed as a local copy, so the request itself is not changed.
int ZrCommunication::NewReplyJob(ZrZarnComJob* request, ZrZarnComJob*& codec) {
  codec = nullptr;
  if (pipe_ == nullptr) return ZR_COMM_NO_LINK;
  uint32_t id = request != nullptr && request->GetJob() != nullptr ? request->GetJob()->jobId : 0;
  const uint32_t secondId = request != nullptr && request->GetJob() != nullptr ? request->GetJob()->secondId : 0;
  if (id == 0) id = *LastID(0);
  // The request stays the caller's: it is not freed as the previous current
  // job.
  if (request != nullptr && CurrentJob() == request->GetJob()) ExchangeCurrentJob(nullptr);
  return NewJob(codec, &id, secondId, 0);
}

int ZrCommunication::NewReceiveJob(ZrZarnComJob*& codec, uint32_t pipeId, uint32_t secondId) {
  codec = nullptr;
  if (pipe_ == nullptr) return ZR_COMM_NO_LINK;
  Condition* condition = ConditionOf(State());
  ZrZarnComJob* kept = TakeKept(condition, typeMgr_, this);
  ZrCommJob* job = kept != nullptr ? kept->GetJob() : new (std::nothrow) ZrCommJob(condition, 0);
  if (job == nullptr || job->GetData() == nullptr) {
    if (kept != nullptr) delete kept;
    else delete job;
    return ERR_ZR_OUT_OF_MEMORY;
  }
  job->jobId = pipeId;
  job->secondId = secondId;
  job->jobState = ZrCS_STARTREADING;
  codec = kept != nullptr ? kept : new (std::nothrow) ZrZarnComJob(job, typeMgr_, this);
  if (codec == nullptr) {
    delete job;
    return ERR_ZR_OUT_OF_MEMORY;
  }
  SetCurrent(job);
  return 0;
}

int ZrCommunication::SendJob(ZrZarnComJob*& codec, int16_t ret, int) { return Send(codec, ret, true); }

int ZrCommunication::SendReply(ZrZarnComJob*& codec, int16_t ret, int) { return Send(codec, ret, false); }

int ZrCommunication::Send(ZrZarnComJob*& codec, int16_t ret, bool request) {
  ZrCommJob* job = codec != nullptr ? codec->GetJob() : nullptr;
  int result = 0;
  if (!PipeAlive()) {
    result = ZR_COMM_LINK_BROKEN;
    if (request) RecordError(result, false);
  } else if (job == nullptr || (request && job->objRid == 0)) {
    result = ZR_COMM_NO_SERVICE;
  } else if (job->jobState != ZrCS_WRITE) {
    result = ZR_COMM_BAD_STATUS;
  }
  // A request that names its own transaction keeps it; every other one goes
  // in the session's current transaction. A server's base is the client's
  // open database, which another worker's close can take away meanwhile:
  // its jobs never look at it here.
  if (result == 0 && !job->namesTransaction && role_ != zrcomm::kRoleServer && base_ != nullptr &&
      base_->GetCommMode() == ZrCommRemote) {
    ZrTransactionResource* resource = base_->CurrentTransactionResource();
    job->transId = resource != nullptr ? resource->GetServerTransactionId() : 0;
  }
  if (result == 0) result = Crypt(job, 1);
  const bool asynchronous = job != nullptr && job->IsAutoDelete();
  if (result == 0) {
    job->WriteHeader(typeMgr_, ServerVersion(), ret, headerSize_);
    ClearCurrent(job);
    result = pipe_->Send(job, asynchronous ? 0 : 1);
    if (asynchronous && result == 0) {
      // The transport deletes the job and its codec once sent.
      codec = nullptr;
      return 0;
    }
  }
  Delete(codec);
  return result;
}

int ZrCommunication::FreeJob(ZrZarnComJob*& codec) {
  if (codec == nullptr) return 0;
  ZrCommJob* job = codec->GetJob();
  int result = 0;
  if (job != nullptr) {
    ClearCurrent(job);
    result = job->ret;
    job->jobState = ZrCS_NONE;
  }
  DeleteNotCurrent(codec);
  return result;
}

// Looks for a job without waiting. The codec is set only when the result is 0; with nothing there
// the caller gets kEmptyPacket and a null codec. On success *pipeId is replaced by the id found in
// the header.
int ZrCommunication::PollJob(ZrZarnComJob*& codec, uint16_t* pipeId) {
  codec = nullptr;
  if (pipe_ == nullptr) return ZR_COMM_NO_LINK;
  const uint32_t id = pipeId != nullptr ? *pipeId : 0;
  int arrived = 0;
  int result = pipe_->HasBeenReceived(id, 0, &arrived);
  if (result != 0) return result;
  if (arrived == 0) return zrcomm::kEmptyPacket;
  result = NewReceiveJob(codec, id, 0);
  if (result != 0) return result;
  ZrCommJob* job = codec->GetJob();
  result = pipe_->Receive(job, 0);
  // The receive can still find nothing after the arrival check; folding this code into
  // kEmptyPacket gives callers a single result to test for.
  if (result == -2525) result = zrcomm::kEmptyPacket;
  if (result == 0) {
    int jobClass = ZrJC_REQUEST;
    result = job->ReadHeader(jobClass, typeMgr_, headerSize_);
    if (result == 0) {
      job->jobState = ZrCS_READ;
      if (pipeId != nullptr) *pipeId = job->pipeId;
    }
  }
  if (result != 0) Delete(codec);
  return result;
}

int ZrCommunication::CryptWith(ZrCommJob* job, int encrypt) {
  if (security_ == nullptr || (security_->GetFlags() & 1) == 0 || job == nullptr) return 0;
  MemFile* file = job->GetData();
  const uint32_t length = job->length;
  ZrEncryptionBuffer input(nullptr, 0, 0, ZrRawBufferCopy);
  std::unique_ptr<unsigned char[]> bytes(new (std::nothrow) unsigned char[length + 1]);
  if (!bytes) return ERR_ZR_OUT_OF_MEMORY;
  if (length != 0) file->Get(bytes.get(), static_cast<int32_t>(headerSize_), static_cast<int32_t>(length));
  ZrEncryptionBuffer data(bytes.get(), length, 0, ZrRawBufferBorrow);
  ZrEncryptionBuffer* output = nullptr;
  uint32_t properties = security_->GetProperties();
  if ((properties & 1) != 0) properties |= 2;
  int result = encrypt != 0 ? security_->Encrypt(&data, output, properties)
                            : security_->Decrypt(&data, output, properties);
  if (result < 0) {
    if (output != &data) delete output;
    return result;
  }
  if (output == nullptr) return 0;
  const bool inPlace = output == &data || output->GetBuf() == data.GetBuf();
  const uint32_t outLength = static_cast<uint32_t>(static_cast<unsigned char*>(output->GetReserveBuf()) -
                                                   static_cast<unsigned char*>(output->GetBuf())) +
                             output->GetReserveLen();
  if (inPlace && outLength > length) {
    if (output != &data) delete output;
    return zrcomm::kEncryptionFault;
  }
  if (outLength != 0)
    file->Put(static_cast<const unsigned char*>(output->GetBuf()), static_cast<int32_t>(headerSize_),
              static_cast<int32_t>(outLength));
  job->length = outLength;
  if (!inPlace || (outLength < length && (properties & 2) != 0))
    file->SizeSet(static_cast<int32_t>(headerSize_ + outLength));
  if (output != &data) delete output;
  return 0;
}

int ZrCommunication::GetHostname(char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return ERR_ZR_NOT_ALLOWED;
  char name[256] = {};
  if (Protocol::GetHostname(name, sizeof name) != 0 || name[0] == '\0')
    std::strcpy(name, "unknown_host");
  // A long name is cut to fit and always terminated: with size 5, "unknown_host" comes back as
  // "unkn".
  std::strncpy(buffer, name, static_cast<size_t>(size) - 1);
  buffer[size - 1] = '\0';
  return 0;
}

// A timeout of -1 means leave the settings alone, and succeeds even without a pipe. With useOS the
// connection takes the values, timeout first; otherwise they become properties of the pipe.
int ZrCommunication::SetKeepAlive(int32_t interval, int32_t timeout, int useOS) {
  if (timeout == -1) return 0;
  if (pipe_ == nullptr) return ZR_COMM_NO_LINK;
  if (useOS != 0) {
    Connection* connection = pipe_->GetConnection();
    return connection != nullptr ? connection->SetKeepAlive(timeout, interval) : ZR_COMM_NO_LINK;
  }
  int result = pipe_->SetProperty(5, nullptr, interval);
  if (result == 0) result = pipe_->SetProperty(6, nullptr, timeout);
  // Switched on last, so keep-alive does not start unless both the interval and the timeout were
  // accepted.
  if (result == 0) result = pipe_->SetProperty(4, nullptr, 1);
  return result;
}

int ZrCommunication::GetKeepAlive(int32_t& interval, int32_t& timeout) {
  if (pipe_ == nullptr) return ZR_COMM_NO_LINK;
  int result = pipe_->GetProperty(5, nullptr, &interval);
  if (result == 0) result = pipe_->GetProperty(6, nullptr, &timeout);
  return result;
}

// ---- ZrClientServerComm.

ZrClientServerComm::ZrClientServerComm(ZrTypeMgr* typeMgr, ZrBase* base) : ZrCommunication(typeMgr, base) {}

ZrClientServerComm::~ZrClientServerComm() = default;

int ZrClientServerComm::ReceiveReply(ZrZarnComJob*& codec, uint16_t* pipeId) {
  // A reply carries its request's id, and so do the synchronous events sent
  // while the server works on it. Waiting for any id would let the reply's
  // reader take a note of the asynchronous pipe that arrives while the
  // watcher thread is still busy with the one before.
  uint32_t* last = LastSlot(State(), serial_);
  uint32_t id = pipeId != nullptr ? *pipeId : 0;
  if (id == 0) id = *last;
  for (;;) {
    int result = NewReceiveJob(codec, id, 0);
    if (result == 0) result = pipe_->Receive(codec->GetJob(), 1);
    if (result != 0) {
      RecordError(result, true);
      Delete(codec);
      // The reply of a wait given up (a time-out that the session ended)
      // still comes and the transport keeps it for this id: the thread's
      // next request opens a new pipe, so that it never takes that reply
      // for its own.
      if (id == *last) *last = 0;
      return result;
    }
    ZrCommJob* job = codec->GetJob();
    job->jobState = ZrCS_READ;
    int jobClass = ZrJC_REQUEST;
    result = job->ReadHeader(jobClass, typeMgr_, headerSize_);
    if (result == 0) {
      if (ServerVersion() < 0x500) job->transId = 0;
      RememberIdIn(last, job->pipeId != 0 ? job->pipeId : job->jobId);
      result = Crypt(job, 0);
    }
    if (result == 0) job->cursor = headerSize_;
    if (jobClass == ZrJC_SYNC_EVENT) {
      // The handler takes the event job; the thread waits on.
      ClearCurrent(job);
      if (result == 0 && eventHandler_ != nullptr) eventHandler_->Dispatch(codec);
      Delete(codec);
      continue;
    }
    if (result != 0) {
      Delete(codec);
      return result;
    }
    return 0;
  }
}

namespace {
// Shared body of the operations that this class does not carry out itself: it raises the assertion
// and, if execution goes on, reports -1.
int Placeholder() {
  ZARN_assert("0", __FILE__, __LINE__);
  return -1;
}
}  // namespace

int ZrClientServerComm::Connect(const ZrString&, const ZrString&, const ZrString&, const ZrString&, int32_t,
                                uint16_t) { return Placeholder(); }
int ZrClientServerComm::OpenDatabase(const ZrString&, int16_t&, unsigned short, const ZrString&, uint32_t,
                                     unsigned short, const ZrString*, const ZrParameterSet*) {
  return Placeholder();
}
int ZrClientServerComm::CloseDatabase(int16_t) { return Placeholder(); }
int ZrClientServerComm::DeleteDatabase(const ZrString&, const ZrParameterSet*) { return Placeholder(); }
int ZrClientServerComm::ConvertDatabase(const ZrString&, const ZrParameterSet*) { return Placeholder(); }
int ZrClientServerComm::RecoverDatabase(const ZrString&, const ZrParameterSet*) { return Placeholder(); }
int ZrClientServerComm::DefragmentDatabase(const ZrString&, const ZrParameterSet*) { return Placeholder(); }
int ZrClientServerComm::ReorgDatabase(const ZrString&, const ZrParameterSet*) { return Placeholder(); }
int ZrClientServerComm::UpdateDatabase(const ZrString&, const ZrParameterSet*) { return Placeholder(); }
int ZrClientServerComm::ReIndexDatabase(const ZrString&, const ZrParameterSet*) { return Placeholder(); }
int ZrClientServerComm::VersAllDatabase(const ZrString&, const ZrParameterSet*) { return Placeholder(); }
int ZrClientServerComm::CopyDatabase(const ZrString&, const ZrString&, const ZrParameterSet*) {
  return Placeholder();
}
int ZrClientServerComm::MapDatabaseName(const ZrString&, ZrString&) { return Placeholder(); }
int ZrClientServerComm::ExternalBackup(const ZrString&, const ZrString&, const ZrString&, unsigned short) {
  return Placeholder();
}
unsigned short ZrClientServerComm::IsZARNFile(const ZrString&) {
  return static_cast<unsigned short>(Placeholder());
}
int ZrClientServerComm::GetLFInfo(const ZrString&, unsigned short, ZrLockFileInfo&) { return Placeholder(); }
int ZrClientServerComm::RemoveLF(const ZrString&, unsigned short) { return Placeholder(); }
int ZrClientServerComm::GetNumClients(int&) { return Placeholder(); }
int ZrClientServerComm::GetClientName(ZrString&, ZrClientId&, short) { return Placeholder(); }
int ZrClientServerComm::AdjustServerThreads(short) { return Placeholder(); }
// The return type is a reference, so a real variable is needed. It is reset on each call, so a
// value written through an earlier reference is never handed out.
ZrProcess*& ZrClientServerComm::GetCurrentProcess() {
  static thread_local ZrProcess* none = nullptr;
  none = nullptr;
  return none;
}
// Unlike most of its neighbours, this pair refuses with an error code and raises no assertion.
int ZrClientServerComm::GetServerConfiguration(ZrConfig*) { return -2998; }
int ZrClientServerComm::SetServerConfiguration(const ZrConfig*) { return -2998; }
int ZrClientServerComm::DatabaseProperties(uint32_t, char, const ZrParameterSet*, ZrParameterSet*&) {
  return Placeholder();
}
int ZrClientServerComm::ForceNoRecovery(const ZrString&) { return Placeholder(); }
int ZrClientServerComm::RestoreBackup(const ZrString&, ZrRestoreDesc*) { return Placeholder(); }
int ZrClientServerComm::ForceDisableReplication(const ZrString&) { return Placeholder(); }
int ZrClientServerComm::CreateReplica(ZrBase*, ZrReplicatorDesc*, const ZrParameterSet*, ZrActionCallback*,
                                      ZrExceptionCallback*, ZrReplicatorTargetInterface*) {
  return Placeholder();
}
int ZrClientServerComm::IsSecureCommunicationStarted() { return 0; }
int ZrClientServerComm::StartSecureCommunication(const ZrString&, const ZrString&, const ZrParameterSet*) {
  return Placeholder();
}
int ZrClientServerComm::EndSecureCommunication() { return Placeholder(); }

// Asks the base's exception hub what to do about a timeout. Answers 2 to 5 give 1 and all others
// 0, so 3 gives 1 and 6 gives 0. A pipe whose user is no ZrCommunication, or which has no base or
// hub, also gives 0.
int ZrClientTimeoutHandler(Communication* pipe, int) {
  auto* communication = pipe != nullptr ? dynamic_cast<ZrCommunication*>(pipe->GetUser()) : nullptr;
  ZrBase* base = communication != nullptr ? communication->GetBase() : nullptr;
  ZrExcMgr* hub = base != nullptr ? base->GetExcMgr(0) : nullptr;
  if (hub == nullptr) return 0;
  const int answer = hub->Error(ZR_COMM_TIMEOUT);
  return answer >= 2 && answer <= 5 ? 1 : 0;
}

// ---- ZrClientAsynWatcher.

namespace {
thread_local bool watcherThread = false;
}  // namespace

ZrClientAsynWatcher::ZrClientAsynWatcher(ZrClientServerComm* communication)
    : ZrThread("ZrClientAsynWatcher", "Client", 0), communication_(communication) {}

// Work leaves its loop only when a receive fails, so the pipe has to be closed or broken for this
// wait to end. The communication must outlive the wait, because Work still uses it.
ZrClientAsynWatcher::~ZrClientAsynWatcher() { WaitForEnd(); }

bool ZrClientAsynWatcher::IsWatcherThread() { return watcherThread; }

// The flag is thread-local, so it has to be set on the watcher's own thread, not in the
// constructor, which runs on the creator's.
void ZrClientAsynWatcher::Init(void*) { watcherThread = true; }

// Receives on the asynchronous id and dispatches each job until a receive fails. The id is passed
// explicitly, so ReceiveReply does not fall back to the thread's last id.
void* ZrClientAsynWatcher::Work(void*) {
  Communication* pipe = communication_->GetPipe();
  if (pipe == nullptr) return nullptr;
  uint16_t asyncId = static_cast<uint16_t>(pipe->AsyncID());
  for (;;) {
    ZrZarnComJob* codec = nullptr;
    if (communication_->ReceiveReply(codec, &asyncId) != 0) break;
    ClearCurrent(codec->GetJob());
    if (ZrEventDispatcher* handler = communication_->GetEventHandler())
      handler->Dispatch(codec);
    Delete(codec);
  }
  ZrBase* base = communication_->GetBase();
  // A receive that fails once the session is over ends the thread quietly. During a session the
  // error, which ReceiveReply has recorded in the base, is raised through the hub.
  if (base != nullptr && (base->GetState() == ZrBaseConnected || base->GetState() == ZrBaseOpened)) {
    const int error = base->GetLastBaseError(static_cast<unsigned short>(0));
    ZrExcMgr* hub = base->GetExcMgr(0);
    if (error < 0 && hub != nullptr) hub->Error(error);
  }
  return nullptr;
}

void ZrClientAsynWatcher::Cleanup(void*) {
  // Frees whatever job is still current on this thread.
  SetCurrent(nullptr);
  watcherThread = false;
}
