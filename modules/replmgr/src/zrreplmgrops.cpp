// ListReplica and ControlReplica: the replica manager's operations of a
// server's administration shell, with the list's own stream form and the
// parameter table of the control operation.
#include "zrreplmgrops.h"

#include <new>

#include "zrdbshell.h"
#include "zrjobadapter.h"
#include "zrloadmod.h"
#include "zrrepldesc.h"
#include "zrreplmgr.h"
#include "zrreplmgrcodes.h"
#include "zrtypemgr.h"

namespace {

// The administration right first, then the server's replica manager.
int ManagerOf(ZrServerAdminShell* server, ZrReplicaManager*& manager) {
  manager = nullptr;
  if (server == nullptr) return ZR_RM_NOT_SERVED;
  int result = server->CheckAdministration();
  if (result < 0) return result;
  result = server->GetReplicaManager(manager);
  if (result < 0) return result;
  // A successful call that yields no manager still becomes a negative result, so callers that pass
  // their test for less than 0 can use the pointer.
  return manager != nullptr ? 0 : -5002;
}

int PutDWord(ZrJobAdapter& job, uint32_t value) { return job.PutData(&value, kZrTypeDWord, 1); }
int PutText(ZrJobAdapter& job, const ZrString& value) { return job.PutData(&value, kZrTypeString, 1); }

// The twelve fields must keep the order and types that ReadRecord expects, because nothing in the
// stream names them. The first result other than 0 skips all later fields and is returned, which
// leaves a partly written record in the job.
int WriteRecord(ZrJobAdapter& job, const ZrReplicaInfo& info) {
  // PutData takes an address, so the value is first copied into a variable of the 32-bit width
  // written as kZrTypeInt.
  const int32_t reserved = info.reserved;
  int result = PutDWord(job, info.identifier);
  if (result == 0) result = PutText(job, info.databaseName);
  if (result == 0) result = PutText(job, info.physicalName);
  if (result == 0) result = PutText(job, info.logName);
  if (result == 0) result = PutDWord(job, info.logSize);
  if (result == 0) result = PutDWord(job, info.loggedTransactions);
  if (result == 0) result = PutDWord(job, info.lastTid);
  if (result == 0) result = PutDWord(job, info.lastSid);
  if (result == 0) result = PutText(job, info.modeText);
  if (result == 0) result = PutText(job, info.primaryName);
  if (result == 0) result = PutDWord(job, info.agentIdentifier);
  if (result == 0) result = job.PutData(&reserved, kZrTypeInt, 1);
  return result;
}

// This mirrors WriteRecord field by field; a change to one needs the same change in the other. On
// failure the fields before the missing one are already filled, so the caller should discard the
// record.
int ReadRecord(ZrJobAdapter& job, ZrReplicaInfo& info) {
  int result = job.GetData(&info.identifier, kZrTypeDWord, 1);
  if (result == 0) result = job.GetData(&info.databaseName, kZrTypeString, 1);
  if (result == 0) result = job.GetData(&info.physicalName, kZrTypeString, 1);
  if (result == 0) result = job.GetData(&info.logName, kZrTypeString, 1);
  if (result == 0) result = job.GetData(&info.logSize, kZrTypeDWord, 1);
  if (result == 0) result = job.GetData(&info.loggedTransactions, kZrTypeDWord, 1);
  if (result == 0) result = job.GetData(&info.lastTid, kZrTypeDWord, 1);
  if (result == 0) result = job.GetData(&info.lastSid, kZrTypeDWord, 1);
  if (result == 0) result = job.GetData(&info.modeText, kZrTypeString, 1);
  if (result == 0) result = job.GetData(&info.primaryName, kZrTypeString, 1);
  if (result == 0) result = job.GetData(&info.agentIdentifier, kZrTypeDWord, 1);
  if (result == 0) result = job.GetData(&info.reserved, kZrTypeInt, 1);
  return result;
}

}  // namespace

// ---- ListReplica

ZrListReplicaOperation::~ZrListReplicaOperation() { delete list_; }

ZrShellOperation* ZrListReplicaOperation::Clone(unsigned short) { return nullptr; }

// The list is made on first use and then shared by Execute and both stream methods. It belongs to
// the operation, whose destructor frees it, and null means that the allocation failed.
ZrReplicaInfoList* ZrListReplicaOperation::GetList() {
  if (list_ == nullptr) list_ = new (std::nothrow) ZrReplicaInfoList();
  return list_;
}

// The server sends the count first and then the records, so two replicas give one DWord followed
// by 24 fields. If no list can be made, a count of 0 is sent and the reader sees an empty table.
int ZrListReplicaOperation::StreamW(ZrJobAdapter& job, int onServer) {
  if (onServer == 0) return 0;  // no arguments
  ZrReplicaInfoList* list = GetList();
  const uint32_t count = list != nullptr ? list->GetNum() : 0;
  int result = PutDWord(job, count);
  for (uint32_t i = 0; result == 0 && i < count; ++i) {
    ZrReplicaInfo* info = nullptr;
    // The record stays the list's property and is only borrowed for writing.
    result = list->Get(i, info);
    if (result == 0) result = WriteRecord(job, *info);
  }
  return result;
}

int ZrListReplicaOperation::StreamR(ZrJobAdapter& job, int onServer) {
  if (onServer != 0) return 0;  // no arguments
  ZrReplicaInfoList* list = GetList();
  if (list == nullptr) return ZR_RM_NO_INLET;
  // Clearing first keeps records of an earlier reply from mixing with this one.
  list->Clear();
  uint32_t count = 0;
  int result = job.GetData(&count, kZrTypeDWord, 1);
  // Every record is read before it is kept: a count beyond what the reply
  // holds ends at the first field that is missing.
  for (uint32_t i = 0; result == 0 && i < count; ++i) {
    auto* info = new (std::nothrow) ZrReplicaInfo();
    if (info == nullptr) return ZR_RM_NO_INLET;
    result = ReadRecord(job, *info);
    // Append passes ownership to the list only when it returns 0; after a failed read or append
    // the record is freed here. With a count of 3 and two whole records in the reply, the list
    // keeps two and the third read's error is returned.
    if (result == 0) result = list->Append(info);
    if (result != 0) delete info;
  }
  return result;
}

// The filled list stays in the operation, where StreamW picks it up for the reply. The rights
// check comes before the list is made, so a refused caller costs no allocation.
int ZrListReplicaOperation::Execute(ZrServerAdminShell* server, ZrDatabaseShell*) {
  ZrReplicaManager* manager = nullptr;
  const int result = ManagerOf(server, manager);
  if (result < 0) return result;
  ZrReplicaInfoList* list = GetList();
  if (list == nullptr) return ZR_RM_NO_INLET;
  return manager->GetReplicaInfoList(list);
}

// ---- ControlReplica

ZrShellOperation* ZrControlReplicaOperation::Clone(unsigned short) { return nullptr; }

// The descriptors and both arrays are static because the caller receives pointers to them that
// must outlive this call. They are built once and shared by all operations of this type.
int ZrControlReplicaOperation::StreamDescs(const ZrStreamDesc* const*& results,
                                           const ZrStreamDesc* const*& arguments) {
  using Op = ZrControlReplicaOperation;
  static const ZrStreamDesc a = ZR_STREAM_DESC(Op, action, kZrTypeInt, "action");
  static const ZrStreamDesc i = ZR_STREAM_DESC(Op, id, kZrTypeDWord, "id");
  static const ZrStreamDesc l = ZR_STREAM_DESC(Op, logName, kZrTypeString, "logName");
  static const ZrStreamDesc m = ZR_STREAM_DESC(Op, moduleName, kZrTypeString, "moduleName");
  static const ZrStreamDesc b = ZR_STREAM_DESC(Op, primaryBaseName, kZrTypeString, "primaryBaseName");
  static const ZrStreamDesc s = ZR_STREAM_DESC(Op, primaryServerName, kZrTypeString, "primaryServerName");
  static const ZrStreamDesc t = ZR_STREAM_DESC(Op, totalSizeInBytes, kZrTypeDWord, "totalSizeInBytes");
  static const ZrStreamDesc r = ZR_STREAM_DESC(Op, remainingSizeInBytes, kZrTypeDWord, "remainingSizeInBytes");
  static const ZrStreamDesc v = ZR_STREAM_DESC(Op, onlineVersioningState, kZrTypeDWord, "onlineVersioningState");
  static const ZrStreamDesc e = ZR_STREAM_DESC(Op, onlineVersioningError, kZrTypeInt, "onlineVersioningError");
  // No length is handed back, so the closing null marks the end of each array. A new parameter
  // needs its descriptor placed before that null, in the array for its direction.
  static const ZrStreamDesc* const in[] = {&a, &i, &l, &m, &b, &s, nullptr};
  static const ZrStreamDesc* const out[] = {&t, &r, &v, &e, nullptr};
  results = out;
  arguments = in;
  return 0;
}

// Rights and manager are checked before the action is looked at, so a caller without the right
// gets that error even for an unknown action. The manager resolves the identifier itself and
// reports one it does not know.
int ZrControlReplicaOperation::Execute(ZrServerAdminShell* server, ZrDatabaseShell*) {
  ZrReplicaManager* manager = nullptr;
  const int result = ManagerOf(server, manager);
  if (result < 0) return result;
  int error = 0;
  switch (action) {
    case 1:
      return manager->BeginOnlineVersioning(id, logName, server, moduleName, primaryBaseName, primaryServerName);
    // Actions 1 to 4 answer through the return value alone and leave the four result fields as
    // they were.
    case 2: return manager->UpdateDatabase(id, server, error);
    case 3: return manager->VersionDatabase(id, server, error);
    case 4: return manager->VersionTransactions(id, server, error);
    case 5: {
      const int ended = manager->EndOnlineVersioning(id, server, error);
      // The error is copied whether or not the end succeeded, so the caller can read it beside a
      // negative return value.
      onlineVersioningError = error;
      return ended;
    }
    case 6: {
      // The manager leaves its outputs alone for an unknown identifier, so these zeros are what
      // the result fields then carry, together with ZR_OV_UNKNOWN_REPLICA.
      uint32_t total = 0;
      uint32_t remaining = 0;
      const int progress = manager->GetOnlineVersioningProgress(id, total, remaining, error);
      totalSizeInBytes = total;
      remainingSizeInBytes = remaining;
      onlineVersioningError = error;
      return progress;
    }
    case 7: {
      // This start value is what is reported when the identifier is unknown, so the return value
      // must be checked before the state is believed.
      uint32_t state = 1;
      const int answer = manager->GetOnlineVersioningState(id, state, error);
      onlineVersioningState = state;
      onlineVersioningError = error;
      return answer;
    }
    default:
      return ZR_RM_NOT_SERVED;
  }
}
