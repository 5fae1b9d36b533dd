// Online versioning of a replica: the switch from applying to logging, the
// versioning module and its validator, the update and conversion of the
// replica database, the replay of the versioning log into it while the
// primaries go on sending, and the versioning thread that runs these steps
// after an implicit start.
#include <cstring>
#include <new>

#include "zradmin.h"
#include "zrbase.h"
#include "zrcond.h"
#include "zrconfiglookup.h"
#include "zrcrits.h"
#include "zrdbshell.h"
#include "zrinlet.h"
#include "zropqueue.h"
#include "zrparset.h"
#include "zrreplicamgr.h"
#include "zrreplint.h"
#include "zrreplmgrcodes.h"
#include "zrreplops.h"
#include "zrreplport.h"
#include "zrsectionguard.h"
#include "zrsurrfac.h"
#include "zrtransaction.h"
#include "zrversioning.h"

const char* const kZrNoImplicitLoading = "noImplicitLoading";

namespace {

const char* const kVersioningLog = "versioning";

bool IsNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A module name the loader may take: a file part of 1 to 32 letters,
// digits and '_' (a trailing ".so" or ".dll" aside), and a directory part
// only when absolute and without "..".
bool IsLoadableName(const ZrString& name) {
  const char* text = name.StrGet();
  if (text == nullptr || text[0] == 0) return false;
  const char* file = text;
  for (const char* c = text; *c != 0; ++c)
    if (*c == '/' || *c == '\\') file = c + 1;
  if (file != text) {
    if (text[0] != '/' && text[0] != '\\') return false;
    for (const char* c = text; *c != 0; ++c)
      if (c[0] == '.' && c[1] == '.') return false;
  }
  size_t length = std::strlen(file);
  if (length > 3 && std::strcmp(file + length - 3, ".so") == 0) length -= 3;
  else if (length > 4 && strcasecmp(file + length - 4, ".dll") == 0) length -= 4;
  if (length == 0 || length > 32) return false;
  for (size_t i = 0; i < length; ++i)
    if (!IsNameCharacter(file[i])) return false;
  return true;
}

ZrConfigLookup* Config() { return DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1)); }

int StackSizeOfVersioningThread(ZrOVClient* client) {
  ZrConfigLookup* config = Config();
  int32_t size = 0;
  const char* servers[] = {"servers", "zrserver", nullptr};
  if (config != nullptr && config->Get("stackSizeOnlineVersioning", size, servers) == 0 && size > 0) return size;
  return client != nullptr ? client->GetStackSize() : 2;
}

// While a database is versioned, new objects take their surrogates where
// the primary's do ("LOCAL": the replica itself, else the named primary
// database on its server). Null with `result` 0 when there is no database.
ZrSurrogateFactory* InstallSurrogateFactory(ZrBase* base, const ZrString& server, const ZrString& database,
                                            int& result) {
  result = 0;
  ZrAdmin* admin = base != nullptr ? base->GetAdmin() : nullptr;
  if (admin == nullptr) return nullptr;
  ZrSurrogateFactory* factory = MakeSurrogateFactory(result, server, database, base);
  if (factory == nullptr) return nullptr;
  result = admin->AllocateSurrogatesVia(factory);
  if (result < 0) {
    delete factory;
    return nullptr;
  }
  return factory;
}

void RemoveSurrogateFactory(ZrBase* base, ZrSurrogateFactory*& factory) {
  if (factory == nullptr) return;
  if (base != nullptr && base->GetAdmin() != nullptr) base->GetAdmin()->AllocateSurrogatesVia(nullptr);
  delete factory;
  factory = nullptr;
}

}  // namespace

// ---- The validator

ZrOnlineVersioningValidator::ZrOnlineVersioningValidator(ZrOnlineVersioningInterface* versioning,
                                                         ZrLoadableModule* module)
    : versioning_(versioning), module_(module) {}

ZrOnlineVersioningValidator::~ZrOnlineVersioningValidator() {
  ReleaseTransactionVersioner();
  if (versioning_ != nullptr) {
    versioning_->Terminate();
    delete versioning_;
  }
  ReplicaPort().UnloadVersioning(module_);
}

void ZrOnlineVersioningValidator::ReleaseTransactionVersioner() {
  if (versioner_ != nullptr && versioning_ != nullptr) versioning_->ReleaseVersionTransaction(versioner_);
  versioner_ = nullptr;
}

int ZrOnlineVersioningValidator::Validate(ZrTransactionChangeSet& changes) {
  if (versioner_ == nullptr && versioning_ != nullptr) {
    int result = 0;
    versioner_ = versioning_->GetVersionTransaction(result);
  }
  if (versioner_ == nullptr) return 1;
  ZrTransaction* transaction = transaction_ != nullptr ? transaction_ : changes.GetTransaction();
  ZrBase* base = changes.GetBase();
  if (transaction != nullptr && base != nullptr && transaction->Begin() < 0) return 1;
  const int answer = versioner_->VersionTransaction(&changes, transaction);
  if (transaction != nullptr && base != nullptr) {
    if (answer != 0) transaction->Abort();
    else if (transaction->Commit() < 0) return 1;
  }
  return answer;
}

// ---- The versioning object

ZrApplicationSpecificVersioning::ZrApplicationSpecificVersioning(ZrReplicaImpl* replica)
    : replica_(replica), primaryServerName_("LOCAL") {}

ZrApplicationSpecificVersioning::~ZrApplicationSpecificVersioning() { DropValidator(); }

void ZrApplicationSpecificVersioning::DropValidator() {
  delete validator_;
  validator_ = nullptr;
}

int ZrApplicationSpecificVersioning::LoadModule(const ZrString& moduleName, const ZrString& databaseName) {
  const ZrString& name = moduleName.IsEmpty() ? moduleName_ : moduleName;
  if (!IsLoadableName(name)) return ZR_OV_MODULE_FAILED;
  DropValidator();
  int result = 0;
  ZrLoadableModule* module = nullptr;
  ZrOnlineVersioningInterface* versioning = ReplicaPort().LoadVersioning(name, result, module);
  if (versioning == nullptr) {
    ReplicaPort().UnloadVersioning(module);
    return ZR_OV_MODULE_FAILED;
  }
  validator_ = new (std::nothrow) ZrOnlineVersioningValidator(versioning, module);
  if (validator_ == nullptr) {
    versioning->Terminate();
    delete versioning;
    ReplicaPort().UnloadVersioning(module);
    return ZR_RM_NO_INLET;
  }
  ZrParameterSet parameters;
  result = versioning->Init(parameters, databaseName);
  if (result < 0) {
    DropValidator();
    return result;
  }
  noImplicitLoading_ = 0;
  for (uint32_t i = 0; i < parameters.GetNum(); ++i) {
    const ZrString* key = nullptr;
    const ZrString* value = nullptr;
    if (parameters.Element(i, key, value) != 0 || key == nullptr || !(*key == ZrString(kZrNoImplicitLoading))) {
      DropValidator();
      return ZR_RM_BAD_PARAMETER;
    }
    unsigned short flag = 0;
    parameters.Find(*key, flag);
    noImplicitLoading_ = flag;
  }
  moduleName_ = name;
  return result;
}

int ZrApplicationSpecificVersioning::VersionDatabase(ZrServerAdminShell* shell, ZrBase* base,
                                                     const ZrString& databaseName) {
  if (validator_ == nullptr) return ZR_RM_NOT_HERE;
  int opened = 0;
  if (base == nullptr && replica_->entry_ == nullptr) {
    ZrString dictionary;
    const int result = replica_->OpenReplicaDatabase(databaseName, shell, replica_->encryptionDesc_, 0,
                                                     zrreplica::kOpenReplica, dictionary);
    if (result < 0) return result;
    opened = 1;
    base = replica_->base_;
  }
  ZrOnlineVersioningInterface* versioning = validator_->GetInterface();
  int result = 0;
  ZrSurrogateFactory* factory = InstallSurrogateFactory(base, primaryServerName_, primaryBaseName_, result);
  ZrVersionDatabaseInterface* versioner = result >= 0 ? versioning->GetVersionDatabase(result) : nullptr;
  if (versioner == nullptr) {
    RemoveSurrogateFactory(base, factory);
    if (opened != 0) replica_->CloseReplicaDatabase(shell);
    return result < 0 ? result : ZR_OV_MODULE_FAILED;
  }
  ZrTransaction* transaction = nullptr;
  const unsigned long model = zrreplica::kReplicaModel | (noImplicitLoading_ != 0 ? 0x40 : 0);
  if (shell != nullptr) shell->RegisterReplicaTxn(transaction, replica_->entry_, model);
  ZrReplicaPort& port = ReplicaPort();
  ZrTransaction* previous = port.SetCurrentTransaction(transaction);
  const int versioned = versioner->VersionDatabase(base, transaction);
  port.SetCurrentTransaction(previous);
  if (transaction != nullptr && shell != nullptr) shell->ReleaseReplicaTxn(transaction);
  const int released = versioning->ReleaseVersionDatabase(versioner);
  RemoveSurrogateFactory(base, factory);
  if (opened != 0) replica_->CloseReplicaDatabase(shell);
  return versioned != 0 ? versioned : released;
}

int ZrApplicationSpecificVersioning::VersionTransactions(ZrServerAdminShell* shell, bool* holdOnline) {
  if (validator_ == nullptr) return ZR_RM_NOT_HERE;
  if (replica_->entry_ == nullptr) {
    ZrString dictionary;
    const int opened = replica_->OpenReplicaDatabase(replica_->databaseName_, shell, replica_->encryptionDesc_, 0,
                                                     zrreplica::kOpenReplica, dictionary);
    if (opened < 0) return opened;
  }
  int installed = 0;
  ZrBase* base = replica_->base_;
  ZrSurrogateFactory* factory = InstallSurrogateFactory(base, primaryServerName_, primaryBaseName_, installed);
  if (installed < 0) return installed;
  // The replayed transactions run in the first transaction, checked by the
  // validator; the module's changes go into the second.
  ZrTransaction* replayed = nullptr;
  ZrTransaction* versioned = nullptr;
  const unsigned long model = zrreplica::kReplicaModel | (noImplicitLoading_ != 0 ? 0x40 : 0);
  if (shell != nullptr) {
    shell->RegisterReplicaTxn(replayed, replica_->entry_, zrreplica::kReplicaModel);
    shell->RegisterReplicaTxn(versioned, replica_->entry_, model);
  }
  if (replayed != nullptr) replayed->SetValidator(validator_);
  validator_->SetTransaction(versioned);
  {
    ZrCritSect* lock = replica_->lock_;
    lock->Begin();
    replica_->replicaTransaction_ = replayed;
    lock->Exit();
  }
  const int result = replica_->ReplayLog(shell, holdOnline);
  if (replayed != nullptr) replayed->SetValidator(nullptr);
  validator_->SetTransaction(nullptr);
  if (versioned != nullptr && shell != nullptr) shell->ReleaseReplicaTxn(versioned);
  {
    // Back online, the replica goes on in the replayed transaction.
    ZrCritSect* lock = replica_->lock_;
    lock->Begin();
    if (replica_->mode_ != zrreplica::kOnline) {
      replica_->replicaTransaction_ = nullptr;
      if (replayed != nullptr && shell != nullptr) shell->ReleaseReplicaTxn(replayed);
    }
    lock->Exit();
  }
  validator_->ReleaseTransactionVersioner();
  RemoveSurrogateFactory(base, factory);
  return result;
}

// ---- The replica's versioning operations

int ZrReplicaImpl::BeginOnlineVersioning(const ZrString&, ZrServerAdminShell* shell, const ZrString& moduleName,
                                         const ZrString& primaryBaseName, const ZrString& primaryServerName) {
  ZrSectionGuard guard(lock_);
  if (mode_ != zrreplica::kOnline) return ZR_OV_ALREADY_STARTED;
  if (versioning_ == nullptr) {
    versioning_ = new (std::nothrow) ZrApplicationSpecificVersioning(this);
    if (versioning_ == nullptr) return ZR_RM_NO_INLET;
    ReadVersioningConfiguration();
  }
  // A request chooses only the module that the server's configuration
  // names for this replica; nothing else is loaded.
  const ZrString configured = versioning_->GetModuleName();
  if (configured.IsEmpty() || (!moduleName.IsEmpty() && !(moduleName == configured))) return ZR_OV_MODULE_FAILED;
  int result = versioning_->LoadModule(configured, databaseName_);
  if (result < 0) return result;
  const int warning = result;
  result = StartVersioningLog(1);
  if (result >= 0 && initCopy_ != nullptr) {
    // The replica's position opens the log: its replay starts from there.
    auto* init = static_cast<ZrReplicationInitOperation*>(initCopy_->Clone(0));
    if (init == nullptr) result = ZR_RM_NO_INLET;
    else {
      if (inlet_ != nullptr) inlet_->GetModifyStamp(init->tid, init->sid, init->modified);
      result = log_->Append(init);
      delete init;
    }
  }
  // What the inlet holds back of a transaction not yet committed follows
  // the position; the rest of the transaction comes into the log after it.
  if (result >= 0 && inlet_ != nullptr) result = inlet_->MoveOperations2Log(log_);
  if (result < 0) {
    ReleaseLog(1);
    versioning_->DropValidator();
    return result;
  }
  CloseReplicaDatabase(shell);
  mode_ = zrreplica::kLogging;
  state_ = zrreplica::kStateLogging;
  command_ = zrreplica::kRun;
  versioning_->SetPrimaryServerName(primaryServerName.IsEmpty() ? ZrString("LOCAL") : primaryServerName);
  versioning_->SetPrimaryBaseName(primaryBaseName.IsEmpty() ? databaseName_ : primaryBaseName);
  return warning;
}

int ZrReplicaImpl::UpdateDatabase(ZrServerAdminShell* shell) {
  const int preliminary = behaviour_ == zrreplica::kExplicitWithModule || behaviour_ == zrreplica::kImplicitWithModule
                              ? ZR_RM_OLD_RELEASE
                              : 0;
  if (shell != nullptr) shell->Synchronize(1, ZrBegin, "ZrReplicaImpl::UpdateDatabase");
  const unsigned short convert = versioning_ != nullptr ? versioning_->GetConvert() : 0;
  const int result = ReplicaPort().UpdateDatabase(databaseName_, encryptionDesc_, preliminary, convert);
  if (shell != nullptr) shell->Synchronize(1, ZrEnd, "ZrReplicaImpl::UpdateDatabase");
  return result;
}

int ZrReplicaImpl::VersionDatabase(ZrServerAdminShell* shell) {
  if (versioning_ == nullptr) return ZR_RM_NOT_HERE;
  return versioning_->VersionDatabase(shell, base_, databaseName_);
}

int ZrReplicaImpl::VersionTransactions(ZrServerAdminShell* shell, int& error) {
  int result = ZR_RM_NOT_HERE;
  if (mode_ == zrreplica::kLogging && versioning_ != nullptr) result = versioning_->VersionTransactions(shell);
  error = lastError_;
  return result;
}

int ZrReplicaImpl::EndOnlineVersioning(ZrServerAdminShell* shell, int& error) {
  int result = 0;
  if (behaviour_ == zrreplica::kImplicitWithModule) {
    ZrOVClient* client = nullptr;
    {
      ZrSectionGuard guard(lock_);
      client = client_;
      if (client != nullptr && mode_ == zrreplica::kLogging) {
        command_ = zrreplica::kEnd;
        if (event_ != nullptr) event_->Set();
      }
    }
    if (client == nullptr) result = ZR_RM_NOT_AVAILABLE;
    else {
      // The thread ends its last pass before the log goes.
      if (watcher_ != nullptr) watcher_->WaitForZero(ZR_WAIT_FOREVER);
      result = shell != nullptr ? shell->EndOnlineVersioning(databaseName_) : 0;
      // The thread ends its client itself when it finishes: a client that
      // is gone by now was ended, which is no failure of this end.
      if (result == ZR_OV_NO_CLIENT) result = 0;
    }
  }
  {
    ZrSectionGuard guard(lock_);
    // A versioning that failed left the replica logging with what it did
    // not apply in the log: the log stays on disk, and the replica's next
    // start resumes logging and replays it.
    ReleaseLog(mode_ == zrreplica::kLogging && lastError_ < 0 ? 0 : 1);
    if (state_ != zrreplica::kStateFinished && mode_ == zrreplica::kOnline) state_ = zrreplica::kNotStarted;
    error = lastError_;
  }
  return result;
}

int ZrReplicaImpl::GetOnlineVersioningProgress(uint32_t& total, uint32_t& remaining, int& error) {
  ZrSectionGuard guard(lock_);
  const int result = progressError_;
  if (result == 0) {
    total = static_cast<uint32_t>(total_);
    remaining = static_cast<uint32_t>(remaining_);
  }
  error = lastError_;
  return result;
}

int ZrReplicaImpl::GetOnlineVersioningState(uint32_t& state, int& error) {
  state = state_;
  error = lastError_;
  return 0;
}

// ---- The implicit start and the versioning thread

int ZrReplicaImpl::StartImplicitly(ZrServerAdminShell* shell) {
  state_ = zrreplica::kUpdating;
  int result = UpdateDatabase(shell);
  if (result < 0 && result != ZR_RM_OLD_RELEASE) return result;
  result = versioning_->LoadModule(ZrString(), databaseName_);
  if (result < 0) return result;
  manager_->AddRef(this, nullptr);
  ZrOVClient* client = nullptr;
  result = shell != nullptr ? shell->BeginOnlineVersioning(this, client) : ZR_RM_NOT_AVAILABLE;
  if (result >= 0 && client == nullptr) result = ZR_RM_NOT_AVAILABLE;
  ZrServerAdminShell* threadShell = result >= 0 ? shell->CreateServerAdminShellWith(client) : nullptr;
  if (result >= 0 && threadShell == nullptr) result = ZR_RM_NO_INLET;
  ZrOVThread* thread = nullptr;
  if (result >= 0) {
    thread = new (std::nothrow) ZrOVThread(threadShell, client, this);
    if (thread == nullptr) result = ZR_RM_NO_INLET;
  }
  if (result >= 0) {
    {
      ZrSectionGuard guard(lock_);
      client_ = client;
    }
    thread->stackClass = StackSizeOfVersioningThread(client);
    // The client's watcher counts the thread's work (its first to its last
    // step), not the thread itself: the thread ends the client in its last
    // step, and the end waits for the watcher and deletes it. The manager
    // counts the thread to its very end.
    thread->resourceWatcher = manager_->VersioningThreads();
    if (watcher_ != nullptr) watcher_->IncrementCounter();
    if (thread->Start(nullptr) != 0) {
      if (watcher_ != nullptr) watcher_->DecrementCounter();
      result = ZR_RM_NO_INLET;
    }
  }
  if (result < 0) {
    // No thread runs: no reference and no success.
    delete thread;
    delete threadShell;
    {
      ZrSectionGuard guard(lock_);
      client_ = nullptr;
    }
    if (client != nullptr) client->SetReplica(nullptr);
    manager_->Release(this, nullptr, 0, nullptr, 0);
    return result;
  }
  return ZR_OV_IMPLICITLY_STARTED;
}

int ZrReplicaImpl::ConcurrentOVActivities(ZrServerAdminShell* shell, ZrOVClient* client) {
  // 1.
  ZrResourceWatcher* clientWatcher = client != nullptr ? client->GetWatcher() : nullptr;
  if (clientWatcher != nullptr) clientWatcher->IncrementCounter();
  if (client != nullptr) client->SetDatabase(base_);
  // 2.
  state_ = zrreplica::kVersioningDatabase;
  int result = VersionDatabase(shell);
  if (result != 0) {
    ZrSectionGuard guard(lock_);
    WriteEvent("VersionDatabase (ZrReplicaImpl::ConcurrentOVActivities)", result, lastReceivedTid_, 0);
    if (lastError_ == 0) lastError_ = result;
  }
  // 3.
  int reported = 0;
  // Back online, the replay's last pass keeps the lock until the replica
  // has its own opening (step 4): an operation that came in between would
  // go to the client's opening, which goes with what it holds.
  bool held = false;
  if (result == 0) {
    {
      ZrSectionGuard guard(lock_);
      event_ = client != nullptr ? client->GetEvent() : nullptr;
    }
    state_ = zrreplica::kVersioningTransactions;
    result = versioning_->VersionTransactions(shell, &held);
    reported = result < 0 && lastError_ == result;
    if (result < 0 && reported == 0) {
      ZrSectionGuard guard(lock_);
      WriteEvent("VersionTransactions (ZrReplicaImpl::ConcurrentOVActivities)", result, lastReceivedTid_, 0);
    }
  }
  // 4.
  {
    ZrSectionGuard guard(lock_);
    if (mode_ != zrreplica::kOnline) {
      inlet_ = nullptr;
      entry_ = nullptr;
      base_ = nullptr;
    } else if (entry_ != nullptr) {
      // Back online on the versioning client's opening, which goes with
      // the client: the replica takes an opening of its own before the
      // next operation of a primary reaches it.
      const int reopened = ReopenOnline(shell);
      if (reopened < 0 && result >= 0) result = reopened;
    }
    event_ = nullptr;
    client_ = nullptr;
    lastError_ = result;
  }
  if (held) lock_->Exit();
  // The client reaches the replica no more: its reference may go now.
  if (client != nullptr) client->SetReplica(nullptr);
  // 5. The replica may go with the thread's reference: nothing of it is
  // touched after the release.
  const ZrString name = databaseName_;
  ZrResourceWatcher* watcher = watcher_;
  ZrReplicaManagerImpl* manager = manager_;
  if (watcher != nullptr) watcher->DecrementCounter();
  // Through the thread's shell, which made the opening the replica went
  // back online on: a replica that goes with this reference closes it.
  manager->Release(this, shell, 0, client, 0);
  if (clientWatcher != nullptr) clientWatcher->DecrementCounter();
  if (shell != nullptr) shell->EndOnlineVersioning(name);
  delete shell;
  return result;
}

int ZrReplicaImpl::ReopenOnline(ZrServerAdminShell* shell) {
  CloseReplicaDatabase(shell);
  ZrString dictionary;
  int result = OpenReplicaDatabase(databaseName_, shell, encryptionDesc_, 0, zrreplica::kOpenReplica, dictionary);
  if (result >= 0) result = shell->RegisterReplicaTxn(replicaTransaction_, entry_, zrreplica::kReplicaModel);
  if (result >= 0) result = ReplicaPort().GetInlet(base_, inlet_);
  if (result >= 0 && inlet_ == nullptr) result = ZR_RM_NO_INLET;
  if (result >= 0 && initCopy_ != nullptr) {
    // The new opening's inlet starts where the replay left the database.
    auto* init = static_cast<ZrReplicationInitOperation*>(initCopy_->Clone(0));
    if (init == nullptr) {
      result = ZR_RM_NO_INLET;
    } else {
      inlet_->GetModifyStamp(init->tid, init->sid, init->modified);
      ZrReplicaPort& port = ReplicaPort();
      ZrTransaction* previous = port.SetCurrentTransaction(replicaTransaction_);
      result = init->ExecuteOnInlet(inlet_);
      port.SetCurrentTransaction(previous);
      delete init;
    }
  }
  if (result < 0) CloseReplicaDatabase(shell);
  return result > 0 ? 0 : result;
}

int ZrReplicaImpl::ReplayLog(ZrServerAdminShell* shell, bool* holdOnline) {
  if (inlet_ == nullptr) {
    if (entry_ == nullptr) {
      ZrString dictionary;
      const int opened =
          OpenReplicaDatabase(databaseName_, shell, encryptionDesc_, 0, zrreplica::kOpenReplica, dictionary);
      if (opened < 0) return opened;
    }
    ZrSectionGuard guard(lock_);
    const int fetched = ReplicaPort().GetInlet(base_, inlet_);
    if (fetched < 0 || inlet_ == nullptr) return ZR_RM_NO_INLET;
  }
  inlet_->SetLastTidSid();
  ZrOperationQueueIterator* iterator = nullptr;
  int result = 0;
  {
    ZrSectionGuard guard(lock_);
    if (log_ == nullptr) return ZR_OV_NO_LOG;
    result = MakeEncryption();
    if (result < 0) return result;
    iterator = log_->CreateIterator(result, encryption_);
  }
  if (iterator == nullptr) return result < 0 ? result : ZR_OV_NO_LOG;
  // 1.
  position_ = 0;
  result = 0;
  int appliedInit = 0;
  bool locked = false;
  ZrReplicaPort& port = ReplicaPort();
  while (command_ != zrreplica::kStopped) {
    // 2.
    while (command_ != zrreplica::kAbort) {
      uint32_t remaining = 0;
      uint32_t position = 0;
      const int fetched = iterator->Next(remaining, position);
      ZrReplicationBaseOperation* operation = fetched == 0 ? iterator->Current() : nullptr;
      if (operation == nullptr) {
        ZrSectionGuard guard(lock_);
        remaining_ = 0;
        // A log that cannot be read ends the replay like a failed
        // operation; its end waits for more.
        if (fetched < 0 && fetched != ZR_OPQUEUE_END) {
          result = fetched;
          lastError_ = fetched;
          command_ = zrreplica::kStopped;
          state_ = zrreplica::kStateFinished;
        }
        break;
      }
      {
        ZrSectionGuard guard(lock_);
        remaining_ = remaining;
        position_ = position;
        total_ = remaining + position;
        progressError_ = 0;
      }
      ZrReplicationInitOperation* init = operation->cast2ZrReplicationInitOperation();
      if (init != nullptr && appliedInit == 0) {
        // The log opens with the replica's own position; updating and
        // versioning the database since then moved its modification time,
        // while its transaction stamps stay and are still checked.
        uint32_t tid = 0;
        uint32_t sid = 0;
        ZrDateTime modified;
        if (inlet_->GetModifyStamp(tid, sid, modified) >= 0) init->modified = modified;
      }
      ZrTransaction* previous = port.SetCurrentTransaction(replicaTransaction_);
      int applied = operation->ExecuteOnInlet(inlet_);
      port.SetCurrentTransaction(previous);
      if (appliedInit == 0 && (init == nullptr || applied < 0)) applied = ZR_RM_REPLICA_NEWER;
      if (applied >= 0 && init != nullptr) {
        appliedInit = 1;
        if ((init->flags & zrreplica::kFromBuffer) != 0) inlet_->SetModifyStampForce(init->modified);
      }
      {
        ZrSectionGuard guard(lock_);
        if (applied < 0) {
          WriteEvent("ZrReplicaImpl::TransmitBufferedOperations", applied, operation->tid, operation->sid);
          lastError_ = applied;
        }
        lastApplied_.tid = inlet_->GetLastTid();
        lastApplied_.sid = inlet_->GetLastSid();
        if (client_ != nullptr)
          client_->ReportProgress(lastApplied_.tid, lastReceivedTid_, static_cast<uint32_t>(position),
                                  static_cast<uint32_t>(total_));
      }
      iterator->ReleaseOperation(operation);
      // A gap in the replayed stream would leave the replica wrong: the
      // replay ends at the first operation that fails.
      if (applied < 0) {
        result = applied;
        command_ = zrreplica::kStopped;
        state_ = zrreplica::kStateFinished;
        break;
      }
    }
    if (command_ == zrreplica::kStopped) break;
    // 4. An abort ends the replay even in the last pass of an end, which it
    // cut short: what that pass left in the log was not applied.
    if (command_ == zrreplica::kAbort) {
      command_ = zrreplica::kStopped;
      state_ = zrreplica::kStateFinished;
      result = ZR_OV_ABORTED;
      break;
    }
    if (locked) {
      // The last pass ran under the lock to the log's end: nothing slipped
      // in, and the replica applies the next operation itself.
      command_ = zrreplica::kStopped;
      state_ = zrreplica::kStateFinished;
      mode_ = zrreplica::kOnline;
      break;
    }
    if (command_ == zrreplica::kEnd && waiting_ == 0) {
      lock_->Begin();
      locked = true;
      continue;
    }
    // 3.
    Condition* event = nullptr;
    {
      ZrSectionGuard guard(lock_);
      event = event_;
    }
    if (event == nullptr) {
      // Without an event the caller's replay ends with a last pass under
      // the lock.
      lock_->Begin();
      locked = true;
      continue;
    }
    event->Wait(0, ZR_WAIT_FOREVER);
    event->Clear();
  }
  // 5.
  {
    ZrSectionGuard guard(lock_);
    progressError_ = ZR_OV_FINISHED;
    iterator->Close();
    if (appliedInit == 0 && result == 0) result = ZR_OV_LOG_CORRUPT;
    if (result < 0 || result == ZR_OV_ABORTED) {
      mode_ = zrreplica::kLogging;
      lastError_ = result;
    }
  }
  if (locked && holdOnline != nullptr && mode_ == zrreplica::kOnline) *holdOnline = true;
  else if (locked) lock_->Exit();
  return result;
}

// ---- The thread

ZrOVThread::ZrOVThread(ZrServerAdminShell* shell, ZrOVClient* client, ZrReplicaImpl* replica)
    : ZrThread("ZrOVThread", "online versioning of a replica", 1), shell_(shell), client_(client), replica_(replica) {}

ZrOVThread::~ZrOVThread() { WaitForEnd(); }

void* ZrOVThread::Work(void*) {
  return reinterpret_cast<void*>(static_cast<intptr_t>(replica_->ConcurrentOVActivities(shell_, client_)));
}
