// The remote bucket and its cursor: each bucket operation as one bucket
// request, the registration under the index file name on first use, the
// cursor check, the version refusals, the delivered objects kept in the
// current transaction resource.
#include "zrremotebucket.h"

#include "zrclassdict.h"
#include "zrmetatype.h"

#include <new>
#include <vector>

#include "zradmin.h"
#include "zradminrequests.h"
#include "zrallset.h"
#include "zrbase.h"
#include "zrbucketrequests.h"
#include "zrcommerrcodes.h"
#include "zrcommjob.h"
#include "zrcommunication.h"
#include "zrdate.h"
#include "zrfootprint.h"
#include "zrgenquery.h"
#include "zrlists.h"
#include "zrmetatype.h"
#include "zrqbucketops.h"
#include "zrremoteadmin.h"
#include "zrremotecall.h"
#include "zrtypemgr.h"
#include "zrzarncomjob.h"

namespace {

// Returned before a request is made when a cursor argument is null or carries number 0.
// DeleteCursor, Query and SetFilter return 0 for a cursor without a number instead.
const int kNoCursor = -2005;  // a cursor the server never numbered

// Callers may pass null or the mark ZR_NO_SPEC_MARK for a missing spec. Both come out as null, so
// the mark, which is no real object, is compared as an address and not dereferenced by the code
// that packs the request.
template <typename T>
const T* Given(const T* spec) {
  return spec == reinterpret_cast<const T*>(ZR_NO_SPEC_MARK) ? nullptr : spec;
}

// 0 stands both for a null cursor and for one that has no server number yet, so a single test
// against 0 covers the two cases.
uint32_t CursorNumber(ZrBucketCru* cursor) { return cursor != nullptr ? cursor->GetRegistrationNumber() : 0; }

// The resource a cursor was made for, or null.
ZrTransactionResource* CursorResource(ZrBucketCru* cursor) {
  // The cast result is tested as well as the pointer: a cursor that is not a remote one has no
  // resource to offer and ends up as null.
  ZrRemoteBucketCru* remote = cursor != nullptr ? cursor->cast2ZrRemoteBucketCru() : nullptr;
  return remote != nullptr ? remote->GetResource() : nullptr;
}

}  // namespace

ZrRemoteBucketCru::~ZrRemoteBucketCru() = default;

// Makes no request. The bucket is registered on the server later, by the first operation that runs
// Prepare, and the connection given here may be replaced there.
ZrRemoteBucket::ZrRemoteBucket(ZrMetaPersClass* desc, ZrBase* base, ZrClientServerComm* comm)
    : ZrBucket(desc, base), comm_(comm) {
  // Without a class description the id 0xFFFF, 0xFFFF goes into the file name. A null description
  // or a null base is therefore accepted.
  ZrClassId classId = desc != nullptr ? desc->GetDatabaseClassId() : ZrClassId(0xFFFF, 0xFFFF);
  ZrAdmin* admin = base != nullptr ? base->GetAdmin() : nullptr;
  // With no admin the name keeps its initial state, and GetName1 hands out that state.
  if (admin != nullptr) admin->GenIXFileName(classId, indexFileName_);
}

ZrRemoteBucket::~ZrRemoteBucket() = default;

void ZrRemoteBucket::GetName1(ZrString& name) { name = indexFileName_; }

// The bucket's own lookup goes first; the dictionary of the base is asked only when that lookup
// gives a negative result. If the dictionary cannot help either, the caller gets the code of the
// first lookup, not one from the dictionary.
int ZrRemoteBucket::GetClassDesc(const ZrClassId& classId, ZrMetaPersClass*& desc, unsigned short exactVersion) {
  const int own = ZrBucket::GetClassDesc(classId, desc, exactVersion);
  if (own >= 0) return own;
  ZrClassDict* dictionary = registeredBase_ != nullptr ? registeredBase_->GetDictionary() : nullptr;
  if (dictionary == nullptr) return own;
  ZrMetaType* type = nullptr;
  if (dictionary->GetDesc(type, classId) != 0 || type == nullptr) return own;
  // This overwrites desc even if the type is not a persistent class and the cast gives null. The
  // result is then the negative first code, so desc should be read only after a result of 0 or
  // more.
  desc = type->Cast2ZrMetaPersClass();
  return desc != nullptr ? 0 : own;
}

// Run this before reading registrationNumber_, comm_ or Version(), since it may change all three.
// The operations call it ahead of their cursor check, so even a call refused for its cursor can
// trigger the registration.
void ZrRemoteBucket::Prepare() {
  ZrBase* base = registeredBase_;
  // A nonzero number means the registration is done, which keeps it to the first use. Without a
  // connected base nothing is tried.
  if (registrationNumber_ == 0 && base != nullptr && base->GetBaseConnection() != nullptr) GetRegistration();
  // The cast gives null for a missing admin and for one that is not remote; comm_ then stays as it
  // is.
  auto* admin = base != nullptr ? dynamic_cast<ZrRemoteAdmin*>(base->GetAdmin()) : nullptr;
  // The admin's connection wins over the one from the constructor, but a null one does not
  // displace it.
  if (admin != nullptr && admin->GetComm() != nullptr && admin->GetComm() != comm_) comm_ = admin->GetComm();
}

// Answers 0 without a connection instead of failing, so it can be asked before a job exists. The
// missing link itself is reported by ZrRemoteCall::Start.
uint16_t ZrRemoteBucket::Version() { return comm_ != nullptr ? comm_->ServerVersion() : 0; }

// Chooses where delivered objects are registered: the resource the cursor was created for, else
// the current transaction resource of the base, else null.
ZrTransactionResource* ZrRemoteBucket::DeliveryResource(ZrBucketCru* cursor) const {
  if (ZrTransactionResource* own = CursorResource(cursor)) return own;
  return registeredBase_ != nullptr ? registeredBase_->CurrentTransactionResource() : nullptr;
}

// ---- Cursors and counts.

ZrBucketCru* ZrRemoteBucket::CreateCursor(ZrTransactionResource* resource, int* error, int16_t indexNumber) {
  // Has to come first, because the request header carries the registration number.
  Prepare();
  // A resource of another base has no transaction on this connection.
  if (resource != nullptr && resource->GetBase() != registeredBase_) resource = nullptr;
  // Step 1. The server binds the cursor to the transaction the request
  // names, and frees it when that transaction ends.
  ZrZarnComJob* codec = nullptr;
  // The job is handled by hand because the cursor object is allocated between the send and the
  // wait for the reply; ZrRemoteCall::Exchange would do both in one step.
  int result = comm_ != nullptr ? comm_->NewJob(codec, nullptr, 0, 0) : ZR_COMM_NO_LINK;
  if (result == 0) {
    codec->GetJob()->SetHeader(kRegistration, registrationNumber_, zrbucketop::kCreateCru);
    // With a null resource this leaves the header alone, and the session's current transaction
    // applies.
    ZrRemoteCall::NameResource(codec, resource, registeredBase_);
    result = codec->PutData(&indexNumber, kZrTypeShort, 1);
    if (result == 0) {
      result = comm_->SendJob(codec, 0);
    } else {
      // The body could not be packed and the job will not be sent, so it is freed here.
      comm_->FreeJob(codec);
    }
  }
  // Step 2.
  auto* cursor = new (std::nothrow) ZrRemoteBucketCru(registeredBase_, this);
  // Step 3.
  uint32_t number = 0;
  // Still 0 only if the request was sent; otherwise there is no reply to wait for and the earlier
  // error stands.
  if (result == 0) {
    result = comm_->ReceiveReply(codec, nullptr);
    // Kept apart from result, because the next step may set result to a read error and the choice
    // below must still know that a reply arrived.
    const bool replied = result == 0;
    if (replied) result = codec->GetData(&number, kZrTypeDWord, 1);
    // FreeJob both releases the job and yields the reply's return code, so the number has to be
    // read out before it.
    const int code = codec != nullptr ? comm_->FreeJob(codec) : 0;
    // A refused request may come back without a number. If reading it fails and the server's code
    // is -30, the caller gets -30 and not the read error; if the code is 0, the read error stays.
    // A failed receive keeps its own error.
    if (replied && (result == 0 || code < 0)) result = code != 0 ? code : result;
  }
  // Reported only now, after the reply was taken and the job freed, and only if no earlier step
  // failed.
  if (cursor == nullptr && result == 0) result = ERR_ZR_OUT_OF_MEMORY;
  // Step 4.
  if (error != nullptr) *error = result;
  // Not just negative codes: a positive return code also discards the cursor and gives null.
  if (result != 0) {
    delete cursor;
    return nullptr;
  }
  // This number is what later requests send to name the cursor, and nonzero is what their cursor
  // check looks for.
  cursor->SetRegistrationNumber(number);
  // Stores the resource as filtered above, so a cursor asked for with a resource of another base
  // keeps null and later requests on it run in the session's current transaction.
  cursor->SetResource(resource);
  return cursor;
}

// Takes over a cursor that has a server number: the object is gone afterwards, whatever the result
// says.
int ZrRemoteBucket::DeleteCursor(ZrBucketCru* cursor) {
  if (cursor == nullptr) return 0;
  if (cursor->GetRegistrationNumber() == 0) return 0;
  Prepare();
  const uint32_t number = cursor->GetRegistrationNumber();
  int result;
  {
    // The inner block ends the call, and with it the job, before the cursor is deleted.
    ZrRemoteCall call(comm_);
    result = call.Start(kRegistration, registrationNumber_, zrbucketop::kDeleteCru);
    if (result == 0) call.ForResource(CursorResource(cursor), registeredBase_);
    if (result == 0) result = call.Codec()->PutData(&number, kZrTypeDWord, 1);
    // One-way unless the server answers forgets.
    const bool answered = comm_ != nullptr && ZrForgetAnswered(Version(), comm_->SecondVersion());
    // Waiting for an answer the server does not send would block, and not collecting one it does
    // send would leave it on the connection. After Send, Finish has no reply code to prefer and
    // gives the first failing step, else what FreeJob returns.
    if (result == 0) result = answered ? call.Exchange() : call.Send();
    result = call.Finish(result);
  }
  // Also runs when the request failed, so the caller must not use or delete the cursor again after
  // an error.
  delete cursor;
  return result;
}

// Refused without a request; neither cursor is touched.
int ZrRemoteBucket::CopyCursor(ZrBucketCru*, ZrBucketCru*) { return ZR_COMM_NOT_IMPLEMENTED; }

// The count is the return value and the error goes out through the optional pointer, so a caller
// passing null for it can tell failure only by -1.
long ZrRemoteBucket::GetNum(ZrTransactionResource* resource, int* error, int16_t indexNumber) {
  Prepare();
  long count = -1;
  ZrRemoteCall call(comm_);
  int result = call.Start(kRegistration, registrationNumber_, zrbucketop::kGetNum);
  if (result == 0) call.ForResource(resource, registeredBase_);
  if (result == 0) result = call.Codec()->PutData(&indexNumber, kZrTypeShort, 1);
  if (result == 0) result = call.Exchange();
  uint32_t number = 0;
  // The count leaves -1 only if the number could be read from the reply.
  if (result == 0 && call.Codec()->GetData(&number, kZrTypeDWord, 1) == 0) count = static_cast<long>(number);
  // The server's return code is merged in here, so error must be stored after this call. It can be
  // nonzero although a count was read.
  result = call.Finish(result);
  if (error != nullptr) *error = result;
  return count;
}

// ---- Reading through a cursor.

int ZrRemoteBucket::SeekRd(ZrBucketCru* cursor, int32_t offset, int mode, ZrRef& ref, uint32_t* keyLength,
                           void* keyBuffer, uint32_t serviceFlag, unsigned short direction) {
  Prepare();
  if (CursorNumber(cursor) == 0) return kNoCursor;
  const uint16_t v = Version();
  ZrSeekRdRequest body;
  body.cursor = CursorNumber(cursor);
  body.offset = offset;
  body.mode = mode;
  // keyLength works both ways: on entry the room in keyBuffer, on success the length from the
  // reply. Null means a capacity of 0.
  body.keyCapacity = keyLength != nullptr ? *keyLength : 0;
  body.direction = static_cast<char>(direction);
  // The request field has 16 bits, so only the low half of the flag travels: 0x10003 goes out as
  // 3.
  body.option = static_cast<uint16_t>(serviceFlag);
  ZrRemoteCall call(comm_);
  int result = call.Start(kRegistration, registrationNumber_, zrbucketop::kSeekRd);
  if (result == 0) call.ForResource(CursorResource(cursor), registeredBase_);
  if (result == 0) result = ZrPutSeekRd(call.Codec(), v, body);
  if (result == 0) result = call.Exchange();
  uint32_t length = 0;
  if (result == 0) result = ZrGetSeekRdReply(call.Codec(), ref, body.keyCapacity, length, keyBuffer);
  // Written only after the reply was read, so a failed call leaves the caller's capacity in place.
  if (result == 0 && keyLength != nullptr) *keyLength = length;
  return call.Finish(result);
}

int ZrRemoteBucket::SeekGet(ZrBucketCru* cursor, int32_t offset, int mode, unsigned short direction, uint16_t* count,
                            ZrRef* refs, const ZrLockSpec* lock, const ZrWatchSpec* watch, ZrPCBufCollection*,
                            const ZrLockSpec* nextLock, const ZrWatchSpec* nextWatch) {
  // Step 1.
  Prepare();
  // Step 2.
  if (CursorNumber(cursor) == 0) return kNoCursor;
  const uint16_t v = Version();
  // On entry count tells how many references refs can take; null asks for one.
  const uint16_t room = count != nullptr ? *count : 1;
  ZrSeekGetRequest body;
  body.cursor = CursorNumber(cursor);
  body.offset = offset;
  body.mode = mode;
  // The request carries a signed 16-bit count. A room of 40000 is cut to 32767; converted directly
  // it would turn into -25536.
  body.count = static_cast<int16_t>(room > 0x7FFF ? 0x7FFF : room);
  body.first.Set(Given(lock), Given(watch));
  body.delivered.Set(Given(nextLock), Given(nextWatch));
  // The direction travels in the option field here, while SeekRd has a field of its own for it.
  body.option = direction;
  // Steps 4 to 6.
  ZrRemoteCall call(comm_);
  int result = call.Start(kRegistration, registrationNumber_, zrbucketop::kSeekGet);
  if (result == 0) call.ForResource(CursorResource(cursor), registeredBase_);
  if (result == 0) result = ZrPutSeekGet(call.Codec(), v, body);
  if (result == 0) result = call.Exchange();
  // Step 7.
  if (count != nullptr) *count = 0;
  // The caller's count is already 0 at this point, so a failed request or an unreadable reply
  // reports no references. The reader gets the requested number from body.count, which keeps it.
  int16_t found = 0;
  if (result == 0) result = ZrGetRefCountReply(call.Codec(), v, body.count, found, refs);
  if (result == 0 && count != nullptr) *count = static_cast<uint16_t>(found);
  // The delivered objects, only when the operation did not fail.
  if (result == 0 && call.Codec()->GetJob()->ret >= 0) {
    // The objects follow the references in the same reply, so they can be read only after those.
    // The number delivered stays local.
    uint32_t delivered = 0;
    result = ZrGetDeliveredObjects(call.Codec(), DeliveryResource(cursor), delivered);
  }
  return call.Finish(result);
}

int ZrRemoteBucket::SearchGet(ZrBucketCru* cursor, short mode, ZrSrchSpec* specs, short specCount, short* count,
                              unsigned short flags, ZrRef* refs, const ZrLockSpec* lock, const ZrWatchSpec* watch) {
  Prepare();
  if (CursorNumber(cursor) == 0) return kNoCursor;
  int refused = 0;
  // A server version that does not take this operation is answered locally: nothing is sent and
  // the code placed in refused is the result.
  if (!ZrBucketRequestSent(zrbucketop::kSearchGet, Version(), refused)) return refused;
  ZrSearchGetRequest body(nullptr);
  body.cursor = CursorNumber(cursor);
  body.mode = mode;
  body.flags = flags;
  body.specs = specs;
  body.specCount = specCount;
  // This copy outlives the reset of the caller's count further down and tells the reply reader how
  // many references were asked for.
  body.count = count != nullptr ? *count : 1;
  body.pair.Set(Given(lock), Given(watch));
  ZrRemoteCall call(comm_);
  int result = call.Start(kRegistration, registrationNumber_, zrbucketop::kSearchGet);
  if (result == 0) call.ForResource(CursorResource(cursor), registeredBase_);
  if (result == 0) result = ZrPutSearchGet(call.Codec(), body);
  if (result == 0) result = call.Exchange();
  if (count != nullptr) *count = 0;
  int16_t found = 0;
  if (result == 0) result = ZrGetRefCountReply(call.Codec(), Version(), body.count, found, refs);
  if (result == 0 && count != nullptr) *count = found;
  // Whether objects follow is decided by the flag the caller sent, unlike SeekGet, which goes by
  // the reply's return code.
  if (result == 0 && (flags & ZR_SEARCH_DELIVERS) != 0) {
    uint32_t delivered = 0;
    result = ZrGetDeliveredObjects(call.Codec(), DeliveryResource(cursor), delivered);
  }
  return call.Finish(result);
}

// A search for a single reference, built on SearchGet. The delivery flag is cleared so that no
// objects are read into a transaction resource, no watch is passed, and the index number argument
// is not used.
int ZrRemoteBucket::SearchCursor(ZrBucketCru* cursor, int16_t, ZrSrchSpec* keys, short keyCount,
                                 unsigned short searchFlags, ZrRef& found, const ZrLockSpec* lock) {
  short count = 1;
  ZrRef ref;
  const int result = SearchGet(cursor, 0, keys, keyCount, &count,
                               static_cast<unsigned short>(searchFlags & ~ZR_SEARCH_DELIVERS), &ref, lock, nullptr);
  if (count > 0) found = ref;
  return result;
}

int ZrRemoteBucket::Lookup(ZrBucketCru* cursor, int16_t indexNumber, ZrSearchCriteria* criteria, uint32_t count,
                           ZrRef* refs) {
  Prepare();
  if (CursorNumber(cursor) == 0) return kNoCursor;
  int refused = 0;
  if (!ZrBucketRequestSent(zrbucketop::kLookup, Version(), refused)) return refused;
  ZrLookupRequest body(nullptr);
  body.cursor = CursorNumber(cursor);
  // The index number travels in the request's mode field.
  body.mode = indexNumber;
  body.groups = criteria;
  body.groupCount = count;
  ZrRemoteCall call(comm_);
  int result = call.Start(kRegistration, registrationNumber_, zrbucketop::kLookup);
  if (result == 0) call.ForResource(CursorResource(cursor), registeredBase_);
  if (result == 0) result = ZrPutLookup(call.Codec(), body);
  if (result == 0) result = call.Exchange();
  // The number of criteria sent is also given to the reply reader, so refs needs room for count
  // entries.
  if (result == 0) result = ZrGetLookupReply(call.Codec(), count, refs);
  return call.Finish(result);
}

int ZrRemoteBucket::SelectRange(ZrBucketCru* cursor, const ZrClassId* first, ZrSrchSpec* low, ZrSrchSpec* high,
                                unsigned short firstSwitch, unsigned short secondSwitch, short components,
                                const ZrClassId* second, unsigned short value) {
  Prepare();
  if (CursorNumber(cursor) == 0) return kNoCursor;
  int refused = 0;
  if (!ZrBucketRequestSent(zrbucketop::kSelectRange, Version(), refused)) return refused;
  ZrSelectRangeRequest body(nullptr);
  body.cursor = CursorNumber(cursor);
  // A null class id leaves the request's default in place; the same holds for the second one.
  if (first != nullptr) body.first = *first;
  if (second != nullptr) body.second = *second;
  body.components = components;
  // The flag word tells the server which bounds are present, so low and high may each be null for
  // a range open on that side.
  body.flags = ZrRangeFlags(low != nullptr, high != nullptr, firstSwitch, secondSwitch, value);
  body.low = low;
  body.high = high;
  ZrRemoteCall call(comm_);
  int result = call.Start(kRegistration, registrationNumber_, zrbucketop::kSelectRange);
  if (result == 0) call.ForResource(CursorResource(cursor), registeredBase_);
  if (result == 0) result = ZrPutSelectRange(call.Codec(), body);
  if (result == 0) result = call.Exchange();
  return call.Finish(result);
}

int ZrRemoteBucket::SelectRange(ZrBucketCru* cursor, const ZrClassId& classId, ZrSrchSpec* low, ZrSrchSpec* high,
                                unsigned short lowInclusive, unsigned short highInclusive, short keyCount) {
  // The short form limits the range to one class by passing the same id as first and second, with
  // 0 for the extra value.
  return SelectRange(cursor, &classId, low, high, lowInclusive, highInclusive, keyCount, &classId, 0);
}

int ZrRemoteBucket::SearchIndex(ZrBucketCru* cursor, short mode, unsigned long keyLength, const void* key,
                                ZrRef* result) {
  Prepare();
  if (CursorNumber(cursor) == 0) return kNoCursor;
  ZrSearchIndexRequest body;
  body.cursor = CursorNumber(cursor);
  body.mode = mode;
  // The length is sent as 32 bits, also where unsigned long is wider.
  body.keyLength = static_cast<uint32_t>(keyLength);
  body.key = key;
  ZrRemoteCall call(comm_);
  int step = call.Start(kRegistration, registrationNumber_, zrbucketop::kSearchIndex);
  if (step == 0) call.ForResource(CursorResource(cursor), registeredBase_);
  if (step == 0) step = ZrPutSearchIndex(call.Codec(), body);
  if (step == 0) step = call.Exchange();
  // Read into a local first, so the caller's reference changes only after a successful read. The
  // return code is merged in later, so a nonzero result can still come with a changed reference.
  ZrRef ref;
  if (step == 0) step = call.Codec()->GetData(&ref, kZrTypeRef, 1);
  if (step == 0 && result != nullptr) *result = ref;
  return call.Finish(step);
}

// ---- Queries.

int ZrRemoteBucket::Query(ZrBucketCru* cursor, const ZrClassId& first, ZrQuery* queries, const ZrClassId& second,
                          const ZrLockSpec* lock, const ZrWatchSpec* watch, ZrLList* result,
                          ZrTransactionResource* resource) {
  Prepare();
  // A null cursor is allowed and sends number 0, which makes a query without a cursor. A cursor
  // object without a number ends the call with 0, no request made and result left as it was.
  if (cursor != nullptr && CursorNumber(cursor) == 0) return 0;
  ZrQueryRequest body;
  body.cursor = CursorNumber(cursor);
  body.first = first;
  body.second = second;
  body.pendingRate = registeredBase_ != nullptr ? static_cast<uint32_t>(registeredBase_->GetPendingRate()) : 0;
  body.pair.Set(Given(lock), Given(watch));
  body.queries = queries;
  ZrRemoteCall call(comm_);
  int step = call.Start(kRegistration, registrationNumber_, zrbucketop::kQuery);
  ZrTransactionResource* named = CursorResource(cursor);
  // The cursor's own resource goes before the argument, because the server bound the cursor to
  // that transaction when it was created.
  if (step == 0) call.ForResource(named != nullptr ? named : resource, registeredBase_);
  if (step == 0) step = ZrPutQuery(call.Codec(), Version(), body);
  if (step == 0) step = call.Exchange();
  if (step == 0 && result != nullptr) step = ZrGetRefList(call.Codec(), *result);
  return call.Finish(step);
}

int ZrRemoteBucket::SubQuery(ZrLList* input, const ZrClassId& first, ZrQuery* queries, const ZrClassId& second,
                             const ZrLockSpec* lock, const ZrWatchSpec* watch, ZrLList* result,
                             ZrTransactionResource* resource) {
  Prepare();
  ZrSubQueryRequest body;
  body.first = first;
  body.second = second;
  body.pendingRate = registeredBase_ != nullptr ? static_cast<uint32_t>(registeredBase_->GetPendingRate()) : 0;
  body.pair.Set(Given(lock), Given(watch));
  // A null input list counts as empty; the request is still sent, with no references.
  const uint32_t n = input != nullptr ? input->GetCount() : 0;
  for (uint32_t i = 0; i < n; ++i) {
    ZrRef ref;
    // Entries that cannot be read are left out, so fewer than n references may be sent.
    if (input->Get(i, &ref) == 0) body.refs.push_back(ref);
  }
  body.queries = queries;
  ZrRemoteCall call(comm_);
  int step = call.Start(kRegistration, registrationNumber_, zrbucketop::kSubQuery);
  if (step == 0) call.ForResource(resource, registeredBase_);
  if (step == 0) step = ZrPutSubQuery(call.Codec(), body);
  if (step == 0) step = call.Exchange();
  if (step == 0 && result != nullptr) step = ZrGetRefList(call.Codec(), *result);
  return call.Finish(step);
}

int ZrRemoteBucket::SubRefQuery(ZrQRefList* list, const ZrClassId* classId, ZrQuery* queries, ZrQueryBuilder builder,
                                void* builderContext, const ZrLockSpec* lock, const ZrWatchSpec* watch,
                                unsigned short writeBack, short from, short to) {
  Prepare();
  // The list is both input and output, so there is nothing to do without one.
  if (list == nullptr) return ERR_ZR_ILLEGAL_CALL;
  const ZrClassId id = classId != nullptr ? *classId : ZrClassId();
  // Step 1.
  std::unique_ptr<ZrGenericQuery> built;
  // Without a finished query the caller's builder fills a new one. The unique_ptr owns it until
  // the function returns, which matters because queries and body.queries merely point to it while
  // the request is packed.
  if (queries == nullptr) {
    built.reset(new (std::nothrow) ZrGenericQuery(registeredBase_, &id, ZrPrefixQuery, 0));
    if (built == nullptr) return ERR_ZR_OUT_OF_MEMORY;
    // With neither a query nor a builder the call is illegal. Any nonzero answer of the builder
    // ends the call before a request is made.
    const int made = builder != nullptr ? builder(built.get(), builderContext) : ERR_ZR_ILLEGAL_CALL;
    if (made != 0) return made;
    queries = built.get();
  }
  // Step 2.
  ZrSubRefQueryRequest body;
  body.classId = id;
  body.pendingRate = registeredBase_ != nullptr ? static_cast<uint32_t>(registeredBase_->GetPendingRate()) : 0;
  body.pair.Set(Given(lock), Given(watch));
  body.from = from;
  body.to = to;
  const long n = list->GetNum();
  for (long p = 0; p < n; ++p) {
    ZrQRef entry;
    if (list->Get(entry, p, 0) == 0) body.refs.push_back(entry.ref);
  }
  body.queries = queries;
  ZrRemoteCall call(comm_);
  // No resource is named for this request, so it runs in the session's current transaction.
  int step = call.Start(kRegistration, registrationNumber_, zrbucketop::kSubRefQuery);
  if (step == 0) step = ZrPutSubRefQuery(call.Codec(), body);
  if (step == 0) step = call.Exchange();
  // Step 3.
  uint32_t m = 0;
  if (step == 0) step = call.Codec()->GetData(&m, kZrTypeDWord, 1);
  // Moves separately from i, because deleting shifts the list. With A, B, C and B dropped: A is
  // read at 0, B at 1 and deleted, then C, for i = 2, is read at 1 again.
  long position = 0;
  for (uint32_t i = 0; step == 0 && i < m; ++i) {
    ZrQRefReplyEntry replied;
    step = ZrGetQRefReplyEntry(call.Codec(), replied);
    if (step != 0) break;
    ZrQRef entry;
    // Put and Delete below take no position, so this Get must come right before them to select the
    // entry they work on.
    if (list->Get(entry, position, 0) != 0) {
      step = ZR_COMM_PROTOCOL;  // more entries than the list has
      break;
    }
    // The reference is replaced only if the server marked it as new, whereas the flags are taken
    // over in each case.
    if ((replied.flags & ZR_QREF_NEW_REF) != 0) entry.ref = replied.ref;
    entry.flags = replied.flags;
    // With writeBack a dropped entry stays in the list and shows its state in the flags. Without
    // it the changes to the local entry are not stored, and the only effect on the list is the
    // removal of dropped entries.
    if (writeBack != 0) {
      list->Put(entry);
      ++position;
    } else if ((replied.flags & ZR_QREF_DROPPED) != 0) {
      // The next entry moves into this position.
      list->Delete(1);
    } else {
      ++position;
    }
  }
  return call.Finish(step);
}

int ZrRemoteBucket::SetFilter(ZrBucketCru* cursor, const ZrClassId& first, ZrQuery* queries, const ZrClassId& second,
                              unsigned short word) {
  Prepare();
  // Unlike the reading operations this is no error: no cursor, no filter, result 0.
  if (CursorNumber(cursor) == 0) return 0;
  int refused = 0;
  if (!ZrBucketRequestSent(zrbucketop::kSetFilter, Version(), refused)) return refused;
  ZrSetFilterRequest body;
  body.cursor = CursorNumber(cursor);
  body.first = first;
  body.second = second;
  body.pendingRate = registeredBase_ != nullptr ? static_cast<uint32_t>(registeredBase_->GetPendingRate()) : 0;
  body.word = word;
  body.queries = queries;
  ZrRemoteCall call(comm_);
  int step = call.Start(kRegistration, registrationNumber_, zrbucketop::kSetFilter);
  if (step == 0) call.ForResource(CursorResource(cursor), registeredBase_);
  if (step == 0) step = ZrPutSetFilter(call.Codec(), body);
  if (step == 0) step = call.Exchange();
  // Finished before the flag is set, since the server's return code can still turn a good exchange
  // into a refusal.
  step = call.Finish(step);
  if (step == 0) {
    // Keeps the local cursor in step with the server: 1 after a filter was set, 0 after a null
    // query removed it.
    if (ZrRemoteBucketCru* remote = cursor->cast2ZrRemoteBucketCru()) remote->SetFilterFlag(queries != nullptr ? 1 : 0);
  }
  return step;
}

// ---- Index files, trees and entries.

int ZrRemoteBucket::OpenIndexFile(unsigned short flag) {
  Prepare();
  // Reduced to 0 or 1 by a test, not a cast: a flag of 256 cast to a byte would become 0.
  const uint8_t byte = flag != 0 ? 1 : 0;
  ZrRemoteCall call(comm_);
  int step = call.Start(kRegistration, registrationNumber_, zrbucketop::kOpenIndexFile);
  if (step == 0) step = call.Codec()->PutData(&byte, kZrTypeByte, 1);
  if (step == 0) step = call.Exchange();
  // Servers below this version answer with two values. They are read and dropped, and a failed
  // read makes the call fail.
  if (step == 0 && Version() < zrbucketv::kNoIndexFileReply) {
    uint16_t word = 0;
    int16_t value = 0;
    step = call.Codec()->GetData(&word, kZrTypeWord, 1);
    if (step == 0) step = call.Codec()->GetData(&value, kZrTypeShort, 1);
  }
  return call.Finish(step);
}

int ZrRemoteBucket::OpenIndexTree(const ZrString& indexName, const ZrString& serviceName, unsigned short flag) {
  Prepare();
  ZrOpenIndexTreeRequest body;
  body.indexName = indexName;
  body.flag = flag != 0 ? 1 : 0;
  body.serviceName = serviceName;
  ZrRemoteCall call(comm_);
  int step = call.Start(kRegistration, registrationNumber_, zrbucketop::kOpenIndexTree);
  if (step == 0) step = ZrPutOpenIndexTree(call.Codec(), Version(), body);
  if (step == 0) step = call.Exchange();
  int16_t number = 0;
  uint16_t tree = 0;
  if (step == 0) step = call.Codec()->GetData(&number, kZrTypeShort, 1);
  // The reply holds the second value only if the flag was sent as 1; reading it otherwise would
  // run past the reply. Neither value is passed on to the caller.
  if (step == 0 && body.flag != 0) step = call.Codec()->GetData(&tree, kZrTypeWord, 1);
  return call.Finish(step);
}

namespace {

// Common path of InsertIndex and DeleteIndex, which differ only in the operation code. The caller
// must have run Prepare, because connection, number and version arrive as plain values.
int IndexChange(ZrRemoteBucket* bucket, ZrClientServerComm* comm, uint32_t number, uint16_t op, uint16_t v,
                const ZrTransactionResource* resource, int16_t indexNumber, ZrIndexDataStream* key,
                const ZrSecRef& secRef) {
  int refused = 0;
  if (!ZrBucketRequestSent(op, v, refused)) return refused;
  ZrIndexEntryRequest body;
  body.indexNumber = indexNumber;
  body.key = key;
  ZrRemoteCall call(comm);
  int step = call.Start(ZR_COMREG_BUCKET, number, op);
  if (step == 0) call.ForResource(resource, bucket->GetRegisteredBase());
  if (step == 0) step = ZrPutIndexEntry(call.Codec(), v, body, secRef);
  if (step == 0) step = call.Exchange();
  return call.Finish(step);
}

}  // namespace

int ZrRemoteBucket::InsertIndex(ZrTransactionResource* resource, int16_t indexNumber, ZrIndexDataStream* key,
                                const ZrSecRef& secRef) {
  // Needs its own statement before the call: the arguments below copy comm_, the registration
  // number and the version.
  Prepare();
  return IndexChange(this, comm_, registrationNumber_, zrbucketop::kInsertIndex, Version(), resource, indexNumber, key,
                     secRef);
}

int ZrRemoteBucket::DeleteIndex(ZrTransactionResource* resource, int16_t indexNumber, ZrIndexDataStream* key,
                                const ZrSecRef& secRef) {
  Prepare();
  return IndexChange(this, comm_, registrationNumber_, zrbucketop::kDeleteIndex, Version(), resource, indexNumber, key,
                     secRef);
}

// ---- Objects and class-wide operations.

int ZrRemoteBucket::RefreshObjRef(ZrTransactionResource* resource, ZrRef& ref) {
  Prepare();
  ZrRemoteCall call(comm_);
  int step = call.Start(kRegistration, registrationNumber_, zrbucketop::kRefreshRef);
  if (step == 0) call.ForResource(resource, registeredBase_);
  // ref goes both ways: the old reference is sent, and the reply, whose layout depends on the
  // server version, replaces it.
  if (step == 0) step = call.Codec()->PutData(&ref, kZrTypeRef, 1);
  if (step == 0) step = call.Exchange();
  if (step == 0) step = ZrGetRefreshReply(call.Codec(), Version(), ref);
  return call.Finish(step);
}

namespace {

// Common path of LockWatch and UnLockWatch. It names no resource, so the lock and watch apply in
// the session's current transaction. Prepare must have run before.
int PairRequest(ZrClientServerComm* comm, uint32_t number, uint16_t op, const ZrLockSpec* lock,
                const ZrWatchSpec* watch) {
  ZrLockWatchPair pair;
  pair.Set(Given(lock), Given(watch));
  ZrRemoteCall call(comm);
  int step = call.Start(ZR_COMREG_BUCKET, number, op);
  if (step == 0) step = pair.Put(call.Codec());
  if (step == 0) step = call.Exchange();
  return call.Finish(step);
}

}  // namespace

int ZrRemoteBucket::LockWatch(const ZrLockSpec* lock, const ZrWatchSpec* watch) {
  Prepare();
  return PairRequest(comm_, registrationNumber_, zrbucketop::kLockWatch, lock, watch);
}

int ZrRemoteBucket::UnLockWatch(const ZrLockSpec* lock, const ZrWatchSpec* watch) {
  Prepare();
  return PairRequest(comm_, registrationNumber_, zrbucketop::kUnLockWatch, lock, watch);
}

// This bucket is the one addressed in the header; the source is named in the body by its
// registration number.
int ZrRemoteBucket::Convert(ZrBucket* source) {
  Prepare();
  auto* remote = dynamic_cast<ZrRemoteBucket*>(source);
  // The source may not have been used yet. Preparing it first gives it a number, which is read
  // next; a null source is sent as 0.
  if (remote != nullptr) remote->Prepare();
  const uint32_t number = source != nullptr ? source->GetRegistrationNumber() : 0;
  const uint32_t rate = registeredBase_ != nullptr ? static_cast<uint32_t>(registeredBase_->GetPendingRate()) : 0;
  ZrRemoteCall call(comm_);
  int step = call.Start(kRegistration, registrationNumber_, zrbucketop::kConvert);
  if (step == 0) step = call.Codec()->PutData(&number, kZrTypeDWord, 1);
  if (step == 0) step = call.Codec()->PutData(&rate, kZrTypeDWord, 1);
  if (step == 0) step = call.Exchange();
  return call.Finish(step);
}

int ZrRemoteBucket::ConvertClass(ZrAllSet* extent) {
  ZrBucketCru* cursor = extent != nullptr ? extent->GetCursor() : nullptr;
  ZrRemoteBucketCru* remote = cursor != nullptr ? cursor->cast2ZrRemoteBucketCru() : nullptr;
  // Only a set that runs on a remote cursor with a bucket can be converted, since Convert needs
  // that bucket as its source. Other sets are refused without a request.
  if (remote == nullptr || remote->GetBucket() == nullptr) return ZR_COMM_NOT_IMPLEMENTED;
  return Convert(remote->GetBucket());
}

int ZrRemoteBucket::ConvertFootPrints(ZrFootPrintList* list) {
  Prepare();
  ZrRemoteCall call(comm_);
  int step = call.Start(kRegistration, registrationNumber_, zrbucketop::kFootPrint);
  // The list is only sent. Nothing but the return code is taken from the reply, so the list does
  // not show what the server did.
  if (step == 0) step = ZrPutFootPrints(call.Codec(), list);
  if (step == 0) step = call.Exchange();
  return call.Finish(step);
}

int ZrRemoteBucket::CheckOutObject(ZrRef& ref, const ZrLockSpec* lockSpec, const ZrString& workspaceName) {
  Prepare();
  int refused = 0;
  if (!ZrBucketRequestSent(zrbucketop::kCheckOut, Version(), refused)) return refused;
  ZrCheckOutRecord record;
  // The workspace name fills the first field; the rest of the record keeps its defaults.
  record.first = workspaceName;
  ZrRemoteCall call(comm_);
  int step = call.Start(kRegistration, registrationNumber_, zrbucketop::kCheckOut);
  // Reference, lock and record are packed in this order, and the server has to read them in the
  // same one. The caller's reference is not updated from the reply.
  if (step == 0) step = call.Codec()->PutData(&ref, kZrTypeRef, 1);
  if (step == 0) step = ZrPutCheckOutLock(call.Codec(), Given(lockSpec));
  if (step == 0) step = ZrPutCheckOutRecord(call.Codec(), &record);
  if (step == 0) step = call.Exchange();
  return call.Finish(step);
}

int ZrRemoteBucket::UnCheck(ZrFootPrintList* list, const ZrLockSpec* lockSpec, const ZrCheckOutRecord* record) {
  Prepare();
  int refused = 0;
  if (!ZrBucketRequestSent(zrbucketop::kUnCheck, Version(), refused)) return refused;
  ZrRemoteCall call(comm_);
  int step = call.Start(kRegistration, registrationNumber_, zrbucketop::kUnCheck);
  // Same tail as CheckOutObject, lock then record, but led by a list of footprints instead of one
  // reference, and with the record coming from the caller as it is.
  if (step == 0) step = ZrPutFootPrints(call.Codec(), list);
  if (step == 0) step = ZrPutCheckOutLock(call.Codec(), Given(lockSpec));
  if (step == 0) step = ZrPutCheckOutRecord(call.Codec(), record);
  if (step == 0) step = call.Exchange();
  return call.Finish(step);
}
