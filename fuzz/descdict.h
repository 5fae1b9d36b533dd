// A dictionary over a local administration object that stores nothing,
// with the kernel's system descriptions bootstrapped: its kinds are the
// kernel's descriptions of the description objects a dictionary stores
// (in the order of the kernel's static table), which read and write their
// stored images.
#ifndef FUZZ_DESCDICT_H
#define FUZZ_DESCDICT_H

#include <vector>

#include "zradminl.h"
#include "zrclassdict.h"
#include "zrmetaclasses.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrstaticdescs.h"

class DescDict : public ZrClassDict {
 public:
  DescDict() {
    admin_ = new ZrLocalAdmin(nullptr, 0);
    ZrMetaClasses* system = GetSystemClassList();
    if (system->RegisterSystemHandles(this) != 0) return;
    SetRunningMode(0x4000);
    ready = system->Bootstrap(this, 0, ZrKernelStaticDescs()) == 0;
    ResetRunningMode(0x4000);
    for (const ZrStaticClassDesc* const* at = ZrKernelStaticDescs(); ready && *at != nullptr; ++at) {
      ZrMetaTypeHandle* handle = nullptr;
      if ((*at)->classIdentifier == nullptr ||
          system->FindHandle((*at)->classIdentifier->GetLocalClassId(), handle) != 0 || handle == nullptr)
        continue;
      int error = 0;
      ZrMetaType* desc = handle->GetClassPtr(error, 3);
      ZrMetaPersClass* cls = desc != nullptr ? desc->Cast2ZrMetaPersClass() : nullptr;
      if (cls != nullptr) kinds.push_back(cls);
    }
  }
  bool ready = false;
  std::vector<ZrMetaPersClass*> kinds;
};

#endif
