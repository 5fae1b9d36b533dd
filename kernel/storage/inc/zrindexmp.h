// The index member paths as the class descriptions hold and make them: the
// base ZrIndexMP with the class it walks, its parent, the index entry that
// built it, its member and its logical index number, and the four kinds of
// step a member makes (typed value, reference, embedded class, full text).
// The compound path holds component paths, a class path the sub-path
// inside its embedded class. Keys, key images and index maintenance join
// these classes with the object indexing layer; until then their
// operations answer -2999.
#ifndef ZRINDEXMP_H
#define ZRINDEXMP_H

#include <cstdint>

#include "zrdicset.h"
#include "zrobject.h"

class ZrIdxEntry;
class ZrIndexClassMP;
class ZrIndexCompoundMP;
class ZrIndexKeyExtractor;
class ZrParameterSet;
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

  // A copy of the path with a new parent (its components and sub-path
  // copied with it); null without memory.
  virtual ZrIndexMP* Clone(ZrIndexMP* parent) = 0;
  virtual ZrMember* GetMember();
  // The index of the path for a transaction resource, null when the
  // resource has none open.
  virtual void* GetIndexForResource(ZrTransactionResource* resource);
  virtual ZrIndexTypeMP* cast2ZrIndexTypeMP() { return nullptr; }
  virtual ZrIndexRefMP* cast2ZrIndexRefMP() { return nullptr; }
  virtual ZrIndexClassMP* cast2ZrIndexClassMP() { return nullptr; }
  virtual ZrIndexFulltextMP* cast2ZrIndexFulltextMP() { return nullptr; }
  virtual ZrIndexCompoundMP* cast2ZrIndexCompoundMP() { return nullptr; }
  // Takes over a path below this one (a component or the sub-path of a
  // class path): -2999 for a path that holds none.
  virtual int AddSubPath(ZrIndexMP* path);

  ZrMetaClass* GetClass() const { return class_; }
  // The path takes the description's own type handle (null for none).
  void SetClassHandle(ZrMetaClass* desc);
  ZrMetaTypeHandle* GetClassHandle() const { return classHandle_; }
  ZrIndexMP* GetParent() const { return parent_; }
  ZrIdxEntry* GetIdxEntry() const { return entry_; }
  void SetIdxEntry(ZrIdxEntry* entry) { entry_ = entry; }
  void SetMember(ZrMember* member) { member_ = member; }
  int16_t GetLogicalIndexNumber() const { return logicalNumber_; }
  void SetLogicalIndexNumber(int16_t number) { logicalNumber_ = number; }
  unsigned long GetAccessPath() const { return accessPath_; }

  // Flags: duplicates allowed (set at construction), a multi-valued member.
  static constexpr uint8_t kDuplicates = 0x4;
  static constexpr uint8_t kMultiValued = 0x8;
  uint8_t GetFlags() const { return flags_; }
  unsigned short AllowsDuplicates() const { return (flags_ & kDuplicates) != 0; }
  void SetUnique() { flags_ &= static_cast<uint8_t>(~kDuplicates); }
  unsigned short IsMultiValued() const { return (flags_ & kMultiValued) != 0; }
  void SetMultiValued() { flags_ |= kMultiValued; }
  unsigned short IsDescending() const { return (orderFlags_ & 0x1) != 0; }
  void SetDescending() { orderFlags_ |= 0x1; }
  // Bytes of one key; 0 while not computed.
  uint8_t GetKeyLength() const { return keyLength_; }
  void SetKeyLengthValue(uint8_t length) { keyLength_ = length; }
  // Maintenance flags: explicit only; the service's transactions, nested
  // transactions and transaction commit; the default-value mark.
  static constexpr uint32_t kExplicit = 0x1;
  static constexpr uint32_t kTransactions = 0x2;
  static constexpr uint32_t kNestedTransactions = 0x4;
  static constexpr uint32_t kTransactionCommit = 0x8;
  static constexpr uint32_t kDefaultValue = 0x10;
  uint32_t GetMaintenance() const { return maintenance_; }
  void SetMaintenance(uint32_t bits) { maintenance_ |= bits; }
  ZrIndexKeyExtractor* GetExtractor() const { return extractor_; }
  void SetExtractor(ZrIndexKeyExtractor* extractor) { extractor_ = extractor; }
  // The index entry's parameters (not owned).
  ZrParameterSet* GetParameters() const { return parameters_; }
  void SetParameters(ZrParameterSet* parameters) { parameters_ = parameters; }

 protected:
  // Copies the fields after class, parent and access path into `copy`.
  ZrIndexMP* CopyInto(ZrIndexMP* copy) const;

  ZrMetaClass* class_;
  ZrMetaTypeHandle* classHandle_ = nullptr;  // not owned
  ZrIndexMP* parent_;
  ZrIdxEntry* entry_ = nullptr;
  unsigned long accessPath_;
  int16_t logicalNumber_ = -1;
  ZrMember* member_ = nullptr;
  uint8_t flags_ = kDuplicates;
  uint8_t orderFlags_ = 0;
  uint8_t keyLength_ = 0;
  uint32_t maintenance_ = 0;
  ZrIndexKeyExtractor* extractor_ = nullptr;
  ZrParameterSet* parameters_ = nullptr;
};

// A key made of the keys of its component paths, in order.
class ZrIndexCompoundMP : public ZrIndexMP {
 public:
  static const ZrClassIdentifier ClassIdentifier;
  ZrIndexCompoundMP(ZrMetaClass* desc, ZrIndexMP* parent);
  // Deletes the components.
  ~ZrIndexCompoundMP() override;
  const ZrClassIdentifier& GetClassIdentifier() const override;
  ZrIndexMP* Clone(ZrIndexMP* parent) override;
  ZrIndexCompoundMP* cast2ZrIndexCompoundMP() override { return this; }
  int AddSubPath(ZrIndexMP* path) override;
  uint32_t GetNumComponents() { return components_.GetNum(); }
  int GetComponent(ZrIndexMP*& out, long position, ZrSeekMode mode) { return components_.Get(&out, position, mode); }

 private:
  ZrIndexMPCSetIndirect components_;
};

class ZrIndexTypeMP : public ZrIndexMP {
 public:
  static const ZrClassIdentifier ClassIdentifier;
  using ZrIndexMP::ZrIndexMP;
  const ZrClassIdentifier& GetClassIdentifier() const override;
  ZrIndexMP* Clone(ZrIndexMP* parent) override;
  ZrIndexTypeMP* cast2ZrIndexTypeMP() override { return this; }
};

class ZrIndexRefMP : public ZrIndexMP {
 public:
  static const ZrClassIdentifier ClassIdentifier;
  using ZrIndexMP::ZrIndexMP;
  const ZrClassIdentifier& GetClassIdentifier() const override;
  ZrIndexMP* Clone(ZrIndexMP* parent) override;
  ZrIndexRefMP* cast2ZrIndexRefMP() override { return this; }
};

class ZrIndexClassMP : public ZrIndexMP {
 public:
  static const ZrClassIdentifier ClassIdentifier;
  using ZrIndexMP::ZrIndexMP;
  // Deletes the sub-path.
  ~ZrIndexClassMP() override;
  const ZrClassIdentifier& GetClassIdentifier() const override;
  ZrIndexMP* Clone(ZrIndexMP* parent) override;
  ZrIndexClassMP* cast2ZrIndexClassMP() override { return this; }
  // The one sub-path; -2005 when there is one already.
  int AddSubPath(ZrIndexMP* path) override;
  ZrIndexMP* GetSubPath() const { return subPath_; }

 private:
  ZrIndexMP* subPath_ = nullptr;
};

class ZrIndexFulltextMP : public ZrIndexMP {
 public:
  static const ZrClassIdentifier ClassIdentifier;
  using ZrIndexMP::ZrIndexMP;
  const ZrClassIdentifier& GetClassIdentifier() const override;
  ZrIndexMP* Clone(ZrIndexMP* parent) override;
  ZrIndexFulltextMP* cast2ZrIndexFulltextMP() override { return this; }
};

#endif
