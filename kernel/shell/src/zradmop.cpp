// The administration operations: their tables, execution on the database
// or server-administration shell with the administration right that the
// state-changing and state-disclosing ones need, the server information
// with its busy loops, and the registrations.
#include "zradmop.h"

#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <type_traits>

#include "zrbase.h"
#include "zrdbshell.h"
#include "zrencdesc.h"
#include "zrerrcodes.h"
#include "zrevlogscan.h"
#include "zrmodule.h"
#include "zrprocinfo.h"
#include "zrroot.h"
#include "zrshcollop.h"
#include "zrshopreg.h"
#include "zrshopserve.h"
#include "zrthrmgr.h"
#include "zrthread.h"
#include "zrtimer.h"
#include "zrtypemgr.h"

namespace {

using namespace zrstream;

// The copy has the static type of the pointer passed in, so a derived operation needs a Clone of
// its own: one inherited from its base would build a base object. The answer is null when memory
// runs out, and callers have to test for that.
template <typename Operation>
ZrShellOperation* CopyOf(Operation* operation) {
  return new (std::nothrow) Operation(*operation);
}

// Hands out the addresses of the static tables below. The caller borrows them: nothing is copied,
// nothing is to be freed, and the end of a table is found by its null entry.
void Tables(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments,
            const ZrStreamDesc* const* resultTable, const ZrStreamDesc* const* argumentTable) {
  results = resultTable;
  arguments = argumentTable;
}

// A table with nothing but its terminator, for operations without results. A walk over it stops at
// the first entry, and the pointer handed out is still a valid one.
const ZrStreamDesc* const kNone[] = {nullptr};

// -- Tests
const ZrStreamDesc kStr = ZR_STREAM_DESC(ZrShellTestOperation, text_, kZrTypeString | kPointer, "str");
// Serves as both the argument and the result table of the test, because the shell's Test changes
// the text in place: "x" goes in and "x local" comes back from the local shell.
const ZrStreamDesc* const kStrTable[] = {&kStr, nullptr};

// -- Parameter operations
const ZrStreamDesc kParams = ZR_STREAM_DESC(ZrShellParameterOperation, parameters_, kParameterSet | kPointer, "params");
// Shared by the check, the truncation and the recoding. It is used for arguments only, so what the
// shell writes into the set is not part of the reply.
const ZrStreamDesc* const kParamsTable[] = {&kParams, nullptr};

// -- Recovery
const ZrStreamDesc kEnable = ZR_STREAM_DESC(ZrShellControlRecoveryOperation, enable_, kZrTypeInt, "enable");
// The value is taken as a switch: the local shell enables recovery for a nonzero number and
// disables it for 0.
const ZrStreamDesc* const kEnableTable[] = {&kEnable, nullptr};
const ZrStreamDesc kPParams = ZR_STREAM_DESC(ZrShellConfigureRecoveryOperation, parameters_,
                                             kParameterSet | kPointer, "pParams");
// Chooses the direction of the call. With 0 the local shell reads the configuration into the
// parameter set, with another value it applies the set.
const ZrStreamDesc kSet = ZR_STREAM_DESC(ZrShellConfigureRecoveryOperation, set_, kZrTypeInt, "set");
const ZrStreamDesc* const kConfigureArguments[] = {&kPParams, &kSet, nullptr};
// The parameter set is an argument and a result at once, since a call with set 0 delivers the
// configuration through the same object that a call with set 1 reads it from.
const ZrStreamDesc* const kConfigureResults[] = {&kPParams, nullptr};

// -- Event-log scans
using Scan = ZrShellScanEventLogOperation;
const ZrStreamDesc kStartStamp = ZR_STREAM_DESC(Scan, startStamp_, kZrTypeDWord, "startStamp");
const ZrStreamDesc kStartFilter = ZR_STREAM_DESC(Scan, start_, kZrTypeDateTime, "startFilter");
const ZrStreamDesc kStopFilter = ZR_STREAM_DESC(Scan, stop_, kZrTypeDateTime, "stopFilter");
const ZrStreamDesc kInclude = ZR_STREAM_DESC(Scan, include_, kZrTypeDWord, "includeFilter");
const ZrStreamDesc kExclude = ZR_STREAM_DESC(Scan, exclude_, kZrTypeDWord, "excludeFilter");
const ZrStreamDesc kFormat = ZR_STREAM_DESC(Scan, format_, kZrTypeEnum, "requestedFormat");
// A result only: Execute fills it from the scan, and the request carries the lower bound in
// startStamp instead.
const ZrStreamDesc kHighest = ZR_STREAM_DESC(Scan, highestStamp_, kZrTypeDWord, "highestStamp");
const ZrStreamDesc kEvents = ZR_STREAM_DESC(Scan, events_, kDatabaseEventListShort | kPointer, "eventList");
const ZrStreamDesc* const kScanArguments[] = {&kStartStamp, &kStartFilter, &kStopFilter, &kInclude,
                                              &kExclude,    &kFormat,      nullptr};
const ZrStreamDesc* const kScanResults[] = {&kHighest, &kEvents, nullptr};
// The scan without a start stamp, for which Execute passes 0 to the shell. The descriptors are
// those of Scan, so a change to one of them alters both operations.
const ZrStreamDesc* const kScanV0Arguments[] = {&kStartFilter, &kStopFilter, &kInclude, &kExclude, &kFormat, nullptr};

// -- Modification stamps
using Stamps = ZrShellSetModificationStampsOperation;
const ZrStreamDesc kMStamp = ZR_STREAM_DESC(Stamps, stamp_, kZrTypeDateTime, "mStamp");
const ZrStreamDesc kTid = ZR_STREAM_DESC(Stamps, transaction_, kZrTypeDWord, "tid");
const ZrStreamDesc kSid = ZR_STREAM_DESC(Stamps, storage_, kZrTypeDWord, "sid");
const ZrStreamDesc* const kStampsArguments[] = {&kMStamp, &kTid, &kSid, nullptr};

// -- Processes
const ZrStreamDesc kDbid = ZR_STREAM_DESC(ZrShellListProcessesOperation, database_, kZrTypeShort, "dbid");
const ZrStreamDesc kProcessList = ZR_STREAM_DESC(ZrShellListProcessesOperation, list_,
                                                 kList | kProcessInfoItem | kPointer, "processList");
// One short selects the database whose processes are wanted; the registration below starts it at
// -1 until the request has been read.
const ZrStreamDesc* const kDbidTable[] = {&kDbid, nullptr};
const ZrStreamDesc* const kProcessListTable[] = {&kProcessList, nullptr};

// -- Surrogates
using Surrogates = ZrShellFetchSurrogatesOperation;
const ZrStreamDesc kBaseName = ZR_STREAM_DESC(Surrogates, base_, kZrTypeString, "baseName");
// A signed number, so a request can carry zero or a negative count; Execute refuses those before
// it widens the value to the unsigned type of the fetch.
const ZrStreamDesc kNumber = ZR_STREAM_DESC(Surrogates, number_, kZrTypeShort, "number");
const ZrStreamDesc kSurrogate = ZR_STREAM_DESC(Surrogates, surrogate_, kZrTypeObjId, "surrogate");
const ZrStreamDesc* const kSurrogateArguments[] = {&kBaseName, &kNumber, nullptr};
const ZrStreamDesc* const kSurrogateResults[] = {&kSurrogate, nullptr};

// -- User versioning
using Versioning = ZrShellUserVersioningOperation;
const ZrStreamDesc kVBase = ZR_STREAM_DESC(Versioning, base_, kZrTypeString, "base");
const ZrStreamDesc kVAction = ZR_STREAM_DESC(Versioning, action_, kZrTypeDWord, "action");
const ZrStreamDesc kVModule = ZR_STREAM_DESC(Versioning, module_, kZrTypeString, "module");
const ZrStreamDesc kVEncryption = ZR_STREAM_DESC(Versioning, encryption_, kEncryptionDesc | kPointer, "encryption");
// The member behind this is wider than the unsigned short that the shell fills, which is why
// Execute goes through a local variable.
const ZrStreamDesc kVConvert = ZR_STREAM_DESC(Versioning, convert_, kZrTypeBoolean, "convert");
const ZrStreamDesc* const kVersioningArguments[] = {&kVBase, &kVAction, &kVModule, &kVEncryption, nullptr};
// The module stands in both tables because the server shell takes it by a reference it can change,
// so the name in the reply may differ from the one in the request.
const ZrStreamDesc* const kVersioningResults[] = {&kVConvert, &kVModule, nullptr};

// -- Factory modules
using Factory = ZrShellControlFactoryModuleOperation;
const ZrStreamDesc kFSchema = ZR_STREAM_DESC(Factory, schema_, kZrTypeString, "schema");
const ZrStreamDesc kFModule = ZR_STREAM_DESC(Factory, module_, kZrTypeString, "module");
const ZrStreamDesc kFAction = ZR_STREAM_DESC(Factory, action_, kZrTypeInt, "action");
const ZrStreamDesc* const kFactoryArguments[] = {&kFSchema, &kFModule, &kFAction, nullptr};

// -- Database information
using Info = ZrShellGetDBInfoOperation;
const ZrStreamDesc kIBase = ZR_STREAM_DESC(Info, base_, kZrTypeString, "base");
const ZrStreamDesc kIEncryption = ZR_STREAM_DESC(Info, encryption_, kEncryptionDesc | kPointer, "encryption");
const ZrStreamDesc kIPath = ZR_STREAM_DESC(Info, path_, kZrTypeString, "path");
const ZrStreamDesc kICreated = ZR_STREAM_DESC(Info, created_, kZrTypeDateTime, "created");
const ZrStreamDesc kIModified = ZR_STREAM_DESC(Info, modified_, kZrTypeDateTime, "modified");
const ZrStreamDesc kITid = ZR_STREAM_DESC(Info, transaction_, kZrTypeDWord, "tid");
const ZrStreamDesc kISid = ZR_STREAM_DESC(Info, storage_, kZrTypeDWord, "sid");
const ZrStreamDesc kIOpen = ZR_STREAM_DESC(Info, openCount_, kZrTypeDWord, "openCount");
const ZrStreamDesc kISchema = ZR_STREAM_DESC(Info, schema_, kZrTypeString, "schema");
const ZrStreamDesc kIVersion = ZR_STREAM_DESC(Info, version_, kDictVersInfo, "versionInfo");
// Only the name and the encryption description travel to the server. The other members are filled
// by Execute and travel back.
const ZrStreamDesc* const kInfoArguments[] = {&kIBase, &kIEncryption, nullptr};
const ZrStreamDesc* const kInfoResults[] = {&kIPath, &kICreated, &kIModified, &kITid,     &kISid,
                                            &kIOpen, &kISchema,  &kIVersion,  nullptr};

// -- Server information
using ServerInfo = ZrShellServerInfoOperation;
const ZrStreamDesc kWhich = ZR_STREAM_DESC(ServerInfo, which_, kZrTypeString, "which");
// The set is a member of the operation and not a pointer, hence no pointer flag in its type. It
// goes both ways: a busy loop reads its duration from it and leaves its loop count in it.
const ZrStreamDesc kSParams = ZR_STREAM_DESC(ServerInfo, parameters_, kParameterSet, "params");
const ZrStreamDesc* const kServerInfoArguments[] = {&kWhich, &kSParams, nullptr};
const ZrStreamDesc* const kServerInfoResults[] = {&kSParams, nullptr};

// A negative answer refuses, anything else lets the operation go on. A null shell answers 0, so an
// Execute that cannot work without the shell has to reject null before it asks.
int AdministrationOf(ZrDatabaseShell* database) { return database != nullptr ? database->CheckAdministration() : 0; }
// The same rule for operations on the server shell. The server information is the one that leans
// on the 0 for a null shell, as it can answer without one.
int AdministrationOf(ZrServerAdminShell* server) { return server != nullptr ? server->CheckAdministration() : 0; }

}  // namespace

// ---- Tests

ZrShellOperation* ZrShellTestOperation::Clone(unsigned short) { return CopyOf(this); }
int ZrShellTestOperation::StreamDescs(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments) {
  Tables(results, arguments, kStrTable, kStrTable);
  return 0;
}
// Needs a database shell and a text, and asks for no administration right, since the text is all
// it hands to the shell. The server shell is not used.
int ZrShellTestOperation::Execute(ZrServerAdminShell*, ZrDatabaseShell* database) {
  if (database == nullptr || text_ == nullptr) return ERR_ZR_INVALID_PARAMETER;
  return database->Test(*text_);
}

ZrShellOperation* ZrShellTestAsyncOperation::Clone(unsigned short) { return CopyOf(this); }
// Unlike the plain test this one declares no results: the text goes in and does not come back.
int ZrShellTestAsyncOperation::StreamDescs(const ZrStreamDesc* const*& results,
                                           const ZrStreamDesc* const*& arguments) {
  Tables(results, arguments, kNone, kStrTable);
  return 0;
}

// ---- Check, truncation, recoding

int ZrShellParameterOperation::StreamDescs(const ZrStreamDesc* const*& results,
                                           const ZrStreamDesc* const*& arguments) {
  Tables(results, arguments, kNone, kParamsTable);
  return 0;
}

// Knows version 0 only. Another version answers null, which a caller cannot tell from a failed
// allocation.
ZrShellOperation* ZrShellDatabaseCheckOperation::Clone(unsigned short version) {
  return version == 0 ? CopyOf(this) : nullptr;
}
int ZrShellDatabaseCheckOperation::Execute(ZrServerAdminShell*, ZrDatabaseShell* database) {
  // The null test has to come before the right is asked: for a null shell the right would come out
  // as 0, and the call after it would go through a null pointer.
  if (database == nullptr) return ERR_ZR_INVALID_PARAMETER;
  const int right = AdministrationOf(database);
  return right < 0 ? right : database->DatabaseCheck(parameters_);
}

ZrShellOperation* ZrShellDatabaseTruncateOperation::Clone(unsigned short version) {
  return version == 0 ? CopyOf(this) : nullptr;
}
// The right is settled before the shell is touched, so a refused caller gets the code of the check
// and the data file stays as it was.
int ZrShellDatabaseTruncateOperation::Execute(ZrServerAdminShell*, ZrDatabaseShell* database) {
  if (database == nullptr) return ERR_ZR_INVALID_PARAMETER;
  const int right = AdministrationOf(database);
  return right < 0 ? right : database->DatabaseTruncate(parameters_);
}

// Copies the parameter set itself and not just the pointer, because Execute can delete an entry
// from the set. A clone that shared it would change the set of the original as well. An operation
// without a set gives a clone without one.
ZrShellOperation* ZrShellDatabaseRecodingOperation::Clone(unsigned short) {
  std::unique_ptr<ZrParameterSet> copy;
  if (parameters_ != nullptr) {
    copy.reset(new (std::nothrow) ZrParameterSet(*parameters_));
    // Gives up rather than falling back to the shared set or to none, either of which would make
    // the clone a different request.
    if (copy == nullptr) return nullptr;
  }
  auto* clone = new (std::nothrow) ZrShellDatabaseRecodingOperation(copy.get());
  // The clone already holds the raw pointer from its constructor. Moving the owner leaves the
  // object at the same address, so that pointer stays good for as long as the clone lives. Had the
  // clone not been allocated, the local owner would free the copy on return.
  if (clone != nullptr) clone->copy_ = std::move(copy);
  return clone;
}
int ZrShellDatabaseRecodingOperation::Execute(ZrServerAdminShell* server, ZrDatabaseShell* database) {
  if (database == nullptr) return ERR_ZR_INVALID_PARAMETER;
  const int right = AdministrationOf(database);
  // Comes before the entry is deleted, so a refused request leaves the caller's set unchanged.
  if (right < 0) return right;
  // A client names no file on the server: the log file comes from the
  // server's configuration only.
  if (server != nullptr && server->IsServer() != 0 && parameters_ != nullptr) {
    // Repeats while Delete answers 0, so that a set with the name in it more than once loses the
    // further entries too. The first other answer ends the loop, and with none present it ends at
    // once.
    while (parameters_->Delete(ZrString("adminLogFile")) == 0) {
    }
  }
  return database->DatabaseRecoding(parameters_);
}

// ---- Recovery

ZrShellOperation* ZrShellControlRecoveryOperation::Clone(unsigned short) { return CopyOf(this); }
int ZrShellControlRecoveryOperation::StreamDescs(const ZrStreamDesc* const*& results,
                                                 const ZrStreamDesc* const*& arguments) {
  Tables(results, arguments, kNone, kEnableTable);
  return 0;
}
// Both directions, switching recovery on and switching it off, need the right.
int ZrShellControlRecoveryOperation::Execute(ZrServerAdminShell*, ZrDatabaseShell* database) {
  if (database == nullptr) return ERR_ZR_INVALID_PARAMETER;
  const int right = AdministrationOf(database);
  return right < 0 ? right : database->ControlRecovery(enable_);
}

ZrShellOperation* ZrShellConfigureRecoveryOperation::Clone(unsigned short version) {
  return version == 0 ? CopyOf(this) : nullptr;
}
int ZrShellConfigureRecoveryOperation::StreamDescs(const ZrStreamDesc* const*& results,
                                                   const ZrStreamDesc* const*& arguments) {
  Tables(results, arguments, kConfigureResults, kConfigureArguments);
  return 0;
}
// Reading the configuration needs the same right as changing it: the check does not look at set_.
// The check for a missing set is left to the shell, since only some directions need one.
int ZrShellConfigureRecoveryOperation::Execute(ZrServerAdminShell*, ZrDatabaseShell* database) {
  if (database == nullptr) return ERR_ZR_INVALID_PARAMETER;
  const int right = AdministrationOf(database);
  return right < 0 ? right : database->ConfigureRecovery(set_, parameters_);
}

// ---- Event-log scans

ZrShellScanEventLogOperation::ZrShellScanEventLogOperation(unsigned long startStamp, const ZrDateTime& start,
                                                           const ZrDateTime& stop, unsigned long include,
                                                           unsigned long exclude, int format,
                                                           ZrDatabaseEventList* events)
    : startStamp_(static_cast<uint32_t>(startStamp)),
      start_(start),
      stop_(stop),
      include_(static_cast<uint32_t>(include)),
      exclude_(static_cast<uint32_t>(exclude)),
      format_(format),
      events_(events) {}

// Leaves the filters as the class initialises them. The registration uses this form, where the
// request supplies them through kScanArguments after construction and only the event list has to
// be given beforehand.
ZrShellScanEventLogOperation::ZrShellScanEventLogOperation(ZrDatabaseEventList* events) : events_(events) {}

ZrShellOperation* ZrShellScanEventLogOperation::Clone(unsigned short version) {
  return version == 0 ? CopyOf(this) : nullptr;
}
int ZrShellScanEventLogOperation::StreamDescs(const ZrStreamDesc* const*& results,
                                              const ZrStreamDesc* const*& arguments) {
  Tables(results, arguments, kScanResults, kScanArguments);
  return 0;
}
int ZrShellScanEventLogOperation::Execute(ZrServerAdminShell*, ZrDatabaseShell* database) {
  if (database == nullptr) return ERR_ZR_INVALID_PARAMETER;
  const int right = AdministrationOf(database);
  if (right < 0) return right;
  // The shell fills an unsigned long, while the streamed member has a fixed width of 32 bits. The
  // local variable bridges the two.
  unsigned long highest = 0;
  const int result = database->ScanEventLog(startStamp_, start_, stop_, include_, exclude_, format_, highest, events_);
  // Copied whatever the scan answered. The start value of 0 means that a scan which fails before
  // it sets the stamp still leaves a defined number in the reply.
  highestStamp_ = static_cast<uint32_t>(highest);
  return result;
}

ZrShellOperation* ZrShellScanEventLogOperationV0::Clone(unsigned short version) {
  return version == 0 ? CopyOf(this) : nullptr;
}
int ZrShellScanEventLogOperationV0::StreamDescs(const ZrStreamDesc* const*& results,
                                                const ZrStreamDesc* const*& arguments) {
  Tables(results, arguments, kNone, kScanV0Arguments);
  return 0;
}
// Scans from stamp 0 with a null event list. The highest stamp is needed for the call and then
// dropped, because this operation has no result table to carry it.
int ZrShellScanEventLogOperationV0::Execute(ZrServerAdminShell*, ZrDatabaseShell* database) {
  if (database == nullptr) return ERR_ZR_INVALID_PARAMETER;
  const int right = AdministrationOf(database);
  if (right < 0) return right;
  unsigned long highest = 0;
  return database->ScanEventLog(0, start_, stop_, include_, exclude_, format_, highest, nullptr);
}

// ---- Modification stamps

ZrShellOperation* ZrShellSetModificationStampsOperation::Clone(unsigned short) { return CopyOf(this); }
int ZrShellSetModificationStampsOperation::StreamDescs(const ZrStreamDesc* const*& results,
                                                       const ZrStreamDesc* const*& arguments) {
  Tables(results, arguments, kNone, kStampsArguments);
  return 0;
}
// Enters the writer lock before Execute runs, so the stamps are changed with readers and other
// writers kept out. PostCall has to leave it with the same mask and name.
int ZrShellSetModificationStampsOperation::PreCall(ZrDatabaseShell* shell) {
  shell->Synchronize(zrsync::kWriter, ZrBegin, "SetModStamps");
  return 0;
}
int ZrShellSetModificationStampsOperation::Execute(ZrServerAdminShell*, ZrDatabaseShell* database) {
  if (database == nullptr) return ERR_ZR_INVALID_PARAMETER;
  const int right = AdministrationOf(database);
  // Runs between PreCall and PostCall and therefore with the writer lock held. A refusal here does
  // not release the lock; that remains the work of PostCall.
  return right < 0 ? right : database->SetModificationStamps(stamp_, transaction_, storage_);
}
// Has to run after a failed or refused Execute too, or the writer lock would stay taken. The local
// shell's ExecuteOperation calls it on each of its paths, after the result has been stored, which
// is what lets result_ be returned here.
int ZrShellSetModificationStampsOperation::PostCall(ZrDatabaseShell* shell) {
  shell->Synchronize(zrsync::kWriter, ZrEnd, "SetModStamps");
  return result_;
}

// ---- Processes

int ZrShellListProcessesOperation::StreamDescs(const ZrStreamDesc* const*& results,
                                               const ZrStreamDesc* const*& arguments) {
  Tables(results, arguments, kProcessListTable, kDbidTable);
  return 0;
}
int ZrShellListProcessesOperation::Execute(ZrServerAdminShell* server, ZrDatabaseShell*) {
  // The list is passed on by reference, so a null one has to be stopped here.
  if (server == nullptr || list_ == nullptr) return ERR_ZR_INVALID_PARAMETER;
  return server->ListProcesses(database_, *list_);
}

// ---- Surrogates

ZrShellOperation* ZrShellFetchSurrogatesOperation::Clone(unsigned short) { return CopyOf(this); }
int ZrShellFetchSurrogatesOperation::StreamDescs(const ZrStreamDesc* const*& results,
                                                 const ZrStreamDesc* const*& arguments) {
  Tables(results, arguments, kSurrogateResults, kSurrogateArguments);
  return 0;
}
namespace {

// Atomic because the setter and an executing operation can run in different threads.
std::atomic<ZrClientSurrogateFetch> clientSurrogateFetch{nullptr};

}  // namespace

// Replaces the earlier function. Null takes it out again, after which the operation answers that
// it is not implemented.
void ZrSetClientSurrogateFetch(ZrClientSurrogateFetch fetch) { clientSurrogateFetch = fetch; }

int ZrShellFetchSurrogatesOperation::Execute(ZrServerAdminShell* server, ZrDatabaseShell*) {
  if (server == nullptr) return ERR_ZR_INVALID_PARAMETER;
  ZrClient* client = nullptr;
  const int got = server->GetClient(client);
  // A shell that cannot name its client ends the operation here with its own code, for example the
  // illegal call of the abstract server shell.
  if (got < 0) return got;
  // The client's surrogate fetch of the communication library; a shell
  // without a client, or a process without that library, has none.
  const ZrClientSurrogateFetch fetch = clientSurrogateFetch.load();
  // Tests and later calls the one value loaded above, so a change of the function in between
  // cannot turn the tested pointer into a null one.
  if (client == nullptr || fetch == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  // The fetch opens the named database without its login and moves its
  // surrogates on: a superuser's connection (a replica's, to its primary)
  // or an administrator's may, another client may not.
  const int right = AdministrationOf(server);
  if (right < 0) return right;
  // The number comes from the request: a block of none or fewer makes no sense.
  if (number_ < 1) return ERR_ZR_INVALID_PARAMETER;
  // The number is between 1 and 32767 at this point, so the cast keeps it. Without the test above,
  // -1 would arrive as a block of 65535.
  return fetch(client, base_, surrogate_, static_cast<uint16_t>(number_));
}

// ---- User versioning, factory modules

int ZrShellUserVersioningOperation::StreamDescs(const ZrStreamDesc* const*& results,
                                                const ZrStreamDesc* const*& arguments) {
  Tables(results, arguments, kVersioningResults, kVersioningArguments);
  return 0;
}
// Asks the right first and then passes the module by reference, so that the server's choice of
// module ends up in the member that the reply streams.
int ZrShellUserVersioningOperation::Execute(ZrServerAdminShell* server, ZrDatabaseShell*) {
  if (server == nullptr) return ERR_ZR_INVALID_PARAMETER;
  const int right = AdministrationOf(server);
  if (right < 0) return right;
  unsigned short convert = 0;
  const int result = server->UserVersioning(base_, encryption_, module_, action_, convert);
  // Stored on failure as well; the 0 it starts with keeps the reply defined when the shell refuses
  // without setting it.
  convert_ = static_cast<long>(convert);
  return result;
}

ZrShellOperation* ZrShellControlFactoryModuleOperation::Clone(unsigned short) { return CopyOf(this); }
int ZrShellControlFactoryModuleOperation::StreamDescs(const ZrStreamDesc* const*& results,
                                                      const ZrStreamDesc* const*& arguments) {
  Tables(results, arguments, kNone, kFactoryArguments);
  return 0;
}
int ZrShellControlFactoryModuleOperation::Execute(ZrServerAdminShell* server, ZrDatabaseShell*) {
  if (server == nullptr) return ERR_ZR_INVALID_PARAMETER;
  const int right = AdministrationOf(server);
  if (right < 0) return right;
  const char* module = module_.StrGet();
  // The name is tested before the shell sees it, so a missing name or one that is no module code
  // ends with the same answer as a module that cannot be loaded.
  if (module == nullptr || !ZrIsModuleCode(module)) return ERR_ZR_COULD_NOT_LOAD_MODULE;
  // The shell takes the module before the schema, the reverse of the stream table and of the
  // operation's constructor arguments. Both are strings, so the compiler would not notice them
  // being swapped.
  return server->ControlFactoryModule(module_, schema_, action_);
}

// ---- Database information

ZrShellGetDBInfoOperation::ZrShellGetDBInfoOperation(const ZrString& base, ZrEncryptionDesc* encryption)
    : base_(base), encryption_(encryption) {
  // Both dates start as null values, so an operation that is refused before it reaches the shell
  // does not present a made-up date.
  created_.SetNullValue();
  modified_.SetNullValue();
}
int ZrShellGetDBInfoOperation::StreamDescs(const ZrStreamDesc* const*& results,
                                           const ZrStreamDesc* const*& arguments) {
  Tables(results, arguments, kInfoResults, kInfoArguments);
  return 0;
}
int ZrShellGetDBInfoOperation::Execute(ZrServerAdminShell* server, ZrDatabaseShell*) {
  if (server == nullptr) return ERR_ZR_INVALID_PARAMETER;
  const int right = AdministrationOf(server);
  if (right < 0) return right;
  // Local variables of the shell's type, set to 0 so that a refusal leaves plain zeros to be
  // copied into the 32-bit members.
  unsigned long transaction = 0, storage = 0, opened = 0;
  // The creation time comes before the two stamps and the modification time after them. The two
  // dates have the same type, so their order in this call needs care.
  const int result = server->GetDatabaseInformation(base_, encryption_, path_, created_, transaction, storage,
                                                    modified_, &version_, schema_, opened);
  transaction_ = static_cast<uint32_t>(transaction);
  storage_ = static_cast<uint32_t>(storage);
  openCount_ = static_cast<uint32_t>(opened);
  return result;
}

// ---- Server information

ZrShellOperation* ZrShellServerInfoOperation::Clone(unsigned short) {
  // Takes over the name of the wanted information only. The parameter set is not copied, so a
  // duration set on the original has to be set again on the clone.
  return new (std::nothrow) ZrShellServerInfoOperation(which_);
}
int ZrShellServerInfoOperation::StreamDescs(const ZrStreamDesc* const*& results,
                                            const ZrStreamDesc* const*& arguments) {
  Tables(results, arguments, kServerInfoResults, kServerInfoArguments);
  return 0;
}

// Counts for the time given as "duration" and reports how far it got. The callers put a lock
// around it, which makes the lock stay busy for that long. A missing, zero or negative duration
// gives no loop and a count of "0".
void ZrShellServerInfoOperation::BusyLoop() {
  int32_t duration = 0;
  parameters_.Find(ZrString("duration"), duration);
  // Incremented through a volatile pointer, so the compiler has to carry out the single steps and
  // cannot fold the loop into one addition. The timer is read once per 100 steps, which makes the
  // count a multiple of 100: three rounds give 300.
  uint64_t count = 0;
  if (duration > 0) {
    std::unique_ptr<ZrTimer> timer(ZrTimer::MakeTimer());
    if (timer != nullptr) {
      timer->Start();
      // The timer advances whatever the counter does: the loop ends.
      while (timer->ElapsedTime() < static_cast<uint32_t>(duration))
        for (int i = 0; i < 100; ++i) ++*static_cast<volatile uint64_t*>(&count);
    }
  }
  // Set on every path, so a reader of the reply finds the entry even when there was no duration or
  // no timer.
  parameters_.Set(ZrString("loopCount"), ZrString(std::to_string(count).c_str()));
}

// Picks the action by exact comparison of the name, so case matters. The answers go into the
// parameter set that came with the request, next to the entries already there.
int ZrShellServerInfoOperation::Execute(ZrServerAdminShell* server, ZrDatabaseShell*) {
  const int right = AdministrationOf(server);
  if (right < 0) return right;
  // A null text becomes an empty one, because a std::string must not be built from a null pointer.
  // The empty name then falls through to the last branch.
  const char* which = which_.StrGet() != nullptr ? which_.StrGet() : "";
  const std::string what = which;
  // Can be null, and the branches below allow for it: the level is then reported as 0 and the busy
  // loops run without a lock.
  ZrThreadMgr* manager = ZrRoot::ThreadMgr();
  if (what == "server-description") {
    // Used for two entries, so "numberOfProcessors" and "numberOfLogicalProcessors" carry the same
    // number; the physical count has an entry of its own.
    const std::string logical = std::to_string(ZrGetNumberOfLogicalProcessors());
    parameters_.Set(ZrString("numberOfProcessors"), ZrString(logical.c_str()));
    parameters_.Set(ZrString("numberOfLogicalProcessors"), ZrString(logical.c_str()));
    parameters_.Set(ZrString("numberOfPhysicalProcessors"),
                    ZrString(std::to_string(ZrGetNumberOfPhysicalProcessors()).c_str()));
    const uint32_t level = manager != nullptr ? manager->GetConcurrencyLevel() : 0;
    parameters_.Set(ZrString("concurrencyLevel"), ZrString(std::to_string(level).c_str()));
    const int verbose = server != nullptr ? server->GetVerboseMode() : 0;
    parameters_.Set(ZrString("verboseMode"), ZrString(std::to_string(verbose).c_str()));
    ZrRoot* root = ZrBase::ZARN();
    const char* file = root != nullptr ? root->GetConfigFileName().StrGet() : nullptr;
    parameters_.Set(ZrString("configFile"), ZrString(file != nullptr ? file : ""));
  } else if (what == "test-reader") {
    // The lock is held for the whole loop, so the effect on other threads can be watched for the
    // given duration. Begin and end have to be given the same name and the same condition on the
    // manager.
    if (manager != nullptr) manager->BeginReader("test-reader");
    BusyLoop();
    if (manager != nullptr) manager->EndReader("test-reader");
  } else if (what == "test-writer") {
    if (manager != nullptr) manager->BeginWriter("test-writer", 0);
    BusyLoop();
    if (manager != nullptr) manager->EndWriter("test-writer", 0);
  } else if (what == "test-busy") {
    // The same load without a lock, which gives a loop count to compare the locked variants with.
    BusyLoop();
  } else if (what == "test-cs") {
    // Holds critical section 0 alone, without the reader or writer lock.
    if (manager != nullptr) manager->BeginCriticalSection(0, "test-cs");
    BusyLoop();
    if (manager != nullptr) manager->EndCriticalSection(0, "test-cs");
  } else {
    return ERR_ZR_NOT_IMPLEMENTED;
  }
  return 0;
}

// ---- Registrations

namespace {

// The objects that pointer members of an operation refer to while a request is served. One type
// covers the whole set of operations, so a given request uses one or two of its members and leaves
// the others empty.
struct Owned {
  ZrParameterSet parameters;
  ZrString text;
  ZrProcessInfoList processes;
  ZrDatabaseEventList events;
  ZrEncryptionDesc encryption;
};

std::unique_ptr<Owned> MakeOwned() { return std::unique_ptr<Owned>(new (std::nothrow) Owned); }

// Builds the constructor arguments of the operation at compile time. The plain values are
// placeholders that the request overwrites, and the pointers lead into Owned, which must therefore
// outlive the operation. An operation with other constructor arguments needs a branch here, as the
// last one assumes a single string.
template <typename Operation>
int Callback(unsigned long, ZrServerAdminShell* server, ZrDatabaseShell* database, ZrJobAdapter& request,
             ZrJobAdapter& reply, ZrShellOperation** slot) {
  return zrserve::Serve<Operation>(server, database, request, reply, slot, MakeOwned, [](Owned& owned) {
    // make_tuple stores copies of its string arguments, so the tuple does not depend on this local
    // variable after the return.
    const ZrString empty("");
    if constexpr (std::is_base_of<ZrShellTestOperation, Operation>::value) {
      return std::make_tuple(&owned.text);
    } else if constexpr (std::is_base_of<ZrShellParameterOperation, Operation>::value) {
      // Chosen by base class, so the check, the truncation and the recoding share the branch, and
      // a further operation with the same base needs no new one.
      return std::make_tuple(&owned.parameters);
    } else if constexpr (std::is_same<Operation, ZrShellControlRecoveryOperation>::value) {
      return std::make_tuple(0);
    } else if constexpr (std::is_same<Operation, ZrShellConfigureRecoveryOperation>::value) {
      return std::make_tuple(0, &owned.parameters);
    } else if constexpr (std::is_same<Operation, ZrShellScanEventLogOperationV0>::value) {
      return std::make_tuple();
    } else if constexpr (std::is_same<Operation, ZrShellScanEventLogOperation>::value) {
      return std::make_tuple(&owned.events);
    } else if constexpr (std::is_same<Operation, ZrShellSetModificationStampsOperation>::value) {
      // The suffixes give the stamps the unsigned long type that the tuple is to carry.
      return std::make_tuple(ZrDateTime(), 0UL, 0UL);
    } else if constexpr (std::is_same<Operation, ZrShellListProcessesOperation>::value) {
      // The cast keeps the element a short; a bare -1 would put an int into the tuple.
      return std::make_tuple(static_cast<short>(-1), &owned.processes);
    } else if constexpr (std::is_same<Operation, ZrShellFetchSurrogatesOperation>::value) {
      return std::make_tuple(empty, static_cast<short>(0));
    } else if constexpr (std::is_same<Operation, ZrShellUserVersioningOperation>::value) {
      return std::make_tuple(empty, &owned.encryption, empty);
    } else if constexpr (std::is_same<Operation, ZrShellControlFactoryModuleOperation>::value) {
      return std::make_tuple(empty, empty, 0);
    } else if constexpr (std::is_same<Operation, ZrShellGetDBInfoOperation>::value) {
      // The request always carries a description (an empty one for none),
      // which is read into one of the callback's own: a null member would
      // refuse every request.
      return std::make_tuple(empty, &owned.encryption);
    } else {
      return std::make_tuple(empty);
    }
  });
}

// Couples the code of an operation with its own instance of Callback. Adding an operation takes
// one more object below besides its branch in Callback.
template <typename Operation>
struct Registration {
  ZrShellOperationReg entry{Operation::kCode, Callback<Operation>};
};

// These objects have static storage and exist for the sake of their construction; nothing else in
// this code refers to them by name.
Registration<ZrShellTestOperation> test;
Registration<ZrShellTestAsyncOperation> testAsync;
Registration<ZrShellDatabaseCheckOperation> databaseCheck;
Registration<ZrShellDatabaseTruncateOperation> databaseTruncate;
Registration<ZrShellDatabaseRecodingOperation> databaseRecoding;
Registration<ZrShellControlRecoveryOperation> controlRecovery;
Registration<ZrShellConfigureRecoveryOperation> configureRecovery;
Registration<ZrShellScanEventLogOperation> scanEventLog;
Registration<ZrShellScanEventLogOperationV0> scanEventLogV0;
Registration<ZrShellSetModificationStampsOperation> setModStamps;
Registration<ZrShellListProcessesOperation> listProcesses;
Registration<ZrShellFetchSurrogatesOperation> fetchSurrogates;
Registration<ZrShellUserVersioningOperation> userVersioning;
Registration<ZrShellControlFactoryModuleOperation> controlFactoryModule;
Registration<ZrShellGetDBInfoOperation> databaseInformation;
Registration<ZrShellServerInfoOperation> serverInfo;

}  // namespace
