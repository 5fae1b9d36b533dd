// The date-time text engine (zrdatetext.h): the print of a ZrDateTime with
// its twelve-hour form, the scan walk with its fixed text steps, and the
// ZrDate and ZrTime forms that go through a ZrDateTime.
#include "zrdatetext.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "zrdate.h"
#include "zrdateengine.h"
#include "zrscantext.h"
#include "zrstring.h"
#include "zrtypemgr.h"

namespace {

// Used when the caller passes no format, for printing and scanning alike. The printed fields
// therefore have the widths the scan steps over, and a change here alters both directions.
const char kDateSlotFormat[] = "%a %e.%b %Y";
const char kTimeSlotFormat[] = "%I:%M:%S %p";
const char kDateTimeSlotFormat[] = "%a %e.%b %Y %I:%M:%S %p";

// An abbreviation is the first three characters, taken without looking for the end of the name, so
// each table name needs at least three.
void AppendName(std::string& out, const char* name, bool abbreviated) {
  out.append(name, abbreviated ? 3 : std::strlen(name));
}

void PrintEngine(std::string& out, const ZrDateTime& value, const char* format) {
  const bool twelveHour = std::strstr(format, "%P") != nullptr || std::strstr(format, "%p") != nullptr;
  const int hour = value.time.hour;
  const bool pm = hour >= 12;
  int clockHour = hour;  // the twelve-hour hour, or the hour less 12 above 12
  if (twelveHour && hour == 0) {
    clockHour = 12;
  } else if (hour > 12) {
    clockHour = hour - 12;
  }
  const int month = value.date.month;
  for (const char* f = format; *f != 0;) {
    if (*f != '%') {
      out += *f++;
      continue;
    }
    const char letter = f[1];
    if (letter == 0) break;  // a closing "%" ends the text
    f += 2;
    switch (letter) {
      case 'A':
      case 'a':
        AppendName(out, kZrWeekdayNames[value.date.DayOfTheDate()], letter == 'a');
        break;
      case 'B':
      case 'b':
        // A month outside 1 to 12 has no name and would index outside the table, so it prints as a
        // number of three digits, 0 as "000". The scan's %b reads three characters as a number
        // when no name matches.
        if (month >= 1 && month <= 12) {
          AppendName(out, kZrMonthNames[month - 1], letter == 'b');
        } else {
          ZrAppendNumber(out, month, 3);
        }
        break;
      case 'd':
      case 'e': ZrAppendNumber(out, value.date.day, 2); break;
      case 'H': ZrAppendNumber(out, hour, 2); break;
      case 'I': ZrAppendNumber(out, clockHour, 2); break;
      case 'm': ZrAppendNumber(out, month, 2); break;
      case 'M': ZrAppendNumber(out, value.time.minute, 2); break;
      case 'p': out += pm ? "pm" : "am"; break;
      case 'P': out += pm ? "PM" : "AM"; break;
      case 'S': ZrAppendNumber(out, value.time.second, 2); break;
      case 'Y': ZrAppendNumber(out, value.date.year, 4); break;
      // The century is lost here: 1999 and 1899 both print as 99. The scan puts %y back into the
      // 1900s.
      case 'y': ZrAppendNumber(out, value.date.year % 100, 2); break;
      default: out += letter; break;  // "%%" and every other pair
    }
  }
}

// A number as the run-time library's "%<width>d" reads it: white space
// skipped, then at most `width` characters of an optional sign and digits.
bool ReadNumber(const char* at, int width, int& value) {
  while (std::isspace(static_cast<unsigned char>(*at))) ++at;
  // The sign counts towards the width but the skipped white space does not: with width 3, "-123"
  // gives -12. No length is passed, so the text needs a terminating zero to stop the loops.
  int sign = 1;
  int used = 0;
  if (*at == '-' || *at == '+') {
    if (*at == '-') sign = -1;
    ++at;
    ++used;
  }
  int number = 0;
  int digits = 0;
  for (; used < width && *at >= '0' && *at <= '9'; ++at, ++used, ++digits) {
    number = number * 10 + (*at - '0');
  }
  // Without a digit the caller's value stays as it was, which lets a scanned part keep its
  // starting value.
  if (digits == 0) return false;
  value = sign * number;
  return true;
}

// The name among `names` whose first three characters are the text's; the
// text then moves over the characters that agree with the whole name.
int MatchName(const char* chars, size_t length, size_t& at, const char* const* names, int count) {
  // The subtraction cannot wrap because the walk never moves the position past the length. On a
  // failed match the position stays where it is.
  if (length - at < 3) return -1;
  for (int i = 0; i < count; ++i) {
    if (std::memcmp(chars + at, names[i], 3) != 0) continue;
    // Full and shortened names are both accepted: for a table name "January", the text "Jan 2000"
    // advances 3 characters and "January 2000" advances 7. Letter case must agree.
    size_t agree = 0;
    while (at + agree < length && names[i][agree] != 0 && chars[at + agree] == names[i][agree]) {
      ++agree;
    }
    at += agree;
    return i;
  }
  return -1;
}

signed char Narrow(int value) { return static_cast<signed char>(value); }

// Only a null format gets the fallback; an empty one is used as given and prints nothing.
const char* Or(const char* format, const char* fallback) {
  return format != nullptr ? format : fallback;
}

}  // namespace

// The digit count is a minimum: 5 with 2 digits gives "05", 12345 with 4 stays "12345", and a
// minus sign comes on top.
void ZrAppendNumber(std::string& out, int value, int digits) {
  char number[24];
  std::snprintf(number, sizeof number, "%.*d", digits, value);
  out += number;
}

// The format drives the walk, and numeric fields advance by a fixed width however many digits were
// read. With "%e.%b", the text "05.Jan" reads well, but in "5.Jan" the day takes "5.", the literal
// takes "J", and %b is left with "an". Parts that are not read keep the values they came with.
void ZrDateScanWalk(const char* chars, size_t length, const char* format, ZrDateScanParts& parts) {
  size_t at = 0;
  // Stops at the end of the text, so later fields find nothing to read and leave their parts
  // alone.
  auto move = [&](size_t n) { at = n < length - at ? at + n : length; };
  auto read = [&](int width, int& part) {
    if (at < length) ReadNumber(chars + at, width, part);
  };
  for (const char* f = format; *f != 0;) {
    if (*f != '%') {  // a literal takes one character, unexamined
      move(1);
      ++f;
      continue;
    }
    const char letter = f[1];
    if (letter == 0) break;
    f += 2;
    switch (letter) {
      case 'Y':
        read(4, parts.year);
        move(4);
        break;
      case 'y': {
        int year;
        // Two digits always land in the 1900s, so "05" becomes 1905. The local year has no
        // starting value and is used only after a successful read.
        if (at < length && ReadNumber(chars + at, 2, year)) parts.year = year + 1900;
        move(2);
        break;
      }
      case 'm':
        read(2, parts.month);
        move(2);
        break;
      case 'B':
      case 'b': {
        // A match has already moved the position over the name; the fixed step of three belongs to
        // the numeric fallback alone.
        const int month = MatchName(chars, length, at, kZrMonthNames, 12);
        if (month >= 0) {
          parts.month = month + 1;
        } else {
          read(3, parts.month);
          move(3);
        }
        break;
      }
      case 'd':
      case 'e':
        read(2, parts.day);
        move(2);
        break;
      case 'A':
      // The weekday is stepped over and its index dropped, so a wrong weekday does not affect the
      // date. An unknown name moves nothing.
      case 'a': MatchName(chars, length, at, kZrWeekdayNames, 7); break;
      case 'H':
      case 'I':
        read(2, parts.hour);
        move(2);
        break;
      case 'M':
        read(2, parts.minute);
        move(2);
        break;
      case 'S':
        read(2, parts.second);
        move(2);
        break;
      case 'P':
      case 'p':
        if (at < length) {
          // The first letter alone decides, in either case: 1 stands for am, 2 for pm. Any other
          // letter leaves the mark unchanged, yet two characters are still passed.
          const char c = chars[at];
          if (c == 'p' || c == 'P') parts.meridiem = 2;
          if (c == 'a' || c == 'A') parts.meridiem = 1;
        }
        move(2);
        break;
      default: move(1); break;
    }
  }
}

ZrString& DateTimePrintToString(ZrString& out, const ZrDateTime* value, const char* format) {
  // A null value replaces what out held, whereas a printed value is appended to it.
  if (value->IsNullValue()) {
    out = ZrTypeMgr::GetNullPrintString();
    return out;
  }
  std::string text;
  PrintEngine(text, *value, Or(format, kDateTimeSlotFormat));
  out += ZrString(text.c_str());
  return out;
}

ZrDateTime* DateTimeScanFromString(ZrDateTime* value, const ZrString& text, const char* format) {
  if (value == nullptr) return nullptr;
  // source is a reference that may point into scratch, so scratch has to live as long as the scan
  // does.
  ZrString scratch;
  const ZrString& source = ZrEightBitText(text, scratch);
  if (ZrBeginsWithNullText(source.StrGet(), source.Len())) {
    value->SetNullValue();
    return value;
  }
  ZrDateScanParts parts;
  ZrDateScanWalk(source.StrGet(), source.Len(), Or(format, kDateTimeSlotFormat), parts);
  // Applied after the walk, so the mark may stand before or after the hour in the format. 1 pm
  // becomes 13, 12 pm stays 12, and 12 am becomes 0.
  if (parts.meridiem == 2 && parts.hour < 12) parts.hour += 12;
  if (parts.meridiem == 1 && parts.hour == 12) parts.hour = 0;

  ZrDateTime& v = *value;
  v.date.year = static_cast<int16_t>(parts.year);
  v.date.month = Narrow(parts.month);
  v.date.day = Narrow(parts.day);
  v.time.hour = Narrow(parts.hour);
  v.time.minute = Narrow(parts.minute);
  v.time.second = Narrow(parts.second);
  const bool allZero = v.date.year == 0 && v.date.month == 0 && v.date.day == 0 &&
                       v.time.hour == 0 && v.time.minute == 0 && v.time.second == 0;
  // A value that fails IsDaTime is replaced as a whole by year 0, January 1, midnight; no valid
  // part survives. All zeros are let through unchanged as an exception.
  if (!v.IsDaTime() && !allZero) {
    v.date.year = 0;
    v.date.month = 1;
    v.date.day = 1;
    v.time.hour = v.time.minute = v.time.second = 0;
  }
  return value;
}

ZrString& DatePrintToString(ZrString& out, const ZrDate* value, const char* format) {
  // The null test is made on the ZrDate itself, before the conversion, so it does not depend on
  // how a ZrDateTime carries a null date.
  if (value->IsNullValue()) {
    out = ZrTypeMgr::GetNullPrintString();
    return out;
  }
  const ZrDateTime dateTime(*value);
  return DateTimePrintToString(out, &dateTime, Or(format, kDateSlotFormat));
}

ZrDate* DateScanFromString(ZrDate* value, const ZrString& text, const char* format) {
  if (value == nullptr) return nullptr;
  // The scan checks date and time together and the date alone is copied back, so a bad hour in a
  // caller's format also resets the date. The fallback is chosen here, since a null passed on
  // would select the date-time format.
  ZrDateTime dateTime(*value);
  DateTimeScanFromString(&dateTime, text, Or(format, kDateSlotFormat));
  *value = dateTime.date;
  return value;
}

ZrString& TimePrintToString(ZrString& out, const ZrTime* value, const char* format) {
  if (value->IsNullValue()) {
    out = ZrTypeMgr::GetNullPrintString();
    return out;
  }
  const ZrDateTime dateTime(*value);
  return DateTimePrintToString(out, &dateTime, Or(format, kTimeSlotFormat));
}

ZrTime* TimeScanFromString(ZrTime* value, const ZrString& text, const char* format) {
  if (value == nullptr) return nullptr;
  // As for dates, the check covers both halves: a bad date part in the format turns the time into
  // midnight.
  ZrDateTime dateTime(*value);
  DateTimeScanFromString(&dateTime, text, Or(format, kTimeSlotFormat));
  *value = dateTime.time;
  return value;
}

// The slot functions give the typed routines untyped signatures. The last argument is ignored, so
// one value is handled per call, and value must point to the slot's own type.
ZrString& DateTimePrintSlot(ZrString& out, const void* value, const char* format, uint32_t) {
  return DateTimePrintToString(out, static_cast<const ZrDateTime*>(value), format);
}

void* DateTimeScanSlot(void* value, const ZrString& text, const char* format, uint32_t) {
  return DateTimeScanFromString(static_cast<ZrDateTime*>(value), text, format);
}

ZrString& DatePrintSlot(ZrString& out, const void* value, const char* format, uint32_t) {
  return DatePrintToString(out, static_cast<const ZrDate*>(value), format);
}

void* DateScanSlot(void* value, const ZrString& text, const char* format, uint32_t) {
  return DateScanFromString(static_cast<ZrDate*>(value), text, format);
}

ZrString& TimePrintSlot(ZrString& out, const void* value, const char* format, uint32_t) {
  return TimePrintToString(out, static_cast<const ZrTime*>(value), format);
}

void* TimeScanSlot(void* value, const ZrString& text, const char* format, uint32_t) {
  return TimeScanFromString(static_cast<ZrTime*>(value), text, format);
}
