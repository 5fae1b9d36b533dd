// The slots of ZrString (type 11) beside its stored images (zrtypeimage.h):
// the memory routines in the array form, the null routines, and the load of
// images from outside that checks every length against the bytes there.
#ifndef ZRSTRINGFORMS_H
#define ZRSTRINGFORMS_H

#include <cstdint>

void* StringCreate(uint32_t count);
int StringDelete(void* values, uint32_t count);
void StringConstruct(void* values, uint32_t count, int flag);
void StringDestruct(void* values, uint32_t count, int flag);
void StringAssign(void* destination, const void* source, uint32_t count, int fill);
void StringCopy(void* destination, const void* source, uint32_t count, int fill);
int StringIsNull(const void* value);
int StringSetNull(void* value);

// The bytes read, or -7103 when an image needs more than `available` bytes
// (an L, or an old image's count texts) or an L is 0; the string it stopped
// at is left empty.
int32_t StringLoadBounded(void* strings, const void* image, uint32_t available,
                          unsigned char format, uint32_t count);
// What StringLoadBounded answers for the image, without loading; -2999
// for an old image (its texts are measured by loading them).
int32_t StringMeasureBounded(const void* image, uint32_t available, unsigned char format, uint32_t count);

#endif
