// The abstract output stream that dumps and diagnostic listings write to,
// its implementation over a C stream, and the manipulators endl and flush.
// The virtual operations keep their order: destructor, the eleven writes
// (pointer first, text last), end of line, flush.
#ifndef ZRSTREAM_H
#define ZRSTREAM_H

#include <cstdio>

class ZrOutStreamStub {
 public:
  using Manipulator = ZrOutStreamStub& (*)(ZrOutStreamStub&);

  virtual ~ZrOutStreamStub();
  // A pointer-sized value, "0x%lx" at the pointer's full width.
  virtual ZrOutStreamStub& operator<<(const void* value) = 0;
  virtual ZrOutStreamStub& operator<<(char value) = 0;
  virtual ZrOutStreamStub& operator<<(double value) = 0;
  virtual ZrOutStreamStub& operator<<(float value) = 0;
  // The native long types, beside int and unsigned int.
  virtual ZrOutStreamStub& operator<<(unsigned long value) = 0;
  virtual ZrOutStreamStub& operator<<(unsigned short value) = 0;
  virtual ZrOutStreamStub& operator<<(unsigned int value) = 0;
  virtual ZrOutStreamStub& operator<<(long value) = 0;
  virtual ZrOutStreamStub& operator<<(short value) = 0;
  virtual ZrOutStreamStub& operator<<(int value) = 0;
  virtual ZrOutStreamStub& operator<<(const char* text) = 0;
  virtual ZrOutStreamStub& EndLine() = 0;
  virtual ZrOutStreamStub& Flush() = 0;

  // Applies a manipulator (endl, flush) and returns its result.
  ZrOutStreamStub& operator<<(Manipulator manipulator) { return manipulator(*this); }
};

ZrOutStreamStub& endl(ZrOutStreamStub& stream);
ZrOutStreamStub& flush(ZrOutStreamStub& stream);

// Writes to a C stream that it does not own.
class ZrOutStreamFILE : public ZrOutStreamStub {
 public:
  explicit ZrOutStreamFILE(FILE* stream) : stream_(stream) {}
  ~ZrOutStreamFILE() override;

  using ZrOutStreamStub::operator<<;
  ZrOutStreamStub& operator<<(const void* value) override;
  ZrOutStreamStub& operator<<(char value) override;
  ZrOutStreamStub& operator<<(double value) override;
  ZrOutStreamStub& operator<<(float value) override;
  ZrOutStreamStub& operator<<(unsigned long value) override;
  ZrOutStreamStub& operator<<(unsigned short value) override;
  ZrOutStreamStub& operator<<(unsigned int value) override;
  ZrOutStreamStub& operator<<(long value) override;
  ZrOutStreamStub& operator<<(short value) override;
  ZrOutStreamStub& operator<<(int value) override;
  ZrOutStreamStub& operator<<(const char* text) override;
  ZrOutStreamStub& EndLine() override;
  ZrOutStreamStub& Flush() override;

 private:
  // Writes one formatted value; nothing once the stream is unbound.
  ZrOutStreamStub& Write(const char* format, ...) __attribute__((format(printf, 2, 3)));

  FILE* stream_;
};

#endif
