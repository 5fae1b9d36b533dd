// The console stream: the texts and lengths of its operators and
// manipulators, the process console slot, and the default writer's
// configuration, per-thread buffers, debugger channel and log file (in
// children whose standard output goes to a file).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "capture.h"
#include "capturewriter.h"
#include "childprocess.h"
#include "ownprocess.h"
#include "tempdir.h"
#include "testconfig.h"
#include "zrconsole.h"
#include "zrcontext.h"

namespace {

// Checks the console stream at two levels. The stream and slot tests run in the test process and
// look at the pieces a CaptureWriter recorded. The default writer's tests run their body in a
// child with standard output redirected to a file, publish a configuration before or after the
// first output, and let the parent compare the files left behind. What exists only in the child's
// memory, such as debugger texts, comes back through the ChildReport.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Sends the child's standard output into `path`.
void RedirectStandardOutput(const std::string& path) {
  int handle = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Descriptor 1 now refers to the file and keeps it open, so the first handle can be closed.
  dup2(handle, STDOUT_FILENO);
  close(handle);
}

// Any ZrString reference will do: the default writer never looks inside.
const ZrString& SomeString() {
  static char bytes[16];
  return *reinterpret_cast<const ZrString*>(bytes);
}

// Numbers, characters and manipulators arrive with their exact length, C strings and ZrString with
// -1. Pointers are padded to eight upper-case hex digits and grow beyond that when needed. 1e30
// has 31 digits before its point, of which the first 20 remain, while LONG_MIN fills the 20
// characters exactly.
TEST(ConsoleStream, OperatorsWriteTheirTextWithTheExactLength) {
  auto* writer = new CaptureWriter;
  smp_io stream(writer);
  struct Case {
    std::function<void()> write;
    std::string text;
    int length;
  } cases[] = {
      {[&] { stream << 42; }, "42", 2},
      {[&] { stream << 4000000000u; }, "4000000000", 10},
      {[&] { stream << static_cast<short>(-1); }, "-1", 2},
      {[&] { stream << static_cast<unsigned short>(65535); }, "65535", 5},
      {[&] { stream << LONG_MIN; }, "-9223372036854775808", 20},
      {[&] { stream << ULONG_MAX; }, "18446744073709551615", 20},
      {[&] { stream << 1.5f; }, "1.500000", 8},
      {[&] { stream << -2.25; }, "-2.250000", 9},
      {[&] { stream << 1e30; }, "10000000000000000198", 20},  // cut to 20 characters
      {[&] { stream << reinterpret_cast<void*>(0x1234); }, "00001234", 8},
      {[&] { stream << static_cast<void*>(nullptr); }, "00000000", 8},
      {[&] { stream << reinterpret_cast<void*>(0x7F0012345678); }, "7F0012345678", 12},
      {[&] { stream << 'x'; }, "x", 1},
      {[&] { stream << "text"; }, "text", -1},
      {[&] { stream << ARROW; }, " --> ", 5},
      {[&] { stream << UNKNOWN_ERROR; }, "unknown error", 13},
      {[&] { stream << SomeString(); }, "<string>", -1},
  };
  for (const Case& c : cases) {
    writer->Clear();
    c.write();
    // Each operator has to make exactly one write; the assertion also stops the test before
    // element 0 of an empty list is read.
    ASSERT_EQ(writer->Pieces().size(), 1u) << c.text;
    EXPECT_EQ(writer->Pieces()[0].text, c.text);
    EXPECT_EQ(writer->Pieces()[0].length, c.length) << c.text;
  }
  EXPECT_EQ(writer->Flushes(), 0);
}

// The end of line is a write of its own, of length 1, followed by one flush; the two explicit
// flushes bring the count to 3.
TEST(ConsoleStream, EndOfLineAndFlushReachTheWriter) {
  auto* writer = new CaptureWriter;
  smp_io stream(writer);
  stream << "a" << endl;
  EXPECT_EQ(writer->Text(), "a\n");
  EXPECT_EQ(writer->Pieces().back().length, 1);
  EXPECT_EQ(writer->Flushes(), 1);
  stream.flush();
  stream.flush(stream);
  EXPECT_EQ(writer->Flushes(), 3);
  EXPECT_EQ(stream.Print("abcdef", 3), 3);
  EXPECT_EQ(writer->Text(), "a\nabc");
}

TEST(ConsoleStream, WriterCanBeExchangedAndPutBack) {
  auto* first = new CaptureWriter;
  smp_io stream(first);
  CaptureWriter second;
  EXPECT_EQ(stream.SetWriter(&second), first);
  stream << "to second";
  // The second writer is a local that is destroyed before the stream, so it has to be out of the
  // stream by then.
  EXPECT_EQ(stream.SetWriter(first), &second);
  stream << "to first";
  EXPECT_EQ(second.Text(), "to second");
  EXPECT_EQ(first->Text(), "to first");
}

// Needs an empty slot at the start and leaves it empty at the end. Console hands the replaced
// stream back to the caller, TakeConsole hands over the current one without a successor, and
// ZrDestroyProcessConsole empties the slot.
TEST(ProcessConsole, InstalledByConsoleAndReturnedByGetConsole) {
  EXPECT_EQ(GetConsole(), nullptr);
  EXPECT_EQ(Console(nullptr), nullptr);
  auto* first = new smp_io(new CaptureWriter);
  auto* second = new smp_io(new CaptureWriter);
  EXPECT_EQ(Console(first), nullptr);
  EXPECT_EQ(Console(nullptr), first);  // null only returns the current one
  EXPECT_EQ(GetConsole(), first);
  EXPECT_EQ(Console(second), first);
  EXPECT_EQ(GetConsole(), second);
  delete first;  // handed back: the caller's
  EXPECT_EQ(TakeConsole(), second);  // taken out whole, none left
  EXPECT_EQ(GetConsole(), nullptr);
  // Put back so that ZrDestroyProcessConsole has a stream to remove.
  EXPECT_EQ(Console(second), nullptr);
  ZrDestroyProcessConsole();
  EXPECT_EQ(GetConsole(), nullptr);
  smp_io* made = ZrMakeProcessConsole();
  EXPECT_NE(made, nullptr);
  EXPECT_EQ(GetConsole(), made);
  ZrDestroyProcessConsole();
}

// What a lingering writer's printing thread saw; kept outside the writer,
// whose memory goes with it.
struct LingerFlags {
  std::atomic<bool> inside{false};
  std::atomic<bool> destroyed{false};
  std::atomic<bool> usedDestroyed{false};
};

// A writer that a printing thread stays inside until the writer has been
// destroyed (at most for a fifth of a second), noting whether it was.
class LingeringWriter : public _smp_io {
 public:
  explicit LingeringWriter(LingerFlags& flags) : flags_(flags) {}
  ~LingeringWriter() override { flags_.destroyed = true; }
  void writeOutput(const char*, int) override {
    LingerFlags& flags = flags_;
    flags.inside = true;
    for (int i = 0; i < 200 && !flags.destroyed.load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (flags.destroyed.load()) flags.usedDestroyed = true;
  }

 private:
  LingerFlags& flags_;
};

// A writer taken out of a stream, when the runtime starts (the kernel puts
// its own in) or stops (the process console goes), or by a caller that
// switched it out and destroys it, is destroyed only after the thread
// printing through it has left it. (A switch returned at once, and the
// caller destroyed the writer under the printing thread.)
TEST(ProcessConsole, AWriterIsDestroyedOnlyAfterThePrintingThreadLeftIt) {
  struct Case {
    const char* what;
    std::function<void(LingerFlags&)> start;  // a stream over the writer
    std::function<void()> print;
    std::function<void()> end;  // takes the writer out
  };
  std::unique_ptr<smp_io> stream;
  const Case cases[] = {
      {"a writer replaced",
       [&](LingerFlags& flags) { stream.reset(new smp_io(new LingeringWriter(flags))); },
       [&] { *stream << "printed"; }, [&] { stream->ReplaceWriter(new CaptureWriter); }},
      {"a writer switched out and destroyed by the caller",
       [&](LingerFlags& flags) { stream.reset(new smp_io(new LingeringWriter(flags))); },
       [&] { *stream << "printed"; }, [&] { delete stream->SetWriter(new CaptureWriter); }},
      {"the process console destroyed",
       [](LingerFlags& flags) { delete Console(new smp_io(new LingeringWriter(flags))); },
       [] { *GetConsole() << "printed"; }, [] { ZrDestroyProcessConsole(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LingerFlags flags;
    c.start(flags);
    std::thread printer(c.print);
    while (!flags.inside.load()) std::this_thread::yield();
    c.end();
    printer.join();
    EXPECT_TRUE(flags.destroyed.load());
    EXPECT_FALSE(flags.usedDestroyed.load());
  }
  EXPECT_EQ(GetConsole(), nullptr);
}

// A writer that, inside its call, switches the stream to another writer,
// prints there and puts itself back, as a report made from inside a console
// call does: the switches do not wait for that call, the thread's own.
class SwitchingWriter : public CaptureWriter {
 public:
  SwitchingWriter(smp_io*& stream, CaptureWriter& other) : stream_(stream), other_(other) {}
  void writeOutput(const char* text, int length) override {
    _smp_io* mine = stream_->SetWriter(&other_);
    stream_->Print("inner", -1);
    stream_->SetWriter(mine);
    CaptureWriter::writeOutput(text, length);
  }

 private:
  smp_io*& stream_;
  CaptureWriter& other_;
};

TEST(ConsoleStream, AWriterSwitchedFromInsideACallOfTheSameThreadReturnsAtOnce) {
  CaptureWriter other;
  smp_io* stream = nullptr;
  auto* switching = new SwitchingWriter(stream, other);
  stream = new smp_io(switching);
  std::atomic<bool> done{false};
  std::thread printer([&] {
    *stream << "outer";
    done = true;
  });
  for (int i = 0; i < 10000 && !done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!done.load()) {
    printer.detach();  // blocked for good
    FAIL() << "the switch waits for its own call";
  }
  printer.join();
  EXPECT_EQ(other.Text(), "inner");
  EXPECT_EQ(switching->Text(), "outer");
  EXPECT_EQ(stream->GetWriter(), switching);
  delete stream;
}

// ---- The default writer, each case in a fresh process of its own (the
// writer reads its key once per process), and there in a child.

struct WriterFiles {
  // Declared first because the two paths below are built from it, and members are initialised in
  // this order.
  TempDir dir;
  std::string out = dir / "stdout.txt";
  std::string log = dir / "console.log";
};

TEST(DefaultWriter, WorkerBufferKeeps1024CharactersTheLogFileAll) {
  IN_OWN_PROCESS();
  // Made before the fork and owned by the parent: the child leaves by _exit without destroying it,
  // so the files can still be read afterwards.
  WriterFiles files;
  ChildReport report = RunInChild([&] {
    RedirectStandardOutput(files.out);
    TestConfig config;
    config.Set("debug", "ZARNConsole", "5").Set("debug", "logFile", files.log);
    PublishedConfig published(&config);
    smp_io console;
    console << "main\n";  // configures; this thread existed before: written at once
    std::thread worker([&] {
      std::string block(100, 'w');
      // Fifteen blocks make 1500 characters. The buffer takes ten whole blocks and 24 characters
      // of the eleventh, 1024 in all, and the rest is missing from standard output. The flush
      // empties the buffer, so "after" fits again.
      for (int i = 0; i < 15; ++i) console << block.c_str();
      console.flush();
      console << "after" << endl;
    });
    worker.join();
    console.flush();
    return ChildReport{{"done", "1"}};
  });
  EXPECT_EQ(report.count("failure"), 0u) << report["failure"];
  EXPECT_EQ(ReadFile(files.out), "main\n" + std::string(1024, 'w') + "after\n");
  EXPECT_EQ(ReadFile(files.log), "main\n" + std::string(1500, 'w') + "after\n");
}

TEST(DefaultWriter, NothingIsWrittenWhenNoConfigurationWasPublishedAtFirst) {
  IN_OWN_PROCESS();
  WriterFiles files;
  ChildReport report = RunInChild([&] {
    RedirectStandardOutput(files.out);
    DebugCapture debugger;
    smp_io console;
    console << "before" << endl;  // no configuration: the mode is 0 for good
    TestConfig config;
    config.Set("debug", "ZARNConsole", "7").Set("debug", "logFile", files.log);
    PublishedConfig published(&config);
    console << "after" << endl;
    // A second stream stays silent too, which shows that the mode belongs to the process and not
    // to the stream object.
    smp_io other;
    other << "other" << endl;
    return ChildReport{{"debugger", std::to_string(debugger.texts.size())}};
  });
  EXPECT_EQ(report["debugger"], "0");
  EXPECT_EQ(ReadFile(files.out), "");
  EXPECT_FALSE(std::ifstream(files.log).good());
}

TEST(DefaultWriter, MissingKeyMeansStandardOutputOnly) {
  IN_OWN_PROCESS();
  WriterFiles files;
  ChildReport report = RunInChild([&] {
    RedirectStandardOutput(files.out);
    DebugCapture debugger;
    TestConfig config;
    // A log file name alone does not turn the log on; the file is not even created.
    config.Set("debug", "logFile", files.log);
    PublishedConfig published(&config);
    smp_io console;
    console << "line" << endl;
    return ChildReport{{"debugger", std::to_string(debugger.texts.size())}};
  });
  EXPECT_EQ(report["debugger"], "0");
  EXPECT_EQ(ReadFile(files.out), "line\n");
  EXPECT_FALSE(std::ifstream(files.log).good());
}

TEST(DefaultWriter, UnopenableLogFileIsReportedAndOutputGoesToTheConsoleOnly) {
  IN_OWN_PROCESS();
  WriterFiles files;
  // The directory does not exist, so opening fails whatever rights the test runs with.
  std::string unopenable = files.dir / "missing/console.log";
  RunInChild([&] {
    RedirectStandardOutput(files.out);
    TestConfig config;
    config.Set("debug", "ZARNConsole", "5").Set("debug", "logFile", unopenable);
    PublishedConfig published(&config);
    smp_io console;
    console << "text" << endl;
    return ChildReport{};
  });
  // The complaint comes first because the log is opened on the first output, before that output is
  // written.
  EXPECT_EQ(ReadFile(files.out), "unable to open " + unopenable + " for writing\ntext\n");
}

TEST(DefaultWriter, DebuggerChannelGetsNoMoreThanTheGivenLength) {
  IN_OWN_PROCESS();
  ChildReport report = RunInChild([&] {
    DebugCapture debugger;
    TestConfig config;
    config.Set("debug", "ZARNConsole", "2");
    PublishedConfig published(&config);
    smp_io console;
    console << "whole";
    console.Print("partial text", 7);
    std::string texts;
    // The brackets show where each text begins and ends; joined plainly, a different split would
    // look the same.
    for (const std::string& text : debugger.texts) texts += "[" + text + "]";
    return ChildReport{{"texts", texts}};
  });
  EXPECT_EQ(report["texts"], "[whole][partial]");
}

TEST(DefaultWriter, StringsAreNotPrintedButComplainedAbout) {
  IN_OWN_PROCESS();
  WriterFiles files;
  RunInChild([&] {
    RedirectStandardOutput(files.out);
    TestConfig config;
    // The configuration is empty, so the missing key selects standard output, where the complaint
    // can be read.
    PublishedConfig published(&config);
    smp_io console;
    console << SomeString() << endl;
    return ChildReport{};
  });
  EXPECT_EQ(ReadFile(files.out), "ERROR: writeOutput(ZrString) not implemented\n");
}

TEST(DefaultWriter, LastWriterClosesTheLogAndForgetsStandardOutput) {
  IN_OWN_PROCESS();
  WriterFiles files;
  ChildReport report = RunInChild([&] {
    RedirectStandardOutput(files.out);
    DebugCapture debugger;
    TestConfig config;
    config.Set("debug", "ZARNConsole", "7").Set("debug", "logFile", files.log);
    PublishedConfig published(&config);
    {
      // The only writer at this point, so the end of this block closes the log.
      smp_io console;
      console << "first" << endl;
    }
    std::string logAfterClose = ReadFile(files.log);  // closed, hence complete
    smp_io later;
    later << "later" << endl;  // the debugger output alone is left
    std::string texts;
    for (const std::string& text : debugger.texts) texts += text;
    return ChildReport{{"log", logAfterClose}, {"debugger", texts}};
  });
  EXPECT_EQ(report["log"], "first\n");
  // Still only the first line: the later stream neither reopens the log nor writes to standard
  // output, although the configuration is still published.
  EXPECT_EQ(ReadFile(files.log), "first\n");
  EXPECT_EQ(ReadFile(files.out), "first\n");
  EXPECT_EQ(report["debugger"], "first\nlater\n");
}

}  // namespace
