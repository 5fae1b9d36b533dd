// The replica manager of a replica server as the kernel holds it: made by
// the module replmgr (entry "MakeReplicaManager") and released inside the
// module through its own release operation. Its operations are the
// module's.
#ifndef ZRREPLMGR_H
#define ZRREPLMGR_H

class ZrReplicaManager {
 public:
  virtual ~ZrReplicaManager() {}
  // Destroys the manager inside the module that made it.
  virtual void CallDestructor() = 0;
};

#endif
