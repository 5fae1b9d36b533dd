// The index service interface as the kernel drives it. Every index of a
// database belongs to an index service that a loadable module supplies
// (GetService/UngetService); the kernel calls it only through the virtual
// operations of ZrIndexService (and ZrPositionalIndexService for ordered
// cursors), whose slot order the modules depend on. An open index is a
// ZrIndexSpec that the service makes; the three context records carry what
// the kernel hands over for a session, an index open and a change test.
#ifndef ZRIDXSERV_H
#define ZRIDXSERV_H

#include <cstddef>
#include <cstdint>

#include "zrvarray.h"

class ADAM;
class BlkStateParam;
class ZrBase;
class ZrBaseLocation;
class ZrBkIdxSpecEntry;
class ZrEncryption;
class ZrEvalIndexSpec;
class ZrIndexDataStream;
class ZrIndexDataStreamContainer;
class ZrIndexMP;
class ZrIndexService;
class ZrIOCallback;
class ZrLocalBucketCru;
class ZrMimIdxSearchKey;
class ZrParameterSet;
class ZrPositionalIndexService;
class ZrQSpec;
class ZrRef;
class ZrStreamIndexService;
class ZrString;
class ZrTransactionResource;

// The status kind whose record gives a service's maximum key length.
const unsigned short ZR_INDEX_STATUS_KEY_LAYOUT = 3;
// The maximum key length of a service that gives no status.
const uint16_t ZR_INDEX_MAX_KEY_LENGTH = 254;

// A status record that a service makes for GetStatus; the caller owns it.
class ZrIndexStatus {
 public:
  explicit ZrIndexStatus(unsigned short kind) : kind_(kind) {}
  virtual ~ZrIndexStatus();
  unsigned short GetKind() const { return kind_; }

 private:
  unsigned short kind_;
};

// The key layout of an index (status kinds 0, 2 and 3).
class ZrIndexKeyStatus : public ZrIndexStatus {
 public:
  explicit ZrIndexKeyStatus(unsigned short kind) : ZrIndexStatus(kind) {}
  uint16_t keyWidth = 0;        // total width of the key
  uint16_t width = 0;           // width of the first member
  char type = 100;              // basic type of the first member (100: none)
  uint16_t parameter = 0;       // parameter of the first member
  uint16_t maxKeyLength = ZR_INDEX_MAX_KEY_LENGTH;
};

// What a status request names: word 0, a tree number or position, and a
// progress callback.
struct ZrIndexStatusRequest {
  uint32_t word = 0;
  uint32_t number = 0;
  void* progress = nullptr;
};

// The session context: the database first, then whether it is being
// created, the settings and open parameters the administration object
// supplies, and what the service needs of the database's data file: the
// file itself when the trees live in it, its status (a new index file
// takes the data file's format and creation stamp, which the file
// transaction manager checks), the location, the record I/O callback and,
// for a separate index file, the encryption. None of them is owned.
class ZrIndexSessionContext {
 public:
  ZrIndexSessionContext(ZrBase* base, uint16_t creating) : base(base), creating(creating) {}
  virtual ~ZrIndexSessionContext();
  // The settings' value of the name: 0, -2026 without it or without settings.
  virtual int FindParameter(const ZrString& name, const ZrString*& value) const;

  ZrBase* base;
  uint16_t creating;                            // non-zero while the database is created
  ZrParameterSet* settings = nullptr;           // session settings ("indexConvert2DupTree")
  const ZrParameterSet* parameters = nullptr;   // the open parameters
  ADAM* dataFile = nullptr;                     // only when the trees live in the data file
  const BlkStateParam* status = nullptr;        // the data file's status, when it exists
  ZrBaseLocation* location = nullptr;
  ZrIOCallback* ioCallback = nullptr;           // becomes a separate index file's callback
  ZrEncryption* encryption = nullptr;           // a separate index file's encryption
  // Trees in the data file: the block id of their file header record, as
  // the data file's root block keeps it (0: none made yet); a session that
  // makes the trees hands the new id back here.
  uint32_t treesHeader = 0;
};

// The open context: the index member path, the data length and the
// default number of cached nodes.
class ZrIndexOpenContext {
 public:
  ZrIndexOpenContext(ZrIndexMP* path, uint16_t dataLength, uint16_t cacheCount)
      : path(path), dataLength(dataLength), cacheCount(cacheCount) {}
  virtual ~ZrIndexOpenContext();
  // The parameters (its own, else those of the path): 0, -2026 without
  // them.
  virtual int FindParameter(const ZrString& name, const ZrString*& value) const;

  ZrIndexMP* path;
  uint16_t dataLength;
  uint16_t cacheCount;
  const ZrParameterSet* parameters = nullptr;  // of the index member path
};

// The change-test context: the index member path and its parameters.
class ZrIndexUpdateContext {
 public:
  explicit ZrIndexUpdateContext(ZrIndexMP* path) : path(path) {}
  virtual ~ZrIndexUpdateContext();
  virtual int FindParameter(const ZrString& name, const ZrString*& value) const;

  ZrIndexMP* path;
  const ZrParameterSet* parameters = nullptr;
};

// The context of the kernel's own calls: it carries no parameters.
class ZrCoreContext {
 public:
  virtual ~ZrCoreContext();
  // -2999.
  virtual int FindParameter(const ZrString& name, const ZrString*& value) const;
};

// One open index of a service; services derive their own.
class ZrIndexSpec {
 public:
  ZrIndexSpec(ZrIndexService* service, unsigned short indexNumber);
  // Service, index number and flags; no owner entry.
  ZrIndexSpec(const ZrIndexSpec& other);
  ZrIndexSpec& operator=(const ZrIndexSpec&) = delete;
  virtual ~ZrIndexSpec();
  // 0 here.
  virtual unsigned short IsValid();

  // The service's IsIndexOpen; 0 without a service.
  unsigned short IsOpen() const;
  ZrIndexService* GetService() const { return service_; }
  ZrBkIdxSpecEntry* GetOwnerEntry() const { return owner_; }
  void SetOwnerEntry(ZrBkIdxSpecEntry* entry) { owner_ = entry; }
  uint16_t GetIndexNumber() const { return indexNumber_; }
  void SetIndexNumber(uint16_t number) { indexNumber_ = number; }
  int16_t GetFlags() const { return flags_; }
  void SetFlags(int16_t flags) { flags_ = flags; }

 protected:
  ZrIndexService* service_;
  ZrBkIdxSpecEntry* owner_ = nullptr;  // the bucket's entry that holds the open-index handle
  uint16_t indexNumber_;
  int16_t flags_ = 0;                  // the service's
};

// The open-index handles a service keeps; the list owns them.
class ZrIndexSpecList : public ZrCList {
 public:
  ZrIndexSpecList();
  ~ZrIndexSpecList() override;
  // Deletes every open-index handle, then empties the list.
  int Clear() override;
  // Deletes the open-index handle at the position and removes it.
  int Delete(uint32_t index, int shrink) override;
  // Replaces (and deletes) the open-index handle at the position; a position
  // past the end appends.
  int Update(uint32_t index, const void* element) override;
  // Removes that pointer without deleting it; -502 when it is not listed.
  int Delete(const ZrIndexSpec* spec);
  int Append(ZrIndexSpec* spec);
  // The open-index handle at the position, null past the end.
  ZrIndexSpec* At(uint32_t index);
};

class ZrIndexService {
 public:
  ZrIndexService();
  // Slot 0.
  virtual ~ZrIndexService();
  virtual int OpenSession(ZrIndexSessionContext* context) = 0;
  virtual int CloseSession(ZrIndexSessionContext* context) = 0;
  virtual int CreateIndex(const ZrString& name, ZrIndexOpenContext* context, ZrIndexSpec*& spec) = 0;
  virtual int DeleteIndex(const ZrString& name, unsigned short forUpdate) = 0;
  // Deletes the open-index handle and sets it to null.
  virtual int DeleteIndex(ZrIndexSpec*& spec) = 0;
  virtual int OpenIndex(const ZrString& name, ZrIndexOpenContext* context, ZrIndexSpec*& spec) = 0;
  // Deletes the open-index handle and sets it to null.
  virtual int CloseIndex(ZrIndexSpec*& spec) = 0;
  virtual int IsIndexChanged(const ZrString& name, ZrIndexUpdateContext* context, unsigned short& changed) = 0;
  virtual unsigned short IsSessionOpen() const = 0;
  virtual unsigned short IsIndexOpen(const ZrIndexSpec* spec) const = 0;
  virtual int GetNum(const ZrIndexSpec* spec) const = 0;
  virtual int SetStatus() = 0;
  // Kind 3 gives a ZrIndexKeyStatus with the maximum key length.
  virtual int GetStatus(const ZrIndexSpec* spec, unsigned short kind, ZrIndexStatus*& status,
                        ZrIndexStatusRequest* request) const = 0;
  // -2028 when a unique key exists already.
  virtual int InsertData(ZrIndexSpec* spec, ZrIndexDataStream* keys, ZrIndexDataStream* data) = 0;
  virtual int DeleteData(ZrIndexSpec* spec, ZrIndexDataStream* keys, ZrIndexDataStream* data) = 0;
  virtual int SearchKey(const ZrIndexSpec* spec, const ZrIndexDataStream* key, ZrRef& ref) = 0;
  virtual int SearchData(const ZrIndexSpec* spec, const ZrIndexDataStream* key, const ZrRef& ref) = 0;
  virtual int CompareKeys(const ZrIndexSpec* spec, const ZrIndexDataStream* left,
                          const ZrIndexDataStream* right) = 0;
  virtual int EvaluateIndex(const ZrIndexSpec* spec, ZrEvalIndexSpec* condition, float& estimate) = 0;
  virtual int Flush() = 0;
  virtual int Query(const ZrIndexSpec* spec, ZrQSpec* query) = 0;
  virtual int DeleteKeys(ZrIndexSpec* spec, ZrIndexDataStreamContainer& container) = 0;
  virtual int FindKeys(ZrIndexDataStreamContainer& container) = 0;
  virtual int MakeDataContainer(const ZrIndexSpec* spec, ZrIndexDataStreamContainer*& container) = 0;
  virtual int BeginTransaction(ZrTransactionResource* resource) = 0;
  virtual int PrepareTransaction(ZrTransactionResource* resource) = 0;
  virtual int CommitTransaction(ZrTransactionResource* resource) = 0;
  virtual int AbortTransaction(ZrTransactionResource* resource) = 0;
  virtual int DeleteTransaction(ZrTransactionResource* resource) = 0;
  virtual unsigned short HasTransactions() const = 0;
  virtual unsigned short HasNestedTransaction() const = 0;
  virtual unsigned short HasTransactionCommit() const = 0;
  // Whether the service takes part when the administration object collects
  // the index work of its session.
  virtual unsigned short CanCollect() const = 0;
  virtual ZrPositionalIndexService* cast2ZrPositionalIndexService();
  virtual ZrStreamIndexService* cast2ZrStreamIndexService();

  ZrBase* GetBase() const { return base_; }
  // The transaction resource whose view of the indexes a call of this
  // thread on `base` reads and changes: that of the thread's current
  // transaction when it has one on the base, else the base's first one.
  // Each resource keeps the entries of its open levels in its own view.
  static ZrTransactionResource* ViewResource(ZrBase* base);
  // Set by the administration object right after the service is made.
  void SetBase(ZrBase* base) { base_ = base; }
  ZrIndexSpecList& GetOpenIndexes() { return openIndexes_; }

 protected:
  // Records a non-zero error as the base's last error (when there is a base).
  void SetLastErrorOnBase(int error);

  ZrBase* base_ = nullptr;
  ZrIndexSpecList openIndexes_;

 private:
  ZrIndexService(const ZrIndexService&) = delete;
  ZrIndexService& operator=(const ZrIndexService&) = delete;
};

// The receiver of the entries a cursor reads on: each entry's key and data
// as a step of the cursor would hand them; false ends the reading after
// that entry.
class ZrIndexEntryReader {
 public:
  virtual ~ZrIndexEntryReader() = default;
  virtual bool Entry(const unsigned char* key, uint32_t keyLength, const unsigned char* data,
                     uint32_t dataLength) = 0;
  // The entries of one stretch of an index page: `count` of them `stride`
  // bytes apart from `first`, each its key and then its data. `visited`
  // becomes the number of entries taken (when false, the last of them is
  // the one that ended the reading). Each goes to Entry unless a reader
  // takes the stretch in one pass.
  virtual bool Entries(const unsigned char* first, uint32_t count, uint32_t keyLength, uint32_t dataLength,
                       uint32_t stride, uint32_t& visited) {
    for (visited = 0; visited < count;) {
      const unsigned char* entry = first + static_cast<size_t>(visited) * stride;
      ++visited;
      if (!Entry(entry, keyLength, entry + keyLength, dataLength)) return false;
    }
    return true;
  }
};

// A service with ordered cursors on its indexes; the cursor handle is the
// kernel's bucket cursor.
class ZrPositionalIndexService : public ZrIndexService {
 public:
  ZrPositionalIndexService* cast2ZrPositionalIndexService() override;

  // Reads on from a positioned cursor as repeated moves by 1 would, in
  // one call: every entry after the cursor's goes to `reader` until it
  // answers false (0) or the index ends (-2005); the cursor stands on the
  // last entry handed over. -2999 when the service cannot read this
  // cursor so (the caller moves it instead); nothing was handed over then.
  virtual int ReadOn(const ZrIndexSpec*, ZrLocalBucketCru*, ZrIndexEntryReader&) { return -2999; }

  // Ordinal positioning: by position and mode (with the step flag), by
  // value, and by a search key record.
  virtual int MoveCursor(const ZrIndexSpec* spec, ZrLocalBucketCru* cursor, int32_t position, int mode,
                         ZrIndexDataStream* key, ZrIndexDataStream* data, int stepFlag) = 0;
  virtual int MoveCursorByValue(const ZrIndexSpec* spec, ZrLocalBucketCru* cursor, int32_t position, int mode,
                                ZrIndexDataStream* key, ZrIndexDataStream* data) = 0;
  virtual int SeekSearchKey(const ZrIndexSpec* spec, ZrLocalBucketCru* cursor, ZrMimIdxSearchKey* key,
                            ZrRef& ref) = 0;
  // The key and object reference under a cursor.
  virtual int GetCursorKey(const ZrIndexSpec* spec, ZrLocalBucketCru* cursor, ZrIndexDataStream* key,
                           ZrRef& ref) = 0;
  virtual int SeekKey(const ZrIndexSpec* spec, ZrLocalBucketCru* cursor, const ZrIndexDataStream* key,
                      ZrRef& ref) = 0;
  // Finds one key as SeekKey on a cursor of its own would, with the
  // search's state on the caller's stack: no cursor is made, dropped or
  // kept. False when the service cannot (the caller seeks on a cursor);
  // else `result` is what SeekKey would answer.
  virtual bool SeekKeyOnce(const ZrIndexSpec*, const ZrIndexDataStream*, ZrRef&, int&) { return false; }
  // Restricts the cursor to the range of a lower and/or upper key.
  virtual int SelectRange(const ZrIndexSpec* spec, ZrLocalBucketCru* cursor, ZrIndexDataStream* lower,
                          ZrIndexDataStream* upper) = 0;
  virtual int CreateCursor(int stepMode, const ZrIndexSpec* spec, ZrLocalBucketCru*& cursor) = 0;
  virtual int DeleteCursor(ZrLocalBucketCru*& cursor) = 0;
  virtual int CopyCursor(ZrLocalBucketCru* target, const ZrLocalBucketCru* source) = 0;
  virtual int CompareCursors(const ZrLocalBucketCru* left, const ZrLocalBucketCru* right) = 0;
  // 0 when the cursor lies within its range, else -2005.
  virtual int CheckCursorRange(ZrLocalBucketCru* range, ZrLocalBucketCru* cursor) = 0;
};

// A service that indexes text values rather than keys (the full-text
// service); it answers cast2ZrStreamIndexService with itself.
class ZrStreamIndexService : public ZrIndexService {
 public:
  ZrStreamIndexService* cast2ZrStreamIndexService() override { return this; }
};

// The module entries of an index service module.
extern "C" {
using ZrGetServiceEntry = ZrIndexService* (*)(int);
using ZrUngetServiceEntry = void (*)(ZrIndexService*);
}

#endif
