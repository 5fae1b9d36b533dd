// The system's own date and time values: ZrDate (type 12), ZrTime (type 13)
// and ZrDateTime (type 19), computed on the Julian day number of the
// proleptic Gregorian calendar, read from the local or universal clock of
// the foundation library, and printed and scanned by the date-time text
// engine (zrdatetext.h). Also the type-table routines of ZrDateTime.
#ifndef ZRDATE_H
#define ZRDATE_H

#include <cstddef>
#include <cstdint>

#include "zrdatefields.h"

class MemFile;
class ZrIdxBounds;
class ZrString;
class ZrTypeConvertData;

enum ZrDaysOfTheWeek {
  ZrMonday = 0,
  ZrTuesday = 1,
  ZrWednesday = 2,
  ZrThursday = 3,
  ZrFriday = 4,
  ZrSaturday = 5,
  ZrSunday = 6,
};

// "Monday" .. "Sunday" (index ZrDaysOfTheWeek) and "Januar" .. "December"
// (index month - 1).
extern const char* const kZrWeekdayNames[7];
extern const char* const kZrMonthNames[12];

// A calendar date: signed year, month 1 to 12, day 1 to 31. The null date is
// (-32768, -128, -128). Arithmetic goes through the day number; invalid
// dates are not refused (IsDate is the test).
class ZrDate : public ZrDateFields {
 public:
  // Today's local date.
  ZrDate();
  // The date of that day number.
  explicit ZrDate(long dayNumber);
  ZrDate(const ZrDate& other) = default;
  ZrDate& operator=(const ZrDate& other) = default;

  ZrDate& Today();

  // The day number (2024-01-01 is 2460311).
  operator long() const { return dayabs(); }
  long dayabs() const;
  ZrDate& dateabs(long dayNumber);

  ZrDate operator+(long days) const;
  ZrDate operator-(long days) const;
  // This date's day number minus the other's.
  long operator-(const ZrDate& other) const;
  ZrDate& operator+=(long days);
  ZrDate& operator-=(long days);
  ZrDate& operator++();
  ZrDate& operator--();

  int operator==(const ZrDate& other) const;
  // The first non-zero difference of year, month and day (this minus the
  // other), skipping a part that is -1 on either side; else 0.
  int operator!=(const ZrDate& other) const;
  int operator<(const ZrDate& other) const { return (*this != other) < 0; }
  int operator>(const ZrDate& other) const { return (*this != other) > 0; }
  int operator<=(const ZrDate& other) const { return (*this != other) <= 0; }
  int operator>=(const ZrDate& other) const { return (*this != other) >= 0; }

  // Day 1 to 31, month 1 to 12, and the day exists in that month.
  int IsDate() const;
  int IsLastDayOfTheMonth() const;
  // Day number of the first day of the following month minus this date's.
  long daynxtmonth() const;

  ZrDaysOfTheWeek DayOfTheDate() const;
  ZrString PrintDayOfTheDate() const;

  // Default format "%Y-%m-%d".
  ZrString& PrintToZrString(ZrString& out, const char* format) const;
  void ScanFromZrString(const ZrString& text, const char* format);

  int IsNullValue() const;
  int SetNullValue();

 protected:
  // Quotient and remainder truncated toward zero.
  static long divide(long a, long b) { return a / b; }
  static long modulo(long a, long b) { return a % b; }
};

// A time of day: hour 0 to 23, minute and second 0 to 59. The null time has
// every part -128.
class ZrTime : public ZrTimeFields {
 public:
  // The current local time of day.
  ZrTime();
  // hour seconds / 3600, minute (seconds mod 3600) / 60, second seconds mod 60.
  explicit ZrTime(long seconds);
  ZrTime(const ZrTime& other) = default;
  ZrTime& operator=(const ZrTime& other) = default;

  ZrTime& Now();
  // hour x 3600 + minute x 60 + second.
  operator long() const;

  // The time of day s seconds later or earlier, for 0 <= s < 86400.
  ZrTime operator+(long seconds) const;
  ZrTime operator-(long seconds) const;
  // Part by part, with borrows: the difference as a time of day.
  ZrTime operator-(const ZrTime& other) const;
  ZrTime& operator+=(long seconds);
  ZrTime& operator-=(long seconds);
  ZrTime& operator++();
  ZrTime& operator--();

  int operator==(const ZrTime& other) const;
  // Three-way over hour, minute, second.
  int operator!=(const ZrTime& other) const;
  int operator<(const ZrTime& other) const { return (*this != other) < 0; }
  int operator>(const ZrTime& other) const { return (*this != other) > 0; }
  int operator<=(const ZrTime& other) const { return (*this != other) <= 0; }
  int operator>=(const ZrTime& other) const { return (*this != other) >= 0; }

  int IsTime() const;

  // Default format "%H:%M:%S".
  ZrString& PrintToZrString(ZrString& out, const char* format) const;
  void ScanFromZrString(const ZrString& text, const char* format);

  int IsNullValue() const;
  int SetNullValue();
};

// A date and a time of day.
class ZrDateTime {
 public:
  // Today's local date and the current local time.
  ZrDateTime();
  ZrDateTime(const ZrDate& d, const ZrTime& t) : date(d), time(t) {}
  // That date with the current local time of day.
  explicit ZrDateTime(const ZrDate& d);
  // Today's local date with that time.
  explicit ZrDateTime(const ZrTime& t);
  ZrDateTime(const ZrDateTime& other) = default;
  ZrDateTime& operator=(const ZrDateTime& other) = default;
  // The time only.
  ZrDateTime& operator=(const ZrTime& t);

  ZrDateTime& Now();
  ZrDateTime& NowUTC();

  int IsDaTime() const { return date.IsDate() && time.IsTime(); }

  // The dates' order when they differ, else the times'.
  int Compare(const ZrDateTime& other) const;
  int operator!=(const ZrDateTime& other) const { return Compare(other); }

  void AddSeconds(long seconds);
  // 0, or -2171 without a known time zone (the value then stays).
  int ToLocalTime();
  int ToUTCTime();

  // Default format "%Y-%m-%dT%H:%M:%S".
  ZrString& PrintToZrString(ZrString& out, const char* format) const;
  void ScanFromZrString(const ZrString& text, const char* format);

  // Year 0, month 0, day 0, 00:00:00: the "never" time, not the null value.
  static const ZrDateTime& Null();

  int IsNullValue() const { return date.IsNullValue() && time.IsNullValue(); }
  int SetNullValue();

  ZrDate date;
  ZrTime time;

 private:
  struct Zero {};
  explicit ZrDateTime(Zero);
  // Moves the clock time by `minutes` (local offset or its negation).
  void ShiftMinutes(int32_t minutes);
};

static_assert(sizeof(ZrDate) == sizeof(ZrDateFields), "ZrDate adds no fields");
static_assert(sizeof(ZrTime) == sizeof(ZrTimeFields), "ZrTime adds no fields");
static_assert(offsetof(ZrDateTime, time) == offsetof(ZrDateTimeFields, time),
              "ZrDateTime keeps the layout of its fields");
static_assert(sizeof(ZrDateTime) == sizeof(ZrDateTimeFields), "ZrDateTime takes 8 bytes");

// ---- Type-table routines of ZrDateTime (type 19; image of 7 bytes per
// value, memory size 8). Made and constructed values hold the current local
// date and time.
void* DaTimeCreate(uint32_t count);
int DaTimeDelete(void* values, uint32_t count);
uint32_t DaTimeNullSizeGet(uint32_t count);
uint32_t DaTimeSizeGet(const void* data, unsigned char where, unsigned char format,
                       uint32_t count);
uint32_t DaTimeSizeGetFromMemFile(MemFile* file, unsigned char format, uint32_t count);
uint32_t DaTimeStore(void* image, const void* values, unsigned char format, uint32_t count);
uint32_t DaTimeLoad(void* values, const void* image, unsigned char format, uint32_t count);
// Memory: ZrDateTime::Compare; images: the signed year in order, then the
// five signed bytes month to second.
int32_t DaTimeCompare(unsigned char format, uint32_t length1, const void* values1,
                      uint32_t length2, const void* values2, unsigned short operation,
                      uint32_t count, int& warning);
uint32_t DaTimeHash(unsigned char format, uint32_t length, const void* values, uint32_t count,
                    int& warning);
// Values map to minutes, every month counted as 31 days; the key image
// becomes the scan bounds.
float DaTimeEvalAndBound(ZrIdxBounds* range, unsigned short& flags, const void* value,
                         unsigned char format, uint32_t count, ZrIdxBounds* scanBounds);
uint32_t DaTimeTranslate(void* destination, unsigned char destinationFormat,
                         uint32_t destinationLength, const void* source,
                         unsigned char sourceFormat, uint32_t sourceLength, uint32_t count);
void DaTimeConstruct(void* values, uint32_t count, int flag);
void DaTimeDestruct(void* values, uint32_t count, int flag);
void DaTimeAssign(void* destination, const void* source, uint32_t count, int fill);
void DaTimeCopy(void* destination, const void* source, uint32_t count, int fill);
int DaTimeIsNull(const void* value);
int DaTimeSetNull(void* value);
// "day number:seconds since midnight"; the null string for a null value.
ZrTypeConvertData* DaTimeConvertTo(const void* values, uint32_t count);
// The leading number is the day number; after the first ":" the seconds
// since midnight; a ":" in first place gives the date (0, 0, 0). The
// source strings are cut at their ":".
void* DaTimeConvertFrom(ZrTypeConvertData* data, uint32_t count);

#endif
