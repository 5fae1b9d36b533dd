// Text and time functions of the trace.
#include "qvtext.h"

#include <cstdio>

#include "port/curvport.h"

// Formats numbers, dates and times through fixed buffers and edits text by copying it. A number
// field grows beyond width when the value needs more room. Time stamps join the date and time
// digits, while the tick functions turn a clock time into a count that starts again at midnight.
std::string QvIntToStr(int32_t value, int width) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%*d", width, value);
  return buf;
}

std::string QvNumToStr(double value, int width, int decimals) {
  char buf[400];
  std::snprintf(buf, sizeof buf, "%*.*f", width, decimals, value);
  return buf;
}

std::string QvNumToSig(double value, int places) {
  std::string text = QvNumToStr(value, 0, places);
  // At most three zeros go: 1.5 at six places becomes 1.500. Counting places down stops the loop
  // at the point, so 100.00 ends as 100.
  for (int removed = 0; removed < 3 && places > 0 && text.size() > 1 && text.back() == '0'; ++removed) {
    text.pop_back();
    --places;
  }
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

std::string QvRepeat(const std::string& text, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += text;
  return out;
}

std::string QvReplaceAll(const std::string& text, const std::string& from, const std::string& to) {
  // An empty pattern would match without advancing and loop forever.
  if (from.empty()) return text;
  std::string out;
  size_t pos = 0;
  for (size_t hit; (hit = text.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
    out.append(text, pos, hit - pos);
    out += to;
  }
  out.append(text, pos, std::string::npos);
  return out;
}

std::string QvDateDigits(const std::tm& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  return buf;
}

std::string QvTimeDigits(const std::tm& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d%02d%02d", t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

std::string QvTimeStamp(const std::tm& t) { return QvDateDigits(t) + "_" + QvTimeDigits(t); }

int32_t QvTicksOf(const std::tm& t) {
  double seconds = t.tm_hour * 3600.0 + t.tm_min * 60.0 + t.tm_sec;
  // The cast drops the fraction: 01:00:00 gives 65543.
  return static_cast<int32_t>(seconds * 18.2064839);
}

int32_t QvTicksNow() {
  std::tm now{};
  curvport::LocalNow(&now);
  return QvTicksOf(now);
}
