// The stored images of ZrDate (16-bit year in order, month, day) and ZrTime
// (hour, minute, second bytes, no byte order), read and written through the
// field records of zrdatefields.h.
#include "zrdatefields.h"
#include "zrimage.h"
#include "zrtypeimage.h"

// The array is stepped through as ZrDateFields, so passing ZrDate objects works only while that
// class adds no data of its own. The image must have room for count * kZrDateImageSize bytes; the
// return value is that size.
uint32_t DateStore(void* image, const void* dates, unsigned char format, uint32_t count) {
  auto* to = static_cast<unsigned char*>(image);
  const auto* from = static_cast<const ZrDateFields*>(dates);
  for (uint32_t i = 0; i < count; ++i, to += kZrDateImageSize) {
    ShortStore(to + kZrDateImageYear, &from[i].year, format, 1);
    to[kZrDateImageMonth] = static_cast<unsigned char>(from[i].month);
    to[kZrDateImageDay] = static_cast<unsigned char>(from[i].day);
  }
  return count * kZrDateImageSize;
}

uint32_t DateLoad(void* dates, const void* image, unsigned char format, uint32_t count) {
  auto* to = static_cast<ZrDateFields*>(dates);
  const auto* from = static_cast<const unsigned char*>(image);
  for (uint32_t i = 0; i < count; ++i, from += kZrDateImageSize) {
    // The year is copied into a real int16_t field by ShortStore, which handles the byte order.
    ShortStore(&to[i].year, from + kZrDateImageYear, format, 1);
    // Going through signed char restores negative parts, so a stored -1 is not read as 255.
    to[i].month = static_cast<signed char>(from[kZrDateImageMonth]);
    to[i].day = static_cast<signed char>(from[kZrDateImageDay]);
  }
  return count * kZrDateImageSize;
}

uint32_t DateNullSizeGet(uint32_t count) { return count * kZrDateImageSize; }

// The size depends on count alone, so the values are never looked at and may be null.
uint32_t DateSizeGet(const void*, unsigned char, unsigned char, uint32_t count) {
  return count * kZrDateImageSize;
}

uint32_t DateSizeGetFromMemFile(MemFile*, unsigned char, uint32_t count) {
  return count * kZrDateImageSize;
}

// The unnamed format argument is unused because single bytes have no order; the parameter keeps
// the signature in line with DateStore.
uint32_t TimeStore(void* image, const void* times, unsigned char, uint32_t count) {
  auto* to = static_cast<unsigned char*>(image);
  const auto* from = static_cast<const ZrTimeFields*>(times);
  for (uint32_t i = 0; i < count; ++i, to += kZrTimeImageSize) {
    to[kZrTimeImageHour] = static_cast<unsigned char>(from[i].hour);
    to[kZrTimeImageMinute] = static_cast<unsigned char>(from[i].minute);
    to[kZrTimeImageSecond] = static_cast<unsigned char>(from[i].second);
  }
  return count * kZrTimeImageSize;
}

// Mirrors TimeStore offset by offset, so a change to one needs the same change in the other. Parts
// are not checked for range here.
uint32_t TimeLoad(void* times, const void* image, unsigned char, uint32_t count) {
  auto* to = static_cast<ZrTimeFields*>(times);
  const auto* from = static_cast<const unsigned char*>(image);
  for (uint32_t i = 0; i < count; ++i, from += kZrTimeImageSize) {
    to[i].hour = static_cast<signed char>(from[kZrTimeImageHour]);
    to[i].minute = static_cast<signed char>(from[kZrTimeImageMinute]);
    to[i].second = static_cast<signed char>(from[kZrTimeImageSecond]);
  }
  return count * kZrTimeImageSize;
}

// A null time takes as much room as any other.
uint32_t TimeNullSizeGet(uint32_t count) { return count * kZrTimeImageSize; }

uint32_t TimeSizeGet(const void*, unsigned char, unsigned char, uint32_t count) {
  return count * kZrTimeImageSize;
}

uint32_t TimeSizeGetFromMemFile(MemFile*, unsigned char, uint32_t count) {
  return count * kZrTimeImageSize;
}
