// Access-path analysis over any text: a configured path must be accepted or
// refused with one of the directory's codes, an accepted path is stored
// with one transitive step of depth 1 to 9999, and nothing else changes
// the directory (the schema of the access-pattern tests).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "shopschema.h"
#include "zraccdir.h"

namespace {

using shopschema::Shop;

Shop& TheShop() {
  static Shop* shop = new Shop;
  return *shop;
}

bool Known(int result) {
  switch (result) {
    case 0: case -4104: case -4105: case -4106: case -4111: case -2999: case -2003: case -2030:
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  Shop& shop = TheShop();
  _ZrAccessPatternDir dir(&shop.dict);
  if (dir.ReadConfig() != 0) abort();
  const int result = dir.AnalysePath(10, text);
  if (!Known(result)) abort();
  size_t paths = 0;
  for (size_t i = 0; i < dir.NumPathes(); ++i) {
    const _ZrAccessPathes* pathes = dir.GetPathes(i);
    if (pathes == nullptr || pathes->pattern != 10) abort();
    for (const _ZrAccessPath& path : pathes->paths) {
      if (path.size() != 1 || path[0].depth == 0 || path[0].depth > 9999) abort();
      ++paths;
    }
  }
  if (paths != (result == 0 ? 1u : 0u)) abort();
  return 0;
}
