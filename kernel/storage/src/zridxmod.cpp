// Index service modules: the module file name of a service name, the load
// with its fallback to the built-in service, and getting and releasing
// services through the module entries "GetService" and "UngetService".
#include "zridxmod.h"

#include <cstring>
#include <new>

#include "zrbase.h"
#include "zrchecker.h"
#include "zrconfiglookup.h"
#include "zridxcodes.h"
#include "zridxserv.h"
#include "zridxstub.h"
#include "zrloadmod.h"
#include "zrmodule.h"
#include "zrroot.h"
#include "zrthrmgr.h"

const char ZR_SERVICE_BTREE[] = "MIM-Index-Service";
const char ZR_SERVICE_FULLTEXT[] = "verity";
const char ZR_SERVICE_STUB[] = "stub";

namespace {

const char* Text(const ZrString& s) { return s.StrGet() != nullptr ? s.StrGet() : ""; }

ZrConfigLookup* Config() { return DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1)); }

// A text key of the service's section "services", "3rdParty", "indexes",
// service name: true and the value when it is there.
bool ServiceText(const ZrString& serviceName, const char* key, char (&buffer)[1025]) {
  ZrConfigLookup* config = Config();
  if (config == nullptr) return false;
  const char* path[] = {"services", "3rdParty", "indexes", Text(serviceName), nullptr};
  buffer[0] = 0;
  const char* value = buffer;
  return config->Get(key, value, path) == 0;
}

}  // namespace

// ---- Naming

namespace {

// What names the module of a service: a whole library name from
// "loadLibrary" (into `library`), else a module code, built in or from
// "loadModule" (into `code`); the error of a name that gives neither.
int ModuleOf(const ZrString& serviceName, char (&library)[1025], char (&code)[1025]) {
  const char* name = Text(serviceName);
  library[0] = 0;
  code[0] = 0;
  if (std::strcmp(name, ZR_SERVICE_BTREE) == 0) std::strcpy(code, "index");
  else if (std::strcmp(name, ZR_SERVICE_FULLTEXT) == 0) std::strcpy(code, "textsearch");
  if (ServiceText(serviceName, "loadLibrary", library) && library[0] != 0) return 0;
  library[0] = 0;
  char configured[1025];
  if (ServiceText(serviceName, "loadModule", configured)) {
    // A module code only: anything else builds no file name.
    if (!ZrIsModuleCode(configured)) return ERR_ZR_COULD_NOT_LOAD_MODULE;
    std::memcpy(code, configured, sizeof code);
  }
  return code[0] == 0 ? ERR_ZR_CONFIG_KEY_MISSING : 0;
}

ZrString FileNameOf(const char (&library)[1025], const char (&code)[1025]) {
  if (library[0] != 0) return ZrString(library);
  DllNameClass module(code);
  return module.GetDllName();
}

}  // namespace

int ZrIndexServiceFileName(const ZrString& serviceName, ZrString& fileName) {
  char library[1025];
  char code[1025];
  int result = ModuleOf(serviceName, library, code);
  if (result != 0) return result;
  fileName = FileNameOf(library, code);
  return 0;
}

// ---- ZrIndexServiceModule

ZrIndexServiceModule::ZrIndexServiceModule(const ZrString& serviceName, const ZrString& fileName)
    : ZrLoadableModule(fileName), serviceName_(serviceName) {}

ZrIndexServiceModule::~ZrIndexServiceModule() = default;

bool ZrIndexServiceModule::MayFallBack() const {
  const char* name = Text(serviceName_);
  if (std::strcmp(name, ZR_SERVICE_STUB) == 0) return true;
  if (std::strcmp(name, ZR_SERVICE_FULLTEXT) != 0) return false;
  ZrConfigLookup* config = Config();
  if (config == nullptr) return false;
  const char* path[] = {"services", "3rdParty", "indexes", ZR_SERVICE_FULLTEXT, nullptr};
  unsigned short suppress = 0;
  return config->Get("suppressLoadError", suppress, path) == 0 && suppress != 0;
}

int ZrIndexServiceModule::Load(int flags) {
  if (builtIn_) return 0;
  int result = ZrLoadableModule::Load(flags);
  lastLoad_ = result;
  if (result == 0) return 0;
  if (!MayFallBack()) return result;
  builtIn_ = true;
  lastLoad_ = 0;
  return 0;
}

int ZrIndexServiceModule::Unload() { return builtIn_ ? 0 : ZrLoadableModule::Unload(); }

ZrIndexService* ZrIndexServiceModule::GetService() {
  if (builtIn_) {
    unsigned short mode = std::strcmp(Text(serviceName_), ZR_SERVICE_STUB) == 0 ? ZR_STUB_MODE_STUB : ZR_STUB_MODE_FAKE;
    return new (std::nothrow) ZrStubIndexService(mode);
  }
  void* entry = nullptr;
  if (GetEntry("GetService", entry) != 0 || entry == nullptr) return nullptr;
  return reinterpret_cast<ZrGetServiceEntry>(entry)(0);
}

int ZrIndexServiceModule::UngetService(ZrIndexService* service) {
  if (builtIn_) {
    delete service;
    return 0;
  }
  void* entry = nullptr;
  int result = GetEntry("UngetService", entry);
  if (result == 0 && entry != nullptr) reinterpret_cast<ZrUngetServiceEntry>(entry)(service);
  else delete service;
  return result;
}

// ---- Loading by service name

int ZrLoadIndexService(const ZrString& serviceName, ZrIndexService*& service, ZrIndexServiceModule*& module) {
  service = nullptr;
  module = nullptr;
  char library[1025];
  char code[1025];
  int result = ModuleOf(serviceName, library, code);
  if (result != 0) return result;
  {
    CSChecker guard("ZrLoadIndexService", ZrThreadMgr::ZrCSRootObject, ZrRoot::ThreadMgr());
    ZrDllManager* manager = ZrBase::ZARN() != nullptr ? ZrBase::ZARN()->GetDllMgr() : nullptr;
    if (manager == nullptr) return ERR_ZR_INTERNAL;
    // The file name only once a module manager can use it.
    const ZrString fileName = FileNameOf(library, code);
    // A module of the same file made for another service name is not
    // shared: the service name decides the fallback.
    auto* known = dynamic_cast<ZrIndexServiceModule*>(manager->GetLoadable(fileName));
    if (known != nullptr && known->GetServiceName() == serviceName) {
      module = known;
    } else {
      module = new (std::nothrow) ZrIndexServiceModule(serviceName, fileName);
      if (module == nullptr) return ERR_ZR_OUT_OF_MEMORY;
      manager->RegisterDll(module);
      if (manager->GetLoadable(fileName) != module) {  // the manager could not keep it (and freed it)
        module = nullptr;
        return ERR_ZR_OUT_OF_MEMORY;
      }
    }
    result = module->Load(0);
  }
  if (result != 0) {
    module = nullptr;
    return result;
  }
  service = module->GetService();
  if (service == nullptr) {
    module->Unload();
    module = nullptr;
    return ERR_ZR_SERVICE_NOT_LOADED;
  }
  ZrNoteModuleChange();
  return 0;
}
