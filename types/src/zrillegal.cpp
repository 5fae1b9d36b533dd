// The routines of the illegal type (40, and every identifier without an
// entry): nothing is made, written, read, compared or converted, and print
// gives its result back unchanged. Slots of types whose routines come later
// hold them too.
#include "zrtypetable.h"

void* IllegalCreate(uint32_t) { return nullptr; }

int IllegalDelete(void*, uint32_t) { return 0; }

uint32_t IllegalStore(void*, const void*, unsigned char, uint32_t) { return 0; }

uint32_t IllegalLoad(void*, const void*, unsigned char, uint32_t) { return 0; }

uint32_t IllegalNullSize(uint32_t) { return 0; }

uint32_t IllegalSizeGet(const void*, unsigned char, unsigned char, uint32_t) { return 0; }

uint32_t IllegalMemFileSize(MemFile*, unsigned char, uint32_t) { return 0; }

int32_t IllegalCompare(unsigned char, uint32_t, const void*, uint32_t, const void*, unsigned short,
                       uint32_t, int& code) {
  code = 0;
  return 0;
}

float IllegalEvalAndBound(ZrIdxBounds*, unsigned short&, const void*, unsigned char, uint32_t,
                          ZrIdxBounds*) {
  return 0.0f;
}

uint32_t IllegalHash(unsigned char, uint32_t, const void*, uint32_t, int& code) {
  code = 0;
  return 0;
}

ZrTypeConvertData* IllegalConvertTo(const void*, uint32_t) { return nullptr; }

void* IllegalConvertFrom(ZrTypeConvertData*, uint32_t) { return nullptr; }

void IllegalConstruct(void*, uint32_t, int) {}

void IllegalAssign(void*, const void*, uint32_t, int) {}

uint32_t IllegalTranslate(void*, unsigned char, uint32_t, const void*, unsigned char, uint32_t,
                          uint32_t) {
  return 0;
}

int IllegalIsNull(const void*) { return 0; }

ZrString& IllegalPrint(ZrString& result, const void*, const char*, uint32_t) { return result; }

void* IllegalScan(void*, const ZrString&, const char*, uint32_t) { return nullptr; }

void* IllegalDefault(uint32_t, int) { return nullptr; }
