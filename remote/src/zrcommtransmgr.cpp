// The client transaction manager of a remote database and the transaction
// control requests of the client connection.
#include "zrcommtransmgr.h"

#include "zradmin.h"
#include "zradminrequests.h"
#include "zrbase.h"
#include "zrbuf.h"
#include "zrcommerrcodes.h"
#include "zrcommjob.h"
#include "zrcommunication.h"
#include "zrerrcodes.h"
#include "zrremotecall.h"
#include "zrtls.h"
#include "zrtransaction.h"
#include "zrtrares.h"
#include "zrtypemgr.h"

namespace {

// The read-consistent set of a resource (kept for its own levels).
struct ResourceAccess : ZrTransactionResource {
  // GetReadConsistentSet is reached through a member pointer named by way of this derived struct,
  // which satisfies protected access; the pointer still has the base's type, so it works on a
  // resource that is no ResourceAccess.
  static const ZrUniqueRefs* ReadConsistentSet(const ZrTransactionResource* resource) {
    return (resource->*(&ResourceAccess::GetReadConsistentSet))();
  }
};

uint32_t CountOf(const ZrUniqueRefs* set) { return set != nullptr ? set->GetNum() : 0; }

// The object identifiers of the set, after their count.
int PutObjectIds(ZrZarnComJob* codec, const ZrUniqueRefs* set) {
  const uint32_t count = CountOf(set);
  int result = codec->PutData(&count, kZrTypeDWord, 1);
  if (count == 0) return result;
  ZrHashIterator at;
  for (const _ZrUREntry* entry = set->FirstUREntry(at); result == 0 && entry != nullptr;
       entry = set->NextUREntry(at)) {
    ZrRef ref;
    ZrUniqueRefs::GetRef(entry, ref);
    result = codec->PutData(&ref.id, kZrTypeObjId, 1);
  }
  return result;
}

// The held buffers as count, then reference (from the record header) and
// buffer each; they leave the collection while they are written.
int PutHeldBuffers(ZrZarnComJob* codec, ZrPCBufCollection& buffers, ZrTransactionResource* resource) {
  // Read once before the loop, because Get_Del takes buffers out as it goes. Index i still runs up
  // from 0, so the collection must keep the later positions in place after a removal.
  const uint32_t count = buffers.GetCount();
  int result = codec->PutData(&count, kZrTypeDWord, 1);
  for (uint32_t i = 0; result == 0 && i < count; ++i) {
    ZrPersClassBuffer buffer(resource, DEEP);
    result = buffers.Get_Del(i, buffer);
    ZrRecordHeader header;
    if (result == 0) buffer.ReadHeader(header);
    const ZrRef ref = header.GetRef();
    if (result == 0) result = codec->PutData(&ref, kZrTypeRef, 1);
    if (result == 0) result = codec->PutDataBuf(buffer);
  }
  return result;
}

}  // namespace

void ZrKeepLastChange(ZrAdmin* admin, uint16_t v, const ZrLastChange& stamp) {
  // An older server sends no stamp, and the default one must not overwrite what the admin already
  // holds.
  if (v < zrtrans::kLastChange || admin == nullptr || admin->GetAdminStampDataPtr() == nullptr) return;
  admin->GetAdminStampDataPtr()->time2 = stamp.time;
  admin->GetAdminStampDataPtr()->word1 = stamp.logNumber;
}

// ---- ZrCommTransMgr

ZrCommTransMgr::ZrCommTransMgr(ZrClientServerComm* comm) : comm_(comm) {}

ZrCommTransMgr::~ZrCommTransMgr() {
  if (transactionLevel_ > 0) {
    transactionLevel_ = 0;
    Discard(resource_);
    EndCollect(resource_);
  }
  readConsistent_ = nullptr;
}

ZrTransactionResource* ZrCommTransMgr::ResourceOf(ZrTransactionContext* context) const {
  if (context != nullptr) return context->cast2ZrTransactionResource();
  ZrBase* base = comm_ != nullptr ? comm_->GetBase() : nullptr;
  return base != nullptr ? base->CurrentTransactionResource() : nullptr;
}

int ZrCommTransMgr::Begin(ZrTransactionContext* context, int, int) {
  if (transactionLevel_ == 0) {
    resource_ = ResourceOf(context);
    if (resource_ != nullptr)
      if (ZrCollectList* list = resource_->GetCollectList(ZrTLSMine(), 1)) list->StartCollect();
    marks_.clear();
  } else {
    marks_.push_back({buffers_.GetCount(), deletes_.GetCount(), flags_});
  }
  return ++transactionLevel_;
}

int ZrCommTransMgr::Commit(ZrTransactionContext* context, int, int) {
  if (transactionLevel_ <= 0) return -1;
  if (--transactionLevel_ > 0) {
    // What the level held passes to the enclosing one.
    if (!marks_.empty()) marks_.pop_back();
    return transactionLevel_;
  }
  marks_.clear();
  ZrTransactionResource* resource = resource_ != nullptr ? resource_ : ResourceOf(context);
  const int result = Transmit(resource);
  EndCollect(resource);
  resource_ = nullptr;
  return result;
}

void ZrCommTransMgr::Abort(ZrTransactionContext* context, int, int) {
  if (transactionLevel_ <= 0) return;
  ZrTransactionResource* resource = resource_ != nullptr ? resource_ : ResourceOf(context);
  if (--transactionLevel_ > 0) {
    // The level's stores and deletes are taken back with it: they must not
    // go with the enclosing level's commit.
    if (!marks_.empty()) {
      const LevelMark mark = marks_.back();
      marks_.pop_back();
      DropSince(mark, resource);
    }
    return;
  }
  marks_.clear();
  Discard(resource);
  EndCollect(resource);
  resource_ = nullptr;
}

uint32_t ZrCommTransMgr::MemoryInUse(unsigned short, int) { return 0; }

void ZrCommTransMgr::EndCollect(ZrTransactionResource* resource) {
  if (resource == nullptr) return;
  ZrCollectList* list = resource->GetCollectList(ZrTLSMine(), 0);
  if (list != nullptr && list->GetNesting() > 0) list->EndCollect(1);
}

void ZrCommTransMgr::Discard(ZrTransactionResource* resource) {
  buffers_.Clear(resource);
  deletes_.Clear();
  readConsistent_ = nullptr;
  flags_ = 0;
}

void ZrCommTransMgr::DropSince(const LevelMark& mark, ZrTransactionResource* resource) {
  for (uint32_t i = buffers_.GetCount(); i-- > mark.buffers;) {
    if (ZrBufInfo* info = buffers_.At(i)) {
      ZrPersClassBuffer releaser(resource, DEEP);
      releaser.Adopt(info);
    }
    buffers_.Delete(i, 0);
  }
  for (uint32_t i = deletes_.GetCount(); i-- > mark.deletes;) deletes_.Delete(i, 0);
  flags_ = mark.flags;
}

int ZrCommTransMgr::AddBuffer(ZrPersClassBuffer& buffer, ZrAdmin* admin, ZrRef& ref) {
  if (resource_ == nullptr) resource_ = buffer.GetResource();
  int result = buffers_.Add(buffer);
  if (result != 0) return result;
  flags_ |= kBuffersAdded;
  // At level 1 the store goes out at once and ref is checked against the reply; at a deeper level
  // the buffer waits for the outermost Commit. With a delete list held, SendHeldStores returns 0
  // and the buffer waits as well.
  if (transactionLevel_ == 1) result = SendHeldStores(admin, ref);
  return result;
}

int ZrCommTransMgr::AddDeleteList(ZrRefList& list, uint32_t count) {
  // Transmit writes deletes ahead of buffers, so a delete that comes after a held buffer would
  // change the order and is refused. A store sent at level 1 clears the flag, which makes delete
  // lists possible again.
  if ((flags_ & kBuffersAdded) != 0) return ERR_ZR_ILLEGAL_CALL;
  for (uint32_t i = 0; i < count; ++i) {
    ZrRef ref;
    uint32_t depth = 0;
    int result = list.CopyOut(static_cast<int>(i), ref, depth);
    if (result == 0) result = deletes_.CopyIn(ref, depth);
    if (result != 0) return result;
  }
  flags_ |= kDeleteListTaken;
  return 0;
}

int ZrCommTransMgr::SetReadConsistentObjects(const ZrUniqueRefs* set) {
  // Just the pointer is kept, so the set must live until Commit, Abort or the destructor lets go
  // of it.
  readConsistent_ = set;
  return 0;
}

int ZrCommTransMgr::SendHeldStores(ZrAdmin* admin, ZrRef& ref) {
  if (buffers_.GetCount() == 0 || (flags_ & kDeleteListTaken) != 0) return 0;
  ZrRemoteCall call(comm_);
  int result = call.Start(ZR_COMREG_ADMIN, admin != nullptr ? admin->GetRegistrationNumber() : 0, zrtrans::kCStore);
  if (result != 0) return result;
  call.ForResource(resource_);
  const uint32_t deletes = 0;
  result = call.Codec()->PutData(&deletes, kZrTypeDWord, 1);
  if (result == 0) result = PutHeldBuffers(call.Codec(), buffers_, resource_);
  // Cleared whether or not writing worked, so a failed store is not sent a second time with the
  // commit. If Start fails above, the buffers stay held.
  buffers_.Clear(resource_);
  if (result == 0) result = call.Exchange();
  ZrRef stored;
  ZrLastChange stamp;
  if (result == 0) result = ZrGetStoreReply(call.Codec(), call.Version(), stored, stamp);
  if (result == 0) ZrKeepLastChange(admin, call.Version(), stamp);
  result = call.Finish(result);
  flags_ = 0;
  // The server stored another object than the one given: the stream and
  // the client disagree.
  if (result == 0 && stored != ref) return ZR_COMM_PROTOCOL;
  if (result == 0) ref = stored;
  return result;
}

int ZrCommTransMgr::Transmit(ZrTransactionResource* resource) {
  // Taken over and cleared first, so every way out leaves no pointer to a set the caller may free
  // after the commit.
  const ZrUniqueRefs* consistent = readConsistent_;
  readConsistent_ = nullptr;
  if (deletes_.GetCount() == 0 && buffers_.GetCount() == 0 && CountOf(consistent) == 0) {
    flags_ = 0;
    return 0;
  }
  // Without a connection the version counts as 0, below what the operation needs. A server that
  // knows the operation but not the identifier list is refused just when there are identifiers to
  // send, since leaving them out would lose them unnoticed.
  const uint16_t v = comm_ != nullptr ? comm_->ServerVersion() : 0;
  int result = 0;
  if (v < zrtrans::kTransmitCollection) result = ZR_COMM_NO_SERVICE;
  else if (CountOf(consistent) != 0 && v < zrtrans::kReadConsistent) result = ZR_COMM_VERSION;
  if (result != 0) {
    Discard(resource);
    return result;
  }
  ZrBase* base = resource != nullptr ? resource->GetBase() : (comm_ != nullptr ? comm_->GetBase() : nullptr);
  ZrAdmin* admin = base != nullptr ? base->GetAdmin() : nullptr;
  ZrRemoteCall call(comm_);
  result = call.Start(ZR_COMREG_ADMIN, admin != nullptr ? admin->GetRegistrationNumber() : 0, zrtrans::kTransmit);
  if (result == 0) call.ForResource(resource);
  ZrZarnComJob* codec = call.Codec();
  // The version decides the layout: an older server must not get the identifier count, as it would
  // take it for the number of deletes.
  if (result == 0 && v >= zrtrans::kReadConsistent) result = PutObjectIds(codec, consistent);
  const uint32_t deletes = deletes_.GetCount();
  if (result == 0) result = codec->PutData(&deletes, kZrTypeDWord, 1);
  for (uint32_t i = 0; result == 0 && i < deletes; ++i) {
    ZrRef ref;
    uint32_t depth = 0;
    result = deletes_.CopyOut(static_cast<int>(i), ref, depth);
    if (result == 0) result = codec->PutData(&ref, kZrTypeRef, 1);
    if (result == 0) result = codec->PutData(static_cast<ZrDepthMode>(depth));
  }
  if (result == 0) result = PutHeldBuffers(codec, buffers_, resource);
  // What was held has left with the request, whatever the reply says.
  Discard(resource);
  if (result == 0) result = call.Exchange();
  ZrLastChange stamp;
  if (result == 0) result = ZrGetChangeReplyEnd(call.Codec(), v, stamp);
  if (result == 0) ZrKeepLastChange(admin, v, stamp);
  return call.Finish(result);
}

// ---- Client transaction handles

uint32_t ZrClientTransactionHandles::HandleOf(const ZrTransaction* transaction) {
  std::lock_guard<std::mutex> hold(lock_);
  // A transaction keeps one handle until Forget. The key is its address, so Forget has to run
  // before the object goes; otherwise a new transaction at that address would inherit the old
  // handle.
  auto found = handles_.find(transaction);
  if (found != handles_.end()) return found->second;
  // When the counter wraps from 4294967295 to 0 it is raised again to 1, so 0 is not handed out as
  // a handle.
  if (++next_ == 0) ++next_;
  handles_.emplace(transaction, next_);
  return next_;
}

const ZrTransaction* ZrClientTransactionHandles::Find(uint32_t handle) const {
  // The map is keyed by transaction, so a handle is found by walking it. The lock ends with the
  // return, and the caller must make sure the transaction stays alive.
  std::lock_guard<std::mutex> hold(lock_);
  for (const auto& entry : handles_)
    if (entry.second == handle) return entry.first;
  return nullptr;
}

void ZrClientTransactionHandles::Forget(const ZrTransaction* transaction) {
  std::lock_guard<std::mutex> hold(lock_);
  handles_.erase(transaction);
}

// ---- Transaction control requests

namespace {

// A request of the connection without values for the resource's
// transaction, whose reply is its code.
int SendEmpty(ZrClientServerComm* comm, uint16_t op, const ZrTransactionResource* resource) {
  ZrRemoteCall call(comm);
  int result = call.Start(zrtrans::kConnectionKind, zrtrans::kConnectionRecord, op);
  if (result != 0) return result;
  call.ForResource(resource);
  return call.Finish(call.Exchange());
}

}  // namespace

int ZrGetRegisterReply(ZrZarnComJob* codec, uint16_t v, uint32_t modelFlags, bool model, ZrRegisterReply& reply) {
  int result = codec->GetData(&reply.number, kZrTypeDWord, 1);
  // These marks tell the caller which parts arrived, so a reply that breaks off later still yields
  // its number.
  reply.numberRead = result == 0;
  if (result == 0 && v >= zrtrans::kLastChange) {
    result = codec->GetData(&reply.stamp.time, kZrTypeDateTime, 1);
    if (result == 0) result = codec->GetData(&reply.stamp.logNumber, kZrTypeDWord, 1);
    reply.stampRead = result == 0;
  }
  if (result != 0 || v < zrtrans::kStamps || !model) return result;
  reply.stampsAsked = true;
  // A stamp that cannot be read is -1.
  if ((modelFlags & ZR_MODEL_START_STAMP) != 0) {
    result = codec->GetData(&reply.start, kZrTypeInt64, 1);
    if (result != 0) reply.start = ZrInt64(-1);
  }
  if ((modelFlags & ZR_MODEL_TIME_STAMP) != 0) {
    // After a failed start stamp the stream position is unreliable, so the time stamp is not read:
    // it becomes -1 and the first error is returned.
    const int read = result == 0 ? codec->GetData(&reply.time, kZrTypeInt64, 1) : result;
    if (read != 0) reply.time = ZrInt64(-1);
    result = read;
  }
  return result;
}

int ZrSendRegisterTransaction(ZrClientServerComm* comm, const ZrTransaction* transaction,
                              ZrTransactionResource* resource, uint32_t handle) {
  ZrRemoteCall call(comm);
  int result = call.Start(zrtrans::kConnectionKind, zrtrans::kConnectionRecord, zrtrans::kRegister);
  if (result != 0) return result;
  const uint16_t v = call.Version();
  ZrZarnComJob* codec = call.Codec();
  result = codec->PutData(&handle, kZrTypeDWord, 1);
  const ZrTransactionModelDesc* model = resource != nullptr ? resource->GetTransactionModel() : nullptr;
  const uint32_t modelFlags = model != nullptr ? model->flags : 0;
  if (result == 0 && v >= zrtrans::kTransactionFlags) {
    const uint32_t flags = transaction != nullptr ? transaction->GetFlags() : 0;
    result = codec->PutData(&flags, kZrTypeDWord, 1);
  }
  if (result == 0 && v >= zrtrans::kModel) {
    result = codec->PutData(&modelFlags, kZrTypeDWord, 1);
    // The flags just written tell the reader which mode words follow: 0x8 alone sends the watch
    // mode, 0xC sends the lock mode and then the watch mode.
    if (result == 0 && (modelFlags & 0x4) != 0) {
      const uint16_t mode = model->lock.GetMode();
      result = codec->PutData(&mode, kZrTypeWord, 1);
    }
    if (result == 0 && (modelFlags & 0x8) != 0) {
      const uint16_t mode = model->watch.watchMode;
      result = codec->PutData(&mode, kZrTypeWord, 1);
    }
  }
  if (result == 0) result = call.Exchange();
  ZrRegisterReply reply;
  if (result == 0) result = ZrGetRegisterReply(call.Codec(), v, model != nullptr ? modelFlags : 0, model != nullptr, reply);
  // Set even if a later part of the reply failed, because the number itself was read.
  if (resource != nullptr && reply.numberRead) resource->SetServerTransactionId(reply.number);
  if (reply.stampRead) {
    ZrBase* base = resource != nullptr ? resource->GetBase() : comm->GetBase();
    ZrKeepLastChange(base != nullptr ? base->GetAdmin() : nullptr, v, reply.stamp);
  }
  if (resource != nullptr && (modelFlags & ZR_MODEL_START_STAMP) != 0 && reply.stampsAsked)
    resource->SetStartStamp(reply.start);
  if (resource != nullptr && (modelFlags & ZR_MODEL_TIME_STAMP) != 0 && reply.stampsAsked)
    resource->SetTimeStamp(reply.time);
  return call.Finish(result);
}

int ZrSendBeginTransaction(ZrClientServerComm* comm, const ZrTransactionResource* resource, int* code) {
  const int result = SendEmpty(comm, zrtrans::kBegin, resource);
  if (code != nullptr) *code = result;
  return result;
}

int ZrSendCommitTransaction(ZrClientServerComm* comm, ZrTransactionResource* resource) {
  ZrRemoteCall call(comm);
  int result = call.Start(zrtrans::kConnectionKind, zrtrans::kConnectionRecord, zrtrans::kCommit);
  if (result != 0) return result;
  call.ForResource(resource);
  const uint16_t v = call.Version();
  if (v >= zrtrans::kReadConsistent) {
    // Just a shadow resource has its set sent; for other kinds the null set becomes a count of 0,
    // which keeps the layout the same.
    const ZrUniqueRefs* set = resource != nullptr && resource->GetKind() == ZrTransactionResource::kShadow
                                  ? ResourceAccess::ReadConsistentSet(resource)
                                  : nullptr;
    result = PutObjectIds(call.Codec(), set);
  }
  if (result == 0) result = call.Exchange();
  // The block follows the reply of servers from this version on, and reading it can turn a
  // successful exchange into an error.
  if (result == 0 && v >= zrtrans::kReadConsistent) result = ZrGetErrorDetailsBlock(call.Codec());
  return call.Finish(result);
}

int ZrSendAbortTransaction(ZrClientServerComm* comm, const ZrTransactionResource* resource) {
  return SendEmpty(comm, zrtrans::kAbort, resource);
}

int ZrSendDeregisterTransaction(ZrClientServerComm* comm, const ZrTransactionResource* resource) {
  // The handle map is not touched by this request; Forget has to be called separately.
  return SendEmpty(comm, zrtrans::kDeregister, resource);
}
