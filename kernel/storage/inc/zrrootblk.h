// The root block of a database: it owns the data file (a record store
// object) and the root record, which holds the file format, the surrogate
// counters, the ids of the database's internal records, the creation and
// conversion times, the dictionary names and versions, the parent base, the
// type-manager version and the build that wrote the file (zrrootformat.h).
// It opens and creates the data file with the configuration's settings,
// takes and releases the lock file, reads and checks the root record and
// follows the data file's transactions: a changed root record is written
// before a commit and reloaded after an abort. Also the status file
// "zarn.sts" of an unfinished database copy.
#ifndef ZRROOTBLK_H
#define ZRROOTBLK_H

#include <cstdint>

#include "transact.h"
#include "zrdate.h"
#include "zrdictvers.h"
#include "zrobjid.h"
#include "zrstring.h"
#include "zrtempsurrs.h"

class ADAM;
class ZrBase;
class ZrBaseLocation;
class ZrEncryption;
class ZrLockFileInfo;
class ZrLF_Apps;
class ZrRootBlock;

// The status file a database copy leaves in the database directory.
#define ZR_STATUS_FILE "zarn.sts"
#define ZR_STATUS_FILE_LINE "CopyDatabase from %s to %s\n"

// Bits of the root block's flag word.
const uint16_t ZR_ROOT_CREATED = 0x0001;        // set at creation and in running mode 0x0004
const uint16_t ZR_ROOT_OWN_FILE = 0x0004;       // the location marks a file of its own
const uint16_t ZR_ROOT_MASTER_DICT = 0x0008;    // the base is a master dictionary
const uint16_t ZR_ROOT_HAS_PARENT = 0x0010;     // the parent base name is set
const uint16_t ZR_ROOT_DICTIONARY = 0x0040;     // the base is a dictionary (or names none)
const uint16_t ZR_ROOT_NO_RECOVERY = 0x1000;    // recovery suppressed by a maintenance run
const uint16_t ZR_ROOT_MAY_RECREATE = 0x2000;   // a create may erase the file and create it again

// The internal-record slot that, in a database kept in one file, holds the
// block id of the index trees' file header record in the data file.
const uint16_t ZR_ROOT_TREES_HEADER_SLOT = 9;

class ZrRootBlock {
 public:
  static constexpr int kInternalRecords = 10;

  // The base's physical name; the type-manager version 5, the upper
  // counter StartOfTempSurrs() - 1, everything else cleared.
  explicit ZrRootBlock(ZrBase* base);
  ZrRootBlock(const ZrRootBlock&) = delete;
  ZrRootBlock& operator=(const ZrRootBlock&) = delete;
  // ReleaseDataFile.
  ~ZrRootBlock();

  // ---- The data file.
  int Open(const ZrBaseLocation& location, ZrEncryption* encryption);
  // The encryption of the data file changed (a re-encoding ended).
  void SetEncryption(ZrEncryption* encryption) { encryption_ = encryption; }
  int Create(uint32_t format, uint16_t typeMgrVersion, const ZrBaseLocation& location, ZrRootBlock* templ,
             ZrEncryption* encryption);
  // Unregisters the callback, closes and frees the data file and releases
  // the lock file; the close result mapped.
  int CloseDataFile();
  // Closes and frees the data file without mapping errors (the lock file
  // stays as it is).
  void ReleaseDataFile();

  // ---- The root record.
  // Reads and checks it; `highWater` receives the high-water mark.
  int Read(ZrObjId& highWater);
  // Writes it (0 without doing anything for a read-only base) inside a
  // file transaction of the base's internal transaction manager. Without
  // `synchronised` that transaction's commit may leave its entry to the
  // next synchronised one (ZrAutoTxn::CheckCoveredLater).
  int Write(const ZrObjId& highWater, bool synchronised = true);
  int Flush() { return Write(highWater_); }
  // The payload of the current layout, in and out. Load answers -2601 for
  // a newer format or build and -2602 for a wrong checksum; Store -2076
  // when the dictionary names leave no room (nothing is stored then).
  int LoadRecord(const unsigned char* payload, uint32_t length, int checkChecksum = 1);
  int StoreRecord(unsigned char* payload);
  // The older layouts (formats below 1296).
  int LoadOlderRecord(const unsigned char* payload, uint32_t length);
  int StoreOlderRecord(unsigned char* payload);
  // Format conversion on close (`keepConversionTime` leaves the time).
  int ConvertIndexes(int keepConversionTime = 0);
  int ReloadAfterAbort();
  // Whether the base's file transaction manager has a transaction open.
  bool TransactionRuns() const;
  int WriteIfChanged();
  int SetConvert2DupTree(uint16_t flag);

  // ---- Fields.
  int IsInternalRecord(uint32_t id) const;
  unsigned long NumInternalRecord() const { return kInternalRecords; }
  unsigned long GetInternalRecordId(unsigned n) const { return n < kInternalRecords ? internalIds_[n] : 0; }
  void SetInternalRecordId(unsigned n, uint32_t id) {
    if (n < kInternalRecords) internalIds_[n] = id;
  }
  // The high-water mark; the upper counter (first word cleared, changed
  // flag set); 0.
  int SetHighestSurr(const ZrObjId& id);
  int SetFirstUserSurr(const ZrObjId& id);
  int GetFirstUserSurr(ZrObjId& id) const;
  const ZrObjId& GetHighestSurr() const { return highWater_; }
  int GetDictionaryNames(ZrString& name, ZrString& path) const;
  int SetDictionaryNames(const ZrString& name, const ZrString& path);
  // -2078 below format 2323.
  int GetDictionaryId(ZrString& id, ZrString& address) const;
  int SetDictionaryId(const ZrString& id, const ZrString& address);
  void GetDataFileStatus(uint32_t& blockSize, uint32_t& recordHeaderSize) const;
  int FlushDataFile();
  int ShrinkMemory(int level);
  int ClearChanged();
  void RegisterTransactionCallback();
  static void SplitBuildNumber(uint32_t packed, uint16_t& a, uint16_t& b, uint16_t& c, uint16_t& d);

  // ---- The lock file (zrlockfile.cpp).
  int TakeLockFile();
  int ReleaseLockFile();
  // Writes the entries from the start of the open lock file; 0 or -2702.
  static int WriteLockFile(int fd, const ZrLockFileInfo* info);

  ADAM* GetDataFile() const { return dataFile_; }
  ZrBase* GetBase() const { return base_; }
  const ZrString& GetPhysicalName() const { return physicalName_; }
  uint32_t GetFormat() const { return format_; }
  uint32_t GetCompatFormat() const { return compatFormat_; }
  void SetFormat(uint32_t format, uint32_t compat) {
    format_ = format;
    compatFormat_ = compat;
  }
  uint16_t GetFlags() const { return flags_; }
  void SetFlags(uint16_t bits) { flags_ |= bits, changed_ = 1; }
  void ClearFlags(uint16_t bits) { flags_ &= static_cast<uint16_t>(~bits), changed_ = 1; }
  uint16_t GetTypeMgrVersion() const { return typeMgrVersion_; }
  uint32_t GetBuild() const { return build_; }
  void SetBuild(uint32_t build) { build_ = build; }
  uint16_t GetConvert2DupTree() const { return convert2DupTree_; }
  uint32_t GetChecksum() const { return checksum_; }
  uint16_t IsChanged() const { return changed_; }
  const ZrDateTime& GetCreationTime() const { return creationTime_; }
  const ZrDateTime& GetConversionTime() const { return conversionTime_; }
  // The conversion time doubles as the database's modification stamp: the
  // replicator switch sets it with every new stamp, so that the stamp is
  // stored with the root record and found again by the next opening.
  void SetConversionTime(const ZrDateTime& time) { conversionTime_ = time, changed_ = 1; }
  const ZrString& GetParentBaseName() const { return parentName_; }
  const ZrDateTime& GetParentTime() const { return parentTime_; }
  void SetParentBase(const ZrString& name, const ZrDateTime& time);
  const ZrDictVersInfo& GetDictVersInfo() const { return dictVersInfo_; }
  void SetDictVersInfo(const ZrDictVersInfo& info) { dictVersInfo_ = info, changed_ = 1; }
  void SetPendingDictChange(uint32_t change) { pendingDictChange_ = change; }
  // The open parameter "ignoreCorruptedRootBlock" of a repair open, which
  // the session hands over from the base's open parameters.
  void SetIgnoreCorruptedRootBlock(unsigned short ignore) { ignoreCorrupted_ = ignore; }

 private:
  friend class ZrRootBlockCallback;

  // Open's steps.
  int CheckStatusFile() const;
  int OpenDataFile(unsigned short physicalMode, unsigned short fixedSize);
  void FailedOpen();
  // Create's settings.
  int CreateDataFile(const ZrBaseLocation& location, ZrRootBlock* templ);
  // The read of the raw record into `record` (record header + 519 bytes).
  int ReadRawRecord(unsigned char* record, uint32_t size, uint32_t& length);
  int CheckEncryption(int tolerant) const;
  int ChecksumFailed(int ignoreCorrupted) const;
  // The application's own entry of the lock file.
  void OwnLockEntry(ZrLF_Apps& entry) const;
  bool IsOwnLockEntry(const ZrLF_Apps& entry) const;
  // Removes this application's entry (the file with the last one, or at
  // once with `wholeFile`).
  int DropOwnLockEntry(bool wholeFile);

  ZrBase* base_;
  ADAM* dataFile_ = nullptr;     // owned; null while closed
  ZrString physicalName_;
  uint32_t format_ = 0;
  uint32_t compatFormat_ = 0;    // 2325 when written as 0
  ZrString dictName_;
  ZrString dictPath_;
  ZrObjId highWater_;            // first word kept 0
  uint16_t flags_ = 0;
  ZrDateTime creationTime_;
  ZrDateTime conversionTime_;
  ZrDateTime parentTime_;
  ZrString parentName_;
  uint16_t typeMgrVersion_ = 5;
  ZrDictVersInfo dictVersInfo_;
  uint32_t internalIds_[kInternalRecords] = {};
  uint32_t build_ = 0;
  uint16_t convert2DupTree_ = 0;
  uint32_t checksum_ = 0;
  uint16_t changed_ = 0;
  // Written inside a running file transaction not yet ended: the record
  // on disk is that transaction's, and its abort takes it back.
  uint16_t writtenInTransaction_ = 0;
  uint32_t pendingDictChange_ = 0;
  ZrObjId upperCounter_;         // first word kept 0
  ZrEncryption* encryption_ = nullptr;  // of the open; not owned
  uint16_t lockTaken_ = 0;              // this open added an entry to the lock file
  uint16_t ignoreCorrupted_ = 0;        // "ignoreCorruptedRootBlock" of the open
};

// The root block's listener of the data file's transactions: a changed
// root record is written before a commit, reloaded after an abort.
class ZrRootBlockCallback : public TransactionCallback {
 public:
  explicit ZrRootBlockCallback(ZrRootBlock* root) : root_(root) {}
  int Started(ZrTransactionContext* context) override;
  int StartCommitting(ZrTransactionContext* context, int result) override;
  int Committed(ZrTransactionContext* context) override;
  int Aborted(ZrTransactionContext* context) override;
  void RemoveReferenceTo(void* object) override;

 private:
  ZrRootBlock* root_;
};

#endif
