// d_Time and d_Timestamp: the process-wide default zone, times held with
// their zone added, the arithmetic with intervals (time stamps move their
// date by whole days), the orders, the overlaps family, and the type-table
// routines of both types (23 and 24).
#include <cmath>
#include <cstdio>

#include "zrconvertwalk.h"
#include "zrconvtext.h"
#include "zrdate.h"
#include "zrdatetext.h"
#include "zrodmg.h"
#include "zrodmgwalk.h"
#include "zrstring.h"
#include "zrsystem.h"
#include "zrevalrange.h"
#include "zrtypearray.h"
#include "zrtypecmp.h"
#include "zrtypeeval.h"
#include "zrtypeimage.h"
#include "zrtypemgr.h"
#include "zrvaluewalk.h"

namespace {

constexpr double kSecondsPerDay = 86400;

// Set at start-up or by the callers; no lock (a plain process-wide value).
Time_Zone defaultZone = 0;

// The fields are signed bytes, so a result outside -128 to 127 keeps its low eight bits alone.
// Clock values with a zone added, such as 23 + 14 = 37, fit.
signed char Narrow(long value) { return static_cast<signed char>(value); }

// A count of seconds brought into one day, [0, 86400): the multiples of a
// day do not change the time of day.
double WithinDay(double x) {
  // std::fmod keeps the sign of x, so -30 stays -30 and needs one day added to become 86370, that
  // is 23:59:30.
  double r = std::fmod(x, kSecondsPerDay);
  if (r < 0) r += kSecondsPerDay;
  // A tiny negative remainder plus 86400 can round to exactly 86400, which would read as hour 24.
  // The test turns that into 0, and also a NaN, since comparing a NaN yields false.
  return r < kSecondsPerDay ? r : 0;
}

// The held seconds of a time: hour x 3600 + minute x 60 + second, zone
// included.
double HeldSeconds(const d_Time& t) { return t.hour * 3600.0 + t.minute * 60.0 + t.second; }

// The clock seconds: the zone taken off hour and minute.
long ClockSeconds(const d_Time& t) {
  // Hundredths are left out, and callers that need them add them. With zone 2, a held 15:30:10 is
  // 13:30:10 on the clock and gives 48610.
  return (t.ClockHour() * 60L + t.ClockMinute()) * 60L + t.second;
}

// Sets the fields from a count of clock seconds within a day, the zone
// added to hour and minute again.
void SetClock(d_Time& t, double x) {
  // The zone fields of t must be set before the call, as they are read here and not changed. For x
  // = 48610.25 and zone 2, l is 48610 and the fields become hour 15, minute 30, second 10,
  // hundredths 25. The held hour is not wrapped at 24: clock hour 23 in zone 2 is held as 25.
  const long l = ZrTrunc(x);
  t.hour = Narrow((l % 86400) / 3600 + t.zone_hour);
  t.minute = Narrow((l % 3600) / 60 + t.zone_minute);
  t.second = Narrow(ZrTrunc(x - static_cast<double>(l) + static_cast<double>(l % 60)));
  t.hundredths = Narrow(ZrTrunc((x - static_cast<double>(l)) * 100));
}

// The zone is taken off, so the result carries clock time and has no trace of the zone. Turning it
// back into a d_Time therefore gives the default zone, not the one that time had before.
ZrDateTime AsDateTime(const d_Date& date, const d_Time& time) {
  ZrDateTime v(ZrDate(0L), ZrTime(0L));
  v.date.year = date.year;
  v.date.month = static_cast<signed char>(date.month);
  v.date.day = static_cast<signed char>(date.day);
  v.time.hour = Narrow(time.ClockHour());
  v.time.minute = Narrow(time.ClockMinute());
  v.time.second = Narrow(ZrTrunc(time.second + time.hundredths / 100.0));
  return v;
}

// Fills the date part when a bare time is printed or scanned through a ZrDateTime.
const d_Date kFirstDay(0, 1, 1);

}  // namespace

// ===================================================================
// d_Time

void d_Time::set_default_Time_Zone(Time_Zone zone) { defaultZone = zone; }

// The division by 60 brings timeZone to the hours that defaultZone holds, as the constructors add
// it to the hour. A timeZone of 0 leaves the earlier default standing.
void d_Time::set_default_Time_Zone_to_local() {
  btime now{};
  bksgettime(&now);
  if (now.timeZone != 0) defaultZone = now.timeZone / 60;
}

// Reads the system clock. current() builds its result with the three-argument constructor, so this
// does not call itself. Code here that wants a mere placeholder uses d_Time(0, 0, 0) instead.
d_Time::d_Time() : d_Time(current()) {}

// The arguments are clock values. The default zone is read at this moment, so a later change of it
// leaves existing times as they are.
d_Time::d_Time(unsigned short h, unsigned short m, float sec)
    : d_Time(h, m, sec, static_cast<short>(defaultZone), 0) {}

// Takes clock values and stores them with the zone added, without a range check or a carry: minute
// 45 with a zone minute of 30 is held as 75. Code that wants clock time must go through ClockHour
// and ClockMinute. A sec of 12.5 is split into second 12 and hundredths 50.
d_Time::d_Time(unsigned short h, unsigned short m, float sec, short zoneHour, short zoneMinute)
    : zone_hour(Narrow(zoneHour)),
      zone_minute(Narrow(zoneMinute)),
      hour(Narrow(h + zoneHour)),
      minute(Narrow(m + zoneMinute)),
      second(Narrow(static_cast<long>(sec))),
      hundredths(Narrow(static_cast<long>((sec - std::trunc(sec)) * 100.0f))) {}

// Takes a count of clock seconds since midnight. zone_hour is set in the initializer list because
// the body adds it to the hour.
d_Time::d_Time(long seconds)
    : zone_hour(Narrow(defaultZone)), zone_minute(0), hundredths(0) {
  // Folds a negative count back into the day: -1 becomes 86399 - (86400 % 86400) = 86399, or
  // 23:59:59, and -86400 becomes 0. Counts from 0 up are not folded.
  if (seconds < 0) seconds = 86399 - ((86399 - seconds) % 86400);
  hour = Narrow(seconds / 3600 + zone_hour);
  minute = Narrow((seconds % 3600) / 60);
  second = Narrow(seconds % 60);
}

// Takes over the zone and hundredths of the time stamp, whereas the forms from ZrTime and
// ZrDateTime below put on the default zone.
d_Time::d_Time(const d_Timestamp& timestamp) : d_Time(timestamp.time) {}

d_Time::d_Time(const ZrTime& time)
    : d_Time(static_cast<unsigned short>(time.hour), static_cast<unsigned short>(time.minute),
             static_cast<float>(time.second)) {}

d_Time::d_Time(const ZrDateTime& dateTime) : d_Time(dateTime.time) {}

d_Time& d_Time::operator=(const d_Timestamp& timestamp) { return *this = timestamp.time; }

d_Time& d_Time::operator=(const ZrTime& time) { return *this = d_Time(time); }

d_Time& d_Time::operator=(const ZrDateTime& dateTime) { return *this = d_Time(dateTime.time); }

d_Time d_Time::current() {
  btime now{};
  bksgettime(&now);
  return d_Time(now.hour, now.minute, now.second);
}

// The hundredths go into the sum and carry into the seconds: 10.75 s plus 0.5 s gives second 11,
// hundredths 25. Passing midnight wraps, so 23:59:50 plus 20 s is 00:00:10.
d_Time& d_Time::operator+=(const d_Interval& i) {
  SetClock(*this, WithinDay(ClockSeconds(*this) + hundredths / 100.0 + i.seconds));
  return *this;
}

d_Time& d_Time::operator-=(const d_Interval& i) {
  SetClock(*this, WithinDay(ClockSeconds(*this) - i.seconds));
  return *this;
}

// More than a test for inequality: the result is a signed order, below zero when a is earlier, and
// the overlaps functions rely on the sign. Clock values are compared, so 15:00 held in zone 2 and
// 14:00 held in zone 1 are equal.
int operator!=(const d_Time& a, const d_Time& b) {
  const uint16_t hourA = static_cast<uint16_t>(a.ClockHour());
  const uint16_t hourB = static_cast<uint16_t>(b.ClockHour());
  if (hourA != hourB) return hourA - hourB;
  const uint16_t minuteA = static_cast<uint16_t>(a.ClockMinute());
  const uint16_t minuteB = static_cast<uint16_t>(b.ClockMinute());
  if (minuteA != minuteB) return minuteA - minuteB;
  const float secondsA = a.second + a.hundredths / 100.0f;
  const float secondsB = b.second + b.hundredths / 100.0f;
  // The cast cuts the fraction off, so within the same minute two times less than one second apart
  // count as equal: 10.75 against 10.25 gives 0.
  return static_cast<int>(secondsA - secondsB);
}

// The binary forms move a copy by the interval, without its hundredths;
// the clock time is moved within the day and the zone kept.
d_Time operator+(const d_Time& t, const d_Interval& i) {
  d_Time moved = t;
  SetClock(moved, WithinDay(ClockSeconds(t) + i.seconds));
  return moved;
}

d_Time operator+(const d_Interval& i, const d_Time& t) { return t + i; }

d_Time operator-(const d_Time& t, const d_Interval& i) {
  d_Time moved = t;
  SetClock(moved, WithinDay(ClockSeconds(t) - i.seconds));
  return moved;
}

d_Interval operator-(const d_Time& a, const d_Time& b) {
  return d_Interval(0, a.hour, a.minute, a.second) - d_Interval(0, b.hour, b.minute, b.second);
}

// The lambda hands on the signed result of operator!= as the order of two times.
int overlaps(const d_Time& a1, const d_Time& a2, const d_Time& b1, const d_Time& b2) {
  return ZrOverlaps(a1, a2, b1, b2, [](const d_Time& x, const d_Time& y) { return x != y; });
}

// ===================================================================
// d_Timestamp

d_Timestamp::d_Timestamp() = default;

// Replaces the date alone; the time of day and its zone stay.
d_Timestamp& d_Timestamp::operator=(const d_Date& d) {
  date = d;
  return *this;
}

// The time goes through the ZrTime assignment, so it takes the default zone in place of the one
// held before.
d_Timestamp& d_Timestamp::operator=(const ZrDateTime& dateTime) {
  date = dateTime;
  time = dateTime.time;
  return *this;
}

d_Timestamp d_Timestamp::current() { return d_Timestamp(d_Date::current(), d_Time::current()); }

// x counts from the day before the first of the month: the date moves by
// its whole days (a negative x borrows the days that bring it to 0 or
// above), the time of day keeps the zone. Either count of days is held to
// the 32-bit range, as a date's move is; an interval that is not a number
// moves nothing.
void d_Timestamp::Move(float delta) {
  if (!(delta == delta)) return;
  // For the 31st at 23:00:00 plus 7200 s, x is 31 * 86400 + 82800 + 7200 = 2768400. That holds 32
  // whole days and 3600 s, which is 01:00 on the day after the 31st. The sum is made in double
  // because a float could not keep the hundredths at this size.
  double x = date.day * kSecondsPerDay + ClockSeconds(time) + time.hundredths / 100.0 + delta;
  // Must be taken before setAbsDate, which changes the date that both terms are read from.
  const long firstOfMonth = date.getAbsDate() - date.day;
  if (x >= 0) {
    date.setAbsDate(firstOfMonth + ZrTrunc(x / kSecondsPerDay));
  } else {
    // Rounding up borrows just enough days: x = -10 gives k = 1 and x = 86390, so 23:59:50 one day
    // before firstOfMonth. An exact -86400 also borrows one day and lands on 00:00:00.
    const long k = ZrTrunc(std::ceil(-x / kSecondsPerDay));
    x += k * kSecondsPerDay;
    date.setAbsDate(firstOfMonth - k);
  }
  const long l = ZrTrunc(x);
  // The constructor adds the zone to the clock values. The zone of this time is passed explicitly,
  // since the shorter constructor would replace it with the default zone.
  time = d_Time(static_cast<unsigned short>((l % 86400) / 3600),
                static_cast<unsigned short>((l % 3600) / 60),
                static_cast<float>(x - static_cast<double>(l) + static_cast<double>(l % 60)),
                time.zone_hour, time.zone_minute);
}

d_Timestamp& d_Timestamp::operator+=(const d_Interval& i) {
  Move(i.seconds);
  return *this;
}

d_Timestamp& d_Timestamp::operator-=(const d_Interval& i) {
  Move(-i.seconds);
  return *this;
}

// A signed order like that of d_Time: the date decides, and the time is looked at only when the
// dates are equal.
int operator!=(const d_Timestamp& a, const d_Timestamp& b) {
  const int byDate = a.date != b.date;
  return byDate != 0 ? byDate : (a.time != b.time);
}

// Works on a copy through Move, so the hundredths of t take part in the sum.
d_Timestamp operator+(const d_Timestamp& t, const d_Interval& i) {
  d_Timestamp moved = t;
  return moved += i;
}

d_Timestamp operator+(const d_Interval& i, const d_Timestamp& t) { return t + i; }

d_Timestamp operator-(const d_Timestamp& t, const d_Interval& i) {
  d_Timestamp moved = t;
  return moved -= i;
}

namespace {

// Plain functions over the overloaded operator!=, so that each order can be passed on by name. The
// result is negative, zero or positive as x comes before, with or after y.
int DateOrder(const d_Date& x, const d_Date& y) { return x != y; }
int TimeOrder(const d_Time& x, const d_Time& y) { return x != y; }
int StampOrder(const d_Timestamp& x, const d_Timestamp& y) { return x != y; }

// The first pair of time stamps in order.
void Ordered(const d_Timestamp& a1, const d_Timestamp& a2, const d_Timestamp*& lo,
             const d_Timestamp*& hi) {
  // lo and hi point at the caller's objects, not at copies, so they are valid only as long as a1
  // and a2 are. Equal stamps keep their given order.
  const bool swap = StampOrder(a1, a2) > 0;
  lo = swap ? &a2 : &a1;
  hi = swap ? &a1 : &a2;
}

}  // namespace

int overlaps(const d_Timestamp& a1, const d_Timestamp& a2, const d_Timestamp& b1,
             const d_Timestamp& b2) {
  return ZrOverlaps(a1, a2, b1, b2, StampOrder);
}

// Ordering by the whole stamp also orders the dates, because the date decides first there. The
// times of day then play no part in the overlap.
int overlaps(const d_Timestamp& a1, const d_Timestamp& a2, const d_Date& b1, const d_Date& b2) {
  const d_Timestamp *lo, *hi;
  Ordered(a1, a2, lo, hi);
  return ZrOverlapsWithin(lo->date, hi->date, b1, b2, DateOrder);
}

int overlaps(const d_Date& a1, const d_Date& a2, const d_Timestamp& b1, const d_Timestamp& b2) {
  const bool swap = DateOrder(a1, a2) > 0;
  return ZrOverlapsWithin(swap ? a2 : a1, swap ? a1 : a2, b1.date, b2.date, DateOrder);
}

// The pair is ordered as whole stamps and then reduced to times, so the lower bound may be the
// later time of day: the 1st at 22:00 and the 2nd at 06:00 are passed as 22:00 and 06:00.
int overlaps(const d_Timestamp& a1, const d_Timestamp& a2, const d_Time& b1, const d_Time& b2) {
  const d_Timestamp *lo, *hi;
  Ordered(a1, a2, lo, hi);
  return ZrOverlapsWithin(lo->time, hi->time, b1, b2, TimeOrder);
}

// The two times are ordered by themselves here, while the times of the stamps are passed in the
// order given.
int overlaps(const d_Time& a1, const d_Time& a2, const d_Timestamp& b1, const d_Timestamp& b2) {
  const bool swap = TimeOrder(a1, a2) > 0;
  return ZrOverlapsWithin(swap ? a2 : a1, swap ? a1 : a2, b1.time, b2.time, TimeOrder);
}

// ===================================================================
// The d_Time image (zrodmgwalk.h)

namespace {

// The order of these fields is the stored layout, and LoadTime must read it back the same way.
// Each field is one byte, so the image has no byte order to care for.
void StoreTime(unsigned char* image, const d_Time& t) {
  const signed char fields[kZrODMGTimeImageSize] = {t.zone_hour, t.zone_minute, t.hour,
                                                    t.minute,    t.second,      t.hundredths};
  for (uint32_t i = 0; i < kZrODMGTimeImageSize; ++i) image[i] = static_cast<unsigned char>(fields[i]);
}

// The casts to signed char bring back negative values: a stored byte of 251 is a zone hour of -5
// again.
void LoadTime(d_Time& t, const unsigned char* image) {
  t.zone_hour = static_cast<signed char>(image[0]);
  t.zone_minute = static_cast<signed char>(image[1]);
  t.hour = static_cast<signed char>(image[2]);
  t.minute = static_cast<signed char>(image[3]);
  t.second = static_cast<signed char>(image[4]);
  t.hundredths = static_cast<signed char>(image[5]);
}

}  // namespace

// Compares the held bytes from the front, zone included, while operator!= compares clock time.
// Equal clock times held in two zones thus have different images.
int ZrCompareODMGTimeImages(const unsigned char* x, const unsigned char* y) {
  int status;
  return CharCompare(kZrFormatNative, 0, x, 0, y, 0, kZrODMGTimeImageSize, status);
}

// Packs hour, minute and whole seconds into one number: 13:30:10 gives 0x0D1E000A. It is built
// from clock values, so the same time held in different zones gets the same key.
uint32_t ZrODMGTimeKey(const d_Time& t) {
  const uint32_t clock = static_cast<uint32_t>(t.ClockMinute() + t.ClockHour() * 256);
  const uint32_t seconds = static_cast<uint16_t>(ZrTrunc(t.second + t.hundredths / 100.0));
  return (clock << 16) + seconds;
}

// Moves the key up four bits for each byte and mixes the byte in. The zone and held fields take
// part, so the result differs from ZrODMGTimeKey: 13:30:10 in zone 2 is 0x20EEA0 here and
// 0x0D1E000A there.
uint32_t ZrODMGTimeImageKey(const unsigned char* image) {
  uint32_t key = image[0];
  for (uint32_t i = 1; i < kZrODMGTimeImageSize; ++i) key = (key * 16) ^ image[i];
  return key;
}

// ===================================================================
// Type-table routines of d_Time

void* d_TimeCreate(uint32_t count) { return ZrTypeArray<d_Time>::Create(count); }

int d_TimeDelete(void* values, uint32_t count) { return ZrTypeArray<d_Time>::Delete(values, count); }

// A null takes the same room as a value, as the image has a fixed width.
uint32_t d_TimeNullSizeGet(uint32_t count) { return count * kZrODMGTimeImageSize; }

uint32_t d_TimeSizeGet(const void*, unsigned char, unsigned char, uint32_t count) {
  return count * kZrODMGTimeImageSize;
}

uint32_t d_TimeSizeGetFromMemFile(MemFile*, unsigned char, uint32_t count) {
  return count * kZrODMGTimeImageSize;
}

// The image must have room for count fixed-size entries. The format is not used, as single bytes
// are the same in each format; a count of 0 writes nothing and returns 0.
uint32_t d_TimeStore(void* image, const void* values, unsigned char, uint32_t count) {
  unsigned char* to = static_cast<unsigned char*>(image);
  const d_Time* from = static_cast<const d_Time*>(values);
  for (uint32_t i = 0; i < count; ++i) StoreTime(to + i * kZrODMGTimeImageSize, from[i]);
  return count * kZrODMGTimeImageSize;
}

uint32_t d_TimeLoad(void* values, const void* image, unsigned char, uint32_t count) {
  const unsigned char* from = static_cast<const unsigned char*>(image);
  d_Time* to = static_cast<d_Time*>(values);
  for (uint32_t i = 0; i < count; ++i) LoadTime(to[i], from + i * kZrODMGTimeImageSize);
  return count * kZrODMGTimeImageSize;
}

// The operation is ignored for times; the time stamp routine below passes it on for its date part.
int32_t d_TimeCompare(unsigned char format, uint32_t length1, const void* values1,
                      uint32_t length2, const void* values2, unsigned short, uint32_t count,
                      int& warning) {
  return ZrCompareWalk<d_Time>(format, length1, values1, length2, values2, count, warning,
                               kZrODMGTimeImageSize, ZrCompareODMGTimeImages);
}

// Two key functions are handed over, one for d_Time objects and one for stored images.
uint32_t d_TimeHash(unsigned char format, uint32_t length, const void* values, uint32_t count,
                    int& warning) {
  return ZrHashWalk<d_Time>(format, length, values, count, warning, kZrODMGTimeImageSize,
                            ZrODMGTimeKey, ZrODMGTimeImageKey);
}

namespace {

// The held seconds of a d_Time image.
double TimeNumber(const void* image) {
  // Built from zeros so that the clock is not read; LoadTime then overwrites all six fields.
  d_Time t(0, 0, 0);
  LoadTime(t, static_cast<const unsigned char*>(image));
  return HeldSeconds(t);
}

// The held minutes of a d_Timestamp image, in seconds (every month counted
// as 31 days).
double TimestampNumber(const void* image, unsigned char format) {
  // Only differences of these numbers are used, so the constant added to the year cancels out.
  // Months of 31 days keep the order but leave gaps: 28 February to 1 March counts as 4 days, 31
  // January to 1 February as 1. Seconds are left out, so stamps within one minute get the same
  // number.
  const unsigned char* at = static_cast<const unsigned char*>(image);
  d_Date d(0, 0, 0);
  ZrLoadODMGDate(d, at + kZrODMGTimestampImageDate, format);
  d_Time t(0, 0, 0);
  LoadTime(t, at + kZrODMGTimestampImageTime);
  return (((((d.year + 40000.0) * 12 + d.month) * 31 + d.day) * 24 + t.hour) * 60 + t.minute) * 60;
}

}  // namespace

// Estimates the share of the index range that the comparison selects, taking the values as evenly
// spread over the seconds. With bounds 0 and 99 and key 25, less gives 25/100, greater 74/100 and
// equal 1/100, and combined operator bits add up.
float d_TimeEvalAndBound(ZrIdxBounds* range, unsigned short& flags, const void* value,
                         unsigned char, uint32_t count, ZrIdxBounds* scanBounds) {
  const unsigned short op = flags & ZR_EVAL_OPERATOR_MASK;
  const double key = TimeNumber(value);
  double lower = 0, upper = 0;
  // Without a usable range both bounds stay 0, and the + 1 in the divisor below still prevents a
  // division by zero.
  if (ZrRangeHolds(range, kZrODMGTimeImageSize)) {
    lower = TimeNumber(range->lower);
    upper = TimeNumber(range->upper);
  }
  const double g = key - lower;
  double estimate = 0;
  if (op & ZR_EVAL_LESS) estimate = g;
  if (op & ZR_EVAL_GREATER) estimate += upper - lower - g;
  if (op & ZR_EVAL_EQUAL) estimate += 1;
  // A key below the lower bound, or above the upper one for greater, would otherwise give a
  // negative share.
  if (estimate < 0) estimate = 0;
  RecordScanBounds(scanBounds, value, op, count * kZrODMGTimeImageSize);
  return static_cast<float>(estimate / (upper - lower + 1));
}

uint32_t d_TimeTranslate(void* destination, unsigned char destinationFormat,
                         uint32_t destinationLength, const void* source,
                         unsigned char sourceFormat, uint32_t sourceLength, uint32_t count) {
  return ZrTranslateWalk<d_Time>(destination, destinationFormat, destinationLength, source,
                                 sourceFormat, sourceLength, count, d_TimeStore, d_TimeLoad);
}

void d_TimeConstruct(void* values, uint32_t count, int flag) {
  ZrTypeArray<d_Time>::Construct(values, count, flag);
}

// Nothing to release: the fields are plain numbers.
void d_TimeDestruct(void*, uint32_t, int) {}

void d_TimeAssign(void* destination, const void* source, uint32_t count, int fill) {
  ZrTypeArray<d_Time>::Assign(destination, source, count, fill);
}

void d_TimeCopy(void* destination, const void* source, uint32_t count, int fill) {
  ZrTypeArray<d_Time>::Copy(destination, source, count, fill);
}

// Prints the clock time, without the zone, on a 12-hour clock unless a format is given. The value
// must not be null.
ZrString& d_TimePrint(ZrString& out, const void* value, const char* format, uint32_t) {
  const ZrDateTime v = AsDateTime(kFirstDay, *static_cast<const d_Time*>(value));
  return DateTimePrintToString(out, &v, format != nullptr ? format : "%I:%M:%S %p");
}

void* d_TimeScan(void* value, const ZrString& text, const char* format, uint32_t) {
  if (value == nullptr) return nullptr;
  d_Time& t = *static_cast<d_Time*>(value);
  // Starts from the present value, so a field that the scan does not set keeps its old clock
  // value.
  ZrDateTime v = AsDateTime(kFirstDay, t);
  DateTimeScanFromString(&v, text, format != nullptr ? format : "%I:%M:%S %p");
  // Goes through the ZrTime assignment: the result has the default zone and no hundredths,
  // whatever t held before.
  t = v.time;
  return value;
}

// Writes clock seconds, so neither zone nor hundredths survive in the text: 13:30:10 becomes
// 48610. d_TimeConvertFrom reads the number back and puts on the default zone.
ZrTypeConvertData* d_TimeConvertTo(const void* values, uint32_t count) {
  const d_Time* from = static_cast<const d_Time*>(values);
  return ZrStringsOf(count, [&](uint32_t i, ZrString& text) {
    char number[24];
    std::snprintf(number, sizeof number, "%ld", ClockSeconds(from[i]));
    text = number;
  });
}

void* d_TimeConvertFrom(ZrTypeConvertData* data, uint32_t count) {
  return ZrValuesFrom<d_Time>(data, count, d_TimeCreate, [](d_Time& t, ZrString* text) {
    // A missing text gives 00:00:00 in the default zone, and a negative number is folded into the
    // day by the constructor.
    t = text != nullptr ? d_Time(long{ZrLongText<int32_t>::From(*text)}) : d_Time(0, 0, 0);
  });
}

// ===================================================================
// Type-table routines of d_Timestamp

void* d_TimestampCreate(uint32_t count) { return ZrTypeArray<d_Timestamp>::Create(count); }

int d_TimestampDelete(void* values, uint32_t count) {
  return ZrTypeArray<d_Timestamp>::Delete(values, count);
}

uint32_t d_TimestampNullSizeGet(uint32_t count) { return count * kZrODMGTimestampImageSize; }

uint32_t d_TimestampSizeGet(const void*, unsigned char, unsigned char, uint32_t count) {
  return count * kZrODMGTimestampImageSize;
}

uint32_t d_TimestampSizeGetFromMemFile(MemFile*, unsigned char, uint32_t count) {
  return count * kZrODMGTimestampImageSize;
}

// The format matters for the date part alone; the time part is single bytes. d_TimestampLoad must
// use the same two offsets.
uint32_t d_TimestampStore(void* image, const void* values, unsigned char format, uint32_t count) {
  unsigned char* to = static_cast<unsigned char*>(image);
  const d_Timestamp* from = static_cast<const d_Timestamp*>(values);
  for (uint32_t i = 0; i < count; ++i, to += kZrODMGTimestampImageSize) {
    ZrStoreODMGDate(to + kZrODMGTimestampImageDate, from[i].date, format);
    StoreTime(to + kZrODMGTimestampImageTime, from[i].time);
  }
  return count * kZrODMGTimestampImageSize;
}

uint32_t d_TimestampLoad(void* values, const void* image, unsigned char format, uint32_t count) {
  const unsigned char* from = static_cast<const unsigned char*>(image);
  d_Timestamp* to = static_cast<d_Timestamp*>(values);
  for (uint32_t i = 0; i < count; ++i, from += kZrODMGTimestampImageSize) {
    ZrLoadODMGDate(to[i].date, from + kZrODMGTimestampImageDate, format);
    LoadTime(to[i].time, from + kZrODMGTimestampImageTime);
  }
  return count * kZrODMGTimestampImageSize;
}

int32_t d_TimestampCompare(unsigned char format, uint32_t length1, const void* values1,
                           uint32_t length2, const void* values2, unsigned short operation,
                           uint32_t count, int& warning) {
  return ZrCompareWalk<d_Timestamp>(
      format, length1, values1, length2, values2, count, warning, kZrODMGTimestampImageSize,
      [&](const unsigned char* x, const unsigned char* y) {
        // The time parts are compared only when the dates are equal, the same precedence as in
        // operator!=.
        const int byDate = ZrCompareODMGDateImages(x + kZrODMGTimestampImageDate,
                                                   y + kZrODMGTimestampImageDate, format, operation);
        if (byDate != 0) return byDate;
        return ZrCompareODMGTimeImages(x + kZrODMGTimestampImageTime,
                                       y + kZrODMGTimestampImageTime);
      });
}

uint32_t d_TimestampHash(unsigned char format, uint32_t length, const void* values,
                         uint32_t count, int& warning) {
  return ZrHashWalk<d_Timestamp>(
      format, length, values, count, warning, kZrODMGTimestampImageSize,
      [](const d_Timestamp& t) { return ZrODMGTimeKey(t.time) ^ ZrODMGDateKey(t.date); },
      [format](const unsigned char* at) {
        // The date is loaded with the image's format before it is hashed, so its key comes from
        // the same function as for a value in memory. The time part is hashed from its raw bytes.
        d_Date date(0, 0, 0);
        ZrLoadODMGDate(date, at + kZrODMGTimestampImageDate, format);
        return ZrODMGTimeImageKey(at + kZrODMGTimestampImageTime) ^ ZrODMGDateKey(date);
      });
}

float d_TimestampEvalAndBound(ZrIdxBounds* range, unsigned short& flags, const void* value,
                              unsigned char format, uint32_t count, ZrIdxBounds* scanBounds) {
  const unsigned short op = flags & ZR_EVAL_OPERATOR_MASK;
  const double key = TimestampNumber(value, format);
  double lower = 0, upper = 0;
  if (ZrRangeHolds(range, kZrODMGTimestampImageSize)) {
    lower = TimestampNumber(range->lower, format);
    upper = TimestampNumber(range->upper, format);
  }
  const double span = upper - lower + 1;
  // p counts from 1, so p - 1 is the distance above the lower bound and span - p the distance
  // below the upper one. With bounds 0 and 600 and key 120, span is 601 and p is 121: less gives
  // 120/601, greater 480/601, equal 1/601.
  const double p = key - lower + 1;
  double estimate = 0;
  if (op & ZR_EVAL_LESS) estimate = p - 1;
  if (op & ZR_EVAL_GREATER) estimate += span - p;
  if (op & ZR_EVAL_EQUAL) estimate += 1;
  if (estimate < 0) estimate = 0;
  RecordScanBounds(scanBounds, value, op, count * kZrODMGTimestampImageSize);
  return static_cast<float>(estimate / span);
}

uint32_t d_TimestampTranslate(void* destination, unsigned char destinationFormat,
                              uint32_t destinationLength, const void* source,
                              unsigned char sourceFormat, uint32_t sourceLength, uint32_t count) {
  return ZrTranslateWalk<d_Timestamp>(destination, destinationFormat, destinationLength, source,
                                      sourceFormat, sourceLength, count, d_TimestampStore,
                                      d_TimestampLoad);
}

void d_TimestampConstruct(void* values, uint32_t count, int flag) {
  ZrTypeArray<d_Timestamp>::Construct(values, count, flag);
}

void d_TimestampDestruct(void*, uint32_t, int) {}

void d_TimestampAssign(void* destination, const void* source, uint32_t count, int fill) {
  ZrTypeArray<d_Timestamp>::Assign(destination, source, count, fill);
}

void d_TimestampCopy(void* destination, const void* source, uint32_t count, int fill) {
  ZrTypeArray<d_Timestamp>::Copy(destination, source, count, fill);
}

// The default format shows weekday, month, day and 12-hour clock time, but no year.
ZrString& d_TimestampPrint(ZrString& out, const void* value, const char* format, uint32_t) {
  const d_Timestamp& t = *static_cast<const d_Timestamp*>(value);
  const ZrDateTime v = AsDateTime(t.date, t.time);
  return DateTimePrintToString(out, &v, format != nullptr ? format : "%a %b %e %I:%M:%S %p");
}

void* d_TimestampScan(void* value, const ZrString& text, const char* format, uint32_t) {
  if (value == nullptr) return nullptr;
  d_Timestamp& t = *static_cast<d_Timestamp*>(value);
  // Starts from the present value. The default format has no year, so a scan that sets just the
  // fields of its format keeps the year already held.
  ZrDateTime v = AsDateTime(t.date, t.time);
  DateTimeScanFromString(&v, text, format != nullptr ? format : "%a %b %e %I:%M:%S %p");
  t = v;
  return value;
}

ZrTypeConvertData* d_TimestampConvertTo(const void* values, uint32_t count) {
  const d_Timestamp* from = static_cast<const d_Timestamp*>(values);
  return ZrStringsOf(count, [&](uint32_t i, ZrString& text) {
    char number[48];
    // Writes the day number plus one, a colon and the clock seconds: an absolute date of 100 at
    // 13:30:10 becomes 101:48610. Two 64-bit numbers with sign, the colon and the end mark need at
    // most 42 characters, which fit the buffer.
    std::snprintf(number, sizeof number, "%ld:%ld", from[i].date.getAbsDate() + 1,
                  ClockSeconds(from[i].time));
    text = number;
  });
}

void* d_TimestampConvertFrom(ZrTypeConvertData* data, uint32_t count) {
  return ZrValuesFrom<d_Timestamp>(data, count, d_TimestampCreate, [](d_Timestamp& t, ZrString* text) {
    // Both parts are cleared first, so a missing text, or a text lacking one of the parts, leaves
    // zeros there and not earlier contents.
    t.date = d_Date(0, 0, 0);
    t.time = d_Time(0, 0, 0);
    if (text == nullptr) return;
    const ZrDaySeconds parts = ZrReadDaySeconds(*text);
    // Takes off the one that d_TimestampConvertTo added. The two routines must change together, or
    // each round trip would shift the date by a day.
    if (parts.hasDay) t.date.setAbsDate(parts.day - 1);
    if (parts.hasSeconds) t.time = d_Time(parts.seconds);
  });
}
