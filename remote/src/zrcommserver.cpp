// The server side of a client's communication: receiving requests,
// switching checksums on, finding registered services, the client's
// versions and the thread's current process.
#include "zrcommserver.h"

#include <atomic>
#include <typeinfo>

#include "zrbase.h"
#include "zrchecker.h"
#include "zrcommerrcodes.h"
#include "zrcommjob.h"
#include "zrcomregtable.h"
#include "zrevents.h"

// Brings a client's request in through a fixed order of steps: a receive job is made, filled from
// the pipe, its header read, its content passed to Crypt. The codec reaches the caller if all of
// them return 0 and is freed if a later step fails. The dispatcher created here belongs to this
// object and is shared with the base class as eventHandler_; FlushAllPipes hands it a polled job.
ZrCommServer::ZrCommServer(ZrTypeMgr* typeMgr, Communication* pipe)
    : ZrClientServerComm(typeMgr, nullptr), dispatcher_(new ZrServerEventDispatcher()) {
  pipe_ = pipe;
  role_ = zrcomm::kRoleServer;
  eventHandler_ = dispatcher_;
}

ZrCommServer::~ZrCommServer() {
  // The base class's pointer is cleared before the object it shares is deleted, since the base
  // destructor still runs afterwards.
  eventHandler_ = nullptr;
  delete dispatcher_;
}

int ZrCommServer::FlushAllPipes() {
  if (CurrentJob() != nullptr) return 0;
  ZrZarnComJob* codec = nullptr;
  if (PollJob(codec, nullptr) == 0 && codec != nullptr) {
    // The current slot is emptied before the job is dispatched and freed, so it does not keep a
    // freed codec.
    ExchangeCurrentJob(nullptr);
    if (dispatcher_ != nullptr) dispatcher_->Dispatch(codec);
    FreeJob(codec);
  }
  return 0;
}

int ZrCommServer::ReceiveReply(ZrZarnComJob*& codec, uint16_t* pipeId) {
  return ReceiveRequest(codec, pipeId != nullptr ? *pipeId : 0);
}

int ZrCommServer::ReceiveRequest(ZrZarnComJob*& codec, uint16_t pipeId) {
  int result = NewReceiveJob(codec, pipeId, 0);
  if (result != 0) return result;
  ZrCommJob* job = codec->GetJob();
  result = pipe_->Receive(job, 1);
  if (result == 0 && job->GetResult() != 0) result = job->GetResult();
  int jobClass = ZrJC_REQUEST;
  if (result == 0) {
    result = job->ReadHeader(jobClass, typeMgr_, headerSize_);
    // Also a refused header names the pipe that the error reply goes on:
    // the header's pipe id when it was read, else the transport's id.
    RememberId(job->pipeId != 0 ? job->pipeId : job->jobId);
  }
  if (result == 0) {
    if (ServerVersion() < 0x500) job->transId = 0;
    result = Crypt(job, 0);
  }
  if (result == 0) {
    job->cursor = jobClass == ZrJC_EVENT ? 0 : headerSize_;
    if (job->checkSum != 0 && checkSums_ == 0) checkSums_ = 1;
    job->jobState = ZrCS_READ;
    return 0;
  }
  FreeJob(codec);
  return result;
}

namespace {
std::atomic<ZrCommServer::LookupHook> lookupHook{nullptr};

// Every request asks: the table of the process's exact class is taken
// without the cast, any other registration manager goes through it.
ZrComRegTable* Registry(ZrBase* base) {
  ZrComRegMgr* manager = base != nullptr ? base->GetZrCRMgr() : nullptr;
  if (manager == nullptr) return nullptr;
  if (typeid(*manager) == typeid(ZrComRegTable)) return static_cast<ZrComRegTable*>(manager);
  return dynamic_cast<ZrComRegTable*>(manager);
}
}  // namespace

int ZrCommServer::FindRegistration(uint32_t objRid, ZrComReg*& service) {
  service = nullptr;
  ZrComRegTable* registry = Registry(base_);
  if (registry == nullptr) return ZR_COMM_LINK_BROKEN;
  return registry->FindRegistration(objRid, service, 0);
}

int ZrCommServer::UseRegistration(uint32_t objRid, ZrComRegTable::Use& use) {
  use.Release();
  std::unique_lock<std::mutex> hold(baseLock_);
  ZrComRegTable* registry = Registry(base_);
  if (registry == nullptr) return ZR_COMM_LINK_BROKEN;
  if (LookupHook hook = lookupHook.load()) hook(1);
  return registry->UseRegistration(objRid, use, &hold);
}

void ZrCommServer::SetBase(ZrBase* base) {
  std::unique_lock<std::mutex> hold(baseLock_, std::try_to_lock);
  if (!hold.owns_lock()) {
    if (LookupHook hook = lookupHook.load()) hook(2);
    hold.lock();
  }
  base_ = base;
}

void ZrCommServer::SetLookupHook(LookupHook hook) { lookupHook = hook; }

int ZrCommServer::GetRegistration(uint16_t kind, const ZrString& name, uint32_t& number) {
  number = 0;
  ZrComRegTable* registry = Registry(base_);
  if (registry == nullptr) return ZR_COMM_LINK_BROKEN;
  return registry->FindService(kind, name, number);
}

uint16_t ZrCommServer::ServerVersion() {
  // The first nonzero client version is kept; a later change of clientVersion_ goes unseen.
  if (cachedVersion_ == 0) cachedVersion_ = clientVersion_;
  return cachedVersion_;
}

uint16_t ZrCommServer::SecondVersion() { 
  return clientSecondVersion_ < 0 ? 1 : static_cast<uint16_t>(clientSecondVersion_);
}

int ZrCommServer::ReservedOperation() { return 0; }

ZrProcess*& ZrCommServer::GetCurrentProcess() { return ZrGetCurrentProcess(); }

ZrProcess*& ZrGetCurrentProcess() { return GetThreadLocalCurrentProcess(); }
