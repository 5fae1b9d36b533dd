// The program data that hands class hooks to the dictionary: a row of an
// application's factory table, and the static descriptions (of a class, of
// its base and of each member) from which the kernel builds the
// descriptions of its own classes. All of it is read-only program data that
// descriptions point to without owning it.
#ifndef ZRFACTAB_H
#define ZRFACTAB_H

#include <cstdint>

class ZrBase;
class ZrClassIdentifier;
class ZrMember;
class ZrMetaType;
class ZrObjId;
class ZrPtr2SurrTuple;

// The byte offset of member `index` of the class named by the identifier
// (the class itself or one of its bases) inside an instance; 0 otherwise.
using ZrOffsetsFunc = int (*)(const ZrClassIdentifier* cls, int, int index, void* object);
// From the address of an instance's ZrObject part to the application object.
using ZrCastFunc = void* (*)(void* object);
// Constructs an instance in `memory` (new memory when null) and returns it.
using ZrMakeFunc = void* (*)(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple, void* memory);
// Destroys an instance; the result is handed on.
using ZrDestroyFunc = void* (*)(void* object);

// Operations a compiled class registers with its description for objects of
// the class held in place (embedded members, elements of sets): each but
// compare works on `count` consecutive objects; with `fill` set every
// destination takes the first source. They have the form of a set's element
// functions, which a set of embedded objects of the class takes from here.
// A null entry is not registered.
struct ZrClassOperations {
  void (*construct)(void* objects, uint32_t count, int flag);
  void (*destruct)(void* objects, uint32_t count, int flag);
  void (*assign)(void* destination, const void* source, uint32_t count, int fill);
  void (*copyConstruct)(void* destination, const void* source, uint32_t count, int fill);
  int (*compare)(const void* left, const void* right);
};
// Makes an empty description (or member description) of one kind.
using ZrMetaMakeFunc = ZrMetaType* (*)(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple);
using ZrMemberMakeFunc = ZrMember* (*)(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple);

// One row of a factory table. A row without identifier ends a run of rows;
// a null next pointer means that the rows go on at the following element
// while the current row has an identifier.
struct ZrFactoryTab {
  const ZrClassIdentifier* classIdentifier;  // null ends a run
  ZrMakeFunc make;
  ZrOffsetsFunc offsets;
  ZrCastFunc cast;
  ZrDestroyFunc destroy;
  uint32_t reserved[5];                       // read by no operation of the dictionary
  uint32_t instanceSize;
  void* containerHandler;                     // application object, usually null
  ZrFactoryTab* next;
};

// The base entry of a static class description.
struct ZrStaticInherit {
  int32_t kind;
  const char* className;                      // null: the class has no base
  const ZrClassIdentifier* classIdentifier;   // may be null
};

// One member of a static class description.
struct ZrStaticMember {
  ZrMemberMakeFunc make;                      // an empty member of the record's kind
  const char* name;
  int32_t accessMethod;                       // 1 by value, 2 by pointer
  int32_t accessSpecifier;
  int32_t storageClass;
  uint32_t modifier;
  const char* linkName;                       // null: none
  char typeId;
  uint32_t elementCount;
};

// A compiled-in class description.
struct ZrStaticClassDesc {
  ZrMetaMakeFunc metaMake;                    // the description object of the right kind
  ZrMakeFunc make;
  ZrOffsetsFunc offsets;
  uint32_t instanceSize;
  const ZrClassIdentifier* classIdentifier;
  const char* name;
  int32_t classType;
  int32_t classAttributes;
  uint32_t memberCount;
  const ZrStaticMember* const* members;
  ZrStaticInherit base;
};

// The empty surrogate tuple that makers receive when nothing is loaded.
extern ZrPtr2SurrTuple* ZrNoSurrTuple;

// The kernel's own factory rows of the persistent classes it makes itself,
// in this order: ZrPersistentFootPrint, ZrCluster, ZrStorage,
// ZrOLEStorage, ZrRight, ZrClassRight, ZrAttributeRight, ZrUser,
// ZrIndividual, ZrGroup, ZrPersistentProperty, ZrPersistentLock,
// ZrCheckOutProperty, ZrDeletedProperty, ZrPersistentWorkspace, then a row
// without identifier. A row's object factory is the class's load
// constructor; ZrPersistentProperty's makes nothing.
ZrFactoryTab* ZrKernelFactoryTab();
// The two rows of the kernel's string sets (no identifier), "ZrStringCSet"
// first, then "ZrStringLSet"; their destroyer deletes the object.
const ZrFactoryTab* ZrKernelStringSetRow(int list);

// The static class identifier of a kernel class numbered from 55 to 99
// (version 0), that of the system class table; null for other numbers and
// for the numbers the table leaves out.
const ZrClassIdentifier* ZrKernelClassIdentifier(unsigned short number);

// The kernel class whose member table answers an offset question about
// `cls` asked of the row of class `own`: `own` itself, or its persistent
// base (ZrStorage for ZrOLEStorage; ZrRight for ZrClassRight and
// ZrAttributeRight; ZrUser for ZrIndividual and ZrGroup;
// ZrPersistentProperty for ZrPersistentLock, ZrCheckOutProperty and
// ZrDeletedProperty) when `cls` names it; 0xFFFF otherwise.
unsigned short ZrKernelOffsetsOwner(unsigned short own, const ZrClassIdentifier* cls);

#endif
