// The servers' console writer: every console text of a server goes to up
// to three places, a log file, standard error and the debugger output,
// chosen by the mode bits. ZrConsoleRedirect sends the process console's
// text to such a writer; ZrDebuggerStream sends it to the debugger output.
// Every thread of a server writes through the one writer: its file, with
// the closing and reopening after a failure, is used under its lock. A
// string is written in the native code set to the file, in the console
// code set to standard error and in code set 1 to the debugger output.
#ifndef ZRLOGCONS_H
#define ZRLOGCONS_H

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "zrconsole.h"
#include "zrsyslog.h"

class ZrLogFileCons : public _ZrServCons {
 public:
  static constexpr uint16_t kFile = 0x1;
  static constexpr uint16_t kStdErr = 0x2;
  static constexpr uint16_t kDebugger = 0x4;
  static constexpr uint16_t kAppend = 0x10;

  // A mode of 0 becomes 2 (standard error only); bit 0 is set by Open.
  explicit ZrLogFileCons(uint16_t mode);
  ~ZrLogFileCons() override;

  // Opens (truncating or appending) the log file and writes its opening
  // line; an empty path writes "no Logfile". The result of terminateLine.
  int Open(const char* path);
  // Writes the closing line and closes the file; texts then go to the
  // other outputs of the mode alone.
  void Close();
  void SetAppend(bool append);
  void SetMode(uint16_t mode) { mode_ = mode; }
  uint16_t Mode() const { return mode_; }
  const std::string& Path() const { return path_; }

  void write(const ZrString& text) override;
  void write(const char* text, int length) override;
  void terminateLine() override;
  void flush() override;

 private:
  bool Writes() const { return (mode_ & (kFile | kStdErr | kDebugger)) != 0; }
  // Both with fileLock_ held.
  bool WriteFile(const char* text, size_t length);
  // empty: with "w" at once, else "a" first.
  void Reopen(bool empty);

  std::mutex fileLock_;  // file_, path_, appendedAt_ and the kFile bit
  FILE* file_ = nullptr;
  // The file's size when a failed flush opened it again for appending, -1
  // otherwise: until a flush takes bytes past it, another failed flush
  // finds a file that can take no more.
  long appendedAt_ = -1;
  std::atomic<uint16_t> mode_;
  std::string path_;
};

// The characters of the text in the code set: the string's own when it
// holds that code set (a string without one counts as native, and so does
// code set 0 as the target), else those of `converted`, the copy mapped
// into it.
const char* ZrTextInCodeSet(const ZrString& text, unsigned char codeSet, ZrString& converted);

// The process console's writer that forwards to a server console writer.
class ZrConsoleRedirect : public _smp_io {
 public:
  explicit ZrConsoleRedirect(_ZrServCons* writer) : writer_(writer) {}
  void writeOutput(const ZrString& text) override;
  void writeOutput(const char* text, int length) override;
  void flush() override;

 private:
  _ZrServCons* writer_;
};

// Ends a redirect of the process console: puts `previous` back as its
// writer and closes the file of `log`. Both writers stay for the process's
// life: a thread that took the redirect from the console just before may
// still be inside it and, through it, inside the log.
void ZrEndConsoleRedirect(ZrConsoleRedirect* redirect, _smp_io* previous, ZrLogFileCons* log);

// The process console's writer onto the debugger output.
class ZrDebuggerStream : public _smp_io {
 public:
  void writeOutput(const ZrString& text) override;
  void writeOutput(const char* text, int length) override;
  void flush() override {}
};

#endif
