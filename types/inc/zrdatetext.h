// The date-time text engine: strftime-like formats of the conversions %a %A
// (weekday), %b %B (month), %d %e (day), %H %I (hour), %m, %M, %p %P (am or
// pm), %S, %y and %Y, printed and scanned on a ZrDateTime. These are the
// print and scan slots of the type table's entries 12, 13 and 19; ZrDate and
// ZrTime go through a ZrDateTime made from them.
#ifndef ZRDATETEXT_H
#define ZRDATETEXT_H

#include <cstdint>

class ZrDate;
class ZrDateTime;
class ZrString;
class ZrTime;

// Appends the text of value to out (a null value: assigns the null print
// text); returns out.
ZrString& DateTimePrintToString(ZrString& out, const ZrDateTime* value, const char* format);
// Fills value from text; null for a null value pointer. An invalid result
// that is not all zero becomes year 0, month 1, day 1, 00:00:00.
ZrDateTime* DateTimeScanFromString(ZrDateTime* value, const ZrString& text, const char* format);

// A date prints with the current time of day, a time with today's date.
ZrString& DatePrintToString(ZrString& out, const ZrDate* value, const char* format);
ZrDate* DateScanFromString(ZrDate* value, const ZrString& text, const char* format);
ZrString& TimePrintToString(ZrString& out, const ZrTime* value, const char* format);
ZrTime* TimeScanFromString(ZrTime* value, const ZrString& text, const char* format);

// The slot forms (value as a pointer to the type's value, count unused).
ZrString& DateTimePrintSlot(ZrString& out, const void* value, const char* format, uint32_t count);
void* DateTimeScanSlot(void* value, const ZrString& text, const char* format, uint32_t count);
ZrString& DatePrintSlot(ZrString& out, const void* value, const char* format, uint32_t count);
void* DateScanSlot(void* value, const ZrString& text, const char* format, uint32_t count);
ZrString& TimePrintSlot(ZrString& out, const void* value, const char* format, uint32_t count);
void* TimeScanSlot(void* value, const ZrString& text, const char* format, uint32_t count);

#endif
