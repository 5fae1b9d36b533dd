// The output stream of the query language: results, error lists and debug
// trees are formatted here and handed to a replaceable sink. The default
// sink copies each text to the debugger channel and writes it unchanged to
// standard error; an application installs its own sink to redirect output.
#ifndef ZROQLCONSOLE_H
#define ZROQLCONSOLE_H

#include <cstdint>

// The sink. Slot order: destructor, write, terminateLine, flush.
class _ZrOqlConsole {
 public:
  _ZrOqlConsole() = default;
  virtual ~_ZrOqlConsole();
  // A null text writes nothing; otherwise debugger channel and standard
  // error, unchanged.
  virtual void write(const char* text);
  // write("\r\n").
  virtual void terminateLine();
  virtual void flush();
};

class ZrOqlConsole {
 public:
  // Formatted output is cut to this many characters.
  static const int kMaxFormatted = 255;

  // No sink; output on.
  ZrOqlConsole();
  // The sink is not owned; output on.
  explicit ZrOqlConsole(_ZrOqlConsole* implementation);
  // Never deletes the sink: its creator does.
  virtual ~ZrOqlConsole();

  // Installs the sink and returns the previous one, which the caller owns.
  _ZrOqlConsole* setImplementation(_ZrOqlConsole* implementation);

  // Every output operation does nothing without a sink or with output off.
  ZrOqlConsole& operator<<(const char* text);
  ZrOqlConsole& operator<<(long value);
  ZrOqlConsole& printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  ZrOqlConsole& terminateLine();
  ZrOqlConsole& flush();

  // The output switch (bit 0 of the flags).
  void SetOutput(bool on);
  bool IsOutputOn() const { return (flags_ & 1) != 0; }

 private:
  ZrOqlConsole(const ZrOqlConsole&) = delete;
  ZrOqlConsole& operator=(const ZrOqlConsole&) = delete;

  bool Writes() const { return implementation_ != nullptr && IsOutputOn(); }

  _ZrOqlConsole* implementation_;  // not owned
  uint16_t flags_ = 1;
  [[maybe_unused]] uint16_t reserved_ = 0;  // not used
};

// terminateLine, then flush; returns the console.
ZrOqlConsole& endl(ZrOqlConsole& console);

#endif
