// The log writer: opening lines (truncated, appending with the separator),
// "no Logfile", "could not open", mode rules, text with "%", the closing
// line, the copy to standard error, and threads writing while a failing
// file is reopened.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "child.h"
#include "tempdir.h"
#include "zrlogcons.h"
#include "zrstring.h"

namespace {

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
    log.write("raw %n text", 3);
  }
  std::string text = ReadFile(path);
  const std::string opened = "LogFile : " + path + " opened (truncated) at ";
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
    EXPECT_NE(ReadFile(path).find("first second 50%"), std::string::npos);
  }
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
