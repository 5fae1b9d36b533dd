// Users, groups and rights of a database with user authorization, stored
// as the kernel's persistent classes: ZrUser (id, login name, descriptive
// name, groups, own rights), ZrIndividual (the stored password form),
// ZrGroup (members), and the rights ZrClassRight and ZrAttributeRight on a
// class or on a member range of it. Groups, members and rights are held in
// typed sets of on-demand references; the store and delete hooks keep login
// names and user ids unique, put new individuals into "ZrDefault" and take
// the last individual's groups with it. AccumulateRights collects the
// rights into ZrClientClassRight items.
#ifndef ZRUSER_H
#define ZRUSER_H

#include <cstdint>
#include <vector>

#include "zrallset.h"
#include "zrobject.h"
#include "zrerrcodes.h"
#include "zrondset.h"
#include "zrstring.h"

class ZrGroup;
class ZrLinkedList;
class ZrRight;

// System class numbers (version 0).
const unsigned short ZR_CLASS_GROUP = 73;
const unsigned short ZR_CLASS_INDIVIDUAL = 75;
const unsigned short ZR_CLASS_USER = 79;
const unsigned short ZR_CLASS_ATTRIBUTE_RIGHT = 85;
const unsigned short ZR_CLASS_CLASS_RIGHT = 86;
const unsigned short ZR_CLASS_RIGHT = 89;

// Codes of users and their login.
#define ERR_ZR_WRONG_PASSWORD (-2301)     // the supplied password is incorrect
#define ERR_ZR_USER_NOT_UNIQUE (-2302)    // the login name or user ID is not unique
#define ERR_ZR_ALREADY_MEMBER (-2303)     // the user is already a member of this group
#define ERR_ZR_AUTHORIZATION_NOT_ON (-2304)  // user authorization is not enabled
#define ERR_ZR_PASSWORD_REQUIRED (-2306)  // a password is required
#define ERR_ZR_LOGIN_NOT_FOUND (-2307)    // the login name was not found

// Special user ids.
const short ZR_USER_ADMIN = -1;
const short ZR_USER_ADMIN_GROUP = -2;
const short ZR_USER_DEFAULT_GROUP = 1;

class ZrUser;
class ZrIndividual;

// Typed on-demand references to a user, a group and a right (class numbers
// 78, 72 and 88). Get loads the object as its class: an object of another
// class is given back and the result is -2027.
class ZrUserOnDemand : public ZrOnDemand {
 public:
  using ZrOnDemand::ZrOnDemand;
  using ZrOnDemand::operator=;
  using ZrOnDemand::Get;
  ZrUserOnDemand() = default;
  const ZrClassIdentifier& GetClassIdentifier() const override;
  const ZrClassIdentifier& GetDescIdentifier() const override;
  int Get(ZrUser*& user, ZrLockSpec* lock, ZrWatchSpec* watch);
};
class ZrGroupOnDemand : public ZrOnDemand {
 public:
  using ZrOnDemand::ZrOnDemand;
  using ZrOnDemand::operator=;
  using ZrOnDemand::Get;
  ZrGroupOnDemand() = default;
  const ZrClassIdentifier& GetClassIdentifier() const override;
  const ZrClassIdentifier& GetDescIdentifier() const override;
  int Get(ZrGroup*& group, ZrLockSpec* lock, ZrWatchSpec* watch);
};
class ZrRightOnDemand : public ZrOnDemand {
 public:
  using ZrOnDemand::ZrOnDemand;
  using ZrOnDemand::operator=;
  using ZrOnDemand::Get;
  ZrRightOnDemand() = default;
  const ZrClassIdentifier& GetClassIdentifier() const override;
  const ZrClassIdentifier& GetDescIdentifier() const override;
  int Get(ZrRight*& right, ZrLockSpec* lock, ZrWatchSpec* watch);
};

// The typed sets of on-demand references the user classes hold (class
// numbers 71, 77 and 87), the set of individuals (74) and the extent of
// users (76). The typed Get of an object loads it as the element class: an
// object of another class is given back and the result is -2027.
class ZrTypedOnDemandCSet : public ZrOnDemandSet {
 public:
  ZrTypedOnDemandCSet(unsigned short own, unsigned short element)
      : ZrOnDemandSet(ZrSET_C, nullptr, 0), own_(own), element_(element) {}
  const ZrClassIdentifier& GetClassIdentifier() const override;
  const ZrClassIdentifier& GetDescIdentifier() const override;

 private:
  unsigned short own_;
  unsigned short element_;
};
class ZrGroupOnDemandCSet : public ZrTypedOnDemandCSet {
 public:
  ZrGroupOnDemandCSet() : ZrTypedOnDemandCSet(71, ZR_CLASS_GROUP) {}
  using ZrObjectSet::Get;
  int Get(ZrGroupOnDemand& out, long offset, ZrSeekMode mode, const ZrLockSpec* lock, const ZrWatchSpec* watch) {
    return odGet(out, offset, mode, lock, watch);
  }
  int Get(ZrGroup*& out, long offset, ZrSeekMode mode, const ZrLockSpec* lock, const ZrWatchSpec* watch);
};
class ZrUserOnDemandCSet : public ZrTypedOnDemandCSet {
 public:
  ZrUserOnDemandCSet() : ZrTypedOnDemandCSet(77, ZR_CLASS_USER) {}
  using ZrObjectSet::Get;
  int Get(ZrUserOnDemand& out, long offset, ZrSeekMode mode, const ZrLockSpec* lock, const ZrWatchSpec* watch) {
    return odGet(out, offset, mode, lock, watch);
  }
  int Get(ZrUser*& out, long offset, ZrSeekMode mode, const ZrLockSpec* lock, const ZrWatchSpec* watch);
};
class ZrRightOnDemandCSet : public ZrTypedOnDemandCSet {
 public:
  ZrRightOnDemandCSet() : ZrTypedOnDemandCSet(87, ZR_CLASS_RIGHT) {}
  using ZrObjectSet::Get;
  int Get(ZrRightOnDemand& out, long offset, ZrSeekMode mode, const ZrLockSpec* lock, const ZrWatchSpec* watch) {
    return odGet(out, offset, mode, lock, watch);
  }
  int Get(ZrRight*& out, long offset, ZrSeekMode mode, const ZrLockSpec* lock, const ZrWatchSpec* watch);
};
class ZrIndividualIndirectCSet : public ZrObjectSet {
 public:
  explicit ZrIndividualIndirectCSet(ZrBase* base = nullptr, ZrTransaction* transaction = nullptr)
      : ZrObjectSet(ZrACCESS_POINTER, ZrSET_C, base, 0, transaction) {}
  const ZrClassIdentifier& GetClassIdentifier() const override;
  const ZrClassIdentifier& GetDescIdentifier() const override;
  using ZrObjectSet::Get;
  int Get(ZrIndividual*& out, long offset, ZrSeekMode mode, const ZrLockSpec* lock, const ZrWatchSpec* watch);
};
class ZrUserAllSet : public ZrAllSet {
 public:
  ZrUserAllSet(ZrBase* base, ZrTransaction* transaction) : ZrAllSet(base, transaction) {}
  const ZrClassIdentifier& GetClassIdentifier() const override;
  const ZrClassIdentifier& GetDescIdentifier() const override;
  using ZrObjectSet::Get;
  int Get(ZrUser*& out, long offset, ZrSeekMode mode, const ZrLockSpec* lock, const ZrWatchSpec* watch);
};

class ZrUser : public ZrObject {
 public:
  ~ZrUser() override;
  const ZrClassIdentifier& GetClassIdentifier() const override;
  // First store: unique login name and user id, a free id for 0 (back to
  // 0 on failure); -2304 for an id other than -1 and -2 while the resource
  // needs no authorization checks.
  int PreStore(ZrDepthMode depth, const ZrLockSpec* lock, const ZrWatchSpec* watch, void** context) override;
  void PostStore(int result, ZrDepthMode depth, const ZrLockSpec* lock, const ZrWatchSpec* watch,
                 void* context) override;
  // Leaves every group it belongs to (each group stored).
  int PreDelete(ZrDepthMode depth, const ZrLockSpec* lock, const ZrWatchSpec* watch, void** context) override;

  // Joins the group on both sides (members, then memberOf); a member
  // already changes nothing. 0 or the first error. Both must be assigned.
  int AddToGroup(ZrGroup* group);
  // Leaves the group on both sides: 0, or the search error when the user
  // is not among its groups.
  int RemoveFromGroup(ZrGroup* group);
  int IsInGroup(ZrGroup* group);
  // Nonzero when one of the user's groups, or a group of those, has the id.
  int IsInGroupWithId(short id);
  // Appends one of the user's own rights.
  int AddRight(ZrRight* right);
  // The user's own rights, then those of its groups and their groups,
  // each group visited once: 0 or the first error.
  int AccumulateRights(ZrLinkedList* list);

  short GetUserId() const { return userId_; }
  void SetUserId(short id) { userId_ = id; }
  const ZrString& GetLoginName() const { return loginName_; }
  const ZrString& GetRealName() const { return realName_; }
  // Loaded from the database, or stored by this object since.
  bool HasStoredRecord() const { return stored_; }
  ZrGroupOnDemandCSet& MemberOf() { return memberOf_; }
  ZrRightOnDemandCSet& Rights() { return rights_; }

  // Member offsets of the stored members (kernel factory rows).
  static int MemberOffset(int index);

 protected:
  ZrUser(ZrString& loginName, short userId, ZrString& realName);
  ZrUser(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry);
  // Removes the user from each of its groups' members and stores them.
  int LeaveGroups();
  // The checks of a first store after the extent is locked.
  int CheckUnique(ZrUserAllSet* extent, bool& assigned);

 private:
  int Accumulate(ZrLinkedList* list, std::vector<ZrObjId>& visited);
  int FindGroup(short id, std::vector<ZrObjId>& visited, int& found);

  short userId_ = 0;
  ZrString loginName_;
  ZrString realName_;
  ZrGroupOnDemandCSet memberOf_;
  ZrRightOnDemandCSet rights_;
  bool stored_ = false;  // not stored: the object has a record
};

class ZrIndividual : public ZrUser {
 public:
  // A password of 1 to 80 characters is kept in the stored form; an empty
  // or a longer one leaves the member empty.
  ZrIndividual(ZrString& loginName, short userId, ZrString& password, ZrString& realName);
  ZrIndividual(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry);
  ~ZrIndividual() override;
  const ZrClassIdentifier& GetClassIdentifier() const override;
  // -2306 without password; a new individual without groups joins the
  // default group first.
  int PreStore(ZrDepthMode depth, const ZrLockSpec* lock, const ZrWatchSpec* watch, void** context) override;
  // The last individual takes every group with it, in one transaction.
  int PreDelete(ZrDepthMode depth, const ZrLockSpec* lock, const ZrWatchSpec* watch, void** context) override;
  void PostDelete(int result, ZrDepthMode depth, const ZrLockSpec* lock, const ZrWatchSpec* watch,
                  void* context) override;

  // The old password must match the stored value (any does while none is
  // set): 0 and the new stored form; -2301, or -2002 for a new password
  // over 80 characters, change nothing.
  int SetPassword(ZrString& oldPassword, ZrString& newPassword);
  // Nonzero when the clear-text password matches the stored value.
  int IsPassword(ZrString& password);
  // The same for a value the login transform already gave (a client's).
  int IsTransformedPassword(const ZrString& transformed);
  // The stored member as it is (a query compares stored forms).
  const ZrString& GetStoredPassword() const { return password_; }
  // For loading and for the rewrite of an older stored form.
  void SetStoredPassword(const ZrString& stored) { password_ = stored; }
  // The kernel's own store of a new stored form after a login against an
  // older one (the -2304 test of a user store does not apply to it): 0, or
  // the store's code with the old value kept.
  int RewritePassword(const ZrString& stored);

  static int MemberOffset(int index);

 private:
  ZrString password_;
  bool kernelStore_ = false;  // not stored: RewritePassword runs
};

class ZrGroup : public ZrUser {
 public:
  ZrGroup(ZrString& loginName, short userId, ZrString& realName);
  ZrGroup(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry);
  ~ZrGroup() override;
  const ZrClassIdentifier& GetClassIdentifier() const override;
  int PreDelete(ZrDepthMode depth, const ZrLockSpec* lock, const ZrWatchSpec* watch, void** context) override;
  void PostDelete(int result, ZrDepthMode depth, const ZrLockSpec* lock, const ZrWatchSpec* watch,
                  void* context) override;

  // -2303 for a member, else appends it to members only.
  int AddMember(ZrUser* user);
  // 0, or the search error when the user is no member.
  int DeleteMember(ZrUser* user);
  int IsMember(ZrUser* user);
  ZrUserOnDemandCSet& Members() { return members_; }

  static int MemberOffset(int index);

 private:
  ZrUserOnDemandCSet members_;
};

class ZrRight : public ZrObject {
 public:
  ~ZrRight() override;
  const ZrClassIdentifier& GetClassIdentifier() const override;
  // Adds the right to a list of collected ZrClientClassRight items; in
  // ZrRight itself -2998.
  virtual int AddToList(ZrLinkedList* list);
  // Attribute rights: same class number of descId, same scope (number and
  // version), memberpos and typeId. 0 here.
  virtual int Match(ZrClassId& descId, ZrClassId& scope, unsigned short memberpos, char typeId);
  // Class rights: the same class number. 0 here.
  virtual int Match(ZrClassId& descId);

  int CanRead() const { return (rights_ & 0x0001) != 0; }
  int CanUpdate() const { return (rights_ & 0x0002) != 0; }
  int CanDelete() const { return (rights_ & 0x0004) != 0; }
  void SetRead(int on) { Set(0x0001, on); }
  void SetUpdate(int on) { Set(0x0002, on); }
  void SetDelete(int on) { Set(0x0004, on); }
  int IsNegated() const { return (rights_ & 0x8000) != 0; }
  uint16_t GetRightsWord() const { return rights_; }
  const ZrClassId& GetDescId() const { return descId_; }
  ZrUser* GetUser() const { return user_; }
  const ZrRef& GetUserRef() const { return pUser_; }

  static int MemberOffset(int index);

 protected:
  // Takes a link on the owner when one is given.
  ZrRight(ZrUser* owner, ZrClassId& descId, unsigned short read, unsigned short update, unsigned short del);
  ZrRight(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry);
  void Set(uint16_t bit, int on) { rights_ = static_cast<uint16_t>(on != 0 ? rights_ | bit : rights_ & ~bit); }

  uint16_t rights_ = 0;
  ZrClassId descId_;
  ZrRef pUser_;             // the stored owner
  ZrUser* user_ = nullptr;  // one link held while in memory
};

class ZrClassRight : public ZrRight {
 public:
  ZrClassRight(ZrUser* owner, ZrClassId& descId, unsigned short read, unsigned short update, unsigned short del);
  ZrClassRight(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry);
  const ZrClassIdentifier& GetClassIdentifier() const override;
  int AddToList(ZrLinkedList* list) override;
  using ZrRight::Match;
  int Match(ZrClassId& descId) override;
};

class ZrAttributeRight : public ZrRight {
 public:
  // The bounds are values of basic type typeId, kept as text.
  ZrAttributeRight(ZrUser* owner, ZrClassId& descId, ZrClassId& scope, unsigned short memberpos, char typeId,
                   void* from, void* to, unsigned short negate, unsigned short read, unsigned short update,
                   unsigned short del);
  ZrAttributeRight(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry);
  const ZrClassIdentifier& GetClassIdentifier() const override;
  int AddToList(ZrLinkedList* list) override;
  using ZrRight::Match;
  int Match(ZrClassId& descId, ZrClassId& scope, unsigned short memberpos, char typeId) override;

  void SetMemberInfo(ZrClassId& scope, unsigned short memberpos, char typeId);
  // Converted with the current typeId: set the member information first.
  void SetFrom(void* value);
  void SetTo(void* value);
  // A new value of type typeId; null when the text does not convert.
  void* GetFrom();
  void* GetTo();
  // Frees a bound of GetFrom or GetTo through the type manager.
  void FreeBound(void* value) const;
  const ZrClassId& GetScope() const { return scope_; }
  unsigned short GetMemberPos() const { return memberpos_; }
  char GetTypeId() const { return typeId_; }

  static int MemberOffset(int index);

 private:
  ZrClassId scope_;
  unsigned short memberpos_ = 0;
  char typeId_ = 0;
  ZrString from_;
  ZrString to_;
};

#endif
