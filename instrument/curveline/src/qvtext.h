// Text and time functions of the trace: numbers in fields, repeated and
// replaced texts, date and time digits, the time stamp and the tick clock.
#ifndef QVTEXT_H
#define QVTEXT_H

#include <cstdint>
#include <ctime>
#include <string>

std::string QvIntToStr(int32_t value, int width);
std::string QvNumToStr(double value, int width, int decimals);
// value with `places` decimals, of which up to three trailing zeros go.
std::string QvNumToSig(double value, int places);
std::string QvRepeat(const std::string& text, int n);
std::string QvReplaceAll(const std::string& text, const std::string& from, const std::string& to);

// "YYYYMMDD", "HHMMSS" and "YYYYMMDD_HHMMSS".
std::string QvDateDigits(const std::tm& t);
std::string QvTimeDigits(const std::tm& t);
std::string QvTimeStamp(const std::tm& t);
// Ticks of 1/18.2064839 second since midnight.
int32_t QvTicksOf(const std::tm& t);
int32_t QvTicksNow();

#endif
