// Extraction sets: the collectors into which a projection gathers the
// member values of every object of a query result. The first element's
// result handle chooses the collector (ZrOqlHandle::CreateExtractionSet)
// and prepares it with the element kind, which makes the new set from the
// dictionary's set description of the element class or type; every element
// handle is then added, and the filled set leaves as a new result handle
// with auto-delete. A set that was never taken is deleted with the
// collector.
#ifndef ZROQLEXTRACT_H
#define ZROQLEXTRACT_H

#include <cstdint>

#include "zroqlresdesc.h"
#include "zrstring.h"

class ZrBase;
class ZrClassDict;
class ZrMetaClass;
class ZrMetaType;
class ZrObjectSet;
class ZrOqlHandle;
class ZrSet;

constexpr int kZrOqlWrongElement = -3027;  // wrong element kind for the collector
constexpr int kZrOqlNotPrepared = -3031;   // adding before preparing
constexpr int kZrOqlNoSet = -2014;         // the description made no set
constexpr int kZrOqlCannotAdd = -3002;     // an element kind that cannot be added

// The class a description refers to: a class itself, the element class of
// a persistent class set, the target of an on-demand reference, or the
// target of an on-demand set's element; null for others.
ZrMetaClass* ZrOqlReferencedClass(ZrMetaType* desc);

class ZrExtractionSet {
 public:
  // The dictionary is the base's.
  explicit ZrExtractionSet(ZrBase* base);
  virtual ~ZrExtractionSet();
  // Slot order: destructor, Prepare, Add, TakeResult.
  virtual int Prepare(ZrOqlHandle* element, long expected) = 0;
  virtual int Add(ZrOqlHandle* element) = 0;
  // A new owning handle of the set (null without one); the set is the
  // handle's from then on.
  virtual ZrOqlHandle* TakeResult() = 0;

  unsigned short IsPrepared() const { return prepared_; }
  ZrBase* GetBase() const { return base_; }
  ZrClassDict* GetDictionary() const { return dictionary_; }

 protected:
  ZrExtractionSet(const ZrExtractionSet&) = delete;
  ZrExtractionSet& operator=(const ZrExtractionSet&) = delete;

  ZrBase* base_;
  uint16_t prepared_ = 0;
  ZrClassDict* dictionary_;
  ZrOqlClassDescDict descs_;
};

// The object and on-demand collectors fill an object set.
class ZrExtractObjectSetBase : public ZrExtractionSet {
 public:
  using ZrExtractionSet::ZrExtractionSet;
  ~ZrExtractObjectSetBase() override;
  int Add(ZrOqlHandle* element) override;
  virtual int PrepareClass(ZrMetaClass* cls, long expected) = 0;
  ZrObjectSet* GetSet() const { return set_; }

 protected:
  // The set made by the description.
  int MakeFrom(ZrMetaType* setDesc, long expected);
  // Appends one element of the handle's kind.
  virtual int AddReference(ZrOqlHandle* element) = 0;
  ZrObjectSet* set_ = nullptr;
  ZrMetaType* setDesc_ = nullptr;
};

class ZrExtractObjectSet : public ZrExtractObjectSetBase {
 public:
  using ZrExtractObjectSetBase::ZrExtractObjectSetBase;
  int Prepare(ZrOqlHandle* element, long expected) override;
  ZrOqlHandle* TakeResult() override;
  int PrepareClass(ZrMetaClass* cls, long expected) override;

 protected:
  int AddReference(ZrOqlHandle* element) override;
};

class ZrExtractOnDemandSet : public ZrExtractObjectSetBase {
 public:
  using ZrExtractObjectSetBase::ZrExtractObjectSetBase;
  int Prepare(ZrOqlHandle* element, long expected) override;
  ZrOqlHandle* TakeResult() override;
  int PrepareClass(ZrMetaClass* cls, long expected) override;

 protected:
  int AddReference(ZrOqlHandle* element) override;
};

// The value set collectors.
class ZrExtractSet : public ZrExtractionSet {
 public:
  explicit ZrExtractSet(ZrBase* base) : ZrExtractionSet(base), name_("no_Name") {}
  ~ZrExtractSet() override;
  ZrOqlHandle* TakeResult() override;
  ZrSet* GetSet() const { return set_; }

 protected:
  int MakeFrom(ZrMetaType* setDesc);
  ZrString name_;
  ZrSet* set_ = nullptr;
  ZrMetaType* setDesc_ = nullptr;
};

class ZrExtractTypeSet : public ZrExtractSet {
 public:
  using ZrExtractSet::ZrExtractSet;
  int Prepare(ZrOqlHandle* element, long expected) override;
  int Add(ZrOqlHandle* element) override;
  virtual int PrepareType(char type, const ZrString& name);
  virtual int AddValue(ZrOqlHandle* element);
};

class ZrExtractClassSet : public ZrExtractSet {
 public:
  using ZrExtractSet::ZrExtractSet;
  int Prepare(ZrOqlHandle* element, long expected) override;
  int Add(ZrOqlHandle* element) override;
  virtual int PrepareClass(ZrMetaClass* cls, const ZrString& name, long expected) = 0;
  virtual ZrMetaType* GetSetDesc() { return setDesc_; }

 protected:
  // The element class of the collector's kind named by a description (a
  // class or a class set), or null.
  virtual ZrMetaClass* ClassOf(ZrMetaType* desc) = 0;
  ZrMetaClass* class_ = nullptr;
};

class ZrExtractNonPersSet : public ZrExtractClassSet {
 public:
  using ZrExtractClassSet::ZrExtractClassSet;
  int PrepareClass(ZrMetaClass* cls, const ZrString& name, long expected) override;

 protected:
  ZrMetaClass* ClassOf(ZrMetaType* desc) override;
};

// Sets of persistent structured values: described by the class's
// persistent class set, held in a transient list of the class's instances.
class ZrExtractPersSet : public ZrExtractClassSet {
 public:
  using ZrExtractClassSet::ZrExtractClassSet;
  int PrepareClass(ZrMetaClass* cls, const ZrString& name, long expected) override;

 protected:
  ZrMetaClass* ClassOf(ZrMetaType* desc) override;
  [[maybe_unused]] ZrSet* second_ = nullptr;
};

#endif
