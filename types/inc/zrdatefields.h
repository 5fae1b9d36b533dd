// The memory layouts of the date, time and seal values: the records that
// the classes ZrDate, ZrTime, ZrDateTime and ZrSeal are built on. The
// type-table routines (store, load, compare, hash) read values through these
// records, so the classes derive from them and add no fields: an array of
// values steps by the record's size.
#ifndef ZRDATEFIELDS_H
#define ZRDATEFIELDS_H

#include <cstdint>

// ZrDate (type 12): 4 bytes. In the ordering comparisons a part of -1 on
// either side is not compared.
struct ZrDateFields {
  int16_t year;
  signed char month;  // 1 to 12
  signed char day;    // 1 to 31
};

// ZrTime (type 13): 3 bytes.
struct ZrTimeFields {
  signed char hour;    // 0 to 23
  signed char minute;  // 0 to 59
  signed char second;  // 0 to 59
};

// ZrDateTime (type 19): the date, then the time; 8 bytes with padding.
struct ZrDateTimeFields {
  ZrDateFields date;
  ZrTimeFields time;
};

// ZrSeal (type 39): the 48-bit value in three words; 6 bytes.
struct ZrSealFields {
  uint16_t high;    // bits 32 to 47
  uint16_t middle;  // bits 16 to 31
  uint16_t low;     // bits 0 to 15
};

// The null date: year 0x8000 with month and day 0x80; the null time: every
// part 0x80.
constexpr int16_t kZrNullDateYear = -32768;
constexpr signed char kZrNullDatePart = -128;
constexpr signed char kZrNullTimePart = -128;

static_assert(sizeof(ZrDateFields) == 4, "ZrDate holds 4 bytes");
static_assert(sizeof(ZrTimeFields) == 3, "ZrTime holds 3 bytes");
static_assert(sizeof(ZrDateTimeFields) == 8, "ZrDateTime holds 8 bytes");
static_assert(sizeof(ZrSealFields) == 6, "ZrSeal holds 6 bytes");

#endif
