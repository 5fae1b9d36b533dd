// The build tasks of the database's indexes and extents and the online
// index building. A task scans the objects of one class hierarchy and
// stores their entries into the indexes it builds through the store
// phase's per-object work of the reorganisation; which indexes take the
// keys follows from their description states and the resource's flags
// (0x200 for the update, 0x10000 for the online building). The update runs
// its tasks over the data file's records; the online building walks the
// class extent in identifier order (an extent's own build the objects it
// gathers from the records, sorted) and moves each entry's resume position
// past every object it has indexed, so that applications maintain the keys
// of the objects behind it and a build cut short goes on at the next open.
#include "zrindexbuild.h"

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "adam.h"
#include "blk.h"
#include "blkscan.h"
#include "bks.h"
#include "ftrans.h"
#include "zradminl.h"
#include "zrbase.h"
#include "zrbaseimpl.h"
#include "zrbuckl.h"
#include "zrbuf.h"
#include "zrchecker.h"
#include "zrclassdict.h"
#include "zrconfiglookup.h"
#include "zrcrits.h"
#include "zrdbidxlist.h"
#include "zrdbevents.h"
#include "zrdictvers.h"
#include "zrexcept.h"
#include "zrerrdetail.h"
#include "zrexcmgr.h"
#include "zridxdesc.h"
#include "zridxserv.h"
#include "zridxservlist.h"
#include "zridxstr.h"
#include "zrtypemgr.h"
#include "zrindexmp.h"
#include "zrinherit.h"
#include "zrmemfile.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrmgr.h"
#include "zrparset.h"
#include "zrreorgstore.h"
#include "zrrepswitch.h"
#include "zrroot.h"
#include "zrrootblk.h"
#include "zrsessioncodes.h"
#include "zrstorageevents.h"
#include "zrswitchrb.h"
#include "zrtransaction.h"
#include "zrtrares.h"
#include "zrupdatelog.h"

namespace {

const unsigned short kMaintenanceUpdate = 0x200;  // running mode and resource flag of an update
const uint32_t kOnlineResource = 0x10000;         // resource flag of the online building
const unsigned short kIgnoreDeleteErrors = 0x400; // running mode of the delete of a violating object
const uint16_t kUpdateStarted = 0x8000;           // root-block flag of an update that has not finished
// These three marks share the one word that GetUnique and SetUnique carry, so a change to one of
// them has to keep the other bits, as UpdateIndex does with its masks.
const uint32_t kMarkUnique = 0x1;
const uint32_t kMarkOptional = 0x100;
const uint32_t kMarkDisabled = 0x200;
const uint16_t kRevisionStructure = 0x20;

const int kUpdateLogMissing = -2097;
const int kStructureChanged = -2068;
const int kOldRootFormat = -2038;
const int kStopped = -2000;
// This is the normal end of a task although the value is negative. Next, Complete and Destroy
// return it, and callers have to test for it before they take a negative result as a failure.
const int kEndOfScan = -2005;
const int kNoIndex = -2020;
const int kViolation = -2028;
const int kDeleted = -2017;
const int kCorrupted = -2611;
// Has the same value as kDeleted. ReindexObject sets it when a read gives no buffer, counts the
// object as a defect and returns 0, so the code does not leave that method.
const int kNotBuffered = -2017;
const int kNoService = -5103;

const int32_t kDefaultCacheKB = 16384;
const int32_t kDefaultCacheNum = 7999;

std::string Text(const ZrString& s) { return ZrReorgText(s); }
std::string Printed(const ZrRef& ref) { return ZrReorgPrinted(ref); }
std::string Format(const char* format, long value) { return ZrReorgFormat(format, value); }

// Resource and disk failures, which end a build instead of counting a
// defect object.
bool Fatal(int code) {
  switch (code) {
    case -5159: case -5119: case -5109: case -5002: case -2869: case -2034: case -313:
      return true;
    default:
      return false;
  }
}

// Takes the result of `!=` as a signed comparison, negative when `a` comes first. An operator that
// gave back a bool would make this false for every pair, and the resume positions in Passed depend
// on it.
bool Less(const ZrObjId& a, const ZrObjId& b) { return (a != b) < 0; }
bool IsNull(const ZrObjId& id) { return id.low == 0 && id.high == 0; }

ZrConfigLookup* Config() { return DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1)); }

// A flag of the configuration below `path`: whether the key is there.
bool ConfigFlag(const char* key, int32_t& value, const char** path) {
  ZrConfigLookup* config = Config();
  // `value` is written only when the key is found. NumberOption and Amount rely on this: they load
  // their default first and ignore the returned flag.
  int32_t found = 0;
  if (config == nullptr || config->Get(key, found, path) != 0) return false;
  value = found;
  return true;
}

// A number option: the caller's key, else the configuration, else the
// default.
int32_t NumberOption(const ZrParameterSet* parameters, const char* key, int32_t fallback) {
  int32_t value = fallback;
  // The sources are read from the weakest to the strongest, each hit overwriting the one before.
  // With 7999 as the default, 5000 in the configuration and 2000 from the caller, the result is
  // 2000.
  ConfigFlag(key, value, nullptr);
  if (parameters != nullptr) {
    int32_t given = 0;
    if (const_cast<ZrParameterSet*>(parameters)->Find(ZrString(key), given) == 0) value = given;
  }
  return value;
}

// The name of an entry in messages: the index name, the class name for an
// extent.
std::string ClassName(ZrClassDict* dictionary, uint32_t number) {
  ZrMetaType* desc = nullptr;
  if (dictionary != nullptr && dictionary->GetDesc(desc, static_cast<unsigned long>(number)) == 0 && desc != nullptr)
    return Text(desc->GetName());
  // A class without a description appears as its number, so a message can still be written for it.
  return std::to_string(number);
}

// Null when there is no dictionary or it has no description for the number; callers test for it
// before they use the class.
ZrMetaPersClass* PersClassOf(ZrClassDict* dictionary, uint32_t number) {
  ZrMetaType* desc = nullptr;
  if (dictionary == nullptr || dictionary->GetDesc(desc, static_cast<unsigned long>(number)) != 0 || desc == nullptr)
    return nullptr;
  return desc->Cast2ZrMetaPersClass();
}

ZrLocalBucket* BucketOf(ZrLocalAdmin* admin, uint32_t number) {
  ZrMgr* buckets = admin->GetZrMgr();
  if (buckets == nullptr) return nullptr;
  ZrBucket* bucket = nullptr;
  // The bucket of the class's current version.
  ZrMetaPersClass* persClass = PersClassOf(admin->GetBase()->GetDictionary(), number);
  // Without a class description the lookup uses version 0 of the number, cut to 16 bits.
  ZrClassId id = persClass != nullptr ? persClass->GetDatabaseClassId() : ZrClassId(static_cast<uint16_t>(number), 0);
  if (buckets->GetBucket(id, bucket, 1) < 0) return nullptr;
  // The cast gives null for a bucket that is not a ZrLocalBucket, so callers have one null test
  // for a missing manager, a failed lookup and the wrong kind of bucket.
  return dynamic_cast<ZrLocalBucket*>(bucket);
}

// The bucket pairs its indexes with the description list when it is made;
// after the list changed, a bucket made before pairs them again.
void RepairBucket(ZrLocalAdmin* admin, uint32_t number) {
  ZrLocalBucket* bucket = BucketOf(admin, number);
  if (bucket == nullptr) return;
  // The order matters: the open trees are closed while the bucket still has its pairs, then the
  // pairs are dropped, and last they are made again from the list as it stands now.
  bucket->CloseIndexTree();
  bucket->DeinitBkIdxSpecs(0);
  bucket->InitBkIdxSpecs(0);
}

// The header of a record image; false when the image is too short.
bool HeaderOf(MemFile& record, uint32_t prefix, ZrRecordHeader& header) {
  unsigned char bytes[ZrRecordHeader::kSize];
  // `prefix` is the length of the store's own header in front of the record header. The size is
  // checked before the read and the number of bytes read after it; `header` stays untouched when
  // either check fails.
  if (static_cast<uint32_t>(record.GetSize()) < prefix + ZrRecordHeader::kSize) return false;
  if (record.Get(bytes, static_cast<int32_t>(prefix), ZrRecordHeader::kSize) !=
      static_cast<int32_t>(ZrRecordHeader::kSize))
    return false;
  ZrReadRecordHeader(&header, bytes);
  return true;
}

uint8_t KindOf(const ADAM* store) {
  return store->GetRecordKind();
}

void Sleep10ms() {
  // 10 * 1000 * 1000 nanoseconds. A signal can end the pause early; the rest is not slept, since
  // nothing depends on the exact length.
  timespec pause{0, 10 * 1000 * 1000};
  nanosleep(&pause, nullptr);
}

// The per-entry keys of the configuration: below "databases", the
// database's logical name, "indexes" and the index name (first below its
// "classes" and the class name); for an extent below "indexes" and the
// class name.
struct EntryKeys {
  // A key that is set to 0 differs from a key that is absent, hence a flag next to each value. In
  // UpdateIndex `disabled` set to 0 makes a disabled index usable again, while an absent key
  // leaves it disabled.
  bool optionalFound = false, deferredFound = false, disabledFound = false;
  int32_t optional = 0, deferred = 0, disabled = 0;
  bool Any() const { return optionalFound || deferredFound || disabledFound; }
};

void ReadKeys(const char** path, EntryKeys& keys) {
  // The method is called once per path, the more specific path first. A key found there is not
  // read again, so a general section fills in only what the specific one left open.
  if (!keys.optionalFound) keys.optionalFound = ConfigFlag("optional", keys.optional, path);
  if (!keys.deferredFound) keys.deferredFound = ConfigFlag("deferred", keys.deferred, path);
  if (!keys.disabledFound) keys.disabledFound = ConfigFlag("disabled", keys.disabled, path);
}

EntryKeys KeysOf(const std::string& logical, const std::string& className, const ZrUpdateLogEntry& entry) {
  EntryKeys keys;
  const std::string index = Text(entry.indexName);
  if ((entry.code & 0x8000) != 0 || index.empty()) {
    const char* path[] = {"databases", logical.c_str(), "indexes", className.c_str(), nullptr};
    ReadKeys(path, keys);
  } else {
    // The keys are merged one by one, not section by section: `optional` may come from the section
    // of the class and `deferred` from that of the index.
    const char* byClass[] = {"databases", logical.c_str(), "indexes", index.c_str(), "classes", className.c_str(),
                             nullptr};
    ReadKeys(byClass, keys);
    const char* path[] = {"databases", logical.c_str(), "indexes", index.c_str(), nullptr};
    ReadKeys(path, keys);
  }
  return keys;
}

// "createIndexDeferred" and "createIndexDisabled" below the database's,
// the dictionary's and the plain "defaults" and "update".
struct UpdateDefaults {
  bool found = false;
  int32_t deferred = 0, disabled = 0;
};

UpdateDefaults DefaultsOf(const std::string& logical, const std::string& schema) {
  UpdateDefaults d;
  const char* byDatabase[] = {"databases", logical.c_str(), "defaults", "update", nullptr};
  const char* bySchema[] = {"schemata", schema.c_str(), "defaults", "update", nullptr};
  const char* plain[] = {"defaults", "update", nullptr};
  // Searched from the database's own section to the plain one. Each of the two keys stops at its
  // first hit, so they may come from different sections.
  const char** sections[] = {byDatabase, bySchema, plain};
  bool deferredFound = false, disabledFound = false;
  for (const char** path : sections) {
    if (!deferredFound) deferredFound = ConfigFlag("createIndexDeferred", d.deferred, path);
    if (!disabledFound) disabledFound = ConfigFlag("createIndexDisabled", d.disabled, path);
  }
  // True for a key with the value 0 too. UpdateIndex uses it to decide whether an optional index
  // is postponed without a `deferred` key of its own: any default found here turns that rule off.
  d.found = deferredFound || disabledFound;
  return d;
}


// A task's entries share the resume positions when their ranges agree.
bool SameRanges(const ZrDBIdxDescEntry& a, const ZrDBIdxDescEntry& b) {
  // A joint task has one walk for its entries, and Passed moves them by the same object. Entries
  // that start with equal positions therefore stay in step.
  for (int i = 0; i < 4; ++i)
    if (a.GetRange(i) != b.GetRange(i)) return false;
  return true;
}

// The thread's error details of the last store: "ErrorDetails[n] " and
// per detail the object, its code, the operation and the index.
std::string DetailsText() {
  const ZrErrorDetails* details = ZrErrorDetails::GetTLSErrorDetails(nullptr, 0);
  if (details == nullptr) return "";
  std::string text = Format("ErrorDetails[%ld] ", static_cast<long>(details->GetCount()));
  for (const ZrErrorDetail* detail = details->GetFirst(); detail != nullptr; detail = detail->GetNext()) {
    // A detail longer than 767 characters is cut by itself, so it does not push out the ones after
    // it here. The caller's own message buffer may still cut the joined text.
    char item[768];
    std::snprintf(item, sizeof item, "%s -> %d %s %s", Printed(detail->ref).c_str(), static_cast<int>(detail->code),
                  Text(detail->name).c_str(), Text(detail->text).c_str());
    text += item;
  }
  return text;
}

// The extent entries of a class leave the database's extent tree, which
// all classes share. With `hierarchy` the entries of its derived classes
// go too: the build of a changed extent enters the whole hierarchy again.
int DropExtentEntries(ZrLocalAdmin* admin, uint32_t number, bool hierarchy) {
  // Returns kNoIndex when there is no bucket or no tree to work on. Both callers take that as
  // nothing to drop, not as a failure.
  ZrLocalBucket* bucket = BucketOf(admin, number);
  if (bucket == nullptr) return kNoIndex;
  ZrClassDict* dictionary = admin->GetBase()->GetDictionary();
  int error = 0;
  ZrBkIdxSpecEntry* entry = nullptr;
  ZrIndexSpec* spec = bucket->GetIdxSpecs(ZrString(""), entry, 1, 1, error);
  if (spec == nullptr || spec->GetService() == nullptr) return kNoIndex;
  // The tree is walked through its service: the bucket's cursors refuse
  // an extent that is not complete.
  ZrPositionalIndexService* positional = spec->GetService()->cast2ZrPositionalIndexService();
  ZrTypeMgr* types = admin->GetBase()->GetTypeMgr();
  if (positional == nullptr || types == nullptr) return kNoIndex;
  ZrLocalBucketCru* cursor = nullptr;
  int result = positional->CreateCursor(1, spec, cursor);
  if (result == 0 && cursor == nullptr) result = ERR_ZR_INTERNAL;
  if (result != 0) return result;
  ZrClassId root(static_cast<uint16_t>(number), 0);
  // The ids are collected first and deleted after the cursor is gone, so the tree does not change
  // under the walk.
  std::vector<ZrObjId> doomed;
  // Offset 0 reads the first entry, and offset 1 moves on by one from then on. The step is in the
  // loop head so that `continue` advances as well.
  for (int32_t offset = 0;; offset = 1) {
    ZrSimpleIndexDataStream key(1), data(1);
    result = positional->MoveCursor(spec, cursor, offset, offset, &key, &data, 0);
    if (result != 0) break;
    void* keyBytes = nullptr;
    void* dataBytes = nullptr;
    uint32_t keySize = 0, dataSize = 0;
    ZrObjId id;
    ZrClassId classId;
    if (key.Get(keyBytes, keySize, 0) != 0 || data.Get(dataBytes, dataSize, 0) != 0 ||
        types->LoadBounded(kZrTypeObjId, &id, keyBytes, keySize, 1, 1) < 0 ||
        types->LoadBounded(kZrTypeClassId, &classId, dataBytes, dataSize, 1, 1) < 0)
      continue;
    // The tree's key is the object id and its data the class id, so the class of an entry is known
    // without reading the object.
    bool ours = classId.number == number;
    if (!ours && hierarchy) {
      ZrMetaPersClass* persClass = PersClassOf(dictionary, classId.number);
      ours = persClass != nullptr && persClass->IsDerivedFrom(root, 0) != 0;
    }
    if (ours) doomed.push_back(id);
  }
  positional->DeleteCursor(cursor);
  // Any end other than the end of the tree is an error, and it returns before the first entry is
  // deleted: a partial list of ids is not acted on.
  if (result != kEndOfScan) return result;
  for (const ZrObjId& id : doomed) {
    unsigned char key[32] = {};
    const uint32_t length = types->Store(kZrTypeObjId, key, &id, 1, 1);
    // Turns the id back into the stored form of a key, the reverse of LoadBounded in the walk. The
    // length that Store reports is the length of the key, not the 32 bytes of the buffer.
    ZrSimpleIndexDataStream stream(0, key, length);
    result = spec->GetService()->DeleteData(spec, &stream, nullptr);
    if (result != 0) return result;
  }
  return 0;
}

// The next record of the data file that holds an object, read into
// `record`: 0 with the object's reference, or -2005 at the file's end. A
// record that fails its checksum is passed on too: the object is still
// there, and its build decides what becomes of it.
int NextObjectRecord(ZrRootBlock* root, ADAMIterator& records, MemFile& record, ZrRef& ref) {
  ADAM* data = root->GetDataFile();
  const uint32_t prefix = data->GetRecordHeaderSize();
  for (;;) {
    int next = 0;
    {
      ZrAutoSync sync(data->GetMtObj());
      next = records.Next();
    }
    if (next == BKS_END_OF_FILE) return kEndOfScan;
    if (next < 0) return next;
    const uint32_t id = records.id;
    if (root->IsInternalRecord(id)) continue;
    uint32_t length = 0;
    int read = 0;
    {
      ZrAutoSync sync(data->GetMtObj());
      read = BlkMfRead(data->GetBlkh(), id, length, &record, KindOf(data), nullptr, nullptr, nullptr);
    }
    ZrRecordHeader header;
    if ((read < 0 && read != BLK_CHECKSUM) || !HeaderOf(record, prefix, header)) continue;
    ref = header.GetRef();
    ref.id.base = id;
    if (ref.classId.number == 0) continue;
    return 0;
  }
}

// Both states lose their tree first; Complete tells them apart afterwards. A kDestruct entry ends
// as disabled, a kRebuild entry becomes deferred and is queued to be built again.
bool ToDestroy(const ZrDBIdxDescEntry& entry) {
  return entry.GetState() == ZrDBIdxDescEntry::kDestruct || entry.GetState() == ZrDBIdxDescEntry::kRebuild;
}

}  // namespace

// ---- ZrOnlineIndexTaskList

ZrOnlineIndexTaskList::ZrOnlineIndexTaskList(ZrLocalAdmin* admin) : admin_(admin) {}

ZrOnlineIndexTaskList::~ZrOnlineIndexTaskList() = default;

// Keeps the class number and the index name, not a pointer into the description list. FormTasks
// looks the entry up again, and one that has left the list by then makes no task.
void ZrOnlineIndexTaskList::Queue(uint32_t classNumber, const ZrString& indexName) {
  queued_.push_back(Queued{classNumber, indexName});
}

void ZrOnlineIndexTaskList::RemoveTask(size_t position) {
  // Erasing the element destroys the task, and its destructor gives back the cursor. A pointer
  // from GetTask must not be used after this. A position past the end is ignored.
  if (position < tasks_.size()) tasks_.erase(tasks_.begin() + static_cast<long>(position));
}

// Empties the queue into tasks and returns how many it made. If the queue holds indexes A and B of
// class 7, the extent of class 7 and index A of class 8, with equal positions, three tasks result:
// A and B of class 7 together, the extent, and A of class 8.
int ZrOnlineIndexTaskList::FormTasks(int kind) {
  ZrDBIdxDescList* list = admin_->GetDBIdxDescList();
  int made = 0;
  while (!queued_.empty()) {
    const Queued first = queued_.front();
    queued_.erase(queued_.begin());
    uint32_t at = 0;
    ZrDBIdxDescEntry* lead = list != nullptr && list->Find(first.classNumber, first.indexName, at) == 0
                                 ? list->Element(at)
                                 : nullptr;
    if (lead == nullptr) continue;
    // An entry to be destroyed has a destroy task of its own.
    const bool destroy = ToDestroy(*lead);
    auto task = std::unique_ptr<ZrIndexBuildTask>(
        new ZrIndexBuildTask(this, first.classNumber, destroy ? static_cast<int>(ZrIndexBuildTask::kDestroy) : kind));
    task->Add(first.indexName);
    // Entries of the same class with the same resume positions join it;
    // the extent of a class is scanned on its own.
    if (!first.indexName.IsEmpty() && !destroy) {
      for (size_t n = 0; n < queued_.size();) {
        ZrDBIdxDescEntry* other = list->Find(queued_[n].classNumber, queued_[n].indexName, at) == 0
                                      ? list->Element(at)
                                      : nullptr;
        if (other != nullptr && queued_[n].classNumber == first.classNumber && !queued_[n].indexName.IsEmpty() &&
            !ToDestroy(*other) && SameRanges(*lead, *other)) {
          task->Add(queued_[n].indexName);
          // Erasing moves the next element to position `n`, which is why `n` advances only in the
          // other branch.
          queued_.erase(queued_.begin() + static_cast<long>(n));
        } else {
          ++n;
        }
      }
    }
    tasks_.push_back(std::move(task));
    ++made;
  }
  return made;
}

// One walk over the data file: per scanning task the records of the
// objects of its hierarchy, which the task will visit.
long ZrOnlineIndexTaskList::CountObjects() {
  ZrRootBlock* root = admin_->GetRootBlock();
  ADAM* data = root != nullptr ? root->GetDataFile() : nullptr;
  if (data == nullptr || tasks_.empty()) return 0;
  ADAMIterator records(nullptr, data, KindOf(data));
  MemFile record(1024, 512);
  long count = 0;
  for (ZrRef ref; NextObjectRecord(root, records, record, ref) == 0;)
    for (const auto& task : tasks_)
      if (task->GetKind() != ZrIndexBuildTask::kDestroy && task->InHierarchy(ref.classId)) ++count;
  return count;
}

// ---- ZrIndexBuildTask

ZrIndexBuildTask::ZrIndexBuildTask(ZrOnlineIndexTaskList* list, uint32_t classNumber, int kind)
    : list_(list), classNumber_(classNumber), kind_(kind) {}

ZrIndexBuildTask::~ZrIndexBuildTask() {
  // The cursor goes back to the bucket that made it. It was opened on the list's resource, so the
  // task has to be destroyed before the transaction that owns the resource.
  if (cursor_ != nullptr && bucket_ != nullptr) bucket_->DeleteCursor(cursor_);
}

void ZrIndexBuildTask::Add(const ZrString& indexName) { names_.push_back(indexName); }

// Looks the names up anew at each call, because the list may have changed since the last one. An
// entry that has left the list is missing from the result, which can thus be shorter than `names_`
// or empty.
std::vector<ZrDBIdxDescEntry*> ZrIndexBuildTask::Entries() const {
  std::vector<ZrDBIdxDescEntry*> found;
  ZrDBIdxDescList* list = list_->GetAdmin()->GetDBIdxDescList();
  if (list == nullptr) return found;
  for (const ZrString& name : names_) {
    uint32_t at = 0;
    if (list->Find(classNumber_, name, at) == 0) found.push_back(list->Element(at));
  }
  return found;
}

std::string ZrIndexBuildTask::EntryText(const ZrDBIdxDescEntry& entry) const {
  return entry.GetIndexName().IsEmpty() ? std::string("AllSet") : "Index:" + Text(entry.GetIndexName());
}

bool ZrIndexBuildTask::InHierarchy(const ZrClassId& id) {
  const uint32_t number = id.number;
  // The walk over the data file asks this for record after record, so both answers are kept by
  // class number and the dictionary is asked once per class. A class without a description counts
  // as outside.
  if (number == classNumber_ || std::find(derived_.begin(), derived_.end(), number) != derived_.end()) return true;
  if (std::find(outside_.begin(), outside_.end(), number) != outside_.end()) return false;
  ZrClassDict* dictionary = list_->GetAdmin()->GetBase()->GetDictionary();
  ZrMetaPersClass* persClass = PersClassOf(dictionary, number);
  ZrClassId root(static_cast<uint16_t>(classNumber_), 0);
  const bool derived = persClass != nullptr && persClass->IsDerivedFrom(root, 0) != 0;
  (derived ? derived_ : outside_).push_back(number);
  return derived;
}

int ZrIndexBuildTask::Announce() {
  ZrLocalAdmin* admin = list_->GetAdmin();
  std::vector<ZrDBIdxDescEntry*> entries = Entries();
  std::string text = "Creating ";
  bool online = false;
  for (size_t n = 0; n < entries.size(); ++n) {
    ZrDBIdxDescEntry* entry = entries[n];
    char item[512];
    std::snprintf(item, sizeof item, "%s%s of class %u", entry->GetIndexName().IsEmpty() ? "AllSet" : "Index:",
                  Text(entry->GetIndexName()).c_str(), entry->GetClassNumber());
    if (n != 0) text += ", ";
    text += item;
    // This is where entries enter the running state: kUpdate becomes kUpdating, and kDeferred
    // becomes kConstructing. An entry found in kConstructing belongs to a build that was cut short
    // and keeps its state and its record.
    if (entry->GetState() == ZrDBIdxDescEntry::kUpdate) {
      entry->ChangeState(admin, ZrDBIdxDescEntry::kUpdating);
    } else if (entry->GetState() == ZrDBIdxDescEntry::kDeferred) {
      entry->ChangeState(admin, ZrDBIdxDescEntry::kConstructing);
      // A build that starts new must not inherit a record number from an earlier one, since
      // Prepare would take it as the place to go on from.
      entry->SetRef(ZrRef());
      online = true;
    } else if (entry->GetState() == ZrDBIdxDescEntry::kConstructing) {
      online = true;
    }
  }
  text += " ...";
  if (kind_ == kUpdate) admin->Inform(text.c_str(), 0);
  announced_ = true;
  // The changed states are stored before the first object is indexed, so the next open finds the
  // entries as running builds. An update stores the list at its end instead.
  return online ? admin->StoreDBIdxDescList() : 0;
}

int ZrIndexBuildTask::Prepare() {
  ZrLocalAdmin* admin = list_->GetAdmin();
  started_ = true;
  bucket_ = BucketOf(admin, classNumber_);
  if (bucket_ == nullptr) return ERR_ZR_NO_CLASS;
  // The online building walks the extent of the class in identifier order;
  // an update, or the build of an extent itself, the data file's records.
  bool byExtent = kind_ == kOnline;
  for (const ZrString& name : names_)
    if (name.IsEmpty()) byExtent = false;
  if (byExtent) {
    int error = 0;
    cursor_ = bucket_->CreateCursor(list_->GetResource(), &error, 0);
    if (cursor_ != nullptr) return 0;
  }
  ZrRootBlock* root = admin->GetRootBlock();
  ADAM* data = root != nullptr ? root->GetDataFile() : nullptr;
  if (data == nullptr) return ERR_ZR_NOT_OPEN;
  record_.reset(new (std::nothrow) MemFile(1024, 512));
  if (record_ == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  // The online build of an extent gathers its objects from the records and
  // goes through them in identifier order, so that its resume positions
  // move past each one as over an extent.
  gathering_ = kind_ == kOnline;
  if (gathering_) return 0;
  records_.reset(new (std::nothrow) ADAMIterator(nullptr, data, KindOf(data)));
  return records_ != nullptr ? 0 : ERR_ZR_OUT_OF_MEMORY;
}

int ZrIndexBuildTask::Next(ZrRef& ref) {
  if (cursor_ != nullptr) {
    for (;;) {
      // The first object, then the one behind the cursor.
      const int32_t offset = visited_ == 0 ? 0 : 1;
      const int result = bucket_->SeekRd(cursor_, offset, offset, ref, nullptr, nullptr, 0, 0);
      ++visited_;
      if (result != 0) return result == kEndOfScan ? kEndOfScan : result;
      if (Pending(ref.id)) return 0;
    }
  }
  if (gathering_) {
    for (;;) {
      while (gatheredAt_ < gathered_.size()) {
        ref = gathered_[gatheredAt_++];
        ++visited_;
        if (Pending(ref.id)) return 0;
      }
      const int gathered = Gather();
      if (gathered != 0) return gathered;
    }
  }
  const int result = NextRecord(ref);
  if (result == 0) ++visited_;
  return result;
}

int ZrIndexBuildTask::NextRecord(ZrRef& ref) {
  for (;;) {
    const int next = NextObjectRecord(list_->GetAdmin()->GetRootBlock(), *records_, *record_, ref);
    if (next != 0) return next;
    if (InHierarchy(ref.classId)) return 0;
  }
}

// One walk over all records within the step: an object stored meanwhile
// behind the positions is gathered by the next walk, which ends the build
// only when it finds none left.
int ZrIndexBuildTask::Gather() {
  gathered_.clear();
  gatheredAt_ = 0;
  ADAM* data = list_->GetAdmin()->GetRootBlock()->GetDataFile();
  records_.reset(new (std::nothrow) ADAMIterator(nullptr, data, KindOf(data)));
  if (records_ == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  int result = 0;
  for (ZrRef ref; (result = NextRecord(ref)) == 0;)
    if (Pending(ref.id)) gathered_.push_back(ref);
  records_.reset();
  if (result != kEndOfScan) return result;
  if (gathered_.empty()) return kEndOfScan;
  std::sort(gathered_.begin(), gathered_.end(), [](const ZrRef& a, const ZrRef& b) { return Less(a.id, b.id); });
  return 0;
}

// An object is due when at least one running entry still has it in range. Entries that failed no
// longer count, so once all of a task's entries have failed the walk finds nothing more to do.
bool ZrIndexBuildTask::Pending(const ZrObjId& id) const {
  for (ZrDBIdxDescEntry* entry : Entries())
    if (entry->GetState() == ZrDBIdxDescEntry::kConstructing && entry->InRange(id)) return true;
  return false;
}

// The four positions form two ranges, 0 to 1 and 2 to 3, and the walk uses up the first before the
// second. With ids as plain numbers and positions 10, 20, 30, 40, passing 15 gives 16, 20, 30, 40;
// passing 32 gives 20, 20, 33, 40. An id between the ranges, such as 25, changes nothing.
void ZrIndexBuildTask::Passed(const ZrObjId& id) {
  ZrObjId after = id;
  ++after;
  for (ZrDBIdxDescEntry* entry : Entries()) {
    if (entry->GetState() != ZrDBIdxDescEntry::kConstructing) continue;
    const ZrObjId& end1 = entry->GetRange(1);
    // A null position 1 marks an entry that has no ranges yet. After object 41 its first range
    // runs from 42 to the highest id, and the second is empty.
    if (IsNull(end1)) {
      // Every object was in range: from now on the range starts behind it.
      ZrObjId last;
      last.SetHighestValue();
      entry->SetRange(0, after);
      entry->SetRange(1, last);
      entry->SetRange(2, ZrObjId());
      entry->SetRange(3, ZrObjId());
    } else if (Less(id, end1)) {
      entry->SetRange(0, after);
    } else if (!Less(id, entry->GetRange(2))) {
      // Past the first range: it is done, the second starts behind it.
      entry->SetRange(0, end1);
      entry->SetRange(2, after);
    }
  }
}

int ZrIndexBuildTask::Index(ZrRef& ref) {
  ZrLocalAdmin* admin = list_->GetAdmin();
  ZrIndexBuildProgress* progress = &list_->GetProgress();
  // ReindexObject counts into the progress that all tasks of the list share. The difference tells
  // whether this object was updated, and the task's own count feeds the text in Complete.
  const long updatedBefore = progress->updated;
  const int result = admin->ReindexObject(list_->GetResource(), ref, nullptr, progress,
                                          admin->GetBase()->InternalTransaction(),
                                          kind_ == kOnline ? 1 : 0);
  if (progress->updated != updatedBefore) ++updated_;
  return result;
}

int ZrIndexBuildTask::Step(int32_t count) {
  ZrLocalAdmin* admin = list_->GetAdmin();
  if (count <= 0) count = 1;
  if (kind_ == kDestroy) return Destroy();
  int result = 0;
  if (!announced_) result = Announce();
  if (result >= 0 && !started_) result = Prepare();
  if (result < 0) return Fail(result, ZrRef());
  for (int32_t n = 0; n < count; ++n) {
    ZrRef ref;
    result = Next(ref);
    if (result == kEndOfScan) return Complete();
    if (result < 0) return Fail(result, ref);
    result = Index(ref);
    if (kind_ == kOnline) {
      // The object is done: the resume positions move past it, and
      // applications maintain its entries from now on.
      Passed(ref.id);
      const int stored = admin->StoreDBIdxDescList();
      if (stored < 0 && stored != kOldRootFormat) return Fail(stored, ref);
    }
    if (result == kCorrupted || result == kDeleted) {
      char text[512];
      std::snprintf(text, sizeof text, "%s skipped : %s", Printed(ref).c_str(), result == kCorrupted ? "corrupted" : "deleted");
      admin->Inform(text, result);
      continue;
    }
    if (result < 0 && result != kViolation) {
      const int failed = Fail(result, ref);
      if (kind_ != kOnline) return failed;
    }
  }
  return 0;
}

// The tree of the task's entry is deleted through its index service; the
// service gives its pages back to the index file's free store. A tree
// that is already gone counts as destroyed.
int ZrIndexBuildTask::Destroy() {
  ZrLocalAdmin* admin = list_->GetAdmin();
  std::vector<ZrDBIdxDescEntry*> entries = Entries();
  // With its entry gone from the list the task has nothing to destroy; the end of the scan makes
  // the caller remove it.
  if (entries.empty()) return kEndOfScan;
  ZrDBIdxDescEntry* entry = entries.front();
  bucket_ = BucketOf(admin, classNumber_);
  if (bucket_ == nullptr) return Fail(ERR_ZR_NO_CLASS, ZrRef());
  const std::string name = Text(entry->GetIndexName());
  if (name.empty()) {
    // The extents of a database share one tree: the class's entries leave
    // it, and those of its hierarchy when the extent is built again.
    int dropped = DropExtentEntries(admin, classNumber_,
                                    entry->GetState() == ZrDBIdxDescEntry::kRebuild);
    if (dropped == kNoIndex) dropped = 0;
    return dropped < 0 ? Fail(dropped, ZrRef()) : Complete();
  }
  char treeName[300];
  // The tree is named after the class number, padded to five digits, and the index: class 42 and
  // index `Name` give `00042_Name`. UpdateIndex builds the same name for the trees it deletes, so
  // the two formats must stay alike.
  std::snprintf(treeName, sizeof treeName, "%05d_%s", static_cast<int>(classNumber_), name.c_str());
  const ZrString service(entry->GetServiceName().IsEmpty() ? ZR_DEFAULT_INDEX_SERVICE
                                                           : entry->GetServiceName().StrGet());
  ZrIndexService* indexService = nullptr;
  // Set by AcquireIndexService; when it is not 0, this method has to release the service, which it
  // does after the delete and before it looks at the result.
  unsigned short loaded = 0;
  // The bucket's open handles go first; it pairs its indexes with the list
  // again afterwards.
  bucket_->CloseIndexTree();
  int result = admin->AcquireIndexService(service, 0, indexService, loaded);
  if (result == 0 && indexService == nullptr) result = kNoService;
  if (result == 0) result = indexService->DeleteIndex(ZrString(treeName), 0);
  if (loaded != 0) admin->ReleaseIndexService(service);
  if (result == kNoIndex) result = 0;
  if (result < 0) {
    // The bucket gets its pairs back after a failure too; CloseIndexTree above has left it without
    // open trees.
    bucket_->DeinitBkIdxSpecs(0);
    bucket_->InitBkIdxSpecs(0);
    return Fail(result, ZrRef());
  }
  // Complete runs first because it changes the entry's state; the bucket then pairs its indexes
  // with the list in its new form.
  const int completed = Complete();
  bucket_->DeinitBkIdxSpecs(0);
  bucket_->InitBkIdxSpecs(0);
  return completed;
}

// Closes the task for each of its entries, reports it, and returns kEndOfScan, or the error when
// the list cannot be stored. The order of the states matters: a kRebuild entry leaves here as
// deferred and queued, not as finished.
int ZrIndexBuildTask::Complete() {
  ZrLocalAdmin* admin = list_->GetAdmin();
  ZrClassDict* dictionary = admin->GetBase()->GetDictionary();
  std::string text = kind_ == kUpdate ? "[Update] " : "[OLIX] ";
  const char* done = kind_ == kDestroy ? " destructed" : " completed";
  std::vector<ZrDBIdxDescEntry*> entries = Entries();
  for (size_t n = 0; n < entries.size(); ++n) {
    ZrDBIdxDescEntry* entry = entries[n];
    char item[512];
    std::snprintf(item, sizeof item, "%s%s of class %s%s", entry->GetIndexName().IsEmpty() ? "AllSet" : "Index:",
                  Text(entry->GetIndexName()).c_str(), ClassName(dictionary, entry->GetClassNumber()).c_str(), done);
    if (n != 0) text += ", ";
    text += item;
    const uint32_t state = entry->GetState();
    if (state == ZrDBIdxDescEntry::kDestruct) {
      entry->ChangeState(admin, ZrDBIdxDescEntry::kDisabled);
    } else if (state == ZrDBIdxDescEntry::kRebuild) {
      entry->ChangeState(admin, ZrDBIdxDescEntry::kDeferred);
      // Run forms a new task from this queue entry after it has removed the present one, so
      // destroying and rebuilding are two separate tasks.
      list_->Queue(entry->GetClassNumber(), entry->GetIndexName());
    } else if (kind_ == kOnline && entry->GetState() == ZrDBIdxDescEntry::kConstructing) {
      // An entry that failed on the way keeps its failure state.
      entry->ChangeState(admin, ZrDBIdxDescEntry::kOk);
    }
    // Clears the record kept for resuming; a later build of the same entry starts from the
    // beginning.
    entry->SetRef(ZrRef());
    // An update's entries in state 4 become usable with the end of the
    // update, when the description list is stored.
  }
  text += Format(" with %lu number of objects updated", updated_);
  ZrTextMessageEvent event{ZrString(text.c_str()), 0};
  admin->Dispatch(&event);
  if (kind_ == kUpdate) admin->Inform(text.c_str(), 0);
  if (kind_ != kUpdate) {
    const int stored = admin->StoreDBIdxDescList();
    if (stored < 0 && stored != kOldRootFormat) return stored;
  }
  return kEndOfScan;
}

int ZrIndexBuildTask::Fail(int code, const ZrRef& ref) {
  ZrLocalAdmin* admin = list_->GetAdmin();
  ZrClassDict* dictionary = admin->GetBase()->GetDictionary();
  std::string text = kind_ == kUpdate ? "[Update] " : "[OLIX] ";
  std::vector<ZrDBIdxDescEntry*> entries = Entries();
  for (size_t n = 0; n < entries.size(); ++n) {
    ZrDBIdxDescEntry* entry = entries[n];
    char item[768];
    if (entry->GetState() == ZrDBIdxDescEntry::kDestruct || entry->GetState() == ZrDBIdxDescEntry::kRebuild) {
      std::snprintf(item, sizeof item, "destructing %s of class %s failed with %d", EntryText(*entry).c_str(),
                    ClassName(dictionary, entry->GetClassNumber()).c_str(), code);
    } else {
      // The identifier as its type prints it, the null one as null.
      ZrString oid;
      ref.id.PrintToZrString(oid, "%H-%L");
      std::snprintf(item, sizeof item, "%s%s of class %s failed with %d on oid %s",
                    entry->GetIndexName().IsEmpty() ? "AllSet" : "Index:", Text(entry->GetIndexName()).c_str(),
                    ClassName(dictionary, entry->GetClassNumber()).c_str(), code, Text(oid).c_str());
    }
    if (n != 0) text += ", ";
    text += item;
    entry->SetState(ZrDBIdxDescEntry::kDefect);
  }
  ZrTextMessageEvent event{ZrString(text.c_str()), code};
  admin->Dispatch(&event);
  if (kind_ == kUpdate) admin->Inform(text.c_str(), code);
  if (kind_ != kUpdate) admin->StoreDBIdxDescList();
  return code;
}

// ---- ZrOnlineIndexingTask

ZrOnlineIndexingTask::ZrOnlineIndexingTask(ZrLocalAdmin* admin, ZrOnlineIndexTaskList* list)
    : admin_(admin), list_(list) {}

ZrOnlineIndexingTask::~ZrOnlineIndexingTask() {
  // The tasks hold cursors of the transaction's resource: they go first.
  list_.reset();
  transaction_.reset();
}

ZrString ZrOnlineIndexingTask::GetName() { return ZrString("OnlineIndexTask"); }

int32_t ZrOnlineIndexingTask::Amount() {
  // The configuration is read at the first call and kept for the life of the process, so a later
  // change of the key has no effect. A value below 1 becomes 1, as a run has to advance by at
  // least one object.
  static const int32_t amount = [] {
    int32_t value = 100;
    ConfigFlag("onlineIndexTaskAmount", value, nullptr);
    return value < 1 ? 1 : value;
  }();
  return amount;
}

// One run does one step of the first task under its own commit and then returns, which keeps the
// lock and the transaction level short. The state becomes ZrTaskFinished when no task is left,
// when the work was cancelled, or when the transaction cannot be set up.
int ZrOnlineIndexingTask::Run() {
  if (GetState()->GetState() == ZrTaskCancelled || admin_ == nullptr) {
    GetState()->SetState(ZrTaskFinished);
    return 0;
  }
  ZrBase* base = admin_->GetBase();
  // The first run with work makes the transaction of the building.
  if (transaction_ == nullptr) {
    transaction_.reset(new (std::nothrow) ZrTransaction("OnlineIndexTask", static_cast<ZrTransactionModelSpec*>(nullptr)));
    int made = transaction_ != nullptr ? transaction_->RegisterResource(base, nullptr, nullptr) : ERR_ZR_OUT_OF_MEMORY;
    ZrTransactionResource* resource = made == 0 ? transaction_->GetResource(base) : nullptr;
    if (resource == nullptr) {
      GetState()->SetState(ZrTaskFinished);
      return made < 0 ? made : ERR_ZR_INTERNAL;
    }
    // Marks the resource for the store phase as one of the online building. It must be set before
    // the list gets the resource and the tasks open their cursors on it.
    resource->SetFlagBits(kOnlineResource);
    list_->SetResource(resource);
    list_->FormTasks(ZrIndexBuildTask::kOnline);
  }
  ZrCurrentTransactionScope current(transaction_.get());
  int result = 0;
  {
    // ScheduleOnlineIndexing takes the lock of the same name while it reads the states, so it does
    // not read them in the middle of a step.
    MTXChecker lock("OnlineIndexingTask", 1, base);
    if (list_->GetNumTasks() == 0 && list_->GetNumQueued() != 0) list_->FormTasks(ZrIndexBuildTask::kOnline);
    if (list_->GetNumTasks() != 0) {
      FileTransactionManager* manager = base->InternalTransaction();
      ZrReorgCollector level(manager, 0);
      result = level.Begin();
      if (result == 0) admin_->BeginSessionCollect();
      int stepped = result == 0 ? list_->GetTask(0)->Step(Amount()) : result;
      if (result == 0) {
        // The level is committed even when the step failed, because Fail has stored the defect
        // states in it and they have to reach the database.
        const int committed = level.Commit();
        if (committed < 0) {
          // The session collect follows the commit: it is cancelled when the commit fails and
          // ended when it succeeds, so a new exit between Begin and this point would have to close
          // both.
          admin_->CancelSessionCollect();
          result = committed;
        } else {
          admin_->EndSessionCollect();
        }
      }
      // A finished task returns kEndOfScan, which is negative, so finished and failed tasks both
      // leave the list here.
      if (stepped < 0 || result < 0) list_->RemoveTask(0);
      // Complete may have queued an entry for rebuilding. It has to become a task before the count
      // is tested below, or the work would end with the entry still deferred.
      if (list_->GetNumTasks() == 0 && list_->GetNumQueued() != 0) list_->FormTasks(ZrIndexBuildTask::kOnline);
      if (result == 0 && stepped < 0 && stepped != kEndOfScan) result = 0;  // reported by the task
    }
    if (list_->GetNumTasks() == 0) GetState()->SetState(ZrTaskFinished);
  }
  // The lock is released by now, so applications can get in before the next run.
  Sleep10ms();
  return result;
}

// ---- The administration's part

int ZrLocalAdmin::ReindexObject(Resource resource, ZrRef& ref, ZrTypeMgr*, ZrIndexBuildProgress* progress,
                                FileTransactionManager*, int level) {
  const bool online = level != 0;
  ZrMgr* buckets = GetZrMgr();
  ZrLocalBucket* bucket = nullptr;
  ZrMetaPersClass* persClass = ZrReorgClassOf(buckets, ref, bucket);
  if (persClass == nullptr) {
    char text[256];
    std::snprintf(text, sizeof text, "Found illegal classid %d, Version %d\n", static_cast<int>(ref.classId.number),
                  static_cast<int>(ref.classId.version));
    Inform(text, ERR_ZR_NO_CLASS);
    return ERR_ZR_NO_CLASS;
  }
  if (progress != nullptr) ++progress->visited;
  ZrPersClassBuffer* buffer = nullptr;
  ZrBucket* found = bucket;
  int result = GetBuf(resource, buffer, ref, nullptr, nullptr, 0, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr,
                      0, found, persClass);
  if (result >= 0 && buffer == nullptr) result = kNotBuffered;
  if (result < 0) {
    // An object that cannot be read is a defect and the scan goes on; a
    // resource or disk failure ends it.
    const bool fatal = Fatal(result);
    if (!fatal && progress != nullptr) ++progress->defect;
    if (!online) Inform(("Could not read record : " + Printed(ref)).c_str(), result);
    // A record that fails its checksum keeps its object in the extents the
    // build makes, as long as its identifier is one the database gave out:
    // a lookup by identifier still reaches it and answers that it is
    // corrupted, where it would otherwise be gone. Its keys cannot be read.
    ZrRootBlock* root = GetRootBlock();
    if (result == kCorrupted && root != nullptr && !Less(root->GetHighestSurr(), ref.id)) {
      const int entered = IndexClassMembers(resource, persClass, ref, 0, bucket);
      if (Fatal(entered)) result = entered;
    }
    delete buffer;
    ReallyForget(resource, ref, nullptr, nullptr, nullptr);
    return fatal ? result : 0;
  }
  // The details of this object's store alone go into its notice.
  if (ZrErrorDetails* details = ZrErrorDetails::GetTLSErrorDetails(nullptr, 0)) details->Clear();
  result = ZrReorgRestoreBuffer(this, resource, bucket, persClass, *buffer, ref, false);
  delete buffer;
  if (result >= 0) {
    if (progress != nullptr) ++progress->updated;
    result = 0;
  } else if (result == kViolation && !online) {
    // The object violates an index (a unique key): it goes, with the
    // entries the delete finds; missing ones are no error here.
    const std::string details = DetailsText();
    // The delete maintains the indexes in use, not the ones being built:
    // the key of a unique index belongs to the object that holds it.
    const bool updating = resource != nullptr && (resource->GetFlagWord() & kMaintenanceUpdate) != 0;
    if (updating) resource->ClearFlagBits(kMaintenanceUpdate);
    base_->SetRunningMode(kIgnoreDeleteErrors);
    ZrBucket* deleteBucket = nullptr;
    ZrRef doomed = ref;
    const int deleted = DeleteBuffer(resource, doomed, 0, nullptr, nullptr, 0, 0, deleteBucket);
    base_->ResetRunningMode(kIgnoreDeleteErrors);
    if (updating) resource->SetFlagBits(kMaintenanceUpdate);
    if (deleted >= 0) {
      if (progress != nullptr) ++progress->deleted;
    } else if (progress != nullptr) {
      ++progress->defect;
    }
    char text[768];
    std::snprintf(text, sizeof text, "Found illegal record : %s%s%s", Printed(ref).c_str(), "\n", details.c_str());
    Inform(text, result);
  } else if (!Fatal(result)) {
    // Another failure, or a violation during the online building: a
    // defect object.
    if (progress != nullptr) ++progress->defect;
    result = 0;
  }
  ReallyForget(resource, ref, nullptr, nullptr, nullptr);
  return result;
}

// Makes sure the entry has a tree and marks it kUpdate for the task list. Returns 1 when an
// earlier log entry has marked it already, 0 when it is marked now or needs no mark, and a
// negative code when the tree is missing.
int ZrLocalAdmin::MarkIndexForBuild(ZrMetaPersClass* persClass, const ZrUpdateLogEntry& logEntry, bool) {
  if (persClass == nullptr || indexDescriptions_ == nullptr) return ERR_ZR_NO_CLASS;
  const uint32_t number = persClass->GetDatabaseClassId().number;
  if (number != logEntry.classNumber) return 0;
  const bool extent = (logEntry.code & 0x8000) != 0;
  const ZrString name = extent ? ZrString("") : logEntry.indexName;
  uint32_t at = 0;
  if (indexDescriptions_->Find(number, name, at) != 0) return kNoIndex;
  ZrDBIdxDescEntry* description = indexDescriptions_->Element(at);
  // The caller counted this index once per log entry and corrects the count on 1: two entries for
  // one index give toCreate 2, then 1, which matches the single marked description.
  if (description->GetState() == ZrDBIdxDescEntry::kUpdate) return 1;
  if (description->GetState() == ZrDBIdxDescEntry::kDisabled) return 0;
  ZrLocalBucket* bucket = BucketOf(this, number);
  int error = 0;
  ZrBkIdxSpecEntry* entry = nullptr;
  ZrIndexSpec* spec = bucket != nullptr ? bucket->GetIdxSpecs(name, entry, 1, 1, error) : nullptr;
  if (spec == nullptr && bucket != nullptr && !extent) {
    // A new member index: its tree is made in the service the entry names.
    ZrIndexMP* path = nullptr;
    if (bucket->GetIndexMP(path, name, 1) == 0 && path != nullptr) {
      int16_t indexNumber = path->GetLogicalIndexNumber();
      if (bucket->OpenMemberIndex(name, description->GetServiceName(), path, indexNumber, 1) == 0)
        spec = bucket->GetIdxSpecs(name, entry, 0, 0, error);
    }
  }
  if (spec == nullptr || spec->GetService() == nullptr) {
    char text[512];
    std::snprintf(text, sizeof text, "error %d on index : %s of class %s", kNoIndex, Text(name).c_str(),
                  Text(persClass->GetName()).c_str());
    Inform(text, kNoIndex);
    return kNoIndex;
  }
  // A deferred entry keeps its state. Its tree exists now, and ScheduleOnlineIndexing queues it
  // for the online building later.
  if (description->GetState() != ZrDBIdxDescEntry::kDeferred) description->SetState(ZrDBIdxDescEntry::kUpdate);
  return 0;
}

// Returns 0 without scheduling when the database does not qualify or nothing is to be done, so 0
// does not tell whether a task was made. A negative delay switches the online building off; a
// delay of 0 becomes one second.
int ZrLocalAdmin::ScheduleOnlineIndexing(int delaySeconds) {
  if (delaySeconds < 0 || base_ == nullptr || base_->IsDictionary() != 0) return 0;
  if (base_->GetRunningMode() != 0) return 0;
  const unsigned short mode = base_->GetOpenMode();
  // Bit 0x2 or 0x4 must be set, and 0x4 alone is not enough: 0x6 passes, 0x1 and 0x4 do not.
  if ((mode & 0x6) == 0 || mode == 0x4) return 0;
  ZrRoot* root = ZrBase::ZARN();
  if (root == nullptr || root->GetTransactionBehavior() != ZrSingleTransaction) return 0;
  ZrScheduler* scheduler = GetScheduler();
  if (scheduler == nullptr || indexDescriptions_ == nullptr) return 0;
  if (delaySeconds <= 0) delaySeconds = 1;
  // Entries to be destroyed and built again are queued at once, then the
  // running builds, then the pending ones (to be destroyed, postponed).
  auto list = std::unique_ptr<ZrOnlineIndexTaskList>(new (std::nothrow) ZrOnlineIndexTaskList(this));
  if (list == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  {
    MTXChecker lock("OnlineIndexingTask", 1, base_);
    // Each pair names the two states that one pass over the list accepts; a pass for a single
    // state names it twice. Tasks are formed in queue order, so the passes set the order of the
    // work.
    const uint32_t order[][2] = {{ZrDBIdxDescEntry::kRebuild, ZrDBIdxDescEntry::kRebuild},
                                 {ZrDBIdxDescEntry::kConstructing, ZrDBIdxDescEntry::kConstructing},
                                 {ZrDBIdxDescEntry::kDestruct, ZrDBIdxDescEntry::kDeferred}};
    for (const auto& states : order)
      for (uint32_t n = 0; n < indexDescriptions_->GetNum(); ++n) {
        const ZrDBIdxDescEntry* entry = indexDescriptions_->Element(n);
        if (entry->GetState() == states[0] || entry->GetState() == states[1])
          list->Queue(entry->GetClassNumber(), entry->GetIndexName());
      }
  }
  if (list->GetNumQueued() == 0) return 0;
  // The task takes over the list here and destroys it in its destructor, ahead of the transaction.
  auto* task = new (std::nothrow) ZrOnlineIndexingTask(this, list.release());
  if (task == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  ZrDateTime due;
  due.Now();
  due.AddSeconds(static_cast<long>(delaySeconds));
  ZrDateTime interval = ZrDateTime::Null();
  return scheduler->Schedule(task, due, interval, 1);
}

int ZrLocalAdmin::UpdateIndex(const ZrParameterSet* parameters) {
  // 1. Only inside a maintenance update: running mode 0x200, or a current
  // transaction resource that carries it.
  ZrTransactionResource* current = base_ != nullptr ? base_->CurrentTransactionResource() : nullptr;
  if (base_ == nullptr || ((base_->GetRunningMode() & kMaintenanceUpdate) == 0 &&
                           (current == nullptr || (current->GetFlags() & kMaintenanceUpdate) == 0)))
    return 0;
  ZrClassDict* dictionary = base_->GetDictionary();
  ZrAdmin* dictionaryAdmin = dictionary != nullptr ? dictionary->GetAdmin() : nullptr;
  if (dictionaryAdmin == nullptr) return ERR_ZR_NOT_OPEN;
  // 2. GetVersions answers the third version number, the version and the
  // revision, in this order.
  unsigned short stored[3] = {0, 0, 0}, wanted[3] = {0, 0, 0};
  int result = GetVersions(stored[0], stored[1], stored[2]);
  if (result < 0) return result;
  result = dictionaryAdmin->GetVersions(wanted[0], wanted[1], wanted[2]);
  if (result < 0) return result;
  ZrRootBlock* root = GetRootBlock();
  if (stored[0] == wanted[0] && stored[1] == wanted[1] && stored[2] == wanted[2]) {
    // The revision is recorded only once the update's work is committed: a
    // mark left with it is that of an update whose end failed after that,
    // and the database opens again once it is cleared.
    if (root == nullptr || (root->GetFlags() & kUpdateStarted) == 0) return 0;
    root->ClearFlags(kUpdateStarted);
    result = root->Flush();
    return result < 0 ? result : 0;
  }
  if (stored[2] == wanted[2]) {
    // Only the version numbers moved: both administrations record them.
    result = dictionaryAdmin->SetVersions(wanted[0], wanted[1], wanted[2], nullptr, nullptr);
    if (result >= 0) result = SetVersions(wanted[0], wanted[1], wanted[2], nullptr, nullptr);
    return result < 0 ? result : 0;
  }
  // 3.
  PreventTidSidModChange(1);
  FileTransactionManager* manager = base_->InternalTransaction();
  if (manager == nullptr || root == nullptr) return ERR_ZR_NOT_OPEN;
  const int32_t cacheKB = NumberOption(parameters, "adminCacheSize", kDefaultCacheKB);
  // With the one index service in the dictionary database the collecting
  // transaction is committed by its size alone.
  auto* localDictionaryAdmin = dynamic_cast<ZrLocalAdmin*>(dictionaryAdmin);
  ZrIndexServiceList* dictionaryServices =
      localDictionaryAdmin != nullptr ? localDictionaryAdmin->GetIndexServiceList() : nullptr;
  const int32_t cacheNumDefault =
      dictionaryServices != nullptr && dictionaryServices->GetNum() == 1 ? 0 : kDefaultCacheNum;
  int32_t cacheNum = NumberOption(parameters, "adminCacheNum", cacheNumDefault);
  if (cacheKB > 0) Inform(Format("Cache of : %ldKB used", static_cast<long>(cacheKB)).c_str(), 0);
  if (cacheNum != 0)
    Inform(Format("maximum number of cached objects during re-indexing: %ld", static_cast<long>(cacheNum)).c_str(), 0);
  const bool flagSetHere = (root->GetFlags() & kUpdateStarted) == 0;
  if (flagSetHere) {
    root->SetFlags(kUpdateStarted);
    result = root->Flush();
    if (result < 0) return result;
  }
  ZrReorgActionEvent started(14);
  Dispatch(&started);
  // The mark goes when this run set it; with `found`, also when an earlier
  // run that was cut short left it.
  auto finishFlag = [&](bool found = false) {
    if (!flagSetHere && !found) return 0;
    root->ClearFlags(kUpdateStarted);
    return root->Flush();
  };
  // 5. The logs from the stored revision on.
  Inform("analyzing changes ...", 0);
  ZrRevisionLogs revisions;
  ZrUpdateLogs updates;
  const unsigned short from = static_cast<unsigned short>(stored[2] + 1);
  int fetched = dictionaryAdmin->GetRevision(from, revisions, updates);
  if (fetched < 0 || revisions.entries.empty() || revisions.entries.front().revision > from) {
    revisions = ZrRevisionLogs();
    updates = ZrUpdateLogs();
    fetched = dictionaryAdmin->GetRevision(stored[2], revisions, updates);
    if (fetched < 0 || revisions.entries.empty()) {
      ZrTextMessageEvent canceled{ZrString("Database Update canceled (UpdateLog missing)"), kUpdateLogMissing};
      Dispatch(&canceled);
      finishFlag();
      return kUpdateLogMissing;
    }
  }
  // 6. The flags of the revisions in between.
  uint16_t flags = 0;
  const int16_t firstUpdate = updates.entries.empty() ? -1 : updates.entries.front().revision;
  for (const ZrRevisionLog& revision : revisions.entries) {
    if (revision.revision <= stored[2] || revision.revision > wanted[2]) continue;
    flags |= revision.second;
    if ((revision.second & ZR_REV_INDEX_CHANGED) != 0 && firstUpdate >= 0 &&
        revision.revision < static_cast<uint16_t>(firstUpdate)) {
      ZrTextMessageEvent canceled{ZrString("Database Update canceled (UpdateLog missing)"), kUpdateLogMissing};
      Dispatch(&canceled);
      finishFlag();
      return kUpdateLogMissing;
    }
  }
  if ((flags & kRevisionStructure) != 0) result = kStructureChanged;
  const bool newClasses = (flags & ZR_REV_CLASS_CHANGED) != 0;
  // 7.
  {
    char text[256];
    std::snprintf(text, sizeof text, "Updating Database from revision %u to revision %u%s",
                  static_cast<unsigned>(stored[2]), static_cast<unsigned>(wanted[2]),
                  newClasses ? " and adding indexes and allsets for new persistent classes" : "");
    ZrTextMessageEvent updating{ZrString(text), 0};
    Dispatch(&updating);
  }
  // 8. The entries of the revisions in between, without duplicates; the
  // resource carries flag 0x200 for the length of the update.
  ZrUpdateLogs work;
  for (const ZrUpdateLogEntry& entry : updates.entries)
    if (entry.revision > static_cast<int16_t>(stored[2]) && entry.revision <= static_cast<int16_t>(wanted[2]))
      work.entries.push_back(entry);
  work.DeleteDulicate(1);
  std::unique_ptr<ZrTransaction> own;
  ZrTransactionResource* resource = current;
  if (resource == nullptr) {
    own.reset(new (std::nothrow) ZrTransaction());
    if (own == nullptr) return ERR_ZR_OUT_OF_MEMORY;
    const int registered = own->RegisterResource(base_, nullptr, nullptr);
    resource = registered == 0 ? own->GetResource(base_) : nullptr;
    if (resource == nullptr) return registered < 0 ? registered : ERR_ZR_INTERNAL;
  }
  const bool resourceFlagHere = (resource->GetFlags() & kMaintenanceUpdate) == 0;
  if (resourceFlagHere) resource->SetFlagBits(kMaintenanceUpdate);
  // An update over the mark of an earlier one that was cut short: that
  // run's committed steps may have filled the trees of new indexes.
  const bool resumed = !flagSetHere && resourceFlagHere;
  ZrCurrentTransactionScope currentScope(resource->GetTransaction());
  // 9. The description entries and the configuration.
  long postponed = 0, disabled = 0, toCreate = 0, deletedTrees = 0, createdTrees = 0;
  const std::string logical = Text(base_->GetLogicalName());
  const std::string schema = Text(dictionary->GetLogicalName());
  const UpdateDefaults defaults = DefaultsOf(logical, schema);
  const bool listed = indexDescriptions_ != nullptr && ZrDBIdxDescList::CheckSaveable(this) == 0;
  std::vector<uint32_t> touchedClasses;
  // The bucket of a class enters the entries of its extent and indexes
  // that the list does not hold yet; it does so before the update's own
  // entries join the list, which would hide the class's others from it.
  if (listed)
    for (const ZrUpdateLogEntry& logEntry : work.entries)
      if (logEntry.classNumber != 0) BucketOf(this, logEntry.classNumber);
  // A changed or removed extent loses its entries while its bucket still
  // holds the tree; the step that deletes the old trees counts it.
  std::vector<uint32_t> droppedExtents;
  for (const ZrUpdateLogEntry& logEntry : work.entries) {
    if (!listed || result == kStructureChanged || logEntry.classNumber == 0 || (logEntry.code & 0x8000) == 0 ||
        (logEntry.code & 0x6) == 0)
      continue;
    const int dropped = DropExtentEntries(this, logEntry.classNumber, (logEntry.code & 0x4) == 0);
    if (dropped == 0) {
      droppedExtents.push_back(logEntry.classNumber);
    } else if (dropped != kNoIndex) {
      char text[512];
      std::snprintf(text, sizeof text, "error %d on deleting index : %s", dropped,
                    ClassName(dictionary, logEntry.classNumber).c_str());
      Inform(text, dropped);
    }
  }
  for (const ZrUpdateLogEntry& logEntry : work.entries) {
    if (logEntry.classNumber == 0) continue;
    const bool extent = (logEntry.code & 0x8000) != 0;
    const ZrString name = extent ? ZrString("") : logEntry.indexName;
    const std::string className = ClassName(dictionary, logEntry.classNumber);
    const EntryKeys keys = KeysOf(logical, className, logEntry);
    if (!listed) {
      if (keys.Any()) result = kOldRootFormat;
      continue;
    }
    touchedClasses.push_back(logEntry.classNumber);
    uint32_t at = 0;
    const bool exists = indexDescriptions_->Find(logEntry.classNumber, name, at) == 0;
    if ((logEntry.code & 0x4) != 0) {
      if (exists) indexDescriptions_->Remove(at);
      continue;
    }
    ZrDBIdxDescEntry fresh;
    ZrDBIdxDescEntry* entry = exists ? indexDescriptions_->Element(at) : &fresh;
    if (!exists) {
      entry->SetClassNumber(logEntry.classNumber);
      entry->SetIndexName(name);
      entry->SetServiceName(logEntry.serviceName);
      uint32_t unique = extent ? kMarkUnique : 0;
      ZrMetaPersClass* persClass = PersClassOf(dictionary, logEntry.classNumber);
      for (uint32_t n = 0; !extent && persClass != nullptr && n < persClass->GetNumIdxDescs(); ++n) {
        ZrIndexDesc* desc = nullptr;
        ZrIdxEntry* key = nullptr;
        if (persClass->GetIdxDesc(desc, static_cast<long>(n), ZrSTART) != 0 || desc == nullptr ||
            !(desc->GetIndexName() == name) || desc->GetDesc() == nullptr || desc->GetDesc()->GetIdxEntry(key) != 0 ||
            key == nullptr)
          continue;
        unique = key->IsUnique() != 0 ? kMarkUnique : 0;
      }
      entry->SetUnique(unique);
    }
    uint32_t marks = entry->GetUnique();
    const bool wasDisabled = (marks & kMarkDisabled) != 0 || entry->GetState() == ZrDBIdxDescEntry::kDisabled;
    bool isDisabled = false;
    if (keys.disabledFound && keys.disabled != 0) {
      isDisabled = true;
    } else if (!keys.disabledFound) {
      isDisabled = (defaults.disabled != 0 && !keys.deferredFound) || wasDisabled;
    }
    marks = isDisabled ? (marks | kMarkDisabled) : (marks & ~kMarkDisabled);
    if (keys.optionalFound) marks = keys.optional != 0 ? (marks | kMarkOptional) : (marks & ~kMarkOptional);
    entry->SetUnique(marks);
    const bool defer = !isDisabled && ((keys.deferredFound && keys.deferred != 0) ||
                                       (defaults.deferred != 0 && !keys.deferredFound && !keys.disabledFound) ||
                                       (keys.optionalFound && keys.optional != 0 && !defaults.found &&
                                        !keys.deferredFound));
    if (isDisabled) {
      entry->ChangeState(this, ZrDBIdxDescEntry::kOk);
      entry->ChangeState(this, ZrDBIdxDescEntry::kDisabled);
      ++disabled;
    } else if (defer) {
      entry->ChangeState(this, ZrDBIdxDescEntry::kOk);
      entry->ChangeState(this, ZrDBIdxDescEntry::kDeferred);
      ++postponed;
    } else {
      entry->ChangeState(this, ZrDBIdxDescEntry::kOk);
      ++toCreate;
    }
    if (!exists) indexDescriptions_->Append(fresh);
  }
  for (uint32_t number : touchedClasses) RepairBucket(this, number);
  // 10. The lines of the entries and the old trees deleted.
  for (const ZrUpdateLogEntry& logEntry : work.entries) {
    if (logEntry.classNumber == 0 || result == kOldRootFormat) continue;
    const bool extent = (logEntry.code & 0x8000) != 0;
    const ZrString name = extent ? ZrString("") : logEntry.indexName;
    const std::string shown = extent ? ClassName(dictionary, logEntry.classNumber) : Text(name);
    const char* what = (logEntry.code & 0x4) != 0   ? (extent ? "remove AllSet : %s%s" : "remove of : %s%s")
                       : (logEntry.code & 0x2) != 0 ? (extent ? "update AllSet : %s%s" : "update of : %s%s")
                                                    : (extent ? "new AllSet : %s%s" : "new index : %s%s");
    std::string details;
    uint32_t at = 0;
    const ZrDBIdxDescEntry* entry =
        indexDescriptions_ != nullptr && indexDescriptions_->Find(logEntry.classNumber, name, at) == 0
            ? indexDescriptions_->Element(at)
            : nullptr;
    if (entry != nullptr) {
      const uint32_t marks = entry->GetUnique();
      std::string inner;
      auto add = [&](const char* word) {
        if (!inner.empty()) inner += ",";
        inner += word;
      };
      if ((marks & kMarkOptional) != 0) add("optional");
      if ((marks & kMarkDisabled) != 0) add("disabled");
      if (!extent && (marks & kMarkUnique) != 0) add("unique");
      if (!inner.empty()) details = " [" + inner + "]";
      ZrString state;
      ZrDBIdxDescEntry::GetStateString(entry->GetState(), state);
      details += " -> " + Text(state);
    }
    char line[768];
    std::snprintf(line, sizeof line, what, shown.c_str(), details.c_str());
    Inform(line, 0);
    // A changed or removed member index loses its old tree; an extent has
    // lost its entries before. A new index of a resumed update loses the
    // entries the cut-short run left, which the build would take for
    // objects violating it.
    if (extent && std::find(droppedExtents.begin(), droppedExtents.end(), logEntry.classNumber) != droppedExtents.end())
      ++deletedTrees;
    if (extent || ((logEntry.code & 0x6) == 0 && !resumed)) continue;
    char treeName[300];
    std::snprintf(treeName, sizeof treeName, "%05d_%s", static_cast<int>(logEntry.classNumber), Text(name).c_str());
    const ZrString service(logEntry.serviceName.IsEmpty() ? ZR_DEFAULT_INDEX_SERVICE : logEntry.serviceName.StrGet());
    ZrIndexService* indexService = nullptr;
    unsigned short loaded = 0;
    int dropped = AcquireIndexService(service, 0, indexService, loaded);
    if (dropped == 0 && indexService != nullptr) dropped = indexService->DeleteIndex(ZrString(treeName), 1);
    if (dropped == 0) {
      ++deletedTrees;
    } else if (dropped != kNoIndex) {
      char text[512];
      std::snprintf(text, sizeof text, "error %d on deleting index : %s", dropped, Text(name).c_str());
      Inform(text, dropped);
    }
  }
  for (uint32_t number : touchedClasses) RepairBucket(this, number);
  // 11.
  if (result != kOldRootFormat && result != kStructureChanged) {
    for (const ZrUpdateLogEntry& logEntry : work.entries) {
      if (logEntry.classNumber == 0 || (logEntry.code & 0x4) != 0) continue;
      ZrMetaPersClass* persClass = PersClassOf(dictionary, logEntry.classNumber);
      if (persClass == nullptr) {
        char text[512];
        std::snprintf(text, sizeof text, "error %d on index : %s", ERR_ZR_NO_CLASS, Text(logEntry.indexName).c_str());
        Inform(text, ERR_ZR_NO_CLASS);
        continue;
      }
      const int marked = MarkIndexForBuild(persClass, logEntry, (logEntry.code & 0x2) != 0);
      if (marked == 1) --toCreate;
      if (marked < 0 && result >= 0) result = marked;
    }
  }
  // 12.
  if (result == kOldRootFormat) {
    finishFlag();
    ZrTextMessageEvent canceled{ZrString("Database Update canceled because"), result};
    Dispatch(&canceled);
    if (resourceFlagHere) resource->ClearFlagBits(kMaintenanceUpdate);
    return result;
  }
  // 13. The tasks of the entries in state 1.
  ZrOnlineIndexTaskList tasks(this);
  tasks.SetResource(resource);
  long marked = 0;
  for (uint32_t n = 0; indexDescriptions_ != nullptr && n < indexDescriptions_->GetNum(); ++n) {
    const ZrDBIdxDescEntry* entry = indexDescriptions_->Element(n);
    if (entry->GetState() != ZrDBIdxDescEntry::kUpdate) continue;
    tasks.Queue(entry->GetClassNumber(), entry->GetIndexName());
    ++marked;
  }
  if (result >= 0 && marked != toCreate) result = ERR_ZR_INTERNAL;
  ZrReorgCollector collector(manager, cacheKB);
  if (result >= 0) {
    tasks.FormTasks(ZrIndexBuildTask::kUpdate);
    tasks.GetProgress().toVisit = tasks.CountObjects();
    result = collector.Begin();
  }
  ZrExcMgr* progressHub = base_->GetExcMgr(1);
  ZrIndexBuildProgress& progress = tasks.GetProgress();
  const size_t taskCount = tasks.GetNumTasks();
  for (size_t number = 0; result >= 0 && tasks.GetNumTasks() != 0; ++number) {
    Inform(Format("starting task : %ld", static_cast<long>(number + 1)).append(Format(" of %ld", static_cast<long>(taskCount))).c_str(), 0);
    ZrIndexBuildTask* task = tasks.GetTask(0);
    long sinceCommit = 0;
    for (;;) {
      const long before = progress.visited;
      const int stepped = task->Step(ZrIndexBuildTask::kUpdateStep);
      sinceCommit += progress.visited - before;
      if (progressHub != nullptr) {
        const long total = progress.toVisit > 0 ? progress.toVisit : progress.visited + 1;
        if (progressHub->ActionPending(static_cast<int>(progress.visited * 100 / total)) != 0) {
          result = kStopped;
          break;
        }
      }
      const bool countReached = cacheNum > 0 && sinceCommit >= cacheNum;
      if (collector.Full(countReached)) {
        result = collector.Commit();
        if (result >= 0) {
          const int ended = EndSessionCollect();
          BeginSessionCollect();
          if (ended < 0) result = ended;
        }
        if (result >= 0) result = collector.Begin();
        sinceCommit = 0;
      }
      if (stepped == kEndOfScan) break;
      if (stepped < 0) {
        if (result >= 0) result = stepped;
        break;
      }
      if (result < 0) break;
    }
    tasks.RemoveTask(0);
  }
  // 14. The built entries become usable.
  for (uint32_t n = 0; indexDescriptions_ != nullptr && n < indexDescriptions_->GetNum(); ++n) {
    ZrDBIdxDescEntry* entry = indexDescriptions_->Element(n);
    if (entry->GetState() == ZrDBIdxDescEntry::kUpdating) {
      if (result >= 0) {
        entry->ChangeState(this, ZrDBIdxDescEntry::kOk);
        ++createdTrees;
      } else {
        entry->SetState(ZrDBIdxDescEntry::kDefect);
      }
    }
  }
  if (listed) {
    int storedList = StoreDBIdxDescList();
    if (storedList == kOldRootFormat) storedList = 0;
    if (result >= 0 && storedList < 0) result = storedList;
  }
  const int committed = collector.Commit();
  if (result >= 0 && committed < 0) result = committed;
  if (resourceFlagHere) resource->ClearFlagBits(kMaintenanceUpdate);
  // 15. Extents and indexes of new classes; the revision recorded.
  if (result >= 0 && result != kStructureChanged) {
    if (newClasses) {
      const int opened = dictionary->OpenApplicationBuckets(base_, 1);
      if (opened < 0) result = opened;
    }
    if (result >= 0) {
      const int recorded = SetVersions(wanted[0], wanted[1], wanted[2], &revisions, nullptr);
      if (recorded < 0) result = recorded;
    }
  }
  // A database whose structure changed was not touched: the re-index that
  // follows finds no unfinished update. An update done in full also clears
  // the mark of an earlier one that was cut short, unless it runs inside
  // the resource of another update, which clears it at its own end.
  const int cleared = result >= 0 ? finishFlag(resourceFlagHere) : result == kStructureChanged ? finishFlag() : 0;
  if (result >= 0 && cleared < 0) result = cleared;
  // 16.
  if (result >= 0 && progressHub != nullptr) progressHub->ActionPending(100);
  result = base_->MapOperationalErrorCodes(result);
  if (result == kStructureChanged) {
    Inform("Structure has changed, need to reindex all", result);
  } else {
    const struct {
      const char* text;
      long value;
      bool built;
    } lines[] = {{"Number of postponed indexes : %ld", postponed, false},
                 {"Number of disabled indexes : %ld", disabled, false},
                 {"Number of deleted index trees : %ld", deletedTrees, false},
                 {"Number of created index trees : %ld", createdTrees, false},
                 {"Total number of objects : %ld", progress.visited, true},
                 {"Number of updated objects : %ld", progress.updated, true},
                 {"Number of deleted objects : %ld", progress.deleted, true},
                 {"Number of defect objects : %ld", progress.defect, true}};
    for (const auto& line : lines)
      if (line.value != 0 && (!line.built || createdTrees != 0)) Inform(Format(line.text, line.value).c_str(), result);
  }
  ZrReorgActionEvent ended(result < 0 ? 16 : 15);
  Dispatch(&ended);
  return result;
}
