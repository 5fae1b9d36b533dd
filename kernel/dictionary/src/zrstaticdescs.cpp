// The kernel's static descriptions of the dictionary's own classes.
#include "zrstaticdescs.h"

#include "zrdictcodes.h"

namespace {
const ZrStaticClassDesc* const kTable[] = {nullptr};
}  // namespace

const ZrStaticClassDesc* const* ZrKernelStaticDescs() { return kTable; }
const ZrStaticClassDesc* ZrParameterSetStaticDesc() { return nullptr; }
int ZrAddSystemIndexes(ZrBase*, ZrMetaType*, ZrObjId&) { return ERR_ZR_NOT_IMPLEMENTED; }
ZrMetaType* ZrMakeSystemSetDesc(ZrBase*, uint32_t, ZrObjId&) { return nullptr; }
