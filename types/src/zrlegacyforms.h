// The slots of the legacy strings ZrIString (type 20) and ZrCaseIString
// (type 21) beside their stored images (zrtypeimage.h): the memory routines
// in the array form, and the load of images from outside that checks T and
// every text against the bytes there.
#ifndef ZRLEGACYFORMS_H
#define ZRLEGACYFORMS_H

#include <cstdint>

void* IStringCreate(uint32_t count);
int IStringDelete(void* values, uint32_t count);
void IStringConstruct(void* values, uint32_t count, int flag);
void IStringDestruct(void* values, uint32_t count, int flag);
void IStringAssign(void* destination, const void* source, uint32_t count, int fill);
void IStringCopy(void* destination, const void* source, uint32_t count, int fill);
int32_t IStringLoadBounded(void* values, const void* image, uint32_t available,
                           unsigned char format, uint32_t count);

void* CaseIStringCreate(uint32_t count);
int CaseIStringDelete(void* values, uint32_t count);
void CaseIStringConstruct(void* values, uint32_t count, int flag);
void CaseIStringDestruct(void* values, uint32_t count, int flag);
void CaseIStringAssign(void* destination, const void* source, uint32_t count, int fill);
void CaseIStringCopy(void* destination, const void* source, uint32_t count, int fill);
int32_t CaseIStringLoadBounded(void* values, const void* image, uint32_t available,
                               unsigned char format, uint32_t count);

#endif
