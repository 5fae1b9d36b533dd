// The persistent lock of a checked-out object: the lock and its check-out
// property stored in the object's database, the two marks of the object's
// record header that say so, and their removal when the lock is released.
#include <new>

#include "ftrans.h"
#include "zradmin.h"
#include "zradminl.h"
#include "zrbase.h"
#include "zrbuf.h"
#include "zrcheckout.h"
#include "zrdate.h"
#include "zrlockdesc.h"
#include "zrmgr.h"
#include "zrobjdesc.h"
#include "zrobjspace.h"
#include "zrondemand.h"
#include "zrsysclass.h"
#include "zrtrares.h"

namespace {

const int kInvalid = -2002;
const int kNoResource = -4004;
const int kOutOfMemory = -2030;
const int kNoLockDescription = -2053;  // "The object does not have a persistent lock description."
const uint16_t kMarks = 0x3;           // persistent lock and check-out property
const uint32_t kReadNoExtract = 0x2;

struct Context {
  ZrLocalAdmin* admin = nullptr;
  ZrTransactionResource* resource = nullptr;
};

int ContextOf(ZrBase* base, Context& context) {
  if (base == nullptr) return kInvalid;
  context.admin = dynamic_cast<ZrLocalAdmin*>(base->GetAdmin());
  if (context.admin == nullptr) return kInvalid;
  context.resource = base->CurrentTransactionResource();
  return context.resource != nullptr ? 0 : kNoResource;
}

// The object's stored record, read into `buffer`, and its header; the
// read takes no persistent lock.
int ReadRecord(const Context& context, ZrRef& ref, ZrPersClassBuffer& buffer, ZrRecordHeader& header) {
  ZrBucket* bucket = nullptr;
  const uint32_t flags = kReadNoExtract | ZrLocalAdmin::kReadNoPersistentLock;
  const int read = context.admin->GetObjectBuffer(context.resource, &buffer, ref, nullptr, nullptr, 0, 0, nullptr,
                                                  flags, bucket, 0, 0);
  if (read < 0) return read;
  buffer.SetPos(0);
  buffer.ReadHeader(header);
  return 0;
}

// Sets and clears marks in the object's record header, in a storage
// transaction of its own outside a transaction level, and in the property
// word of the object when it is in memory, whose next store writes it.
int MarkRecord(const Context& context, ZrBase* base, ZrRef& ref, uint16_t set, uint16_t clear) {
  ZrPersClassBuffer buffer(context.resource, FLAT);
  ZrRecordHeader header;
  int result = ReadRecord(context, ref, buffer, header);
  if (result < 0) return result;
  header.properties = static_cast<uint16_t>((header.properties | set) & ~clear);
  buffer.SetPos(0);
  buffer.WriteHeader(header);
  FileTransactionManager* files = base->InternalTransaction();
  const bool own = files != nullptr && context.resource->GetLevel() == 0;
  if (own) {
    result = files->Begin(context.resource, 0, 1);
    if (result < 0) return result;
  }
  ZrBucket* bucket = nullptr;
  result = context.admin->StoreBuffer(context.resource, &buffer, ref, nullptr, nullptr, 0, 0, bucket);
  if (own) {
    if (result < 0) {
      files->Abort(context.resource, 0, 1);
    } else {
      const int committed = files->Commit(context.resource, 0, 1);
      if (committed < 0) result = committed;
    }
  }
  if (result < 0) return result;
  if (ZrMgr* registry = context.admin->GetZrMgr()) {
    ZrObjectSpace& space = registry->GetObjectSpace(context.resource);
    space.Lock();
    ZrPtr2SurrTuple* entry = nullptr;
    int found = 0;
    space.nts_IsInList(ref.id, entry, found);
    if (found != 0 && entry != nullptr)
      entry->word = static_cast<uint16_t>((entry->word | set) & ~clear);
    space.Unlock();
  }
  return 0;
}

}  // namespace

int ZrAdmin::StorePersistentLock(ZrRef& ref, ZrBase* base, ZrObjDesc* description, ZrObject*,
                                 const ZrCheckOutRecord* checkOut) {
  Context context;
  int result = ContextOf(base, context);
  if (result != 0) return result;
  {
    ZrPersClassBuffer buffer(context.resource, FLAT);
    ZrRecordHeader header;
    result = ReadRecord(context, ref, buffer, header);
    if (result < 0) return result;
    if ((header.properties & kMarks) == kMarks) return WRN_ZR_PROPERTIES_STORED;
  }
  ZrObjectDesc* desc = description != nullptr ? description->GetObjectDesc() : nullptr;
  if (desc == nullptr || desc->GetLocks().size() != 1) return kNoLockDescription;
  const ZrLockListEntry& held = *desc->GetLocks().front();
  static const ZrString kNone;
  const ZrString& userName = checkOut != nullptr ? checkOut->second : kNone;
  const ZrString& clientName = checkOut != nullptr ? checkOut->first : kNone;
  ZrDateTime workspaceId;
  if (checkOut != nullptr) workspaceId = checkOut->time;
  // The properties name the object by its identifier and class.
  ZrRef object(ZrObjId(0, ref.id.low, ref.id.high), ref.database, ref.classId);
  auto* lock = new (std::nothrow) ZrPersistentLock(object, held.mode, held.depth, object, userName, held.user,
                                                   clientName);
  if (lock == nullptr) return kOutOfMemory;
  auto* property = new (std::nothrow) ZrCheckOutProperty(object, workspaceId, userName, lock);
  if (property == nullptr) {
    lock->Forget(nullptr, nullptr);
    return kOutOfMemory;
  }
  // The property holds the lock now; it is stored with it.
  lock->Forget(nullptr, nullptr);
  result = property->Assign(base, nullptr);
  if (result >= 0) result = property->Store(DEEP, nullptr, nullptr);
  property->Forget(nullptr, nullptr);
  if (result < 0) return result;
  return MarkRecord(context, base, ref, kMarks, 0);
}

int ZrAdmin::ReleasePersistentLock(ZrRef& ref, ZrBase* base, ZrObjDesc*) {
  Context context;
  int result = ContextOf(base, context);
  if (result != 0) return result;
  ZrProperties word;
  {
    ZrPersClassBuffer buffer(context.resource, FLAT);
    ZrRecordHeader header;
    result = ReadRecord(context, ref, buffer, header);
    if (result < 0) return result;
    word.flags = header.properties;
  }
  ZrOnDemand object(ref, base);
  result = word.DeleteProperties(object);
  if (result != 0) return result;
  return MarkRecord(context, base, ref, 0, kMarks);
}
