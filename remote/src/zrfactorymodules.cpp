// The main server's preparations before its first client: loading the
// class-factory modules that the configuration names, so that the schemas
// of their factories are known to the runtime, and opening dictionaries
// ahead of the clients that need them.
#include <cstdio>

#include "zrassoc.h"
#include "zrbase.h"
#include "zrclassdict.h"
#include "zrconfig.h"
#include "zrconsole.h"
#include "zrdbmgr.h"
#include "zrerrcodes.h"
#include "zrmainserver.h"
#include "zrmodule.h"
#include "zrroot.h"

namespace {

const int kFactoryModuleLoadFailed = -7301;

}  // namespace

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
  unsigned short position = 0;
  while (ZrSplitList(list, item, ZrString(","), position) == 0) {
    if (item.IsEmpty()) continue;
    const ZrString moduleSection[] = {ZrString("servers"), ZrString("zrserver"), ZrString("factoryModule"), item,
                                      ZrString()};
    ZrString file;
    if (config->Get(ZrString("name"), file, moduleSection) != 0 || file.IsEmpty()) file = item;
    ZrModuleHandle* handle = nullptr;
    if (ZrDynamicLoader::LoadModule(file.StrGet(), 0, handle) != 0) return kFactoryModuleLoadFailed;
  }
  // Step 3: every association of the process, not only the new ones.
  for (ZrAssoc* assoc = ZrAssoc::GetFirstAssoc(); assoc != nullptr; assoc = assoc->GetNext()) {
    const ZrString* schema = assoc->GetSchemaName();
    if (schema == nullptr || schema->IsEmpty() || root == nullptr) continue;
    ZrString name = *schema;
    root->AddSchemaWithLoadedFactory(name);
  }
  // Step 4.
  return config->Set(ZrString("checkDictNewerFactory"), static_cast<unsigned short>(1), nullptr);
}

int ZrMainServer::PreloadDictionary(const ZrString& name, ZrClassDict*& dictionary) {
  dictionary = nullptr;
  const int result = table_ != nullptr ? table_->OpenDictionary(name, dictionary) : ERR_ZR_NOT_INITIALISED;
  char line[600];
  if (result != 0)
    std::snprintf(line, sizeof line, "PreLoad %s: Error %d from %s\n", name.StrGet(), result, "GetDictionary");
  else
    std::snprintf(line, sizeof line, "Dictionary:'%s' is preloaded\n", name.StrGet());
  if (console_ != nullptr) *console_ << line;
  return result;
}
