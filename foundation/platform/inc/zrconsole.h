// The process console stream smp_io and its exchangeable writer _smp_io.
// The stream formats values with << and hands the text to its writer; the
// default writer sends it, as "ZARNConsole" of section "debug" decides, to
// standard output (one buffer per thread), the debugger output and a log file.
#ifndef ZRCONSOLE_H
#define ZRCONSOLE_H

#include <atomic>
#include <mutex>

class ZrString;

// The writer of a console stream. This class is the default writer; other
// writers (the server's windows, the deadlock log) derive from it.
class _smp_io {
 public:
  _smp_io();
  virtual ~_smp_io();
  // The default writer prints a complaint instead of the string.
  virtual void writeOutput(const ZrString& text);
  // Writes `length` characters of `text`; -1: up to the terminator.
  virtual void writeOutput(const char* text, int length);
  virtual void flush();

 protected:
  // A writer kept for the process's life: it is not one of the writers
  // whose last one, when destroyed, closes the console's output.
  struct ForProcessLife {};
  explicit _smp_io(ForProcessLife);

 private:
  _smp_io(const _smp_io&) = delete;
  _smp_io& operator=(const _smp_io&) = delete;

  bool counted_ = true;
};

class smp_io {
 public:
  // A stream over a new default writer.
  smp_io();
  // A stream over `writer`, which the stream owns from now on.
  explicit smp_io(_smp_io* writer);
  // Destroys the writer once no call of the stream is inside it.
  virtual ~smp_io();

  virtual smp_io& operator<<(smp_io& (*manipulator)(smp_io&));
  virtual smp_io& operator<<(void* pointer);  // "%p": eight or more upper-case hex digits
  virtual smp_io& operator<<(char c);
  virtual smp_io& operator<<(double value);
  virtual smp_io& operator<<(float value);
  virtual smp_io& operator<<(unsigned long value);
  virtual smp_io& operator<<(long value);
  virtual smp_io& operator<<(unsigned short value);
  virtual smp_io& operator<<(short value);
  virtual smp_io& operator<<(unsigned int value);
  virtual smp_io& operator<<(int value);
  virtual smp_io& operator<<(const ZrString& text);
  virtual smp_io& operator<<(const char* text);
  // Writes `length` characters (-1: up to the terminator); returns `length`.
  virtual int Print(const char* text, int length);
  virtual smp_io& flush(smp_io& stream);
  virtual smp_io& flush();

  // The writer, for code that redirects the console for a while: it puts
  // its own writer in and the previous one back; neither is destroyed here.
  // SetWriter returns once the calls of this stream on other threads that
  // may still be inside the writer taken out have left it, so that the
  // caller may destroy it; from inside a call of this stream on the same
  // thread it returns at once (that call may be inside the writer itself).
  _smp_io* GetWriter() const { return writer_.load(); }
  _smp_io* SetWriter(_smp_io* writer);
  // Puts `writer` in at once, without waiting for the calls inside the
  // writer taken out: for a switch that destroys neither writer and runs
  // where waiting for other threads could block it (the deadlock report,
  // under the detection lock).
  _smp_io* ExchangeWriter(_smp_io* writer) { return writer_.exchange(writer); }
  // Puts `writer` in and destroys the previous one once the calls of this
  // stream that may still be inside it have returned (not to be called
  // from inside one of them).
  void ReplaceWriter(_smp_io* writer);

 private:
  class Call;

  smp_io(const smp_io&) = delete;
  smp_io& operator=(const smp_io&) = delete;

  // Returns once every call of this stream that began before it has ended.
  void AwaitCallsInFlight() const;

  std::atomic<_smp_io*> writer_;
  // The calls inside the writer, counted in the era in which they began;
  // waiting for an era to empty moves new calls to the other one.
  mutable std::atomic<int> era_{0};
  mutable std::atomic<int> inFlight_[2] = {};
  mutable std::mutex retiring_;  // one waiter at a time
};

// Manipulators: "\n" and a flush; " --> "; "unknown error".
smp_io& endl(smp_io& stream);
smp_io& ARROW(smp_io& stream);
smp_io& UNKNOWN_ERROR(smp_io& stream);

// The process console; null until the runtime starts.
smp_io* GetConsole();
// Installs `console` when it is not null; returns the previous console
// (with null only the current one). A console handed back is the caller's.
smp_io* Console(smp_io* console);
// Takes the process console out, leaving none; the console handed back is
// the caller's (a scope that installed one of its own puts "none" back).
smp_io* TakeConsole();

#endif
