// The codec's members over object buffers, buffer collections and the
// small records that lists of shell operations carry: record identifiers of
// corrupted records, process information items and seal verification
// entries. Each record travels field by field; a reader appends what it
// read to the list it is given.
//
// Object buffer (v = the partner's protocol version):
//
// | field        | type            | when        | meaning                                   |
// |--------------|-----------------|-------------|-------------------------------------------|
// | buffer word  | double word (6) | v >= 0x502  | the base word of the object identifier    |
// | object id    | object id (15)  | v >= 0x602  | the buffer's object identifier            |
// | length L     | double word (6) | always      | bytes of the record image                 |
// | image        | L bytes         | always      | header and class images, without prefix   |
//
// Buffer collection: count n (6), then n times the object id (15), the
// buffer info's 16-bit tag (short, 1) and the object buffer as above.
//
// Record identifier: size value (6), damage kind (5), reference (17),
// stamp (6). Process information item: process id (5), threads, requested
// threads, messages in, messages out (6 each), date-time (19), info, origin,
// database (11 each). Seal verification entry: reference (17), seal (39),
// flags (5).
#include <algorithm>
#include <climits>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>

#include "zrbase.h"
#include "zrbuf.h"
#include "zrbuflst.h"
#include "zrcommerrcodes.h"
#include "zrcommjob.h"
#include "zrimage.h"
#include "zrmemfile.h"
#include "zrprocinfo.h"
#include "zrrecid.h"
#include "zrsealvfy.h"
#include "zrtrares.h"
#include "zrtypemgr.h"
#include "zrzarncomjob.h"

namespace {

const uint32_t kWordBytes = 4;

}  // namespace

// ---- Object buffers

// The buffer word is the object identifier's base word. A buffer info keeps
// it in its identifier and, when it has a prefix, in the prefix's first
// word; the identifier's comes first.
uint32_t ZrZarnComJob::BufferWord(const ZrBufInfo* info) const {
  if (info == nullptr) return 0;
  if (info->objectId.base != 0 || info->prefixLength < kWordBytes || info->data == nullptr)
    return info->objectId.base;
  uint32_t want = kWordBytes;
  const unsigned char* prefix = info->data->GetPtr(0, &want);
  uint32_t word = 0;
  // A dword's image in the codec's format is its bytes (as PlainWidth).
  if (prefix != nullptr) std::memcpy(&word, prefix, kWordBytes);
  return word;
}

void ZrZarnComJob::SetBufferWord(ZrBufInfo& info, uint32_t word) const {
  info.objectId.base = word;
  if (info.prefixLength < kWordBytes || info.data == nullptr) return;
  uint32_t want = kWordBytes;
  unsigned char* prefix = info.data->GetPtr(0, &want);
  // A dword's image in the codec's format is its bytes (as PlainWidth).
  if (prefix != nullptr) std::memcpy(prefix, &word, kWordBytes);
}

int ZrZarnComJob::PutDataBuf(ZrPersClassBuffer& buffer) { return PutValuesAndBuf(nullptr, 0, buffer); }

int ZrZarnComJob::PutValuesAndBuf(const PutValue* head, int count, ZrPersClassBuffer& buffer) {
  ZrBufInfo* info = buffer.GetBufInfo();
  const ZrObjId id = info != nullptr ? info->objectId : ZrObjId();
  const uint16_t peer = PeerVersion();
  // An image that is there moves with the run and its own head as one run
  // (one stretch of the reply where the file has room for it).
  if (count >= 0 && count <= kLongestHead && CanWrite() == 0 && info != nullptr && info->data != nullptr) {
    const uint32_t length = info->dataLength;
    uint32_t want = length;
    const unsigned char* source =
        length == 0 ? nullptr
                    : info->data->GetPtr(static_cast<int32_t>(std::min<uint32_t>(info->prefixLength, INT32_MAX)), &want);
    if (length == 0 || source != nullptr) {
      const uint32_t word = peer >= zrpeer::kBufferWord ? BufferWord(info) : 0;
      PutValue run[kLongestHead + 4];
      int values = 0;
      for (int i = 0; i < count; ++i) run[values++] = head[i];
      if (peer >= zrpeer::kBufferWord) run[values++] = {&word, kZrTypeDWord, 0};
      if (peer >= zrpeer::kBufferObjId) run[values++] = {&id, kZrTypeObjId, 0};
      run[values++] = {&length, kZrTypeDWord, 0};
      run[values++] = {source, kRawBytes, length};
      return PutValues(run, values);
    }
  }
  int result = count > 0 ? PutValues(head, count) : 0;
  if (result == 0) result = CanWrite();
  if (result != 0) return result;
  if (peer >= zrpeer::kBufferWord) result = WriteDWord(BufferWord(info));
  if (result == 0 && peer >= zrpeer::kBufferObjId) result = PutData(&id, kZrTypeObjId, 1);
  if (result != 0) return result;
  // A buffer without image travels as an empty one.
  if (info == nullptr || info->data == nullptr) return WriteDWord(0);
  return PutDataMf(*info->data, info->dataLength, info->prefixLength);
}

// Fills the buffer info that the buffer holds: its image, its data length
// (prefix length + L) and, from the versions that send them, its identifier
// and base word. The image is taken only when every value is there.
int ZrZarnComJob::GetDataBuf(ZrPersClassBuffer& buffer) {
  ZrBufInfo* info = buffer.GetBufInfo();
  if (info == nullptr || info->data == nullptr) return ERR_ZR_ILLEGAL_CALL;
  uint32_t word = 0;
  ZrObjId id = info->objectId;
  uint32_t length = 0;
  int result = 0;
  const uint16_t peer = PeerVersion();
  // The buffer word, the identifier and the length, one run.
  if (peer >= zrpeer::kBufferObjId) {
    result = GetRun<kZrTypeDWord, kZrTypeObjId, kZrTypeDWord>(&word, &id, &length);
  } else {
    GetValue head[2];
    int values = 0;
    if (peer >= zrpeer::kBufferWord) head[values++] = {&word, kZrTypeDWord};
    head[values++] = {&length, kZrTypeDWord};
    result = GetValues(head, values);
  }
  return result != 0 ? result : TakeImage(buffer, *info, peer >= zrpeer::kBufferWord ? &word : nullptr, id, length);
}

int ZrZarnComJob::TakeImage(ZrPersClassBuffer& buffer, ZrBufInfo& info, const uint32_t* word, const ZrObjId& id,
                            uint32_t length) {
  // The head was read, so the job is one being read: of CheckCount's and
  // CanRead's refusals only an image beyond the body's rest is left.
  MemFile* body = job_->GetData();
  const uint32_t cursor = job_->cursor;
  const bool beyond =
      length > job_->length || (length != 0 && uint64_t{cursor} + length > static_cast<uint64_t>(body->GetSize()));
  int result = beyond ? ZR_COMM_DATA_LOST : 0;
  if (result == 0) result = buffer.ReserveData(length);
  // The image goes straight behind the prefix, in the room ReserveData made.
  if (result == 0) result = CopyOutReadable(*info.data, length, info.prefixLength);
  // The file's position follows the cursor, which a copy of the image
  // moved it to, whatever the result.
  if (result != 0 || length == 0) body->Seek(static_cast<int32_t>(job_->cursor), 0, nullptr);
  if (result != 0) return result;
  buffer.SetDataLen(uint32_t{info.prefixLength} + length);
  info.objectId = id;
  if (word != nullptr) SetBufferWord(info, *word);
  return 0;
}

// ---- Buffer collections: the count, then per buffer its object identifier,
// the 16-bit tag its buffer info keeps and the buffer itself. The buffers
// belong to the session's current transaction resource.

namespace {

// Registered at the resource's current transaction level.
const short kCurrentLevel = -1;

ZrTransactionResource* SessionResource(ZrBase* base) {
  return base != nullptr ? base->CurrentTransactionResource() : nullptr;
}

}  // namespace

// The least stored size of one entry: identifier, tag and an empty buffer.
uint32_t ZrZarnComJob::BufferEntryMinimum() const {
  const uint32_t objId = 10, tag = 2, length = 4;
  uint32_t minimum = objId + tag + length;
  if (PeerVersion() >= zrpeer::kBufferWord) minimum += kWordBytes;
  if (PeerVersion() >= zrpeer::kBufferObjId) minimum += objId;
  return minimum;
}

// Takes the buffers out of the collection one by one and leaves it empty;
// what a failure leaves unwritten is released. Empty elements are not sent.
int ZrZarnComJob::PutDataPCBufCollection(ZrPCBufCollection& collection, uint16_t) {
  int result = CanWrite();
  if (result != 0) return result;
  ZrTransactionResource* resource = SessionResource(GetBase());
  uint32_t count = 0;
  for (uint32_t i = 0; i < collection.GetCount(); ++i)
    if (collection.At(i) != nullptr) ++count;
  result = WriteDWord(count);
  {
    ZrPersClassBuffer buffer(resource, DEEP);
    for (uint32_t i = 0; result == 0 && i < collection.GetCount(); ++i) {
      result = collection.Get_Del(i, buffer);
      ZrBufInfo* info = buffer.GetBufInfo();
      if (result != 0 || info == nullptr) continue;
      const int16_t tag = static_cast<int16_t>(info->collectionWord);
      result = PutData(&info->objectId, kZrTypeObjId, 1);
      if (result == 0) result = PutData(&tag, kZrTypeShort, 1);
      if (result == 0) result = PutDataBuf(buffer);
    }
  }
  collection.Clear(resource);
  return result;
}

// Registers a buffer for each object identifier in the session's current
// transaction resource (with the mode), fills it, keeps the tag in its
// buffer info, lets other threads at it and adds it to the collection.
int ZrZarnComJob::GetDataPCBufCollection(ZrPCBufCollection& collection, uint16_t mode) {
  uint32_t count = 0;
  int result = ReadDWord(count);
  if (result == 0) result = CheckCount(count, BufferEntryMinimum());
  if (result != 0) return result;
  ZrTransactionResource* resource = SessionResource(GetBase());
  for (uint32_t i = 0; i < count; ++i) {
    ZrObjId id;
    int16_t tag = 0;
    result = GetData(&id, kZrTypeObjId, 1);
    if (result == 0) result = GetData(&tag, kZrTypeShort, 1);
    if (result != 0) return result;
    ZrPersClassBuffer buffer(resource, DEEP);
    unsigned short found = 0;
    unsigned short exists = 0;
    result = buffer.Register(found, id, exists, kCurrentLevel, mode, 0);
    if (result == 0) result = GetDataBuf(buffer);
    if (result != 0) return result;
    ZrBufInfo* info = buffer.GetBufInfo();
    info->collectionWord = static_cast<uint16_t>(tag);
    info->ClrWaitForOtherThreads();
    result = collection.Add(buffer);
    if (result != 0) return result;
  }
  return 0;
}

// ---- Record identifiers

int ZrZarnComJob::PutDataCRIdentifier(ZrRecordIdentifier& item) {
  const uint16_t kind = static_cast<uint16_t>(item.kind);
  int result = WriteDWord(item.size);
  if (result == 0) result = WriteWord(kind);
  if (result == 0) result = PutData(&item.ref, kZrTypeRef, 1);
  if (result == 0) result = WriteDWord(item.stamp);
  return result;
}

int ZrZarnComJob::GetDataCRIdentifier(ZrRecordIdentifierList& list) {
  if (list.GetElementSize() < sizeof(ZrRecordIdentifier)) return ERR_ZR_ILLEGAL_CALL;
  ZrRecordIdentifier item;
  uint16_t kind = 0;
  int result = ReadDWord(item.size);
  if (result == 0) result = ReadWord(kind);
  if (result == 0) result = GetData(&item.ref, kZrTypeRef, 1);
  if (result == 0) result = ReadDWord(item.stamp);
  if (result != 0) return result;
  item.kind = static_cast<int16_t>(kind);
  return list.Append(item);
}

// ---- Process information

int ZrZarnComJob::PutDataProcessInfoItem(ZrProcessInfoItem& item) {
  const uint16_t id = static_cast<uint16_t>(item.processId);
  int result = WriteWord(id);
  for (uint32_t value : {item.threads, item.requestedThreads, item.messagesIn, item.messagesOut})
    if (result == 0) result = WriteDWord(value);
  if (result == 0) result = PutData(&item.time, kZrTypeDateTime, 1);
  for (const ZrString* text : {&item.info, &item.origin, &item.database})
    if (result == 0) result = PutData(text, kZrTypeString, 1);
  return result;
}

int ZrZarnComJob::GetDataProcessInfoItem(ZrProcessInfoList& list) {
  if (list.GetElementSize() != sizeof(ZrProcessInfoItem*)) return ERR_ZR_ILLEGAL_CALL;
  std::unique_ptr<ZrProcessInfoItem> item(new (std::nothrow) ZrProcessInfoItem());
  if (item == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  uint16_t id = 0;
  int result = ReadWord(id);
  for (uint32_t* value : {&item->threads, &item->requestedThreads, &item->messagesIn, &item->messagesOut})
    if (result == 0) result = ReadDWord(*value);
  if (result == 0) result = GetData(&item->time, kZrTypeDateTime, 1);
  for (ZrString* text : {&item->info, &item->origin, &item->database})
    if (result == 0) result = GetData(text, kZrTypeString, 1);
  if (result != 0) return result;
  item->processId = id;
  return list.Append(item.release());
}

// ---- Seal verification entries

int ZrZarnComJob::PutSealVerifyData(ZrSealVerifyData& item) {
  int result = PutData(&item.ref, kZrTypeRef, 1);
  if (result == 0) result = PutData(&item.seal, kZrTypeSeal, 1);
  if (result == 0) result = WriteWord(item.flags);
  return result;
}

int ZrZarnComJob::GetSealVerifyData(ZrSealVerifyDataList& list) {
  if (list.GetElementSize() < sizeof(ZrSealVerifyData)) return ERR_ZR_ILLEGAL_CALL;
  ZrSealVerifyData item;
  int result = GetData(&item.ref, kZrTypeRef, 1);
  if (result == 0) result = GetData(&item.seal, kZrTypeSeal, 1);
  if (result == 0) result = ReadWord(item.flags);
  if (result != 0) return result;
  return list.Append(item);
}
