// The manager's operations outside single transactions: naming, switching
// on, off and reconfiguring the recovery file, consistency points, the safe
// raise of the files' modification stamp, the external backup that holds
// the files still, the chunked backup transfer, and the cache dump.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ftinternal.h"
#include "port/bksport.h"
#include "ftrans.h"
#include "rcyinternal.h"
#include "tbinternal.h"
#include "zrerrcodes.h"

using namespace ft;

// ---- Time stamps

namespace ft {

// The stamp is local time, not UTC, with the full year and a month counted from 1. A clock that
// cannot be converted gives a default stamp rather than an error, so callers get no failure to
// test.
TbStamp StampNow() {
  std::tm local{};
  if (!zrport::LocalTime(zrport::Now(), local)) return TbStamp{};
  return TbStamp{static_cast<uint16_t>(local.tm_year + 1900), static_cast<uint8_t>(local.tm_mon + 1),
                 static_cast<uint8_t>(local.tm_mday), static_cast<uint8_t>(local.tm_hour),
                 static_cast<uint8_t>(local.tm_min), static_cast<uint8_t>(local.tm_sec)};
}

// Each field carries into the next only when it overflows, so most calls return at the first test.
// One second after 2023-12-31 23:59:59, every carry runs and the result is 2024-01-01 00:00:00.
TbStamp StampPlusSecond(const TbStamp& stamp) {
  static const uint8_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  TbStamp next = stamp;
  if (++next.second < 60) return next;
  next.second = 0;
  if (++next.minute < 60) return next;
  next.minute = 0;
  if (++next.hour < 24) return next;
  next.hour = 0;
  // The Gregorian rule: 2024 and 2000 are leap years, 1900 is not. So 2024-02-28 23:59:59 goes on
  // to the 29th, while the same time in 2023 goes to March 1.
  bool leap = (next.year % 4 == 0 && next.year % 100 != 0) || next.year % 400 == 0;
  // The range test keeps a month outside 1 to 12 from indexing past the table; such a stamp is
  // treated as having 31 days.
  uint8_t days = next.month >= 1 && next.month <= 12 ? kDays[next.month - 1] : 31;
  if (next.month == 2 && leap) days = 29;
  if (++next.day <= days) return next;
  next.day = 1;
  if (++next.month <= 12) return next;
  next.month = 1;
  ++next.year;
  return next;
}

// Compares from the year down to the second, and the first field that differs decides. The result
// is -1, 0 or 1, with 0 only when all six fields agree.
int StampCompare(const TbStamp& a, const TbStamp& b) {
  const int left[] = {a.year, a.month, a.day, a.hour, a.minute, a.second};
  const int right[] = {b.year, b.month, b.day, b.hour, b.minute, b.second};
  for (int i = 0; i < 6; ++i) {
    if (left[i] != right[i]) return left[i] < right[i] ? -1 : 1;
  }
  return 0;
}

}  // namespace ft

// ---- Naming

int FileTransactionManager::RecoveryFileNameEx(const char* name, uint16_t data, int nameIsFile,
                                               const char* companion) {
  if (name == nullptr) return ERR_ZR_INVALID_PARAMETER;
  // Any nonzero value becomes 1. This and the companion name are stored before the paths are
  // built, so a later failure returns with them already changed.
  data_ = data ? 1 : 0;
  int written = std::snprintf(companion_, sizeof companion_, "%s", companion != nullptr ? companion : "");
  if (written < 0 || written >= static_cast<int>(sizeof companion_)) return ERR_ZR_INVALID_PARAMETER;
  if (nameIsFile) {
    // The data file's directory, "recovery", and the file's name.
    char directory[BKS_MAX_PATH];
    char base[BKS_MAX_PATH];
    char extension[BKS_MAX_PATH];
    // With a directory part of "data/" and the file main.tbl, the result is
    // data/recovery/main.tbl. The file's full name becomes the last part of the recovery
    // directory, so data files side by side get separate ones.
    if (bkssplitpath(name, nullptr, directory, base, extension) != 0) return ERR_ZR_INVALID_PARAMETER;
    written = std::snprintf(recoveryDirectory_, sizeof recoveryDirectory_, "%srecovery/%s%s", directory, base,
                            extension);
    if (written < 0 || written >= static_cast<int>(sizeof recoveryDirectory_)) return ERR_ZR_INVALID_PARAMETER;
    // Here the old recovery file and the recovery directory share one path;
    // VerifyNoOldRecoveryFile tells them apart by whether a directory is found there.
    std::snprintf(oldRecoveryFile_, sizeof oldRecoveryFile_, "%s", recoveryDirectory_);
    return 0;
  }
  // Otherwise the name is itself a directory and "recovery" is joined to it. The old file is then
  // looked for inside that directory, under a name that depends on data_.
  if (!rcy::JoinPath(recoveryDirectory_, name, "recovery") ||
      !rcy::JoinPath(oldRecoveryFile_, recoveryDirectory_, data_ ? "objects.dat" : "_objects.dat"))
    return ERR_ZR_INVALID_PARAMETER;
  return 0;
}

// Only an existing plain file counts as an old recovery file. The directory test matters when the
// name was given as a file, since the current recovery directory then has the very same path.
int FileTransactionManager::VerifyNoOldRecoveryFile() {
  if (oldRecoveryFile_[0] != 0 && bksaccess(oldRecoveryFile_, 0) == 0 && !bksisdir(oldRecoveryFile_))
    return ERR_RCY_VERSION;
  return 0;
}

// ---- Switching recovery on, off and reconfiguring it

int FileTransactionManager::CreateRecoveryFile(uint32_t initialKB, uint32_t maximumKB, const char* path,
                                               uint32_t transactionThreshold, uint32_t memoryThresholdKB,
                                               uint16_t includeUser) {
  recovery_ = NewRecoveryFile();
  if (recovery_ == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  ForgetLoggedBlocks(0);
  if (durableGroup_) recovery_->SetOwnerSyncs(true);
  // Files whose header names no recovery file: what a switch of recovery
  // stopped by a power loss left in its place is no reason to refuse, as
  // long as it holds nothing to replay.
  if (!(attached_[FirstSlotIndex()]->file_->flags & TB_FLAG_RECOVERY)) {
    int removed = recovery_->RemoveUnnamed();
    if (removed != 0) return removed;
  }
  return recovery_->Create(initialKB, maximumKB, path != nullptr ? path : "", transactionThreshold,
                           memoryThresholdKB, includeUser);
}

ZrRecoveryFile* FileTransactionManager::NewRecoveryFile() const {
  uint32_t identifiers[RCY_MAX_FILES] = {};
  uint32_t clusters[RCY_MAX_FILES] = {};
  uint32_t files = attachedCount_ < RCY_MAX_FILES ? attachedCount_ : RCY_MAX_FILES;
  // The file of the first slot comes first, the others in attach order.
  const uint32_t firstSlot = FirstSlotIndex();
  attached_[firstSlot]->first_ = true;
  for (uint32_t i = 0; i < files; ++i) {
    const uint32_t index = i == 0 ? firstSlot : i <= firstSlot ? i - 1 : i;
    identifiers[i] = IdentifierOf(index);
    clusters[i] = attached_[index]->file_->blockSize;
  }
  tbh_t* first = attached_[firstSlot]->file_;
  return Make<ZrRecoveryFile>(recoveryDirectory_, static_cast<uint16_t>(data_ ? 0 : 1), files, identifiers, clusters,
                              first->created, first->modified);
}

int FileTransactionManager::EnableRecovery(uint32_t initialKB, uint32_t maximumKB, const char* path,
                                           uint32_t transactionThreshold, uint32_t memoryThresholdKB,
                                           uint16_t includeUser) {
  if (LoggingActive()) return ERR_RCY_ALREADY_ON;
  if (attachedCount_ == 0 || attachedCount_ > RCY_MAX_FILES || transactionLevel_ > 0) return ERR_ZR_ILLEGAL_CALL;
  // The recovery file takes the notice's place: the companion file,
  // covered by no notice after that, carries the stamp first.
  int settled = SettleRaiseNotice();
  if (settled < 0) return ZrSecMapErrorCodes(settled);
  DropRecoveryFile();
  int result = CreateRecoveryFile(initialKB, maximumKB, path, transactionThreshold, memoryThresholdKB, includeUser);
  // The flag in the first file's header, durable before anything is logged.
  tbh_t* first = attached_[FirstSlotIndex()]->file_;
  bool flagged = result >= 0;
  if (result >= 0) result = TbEnableRecovery(first, 0);
  if (result >= 0) result = TbSyncBuffers(first);
  if (result < 0) {
    // A header write or sync that failed may still have left the flag on
    // the disk: the new recovery file goes only once the flag is cleared
    // durably, so that no attach finds the flag without its file.
    bool cleared = !flagged || (TbEnableRecovery(first, 1) >= 0 && TbSyncBuffers(first) >= 0);
    if (recovery_ != nullptr && result != ERR_RCY_EXISTS && cleared) recovery_->Delete(1);
    DropRecoveryFile();
    return ZrSecMapErrorCodes(result);
  }
  lastLogged_ = 0;
  entryBase_ = FreshEntryBase();
  SetRecoveryMode(RECOVERY_ON);
  return 0;
}

int FileTransactionManager::DisableRecovery(int force) {
  if (state_ == EXTERNAL_BACKUP) return ERR_FT_BACKUP_RUNNING;
  if (!ExactlyOn() && !force) return ERR_RCY_NOT_ON;
  if (transactionLevel_ > 0 && !force) return ERR_ZR_ILLEGAL_CALL;
  // What group commit holds goes to the files first: with the recovery file
  // gone nothing else would keep it. A physical group commit writes the
  // commits still waiting for an entry too, and leaves no group level.
  int result = 0;
  if (state_ == GROUP_COMMIT && transactionLevel_ == 0) result = PhysicalGroupCommit();
  if (result >= 0) result = ConsistencyPoint();
  if (result < 0 && !force) return result;
  if (state_ == GROUP_COMMIT && transactionLevel_ == 0) DropGroupLevels();
  result = 0;
  if (attachedCount_ > 0) {
    tbh_t* first = attached_[FirstSlotIndex()]->file_;
    result = TbEnableRecovery(first, 1);
    if (result == 0) result = TbSyncBuffers(first);
  }
  if (result < 0 && !force) {
    DropRecoveryFile();
    state_ = NORMAL;
    SetRecoveryMode(0);
    return ZrSecMapErrorCodes(result);
  }
  int answer = 0;
  if (recovery_ != nullptr) {
    const std::string path = recovery_->FilePath();
    const int deleted = recovery_->Delete(force);
    if (deleted < 0 && result >= 0) answer = WARN_RCY_NOT_DELETED;
    // The removal is made durable, so that a crash does not bring the file
    // back beside a data file that no longer names it (switching recovery
    // on again would find it there, -2260). A forced switch takes the
    // directories along as well.
    if (!force && deleted == 0 && bksport::SyncDirectoryOf(path.c_str()) != 0 && result >= 0) answer = ERR_RCY_CREATE;
    DropRecoveryFile();
  }
  state_ = NORMAL;
  SetRecoveryMode(0);
  return result < 0 ? ZrSecMapErrorCodes(result) : answer;
}

int FileTransactionManager::ConfigureRecovery(uint32_t initialKB, uint32_t maximumKB, const char* path,
                                              uint32_t transactionThreshold, uint32_t memoryThresholdKB,
                                              uint16_t includeUser) {
  if (state_ == EXTERNAL_BACKUP) return ERR_FT_BACKUP_RUNNING;
  if (!LoggingActive() || recovery_ == nullptr) return ERR_RCY_NOT_ON;
  if (transactionLevel_ > 0) return ERR_ZR_ILLEGAL_CALL;
  int result = ConsistencyPoint();
  if (result < 0) return result;
  // The file may be reopened: no waiter synchronises it meanwhile, and the
  // consistency point made every entry durable.
  const uint64_t target = StartExclusiveSync();
  result = recovery_->Configure(initialKB, maximumKB, path, transactionThreshold, memoryThresholdKB, includeUser);
  EndExclusiveSync(target, 0);
  return ZrSecMapErrorCodes(result);
}

int FileTransactionManager::RecoveryState(uint32_t& initialKB, uint32_t& maximumKB, uint32_t& actualKB, char* path,
                                          char* redirection, uint32_t& transactionThreshold,
                                          uint32_t& memoryThresholdKB, uint16_t& includeUser) {
  // When recovery is not on, the output arguments are left untouched.
  if (!LoggingActive() || recovery_ == nullptr) return ERR_RCY_NOT_ON;
  return recovery_->GetConfiguration(initialKB, maximumKB, actualKB, path, redirection, transactionThreshold,
                                     memoryThresholdKB, includeUser);
}

// ---- Consistency points

int FileTransactionManager::ConsistencyPoint() {
  // 1. Nothing while a backup holds the files; under group commit what it
  // collected goes to the files, its levels staying.
  switch (state_) {
    case EXTERNAL_BACKUP:
      return 0;
    case GROUP_COMMIT:
      if (GroupPending()) {
        int result = SyncLog();
        // A failure names its step: the recovery file's sync, or the
        // growth or write of a file.
        int step = kStepLog;
        for (uint32_t i = 0; result >= 0 && i < attachedCount_; ++i) {
          ::FileTransaction* base = attached_[i];
          ::FileTransaction* group = base->topLevel_;
          while (group != base && group->previousLevel_ != base) group = group->previousLevel_;
          step = kStepFile;
          if (group != base) result = group->CommitInto(true, step);
        }
        commits_ = 0;
        if (result < 0) {
          MarkInconsistent();
          Report(result, 1, kOpConsistency, step, nullptr);
          return ZrSecMapErrorCodes(result);
        }
      }
      break;
    case NORMAL:
      break;
    default:
      return ERR_FT_BAD_STATE;
  }
  // 2. The files' buffers to disk.
  int synced = SyncFiles();
  if (synced < 0) {
    MarkInconsistent();
    Report(synced, 0, kOpConsistency, kStepFile, nullptr);
    return ZrSecMapErrorCodes(synced);
  }
  // 3. Then the recovery file empties; its own sync leaves every byte of
  // it on disk.
  if (recovery_ != nullptr && !(recoveryMode_ & INCONSISTENT)) {
    int result = recovery_->ConsistencyPoint(LoggedNumber());
    if (result < 0) {
      MarkInconsistent();
      Report(result, 1, kOpConsistency, kStepLog, nullptr);
      return ZrSecMapErrorCodes(result);
    }
    ForgetLoggedBlocks(0);
    std::lock_guard<std::mutex> hold(syncMutex_);
    durableChanges_ = std::max(durableChanges_, recovery_->Changes());
  }
  return 0;
}

int FileTransactionManager::SyncFiles(const std::vector<bool>* only) {
  if (attachedCount_ == 0) return 0;
  auto named = [only](uint32_t i) { return only == nullptr || (i < only->size() && (*only)[i]); };
  // Without a recovery file nothing brings back the pages a failed sync
  // lost: the files sync one after another in their order and the first
  // failure ends the point, as a flushed commit's and a stamp raise's
  // syncs do, so that a later file (an index naming the objects) does not
  // become durable without the earlier file's part of the same work.
  if (recovery_ == nullptr) {
    int result = 0;
    for (uint32_t i = 0; result >= 0 && i < attachedCount_; ++i) {
      if (named(i)) result = TbSyncData(attached_[i]->file_);
    }
    return result;
  }
  // The files after the first sync on threads of their own while this one
  // syncs the first; a thread that cannot start leaves its file to this
  // one, after the first. While a test counts the file calls, this thread
  // syncs them all in their order.
  std::vector<int> results(attachedCount_, 0);
  std::vector<std::thread> helpers;
  std::vector<bool> helped(attachedCount_, false);
  const uint32_t helping = bksport::CountingCalls() ? 1 : attachedCount_;
  for (uint32_t i = 1; i < helping; ++i) {
    if (!named(i)) continue;
    try {
      tbh_t* file = attached_[i]->file_;
      int* result = &results[i];
      helpers.emplace_back([file, result] { *result = TbSyncData(file); });
      helped[i] = true;
    } catch (...) {
    }
  }
  if (named(0)) results[0] = TbSyncData(attached_[0]->file_);
  for (std::thread& helper : helpers) helper.join();
  for (uint32_t i = 1; i < attachedCount_; ++i) {
    if (!helped[i] && named(i)) results[i] = TbSyncData(attached_[i]->file_);
  }
  for (uint32_t i = 0; i < attachedCount_; ++i) {
    if (results[i] < 0) return results[i];
  }
  return 0;
}

// ---- The modification stamp

int FileTransactionManager::IncreaseModificationStamp() {
  if (state_ == EXTERNAL_BACKUP) return ERR_ZR_INTERNAL;
  if (attachedCount_ == 0) return ERR_ZR_ILLEGAL_CALL;
  // Without a recovery file each file's header is rewritten in place and
  // the files sync one after the other, so that a crash between them
  // would leave files whose stamps part them for good: the notice of the
  // raise, durable first, lets the next attach bring them together. Not
  // where the first file names a recovery file (one left alone by this
  // attach): the notice would take its place.
  const bool noticed = recovery_ == nullptr && companion_[0] != 0 &&
                       !(attached_[FirstSlotIndex()]->file_->flags & TB_FLAG_RECOVERY);
  // The notice of an earlier raise may still speak for the companion file
  // (the new one, from the stamp the first file carries now, would not),
  // and may bring the first file itself to a later stamp: settled first.
  int result = noticed ? SettleRaiseNotice() : 0;
  if (result < 0) return ZrSecMapErrorCodes(result);
  TbStamp now = StampNow();
  TbStamp current = attached_[0]->file_->modified;
  TbStamp stamp = StampCompare(current, now) >= 0 ? StampPlusSecond(current) : now;
  ZrRecoveryFile* notice = nullptr;
  if (recovery_ != nullptr) {
    if (!recovery_->IsBodyEmpty()) result = ConsistencyPoint();
    if (result >= 0) result = recovery_->DbVersionUpdate(stamp);
    if (result < 0) return ZrSecMapErrorCodes(result);
  } else if (noticed) {
    result = WriteRaiseNotice(stamp, notice);
    if (result < 0) return ZrSecMapErrorCodes(result);
  }
  if (!raised_) {
    stampBeforeRaise_ = current;
    raised_ = true;
  }
  std::vector<TbStamp> before(attachedCount_);
  uint32_t stamped = 0;
  for (; result >= 0 && stamped < attachedCount_; ++stamped) {
    before[stamped] = attached_[stamped]->file_->modified;
    result = TbSetModificationStamp(attached_[stamped]->file_, stamp);
  }
  if (result < 0) {
    // The recovery file has logged the new stamp that not every file
    // carries: it is kept for the next attach, which brings all files to
    // one stamp, instead of being emptied at the close with the files
    // apart. Without one, the files given the new stamp (the failed one
    // included) get their own back, so that they stay together; the notice
    // stays for the next attach whatever of it reached the disk.
    if (recovery_ != nullptr) MarkInconsistent();
    else
      for (uint32_t i = 0; i < stamped; ++i) TbSetModificationStamp(attached_[i]->file_, before[i]);
    KeepRaiseNotice(notice);
    return ZrSecMapErrorCodes(result);
  }
  if (recovery_ != nullptr) return ConsistencyPoint();
  for (uint32_t i = 0; result >= 0 && i < attachedCount_; ++i) result = TbSyncBuffers(attached_[i]->file_);
  if (result < 0) {
    // A failed sync leaves unknown which files hold the new stamp on disk,
    // and the later syncs of the others would make theirs durable: every
    // file gets its own stamp back and is synced again, so that they stay
    // together, and the notice settles what a crash meanwhile leaves.
    for (uint32_t i = 0; i < attachedCount_; ++i) {
      TbSetModificationStamp(attached_[i]->file_, before[i]);
      TbSyncBuffers(attached_[i]->file_);
    }
    KeepRaiseNotice(notice);
    return ZrSecMapErrorCodes(result);
  }
  // A companion file not attached yet follows the stamp when it attaches
  // (or at the next open, by the notice).
  const bool settled = notice != nullptr && attachedCount_ > 1;
  KeepRaiseNotice(notice);
  if (settled) DropRaiseNotice();
  return 0;
}

void FileTransactionManager::KeepRaiseNotice(ZrRecoveryFile* notice) {
  if (notice == nullptr) return;
  Destroy(notice);
  noticePending_ = true;
}

int FileTransactionManager::WriteRaiseNotice(const TbStamp& stamp, ZrRecoveryFile*& notice) {
  notice = NewRecoveryFile();
  if (notice == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  // What lies in its place is no recovery file of these files, which
  // carry no recovery flag: a notice of an earlier raise, or a file that
  // switching recovery on left behind when it was cut short. One that a
  // reader holds (another process's read-only attach reading the notice)
  // cannot be removed and is written over in place.
  const bool held = bksdelet(notice->FilePath()) != 0 && bksaccess(notice->FilePath(), 0) == 0;
  noticePending_ = false;
  int result = notice->CreateWithStampChange(stamp, held);
  if (result < 0) {
    Destroy(notice);
    notice = nullptr;
    DropRaiseNotice();
  }
  return result;
}

int FileTransactionManager::SettleRaiseNotice() {
  if (attachedCount_ == 0) return 0;
  bool companionAttached = false;
  for (uint32_t i = 0; i < attachedCount_; ++i) {
    if (std::strcmp(attached_[i]->file_->name, companion_) == 0) companionAttached = true;
  }
  // A notice of an earlier session, which an attach that skipped its
  // checks or left the recovery file alone did not take up: the companion
  // file follows it now, before anything takes its place.
  if (!noticePending_) return companionAttached ? 0 : CompleteNoticedRaise(attached_[FirstSlotIndex()]->file_);
  int result = 0;
  for (uint32_t i = 0; i < attachedCount_ && result >= 0; ++i) result = TbSyncBuffers(attached_[i]->file_);
  if (result >= 0 && !companionAttached && raised_ && bksaccess(companion_, 0) == 0) {
    tbh_t* first = attached_[FirstSlotIndex()]->file_;
    tbh_t* companion = nullptr;
    uint32_t blockSize = 0;
    uint32_t flags = 0;
    result = TbOpen(companion_, first->mode, blockSize, flags, nullptr, companion);
    if (result >= 0) {
      if (companion->created == first->created && companion->modified == stampBeforeRaise_ &&
          !(companion->modified == first->modified)) {
        result = TbSetModificationStamp(companion, first->modified);
        if (result >= 0) result = TbSyncBuffers(companion);
        // Attached later, it is in step at the first file's stamp of now.
        if (result >= 0) stampBeforeRaise_ = first->modified;
      }
      TbClose(companion);
    }
  }
  if (result < 0) return result;
  DropRaiseNotice();
  return 0;
}

void FileTransactionManager::DropRaiseNotice() {
  noticePending_ = false;
  ZrRecoveryFile notice(recoveryDirectory_, static_cast<uint16_t>(data_ ? 0 : 1), 0, nullptr, nullptr, TbStamp{},
                        TbStamp{});
  // An empty recovery directory goes with it: a database without recovery
  // had none.
  bksdelet(notice.FilePath());
  bksrmdir(recoveryDirectory_);
}

// ---- External backup

int FileTransactionManager::ExternalBackup(int on) {
  if (!on) {
    if (state_ != EXTERNAL_BACKUP) return ERR_FT_NO_BACKUP;
    if (transactionLevel_ > 0) return ERR_ZR_ILLEGAL_CALL;
    return EndBackup();
  }
  if (state_ == EXTERNAL_BACKUP) return ERR_FT_BACKUP_RUNNING;
  if (!ExactlyOn() || recovery_ == nullptr) return ERR_RCY_NOT_ON;
  if (transactionLevel_ > 0) return ERR_ZR_ILLEGAL_CALL;
  // Group commit must be ended first, not just written out as ConsistencyPoint would do, because
  // the backup pushes its own levels and expects the state to be NORMAL.
  if (state_ == GROUP_COMMIT && PhysicalGroupCommit() < 0) return ERR_FT_BACKUP_START;
  if (ConsistencyPoint() < 0) return ERR_FT_BACKUP_START;
  Check(state_ == NORMAL, "transaction_state == NORMAL", __LINE__);
  // The files reopened for reading, others may read but not write.
  uint32_t switched = 0;
  int result = 0;
  // After the loop, switched is the number of files already in backup mode. The failure path
  // counts it down and restores exactly those, whether a file or the pushing of levels failed.
  for (; switched < attachedCount_; ++switched) {
    result = TbBackup(attached_[switched]->file_, 1, BKS_READ | BKS_DENY_WRITE);
    if (result != 0) break;
  }
  if (result == 0) result = PushLevels();
  if (result != 0) {
    while (switched > 0) TbBackup(attached_[--switched]->file_, 0, 0);
    return ERR_FT_BACKUP_START;
  }
  // Set only when every file is switched and has its level. From now on access is no longer
  // direct: writes collect in the levels while the files hold still.
  state_ = EXTERNAL_BACKUP;
  commits_ = 0;
  return 0;
}

int FileTransactionManager::EndBackup() {
  Check(state_ == EXTERNAL_BACKUP, "transaction_state == EXTERNAL_BACKUP", __LINE__);
  // The files closed while the backup held commits of theirs open again,
  // taking up their levels, so that those commits reach them with the
  // others'; they close again at the end.
  std::vector<std::pair<std::string, int32_t>> closed;
  for (const HeldFile& held : held_) closed.emplace_back(held.path, held.mode);
  std::vector<tbh_t*> reopened;
  for (const auto& file : closed) {
    tbh_t* tbh = nullptr;
    uint32_t blockSize = 0;
    uint32_t flags = 0;
    if (TbOpen(file.first.c_str(), file.second, blockSize, flags, this, tbh) >= 0) reopened.push_back(tbh);
  }
  const int result = EndBackupOfAttached(held_.empty());
  for (tbh_t*& tbh : reopened) TbClose(tbh);
  return result;
}

int FileTransactionManager::EndBackupOfAttached(bool allReopened) {
  for (uint32_t i = 0; i < attachedCount_; ++i) {
    int result = TbBackup(attached_[i]->file_, 0, 0);
    if (result != 0) {
      for (uint32_t k = 0; k < i; ++k) TbBackup(attached_[k]->file_, 1, BKS_READ | BKS_DENY_WRITE);
      return ZrSecMapErrorCodes(result);
    }
  }
  // A file that did not open again misses its held commits: the recovery
  // file keeps them for the replay of the next attach, and until then every
  // access asks for that recovery.
  if (!allReopened) {
    DropHeld();
    MarkInconsistent();
  }
  int result = recovery_ != nullptr ? recovery_->Flush() : 0;
  commits_ = 0;
  if (result < 0) Report(result, 0, kOpEndBackup, kStepLog, nullptr);
  state_ = NORMAL;
  // What the backup levels collected: the files grown, the levels written.
  if (result >= 0) result = GrowFiles(kOpEndBackup);
  if (result >= 0) {
    result = CommitLevels(true, true, kOpEndBackup);
    if (result < 0) Report(result, 1, kOpEndBackup, kStepFile, nullptr);
  } else {
    AbandonLevels(true);
  }
  if (result >= 0) {
    result = ConsistencyPoint();
    return result >= 0 && !allReopened ? ZrSecMapErrorCodes(ERR_FT_RECOVERY_REQUIRED) : result;
  }
  MarkInconsistent();
  return ZrSecMapErrorCodes(result);
}

int FileTransactionManager::ConvertTBHeader(const TbStamp& stamp) {
  int result = 0;
  // Stops at the first failure; files converted before it keep their new header.
  for (uint32_t i = 0; i < attachedCount_ && result >= 0; ++i) result = TbConvertHeader(attached_[i]->file_, stamp);
  return ZrSecMapErrorCodes(result);
}

// The marker is handled in the first attached file only, and having no file attached counts as
// success.
int FileTransactionManager::ControlCompleteMarker(int clear) {
  if (attachedCount_ == 0) return 0;
  return ZrSecMapErrorCodes(TbControlCompleteMarker(attached_[0]->file_, clear));
}

// ---- Backup transfer

uint32_t FileTransactionManager::CalculateNumberOfTBChunks(uint32_t bytes) {
  uint32_t chunks = 0;
  for (uint32_t i = 0; i < attachedCount_; ++i) {
    tbh_t* file = attached_[i]->file_;
    // With 2048-byte blocks and 65536 bytes, a chunk holds 32 blocks. A file of 100 blocks counts
    // 100 / 32 + 1 = 4 chunks. One of 96 also counts 4, one more than its data fills, so the
    // result is an upper estimate.
    uint32_t perChunk = bytes / file->blockSize;
    if (perChunk == 0) perChunk = 1;
    chunks += tb::RecomputeTotal(file) / perChunk + 1;
  }
  return chunks;
}

// Reads whole blocks straight from the file, past any levels, so changes collected during a backup
// are not seen. The caller passes the same `first` again until 0 comes back, which marks the end.
int32_t FileTransactionManager::ReadFromTB(uint32_t fileIndex, uint32_t& first, void* buffer, uint32_t bytes) {
  if (fileIndex >= attachedCount_) return ZrSecMapErrorCodes(BKS_NOT_AT_END);
  tbh_t* file = attached_[fileIndex]->file_;
  uint32_t total = tb::RecomputeTotal(file);
  uint32_t count = bytes / file->blockSize;
  if (first == 0 || first > total || count == 0) return 0;
  // Trims the last chunk. With 100 blocks in the file, first at 97 and room for 32, four blocks
  // are read and first becomes 101, so the next call returns 0.
  if (count > total - first + 1) count = total - first + 1;
  int result = TbReadPhysical(file, first, count, buffer);
  if (result < 0) return ZrSecMapErrorCodes(result);
  first += count;
  return static_cast<int32_t>(count * file->blockSize);
}

int FileTransactionManager::WriteToTB(uint32_t fileIndex, uint32_t first, const void* buffer, uint32_t bytes) {
  if (fileIndex >= attachedCount_) return ZrSecMapErrorCodes(BKS_NOT_AT_END);
  ::FileTransaction* base = attached_[fileIndex];
  // Only whole blocks are written; bytes left over at the end of the buffer are ignored.
  uint32_t count = bytes / base->BlockSize();
  if (count == 0) return 0;
  // The size must come from where the write will land: the file when access is direct, otherwise
  // the innermost level, which may already have grown beyond the file.
  uint32_t have = base->Direct() ? tb::RecomputeTotal(base->file_) : base->topLevel_->LevelBlocks();
  uint64_t need = static_cast<uint64_t>(first) + count - 1;
  // Growth has to start right behind the present end, as LevelGrow refuses any other position.
  // With 10 blocks present, first 15 and count 4, need is 18, so 8 blocks are added from block 11,
  // including the gap from 11 to 14.
  if (have < need) {
    uint32_t position = have + 1;
    int result = base->Grow(position, static_cast<uint32_t>(need - have));
    if (result < 0) return ZrSecMapErrorCodes(result);
  }
  return ZrSecMapErrorCodes(base->Write(first, count, buffer, nullptr));
}

// ---- Cache dump

int32_t FileTransactionManager::CACHE(::FileTransaction* transaction, int withContents, uint32_t block) {
  if (transaction == nullptr) return 0;
  char text[1024];
  std::snprintf(text, sizeof text, "FileTransaction 0x%lx : %lu cache entries\n",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(transaction)),
                static_cast<unsigned long>(transaction->runCount_));
  zrport::DebugOutput(text);
  uint32_t size = transaction->file_ != nullptr ? transaction->file_->blockSize : 0;
  for (uint32_t i = 0; i < transaction->runCount_; ++i) {
    const ZrRecoveryRun& run = transaction->runs_[i];
    if (block != 0 && (block < run.first || block - run.first >= run.count)) continue;
    std::snprintf(text, sizeof text, " [%lu] id=%lu(0x%x) len=%lu(0x%x)\n", static_cast<unsigned long>(i),
                  static_cast<unsigned long>(run.first), run.first, static_cast<unsigned long>(run.count), run.count);
    zrport::DebugOutput(text);
    // A commit into the file lets each run's contents go once written.
    if (!withContents || run.contents == nullptr) continue;
    uint64_t bytes = static_cast<uint64_t>(run.count) * size;
    for (uint64_t offset = 0; offset < bytes; offset += 8) {
      std::snprintf(text, sizeof text, "   <0x%4.4X> ", static_cast<unsigned>(offset));
      zrport::DebugOutput(text);
      for (uint64_t k = offset; k < offset + 8 && k < bytes; ++k) {
        unsigned char c = run.contents[k];
        std::snprintf(text, sizeof text, "  0x%2.2x %c", c, (std::isalnum(c) && c < 0x80) ? c : '.');
        zrport::DebugOutput(text);
      }
      zrport::DebugOutput("\n");
    }
  }
  return 0;
}
