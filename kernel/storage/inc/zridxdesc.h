// Index descriptions as the class descriptions hold them: the index
// entries (the key definition: one member, a member of a class-typed
// member, a compound of entries, a full-text member), the index definition
// ZrIdxDesc (declaring class, index name, entries, service) and the class's
// ZrIndexDesc (the definition and the index name). They are stored in the
// dictionary like any object; their fields below are the stored members in
// the order of their static descriptions. Preparing a definition turns it
// into an index member path on an index service; until the index services
// join, a definition prepares without one.
#ifndef ZRIDXDESC_H
#define ZRIDXDESC_H

#include <cstdint>

#include "zrdicset.h"
#include "zrobject.h"
#include "zrobjid.h"
#include "zrparset.h"
#include "zrstring.h"

class ZrMetaPersClass;

// Key flag bits of an entry.
const uint16_t ZR_KEY_SIGNIFICANCE = 0x1FFF;
const uint16_t ZR_KEY_DESCENDING = 0x2000;
const uint16_t ZR_KEY_CODESET = 0x4000;
const uint16_t ZR_KEY_UNIQUE = 0x8000;

class ZrIdxEntry : public ZrObject {
 public:
  static const ZrClassIdentifier ClassIdentifier;

  ZrIdxEntry();
  ZrIdxEntry(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple);
  ~ZrIdxEntry() override;
  const ZrClassIdentifier& GetClassIdentifier() const override;

  uint16_t GetKeyFlags() const { return keyFlags_; }
  void SetKeyFlags(uint16_t flags) { keyFlags_ = flags; }
  short GetSignificance() const { return static_cast<short>(keyFlags_ & ZR_KEY_SIGNIFICANCE); }
  // Replaces the low 13 bits and keeps the others.
  void SetSignificance(short significance) {
    keyFlags_ = static_cast<uint16_t>((keyFlags_ & ~ZR_KEY_SIGNIFICANCE) | (significance & ZR_KEY_SIGNIFICANCE));
  }
  unsigned short IsUnique() const { return (keyFlags_ & ZR_KEY_UNIQUE) != 0; }
  void SetUnique() { keyFlags_ |= ZR_KEY_UNIQUE; }
  const ZrString& GetIndexName() const { return indexName_; }
  void SetIndexName(const ZrString& name) { indexName_ = name; }
  // Empty for the default service.
  const ZrString& GetServiceName() const { return serviceName_; }
  void SetServiceName(const ZrString& name) { serviceName_ = name; }

 protected:
  friend struct ZrDescLayout;
  uint16_t keyFlags_ = 0;  // stored "significance"
  ZrString indexName_;     // stored "indexname"
  ZrString serviceName_;   // stored "serviceName"
};

class ZrIdxMemberEntry : public ZrIdxEntry {
 public:
  static const ZrClassIdentifier ClassIdentifier;

  ZrIdxMemberEntry();
  ZrIdxMemberEntry(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple);
  ~ZrIdxMemberEntry() override;
  const ZrClassIdentifier& GetClassIdentifier() const override;

  const ZrString& GetMemberName() const { return memberName_; }
  void SetMemberName(const ZrString& name) { memberName_ = name; }
  int16_t GetFixedLength() const { return fixedLength_; }

 protected:
  friend struct ZrDescLayout;
  int16_t fixedLength_ = 0;  // stored "null_len"
  ZrString memberName_;      // stored "membername"
};

class ZrIdxClassEntry : public ZrIdxEntry {
 public:
  static const ZrClassIdentifier ClassIdentifier;

  ZrIdxClassEntry();
  ZrIdxClassEntry(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple);
  // Releases the inner entry.
  ~ZrIdxClassEntry() override;
  const ZrClassIdentifier& GetClassIdentifier() const override;

  const ZrString& GetMemberName() const { return memberName_; }
  void SetMemberName(const ZrString& name) { memberName_ = name; }
  ZrIdxEntry* GetSubEntry() const { return subEntry_; }
  void SetSubEntry(ZrIdxEntry* entry) { subEntry_ = entry; }

 protected:
  friend struct ZrDescLayout;
  ZrString memberName_;            // stored "membername"
  ZrIdxEntry* subEntry_ = nullptr; // stored "pSubEntry"
};

class ZrIdxCompoundEntry : public ZrIdxEntry {
 public:
  static const ZrClassIdentifier ClassIdentifier;

  ZrIdxCompoundEntry();
  ZrIdxCompoundEntry(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple);
  // Releases the components.
  ~ZrIdxCompoundEntry() override;
  const ZrClassIdentifier& GetClassIdentifier() const override;

  int Append(ZrIdxEntry* entry) { return components_.Append(entry); }
  int Get(ZrIdxEntry*& entry, long position, ZrSeekMode mode) { return components_.Get(&entry, position, mode); }
  uint32_t GetNumEntry() { return components_.GetNum(); }

 protected:
  friend struct ZrDescLayout;
  ZrIdxEntryCSetIndirect components_;  // stored "components"
};

class ZrIdxFulltextEntry : public ZrIdxEntry {
 public:
  static const ZrClassIdentifier ClassIdentifier;

  ZrIdxFulltextEntry();
  ZrIdxFulltextEntry(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple);
  ~ZrIdxFulltextEntry() override;
  const ZrClassIdentifier& GetClassIdentifier() const override;

  const ZrString& GetMemberName() const { return memberName_; }
  void SetMemberName(const ZrString& name) { memberName_ = name; }
  ZrParameterSet& Parameters() { return parameters_; }

 protected:
  friend struct ZrDescLayout;
  ZrString memberName_;        // stored "membername"
  ZrParameterSet parameters_;  // stored "parameters"
};

class ZrIdxDesc : public ZrObject {
 public:
  static const ZrClassIdentifier ClassIdentifier;  // version 1

  ZrIdxDesc();
  ZrIdxDesc(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple);
  // Releases the entries.
  ~ZrIdxDesc() override;
  const ZrClassIdentifier& GetClassIdentifier() const override;

  // Until the index services join, a definition prepares without an index
  // member path: 0.
  virtual int Prepare(ZrMetaPersClass* cls);

  const ZrString& GetClassName() const { return linkName_; }
  void SetClassName(const ZrString& name) { linkName_ = name; }
  const ZrString& GetIndexName() const { return indexName_; }
  void SetIndexName(const ZrString& name) { indexName_ = name; }
  const ZrString& GetServiceName() const { return serviceName_; }
  void SetServiceName(const ZrString& name) { serviceName_ = name; }
  int AppendIdxEntry(ZrIdxEntry* entry) { return entries_.Append(entry); }
  // The first entry; -2005 without one.
  int GetIdxEntry(ZrIdxEntry*& entry) { return entries_.Get(&entry, 0, ZrSTART); }
  uint32_t GetNumEntries() { return entries_.GetNum(); }

 protected:
  friend struct ZrDescLayout;
  int32_t reserved_ = 0;
  ZrString linkName_;              // stored "linkname"
  ZrClassId linkOdReg_{0, 0};      // stored "LinkOdReg"
  ZrString indexName_;             // stored "indexname"
  ZrIdxEntryCSetIndirect entries_; // stored "entries"
  ZrString serviceName_;           // stored "serviceName" (version 1)
};

class ZrIndexDesc : public ZrObject {
 public:
  static const ZrClassIdentifier ClassIdentifier;

  ZrIndexDesc();
  ZrIndexDesc(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple);
  // Releases the definition.
  ~ZrIndexDesc() override;
  const ZrClassIdentifier& GetClassIdentifier() const override;

  // -2086 without definition, else the definition's answer (state 2 on 0).
  int Prepare(ZrMetaPersClass* cls);
  int32_t GetState() const { return state_; }

  const ZrString& GetIndexName() const { return indexName_; }
  void SetIndexName(const ZrString& name) { indexName_ = name; }
  // The definition (owned; released with Forget).
  ZrIdxDesc* GetDesc() const { return desc_; }
  void SetDesc(ZrIdxDesc* desc) { desc_ = desc; }
  // The service of the index definition; empty for the default service.
  const ZrString& GetServiceName() const { return serviceName_; }
  void SetServiceName(const ZrString& name) { serviceName_ = name; }

 protected:
  friend struct ZrDescLayout;
  int32_t state_ = 0;
  ZrIdxDesc* desc_ = nullptr;  // stored "desc"
  ZrString indexName_;         // stored "indexname"
  ZrString serviceName_;       // not stored
};

#endif
