// The on-demand reference ZrOnDemand: a reference to a persistent object
// with the transaction resource of the database that holds the object (the
// own handle) and, for a reference into another database, the resource of
// the database in which the reference is kept (the parent handle). The
// object is loaded only when asked (Get), through the object door of the
// base's bucket registry; a moved object is followed through its foot
// prints. The reference can pin its loaded object (hold one link on it),
// lock, watch and delete it without loading it. Pinning is switched off
// for the whole process by the top-level key "oldOndemandMode", read once
// at the first construction from an object.
//
// Lock order: the base's reader (or writer) lock, the bucket registry's
// section 11, then critical section 10 around the reference's own fields.
// The object's Forget after unpinning runs outside all of them.
#ifndef ZRONDEMAND_H
#define ZRONDEMAND_H

#include <cstdint>

#include "zrcallbk.h"
#include "zrobjid.h"
#include "zrstring.h"
#include "zrtrhandle.h"
#include "zrwatch.h"

class ZrBase;
class ZrClassIdentifier;
class ZrLockSpec;
class ZrMetaClass;
class ZrMetaType;
class ZrMetaTypeHandle;
class ZrObjectRegistry;
class ZrObjectState;
class ZrObject;
class ZrTransaction;
class ZrWatchSpec;
class ZrWorkspace;
class ZrString;

class ZrOnDemand : public ZrCallbackBase {
 public:
  // A new empty reference made by the on-demand description of the class.
  static ZrOnDemand* Make(ZrBase* base, const ZrString& className);
  // Flag bit 0: the reference holds one link on its loaded object; bits 1
  // to 3 belong to the on-demand set (loaded by the set's read-ahead, with
  // the set's default lock, with its default watch).
  static const uint16_t kPinned = 0x1;
  static const uint16_t kSetLoaded = 0x2;
  static const uint16_t kSetLocked = 0x4;
  static const uint16_t kSetWatched = 0x8;

  // Empty: invalid reference, no handles, flags 0.
  ZrOnDemand();
  // Empty reference, own handle the given resource (or the base's current
  // one).
  explicit ZrOnDemand(const ZrTransactionResource* resource);
  explicit ZrOnDemand(ZrBase* base);
  // The reference copied; the resource (given, the base's current one, or
  // the transaction's for the base) becomes the parent handle when the
  // reference carries a database number (the own handle stays empty), else
  // the own handle.
  ZrOnDemand(const ZrTransactionResource* resource, const ZrRef& reference);
  // As above with the resource already taken into a handle (for many
  // references of one resource). Inline: a query's result set makes one
  // for every row.
  ZrOnDemand(const ZrTransactionResourceHandle& resource, const ZrRef& reference) : ref_(reference) {
    if (reference.database != 0)
      parent_ = resource;
    else
      own_ = resource;
  }
  ZrOnDemand(const ZrRef& reference, ZrBase* base);
  ZrOnDemand(const ZrRef& reference, ZrBase* base, ZrTransaction* transaction);
  // An assigned object with an identifier: its identifier and class, its
  // resource; with `pin` (and pinning on) the object takes a link and the
  // reference is pinned. Otherwise empty.
  ZrOnDemand(ZrObject* object, int pin);
  // Type handles, both handles and the reference; pinned when the source
  // is.
  ZrOnDemand(const ZrOnDemand& other);
  // As the copy, the handle the source has set to the transaction's
  // resource for that base.
  ZrOnDemand(const ZrOnDemand& other, ZrTransaction* transaction);
  ZrOnDemand& operator=(const ZrOnDemand& other);
  ZrOnDemand& operator=(ZrObject* object);

  // ---- Virtual operations in slot order.
  // A valid reference is unpinned.
  ~ZrOnDemand() override;
  ZrRef& GetID(ZrRef& reference) override;
  // The "no class" identifier for both; typed references name theirs.
  virtual const ZrClassIdentifier& GetClassIdentifier() const;
  virtual const ZrClassIdentifier& GetDescIdentifier() const;
  // The reference itself, for every identifier.
  virtual void* GetAddressPoint(const ZrClassIdentifier& identifier);

  // ---- The reference.
  const ZrRef& GetRef() const { return ref_; }
  // A different reference replaces the current one, unpinning first;
  // SetRef inside critical section 10, nts_SetRef without it.
  int SetRef(const ZrRef& reference);
  int nts_SetRef(const ZrRef& reference);
  // The object's identifier and class, database number 0, its resource;
  // -2012 (and a cleared reference) for an object that is not assigned.
  int SetReference(ZrObject* object, int pin);
  int SetReference(const ZrOnDemand& other, int pin);
  // Without critical section 10: both handles and the reference, pinned as
  // the source is.
  int nts_Assign(const ZrOnDemand& other);
  // The own (or parent) handle becomes the base's current resource.
  void Assign(ZrBase* base);
  void AssignParent(ZrBase* base);
  // Equal when the same reference or equal references; to an object when
  // the identifiers are equal (a null object is never equal).
  int operator==(const ZrOnDemand& other) const { return this == &other || (ref_ == other.ref_) != 0; }
  int operator!=(const ZrOnDemand& other) const { return !(*this == other); }
  // The base's administration object fills the report for the reference;
  // -2012 without base.
  int GetObjectInfo(ZrObjectState& state);
  int operator==(const ZrObject* object) const;
  int operator!=(const ZrObject* object) const { return !(*this == object); }

  // ---- Handles.
  const ZrTransactionResourceHandle& GetOwnHandle() const { return own_; }
  const ZrTransactionResourceHandle& GetParentHandle() const { return parent_; }
  void SetOwnHandle(const ZrTransactionResource* resource) { own_ = resource; }
  void SetParentHandle(const ZrTransactionResource* resource) { parent_ = resource; }
  // The own handle's transaction; for a foreign reference not yet opened,
  // the parent's while transactions are in use.
  ZrTransaction* GetTransaction() const;
  // The bases of the own and of the parent resource.
  ZrBase* OwnBase() const;
  ZrBase* ParentBase() const;
  ZrBase* GetBase() const { return OwnBase(); }

  void SetTypeHandles(ZrMetaTypeHandle* classHandle, ZrMetaTypeHandle* descHandle);
  ZrMetaTypeHandle* GetClassTypeHandle() const { return classHandle_; }
  ZrMetaTypeHandle* GetDescTypeHandle() const { return descHandle_; }

  // ---- Dictionary, through the own base's dictionary (the own base is
  // opened first for a foreign reference). The handles are cached; a
  // failed lookup gives the "no class" handle, and for the description a
  // negative lookup error becomes the base's last error.
  ZrMetaTypeHandle* GetMetaTypeHandle();
  ZrMetaType* GetMetaType();
  ZrMetaTypeHandle* GetDescMetaTypeHandle();
  // The class description of the reference's class id, or null.
  ZrMetaClass* GetDescClass();
  const ZrClassId& GetClassId();
  const ZrClassId& GetDescId();
  const ZrClassId& GetCurrentDescId() const { return ref_.classId; }

  uint16_t GetFlags() const { return flags_; }
  void SetFlags(uint16_t flags) { flags_ = flags; }
  unsigned short IsResponsible() const { return (flags_ & kPinned) != 0; }

  // ---- Access (0 success).
  // Loads the object (one link, given back by Unget): -2023 invalid, -2012
  // unbound; moved objects are followed through their foot prints.
  int Get(ZrObject*& object, const ZrLockSpec* lock, const ZrWatchSpec* watch, unsigned short follow);
  // The same as Get(object, nullptr, nullptr, 0) of ZrOnDemand(resource,
  // reference), without making the reference where the object is in the
  // resource's own database: the loads of batches by reference.
  static int GetOwn(const ZrTransactionResource* resource, const ZrRef& reference, ZrObject*& object);
  // GetOwn of each of refs[0, n) in order, results[i] and objects[i] as it
  // answers for refs[i]; a run of references in the resource's own
  // database is loaded by the registry in one batch. Ends after an object
  // loaded without a link, and answers how many references it took.
  static size_t GetOwnAll(const ZrTransactionResource* resource, const ZrRef* refs, size_t n, ZrObject** objects,
                          int* results);
  int Unget(ZrObject* object, const ZrLockSpec* lock, const ZrWatchSpec* watch);
  int Lock(const ZrLockSpec* lock, const ZrWatchSpec* watch);
  int Unlock(const ZrLockSpec* lock, const ZrWatchSpec* watch);
  int Watch(const ZrWatchSpec* watch);
  int UnsetWatch(const ZrWatchSpec* watch);
  // Deletes the object without loading it; collected in a batch level
  // (where an explicit lock or watch gives -4012), 9003 for a collected
  // delete with a depth.
  int Delete(ZrDepthMode depth, const ZrLockSpec* lock, const ZrWatchSpec* watch);
  // Pinning: 0 when pinning is off or nothing to do; an object that is not
  // loaded is not pinned (0 all the same).
  int PinObject(ZrObject* object = nullptr);
  int UnpinObject(ZrObject* object = nullptr);
  // Re-takes the link of a pinned reference; clears the pin when the
  // object is no longer loaded.
  int _Remember();
  // The on-demand set's release of a read-ahead load.
  void ReleaseSetLoad(const ZrLockSpec* lock, const ZrWatchSpec* watch);
  // 1 when the object is loaded in the own resource's object space.
  unsigned short IsInMemory();
  // Opens the database that a foreign reference names through the parent
  // base's directory of bases and binds the own handle to it: -2201
  // without a parent base or when the database cannot be had; -2031 when
  // the link-repair callback reports its files missing; when the callback
  // drops the reference, its identifier and database number are cleared
  // (-2201).
  int OpenForeignBase();
  // The base whose dictionary describes the reference: the own base, a
  // foreign one opened first; null when none can be had.
  ZrBase* DictionaryBase();
  // The server text and the logical name of the own base (a foreign base
  // opened first); empty when there is none.
  ZrString GetServerName();
  ZrString GetDatabaseName();
  // The number under which `base` lists the own base (a foreign base
  // opened first) becomes the reference's database number: -2002 for a
  // null base or without an own base.
  int CalculateAndSetDatabaseId(ZrBase* base);
  // The own handle becomes the resource of the own transaction for the
  // base (registered there when transactions are in use), else of the
  // base's default transaction: 0, or -2012.
  int BindToBase(ZrBase* base);

  // Runs a pre-load of the object as a one-element batch: -2023 invalid,
  // -2012 unbound; an element's code when the batch reports one.
  int PreLoad(const ZrString& accessPattern, const ZrLockSpec* lock, const ZrWatchSpec* watch,
              unsigned short force);
  // Check-out into a workspace (-2409 when it runs no check-out), check-in
  // and write-back of the loaded object, which is given back afterwards.
  int CheckOut(ZrWorkspace* workspace, ZrDepthMode depth, unsigned short flags);
  int CheckIn(ZrDepthMode depth);
  int UpdateSource(ZrDepthMode depth, unsigned short lockMode);

  // Critical section 10 ("ZrOnDemand::BeginCriticalSection").
  void BeginCriticalSection() const;
  void EndCriticalSection() const;

  // The process switch "oldOndemandMode" (read at the first construction
  // from an object); tests set it for their process.
  static int& OldMode();

 private:
  // The link of the loaded object (under the locks); the pin then set.
  int BeResponsible();
  int BeNotResponsible();
  // A moved object: the reference and handles re-resolved; 0 to retry,
  // else the code the call ends with (-2204 for a foreign reference
  // without a parent).
  int Resolve(unsigned short wasLocal);
  // Takes a foot print's target into the reference and re-resolves.
  int FollowMove(const ZrRef& target, uint16_t database);
  // The passes of Get once the reference is bound, `first` its resource
  // whose transaction the caller made current.
  int Passes(ZrObject*& object, const ZrLockSpec* lock, const ZrWatchSpec* watch, unsigned short follow,
             ZrObjectRegistry* registry, ZrTransactionResource* first);
  // GetOwn from the registry's first answer for `ref` (`loaded` its
  // object): foot prints followed until an object or a failure.
  static int OwnAnswer(const ZrTransactionResource* given, const ZrRef& reference, ZrRef& ref, int result,
                       ZrObject* loaded, ZrObject*& object, ZrObjectRegistry* registry, ZrBase* base,
                       ZrTransactionResource* resource);
  // The own handle of a valid reference (a foreign base opened): -2023
  // invalid, -2012 when no base can be had.
  int BindOwn();
  // A load in a workspace that did not find the object goes on in the
  // workspace's parent, unless the workspace marked the object deleted:
  // 0 when the parent is bound, else -2017.
  int BindToWorkspaceParent(ZrBase* base, const ZrRef& ref);
  static bool IsDeletedInWorkspace(ZrBase* workspace, const ZrRef& ref);

  ZrMetaTypeHandle* classHandle_ = nullptr;  // not owned
  ZrMetaTypeHandle* descHandle_ = nullptr;   // not owned
  ZrTransactionResourceHandle parent_;
  ZrTransactionResourceHandle own_;
  ZrRef ref_;
  uint16_t flags_ = 0;
};

#endif
