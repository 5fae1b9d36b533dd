// The class conversion of a local bucket: every stored object of the
// extent's class (and of the classes derived from it) brought to the newest
// version of its class description, one object at a time, each in a nested
// storage transaction of its own; with a cache size the whole run lies
// inside an outer storage transaction that is committed and begun again
// whenever it caches more than that many kilobytes.
#include <cstdio>

#include "ftrans.h"
#include "zradmin.h"
#include "zradminl.h"
#include "zrallset.h"
#include "zrbase.h"
#include "zrbuckcru.h"
#include "zrbuckl.h"
#include "zrbuf.h"
#include "zrclassdict.h"
#include "zrconfiglookup.h"
#include "zrexcept.h"
#include "zrexcmgr.h"
#include "zrmetatype.h"
#include "zrmgr.h"
#include "zrnoclass.h"
#include "zrobjmgr.h"
#include "zrsyslog.h"
#include "zrtrares.h"

namespace {

const int kInvalid = -2002;
const int kNoClass = -2003;          // the class description is missing
const int kEnd = -2005;              // the end of the extent
const int kUnconvertible = -2021;    // "Unable to convert an object to the current version."
const int kForeign = -2201;          // "A reference to a foreign database could not be resolved."
const int kNoResource = -4004;       // no transaction resource to read and store with
const int kAborted = -2000;          // a progress callback or a stopped service ended the walk
const int kNewDescription = 2701;    // the object manager made a new object description
const int32_t kDefaultCacheKB = 16384;
// At most this many objects pass between two progress reports.
const long kProgressObjects = 10000;

bool SameId(const ZrClassId& a, const ZrClassId& b) { return a.number == b.number && a.version == b.version; }

// "adminCacheSize" at the top level, in kilobytes.
int32_t CacheKilobytes() {
  ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1));
  int32_t value = kDefaultCacheKB;
  if (config == nullptr || config->Get("adminCacheSize", value, nullptr) != 0) return kDefaultCacheKB;
  return value;
}

// An information record with the code and an empty second text.
void Inform(ZrBase* base, const ZrString& text, int code) {
  ZrExcMgr* exceptions = base != nullptr ? base->GetExcMgr(1) : nullptr;
  if (exceptions == nullptr) return;
  ZrInformation information(code, text, ZrString(""));
  exceptions->Information(information);
}

void InformCount(ZrBase* base, const char* format, long value) {
  char text[96];
  std::snprintf(text, sizeof text, format, value);
  Inform(base, ZrString(text), 0);
}

// The base's progress callback; true when the walk is to stop.
bool ProgressStops(ZrBase* base, long percent) {
  ZrExcMgr* exceptions = base != nullptr ? base->GetExcMgr(1) : nullptr;
  if (exceptions != nullptr && exceptions->ActionPending(static_cast<int>(percent)) != 0) return true;
  return ZARN_Service_hasStopped() != 0;
}

// The outer storage transaction of a run with a byte limit.
class OuterTransaction {
 public:
  OuterTransaction(FileTransactionManager* files, ZrTransactionContext* context, uint64_t limit)
      : files_(files), context_(context), limit_(limit) {}
  int Begin() {
    if (files_ == nullptr) return 0;
    const int begun = files_->Begin(context_, 0, 1);
    if (begun < 0) return begun;
    open_ = true;
    return 0;
  }
  int Commit() {
    if (!open_) return 0;
    open_ = false;
    const int committed = files_->Commit(context_, 0, 1);
    return committed > 0 ? 0 : committed;
  }
  // Past the byte limit the work so far is committed and a new outer
  // transaction begun.
  int Bound() {
    if (!open_ || files_->MemoryInUse(1, 0) <= limit_) return 0;
    const int committed = Commit();
    if (committed < 0) return committed;
    return Begin();
  }
  ~OuterTransaction() {
    if (open_) files_->Abort(context_, 0, 1);
  }

 private:
  FileTransactionManager* files_;
  ZrTransactionContext* context_;
  uint64_t limit_;
  bool open_ = false;
};

// One object's conversion in a nested storage transaction: committed when
// it succeeds, aborted when it fails.
int ConvertNested(FileTransactionManager* files, ZrTransactionContext* context, ZrBucket* bucket,
                  ZrTransactionResource* resource, ZrRef& ref, ZrMetaPersClass* desc) {
  if (files != nullptr) {
    const int begun = files->Begin(context, 1, 1);
    if (begun < 0) return begun;
  }
  int result = bucket->ConvertObject(resource, ref, desc);
  if (files == nullptr) return result;
  if (result < 0) {
    files->Abort(context, 1, 1);
    return result;
  }
  const int committed = files->Commit(context, 1, 1);
  return committed < 0 ? committed : result;
}

}  // namespace

int ZrLocalBucket::ConvertClass(ZrAllSet* extent) {
  ZrMetaPersClass* const classDesc = GetDesc();
  ZrBase* base = registeredBase_;
  ZrAdmin* admin = Admin();
  ZrMgr* registry = admin != nullptr ? admin->GetZrMgr() : nullptr;
  if (extent == nullptr || base == nullptr || registry == nullptr) return kInvalid;
  // 1. The extent's description and the bucket's, of one class number.
  // Records carry the database's class ids (a master's unique ones).
  const ZrClassIdentifier& identifier = extent->GetDescIdentifier();
  ZrClassDict* dictionary = base->GetDictionary();
  ZrClassId extentId = identifier.GetLocalClassId();
  if (dictionary != nullptr && &dictionary->GetUnique(identifier) != &ZrInvalidClassId())
    extentId = dictionary->GetUnique(identifier);
  ZrMetaPersClass* extentDesc = nullptr;
  ZrMetaPersClass* own = nullptr;
  if (GetClassDesc(extentId, extentDesc, 1) < 0 || extentDesc == nullptr) return kNoClass;
  if (classDesc == nullptr || GetClassDesc(classDesc->GetDatabaseClassId(), own, 0) < 0 || own == nullptr) return kNoClass;
  if (extentDesc->GetClassId().number != own->GetClassId().number) return kUnconvertible;
  const ZrClassId ownId = own->GetDatabaseClassId();
  // 2. The extent's objects over the all-set.
  ZrTransactionResource* resource = base->CurrentTransactionResource();
  int error = 0;
  ZrBucketCru* cursor = CreateCursor(resource, &error, -2);
  if (cursor == nullptr) return error < 0 ? error : kInvalid;
  ZrRef ref;
  int result = SeekRd(cursor, 0, 0, ref, nullptr, nullptr, 0, 0);
  const long count = result < 0 ? 0 : GetNum(resource, &error, -2);
  if (result >= 0 && count <= 0) result = kEnd;
  // 3. The cache the run may fill.
  const int32_t cacheKB = CacheKilobytes();
  InformCount(base, "Cache of : %ldKB used", static_cast<long>(cacheKB));
  FileTransactionManager* files = base->InternalTransaction();
  ZrTransactionContext* context = resource;
  const bool bounded = cacheKB > 0 && files != nullptr;
  OuterTransaction outer(files, context, bounded ? static_cast<uint64_t>(cacheKB) * 1024u : 0);
  if (result >= 0 && bounded) result = outer.Begin();
  // 4.
  long walked = 0;
  long converted = 0;
  long failures = 0;
  long lastPercent = -1;
  long lastReport = 0;
  bool lastSucceeded = true;
  while (result >= 0) {
    // 4.1 Progress, in 64 bits: 100 x walked overflows 32 bits for large classes.
    const long percent = static_cast<long>(static_cast<int64_t>(100) * walked / count);
    if (lastSucceeded && (percent != lastPercent || walked - lastReport > kProgressObjects)) {
      lastPercent = percent;
      lastReport = walked;
      if (ProgressStops(base, percent)) {
        result = kAborted;
        break;
      }
    }
    ++walked;
    int step = 0;
    const ZrClassId stored = ref.classId;
    if (SameId(stored, extentId)) {
      // 4.2 An object of the extent's class in an older version.
      if (!SameId(ownId, stored)) {
        ++converted;
        step = ConvertNested(files, context, this, resource, ref, extentDesc);
      }
    } else {
      // 4.3 A derived class or another version: converted through the
      // bucket of its class when its stored version is not the newest.
      ZrBucket* bucket = nullptr;
      ZrMetaPersClass* newest = nullptr;
      ZrMetaPersClass* storedDesc = nullptr;
      if (registry->GetBucket(stored, bucket, 1) >= 0 && bucket != nullptr &&
          bucket->GetClassDesc(stored, newest, 0) >= 0 && newest != nullptr &&
          !SameId(newest->GetDatabaseClassId(), stored) && bucket->GetClassDesc(stored, storedDesc, 1) >= 0 &&
          storedDesc != nullptr && SameId(storedDesc->GetDatabaseClassId(), stored)) {
        ++converted;
        step = ConvertNested(files, context, bucket, resource, ref, storedDesc);
      }
    }
    lastSucceeded = step >= 0;
    if (step >= 0) {
      // 4.4
      if (bounded) result = outer.Bound();
    } else {
      // 4.5 The failure is reported and counted; the walk goes on.
      ++failures;
      ZrMgr::ReportUnconverted(base, ref, step);
    }
    // 4.6
    if (result >= 0) result = SeekRd(cursor, 1, 1, ref, nullptr, nullptr, 0, 0);
  }
  // 5. The final commit: also a walk that stopped keeps what it converted.
  if (bounded) {
    const int committed = outer.Commit();
    if (committed < 0) result = committed;
  }
  // 6.
  if (result == kEnd) result = 0;
  DeleteCursor(cursor);
  if (result == 0) ProgressStops(base, 100);
  // 7.
  if (walked != 0) InformCount(base, "Number of Objects : %ld", walked);
  if (converted - failures != 0) InformCount(base, "Number of converted Objects : %ld", converted - failures);
  if (failures != 0) InformCount(base, "Number of Object conversion failures : %ld", failures);
  return result;
}

int ZrLocalBucket::ConvertObject(ZrTransactionResource* resource, ZrRef& ref, ZrMetaPersClass* desc) {
  if (desc == nullptr) return kInvalid;
  ZrBase* base = registeredBase_;
  auto* admin = dynamic_cast<ZrLocalAdmin*>(Admin());
  ZrMgr* registry = admin != nullptr ? admin->GetZrMgr() : nullptr;
  if (base == nullptr || admin == nullptr || registry == nullptr) return kInvalid;
  if (resource == nullptr) resource = base->CurrentTransactionResource();
  // 1. Nothing to do for the newest version.
  ZrMetaPersClass* newest = nullptr;
  if (GetClassDesc(ZrClassId(ref.classId.number, desc->GetClassId().version), newest, 0) < 0 || newest == nullptr)
    return kNoClass;
  if (SameId(newest->GetClassId(), desc->GetClassId())) return 0;
  // 2.
  if (ref.database != 0) return kForeign;
  if (resource == nullptr) return kNoResource;
  // 3. The resource becomes a client of the object, then the stored buffer
  // is read.
  ZrObjMgr* objects = admin->GetObjMgr();
  int registered = 0;
  if (objects != nullptr) {
    ZrObjectDesc* objectDesc = nullptr;
    ZrLockDesc* lock = nullptr;
    ZrWatchDesc* watch = nullptr;
    ZrClientInfo* client = nullptr;
    registered = objects->RegisterClient(resource, nullptr, nullptr, ref, objectDesc, lock, watch, 0, 0, 0, 0, this,
                                         client);
    if (registered < 0) return registered;
  }
  ZrPersClassBuffer buffer(resource, FLAT);
  ZrPersClassBuffer* read = &buffer;
  ZrBucket* bucket = this;
  int result = admin->GetBuf(resource, read, ref, nullptr, nullptr, 4, 0, nullptr, 0, nullptr, nullptr, nullptr,
                             nullptr, 0x400u, bucket, nullptr);
  // 4. The record header names the stored version.
  if (result >= 0) {
    result = 0;
    ZrRecordHeader header;
    buffer.SetPos(0);
    buffer.ReadHeader(header);
    const ZrRef storedRef = header.GetRef();
    if (SameId(storedRef.classId, newest->GetDatabaseClassId())) {
      ref.classId.version = newest->GetClassId().version;
    } else {
      ZrMetaPersClass* source = desc;
      if (storedRef.classId.version != desc->GetClassId().version) {
        source = nullptr;
        if (GetClassDesc(storedRef.classId, source, 1) < 0 || source == nullptr ||
            !SameId(source->GetDatabaseClassId(), storedRef.classId))
          result = kNoClass;
      }
      if (result == 0) {
        ref.classId = storedRef.classId;
        result = registry->ConvertImage(resource, ref, source, newest, &buffer);
      }
    }
  }
  // 5.
  if (result >= 0) {
    ZrBucket* storing = this;
    result = admin->StoreBuffer(resource, &buffer, ref, nullptr, nullptr, 0, 0, storing);
  }
  // 6.
  if (registered == kNewDescription && objects != nullptr) objects->UnregisterClient(resource, nullptr, 0, ref, 0, 0);
  return result;
}
