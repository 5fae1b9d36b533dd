// The ODMG date and time family: d_Date (type 22; the Julian calendar up to
// 1582-10-04, the Gregorian from 1582-10-15), d_Interval (type 25; a float
// of seconds), d_Time (type 23; a time of day with its zone, held with the
// zone added) and d_Timestamp (type 24), their arithmetic with intervals,
// the overlaps family and the routines of their type-table entries. Text
// forms go through the date-time text engine (zrdatetext.h).
#ifndef ZRODMG_H
#define ZRODMG_H

#include <cstdint>

class MemFile;
class ZrIdxBounds;
class ZrDate;
class ZrDateTime;
class ZrString;
class ZrTime;
class ZrTypeConvertData;
class d_Timestamp;

// A length of time in seconds, negative for a negative interval.
class d_Interval {
 public:
  // |day| x 86400 + |hour| x 3600 + |min| x 60 + |sec|, negated when any
  // of the four is negative.
  d_Interval(int day = 0, int hour = 0, int min = 0, float sec = 0);
  d_Interval(const d_Interval& other) = default;
  d_Interval& operator=(const d_Interval& other) = default;

  d_Interval operator-() const;

  float seconds;
};

d_Interval operator+(const d_Interval& a, const d_Interval& b);
d_Interval operator-(const d_Interval& a, const d_Interval& b);
d_Interval operator*(const d_Interval& a, int n);
d_Interval operator*(int n, const d_Interval& a);
// The interval unchanged when n is 0.
d_Interval operator/(const d_Interval& a, int n);

// A calendar date counted by its absolute date (the Julian day number less
// 1: 2024-01-01 is 2460310). Invalid dates are used as they are
// (days_in_month is the check).
class d_Date {
 public:
  enum Weekday { Sunday = 0, Monday, Tuesday, Wednesday, Thursday, Friday, Saturday };

  // Today's local date.
  d_Date();
  // January 1 of that year moved on by dayOfYear - 1 days.
  d_Date(short year, unsigned short dayOfYear);
  // The three parts, unchecked.
  d_Date(short year, unsigned short month, unsigned short day);
  explicit d_Date(const d_Timestamp& timestamp);
  explicit d_Date(const ZrDate& date);
  explicit d_Date(const ZrDateTime& dateTime);
  d_Date(const d_Date& other) = default;
  d_Date& operator=(const d_Date& other) = default;
  d_Date& operator=(const d_Timestamp& timestamp);
  d_Date& operator=(const ZrDate& date);
  d_Date& operator=(const ZrDateTime& dateTime);

  static d_Date current();

  unsigned short day_of_year() const;
  Weekday day_of_week() const;
  // The first date after (before) this one on that weekday; a full week
  // when this date is one.
  d_Date& next(Weekday w);
  d_Date& previous(Weekday w);

  // By the interval's whole days, truncated toward zero.
  d_Date& operator+=(const d_Interval& i);
  d_Date& operator-=(const d_Interval& i);
  // One day on or back; the date as it was.
  d_Date operator++(int);
  d_Date operator--(int);

  // 0 outside 1 to 12; February has 29 days in years divisible by 4 but
  // not by 100 unless by 400, and in every fourth year below 1600.
  static int days_in_month(short year, unsigned short month);
  int days_in_month() const { return days_in_month(year, month); }

  int16_t year;
  uint8_t month;
  uint8_t day;

 private:
  friend int operator!=(const d_Date& a, const d_Date& b);
  friend class d_Timestamp;
  friend ZrTypeConvertData* d_DateConvertTo(const void* values, uint32_t count);
  friend void* d_DateConvertFrom(ZrTypeConvertData* data, uint32_t count);
  friend ZrTypeConvertData* d_TimestampConvertTo(const void* values, uint32_t count);
  friend void* d_TimestampConvertFrom(ZrTypeConvertData* data, uint32_t count);
  long getAbsDate() const;
  void setAbsDate(long absolute);
};

// The first absolute date minus the second: 0 when equal.
int operator!=(const d_Date& a, const d_Date& b);
inline int operator==(const d_Date& a, const d_Date& b) { return (a != b) == 0; }
inline int operator<(const d_Date& a, const d_Date& b) { return (a != b) < 0; }
inline int operator<=(const d_Date& a, const d_Date& b) { return (a != b) <= 0; }
inline int operator>(const d_Date& a, const d_Date& b) { return (a != b) > 0; }
inline int operator>=(const d_Date& a, const d_Date& b) { return (a != b) >= 0; }
d_Date operator+(const d_Date& d, const d_Interval& i);
d_Date operator+(const d_Interval& i, const d_Date& d);
d_Date operator-(const d_Date& d, const d_Interval& i);

// Time zones are whole numbers of hours east of universal time.
using Time_Zone = int;

// A time of day with its zone. hour and minute are held with the zone
// added: the clock hour is hour - zone_hour, the clock minute minute -
// zone_minute.
class d_Time {
 public:
  // The process-wide default zone (0 at start) of the constructors that
  // take no zone.
  static void set_default_Time_Zone(Time_Zone zone);
  // The local offset of the clock in whole hours, truncated; no offset (or
  // none known) leaves the default unchanged.
  static void set_default_Time_Zone_to_local();

  // The current local time.
  d_Time();
  d_Time(unsigned short hour, unsigned short minute, float sec);
  d_Time(unsigned short hour, unsigned short minute, float sec, short zoneHour, short zoneMinute);
  // Seconds since midnight; a negative count is first brought into a day.
  explicit d_Time(long seconds);
  explicit d_Time(const d_Timestamp& timestamp);
  // The clock time with the default zone, hundredths 0.
  explicit d_Time(const ZrTime& time);
  explicit d_Time(const ZrDateTime& dateTime);
  d_Time(const d_Time& other) = default;
  d_Time& operator=(const d_Time& other) = default;
  d_Time& operator=(const d_Timestamp& timestamp);
  d_Time& operator=(const ZrTime& time);
  d_Time& operator=(const ZrDateTime& dateTime);

  static d_Time current();

  d_Time& operator+=(const d_Interval& i);
  d_Time& operator-=(const d_Interval& i);

  int ClockHour() const { return hour - zone_hour; }
  int ClockMinute() const { return minute - zone_minute; }

  signed char zone_hour;
  signed char zone_minute;
  signed char hour;
  signed char minute;
  signed char second;
  signed char hundredths;
};

// Clock hours, then clock minutes, then seconds with their hundredths:
// times less than a second apart are equal.
int operator!=(const d_Time& a, const d_Time& b);
inline int operator==(const d_Time& a, const d_Time& b) { return (a != b) == 0; }
inline int operator<(const d_Time& a, const d_Time& b) { return (a != b) < 0; }
inline int operator<=(const d_Time& a, const d_Time& b) { return (a != b) <= 0; }
inline int operator>(const d_Time& a, const d_Time& b) { return (a != b) > 0; }
inline int operator>=(const d_Time& a, const d_Time& b) { return (a != b) >= 0; }
d_Time operator+(const d_Time& t, const d_Interval& i);
d_Time operator+(const d_Interval& i, const d_Time& t);
d_Time operator-(const d_Time& t, const d_Interval& i);
d_Interval operator-(const d_Time& a, const d_Time& b);

// A d_Date with a d_Time.
class d_Timestamp {
 public:
  // Today's date with d_Time().
  d_Timestamp();
  d_Timestamp(const d_Date& d, const d_Time& t) : date(d), time(t) {}
  d_Timestamp(const d_Timestamp& other) = default;
  d_Timestamp& operator=(const d_Timestamp& other) = default;
  d_Timestamp& operator=(const d_Date& d);  // the date only
  d_Timestamp& operator=(const ZrDateTime& dateTime);

  static d_Timestamp current();

  // Moves date and time by the interval; the zone stays.
  d_Timestamp& operator+=(const d_Interval& i);
  d_Timestamp& operator-=(const d_Interval& i);

  d_Date date;
  d_Time time;

 private:
  void Move(float seconds);
};

int operator!=(const d_Timestamp& a, const d_Timestamp& b);
inline int operator==(const d_Timestamp& a, const d_Timestamp& b) { return (a != b) == 0; }
inline int operator<(const d_Timestamp& a, const d_Timestamp& b) { return (a != b) < 0; }
inline int operator<=(const d_Timestamp& a, const d_Timestamp& b) { return (a != b) <= 0; }
inline int operator>(const d_Timestamp& a, const d_Timestamp& b) { return (a != b) > 0; }
inline int operator>=(const d_Timestamp& a, const d_Timestamp& b) { return (a != b) >= 0; }
d_Timestamp operator+(const d_Timestamp& t, const d_Interval& i);
d_Timestamp operator+(const d_Interval& i, const d_Timestamp& t);
d_Timestamp operator-(const d_Timestamp& t, const d_Interval& i);

// 1 when the second period touches the first (bounds included; the first
// pair is put in order, the second is taken as given).
int overlaps(const d_Date& a1, const d_Date& a2, const d_Date& b1, const d_Date& b2);
int overlaps(const d_Time& a1, const d_Time& a2, const d_Time& b1, const d_Time& b2);
int overlaps(const d_Timestamp& a1, const d_Timestamp& a2, const d_Timestamp& b1,
             const d_Timestamp& b2);
// Mixed forms compare as dates (the time stamps' dates) or as times (the
// time stamps' times).
int overlaps(const d_Timestamp& a1, const d_Timestamp& a2, const d_Date& b1, const d_Date& b2);
int overlaps(const d_Date& a1, const d_Date& a2, const d_Timestamp& b1, const d_Timestamp& b2);
int overlaps(const d_Timestamp& a1, const d_Timestamp& a2, const d_Time& b1, const d_Time& b2);
int overlaps(const d_Time& a1, const d_Time& a2, const d_Timestamp& b1, const d_Timestamp& b2);

// ---- Type-table routines. d_Date: image of 4 bytes (the year in order,
// month, day), made values today's date.
void* d_DateCreate(uint32_t count);
int d_DateDelete(void* values, uint32_t count);
uint32_t d_DateNullSizeGet(uint32_t count);
uint32_t d_DateSizeGet(const void* data, unsigned char where, unsigned char format, uint32_t count);
uint32_t d_DateSizeGetFromMemFile(MemFile* file, unsigned char format, uint32_t count);
uint32_t d_DateStore(void* image, const void* values, unsigned char format, uint32_t count);
uint32_t d_DateLoad(void* values, const void* image, unsigned char format, uint32_t count);
// Images: the unsigned years, then month and day; unless the operation has
// 0x10 the second operand's year 0xffff, month 0xff and day 0xff match any.
int32_t d_DateCompare(unsigned char format, uint32_t length1, const void* values1,
                      uint32_t length2, const void* values2, unsigned short operation,
                      uint32_t count, int& warning);
uint32_t d_DateHash(unsigned char format, uint32_t length, const void* values, uint32_t count,
                    int& warning);
// Dates map to (year + 40000) x 372 + month x 31 + day; a key whose year,
// month or day is "any" widens the bounds it records to every value.
float d_DateEvalAndBound(ZrIdxBounds* range, unsigned short& flags, const void* value,
                         unsigned char format, uint32_t count, ZrIdxBounds* scanBounds);
uint32_t d_DateTranslate(void* destination, unsigned char destinationFormat,
                         uint32_t destinationLength, const void* source,
                         unsigned char sourceFormat, uint32_t sourceLength, uint32_t count);
void d_DateConstruct(void* values, uint32_t count, int flag);
void d_DateDestruct(void* values, uint32_t count, int flag);
void d_DateAssign(void* destination, const void* source, uint32_t count, int fill);
void d_DateCopy(void* destination, const void* source, uint32_t count, int fill);
ZrString& d_DatePrint(ZrString& out, const void* value, const char* format, uint32_t count);
void* d_DateScan(void* value, const ZrString& text, const char* format, uint32_t count);
// The decimal Julian day number (absolute date + 1), and back.
ZrTypeConvertData* d_DateConvertTo(const void* values, uint32_t count);
void* d_DateConvertFrom(ZrTypeConvertData* data, uint32_t count);

// d_Interval: the float image of 4 bytes; made values 0 seconds.
void* d_IntervalCreate(uint32_t count);
int d_IntervalDelete(void* values, uint32_t count);
uint32_t d_IntervalStore(void* image, const void* values, unsigned char format, uint32_t count);
uint32_t d_IntervalLoad(void* values, const void* image, unsigned char format, uint32_t count);
void d_IntervalConstruct(void* values, uint32_t count, int flag);
void d_IntervalDestruct(void* values, uint32_t count, int flag);
void d_IntervalAssign(void* destination, const void* source, uint32_t count, int fill);
void d_IntervalCopy(void* destination, const void* source, uint32_t count, int fill);
// %e (days), %I and %H (hours), %M, %S.
ZrString& d_IntervalPrint(ZrString& out, const void* value, const char* format, uint32_t count);
void* d_IntervalScan(void* value, const ZrString& text, const char* format, uint32_t count);
// The decimal seconds truncated toward zero, and back.
ZrTypeConvertData* d_IntervalConvertTo(const void* values, uint32_t count);
void* d_IntervalConvertFrom(ZrTypeConvertData* data, uint32_t count);

// d_Time: the six bytes of the value; made values d_Time().
void* d_TimeCreate(uint32_t count);
int d_TimeDelete(void* values, uint32_t count);
uint32_t d_TimeNullSizeGet(uint32_t count);
uint32_t d_TimeSizeGet(const void* data, unsigned char where, unsigned char format, uint32_t count);
uint32_t d_TimeSizeGetFromMemFile(MemFile* file, unsigned char format, uint32_t count);
uint32_t d_TimeStore(void* image, const void* values, unsigned char format, uint32_t count);
uint32_t d_TimeLoad(void* values, const void* image, unsigned char format, uint32_t count);
int32_t d_TimeCompare(unsigned char format, uint32_t length1, const void* values1,
                      uint32_t length2, const void* values2, unsigned short operation,
                      uint32_t count, int& warning);
uint32_t d_TimeHash(unsigned char format, uint32_t length, const void* values, uint32_t count,
                    int& warning);
// Times map to their held seconds.
float d_TimeEvalAndBound(ZrIdxBounds* range, unsigned short& flags, const void* value,
                         unsigned char format, uint32_t count, ZrIdxBounds* scanBounds);
uint32_t d_TimeTranslate(void* destination, unsigned char destinationFormat,
                         uint32_t destinationLength, const void* source,
                         unsigned char sourceFormat, uint32_t sourceLength, uint32_t count);
void d_TimeConstruct(void* values, uint32_t count, int flag);
void d_TimeDestruct(void* values, uint32_t count, int flag);
void d_TimeAssign(void* destination, const void* source, uint32_t count, int fill);
void d_TimeCopy(void* destination, const void* source, uint32_t count, int fill);
ZrString& d_TimePrint(ZrString& out, const void* value, const char* format, uint32_t count);
void* d_TimeScan(void* value, const ZrString& text, const char* format, uint32_t count);
// The decimal clock seconds since midnight, and back.
ZrTypeConvertData* d_TimeConvertTo(const void* values, uint32_t count);
void* d_TimeConvertFrom(ZrTypeConvertData* data, uint32_t count);

// d_Timestamp: the d_Date image, then the d_Time image (10 bytes); made
// values today's date with d_Time().
void* d_TimestampCreate(uint32_t count);
int d_TimestampDelete(void* values, uint32_t count);
uint32_t d_TimestampNullSizeGet(uint32_t count);
uint32_t d_TimestampSizeGet(const void* data, unsigned char where, unsigned char format,
                            uint32_t count);
uint32_t d_TimestampSizeGetFromMemFile(MemFile* file, unsigned char format, uint32_t count);
uint32_t d_TimestampStore(void* image, const void* values, unsigned char format, uint32_t count);
uint32_t d_TimestampLoad(void* values, const void* image, unsigned char format, uint32_t count);
int32_t d_TimestampCompare(unsigned char format, uint32_t length1, const void* values1,
                           uint32_t length2, const void* values2, unsigned short operation,
                           uint32_t count, int& warning);
uint32_t d_TimestampHash(unsigned char format, uint32_t length, const void* values,
                         uint32_t count, int& warning);
// Time stamps map to their held minutes, in seconds.
float d_TimestampEvalAndBound(ZrIdxBounds* range, unsigned short& flags, const void* value,
                              unsigned char format, uint32_t count, ZrIdxBounds* scanBounds);
uint32_t d_TimestampTranslate(void* destination, unsigned char destinationFormat,
                              uint32_t destinationLength, const void* source,
                              unsigned char sourceFormat, uint32_t sourceLength, uint32_t count);
void d_TimestampConstruct(void* values, uint32_t count, int flag);
void d_TimestampDestruct(void* values, uint32_t count, int flag);
void d_TimestampAssign(void* destination, const void* source, uint32_t count, int fill);
void d_TimestampCopy(void* destination, const void* source, uint32_t count, int fill);
ZrString& d_TimestampPrint(ZrString& out, const void* value, const char* format, uint32_t count);
void* d_TimestampScan(void* value, const ZrString& text, const char* format, uint32_t count);
// "Julian day number:clock seconds", and back.
ZrTypeConvertData* d_TimestampConvertTo(const void* values, uint32_t count);
void* d_TimestampConvertFrom(ZrTypeConvertData* data, uint32_t count);

#endif
