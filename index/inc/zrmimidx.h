// The B+-tree index service: the object the kernel drives for every B+-tree
// index of one database (module `index`, entries GetService/UngetService).
// It holds one session per database over a TransactionMIM, makes handles of
// open indexes (ZrMIMIndexSpec), builds the trees' key layouts from the
// kernel's index descriptions, answers the status queries, passes the
// transaction hooks on and maps engine results to kernel results once, on
// the way out. Data operations work in the view of the database's current
// transaction resource.
#ifndef ZRMIMIDX_H
#define ZRMIMIDX_H

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <map>
#include <string>
#include <typeinfo>
#include <vector>

#include "tmim.h"
#include "zridxcodes.h"
#include "zridxserv.h"
#include "zridxstr.h"
#include "zrimage.h"
#include "zrobjid.h"
#include "zrtypeimage.h"

// Codes of the index services.
#define ERR_ZR_NO_SESSION (-5101)
#define ERR_ZR_NO_SESSION_CONTEXT (-5102)
#define ERR_ZR_NO_SPEC (-5103)
#define ERR_ZR_NO_DATA_STREAM (-5104)
#define ERR_ZR_NO_CURSOR (-5106)
#define ERR_ZR_NO_SEARCH_KEY (-5107)
#define ERR_ZR_NO_EVAL_SPEC (-5113)
#define ERR_ZR_STATUS_KIND (-5114)
#define ERR_ZR_NO_UPDATE_DESCRIPTION (-5116)
#define ERR_ZR_INDEX_FILE_MISSING (-5121)

// An engine result as the kernel sees it.
int ZrMimMapResult(int result);

// The handle of one open index.
class ZrMIMIndexSpec final : public ZrIndexSpec {
 public:
  explicit ZrMIMIndexSpec(ZrIndexService* service) : ZrIndexSpec(service, 0) {}
  ~ZrMIMIndexSpec() override;
  unsigned short IsValid() override { return 1; }

  transaction_cru_t* cursor = nullptr;
  int16_t tree = -1;
  uint16_t changes = 0;
};

// The key range of a bucket cursor: the first and the last entry inside
// it (either may be missing: unbounded on that side).
struct ZrSelectRangeData {
  transaction_cru_t* lower = nullptr;
  transaction_cru_t* upper = nullptr;
};

// What the service keeps behind a bucket cursor (its `serviceCursor`): the
// transaction cursor, the step mode given at creation and the range. The
// cursor's position words hold the ordinal (position1), the entry count it
// was computed for (position2), the change counter of the handle's tree
// then (position3), the positioned flag (word1) and the ordinal-valid flag
// (word2).
struct ZrMimCursorState {
  transaction_cru_t* cursor = nullptr;
  int16_t stepMode = 0;
  ZrSelectRangeData* range = nullptr;
};

// The objects of one index for bulk key operations, by reference, each
// with an optional data stream (not owned). Member indexes tell objects
// apart by both identifier words, extent indexes by the low word alone.
class ZrIndexDataStreamContainerImpl : public ZrIndexDataStreamContainer {
 public:
  ZrIndexDataStreamContainerImpl(const ZrIndexSpec* spec, bool extent) : spec_(spec), extent_(extent) {}
  ~ZrIndexDataStreamContainerImpl() override;
  int AddData(const ZrRef& ref, ZrIndexDataStream* stream) override;
  int RemoveData(const ZrRef& ref, ZrIndexDataStream*& stream) override;
  int FindData(const ZrRef& ref, ZrIndexDataStream*& stream) override;
  ZrRef* GetData(unsigned long position) const override;
  ZrRef* GetData(const ZrRef& ref) const override;
  unsigned long GetNumData() const override { return static_cast<unsigned long>(entries_.size()); }
  const ZrIndexSpec* GetIndexSpec() const override { return spec_; }
  bool IsExtent() const { return extent_; }

 private:
  struct Entry {
    ZrRef* ref;
    ZrIndexDataStream* stream;
  };
  uint64_t Key(const ZrRef& ref) const;
  const ZrIndexSpec* spec_;
  bool extent_;
  std::vector<uint64_t> order_;
  std::map<uint64_t, Entry> entries_;
};

class ZrBPlusTreeIndexService : public ZrPositionalIndexService {
 public:
  ZrBPlusTreeIndexService();
  ~ZrBPlusTreeIndexService() override;

  int OpenSession(ZrIndexSessionContext* context) override;
  int CloseSession(ZrIndexSessionContext* context) override;
  int CreateIndex(const ZrString& name, ZrIndexOpenContext* context, ZrIndexSpec*& spec) override;
  int DeleteIndex(const ZrString& name, unsigned short forUpdate) override;
  int DeleteIndex(ZrIndexSpec*& spec) override;
  int OpenIndex(const ZrString& name, ZrIndexOpenContext* context, ZrIndexSpec*& spec) override;
  int CloseIndex(ZrIndexSpec*& spec) override;
  int IsIndexChanged(const ZrString& name, ZrIndexUpdateContext* context, unsigned short& changed) override;
  unsigned short IsSessionOpen() const override;
  unsigned short IsIndexOpen(const ZrIndexSpec* spec) const override;
  int GetNum(const ZrIndexSpec* spec) const override;
  int SetStatus() override;
  int GetStatus(const ZrIndexSpec* spec, unsigned short kind, ZrIndexStatus*& status,
                ZrIndexStatusRequest* request) const override;
  int InsertData(ZrIndexSpec* spec, ZrIndexDataStream* keys, ZrIndexDataStream* data) override;
  int DeleteData(ZrIndexSpec* spec, ZrIndexDataStream* keys, ZrIndexDataStream* data) override;
  int SearchKey(const ZrIndexSpec* spec, const ZrIndexDataStream* key, ZrRef& ref) override;
  int SearchData(const ZrIndexSpec* spec, const ZrIndexDataStream* key, const ZrRef& ref) override;
  int CompareKeys(const ZrIndexSpec* spec, const ZrIndexDataStream* left, const ZrIndexDataStream* right) override;
  int EvaluateIndex(const ZrIndexSpec* spec, ZrEvalIndexSpec* condition, float& estimate) override;
  int Flush() override;
  int Query(const ZrIndexSpec* spec, ZrQSpec* query) override;
  int DeleteKeys(ZrIndexSpec* spec, ZrIndexDataStreamContainer& container) override;
  int FindKeys(ZrIndexDataStreamContainer& container) override;
  int MakeDataContainer(const ZrIndexSpec* spec, ZrIndexDataStreamContainer*& container) override;
  int BeginTransaction(ZrTransactionResource* resource) override;
  int PrepareTransaction(ZrTransactionResource* resource) override;
  int CommitTransaction(ZrTransactionResource* resource) override;
  int AbortTransaction(ZrTransactionResource* resource) override;
  int DeleteTransaction(ZrTransactionResource* resource) override;
  unsigned short HasTransactions() const override { return 1; }
  unsigned short HasNestedTransaction() const override { return 1; }
  unsigned short HasTransactionCommit() const override { return 0; }
  unsigned short CanCollect() const override { return 0; }

  int MoveCursor(const ZrIndexSpec* spec, ZrLocalBucketCru* cursor, int32_t position, int mode,
                 ZrIndexDataStream* key, ZrIndexDataStream* data, int stepFlag) override;
  int ReadOn(const ZrIndexSpec* spec, ZrLocalBucketCru* cursor, ZrIndexEntryReader& reader) override;
  int MoveCursorByValue(const ZrIndexSpec* spec, ZrLocalBucketCru* cursor, int32_t position, int mode,
                        ZrIndexDataStream* key, ZrIndexDataStream* data) override;
  int SeekSearchKey(const ZrIndexSpec* spec, ZrLocalBucketCru* cursor, ZrMimIdxSearchKey* key, ZrRef& ref) override;
  int GetCursorKey(const ZrIndexSpec* spec, ZrLocalBucketCru* cursor, ZrIndexDataStream* key, ZrRef& ref) override;
  int SeekKey(const ZrIndexSpec* spec, ZrLocalBucketCru* cursor, const ZrIndexDataStream* key, ZrRef& ref) override;
  bool SeekKeyOnce(const ZrIndexSpec* spec, const ZrIndexDataStream* key, ZrRef& ref, int& result) override;
  int SelectRange(const ZrIndexSpec* spec, ZrLocalBucketCru* cursor, ZrIndexDataStream* lower,
                  ZrIndexDataStream* upper) override;
  int CreateCursor(int stepMode, const ZrIndexSpec* spec, ZrLocalBucketCru*& cursor) override;
  int DeleteCursor(ZrLocalBucketCru*& cursor) override;
  int CopyCursor(ZrLocalBucketCru* target, const ZrLocalBucketCru* source) override;
  int CompareCursors(const ZrLocalBucketCru* left, const ZrLocalBucketCru* right) override;
  int CheckCursorRange(ZrLocalBucketCru* range, ZrLocalBucketCru* cursor) override;
  // The key and the reference searched together (an extent index: the key
  // alone, as SeekKey).
  int SeekKeyAndRef(const ZrIndexSpec* spec, ZrLocalBucketCru* cursor, const ZrIndexDataStream* key,
                    const ZrRef& ref);
  // A range from the kernel's bound records: a bound is inclusive with the
  // equal bit of its operator word (the stream form takes both inclusive).
  int SelectRangeBounds(const ZrIndexSpec* spec, ZrLocalBucketCru* cursor, const ZrMimIdxSearchKey* lower,
                        const ZrMimIdxSearchKey* upper);
  // The longest piece of one ordinal move.
  static const int32_t kMaxStepPiece = 32767;

  TransactionMIM* GetManager() const { return manager_; }

  // Maintenance of one tree, with `progress` as the index file's I/O
  // callback meanwhile: the tree check and the conversion of its
  // duplicate lists into duplicate trees.
  int CheckTree(int tree, ZrIOCallback* progress) const;
  int ConvertDupListToTree(int tree, ZrIOCallback* progress) const;

  // The reference of an entry: an extent index keeps the object
  // identifier as key and the class identifier as data. Inline: a range
  // scan takes one for every row.
  static ZrRef EntryRef(bool extent, const unsigned char* key, uint32_t keyLength, const unsigned char* data,
                        uint32_t dataLength);
  // The same into `ref`, for a reference that is read whole soon after:
  // a stored one is written as one store of its first sixteen bytes and
  // one of the rest, so that the read takes it from the stores.
  static void LoadEntryRef(ZrRef& ref, bool extent, const unsigned char* key, uint32_t keyLength,
                           const unsigned char* data, uint32_t dataLength);
  // An extent index: flag bit 15 of the handle.
  static bool IsExtent(const ZrIndexSpec* spec);

  // The key layout of an index description: one descriptor, or a compound
  // header and its components; -2099 when the description gives none.
  static int BuildDescriptors(const ZrTypeMgr* types, ZrIndexMP* path, bool extent, std::vector<membdsc_t>& out);

 protected:
  // The database's current transaction resource (null: none).
  virtual ZrTransactionResource* Resource() const;
  // One piece of an ordinal move: `steps` entries (step mode 0 or 2) or
  // keys (step mode 1), negative backwards.
  virtual int StepPiece(transaction_cru_t& cursor, int32_t steps, int stepMode);

 private:
  int Map(int result) const;
  int OpenOrCreate(const ZrString& name, ZrIndexOpenContext* context, ZrIndexSpec*& spec, bool create);
  ZrMIMIndexSpec* Check(const ZrIndexSpec* spec, int& result) const;
  // The open tree's descriptors (5 first, all when there are more), its
  // status and, when asked, its name.
  int ReadDescriptors(const ZrMIMIndexSpec* own, std::vector<membdsc_t>& members, XTreeStatus& status,
                      std::string* name) const;
  // Maintenance with the caller's progress callback installed.
  template <typename Run>
  int WithProgress(ZrIOCallback* progress, Run run) const;
  // Walks the tree from its first entry while `left` is above 0.
  template <typename Visit>
  int Walk(ZrMIMIndexSpec* own, const unsigned long& left, Visit visit);

  int Move(const ZrIndexSpec* spec, ZrLocalBucketCru* handle, int32_t position, int mode, ZrIndexDataStream* key,
           ZrIndexDataStream* data, int stepMode);
  // The reference of the entry under `cursor` (found with `data`), the
  // stored key of an extent index put back into `key`.
  int LoadRef(const ZrMIMIndexSpec* own, transaction_cru_t& cursor, const ZrIndexDataStream* key,
              const unsigned char* data, uint32_t dataLength, ZrRef& ref);
  // The same for the entry of stored key `stored` (`storedLength` bytes).
  void LoadRef(const ZrMIMIndexSpec* own, const unsigned char* stored, uint32_t storedLength,
               const ZrIndexDataStream* key, const unsigned char* data, uint32_t dataLength, ZrRef& ref);
  // A seek on the cursor's own transaction cursor (made when missing).
  int SeekOn(ZrMIMIndexSpec* own, ZrLocalBucketCru* handle, uint32_t length, const unsigned char* bytes,
             uint32_t& dataLength, unsigned char* data, int mode);
  // Makes `target` a copy of `source` (null: frees `target`).
  int CopyOrFree(transaction_cru_t*& target, const transaction_cru_t* source);
  int SearchUpper(int tree, transaction_cru_t& cursor, const unsigned char* bound, uint32_t length);
  int SearchBelow(int tree, transaction_cru_t& cursor, const unsigned char* bound, uint32_t length);
  // The range of both SelectRange forms; a null key: no bound on that side.
  int SelectBounds(const ZrIndexSpec* spec, ZrLocalBucketCru* cursor, const unsigned char* low, uint32_t lowLength,
                   bool lowInclusive, const unsigned char* high, uint32_t highLength, bool highInclusive);
  // Frees the range record of a cursor and its two cursors.
  void DropRange(ZrMimCursorState& state);
  // A change made through a handle: its own counter and its tree's grow.
  void CountChange(ZrMIMIndexSpec* own);
  // The changes of a tree through any of its handles. A cursor's ordinal
  // holds while they stay as they were when it was computed: a handle's
  // own counter misses the changes of another handle of the tree, which
  // may leave the number of entries as it was (one in, one out).
  // Transactions on several threads change trees at once: the counters are
  // atomic and fixed in number, trees beyond it sharing one (a change of
  // one then only makes the other's cursors count again).
  // The end of a transaction level that held changes counts once for every
  // tree (the manager's view ends), and so does a file transaction's abort,
  // which takes the changes of its levels out of the committed trees.
  uint16_t TreeChanges(int tree) const {
    const uint16_t own =
        tree >= 0 ? treeChanges_[static_cast<size_t>(tree) % kTreeCounters].load(std::memory_order_relaxed) : 0;
    const uint32_t ends = manager_ != nullptr ? manager_->ViewEnds() + manager_->GetMIM().AbortCounter() : 0;
    return static_cast<uint16_t>(own + ends);
  }

  TransactionMIM* manager_ = nullptr;
  static constexpr size_t kTreeCounters = 256;
  std::array<std::atomic<uint16_t>, kTreeCounters> treeChanges_{};  // by tree number
};

// Every call of the service checks its handle: inline, so that a data
// entry pays no call for it. The handle's exact type (the class is final)
// costs less than a cast through the hierarchy.
inline ZrMIMIndexSpec* ZrBPlusTreeIndexService::Check(const ZrIndexSpec* spec, int& result) const {
  result = 0;
  ZrMIMIndexSpec* own = spec != nullptr && typeid(*spec) == typeid(ZrMIMIndexSpec)
                            ? static_cast<ZrMIMIndexSpec*>(const_cast<ZrIndexSpec*>(spec))
                            : nullptr;
  if (own == nullptr) result = ERR_ZR_NO_SPEC;
  else if (!IsSessionOpen()) result = ERR_ZR_NO_SESSION;
  else if (own->tree == -1 || own->cursor == nullptr) result = ERR_ZR_INDEX_NOT_OPEN;
  return result == 0 ? own : nullptr;
}

inline ZrRef ZrBPlusTreeIndexService::EntryRef(bool extent, const unsigned char* key, uint32_t keyLength,
                                               const unsigned char* data, uint32_t dataLength) {
  ZrRef ref;
  LoadEntryRef(ref, extent, key, keyLength, data, dataLength);
  return ref;
}

inline void ZrBPlusTreeIndexService::LoadEntryRef(ZrRef& ref, bool extent, const unsigned char* key,
                                                  uint32_t keyLength, const unsigned char* data,
                                                  uint32_t dataLength) {
  if (extent) {
    ZrObjId id;
    ZrClassId classId;
    if (keyLength > 0) ZrObjId::Load(&id, key, 0, 1);
    if (dataLength > 0) ZrClassId::Load(&classId, data, 0, 1);
    ref = ZrRef(id, 0, classId);
    return;
  }
  if (dataLength < kZrRefImageSize) {
    ref = ZrRef();
    return;
  }
  // The stored reference in the native order (format 0), read here as
  // ZrRef::Load reads it.
  static_assert((0 & kZrFormatIntOrderMask) != kZrFormatMsbFirst, "format 0 holds the words as they stand");
#if defined(__SSE2__)
  // A little-endian processor: the image's first ten bytes are the
  // identifier's words as memory holds them, and the database and class
  // number follow the identifier's room.
  static_assert(kZrObjIdImageBase == 0 && kZrObjIdImageLow == 4 && kZrObjIdImageHigh == 8 &&
                    kZrRefImageObjId == 0 && kZrRefImageClassNumber == kZrRefImageDatabase + 2 &&
                    offsetof(ZrRef, id) == 0 && offsetof(ZrObjIdLayout, low) == 4 &&
                    offsetof(ZrObjIdLayout, high) == 8 && offsetof(ZrRef, database) == 12 &&
                    offsetof(ZrRef, classId) == 14 && offsetof(ZrClassIdLayout, version) == 2,
                "the reference's first sixteen bytes in memory from its image");
  uint64_t words = 0;
  uint16_t high = 0;
  uint32_t tail = 0;  // the database and the class number
  std::memcpy(&words, data + kZrObjIdImageBase, sizeof words);
  std::memcpy(&high, data + kZrObjIdImageHigh, sizeof high);
  std::memcpy(&tail, data + kZrRefImageDatabase, sizeof tail);
  const __m128i first =
      _mm_set_epi64x(static_cast<long long>(uint64_t{high} | uint64_t{tail} << 32), static_cast<long long>(words));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&ref), first);
  ref.classId.version = 0;
#else
  uint32_t base = 0, low = 0;
  uint16_t high = 0, database = 0, number = 0;
  std::memcpy(&base, data + kZrRefImageObjId + kZrObjIdImageBase, sizeof base);
  std::memcpy(&low, data + kZrRefImageObjId + kZrObjIdImageLow, sizeof low);
  std::memcpy(&high, data + kZrRefImageObjId + kZrObjIdImageHigh, sizeof high);
  std::memcpy(&database, data + kZrRefImageDatabase, sizeof database);
  std::memcpy(&number, data + kZrRefImageClassNumber, sizeof number);
  ref = ZrRef(ZrObjId(base, low, high), database, ZrClassId(number, 0));
#endif
}

#endif
