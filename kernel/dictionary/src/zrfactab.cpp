// The kernel's own factory rows. Its persistent system classes join the
// table with the kernel's object layer; the string-set rows make nothing
// until the kernel's string sets exist.
#include "zrfactab.h"

ZrPtr2SurrTuple* ZrNoSurrTuple = nullptr;

namespace {
// A table that ends at once: its first row has no identifier.
ZrFactoryTab kernelRows[] = {{nullptr, nullptr, nullptr, nullptr, nullptr, {0, 0, 0, 0, 0}, 0, nullptr, nullptr}};
const ZrFactoryTab stringSetRows[] = {
    {nullptr, nullptr, nullptr, nullptr, nullptr, {0, 0, 0, 0, 0}, 0, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, {0, 0, 0, 0, 0}, 0, nullptr, nullptr}};
}  // namespace

ZrFactoryTab* ZrKernelFactoryTab() { return kernelRows; }
const ZrFactoryTab* ZrKernelStringSetRow(int list) { return &stringSetRows[list != 0 ? 1 : 0]; }
