// The process-wide debug writer of the spline library. It starts switched
// off, and every write returns at once while it is off. The trace goes on at
// library start when the environment variable CURVELIN_TRACE names a file:
// that file stands in for the debug window. Open can also send lines to a
// primary and a secondary text file.
#ifndef QVIO_H
#define QVIO_H

#include <cstdio>
#include <string>

// The environment variable that switches the trace on.
const char* const qvTraceVariable = "CURVELIN_TRACE";
const char* const qvRulerLine = "123456789.123456789.123456789.123456789.";

class qvDbgWriter {
 public:
  qvDbgWriter() = default;
  qvDbgWriter(const qvDbgWriter&) = delete;
  qvDbgWriter& operator=(const qvDbgWriter&) = delete;
  ~qvDbgWriter() { Close(); }

  // An empty file1 selects window mode: the window file is `window` (the
  // file CURVELIN_TRACE names), which gets the ruler line and the version
  // text. Else file1 is opened for appending; a nonempty file2 also. The
  // writer is on when any output opened.
  bool Open(const std::string& file1, const std::string& file2, int width,
            const std::string& window = std::string());
  bool IsOn() const { return on_; }

  void Write(const std::string& text);
  void WriteLn(const std::string& text);
  void WriteInt(int value, int width);
  void WriteNum(double value, int width, int decimals);
  void Flush();
  void Close();

 private:
  void FlushLine();

  bool on_ = false;
  int width_ = 80;
  std::string line_;
  FILE* primary_ = nullptr;
  FILE* secondary_ = nullptr;
};

qvDbgWriter& QvDbg();

// Switches the trace on when CURVELIN_TRACE names a file (at library start).
void QvDbgStartFromEnvironment();

// The version text of the spline unit: "UNIT SplUni;", the build tag, the
// time stamp of the build and the build options; at most 255 characters.
const std::string& SplUniVersion();

#endif
