// Index descriptions as the class descriptions hold them: the index
// entries (the key definition: one member, a member of a class-typed
// member, a compound of entries, a full-text member), the index definition
// ZrIdxDesc (declaring class, index name, entries, service) and the class's
// ZrIndexDesc (the definition and the index name). They are stored in the
// dictionary like any object; their fields below are the stored members in
// the order of their static descriptions. Preparing a definition checks the
// configuration, obtains the index service and turns the key definition
// into an index member path, computing the key length on the way.
// ZrSecRef: a reference with its stored image, as index data carries it.
#ifndef ZRIDXDESC_H
#define ZRIDXDESC_H

#include <cstdint>

#include "zrdicset.h"
#include "zrobject.h"
#include "zrobjid.h"
#include "zrparset.h"
#include "zrstring.h"

class ZrIdxClassEntry;
class ZrIdxCompoundEntry;
class ZrIdxEntryFunctor;
class ZrIdxFulltextEntry;
class ZrIdxMemberEntry;
class ZrIndexMP;
class ZrLocalRef;
class ZrMetaClass;
class ZrMetaPersClass;
class ZrTypeMgr;

// Key flag bits of an entry.
const uint16_t ZR_KEY_SIGNIFICANCE = 0x1FFF;  // the entry's share of the key length; 0: not computed
const uint16_t ZR_KEY_DESCENDING = 0x2000;
const uint16_t ZR_KEY_CODESET = 0x4000;       // compares through its code set (16-bit characters count twice)
const uint16_t ZR_KEY_UNIQUE = 0x8000;

// The significance a variable-length member takes when none is set, and
// the key length of a full-text entry.
const short ZR_KEY_DEFAULT_SIGNIFICANCE = 10;
const short ZR_KEY_FULLTEXT_LENGTH = 8;
// The fixed part length of a string member.
const int16_t ZR_KEY_STRING_FIXED_PART = 6;

// The service of an index definition without a service name.
extern const char ZR_DEFAULT_INDEX_SERVICE[];  // "MIM-Index-Service"

// Counts how deep this thread's walks over entries (key length, path,
// clone, comparison, visit) are nested. A stored entry may name itself, or
// an entry that holds it, as its inner entry or component: such a cycle is
// refused past a depth that no description reaches (-2089) instead of
// recursing until the stack ends. Each step into an inner entry or a
// component holds one for its duration.
class ZrIdxEntryNesting {
 public:
  ZrIdxEntryNesting();
  ~ZrIdxEntryNesting();
  ZrIdxEntryNesting(const ZrIdxEntryNesting&) = delete;
  ZrIdxEntryNesting& operator=(const ZrIdxEntryNesting&) = delete;
  bool TooDeep() const;
};

class ZrIdxEntry : public ZrObject {
 public:
  static const ZrClassIdentifier ClassIdentifier;

  ZrIdxEntry();
  ZrIdxEntry(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple);
  ~ZrIdxEntry() override;
  const ZrClassIdentifier& GetClassIdentifier() const override;

  // ---- Virtual operations after those of ZrObject, in slot order.
  using ZrObject::Copy;
  // This entry's key flags, index name and service name into `target`;
  // the target.
  virtual ZrIdxEntry* Copy(ZrIdxEntry* target);
  // A new entry of the same kind: the copying of descriptions gives it
  // (null here, and for an entry nested in itself).
  virtual ZrIdxEntry* Clone();
  // Builds the entry's index member path for class `cls` (the declaring
  // class `declaring`) and attaches it to `enclosing`, or without one to
  // the class: each kind gives its own (-2999 here).
  virtual int BuildIndexMP(ZrMetaClass* cls, ZrMetaClass* declaring, ZrIndexMP* enclosing);
  // Computes the significance while it is 0 and adds the entry's key
  // length to `total`: each kind gives its own (-2999 here).
  virtual int AddKeyLength(short& total);
  // The comparison between class versions (2021 the same, 2020 changed);
  // -2089 for an entry nested in itself.
  virtual int SameDescription(ZrIdxEntry* other);
  virtual ZrIdxMemberEntry* cast2ZrIdxMemberEntry() { return nullptr; }
  virtual ZrIdxClassEntry* cast2ZrIdxClassEntry() { return nullptr; }
  virtual ZrIdxCompoundEntry* cast2ZrIdxCompoundEntry() { return nullptr; }
  virtual ZrIdxFulltextEntry* cast2ZrIdxFulltextEntry() { return nullptr; }
  // Calls the functor's handler of the entry's own kind; -2089 when the
  // visit is nested too deep (an entry nested in itself).
  virtual int Accept(ZrIdxEntryFunctor* functor);

  // ---- Key flags.
  uint16_t GetKeyFlags() const { return keyFlags_; }
  void SetKeyFlags(uint16_t flags) { keyFlags_ = flags; }
  short GetSignificance() const { return static_cast<short>(keyFlags_ & ZR_KEY_SIGNIFICANCE); }
  // Replaces the low 13 bits and keeps the others.
  void SetSignificance(short significance) {
    keyFlags_ = static_cast<uint16_t>((keyFlags_ & ~ZR_KEY_SIGNIFICANCE) | (significance & ZR_KEY_SIGNIFICANCE));
  }
  unsigned short IsUnique() const { return (keyFlags_ & ZR_KEY_UNIQUE) != 0; }
  void SetUnique() { keyFlags_ |= ZR_KEY_UNIQUE; }
  void ClearUnique() { keyFlags_ &= static_cast<uint16_t>(~ZR_KEY_UNIQUE); }
  unsigned short IsDescending() const { return (keyFlags_ & ZR_KEY_DESCENDING) != 0; }
  void SetDescending() { keyFlags_ |= ZR_KEY_DESCENDING; }
  void ClearDescending() { keyFlags_ &= static_cast<uint16_t>(~ZR_KEY_DESCENDING); }
  unsigned short UseCodeset() const { return (keyFlags_ & ZR_KEY_CODESET) != 0; }
  void SetUseCodeset() { keyFlags_ |= ZR_KEY_CODESET; }
  void ClearUseCodeset() { keyFlags_ &= static_cast<uint16_t>(~ZR_KEY_CODESET); }

  const ZrString& GetIndexName() const { return indexName_; }
  void SetIndexName(const ZrString& name) { indexName_ = name; }
  // Empty for the default service.
  const ZrString& GetServiceName() const { return serviceName_; }
  void SetServiceName(const ZrString& name) { serviceName_ = name; }

  // The index number of a new index meta-path: the parent path's number,
  // else the 1-based position of the class's index description named like
  // this entry's index; -1 when there is none.
  short FindIdxDescPos(ZrIndexMP* parent, ZrMetaPersClass* cls);

  // The maximum key length of the entry's service: its key-layout status
  // through the administration object of the entry's base, 254 without an
  // administration object, a service or a status.
  uint16_t GetMaxKeyLength() const;

 protected:
  // The ending every kind shares: the path records this entry and the
  // index number, allows duplicates unless the entry is unique, and is
  // attached to `enclosing` or to the class. On failure it is deleted.
  int AttachPath(ZrIndexMP* path, ZrMetaClass* cls, ZrIndexMP* enclosing);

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
  ZrIdxEntry* Clone() override;

  // -2105 without the member, -2998 when it makes no path, -2089 for a
  // compound path, -2062 when the key part exceeds the service's maximum.
  int BuildIndexMP(ZrMetaClass* cls, ZrMetaClass* declaring, ZrIndexMP* enclosing) override;
  int AddKeyLength(short& total) override;
  ZrIdxMemberEntry* cast2ZrIdxMemberEntry() override { return this; }

  const ZrString& GetMemberName() const { return memberName_; }
  void SetMemberName(const ZrString& name) { memberName_ = name; }
  // The stored length of an empty value of the member's type; 0 until the
  // entry is prepared.
  int16_t GetFixedLength() const { return fixedLength_; }
  void SetFixedLength(int16_t length) { fixedLength_ = length; }
  // The fixed part and the significance, the significance counted twice
  // for a string compared through its code set.
  short KeyPartLength(char typeId) const;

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
  ZrIdxEntry* Clone() override;

  // -2105 without the member, -2999 when it makes no path, -2998 when its
  // type designates no class; -2089 (also of AddKeyLength) for an inner
  // entry nested in itself.
  int BuildIndexMP(ZrMetaClass* cls, ZrMetaClass* declaring, ZrIndexMP* enclosing) override;
  int AddKeyLength(short& total) override;
  ZrIdxClassEntry* cast2ZrIdxClassEntry() override { return this; }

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
  ZrIdxEntry* Clone() override;

  // The first failure of a component; -5103 for a multi-valued component;
  // -2062 when the key exceeds the service's maximum (not checked on a
  // base opened without the writable bits); -2089 (also of AddKeyLength)
  // for a component nested in itself.
  int BuildIndexMP(ZrMetaClass* cls, ZrMetaClass* declaring, ZrIndexMP* enclosing) override;
  // The components' lengths in order; -2062 above the service's maximum.
  int AddKeyLength(short& total) override;
  ZrIdxCompoundEntry* cast2ZrIdxCompoundEntry() override { return this; }

  int Append(ZrIdxEntry* entry) { return components_.Append(entry); }
  // Takes the last occurrence of the component out of the compound; its
  // link stays with the caller. -2026 when it is not there.
  int Remove(ZrIdxEntry* entry) { return components_.Remove(entry); }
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
  ZrIdxEntry* Clone() override;

  // -2105 without the member, -2998 when it makes no full-text path.
  int BuildIndexMP(ZrMetaClass* cls, ZrMetaClass* declaring, ZrIndexMP* enclosing) override;
  // 8.
  int AddKeyLength(short& total) override;
  ZrIdxFulltextEntry* cast2ZrIdxFulltextEntry() override { return this; }

  const ZrString& GetMemberName() const { return memberName_; }
  void SetMemberName(const ZrString& name) { memberName_ = name; }
  // "explicit", "defaultValue" and "extractor".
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
  // Releases the entries. An inner entry and a component each hold a link
  // of their own: one that leads back to an entry that holds it (a damaged
  // dictionary's entry nested in itself) is cut out and its link given
  // back first, so that the cycle is freed instead of keeping itself.
  ~ZrIdxDesc() override;
  const ZrClassIdentifier& GetClassIdentifier() const override;

  // ---- Virtual operations after those of ZrObject, in slot order.
  // Declaring class name, index and service names and a clone of the
  // first entry; not the declaring class id. Null when the first entry
  // cannot be cloned (an entry nested in itself).
  virtual ZrIdxDesc* Clone();
  // Finds the declaring class (-2003 when it is neither `cls` nor a base),
  // reads "disable", obtains the service and builds the first entry's
  // index member path. A disabled index prepares with 0 and no path.
  virtual int Prepare(ZrMetaPersClass* cls);
  // The comparison between class versions belongs to schema evolution:
  // -2999 here.
  virtual int SameDescription(ZrIdxDesc* other);

  const ZrString& GetClassName() const { return linkName_; }
  void SetClassName(const ZrString& name) { linkName_ = name; }
  const ZrString& GetIndexName() const { return indexName_; }
  void SetIndexName(const ZrString& name) { indexName_ = name; }
  // Empty until prepared means "MIM-Index-Service".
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
  // States.
  static constexpr int32_t kNotPrepared = 0;
  static constexpr int32_t kPrepared = 2;

  ZrIndexDesc();
  ZrIndexDesc(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple);
  // Releases the definition.
  ~ZrIndexDesc() override;
  const ZrClassIdentifier& GetClassIdentifier() const override;

  // The index name and a clone of the definition; null when the definition
  // cannot be cloned.
  virtual ZrIndexDesc* Clone();

  // -2086 without definition, else the definition's answer (state 2 on 0).
  int Prepare(ZrMetaPersClass* cls);
  // The comparison between class versions belongs to schema evolution:
  // -2999 here.
  int SameDescription(ZrIndexDesc* other);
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

// A reference with its stored image (the 14-byte form of type 17).
class ZrSecRef {
 public:
  static constexpr uint32_t kImageSize = 14;

  // A zero reference and length.
  ZrSecRef();
  // Copies the reference and stores it into the image; 0.
  int Init(ZrTypeMgr* types, const ZrRef& ref);
  int Init(ZrTypeMgr* types, const ZrLocalRef& ref);
  // Loads the reference from a stored image of `length` bytes: -1 when the
  // loaded length differs (nothing is read past the image), else the image
  // is kept and 0.
  int Init(ZrTypeMgr* types, const void* image, uint32_t length);

  const ZrRef& GetRef() const { return ref_; }
  int32_t GetLength() const { return length_; }
  const unsigned char* GetImage() const { return image_; }

 private:
  ZrRef ref_;
  int32_t length_ = 0;
  unsigned char image_[kImageSize] = {};
};

#endif
