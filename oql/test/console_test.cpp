// The console: a recording sink shows what reaches it, and standard error is
// captured for the default sink.
#include <gtest/gtest.h>

#include <string>

#include "oqltestsupport.h"
#include "zroqlconsole.h"

namespace {

TEST(OqlConsole, WithoutSinkOrWithOutputOffNothingHappens) {
  ZrOqlConsole silent;
  silent << "text" << 12L;
  silent.printf("%d", 1);
  endl(silent);  // no sink to reach: must not crash

  RecordingSink sink;
  ZrOqlConsole console(&sink);
  EXPECT_TRUE(console.IsOutputOn());
  console.SetOutput(false);
  console << "a" << 5L;
  console.printf("x");
  endl(console);
  EXPECT_TRUE(sink.events.empty());
  console.SetOutput(true);
  console << "b";
  EXPECT_EQ(sink.Written(), "b");
}

TEST(OqlConsole, FormatsTextNumbersAndLines) {
  RecordingSink sink;
  ZrOqlConsole console(&sink);
  console << static_cast<const char*>(nullptr);
  EXPECT_TRUE(sink.events.empty());
  console << "id " << -42L << " " << 2147483648L;
  console.printf("%s=%d%%", "n", 7);
  endl(console);
  EXPECT_EQ(sink.Written(), "id -42 2147483648n=7%\r\n");
  // endl is terminateLine (through write) and then flush.
  ASSERT_GE(sink.events.size(), 2u);
  EXPECT_EQ(sink.events[sink.events.size() - 2], "w:\r\n");
  EXPECT_EQ(sink.events.back(), "flush");
}

TEST(OqlConsole, PrintfCutsAt255Characters) {
  RecordingSink sink;
  ZrOqlConsole console(&sink);
  std::string longText(300, 'x');
  console.printf("%s", longText.c_str());
  ASSERT_EQ(sink.events.size(), 1u);
  EXPECT_EQ(sink.Written(), std::string(255, 'x'));
}

TEST(OqlConsole, SetImplementationHandsBackTheOldSink) {
  auto* first = new RecordingSink;
  RecordingSink second;
  {
    ZrOqlConsole console(first);
    EXPECT_EQ(console.setImplementation(nullptr), first);
    console << "lost";
    EXPECT_EQ(console.setImplementation(&second), nullptr);
    console << "kept";
  }
  // The console never deleted the sink: it is still ours to use and free.
  first->write("mine");
  EXPECT_EQ(first->Written(), "mine");
  delete first;
  EXPECT_EQ(second.Written(), "kept");
}

TEST(OqlConsole, DefaultSinkWritesTextUnchangedToStandardError) {
  _ZrOqlConsole sink;
  ZrOqlConsole console(&sink);
  testing::internal::CaptureStderr();
  console << "100%";
  console.printf("%s", "50%");
  endl(console);
  console << static_cast<const char*>(nullptr);
  sink.write(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "100%50%\r\n");
}

}  // namespace
