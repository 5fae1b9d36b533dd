// The bucket request and reply bodies that the remote bucket and the
// server's bucket service share.
#include "zrbucketrequests.h"

#include <new>

#include "zrbuf.h"
#include "zrbufcoll.h"
#include "zrcommerrcodes.h"
#include "zrcommjob.h"
#include "zrfootprint.h"
#include "zridxdesc.h"
#include "zridxstr.h"
#include "zrlists.h"
#include "zrquery.h"
#include "zrgenquery.h"
#include "zrtypemgr.h"
#include "zrzarncomjob.h"

namespace {

// The least stored sizes that the count checks use.
constexpr uint32_t kRefSize = 14;
// A specification without values takes exactly these 5 bytes, one for the type and four for the
// dword count, so the check can never refuse a list that is really there.
constexpr uint32_t kSpecMinimum = 5;   // type byte and count
constexpr uint32_t kGroupMinimum = 4;  // word and short
// Two references of 14 bytes, so 28 for one footprint.
constexpr uint32_t kFootPrintSize = 2 * kRefSize;

// Values written or read one after another; the first failure stops the
// rest and stays the result.
class Values {
 public:
  explicit Values(ZrZarnComJob* codec) : codec_(codec) {}
  template <typename T>
  Values& Put(const T& value, char type) {
    // The codec gets a bare address and a type code, so T must have the size that the code stands
    // for; the compiler does not check that the two agree.
    if (result == 0) result = codec_->PutData(&value, type, 1);
    return *this;
  }
  template <typename T>
  Values& Get(T& value, char type) {
    // After an earlier failure the target keeps the value it had, so callers must look at result
    // before they rely on what was read.
    if (result == 0) result = codec_->GetData(&value, type, 1);
    return *this;
  }
  // The argument is evaluated before this call, whatever result holds. A step that uses the codec
  // therefore has to be guarded by the caller, as in values.result == 0 ? step : 0; without that
  // it would still read or write after a failure.
  Values& Then(int step) {
    if (result == 0) result = step;
    return *this;
  }
  int result = 0;

 private:
  // Borrowed from the caller and not deleted here.
  ZrZarnComJob* codec_;
};

// Writes the mode in the width that version v uses: the full enum before kSeekModeWord, a 16-bit
// word from then on. The outcome also stays in values, so callers may ignore the return value and
// go on chaining.
int PutSeekMode(Values& values, uint16_t v, int32_t mode) {
  if (v < zrbucketv::kSeekModeWord) return values.Put(mode, kZrTypeEnum).result;
  const uint16_t word = static_cast<uint16_t>(mode);
  return values.Put(word, kZrTypeWord).result;
}

// The counterpart of PutSeekMode, with the same version test; if the two differed, the fields
// after the mode would be read from the wrong place.
int GetSeekMode(Values& values, uint16_t v, int32_t& mode) {
  if (v < zrbucketv::kSeekModeWord) return values.Get(mode, kZrTypeEnum).result;
  // Read into a variable of its own because the codec fills only two bytes here, while mode has
  // four. It is copied only after a successful read, so a failure leaves mode as it was.
  uint16_t word = 0;
  values.Get(word, kZrTypeWord);
  if (values.result == 0) mode = word;
  return values.result;
}

// Replaces the contents of refs with a counted list. The count is compared with what the body can
// hold before resize: a count of 1000 needs at least 14000 bytes, and without the check a wrong
// count could cause a huge allocation.
int GetRefs(ZrZarnComJob* codec, std::vector<ZrRef>& refs) {
  uint32_t count = 0;
  int result = codec->GetData(&count, kZrTypeDWord, 1);
  if (result == 0) result = codec->CheckCount(count, kRefSize);
  if (result != 0) return result;
  refs.resize(count);
  // An empty list ends after its count; data() of an empty vector may be null, so the codec is not
  // called with it.
  return count == 0 ? 0 : codec->GetData(refs.data(), kZrTypeRef, count);
}

// Writes the layout that GetRefs reads: a dword count, then the references in one block, which is
// left out when the list is empty.
int PutRefs(ZrZarnComJob* codec, const std::vector<ZrRef>& refs) {
  const uint32_t count = static_cast<uint32_t>(refs.size());
  int result = codec->PutData(&count, kZrTypeDWord, 1);
  if (result == 0 && count != 0) result = codec->PutData(refs.data(), kZrTypeRef, count);
  return result;
}

// The pending rate read: handed on before anything else is read.
int GetRate(ZrZarnComJob* codec, uint32_t& rate, ZrBase* base, ZrRateSink sink) {
  const int result = codec->GetData(&rate, kZrTypeDWord, 1);
  // The sink is optional. It gets the rate even when a later field of the same request turns out
  // to be unreadable.
  if (result == 0 && sink != nullptr) sink(base, rate);
  return result;
}

}  // namespace

// Decides whether request op exists in protocol version v. True means it can be sent and result is
// 0; false means result holds the error to report instead. The error depends on the operation: a
// version error for the search and lookup requests, no service for filters and check-out, a
// protocol error for index changes.
bool ZrBucketRequestSent(uint16_t op, uint16_t v, int& result) {
  result = 0;
  switch (op) {
    case zrbucketop::kSearchGet:
      if (v < zrbucketv::kSearchGet) result = ZR_COMM_VERSION;
      break;
    case zrbucketop::kSelectRange:
      if (v < zrbucketv::kSelectRange) result = ZR_COMM_VERSION;
      break;
    case zrbucketop::kLookup:
      if (v < zrbucketv::kLookup) result = ZR_COMM_VERSION;
      break;
    case zrbucketop::kSetFilter:
      if (v < zrbucketv::kFilter) result = ZR_COMM_NO_SERVICE;
      break;
    case zrbucketop::kCheckOut:
    case zrbucketop::kUnCheck:
      if (v < zrbucketv::kCheckOut) result = ZR_COMM_NO_SERVICE;
      break;
    case zrbucketop::kInsertIndex:
    case zrbucketop::kDeleteIndex:
      if (v < zrbucketv::kIndexChange) result = ZR_COMM_PROTOCOL;
      break;
    // Operations without a case are not tied to a version here and count as sendable.
    default:
      break;
  }
  return result == 0;
}

int ZrLockWatchPair::Put(ZrZarnComJob* codec) const { return codec->PutData(lock, watch); }

int ZrLockWatchPair::Get(ZrZarnComJob* codec) {
  // The pointers are aimed at this object's own room before the codec is called, so what is read
  // lives only as long as the pair does.
  lock = &lockRoom;
  watch = &watchRoom;
  return codec->GetData(lock, watch);
}

// ---- Search specifications and criteria groups.

int ZrPutSrchSpecs(ZrZarnComJob* codec, const ZrSrchSpec* specs, uint32_t count) {
  // Writes for each specification a type byte, a dword count and then the values in their own
  // type. The number of specifications is not written; the caller has to send it in a field before
  // them.
  Values values(codec);
  for (uint32_t i = 0; i < count && values.result == 0; ++i) {
    const ZrSrchSpec& spec = specs[i];
    const uint8_t type = static_cast<uint8_t>(spec.type);
    values.Put(type, kZrTypeByte).Put(spec.count, kZrTypeDWord);
    if (values.result == 0 && spec.count != 0) {
      // A count without values is refused. The type and count are already written by then, so the
      // body is incomplete and must be dropped.
      if (spec.value == nullptr) return ZR_COMM_PROTOCOL;
      values.Then(codec->PutData(spec.value, spec.type, spec.count));
    }
  }
  return values.result;
}

int ZrPutSearchCriteria(ZrZarnComJob* codec, const ZrSearchCriteria* groups, uint32_t count) {
  Values values(codec);
  for (uint32_t i = 0; i < count && values.result == 0; ++i) {
    const uint16_t word = 0;  // the kernel's groups carry no word of their own
    // The key count goes out as it is, even when negative; specifications follow only for a
    // positive one, and ZrSearchCriteriaList::Get applies the same rule.
    values.Put(word, kZrTypeWord).Put(groups[i].keyCount, kZrTypeShort);
    if (values.result == 0 && groups[i].keyCount > 0)
      values.Then(ZrPutSrchSpecs(codec, groups[i].keys, static_cast<uint32_t>(groups[i].keyCount)));
  }
  return values.result;
}

// Values are given back to the type manager that made them, with the same type and count that
// Create received. Specifications without values have a null pointer and are passed over.
ZrSrchSpecList::~ZrSrchSpecList() {
  for (ZrSrchSpec& spec : specs_)
    if (spec.value != nullptr) types_->Delete(spec.type, spec.value, spec.count);
}

// Appends count specifications to those already held. After a failure the ones read so far stay in
// the list, the last perhaps with unfilled values, and the destructor releases them.
int ZrSrchSpecList::Get(ZrZarnComJob* codec, uint32_t count) {
  int result = codec->CheckCount(count, kSpecMinimum);
  if (result != 0) return result;
  specs_.reserve(specs_.size() + count);
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t type = 0xFF;
    uint32_t values = 0;
    result = codec->GetData(&type, kZrTypeByte, 1);
    if (result == 0) result = codec->GetData(&values, kZrTypeDWord, 1);
    if (result != 0) return result;
    // Checked before the values are made: a type the manager does not
    // know, and a count the rest of the body cannot hold.
    if (ZrTypeMgr::IsValidType(static_cast<char>(type)) == 0) return ZR_COMM_PROTOCOL;
    // One byte is the least a value can take, so this is only a lower bound, but it stops a count
    // far beyond the body before Create allocates for it.
    result = codec->CheckCount(values, 1);
    if (result != 0) return result;
    ZrSrchSpec spec;
    spec.type = static_cast<char>(type);
    spec.count = values;
    if (values != 0) {
      spec.value = types_->Create(spec.type, values);
      if (spec.value == nullptr) return ERR_ZR_OUT_OF_MEMORY;
    }
    // Added to the list before its values are read: if the read below fails, the list already owns
    // the memory and the destructor frees it. The other order would leak it.
    specs_.push_back(spec);
    if (values != 0) {
      result = codec->GetData(spec.value, spec.type, values);
      if (result != 0) return result;
    }
  }
  return 0;
}

// Reads groups in the layout of ZrPutSearchCriteria. Each group gets its own specification list,
// and groups_ and words_ grow together, so the same index means the same group in both.
int ZrSearchCriteriaList::Get(ZrZarnComJob* codec, uint32_t count) {
  int result = codec->CheckCount(count, kGroupMinimum);
  if (result != 0) return result;
  groups_.reserve(count);
  words_.reserve(count);
  specs_.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint16_t word = 0;
    int16_t keys = 0;
    result = codec->GetData(&word, kZrTypeWord, 1);
    if (result == 0) result = codec->GetData(&keys, kZrTypeShort, 1);
    if (result != 0) return result;
    // The list is a heap object of its own, so the pointer taken from Data() below stays valid
    // while further groups are added to specs_.
    specs_.emplace_back(new ZrSrchSpecList(types_));
    // Zero and negative counts both give a group without keys, whose keyCount is then 0.
    if (keys > 0) {
      result = specs_.back()->Get(codec, static_cast<uint32_t>(keys));
      if (result != 0) return result;
    }
    ZrSearchCriteria group;
    group.keys = specs_.back()->Data();
    // The size comes from a positive 16-bit count or is 0, so the cast to short loses nothing.
    group.keyCount = static_cast<short>(specs_.back()->Size());
    groups_.push_back(group);
    words_.push_back(word);
  }
  return 0;
}

// ---- Query lists.

int ZrPutQueryList(ZrZarnComJob* codec, ZrQuery* first) {
  // The list has no count in front. Queries are written until the chain ends, and a closing dword
  // 0 tells the reader to stop; a null chain sends just that dword.
  int result = 0;
  for (ZrQuery* query = first; query != nullptr && result == 0; query = query->GetNext())
    result = codec->PutDataQry(query);
  const uint32_t end = 0;
  if (result == 0) result = codec->PutData(&end, kZrTypeDWord, 1);
  return result;
}

ZrQueryChain::~ZrQueryChain() {
  if (first_ == nullptr) return;
  first_->FreeSubQueries();
  delete first_;
}

ZrQuery* ZrQueryChain::First() const { return first_; }

// Reads queries until the end mark and appends them to the chain already held. On an error, the
// queries read before it remain linked, so the chain still owns them.
int ZrQueryChain::Get(ZrZarnComJob* codec, ZrBase* base, const ZrClassId& classId) {
  // The loop after this line finds the present tail, so a second call continues the chain instead
  // of replacing it.
  ZrQuery* last = first_;
  while (last != nullptr && last->GetNext() != nullptr) last = last->GetNext();
  for (;;) {
    ZrGenericQuery* query = nullptr;
    const int result = codec->GetDataQry(base, classId, query);
    if (result == ZR_COMM_NOT_ALLOWED) return 0;  // the dword 0 ends the list
    if (result != 0) return result;
    if (last == nullptr) first_ = query;
    else last->SetNext(query);
    // Keeping the tail makes each append a single step and preserves the order in which the
    // queries were sent.
    last = query;
    ++count_;
  }
}

// ---- Delivered objects.

int ZrPutDeliveredObject(ZrZarnComJob* codec, const ZrObjId& id, int16_t classNumber, ZrPersClassBuffer& buffer) {
  Values values(codec);
  values.Put(id, kZrTypeObjId).Put(classNumber, kZrTypeShort);
  // The buffer is written only if the id and class number went out, since the argument of Then
  // would otherwise run regardless.
  return values.Then(values.result == 0 ? codec->PutDataBuf(buffer) : 0).result;
}

// Reads id, class number and buffer again and again until the job has no bytes left. No count is
// sent, so delivered objects have to be the last part of a body: anything after them would be
// taken for another object.
int ZrGetDeliveredObjects(ZrZarnComJob* codec, ZrTransactionResource* resource, uint32_t& count) {
  count = 0;
  int result = 0;
  while (result == 0 && codec->GetJob() != nullptr && codec->GetJob()->length > 0) {
    ZrObjId id;
    int16_t classNumber = 0;
    result = codec->GetData(&id, kZrTypeObjId, 1);
    // The class number is read to move past it; the buffer is found by the id alone.
    if (result == 0) result = codec->GetData(&classNumber, kZrTypeShort, 1);
    if (result != 0) break;
    result = ZrGetDeliveredBuffer(codec, resource, id);
    // Counts only objects whose buffer was read completely, so count is also right when the loop
    // stops on an error.
    if (result == 0) ++count;
  }
  return result;
}

int ZrGetDeliveredBuffer(ZrZarnComJob* codec, ZrTransactionResource* resource, const ZrObjId& id) {
  // An object the resource does not hold yet gets a new buffer: registering
  // an existing one only would leave it without a buffer to read into.
  ZrPersClassBuffer delivered(resource, DEEP);
  unsigned short found = 0, exists = 0;
  // A copy, because id is const and Register is handed a variable it may change.
  ZrObjId registered = id;
  int result = delivered.Register(found, registered, exists, -1, ZR_BUFREG_READ, 0);
  if (result == 0) result = codec->GetDataBuf(delivered);
  // The buffer information can exist even when a step above failed, so the wait mark is cleared in
  // both cases, while Hold is kept for a buffer that was filled.
  if (ZrBufInfo* info = delivered.GetBufInfo()) {
    // Kept in the resource so that the object loads without a request.
    if (result == 0) info->Hold();
    info->ClrWaitForOtherThreads();
  }
  return result;
}

// ---- Reference replies.

int ZrPutRefCountReply(ZrZarnComJob* codec, uint16_t v, int16_t count, const ZrRef* refs) {
  // The older reply has no count and always consists of one reference; a default one is sent when
  // nothing was found, so that the reader still has something to read.
  if (v < zrbucketv::kSeekModeWord) {
    const ZrRef none;
    return codec->PutData(count > 0 ? refs : &none, kZrTypeRef, 1);
  }
  int result = codec->PutData(&count, kZrTypeShort, 1);
  if (result == 0 && count > 0) result = codec->PutData(refs, kZrTypeRef, static_cast<uint32_t>(count));
  return result;
}

// Must be called with the same v as the writer used. On a failure count is 0, whatever may already
// stand in refs.
int ZrGetRefCountReply(ZrZarnComJob* codec, uint16_t v, int16_t room, int16_t& count, ZrRef* refs) {
  count = 0;
  if (v < zrbucketv::kSeekModeWord) {
    ZrRef one;
    const int result = codec->GetData(&one, kZrTypeRef, 1);
    if (result == 0 && room > 0 && refs != nullptr) refs[0] = one;
    return result;
  }
  int16_t found = 0;
  int result = codec->GetData(&found, kZrTypeShort, 1);
  // Zero or a negative number means that no references follow.
  if (result != 0 || found <= 0) return result;
  // The caller has room for what it asked for, not for what is sent.
  if (found > room || refs == nullptr) return ZR_COMM_PROTOCOL;
  result = codec->GetData(refs, kZrTypeRef, static_cast<uint32_t>(found));
  // Set last, so the caller sees a count only when that many references have arrived.
  if (result == 0) count = found;
  return result;
}

int ZrPutRefList(ZrZarnComJob* codec, uint32_t count, const ZrRef* refs) {
  int result = codec->PutData(&count, kZrTypeDWord, 1);
  if (result == 0 && count != 0) result = codec->PutData(refs, kZrTypeRef, count);
  return result;
}

int ZrPutRefList(ZrZarnComJob* codec, ZrLList& refs) {
  // The count is sent first and the references are then fetched one by one. If a fetch fails,
  // fewer follow than were announced, so the nonzero result means the body cannot be used.
  const uint32_t count = static_cast<uint32_t>(refs.GetCount());
  int result = codec->PutData(&count, kZrTypeDWord, 1);
  for (uint32_t i = 0; i < count && result == 0; ++i) {
    ZrRef ref;
    result = refs.Get(i, &ref);
    if (result == 0) result = codec->PutData(&ref, kZrTypeRef, 1);
  }
  return result;
}

// Appends to refs and keeps what is already in it. On an error, the references inserted before it
// remain.
int ZrGetRefList(ZrZarnComJob* codec, ZrLList& refs) {
  uint32_t count = 0;
  int result = codec->GetData(&count, kZrTypeDWord, 1);
  if (result == 0) result = codec->CheckCount(count, kRefSize);
  // When the count could not be read or was refused, result is already nonzero and the loop does
  // not run.
  for (uint32_t i = 0; i < count && result == 0; ++i) {
    ZrRef ref;
    result = codec->GetData(&ref, kZrTypeRef, 1);
    // Inserting at the present count puts the reference at the end, so the sender's order is kept.
    if (result == 0) result = refs.Insert(refs.GetCount(), &ref);
  }
  return result;
}

// ---- Index files, index trees and index entries.

int ZrPutOpenIndexTree(ZrZarnComJob* codec, uint16_t v, const ZrOpenIndexTreeRequest& body) {
  Values values(codec);
  values.Put(body.indexName, kZrTypeString).Put(body.flag, kZrTypeByte);
  if (v >= zrbucketv::kIndexService) values.Put(body.serviceName, kZrTypeString);
  return values.result;
}

int ZrGetOpenIndexTree(ZrZarnComJob* codec, uint16_t v, ZrOpenIndexTreeRequest& body) {
  Values values(codec);
  values.Get(body.indexName, kZrTypeString).Get(body.flag, kZrTypeByte);
  // Older requests end after the flag; serviceName then keeps whatever the caller had put in body.
  if (v >= zrbucketv::kIndexService) values.Get(body.serviceName, kZrTypeString);
  return values.result;
}

ZrIndexEntryRequest::~ZrIndexEntryRequest() {
  // ZrGetIndexEntry sets ownsKey for the key stream it reads. A key supplied by a sender with
  // ownsKey false still belongs to that sender.
  if (ownsKey) delete key;
}

// Writes the index number, the key stream and the secondary reference. Only the form of the last
// depends on v, and ZrGetIndexEntry chooses by the same test.
int ZrPutIndexEntry(ZrZarnComJob* codec, uint16_t v, const ZrIndexEntryRequest& body, const ZrSecRef& secRef) {
  Values values(codec);
  values.Put(body.indexNumber, kZrTypeShort);
  values.Then(values.result == 0 ? codec->PutDataStream(body.key) : 0);
  if (values.result != 0) return values.result;
  // A server from 0x904 reads the reference the secondary reference was
  // made from; older ones its stored image as a data stream.
  if (v >= zrbucketv::kSecRefAsRef) return values.Put(secRef.GetRef(), kZrTypeRef).result;
  ZrMultipleIndexDataStream image(1);
  // The cast is there because GetImage gives a const pointer and Append is called with a non-const
  // one.
  int result = image.Append(const_cast<unsigned char*>(secRef.GetImage()), static_cast<uint32_t>(secRef.GetLength()));
  if (result == 0) result = codec->PutDataStream(&image);
  return result;
}

int ZrGetIndexEntry(ZrZarnComJob* codec, uint16_t v, ZrIndexEntryRequest& body, ZrSecRef& secRef) {
  int result = codec->GetData(&body.indexNumber, kZrTypeShort, 1);
  if (result == 0) {
    result = codec->GetDataStream(body.key);
    // Set before the result is looked at, so that a key stream left by a failed read is also
    // deleted with the body.
    body.ownsKey = true;
  }
  if (result != 0) return result;
  if (v >= zrbucketv::kSecRefAsRef) {
    ZrRef ref;
    result = codec->GetData(&ref, kZrTypeRef, 1);
    if (result == 0) result = secRef.Init(codec->GetTypeMgr(), ref);
    return result;
  }
  ZrIndexDataStream* image = nullptr;
  result = codec->GetDataStream(image);
  if (result != 0) return result;
  void* data = nullptr;
  uint32_t length = 0;
  // A missing stream is treated as a malformed request, because the secondary reference cannot be
  // built without its image.
  result = image == nullptr ? ZR_COMM_PROTOCOL : image->Get(data, length, 0);
  if (result == 0 && (data == nullptr || secRef.Init(codec->GetTypeMgr(), data, length) != 0)) result = ZR_COMM_PROTOCOL;
  // Reached after every outcome of the checks above, so the stream is freed whether or not the
  // image was accepted.
  delete image;
  return result;
}

// ---- Reading through a cursor.

int ZrPutSeekRd(ZrZarnComJob* codec, uint16_t v, const ZrSeekRdRequest& body) {
  Values values(codec);
  values.Put(body.cursor, kZrTypeDWord).Put(body.offset, kZrTypeLong);
  // The return value can be dropped, since a failure stays in values and stops the fields that
  // follow.
  PutSeekMode(values, v, body.mode);
  values.Put(body.keyCapacity, kZrTypeDWord).Put(body.direction, kZrTypeChar);
  if (v >= zrbucketv::kOption) values.Put(body.option, kZrTypeWord);
  return values.result;
}

int ZrGetSeekRd(ZrZarnComJob* codec, uint16_t v, ZrSeekRdRequest& body) {
  Values values(codec);
  values.Get(body.cursor, kZrTypeDWord).Get(body.offset, kZrTypeLong);
  GetSeekMode(values, v, body.mode);
  values.Get(body.keyCapacity, kZrTypeDWord);
  // A request for more key bytes than the key area holds is refused at once, before the rest is
  // read. The explicit result test keeps an earlier read error from being replaced by the protocol
  // error.
  if (values.result == 0 && body.keyCapacity > ZR_BUCKET_KEY_AREA) return ZR_COMM_PROTOCOL;
  values.Get(body.direction, kZrTypeChar);
  // For older versions option keeps the value it has in body on entry.
  if (v >= zrbucketv::kOption) values.Get(body.option, kZrTypeWord);
  return values.result;
}

int ZrPutSeekRdReply(ZrZarnComJob* codec, const ZrRef& ref, uint32_t keyCapacity, uint32_t keyLength,
                     const void* key) {
  Values values(codec);
  values.Put(ref, kZrTypeRef);
  // The reply's shape depends on the capacity in the request: with 0 only the reference is sent;
  // with 64 and a key of 10 bytes, the reference, the dword 10 and the ten bytes. The reader must
  // therefore pass the capacity it asked for.
  if (keyCapacity == 0) return values.result;
  values.Put(keyLength, kZrTypeDWord);
  if (values.result == 0 && keyLength != 0) values.Then(codec->PutData(key, keyLength));
  return values.result;
}

// Reads the reply in the shape that ZrPutSeekRdReply chose. keyLength changes only when the whole
// key has been read; with a capacity of 0 it is left alone.
int ZrGetSeekRdReply(ZrZarnComJob* codec, ZrRef& ref, uint32_t keyCapacity, uint32_t& keyLength, void* key) {
  Values values(codec);
  values.Get(ref, kZrTypeRef);
  if (keyCapacity == 0 || values.result != 0) return values.result;
  uint32_t length = 0;
  values.Get(length, kZrTypeDWord);
  if (values.result != 0) return values.result;
  // The length comes from the other side and is held against the caller's room before anything is
  // copied: 80 bytes for a capacity of 64 give a protocol error.
  if (length > keyCapacity || (length != 0 && key == nullptr)) return ZR_COMM_PROTOCOL;
  if (length != 0) values.Then(codec->GetData(key, length));
  if (values.result == 0) keyLength = length;
  return values.result;
}

// Fields are added as versions grow: the count, the second lock and watch pair, and the option
// each have their own threshold. A new field needs the same test at the same place in
// ZrGetSeekGet.
int ZrPutSeekGet(ZrZarnComJob* codec, uint16_t v, const ZrSeekGetRequest& body) {
  Values values(codec);
  values.Put(body.cursor, kZrTypeDWord).Put(body.offset, kZrTypeLong);
  PutSeekMode(values, v, body.mode);
  if (v >= zrbucketv::kSeekModeWord) values.Put(body.count, kZrTypeShort);
  values.Then(values.result == 0 ? body.first.Put(codec) : 0);
  if (v >= zrbucketv::kSecondLockWatch) values.Then(values.result == 0 ? body.delivered.Put(codec) : 0);
  if (v >= zrbucketv::kOption) values.Put(body.option, kZrTypeWord);
  return values.result;
}

int ZrGetSeekGet(ZrZarnComJob* codec, uint16_t v, ZrSeekGetRequest& body) {
  Values values(codec);
  values.Get(body.cursor, kZrTypeDWord).Get(body.offset, kZrTypeLong);
  GetSeekMode(values, v, body.mode);
  // An older request carries no count and means one object. The defaults for count, delivered and
  // option are set before their reads, so a body that is used again does not keep values of an
  // earlier request.
  body.count = 1;
  if (v >= zrbucketv::kSeekModeWord) values.Get(body.count, kZrTypeShort);
  values.Then(values.result == 0 ? body.first.Get(codec) : 0);
  // Null pointers show that no second pair was sent; when one is, Get points them at the pair's
  // own room.
  body.delivered.Set(nullptr, nullptr);
  if (v >= zrbucketv::kSecondLockWatch) values.Then(values.result == 0 ? body.delivered.Get(codec) : 0);
  body.option = 0;
  if (v >= zrbucketv::kOption) values.Get(body.option, kZrTypeWord);
  return values.result;
}

// There is no version parameter, because ZrBucketRequestSent refuses this operation for versions
// that do not have it. The same holds for select range, lookup and set filter.
int ZrPutSearchGet(ZrZarnComJob* codec, const ZrSearchGetRequest& body) {
  Values values(codec);
  values.Put(body.cursor, kZrTypeDWord).Put(body.mode, kZrTypeShort).Put(body.flags, kZrTypeWord);
  values.Put(body.specCount, kZrTypeShort);
  if (values.result == 0 && body.specCount > 0)
    values.Then(ZrPutSrchSpecs(codec, body.specs, static_cast<uint32_t>(body.specCount)));
  values.Put(body.count, kZrTypeShort);
  return values.Then(values.result == 0 ? body.pair.Put(codec) : 0).result;
}

int ZrGetSearchGet(ZrZarnComJob* codec, ZrSearchGetRequest& body) {
  Values values(codec);
  values.Get(body.cursor, kZrTypeDWord).Get(body.mode, kZrTypeShort).Get(body.flags, kZrTypeWord);
  values.Get(body.specCount, kZrTypeShort);
  // The specifications go into body.read, which owns their values; body.specs is for the sending
  // side and is not set here.
  if (values.result == 0 && body.specCount > 0) values.Then(body.read.Get(codec, static_cast<uint32_t>(body.specCount)));
  values.Get(body.count, kZrTypeShort);
  return values.Then(values.result == 0 ? body.pair.Get(codec) : 0).result;
}

int ZrPutSearchIndex(ZrZarnComJob* codec, const ZrSearchIndexRequest& body) {
  Values values(codec);
  values.Put(body.cursor, kZrTypeDWord).Put(body.mode, kZrTypeShort).Put(body.keyLength, kZrTypeDWord);
  if (values.result == 0 && body.keyLength != 0) values.Then(codec->PutData(body.key, body.keyLength));
  return values.result;
}

int ZrGetSearchIndex(ZrZarnComJob* codec, ZrSearchIndexRequest& body) {
  Values values(codec);
  values.Get(body.cursor, kZrTypeDWord).Get(body.mode, kZrTypeShort).Get(body.keyLength, kZrTypeDWord);
  if (values.result != 0) return values.result;
  // Checked before the copy, since the bytes go into the body's own area and a longer key would
  // run past its end.
  if (body.keyLength > ZR_BUCKET_KEY_AREA) return ZR_COMM_PROTOCOL;
  if (body.keyLength != 0) values.Then(codec->GetData(body.area.data(), body.keyLength));
  // The key points into the body itself, so it is valid only while the body lives. It is set for
  // an empty key too.
  body.key = body.area.data();
  return values.result;
}

// Packs two bounds, two switches and a value into one dword. A switch keeps only whether it was
// nonzero, so 7 and 1 give the same flag.
uint32_t ZrRangeFlags(bool lower, bool upper, uint16_t firstSwitch, uint16_t secondSwitch, uint16_t value) {
  // Widened to 32 bits before the shift, so the upper bits of value are not lost.
  uint32_t flags = static_cast<uint32_t>(value) << zrrange::kValueShift;
  if (lower) flags |= zrrange::kLower;
  if (upper) flags |= zrrange::kUpper;
  if (firstSwitch != 0) flags |= zrrange::kFirstSwitch;
  if (secondSwitch != 0) flags |= zrrange::kSecondSwitch;
  return flags;
}

int ZrPutSelectRange(ZrZarnComJob* codec, const ZrSelectRangeRequest& body) {
  Values values(codec);
  values.Put(body.cursor, kZrTypeDWord).Put(body.first, kZrTypeClassId).Put(body.second, kZrTypeClassId);
  values.Put(body.components, kZrTypeShort).Put(body.flags, kZrTypeDWord);
  // A negative component count is treated as 0, so it cannot turn into a huge unsigned count.
  const uint32_t n = body.components > 0 ? static_cast<uint32_t>(body.components) : 0;
  // The flags decide which bounds are sent. With two components and only kLower set, two lower
  // specifications follow and no upper ones.
  if (values.result == 0 && (body.flags & zrrange::kLower) != 0) values.Then(ZrPutSrchSpecs(codec, body.low, n));
  if (values.result == 0 && (body.flags & zrrange::kUpper) != 0) values.Then(ZrPutSrchSpecs(codec, body.high, n));
  return values.result;
}

int ZrGetSelectRange(ZrZarnComJob* codec, ZrSelectRangeRequest& body) {
  Values values(codec);
  values.Get(body.cursor, kZrTypeDWord).Get(body.first, kZrTypeClassId).Get(body.second, kZrTypeClassId);
  values.Get(body.components, kZrTypeShort).Get(body.flags, kZrTypeDWord);
  // Components and flags were read just above and control what follows; after a failed read the
  // tests on values.result keep them from being used.
  const uint32_t n = body.components > 0 ? static_cast<uint32_t>(body.components) : 0;
  if (values.result == 0 && (body.flags & zrrange::kLower) != 0) values.Then(body.lowRead.Get(codec, n));
  if (values.result == 0 && (body.flags & zrrange::kUpper) != 0) values.Then(body.highRead.Get(codec, n));
  return values.result;
}

int ZrPutLookup(ZrZarnComJob* codec, const ZrLookupRequest& body) {
  Values values(codec);
  values.Put(body.cursor, kZrTypeDWord).Put(body.mode, kZrTypeShort).Put(body.groupCount, kZrTypeDWord);
  if (values.result == 0) values.Then(ZrPutSearchCriteria(codec, body.groups, body.groupCount));
  return values.result;
}

int ZrGetLookup(ZrZarnComJob* codec, ZrLookupRequest& body) {
  Values values(codec);
  // The group count is needed only to read the groups; body.read checks it against the body before
  // it reserves memory.
  uint32_t groups = 0;
  values.Get(body.cursor, kZrTypeDWord).Get(body.mode, kZrTypeShort).Get(groups, kZrTypeDWord);
  if (values.result == 0) values.Then(body.read.Get(codec, groups));
  return values.result;
}

int ZrGetLookupReply(ZrZarnComJob* codec, uint32_t groups, ZrRef* refs) {
  uint32_t count = 0;
  int result = codec->GetData(&count, kZrTypeDWord, 1);
  if (result != 0) return result;
  // The reply holds one reference for each group asked about, so three groups answered with a
  // count of 2 are a protocol error. This also keeps the read within the caller's array.
  if (count != groups || (count != 0 && refs == nullptr)) return ZR_COMM_PROTOCOL;
  return count == 0 ? 0 : codec->GetData(refs, kZrTypeRef, count);
}

// ---- Queries.

int ZrPutQuery(ZrZarnComJob* codec, uint16_t v, const ZrQueryRequest& body) {
  Values values(codec);
  // The cursor comes first but only from kFilter on; older requests begin directly with the first
  // class id.
  if (v >= zrbucketv::kFilter) values.Put(body.cursor, kZrTypeDWord);
  values.Put(body.first, kZrTypeClassId).Put(body.second, kZrTypeClassId).Put(body.pendingRate, kZrTypeDWord);
  values.Then(values.result == 0 ? body.pair.Put(codec) : 0);
  return values.Then(values.result == 0 ? ZrPutQueryList(codec, body.queries) : 0).result;
}

// The fields must be read in this order for more than the layout: body.second has to be known
// before the queries, because the codec needs the class to build them, and the rate reaches the
// sink before the queries are read.
int ZrGetQuery(ZrZarnComJob* codec, uint16_t v, ZrQueryRequest& body, ZrBase* base, ZrRateSink rateSink) {
  Values values(codec);
  if (v >= zrbucketv::kFilter) values.Get(body.cursor, kZrTypeDWord);
  values.Get(body.first, kZrTypeClassId).Get(body.second, kZrTypeClassId);
  values.Then(values.result == 0 ? GetRate(codec, body.pendingRate, base, rateSink) : 0);
  values.Then(values.result == 0 ? body.pair.Get(codec) : 0);
  return values.Then(values.result == 0 ? body.read.Get(codec, base, body.second) : 0).result;
}

// Like ZrPutQuery without a cursor, and with a counted list of references between the lock and
// watch pair and the queries.
int ZrPutSubQuery(ZrZarnComJob* codec, const ZrSubQueryRequest& body) {
  Values values(codec);
  values.Put(body.first, kZrTypeClassId).Put(body.second, kZrTypeClassId).Put(body.pendingRate, kZrTypeDWord);
  values.Then(values.result == 0 ? body.pair.Put(codec) : 0);
  values.Then(values.result == 0 ? PutRefs(codec, body.refs) : 0);
  return values.Then(values.result == 0 ? ZrPutQueryList(codec, body.queries) : 0).result;
}

int ZrGetSubQuery(ZrZarnComJob* codec, ZrSubQueryRequest& body, ZrBase* base, ZrRateSink rateSink) {
  Values values(codec);
  values.Get(body.first, kZrTypeClassId).Get(body.second, kZrTypeClassId);
  values.Then(values.result == 0 ? GetRate(codec, body.pendingRate, base, rateSink) : 0);
  values.Then(values.result == 0 ? body.pair.Get(codec) : 0);
  // GetRefs works on the codec directly and not through values, so its result has to be carried
  // over with Then.
  values.Then(values.result == 0 ? GetRefs(codec, body.refs) : 0);
  return values.Then(values.result == 0 ? body.read.Get(codec, base, body.second) : 0).result;
}

int ZrPutSubRefQuery(ZrZarnComJob* codec, const ZrSubRefQueryRequest& body) {
  Values values(codec);
  values.Put(body.classId, kZrTypeClassId).Put(body.pendingRate, kZrTypeDWord);
  values.Then(values.result == 0 ? body.pair.Put(codec) : 0);
  values.Put(body.from, kZrTypeShort).Put(body.to, kZrTypeShort);
  values.Then(values.result == 0 ? PutRefs(codec, body.refs) : 0);
  return values.Then(values.result == 0 ? ZrPutQueryList(codec, body.queries) : 0).result;
}

int ZrGetSubRefQuery(ZrZarnComJob* codec, ZrSubRefQueryRequest& body, ZrBase* base, ZrRateSink rateSink) {
  Values values(codec);
  values.Get(body.classId, kZrTypeClassId);
  values.Then(values.result == 0 ? GetRate(codec, body.pendingRate, base, rateSink) : 0);
  values.Then(values.result == 0 ? body.pair.Get(codec) : 0);
  values.Get(body.from, kZrTypeShort).Get(body.to, kZrTypeShort);
  values.Then(values.result == 0 ? GetRefs(codec, body.refs) : 0);
  // This request has a single class id, and the queries are built for it.
  return values.Then(values.result == 0 ? body.read.Get(codec, base, body.classId) : 0).result;
}

int ZrPutQRefReplyEntry(ZrZarnComJob* codec, const ZrQRefReplyEntry& entry) {
  Values values(codec);
  values.Put(entry.flags, kZrTypeByte);
  // The reference is sent only when its flag is set; otherwise the entry is one byte. The reader
  // learns from that byte whether to go on, so flags must be written first.
  if ((entry.flags & ZR_QREF_NEW_REF) != 0) values.Put(entry.ref, kZrTypeRef);
  return values.result;
}

// Without the flag, entry.ref stays as the caller left it and must not be taken for part of the
// reply.
int ZrGetQRefReplyEntry(ZrZarnComJob* codec, ZrQRefReplyEntry& entry) {
  Values values(codec);
  values.Get(entry.flags, kZrTypeByte);
  if (values.result == 0 && (entry.flags & ZR_QREF_NEW_REF) != 0) values.Get(entry.ref, kZrTypeRef);
  return values.result;
}

int ZrPutSetFilter(ZrZarnComJob* codec, const ZrSetFilterRequest& body) {
  Values values(codec);
  values.Put(body.cursor, kZrTypeDWord).Put(body.first, kZrTypeClassId).Put(body.second, kZrTypeClassId);
  values.Put(body.pendingRate, kZrTypeDWord).Put(body.word, kZrTypeWord);
  return values.Then(values.result == 0 ? ZrPutQueryList(codec, body.queries) : 0).result;
}

int ZrGetSetFilter(ZrZarnComJob* codec, ZrSetFilterRequest& body, ZrBase* base, ZrRateSink rateSink) {
  Values values(codec);
  values.Get(body.cursor, kZrTypeDWord).Get(body.first, kZrTypeClassId).Get(body.second, kZrTypeClassId);
  values.Then(values.result == 0 ? GetRate(codec, body.pendingRate, base, rateSink) : 0);
  // The word stands between the rate and the queries; reading it later would make its bytes look
  // like the start of a query.
  values.Get(body.word, kZrTypeWord);
  return values.Then(values.result == 0 ? body.read.Get(codec, base, body.second) : 0).result;
}

// ---- Objects and class-wide operations.

int ZrPutRefreshReply(ZrZarnComJob* codec, uint16_t v, const ZrRef& ref) {
  Values values(codec);
  values.Put(ref, kZrTypeRef);
  // From kClassVersion on, the class version follows the reference as a word of its own.
  if (v >= zrbucketv::kClassVersion) values.Put(ref.classId.version, kZrTypeWord);
  return values.result;
}

int ZrGetRefreshReply(ZrZarnComJob* codec, uint16_t v, ZrRef& ref) {
  Values values(codec);
  values.Get(ref, kZrTypeRef);
  if (v >= zrbucketv::kClassVersion) {
    uint16_t version = 0;
    values.Get(version, kZrTypeWord);
    // Taken over only after both reads succeeded, and after the reference, whose reading would
    // otherwise overwrite it.
    if (values.result == 0) ref.classId.version = version;
  }
  return values.result;
}

int ZrPutFootPrints(ZrZarnComJob* codec, ZrFootPrintList* list) {
  // A null list is sent like an empty one, as the dword 0.
  const uint32_t count = list != nullptr ? static_cast<uint32_t>(list->GetCount()) : 0;
  Values values(codec);
  values.Put(count, kZrTypeDWord);
  for (uint32_t i = 0; i < count && values.result == 0; ++i) {
    ZrFootPrint footPrint;
    // Then evaluates its argument at once, which is harmless here because the loop condition has
    // just shown that result is 0. If the list fails, the two Put calls write nothing.
    values.Then(list->Get(static_cast<unsigned long>(i), footPrint));
    values.Put(footPrint.source, kZrTypeRef).Put(footPrint.target, kZrTypeRef);
  }
  return values.result;
}

int ZrGetFootPrints(ZrZarnComJob* codec, ZrFootPrintList& list) {
  uint32_t count = 0;
  int result = codec->GetData(&count, kZrTypeDWord, 1);
  // Each footprint needs at least 28 bytes, so a body with 56 bytes left can announce two at most.
  if (result == 0) result = codec->CheckCount(count, kFootPrintSize);
  for (uint32_t i = 0; i < count && result == 0; ++i) {
    ZrFootPrint footPrint;
    result = codec->GetData(&footPrint.source, kZrTypeRef, 1);
    if (result == 0) result = codec->GetData(&footPrint.target, kZrTypeRef, 1);
    if (result == 0) result = list.Append(footPrint);
  }
  return result;
}

int ZrPutCheckOutLock(ZrZarnComJob* codec, const ZrLockSpec* lock) {
  // With no lock given, the fields of a default one are sent, so the body has the same shape
  // either way and the reader needs no mark for it.
  const ZrLockSpec none;
  const ZrLockSpec& spec = lock != nullptr ? *lock : none;
  Values values(codec);
  values.Put(spec.GetMode(), kZrTypeWord);
  values.Then(values.result == 0 ? codec->PutData(spec.GetDepth()) : 0);
  return values.Put(spec.IsUserLock(), kZrTypeChar).result;
}

int ZrGetCheckOutLock(ZrZarnComJob* codec, ZrLockSpec& lock) {
  uint16_t mode = 0;
  ZrDepthMode depth = FLAT;
  char user = 0;
  Values values(codec);
  values.Get(mode, kZrTypeWord);
  values.Then(values.result == 0 ? codec->GetData(depth) : 0);
  values.Get(user, kZrTypeChar);
  // A user lock is rebuilt through Make, so the receiver gets the same kind of lock as was sent.
  // The caller's lock is replaced only when mode, depth and user mark have all been read.
  if (values.result == 0) lock = user != 0 ? ZrUserLockSpec::Make(mode, depth) : ZrLockSpec(mode, depth);
  return values.result;
}

int ZrPutCheckOutRecord(ZrZarnComJob* codec, const ZrCheckOutRecord* record) {
  // A null record goes out as a default one, so the three fields are present in either case.
  const ZrCheckOutRecord none;
  const ZrCheckOutRecord& given = record != nullptr ? *record : none;
  Values values(codec);
  return values.Put(given.time, kZrTypeDateTime).Put(given.first, kZrTypeString).Put(given.second, kZrTypeString).result;
}

int ZrGetCheckOutRecord(ZrZarnComJob* codec, ZrCheckOutRecord& record) {
  Values values(codec);
  return values.Get(record.time, kZrTypeDateTime).Get(record.first, kZrTypeString).Get(record.second, kZrTypeString).result;
}

int ZrPutBkDelete(ZrZarnComJob* codec, uint16_t v, const ZrBkDeleteRequest& body) {
  Values values(codec);
  values.Put(body.ref, kZrTypeRef);
  values.Then(values.result == 0 ? codec->PutData(body.depth) : 0);
  if (v >= zrbucketv::kDeleteArgument) values.Put(body.argument, kZrTypeWord);
  return values.result;
}

int ZrGetBkDelete(ZrZarnComJob* codec, uint16_t v, ZrBkDeleteRequest& body) {
  Values values(codec);
  values.Get(body.ref, kZrTypeRef);
  values.Then(values.result == 0 ? codec->GetData(body.depth) : 0);
  // Older requests carry no argument, and 1 is what they are taken to mean. It is set before the
  // version test, so a value left in body from earlier does not survive.
  body.argument = 1;
  if (v >= zrbucketv::kDeleteArgument) values.Get(body.argument, kZrTypeWord);
  return values.result;
}
