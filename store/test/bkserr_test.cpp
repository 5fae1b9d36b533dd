// The errno table, the mapping to system codes, the run-time debug printer
// and the outside debug module.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "bks.h"
#include "capture.h"
#include "ownprocess.h"
#include "port/bksport.h"
#include "tempdir.h"
#include "testconfig.h"
#include "zrconsole.h"
#include "zrevent.h"
#include "zrport.h"

namespace {

// BsErr reads the error left by the last failed call, so setting it by hand tests the mapping
// without a real failure.
int MapErrno(int error) {
  bksport::SetLastError(error);
  return BsErr(nullptr);
}

TEST(BsErr, TheErrnoTable) {
  // Several system errors share one storage code, so the code alone cannot tell them apart:
  // EACCES, EPERM and EISDIR all become -305.
  struct Case { int error; int code; } cases[] = {
      {ENOENT, -302}, {ENAMETOOLONG, -302}, {ELOOP, -302}, {ENOTDIR, -303}, {EMFILE, -304},
      {ENFILE, -304}, {EACCES, -305},      {EPERM, -305}, {EISDIR, -305},  {EBADF, -306},
      {EINVAL, -307}, {EIO, -308},         {ENXIO, -308}, {ENODEV, -308},  {EBUSY, -308},
      {EROFS, -309},  {ENOSPC, -313},      {EDQUOT, -313}, {ENOTEMPTY, -319}, {ENOMEM, -322},
      {EEXIST, -301},
  };
  EventCapture events;
  for (const Case& c : cases) EXPECT_EQ(MapErrno(c.error), c.code) << c.error;
  // A listed error is an expected outcome and must leave no entry in the event log.
  EXPECT_TRUE(events.events.empty());
  uint32_t osError = 0;
  bksport::SetLastError(ENOSPC);
  // The optional pointer receives the untranslated system error beside the mapped result.
  EXPECT_EQ(BsErr(&osError), -313);
  EXPECT_EQ(osError, static_cast<uint32_t>(ENOSPC));
}

TEST(BsErr, AnUnlistedErrorIsNegatedAndLogged) {
  EventCapture events;
  // ENOEXEC is 8 on Linux. Without a table row the number is only negated, which keeps it negative
  // like the other codes but outside their range.
  EXPECT_EQ(MapErrno(ENOEXEC), -8);
  ASSERT_EQ(events.events.size(), 1u);
  EXPECT_EQ(events.events[0].id, 0xC0000004u);  // event 4, an error
  EXPECT_NE(events.events[0].text.find("SEC: unhandled error 0x8 (8)"), std::string::npos);
  EXPECT_EQ(MapErrno(ETXTBSY), -ETXTBSY);
  ASSERT_EQ(events.events.size(), 2u);
  EXPECT_NE(events.events[1].text.find("SEC: unhandled error 0x1a (26)"), std::string::npos);
}

TEST(ZrSecMapErrorCodes, StorageCodesBecomeSystemCodes) {
  // Many storage codes fall together on one system code. The sign matters: 313 has a row of its
  // own and gives 2034, while 301 has none and stays 301 although -301 is mapped. Codes without a
  // row pass through, so the function can be applied to any result.
  struct Case { int code; int system; } cases[] = {
      {-301, -2035}, {-302, -2031}, {-303, -2031}, {-304, -2031}, {-305, -2040}, {-306, -2032},
      {-307, -2032}, {-308, -2032}, {-309, -2032}, {-314, -2032}, {-316, -2032}, {-318, -2032},
      {-321, -2032}, {-332, -2032}, {-312, -2033}, {-313, -2034}, {-317, -2212}, {-338, -2212},
      {-322, -2030}, {-324, -2017}, {-325, -2099}, {-326, -2099}, {-331, -2099}, {-333, -2038},
      {-336, -2611}, {-337, -2620}, {-340, -2620}, {-341, -2620}, {-342, -2620}, {-339, -2601},
      {-350, -2609}, {-351, -2604}, {-352, -2605}, {-353, -2606}, {-354, -2607}, {-355, -2608},
      {-356, -2610}, {-392, -2642}, {-2018, -2017}, {313, 2034},
      // Not in the table: unchanged.
      {-2500, -2500}, {0, 0}, {-310, -310}, {-311, -311}, {-323, -323}, {-319, -319}, {301, 301},
      // Beside the storage codes' range and the rows outside it.
      {-300, -300}, {-393, -393}, {-399, -399}, {-400, -400}, {-2017, -2017}, {-2019, -2019}, {312, 312},
      {314, 314}, {-2099, -2099}, {4, 4},
  };
  for (const Case& c : cases) EXPECT_EQ(ZrSecMapErrorCodes(c.code), c.system) << c.code;
}

class TraceListener : public ZrEventListener {
 public:
  int Notify(const ZrEvent* event) override {
    texts.push_back(event->GetMessageText());
    types.push_back(event->GetType());
    return 0;
  }
  std::vector<std::string> texts;
  std::vector<uint32_t> types;
};

TEST(ZrSecMapErrorCodes, EveryMappingIsTracedForItsListeners) {
  EXPECT_EQ(ZrSecMapErrorCodes(-313), -2034);  // no dispatcher: nothing to do
  ZrEventMessageDispatcher dispatcher;
  ZrEventMessageDispatcher::SetDispatcher(&dispatcher);
  TraceListener* other = new TraceListener;
  // This listener asks for the same event type, 8, but another family, so it must stay empty to
  // the end.
  ASSERT_EQ(dispatcher.RegisterListener(8, 0x10001, other), 0);
  EXPECT_EQ(ZrSecMapErrorCodes(-305), -2040);  // nobody asked for this family
  TraceListener* listener = new TraceListener;
  ASSERT_EQ(dispatcher.RegisterListener(8, 0x1000B, listener), 0);
  EXPECT_EQ(ZrSecMapErrorCodes(-313), -2034);
  EXPECT_EQ(ZrSecMapErrorCodes(313), 2034);
  EXPECT_EQ(ZrSecMapErrorCodes(-2500), -2500);  // unchanged: nothing dispatched
  // Four mappings ran with a dispatcher set, but -305 came before this listener was registered and
  // -2500 was not changed, which leaves two lines.
  ASSERT_EQ(listener->texts.size(), 2u);
  EXPECT_EQ(listener->texts[0], "ZrSecMapErrorCodes mapped -313 to -2034\n");
  EXPECT_EQ(listener->texts[1], "ZrSecMapErrorCodes mapped 313 to 2034\n");
  EXPECT_EQ(listener->types[0], 8u);
  EXPECT_TRUE(other->texts.empty());
  // The dispatcher is a local variable and must be withdrawn before it goes out of scope, or later
  // mappings would use a dead object.
  ZrEventMessageDispatcher::SetDispatcher(nullptr);
}

class RunTimeDebugTest : public ::testing::Test {
 protected:
  void SetUp() override { zrport::SetMessageBoxEcho(false); }
  void TearDown() override { zrport::SetMessageBoxEcho(true); }
  // The count runs on across tests, so a test notes it first and compares the difference.
  int Shown() const { return zrport::LastMessageBox().calls; }
  std::string Text() const { return zrport::LastMessageBox().text; }
};

TEST_F(RunTimeDebugTest, PrintsOnlyWhileTheKeyIsSetAndReadsItEachCall) {
  TestConfig config;
  PublishedConfig published(&config);
  int before = Shown();
  RunTimeDebug("off %d", 1);
  EXPECT_EQ(Shown(), before);
  // The setting changes while the configuration stays published. The next call already follows it,
  // so the value cannot have been cached.
  config.Set("debug", "access", "1");
  RunTimeDebug("on %d", 2);
  EXPECT_EQ(Shown(), before + 1);
  EXPECT_EQ(Text(), "on 2");
  config.Set("debug", "access", "0");
  RunTimeDebug("off again");
  EXPECT_EQ(Shown(), before + 1);
}

class ConsoleCapture : public _smp_io {
 public:
  void writeOutput(const char* text, int length) override {
    // A negative length means the text ends at its null character; otherwise exactly that many
    // characters are taken.
    written += length < 0 ? std::string(text) : std::string(text, static_cast<size_t>(length));
  }
  std::string written;
};

TEST_F(RunTimeDebugTest, LinesAlsoGoToTheConsoleWhenThereIsOne) {
  // The console set below cannot be taken back, so the test runs in a process of its own and
  // leaves the others without one.
  IN_OWN_PROCESS();
  TestConfig config;
  config.Set("debug", "access", "1");
  PublishedConfig published(&config);
  RunTimeDebug("before %s", "console");  // no console yet: only the message
  ConsoleCapture* writer = new ConsoleCapture;
  EXPECT_EQ(Console(new smp_io(writer)), nullptr);  // stays for the rest of the process
  RunTimeDebug("on %s", "console");
  // The line printed before the console existed is not sent later, and no line end is added.
  EXPECT_EQ(writer->written, "on console");
}

TEST_F(RunTimeDebugTest, TextIsCutAndNeverReadAsAFormat) {
  TestConfig config;
  config.Set("debug", "access", "1");
  PublishedConfig published(&config);
  RunTimeDebug("%s", std::string(3000, 'a').c_str());
  // 1023 characters and the terminator make 1024; longer text is cut without an error.
  EXPECT_EQ(Text(), std::string(1023, 'a'));
  // The finished text must not go through a format function again: a second pass would look for
  // arguments for %s and %n that do not exist.
  RunTimeDebug("%s", "100% %s %n");
  EXPECT_EQ(Text(), "100% %s %n");
}

TEST_F(RunTimeDebugTest, OpenFailuresAndHintsArePrinted) {
  TempDir dir;
  TestConfig config;
  config.Set("debug", "access", "1");
  PublishedConfig published(&config);
  // The name contains %s on purpose, so each message below also checks that a path is printed as
  // it stands.
  std::string missing = dir / "100%s";
  int error = 0;
  EXPECT_EQ(bksopen(missing.c_str(), BKS_READ | BKS_DENY_NONE | BKS_SEQUENTIAL, error), -1);
  // The brackets show the system error and the code it became: 2 is ENOENT, mapped to -302. The
  // mode is printed in decimal.
  EXPECT_EQ(Text(), "bksopen '" + missing + "' with mode 131073 failed (2 --> -302)");

  std::string path = dir / "f";
  int h = bksopen(path.c_str(), BKS_READ | BKS_WRITE | BKS_CREATE_NEW | BKS_WRITE_THROUGH | BKS_RANDOM,
                  error);
  ASSERT_GE(h, 0);
  // This open succeeds; the text is a hint about the access mode, not a failure.
  EXPECT_EQ(Text(), "bksopen for file " + path + " uses FILE_FLAG_RANDOM_ACCESS\n");
  bksclose(h);

  EXPECT_EQ(bksaccess(missing.c_str(), 4), -1);
  // bksaccess answers a plain -1 and not a storage code, and its message shows the same.
  EXPECT_EQ(Text(), "bksaccess '" + missing + "' with mode 4 failed (2 --> -1)");
  EXPECT_EQ(bksaccess(path.c_str(), 6), 0);
  EXPECT_EQ(bksrmdir(missing.c_str()), -302);
  EXPECT_EQ(Text(), "bksrmdir '" + missing + "' failed (2 --> -302)");
  bksFreeDiskSpaceInfo info;
  EXPECT_EQ(bksGetFreeDiskSpace((missing + "/sub/x").c_str(), &info), -302);
  // The query is made for a directory, so the last part of the path, x, is cut off before the call
  // and is missing from the message.
  EXPECT_EQ(Text(), "bksGetFreeDiskSpace '" + missing + "/sub/' failed (2 --> -302)");
}

TEST(DebugModule, AMissingModuleIsReportedAndIgnored) {
  DebugCapture debug;
  // The first call tries to load and reports the failure. The count goes up all the same, which is
  // why the next call answers 0 without another attempt or message.
  EXPECT_EQ(bksLoadDebugModule(), -2032);
  ASSERT_EQ(debug.texts.size(), 2u);
  EXPECT_EQ(debug.texts[0], "Loading Korvex Debug dll\n");
  EXPECT_EQ(debug.texts[1], "Loading Korvex Debug failed\n");
  EXPECT_EQ(bksLoadDebugModule(), 0);  // counted, loaded once
  EXPECT_EQ(debug.texts.size(), 2u);
  // One unload for each load call brings the count back, so no later test starts with a leftover.
  EXPECT_EQ(bksUnloadDebugModule(), 0);
  EXPECT_EQ(bksUnloadDebugModule(), 0);  // nothing was loaded to free
}

}  // namespace
