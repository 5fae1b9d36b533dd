// The replicator switch of an open database: every change of the data file
// (stores, deletes, index changes, internal records, surrogate blocks,
// repair writes) passes it; while replication is on it numbers the change
// and hands it to the agents through the multiplexer before the change is
// written. It keeps the modification stamp, the replication counters (the
// runtime record, internal record 6) and the reserved surrogates, owns the
// root block, reads and writes the internal records, and sees every
// data-file transaction through its transaction callback.
#ifndef ZRREPSWITCH_H
#define ZRREPSWITCH_H

#include <cstdint>
#include <string>

#include "blk.h"
#include "transact.h"
#include "zrdate.h"
#include "zrmemfile.h"
#include "zrobjid.h"
#include "zrstring.h"
#include "zrswitchrb.h"

class ADAM;
class FileTransactionManager;
class ZrAdmin;
class ZrBase;
class ZrBaseLocation;
class ZrBucket;
class ZrClassDict;
class ZrDBIdxDescList;
class ZrEncryption;
class ZrIndexDataStream;
class ZrLocalAdmin;
class ZrLockSpec;
class ZrPersClassBuffer;
class ZrReplAgentMultiplexer;
class ZrReplicatorInterface;
class ZrReplicatorDesc;
class ZrReplicatorDirectory;
class ZrReplicatorSwitch;
class ZrRestoreDesc;
class ZrTransactionResource;
class ZrWatchSpec;

// Internal record types of the replication core.
const uint16_t ZR_INTERNAL_REVISION_LOGS = 2;
const uint16_t ZR_INTERNAL_UPDATE_LOGS = 4;
const uint16_t ZR_INTERNAL_RUNTIME = 6;
const uint16_t ZR_INTERNAL_AGENT_DIRECTORY = 7;
const uint16_t ZR_INTERNAL_HIGHEST_TYPE = 9;

// File formats that gate the runtime record and the agent directory.
const uint32_t ZR_FORMAT_REPLICATION = 1297;

// The replication runtime record, internal record 6:
//   offset 0   14  the record header room, zero
//   offset 14   2  format level (ShortStore)
//   offset 16   4  transaction number (LongStore)
//   offset 20   4  sequence number (LongStore)
//   offset 24   4  commit stamp (LongStore), format level 2 or higher: the
//                  number of entries of the root class's extent at the
//                  last commit
//   to 63          "J" (byte 74)
// Stored values in the data file's byte order.
class ZrRBRuntime {
 public:
  static constexpr uint32_t kRecordLength = 64;
  static constexpr uint32_t kOffset = 14;
  static constexpr uint32_t kLevelOffset = 14;
  static constexpr uint32_t kTidOffset = 16;
  static constexpr uint32_t kSidOffset = 20;
  static constexpr uint32_t kStampOffset = 24;
  // A replica's position from before the transactions it aborted since its
  // last commit, kept in the fill: a mark (16-bit, kBeforeAbortsMark), that
  // position's tid and sid, and the tid and sid of the record it belongs
  // to (32-bit each). It counts only while those equal the record's own,
  // so a record written without it (the fill) or moved on since never
  // claims it.
  static constexpr uint32_t kBeforeAbortsOffset = 28;
  static constexpr uint32_t kBeforeTidOffset = 30;
  static constexpr uint32_t kBeforeSidOffset = 34;
  static constexpr uint32_t kBeforeOwnTidOffset = 38;
  static constexpr uint32_t kBeforeOwnSidOffset = 42;
  static constexpr uint32_t kBeforeAbortsEnd = 46;
  static constexpr uint16_t kBeforeAbortsMark = 1;
  static constexpr unsigned char kFill = 'J';
  static constexpr uint16_t kCurrentLevel = 2;

  // Level 2, zero counters and stamp, marked changed.
  explicit ZrRBRuntime(ZrReplicatorSwitch* owner);
  ZrRBRuntime(const ZrRBRuntime&) = delete;
  ZrRBRuntime& operator=(const ZrRBRuntime&) = delete;

  // Reads the fields from a stored record of `length` bytes; -2611 for a
  // record too short for its level. Not changed afterwards.
  int Load(MemFile& record, uint32_t length, unsigned char byteOrder);
  // The 64-byte image of the fields.
  MemFile& Store(unsigned char byteOrder);

  // The number after `value` as both counters count: 0xFFFFFFFF is
  // followed by 1.
  static uint32_t After(uint32_t value) { return value == 0xFFFFFFFFu ? 1 : value + 1; }
  // Both wrap from 0xFFFFFFFF to 1.
  void NextTransaction();
  uint32_t NextSequence();
  // -2601 for a level below the current one.
  int SetMaximum(uint16_t level);
  // A new position forgets the one from before the aborts.
  void Set(uint32_t tid, uint32_t sid) {
    tid_ = tid;
    sid_ = sid;
    hasBeforeAborts_ = 0;
    changed_ = 1;
  }
  // The position from before the aborts that led to the present one.
  void SetBeforeAborts(uint32_t tid, uint32_t sid) {
    beforeAbortsTid_ = tid;
    beforeAbortsSid_ = sid;
    hasBeforeAborts_ = 1;
    changed_ = 1;
  }
  // 1 with that position, 0 without one.
  int GetBeforeAborts(uint32_t& tid, uint32_t& sid) const {
    tid = beforeAbortsTid_;
    sid = beforeAbortsSid_;
    return hasBeforeAborts_;
  }
  void SetCommitStamp(uint32_t stamp) {
    if (stamp != commitStamp_) changed_ = 1;
    commitStamp_ = stamp;
  }

  uint32_t GetTid() const { return tid_; }
  uint32_t GetSid() const { return sid_; }
  uint16_t GetLevel() const { return level_; }
  uint32_t GetCommitStamp() const { return commitStamp_; }
  int IsChanged() const { return changed_; }
  void ClearChanged() { changed_ = 0; }
  void MarkChanged() { changed_ = 1; }
  ZrReplicatorSwitch* GetOwner() const { return owner_; }

 private:
  ZrReplicatorSwitch* owner_;
  MemFile image_;
  uint32_t tid_ = 0;
  uint32_t sid_ = 0;
  uint16_t changed_ = 1;
  uint16_t level_ = kCurrentLevel;
  uint32_t commitStamp_ = 0;
  uint16_t hasBeforeAborts_ = 0;
  uint32_t beforeAbortsTid_ = 0;
  uint32_t beforeAbortsSid_ = 0;
};

// The switch's link into the data file's transaction callbacks.
class ReplicTransactionCallback : public TransactionCallback {
 public:
  // Takes `next` over as the rest of the chain.
  ReplicTransactionCallback(TransactionCallback* next, ZrReplicatorSwitch* owner);
  ~ReplicTransactionCallback() override;
  int Started(ZrTransactionContext* context) override;
  int StartCommitting(ZrTransactionContext* context, int result) override;
  int Committed(ZrTransactionContext* context) override;
  int Aborted(ZrTransactionContext* context) override;
  int Terminated(ZrTransactionContext* context) override;
  bool AnnouncesCommit(ZrTransactionContext* context) override;
  void RemoveReferenceTo(void* object) override;

 private:
  ZrReplicatorSwitch* owner_;
};

// A run of reserved surrogates: the switch's reserve (start: the next
// surrogate handed out, count: how many are left).
class ZrSurrogateRange {
 public:
  ZrSurrogateRange() = default;
  ZrSurrogateRange(const ZrObjId& start, int32_t count) : start_(start), count_(count) {}
  // Joins a block that ends where the range starts; the given id is then
  // cleared. 0.
  int Merge(ZrObjId& first, int32_t count);
  const ZrObjId& GetStart() const { return start_; }
  int32_t GetCount() const { return count_; }
  void Set(const ZrObjId& start, int32_t count) {
    start_ = start;
    count_ = count;
  }

 private:
  ZrObjId start_;
  int32_t count_ = 0;
};

// Checks a record read back against the object it should hold.
class ZrADAMChecker : public BlkAppChecker {
 public:
  ZrADAMChecker(const ZrObjId& id, uint16_t classId, uint16_t first = 0, uint16_t second = 0);
  ~ZrADAMChecker() override;
  uint32_t WantedLength() override;
  // -2025 shorter than a record header; -2018 another object; -2027
  // another class (unless a class id is 0 or 1, or the persistent
  // footprint class).
  int Check(const unsigned char* image, uint32_t length) override;
  // The header length checked against (the record header's).
  static uint32_t HeaderLength();
  // The class id of the persistent footprint class (system class 99).
  static uint16_t& FootprintClassId();
  uint16_t GetFirstField() const { return first_; }
  uint16_t GetSecondField() const { return second_; }
  // The property word of the last header checked (0 before any).
  uint16_t GetProperties() const { return properties_; }

 private:
  ZrObjId id_;
  uint16_t classId_;
  uint16_t first_;
  uint16_t second_;
  uint16_t properties_ = 0;
};

// 0 or a positive warning on success, a negative code on failure.
class ZrReplicatorSwitch {
 public:
  // Flags.
  static constexpr uint32_t kStampWritten = 0x1;    // the stamp of this opening is written
  static constexpr uint32_t kStampSet = 0x2;        // a stamp was set in the running transaction
  static constexpr uint32_t kSurrogateSent = 0x4;   // the pending high-water mark went out in it
  static constexpr uint32_t kInternalWrite = 0x10;  // the switch writes its own records
  static constexpr uint32_t kAgentRemoved = 0x20;   // the next transaction start moves the stamp on
  static constexpr uint32_t kRuntimeWritten = 0x40; // the runtime record is written in the running transaction
  static constexpr uint32_t kMarkInTransaction = 0x80;  // a high-water mark is written in the running transaction

  // Only the administration object is set.
  explicit ZrReplicatorSwitch(ZrAdmin* admin);
  ZrReplicatorSwitch(const ZrReplicatorSwitch&) = delete;
  ZrReplicatorSwitch& operator=(const ZrReplicatorSwitch&) = delete;
  virtual ~ZrReplicatorSwitch();

  // ---- Opening (the root block, its checks and the transaction callback).
  // The storage layer's root block of the base, opened (or created) at the
  // location; the location is used only during the call.
  int Open(ZrClassDict* dictionary, unsigned short create, const ZrBaseLocation& location,
           ZrEncryption* encryption = nullptr);
  // Closes the data file; the close result.
  int Close();
  // `rootBlock` is taken over; `probe` (null: none) is opened first when the
  // base's running mode has 0x4 and freed.
  int Open(ZrSwitchRootBlock* rootBlock, ZrSwitchRootBlock* probe, ZrBase* templateBase, int create,
           uint32_t openFlags);
  // Deinitialises the agents, closes and frees the root block and the
  // records; the close result.
  int ReleaseAgents();

  // ---- The store path.
  int ReplicateStore(ZrTransactionResource* resource, ZrPersClassBuffer* buffer, ZrRef& ref, const ZrLockSpec* lock,
                     const ZrWatchSpec* watch, int operation, uint32_t flags, ZrBucket*& bucket);
  int ReplicateDelete(ZrTransactionResource* resource, ZrRef& ref, int depthMode, const ZrLockSpec* lock,
                      const ZrWatchSpec* watch, int operation, uint32_t flags, ZrBucket*& bucket);
  int IndexMember(ZrRef& ref, const ZrString& indexName, ZrIndexDataStream* keys, ZrIndexDataStream* data);
  int UnIndexMember(ZrRef& ref, const ZrString& indexName, ZrIndexDataStream* data);
  int UpdateDBIdxDescList(ZrDBIdxDescList* list, uint32_t options);
  int ReplicateRepairUpdate(ZrTransactionContext* context, uint32_t recordId, const ZrRef& ref, MemFile* image,
                            uint32_t length, BlkAppChecker* checker);
  int ReplicateRepairDelete(ZrTransactionContext* context, uint32_t recordId, const ZrRef& ref,
                            BlkAppChecker* checker);
  int StoreInternalRecord(MemFile* image, uint32_t length, uint16_t recordType, int replicate);
  int FetchSurrogates(ZrObjId& id, int16_t count);
  // A new high-water mark from storage management: written at once, and
  // the reserve starts again, empty, at it.
  int SetFirstUserSurr(const ZrObjId& id);
  int SetRootFirstUserSurr(const ZrObjId& id);
  // The root block's upper counter (its first user surrogate), written at
  // once, and its read.
  int UpdateSurrogateCounter(const ZrObjId& id);
  int GetSurrogateCounter(ZrObjId& id) const;
  // The surrogate high-water mark (the root block's highest surrogate,
  // from which the switch hands out surrogates after an open), as a
  // primary's SetFirstUserSurr sends it: a replica's inlet applies it
  // here, written at once, and the switch's next surrogate and stored
  // mark follow it.
  int UpdateHighWaterMark(const ZrObjId& id);
  int GetHighWaterMark(ZrObjId& id) const;
  ZrSurrogateRange& GetSurrogateRange() { return reserve_; }
  void ResetReserve(const ZrObjId& next);
  const ZrObjId& GetNextReserved() const { return reserve_.GetStart(); }
  int16_t GetReserved() const { return static_cast<int16_t>(reserve_.GetCount()); }
  int IsReplicationEnabled() const { return replicating_ != 0; }
  int GetRootFirstUserSurr(ZrObjId& id);
  int GetModificationStamps(ZrDateTime& time, uint32_t& tid, uint32_t& sid);
  int SetModificationStamps(const ZrDateTime& time, uint32_t tid, uint32_t sid);
  int EnsureModificationStamp();
  // Sets (non-zero) or clears flag 0x1.
  void PreventTidSidModChange(unsigned short prevent);

  // ---- Internal records and the data file (under the data file's lock).
  int WriteInternalRecord(MemFile* image, uint32_t length, uint16_t type);
  int ReadInternalRecord(MemFile* image, uint32_t& length, uint16_t type);
  int IsInternalRecord(uint32_t recordId) const;
  uint16_t NumInternalRecord() const;
  uint32_t GetInternalRecordId(uint16_t type) const;
  int ReadRecord(ZrTransactionContext* context, uint32_t recordId, uint32_t& length, MemFile* image,
                 BlkAppChecker* checker);
  // A hint before ReadRecord: the record's cached bytes are fetched into
  // the processor's cache meanwhile.
  void PrefetchRecord(uint32_t recordId);
  // The records `recordIds[0..count)` under one hold of the data file's
  // lock, their data left where the batch read them (see BlkReadRecords);
  // 1 without entries where they must be read singly.
  int ReadRecords(ZrTransactionContext* context, const uint32_t* recordIds, uint32_t count, BlkRecordBatch& batch);
  // The same records handed to `visitor` one by one under that hold (see
  // BlkVisitRecords): what it does with them must take no other lock.
  int VisitRecords(ZrTransactionContext* context, const uint32_t* recordIds, uint32_t count, BlkRecordBatch& batch,
                   BlkRecordVisitor& visitor);
  // An earlier hint before PrefetchRecord: the cache's entry of the
  // record's page is fetched meanwhile.
  void PrefetchRecordEntry(uint32_t recordId);
  int NewRecord(ZrTransactionContext* context, uint32_t& recordId, uint32_t length, MemFile* image);
  int UpdateRecord(ZrTransactionContext* context, uint32_t recordId, uint32_t length, MemFile* image,
                   BlkAppChecker* checker);
  int DeleteRecord(ZrTransactionContext* context, uint32_t recordId, BlkAppChecker* checker);
  int FlushDataFile();
  int GetFileError();
  int BeginStorageCluster(ZrTransactionContext* context, uint32_t blocks);
  int EndStorageCluster(ZrTransactionContext* context);
  int ConvertIndexes();
  // At close, before the consistency point: the root record with the
  // modification stamp of this opening, so that the next opening (and the
  // agents it opens) meets the stamp the agents were given last.
  int WriteStampOfOpening();
  int GetReplicaNames(ZrString& first, ZrString& second) const;
  int SetReplicaNames(const ZrString& first, const ZrString& second);
  uint32_t GetFileFormat() const;
  // -2998 without a root block; a dictionary's zero time is its creation time.
  int GetDictVersInfo(ZrDictVersInfo& info) const;

  // ---- Root-block values replicas hold (-2650 while replicating).
  int SetDBDictionary(const ZrString& name, const ZrString& path, const ZrDateTime& time);
  int SetDictVersInfo(const ZrDictVersInfo& info);
  int SetParentBase(const ZrString& name, const ZrDateTime& time);
  int SetFileSizeLimit(int32_t limit);
  // Merging the revision and update logs: -2999 in this build.
  int SetVersions(uint16_t revision, uint16_t second, uint16_t third, void* revisionLogs, void* updateLogs);
  uint16_t GetRootBlockFlags() const;
  // 0x800, 0x2000, 0x4000, 0x8000 (which also marks the root block
  // changed); 0x1000 writes the root block at once.
  int SetRootBlockFlag(uint16_t flag, int set);

  // ---- The transaction events (from the callback).
  int TransactionStarted(ZrTransactionContext* context);
  int TransactionStartCommitting(ZrTransactionContext* context);
  int TransactionCommitted(ZrTransactionContext* context);
  int TransactionAborted(ZrTransactionContext* context);
  int TransactionTerminated(ZrTransactionContext* context);
  // True while the commits of replicated transactions go to an agent.
  bool AnnouncesCommits();
  void ForgetCallback() { callback_ = nullptr; }

  // ---- Agent configuration (the directory of internal record 7). Types of
  // add, change and remove: below 2 only with replication off, 2 and 3 also
  // for agents not loaded, 4 and above also for loaded agents.
  virtual int ModReplicationAgent(ZrReplicatorDesc& descriptor, uint32_t type);
  virtual int EnableReplication();
  virtual int DisableReplication();
  virtual int AddReplicationAgent(ZrReplicatorDesc& descriptor, uint32_t type);
  virtual int DelReplicationAgent(uint32_t agentId, uint32_t type);
  // `index` -1 is resolved from the descriptor's agent id; advanced by one
  // on success, -2002 past the end.
  virtual int GetReplicationAgent(uint32_t& index, ZrReplicatorDesc& descriptor);
  // Replays the backup agent's files into the database through a restore
  // inlet: 0, 2650 when no backup file met the database's stamp, or an
  // error. The description's log number is used and moved on.
  virtual int RestoreBackup(ZrRestoreDesc& descriptor);
  // The checks and the multiplexer's start when replication starts or runs.
  int CheckReplicaState(int starting);
  // Deletes the stale log file of an agent id that no entry holds.
  int DeleteReplicationLog(uint32_t agentId);
  ZrReplicatorDirectory* GetDirectory() const { return directory_; }
  // Takes the directory over.
  void SetDirectory(ZrReplicatorDirectory* directory);
  // The backup medium of the active backup agent moves on to the two names
  // (the multiplexer's switch); -2651 when replication is not running.
  virtual int SwitchBackup(ZrString& medium, ZrString& name, uint16_t flag);

  // ---- State.
  int IsReplicating() const;
  int IsReplicationActive() const;
  ZrAdmin* GetAdmin() const { return admin_; }
  ZrLocalAdmin* GetLocalAdmin() const;
  ZrBase* GetBase() const;
  FileTransactionManager* GetInternalTransaction();
  ZrDateTime GetCreationTime() const;
  ADAM* GetDataFile() const;
  ZrEncryption* GetEncryption() const;
  ZrSwitchRootBlock* GetRootBlock() const { return rootBlock_; }
  // Replaces the root block held; the previous one is neither closed nor freed.
  void SetRootBlock(ZrSwitchRootBlock* rootBlock) { rootBlock_ = rootBlock; }
  int WriteRootBlock();
  ZrRBRuntime* GetRBRuntime() const { return runtime_; }
  ZrReplAgentMultiplexer* GetMultiplexer() const { return multiplexer_; }
  // Takes the multiplexer over (the agent configuration makes it).
  void SetMultiplexer(ZrReplAgentMultiplexer* multiplexer);
  void SetReplicating(int16_t replicating) { replicating_ = replicating; }
  // Whether the next Open resumes the agents of a database whose
  // replication is on (the open parameter "PreventReplication" says no).
  void SetResumeAgents(bool resume) { resumeAgents_ = resume; }
  int16_t GetReplicatingFlag() const { return replicating_; }
  int32_t GetTransactionDepth() const { return depth_; }
  uint32_t GetFlags() const { return flags_; }
  int16_t GetRemainingSurrogates() const { return GetReserved(); }
  const ZrObjId& GetNextSurrogate() const { return GetNextReserved(); }
  const ZrObjId& GetStoredHighWaterMark() const { return storedHighWaterMark_; }
  const ZrObjId& GetPendingFirstUserSurr() const { return pendingFirstUserSurr_; }
  // Reads the runtime record (internal record 6) or makes a new one.
  int LoadRuntime();
  // Raises the runtime record to level 2 and writes it when changed.
  int CloseRuntime();
  // Writes the runtime record when it changed, in a transaction of its own
  // when none is open; the write reaches no agent.
  int WriteRuntime();

 protected:
  // The base's current transaction resource; null when there is none.
  virtual ZrTransactionResource* CurrentResource() const;

 private:
  // Whether the resource's changes reach the agents.
  bool IsReplicated(const ZrTransactionResource* resource) const;
  bool ReplicatedTransaction() const;
  // Steps 3 and 5 of the stamp: the new stamp written to the root block.
  ZrDateTime NextStamp();
  void PutStamp(const ZrDateTime& stamp);
  // `coveredLater`: the mark's commit waits for the next synchronised one
  // (the block behind the reserve, handed out only once that is durable).
  int StoreHighWaterMark(const ZrObjId& id, bool coveredLater = false);
  // Whether the commit that took the mark of the block behind the reserve is
  // on disk.
  bool AheadOnDisk();
  int RecordError(int result, const ZrRef& ref);
  int WriteRuntimeIfChanged();
  // The replication-enabled flag of the root block inside an internal
  // transaction.
  int SetReplicationFlag(int set);
  ZrReplicatorInterface* MakeAgent(const ZrString& agentName, int& result);

  ZrAdmin* admin_;
  ZrLocalAdmin* localAdmin_;  // admin_ when it is a local one
  FileTransactionManager* internalTransaction_ = nullptr;
  ZrSwitchRootBlock* rootBlock_ = nullptr;      // owned
  ZrRBRuntime* runtime_ = nullptr;              // owned
  ZrReplAgentMultiplexer* multiplexer_ = nullptr;  // owned
  ZrReplicatorDirectory* directory_ = nullptr;     // owned
  int32_t depth_ = 0;
  int16_t replicating_ = 0;
  bool resumeAgents_ = true;
  ZrSurrogateRange reserve_;  // the next surrogate and the count left
  // The block behind the reserve whose mark went into the recovery file
  // with a commit still to be synchronised (FetchSurrogates): its count, 0
  // when none, and the commit's ticket of the file-transaction manager.
  int16_t ahead_ = 0;
  uint64_t aheadTicket_ = 0;
  ZrObjId pendingFirstUserSurr_;
  ZrObjId storedHighWaterMark_;
  uint32_t reservedSequence_ = 0;
  uint32_t countBefore_ = 0;  // the runtime record's object count before the running commit
  uint32_t flags_ = 0;
  ReplicTransactionCallback* callback_ = nullptr;  // owned by the data file's chain
};

// Writes a text into the event log of an open database: -2008 without a
// base or when it is not open, -2032 when it is open in mode 1; else the
// dispatch result of a text-message event through its administration.
int GenerateDatabaseEventLogEntry(ZrBase* base, const ZrString& text, int32_t value);

// Storage management's switch of the stamp (flag 0x1 of the database's
// switch): -2099 when the administration object has no switch.
int ZrPreventTidSidModChange(ZrLocalAdmin* admin, unsigned short prevent);

// The directory that holds a database's replication logs, where its agents
// keep them: the physical name when it names a directory (`isDirectory`),
// else the directory of the file ("/" for a file directly in the root, "."
// for a bare name); either separator, no trailing one.
std::string ZrReplicationLogDirectory(const std::string& physicalName, bool isDirectory);
// A log's path in that directory: one separator between the two, also
// after "/".
std::string ZrReplicationLogPath(const std::string& directory, const std::string& name);

// A flag of the database's configuration: the key under
// databases\<logical name>, else at the top level.
bool ZrDatabaseConfigFlag(const ZrString& logicalName, const char* key);

#endif
