// d_Date and d_Interval: the absolute date over the Julian and Gregorian
// calendars and its inverse, weekdays, moves by intervals, the interval
// arithmetic, the overlaps rule of the dates, and the type-table routines
// of both types (22 and 25).
#include <cmath>
#include <cstdio>
#include <string>

#include "zrconvertwalk.h"
#include "zrconvtext.h"
#include "zrdate.h"
#include "zrdateengine.h"
#include "zrdatetext.h"
#include "zrimage.h"
#include "zrodmg.h"
#include "zrodmgwalk.h"
#include "zrscantext.h"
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

// Does date arithmetic by turning year, month and day into one running day count and back: the
// moves, weekday and day-of-year methods read the count through getAbsDate, and those that change
// the date write it back through setAbsDate. The count is one less than the Julian day number and
// has no gap where the calendars change. An interval is one float of seconds, of which a date uses
// the whole days. The table routines work on arrays of count elements and turn values into images
// and back in a given byte order. Image comparison, hashing and range estimates work from the
// separate year, month and day rather than from the day count.
constexpr float kSecondsPerDay = 86400;
// The first absolute date counted in the Gregorian calendar, and the
// Julian day number of the same day.
constexpr long kFirstGregorianCount = 2299170;
// Tested against the Julian day number, whereas kFirstGregorianCount is tested against the raw
// count before its calendar correction, so the two constants are not interchangeable.
constexpr long kLastJulianDay = 2299160;

// The magnitude of a part, taken in 64 bits so that the smallest int has
// one too.
int64_t Magnitude(int x) { return x < 0 ? -static_cast<int64_t>(x) : x; }

// A 32-bit product, wrapping as the 32-bit design computes it.
int32_t Product32(int64_t a, int b) {
  // The product is formed in 64 bits and cut to 32 through an unsigned type, which avoids signed
  // overflow. With 86400 as the factor, 24855 days still fit; 24856 days give 2147558400, which
  // wraps to -2147408896.
  return static_cast<int32_t>(static_cast<uint32_t>(a * b));
}

// Counts by the Julian rule first and corrects Gregorian dates afterwards. 15 October 1582 gives
// 577825 + 336 + 15 + 1720994 = 2299170, then + 3 - 15 + 2 = 2299160. 4 October 1582 stays at
// 2299159, so the two days are neighbours. The dates 5 to 14 October 1582 are counted as Julian
// and share their counts with 15 to 24 October.
long AbsoluteDate(long y, long m, long d) {
  // January and February count as the last months of the year before, which puts the leap day at
  // the end of the counted year, where it cannot shift later months.
  const long a = m < 3 ? y - 1 : y;
  const long n = ZrTrunc(365.25 * a) + ZrTrunc(30.6001 * (m > 2 ? m + 1 : m + 13)) + d + 1720994;
  return n < kFirstGregorianCount ? n : n + a / 400 - a / 100 + 2;
}

// The inverse of AbsoluteDate. For n = 2299160, b is 2299161 and so Gregorian; c is 11 and b
// becomes 2299171. Then e is 6298, h is 2300344 and o is 11, which gives day 351 - 336 = 15, month
// 10 and year 6298 - 4716 = 1582.
void DateOfAbsolute(long n, int16_t& year, uint8_t& month, uint8_t& day) {
  long b = n + 1;
  if (b > kLastJulianDay) {
    // c numbers the centuries; adding c - c / 4 puts back the leap days the Gregorian calendar
    // leaves out, so that the steps below can use the Julian year length for both calendars.
    const long c = ZrTrunc((b - 1867216.25) / 36524.25);
    b = n + c - c / 4 + 2;
  }
  const long e = ZrTrunc((b + 1524 - 122.1) / 365.25);
  const long h = ZrTrunc(365.25 * e);
  const long o = ZrTrunc((b - h + 1524) / 30.6001);
  const long dayOfMonth = b + 1524 - h - ZrTrunc(30.6001 * o);
  // o runs from March-based months, so 14 and 15 are January and February; these belong to the
  // following year, hence the different year offset below.
  const long monthOfYear = o < 14 ? o - 1 : o - 13;
  day = static_cast<uint8_t>(dayOfMonth);
  month = static_cast<uint8_t>(monthOfYear);
  year = static_cast<int16_t>(monthOfYear < 3 ? e - 4715 : e - 4716);
}

// Whole days of an interval, truncated toward zero.
long DaysOf(const d_Interval& i) { return ZrTrunc(i.seconds / kSecondsPerDay); }

// Lets a plain date use the date-time print and scan routines. The fields are copied one by one,
// without a check or a trip through the day count.
ZrDateTime AtMidnight(const d_Date& d) {
  ZrDateTime v(ZrDate(0L), ZrTime(0L));
  v.date.year = d.year;
  v.date.month = static_cast<signed char>(d.month);
  v.date.day = static_cast<signed char>(d.day);
  return v;
}

}  // namespace

// ===================================================================
// d_Interval

d_Interval::d_Interval(int day, int hour, int min, float sec) {
  // The parts are summed as magnitudes, so parts of mixed sign do not cancel. A float holds whole
  // seconds exactly up to 16777216, about 194 days; longer intervals are rounded.
  const float length = static_cast<float>(Product32(Magnitude(day), 86400)) +
                       static_cast<float>(Product32(Magnitude(hour), 3600)) +
                       static_cast<float>(Product32(Magnitude(min), 60)) + std::fabs(sec);
  // One negative part makes the whole interval negative: day -1 with hour 2 is -(86400 + 7200) =
  // -93600 seconds, not -79200.
  seconds = day < 0 || hour < 0 || min < 0 || sec < 0 ? -length : length;
}

d_Interval d_Interval::operator-() const {
  d_Interval negated;
  negated.seconds = -seconds;
  return negated;
}

namespace {

// Sets the length directly, so the sums and products below bypass the constructor's 32-bit
// products and its sign rule.
d_Interval OfSeconds(float seconds) {
  d_Interval i;
  i.seconds = seconds;
  return i;
}

}  // namespace

d_Interval operator+(const d_Interval& a, const d_Interval& b) {
  return OfSeconds(a.seconds + b.seconds);
}

d_Interval operator-(const d_Interval& a, const d_Interval& b) {
  return OfSeconds(a.seconds - b.seconds);
}

d_Interval operator*(const d_Interval& a, int n) { return OfSeconds(a.seconds * n); }

d_Interval operator*(int n, const d_Interval& a) { return OfSeconds(a.seconds * n); }

// A zero divisor returns the dividend unchanged, where the float division would give an infinity
// or a NaN.
d_Interval operator/(const d_Interval& a, int n) {
  return n == 0 ? a : OfSeconds(a.seconds / n);
}

// ===================================================================
// d_Date

d_Date::d_Date() {
  // The default date is today's, read from the system. Code that merely needs a date to fill in
  // uses d_Date(0, 0, 0) and so avoids this call.
  bdate today{};
  bksgetdate(&today);
  year = today.year;
  month = today.month;
  day = today.day;
}

// Starts at 1 January and moves by the count, so the day need not lie within the year: day 60 of
// 2023 is 1 March, day 366 of 2023 is 1 January 2024, and day 0 is 31 December of the year before.
d_Date::d_Date(short y, unsigned short dayOfYear) : year(y), month(1), day(1) {
  setAbsDate(getAbsDate() + dayOfYear - 1);
}

// Stores the parts unchecked, with month and day cut to 8 bits. This allows dates that are not
// calendar days, such as 0, 0, 0.
d_Date::d_Date(short y, unsigned short m, unsigned short d)
    : year(y), month(static_cast<uint8_t>(m)), day(static_cast<uint8_t>(d)) {}

d_Date::d_Date(const d_Timestamp& timestamp) : d_Date(timestamp.date) {}

d_Date::d_Date(const ZrDate& date)
    : year(date.year), month(static_cast<uint8_t>(date.month)), day(static_cast<uint8_t>(date.day)) {}

d_Date::d_Date(const ZrDateTime& dateTime) : d_Date(dateTime.date) {}

d_Date& d_Date::operator=(const d_Timestamp& timestamp) { return *this = timestamp.date; }

d_Date& d_Date::operator=(const ZrDate& date) { return *this = d_Date(date); }

d_Date& d_Date::operator=(const ZrDateTime& dateTime) { return *this = d_Date(dateTime.date); }

d_Date d_Date::current() { return d_Date(); }

long d_Date::getAbsDate() const { return AbsoluteDate(year, month, day); }

void d_Date::setAbsDate(long absolute) { DateOfAbsolute(absolute, year, month, day); }

// Works by difference of day counts, so the days dropped in October 1582 are not counted: 31
// December 1582 is day 355.
unsigned short d_Date::day_of_year() const {
  return static_cast<unsigned short>(getAbsDate() - AbsoluteDate(year, 1, 1) + 1);
}

d_Date::Weekday d_Date::day_of_week() const {
  // Yields 0 for Sunday: 15 October 1582 has count 2299160, and 2299162 % 7 is 5, a Friday. The
  // added 7 keeps the result in 0 to 6 when the count is negative, since % keeps the sign.
  const long weekday = ((getAbsDate() + 2) % 7 + 7) % 7;
  return static_cast<Weekday>(weekday);
}

// Moves strictly forward: if the date already falls on w it goes a full week ahead. From weekday 5
// to weekday 1, -4 becomes 3 days.
d_Date& d_Date::next(Weekday w) {
  const int ahead = ((w - day_of_week()) % 7 + 7) % 7;
  setAbsDate(getAbsDate() + (ahead == 0 ? 7 : ahead));
  return *this;
}

// The mirror of next, strictly backward, with a full week when the weekday already matches.
d_Date& d_Date::previous(Weekday w) {
  const int back = ((day_of_week() - w) % 7 + 7) % 7;
  setAbsDate(getAbsDate() - (back == 0 ? 7 : back));
  return *this;
}

// Moves by whole days and drops the rest toward zero: 36 hours move one day forward, -36 hours one
// day back, and 23 hours leave the day as it is. Adding two such intervals in turn can therefore
// differ from adding their sum.
d_Date& d_Date::operator+=(const d_Interval& i) {
  setAbsDate(getAbsDate() + DaysOf(i));
  return *this;
}

d_Date& d_Date::operator-=(const d_Interval& i) {
  setAbsDate(getAbsDate() - DaysOf(i));
  return *this;
}

d_Date d_Date::operator++(int) {
  const d_Date before = *this;
  // Stepping through the day count carries over month and year ends, and takes 4 October 1582 to
  // 15 October 1582.
  setAbsDate(getAbsDate() + 1);
  return before;
}

d_Date d_Date::operator--(int) {
  const d_Date before = *this;
  setAbsDate(getAbsDate() - 1);
  return before;
}

int d_Date::days_in_month(short y, unsigned short m) {
  switch (m) {
    case 2: {
      // Century years before 1600 are leap years by the Julian rule, so February 1500 has 29 days
      // and February 1700 has 28. The limit agrees with the change in 1582 because no century year
      // lies between the two.
      const bool leap = y % 4 == 0 && (y % 100 != 0 || y % 400 == 0 || y < 1600);
      return leap ? 29 : 28;
    }
    case 4:
    case 6:
    case 9:
    case 11: return 30;
    case 1:
    case 3:
    case 5:
    case 7:
    case 8:
    case 10:
    case 12: return 31;
    // A month outside 1 to 12 has no days; callers can take 0 as the sign of a bad month.
    default: return 0;
  }
}

// Returns the signed distance in days, not just 0 or 1: negative when a is earlier, 0 when both
// have the same count. overlaps depends on this sign, so reducing the result to a bool would break
// it.
int operator!=(const d_Date& a, const d_Date& b) {
  return static_cast<int>(a.getAbsDate() - b.getAbsDate());
}

d_Date operator+(const d_Date& d, const d_Interval& i) {
  d_Date moved = d;
  return moved += i;
}

d_Date operator+(const d_Interval& i, const d_Date& d) { return d + i; }

d_Date operator-(const d_Date& d, const d_Interval& i) {
  d_Date moved = d;
  return moved -= i;
}

int overlaps(const d_Date& a1, const d_Date& a2, const d_Date& b1, const d_Date& b2) {
  // The date operator != serves as a three-way comparison here, its sign giving the order of x and
  // y.
  return ZrOverlaps(a1, a2, b1, b2, [](const d_Date& x, const d_Date& y) { return x != y; });
}

// ===================================================================
// Type-table routines of d_Date

void* d_DateCreate(uint32_t count) { return ZrTypeArray<d_Date>::Create(count); }

int d_DateDelete(void* values, uint32_t count) { return ZrTypeArray<d_Date>::Delete(values, count); }

uint32_t d_DateNullSizeGet(uint32_t count) { return count * kZrDateImageSize; }

uint32_t d_DateSizeGet(const void*, unsigned char, unsigned char, uint32_t count) {
  return count * kZrDateImageSize;
}

uint32_t d_DateSizeGetFromMemFile(MemFile*, unsigned char, uint32_t count) {
  return count * kZrDateImageSize;
}

uint32_t d_DateStore(void* image, const void* values, unsigned char format, uint32_t count) {
  unsigned char* to = static_cast<unsigned char*>(image);
  const d_Date* from = static_cast<const d_Date*>(values);
  // The image pointer advances by the image size and not by sizeof(d_Date), so the layout of the
  // class in memory does not matter to the image.
  for (uint32_t i = 0; i < count; ++i, to += kZrDateImageSize) ZrStoreODMGDate(to, from[i], format);
  return count * kZrDateImageSize;
}

uint32_t d_DateLoad(void* values, const void* image, unsigned char format, uint32_t count) {
  const unsigned char* from = static_cast<const unsigned char*>(image);
  d_Date* to = static_cast<d_Date*>(values);
  for (uint32_t i = 0; i < count; ++i, from += kZrDateImageSize) ZrLoadODMGDate(to[i], from, format);
  return count * kZrDateImageSize;
}

int32_t d_DateCompare(unsigned char format, uint32_t length1, const void* values1,
                      uint32_t length2, const void* values2, unsigned short operation,
                      uint32_t count, int& warning) {
  // Elements are compared as images, and the operation is captured because one of its bits decides
  // whether "any" parts are honoured.
  return ZrCompareWalk<d_Date>(
      format, length1, values1, length2, values2, count, warning, kZrDateImageSize,
      [&](const unsigned char* x, const unsigned char* y) {
        return ZrCompareODMGDateImages(x, y, format, operation);
      });
}

uint32_t d_DateHash(unsigned char format, uint32_t length, const void* values, uint32_t count,
                    int& warning) {
  // Two key functions are handed over, one for values and one for images. The second loads the
  // image in its own byte order and then uses the first, so a date hashes alike in either form.
  return ZrHashWalk<d_Date>(
      format, length, values, count, warning, kZrDateImageSize, ZrODMGDateKey,
      [format](const unsigned char* at) {
        d_Date d(0, 0, 0);
        ZrLoadODMGDate(d, at, format);
        return ZrODMGDateKey(d);
      });
}

namespace {

// The index number of a d_Date image: (year + 40000) x 372 + month x 31 +
// day.
double DateNumber(const void* image, unsigned char format) {
  d_Date d(0, 0, 0);
  ZrLoadODMGDate(d, static_cast<const unsigned char*>(image), format);
  // 372 is 12 x 31, so each month takes 31 numbers and the numbers order as the dates do, with
  // gaps after short months. The 40000 keeps the year term positive even for year -32768.
  return (d.year + 40000.0) * 372 + d.month * 31.0 + d.day;
}

// Overwrites a bound image that this call recorded: the year with `year`
// in the format's order when `anyYear`, the month and the day with `part`
// when they are "any".
void WidenBound(char* bound, bool anyYear, bool anyMonth, bool anyDay, int16_t year,
                unsigned char part, unsigned char format) {
  unsigned char* at = reinterpret_cast<unsigned char*>(bound);
  // The year goes through ShortStore to get the byte order of the format; month and day are single
  // bytes and have none.
  if (anyYear) ShortStore(at + kZrDateImageYear, &year, format, 1);
  if (anyMonth) at[kZrDateImageMonth] = part;
  if (anyDay) at[kZrDateImageDay] = part;
}

}  // namespace

float d_DateEvalAndBound(ZrIdxBounds* range, unsigned short& flags, const void* value,
                         unsigned char format, uint32_t count, ZrIdxBounds* scanBounds) {
  const unsigned short op = flags & ZR_EVAL_OPERATOR_MASK;
  double lower = 0, span = 1;
  if (ZrRangeHolds(range, kZrDateImageSize)) {
    lower = DateNumber(range->lower, format);
    // Both ends belong to the range, hence the added 1; it also keeps the span from being 0 when
    // the two bounds are equal.
    span = DateNumber(range->upper, format) - lower + 1;
  }
  // Noted before RecordScanBounds runs, since a bound that is null here and set afterwards is one
  // this call recorded. Bounds that were there already are left as they are.
  const bool hadLower = scanBounds != nullptr && scanBounds->lower != nullptr;
  const bool hadUpper = scanBounds != nullptr && scanBounds->upper != nullptr;
  RecordScanBounds(scanBounds, value, op, count * kZrDateImageSize);

  const unsigned char* key = static_cast<const unsigned char*>(value);
  uint16_t year;
  // Read as unsigned so that the "any" pattern 0xffff can be tested; a stored year of -1 has the
  // same bits and is taken as "any" too.
  ShortStore(&year, key + kZrDateImageYear, format, 1);
  const bool anyYear = year == 0xffff;
  const bool anyMonth = key[kZrDateImageMonth] == 0xff;
  const bool anyDay = key[kZrDateImageDay] == 0xff;
  // The cast back to int16_t restores the sign. The steps below build the same number as
  // DateNumber, with "any" taken as the last month or day: year 2000, month 3, any day gives
  // (42000 x 12 + 3) x 31 + 31 = 15624124.
  double number = anyYear ? 40000 : static_cast<int16_t>(year) + 40000.0;
  number = number * 12 + (anyMonth ? 12 : key[kZrDateImageMonth]);
  number = number * 31 + (anyDay ? 31 : key[kZrDateImageDay]);
  if (scanBounds != nullptr) {
    // An "any" part in a recorded bound would be compared as an ordinary value, so it is replaced
    // by an extreme: 0x7fff and 127 above, -0x8000 and 128 below, the last being -128 when the
    // byte is read as signed.
    if (!hadUpper && scanBounds->upper != nullptr) {
      WidenBound(scanBounds->upper, anyYear, anyMonth, anyDay, 0x7fff, 127, format);
    }
    if (!hadLower && scanBounds->lower != nullptr) {
      WidenBound(scanBounds->lower, anyYear, anyMonth, anyDay, -0x8000, 128, format);
    }
  }
  // With any year the key cannot narrow the range, so the whole of it is estimated. The return
  // comes after the widening, as the recorded bounds need it in this case too.
  if (anyYear) return 1.0f;
  double estimate = 0;
  // The operator bits add up. With numbers 100 to 199 and key 150, "less" counts 50, "greater" 49
  // and "equal" 1, so less-or-equal gives 51 / 100 = 0.51.
  if (op & ZR_EVAL_LESS) estimate = number - lower;
  if (op & ZR_EVAL_GREATER) estimate += span + lower - number - 1;
  if (op & ZR_EVAL_EQUAL) estimate += 1;
  // A key outside the range can make the count negative, for instance "less" with a key under the
  // lower bound; nothing is expected to match then.
  if (estimate < 0) estimate = 0;
  return static_cast<float>(estimate / span);
}

uint32_t d_DateTranslate(void* destination, unsigned char destinationFormat,
                         uint32_t destinationLength, const void* source,
                         unsigned char sourceFormat, uint32_t sourceLength, uint32_t count) {
  return ZrTranslateWalk<d_Date>(destination, destinationFormat, destinationLength, source,
                                 sourceFormat, sourceLength, count, d_DateStore, d_DateLoad);
}

void d_DateConstruct(void* values, uint32_t count, int flag) {
  ZrTypeArray<d_Date>::Construct(values, count, flag);
}

void d_DateDestruct(void*, uint32_t, int) {}

void d_DateAssign(void* destination, const void* source, uint32_t count, int fill) {
  ZrTypeArray<d_Date>::Assign(destination, source, count, fill);
}

void d_DateCopy(void* destination, const void* source, uint32_t count, int fill) {
  ZrTypeArray<d_Date>::Copy(destination, source, count, fill);
}

ZrString& d_DatePrint(ZrString& out, const void* value, const char* format, uint32_t) {
  const ZrDateTime v = AtMidnight(*static_cast<const d_Date*>(value));
  return DateTimePrintToString(out, &v, format != nullptr ? format : "%a %b %e");
}

void* d_DateScan(void* value, const ZrString& text, const char* format, uint32_t) {
  if (value == nullptr) return nullptr;
  d_Date& d = *static_cast<d_Date*>(value);
  // The scan starts from the date the value holds now, so the value must be a constructed date and
  // not raw memory.
  ZrDateTime v = AtMidnight(d);
  DateTimeScanFromString(&v, text, format != nullptr ? format : "%a %b %e");
  d = v;
  return value;
}

ZrTypeConvertData* d_DateConvertTo(const void* values, uint32_t count) {
  const d_Date* from = static_cast<const d_Date*>(values);
  return ZrStringsOf(count, [&](uint32_t i, ZrString& text) {
    char number[24];
    // Adding 1 turns the absolute date into the Julian day number: 15 October 1582 is written as
    // 2299161. d_DateConvertFrom takes the 1 off again, so the two must change together.
    std::snprintf(number, sizeof number, "%ld", from[i].getAbsDate() + 1);
    text = number;
  });
}

void* d_DateConvertFrom(ZrTypeConvertData* data, uint32_t count) {
  return ZrValuesFrom<d_Date>(data, count, d_DateCreate, [](d_Date& d, ZrString* text) {
    if (text == nullptr) {
      // A null text becomes the date 0, 0, 0, which is not a calendar day.
      d = d_Date(0, 0, 0);
    } else {
      d.setAbsDate(long{ZrLongText<int32_t>::From(*text)} - 1);
    }
  });
}

// ===================================================================
// Type-table routines of d_Interval

void* d_IntervalCreate(uint32_t count) { return ZrTypeArray<d_Interval>::Create(count); }

int d_IntervalDelete(void* values, uint32_t count) {
  return ZrTypeArray<d_Interval>::Delete(values, count);
}

uint32_t d_IntervalStore(void* image, const void* values, unsigned char format, uint32_t count) {
  // The array of intervals is handed to FloatStore as an array of floats, which holds only while
  // the class has no other member.
  static_assert(sizeof(d_Interval) == kZrFloatImageSize, "an interval is one float");
  return FloatStore(image, values, format, count);
}

uint32_t d_IntervalLoad(void* values, const void* image, unsigned char format, uint32_t count) {
  // The same routine as for storing, with the roles of image and values exchanged, because
  // swapping the bytes a second time restores them.
  return FloatStore(values, image, format, count);
}

void d_IntervalConstruct(void* values, uint32_t count, int flag) {
  ZrTypeArray<d_Interval>::Construct(values, count, flag);
}

void d_IntervalDestruct(void*, uint32_t, int) {}

void d_IntervalAssign(void* destination, const void* source, uint32_t count, int fill) {
  ZrTypeArray<d_Interval>::Assign(destination, source, count, fill);
}

void d_IntervalCopy(void* destination, const void* source, uint32_t count, int fill) {
  ZrTypeArray<d_Interval>::Copy(destination, source, count, fill);
}

// Splits the seconds into parts that each keep the sign of the whole: -93600 seconds give -1 days
// and -2 hours. Feeding these parts to the constructor yields -93600 again.
ZrString& d_IntervalPrint(ZrString& out, const void* value, const char* format, uint32_t) {
  const float s = static_cast<const d_Interval*>(value)->seconds;
  const long t = ZrTrunc(s);
  const int days = static_cast<int>(ZrTrunc(s / kSecondsPerDay));
  const int hours = static_cast<int>((t % 86400) / 3600);
  const int minutes = static_cast<int>((t % 3600) / 60);
  // Joins the fraction to the seconds of the minute before truncating: 3661.5 gives 0.5 + 1,
  // printed as 1.
  const int seconds = static_cast<int>(ZrTrunc(s - static_cast<float>(t) + static_cast<float>(t % 60)));
  std::string text;
  const char* f = format != nullptr ? format : "%e days, %I hours, %M minutes, %S seconds";
  while (*f != 0) {
    if (*f != '%') {
      text += *f++;
      continue;
    }
    const char letter = f[1];
    // A lone % at the end stops the loop; stepping over two characters there would pass the
    // terminating zero.
    if (letter == 0) break;
    f += 2;
    switch (letter) {
      case 'd':
      case 'e': ZrAppendNumber(text, days, 2); break;
      case 'H':
      case 'I': ZrAppendNumber(text, hours, 2); break;
      case 'M': ZrAppendNumber(text, minutes, 2); break;
      case 'S': ZrAppendNumber(text, seconds, 2); break;
      // A letter without a meaning here prints as itself, so %% gives a percent sign.
      default: text += letter; break;
    }
  }
  // The text is appended, so what out already holds stays in front of it.
  out += ZrString(text.c_str());
  return out;
}

void* d_IntervalScan(void* value, const ZrString& text, const char* format, uint32_t) {
  if (value == nullptr) return nullptr;
  d_Interval& interval = *static_cast<d_Interval*>(value);
  // Declared ahead of source, which may refer to it, so it has to live as long as source is used.
  ZrString scratch;
  const ZrString& source = ZrEightBitText(text, scratch);
  if (ZrBeginsWithNullText(source.StrGet(), source.Len())) {
    interval = d_Interval();
    return value;
  }
  ZrDateScanParts parts;
  // Text that names no day must add no days to the interval, so the day is set to 0 before the
  // walk.
  parts.day = 0;
  ZrDateScanWalk(source.StrGet(), source.Len(),
                 format != nullptr ? format : "%e days, %I hours, %M minutes, %S seconds", parts);
  // The constructor's sign rule applies: one negative part in the text makes the whole interval
  // negative.
  interval = d_Interval(parts.day, parts.hour, parts.minute, static_cast<float>(parts.second));
  return value;
}

ZrTypeConvertData* d_IntervalConvertTo(const void* values, uint32_t count) {
  const d_Interval* from = static_cast<const d_Interval*>(values);
  return ZrStringsOf(count, [&](uint32_t i, ZrString& text) {
    char number[24];
    // Written as whole seconds, so a fraction is lost: 90.7 becomes 90.
    std::snprintf(number, sizeof number, "%ld", ZrTrunc(from[i].seconds));
    text = number;
  });
}

void* d_IntervalConvertFrom(ZrTypeConvertData* data, uint32_t count) {
  return ZrValuesFrom<d_Interval>(data, count, d_IntervalCreate, [](d_Interval& i, ZrString* text) {
    // Unlike the writing side, this accepts fractions, which pass through double and are rounded
    // to float. A null text gives an interval of 0.
    i.seconds = text != nullptr ? static_cast<float>(double{*text}) : 0;
  });
}

// ===================================================================
// The d_Date image (zrodmgwalk.h)

void ZrStoreODMGDate(unsigned char* image, const d_Date& date, unsigned char format) {
  ShortStore(image + kZrDateImageYear, &date.year, format, 1);
  image[kZrDateImageMonth] = date.month;
  image[kZrDateImageDay] = date.day;
}

void ZrLoadODMGDate(d_Date& date, const unsigned char* image, unsigned char format) {
  // ShortStore serves both directions, with destination first; month and day are copied as they
  // are, so an "any" byte of 0xff survives loading.
  ShortStore(&date.year, image + kZrDateImageYear, format, 1);
  date.month = image[kZrDateImageMonth];
  date.day = image[kZrDateImageDay];
}

// Only y is searched for "any" parts, so the two images cannot be exchanged. A y with any year,
// month 3 and any day equals every x in March.
int ZrCompareODMGDateImages(const unsigned char* x, const unsigned char* y, unsigned char format,
                            unsigned short operation) {
  int status;
  const int byYear = WordCompare(format, 0, x + kZrDateImageYear, 0, y + kZrDateImageYear,
                                 operation, 1, status);
  // Bit 0x10 of the operation turns the "any" rule off; 0xffff and 0xff are then compared as
  // ordinary values.
  const bool wildcards = (operation & 0x10) == 0;
  uint16_t yearY;
  ShortStore(&yearY, y + kZrDateImageYear, format, 1);
  // The year decides unless it is equal or y allows any year; in those cases the month and day are
  // still compared.
  if (byYear != 0 && !(wildcards && yearY == 0xffff)) return byYear;
  auto bytes = [&](uint32_t offset, uint32_t n) {
    return CharCompare(format, 0, x + offset, 0, y + offset, operation, n, status);
  };
  if (wildcards && y[kZrDateImageMonth] == 0xff) {
    return y[kZrDateImageDay] == 0xff ? 0 : bytes(kZrDateImageDay, 1);
  }
  if (wildcards && y[kZrDateImageDay] == 0xff) return bytes(kZrDateImageMonth, 1);
  // Compares month and day in one run of two bytes, which needs the day to follow the month
  // directly in the image.
  return bytes(kZrDateImageMonth, 2);
}

uint32_t ZrODMGDateKey(const d_Date& date) {
  // The year takes the upper 16 bits and month and day 8 bits each, so dates that differ in a part
  // get different keys: 15 October 1582 gives 0x062E0A0F. A negative year wraps into the unsigned
  // range and stays distinct.
  return static_cast<uint32_t>((date.year * 256L + date.month) * 256L + date.day);
}
