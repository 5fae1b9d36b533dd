// The query language's console and its default sink.
#include "zroqlconsole.h"

#include <cstdarg>
#include <cstdio>

#include "zrport.h"

// Sends text to a replaceable sink; the default sink writes to the debug output and to stderr.
// ZrOqlConsole checks Writes() before it calls the sink, and its output methods return the console
// so that calls chain.
_ZrOqlConsole::~_ZrOqlConsole() = default;

void _ZrOqlConsole::write(const char* text) {
  if (text == nullptr) return;
  zrport::DebugOutput(text);
  std::fputs(text, stderr);
}

void _ZrOqlConsole::terminateLine() { write("\r\n"); }

void _ZrOqlConsole::flush() {}

ZrOqlConsole::ZrOqlConsole() : implementation_(nullptr) {}

ZrOqlConsole::ZrOqlConsole(_ZrOqlConsole* implementation) : implementation_(implementation) {}

ZrOqlConsole::~ZrOqlConsole() = default;

// The previous sink is returned, not deleted, so the caller can put it back or dispose of it.
_ZrOqlConsole* ZrOqlConsole::setImplementation(_ZrOqlConsole* implementation) {
  _ZrOqlConsole* previous = implementation_;
  implementation_ = implementation;
  return previous;
}

ZrOqlConsole& ZrOqlConsole::operator<<(const char* text) {
  if (Writes() && text != nullptr) implementation_->write(text);
  return *this;
}

ZrOqlConsole& ZrOqlConsole::operator<<(long value) { return printf("%ld", value); }

ZrOqlConsole& ZrOqlConsole::printf(const char* format, ...) {
  if (!Writes() || format == nullptr) return *this;
  char text[kMaxFormatted + 1];
  va_list arguments;
  va_start(arguments, format);
  int length = std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  // A negative length is a formatting failure and prints nothing; text longer than kMaxFormatted
  // is cut to that many characters and still written.
  if (length < 0) return *this;
  implementation_->write(text);
  return *this;
}

ZrOqlConsole& ZrOqlConsole::terminateLine() {
  if (Writes()) implementation_->terminateLine();
  return *this;
}

ZrOqlConsole& ZrOqlConsole::flush() {
  if (Writes()) implementation_->flush();
  return *this;
}

// Just bit 0 changes; the other flag bits survive.
void ZrOqlConsole::SetOutput(bool on) {
  if (on)
    flags_ |= 1;
  else
    flags_ &= static_cast<uint16_t>(~1u);
}

ZrOqlConsole& endl(ZrOqlConsole& console) {
  console.terminateLine();
  console.flush();
  return console;
}
