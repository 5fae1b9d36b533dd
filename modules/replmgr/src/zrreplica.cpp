// A replica of the replica server: opens the replica database for the
// init operation of a primary, checks it against the primary, chooses
// between applying operations (online) and logging them into the
// versioning log, applies or logs every further operation, lists itself,
// and reports its errors as replication events of the replica database.
#include <new>

#include "zradmin.h"
#include "zrbase.h"
#include "zrclassdict.h"
#include "zrcond.h"
#include "zrconfiglookup.h"
#include "zrcrits.h"
#include "zrdbevents.h"
#include "zrdbshell.h"
#include "zrdictvers.h"
#include "zrencdesc.h"
#include "zrinlet.h"
#include "zropqueue.h"
#include "zrparset.h"
#include "zrrepldesc.h"
#include "zrreplicamgr.h"
#include "zrreplmgrcodes.h"
#include "zrreplops.h"
#include "zrreplport.h"
#include "zrsectionguard.h"
#include "zrversioning.h"

namespace {

const char* const kVersioningLog = "versioning";
const char* const kClosed = "<closed>";

// Any text other than the three named here, an empty one included, counts as no versioning.
int BehaviourOf(const char* text) {
  const ZrString value(text);
  if (value == ZrString("explicitUpdateWithModule")) return zrreplica::kExplicitWithModule;
  if (value == ZrString("implicitUpdateOnly")) return zrreplica::kImplicitOnly;
  if (value == ZrString("implicitUpdateWithModule")) return zrreplica::kImplicitWithModule;
  return zrreplica::kNoVersioning;
}

// Whether recovery is off on the database.
bool RecoveryDisabled(ZrBase* base) {
  ZrParameterSet parameters;
  // Only -2257 reads as recovery off. Any other answer, an error included, gives false, and
  // GoOnline then leaves the recovery setting alone.
  return base->RecoveryState(parameters) == -2257;
}

ZrConfigLookup* Config() { return DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1)); }

// The first two are answers of ExamineRevLog that DictionaryComparison treats apart; note that the
// older revision comes as a positive number. The other two are the codes the replica gives back
// for them or for differing dictionaries.
const int kWrongBranch = -7001;
const int kOlderRevision = 7000;
const int kReplicaDictionaryOlder = -2669;
const int kDictionariesDiffer = -2671;

// A replica the agent has just copied from its primary carries the
// primary's agents: the opens of its creation's init switch them off.
unsigned short Created(const ZrReplicationInitOperation& init) { return init.mode != 0 ? 1 : 0; }

}  // namespace

// The primary's release decides whether its init is compared: 9.0.61 and any 8.x give false, while
// 9.0.62, 9.1.0 and 10.0 give true. Without a schema name or with revision 0 there is nothing to
// compare, and CompareWithPrimary keeps the answer of the open.
bool zrreplica::ComparesDictionaries(const ZrReplicationInitOperation& init) {
  if (init.schemaName.IsEmpty() || init.schemaRevision == 0) return false;
  if (init.major != 9) return init.major > 9;
  return init.minor > 0 || init.build >= 62;
}

// Turns the revision check into the answer of the open. Called with result -2074 and check 0,
// primary revision 5 against replica revision 7 keeps -2074, so an update stays possible; 5
// against 5 gives -2671. A check of 7000 gives -2669 whatever the revisions are.
int zrreplica::DictionaryComparison(int check, uint16_t primaryRevision, uint16_t replicaRevision, int result) {
  switch (check) {
    case kWrongBranch:
      return kWrongBranch;
    case kOlderRevision:
      return kReplicaDictionaryOlder;
    case ZR_RM_DICTIONARY_EVOLVED:
      return result;
    default:
      // Here the revisions outrank the check code: it is passed on only when the replica's
      // revision is the higher one.
      if (primaryRevision >= replicaRevision) return kDictionariesDiffer;
      return check != 0 ? check : result;
  }
}

ZrReplicaImpl::ZrReplicaImpl(ZrReplicaManagerImpl* manager)
    : manager_(manager),
      lock_(ZrCritSect::Make("ZrReplicaImpl")),
      primaryName_("<unconnected>"),
      watcher_(new (std::nothrow) ZrResourceWatcher()) {}

// The log queue was created with encryption_, so it is released before it. ReleaseLog(0) leaves
// the log itself undeleted, and a later init can find it through VersioningLogExists. The inlet is
// only forgotten here, not deleted.
ZrReplicaImpl::~ZrReplicaImpl() {
  inlet_ = nullptr;
  delete initCopy_;
  delete encryptionDesc_;
  ReleaseLog(0);
  if (encryption_ != nullptr) encryption_->Release(nullptr);
  delete versioning_;
  delete watcher_;
  delete lock_;
}

// ---- The replica database

int ZrReplicaImpl::OpenReplicaDatabase(const ZrString& name, ZrServerAdminShell* shell, ZrEncryptionDesc* encryption,
                                       unsigned short create, unsigned short openMode, ZrString& dictionaryName) {
  if (shell == nullptr) return ZR_RM_NO_DATABASE;
  ZrSectionGuard guard(lock_);
  const int result = shell->OpenReplicaDB(name, encryption, entry_, create, openMode, dictionaryName);
  // -2074 is the one negative answer that leaves the database open: entry_ and base_ are set, and
  // the caller has to close it. After any other error entry_ is null and nothing needs closing.
  if (result < 0 && result != ZR_RM_DICTIONARY_EVOLVED) {
    entry_ = nullptr;
    return result;
  }
  base_ = shell->GetReplicaBase(entry_);
  return result;
}

int ZrReplicaImpl::CloseReplicaDatabase(ZrServerAdminShell* shell) {
  ZrSectionGuard guard(lock_);
  int result = 0;
  if (entry_ != nullptr && shell != nullptr) {
    // The transaction belongs to the open database and is released before the close. With entry_
    // null the method closes nothing and answers 0, so error paths may call it without checking
    // whether the open worked.
    if (replicaTransaction_ != nullptr) shell->ReleaseReplicaTxn(replicaTransaction_);
    result = shell->CloseReplicaDB(entry_);
  }
  // The base goes with the database: a closed database is never reached
  // through it again.
  entry_ = nullptr;
  base_ = nullptr;
  replicaTransaction_ = nullptr;
  inlet_ = nullptr;
  return result;
}

// ---- Init

int ZrReplicaImpl::InitReplica(ZrReplicationInitOperation* operation, ZrServerAdminShell* shell) {
  if (operation == nullptr) return ZR_RM_NOT_SERVED;
  int result = 0;
  int fromApply = 0;
  int implicitStart = 0;
  {
    // OpenReplicaDatabase, AddOperation, DeinitReplica and others called below take this lock
    // again, so it has to be re-entrant. The block ends before the error handling and the implicit
    // start, which run without this guard.
    ZrSectionGuard guard(lock_);
    // TakeInDoubtHold leaves its answer here for one init only. It is read and cleared at once, so
    // a later init cannot mistake it for its own.
    const int holdTaken = holdTaken_;
    holdTaken_ = 0;
    // 1.
    if (databaseName_.IsEmpty()) databaseName_ = operation->databaseName;
    // The clone is taken before AnswerPrimary overwrites the operation, so initCopy_ keeps the
    // values as the primary sent them. Events, the listing and a logged deinit are later built
    // from it.
    auto* copy = static_cast<ZrReplicationInitOperation*>(operation->Clone(0));
    if (copy == nullptr) return ZR_RM_NO_INLET;
    // The primary's description, taken from the clone; the database is
    // opened with it from the first open on.
    std::unique_ptr<ZrEncryptionDesc> incoming;
    // Ownership moves from the clone to the local pointer. Clearing the clone's pointer and owned
    // flag keeps its destruction from freeing the description, and an early return frees it
    // through the local pointer.
    if (copy->HasEncryption() != 0) {
      incoming.reset(copy->encryption);
      copy->encryption = nullptr;
      copy->encryptionOwned = 0;
    }
    ZrString client;
    // When the shell gives no client name, the name from an earlier init or "<unconnected>" stays.
    if (shell != nullptr && shell->GetClientName(client) == 0 && !client.IsEmpty()) primaryName_ = client;
    // 2.
    if (!operation->schemaName.IsEmpty()) dictionaryName_ = operation->schemaName;
    else if (dictionaryName_.IsEmpty()) result = LearnDictionaryName(shell, incoming.get(), Created(*operation));
    // 3.
    if (result >= 0 && versioning_ == nullptr) {
      versioning_ = new (std::nothrow) ZrApplicationSpecificVersioning(this);
      if (versioning_ == nullptr) result = ZR_RM_NO_INLET;
    }
    if (result >= 0) result = ReadVersioningConfiguration();
    // Nothing of the previous primary has been touched so far: its transaction, database and init
    // copy stay as they were. State 3 tells the primary that the init failed, as it does on the
    // failures below.
    if (result < 0) {
      delete copy;
      operation->replicaState = 3;
      infoValid_ = 0;
      return result;
    }
    // A replica that is already logging takes a new primary without opening the database: the init
    // just goes into the log behind what is there.
    if (mode_ == zrreplica::kLogging && behaviour_ == zrreplica::kImplicitWithModule) {
      result = LogInitOperation(operation);
      // The old copy may go only now, since LogInitOperation builds the previous primary's deinit
      // from it.
      delete initCopy_;
      initCopy_ = copy;
      operation->replicaState = result >= 0 ? zrreplica::kLogging : 3;
      operation->replicaId = id_;
      return result;
    }
    // 4. A transaction left in doubt by the last primary's broken
    // connection is settled by where this stream starts, and only by an
    // init the replica takes then: a refused init leaves the transaction,
    // its database and the reference kept for it to the next one.
    const int refused = CheckInDoubt(operation);
    if (refused < 0) {
      delete copy;
      // TakeInDoubtHold had cleared the flag for this init. Setting it again keeps the held
      // reference on record, so that the next init can take it.
      if (holdTaken != 0) heldInDoubt_ = 1;
      if ((operation->flags & zrreplica::kNoEvents) == 0)
        WriteEvent("ZrReplicaImpl::HandleInitError", refused, operation->tid, operation->sid);
      operation->replicaState = 3;
      operation->replicaId = id_;
      return refused;
    }
    // This must come before DeinitReplica, which closes the database and drops the inlet that the
    // settling works on. DeinitReplica also deletes the old init copy and encryption description,
    // which is why the new ones are stored after it.
    SettleInDoubt(operation);
    if (initState_ == zrreplica::kInitialised) DeinitReplica(shell, 0);
    delete initCopy_;
    initCopy_ = copy;
    delete encryptionDesc_;
    encryptionDesc_ = incoming.release();
    // 5.
    const int startingMode = mode_;
    result = OpenAndCheck(operation, shell);
    // 6.
    if (result >= 0) AnswerPrimary(operation, shell);
    // 7.
    if (result >= 0) {
      // The init is itself the first operation of its stream: executed on the inlet when online,
      // appended to the versioning log when logging.
      result = AddOperation(operation);
      // ApplyOnline has already handled the event of its own failure, so HandleInitError must not
      // write a second one.
      fromApply = result < 0 && mode_ == zrreplica::kOnline ? 1 : 0;
    }
    if (result >= 0) {
      initState_ = zrreplica::kInitialised;
      if ((operation->flags & zrreplica::kFromBuffer) != 0 && mode_ == zrreplica::kOnline && inlet_ != nullptr)
        inlet_->SetModifyStampForce(operation->modified);
      infoValid_ = 1;
      // True only when this init moved the replica from online to logging. A replica that was
      // logging before does not start the versioning again.
      implicitStart = mode_ == zrreplica::kLogging && startingMode == zrreplica::kOnline &&
                      behaviour_ == zrreplica::kImplicitWithModule;
    }
    operation->replicaState = result >= 0 ? static_cast<uint32_t>(mode_.load()) : 3;
    operation->replicaId = id_;
  }
  // 8.
  if (result < 0) {
    HandleInitError(result, fromApply, shell);
    return result;
  }
  // 9.
  TuneConnection(shell);
  if (implicitStart) return StartImplicitly(shell);
  // A positive answer is a warning and counts as success, so the caller gets 0.
  return result > 0 ? 0 : result;
}

// Opens the database only to read its dictionary name and closes it again. The name can arrive
// even when the open fails: -2074 with a name gives 0, without one it gives -2074. -7028 and -7011
// are passed on in either case.
int ZrReplicaImpl::LearnDictionaryName(ZrServerAdminShell* shell, ZrEncryptionDesc* encryption,
                                       unsigned short created) {
  ZrString learnt;
  const int result = OpenReplicaDatabase(databaseName_, shell, encryption, created, zrreplica::kOpenToLearn, learnt);
  // Also needed after a failed open, since -2074 leaves the database open.
  CloseReplicaDatabase(shell);
  if (!learnt.IsEmpty()) dictionaryName_ = learnt;
  if (result == -7028 || result == -7011) return result;
  if (result < 0 && learnt.IsEmpty()) return result;
  return 0;
}

// Looks for the behaviour under the database's name first and under the dictionary's name only if
// it is missing there. The module and the conversion flag are then read from the section that gave
// the behaviour, never mixed from both. A missing entry is no error: the answer is 0 in each case.
int ZrReplicaImpl::ReadVersioningConfiguration() {
  // Reset on each init, so a behaviour removed from the configuration does not live on from the
  // init before.
  behaviour_ = zrreplica::kNoVersioning;
  ZrConfigLookup* config = Config();
  if (config == nullptr) return 0;
  char buffer[1025] = "";
  const char* text = buffer;
  const char* databases[] = {"databases", databaseName_.StrGet(), "onlineVersioning", nullptr};
  const char* schemata[] = {"schemata", dictionaryName_.StrGet(), "onlineVersioning", nullptr};
  const char** section = databases;
  if (config->Get("behavior", text, databases) != 0) {
    section = schemata;
    if (dictionaryName_.IsEmpty() || config->Get("behavior", text, schemata) != 0) return 0;
  }
  behaviour_ = BehaviourOf(buffer);
  // Emptied so that the behaviour text still in the buffer cannot be taken for a module name.
  buffer[0] = 0;
  if (config->Get("module", text, section) == 0 && buffer[0] != 0 && versioning_ != nullptr)
    versioning_->SetModuleName(ZrString(buffer));
  unsigned short convert = 0;
  if (config->Get("convertDatabase", convert, section) == 0 && versioning_ != nullptr)
    versioning_->SetConvert(convert);
  return 0;
}

// Opens the database and leaves the replica in one of two states: logging, with the log open and
// the database closed, or online, with a transaction and an inlet. On an error the database may
// still be open; HandleInitError closes it.
int ZrReplicaImpl::OpenAndCheck(ZrReplicationInitOperation* operation, ZrServerAdminShell* shell) {
  // 1.
  ZrString dictionary;
  int result = OpenReplicaDatabase(databaseName_, shell, encryptionDesc_, Created(*operation),
                                   zrreplica::kOpenReplica, dictionary);
  if (!dictionary.IsEmpty()) dictionaryName_ = dictionary;
  // 2.
  if (result == ZR_RM_DICTIONARY_EVOLVED) result = CompareWithPrimary(operation, shell, result);
  // ChooseMode looks for a leftover log only when the result is exactly 0, so a warning of the
  // open must not reach it.
  if (result > 0) result = 0;
  // 3.
  int startLog = 0;
  // A refusal leaves the database open: the init's error handling writes
  // its event into the replica's event log and closes it.
  result = ChooseMode(result, startLog);
  // -2074 passes this point because implicitUpdateOnly can still cure it by an update further
  // down.
  if (result < 0 && result != ZR_RM_DICTIONARY_EVOLVED) return result;
  // 4.
  if (mode_ == zrreplica::kLogging) {
    state_ = zrreplica::kStateLogging;
    // A log that is already open is kept and written on. A second queue over the same log would
    // lose the pointer to the first.
    if (log_ == nullptr) {
      const int opened = StartVersioningLog(startLog);
      if (opened < 0) return opened;
    }
    // While logging, the operations need only the log, and base_ is null from here on.
    // AnswerPrimary then takes its values from the database information, and GetInfo lists the
    // database as "<closed>".
    CloseReplicaDatabase(shell);
    return 0;
  }
  // 5.
  if (result == ZR_RM_DICTIONARY_EVOLVED) {
    // The two behaviours with a module have gone to logging by now, so this refuses a replica
    // without versioning with -2074.
    if (behaviour_ != zrreplica::kImplicitOnly) return result;
    CloseReplicaDatabase(shell);
    result = UpdateDatabase(shell);
    if (result < 0) return result;
    result = OpenReplicaDatabase(databaseName_, shell, encryptionDesc_, 0, zrreplica::kOpenReplica, dictionary);
    // The update is tried once: if the reopened database still answers -2074, the init fails with
    // it.
    if (result < 0) return result;
  }
  // 6.
  return GoOnline(operation, shell);
}

// Checks that replica and primary are the same database at the same point: creation stamp,
// modification stamp, then the last transaction. An init with sid 0 compares the tid alone, so a
// replica at 120/3 matches 120/0 but answers -2654 to 120/4. If the replica's information cannot
// be read, the answer of the open stands.
int ZrReplicaImpl::CompareWithPrimary(ZrReplicationInitOperation* operation, ZrServerAdminShell* shell, int result) {
  ZrString path;
  ZrString schema;
  ZrDateTime created;
  ZrDateTime modified;
  unsigned long tid = 0;
  unsigned long sid = 0;
  unsigned long openCount = 0;
  ZrDictVersInfo version;
  if (shell->GetDatabaseInformation(databaseName_, encryptionDesc_, path, created, tid, sid, modified, &version, schema,
                                    openCount) < 0)
    return result;
  if (created != operation->created) return -2618;
  if (modified != operation->modified) return -2619;
  if (tid != operation->tid || (operation->sid != 0 && sid != operation->sid)) return -2654;
  if (!zrreplica::ComparesDictionaries(*operation)) return result;
  return CompareDictionaries(operation, shell, result);
}

int ZrReplicaImpl::CompareDictionaries(ZrReplicationInitOperation* operation, ZrServerAdminShell* shell, int result) {
  ZrClassDict* dictionary = nullptr;
  const ZrString& name = dictionaryName_.IsEmpty() ? operation->schemaName : dictionaryName_;
  // Without the dictionary no verdict is possible, and the answer of the open stands. Once it has
  // been fetched, the code must reach UngetDictionary, so there is no return between the two.
  if (shell->GetDictionary(name, dictionary) < 0 || dictionary == nullptr) return result;
  ZrAdmin* admin = dictionary->GetAdmin();
  ZrDictVersInfo own;
  if (admin != nullptr && admin->GetDictVersInfo(own) >= 0) {
    // The primary's dictionary as its init describes it.
    ZrDictVersInfo primary;
    primary.time1 = operation->schemaCreated;
    primary.time2 = operation->schemaModified;
    primary.version1 = operation->schemaRevision;
    const int check = admin->ExamineRevLog(primary, 0);
    result = zrreplica::DictionaryComparison(check, operation->schemaRevision, own.version1, result);
  }
  shell->UngetDictionary(dictionary);
  return result;
}

// Decides between online and logging from the behaviour, the answer of the open and a log left
// behind. With a module, -2074 becomes 0 and logging, and startLog is 1 if a log has to be
// created. This method only ever sets logging; it does not turn a replica back to online.
int ZrReplicaImpl::ChooseMode(int result, int& startLog) {
  startLog = 0;
  if (behaviour_ > zrreplica::kImplicitWithModule) return ZR_RM_NOT_SERVED;
  switch (behaviour_) {
    case zrreplica::kExplicitWithModule:
    case zrreplica::kImplicitWithModule:
      if (result == ZR_RM_DICTIONARY_EVOLVED) {
        mode_ = zrreplica::kLogging;
        startLog = VersioningLogExists() ? 0 : 1;
        return 0;
      }
      // Operations in a leftover log have not been replayed, so new ones must queue behind them
      // even though the database itself opened without complaint.
      if (result == 0 && VersioningLogExists()) mode_ = zrreplica::kLogging;
      return result;
    case zrreplica::kNoVersioning:
      // A leftover log forces logging here too, but -2074 stays an error, since no module is
      // configured to convert the database.
      if (result == 0 && VersioningLogExists()) mode_ = zrreplica::kLogging;
      return result;
    default:
      return result;
  }
}

// Asks through a temporary queue, made without encryption and released at once. Only the answer 1
// means that a log exists; errors such as -2771, or a queue that cannot be made, count as no log.
int ZrReplicaImpl::VersioningLogExists() {
  ZrPersistentOperationQueue* queue = nullptr;
  if (ReplicaPort().CreateQueue(queue, nullptr) < 0 || queue == nullptr) return 0;
  const int answer = queue->IsAvailable(databaseName_, ZrString(kVersioningLog));
  queue->Release();
  return answer == 1 ? 1 : 0;
}

// Made at most once and released by the destructor. Without a description it answers 0 and
// encryption_ stays null, which gives a plain log.
int ZrReplicaImpl::MakeEncryption() {
  if (encryption_ != nullptr || encryptionDesc_ == nullptr) return 0;
  return ReplicaPort().CreateEncryption(*encryptionDesc_, encryption_);
}

int ZrReplicaImpl::StartVersioningLog(int create) {
  // The log of an enciphered replica is enciphered as its database is.
  int result = MakeEncryption();
  if (result < 0) return result;
  ZrPersistentOperationQueue* queue = nullptr;
  result = ReplicaPort().CreateQueue(queue, encryption_);
  if (result < 0) return result;
  if (queue == nullptr) return ZR_RM_NO_INLET;
  // The queue's flag is the reverse of create: create 1 passes 0 and allows a new log, create 0
  // passes 1 and opens an existing one only.
  result = queue->Open(databaseName_, ZrString(kVersioningLog), create != 0 ? 0 : 1);
  if (result < 0) {
    queue->Release();
    return result;
  }
  // Stored only after the open worked, so a non-null log_ set here stands for an open log.
  log_ = queue;
  return 0;
}

void ZrReplicaImpl::ReleaseLog(int deleteIt) {
  if (log_ == nullptr) return;
  if (deleteIt != 0) log_->CloseAndDelete();
  log_->Release();
  log_ = nullptr;
}

int ZrReplicaImpl::GoOnline(ZrReplicationInitOperation* operation, ZrServerAdminShell* shell) {
  // Recovery is switched on only when the primary asks for it and the replica has it off.
  if (operation->enableRecovery == 1 && base_ != nullptr && RecoveryDisabled(base_))
    base_->EnableRecovery();
  // ApplyOnline makes this transaction the current one for each operation, so it must be
  // registered before the first is applied. If a later step fails, CloseReplicaDatabase releases
  // it.
  int result = shell->RegisterReplicaTxn(replicaTransaction_, entry_, zrreplica::kReplicaModel);
  if (result < 0) return result;
  result = ReplicaPort().GetInlet(base_, inlet_);
  if (result >= 0 && inlet_ == nullptr) result = ZR_RM_NO_INLET;
  return result;
}

namespace {

// The replica dictionary's stamps and revision into the init; its reply
// carries the modification stamp and the revision.
void AnswerDictionary(ZrReplicationInitOperation* operation, const ZrDictVersInfo& version) {
  operation->schemaCreated = version.time1;
  operation->schemaModified = version.time2;
  operation->schemaRevision = version.version1;
}

}  // namespace

void ZrReplicaImpl::AnswerPrimary(ZrReplicationInitOperation* operation, ZrServerAdminShell* shell) {
  ZrDictVersInfo version;
  // An open database gives the dictionary values directly. With base_ null, as in logging, the
  // slower way below also fills in the replica's tid, sid and modification stamp.
  if (base_ != nullptr && base_->GetDictVersInfo(version) == 0) {
    AnswerDictionary(operation, version);
    return;
  }
  ZrString path;
  ZrString schema;
  ZrDateTime created;
  unsigned long tid = 0;
  unsigned long sid = 0;
  unsigned long openCount = 0;
  if (shell->GetDatabaseInformation(databaseName_, encryptionDesc_, path, created, tid, sid, operation->replicaModified,
                                    &version, schema, openCount) < 0)
    return;
  AnswerDictionary(operation, version);
  operation->replicaTid = static_cast<uint32_t>(tid);
  operation->replicaSid = static_cast<uint32_t>(sid);
}

int ZrReplicaImpl::LogInitOperation(ZrReplicationInitOperation* operation) {
  if (log_ == nullptr) return ZR_OV_NO_LOG;
  // The previous primary's deinit is logged before the new init, so a replay meets the streams one
  // after another. If it cannot be written, the new init is not logged either. Append only writes
  // the operation, so one on the stack will do.
  if (initState_ == zrreplica::kInitialised && initCopy_ != nullptr) {
    ZrReplicationDeinitOperation deinit(initCopy_->tid, initCopy_->sid, initCopy_->created, initCopy_->modified,
                                        initCopy_->qos, initCopy_->databaseName);
    const int result = log_->Append(&deinit);
    if (result < 0) return result;
  }
  const int result = AddOperation(operation);
  SetWaiting(1);
  return result;
}

void ZrReplicaImpl::TuneConnection(ZrServerAdminShell* shell) {
  if (shell == nullptr) return;
  shell->SetConnectionOption(8, 1);
  ZrConfigLookup* config = Config();
  if (config == nullptr) return;
  int32_t boost = 0;
  const char* servers[] = {"servers", "zrserver", nullptr};
  // The server's own section wins over the top-level entry. With neither present the connection
  // option is left as it is.
  if (config->Get("boostReplicationCommunication", boost, servers) == 0 ||
      config->Get("boostReplicationCommunication", boost, nullptr) == 0)
    shell->SetConnectionOption(7, static_cast<unsigned long>(boost));
}

void ZrReplicaImpl::HandleInitError(int error, int fromApply, ZrServerAdminShell* shell) {
  ZrSectionGuard guard(lock_);
  infoValid_ = 0;
  // The event needs the open database and the init copy, so it is written before both go.
  if (fromApply == 0 && entry_ != nullptr && initCopy_ != nullptr && (initCopy_->flags & zrreplica::kNoEvents) == 0)
    WriteEvent("ZrReplicaImpl::HandleInitError", error, initCopy_->tid, initCopy_->sid);
  // AppendToLog answers later operations with this error.
  if (mode_ == zrreplica::kLogging) lastError_ = error;
  CloseReplicaDatabase(shell);
  delete initCopy_;
  initCopy_ = nullptr;
}

// Ends the primary's stream but leaves mode_ and the log alone, so a logging replica is still
// logging when the next init comes.
int ZrReplicaImpl::DeinitReplica(ZrServerAdminShell* shell, int) {
  ZrSectionGuard guard(lock_);
  initState_ = zrreplica::kDeinitialised;
  CloseReplicaDatabase(shell);
  inlet_ = nullptr;
  delete initCopy_;
  initCopy_ = nullptr;
  delete encryptionDesc_;
  encryptionDesc_ = nullptr;
  return 0;
}

// ---- The operations of the primaries

int ZrReplicaImpl::AddOperation(ZrReplicationBaseOperation* operation) {
  if (operation == nullptr) return ZR_RM_NOT_SERVED;
  ZrSectionGuard guard(lock_);
  const int result = mode_ == zrreplica::kOnline ? ApplyOnline(operation) : AppendToLog(operation);
  // Noted even when the operation failed: this is the last tid received, while lastApplied_
  // follows the inlet. ClosedFromNetwork reports it in its event.
  lastReceivedTid_ = operation->tid;
  return result;
}

int ZrReplicaImpl::ApplyOnline(ZrReplicationBaseOperation* operation) {
  if (inlet_ == nullptr) return ZR_RM_NO_INLET;
  ZrReplicaPort& port = ReplicaPort();
  // The operation has to run in the replica's transaction. The caller's transaction is put back at
  // the end, and there must be no return in between or the caller would go on in the wrong one.
  ZrTransaction* previous = port.SetCurrentTransaction(replicaTransaction_);
  int result = operation->ExecuteOnInlet(inlet_);
  result = operation->handleAsyncError(result, inlet_, inlet_->IsAsynchronous());
  ZrReplicationInitOperation* init = operation->cast2ZrReplicationInitOperation();
  // Only an init can suppress its event by flag; a failure of any other operation is written.
  if (result < 0 && (init == nullptr || (init->flags & zrreplica::kNoEvents) == 0))
    WriteEvent("ZrReplicaImpl::AddOperation", result, operation->tid, operation->sid);
  // Saved because the inlet is dropped when the database closes; GetInfo then lists these numbers.
  lastApplied_.tid = inlet_->GetLastTid();
  lastApplied_.sid = inlet_->GetLastSid();
  port.SetCurrentTransaction(previous);
  return result;
}

int ZrReplicaImpl::AppendToLog(ZrReplicationBaseOperation* operation) {
  if (command_ == zrreplica::kStopped) return ZR_OV_TERMINATED;
  if (log_ == nullptr) return ZR_OV_NO_LOG;
  int result = log_->Append(operation);
  // A failed versioning reaches the primary this way: with lastError_ at -7305 the operation is
  // logged, yet the answer is -7305 and not 0.
  if (result >= 0) result = lastError_;
  if (event_ != nullptr) event_->Set();
  return result;
}

// ---- Listing and events

int ZrReplicaImpl::GetInfo(ZrReplicaInfo& info) {
  ZrSectionGuard guard(lock_);
  if (infoValid_ == 0) return zrreplica::kNoInfo;
  info.identifier = id_;
  info.databaseName = databaseName_;
  info.physicalName = base_ != nullptr ? base_->GetPhysicalName() : ZrString(kClosed);
  info.primaryName = primaryName_;
  info.agentIdentifier = initCopy_ != nullptr ? initCopy_->agentId : 0;
  info.reserved = 0;
  if (mode_ == zrreplica::kOnline || log_ == nullptr) {
    info.logName = ZrString(kClosed);
    info.logSize = 0;
    info.loggedTransactions = 0;
    // The inlet has the current numbers; after a close the saved ones stand in.
    info.lastTid = inlet_ != nullptr ? inlet_->GetLastTid() : lastApplied_.tid;
    info.lastSid = inlet_ != nullptr ? inlet_->GetLastSid() : lastApplied_.sid;
  } else {
    ZrString name;
    uint32_t size = 0;
    int reserved = 0;
    log_->GetInfo(name, size, reserved);
    uint32_t tid = 0;
    uint32_t sid = 0;
    log_->GetLastTidSid(tid, sid);
    info.logName = name;
    info.logSize = size;
    // The difference is taken signed so that it cannot wrap: an init at tid 100 and a log ending
    // at 130 give 30, while a log ending at 95 gives 0.
    const long logged = initCopy_ != nullptr ? static_cast<long>(tid) - static_cast<long>(initCopy_->tid) : 0;
    info.loggedTransactions = logged > 0 ? static_cast<uint32_t>(logged) : 0;
    info.lastTid = static_cast<uint32_t>(tid);
    info.lastSid = static_cast<uint32_t>(sid);
  }
  info.modeText = ZrString(mode_ == zrreplica::kOnline ? "online" : "logging");
  // Success is reported as the mode itself, so callers must compare with kNoInfo and not with 0.
  return mode_;
}

void ZrReplicaImpl::WriteEvent(const char* caller, int code, uint32_t tid, uint32_t sid) {
  // Events live in the replica database, so without an open one, as while logging, the event is
  // dropped silently.
  if (entry_ == nullptr) return;
  ZrReplicationEvent event(ZrString(caller), ZrString(""), initCopy_ != nullptr ? initCopy_->agentId : 0, tid, sid,
                           code, 0, primaryName_, databaseName_, initCopy_ != nullptr ? initCopy_->qos : 0, id_,
                           ZrString("<QoS>"), 0, 0, 0, ZrDateTime().Now());
  ReplicaPort().WriteEvent(base_, event);
}

int ZrReplicaImpl::ClosedFromNetwork(ZrServerAdminShell* shell) {
  bool hold = false;
  {
    ZrSectionGuard guard(lock_);
    if (mode_ == zrreplica::kOnline && initState_ == zrreplica::kInitialised) {
      WriteEvent("ZrReplicaImpl::ClosedFromNetwork", ZR_RM_CONNECTION_BROKEN, lastReceivedTid_, 0);
      // A primary that went between its start of committing and the
      // commit may have committed: the replica, its open database and the
      // transaction held back wait for the primary's next init to settle it.
      uint32_t tid = 0;
      uint32_t sid = 0;
      // Only one reference is held at a time: if one is held already, this client is released in
      // the normal way.
      hold = heldInDoubt_ == 0 && inlet_ != nullptr && inlet_->InDoubt(tid, sid) != 0;
      if (hold) heldInDoubt_ = 1;
    }
  }
  // Called after the guard's block has ended, so this method does not hold the lock while the
  // manager releases the replica.
  if (!hold) return manager_->Release(this, shell, 1, nullptr, 0);
  // The closing client's reference stays with the replica until then.
  if (shell != nullptr) shell->SetReplica(nullptr);
  SetWaiting(0);
  return 0;
}

// Moves the hold from heldInDoubt_ to holdTaken_ in one locked step. The init that follows either
// goes on and uses it up or, when CheckInDoubt refuses it, puts it back.
int ZrReplicaImpl::TakeInDoubtHold() {
  ZrSectionGuard guard(lock_);
  const int held = heldInDoubt_;
  heldInDoubt_ = 0;
  holdTaken_ = held;
  return held;
}

int ZrReplicaImpl::HoldsInDoubt() {
  ZrSectionGuard guard(lock_);
  return heldInDoubt_;
}

int ZrReplicaImpl::CheckInDoubt(const ZrReplicationInitOperation* operation) const {
  // Without an inlet or while logging no transaction can be in doubt, and 0 lets the init pass.
  if (mode_ != zrreplica::kOnline || inlet_ == nullptr) return 0;
  return inlet_->CheckInDoubtInit(operation->tid, operation->sid, operation->created, operation->modified,
                                  operation->qos);
}

void ZrReplicaImpl::SettleInDoubt(ZrReplicationInitOperation* operation) {
  uint32_t tid = 0;
  uint32_t sid = 0;
  if (mode_ != zrreplica::kOnline || inlet_ == nullptr || inlet_->InDoubt(tid, sid) == 0) return;
  ZrReplicaPort& port = ReplicaPort();
  ZrTransaction* previous = port.SetCurrentTransaction(replicaTransaction_);
  const int result = inlet_->SettleInDoubt(operation->tid, operation->sid);
  // A failure to settle is recorded as an event but does not stop the init. The tid and sid are
  // those of the transaction in doubt, not of the init.
  if (result < 0) WriteEvent("ZrReplicaImpl::InitReplica", result, tid, sid);
  lastApplied_.tid = inlet_->GetLastTid();
  lastApplied_.sid = inlet_->GetLastSid();
  port.SetCurrentTransaction(previous);
}

void ZrReplicaImpl::SetWaiting(int waiting) {
  ZrSectionGuard guard(lock_);
  waiting_ = waiting;
  // Set for 0 as well as 1, so that whoever waits on the event can notice either change.
  if (event_ != nullptr) event_->Set();
}
