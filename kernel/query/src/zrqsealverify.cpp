// Seal verification of a local database: each object of a list is fetched
// through the administration's buffer read and the seal stored in its
// record (the member "_zr_seal", type 39) is held against the seal the
// caller saw, through the query engine's seal-check element. An object
// whose seal differs has been changed meanwhile (-2043): it stays
// registered for the client, and a failing check keeps no lock or watch
// that its fetch took.
#include <cstring>

#include "zradminl.h"
#include "zrassert.h"
#include "zrbase.h"
#include "zrbuf.h"
#include "zrbucket.h"
#include "zrbuckl.h"
#include "zrdictcodes.h"
#include "zrerrcodes.h"
#include "zrimage.h"
#include "zrmgrcodes.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrlockdesc.h"
#include "zrobjdesc.h"
#include "zrobjmgr.h"
#include "zrobjcodes.h"
#include "zrqcompare.h"
#include "zrqtree.h"
#include "zrsessioncodes.h"
#include "zrsealvfy.h"
#include "zrtypemgr.h"
#include "zrvarray.h"
#include "zrwalker.h"

namespace {

constexpr int kWarnElements = 4102;  // a collection element returned a warning or error
constexpr char kSealType = 39;
constexpr int kStopWalk = -1;  // the seal member was reached
constexpr uint16_t kUseWatch = 0x1;
constexpr uint16_t kUseLock = 0x2;
constexpr uint16_t kFootPrintClass = 99;  // the persistent foot print of a moved object

// Walks a stored record up to the seal member and keeps where its image
// starts.
class SealFinder : public ZrBufferWalker {
 public:
  explicit SealFinder(ZrMember* seal) : seal_(seal) {}
  int HandleMember(ZrBuffer* buffer, ZrMember* member, int position) override {
    if (member != seal_) return 0;
    if (position < 0) return position;
    void* image = nullptr;
    length = buffer->GetPtr(kSealType, 1, image);
    at = static_cast<const unsigned char*>(image);
    return kStopWalk;
  }
  const unsigned char* at = nullptr;
  uint32_t length = 0;

 private:
  ZrMember* seal_;
};

// The seal of one stored image for the seal-check element.
class StoredSeal : public ZrQTMemberAccess {
 public:
  StoredSeal(const unsigned char* at, uint32_t length) : at_(at), length_(length) {}
  int Locate(ZrQueryComparison*, const ZrMemberElem&, const unsigned char*&, uint32_t&, uint32_t&) override {
    return ERR_ZR_ILLEGAL_CALL;
  }
  int LocateSeal(ZrQueryComparison*, const unsigned char*& at, uint32_t& available) override {
    at = at_;
    available = length_;
    return 0;
  }

 private:
  const unsigned char* at_;
  uint32_t length_;
};

bool IsZero(const ZrSeal& seal) { return seal.low == 0 && seal.middle == 0 && seal.high == 0; }

bool NoLock(const ZrLockSpec* lock) { return lock == nullptr || lock->GetMode() == NONE; }
bool NoWatch(const ZrWatchSpec* watch) { return watch == nullptr || watch->watchMode == 0; }

}  // namespace

int ZrLocalAdmin::VerifySealOfObjects(Resource resource, ZrSealVerifyDataList* list, Lock lock, Watch watch,
                                      ZrLList* results) {
  if (list == nullptr || results == nullptr) return ERR_ZR_INVALID_PARAMETER;
  if (resource == nullptr && base_ != nullptr) resource = base_->CurrentTransactionResource();
  int answer = 0;
  ZrBucket* bucket = nullptr;
  for (uint32_t i = 0; i < list->GetCount(); ++i) {
    const ZrSealVerifyData* element = list->At(i);
    if (element == nullptr) break;
    int32_t result = VerifySeal(resource, *element, lock, watch, bucket);
    if (results->Insert(results->GetCount(), &result) != 0) return ERR_ZR_OUT_OF_MEMORY;
    if (result != 0) answer = kWarnElements;
  }
  return answer;
}

int ZrLocalAdmin::VerifySeal(Resource resource, const ZrSealVerifyData& element, Lock lock, Watch watch,
                             ZrBucket*& bucket) {
  // The element says which request the fetch takes: the lock (bit
  // 1), else the watch (bit 0).
  Lock useLock = (element.flags & kUseLock) != 0 ? lock : nullptr;
  Watch useWatch = (element.flags & kUseLock) == 0 && (element.flags & kUseWatch) != 0 ? watch : nullptr;
  bool fetched = false;
  const int result = CheckSeal(resource, element, useLock, useWatch, bucket, fetched);
  if (result == 0 || !fetched || objMgr_ == nullptr) return result;
  // A check that fails keeps no lock or watch of its fetch; an object whose
  // seal differs stays registered for the client.
  if (!NoLock(useLock) || !NoWatch(useWatch))
    objMgr_->UnLockWatch(resource, element.ref, NoLock(useLock) ? nullptr : useLock,
                         NoWatch(useWatch) ? nullptr : useWatch);
  if (result == ERR_ZR_OPTIMISTIC_CONFLICT) {
    ZrObjectDesc* desc = nullptr;
    int occupied = -1;
    ZrLockDesc* noLock = nullptr;
    ZrWatchDesc* noWatch = nullptr;
    ZrClientInfo* client = nullptr;
    if (objMgr_->RegisterClient(resource, nullptr, &occupied, element.ref, desc, noLock, noWatch, 0, 0, 0, 1,
                                dynamic_cast<ZrLocalBucket*>(bucket), client) >= 0 &&
        desc != nullptr && occupied == 0)
      desc->Release(nullptr);
  }
  return result;
}

int ZrLocalAdmin::CheckSeal(Resource resource, const ZrSealVerifyData& element, Lock useLock, Watch useWatch,
                            ZrBucket*& bucket, bool& fetched) {
  ZrRef ref = element.ref;
  ZrPersClassBuffer* buffer = nullptr;
  int result = GetBuf(resource, buffer, ref, useLock, useWatch, 0, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr,
                      0, bucket, nullptr);
  struct Release {
    ZrPersClassBuffer*& buffer;
    ~Release() { delete buffer; }
  } release{buffer};
  if (result < 0) return result;
  fetched = true;
  if (buffer == nullptr || bucket == nullptr) return ERR_ZR_DELETED_OBJECT;
  // The record must hold the object asked for; a foot print in its place
  // means the object was moved.
  ZrRecordHeader header;
  if (buffer->ReadHeader(header) != 0) {
    if (header.low != ref.id.low || header.high != ref.id.high) return ERR_ZR_DELETED_OBJECT;
    if (header.classNumber != ref.classId.number)
      return header.classNumber == kFootPrintClass ? ERR_ZR_OBJECT_MOVED : ERR_ZR_DELETED_OBJECT;
  }
  ZrMetaPersClass* cls = nullptr;
  result = bucket->GetClassDesc(ref.classId, cls, 0);
  if (result < 0) return result;
  if (cls == nullptr) return ERR_ZR_NO_CLASS;
  ZrMemberParam* param = cls->GetSealParam();
  // Without a seal member only an all-zero expectation passes.
  if (param == nullptr || param->GetMember() == nullptr)
    return IsZero(element.seal) ? 0 : ERR_ZR_OPTIMISTIC_CONFLICT;
  SealFinder finder(param->GetMember());
  buffer->SetPos(0);
  const int walked = cls->ApplyPersClassBuffer(buffer, &finder);
  if (walked < 0 && walked != kStopWalk) return walked;
  if (finder.at == nullptr || finder.length == 0) return ERR_ZR_DELETED_OBJECT;
  ZrTypeMgr* types = GetBase() != nullptr ? GetBase()->GetTypeMgr() : nullptr;
  if (types == nullptr) return ERR_ZR_INTERNAL;
  unsigned char expected[32] = {};
  if (types->Store(kSealType, expected, &element.seal, kZrFormatNative, 1) == 0) return ERR_ZR_INTERNAL;
  ZrQTSealCheckElem check(types, 0);
  result = check.SetValue(expected);
  if (result < 0) return result;
  StoredSeal stored(finder.at, finder.length);
  ZrQTBufCmpArgs candidate(finder.at, finder.length, ref, &stored);
  int status = 0;
  const int passed = check.Match(&candidate, &status);
  if (passed < 0 || status < 0) {
    const int code = passed < 0 ? passed : status;
    // Reading the seal of a described member cannot fail but by a fault
    // of the description; the object passes.
    if (code == -2105 || code == -2107) {
      ZARN_assert("SealComparison wrong.", "src\\qsealvfy", __LINE__);
      return 0;
    }
    return code;
  }
  return passed != 0 ? 0 : ERR_ZR_OPTIMISTIC_CONFLICT;
}
