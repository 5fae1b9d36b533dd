// The kernel's own persistent classes (system classes 58 to 69, version
// 0): the persistent lock and the check-out property of an object handed
// out to a workspace, the deleted-object property a workspace keeps, the
// persistent workspace record of a parent database, the property word of a
// stored object's record header that says which of these properties
// exist, and the spy: a read-only set view of the objects a transaction
// currently holds in memory.
#ifndef ZRSYSCLASS_H
#define ZRSYSCLASS_H

#include <cstdint>

#include "zrbuf.h"
#include "zrdate.h"
#include "zrobject.h"
#include "zrobjset.h"
#include "zrondemand.h"
#include "zrstring.h"
#include "zrwatch.h"

class ZrObjectSpace;

// System class numbers of version 0.
const uint16_t ZR_CLASS_PERS_WORKSPACE_INDIRECT_CSET = 58;
const uint16_t ZR_CLASS_PERS_WORKSPACE_ALLSET = 59;
const uint16_t ZR_CLASS_PERS_WORKSPACE = 60;
const uint16_t ZR_CLASS_DELETED_PROPERTY_ALLSET = 61;
const uint16_t ZR_CLASS_DELETED_PROPERTY = 62;
const uint16_t ZR_CLASS_CHECKOUT_PROPERTY_ALLSET = 63;
const uint16_t ZR_CLASS_CHECKOUT_PROPERTY = 64;
const uint16_t ZR_CLASS_PERS_LOCK_ALLSET = 65;
const uint16_t ZR_CLASS_PERS_LOCK = 66;
const uint16_t ZR_CLASS_PERS_PROPERTY_OD_LSET = 67;
const uint16_t ZR_CLASS_PERS_PROPERTY_OD = 68;
const uint16_t ZR_CLASS_PERS_PROPERTY = 69;

// Codes of the properties.
const int WRN_ZR_PROPERTIES_STORED = 2702;     // "The properties are already stored."
const int WRN_ZR_PROPERTIES_DELETED = 2703;    // "The properties are already deleted"
const int ERR_ZR_PROPERTY_NOT_DELETED = -2054; // "The persistent property could not be deleted in database."
const int ERR_ZR_PERS_LOCK_NOT_RESTORED = -2055;  // "The persistent lock could not be restored."

// The base of the properties: the object the property belongs to.
class ZrPersistentProperty : public ZrObject {
 public:
  static const ZrClassIdentifier& Identifier();
  ZrPersistentProperty() = default;
  explicit ZrPersistentProperty(ZrRef& obj) : obj_(obj) {}
  ZrPersistentProperty(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry) : ZrObject(base, id, entry) {}
  ~ZrPersistentProperty() override;
  const ZrClassIdentifier& GetClassIdentifier() const override;
  // An on-demand reference to the object in the property's base.
  ZrOnDemand Obj() { return ZrOnDemand(obj_, GetBase()); }
  ZrRef& GetObjRef() { return obj_; }
  // The byte offset of stored member `index` (obj) inside the object; 0
  // for other indexes.
  static int MemberOffset(int index);

 private:
  ZrRef obj_;
};

class ZrPersistentLock : public ZrPersistentProperty {
 public:
  static const ZrClassIdentifier& Identifier();
  ZrPersistentLock() = default;
  // Depth 0, the origin the object itself.
  ZrPersistentLock(ZrRef& obj, unsigned short mode, const ZrString& userName, short userId,
                   const ZrString& clientName);
  ZrPersistentLock(ZrRef& obj, unsigned short mode, ZrDepthMode depth, ZrRef& origin, const ZrString& userName,
                   short userId, const ZrString& clientName);
  ZrPersistentLock(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry) : ZrPersistentProperty(base, id, entry) {}
  ~ZrPersistentLock() override;
  const ZrClassIdentifier& GetClassIdentifier() const override;

  unsigned short GetMode() const { return mode_; }
  short GetUserId() const { return userId_; }
  const ZrString& GetUserName() const { return userName_; }
  const ZrString& GetClientName() const { return clientName_; }
  const ZrRef& GetOrigin() const { return origin_; }
  ZrDepthMode GetDepth() const { return static_cast<ZrDepthMode>(depth_); }
  // The byte offset of stored member `index` (mode, userId, userName,
  // clientName, origin, depth) inside the object; 0 for other indexes.
  static int MemberOffset(int index);

 private:
  uint16_t mode_ = 0;
  int16_t userId_ = 0;
  ZrString userName_;
  ZrString clientName_;
  ZrRef origin_;
  uint16_t depth_ = 0;
};

class ZrCheckOutProperty : public ZrPersistentProperty {
 public:
  static const ZrClassIdentifier& Identifier();
  ZrCheckOutProperty() = default;
  // Takes a link on the lock when one is given.
  ZrCheckOutProperty(ZrRef& obj, ZrDateTime& workspaceId, const ZrString& userName, ZrPersistentLock* lock);
  ZrCheckOutProperty(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry) : ZrPersistentProperty(base, id, entry) {}
  ZrCheckOutProperty(const ZrCheckOutProperty&) = delete;
  ZrCheckOutProperty& operator=(const ZrCheckOutProperty&) = delete;
  // Gives the lock's link back.
  ~ZrCheckOutProperty() override;
  const ZrClassIdentifier& GetClassIdentifier() const override;
  // The lock with one more link (null when none); 0.
  int GetPersLock(ZrPersistentLock*& out);
  // The lock forgets one link; 0.
  int UngetPersLock();
  const ZrDateTime& GetWorkspaceId() const { return workspaceId_; }
  const ZrString& GetUserName() const { return userName_; }
  // The byte offset of stored member `index` (workspaceId, userName,
  // pPersLock) inside the object; 0 for other indexes.
  static int MemberOffset(int index);

 private:
  ZrDateTime workspaceId_ = ZrDateTime::Null();
  ZrString userName_;
  ZrPersistentLock* lock_ = nullptr;  // one link held
};

class ZrDeletedProperty : public ZrPersistentProperty {
 public:
  static const ZrClassIdentifier& Identifier();
  ZrDeletedProperty() = default;
  explicit ZrDeletedProperty(ZrRef& obj) : ZrPersistentProperty(obj) {}
  ZrDeletedProperty(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry) : ZrPersistentProperty(base, id, entry) {}
  ~ZrDeletedProperty() override;
  const ZrClassIdentifier& GetClassIdentifier() const override;
};

class ZrPersistentWorkspace : public ZrObject {
 public:
  static const ZrClassIdentifier& Identifier();
  ZrPersistentWorkspace() = default;
  ZrPersistentWorkspace(ZrDateTime& workspaceId, const ZrString& workspaceName, const ZrString& workspaceServer,
                        const ZrString& creatorName)
      : workspaceId_(workspaceId), workspaceName_(workspaceName), workspaceServer_(workspaceServer),
        creatorName_(creatorName) {}
  ZrPersistentWorkspace(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry) : ZrObject(base, id, entry) {}
  ~ZrPersistentWorkspace() override;
  const ZrClassIdentifier& GetClassIdentifier() const override;
  const ZrDateTime& GetWorkspaceId() const { return workspaceId_; }
  const ZrString& GetWorkspaceName() const { return workspaceName_; }
  const ZrString& GetWorkspaceServer() const { return workspaceServer_; }
  const ZrString& GetCreatorName() const { return creatorName_; }
  // The byte offset of stored member `index` (workspaceId, workspaceName,
  // workspaceServer, creatorName) inside the object; 0 for other indexes.
  static int MemberOffset(int index);

 private:
  ZrDateTime workspaceId_ = ZrDateTime::Null();
  ZrString workspaceName_;
  ZrString workspaceServer_;
  ZrString creatorName_;
};

// The check-out properties stored for an object, found through the
// check-out property extent by their object; the caller forgets each.
int ZrFindCheckOutProperties(ZrOnDemand& object, ZrCheckOutProperty** found, int room, int& count);

// A read-only view of the objects of the transaction resource's object
// space, in the space's table order. Everything that would change, lock,
// watch, query, read ahead or check out answers -2998.
class ZrObjectSpy : public ZrObjectSet {
 public:
  explicit ZrObjectSpy(ZrBase* base);
  ~ZrObjectSpy() override;
  unsigned short IsAssigned() const;

  int baseGet(ZrObject** out, long offset, ZrSeekMode mode, const ZrLockSpec* lock,
              const ZrWatchSpec* watch) override;
  int odGet(ZrOnDemand& out, long offset, ZrSeekMode mode, const ZrLockSpec* lock,
            const ZrWatchSpec* watch) override;
  int baseFind(ZrRef& reference) override;
  int nts_Append(ZrOnDemand& element) override;
  int nts_Append(ZrObject* element, int flag) override;
  int Seek(long offset, ZrSeekMode mode) override;
  uint32_t GetNum() override;
  int SetReadAhead(unsigned short count) override;
  int Unget(ZrOnDemand& element, const ZrLockSpec* lock, const ZrWatchSpec* watch) override;
  int Unget(ZrObject* element, const ZrLockSpec* lock, const ZrWatchSpec* watch) override;
  int Insert(ZrOnDemand& element) override;
  int Insert(ZrObject* element, int flag) override;
  int Append(ZrOnDemand& element) override;
  int Append(ZrObject* element, int flag) override;
  int Put(ZrOnDemand& element) override;
  int Put(ZrObject* element, int flag) override;
  int Delete(int flag) override;
  int Clear() override;
  int Lock(const ZrLockSpec* lock, const ZrWatchSpec* watch) override;
  int Unlock(const ZrLockSpec* lock, const ZrWatchSpec* watch) override;
  int Watch(const ZrWatchSpec* watch) override;
  int UnsetWatch(const ZrWatchSpec* watch) override;
  int Query(ZrBasicQuery* query, ZrObjectSet* result, const ZrLockSpec* lock, const ZrWatchSpec* watch,
            const ZrParameterSet* parameters) override;
  int GetCurrentPos() override;
  int CheckOut(ZrWorkspace* workspace, ZrDepthMode depth, unsigned short flags) override;
  int UpdateSource(ZrDepthMode depth, unsigned short flags) override;
  int CheckIn(ZrDepthMode depth) override;
  // Added after the object set's operations.
  virtual int Insert(ZrObject* element);
  virtual int Append(ZrObject* element);
  virtual int Put(ZrObject* element);

 private:
  // Reference collections take the loaded objects straight from the space.
  friend class _ZrReferenceCollection;
  ZrObjectSpace* Space() const;
  // The position `offset` in `mode` would give, under the space's lock.
  int nts_Seek(ZrObjectSpace& space, long offset, ZrSeekMode mode);

  int32_t position_ = 0;
};

#endif
