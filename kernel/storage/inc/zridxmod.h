// Loading an index service by its name. A service name is turned into the
// module file name ("MIM-Index-Service" the B+-tree module, "verity" the
// full-text module, any other name only through the configuration keys
// "loadModule" or "loadLibrary" of section "services", "3rdParty",
// "indexes", service name); the service name itself never becomes a file
// name. ZrIndexServiceModule loads the module, falls back to the built-in
// service where that is allowed, and gets and releases its services.
#ifndef ZRIDXMOD_H
#define ZRIDXMOD_H

#include "zrloadmod.h"
#include "zrstring.h"

class ZrIndexService;

// The service names with a module of their own.
extern const char ZR_SERVICE_BTREE[];     // "MIM-Index-Service"
extern const char ZR_SERVICE_FULLTEXT[];  // "verity"
extern const char ZR_SERVICE_STUB[];      // "stub"

class ZrIndexServiceModule : public ZrLoadableModule {
 public:
  ZrIndexServiceModule(const ZrString& serviceName, const ZrString& fileName);
  ~ZrIndexServiceModule() override;

  // The module's own load. When it fails, "stub" falls back to the built-in
  // service, and so does "verity" with "suppressLoadError" set in section
  // "services", "3rdParty", "indexes", "verity"; 0 then. Otherwise the
  // error, also kept as the last load result.
  int Load(int flags) override;
  // 0 for the built-in fallback, else the module's unload.
  int Unload() override;
  // A new service: the module's "GetService" called with 0 (null without
  // the entry), or with the fallback a built-in one, mode "stub" for the
  // service name "stub" and "fake" otherwise.
  ZrIndexService* GetService();
  // Releases a service: the fallback deletes it; a module calls its
  // "UngetService", or deletes the service itself when that entry is
  // missing. The entry lookup's result.
  int UngetService(ZrIndexService* service);

  const ZrString& GetServiceName() const { return serviceName_; }
  int GetLastLoadResult() const { return lastLoad_; }
  // Whether the module stands for the built-in service (pseudo handle 1).
  bool IsBuiltIn() const { return builtIn_; }

 private:
  bool MayFallBack() const;

  ZrString serviceName_;
  int lastLoad_ = 0;
  bool builtIn_ = false;
};

// The module file name of a service: the built-in module of the name, else
// "loadModule" (a module code; -5002 when it is none) or "loadLibrary" (a
// whole library name, which wins over both) of the service's section;
// -2751 when there is neither.
int ZrIndexServiceFileName(const ZrString& serviceName, ZrString& fileName);

// Finds (or makes and registers with the process module manager) the
// module of the service, loads it and gets a service: 0 and both, the
// naming's or the load's error, -2099 without a module manager, -5109 when
// the module gives no service (its load is given back).
int ZrLoadIndexService(const ZrString& serviceName, ZrIndexService*& service, ZrIndexServiceModule*& module);

#endif
