// ZrBoolean: the order of its three states and its type-table routines; the
// image is the state byte, stored through the byte primitive.
#include "zrboolean.h"

#include "zrimage.h"
#include "zrtypearray.h"
#include "zrtypeimage.h"

static_assert(sizeof(ZrBoolean) == kZrBooleanImageSize, "a boolean is its one byte");

int ZrBoolean::operator>(const ZrBoolean& b) const {
  if (IsNullValue()) return 0;
  if (b.IsNullValue()) return 1;
  return b.state_ < state_;
}

void* BooleanCreate(uint32_t count) { return ZrTypeArray<ZrBoolean>::Create(count); }

int BooleanDelete(void* values, uint32_t count) {
  return ZrTypeArray<ZrBoolean>::Delete(values, count);
}

// A load copies the byte as it stands: the class itself never makes a state
// other than -1, 0 and 1.
uint32_t BooleanStore(void* image, const void* values, unsigned char format, uint32_t count) {
  return CharStore(image, values, format, count);
}

uint32_t BooleanLoad(void* values, const void* image, unsigned char format, uint32_t count) {
  return CharStore(values, image, format, count);
}

uint32_t BooleanNullSizeGet(uint32_t count) { return count * kZrBooleanImageSize; }

uint32_t BooleanSizeGet(const void*, unsigned char, unsigned char, uint32_t count) {
  return count * kZrBooleanImageSize;
}

uint32_t BooleanSizeGetFromMemFile(MemFile*, unsigned char, uint32_t count) {
  return count * kZrBooleanImageSize;
}
