// The debug writer and the version text of the spline unit.
#include "qvio.h"

#include <cstring>

#include "port/curvport.h"
#include "qvtext.h"

namespace {

// Collects text in line_ and appends finished lines to one or two files. Open picks the outputs
// and sets on_, Write breaks text at the width, and FlushLine sends line_ to whichever files are
// open. SplUniVersion builds its text from the build stamp, and Open writes it as a header in
// window mode.
const size_t lineLimit = 255;

// __DATE__ ("Mmm dd yyyy") and __TIME__ ("hh:mm:ss") as a time stamp.
std::string BuildStamp() {
  static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  const char* date = __DATE__;
  const char* time = __TIME__;
  std::tm t{};
  char month[4] = {date[0], date[1], date[2], 0};
  // The offset of the name divided by 3 is the month counted from 0: "Mar" sits at 6 and gives 2.
  const char* hit = std::strstr(months, month);
  t.tm_mon = hit != nullptr ? static_cast<int>(hit - months) / 3 : 0;
  // __DATE__ pads days below 10 with a blank, which counts as tens digit 0.
  t.tm_mday = (date[4] == ' ' ? 0 : date[4] - '0') * 10 + (date[5] - '0');
  t.tm_year = (date[7] - '0') * 1000 + (date[8] - '0') * 100 + (date[9] - '0') * 10 + (date[10] - '0') - 1900;
  t.tm_hour = (time[0] - '0') * 10 + (time[1] - '0');
  t.tm_min = (time[3] - '0') * 10 + (time[4] - '0');
  t.tm_sec = (time[6] - '0') * 10 + (time[7] - '0');
  return QvTimeStamp(t);
}

}  // namespace

const std::string& SplUniVersion() {
#ifdef NDEBUG
  static const char* options = "release";
#else
  static const char* options = "debug";
#endif
  static const std::string text = ("UNIT SplUni;1.0;" + BuildStamp() + "; " + options).substr(0, 255);
  return text;
}

bool qvDbgWriter::Open(const std::string& file1, const std::string& file2, int width,
                       const std::string& window) {
  Close();
  // A width of 0 would keep the loop in Write from advancing.
  width_ = width > 0 ? width : 80;
  bool windowMode = file1.empty();
  const std::string& path1 = windowMode ? window : file1;
  if (!path1.empty()) primary_ = curvport::OpenAppend(path1.c_str());
  if (!file2.empty()) secondary_ = curvport::OpenAppend(file2.c_str());
  // on_ must be set before the header lines, since WriteLn returns at once while it is false.
  on_ = primary_ != nullptr || secondary_ != nullptr;
  if (on_ && windowMode && primary_ != nullptr) {
    WriteLn(qvRulerLine);
    WriteLn(SplUniVersion());
  }
  return on_;
}

void qvDbgWriter::Write(const std::string& text) {
  if (!on_) return;
  size_t width = static_cast<size_t>(width_);
  // Pending text may run one past the width: at 80, 75 + 6 characters stay together, 75 + 7 start
  // a new line.
  if (!line_.empty() && line_.size() + text.size() > width + 1) FlushLine();
  for (size_t pos = 0; pos < text.size(); pos += width) {
    if (pos > 0) FlushLine();
    line_ += text.substr(pos, width);
  }
  if (line_.size() > lineLimit) line_.resize(lineLimit);
}

void qvDbgWriter::WriteLn(const std::string& text) {
  if (!on_) return;
  Write(text);
  FlushLine();
}

void qvDbgWriter::WriteInt(int value, int width) {
  if (on_) Write(QvIntToStr(value, width));
}

void qvDbgWriter::WriteNum(double value, int width, int decimals) {
  if (on_) Write(QvNumToStr(value, width, decimals));
}

void qvDbgWriter::FlushLine() {
  if (primary_ != nullptr) std::fprintf(primary_, "%s\n", line_.c_str());
  if (secondary_ != nullptr) std::fprintf(secondary_, "%s\n", line_.c_str());
  line_.clear();
}

void qvDbgWriter::Flush() {
  if (primary_ != nullptr) std::fflush(primary_);
  if (secondary_ != nullptr) std::fflush(secondary_);
}

// Text not yet ended by WriteLn is dropped. The cleared pointers keep a second call from closing a
// file twice.
void qvDbgWriter::Close() {
  if (primary_ != nullptr) std::fclose(primary_);
  if (secondary_ != nullptr) std::fclose(secondary_);
  primary_ = secondary_ = nullptr;
  line_.clear();
  on_ = false;
}

qvDbgWriter& QvDbg() {
  static qvDbgWriter writer;
  return writer;
}

void QvDbgStartFromEnvironment() {
  const char* path = curvport::EnvValue(qvTraceVariable);
  // An unset or empty variable also ends a trace already running.
  if (path == nullptr || *path == '\0') {
    QvDbg().Close();
    return;
  }
  QvDbg().Open("", "", 80, path);
}
