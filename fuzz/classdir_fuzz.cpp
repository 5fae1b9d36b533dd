// The class directory of a dictionary as it is read from the database file:
// any bytes behind the administration header are read into a class list,
// of a generic dictionary and of one with a factory table (whose versions
// out of order ask the older description, which cannot load here); what
// reads back writes again and reads to the same entries.
#include <cstddef>
#include <cstdint>

#include "zrclassdict.h"
#include "zrfactab.h"
#include "zrmemfile.h"
#include "zrmetaclasses.h"
#include "zrmetatypehandle.h"
#include "zrtypemgr.h"

namespace {

const uint32_t kHeader = 8;

uint32_t Handles(ZrMetaClasses& list) {
  uint32_t handles = 0;
  ZrMetaClEntry* entry = nullptr;
  for (uint32_t i = 0; list.GetEntry(i, entry, nullptr) == 0; ++i)
    for (ZrMetaTypeHandle* h = entry->newest; h != nullptr; h = h->GetNext()) ++handles;
  return handles;
}

// A dictionary with application classes: an empty factory table.
class FactoryDict : public ZrClassDict {
 public:
  FactoryDict() { factoryTab_ = rows_; }

 private:
  ZrFactoryTab rows_[1] = {};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ZrTypeMgr manager(5);
  static const bool installed = (DefaultTypeMgr(&manager), true);
  (void)installed;
  if (size > 0x100000) return 0;
  MemFile file(0, 512);
  if (file.SizeSet(static_cast<int32_t>(size + kHeader)) != 0) return 0;
  if (size != 0) file.Put(data, kHeader, static_cast<int32_t>(size));
  ZrClassDict generic;
  FactoryDict withFactories;
  for (ZrClassDict* dict : {static_cast<ZrClassDict*>(&generic), static_cast<ZrClassDict*>(&withFactories)}) {
    ZrMetaClasses list(dict, 1);
    if (list.ReadClassDirectory(file, kHeader, &manager) != 0) {
      Handles(list);  // a failed read leaves a list that can be walked and freed
      continue;
    }
    MemFile again(0, 512);
    if (list.WriteClassDirectory(again, kHeader, &manager, Handles(list)) != 0) __builtin_trap();
    ZrMetaClasses reread(dict, 1);
    if (reread.ReadClassDirectory(again, kHeader, &manager) != 0) __builtin_trap();
    if (Handles(reread) != Handles(list) || reread.GetNumEntries() != list.GetNumEntries()) __builtin_trap();
  }
  return 0;
}
