// The replay at attach: the committed entries of the recovery file are
// written to the database files through a temporary manager, one
// transaction per entry, stopping at the first entry that was not written
// whole; damage followed by a later entry fails the replay, also where the
// damage leaves the reader unable to find where the later entry begins, and
// so does damage to the start record of the first entry. A stamp change
// left half done is completed or undone, and the recovery file emptied.
#include "ftinternal.h"
#include "ftrans.h"
#include "tbinternal.h"
#include "zrerrcodes.h"

using namespace ft;

class FtReplay : public ZrRecoveryFileHandler {
 public:
  FtReplay(FileTransactionManager& temporary, ZrRecoveryFile& file) : temp_(temporary), file_(file) {}
  ~FtReplay() override { AbortOpen(); }

  // The number and the file table of a start record count only once its
  // checksum matched: a power loss that keeps the page with the record's
  // head but not the next one leaves a head whose table is zeros or older
  // bytes, and that is where the writing stopped, not another file.
  int TransactionStart(uint32_t number, uint32_t files) override {
    AbortOpen();  // a prepared entry without its commit is not replayed
    if (files != temp_.attachedCount_) return ERR_RCY_FILES;
    growthCount_ = 0;
    redoError_ = 0;
    unknownFile_ = false;
    number_ = number;
    // After a damaged entry only a new one that follows it tells of damage
    // inside the file; anything else is where the writing stopped.
    if (checksumFailed_) {
      if (number != expected_) return EndOfEntries(ERR_RCY_UNEXPECTED_END);
      afterDamage_ = true;
      return 0;
    }
    int result = temp_.Begin(nullptr, 0, 1);
    if (result < 0) return result;
    open_ = true;
    return 0;
  }

  int FileTransaction(uint32_t identifier, uint32_t, uint32_t minimalSize) override {
    int index = temp_.FindByIdentifier(identifier);
    if (index < 0) unknownFile_ = true;
    else if (growthCount_ < RCY_MAX_FILES) growth_[growthCount_++] = Growth{static_cast<uint32_t>(index), minimalSize};
    return 0;
  }

  // The files grow only for a start record whose checksum matched. A start
  // record that does not match is the torn head of the last entry, or
  // damage when the entry behind its own follows: its number is that of
  // the entry after the last good one. The first entry's head lies at the
  // start of the body, in the first page with the header, which a power
  // loss leaves as written or as emptied: a first start record that does
  // not match is damage, whose entry was committed, and with its number
  // lost the entry after it could not be told from older ones.
  int TransactionStartCheckSums(uint32_t stored, uint32_t computed) override {
    const bool first = !startRead_;
    startRead_ = true;
    if (stored != computed && first) {
      AbortOpen();
      return ERR_FT_CHECKSUM;
    }
    if (stored != computed) {
      AbortOpen();
      expected_ = (checksumFailed_ ? number_ : previous_ + 1) + 1;
      checksumFailed_ = true;
      Reading(expected_);
      return 0;
    }
    if (afterDamage_) return ERR_FT_CHECKSUM;
    const bool follows = previous_ == 0 || number_ == previous_ + 1;
    previous_ = number_;
    if (!follows) return EndOfEntries(ERR_RCY_UNEXPECTED_END);
    Reading(number_ + 1);
    if (unknownFile_) {
      AbortOpen();
      return ERR_RCY_FILES;
    }
    for (uint32_t i = 0; i < growthCount_; ++i) {
      ::FileTransaction* top = temp_.attached_[growth_[i].index]->topLevel_;
      uint32_t have = top->LevelBlocks();
      uint32_t need = growth_[i].minimal > 0 ? growth_[i].minimal - 1 : 0;
      if (need <= have) continue;
      uint32_t position = have + 1;
      int result = top->LevelGrow(position, need - have);
      if (result < 0) return result;
    }
    return 0;
  }

  int RedoData(uint32_t identifier, uint32_t first, uint32_t count, const unsigned char* contents) override {
    if (!open_) return 0;
    int index = temp_.FindByIdentifier(identifier);
    if (index < 0) return ERR_RCY_FILES;
    // A run that cannot be written belongs to a damaged entry unless its
    // commit's checksum says otherwise.
    int result = temp_.attached_[index]->Write(first, count, contents, nullptr);
    if (result < 0 && redoError_ == 0) redoError_ = result;
    return 0;
  }

  int OnePhaseCommit(uint32_t stored, uint32_t computed) override {
    nextAfterEntry_ = 0;
    return CommitOpen(stored, computed);
  }

  int Prepare(uint32_t stored, uint32_t computed, uint32_t, const unsigned char*) override {
    nextAfterEntry_ = 0;
    if (stored != computed) {
      Damaged();
      return 0;
    }
    prepared_ = previous_;
    return 0;
  }

  int Commit(uint32_t number, uint32_t stored, uint32_t computed) override {
    if (stored != computed) {
      Damaged();
      return 0;
    }
    if (!open_ || prepared_ == 0 || prepared_ != number) return 0;
    return CommitOpen(stored, computed);
  }

  int Abort(uint32_t number, uint32_t, uint32_t) override {
    if (prepared_ == number) AbortOpen();
    return 0;
  }

  int ConsistencyPoint(uint32_t, uint32_t, uint32_t) override {
    AbortOpen();
    return 0;
  }

  // All files back at the old stamp: the recovery file takes it again; some
  // at the new one: the others follow.
  int IncreasingStamp(const TbStamp& oldStamp, const TbStamp& newStamp, uint32_t stored, uint32_t computed) override {
    AbortOpen();
    if (stored != computed) return ERR_FT_CHECKSUM;
    uint32_t old = 0;
    for (uint32_t i = 0; i < temp_.attachedCount_; ++i) {
      const TbStamp& stamp = temp_.attached_[i]->file_->modified;
      if (stamp == oldStamp) ++old;
      else if (!(stamp == newStamp)) return ERR_FT_STAMP;
    }
    if (old == temp_.attachedCount_) {
      file_.SetModificationStamp(oldStamp);
      return 0;
    }
    for (uint32_t i = 0; i < temp_.attachedCount_; ++i) {
      tbh_t* file = temp_.attached_[i]->file_;
      if (!(file->modified == oldStamp)) continue;
      int result = TbSetModificationStamp(file, newStamp);
      if (result < 0) return result;
    }
    return 0;
  }

  int IncreasingStampBit(uint32_t, uint32_t) override {
    AbortOpen();
    return 0;
  }

  int OrderlyEndOfFile(uint32_t*, int32_t*) override { return EndOfEntries(0); }

  // The unfinished last entry is not replayed. A read that failed stops
  // the replay, which leaves the recovery file for the next attach. A tag
  // outside the format before the first entry's start record is damage to
  // the head of that entry, as is a start record there that does not match.
  int UnexpectedEndOfFile(int error, uint32_t*, int32_t*) override {
    if (error != ERR_RCY_INVALID && error != ERR_RCY_UNEXPECTED_END) {
      AbortOpen();
      return error;
    }
    if (!startRead_) {
      AbortOpen();
      return ERR_FT_CHECKSUM;
    }
    return EndOfEntries(ERR_RCY_UNEXPECTED_END);
  }

 private:
  struct Growth {
    uint32_t index;
    uint32_t minimal;
  };

  // A commit or prepare record that does not match: the entry after the
  // damaged one, when it follows, shows damage inside the file.
  void Damaged() {
    if (!checksumFailed_) expected_ = previous_ + 1;
    checksumFailed_ = true;
    AbortOpen();
  }

  // From a start record on, the entry is read up to its commit or prepare
  // record, behind which the next entry, numbered `next`, begins.
  void Reading(uint32_t next) {
    nextAfterEntry_ = next;
    entryAt_ = file_.ScanRecordPosition();
  }

  // The scan ends here (`answer`). When it ends inside an entry, the reader
  // could not follow that entry to where the next one begins (a damaged
  // run count or run length, or the torn last entry): the next entry
  // further on, its start record whole, shows damage inside the file.
  // Entries left from before the file was last emptied are never the one
  // looked for: the numbers of a session go on rising across consistency
  // points, and each session numbers from a fresh base.
  int EndOfEntries(int answer) {
    AbortOpen();
    if (nextAfterEntry_ == 0) return answer;
    const uint32_t next = nextAfterEntry_;
    nextAfterEntry_ = 0;
    bool found = false;
    int result = file_.FindEntry(entryAt_ + RCY_WORD, next, found);
    if (result != 0) return result;
    return found ? ERR_FT_CHECKSUM : answer;
  }

  void AbortOpen() {
    if (open_) temp_.Abort(nullptr, 0, 1);
    open_ = false;
    prepared_ = 0;
  }

  int CommitOpen(uint32_t stored, uint32_t computed) {
    if (!open_) return 0;
    if (stored != computed) {
      Damaged();
      return 0;
    }
    if (redoError_ != 0) {
      AbortOpen();
      return redoError_;
    }
    open_ = false;
    prepared_ = 0;
    int result = temp_.Commit(nullptr, 0, 1);
    return result < 0 ? result : 0;
  }

  FileTransactionManager& temp_;
  ZrRecoveryFile& file_;
  uint32_t previous_ = 0;  // the number of the last start record that matched
  uint32_t number_ = 0;    // the number of the start record being read
  uint32_t expected_ = 0;  // after damage: the number of the entry that shows it
  uint32_t nextAfterEntry_ = 0;  // while an entry is read: the number of the next one
  uint64_t entryAt_ = 0;         // and the position of its start record
  bool startRead_ = false;  // a start record was read
  bool checksumFailed_ = false;
  bool afterDamage_ = false;
  bool unknownFile_ = false;
  bool open_ = false;
  int redoError_ = 0;
  uint32_t prepared_ = 0;
  Growth growth_[RCY_MAX_FILES] = {};
  uint32_t growthCount_ = 0;
};

// Recovery at attach: `opened` is the recovery file's answer (2602 or -2612).
int FileTransactionManager::Replay(tbh_t* tbh, int opened) {
  FileTransactionManager temporary;
  temporary.recoveryMode_ = SKIP_CHECKS;  // this replay checks the files itself
  ::FileTransaction* base = nullptr;
  int result = temporary.Attach(tbh, base);
  if (result != 0) return ZrSecMapErrorCodes(result);
  base->first_ = true;  // the file of the recovery file's first slot
  // 1. The companion file, when the recovery file covers two: a recovery
  // file of the data file alone replays without it (the index file may not
  // even exist yet).
  tbh_t* companion = nullptr;
  if (companion_[0] != 0 && recovery_->FileCount() > 1) {
    uint32_t blockSize = 0;
    uint32_t flags = 0;
    if (TbOpen(companion_, tbh->mode, blockSize, flags, &temporary, companion) < 0) result = ERR_RCY_FILES;
    else if (!(companion->created == tbh->created)) result = ERR_FT_CREATION_STAMP;
    else if (!(companion->modified == tbh->modified)) result = opened == WARN_RCY_STAMP_ONLY ? WARN_RCY_STAMP_ONLY : ERR_FT_STAMP;
  }
  // 2. The scan.
  if (result >= 0) {
    FtReplay handler(temporary, *recovery_);
    int scanned = recovery_->SeekBegin();
    if (scanned == 0) scanned = recovery_->Scan(&handler);
    if (scanned < 0) result = scanned;
  }
  // 3. The files made durable before the recovery file is emptied.
  for (uint32_t i = 0; result >= 0 && i < temporary.attachedCount_; ++i) {
    int synced = TbSyncBuffers(temporary.attached_[i]->file_);
    if (synced < 0) result = synced;
  }
  if (result >= 0) {
    int emptied = recovery_->ConsistencyPoint(0);
    if (emptied < 0) result = emptied;
  }
  temporary.Detach(0);
  if (companion != nullptr) TbClose(companion);
  return result < 0 ? ZrSecMapErrorCodes(result) : result;
}

namespace {

// Reads the notice of a raise: a body of one whole stamp change and the
// end marker, nothing else.
class FtRaiseNotice : public ZrRecoveryFileHandler {
 public:
  int TransactionStart(uint32_t, uint32_t) override { return Other(); }
  int FileTransaction(uint32_t, uint32_t, uint32_t) override { return Other(); }
  int TransactionStartCheckSums(uint32_t, uint32_t) override { return Other(); }
  int RedoData(uint32_t, uint32_t, uint32_t, const unsigned char*) override { return Other(); }
  int OnePhaseCommit(uint32_t, uint32_t) override { return Other(); }
  int Prepare(uint32_t, uint32_t, uint32_t, const unsigned char*) override { return Other(); }
  int Commit(uint32_t, uint32_t, uint32_t) override { return Other(); }
  int Abort(uint32_t, uint32_t, uint32_t) override { return Other(); }
  int ConsistencyPoint(uint32_t, uint32_t, uint32_t) override { return Other(); }
  int IncreasingStamp(const TbStamp& oldStamp, const TbStamp& newStamp, uint32_t stored, uint32_t computed) override {
    if (changes_++ > 0 || stored != computed) return Other();
    old_ = oldStamp;
    new_ = newStamp;
    return 0;
  }
  int IncreasingStampBit(uint32_t, uint32_t) override { return Other(); }
  int OrderlyEndOfFile(uint32_t*, int32_t*) override {
    ended_ = true;
    return 0;
  }
  int UnexpectedEndOfFile(int, uint32_t*, int32_t*) override { return Other(); }

  bool Whole() const { return ended_ && !other_ && changes_ == 1; }
  const TbStamp& Old() const { return old_; }
  const TbStamp& New() const { return new_; }

 private:
  int Other() {
    other_ = true;
    return ERR_RCY_INVALID;
  }
  TbStamp old_{};
  TbStamp new_{};
  int changes_ = 0;
  bool ended_ = false;
  bool other_ = false;
};

}  // namespace

int FileTransactionManager::CompleteNoticedRaise(tbh_t* tbh) {
  if (companion_[0] == 0 || tbh->version < 3) return 0;
  const bool readOnly = (tbh->lowMode & BKS_WRITE) == 0;
  ZrRecoveryFile notice(recoveryDirectory_, static_cast<uint16_t>(data_ ? 0 : 1), 0, nullptr, nullptr, TbStamp{},
                        TbStamp{});
  if (bksaccess(notice.FilePath(), 0) != 0) return 0;
  // A read-only reader lets another process's raise write the notice over
  // meanwhile.
  if (readOnly) notice.ShareWriting();
  // A notice whose crash came while it was written (no file changed yet),
  // or a recovery file of another kind, is left as it is.
  if (notice.Open(tbh->created, TbStamp{}, readOnly ? 1 : 0) != WARN_RCY_STAMP_ONLY) return 0;
  FtRaiseNotice read;
  if (notice.SeekBegin() != 0 || notice.Scan(&read) < 0 || !read.Whole()) return 0;
  notice.Close();
  tbh_t* companion = nullptr;
  uint32_t blockSize = 0;
  uint32_t flags = 0;
  if (TbOpen(companion_, tbh->mode, blockSize, flags, nullptr, companion) < 0) return 0;
  int result = 0;
  bool settled = tbh->modified == companion->modified;
  if (!settled && companion->created == tbh->created) {
    // The file still at the old stamp follows the one at the new.
    tbh_t* behind = tbh->modified == read.Old() && companion->modified == read.New()   ? tbh
                    : companion->modified == read.Old() && tbh->modified == read.New() ? companion
                                                                                     : nullptr;
    if (behind != nullptr && readOnly) {
      // Nothing is written: the file behind is taken at the new stamp, as
      // a writable open stamps it, and the notice stays for that open. The
      // companion follows when it is attached.
      if (behind == tbh) {
        tbh->modified = read.New();
      } else {
        stampBeforeRaise_ = read.Old();
        raised_ = true;
      }
    } else if (behind != nullptr) {
      result = TbSetModificationStamp(behind, read.New());
      if (result >= 0) result = TbSyncBuffers(behind);
      settled = result >= 0;
    }
  }
  TbClose(companion);
  // Files at one stamp need the notice no more; files apart that it does
  // not explain are refused by the check of their stamps.
  if (settled && !readOnly) DropRaiseNotice();
  return result < 0 ? ZrSecMapErrorCodes(result) : 0;
}
