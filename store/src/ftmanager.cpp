// The file transaction manager's transactions: attaching and detaching
// files, begin, the commits of each state (logging the entry, writing the
// database files, collecting commits for a group commit), abort, the
// physical group commit, and the failure reports to the files' callbacks.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <linux/futex.h>
#include <random>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "blk.h"
#include "ftinternal.h"
#include "ftrans.h"
#include "tbinternal.h"
#include "zrconfiglookup.h"
#include "zrerrcodes.h"
#include "zrstatistics.h"
#include "zrstorageevents.h"
#include "zrsyslog.h"
#include "ftstop.h"
#include "vio.h"

using namespace ft;

namespace {

// The key "transactions" of section "debug", read once per process: off,
// Begin, Commit and Abort do nothing.
int transactionsDebug = -1;

bool TransactionsOn() { return tb::DebugSwitch("transactions", 1, transactionsDebug); }

const int kAttachStep = 4;

// What tells a file of the recovery file from the other: its header flags
// without the recovery flag and the control-complete marker.
uint32_t FileIdentifier(const tbh_t* tbh) { return tbh->flags & ~(TB_FLAG_COMPLETE | TB_FLAG_RECOVERY); }

// The identifier of a file in the recovery file: its header flags, with the
// recovery flag for the file of the first slot and without the
// control-complete marker, which may change while entries are logged.
uint32_t SlotIdentifier(const tbh_t* tbh, bool firstSlot) {
  return firstSlot ? FileIdentifier(tbh) | TB_FLAG_RECOVERY : FileIdentifier(tbh);
}

uint32_t LevelsAbove(const FileTransaction* base) {
  uint32_t levels = 0;
  for (const FileTransaction* level = base->TopLevel(); level != base; level = level->PreviousLevel()) ++levels;
  return levels;
}

}  // namespace

FileTransactionManager::FileTransactionManager() {
  unsigned short flush = 0;
  if (ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1)))
    config->Get("flushBuffer", flush, nullptr);
  flushMode_ = flush != 0 ? 1 : 2;
}

FileTransactionManager::~FileTransactionManager() {
  DropRecoveryFile();
  while (attachedCount_ > 0) {
    // A file whose close waited for a transaction that never ended is
    // closed now; its writes go with the transaction.
    tbh_t* file = attached_[attachedCount_ - 1]->closing_ ? attached_[attachedCount_ - 1]->file_ : nullptr;
    Detach(attachedCount_ - 1);
    if (file != nullptr) {
      tb::CloseParts(file);
      tb::FreeHandle(file);
    }
  }
  DropHeld();
  zrport::Free(attached_);
}

int FileTransactionManager::SetRecoveryMode(int mode) {
  int previous = recoveryMode_;
  recoveryMode_ = mode | (previous & INCONSISTENT);
  return previous;
}

uint64_t FileTransactionManager::LevelBytes() const {
  uint64_t bytes = 0;
  for (uint32_t i = 0; i < attachedCount_; ++i) {
    FileTransaction* base = attached_[i];
    for (FileTransaction* level = base->topLevel_; level != base; level = level->previousLevel_)
      bytes += static_cast<uint64_t>(level->cachedBlocks_) * base->BlockSize();
  }
  return bytes;
}

uint32_t FileTransactionManager::MemoryInUse(unsigned short which, int) {
  uint64_t bytes = 0;
  for (uint32_t i = 0; i < attachedCount_; ++i) {
    FileTransaction* base = attached_[i];
    uint64_t blocks = base->cachedBlocks_;
    if (which & 0x1) {
      for (FileTransaction* level = base->topLevel_; level != base; level = level->previousLevel_)
        blocks += level->cachedBlocks_;
    }
    bytes += blocks * base->BlockSize();
  }
  return bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes);
}

// ---- Attaching

uint32_t FileTransactionManager::IdentifierOf(uint32_t index) const {
  return SlotIdentifier(attached_[index]->file_, attached_[index]->first_);
}

uint32_t FileTransactionManager::FirstSlotIndex() const {
  for (uint32_t i = 0; i < attachedCount_; ++i) {
    if (attached_[i]->first_) return i;
  }
  return 0;
}

bool FileTransactionManager::TakesFirstSlot(const tbh_t* tbh) const {
  if (attachedCount_ == 0) return true;
  if (attached_[FirstSlotIndex()]->first_ || recovery_ == nullptr || recovery_->FileCount() == 0) return false;
  return (recovery_->Identifier(0) & ~TB_FLAG_RECOVERY) == FileIdentifier(tbh);
}

int FileTransactionManager::FindByIdentifier(uint32_t identifier) const {
  for (uint32_t i = 0; i < attachedCount_; ++i) {
    if (IdentifierOf(i) == identifier) return static_cast<int>(i);
  }
  return -1;
}

bool FileTransactionManager::Covers(const tbh_t* tbh, bool firstSlot) const {
  uint32_t identifier = SlotIdentifier(tbh, firstSlot);
  for (uint32_t i = 0; i < recovery_->FileCount(); ++i) {
    if (recovery_->Identifier(i) == identifier && FindByIdentifier(identifier) < 0) return true;
  }
  return false;
}

// The new file takes a slot of the recovery file's file table. Its entries
// carry the file from then on, so the table changes only with an empty
// body, after every committed block is durable in the attached files. A
// replay opens the second file as the companion: without one named the file
// could never be replayed and is refused, as is a file beyond the table's
// two, or one joining while group commit or a backup holds unwritten work.
int FileTransactionManager::JoinRecovery(const tbh_t* tbh) {
  if (companion_[0] == 0 || attachedCount_ >= RCY_MAX_FILES || state_ != NORMAL) return ERR_RCY_FILES;
  int result = ConsistencyPoint();
  if (result < 0) return result;
  uint32_t identifier = FileIdentifier(tbh);
  if (recovery_ == nullptr || recovery_->JoinFile(identifier, tbh->blockSize) != 0) return ERR_RCY_FILES;
  return 0;
}

int FileTransactionManager::Insert(FileTransaction* base, uint32_t index) {
  if (attachedCount_ == attachedCapacity_) {
    uint32_t capacity = attachedCapacity_ + kAttachStep;
    void* grown = zrport::Reallocate(attached_, capacity * sizeof(FileTransaction*));
    if (grown == nullptr) return BKS_NO_MEMORY;
    attached_ = static_cast<FileTransaction**>(grown);
    attachedCapacity_ = capacity;
  }
  if (index > attachedCount_) index = attachedCount_;
  std::memmove(attached_ + index + 1, attached_ + index, (attachedCount_ - index) * sizeof(FileTransaction*));
  attached_[index] = base;
  ++attachedCount_;
  base->file_->transaction = base;
  return 0;
}

int FileTransactionManager::Attach(tbh_t* tbh, FileTransaction*& base) {
  base = Make<FileTransaction>(tbh, this, nullptr);
  if (base == nullptr) return BKS_NO_MEMORY;
  int result = Insert(base, attachedCount_);
  if (result != 0) {
    Destroy(base);
    base = nullptr;
  }
  return result;
}

bool FileTransactionManager::HoldsBackup(const FileTransaction* base) const {
  for (const FileTransaction* level = base->topLevel_; level != base; level = level->previousLevel_) {
    if (level->previousLevel_ == base) return level->runCount_ > 0 || level->grown_;
  }
  return false;
}

void FileTransactionManager::Hold(uint32_t index) {
  FileTransaction* base = attached_[index];
  tbh_t* file = base->file_;
  // A running transaction's levels go with the file; the backup level
  // stays. The callback goes now, as it would with the record.
  while (base->topLevel_ != base && base->topLevel_->previousLevel_ != base) PopLevel(base);
  delete base->callback_;
  base->callback_ = nullptr;
  HeldFile held{base, FileIdentifier(file), file->created, index, file->mode, file->name};
  base->LinkFile(nullptr);
  if (file->transaction == base) file->transaction = nullptr;
  held_.push_back(std::move(held));
  std::memmove(attached_ + index, attached_ + index + 1, (attachedCount_ - index - 1) * sizeof(FileTransaction*));
  --attachedCount_;
}

size_t FileTransactionManager::HeldIndex(const tbh_t* tbh) const {
  const uint32_t identifier = FileIdentifier(tbh);
  size_t i = 0;
  while (i < held_.size() && (held_[i].identifier != identifier || !(held_[i].created == tbh->created))) ++i;
  return i;
}

void FileTransactionManager::ForgetHeld(const tbh_t* tbh) {
  const size_t i = HeldIndex(tbh);
  if (i == held_.size()) return;
  Destroy(held_[i].base);
  held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(i));
}

int FileTransactionManager::TakeHeld(tbh_t* tbh, FileTransaction*& base) {
  const size_t i = HeldIndex(tbh);
  if (i == held_.size()) return 0;
  FileTransaction* held = held_[i].base;
  held->LinkFile(tbh);
  int result = Insert(held, held_[i].index);
  if (result != 0) {
    held->LinkFile(nullptr);
    return result;
  }
  held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(i));
  base = held;
  return 1;
}

void FileTransactionManager::DropHeld() {
  for (HeldFile& held : held_) Destroy(held.base);
  held_.clear();
}

void FileTransactionManager::Detach(uint32_t index) {
  FileTransaction* base = attached_[index];
  if (base->file_ != nullptr && base->file_->transaction == base) base->file_->transaction = nullptr;
  Destroy(base);
  std::memmove(attached_ + index, attached_ + index + 1, (attachedCount_ - index - 1) * sizeof(FileTransaction*));
  --attachedCount_;
}

int FileTransactionManager::DropRecoveryFile() {
  if (recovery_ == nullptr) return 0;
  // No waiter synchronises the descriptor while it closes; the close's own
  // sync covers the entries appended through it.
  const uint64_t target = StartExclusiveSync();
  int result = recovery_->Close();
  commits_ = 0;
  Destroy(recovery_);
  recovery_ = nullptr;
  ForgetLoggedBlocks(0);
  {
    // A later recovery file counts its changes from 0 again.
    std::lock_guard<std::mutex> hold(syncMutex_);
    entryChanges_ = 0;
    durableChanges_ = 0;
  }
  EndExclusiveSync(target, result);
  return result;
}

// Below 2^30, so that a session's numbers do not wrap.
uint32_t FileTransactionManager::FreshEntryBase() { return std::random_device{}() & 0x3FFFFFFFu; }

// Steps 1 and 2 of the attach of the first file: the recovery file, opened
// and, when it holds committed work, replayed.
int FileTransactionManager::OpenRecoveryFile(tbh_t* tbh) {
  uint32_t files = (tbh->flags & TB_FLAG_SINGLE_FILE) ? 1 : 2;
  // The second file's values come with the header.
  uint32_t identifiers[RCY_MAX_FILES] = {(tbh->flags & ~TB_FLAG_COMPLETE) | TB_FLAG_RECOVERY, 0};
  uint32_t clusters[RCY_MAX_FILES] = {tbh->blockSize, 0};
  recovery_ = Make<ZrRecoveryFile>(recoveryDirectory_, static_cast<uint16_t>(data_ ? 0 : 1), files, identifiers,
                                   clusters, tbh->created, tbh->modified);
  if (recovery_ == nullptr) return BKS_NO_MEMORY;
  if (durableGroup_) recovery_->SetOwnerSyncs(true);
  bool readOnly = (tbh->lowMode & BKS_WRITE) == 0;
  int result = recovery_->Open(tbh->created, tbh->modified, readOnly ? 1 : 0);
  lastLogged_ = 0;
  entryBase_ = FreshEntryBase();
  if (recoveryMode_ & IGNORE_OPEN) {
    // Left as it is, the file may hold entries.
    if (!recovery_->IsOpen()) DropRecoveryFile();
    else ForgetLoggedBlocks(UINT32_MAX);
    return 0;
  }
  if (result == WARN_RCY_STAMP_ONLY && readOnly) result = ERR_FT_STAMP;
  else if (result == WARN_RCY_STAMP_ONLY || (result == ERR_FT_RECOVERY_REQUIRED && !readOnly)) {
    result = Replay(tbh, result);
    if (result == 0) result = WARN_FT_RECOVERED;
  }
  if (result < 0) {
    DropRecoveryFile();
    recoveryMode_ |= INCONSISTENT;
    if (result == ERR_FT_CHECKSUM) {
      result = ERR_RCY_DAMAGED;
      ZrSystemLog()->Log(4, "SEC: checksum error in recovery file %s", recoveryDirectory_);
    }
  }
  return result;
}

int FileTransactionManager::Open(tbh_t* tbh, int) {
  if (tbh == nullptr) return ERR_ZR_INVALID_PARAMETER;
  bool first = attachedCount_ == 0;
  const bool firstSlot = TakesFirstSlot(tbh);
  int answer = 0;
  // 1-2. The first file brings the recovery file.
  if (first) {
    headerVersion_ = tbh->version;
    {
      std::lock_guard<std::mutex> hold(syncMutex_);
      syncFailure_ = 0;
    }
    if (!(recoveryMode_ & LEAVE_RECOVERY_FILE) && (tbh->flags & TB_FLAG_RECOVERY)) {
      if (recoveryMode_ & REFUSE_RECOVERY) return ERR_RCY_REFUSED;
      recoveryMode_ |= RECOVERY_ON;
      DropRecoveryFile();
      answer = OpenRecoveryFile(tbh);
      if (answer < 0) return answer;
    } else if (!(recoveryMode_ & (LEAVE_RECOVERY_FILE | SKIP_CHECKS)) && !(tbh->flags & TB_FLAG_RECOVERY)) {
      int completed = CompleteNoticedRaise(tbh);
      if (completed < 0) return completed;
    }
  }
  // 3. The files of one database belong together.
  if (!(recoveryMode_ & SKIP_CHECKS)) {
    if (tbh->version < headerVersion_) return ERR_FT_HEADER_VERSION;
    if (!first && tbh->version > 2 && !(recoveryMode_ & IGNORE_OPEN)) {
      tbh_t* firstFile = attached_[0]->file_;
      if (!(tbh->created == firstFile->created)) return ERR_FT_CREATION_STAMP;
      if (!(tbh->modified == firstFile->modified)) {
        // A file attached later than the first (an index file opened when
        // its class is first used) missed the raises of this session: it
        // follows them only when it still carries the stamp the first file
        // had before them. Any other stamp (an older copy of the file, or a
        // file of another state) marks files that do not belong together.
        if (!raised_ || !(tbh->modified == stampBeforeRaise_)) return ERR_FT_STAMP;
        if ((tbh->lowMode & BKS_WRITE) == 0) {
          tbh->modified = firstFile->modified;
        } else {
          int stamped = TbSetModificationStamp(tbh, firstFile->modified);
          // The notice of the raise goes once the file's stamp is durable.
          if (stamped >= 0 && noticePending_) {
            stamped = TbSyncBuffers(tbh);
            if (stamped >= 0) DropRaiseNotice();
          }
          if (stamped < 0) return ZrSecMapErrorCodes(stamped);
        }
      }
    }
  }
  // While logging, a further file is one the recovery file covers and no
  // attached file holds, or it joins the recovery file: the commits of any
  // other would reach it unlogged, and a crash would part them from the
  // rest of their entry.
  if (!first && LoggingActive() && recovery_ != nullptr && !Covers(tbh, firstSlot)) {
    int joined = JoinRecovery(tbh);
    if (joined < 0) return joined;
  }
  // During a backup the file is held still with the others, and the
  // backup's end switches it back with them.
  if (state_ == EXTERNAL_BACKUP) {
    int switched = TbBackup(tbh, 1, BKS_READ | BKS_DENY_WRITE);
    if (switched != 0) return ZrSecMapErrorCodes(switched);
  }
  // 4. The file's record: the one kept since the file was closed during
  // the backup, with the commits of it that the backup holds, or a new one.
  FileTransaction* base = nullptr;
  const int taken = state_ == EXTERNAL_BACKUP ? TakeHeld(tbh, base) : 0;
  int result = taken < 0 ? taken : taken == 0 ? Attach(tbh, base) : 0;
  if (result != 0) {
    if (first) DropRecoveryFile();
    return ZrSecMapErrorCodes(result);
  }
  if (taken == 0) base->first_ = firstSlot;
  // A file joining while the others hold levels (a group commit, a
  // backup, a transaction) gets as many: each level's commit, logging and
  // writing then take its blocks with theirs.
  if (!first) {
    FileTransaction* other = attached_[attached_[0] == base ? 1 : 0];
    for (uint32_t have = LevelsAbove(base), want = LevelsAbove(other); have < want; ++have) {
      if (!PushLevel(base)) {
        uint32_t index = 0;
        while (attached_[index] != base) ++index;
        if (taken > 0) Hold(index);
        else Detach(index);
        return ZrSecMapErrorCodes(BKS_NO_MEMORY);
      }
    }
  }
  return answer;
}

int FileTransactionManager::Close(tbh_t* tbh) {
  uint32_t index = 0;
  while (index < attachedCount_ && attached_[index]->file_ != tbh) ++index;
  if (tbh == nullptr || index == attachedCount_) return -1;
  if (tbh->openCount > 0) --tbh->openCount;
  if (tbh->openCount > 0) return 0;
  // The commits a backup holds of a file wait in its level for the
  // backup's end, or for the file to open again; with the last file the
  // recovery file keeps them for the replay of the next attach.
  if (state_ == EXTERNAL_BACKUP && attachedCount_ > 1 && HoldsBackup(attached_[index])) {
    Hold(index);
    return 0;
  }
  // What a group commit collected reaches the files before one goes; when
  // that fails the file still goes, and the close answers the failure.
  // Inside a running transaction the group's levels stay for the commit to
  // come, and only what they collected goes to the files.
  int result = 0;
  if (state_ == GROUP_COMMIT && transactionLevel_ == 0 && GroupPending()) result = PhysicalGroupCommit();
  else if (state_ == GROUP_COMMIT && GroupPending()) result = WriteGroupBeneath();
  if (state_ == GROUP_COMMIT && transactionLevel_ == 0) DropGroupLevels();
  // The recovery file goes on with the files that stay, and a later
  // consistency point empties it after syncing only those: the commits it
  // holds of this file would be lost with pages of it that never reached
  // the disk, so the file syncs before it goes. A failed sync keeps the
  // recovery file for the replay.
  if (attachedCount_ > 1 && recovery_ != nullptr && !(recoveryMode_ & INCONSISTENT) && !recovery_->IsBodyEmpty()) {
    int synced = TbSyncData(tbh);
    if (synced < 0) {
      MarkInconsistent();
      Report(synced, 0, kOpConsistency, kStepFile, nullptr);
      if (result >= 0) result = ZrSecMapErrorCodes(synced);
    }
  }
  Detach(index);
  if (attachedCount_ == 0) {
    DropHeld();
    int dropped = DropRecoveryFile();
    if (result >= 0 && dropped < 0) result = dropped;
    recoveryMode_ &= ~RECOVERY_ON;
    state_ = NORMAL;
  }
  return result < 0 ? result : 0;
}

bool FileTransactionManager::DeferClose(tbh_t* tbh, int& result) {
  result = 0;
  uint32_t index = 0;
  while (index < attachedCount_ && attached_[index]->file_ != tbh) ++index;
  if (tbh == nullptr || index == attachedCount_ || transactionLevel_ == 0 || tbh->openCount > 1) return false;
  FileTransaction* base = attached_[index];
  if (tbh->openCount > 0) --tbh->openCount;
  base->closing_ = true;
  // The file's owner is gone: its callbacks hear nothing more, and no
  // failure report goes to its I/O callback.
  delete base->callback_;
  base->callback_ = nullptr;
  tbh->ioCallback = nullptr;
  // What a group commit collected reaches the files now, as at any close;
  // the group's levels stay for the commit to come.
  if (state_ == GROUP_COMMIT && GroupPending()) result = WriteGroupBeneath();
  if (result > 0) result = 0;
  return true;
}

int FileTransactionManager::CloseDeferred() {
  int first = 0;
  uint32_t index = 0;
  while (index < attachedCount_) {
    if (!attached_[index]->closing_) {
      ++index;
      continue;
    }
    // The close's steps, now outside the transaction; the record leaves
    // the array.
    tbh_t* file = attached_[index]->file_;
    const int closed = Close(file);
    const int parts = tb::CloseParts(file);
    tb::FreeHandle(file);
    if (first == 0) first = closed < 0 ? closed : parts;
    index = 0;
  }
  return first;
}

// ---- Levels of every attached file

bool FileTransactionManager::PushLevel(FileTransaction* base) {
  FileTransaction* level = base->spareLevel_;
  if (level != nullptr) {
    base->spareLevel_ = nullptr;
    level->Reuse(base->topLevel_);
  } else {
    level = Make<FileTransaction>(base->file_, this, base->topLevel_);
  }
  if (level == nullptr) return false;
  base->topLevel_ = level;
  return true;
}

int FileTransactionManager::PushLevels() {
  for (uint32_t i = 0; i < attachedCount_; ++i) {
    if (!PushLevel(attached_[i])) {
      for (uint32_t k = 0; k < i; ++k) PopLevel(attached_[k]);
      return BKS_NO_MEMORY;
    }
  }
  return 0;
}

void FileTransactionManager::PopLevel(FileTransaction* base) {
  FileTransaction* top = base->topLevel_;
  if (top == base) {
    top->ReleaseRuns();
    return;
  }
  base->topLevel_ = top->previousLevel_;
  // The level is kept for the next push: a transaction of its own per
  // commit allocates no level.
  if (base->spareLevel_ == nullptr) {
    top->Park();
    base->spareLevel_ = top;
    return;
  }
  Destroy(top);
}

void FileTransactionManager::AbandonLevels(bool pop) {
  for (uint32_t i = 0; i < attachedCount_; ++i) {
    FileTransaction* base = attached_[i];
    base->topLevel_->ReleaseRuns();
    if (pop) PopLevel(base);
  }
}

bool FileTransactionManager::GroupPending() const {
  if (commits_ > 0 || merged_ != logged_) return true;
  for (uint32_t i = 0; i < attachedCount_; ++i) {
    FileTransaction* base = attached_[i];
    for (FileTransaction* level = base->topLevel_; level != base; level = level->previousLevel_) {
      if (level->previousLevel_ == base && (level->runCount_ > 0 || level->grown_)) return true;
    }
  }
  return false;
}

// Commits each file's top level into the level below (or into the file),
// popping it when asked; the first failure is kept, the other files go on.
int FileTransactionManager::CommitLevels(bool toFile, bool pop, int operation) {
  int first = 0;
  for (uint32_t i = 0; i < attachedCount_; ++i) {
    FileTransaction* base = attached_[i];
    FileTransaction* top = base->topLevel_;
    int step = 0;
    int result = 0;
    if (first < 0) top->ReleaseRuns();
    else if (toFile || top != base) result = top->CommitInto(toFile || top == base, step);
    if (result < 0 && first == 0) {
      first = result;
      Report(result, 1, operation, step, nullptr);
    }
    if (pop) PopLevel(base);
  }
  return first;
}

// ---- Callbacks

int FileTransactionManager::StartCommitting(ZrTransactionContext* context) {
  int result = 0;
  for (uint32_t i = 0; i < attachedCount_; ++i) {
    TransactionCallback* callback = attached_[i]->callback_;
    if (callback == nullptr) continue;
    int answer = callback->StartCommitting(context, result);
    if (answer < 0 && result >= 0) result = answer;
  }
  return result;
}

bool FileTransactionManager::Announced(ZrTransactionContext* context) const {
  for (uint32_t i = 0; i < attachedCount_; ++i) {
    TransactionCallback* callback = attached_[i]->callback_;
    if (callback != nullptr && callback->AnnouncesCommit(context)) return true;
  }
  return false;
}

void FileTransactionManager::Finish(ZrTransactionContext* context, int result, int operation) {
  for (uint32_t i = 0; i < attachedCount_; ++i) {
    TransactionCallback* callback = attached_[i]->callback_;
    if (callback == nullptr) continue;
    int answer = result >= 0 ? callback->Committed(context) : callback->Aborted(context);
    if (answer < 0) Report(answer, 0, operation, result >= 0 ? kStepCommitted : kStepAborted, attached_[i]);
  }
  for (uint32_t i = 0; i < attachedCount_; ++i) {
    if (TransactionCallback* callback = attached_[i]->callback_) callback->Terminated(context);
  }
}

void FileTransactionManager::Report(int code, int fatal, int operation, int step, const FileTransaction* level) {
  const tbh_t* file = level != nullptr ? level->file_ : attachedCount_ > 0 ? attached_[0]->file_ : nullptr;
  if (file == nullptr || file->ioCallback == nullptr) return;
  ZrResourceFailureEvent event(ZrSecMapErrorCodes(code), code, static_cast<int16_t>(fatal),
                               static_cast<uint16_t>(operation), static_cast<uint16_t>(step), transactionLevel_,
                               level != nullptr ? file->flags : 0);
  file->ioCallback->Event(&event);
}

void FileTransactionManager::MarkInconsistent() {
  int code = LoggingActive() ? ERR_FT_RECOVERY_REQUIRED : ERR_FT_NEEDS_CHECK;
  for (uint32_t i = 0; i < attachedCount_; ++i) attached_[i]->errorState_ = code;
  recoveryMode_ |= INCONSISTENT;
}

// ---- Begin

int FileTransactionManager::Begin(ZrTransactionContext* context, int nested, int user) {
  // 1-2.
  if (!TransactionsOn()) return 0;
  if (transactionLevel_ > 0 && owner_ != context) return ERR_FT_OTHER_CONTEXT;
  // 3. A nested begin.
  if (transactionLevel_ > 0) {
    if (nested) {
      for (uint32_t i = 0; i < attachedCount_; ++i) {
        if (attached_[i]->errorState_ != 0) {
          recoveryMode_ |= INCONSISTENT;
          return ZrSecMapErrorCodes(attached_[i]->errorState_);
        }
      }
      for (uint32_t i = 0; i < attachedCount_; ++i) {
        TransactionCallback* callback = attached_[i]->callback_;
        const int written = callback != nullptr ? callback->Starting(context) : 0;
        if (written < 0) return ZrSecMapErrorCodes(written);
      }
      int result = PushLevels();
      if (result != 0) return ZrSecMapErrorCodes(result);
      for (uint32_t i = 0; i < attachedCount_; ++i) {
        if (TransactionCallback* callback = attached_[i]->callback_) callback->Started(context);
      }
    }
    return ++transactionLevel_;
  }
  // 4. The outermost begin.
  Statistics()->IncInternalTransactions();
  if (recovery_ != nullptr && recovery_->IncludeUser()) user = 0;
  // (A group collected with a threshold above 0 waits for its threshold.)
  if (state_ == GROUP_COMMIT && DurableGroup()) {
    int retired = RetireDurableGroup();
    if (retired < 0) return ZrSecMapErrorCodes(retired);
  }
  bool push = nested != 0;
  switch (state_) {
    case NORMAL:
      Check(state_ == NORMAL, "transaction_state == NORMAL", __LINE__);
      if (LoggingActive() && !(recoveryMode_ & INCONSISTENT) && recovery_ != nullptr &&
          ((!user && recovery_->TransactionThreshold() > 0) || DurableGroup())) {
        int result = PushLevels();
        if (result != 0) return ZrSecMapErrorCodes(result);
        state_ = GROUP_COMMIT;
        // Under durable group commit the commits meet in a pending level
        // above the group level until they are written as one entry.
        if (DurableGroup()) {
          result = PushLevels();
          if (result != 0) {
            DropGroupLevels();
            return ZrSecMapErrorCodes(result);
          }
          pendingPushed_ = true;
        }
        push = true;
      }
      break;
    case GROUP_COMMIT:
    case EXTERNAL_BACKUP:
      push = true;
      break;
    default:
      return ERR_FT_BAD_STATE;
  }
  // A base level that holds the transaction starts from the file as it is.
  for (uint32_t i = 0; i < attachedCount_; ++i) {
    if (attached_[i]->runCount_ == 0) attached_[i]->cachedBlkanz_ = 0;
  }
  if (push) {
    int result = PushLevels();
    if (result != 0) return ZrSecMapErrorCodes(result);
  }
  owner_ = context;
  for (uint32_t i = 0; i < attachedCount_; ++i) {
    if (TransactionCallback* callback = attached_[i]->callback_) callback->Started(context);
  }
  return ++transactionLevel_;
}

// ---- Commit

namespace {

const uint64_t kUnfilledGrowth = 1024 * 1024;

// The blocks from `first` on that the level's runs hold without a gap,
// none beyond `last`: the commit's writes give each of them its bytes, so
// a fill written there before them would only be overwritten.
uint32_t CoveredFrom(const ZrRecoveryRun* runs, uint32_t count, uint32_t first, uint32_t last) {
  uint64_t next = first;
  for (uint32_t i = 0; i < count && next <= last; ++i) {
    const uint64_t end = static_cast<uint64_t>(runs[i].first) + runs[i].count;
    if (end <= next) continue;
    if (runs[i].first > next) break;
    next = end;
  }
  return next > last ? last - first + 1 : static_cast<uint32_t>(next - first);
}

}  // namespace

// Each file grows physically to the size its transaction reached. An
// outermost commit writes its runs to the file right after: where the
// growth's first blocks that the runs hold make a megabyte or more, they
// are reserved without the fill and the rest is filled (a smaller growth
// is filled whole, in one step).
int FileTransactionManager::GrowFiles(int operation, std::vector<uint32_t>* grownFrom) {
  if (grownFrom != nullptr) grownFrom->assign(attachedCount_, UINT32_MAX);
  for (uint32_t i = 0; i < attachedCount_; ++i) {
    FileTransaction* top = attached_[i]->topLevel_;
    tbh_t* file = top->file_;
    uint32_t blocks = top->LevelBlocks();
    // A file that no other opener writes keeps its block count in the
    // handle: a level inside it needs no new look at the parts' sizes.
    if (file->cache != nullptr && blocks <= file->totalBlocks) continue;
    uint32_t total = tb::RecomputeTotal(file);
    if (blocks <= total) continue;
    if (top->previousLevel_ != nullptr && top->grown_)
      Check(top->previousLevel_->LevelBlocks() < blocks, "pFT->previous_level->cached_blkanz < pFT->cached_blkanz",
            __LINE__);
    uint32_t position = total + 1;
    uint32_t written = operation == kOpCommitNormal ? CoveredFrom(top->runs_, top->runCount_, position, blocks) : 0;
    if ((static_cast<uint64_t>(written) << file->blockShift) < kUnfilledGrowth) written = 0;
    int result = written > 0 ? TbGrowPhysical(file, position, written, false) : 0;
    if (result == 0 && total + written < blocks) result = TbGrowPhysical(file, position, blocks - total - written);
    if (result != 0) {
      Report(result, operation == kOpEndBackup, operation, kStepGrowth, top);
      return result;
    }
    Check(tb::RecomputeTotal(file) == blocks, "pFT->top_level->cached_blkanz == --prevblks", __LINE__);
    if (grownFrom != nullptr) (*grownFrom)[i] = total;
  }
  return 0;
}

void FileTransactionManager::ForgetLoggedBlocks(uint32_t value) {
  for (uint32_t& blocks : loggedBlocks_) blocks = value;
}

int FileTransactionManager::WriteGrowthAhead(const std::vector<uint32_t>& grownFrom) {
  std::vector<bool> written(attachedCount_, false);
  bool any = false;
  for (uint32_t i = 0; i < attachedCount_ && i < grownFrom.size(); ++i) {
    if (grownFrom[i] == UINT32_MAX) continue;
    // Blocks an older entry names stay in this one, which the replay
    // writes after it.
    uint32_t old = UINT32_MAX;
    for (uint32_t slot = 0; slot < recovery_->FileCount() && slot < RCY_MAX_FILES; ++slot) {
      if (FindByIdentifier(recovery_->Identifier(slot)) == static_cast<int>(i))
        old = grownFrom[i] > loggedBlocks_[slot] ? grownFrom[i] : loggedBlocks_[slot];
    }
    if (old == UINT32_MAX) continue;
    FileTransaction* top = attached_[i]->topLevel_;
    bool wrote = false;
    int result = top->WriteAhead(old, wrote);
    if (result != 0) {
      Report(result, 0, kOpCommitNormal, kStepFile, top);
      return result;
    }
    written[i] = wrote;
    any = any || wrote;
  }
  if (!any) return 0;
  int result = SyncFiles(&written);
  if (result < 0) {
    // The failed sync may have lost the pages of commits before this one,
    // which their entries alone bring back: the recovery file stays for the
    // replay of the next attach, as after a failed consistency point.
    MarkInconsistent();
    Report(result, 0, kOpCommitNormal, kStepFile, nullptr);
  }
  return result;
}

// The entry of the committing transaction into the recovery file.
FileTransactionList FileTransactionManager::EntryList() const {
  FileTransactionList list{};
  list.count = recovery_->FileCount();
  for (uint32_t i = 0; i < list.count; ++i) {
    int index = FindByIdentifier(recovery_->Identifier(i));
    if (index < 0) {
      list.files[i] = FileTransactionListEntry{nullptr, 0, 0};
      continue;
    }
    FileTransaction* top = attached_[index]->topLevel_;
    list.files[i] = FileTransactionListEntry{top->runs_, top->runCount_, top->LevelBlocks()};
  }
  return list;
}

int FileTransactionManager::LogEntry(int mayGrow, bool& logged, int operation, const FileTransactionList* known) {
  logged = false;
  if (!LoggingActive() || recovery_ == nullptr) return 0;
  const FileTransactionList list = known != nullptr ? *known : EntryList();
  int result = recovery_->VerifySpaceOnePhase(list, mayGrow);
  if (result == ERR_RCY_SPACE) {
    ConsistencyPoint();
    result = recovery_ != nullptr ? recovery_->VerifySpaceOnePhase(list, 1) : ERR_RCY_SPACE;
  }
  if (result == WARN_RCY_NOTHING) return 0;
  // Noted before the entry is written: a torn one leaves its bytes too.
  for (uint32_t slot = 0; result >= 0 && slot < list.count && slot < RCY_MAX_FILES; ++slot) {
    if (list.files[slot].highestBlock > loggedBlocks_[slot]) loggedBlocks_[slot] = list.files[slot].highestBlock;
  }
  if (result >= 0) {
    lastLogged_ = lastLogged_ + 1 != 0 ? lastLogged_ + 1 : 1;
    result = recovery_->OnePhaseTransaction(LoggedNumber(), list);
  }
  if (result >= 0) {
    logged = true;
    return 0;
  }
  // A failed entry leaves the recovery file for a consistency point to empty.
  // During an external backup the point leaves it as it is, the failed
  // entry's bytes in it: an entry appended behind them would not be
  // replayed, so no later commit may answer success. An entry refused for
  // want of room wrote nothing: the file stays as the entries before left it.
  const bool nothingWritten = result == ERR_RCY_SPACE;
  Report(result, 1, operation, kStepLog, nullptr);
  if (ConsistencyPoint() < 0 || (state_ == EXTERNAL_BACKUP && !nothingWritten)) MarkInconsistent();
  return result;
}

// The first steps of an outermost commit: the callbacks hear it start,
// the manager goes to level 0, the files grow, and the entry is logged.
int FileTransactionManager::StartAndLog(ZrTransactionContext* context, int mayGrow, bool& logged, int operation) {
  int result = StartCommitting(context);
  transactionLevel_ = 0;
  logged = false;
  // The blocks beyond the files' ends go ahead of an outermost commit's
  // entry where the entry would hold them.
  const bool ahead = operation == kOpCommitNormal && LoggingActive() && recovery_ != nullptr;
  std::vector<uint32_t> grownFrom;
  if (result >= 0) result = GrowFiles(operation, ahead ? &grownFrom : nullptr);
  if (result >= 0) {
    int injected = TestHandler(1, this, nullptr);
    if (injected < 0) result = injected;
  }
  if (result >= 0 && ahead) result = WriteGrowthAhead(grownFrom);
  if (result >= 0) result = LogEntry(mayGrow, logged, operation);
  return result;
}

int FileTransactionManager::CommitNormal(ZrTransactionContext* context, int) {
  bool logged = false;
  int result = StartAndLog(context, 0, logged, kOpCommitNormal);
  if (result >= 0 && logged) {
    result = recovery_->Flush();
    if (result < 0) {
      Report(result, 1, kOpCommitNormal, kStepLog, nullptr);
      if (ConsistencyPoint() < 0) MarkInconsistent();
    }
  }
  if (result >= 0) {
    FtStopPoint(FT_STOP_AFTER_LOGGING);
    // With the manager at level 0 the levels go to the files. Once its
    // entry is synchronised the commit is decided: the recovery file holds
    // only the blocks' new contents, so a failed write of the files cannot
    // be undone, and the next attach replays the entry into them. The
    // commit stands; the manager turns inconsistent, so every later access
    // asks for that recovery. Without an entry the files hold part of the
    // commit and it fails.
    int written = CommitLevels(true, true, kOpCommitNormal);
    if (written < 0) {
      MarkInconsistent();
      if (!logged) result = written;
    }
    Check(result >= 0 || (recoveryMode_ & INCONSISTENT), "err >= 0 || (this->recovery_mode & INCONSISTENT)", __LINE__);
    if (result >= 0 && !LoggingActive() && flushMode_ == 1) {
      for (uint32_t i = 0; i < attachedCount_ && result >= 0; ++i) {
        result = TbSyncBuffers(attached_[i]->file_);
        if (result < 0) Report(result, 0, kOpCommitNormal, kStepFile, nullptr);
      }
    }
  } else {
    AbandonLevels(true);
  }
  Finish(context, result, kOpCommitNormal);
  return result;
}

// A commit logged so far merges its levels into the levels below; a
// failed one abandons them. A merge that fails leaves the manager
// inconsistent; when the commit's entry is in the recovery file the commit
// still stands, as the replay of the next attach carries it out.
int FileTransactionManager::MergeOrAbandon(int result, bool logged, int operation) {
  if (result < 0) {
    AbandonLevels(true);
    return result;
  }
  int merged = CommitLevels(false, true, operation);
  if (merged < 0) MarkInconsistent();
  return merged < 0 && logged ? 0 : merged;
}

int FileTransactionManager::CommitGroup(ZrTransactionContext* context, int user) {
  bool logged = false;
  int result = StartAndLog(context, 1, logged, kOpCommitGroup);
  result = MergeOrAbandon(result, logged, kOpCommitGroup);
  if (result < 0) {
    Finish(context, result, kOpCommitGroup);
    return result;
  }
  ++commits_;
  const bool physical = user || recovery_ == nullptr || commits_ >= recovery_->TransactionThreshold() ||
                        MemoryInUse(0xFFFF, 0) / 1024 >= recovery_->MemoryThresholdKB();
  // A commit told outside the process is synchronised before it is told.
  const bool announced = physical && Announced(context);
  if (announced) result = SynchroniseGroup();
  Finish(context, result, kOpCommitGroup);
  if (result < 0) return result;
  FtStopPoint(FT_STOP_GROUP_AFTER_COMMITS, commits_);
  if (physical && !announced) result = SynchroniseGroup();
  return result;
}

// Behind the synchronised recovery file the commit is decided: a failed
// write of the files is carried out by the next attach's replay.
int FileTransactionManager::SynchroniseGroup() {
  bool synced = false;
  const int result = PhysicalGroupCommit(&synced);
  return result < 0 && synced ? 0 : result;
}

int FileTransactionManager::CommitBackup(ZrTransactionContext* context, int user) {
  int result = StartCommitting(context);
  transactionLevel_ = 0;
  bool logged = false;
  if (result >= 0) result = LogEntry(1, logged, kOpCommitBackup);
  if (result >= 0 && recovery_ != nullptr) {
    ++commits_;
    if (user || commits_ >= recovery_->TransactionThreshold()) {
      commits_ = 0;
      result = recovery_->Flush();
      if (result < 0) {
        Report(result, 1, kOpCommitBackup, kStepLog, nullptr);
        MarkInconsistent();
      }
    }
  }
  result = MergeOrAbandon(result, logged, kOpCommitBackup);
  Finish(context, result, kOpCommitBackup);
  return result;
}

int FileTransactionManager::PhysicalGroupCommit(bool* logSynced) {
  Check(state_ == GROUP_COMMIT, "transaction_state == GROUP_COMMIT", __LINE__);
  if (state_ != GROUP_COMMIT) return ERR_FT_BAD_STATE;
  const int result = SyncPendingEntry();
  commits_ = 0;
  if (result < 0) return ZrSecMapErrorCodes(result);
  if (logSynced != nullptr) *logSynced = recovery_ != nullptr;
  FtStopPoint(FT_STOP_GROUP_AFTER_LOGGING);
  return WriteGroup();
}

void FileTransactionManager::SetAsideAbovePending(std::vector<FileTransaction*>& tops) {
  tops.assign(attachedCount_, nullptr);
  for (uint32_t i = 0; i < attachedCount_; ++i) {
    FileTransaction* base = attached_[i];
    tops[i] = base->topLevel_;
    FileTransaction* pending = base->topLevel_;
    while (pending != base && pending->previousLevel_ != base && pending->previousLevel_->previousLevel_ != base)
      pending = pending->previousLevel_;
    base->topLevel_ = pending;
  }
}

void FileTransactionManager::TakeBackAbovePending(const std::vector<FileTransaction*>& tops) {
  for (uint32_t i = 0; i < attachedCount_; ++i) attached_[i]->topLevel_ = tops[i];
}

int FileTransactionManager::WriteGroupBeneath() {
  if (pendingPushed_ && merged_ != logged_) {
    // The commits waiting in the pending level become their entry first,
    // the running transaction's levels above it set aside meanwhile.
    std::vector<FileTransaction*> tops;
    SetAsideAbovePending(tops);
    const int result = SyncPendingEntry();
    TakeBackAbovePending(tops);
    if (result < 0) return ZrSecMapErrorCodes(result);
  }
  return ConsistencyPoint();
}

int FileTransactionManager::LogPendingBeforeJoining() {
  if (!pendingPushed_ || merged_ == logged_ || !LoggingActive() || recovery_ == nullptr) return 0;
  const FileTransactionList joining = EntryList();
  std::vector<FileTransaction*> tops;
  SetAsideAbovePending(tops);
  int result = 0;
  // The two entries' bounds together hold the one entry they would make.
  if (!recovery_->CanHoldOnePhase(EntryList(), joining)) result = SyncPendingEntry();
  TakeBackAbovePending(tops);
  return result;
}

int FileTransactionManager::WriteGroup() {
  commits_ = 0;
  const bool pending = pendingPushed_;
  if (pendingPushed_) {
    for (uint32_t i = 0; i < attachedCount_; ++i) PopLevel(attached_[i]);
    pendingPushed_ = false;
  }
  state_ = NORMAL;
  int result = CommitLevels(true, true, kOpGroupCommit);
  if (result < 0) {
    MarkInconsistent();
    return ZrSecMapErrorCodes(result);
  }
  // Behind a pending level the recovery file is emptied when the next entry
  // finds no room (LogPending); other groups empty it once it is almost full.
  if (recovery_ != nullptr && !pending && recovery_->IsAlmostFull()) return ConsistencyPoint();
  return 0;
}

int FileTransactionManager::Commit(ZrTransactionContext* context, int nested, int user) {
  if (!TransactionsOn()) return 0;
  if (transactionLevel_ == 0) return ERR_ZR_CALL_ORDER;
  if (owner_ != context) return ERR_FT_OTHER_CONTEXT;
  if (transactionLevel_ > 1) {
    int result = 0;
    if (nested) {
      result = StartCommitting(context);
      --transactionLevel_;
      for (uint32_t i = 0; i < attachedCount_; ++i) {
        FileTransaction* base = attached_[i];
        FileTransaction* top = base->topLevel_;
        if (top == base) continue;
        int step = 0;
        int merged = result >= 0 ? top->CommitInto(false, step) : 0;
        if (merged < 0) {
          result = merged;
          Report(merged, 0, kOpNestedCommit, step, nullptr);
        }
        PopLevel(base);
      }
      Finish(context, result, kOpNestedCommit);
    } else {
      --transactionLevel_;
    }
    return result < 0 ? ZrSecMapErrorCodes(result) : transactionLevel_;
  }
  if (recovery_ != nullptr && recovery_->IncludeUser()) user = 0;
  int result = 0;
  switch (state_) {
    case NORMAL:
      result = CommitNormal(context, user);
      break;
    case GROUP_COMMIT:
      if (pendingPushed_) {
        // A durable group's commit that answers only once on disk.
        uint64_t ticket = 0;
        result = CommitPending(context, ticket);
        if (result >= 0 && ticket != 0 && state_ == GROUP_COMMIT) {
          bool synced = false;
          result = PhysicalGroupCommit(&synced);
          if (result < 0 && synced) result = 0;
        }
        const int closed = CloseDeferred();
        if (result >= 0 && closed < 0) result = closed;
        return result < 0 ? ZrSecMapErrorCodes(result) : 0;
      }
      result = CommitGroup(context, user);
      break;
    case EXTERNAL_BACKUP:
      result = CommitBackup(context, user);
      break;
    default:
      return ERR_FT_BAD_STATE;
  }
  owner_ = nullptr;
  const int closed = CloseDeferred();
  if (result >= 0 && closed < 0) result = closed;
  return result < 0 ? ZrSecMapErrorCodes(result) : 0;
}

// ---- Abort

void FileTransactionManager::Abort(ZrTransactionContext* context, int nested, int) {
  if (!TransactionsOn()) return;
  if (owner_ != context || transactionLevel_ == 0) return;
  bool outermost = transactionLevel_ == 1;
  AbandonLevels(nested || outermost);
  --transactionLevel_;
  if (outermost || nested) {
    for (uint32_t i = 0; i < attachedCount_; ++i) {
      TransactionCallback* callback = attached_[i]->callback_;
      if (callback == nullptr) continue;
      int answer = callback->Aborted(context);
      if (answer < 0) Report(answer, 0, outermost ? kOpCommitNormal : kOpNestedCommit, kStepAborted, attached_[i]);
    }
  }
  if (outermost) {
    owner_ = nullptr;
    CloseDeferred();
  }
}

// ---- Durable group commit

int FileTransactionManager::UseDurableGroupCommit() {
  if (durableGroup_) return 0;
  durableGroup_ = true;
  if (recovery_ == nullptr) return 0;
  // The entries are synchronised by WaitDurable from now on, several at
  // once: the file leaves write-through.
  const uint64_t target = StartExclusiveSync();
  int result = recovery_->SetOwnerSyncs(true);
  EndExclusiveSync(target, result);
  if (result < 0) {
    durableGroup_ = false;
    recovery_->SetOwnerSyncs(false);
    return ZrSecMapErrorCodes(result);
  }
  return 0;
}

void FileTransactionManager::PublishEntry(uint64_t covered) {
  std::lock_guard<std::mutex> hold(syncMutex_);
  syncHandle_ = recovery_ != nullptr ? recovery_->Handle() : -1;
  entryChanges_ = recovery_ != nullptr ? recovery_->Changes() : 0;
  appended_ = std::max(appended_, covered);
  // The writer synchronises the entry itself once it let the lock go (it
  // waits for a ticket the entry covers): no waiter is woken for it.
  writerSyncs_ = true;
}

uint64_t FileTransactionManager::StartExclusiveSync() {
  std::unique_lock<std::mutex> hold(syncMutex_);
  ++exclusiveWaiting_;
  syncDone_.wait(hold, [this] { return !exclusiveSync_ && syncsRunning_ == 0; });
  --exclusiveWaiting_;
  exclusiveSync_ = true;
  writerSyncs_ = false;
  return appended_;
}

void FileTransactionManager::EndExclusiveSync(uint64_t target, int result) {
  SyncHold hold(this);
  exclusiveSync_ = false;
  // After a failed sync no later one makes an entry durable: the failed
  // one may have left lost pages clean.
  if (result >= 0 && syncFailure_ == 0) synced_ = std::max(synced_, target);
  else if (result < 0 && target > synced_ && syncFailure_ == 0) syncFailure_ = result;
  syncHandle_ = recovery_ != nullptr ? recovery_->Handle() : -1;
  WakeWaiters();
}

int FileTransactionManager::SyncLog() {
  if (recovery_ == nullptr) return 0;
  {
    // Only the lock holder writes the file, so when a finished sync already
    // covered every byte of it nothing is left to do: the waiters' syncs
    // still running (they started before that one ended) are not waited
    // for. Only a close or reopen of the descriptor needs them ended.
    SyncHold hold(this);
    if (syncFailure_ < 0) return syncFailure_;
    if (!exclusiveSync_ && recovery_->Changes() == durableChanges_) {
      if (appended_ > synced_) {
        synced_ = appended_;
        writerSyncs_ = false;
        WakeWaiters();
      }
      return 0;
    }
  }
  const uint64_t target = StartExclusiveSync();
  // Only the lock holder writes the file: a waiter's sync that began after
  // its last write covered it (and every entry published, so `target` too).
  bool durable = false;
  int failure = 0;
  {
    std::lock_guard<std::mutex> hold(syncMutex_);
    durable = recovery_->Changes() == durableChanges_;
    failure = syncFailure_;
  }
  if (durable || failure < 0) {
    EndExclusiveSync(target, 0);
    return failure;
  }
  int result = recovery_->Flush();
  if (result >= 0) {
    std::lock_guard<std::mutex> hold(syncMutex_);
    durableChanges_ = std::max(durableChanges_, recovery_->Changes());
  }
  EndExclusiveSync(target, result);
  return result;
}

bool FileTransactionManager::EntryOutstanding() {
  std::lock_guard<std::mutex> hold(syncMutex_);
  return exclusiveSync_ || appended_ > synced_;
}

void FileTransactionManager::DropGroupLevels() {
  for (uint32_t i = 0; i < attachedCount_; ++i) {
    FileTransaction* base = attached_[i];
    while (base->topLevel_ != base) PopLevel(base);
    base->ReleaseRuns();
  }
  pendingPushed_ = false;
  logged_ = merged_;
  commits_ = 0;
  state_ = NORMAL;
}

// The pending commits as one entry, then the group level (every entry of
// it synchronised) into the files when it is due, and the pending blocks
// merged into the group level. A failed entry fails the pending commits:
// their blocks are dropped and the manager turns inconsistent.
int FileTransactionManager::LogPending() {
  if (!pendingPushed_ || merged_ == logged_) return 0;
  const uint32_t pending = static_cast<uint32_t>(merged_ - logged_);
  // A recovery file without room for the entry is emptied behind the group
  // (every entry of it synchronised) before the entry is written: it is
  // used again from its start instead of growing, and filled up before, so
  // that its consistency points (each synchronising the files and the
  // recovery file) come as seldom as its size allows.
  int result = 0;
  // The entry's list, taken once while nothing changes the levels.
  FileTransactionList list{};
  bool listed = false;
  if (recovery_ != nullptr && LoggingActive() && !recovery_->IsBodyEmpty()) {
    list = EntryList();
    listed = true;
    if (!recovery_->FitsOnePhase(list)) {
      listed = false;
      result = ConsistencyPoint();
      if (result >= 0) commits_ = pending;
    }
  }
  bool logged = false;
  if (result >= 0) {
    // An entry of one commit while no other waits for one or synchronises:
    // its writer synchronises it at once, alone, and its pages go past the
    // page cache. Entries of several commits stay in the cache, as a write
    // that waits for the device would hold up the writers behind the lock.
    bool alone = false;
    if (pending == 1 && recovery_ != nullptr) {
      std::lock_guard<std::mutex> hold(syncMutex_);
      alone = sleepers_ == nullptr && syncsRunning_ == 0 && !exclusiveSync_ && exclusiveWaiting_ == 0;
    }
    if (alone) recovery_->SetDirectPages(true);
    result = LogEntry(1, logged, kOpCommitGroup, listed ? &list : nullptr);
    if (alone && recovery_ != nullptr) recovery_->SetDirectPages(false);
  }
  // A waiter synchronises the entry written while the group level goes to
  // the files, once it holds kDurableGroupWrite commits (its entries are
  // all synchronised: no other entry was on its way).
  if (result >= 0) PublishEntry(merged_);
  const bool toFiles = result < 0 || commits_ >= pending + kDurableGroupWrite;
  int first = 0;
  for (uint32_t i = 0; toFiles && i < attachedCount_; ++i) {
    FileTransaction* base = attached_[i];
    FileTransaction* group = base->topLevel_->previousLevel_;
    int step = kStepFile;
    int written = group != nullptr && group != base ? group->CommitInto(true, step) : 0;
    if (written < 0 && first == 0) first = written;
  }
  // The group's commits stand behind their entries; the next attach
  // replays what the files missed.
  if (first < 0) MarkInconsistent();
  if (result >= 0) {
    for (uint32_t i = 0; i < attachedCount_; ++i) {
      int step = 0;
      if (attached_[i]->topLevel_->CommitInto(false, step) < 0) MarkInconsistent();
    }
    // The group level holds these commits alone once written, else these
    // too.
    if (toFiles) commits_ = pending;
    logged_ = merged_;
    if (!logged) {
      // Nothing to write: the pending commits are as durable as the last
      // entry.
      SyncHold hold(this);
      if (syncFailure_ == 0) synced_ = std::max(synced_, appended_);
      WakeWaiters();
    }
    return 0;
  }
  // A failed entry: the pending commits cannot be answered as durable.
  for (uint32_t i = 0; i < attachedCount_; ++i) attached_[i]->topLevel_->ReleaseRuns();
  MarkInconsistent();
  SyncHold hold(this);
  if (syncFailure_ == 0) syncFailure_ = result;
  WakeWaiters();
  return result;
}

int FileTransactionManager::LogPendingGroup() {
  int result = 0;
  if (state_ == GROUP_COMMIT && transactionLevel_ == 0 && !EntryOutstanding()) result = LogPending();
  // The waiters that let the claimant write the entry look again.
  SyncHold hold(this);
  entryClaimed_ = false;
  WakeWaiters();
  return result;
}

int FileTransactionManager::RetireDurableGroup() {
  int failure = 0;
  {
    std::lock_guard<std::mutex> hold(syncMutex_);
    failure = syncFailure_;
  }
  if (failure < 0) {
    // What reached the disk is unknown; the group's blocks never go to the
    // files, and every later access asks for the recovery.
    DropGroupLevels();
    MarkInconsistent();
    return ERR_FT_RECOVERY_REQUIRED;
  }
  // A group whose every commit is in a synchronised entry goes to the files
  // once it holds kDurableGroupWrite commits.
  if (merged_ != logged_ || commits_ < kDurableGroupWrite || EntryOutstanding()) return 0;
  return WriteGroup();
}

int FileTransactionManager::CommitDurably(ZrTransactionContext* context, uint64_t& ticket, bool logNow) {
  ticket = 0;
  if (!TransactionsOn() || transactionLevel_ != 1 || owner_ != context || state_ != GROUP_COMMIT || !pendingPushed_)
    return Commit(context, 0, 1);
  int result = CommitPending(context, ticket, logNow);
  const int closed = CloseDeferred();
  return result >= 0 && closed < 0 ? ZrSecMapErrorCodes(closed) : result;
}

int FileTransactionManager::CommitPending(ZrTransactionContext* context, uint64_t& ticket, bool logNow) {
  // The commit's own steps; its blocks join the pending level, which
  // becomes one entry for every commit that met there.
  int result = StartCommitting(context);
  transactionLevel_ = 0;
  // An entry the recovery file could never hold is refused here, as a
  // commit of its own is: in the pending level it would fail the entry of
  // every commit that met there.
  if (result >= 0 && LoggingActive() && recovery_ != nullptr && !recovery_->CanHoldOnePhase(EntryList()))
    result = ERR_RCY_SPACE;
  if (result >= 0) result = LogPendingBeforeJoining();
  if (result >= 0) result = GrowFiles(kOpCommitGroup);
  if (result >= 0) {
    int injected = TestHandler(1, this, nullptr);
    if (injected < 0) result = injected;
  }
  if (result >= 0) {
    result = CommitLevels(false, true, kOpCommitGroup);
    if (result < 0) {
      // The pending level holds part of this commit: it goes with the
      // commits that met there.
      MarkInconsistent();
      for (uint32_t i = 0; i < attachedCount_; ++i) attached_[i]->topLevel_->ReleaseRuns();
      SyncHold hold(this);
      if (syncFailure_ == 0) syncFailure_ = result;
      WakeWaiters();
    }
  } else {
    AbandonLevels(true);
  }
  // The commit counts as merged before its callbacks run: a transaction
  // that one of them begins on these files (the replication switch writes
  // its agent directory there) then finds the pending level in use, and
  // its begin leaves the group to an entry instead of writing the group
  // and dropping the pending level with this commit's blocks in it.
  if (result >= 0) {
    ticket = ++merged_;
    ++commits_;
  }
  // A commit told outside the process is in a synchronised entry before it
  // is told: a replica or a buffer of changes never holds a commit that the
  // files lose with the process.
  if (result >= 0 && Announced(context)) {
    result = SyncPendingEntry();
    if (result < 0) ticket = 0;
  }
  Finish(context, result, kOpCommitGroup);
  owner_ = nullptr;
  if (result < 0) return ZrSecMapErrorCodes(result);
  FtStopPoint(FT_STOP_GROUP_AFTER_COMMITS, commits_);
  // With no entry on its way to the disk this commit writes the pending
  // one itself; otherwise a waiter writes it once that entry is durable.
  if (logNow && !EntryOutstanding()) {
    result = LogPending();
    if (result < 0) return ZrSecMapErrorCodes(result);
  }
  // A group that grew large is written by the lock holder: its sync covers
  // every ticket handed out, this one included. Its size is what its levels
  // hold; the bases' caches stay whatever the group does.
  if (state_ == GROUP_COMMIT &&
      (commits_ >= kDurableGroupCommits ||
       (recovery_->MemoryThresholdKB() > 0 && LevelBytes() / 1024 >= recovery_->MemoryThresholdKB()))) {
    bool synced = false;
    result = PhysicalGroupCommit(&synced);
    if (result < 0 && synced) result = 0;
  }
  return result < 0 ? ZrSecMapErrorCodes(result) : 0;
}

int FileTransactionManager::SyncPendingEntry() {
  // Entries go to the disk one at a time: one on its way is synchronised
  // first; the pending commits become one entry behind it, then are
  // synchronised themselves.
  int result = SyncLog();
  if (result >= 0 && pendingPushed_ && merged_ != logged_) {
    result = LogPending();
    if (result >= 0) result = SyncLog();
  }
  if (result < 0) {
    Report(result, 1, kOpGroupCommit, kStepLog, nullptr);
    MarkInconsistent();
  }
  return result;
}

bool FileTransactionManager::TicketDurable(uint64_t ticket) {
  std::lock_guard<std::mutex> hold(syncMutex_);
  return syncFailure_ == 0 && ticket <= merged_ && synced_ >= ticket;
}

// One sleeper at a time is woken, and only for something to do: a waiter
// whose ticket a sync covered (or that must answer a failure), else one
// that must synchronise the entry on its way (unless its writer goes on to)
// or write the pending one. Each woken waiter passes the word on when it
// leaves or sleeps again, so that a sync's end costs its syncer one wake,
// not one per waiter (in a virtual machine each wake costs the waker
// several microseconds), and the syncs of one entry do not queue up one
// device flush behind another.
void FileTransactionManager::WakeWaiters() {
  if (exclusiveWaiting_ > 0 && !exclusiveSync_ && syncsRunning_ == 0) syncDone_.notify_all();
  DurableWaiter* due = nullptr;
  DurableWaiter* actor = nullptr;
  for (DurableWaiter* waiter = sleepers_; waiter != nullptr; waiter = waiter->next) {
    if (waiter->word.load(std::memory_order_relaxed) != 0) return;
    if (syncFailure_ < 0 || waiter->ticket <= synced_) {
      if (due == nullptr) due = waiter;
    } else if (actor == nullptr || waiter->ticket < actor->ticket) {
      actor = waiter;
    }
  }
  const bool syncing = exclusiveSync_ || syncsRunning_ > 0 || writerSyncs_;
  DurableWaiter* woken = due != nullptr ? due : !syncing && (appended_ > synced_ || !entryClaimed_) ? actor : nullptr;
  if (woken == nullptr) return;
  woken->word.store(1, std::memory_order_release);
  wakeWord_ = &woken->word;
}

// The wake itself, after syncMutex_ is let go: the lock holder that takes
// syncMutex_ next (to publish an entry) does not wait behind a system call.
// The sleeper may have gone already (it leaves on its time-out too): a wake
// of a word no one waits on any more wakes no one, or a thread that looks
// at its own word again.
void FileTransactionManager::WakeWord(std::atomic<int32_t>* word) {
  if (word != nullptr)
    syscall(SYS_futex, reinterpret_cast<int32_t*>(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

std::atomic<int32_t>* FileTransactionManager::TakeWake() {
  std::atomic<int32_t>* word = wakeWord_;
  wakeWord_ = nullptr;
  return word;
}

FileTransactionManager::SyncHold::~SyncHold() {
  std::atomic<int32_t>* word = manager_->TakeWake();
  hold_.unlock();
  WakeWord(word);
}

int FileTransactionManager::WaitDurable(uint64_t ticket) {
  std::unique_lock<std::mutex> hold(syncMutex_);
  DurableWaiter me;
  me.ticket = ticket;
  int answer = 0;
  for (;;) {
    if (synced_ >= ticket) break;
    if (syncFailure_ < 0) {
      answer = ZrSecMapErrorCodes(syncFailure_);
      break;
    }
    const bool syncing = exclusiveSync_ || syncsRunning_ > 0;
    if (!syncing && appended_ < ticket && appended_ == synced_) {
      // Not yet in an entry, and none on its way: the caller writes the
      // pending entry under its lock, unless another waiter already went
      // to write it (one trip to the lock serves them all).
      if (!entryClaimed_) {
        entryClaimed_ = true;
        answer = kEntryWanted;
        break;
      }
    } else if (!syncing || (me.stalled && !exclusiveSync_ && appended_ >= ticket)) {
      // An entry is on its way: this waiter synchronises what was written
      // so far. Another waiter's sync covers it too; only one held up far
      // beyond a sync's time is joined by a sync of this waiter's own, the
      // first to end covering the entries written before it began.
      const uint64_t target = appended_;
      const uint64_t changes = entryChanges_;
      const int handle = syncHandle_;
      if (handle < 0) {
        answer = ZrSecMapErrorCodes(ERR_ZR_ILLEGAL_CALL);
        break;
      }
      ++syncsRunning_;
      writerSyncs_ = false;
      hold.unlock();
      const int result = vioSyncData(handle);
      hold.lock();
      --syncsRunning_;
      me.stalled = false;
      // A sync that ends after another one failed makes nothing durable
      // (the failed one may have left lost pages clean): this waiter fails
      // too.
      if (result != 0) {
        if (syncFailure_ == 0) syncFailure_ = result;
      } else if (syncFailure_ == 0) {
        synced_ = std::max(synced_, target);
        durableChanges_ = std::max(durableChanges_, changes);
      }
      continue;
    }
    // A sync is running, or another waiter went to write the entry: this
    // one sleeps until woken, or until the sync is overdue.
    Sleep(me, hold);
  }
  WakeWaiters();
  std::atomic<int32_t>* word = TakeWake();
  hold.unlock();
  WakeWord(word);
  return answer;
}

// The caller joins the sleepers, passes the word on and sleeps; it leaves
// the list however its sleep ended.
void FileTransactionManager::Sleep(DurableWaiter& me, std::unique_lock<std::mutex>& hold) {
  me.word.store(0, std::memory_order_relaxed);
  me.next = sleepers_;
  sleepers_ = &me;
  WakeWaiters();
  std::atomic<int32_t>* word = TakeWake();
  hold.unlock();
  WakeWord(word);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSyncOverdueMs);
  while (me.word.load(std::memory_order_acquire) == 0) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) break;
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    struct timespec wait = {static_cast<time_t>(nanoseconds / 1000000000), static_cast<long>(nanoseconds % 1000000000)};
    syscall(SYS_futex, reinterpret_cast<int32_t*>(&me.word), FUTEX_WAIT_PRIVATE, 0, &wait, nullptr, 0);
  }
  hold.lock();
  me.stalled = me.word.load(std::memory_order_relaxed) == 0;
  for (DurableWaiter** link = &sleepers_; *link != nullptr; link = &(*link)->next) {
    if (*link == &me) {
      *link = me.next;
      break;
    }
  }
  me.word.store(0, std::memory_order_relaxed);
}
