// The persistent object ZrObject: its identity, its link count and its
// virtual operations in their order. Every public operation that an
// application may extend runs a Pre hook, an internal worker and a Post
// hook; the workers work for the object's transaction resource and reach
// the database through the bucket registry's object door. Also the class
// identifier.
#ifndef ZROBJECT_H
#define ZROBJECT_H

#include <cstdint>

#include "zrcallbk.h"
#include "zrobjid.h"
#include "zrtrhandle.h"
#include "zrwatch.h"

class MemFile;
class ZrBase;
class ZrClassDict;
class ZrMetaType;
class ZrMetaTypeHandle;
class ZrObjectState;
class ZrParameterSet;
class ZrPtr2SurrTuple;
class ZrString;
class ZrTransaction;
class ZrWorkspace;
class d_Object;

// A class id and the schema it belongs to (null for system classes). The
// schema counts only for user class numbers; a missing schema name counts
// as the empty one.
class ZrClassIdentifier {
 public:
  ZrClassIdentifier();
  ZrClassIdentifier(unsigned short version, unsigned short number, const ZrString* schema);
  // The schema is the dictionary's association name; none without one.
  ZrClassIdentifier(const ZrClassId& id, const ZrClassDict* dictionary);
  ZrClassIdentifier(const ZrClassIdentifier&) = default;
  ZrClassIdentifier& operator=(const ZrClassIdentifier&) = default;

  // Same number and version, and for user classes the same schema.
  int operator==(const ZrClassIdentifier& other) const;
  int operator!=(const ZrClassIdentifier& other) const { return operator==(other) ? 0 : 1; }
  // Non-zero when number and (for user classes) schema are equal, whatever
  // the versions.
  int EqualWithoutVersion(const ZrClassIdentifier& other) const;
  const ZrClassId& GetLocalClassId() const { return classId_; }
  const ZrString* GetSchema() const { return schema_; }
  // The schema name, or the empty string.
  const ZrString& GetSchemaName() const;

 private:
  ZrClassId classId_;
  const ZrString* schema_;
};

class ZrObject : public ZrCallbackBase {
 public:
  // A new empty instance of the named persistent class for the base; null
  // when no persistent class has that name.
  static ZrObject* Make(ZrBase* base, const ZrString& className);
  // The class identifier of the base class: system class 0.
  static const ZrClassIdentifier ClassIdentifier;

  // No identifier, unassigned, link count 1, mark clear.
  ZrObject();
  // The load constructor: the same, with the stored object's identifier.
  ZrObject(ZrBase* base, const ZrObjId* id, ZrPtr2SurrTuple*& entry);
  ~ZrObject() override;

  ZrRef& GetID(ZrRef& reference) override;
  virtual const ZrClassIdentifier& GetClassIdentifier() const;
  virtual ZrObject* cast2ZrObject();
  virtual d_Object* Cast2d_Object();
  virtual void* GetBaseAddress();
  virtual void* GetAddressPoint(const ZrClassIdentifier& identifier);
  virtual void* GetRepAddress();
  virtual void* GetStartAddress();
  virtual void Activate();
  virtual void DeActivate();
  virtual int GetInfo(ZrString* text);
  virtual int Assign(ZrBase* base, ZrTransaction* transaction);
  virtual int UnAssign();
  virtual int MarkModified();
  virtual void BeginCriticalSection(ZrBase* base);
  virtual void EndCriticalSection(ZrBase* base);
  virtual int Remember();
  virtual int PreRemember(void** context);
  virtual void PostRemember(int result, void* context);
  virtual int Forget(const ZrLockSpec* lock, const ZrWatchSpec* watch);
  virtual int PreForget(const ZrLockSpec* lock, const ZrWatchSpec* watch);
  virtual int Refresh(const ZrLockSpec* lock, const ZrWatchSpec* watch);
  virtual int PreRefresh(const ZrLockSpec* lock, const ZrWatchSpec* watch, void** context);
  virtual void PostRefresh(int result, const ZrLockSpec* lock, const ZrWatchSpec* watch, void* context);
  virtual int Store(ZrDepthMode depth, const ZrLockSpec* lock, const ZrWatchSpec* watch);
  virtual int PreStore(ZrDepthMode depth, const ZrLockSpec* lock, const ZrWatchSpec* watch, void** context);
  virtual void PostStore(int result, ZrDepthMode depth, const ZrLockSpec* lock, const ZrWatchSpec* watch,
                         void* context);
  virtual int Delete(ZrDepthMode depth, const ZrLockSpec* lock, const ZrWatchSpec* watch);
  virtual int PreDelete(ZrDepthMode depth, const ZrLockSpec* lock, const ZrWatchSpec* watch, void** context);
  virtual void PostDelete(int result, ZrDepthMode depth, const ZrLockSpec* lock, const ZrWatchSpec* watch,
                          void* context);
  virtual int PreLock(const ZrLockSpec* lock, const ZrWatchSpec* watch, void** context);
  virtual void PostLock(int result, const ZrLockSpec* lock, const ZrWatchSpec* watch, void* context);
  virtual int PreUnlock(const ZrLockSpec* lock, const ZrWatchSpec* watch, void** context);
  virtual void PostUnlock(int result, const ZrLockSpec* lock, const ZrWatchSpec* watch, void* context);
  virtual int Watch(const ZrWatchSpec* watch);
  virtual int PreWatch(const ZrWatchSpec* watch, void** context);
  virtual void PostWatch(int result, const ZrWatchSpec* watch, void* context);
  virtual int UnsetWatch(const ZrWatchSpec* watch);
  virtual int PreUnsetWatch(const ZrWatchSpec* watch, void** context);
  virtual void PostUnsetWatch(int result, const ZrWatchSpec* watch, void* context);
  virtual int IndexMember(const ZrString& member, const ZrParameterSet* parameters);
  virtual int PreIndexMember(const ZrString& member, const ZrParameterSet* parameters, void** context);
  virtual void PostIndexMember(int result, const ZrString& member, const ZrParameterSet* parameters,
                               void* context);
  virtual int UnIndexMember(const ZrString& member, const ZrParameterSet* parameters);
  virtual int PreUnIndexMember(const ZrString& member, const ZrParameterSet* parameters, void** context);
  virtual void PostUnIndexMember(int result, const ZrString& member, const ZrParameterSet* parameters,
                                 void* context);
  virtual int Move(ZrBase* target, ZrDepthMode depth);
  virtual int Copy(ZrBase* target, ZrDepthMode depth, int mode);
  virtual int GetObjectInfo(ZrObjectState& state);
  virtual int CheckOut(ZrWorkspace* workspace, ZrDepthMode depth, unsigned short flags);
  virtual int CheckIn(ZrDepthMode depth);
  virtual int UpdateSource(ZrDepthMode depth, unsigned short lockMode);

  // Hook protocol: the Pre hook's code 4103 skips the worker.
  static const int kSkip = 4103;

  // ---- Workers (no hooks).
  int _Store(ZrDepthMode depth, const ZrLockSpec* lock, const ZrWatchSpec* watch);
  int _Delete(ZrDepthMode depth, const ZrLockSpec* lock, const ZrWatchSpec* watch);
  int _Refresh(const ZrLockSpec* lock, const ZrWatchSpec* watch);
  int _LockWatch(const ZrLockSpec* lock, const ZrWatchSpec* watch);
  int _UnlockWatch(const ZrLockSpec* lock, const ZrWatchSpec* watch);
  int _Assign(ZrBase* base, ZrTransaction* transaction);
  int AssignWithObjectId(const ZrObjId& id, ZrBase* base, ZrTransaction* transaction);
  int Lock(const ZrLockSpec* lock, const ZrWatchSpec* watch);
  int Unlock(const ZrLockSpec* lock, const ZrWatchSpec* watch);
  int Load();
  int MakeReadConsistent();
  unsigned short IsStored();
  ZrRef& GetRef(ZrRef& reference) { return GetID(reference); }
  void SetMark();
  void ClearMark();
  // Releases the group of objects reachable from this one that only the
  // group references (depth 2, or 3 following on-demand references too;
  // depth 0 is Forget): this object's link count without the group's own
  // references, 0 when the group was deleted, or a negative error.
  int ForgetCycle(ZrDepthMode depth);

  const ZrObjId& GetObjectId() const { return id_; }
  // An identifier: low word non-zero or the high part's low 16 bits.
  bool HasObjectId() const { return id_.low != 0 || id_.high != 0; }
  void SetObjectId(const ZrObjId& id) { id_ = id; }
  // The database the object belongs to (Assign), null while unassigned.
  ZrBase* GetBase() const { return base_; }
  ZrTransactionResource* GetTransactionResource() const { return resource_.GetTransactionResource(); }
  // The link count: bits 0 to 30 of the state word.
  uint32_t GetLinkCount() const { return state_ & 0x7FFFFFFF; }
  // The mark: bit 31 of the state word.
  unsigned short IsMarked() const { return (state_ & 0x80000000u) != 0; }
  // The type handle of the object's class: the cached one, else the one
  // the base's dictionary gives for the object's class identifier, else the
  // "no class" handle (cached as well). A cached handle of another class
  // is dropped first, unless the object is of the base class itself (an
  // object handled generically keeps the handle it was given).
  ZrMetaTypeHandle* GetMetaTypeHandle();
  int SetMetaTypeHandle(ZrMetaTypeHandle* handle) {
    typeHandle_ = handle;
    return 0;
  }
  // The prepared description behind the handle; null for "no class".
  ZrMetaType* GetMetaType();
  // The handle's class id.
  const ZrClassId& GetClassId();
  // The handle of the transaction resource the object belongs to (empty
  // while unassigned) and the transaction behind it.
  const ZrTransactionResourceHandle& GetTransactionResourceHandle() const { return resource_; }
  void SetTransactionResource(const ZrTransactionResource* resource) { resource_ = resource; }
  // Binds the object to a resource and its base (the handle of an entered
  // object).
  void Bind(ZrTransactionResource* resource);
  ZrTransaction* GetTransaction() const { return resource_.GetTransaction(); }

  // ---- Index maintenance: the object's key image and its flag word.
  static constexpr uint32_t kIndexesChanged = 0x20;   // a store changed an index
  static constexpr uint32_t kHasKeyImage = 0x200;     // the key image was built
  static constexpr uint32_t kKeyImagePending = 0x2000;  // cleared when a key image is built
  uint32_t GetIndexFlags() const { return indexFlags_; }
  void SetIndexFlags(uint32_t bits) { indexFlags_ |= bits; }
  void ClearIndexFlags(uint32_t bits) { indexFlags_ &= ~bits; }
  // The key image (owned; null while none was made).
  MemFile* GetKeyImage() const { return keyImage_; }
  // Takes `image` and frees the one held before.
  void SetKeyImage(MemFile* image);

 protected:
  // A copy is a fresh object: identity is never copied.
  ZrObject(const ZrObject& other);
  ZrObject& operator=(const ZrObject&) { return *this; }

 private:
  int AssignWorker(const ZrObjId* id, ZrBase* base, ZrTransaction* transaction);
  // Move, copy and (with the workspace) check-out under the lock mode.
  int Transfer(ZrBase* target, ZrDepthMode depth, uint32_t options, bool move, ZrWorkspace* checkOut = nullptr,
               unsigned short lockMode = 0);
  int CheckBehaviour(ZrTransaction* transaction);

  friend class ZrCycleCollector;  // counts and marks of a group being released

  ZrObjId id_;
  ZrBase* base_ = nullptr;  // not owned
  uint32_t state_ = 1;  // bit 31 the mark, bits 0 to 30 the link count
  ZrMetaTypeHandle* typeHandle_ = nullptr;  // not owned
  ZrTransactionResourceHandle resource_;
  MemFile* keyImage_ = nullptr;  // owned
  uint32_t indexFlags_ = 0;
};

// The reader of a base held by the calling thread for a scope on behalf of
// the releases it makes there: a Forget of an object of that base counts
// this reader where it would enter one of its own, so that a batch of
// releases enters it once. Scopes nest; each one holds its own reader.
class ZrForgetReader {
 public:
  explicit ZrForgetReader(ZrBase* base);
  ~ZrForgetReader();
  ZrForgetReader(const ZrForgetReader&) = delete;
  ZrForgetReader& operator=(const ZrForgetReader&) = delete;

 private:
  ZrBase* base_;
  const ZrBase* outer_;  // the enclosing scope's base, the thread's again at the end
};

#endif
