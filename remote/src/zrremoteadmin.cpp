// The remote administration object: every operation that needs the server
// as one administration request, the held stores and deletes of a
// transaction, the collected releases, opening and closing, the login.
#include "zrremoteadmin.h"

#include "zrbufcoll.h"

#include <new>
#include <vector>

#include "zradminrequests.h"
#include "zrbase.h"
#include "zrbucketrequests.h"
#include "zrbuf.h"
#include "zrcommerrcodes.h"
#include "zrcommjob.h"
#include "zrcommtransmgr.h"
#include "zrcommunication.h"
#include "zrdbidxlist.h"
#include "zrerrcodes.h"
#include "zrfileinfo.h"
#include "zrlists.h"
#include "zrmemfile.h"
#include "zrmetatype.h"
#include "zrmgr.h"
#include "zrobject.h"
#include "zrobjstate.h"
#include "zrondemand.h"
#include "zrparset.h"
#include "zrremotebucket.h"
#include "zrremotecall.h"
#include "zrremoteshell.h"
#include "zrreptrares.h"
#include "zrrepldesc.h"
#include "zrsessioncodes.h"
#include "zrstoragecodes.h"
#include "zrstorepathcodes.h"
#include "zrtempsurrs.h"
#include "zrtls.h"
#include "zrtrares.h"
#include "zrtypemgr.h"
#include "zrwatch.h"

namespace {

const int kOnlyBase = -2816;         // "The specified database can only be opened as a ZrBase."
const int kClientServerOnly = -2995;  // "... not allowed to be executed in client/server mode ..."
const int kForeignNumber = 255;      // a foreign reference of database number 0 on the wire

// The lock or watch a caller asked for; null for none and for the kernel's
// "no lock, no watch" mark.
template <typename T>
const T* Given(const T* spec) {
  return spec == reinterpret_cast<const T*>(ZR_NO_SPEC_MARK) ? nullptr : spec;
}

// The type code selects the wire form and has to fit T. The reader must use the same code at the
// same place, since values are read back purely by their order.
template <typename T>
int Write(ZrZarnComJob* codec, const T& value, char type) {
  return codec->PutData(&value, type, 1);
}
// The counterpart of Write. The value goes straight into the caller's variable, so of several
// reads in a row the earlier ones stay in effect when a later one fails.
template <typename T>
int Read(ZrZarnComJob* codec, T& value, char type) {
  return codec->GetData(&value, type, 1);
}

// Tells whether the reply holds unread bytes. It serves for fields that a shorter reply leaves out
// and for lists that end with the reply. Without a job nothing remains.
bool DataRemains(ZrZarnComJob* codec) { return codec->GetJob() != nullptr && codec->GetJob()->length > 0; }

// Whether an identifier lies below the start of the temporary surrogates.
bool BelowTemporary(const ZrObjId& id) {
  // The high part decides, and the low part counts only when the high parts are equal. The start
  // itself is not below: equal parts end in low < low, which is false.
  const ZrObjId& start = StartOfTempSurrs();
  return id.high != start.high ? id.high < start.high : id.low < start.low;
}

// Stands in for the body or the reply of a request that has none; its 0 lets Request go on.
int NoValues(ZrZarnComJob*) { return 0; }

}  // namespace

// The registration number may still be 0 after this; Start asks again before each request until
// there is one. The type manager version stays 0 until Init has run.
ZrRemoteAdmin::ZrRemoteAdmin(ZrBase* base, unsigned short databaseId, ZrClientServerComm* comm)
    : ZrAdmin(base, databaseId), comm_(comm), databaseId_(databaseId) {
  GetRegistration();
  typeMgrVersion_ = 0;
}

// The buckets made by OpenBucket hold this object's communication, so they are closed while the
// members still exist. The shell is owned here, being created on demand by GetDatabaseShell with a
// pointer back to this object.
ZrRemoteAdmin::~ZrRemoteAdmin() {
  if (mgr_ != nullptr) mgr_->CloseBuckets();
  delete shell_;
  shell_ = nullptr;
}

// Opens a call under the registration number of this administration, fetching the number first if
// the constructor got none.
int ZrRemoteAdmin::Start(ZrRemoteCall& call, uint16_t op) {
  if (registrationNumber_ == 0) GetRegistration();
  return call.Start(kRegistration, registrationNumber_, op);
}

// The frame of nearly all operations: start the call, let put write the body, exchange, let get
// read the reply. The first nonzero result skips the remaining steps, but Finish still gets it
// once the start has succeeded. Both steps run before Request returns, so the callers' lambdas may
// capture their locals by reference.
template <typename PutValues, typename GetValues>
int ZrRemoteAdmin::Request(uint16_t op, PutValues put, GetValues get, const ZrTransactionResource* resource) {
  ZrRemoteCall call(comm_);
  int result = Start(call, op);
  if (result != 0) return result;
  call.ForResource(resource, base_);
  result = put(call.Codec());
  if (result == 0) result = call.Exchange();
  // Any nonzero result of the exchange, a positive one too, skips the reply, so output parameters
  // filled by get keep their old values.
  if (result == 0) result = get(call.Codec());
  return call.Finish(result);
}

// Null for a missing buffer, for a buffer without a resource and for a resource of another base.
// The callers take null as "use the current resource", so a foreign resource never carries a
// request of this base.
ZrTransactionResource* ZrRemoteAdmin::OwnResource(const ZrPersClassBuffer* buffer) const {
  ZrTransactionResource* resource = buffer != nullptr ? buffer->GetResource() : nullptr;
  return resource != nullptr && resource->GetBase() == base_ ? resource : nullptr;
}

// Falls back to the current resource of the base. The cast yields null both when the resource has
// no internal transaction and when that is of another type, so every caller has to test the
// result.
ZrCommTransMgr* ZrRemoteAdmin::Descriptor(ZrTransactionResource* resource) const {
  if (resource == nullptr && base_ != nullptr) resource = base_->CurrentTransactionResource();
  if (resource == nullptr) return nullptr;
  return dynamic_cast<ZrCommTransMgr*>(resource->InternalTransaction());
}

// ---- Buckets, dictionary, surrogates

// The class's bucket is a remote bucket on this administration's
// communication; a class registered already keeps its bucket.
int ZrRemoteAdmin::OpenBucket(ZrMetaPersClass* persClass, unsigned short) {
  if (persClass == nullptr) return -2092;
  if (mgr_ == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  auto* bucket = new (std::nothrow) ZrRemoteBucket(persClass, base_, comm_);
  if (bucket == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  ZrClassId id = persClass->GetDatabaseClassId();
  // A bucket that is registered belongs to the manager from then on; one that is refused is
  // deleted here.
  const int result = mgr_->RegisterBucket(id, bucket);
  if (result != 0) delete bucket;
  // -2052 is the answer for a class that already has a bucket. The new bucket is gone by then and
  // the earlier one stays in use, so the caller gets success.
  return result == -2052 ? 0 : result;
}
int ZrRemoteAdmin::UpdateBucket(ZrMetaPersClass*) { return 0; }

// The request has neither body nor reply values; the result code is the whole answer.
int ZrRemoteAdmin::LinkDictionary() { return Request(zradminop::kLinkDict, NoValues, NoValues); }

// Writes the reply that ZrGetAdminInitReply reads, so both must keep the same fields, order and
// types and be given the same version. The version changes the form in three places: an extra date
// below kLastChange, the type manager fields from kTypeMgrVersion on, and the stamp with the
// reconnect server from kLastChange on. Each write is skipped once one has failed.
int ZrPutAdminInitReply(ZrZarnComJob* codec, uint16_t v, const ZrAdminInitReply& reply) {
  int w = Write(codec, reply.format, kZrTypeDWord);
  if (w == 0) w = Write(codec, reply.format2, kZrTypeDWord);
  // An empty date that older clients skip.
  if (w == 0 && v < zradmin::kLastChange) w = Write(codec, ZrDate(), kZrTypeDate);
  if (w == 0) w = Write(codec, reply.diskParm1, kZrTypeDWord);
  if (w == 0) w = Write(codec, reply.diskParm2, kZrTypeWord);
  if (w == 0) w = Write(codec, reply.dictionaryName, kZrTypeString);
  if (w == 0) w = Write(codec, reply.dictionaryServer, kZrTypeString);
  if (w == 0) w = Write(codec, reply.property, kZrTypeWord);
  if (w == 0) w = Write(codec, reply.dictionaryDate, kZrTypeDateTime);
  if (w == 0 && v >= zradmin::kTypeMgrVersion) {
    w = Write(codec, reply.typeMgrVersion, kZrTypeWord);
    if (w == 0) w = Write(codec, reply.modifyTime, kZrTypeDateTime);
  }
  if (w == 0 && v >= zradmin::kLastChange) {
    // The version words from the highest field down.
    const ZrAdminStampData& stamp = reply.stamp;
    w = Write(codec, stamp.versions.version3, kZrTypeWord);
    if (w == 0) w = Write(codec, stamp.versions.version2, kZrTypeWord);
    if (w == 0) w = Write(codec, stamp.versions.version1, kZrTypeWord);
    if (w == 0) w = Write(codec, stamp.objectId, kZrTypeObjId);
    if (w == 0) w = Write(codec, stamp.time1, kZrTypeDateTime);
    if (w == 0) w = Write(codec, stamp.time2, kZrTypeDateTime);
    if (w == 0) w = Write(codec, stamp.word1, kZrTypeDWord);
    if (w == 0) w = Write(codec, reply.reconnectServer, kZrTypeString);
  }
  return w;
}

// Mirrors ZrPutAdminInitReply field by field. Fields that the reply does not contain are left as
// the caller set them, which Init relies on.
int ZrGetAdminInitReply(ZrZarnComJob* codec, uint16_t v, ZrAdminInitReply& reply) {
  int got = Read(codec, reply.format, kZrTypeDWord);
  if (got == 0) got = Read(codec, reply.format2, kZrTypeDWord);
  if (got == 0 && v < zradmin::kLastChange) {
    // The date is of no use but has to be read: otherwise diskParm1 would be taken from its bytes
    // and every later field would be shifted.
    ZrDate ignored;
    got = Read(codec, ignored, kZrTypeDate);
  }
  if (got == 0) got = Read(codec, reply.diskParm1, kZrTypeDWord);
  if (got == 0) got = Read(codec, reply.diskParm2, kZrTypeWord);
  if (got == 0) got = Read(codec, reply.dictionaryName, kZrTypeString);
  if (got == 0) got = Read(codec, reply.dictionaryServer, kZrTypeString);
  // This field and the next may be missing at the end of a short reply, which is then not an
  // error; the preset value stands.
  if (got == 0 && DataRemains(codec)) got = Read(codec, reply.property, kZrTypeWord);
  if (got == 0 && DataRemains(codec)) got = Read(codec, reply.dictionaryDate, kZrTypeDateTime);
  // A server below kTypeMgrVersion does not send the version, so it is derived from the file
  // format: format 12 gives 4, format 11 gives 3. For a newer server the value read next replaces
  // it.
  reply.typeMgrVersion = reply.format > 11 ? 4 : 3;
  if (got == 0 && v >= zradmin::kTypeMgrVersion) {
    got = Read(codec, reply.typeMgrVersion, kZrTypeWord);
    if (got == 0) got = Read(codec, reply.modifyTime, kZrTypeDateTime);
  }
  if (got == 0 && v >= zradmin::kLastChange) {
    ZrAdminStampData& stamp = reply.stamp;
    got = Read(codec, stamp.versions.version3, kZrTypeWord);
    if (got == 0) got = Read(codec, stamp.versions.version2, kZrTypeWord);
    if (got == 0) got = Read(codec, stamp.versions.version1, kZrTypeWord);
    if (got == 0) got = Read(codec, stamp.objectId, kZrTypeObjId);
    if (got == 0) got = Read(codec, stamp.time1, kZrTypeDateTime);
    if (got == 0) got = Read(codec, stamp.time2, kZrTypeDateTime);
    if (got == 0) got = Read(codec, stamp.word1, kZrTypeDWord);
    if (got == 0) got = Read(codec, reply.reconnectServer, kZrTypeString);
    // The stamp's two version times are not sent a second time; they are filled from the modify
    // time and dictionary date read above.
    stamp.versions.time2 = reply.modifyTime;
    stamp.versions.time1 = reply.dictionaryDate;
    // Set only if every stamp field arrived, so that Init does not copy a half-read stamp over its
    // own.
    reply.hasStamp = got == 0;
  }
  return got;
}

// Asks the server for the database's parameters and takes them over into the members. Open calls
// it first, since the test of the database kind and the opening of the dictionary come after it.
int ZrRemoteAdmin::Init() {
  const uint16_t v = comm_ != nullptr ? comm_->ServerVersion() : 0;
  ZrAdminInitReply reply;
  // The reply starts with the present flags and stamp because the reader may leave them untouched.
  // A reply without the property then gives flags_ its own value back instead of clearing it.
  reply.property = flags_;
  reply.stamp.CopyFrom(*stampData_);
  const int result = Request(zradminop::kInit, NoValues,
                             [&](ZrZarnComJob* codec) { return ZrGetAdminInitReply(codec, v, reply); });
  // The members are assigned whatever the result is; only the stamp and the reconnect server
  // depend on hasStamp.
  fileFormat_ = reply.format;
  fileFormat2_ = reply.format2;
  dictionaryName_ = reply.dictionaryName;
  dictionaryServer_ = reply.dictionaryServer;
  dictionaryDate_ = reply.dictionaryDate;
  flags_ = reply.property;
  typeMgrVersion_ = reply.typeMgrVersion;
  modifyTime_ = reply.modifyTime;
  if (reply.hasStamp) {
    stampData_->CopyFrom(reply.stamp);
    reconnectServer_ = reply.reconnectServer;
  }
  if (result >= 0) {
    // State 1 means that the server has answered; Open sets 2 once the dictionary is open too.
    state_ = 1;
    // Identifiers come in blocks from the server, which hands each block
    // out once: a client counting on its own would give the identifiers
    // of another client's objects again.
    remainingSurrs_ = 0;
    if (mgr_ != nullptr) mgr_->Init(reply.diskParm1, diskParms_);
    if (base_ != nullptr) base_->UpdateTypeMgrVersion(typeMgrVersion_);
    diskParms_ = reply.diskParm2;
  }
  return result;
}

// Returns the unused rest of an identifier block to the server: the next identifier and how many
// are left. With 40 left the request carries 40; with none there is nothing to return and no
// request is made. So closing right after Init, which sets the rest to 0, sends nothing here.
int ZrRemoteAdmin::Deinit(ZrObjId& next, short remaining) {
  if (remaining < 1) return 0;
  ZrDeinitRequest body;
  body.next = next;
  body.unused = remaining;
  body.dictionaryName = dictionaryName_;
  body.dictionaryServer = dictionaryServer_;
  body.dictionaryDate = dictionaryDate_;
  const uint16_t v = comm_ != nullptr ? comm_->ServerVersion() : 0;
  return Request(
      zradminop::kDeinit, [&](ZrZarnComJob* codec) { return ZrPutDeinitRequest(codec, v, body); }, NoValues);
}

// Asks for a block of count identifiers. The reply holds only the first one, from which the caller
// counts on through the block.
int ZrRemoteAdmin::FetchSurrs(ZrObjId& next, short count) {
  return Request(
      zradminop::kFetch, [&](ZrZarnComJob* codec) { return Write(codec, count, kZrTypeShort); },
      [&](ZrZarnComJob* codec) { return Read(codec, next, kZrTypeObjId); });
}

int ZrRemoteAdmin::Open(ZrClassDict* dictionary, unsigned short, const ZrBaseLocation&) {
  int result = Init();
  if (result >= 0 && base_ != nullptr) {
    const bool master = (flags_ & ZR_PROPERTY_MASTER_DICTIONARY) != 0;
    const bool dict = (flags_ & ZR_PROPERTY_DICTIONARY) != 0;
    if (base_->IsMasterDict() != 0) {
      if (!master) result = dict ? ERR_ZR_IS_DICTIONARY : kOnlyBase;
    } else if (base_->IsDictionary() != 0) {
      if (master) result = ERR_ZR_IS_MASTER_DICT;
      else if (!dict) result = kOnlyBase;
    } else if (master) {
      // The server marks a master dictionary as a dictionary too.
      result = ERR_ZR_IS_MASTER_DICT;
    } else if (dict) {
      result = ERR_ZR_IS_DICTIONARY;
    }
  }
  if (result >= 0) {
    const int opened = OpenDictionary(dictionary);
    if (opened < 0) result = opened;
  }
  if (result >= 0) {
    state_ = 2;
    return result;
  }
  state_ = 0;
  Close();
  return result;
}

// State 3 marks the closing: ReallyForget then returns at once, so objects forgotten on the way
// cause no requests. State 4 means closed.
int ZrRemoteAdmin::Close() {
  state_ = 3;
  // The rest of the identifier block goes back before the dictionary closes. The dictionary is
  // closed even if this fails, and the error of this step takes precedence in the result.
  int result = Deinit(nextSurr_, remainingSurrs_);
  const int closed = CloseDictionary();
  state_ = 4;
  return result < 0 ? result : closed;
}

// ---- Releases

ZrCollectList* ZrRemoteAdmin::CollectList(ZrTransactionResource* resource, ZrCollectList* given) const {
  ZrCollectList* list = given;
  if (list == nullptr) {
    if (resource == nullptr && base_ != nullptr) resource = base_->CurrentTransactionResource();
    if (resource != nullptr) list = resource->GetCollectList(ZrTLSMine(), 0);
  }
  return list != nullptr && list->GetNesting() > 0 ? list : nullptr;
}

// A lock and a watch on the same object become two entries, kind 3 and kind 5, each with its own
// depth and mode. With neither given nothing is appended and the result is 0. If the watch entry
// fails, the lock entry before it stays in the list.
int ZrRemoteAdmin::CollectRelease(ZrCollectList* list, const ZrRef& ref, Lock lock, Watch watch) {
  lock = Given(lock);
  watch = Given(watch);
  if (lock != nullptr) {
    CLEnt entry{};
    entry.reference = ref;
    entry.kind = 3;
    entry.depth = static_cast<uint8_t>(lock->GetDepth());
    entry.mode = lock->GetMode();
    entry.lockFlag = static_cast<uint8_t>(lock->IsUserLock());
    const int result = list->AppendEntry(entry);
    if (result != 0) return result;
  }
  if (watch != nullptr) {
    CLEnt entry{};
    entry.reference = ref;
    entry.kind = 5;
    entry.depth = static_cast<uint8_t>(watch->depthMode);
    entry.mode = watch->watchMode;
    entry.watch = watch->watched;
    return list->AppendEntry(entry);
  }
  return 0;
}

// Sends all collected releases as one request. An empty or missing list costs no request.
int ZrRemoteAdmin::Sync(ZrCollectList* list) {
  if (list == nullptr || list->GetCount() == 0) return 0;
  std::vector<ZrSyncEntry> entries;
  for (uint32_t i = 0; i < list->GetCount(); ++i) {
    CLEnt collected{};
    // An entry that cannot be read is passed over; the others are still sent.
    if (list->GetEntry(static_cast<long>(i), collected) != 0) continue;
    ZrSyncEntry entry;
    entry.ref = collected.reference;
    entry.kind = static_cast<char>(collected.kind);
    entry.depth = static_cast<char>(collected.depth);
    entry.mode = collected.mode;
    entry.lockFlag = static_cast<char>(collected.lockFlag);
    entry.watchRef = collected.watch;
    entries.push_back(entry);
  }
  // The entries now live in the vector, so the list can collect anew. They are not put back if the
  // request fails, so a later Sync does not send them again.
  list->Clear();
  const uint16_t v = comm_ != nullptr ? comm_->ServerVersion() : 0;
  // Whether the server replies to these entries depends on their contents and on the versions of
  // both sides. It is settled before sending, because the call must wait for a reply exactly when
  // one comes.
  const bool answered = ZrSyncAnswered(entries, zrcomm::kProtocolVersion, comm_ != nullptr ? comm_->SecondVersion() : 0);
  ZrRemoteCall call(comm_);
  int result = Start(call, zradminop::kSync);
  // The releases belong to the list's resource, current or not.
  if (result == 0) call.ForResource(list->GetResource(), base_);
  if (result == 0) result = ZrPutSyncRequest(call.Codec(), v, entries);
  if (result != 0) return call.Finish(result);
  // Without a reply the result says only whether the request could be sent.
  if (!answered) return call.Send();
  result = call.Exchange();
  return call.Finish(result);
}

// Tells the server that the client gives up an object, or notes this in a collect list for a later
// Sync.
int ZrRemoteAdmin::ReallyForget(Resource resource, ZrRef& ref, Lock lock, Watch watch, ZrCollectList* given) {
  // Nothing is done during Close, nor for an identifier at or above the start of the temporary
  // ones.
  if (state_ == 3 || !BelowTemporary(ref.id)) return 0;
  if (ZrCollectList* list = CollectList(resource, given)) {
    CLEnt entry{};
    entry.reference = ref;
    // Kind 1 is the forget entry, beside the kinds 3 and 5 that CollectRelease appends.
    entry.kind = 1;
    return list->AppendEntry(entry);
  }
  ZrRemoteCall call(comm_);
  int result = Start(call, zradminop::kForget);
  if (result == 0) call.ForResource(resource, base_);
  if (result == 0) result = Write(call.Codec(), ref, kZrTypeRef);
  if (result == 0) result = call.Codec()->PutData(Given(lock), Given(watch));
  if (result != 0) return call.Finish(result);
  // Only a server whose second version is 1 answers this request; with any other the call must not
  // wait.
  if (comm_->SecondVersion() != 1) return call.Send();
  result = call.Exchange();
  return call.Finish(result);
}

// Turns an array into references. Kind 3 holds references, kind 1 object pointers, and any other
// kind is read as on-demand pointers, so a wrong kind would misread the memory. Null elements,
// null pointers and invalid references are left out, so refs can be shorter than the array; a null
// array adds nothing.
int ZrRemoteAdmin::ArrayRefs(ZrVArray* array, unsigned long kind, bool collecting, std::vector<ZrRef>& refs) const {
  for (uint32_t i = 0; array != nullptr && i < array->GetCount(); ++i) {
    void* element = array->Element(i);
    if (element == nullptr) continue;
    ZrRef ref;
    // A bare reference carries no base, so for kind 3 the owner stays base_ and the test for
    // foreign objects never applies.
    ZrBase* owner = base_;
    if (kind == 3) {
      ref = *static_cast<ZrRef*>(element);
    } else if (kind == 1) {
      ZrObject* object = *static_cast<ZrObject**>(element);
      if (object == nullptr) continue;
      object->GetRef(ref);
      owner = object->GetBase();
    } else {
      ZrOnDemand* onDemand = *static_cast<ZrOnDemand**>(element);
      if (onDemand == nullptr) continue;
      ref = onDemand->GetRef();
      owner = onDemand->GetBase();
    }
    if (ref.IsInvalid()) continue;
    // An object of another base cannot go into a collect list, so collecting stops here with the
    // references found so far kept in refs. When sending directly, database number 0 becomes 255
    // so that the reference is still seen as foreign; any other number stays.
    if (owner != base_ && owner != nullptr) {
      if (collecting) return ERR_ZR_FOREIGN_REFERENCE;
      if (ref.database == 0) ref.database = kForeignNumber;
    }
    refs.push_back(ref);
  }
  return 0;
}

// Locking and unlocking share one body: the lock and watch, the count, then the references. An
// empty list still sends its count of 0, and the references are left out.
int ZrRemoteAdmin::SendLockWatch(uint16_t op, Lock lock, Watch watch, const std::vector<ZrRef>& refs) {
  return Request(
      op,
      [&](ZrZarnComJob* codec) {
        int result = codec->PutData(Given(lock), Given(watch));
        const uint32_t count = static_cast<uint32_t>(refs.size());
        if (result == 0) result = Write(codec, count, kZrTypeDWord);
        if (result == 0 && count > 0) result = codec->PutData(refs.data(), kZrTypeRef, count);
        return result;
      },
      NoValues);
}

// An empty array makes no request, but an array whose elements are all passed over does, with a
// count of 0.
int ZrRemoteAdmin::LockWatch(ZrVArray* array, unsigned long kind, Lock lock, Watch watch) {
  if (array == nullptr || array->GetCount() == 0) return 0;
  std::vector<ZrRef> refs;
  // The result can be ignored: with collecting off ArrayRefs returns only 0.
  ArrayRefs(array, kind, false, refs);
  return SendLockWatch(zradminop::kLockWatch, lock, watch, refs);
}

int ZrRemoteAdmin::LockWatch(ZrRef& ref, Lock lock, Watch watch) {
  return SendLockWatch(zradminop::kLockWatch, lock, watch, std::vector<ZrRef>{ref});
}

// With an active collect list the releases are only noted and go out with Sync; otherwise they are
// sent now.
int ZrRemoteAdmin::UnlockWatch(ZrVArray* array, unsigned long kind, Lock lock, Watch watch, ZrCollectList* given) {
  if (ZrCollectList* list = CollectList(nullptr, given)) {
    std::vector<ZrRef> refs;
    // A foreign object ends the gathering, yet the references before it are still collected. For
    // A, B, foreign, C the list receives A and B, C is never reached, and the caller gets
    // ERR_ZR_FOREIGN_REFERENCE.
    int result = ArrayRefs(array, kind, true, refs);
    for (const ZrRef& ref : refs) {
      const int collected = CollectRelease(list, ref, lock, watch);
      if (collected != 0) return collected;
    }
    return result;
  }
  if (array == nullptr || array->GetCount() == 0) return 0;
  std::vector<ZrRef> refs;
  ArrayRefs(array, kind, false, refs);
  return SendLockWatch(zradminop::kUnlockWatch, lock, watch, refs);
}

// The same choice for a single object: collect if a list is active, else send a list of one
// reference.
int ZrRemoteAdmin::UnlockWatch(ZrRef& ref, Lock lock, Watch watch, ZrCollectList* given) {
  if (ZrCollectList* list = CollectList(nullptr, given)) return CollectRelease(list, ref, lock, watch);
  return SendLockWatch(zradminop::kUnlockWatch, lock, watch, std::vector<ZrRef>{ref});
}

// The work is done by the transaction's descriptor; without one the call is refused.
int ZrRemoteAdmin::MakeReadConsistent(Resource resource, const ZrUniqueRefs* refs) {
  ZrCommTransMgr* descriptor = Descriptor(resource);
  return descriptor != nullptr ? descriptor->SetReadConsistentObjects(refs) : ERR_ZR_ILLEGAL_CALL;
}

// ---- Objects

int ZrRemoteAdmin::Get(ZrPersClassBuffer*& buffer, ZrRef& ref, Lock lock, Watch watch, unsigned short access,
                       unsigned short flag, void*, unsigned long count, ZrRef* further, int* results,
                       Lock furtherLock, Watch furtherWatch, uint32_t flags, ZrBucket*&) {
  lock = Given(lock);
  watch = Given(watch);
  // A buffer made for a resource of this base loads in that resource's
  // transaction, current or not; else the current resource is the one.
  ZrTransactionResource* own = OwnResource(buffer);
  ZrTransactionResource* resource =
      own != nullptr ? own : base_ != nullptr ? base_->CurrentTransactionResource() : nullptr;
  // Step 1.
  if (buffer == nullptr) {
    buffer = new (std::nothrow) ZrPersClassBuffer(resource, DEEP);
    if (buffer == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  }
  // Set when the resource already held a buffer for the object: one that
  // came with an earlier reply (further or delivered objects) and is held
  // in the object cache.
  bool cached = false;
  if (buffer->GetBufInfo() == nullptr) {
    unsigned short found = 0, exists = 0;
    ZrObjId id = ref.id;
    // The buffer that the resource holds for the object, else a new one
    // that the reply fills, in one registration. Only a held buffer with
    // data (exists) can answer from the cache: a new or empty one reads
    // no valid header.
    const int registered = buffer->Register(found, id, exists, -1, ZR_BUFREG_READ, 0);
    if (registered != 0) return registered;
    cached = exists != 0;
  }
  // Step 2. An object held in the object cache loads without a request as
  // well, so that preloaded and delivered objects save their round trips.
  ZrRecordHeader header;
  if ((flag != 0 || cached) && lock == nullptr && watch == nullptr) {
    buffer->ReadHeader(header);
    const ZrRef held = header.GetRef();
    if (held.IsValidOriginId() && held == ref) {
      if (ref.classId.number == 0) ref = held;
      return 0;
    }
  }
  // Step 3.
  const uint16_t v = comm_ != nullptr ? comm_->ServerVersion() : 0;
  ZrGetRequest body;
  body.flags = access == 0 ? 1 : 0;
  body.ref = ref;
  body.lock = lock;
  body.watch = watch;
  body.furtherLock = Given(furtherLock);
  body.furtherWatch = Given(furtherWatch);
  body.watchArgument = flags;
  const uint32_t n = count > 0x7FFF ? 0x7FFF : static_cast<uint32_t>(count);
  if (further != nullptr) body.further.assign(further, further + n);
  std::vector<ZrRef> replied;
  std::vector<int32_t> outcomes;
  ZrRemoteCall call(comm_);
  int result = Start(call, zradminop::kGet);
  if (result == 0) call.ForResource(own, base_);
  if (result == 0) result = ZrPutGetRequest(call.Codec(), v, body);
  if (result == 0) result = call.Exchange();
  ZrZarnComJob* codec = call.Codec();
  const int16_t ret = result == 0 ? codec->GetJob()->ret : 0;
  ZrRef resolved = ref;
  if (result == 0 && ret == 0 && v >= zradmin::kGetResults && body.further.empty()) {
    // A current server's reply with the object and without further
    // references: the head's reference, step 4's class number and the
    // object's buffer are one run.
    int16_t classNumber = 0;
    result = codec->GetRunAndBuf<kZrTypeRef, kZrTypeShort>(*buffer, &resolved, &classNumber);
  } else {
    if (result == 0) result = ZrGetGetReplyHead(codec, v, ret, body.further.size(), resolved, replied, outcomes);
    // Step 4.
    if (result == 0 && ret == 0) {
      int16_t classNumber = 0;
      result = Read(codec, classNumber, kZrTypeShort);
      if (result == 0) result = codec->GetDataBuf(*buffer);
    }
  }
  if (buffer->GetBufInfo() != nullptr) buffer->GetBufInfo()->ClrWaitForOtherThreads();
  // Step 5: the further objects stay in the object cache.
  while (result == 0 && DataRemains(codec)) {
    ZrObjId id;
    int16_t classNumber = 0;
    result = Read(codec, id, kZrTypeObjId);
    if (result == 0) result = Read(codec, classNumber, kZrTypeShort);
    if (result != 0) break;
    result = ZrGetDeliveredBuffer(codec, resource, id);
  }
  for (size_t i = 0; i < replied.size() && further != nullptr; ++i) further[i] = replied[i];
  for (size_t i = 0; i < outcomes.size() && results != nullptr; ++i) results[i] = outcomes[i];
  // Step 6.
  result = call.Finish(result);
  if (result != 0) return result;
  buffer->ReadHeader(header);
  const ZrRef held = header.GetRef();
  if (held != ref)
    return base_ != nullptr ? base_->MapOperationalErrorCodes(ERR_ZR_RECORD_RECYCLED) : ERR_ZR_RECORD_RECYCLED;
  if (ref.classId.number == 0) ref = held;
  return 0;
}

int ZrRemoteAdmin::Refresh(ZrRef&, Lock, Watch) { return ERR_ZR_NOT_IMPLEMENTED; }

// Either holds the delete in the transaction or sends it at once. Without a descriptor it is
// always sent.
int ZrRemoteAdmin::Delete(ZrRef& ref, int depth, Lock lock, Watch watch, unsigned short flag, ZrBucket*&) {
  ZrCommTransMgr* descriptor = Descriptor();
  // Held at level 2 and above, and at any level once something is already held: a delete sent at
  // once would overtake the held stores and deletes. For example, at level 1 with one held store
  // the delete is held too.
  if (descriptor != nullptr &&
      (descriptor->GetLevel() >= 2 || descriptor->HeldStores() > 0 || descriptor->HeldDeletes() > 0)) {
    ZrRefList list;
    const int copied = list.CopyIn(ref, static_cast<uint32_t>(depth));
    return copied != 0 ? copied : descriptor->AddDeleteList(list, 1);
  }
  const uint16_t v = comm_ != nullptr ? comm_->ServerVersion() : 0;
  ZrLastChange stamp;
  const int result = Request(
      zradminop::kDelete,
      [&](ZrZarnComJob* codec) {
        int put = Write(codec, ref, kZrTypeRef);
        if (put == 0) put = codec->PutData(static_cast<ZrDepthMode>(depth));
        if (put == 0) put = codec->PutData(Given(lock), Given(watch));
        if (put == 0) put = Write(codec, flag, kZrTypeWord);
        return put;
      },
      [&](ZrZarnComJob* codec) {
        const int got = ZrGetChangeReplyEnd(codec, v, stamp);
        // The last-change stamp is kept only after the reply's end was read without error.
        if (got == 0) ZrKeepLastChange(this, v, stamp);
        return got;
      });
  return result;
}

// Works like Delete, but the transaction is that of the buffer's own resource. A held store is
// handed to the descriptor together with this administration and the reference.
int ZrRemoteAdmin::Store(ZrPersClassBuffer* buffer, ZrRef& ref, Lock lock, Watch watch, ZrBucket*&) {
  if (buffer == nullptr) return ERR_ZR_INVALID_PARAMETER;
  // The buffer's resource holds or sends the store, current or not.
  ZrTransactionResource* own = OwnResource(buffer);
  ZrCommTransMgr* descriptor = Descriptor(own);
  // The same condition as in Delete, and the two must stay alike: otherwise a store and a delete
  // of one transaction could reach the server in the wrong order.
  if (descriptor != nullptr &&
      (descriptor->GetLevel() >= 2 || descriptor->HeldStores() > 0 || descriptor->HeldDeletes() > 0))
    return descriptor->AddBuffer(*buffer, this, ref);
  const uint16_t v = comm_ != nullptr ? comm_->ServerVersion() : 0;
  ZrLastChange stamp;
  return Request(
      zradminop::kStore,
      [&](ZrZarnComJob* codec) {
        int put = Write(codec, ref, kZrTypeRef);
        if (put == 0) put = codec->PutData(Given(lock), Given(watch));
        if (put == 0) put = codec->PutDataBuf(*buffer);
        return put;
      },
      [&](ZrZarnComJob* codec) {
        ZrRef stored;
        const int got = ZrGetStoreReply(codec, v, stored, stamp);
        if (got == 0) {
          // The server's reference replaces the caller's only when the whole reply was read, so a
          // failed store leaves ref unchanged.
          ref = stored;
          ZrKeepLastChange(this, v, stamp);
        }
        return got;
      },
      own);
}

// ---- Base directory and internal records

namespace {

// A missing file fails while the body is still being written, so Request ends before anything is
// exchanged.
int PutFile(ZrZarnComJob* codec, MemFile* file) {
  if (file == nullptr) return ERR_ZR_INVALID_PARAMETER;
  return codec->PutDataMf(*file, static_cast<uint32_t>(file->GetSize()), 0);
}
// The length found by the codec is not passed on. The file's position is not reset here either;
// callers that parse the contents seek to the start first.
int GetFile(ZrZarnComJob* codec, MemFile* file) {
  if (file == nullptr) return ERR_ZR_INVALID_PARAMETER;
  uint32_t length = 0;
  return codec->GetDataMf(*file, length, 0);
}

}  // namespace

int ZrRemoteAdmin::StoreBaseDirectory(MemFile* file, unsigned short mode) {
  // The base directory and the internal records share one form, with the mode or the type as the
  // leading word.
  return StoreRecord(zradminop::kStoreBaseDir, file, mode);
}

int ZrRemoteAdmin::LoadBaseDirectory(MemFile* file, unsigned short mode) {
  return Request(
      zradminop::kLoadBaseDir, [&](ZrZarnComJob* codec) { return Write(codec, mode, kZrTypeWord); },
      [&](ZrZarnComJob* codec) { return GetFile(codec, file); });
}

int ZrRemoteAdmin::LockBaseDirectory(unsigned short mode) {
  return Request(
      zradminop::kLockBaseDir, [&](ZrZarnComJob* codec) { return Write(codec, mode, kZrTypeWord); }, NoValues);
}

int ZrRemoteAdmin::StoreInternalRecord(MemFile* file, unsigned short type) {
  return StoreRecord(zradminop::kStoreInternalRecord, file, type);
}

// The selector word has to come before the file, as it tells the server which record the contents
// belong to.
int ZrRemoteAdmin::StoreRecord(uint16_t op, MemFile* file, unsigned short selector) {
  return Request(
      op,
      [&](ZrZarnComJob* codec) {
        const int put = Write(codec, selector, kZrTypeWord);
        return put != 0 ? put : PutFile(codec, file);
      },
      NoValues);
}

int ZrRemoteAdmin::LoadInternalRecord(MemFile* file, unsigned short type) {
  // Tested before the request because the reply step dereferences the file.
  if (file == nullptr) return ERR_ZR_INVALID_PARAMETER;
  return Request(
      zradminop::kLoadInternalRecord, [&](ZrZarnComJob* codec) { return Write(codec, type, kZrTypeWord); },
      [&](ZrZarnComJob* codec) { return ZrGetInternalRecordReply(codec, codec->GetJob()->ret, *file); });
}

// ---- Dictionary and versions

int ZrRemoteAdmin::ExamineRevLog(ZrDictVersInfo& info, unsigned short) {
  return Request(
      zradminop::kExamineRevLog, [&](ZrZarnComJob* codec) { return codec->PutDataDictVersInfo(info); }, NoValues);
}

// Asks the server only if the base class holds nothing yet, which shows as equality with a
// default-made info.
int ZrRemoteAdmin::GetDictVersInfo(ZrDictVersInfo& info) {
  ZrAdmin::GetDictVersInfo(info);
  if (info != ZrDictVersInfo()) return 0;
  unsigned short a = 0, b = 0, c = 0;
  const int result = GetVersions(a, b, c);
  // The request returns just the three version words; both times are those that Init received.
  info.time2 = modifyTime_;
  info.time1 = dictionaryDate_;
  info.version1 = a;
  info.version2 = b;
  info.version3 = c;
  // Stored through the base class by name, because the override in this class only returns
  // ERR_ZR_NOT_IMPLEMENTED.
  ZrAdmin::SetDictVersInfo(info);
  return result;
}

int ZrRemoteAdmin::CreateDatabase(const ZrString& name, const ZrString& server, const ZrString& path,
                                  const ZrParameterSet* parameters) {
  return Request(
      zradminop::kCreateDatabase,
      [&](ZrZarnComJob* codec) {
        int put = Write(codec, name, kZrTypeString);
        if (put == 0) put = Write(codec, server, kZrTypeString);
        if (put == 0) put = Write(codec, path, kZrTypeString);
        // The form always contains a parameter set, so a null pointer is sent as an empty one.
        ZrParameterSet none;
        if (put == 0) put = codec->PutData(parameters != nullptr ? const_cast<ZrParameterSet&>(*parameters) : none);
        return put;
      },
      NoValues);
}

int ZrRemoteAdmin::GetDictionaryServer(ZrString& server) {
  // Without a base the string is left as it was and the call still succeeds. With one, the server
  // text is preferred and the server name is used when that text is empty.
  if (base_ == nullptr) return 0;
  server = base_->GetServerText().IsEmpty() ? base_->GetServer() : base_->GetServerText();
  return 0;
}

// Answers from the values kept since Init or the last SetDBDictionary, without a request.
int ZrRemoteAdmin::GetDBDictionary(ZrString& name, ZrString& server, ZrDateTime& time) {
  name = dictionaryName_;
  server = dictionaryServer_;
  time = dictionaryDate_;
  return 0;
}

int ZrRemoteAdmin::SetDBDictionary(const ZrString& name, const ZrString& server, const ZrDateTime& time) {
  // The local values change first and stay changed even if the server is not asked or refuses.
  dictionaryName_ = name;
  dictionaryServer_ = server;
  dictionaryDate_ = time;
  int result = 0;
  // Whether this request is sent depends on the server's version. If it is not, result already
  // holds what the caller gets.
  if (ZrAdminRequestSent(zradminop::kSetDictionary, comm_ != nullptr ? comm_->ServerVersion() : 0, result) == 0)
    return result;
  return Request(
      zradminop::kSetDictionary,
      [&](ZrZarnComJob* codec) {
        int put = Write(codec, dictionaryName_, kZrTypeString);
        if (put == 0) put = Write(codec, dictionaryServer_, kZrTypeString);
        if (put == 0) put = Write(codec, dictionaryDate_, kZrTypeDateTime);
        return put;
      },
      NoValues);
}

int ZrRemoteAdmin::GetTypeMgrVersion() { return typeMgrVersion_; }

// The walk's form: the named object's reference, the kind with the walk
// bit, the index and the client id; the server fills the report.
int ZrRemoteAdmin::GetObjectInfo(ZrObjectState* state, long index, const ZrClientId* client) {
  // The low 16 bits of the type are the kind. The cast below is valid only because of this test.
  if (state == nullptr || (state->GetType() & 0xFFFF) != ZR_OBJSTATE_OBJECTINFO) return ERR_ZR_INVALID_PARAMETER;
  auto* info = static_cast<ZrObjStateObjectInfo*>(state);
  ZrRef named = info->object.GetRef();
  // The walk bit sets this form apart from the two-field one of the other overload: it announces
  // that an index and a client id follow.
  const int32_t kind = ZR_OBJSTATE_OBJECTINFO | zradminop::kObjectInfoWalk;
  const int32_t position = static_cast<int32_t>(index);
  // Without a client a default-made id is sent, so the form keeps its four fields.
  const ZrClientId id = client != nullptr ? *client : ZrClientId();
  return Request(
      zradminop::kGetObjectInfo,
      [&](ZrZarnComJob* codec) {
        int put = Write(codec, named, kZrTypeRef);
        if (put == 0) put = Write(codec, kind, kZrTypeLong);
        if (put == 0) put = Write(codec, position, kZrTypeLong);
        if (put == 0) put = codec->PutDataCID(id);
        return put;
      },
      [&](ZrZarnComJob* codec) { return codec->GetJob()->ret >= 0 ? codec->GetDataOStat(*state) : 0; });
}

// The short form asks about one object for any kind of state. As in the walk, a negative ret means
// that no state follows, so none is read.
int ZrRemoteAdmin::GetObjectInfo(ZrRef& ref, ZrObjectState* state) {
  if (state == nullptr) return ERR_ZR_INVALID_PARAMETER;
  const int32_t kind = state->GetType() & 0xFFFF;
  return Request(
      zradminop::kGetObjectInfo,
      [&](ZrZarnComJob* codec) {
        const int put = Write(codec, ref, kZrTypeRef);
        return put != 0 ? put : Write(codec, kind, kZrTypeLong);
      },
      [&](ZrZarnComJob* codec) { return codec->GetJob()->ret >= 0 ? codec->GetDataOStat(*state) : 0; });
}

// ---- Users

int ZrRemoteAdmin::SendLogin(const ZrLoginRequest& body) {
  // Shared by LogIn and SetCurrentUser, which differ only in how they fill the body.
  const uint16_t v = comm_ != nullptr ? comm_->ServerVersion() : 0;
  return Request(
      zradminop::kLogin, [&](ZrZarnComJob* codec) { return ZrPutLoginRequest(codec, v, body); },
      [&](ZrZarnComJob* codec) {
        ZrString user;
        uint16_t id = 0;
        const int got = ZrGetLoginReply(codec, v, user, id);
        // The user name and number are taken over only from a server at or above kLockFlag. An
        // older one's reply is read as well, but the members stay as they are.
        if (got == 0 && v >= zradmin::kLockFlag) {
          userName_ = user;
          userId_ = static_cast<int16_t>(id);
        }
        return got;
      });
}

int ZrRemoteAdmin::LogIn(ZrString& login, ZrString& password, ZrClient*) {
  // SetCurrentUser refuses to work until this flag is set. A later Init replaces flags_ with the
  // server's property.
  flags_ |= ZR_ADMIN_AUTHORIZATION;
  ZrLoginRequest body;
  body.user = login;
  // The password goes into the body in the form that Crypt returns, not as typed.
  body.password = Crypt(password);
  body.userId = 0;
  return SendLogin(body);
}

// Uses the login form again: the name fills both the user and the password field, and the id
// selects the user. LogIn sends 0 there.
int ZrRemoteAdmin::SetCurrentUser(ZrString& name, short id) {
  if ((flags_ & ZR_ADMIN_AUTHORIZATION) == 0) return ERR_ZR_AUTHORIZATION_OFF;
  ZrLoginRequest body;
  body.user = name;
  body.password = name;
  body.userId = id;
  return SendLogin(body);
}

// ---- Surrogates and object identifier settings

int ZrRemoteAdmin::SetFirstUserSurr(ZrObjId& first) {
  return Request(
      zradminop::kSetSurrogate, [&](ZrZarnComJob* codec) { return Write(codec, first, kZrTypeObjId); }, NoValues);
}

int ZrRemoteAdmin::InitializeObjectIdSettings(const ZrObjId& first, const ZrObjId& last) {
  return Request(
      zradminop::kInitObjectIds,
      [&](ZrZarnComJob* codec) {
        const int put = Write(codec, first, kZrTypeObjId);
        return put != 0 ? put : Write(codec, last, kZrTypeObjId);
      },
      NoValues);
}

// The reply has the first identifier, then the last, the same order in which
// InitializeObjectIdSettings sends them.
int ZrRemoteAdmin::GetCurrentObjectIdSettings(ZrObjId& first, ZrObjId& last) {
  return Request(zradminop::kGetObjectIds, NoValues, [&](ZrZarnComJob* codec) {
    const int got = Read(codec, first, kZrTypeObjId);
    return got != 0 ? got : Read(codec, last, kZrTypeObjId);
  });
}

// The server makes the comparison; its outcome is the result code alone.
int ZrRemoteAdmin::CompareSurrOfClientWithServer(ZrObjId& surrogate) {
  return Request(
      zradminop::kCheckClientSurrogate, [&](ZrZarnComJob* codec) { return Write(codec, surrogate, kZrTypeObjId); },
      NoValues);
}

// ---- Database properties

int ZrRemoteAdmin::GetParentBase(ZrString& name, ZrDateTime& time) {
  // The name is read straight into the caller's string, so it may have changed although reading
  // the time then fails.
  return Request(zradminop::kGetParent, NoValues, [&](ZrZarnComJob* codec) {
    const int got = Read(codec, name, kZrTypeString);
    return got != 0 ? got : Read(codec, time, kZrTypeDateTime);
  });
}

int ZrRemoteAdmin::SetParentBase(ZrString& name, ZrDateTime& time) {
  return Request(
      zradminop::kSetParent,
      [&](ZrZarnComJob* codec) {
        const int put = Write(codec, name, kZrTypeString);
        return put != 0 ? put : Write(codec, time, kZrTypeDateTime);
      },
      NoValues);
}

int ZrRemoteAdmin::GetCreationTime(ZrDateTime& time) {
  return Request(zradminop::kGetCreation, NoValues,
                 [&](ZrZarnComJob* codec) { return Read(codec, time, kZrTypeDateTime); });
}

int ZrRemoteAdmin::SetDictVersInfo(const ZrDictVersInfo&) { return ERR_ZR_NOT_IMPLEMENTED; }

// This is the time received by Init, not a fresh one from the server.
int ZrRemoteAdmin::GetModifyTime(ZrDateTime& time) {
  time = modifyTime_;
  return 0;
}

// The words come lowest field first: a is version1, as GetDictVersInfo uses it. The stamp in the
// init reply has them the other way round.
int ZrRemoteAdmin::GetVersions(unsigned short& a, unsigned short& b, unsigned short& c) {
  return Request(zradminop::kGetVersions, NoValues, [&](ZrZarnComJob* codec) {
    int got = Read(codec, a, kZrTypeWord);
    if (got == 0) got = Read(codec, b, kZrTypeWord);
    if (got == 0) got = Read(codec, c, kZrTypeWord);
    return got;
  });
}

int ZrRemoteAdmin::SetVersions(unsigned short a, unsigned short b, unsigned short c, ZrRevisionLogs* revisions,
                               ZrUpdateLogs* updates) {
  // The body's form depends on the server's version, so the writer gets v. Revisions and updates
  // are passed on as given, null included.
  ZrSetVersionsRequest body;
  body.versions[0] = a;
  body.versions[1] = b;
  body.versions[2] = c;
  body.revisions = revisions;
  body.updates = updates;
  const uint16_t v = comm_ != nullptr ? comm_->ServerVersion() : 0;
  return Request(
      zradminop::kSetVersions, [&](ZrZarnComJob* codec) { return ZrPutSetVersionsRequest(codec, v, body); },
      NoValues);
}

// Both logs come in one reply, the revisions first. The updates can be read only after them.
int ZrRemoteAdmin::GetRevision(unsigned short number, ZrRevisionLogs& revisions, ZrUpdateLogs& updates) {
  return Request(
      zradminop::kGetRevision, [&](ZrZarnComJob* codec) { return Write(codec, number, kZrTypeWord); },
      [&](ZrZarnComJob* codec) {
        const int got = ZrGetRevisionLogs(codec, revisions);
        return got != 0 ? got : ZrGetUpdateLogs(codec, updates);
      });
}

namespace {

int PutLockAll(ZrZarnComJob* codec, const ZrLockSpec* lock) {
  // Declared outside the test because lock may point to it until the last write. A null lock is
  // thus sent as a default specification and the form always has its three fields.
  const ZrLockSpec none;
  if (lock == nullptr) lock = &none;
  const uint16_t mode = lock->GetMode();
  const char flag = lock->IsUserLock();
  int result = Write(codec, mode, kZrTypeWord);
  if (result == 0) result = codec->PutData(lock->GetDepth());
  if (result == 0) result = Write(codec, flag, kZrTypeChar);
  return result;
}

}  // namespace

// The "no lock" mark is turned into null here, so PutLockAll never dereferences it and sends the
// default instead.
int ZrRemoteAdmin::LockAll(ZrLockSpec* lock) {
  return Request(
      zradminop::kLockAll, [&](ZrZarnComJob* codec) { return PutLockAll(codec, Given<ZrLockSpec>(lock)); },
      NoValues);
}

int ZrRemoteAdmin::UnlockAll(ZrLockSpec* lock) {
  return Request(
      zradminop::kUnlockAll, [&](ZrZarnComJob* codec) { return PutLockAll(codec, Given<ZrLockSpec>(lock)); },
      NoValues);
}

namespace {

// Kinds 2 and 5 have forms of their own and every other kind asks for the plain one. Null returns
// the question as it was made, without setting given.
ZrFileInfoAsk AskFor(const ZrFileInfo* info) {
  ZrFileInfoAsk ask;
  if (info == nullptr) return ask;
  ask.given = true;
  ask.kind = info->Kind() == 2 ? ZrFileInfoExtendedKind : info->Kind() == 5 ? ZrFileInfoRootBlockKind : ZrFileInfoPlain;
  ask.revision = static_cast<uint8_t>(info->GetRevision());
  return ask;
}

}  // namespace

// Both questions are packed into one selector word, which is all that the server receives.
int ZrRemoteAdmin::DatabaseFileInfo(ZrFileInfo* data, ZrFileInfo* index) {
  uint32_t selector = 0;
  const int asked = ZrFileInfoSelector(AskFor(data), AskFor(index), selector);
  // Zero or less ends the call without a request, and the value itself is the result.
  if (asked <= 0) return asked;
  return Request(
      zradminop::kDatabaseFileInfo, [&](ZrZarnComJob* codec) { return Write(codec, selector, kZrTypeDWord); },
      [&](ZrZarnComJob* codec) {
        const uint16_t v = comm_ != nullptr ? comm_->ServerVersion() : 0;
        // The reply holds the data file's information before that of the index file, each only if
        // it was asked for.
        int got = data != nullptr ? ZrGetFileInfo(codec, v, *data) : 0;
        if (got == 0 && index != nullptr) got = ZrGetFileInfo(codec, v, *index);
        return got;
      });
}

// ---- Transactions of the administration object: a remote database has none.

int ZrRemoteAdmin::Begin(unsigned short) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrRemoteAdmin::Commit(unsigned short) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrRemoteAdmin::Abort(unsigned short) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrRemoteAdmin::Prepare(unsigned short) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrRemoteAdmin::CheckPoint(unsigned short) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrRemoteAdmin::BeginModify(unsigned short) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrRemoteAdmin::CommitModify(unsigned short) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrRemoteAdmin::AbortModify(unsigned short) { return ERR_ZR_NOT_IMPLEMENTED; }

// Shell operations of the session travel to the server through it.
ZrDatabaseShell* ZrRemoteAdmin::GetDatabaseShell() {
  // Created on first use and kept until the destructor deletes it. After a failed allocation the
  // result is null and the next call tries again.
  if (shell_ == nullptr) shell_ = new (std::nothrow) ZrRemoteDatabaseShell(GetBase(), this);
  return shell_;
}

int ZrRemoteAdmin::ActivateAccessPattern(Resource resource, const ZrString& name) {
  uint16_t id = 0;
  const int result = Request(
      zradminop::kActivateAccessPattern, [&](ZrZarnComJob* codec) { return Write(codec, name, kZrTypeString); },
      [&](ZrZarnComJob* codec) { return codec->GetJob()->ret >= 0 ? Read(codec, id, kZrTypeWord) : 0; }, resource);
  // On failure the resource gets 0, so it does not go on using the number of a pattern activated
  // earlier.
  if (resource != nullptr) resource->SetActiveAccessPatternId(result >= 0 ? id : 0);
  return result;
}

// The new resource goes out through the parameter, which is null when memory runs out. Without a
// base given, this administration's own is used.
int ZrRemoteAdmin::MakeRepairResource(ZrTransactionResource*& resource, ZrBase* base, ZrObjectSpace* space) {
  resource = new (std::nothrow) ZrRepairTransactionResource(base != nullptr ? base : GetBase(), space);
  return resource != nullptr ? 0 : ERR_ZR_OUT_OF_MEMORY;
}

int ZrRemoteAdmin::SetFileSizeLimit(long data, long index) {
  // The limits travel as 32-bit words. Where long has 64 bits only the lower 32 are sent.
  const uint32_t first = static_cast<uint32_t>(data);
  const uint32_t second = static_cast<uint32_t>(index);
  return Request(
      zradminop::kSetFileSizeLimit,
      [&](ZrZarnComJob* codec) {
        const int put = Write(codec, first, kZrTypeDWord);
        return put != 0 ? put : Write(codec, second, kZrTypeDWord);
      },
      NoValues);
}

// ---- Replication and backup

int ZrRemoteAdmin::IsReplicationEnabled() { return Request(zradminop::kIsReplicationEnabled, NoValues, NoValues); }
int ZrRemoteAdmin::EnableReplication() { return Request(zradminop::kEnableReplication, NoValues, NoValues); }
int ZrRemoteAdmin::DisableReplication() { return Request(zradminop::kDisableReplication, NoValues, NoValues); }

namespace {

// The description's stored form in a memory file of its own (least
// significant byte first), read back from the start.
int StoreDescription(ZrReplicatorDesc& description, MemFile& file) { return description.StoreToData(file, 1); }

}  // namespace

int ZrRemoteAdmin::SendAgent(uint16_t op, ZrReplicatorDesc& description, unsigned long flags, uint32_t* agent) {
  const uint16_t v = comm_ != nullptr ? comm_->ServerVersion() : 0;
  MemFile file;
  // The description is stored before the call starts, so one that cannot be stored causes no
  // request.
  const int stored = StoreDescription(description, file);
  if (stored < 0) return stored;
  const uint32_t mode = static_cast<uint32_t>(flags);
  return Request(
      op,
      [&](ZrZarnComJob* codec) {
        const int put = PutFile(codec, &file);
        // The mode word exists in the form only from kDataSafety on; an older server is sent the
        // file alone.
        return put != 0 || v < zradmin::kDataSafety ? put : Write(codec, mode, kZrTypeDWord);
      },
      [&](ZrZarnComJob* codec) { return agent != nullptr ? Read(codec, *agent, kZrTypeDWord) : 0; });
}

int ZrRemoteAdmin::AddReplicationAgent(ZrReplicatorDesc& description, unsigned long flags) {
  uint32_t agent = 0;
  // The server assigns the agent's number, which goes into the description only on success.
  const int result = SendAgent(zradminop::kAddReplicationAgent, description, flags, &agent);
  if (result >= 0) description.SetAgentId(agent);
  return result;
}

int ZrRemoteAdmin::ModReplicationAgent(ZrReplicatorDesc& description, unsigned long flags) {
  // A null agent pointer keeps SendAgent from reading a number out of the reply.
  return SendAgent(zradminop::kModReplicationAgent, description, flags, nullptr);
}

// The second word follows the same version rule as the mode in SendAgent.
int ZrRemoteAdmin::DelReplicationAgent(unsigned long agent, unsigned long flags) {
  const uint16_t v = comm_ != nullptr ? comm_->ServerVersion() : 0;
  const uint32_t number = static_cast<uint32_t>(agent);
  const uint32_t second = static_cast<uint32_t>(flags);
  return Request(
      zradminop::kDelReplicationAgent,
      [&](ZrZarnComJob* codec) {
        const int put = Write(codec, number, kZrTypeDWord);
        return put != 0 || v < zradmin::kDataSafety ? put : Write(codec, second, kZrTypeDWord);
      },
      NoValues);
}

int ZrRemoteAdmin::GetReplicationAgent(unsigned long& agent, ZrReplicatorDesc& description) {
  const uint16_t v = comm_ != nullptr ? comm_->ServerVersion() : 0;
  const uint32_t kind = static_cast<uint32_t>(description.GetType());
  MemFile given;
  // The caller's description is sent along only for the status kind and from kAgentDescription on.
  // The body below tests the same condition again; if the two drifted apart, an empty file would
  // be sent.
  if (v >= zradmin::kAgentDescription && kind == ZrReplicatorStatus::kType) {
    const int stored = StoreDescription(description, given);
    if (stored < 0) return stored;
  }
  const uint32_t number = static_cast<uint32_t>(agent);
  return Request(
      zradminop::kGetReplicationAgent,
      [&](ZrZarnComJob* codec) {
        int put = Write(codec, number, kZrTypeDWord);
        if (put == 0 && v >= zradmin::kAgentKind) put = Write(codec, kind, kZrTypeDWord);
        if (put == 0 && v >= zradmin::kAgentDescription && kind == ZrReplicatorStatus::kType)
          put = PutFile(codec, &given);
        return put;
      },
      [&](ZrZarnComJob* codec) {
        uint32_t replied = 0;
        MemFile file;
        int got = Read(codec, replied, kZrTypeDWord);
        if (got == 0) got = GetFile(codec, &file);
        if (got == 0) {
          // The caller's number is replaced by the one in the reply, but only once the
          // description's file has arrived as well.
          agent = replied;
          uint32_t length = 0;
          // Receiving the file moved its position, so it is set back to the start before loading.
          file.Seek(0, 0, &length);
          got = description.LoadFromData(file, 1);
        }
        ZrString status;
        // From kAgentKind on the text is read whatever class the description has.
        if (got == 0 && v >= zradmin::kAgentKind) got = Read(codec, status, kZrTypeString);
        auto* withStatus = dynamic_cast<ZrReplicatorStatus*>(&description);
        // The text is kept only by a description of the status class, and only if the name is not
        // empty after loading.
        if (got == 0 && withStatus != nullptr && !description.GetName().IsEmpty()) withStatus->SetStatusText(status);
        return got;
      });
}

int ZrRemoteAdmin::RestoreBackup(ZrRestoreDesc&) { return ERR_ZR_ILLEGAL_CALL; }

int ZrRemoteAdmin::SwitchBackup(ZrString& from, ZrString& to, unsigned short mode) {
  // Any nonzero mode is sent as 1, so a mode of 4 and a mode of 1 make the same request. Both
  // strings are outputs, read from the reply.
  const uint16_t flag = mode != 0 ? 1 : 0;
  return Request(
      zradminop::kSwitchBackup, [&](ZrZarnComJob* codec) { return Write(codec, flag, kZrTypeWord); },
      [&](ZrZarnComJob* codec) {
        const int got = Read(codec, from, kZrTypeString);
        return got != 0 ? got : Read(codec, to, kZrTypeString);
      });
}

int ZrRemoteAdmin::GetDictId(ZrString&, ZrString&) { return kClientServerOnly; }
int ZrRemoteAdmin::SetDictId(const ZrString&, const ZrString&) { return kClientServerOnly; }

int ZrRemoteAdmin::FillDBIdxDescList(ZrDBIdxDescList& list) {
  int result = 0;
  // For a server version that does not take this request the list stays as it is, and result, set
  // by the test, is returned.
  if (ZrAdminRequestSent(0x3300, comm_ != nullptr ? comm_->ServerVersion() : 0, result) == 0) return result;
  MemFile file;
  result = Request(0x3300, NoValues, [&](ZrZarnComJob* codec) { return GetFile(codec, &file); });
  // The file is parsed only after a successful request. A positive result is kept and returned in
  // the end unless loading fails.
  if (result < 0) return result;
  uint32_t length = 0;
  // Back to the start, since the received bytes were just written to the file.
  file.Seek(0, 0, &length);
  const int loaded = list.LoadFromMemFile(this, &file, 1);
  return loaded < 0 ? loaded : result;
}

int ZrRemoteAdmin::UpdateDBIdxDescList(ZrDBIdxDescList& list, unsigned long flags) {
  const uint16_t v = comm_ != nullptr ? comm_->ServerVersion() : 0;
  int result = 0;
  // Tested first, so that the list is not stored for a server that will not get the request.
  if (ZrAdminRequestSent(0x3301, v, result) == 0) return result;
  // The list is stored before anything is sent.
  MemFile file;
  result = list.StoreToMemFile(this, &file, 1);
  if (result < 0) return result;
  const uint32_t word = static_cast<uint32_t>(flags);
  return Request(
      0x3301,
      [&](ZrZarnComJob* codec) {
        // The flags word precedes the file from kIndexUpdateFlags on; for an older server the body
        // begins with the file and the flags are dropped.
        const int put = v >= zradmin::kIndexUpdateFlags ? Write(codec, word, kZrTypeDWord) : 0;
        return put != 0 ? put : PutFile(codec, &file);
      },
      NoValues);
}
