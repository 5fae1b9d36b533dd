// The output stream over a C stream: every write is one fprintf with the
// value's fixed format. A pointer prints as "0x%lx" over all its bits, and a
// null text prints as "(null)", as the Windows C run-time library does.
#include "zrstream.h"

#include <cstdarg>
#include <cstdint>

ZrOutStreamStub::~ZrOutStreamStub() = default;

ZrOutStreamStub& endl(ZrOutStreamStub& stream) { return stream.EndLine(); }

ZrOutStreamStub& flush(ZrOutStreamStub& stream) { return stream.Flush(); }

ZrOutStreamFILE::~ZrOutStreamFILE() { stream_ = nullptr; }

ZrOutStreamStub& ZrOutStreamFILE::Write(const char* format, ...) {
  if (stream_ == nullptr) return *this;
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stream_, format, arguments);
  va_end(arguments);
  return *this;
}

ZrOutStreamStub& ZrOutStreamFILE::operator<<(const void* value) {
  return Write("0x%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(value)));
}
ZrOutStreamStub& ZrOutStreamFILE::operator<<(char value) { return Write("%c", value); }
ZrOutStreamStub& ZrOutStreamFILE::operator<<(double value) { return Write("%lf", value); }
ZrOutStreamStub& ZrOutStreamFILE::operator<<(float value) {
  return Write("%f", static_cast<double>(value));
}
ZrOutStreamStub& ZrOutStreamFILE::operator<<(unsigned long value) { return Write("%lu", value); }
ZrOutStreamStub& ZrOutStreamFILE::operator<<(unsigned short value) { return Write("%u", value); }
ZrOutStreamStub& ZrOutStreamFILE::operator<<(unsigned int value) { return Write("%u", value); }
ZrOutStreamStub& ZrOutStreamFILE::operator<<(long value) { return Write("%ld", value); }
ZrOutStreamStub& ZrOutStreamFILE::operator<<(short value) { return Write("%d", value); }
ZrOutStreamStub& ZrOutStreamFILE::operator<<(int value) { return Write("%d", value); }
ZrOutStreamStub& ZrOutStreamFILE::operator<<(const char* text) {
  return Write("%s", text != nullptr ? text : "(null)");
}
ZrOutStreamStub& ZrOutStreamFILE::EndLine() { return Write("\n"); }

ZrOutStreamStub& ZrOutStreamFILE::Flush() {
  if (stream_ != nullptr) std::fflush(stream_);
  return *this;
}
