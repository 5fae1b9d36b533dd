// Re-encoding the records of a database: every record of the data store
// (and of the index store) is read through the administration object's
// encryption pair (old cipher) and written back (new cipher), in ascending
// record id, inside internal storage transactions that are committed and
// begun again whenever their cached data passes the cache limit. Each store
// keeps the id of the last record it re-encoded, committed with the
// records, so that an interrupted run resumes behind it. A database in one
// file walks its data and index records together in one pass.
#include <new>

#include "adam.h"
#include "bkserrcodes.h"
#include "ftrans.h"
#include "zrmemfile.h"
#include "zrsessioncodes.h"
#include "zradminl.h"
#include "zrbase.h"
#include "zrbaseimpl.h"
#include "zrcrits.h"
#include "zrdbevents.h"
#include "zrencdesc.h"
#include "zrexcmgr.h"
#include "zrrbaccess.h"
#include "zrrepswitch.h"
#include "zrrootblk.h"
#include "zrsyslog.h"
#include "zrtrares.h"

namespace {

const int kStopped = -2000;          // progress callback or service stop
const int kCorruptedCode = -2611;    // code of the corrupted-record events
const int32_t kMemFileSize = 1024;
const int32_t kMemFileGrowth = 512;
const uint32_t kUnreportedLimit = 32;  // records between two progress reports at most

// The read and write kind of a store's records: its record classes and the
// user record bit.
uint8_t KindOf(const ADAM* store) {
  return store->GetRecordKind();
}

// One record stream: the store, its iterator and the id it stands on.
struct Stream {
  ADAM* store = nullptr;
  ADAMIterator* records = nullptr;
  uint32_t id = 0;
  bool done = true;
  bool index = false;  // records of the index store
  bool whole = false;  // every user record of a store of the index's own
  bool trees = false;  // the index trees kept in the data file: its class-2 records

  ~Stream() { delete records; }
  // The kind a record is read and written back with: the store's, or in a
  // separate index store, whose records carry no class of the store, the
  // record's own.
  uint8_t Kind() const {
    if (trees) return static_cast<uint8_t>(BLK_KIND_CLASS_2 | BLK_KIND_USER);
    return whole ? static_cast<uint8_t>((records->kind & BLK_KIND_CLASSES) | BLK_KIND_USER) : KindOf(store);
  }
  // The next record after the current one; -326 marks the end.
  int Step() {
    int result = records->Next();
    if (result == BKS_END_OF_FILE) {
      done = true;
      return 0;
    }
    if (result < 0) return result;
    id = records->id;
    return 0;
  }
  // On the first record, or on the one after `last` when resuming.
  int Start(ZrTransactionContext* context, ADAM* adam, bool ofIndex, uint32_t last, bool wholeStore = false,
            bool sharedTrees = false) {
    store = adam;
    index = ofIndex;
    whole = wholeStore;
    trees = sharedTrees;
    done = false;
    // The index writes its records without the store's record class: a
    // store of its own is walked over every user record, class 0 included.
    records = new (std::nothrow) ADAMIterator(context, adam, whole ? BLK_KIND_USER : Kind());
    if (records == nullptr) return ERR_ZR_OUT_OF_MEMORY;
    if (whole) records->WantUnclassed();
    int result = 0;
    do {
      result = Step();
    } while (result == 0 && !done && id <= last);
    return result;
  }
};

}  // namespace

int ZrLocalAdmin::RecodeDatabase(ADAM* data, ADAM* second, int database, ZrString& message, uint32_t cacheLimit,
                                 int stopOnCorruption, int deleteCorrupted, uint32_t& recoded, uint32_t& deleted,
                                 uint32_t& corrupted) {
  // 2. Counters, the highest block in use and the resume point.
  recoded = deleted = corrupted = 0;
  if (data == nullptr || data->GetBlkh() == nullptr) return ERR_ZR_ILLEGAL_CALL;
  const bool sameFile = second != nullptr && second->GetBlkh() == data->GetBlkh();
  FileTransactionManager* manager = base_ != nullptr ? base_->InternalTransaction() : nullptr;
  ZrTransactionResource* resource = base_ != nullptr ? base_->CurrentTransactionResource() : nullptr;
  if (database != 0 && manager == nullptr) return ERR_ZR_NOT_OPEN;
  BlkStateParam* state = nullptr;
  // The first call gives the parameter block, the second fills it.
  int result = data->Status(resource, state);
  if (state != nullptr && result >= 0) result = data->Status(resource, state);
  if (result < 0 || state == nullptr) {
    if (state != nullptr) data->FreeParam(state);
    return result < 0 ? result : ERR_ZR_ILLEGAL_CALL;
  }
  const uint32_t highest = state->highest;
  data->FreeParam(state);
  const uint32_t last = data->GetLastRecodedSecId();

  // 3. The announcement and the transaction of the database run.
  message = database != 0 ? "starting encryption of database" : "starting encryption of index";
  if (router_ != nullptr) router_->TextMessage(message.StrGet());
  // Without a recovery file a commit cut short (a crash, a failed write)
  // would leave part of its records under the new cipher beside a resume
  // point that says otherwise, and the database would no longer read: the
  // database run keeps a recovery file of its own, so that each commit
  // stands whole or not at all.
  bool ownRecovery = false;
  if (database != 0) {
    ZrReorgActionEvent starting(last != 0 ? 26 : 25);
    Dispatch(&starting);
    int begun = EnableRunRecovery(ownRecovery);
    // The stamp the open left to the run: raised under the recovery file,
    // whose stamp record brings every file to the old or the new stamp
    // after a crash in between.
    ZrBaseImpl* impl = base_->GetBaseImpl();
    if (begun >= 0 && impl != nullptr && (impl->GetFlags() & ZR_BASEIMPL_RUN_RAISES_STAMP) != 0)
      begun = MapStorageCode(manager->IncreaseModificationStamp());
    if (begun >= 0) begun = manager->Begin(resource, 0, 0);
    if (begun < 0) {
      if (ownRecovery) DisableRunRecovery();
      ZrReorgActionEvent failed(27);
      Dispatch(&failed);
      return begun;
    }
  }

  // 4. The streams: the data store, and in one file the index store too.
  Stream streams[2];
  // The separate index store's own run walks all of its records.
  result = streams[0].Start(resource, data, database == 0, last, database == 0);
  if (result == 0 && sameFile)
    result = streams[1].Start(resource, second, true, second->GetLastRecodedSecId(), false, true);

  // 5. Record by record.
  MemFile record(kMemFileSize, kMemFileGrowth);
  ZrExcMgr* hub = base_ != nullptr ? base_->GetExcMgr(1) : nullptr;
  int reported = -1;
  uint32_t unreported = 0;
  while (result == 0) {
    Stream* current = nullptr;
    for (Stream& stream : streams)
      if (!stream.done && (current == nullptr || stream.id < current->id)) current = &stream;
    if (current == nullptr) {
      // 6. The end of the records: 100 percent, and success.
      if (hub != nullptr) hub->ActionPending(100);
      break;
    }
    ADAM* store = current->store;
    blkh_t* blkh = store->GetBlkh();
    const uint32_t id = current->id;
    // 5.1, 5.2. The record as stored; a corrupted one is announced.
    uint32_t length = 0;
    int read = 0;
    {
      ZrAutoSync sync(store->GetMtObj());
      read = BlkMfRead(blkh, id, length, &record, current->Kind(), nullptr, nullptr, resource);
    }
    const bool broken = read == BLK_CHECKSUM;
    if (read < 0 && !broken) {
      result = read;
      break;
    }
    if (broken) {
      length = static_cast<uint32_t>(record.GetSize());
      const uint32_t family = current->index || database == 0 ? ZR_FAMILY_CORRUPTED_INDEX_RECORD
                              : IsInternalRecord(id)         ? ZR_FAMILY_CORRUPTED_INTERNAL_RECORD
                                                             : ZR_FAMILY_CORRUPTED_OBJECT_RECORD;
      if (InterestedListener(static_cast<unsigned long>(family), 1ul) != 0) {
        ZrCorruptedRecordEvent event(family == ZR_FAMILY_CORRUPTED_INDEX_RECORD ? nullptr : base_, kCorruptedCode,
                                     id, 0xFFFF, family, &record);
        Dispatch(&event);
      }
      if (stopOnCorruption != 0) {
        result = read;
        break;
      }
    }
    // 5.3. A full cache is committed and a new transaction begun, in the
    // index run too (it runs in the database run's transaction): without,
    // a large index store would be held in memory whole.
    if (manager != nullptr && manager->MemoryInUse(1, 0) > cacheLimit) {
      const int committed = manager->Commit(resource, 0, 0);
      if (committed < 0) {
        result = committed;
        break;
      }
      const int begun = manager->Begin(resource, 0, 0);
      if (begun < 0) {
        result = begun;
        break;
      }
    }
    // 5.4. Deleted, or written back under the new cipher. The store writes
    // a record under the cipher its id is read with: the resume point moves
    // to the record first, and back when the write fails.
    const uint32_t previous = store->GetLastRecodedSecId();
    int written = 0;
    {
      ZrAutoSync sync(store->GetMtObj());
      store->SetLastRecodedSecId(id);
      if (broken && deleteCorrupted != 0) {
        written = BlkDelet(blkh, id, nullptr, nullptr, resource);
        if (written >= 0) {
          ++deleted;
          ++corrupted;
        }
      } else {
        written = BlkMfUpd(blkh, id, length, &record, current->Kind(), nullptr, nullptr, resource);
        if (written >= 0 && broken) {
          BlkInvalidateCrc(blkh, id, resource);
          ++corrupted;
        }
      }
    }
    if (written < 0) {
      store->SetLastRecodedSecId(previous);
      result = written;
      break;
    }
    // 5.5. Counted.
    ++recoded;
    // 5.6. The next record of this stream.
    if ((result = current->Step()) < 0) break;
    // 5.7. Progress.
    const int percent = highest != 0 ? static_cast<int>(static_cast<uint64_t>(id) * 100 / highest) : 100;
    if (percent != reported || ++unreported >= kUnreportedLimit) {
      reported = percent;
      unreported = 0;
      const int stop = hub != nullptr ? hub->ActionPending(percent) : 0;
        if (stop != 0 || ZARN_Service_hasStopped() != 0) result = kStopped;
    }
  }

  // 7. A separate index store gets the same run.
  if (result == 0 && database != 0 && second != nullptr && !sameFile) {
    uint32_t moreRecoded = 0, moreDeleted = 0, moreCorrupted = 0;
    ZrString inner;
    result = RecodeDatabase(second, nullptr, 0, inner, cacheLimit, stopOnCorruption, deleteCorrupted, moreRecoded,
                            moreDeleted, moreCorrupted);
    recoded += moreRecoded;
    deleted += moreDeleted;
    corrupted += moreCorrupted;
  }

  // 8. The first record once more under the new cipher alone; the stores
  // are marked.
  auto* pair = dynamic_cast<ZrEncryptionPair*>(encryption_);
  ZrEncryption* fresh = pair != nullptr ? pair->GetSecond() : encryption_;
  if (result == 0) {
    result = RewriteFirstRecord(data, fresh, resource, database == 0);
    for (ADAM* store : {data, second}) {
      if (store == nullptr || result < 0) continue;
      store->SetLastRecodedSecId(0);
      store->SetEncrypted(fresh != nullptr ? 1 : 0);
    }
  }
  if (database == 0) return result;

  // 9. Commit (also after a stop) or abort; the new cipher replaces the pair.
  if (result == 0 || result == kStopped) {
    const int committed = manager->Commit(resource, 0, 0);
    if (committed < 0) result = committed;
    if (committed >= 0 && result == 0 && pair != nullptr) {
      pair->TakeSecond();
      pair->Release(nullptr);
      encryption_ = fresh;
      data->SetEncryption(fresh);
      if (second != nullptr) second->SetEncryption(fresh);
      if (ZrRootBlock* root = GetRootBlock()) root->SetEncryption(fresh);
      if (auto* access = switch_ != nullptr ? static_cast<ZrRootBlockAccess*>(switch_->GetRootBlock()) : nullptr)
        access->SetEncryption(fresh);
    }
  } else {
    manager->Abort(resource, 0, 0);
  }
  // The run's outcome stands whatever the switch-off answers: a recovery
  // file it leaves behind (after a failed consistency point) is replayed
  // by the next open.
  if (ownRecovery) DisableRunRecovery();
  ZrReorgActionEvent finished(result == 0 ? 28 : 27);
  Dispatch(&finished);
  return result;
}

bool ZrLocalAdmin::IsInternalRecord(uint32_t id) const {
  if (switch_ == nullptr) return false;
  for (uint16_t type = 0; type < switch_->NumInternalRecord(); ++type)
    if (switch_->GetInternalRecordId(type) == id) return true;
  return false;
}

int ZrLocalAdmin::RewriteFirstRecord(ADAM* store, ZrEncryption* fresh, ZrTransactionContext* context, bool whole) {
  blkh_t* blkh = store->GetBlkh();
  ZrAutoSync sync(store->GetMtObj());
  // A store walked whole (a separate index store) is searched as its run
  // walked it, over every user record; its first record carries no class
  // of the store and is read and written with its own.
  ADAMIterator records(context, store, whole ? BLK_KIND_USER : KindOf(store));
  if (whole) records.WantUnclassed();
  int result = records.Next();
  if (result == BKS_END_OF_FILE) return 0;
  if (result < 0) return result;
  const uint32_t id = records.id;
  const uint8_t kind = whole ? static_cast<uint8_t>((records.kind & BLK_KIND_CLASSES) | BLK_KIND_USER) : KindOf(store);
  MemFile record(kMemFileSize, kMemFileGrowth);
  uint32_t length = 0;
  result = BlkMfRead(blkh, id, length, &record, kind, nullptr, nullptr, context);
  if (result < 0) return result;
  ZrEncryption* pair = store->GetEncryption();
  store->SetEncryption(fresh);
  result = BlkMfUpd(blkh, id, length, &record, kind, nullptr, nullptr, context);
  store->SetEncryption(pair);
  return result < 0 ? result : 0;
}
