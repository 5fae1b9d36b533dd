// The records of the workspaces a parent database keeps
// (`ZrPersistentWorkspace`): their extent, its lock, which serialises the
// creation and the discarding of workspaces between clients, and the
// search of the records of one workspace name.
#ifndef ZRWKSPSTORE_H
#define ZRWKSPSTORE_H

#include "zrallset.h"
#include "zrsysclass.h"

class ZrBase;
class ZrString;

class ZrPersistentWorkspaceAllSet : public ZrAllSet {
 public:
  ZrPersistentWorkspaceAllSet(ZrBase* base, ZrTransaction* transaction) : ZrAllSet(base, transaction) {}
  const ZrClassIdentifier& GetClassIdentifier() const override;
  const ZrClassIdentifier& GetDescIdentifier() const override;
  // Lock mode 4116 (write against write), depth 0.
  static const ZrLockSpec& ExtentLock();
};

// The records of `name` in `base`: their count, and the first of them with
// one link the caller forgets (null when none). 0 or the walk's error.
int ZrFindWorkspaceRecords(ZrBase* base, const ZrString& name, ZrPersistentWorkspace*& first, int& count);

#endif
