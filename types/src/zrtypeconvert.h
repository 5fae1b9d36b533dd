// The convert routines of ZrString (type 11): a carrier of copies of the
// strings, and new strings copied from a carrier. A source string that the
// carrier cannot deliver, or a null one, gives the null string.
#ifndef ZRTYPECONVERT_H
#define ZRTYPECONVERT_H

#include <cstdint>

class ZrTypeConvertData;

ZrTypeConvertData* StringConvertTo(const void* strings, uint32_t count);
void* StringConvertFrom(ZrTypeConvertData* data, uint32_t count);

#endif
