// Loadable modules: the libraries that the kernel does not link against
// (communication, index services, backup, replication, replica manager,
// encryption, factory modules) are loaded at run time by name, checked
// against the release through their ZrCheckDll, initialised through their
// ZrInitDll and shared through the process module manager, which counts
// the loads of each. Also the kernel's exports that reach a module.
#ifndef ZRLOADMOD_H
#define ZRLOADMOD_H

#include <cstdint>

#include "zrstring.h"

class DllNameClass;
class ZrEncryption;
class ZrLogDestination;
class ZrOnlineVersioningInterface;
class ZrOperationQueueIterator;
class ZrPersistentOperationQueue;
class ZrReplicatorInterface;
class ZrRestoreDesc;
class ZrRestoreInlet;
class ZrServerAdminShell;
struct ZrModuleHandle;

// The flag words of "loaderChecks" (section "debug") and what they ask of
// the version check: compare the interface level, the build, the hot-fix
// level, or waive the same comparisons.
const int32_t ZR_LOADER_CHECK_IFC = 0x00000002;
const int32_t ZR_LOADER_CHECK_BUILD = 0x00000004;
const int32_t ZR_LOADER_CHECK_HOTFIX = 0x00000008;
const int32_t ZR_LOADER_WAIVE_IFC = 0x10000000;
const int32_t ZR_LOADER_WAIVE_BUILD = 0x20000000;
const int32_t ZR_LOADER_WAIVE_HOTFIX = 0x40000000;

// The flags of a "loaderChecks" value: each word found anywhere in it.
int32_t ZrLoaderCheckFlags(const char* value);
// The process's flags, read from the configuration at the first call and
// kept for the life of the process (0 without the key or a configuration).
int32_t ZrGetLoaderCheckFlags();

// The module entries the kernel calls.
using ZrCheckDllEntry = int (*)(int flags);
using ZrInitDllEntry = int (*)(int init, int reserved);

class ZrLoadableModule {
 public:
  explicit ZrLoadableModule(const ZrString& name);
  // With noChecks set the module carries the no-checks marker: it loads
  // without version check and without initialisation (factory modules).
  ZrLoadableModule(const ZrString& name, unsigned short noChecks);
  virtual ~ZrLoadableModule();

  // A loaded module counts one more load. Otherwise loads the library, runs
  // the version check and the initialisation: 0 with the count 1, the
  // loader's -5002, -5005 without ZrCheckDll, the check's refusal (-5004),
  // or the initialisation's non-zero answer (a negative one unloads).
  virtual int Load(int flags);
  // One load less; the last one ends the module (ZrInitDll(0, 0)) and
  // unloads the library: the loader's answer, -5001 without a handle.
  virtual int Unload();
  // The module's entry of that name: 0, -5001, or -5003 (entry null).
  virtual int GetEntry(const char* name, void*& entry);

  const ZrString& GetName() const { return name_; }
  int32_t GetCount() const { return count_; }
  bool IsLoaded() const { return handle_ != nullptr; }
  bool HasNoChecks() const;
  // Sets the count; the module manager's end uses it to unload once.
  void SetCount(int32_t count) { count_ = count; }

 private:
  ZrLoadableModule(const ZrLoadableModule&) = delete;
  ZrLoadableModule& operator=(const ZrLoadableModule&) = delete;

  ZrModuleHandle* handle_ = nullptr;
  ZrString name_;
  int32_t count_ = 0;
  ZrInitDllEntry initEntry_ = nullptr;  // ZrInitDll, or the no-checks marker
};

// A process-wide count of the changes that can make a module or an index
// service loadable that was not before: a module registered with a module
// manager, a service loaded or listed by a database, a configuration write.
// Whoever remembers a failed load keeps the count it failed at and tries
// again once it moved.
uint32_t ZrModuleEpoch();
void ZrNoteModuleChange();

// The process module manager: one module object per name, newest first;
// it owns them.
class ZrDllManager {
 public:
  ZrDllManager();
  // Every module still loaded is unloaded once, whatever its count; then
  // every module object is deleted.
  ~ZrDllManager();

  void RegisterDll(ZrLoadableModule* module);
  // The first module whose name equals `name` exactly, else null.
  ZrLoadableModule* GetLoadable(const ZrString& name);
  // The registered module of that name, or a new one registered for it;
  // null when no object can be made.
  ZrLoadableModule* FindOrRegister(const ZrString& name);

 private:
  ZrDllManager(const ZrDllManager&) = delete;
  ZrDllManager& operator=(const ZrDllManager&) = delete;

  struct Node {
    ZrLoadableModule* module;
    Node* next;
  };
  Node* first_ = nullptr;
};

// Finds or loads the module and resolves the entry (wanted when entryName
// is not empty). Returns the entry or null; the status goes to `result`:
// -2099 without a module manager, else the load's or the resolution's.
// With countIt set, a found entry counts one more load, which the caller
// gives back with UngetModule.
void* GetModuleEntry(const ZrString& moduleName, const ZrString& entryName,
                     ZrLoadableModule*& module, int& result, unsigned short countIt,
                     unsigned short noChecks);
// Gives back one load and clears the pointer.
void UngetModule(ZrLoadableModule*& module);

// The interface made by the module's "OnlineVersioningFactory"; null with
// `module` cleared when the module or the entry cannot be had.
ZrOnlineVersioningInterface* GetOnlineVersioningInterface(const ZrString& moduleName, int& result,
                                                          ZrLoadableModule*& module,
                                                          unsigned short countIt);
// Loads (operation 0) or releases (1) a factory module: -2007 while a class
// dictionary of that logical name is open, -2999 for other operations.
int _ControlFactoryModule(const ZrString& moduleName, const ZrString& dictionaryName, int operation);
// The module of that name, found in the module manager or registered there,
// loaded (one more load) and its entry resolved: 0 and the entry, -5002 when
// no module object can be had (or the name is empty), the load's answer
// (also into *loadResult when given) or the resolution's. With loadInside
// the load runs under critical section 0 (label), else after leaving it.
int LoadModuleEntry(const ZrString& moduleName, const char* entryName, const char* label, bool loadInside,
                    void*& entry, int* loadResult);
// Lets the module of the code ("replicaManager": the replica manager)
// register a shell operation through its "RegisterOperations". A code that
// is not 1 to 32 letters, digits and '_' gives -5002 and loads nothing.
int RegisterOperations(const ZrString& moduleName, unsigned long operationCode,
                       ZrServerAdminShell* shell);

// Forwarders to the backup module (agent "backupAgent") and the replication
// module (agent "replicatorAgent"): -5002 when the module cannot be had,
// the resolution's answer without the entry, else the entry's.
int CreateLogDumpInKernelDll(ZrReplicatorInterface*& dump, ZrLogDestination* destination,
                             ZrEncryption* encryption);
int RestoreLogDumpInKernelDll(ZrLogDestination* destination, ZrRestoreInlet* inlet,
                              ZrRestoreDesc& description);
int CreateLogDumpRestorerInKernelDll(ZrLogDestination* destination,
                                     ZrOperationQueueIterator*& iterator, ZrEncryption* encryption);
int CreatePersistentOperationQueueInKernelDll(ZrPersistentOperationQueue*& queue,
                                              ZrEncryption* encryption);

#endif
