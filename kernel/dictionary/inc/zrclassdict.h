// The class dictionary ZrClassDict, a base that holds a schema, and the
// master dictionary ZrMasterDict over several dictionaries, as far as the
// process root and the meta model reach them: the kind tests, the casts,
// the master of a dictionary, its factory table and generic access, the
// class-number ranges, and the lookups that handles, members and class
// descriptions call. The class lists and the lookups themselves join these
// classes with the dictionary layer. The dictionary holds two class lists:
// the system list (numbers below 100, not shared) and the class list of
// its stored descriptions (shared); lookups ask the class list first.
#ifndef ZRCLASSDICT_H
#define ZRCLASSDICT_H

#include "zrbase.h"
#include "zrlinkerr.h"

class ZrAllSet;
class ZrMetaClass;
class ZrMetaClasses;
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

  // ---- Lookups: the class list first, then the system class list; -2003
  // when neither has the class.
  // The handle of the class's current version.
  int GetClassDesc(ZrMetaTypeHandle*& handle, unsigned long number);
  // The handle of its newest version.
  int GetNewestVersion(ZrMetaTypeHandle*& handle, unsigned long number);
  // By class name; "__ZrNoLink" answers 0 with a null handle.
  int GetClassDesc(ZrMetaTypeHandle*& handle, const ZrString& name);
  // Exactly that number and version; nothing is registered.
  int FindHandle(ZrMetaTypeHandle*& handle, const ZrClassId& id);
  // The handle `step` places along the chain of the class-list entry at
  // `position` (from its newest version); -2005 past the entries or chain.
  int Get(ZrMetaTypeHandle*& handle, unsigned long position, unsigned short step);
  // The same lookups answering the prepared description: by the number
  // alone (the current version), the newest version, exactly that id.
  int GetDesc(ZrMetaType*& desc, const ZrClassId& id);
  int GetDesc(ZrMetaType*& desc, unsigned long number);
  int GetNewestDesc(ZrMetaType*& desc, unsigned long number);
  int FindDesc(ZrMetaType*& desc, const ZrClassId& id);
  // The class id a new description receives: a new version of a given
  // number, else the next free user class number with version 0.
  int NewClassId(ZrClassId& out, const ZrClassId& given);

  ZrMetaClasses* GetClassList() { return classes_; }
  ZrMetaClasses* GetSystemClassList() { return systemClasses_; }
  // Handles registered by GetHandle.
  unsigned long GetRegisteredHandles() const { return registeredHandles_; }
  // Flag bit 1: the application classes are open.
  unsigned short AreApplicationClassesOpen() const { return (flags_ & 0x2) != 0; }

  // Splits "class@schema": -2803 without "@", -2002 with "@" at either end.
  static int SplitClassName(const ZrString& qualified, ZrString& name, ZrString& schema);
  // One of the kernel's classes that are never stored.
  static unsigned short IsTransientClass(const ZrString& name);
  // A user class of this dictionary: from 40 in a dictionary of the oldest
  // format (first version word 0), else the user and ODMG ranges.
  unsigned short UserClass(ZrMetaType* desc);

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
  // Up to ZrParameterSet (54): the meta classes and basic persistent ones.
  static unsigned short IsMetaClassId(const ZrClassId& id) { return id.number <= 54; }
  // ZrGroupOnDemandCSet (71) to ZrRight (89): users, groups and rights.
  static unsigned short IsInternalClassId(const ZrClassId& id) { return id.number >= 71 && id.number <= 89; }
  static unsigned short IsJavaClassId(const ZrClassId& id) { return id.number >= 65311 && id.number <= 65500; }
  static unsigned short IsToolClassId(const ZrClassId& id) {
    return !IsUserClassId(id) && !IsInternalClassId(id) && id.number > 54;
  }

 protected:
  unsigned short usesFactory_ = 0;
  ZrFactoryTab* factoryTab_ = nullptr;  // not owned
  unsigned short flags_ = 0;
  ZrLinkErrorMgr linkErrors_;
  ZrMetaClasses* systemClasses_;  // owned
  ZrMetaClasses* classes_;        // owned
  unsigned long registeredHandles_ = 0;

 private:
  ZrClassDict(const ZrClassDict&) = delete;
  ZrClassDict& operator=(const ZrClassDict&) = delete;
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
