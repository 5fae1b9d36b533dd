// ZrRecoveryFile, the object behind one recovery file: creation (in place or
// in another directory reached through a link file), reconfiguration, open
// with its checks against the database files' stamps, growth in advance,
// the appended entries and records, and the scan that hands every record to
// a ZrRecoveryFileHandler. The file transaction manager owns one per set of
// covered files; offline readers make their own.
#ifndef ZRRCYFILE_H
#define ZRRCYFILE_H

#include <cstdint>
#include <memory>
#include <vector>

#include "bks.h"
#include "rcyformat.h"
#include "tbheader.h"

// One run of cached blocks as the entry writers read it.
struct ZrRecoveryRun {
  uint32_t first;           // first block number
  uint32_t count;           // number of blocks
  unsigned char* contents;  // count x cluster size bytes
};

// The committing transaction as the recovery file reads it: per covered
// file, in header order, its sorted runs and its highest block number.
struct FileTransactionListEntry {
  const ZrRecoveryRun* runs;
  uint32_t runCount;
  uint32_t highestBlock;
};

struct FileTransactionList {
  uint32_t count;
  FileTransactionListEntry files[RCY_MAX_FILES];
};

// A reader of a recovery file. Every answer below 0 stops the scan; stored
// and computed are the checksum read and the one computed while reading.
class ZrRecoveryFileHandler {
 public:
  virtual int TransactionStart(uint32_t number, uint32_t files) = 0;
  // Once per covered file; the minimal size is the highest block number + 1.
  virtual int FileTransaction(uint32_t identifier, uint32_t runs, uint32_t minimalSize) = 0;
  virtual int TransactionStartCheckSums(uint32_t stored, uint32_t computed) = 0;
  // Once per run; `contents` is valid for the call only.
  virtual int RedoData(uint32_t identifier, uint32_t first, uint32_t count, const unsigned char* contents) = 0;
  virtual int OnePhaseCommit(uint32_t stored, uint32_t computed) = 0;
  virtual int Prepare(uint32_t stored, uint32_t computed, uint32_t length, const unsigned char* data) = 0;
  virtual int Commit(uint32_t number, uint32_t stored, uint32_t computed) = 0;
  virtual int Abort(uint32_t number, uint32_t stored, uint32_t computed) = 0;
  virtual int ConsistencyPoint(uint32_t number, uint32_t stored, uint32_t computed) = 0;
  virtual int IncreasingStamp(const TbStamp& oldStamp, const TbStamp& newStamp, uint32_t stored,
                              uint32_t computed) = 0;
  virtual int IncreasingStampBit(uint32_t stored, uint32_t computed) = 0;
  // The position of the end marker, which the handler may move; 2601 goes
  // on from the (moved) position.
  virtual int OrderlyEndOfFile(uint32_t* low, int32_t* high) = 0;
  // A record that is not there whole or not of the format: -2259, or -2253
  // for redo or prepared data reaching beyond the actual size; a read that
  // failed: its error.
  virtual int UnexpectedEndOfFile(int error, uint32_t* low, int32_t* high) = 0;
  virtual ~ZrRecoveryFileHandler();
};

class ZrRecoveryFile {
 public:
  // `directory` is the recovery directory; `files` (1 or 2) database files
  // are covered, with their identifiers and cluster sizes in header order.
  ZrRecoveryFile(const char* directory, uint16_t dictionary, uint32_t files, const uint32_t* identifiers,
                 const uint32_t* clusterSizes, const TbStamp& created, const TbStamp& modified);
  ZrRecoveryFile(const ZrRecoveryFile&) = delete;
  ZrRecoveryFile& operator=(const ZrRecoveryFile&) = delete;
  // Synchronises the file when write-through is off, and closes it.
  ~ZrRecoveryFile();

  // ---- Creation and configuration. A path that is empty, ".", or the
  // recovery directory keeps the file there; another moves it into a
  // subdirectory of that path, named in a link file in the recovery directory.
  int Create(uint32_t initialKB, uint32_t maximumKB, const char* path, uint32_t transactionThreshold,
             uint32_t memoryThresholdKB, uint16_t includeUser);
  int Configure(uint32_t initialKB, uint32_t maximumKB, const char* path, uint32_t transactionThreshold,
                uint32_t memoryThresholdKB, uint16_t includeUser);
  // Before a creation for database files that name no recovery file: what
  // a switch of recovery stopped by a power loss left at the file's place
  // goes, each removal made durable, when it holds no entry to replay (a
  // file whose creation ended before its header was written, a recovery
  // file with no record behind its header, a link file naming such a file
  // or none). 0 when the place is free then; -2260 when a file stays there
  // (it may hold committed entries, or it is no recovery file); -2251 when
  // a removal fails.
  int RemoveUnnamed();
  // `path` is the recovery file's directory; `redirection` the directory the
  // file was moved to ("." when in place). Both hold BKS_MAX_PATH bytes.
  int GetConfiguration(uint32_t& initialKB, uint32_t& maximumKB, uint32_t& actualKB, char* path, char* redirection,
                       uint32_t& transactionThreshold, uint32_t& memoryThresholdKB, uint16_t& includeUser);

  // ---- Open and state. Empty stamps are not compared.
  int Open(const TbStamp& created, const TbStamp& modified, int readOnly);
  // A read-only open after this lets others read and write the file (share
  // 0x40) instead of only read: a reader of a raise notice leaves it to
  // another process's raise, which replaces it.
  void ShareWriting() { shareWriting_ = true; }
  int Close();
  // Positions at the start of the body.
  int SeekBegin();
  // hasEntries: a transaction was logged since the file was opened or created.
  int CheckState(int& hasEntries, uint32_t& files);
  // -2002 when the arrays hold fewer than the covered files.
  int GetHeaderInfo(uint32_t& version, TbStamp& created, TbStamp& modified, uint32_t& files, uint32_t capacity,
                    uint32_t* identifiers, uint32_t* clusterSizes);
  int AddClusterSize(uint32_t identifier, uint32_t size);
  int GetClusterSize(uint32_t identifier, uint32_t& size);
  // A further database file joins the covered files (a free slot, or a new
  // one up to the maximum): the body must be empty, and it is written
  // empty again under the new header, synchronised. -2998 when the file
  // is read-only, its body holds entries or no slot is left.
  int JoinFile(uint32_t identifier, uint32_t size);

  // ---- Entries. The Verify calls make room for the next entry (2600: a
  // one-phase entry without redo data); numbers must exceed the last one
  // logged, or be 1; a two-phase data length is a multiple of 4.
  int VerifySpaceOnePhase(const FileTransactionList& list, int mayGrow);
  int VerifySpaceTwoPhase(const FileTransactionList& list, uint32_t length, const unsigned char* data, int mayGrow);
  int OnePhaseTransaction(uint32_t number, const FileTransactionList& list);
  int TwoPhaseTransaction(uint32_t number, const FileTransactionList& list, uint32_t length,
                          const unsigned char* data);
  int TwoPhaseCommit(uint32_t number);
  int TwoPhaseAbort(uint32_t number);
  // 0 or the last number logged empties the body; another appends a record.
  int ConsistencyPoint(uint32_t number);
  // Needs an empty body: logs the stamp change, then takes the new stamp.
  int DbVersionUpdate(const TbStamp& newStamp);
  // Creates the file in the recovery directory (-2260 when one is there)
  // with a body of the stamp change alone, from the modification stamp
  // held to `newStamp`, which its header names: one page in one
  // synchronous write. With `replace` a file that is there is written over
  // in place instead and cut to that page.
  int CreateWithStampChange(const TbStamp& newStamp, bool replace = false);
  // Only before the first entry since opening.
  int DbVersionUpdateBit();
  // The entries appended so far to disk (nothing to do when written
  // through); with the owner synchronising, their data without the times.
  int Flush();
  // With `on` the owner synchronises the entries itself (Flush, or a sync
  // of Handle() for several entries at once): a threshold of 0 no longer
  // opens the file write-through. An open file is reopened when its mode
  // changes; 0 or the reopen's error.
  int SetOwnerSyncs(bool on);
  // The open file's descriptor, -1 when closed; a sync of it covers every
  // entry appended before.
  int Handle() const { return handle_; }
  // Counts every write, size change and open of the file: a sync that began
  // when the count stood at n covers every byte written by then.
  uint64_t Changes() const { return changes_; }
  // With `on` the pages of the entries and records appended next go to the
  // file past the page cache: for a writer that synchronises each entry
  // at once, alone, the write itself carries the pages to the device and
  // the sync after it finds none to write back. Under a lock that other
  // writers wait for, a write that waits for the device keeps them
  // waiting: off (the default) writes into the cache.
  void SetDirectPages(bool on) { directPages_ = on; }
  // 1 when the write position has passed 80% of the actual size.
  int IsAlmostFull();
  // Whether the one-phase entry of `list` and the end marker behind it fit
  // into the actual size behind the write position, without growth.
  bool FitsOnePhase(const FileTransactionList& list) const;
  // Whether the one-phase entry of `list` fits into an emptied body of the
  // largest file the growth may reach: an entry that does not could never
  // be logged.
  bool CanHoldOnePhase(const FileTransactionList& list) const;
  // The same for the entries of both lists side by side: what one entry of
  // their blocks takes never exceeds that.
  bool CanHoldOnePhase(const FileTransactionList& list, const FileTransactionList& more) const;

  // ---- Reading, copying and deleting.
  int Scan(ZrRecoveryFileHandler* handler);
  // The position of the record the scan is handing to its handler.
  uint64_t ScanRecordPosition() const { return scanRecord_; }
  // Whether entry `number` starts behind `from`, whose position is one a
  // record of the body starts at: a start record with that number whose
  // checksum matches and whose files are those of the header. `found` is
  // set; the answer is 0 or the error of a read.
  int FindEntry(uint64_t from, uint32_t number, bool& found);
  int Copy(const char* directory);
  int Delete(int removeDirectories);
  int DeletePhysicalFile(int removeDirectory);

  // ---- What the file transaction manager reads.
  bool IsOpen() const { return handle_ >= 0; }
  bool IsBodyEmpty() const { return position_ == RCY_HEADER_SIZE; }
  uint32_t LastTransaction() const { return lastTransaction_; }
  uint32_t TransactionThreshold() const { return transactionThreshold_; }
  uint32_t MemoryThresholdKB() const { return memoryThresholdKB_; }
  uint16_t IncludeUser() const { return includeUser_; }
  uint32_t FileCount() const { return fileCount_; }
  uint32_t Identifier(uint32_t index) const { return identifiers_[index]; }
  const TbStamp& ModificationStamp() const { return modified_; }
  // Takes the stamp for the next header written (the replay's repair).
  void SetModificationStamp(const TbStamp& stamp) { modified_ = stamp; }
  // The recovery file's full path and the directory given at construction.
  const char* FilePath() const { return path_; }
  const char* Directory() const { return directory_; }
  int IsRedirected() const { return redirected_; }

 private:
  // Locations.
  const char* FileName() const { return dictionary_ ? RCY_DICT_FILE_NAME : RCY_DATA_FILE_NAME; }
  int SetLocation(bool redirected, const char* target);
  int RedirectedTarget(const char* base, char* target);
  int MakeDirectories(const char* directory);
  void RemoveDirectories(const char* directory);
  // A link file naming `target`, written new at `at`.
  int WriteLinkFile(const char* at, const char* target);
  // The file made at `fresh` takes the place of the file at `place` in one
  // rename: 0, or -2251 with the old file still there. `synced` tells
  // whether the new name reached the disk.
  int ReplaceFile(const char* fresh, const char* place, bool& synced);
  // A link file naming `target` written new at `at` (an older one there
  // goes first), its name made durable in its directory.
  int WriteRecord(const char* at, const char* target);
  // Removes what a reconfiguration stopped by a crash left beside the live
  // file: its new file or link file and its record of the place it left,
  // with the directory and file either names when they are not the live
  // ones.
  void RemoveLeftovers();

  // The record of the stamp change from modified_ to `newStamp`.
  void EncodeStampChange(const TbStamp& newStamp, unsigned char* record) const;

  // The file.
  int OpenFile(const char* path, bool create, bool readOnly, bool writeThrough);
  int ReopenFile(bool writeThrough);
  // Write-through for a threshold of 0, unless the owner synchronises.
  bool WriteThroughFor(uint32_t threshold) const { return threshold == 0 && !ownerSyncs_; }
  void CloseFile();
  int SetSize(uint32_t kilobytes, uint64_t written = 0);
  int CreateFile(uint32_t initialKB);
  int OpenMoved();
  int WriteAt(uint64_t offset, const void* bytes, uint32_t length);
  int ReadAt(uint64_t offset, void* bytes, uint32_t length);
  int Sync();
  // The written bytes and the size that reads them back, not the times.
  int SyncData();
  int PhysicalSize(uint64_t& size);
  RcyHeader BuildHeader() const;
  int WriteHeader(bool emptying);
  int EmptyBody();
  int LoadPage(uint64_t position);
  int CheckPhysicalSize();
  int DeleteFile();

  // Appending through the page buffer. An operation's first page is
  // written last, so that until it is, the old end marker stands before
  // everything the operation wrote.
  void BeginOperation();
  int Append(const void* bytes, uint32_t length);
  int AppendRunning(const void* bytes, uint32_t length, uint32_t& running);
  int AppendWord(uint32_t value);
  int AppendWordRunning(uint32_t value, uint32_t& running);
  int EndOperation();
  // Whole pages from the page slots; with directPages_ past the page cache
  // where the file system takes that.
  int WritePage(int64_t index, const unsigned char* page);
  int WritePages(int64_t index, const unsigned char* pages, uint32_t count);
  // Completed pages of the running operation wait in `pending_` and go to
  // the file in one write (one synchronous write on a write-through file)
  // when a page does not follow them, when they fill it, and before any
  // other write, read, growth, synchronisation or close of the file.
  int QueuePage(int64_t index, const unsigned char* page);
  int FlushPending();
  int StartEntry(uint32_t number, const FileTransactionList& list, uint32_t& running);
  int AppendEntry(uint32_t number, const FileTransactionList& list, uint32_t& running);
  int AppendNumbered(uint32_t tag, uint32_t number);

  uint64_t EntryBound(const FileTransactionList& list, bool twoPhase, uint32_t length) const;
  int VerifySpace(uint64_t bound, int mayGrow);
  // The largest size in KB the file may grow to, in whole pages: the
  // maximum, and never beyond the 32-bit byte range.
  uint64_t GrowthLimitKB() const;
  int CheckNumber(uint32_t number) const;

  char directory_[BKS_MAX_PATH];
  uint16_t dictionary_;
  uint32_t fileCount_;
  uint32_t identifiers_[RCY_MAX_FILES];
  uint32_t clusterSizes_[RCY_MAX_FILES];
  TbStamp created_;
  TbStamp modified_;
  uint32_t initialKB_ = 0;
  uint32_t maximumKB_ = 0;
  uint32_t actualKB_ = 0;
  uint16_t redirected_ = 0;
  char linkTarget_[BKS_MAX_PATH] = "";  // directory the link file names
  char path_[BKS_MAX_PATH] = "";        // the recovery file
  char linkPath_[BKS_MAX_PATH] = "";    // the link file
  uint32_t transactionThreshold_ = 0;
  uint32_t memoryThresholdKB_ = 0;
  uint16_t includeUser_ = 0;
  uint16_t writeThrough_ = 1;
  bool ownerSyncs_ = false;
  bool directPages_ = false;
  int handle_ = -1;
  uint32_t lastTransaction_ = 0;
  uint64_t position_ = RCY_HEADER_SIZE;
  uint64_t scanRecord_ = RCY_HEADER_SIZE;
  // The running operation's first page, once complete, and the page holding
  // the write position, back to back in a row of page slots: an operation
  // that ends on the page after its first one writes both from there at
  // once. A completed first page stays in its slot and the position moves
  // on to the next; only at the row's end is it copied back to the start.
  // The row starts on a page boundary of the room, so that its pages go to
  // the file past the page cache.
  static const uint32_t kPageSlots = 8;
  unsigned char slotRoom_[(kPageSlots + 1) * RCY_PAGE_SIZE];
  unsigned char* const slots_ = slotRoom_ + (RCY_PAGE_SIZE - reinterpret_cast<uintptr_t>(slotRoom_) % RCY_PAGE_SIZE);
  unsigned char* head_ = slots_;
  unsigned char* page_ = slots_;
  uint32_t pageOffset_ = RCY_HEADER_SIZE;
  // page_ from pageOffset_ on holds old bytes where the file gets zeros: a
  // completed page's slot is used again without clearing, and only the part
  // behind the end marker is cleared, once, when the page is written.
  bool pageStale_ = false;
  void ClearStaleTail(uint32_t from);
  // While an entry's redo data are appended, their running checksum is
  // taken over the page buffer a page at a time (and over whole pages
  // written directly as they go) instead of piece by piece: page_ from
  // countFrom_ to pageOffset_ is not in `counted_` yet.
  bool counting_ = false;
  uint32_t counted_ = 0;
  uint32_t countFrom_ = 0;
  void StartCounting(uint32_t running);
  uint32_t StopCounting();

  bool readOnly_ = false;
  bool shareWriting_ = false;
  int hasEntries_ = 0;
  int64_t headIndex_ = -1;               // first page of the running operation
  bool headHeld_ = false;                // head_ holds that page, complete
  // Whole pages from page `pendingIndex_` on, `pendingBytes_` of them, in
  // room on a page boundary (made at the first page queued, then kept), so
  // that they reach the file past the page cache: an entry is read back
  // only by a replay, and a large one would otherwise take a page of the
  // cache for every page it writes.
  struct FreePending {
    void operator()(unsigned char* room) const;
  };
  std::unique_ptr<unsigned char, FreePending> pending_;
  uint32_t pendingBytes_ = 0;
  int64_t pendingIndex_ = -1;
  uint64_t changes_ = 0;
};

#endif
