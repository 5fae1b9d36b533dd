// ZrZarnComJob: the typed codec of request and reply bodies. The sender
// puts values into a job one after another; the receiver gets them back in
// the same order. Values are the type manager's stored images in format 1,
// without tags or padding; several members change their form with the
// partner's protocol version. Codec and job own each other.
#ifndef ZRZARNCOMJOB_H
#define ZRZARNCOMJOB_H

#include <cstdint>

#include "zrjobadapter.h"

class ZrBufInfo;
class _ZrExecutableReference;
class ZrComReg;
class ZrCommJob;
class ZrObjId;
class ZrRef;
class ZrTypeMgr;

// What the codec needs of the communication that made its job: the
// partner's 16-bit protocol version (0 before a connection) and the
// database session.
class ZrCommPartner {
 public:
  virtual ~ZrCommPartner();
  virtual uint16_t ServerVersion() = 0;
  virtual ZrBase* GetBase() = 0;
};

// Partner versions at which a body form changes.
namespace zrpeer {
constexpr uint16_t kDepthWord = 10;         // depth modes as words, lock depth as a word
constexpr uint16_t kLockThird = 51;         // the lock request's third value
constexpr uint16_t kObjectStateLists = 52;  // watch lists, object information, max lock extras
constexpr uint16_t kClientIdFirst = 54;     // the client id's first word
constexpr uint16_t kQueryFlags = 59;        // the query's flag byte
constexpr uint16_t kBufferWord = 0x502;     // the buffer word; older partners: query flag 2
constexpr uint16_t kBufferObjId = 0x602;    // the buffer's object identifier
constexpr uint16_t kWatchReference = 0x605; // the watch target as a reference
constexpr uint16_t kFileInfoRev1 = 0x609;
constexpr uint16_t kQueryAllFlags = 0x60B;  // every query flag bit
constexpr uint16_t kFileInfoRev2 = 0x610;
constexpr uint16_t kRootBlockInfo = 0x800;
constexpr uint16_t kFileInfoRev3 = 0x805;
constexpr uint16_t kEventTime = 0x954;      // the database event's date-time
constexpr uint16_t kCurrent = 0x956;        // what this release announces
}  // namespace zrpeer

// The request job that the kernel's served objects receive (ZrComReg::Serve):
// the codec of a received request.
class job {
 public:
  virtual ~job();
};

class ZrZarnComJob : public ZrJobAdapter, public job {
 public:
  // The longest encryption description chain that is read.
  static const int kMaxDescChain = 16;
  // Values up to this size go through the scratch area when the memory
  // file cannot give them one stretch.
  static const uint32_t kScratchSize = 100;

  // Binds to the job (which then owns the codec, and the codec the job).
  ZrZarnComJob(ZrCommJob* job, ZrTypeMgr* typeMgr, ZrCommPartner* partner);

  ZrCommJob* GetJob() const { return job_; }
  // A kept codec serves a communication again (its job made new apart).
  void Rebind(ZrTypeMgr* typeMgr, ZrCommPartner* partner) {
    typeMgr_ = typeMgr;
    partner_ = partner;
  }
  // 1 when the job's communication has an active secure session keyed
  // through the TLS key service (zrcommsecure.cpp).
  int IsSecureChannel() override;
  ZrCommPartner* GetPartner() const { return partner_; }
  ZrTypeMgr* GetTypeMgr() const { return typeMgr_; }
  uint16_t PeerVersion() const;
  // The routing fields from a registered object (its service kind and
  // registration number) and the operation code; returns sc.
  uint16_t SetHeader(const ZrComReg& object, uint16_t sc);

  uint32_t GetPos() override;
  int Read(uint32_t position, int32_t& value) override;
  int Read(uint32_t position, uint32_t& value) override;
  int Write(uint32_t position, int32_t value) override;
  int Write(uint32_t position, uint32_t value) override;
  int Skip(uint32_t count) override;
  using ZrJobAdapter::StreamR;
  using ZrJobAdapter::StreamW;

  int GetData(ZrParameterSet& parameters) override;
  int GetData(ZrDepthMode& depth) override;
  int GetData(ZrWatchSpec& watch) override;
  int GetData(ZrLockSpec& lock) override;
  int GetData(void* bytes, uint32_t count) override;
  int GetData(void* values, char type, uint32_t count) override;
  int PutData(ZrParameterSet& parameters) override;
  int PutData(ZrDepthMode depth) override;
  int PutData(const ZrWatchSpec& watch) override;
  int PutData(const ZrLockSpec& lock) override;
  int PutData(const void* bytes, uint32_t count) override;
  int PutData(const void* values, char type, uint32_t count) override;
  int GetDataMf(MemFile& file, uint32_t& length, uint32_t position) override;
  int PutDataMf(MemFile& file, uint32_t length, uint32_t position) override;
  int GetDataBuf(ZrPersClassBuffer& buffer) override;
  int PutDataBuf(ZrPersClassBuffer& buffer) override;
  int GetDataQry(ZrBase* base, const ZrClassId& classId, ZrGenericQuery*& query) override;
  int PutDataQry(ZrQuery* query) override;
  int GetDataFI(ZrFileInfo& info) override;
  int PutDataFI(ZrFileInfo& info) override;
  int GetDataCID(ZrClientId& id) override;
  int PutDataCID(const ZrClientId& id) override;
  int GetDataOStat(ZrObjStateObjectInfo& state) override;
  int GetDataOStat(ZrObjStateWatchList& state) override;
  int GetDataOStat(ZrObjStateLockList& state) override;
  int GetDataOStat(ZrObjStateWatchEntry& state) override;
  int GetDataOStat(ZrObjStateLockEntry& state) override;
  int GetDataOStat(ZrObjStateMaxLock& state) override;
  int GetDataOStat(ZrObjectState& state) override;
  int PutDataOStat(ZrObjStateObjectInfo& state) override;
  int PutDataOStat(ZrObjStateWatchList& state) override;
  int PutDataOStat(ZrObjStateLockList& state) override;
  int PutDataOStat(ZrObjStateWatchEntry& state) override;
  int PutDataOStat(ZrObjStateLockEntry& state) override;
  int PutDataOStat(ZrObjStateMaxLock& state) override;
  int PutDataOStat(ZrObjectState& state) override;
  int GetDataStream(ZrIndexDataStream*& stream) override;
  int PutDataStream(ZrIndexDataStream* stream) override;
  int GetDataReferenceCollection(_ZrExecutableCollection& collection, ZrShellOperation* operation) override;
  int PutDataReferenceCollection(_ZrExecutableCollection& collection, ZrShellOperation* operation) override;
  int GetDataIndexedCollection(_ZrIndexedExecutableCollection& collection, ZrShellOperation* operation) override;
  int PutDataIndexedCollection(_ZrIndexedExecutableCollection& collection, ZrShellOperation* operation) override;
  int GetDataCollectionResult(_ZrExecutableCollection& collection, ZrShellOperation* operation) override;
  int PutDataCollectionResult(_ZrExecutableCollection& collection, ZrShellOperation* operation) override;
  int GetDataIndexedCollectionResult(_ZrIndexedExecutableCollection& collection,
                                     ZrShellOperation* operation) override;
  int PutDataIndexedCollectionResult(_ZrIndexedExecutableCollection& collection,
                                     ZrShellOperation* operation) override;
  int GetDataPCBufCollection(ZrPCBufCollection& collection, uint16_t mode) override;
  int PutDataPCBufCollection(ZrPCBufCollection& collection, uint16_t mode) override;
  int GetDataLList(ZrLList& list, unsigned short kind) override;
  int PutDataLList(ZrLList& list, unsigned short kind) override;
  int GetDataDictVersInfo(ZrDictVersInfo& info) override;
  int PutDataDictVersInfo(const ZrDictVersInfo& info) override;
  int GetRawBuffer(ZrRawBuffer& buffer) override;
  int PutRawBuffer(const ZrRawBuffer& buffer) override;
  int GetEncryptionKey(ZrEncryptionKey& key) override;
  int PutEncryptionKey(const ZrEncryptionKey& key) override;
  int GetEncryptionDesc(ZrEncryptionDesc& desc) override;
  int PutEncryptionDesc(const ZrEncryptionDesc* desc) override;
  int GetDataCRIdentifier(ZrRecordIdentifierList& list) override;
  int PutDataCRIdentifier(ZrRecordIdentifier& item) override;
  int GetDataDBEvent(ZrDatabaseEventList& list) override;
  int PutDataDBEvent(ZrDatabaseEvent& event) override;
  int GetDataProcessInfoItem(ZrProcessInfoList& list) override;
  int PutDataProcessInfoItem(ZrProcessInfoItem& item) override;
  int GetSealVerifyData(ZrSealVerifyDataList& list) override;
  int PutSealVerifyData(ZrSealVerifyData& item) override;
  ZrBase* GetBase() override;
  // Detaches from the job and deletes it.
  ~ZrZarnComJob() override;
  int GetData(ZrLockSpec*& lock, ZrWatchSpec*& watch) override;
  int PutData(const ZrLockSpec* lock, const ZrWatchSpec* watch) override;

  // The watched object of a watch: its 32-bit object number toward partners
  // before 0x605, from 0x605 the whole reference.
  int WriteWatchTarget(const ZrRef& target);
  int ReadWatchTarget(ZrRef& target);

  // The GetDataMf form into an empty memory file; when the bytes are the
  // rest of the job the two memory files are exchanged. -2993 when the
  // target is not empty.
  int StealDataMf(MemFile& file, uint32_t& length);

  // A count read from the body: -2504 when `count` entries of at least
  // `entryMinimum` bytes each need more than the body has left.
  int CheckCount(uint64_t count, uint32_t entryMinimum) const;

  // Runs of values that a request or reply always carries together, written
  // or read as PutData and GetData would one after the other, with the same
  // result: a run of fixed-width values (the plain integers, identifiers and
  // references, one value each, and raw bytes when writing) that fits the
  // file's room, or is there whole, moves in one stretch; any other run
  // goes value by value.
  static const char kRawBytes = -1;  // a PutValue of `bytes` raw bytes
  struct PutValue {
    const void* value;
    char type;
    uint32_t bytes;  // kRawBytes only
  };
  struct GetValue {
    void* value;
    char type;
  };
  int PutValues(const PutValue* values, int count);
  int GetValues(const GetValue* values, int count);
  // The same for a run of fixed-width values whose types the caller names
  // when it is compiled (plain integers, identifiers and references): the
  // result, bytes and moves of PutValues and GetValues over that run, with
  // the widths and image routines fixed instead of looked up per value.
  // Instantiated in the codec's source for the runs of the load request
  // and its reply.
  template <char... Types, typename... Values>
  int PutRun(const Values*... values);
  template <char... Types, typename... Values>
  int GetRun(Values*... values);
  // GetRun, and with it the four bytes behind the run when they are there
  // and all zero (`passed` tells), as Skip would pass them: the run and
  // those bytes in one stretch. Otherwise the run alone, as GetRun reads it.
  // Instantiated for the load request's flags, reference and empty tail.
  template <char... Types, typename... Values>
  int GetRunAndZeroDWord(bool& passed, Values*... values);
  // A run of at most kLongestHead values, then the object buffer, written
  // as PutValues and PutDataBuf would one after the other, with the same
  // result; the buffer's image then joins the run.
  static const int kLongestHead = 4;
  int PutValuesAndBuf(const PutValue* head, int count, ZrPersClassBuffer& buffer);
  // A run of fixed-width values as GetRun names them, then the object
  // buffer, read as GetRun and GetDataBuf would one after the other, with
  // the same result, bytes and moves; from a peer that sends the buffer's
  // identifier, the run and the buffer's head are read as one run when
  // they are there whole. Instantiated for the load reply's head.
  template <char... Types, typename... Values>
  int GetRunAndBuf(ZrPersClassBuffer& buffer, Values*... values);
  // PutValuesAndBuf over a run that PutRun names, with the same result,
  // bytes and moves; toward a peer that takes the buffer's identifier the
  // run, the buffer's head and its image are written as one stretch with
  // the widths fixed where the file has room for them. Instantiated for the
  // load reply's head.
  template <char... Types, typename... Values>
  int PutRunAndBuf(ZrPersClassBuffer& buffer, const Values*... values);

 private:
  friend class ZrCommJob;
  // 0 when `count` bytes can be read now, else -2503 or -2504.
  int CanRead(uint32_t count) const;
  int CanWrite() const;
  // The body's next `count` bytes, for writing, growing the file; the
  // file's position is left past them.
  unsigned char* Reserve(uint32_t count);
  // Moves the cursor and the file's position on by `count` bytes.
  void Advance(uint32_t count);
  // Moves the cursor on where the file's position already is.
  void Passed(uint32_t count);
  int ReadWord(uint16_t& value) { return GetData(&value, 5, 1); }
  int WriteWord(uint16_t value) { return PutData(&value, 5, 1); }
  int ReadDWord(uint32_t& value) { return GetData(&value, 6, 1); }
  int WriteDWord(uint32_t value) { return PutData(&value, 6, 1); }
  // A byte's image is the byte itself at every format: it goes as one raw
  // byte, under the same reading and writing rules, without the type
  // manager's dispatch.
  int ReadByte(unsigned char& value) { return ZrZarnComJob::GetData(&value, uint32_t{1}); }
  int WriteByte(unsigned char value) { return ZrZarnComJob::PutData(&value, uint32_t{1}); }
  int CopyOut(MemFile& file, uint32_t count, uint32_t position);
  // CopyOut of `count` bytes that CanRead found there.
  int CopyOutReadable(MemFile& file, uint32_t count, uint32_t position);
  // GetDataBuf once the buffer's head is read from a job being read (the
  // cursor past it): the checks of the length, the image of `length` bytes
  // behind the prefix, then the data length, identifier and, when the peer
  // sent it, the word; the file's position is left at the cursor whatever
  // the result.
  int TakeImage(ZrPersClassBuffer& buffer, ZrBufInfo& info, const uint32_t* word, const ZrObjId& id,
                uint32_t length);
  // The least stored size of one list element of the stream kind.
  uint32_t ElementMinimum(unsigned short kind) const;
  uint32_t BufferWord(const ZrBufInfo* info) const;
  uint32_t BufferEntryMinimum() const;
  void SetBufferWord(ZrBufInfo& info, uint32_t word) const;
  int ReadDescChain(ZrEncryptionDesc& first);
  int ReadOneDesc(ZrEncryptionDesc& desc);
  // The lock request's mode and depth, and its user mark when asked (writing)
  // or from partner 51 (reading).
  int WriteLock(const ZrLockSpec& lock, bool withUserMark);
  int ReadLock(ZrLockSpec& lock);
  // The data an operation attaches to one reference of its collection.
  int WriteEntryData(_ZrExecutableReference* element, int onServer);
  int ReadEntryData(_ZrExecutableReference* element, ZrShellOperation* operation, int onServer);

  ZrCommJob* job_;
  ZrTypeMgr* typeMgr_;
  ZrCommPartner* partner_;
  unsigned char scratch_[kScratchSize];
};

#endif
