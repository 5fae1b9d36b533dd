// Recovery, replication, backup and event-log operations of the local
// administration object: recovery is switched and configured through the
// base's file transaction manager, replication, agents and backups through
// the database's replicator switch. Every outcome is also dispatched as an
// event (an action number on success, a text with the code on failure) so
// that listeners and the event log see it.
#include "zradminl.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "adam.h"
#include "bks.h"
#include "blkmaint.h"
#include "zradminname.h"
#include "ftrans.h"
#include "zrbase.h"
#include "zrcrits.h"
#include "zrdbevents.h"
#include "zrdbsettings.h"
#include "zridxserv.h"
#include "zridxservlist.h"
#include "zridxstatus.h"
#include "zrobjmgrcodes.h"
#include "zrfilelog.h"
#include "zrparset.h"
#include "zrrepldesc.h"
#include "zrreplint.h"
#include "zrrepsession.h"
#include "zrreptrares.h"
#include "zrrepswitch.h"
#include "zrsessioncodes.h"
#include "zrstorageevents.h"

namespace {

// Administration actions of the reorganisation event.
const uint16_t kActionRecoveryEnabled = 19;
const uint16_t kActionRecoveryDisabled = 20;
const uint16_t kActionRecoveryForcedOff = 21;
const uint16_t kActionReplicationEnabled = 22;
const uint16_t kActionReplicationDisabled = 24;

// Codes of these operations.
const int kRecoveryAlreadyOn = -2258;           // "Recovery is already enabled."
// Positive, so a plain test for success would let it through; ConfigureRecovery compares the
// manager's raw result with it before that result is mapped.
const int kRecoveryConfigUnchanged = 2253;      // the manager's warning: nothing to change
const int kReconnectChanged = 2682;             // "The default server/database for reconnect has changed."
const int kVersioningStarted = 7301;            // "Online versioning process was implicitly started."
const int kCorruptedNoData = -2099;

// The running-mode bit of a forced disabling of replication.
const unsigned short kForceDisableReplication = 0x2000;

// Agent flags: the replica is the database's reconnect target; the bits
// that keep an agent from taking that role.
const uint32_t kDefaultReconnect = 0x10000;
// 0x2FFFF is 0x20000 plus the low sixteen bits and leaves out 0x10000 itself, so flags of exactly
// 0x10000 pass both tests in AgentWarnings, while 0x10001 fails the second.
const uint32_t kNotReconnectBits = 0x2FFFF;

ZrDateTime Now() {
  ZrDateTime now;
  now.Now();
  return now;
}

// A null pointer must not reach the std::string constructor, so it turns into an empty string. As
// a result, a null and an empty name compare equal wherever two names are compared through this
// helper.
std::string Text(const ZrString& s) { return s.StrGet() != nullptr ? std::string(s.StrGet()) : std::string(); }

// The recovery keys of one database: its own section, its dictionary's,
// then the top level.
struct RecoveryKeys {
  // These initial values are what EnableRecovery passes on when there is no base to read settings
  // for.
  int32_t initSize = 512;
  int32_t maxSize = 0;
  std::string path;
  int32_t transactionThreshold = 0;
  int32_t memoryThreshold = 1024;
  unsigned short includeUser = 0;

  explicit RecoveryKeys(ZrBase* base) {
    if (base == nullptr) return;
    zrdb::Settings settings(base->GetLogicalName(), base->GetLogicalDictName());
    // One mask for all six keys, so that each is looked up in the same three places.
    const unsigned places = zrdb::kOwn | zrdb::kDictionary | zrdb::kTop;
    settings.Get("recoveryInitSize", initSize, places);
    settings.Get("recoveryMaxSize", maxSize, places);
    settings.Get("recoveryFilePath", path, places);
    settings.Get("recoveryTransactionThreshold", transactionThreshold, places);
    settings.Get("recoveryMemoryThreshold", memoryThreshold, places);
    settings.Get("recoveryIncludeUserTransactions", includeUser, places);
  }
};

// The conversion wraps modulo 2^32: 512 stays 512, while -1 becomes 4294967295.
uint32_t Unsigned(int32_t value) { return static_cast<uint32_t>(value); }

}  // namespace

// ---- Events

int ZrLocalAdmin::ReportAction(uint16_t action) {
  // The event lives on the stack and is valid only while Dispatch runs. The callers here drop the
  // returned value, so a listener's answer does not change the result of the operation being
  // reported.
  ZrReorgActionEvent event(action);
  return Dispatch(&event);
}

// Despite its name this is also used for a success: ConfigureRecovery sends its outcome message
// through it either way, and the sign of the code tells the two apart.
int ZrLocalAdmin::ReportFailure(const char* text, int code) {
  ZrTextMessageEvent event(ZrString(text), code);
  return Dispatch(&event);
}

// The base's own mapping is preferred; the global mapping serves an administration object that has
// no base.
int ZrLocalAdmin::MapStorageCode(int code) {
  return base_ != nullptr ? base_->MapOperationalErrorCodes(code) : ZrSecMapErrorCodes(code);
}

// ---- Recovery

int ZrLocalAdmin::SwitchRecoveryOn() {
  FileTransactionManager* manager = base_ != nullptr ? base_->InternalTransaction() : nullptr;
  if (manager == nullptr) return ERR_ZR_INTERNAL;
  RecoveryKeys keys(base_);
  int result = manager->EnableRecovery(Unsigned(keys.initSize), Unsigned(keys.maxSize), keys.path.c_str(),
                                       Unsigned(keys.transactionThreshold), Unsigned(keys.memoryThreshold),
                                       keys.includeUser != 0 ? 1 : 0);
  return MapStorageCode(result);
}

int ZrLocalAdmin::EnableRecovery() {
  const int result = SwitchRecoveryOn();
  if (result >= 0)
    ReportAction(kActionRecoveryEnabled);
  else if (result != kRecoveryAlreadyOn)
    ReportFailure("Enable recovery failed because", result);
  return result;
}

// Common body of DisableRecovery and ForceNoRecovery. The flag goes to the manager and also
// selects what is reported: action 21 or the "Force no recovery" text when set, action 20 or the
// "Disable recovery" text when not.
int ZrLocalAdmin::SwitchRecoveryOff(int force) {
  FileTransactionManager* manager = base_ != nullptr ? base_->InternalTransaction() : nullptr;
  if (manager == nullptr) return ERR_ZR_INTERNAL;
  int result = MapStorageCode(manager->DisableRecovery(force));
  if (result >= 0)
    ReportAction(force != 0 ? kActionRecoveryForcedOff : kActionRecoveryDisabled);
  else
    ReportFailure(force != 0 ? "Force no recovery failed because" : "Disable recovery failed because", result);
  return result;
}

int ZrLocalAdmin::DisableRecovery() { return SwitchRecoveryOff(0); }

int ZrLocalAdmin::EnableRunRecovery(bool& enabled) {
  enabled = false;
  const int result = SwitchRecoveryOn();
  if (result == kRecoveryAlreadyOn) return 0;
  enabled = result >= 0;
  return result < 0 ? result : 0;
}

int ZrLocalAdmin::DisableRunRecovery() {
  FileTransactionManager* manager = base_ != nullptr ? base_->InternalTransaction() : nullptr;
  return manager != nullptr ? MapStorageCode(manager->DisableRecovery(0)) : ERR_ZR_INTERNAL;
}

int ZrLocalAdmin::ForceNoRecovery() { return SwitchRecoveryOff(1); }

// Works as read, overlay, write back: the manager's current state fills every value, the
// parameters found replace theirs, and the full set is handed back. A set holding only maxSize
// therefore changes maxSize and passes the other numbers on as they were read.
int ZrLocalAdmin::ConfigureRecovery(const ZrParameterSet& parameters) {
  FileTransactionManager* manager = base_ != nullptr ? base_->InternalTransaction() : nullptr;
  if (manager == nullptr) return ERR_ZR_INTERNAL;
  uint32_t initSize = 0, maxSize = 0, actSize = 0, transactionThreshold = 0, memoryThreshold = 0;
  uint16_t includeUser = 0;
  char path[BKS_MAX_PATH] = "";
  char redirection[BKS_MAX_PATH] = "";
  int result = manager->RecoveryState(initSize, maxSize, actSize, path, redirection, transactionThreshold,
                                      memoryThreshold, includeUser);
  std::string newPath = path;
  if (result >= 0) {
    // The cast serves the Find calls alone; nothing is set through this reference.
    ZrParameterSet& given = const_cast<ZrParameterSet&>(parameters);
    int32_t number = 0;
    // Find answers 0 when it delivered a value. The shared variable is read only in that case, so
    // a number left from the previous key is not taken for a missing one.
    if (given.Find(ZrString("initSize"), number) == 0) initSize = Unsigned(number);
    if (given.Find(ZrString("maxSize"), number) == 0) maxSize = Unsigned(number);
    if (given.Find(ZrString("transactionThreshold"), number) == 0) transactionThreshold = Unsigned(number);
    if (given.Find(ZrString("memoryThreshold"), number) == 0) memoryThreshold = Unsigned(number);
    unsigned short flag = 0;
    if (given.Find(ZrString("includeUserTransactions"), flag) == 0) includeUser = flag != 0 ? 1 : 0;
    // The pointer is only borrowed from the set and its text is copied into newPath. If both keys
    // are present, logicalPath wins and path is not looked at.
    const ZrString* text = nullptr;
    if (given.Find(ZrString("logicalPath"), text) == 0 && text != nullptr)
      newPath = Text(*text);
    else if (given.Find(ZrString("path"), text) == 0 && text != nullptr)
      newPath = Text(*text);
    result = manager->ConfigureRecovery(initSize, maxSize, newPath.c_str(), transactionThreshold, memoryThreshold,
                                        includeUser);
    // Nothing changed, so the caller gets a plain 0 and no event is sent. The test must stand
    // before the mapping, as the constant is the manager's own code.
    if (result == kRecoveryConfigUnchanged) return 0;
  }
  // A failed RecoveryState arrives here too, having skipped the overlay, and is mapped and
  // reported with the same message as a failed configuration.
  result = MapStorageCode(result);
  char message[BKS_MAX_PATH + 256];
  // The output is bounded by the buffer size, so an overlong path shortens the message instead of
  // overrunning it.
  std::snprintf(message, sizeof message,
                "Configure recovery %s. Parameters: init %ld max %ld path %s txn threshold %ld memory threshold %ld "
                "user txn %s.",
                result >= 0 ? "succeeded" : "failed", static_cast<long>(initSize), static_cast<long>(maxSize),
                newPath.c_str(), static_cast<long>(transactionThreshold), static_cast<long>(memoryThreshold),
                includeUser != 0 ? "true" : "false");
  ReportFailure(message, result);
  return result;
}

int ZrLocalAdmin::GetRecoveryConfiguration(ZrParameterSet* parameters) {
  FileTransactionManager* manager = base_ != nullptr ? base_->InternalTransaction() : nullptr;
  if (manager == nullptr) return ERR_ZR_INTERNAL;
  uint32_t initSize = 0, maxSize = 0, actSize = 0, transactionThreshold = 0, memoryThreshold = 0;
  uint16_t includeUser = 0;
  char path[BKS_MAX_PATH] = "";
  char redirection[BKS_MAX_PATH] = "";
  int result = manager->RecoveryState(initSize, maxSize, actSize, path, redirection, transactionThreshold,
                                      memoryThreshold, includeUser);
  // With a null set the call still queries the manager, so it can be used just for the result
  // code.
  if (result >= 0 && parameters != nullptr) {
    // All numbers are stored as decimal text. The actual size is among them for information only;
    // ConfigureRecovery does not look for that key.
    auto number = [](uint32_t value) { return ZrString(std::to_string(value).c_str()); };
    parameters->Set(ZrString("initSize"), number(initSize));
    parameters->Set(ZrString("maxSize"), number(maxSize));
    parameters->Set(ZrString("actSize"), number(actSize));
    parameters->Set(ZrString("path"), ZrString(path));
    parameters->Set(ZrString("logicalPath"), ZrString(redirection));
    parameters->Set(ZrString("transactionThreshold"), number(transactionThreshold));
    parameters->Set(ZrString("memoryThreshold"), number(memoryThreshold));
    parameters->Set(ZrString("includeUserTransactions"), ZrString(includeUser != 0 ? "true" : "false"));
  }
  return MapStorageCode(result);
}

// ---- Replication

const char* ZrLocalAdmin::DataSafetyName(uint32_t scenario) { return ZrReplicationScenarioName(scenario); }

int ZrLocalAdmin::IsReplicationEnabled() {
  // Without a replicator switch the answer is 0, the same as for inactive replication.
  return switch_ != nullptr && switch_->IsReplicationActive() ? 1 : 0;
}

int ZrLocalAdmin::EnableReplication() {
  // A missing switch is returned without an event. Replication that is already on is likewise
  // returned silently below, while other negative results are reported as failures.
  if (switch_ == nullptr) return ERR_ZR_INTERNAL;
  int result = switch_->EnableReplication();
  if (result >= 0)
    ReportAction(kActionReplicationEnabled);
  else if (result != ERR_ZR_REPLICATION_ON)
    ReportFailure("Enable replication failed because", result);
  return result;
}

int ZrLocalAdmin::DisableReplication() {
  char text[64];
  // Disabling is refused unless the base runs with the force bit 0x2000 in its mode; without a
  // base it is refused as well. The refusal is dispatched as a failure before it is returned.
  if (base_ == nullptr || (base_->GetRunningMode() & kForceDisableReplication) == 0) {
    std::snprintf(text, sizeof text, "%sisable replication failed because", "D");
    ReportFailure(text, ERR_ZR_DISCONTINUED);
    return ERR_ZR_DISCONTINUED;
  }
  // Past the mode check, a missing switch counts as a failed forced disabling and is reported,
  // whereas EnableReplication returns the same code without an event.
  int result = switch_ != nullptr ? switch_->DisableReplication() : ERR_ZR_INTERNAL;
  if (result >= 0) {
    ReportAction(kActionReplicationDisabled);
  } else {
    std::snprintf(text, sizeof text, "%sisable replication failed because", "Force d");
    ReportFailure(text, result);
  }
  return result;
}

// Called after the switch has done its work, so the event shows the description and the
// modification stamps as they stand afterwards. Without a switch the two stamp numbers stay 0.
void ZrLocalAdmin::ReportAgent(const char* operation, const ZrReplicatorDesc& description, int result) {
  ZrDateTime stamp;
  uint32_t tid = 0, sid = 0;
  if (switch_ != nullptr) switch_->GetModificationStamps(stamp, tid, sid);
  const uint32_t flags = description.GetFlags();
  ZrReplicationEvent event(ZrString(operation), description.GetAgentName(), description.GetAgentId(), tid, sid,
                           result, 0, description.GetServerName(), description.GetBaseName(), flags,
                           description.GetReplicaId(),
                           ZrString(DataSafetyName(flags & ~ZR_SCENARIO_IGNORED_BITS)), 0, tid, sid,
                           Now());
  Dispatch(&event);
}

// Follows up two positive results of adding or changing an agent by updating the remembered
// reconnect server. 2682 is settled here and becomes 0; 7301 is passed on to the caller after the
// update, like any other result, which is returned untouched.
int ZrLocalAdmin::AgentWarnings(const ZrReplicatorDesc& description, int result) {
  const uint32_t flags = description.GetFlags();
  if (result == kReconnectChanged) {
    // With 0x10000 set the agent's server becomes the reconnect server; with it clear the
    // remembered name is emptied.
    SetReconnectServer((flags & kDefaultReconnect) != 0 ? description.GetServerName() : ZrString(""), 0);
    return 0;
  }
  if (result == kVersioningStarted) {
    const ZrString& current = GetReconnectServer();
    const bool thisDatabase = base_ != nullptr && Text(description.GetBaseName()) == Text(base_->GetLogicalName());
    if ((flags & kDefaultReconnect) != 0) {
      // The server is adopted only if no excluding bit is set, the name really differs and the
      // agent belongs to this database. If one of these fails, the remembered server stays as it
      // is.
      if ((flags & kNotReconnectBits) == 0 && Text(description.GetServerName()) != Text(current) && thisDatabase)
        SetReconnectServer(description.GetServerName(), 0);
    } else if (Text(description.GetServerName()) == Text(current)) {
      // The agent no longer claims the role but its server is still the remembered one, so the
      // name is cleared.
      SetReconnectServer(ZrString(""), 0);
    }
  }
  return result;
}

int ZrLocalAdmin::AddReplicationAgent(ZrReplicatorDesc& description, unsigned long flags) {
  if (switch_ == nullptr) return ERR_ZR_INTERNAL;
  int result = switch_->AddReplicationAgent(description, static_cast<uint32_t>(flags));
  // The event gets the raw result; AgentWarnings comes second because it may turn 2682 into 0,
  // which would hide the warning from listeners.
  ReportAgent("ZrLocalAdmin::AddReplicationAgent", description, result);
  return AgentWarnings(description, result);
}

int ZrLocalAdmin::ModReplicationAgent(ZrReplicatorDesc& description, unsigned long flags) {
  if (switch_ == nullptr) return ERR_ZR_INTERNAL;
  int result = switch_->ModReplicationAgent(description, static_cast<uint32_t>(flags));
  ReportAgent("ZrLocalAdmin::ModReplicationAgent", description, result);
  return AgentWarnings(description, result);
}

int ZrLocalAdmin::DelReplicationAgent(unsigned long agent, unsigned long force) {
  if (switch_ == nullptr) return ERR_ZR_INTERNAL;
  int result = switch_->DelReplicationAgent(static_cast<uint32_t>(agent), static_cast<uint32_t>(force));
  ZrDateTime stamp;
  uint32_t tid = 0, sid = 0;
  switch_->GetModificationStamps(stamp, tid, sid);
  // Only the agent's number is known here, so the names are empty and the flags 0; the text field
  // that carries the data safety name in ReportAgent tells whether the deletion was forced.
  ZrReplicationEvent event(ZrString("ZrLocalAdmin::DelReplicationAgent"), ZrString(""),
                           static_cast<uint32_t>(agent), tid, sid, result, 0, ZrString(""), ZrString(""), 0, 0,
                           ZrString(force != 0 ? "force" : ""), 0, tid, sid, Now());
  Dispatch(&event);
  // There is no description to take a new server from, so the remembered name is simply cleared
  // and the warning becomes success.
  if (result == kReconnectChanged) {
    SetReconnectServer(ZrString(""), 0);
    return 0;
  }
  return result;
}

int ZrLocalAdmin::GetReplicationAgent(unsigned long& agent, ZrReplicatorDesc& description) {
  if (switch_ == nullptr) return ERR_ZR_INTERNAL;
  // The switch works on a 32-bit number, so a local copy goes in and whatever it holds afterwards
  // is written back to the caller, also when the call failed.
  uint32_t id = static_cast<uint32_t>(agent);
  int result = switch_->GetReplicationAgent(id, description);
  agent = id;
  // For agents of type 6 the caller sees the mapped physical server name; the qualified form is
  // also produced but dropped.
  if (result >= 0 && description.GetType() == 6 && !description.GetServerName().IsEmpty()) {
    ZrString physical, qualified;
    _ZrBaseMapServerToPhysical(description.GetServerName(), physical, qualified);
    description.SetServerName(physical);
  }
  return result;
}

int ZrLocalAdmin::RestoreBackup(ZrRestoreDesc& description) {
  if (switch_ == nullptr) return ERR_ZR_INTERNAL;
  int result = switch_->RestoreBackup(description);
  // The negated code is compared as well, so replication being on counts as a failure for the
  // event even when it comes back with the opposite sign. The result itself is returned unchanged.
  if (result < 0 || result == -ERR_ZR_REPLICATION_ON) {
    ReportFailure("Restore backup failed because", result);
  } else {
    ZrRestoreActionEvent event;
    Dispatch(&event);
  }
  return result;
}

int ZrLocalAdmin::SwitchBackup(ZrString& medium, ZrString& name, unsigned short flag) {
  return switch_ != nullptr ? switch_->SwitchBackup(medium, name, flag) : ERR_ZR_INTERNAL;
}

int ZrLocalAdmin::SetFileSizeLimit(long data, long index) {
  if (switch_ == nullptr) return ERR_ZR_INTERNAL;
  int result = 0;
  // A limit of 0 leaves that file alone. If setting the data limit fails, the index file is not
  // touched.
  if (data != 0) {
    result = MapStorageCode(switch_->SetFileSizeLimit(static_cast<int32_t>(data)));
    if (result < 0) return result;
  }
  if (index == 0) return result;
  // The index file of the first index service, which the service hands out
  // as its storage status; trees kept in the data file share its limit.
  ZrIndexService* service = indexServices_ != nullptr ? indexServices_->GetService(0u) : nullptr;
  if (service == nullptr) return result;
  ZrIndexStatus* status = nullptr;
  const int found = service->GetStatus(nullptr, ZR_INDEX_STATUS_STORAGE, status, nullptr);
  // Takes ownership before the result is checked, so the status object is freed on every path out,
  // including a failed query. It must outlive the use of the file pointer read from it.
  std::unique_ptr<ZrIndexStatus> owned(status);
  if (found < 0) return MapStorageCode(found);
  auto* storage = dynamic_cast<ZrIndexStorageStatus*>(status);
  ADAM* file = storage != nullptr ? storage->file : nullptr;
  if (file == nullptr || file->GetBlkh() == nullptr) return result;
  ADAM* dataFile = switch_->GetDataFile();
  // The same block handle means that the index trees live in the data file. Applying the index
  // limit would then overwrite the data limit, so it is left out.
  if (dataFile != nullptr && dataFile->GetBlkh() == file->GetBlkh()) return result;
  // Held until the return, so the limit is set under the lock of the index file.
  ZrAutoSync sync(file->GetMtObj());
  return MapStorageCode(BlkSetFileSizeLimit(file->GetBlkh(), static_cast<int32_t>(index)));
}

int ZrLocalAdmin::SetModificationStamps(const ZrDateTime& modified, uint32_t transactionStamp,
                                        uint32_t storageStamp) {
  return switch_ != nullptr ? switch_->SetModificationStamps(modified, transactionStamp, storageStamp)
                            : ERR_ZR_INTERNAL;
}

// ---- Repair

int ZrLocalAdmin::MakeRepairResource(ZrTransactionResource*& resource, ZrBase* base, ZrObjectSpace* space) {
  // Cleared first, so that the caller has a null pointer after a refusal or a failed allocation.
  resource = nullptr;
  // With authorization enabled only the administrator's name passes; otherwise the check does not
  // apply.
  if (AuthorizationEnabled() && Text(userName_) != ZrAdministratorName()) return ERR_ZR_NO_RIGHT;
  resource = new (std::nothrow) ZrRepairTransactionResource(base != nullptr ? base : GetBase(), space);
  return resource != nullptr ? 0 : ERR_ZR_OUT_OF_MEMORY;
}

int ZrLocalAdmin::BeginRepairSession(ZrRepairSession*& session) {
  session = nullptr;
  if (AuthorizationEnabled() && Text(userName_) != ZrAdministratorName()) return ERR_ZR_NO_RIGHT;
  // Checked after the rights, so a user without them gets ERR_ZR_NO_RIGHT whether or not there is
  // a root block.
  if (GetRootBlock() == nullptr) return ERR_ZR_NOT_OPEN;
  session = new (std::nothrow) ZrRepairSession(this);
  return session != nullptr ? 0 : ERR_ZR_OUT_OF_MEMORY;
}

// Writes letters at positions 0 to 5 only where a bit is set. The caller must supply at least six
// characters, filled beforehand, since other positions keep their content and no terminator is
// added.
void ZrLocalAdmin::MarkDefectCode(uint32_t flags, char* code) {
  struct Mark {
    int position;
    uint32_t bit;
    char letter;
  };
  // The order matters where entries share a position, because a later match overwrites an earlier
  // one: flags 0x9000000 first put 'K' and then 'X' at position 0, leaving 'X'.
  static const Mark kMarks[] = {
      {0, 0x8000000, 'K'},  {0, 0x20000000, 'L'}, {0, 0x10000000, 'l'}, {0, 0x1000000, 'X'}, {0, 0x4000, 'c'},
      {1, 0x4000000, 'V'},  {1, 0x2000000, 'D'},  {2, 0x100000, 'C'},   {2, 0x400000, 'W'},  {2, 0x200000, 'n'},
      {2, 0x800000, 'V'},   {3, 0x80000000, 'C'}, {4, 0x40000000, 'M'}, {4, 0x200, 'b'},     {4, 0x100, 'B'},
      {5, 0x4, 'U'},        {5, 0x8, 'u'},        {5, 0x1, 'f'},        {5, 0x2, 'i'},
  };
  if (code == nullptr) return;
  for (const Mark& mark : kMarks)
    if ((flags & mark.bit) != 0) code[mark.position] = mark.letter;
}

// ---- Event log

int ZrLocalAdmin::TruncateFileLog() {
  if (eventLog_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  int result = eventLog_->Truncate();
  // Any non-zero result is reported, positive ones included, unlike the recovery calls, which
  // treat only negative codes as failures.
  if (result != 0) {
    ZrTextMessageEvent event(ZrString("in ZrLocalAdmin::TruncateFileLog"), result);
    Dispatch(&event);
  }
  return result;
}

// Direction 1 reads from the first entry, any other the current log
// session only; a non-zero count is the start stamp of the read instead.
int ZrLocalAdmin::ScanEventLog(int direction, const ZrDateTime& start, uint32_t include, uint32_t exclude, int kind,
                               uint32_t count, ZrDatabaseEventList* events) {
  if (kind != 1 && kind != 2) return ERR_ZR_INVALID_PARAMETER;
  // For direction -1 a missing or clean log means nothing to read: success, with the event list
  // untouched.
  if (direction == -1 && (eventLog_ == nullptr || eventLog_->IsClean() != 0)) return 0;
  // The count takes precedence over the direction: count 50 with direction 1 starts at 50, count 0
  // with direction 1 starts at 1, and count 0 with another direction starts at 0xFFFFFFFF.
  const unsigned long startStamp = count != 0 ? count : direction == 1 ? 1UL : 0xFFFFFFFFUL;
  // ReadEventLog needs a variable for this output; its value is not passed on.
  unsigned long highest = 0;
  return ReadEventLog(startStamp, start, ZrDateTime(), include, exclude, kind, highest, events);
}

int ZrLocalAdmin::CorruptedRecordLength(uint16_t length) {
  // The five lengths 0xFF00 to 0xFF04 are markers and not real sizes: 65282 gives -2099, while
  // 65279 and 65285 give 0.
  return length >= 65280 && length <= 65284 ? kCorruptedNoData : 0;
}
