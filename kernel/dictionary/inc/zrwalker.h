// The object walker and the buffer walker. Given a class description and an
// object in memory, ZrObjectWalker visits every member value of the object:
// it descends into embedded objects, arrays, sets, on-demand references and
// pointed persistent objects and offers each basic value to HandleBaseType.
// ZrBufferWalker does the same over the stored image of an object. The
// descriptions and members dispatch to the handler of their kind (their
// ApplyWalker, ApplyBuffer and ApplyBufferWalker). Derived walkers override
// the handlers they need; the walkers keep no record of visited objects.
// Also the visitors of a class's member parameters and index member paths.
// Virtual operations keep their slot order.
#ifndef ZRWALKER_H
#define ZRWALKER_H

#include <cstdint>

#include "zrfunctor.h"

class ZrBuffer;
class ZrIndexMP;
class ZrMemberParam;
class ZrObject;
class ZrObjectSet;
class ZrOnDemand;
class ZrPersClassBuffer;
class ZrSet;
class ZrTypeMgr;

// The member range that walks every member parameter.
const uint16_t ZR_WALK_ALL_START = 0;
const uint16_t ZR_WALK_ALL_END = 0xFFFF;

class ZrObjectWalker {
 public:
  // `types` is not owned; without one, sets of basic values are skipped.
  explicit ZrObjectWalker(ZrTypeMgr* types = nullptr);
  // Walkers are not copied (asserts in development builds).
  ZrObjectWalker(const ZrObjectWalker& other);
  ZrObjectWalker& operator=(const ZrObjectWalker&) = delete;

  // ---- Virtual operations in slot order: 0 go on, negative an error
  // (-2002 a missing argument).
  virtual ~ZrObjectWalker();
  // The member parameters of the outermost class that are walked: start
  // inclusive, end exclusive.
  virtual int SetRange(unsigned short start, unsigned short end);
  // The object's part of a persistent class, walked; -2002 when the class
  // is not persistent.
  virtual int operator()(ZrMetaClass* cls, ZrObject* object);
  virtual int operator()(ZrMetaClass* cls, void* address);
  // One member value: arrays element by element, else the member's
  // dispatch.
  virtual int HandleMember(void* address, ZrMember* member);
  virtual int HandleArrayElement(void* address, ZrMember* member, unsigned long index);
  // 0.
  virtual int HandleBaseType(void* address, char type, unsigned long count);
  virtual int HandleZrObjectPtr(ZrObject** object, ZrMetaPersClass* cls);
  virtual int HandleEmbeddedObject(void* address, ZrMetaClass* cls);
  virtual int HandleOnDemand(ZrOnDemand* reference, ZrMetaOnDemand* desc);
  virtual int HandleTypeSet(ZrSet* set, ZrMetaTypeSet* desc);
  virtual int HandleNonPersClassSet(ZrSet* set, ZrMetaNonPersClassSet* desc);
  virtual int HandlePersClassSet(ZrObjectSet* set, ZrMetaPersClassSet* desc);
  // The on-demand set is reached as the object set that holds it.
  virtual int HandleOnDemandSet(ZrObjectSet* set, ZrMetaOnDemandSet* desc);
  virtual int HandlePersContainer(ZrObject* container, ZrMetaPersContainer* desc);

  ZrTypeMgr* GetTypeMgr() const { return types_; }
  unsigned short GetRangeStart() const { return rangeStart_; }
  unsigned short GetRangeEnd() const { return rangeEnd_; }

 protected:
  ZrTypeMgr* types_;
  uint16_t rangeStart_ = ZR_WALK_ALL_START;
  uint16_t rangeEnd_ = ZR_WALK_ALL_END;
};

// The walker over a stored object image. The handlers after operator()
// take the buffer, a description and an element count. The base walker
// reads every value through the buffer and so verifies that the image can
// be read: a value that cannot be read answers -2025, a description that is
// not linked -2006. Derived walkers inspect or copy the values.
class ZrBufferWalker {
 public:
  // `types` is not owned; without one, sets of basic values are skipped
  // and the other values are read with the buffer's own type manager.
  explicit ZrBufferWalker(ZrTypeMgr* types = nullptr) : types_(types) {}
  ZrBufferWalker(const ZrBufferWalker& other);
  ZrBufferWalker& operator=(const ZrBufferWalker&) = delete;

  // ---- Virtual operations in slot order.
  virtual ~ZrBufferWalker();
  virtual int SetRange(unsigned short start, unsigned short end);
  // The record's class walked: ApplyPersClassBuffer.
  virtual int operator()(ZrMetaPersClass* cls, ZrPersClassBuffer* buffer);
  // The buffer stands at the member; `position` is the positioning result
  // (a negative one is returned unchanged).
  virtual int HandleMember(ZrBuffer* buffer, ZrMember* member, int position);
  virtual int HandleArrayElement(ZrBuffer* buffer, ZrMember* member, unsigned long index);
  virtual int HandleBaseType(ZrBuffer* buffer, char type, unsigned long count);
  virtual int HandleZrObjectPtr(ZrBuffer* buffer, ZrMetaPersClass* cls, unsigned long count);
  virtual int HandleEmbeddedObject(ZrBuffer* buffer, ZrMetaClass* cls, unsigned long count);
  virtual int HandleOnDemand(ZrBuffer* buffer, ZrMetaOnDemand* desc, unsigned long count);
  virtual int HandleTypeSet(ZrBuffer* buffer, ZrMetaTypeSet* desc, unsigned long count);
  virtual int HandleNonPersClassSet(ZrBuffer* buffer, ZrMetaNonPersClassSet* desc, unsigned long count);
  virtual int HandlePersClassSet(ZrBuffer* buffer, ZrMetaPersClassSet* desc, unsigned long count);
  virtual int HandleOnDemandSet(ZrBuffer* buffer, ZrMetaOnDemandSet* desc, unsigned long count);
  virtual int HandleContainerSet(ZrBuffer* buffer, ZrMetaContainerSet* desc, unsigned long count);
  virtual int HandlePersContainer(ZrBuffer* buffer, ZrMetaPersContainer* desc, unsigned long count);
  // The elements of a persistent container, behind its class image.
  virtual int HandleBasicContainer(ZrBuffer* buffer, ZrMetaPersContainer* desc);
  // Reads one element count (a 32-bit word) into `count`.
  virtual int HandleSetNum(ZrBuffer* buffer, uint32_t& count);

  ZrTypeMgr* GetTypeMgr() const { return types_; }
  unsigned short GetRangeStart() const { return rangeStart_; }
  unsigned short GetRangeEnd() const { return rangeEnd_; }
  // The buffer of the member being dispatched (ApplyBufferWalker).
  ZrBuffer* GetCurrentBuffer() const { return current_; }
  void SetCurrentBuffer(ZrBuffer* buffer) { current_ = buffer; }

 protected:
  ZrTypeMgr* types_;
  uint32_t word_ = 0;
  uint16_t rangeStart_ = ZR_WALK_ALL_START;
  uint16_t rangeEnd_ = ZR_WALK_ALL_END;
  ZrBuffer* current_ = nullptr;
};

// The visitor of a class's member parameters (VisitMemberParams): the
// parameter being visited is set before operator() gets its member.
class ZrMemberParamVisitor : public ZrMemberFunctor {
 public:
  ZrMemberParam* current = nullptr;
};

// The visitor of a persistent class's index member paths (VisitIndexMPs):
// the path being visited is set before operator() gets the entry that made
// it.
class ZrIndexMPVisitor : public ZrIdxEntryFunctor {
 public:
  ZrIndexMP* current = nullptr;
};

#endif
