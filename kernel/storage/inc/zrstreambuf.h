// The typed stream through which an application's container handler writes
// and reads the value of one of its basic types, checked against the type
// id of the basic type description; also the handler interface itself and
// the hooks through which loading and storing reach the object manager and
// the object space.
#ifndef ZRSTREAMBUF_H
#define ZRSTREAMBUF_H

#include <cstdint>

#include "zrstring.h"

class ZrBase;
class ZrBuffer;
class ZrMetaBasicType;
class ZrMetaType;
class ZrObject;
class ZrObjId;
class ZrRef;
class ZrTransactionResource;

using ZrBoolean = unsigned char;

class ZrStreamBuffer;

// The application's container handler, in slot order; slots 0, 4 and 8
// are not used by the kernel.
class ZrContainerHandler {
 public:
  virtual ~ZrContainerHandler() = default;
  virtual int StoreValue(ZrMetaType* desc, void* value, ZrStreamBuffer* stream) = 0;
  virtual int LoadValue(ZrMetaType* desc, void* value, ZrStreamBuffer* stream) = 0;
  virtual int GetElement(ZrMetaType* desc, void* container, unsigned long index, void*& element) = 0;
  virtual int Slot4() { return 0; }
  virtual int NewElement(ZrMetaType* desc, void* container, void*& element) = 0;
  virtual int InsertElement(ZrMetaType* desc, void* container, void* element) = 0;
  virtual int AnnounceCount(ZrMetaType* desc, void* container, unsigned long count) = 0;
  virtual int Slot8() { return 0; }
  virtual int Bind(ZrMetaType* desc, void* container, ZrBase* base) = 0;
  virtual int GetCount(ZrMetaType* desc, void* container, unsigned long& count) = 0;
  virtual int Empty(ZrMetaType* desc, void* container) = 0;
};

class ZrStreamBuffer {
 public:
  ZrStreamBuffer(ZrBuffer* buffer, ZrMetaBasicType* desc) : buffer_(buffer), desc_(desc) {}
  ZrStreamBuffer(const ZrStreamBuffer&) = default;
  ~ZrStreamBuffer() = default;

  // -2037 unless the description's type fits the value.
  int Put(const ZrString& value);
  int FlushedPut(const ZrString& value);
  int Put(ZrBoolean value);
  int FlushedPut(ZrBoolean value);
  // A byte block as one blob (type 18); Put of bytes is not offered (-2999).
  int FlushedPut(const unsigned char* bytes, unsigned long length);
  int Put(const unsigned char* bytes, unsigned long length);
  int Put(const unsigned short* text);
  int FlushedPut(const unsigned short* text);
  int Flush() { return 0; }
  int Get(ZrString& value);
  int Get(ZrBoolean& value);
  // `length` is the capacity of `bytes`; a longer blob copies nothing,
  // sets length to the blob's length and answers -2002.
  int Get(unsigned char* bytes, unsigned long& length);
  // The stored length of the blob at the buffer's position (type 18 only).
  int GetLen(unsigned long& length);

 private:
  char TypeId() const;

  ZrBuffer* buffer_;        // not owned
  ZrMetaBasicType* desc_;   // not owned
};

// How loading reaches the object manager (ZrMgr::Get with no lock and no
// watch): the object a reference names, loaded through the resource. The
// bucket registry's load once the registry installs it, -2999 before.
using ZrObjectGetFunc = int (*)(ZrObject** out, ZrRef& ref, ZrBase* base, ZrTransactionResource* resource,
                                int flags);
// Installs a loader; returns the previous one.
ZrObjectGetFunc ZrSetObjectGet(ZrObjectGetFunc get);
// The bucket registry's load, used while no loader is installed.
void ZrSetRegistryObjectGet(ZrObjectGetFunc get);
int ZrGetObject(ZrObject** out, ZrRef& ref, ZrBase* base, ZrTransactionResource* resource, int flags);

// The object manager's object of a reference when it is in memory
// (ZrMgr::FindObjectIfInMemory), with one link the caller gives back;
// null when it is not (always, until the object manager installs its own).
using ZrObjectInMemoryFunc = ZrObject* (*)(const ZrRef& ref, ZrBase* base);
ZrObjectInMemoryFunc ZrSetObjectInMemory(ZrObjectInMemoryFunc find);
ZrObject* ZrFindObjectIfInMemory(const ZrRef& ref, ZrBase* base);

// The object id that a resource's object space maps a not yet final id to
// (ZrObjectSpace::nts_IsInList under the space's lock): 1 and `mapped`, or
// 0 when it maps none (always, until the object space installs its own).
using ZrObjectIdMapFunc = int (*)(ZrTransactionResource* resource, const ZrObjId& id, ZrObjId& mapped);
ZrObjectIdMapFunc ZrSetObjectIdMap(ZrObjectIdMapFunc map);
int ZrMapObjectId(ZrTransactionResource* resource, const ZrObjId& id, ZrObjId& mapped);

#endif
