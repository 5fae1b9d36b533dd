// The kernel's own factory rows: one per persistent kernel class that the
// kernel instantiates, the two string-set rows, the static class
// identifiers of the kernel classes (from the system class table) and the member offset functions of the
// rows. The object factories and member tables are those of the kernel
// classes themselves; a class that is not part of this build yet leaves its
// factory null and its member table empty, so that its offsets answer 0.
#include "zrfactab.h"

#include <new>

#include "zrcluster.h"
#include "zrfootprint.h"
#include "zrobject.h"
#include "zrsysclass.h"
#include "zrstorage.h"
#include "zrsysclassids.h"
#include "zruser.h"

ZrPtr2SurrTuple* ZrNoSurrTuple = nullptr;

namespace {

// Kernel class numbers (version 0).
enum : unsigned short {
  kPersistentWorkspace = 60,
  kDeletedProperty = 62,
  kCheckOutProperty = 64,
  kPersistentLock = 66,
  kPersistentProperty = 69,
  kGroup = 73,
  kIndividual = 75,
  kUser = 79,
  kAttributeRight = 85,
  kClassRight = 86,
  kRight = 89,
  kOLEStorage = 93,
  kStorage = 95,
  kCluster = 98,
  kPersistentFootPrint = 99,
};

const unsigned short kFirstKernelClass = 55;
const unsigned short kLastKernelClass = 99;

// The persistent base of a kernel class whose members an object of the
// class also holds; 0xFFFF for none.
unsigned short PersistentBase(unsigned short number) {
  switch (number) {
    case kOLEStorage: return kStorage;
    case kClassRight:
    case kAttributeRight: return kRight;
    case kIndividual:
    case kGroup: return kUser;
    case kPersistentLock:
    case kCheckOutProperty:
    case kDeletedProperty: return kPersistentProperty;
    default: return 0xFFFF;
  }
}

// The stored reference of a foot print, its one member.
int FootPrintOffset(int index) {
  static const ZrPersistentFootPrint sample;
  return index == 0 ? static_cast<int>(reinterpret_cast<const char*>(&sample.newRef) -
                                       reinterpret_cast<const char*>(&sample))
                    : 0;
}

// The member positions a class declares itself: those of the users,
// rights, foot prints, workspace records, persistent properties, clusters
// and storages; none for the classes whose in-memory layout is not part of
// the build.
int OwnMemberOffset(unsigned short owner, int index) {
  switch (owner) {
    case kUser: return ZrUser::MemberOffset(index);
    case kIndividual: return ZrIndividual::MemberOffset(index);
    case kGroup: return ZrGroup::MemberOffset(index);
    case kRight: return ZrRight::MemberOffset(index);
    case kAttributeRight: return ZrAttributeRight::MemberOffset(index);
    case kPersistentFootPrint: return FootPrintOffset(index);
    case kPersistentWorkspace: return ZrPersistentWorkspace::MemberOffset(index);
    case kPersistentProperty: return ZrPersistentProperty::MemberOffset(index);
    case kPersistentLock: return ZrPersistentLock::MemberOffset(index);
    case kCluster: return ZrCluster::MemberOffset(index);
    case kStorage: return ZrStorage::MemberOffset(index);
    case kCheckOutProperty: return ZrCheckOutProperty::MemberOffset(index);
    default: return 0;
  }
}

// The load constructors of the user, right, workspace record, property,
// cluster and storage classes.
template <typename Class>
void* Make(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry, void* memory) {
  return memory != nullptr ? new (memory) Class(base, id, entry) : new Class(base, id, entry);
}

template <unsigned short Own>
int KernelOffsets(const ZrClassIdentifier* cls, int, int memberIndex, void*) {
  unsigned short owner = ZrKernelOffsetsOwner(Own, cls);
  return owner == 0xFFFF ? 0 : OwnMemberOffset(owner, memberIndex);
}

// ZrPersistentProperty is never made on its own.
void* MakeNothing(ZrBase*, ZrObjId*, ZrPtr2SurrTuple*&, void*) { return nullptr; }

void* DeleteObject(void* object) {
  delete static_cast<ZrObject*>(object);
  return nullptr;
}

template <unsigned short Number>
ZrFactoryTab Row(ZrMakeFunc make = nullptr, uint32_t size = 0) {
  return {ZrKernelClassIdentifier(Number), make, KernelOffsets<Number>, nullptr, nullptr, {0, 0, 0, 0, 0}, size,
          nullptr, nullptr};
}

ZrFactoryTab* KernelRows() {
  static ZrFactoryTab rows[] = {
      Row<kPersistentFootPrint>(Make<ZrPersistentFootPrint>, sizeof(ZrPersistentFootPrint)),
      Row<kCluster>(Make<ZrCluster>, sizeof(ZrCluster)),
      Row<kStorage>(Make<ZrStorage>, sizeof(ZrStorage)),
      Row<kOLEStorage>(Make<ZrOLEStorage>, sizeof(ZrOLEStorage)),
      Row<kRight>(),
      Row<kClassRight>(Make<ZrClassRight>, sizeof(ZrClassRight)),
      Row<kAttributeRight>(Make<ZrAttributeRight>, sizeof(ZrAttributeRight)),
      Row<kUser>(),
      Row<kIndividual>(Make<ZrIndividual>, sizeof(ZrIndividual)),
      Row<kGroup>(Make<ZrGroup>, sizeof(ZrGroup)),
      Row<kPersistentProperty>(MakeNothing),
      Row<kPersistentLock>(Make<ZrPersistentLock>, sizeof(ZrPersistentLock)),
      Row<kCheckOutProperty>(Make<ZrCheckOutProperty>, sizeof(ZrCheckOutProperty)),
      Row<kDeletedProperty>(Make<ZrDeletedProperty>, sizeof(ZrDeletedProperty)),
      Row<kPersistentWorkspace>(Make<ZrPersistentWorkspace>, sizeof(ZrPersistentWorkspace)),
      {nullptr, nullptr, nullptr, nullptr, nullptr, {0, 0, 0, 0, 0}, 0, nullptr, nullptr},
  };
  return rows;
}

// The string sets' makers join with the kernel's transient sets.
const ZrFactoryTab stringSetRows[] = {
    {nullptr, nullptr, nullptr, nullptr, DeleteObject, {0, 0, 0, 0, 0}, 0, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, DeleteObject, {0, 0, 0, 0, 0}, 0, nullptr, nullptr}};

}  // namespace

ZrFactoryTab* ZrKernelFactoryTab() { return KernelRows(); }
const ZrFactoryTab* ZrKernelStringSetRow(int list) { return &stringSetRows[list != 0 ? 1 : 0]; }

const ZrClassIdentifier* ZrKernelClassIdentifier(unsigned short number) {
  // The kernel's one system class table holds them.
  if (number < kFirstKernelClass || number > kLastKernelClass) return nullptr;
  return ZrSystemClassIdentifier(number);
}

unsigned short ZrKernelOffsetsOwner(unsigned short own, const ZrClassIdentifier* cls) {
  if (cls == nullptr) return 0xFFFF;
  const unsigned short asked = cls->GetLocalClassId().number;
  if (asked == own) return own;
  const unsigned short base = PersistentBase(own);
  return base != 0xFFFF && asked == base ? base : 0xFFFF;
}
