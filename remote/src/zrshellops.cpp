// The server process's shell operations: their parameter tables, copies,
// server-side execution and registry callbacks.
#include "zrshellops.h"

#include <new>

#include "zrdbshell.h"
#include "zrerrcodes.h"
#include "zrloadmod.h"
#include "zrloadstate.h"
#include "zrmodule.h"
#include "zrservershell.h"
#include "zrtypemgr.h"

namespace {

using namespace zrstream;

// This code reports a refusal by the superuser check in ZrShellLoadOpOperation::Execute, which
// makes that check before it looks at the operation id or the module name.
const int kPermissionDenied = -2310;
// Returned when a module was registered without a negative result and the requested operation id
// still cannot be found on the server.
const int kNotFound = -2999;

// A table is an array of descriptor pointers ended by nullptr. This one holds nothing but the
// terminator, so an operation without arguments or without results hands out an empty list rather
// than a null table pointer.
const ZrStreamDesc* const kNone[] = {nullptr};

const ZrStreamDesc kWaitSeconds = ZR_STREAM_DESC(ZrShellShutdownOperation, waitSeconds_, kZrTypeInt, "waitSeconds");
// Only waitSeconds_ is described. The mode in async_ is not in any table, so it is fixed by
// whichever callback or constructor made the object.
const ZrStreamDesc* const kShutdownArguments[] = {&kWaitSeconds, nullptr};

const ZrStreamDesc kValue = ZR_STREAM_DESC(ZrShellVerboseOperation, value_, kZrTypeInt, "value");
// One table serves as both arguments and results, because Execute overwrites value_ with the mode
// it obtained.
const ZrStreamDesc* const kValueTable[] = {&kValue, nullptr};

const ZrStreamDesc kKillPid = ZR_STREAM_DESC(ZrShellKillProcessOperation, pid_, kZrTypeDWord, "pid");
const ZrStreamDesc* const kKillArguments[] = {&kKillPid, nullptr};

const ZrStreamDesc kCountPid = ZR_STREAM_DESC(ZrShellChangeThreadCountOperation, pid_, kZrTypeDWord, "pid");
const ZrStreamDesc kCountNum = ZR_STREAM_DESC(ZrShellChangeThreadCountOperation, num_, kZrTypeInt, "num");
// This describes the same member as kCountNum under another name: num_ carries the requested count
// in and the resulting count out. Execute must therefore store its outcome in num_ for it to
// appear as "result".
const ZrStreamDesc kCountResult = ZR_STREAM_DESC(ZrShellChangeThreadCountOperation, num_, kZrTypeInt, "result");
const ZrStreamDesc* const kCountArguments[] = {&kCountPid, &kCountNum, nullptr};
const ZrStreamDesc* const kCountResults[] = {&kCountResult, nullptr};

const ZrStreamDesc kCommand = ZR_STREAM_DESC(ZrShellDebugServerOperation, command_, kZrTypeString, "command");
const ZrStreamDesc* const kCommandArguments[] = {&kCommand, nullptr};

const ZrStreamDesc kSystime = ZR_STREAM_DESC(ZrShellGetSystemTimeOperation, systime_, kZrTypeDateTime, "systime");
const ZrStreamDesc* const kSystimeResults[] = {&kSystime, nullptr};

const ZrStreamDesc kTestOpId = ZR_STREAM_DESC(ZrShellTestOpOperation, opId_, kZrTypeDWord, "opId");
const ZrStreamDesc kAvailable = ZR_STREAM_DESC(ZrShellTestOpOperation, available_, kZrTypeInt, "available");
const ZrStreamDesc* const kTestArguments[] = {&kTestOpId, nullptr};
const ZrStreamDesc* const kTestResults[] = {&kAvailable, nullptr};

const ZrStreamDesc kLoadOpId = ZR_STREAM_DESC(ZrShellLoadOpOperation, opId_, kZrTypeDWord, "opId");
const ZrStreamDesc kModuleName = ZR_STREAM_DESC(ZrShellLoadOpOperation, moduleName_, kZrTypeString, "moduleName");
const ZrStreamDesc* const kLoadArguments[] = {&kLoadOpId, &kModuleName, nullptr};

// Points both outputs at static tables, so nothing is allocated and the caller must not free them.
// Results come before arguments in both pairs; the two have the same type, so the compiler would
// not catch a swap.
void Tables(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments,
            const ZrStreamDesc* const* resultTable, const ZrStreamDesc* const* argumentTable) {
  results = resultTable;
  arguments = argumentTable;
}

// The three modes of a callback over an operation made by `make`.
template <typename Make>
int Serve(ZrServerAdminShell* server, ZrDatabaseShell* database, ZrJobAdapter& request, ZrJobAdapter& reply,
          ZrShellOperation** slot, Make make) {
  // Without a slot the request is carried out at once on a temporary operation, which is destroyed
  // when this call returns. Whatever must outlive the call has to go through the reply or the
  // return code.
  if (slot == nullptr) {
    auto operation = make();
    return operation.ExecuteOnServer(server, database, request, reply);
  }
  // A slot that is already filled is left as it is, so an existing operation is neither replaced
  // nor leaked.
  if (*slot != nullptr) return 0;
  using Operation = decltype(make());
  *slot = new (std::nothrow) Operation(make());
  // An empty slot receives a heap copy of the concrete type that make returns, and the caller owns
  // it from then on. A failed allocation leaves *slot null while the result is still 0, so the
  // pointer has to be tested and not just the return code.
  return 0;
}

}  // namespace

// ---- Shutdown

ZrShellShutdownOperation::ZrShellShutdownOperation(int32_t waitSeconds) : waitSeconds_(waitSeconds), async_(1) {}
ZrShellShutdownOperation::ZrShellShutdownOperation(int32_t waitSeconds, int16_t asynchronous)
    : waitSeconds_(waitSeconds), async_(asynchronous) {}

ZrShellOperation* ZrShellShutdownOperation::Clone(unsigned short) {
  return new (std::nothrow) ZrShellShutdownOperation(waitSeconds_, 1);
}
int ZrShellShutdownOperation::StreamDescs(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments) {
  Tables(results, arguments, kNone, kShutdownArguments);
  return 0;
}
int ZrShellShutdownOperation::Execute(ZrServerAdminShell* server, ZrDatabaseShell*) {
  // In synchronous mode the first call only clears first_ and reports success; the shutdown is
  // requested by the next call on the same object. With async_ 0 and first_ nonzero, call one
  // returns 0 and call two reaches Shutdown, while with async_ 1 call one already does. The state
  // lives in the object, so both calls must use the same instance. This test also comes before the
  // null check, so the first synchronous call succeeds even without a server.
  if (async_ <= 0 && first_ != 0) {
    first_ = 0;
    return 0;
  }
  if (server == nullptr) return ERR_ZR_INVALID_PARAMETER;
  return server->Shutdown(waitSeconds_);
}
int ZrShellShutdownOperation::Callback(unsigned long, ZrServerAdminShell* server, ZrDatabaseShell* database,
                                       ZrJobAdapter& request, ZrJobAdapter& reply, ZrShellOperation** slot) {
  return Serve(server, database, request, reply, slot, [] { return ZrShellShutdownOperation(0, 1); });
}
int ZrShellShutdownOperation::CallbackSync(unsigned long, ZrServerAdminShell* server, ZrDatabaseShell* database,
                                           ZrJobAdapter& request, ZrJobAdapter& reply, ZrShellOperation** slot) {
  // Differs from Callback only in the mode of 0, which turns on the two-step behaviour of Execute.
  // The mode cannot come from the arguments, hence a separate callback and code for each.
  return Serve(server, database, request, reply, slot, [] { return ZrShellShutdownOperation(0, 0); });
}

// ---- Verbose

ZrShellOperation* ZrShellVerboseOperation::Clone(unsigned short) {
  // The copy takes the current value_, which after Execute is the returned mode and no longer the
  // request. Cloning a finished query that yielded 3 gives an operation that sets mode 3.
  return new (std::nothrow) ZrShellVerboseOperation(value_);
}
int ZrShellVerboseOperation::StreamDescs(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments) {
  Tables(results, arguments, kValueTable, kValueTable);
  return 0;
}
int ZrShellVerboseOperation::Execute(ZrServerAdminShell* server, ZrDatabaseShell*) {
  if (server == nullptr) return ERR_ZR_INVALID_PARAMETER;
  // The value -1 asks for the current mode without changing it; any other value is passed on to be
  // set. Either way the server's return value replaces value_ and is sent as the result, so
  // Execute itself returns 0 and does not interpret that value.
  value_ = value_ != -1 ? server->SetVerboseMode(value_) : server->GetVerboseMode();
  return 0;
}
int ZrShellVerboseOperation::Callback(unsigned long, ZrServerAdminShell* server, ZrDatabaseShell* database,
                                      ZrJobAdapter& request, ZrJobAdapter& reply, ZrShellOperation** slot) {
  return Serve(server, database, request, reply, slot, [] { return ZrShellVerboseOperation(0); });
}

// ---- KillProcess

ZrShellOperation* ZrShellKillProcessOperation::Clone(unsigned short) {
  return new (std::nothrow) ZrShellKillProcessOperation(pid_);
}
int ZrShellKillProcessOperation::StreamDescs(const ZrStreamDesc* const*& results,
                                             const ZrStreamDesc* const*& arguments) {
  // There is no results table, so the return code of Execute is the only outcome the caller gets.
  Tables(results, arguments, kNone, kKillArguments);
  return 0;
}
int ZrShellKillProcessOperation::Execute(ZrServerAdminShell* server, ZrDatabaseShell*) {
  if (server == nullptr) return ERR_ZR_INVALID_PARAMETER;
  return server->KillProcess(pid_);
}
int ZrShellKillProcessOperation::Callback(unsigned long, ZrServerAdminShell* server, ZrDatabaseShell* database,
                                          ZrJobAdapter& request, ZrJobAdapter& reply, ZrShellOperation** slot) {
  return Serve(server, database, request, reply, slot, [] { return ZrShellKillProcessOperation(0); });
}

// ---- ChangeThreadCount

ZrShellOperation* ZrShellChangeThreadCountOperation::Clone(unsigned short) {
  // num_ is both request and result, so a copy made after Execute asks for the resulting count,
  // not the one first requested.
  return new (std::nothrow) ZrShellChangeThreadCountOperation(pid_, num_);
}
int ZrShellChangeThreadCountOperation::StreamDescs(const ZrStreamDesc* const*& results,
                                                   const ZrStreamDesc* const*& arguments) {
  Tables(results, arguments, kCountResults, kCountArguments);
  return 0;
}
int ZrShellChangeThreadCountOperation::Execute(ZrServerAdminShell* server, ZrDatabaseShell*) {
  if (server == nullptr) return ERR_ZR_INVALID_PARAMETER;
  // The call works on a local count, and num_ then takes whatever value that variable holds
  // afterwards. The store happens even when the call reports an error, so num_ is meaningful only
  // together with the return code.
  int count = num_;
  const int result = server->ChangeThreadCount(pid_, count);
  num_ = count;
  return result;
}
int ZrShellChangeThreadCountOperation::Callback(unsigned long, ZrServerAdminShell* server,
                                                ZrDatabaseShell* database, ZrJobAdapter& request,
                                                ZrJobAdapter& reply, ZrShellOperation** slot) {
  return Serve(server, database, request, reply, slot, [] { return ZrShellChangeThreadCountOperation(0, 0); });
}

// ---- DebugServer

ZrShellOperation* ZrShellDebugServerOperation::Clone(unsigned short) {
  return new (std::nothrow) ZrShellDebugServerOperation(command_);
}
int ZrShellDebugServerOperation::StreamDescs(const ZrStreamDesc* const*& results,
                                             const ZrStreamDesc* const*& arguments) {
  Tables(results, arguments, kNone, kCommandArguments);
  return 0;
}
int ZrShellDebugServerOperation::Execute(ZrServerAdminShell* server, ZrDatabaseShell*) {
  if (server == nullptr) return ERR_ZR_INVALID_PARAMETER;
  // The command text is forwarded as it stands; no parsing or checking happens at this level.
  return server->Debug(command_);
}
int ZrShellDebugServerOperation::Callback(unsigned long, ZrServerAdminShell* server, ZrDatabaseShell* database,
                                          ZrJobAdapter& request, ZrJobAdapter& reply, ZrShellOperation** slot) {
  return Serve(server, database, request, reply, slot, [] { return ZrShellDebugServerOperation(ZrString()); });
}

// ---- GetSystemTime

ZrShellOperation* ZrShellGetSystemTimeOperation::Clone(unsigned short) {
  // The operation has no arguments, so a copy is simply a new object, and a time already fetched
  // into systime_ is not carried over.
  return new (std::nothrow) ZrShellGetSystemTimeOperation;
}
int ZrShellGetSystemTimeOperation::StreamDescs(const ZrStreamDesc* const*& results,
                                               const ZrStreamDesc* const*& arguments) {
  Tables(results, arguments, kSystimeResults, kNone);
  return 0;
}
int ZrShellGetSystemTimeOperation::Execute(ZrServerAdminShell* server, ZrDatabaseShell*) {
  if (server == nullptr) return ERR_ZR_INVALID_PARAMETER;
  // systime_ is the member that the results table describes, so it is handed over directly to be
  // filled in.
  return server->GetSystemTime(systime_);
}
int ZrShellGetSystemTimeOperation::Callback(unsigned long, ZrServerAdminShell* server, ZrDatabaseShell* database,
                                            ZrJobAdapter& request, ZrJobAdapter& reply, ZrShellOperation** slot) {
  return Serve(server, database, request, reply, slot, [] { return ZrShellGetSystemTimeOperation(); });
}

// ---- TestOperation

ZrShellOperation* ZrShellTestOpOperation::Clone(unsigned short) {
  // Only the question is copied, not an answer already stored in available_.
  return new (std::nothrow) ZrShellTestOpOperation(opId_);
}
int ZrShellTestOpOperation::StreamDescs(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments) {
  Tables(results, arguments, kTestResults, kTestArguments);
  return 0;
}
int ZrShellTestOpOperation::Execute(ZrServerAdminShell* server, ZrDatabaseShell*) {
  if (server == nullptr) return ERR_ZR_INVALID_PARAMETER;
  // A missing operation is a normal answer and not an error: available_ becomes 0 and the call
  // still returns 0. A nonzero return code therefore means that the test itself could not be made.
  available_ = server->GetOperation(opId_) != nullptr ? 1 : 0;
  return 0;
}
int ZrShellTestOpOperation::Callback(unsigned long, ZrServerAdminShell* server, ZrDatabaseShell* database,
                                     ZrJobAdapter& request, ZrJobAdapter& reply, ZrShellOperation** slot) {
  return Serve(server, database, request, reply, slot, [] { return ZrShellTestOpOperation(0); });
}

// ---- LoadOperations

ZrShellOperation* ZrShellLoadOpOperation::Clone(unsigned short) {
  return new (std::nothrow) ZrShellLoadOpOperation(opId_, moduleName_);
}
int ZrShellLoadOpOperation::StreamDescs(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments) {
  Tables(results, arguments, kNone, kLoadArguments);
  return 0;
}
int ZrShellLoadOpOperation::Execute(ZrServerAdminShell* server, ZrDatabaseShell*) {
  if (server == nullptr) return ERR_ZR_INVALID_PARAMETER;
  // Loading code into the server is the superuser's.
  auto* real = dynamic_cast<ZrRealServerAdminShell*>(server);
  // The check applies when the shell is a ZrRealServerAdminShell; for another kind the cast yields
  // null and execution goes on. It stands before the lookup below, so a user without the right
  // gets -2310 even if the operation is already present.
  if (real != nullptr && !real->IsSuperuser()) return kPermissionDenied;
  // An operation that is already registered counts as success, which makes repeated requests
  // harmless and skips the module name altogether.
  if (server->GetOperation(opId_) != nullptr) return 0;
  const char* name = moduleName_.StrGet();
  // The name is tested for null before ZrIsModuleCode sees it, and both tests must pass before any
  // registration is attempted.
  if (name == nullptr || !ZrIsModuleCode(name)) return ERR_ZR_COULD_NOT_LOAD_MODULE;
  const int result = RegisterOperations(moduleName_, opId_, server);
  if (result < 0) return result;
  // A result of zero or more does not prove that the module supplied this particular id, so the
  // lookup is repeated. If registration gives 0 but opId_ is still unknown, the caller gets -2999;
  // otherwise the registration result is passed through.
  return server->GetOperation(opId_) != nullptr ? result : kNotFound;
}
int ZrShellLoadOpOperation::Callback(unsigned long, ZrServerAdminShell* server, ZrDatabaseShell* database,
                                     ZrJobAdapter& request, ZrJobAdapter& reply, ZrShellOperation** slot) {
  return Serve(server, database, request, reply, slot, [] { return ZrShellLoadOpOperation(0, ZrString()); });
}

// ---- The nine registrations

int ZrInstallServerShellOperations(int (*install)(unsigned long code, ZrShellOperationCallback callback)) {
  // Shutdown takes two entries, one for each mode, and the other operations one each. A new
  // operation needs a row here to be passed to install.
  const struct {
    unsigned long code;
    ZrShellOperationCallback callback;
  } entries[] = {
      {ZrShellShutdownOperation::kCodeAsync, &ZrShellShutdownOperation::Callback},
      {ZrShellShutdownOperation::kCodeSync, &ZrShellShutdownOperation::CallbackSync},
      {ZrShellVerboseOperation::kCode, &ZrShellVerboseOperation::Callback},
      {ZrShellKillProcessOperation::kCode, &ZrShellKillProcessOperation::Callback},
      {ZrShellChangeThreadCountOperation::kCode, &ZrShellChangeThreadCountOperation::Callback},
      {ZrShellDebugServerOperation::kCode, &ZrShellDebugServerOperation::Callback},
      {ZrShellGetSystemTimeOperation::kCode, &ZrShellGetSystemTimeOperation::Callback},
      {ZrShellTestOpOperation::kCode, &ZrShellTestOpOperation::Callback},
      {ZrShellLoadOpOperation::kCode, &ZrShellLoadOpOperation::Callback},
  };
  if (install == nullptr) return ERR_ZR_INVALID_PARAMETER;
  for (const auto& entry : entries) {
    const int result = install(entry.code, entry.callback);
    // The first nonzero result, positive or negative, ends the loop and is returned. Entries
    // handed over before it are not withdrawn, so a failure can leave part of the list installed.
    if (result != 0) return result;
  }
  return 0;
}

// The library's load-time registration nodes of the nine codes pass each
// call on to the callback installed for its code; the callbacks are
// installed when the library is loaded (the table they go into is constant
// initialised, so it is ready before any load-time code runs).
namespace {
// Initialising this constant is what performs the installation, so removing it would remove the
// registrations. It stands after the descriptor tables because objects in one source file are
// initialised in order of definition, which has the tables ready before a callback can be reached
// through the registry.
const int installedAtLoad = ZrInstallServerShellOperations(&ZrSetRemoteShellOperation);
}  // namespace
