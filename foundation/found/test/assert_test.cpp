// ZARN_assert by assertion mode, the fatal-error callback and the injected
// failures of TestHandler. Each test runs in a process of its own, since the
// mode is read once per process.
#include <gtest/gtest.h>

#include <csignal>

#include "capture.h"
#include "ownprocess.h"
#include "testconfig.h"
#include "zrassert.h"

namespace {

// Both start fresh in each test, because each one runs in its own process.
int callbackCalls = 0;
int callbackLine = 0;
void CountingCallback(const char*, const char*, int line) {
  ++callbackCalls;
  callbackLine = line;
}

// Mode 1 returns 0 to the caller, yet the fatal-error callback is still called, with the line of
// the assertion.
TEST(Assert, ModeOneIgnoresAndIsReadOnce) {
  IN_OWN_PROCESS();
  TestConfig config;
  config.Set("debug", "assertMode", "1");
  DefaultConfig(&config);
  EXPECT_EQ(SetFatalErrorCallback(CountingCallback), nullptr);
  EXPECT_EQ(GetFatalErrorCallback(), CountingCallback);
  EXPECT_EQ(ZARN_assert("x > 0", "src\\zrstring", 12), 0);
  EXPECT_EQ(callbackCalls, 1);
  EXPECT_EQ(callbackLine, 12);
  TestConfig later;
  // Mode 5 ends the process with SIGABRT, so had the mode been read again, the next call would not
  // return.
  later.Set("debug", "assertMode", "5");
  DefaultConfig(&later);
  EXPECT_EQ(ZARN_assert("y", "src\\zrstring", 13), 0);  // still mode 1
  EXPECT_EQ(callbackCalls, 2);
  DefaultConfig(nullptr);
  // Setting a callback returns the one it replaces, here the one installed at the start.
  EXPECT_EQ(SetFatalErrorCallback(nullptr), CountingCallback);
}

TEST(Assert, UnknownModesWriteTwoDebugTexts) {
  IN_OWN_PROCESS();
  // Each mode needs a child of its own, since the first assertion fixes the mode for the process.
  // The captured texts exist only in that child, so it checks them itself and reports the verdict
  // as its exit code.
  for (const char* mode : {"7", "-5"}) {
    EXPECT_EXIT(
        {
          TestConfig config;
          config.Set("debug", "assertMode", mode);
          DefaultConfig(&config);
          DebugCapture capture;
          int result = ZARN_assert("a == b", "src\\zrtest", 99);
          bool ok = result == 0 && capture.texts.size() == 2 &&
                    capture.texts[0] == "Korvex Runtime Debugging" &&
                    capture.texts[1] == "Assertion 'a == b' failed.\nFile 'src\\zrtest' \nLine 99 \n";
          _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << mode;
  }
}

TEST(Assert, ModeZeroWithoutConfigurationIsTheLibraryReport) {
  IN_OWN_PROCESS();
  // The report on the error output must contain the expression, which is what the pattern "never"
  // looks for.
  EXPECT_DEATH(ZARN_assert("never", "src\\zrtest", 5), "never");
}

TEST(Assert, ModesThatEndTheProcess) {
  IN_OWN_PROCESS();
  // Modes 2 and 3 leave with exit code 3. The _exit(0) behind the assertion is reached only if it
  // returns, and then fails the test.
  for (const char* mode : {"2", "3"}) {
    EXPECT_EXIT(
        {
          TestConfig config;
          config.Set("debug", "assertMode", mode);
          DefaultConfig(&config);
          ZARN_assert("gone", "src\\zrtest", 1);
          _exit(0);
        },
        ::testing::ExitedWithCode(3), "");
  }
  // Mode 5 dies by a signal and not by an exit code, so it needs a different check from the two
  // modes above.
  EXPECT_EXIT(
      {
        TestConfig config;
        config.Set("debug", "assertMode", "5");
        DefaultConfig(&config);
        ZARN_assert("gone", "src\\zrtest", 1);
        _exit(0);
      },
      ::testing::KilledBySignal(SIGABRT), "");
}

TEST(Assert, DebuggerBreakModeContinuesWithoutDebugger) {
  IN_OWN_PROCESS();
  TestConfig config;
  config.Set("debug", "assertMode", "4");
  PublishedConfig published(&config);
  EXPECT_EQ(ZARN_assert("x", "src\\zrtest", 2), 0);
}

// One process can cover several answers, because the mode is read once but the box is asked on
// every assertion.
TEST(Assert, MessageBoxModeContinuesOnOkAndAbortsOnAbort) {
  IN_OWN_PROCESS();
  TestConfig config;
  config.Set("debug", "assertMode", "6");
  PublishedConfig published(&config);
  zrport::SetMessageBoxEcho(false);
  EXPECT_EQ(ZARN_assert("x", "src\\zrtest", 3), 0);
  EXPECT_EQ(zrport::LastMessageBox().caption, "Korvex Runtime Debugging");
  // The same text as in the debugger output, with one more line that explains the retry button.
  EXPECT_EQ(zrport::LastMessageBox().text,
            "Assertion 'x' failed.\nFile 'src\\zrtest' \nLine 3 \nPress retry TO DEBUG.");
  zrport::SetMessageBoxAnswer(zrport::kAnswerIgnore);
  EXPECT_EQ(ZARN_assert("x", "src\\zrtest", 3), 0);
  zrport::SetMessageBoxAnswer(zrport::kAnswerAbort);
  // Abort ends the process, so this call runs in a child and the test itself goes on.
  EXPECT_EXIT(ZARN_assert("x", "src\\zrtest", 3), ::testing::KilledBySignal(SIGABRT), "");
}

TEST(Assert, LongExpressionIsCut) {
  IN_OWN_PROCESS();
  TestConfig config;
  // Mode 8 is another unknown mode, so the caption and the message arrive as two debugger texts.
  config.Set("debug", "assertMode", "8");
  PublishedConfig published(&config);
  DebugCapture capture;
  std::string expression(1000, 'e');
  EXPECT_EQ(ZARN_assert(expression.c_str(), "src\\zrtest", 1), 0);
  // Stops the test here if a text is absent, as the next line indexes the second one.
  ASSERT_EQ(capture.texts.size(), 2u);
  EXPECT_EQ(capture.texts[1].size(), 255u);
}

// With the counter at 2, code 1 fails twice with -313 and then succeeds. Code 2 succeeds
// throughout; its call at the start uses up none of the two failures.
TEST(TestHandler, CountsDownInjectedFailures) {
  IN_OWN_PROCESS();
  TestConfig config;
  config.Set("test", "growErrorCounter", "2");
  PublishedConfig published(&config);
  EXPECT_EQ(TestHandler(2, nullptr, nullptr), 0);
  EXPECT_EQ(TestHandler(1, nullptr, nullptr), -313);
  EXPECT_EQ(TestHandler(1, nullptr, nullptr), -313);
  EXPECT_EQ(TestHandler(1, nullptr, nullptr), 0);
  EXPECT_EQ(TestHandler(2, nullptr, nullptr), 0);
  // The counter is used up by now; only the reset makes the key count again, so the next call
  // fails once more.
  EXPECT_EQ(TestHandlerReset(), 0);  // reads the key again
  EXPECT_EQ(TestHandler(1, nullptr, nullptr), -313);
}

TEST(TestHandler, NothingWithoutConfiguration) {
  IN_OWN_PROCESS();
  // This first call finds no setting and fixes that result for the process, which is why the
  // counter published below has no effect.
  EXPECT_EQ(TestHandler(1, nullptr, nullptr), 0);
  TestConfig config;
  config.Set("test", "growErrorCounter", "1");
  PublishedConfig published(&config);
  EXPECT_EQ(TestHandler(1, nullptr, nullptr), 0);  // read once, before the configuration
}

}  // namespace
