// Tests of check-out workspaces over real databases, each case in a child
// process with the runtime started: opening without a parent, against a
// parent that does not match or that holds no record of the workspace, check-out rounds in the internal
// transactions of both bases, the refusals inside a transaction, while a
// check-out runs and without one, and closing during a check-out.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "runtimechild.h"
#include "tempdir.h"
#include "zradmin.h"
#include "zrbase.h"
#include "zrclassdict.h"
#include "zrinit.h"
#include "zrmgr.h"
#include "zrobjreg.h"
#include "zrsysclass.h"
#include "zrworkspace.h"

namespace {

std::string N(long value) { return std::to_string(value); }

// The record of a workspace database in its parent, under the workspace
// database's creation time: 0 or the first failing step.
int RecordWorkspace(ZrBase* parent, ZrBase* workspace, const ZrString& name) {
  ZrDateTime id;
  int result = workspace->GetCreationTime(id);
  if (result < 0) return result;
  auto* record = new ZrPersistentWorkspace(id, name, ZrString("LOCAL"), ZrString("someone"));
  result = record->Assign(parent, nullptr);
  if (result >= 0) result = record->Store(static_cast<ZrDepthMode>(3), nullptr, nullptr);
  record->Forget(nullptr, nullptr);
  return result;
}

// A dictionary with the kernel's internal classes and a parent database of
// it, and a workspace database made beside it that records the parent's
// creation time when `matching`; the parent holds the record of the
// workspace when `recorded`.
struct Parent {
  Parent(const std::string& dir, bool matching, bool recorded = true) {
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
    result = dict.Connect(ZrString("LOCAL"));
    if (result == 0) result = dict.Create(ZrString((dir + "/dict").c_str()), 4, 0, nullptr);
    const ZrString name((dir + "/parent").c_str());
    if (result == 0) result = base.Connect(ZrString("LOCAL"));
    if (result == 0) result = base.Create(name, ZrString(""), &dict, nullptr);
    if (result == 0) result = base.Close();
    if (result == 0) result = base.Open(name, 2, &dict, 0);
    // The workspace database, made as a plain database of the dictionary.
    ZrBase made;
    workspace = ZrString((dir + "/ws").c_str());
    if (result == 0) result = made.Connect(ZrString("LOCAL"));
    if (result == 0) result = made.Create(workspace, ZrString(""), &dict, nullptr);
    ZrDateTime created;
    if (result == 0) result = base.GetCreationTime(created);
    if (!matching) created.AddSeconds(-3600);
    ZrString parentName = name;
    if (result == 0) result = made.GetAdmin()->SetParentBase(parentName, created);
    if (result == 0 && recorded) result = RecordWorkspace(&base, &made, workspace);
    if (result == 0) result = made.Close();
  }
  ~Parent() {
    if (base.GetState() == ZrBaseOpened) base.Close();
    if (dict.GetState() == ZrBaseOpened) dict.ZrBase::Close();
  }
  ZrClassDict dict;
  ZrBase base;
  ZrString workspace;
  int result = 0;
};

}  // namespace

TEST(Workspace, OpeningNeedsAParentThatMatches) {
  std::string out = InRuntime([](const std::string& dir) {
    std::string text;
    {
      Parent parent(dir + "/a", true);
      text += "made " + N(parent.result);
      ZrWorkspace orphan(nullptr);
      text += " orphan " + N(orphan.Connect(ZrString("LOCAL")));
      text += " " + N(orphan.Open(parent.workspace, 2, &parent.dict, 0));
      ZrWorkspace workspace(&parent.base);
      text += " open " + N(workspace.Connect(ZrString("LOCAL")));
      text += " " + N(workspace.Open(parent.workspace, 2, &parent.dict, 0));
      text += " valid " + N(workspace.ParentIsValid());
      text += " kind " + N(workspace.IsWorkspace()) + N(workspace.cast2ZrWorkspace() == &workspace);
      text += " close " + N(workspace.Close());
      text += " valid " + N(workspace.ParentIsValid());
      text += N(orphan.ParentIsValid());
    }
    {
      Parent parent(dir + "/b", false);
      ZrWorkspace workspace(&parent.base);
      text += " | other " + N(parent.result);
      text += " " + N(workspace.Connect(ZrString("LOCAL")));
      text += " " + N(workspace.Open(parent.workspace, 2, &parent.dict, 0));
      text += " state " + N(workspace.GetState());
    }
    {
      // The parent's creation time matches, but the parent holds no record
      // of the workspace: one made later under the workspace's creation
      // time lets it open.
      Parent parent(dir + "/c", true, false);
      ZrWorkspace workspace(&parent.base);
      text += " | unrecorded " + N(parent.result);
      text += " " + N(workspace.Connect(ZrString("LOCAL")));
      text += " " + N(workspace.Open(parent.workspace, 2, &parent.dict, 0));
      text += " state " + N(workspace.GetState());
      ZrBase made;
      int result = made.Connect(ZrString("LOCAL"));
      if (result == 0) result = made.Open(parent.workspace, 2, &parent.dict, 0);
      if (result == 0) result = RecordWorkspace(&parent.base, &made, ZrString("other name"));
      if (result == 0) result = made.Close();
      text += " recorded " + N(result);
      text += " open " + N(workspace.Open(parent.workspace, 2, &parent.dict, 0));
      text += " valid " + N(workspace.ParentIsValid());
      text += " close " + N(workspace.Close());
    }
    return text;
  });
  EXPECT_EQ(out,
            "made 0 orphan 0 -2402 open 0 0 valid 1 kind 11 close 0 valid 10 | other 0 0 -2403 state 1"
            " | unrecorded 0 0 -2403 state 1 recorded 0 open 0 valid 1 close 0");
}

TEST(Workspace, CheckOutRoundsAndTheirRefusals) {
  std::string out = InRuntime([](const std::string& dir) {
    Parent parent(dir, true);
    ZrWorkspace workspace(&parent.base);
    std::string text = "made " + N(parent.result);
    text += " " + N(workspace.Connect(ZrString("LOCAL")));
    text += " " + N(workspace.Open(parent.workspace, 2, &parent.dict, 0));
    text += " | none " + N(workspace.CommitCheckOut());
    text += " " + N(workspace.AbortCheckOut());
    text += " flags " + N(workspace.GetStateFlags());
    text += " | begin " + N(workspace.BeginCheckOut());
    text += " flags " + N(workspace.GetStateFlags());
    text += " again " + N(workspace.BeginCheckOut());
    text += " close " + N(workspace.Close());
    text += " state " + N(workspace.GetState());
    text += " update " + N(workspace.UpdateSource(0));
    text += " checkin " + N(workspace.CheckIn());
    text += " commit " + N(workspace.CommitCheckOut());
    text += " flags " + N(workspace.GetStateFlags());
    text += " | begin " + N(workspace.BeginCheckOut());
    text += " abort " + N(workspace.AbortCheckOut());
    text += " flags " + N(workspace.GetStateFlags());
    // A transaction of the parent's own refuses check-out and write-back.
    text += " | parent " + N(parent.base.BeginTransaction());
    text += " begin " + N(workspace.BeginCheckOut());
    text += " update " + N(workspace.UpdateSource(0));
    text += " checkin " + N(workspace.CheckIn());
    text += " commit " + N(parent.base.CommitTransaction());
    text += " | close " + N(workspace.Close());
    text += " update " + N(workspace.UpdateSource(0));
    text += " checkin " + N(workspace.CheckIn());
    return text;
  });
  EXPECT_EQ(out,
            "made 0 0 0 | none -2409 -2409 flags 0 | begin 0 flags 1 again -2408 close -2408 state 2"
            " update -2408 checkin -2408 commit 0 flags 0 | begin 0 abort 0 flags 0"
            " | parent 0 begin -2411 update -2411 checkin -2411 commit 0 | close 0 update -2413 checkin -2413");
}
