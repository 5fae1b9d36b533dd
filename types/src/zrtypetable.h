// The tables of basic types and their descriptors, and the routines of the
// illegal type that every slot holds until its type's routine is put in.
// Each type's descriptor is completed by its own initializer when the
// library loads (zrtypetable.cpp); the tables only point at descriptors.
#ifndef ZRTYPETABLE_H
#define ZRTYPETABLE_H

#include "zrtypemgr.h"

// Both tables end with a null pointer. The old table holds the current
// descriptors but for entry 11, the descriptor of the old string image.
extern ZrTypeDescriptor* const kZrCurrentTable[kZrCurrentTableEntries + 1];
extern ZrTypeDescriptor* const kZrOldTable[kZrOldTableEntries + 1];

// The descriptor of type 40, reached by every identifier without an entry.
extern ZrTypeDescriptor zrIllegalDescriptor;
// Entry 11 of the old table.
extern ZrTypeDescriptor zrOldStringDescriptor;

// Sets the process-wide default manager, also to null (the context hook).
void SetDefaultTypeMgr(ZrTypeMgr* manager);

// ---- The illegal routines: 0 or nothing; print gives its result back.
void* IllegalCreate(uint32_t count);
int IllegalDelete(void* values, uint32_t count);
uint32_t IllegalStore(void* image, const void* values, unsigned char format, uint32_t count);
uint32_t IllegalLoad(void* values, const void* image, unsigned char format, uint32_t count);
uint32_t IllegalNullSize(uint32_t count);
uint32_t IllegalSizeGet(const void* data, unsigned char where, unsigned char format, uint32_t count);
uint32_t IllegalMemFileSize(MemFile* file, unsigned char format, uint32_t count);
int32_t IllegalCompare(unsigned char format, uint32_t length1, const void* values1,
                       uint32_t length2, const void* values2, unsigned short operation,
                       uint32_t count, int& code);
float IllegalEvalAndBound(ZrIdxBounds* bounds, unsigned short& flags, const void* value,
                          unsigned char format, uint32_t count, ZrIdxBounds* output);
uint32_t IllegalHash(unsigned char format, uint32_t length, const void* values, uint32_t count,
                     int& code);
ZrTypeConvertData* IllegalConvertTo(const void* values, uint32_t count);
void* IllegalConvertFrom(ZrTypeConvertData* data, uint32_t count);
void IllegalConstruct(void* values, uint32_t count, int flag);
void IllegalAssign(void* destination, const void* source, uint32_t count, int flag);
uint32_t IllegalTranslate(void* destination, unsigned char destinationFormat,
                          uint32_t destinationLength, const void* source,
                          unsigned char sourceFormat, uint32_t sourceLength, uint32_t count);
int IllegalIsNull(const void* value);
ZrString& IllegalPrint(ZrString& result, const void* value, const char* format, uint32_t count);
void* IllegalScan(void* value, const ZrString& text, const char* format, uint32_t count);
void* IllegalDefault(uint32_t count, int flag);

#endif
