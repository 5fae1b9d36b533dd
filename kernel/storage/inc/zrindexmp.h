// The index member paths as the class descriptions hold and make them: the
// base ZrIndexMP with the class it walks, its parent, the index entry that
// built it, its member and its logical index number, and the four kinds of
// step a member makes (typed value, reference, embedded class, full text).
// Keys, key images and index maintenance join these classes with the
// object indexing layer; until then their operations answer -2999.
#ifndef ZRINDEXMP_H
#define ZRINDEXMP_H

#include <cstdint>

#include "zrobject.h"

class ZrIdxEntry;
class ZrIndexClassMP;
class ZrIndexFulltextMP;
class ZrIndexRefMP;
class ZrIndexTypeMP;
class ZrMember;
class ZrMetaClass;
class ZrMetaTypeHandle;
class ZrTransactionResource;

class ZrIndexMP : public ZrObject {
 public:
  static const ZrClassIdentifier ClassIdentifier;

  ZrIndexMP(ZrMetaClass* desc, ZrIndexMP* parent, unsigned long accessPath);
  ~ZrIndexMP() override;
  const ZrClassIdentifier& GetClassIdentifier() const override;

  virtual ZrMember* GetMember();
  // The index of the path for a transaction resource, null when the
  // resource has none open.
  virtual void* GetIndexForResource(ZrTransactionResource* resource);
  virtual ZrIndexTypeMP* cast2ZrIndexTypeMP() { return nullptr; }
  virtual ZrIndexRefMP* cast2ZrIndexRefMP() { return nullptr; }
  virtual ZrIndexClassMP* cast2ZrIndexClassMP() { return nullptr; }
  virtual ZrIndexFulltextMP* cast2ZrIndexFulltextMP() { return nullptr; }

  ZrMetaClass* GetClass() const { return class_; }
  ZrIndexMP* GetParent() const { return parent_; }
  ZrIdxEntry* GetIdxEntry() const { return entry_; }
  void SetIdxEntry(ZrIdxEntry* entry) { entry_ = entry; }
  void SetMember(ZrMember* member) { member_ = member; }
  int16_t GetLogicalIndexNumber() const { return logicalNumber_; }
  void SetLogicalIndexNumber(int16_t number) { logicalNumber_ = number; }
  unsigned long GetAccessPath() const { return accessPath_; }

 protected:
  ZrMetaClass* class_;
  ZrIndexMP* parent_;
  ZrIdxEntry* entry_ = nullptr;
  unsigned long accessPath_;
  int16_t logicalNumber_ = -1;
  ZrMember* member_ = nullptr;
};

class ZrIndexTypeMP : public ZrIndexMP {
 public:
  static const ZrClassIdentifier ClassIdentifier;
  using ZrIndexMP::ZrIndexMP;
  const ZrClassIdentifier& GetClassIdentifier() const override;
  ZrIndexTypeMP* cast2ZrIndexTypeMP() override { return this; }
};

class ZrIndexRefMP : public ZrIndexMP {
 public:
  static const ZrClassIdentifier ClassIdentifier;
  using ZrIndexMP::ZrIndexMP;
  const ZrClassIdentifier& GetClassIdentifier() const override;
  ZrIndexRefMP* cast2ZrIndexRefMP() override { return this; }
};

class ZrIndexClassMP : public ZrIndexMP {
 public:
  static const ZrClassIdentifier ClassIdentifier;
  using ZrIndexMP::ZrIndexMP;
  const ZrClassIdentifier& GetClassIdentifier() const override;
  ZrIndexClassMP* cast2ZrIndexClassMP() override { return this; }
};

class ZrIndexFulltextMP : public ZrIndexMP {
 public:
  static const ZrClassIdentifier ClassIdentifier;
  using ZrIndexMP::ZrIndexMP;
  const ZrClassIdentifier& GetClassIdentifier() const override;
  ZrIndexFulltextMP* cast2ZrIndexFulltextMP() override { return this; }
};

#endif
