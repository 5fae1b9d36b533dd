// The operations a base offers on its database beyond opening: base-level
// transactions on its resource of the current transaction, recovery
// control through the admin's database shell, incremental and external
// backup, forced switching off of recovery and replication, the event-log
// scan, the database lock file, the object-identifier settings and the
// mapping of storage codes into the system's. Local bases reach the
// administration object; remote ones the base connection.
#include "zrbase.h"

#include <cstring>
#include <new>
#include <optional>
#include <strings.h>
#include <unistd.h>

#include "bks.h"
#include "bkserrcodes.h"
#include "ftrans.h"
#include "zradminl.h"
#include "zrchecker.h"
#include "zrclassdict.h"
#include "zrcomfac.h"
#include "zrdbevents.h"
#include "zrdbshell.h"
#include "zrevent.h"
#include "zrinit.h"
#include "zrint64.h"
#include "zrlockfile.h"
#include "zrbuckl.h"
#include "zrmgr.h"
#include "zrobjcodes.h"
#include "zrparset.h"
#include "zrrepldesc.h"
#include "zrroot.h"
#include "zrsessioncodes.h"
#include "zrstoragecodes.h"
#include "zrstorageevents.h"
#include "zrtransaction.h"
#include "zrtrares.h"
#include "zrthrmgr.h"

namespace {

// Codes of base-level transactions.
const int kOtherBehaviour = -4009;   // "An attempt was made to use transaction behavior different ..."
// A null property argument never leads to this code. It needs explicit properties with
// useShadowIndexes 0 while a shadow resource is already above level 0.
const int kNestedShadowBatch = -4010;  // "... nested shadow and batch transactions together."
const int kLevelZero = -4011;        // "... commit/abort a transaction that is already at level 0."
const int kNoNesting = -4013;        // "Nested transactions are not supported in the present context."
// Positive, unlike the failures: the nested level has begun, so callers must test for a negative
// result and not for a non-zero one.
const int kNestedPropsIgnored = 9001;  // the nested level's properties differ and were ignored
// Other codes of these operations.
const int kReadOnlyRecovery = -2261;  // "Recovery operations are not allowed for ... read-only mode."
const int kNoExternalBackup = -2066;  // "There is no external backup running."
// ForcedWork treats this result of an open as good enough to go on, provided that an
// administration object exists.
const int kIndexFileMissing = -5121;  // "The index file for the database could not be found."
const int kIndexNotOpened = -2039;    // "An index could not be opened. Please reorganize the database."
const uint32_t kObjectIdFormat = 2324;

// Running-mode bits of the forced operations.
const unsigned short kNoRecoveryMode = 0x5000;
const unsigned short kForceReplicationMode = 0x2000;

// The backup agent of an incremental backup and its flag bound.
const char* const kBackupAgent = "backupAgent";
const uint32_t kBackupFlagLimit = 0x10000000;
// A walk over the agents ends at the latest after this many.
const uint32_t kAgentWalkLimit = 0x10000;

// The debug trace of the initial mapping.
const uint32_t kDebugKind = 8;
const uint32_t kFamilySecErrMapped = 0x1000B;

// The current transaction's section, then the base's writer lock: a
// transaction's section comes before any lock of a database. The current
// transaction is looked at again under the lock, since an open replaces
// the base's default one under it.
class TransactionThenBase {
 public:
  // Each round enters the section of the transaction it just read, takes the writer lock and
  // compares again. On a mismatch both are given up, lock first, and the round is repeated with
  // the new transaction. Waiting for the new section while still holding the lock would turn the
  // required order round. The ninth round (tries == 8) keeps what it has, which bounds the loop.
  TransactionThenBase(const char* name, ZrBase* base) {
    for (int tries = 0;; ++tries) {
      transaction_ = base->CurrentTransaction();
      section_.emplace(transaction_);
      guard_.emplace(name, 1, base);
      if (tries >= 8 || base->CurrentTransaction() == transaction_) break;
      guard_.reset();
      section_.reset();
    }
  }
  // The transaction whose section is held. Callers use this one and do not ask the base again, so
  // that the section they hold and the object they change belong together.
  ZrTransaction* Transaction() const { return transaction_; }

 private:
  ZrTransaction* transaction_ = nullptr;
  // The declaration order matters: members are destroyed in reverse, so the base's lock is
  // released before the transaction's section.
  std::optional<ZrAutoSync> section_;
  std::optional<MTXChecker> guard_;
};

// A string without a buffer matches nothing, which keeps a null pointer away from strcmp.
bool Named(const ZrString& name, const char* text) {
  return name.StrGet() != nullptr && std::strcmp(name.StrGet(), text) == 0;
}

}  // namespace

// ---- Base-level transactions

int ZrBase::BeginTransaction(ZrTransProps* props) {
  TransactionThenBase guard("ZrBase::BeginTransaction", this);
  // 1.
  ZrRoot* root = ZARN();
  // Base-level transactions are open only to applications without a transaction behavior. With
  // one, the underscore variants further down go to the transaction itself.
  if (root != nullptr && root->GetTransactionBehavior() != ZrNoTransactionBehavior) return kOtherBehaviour;
  ZrTransaction* transaction = guard.Transaction();
  ZrTransactionResource* resource = transaction != nullptr ? transaction->GetResource(this) : nullptr;
  if (resource == nullptr) return kLevelZero;
  // 2.
  if (resource->GetLevel() > 0) {
    // From level 1 on, only a shadow resource may go deeper. Any other kind gets -4013 and its
    // level stays as it is.
    if (resource->GetKind() != ZrTransactionResource::kShadow) return kNoNesting;
    // Asking for a non-shadow level inside a shadow one is refused unless ZrAppCMS() returns
    // non-zero. Null properties skip this test, although the defaults stand in for them below.
    if (props != nullptr && props->useShadowIndexes == 0 && ZrAppCMS() == 0) return kNestedShadowBatch;
  }
  // 3. Properties change only at the outermost level.
  const ZrTransProps defaults;
  const ZrTransProps& wanted = props != nullptr ? *props : defaults;
  // The three setters stop at the first failure and nothing has begun by then, but properties set
  // before the failing one are not put back.
  if (resource->GetLevel() == 0) {
    int result = transaction->SetUseShadowIndexes(wanted.useShadowIndexes);
    if (result >= 0) result = transaction->SetRefreshOnAbort(wanted.refreshOnAbort);
    if (result >= 0) result = transaction->SetCheckPoint(wanted.checkPoint);
    if (result < 0) return result;
    // The resource is fetched again after the setters, so Begin never works on a pointer obtained
    // before the properties changed.
    resource = transaction->GetResource(this);
    if (resource == nullptr) return kLevelZero;
  }
  // 4.
  const bool nested = resource->GetLevel() > 0;
  // Whether this begin is nested was noted beforehand, because Begin changes the level that the
  // test reads.
  int result = resource->Begin();
  if (result < 0) return result;
  // The transaction keeps its own copy of the level. Begin, commit and abort each refresh it from
  // the resource.
  transaction->SetLevel(resource->GetLevel());
  // Only refreshOnAbort and checkPoint are compared. If the resource reports a checkpoint count of
  // 0 and a nested caller asks for 5, the level still goes from 1 to 2 and the result is 9001.
  if (props != nullptr && nested &&
      (props->refreshOnAbort != resource->GetRefreshOnAbort() || props->checkPoint != resource->GetCheckPointCount()))
    return kNestedPropsIgnored;
  return 0;
}

int ZrBase::CommitTransaction() {
  TransactionThenBase guard("ZrBase::CommitTransaction", this);
  ZrRoot* root = ZARN();
  if (root != nullptr && root->GetTransactionBehavior() != ZrNoTransactionBehavior) return kOtherBehaviour;
  ZrTransaction* transaction = guard.Transaction();
  ZrTransactionResource* resource = transaction != nullptr ? transaction->GetResource(this) : nullptr;
  // A missing resource and a level of 0 give the same answer, so a commit without a matching begin
  // never reaches the resource.
  if (resource == nullptr || resource->GetLevel() <= 0) return kLevelZero;
  int result = resource->Commit();
  // The level is copied even if the commit failed: the resource alone decides which level it is on
  // after a failure, and the transaction must agree with it.
  transaction->SetLevel(resource->GetLevel());
  // Positive results of the resource are folded into 0, so callers see either success or a
  // negative code.
  return result < 0 ? result : 0;
}

// Follows the same path as CommitTransaction, including the level copy after a failure and the
// folding of positive results; only the resource's operation differs.
int ZrBase::AbortTransaction() {
  TransactionThenBase guard("ZrBase::AbortTransaction", this);
  ZrRoot* root = ZARN();
  if (root != nullptr && root->GetTransactionBehavior() != ZrNoTransactionBehavior) return kOtherBehaviour;
  ZrTransaction* transaction = guard.Transaction();
  ZrTransactionResource* resource = transaction != nullptr ? transaction->GetResource(this) : nullptr;
  if (resource == nullptr || resource->GetLevel() <= 0) return kLevelZero;
  int result = resource->Abort();
  transaction->SetLevel(resource->GetLevel());
  return result < 0 ? result : 0;
}

// Without a resource the result is -4011, not 0, so a caller must tell a negative code from a real
// level before doing arithmetic with it.
int ZrBase::TransactionLevel() {
  MTXChecker guard("ZrBase::TransactionLevel", 0, this);
  ZrTransactionResource* resource = CurrentTransactionResource();
  return resource != nullptr ? resource->GetLevel() : kLevelZero;
}

int ZrBase::ActivateAccessPattern(const ZrString& name) {
  TransactionThenBase guard("ZrBase::ActivateAccessPattern", this);
  ZrRoot* root = ZARN();
  if (root != nullptr && root->GetTransactionBehavior() != ZrNoTransactionBehavior) return kOtherBehaviour;
  ZrTransaction* transaction = guard.Transaction();
  // A resource has to exist, but its level is not looked at: a pattern can be activated before the
  // first BeginTransaction as well as within one.
  if (transaction == nullptr || transaction->GetResource(this) == nullptr) return kLevelZero;
  return transaction->ActivateAccessPattern(this, name);
}

namespace {

// Decides for the four underscore methods which way they go. Without a root object the answer is
// false, which leads to the base-level transactions.
bool WithBehaviour() {
  ZrRoot* root = ZrBase::ZARN();
  return root != nullptr && root->GetTransactionBehavior() != ZrNoTransactionBehavior;
}

}  // namespace

// Begins on whichever side is in force. The base-level way takes its section and lock inside
// BeginTransaction; the other way takes no lock of the base here and calls the current transaction
// directly.
int ZrBase::_BeginTransaction() {
  if (!WithBehaviour()) return BeginTransaction(nullptr);
  ZrTransaction* transaction = CurrentTransaction();
  return transaction != nullptr ? transaction->Begin() : ERR_ZR_NO_RESOURCE;
}

int ZrBase::_CommitTransaction() {
  if (!WithBehaviour()) return CommitTransaction();
  ZrTransaction* transaction = CurrentTransaction();
  return transaction != nullptr ? transaction->Commit() : ERR_ZR_NO_RESOURCE;
}

int ZrBase::_AbortTransaction() {
  if (!WithBehaviour()) return AbortTransaction();
  ZrTransaction* transaction = CurrentTransaction();
  return transaction != nullptr ? transaction->Abort() : ERR_ZR_NO_RESOURCE;
}

// The two ways differ when there is nothing to ask: the base-level one returns -4011 without a
// resource, this one returns 0 without a transaction.
int ZrBase::_TransactionLevel() {
  if (!WithBehaviour()) return TransactionLevel();
  ZrTransaction* transaction = CurrentTransaction();
  return transaction != nullptr ? transaction->GetLevel() : 0;
}

// ---- Recovery

#define ZR_NEEDS_OPEN_BASE \
  if (state_ != ZrBaseOpened || admin_ == nullptr) return ERR_ZR_NOT_OPEN

namespace {

// The admin's database shell of an open base; null without one.
ZrDatabaseShell* ShellOf(ZrAdmin* admin) { return admin != nullptr ? admin->GetDatabaseShell() : nullptr; }

}  // namespace

// The open state is tested after the writer lock is taken, so that the state and the
// administration object cannot change under that lock between the test and the call to the shell.
int ZrBase::EnableRecovery() {
  MTXChecker guard("ZrBase::EnableRecovery", 1, this);
  ZR_NEEDS_OPEN_BASE;
  // Bit 0x1 of the open mode marks a read-only open. An open base without a shell gets past this
  // test and ends with ERR_ZR_NOT_IMPLEMENTED.
  if ((openMode_ & 0x1) != 0) return kReadOnlyRecovery;
  ZrDatabaseShell* shell = ShellOf(admin_);
  return shell != nullptr ? shell->ControlRecovery(1) : ERR_ZR_NOT_IMPLEMENTED;
}

int ZrBase::DisableRecovery() {
  MTXChecker guard("ZrBase::DisableRecovery", 1, this);
  ZR_NEEDS_OPEN_BASE;
  if ((openMode_ & 0x1) != 0) return kReadOnlyRecovery;
  ZrDatabaseShell* shell = ShellOf(admin_);
  // The same shell call serves both directions: 1 switches recovery on, 0 switches it off.
  return shell != nullptr ? shell->ControlRecovery(0) : ERR_ZR_NOT_IMPLEMENTED;
}

int ZrBase::ConfigureRecovery(const ZrParameterSet& parameters) {
  MTXChecker guard("ZrBase::ConfigureRecovery", 1, this);
  ZR_NEEDS_OPEN_BASE;
  if ((openMode_ & 0x1) != 0) return kReadOnlyRecovery;
  ZrDatabaseShell* shell = ShellOf(admin_);
  // ConfigureRecovery of the shell both writes and reads settings: a first argument of 1 applies
  // the set, 0 fills it. Its parameter is therefore not const, and the cast is needed for the
  // applying direction.
  return shell != nullptr ? shell->ConfigureRecovery(1, const_cast<ZrParameterSet*>(&parameters))
                          : ERR_ZR_NOT_IMPLEMENTED;
}

// The reading counterpart of ConfigureRecovery. It has no read-only test, since a base opened
// read-only may still be asked for its settings.
int ZrBase::RecoveryState(ZrParameterSet& parameters) {
  MTXChecker guard("ZrBase::RecoveryState", 1, this);
  ZR_NEEDS_OPEN_BASE;
  ZrDatabaseShell* shell = ShellOf(admin_);
  return shell != nullptr ? shell->ConfigureRecovery(0, &parameters) : ERR_ZR_NOT_IMPLEMENTED;
}

// Shared body of the two forced operations; the caller holds the writer lock. The base must be
// connected but not open, because a local base is opened here under special running bits and
// closed again. A remote base is not opened at all: its connection gets the physical name.
int ZrBase::ForcedWork(const ZrString& logicalName, unsigned short runningBits, bool recovery) {
  if (state_ == ZrBaseOpened) return ERR_ZR_DATABASE_ALREADY_OPEN;
  if (state_ == ZrBaseUnconnected) return ERR_ZR_NOT_CONNECTED;
  if (commMode_ == ZrCommRemote) {
    if (connection_ == nullptr) return ERR_ZR_LINK_BROKEN;
    // Encryption is prepared and the name mapped as an open does.
    const int prepared = PrepareRemoteEncryption(logicalName);
    if (prepared < 0) return prepared;
    ZrString name, physical;
    _ZrBaseMapLogicalToPhysical(logicalName, name, physical, commMode_, 0, ZrString("ZARN"));
    return recovery ? connection_->ForceNoRecovery(physical) : connection_->ForceDisableReplication(physical);
  }
  // The open runs without a current transaction. The previous one is put back at the end, and no
  // path returns between these two points.
  ZrTransaction* previous = SetCurrentTransaction(nullptr);
  // The bits must be set before Open so that they are in force during it, and are cleared on
  // success and failure alike; otherwise a later ordinary open would inherit them.
  SetRunningMode(runningBits);
  int result = Open(logicalName, 4, nullptr, openDictWithFactory_);
  // After -5121 the work goes on if the administration object exists, and the result of the forced
  // operation then replaces the open's code. Any other failed open skips both the operation and
  // Close, and its code is returned.
  if ((result >= 0 || result == kIndexFileMissing) && admin_ != nullptr) {
    result = recovery ? admin_->ForceNoRecovery() : admin_->DisableReplication();
    Close();
  }
  ResetRunningMode(runningBits);
  SetCurrentTransaction(previous);
  return result;
}

int ZrBase::ForceNoRecovery(const ZrString& logicalName) {
  MTXChecker guard("ZrBase::ForceNoRecovery", 1, this);
  return ForcedWork(logicalName, kNoRecoveryMode, true);
}

int ZrBase::ForceDisableReplication(const ZrString& logicalName) {
  MTXChecker guard("ZrBase::ForceDisableReplication", 1, this);
  return ForcedWork(logicalName, kForceReplicationMode, false);
}

// ---- Incremental backup

int ZrBase::FindBackupAgent(ZrReplicatorDesc& agent) {
  // Walks the agents by index from 0 until the name matches, which gives 1. The first negative
  // answer ends the walk and is passed on; after 65536 agents without a match the result is
  // ERR_ZR_INVALID_PARAMETER. The caller must have checked admin_, which is used without a test.
  for (uint32_t index = 0; index < kAgentWalkLimit; ++index) {
    unsigned long id = index;
    int result = admin_->GetReplicationAgent(id, agent);
    if (result < 0) return result;
    if (Named(agent.GetAgentName(), kBackupAgent)) return 1;
  }
  return ERR_ZR_INVALID_PARAMETER;
}

int ZrBase::BeginIncrementalBackup(const ZrString& directory) {
  MTXChecker guard("ZrBase::BeginIncrementalBackup", 1, this);
  ZR_NEEDS_OPEN_BASE;
  ZrReplicatorDesc agent(0);
  agent.SetAgentName(ZrString(kBackupAgent));
  // The backup is registered as a replication agent with a fixed name, and the target directory
  // travels in the field for the base name. Ending and querying the backup find it again by that
  // agent name alone.
  agent.SetBaseName(directory);
  return admin_->AddReplicationAgent(agent, 6);
}

int ZrBase::EndIncrementalBackup() {
  MTXChecker guard("ZrBase::EndIncrementalBackup", 1, this);
  ZR_NEEDS_OPEN_BASE;
  ZrReplicatorDesc agent(0);
  // Every failure of the search, not just a missing agent, is reported as -2066. An agent with the
  // id 0 counts as not running too, so a deletion is never asked for with id 0.
  if (FindBackupAgent(agent) != 1 || agent.GetAgentId() == 0) return kNoExternalBackup;
  return admin_->DelReplicationAgent(agent.GetAgentId(), 4);
}

int ZrBase::IsIncrementalBackupRunning() {
  MTXChecker guard("ZrBase::IsIncrementalBackupRunning", 0, this);
  ZR_NEEDS_OPEN_BASE;
  if (admin_->IsReplicationEnabled() != 1) return 0;
  ZrReplicatorDesc agent(0);
  int result = FindBackupAgent(agent);
  // This code means that no agent was found, which is a plain "no" here. It has to be tested
  // before the general check for negative results, which would return it as an error.
  if (result == ERR_ZR_INVALID_PARAMETER) return 0;
  if (result < 0) return result;
  // The agent may be registered without the backup being active: flags of 0x0FFFFFFF still give 1,
  // flags of 0x10000000 or more give 0.
  return agent.GetFlags() < kBackupFlagLimit ? 1 : 0;
}

int ZrBase::SwitchBackup(ZrString& directory, ZrString& file) {
  MTXChecker guard("ZrBase::SwitchBackup", 1, this);
  ZR_NEEDS_OPEN_BASE;
  return admin_->SwitchBackup(directory, file, 0);
}

// ---- External backup

int ZrBase::ExternalBackupStep(ZrString& directory, ZrString& file, unsigned short mode) {
  // Shared body of begin (mode 1), end (mode 0) and query (mode 2), run under the caller's writer
  // lock. For a remote base the server does the whole step, so neither the open state is tested
  // nor an event dispatched here.
  if (commMode_ == ZrCommRemote) {
    if (connection_ == nullptr) return MapInitialErrorCodes(ERR_ZR_LINK_BROKEN);
    return MapInitialErrorCodes(connection_->ExternalBackup(ZrString(""), directory, file, mode));
  }
  if (state_ != ZrBaseOpened || admin_ == nullptr) return MapInitialErrorCodes(ERR_ZR_NOT_OPEN);
  FileTransactionManager* manager = internalTransaction_;
  // The query leaves early, so that asking for the state does not put a begin or end event into
  // the dispatcher.
  if (mode == 2) return MapInitialErrorCodes(manager != nullptr ? manager->IsExternalBackupRunning() : ERR_ZR_NOT_OPEN);
  int result = 0;
  // With replication enabled, a begin first switches the incremental backup, which receives the
  // caller's directory and file. If that fails, the transaction manager is not called, and the
  // failure goes into the text event below.
  if (mode == 1 && admin_->IsReplicationEnabled() == 1) result = admin_->SwitchBackup(directory, file, 0);
  if (result >= 0) result = manager != nullptr ? MapOperationalErrorCodes(manager->ExternalBackup(mode)) : ERR_ZR_NOT_OPEN;
  if (result >= 0) {
    // Success is announced with action 17 for a begin and 18 for an end; a failure is announced as
    // text together with its code.
    ZrReorgActionEvent event(mode == 1 ? 17 : 18);
    admin_->Dispatch(&event);
  } else {
    ZrTextMessageEvent event(
        ZrString(mode == 1 ? "Begin external backup failed because" : "End external backup failed because"), result);
    admin_->Dispatch(&event);
  }
  // A failure of the manager has already been through MapOperationalErrorCodes. Passing through
  // here again does not replace the recorded error, since RecordError keeps the first non-zero
  // code.
  return MapInitialErrorCodes(result);
}

int ZrBase::BeginExternalBackup(ZrString& directory, ZrString& file) {
  MTXChecker guard("ZrBase::BeginExternalBackup", 1, this);
  return ExternalBackupStep(directory, file, 1);
}

// Takes no lock itself; the overload it calls does. The directory and file are local and are
// dropped on return, so this form suits callers that do not need them.
int ZrBase::BeginExternalBackup() {
  ZrString directory, file;
  return BeginExternalBackup(directory, file);
}

int ZrBase::EndExternalBackup() {
  MTXChecker guard("ZrBase::EndExternalBackup", 1, this);
  ZrString directory, file;
  return ExternalBackupStep(directory, file, 0);
}

int ZrBase::IsExternalBackupRunning() {
  MTXChecker guard("ZrBase::IsExternalBackupRunning", 1, this);
  ZrString directory, file;
  return ExternalBackupStep(directory, file, 2);
}

// ---- Event log

int ZrBase::ScanEventLog(const ZrParameterSet& parameters) {
  MTXChecker guard("ZrBase::ScanEventLog", 0, this);
  ZR_NEEDS_OPEN_BASE;
  ZrDateTime start, end;
  // The cast is for the lookups on the set, which is not modified by this method itself.
  ZrParameterSet& given = const_cast<ZrParameterSet&>(parameters);
  const ZrString* text = nullptr;
  // Only "startDate" is read from the set. If it is missing, the start stays a default-constructed
  // date, as the end does in every case.
  if (given.GetNum() > 0 && given.Find(ZrString("startDate"), text) == 0 && text != nullptr) {
    start.ScanFromZrString(*text, nullptr);
  }
  ZrDatabaseShell* shell = ShellOf(admin_);
  if (shell == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  // Receives a value from the shell that is not passed on; the caller gets only the result code.
  unsigned long highest = 0;
  return shell->ScanEventLog(0, start, end, static_cast<unsigned long>(-1), 0, 1, highest, nullptr);
}

// ---- The database lock file

namespace {

// Results of the local attempt after which the lock file methods may turn to the server. Any other
// result, success included, is final.
bool AskServer(int result) { return result == -2704 || result == -2071 || result == -2031; }

}  // namespace

// True only for a remote base with a connection, so callers may use connection_ without testing it
// after a true result. Names are compared as whole strings without regard to case: "alpha" and
// "ALPHA" are the same host, "alpha" and "alpha.lan" are not.
bool ZrBase::ServerOnOtherHost() {
  if (commMode_ != ZrCommRemote || connection_ == nullptr) return false;
  char host[256] = "";
  if (gethostname(host, sizeof host) != 0) host[0] = 0;
  // gethostname need not terminate a name that it had to cut, so the last byte is set to zero
  // before the comparison.
  host[sizeof host - 1] = 0;
  const char* server = physicalServer_.StrGet() != nullptr ? physicalServer_.StrGet() : "";
  return strcasecmp(server, host) != 0;
}

int ZrBase::GetLockFileInfo(ZrLockFileInfo*& info) {
  MTXChecker guard("ZrBase::GetLockFileInfo", 1, this);
  // A caller may bring its own object or pass null to have one allocated. An allocated object
  // belongs to the caller and is handed over even when the result is an error.
  if (info == nullptr) info = new (std::nothrow) ZrLockFileInfo;
  if (info == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  int result = ZrAdmin::GetLockFileInfo(this, *info);
  // The lock file is first looked for directly. The server is asked only if that attempt gave one
  // of the AskServer codes and the server runs elsewhere; on the same host the first result
  // stands. Encryption must be prepared before the connection is used.
  if (AskServer(result) && ServerOnOtherHost()) {
    result = PrepareRemoteEncryption(logicalName_);
    if (result >= 0) result = connection_->GetLFInfo(physicalName_, IsDictionary(), *info);
  }
  return result;
}

int ZrBase::RemoveDatabaseLockFile() {
  MTXChecker guard("ZrBase::RemoveDatabaseLockFile", 1, this);
  int result = ZrAdmin::RemoveDatabaseLockFile(this);
  // Uses the same local-then-server order as GetLockFileInfo, so both reach the same lock file for
  // the same base.
  if (AskServer(result) && ServerOnOtherHost()) {
    result = PrepareRemoteEncryption(logicalName_);
    if (result >= 0) result = connection_->RemoveLF(physicalName_, IsDictionary());
  }
  return result;
}

// ---- Object identifiers

int ZrBase::ObjectIdWork(const ZrString& logicalName, unsigned short openMode, ZrObjId& first, ZrObjId& limit,
                         bool initialise) {
  // Like the forced operations, this needs a connected base that is not open, because it opens the
  // database only for its own duration. Once Open has succeeded, each path goes through Close.
  if (state_ == ZrBaseOpened) return ERR_ZR_DATABASE_ALREADY_OPEN;
  if (state_ == ZrBaseUnconnected) return ERR_ZR_NOT_CONNECTED;
  int result = Open(logicalName, openMode, nullptr, openDictWithFactory_);
  if (result < 0) return result;
  uint32_t format = 0, second = 0;
  admin_->GetFileFormat(format, second);
  // A file format of 2323 is refused and 2324 is accepted. The second number of the format plays
  // no part, and the settings are left untouched on a refusal.
  if (format < kObjectIdFormat)
    result = ERR_ZR_OLD_FORMAT;
  else
    result = initialise ? admin_->InitializeObjectIdSettings(first, limit)
                        : admin_->GetCurrentObjectIdSettings(first, limit);
  Close();
  return result;
}

int ZrBase::InitializeObjectIdSettings(const ZrString& logicalName, const ZrObjId& first, const ZrObjId& limit) {
  MTXChecker guard("ZrBase::InitializeObjectIdSettings", 1, this);
  // The shared helper takes both identifiers by non-const reference, because the reading direction
  // writes to them. Copies keep the caller's const values out of its reach.
  ZrObjId from = first, to = limit;
  return ObjectIdWork(logicalName, 2, from, to, true);
}

int ZrBase::GetCurrentObjectIdSettings(const ZrString& logicalName, ZrObjId& first, ZrObjId& limit) {
  MTXChecker guard("ZrBase::GetCurrentObjectIdSettings", 1, this);
  return ObjectIdWork(logicalName, 1, first, limit, false);
}

int ZrBase::GenerateUniqueId(ZrInt64& number) {
  MTXChecker guard("ZrBase::GenerateUniqueId", 0, this);
  ZR_NEEDS_OPEN_BASE;
  return admin_->GenerateUniqueId(number);
}

int ZrBase::CleanLockWatch(ZrTransaction* transaction) {
  ZrClassDict* dictionary = GetDictionary();
  ZrMgr* registry = admin_ != nullptr ? admin_->GetZrMgr() : nullptr;
  ZrBucketMap* map = registry != nullptr ? registry->GetBucketMap() : nullptr;
  // Without a dictionary or a bucket map there are no lock watches to clean, which counts as
  // success.
  if (dictionary == nullptr || map == nullptr) return 0;
  // Every class of the database derives from ZrObject, and the
  // dictionary's class descriptions do not list the classes derived from
  // it: every bucket the registry holds is cleaned, under the dictionary's
  // section of the bucket lists.
  ZrThreadMgr* threads = dictionary->ThreadMgr();
  if (threads != nullptr) threads->BeginCriticalSection(ZrThreadMgr::ZrCSLBucketLists, "ZrBase::CleanLockWatch");
  // The count is read inside the section, so that it fits the lists walked below.
  const uint32_t count = map->GetCount();
  // Bucket positions are passed as short, so the walk stops after 0x7FFF, the largest position
  // that the cast keeps positive.
  for (uint32_t position = 0; position < count && position < 0x8000; ++position) {
    ZrBucket* bucket = nullptr;
    // A position that yields no bucket is skipped and does not end the walk; later positions may
    // still be filled.
    if (registry->GetBucket(static_cast<short>(position), bucket) != 0 || bucket == nullptr) continue;
    if (auto* local = dynamic_cast<ZrLocalBucket*>(bucket)) local->CleanLockWatch(transaction);
  }
  // The section is left by hand and not by a guard object, so a return added to the loop above
  // would leave it held.
  if (threads != nullptr) threads->EndCriticalSection(ZrThreadMgr::ZrCSLBucketLists, "ZrBase::CleanLockWatch");
  return 0;
}

// ---- Error mapping

void ZrBase::RecordError(int code) {
  // Keeps the first error until a success clears it. Recording -5, then -7 leaves -5; recording 0
  // and then -7 leaves -7.
  if (lastBaseError_ == 0 || code == 0) lastBaseError_ = code;
}

int ZrBase::MapOperationalErrorCodes(int code) {
  // The unmapped code is what gets recorded, while the caller receives the mapped one, so the two
  // can differ for the same failure.
  RecordError(code);
  return ZrSecMapErrorCodes(code);
}

// Two codes have a mapping of their own here; every other non-zero code goes through
// MapOperationalErrorCodes, which records it as well. Hence each path calls RecordError exactly
// once.
int ZrBase::MapInitialErrorCodes(int code) {
  if (code == 0) {
    RecordError(code);
    return 0;
  }
  int mapped = 0;
  if (code == BLK_INTERRUPTED)
    mapped = kIndexNotOpened;
  else if (code == BKS_ACCESS_DENIED)
    mapped = ERR_ZR_NO_PERMISSION;
  else
    return MapOperationalErrorCodes(code);
  RecordError(code);
  ZrEventMessageDispatcher* process = ZrEventMessageDispatcher::GetDispatcher();
  // The listeners are asked first, so that the event is built only when wanted. An administration
  // object takes precedence over the process-wide dispatcher, which may be null; a true answer
  // guarantees that the dispatcher used below exists.
  const bool asked = admin_ != nullptr ? admin_->InterestedListener(static_cast<unsigned long>(kFamilySecErrMapped), static_cast<unsigned long>(kDebugKind)) != 0
                                       : process != nullptr && process->TypeRequested(kDebugKind, kFamilySecErrMapped);
  if (asked) {
    ZrSimpleEvent event(0, kDebugKind, kFamilySecErrMapped);
    event << "ZrBase::MapInitialErrorCodes mapped " << code << " to " << mapped << endl;
    if (admin_ != nullptr)
      admin_->Dispatch(&event);
    else
      process->Dispatch(&event);
  }
  return mapped;
}
