// Reorganisation and re-indexing of a local database inside a maintenance
// open of its base. A reorganisation copies every record of the data file
// into the new file the maintenance open created (internal records first,
// then the user records), then walks the objects of the new file once
// more; a re-index does the second walk alone on the existing file. The
// second walk drops the database's index trees and stores every object
// again into them: its extent entries and the keys of its member indexes
// are made over the record numbers of the file walked. Damaged records
// never stop the run: a record with a checksum error is copied as it is,
// keeps its invalid checksum and is announced after the run; objects that
// cannot be kept are deleted (a re-index deletes them only when asked) and
// every such step is informed, counted and written to the maintenance log.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "adam.h"
#include "blk.h"
#include "blkmaint.h"
#include "blkscan.h"
#include "bks.h"
#include "bkserrcodes.h"
#include "ftrans.h"
#include "zradminl.h"
#include "zrbase.h"
#include "zrbuckl.h"
#include "zrbuf.h"
#include "zrcheckwalker.h"
#include "zrclassdict.h"
#include "zrconfiglookup.h"
#include "zrcrits.h"
#include "zrdbevents.h"
#include "zrerror.h"
#include "zrexcept.h"
#include "zrexcmgr.h"
#include "zrfilexchange.h"
#include "zrfileinfo.h"
#include "zrhexdump.h"
#include "zridxserv.h"
#include "zridxservlist.h"
#include "zridxstr.h"
#include "zrmemfile.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrmgr.h"
#include "zrobject.h"
#include "zrparset.h"
#include "zrrbaccess.h"
#include "zrrepswitch.h"
#include "zrreorgstore.h"
#include "zrrootblk.h"
#include "zrsessioncodes.h"
#include "zrstorageevents.h"
#include "zrstoragecodes.h"
#include "zrstorepathcodes.h"
#include "zrsyslog.h"
#include "zrtransaction.h"
#include "zrtrares.h"

namespace {

// Running-mode bits of the maintenance runs.
const unsigned short kRunMaintenanceOpen = 0x0002;
const unsigned short kRunReindex = 0x0040;
const unsigned short kRunUpdate = 0x0200;

const int kUpdateRunning = -2997;
const int kOldRootFormat = -2038;
const int kStopped = -2000;
const int kNoClass = -2003;
const int kOutsideRange = -2018;
const int kNoDiskSpace = -2034;
const int kCorrupted = -2611;
const uint32_t kEventFamilyInternal = 65542;
const uint32_t kUnreportedLimit = 32;
const int32_t kDefaultCacheKB = 16384;
const int32_t kDefaultCacheNum = 7999;

// Resource and disk failures that end the run.
bool Fatal(int code) {
  switch (code) {
    case -5159: case -5119: case -5109: case -5002: case -2869: case -2034: case -313:
      return true;
    default:
      return false;
  }
}

uint8_t KindOf(const ADAM* store) {
  return store->GetRecordKind();
}

std::string Text(const ZrString& s) { return ZrReorgText(s); }
std::string Printed(const ZrRef& ref) { return ZrReorgPrinted(ref); }
std::string Format(const char* format, long value) { return ZrReorgFormat(format, value); }

bool ConfiguredNumber(const char* key, int32_t& value, const char* const* path = nullptr) {
  ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1));
  int32_t found = 0;
  if (config == nullptr || config->Get(key, found, const_cast<const char**>(path)) != 0) return false;
  value = found;
  return true;
}

bool ConfiguredText(const char* key, std::string& value) {
  ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1));
  char buffer[1025] = "";
  const char* text = buffer;
  if (config == nullptr || config->Get(key, text, nullptr) != 0 || text == nullptr) return false;
  value = text;
  return true;
}

// A number option: the caller's key, else the configuration, else the
// default.
int32_t NumberOption(const ZrParameterSet* parameters, const char* key, int32_t fallback) {
  int32_t value = fallback;
  ConfiguredNumber(key, value);
  if (parameters != nullptr) {
    int32_t given = 0;
    if (const_cast<ZrParameterSet*>(parameters)->Find(ZrString(key), given) == 0) value = given;
  }
  return value;
}

// "implicitObjectVersioning": the caller's key, else the configuration
// below the database, below its dictionary and below "defaults", each for
// the mode ("reorg" or "reindex").
bool Versioning(const ZrParameterSet* parameters, ZrBase* base, const char* mode) {
  if (parameters != nullptr) {
    int32_t given = 0;
    if (const_cast<ZrParameterSet*>(parameters)->Find(ZrString("implicitObjectVersioning"), given) == 0)
      return given != 0;
  }
  const std::string logical = Text(base->GetLogicalName());
  ZrClassDict* dictionary = base->GetDictionary();
  const std::string schema = dictionary != nullptr ? Text(dictionary->GetLogicalName()) : std::string();
  const char* databases[] = {"databases", logical.c_str(), "defaults", mode, nullptr};
  const char* schemata[] = {"schemata", schema.c_str(), "defaults", mode, nullptr};
  const char* defaults[] = {"defaults", mode, nullptr};
  for (const char* const* path : {databases, schemata, defaults}) {
    int32_t value = 0;
    if (ConfiguredNumber("implicitObjectVersioning", value, path)) return value != 0;
  }
  return false;
}

// One entry of the damaged-record list.
struct Damaged {
  ZrRef ref;
  bool internal = false;
  unsigned position = 0;
  uint32_t record = 0;
};

// The maintenance log and the notices.
class ReorgLog {
 public:
  ReorgLog(ZrLocalAdmin& admin) : admin_(admin) {}
  ~ReorgLog() { Close(); }
  void Open(const std::string& path) {
    if (path.empty()) return;
    log_ = std::fopen(path.c_str(), "a");
    if (log_ != nullptr) admin_.Inform(("Logfile : " + path + " used").c_str(), 0);
  }
  void Close() {
    if (log_ != nullptr) std::fclose(log_);
    log_ = nullptr;
  }
  FILE* File() const { return log_; }
  // Informed with `value` and written as "%s --> %d" after a line break.
  void Result(const std::string& text, int value) {
    admin_.Inform(text.c_str(), value);
    if (log_ != nullptr) std::fprintf(log_, "\n%s --> %d\n", text.c_str(), value);
  }
  // Informed with `value` and written as it stands.
  void Line(const std::string& text, int value) {
    admin_.Inform(text.c_str(), value);
    if (log_ != nullptr) std::fprintf(log_, "%s\n", text.c_str());
  }
  void Dump(MemFile& record, uint32_t prefix) {
    if (log_ == nullptr) return;
    const int32_t size = record.GetSize();
    if (size <= static_cast<int32_t>(prefix)) return;
    std::vector<char> bytes(static_cast<size_t>(size - static_cast<int32_t>(prefix)));
    record.Get(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int32_t>(prefix),
               static_cast<int32_t>(bytes.size()));
    _ZrFHexDump(log_, bytes.data(), static_cast<unsigned>(bytes.size()));
  }

 private:
  ZrLocalAdmin& admin_;
  FILE* log_ = nullptr;
};

// The counters of a run.
struct Counters {
  long total = 0, refreshed = 0, converted = 0, deleted = 0, defect = 0, checksum = 0;
};

// The header of a record image; false when the image is too short.
bool HeaderOf(MemFile& record, uint32_t prefix, ZrRecordHeader& header) {
  unsigned char bytes[ZrRecordHeader::kSize];
  if (static_cast<uint32_t>(record.GetSize()) < prefix + ZrRecordHeader::kSize) return false;
  if (record.Get(bytes, static_cast<int32_t>(prefix), ZrRecordHeader::kSize) !=
      static_cast<int32_t>(ZrRecordHeader::kSize))
    return false;
  ZrReadRecordHeader(&header, bytes);
  return true;
}

// Whether the class of a record can still be had: its bucket is registered
// or can be opened from the dictionary.
bool ClassExists(ZrMgr* buckets, const ZrClassId& id) {
  if (buckets == nullptr) return false;
  ZrBucket* bucket = nullptr;
  return buckets->GetBucket(id, bucket, 1) >= 0 && bucket != nullptr;
}

// The bucket of the class registry (class 0.0), which keeps the extent of
// every object. A dictionary without the root class has no such extent:
// then there is nothing to enter and the bucket stays null.
int RegistryBucket(ZrMgr* buckets, ZrLocalBucket*& registry) {
  registry = nullptr;
  if (buckets == nullptr) return ERR_ZR_NOT_OPEN;
  ZrBucket* bucket = nullptr;
  const int result = buckets->GetBucket(ZrClassId(0, 0), bucket, 1);
  if (result == ERR_ZR_CLASS_UNUSABLE) return 0;
  if (result < 0) return result;
  registry = dynamic_cast<ZrLocalBucket*>(bucket);
  return 0;
}

// An extent operation of the registry bucket, 0 without one.
int EnterRef(ZrLocalBucket* registry, ZrRef ref) { return registry != nullptr ? registry->StoreObjRef(nullptr, ref) : 0; }
void RemoveRef(ZrLocalBucket* registry, ZrRef ref) {
  if (registry != nullptr) registry->DeleteObjRef(nullptr, ref);
}

// Every index tree of the database's classes dropped, so that the store
// phase builds the extents and member indexes anew over the record numbers
// of the file it walks. The buckets of all persistent classes of the
// dictionary close their trees first: the all-set tree is shared.
int DropIndexTrees(ZrClassDict* dictionary, ZrMgr* buckets) {
  if (dictionary == nullptr || buckets == nullptr) return ERR_ZR_NOT_OPEN;
  std::vector<ZrLocalBucket*> found;
  for (ZrMetaPersClass* persClass : ZrPersistentClasses(dictionary)) {
    ZrClassId id = persClass->GetDatabaseClassId();
    ZrBucket* bucket = nullptr;
    if (buckets->GetBucket(id, bucket, 1) < 0) continue;
    if (auto* local = dynamic_cast<ZrLocalBucket*>(bucket)) found.push_back(local);
  }
  for (ZrLocalBucket* bucket : found) {
    const int closed = bucket->CloseIndexTree();
    if (closed < 0) return closed;
  }
  for (ZrLocalBucket* bucket : found) {
    const int dropped = bucket->DropIndexTrees();
    if (dropped < 0) return dropped;
  }
  return 0;
}

bool Above(const ZrObjId& id, const ZrObjId& limit) {
  return id.high != limit.high ? id.high > limit.high : id.low > limit.low;
}


}  // namespace

std::string ZrReorgText(const ZrString& text) {
  return text.StrGet() != nullptr ? std::string(text.StrGet()) : std::string();
}

std::string ZrReorgPrinted(const ZrRef& ref) {
  ZrString printed;
  const_cast<ZrRef&>(ref).PrintToZrString(printed, nullptr);
  return ZrReorgText(printed);
}

std::string ZrReorgFormat(const char* format, long value) {
  char text[512];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

ZrReorgCollector::ZrReorgCollector(FileTransactionManager* manager, int32_t cacheKB)
    : manager_(manager), limit_(cacheKB > 0 ? static_cast<uint32_t>(cacheKB) * 1024u : 0) {}

ZrReorgCollector::~ZrReorgCollector() { Abort(); }

int ZrReorgCollector::Begin() {
  if (manager_ == nullptr) return ERR_ZR_NOT_OPEN;
  if (manager_->Begin(nullptr, 0, 1) < 0) return ERR_ZR_INTERNAL;
  open_ = true;
  return 0;
}

int ZrReorgCollector::Commit() {
  if (!open_) return 0;
  open_ = false;
  const int committed = manager_->Commit(nullptr, 0, 1);
  return committed < 0 ? committed : 0;
}

void ZrReorgCollector::Abort() {
  if (open_) manager_->Abort(nullptr, 0, 1);
  open_ = false;
}

bool ZrReorgCollector::Full(bool countReached) const {
  return limit_ == 0 || countReached || manager_->MemoryInUse(1, 0) > limit_;
}

int ZrReorgCollector::Renew(bool countReached) {
  if (!Full(countReached)) return 0;
  int result = Commit();
  if (result >= 0) result = Begin();
  return result;
}

// The class description of a record's class: the newest version of its
// class number, else the exact version; null when there is none.
ZrMetaPersClass* ZrReorgClassOf(ZrMgr* buckets, const ZrRef& ref, ZrLocalBucket*& bucket) {
  bucket = nullptr;
  if (buckets == nullptr) return nullptr;
  ZrBucket* found = nullptr;
  ZrClassId id = ref.classId;
  if (buckets->GetBucket(id, found, 1) < 0 || found == nullptr) return nullptr;
  bucket = dynamic_cast<ZrLocalBucket*>(found);
  if (bucket == nullptr) return nullptr;
  // The class's current description, then the record's own version.
  ZrMetaPersClass* persClass = nullptr;
  if (bucket->GetClassDesc(ref.classId, persClass, 0) == 0 && persClass != nullptr) return persClass;
  persClass = nullptr;
  return bucket->GetClassDesc(ref, persClass, 1) == 0 ? persClass : nullptr;
}

// One object stored again into the trees: its reference enters the
// extents of its class and of the class's bases, and the keys of its
// stored image enter the member indexes, as a store of a new record makes
// them. The record itself is in the file already and is not written. With
// buffer checks the image is walked by the check walker first, over the
// description of the record's own class version; a finding fails the
// object.
int ZrReorgRestoreObject(ZrLocalAdmin* admin, ZrTransactionResource* resource, ZrMgr* buckets, MemFile& record,
                         uint32_t prefix, ZrRef& ref, bool checkBuffers) {
  ZrLocalBucket* bucket = nullptr;
  ZrMetaPersClass* persClass = ZrReorgClassOf(buckets, ref, bucket);
  if (persClass == nullptr) return kNoClass;
  const bool keyed = persClass->GetNumIndexMPs() != 0;
  if (!keyed && !checkBuffers) {
    const int entered = admin->IndexClassMembers(resource, persClass, ref, 0);
    return entered < 0 ? entered : 0;
  }
  // The buffer holds the record as it was read: the data file's record
  // prefix, the record header, the class images.
  ZrPersClassBuffer buffer(resource, ZrDepthMode());
  const int adopted = ZrAdoptStoredRecord(buffer, record, prefix, ref.id);
  if (adopted < 0) return adopted;
  const int result = ZrReorgRestoreBuffer(admin, resource, bucket, persClass, buffer, ref, checkBuffers);
  ZrBufInfo* back = buffer.Abandon();
  if (back != nullptr && back->DecrementLinkCount() == 0) delete back;
  return result;
}

int ZrReorgRestoreBuffer(ZrLocalAdmin* admin, ZrTransactionResource* resource, ZrLocalBucket* bucket,
                         ZrMetaPersClass* persClass, ZrPersClassBuffer& buffer, ZrRef& ref, bool checkBuffers) {
  const bool keyed = persClass->GetNumIndexMPs() != 0;
  int result = 0;
  if (checkBuffers) {
    // The walk reads the image by the description of its own version; an
    // older version without a description of its own is not walked.
    ZrMetaPersClass* own = persClass;
    if (own->GetClassId().version != ref.classId.version) {
      own = nullptr;
      if (bucket->GetClassDesc(ref, own, 1) != 0 || own == nullptr ||
          own->GetClassId().version != ref.classId.version)
        own = nullptr;
    }
    if (own != nullptr) {
      const uint32_t at = buffer.GetPosition();
      ZrCheckWalker walker(admin->GetBase());
      result = walker(own, &buffer);
      if (result > 0) result = 0;
      buffer.SetPos(at);
    }
  }
  // Every key is read before anything is entered: an object whose image
  // cannot give its keys leaves no entry behind.
  ZrObject probe;
  probe.SetObjectId(ref.id);
  if (result >= 0 && keyed) result = bucket->BuildKeyImage(resource, persClass, &buffer, &probe);
  if (result >= 0) result = admin->IndexClassMembers(resource, persClass, ref, 0);
  if (result >= 0 && keyed) {
    ZrObject indexed;
    indexed.SetObjectId(ref.id);
    // Nor does one whose keys cannot all go in (a unique key another
    // object holds): no index names an object that the rebuild deletes or
    // leaves out of the extents.
    result = bucket->InsertAllBufferKeys(resource, persClass, &buffer, &indexed);
    if (result < 0) admin->UnindexClassMembers(resource, persClass, ref);
  }
  return result;
}

// An object stored in an older version of its class brought to the class's
// current version: the record's image converted member by member through
// the administration's buffer conversion, its header rewritten with the
// new version. `ref` takes the new version. 1 when converted, 0 when the
// record is in the current version already, else the conversion's error
// (the record unchanged).
static int ZrReorgConvertRecord(ZrLocalAdmin* admin, ZrTransactionResource* resource, ZrMgr* buckets, MemFile& record,
                                uint32_t prefix, ZrRef& ref) {
  ZrLocalBucket* bucket = nullptr;
  ZrMetaPersClass* current = ZrReorgClassOf(buckets, ref, bucket);
  if (current == nullptr || bucket == nullptr) return kNoClass;
  if (current->GetClassId().version == ref.classId.version) return 0;
  ZrPersClassBuffer buffer(resource, ZrDepthMode());
  int result = ZrAdoptStoredRecord(buffer, record, prefix, ref.id);
  ZrRef converted = ref;
  if (result >= 0) result = admin->ConvertBuffer(resource, &buffer, current, converted, bucket);
  ZrBufInfo* info = buffer.GetBufInfo();
  if (result >= 0 && (info == nullptr || info->data == nullptr)) result = ERR_ZR_INTERNAL;
  if (result >= 0) {
    // The converted image, behind the record prefix the file gave.
    MemFile image(1024, 512);
    image = *info->data;
    image.SizeSet(static_cast<int32_t>(info->prefixLength + info->dataLength));
    record = image;
    converted.id.base = ref.id.base;
    ref = converted;
  }
  ZrBufInfo* back = buffer.Abandon();
  if (back != nullptr && back->DecrementLinkCount() == 0) delete back;
  return result < 0 ? result : 1;
}

int ZrLocalAdmin::CheckReorgDiskSpace() {
  ZrRootBlock* root = GetRootBlock();
  if (root == nullptr || base_ == nullptr) return ERR_ZR_NOT_OPEN;
  // 1.
  bksFreeDiskSpaceInfo info{};
  const char* name = root->GetPhysicalName().StrGet();
  if (name == nullptr || bksGetFreeDiskSpace(name, &info) != 0) {
    Inform("available disk space is not known", 0);
    return 0;
  }
  const uint64_t available = info.freeBytesAvailable;
  // 2. The initial size of a data file.
  int32_t initSize = 512;
  const std::string logical = Text(base_->GetLogicalName());
  ZrClassDict* dictionary = base_->GetDictionary();
  const std::string schema = dictionary != nullptr ? Text(dictionary->GetLogicalName()) : std::string();
  const char* ofDatabase[] = {"databases", logical.c_str(), nullptr};
  const char* ofSchema[] = {"databases", schema.c_str(), nullptr};
  if (!ConfiguredNumber("dataInitSize", initSize, ofDatabase) && !ConfiguredNumber("dataInitSize", initSize, ofSchema))
    ConfiguredNumber("dataInitSize", initSize);
  const uint64_t initBytes = static_cast<uint64_t>(static_cast<uint32_t>(initSize)) * 512u;
  if (available < initBytes) {
    const bool mega = initSize > 0x7FFFFF;
    char text[256];
    std::snprintf(text, sizeof text, "dataInitSize of %ld requires at least %ld %s free disk space",
                  static_cast<long>(initSize), static_cast<long>(mega ? initBytes >> 20 : initBytes >> 10),
                  mega ? "MByte" : "KByte");
    Inform(text, kNoDiskSpace);
    return kNoDiskSpace;
  }
  // 3.
  ZrFileInfo data, index;
  const int described = DatabaseFileInfo(&data, &index);
  if (described < 0) {
    Inform("size of database is not known", 0);
    return 0;
  }
  // 4. The used clusters of the data file and a little more, in 64 bits.
  unsigned shift = 0;
  while ((1u << shift) < data.clusterSize && shift < 31) ++shift;
  const uint64_t used = data.usedClusters > data.freeClusters ? data.usedClusters - data.freeClusters : 0;
  const uint64_t required =
      (used << shift) + (data.clusterSize > 512 ? 2u * static_cast<uint64_t>(data.clusterSize) : 1024u);
  if (available < required) {
    const bool mega = required >= (static_cast<uint64_t>(4) << 30);
    char text[256];
    std::snprintf(text, sizeof text, "approximately %ld %s free disk space required",
                  static_cast<long>(mega ? required >> 20 : required >> 10), mega ? "MByte" : "KByte");
    Inform(text, kNoDiskSpace);
    return kNoDiskSpace;
  }
  return described;
}

int ZrLocalAdmin::ReIndex(const ZrParameterSet* parameters, ZrIndexDataStreamContainer* references) {
  PreventTidSidModChange(1);
  return Reorg(parameters, references);
}

void ZrLocalAdmin::ReportDeleted(int code, const ZrRef& ref, bool reindex) {
  char text[512];
  std::snprintf(text, sizeof text, "Object %s has been deleted by %s", Printed(ref).c_str(),
                reindex ? "reindex" : "reorg");
  ZrTextMessageEvent event{ZrString(text), code};
  Dispatch(&event);
}

int ZrLocalAdmin::Reorg(const ZrParameterSet* parameters, ZrIndexDataStreamContainer* references) {
  // 1. Only inside a maintenance open.
  if (base_ == nullptr || switch_ == nullptr) return 0;
  const unsigned short running = base_->GetRunningMode();
  if ((running & kRunMaintenanceOpen) == 0) return 0;
  if ((running & kRunUpdate) != 0) return kUpdateRunning;
  const bool reindex = (running & kRunReindex) != 0;
  const char* mode = reindex ? "reindex" : "reorg";
  // 2.
  ZrReorgActionEvent started(reindex ? 4 : 1);
  Dispatch(&started);
  // 3. Source and target.
  ZrSwitchRootBlock* sourceAccess = switch_->GetRootBlock();
  ZrRootBlock* source = GetRootBlock();
  ZrRootBlock* target =
      reindex ? source
              : (secondRootBlock_ != nullptr ? static_cast<ZrRootBlockAccess*>(secondRootBlock_)->GetRootBlock()
                                             : nullptr);
  ADAM* sourceData = source != nullptr ? source->GetDataFile() : nullptr;
  ADAM* targetData = target != nullptr ? target->GetDataFile() : nullptr;
  FileTransactionManager* manager = base_->InternalTransaction();
  int result = 0;
  if (sourceData == nullptr || targetData == nullptr || manager == nullptr) result = ERR_ZR_NOT_OPEN;
  if (result == 0 && !reindex && source->GetFormat() <= 4) result = kOldRootFormat;
  blkh_t* sourceBlkh = sourceData != nullptr ? sourceData->GetBlkh() : nullptr;
  blkh_t* targetBlkh = targetData != nullptr ? targetData->GetBlkh() : nullptr;
  const uint32_t prefix = targetBlkh != nullptr ? targetBlkh->recHdSize : 0;
  std::vector<Damaged> damaged;
  MemFile record(1024, 512);

  // 5. Options and the log.
  ReorgLog log(*this);
  const int32_t cacheKB = NumberOption(parameters, "adminCacheSize", kDefaultCacheKB);
  const int32_t cacheNum = NumberOption(parameters, "adminCacheNum", kDefaultCacheNum);
  const bool checkBuffers = NumberOption(parameters, "adminCheckBuffer", 1) != 0;
  const bool deleteOnError = !reindex || NumberOption(parameters, "adminDeleteOnError", 0) != 0;
  const bool convert = Versioning(parameters, base_, mode);
  if (result == 0) {
    if (!reindex && NumberOption(parameters, "adminClearInvalidRefs", 0) != 0)
      Inform("invalid references will be cleared", result);
    if (cacheKB > 0) Inform(Format("Cache of : %ldKB used", static_cast<long>(cacheKB)).c_str(), result);
    if (reindex && cacheNum != 0)
      Inform(Format("maximum number of cached objects during re-indexing: %ld", static_cast<long>(cacheNum)).c_str(),
             result);
    if (!checkBuffers) Inform("reorg will not check buffers", result);
    if (reindex && deleteOnError) Inform("reindex will delete corrupted objects", result);
    std::string logName;
    const ZrString* given = nullptr;
    if (parameters != nullptr &&
        const_cast<ZrParameterSet*>(parameters)->Find(ZrString("adminLogFile"), given) == 0 && given != nullptr &&
        given->StrGet() != nullptr)
      logName = given->StrGet();
    else
      ConfiguredText("adminLogFile", logName);
    log.Open(logName);
    if (log.File() != nullptr) {
      std::time_t now = std::time(nullptr);
      std::tm local{};
      localtime_r(&now, &local);
      std::fprintf(log.File(), "%s of base %s (%s) at %04d-%02d-%02dT%02d:%02d:%02d", reindex ? "Reindex" : "Reorg",
                   Text(base_->GetLogicalName()).c_str(), Text(base_->GetPhysicalName()).c_str(),
                   local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    }
    if (convert) Inform("objects have to be converted", 0);
    if (base_->GetExcept() != nullptr) base_->GetExcept()->ResetPending(0);
  }
  // 6.
  const int phases = reindex ? 1 + (references != nullptr ? 1 : 0) : 2;
  Counters counters;
  ZrExcMgr* progress = base_->GetExcMgr(1);
  uint32_t totalBlocks = 1;
  if (sourceData != nullptr) {
    BlkStateParam* state = nullptr;
    if (sourceData->Status(nullptr, state) >= 0 && state != nullptr && sourceData->Status(nullptr, state) >= 0 &&
        state->dataBlocks != 0)
      totalBlocks = state->dataBlocks;
    if (state != nullptr) sourceData->FreeParam(state);
  }
  int reported = -1;
  uint32_t unreported = 0;
  auto step = [&](uint32_t id) -> int {
    const int percent = static_cast<int>(static_cast<uint64_t>(id) * 100 / totalBlocks);
    if (percent == reported && ++unreported < kUnreportedLimit) return 0;
    reported = percent;
    unreported = 0;
    if (progress != nullptr && progress->ActionPending(static_cast<short>(percent > 100 ? 100 : percent)) != 0)
      return kStopped;
    return ZARN_Service_hasStopped() != 0 ? kStopped : 0;
  };
  ZrReorgCollector collector(manager, cacheKB);
  int fatal = 0;

  // 4. Reorganisation: the identity of the database and its internal
  // records.
  if (result == 0 && !reindex) {
    result = collector.Begin();
    for (unsigned position = 1; result == 0 && position < source->NumInternalRecord(); ++position) {
      const uint32_t id = static_cast<uint32_t>(source->GetInternalRecordId(position));
      // The trees' header of a one-file database is not copied: the new
      // data file gets trees of its own.
      if (id == 0 || position == ZR_ROOT_TREES_HEADER_SLOT) continue;
      uint32_t length = 0;
      int read = 0;
      {
        ZrAutoSync sync(sourceData->GetMtObj());
        read = BlkMfRead(sourceBlkh, id, length, &record, KindOf(sourceData), nullptr, nullptr, nullptr);
      }
      const bool broken = read == BLK_CHECKSUM;
      if (read < 0 && !broken) continue;
      length = static_cast<uint32_t>(record.GetSize());
      uint32_t copied = static_cast<uint32_t>(target->GetInternalRecordId(position));
      int written = 0;
      {
        ZrAutoSync sync(targetData->GetMtObj());
        if (copied != 0)
          written = BlkMfUpd(targetBlkh, copied, length, &record, KindOf(targetData), nullptr, nullptr, nullptr);
        else
          written = BlkMfNew(targetBlkh, copied, length, &record, KindOf(targetData), nullptr);
        if (written >= 0 && broken) BlkInvalidateCrc(targetBlkh, copied, nullptr);
      }
      if (written < 0) {
        result = MapStorageCode(written);
        break;
      }
      target->SetInternalRecordId(position, copied);
      if (broken) {
        Damaged entry;
        entry.internal = true;
        entry.position = position;
        entry.record = copied;
        damaged.push_back(entry);
      }
    }
    if (result == 0) {
      ZrString name, server;
      source->GetDictionaryNames(name, server);
      result = target->SetDictionaryNames(name, server);
    }
    if (result == 0) {
      // A source of a format without the dictionary identification answers
      // none; the names copied above are the link then, and a target of
      // the newest format must not have them cleared.
      ZrString id, address;
      if (source->GetDictionaryId(id, address) == 0) target->SetDictionaryId(id, address);
      target->SetDictVersInfo(source->GetDictVersInfo());
      // The parent base and the upper surrogate counter stay the
      // database's.
      target->SetParentBase(source->GetParentBaseName(), source->GetParentTime());
      ZrObjId upper;
      source->GetFirstUserSurr(upper);
      target->SetFirstUserSurr(upper);
      result = target->Flush();
    }
    if (result == 0) result = collector.Commit();
  }

  // 8. Copy phase.
  ZrLocalBucket* registry = nullptr;
  if (result == 0 && !reindex) {
    Inform(Format("starting phase : 1 of %ld", phases).c_str(), 0);
    result = RegistryBucket(GetZrMgr(), registry);
    if (result == 0) result = collector.Begin();
    ADAMIterator records(nullptr, sourceData, KindOf(sourceData));
    uint32_t previous = 0;
    // The trees of a dictionary name its descriptions' records and are not
    // built again by the store phase: a dictionary that keeps trees and
    // holds descriptions is not copied and stays as it was.
    bool keepsTrees = false;
    if (base_->IsDictionary() != 0 && indexServices_ != nullptr)
      for (uint32_t n = 0; n < indexServices_->GetNum(); ++n) {
        ZrIndexService* service = indexServices_->GetService(n);
        if (service != nullptr && service->IsSessionOpen() != 0) keepsTrees = true;
      }
    while (result == 0 && fatal == 0) {
      int next = 0;
      {
        ZrAutoSync sync(sourceData->GetMtObj());
        next = records.Next();
      }
      if (next == BKS_END_OF_FILE) break;
      if (next < 0) {
        result = MapStorageCode(next);
        break;
      }
      const uint32_t id = records.id;
      if (id <= previous && previous != 0)
        Inform((Format("next of : %ld", static_cast<long>(previous)) + Format(" may not %ld", static_cast<long>(id)))
                   .c_str(),
               0);
      previous = id;
      uint32_t length = 0;
      int read = 0;
      {
        ZrAutoSync sync(sourceData->GetMtObj());
        read = BlkMfRead(sourceBlkh, id, length, &record, KindOf(sourceData), nullptr, nullptr, nullptr);
      }
      const bool broken = read == BLK_CHECKSUM;
      if (broken) ++counters.checksum;
      if (read < 0 && !broken) {
        if (read == BKS_END_OF_FILE) break;
        const int code = MapStorageCode(read);
        ++counters.deleted;
        log.Result(Format("unable to read record : #%ld", static_cast<long>(id)), code);
        result = code;
        break;
      }
      if ((result = step(id)) != 0) break;
      if (IsInternalRecord(id)) continue;
      if (keepsTrees) {
        Inform("the index trees of the database cannot be rebuilt by a reorganisation", ERR_ZR_NOT_IMPLEMENTED);
        log.Result("index trees kept", ERR_ZR_NOT_IMPLEMENTED);
        result = ERR_ZR_NOT_IMPLEMENTED;
        break;
      }
      ZrRecordHeader header;
      const bool framed = HeaderOf(record, prefix, header);
      ZrRef ref = framed ? header.GetRef() : ZrRef();
      ref.id.base = id;
      // A class that is gone under conversion: deleted, not copied.
      if (framed && !broken && convert && !ClassExists(GetZrMgr(), header.GetRef().classId)) {
        char text[512];
        ZrString printedClass;
        ref.classId.PrintToZrString(printedClass, nullptr);
        std::snprintf(text, sizeof text, "%s%s no more exists : %s", "class :", Text(printedClass).c_str(),
                      Printed(ref).c_str());
        log.Result(text, -1);
        ++counters.deleted;
        ReportDeleted(-1, ref, false);
        continue;
      }
      length = static_cast<uint32_t>(record.GetSize());
      uint32_t copied = 0;
      int code = 0;
      {
        ZrAutoSync sync(targetData->GetMtObj());
        code = BlkMfNew(targetBlkh, copied, length, &record, KindOf(targetData), nullptr);
      }
      if (code < 0) code = MapStorageCode(code);
      ref.id.base = copied;
      bool marked = false;
      size_t entry = damaged.size();
      if (code >= 0 && broken) {
        // A header that cannot be trusted: the caller's reference for the
        // record, else a class that exists and an identifier the source
        // could have given out.
        // The caller's references go by the record in the source file; a
        // record whose object the caller did not find keeps a null one.
        ZrRef inSource;
        inSource.id.base = id;
        const ZrRef* known = references != nullptr ? references->GetData(inSource) : nullptr;
        if (known != nullptr && known->IsValid() &&
            (known->id.low != ref.id.low || known->classId.number != ref.classId.number)) {
          const uint32_t block = ref.id.base;
          ref = *known;
          ref.id.base = block;
        } else if (!framed || !ClassExists(GetZrMgr(), ref.classId)) {
          code = kNoClass;
          marked = true;
        } else if (Above(ref.id, source->GetHighestSurr())) {
          code = kOutsideRange;
          marked = true;
        }
        Damaged item;
        item.ref = ref;
        item.record = copied;
        damaged.push_back(item);
      }
      if (code >= 0 && !marked) {
        // The extents of a database are built by the store phase; a
        // dictionary's copy enters its class extent here.
        code = !framed ? kNoClass : base_->IsDictionary() != 0 ? EnterRef(registry, ref) : 0;
        if (code < 0) marked = true;
      }
      if (copied != 0 && marked) {
        ZrAutoSync sync(targetData->GetMtObj());
        BlkDelet(targetBlkh, copied, nullptr, nullptr, nullptr);
        if (entry < damaged.size()) damaged.erase(damaged.begin() + static_cast<long>(entry));
      }
      if (code < 0) {
        ++counters.deleted;
        ZrRef shown = ref;
        shown.id.base = id;
        ZrString printed;
        std::string text = "could not copy record : " + Printed(shown);
        Inform(text.c_str(), code);
        if (log.File() != nullptr) std::fprintf(log.File(), "\n%s --> %d\n", text.c_str(), code);
        log.Dump(record, prefix);
        ReportDeleted(code, shown, false);
        if (Fatal(code)) fatal = code;
        continue;
      }
      if (broken) {
        ZrAutoSync sync(targetData->GetMtObj());
        BlkInvalidateCrc(targetBlkh, copied, nullptr);
      }
      if ((result = collector.Renew(false)) < 0) break;
    }
    const int committed = collector.Commit();
    if (result == 0) result = committed;
    // A new file that grew past its size limit into further parts could
    // not take the data file's name: the run ends before the store phase
    // touches the database's trees.
    if (result == 0 && BlkPartCount(targetBlkh) > 1) result = ERR_ZR_MULTI_FILE;
  }

  // 9. The store phase works on the new file.
  if (!reindex && secondRootBlock_ != nullptr) switch_->SetRootBlock(secondRootBlock_);
  if (result == 0) {
    Inform(Format(reindex ? "starting phase : 1 of %ld" : "starting phase : 2 of %ld", phases).c_str(), 0);
    if (registry == nullptr) result = RegistryBucket(GetZrMgr(), registry);
  }
  if (result == 0) result = collector.Begin();
  // The trees name the records of the file they were built over: they are
  // dropped and built again from the objects of the file the phase walks.
  const bool rebuild = base_->IsDictionary() == 0;
  // The index paths find the bucket of an object through the transaction
  // resource of its database: without one of the thread's, a transaction
  // of the run's own holds one for the phase.
  std::unique_ptr<ZrTransaction> own;
  ZrTransactionResource* resource = base_->CurrentTransactionResource();
  if (result == 0 && rebuild && resource == nullptr) {
    own.reset(new (std::nothrow) ZrTransaction());
    if (own == nullptr) result = ERR_ZR_OUT_OF_MEMORY;
    if (result == 0) result = own->RegisterResource(base_, nullptr, nullptr);
    if (result == 0) resource = own->GetResource(base_);
    if (result == 0 && resource == nullptr) result = ERR_ZR_INTERNAL;
  }
  // From the drop on, the trees match neither file until the phase is
  // through, and a run that ends early keeps a file whose trees are half
  // rebuilt (for a reorganisation: over the new file's record numbers).
  // The root block of the file that stays is marked first, so that an
  // ordinary open refuses the database (-7008, -7009) until a re-index or
  // reorganisation succeeds. The run has recovery off: nothing but the
  // order of the syncs keeps the mark with the trees. The mark is committed
  // and the files synced before the drop writes a tree: a failed sync of
  // the data file at the close, or a power loss that kept pages of the
  // index file and not of the data file, would otherwise lose the mark
  // while the trees stayed half rebuilt (for a reorganisation: naming the
  // records of the new file, which a failed run erases). A run stopped
  // after the sync leaves the data file that stays with the mark, which
  // the next reorganisation or re-index clears.
  if (result == 0 && rebuild) {
    source->SetFlags(reindex ? ZR_RB_REINDEX_CANCELLED : ZR_RB_REORG_CANCELLED);
    result = source->Flush();
    if (result == 0) result = collector.Commit();
    if (result == 0) result = manager->ConsistencyPoint();
    if (result == 0) result = collector.Begin();
  }
  if (result == 0 && rebuild) result = DropIndexTrees(base_->GetDictionary(), GetZrMgr());
  // The store phase makes again the trees of the classes whose objects it
  // stores. The registry's extent, which every open checks and makes when
  // it is missing, is made here in the transaction of the drop: made by the
  // open after the run, it would be written after the run's mark is gone
  // and before recovery is on again, so that a failed write could leave
  // the index file naming a root node it never wrote.
  if (result == 0 && rebuild && registry != nullptr) result = registry->CreateExtentIndex();
  if (result == 0) {
    ADAMIterator records(nullptr, targetData, KindOf(targetData));
    uint32_t previous = 0;
    long sinceCommit = 0;
    reported = -1;
    while (result == 0 && fatal == 0) {
      int next = 0;
      {
        ZrAutoSync sync(targetData->GetMtObj());
        next = records.Next();
      }
      if (next == BKS_END_OF_FILE) break;
      if (next < 0) {
        result = MapStorageCode(next);
        break;
      }
      const uint32_t id = records.id;
      if (id <= previous && previous != 0)
        Inform((Format("next of : %ld", static_cast<long>(previous)) + Format(" may not %ld", static_cast<long>(id)))
                   .c_str(),
               0);
      previous = id;
      if ((result = step(id)) != 0) break;
      if (IsInternalRecord(id)) continue;
      uint32_t length = 0;
      int read = 0;
      {
        ZrAutoSync sync(targetData->GetMtObj());
        read = BlkMfRead(targetBlkh, id, length, &record, KindOf(targetData), nullptr, nullptr, nullptr);
      }
      if (read == BLK_CHECKSUM) {
        // Copied with its damage, or found so by the re-index. Its object
        // stays in its class extent when its reference is known: the one
        // the copy phase kept for it (a dictionary's copy entered it
        // already), or the caller's for a re-index.
        bool kept = false;
        ZrRef ref;
        if (reindex) {
          ++counters.checksum;
          ZrRef probe;
          probe.id.base = id;
          const ZrRef* known = references != nullptr ? references->GetData(probe) : nullptr;
          ZrRecordHeader header;
          Damaged item;
          item.record = id;
          if (known != nullptr) {
            item.ref = *known;
          } else if (HeaderOf(record, prefix, header)) {
            item.ref = header.GetRef();
          }
          item.ref.id.base = id;
          damaged.push_back(item);
          kept = known != nullptr;
          ref = item.ref;
        } else if (rebuild) {
          for (const Damaged& entry : damaged)
            if (!entry.internal && entry.record == id) {
              kept = true;
              ref = entry.ref;
              break;
            }
        }
        if (kept) {
          ZrLocalBucket* bucket = nullptr;
          ZrMetaPersClass* persClass = rebuild ? ZrReorgClassOf(GetZrMgr(), ref, bucket) : nullptr;
          const int again = !rebuild ? EnterRef(registry, ref)
                            : persClass != nullptr ? IndexClassMembers(resource, persClass, ref, 0)
                                                   : kNoClass;
          if (again < 0) Inform(("could reindex ref (corrupted record): " + Printed(ref)).c_str(), again);
        }
        continue;
      }
      if (read < 0) {
        if (read == BKS_END_OF_FILE) break;
        const int code = MapStorageCode(read);
        ++counters.deleted;
        log.Result(Format("unable to read record : #%ld", static_cast<long>(id)), code);
        result = code;
        break;
      }
      ++counters.total;
      ZrRecordHeader header;
      const bool framed = HeaderOf(record, prefix, header);
      ZrRef ref = framed ? header.GetRef() : ZrRef();
      ref.id.base = id;
      int code = framed ? 0 : ERR_ZR_RECORD_TOO_SHORT;
      if (code == 0 && !ClassExists(GetZrMgr(), header.GetRef().classId)) {
        // No class: out of the extent, then deleted or kept as a defect.
        RemoveRef(registry, ref);
        char text[512];
        std::snprintf(text, sizeof text, "%s, %s %s (v%d)", Printed(ref).c_str(), "no class", "",
                      static_cast<int>(ref.classId.version));
        log.Result(text, kNoClass);
        log.Dump(record, prefix);
        code = kNoClass;
      }
      if (code == 0 && convert && rebuild) {
        // An object of an older class version is stored in the current
        // one: its record in the file is rewritten with the converted image
        // before its keys are read.
        ZrRef before = ref;
        const int changed = ZrReorgConvertRecord(this, resource, GetZrMgr(), record, prefix, ref);
        if (changed > 0) {
          uint32_t written = static_cast<uint32_t>(record.GetSize());
          int stored = 0;
          {
            ZrAutoSync sync(targetData->GetMtObj());
            stored = BlkMfUpd(targetBlkh, id, written, &record, KindOf(targetData), nullptr, nullptr, nullptr);
          }
          if (stored < 0) {
            ref = before;
            code = MapStorageCode(stored);
          } else {
            ++counters.converted;
          }
        } else if (changed < 0) {
          // The object stays in its stored version and is stored again as
          // it is; a conversion failure never costs it its record.
          Inform(("Cannot Convert : " + Printed(before)).c_str(), changed);
          ref = before;
        }
        if (code < 0) Inform(("Cannot Convert : " + Printed(before)).c_str(), code);
      }
      if (code == 0) {
        // The object stays: its extent entries and index keys are made
        // again.
        code = rebuild ? ZrReorgRestoreObject(this, resource, GetZrMgr(), record, prefix, ref, checkBuffers)
                       : EnterRef(registry, ref);
        if (code >= 0) {
          code = 0;
          ++counters.refreshed;
          ++sinceCommit;
        } else if (!Fatal(code)) {
          char text[512];
          std::snprintf(text, sizeof text, "Found illegal record : %s\nof class : %d (Version:%d)",
                        Printed(ref).c_str(), static_cast<int>(ref.classId.number),
                        static_cast<int>(ref.classId.version));
          RemoveRef(registry, ref);
          log.Result(text, code);
          log.Dump(record, prefix);
        }
      }
      if (code < 0 && Fatal(code)) {
        fatal = code;
        break;
      }
      if (code < 0) {
        if (deleteOnError) {
          int deletedRecord = 0;
          {
            ZrAutoSync sync(targetData->GetMtObj());
            deletedRecord = BlkDelet(targetBlkh, id, nullptr, nullptr, nullptr);
          }
          if (deletedRecord >= 0) {
            ++counters.deleted;
            ReportDeleted(code, ref, reindex);
          } else {
            ++counters.defect;
          }
        } else {
          ++counters.defect;
        }
      }
      const bool countReached = reindex && cacheNum > 0 && sinceCommit >= cacheNum;
      if ((result = collector.Renew(countReached)) < 0) break;
      if (countReached) sinceCommit = 0;
    }
    const int committed = collector.Commit();
    if (result == 0) result = committed;
  }
  // 11. Back to the source.
  if (!reindex && sourceAccess != nullptr) switch_->SetRootBlock(sourceAccess);
  if (result == BKS_END_OF_FILE) result = 0;
  if (fatal != 0 && result == 0) result = fatal;

  // 12. The outcome and the damaged records.
  result = base_->MapOperationalErrorCodes(result);
  if (result < 0) {
    ZrReorgActionEvent aborted(reindex ? 6 : 3);
    Dispatch(&aborted);
  } else {
    ZrReorgActionEvent finished(reindex ? 5 : 2);
    Dispatch(&finished);
    char buffer[ZR_ERROR_TEXT_SIZE];
    const char* corruptedText = ZrError(buffer, "", kCorrupted, 1);
    for (const Damaged& entry : damaged) {
      uint32_t length = 0;
      int read = 0;
      {
        ZrAutoSync sync(targetData->GetMtObj());
        read = BlkMfRead(targetBlkh, entry.record, length, &record, KindOf(targetData), nullptr, nullptr, nullptr);
        if (!reindex && read != BLK_CHECKSUM) BlkInvalidateCrc(targetBlkh, entry.record, nullptr);
      }
      if (entry.internal) {
        ZrCorruptedRecordEvent event(base_, kCorrupted, entry.record, static_cast<uint16_t>(entry.position),
                                     kEventFamilyInternal, &record);
        Dispatch(&event);
      } else {
        ZrCorruptedRecordEventO event(base_, kCorrupted, entry.record, entry.ref, &record);
        Dispatch(&event);
      }
      Inform(corruptedText != nullptr ? corruptedText : "", kCorrupted);
    }
  }
  // 13.
  if (result >= 0) {
    int flushed = collector.Begin();
    if (flushed == 0) {
      if (!reindex) target->SetHighestSurr(source->GetHighestSurr());
      // The trees now match the file: a mark of this run or of a run that
      // was cancelled before goes.
      if (reindex) target->ClearFlags(ZR_RB_REINDEX_CANCELLED | ZR_RB_REORG_CANCELLED);
      flushed = target->Flush();
      const int committed = collector.Commit();
      if (flushed >= 0) flushed = committed;
    }
    if (flushed < 0) result = base_->MapOperationalErrorCodes(flushed);
  }
  // 14.
  if (result >= 0 && progress != nullptr) progress->ActionPending(100);
  const struct {
    const char* text;
    long value;
    bool always;
  } lines[] = {{"Total number of Objects : %ld", counters.total, true},
               {"Number of refreshed Objects : %ld", counters.refreshed, false},
               {"Number of converted Objects : %ld", counters.converted, false},
               {"Number of deleted Objects : %ld", counters.deleted, false},
               {"Number of defect Objects : %ld", counters.defect, false},
               {"Number of objects with checksum error: %ld", counters.checksum, false}};
  for (const auto& line : lines)
    if (line.always || line.value != 0) log.Result(Format(line.text, line.value), result);
  log.Close();
  return result;
}
