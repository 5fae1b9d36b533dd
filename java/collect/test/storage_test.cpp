// The swap space's private directory: made under TMP (else TEMP) with mode
// 0700 and a fresh name per collector, named in the messages, and removed
// with everything in it when the swap space goes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "tempdir.h"
#include "zrapplication.h"
#include "zrjstorage.h"

namespace {

// Keeps the output lines instead of printing them.
class Recorder : public ZrApplicationOutput {
 public:
  int vPrompt(ZrConsole&, VERBOSE, const char* label, const char* text, va_list args) override {
    char line[1024];
    std::vsnprintf(line, sizeof line, text, args);
    lines.push_back(std::string(label != nullptr ? label : "") + ": " + line);
    return 0;
  }
  std::vector<std::string> lines;
};

class Env {
 public:
  Env(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~Env() {
    if (had_) {
      setenv(name_.c_str(), old_.c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_, old_;
  bool had_ = false;
};

}  // namespace

TEST(SwapSpace, PrivateDirectoryUnderTmpIsMadeAndRemoved) {
  TempDir tmp;
  Env useTmp("TMP", tmp.path().c_str());
  Recorder out;
  std::string directory;
  {
    ZrJStorage first(out);
    ZrJStorage second(out);  // a second collector beside it
    directory = first.GetDirectory();
    ASSERT_EQ(directory.rfind(tmp.path() + "/zrgc-", 0), 0u) << directory;
    EXPECT_NE(second.GetDirectory(), directory);
    struct stat info {};
    ASSERT_EQ(stat(directory.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(first.GetDatabaseName(), directory + "/gcbase");
    EXPECT_EQ(first.GetDictionaryName(), directory + "/gcschema");
    ASSERT_GE(out.lines.size(), 2u);
    EXPECT_EQ(out.lines[0],
              "Info: Using directory " + tmp.path() + " specified in environment variable TMP for temporary swap database.\n");
    EXPECT_EQ(out.lines[1], "Info: Creating swap space zarn://LOCAL/" + directory + "/gcbase\n");
    std::ofstream(directory + "/gcbase") << "leftover";
    // The swap records are not built yet: the first operation fails, sticky.
    ZrJStackFrame frame(4);
    first.SaveFrame(frame);
    EXPECT_EQ(first.GetStatus(), -2999);
    EXPECT_EQ(first.LoadPage(0), nullptr);
    EXPECT_EQ(second.GetStatus(), 0);
  }
  struct stat info {};
  EXPECT_NE(stat(directory.c_str(), &info), 0);
}

TEST(SwapSpace, TempIsUsedWithoutTmpAndTmpdirWithoutEither) {
  TempDir temp, tmpdir;
  Env noTmp("TMP", nullptr);
  {
    Env useTemp("TEMP", temp.path().c_str());
    Recorder out;
    ZrJStorage storage(out);
    EXPECT_EQ(storage.GetDirectory().rfind(temp.path() + "/zrgc-", 0), 0u);
    ASSERT_FALSE(out.lines.empty());
    EXPECT_NE(out.lines[0].find("in environment variable TEMP"), std::string::npos);
  }
  Env noTemp("TEMP", nullptr);
  Env useTmpdir("TMPDIR", tmpdir.path().c_str());
  Recorder out;
  ZrJStorage storage(out);
  EXPECT_EQ(storage.GetDirectory().rfind(tmpdir.path() + "/zrgc-", 0), 0u);
  ASSERT_EQ(out.lines.size(), 1u);  // no variable of the two named
  EXPECT_EQ(out.lines[0].rfind("Info: Creating swap space zarn://LOCAL/", 0), 0u);
}
