// The class dictionary ZrClassDict, a base that holds a schema, and the
// master dictionary ZrMasterDict over several dictionaries, as far as the
// process root and the meta model reach them: the kind tests, the casts,
// the master of a dictionary, its factory table and generic access, the
// class-number ranges, and the lookups that handles, members and class
// descriptions call. The class lists and the lookups themselves join these
// classes with the dictionary layer; until then the lookups answer -2999.
#ifndef ZRCLASSDICT_H
#define ZRCLASSDICT_H

#include "zrbase.h"
#include "zrlinkerr.h"

class ZrAllSet;
class ZrMetaClass;
class ZrMetaType;
class ZrMetaTypeHandle;
struct ZrFactoryTab;

class ZrClassDict : public ZrBase {
 public:
  ZrClassDict();
  ~ZrClassDict() override;

  unsigned short IsDictionary() override;
  ZrClassDict* cast2ZrClassDict() override;

  // ---- Operations the dictionary adds, in their relative order.
  // The handle of exactly that class id, registered when there is none.
  virtual int GetHandle(ZrMetaTypeHandle*& handle, const ZrClassId& id);
  // A description by name (loaded and prepared).
  virtual int Get(ZrMetaType** desc, const ZrString& name);
  // The class id that the handle stands for: the one kept in the handle.
  virtual const ZrClassId& GetUniqueOfHandle(const ZrMetaTypeHandle& handle);
  // Resolves a class by name and id: with `id` set by the id (exact: number
  // and version, else the number alone), else by the name, writing the id.
  virtual int ResolveClassName(ZrMetaType*& desc, ZrClassId& id, const ZrString& name,
                               unsigned short exact);
  // The master dictionary this dictionary belongs to, or null.
  virtual ZrMasterDict* GetMasterDict();
  // Names the class-list entry of the handle's class after its description.
  virtual int UnloadHandle(ZrMetaTypeHandle* handle);
  // The application's factory table, null (or the generic marker) without.
  virtual ZrFactoryTab* GetFactoryTab();
  // The extent of all descriptions of the dictionary.
  virtual int GetMetaTypeSet(ZrAllSet*& set);

  // The errors of the dictionary's links, kept until cleared.
  ZrLinkErrorMgr* GetLinkErrorMgr() { return &linkErrors_; }

  // Whether the dictionary was opened with factory tables.
  unsigned short UsesFactory() const { return usesFactory_; }
  // The fixed address that stands for "no factory table".
  static ZrFactoryTab* GenericMarker();
  // No factory table (null or the generic marker).
  unsigned short IsGeneric() const;
  // Generic, or generic access allowed (flag bit 0).
  unsigned short AllowsGenericAccess() const;
  void AllowGenericAccess() { flags_ |= 0x1; }

  // ---- Class-number ranges.
  static unsigned short IsUserClassId(const ZrClassId& id) { return IsUserClassNumber(id.number); }
  static unsigned short IsUserClassNumber(uint16_t number) { return number >= 100 && number <= 65300; }
  static unsigned short IsODMGClassId(const ZrClassId& id) { return id.number >= 65501 && id.number != 0xFFFF; }

 protected:
  unsigned short usesFactory_ = 0;
  ZrFactoryTab* factoryTab_ = nullptr;  // not owned
  unsigned short flags_ = 0;
  ZrLinkErrorMgr linkErrors_;
};

class ZrMasterDict : public ZrClassDict {
 public:
  ZrMasterDict();
  ~ZrMasterDict() override;

  unsigned short IsMasterDict() override;
  ZrMasterDict* cast2ZrMasterDict() override;
  // Adds the derived classes that the master's class mapping lists for the
  // class to its derived list.
  virtual int AppendDerivedClasses(ZrMetaClass* cls);
};

#endif
