// The canonical memory operations: constructing, destroying, copying,
// assigning and clearing blocks that hold instances of a described type in
// canonical form, by walking the description with one walker per operation.
// Each operation treats the block as `count` consecutive instances stepped by
// the type's object size and stops at the first error. A set operation that
// fails inside a walker (append, seek, get, put) is reported as an assertion
// with source "zrcanon"; when the report returns, the walker stops with -2030
// for a failed append and -2099 for the others.
#ifndef ZRCANONOPS_H
#define ZRCANONOPS_H

#include "zrwalker.h"

class ZrBase;
class ZrMetaType;
class ZrTransactionResource;

int CanonicConstructor(ZrBase* base, ZrMetaType* type, void* block, unsigned long count);
// The same for a zero-filled block: values whose constructed form is all
// zero bytes are left as they are.
int CanonicConstructZeroFilled(ZrBase* base, ZrMetaType* type, void* block, unsigned long count);
int CanonicDestructor(ZrBase* base, ZrMetaType* type, void* block, unsigned long count);
int CanonicCopyConstructor(ZrBase* base, ZrMetaType* type, void* destination, void* source, unsigned long count,
                           int sameSource);
int CanonicAssignment(ZrBase* base, ZrMetaType* type, void* destination, void* source, unsigned long count,
                      int sameSource);
int CanonicClearer(ZrBase* base, ZrMetaType* type, void* block, unsigned long count);

// The type manager of a base, the default one without.
ZrTypeMgr* ZrCanonicTypeMgr(ZrBase* base);

// One element of a set set up for an element class, by the canonical
// operation that stands for a function the class did not register. A
// constructed or copied element's bytes are zero-filled first. 0, -2002
// without a class or element, or the walker's code.
enum ZrCanonicElementOp { ZrCanonicElementConstruct, ZrCanonicElementDestruct, ZrCanonicElementAssign,
                          ZrCanonicElementCopy };
int ZrCanonicElement(ZrCanonicElementOp op, ZrBase* base, ZrMetaType* elementType, void* target, const void* source);

class ZrCanonicConstructor : public ZrObjectWalker {
 public:
  explicit ZrCanonicConstructor(ZrBase* base);
  int HandleMember(void* address, ZrMember* member) override;
  int HandleBaseType(void* address, char type, unsigned long count) override;
  int HandleZrObjectPtr(ZrObject** object, ZrMetaPersClass* cls) override;
  int HandleEmbeddedObject(void* address, ZrMetaClass* cls) override;
  int HandleOnDemand(ZrOnDemand* reference, ZrMetaOnDemand* desc) override;
  int HandleTypeSet(ZrSet* set, ZrMetaTypeSet* desc) override;
  int HandleNonPersClassSet(ZrSet* set, ZrMetaNonPersClassSet* desc) override;
  int HandlePersClassSet(ZrObjectSet* set, ZrMetaPersClassSet* desc) override;
  int HandleOnDemandSet(ZrObjectSet* set, ZrMetaOnDemandSet* desc) override;
  int HandlePersContainer(ZrObject* container, ZrMetaPersContainer* desc) override;

 private:
  ZrBase* base_;
};

class ZrCanonicDestructor : public ZrObjectWalker {
 public:
  explicit ZrCanonicDestructor(ZrBase* base);
  int HandleMember(void* address, ZrMember* member) override;
  int HandleBaseType(void* address, char type, unsigned long count) override;
  int HandleZrObjectPtr(ZrObject** object, ZrMetaPersClass* cls) override;
  int HandleEmbeddedObject(void* address, ZrMetaClass* cls) override;
  int HandleOnDemand(ZrOnDemand* reference, ZrMetaOnDemand* desc) override;
  int HandleTypeSet(ZrSet* set, ZrMetaTypeSet* desc) override;
  int HandleNonPersClassSet(ZrSet* set, ZrMetaNonPersClassSet* desc) override;
  int HandlePersClassSet(ZrObjectSet* set, ZrMetaPersClassSet* desc) override;
  int HandleOnDemandSet(ZrObjectSet* set, ZrMetaOnDemandSet* desc) override;
  int HandlePersContainer(ZrObject* container, ZrMetaPersContainer* desc) override;
  // Clears the transient set and destroys it as the set kind says.
  virtual int DisposeSet(ZrSet* set, int setType);

 private:
  ZrBase* base_;
};

// Copies and assignments write each member at the source member's offset in
// the destination block.
class ZrCanonicAssignment : public ZrObjectWalker {
 public:
  ZrCanonicAssignment(ZrBase* base, void* destination, void* source);
  int HandleMember(void* address, ZrMember* member) override;
  int HandleBaseType(void* address, char type, unsigned long count) override;
  int HandleZrObjectPtr(ZrObject** object, ZrMetaPersClass* cls) override;
  int HandleEmbeddedObject(void* address, ZrMetaClass* cls) override;
  int HandleOnDemand(ZrOnDemand* reference, ZrMetaOnDemand* desc) override;
  int HandleTypeSet(ZrSet* set, ZrMetaTypeSet* desc) override;
  int HandleNonPersClassSet(ZrSet* set, ZrMetaNonPersClassSet* desc) override;
  int HandlePersClassSet(ZrObjectSet* set, ZrMetaPersClassSet* desc) override;
  int HandleOnDemandSet(ZrObjectSet* set, ZrMetaOnDemandSet* desc) override;
  int HandlePersContainer(ZrObject* container, ZrMetaPersContainer* desc) override;

 protected:
  // The destination of a source address.
  void* Target(const void* source) const {
    return static_cast<char*>(destination_) + (static_cast<const char*>(source) - static_cast<char*>(source_));
  }
  // Copy construction: the destination member is built before it is filled.
  virtual bool Constructs() const { return false; }
  int CopySetElements(ZrSet* destination, ZrSet* source, ZrMetaType* elementClass, char type);

  ZrBase* base_;
  void* destination_;
  void* source_;
};

class ZrCanonicCopyConstructor : public ZrCanonicAssignment {
 public:
  ZrCanonicCopyConstructor(ZrBase* base, void* destination, void* source);
  int HandleBaseType(void* address, char type, unsigned long count) override;
  int HandleZrObjectPtr(ZrObject** object, ZrMetaPersClass* cls) override;
  int HandleOnDemand(ZrOnDemand* reference, ZrMetaOnDemand* desc) override;
  int HandleTypeSet(ZrSet* set, ZrMetaTypeSet* desc) override;
  int HandleNonPersClassSet(ZrSet* set, ZrMetaNonPersClassSet* desc) override;
  int HandlePersClassSet(ZrObjectSet* set, ZrMetaPersClassSet* desc) override;
  int HandleOnDemandSet(ZrObjectSet* set, ZrMetaOnDemandSet* desc) override;
  int HandlePersContainer(ZrObject* container, ZrMetaPersContainer* desc) override;

 protected:
  bool Constructs() const override { return true; }
};

class ZrCanonicClearer : public ZrObjectWalker {
 public:
  explicit ZrCanonicClearer(ZrBase* base);
  int HandleMember(void* address, ZrMember* member) override;
  int HandleBaseType(void* address, char type, unsigned long count) override;
  int HandleZrObjectPtr(ZrObject** object, ZrMetaPersClass* cls) override;
  int HandleEmbeddedObject(void* address, ZrMetaClass* cls) override;
  int HandleOnDemand(ZrOnDemand* reference, ZrMetaOnDemand* desc) override;
  int HandleTypeSet(ZrSet* set, ZrMetaTypeSet* desc) override;
  int HandleNonPersClassSet(ZrSet* set, ZrMetaNonPersClassSet* desc) override;
  int HandlePersClassSet(ZrObjectSet* set, ZrMetaPersClassSet* desc) override;
  int HandleOnDemandSet(ZrObjectSet* set, ZrMetaOnDemandSet* desc) override;
  int HandlePersContainer(ZrObject* container, ZrMetaPersContainer* desc) override;
  // Clears the transient set.
  virtual int DisposeSet(ZrSet* set, int setType);

 private:
  ZrBase* base_;
};

#endif
