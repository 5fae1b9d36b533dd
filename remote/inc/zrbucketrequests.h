// Bodies of the bucket requests (0x4001 to 0x4023) and of their replies,
// as pairs of writers and readers that the client's remote bucket and the
// server's bucket service share. `v` is the peer's protocol version: the
// server's when the client writes or reads, the client's when the server
// does. Values absent for a peer's version are neither written nor read.
//
// Compound values of the bodies:
//   search specification   byte type | dword count | count values of the type
//   search criteria group  word | short n | n search specifications
//   query list             each query (PutDataQry) | dword 0
//   delivered object       object id | short class number | object buffer,
//                          repeated without a count until the body ends
// The readers make every value they read (specification values with the
// type manager, query chains) and free them when they go.
#ifndef ZRBUCKETREQUESTS_H
#define ZRBUCKETREQUESTS_H

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "zrallset.h"
#include "zrcheckout.h"
#include "zrobjid.h"
#include "zrstring.h"
#include "zrwatch.h"

class ZrBase;
class ZrFootPrintList;
class ZrGenericQuery;
class ZrIndexDataStream;
class ZrLList;
class ZrPersClassBuffer;
class ZrQuery;
class ZrSecRef;
class ZrTransactionResource;
class ZrTypeMgr;
class ZrZarnComJob;

// Operation codes of the bucket requests.
namespace zrbucketop {
constexpr uint16_t kOpenIndexFile = 0x4001;
constexpr uint16_t kOpenIndexTree = 0x4002;
constexpr uint16_t kSeekRd = 0x4003;
constexpr uint16_t kStore = 0x4004;  // "BkStore"
constexpr uint16_t kDelete = 0x4005;  // "BkDelete"
constexpr uint16_t kQuery = 0x4006;
constexpr uint16_t kSubQuery = 0x4007;
constexpr uint16_t kRefreshRef = 0x4008;
constexpr uint16_t kSeekGet = 0x4009;
constexpr uint16_t kGet = 0x400A;  // "BkGet"
constexpr uint16_t kInsertIndex = 0x400B;
constexpr uint16_t kDeleteIndex = 0x400C;
constexpr uint16_t kCreateCru = 0x400D;  // "CRUCreate"
constexpr uint16_t kDeleteCru = 0x400E;  // "CRUDelete"
constexpr uint16_t kGetNum = 0x400F;
constexpr uint16_t kSearchGet = 0x4010;
constexpr uint16_t kSearchIndex = 0x4011;
constexpr uint16_t kSelectRange = 0x4012;
constexpr uint16_t kSubRefQuery = 0x4013;
constexpr uint16_t kCStore = 0x4014;  // the client object's bucket batch
constexpr uint16_t kLockWatch = 0x4015;
constexpr uint16_t kUnLockWatch = 0x4016;
constexpr uint16_t kSetFilter = 0x4017;
constexpr uint16_t kTransmit = 0x4018;  // the client object's bucket batch
constexpr uint16_t kLookup = 0x4019;
constexpr uint16_t kConvert = 0x4020;
constexpr uint16_t kFootPrint = 0x4021;
constexpr uint16_t kCheckOut = 0x4022;
constexpr uint16_t kUnCheck = 0x4023;
}  // namespace zrbucketop

// Peer versions at which a bucket body changes.
namespace zrbucketv {
constexpr uint16_t kSeekModeWord = 0x00A;   // seek mode as word; SeekGet's count; BkGet's further objects
constexpr uint16_t kFilter = 0x00C;         // SetFilter; Query's cursor number
constexpr uint16_t kCheckOut = 0x033;       // Check Out, UnCheck
constexpr uint16_t kNoIndexFileReply = 0x035;  // OpenIndexFile's reply values end
constexpr uint16_t kSearchGet = 0x03D;
constexpr uint16_t kIndexService = 0x050;   // OpenIndexTree's service name
constexpr uint16_t kBufferWord = 0x502;     // a delivered buffer's word
constexpr uint16_t kGetResults = 0x503;     // BkGet's reply references and results
constexpr uint16_t kDeleteArgument = 0x50A; // BkDelete's 16-bit argument
constexpr uint16_t kIndexChange = 0x602;    // InsertIndex, DeleteIndex; a delivered buffer's id
constexpr uint16_t kSecondLockWatch = 0x60A;  // SeekGet's pair for the delivered objects
constexpr uint16_t kLookup = 0x60D;
constexpr uint16_t kSelectRange = 0x60E;
constexpr uint16_t kClassVersion = 0x613;   // RefreshRef's class version word
constexpr uint16_t kSecRefAsRef = 0x904;    // the secondary reference travels as a reference
constexpr uint16_t kOption = 0x955;         // SeekRd's and SeekGet's option word
}  // namespace zrbucketv

// The key area of SeekRd and SearchIndex on the server: a key length or
// capacity above it is refused with -2503 before any key byte is read.
constexpr uint32_t ZR_BUCKET_KEY_AREA = 256;
// The flag bits of SearchGet that deliver the objects found.
constexpr uint16_t ZR_SEARCH_DELIVERS = 0x800F;

// Whether bucket request `op` goes to a server of version v: true, or
// false with the code to answer at once (SearchGet, SelectRange, Lookup
// -2509; SetFilter, Check Out, UnCheck -2516; InsertIndex, DeleteIndex
// -2503).
bool ZrBucketRequestSent(uint16_t op, uint16_t v, int& result);

// A lock/watch pair as one value. The writer points at the caller's
// specifications; the reader reads into its own room and leaves null
// pointers for the absent ones.
struct ZrLockWatchPair {
  ZrLockWatchPair() = default;
  ZrLockWatchPair(const ZrLockWatchPair&) = delete;
  ZrLockWatchPair& operator=(const ZrLockWatchPair&) = delete;
  void Set(const ZrLockSpec* l, const ZrWatchSpec* w) {
    lock = const_cast<ZrLockSpec*>(l);
    watch = const_cast<ZrWatchSpec*>(w);
  }
  int Put(ZrZarnComJob* codec) const;
  int Get(ZrZarnComJob* codec);

  ZrLockSpec lockRoom;
  ZrWatchSpec watchRoom;
  ZrLockSpec* lock = nullptr;
  ZrWatchSpec* watch = nullptr;
};

// ---- Search specifications and criteria groups.

int ZrPutSrchSpecs(ZrZarnComJob* codec, const ZrSrchSpec* specs, uint32_t count);
int ZrPutSearchCriteria(ZrZarnComJob* codec, const ZrSearchCriteria* groups, uint32_t count);

// Search specifications read from a body; their values are freed with the
// list. A type that the type manager does not know gives -2503, a count
// whose values need more bytes than the body has left -2504, both before
// anything is made for the specification.
class ZrSrchSpecList {
 public:
  explicit ZrSrchSpecList(ZrTypeMgr* types) : types_(types) {}
  ~ZrSrchSpecList();
  ZrSrchSpecList(const ZrSrchSpecList&) = delete;
  ZrSrchSpecList& operator=(const ZrSrchSpecList&) = delete;
  // Reads `count` specifications after those read already.
  int Get(ZrZarnComJob* codec, uint32_t count);
  ZrSrchSpec* Data() { return specs_.empty() ? nullptr : specs_.data(); }
  uint32_t Size() const { return static_cast<uint32_t>(specs_.size()); }

 private:
  ZrTypeMgr* types_;
  std::vector<ZrSrchSpec> specs_;
};

// Search criteria groups read from a body (word, short n, n
// specifications each); the word of each group is kept beside it.
class ZrSearchCriteriaList {
 public:
  explicit ZrSearchCriteriaList(ZrTypeMgr* types) : types_(types) {}
  ZrSearchCriteriaList(const ZrSearchCriteriaList&) = delete;
  ZrSearchCriteriaList& operator=(const ZrSearchCriteriaList&) = delete;
  // -2504 for a count of groups that the body cannot hold.
  int Get(ZrZarnComJob* codec, uint32_t count);
  ZrSearchCriteria* Data() { return groups_.empty() ? nullptr : groups_.data(); }
  uint32_t Size() const { return static_cast<uint32_t>(groups_.size()); }
  const std::vector<uint16_t>& Words() const { return words_; }

 private:
  ZrTypeMgr* types_;
  std::vector<ZrSearchCriteria> groups_;
  std::vector<uint16_t> words_;
  std::vector<std::unique_ptr<ZrSrchSpecList>> specs_;
};

// ---- Query lists.

// Each query of the chain (linked through its next query), then dword 0.
int ZrPutQueryList(ZrZarnComJob* codec, ZrQuery* first);

// A query chain read from a body: queries until the dword 0 (the codec's
// -2005, the end of the list), each linked behind the one before; the
// chain is freed with the object.
class ZrQueryChain {
 public:
  ZrQueryChain() = default;
  ~ZrQueryChain();
  ZrQueryChain(const ZrQueryChain&) = delete;
  ZrQueryChain& operator=(const ZrQueryChain&) = delete;
  int Get(ZrZarnComJob* codec, ZrBase* base, const ZrClassId& classId);
  ZrQuery* First() const;
  uint32_t Count() const { return count_; }

 private:
  ZrGenericQuery* first_ = nullptr;
  uint32_t count_ = 0;
};

// ---- Delivered objects.

int ZrPutDeliveredObject(ZrZarnComJob* codec, const ZrObjId& id, int16_t classNumber, ZrPersClassBuffer& buffer);
// Reads the delivered objects up to the end of the body into buffers of
// the resource, each held there; `count` the number read.
int ZrGetDeliveredObjects(ZrZarnComJob* codec, ZrTransactionResource* resource, uint32_t& count);
// Reads one delivered object's buffer into the resource: the buffer it
// holds for the object, else a new one; the buffer is held there.
int ZrGetDeliveredBuffer(ZrZarnComJob* codec, ZrTransactionResource* resource, const ZrObjId& id);

// ---- Reference replies.

// The short count (for v from 0x00A) and the references; toward an older
// peer always one reference.
int ZrPutRefCountReply(ZrZarnComJob* codec, uint16_t v, int16_t count, const ZrRef* refs);
// The reader: `count` becomes 0 first; from 0x00A the count is read and
// that many references into `refs`, a count above `room` giving -2503
// with nothing written; from an older peer one reference is read (when
// there is room) and the count stays 0.
int ZrGetRefCountReply(ZrZarnComJob* codec, uint16_t v, int16_t room, int16_t& count, ZrRef* refs);
// A dword count and that many references (Query, SubQuery, Lookup).
int ZrPutRefList(ZrZarnComJob* codec, uint32_t count, const ZrRef* refs);
int ZrPutRefList(ZrZarnComJob* codec, ZrLList& refs);
// Appends to `refs`; -2504 for a count the body cannot hold.
int ZrGetRefList(ZrZarnComJob* codec, ZrLList& refs);

// ---- Index files, index trees and index entries.

struct ZrOpenIndexTreeRequest {
  ZrString indexName;
  uint8_t flag = 0;
  ZrString serviceName;  // from 0x050
};
int ZrPutOpenIndexTree(ZrZarnComJob* codec, uint16_t v, const ZrOpenIndexTreeRequest& body);
int ZrGetOpenIndexTree(ZrZarnComJob* codec, uint16_t v, ZrOpenIndexTreeRequest& body);

// InsertIndex and DeleteIndex: the index number, the key stream and the
// secondary reference (from 0x904 the reference it was made from, before
// it a data stream of its stored image).
struct ZrIndexEntryRequest {
  ZrIndexEntryRequest() = default;
  ~ZrIndexEntryRequest();
  ZrIndexEntryRequest(const ZrIndexEntryRequest&) = delete;
  ZrIndexEntryRequest& operator=(const ZrIndexEntryRequest&) = delete;
  int16_t indexNumber = 0;
  ZrIndexDataStream* key = nullptr;  // the caller's when writing, owned when read
  bool ownsKey = false;
};
int ZrPutIndexEntry(ZrZarnComJob* codec, uint16_t v, const ZrIndexEntryRequest& body, const ZrSecRef& secRef);
int ZrGetIndexEntry(ZrZarnComJob* codec, uint16_t v, ZrIndexEntryRequest& body, ZrSecRef& secRef);

// ---- Reading through a cursor.

struct ZrSeekRdRequest {
  uint32_t cursor = 0;
  int32_t offset = 0;
  int32_t mode = 0;
  uint32_t keyCapacity = 0;  // 0: no key wanted
  char direction = 0;
  uint16_t option = 0;  // from 0x955
};
int ZrPutSeekRd(ZrZarnComJob* codec, uint16_t v, const ZrSeekRdRequest& body);
// A key capacity above the key area gives -2503.
int ZrGetSeekRd(ZrZarnComJob* codec, uint16_t v, ZrSeekRdRequest& body);
int ZrPutSeekRdReply(ZrZarnComJob* codec, const ZrRef& ref, uint32_t keyCapacity, uint32_t keyLength,
                     const void* key);
// The key length read is the reply's; one above `keyCapacity` gives -2503
// and writes nothing into `key`.
int ZrGetSeekRdReply(ZrZarnComJob* codec, ZrRef& ref, uint32_t keyCapacity, uint32_t& keyLength, void* key);

struct ZrSeekGetRequest {
  uint32_t cursor = 0;
  int32_t offset = 0;
  int32_t mode = 0;
  int16_t count = 1;  // from 0x00A; older peers: 1
  ZrLockWatchPair first;
  ZrLockWatchPair delivered;  // from 0x60A
  uint16_t option = 0;        // from 0x955
};
int ZrPutSeekGet(ZrZarnComJob* codec, uint16_t v, const ZrSeekGetRequest& body);
int ZrGetSeekGet(ZrZarnComJob* codec, uint16_t v, ZrSeekGetRequest& body);

struct ZrSearchGetRequest {
  explicit ZrSearchGetRequest(ZrTypeMgr* types) : read(types) {}
  uint32_t cursor = 0;
  int16_t mode = 0;
  uint16_t flags = 0;
  const ZrSrchSpec* specs = nullptr;  // written
  int16_t specCount = 0;              // written
  ZrSrchSpecList read;                // read
  int16_t count = 0;
  ZrLockWatchPair pair;
};
int ZrPutSearchGet(ZrZarnComJob* codec, const ZrSearchGetRequest& body);
int ZrGetSearchGet(ZrZarnComJob* codec, ZrSearchGetRequest& body);

struct ZrSearchIndexRequest {
  uint32_t cursor = 0;
  int16_t mode = 0;
  uint32_t keyLength = 0;
  const void* key = nullptr;                          // written
  std::array<unsigned char, ZR_BUCKET_KEY_AREA> area;  // read
};
int ZrPutSearchIndex(ZrZarnComJob* codec, const ZrSearchIndexRequest& body);
// A key length above the key area gives -2503 before a key byte is read.
int ZrGetSearchIndex(ZrZarnComJob* codec, ZrSearchIndexRequest& body);

// SelectRange's range flags.
namespace zrrange {
constexpr uint32_t kLower = 0x1;
constexpr uint32_t kFirstSwitch = 0x2;
constexpr uint32_t kUpper = 0x4;
constexpr uint32_t kSecondSwitch = 0x8;
constexpr int kValueShift = 16;
}  // namespace zrrange
uint32_t ZrRangeFlags(bool lower, bool upper, uint16_t firstSwitch, uint16_t secondSwitch, uint16_t value);

struct ZrSelectRangeRequest {
  explicit ZrSelectRangeRequest(ZrTypeMgr* types) : lowRead(types), highRead(types) {}
  uint32_t cursor = 0;
  ZrClassId first;
  ZrClassId second;
  int16_t components = 0;
  uint32_t flags = 0;
  const ZrSrchSpec* low = nullptr;   // written
  const ZrSrchSpec* high = nullptr;  // written
  ZrSrchSpecList lowRead;            // read when bit 0
  ZrSrchSpecList highRead;           // read when bit 2
};
int ZrPutSelectRange(ZrZarnComJob* codec, const ZrSelectRangeRequest& body);
int ZrGetSelectRange(ZrZarnComJob* codec, ZrSelectRangeRequest& body);

struct ZrLookupRequest {
  explicit ZrLookupRequest(ZrTypeMgr* types) : read(types) {}
  uint32_t cursor = 0;
  int16_t mode = 0;
  const ZrSearchCriteria* groups = nullptr;  // written
  uint32_t groupCount = 0;                   // written
  ZrSearchCriteriaList read;                 // read
};
int ZrPutLookup(ZrZarnComJob* codec, const ZrLookupRequest& body);
int ZrGetLookup(ZrZarnComJob* codec, ZrLookupRequest& body);
// The client's reader: a count other than `groups` gives -2503 and writes
// nothing into `refs`.
int ZrGetLookupReply(ZrZarnComJob* codec, uint32_t groups, ZrRef* refs);

// ---- Queries. Each reader reads the pending rate before the queries and
// hands it to `rateSink` (the server's exception manager) when given.

struct ZrQueryRequest {
  uint32_t cursor = 0;  // from 0x00C
  ZrClassId first;
  ZrClassId second;
  uint32_t pendingRate = 0;
  ZrLockWatchPair pair;
  ZrQuery* queries = nullptr;  // written
  ZrQueryChain read;
};
using ZrRateSink = void (*)(ZrBase* base, uint32_t rate);
int ZrPutQuery(ZrZarnComJob* codec, uint16_t v, const ZrQueryRequest& body);
int ZrGetQuery(ZrZarnComJob* codec, uint16_t v, ZrQueryRequest& body, ZrBase* base, ZrRateSink rateSink);

struct ZrSubQueryRequest {
  ZrClassId first;
  ZrClassId second;
  uint32_t pendingRate = 0;
  ZrLockWatchPair pair;
  std::vector<ZrRef> refs;
  ZrQuery* queries = nullptr;  // written
  ZrQueryChain read;
};
int ZrPutSubQuery(ZrZarnComJob* codec, const ZrSubQueryRequest& body);
int ZrGetSubQuery(ZrZarnComJob* codec, ZrSubQueryRequest& body, ZrBase* base, ZrRateSink rateSink);

struct ZrSubRefQueryRequest {
  ZrClassId classId;
  uint32_t pendingRate = 0;
  ZrLockWatchPair pair;
  int16_t from = 0;
  int16_t to = 0;
  std::vector<ZrRef> refs;
  ZrQuery* queries = nullptr;  // written
  ZrQueryChain read;
};
int ZrPutSubRefQuery(ZrZarnComJob* codec, const ZrSubRefQueryRequest& body);
int ZrGetSubRefQuery(ZrZarnComJob* codec, ZrSubRefQueryRequest& body, ZrBase* base, ZrRateSink rateSink);
// One entry of SubRefQuery's reply: the flags and, with bit 2, the
// entry's new reference.
constexpr uint8_t ZR_QREF_NEW_REF = 0x4;
constexpr uint8_t ZR_QREF_DROPPED = 0x2;
struct ZrQRefReplyEntry {
  uint8_t flags = 0;
  ZrRef ref;
};
int ZrPutQRefReplyEntry(ZrZarnComJob* codec, const ZrQRefReplyEntry& entry);
int ZrGetQRefReplyEntry(ZrZarnComJob* codec, ZrQRefReplyEntry& entry);

struct ZrSetFilterRequest {
  uint32_t cursor = 0;
  ZrClassId first;
  ZrClassId second;
  uint32_t pendingRate = 0;
  uint16_t word = 0;
  ZrQuery* queries = nullptr;  // written; none removes the filter
  ZrQueryChain read;
};
int ZrPutSetFilter(ZrZarnComJob* codec, const ZrSetFilterRequest& body);
int ZrGetSetFilter(ZrZarnComJob* codec, ZrSetFilterRequest& body, ZrBase* base, ZrRateSink rateSink);

// ---- Objects and class-wide operations.

// RefreshRef's reply: the reference and, from 0x613, its class version.
int ZrPutRefreshReply(ZrZarnComJob* codec, uint16_t v, const ZrRef& ref);
int ZrGetRefreshReply(ZrZarnComJob* codec, uint16_t v, ZrRef& ref);

// The footprints of Foot Print and UnCheck: dword n, n pairs of references.
int ZrPutFootPrints(ZrZarnComJob* codec, ZrFootPrintList* list);
// -2504 for a count the body cannot hold, before anything is appended.
int ZrGetFootPrints(ZrZarnComJob* codec, ZrFootPrintList& list);
// The lock of Check Out and UnCheck: word mode, depth mode, char user mark.
int ZrPutCheckOutLock(ZrZarnComJob* codec, const ZrLockSpec* lock);
int ZrGetCheckOutLock(ZrZarnComJob* codec, ZrLockSpec& lock);
// The check-out record: date-time, string, string.
int ZrPutCheckOutRecord(ZrZarnComJob* codec, const ZrCheckOutRecord* record);
int ZrGetCheckOutRecord(ZrZarnComJob* codec, ZrCheckOutRecord& record);

// BkDelete: the reference, the depth mode and from 0x50A the argument.
struct ZrBkDeleteRequest {
  ZrRef ref;
  ZrDepthMode depth = FLAT;
  uint16_t argument = 1;
};
int ZrPutBkDelete(ZrZarnComJob* codec, uint16_t v, const ZrBkDeleteRequest& body);
int ZrGetBkDelete(ZrZarnComJob* codec, uint16_t v, ZrBkDeleteRequest& body);

#endif
