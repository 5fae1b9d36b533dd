// The option word of the type library: one process-wide signed 32-bit word,
// 0 at load, that callers read and set through a reference. Bit 0 makes the
// number conversions of ZrString read 8-bit texts as plain decimal numbers
// instead of with a base prefix; the runtime sets it at start-up.
#ifndef ZRTYPEOPTS_H
#define ZRTYPEOPTS_H

#include <cstdint>

// Bit 0 of the option word: decimal number conversions of strings.
const int32_t ZR_TYPEOPT_DECIMAL_STRINGS = 0x1;

int32_t& ___ZrTypeMgrOptions();

#endif
