// Loadable modules and the process module manager over the foundation's
// dynamic loader, and the kernel's exports that reach modules. Finding,
// creating and registering modules runs under critical section 0 of the
// process thread manager; Load and Unload take no lock themselves.
#include "zrloadmod.h"

#include <atomic>
#include <cstring>
#include <new>

#include "zragentname.h"
#include "zrbase.h"
#include "zrchecker.h"
#include "zrconfiglookup.h"
#include "zrerrcodes.h"
#include "zrmodule.h"
#include "zrroot.h"
#include "zrthrmgr.h"

namespace {

// The no-checks marker: stands where ZrInitDll would, does nothing.
int NoChecksMarker(int, int) { return 0; }

// Turns a null text pointer into "", so the strcmp calls and the loader calls below get a readable
// string even from a ZrString without text.
const char* Text(const ZrString& s) { return s.StrGet() != nullptr ? s.StrGet() : ""; }

ZrDllManager* Manager() { return ZrBase::ZARN() != nullptr ? ZrBase::ZARN()->GetDllMgr() : nullptr; }

ZrThreadMgr* ProcessLocks() { return ZrRoot::ThreadMgr(); }

}  // namespace

// ---- Loader checks

int32_t ZrLoaderCheckFlags(const char* value) {
  // The sign is part of each word and the words are looked for anywhere in the value, so
  // separators do not matter: "+ifc,-build" gives ZR_LOADER_CHECK_IFC | ZR_LOADER_WAIVE_BUILD,
  // while "ifc" without a sign gives 0. A value with both "+ifc" and "-ifc" sets both flags;
  // nothing here lets one cancel the other.
  static const struct {
    const char* word;
    int32_t flag;
  } words[] = {{"+ifc", ZR_LOADER_CHECK_IFC},     {"+build", ZR_LOADER_CHECK_BUILD},
               {"+hotfix", ZR_LOADER_CHECK_HOTFIX}, {"-ifc", ZR_LOADER_WAIVE_IFC},
               {"-build", ZR_LOADER_WAIVE_BUILD},   {"-hotfix", ZR_LOADER_WAIVE_HOTFIX}};
  int32_t flags = 0;
  if (value == nullptr) return flags;
  for (const auto& w : words) {
    if (std::strstr(value, w.word) != nullptr) flags |= w.flag;
  }
  return flags;
}

// The static initializer runs on the first call, and C++ makes other threads that arrive meanwhile
// wait for it. Without a configuration, or when the lookup fails, the answer is 0 and stays 0, so
// a setting changed later is not seen.
int32_t ZrGetLoaderCheckFlags() {
  // Read once for the life of the process.
  static const int32_t flags = [] {
    ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1));
    if (config == nullptr) return int32_t{0};
    char buffer[1025] = "";
    const char* value = buffer;
    const char* debug[] = {"debug", nullptr};
    if (config->Get("loaderChecks", value, debug) != 0) return int32_t{0};
    return ZrLoaderCheckFlags(buffer);
  }();
  return flags;
}

// ---- ZrLoadableModule

ZrLoadableModule::ZrLoadableModule(const ZrString& name) : name_(name) {}

// A non-zero noChecks is remembered only as the marker in initEntry_; there is no separate field.
// Code that writes initEntry_ must therefore leave the marker in place, or the module would be
// checked at its next load.
ZrLoadableModule::ZrLoadableModule(const ZrString& name, unsigned short noChecks) : name_(name) {
  if (noChecks != 0) initEntry_ = NoChecksMarker;
}

ZrLoadableModule::~ZrLoadableModule() = default;

bool ZrLoadableModule::HasNoChecks() const { return initEntry_ == NoChecksMarker; }

// Only the first load does the work: loader, ZrCheckDll, then ZrInitDll. The count becomes 1 at
// the very end, so a refused module still counts as not loaded. Further loads just count: Load,
// Load, Unload, Unload takes count_ through 1, 2, 1, 0, and the last step alone unloads.
int ZrLoadableModule::Load(int flags) {
  if (count_ != 0) {
    ++count_;
    return 0;
  }
  int result = ZrDynamicLoader::LoadModule(Text(name_), flags, handle_);
  if (result != 0) return result;
  if (!HasNoChecks()) {
    void* entry = nullptr;
    // ZrCheckDll is required unless the module has the marker, while ZrInitDll further down is
    // optional. A lookup that succeeds with a null address is refused like a failed one, since the
    // next step calls through it.
    if (GetEntry("ZrCheckDll", entry) != 0 || entry == nullptr) {
      ZrDynamicLoader::UnloadModule(handle_);
      return ERR_ZR_MODULE_NO_CHECK;
    }
    result = reinterpret_cast<ZrCheckDllEntry>(entry)(ZrGetLoaderCheckFlags());
    if (result != 0) {
      ZrDynamicLoader::UnloadModule(handle_);
      return result;
    }
    if (GetEntry("ZrInitDll", entry) == 0 && entry != nullptr) {
      initEntry_ = reinterpret_cast<ZrInitDllEntry>(entry);
      // The init entry gets 1 as its first argument on load and 0 from Unload, so one function
      // serves both ends of the module's life.
      result = initEntry_(1, 0);
      if (result < 0) {
        // Forgets the entry before its module goes, so no later Unload can call into code that is
        // no longer mapped.
        initEntry_ = nullptr;
        ZrDynamicLoader::UnloadModule(handle_);
      }
      if (result != 0) return result;
    }
  }
  count_ = 1;
  return 0;
}

// Only the call that finds a count of 1 goes on to the loader; with other holders left it just
// gives back one reference and returns 0.
int ZrLoadableModule::Unload() {
  int32_t before = count_;
  --count_;
  if (before != 1) return 0;
  // The closing call must come before UnloadModule, because the function lies inside the module.
  // The pointer is then cleared, and the next Load resolves it again, as the module may land at
  // another address. The no-checks marker is neither called nor cleared, so that choice survives a
  // reload.
  if (initEntry_ != nullptr && !HasNoChecks()) {
    initEntry_(0, 0);
    initEntry_ = nullptr;
  }
  if (handle_ == nullptr) return ERR_ZR_MODULE_HANDLE_INVALID;
  return ZrDynamicLoader::UnloadModule(handle_);
}

int ZrLoadableModule::GetEntry(const char* name, void*& entry) {
  return ZrDynamicLoader::GetEntryPoint(name, handle_, entry);
}

// ---- ZrDllManager

ZrDllManager::ZrDllManager() = default;

// Whatever references are still held, setting the count to 1 makes a single Unload do the real
// unloading. The module object is deleted after that, since Unload needs its handle and init
// entry. Modules go in the reverse order of their registration, because RegisterDll puts new ones
// at the head.
ZrDllManager::~ZrDllManager() {
  while (first_ != nullptr) {
    Node* node = first_;
    first_ = node->next;
    if (node->module->GetCount() != 0) {
      node->module->SetCount(1);
      node->module->Unload();
    }
    delete node->module;
    delete node;
  }
}

namespace {
// Counts registrations in the process. A reader can keep a value and compare it later: a different
// one means that a module was registered in between.
std::atomic<uint32_t> moduleEpoch{0};
}  // namespace

uint32_t ZrModuleEpoch() { return moduleEpoch.load(std::memory_order_acquire); }
void ZrNoteModuleChange() { moduleEpoch.fetch_add(1, std::memory_order_acq_rel); }

// Takes ownership in every case: when no node can be made the module is deleted, and the caller's
// pointer is dead. Names are not checked for duplicates here; GetLoadable would find the newest of
// two. The caller must hold critical section 0, as the list has no lock of its own.
void ZrDllManager::RegisterDll(ZrLoadableModule* module) {
  Node* node = new (std::nothrow) Node{module, first_};
  if (node == nullptr) {
    delete module;  // the manager owns what it is given
    return;
  }
  // The node is linked before the epoch moves, so a thread that sees the new epoch also sees the
  // longer list.
  first_ = node;
  ZrNoteModuleChange();
}

ZrLoadableModule* ZrDllManager::GetLoadable(const ZrString& name) {
  for (Node* node = first_; node != nullptr; node = node->next) {
    if (std::strcmp(Text(node->module->GetName()), Text(name)) == 0) return node->module;
  }
  return nullptr;
}

// A new module is registered with a count of 0 and not loaded; the caller has to call Load before
// it asks for an entry.
ZrLoadableModule* ZrDllManager::FindOrRegister(const ZrString& name) {
  if (ZrLoadableModule* known = GetLoadable(name)) return known;
  auto* module = new (std::nothrow) ZrLoadableModule(name);
  if (module == nullptr) return nullptr;
  RegisterDll(module);
  // Looks the name up again instead of returning module, because RegisterDll may have deleted it
  // for want of memory; the caller then gets null and not a dead pointer.
  return GetLoadable(name);
}

// ---- Kernel exports

void* GetModuleEntry(const ZrString& moduleName, const ZrString& entryName,
                     ZrLoadableModule*& module, int& result, unsigned short countIt,
                     unsigned short noChecks) {
  // Held until return, so the search, the load and the registration form one step and two threads
  // cannot both register the same new name. The module's own check and init functions also run
  // inside it.
  CSChecker guard("GetEntry", ZrThreadMgr::ZrCSRootObject, ProcessLocks());
  result = 0;
  ZrDllManager* manager = Manager();
  if (manager == nullptr) {
    result = ERR_ZR_INTERNAL;
    return nullptr;
  }
  // An empty entry name asks for the load alone; the function then returns null with result 0, so
  // callers must judge by result.
  bool entryWanted = !entryName.IsEmpty();
  void* entry = nullptr;

  // A module handed in by the caller is used as it is, and moduleName is then not looked at.
  if (module == nullptr) module = manager->GetLoadable(moduleName);
  if (module == nullptr) {
    auto* fresh = new (std::nothrow) ZrLoadableModule(moduleName, noChecks);
    if (fresh == nullptr) {
      result = ERR_ZR_COULD_NOT_LOAD_MODULE;
      return nullptr;
    }
    // A new module is loaded and its entry resolved before it is registered, so a failed attempt
    // leaves nothing in the manager's list. Its count is 1 afterwards, whatever countIt says.
    result = fresh->Load(0);
    if (result == 0 && entryWanted) {
      result = fresh->GetEntry(Text(entryName), entry);
      if (result != 0 || entry == nullptr) {
        entry = nullptr;
        if (result == 0) result = ERR_ZR_COULD_NOT_GET_ENTRY;
        // Gives back the load made just above, so the library is unmapped before the object that
        // holds its handle is deleted.
        fresh->Unload();
      }
    }
    if (result == 0) {
      manager->RegisterDll(fresh);
      module = fresh;
      return entry;
    }
    delete fresh;
    module = nullptr;
    return nullptr;
  }

  // A registered module can stand at 0, either because FindOrRegister made it and nobody has
  // loaded it yet or because its last holder gave it back.
  if (module->GetCount() == 0) {
    result = module->Load(0);
    if (result == 0) countIt = 0;  // the load counts already
  }
  if (result == 0 && entryWanted) result = module->GetEntry(Text(entryName), entry);
  // The extra reference depends on a found entry, so a call with an empty entry name leaves the
  // count of an already loaded module as it was. Load cannot fail here: the count is above 0 and
  // only goes up.
  if (countIt != 0 && entry != nullptr) module->Load(0);
  return entry;
}

// Gives back one reference and nulls the caller's pointer, so the same variable cannot give it
// back twice. The module object stays registered even at a count of 0 and can be loaded again by
// name.
void UngetModule(ZrLoadableModule*& module) {
  CSChecker guard("UnGetModule", ZrThreadMgr::ZrCSRootObject, ProcessLocks());
  if (module != nullptr) module->Unload();
  module = nullptr;
}

ZrOnlineVersioningInterface* GetOnlineVersioningInterface(const ZrString& moduleName, int& result,
                                                          ZrLoadableModule*& module,
                                                          unsigned short countIt) {
  using Factory = ZrOnlineVersioningInterface* (*)(int* result);
  void* entry = GetModuleEntry(moduleName, "OnlineVersioningFactory", module, result, countIt, 0);
  if (result != 0 || entry == nullptr) {
    module = nullptr;
    return nullptr;
  }
  // The factory writes its own answer into result. The module stays set even when the factory
  // fails, so the caller still has it to pass to UngetModule.
  return reinterpret_cast<Factory>(entry)(&result);
}

int _ControlFactoryModule(const ZrString& moduleName, const ZrString& dictionaryName, int operation) {
  // GetModuleEntry and UngetModule enter the same section again below, so this relies on one
  // thread being able to nest it. The outer hold keeps the open check and the load or unload
  // together.
  CSChecker guard("_ControlFactoryModule", ZrThreadMgr::ZrCSRootObject, ProcessLocks());
  if (ZrBase::ZARN() != nullptr && ZrBase::ZARN()->IsOpen(dictionaryName, ZR_KIND_DICTIONARY, nullptr) != 0)
    return ERR_ZR_DATABASE_ALREADY_OPEN;
  ZrLoadableModule* module = nullptr;
  int result = 0;
  switch (operation) {
    case 0:
      GetModuleEntry(moduleName, ZrString(), module, result, 1, 1);
      return result;
    case 1:
      // Asks without counting and then gives one reference back. A module at count 1 ends at 0 and
      // is unloaded; one that was not loaded goes 0, 1, 0.
      GetModuleEntry(moduleName, ZrString(), module, result, 0, 1);
      if (result == 0) UngetModule(module);
      return result;
    default:
      return ERR_ZR_NOT_IMPLEMENTED;
  }
}

namespace {

// The registered module of the file name (made and registered when new);
// null when the name is refused or no object can be made. The caller holds
// critical section 0.
ZrLoadableModule* FindModule(const char* fileName) {
  ZrDllManager* manager = Manager();
  if (manager == nullptr || fileName == nullptr || fileName[0] == 0) return nullptr;
  return manager->FindOrRegister(ZrString(fileName));
}

// The module of an agent key, found or registered and loaded, and its
// entry: the load's or the resolution's answer, -5002 when the module
// cannot be had. With loadInside the load runs under critical section 0
// too, else after leaving it.
int AgentEntry(const char* agentKey, const char* entryName, const char* label, bool loadInside,
               void*& entry) {
  DllNameClass name;
  MapAgentName(ZrString(agentKey), name);
  return LoadModuleEntry(ZrString(name.GetDllName()), entryName, label, loadInside, entry, nullptr);
}

}  // namespace

// loadResult tells a failed load from a failed lookup, which the return value alone cannot: it
// gets the load's error, but stays 0 when only GetEntry fails.
int LoadModuleEntry(const ZrString& moduleName, const char* entryName, const char* label, bool loadInside,
                    void*& entry, int* loadResult) {
  entry = nullptr;
  if (loadResult != nullptr) *loadResult = 0;
  ZrLoadableModule* module = nullptr;
  int result = 0;
  {
    CSChecker guard(label, ZrThreadMgr::ZrCSRootObject, ProcessLocks());
    module = FindModule(Text(moduleName));
    if (module == nullptr) result = ERR_ZR_COULD_NOT_LOAD_MODULE;
    else if (loadInside) result = module->Load(0);
  }
  if (module != nullptr && !loadInside) result = module->Load(0);
  if (result != 0) {
    if (loadResult != nullptr) *loadResult = result;
    return result;
  }
  // The reference taken by Load is not given back here, so the module stays mapped and the
  // returned entry stays callable. Each successful call adds one more.
  return module->GetEntry(entryName, entry);
}

int RegisterOperations(const ZrString& moduleName, unsigned long operationCode,
                       ZrServerAdminShell* shell) {
  using Entry = int (*)(unsigned long operationCode, ZrServerAdminShell* shell);
  char fileName[DllNameClass::kNameSize] = "";
  if (std::strcmp(Text(moduleName), "replicaManager") == 0) {
    DllNameClass replicaManager("replmgr");
    std::strcpy(fileName, replicaManager.GetDllName());
  } else {
    // A code that is no module code leaves the name empty: nothing is made.
    DllNameClass::GetGenericDllName(Text(moduleName), fileName);
  }
  ZrLoadableModule* module = nullptr;
  {
    CSChecker guard("RegisterOperations", ZrThreadMgr::ZrCSRootObject, ProcessLocks());
    module = FindModule(fileName);
  }
  if (module == nullptr) return ERR_ZR_COULD_NOT_LOAD_MODULE;
  int result = module->Load(0);
  if (result != 0) return result;
  void* entry = nullptr;
  result = module->GetEntry("RegisterOperations", entry);
  // A module without the entry is no error when the lookup itself answers 0: the caller gets 0 and
  // nothing was registered.
  if (result != 0 || entry == nullptr) return result;
  return reinterpret_cast<Entry>(entry)(operationCode, shell);
}

int CreateLogDumpInKernelDll(ZrReplicatorInterface*& dump, ZrLogDestination* destination,
                             ZrEncryption* encryption) {
  using Entry = ZrReplicatorInterface* (*)(ZrLogDestination*, ZrEncryption*);
  // Cleared first, so dump is null on every failure. It can also be null with an answer of 0, when
  // the entry resolves to null or the factory returns null; callers must test both.
  dump = nullptr;
  void* entry = nullptr;
  int result = AgentEntry("backupAgent", "CreateLogDumpInIncrBackupDll",
                          "CreateLogDumpInIncrBackupDll", true, entry);
  if (result != 0 || entry == nullptr) return result;
  dump = reinterpret_cast<Entry>(entry)(destination, encryption);
  return 0;
}

int RestoreLogDumpInKernelDll(ZrLogDestination* destination, ZrRestoreInlet* inlet,
                              ZrRestoreDesc& description) {
  using Entry = int (*)(ZrLogDestination*, ZrRestoreInlet*, ZrRestoreDesc&);
  void* entry = nullptr;
  int result = AgentEntry("backupAgent", "RestoreLogDumpInIncrBackupDll",
                          "RestoreLogDumpInIncrBackupDll", true, entry);
  if (result != 0 || entry == nullptr) return result;
  return reinterpret_cast<Entry>(entry)(destination, inlet, description);
}

int CreateLogDumpRestorerInKernelDll(ZrLogDestination* destination,
                                     ZrOperationQueueIterator*& iterator, ZrEncryption* encryption) {
  using Entry = int (*)(ZrLogDestination*, ZrOperationQueueIterator*&, ZrEncryption*);
  // Unlike the dump pointer above, iterator is not reset: when the module or its entry cannot be
  // had, it keeps the value the caller gave it.
  void* entry = nullptr;
  int result = AgentEntry("backupAgent", "CreateLogDumpRestorerInIncrBackupDll",
                          "CreateLogDumpRestorerInKernelDll", true, entry);
  if (result != 0 || entry == nullptr) return result;
  return reinterpret_cast<Entry>(entry)(destination, iterator, encryption);
}

int CreatePersistentOperationQueueInKernelDll(ZrPersistentOperationQueue*& queue,
                                              ZrEncryption* encryption) {
  using Entry = int (*)(ZrPersistentOperationQueue*&, ZrEncryption*);
  void* entry = nullptr;
  // Passes false for loadInside, so this module is loaded after critical section 0 has been left,
  // unlike the backupAgent calls above.
  int result = AgentEntry("replicatorAgent", "CreatePersistentOperationQueue",
                          "CreatePersistentOperationQueueInKernelDll", false, entry);
  if (result != 0 || entry == nullptr) return result;
  return reinterpret_cast<Entry>(entry)(queue, encryption);
}
