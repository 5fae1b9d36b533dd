// The module entries of the full-text index service: the service object,
// the version check, the description, the information entry and the
// context entry.
#include <new>

#include "zrmoduleentry.h"
#include "zrvdkidx.h"

ZR_MODULE_ENTRIES("zr95textsearch", "Korvex Fulltext Index Service", GetZrVdkIndexServiceInfo)

extern "C" {
__attribute__((visibility("default"))) ZrIndexService* GetService(int) {
  return new (std::nothrow) ZrVerityIndexService;
}
__attribute__((visibility("default"))) void UngetService(ZrIndexService* service) { delete service; }
__attribute__((visibility("default"))) void ___ZrVdkIndexContext(int) {}
}
