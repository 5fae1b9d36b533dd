// The kernel's part of the job adapter: one member of a shell operation,
// given by its stream type code, handed to the value operation of its kind.
#include "zrjobadapter.h"

#include "zrassert.h"
#include "zrmemfile.h"
#include "zrparset.h"
#include "zrvarray.h"
#include "zrwatch.h"

namespace {

// Bits 13 and 14: the member holds a pointer to the value (both: two).
// An index data stream is always held by pointer: the value operations
// take the pointer itself and a read creates the stream, so its pointer
// form names the member as the plain form does.
void* Deref(unsigned short& kind, void* member) {
  // The test is for exactly these two codes together, so an index data stream with further bits
  // set goes through the general steps below.
  if (kind == (zrstream::kPointer | zrstream::kIndexDataStream)) {
    kind = zrstream::kIndexDataStream;
    return member;
  }
  // The bit is cleared only when a pointer was really followed. A member holding a null pointer
  // therefore comes back as null with the plain kind: kLockSpec with kPointer over a null pointer
  // becomes kLockSpec and null, which is what lets StreamW pick the default lock.
  if ((kind & zrstream::kPointer) != 0 && member != nullptr) {
    member = *static_cast<void**>(member);
    kind &= ~zrstream::kPointer;
  }
  // Works on the outcome of the first step, so with both bits set a pointer to a pointer is
  // followed twice, and a null found on the way is not followed further.
  if ((kind & zrstream::kPointer2) != 0 && member != nullptr) {
    member = *static_cast<void**>(member);
    kind &= ~zrstream::kPointer2;
  }
  return member;
}

// Expands two codes that stand for a whole list into the list bit plus the element kind. It has to
// run before the test of kList, which would not recognise the short forms as lists.
unsigned short MapShortForms(unsigned short kind) {
  if (kind == zrstream::kRecordIdentifierListShort) return zrstream::kList | zrstream::kRecordIdentifier;
  if (kind == zrstream::kDatabaseEventListShort) return zrstream::kList | zrstream::kDatabaseEvent;
  return kind;
}

// The cast is unchecked: the kind in an operation's table must agree with the real type of the
// member. A null member must be dealt with before this is called, since the result is a reference.
template <typename T>
T& As(void* member) {
  return *static_cast<T*>(member);
}

}  // namespace

ZrJobAdapter::~ZrJobAdapter() = default;

int ZrJobAdapter::StreamW(unsigned short kind, void* member, ZrShellOperation* operation) {
  using namespace zrstream;
  member = Deref(kind, member);
  kind = MapShortForms(kind);
  if (kind < 256) return PutData(member, static_cast<char>(kind), 1);
  if ((kind & kList) != 0) return PutDataLList(As<ZrLList>(member), kind & ~kList);
  // A missing lock or watch request writes the default one, and a missing
  // parameter set (the defaults) an empty one, so that the receiver always
  // gets an object.
  static const ZrLockSpec kDefaultLock;
  static const ZrWatchSpec kDefaultWatch;
  switch (kind) {
    case kMemFile: {
      // A member without an image writes an empty one.
      MemFile empty;
      MemFile& file = member != nullptr ? As<MemFile>(member) : empty;
      return PutDataMf(file, static_cast<uint32_t>(file.GetSize()), 0);
    }
    case kPersClassBuffer: return PutDataBuf(As<ZrPersClassBuffer>(member));
    case kLockSpec: return PutData(member != nullptr ? As<ZrLockSpec>(member) : kDefaultLock);
    case kDepthMode: return PutData(As<ZrDepthMode>(member));
    case kParameterSet: {
      ZrParameterSet empty;
      return PutData(member != nullptr ? As<ZrParameterSet>(member) : empty);
    }
    case kFileInfo: return PutDataFI(As<ZrFileInfo>(member));
    case kClientId: return PutDataCID(As<ZrClientId>(member));
    case kObjectState: return PutDataOStat(As<ZrObjectState>(member));
    case kObjStateMaxLock: return PutDataOStat(As<ZrObjStateMaxLock>(member));
    case kObjStateLockEntry: return PutDataOStat(As<ZrObjStateLockEntry>(member));
    case kObjStateWatchEntry: return PutDataOStat(As<ZrObjStateWatchEntry>(member));
    case kObjStateLockList: return PutDataOStat(As<ZrObjStateLockList>(member));
    case kObjStateWatchList: return PutDataOStat(As<ZrObjStateWatchList>(member));
    case kObjStateObjectInfo: return PutDataOStat(As<ZrObjStateObjectInfo>(member));
    case kWatchSpec: return PutData(member != nullptr ? As<ZrWatchSpec>(member) : kDefaultWatch);
    case kNothing: return 0;
    case kReferenceCollection: return PutDataReferenceCollection(As<_ZrExecutableCollection>(member), operation);
    case kCollectionResult: return PutDataCollectionResult(As<_ZrExecutableCollection>(member), operation);
    case kBufCollectionRead: return PutDataPCBufCollection(As<ZrPCBufCollection>(member), 4);
    case kBufCollectionWrite: return PutDataPCBufCollection(As<ZrPCBufCollection>(member), 2);
    case kIndexedCollection:
      return PutDataIndexedCollection(As<_ZrIndexedExecutableCollection>(member), operation);
    case kIndexedCollectionResult:
      return PutDataIndexedCollectionResult(As<_ZrIndexedExecutableCollection>(member), operation);
    case kIndexDataStream: return PutDataStream(As<ZrIndexDataStream*>(member));
    case kDictVersInfo: return PutDataDictVersInfo(As<ZrDictVersInfo>(member));
    case kRecordIdentifier: return PutDataCRIdentifier(As<ZrRecordIdentifier>(member));
    case kDatabaseEvent: return PutDataDBEvent(*As<ZrDatabaseEvent*>(member));
    case kProcessInfoItem: return PutDataProcessInfoItem(*As<ZrProcessInfoItem*>(member));
    // A member without a description (an init without encryption) writes
    // none; the pointer is not made into a reference.
    case kEncryptionDesc: return PutEncryptionDesc(static_cast<const ZrEncryptionDesc*>(member));
    case kSealVerifyData: return PutSealVerifyData(As<ZrSealVerifyData>(member));
    default:
      ZARN_assert("\"unknown type\" && 0", "src\\zrshoper", 639);
      return -1;
  }
}

// The counterpart of StreamW, with the same order of tests. It makes no default objects: apart
// from kNothing, a value needs an existing object to be read into, and a null one ends the call
// before anything is taken from the stream.
int ZrJobAdapter::StreamR(unsigned short kind, void* member, ZrShellOperation* operation) {
  using namespace zrstream;
  member = Deref(kind, member);
  // A value is read into an object the member names.
  if (member == nullptr && kind != zrstream::kNothing) return -2002;
  if (kind < 256) return GetData(member, static_cast<char>(kind), 1);
  kind = MapShortForms(kind);
  if ((kind & kList) != 0) return GetDataLList(As<ZrLList>(member), kind & ~kList);
  switch (kind) {
    case kMemFile: {
      // GetDataMf reports a length here that nobody needs, as the file knows its own size.
      uint32_t length = 0;
      return GetDataMf(As<MemFile>(member), length, 0);
    }
    case kPersClassBuffer: return GetDataBuf(As<ZrPersClassBuffer>(member));
    case kLockSpec: return GetData(As<ZrLockSpec>(member));
    case kDepthMode: return GetData(As<ZrDepthMode>(member));
    case kParameterSet: return GetData(As<ZrParameterSet>(member));
    case kFileInfo: return GetDataFI(As<ZrFileInfo>(member));
    case kClientId: return GetDataCID(As<ZrClientId>(member));
    case kObjectState: return GetDataOStat(As<ZrObjectState>(member));
    case kObjStateMaxLock: return GetDataOStat(As<ZrObjStateMaxLock>(member));
    case kObjStateLockEntry: return GetDataOStat(As<ZrObjStateLockEntry>(member));
    case kObjStateWatchEntry: return GetDataOStat(As<ZrObjStateWatchEntry>(member));
    case kObjStateLockList: return GetDataOStat(As<ZrObjStateLockList>(member));
    case kObjStateWatchList: return GetDataOStat(As<ZrObjStateWatchList>(member));
    case kObjStateObjectInfo: return GetDataOStat(As<ZrObjStateObjectInfo>(member));
    case kWatchSpec: return GetData(As<ZrWatchSpec>(member));
    case kNothing: return 0;
    case kReferenceCollection: return GetDataReferenceCollection(As<_ZrExecutableCollection>(member), operation);
    case kCollectionResult: return GetDataCollectionResult(As<_ZrExecutableCollection>(member), operation);
    case kBufCollectionRead: return GetDataPCBufCollection(As<ZrPCBufCollection>(member), 4);
    case kBufCollectionWrite: return GetDataPCBufCollection(As<ZrPCBufCollection>(member), 2);
    case kIndexedCollection:
      return GetDataIndexedCollection(As<_ZrIndexedExecutableCollection>(member), operation);
    case kIndexedCollectionResult:
      return GetDataIndexedCollectionResult(As<_ZrIndexedExecutableCollection>(member), operation);
    case kIndexDataStream: {
      ZrIndexDataStream* stream = nullptr;
      const int result = GetDataStream(stream);
      // The new stream is stored only after a good read; on failure the member's pointer stays as
      // it was.
      if (result >= 0) As<ZrIndexDataStream*>(member) = stream;
      return result;
    }
    case kDictVersInfo: return GetDataDictVersInfo(As<ZrDictVersInfo>(member));
    // Here and for events, process items and seal data, the reader takes the whole list while
    // StreamW takes a single element. The member passed in must therefore be the list object for
    // these kinds.
    case kRecordIdentifier: return GetDataCRIdentifier(As<ZrRecordIdentifierList>(member));
    case kDatabaseEvent: return GetDataDBEvent(As<ZrDatabaseEventList>(member));
    case kProcessInfoItem: return GetDataProcessInfoItem(As<ZrProcessInfoList>(member));
    case kEncryptionDesc: return GetEncryptionDesc(As<ZrEncryptionDesc>(member));
    case kSealVerifyData: return GetSealVerifyData(As<ZrSealVerifyDataList>(member));
    default:
      ZARN_assert("\"unknown type\" && 0", "src\\zrshoper", 737);
      return -1;
  }
}
