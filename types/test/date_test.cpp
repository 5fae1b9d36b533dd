// ZrDate, ZrTime and ZrDateTime: the day number and its inverse, validity,
// weekdays, the orders with their skipped parts, the time arithmetic,
// seconds added across days, the local and universal readings (each zone in
// its own child, since the zone is taken once per process), and the
// type-table routines of ZrDateTime.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "child.h"
#include "ownprocess.h"
#include "testclock.h"
#include "zrdate.h"
#include "zrdatetext.h"
#include "zridxbounds.h"
#include "zrport.h"
#include "zrstring.h"
#include "zrtypemgr.h"

namespace {

// Builds dates and times field by field, runs one operation of ZrDate, ZrTime or ZrDateTime on
// them, and compares the result as plain text or as a number. The small builders check nothing, so
// a test can also hold impossible values such as 2023-02-29 or 24:00:00. Tests that read the clock
// set the zone first and then the test clock, inside a child whose returned string the parent
// compares. The slot tests pass such values through byte images, hashes, conversion texts and
// index estimates, where format 8 stands for objects in memory and 1 and 2 for the two byte
// orders.
ZrDate Date(int year, int month, int day) {
  ZrDate d(0L);
  d.year = static_cast<int16_t>(year);
  d.month = static_cast<signed char>(month);
  d.day = static_cast<signed char>(day);
  return d;
}

// Starts from a second count because the default constructor reads the clock. The fields are then
// set without a check, which lets the validity test build 24:00:00 or a minute of -1.
ZrTime Time(int hour, int minute, int second) {
  ZrTime t(0L);
  t.hour = static_cast<signed char>(hour);
  t.minute = static_cast<signed char>(minute);
  t.second = static_cast<signed char>(second);
  return t;
}

ZrDateTime At(int year, int month, int day, int hour, int minute, int second) {
  return ZrDateTime(Date(year, month, day), Time(hour, minute, second));
}

// The year is printed signed and without padding, so expected texts look like "0-00-00" or
// "-2-12-31", while month and day get at least two digits.
std::string Show(const ZrDate& d) {
  // Even the null value fits: "-32768--128--128" takes 16 characters and the closing zero.
  char text[32];
  std::snprintf(text, sizeof text, "%d-%02d-%02d", d.year, d.month, d.day);
  return text;
}

std::string Show(const ZrTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  return text;
}

std::string Show(const ZrDateTime& v) { return Show(v.date) + " " + Show(v.time); }

// Takes the length from the string itself instead of searching for a zero byte.
std::string Text(const ZrString& s) { return std::string(s.StrGet(), s.Len()); }

// Day numbers count whole days from -4713-11-24, with a year 0 among the years. From 1970-01-01 to
// 2024-01-01 there are 54 * 365 days and 13 leap days, 19723 in all, which is 2460311 - 2440588.
TEST(DayNumber, BothDirectionsAndWeekdays) {
  EXPECT_EQ(Date(2024, 1, 1).dayabs(), 2460311);
  EXPECT_EQ(long{Date(1970, 1, 1)}, 2440588);
  EXPECT_EQ(Show(ZrDate(2440588L)), "1970-01-01");
  EXPECT_EQ(Show(ZrDate(0L)), "-4713-11-24");
  EXPECT_EQ(Show(ZrDate(2460311L)), "2024-01-01");
  ZrDate d(0L);
  // dateabs turns the day number into a date: 2451604 is 59 days after 2000-01-01 (2451545), hence
  // February 29.
  EXPECT_EQ(Show(d.dateabs(2451604)), "2000-02-29");

  struct Case {
    int year, month, day;
    ZrDaysOfTheWeek weekday;
    const char* name;
  } cases[] = {
      {2024, 1, 1, ZrMonday, "Monday"},   {2024, 1, 7, ZrSunday, "Sunday"},
      {2024, 1, 5, ZrFriday, "Friday"},   {2000, 2, 29, ZrTuesday, "Tuesday"},
      {1970, 1, 1, ZrThursday, "Thursday"}, {2023, 12, 30, ZrSaturday, "Saturday"},
  };
  // The weekday follows from the day number modulo 7, with 0 on a Monday: 2460311 leaves 0, and
  // 2440588 leaves 3, a Thursday.
  for (const Case& c : cases) {
    const ZrDate date = Date(c.year, c.month, c.day);
    EXPECT_EQ(date.DayOfTheDate(), c.weekday) << Show(date);
    EXPECT_EQ(Text(date.PrintDayOfTheDate()), c.name);
  }
}

// The rows cover the century rule (2000 has a February 29, 1900 has none), month 0 and 13, day 0
// and a negative year, which is valid. A date that does not exist is not the last of its month
// either, so its isLast is 0.
TEST(DateValidity, DaysThatExistInTheirMonth) {
  struct Case {
    int year, month, day;
    int isDate, isLast;
  } cases[] = {
      {2000, 2, 29, 1, 1}, {2023, 2, 29, 0, 0}, {1900, 2, 29, 0, 0}, {2023, 4, 31, 0, 0},
      {2024, 2, 29, 1, 1}, {2023, 12, 31, 1, 1}, {2023, 12, 30, 1, 0}, {2023, 13, 1, 0, 0},
      {2023, 0, 1, 0, 0},  {2023, 1, 0, 0, 0},  {-500, 3, 1, 1, 0},
  };
  for (const Case& c : cases) {
    const ZrDate date = Date(c.year, c.month, c.day);
    EXPECT_EQ(date.IsDate(), c.isDate) << Show(date);
    EXPECT_EQ(date.IsLastDayOfTheMonth(), c.isLast) << Show(date);
  }
  // The result is the distance to the first of the next month: one day from December 31, and 29
  // days from 2024-02-01 to March 1.
  EXPECT_EQ(Date(2023, 12, 31).daynxtmonth(), 1);
  EXPECT_EQ(Date(2024, 2, 1).daynxtmonth(), 29);
}

// Subtracting a number gives a date, subtracting a date gives a count of days. Month ends and leap
// days need no cases of their own, because the sum is made on the day number.
TEST(DateArithmetic, ThroughTheDayNumber) {
  EXPECT_EQ(Show(Date(2024, 3, 1) - 1L), "2024-02-29");
  EXPECT_EQ(Date(2024, 3, 1) - Date(2024, 2, 1), 29);
  EXPECT_EQ(Show(Date(2023, 12, 31) + 1L), "2024-01-01");
  ZrDate d = Date(2024, 1, 31);
  // January 31 plus 29 days is February 29, so 30 days reach March 1.
  d += 30;
  EXPECT_EQ(Show(d), "2024-03-01");
  d -= 1;
  EXPECT_EQ(Show(d), "2024-02-29");
  ++d;
  EXPECT_EQ(Show(d), "2024-03-01");
  --d;
  --d;
  EXPECT_EQ(Show(d), "2024-02-28");
}

// Here != is a three-way order, not a truth value: it returns the difference of the first part
// that differs, and 0 when none does. A part of -1 is skipped, and 0xff becomes -1 when Date casts
// it to signed char. So != and == are not opposites: a skipped month gives 0 from both.
TEST(DateOrder, DifferencesAndSkippedParts) {
  EXPECT_EQ(Date(2024, 0xff, 5) != Date(2024, 7, 5), 0);
  EXPECT_EQ(Date(2024, 1, 1) != Date(2020, 1, 1), 4);
  EXPECT_EQ(Date(2024, 1, 1) != Date(2024, 3, 9), -2);
  // Year -1 is skipped and the months agree, so the days decide: 9 - 2 = 7.
  EXPECT_EQ(Date(-1, 5, 9) != Date(1999, 5, 2), 7);
  EXPECT_EQ(Date(2024, 1, 1) == Date(2024, 1, 1), 1);
  EXPECT_EQ(Date(2024, 0xff, 1) == Date(2024, 3, 1), 0);  // equality compares every part
  EXPECT_TRUE(Date(2023, 12, 31) < Date(2024, 1, 1));
  EXPECT_TRUE(Date(2024, 1, 2) >= Date(2024, 1, 2));
}

// A time is a count of seconds within one day, so sums and differences wrap at 86400. For example,
// 10:59:59 is 39599 seconds, and 3601 more make 43200, which is 12:00:00.
TEST(TimeArithmetic, CarriesAndBorrows) {
  EXPECT_EQ(Show(ZrTime(3725L)), "01:02:05");
  EXPECT_EQ(long{Time(1, 2, 5)}, 3725);
  EXPECT_EQ(Show(Time(23, 59, 45) + 30L), "00:00:15");
  EXPECT_EQ(Show(Time(10, 59, 59) + 3601L), "12:00:00");
  EXPECT_EQ(Show(Time(0, 0, 0) - 1L), "23:59:59");
  EXPECT_EQ(Show(Time(12, 0, 0) - 3661L), "10:58:59");
  // The difference of two times is again a time, not a signed count. Below zero it wraps, so
  // midnight less one second reads 23:59:59.
  EXPECT_EQ(Show(Time(1, 0, 0) - Time(0, 30, 30)), "00:29:30");
  EXPECT_EQ(Show(Time(0, 0, 0) - Time(0, 0, 1)), "23:59:59");
  ZrTime t = Time(23, 59, 59);
  ++t;
  EXPECT_EQ(Show(t), "00:00:00");
  --t;
  EXPECT_EQ(Show(t), "23:59:59");
  // From 23:59:59 back to 23:59:00, then 120 seconds forward over midnight to 00:01:00.
  t -= 59;
  t += 120;
  EXPECT_EQ(Show(t), "00:01:00");

  // As with dates, != gives the signed difference, and 0 means equal.
  EXPECT_EQ(Time(1, 0, 0) != Time(0, 59, 59), 1);
  EXPECT_EQ(Time(1, 2, 3) != Time(1, 2, 4), -1);
  EXPECT_EQ(Time(1, 2, 3) != Time(1, 2, 3), 0);
  EXPECT_EQ(Time(24, 0, 0).IsTime(), 0);
  EXPECT_EQ(Time(23, 59, 59).IsTime(), 1);
  EXPECT_EQ(Time(0, -1, 0).IsTime(), 0);
}

// AddSeconds must carry whole days into the date in both directions. From 2024-03-01 00:00:10,
// going back 86400 + 20 seconds passes February 29 at 00:00:10 and ends on February 28 at
// 23:59:50.
TEST(DateTimeArithmetic, SecondsAcrossDays) {
  struct Case {
    ZrDateTime start;
    long seconds;
    const char* want;
  } cases[] = {
      {At(2024, 1, 1, 0, 0, 0), -1, "2023-12-31 23:59:59"},
      {At(2024, 1, 1, 23, 59, 45), 86400 * 2 + 30, "2024-01-04 00:00:15"},
      {At(2024, 2, 28, 12, 0, 0), 86400, "2024-02-29 12:00:00"},
      {At(2024, 3, 1, 0, 0, 10), -86400 - 20, "2024-02-28 23:59:50"},
      {At(2024, 3, 1, 0, 0, 10), 0, "2024-03-01 00:00:10"},
  };
  for (const Case& c : cases) {
    // AddSeconds changes the object in place, so a copy is used and the start value stays readable
    // for the failure message.
    ZrDateTime v = c.start;
    v.AddSeconds(c.seconds);
    EXPECT_EQ(Show(v), c.want) << Show(c.start) << " + " << c.seconds;
  }
  // The date decides before the time: a later day at midnight is greater than the day before at
  // 23:59:59.
  EXPECT_GT(At(2024, 1, 2, 0, 0, 0).Compare(At(2024, 1, 1, 23, 59, 59)), 0);
  EXPECT_EQ(At(2024, 1, 1, 5, 0, 0) != At(2024, 1, 1, 6, 0, 0), -1);
  EXPECT_EQ(At(2024, 1, 1, 5, 0, 0).Compare(At(2024, 1, 1, 5, 0, 0)), 0);
  EXPECT_EQ(At(2024, 2, 29, 23, 59, 59).IsDaTime(), 1);
  // Both halves must be valid. Here the date fails, and in the next check the hour 24 does.
  EXPECT_EQ(At(2023, 2, 29, 12, 0, 0).IsDaTime(), 0);
  EXPECT_EQ(At(2023, 2, 28, 24, 0, 0).IsDaTime(), 0);
}

// Two special values must be kept apart. ZrDateTime::Null() returns one shared object with all
// parts 0, which is neither a valid date-time nor the null value. SetNullValue instead stores the
// smallest number of each field, -32768 in the year and -128 in the byte fields.
TEST(DateTimeNull, NeverIsNotTheNullValue) {
  const ZrDateTime& never = ZrDateTime::Null();
  EXPECT_EQ(Show(never), "0-00-00 00:00:00");
  EXPECT_EQ(never.IsNullValue(), 0);
  EXPECT_EQ(never.IsDaTime(), 0);
  EXPECT_EQ(&never, &ZrDateTime::Null());

  ZrDateTime v = At(2024, 1, 1, 1, 1, 1);
  EXPECT_EQ(v.SetNullValue(), 0);
  EXPECT_EQ(v.IsNullValue(), 1);
  EXPECT_EQ(v.date.year, -32768);
  EXPECT_EQ(v.date.month, -128);
  EXPECT_EQ(v.time.second, -128);
  ZrDate d = Date(2024, 1, 1);
  d.SetNullValue();
  EXPECT_EQ(d.IsNullValue(), 1);
  ZrTime t = Time(1, 1, 1);
  EXPECT_EQ(t.IsNullValue(), 0);
  t.SetNullValue();
  EXPECT_EQ(t.IsNullValue(), 1);
}

// The instant is chosen so that the local date and the universal date differ: 23:30:10 UTC on
// January 1 is 00:30:10 on January 2, one hour to the east. A constructor reading the wrong one
// would show the wrong day.
TEST(Clock, LocalAndUniversalReadings) {
  IN_OWN_PROCESS();
  std::string answer = InChild([] {
    // In this POSIX notation the number is what must be added to local time to get UTC, so "-1" is
    // a zone one hour ahead.
    UseTimeZone("<+01>-1");
    TestClock clock(UtcTime(2024, 1, 1, 23, 30, 10));
    const ZrDateTime local;
    ZrDateTime universal;
    universal.NowUTC();
    const ZrDate today;
    const ZrTime now;
    // With only a time given, the date comes from the local clock, here January 2; with only a
    // date given, the time does, here 00:30:10.
    ZrDateTime withTime(Time(3, 4, 5));
    ZrDateTime withDate(Date(2000, 2, 29));
    return Show(local) + "|" + Show(universal) + "|" + Show(today) + "|" + Show(now) + "|" +
           Show(withTime) + "|" + Show(withDate);
  });
  EXPECT_EQ(answer,
            "2024-01-02 00:30:10|2024-01-01 23:30:10|2024-01-02|00:30:10|"
            "2024-01-02 03:04:05|2000-02-29 00:30:10");
}

// The rows go in both directions, over midnight, a year end, a leap day and an offset that is not
// a whole hour. At 1:30 behind UTC, 00:30:10 on January 1 becomes 23:00:10 on December 31.
TEST(Clock, LocalAndUniversalConversions) {
  IN_OWN_PROCESS();
  struct Case {
    const char* zone;
    ZrDateTime start;
    bool toLocal;
    const char* want;
  } cases[] = {
      {"<+01>-1", At(2024, 1, 1, 23, 30, 10), true, "2024-01-02 00:30:10"},
      {"<+01>-1", At(2024, 1, 2, 0, 30, 10), false, "2024-01-01 23:30:10"},
      {"<-0130>1:30", At(2024, 1, 1, 0, 30, 10), true, "2023-12-31 23:00:10"},
      {"<-0130>1:30", At(2023, 12, 31, 23, 0, 10), false, "2024-01-01 00:30:10"},
      {"<+02>-2", At(2024, 1, 1, 2, 0, 0), false, "2024-01-01 00:00:00"},
      {"<-01>1", At(2024, 3, 1, 0, 0, 0), true, "2024-02-29 23:00:00"},
  };
  for (const Case& c : cases) {
    std::string answer = InChild([&] {
      UseTimeZone(c.zone);
      TestClock clock(UtcTime(2024, 1, 1, 12, 0, 0));
      ZrDateTime v = c.start;
      // Both conversions work in place and return 0 on success; the code is put before the text so
      // that one comparison checks both.
      const int result = c.toLocal ? v.ToLocalTime() : v.ToUTCTime();
      return std::to_string(result) + " " + Show(v);
    });
    EXPECT_EQ(answer, std::string("0 ") + c.want) << c.zone << " " << Show(c.start);
  }
}

// When the local time cannot be had, both conversions return -2171 and leave the value as it was.
// The second call thus starts from the same value as the first.
TEST(Clock, NoZoneChangesNothing) {
  IN_OWN_PROCESS();
  std::string answer = InChild([] {
    UseTimeZone("<+01>-1");
    TestClock clock(UtcTime(2024, 1, 1, 12, 0, 0));
    TestClock::FailLocalTime(true);
    ZrDateTime v = At(2024, 1, 1, 23, 30, 10);
    const int local = v.ToLocalTime();
    const int universal = v.ToUTCTime();
    return std::to_string(local) + " " + std::to_string(universal) + " " + Show(v);
  });
  EXPECT_EQ(answer, "-2171 -2171 2024-01-01 23:30:10");
}

// An image takes 7 bytes per value: two for the year, then one each for month, day, hour, minute
// and second. The format changes only the order of the year's bytes: 2024 is 0x07e8, stored as e8
// 07 in format 1 and 07 e8 in format 2.
TEST(DateTimeSlots, ImagesInBothByteOrders) {
  const ZrDateTime values[2] = {At(2024, 1, 5, 13, 7, 9), At(-2, 12, 31, 0, 0, 1)};
  unsigned char image[14];
  EXPECT_EQ(DaTimeStore(image, values, 1, 2), 14u);
  EXPECT_EQ(std::vector<unsigned char>(image, image + 14),
            (std::vector<unsigned char>{0xe8, 0x07, 1, 5, 13, 7, 9, 0xfe, 0xff, 12, 31, 0, 0, 1}));
  EXPECT_EQ(DaTimeStore(image, values, 2, 1), 7u);
  EXPECT_EQ(image[0], 0x07);
  EXPECT_EQ(image[1], 0xe8);
  ZrDateTime back[2];
  DaTimeStore(image, values, 2, 2);
  EXPECT_EQ(DaTimeLoad(back, image, 2, 2), 14u);
  EXPECT_EQ(Show(back[0]), "2024-01-05 13:07:09");
  EXPECT_EQ(Show(back[1]), "-2-12-31 00:00:01");
  EXPECT_EQ(DaTimeNullSizeGet(3), 21u);
  // The size is that of the image in the asked format, 2 * 7 bytes, although each object in memory
  // takes 8.
  EXPECT_EQ(DaTimeSizeGet(values, 8, 1, 2), 14u);
  EXPECT_EQ(DaTimeSizeGetFromMemFile(nullptr, 1, 4), 28u);
}

// Lists are compared pair by pair: the first pair is equal, so the one second between the second
// pair gives -1.
TEST(DateTimeSlots, CompareAndHash) {
  const ZrDateTime a[2] = {At(2024, 1, 5, 13, 7, 9), At(2024, 1, 5, 13, 7, 9)};
  const ZrDateTime b[2] = {At(2024, 1, 5, 13, 7, 9), At(2024, 1, 5, 13, 7, 10)};
  unsigned char ia[14], ib[14];
  DaTimeStore(ia, a, 1, 2);
  DaTimeStore(ib, b, 1, 2);
  // Starting at -1 proves that a call without trouble writes 0 itself.
  int warning = -1;
  EXPECT_EQ(DaTimeCompare(1, 0, ia, 0, ib, 0, 2, warning), -1);
  EXPECT_EQ(warning, 0);
  EXPECT_EQ(DaTimeCompare(8, 0, a, 0, b, 0, 2, warning), -1);
  // A stated length of 7 has room for one value only while two are asked for. The result is 0,
  // although the second pair differs, and the warning is 2101.
  EXPECT_EQ(DaTimeCompare(1, 7, ia, 0, ib, 0, 2, warning), 0);
  EXPECT_EQ(warning, 2101);
  // If -1 meant a skipped year here, as it does for ZrDate, months 12 and 1 would decide and give
  // 1. The expected -1 shows that the year takes part as a signed number.
  const ZrDateTime earlier = At(-1, 12, 31, 0, 0, 0), later = At(1, 1, 1, 0, 0, 0);
  unsigned char ie[7], il[7];
  DaTimeStore(ie, &earlier, 2, 1);
  DaTimeStore(il, &later, 2, 1);
  EXPECT_EQ(DaTimeCompare(2, 0, ie, 0, il, 0, 1, warning), -1);  // signed years

  const uint32_t m = 1103515245u;
  // Date and time are each packed into 24 bits or more and joined by exclusive or: 0x07e80105 ^
  // 0x000d0709 = 0x07e5060c. The product with m wraps modulo 2^32. Memory and both image formats
  // must give the same hash.
  const uint32_t key = ((2024u * 256 + 1) * 256 + 5) ^ ((13u * 256 + 7) * 256 + 9);
  EXPECT_EQ(DaTimeHash(8, 0, a, 1, warning), key * m);
  EXPECT_EQ(DaTimeHash(1, 0, ia, 1, warning), key * m);
  EXPECT_EQ(DaTimeHash(1, 0, ia, 2, warning), 0u);  // two equal values cancel
  // Ten bytes hold one whole value, so only that one is hashed and the warning is set. The next
  // call must bring the warning back to 0.
  EXPECT_EQ(DaTimeHash(1, 10, ia, 2, warning), key * m);
  EXPECT_EQ(warning, 2101);
  DaTimeStore(ia, a, 2, 1);
  EXPECT_EQ(DaTimeHash(2, 0, ia, 1, warning), key * m);
  EXPECT_EQ(warning, 0);
}

// The exchange text is the day number, a colon and the seconds of the day, so noon on 2024-01-01
// reads "2460311:43200". A null value travels as a null string.
TEST(DateTimeSlots, ConversionThroughDayNumberAndSeconds) {
  ZrTypeMgr manager(5);
  const ZrDateTime values[2] = {At(2024, 1, 1, 12, 0, 0), At(2024, 1, 1, 0, 0, 0)};
  ZrDateTime withNull[3] = {values[0], values[1], values[1]};
  withNull[2].SetNullValue();
  ZrTypeConvertData* data = DaTimeConvertTo(withNull, 3);
  ASSERT_NE(data, nullptr);
  data->SetManager(&manager);
  EXPECT_EQ(Text(*data->GetString(0)), "2460311:43200");
  EXPECT_EQ(Text(*data->GetString(1)), "2460311:0");
  EXPECT_EQ(data->GetString(2)->IsNullValue(), 1);
  // Four values are asked for although the data holds three; the one beyond the end comes back
  // null, like the null in third place. The texts had to be read before this call, since it
  // changes them.
  ZrDateTime* back = static_cast<ZrDateTime*>(DaTimeConvertFrom(data, 4));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(Show(back[0]), "2024-01-01 12:00:00");
  EXPECT_EQ(Text(*data->GetString(0)), "2460311");  // the source is cut at its ":"
  EXPECT_EQ(back[2].IsNullValue(), 1);
  EXPECT_EQ(back[3].IsNullValue(), 1);
  DaTimeDelete(back, 4);
  delete data;

  // Either half may be left out: no day before the colon, no colon at all, or nothing after it.
  const char* texts[3] = {":3600", "2440588", "5:"};
  ZrDateTime parsed[3];
  for (int i = 0; i < 3; ++i) {
    ZrTypeConvertData* one = ZrTypeConvertData::Make(11, 1, manager.Create(11, 1), &manager);
    *one->GetString(0) = texts[i];
    ZrDateTime* v = static_cast<ZrDateTime*>(DaTimeConvertFrom(one, 1));
    // The value is copied out before DaTimeDelete frees the array.
    parsed[i] = *v;
    DaTimeDelete(v, 1);
    delete one;
  }
  // An absent day number gives the all-zero date, not day number 0, which would be -4713-11-24.
  EXPECT_EQ(Show(parsed[0]), "0-00-00 01:00:00");
  EXPECT_EQ(Show(parsed[1]), "1970-01-01 00:00:00");
  EXPECT_EQ(Show(parsed[2]), Show(ZrDateTime(ZrDate(5L), Time(0, 0, 0))));
}

// DaTimeCreate and DaTimeConstruct build values with the clock's reading, so the fixed clock makes
// them predictable. The value set to 2000 must be gone after DaTimeConstruct has built the first
// element anew.
TEST(DateTimeSlots, MemoryAndTranslate) {
  IN_OWN_PROCESS();
  std::string answer = InChild([] {
    UseTimeZone("UTC");
    TestClock clock(UtcTime(2024, 1, 5, 13, 7, 9));
    ZrDateTime* made = static_cast<ZrDateTime*>(DaTimeCreate(2));
    std::string text = Show(made[0]) + "|" + Show(made[1]);
    made[0] = At(2000, 1, 1, 0, 0, 0);
    DaTimeConstruct(made, 1, 0);
    text += "|" + Show(made[0]);
    DaTimeDelete(made, 2);
    return text;
  });
  EXPECT_EQ(answer, "2024-01-05 13:07:09|2024-01-05 13:07:09|2024-01-05 13:07:09");

  const ZrDateTime values[2] = {At(2024, 1, 5, 13, 7, 9), At(1999, 12, 31, 23, 59, 59)};
  ZrDateTime copies[2] = {At(1, 1, 1, 0, 0, 0), At(1, 1, 1, 0, 0, 0)};
  EXPECT_EQ(DaTimeTranslate(copies, 8, 0, values, 8, 0, 2), 16u);
  EXPECT_EQ(Show(copies[1]), "1999-12-31 23:59:59");
  // With a last argument of 1, the second copy receives the first source value instead of the
  // second.
  DaTimeAssign(copies, values, 2, 1);
  EXPECT_EQ(Show(copies[1]), "2024-01-05 13:07:09");
  unsigned char image[14];
  EXPECT_EQ(DaTimeTranslate(image, 2, 14, values, 8, 0, 2), 14u);
  EXPECT_EQ(image[0], 0x07);
  EXPECT_EQ(DaTimeTranslate(copies, 8, 0, image, 2, 14, 2), 14u);
  EXPECT_EQ(Show(copies[1]), "1999-12-31 23:59:59");
  unsigned char longer[10];
  // The target has room for 10 bytes but the value needs 7. The result counts the 7 bytes, and the
  // last spare byte is expected to be 0.
  EXPECT_EQ(DaTimeTranslate(longer, 2, 10, image, 2, 7, 1), 7u);
  EXPECT_EQ(longer[9], 0);
  EXPECT_EQ(DaTimeIsNull(&values[0]), 0);
  ZrDateTime n = values[0];
  DaTimeSetNull(&n);
  EXPECT_EQ(DaTimeIsNull(&n), 1);
}

// The estimate counts whole minutes with both ends included. From 23:58 to 00:07 on the next day
// that makes 10 slots, and the key lies at 5, its 30 seconds dropped. Flag 1 (equal) gives 1/10,
// flag 2 (less) 5/10, flag 4 (greater) 4/10, and 5 adds equal and greater to 5/10. The range
// crosses a month end, so minutes of the day alone would not do.
TEST(DateTimeSlots, IndexEstimateInMinutes) {
  ZrIdxBounds range;
  range.lower = static_cast<char*>(zrport::Allocate(7));
  range.upper = static_cast<char*>(zrport::Allocate(7));
  const ZrDateTime lower = At(2024, 1, 31, 23, 58, 0), upper = At(2024, 2, 1, 0, 7, 59);
  DaTimeStore(range.lower, &lower, 1, 1);
  DaTimeStore(range.upper, &upper, 1, 1);
  range.lowerLength = range.upperLength = 7;
  unsigned char key[7];
  const ZrDateTime keyValue = At(2024, 2, 1, 0, 3, 30);  // minutes 0..9; the key at 5
  DaTimeStore(key, &keyValue, 1, 1);
  struct Case {
    unsigned short flags;
    float want;
  } cases[] = {{1, 0.1f}, {2, 0.5f}, {4, 0.4f}, {5, 0.5f}};
  for (const Case& c : cases) {
    unsigned short flags = c.flags;
    EXPECT_FLOAT_EQ(DaTimeEvalAndBound(&range, flags, key, 1, 1, nullptr), c.want) << c.flags;
  }
  ZrIdxBounds bounds;
  unsigned short less = 2;
  // Without a range there is nothing to estimate from, but the scan bounds are still filled:
  // "less" has an upper end only, so the lower stays null.
  DaTimeEvalAndBound(nullptr, less, key, 1, 1, &bounds);
  EXPECT_EQ(bounds.lower, nullptr);
  ASSERT_NE(bounds.upper, nullptr);
  EXPECT_EQ(bounds.upperLength, 7);
}

// Calls go through the manager by type number, and a null format picks the format held in the
// table. The null value and the all-zero value must stay distinct on this path too.
TEST(DateTimeSlots, TheTableHoldsTheEngineAndTheRoutines) {
  ZrTypeMgr manager(5);
  const ZrDateTime v = At(2024, 1, 5, 13, 7, 9);
  ZrString out;
  EXPECT_EQ(Text(manager.PrintToZrString(kZrTypeDateTime, out, &v, nullptr, 1)),
            "Fri 05.Jan 2024 01:07:09 pm");
  ZrString date;
  EXPECT_EQ(Text(manager.PrintToZrString(kZrTypeDate, date, &v.date, "%Y-%m-%d", 1)),
            "2024-01-05");
  ZrString time;
  EXPECT_EQ(Text(manager.PrintToZrString(kZrTypeTime, time, &v.time, nullptr, 1)),
            "01:07:09 pm");
  ZrTime scanned(0L);
  manager.ScanFromZrString(kZrTypeTime, &scanned, ZrString("11:59:00 pm"), nullptr, 1);
  EXPECT_EQ(Show(scanned), "23:59:00");
  ZrDateTime null = v;
  manager.SetNullValue(kZrTypeDateTime, &null);
  EXPECT_EQ(manager.IsNullValue(kZrTypeDateTime, &null), 1);
  EXPECT_EQ(manager.IsNullValue(kZrTypeDateTime, &ZrDateTime::Null()), 0);
  // This is the size in memory, 8 bytes, not the 7 of an image.
  EXPECT_EQ(manager.MemLenGet(kZrTypeDateTime, 1), 8);
}

}  // namespace
