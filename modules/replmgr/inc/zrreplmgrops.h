// The replica manager's two server-administration operations: ListReplica
// streams the records of the server's replicas, ControlReplica drives the
// online versioning of one replica and reads its progress and state. Both
// run only for the administrator or the administration group.
#ifndef ZRREPLMGROPS_H
#define ZRREPLMGROPS_H

#include <cstdint>

#include "zrshoper.h"
#include "zrstring.h"

class ZrReplicaInfoList;

namespace zrreplmgrop {
constexpr unsigned long kListReplica = 0x8400003A;
constexpr unsigned long kControlReplica = 0x8400003B;
}  // namespace zrreplmgrop

class ZrListReplicaOperation : public ZrShellOperation {
 public:
  ZrListReplicaOperation() = default;
  ZrListReplicaOperation(const ZrListReplicaOperation&) = delete;
  ZrListReplicaOperation& operator=(const ZrListReplicaOperation&) = delete;
  ~ZrListReplicaOperation() override;
  // None: the operation is not copied.
  ZrShellOperation* Clone(unsigned short version) override;
  unsigned long OpCode() override { return zrreplmgrop::kListReplica; }
  const char* OpName() override { return "ListReplica"; }
  // The server writes the list: the count (type 6), then 12 typed fields
  // per record; the client reads it into a cleared list.
  int StreamW(ZrJobAdapter& job, int onServer) override;
  int StreamR(ZrJobAdapter& job, int onServer) override;
  int Execute(ZrServerAdminShell* server, ZrDatabaseShell* database) override;

  // The list, made on demand; the operation owns it.
  ZrReplicaInfoList* GetList();

 private:
  ZrReplicaInfoList* list_ = nullptr;
};

class ZrControlReplicaOperation : public ZrShellOperation {
 public:
  ZrShellOperation* Clone(unsigned short version) override;
  unsigned long OpCode() override { return zrreplmgrop::kControlReplica; }
  const char* OpName() override { return "ControlReplica"; }
  int StreamDescs(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments) override;
  int Execute(ZrServerAdminShell* server, ZrDatabaseShell* database) override;

  int32_t action = 0;
  uint32_t id = 0;
  ZrString logName;
  ZrString moduleName;
  ZrString primaryBaseName;
  ZrString primaryServerName;
  uint32_t totalSizeInBytes = 0;
  uint32_t remainingSizeInBytes = 0;
  uint32_t onlineVersioningState = 1;
  int32_t onlineVersioningError = 0;
};

#endif
