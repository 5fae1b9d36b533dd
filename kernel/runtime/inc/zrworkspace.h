// A check-out workspace: a base of its own whose objects come from a parent
// database. As far as the process root reaches it: the parent and whether
// the parent still holds this workspace. Check-out and check-in join this
// class with the workspace layer.
#ifndef ZRWORKSPACE_H
#define ZRWORKSPACE_H

#include "zrbase.h"

class ZrWorkspace : public ZrBase {
 public:
  explicit ZrWorkspace(ZrBase* parent);
  ~ZrWorkspace() override;

  unsigned short IsWorkspace() override;
  ZrWorkspace* cast2ZrWorkspace() override;
  // The workspace's own parent when none is given; false without one. Here:
  // the parent is open; the stamps that tie both join with the workspace
  // layer.
  virtual int ParentIsValid(ZrBase* parent = nullptr);
  ZrBase* GetParent() const { return parent_; }

 private:
  ZrBase* parent_;
};

#endif
