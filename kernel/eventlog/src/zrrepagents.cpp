// The switch's agent configuration: adding, changing, removing and listing
// agents, switching replication on and off, the checks when replication
// starts, and the removal of an agent's stale replication log.
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <cstdio>
#include <new>
#include <string>

#include "ftrans.h"
#include "zrbase.h"
#include "zrbaseconfig.h"
#include "zrerrcodes.h"
#include "zrfilelog.h"
#include "zrrepldir.h"
#include "zrreplint.h"
#include "zrrepswitch.h"
#include "zrroot.h"
#include "zrtrares.h"

namespace {

const unsigned short kRunReadOnly = 0x1;
const unsigned short kRunIgnoreCorrupted = 0x2;
const unsigned short kRunForcing = 0x2000;
const unsigned short kRunMaintenance = 0x5000;
const unsigned short kOpenReadOnly = 0x1;
const unsigned short kOpenExclusive = 4;
// The oldest build whose files may switch replication on without agents.
const uint32_t kNeededBuild = 0x8002003E;
const uint32_t kDisableOnly = 0x40000000;

// Gives the mode that AddReplicationAgent passes to the new agent's Init: type 5 becomes 0x4, type
// 6 becomes 0x2, and other types, 4 included, become 0.
uint32_t ModeOfType(uint32_t type) {
  if (type == 5) return 0x4;
  if (type == 6) return 0x2;
  return 0;
}

// A flag of the database's configuration section, else the top level.
bool DatabaseFlag(const ZrBase* base, const char* key) {
  return ZrDatabaseConfigFlag(base != nullptr ? base->GetLogicalName() : ZrString(), key);
}

}  // namespace

// Agent logs lie beside a database that is a file and inside one that is a directory. Backslashes
// are turned first so that one search for the slash is enough: "data\main\base" as a file gives
// "data/main", "base" alone gives ".", and "/base" gives "/" instead of an empty name.
std::string ZrReplicationLogDirectory(const std::string& physicalName, bool isDirectory) {
  std::string directory = physicalName;
  for (char& c : directory)
    if (c == '\\') c = '/';
  if (!isDirectory) {
    const size_t slash = directory.rfind('/');
    if (slash == std::string::npos) return ".";
    directory = slash == 0 ? std::string("/") : directory.substr(0, slash);
  }
  // A trailing slash is dropped, but a lone "/" must stay, because it would become empty
  // otherwise.
  if (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  return directory;
}

std::string ZrReplicationLogPath(const std::string& directory, const std::string& name) {
  // A slash is added only when the directory does not end in one, so "/" and "log" give "/log" and
  // "data" and "log" give "data/log".
  return (!directory.empty() && directory.back() == '/' ? directory : directory + "/") + name;
}

bool ZrDatabaseConfigFlag(const ZrString& logicalName, const char* key) {
  unsigned short value = 0;
  const char* path[] = {"databases", zrbasecfg::Text(logicalName), nullptr};
  // The database's own section is asked first, and a flag found there ends the search even with
  // the value 0. A database can therefore switch off what the top level switches on. A flag found
  // in neither place counts as off.
  if (zrbasecfg::GetFlag(key, path, value) || zrbasecfg::GetFlag(key, nullptr, value)) return value != 0;
  return false;
}

// Finds the replication log of one agent: "replication_*_" and the agent id.
class ZrReplicationLogFinder {
 public:
  explicit ZrReplicationLogFinder(uint32_t agentId) {
    // Sixteen characters hold the longest 32-bit id, ten digits, with its terminator.
    char id[16];
    std::snprintf(id, sizeof id, "%lu", static_cast<unsigned long>(agentId));
    pattern_ = std::string("replication_*_") + id;
  }
  // The path of the first match in the directory; false without one.
  bool Find(const std::string& directory, std::string& path) const {
    DIR* listing = opendir(directory.c_str());
    if (listing == nullptr) return false;
    bool found = false;
    while (dirent* entry = readdir(listing)) {
      // The pattern has to match the whole name, and the underscore before the id keeps agents
      // apart: for agent 2 the name "replication_x_12" does not match, while "replication_x_2"
      // does. With several matches the listing's order decides which one is taken.
      if (fnmatch(pattern_.c_str(), entry->d_name, 0) == 0) {
        path = ZrReplicationLogPath(directory, entry->d_name);
        found = true;
        break;
      }
    }
    closedir(listing);
    return found;
  }

 private:
  std::string pattern_;
};

void ZrReplicatorSwitch::SetDirectory(ZrReplicatorDirectory* directory) {
  // The switch owns its directory. Setting the same pointer again must not delete it, as it would
  // then keep a dangling one.
  if (directory_ != directory) delete directory_;
  directory_ = directory;
}

// A directory makes the agent in its own way when there is one; the factory is the fallback.
// Callers treat a null agent as failure and use result for the reason only when it is negative.
ZrReplicatorInterface* ZrReplicatorSwitch::MakeAgent(const ZrString& agentName, int& result) {
  if (directory_ != nullptr) return directory_->MakeAgent(agentName, result);
  return ZrReplicatorAgentFactory::CreateAgent(agentName, result);
}

int ZrReplicatorSwitch::SetReplicationFlag(int set) {
  if (rootBlock_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  FileTransactionManager* manager = GetInternalTransaction();
  ZrTransactionResource* resource = CurrentResource();
  // A transaction is begun and committed here only when none is open. At a level above 0 the
  // change joins the caller's transaction, whose commit or abort decides about it.
  const bool own = manager != nullptr && manager->GetTransactionLevel() == 0;
  int result = 0;
  if (own) {
    result = manager->Begin(resource, 0, 0);
    // A positive result of Begin is no failure and must not reach the caller as one.
    if (result > 0) result = 0;
  }
  if (result < 0) return result;
  // The present flags are read first and passed along, so that only the replication bit differs in
  // the new word.
  const uint16_t flags = rootBlock_->GetFlags();
  rootBlock_->SetFlags(static_cast<uint16_t>(set != 0 ? flags | ZR_RB_REPLICATION : flags & ~ZR_RB_REPLICATION));
  rootBlock_->SetChanged();
  if (own) result = manager->Commit(resource, 0, 0);
  return result;
}

// Decides whether replication may run in the present mode and, if so, opens the multiplexer. With
// starting set the checks run although replication is still off; otherwise a switch that does not
// replicate passes at once. A refusal for a read-only run or a replica also clears replicating_.
int ZrReplicatorSwitch::CheckReplicaState(int starting) {
  if (starting == 0 && replicating_ == 0) return 0;
  ZrBase* base = GetBase();
  const unsigned short running = base != nullptr ? base->GetRunningMode() : 0;
  const unsigned short open = base != nullptr ? base->GetOpenMode() : 0;
  const bool enabled = directory_ != nullptr && directory_->HasEnabledDescriptor() != 0;
  // A read-only run cannot log changes for agents. It passes when no descriptor is enabled, or
  // when corruption is ignored both by the running mode and by the configuration; the forcing bit
  // skips this whole branch.
  if ((running & kRunReadOnly) != 0 && (running & kRunForcing) == 0) {
    replicating_ = 0;
    if (!enabled) return 0;
    if ((running & kRunIgnoreCorrupted) != 0 && DatabaseFlag(base, "ignoreCorruptedRootBlock")) return 0;
    return ZR_REPL_REPLICATING;
  }
  // These modes pass without a runtime or a multiplexer being made, so a result of 0 does not
  // prove that multiplexer_ exists. AddReplicationAgent tests for that separately. The maintenance
  // mode is compared as a whole word, so 0x5002 does not count as 0x5000.
  if ((open & kOpenReadOnly) != 0 || (running & kRunForcing) != 0 || running == kRunMaintenance) return 0;
  if (enabled && DatabaseFlag(base, "isReplicaDb")) {
    replicating_ = 0;
    return ZR_REPL_IS_REPLICA;
  }
  if (runtime_ == nullptr) runtime_ = new ZrRBRuntime(this);
  if (multiplexer_ == nullptr) multiplexer_ = new ZrDirectoryMultiplexer(this, directory_);
  // The agents are opened at the position where the runtime stands, together with both time
  // stamps, because the receiving inlet compares all of these with its own.
  const int result = multiplexer_->Init(this, nullptr, runtime_->GetTid(), runtime_->GetSid(), GetCreationTime(),
                                        rootBlock_ != nullptr ? rootBlock_->GetModificationTime() : ZrDateTime::Null(),
                                        starting != 0 ? 1 : 0, 0);
  if (result < 0) replicating_ = 0;
  return result;
}

// Removes at most one log, the first that the finder meets. A result of 0 also covers the cases
// where nothing is deleted: the agent is still in the multiplexer, the database has no physical
// name, no log matches, or there is no log manager.
int ZrReplicatorSwitch::DeleteReplicationLog(uint32_t agentId) {
  int index = -1;
  if (multiplexer_ != nullptr && multiplexer_->FindEntry(agentId, index) == 0) return 0;
  ZrBase* base = GetBase();
  if (base == nullptr || base->GetPhysicalName().IsEmpty()) return 0;
  const std::string physical = zrbasecfg::Text(base->GetPhysicalName());
  struct stat info;
  // When stat fails the name is treated as that of a file, so the search goes to its parent
  // directory.
  const bool isDirectory = stat(physical.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  const std::string directory = ZrReplicationLogDirectory(physical, isDirectory);
  std::string path;
  if (!ZrReplicationLogFinder(agentId).Find(directory, path)) return 0;
  ZrFileLogMgr* logs = ZrBase::ZARN() != nullptr ? ZrBase::ZARN()->GetFileLogMgr() : nullptr;
  if (logs == nullptr) return 0;
  // The agents open their logs by directory, with the physical name as key.
  return logs->DeleteFileLog(ZrString(path.c_str()), base->GetPhysicalName(), ZrFileLogMgr::kDirectoryKind);
}

// The steps are ordered so that the cheap refusals come before anything is changed, and the
// descriptor is stored last, after the agent has been opened. Types below 4 only configure an
// agent and are refused while replication runs.
int ZrReplicatorSwitch::AddReplicationAgent(ZrReplicatorDesc& descriptor, uint32_t type) {
  if (directory_ == nullptr) return ZR_REPL_NO_DIRECTORY;
  if (replicating_ != 0 && type < 4) return ZR_REPL_REPLICATING;
  // 2. Type 4 and above switch replication on.
  if (type >= 4 && replicating_ == 0) {
    const int checked = CheckReplicaState(1);
    if (checked < 0) return checked;
    // CheckReplicaState can pass without making a multiplexer, for example in a read-only opened
    // database. Replication cannot be switched on then.
    if (multiplexer_ == nullptr) return ZR_REPL_NOT_ALLOWED;
    rootBlock_->SetFlags(static_cast<uint16_t>(rootBlock_->GetFlags() | ZR_RB_REPLICATION));
    rootBlock_->SetChanged();
  }
  // 3. The agent proves that its module loads.
  int result = 0;
  ZrReplicatorInterface* agent = MakeAgent(descriptor.GetAgentName(), result);
  if (agent == nullptr) return result < 0 ? result : ERR_ZR_COULD_NOT_LOAD_MODULE;
  // 4. The new id; the log of the id handed out before is stale only when
  // no configured agent carries it.
  const uint32_t id = directory_->NextAgentId(result);
  if (result < 0) {
    ZrDeleteAgent(agent);
    return result;
  }
  descriptor.SetAgentId(id);
  // With a new id of 7 the log of agent 6 is removed unless a descriptor still carries 6. Id 1 has
  // no predecessor to look for.
  if (id > 1 && directory_->HasDescriptorWithId(id - 1) == 0) DeleteReplicationLog(id - 1);
  int warning = 0;
  int index = -1;
  ZrReplicatorDesc* entryCopy = nullptr;  // the multiplexer's
  bool setHere = false;
  // 5. A running replication takes the agent at once.
  if (replicating_ != 0 || type >= 4) {
    if (multiplexer_ == nullptr) multiplexer_ = new ZrDirectoryMultiplexer(this, directory_);
    // Remembers that this call switched replication on, so that a failure below switches off only
    // what it started itself.
    setHere = replicating_ == 0;
    replicating_ = 1;
    // The multiplexer gets a copy of its own because the caller's descriptor may end before the
    // entry does.
    entryCopy = new ZrReplicatorDesc(descriptor);
    index = multiplexer_->AddEntry(entryCopy, agent);
    const int opened = agent->Init(this, entryCopy, runtime_ != nullptr ? runtime_->GetTid() : 0,
                                   runtime_ != nullptr ? runtime_->GetSid() : 0, GetCreationTime(),
                                   rootBlock_->GetModificationTime(), ModeOfType(type), 0);
    if (opened > 0) warning = opened;
    if (opened < 0) {
      // Removing the entry also ends the use of entryCopy, which is why pointer and index are
      // reset together; step 6 then has nothing to update.
      multiplexer_->RemoveEntry(index, 0);
      index = -1;
      entryCopy = nullptr;
      if (setHere) replicating_ = 0;
      result = opened;
    }
    // The agent went to the multiplexer with AddEntry, so the pointer is cleared to keep the
    // ZrDeleteAgent at the end from deleting it a second time. An agent made only to test its
    // module is still set there and is deleted.
    agent = nullptr;
  }
  // 6. The descriptor joins the directory.
  if (result >= 0) {
    descriptor.SetLogNumber(0);
    const int added = directory_->AddDescriptor(descriptor);
    if (added < 0) {
      result = added;
      // An agent that is already open but could not be stored is taken out again, or it would run
      // without a descriptor in the directory.
      if (index >= 0) multiplexer_->RemoveEntry(index, 1);
      if (setHere) replicating_ = 0;
    } else {
      // The entry keeps the stored values (log number 0, the default target).
      if (index >= 0) *entryCopy = descriptor;
      // The warning from opening the agent has precedence; one from the directory is reported only
      // when opening gave none.
      if (added > 0 && warning == 0) warning = added;
    }
  }
  // 7. The next replicated change sends a modification stamp.
  if (result >= 0) flags_ &= ~kStampWritten;
  ZrDeleteAgent(agent);
  return result < 0 ? result : warning;
}

// While replication runs, types 2 and 3 can change only agents that are not active, and type 4 or
// above is needed for an active one. The directory is changed last, so a failed restart of the
// agent leaves the stored descriptor as it was.
int ZrReplicatorSwitch::ModReplicationAgent(ZrReplicatorDesc& descriptor, uint32_t type) {
  if (directory_ == nullptr) return ZR_REPL_NO_DIRECTORY;
  if (replicating_ != 0 && type < 2) return ZR_REPL_REPLICATING;
  int result = 0;
  int warning = 0;
  if (replicating_ != 0) {
    int stored = -1;
    // An unknown id has to fail here, before a running entry is touched; the position found is not
    // used further.
    result = directory_->FindDescriptor(descriptor.GetAgentId(), stored);
    if (result < 0) return result;
    int index = -1;
    if (multiplexer_ != nullptr && multiplexer_->FindEntry(descriptor.GetAgentId(), index) == 0 &&
        multiplexer_->IsEntryActive(index) != 0) {
      if (type < 4) return ZR_REPL_REPLICATING;
      result = multiplexer_->ReinitEntry(index, descriptor);
      if (result < 0) return result;
      warning = result;
    }
  } else {
    // The agent is made only to show that the module named in the descriptor can be loaded, and is
    // deleted at once.
    ZrReplicatorInterface* agent = MakeAgent(descriptor.GetAgentName(), result);
    if (agent == nullptr) return result < 0 ? result : ERR_ZR_COULD_NOT_LOAD_MODULE;
    ZrDeleteAgent(agent);
  }
  result = directory_->ModDescriptor(descriptor, 1);
  if (result < 0) return result;
  return warning != 0 ? warning : result;
}

// The entry leaves the multiplexer before its descriptor leaves the directory, so no running agent
// is left without one. As with a change, an active agent needs type 4 or above while replication
// runs.
int ZrReplicatorSwitch::DelReplicationAgent(uint32_t agentId, uint32_t type) {
  if (directory_ == nullptr) return ZR_REPL_NO_DIRECTORY;
  if (replicating_ != 0 && type < 2) return ZR_REPL_REPLICATING;
  int notify = 1;
  if (replicating_ != 0 && multiplexer_ != nullptr) {
    int index = -1;
    if (multiplexer_->FindEntry(agentId, index) == 0) {
      if (multiplexer_->IsEntryActive(index) != 0) {
        if (type < 4) return ZR_REPL_REPLICATING;
        // What RemoveEntry answers for an active agent is passed on to DeleteDescriptor in place
        // of the default 1.
        notify = multiplexer_->RemoveEntry(index, 1);
      } else {
        multiplexer_->RemoveEntry(index, 0);
      }
    }
  }
  const int result = directory_->DeleteDescriptor(agentId, notify);
  if (result >= 0 && directory_->GetCount() == 0) flags_ |= kAgentRemoved;
  return result;
}

// Reads one descriptor and moves index to the next position: starting with 0, a caller gets
// position 0 and the index 1, and repeats until an error comes. The index 0xFFFFFFFF asks for the
// agent id in the descriptor instead of a position.
int ZrReplicatorSwitch::GetReplicationAgent(uint32_t& index, ZrReplicatorDesc& descriptor) {
  if (directory_ == nullptr) return ZR_REPL_NO_DIRECTORY;
  auto* status = dynamic_cast<ZrReplicatorStatus*>(&descriptor);
  int at = static_cast<int>(index);
  if (index == 0xFFFFFFFFu) {
    // A status object whose id is unknown gets a second chance by base and server name among the
    // multiplexer's entries, whose id then leads back to the stored descriptor.
    if (directory_->FindDescriptor(descriptor.GetAgentId(), at) < 0 && status != nullptr && multiplexer_ != nullptr) {
      int entry = -1;
      if (multiplexer_->FindEntryByNames(descriptor.GetBaseName(), descriptor.GetServerName(), entry) == 0 &&
          multiplexer_->GetEntry(entry)->descriptor != nullptr)
        directory_->FindDescriptor(multiplexer_->GetEntry(entry)->descriptor->GetAgentId(), at);
    }
  }
  ZrReplicatorDesc* stored = nullptr;
  int result = directory_->GetDescriptor(at, stored);
  if (result < 0) return result;
  if (status != nullptr) {
    // The status keeps its own parameter set.
    status->SetAgentId(stored->GetAgentId());
    status->SetFlags(stored->GetFlags());
    status->SetLogNumber(stored->GetLogNumber());
    status->SetAgentName(stored->GetAgentName());
    status->SetServerName(stored->GetServerName());
    status->SetBaseName(stored->GetBaseName());
    int entry = -1;
    if (replicating_ != 0 && multiplexer_ != nullptr && multiplexer_->FindEntry(stored->GetAgentId(), entry) == 0 &&
        multiplexer_->IsEntryActive(entry) != 0 && multiplexer_->GetEntryAgent(entry) != nullptr) {
      // An active agent reports its live state over the stored values just copied, so the copying
      // has to come first.
      result = multiplexer_->GetEntryAgent(entry)->GetUserState(status, status->GetParameters());
    } else if ((status->GetFlags() & 0xF0000000u) == 0) {
      // An agent that is not running is marked only when its top four flag bits are all clear:
      // 0x00000003 becomes 0x40000003, while 0x10000003 stays as it is. The mark goes into the
      // caller's status, not into the directory.
      status->SetFlags(status->GetFlags() | kDisableOnly);
    }
  } else {
    descriptor = *stored;
  }
  if (result >= 0) index = static_cast<uint32_t>(at + 1);
  return result;
}

// The state check opens the multiplexer and can refuse, so it runs before the flag is stored. Only
// a stored flag sets replicating_, so changes are not treated as replicated before that.
int ZrReplicatorSwitch::EnableReplication() {
  if (directory_ == nullptr) return ZR_REPL_NO_DIRECTORY;
  if (directory_->GetCount() == 0 && rootBlock_ != nullptr && rootBlock_->GetNeededBuild() < kNeededBuild)
    return ZR_REPL_NOT_ALLOWED;
  if (replicating_ != 0) return ZR_REPL_REPLICATING;
  int result = CheckReplicaState(1);
  if (result < 0) return result;
  result = SetReplicationFlag(1);
  if (result >= 0) replicating_ = 1;
  return result;
}

int ZrReplicatorSwitch::DisableReplication() {
  ZrBase* base = GetBase();
  const unsigned short running = base != nullptr ? base->GetRunningMode() : 0;
  const unsigned short open = base != nullptr ? base->GetOpenMode() : 0;
  // The forcing mode allows this call with replication not running, but the root block must carry
  // the replication flag in either case.
  if ((replicating_ == 0 && (running & kRunForcing) == 0) || rootBlock_ == nullptr ||
      (rootBlock_->GetFlags() & ZR_RB_REPLICATION) == 0)
    return ZR_REPL_NOT_REPLICATING;
  // With agents configured, the database must be open in exactly the exclusive mode.
  if (directory_ != nullptr && directory_->GetCount() > 0 && open != kOpenExclusive) return ZR_REPL_NOT_ALLOWED;
  replicating_ = 0;
  if (multiplexer_ != nullptr) multiplexer_->Deinit();
  delete multiplexer_;
  multiplexer_ = nullptr;
  const int result = directory_ != nullptr ? directory_->DisableAll() : 0;
  if (result >= 0) return result;
  SetReplicationFlag(0);
  return result;
}
