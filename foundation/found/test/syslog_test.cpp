// The system log's rendering and priorities, the message object and the
// server console stream.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <syslog.h>
#include <thread>
#include <unistd.h>

#include "capture.h"
#include "ownprocess.h"
#include "zrsyslog.h"

namespace {

// Asked for at call time, so in a test that runs in a child it gives the child's own id, the one
// its events carry.
std::string Pid() { return std::to_string(getpid()); }
std::string Exe() { return zrport::ProgramPath(); }

// The ids of the LOG_INFO rows are 0x40000000 plus the event number. It is a sum, not a bit-or:
// event -1 gives 0x3FFFFFFF, where an or would give 0xFFFFFFFF. Events 1, 5 and 8 keep their bare
// number as id.
TEST(SystemLog, EventsRenderTheirMessageTableRows) {
  EventCapture capture;
  ZrSysLog* log = ZrSystemLog();
  const std::string release = "(Korvex 9.5.23.262.0)";
  struct Case { int event; uint32_t id; int priority; std::string text; } cases[] = {
      {3, 0x80000003u, LOG_WARNING, "WARNING: t " + release + "\r\nPID=" + Pid() + "\r\nEXE=" + Exe()},
      {4, 0xC0000004u, LOG_ERR, "ERROR: t " + release + "\r\nPID=" + Pid() + "\r\nEXE=" + Exe()},
      {0, 0x40000000u, LOG_INFO, "t"},
      {12, 0x4000000Cu, LOG_INFO, "t"},
      {2, 0x40000002u, LOG_INFO, "t"},
      {-1, 0x3FFFFFFFu, LOG_INFO, "t"},
      {1, 1, LOG_NOTICE, "SUCCESS: t "},
      {5, 5, LOG_NOTICE, "t " + release},
      {8, 8, LOG_NOTICE, "t " + release + "\r\nPID=" + Pid()},
      {9, 0xC0000009u, LOG_ERR, "t " + release + "\r\nPID=" + Pid() + "\r\nEXE=" + Exe()},
      {10, 0xC000000Au, LOG_ERR,
       "t " + release + "\r\nPID=" + Pid() + "\r\nEXE=" + Exe() + "\r\nAborted."},
      {11, 0xC000000Bu, LOG_ERR, "t " + release + "\r\nPID=" + Pid() + "\r\nEXE=" + Exe()},
  };
  for (const Case& c : cases) {
    capture.events.clear();
    log->Log(c.event, "%s", "t");
    ASSERT_EQ(capture.events.size(), 1u) << c.event;
    EXPECT_EQ(capture.events[0].id, c.id) << c.event;
    EXPECT_EQ(capture.events[0].priority, c.priority) << c.event;
    EXPECT_EQ(capture.events[0].text, c.text) << c.event;
    // Holds only while nothing in this process has opened the log under another name, which is why
    // the test that does so runs in its own process.
    EXPECT_EQ(capture.events[0].source, "Korvex Runtime System");
  }
}

TEST(SystemLog, OwnSourceNameWhenOpenedFirst) {
  IN_OWN_PROCESS();
  EventCapture capture;
  // Has to come before the first Log, because logging opens the source under the default name and
  // a later Open no longer changes it.
  ZrSystemLog()->Open("zrserver");
  ZrSystemLog()->Open("other");  // changes nothing once open
  ZrSystemLog()->Log(2, "x");
  ASSERT_EQ(capture.events.size(), 1u);
  EXPECT_EQ(capture.events[0].source, "zrserver");
}

// The first events of a server often come from several threads at once:
// each of them finds the source opened once, with its name and the
// process identifier in place.
TEST(SystemLog, FirstEventsOfManyThreadsOpenOneSource) {
  // The threads can only race to open the source while it is still closed; an event logged by an
  // earlier test in the same process would have opened it.
  IN_OWN_PROCESS();
  EventCapture capture;
  const int threads = 8, events = 20;
  std::atomic<int> ready{0};
  std::vector<std::thread> loggers;
  for (int t = 0; t < threads; ++t) {
    loggers.emplace_back([&] {
      // Each thread counts itself in and spins until all 8 are there, so that their first Log
      // calls overlap.
      ++ready;
      while (ready.load() < threads) {
      }
      for (int e = 0; e < events; ++e) ZrSystemLog()->Log(8, "t");
    });
  }
  for (std::thread& logger : loggers) logger.join();
  std::vector<LoggedEvent> logged = capture.Snapshot();
  ASSERT_EQ(logged.size(), static_cast<size_t>(threads * events));
  for (const LoggedEvent& event : logged) {
    EXPECT_EQ(event.source, "Korvex Runtime System");
    // Event 8 puts the process identifier into its text, so a thread that logged before the
    // identifier was in place would show here.
    EXPECT_EQ(event.text, "t (Korvex 9.5.23.262.0)\r\nPID=" + Pid());
  }
}

TEST(SystemLog, SwitchedOffWritesNothing) {
  EventCapture capture;
  ZrSysLog* log = ZrSystemLog();
  // Enable returns the flag it replaces: 1 from the start, then 0, then 7. The last call stores 1
  // again, which leaves the shared log on for the tests that follow.
  EXPECT_EQ(log->Enable(0), 1);
  EXPECT_EQ(log->Log(4, "lost"), 0);
  EXPECT_TRUE(capture.events.empty());
  EXPECT_EQ(log->Enable(7), 0);
  EXPECT_EQ(log->Enable(1), 7);  // the flag is stored unchanged
  log->Log(4, "kept");
  EXPECT_EQ(capture.events.size(), 1u);
}

// Overrides Write to see what Log hands over after formatting. A length still at -1 would mean
// that Write was never called.
struct LengthLog : ZrSysLog {
  int length = -1;
  std::string text;
  int Write(int, int n, const char* t) override {
    length = n;
    text = t;
    return 0;
  }
};

TEST(SystemLog, LongTextIsCutTo1024) {
  LengthLog log;
  std::string longText(3000, 'a');
  log.Log(2, "%s", longText.c_str());
  // For a cut text Write is told 1024 although 1023 characters stand before the terminator; for a
  // text that fits, such as "42", the length is the plain character count.
  EXPECT_EQ(log.length, 1024);
  EXPECT_EQ(log.text.size(), 1023u);
  log.Log(2, "%d", 42);
  EXPECT_EQ(log.length, 2);
}

TEST(Message, SwitchedOffUnlessForced) {
  zrport::SetMessageBoxEcho(false);
  ZrMsg* msg = ZrMessage();
  EXPECT_EQ(msg->Enable(5), 1);
  EXPECT_EQ(msg->Enable(0), 1);  // stores 0 or 1
  int before = zrport::LastMessageBox().calls;
  EXPECT_EQ(msg->Message("c", 0, "hidden %d", 1), ZR_ANSWER_NOT_SHOWN);
  EXPECT_EQ(zrport::LastMessageBox().calls, before);
  EXPECT_EQ(msg->Message("c", ZR_MSG_ALWAYS, "shown %d", 2), ZR_ANSWER_OK);
  EXPECT_EQ(zrport::LastMessageBox().text, "shown 2");
  // Switches messages on again; later tests send theirs without ZR_MSG_ALWAYS and need them shown.
  EXPECT_EQ(msg->Enable(1), 0);
}

TEST(Message, StyleCaptionAndAnswers) {
  zrport::SetMessageBoxEcho(false);
  ZrMsg* msg = ZrMessage();
  EXPECT_EQ(msg->Message(nullptr, 0x30, "t"), ZR_ANSWER_OK);
  EXPECT_EQ(zrport::LastMessageBox().caption, "Korvex Runtime System");
  // The box gets the caller's low style bits together with 0x00252000, so 0x30 becomes 0x00252030.
  // The high byte of the next call's 0x7F000010 is dropped, which gives 0x00252010.
  EXPECT_EQ(zrport::LastMessageBox().style, 0x00252030u);
  msg->Message("cap", 0x7F000010, "t");
  EXPECT_EQ(zrport::LastMessageBox().caption, "cap");
  EXPECT_EQ(zrport::LastMessageBox().style, 0x00252010u);
  struct Case { int answer; int code; } cases[] = {
      {zrport::kAnswerOk, ZR_ANSWER_OK}, {zrport::kAnswerYes, ZR_ANSWER_OK},
      {zrport::kAnswerCancel, ZR_ANSWER_CANCEL}, {zrport::kAnswerAbort, ZR_ANSWER_CANCEL},
      {zrport::kAnswerRetry, ZR_ANSWER_RETRY}, {zrport::kAnswerIgnore, ZR_ANSWER_IGNORE},
      {zrport::kAnswerNo, ZR_ANSWER_NO}};
  for (const Case& c : cases) {
    zrport::SetMessageBoxAnswer(c.answer);
    // The break flags raise nothing without a debugger attached.
    EXPECT_EQ(msg->Message("c", ZR_MSG_BREAK_ON_RETRY | ZR_MSG_BREAK_ON_CANCEL, "t"), c.code);
  }
  // The answer is process-wide, and other tests here expect ZR_ANSWER_OK from a box they have not
  // prepared.
  zrport::SetMessageBoxAnswer(zrport::kAnswerOk);
}

TEST(Message, LongTextIsCutTo4096) {
  zrport::SetMessageBoxEcho(false);
  std::string longText(6000, 'm');
  ZrMessage()->Message("c", 0, "%s", longText.c_str());
  EXPECT_EQ(zrport::LastMessageBox().text.size(), 4095u);
}

// Errors of several server threads can raise message boxes at once: each
// box is shown whole and counted.
TEST(Message, BoxesOfManyThreadsAtOnce) {
  zrport::SetMessageBoxEcho(false);
  const int threads = 8, boxes = 200;
  // The count runs on over the whole process, so only its growth, 8 * 200 = 1600, can be checked.
  const int before = zrport::LastMessageBox().calls;
  std::atomic<int> ready{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < threads; ++t) {
    senders.emplace_back([&, t] {
      ++ready;
      while (ready.load() < threads) {
      }
      // Lengths run from 1 to 300: thread 2 at box 30 sends 1 + (74 + 330) % 300 = 105 letters
      // 'c'.
      for (int b = 0; b < boxes; ++b) {
        // Texts of changing lengths, each of one letter.
        std::string text(static_cast<size_t>(1 + (t * 37 + b * 11) % 300), static_cast<char>('a' + t));
        ZrMessage()->Message(t % 2 == 0 ? nullptr : "a caption of some length", 0, "%s", text.c_str());
      }
    });
  }
  for (std::thread& sender : senders) sender.join();
  const zrport::MessageBoxRecord& last = zrport::LastMessageBox();
  EXPECT_EQ(last.calls, before + threads * boxes);
  ASSERT_FALSE(last.text.empty());
  // Rebuilds the text from its first letter and its length; a record mixed from two threads' texts
  // would hold a second letter and differ.
  EXPECT_EQ(last.text, std::string(last.text.size(), last.text[0]));
}

// A negative length means that the text runs to its terminator. The ZrString overload leaves a
// marker, so output that took that way would show up in the comparisons.
struct RecordingWriter : _ZrServCons {
  std::string out;
  int flushes = 0;
  void write(const ZrString&) override { out += "<string>"; }
  void write(const char* text, int length) override {
    out += length < 0 ? std::string(text) : std::string(text, length);
  }
  void flush() override { ++flushes; }
};

TEST(ServerConsole, WritesThroughItsWriter) {
  RecordingWriter writer;
  ZrServCons console(&writer);
  const char* nothing = nullptr;
  console << "a" << nothing << 42L << -7L;
  console.printf("[%s:%d]", "x", 5);
  console << endl;
  // The null text adds nothing, and endl adds "\r\n" and causes the single flush.
  EXPECT_EQ(writer.out, "a42-7[x:5]\r\n");
  EXPECT_EQ(writer.flushes, 1);
  std::string longText(800, 'q');
  writer.out.clear();
  console.printf("%s", longText.c_str());
  EXPECT_EQ(writer.out.size(), 511u);
}

TEST(ServerConsole, SilentWithoutWriterOrWhenSwitchedOff) {
  ZrServCons none;
  none << "x" << 1L << endl;  // nothing to write to
  RecordingWriter writer;
  ZrServCons console;
  // Returns the writer that was set before, here none; the last call of the test gets &writer back
  // in the same way and leaves the console without one.
  EXPECT_EQ(console.setImplementation(&writer), nullptr);
  console.SetFlags(0);
  console << "x" << 1L;
  console.printf("y");
  console << endl;
  EXPECT_TRUE(writer.out.empty());
  EXPECT_EQ(writer.flushes, 0);
  console.SetFlags(1);
  console << "z";
  EXPECT_EQ(writer.out, "z");
  EXPECT_EQ(console.setImplementation(nullptr), &writer);
}

TEST(ServerConsole, BaseWriterGoesToTheDebuggerOutput) {
  // Overriding one write hides the base's other overloads by name; the using-declaration makes
  // them visible again. The text overload stays the base's own, which is the one under test.
  struct BaseWriter : _ZrServCons {
    void write(const ZrString&) override {}
    using _ZrServCons::write;
  } writer;
  DebugCapture capture;
  ZrServCons console(&writer);
  console << "line" << endl;
  ASSERT_EQ(capture.texts.size(), 2u);
  EXPECT_EQ(capture.texts[0], "line");
  EXPECT_EQ(capture.texts[1], "\r\n");
}

TEST(ServiceStop, FlagIsSetOnceAndStays) {
  // The flag cannot be taken back, so setting it in a shared process would break the first
  // expectation on a repeated run.
  IN_OWN_PROCESS();
  EXPECT_EQ(ZARN_Service_hasStopped(), 0);
  StopZARN_Service();
  EXPECT_EQ(ZARN_Service_hasStopped(), 1);
  StopZARN_Service();
  EXPECT_EQ(ZARN_Service_hasStopped(), 1);
}

}  // namespace
