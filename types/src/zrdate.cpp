// ZrDate, ZrTime and ZrDateTime: the day number of Fliegel and Van Flandern
// and its inverse, the weekday formula, the time-of-day arithmetic with its
// carries and borrows, the local and universal readings of the clock, and
// the type-table routines of ZrDateTime (type 19).
#include "zrdate.h"

#include <cstdio>

#include "zrconvertwalk.h"
#include "zrconvtext.h"
#include "zrdatetext.h"
#include "zrerrcodes.h"
#include "zrimage.h"
#include "zrstring.h"
#include "zrsystem.h"
#include "zrtypearray.h"
#include "zrtypecmp.h"
#include "zrtypeimage.h"
#include "zrtypemgr.h"
#include "zrvaluewalk.h"

// Dates and times are plain fields reckoned through whole numbers: a date becomes a day number for
// arithmetic and is rebuilt from it, while a time carries or borrows across its three fields.
// ZrDateTime joins the two and moves its date when the time passes midnight. The != operators
// return a signed order, not a yes or no, and Compare and AddSeconds rest on that. The DaTime
// routines take arrays of these values to and from fixed-size byte images and "day:seconds"
// strings, and hash values and images by one key so that both agree.
const char* const kZrWeekdayNames[7] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                        "Friday", "Saturday", "Sunday"};
const char* const kZrMonthNames[12] = {"Januar",  "Februar", "March",     "April",
                                       "May",     "June",    "July",      "August",
                                       "September", "October", "November", "December"};

namespace {

constexpr long kSecondsPerDay = 86400;

// The Julian day number of (y, m, d); divisions truncate toward zero.
long DayNumber(long y, long m, long d) {
  // c is -1 for January and February and 0 for the other months, which counts those two as the end
  // of the year before, so that a leap day falls last. 2000-01-01 gives c = -1 and then 2483334 +
  // 336 - 51 + 1 - 32075 = 2451545. The day is simply added, so a day past the month's end runs on
  // into the next month; IsDate relies on this.
  const long c = (m - 14) / 12;
  return (1461 * (y + 4800 + c)) / 4 + (367 * m - 4404 * c - 734) / 12 -
         (3 * ((y + 4900 + c) / 100)) / 4 + d - 32075;
}

// The fields are signed so that -1, the part that the date's != passes over, survives the
// narrowing. Values outside -128 to 127 do not, so the range is the caller's concern.
signed char Narrow(long value) { return static_cast<signed char>(value); }

void SetToday(ZrDateFields& date) {
  bdate today{};
  bksgetdate(&today);
  date.year = today.year;
  date.month = Narrow(today.month);
  date.day = Narrow(today.day);
}

void SetClock(ZrTimeFields& time, const btime& clock) {
  time.hour = Narrow(clock.hour);
  time.minute = Narrow(clock.minute);
  time.second = Narrow(clock.second);
}

void SetNow(ZrTimeFields& time) {
  btime now{};
  bksgettime(&now);
  SetClock(time, now);
}

// The carries of the time arithmetic: seconds and minutes above 59 carry
// one, an hour above 23 wraps.
void Carry(long& hour, long& minute, long& second) {
  // Seconds go first, since their carry can push the minutes over 59, and the minutes' carry the
  // hour over 23. A single carry is enough because two parts of at most 59 each plus a carry stay
  // below 120. 23:59:30 plus 45 seconds comes in as 23, 59, 75 and leaves as 00:00:15.
  if (second > 59) {
    second -= 60;
    ++minute;
  }
  if (minute > 59) {
    minute -= 60;
    ++hour;
  }
  if (hour > 23) hour %= 24;
}

// The borrows: negative seconds and minutes borrow one, a negative hour
// gains 24.
void Borrow(long& hour, long& minute, long& second) {
  // The same order as in Carry, for the same reason. The hour gains 24 only once, so the span
  // taken off must be shorter than a day: at worst 0 - 23 - 1 = -24, which becomes 0.
  if (second < 0) {
    second += 60;
    --minute;
  }
  if (minute < 0) {
    minute += 60;
    --hour;
  }
  if (hour < 0) hour += 24;
}

ZrTime MakeTime(long hour, long minute, long second) {
  // Built from 0L because the default constructor would read the clock for fields that are
  // overwritten at once.
  ZrTime time(0L);
  time.hour = Narrow(hour);
  time.minute = Narrow(minute);
  time.second = Narrow(second);
  return time;
}

}  // namespace

// ===================================================================
// ZrDate

ZrDate::ZrDate() : ZrDateFields{} { SetToday(*this); }

ZrDate::ZrDate(long dayNumber) : ZrDateFields{} { dateabs(dayNumber); }

ZrDate& ZrDate::Today() {
  SetToday(*this);
  return *this;
}

long ZrDate::dayabs() const { return DayNumber(year, month, day); }

// The inverse of DayNumber: whole centuries are split off first (146097 days make 400 years), then
// years, then months counted from March. For 2451545: b = 2520114, c = 68, e = 36465, i = 99, f =
// 337, g = 11, h = 1, which gives day 1, month 1 and year 100 * 19 + 99 + 1 = 2000.
ZrDate& ZrDate::dateabs(long n) {
  const long b = n + 68569;
  const long c = (4 * b) / 146097;
  const long e = b - (146097 * c + 3) / 4;
  const long i = (4000 * (e + 1)) / 1461001;
  const long f = e - (1461 * i) / 4 + 31;
  const long g = (80 * f) / 2447;
  const long h = g / 11;
  day = Narrow(f - (2447 * g) / 80);
  // h is 1 when the March-based month count has run into January or February; it takes 12 off the
  // month here and adds one to the year below.
  month = Narrow(g + 2 - 12 * h);
  // The year is kept in 16 bits, so day numbers whose year lies outside that range do not come
  // back from dayabs unchanged.
  year = static_cast<int16_t>(100 * (c - 49) + i + h);
  return *this;
}

// Adding through the day number leaves month lengths and leap years to the two formulas:
// 2024-02-28 plus 2 is 2024-03-01.
ZrDate ZrDate::operator+(long days) const { return ZrDate(dayabs() + days); }

ZrDate ZrDate::operator-(long days) const { return ZrDate(dayabs() - days); }

long ZrDate::operator-(const ZrDate& other) const { return dayabs() - other.dayabs(); }

ZrDate& ZrDate::operator+=(long days) { return dateabs(dayabs() + days); }

ZrDate& ZrDate::operator-=(long days) { return dateabs(dayabs() - days); }

ZrDate& ZrDate::operator++() { return dateabs(dayabs() + 1); }

ZrDate& ZrDate::operator--() { return dateabs(dayabs() - 1); }

// Exact on all three fields, with no wildcard. It is therefore not the opposite of !=: for two
// dates that differ only in a year of -1 on one side, both operators return 0.
int ZrDate::operator==(const ZrDate& other) const {
  return year == other.year && month == other.month && day == other.day;
}

// A three-way order under the name of !=: negative when this date is earlier, positive when later,
// 0 when no compared part differs. A part that is -1 on either side is passed over. The result is
// the plain difference, such as 24 for years 2024 and 2000, so callers may use its sign but not
// expect 1 or -1.
int ZrDate::operator!=(const ZrDate& other) const {
  if (year != -1 && other.year != -1 && year != other.year) return year - other.year;
  if (month != -1 && other.month != -1 && month != other.month) return month - other.month;
  if (day != -1 && other.day != -1 && day != other.day) return day - other.day;
  return 0;
}

// Days from this date to the first of the next month: 31 on January 1 and 1 on January 31.
// December steps to month 1 of the next year.
long ZrDate::daynxtmonth() const {
  const long nextMonth = month == 12 ? 1 : month + 1;
  const long nextYear = month == 12 ? year + 1 : year;
  return DayNumber(nextYear, nextMonth, 1) - dayabs();
}

int ZrDate::IsDate() const {
  // The last test rejects days that the month does not have. April 31 has the day number of May 1,
  // so daynxtmonth gives 0, and February 30, 2023 gives -1. The month is checked before it, since
  // the day formula needs a month from 1 to 12.
  return day >= 1 && day <= 31 && month >= 1 && month <= 12 && daynxtmonth() > 0;
}

int ZrDate::IsLastDayOfTheMonth() const { return daynxtmonth() == 1; }

ZrDaysOfTheWeek ZrDate::DayOfTheDate() const {
  const long y = year, m = month, d = day;
  // Here too January and February belong to the year before, so March is month 1 in c and January
  // is month 11. For 2000-01-01, b = 1999 and c = 11, and k = (28 + 123 + 1 + 4 - 38 + 77) % 7 =
  // 6.
  const long b = y + (m - 14) / 12;
  const long c = m - ((m + 10) / 13) * 12 + 10;
  const long k = ((13 * c - 1) / 5 + (5 * (b - (b / 100) * 100)) / 4 + d + b / 400 -
                  2 * (b / 100) + 77) % 7;
  // The formula counts Sunday as 0, while the names begin with Monday, hence the shift by one: k =
  // 6 becomes 5, which is Saturday in kZrWeekdayNames.
  return k >= 1 && k <= 6 ? static_cast<ZrDaysOfTheWeek>(k - 1) : ZrSunday;
}

ZrString ZrDate::PrintDayOfTheDate() const { return ZrString(kZrWeekdayNames[DayOfTheDate()]); }

ZrString& ZrDate::PrintToZrString(ZrString& out, const char* format) const {
  return DatePrintToString(out, this, format != nullptr ? format : "%Y-%m-%d");
}

void ZrDate::ScanFromZrString(const ZrString& text, const char* format) {
  DateScanFromString(this, text, format != nullptr ? format : "%Y-%m-%d");
}

// Null needs the marks in all three fields; a date with only some of its parts marked is not null.
int ZrDate::IsNullValue() const {
  return year == kZrNullDateYear && month == kZrNullDatePart && day == kZrNullDatePart;
}

int ZrDate::SetNullValue() {
  year = kZrNullDateYear;
  month = kZrNullDatePart;
  day = kZrNullDatePart;
  return 0;
}

// ===================================================================
// ZrTime

ZrTime::ZrTime() : ZrTimeFields{} { SetNow(*this); }

// A count of seconds since midnight: 3725 gives 01:02:05. Nothing wraps here, so 90000 gives hour
// 25, which IsTime rejects.
ZrTime::ZrTime(long seconds) : ZrTimeFields{} {
  hour = Narrow(seconds / 3600);
  minute = Narrow((seconds % 3600) / 60);
  second = Narrow(seconds % 60);
}

ZrTime& ZrTime::Now() {
  SetNow(*this);
  return *this;
}

ZrTime::operator long() const { return hour * 3600L + minute * 60L + second; }

ZrTime ZrTime::operator+(long s) const {
  long h = hour + s / 3600;
  // The minutes left after the whole hours. For 3725 seconds, 62 - 60 = 2, with the hour added
  // above and the 5 seconds below. The day that a wrap passes is not reported; AddSeconds finds it
  // by comparing the times.
  long m = minute + (s / 60 - (s / 3600) * 60);
  long sec = second + s % 60;
  Carry(h, m, sec);
  return MakeTime(h, m, sec);
}

ZrTime ZrTime::operator-(long s) const {
  long h = hour - s / 3600;
  long m = minute - (s / 60 - (s / 3600) * 60);
  long sec = second - s % 60;
  Borrow(h, m, sec);
  return MakeTime(h, m, sec);
}

// The span from other to this time, running over midnight when other is the later one: 01:00:00
// minus 23:30:00 is 01:30:00.
ZrTime ZrTime::operator-(const ZrTime& other) const {
  long h = hour - other.hour;
  long m = minute - other.minute;
  long sec = second - other.second;
  Borrow(h, m, sec);
  return MakeTime(h, m, sec);
}

ZrTime& ZrTime::operator+=(long s) { return *this = *this + s; }

ZrTime& ZrTime::operator-=(long s) { return *this = *this - s; }

ZrTime& ZrTime::operator++() { return *this = *this + 1L; }

ZrTime& ZrTime::operator--() { return *this = *this - 1L; }

int ZrTime::operator==(const ZrTime& other) const {
  return hour == other.hour && minute == other.minute && second == other.second;
}

// A three-way order like the date's !=, but with no part passed over. AddSeconds reads its sign to
// tell whether a time has crossed midnight.
int ZrTime::operator!=(const ZrTime& other) const {
  if (hour != other.hour) return ZrThreeWay(hour, other.hour);
  if (minute != other.minute) return ZrThreeWay(minute, other.minute);
  return ZrThreeWay(second, other.second);
}

int ZrTime::IsTime() const {
  return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

ZrString& ZrTime::PrintToZrString(ZrString& out, const char* format) const {
  return TimePrintToString(out, this, format != nullptr ? format : "%H:%M:%S");
}

void ZrTime::ScanFromZrString(const ZrString& text, const char* format) {
  TimeScanFromString(this, text, format != nullptr ? format : "%H:%M:%S");
}

int ZrTime::IsNullValue() const {
  return hour == kZrNullTimePart && minute == kZrNullTimePart && second == kZrNullTimePart;
}

int ZrTime::SetNullValue() {
  hour = minute = second = kZrNullTimePart;
  return 0;
}

// ===================================================================
// ZrDateTime

ZrDateTime::ZrDateTime() = default;

// The half that is not given is default-constructed and so comes from the clock: the current time
// here, today's date in the constructor from a time.
ZrDateTime::ZrDateTime(const ZrDate& d) : date(d) {}

ZrDateTime::ZrDateTime(const ZrTime& t) : time(t) {}

// Passing 0L to both halves keeps their constructors from reading the clock. Day number 0 is not a
// zero date, so the three date fields are then cleared one by one.
ZrDateTime::ZrDateTime(Zero) : date(0L), time(0L) {
  date.year = 0;
  date.month = 0;
  date.day = 0;
}

ZrDateTime& ZrDateTime::operator=(const ZrTime& t) {
  time = t;
  return *this;
}

ZrDateTime& ZrDateTime::Now() {
  date.Today();
  time.Now();
  return *this;
}

ZrDateTime& ZrDateTime::NowUTC() {
  btime clock{};
  bdate day{};
  // One call delivers both halves, so the date and the time belong to the same reading.
  bksgetsystemtime(&clock, &day);
  date.year = day.year;
  date.month = Narrow(day.month);
  date.day = Narrow(day.day);
  SetClock(time, clock);
  return *this;
}

// The date decides and the time breaks a tie. Because the date's != passes over parts of -1, a
// date with such parts can tie with many others and leave the order to the time.
int ZrDateTime::Compare(const ZrDateTime& other) const {
  const int byDate = date != other.date;
  return byDate != 0 ? byDate : (time != other.time);
}

void ZrDateTime::AddSeconds(long seconds) {
  // Division truncates toward zero, so rest has the sign of seconds and is always shorter than a
  // day.
  long days = seconds / kSecondsPerDay;
  const long rest = seconds % kSecondsPerDay;
  ZrTime moved = time;
  if (rest >= 0) {
    moved = time + rest;
    // A sum that is earlier than its start must have wrapped, and with less than a day added it
    // can wrap only once. 23:00:00 plus 7200 gives 01:00:00 and one more day.
    if ((moved != time) < 0) ++days;
  } else {
    // The sign is turned because operator+ only carries and operator- only borrows. 00:00:10 less
    // 20 seconds gives 23:59:50, later than the start, so a day is taken off.
    moved = time - (-rest);
    if ((moved != time) > 0) --days;
  }
  date += days;
  time = moved;
}

void ZrDateTime::ShiftMinutes(int32_t offset) {
  // Minutes since midnight after the shift; the seconds stay as they are. Only one day is added or
  // taken off, so the offset must be shorter than a day.
  const long t = time.hour * 60L + time.minute + offset;
  if (t >= 0 && t < 1440) {
    time.hour = Narrow(t / 60);
    time.minute = Narrow(t % 60);
  } else if (t >= 1440) {
    ++date;
    time.hour = Narrow((t - 1440) / 60);
    time.minute = Narrow((t - 1440) % 60);
  } else {
    --date;
    // t is negative here and both operators truncate toward zero. Whole hours need their own case,
    // as the other branch would give minute 60: t = -60 is 23:00, while t = -90 is 22:30 from 23 -
    // 1 and 60 - 30.
    if (t % 60 == 0) {
      time.hour = Narrow(24 + t / 60);
      time.minute = 0;
    } else {
      time.hour = Narrow(23 + t / 60);
      time.minute = Narrow(60 + t % 60);
    }
  }
}

// The offset is the minutes that local time is ahead of universal time. Without a time zone the
// value is left untouched and the code returned. The value does not record which zone it is in, so
// a second call shifts it again.
int ZrDateTime::ToLocalTime() {
  const int32_t offset = bksgettimezone();
  if (offset == ERR_ZR_NO_TIMEZONE) return ERR_ZR_NO_TIMEZONE;
  ShiftMinutes(offset);
  return 0;
}

int ZrDateTime::ToUTCTime() {
  const int32_t offset = bksgettimezone();
  if (offset == ERR_ZR_NO_TIMEZONE) return ERR_ZR_NO_TIMEZONE;
  ShiftMinutes(-offset);
  return 0;
}

ZrString& ZrDateTime::PrintToZrString(ZrString& out, const char* format) const {
  return DateTimePrintToString(out, this, format != nullptr ? format : "%Y-%m-%dT%H:%M:%S");
}

void ZrDateTime::ScanFromZrString(const ZrString& text, const char* format) {
  DateTimeScanFromString(this, text, format != nullptr ? format : "%Y-%m-%dT%H:%M:%S");
}

const ZrDateTime& ZrDateTime::Null() {
  // Built once, at the first call, and shared by reference from then on. It is all zeros, while
  // SetNullValue writes the null marks.
  static const ZrDateTime never{Zero{}};
  return never;
}

int ZrDateTime::SetNullValue() {
  date.SetNullValue();
  time.SetNullValue();
  return 0;
}

// ===================================================================
// Type-table routines of ZrDateTime

void* DaTimeCreate(uint32_t count) { return ZrTypeArray<ZrDateTime>::Create(count); }

int DaTimeDelete(void* values, uint32_t count) {
  return ZrTypeArray<ZrDateTime>::Delete(values, count);
}

// An image has one fixed size whatever the value, so the size routines need nothing but the count.
uint32_t DaTimeNullSizeGet(uint32_t count) { return count * kZrDateTimeImageSize; }

uint32_t DaTimeSizeGet(const void*, unsigned char, unsigned char, uint32_t count) {
  return count * kZrDateTimeImageSize;
}

uint32_t DaTimeSizeGetFromMemFile(MemFile*, unsigned char, uint32_t count) {
  return count * kZrDateTimeImageSize;
}

uint32_t DaTimeStore(void* image, const void* values, unsigned char format, uint32_t count) {
  unsigned char* to = static_cast<unsigned char*>(image);
  const ZrDateTime* from = static_cast<const ZrDateTime*>(values);
  for (uint32_t i = 0; i < count; ++i, to += kZrDateTimeImageSize) {
    // Only the year is wider than a byte and depends on format; the other five fields are copied
    // as they are.
    ShortStore(to + kZrDateTimeImageYear, &from[i].date.year, format, 1);
    to[kZrDateTimeImageMonth] = static_cast<unsigned char>(from[i].date.month);
    to[kZrDateTimeImageDay] = static_cast<unsigned char>(from[i].date.day);
    to[kZrDateTimeImageHour] = static_cast<unsigned char>(from[i].time.hour);
    to[kZrDateTimeImageMinute] = static_cast<unsigned char>(from[i].time.minute);
    to[kZrDateTimeImageSecond] = static_cast<unsigned char>(from[i].time.second);
  }
  return count * kZrDateTimeImageSize;
}

uint32_t DaTimeLoad(void* values, const void* image, unsigned char format, uint32_t count) {
  const unsigned char* from = static_cast<const unsigned char*>(image);
  ZrDateTime* to = static_cast<ZrDateTime*>(values);
  for (uint32_t i = 0; i < count; ++i, from += kZrDateTimeImageSize) {
    ShortStore(&to[i].date.year, from + kZrDateTimeImageYear, format, 1);
    // The cast back to signed char restores negative parts, so a stored byte 0xFF is -1 again.
    to[i].date.month = static_cast<signed char>(from[kZrDateTimeImageMonth]);
    to[i].date.day = static_cast<signed char>(from[kZrDateTimeImageDay]);
    to[i].time.hour = static_cast<signed char>(from[kZrDateTimeImageHour]);
    to[i].time.minute = static_cast<signed char>(from[kZrDateTimeImageMinute]);
    to[i].time.second = static_cast<signed char>(from[kZrDateTimeImageSecond]);
  }
  return count * kZrDateTimeImageSize;
}

// Images: ShortCompare on the year, then CharCompare on the five bytes
// month to second.
int32_t DaTimeCompare(unsigned char format, uint32_t length1, const void* values1,
                      uint32_t length2, const void* values2, unsigned short operation,
                      uint32_t count, int& warning) {
  return ZrCompareWalk<ZrDateTime>(
      format, length1, values1, length2, values2, count, warning, kZrDateTimeImageSize,
      [format, operation](const unsigned char* x, const unsigned char* y) {
        int status;
        const int32_t byYear = ShortCompare(format, 0, x + kZrDateTimeImageYear, 0,
                                            y + kZrDateTimeImageYear, operation, 1, status);
        if (byYear != 0) return byYear;
        // One call covers month, day, hour, minute and second, which works only while those bytes
        // follow the year in that order to the end of the image.
        return CharCompare(format, 0, x + kZrDateTimeImageMonth, 0, y + kZrDateTimeImageMonth,
                           operation, kZrDateTimeImageSize - kZrDateTimeImageMonth, status);
      });
}

namespace {

// Each half is packed into one number and the two are joined by XOR. 2000-01-01 12:00:00 gives
// 0x07D00101 ^ 0x000C0000 = 0x07DC0101.
uint32_t DateTimeKey(long year, long month, long day, long hour, long minute, long second) {
  const uint32_t datePart = static_cast<uint32_t>((year * 256 + month) * 256 + day);
  const uint32_t timePart = static_cast<uint32_t>((hour * 256 + minute) * 256 + second);
  return datePart ^ timePart;
}

}  // namespace

uint32_t DaTimeHash(unsigned char format, uint32_t length, const void* values, uint32_t count,
                    int& warning) {
  return ZrHashWalk<ZrDateTime>(
      format, length, values, count, warning, kZrDateTimeImageSize,
      [](const ZrDateTime& v) {
        return DateTimeKey(v.date.year, v.date.month, v.date.day, v.time.hour, v.time.minute,
                           v.time.second);
      },
      [format](const unsigned char* at) {
        int16_t year;
        ShortStore(&year, at + kZrDateTimeImageYear, format, 1);
        // Parts are widened with their sign, as the fields in memory are; otherwise a part of -1
        // would hash differently in its image.
        auto part = [at](uint32_t offset) { return long{static_cast<signed char>(at[offset])}; };
        return DateTimeKey(year, part(kZrDateTimeImageMonth), part(kZrDateTimeImageDay),
                           part(kZrDateTimeImageHour), part(kZrDateTimeImageMinute),
                           part(kZrDateTimeImageSecond));
      });
}

namespace {

// The minutes of a date-time image, every month counted as 31 days and
// the seconds left out.
double DateTimeMinutes(const void* image, unsigned char format) {
  // A measure for index estimates, not a true duration: it keeps the order of valid dates but
  // leaves gaps, so February 28 and March 1 lie four days apart in each year.
  const unsigned char* at = static_cast<const unsigned char*>(image);
  int16_t year;
  ShortStore(&year, at + kZrDateTimeImageYear, format, 1);
  auto part = [at](uint32_t offset) { return static_cast<double>(static_cast<signed char>(at[offset])); };
  return (((year * 12.0 + part(kZrDateTimeImageMonth)) * 31 + part(kZrDateTimeImageDay)) * 24 +
          part(kZrDateTimeImageHour)) *
             60 +
         part(kZrDateTimeImageMinute);
}

}  // namespace

float DaTimeEvalAndBound(ZrIdxBounds* range, unsigned short& flags, const void* value,
                         unsigned char format, uint32_t count, ZrIdxBounds* scanBounds) {
  return ZrEvalByNumber(range, flags, value, format, count, scanBounds, kZrDateTimeImageSize,
                        DateTimeMinutes);
}

uint32_t DaTimeTranslate(void* destination, unsigned char destinationFormat,
                         uint32_t destinationLength, const void* source,
                         unsigned char sourceFormat, uint32_t sourceLength, uint32_t count) {
  return ZrTranslateWalk<ZrDateTime>(destination, destinationFormat, destinationLength, source,
                                     sourceFormat, sourceLength, count, DaTimeStore, DaTimeLoad);
}

void DaTimeConstruct(void* values, uint32_t count, int flag) {
  ZrTypeArray<ZrDateTime>::Construct(values, count, flag);
}

// The values own nothing that has to be released.
void DaTimeDestruct(void*, uint32_t, int) {}

void DaTimeAssign(void* destination, const void* source, uint32_t count, int fill) {
  ZrTypeArray<ZrDateTime>::Assign(destination, source, count, fill);
}

void DaTimeCopy(void* destination, const void* source, uint32_t count, int fill) {
  ZrTypeArray<ZrDateTime>::Copy(destination, source, count, fill);
}

int DaTimeIsNull(const void* value) { return static_cast<const ZrDateTime*>(value)->IsNullValue(); }

int DaTimeSetNull(void* value) { return static_cast<ZrDateTime*>(value)->SetNullValue(); }

ZrTypeConvertData* DaTimeConvertTo(const void* values, uint32_t count) {
  const ZrDateTime* from = static_cast<const ZrDateTime*>(values);
  return ZrStringsOf(count, [&](uint32_t i, ZrString& text) {
    if (from[i].IsNullValue()) {
      text.SetNullValue();
      return;
    }
    // Two 64-bit numbers with signs, the colon and the terminator take at most 42 characters.
    // 2000-01-01 01:02:05 is written as 2451545:3725.
    char number[48];
    std::snprintf(number, sizeof number, "%ld:%ld", from[i].date.dayabs(), long{from[i].time});
    text = number;
  });
}

void* DaTimeConvertFrom(ZrTypeConvertData* data, uint32_t count) {
  return ZrValuesFrom<ZrDateTime>(data, count, DaTimeCreate, [](ZrDateTime& v, ZrString* text) {
    if (text == nullptr) {
      v.SetNullValue();
      return;
    }
    // Reading cuts the carrier's own string down to its day part, so a second conversion from the
    // same carrier would find no seconds.
    const ZrDaySeconds parts = ZrReadDaySeconds(*text);
    v.time = ZrTime(parts.hasSeconds ? parts.seconds : 0L);
    if (parts.hasDay) {
      v.date.dateabs(parts.day);
    } else {
      // Text such as ":3600" carries a time alone; the date is then zero rather than null.
      v.date.year = 0;
      v.date.month = 0;
      v.date.day = 0;
    }
  });
}

// ===================================================================
// The "day:seconds" text

namespace {

// The position of the first ":" among the string's characters, or -1.
int ColonPosition(const ZrString& s) {
  const unsigned short length = s.Len();
  const char* text = s.StrGet();
  for (unsigned short i = 0; i < length; ++i) {
    // Wide strings are read in 16-bit units, so the position counts characters, as Copy and Cut
    // expect. The cast for narrow ones keeps bytes above 127 from turning negative.
    const unsigned unit = s.Width() == 2
                              ? static_cast<unsigned>(reinterpret_cast<const uint16_t*>(text)[i])
                              : static_cast<unsigned char>(text[i]);
    if (unit == ':') return i;
  }
  return -1;
}

}  // namespace

ZrDaySeconds ZrReadDaySeconds(ZrString& text) {
  ZrDaySeconds parts{true, 0, false, 0};
  const int colon = ColonPosition(text);
  if (colon >= 0) {
    // The seconds must be copied out before the cut removes them, and the cut must come before the
    // day is read below. "2451545:3725" gives day 2451545 and seconds 3725; without a colon the
    // whole text is the day.
    const ZrString seconds = text.Copy(static_cast<unsigned short>(colon + 1), -1);
    text.Cut(static_cast<unsigned short>(colon), -1);
    parts.hasSeconds = !seconds.IsEmpty();
    parts.seconds = ZrLongText<int32_t>::From(seconds);
    parts.hasDay = colon != 0;
  }
  parts.day = ZrLongText<int32_t>::From(text);
  return parts;
}
