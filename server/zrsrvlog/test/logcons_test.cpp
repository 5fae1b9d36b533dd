// The log writer: opening lines (truncated, appending with the separator),
// "no Logfile", "could not open", mode rules, text with "%", the closing
// line, the copy to standard error, the code set of each output, a file
// that can take no more, and threads writing while a failing file is
// reopened.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "capture.h"
#include "child.h"
#include "tempdir.h"
#include "zrconsole.h"
#include "zrlngcxt.h"
#include "zrlogcons.h"
#include "zrstring.h"

namespace {

// Checks the log writer by what ends up in its file and on standard error. The writers live in
// inner blocks because their destructor adds the closing line and closes the file; a test that
// wants the complete text reads it after the block. Mode bits are compared as plain numbers, with
// 1 for the file, 2 for standard error and 0x10 for appending.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

const std::string kSeparator = std::string(78, '-') + "\n";

}  // namespace

TEST(LogFileCons, OpenTruncatesThenAppendsWithTheSeparator) {
  TempDir dir;
  const std::string path = dir / "server.log";
  std::ofstream(path) << "old text\n";
  {
    ZrLogFileCons log(1);
    log.Open(path.c_str());
    EXPECT_EQ(log.Mode() & ZrLogFileCons::kFile, ZrLogFileCons::kFile);
    log.write(ZrString("100% sure %d %s\n"));
    // The length cuts the text after "raw", so the "%n" never reaches the file.
    log.write("raw %n text", 3);
  }
  std::string text = ReadFile(path);
  const std::string opened = "LogFile : " + path + " opened (truncated) at ";
  // rfind with position 0 matches only at the very start, which shows that the old content is
  // gone.
  EXPECT_EQ(text.rfind(opened, 0), 0u) << text;
  EXPECT_EQ(text.find("old text"), std::string::npos);
  EXPECT_NE(text.find("\n100% sure %d %s\nraw"), std::string::npos) << text;
  EXPECT_NE(text.find("LogFile : " + path + " closed at "), std::string::npos) << text;
  {
    ZrLogFileCons log(1);
    log.SetAppend(true);
    log.Open(path.c_str());
  }
  text = ReadFile(path);
  const size_t separator = text.find(kSeparator + "LogFile : " + path + " opened (appending) at ");
  ASSERT_NE(separator, std::string::npos) << text;
  // The first session's opening line still heads the file, so the second one really appended.
  EXPECT_EQ(text.rfind(opened, 0), 0u);
}

TEST(LogFileCons, ModesAndFailedOpens) {
  TempDir dir;
  struct Case {
    uint16_t mode;
    const char* path;  // "" none, "@" a file of the directory, else as given
    uint16_t after;
    const char* stderrText;
  } cases[] = {
      {0, "", 2, "no Logfile\n"},
      {1, "", 0, ""},
      {2, "", 2, "no Logfile\n"},
      {3, "@", 3, "opened (truncated)"},
      {3, "/nonexistent-dir/x.log", 2, "could not open /nonexistent-dir/x.log\n"},
      // A writer of the file alone still says why it has none.
      {1, "/nonexistent-dir/x.log", 0, "could not open /nonexistent-dir/x.log\n"},
      {0x12, "@", 0x13, "opened (appending)"},
  };
  for (const Case& c : cases) {
    const std::string path = std::string(c.path) == "@" ? dir / "m.log" : c.path;
    testing::internal::CaptureStderr();
    std::string err;
    {
      ZrLogFileCons log(c.mode);
      EXPECT_EQ(log.Mode() & ZrLogFileCons::kFile, 0) << c.mode;
      log.Open(path.c_str());
      EXPECT_EQ(log.Mode(), c.after) << c.mode << " " << path;
      log.flush();
      err = testing::internal::GetCapturedStderr();
    }
    if (*c.stderrText == '\0') {
      EXPECT_EQ(err, "") << c.mode;
    } else {
      EXPECT_NE(err.find(c.stderrText), std::string::npos) << c.mode << ": " << err;
    }
  }
}

// A string goes to the file in the native code set, to standard error in
// the console code set and to the debugger output in code set 1, whatever
// code set it holds; a 16-bit string arrives whole.
TEST(LogFileCons, StringsInTheCodeSetOfEachOutput) {
  TempDir dir;
  const std::string path = dir / "cs.log";
  const unsigned char console = ZrLanguageContext::GetConsoleCodeSet();
  ZrLanguageContext::QueryCodeSet(5);
  ZrLanguageContext::SetConsoleCodeSet(5);  // OS/2: e acute is 0x82
  ASSERT_EQ(ZrLanguageContext::GetConsoleCodeSet(), 5);
  const unsigned short wide[] = {'A', 0xE9, 'B', '\n', 0};  // Unicode
  ZrString latin("C\xE9" "D\n");                             // ISO8859_1
  std::string err, debugged;
  {
    DebugCapture debug;
    testing::internal::CaptureStderr();
    {
      ZrLogFileCons log(ZrLogFileCons::kStdErr | ZrLogFileCons::kDebugger);
      log.Open(path.c_str());
      log.write(ZrString(wide));
      log.write(latin);
    }
    err = testing::internal::GetCapturedStderr();
    for (const std::string& text : debug.texts) debugged += text;
  }
  ZrLanguageContext::SetConsoleCodeSet(console);
  EXPECT_NE(ReadFile(path).find("\nA\xE9" "B\nC\xE9" "D\n"), std::string::npos) << ReadFile(path);
  EXPECT_NE(err.find("\nA\x82" "B\nC\x82" "D\n"), std::string::npos) << err;
  EXPECT_NE(debugged.find("\nA\xE9" "B\nC\xE9" "D\n"), std::string::npos) << debugged;
}

TEST(LogFileCons, RedirectForwardsTheConsoleText) {
  TempDir dir;
  const std::string path = dir / "r.log";
  {
    ZrLogFileCons log(1);
    log.Open(path.c_str());
    ZrConsoleRedirect redirect(&log);
    redirect.writeOutput(ZrString("first "));
    redirect.writeOutput("second 50%", -1);
    redirect.flush();
    // The log is still open here, so the short text is visible only because flush passed on to the
    // writer.
    EXPECT_NE(ReadFile(path).find("first second 50%"), std::string::npos);
  }
}

// A log file that can take no more (here the process's file size limit; a
// full disk or quota alike) fails a write twice: the writer empties it and
// goes on, so the text after the failure reaches the file. The work runs
// in a child, which alone has the limit.
TEST(LogFileCons, AFileThatCanTakeNoMoreIsEmptiedAndWrittenOn) {
  TempDir dir;
  const std::string path = dir / "full.log";
  const std::string out = InChild([&path] {
    std::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit = {64 * 1024, 64 * 1024};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("<no limit>");
    ZrLogFileCons log(1);
    log.Open(path.c_str());
    const std::string line(99, 'x');
    for (int i = 0; i < 1000; ++i) log.write(ZrString((line + "\n").c_str()));  // 100 kB
    log.write(ZrString("the last line\n"));
    return std::string((log.Mode() & ZrLogFileCons::kFile) != 0 ? "file" : "none");
  });
  EXPECT_EQ(out, "file");
  const std::string text = ReadFile(path);
  EXPECT_NE(text.find("\nthe last line\nLogFile : " + path + " closed at "), std::string::npos)
      << text.size() << " bytes";
  EXPECT_LT(text.size(), 64u * 1024u);
}

// The same file written as the servers' console texts reach it: plain
// texts, each line flushed (as a line end does). A flush that fails on the
// file just opened again for appending shows that it can take no more:
// the file is emptied and the text after the failure reaches it. A file
// that takes bytes again after one failed flush (here the limit raised) is
// appended to and keeps what it held.
TEST(LogFileCons, AFullFileWrittenWithFlushedTextsIsEmptiedAndWrittenOn) {
  for (const bool roomAgain : {false, true}) {
    TempDir dir;
    const std::string path = dir / "full.log";
    const std::string out = InChild([&path, roomAgain] {
      std::signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit = {64 * 1024, 256 * 1024};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("<no limit>");
      ZrLogFileCons log(1);
      log.Open(path.c_str());
      const std::string line(99, 'x');
      for (int i = 0; i < 1000; ++i) {  // 100 kB
        log.write(line.c_str(), -1);
        log.terminateLine();
        log.flush();
        struct stat info;
        if (roomAgain && limit.rlim_cur != limit.rlim_max && ::stat(path.c_str(), &info) == 0 &&
            info.st_size >= 64 * 1024) {  // the flush that filled the file failed
          limit.rlim_cur = limit.rlim_max;
          if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("<no room>");
        }
      }
      log.write("the last line", -1);
      log.terminateLine();
      log.flush();
      return std::string((log.Mode() & ZrLogFileCons::kFile) != 0 ? "file" : "none");
    });
    EXPECT_EQ(out, "file") << roomAgain;
    const std::string text = ReadFile(path);
    EXPECT_NE(text.find("\nthe last line\nLogFile : " + path + " closed at "), std::string::npos)
        << roomAgain << ": " << text.size() << " bytes";
    if (roomAgain) {
      EXPECT_EQ(text.rfind("LogFile : " + path + " opened (truncated) at ", 0), 0u) << text.substr(0, 100);
      EXPECT_GT(text.size(), 64u * 1024u);
    } else {
      EXPECT_LT(text.size(), 64u * 1024u);
    }
  }
}

// A server ends its redirect of the process console: the console has its
// previous writer back and the log its closing line; a thread that took the
// redirect from the console just before still writes through it, its text
// reaching the log's debugger output but no longer the file. The redirect
// and the log are made as the servers make them, in a child.
TEST(LogFileCons, AnEndedRedirectStillServesAThreadThatTookIt) {
  TempDir dir;
  const std::string path = dir / "e.log";
  const std::string out = InChild([&] {
    struct Kept : _smp_io {
      void writeOutput(const char* text, int length) override {
        if (text != nullptr) texts.append(text, length < 0 ? std::strlen(text) : static_cast<size_t>(length));
      }
      std::string texts;
    };
    auto* before = new Kept;
    smp_io* console = new smp_io(before);
    delete Console(console);
    DebugCapture debug;
    auto* log = new ZrLogFileCons(ZrLogFileCons::kDebugger);
    log->Open(path.c_str());
    auto* redirect = new ZrConsoleRedirect(log);
    _smp_io* previous = console->SetWriter(redirect);
    *console << "served ";
    _smp_io* taken = console->GetWriter();
    ZrEndConsoleRedirect(redirect, previous, log);
    taken->writeOutput("late text", -1);
    taken->writeOutput(ZrString(" and more"));
    taken->flush();
    *console << "after";
    std::string debugged;
    for (const std::string& text : debug.texts) debugged += text;
    return std::string(console->GetWriter() == before ? "previous" : "other") + "|" + before->texts + "|" +
           debugged.substr(debugged.find("served "));
  });
  EXPECT_EQ(out, "previous|after|served late text and more");
  const std::string text = ReadFile(path);
  EXPECT_NE(text.find("\nserved LogFile : " + path + " closed at "), std::string::npos) << text;
  EXPECT_EQ(text.find("late text"), std::string::npos) << text;
}

// Client threads write and flush through the one writer; a file that fails
// every flush (/dev/full) is closed and opened again under the others'
// writes. The work runs in a child that an alarm ends should it hang.
TEST(LogFileCons, ThreadsWriteAndFlushWhileAFailingFileIsReopened) {
  const std::string out = InChild([] {
    ::alarm(60);
    ZrLogFileCons log(1);
    log.Open("/dev/full");
    if ((log.Mode() & ZrLogFileCons::kFile) == 0) return std::string("<no /dev/full>");
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&log, t] {
        for (int i = 0; i < 4000; ++i) {
          if (t % 2 == 0) log.write("console text of a client thread\n", -1);
          else log.write(ZrString("console text of another client thread\n"));
          log.flush();
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    return std::string((log.Mode() & ZrLogFileCons::kFile) != 0 ? "file" : "none");
  });
  EXPECT_EQ(out, "file");
}
