// An inheritance description (ZrInherit): one base class of a class
// description, with the base's name and class id as stored and, once
// linked, the handle of the base's description. Linking resolves the base
// through the dictionary; FindClassInHierarchy searches a class and its
// bases for a name; SameDescription and SameInheritance compare a stored
// entry with a candidate's.
#ifndef ZRINHERIT_H
#define ZRINHERIT_H

#include <cstdint>

#include "zrfactab.h"
#include "zrobject.h"
#include "zrstring.h"

class ZrMetaClass;
class ZrMetaTypeHandle;

// The name of the root of all persistent classes: a base entry naming it
// leads to no description.
extern const char* const ZrRootClassName;

class ZrInherit : public ZrObject {
 public:
  static const ZrClassIdentifier ClassIdentifier;

  ZrInherit();
  ZrInherit(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple);
  ~ZrInherit() override;
  const ZrClassIdentifier& GetClassIdentifier() const override;

  virtual ZrInherit* Clone();
  virtual int Link(short check);
  // Clears the base class handle.
  virtual void Unlink();
  virtual int SameDescription(ZrInherit* other, unsigned short& changes);
  virtual int SameInheritance(ZrInherit* other);

  // Kind, base class id (when the entry names an identifier) and base class
  // name (when it has one); always 0.
  int ReadStaticDesc(const ZrStaticInherit* entry);

  int32_t GetKind() const { return kind_; }
  void SetKind(int32_t kind) { kind_ = kind; }
  ZrMetaTypeHandle* GetBaseHandle() const { return baseHandle_; }
  void SetBaseHandle(ZrMetaTypeHandle* handle) { baseHandle_ = handle; }
  const ZrString& GetBaseName() const { return baseName_; }
  void SetBaseName(const ZrString& name) { baseName_ = name; }
  const ZrClassId& GetBaseClassId() const { return baseClassId_; }
  void SetBaseClassId(const ZrClassId& id) { baseClassId_ = id; }

 private:
  friend struct ZrDescLayout;
  int32_t kind_ = 0;                          // stored "attr"
  ZrMetaTypeHandle* baseHandle_ = nullptr;    // not owned
  ZrString baseName_;                         // stored "classname"
  ZrClassId baseClassId_;                     // stored "LinkOdReg"
};

// The class named `name` among `cls` and its bases (the class itself
// first, then each base in position order, depth first), or null.
ZrMetaClass* FindClassInHierarchy(ZrMetaClass* cls, const ZrString& name);

#endif
