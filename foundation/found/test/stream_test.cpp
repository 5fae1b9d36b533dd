// The output stream over a C stream: each overload's format, the
// manipulators, and the unbinding on destruction.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "zrstream.h"

namespace {

// Runs `write` on a stream over an in-memory C stream and returns the text.
std::string Written(const std::function<void(ZrOutStreamStub&)>& write) {
  // open_memstream stores the buffer address and length through these two variables, but they only
  // become valid after a flush or close, so nothing reads them before fclose below.
  char* buffer = nullptr;
  size_t size = 0;
  FILE* memory = open_memstream(&buffer, &size);
  if (memory == nullptr) return "<no stream>";
  {
    // The inner scope destroys the stream object while the C stream is still open, so its
    // destructor runs before fclose and the text returned also covers whatever destruction does.
    ZrOutStreamFILE stream(memory);
    write(stream);
  }
  std::fclose(memory);
  // Building the string from pointer and size keeps null bytes a write may have produced. The
  // buffer comes from malloc, so it is copied first and then freed here.
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

// Each row uses a value at or near the limit of its type, so a narrower conversion would show in
// the text. In the int row, minus binds tighter than <<, so -2147483647 - 1 is one int,
// -2147483648; written as a single literal it would be a long and pick another overload. The "a %d
// b" row shows that text is not taken as a format.
TEST(OutStreamFILE, EachOverloadWritesItsFormat) {
  struct Case {
    const char* name;
    std::function<void(ZrOutStreamStub&)> write;
    std::string expected;
  } cases[] = {
      {"char", [](ZrOutStreamStub& s) { s << 'x'; }, "x"},
      {"double", [](ZrOutStreamStub& s) { s << 2.5; }, "2.500000"},
      {"float", [](ZrOutStreamStub& s) { s << 0.25f; }, "0.250000"},
      {"unsigned long", [](ZrOutStreamStub& s) { s << 18446744073709551615ul; },
       "18446744073709551615"},
      {"unsigned short", [](ZrOutStreamStub& s) { s << static_cast<unsigned short>(65535); },
       "65535"},
      {"unsigned int", [](ZrOutStreamStub& s) { s << 4294967295u; }, "4294967295"},
      {"long", [](ZrOutStreamStub& s) { s << -9000000000l; }, "-9000000000"},
      {"short", [](ZrOutStreamStub& s) { s << static_cast<short>(-32768); }, "-32768"},
      {"int", [](ZrOutStreamStub& s) { s << -2147483647 - 1; }, "-2147483648"},
      {"text", [](ZrOutStreamStub& s) { s << "a %d b"; }, "a %d b"},
      {"null text", [](ZrOutStreamStub& s) { s << static_cast<const char*>(nullptr); },
       "(null)"},
      {"null pointer", [](ZrOutStreamStub& s) { s << static_cast<const void*>(nullptr); }, "0x0"},
      {"chained",
       [](ZrOutStreamStub& s) { s << "n=" << 3 << ' ' << 4u << endl << "x" << flush; },
       "n=3 4\nx"},
  };
  for (const Case& c : cases) EXPECT_EQ(Written(c.write), c.expected) << c.name;
}

TEST(OutStreamFILE, PointerPrintsAllItsBits) {
  // The value needs more than 32 bits: cut to its low half it would print as 0x78abcdef.
  const void* high = reinterpret_cast<const void*>(uintptr_t{0x7f12345678abcdefu});
  EXPECT_EQ(Written([&](ZrOutStreamStub& s) { s << high; }), "0x7f12345678abcdef");
  int local = 0;
  char expected[32];
  // The address of a local differs between runs, so the expected text is computed here, through an
  // unsigned long as wide as a pointer.
  std::snprintf(expected, sizeof expected, "0x%lx",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&local)));
  EXPECT_EQ(Written([&](ZrOutStreamStub& s) { s << static_cast<void*>(&local); }), expected);
}

TEST(OutStreamFILE, FlushReachesTheFileBeforeClose) {
  char* buffer = nullptr;
  size_t size = 0;
  FILE* memory = open_memstream(&buffer, &size);
  ASSERT_NE(memory, nullptr);
  ZrOutStreamFILE stream(memory);
  stream << "line" << endl;
  stream << flush;  // open_memstream updates buffer and size on fflush
  // This reads the buffer before fclose, so the text can only be there because the flush pushed it
  // through.
  EXPECT_EQ(std::string(buffer, size), "line\n");
  std::fclose(memory);
  std::free(buffer);
}

// A stream that records which operation each write reached, through the
// abstract interface only.
class RecordingStream : public ZrOutStreamStub {
 public:
  std::string log;
  using ZrOutStreamStub::operator<<;
  ZrOutStreamStub& operator<<(const void*) override { return Note("pointer"); }
  ZrOutStreamStub& operator<<(char) override { return Note("char"); }
  ZrOutStreamStub& operator<<(double) override { return Note("double"); }
  ZrOutStreamStub& operator<<(float) override { return Note("float"); }
  ZrOutStreamStub& operator<<(unsigned long) override { return Note("ulong"); }
  ZrOutStreamStub& operator<<(unsigned short) override { return Note("ushort"); }
  ZrOutStreamStub& operator<<(unsigned int) override { return Note("uint"); }
  ZrOutStreamStub& operator<<(long) override { return Note("long"); }
  ZrOutStreamStub& operator<<(short) override { return Note("short"); }
  ZrOutStreamStub& operator<<(int) override { return Note("int"); }
  ZrOutStreamStub& operator<<(const char*) override { return Note("text"); }
  ZrOutStreamStub& EndLine() override { return Note("endl"); }
  ZrOutStreamStub& Flush() override { return Note("flush"); }

 private:
  // Appends the name and a space, then returns the recorder itself, so the next << in a chain is
  // recorded too.
  ZrOutStreamStub& Note(const char* what) {
    log += what;
    log += ' ';
    return *this;
  }
};

TEST(OutStreamStub, FixedWidthTypesReachTheirNativeOverloads) {
  RecordingStream recording;
  // Calling through the base reference makes overload resolution see the abstract class's
  // operators; virtual dispatch then lands in the recorder.
  ZrOutStreamStub& stream = recording;
  int local = 0;
  // Where long has 64 bits, int64_t and uint64_t are long and unsigned long. &local is an int*,
  // which converts to const void*, while "t" prefers const char*.
  stream << int32_t{1} << uint32_t{1} << int64_t{1} << uint64_t{1} << int16_t{1}
         << uint16_t{1} << &local << "t" << endl << flush;
  EXPECT_EQ(recording.log, "int uint long ulong short ushort pointer text endl flush ");
}

}  // namespace
