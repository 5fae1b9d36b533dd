// The main server's preparations before its first client: loading the
// class-factory modules that the configuration names, so that the schemas
// of their factories are known to the runtime, and opening dictionaries
// ahead of the clients that need them; and the external backups that
// internal client processes keep running.
#include <cstdio>
#include <vector>

#include "zrassoc.h"
#include "zrbase.h"
#include "zrclassdict.h"
#include "zrconfig.h"
#include "zrconsole.h"
#include "zrdbmgr.h"
#include "zrerrcodes.h"
#include "zrinternalclient.h"
#include "zrcommserver.h"
#include "zrmainserver.h"
#include "zrmodule.h"
#include "zrroot.h"

namespace {

const int kFactoryModuleLoadFailed = -7301;

// The factories of a loaded module serve for the rest of the process: its
// handle is kept, never unloaded.
std::vector<ZrModuleHandle*>& LoadedFactoryModules() {
  // The vector is allocated once, on the first call, and never deleted, so no destructor runs over
  // the handles while the process exits.
  static auto* loaded = new std::vector<ZrModuleHandle*>;
  return *loaded;
}

}  // namespace

// Without a root, a configuration or a factoryModules entry there is nothing to do and the result
// is 0. The first module that cannot be loaded ends the method: modules loaded before it stay
// loaded, but no schema is added and the option of step 4 is not set.
int ZrMainServer::LoadFactoryModule() {
  ZrRoot* root = ZrBase::ZARN();
  ZrConfig* config = root != nullptr ? root->GetConfig() : nullptr;
  if (config == nullptr) return 0;
  // Step 1.
  const ZrString section[] = {ZrString("servers"), ZrString("zrserver"), ZrString()};
  ZrString list;
  if (config->Get(ZrString("factoryModules"), list, section) != 0) return 0;
  // Step 2: empty items are skipped, items are trimmed.
  ZrString item;
  // The split position lives outside the loop, because each call of ZrSplitList goes on from where
  // the last one stopped.
  unsigned short position = 0;
  while (ZrSplitList(list, item, ZrString(","), position) == 0) {
    if (item.IsEmpty()) continue;
    const ZrString moduleSection[] = {ZrString("servers"), ZrString("zrserver"), ZrString("factoryModule"), item,
                                      ZrString()};
    ZrString file;
    // The item is both the name of a configuration section and the fallback file name. For an item
    // "geo" the entry "name" under servers, zrserver, factoryModule, geo is used if it has text;
    // otherwise "geo" itself is loaded.
    if (config->Get(ZrString("name"), file, moduleSection) != 0 || file.IsEmpty()) file = item;
    ZrModuleHandle* handle = nullptr;
    if (ZrDynamicLoader::LoadModule(file.StrGet(), 0, handle) != 0) return kFactoryModuleLoadFailed;
    LoadedFactoryModules().push_back(handle);
  }
  // Step 3: every association of the process, not only the new ones.
  for (ZrAssoc* assoc = ZrAssoc::GetFirstAssoc(); assoc != nullptr; assoc = assoc->GetNext()) {
    const ZrString* schema = assoc->GetSchemaName();
    if (schema == nullptr || schema->IsEmpty() || root == nullptr) continue;
    // The call gets a local string, not the one the association points to.
    ZrString name = *schema;
    root->AddSchemaWithLoadedFactory(name);
  }
  // Step 4.
  return config->Set(ZrString("checkDictNewerFactory"), static_cast<unsigned short>(1), nullptr);
}

// The caller may read the dictionary pointer whatever the result, since it is nulled first. A
// failure is written to the console and returned; it stops nothing here.
int ZrMainServer::PreloadDictionary(const ZrString& name, ZrClassDict*& dictionary) {
  dictionary = nullptr;
  const int result = table_ != nullptr ? table_->OpenDictionary(name, dictionary) : ERR_ZR_NOT_INITIALISED;
  // Names too long for the buffer are cut by snprintf. That also cuts the closing newline, as it
  // stands at the end of the text.
  char line[600];
  if (result != 0)
    std::snprintf(line, sizeof line, "PreLoad %s: Error %d from %s\n", name.StrGet(), result, "GetDictionary");
  else
    std::snprintf(line, sizeof line, "Dictionary:'%s' is preloaded\n", name.StrGet());
  if (console_ != nullptr) *console_ << line;
  return result;
}

// ---- External backups through internal clients

namespace {

const int kBackupAlreadyRunning = -2065;
// The same value stands in zrinternalclient.cpp, so EndExternalBackup gives one code whether no
// client is found or the client found has no base.
const int kNoExternalBackup = -2066;
const int kNoVersioningClient = -2002;

}  // namespace

// Takes no lock itself. Its callers hold the server's critical section, so that the slots do not
// change between the search and the use of the client.
int ZrMainServer::FindExternalBackupClient(ZrBase* base, const ZrString& name, ZrExternalBackupClient*& client) {
  client = nullptr;
  for (ZrProcess* process : slots_) {
    if (process == nullptr || process->GetType() != ZR_PROCESS_EXTERNAL_BACKUP) continue;
    auto* candidate = static_cast<ZrExternalBackupClient*>(process);
    // The test for a null base matters: a client that has no base would otherwise match a caller
    // that passes none. Such callers are matched by name alone.
    if ((base != nullptr && candidate->GetBase() == base) || candidate->UsesDatabase(name) != 0) {
      client = candidate;
      return 0;
    }
  }
  return kNoExternalBackup;
}

int ZrMainServer::BeginExternalBackup(ZrBase* base, const ZrString& name, ZrString& directory, ZrString& file) {
  EnterCS("BeginExternalBackup");
  ZrExternalBackupClient* client = nullptr;
  int result = kBackupAlreadyRunning;
  if (FindExternalBackupClient(base, name, client) != 0) {
    // This code stands if no slot can be had for a new client.
    result = kNoExternalBackup;
    client = static_cast<ZrExternalBackupClient*>(FindNewSlot(nullptr, ZR_PROCESS_EXTERNAL_BACKUP));
    if (client != nullptr) {
      result = client->Begin(base, name, directory, file);
      // The client is of use only while its backup runs, so a failed Begin ends its process at
      // once.
      if (result < 0) KillProcess(client->GetPID());
    }
  }
  LeaveCS("BeginExternalBackup");
  return result;
}

int ZrMainServer::EndExternalBackup(ZrBase* base, const ZrString& name) {
  EnterCS("EndExternalBackup");
  ZrExternalBackupClient* client = nullptr;
  int result = FindExternalBackupClient(base, name, client);
  if (result == 0) {
    // The client's own work, not that of the requesting client's process.
    ZrProcess*& current = ZrGetCurrentProcess();
    ZrProcess* previous = current;
    current = nullptr;
    result = client->End();
    // After a failed End the client keeps its slot, so a later call can find it and try again.
    if (result >= 0) KillProcess(client->GetPID());
    current = previous;
  }
  LeaveCS("EndExternalBackup");
  return result;
}

// Answers from the slots alone: a client serving this database counts as a running backup, and the
// kernel is not asked.
int ZrMainServer::IsExternalBackupRunning(ZrBase* base, const ZrString& name) {
  EnterCS("IsExternalBackupRunning");
  ZrExternalBackupClient* client = nullptr;
  const int found = FindExternalBackupClient(base, name, client);
  LeaveCS("IsExternalBackupRunning");
  if (found == 0) return 1;
  return found == kNoExternalBackup ? 0 : found;
}

int ZrMainServer::FindOVClient(const ZrString& name, ZrOVClientImpl*& client) {
  client = nullptr;
  for (ZrProcess* process : slots_) {
    if (process == nullptr || process->GetType() != ZR_PROCESS_ONLINE_VERSIONING) continue;
    auto* candidate = static_cast<ZrOVClientImpl*>(process);
    // This test also matches a client whose opening was given back already, because it remembers
    // the name it served.
    if (candidate->UsesDatabase(name) != 0) {
      client = candidate;
      return 0;
    }
  }
  return kNoVersioningClient;
}

int ZrMainServer::BeginOnlineVersioning(ZrReplicaInterface* replica, ZrOVClient*& client) {
  EnterCS("BeginOnlineVersioning");
  auto* made = static_cast<ZrOVClientImpl*>(FindNewSlot(nullptr, ZR_PROCESS_ONLINE_VERSIONING));
  client = made;
  int result = 0;
  if (made != nullptr) {
    // The stack size has to be known before Begin.
    made->SetStackSize(stackSize_);
    result = made->Begin(replica);
    if (result < 0) {
      // The replica is dropped before the kill, because the client's destructor runs Stop, which
      // would otherwise still reach into the replica of a caller whose call has failed.
      made->SetReplica(nullptr);
      KillProcess(made->GetPID());
      client = nullptr;
    }
  }
  LeaveCS("BeginOnlineVersioning");
  return result;
}

int ZrMainServer::EndOnlineVersioning(const ZrString& name) {
  EnterCS("EndOnlineVersioning");
  ZrOVClientImpl* client = nullptr;
  int result = FindOVClient(name, client);
  if (result == 0) {
    // End waits for the client's versioning work before it closes the database, so this call can
    // last as long as that work does.
    result = client->End();
    if (result >= 0) KillProcess(client->GetPID());
  }
  LeaveCS("EndOnlineVersioning");
  return result;
}
