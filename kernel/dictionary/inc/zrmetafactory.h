// Meta factories: small value objects that describe one class, member,
// inheritance entry, set, on-demand reference or index in their constructor
// arguments and make the matching persistent description for a base when
// asked. Tables of factories describe classes in plain constructor calls;
// MakeDefaultTypeDescs builds the default descriptions of the kernel's user,
// rights and storage-cluster classes this way. Factories do not own the
// factories they point to; a made description belongs to the dictionary
// once it is added there.
#ifndef ZRMETAFACTORY_H
#define ZRMETAFACTORY_H

#include <cstdint>

#include "zrobjid.h"
#include "zrobjset.h"
#include "zrstring.h"

class ZrBase;
class ZrClassDict;
class ZrIdxDesc;
class ZrIdxEntry;
class ZrIndexDesc;
class ZrInherit;
class ZrMember;
class ZrMetaType;

// Element kinds of set factories and member kinds of member factories.
const int32_t ZR_FACTORY_ONDEMAND = 1;
const int32_t ZR_FACTORY_NONPERS_CLASS = 2;
const int32_t ZR_FACTORY_PERS_CLASS = 4;
const int32_t ZR_FACTORY_CONTAINER = 8;
// Class attribute bit of a class factory: a non-persistent class.
const int32_t ZR_FACTORY_NONPERSISTENT = 0x2;

class ZrMetaTypeFactory {
 public:
  ZrMetaTypeFactory(const ZrClassId& id, const ZrString& typeName);
  virtual ~ZrMetaTypeFactory();
  // The description of the kind, assigned to `base`, with the factory's
  // class id and type name; null when the factory makes none.
  virtual ZrMetaType* Make(ZrBase* base) = 0;
  // The kind-specific creation: the description, assigned to `base`.
  virtual ZrMetaType* Create(ZrBase* base) = 0;

  // The default descriptions of the kernel's user, rights and cluster
  // classes, added to the dictionary, linked and prepared; nothing when it
  // holds loaded descriptions already.
  static int MakeDefaultTypeDescs(ZrClassDict* dict);

  const ZrClassId& GetClassId() const { return classId_; }
  const ZrString& GetTypeName() const { return typeName_; }

 protected:
  // Make of the concrete factories: Create, then the id and the name.
  ZrMetaType* Finish(ZrMetaType* desc);

  ZrClassId classId_;
  ZrString typeName_;
};

class ZrMetaSetFactory : public ZrMetaTypeFactory {
 public:
  // A set of class elements (type id 100).
  ZrMetaSetFactory(const ZrClassId& id, ZrSetType setType, ZrAccessMethod accessMethod, int32_t elementKind,
                   const ZrString& elementTypeName, const ZrString& setName);
  // A set of basic values: access method 1, kind 0; the element type name
  // is not used.
  ZrMetaSetFactory(const ZrClassId& id, ZrSetType setType, char typeId, const ZrString& elementTypeName,
                   const ZrString& setName);
  ZrMetaType* Make(ZrBase* base) override { return Finish(Create(base)); }
  // Kind 1 an on-demand set of "<element>OnDemand", 2 a set of embedded
  // objects, 4 of persistent objects; basic elements a type set.
  ZrMetaType* Create(ZrBase* base) override;

 private:
  ZrAccessMethod accessMethod_;
  ZrSetType setType_;
  int32_t elementKind_;
  ZrString elementTypeName_;
  char typeId_;
};

class ZrMetaOnDemandFactory : public ZrMetaTypeFactory {
 public:
  // The type name is the target class name followed by "OnDemand".
  ZrMetaOnDemandFactory(const ZrClassId& id, const ZrString& targetName);
  ZrMetaType* Make(ZrBase* base) override { return Finish(Create(base)); }
  ZrMetaType* Create(ZrBase* base) override;

 private:
  ZrString targetName_;
};

class ZrInheritFactory {
 public:
  ZrInheritFactory(int32_t attributes, const ZrString& baseName);
  virtual ~ZrInheritFactory();
  // The entry with the base class name and attribute bit 1.
  virtual ZrInherit* Make(ZrBase* base);

 private:
  int32_t attributes_;
  ZrString baseName_;
};

class ZrMemberFactory {
 public:
  // A class-typed member (type id 100).
  ZrMemberFactory(int32_t accessSpecifier, int32_t storageClass, uint32_t modifier, int32_t memberKind,
                  const ZrString& typeName, int32_t accessMethod, const ZrString& name, uint32_t count);
  // A basic member: access method 1, kind 0, no referenced type.
  ZrMemberFactory(int32_t accessSpecifier, int32_t storageClass, uint32_t modifier, char typeId,
                  const ZrString& name, uint32_t count);
  virtual ~ZrMemberFactory();
  // The member of the kind; null for a class-typed member of an unknown
  // kind.
  virtual ZrMember* Make(ZrBase* base);

 private:
  ZrString name_;
  int32_t accessMethod_;
  int32_t accessSpecifier_;
  int32_t storageClass_;
  uint32_t modifier_;
  uint32_t count_;
  int32_t memberKind_;
  ZrString typeName_;
  char typeId_;
};

class ZrIndexMemberFactory {
 public:
  // `names` holds `count` path components (not owned).
  ZrIndexMemberFactory(uint16_t count, const ZrString* names, uint16_t significance);
  virtual ~ZrIndexMemberFactory();
  // One component: a member entry; more: a chain of class entries ending in
  // a member entry. The first entry of the chain.
  virtual ZrIdxEntry* Make(ZrBase* base);

 private:
  uint16_t count_;
  const ZrString* names_;
  uint16_t significance_;
};

class ZrIndexFactory {
 public:
  ZrIndexFactory(const ZrString& indexName, const ZrString& serviceName, uint16_t count,
                 ZrIndexMemberFactory* const* members);
  virtual ~ZrIndexFactory();
  // A new index description on the factory's definition, which the first
  // call makes (every further description holds one more link on it).
  virtual ZrIndexDesc* Make(ZrBase* base);

  ZrIdxDesc* GetIdxDesc() const { return idxDesc_; }

 private:
  ZrString indexName_;
  ZrString serviceName_;
  uint16_t count_;
  ZrIndexMemberFactory* const* members_;
  ZrIdxDesc* idxDesc_ = nullptr;  // owned by the descriptions made
};

class ZrClassFactory : public ZrMetaTypeFactory {
 public:
  ZrClassFactory(const ZrClassId& id, int32_t attributes, int32_t classType, const ZrString& name, int32_t flags,
                 uint16_t inheritCount, ZrInheritFactory* const* inherits, uint16_t memberCount,
                 ZrMemberFactory* const* members, uint16_t indexCount, ZrIndexFactory* const* indexes);
  ZrMetaType* Make(ZrBase* base) override { return Finish(Create(base)); }
  // Attribute bit 2: an embedded class (the index factories unused), else
  // a persistent class with the indexes; then bases and members in order.
  ZrMetaType* Create(ZrBase* base) override;

 private:
  int32_t attributes_;
  int32_t classType_;
  int32_t flags_;
  uint16_t inheritCount_;
  ZrInheritFactory* const* inherits_;
  uint16_t memberCount_;
  ZrMemberFactory* const* members_;
  uint16_t indexCount_;
  ZrIndexFactory* const* indexes_;
};

#endif
