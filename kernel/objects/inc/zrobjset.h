// The persistent set of objects ZrObjectSet: an ordered collection with a
// current position kept in an inner transient set, whose members are object
// pointers (access method 2; each member holds one link while it is in the
// set) or whole on-demand records (access method 1, ZrOnDemandSet). The set
// is bound to a transaction resource; members of another transaction are
// refused, and in type-safe databases members of another class. Locks and
// watches of the whole set are kept as 32-bit masks (one bit per mode and
// depth) and given to every member that enters later and taken from every
// member that leaves. The class extent (ZrAllSet) and the dictionary's sets
// derive from it with no inner set of their own (set type 4).
//
// Lock order: the base's reader lock and the bucket registry's section,
// then the set's lock (the inner set's own lock; a set without one has a
// lock of its own).
#ifndef ZROBJSET_H
#define ZROBJSET_H

#include <cstdint>
#include <vector>

#include "zrcallbk.h"
#include "zrcrits.h"
#include "zrobject.h"
#include "zrset.h"
#include "zrtrhandle.h"

class ZrBasicQuery;
class ZrMetaClass;
class ZrOnDemand;
class ZrQTElem;

// How a set holds its elements: 1 whole on-demand references, 2 pointers.
enum ZrAccessMethod : int32_t { ZrACCESS_ONDEMAND = 1, ZrACCESS_POINTER = 2 };
// The inner set of a set: 1 array, 2 list, 3 hash, 4 none (the extent).
enum ZrSetType : int32_t { ZrSET_C = 1, ZrSET_L = 2, ZrSET_H = 3, ZrSET_NONE = 4 };

class ZrObjectSet : public ZrCallback {
 public:
  // A new set of persistent objects of the class; a missing set
  // description is created (set types other than 1 and 3 give an "LSet").
  static ZrObjectSet* Make(ZrBase* base, const ZrString& className, int setType);
  ZrObjectSet(ZrAccessMethod method, ZrSetType type, ZrBase* base, int expectedSize,
              ZrTransaction* transaction);

  // ---- Virtual operations in slot order (after GetID, Notify, _Notify).
  ~ZrObjectSet() override;
  virtual int baseGet(ZrObject** out, long offset, ZrSeekMode mode, const ZrLockSpec* lock,
                      const ZrWatchSpec* watch);
  virtual int odGet(ZrOnDemand& out, long offset, ZrSeekMode mode, const ZrLockSpec* lock,
                    const ZrWatchSpec* watch);
  virtual int baseFind(ZrRef& reference);
  virtual int nts_Append(ZrOnDemand& element);
  virtual int nts_Append(ZrObject* element, int flag);
  // The "no class" identifier here; typed sets name their own.
  virtual const ZrClassIdentifier& GetClassIdentifier() const;
  virtual const ZrClassIdentifier& GetDescIdentifier() const;
  virtual int Assign(ZrBase* base, ZrTransaction* transaction);
  virtual int Seek(long offset, ZrSeekMode mode);
  virtual uint32_t GetNum();
  virtual int SetReadAhead(unsigned short count);
  virtual int Unget(ZrOnDemand& element, const ZrLockSpec* lock, const ZrWatchSpec* watch);
  virtual int Unget(ZrObject* element, const ZrLockSpec* lock, const ZrWatchSpec* watch);
  virtual int Insert(ZrOnDemand& element);
  virtual int Insert(ZrObject* element, int flag);
  virtual int Append(ZrOnDemand& element);
  virtual int Append(ZrObject* element, int flag);
  virtual int Put(ZrOnDemand& element);
  virtual int Put(ZrObject* element, int flag);
  virtual int Delete(int flag);
  virtual int Clear();
  virtual void SetExpectedNum(uint32_t count);
  virtual uint32_t GetExpectedNum();
  virtual int Lock(const ZrLockSpec* lock, const ZrWatchSpec* watch);
  virtual int Unlock(const ZrLockSpec* lock, const ZrWatchSpec* watch);
  virtual int Watch(const ZrWatchSpec* watch);
  virtual int UnsetWatch(const ZrWatchSpec* watch);
  virtual int Query(ZrBasicQuery* query, ZrObjectSet* result, const ZrLockSpec* lock,
                    const ZrWatchSpec* watch, const ZrParameterSet* parameters);
  virtual int GetCurrentPos();
  virtual int CheckOut(ZrWorkspace* workspace, ZrDepthMode depth, unsigned short flags);
  virtual int UpdateSource(ZrDepthMode depth, unsigned short flags);
  virtual int CheckIn(ZrDepthMode depth);
  // The set's own lock.
  virtual void BeginCriticalSection();
  virtual void EndCriticalSection();
  // The set itself, for every identifier.
  virtual void* GetAddressPoint(const ZrClassIdentifier& identifier);

  ZrBase* GetBase() const { return base_; }
  int Get(ZrObject*& out, long offset, ZrSeekMode mode, const ZrLockSpec* lock, const ZrWatchSpec* watch) {
    return baseGet(&out, offset, mode, lock, watch);
  }
  int Get(ZrOnDemand& out, long offset, ZrSeekMode mode, const ZrLockSpec* lock, const ZrWatchSpec* watch) {
    return odGet(out, offset, mode, lock, watch);
  }
  // Positions on a member: -2023 for null, -4008 for another transaction,
  // -2026 when the set does not hold it.
  int Find(ZrObject* object);
  int Find(ZrOnDemand& element);
  // The reference of the current element (-2005 without one).
  int GetReference(ZrRef& reference);
  // Sorts the elements by object identifier (high part, then low word);
  // on-demand elements with equal identifiers by database number. -2998
  // for a set without an inner set.
  int SortByRef();
  // The set's class and element handles from its base's dictionary,
  // cached until the set is bound to another base; the "no class" handle
  // when the lookup fails (a failed element lookup also becomes the base's
  // last error) or the set has no base.
  ZrMetaTypeHandle* GetMetaTypeHandle();
  ZrMetaType* GetMetaType();
  ZrMetaTypeHandle* GetDescMetaTypeHandle();
  ZrMetaClass* GetDescClass();
  const ZrClassId& GetClassId();
  const ZrClassId& GetDescId();
  // The address of an element of the inner set, without checks.
  void* ElementAt(uint32_t position);
  // The references of every element in the set's order, read inside the
  // set's section without loading them or moving the position: 0, or
  // -2998 for a set without an inner set.
  int GetReferences(std::vector<ZrRef>& references);
  // Copies of the set's default lock and watch (null removes them).
  void SetDefaultLock(const ZrLockSpec* lock);
  void SetDefaultWatch(const ZrWatchSpec* watch);
  const ZrLockSpec* GetDefaultLock();
  const ZrWatchSpec* GetDefaultWatch();
  uint32_t GetLockMask() const { return lockMask_; }
  uint32_t GetWatchMask() const { return watchMask_; }
  // A query's delivery takes the bits its own locks and watches cover out
  // for its length and puts them back.
  void SetMasks(uint32_t lock, uint32_t watch) {
    lockMask_ = lock;
    watchMask_ = watch;
  }
  ZrAccessMethod GetAccessMethod() const { return method_; }
  ZrSetType GetSetKind() const { return type_; }
  // The transaction of the resource the set is bound to; null unbound.
  ZrTransaction* GetTransaction() const { return resource_.GetTransaction(); }
  const ZrTransactionResourceHandle& GetTransactionResourceHandle() const { return resource_; }
  // Binds the set to a resource and its base; -2002 for none.
  int _Assign(ZrTransactionResource* resource);
  // The inner set's capacity in elements: forwarded to it; 0 without one.
  int SetMemorySize(uint32_t count);
  uint32_t GetMemorySize() const;
  // The inner set that holds the elements (null for an extent).
  ZrSet* GetElementStore() const { return rep_; }
  // Reduces the set of loaded objects to those that satisfy `tree`, in
  // two passes when the tree has sub-query elements (their references
  // resolved on the stored objects in between), sorted by the tree's
  // `sorts` sort members: 0, a warning, or an error.
  int _Query(ZrQTElem* tree, int16_t subQueries, unsigned short sorts);

 protected:
  // Copying a set is refused (assertion "0").
  ZrObjectSet(const ZrObjectSet& other);
  ZrObjectSet& operator=(const ZrObjectSet&) = delete;

  // The effective lock and watch of a call: -1 none, null the set's
  // default, else the resource's; mode NONE and watch mode 0 are none.
  const ZrLockSpec* EffectiveLock(const ZrLockSpec* lock);
  const ZrWatchSpec* EffectiveWatch(const ZrWatchSpec* watch);
  // A member's resource against the set's: -4008 when both differ while
  // transactions are in use; an unbound set takes the member's.
  int CheckTransaction(ZrTransactionResource* member);
  // In a type-safe base a member's class must be the element class or one
  // derived from it: -2037.
  int CheckType(const ZrClassId& member);
  // The set's locks and watches given to or taken from a member.
  int ApplyMasks(ZrObject* object);
  ZrMetaTypeHandle* LookUp(ZrMetaTypeHandle*& cache, const ZrClassIdentifier& identifier, bool record);
  int RemoveMasks(ZrObject* object);
  int ApplyMasks(ZrOnDemand& element);
  int RemoveMasks(ZrOnDemand& element);
  // The watch of a set request: the set's identifier as origin and its
  // Notify as callback where the request has none.
  ZrWatchSpec SetWatch(const ZrWatchSpec& watch);

  ZrBase* base_;
  ZrAccessMethod method_;
  ZrSetType type_;
  uint32_t expected_ = 0;
  ZrTransactionResourceHandle resource_;
  ZrSet* rep_ = nullptr;  // the inner set, owned; none for set types 0 and 4

  ZrLockSpec* defaultLock_ = nullptr;    // owned
  ZrWatchSpec* defaultWatch_ = nullptr;  // owned
  uint32_t lockMask_ = 0;
  uint32_t watchMask_ = 0;
  uint16_t readAhead_ = 0;
  ZrMetaTypeHandle* classHandle_ = nullptr;  // cached; not owned
  ZrMetaTypeHandle* descHandle_ = nullptr;   // cached; not owned

 private:
  int AddPointer(ZrObject* object, bool insert);
  // Locks (or unlocks) the member at a position alone; 0 for an empty one.
  int LockMember(uint32_t position, const ZrLockSpec* lock, const ZrWatchSpec* watch, bool take);
  ZrMTObj lock_;
};

// The class id the base's database knows a class by: under a master
// dictionary the master's unique id (the identifier names the
// sub-dictionary), else the identifier's own.
ZrClassId ZrDatabaseClassOf(ZrBase* base, const ZrClassIdentifier& identifier);

#endif
