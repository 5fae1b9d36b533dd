// The file transaction manager: it makes the block writes of one database's
// files atomic and durable. An attached logical block file carries the
// manager's record of it (tbh_t::transaction); inside a transaction its
// written blocks are kept as after-images in nested levels, the outermost
// commit logs them in the recovery file and then writes them (group commit
// lets several commits collect first), and attaching replays what a crash
// left committed but unwritten. The physical layer calls the record's
// virtual block operations; the record calls back into it for the disk work.
#ifndef FTRANS_H
#define FTRANS_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "bks.h"
#include "tbheader.h"
#include "transact.h"
#include "zrrcyfile.h"

struct tbh_t;
class FileTransactionManager;
class ZrTransactionContext;

// The granularity with which the physical layer attaches its files.
const int FTM_FILE_GRANULARITY = 100;

// One level of an attached file: the file's base level (what tbh_t links
// to) or a level pushed for a nested transaction, a group commit or an
// external backup. A level holds sorted, non-overlapping runs of blocks.
class FileTransaction {
 public:
  // A record without a file, for stand-ins of the physical layer's tests.
  FileTransaction();
  FileTransaction(tbh_t* file, FileTransactionManager* manager, FileTransaction* previous);
  FileTransaction(const FileTransaction&) = delete;
  FileTransaction& operator=(const FileTransaction&) = delete;
  // Releases the runs; a base level also its pushed levels and its callback.
  virtual ~FileTransaction();

  // ---- The physical layer's calls, served at the file's top level.
  // `count` whole blocks from block `first`; 0 or a negative code.
  virtual int Read(uint32_t first, uint32_t count, void* buffer, ZrTransactionContext* context);
  virtual int Write(uint32_t first, uint32_t count, const void* buffer, ZrTransactionContext* context);
  // 0 when blocks first .. first + count - 1 exist; -325 for block 0, -398
  // when the range starts just past the end, -326 when it reaches beyond.
  virtual int CheckRange(uint32_t first, uint32_t count);
  // Appends `count` blocks at `position`, which must be the block after the
  // last (else it is set there and -331 answered).
  virtual int Grow(uint32_t& position, uint32_t count);
  // The block after the last run read or written at the file's top level.
  virtual uint32_t GetPosition();
  virtual void SetPosition(uint32_t position);
  // The new callback replaces the file's previous one, which is destroyed.
  virtual void SetCallback(TransactionCallback* callback);
  virtual FileTransactionManager* Manager();
  // True when a read would go straight to the file: no open level and no
  // error state.
  bool ReadsFile();

  // ---- What the cache dump and tests read.
  tbh_t* File() const { return file_; }
  TransactionCallback* Callback() const { return callback_; }
  FileTransaction* TopLevel() const { return topLevel_; }
  FileTransaction* PreviousLevel() const { return previousLevel_; }
  uint32_t RunCount() const { return runCount_; }
  const ZrRecoveryRun* Runs() const { return runs_; }
  uint32_t CachedBlocks() const { return cachedBlocks_; }
  int ErrorState() const { return errorState_; }

 private:
  friend class FileTransactionManager;
  friend class FtReplay;

  FileTransaction* Base() { return previousLevel_ == nullptr ? this : BaseOf(); }
  FileTransaction* BaseOf();
  bool Direct() const;  // outside transactions: the disk is used directly
  uint32_t BlockSize() const;
  // The highest block number the level knows of.
  uint32_t LevelBlocks();
  int LevelRange(uint32_t first, uint32_t count);
  uint32_t FirstRunEndingAfter(uint64_t block) const;
  int LevelRead(uint32_t first, uint32_t count, unsigned char* buffer);
  int LevelReadBlock(uint32_t block, unsigned char* buffer);
  // The bytes of `block` in the highest level whose runs hold it; null when
  // it comes from the file or from growth.
  const unsigned char* HeldBlock(uint32_t block);
  // LevelWrite of the blocks whose bytes differ from those a level holds.
  int LevelWriteChanged(uint32_t first, uint32_t count, const unsigned char* buffer);
  uint32_t BlocksBelow(uint64_t last);
  int LevelWrite(uint32_t first, uint32_t count, const unsigned char* buffer);
  // Takes a run of the level above into this one (see ftlevels.cpp).
  int LevelTake(ZrRecoveryRun& run);
  int LevelGrow(uint32_t& position, uint32_t count);
  // Writes the runs into the level below, or into the file; releases them.
  int CommitInto(bool toFile, int& step);
  void ReleaseRuns();
  // The runs from index `from` on; their contents go once written. With
  // `writeback` each write's writeback starts as it returns, for a sync
  // that follows.
  int WriteRunsToFile(uint32_t from = 0, bool writeback = false);
  // An outermost commit's runs wholly beyond block `old` (the file's end
  // before the commit grew it) when they make at least kWrittenAhead bytes:
  // written to the file and taken out of the level, so that the entry of
  // the recovery file does not hold them too. `written` tells whether any
  // were; the caller syncs the file before it logs the entry.
  int WriteAhead(uint32_t old, bool& written);
  int EnsureRunRoom();
  // A popped level kept for the next push, and taken again above `previous`.
  void Park();
  void Reuse(FileTransaction* previous);
  // A base level and its levels given to another handle of the file (null
  // while the file is closed).
  void LinkFile(tbh_t* file);
  // The contents of runs come from slabs of the level (see ftlevels.cpp).
  unsigned char* AllocateContents(size_t bytes);
  void FreeContents(unsigned char* contents);

  tbh_t* file_ = nullptr;
  TransactionCallback* callback_ = nullptr;  // base level only; owned
  ZrRecoveryRun* runs_ = nullptr;
  uint32_t runCount_ = 0;
  uint32_t runCapacity_ = 0;
  uint32_t runStep_ = 100;                   // 100 for a base level, 10 for a pushed one
  FileTransaction* topLevel_ = nullptr;      // base level: the innermost level, or itself
  FileTransaction* previousLevel_ = nullptr; // pushed level: the level below
  uint32_t cachedBlkanz_ = 0;                // 0: not yet computed
  uint32_t position_ = 0;
  uint16_t grown_ = 0;
  uint32_t cachedBlocks_ = 0;
  int errorState_ = 0;
  // Base level: the file holds the first slot of the recovery file (the
  // file that brought it, whose identifier carries the recovery flag),
  // wherever it stands among the attached files.
  bool first_ = false;
  // Base level: the file was closed inside a running transaction; the
  // manager closes it when the outermost transaction ends.
  bool closing_ = false;
  FileTransactionManager* manager_ = nullptr;
  void* slab_ = nullptr;                     // the slab new contents come from
  FileTransaction* spareLevel_ = nullptr;    // base level: a popped level kept for the next push; owned
};

class FileTransactionManager : public TransactionManager {
 public:
  // transaction_state
  static constexpr int NORMAL = 1;
  static constexpr int EXTERNAL_BACKUP = 2;
  static constexpr int GROUP_COMMIT = 3;
  // recovery_mode bits; logging is active when a bit outside 0x1F0 is set
  static constexpr int RECOVERY_ON = 0x1;
  static constexpr int INCONSISTENT = 0x8;         // sticky: kept by SetRecoveryMode
  static constexpr int SKIP_CHECKS = 0x10;         // no cross-file checks at attach
  static constexpr int REFUSE_RECOVERY = 0x20;     // refuse files whose header has recovery enabled
  static constexpr int IGNORE_OPEN = 0x40;         // ignore the result of opening the recovery file
  static constexpr int REFUSE_SHORT = 0x80;        // refuse a file shorter than its store header records
  static constexpr int LEAVE_RECOVERY_FILE = 0x100; // leave the recovery file alone at attach

  // State NORMAL, level 0, mode 0, no recovery file; reads "flushBuffer".
  FileTransactionManager();
  // Synchronises the recovery file when commits are pending, closes it and
  // detaches every file.
  ~FileTransactionManager() override;

  // ---- Attaching (called by the physical layer). Open answers 0, 2252
  // after a recovery was performed, or an error; Close -1 for a file not
  // attached, or the failure of writing what group commit collected (the
  // file is detached all the same). A file attached during an external
  // backup is held still with the others; one closed while the backup
  // holds commits of it keeps them in its level, which an open of the file
  // takes up again and the backup's end writes to it.
  virtual int Open(tbh_t* tbh, int granularity);
  virtual int Close(tbh_t* tbh);
  // The close of a file inside a running transaction waits for the
  // outermost transaction to end, so that its commit writes what the
  // transaction wrote to the file: true when the close of `tbh` is taken
  // over (the file's handle then belongs to the manager, which detaches and
  // closes it after that commit or abort; the transaction callback goes
  // now), with `result` the failure of writing what group commit collected
  // of it, else 0.
  bool DeferClose(tbh_t* tbh, int& result);
  // Drops what a backup holds for the closed file `tbh`, which is deleted.
  void ForgetHeld(const tbh_t* tbh);

  // ---- Transactions. Begin and Commit answer the new level or a code.
  // An outermost commit whose entry reached the recovery file stands: a
  // later failure to write or merge its blocks leaves the manager
  // inconsistent (every access then asks for recovery), and the next
  // attach replays the entry.
  int Begin(ZrTransactionContext* context, int nested, int user) override;
  int Commit(ZrTransactionContext* context, int nested, int user) override;
  void Abort(ZrTransactionContext* context, int nested, int user) override;
  // ---- Durable group commit, for a recovery file with a transaction
  // threshold of 0. Once switched on, an outermost begin enters group
  // commit; CommitDurably merges the blocks into a pending level and
  // answers a ticket instead of synchronising. The commits that meet in
  // the pending level become ONE recovery entry, written while no other
  // entry waits for its sync (by the commit itself when none does), so a
  // power cut leaves whole entries and at most a torn last one. The caller
  // lets its own lock go and calls WaitDurable(ticket), which returns once
  // a synchronisation of the recovery file covered the entry: one waiter
  // of an entry on its way (its writer, when it comes first) synchronises
  // it, the others sleep until that sync ends and are woken one after
  // another, each by the one before (a sync of its own would queue one more
  // device flush behind the first, and a wake costs the waker); a sync held
  // up beyond kSyncOverdueMs is joined by the sleepers' own. Entries stay
  // one at a time on their way. When the ticket's entry is
  // still to be written WaitDurable answers kEntryWanted: the caller calls
  // LogPendingGroup() under its lock and waits again. The group's blocks
  // reach the files only after their entry is synchronised (kDurableGroupWrite
  // of them at a begin or once the next entry is written, while that one is
  // synchronised; or by the lock holder once kDurableGroupCommits collected).
  // Commit stays synchronous.
  static constexpr uint32_t kDurableGroupCommits = 256;
  // A group level whose entries are all synchronised goes to the files once
  // it holds this many commits (at a begin, or when the next entry is
  // written): the blocks that every commit changes (the files' headers, the
  // upper index pages) are written once for all of them.
  static constexpr uint32_t kDurableGroupWrite = 128;
  static constexpr int kEntryWanted = 1;
  // Under the lock that serialises the manager's calls: the pending
  // commits as one entry unless an entry is on its way to the disk (or
  // none is pending); 0 or the entry's failure (which fails the pending
  // commits). The waiter answered kEntryWanted calls it once per answer:
  // the other waiters wait for that call instead of coming here too.
  int LogPendingGroup();
  // 0, or the error of reopening the recovery file without write-through.
  int UseDurableGroupCommit();
  bool DurableGroupCommit() const { return durableGroup_; }
  // As Commit; `ticket` is 0 when there is nothing to wait for (an entry
  // already synchronised, or a commit that took the synchronous road). A
  // commit that a callback announces (TransactionCallback::AnnouncesCommit)
  // is in a synchronised entry before the callbacks hear of it. Without
  // `logNow` the commit's blocks wait in the pending level for the entry of
  // the next commit that writes one, however long none comes: for a commit
  // that a later one covers before anything depends on it.
  int CommitDurably(ZrTransactionContext* context, uint64_t& ticket, bool logNow = true);
  // Safe without the lock that serialises the manager's other calls; 0,
  // kEntryWanted, or the mapped error of the failed entry or
  // synchronisation (the manager then turns inconsistent at its next
  // begin, and the group is never written).
  int WaitDurable(uint64_t ticket);
  // The ticket of the last commit that met in the pending level (under the
  // lock that serialises the manager's calls), and whether a
  // synchronisation covered a ticket: no failed one since, and one handed
  // out by this manager.
  uint64_t LastTicket() const { return merged_; }
  bool TicketDurable(uint64_t ticket);
  // Whether an outermost commit now meets the others in the pending level
  // (durable group commit into a recovery file).
  bool CommitsMeetPending() const { return DurableGroup() && LoggingActive() && !(recoveryMode_ & INCONSISTENT); }

  // Block size x cached blocks of the base levels, with bit 0x1 of `which`
  // also of the pushed levels.
  uint32_t MemoryInUse(unsigned short which, int reserved) override;
  FileTransactionManager* cast2FileTransactionManager() override { return this; }

  // Sets the mode (keeping INCONSISTENT) and returns the previous one.
  int SetRecoveryMode(int mode);
  int GetRecoveryMode() const { return recoveryMode_; }
  int GetTransactionState() const { return state_; }
  // Commits collected since the last physical group commit.
  uint32_t PendingCommits() const { return commits_; }
  ZrRecoveryFile* GetRecoveryFile() const { return recovery_; }
  uint32_t AttachedCount() const { return attachedCount_; }
  FileTransaction* Attached(uint32_t index) const { return index < attachedCount_ ? attached_[index] : nullptr; }

  // ---- Recovery control, consistency points and backup support.
  // `name` is the data file's path when `nameIsFile`, else the database
  // directory; `companion` the second file a replay opens (may be empty).
  int RecoveryFileNameEx(const char* name, uint16_t data, int nameIsFile, const char* companion);
  // -2252 when a recovery file of the old layout exists.
  int VerifyNoOldRecoveryFile();
  int EnableRecovery(uint32_t initialKB, uint32_t maximumKB, const char* path, uint32_t transactionThreshold,
                     uint32_t memoryThresholdKB, uint16_t includeUser);
  int DisableRecovery(int force);
  int ConfigureRecovery(uint32_t initialKB, uint32_t maximumKB, const char* path, uint32_t transactionThreshold,
                        uint32_t memoryThresholdKB, uint16_t includeUser);
  // `path` and `redirection` hold BKS_MAX_PATH bytes.
  int RecoveryState(uint32_t& initialKB, uint32_t& maximumKB, uint32_t& actualKB, char* path, char* redirection,
                    uint32_t& transactionThreshold, uint32_t& memoryThresholdKB, uint16_t& includeUser);
  // All committed work into the database files, the recovery file emptied.
  int ConsistencyPoint();
  int IncreaseModificationStamp();
  int ExternalBackup(int on);
  int IsExternalBackupRunning() const { return state_ == EXTERNAL_BACKUP ? 1 : 0; }
  int ConvertTBHeader(const TbStamp& stamp);
  int ControlCompleteMarker(int clear);
  // The backup transfer: the files in chunks of `bytes` bytes.
  uint32_t CalculateNumberOfTBChunks(uint32_t bytes);
  int32_t ReadFromTB(uint32_t fileIndex, uint32_t& first, void* buffer, uint32_t bytes);
  int WriteToTB(uint32_t fileIndex, uint32_t first, const void* buffer, uint32_t bytes);
  // The runs of a level (only those holding `block` when it is nonzero), to
  // the debugger output; always 0.
  int32_t CACHE(FileTransaction* transaction, int withContents, uint32_t block);

 private:
  friend class FileTransaction;
  friend class FtReplay;

  bool LoggingActive() const { return (recoveryMode_ & ~0x1F0) != 0; }
  bool ExactlyOn() const { return (recoveryMode_ & ~0x1F0) == RECOVERY_ON; }
  int Attach(tbh_t* tbh, FileTransaction*& base);
  // After the outermost transaction ended: the files whose close waited
  // for it are detached and closed; the first failure, else 0.
  int CloseDeferred();
  // Puts a record in the array at `index` (at the end when beyond it).
  int Insert(FileTransaction* base, uint32_t index);
  void Detach(uint32_t index);
  // A file closed while the backup holds commits of it in its level: the
  // level is kept (the file cannot be written before the backup ends) and
  // the file's record leaves the array.
  bool HoldsBackup(const FileTransaction* base) const;
  void Hold(uint32_t index);
  // The held record of the file `tbh` opens, taken up again: 1, 0 when
  // none is held for it, or the failure.
  int TakeHeld(tbh_t* tbh, FileTransaction*& base);
  // The place of the file's held record, or the number of held records.
  size_t HeldIndex(const tbh_t* tbh) const;
  void DropHeld();
  int OpenRecoveryFile(tbh_t* tbh);
  int Replay(tbh_t* tbh, int opened);
  // Without a recovery file a raise of the modification stamp is announced
  // first in a notice: a recovery file in its own place whose body holds
  // only the stamp change, durable before any file is stamped. The notice
  // for `stamp` written (`notice` then holds it open), or the failure.
  int WriteRaiseNotice(const TbStamp& stamp, ZrRecoveryFile*& notice);
  // The notice written closed and left on disk for the next attach, or
  // until the files carry the new stamp durably.
  void KeepRaiseNotice(ZrRecoveryFile* notice);
  // The notice of a raise goes once every file carries the new stamp.
  void DropRaiseNotice();
  // Before a notice's place is taken: a notice still needed goes only
  // once every file carries the stamp of the first durably. The attached
  // files are synced, and the companion file, not attached, still at the
  // stamp before this manager's raises follows; a notice this manager did
  // not write is completed as at the attach. 0 (nothing pending, or the
  // notice gone), or the failure, with the notice kept.
  int SettleRaiseNotice();
  // At the attach of the first file of a database without recovery: the
  // notice of a raise a crash cut short brings the companion file and the
  // first to its new stamp; a notice their stamps do not need goes. A
  // read-only first file writes nothing: the file behind takes the new
  // stamp in memory only. 0, or the failure of a file's stamp.
  int CompleteNoticedRaise(tbh_t* tbh);
  ZrRecoveryFile* NewRecoveryFile() const;
  // A file's identifier in the recovery file: its own, whatever files
  // closed before it.
  uint32_t IdentifierOf(uint32_t index) const;
  int FindByIdentifier(uint32_t identifier) const;
  // The attached file that holds the recovery file's first slot (0 when
  // none does).
  uint32_t FirstSlotIndex() const;
  // Whether an attaching file takes the first slot: the first file
  // attached, or, while no attached file holds that slot, the file of the
  // slot coming back.
  bool TakesFirstSlot(const tbh_t* tbh) const;
  // A file joining after the first is one of the recovery file's files
  // that no attached file holds.
  bool Covers(const tbh_t* tbh, bool firstSlot) const;
  // A file the recovery file does not cover joins it while logging.
  int JoinRecovery(const tbh_t* tbh);

  int PushLevels();
  // One level above the file's top level; false when there is no memory.
  bool PushLevel(FileTransaction* base);
  void PopLevel(FileTransaction* base);
  void AbandonLevels(bool pop);
  int StartCommitting(ZrTransactionContext* context);
  void Finish(ZrTransactionContext* context, int result, int operation);
  // Whether a callback tells someone outside the process of the commit.
  bool Announced(ZrTransactionContext* context) const;
  // `grownFrom`, when given, gets each attached file's block count before
  // its growth (UINT32_MAX for a file that did not grow).
  int GrowFiles(int operation, std::vector<uint32_t>* grownFrom = nullptr);
  // The blocks of an outermost commit that lie beyond the files' ends
  // before it, where they are many: written to the files and synced
  // before the entry is logged, which then holds only the blocks that
  // existed. A power loss before the entry leaves them beyond the store's
  // end as the growth alone does; the replay of the entry grows the files
  // to the commit's size, where they are.
  int WriteGrowthAhead(const std::vector<uint32_t>& grownFrom);
  // The committing transaction's runs per covered file, as the recovery
  // file's entry takes them.
  FileTransactionList EntryList() const;
  // `known`: the entry's list, where the caller has just taken it.
  int LogEntry(int mayGrow, bool& logged, int operation, const FileTransactionList* known = nullptr);
  int StartAndLog(ZrTransactionContext* context, int mayGrow, bool& logged, int operation);
  int CommitLevels(bool toFile, bool pop, int operation);
  int MergeOrAbandon(int result, bool logged, int operation);
  int CommitNormal(ZrTransactionContext* context, int user);
  int CommitGroup(ZrTransactionContext* context, int user);
  int CommitBackup(ZrTransactionContext* context, int user);
  // `logSynced`, when given, is set once the recovery file is synchronised.
  int PhysicalGroupCommit(bool* logSynced = nullptr);
  // PhysicalGroupCommit, whose failure after the recovery file was
  // synchronised lets the commits stand: 0 or the failure.
  int SynchroniseGroup();
  // The group level into the files, state NORMAL (its entries are on disk).
  int WriteGroup();
  // With a transaction running under group commit: what the group
  // collected (the commits waiting for an entry logged first) into the
  // files by a consistency point, the levels staying.
  int WriteGroupBeneath();
  // Sets each file's levels above its pending level aside (the running
  // transaction's) and gives them back: `tops` holds them meanwhile.
  void SetAsideAbovePending(std::vector<FileTransaction*>& tops);
  void TakeBackAbovePending(const std::vector<FileTransaction*>& tops);
  // At a commit under durable group commit, before its levels join the
  // pending level: the commits waiting there become their entry first when
  // one entry of theirs and the commit's could exceed what the recovery file
  // may hold. 0 or the failure of that entry.
  int LogPendingBeforeJoining();
  bool DurableGroup() const {
    return durableGroup_ && recovery_ != nullptr && recovery_->TransactionThreshold() == 0;
  }
  // At an outermost begin under durable group commit: a group whose
  // commits are all in synchronised entries goes to the files; after a
  // failed entry or synchronisation the group is dropped and the manager
  // is inconsistent.
  int RetireDurableGroup();
  // Every level above the bases dropped, state NORMAL.
  void DropGroupLevels();
  // A durable group's commit: its own steps, its blocks into the pending
  // level, the pending entry written when no other is on its way (and
  // `logNow`).
  int CommitPending(ZrTransactionContext* context, uint64_t& ticket, bool logNow = true);
  // Under the lock: the pending commits in an entry of their own and every
  // entry synchronised; 0 or the failure (reported, the manager then
  // inconsistent). PhysicalGroupCommit's first step.
  int SyncPendingEntry();
  // With no entry on its way: the pending level as one entry (published,
  // so that a waiter synchronises it at once), the group level into the
  // files when due, then the pending level merged into the group level.
  int LogPending();
  // The synchronisation state shared with WaitDurable. An entry written
  // covers the tickets up to `covered`; one is on its way until a sync
  // covered it. A sync the lock holder runs itself (recovery file flush,
  // close, reopen) is exclusive: Start waits for the waiters' syncs to end,
  // keeps new ones out until End, and answers the tickets it will cover.
  void PublishEntry(uint64_t covered);
  bool EntryOutstanding();
  uint64_t StartExclusiveSync();
  void EndExclusiveSync(uint64_t target, int result);
  // Synchronises the recovery file unless every byte written to it is
  // already covered by a finished sync.
  int SyncLog();
  // Syncs the data of every attached file (their bytes and sizes: the
  // point orders them before the recovery file empties), the files at the same time
  // (a sync orders no write, and the caller writes only after all ended);
  // the first failure in the files' order. Without a recovery file they
  // sync one after another and the first failure ends it.
  // `only`, when given, names the files to sync by attached index.
  int SyncFiles(const std::vector<bool>* only = nullptr);
  // Block size x cached blocks of the levels above the bases.
  uint64_t LevelBytes() const;
  bool GroupPending() const;
  void MarkInconsistent();
  void Report(int code, int fatal, int operation, int step, const FileTransaction* level);
  int CreateRecoveryFile(uint32_t initialKB, uint32_t maximumKB, const char* path, uint32_t transactionThreshold,
                         uint32_t memoryThresholdKB, uint16_t includeUser);
  // Syncs (when it is not written through) and closes the recovery file;
  // the sync's answer.
  int DropRecoveryFile();
  int EndBackup();
  // The end of the backup for the attached files; with `allReopened`
  // false a file closed during it missed its held commits.
  int EndBackupOfAttached(bool allReopened);

  FileTransaction** attached_ = nullptr;
  uint32_t attachedCount_ = 0;
  // The files closed during the backup with commits of theirs held: their
  // records without a file, what identifies the file, the place in the
  // array and the name and mode that open it again at the backup's end.
  struct HeldFile {
    FileTransaction* base;
    uint32_t identifier;
    TbStamp created;
    uint32_t index;
    int32_t mode;
    std::string path;
  };
  std::vector<HeldFile> held_;
  // The first file's modification stamp before this manager first raised
  // it: a file attached later (an index file opened on first use) that
  // still carries it was in step with the others and follows the raise.
  TbStamp stampBeforeRaise_{};
  bool raised_ = false;
  // A notice of this manager's raise lies on disk: after a failed raise,
  // or until the companion file, not attached at the raise, follows the
  // new stamp durably.
  bool noticePending_ = false;
  uint32_t attachedCapacity_ = 0;
  char oldRecoveryFile_[BKS_MAX_PATH] = "";
  char recoveryDirectory_[BKS_MAX_PATH] = "";
  char companion_[BKS_MAX_PATH] = "";
  uint16_t data_ = 1;
  int state_ = NORMAL;
  int flushMode_ = 0;           // 0 unread, 1 flush after each outermost commit, 2 not
  uint32_t lastLogged_ = 0;     // entries logged since the recovery file was taken into use
  // Entries are numbered from this base on, drawn afresh each time the
  // recovery file is taken into use: entries of an earlier session can
  // remain behind the end marker, at the same places and numbered alike, and
  // must not pass for entries that followed a torn last one.
  uint32_t entryBase_ = 0;
  static uint32_t FreshEntryBase();
  // The number of the last entry logged, 0 when none was.
  uint32_t LoggedNumber() const { return lastLogged_ != 0 ? entryBase_ + lastLogged_ : 0; }
  uint32_t commits_ = 0;        // since the last physical group commit
  ZrRecoveryFile* recovery_ = nullptr;
  // Per file of the recovery file: the most blocks an entry in it names
  // (UINT32_MAX: not known). A replay writes those blocks again, so a
  // commit writes ahead of its entry only blocks beyond them: a file cut
  // shorter since leaves room that older entries still name.
  uint32_t loggedBlocks_[RCY_MAX_FILES] = {};
  void ForgetLoggedBlocks(uint32_t value);
  uint32_t headerVersion_ = 0;  // of the first attached file
  ZrTransactionContext* owner_ = nullptr;
  int recoveryMode_ = 0;
  bool durableGroup_ = false;
  bool pendingPushed_ = false;  // a pending level above the group level
  uint64_t merged_ = 0;         // the newest ticket merged into the pending level
  uint64_t logged_ = 0;         // the newest ticket written in an entry
  // Guarded by syncMutex_: tickets handed out and covered, the waiters'
  // syncs running and an exclusive one, the first failure, and the
  // descriptor a waiter synchronises.
  std::mutex syncMutex_;
  std::condition_variable syncDone_;
  uint64_t appended_ = 0;
  uint64_t synced_ = 0;
  uint32_t syncsRunning_ = 0;
  bool exclusiveSync_ = false;
  bool entryClaimed_ = false;  // a waiter answered kEntryWanted went to write it
  bool writerSyncs_ = false;   // the entry's writer goes on to synchronise it
  uint32_t exclusiveWaiting_ = 0;  // lock holders waiting in StartExclusiveSync
  // A waiter asleep in WaitDurable, on its caller's stack, on a futex word
  // of its own; only WakeWaiters wakes it (or its time-out).
  struct DurableWaiter {
    uint64_t ticket = 0;
    bool stalled = false;  // its sleep timed out
    // 1 once WakeWaiters chose it (set under syncMutex_), its futex word.
    std::atomic<int32_t> word{0};
    DurableWaiter* next = nullptr;
  };
  DurableWaiter* sleepers_ = nullptr;
  // The word of the sleeper WakeWaiters chose, woken once syncMutex_ is let
  // go (SyncHold, or TakeWake and WakeWord).
  std::atomic<int32_t>* wakeWord_ = nullptr;
  std::atomic<int32_t>* TakeWake();
  static void WakeWord(std::atomic<int32_t>* word);
  // syncMutex_ held for its scope; the chosen sleeper is woken after.
  class SyncHold {
   public:
    explicit SyncHold(FileTransactionManager* manager) : manager_(manager), hold_(manager->syncMutex_) {}
    ~SyncHold();
    SyncHold(const SyncHold&) = delete;
    SyncHold& operator=(const SyncHold&) = delete;

   private:
    FileTransactionManager* manager_;
    std::unique_lock<std::mutex> hold_;
  };
  // A sleeper whose sync has not ended after this long runs one of its own
  // beside it: a sync held up by a slow disk keeps no waiter of the entry.
  static constexpr int kSyncOverdueMs = 20;
  // Under syncMutex_: chooses the one sleeper that has something to do, to
  // be woken once syncMutex_ is let go (and wakes a lock holder waiting for
  // the syncs to end).
  void WakeWaiters();
  void Sleep(DurableWaiter& me, std::unique_lock<std::mutex>& hold);
  int syncFailure_ = 0;
  int syncHandle_ = -1;
  // The recovery file's change count at the last entry published, and the
  // highest count a finished sync covered: while the file's count equals
  // the second, every byte of it is on disk and a flush has nothing to do.
  uint64_t entryChanges_ = 0;
  uint64_t durableChanges_ = 0;
};

#endif
