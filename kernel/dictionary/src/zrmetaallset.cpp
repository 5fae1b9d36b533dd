// The extents of the description classes over the dictionary's class list,
// and the small class-id operations that go with the descriptions: the
// meta-class and user-class tests, the index number of a new index
// meta-path, the class handle of an index meta-path, and the embedded class
// behind a class member.
#include "zrmetaallset.h"

#include <vector>

#include "zrclassdict.h"
#include "zrdictcodes.h"
#include "zrerrcodes.h"
#include "zridxdesc.h"
#include "zrindexmp.h"
#include "zrmember.h"
#include "zrmetaclasses.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"

namespace {

// The loaded descriptions of the class list that the extent holds, in
// class-list order (each entry's versions from the newest).
std::vector<ZrMetaType*> Members(ZrClassDict* dict, bool (*holds)(const void*, ZrMetaType*), const void* extent) {
  // Builds the extent anew on each call: it walks the class list by position and each version
  // chain from the newest, and keeps what holds accepts. A handle that gives no description is
  // passed over, so a position in the result can shift between two calls when descriptions are
  // loaded, unloaded or added. The extent travels as a plain pointer so that a lambda without
  // captures can serve as the filter.
  std::vector<ZrMetaType*> out;
  ZrMetaClasses* list = dict->GetClassList();
  if (list == nullptr) return out;
  const uint32_t count = list->GetNumEntries();
  for (uint32_t i = 0; i < count; ++i) {
    ZrMetaClEntry* entry = nullptr;
    if (list->GetEntry(i, entry, nullptr) != 0 || entry == nullptr) continue;
    for (ZrMetaTypeHandle* handle = entry->newest; handle != nullptr; handle = handle->GetNext()) {
      int error = 0;
      ZrMetaType* desc = handle->GetClassPtr(error, 0);
      if (desc != nullptr && holds(extent, desc)) out.push_back(desc);
    }
  }
  return out;
}

}  // namespace

// ---- ZrMetaTypeAllSet and the typed extents

ZrMetaTypeAllSet::ZrMetaTypeAllSet() = default;
ZrMetaTypeAllSet::~ZrMetaTypeAllSet() = default;

const ZrClassIdentifier& ZrMetaTypeAllSet::GetDescIdentifier() const { return ZrMetaType::ClassIdentifier; }
// The base extent takes every description; the typed extents below narrow it by a cast in their
// own Holds, which baseGet and GetNum consult through Members.
bool ZrMetaTypeAllSet::Holds(ZrMetaType*) const { return true; }

// Answers by position in the filtered list, so the whole list is built even for one element. The
// result pointer is nulled before the first check that can fail after it, which lets Get rely on
// null in those cases.
int ZrMetaTypeAllSet::baseGet(ZrObject** out, long offset, ZrSeekMode mode, const ZrLockSpec*, const ZrWatchSpec*) {
  if (out == nullptr) return ERR_ZR_INVALID_PARAMETER;
  *out = nullptr;
  ZrClassDict* dict = GetBase() != nullptr ? GetBase()->cast2ZrClassDict() : nullptr;
  if (dict == nullptr) return ERR_ZR_NO_DICTIONARY;
  std::vector<ZrMetaType*> descs = Members(
      dict, [](const void* extent, ZrMetaType* desc) { return static_cast<const ZrMetaTypeAllSet*>(extent)->Holds(desc); },
      this);
  long position = 0;
  switch (mode) {
    case ZrSTART:
      position = offset;
      break;
    case ZrEND:
      // With ZrEND, offset 0 is the last description and negative offsets go back from it: for
      // five descriptions, 0 gives position 4, -1 gives 3, and 1 gives 5, which the range check
      // refuses.
      position = static_cast<long>(descs.size()) - 1 + offset;
      break;
    default:
      return ERR_ZR_NOT_IMPLEMENTED;
  }
  if (position < 0 || static_cast<size_t>(position) >= descs.size()) return ERR_ZR_NOT_ALLOWED;
  *out = descs[static_cast<size_t>(position)];
  return 0;
}

// Counts by building the same filtered list as baseGet, so a loop that calls it on each round
// walks the class list each time. Without a dictionary it answers 0, where baseGet reports
// ERR_ZR_NO_DICTIONARY.
uint32_t ZrMetaTypeAllSet::GetNum() {
  ZrClassDict* dict = GetBase() != nullptr ? GetBase()->cast2ZrClassDict() : nullptr;
  if (dict == nullptr) return 0;
  return static_cast<uint32_t>(
      Members(dict,
              [](const void* extent, ZrMetaType* desc) {
                return static_cast<const ZrMetaTypeAllSet*>(extent)->Holds(desc);
              },
              this)
          .size());
}

int ZrMetaTypeAllSet::Get(ZrMetaType*& desc, long position, ZrSeekMode mode) {
  ZrObject* object = nullptr;
  int result = baseGet(&object, position, mode, nullptr, nullptr);
  // The downcast holds because baseGet hands out nothing but ZrMetaType objects; after an error
  // the object is still null and so is desc.
  desc = static_cast<ZrMetaType*>(object);
  return result;
}

const ZrClassIdentifier& ZrMetaClassAllSet::GetDescIdentifier() const { return ZrMetaClass::ClassIdentifier; }
// Membership is decided by the cast, so a description belongs here exactly when it can be used as
// a ZrMetaClass.
bool ZrMetaClassAllSet::Holds(ZrMetaType* desc) const { return desc->Cast2ZrMetaClass() != nullptr; }
int ZrMetaClassAllSet::Get(ZrMetaClass*& desc, long position, ZrSeekMode mode) {
  ZrMetaType* found = nullptr;
  int result = ZrMetaTypeAllSet::Get(found, position, mode);
  // The base Get has already filtered with this extent's Holds, so the cast merely changes the
  // pointer type; null stands for a failed Get.
  desc = found != nullptr ? found->Cast2ZrMetaClass() : nullptr;
  return result;
}

const ZrClassIdentifier& ZrMetaNonPersClassAllSet::GetDescIdentifier() const {
  return ZrMetaNonPersClass::ClassIdentifier;
}
bool ZrMetaNonPersClassAllSet::Holds(ZrMetaType* desc) const { return desc->Cast2ZrMetaNonPersClass() != nullptr; }
int ZrMetaNonPersClassAllSet::Get(ZrMetaNonPersClass*& desc, long position, ZrSeekMode mode) {
  ZrMetaType* found = nullptr;
  int result = ZrMetaTypeAllSet::Get(found, position, mode);
  desc = found != nullptr ? found->Cast2ZrMetaNonPersClass() : nullptr;
  return result;
}

const ZrClassIdentifier& ZrMetaPersClassAllSet::GetDescIdentifier() const { return ZrMetaPersClass::ClassIdentifier; }
bool ZrMetaPersClassAllSet::Holds(ZrMetaType* desc) const { return desc->Cast2ZrMetaPersClass() != nullptr; }
int ZrMetaPersClassAllSet::Get(ZrMetaPersClass*& desc, long position, ZrSeekMode mode) {
  ZrMetaType* found = nullptr;
  int result = ZrMetaTypeAllSet::Get(found, position, mode);
  desc = found != nullptr ? found->Cast2ZrMetaPersClass() : nullptr;
  return result;
}

// ---- Class-id operations

unsigned short ZrMetaClass::MetaClassDesc() { return ZrClassDict::IsMetaClassId(classId_) ? 1 : 0; }
unsigned short ZrMetaClass::UserClassDesc() { return ZrClassDict::IsUserClassId(classId_) ? 1 : 0; }

// An index below a parent path takes the parent's number. Otherwise the class's index descriptions
// are searched by name and the position is returned counting from 1: a match at i = 2 gives 3. A
// null class or an unknown name gives -1.
short ZrIdxEntry::FindIdxDescPos(ZrIndexMP* parent, ZrMetaPersClass* cls) {
  if (parent != nullptr) return parent->GetLogicalIndexNumber();
  if (cls == nullptr) return -1;
  for (long i = 0;; ++i) {
    ZrIndexDesc* desc = nullptr;
    if (cls->GetIdxDesc(desc, i, ZrSTART) != 0 || desc == nullptr) return -1;
    if (desc->GetIndexName() == indexName_) return static_cast<short>(i + 1);
  }
}

void ZrIndexMP::SetClassHandle(ZrMetaClass* desc) { classHandle_ = desc != nullptr ? desc->GetOwnHandle() : nullptr; }

ZrMetaNonPersClass* ZrClassMember::GetLinkedNonPersClass() {
  // Null comes back in three cases: the member has no resolved class handle, the handle has no
  // description, or the description is not a non-persistent class.
  ZrMetaType* desc = resolved_ != nullptr ? resolved_->GetClassDesc() : nullptr;
  return desc != nullptr ? desc->Cast2ZrMetaNonPersClass() : nullptr;
}
