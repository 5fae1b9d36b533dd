// The date-time text engine: every print conversion with the twelve-hour
// form, the scan walk with its fixed text steps, names, am and pm, the
// replacement of invalid results, null texts, and the ZrDate and ZrTime
// forms that borrow today's date or the current time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "child.h"
#include "ownprocess.h"
#include "testclock.h"
#include "zrdate.h"
#include "zrdatetext.h"
#include "zrstring.h"
#include "zrtypemgr.h"

namespace {

// Prints and scans date-times with percent formats and compares the outcome as plain text. Print
// and Scan wrap the engine for the case tables: Print starts from an empty string, Scan from a
// value in which every part is 9, so a part the scan fails to set shows up. The ZrDate and ZrTime
// forms run over the same formats but take the other half from the clock, hence the child with a
// fixed zone and time. The slot functions add the table's own formats when none is given.
ZrDateTime At(int year, int month, int day, int hour, int minute, int second) {
  ZrDateTime v(ZrDate(0L), ZrTime(0L));
  v.date.year = static_cast<int16_t>(year);
  v.date.month = static_cast<signed char>(month);
  v.date.day = static_cast<signed char>(day);
  v.time.hour = static_cast<signed char>(hour);
  v.time.minute = static_cast<signed char>(minute);
  v.time.second = static_cast<signed char>(second);
  return v;
}

std::string Text(const ZrString& s) { return std::string(s.StrGet(), s.Len()); }

// Prints the fields directly instead of using the engine, so that a scan is not judged by the
// printing code under test.
std::string Show(const ZrDateTime& v) {
  char text[48];
  std::snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d:%02d", v.date.year, v.date.month,
                v.date.day, v.time.hour, v.time.minute, v.time.second);
  return text;
}

std::string Print(const ZrDateTime& v, const char* format) {
  ZrString out;
  return Text(DateTimePrintToString(out, &v, format));
}

// The returned value shows what the scan leaves behind: none of the preset nines may survive.
ZrDateTime Scan(const char* text, const char* format) {
  ZrDateTime v = At(1999, 9, 9, 9, 9, 9);
  DateTimeScanFromString(&v, ZrString(text), format);
  return v;
}

// "%I" depends on the rest of the format. With "%p" present, hour 0 and hour 12 both print 12;
// without it, hour 0 prints 00. A month outside 1 to 12 has no name and comes out as a three-digit
// number, so 13 gives "013". An unknown conversion prints its letter.
TEST(DateTimePrint, EveryConversion) {
  const ZrDateTime friday = At(2024, 1, 5, 13, 7, 9);
  struct Case {
    ZrDateTime value;
    const char* format;
    const char* want;
  } cases[] = {
      {friday, "%a %e.%b %Y %I:%M:%S %p", "Fri 05.Jan 2024 01:07:09 pm"},
      {friday, "%Y-%m-%dT%H:%M:%S", "2024-01-05T13:07:09"},
      {friday, "%A %B %y %P", "Friday Januar 24 PM"},
      {friday, "%I", "01"},                        // no %p: the hour less 12
      {At(2024, 2, 1, 0, 0, 0), "%I:%M:%S %p", "12:00:00 am"},
      {At(2024, 2, 1, 0, 0, 0), "%I %B", "00 Februar"},
      {At(2024, 2, 1, 12, 30, 0), "%I %p", "12 pm"},
      {At(2024, 2, 1, 11, 30, 0), "%I %p", "11 am"},
      {At(2024, 13, 1, 0, 0, 0), "%b|%B", "013|013"},
      {At(2024, 9, 1, 0, 0, 0), "%b %B", "Sep September"},
      {At(5, 1, 1, 0, 0, 0), "%Y %y", "0005 05"},
      {friday, "100%% %q %", "100% q "},           // a closing "%" ends the text
  };
  for (const Case& c : cases) EXPECT_EQ(Print(c.value, c.format), c.want) << c.format;
}

// Printing appends to what the string already holds, but a null value replaces all of it: "at
// 13:07" becomes just "{NULL}". The valid value printed next is appended again, in the ISO-like
// form used when no format is given.
TEST(DateTimePrint, AppendsAndNullText) {
  ZrString out("at ");
  const ZrDateTime v = At(2024, 1, 5, 13, 7, 9);
  EXPECT_EQ(Text(DateTimePrintToString(out, &v, "%H:%M")), "at 13:07");
  ZrDateTime null = v;
  null.SetNullValue();
  EXPECT_EQ(Text(DateTimePrintToString(out, &null, "%H")), "{NULL}");
  EXPECT_EQ(Text(v.PrintToZrString(out, nullptr)), "{NULL}2024-01-05T13:07:09");

  ZrDate nullDate(0L);
  nullDate.SetNullValue();
  ZrString fresh;
  EXPECT_EQ(Text(DatePrintToString(fresh, &nullDate, "%Y")), "{NULL}");
  ZrTime nullTime(0L);
  nullTime.SetNullValue();
  // The string already held "{NULL}" from the date; seeing it once shows that the time form
  // replaces the text as well.
  EXPECT_EQ(Text(TimePrintToString(fresh, &nullTime, "%H")), "{NULL}");
}

// Parts that the text does not supply end as year 0, month 1, day 1 and time 0, so "Feb" alone
// gives 0-02-01. One invalid part discards the whole result: "2023-02-29" keeps neither its year
// nor its month. A two-digit year counts from 1900. In "Xyz 05" the weekday moves nothing, the
// blank in the format then passes the X, and "%d" finds no digit, so the day falls back to 1.
TEST(DateTimeScan, ConversionsAndTextSteps) {
  struct Case {
    const char* text;
    const char* format;
    const char* want;
  } cases[] = {
      {"2024-01-05T13:07:09", "%Y-%m-%dT%H:%M:%S", "2024-01-05 13:07:09"},
      {"Feb", "%b", "0-02-01 00:00:00"},
      {"Februar", "%b", "0-02-01 00:00:00"},
      {"Februar 2024", "%B %Y", "2024-02-01 00:00:00"},
      {"Feb 2024", "%B %Y", "2024-02-01 00:00:00"},  // moves over what agrees
      {"007", "%b", "0-07-01 00:00:00"},             // no name: a number
      {"24", "%y", "1924-01-01 00:00:00"},
      {"01:07:09 pm", "%I:%M:%S %p", "0-01-01 13:07:09"},
      {"12:07:09 AM", "%I:%M:%S %p", "0-01-01 00:07:09"},
      {"12:07:09 pm", "%I:%M:%S %p", "0-01-01 12:07:09"},
      {"25:00:00", "%H:%M:%S", "0-01-01 00:00:00"},  // invalid: replaced
      {"2023-02-29", "%Y-%m-%d", "0-01-01 00:00:00"},
      {"Fri 05.Jan 2024", "%a %e.%b %Y", "2024-01-05 00:00:00"},
      {"Friday 05", "%A %d", "0-01-05 00:00:00"},
      {"Xyz 05", "%a %d", "0-01-01 00:00:00"},       // no weekday: the text stays
      {"2024-01", "%Y-%m-%d %H", "2024-01-01 00:00:00"},  // the text ends first
      {"1x05", "%m/%d", "0-01-05 00:00:00"},         // a literal skips unexamined
      {" 5-03", "%Y-%m", "5-01-01 00:00:00"},        // the year after the blank; then 4 moves
      {"2024 13", "%Y %q%m", "2024-03-01 00:00:00"}, // "%q" moves one
  };
  for (const Case& c : cases) EXPECT_EQ(Show(Scan(c.text, c.format)), c.want) << c.text;
}

TEST(DateTimeScan, NullTextAllZeroAndWideText) {
  EXPECT_EQ(Scan("{NULL}", "%Y").IsNullValue(), 1);
  EXPECT_EQ(Show(Scan("0000-00-00", "%Y-%m-%d")), "0-00-00 00:00:00");  // all parts 0 stay
  EXPECT_EQ(Show(Scan("0000-00-01", "%Y-%m-%d")), "0-01-01 00:00:00");  // invalid: replaced
  // An empty text gives the replacement value, unlike the written zeros above, which stay as they
  // are.
  EXPECT_EQ(Show(Scan("", "%Y")), "0-01-01 00:00:00");
  // Text in 16-bit units, closed by a zero, must scan like narrow text.
  const unsigned short wide[] = {'2', '0', '2', '4', '-', '0', '3', 0};
  ZrDateTime fromWide = At(1, 1, 1, 1, 1, 1);
  DateTimeScanFromString(&fromWide, ZrString(wide), "%Y-%m");
  EXPECT_EQ(Show(fromWide), "2024-03-01 00:00:00");
  // With no target the scan gives back null; the date and time forms do the same.
  EXPECT_EQ(DateTimeScanFromString(nullptr, ZrString("2024"), "%Y"), nullptr);
  EXPECT_EQ(DateScanFromString(nullptr, ZrString("2024"), "%Y"), nullptr);
  EXPECT_EQ(TimeScanFromString(nullptr, ZrString("2024"), "%Y"), nullptr);
}

// A date printed with "%H:%M" shows the current time, and a time printed with "%Y-%m-%d" shows
// today's date. The clock stands at 13:07:09 on 2024-01-05, and 3661 seconds are 01:01:01, so each
// borrowed half can be told from the value's own.
TEST(DateTimeText, DatesBorrowTheTimeAndTimesTheDate) {
  IN_OWN_PROCESS();
  std::string answer = InChild([] {
    UseTimeZone("UTC");
    TestClock clock(UtcTime(2024, 1, 5, 13, 7, 9));
    ZrDate date(0L);
    date.year = 2000;
    date.month = 2;
    date.day = 29;
    ZrString a, b, c, d;
    date.PrintToZrString(a, "%Y-%m-%d %H:%M");
    ZrTime time(3661L);
    time.PrintToZrString(b, "%Y-%m-%d %H:%M:%S");
    // Without a format each class writes only its own parts: the date as 2000-02-29, and the
    // date-time with a "T" between the halves.
    date.PrintToZrString(c, nullptr);
    ZrDateTime(date, time).PrintToZrString(d, nullptr);
    ZrDate scannedDate(0L);
    scannedDate.ScanFromZrString(ZrString("1999-12-31"), nullptr);
    ZrTime scannedTime(0L);
    // 23:59:58 is two seconds short of a day: 86400 - 2 = 86398.
    scannedTime.ScanFromZrString(ZrString("23:59:58"), nullptr);
    ZrDate nullDate(0L);
    nullDate.ScanFromZrString(ZrString("{NULL}"), nullptr);
    return Text(a) + "|" + Text(b) + "|" + Text(c) + "|" + Text(d) + "|" +
           std::to_string(scannedDate.year) + "-" + std::to_string(scannedDate.month) + "-" +
           std::to_string(scannedDate.day) + "|" + std::to_string(long{scannedTime}) + "|" +
           std::to_string(nullDate.IsNullValue());
  });
  EXPECT_EQ(answer,
            "2000-02-29 13:07|2024-01-05 01:01:01|2000-02-29|2000-02-29T01:01:01|"
            "1999-12-31|86398|1");
}

// A null format means something else here than in the methods of the classes: the slots take the
// format of the type table, such as "Fri 05.Jan 2024 01:07:09 pm", where PrintToZrString writes
// 2024-01-05T13:07:09. The scan slots read the same table form and return the target they were
// given.
TEST(DateTimeText, SlotsUseTheTableFormatsWithoutOne) {
  const ZrDateTime v = At(2024, 1, 5, 13, 7, 9);
  ZrString out;
  EXPECT_EQ(Text(DateTimePrintSlot(out, &v, nullptr, 1)), "Fri 05.Jan 2024 01:07:09 pm");
  ZrString dateOut;
  EXPECT_EQ(Text(DatePrintSlot(dateOut, &v.date, "%e.%b", 1)), "05.Jan");
  ZrString timeOut;
  EXPECT_EQ(Text(TimePrintSlot(timeOut, &v.time, "%I %p", 1)), "01 pm");
  ZrDateTime scanned = At(1, 1, 1, 1, 1, 1);
  EXPECT_EQ(DateTimeScanSlot(&scanned, ZrString("Fri 05.Jan 2024 01:07:09 pm"), nullptr, 1),
            &scanned);
  EXPECT_EQ(Show(scanned), "2024-01-05 13:07:09");
  ZrTime t(0L);
  EXPECT_EQ(TimeScanSlot(&t, ZrString("01:07:09 pm"), nullptr, 1), &t);
  EXPECT_EQ(long{t}, 13 * 3600 + 7 * 60 + 9);
  ZrDate d(0L);
  EXPECT_EQ(DateScanSlot(&d, ZrString("Fri 05.Jan 2024"), nullptr, 1), &d);
  // Four days after 2024-01-01, whose day number is 2460311.
  EXPECT_EQ(d.dayabs(), 2460315);
}

}  // namespace
