// ZrJobAdapter: the abstract job through which shell operations stream their
// parameters. The communication library's codec implements every value
// operation; the kernel gives StreamW and StreamR, which hand one member to
// the operation of its stream type code. The slot order is part of the
// interface between the kernel and the modules that implement it.
#ifndef ZRJOBADAPTER_H
#define ZRJOBADAPTER_H

#include <cstdint>

// Pairs a table of type codes with an abstract reader and writer for the members of a shell
// operation. StreamW and StreamR receive a code and an untyped member address, and the code is all
// that tells them what lies there. Derived classes supply the matching Put and Get calls, which
// move one value each, and may also address the body by position. What one side puts, the other
// has to get with the same codes in the same order. The value types are only declared ahead, so a
// user of this header does not pull in their definitions.
enum ZrDepthMode : int32_t;
// These classes appear below only as pointers or references, so incomplete types are enough; code
// that implements the calls needs their full headers.
class MemFile;
class ZrBase;
class ZrClassId;
class ZrClientId;
class ZrDatabaseEvent;
class ZrDatabaseEventList;
class ZrDictVersInfo;
class ZrEncryptionDesc;
class ZrEncryptionKey;
class ZrFileInfo;
class ZrGenericQuery;
class ZrIndexDataStream;
class ZrLList;
class ZrLockSpec;
class ZrObjectState;
class ZrObjStateLockEntry;
class ZrObjStateLockList;
class ZrObjStateMaxLock;
class ZrObjStateObjectInfo;
class ZrObjStateWatchEntry;
class ZrObjStateWatchList;
class ZrParameterSet;
class ZrPCBufCollection;
class ZrPersClassBuffer;
class ZrProcessInfoItem;
class ZrProcessInfoList;
class ZrQuery;
class ZrRawBuffer;
class ZrRecordIdentifier;
class ZrRecordIdentifierList;
class ZrSealVerifyData;
class ZrSealVerifyDataList;
class ZrShellOperation;
class ZrWatchSpec;
class _ZrExecutableCollection;
class _ZrIndexedExecutableCollection;

// Stream type codes: bits 0-11 the kind (below 256 a basic type of the type
// manager, 256 to 287 a composite), bit 12 a list of that kind, bits 13 and
// 14 a member that holds a pointer to the value.
namespace zrstream {
// Combined with a kind by OR: a list of record identifiers is 0x1000 | 283 = 0x111B.
constexpr unsigned short kList = 0x1000;
// With a pointer bit set, the member address leads to a pointer and not to the value. A lock
// specification held by pointer is 0x2000 | 258 = 0x2102.
constexpr unsigned short kPointer = 0x2000;
constexpr unsigned short kPointer2 = 0x4000;
// Mask before comparing kinds: 0x1005, a list of basic kind 5, is 4101 as a plain number and would
// pass for a composite, but masked it is 5.
constexpr unsigned short kKindMask = 0x0FFF;
constexpr unsigned short kMemFile = 256;
constexpr unsigned short kPersClassBuffer = 257;
constexpr unsigned short kLockSpec = 258;
constexpr unsigned short kDepthMode = 259;
constexpr unsigned short kParameterSet = 260;
constexpr unsigned short kFileInfo = 261;
constexpr unsigned short kClientId = 262;
constexpr unsigned short kObjectState = 263;
constexpr unsigned short kObjStateMaxLock = 264;
constexpr unsigned short kObjStateLockEntry = 265;
constexpr unsigned short kObjStateWatchEntry = 266;
constexpr unsigned short kObjStateLockList = 267;
constexpr unsigned short kObjStateWatchList = 268;
constexpr unsigned short kObjStateObjectInfo = 269;
constexpr unsigned short kWatchSpec = 270;
constexpr unsigned short kNothing = 271;
constexpr unsigned short kReferenceCollection = 273;
// Names the same C++ class as the kind before it, so the class alone cannot tell a collection from
// its result; the code has to.
constexpr unsigned short kCollectionResult = 274;
constexpr unsigned short kBufCollectionRead = 275;
constexpr unsigned short kBufCollectionWrite = 276;
constexpr unsigned short kIndexedCollection = 277;
constexpr unsigned short kIndexedCollectionResult = 278;
constexpr unsigned short kRecordIdentifierListShort = 279;
// ZrIndexKeyData::GetData answers to this same number, so a change here must be made there too.
constexpr unsigned short kIndexDataStream = 280;
constexpr unsigned short kDictVersInfo = 281;
constexpr unsigned short kDatabaseEventListShort = 282;
constexpr unsigned short kRecordIdentifier = 283;
constexpr unsigned short kDatabaseEvent = 284;
constexpr unsigned short kProcessInfoItem = 285;
constexpr unsigned short kEncryptionDesc = 286;
constexpr unsigned short kSealVerifyData = 287;
}  // namespace zrstream

class ZrJobAdapter {
 public:
  // Must be spelled out, because declaring the deleted copy constructor suppresses the implicit
  // default constructor that derived classes need.
  ZrJobAdapter() = default;
  ZrJobAdapter(const ZrJobAdapter&) = delete;
  ZrJobAdapter& operator=(const ZrJobAdapter&) = delete;

  virtual uint32_t GetPos() = 0;
  // Takes an explicit position, so a caller can keep a value of GetPos and come back to that
  // place.
  virtual int Read(uint32_t position, int32_t& value) = 0;
  virtual int Read(uint32_t position, uint32_t& value) = 0;
  // The overloads differ only in sign, so pass exactly int32_t or uint32_t; an unsigned long
  // argument is ambiguous and does not compile.
  virtual int Write(uint32_t position, int32_t value) = 0;
  virtual int Write(uint32_t position, uint32_t value) = 0;
  virtual int Skip(uint32_t count) = 0;
  // One member by its stream type code; -1 for an unknown kind.
  virtual int StreamW(unsigned short kind, void* member, ZrShellOperation* operation);
  // The member pointer is untyped, so a code that does not fit the member is not caught by the
  // compiler and would fill memory as the wrong type.
  virtual int StreamR(unsigned short kind, void* member, ZrShellOperation* operation);

  virtual int GetData(ZrParameterSet& parameters) = 0;
  virtual int GetData(ZrDepthMode& depth) = 0;
  virtual int GetData(ZrWatchSpec& watch) = 0;
  virtual int GetData(ZrLockSpec& lock) = 0;
  virtual int GetData(void* bytes, uint32_t count) = 0;
  virtual int GetData(void* values, char type, uint32_t count) = 0;
  virtual int PutData(ZrParameterSet& parameters) = 0;
  virtual int PutData(ZrDepthMode depth) = 0;
  virtual int PutData(const ZrWatchSpec& watch) = 0;
  virtual int PutData(const ZrLockSpec& lock) = 0;
  virtual int PutData(const void* bytes, uint32_t count) = 0;
  // The type is a single char: where char is signed, a code of 200 arrives as -56, so convert it
  // to unsigned char before comparing.
  virtual int PutData(const void* values, char type, uint32_t count) = 0;
  virtual int GetDataMf(MemFile& file, uint32_t& length, uint32_t position) = 0;
  virtual int PutDataMf(MemFile& file, uint32_t length, uint32_t position) = 0;
  virtual int GetDataBuf(ZrPersClassBuffer& buffer) = 0;
  virtual int PutDataBuf(ZrPersClassBuffer& buffer) = 0;
  // Reading needs a base and a class identifier that writing does not, and hands the query back
  // through the pointer reference.
  virtual int GetDataQry(ZrBase* base, const ZrClassId& classId, ZrGenericQuery*& query) = 0;
  virtual int PutDataQry(ZrQuery* query) = 0;
  virtual int GetDataFI(ZrFileInfo& info) = 0;
  virtual int PutDataFI(ZrFileInfo& info) = 0;
  virtual int GetDataCID(ZrClientId& id) = 0;
  virtual int PutDataCID(const ZrClientId& id) = 0;
  // The seven overloads are chosen by static type alone, so a caller holding a void pointer must
  // first cast it to the class belonging to its code, 263 to 269.
  virtual int GetDataOStat(ZrObjStateObjectInfo& state) = 0;
  virtual int GetDataOStat(ZrObjStateWatchList& state) = 0;
  virtual int GetDataOStat(ZrObjStateLockList& state) = 0;
  virtual int GetDataOStat(ZrObjStateWatchEntry& state) = 0;
  virtual int GetDataOStat(ZrObjStateLockEntry& state) = 0;
  virtual int GetDataOStat(ZrObjStateMaxLock& state) = 0;
  virtual int GetDataOStat(ZrObjectState& state) = 0;
  virtual int PutDataOStat(ZrObjStateObjectInfo& state) = 0;
  virtual int PutDataOStat(ZrObjStateWatchList& state) = 0;
  virtual int PutDataOStat(ZrObjStateLockList& state) = 0;
  virtual int PutDataOStat(ZrObjStateWatchEntry& state) = 0;
  virtual int PutDataOStat(ZrObjStateLockEntry& state) = 0;
  virtual int PutDataOStat(ZrObjStateMaxLock& state) = 0;
  virtual int PutDataOStat(ZrObjectState& state) = 0;
  virtual int GetDataStream(ZrIndexDataStream*& stream) = 0;
  virtual int PutDataStream(ZrIndexDataStream* stream) = 0;
  // The operation comes along because data attached to a reference depends on it:
  // ZrShellIndexMemberOperation, for one, makes ZrIndexKeyData in MakeData.
  virtual int GetDataReferenceCollection(_ZrExecutableCollection& collection, ZrShellOperation* operation) = 0;
  virtual int PutDataReferenceCollection(_ZrExecutableCollection& collection, ZrShellOperation* operation) = 0;
  virtual int GetDataIndexedCollection(_ZrIndexedExecutableCollection& collection, ZrShellOperation* operation) = 0;
  virtual int PutDataIndexedCollection(_ZrIndexedExecutableCollection& collection, ZrShellOperation* operation) = 0;
  virtual int GetDataCollectionResult(_ZrExecutableCollection& collection, ZrShellOperation* operation) = 0;
  virtual int PutDataCollectionResult(_ZrExecutableCollection& collection, ZrShellOperation* operation) = 0;
  virtual int GetDataIndexedCollectionResult(_ZrIndexedExecutableCollection& collection,
                                             ZrShellOperation* operation) = 0;
  virtual int PutDataIndexedCollectionResult(_ZrIndexedExecutableCollection& collection,
                                             ZrShellOperation* operation) = 0;
  virtual int GetDataPCBufCollection(ZrPCBufCollection& collection, uint16_t mode) = 0;
  virtual int PutDataPCBufCollection(ZrPCBufCollection& collection, uint16_t mode) = 0;
  // A ZrLList is built from an element size, not an element type, so the kind has to say what the
  // elements are.
  virtual int GetDataLList(ZrLList& list, unsigned short kind) = 0;
  virtual int PutDataLList(ZrLList& list, unsigned short kind) = 0;
  virtual int GetDataDictVersInfo(ZrDictVersInfo& info) = 0;
  virtual int PutDataDictVersInfo(const ZrDictVersInfo& info) = 0;
  virtual int GetRawBuffer(ZrRawBuffer& buffer) = 0;
  virtual int PutRawBuffer(const ZrRawBuffer& buffer) = 0;
  virtual int GetEncryptionKey(ZrEncryptionKey& key) = 0;
  virtual int PutEncryptionKey(const ZrEncryptionKey& key) = 0;
  virtual int GetEncryptionDesc(ZrEncryptionDesc& desc) = 0;
  virtual int PutEncryptionDesc(const ZrEncryptionDesc* desc) = 0;
  // Reading takes the list but writing takes one item; the same split holds for the events,
  // process items and seal data below.
  virtual int GetDataCRIdentifier(ZrRecordIdentifierList& list) = 0;
  virtual int PutDataCRIdentifier(ZrRecordIdentifier& item) = 0;
  virtual int GetDataDBEvent(ZrDatabaseEventList& list) = 0;
  virtual int PutDataDBEvent(ZrDatabaseEvent& event) = 0;
  // ZrProcessInfoList::Append owns the item even when it fails, so an implementation must not
  // delete an item it has passed on.
  virtual int GetDataProcessInfoItem(ZrProcessInfoList& list) = 0;
  virtual int PutDataProcessInfoItem(ZrProcessInfoItem& item) = 0;
  virtual int GetSealVerifyData(ZrSealVerifyDataList& list) = 0;
  virtual int PutSealVerifyData(ZrSealVerifyData& item) = 0;
  virtual ZrBase* GetBase() = 0;
  // Virtual, so deleting a job through this base also runs the derived destructor. It occupies a
  // slot itself, so moving it shifts the calls after it.
  virtual ~ZrJobAdapter();
  // A lock and a watch request together; a part the body lacks sets
  // its pointer to null.
  virtual int GetData(ZrLockSpec*& lock, ZrWatchSpec*& watch) = 0;
  // Kept behind the destructor, apart from the other PutData overloads; moving it up to join them
  // would change the slot order.
  virtual int PutData(const ZrLockSpec* lock, const ZrWatchSpec* watch) = 0;
  // Whether the job travels over a secure channel; no channel counts as
  // secure until the secure channel layer says so.
  virtual int IsSecureChannel() { return 0; }
};

#endif
