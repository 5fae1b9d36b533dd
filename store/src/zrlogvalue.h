// The stored forms of loggable fields for the binary log files: the store
// and load routine and the stored length of one value of a basic type, in
// format 1. They are the type manager's; while the type library has no
// manager to ask, the fixed-width integers are stored by the foundation's
// image primitives and the date-time by the log format's stamp image.
#ifndef ZRLOGVALUE_H
#define ZRLOGVALUE_H

#include <cstdint>

class ZrTypeMgr;

// Copies `count` values between memory and their image; returns the bytes
// of the image.
using ZrLogValueRoutine = uint32_t (*)(void* destination, const void* source,
                                       unsigned char format, uint32_t count);

// Null for a type without a stored form here.
ZrLogValueRoutine ZrLogStorePtrGet(ZrTypeMgr* typeMgr, uint32_t type);
ZrLogValueRoutine ZrLogLoadPtrGet(ZrTypeMgr* typeMgr, uint32_t type);
// The stored length of the value at `value` (which fixed-width types do not
// read); 0 for a type without a stored form here.
uint32_t ZrLogDiskLenGet(ZrTypeMgr* typeMgr, uint32_t type, const void* value);
// Loads one value from an image of `available` bytes: the bytes read, or -1
// when the image needs more than that.
int64_t ZrLogLoadBounded(ZrTypeMgr* typeMgr, uint32_t type, void* destination,
                         const unsigned char* image, uint32_t available);

#endif
