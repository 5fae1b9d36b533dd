// The local bucket's index data and cursors: entries of the all-set (the
// object identifier as key, its class identifier as data), keys of member
// indexes (the object's stored reference as data), the cursors the index
// services make on them and the reads through a cursor, with the shared
// checks every data operation makes and the error details it leaves. Also
// the bucket's server side: the served bucket, its process slot and the
// requests handed to it, and the optimiser's estimate of an index search.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "zradmin.h"
#include "zrallset.h"
#include "zradminl.h"
#include "zrassert.h"
#include "zrbase.h"
#include "zrbuckcru.h"
#include "zrbuckl.h"
#include "zrrecrefs.h"
#include "zrbuf.h"
#include "zrbuflst.h"
#include "zrchecker.h"
#include "zrcomfac.h"
#include "zrcomregmgr.h"
#include "zrdbevents.h"
#include "zrerrcodes.h"
#include "zrerrdetail.h"
#include "zridxbounds.h"
#include "zridxdesc.h"
#include "zridxserv.h"
#include "zridxstr.h"
#include "zrimage.h"
#include "zrindexmp.h"
#include "zrmetatype.h"
#include "zrthrmgr.h"
#include "zrtypeimage.h"
#include "zrtypemgr.h"
#include "zrwatch.h"

namespace {

// Result of CheckIndex for an index number without an entry, and for an entry whose spec is
// missing or not valid once the state test has passed.
const int kNoIndex = -2020;
const int kIncomplete = -5132;
// Stands for an index without a usable service. CreateCursor turns it into 0, so a caller there
// sees a null cursor and no error.
const int kBadSpec = -5103;
const int kNotOpen = -5105;
const int kBadPosition = -5106;
const int kBadService = -5115;
const int kInternal = -2099;
const int kDuplicate = -2028;
// Answer of a key search that met no equal key. SeekKeyBytes relies on the cursor then standing on
// the next key.
const int kNotFound = -2026;
const int kDeleted = -2017;
// The end of an index. ReadOn turns it into 0, SeekGet does so once it has read at least one
// entry, RefreshObjRef turns it into kDeleted, and SeekRd hands it to the caller as it is.
const int kEndOfSet = -2005;
const int kKeyUnreadable = -2016;
// Running-mode bit: failures of index deletion are ignored.
const unsigned short kIgnoreDeleteErrors = 0x400;
// Stored format of every value the bucket writes for a service.
const unsigned char kFormat = 1;
// Stored widths of an object identifier, a class identifier, a reference.
const uint32_t kObjIdBytes = 10;
const uint32_t kClassIdBytes = 4;
// The least data size EntryRef accepts for an entry of a member index; shorter data is refused
// before it is decoded.
const uint32_t kRefBytes = 14;
// The step mode of every cursor the bucket makes: a positive mode moves
// entry by entry, so a key that several objects share is met once per
// object (0 or below would pass over all values of a key but the first).
const int kCursorStepsEntries = 1;

// Counts the reorganisations that are running in the process. While it is above 0, StoreObjRef
// takes a duplicate entry as stored.
std::atomic<int> reorganisations{0};

// Turns a null text into an empty one, so that callers may read the first character or append the
// result to a std::string without a test of their own.
const char* Text(const ZrString& text) { return text.StrGet() != nullptr ? text.StrGet() : ""; }

// The type manager of the base, else one of stored format 1 for the
// process.
ZrTypeMgr* Types(ZrBase* base) {
  if (base != nullptr && base->GetTypeMgr() != nullptr) return base->GetTypeMgr();
  // Made on the first call that needs it and shared by all later ones, so a caller must not delete
  // what it gets.
  static ZrTypeMgr own(kFormat);
  return &own;
}

// The key and data images of an all-set entry; a search by identifier
// needs the key alone.
struct AllSetImage {
  enum KeyOnly { kKeyOnly };
  unsigned char key[kObjIdBytes + 6] = {};
  unsigned char data[kClassIdBytes + 4] = {};
  uint32_t keyLength = 0;
  uint32_t dataLength = 0;
  AllSetImage(ZrTypeMgr* types, const ZrRef& ref, KeyOnly) {
    keyLength = types->Store(kZrTypeObjId, key, &ref.id, kFormat, 1);
  }
  AllSetImage(ZrTypeMgr* types, const ZrRef& ref) : AllSetImage(types, ref, kKeyOnly) {
    dataLength = types->Store(kZrTypeClassId, data, &ref.classId, kFormat, 1);
  }
};

}  // namespace

// Begin and end are counted, so runs may overlap: after two begins and one end the counter is 1
// and a reorganisation still counts as running.
void ZrBeginReorganisation() { ++reorganisations; }
void ZrEndReorganisation() {
  // An end without a begin is passed over. Otherwise the counter would go to -1 and the next begin
  // would bring it just to 0, which reads as not running.
  if (reorganisations > 0) --reorganisations;
}
bool ZrIsReorganisationRunning() { return reorganisations > 0; }

// ---- Cursors

ZrCursorFilter::~ZrCursorFilter() = default;
ZrPositionSpec::~ZrPositionSpec() = default;
// The base answers null to each cast. The checks of the local bucket take null from
// cast2ZrLocalBucketCru as a cursor they cannot use and return an error.
ZrBucketCru* ZrPositionSpec::cast2ZrBucketCru() { return nullptr; }
ZrLocalBucketCru* ZrPositionSpec::cast2ZrLocalBucketCru() { return nullptr; }
ZrRemoteBucketCru* ZrPositionSpec::cast2ZrRemoteBucketCru() { return nullptr; }

ZrBucketCru::~ZrBucketCru() = default;
void ZrBucketCru::GetName1(ZrString& name) { name = ""; }

// Register here and in the copy constructor is matched by UnRegister in the destructor, so a
// further constructor has to register too.
ZrLocalBucketCru::ZrLocalBucketCru(ZrBase* base, int16_t number) : ZrBucketCru(base), indexNumber(number) {
  Register();
}

// The filter is left out of the copied members. The destructor deletes the filter, so two cursors
// with the same pointer would delete it twice. The copy also registers itself with the base
// instead of taking over the registration of the other cursor.
ZrLocalBucketCru::ZrLocalBucketCru(const ZrLocalBucketCru& other)
    : ZrBucketCru(other.registeredBase_),
      position1(other.position1),
      position2(other.position2),
      position3(other.position3),
      indexNumber(other.indexNumber),
      word1(other.word1),
      word2(other.word2),
      total(other.total),
      current(other.current),
      bucket(other.bucket) {
  Register();
}

ZrLocalBucketCru::~ZrLocalBucketCru() {
  // Unregistered first: a request still holding the cursor ends before
  // its filter goes.
  UnRegister();
  delete filter;
}

// Takes ownership of the new filter and deletes the one before; null removes the filter. Setting
// the filter the cursor already has must return early, or it would be deleted and then kept.
void ZrLocalBucketCru::SetFilter(ZrCursorFilter* newFilter) {
  if (newFilter == filter) return;
  delete filter;
  filter = newFilter;
}

// ---- Defaults of the bucket

int ZrBucket::LockExtent(const ZrLockSpec*, const ZrWatchSpec*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrBucket::UnlockExtent(const ZrLockSpec*, const ZrWatchSpec*) { return ERR_ZR_NOT_IMPLEMENTED; }

// A bucket class that does not override the cursor calls refuses them. The outputs are cleared as
// well (null cursor, 0 entries, an empty reference, a count of 0), so a caller finds no stale
// value beside the error.
ZrBucketCru* ZrBucket::CreateCursor(ZrTransactionResource*, int* error, int16_t) {
  if (error != nullptr) *error = ERR_ZR_ILLEGAL_CALL;
  return nullptr;
}
int ZrBucket::DeleteCursor(ZrBucketCru*) { return ERR_ZR_ILLEGAL_CALL; }
int ZrBucket::CopyCursor(ZrBucketCru*, ZrBucketCru*) { return ERR_ZR_ILLEGAL_CALL; }
long ZrBucket::GetNum(ZrTransactionResource*, int* error, int16_t) {
  if (error != nullptr) *error = ERR_ZR_ILLEGAL_CALL;
  return 0;
}
int ZrBucket::SeekRd(ZrBucketCru*, int32_t, int, ZrRef& ref, uint32_t*, void*, uint32_t, unsigned short) {
  ref = ZrRef();
  return ERR_ZR_ILLEGAL_CALL;
}
int ZrBucket::SeekGet(ZrBucketCru*, int32_t, int, unsigned short, uint16_t* count, ZrRef*, const ZrLockSpec*,
                      const ZrWatchSpec*, ZrPCBufCollection*, const ZrLockSpec*, const ZrWatchSpec*) {
  if (count != nullptr) *count = 0;
  return ERR_ZR_ILLEGAL_CALL;
}
// Unlike the cursor calls, refreshing a reference and maintaining an index succeed by default
// without doing anything; the reference stays as the caller gave it.
int ZrBucket::RefreshObjRef(ZrTransactionResource*, ZrRef&) { return 0; }
int ZrBucket::InsertIndex(ZrTransactionResource*, int16_t, ZrIndexDataStream*, const ZrSecRef&) { return 0; }
int ZrBucket::DeleteIndex(ZrTransactionResource*, int16_t, ZrIndexDataStream*, const ZrSecRef&) { return 0; }

// ---- Shared checks

int ZrLocalBucket::MapOperational(int result) {
  // Success needs no mapping, and without a base there is nothing to map with, so the code goes
  // back unchanged.
  if (result == 0 || registeredBase_ == nullptr) return result;
  return registeredBase_->MapOperationalErrorCodes(result);
}

// Finds the index and decides whether the operation may go on. False does not have to mean
// failure: when MustMaintain answers 0 and leaves result at 0, there is nothing to maintain, and
// StoreObjRef then returns 0 without writing an entry. Callers therefore return the mapped result
// on false and don't replace it with an error of their own.
bool ZrLocalBucket::CheckIndex(ZrTransactionResource* resource, int16_t indexNumber, const ZrObjId& id,
                               StateTest test, short request, ZrBkIdxSpecEntry*& entry, ZrIndexSpec*& spec,
                               int& result) {
  int error = 0;
  // The lookup's own error stays local. A failed lookup is recognised by a null entry here or by a
  // null spec further down.
  spec = GetIdxSpecs(indexNumber, entry, 1, error);
  result = 0;
  if (entry == nullptr) {
    result = kNoIndex;
    return false;
  }
  // Writers ask whether this object's entry has to be maintained, with request 0 for an insertion
  // and 1 for a deletion. Readers ask whether the index is complete, since a search in a partly
  // filled index could miss objects.
  if (test == StateTest::kMaintain) {
    if (entry->MustMaintain(resource, id, result, request) == 0) return false;
  } else if (entry->IsComplete(result, resource) == 0) {
    return false;
  }
  // The state tests receive result by reference. Clearing it after a positive answer makes sure
  // that a return of true goes with 0.
  result = 0;
  if (spec == nullptr || spec->IsValid() == 0) {
    result = kNoIndex;
    return false;
  }
  // Because of this test, callers may use spec->GetService() without checking it for null after a
  // return of true.
  if (spec->GetService() == nullptr) {
    result = kBadSpec;
    return false;
  }
  return true;
}

// Leaves a detail with the calling thread: the code, the reference, the operation and a text of
// class and index name. It returns nothing and gives up quietly when the list or the detail cannot
// be had, so the caller's own error code is what counts.
void ZrLocalBucket::AddErrorDetail(int error, const ZrRef& ref, const ZrBkIdxSpecEntry* entry, const char* operation) {
  ZrErrorDetails* details = ZrErrorDetails::GetTLSErrorDetails();
  if (details == nullptr) return;
  // The nothrow form yields null when memory is short, so the report of one error does not raise
  // another at this point.
  auto* detail = new (std::nothrow) ZrErrorDetail(error, ref);
  if (detail == nullptr) return;
  ZrMetaPersClass* const classDesc = GetDesc();
  std::string text = classDesc != nullptr ? Text(classDesc->GetName()) : "";
  const char* index = entry != nullptr && entry->GetDescription() != nullptr ? Text(entry->GetDescription()->GetIndexName()) : "";
  text += "::";
  // An entry without an index name is reported as the all-set: for a class named Order the text is
  // "Order::AllSet".
  text += index[0] != 0 ? index : "AllSet";
  detail->text = text.c_str();
  detail->name = operation;
  // The detail is handed to the list and not deleted here, so it must not be used after this call.
  details->AddErrorDetail(detail);
}

// ---- The all-set

int ZrLocalBucket::StoreObjRef(ZrTransactionResource* resource, ZrRef& ref) {
  ZrBkIdxSpecEntry* entry = nullptr;
  ZrIndexSpec* spec = nullptr;
  int result = 0;
  // Request 0 stands for an insertion. When the all-set needs no entry for this object, the method
  // ends here with 0.
  if (!CheckIndex(resource, 0, ref.id, StateTest::kMaintain, 0, entry, spec, result)) return MapOperational(result);
  AllSetImage image(Types(registeredBase_), ref);
  ZrSimpleIndexDataStream key(0, image.key, image.keyLength);
  ZrSimpleIndexDataStream data(0, image.data, image.dataLength);
  result = spec->GetService()->InsertData(spec, &key, &data);
  // During a reorganisation the entry may already be there. It then counts as stored; the class
  // identifier in the existing entry is neither compared nor replaced.
  if (result == kDuplicate && ZrIsReorganisationRunning()) result = 0;
  if (result != 0) AddErrorDetail(result, ref, entry, "StoreObjRef");
  return MapOperational(result);
}

int ZrLocalBucket::EnterNewObjRef(ZrTransactionResource* resource, ZrRef& ref, bool& entered) {
  entered = false;
  ZrBkIdxSpecEntry* entry = nullptr;
  ZrIndexSpec* spec = nullptr;
  int result = 0;
  if (!CheckIndex(resource, 0, ref.id, StateTest::kMaintain, 0, entry, spec, result)) return result;
  // The lookup it stands for searches a complete all-set only.
  if (entry->IsComplete(result, resource) == 0) return result;
  AllSetImage image(Types(registeredBase_), ref);
  ZrSimpleIndexDataStream key(0, image.key, image.keyLength);
  ZrSimpleIndexDataStream data(0, image.data, image.dataLength);
  result = spec->GetService()->InsertData(spec, &key, &data);
  entered = result == 0;
  return result;
}

int ZrLocalBucket::DeleteObjRef(ZrTransactionResource* resource, ZrRef& ref) {
  ZrBkIdxSpecEntry* entry = nullptr;
  ZrIndexSpec* spec = nullptr;
  int result = 0;
  if (!CheckIndex(resource, 0, ref.id, StateTest::kMaintain, 1, entry, spec, result)) return MapOperational(result);
  AllSetImage image(Types(registeredBase_), ref);
  ZrSimpleIndexDataStream key(0, image.key, image.keyLength);
  // The key alone is enough, as an identifier stands in the all-set once; the class identifier
  // made with the image is not passed.
  result = spec->GetService()->DeleteData(spec, &key, nullptr);
  if (result != 0) AddErrorDetail(result, ref, entry, "DeleteObjRef");
  return MapOperational(result);
}

// Removes an object's entries from an index when its keys are not at hand. The service makes a
// container, the reference is put in as data, and DeleteKeys works from that data instead of from
// a key.
int ZrLocalBucket::DeleteKeysOf(ZrTransactionResource* resource, int16_t indexNumber, const ZrRef& ref) {
  ZrBkIdxSpecEntry* entry = nullptr;
  ZrIndexSpec* spec = nullptr;
  int result = 0;
  if (!CheckIndex(resource, indexNumber, ref.id, StateTest::kMaintain, 1, entry, spec, result))
    return MapOperational(result);
  ZrIndexService* service = spec->GetService();
  ZrIndexDataStreamContainer* container = nullptr;
  result = service->MakeDataContainer(spec, container);
  // A service may answer 0 without making a container. Nothing is deleted then and the result
  // stays 0.
  if (result == 0 && container != nullptr) {
    result = container->AddData(ref, nullptr);
    if (result == 0) result = service->DeleteKeys(spec, *container);
  }
  // The container belongs to this method and is released on success and on failure alike; it may
  // be null here.
  delete container;
  if (result != 0) AddErrorDetail(result, ref, entry, "DeleteKeysOf");
  return MapOperational(result);
}

int ZrLocalBucket::FindExtentRefs(ZrTransactionResource* resource, ZrRecordReferences& references) {
  // With nothing to look for, the method succeeds before the index is looked up, so an incomplete
  // or missing all-set is no error in that case.
  if (references.GetNumData() == 0) return 0;
  ZrBkIdxSpecEntry* entry = nullptr;
  ZrIndexSpec* spec = nullptr;
  int result = 0;
  if (!CheckIndex(resource, 0, ZrObjId(), StateTest::kComplete, 0, entry, spec, result)) return MapOperational(result);
  // The spec is lent to the references for the length of the search. It is taken back before the
  // result is looked at, so no pointer to it stays behind after a failure either.
  references.SetIndexSpec(spec);
  result = spec->GetService()->FindKeys(references);
  references.SetIndexSpec(nullptr);
  return MapOperational(result);
}

int ZrLocalBucket::RefreshObjRef(ZrTransactionResource* resource, ZrRef& ref) {
  ZrBkIdxSpecEntry* entry = nullptr;
  ZrIndexSpec* spec = nullptr;
  int result = 0;
  if (!CheckIndex(resource, 0, ref.id, StateTest::kComplete, 0, entry, spec, result)) return MapOperational(result);
  AllSetImage image(Types(registeredBase_), ref, AllSetImage::kKeyOnly);
  ZrSimpleIndexDataStream key(0, image.key, image.keyLength);
  ZrPositionalIndexService* positional = spec->GetService()->cast2ZrPositionalIndexService();
  if (positional != nullptr) {
    // Stores and loads ask while they read the base: the search takes a
    // cursor of its own and needs no more than their read access. (The
    // index's shared cursor is the writers': asking for write access here
    // was refused under their read, and the search ran on that cursor
    // unguarded.)
    // A service that searches without a cursor saves making and dropping
    // one per lookup.
    MTXChecker guard("ZrLocalBucket::RefreshObjRef", 0, registeredBase_);
    if (!positional->SeekKeyOnce(spec, &key, ref, result)) {
      ZrLocalBucketCru* cursor = nullptr;
      result = positional->CreateCursor(0, spec, cursor);
      if (result == 0 && cursor == nullptr) result = kInternal;
      if (result == 0) {
        result = positional->SeekKey(spec, cursor, &key, ref);
        positional->DeleteCursor(cursor);
      }
    }
  } else {
    MTXChecker guard("ZrLocalBucket::RefreshObjRef", 1, registeredBase_);
    result = spec->GetService()->SearchKey(spec, &key, ref);
  }
  // A key past the last one of the all-set is as absent as any other.
  if (result == kNotFound || result == kEndOfSet) result = kDeleted;
  return MapOperational(result);
}

// ---- Member indexes

int ZrLocalBucket::StoreDeleteIndex(ZrTransactionResource* resource, int16_t indexNumber, ZrIndexDataStream* key,
                                    const ZrSecRef& secRef, bool insert, bool raw) {
  // Common path of the four insert and delete calls. insert chooses the service call and the
  // request given to CheckIndex; raw marks the calls that pass key bytes instead of a stream and
  // changes how a failed deletion is reported.
  ZrBkIdxSpecEntry* entry = nullptr;
  ZrIndexSpec* spec = nullptr;
  int result = 0;
  if (!CheckIndex(resource, indexNumber, secRef.GetRef().id, StateTest::kMaintain, insert ? 0 : 1, entry, spec,
                  result))
    return MapOperational(result);
  // The stored reference goes along with a deletion too. Several objects may share a key, and the
  // data tells which of the entries is meant. The cast is needed because the stream takes a
  // pointer to non-const bytes; the 0 makes it a stream that carries bytes in, while those made
  // with 1 are filled by the service.
  ZrSimpleIndexDataStream data(0, const_cast<unsigned char*>(secRef.GetImage()),
                               static_cast<uint32_t>(secRef.GetLength()));
  ZrIndexService* service = spec->GetService();
  result = insert ? service->InsertData(spec, key, &data) : service->DeleteData(spec, key, &data);
  if (result == 0) return 0;
  const char* operation = insert ? "InsertIndex" : "DeleteIndex";
  if (raw && !insert) {
    // In this running mode a failed raw deletion returns 0 and leaves neither detail nor event. A
    // deletion with a key stream does not look at the mode and reports its error.
    if (registeredBase_ != nullptr && (registeredBase_->GetRunningMode() & kIgnoreDeleteErrors) != 0) return 0;
    AddErrorDetail(result, secRef.GetRef(), entry, operation);
    ZrAdmin* admin = registeredBase_ != nullptr ? registeredBase_->GetAdmin() : nullptr;
    if (admin != nullptr) {
      ZrString printed;
      ZrRef ref = secRef.GetRef();
      ref.PrintToZrString(printed, nullptr);
      const char* index = Text(entry->GetDescription()->GetIndexName());
      ZrMetaPersClass* const classDesc = GetDesc();
      std::string where = std::string(classDesc != nullptr ? Text(classDesc->GetName()) : "") + "::" +
                          (index[0] != 0 ? index : "AllSet");
      // A failed raw deletion is also sent out as an event with operation, reference, class and
      // index. Other failures leave just the thread's error detail.
      ZrSimpleEvent event(result, ZR_SEVERITY_ERROR, ZR_FAMILY_INDEX_ACTION);
      event << operation << " " << Text(printed) << " index " << where.c_str();
      admin->Dispatch(&event);
    }
  } else {
    AddErrorDetail(result, secRef.GetRef(), entry, operation);
  }
  return MapOperational(result);
}

int ZrLocalBucket::InsertIndex(ZrTransactionResource* resource, int16_t indexNumber, ZrIndexDataStream* key,
                               const ZrSecRef& secRef) {
  return StoreDeleteIndex(resource, indexNumber, key, secRef, true, false);
}

int ZrLocalBucket::DeleteIndex(ZrTransactionResource* resource, int16_t indexNumber, ZrIndexDataStream* key,
                               const ZrSecRef& secRef) {
  return StoreDeleteIndex(resource, indexNumber, key, secRef, false, false);
}

int ZrLocalBucket::InsertIndex(ZrTransactionResource* resource, int16_t indexNumber, uint32_t keyLength,
                               const void* keyBytes, const ZrSecRef& secRef) {
  ZrSimpleIndexDataStream key(0, const_cast<void*>(keyBytes), keyLength);
  // For an insertion the raw flag has no effect, as the special reporting applies to deletions
  // alone.
  return StoreDeleteIndex(resource, indexNumber, &key, secRef, true, true);
}

int ZrLocalBucket::DeleteIndex(ZrTransactionResource* resource, int16_t indexNumber, uint32_t keyLength,
                               const void* keyBytes, const ZrSecRef& secRef) {
  ZrSimpleIndexDataStream key(0, const_cast<void*>(keyBytes), keyLength);
  // raw is true here, so a failure may be ignored by the running mode or dispatched as an event.
  return StoreDeleteIndex(resource, indexNumber, &key, secRef, false, true);
}

// ---- Cursors of the bucket

long ZrLocalBucket::GetNum(ZrTransactionResource* resource, int* error, int16_t indexNumber) {
  ZrBkIdxSpecEntry* entry = nullptr;
  ZrIndexSpec* spec = nullptr;
  int result = 0;
  long count = 0;
  if (CheckIndex(resource, indexNumber, ZrObjId(), StateTest::kComplete, 0, entry, spec, result)) {
    // A negative number from the service is an error code, not a count: it goes to error and the
    // method returns 0. A caller has to read error to tell an empty index from a failed call.
    int number = spec->GetService()->GetNum(spec);
    if (number >= 0) count = number;
    else result = number;
  }
  result = MapOperational(result);
  if (error != nullptr) *error = result;
  return count;
}

// Null may come back with an error of 0, for instance when the service of the index has no
// positions or makes no cursor. Callers have to test the pointer and must not rely on error alone.
ZrBucketCru* ZrLocalBucket::CreateCursor(ZrTransactionResource* resource, int* error, int16_t indexNumber) {
  // The completeness test below is made for a transaction resource, so the current one stands in
  // when the caller gives none.
  if (resource == nullptr && registeredBase_ != nullptr) resource = registeredBase_->CurrentTransactionResource();
  ZrBkIdxSpecEntry* entry = nullptr;
  ZrIndexSpec* spec = nullptr;
  int result = 0;
  if (error != nullptr) *error = 0;
  if (!CheckIndex(resource, indexNumber, ZrObjId(), StateTest::kComplete, 0, entry, spec, result)) {
    // A missing service or index is no error of the cursor: null with 0.
    if (result == kBadSpec) result = 0;
    if (error != nullptr) *error = MapOperational(result);
    return nullptr;
  }
  ZrPositionalIndexService* positional = spec->GetService()->cast2ZrPositionalIndexService();
  if (positional == nullptr) return nullptr;
  ZrLocalBucketCru* cursor = nullptr;
  if (positional->CreateCursor(kCursorStepsEntries, spec, cursor) != 0 || cursor == nullptr) return nullptr;
  // Ties the cursor to this bucket; DeleteCursor undoes it and CopyCursor carries it over to the
  // target.
  if (ZrLocalBucketCru* position = cursor->cast2ZrLocalBucketCru()) position->bucket = this;
  return cursor;
}

namespace {

// The open index of a cursor's position, checked as DeleteCursor and
// CopyCursor do.
int PositionIndex(ZrLocalBucket* bucket, ZrBucketCru* cursor, ZrLocalBucketCru*& position, ZrIndexSpec*& spec,
                  ZrPositionalIndexService*& service) {
  position = cursor != nullptr ? cursor->cast2ZrLocalBucketCru() : nullptr;
  if (position == nullptr) return kBadPosition;
  ZrBkIdxSpecEntry* entry = bucket->GetIdxSpec(position->indexNumber);
  spec = entry != nullptr ? entry->GetIndexSpec() : nullptr;
  service = spec != nullptr && spec->GetService() != nullptr ? spec->GetService()->cast2ZrPositionalIndexService()
                                                             : nullptr;
  if (service == nullptr) return kBadSpec;
  // The position is checked against the index as it stands. An index that is not open gives
  // kNotOpen here and is not opened for the sake of deleting or copying a cursor.
  if (service->IsIndexOpen(spec) == 0) return kNotOpen;
  return 0;
}

}  // namespace

int ZrLocalBucket::DeleteCursor(ZrBucketCru* cursor) {
  ZrLocalBucketCru* position = nullptr;
  ZrIndexSpec* spec = nullptr;
  ZrPositionalIndexService* service = nullptr;
  int result = PositionIndex(this, cursor, position, spec, service);
  // A failed check returns before the cursor is changed or released, so after an error from here
  // the cursor still exists.
  if (result != 0) return result;
  // Has to come before the service call, since the position may not be touched once the service
  // has deleted it.
  position->bucket = nullptr;
  return service->DeleteCursor(position);
}

int ZrLocalBucket::CopyCursor(ZrBucketCru* target, ZrBucketCru* source) {
  ZrLocalBucketCru *to = nullptr, *from = nullptr;
  ZrIndexSpec *toSpec = nullptr, *fromSpec = nullptr;
  ZrPositionalIndexService *toService = nullptr, *fromService = nullptr;
  int result = PositionIndex(this, target, to, toSpec, toService);
  if (result != 0) return result;
  result = PositionIndex(this, source, from, fromSpec, fromService);
  if (result != 0) return result;
  // One service makes the copy and writes into both positions' kind of state, so a target that
  // belongs to another service is refused.
  if (toService != fromService) return kInternal;
  result = fromService->CopyCursor(to, from);
  // The bucket pointer is taken over after the service has copied the position; when the copy
  // fails, the target keeps its old one.
  if (result == 0) to->bucket = from->bucket;
  return result;
}

int ZrLocalBucket::CursorIndex(ZrBucketCru* cursor, ZrLocalBucketCru*& position, ZrIndexSpec*& spec,
                               ZrPositionalIndexService*& service) {
  // Resolves a cursor for reading. Three failures are kept apart: kInternal for null or a cursor
  // of another kind, kBadSpec when its index has no spec, and kBadService when the index has no
  // positional service. Unlike PositionIndex it goes through GetIdxSpecs and does not ask whether
  // the index is open.
  position = cursor != nullptr ? cursor->cast2ZrLocalBucketCru() : nullptr;
  spec = nullptr;
  service = nullptr;
  if (position == nullptr) return kInternal;
  ZrBkIdxSpecEntry* entry = nullptr;
  int error = 0;
  spec = GetIdxSpecs(position->indexNumber, entry, 1, error);
  if (spec == nullptr) return kBadSpec;
  service = spec->GetService() != nullptr ? spec->GetService()->cast2ZrPositionalIndexService() : nullptr;
  return service != nullptr ? 0 : kBadService;
}

int ZrLocalBucket::Seek(ZrLocalBucketCru* position, ZrIndexSpec* spec, ZrPositionalIndexService* service,
                        int32_t offset, int mode, int step, ZrRef& ref, uint32_t* keyLength, void* keyBuffer,
                        uint32_t serviceFlag) {
  ref = ZrRef();
  if (position->GetFilter() != nullptr && position->GetFilter()->MovesCursor() != 0 && keyLength == nullptr)
    return position->GetFilter()->Seek(position, offset, mode, step, ref);
  ZrSimpleIndexDataStream key(1);
  ZrSimpleIndexDataStream data(1);
  int result = service->MoveCursor(spec, position, offset, mode, &key, &data, static_cast<int>(serviceFlag));
  if (result != 0) return result;
  void* keyBytes = nullptr;
  void* dataBytes = nullptr;
  uint32_t keySize = 0, dataSize = 0;
  if (key.Get(keyBytes, keySize, 0) != 0 || data.Get(dataBytes, dataSize, 0) != 0) return kKeyUnreadable;
  result = EntryRef(position->indexNumber, keyBytes, keySize, dataBytes, dataSize, ref);
  if (result != 0) return result;
  if (position->indexNumber <= 0) {
    // The all-set hands no key back.
    if (keyLength != nullptr) *keyLength = 0;
    return 0;
  }
  if (keyLength != nullptr) {
    // A key longer than the caller's room is cut to the room; the length
    // tells the whole key's.
    const uint32_t room = *keyLength;
    if (keyBuffer != nullptr && keyBytes != nullptr) std::memcpy(keyBuffer, keyBytes, keySize < room ? keySize : room);
    *keyLength = keySize;
  }
  return 0;
}

// Decodes one entry for both Seek and ReadOn, so single reads and bulk reads give the same
// reference for the same entry.
int ZrLocalBucket::EntryRef(int16_t indexNumber, const void* keyBytes, uint32_t keySize, const void* dataBytes,
                            uint32_t dataSize, ZrRef& ref) {
  ZrTypeMgr* types = Types(registeredBase_);
  if (indexNumber <= 0) {
    // The all-set: identifier and class identifier, database 0, read
    // straight from their fixed-size images.
    if (keySize < kZrObjIdImageSize || dataSize < kZrClassIdImageSize) return kKeyUnreadable;
    ZrObjId id;
    ZrClassId classId;
    ZrObjId::Load(&id, keyBytes, kFormat, 1);
    ZrClassId::Load(&classId, dataBytes, kFormat, 1);
    ref = ZrRef(id, 0, classId);
    return 0;
  }
  // The size test comes first, then a load that is told how many bytes there are. The reference is
  // cleared on failure because the load may already have filled part of it.
  if (dataSize < kRefBytes || types->LoadBounded(kZrTypeRef, &ref, dataBytes, dataSize, kFormat, 1) < 0) {
    ref = ZrRef();
    return kKeyUnreadable;
  }
  return 0;
}

int ZrLocalBucket::ReadOn(ZrBucketCru* cursor, std::vector<ZrRef>& refs, size_t most) {
  ZrLocalBucketCru* position = nullptr;
  ZrIndexSpec* spec = nullptr;
  ZrPositionalIndexService* service = nullptr;
  // A cursor without an index service of this bucket (a filter's, or one
  // that a derived bucket moves itself), and one under a filter, are
  // moved by their seeks.
  int result = CursorIndex(cursor, position, spec, service);
  if (result != 0 || position->GetFilter() != nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  if (refs.size() >= most) return 0;
  struct Collect : ZrIndexEntryReader {
    ZrLocalBucket* bucket;
    int16_t index;
    std::vector<ZrRef>& refs;
    size_t most;
    int error = 0;
    Collect(ZrLocalBucket* b, int16_t i, std::vector<ZrRef>& r, size_t m) : bucket(b), index(i), refs(r), most(m) {}
    bool Entry(const unsigned char* key, uint32_t keyLength, const unsigned char* data, uint32_t dataLength) override {
      ZrRef ref;
      error = bucket->EntryRef(index, key, keyLength, data, dataLength, ref);
      if (error != 0) return false;
      refs.push_back(ref);
      return refs.size() < most;
    }
    // The all-set's stretches are read in one pass: fixed-size identifier
    // and class images, checked once for the stretch.
    bool Entries(const unsigned char* first, uint32_t count, uint32_t keyLength, uint32_t dataLength, uint32_t stride,
                 uint32_t& visited) override {
      if (index > 0 || keyLength < kZrObjIdImageSize || dataLength < kZrClassIdImageSize || stride == 0)
        return ZrIndexEntryReader::Entries(first, count, keyLength, dataLength, stride, visited);
      // Room for the stretch (as far as `most` lets it in), growing as the
      // vector grows, each reference built once in place.
      const size_t from = refs.size();
      if (from >= most) {
        visited = 0;
        return false;
      }
      if (most - from < count) count = static_cast<uint32_t>(most - from);
      if (refs.capacity() - from < count) refs.reserve(std::max(from + count, 2 * refs.capacity()));
      // Images in the native order hold the words as they stand, as the
      // types' Load takes them.
      static_assert((kFormat & kZrFormatIntOrderMask) != kZrFormatMsbFirst, "images of the native order");
      // The stretch goes in by one insertion of a range that reads each
      // reference from its entry, so that no room is checked per entry.
      struct Images {
        using iterator_category = std::random_access_iterator_tag;
        using value_type = ZrRef;
        using difference_type = std::ptrdiff_t;
        using pointer = const ZrRef*;
        using reference = ZrRef;
        const unsigned char* at;
        uint32_t stride, keyLength;
        // The base and low words in one load and store, as the class
        // number and version: image and memory hold them alike.
        ZrRef operator*() const {
          static_assert(kZrObjIdImageLow == kZrObjIdImageBase + 4 && offsetof(ZrObjIdLayout, low) == 4 &&
                            offsetof(ZrObjIdLayout, base) == 0,
                        "base and low words adjacent");
          static_assert(kZrClassIdImageVersion == kZrClassIdImageNumber + 2 && offsetof(ZrClassIdLayout, number) == 0 &&
                            offsetof(ZrClassIdLayout, version) == 2,
                        "class number and version adjacent");
          ZrRef ref;
          std::memcpy(static_cast<ZrObjIdLayout*>(&ref.id), at + kZrObjIdImageBase, 8);
          std::memcpy(&ref.id.high, at + kZrObjIdImageHigh, sizeof ref.id.high);
          std::memcpy(static_cast<ZrClassIdLayout*>(&ref.classId), at + keyLength + kZrClassIdImageNumber, 4);
          return ref;
        }
        Images& operator++() {
          at += stride;
          return *this;
        }
        Images& operator--() {
          at -= stride;
          return *this;
        }
        Images& operator+=(difference_type n) {
          at += n * static_cast<difference_type>(stride);
          return *this;
        }
        difference_type operator-(const Images& other) const { return (at - other.at) / stride; }
        bool operator==(const Images& other) const { return at == other.at; }
        bool operator!=(const Images& other) const { return at != other.at; }
      };
      const Images begin{first, stride, keyLength};
      const Images end{first + static_cast<size_t>(count) * stride, stride, keyLength};
      refs.insert(refs.end(), begin, end);
      visited = count;
      return refs.size() < most;
    }
  } collect(this, position->indexNumber, refs, most);
  result = service->ReadOn(spec, position, collect);
  if (collect.error != 0) return collect.error;
  return result == kEndOfSet ? 0 : result;
}

namespace {

// Direction 1 (backwards) seeks from the other end with the negated
// offset; the step of following reads is -1 then.
void Orient(unsigned short direction, int& mode, int32_t& offset, int& step) {
  // Mode 0 counts from the start, 1 from the current place, 2 from the end. With direction 1, mode
  // 0 and offset 3 become mode 2 and offset -3; mode 1 and offset 1 become mode 1 and offset -1.
  // Values of direction other than 1 leave mode and offset alone.
  step = 1;
  if (direction != 1) return;
  step = -1;
  if (mode == 0) mode = 2;
  else if (mode == 2) mode = 0;
  offset = -offset;
}

}  // namespace

int ZrLocalBucket::SeekRd(ZrBucketCru* cursor, int32_t offset, int mode, ZrRef& ref, uint32_t* keyLength,
                          void* keyBuffer, uint32_t serviceFlag, unsigned short direction) {
  // The reference is emptied before the cursor is checked, so an unusable cursor leaves no old
  // value in it.
  ref = ZrRef();
  ZrLocalBucketCru* position = nullptr;
  ZrIndexSpec* spec = nullptr;
  ZrPositionalIndexService* service = nullptr;
  int result = CursorIndex(cursor, position, spec, service);
  if (result != 0) return result;
  int step = 1;
  // The direction is resolved before the move, so Seek and the index service work with signed
  // offsets and know nothing of directions.
  Orient(direction, mode, offset, step);
  return Seek(position, spec, service, offset, mode, step, ref, keyLength, keyBuffer, serviceFlag);
}

int ZrLocalBucket::SearchCursor(ZrBucketCru* cursor, int16_t, ZrSrchSpec* keys, short keyCount, unsigned short,
                                ZrRef& found, const ZrLockSpec*) {
  // The cursor searches its own index; locks are taken as the objects load.
  found = ZrRef();
  // At least one search key is required, since both branches below build the stored key from
  // keys[0] onwards.
  if (keys == nullptr || keyCount < 1) return ERR_ZR_INVALID_PARAMETER;
  ZrLocalBucketCru* position = nullptr;
  ZrIndexSpec* spec = nullptr;
  ZrPositionalIndexService* service = nullptr;
  int result = CursorIndex(cursor, position, spec, service);
  if (result != 0) return result;
  ZrTypeMgr* types = Types(registeredBase_);
  std::vector<unsigned char> key;
  if (position->indexNumber <= 0) {
    // The all-set is keyed by the object identifier.
    if (keys[0].value == nullptr || keys[0].type != kZrTypeObjId) return ERR_ZR_INVALID_PARAMETER;
    unsigned char image[kObjIdBytes + 6] = {};
    const uint32_t length = types->Store(kZrTypeObjId, image, keys[0].value, kFormat, 1);
    key.assign(image, image + length);
  } else {
    ZrIndexMP* path = nullptr;
    result = GetIndexMP(path, position->indexNumber, 0);
    if (result != 0) return result;
    // The index path turns the search values into the bytes that the index stores, so that the
    // service can compare them with its own keys.
    result = path->SearchKey(types, keys, keyCount, key);
    if (result != 0) return result;
  }
  return SeekKeyBytes(position, spec, service, key, found);
}

// The cursor goes to the first entry of `key` in its index (or to the
// next key, -2026) and hands back that entry's reference; with a query
// filter on the cursor the first entry of the key that passes it, from
// which the filter's next move goes on (a key that no entry passing it
// holds is not found, and the filter's position stays).
int ZrLocalBucket::SeekKeyBytes(ZrLocalBucketCru* position, ZrIndexSpec* spec, ZrPositionalIndexService* service,
                                const std::vector<unsigned char>& key, ZrRef& found) {
  found = ZrRef();
  int result = 0;
  ZrSimpleIndexDataStream stream(0, const_cast<unsigned char*>(key.data()), static_cast<uint32_t>(key.size()));
  result = service->SeekKey(spec, position, &stream, found);
  ZrCursorFilter* filter = position->GetFilter();
  if (result == kNotFound) {
    // The cursor stands on the next key: its entry is handed back with it,
    // unless a query filter, which that entry need not pass, is set (a
    // selected range does not bind a key search).
    ZrSimpleIndexDataStream next(1);
    if ((filter != nullptr && filter->SelectsRange() == 0) || service->GetCursorKey(spec, position, &next, found) != 0)
      found = ZrRef();
    return result;
  }
  if (result != 0 || filter == nullptr) return result;
  // The filter takes the entry the cursor stands on as its position.
  auto reached = [&]() {
    if (filter->keepsPosition != 0) return 0;
    ZrSimpleIndexDataStream at(1);
    ZrRef ref;
    void* bytes = nullptr;
    uint32_t size = 0;
    int answer = position->indexNumber > 0 ? service->GetCursorKey(spec, position, &at, ref) : 0;
    if (answer == 0 && position->indexNumber > 0 && at.Get(bytes, size, 0) != 0) answer = kKeyUnreadable;
    if (answer == 0) answer = filter->Reached(position, static_cast<const unsigned char*>(bytes), size, found);
    if (answer != 0) found = ZrRef();
    return answer;
  };
  // A query filter on the cursor: the entries of the key are taken in
  // turn until one passes it; when none does, the key is not found.
  const int passed = filter->PassesFound(found);
  if (passed != 0) {
    if (passed < 0) found = ZrRef();
    return passed < 0 ? passed : reached();
  }
  found = ZrRef();
  // The all-set holds each identifier once.
  if (position->indexNumber <= 0) return kNotFound;
  // The service moves no cursor that carries a filter: the further
  // entries are walked on a cursor of their own, whose place the filtered
  // cursor takes when one passes.
  int error = 0;
  ZrTransactionResource* resource = registeredBase_ != nullptr ? registeredBase_->CurrentTransactionResource() : nullptr;
  ZrBucketCru* walk = CreateCursor(resource, &error, position->indexNumber);
  ZrLocalBucketCru* own = walk != nullptr ? walk->cast2ZrLocalBucketCru() : nullptr;
  if (own == nullptr) {
    if (walk != nullptr) DeleteCursor(walk);
    return error != 0 ? error : kNotFound;
  }
  ZrRef ref;
  int answer = kNotFound;
  bool more = service->SeekKey(spec, own, &stream, ref) == 0;
  while (more) {
    more = false;
    ZrSimpleIndexDataStream moved(1), data(1);
    if (service->MoveCursorByValue(spec, own, 1, ZrCURRENT, &moved, &data) != 0) break;
    ZrSimpleIndexDataStream at(1);
    if (service->GetCursorKey(spec, own, &at, ref) != 0) break;
    void* bytes = nullptr;
    uint32_t size = 0;
    if (at.Get(bytes, size, 0) != 0 || size < key.size() || std::memcmp(bytes, key.data(), key.size()) != 0) break;
    const int next = filter->PassesFound(ref);
    if (next < 0) {
      answer = next;
    } else if (next > 0) {
      answer = service->CopyCursor(position, own);
      if (answer == 0) found = ref;
      if (answer == 0) answer = reached();
    } else {
      more = true;
    }
  }
  DeleteCursor(walk);
  return answer;
}

int ZrLocalBucket::SearchIndex(ZrBucketCru* cursor, short, unsigned long keyLength, const void* key, ZrRef* result) {
  // The key is taken as the index stores it; the cursor searches its own
  // index, as SearchCursor does.
  if (result != nullptr) *result = ZrRef();
  // A null key is accepted with length 0 and gives an empty key. Longer keys than 32 bits can
  // count are refused, as the stream takes a 32-bit length and a larger one would be cut.
  if ((key == nullptr && keyLength != 0) || keyLength > UINT32_MAX) return ERR_ZR_INVALID_PARAMETER;
  ZrLocalBucketCru* position = nullptr;
  ZrIndexSpec* spec = nullptr;
  ZrPositionalIndexService* service = nullptr;
  int answer = CursorIndex(cursor, position, spec, service);
  if (answer != 0) return answer;
  const auto* bytes = static_cast<const unsigned char*>(key);
  const std::vector<unsigned char> image(bytes, bytes + keyLength);
  ZrRef found;
  answer = SeekKeyBytes(position, spec, service, image, found);
  // Also filled when the key is not found: it then names the entry of the next key, so the return
  // code has to be tested first.
  if (result != nullptr) *result = found;
  return answer;
}

int ZrLocalBucket::SeekGet(ZrBucketCru* cursor, int32_t offset, int mode, unsigned short direction, uint16_t* count,
                           ZrRef* refs, const ZrLockSpec* lock, const ZrWatchSpec* watch,
                           ZrPCBufCollection* collection, const ZrLockSpec* nextLock, const ZrWatchSpec* nextWatch) {
  // count is the room in refs on entry and the number of objects read on return. It is set to 0 at
  // once, so an early error reports none.
  const uint16_t wanted = count != nullptr ? *count : 0;
  if (count != nullptr) *count = 0;
  if (refs == nullptr && wanted != 0) return kInternal;
  // Entries beyond those read stay empty instead of keeping old references.
  for (uint16_t i = 0; i < wanted; ++i) refs[i] = ZrRef();
  ZrLocalBucketCru* position = nullptr;
  ZrIndexSpec* spec = nullptr;
  ZrPositionalIndexService* service = nullptr;
  int result = CursorIndex(cursor, position, spec, service);
  if (result != 0) return result;
  int step = 1;
  Orient(direction, mode, offset, step);
  ZrTransactionResource* resource = registeredBase_ != nullptr ? registeredBase_->CurrentTransactionResource() : nullptr;
  uint16_t read = 0;
  for (; read < wanted; ++read) {
    // The first read uses the caller's offset and mode, the following ones move one step from the
    // current place. With count 3, direction 1, mode 0 and offset 0, the moves are 0 from the end
    // and then twice -1 from the current entry.
    result = read == 0 ? Seek(position, spec, service, offset, mode, step, refs[read], nullptr, nullptr, 0)
                       : Seek(position, spec, service, step, 1, step, refs[read], nullptr, nullptr, 0);
    // Reaching the end after at least one object is success with a smaller count. When the very
    // first read meets the end, kEndOfSet is returned, which lets a loop of calls stop.
    if (result == kEndOfSet && read > 0) {
      result = 0;
      break;
    }
    if (result != 0) break;
    if (collection != nullptr) {
      const ZrWatchSpec* given = read == 0 ? watch : nextWatch;
      // A copy is needed because the caller's spec is const and serves several objects, while the
      // watched object may differ from one read to the next.
      ZrWatchSpec copy;
      if (given != nullptr) {
        copy = *given;
        // A watch set through a cursor names the object itself when it has
        // no origin of its own.
        if (copy.watched.id == ZrObjId()) copy.watched = refs[read];
      }
      // The first object takes lock and watch, the later ones nextLock and nextWatch, so a caller
      // can treat the object it asked for differently from those read ahead.
      result = ReadObjectBuffer(resource, refs[read], read == 0 ? lock : nextLock, given != nullptr ? &copy : nullptr,
                                collection);
      // The break skips the increment, so an object whose buffer failed is not counted although
      // its reference is already in refs and the cursor stands on it.
      if (result != 0) break;
    }
  }
  if (count != nullptr) *count = read;
  return result;
}

int ZrLocalBucket::ReadObjectBuffer(ZrTransactionResource* resource, ZrRef& ref, const ZrLockSpec* lock,
                                    const ZrWatchSpec* watch, ZrPCBufCollection* collection) {
  // The administration's buffer read of a local database (the switch owns
  // its data file); the collection takes a link of the buffer read.
  auto* admin = dynamic_cast<ZrLocalAdmin*>(Admin());
  // Without a local administration that has its switch, no read is tried and an internal error is
  // returned.
  if (admin == nullptr || admin->GetReplicatorSwitch() == nullptr) return ERR_ZR_INTERNAL;
  // Null asks GetBuf to supply the buffer. Whatever it hands back belongs to this method and is
  // deleted at the end, after a failure too.
  ZrPersClassBuffer* buffer = nullptr;
  ZrBucket* bucket = nullptr;
  int result = admin->GetBuf(resource, buffer, ref, lock, watch, 0, 0, collection, 0, nullptr, nullptr, nullptr,
                             nullptr, 0, bucket, GetDesc());
  if (result >= 0 && collection != nullptr && buffer != nullptr) {
    // The buffer is offered to the collection before the local one is deleted; a failure to add it
    // replaces the result of the read.
    const int added = collection->Add(*buffer);
    if (added < 0) result = added;
  }
  delete buffer;
  return result;
}

// ---- Index lookup by name

ZrIndexSpec* ZrLocalBucket::GetIdxSpecs(const ZrString& indexName, ZrBkIdxSpecEntry*& entry, unsigned short open,
                                        unsigned short create, int& error) {
  error = 0;
  uint32_t position = 0;
  entry = indexes_.Find(indexName, position);
  auto disabled = [](const ZrBkIdxSpecEntry* e) {
    return e->GetDescription() != nullptr && e->GetDescription()->GetState() == ZrDBIdxDescEntry::kDisabled;
  };
  // First look without the critical section, so an index that is open already costs no lock. A
  // disabled index returns here as well and is not opened; its null spec then comes with an error
  // of 0.
  if (entry != nullptr && (entry->GetIndexSpec() != nullptr || disabled(entry))) return entry->GetIndexSpec();
  if (open == 0) return entry != nullptr ? entry->GetIndexSpec() : nullptr;
  // Opening is done by one thread at a time. The section is held until the method returns and so
  // covers the opening itself.
  CSChecker section("ZrLocalBucket::GetIdxSpecs", ZrThreadMgr::ZrCSLBucketIndex, registeredBase_);
  // Looked up again because another thread may have opened the index between the first look and
  // the entry into the section; without this it could be opened twice.
  entry = indexes_.Find(indexName, position);
  if (entry != nullptr && entry->GetIndexSpec() != nullptr) return entry->GetIndexSpec();
  if (Text(indexName)[0] == 0 || (entry != nullptr && entry->GetIndexNumber() == -2)) {
    // The all-set, created only when the caller allows it.
    if (entry == nullptr) {
      error = kNoIndex;
      return nullptr;
    }
    error = OpenAllSet(0);
    // The all-set is first opened as an existing one. Creation is tried only when that reports no
    // index and the caller allows it; other errors are returned as they are.
    if (error == kNoIndex && create != 0) error = OpenAllSet(1);
  } else {
    ZrIndexMP* path = nullptr;
    // A member index needs its path before it can be opened; when the path cannot be had, its
    // error is the one returned.
    error = GetIndexMP(path, indexName, 1);
    if (error != 0) return nullptr;
    if (entry == nullptr) {
      error = kNoIndex;
      return nullptr;
    }
    int16_t number = path->GetLogicalIndexNumber();
    error = OpenMemberIndex(indexName, entry->GetDescription()->GetServiceName(), path, number, 0);
  }
  // The open calls return just a code, so the spec is read from the entry, where callers that come
  // later find it as well.
  return error == 0 ? entry->GetIndexSpec() : nullptr;
}

// ---- The optimiser's estimate

int ZrLocalBucket::EvaluateIndexBounds(ZrTransactionResource* resource, int16_t indexNumber, char type,
                                       uint16_t& flags, const void* value, uint8_t op, unsigned long length,
                                       ZrIdxBounds* bounds, float* fraction) {
  // Number -1 asks for an estimate without an index: the type manager judges the condition from
  // type, operator and value alone, and the method returns 0.
  if (indexNumber == -1) {
    unsigned short boundFlags = flags;
    float estimate = Types(registeredBase_)->EvalAndBound(type, nullptr, boundFlags, value, op,
                                                          static_cast<uint32_t>(length), bounds, nullptr);
    if (fraction != nullptr) *fraction = estimate;
    flags = boundFlags;
    if (bounds != nullptr) {
      // A bound that the type manager left without a kind gets one from the flags, with bit 0x2
      // removed for the lower bound and 0x4 for the upper. Flags of 0x7 give 0x5 below and 0x3
      // above; kinds that are already set are kept.
      if (bounds->lowerKind == 0) bounds->lowerKind = static_cast<uint16_t>(flags & ~0x2u);
      if (bounds->upperKind == 0) bounds->upperKind = static_cast<uint16_t>(flags & ~0x4u);
    }
    return 0;
  }
  ZrBkIdxSpecEntry* entry = nullptr;
  int error = 0;
  ZrIndexSpec* spec = GetIdxSpecs(indexNumber, entry, 1, error);
  int result = 0;
  int incomplete = 0;
  if (entry == nullptr) {
    // The checks are written out here instead of using CheckIndex, because the estimate asks
    // whether the spec is open, not whether it is valid.
    result = kNoIndex;
  } else if (entry->IsComplete(incomplete, resource) == 0) {
    result = incomplete;
  } else if (spec == nullptr || spec->IsOpen() == 0) {
    // Keeps an index that has a spec but no service apart from one that is missing or not open.
    result = spec != nullptr && spec->GetService() == nullptr ? kBadSpec : kNoIndex;
  } else {
    // Carries the condition to the service and its answers back: flags is read again after the
    // call, and bounds points to the caller's own object, which the service can fill directly.
    ZrEvalIndexSpec condition;
    condition.type = type;
    condition.flags = flags;
    condition.value = value;
    condition.op = op;
    condition.length = length;
    condition.bounds = bounds;
    float estimate = 0;
    result = spec->GetService()->EvaluateIndex(spec, &condition, estimate);
    // Written whatever the result, so a caller should test the return code before it uses the
    // estimate, which starts at 0.
    if (fraction != nullptr) *fraction = estimate;
    flags = condition.flags;
  }
  return MapOperational(result);
}

// ---- Server side

void ZrLocalBucket::MakeServedBucket() {
  ZrBase* base = registeredBase_;
  if (base == nullptr) return;
  // A served bucket belongs to a base in server mode; a call in another mode is reported by the
  // assertion.
  if (base->GetCommMode() != ZrCommServer) ZARN_assert("Base->GetCommMode() == ZrCM_SERVER", "zrbuckl2", 277);
  ZrConnectionFactory* factory = base->GetConnectionFactory();
  // Without a factory servBucket_ is left as it was. When it is null, Serve and
  // GetCurrentProcessSlot take their fallbacks.
  if (factory != nullptr) servBucket_ = factory->MakeServBucket(this);
}

// Returns the slot itself by reference, so a caller can also set the current process through it.
// With a served bucket in server mode the slot is that bucket's own; otherwise it is one static
// slot shared by the local buckets of the process, which starts as null.
ZrProcess*& ZrLocalBucket::GetCurrentProcessSlot() {
  static ZrProcess* processSlot = nullptr;
  if (servBucket_ != nullptr && registeredBase_ != nullptr && registeredBase_->GetCommMode() == ZrCommServer)
    return servBucket_->GetCurrentProcess();
  return processSlot;
}

int ZrLocalBucket::Serve(ZrTransaction* transaction, job*& request, int& error) {
  // A bucket that is not served passes the request to the general server entry, with the same
  // arguments, so callers need not know which of the two handles it.
  if (servBucket_ == nullptr) return ZrComReg::Serve(transaction, request, error);
  return servBucket_->Serve(transaction, request, error);
}
