// The ODMG family: absolute dates across the change of calendars, weekdays
// and moves, intervals, times held with their zone, time stamps moved by
// intervals, the overlaps family, and the type-table routines of d_Date,
// d_Interval, d_Time and d_Timestamp. Cases that set the default zone or
// read the local zone run in a child.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "child.h"
#include "ownprocess.h"
#include "testclock.h"
#include "zrdate.h"
#include "zridxbounds.h"
#include "zrodmg.h"
#include "zrport.h"
#include "zrstring.h"
#include "zrtypehash.h"
#include "zrtypemgr.h"

namespace {

// The year goes out as a plain signed number without padding, so year 1 shows as "1-01-01" and
// year -1 as "-1-12-31"; only month and day are filled to two digits.
std::string Show(const d_Date& d) {
  char text[32];
  std::snprintf(text, sizeof text, "%d-%02u-%02u", d.year, d.month, d.day);
  return text;
}

// Shows the fields as they are held, zone included, not the clock time. 13:07 in zone 2 therefore
// reads "15:07:..", and hours above 23, negative hours or 60 and more minutes appear unchanged,
// which the expected strings below rely on.
std::string Show(const d_Time& t) {
  char text[48];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%02d zone %d:%d", t.hour, t.minute, t.second,
                t.hundredths, t.zone_hour, t.zone_minute);
  return text;
}

std::string Show(const d_Timestamp& t) { return Show(t.date) + " " + Show(t.time); }

// Takes the length from Len() rather than searching for a terminator, so the comparison covers
// exactly the characters that the ZrString counts.
std::string Text(const ZrString& s) { return std::string(s.StrGet(), s.Len()); }

// The absolute date through the conversion slot: the Julian day number - 1.
long Absolute(const d_Date& d) {
  ZrTypeMgr manager(5);
  // The conversion data is allocated by the slot and released here with delete. It is given its
  // manager before any text is asked of it, as in the other conversion tests.
  ZrTypeConvertData* data = d_DateConvertTo(&d, 1);
  data->SetManager(&manager);
  // The text for 2024-01-01 is "2460311", so the result is 2460310. The braces make the ZrString
  // convert to long without narrowing before the subtraction.
  const long day = long{*data->GetString(0)} - 1;
  delete data;
  return day;
}

// Pins the day count on both sides of the calendar change: 1582-10-04 is 2299159 and 1582-10-15 is
// 2299160, so the ten dates between them take up no days. Stepping, comparing and weekdays have to
// agree with that count.
TEST(ODMGDate, AbsoluteDatesAcrossTheCalendars) {
  EXPECT_EQ(Absolute(d_Date(2024, 1, 1)), 2460310);
  EXPECT_EQ(Absolute(d_Date(1970, 1, 1)), 2440587);
  EXPECT_EQ(Absolute(d_Date(1582, 10, 4)), 2299159);
  EXPECT_EQ(Absolute(d_Date(1582, 10, 15)), 2299160);
  d_Date last(1582, 10, 4);
  last++;
  EXPECT_EQ(Show(last), "1582-10-15");
  last--;
  EXPECT_EQ(Show(last), "1582-10-04");
  // For dates != yields a signed difference in days, not a truth value. Across the gap it is
  // 2299160 - 2299159 = 1, where subtracting the day numbers of the month would give 11.
  EXPECT_EQ(d_Date(1582, 10, 15) != d_Date(1582, 10, 4), 1);
  // The two-argument constructor takes a year and a day of the year. Day 60 is 31 days of January
  // plus 29, so it is 29 February in a leap year; 1500 is one only under the Julian rule, being
  // divisible by 100 but not by 400.
  EXPECT_EQ(Show(d_Date(1500, 60)), "1500-02-29");  // the Julian leap day
  EXPECT_EQ(Show(d_Date(2024, 60)), "2024-02-29");
  EXPECT_EQ(Show(d_Date(1, 1)), "1-01-01");
  EXPECT_EQ(d_Date(2024, 12, 31).day_of_year(), 366);
  EXPECT_EQ(d_Date(2023, 12, 31).day_of_year(), 365);
  EXPECT_EQ(d_Date(2024, 1, 1).day_of_week(), d_Date::Monday);
  EXPECT_EQ(d_Date(2024, 1, 7).day_of_week(), d_Date::Sunday);
  EXPECT_EQ(d_Date(1582, 10, 15).day_of_week(), d_Date::Friday);
  d_Date copy = d_Date(2000, 1, 1);
  // The postfix form has to hand back the value from before the step while the object itself moves
  // on a day.
  const d_Date before = copy++;
  EXPECT_EQ(Show(before), "2000-01-01");
  EXPECT_EQ(Show(copy), "2000-01-02");
}

// Covers both leap-year rules: 1500 is leap by the Julian rule, 1900 is not by the Gregorian
// century rule, and 2000 is because 400 divides it. Months 0 and 13 give 0 days, so a caller can
// tell a bad month from the result.
TEST(ODMGDate, MonthLengths) {
  struct Case {
    short year;
    unsigned short month;
    int days;
  } cases[] = {
      {1500, 2, 29}, {1900, 2, 28}, {2000, 2, 29}, {2024, 2, 29}, {2023, 2, 28}, {1596, 2, 29},
      {1601, 2, 28}, {2023, 4, 30}, {2023, 11, 30}, {2023, 12, 31}, {2023, 0, 0}, {2023, 13, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(d_Date::days_in_month(c.year, c.month), c.days) << c.year << "-" << c.month;
  }
  // The member form takes no arguments and uses the year and month of the date itself, here
  // February 1500.
  EXPECT_EQ(d_Date(1500, 2, 1).days_in_month(), 29);
}

TEST(ODMGDate, WeekdayMovesAndIntervals) {
  d_Date monday(2024, 1, 1);
  // A move to the weekday the date already has goes a full week, never zero days: from Monday 1
  // January the next Monday is the 8th and the previous one 25 December. Each call works on a
  // temporary copy, so monday stays put for the lines that follow.
  EXPECT_EQ(Show(d_Date(monday).next(d_Date::Monday)), "2024-01-08");
  EXPECT_EQ(Show(d_Date(monday).previous(d_Date::Monday)), "2023-12-25");
  EXPECT_EQ(Show(d_Date(monday).next(d_Date::Wednesday)), "2024-01-03");
  EXPECT_EQ(Show(d_Date(monday).previous(d_Date::Sunday)), "2023-12-31");

  d_Date d(2024, 1, 1);
  // The interval holds 86400 + 43200 = 129600 seconds, and a date moves by the whole days in it;
  // the half day is dropped, not carried over to the next move.
  d += d_Interval(1, 12, 0, 0);  // 1.5 days: one day
  EXPECT_EQ(Show(d), "2024-01-02");
  // -129600 seconds is -1.5 days, which is cut toward zero to -1. Rounding down to -2 would have
  // landed on 2024-01-04.
  d -= d_Interval(0, -36, 0, 0);  // minus -36 hours: one day on
  EXPECT_EQ(Show(d), "2024-01-03");
  EXPECT_EQ(Show(d + d_Interval(2)), "2024-01-05");
  EXPECT_EQ(Show(d_Interval(2) + d), "2024-01-05");
  EXPECT_EQ(Show(d - d_Interval(3)), "2023-12-31");
  // 23 hours hold no whole day, so the date does not change.
  EXPECT_EQ(Show(d - d_Interval(0, 23)), "2024-01-03");
}

TEST(ODMGDate, ConversionsFromTheOtherDates) {
  // The constructor argument is irrelevant, as the three fields are overwritten directly before
  // the conversion reads them.
  ZrDate z(0L);
  z.year = 2024;
  z.month = 2;
  z.day = 29;
  EXPECT_EQ(Show(d_Date(z)), "2024-02-29");
  ZrDateTime dt(z, ZrTime(100L));
  // Starts from an unrelated date so that the check fails if the assignment leaves any field
  // behind. The time part of dt has no place in a date and is dropped.
  d_Date fromDateTime(1, 1, 1);
  fromDateTime = dt;
  EXPECT_EQ(Show(fromDateTime), "2024-02-29");
  const d_Timestamp stamp(d_Date(1999, 12, 31), d_Time(0, 0, 0));
  EXPECT_EQ(Show(d_Date(stamp)), "1999-12-31");
}

TEST(ODMGInterval, Arithmetic) {
  // The parts are added by magnitude and the sign is applied last: 86400 + 7200 = 93600, then
  // negated. Ordinary signed addition would give 79200, so mixed signs do not cancel.
  EXPECT_EQ(d_Interval(1, -2, 0, 0).seconds, -93600.0f);
  EXPECT_EQ(d_Interval(0, 0, 0, 30).seconds, 30.0f);
  // Division by zero leaves the interval as it was instead of producing an infinity.
  EXPECT_EQ((d_Interval(0, 0, 0, 30) / 0).seconds, 30.0f);
  EXPECT_EQ((d_Interval(0, 0, 0, 30) / 4).seconds, 7.5f);
  EXPECT_EQ(d_Interval().seconds, 0.0f);
  EXPECT_EQ(d_Interval(0, 1, 1, 1.5f).seconds, 3661.5f);
  EXPECT_EQ((-d_Interval(0, 1)).seconds, -3600.0f);
  EXPECT_EQ((d_Interval(0, 1) + d_Interval(0, 0, 1)).seconds, 3660.0f);
  EXPECT_EQ((d_Interval(0, 1) - d_Interval(0, 0, 1)).seconds, 3540.0f);
  EXPECT_EQ((d_Interval(0, 0, 1) * 3).seconds, 180.0f);
  EXPECT_EQ((3 * d_Interval(0, 0, 1)).seconds, 180.0f);
}

// Each part counts with its magnitude in a 32-bit product, the smallest int
// included (2^31 days, hours or minutes wrap to 0 seconds there); the sign
// of any negative part makes the interval negative. A sanitized build ended
// the process on the magnitude of the smallest int.
TEST(ODMGInterval, PartsAtTheEndsOfTheIntRange) {
  // The INT_MAX rows also wrap: 2^31 * 86400 is 0 modulo 2^32, so (2^31 - 1) * 86400 comes to
  // -86400. INT_MAX days thus hold -86400 seconds, and -INT_MAX days, negated at the end, hold
  // +86400.
  struct Case {
    int day, hour, min;
    float sec;
    float seconds;
  } cases[] = {
      {INT_MIN, 1, 0, 0, -3600.0f},
      {1, INT_MIN, 0, 0, -86400.0f},
      {0, 0, INT_MIN, 30, -30.0f},
      {INT_MAX, 0, 0, 0, static_cast<float>(static_cast<int32_t>(static_cast<uint32_t>(INT_MAX) * 86400u))},
      {-INT_MAX, 0, 0, 0, -static_cast<float>(static_cast<int32_t>(static_cast<uint32_t>(INT_MAX) * 86400u))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.day << " " << c.hour << " " << c.min << " " << c.sec);
    // The product is read as signed before it becomes a float, so a wrapped positive part can come
    // out negative. In the row with one day and INT_MIN hours, the hours add 0 seconds but still
    // supply the sign, giving -86400.
    EXPECT_EQ(d_Interval(c.day, c.hour, c.min, c.sec).seconds, c.seconds);
  }
}

// A span includes both its ends and may be given with its ends in either order. Touching at one
// day or one second counts as an overlap; one unit further on does not.
TEST(ODMGOverlaps, DatesAndTheMixedForms) {
  const d_Date jan1(2024, 1, 1), jan10(2024, 1, 10), jan11(2024, 1, 11), feb1(2024, 2, 1);
  EXPECT_EQ(overlaps(jan10, jan1, jan10, feb1), 1);  // shared end day, first pair reversed
  EXPECT_EQ(overlaps(jan10, jan1, jan11, feb1), 0);
  EXPECT_EQ(overlaps(jan10, jan11, jan1, feb1), 1);  // the second pair spans the first
  EXPECT_EQ(overlaps(jan10, jan11, feb1, jan1), 1);  // either way round
  EXPECT_EQ(overlaps(jan1, jan1, jan1, jan1), 1);

  const d_Timestamp a(jan1, d_Time(12, 0, 0)), b(jan10, d_Time(12, 0, 0));
  EXPECT_EQ(overlaps(b, a, jan10, feb1), 1);
  EXPECT_EQ(overlaps(a, b, jan11, feb1), 0);
  EXPECT_EQ(overlaps(jan10, feb1, b, a), 1);
  // The first span ends at 12:00:00 on 10 January. A start one second later misses it, while the
  // next check starts on that very second and meets it.
  EXPECT_EQ(overlaps(a, b, d_Timestamp(jan10, d_Time(12, 0, 1)), d_Timestamp(feb1, d_Time(0, 0, 0))),
            0);
  EXPECT_EQ(overlaps(a, b, d_Timestamp(jan10, d_Time(12, 0, 0)), d_Timestamp(feb1, d_Time(0, 0, 0))),
            1);
  // Against a span of times only the clock part of the time stamps takes part. The nine days
  // between a and b vanish and leave the single moment 12:00:00, which 11:59:59 does not reach.
  EXPECT_EQ(overlaps(a, b, d_Time(11, 0, 0), d_Time(11, 59, 59)), 0);  // both times 12:00:00
  EXPECT_EQ(overlaps(a, b, d_Time(11, 0, 0), d_Time(12, 0, 0)), 1);
  EXPECT_EQ(overlaps(d_Time(13, 0, 0), d_Time(11, 0, 0), a, b), 1);
  EXPECT_EQ(overlaps(d_Time(8, 0, 0), d_Time(9, 0, 0), d_Time(9, 0, 0), d_Time(10, 0, 0)), 1);
  EXPECT_EQ(overlaps(d_Time(8, 0, 0), d_Time(9, 0, 0), d_Time(9, 0, 1), d_Time(10, 0, 0)), 0);
}

TEST(ODMGTime, FieldsHoldTheZone) {
  // The default zone is state shared by all d_Time values of the process. Setting it in a child
  // keeps it out of the other tests, many of which expect zone 0:0.
  std::string answer = InChild([] {
    std::string text = Show(d_Time(13, 7, 9.25f));
    // A count of -1 second wraps to the end of the day, but 90000 seconds = 25 hours is not folded
    // back and shows as 25:00:00.
    text += "|" + Show(d_Time(-1L)) + "|" + Show(d_Time(3600L)) + "|" + Show(d_Time(90000L));
    // From here on, times built without a zone of their own take zone 2, so 13:07 is held as
    // 15:07.
    d_Time::set_default_Time_Zone(2);
    text += "|" + Show(d_Time(13, 7, 9.0f));
    ZrTime clock(0L);
    clock.hour = 13;
    clock.minute = 7;
    clock.second = 9;
    d_Time assigned(0, 0, 0);
    // Assigning a plain clock time adds the default zone just as the constructor does, giving
    // 15:07:09 from 13:07:09.
    assigned = clock;
    // Zone hour and zone minute are added separately, with no carry: 1 + -3 = -2 hours and 30 + 30
    // = 60 minutes, hence "-2:60:00". A positive zone minute is added even where the zone hour is
    // negative.
    text += "|" + Show(assigned) + "|" + Show(d_Time(1, 30, 0, -3, 30));
    return text;
  });
  EXPECT_EQ(answer,
            "13:07:09.25 zone 0:0|23:59:59.00 zone 0:0|01:00:00.00 zone 0:0|25:00:00.00 zone 0:0|"
            "15:07:09.00 zone 2:0|15:07:09.00 zone 2:0|-2:60:00.00 zone -3:30");
}

// POSIX zone strings count westward, so "<+0130>-1:30" is 90 minutes ahead of UTC. Only whole
// hours survive: 90 / 60 gives 1, and -150 / 60 gives -2 rather than -3.
TEST(ODMGTime, DefaultZoneFromTheLocalOffset) {
  IN_OWN_PROCESS();
  struct Case {
    const char* zone;
    const char* want;
  } cases[] = {
      {"<+0130>-1:30", "1"},   // 90 minutes: one whole hour
      {"<-0230>2:30", "-2"},   // truncated toward zero
      {"UTC", "3"},            // no offset: unchanged
  };
  for (const Case& c : cases) {
    std::string answer = InChild([&] {
      UseTimeZone(c.zone);
      TestClock clock(UtcTime(2024, 1, 1, 12, 0, 0));
      // Presetting 3 lets the result tell "left unchanged" from "set to 0"; for UTC the local
      // offset is 0 and the earlier default stays.
      d_Time::set_default_Time_Zone(3);
      d_Time::set_default_Time_Zone_to_local();
      return std::to_string(d_Time(0, 0, 0).zone_hour);
    });
    EXPECT_EQ(answer, c.want) << c.zone;
  }
  std::string noZone = InChild([] {
    UseTimeZone("<+01>-1");
    TestClock clock(UtcTime(2024, 1, 1, 12, 0, 0));
    // With the local time lookup made to fail there is no offset to work from, and the default set
    // just before must survive although the zone is an hour off UTC.
    TestClock::FailLocalTime(true);
    d_Time::set_default_Time_Zone(3);
    d_Time::set_default_Time_Zone_to_local();
    return std::to_string(d_Time(0, 0, 0).zone_hour);
  });
  EXPECT_EQ(noZone, "3");
}

// The clock reads 12:34:56 UTC, which is 13:34:56 local time, and the default zone adds another
// hour to the held field, giving 14:34:56. The date comes from the local clock time and not from
// the held hour.
TEST(ODMGTime, CurrentTimeFromTheClock) {
  IN_OWN_PROCESS();
  std::string answer = InChild([] {
    UseTimeZone("<+01>-1");
    TestClock clock(UtcTime(2024, 1, 1, 12, 34, 56));
    d_Time::set_default_Time_Zone(1);
    return Show(d_Time()) + "|" + Show(d_Time::current()) + "|" + Show(d_Timestamp::current());
  });
  EXPECT_EQ(answer,
            "14:34:56.00 zone 1:0|14:34:56.00 zone 1:0|2024-01-01 14:34:56.00 zone 1:0");
}

TEST(ODMGTime, ArithmeticWithIntervals) {
  d_Time t(23, 30, 0);
  // A bare time has no date to carry into, so 23:30 plus an hour wraps to 00:30, and taking the
  // hour off wraps back.
  t += d_Interval(0, 0, 0, 3600);
  EXPECT_EQ(Show(t), "00:30:00.00 zone 0:0");
  t -= d_Interval(0, 0, 0, 3600);
  EXPECT_EQ(Show(t), "23:30:00.00 zone 0:0");
  d_Time fraction(10, 0, 0.5f);
  // On the way up the fractions add: 0.50 + 0.25 = 0.75. The subtraction that follows works
  // differently.
  fraction += d_Interval(0, 0, 0, 0.25f);
  EXPECT_EQ(Show(fraction), "10:00:00.75 zone 0:0");
  // Counted from 10:00:00.00 instead of 10:00:00.75, half a second less is 09:59:59.50. With the
  // held hundredths included it would be 10:00:00.25.
  fraction -= d_Interval(0, 0, 0, 0.5f);  // the old hundredths are not counted
  EXPECT_EQ(Show(fraction), "09:59:59.50 zone 0:0");
  EXPECT_EQ(Show(d_Time(0, 0, 10) - d_Interval(0, 0, 0, 20)), "23:59:50.00 zone 0:0");
  EXPECT_EQ(Show(d_Time(23, 59, 50) + d_Interval(0, 0, 0, 20)), "00:00:10.00 zone 0:0");
  EXPECT_EQ(Show(d_Interval(0, 0, 0, 20) + d_Time(23, 59, 50)), "00:00:10.00 zone 0:0");
  EXPECT_EQ((d_Time(12, 0, 0) - d_Time(11, 30, 0)).seconds, 1800.0f);

  // A huge interval still ends, within one day.
  d_Time far(12, 0, 0);
  // Seconds of this size cannot be stepped off day by day in any useful time. Only termination and
  // an hour from 0 to 23 are checked, since a float this large carries no meaningful time of day.
  far += d_Interval(0, 0, 0, -1e30f);
  EXPECT_GE(far.hour, 0);
  EXPECT_LE(far.hour, 23);

  // The zone stays; the binary forms keep the held fields of a zoned time.
  const d_Time zoned(10, 0, 0, 2, 0);
  // The held hour is 12 (10 + 2). Had the result been built anew from the held fields, the zone
  // would be added twice and show 14; adding one hour must give 13, not 15.
  EXPECT_EQ(Show(zoned + d_Interval()), Show(zoned));
  EXPECT_EQ(Show(zoned + d_Interval(0, 1)), "13:00:00.00 zone 2:0");
  d_Time moved = zoned;
  moved += d_Interval(0, 1);
  EXPECT_EQ(Show(moved), "13:00:00.00 zone 2:0");
}

// A zoned time moves on its clock within the day; the held hour and minute
// keep the zone added, whichever form moves it.
TEST(ODMGTime, ZonedTimesMoveOnTheClock) {
  // The clock time is the held time less the zone, and wrapping applies to the clock alone. 00:10
  // less 20 minutes becomes clock 23:50 and is held as 23 + 2 = 25:50; 22:46 in zone 1:30 is held
  // as 23:76, with no carry from the minutes.
  struct Case {
    d_Time start;
    float seconds;
    int clockHour;
    int clockMinute;
    const char* held;
  } cases[] = {
      {d_Time(23, 30, 0, 2, 0), 60, 23, 31, "25:31:00.00 zone 2:0"},
      {d_Time(1, 0, 0, -3, 0), 0, 1, 0, "-2:00:00.00 zone -3:0"},
      {d_Time(0, 10, 0, 2, 0), -1200, 23, 50, "25:50:00.00 zone 2:0"},
      {d_Time(22, 45, 0, 1, 30), 60, 22, 46, "23:76:00.00 zone 1:30"},
      {d_Time(0, 30, 0, -2, 0), -3600, 23, 30, "21:30:00.00 zone -2:0"},
  };
  for (const Case& c : cases) {
    d_Time added = c.start;
    added += d_Interval(0, 0, 0, c.seconds);
    d_Time taken = c.start;
    // Subtracting the negated seconds must equal adding them, so both compound forms and the three
    // binary forms can share one expected value.
    taken -= d_Interval(0, 0, 0, -c.seconds);
    const d_Time moved[] = {added, taken, c.start + d_Interval(0, 0, 0, c.seconds),
                            d_Interval(0, 0, 0, c.seconds) + c.start,
                            c.start - d_Interval(0, 0, 0, -c.seconds)};
    for (const d_Time& t : moved) {
      EXPECT_EQ(t.ClockHour(), c.clockHour) << Show(c.start) << " + " << c.seconds;
      EXPECT_EQ(t.ClockMinute(), c.clockMinute) << Show(c.start) << " + " << c.seconds;
      EXPECT_EQ(Show(t), c.held) << Show(c.start) << " + " << c.seconds;
    }
  }
}

// For times != gives the signed difference in the first of hour, minute and second that differs:
// 12:05 against 12:07 is -2, not -120 seconds. Hundredths do not count, so 0.40 and 0.90 of the
// same second compare as 0.
TEST(ODMGTime, OrderOnTheClockWithinASecond) {
  EXPECT_EQ(d_Time(12, 0, 0.40f) != d_Time(12, 0, 0.90f), 0);
  EXPECT_EQ(d_Time(12, 0, 1.0f) != d_Time(12, 0, 0.0f), 1);
  EXPECT_EQ(d_Time(12, 0, 0) != d_Time(11, 0, 0), 1);
  EXPECT_EQ(d_Time(12, 5, 0) != d_Time(12, 7, 0), -2);
  // The held hours are 14 and 12, yet the zones are taken off before comparing.
  EXPECT_EQ(d_Time(12, 0, 0, 2, 0) != d_Time(12, 0, 0, 0, 0), 0);  // the same clock time
  EXPECT_TRUE(d_Time(1, 0, 0) < d_Time(2, 0, 0));
}

TEST(ODMGTimestamp, MovesByIntervals) {
  // The rows step back over midnight with and without whole days. Exact midnight less one day has
  // to stay at 00:00 and lose one date, not two; other rows cross a leap day, a year end and a
  // month start.
  struct Case {
    d_Timestamp start;
    d_Interval interval;
    const char* want;
  } cases[] = {
      {d_Timestamp(d_Date(2024, 1, 1), d_Time(0, 30, 0)), d_Interval(0, -1), "2023-12-31 23:30"},
      {d_Timestamp(d_Date(2024, 1, 1), d_Time(0, 30, 0)), d_Interval(-2), "2023-12-30 00:30"},
      {d_Timestamp(d_Date(2024, 1, 1), d_Time(0, 0, 0)), d_Interval(-1), "2023-12-31 00:00"},
      {d_Timestamp(d_Date(2024, 1, 1), d_Time(0, 0, 0)), d_Interval(-2), "2023-12-30 00:00"},
      {d_Timestamp(d_Date(2024, 2, 28), d_Time(23, 0, 0)), d_Interval(0, 2), "2024-02-29 01:00"},
      {d_Timestamp(d_Date(2024, 12, 31), d_Time(12, 0, 0)), d_Interval(31), "2025-01-31 12:00"},
      {d_Timestamp(d_Date(2024, 3, 1), d_Time(0, 0, 0)), d_Interval(0, 0, -1), "2024-02-29 23:59"},
  };
  for (const Case& c : cases) {
    d_Timestamp t = c.start;
    t += c.interval;
    char text[32];
    std::snprintf(text, sizeof text, "%d-%02u-%02u %02d:%02d", t.date.year, t.date.month,
                  t.date.day, t.time.hour, t.time.minute);
    EXPECT_EQ(std::string(text), c.want) << Show(c.start) << " + " << c.interval.seconds;
  }
  // Held as 25:00 but dated 1 January: the date goes with the clock hour, so a held hour above 23
  // does not by itself mean the next day.
  const d_Timestamp zoned(d_Date(2024, 1, 1), d_Time(23, 0, 0, 2, 0));  // clock 23:00
  d_Timestamp later = zoned + d_Interval(0, 1);
  EXPECT_EQ(Show(later), "2024-01-02 02:00:00.00 zone 2:0");  // clock 00:00 the next day
  // Going back must return the date as well as the time, which needs the day borrowed from the
  // clock value 00:00 and not from the held value 02:00.
  EXPECT_EQ(Show(later - d_Interval(0, 1)), Show(zoned));
  EXPECT_EQ(Show(d_Interval(0, 1) + zoned), Show(later));
  d_Timestamp back = later;
  back -= d_Interval(0, 1);
  EXPECT_EQ(Show(back), Show(zoned));

  // Like the other types, != on time stamps gives a sign for the order, positive when the left one
  // is later.
  EXPECT_GT(later != zoned, 0);
  EXPECT_EQ(zoned != d_Timestamp(d_Date(2024, 1, 1), d_Time(23, 0, 0, 2, 0)), 0);
  // The date decides first: 23:00 on the 1st is before 01:00 on the 2nd although its time of day
  // is later.
  EXPECT_LT(d_Timestamp(d_Date(2024, 1, 1), d_Time(23, 0, 0)) !=
                d_Timestamp(d_Date(2024, 1, 2), d_Time(1, 0, 0)),
            0);
}

// An interval far beyond the calendar moves a time stamp by as many days as
// the 32-bit day count holds, as it moves a date (within the day or two that
// the time of day and the count's negative end make), and every such
// interval lands on the same time stamp; a sanitized build ended the process
// on the count of days back. An interval that is not a number moves nothing.
TEST(ODMGTimestamp, MovesByIntervalsOfAnyFloat) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float infinity = std::numeric_limits<float>::infinity();
  const d_Timestamp start(d_Date(2024, 1, 1), d_Time(0, 30, 0));
  // These two serve as the reference points: every huge positive move has to land on farAhead and
  // every huge negative one on farBack, whatever the exact float.
  const d_Timestamp farAhead = start + d_Interval(0, 0, 0, 1e30f);
  const d_Timestamp farBack = start - d_Interval(0, 0, 0, 1e30f);
  for (const float seconds : {1e30f, -1e30f, 3e38f, -3e38f, infinity, -infinity}) {
    SCOPED_TRACE(seconds);
    const d_Interval interval(0, 0, 0, seconds);
    d_Timestamp moved = start;
    moved += interval;
    // The same interval is applied to the bare date, and != then gives the distance in days
    // between the two results, which may be at most 2.
    d_Date date = start.date;
    date += interval;
    EXPECT_LE(std::abs(moved.date != date), 2);
    EXPECT_EQ(Show(moved), Show(seconds > 0 ? farAhead : farBack));
    // Subtraction swaps the two landing points, so a negated interval has to reach the same end of
    // the count as the plain one added.
    moved = start;
    moved -= interval;
    date = start.date;
    date -= interval;
    EXPECT_LE(std::abs(moved.date != date), 2);
    EXPECT_EQ(Show(moved), Show(seconds > 0 ? farBack : farAhead));
  }
  d_Timestamp same = start;
  same += d_Interval(0, 0, 0, nan);
  EXPECT_EQ(Show(same), Show(start));
  same -= d_Interval(0, 0, 0, nan);
  EXPECT_EQ(Show(same), Show(start));
}

TEST(ODMGTimestamp, AssignmentsFromTheOtherTypes) {
  // 2460311 is the Julian day number, one more than the absolute date of 2024-01-01 checked above;
  // 3661 seconds make 01:01:01.
  ZrDateTime dt(ZrDate(2460311L), ZrTime(3661L));
  d_Timestamp t(d_Date(1, 1, 1), d_Time(0, 0, 0));
  t = dt;
  EXPECT_EQ(Show(t), "2024-01-01 01:01:01.00 zone 0:0");
  // Assigning a date replaces the date part only; the time 01:01:01 from the previous assignment
  // stays.
  t = d_Date(2000, 2, 29);
  EXPECT_EQ(Show(t), "2000-02-29 01:01:01.00 zone 0:0");
  EXPECT_EQ(Show(d_Time(t)), "01:01:01.00 zone 0:0");
  d_Time fromStamp(0, 0, 0);
  fromStamp = t;
  EXPECT_EQ(Show(fromStamp), "01:01:01.00 zone 0:0");
}

TEST(ODMGSlots, DateImagesPatternsAndHash) {
  const d_Date dates[2] = {d_Date(2024, 5, 17), d_Date(-1, 12, 31)};
  unsigned char image[8];
  // The third argument is the byte order, 1 for least and 2 for most significant byte first; the
  // fourth is the count. A date takes four bytes, two of year, then month and day. 2024 is 0x07e8,
  // stored here as e8 07, and -1 as ff ff.
  EXPECT_EQ(d_DateStore(image, dates, 1, 2), 8u);
  EXPECT_EQ(std::vector<unsigned char>(image, image + 8),
            (std::vector<unsigned char>{0xe8, 0x07, 5, 17, 0xff, 0xff, 12, 31}));
  EXPECT_EQ(d_DateStore(image, dates, 2, 1), 4u);
  EXPECT_EQ(image[0], 0x07);
  d_Date back[2] = {d_Date(0, 0, 0), d_Date(0, 0, 0)};
  d_DateStore(image, dates, 2, 2);
  EXPECT_EQ(d_DateLoad(back, image, 2, 2), 8u);
  EXPECT_EQ(Show(back[1]), "-1-12-31");

  unsigned char date[4], pattern[4];
  d_DateStore(date, &dates[0], 1, 1);
  // In a stored pattern, year -1, month 0xff and day 0xff each match anything, so this one stands
  // for any day of May in any year.
  const d_Date anyYearMay(static_cast<short>(-1), 5, 0xff);
  d_DateStore(pattern, &anyYearMay, 1, 1);
  int warning = -1;
  EXPECT_EQ(d_DateCompare(1, 0, date, 0, pattern, 0, 1, warning), 0);
  EXPECT_EQ(warning, 0);
  // With 0x10 as the sixth argument the same bytes are compared as plain values, and the pattern
  // no longer equals the date.
  EXPECT_NE(d_DateCompare(1, 0, date, 0, pattern, 0x10, 1, warning), 0);
  struct Case {
    d_Date pattern;
    int want;
  } cases[] = {
      {d_Date(2024, 0xff, 0xff), 0},  {d_Date(2024, 0xff, 16), 1}, {d_Date(2024, 0xff, 18), -1},
      {d_Date(-1, 6, 0xff), -1},      {d_Date(-1, 5, 17), 0},      {d_Date(2024, 5, 18), -1},
      {d_Date(2025, 1, 1), -1},       {d_Date(2023, 12, 31), 1},
  };
  for (const Case& c : cases) {
    d_DateStore(pattern, &c.pattern, 1, 1);
    // The first part that is not a wildcard and differs decides. For 2024-05-17, pattern (2024,
    // any, 16) gives 1 by the day, (any, 6, any) gives -1 by the month, and 2023-12-31 gives 1 by
    // the year alone.
    EXPECT_EQ(d_DateCompare(1, 0, date, 0, pattern, 0, 1, warning), c.want) << Show(c.pattern);
  }
  // Order 8 means values in memory. There year -1 is an ordinary year and not a wildcard: matching
  // any year would leave month 5 against 12 and a negative result.
  EXPECT_EQ(d_DateCompare(8, 0, &dates[0], 0, &dates[1], 0, 1, warning) > 0, true);
  // 6 is not a length that date images can have, so nothing is compared. The result 0 then looks
  // like equality, and only the warning tells the two apart.
  EXPECT_EQ(d_DateCompare(1, 6, image, 0, image, 0, 2, warning), 0);
  EXPECT_EQ(warning, 2101);

  const uint32_t m = 1103515245u;
  // Year, month and day are packed as base-256 digits in 32-bit arithmetic. The memory form and
  // the image in order 2 must hash alike, so equal dates meet whatever form they come in.
  const uint32_t key = (2024u * 256 + 5) * 256 + 17;
  EXPECT_EQ(d_DateHash(8, 0, &dates[0], 1, warning), key * m);
  d_DateStore(date, &dates[0], 2, 1);
  EXPECT_EQ(d_DateHash(2, 0, date, 1, warning), key * m);
  EXPECT_EQ(d_DateNullSizeGet(3), 12u);
}

TEST(ODMGSlots, TimeAndTimestampImages) {
  const d_Time t(13, 7, 9.25f, 2, 0);
  unsigned char image[6];
  EXPECT_EQ(d_TimeStore(image, &t, 2, 1), 6u);
  // One byte each for zone hour, zone minute, held hour, minute, second and hundredths. The hour
  // is stored with the zone added, 13 + 2 = 15. As no field is wider than a byte, the image can be
  // stored with order 2 and loaded with order 1.
  EXPECT_EQ(std::vector<unsigned char>(image, image + 6),
            (std::vector<unsigned char>{2, 0, 15, 7, 9, 25}));
  d_Time back(0, 0, 0);
  EXPECT_EQ(d_TimeLoad(&back, image, 1, 1), 6u);
  EXPECT_EQ(Show(back), Show(t));

  const d_Timestamp stamp(d_Date(2024, 1, 5), t);
  unsigned char stampImage[10];
  EXPECT_EQ(d_TimestampStore(stampImage, &stamp, 2, 1), 10u);
  // The four date bytes come first and the six time bytes follow; only the year is affected by the
  // byte order.
  EXPECT_EQ(std::vector<unsigned char>(stampImage, stampImage + 10),
            (std::vector<unsigned char>{0x07, 0xe8, 1, 5, 2, 0, 15, 7, 9, 25}));
  d_Timestamp stampBack(d_Date(0, 0, 0), d_Time(0, 0, 0));
  EXPECT_EQ(d_TimestampLoad(&stampBack, stampImage, 2, 1), 10u);
  EXPECT_EQ(Show(stampBack), Show(stamp));

  const d_Time earlier(13, 7, 8.0f, 2, 0);
  unsigned char other[6];
  d_TimeStore(other, &earlier, 1, 1);
  int warning = -1;
  EXPECT_EQ(d_TimeCompare(1, 0, image, 0, other, 0, 1, warning), 1);
  EXPECT_EQ(d_TimeCompare(8, 0, &t, 0, &earlier, 0, 1, warning), 1);
  // A later date with an earlier time of day: the negative results show that the date outranks the
  // time in both the image and the memory form.
  const d_Timestamp laterDay(d_Date(2024, 1, 6), earlier);
  unsigned char laterImage[10];
  d_TimestampStore(laterImage, &laterDay, 2, 1);
  EXPECT_LT(d_TimestampCompare(2, 0, stampImage, 0, laterImage, 0, 1, warning), 0);
  EXPECT_LT(d_TimestampCompare(8, 0, &stamp, 0, &laterDay, 0, 1, warning), 0);
  // A time stamp image has 10 bytes, so a length of 9 is refused in the same way as above, with
  // result 0 and the warning set.
  EXPECT_EQ(d_TimestampCompare(2, 9, stampImage, 0, laterImage, 0, 1, warning), 0);
  EXPECT_EQ(warning, 2101);

  const uint32_t m = 1103515245u;
  // The memory key uses the clock hour 13, the minute and the second; the zone and the 25
  // hundredths stay out of it.
  const uint32_t memoryKey = ((7u + 13u * 256) << 16) + 9;
  EXPECT_EQ(d_TimeHash(8, 0, &t, 1, warning), memoryKey * m);
  // The image key instead folds all six stored bytes in turn, including zone, held hour 15 and
  // hundredths. The two hashes of one time therefore differ, and hashes taken from memory and from
  // images must not be mixed.
  const uint32_t imageKey = ((((2u * 16 ^ 0) * 16 ^ 15) * 16 ^ 7) * 16 ^ 9) * 16 ^ 25;
  EXPECT_EQ(d_TimeHash(1, 0, image, 1, warning), imageKey * m);
  const uint32_t dateKey = (2024u * 256 + 1) * 256 + 5;
  // The time stamp hash joins the date key and the time key by exclusive or before the one
  // multiplication, so it inherits the same split between memory and image forms.
  EXPECT_EQ(d_TimestampHash(8, 0, &stamp, 1, warning), (memoryKey ^ dateKey) * m);
  EXPECT_EQ(d_TimestampHash(2, 0, stampImage, 1, warning), (imageKey ^ dateKey) * m);

  d_Timestamp copies[2] = {stampBack, stampBack};
  const d_Timestamp sources[2] = {stamp, laterDay};
  EXPECT_EQ(d_TimestampTranslate(copies, 8, 0, sources, 8, 0, 2), 20u);
  EXPECT_EQ(Show(copies[1]), Show(laterDay));
  unsigned char twoImages[20];
  // The lengths 0 and 20 go with the forms: 0 for values in memory, the total of both 10-byte
  // images for stored ones. The return value is the bytes produced, again 20.
  EXPECT_EQ(d_TimestampTranslate(twoImages, 1, 20, sources, 8, 0, 2), 20u);
  EXPECT_EQ(d_TimestampTranslate(copies, 8, 0, twoImages, 1, 20, 2), 20u);
  EXPECT_EQ(Show(copies[0]), Show(stamp));
}

TEST(ODMGSlots, IntervalImagesTextAndConversion) {
  // 13 hours and 5 minutes are 46800 + 300 = 47100 seconds, a value the text and conversion checks
  // below come back to.
  const d_Interval values[2] = {d_Interval(0, 13, 5), d_Interval(0, 0, 0, -2.5f)};
  unsigned char image[8];
  EXPECT_EQ(d_IntervalStore(image, values, 2, 2), 8u);
  EXPECT_EQ(image[0], 0x47);  // 47100.0f is 0x4737fc00, most significant byte first
  d_Interval back[2];
  EXPECT_EQ(d_IntervalLoad(back, image, 2, 2), 8u);
  EXPECT_EQ(back[1].seconds, -2.5f);

  ZrString out;
  EXPECT_EQ(Text(d_IntervalPrint(out, &values[0], "%e days, %I hours, %M minutes, %S seconds", 1)),
            "00 days, 13 hours, 05 minutes, 00 seconds");
  const d_Interval long_(3, 4, 5, 6.75f);
  ZrString other;
  EXPECT_EQ(Text(d_IntervalPrint(other, &long_, "%d|%H|%M|%S|%%|%Y", 1)), "03|04|05|06|%|Y");

  // Starts at nine days so that a scan that merely added to the old value, or left it alone, would
  // show.
  d_Interval scanned(9);
  d_IntervalScan(&scanned, ZrString("00 days, 13 hours, 05 minutes, 00 seconds"),
                 "%e days, %I hours, %M minutes, %S seconds", 1);
  EXPECT_EQ(scanned.seconds, 47100.0f);
  d_IntervalScan(&scanned, ZrString("02:03"), "%d:%H", 1);
  EXPECT_EQ(scanned.seconds, 2 * 86400.0f + 3 * 3600.0f);
  // The text "{NULL}" is accepted and gives an empty interval, overwriting the value from the scan
  // before.
  d_IntervalScan(&scanned, ZrString("{NULL}"), "%d", 1);
  EXPECT_EQ(scanned.seconds, 0.0f);
  EXPECT_EQ(d_IntervalScan(nullptr, ZrString("1"), "%d", 1), nullptr);

  ZrTypeMgr manager(5);
  ZrTypeConvertData* data = d_IntervalConvertTo(values, 2);
  data->SetManager(&manager);
  // The conversion text holds whole seconds cut toward zero, so -2.5 becomes "-2" and comes back
  // as -2.0; the fraction is lost on a round trip.
  EXPECT_EQ(Text(*data->GetString(0)), "47100");
  EXPECT_EQ(Text(*data->GetString(1)), "-2");
  // Three values are asked for but only two texts exist; the third comes out as zero seconds. The
  // array is given back with the same count it was made with.
  d_Interval* converted = static_cast<d_Interval*>(d_IntervalConvertFrom(data, 3));
  EXPECT_EQ(converted[0].seconds, 47100.0f);
  EXPECT_EQ(converted[1].seconds, -2.0f);
  EXPECT_EQ(converted[2].seconds, 0.0f);
  d_IntervalDelete(converted, 3);
  delete data;
}

// A stored interval may hold any float: seconds beyond the 32-bit range
// count as its edge, a NaN as 0, and the text and the day count stay
// defined (UBSan watches the conversions).
TEST(ODMGSlots, IntervalsOfAnyStoredFloat) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float infinity = std::numeric_limits<float>::infinity();
  struct Case { float seconds; const char* text; } cases[] = {
      {-1.70141e38f, "-2147483648"}, {3e38f, "2147483647"}, {infinity, "2147483647"},
      {-infinity, "-2147483648"},    {nan, "0"},            {-2.5f, "-2"},
  };
  ZrTypeMgr manager(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const d_Interval value(0, 0, 0, c.seconds);
    ZrTypeConvertData* data = d_IntervalConvertTo(&value, 1);
    data->SetManager(&manager);
    EXPECT_EQ(Text(*data->GetString(0)), c.text);
    delete data;
    ZrString out;
    d_IntervalPrint(out, &value, "%d|%H|%M|%S", 1);
    // Only some text is required, as days and hours from a clamped value have no useful meaning.
    // The point is that printing finishes for infinities and NaN too.
    EXPECT_FALSE(out.IsEmpty());
    unsigned char image[4];
    d_IntervalStore(image, &value, 2, 1);
    // Starting at -1 proves that the hash call itself writes the 0, even for a stored NaN.
    int code = -1;
    manager.Hash(kZrTypeODMGInterval, 4, image, 1, 2, code);
    EXPECT_EQ(code, 0);
  }
}

TEST(ODMGSlots, TextThroughTheEngine) {
  ZrString out;
  const d_Date date(2024, 1, 5);
  EXPECT_EQ(Text(d_DatePrint(out, &date, "%a %b %e", 1)), "Fri Jan 05");
  d_Date scannedDate(1, 1, 1);
  d_DateScan(&scannedDate, ZrString("2024-02-29"), "%Y-%m-%d", 1);
  EXPECT_EQ(Show(scannedDate), "2024-02-29");

  std::string answer = InChild([] {
    const d_Time t(13, 7, 9.25f);
    ZrString a;
    d_TimePrint(a, &t, "%I:%M:%S %p", 1);
    d_Time::set_default_Time_Zone(2);
    const d_Time zoned(13, 7, 9.0f);  // held 15:07, clock 13:07
    ZrString b;
    // Printing works from the clock time: the held 15:07 in zone 2 appears as 13:07.
    d_TimePrint(b, &zoned, "%H:%M", 1);
    d_Time scanned(0, 0, 0);
    // Scanning goes the other way: "01:07:09 pm" is clock 13:07:09, and the default zone 2 is
    // added on storing, giving 15:07:09.
    d_TimeScan(&scanned, ZrString("01:07:09 pm"), "%I:%M:%S %p", 1);
    const d_Timestamp stamp(d_Date(2024, 1, 5), zoned);
    ZrString c;
    d_TimestampPrint(c, &stamp, "%a %b %e %I:%M:%S %p", 1);
    d_Timestamp scannedStamp(d_Date(1, 1, 1), d_Time(0, 0, 0));
    d_TimestampScan(&scannedStamp, ZrString("2023-12-31 23:59:58"), "%Y-%m-%d %H:%M:%S", 1);
    return Text(a) + "|" + Text(b) + "|" + Show(scanned) + "|" + Text(c) + "|" + Show(scannedStamp);
  });
  EXPECT_EQ(answer,
            "01:07:09 pm|13:07|15:07:09.00 zone 2:0|Fri Jan 05 01:07:09 pm|"
            "2023-12-31 25:59:58.00 zone 2:0");  // held with the zone added
}

TEST(ODMGSlots, ConversionsOfDatesTimesAndTimestamps) {
  ZrTypeMgr manager(5);
  const d_Date date(2024, 1, 1);
  ZrTypeConvertData* dateText = d_DateConvertTo(&date, 1);
  dateText->SetManager(&manager);
  EXPECT_EQ(Text(*dateText->GetString(0)), "2460311");
  // One text is there for two values, so the second date keeps all-zero fields.
  d_Date* dateBack = static_cast<d_Date*>(d_DateConvertFrom(dateText, 2));
  EXPECT_EQ(Show(dateBack[0]), "2024-01-01");
  EXPECT_EQ(Show(dateBack[1]), "0-00-00");
  d_DateDelete(dateBack, 2);
  delete dateText;

  const d_Time times[2] = {d_Time(13, 7, 9.0f, 2, 0), d_Time(0, 0, 0)};
  ZrTypeConvertData* timeText = d_TimeConvertTo(times, 2);
  timeText->SetManager(&manager);
  // 13 * 3600 + 7 * 60 + 9 = 47229. The zone is not part of the text, so the value read back has
  // the default zone 0:0 and the held hour 13 instead of 15.
  EXPECT_EQ(Text(*timeText->GetString(0)), "47229");  // the clock time 13:07:09
  d_Time* timeBack = static_cast<d_Time*>(d_TimeConvertFrom(timeText, 3));
  EXPECT_EQ(Show(timeBack[0]), "13:07:09.00 zone 0:0");
  EXPECT_EQ(Show(timeBack[2]), "00:00:00.00 zone 0:0");
  d_TimeDelete(timeBack, 3);
  delete timeText;

  const d_Timestamp stamp(d_Date(2024, 1, 1), d_Time(12, 0, 0));
  ZrTypeConvertData* stampText = d_TimestampConvertTo(&stamp, 1);
  stampText->SetManager(&manager);
  EXPECT_EQ(Text(*stampText->GetString(0)), "2460311:43200");
  // Reading a time stamp changes the source text: it is cut where the date part ends. Converting
  // from the same data a second time would find no time of day.
  d_Timestamp* stampBack = static_cast<d_Timestamp*>(d_TimestampConvertFrom(stampText, 2));
  EXPECT_EQ(Show(stampBack[0]), Show(stamp));
  EXPECT_EQ(Text(*stampText->GetString(0)), "2460311");  // cut at its ":"
  EXPECT_EQ(Show(stampBack[1]), "0-00-00 00:00:00.00 zone 0:0");
  d_TimestampDelete(stampBack, 2);
  *stampText->GetString(0) = ":60";
  // With nothing before the ":" the date stays all zero while the 60 seconds still count, giving
  // 00:01:00.
  stampBack = static_cast<d_Timestamp*>(d_TimestampConvertFrom(stampText, 1));
  EXPECT_EQ(Show(stampBack[0]), "0-00-00 00:01:00.00 zone 0:0");
  d_TimestampDelete(stampBack, 1);
  delete stampText;
}

TEST(ODMGSlots, MadeValuesHoldTodayAndNow) {
  IN_OWN_PROCESS();
  std::string answer = InChild([] {
    UseTimeZone("UTC");
    TestClock clock(UtcTime(2024, 1, 5, 13, 7, 9));
    // The create routines fill the array with constructed values, today or now from the pinned
    // clock and zero for intervals. Checking the last element shows that the whole array is
    // filled. Each array goes back to its own delete routine with the same count.
    d_Date* dates = static_cast<d_Date*>(d_DateCreate(2));
    d_Time* times = static_cast<d_Time*>(d_TimeCreate(1));
    d_Timestamp* stamps = static_cast<d_Timestamp*>(d_TimestampCreate(3));
    d_Interval* intervals = static_cast<d_Interval*>(d_IntervalCreate(2));
    std::string text = Show(dates[1]) + "|" + Show(*times) + "|" + Show(stamps[2]) + "|" +
                       std::to_string(intervals[1].seconds);
    d_DateDelete(dates, 2);
    d_TimeDelete(times, 1);
    d_TimestampDelete(stamps, 3);
    d_IntervalDelete(intervals, 2);
    return text;
  });
  EXPECT_EQ(answer, "2024-01-05|13:07:09.00 zone 0:0|2024-01-05 13:07:09.00 zone 0:0|0.000000");
}

// Fills a range with two freshly allocated images, written in byte order 1, so keys evaluated
// against it have to be stored in order 1 too. The size must be the image size of T: 4 for a date,
// 6 for a time, 10 for a time stamp.
template <typename T, typename Store>
void SetRange(ZrIdxBounds& range, const T& lower, const T& upper, uint32_t size, Store store) {
  range.lower = static_cast<char*>(zrport::Allocate(size));
  range.upper = static_cast<char*>(zrport::Allocate(size));
  store(range.lower, &lower, 1, 1);
  store(range.upper, &upper, 1, 1);
  range.lowerLength = range.upperLength = static_cast<uint8_t>(size);
}

// The flags are bits that can be combined: 1 for equal, 2 for below the key, 4 for above it. The
// expected estimate of a combination is the sum of its parts.
struct EvalCase {
  unsigned short flags;
  float want;
};

TEST(ODMGSlots, IndexEstimates) {
  // The range of 1 to 10 January has ten days. For the 5th, one day is equal (0.1), four lie below
  // (0.4) and five above (0.5); flags 3 add up to 0.1 + 0.4.
  const EvalCase tenthsAtFive[] = {{1, 0.1f}, {2, 0.4f}, {4, 0.5f}, {3, 0.5f}};
  ZrIdxBounds dates;
  SetRange(dates, d_Date(2024, 1, 1), d_Date(2024, 1, 10), 4, d_DateStore);
  unsigned char dateKey[4];
  const d_Date fifth(2024, 1, 5);
  d_DateStore(dateKey, &fifth, 1, 1);
  for (const EvalCase& c : tenthsAtFive) {
    unsigned short flags = c.flags;
    EXPECT_FLOAT_EQ(d_DateEvalAndBound(&dates, flags, dateKey, 1, 1, nullptr), c.want) << c.flags;
  }

  // Ten seconds from 12:00:00 to 12:00:09, seen from second 5: five below, one equal, four above.
  // Flags 6 cover all but the equal second, 0.9.
  const EvalCase times[] = {{1, 0.1f}, {2, 0.5f}, {4, 0.4f}, {6, 0.9f}};
  ZrIdxBounds timeRange;
  SetRange(timeRange, d_Time(12, 0, 0), d_Time(12, 0, 9), 6, d_TimeStore);
  unsigned char timeKey[6];
  const d_Time five(12, 0, 5);
  d_TimeStore(timeKey, &five, 1, 1);
  for (const EvalCase& c : times) {
    unsigned short flags = c.flags;
    EXPECT_FLOAT_EQ(d_TimeEvalAndBound(&timeRange, flags, timeKey, 1, 1, nullptr), c.want) << c.flags;
  }

  ZrIdxBounds stamps;
  SetRange(stamps, d_Timestamp(d_Date(2024, 1, 1), d_Time(12, 0, 0)),
           d_Timestamp(d_Date(2024, 1, 1), d_Time(12, 9, 0)), 10, d_TimestampStore);
  unsigned char stampKey[10];
  const d_Timestamp atFive(d_Date(2024, 1, 1), d_Time(12, 5, 59));  // seconds not counted
  d_TimestampStore(stampKey, &atFive, 1, 1);
  // The nine minutes are 540 seconds, 541 with both ends. The key 12:05:59 counts as 12:05:00,
  // leaving 300 seconds below and 240 above: 300 + 1 + 240 = 541.
  const EvalCase stampCases[] = {{1, 1 / 541.0f}, {2, 300 / 541.0f}, {4, 240 / 541.0f}};
  for (const EvalCase& c : stampCases) {
    unsigned short flags = c.flags;
    EXPECT_FLOAT_EQ(d_TimestampEvalAndBound(&stamps, flags, stampKey, 1, 1, nullptr), c.want)
        << c.flags;
  }
  ZrIdxBounds recorded;
  unsigned short equal = 1;
  // With no range to estimate from, the call still records the key as a bound in the last
  // argument.
  d_TimestampEvalAndBound(nullptr, equal, stampKey, 1, 1, &recorded);
  ASSERT_NE(recorded.lower, nullptr);
  EXPECT_EQ(recorded.lowerLength, 10);
}

TEST(ODMGSlots, AnyPartsWidenTheRecordedBounds) {
  const d_Date pattern(static_cast<short>(-1), 5, 0xff);
  unsigned char key[4];
  d_DateStore(key, &pattern, 1, 1);
  ZrIdxBounds range;
  SetRange(range, d_Date(2024, 1, 1), d_Date(2024, 1, 10), 4, d_DateStore);
  ZrIdxBounds bounds;
  unsigned short flags = 1;
  // A key with wildcard parts is estimated at 1.0 without being placed in the range; the range
  // covers January only, while the pattern asks for May.
  EXPECT_FLOAT_EQ(d_DateEvalAndBound(&range, flags, key, 1, 1, &bounds), 1.0f);
  ASSERT_NE(bounds.lower, nullptr);
  ASSERT_NE(bounds.upper, nullptr);
  const auto bytes = [](const char* p) {
    return std::vector<unsigned char>(p, p + 4);
  };
  // Wildcards become the extremes of their signed fields. The upper bound gets year 32767 (ff 7f)
  // and day 127, the lower year -32768 (00 80) and day -128 (byte 128). The fixed month 5 is kept
  // in both.
  EXPECT_EQ(bytes(bounds.upper), (std::vector<unsigned char>{0xff, 0x7f, 5, 127}));
  EXPECT_EQ(bytes(bounds.lower), (std::vector<unsigned char>{0x00, 0x80, 5, 128}));

  // A bound that was set before is left alone.
  ZrIdxBounds preset;
  preset.lower = static_cast<char*>(zrport::Allocate(4));
  std::memcpy(preset.lower, key, 4);
  preset.lowerLength = 4;
  const d_Date anyDay(2024, 0xff, 0xff);
  d_DateStore(key, &anyDay, 2, 1);
  flags = 1;
  d_DateEvalAndBound(nullptr, flags, key, 2, 1, &preset);
  // The lower bound still shows the old key bytes, while the upper one was empty and is recorded
  // in order 2: year 0x07e8, with month and day widened to 127.
  EXPECT_EQ(bytes(preset.lower), (std::vector<unsigned char>{0xff, 0xff, 5, 0xff}));
  EXPECT_EQ(bytes(preset.upper), (std::vector<unsigned char>{0x07, 0xe8, 127, 127}));
}

TEST(ODMGSlots, TheTableHoldsTheRoutines) {
  ZrTypeMgr manager(5);
  const d_Interval interval(0, 13, 5);
  ZrString out;
  // With a null format the table supplies the type's default: the long text for intervals and
  // weekday, month and day for dates.
  EXPECT_EQ(Text(manager.PrintToZrString(kZrTypeODMGInterval, out, &interval, nullptr, 1)),
            "00 days, 13 hours, 05 minutes, 00 seconds");
  const d_Interval shorter(0, 1);
  int code = -1;
  EXPECT_EQ(manager.Cmp(kZrTypeODMGInterval, 0, &interval, 0, &shorter, 0, 1, 8, code), 1);
  // An interval is hashed as the float it holds, so its hash must equal that of the plain float
  // with the same seconds.
  EXPECT_EQ(manager.Hash(kZrTypeODMGInterval, 0, &interval, 1, 8, code),
            FloatHash(8, 0, &interval.seconds, 1, code));
  const d_Date date(2024, 5, 17);
  ZrString dateText;
  EXPECT_EQ(Text(manager.PrintToZrString(kZrTypeODMGDate, dateText, &date, nullptr, 1)),
            "Fri May 17");
  // These types have no null value, so no date is reported as null, not even through the type
  // manager.
  EXPECT_EQ(manager.IsNullValue(kZrTypeODMGDate, &date), 0);
  EXPECT_EQ(manager.SupportsNullValue(kZrTypeODMGTimestamp), 0);
  EXPECT_EQ(manager.MemLenGet(kZrTypeODMGTimestamp, 2), 20);
}

}  // namespace
