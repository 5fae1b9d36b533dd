// Work of the bucket registry on many objects at once: converting every
// stored object of a class to the current class version (by the bucket's
// own conversion of the extent, or each object loaded, which converts it,
// and stored again, with progress and administration events around the
// run). The transfers are in zrmgrxfer.cpp.
#include <vector>

#include "ftrans.h"
#include "zradmin.h"
#include "zrallset.h"
#include "zrbase.h"
#include "zrbucket.h"
#include "zrbuckcru.h"
#include "zrclassdict.h"
#include "zrcontquery.h"
#include "zrdbevents.h"
#include "zrerrcodes.h"
#include "zrexcept.h"
#include "zrexcmgr.h"
#include "zrmetatype.h"
#include "zrmgr.h"
#include "zrmgrcodes.h"
#include "zrobject.h"
#include "zrsyslog.h"
#include "zrtypemgr.h"

namespace {

const int kUnconvertible = -2021;   // "Unable to convert an object to the current version."
const int kClassUnusable = -2090;   // a class description is missing or is not usable
const int kNoDictionary = -2015;    // there is no dictionary for this database
const int kNotStored = -2017;       // the object was deleted or never stored
const int kClassUnverified = -2001;  // the class description is not verified or incomplete

// Administration events of a conversion run.
const uint16_t kConversionStarts = 11;
const uint16_t kConversionSucceeded = 12;
const uint16_t kConversionFailed = 13;

void DispatchAction(ZrAdmin* admin, uint16_t action) {
  if (admin == nullptr) return;
  ZrReorgActionEvent event(action);
  admin->Dispatch(&event);
}

// The progress callback of the base's exception handler; non-zero stops.
int Progress(ZrBase* base, long percent) {
  ZrExcMgr* exceptions = base != nullptr ? base->GetExcMgr(1) : nullptr;
  const int answer = exceptions != nullptr ? exceptions->ActionPending(static_cast<int>(percent)) : 0;
  return answer != 0 || ZARN_Service_hasStopped() != 0 ? 1 : 0;
}

// The extent of one class identifier, walked by the class's bucket.
class ClassExtent : public ZrAllSet {
 public:
  ClassExtent(ZrBase* base, const ZrClassId& id) : ZrAllSet(base, nullptr), identifier_(id.version, id.number, nullptr) {}
  const ZrClassIdentifier& GetDescIdentifier() const override { return identifier_; }

 private:
  ZrClassIdentifier identifier_;
};

}  // namespace

void ZrMgr::ReportUnconverted(ZrBase* base, ZrRef& ref, int code) {
  ZrExcMgr* exceptions = base != nullptr ? base->GetExcMgr(1) : nullptr;
  if (exceptions == nullptr) return;
  ZrString text("could not convert object : ");
  ZrTypeMgr* types = base->GetTypeMgr();
  if (types != nullptr) {
    ZrString printed;
    types->PrintToZrString(kZrTypeRef, printed, &ref, nullptr, 1);
    text += printed;
  }
  ZrInformation information(code, text, ZrString(""));
  exceptions->Information(information);
}

// Whether a stored position needs converting: stored with the old class's
// id, or with another id whose version is not the current one of its
// class number.
int ZrMgr::NeedsConversion(ZrBucket* bucket, const ZrRef& ref, ZrMetaPersClass* oldClass, ZrMetaPersClass* newClass) {
  const ZrClassId& stored = ref.classId;
  const ZrClassId& target = newClass->GetDatabaseClassId();
  if (stored.number == target.number && stored.version == target.version) return 0;
  const ZrClassId& old = oldClass->GetDatabaseClassId();
  if (stored.number == old.number && stored.version == old.version) return 1;
  ZrMetaPersClass* current = nullptr;
  if (bucket->GetClassDesc(ZrClassId(stored.number, stored.version), current, 0) < 0 || current == nullptr) return 1;
  return current->GetClassId().version != stored.version ? 1 : 0;
}

int ZrMgr::ConvertClass(ZrMetaPersClass* oldClass, ZrMetaPersClass* newClass, unsigned short flag) {
  // 1. One class number; the old class's bucket.
  if (oldClass == nullptr || newClass == nullptr) return ERR_ZR_INVALID_PARAMETER;
  if (oldClass->GetClassId().number != newClass->GetClassId().number) return kUnconvertible;
  ZrClassId id = oldClass->GetDatabaseClassId();
  ZrBucket* bucket = nullptr;
  if (GetBucket(id, bucket, 1) < 0 || bucket == nullptr) return kClassUnusable;
  if ((oldClass->GetClassAttributes() & 0x4) != 0 || (newClass->GetClassAttributes() & 0x4) != 0) return 0;
  ZrBase* base = admin_ != nullptr ? admin_->GetBase() : nullptr;
  if (base == nullptr) return kClassUnusable;
  // 2.
  DispatchAction(admin_, kConversionStarts);
  int result = 0;
  if (flag == 0) {
    // 3. The bucket converts the old class's extent itself.
    ClassExtent extent(base, id);
    result = bucket->ConvertClass(&extent);
  } else {
    // 4. The extent is read first, so that the stores do not move the cursor.
    ZrTransactionResource* resource = base->CurrentTransactionResource();
    std::vector<ZrRef> refs;
    int error = 0;
    ZrBucketCru* cursor = bucket->CreateCursor(resource, &error, -2);
    if (cursor == nullptr) {
      result = error < 0 ? error : ERR_ZR_INTERNAL;
    } else {
      for (bool first = true;; first = false) {
        ZrRef ref;
        result = bucket->SeekRd(cursor, first ? 0 : 1, first ? 0 : 1, ref, nullptr, nullptr, 0, 0);
        if (result < 0) break;
        refs.push_back(ref);
      }
      bucket->DeleteCursor(cursor);
      if (result == ERR_ZR_NOT_ALLOWED) result = 0;
    }
    if (result == 0 && refs.empty()) return 0;  // nothing to convert, no closing event
    const long count = static_cast<long>(refs.size());
    for (long visited = 0; result == 0 && visited < count; ++visited) {
      if (Progress(base, 100 * visited / count) != 0) {
        result = ERR_ZR_ACTION_ABORTED;
        break;
      }
      ZrRef& ref = refs[static_cast<size_t>(visited)];
      if (NeedsConversion(bucket, ref, oldClass, newClass) == 0) continue;
      result = ConvertOne(resource, base, ref);
      if (result < 0) {
        ReportUnconverted(base, ref, result);
        if (result == ERR_ZR_NOT_ALLOWED) result = 0;  // the end of the extent
        break;
      }
      result = 0;
    }
    // 5.
    if (result == 0) Progress(base, 100);
  }
  // 6.
  DispatchAction(admin_, result == 0 ? kConversionSucceeded : kConversionFailed);
  return result;
}

int ZrMgr::ConvertOne(ZrTransactionResource* resource, ZrBase* base, ZrRef& ref) {
  // An object the application holds in memory stays there.
  ZrObjectSpace& space = GetObjectSpace(resource);
  ZrObject* held = space.GetObject(ref.id, 0);
  ZrObject* object = nullptr;
  int result = Get(&object, ref, base, nullptr, nullptr, nullptr, resource, 0);
  if (result >= 0 && object != nullptr) result = StoreObjects(resource, object, FLAT, nullptr, nullptr, 0);
  if (object != nullptr && object != held) {
    ZrRef loaded;
    object->GetRef(loaded);
    if (space.Remove(loaded.id, object) == 0) delete object;
  } else if (object != nullptr) {
    // The load handed the held object out with a link of its own.
    GiveBack(object, base);
  }
  return result;
}

int ZrMgr::Convert(ZrMetaPersClass* oldClass, ZrMetaPersClass* newClass) { return ConvertClass(oldClass, newClass, 0); }
