// What the convert routines of the identity, date-time, ODMG and seal types
// share: a carrier of count new strings filled value by value, and count
// new values filled from a carrier's strings (a missing string is given as
// null).
#ifndef ZRCONVERTWALK_H
#define ZRCONVERTWALK_H

#include <cstdint>

#include "zrstring.h"
#include "zrstringforms.h"
#include "zrtypemgr.h"

// fill(i, string) writes the text of value i; null when memory is short.
template <typename Fill>
ZrTypeConvertData* ZrStringsOf(uint32_t count, Fill fill) {
  ZrString* strings = static_cast<ZrString*>(StringCreate(count));
  if (strings == nullptr) return nullptr;
  for (uint32_t i = 0; i < count; ++i) fill(i, strings[i]);
  ZrTypeConvertData* data = ZrTypeConvertData::Make(kZrTypeString, count, strings, nullptr);
  if (data == nullptr) StringDelete(strings, count);
  return data;
}

// count values made by create, each given to fill(value, string) with
// the carrier's string or null.
template <typename T, typename Fill>
void* ZrValuesFrom(ZrTypeConvertData* data, uint32_t count, void* (*create)(uint32_t), Fill fill) {
  T* values = static_cast<T*>(create(count));
  if (values == nullptr) return nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    ZrString* text = data != nullptr ? data->GetString(i) : nullptr;
    fill(values[i], text != nullptr && !text->IsNullValue() ? text : nullptr);
  }
  return values;
}

// The "day:seconds" text of the date-time conversions: the leading number
// is the day; a ":" in first place gives no day; the text after the first
// ":", when there is some, the seconds. The text is cut at its ":". Both
// numbers are the 32-bit long's, held to its range.
struct ZrDaySeconds {
  bool hasDay;
  long day;
  bool hasSeconds;
  long seconds;
};
ZrDaySeconds ZrReadDaySeconds(ZrString& text);

#endif
