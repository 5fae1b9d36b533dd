// The dictionary sets: the persistent sets in which a class description
// keeps its members, inherit entries, member parameters, index entries,
// index descriptions and index member paths. While a description is in
// memory a dictionary set serves its elements from an inner transient array
// of pointers to the loaded element objects, so that walking the members of
// a class never touches the database. Also ZrClassIdCSet, the array of
// class ids of a class's derived classes, and the stored lengths of
// references, object ids and class ids that member code needs.
#ifndef ZRDICSET_H
#define ZRDICSET_H

#include <cstdint>

#include "zrobjset.h"
#include "zrset.h"

class ZrIdxEntry;
class ZrIndexDesc;
class ZrIndexMP;
class ZrInherit;
class ZrMember;
class ZrMemberParam;
class ZrMetaClass;
class ZrString;
class ZrTransactionResource;
class ZrTypeMgr;

class ZrDictSet : public ZrObjectSet {
 public:
  // An inner array of pointers for the base (none when `withInner` is 0).
  explicit ZrDictSet(ZrBase* base = nullptr, int withInner = 1);
  // Deletes the inner set.
  ~ZrDictSet() override;

  // Null in out first; -2998 without inner set, -2005 when it is empty;
  // otherwise, unless (0, ZrCURRENT), the inner set seeks and its error is
  // returned; then the element at the current position (-2005 for none).
  int baseGet(ZrObject** out, long offset, ZrSeekMode mode, const ZrLockSpec* lock,
              const ZrWatchSpec* watch) override;
  int Unget(ZrOnDemand& element, const ZrLockSpec* lock, const ZrWatchSpec* watch) override;
  // Nothing to release: 0.
  int Unget(ZrObject* element, const ZrLockSpec* lock, const ZrWatchSpec* watch) override;
  int Insert(ZrOnDemand& element) override;
  // At the position (the inner set's current position moves there).
  int Insert(ZrObject* element, int position) override;
  int Append(ZrOnDemand& element) override;
  int Append(ZrObject* element, int flag) override;
  int Put(ZrOnDemand& element) override;
  // Replaces the current element: Delete(1), then Insert(element, 1).
  int Put(ZrObject* element, int flag) override;
  int Delete(int flag) override;
  // Forgets every element once and empties the inner set.
  int Clear() override;
  int Seek(long offset, ZrSeekMode mode) override;
  uint32_t GetNum() override;
  int GetCurrentPos() override;

  // Deletes the pointer, searched from the last element backwards; -2998
  // for null or without inner set, -2026 when it is not there.
  int Remove(const void* element);
  // The element pointer at index i, or null.
  ZrObject* ElementAt(long i);
  // The element at an index from the first (mode 0 and every mode but 1
  // and 2) or from the end (mode 2, offset plus count minus 1); mode
  // ZrCURRENT is a caller error, reported and counted from the first. No
  // position is kept or moved. Null and -2005 when there is none.
  int GetAt(ZrObject** out, long offset, ZrSeekMode mode);

 protected:
  ZrCSet* inner_;  // owned; ZrObject* elements
};

// The typed sets: identifiers, typed access, their Append and destructor.
class ZrMetaClassCSetIndirect : public ZrDictSet {
 public:
  static const ZrClassIdentifier ClassIdentifier;
  using ZrDictSet::ZrDictSet;
  const ZrClassIdentifier& GetClassIdentifier() const override;
  const ZrClassIdentifier& GetDescIdentifier() const override;
  using ZrDictSet::Append;
  int Append(ZrOnDemand& element) override;
  int Append(ZrObject* element, int flag) override;
  int Append(ZrMetaClass* element);
  int Get(ZrMetaClass** out, long offset, ZrSeekMode mode);
};

class ZrInheritCSetIndirect : public ZrDictSet {
 public:
  static const ZrClassIdentifier ClassIdentifier;
  using ZrDictSet::ZrDictSet;
  const ZrClassIdentifier& GetClassIdentifier() const override;
  const ZrClassIdentifier& GetDescIdentifier() const override;
  using ZrDictSet::Append;
  int Append(ZrOnDemand& element) override;
  int Append(ZrObject* element, int flag) override;
  int Append(ZrInherit* element);
  int Get(ZrInherit** out, long offset, ZrSeekMode mode);
};

class ZrMemberCSetIndirect : public ZrDictSet {
 public:
  static const ZrClassIdentifier ClassIdentifier;
  using ZrDictSet::ZrDictSet;
  const ZrClassIdentifier& GetClassIdentifier() const override;
  const ZrClassIdentifier& GetDescIdentifier() const override;
  using ZrDictSet::Append;
  int Append(ZrOnDemand& element) override;
  int Append(ZrObject* element, int flag) override;
  int Append(ZrMember* element);
  int Get(ZrMember** out, long offset, ZrSeekMode mode);
};

class ZrMemberParamCSetIndirect : public ZrDictSet {
 public:
  static const ZrClassIdentifier ClassIdentifier;
  using ZrDictSet::ZrDictSet;
  const ZrClassIdentifier& GetClassIdentifier() const override;
  const ZrClassIdentifier& GetDescIdentifier() const override;
  using ZrDictSet::Append;
  int Append(ZrOnDemand& element) override;
  int Append(ZrObject* element, int flag) override;
  int Append(ZrMemberParam* element);
};

class ZrIdxEntryCSetIndirect : public ZrDictSet {
 public:
  static const ZrClassIdentifier ClassIdentifier;
  using ZrDictSet::ZrDictSet;
  // Clears the set first.
  ~ZrIdxEntryCSetIndirect() override;
  const ZrClassIdentifier& GetClassIdentifier() const override;
  const ZrClassIdentifier& GetDescIdentifier() const override;
  using ZrDictSet::Append;
  int Append(ZrOnDemand& element) override;
  int Append(ZrObject* element, int flag) override;
  int Append(ZrIdxEntry* element);
  int Get(ZrIdxEntry** out, long offset, ZrSeekMode mode);
};

class ZrIndexDescCSetIndirect : public ZrDictSet {
 public:
  static const ZrClassIdentifier ClassIdentifier;
  using ZrDictSet::ZrDictSet;
  // Clears the set first.
  ~ZrIndexDescCSetIndirect() override;
  const ZrClassIdentifier& GetClassIdentifier() const override;
  const ZrClassIdentifier& GetDescIdentifier() const override;
  using ZrDictSet::Append;
  int Append(ZrOnDemand& element) override;
  int Append(ZrObject* element, int flag) override;
  int Append(ZrIndexDesc* element);
  int Get(ZrIndexDesc** out, long offset, ZrSeekMode mode);
};

class ZrIndexMPCSetIndirect : public ZrDictSet {
 public:
  static const ZrClassIdentifier ClassIdentifier;
  using ZrDictSet::ZrDictSet;
  // Deletes every element first.
  ~ZrIndexMPCSetIndirect() override;
  const ZrClassIdentifier& GetClassIdentifier() const override;
  const ZrClassIdentifier& GetDescIdentifier() const override;
  using ZrDictSet::Append;
  int Append(ZrOnDemand& element) override;
  int Append(ZrObject* element, int flag) override;
  int Append(ZrIndexMP* element);
  int Get(ZrIndexMP** out, long offset, ZrSeekMode mode);
  // The first path from index 0 that has an index for the resource; -2005.
  int FindForResource(ZrIndexMP*& out, ZrTransactionResource* resource);
  // The last path whose member is *member and whose index service is
  // `service` (empty: "MIM-Index-Service", written back); -2005.
  int FindMemberPath(ZrIndexMP*& out, ZrMember* const* member, ZrString& service);
};

// An array of 4-byte class ids.
class ZrClassIdCSet : public ZrCSet {
 public:
  static const ZrClassIdentifier ClassIdentifier;
  explicit ZrClassIdCSet(ZrBase* base = nullptr);
  ~ZrClassIdCSet() override;
  const ZrClassIdentifier& GetClassIdentifier() const override;
  // The current element.
  int Get(ZrClassId& id);
  int Insert(const ZrClassId& id);
  int Append(const ZrClassId& id);
  int Put(const ZrClassId& id);
};

// The base's type manager, else the process's, else one of stored format 5.
ZrTypeMgr* ZrDictTypeMgr(ZrBase* base);

// The stored length (stored format 8 of the base's type manager, the
// process's without base) of `count` references, object ids and class ids.
uint32_t ZrRefDiskLen(ZrBase* base, uint32_t count);
uint32_t ZrObjIdDiskLen(ZrBase* base, uint32_t count);
uint32_t ZrClassIdDiskLen(ZrBase* base, uint32_t count);
// The stored length of one 32-bit word (type 6): the word of a class
// image's offset table.
uint32_t ZrDWordDiskLen(ZrBase* base);

#endif
