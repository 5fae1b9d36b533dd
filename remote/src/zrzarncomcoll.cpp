// The codec's members over the reference collections of shell operations.
//
// Reference collection (request): count n (6) of the entries sent, then n
// times the reference (17) followed by the entry's own data when the
// operation attaches data to its references. Entries whose pre-call code
// is negative or 4103 (skip) are not sent.
//
// Collection result (reply): count n (6), then per sent entry its result
// code (int, 7) and, when the code is not negative, the entry's own data.
//
// Indexed collection: the same request form; the reader enters each
// reference into the collection's index. Indexed result: count n (6),
// which must be the collection's size, then per entry the reference (17),
// the result code (7) and, when not negative, the entry's data; the reader
// finds each entry by its reference (a reference named twice: the sent
// entries of it in their order).
#include <unordered_set>

#include "zrcommerrcodes.h"
#include "zrerrcodes.h"
#include "zrobjcodes.h"
#include "zrrefer.h"
#include "zrshoper.h"
#include "zrtypemgr.h"
#include "zrzarncomjob.h"

namespace {

// The entries the client leaves out of a request, and so out of its reply.
bool Sent(_ZrExecutableReference* element) {
  return element->GetPreErrCode() >= 0 && element->GetPreErrCode() != WRN_ZR_HOOK_SKIP;
}

uint32_t SentCount(_ZrExecutableCollection& collection) {
  uint32_t count = 0;
  for (uint32_t i = 0; i < collection.GetCount(); ++i)
    if (Sent(collection.ExecElement(i))) ++count;
  return count;
}

int RefOf(_ZrExecutableReference* element, ZrRef& ref) {
  if (element->GetHolder() == nullptr) return ERR_ZR_INVALID_PARAMETER;
  return element->GetHolder()->GetZrRef(ref);
}

// The first sent element of the reference that the reply has not answered
// yet, or null.
_ZrExecutableReference* NextUnanswered(_ZrExecutableCollection& collection, const ZrRef& ref,
                                       const std::unordered_set<const _ZrExecutableReference*>& answered) {
  for (uint32_t i = 0; i < collection.GetCount(); ++i) {
    _ZrExecutableReference* element = collection.ExecElement(i);
    ZrRef own;
    if (!Sent(element) || answered.count(element) != 0 || RefOf(element, own) != 0) continue;
    if (own == ref) return element;
  }
  return nullptr;
}

}  // namespace

// The data an operation attaches to each reference: written from the
// element when it has data, read into fresh data the operation makes.
int ZrZarnComJob::WriteEntryData(_ZrExecutableReference* element, int onServer) {
  _ZrExecutableReferenceData* data = element->GetData();
  return data != nullptr ? data->WriteToJob(*this, onServer) : 0;
}

int ZrZarnComJob::ReadEntryData(_ZrExecutableReference* element, ZrShellOperation* operation, int onServer) {
  _ZrExecutableReferenceData* data = element->GetData();
  if (data == nullptr && operation != nullptr) {
    data = operation->MakeData();
    if (data == nullptr) return 0;
    element->SetData(data);
  }
  return data != nullptr ? data->ReadFromJob(*this, onServer) : 0;
}

int ZrZarnComJob::PutDataReferenceCollection(_ZrExecutableCollection& collection, ZrShellOperation*) {
  int result = WriteDWord(SentCount(collection));
  for (uint32_t i = 0; result == 0 && i < collection.GetCount(); ++i) {
    _ZrExecutableReference* element = collection.ExecElement(i);
    if (!Sent(element)) continue;
    ZrRef ref;
    result = RefOf(element, ref);
    if (result == 0) result = PutData(&ref, kZrTypeRef, 1);
    if (result == 0) result = WriteEntryData(element, 0);
  }
  return result;
}

// Reads the entries into the collection; elements grow only with the
// bytes that arrive, so a count from the wire sizes nothing.
int ZrZarnComJob::GetDataReferenceCollection(_ZrExecutableCollection& collection, ZrShellOperation* operation) {
  uint32_t count = 0;
  int result = ReadDWord(count);
  for (uint32_t i = 0; result == 0 && i < count; ++i) {
    ZrRef ref;
    result = GetData(&ref, kZrTypeRef, 1);
    _ZrReference* added = nullptr;
    if (result == 0) result = collection.Add(ref, &added);
    if (result == 0 && added == nullptr) result = ERR_ZR_OUT_OF_MEMORY;
    if (result == 0) result = ReadEntryData(static_cast<_ZrExecutableReference*>(added), operation, 1);
  }
  return result;
}

int ZrZarnComJob::PutDataCollectionResult(_ZrExecutableCollection& collection, ZrShellOperation*) {
  int result = WriteDWord(collection.GetCount());
  for (uint32_t i = 0; result == 0 && i < collection.GetCount(); ++i) {
    _ZrExecutableReference* element = collection.ExecElement(i);
    const int32_t code = element->GetErrCode();
    result = PutData(&code, kZrTypeInt, 1);
    if (result == 0 && code >= 0) result = WriteEntryData(element, 1);
  }
  return result;
}

// The codes go to the entries the request carried, in their order.
int ZrZarnComJob::GetDataCollectionResult(_ZrExecutableCollection& collection, ZrShellOperation* operation) {
  uint32_t count = 0;
  int result = ReadDWord(count);
  if (result != 0) return result;
  if (count != SentCount(collection)) return ZR_COMM_PROTOCOL;
  for (uint32_t i = 0; result == 0 && i < collection.GetCount(); ++i) {
    _ZrExecutableReference* element = collection.ExecElement(i);
    if (!Sent(element)) continue;
    int32_t code = 0;
    result = GetData(&code, kZrTypeInt, 1);
    if (result != 0) break;
    element->SetErrCode(code);
    if (code >= 0) result = ReadEntryData(element, operation, 0);
  }
  return result;
}

int ZrZarnComJob::PutDataIndexedCollection(_ZrIndexedExecutableCollection& collection,
                                           ZrShellOperation* operation) {
  return PutDataReferenceCollection(collection, operation);
}

int ZrZarnComJob::GetDataIndexedCollection(_ZrIndexedExecutableCollection& collection,
                                           ZrShellOperation* operation) {
  const int result = GetDataReferenceCollection(collection, operation);
  if (result != 0) return result;
  collection.ReIndex(1);
  return 0;
}

int ZrZarnComJob::PutDataIndexedCollectionResult(_ZrIndexedExecutableCollection& collection, ZrShellOperation*) {
  int result = WriteDWord(collection.GetCount());
  for (uint32_t i = 0; result == 0 && i < collection.GetCount(); ++i) {
    _ZrExecutableReference* element = collection.ExecElement(i);
    ZrRef ref;
    result = RefOf(element, ref);
    const int32_t code = element->GetErrCode();
    if (result == 0) result = PutData(&ref, kZrTypeRef, 1);
    if (result == 0) result = PutData(&code, kZrTypeInt, 1);
    if (result == 0 && code >= 0) result = WriteEntryData(element, 1);
  }
  return result;
}

// Every entry is found by its reference; one the collection does not hold
// is a protocol error.
int ZrZarnComJob::GetDataIndexedCollectionResult(_ZrIndexedExecutableCollection& collection,
                                                 ZrShellOperation* operation) {
  uint32_t count = 0;
  int result = ReadDWord(count);
  if (result != 0) return result;
  if (count != SentCount(collection)) return ZR_COMM_PROTOCOL;
  if (collection.GetNumEntries() == 0) collection.ReIndex(1);
  std::unordered_set<const _ZrExecutableReference*> answered;
  for (uint32_t i = 0; result == 0 && i < count; ++i) {
    ZrRef ref;
    int32_t code = 0;
    result = GetData(&ref, kZrTypeRef, 1);
    if (result == 0) result = GetData(&code, kZrTypeInt, 1);
    if (result != 0) break;
    // The index holds the first element of a reference; a reference the
    // batch names more than once, or first in an entry that was not sent,
    // is answered once for each sent element, in their order.
    _ZrExecutableReference* element = collection.Find(ref, nullptr);
    if (element != nullptr && (!Sent(element) || answered.count(element) != 0))
      element = NextUnanswered(collection, ref, answered);
    if (element == nullptr) return ZR_COMM_PROTOCOL;
    answered.insert(element);
    element->SetErrCode(code);
    if (code >= 0) result = ReadEntryData(element, operation, 0);
  }
  return result;
}
