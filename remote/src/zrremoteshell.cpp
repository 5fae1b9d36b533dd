// The remote database shell, the free executor over a connection and the
// remote server-administration client.
#include "zrremoteshell.h"

#include <chrono>
#include <new>
#include <thread>

#include "zradmop.h"
#include "zrassert.h"
#include "zrbase.h"
#include "zrcomfac.h"
#include "zrerrcodes.h"
#include "zrprocinfo.h"
#include "zrshellops.h"
#include "zrshoper.h"
#include "zrthread.h"

namespace {

const char kFile[] = "src\\zrrshell";
// A PreCall result of this value makes ExecuteOperation skip the remote step and store 0 as the
// pre-call result instead.
const int kDoNotExecute = 4002;
// PostCall may return this value without matching the operation's result; ExecuteOperation lets
// the mismatch pass.
const int kApplyWarning = 4102;

// A depth rather than a flag: if an operation ships another one on the same thread, the count goes
// 1, 2, 1, 0, and the end of the inner one does not clear the mark of the outer one.
thread_local int shipping = 0;

// Marks the calling thread as shipping an operation for the scope.
struct ShippingScope {
  ShippingScope() { ++shipping; }
  ~ShippingScope() { --shipping; }
};

}  // namespace

// ---- ZrRemoteDatabaseShell

ZrRemoteDatabaseShell::ZrRemoteDatabaseShell(ZrBase* base, ZrAdmin* admin)
    : ZrLocalDatabaseShell(base, nullptr),
      remoteAdmin_(admin),
      connection_(base != nullptr ? base->GetBaseConnection() : nullptr) {}

// For callers that have a connection but no opened database: the local shell underneath gets
// neither base nor admin, so operations run here have to work through the connection.
ZrRemoteDatabaseShell::ZrRemoteDatabaseShell(ZrBaseConnection* connection)
    : ZrLocalDatabaseShell(nullptr, nullptr), remoteAdmin_(nullptr), connection_(connection) {}

// Answers for the calling thread alone. It is true just while ExecuteRemote runs below it, not
// during PreCall or PostCall.
bool ZrRemoteDatabaseShell::Shipping() { return shipping > 0; }

int ZrRemoteDatabaseShell::Test(ZrString& text) {
  text += ZrString(" Remote");
  return 0;
}

// Drives the operation through its own hooks: PreCall decides whether to ship, ExecuteRemote does
// the exchange, PostCall sees the stored result. The operation carries the state between the
// steps, so the order of the setters matters.
int ZrRemoteDatabaseShell::ExecuteOperation(ZrShellOperation* operation) {
  if (operation == nullptr) return ERR_ZR_INVALID_PARAMETER;
  // Steps 1 and 2.
  const int pre = operation->PreCall(this);
  // Stored before the remote step because the combination below reads it back from the operation,
  // not from the local variable.
  operation->SetPreCallResult(pre);
  if (pre == kDoNotExecute) {
    // SetResult is not called on this path, so the value returned at the end is whatever the
    // operation already holds.
    operation->SetPreCallResult(0);
  } else {
    // Step 3.
    int result = pre;
    // A negative pre-call result is not shipped and becomes the result itself. A positive one is a
    // warning, and the operation is still sent.
    if (pre >= 0) {
      // Confined to this block so that the mark is gone again before PostCall runs.
      ShippingScope scope;
      result = operation->ExecuteRemote(connection_, this);
    }
    // A remote 0 gives way to the pre-call result, so a warning survives: pre-call 5 and remote 0
    // give 5, while pre-call 5 and remote -2501 give -2501.
    if (result == 0) result = operation->GetPreCallResult();
    operation->SetResult(result);
  }
  // Step 4.
  const int post = operation->PostCall(this);
  // A differing PostCall result is only asserted on. The caller gets the operation's stored result
  // either way.
  if (post != operation->GetResult() && post != kApplyWarning)
    ZARN_assert("(erg == op->result) || (erg == WRN_ZR_APPLY)", kFile, __LINE__);
  // Step 5.
  return operation->GetResult();
}

// This call and the ones below that answer ERR_ZR_ILLEGAL_CALL ignore their arguments and send
// nothing; work for the server goes through ExecuteOperation.
int ZrRemoteDatabaseShell::LockWatch(_ZrExecutableCollection*, int, const ZrLockSpec*, const ZrWatchSpec*) {
  return ERR_ZR_ILLEGAL_CALL;
}
int ZrRemoteDatabaseShell::UnlockWatch(_ZrExecutableCollection*, int, const ZrLockSpec*, const ZrWatchSpec*) {
  return ERR_ZR_ILLEGAL_CALL;
}
int ZrRemoteDatabaseShell::Delete(_ZrExecutableCollection*, int, ZrDepthMode, const ZrLockSpec*,
                                  const ZrWatchSpec*) {
  return ERR_ZR_ILLEGAL_CALL;
}
int ZrRemoteDatabaseShell::GetObjectBuffer(_ZrIndexedExecutableCollection*, const ZrLockSpec*, const ZrWatchSpec*,
                                           int, ZrPCBufCollection*, int) {
  return ERR_ZR_ILLEGAL_CALL;
}
int ZrRemoteDatabaseShell::PreLoad(_ZrIndexedExecutableCollection*, const ZrLockSpec*, const ZrWatchSpec*, int,
                                   ZrPCBufCollection*, const ZrString*, unsigned short) {
  return ERR_ZR_ILLEGAL_CALL;
}
int ZrRemoteDatabaseShell::IndexMember(_ZrIndexedExecutableCollection*, int, const ZrString*) {
  return ERR_ZR_ILLEGAL_CALL;
}
int ZrRemoteDatabaseShell::UnIndexMember(_ZrIndexedExecutableCollection*, int, const ZrString*) {
  return ERR_ZR_ILLEGAL_CALL;
}
int ZrRemoteDatabaseShell::GetCorruptedRecordIdentifiers(ZrRecordIdentifierList&) { return ERR_ZR_ILLEGAL_CALL; }
int ZrRemoteDatabaseShell::GetCorruptedRecord(unsigned long, MemFile&) { return ERR_ZR_ILLEGAL_CALL; }
int ZrRemoteDatabaseShell::GetCorruptedRecordFromLog(unsigned long, MemFile&) { return ERR_ZR_ILLEGAL_CALL; }
int ZrRemoteDatabaseShell::StoreRepairedRecord(unsigned long, MemFile&) { return ERR_ZR_ILLEGAL_CALL; }
int ZrRemoteDatabaseShell::DeleteCorruptedRecord(unsigned long) { return ERR_ZR_ILLEGAL_CALL; }
int ZrRemoteDatabaseShell::SupressTruncateLogFile() { return ERR_ZR_ILLEGAL_CALL; }
int ZrRemoteDatabaseShell::DatabaseCheck(ZrParameterSet*) { return ERR_ZR_ILLEGAL_CALL; }
int ZrRemoteDatabaseShell::ControlRecovery(int) { return ERR_ZR_ILLEGAL_CALL; }
int ZrRemoteDatabaseShell::ConfigureRecovery(int, ZrParameterSet*) { return ERR_ZR_ILLEGAL_CALL; }
int ZrRemoteDatabaseShell::GetReplicationInlet(ZrInlet*& inlet) {
  // Cleared before the refusal, so the caller is not left with an old pointer.
  inlet = nullptr;
  return ERR_ZR_ILLEGAL_CALL;
}
int ZrRemoteDatabaseShell::ScanEventLog(unsigned long, const ZrDateTime&, const ZrDateTime&, unsigned long,
                                        unsigned long, int, unsigned long&, ZrDatabaseEventList*) {
  return ERR_ZR_ILLEGAL_CALL;
}
int ZrRemoteDatabaseShell::SetModificationStamps(const ZrDateTime&, unsigned long, unsigned long) {
  return ERR_ZR_ILLEGAL_CALL;
}
int ZrRemoteDatabaseShell::DatabaseRecoding(ZrParameterSet*) { return ERR_ZR_ILLEGAL_CALL; }
int ZrRemoteDatabaseShell::VerifySeal(ZrSealVerifyDataList*, const ZrLockSpec*, const ZrLockSpec*, ZrLList*) {
  return ERR_ZR_ILLEGAL_CALL;
}
int ZrRemoteDatabaseShell::DatabaseTruncate(ZrParameterSet*) { return ERR_ZR_ILLEGAL_CALL; }

// The shell exists for this one operation only, so the operation must not keep a pointer to it
// after the call.
int ZrExecuteWithConnection(ZrShellOperation* operation, ZrBaseConnection* connection) {
  ZrRemoteDatabaseShell shell(connection);
  return shell.ExecuteOperation(operation);
}

// ---- _ZrRemoteServerAdminClient

_ZrRemoteServerAdminClient::_ZrRemoteServerAdminClient(ZrBaseConnection* connection) {
  // A failed allocation leaves shell_ null instead of throwing, which is why the methods that run
  // an operation test it first.
  shell_ = new (std::nothrow) ZrRemoteDatabaseShell(connection);
}

_ZrRemoteServerAdminClient::~_ZrRemoteServerAdminClient() {
  delete shell_;
  shell_ = nullptr;
}

// Tries the form with second argument 0 first and falls back to the form with 1 when that answers
// ERR_ZR_NOT_IMPLEMENTED. The fallback uses a new operation object, since the first one already
// holds a result.
int _ZrRemoteServerAdminClient::ShutDown(int seconds) {
  if (shell_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  ZrShellShutdownOperation sync(seconds, 0);
  int result = shell_->ExecuteOperation(&sync);
  if (result == ERR_ZR_NOT_IMPLEMENTED) {
    ZrShellShutdownOperation async(seconds, 1);
    result = shell_->ExecuteOperation(&async);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return result;
}

int _ZrRemoteServerAdminClient::ListAllProcesses(ZrProcessInfoList& list) {
  if (shell_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  ZrShellListProcessesOperation operation(-1, &list);
  return shell_->ExecuteOperation(&operation);
}

// Fetches the whole process list and searches it here. A missing process leaves item untouched.
int _ZrRemoteServerAdminClient::ListProcess(unsigned long processId, ZrProcessInfoItem& item) {
  if (shell_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  ZrProcessInfoList list;
  int result = ListAllProcesses(list);
  if (result < 0) return result;
  ZrProcessInfoItem* found = nullptr;
  result = list.ElementByPid(static_cast<uint32_t>(processId), found);
  // Copied by value while the local list still exists.
  if (result == 0 && found != nullptr) item = *found;
  return result;
}

int _ZrRemoteServerAdminClient::KillProcess(unsigned long processId) {
  if (shell_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  ZrShellKillProcessOperation operation(static_cast<uint32_t>(processId));
  return shell_->ExecuteOperation(&operation);
}

// With level -1 the operation's value is returned as it is; with another level it only tells
// success or failure. A value of 3 therefore gives 3 for level -1 and 0 for level 2, and a
// negative value is passed on in both cases.
int _ZrRemoteServerAdminClient::SetVerbose(int level) {
  if (shell_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  ZrShellVerboseOperation operation(level);
  const int result = shell_->ExecuteOperation(&operation);
  if (result < 0) return result;
  if (level == -1) return operation.value_;
  return operation.value_ >= 0 ? 0 : operation.value_;
}

int _ZrRemoteServerAdminClient::ChangeThreadCount(unsigned long processId, int change) {
  if (shell_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  ZrShellChangeThreadCountOperation operation(static_cast<uint32_t>(processId), change);
  return shell_->ExecuteOperation(&operation);
}

int _ZrRemoteServerAdminClient::Debug(ZrString command) {
  if (shell_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  ZrShellDebugServerOperation operation(command);
  return shell_->ExecuteOperation(&operation);
}

int _ZrRemoteServerAdminClient::Release(void*) {
  // The client must have been created with new, and the caller's pointer is dead after this call.
  delete this;
  return 0;
}

int _ZrRemoteServerAdminClient::GetSystemTime(ZrDateTime& now) {
  if (shell_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  ZrShellGetSystemTimeOperation operation;
  const int result = shell_->ExecuteOperation(&operation);
  // Written on success and on a warning; after a failure the caller's value stays as it was.
  if (result >= 0) now = operation.systime_;
  return result;
}
