// A check-out workspace: a base of its own whose objects come from a
// parent database. Objects are checked out of the parent in check-out
// rounds (BeginCheckOut ... CommitCheckOut or AbortCheckOut), changed in
// the workspace, written back (UpdateSource) and finally checked in, which
// writes everything back and discards the workspace from its parent. Every
// operation runs under the mutex guards of both bases, the workspace's
// first.
#ifndef ZRWORKSPACE_H
#define ZRWORKSPACE_H

#include <cstdint>

#include "zrbase.h"
#include "zrwatch.h"

class ZrFootPrintList;
class ZrMgr;
class ZrObject;

// Codes of workspaces and check-out.
#define ERR_ZR_WORKSPACE_NO_PARENT (-2402)       // the workspace does not have a parent database
#define ERR_ZR_WORKSPACE_LIST_LOCKED (-2404)     // the WorkspaceList is locked
#define ERR_ZR_WORKSPACE_NOT_UNIQUE (-2406)      // the workspace name is not unique within the parent
#define ERR_ZR_WORKSPACE_NOT_FOUND (-2407)       // the workspace name was not found in the parent
#define ERR_ZR_CHECK_OUT_RUNNING (-2408)         // a checkout is already running
#define ERR_ZR_CHECK_IN_RUNNING (-2410)          // a checkin is already running

class ZrWorkspace : public ZrBase {
 public:
  // State flags.
  static constexpr uint16_t kCheckOutRunning = 0x0001;
  static constexpr uint16_t kCheckInRunning = 0x0002;
  static constexpr uint16_t kSingleUpdate = 0x0004;   // set by ZrObject::UpdateSource
  static constexpr uint16_t kSingleCheckIn = 0x0008;  // set by ZrObject::CheckIn
  // Transfer flags handed to the object manager of the base the objects go
  // to: written back and still checked out, checked in, checked out again.
  static constexpr unsigned short kTransferWrittenBack = 0xA7;
  static constexpr unsigned short kTransferCheckIn = 0x27;
  static constexpr unsigned short kTransferCheckOutAgain = 0x1B;
  // The lock mode under which a check-in checks the objects out again, and
  // that of releasing check-out locks.
  static constexpr unsigned short kCheckInLockMode = 8196;
  static constexpr unsigned short kCheckOutLockMode = 4116;
  // The user id a base works under while objects are written back.
  static constexpr short kTransferUser = -4;
  static constexpr short kNoUser = -3;

  // An unconnected base with the parent set, no lists, no remembered users
  // and no flags.
  explicit ZrWorkspace(ZrBase* parent);
  ~ZrWorkspace() override;

  // -2402 without a parent; a workspace that the parent does not hold is
  // closed again (-2403).
  int Open(const ZrString& name, unsigned short openMode, ZrClassDict* dictionary,
           unsigned short openDictWithFactory) override;
  // -2408 while a check-out runs.
  int Close() override;
  unsigned short IsWorkspace() override;
  ZrWorkspace* cast2ZrWorkspace() override;
  // The workspace's own parent when none is given; false without one: the
  // parent is open and its creation time is the one this workspace
  // recorded for its parent.
  virtual int ParentIsValid(ZrBase* parent = nullptr);

  // -2411 inside a transaction of either base, -2408 while one runs: an
  // internal storage transaction on each (workspace first).
  int BeginCheckOut();
  // -2409 when none runs: the parent's internal transaction commits, then
  // the workspace's (the parent's failure aborts it).
  int CommitCheckOut();
  // -2409 when none runs: check-out locks released (4116), both internal
  // transactions aborted (parent first).
  int AbortCheckOut();
  // Writes every change back to the parent and checks the objects out
  // again under `lockMode`: -2413 unless open, -2408, -2411.
  int UpdateSource(unsigned short lockMode);
  // -2413, -2408, -2411; -2407 or -2406 for the parent's records of the
  // workspace; -2410 while one runs; then UpdateSource(8196) and the
  // workspace is discarded from the parent.
  int CheckIn();
  // Each base whose resource checks authorization works under its current
  // user's name with id -4; the users are remembered for RestoreUsers.
  int SwitchUsers();
  void RestoreUsers();

  // ---- Single objects (ZrObject::CheckOut, UpdateSource and CheckIn).
  // The foot prints of the running check-out round (source in the parent,
  // target here); null until the first transfer makes the list.
  ZrFootPrintList*& CheckOutList() { return checkOutList_; }
  // Writes `object` (and what `depth` reaches) back to the parent as
  // UpdateSource writes everything, with its conditions and transactions,
  // and checks what was written back out again under `lockMode`. An object
  // the workspace holds exactly one deleted-object mark of is deleted in
  // the parent instead. The update flag is set meanwhile.
  int UpdateSourceObject(ZrObject* object, ZrDepthMode depth, unsigned short lockMode);
  // The end of a single object's check-in (flag 0x8), after its write-back:
  // the objects written back leave the workspace without deleted-object
  // marks and their check-out locks in the parent are released (lock mode
  // 8196). Both lists are emptied; 0 or the first failure.
  int EndSingleCheckIn();

  // 1 when a delete in `base` must leave a deleted-object mark: the base is
  // a workspace that writes no single object back or in (flags 0x4, 0x8).
  static unsigned short MarksDeletes(ZrBase* base);

  ZrBase* GetParent() const { return parent_; }
  uint16_t GetStateFlags() const { return stateFlags_; }
  void SetStateFlags(uint16_t flags) { stateFlags_ = flags; }
  short GetRememberedParentUser() const { return parentUserId_; }
  short GetRememberedWorkspaceUser() const { return workspaceUserId_; }

 private:
  // Whether the parent or the workspace has a transaction of its own open.
  bool InTransaction() const;
  // The write-back proper (the objects of the workspace into the parent).
  int UpdateSourceAll();
  // The write-back of one object (UpdateSourceObject's step 3).
  int UpdateSourceOne(ZrObject* object, ZrDepthMode depth);
  // UpdateSource around the write-back of every object (null) or of one.
  int WriteBack(ZrObject* object, ZrDepthMode depth, unsigned short lockMode);
  // The objects the workspace marked deleted, deleted in the parent; 0 or
  // the walk's error.
  int DeleteMarkedObjects(ZrMgr* parentMgr);
  // After a write-back: the written-back objects that still exist in the
  // parent are checked out into the workspace again under `lockMode` (an
  // object held here already only joins the check-out list).
  int RenewCheckOut(unsigned short lockMode);
  // The foot prints of the lists are the object manager's to give back.
  void DropList(ZrFootPrintList*& list);

  ZrBase* parent_;
  ZrFootPrintList* checkOutList_ = nullptr;
  ZrFootPrintList* updateList_ = nullptr;
  ZrString parentUserName_;
  ZrString workspaceUserName_;
  short parentUserId_ = kNoUser;
  short workspaceUserId_ = kNoUser;
  uint16_t stateFlags_ = 0;
};

#endif
