// Maintenance of block files: the size repair at open, merging of listed
// neighbours, compaction of the lists and conversion of old formats, each
// in file transactions of the file's manager; truncation; and copying,
// renaming and erasing whole block files.
#include "blkmaint.h"

#include <algorithm>
#include <new>
#include <vector>

#include "blkcheck.h"
#include "blkinternal.h"
#include "ftrans.h"
#include "tbinternal.h"

using namespace blk;

namespace blk {

RunTransaction::RunTransaction(blkh_t* blkh, ZrTransactionContext* context, uint32_t commitKB)
    : blkh_(blkh), context_(context), commitKB_(commitKB) {}

RunTransaction::~RunTransaction() {
  if (active_) Abort();
}

int RunTransaction::Begin() {
  TransactionManager* manager = blkh_->manager;
  if (active_ || manager == nullptr || manager->GetTransactionLevel() != 0) return 0;
  int result = manager->Begin(context_, 0, 1);
  if (result < 0) return result;
  active_ = true;
  return 0;
}

int RunTransaction::Commit() {
  // The store header goes with the changes it counts.
  int result = (blkh_->mode & BLK_HANDLE_HEADER_PENDING) ? WriteStoreHeader(blkh_, context_) : 0;
  if (result != 0) {
    if (active_) Abort();
    return result;
  }
  if (!active_) return 0;
  active_ = false;
  result = blkh_->manager->Commit(context_, 0, 1);
  if (result < 0) {
    Forget();
    return result;
  }
  return 0;
}

void RunTransaction::Abort() {
  if (!active_) return;
  active_ = false;
  blkh_->manager->Abort(context_, 0, 1);
  Forget();
}

int RunTransaction::Interval() {
  if (!active_) return 0;
  if (blkh_->manager->MemoryInUse(0xFFFF, 0) / 1024 <= commitKB_) return 0;
  int result = Commit();
  return result != 0 ? result : Begin();
}

// Without the store's callback on the manager the handle does not hear of
// the abort: its header, counters and nodes are read again from the file.
void RunTransaction::Forget() {
  if (blkh_->callback != nullptr && !blkh_->callbackOwned) return;
  ForgetNodes(blkh_);
  blkh_->clusterStart = blkh_->clusterRemaining = 0;
  if (ReadStoreHeader(blkh_, context_) == 0) TakeDynamicFields(blkh_);
  blkh_->mode &= static_cast<uint16_t>(~BLK_HANDLE_HEADER_PENDING);
}

}  // namespace blk

namespace {

int RecoveryModeOf(const blkh_t* blkh) {
  FileTransactionManager* manager = blkh->manager != nullptr ? blkh->manager->cast2FileTransactionManager() : nullptr;
  return manager != nullptr ? manager->GetRecoveryMode() : 0;
}

// Logging is active when a bit outside 0x1F0 is set.
bool Logging(const blkh_t* blkh) { return (RecoveryModeOf(blkh) & ~0x1F0) != 0; }

template <typename State>
int NewState(blkh_t* blkh, State*& state) {
  state = new (std::nothrow) State;
  return FinishExact(blkh, state != nullptr ? BLK_DEFAULT_PARAM : BKS_NO_MEMORY);
}

// The interruption mark in the store header, written at once.
int SetInterrupted(blkh_t* blkh, RunTransaction& transaction, bool on) {
  int result = transaction.Begin();
  if (result != 0) return result;
  blkh->header[BLK_SH_INTERRUPTED] = on ? 1 : 0;
  if (on) blkh->mode |= BLK_HANDLE_INTERRUPTED;
  else blkh->mode &= static_cast<uint16_t>(~BLK_HANDLE_INTERRUPTED);
  MarkPending(blkh);
  return transaction.Commit();
}

// The layout values of the handle as the store header on disk gives them.
int ReloadLayout(blkh_t* blkh, ZrTransactionContext* context) {
  ForgetNodes(blkh);
  int result = ReadStoreHeader(blkh, context);
  if (result != 0) return result;
  blkh->version = HeaderGet32(blkh, BLK_SH_VERSION);
  blkh->fixedLimit = static_cast<uint16_t>(blkh->version == 1 ? BlkV1FixedLimit(blkh->blockSize) : BLK_FIXED_LIMIT);
  blkh->fspKind = blkh->version == 1  ? BLK_FSP_V1
                  : blkh->version < 4 ? BLK_FSP_PLAIN
                                      : HeaderGet32(blkh, BLK_SH_FSP_KIND);
  TakeDynamicFields(blkh);
  blkh->mode &= static_cast<uint16_t>(~BLK_HANDLE_HEADER_PENDING);
  return 0;
}

}  // namespace

// ---- The size repair at open.

int BlkReorg(blkh_t* blkh, ZrIOCallback* callback, ZrTransactionContext* context) {
  // 1. An interrupted run.
  bool due = (blkh->mode & BLK_HANDLE_INTERRUPTED) != 0;
  const uint32_t total = tb::RecomputeTotal(blkh->tbh);
  const uint32_t physical = total > blkh->headerBlocks ? total - blkh->headerBlocks : 0;
  // Of version 1 only a conversion leaves the mark: its lists may be half
  // rewritten, so they are neither counted nor written. Counts beyond the
  // file's end are still cut to it, so that no scan walks ids no block has.
  if (due && blkh->version == 1) {
    blkh->mode &= static_cast<uint16_t>(~BLK_WRITE);
    if (blkh->highest > physical) blkh->highest = physical;
    if (blkh->dataBlocks > physical) blkh->dataBlocks = physical;
    return FinishExact(blkh, 1);
  }
  // 2. The physical size against the store header's.
  const int mode = RecoveryModeOf(blkh);
  using Ftm = FileTransactionManager;
  int result = 0;
  // A highest id beyond the file's end claims more blocks than the file
  // holds, as a data block count beyond it does.
  const bool claimsMore = physical < blkh->dataBlocks || physical < blkh->highest;
  if (physical != blkh->dataBlocks || claimsMore) {
    if (!(mode & Ftm::RECOVERY_ON)) due = true;
    if (claimsMore) {
      const bool readOnly = !IsWritable(blkh);
      if ((mode & Ftm::REFUSE_SHORT) ||
          !((mode & Ftm::REFUSE_RECOVERY) || ((mode & Ftm::SKIP_CHECKS) && readOnly)))
        return Finish(blkh, BLK_PHYSICAL_SHORT);
      blkh->mode &= static_cast<uint16_t>(~BLK_WRITE);
      blkh->dataBlocks = blkh->highest = physical;
    }
    result = 1;
  }
  // 3. The counters rebuilt from the lists.
  if (due) {
    blkh->dataBlocks = blkh->highest = physical;
    uint32_t areas = 0, blocks = 0, problems = 0;
    int checked = BlkCheck(blkh, areas, blocks, problems, callback, context);
    if (checked < 0) return Finish(blkh, checked);
    if (IsWritable(blkh) && IsStandard(blkh)) {
      blkh->mode &= static_cast<uint16_t>(~BLK_HANDLE_INTERRUPTED);
      ZrAutoTxn transaction(context, blkh->manager);
      int written = transaction.Check(WriteStoreHeader(blkh, context));
      if (written < 0) return Finish(blkh, written);
    }
  }
  return FinishExact(blkh, result);
}

// ---- Merging.

namespace {

struct Area {
  uint32_t id;
  uint32_t blocks;
  uint32_t node;
};

// The listed free area whose header `head` was read at its first block.
int ListedArea(blkh_t* blkh, ZrTransactionContext* context, const rechead& head, Area& area, bool& listed) {
  listed = false;
  if (head.kind != BLK_KIND_FREE || head.length < blkh->blockSize || head.length % blkh->blockSize != 0) return 0;
  area = Area{head.id, head.length / blkh->blockSize, head.tail};
  if (uint64_t{area.id} + area.blocks - 1 > blkh->highest) return 0;
  return IsListed(blkh, context, area.id, area.blocks, area.node, listed);
}

// One group: the areas leave their lists and their run is freed as one.
int MergeGroup(blkh_t* blkh, ZrTransactionContext* context, const std::vector<Area>& group,
               RunTransaction& transaction) {
  int result = transaction.Begin();
  if (result != 0) return result;
  uint64_t blocks = 0;
  for (size_t i = group.size(); i-- > 0;) {
    if ((result = Unlist(blkh, context, group[i].id, group[i].blocks, group[i].node)) < 0) return result;
    if (result == 1) return BLK_FSP_INCONSISTENT;
    blocks += group[i].blocks;
  }
  if ((result = Free(blkh, context, group[0].id, static_cast<uint32_t>(blocks))) != 0) return result;
  return transaction.Commit();
}

}  // namespace

int BlkMerge(blkh_t* blkh, BlkMergeState*& state, ZrTransactionContext* context) {
  if (state == nullptr) return NewState(blkh, state);
  if (blkh->version < 3) return Finish(blkh, BKS_VERSION_TOO_OLD);
  if (!IsWritable(blkh)) return Finish(blkh, BKS_ACCESS_DENIED);
  int result = BlkHdAkt(blkh, context);
  if (result != 0) return Finish(blkh, result);
  // 1. From the state's position over the budget.
  const uint64_t start = std::max<uint64_t>(state->next, uint64_t{blkh->headerBlocks} + 1);
  if (start >= blkh->highest) return FinishExact(blkh, BKS_END_OF_FILE);
  uint64_t limit = uint64_t{blkh->highest} + 1;
  if (state->budget != 0xFFFFFFFFu) limit = std::min(limit, start + state->budget);
  RunTransaction transaction(blkh, context, state->commitKB);
  const bool marked = !Logging(blkh);
  if (marked && (result = SetInterrupted(blkh, transaction, true)) != 0) return Finish(blkh, result);
  Progress progress(blkh, limit - start);
  Scratch block(blkh->blockSize);
  if (!block.Ok()) return Finish(blkh, BKS_NO_MEMORY);
  uint64_t pos = start;
  while (pos < limit && pos <= blkh->highest) {
    if ((result = progress.Step(pos - start)) != 0) break;
    rechead head;
    result = ReadHead(blkh, context, static_cast<uint32_t>(pos), head, block.Bytes());
    if (result == BLK_CORRUPT) {
      result = 0;
      ++pos;
      continue;
    }
    if (result != 0) break;
    // 2. A listed free area starts a group of the listed areas behind it.
    Area area{};
    bool listed = false;
    if ((result = ListedArea(blkh, context, head, area, listed)) != 0) break;
    if (listed) {
      std::vector<Area> group{area};
      uint64_t next = pos + area.blocks;
      while (next < limit && next <= blkh->highest) {
        rechead neighbour;
        if (ReadHead(blkh, context, static_cast<uint32_t>(next), neighbour, block.Bytes()) != 0) break;
        Area more{};
        if ((result = ListedArea(blkh, context, neighbour, more, listed)) != 0 || !listed) break;
        group.push_back(more);
        next += more.blocks;
      }
      if (result != 0) break;
      if (group.size() > 1) {
        if ((result = MergeGroup(blkh, context, group, transaction)) != 0) {
          transaction.Abort();
          break;
        }
        state->mergedAreas += static_cast<uint32_t>(group.size());
        ++state->groups;
      }
      pos = next;
      continue;
    }
    // 3. Records and nodes are stepped over as a whole.
    if (head.kind == BLK_KIND_FREE && head.length >= blkh->blockSize) pos += head.length / blkh->blockSize;
    else if ((head.kind & static_cast<uint8_t>(~BLK_KIND_CHECKSUM)) == BLK_KIND_INTERNAL) pos += blkh->nodeBlocks;
    else if (IsUser(head.kind) && CheckRun(blkh, head) == 0) pos += HeadRunBlocks(blkh, head);
    else ++pos;
  }
  // 4. The state and the store header, without the mark.
  state->next = static_cast<uint32_t>(std::min(pos, limit));
  if (result == 0 || result == BLK_CANCELLED) {
    int written = marked ? SetInterrupted(blkh, transaction, false) : 0;
    if (written == 0) {
      MarkPending(blkh);
      written = transaction.Begin();
      if (written == 0) written = transaction.Commit();
    }
    if (written != 0 && result == 0) result = written;
    progress.End();
  }
  return FinishExact(blkh, result);
}

// ---- Compaction.

int BlkCompress(blkh_t* blkh, BlkCompressState*& state, ZrTransactionContext* context) {
  if (state == nullptr) return NewState(blkh, state);
  if (blkh->version < 3) return Finish(blkh, BKS_VERSION_TOO_OLD);
  if (!IsWritable(blkh)) return Finish(blkh, BKS_ACCESS_DENIED);
  int result = BlkHdAkt(blkh, context);
  if (result != 0) return Finish(blkh, result);
  const uint32_t step = std::min<uint32_t>(std::max<uint32_t>(state->step, 1), 1024);
  uint64_t budget = std::max<uint64_t>(state->budget, uint64_t{2} * step);
  RunTransaction transaction(blkh, context, state->commitKB);
  Progress progress(blkh, BLK_FIXED_LIMIT + 384);
  // Steps over one list: 0 when it is done, 1 when the budget ran out (the
  // state then names the list and the position in it).
  auto compact = [&](const FspList& list, uint64_t number) {
    for (;;) {
      if (budget == 0) return 1;
      int stepped = progress.Step(number);
      if (stepped != 0) return stepped;
      bool finished = false;
      uint32_t before = state->position;
      if ((stepped = CompactStep(blkh, context, list, state->position, step, transaction, finished)) != 0)
        return stepped;
      if ((stepped = transaction.Commit()) != 0) return stepped;
      // A list without nodes costs nothing.
      if (!finished || state->position != before) budget = budget > step ? budget - step : 0;
      if (finished) {
        state->position = BLK_COMPRESS_FROM_END;
        return 0;
      }
    }
  };
  if (state->phases & BLK_COMPRESS_FIXED) {
    for (uint32_t size = std::max<uint32_t>(state->current, 1); size <= BLK_FIXED_LIMIT; ++size) {
      state->current = size;
      if ((result = compact(FspList{size, 0, 0}, size)) != 0) break;
    }
    if (result == 0) {
      state->phases &= ~BLK_COMPRESS_FIXED;
      state->current = state->subList = 0;
    }
  }
  if (result == 0 && (state->phases & BLK_COMPRESS_VARIABLE)) {
    for (uint32_t cls = state->current; result == 0 && cls < BLK_VARIABLE_CLASSES; ++cls) {
      const uint32_t first = cls == state->current ? state->subList : 0;
      for (uint32_t e = first; e < kBlkVariableClasses[cls].subLists; ++e) {
        state->current = cls;
        state->subList = e;
        if ((result = compact(FspList{0, cls, e}, BLK_FIXED_LIMIT + cls * 64 + e + 1)) != 0) break;
      }
    }
    if (result == 0) {
      state->phases &= ~BLK_COMPRESS_VARIABLE;
      state->current = state->subList = 0;
    }
  }
  if (result == 1) return Finish(blkh, 0);  // the budget is used up; the state says where to go on
  if (result != 0) {
    transaction.Abort();
    return Finish(blkh, result);
  }
  progress.End();
  return Finish(blkh, 0);
}

// ---- Conversion.

int BlkConvert(blkh_t* blkh, BlkConvertState*& state, ZrTransactionContext* context) {
  if (state == nullptr) return NewState(blkh, state);
  if (blkh->version == BLK_STORE_VERSION) return Finish(blkh, 0);
  if (!IsWritable(blkh)) return Finish(blkh, BKS_ACCESS_DENIED);
  int result = BlkHdAkt(blkh, context);
  if (result != 0) return Finish(blkh, result);
  RunTransaction transaction(blkh, context, state->commitKB);
  // Without a manager the steps write straight to the file: the mark tells
  // the next open that a failed run may have left them half done.
  const bool marked = blkh->manager == nullptr;
  if (marked && (result = SetInterrupted(blkh, transaction, true)) != 0) {
    blkh->mode &= static_cast<uint16_t>(~BLK_HANDLE_INTERRUPTED);
    ReloadLayout(blkh, context);
    return Finish(blkh, result);
  }
  // 1. The root table in place of the version-1 items.
  if (blkh->version == 1) {
    FspEvent(blkh, 0, "converting free store management");
    if ((result = transaction.Begin()) == 0 && (result = ConvertVersionOne(blkh, context)) == 0)
      result = transaction.Commit();
  }
  // 2. Headers for every listed area.
  if (result == 0 && blkh->version < 4) {
    FspEvent(blkh, 0, "tagging free areas");
    if ((result = transaction.Begin()) == 0 && (result = TagFreeAreas(blkh, context, transaction)) == 0)
      result = transaction.Commit();
  }
  // 3. The newest version, written without the mark.
  if (result == 0) {
    blkh->version = BLK_STORE_VERSION;
    if (blkh->encryption != nullptr) blkh->storeFlags |= BLK_STORE_ENCRYPTED;
    HeaderPut32(blkh, BLK_SH_VERSION, blkh->version);
    if (marked) blkh->mode &= static_cast<uint16_t>(~BLK_HANDLE_INTERRUPTED);
    MarkPending(blkh);
    if ((result = transaction.Begin()) == 0) result = transaction.Commit();
  }
  if (result != 0) {
    transaction.Abort();
    const int reloaded = ReloadLayout(blkh, context);
    // A file the header shows at version 3 or later holds that version's
    // lists whole: the mark goes. A version-1 file may hold lists half
    // rewritten: the mark stays and the handle no longer writes.
    if (marked && !(reloaded == 0 && blkh->version >= 3 && SetInterrupted(blkh, transaction, false) == 0))
      blkh->mode &= static_cast<uint16_t>(~BLK_WRITE);
  }
  return Finish(blkh, result);
}

// ---- Truncation.

int BlkTruncateLogical(blkh_t* blkh, ZrTransactionContext* context) {
  if (!IsWritable(blkh)) return Finish(blkh, BKS_ACCESS_DENIED);
  int result = BlkHdAkt(blkh, context);
  if (result != 0) return Finish(blkh, result);
  blkh->dataBlocks = blkh->highest;
  MarkPending(blkh);
  ZrAutoTxn transaction(context, blkh->manager);
  return Finish(blkh, transaction.Check(WriteStoreHeader(blkh, context)));
}

int BlkTruncatePhysical(blkh_t* blkh, ZrTransactionContext* context) {
  if (!IsWritable(blkh)) return Finish(blkh, BKS_ACCESS_DENIED);
  int result = BlkHdAkt(blkh, context);
  if (result != 0) return Finish(blkh, result);
  return Finish(blkh, TbTruncate(blkh->tbh, blkh->headerBlocks + blkh->dataBlocks));
}

// ---- Whole files.

namespace {

int OpenWhole(const char* name, int32_t mode, tbh_t*& tbh) {
  uint32_t blockSize = 0, flags = 0;
  int result = TbOpen(name, mode, blockSize, flags, nullptr, tbh);
  if (result < 0) return result;
  if (!(flags & TB_FLAG_BLOCK_FILE)) {
    TbClose(tbh);
    return BKS_NOT_BLOCK_FILE;
  }
  return 0;
}

}  // namespace

int BlkCopy(const char* from, const char* to) {
  tbh_t* tbh = nullptr;
  int result = OpenWhole(from, BKS_READ, tbh);
  return result != 0 ? result : TbCopy(tbh, to);
}

int BlkRename(const char* from, const char* to) {
  tbh_t* tbh = nullptr;
  int result = OpenWhole(from, BKS_READ | BKS_WRITE, tbh);
  return result != 0 ? result : TbRename(tbh, to);
}

int BlkErase(const char* name) {
  tbh_t* tbh = nullptr;
  int result = OpenWhole(name, BKS_READ | BKS_WRITE, tbh);
  return result != 0 ? result : TbDelete(tbh);
}

int BlkPartCount(const char* name) {
  tbh_t* tbh = nullptr;
  const int result = OpenWhole(name, BKS_READ, tbh);
  if (result != 0) return result;
  const int parts = tbh->partCount;
  TbClose(tbh);
  return parts;
}

int BlkPartCount(blkh_t* blkh) {
  return blkh != nullptr && blkh->tbh != nullptr ? blkh->tbh->partCount : BKS_NOT_FOUND;
}

int BlkSetFileSizeLimit(blkh_t* blkh, int32_t limitMB) { return Finish(blkh, TbSetFileSizeLimit(blkh->tbh, limitMB)); }

int BlkEnableRecovery(blkh_t* blkh, int disable) { return Finish(blkh, TbEnableRecovery(blkh->tbh, disable)); }
