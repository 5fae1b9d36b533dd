// The repair session of a local database over the records of its data
// file; see zrrepsession.h.
#include "zrrepsession.h"

#include <cstring>
#include <memory>

#include "adam.h"
#include "blk.h"
#include "blkscan.h"
#include "bkserrcodes.h"
#include "ftrans.h"
#include "zradminl.h"
#include "zrbase.h"
#include "zrbuf.h"
#include "zrcheckwalker.h"
#include "zrcrits.h"
#include "zrdbevents.h"
#include "zrdictcodes.h"
#include "zridxstr.h"
#include "zrbuckl.h"
#include "zrmetatype.h"
#include "zrmgr.h"
#include "zrreorgstore.h"
#include "zrmemfile.h"
#include "zrrepswitch.h"
#include "zrrootblk.h"
#include "zrsessioncodes.h"
#include "zrstorageevents.h"
#include "zrstorepathcodes.h"
#include "zrtrares.h"

namespace {

const int kNotListed = -4016;
const int kNoSession = -4011;
const int kOtherObject = -2018;
const int kShortContent = -2005;  // a repaired image too short for its record header

uint8_t KindOf(const ADAM* store) {
  return store->GetRecordKind();
}

// The object the record header of a stored image names; false when the
// image is too short for one.
bool HeaderOf(const MemFile& image, uint32_t prefix, ZrRecordHeader& header) {
  unsigned char bytes[ZrRecordHeader::kSize];
  auto& file = const_cast<MemFile&>(image);
  if (static_cast<uint32_t>(file.GetSize()) < prefix + ZrRecordHeader::kSize) return false;
  if (file.Get(bytes, static_cast<int32_t>(prefix), ZrRecordHeader::kSize) !=
      static_cast<int32_t>(ZrRecordHeader::kSize))
    return false;
  ZrReadRecordHeader(&header, bytes);
  return true;
}

const int kAlreadyEntered = -2005;

// The object entered in the container under `record` (in the reference's
// base word); -2005 when the container holds it under a record already.
int EnterObject(ZrIndexDataStreamContainer& container, const ZrRef& object, uint32_t record) {
  for (unsigned long i = 0; i < container.GetNumData(); ++i) {
    const ZrRef* held = container.GetData(i);
    if (held != nullptr && held->classId.number == object.classId.number && held->id.low == object.id.low &&
        held->id.high == object.id.high)
      return kAlreadyEntered;
  }
  ZrRef entered = object;
  entered.id.base = record;
  return container.AddData(entered, nullptr);
}

}  // namespace

ZrRepairSession::ZrRepairSession(ZrLocalAdmin* admin) : admin_(admin) {}

ZrRepairSession::~ZrRepairSession() {
  if (open_) AbortRepairSession();
}

int ZrRepairSession::GetCorruptedRecordIdentifiers(std::vector<ZrCorruptedRecordId>& list) {
  list.clear();
  if (!open_) return kNoSession;
  ZrRootBlock* root = admin_ != nullptr ? admin_->GetRootBlock() : nullptr;
  ADAM* data = root != nullptr ? root->GetDataFile() : nullptr;
  if (data == nullptr || data->GetBlkh() == nullptr) return ERR_ZR_NOT_OPEN;
  blkh_t* blkh = data->GetBlkh();
  const uint32_t prefix = blkh->recHdSize;
  listed_.clear();
  changes_.clear();
  ADAMIterator records(nullptr, data, KindOf(data));
  for (;;) {
    int next = 0;
    {
      ZrAutoSync sync(data->GetMtObj());
      next = records.Next();
    }
    if (next == BKS_END_OF_FILE) break;
    if (next < 0) return admin_->MapStorageCode(next);
    const uint32_t id = records.id;
    if (admin_->IsInternalRecord(id)) continue;
    MemFile image(1024, 512);
    uint32_t length = 0;
    int read = 0;
    {
      ZrAutoSync sync(data->GetMtObj());
      read = BlkMfRead(blkh, id, length, &image, KindOf(data), nullptr, nullptr, nullptr);
    }
    ZrRecordHeader header;
    const bool framed = HeaderOf(image, prefix, header);
    if (read < 0 && read != BLK_CHECKSUM) continue;
    // A readable record with a header is damaged when the check walker
    // cannot read its object.
    if (read >= 0 && framed && ZrCheckStoredRecord(admin_->GetBase(), image, prefix, ZrRef()) >= 0) continue;
    AddRecord(id, id, read == BLK_CHECKSUM ? -1 : -2, framed ? header.GetRef() : ZrRef());
    listed_[id].size =
        static_cast<uint32_t>(image.GetSize()) > prefix ? static_cast<uint32_t>(image.GetSize()) - prefix : 0;
  }
  // The damages the event log holds name the log's entries of the records
  // found, so that their repair is logged against them.
  std::vector<ZrCorruptedRecordId> logged;
  if (admin_->GetEventLog() != nullptr && admin_->GetCorruptedRecordIdentifiers(logged) > 0) {
    for (const ZrCorruptedRecordId& entry : logged) {
      auto found = listed_.find(entry.record);
      if (found == listed_.end()) continue;
      found->second.stamp = entry.stamp;
      found->second.loggedType = entry.loggedType;
    }
  }
  for (const auto& entry : listed_) list.push_back(entry.second);
  return static_cast<int>(list.size());
}

int ZrRepairSession::AddRecord(uint32_t key, uint32_t record, int16_t kind, const ZrRef& nominal) {
  if (!open_) return kNoSession;
  ZrCorruptedRecordId& entry = listed_[key];
  entry.record = record;
  entry.kind = kind;
  entry.ref = nominal;
  return 0;
}

int ZrRepairSession::FindRecord(uint32_t key, uint32_t& record, int16_t& kind) const {
  record = 0;
  kind = 0;
  auto found = listed_.find(key);
  if (found == listed_.end()) return kNotListed;
  record = found->second.record;
  kind = found->second.kind;
  return 0;
}

int ZrRepairSession::GetCorruptedRecordFromLog(uint32_t record, MemFile* image) {
  if (!open_) return kNoSession;
  if (listed_.count(record) == 0) return kNotListed;
  if (image == nullptr) return ERR_ZR_INVALID_PARAMETER;
  return admin_->GetCorruptedRecordFromLog(record, image);
}

int ZrRepairSession::GetCorruptedRecord(uint32_t record, MemFile* image) {
  if (!open_) return kNoSession;
  if (listed_.count(record) == 0) return kNotListed;
  ADAM* data = admin_->GetRootBlock()->GetDataFile();
  uint32_t length = 0;
  ZrAutoSync sync(data->GetMtObj());
  const int read = BlkMfRead(data->GetBlkh(), record, length, image, KindOf(data), nullptr, nullptr, nullptr);
  return read == BLK_CHECKSUM ? 0 : read < 0 ? admin_->MapStorageCode(read) : 0;
}

int ZrRepairSession::StoreRepairedRecord(uint32_t record, const MemFile& image) {
  if (!open_) return kNoSession;
  if (listed_.count(record) == 0) return kNotListed;
  auto& file = const_cast<MemFile&>(image);
  Change change;
  change.image.resize(static_cast<size_t>(file.GetSize()));
  if (!change.image.empty())
    file.Get(reinterpret_cast<unsigned char*>(&change.image[0]), 0, static_cast<int32_t>(change.image.size()));
  changes_[record] = change;
  return 0;
}

int ZrRepairSession::DeleteCorruptedRecord(uint32_t record) {
  if (!open_) return kNoSession;
  if (listed_.count(record) == 0) return kNotListed;
  Change change;
  change.remove = true;
  changes_[record] = change;
  return 0;
}

// The object a repaired image must name: the object identifier and class
// number of the damaged record's header, when it had one.
static bool SameObject(const ZrRecordHeader& header, const ZrRef& nominal) {
  return nominal.classId.number == 0 || (header.low == nominal.id.low && header.high == nominal.id.high &&
                                         header.classNumber == nominal.classId.number);
}

// A reference that names an object: a class number and a surrogate.
static bool NamesObject(const ZrRef& ref) {
  return ref.classId.number != 0 && (ref.id.low != 0 || ref.id.high != 0);
}

int ZrRepairSession::RecordInExtent(const ZrRef& ref, uint32_t& record) {
  record = 0;
  ZrLocalBucket* bucket = nullptr;
  if (ZrReorgClassOf(admin_->GetZrMgr(), ref, bucket) == nullptr || bucket == nullptr) return ERR_ZR_DELETED_OBJECT;
  ZrBase* base = admin_->GetBase();
  ZrRef found = ref;
  found.id.base = 0;
  const int result = bucket->RefreshObjRef(base != nullptr ? base->CurrentTransactionResource() : nullptr, found);
  if (result < 0) return result;
  record = found.id.base;
  return 0;
}

int ZrRepairSession::CheckChange(uint32_t record, const MemFile& image, uint32_t prefix) {
  const ZrRef& nominal = listed_[record].ref;
  ZrRecordHeader header;
  if (!HeaderOf(image, prefix, header)) return kShortContent;
  uint32_t registered = 0;
  if (NamesObject(nominal)) {
    if (!SameObject(header, nominal)) return kOtherObject;
    // The extent keeps the object under another record: storing this one
    // would give the object a second record.
    if (RecordInExtent(nominal, registered) == 0 && registered >= 2 && registered != record &&
        (nominal.id.base < 2 || registered != nominal.id.base))
      return ERR_ZR_DELETED_OBJECT;
    return 0;
  }
  // Nothing was known of the record's object: the image must name an
  // object the database gave out and whose extent entry is this record.
  const ZrRef named = header.GetRef();
  ZrRootBlock* root = admin_->GetRootBlock();
  if (!NamesObject(named) || root == nullptr) return ERR_ZR_INVALID_REFERENCE;
  const ZrObjId& limit = root->GetHighestSurr();
  if (named.id.high != limit.high ? named.id.high > limit.high : named.id.low > limit.low)
    return ERR_ZR_INVALID_REFERENCE;
  if (RecordInExtent(named, registered) != 0 || registered != record) return ERR_ZR_INVALID_REFERENCE;
  return 0;
}

int ZrRepairSession::CheckRecord(const ZrRef& ref, MemFile& image) {
  if (!open_) return kNoSession;
  ZrRootBlock* root = admin_->GetRootBlock();
  if (root == nullptr || root->GetDataFile() == nullptr) return ERR_ZR_NOT_OPEN;
  const uint32_t prefix = root->GetDataFile()->GetBlkh()->recHdSize;
  ZrRecordHeader header;
  if (!HeaderOf(image, prefix, header)) return ERR_ZR_RECORD_TOO_SHORT;
  if (!SameObject(header, ref)) return kOtherObject;
  const int walked = ZrCheckStoredRecord(admin_->GetBase(), image, prefix, ref);
  return walked < 0 ? walked : 0;
}

uint32_t ZrRepairSession::GetRecordPrefix() const {
  ZrRootBlock* root = admin_ != nullptr ? admin_->GetRootBlock() : nullptr;
  ADAM* data = root != nullptr ? root->GetDataFile() : nullptr;
  return data != nullptr && data->GetBlkh() != nullptr ? data->GetBlkh()->recHdSize : 0;
}

int ZrRepairSession::SupressTruncateLogFile() {
  if (!open_) return kNoSession;
  suppressTruncate_ = true;
  return 0;
}

int ZrRepairSession::CommitRepairSession() {
  if (!open_) return kNoSession;
  ZrBase* base = admin_->GetBase();
  ZrReplicatorSwitch* records = admin_->GetReplicatorSwitch();
  ADAM* data = admin_->GetRootBlock() != nullptr ? admin_->GetRootBlock()->GetDataFile() : nullptr;
  FileTransactionManager* manager = base != nullptr ? base->InternalTransaction() : nullptr;
  if (records == nullptr || data == nullptr || manager == nullptr) return ERR_ZR_NOT_OPEN;
  const uint32_t prefix = data->GetBlkh()->recHdSize;
  // The objects of the changed records are entered in the class
  // registry's container, each under its record.
  ZrIndexDataStreamContainer* streams = nullptr;
  int result = admin_->GetIndexDataStreams(streams);
  std::unique_ptr<ZrIndexDataStreamContainer> objects(streams);
  // Every repaired image must name the object of its damaged record, and
  // that object no other record. A second image of an object of a class
  // with an extent that this commit repairs already is dropped: its
  // record stays as it is.
  for (auto entry = changes_.begin(); result == 0 && entry != changes_.end();) {
    if (entry->second.remove) {
      ++entry;
      continue;
    }
    MemFile image;
    image.SizeSet(static_cast<int32_t>(entry->second.image.size()));
    image.Put(reinterpret_cast<const unsigned char*>(entry->second.image.data()), 0,
              static_cast<int32_t>(entry->second.image.size()));
    result = CheckChange(entry->first, image, prefix);
    if (result < 0) break;
    ZrRef object = listed_[entry->first].ref;
    ZrRecordHeader header;
    if (!NamesObject(object) && HeaderOf(image, prefix, header)) object = header.GetRef();
    ZrLocalBucket* bucket = nullptr;
    if (NamesObject(object) && ZrReorgClassOf(admin_->GetZrMgr(), object, bucket) != nullptr) {
      const int entered = EnterObject(*objects, object, entry->first);
      if (entered == kAlreadyEntered) {
        entry = changes_.erase(entry);
        continue;
      }
      if (entered < 0) result = entered;
    }
    ++entry;
  }
  const bool allHandled = changes_.size() == listed_.size() && !suppressTruncate_;
  // All changes in one internal transaction, and the index services'
  // changes collected for it.
  if (result == 0) result = manager->Begin(nullptr, 0, 1) < 0 ? ERR_ZR_INTERNAL : 0;
  if (result == 0) {
    const int collect = admin_->BeginSessionCollect();
    if (collect < 0) {
      admin_->CancelSessionCollect();
      manager->Abort(nullptr, 0, 1);
      result = collect;
    }
  }
  if (result == 0) {
    for (const auto& entry : changes_) {
      if (entry.second.remove) {
        // A deleted object leaves the extents of its class and its bases
        // first; one that is not entered there counts as gone.
        result = RemoveFromIndexes(listed_[entry.first].ref);
        if (result >= 0) result = RemoveFromExtents(listed_[entry.first].ref);
        if (result >= 0) result = records->DeleteRecord(nullptr, entry.first, nullptr);
      } else {
        MemFile image;
        image.SizeSet(static_cast<int32_t>(entry.second.image.size()));
        image.Put(reinterpret_cast<const unsigned char*>(entry.second.image.data()), 0,
                  static_cast<int32_t>(entry.second.image.size()));
        // The keys of the damaged object go, whatever they were; the
        // repaired image enters its extents and member indexes again. A
        // record whose object was not known is the object its image names
        // (checked above).
        ZrRef object = listed_[entry.first].ref;
        ZrRecordHeader header;
        if (!NamesObject(object) && HeaderOf(image, prefix, header)) object = header.GetRef();
        result = RemoveFromIndexes(object);
        if (result >= 0)
          result = records->UpdateRecord(nullptr, entry.first, static_cast<uint32_t>(entry.second.image.size()),
                                         &image, nullptr);
        if (result >= 0) result = Reindex(object, entry.first, image, prefix);
      }
      if (result < 0) break;
      result = 0;
    }
    if (result < 0) {
      manager->Abort(nullptr, 0, 1);
      admin_->CancelSessionCollect();
    } else if (manager->Commit(nullptr, 0, 1) < 0) {
      result = ERR_ZR_INTERNAL;
      admin_->CancelSessionCollect();
    }
  }
  const bool committed = result == 0;
  // The records are written: the index changes follow them. A failure to
  // write those is the commit's answer, and the repairs are still logged.
  if (committed) {
    const int ended = admin_->EndSessionCollect();
    if (ended < 0) result = ended;
  }
  // Without a recovery file the repaired records have reached the files
  // but not the disk: they are made durable before the event log hears of
  // their repair or loses its copies of the damaged records, which a loss
  // of power would otherwise leave without the repair they name.
  bool durable = committed;
  if (committed && admin_->GetEventLog() != nullptr && manager->GetRecoveryFile() == nullptr) {
    const int synced = manager->ConsistencyPoint();
    if (synced < 0) {
      durable = false;
      if (result >= 0) result = synced;
    }
  }
  // Each change of a record whose damage the log holds is logged as its
  // repair: 2 stored, 1 deleted.
  if (durable) {
    for (const auto& entry : changes_) {
      const ZrCorruptedRecordId& listed = listed_[entry.first];
      if (listed.stamp == 0) continue;
      ZrRecordRepairedEvent repaired(entry.first, listed.loggedType, listed.stamp, entry.second.remove ? 1 : 2);
      admin_->Dispatch(&repaired);
    }
  }
  changes_.clear();
  listed_.clear();
  open_ = false;
  // Storage failures are mapped; the reference checks keep their codes.
  const bool checkFailed = result == kOtherObject || result == kShortContent || result == ERR_ZR_RECORD_TOO_SHORT ||
                           result == ERR_ZR_DELETED_OBJECT || result == ERR_ZR_INVALID_REFERENCE;
  if (result < 0 && !checkFailed && base != nullptr)
    result = base->MapOperationalErrorCodes(result);
  // The repair stays committed when the log cannot be truncated; the
  // failure is the commit's answer all the same.
  if (durable && allHandled) {
    const int truncated = admin_->TruncateFileLog();
    if (truncated < 0) result = base != nullptr ? base->MapOperationalErrorCodes(truncated) : truncated;
  }
  ZrDateTime now;
  now.Now();
  ZrString printed;
  now.PrintToZrString(printed, nullptr);
  std::string text = "Database repair finished at ";
  if (printed.StrGet() != nullptr) text += printed.StrGet();
  ZrTextMessageEvent finished{ZrString(text.c_str()), result};
  admin_->Dispatch(&finished);
  return result;
}

int ZrRepairSession::RemoveFromExtents(const ZrRef& nominal) {
  if (nominal.classId.number == 0 || (nominal.id.low == 0 && nominal.id.high == 0)) return 0;
  ZrLocalBucket* bucket = nullptr;
  ZrMetaPersClass* persClass = ZrReorgClassOf(admin_->GetZrMgr(), nominal, bucket);
  if (persClass == nullptr) return 0;
  ZrBase* base = admin_->GetBase();
  ZrRef ref = nominal;
  const int result =
      admin_->UnindexClassMembers(base != nullptr ? base->CurrentTransactionResource() : nullptr, persClass, ref);
  return result == ERR_ZR_DELETED_OBJECT || result > 0 ? 0 : result;
}

int ZrRepairSession::RemoveFromIndexes(const ZrRef& nominal) {
  if (nominal.classId.number == 0 || (nominal.id.low == 0 && nominal.id.high == 0)) return 0;
  ZrLocalBucket* bucket = nullptr;
  ZrMetaPersClass* persClass = ZrReorgClassOf(admin_->GetZrMgr(), nominal, bucket);
  if (persClass == nullptr || persClass->GetNumIndexMPs() == 0) return 0;
  ZrBase* base = admin_->GetBase();
  return admin_->DeleteIndexKeysOf(base != nullptr ? base->CurrentTransactionResource() : nullptr, persClass, nominal);
}

int ZrRepairSession::Reindex(const ZrRef& nominal, uint32_t record, MemFile& image, uint32_t prefix) {
  if (nominal.classId.number == 0 || (nominal.id.low == 0 && nominal.id.high == 0)) return 0;
  ZrBase* base = admin_->GetBase();
  ZrTransactionResource* resource = base != nullptr ? base->CurrentTransactionResource() : nullptr;
  ZrMgr* buckets = admin_->GetZrMgr();
  ZrLocalBucket* bucket = nullptr;
  if (resource == nullptr || ZrReorgClassOf(buckets, nominal, bucket) == nullptr) return 0;
  // The extent enters the object under the record it was repaired in.
  ZrRef ref = nominal;
  ref.id.base = record;
  const int result = ZrReorgRestoreObject(admin_, resource, buckets, image, prefix, ref, false);
  return result > 0 ? 0 : result;
}

int ZrRepairSession::AbortRepairSession() {
  if (!open_) return kNoSession;
  changes_.clear();
  listed_.clear();
  open_ = false;
  return 0;
}
