// The pieces of the date-time text engine that the ODMG interval shares:
// the number forms of the conversions and the scan walk over a text.
#ifndef ZRDATEENGINE_H
#define ZRDATEENGINE_H

#include <cstddef>
#include <string>

// "%02.2d" (and "%2.2d", "%04.4d", "%03.3d" with their widths) of value.
void ZrAppendNumber(std::string& out, int value, int digits);

// The parts a scan fills; meridiem 0 none, 1 am, 2 pm.
struct ZrDateScanParts {
  int year = 0;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int meridiem = 0;
};

// Walks format over the `length` characters at chars (which end with a
// terminator), reading into parts from their present values. A literal
// moves the text on by one character; each conversion moves it by its
// fixed amount, never past the end.
void ZrDateScanWalk(const char* chars, size_t length, const char* format, ZrDateScanParts& parts);

#endif
