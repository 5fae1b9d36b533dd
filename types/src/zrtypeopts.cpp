// The option word of the type library, constant-initialised to 0 so that it
// holds before any load-time code of the library runs.
#include "zrtypeopts.h"

namespace {

int32_t options = 0;

}  // namespace

int32_t& ___ZrTypeMgrOptions() { return options; }
