// Deadlock detection. Threads really deadlock in a forked child that works
// in its own temporary directory (where "deadlock.txt" goes); the child
// reports what it saw and ends with its blocked threads. Detection cases
// that cannot deadlock run in the test process.
#include <gtest/gtest.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "capturewriter.h"
#include "childprocess.h"
#include "platformfixture.h"
#include "tempdir.h"
#include "testconfig.h"
#include "zrassert.h"
#include "zrconsole.h"
#include "zrcrits.h"
#include "zrsyslog.h"
#include "zrtls.h"

namespace {

// Pads to at least eight upper-case digits without a 0x prefix, so 0x1A2B gives "00001A2B" while a
// longer address prints in full. ChainLines puts this text into the lines it expects, so the
// format has to match the report's digit for digit.
std::string PointerText(const void* pointer) {
  char text[32];
  std::snprintf(text, sizeof text, "%08" PRIXPTR, reinterpret_cast<uintptr_t>(pointer));
  return text;
}

// The thread's id in the form the reports and GetInfo use: eight hexadecimal digits, so id 4660
// becomes "00001234".
std::string ThreadText(const ZrTLS* thread) {
  char text[32];
  std::snprintf(text, sizeof text, "%08" PRIX32, thread->threadId);
  return text;
}

std::string Info(ZrCritSect* section) {
  char text[1024];
  section->GetInfo(text, sizeof text);
  return text;
}

// A file that cannot be opened gives an empty string and no error, so a missing deadlock.txt shows
// up as a failed comparison or a count of 0. Binary mode keeps the bytes as written.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The search resumes one character after each hit, so overlapping pieces count too: "aa" is found
// twice in "aaa".
size_t Count(const std::string& text, const std::string& piece) {
  size_t count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
  return count;
}

// The child's side: its own directory, detection on, a console that keeps
// what it is given, the system log captured and message boxes kept quiet.
struct Scene {
  // The members are built before this body runs, so the platform is attached and the log captured
  // by the time the console is replaced. If the directory cannot be entered the child stops, since
  // deadlock.txt would otherwise land in the working directory of the test run.
  explicit Scene(const std::string& directory) : platform(true) {
    if (chdir(directory.c_str()) != 0) std::abort();
    console = new CaptureWriter;
    Console(new smp_io(console));
    zrport::SetMessageBoxEcho(false);
  }
  AttachedPlatform platform;
  SharedEventCapture events;
  // Kept beside the smp_io that writes through it, so that a test can read back the collected
  // text.
  CaptureWriter* console;
};

// Thread a holds `first` and then waits for `second`; thread b holds
// `second` and then asks for `first`, closing the cycle. Threads still
// blocked when the pair goes stay blocked until the child ends.
struct Pair {
  std::atomic<ZrTLS*> a{nullptr}, b{nullptr};
  std::atomic<bool> aHasFirst{false}, bHasSecond{false};
  std::atomic<bool> aGotSecond{false}, bGotFirst{false};
  std::thread threadA, threadB;

  ~Pair() {
    if (threadA.joinable()) threadA.detach();
    if (threadB.joinable()) threadB.detach();
  }
  // For a pair that gets through: waits until both threads have left
  // their sections.
  void Join() {
    threadA.join();
    threadB.join();
  }

  void Start(ZrCritSect* first, ZrCritSect* second) {
    threadA = std::thread([=] {
      a = ZrTLS::GetThreadLocalStorage();
      first->Begin();
      aHasFirst = true;
      WaitUntil([&] { return bHasSecond.load(); });
      second->Begin();
      aGotSecond = true;
      second->Exit();
      first->Exit();
    });
    threadB = std::thread([=] {
      b = ZrTLS::GetThreadLocalStorage();
      WaitUntil([&] { return aHasFirst.load(); });
      second->Begin();
      bHasSecond = true;
      WaitUntil([&] { return Info(first).find("owner waiting for") != std::string::npos; });
      first->Begin();
      bGotFirst = true;
      first->Exit();
      second->Exit();
    });
  }
};

// True once `thread` waits for `section`, read under the detection lock as
// the detection itself reads it.
bool Waits(ZrTLS* thread, ZrCritSect* section) {
  // The thread has not stored its record yet. Answering false keeps a surrounding WaitUntil
  // polling.
  if (thread == nullptr) return false;
  ZrCritSect* lock = ZrGetCritSectCritSect();
  lock->Begin();
  bool waits = static_cast<ZrCritSect*>(thread->waitingFor) == section;
  lock->Exit();
  return waits;
}

// Joins the events as "id:text|", so counting "|" counts events. The mask keeps the low 16 bits of
// the id: 0xC0000004 would print as 4.
std::string EventTexts(const Scene& scene) {
  std::string texts;
  for (const auto& event : scene.events.Events())
    texts += std::to_string(event.id & 0xFFFF) + ":" + event.text + "|";
  return texts;
}

// The lines the report of b closing the cycle of `pair` should give.
std::string ChainLines(const ChildReport& report, const std::string& prefix) {
  // With prefix "1" the keys are "1a", "1b", "1s1" and "1s2". The walk starts at b, which wants
  // S1, and goes on to S1's owner a, which waits for S2; S2 belongs to b again, so the chain ends
  // after two lines.
  return "ZrThread " + report.at(prefix + "b") + " wants critical section S1 " +
         report.at(prefix + "s1") + " owned by thread " + report.at(prefix + "a") + "\n" +
         "ZrThread " + report.at(prefix + "a") + " is waiting for S2 " + report.at(prefix + "s2") +
         " owned by thread " + report.at(prefix + "b") + "\n\n";
}

// The traces part of a report on the pair's cycle: the walker's preparation
// with the module list, then the traces of b (who reports) and of a, each
// followed by an empty line. Returns what is wrong, empty when it fits.
std::string CheckTraces(const std::string& traces, const ChildReport& report, const std::string& prefix) {
  if (traces.rfind("can stackwalk!\nList of Loaded Modules\n", 0) != 0) return "no preparation: " + traces;
  size_t at = traces.find("End of Module List\n");
  if (at == std::string::npos) return "no module list: " + traces;
  // 19 is the length of "End of Module List\n", so `at` now stands where the first trace has to
  // begin.
  at += 19;
  for (const char* who : {"b", "a"}) {
    const std::string& thread = report.at(prefix + who);
    std::string begin = "\nBegin of stack trace for thread " + thread + "\n";
    std::string end = "End of stack trace for thread " + thread + "\n\n";
    // The begin line must stand exactly at `at`, so stray text between two traces is an error. The
    // frames up to the end line are skipped unchecked, as they depend on the build and the
    // machine.
    if (traces.compare(at, begin.size(), begin) != 0) return std::string("no begin of ") + who + ": " + traces;
    size_t stop = traces.find(end, at);
    if (stop == std::string::npos) return std::string("no end of ") + who + ": " + traces;
    at = stop + end.size();
  }
  // Both traces must use up the text completely; a third trace or a second report in the same
  // stretch fails here.
  if (at != traces.size()) return "more after the traces: " + traces.substr(at);
  return "";
}

// Starts a pair over two new detecting sections and waits until b has
// reported and blocks; records the names of threads and sections.
bool Deadlock(Pair& pair, ChildReport& report, const std::string& prefix,
              ZrCritSect** first = nullptr) {
  ZrCritSect* s1 = ZrCritSect::Make("S1");
  if (first != nullptr) *first = s1;
  ZrCritSect* s2 = ZrCritSect::Make("S2");
  pair.Start(s1, s2);
  bool blocked = WaitUntil([&] { return Waits(pair.b, s1) && Waits(pair.a, s2); });
  report[prefix + "a"] = pair.a ? ThreadText(pair.a) : "";
  report[prefix + "b"] = pair.b ? ThreadText(pair.b) : "";
  report[prefix + "s1"] = PointerText(s1);
  report[prefix + "s2"] = PointerText(s2);
  report[prefix + "info"] = Info(s1);
  return blocked;
}

// Why the tests that read the traces of a blocked thread skip, empty when
// they run: the thread sanitizer holds back the signal that takes a trace
// until the thread has left its blocking call.
#ifdef ZR_TSAN
const char* const kNoTracesOfBlockedThreads =
    "under the thread sanitizer a thread blocked in a mutex gives no stack trace";
#else
const char* const kNoTracesOfBlockedThreads = nullptr;
#endif

TEST(DeadlockDetection, CycleIsReportedAndBothThreadsStayBlocked) {
  if (kNoTracesOfBlockedThreads != nullptr) GTEST_SKIP() << kNoTracesOfBlockedThreads;
  TempDir dir;
  ChildReport report = RunInChild([&] {
    Scene scene(dir.path());
    ChildReport out;
    Pair first;
    out["blocked"] = Deadlock(first, out, "1") ? "yes" : "no";
    out["afterFirst"] = scene.console->Text();
    out["events"] = EventTexts(scene);
    out["box"] = zrport::LastMessageBox().text;
    Pair second;
    out["blocked2"] = Deadlock(second, out, "2") ? "yes" : "no";
    out["afterSecond"] = scene.console->Text().substr(out["afterFirst"].size());
    out["events2"] = std::to_string(scene.events.Events().size());
    usleep(50000);
    out["progress"] = std::to_string(first.aGotSecond + first.bGotFirst + second.aGotSecond +
                                     second.bGotFirst);
    return out;
  });
  ASSERT_EQ(report.count("failure"), 0u) << report["failure"];
  EXPECT_EQ(report["blocked"], "yes");
  EXPECT_EQ(report["blocked2"], "yes");
  EXPECT_EQ(report["progress"], "0");

  // The console: the chain, then the traces of both threads.
  std::string chain = ChainLines(report, "1");
  ASSERT_EQ(report["afterFirst"].compare(0, chain.size(), chain), 0) << report["afterFirst"];
  EXPECT_EQ(CheckTraces(report["afterFirst"].substr(chain.size()), report, "1"), "");
  std::string chain2 = ChainLines(report, "2");
  ASSERT_EQ(report["afterSecond"].compare(0, chain2.size(), chain2), 0) << report["afterSecond"];
  EXPECT_EQ(CheckTraces(report["afterSecond"].substr(chain2.size()), report, "2"), "");

  // The system log: event 4 with S1's status at the moment of the report.
  std::string info = "S1: owning thread: " + report["1a"] +
                     ", owning count: 1; wait count: 1; owner waiting for S2";
  EXPECT_NE(report["events"].find("4:ERROR: Deadlock detected.\n" + info + " (Korvex"), std::string::npos)
      << report["events"];
  EXPECT_EQ(Count(report["events"], "|"), 1u);
  EXPECT_EQ(report["events2"], "2");  // one event per deadlock
  EXPECT_EQ(report["box"], "Deadlock detected.\n(CANCEL to debug)");

  // The file: one report per deadlock, each with its header, and the same
  // text as the console.
  std::string log = ReadFile(dir / "deadlock.txt");
  const std::string banner = "******** ZARN deadlock log ********\n";
  size_t second = log.find(banner, 1);
  ASSERT_EQ(log.rfind(banner, 0), 0u) << log;
  ASSERT_NE(second, std::string::npos) << log;
  auto header = [](const std::string& when) {
    return "******** ZARN deadlock log ********\n" + when + "\n\n******** traces ********\n";
  };
  std::string when1 = log.substr(banner.size(), 24);  // the ctime text
  std::string when2 = log.substr(second + banner.size(), 24);
  EXPECT_EQ(log, header(when1) + report["afterFirst"] + header(when2) + report["afterSecond"]);
  struct stat status{};
  ASSERT_EQ(stat((dir / "deadlock.txt").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777 & ~0640, 0u);
}

// A console writer that notes the writer the process console held when it
// was given a text: during a report, the report's own.
struct NotingWriter : CaptureWriter {
  void writeOutput(const char* text, int length) override {
    if (smp_io* console = GetConsole()) {
      _smp_io* now = console->GetWriter();
      if (now != this) seen = now;
    }
    CaptureWriter::writeOutput(text, length);
  }
  std::atomic<_smp_io*> seen{nullptr};
};

// A thread that took the console's writer while a report was written may
// call it after the report put the previous writer back: the text then goes
// to the previous writer alone, the report's file being closed.
TEST(DeadlockDetection, WriterTakenDuringTheReportStillWritesAfterIt) {
  TempDir dir;
  ChildReport report = RunInChild([&] {
    Scene scene(dir.path());
    auto* noting = new NotingWriter;
    delete GetConsole()->SetWriter(noting);
    scene.console = noting;
    ChildReport out;
    Pair pair;
    out["blocked"] = Deadlock(pair, out, "") ? "yes" : "no";
    out["restored"] = GetConsole()->GetWriter() == noting ? "yes" : "no";
    _smp_io* taken = noting->seen.load();
    out["taken"] = taken != nullptr ? "yes" : "no";
    size_t before = noting->Text().size();
    if (taken != nullptr) {
      taken->writeOutput("late text\n", -1);
      taken->flush();
    }
    out["late"] = noting->Text().substr(before);
    return out;
  });
  ASSERT_EQ(report.count("failure"), 0u) << report["failure"];
  EXPECT_EQ(report["blocked"], "yes");
  EXPECT_EQ(report["restored"], "yes");
  EXPECT_EQ(report["taken"], "yes");
  EXPECT_EQ(report["late"], "late text\n");
  std::string log = ReadFile(dir / "deadlock.txt");
  EXPECT_EQ(Count(log, "ZARN deadlock log"), 1u);
  EXPECT_EQ(log.find("late text"), std::string::npos) << log;
}

// A thread prints on the console all through two reports, which swap the
// console's writer in and out under it: every text it printed reaches the
// console (under the thread sanitizer, also without a race on the writer).
TEST(DeadlockDetection, PrintingGoesOnWhileReportsSwapTheConsolesWriter) {
  TempDir dir;
  ChildReport report = RunInChild([&] {
    Scene scene(dir.path());
    ChildReport out;
    std::atomic<bool> stop{false};
    std::atomic<int> printed{0};
    std::thread printer([&] {
      while (!stop) {
        GetConsole()->Print("[printer]\n", -1);
        GetConsole()->flush();
        ++printed;
      }
    });
    Pair first;
    out["blocked"] = Deadlock(first, out, "1") ? "yes" : "no";
    Pair second;
    out["blocked2"] = Deadlock(second, out, "2") ? "yes" : "no";
    stop = true;
    printer.join();
    out["printed"] = std::to_string(printed.load());
    out["lines"] = std::to_string(Count(scene.console->Text(), "[printer]\n"));
    return out;
  });
  ASSERT_EQ(report.count("failure"), 0u) << report["failure"];
  EXPECT_EQ(report["blocked"], "yes");
  EXPECT_EQ(report["blocked2"], "yes");
  EXPECT_EQ(report["lines"], report["printed"]);
}

TEST(DeadlockDetection, SymbolicLinkIsNotFollowed) {
  if (kNoTracesOfBlockedThreads != nullptr) GTEST_SKIP() << kNoTracesOfBlockedThreads;
  TempDir dir;
  {
    std::ofstream target(dir / "target.txt");
    target << "keep\n";
  }
  ASSERT_EQ(symlink((dir / "target.txt").c_str(), (dir / "deadlock.txt").c_str()), 0);
  ChildReport report = RunInChild([&] {
    Scene scene(dir.path());
    ChildReport out;
    Pair pair;
    out["blocked"] = Deadlock(pair, out, "") ? "yes" : "no";
    out["console"] = scene.console->Text();
    return out;
  });
  ASSERT_EQ(report.count("failure"), 0u) << report["failure"];
  EXPECT_EQ(report["blocked"], "yes");
  EXPECT_EQ(ReadFile(dir / "target.txt"), "keep\n");
  std::string start = "unable to open deadlock.txt for writing" + ChainLines(report, "");
  ASSERT_EQ(report["console"].compare(0, start.size(), start), 0) << report["console"];
  EXPECT_EQ(CheckTraces(report["console"].substr(start.size()), report, ""), "");
}

TEST(DeadlockDetection, ThirdThreadJoiningAnOtherCycleBlocksWithoutReport) {
  TempDir dir;
  ChildReport report = RunInChild([&] {
    Scene scene(dir.path());
    ChildReport out;
    Pair pair;
    ZrCritSect* s1 = nullptr;
    out["blocked"] = Deadlock(pair, out, "", &s1) ? "yes" : "no";
    size_t consoleBefore = scene.console->Text().size();
    std::atomic<ZrTLS*> third{nullptr};
    std::atomic<bool> thirdGotIt{false};
    std::thread([&] {
      third = ZrTLS::GetThreadLocalStorage();
      // The third thread wants S1, whose owner a waits for S2, whose owner b waits for S1. The
      // walk enters a circle that does not contain the third thread, so it cannot end by meeting
      // its starting point.
      s1->Begin();
      thirdGotIt = true;
    }).detach();
    // Reading under the detection lock returns only once the third thread's
    // test has ended: a walk that looped would hold the lock for ever.
    out["thirdWaits"] = WaitUntil([&] { return Waits(third, s1); }) ? "yes" : "no";
    usleep(50000);
    out["thirdGotIt"] = thirdGotIt ? "yes" : "no";
    out["newConsole"] = scene.console->Text().substr(consoleBefore);
    out["events"] = std::to_string(scene.events.Events().size());
    out["info"] = Info(s1);
    return out;
  });
  ASSERT_EQ(report.count("failure"), 0u) << report["failure"];
  EXPECT_EQ(report["blocked"], "yes");
  EXPECT_EQ(report["thirdWaits"], "yes");
  EXPECT_EQ(report["thirdGotIt"], "no");
  EXPECT_EQ(report["newConsole"], "");
  EXPECT_EQ(report["events"], "1");
  EXPECT_EQ(Count(ReadFile(dir / "deadlock.txt"), "ZARN deadlock log"), 1u);
  // The two waiters are b and the third thread.
  EXPECT_NE(report["info"].find("wait count: 2"), std::string::npos) << report["info"];
}

TEST(DeadlockDetection, WaiterWhoseOwnerWaitsForNothingGivesNoReport) {
  TempDir dir;
  ChildReport report = RunInChild([&] {
    Scene scene(dir.path());
    ChildReport out;
    ZrCritSect* section = ZrCritSect::Make("S");
    section->Begin();
    std::atomic<ZrTLS*> waiter{nullptr};
    std::atomic<bool> entered{false};
    std::thread other([&] {
      waiter = ZrTLS::GetThreadLocalStorage();
      section->Begin();
      entered = true;
      section->Exit();
    });
    // The owner is the child's main thread, which waits for no section, so the chain from the
    // waiter ends there without a cycle.
    out["waits"] = WaitUntil([&] { return Waits(waiter, section); }) ? "yes" : "no";
    out["info"] = Info(section);
    section->Exit();
    other.join();
    out["entered"] = entered ? "yes" : "no";
    out["console"] = scene.console->Text();
    out["events"] = std::to_string(scene.events.Events().size());
    out["me"] = ThreadText(ZrTLS::GetThreadLocalStorage());
    // Read after the join, when the waiter has left the section as well.
    out["free"] = Info(section);
    return out;
  });
  ASSERT_EQ(report.count("failure"), 0u) << report["failure"];
  EXPECT_EQ(report["waits"], "yes");
  EXPECT_EQ(report["entered"], "yes");
  EXPECT_EQ(report["info"], "S: owning thread: " + report["me"] + ", owning count: 1; wait count: 1");
  EXPECT_EQ(report["free"], "S: is available");
  EXPECT_EQ(report["console"], "");
  EXPECT_EQ(report["events"], "0");
  EXPECT_FALSE(std::ifstream(dir / "deadlock.txt").good());
}

std::mutex assertionMutex;
std::string assertion;
void RecordAssertion(const char* expression, const char* file, int line) {
  // The callback runs on the reporting thread while the test thread reads the text, so both sides
  // take this mutex.
  std::lock_guard<std::mutex> guard(assertionMutex);
  assertion = std::string(expression) + "@" + file + ":" + std::to_string(line);
}

TEST(DeadlockDetection, UnshownMessageRaisesTheAssertion) {
  TempDir dir;
  ChildReport report = RunInChild([&] {
    TestConfig config;
    // In mode 1 the assertion reports and execution goes on, so b still reaches its blocking wait
    // and "blocked" can be "yes".
    config.Set("debug", "assertMode", "1");
    PublishedConfig published(&config);
    Scene scene(dir.path());
    SetFatalErrorCallback(RecordAssertion);
    ZrMessage()->Enable(0);  // every box answers "not shown"
    ChildReport out;
    Pair pair;
    out["blocked"] = Deadlock(pair, out, "") ? "yes" : "no";
    std::lock_guard<std::mutex> guard(assertionMutex);
    out["assertion"] = assertion;
    return out;
  });
  ASSERT_EQ(report.count("failure"), 0u) << report["failure"];
  EXPECT_EQ(report["blocked"], "yes");
  EXPECT_EQ(report["assertion"], "(0 && \"deadlock detected\")@src\\zrcrits:365");
}

TEST(DeadlockDetection, FalseAlarmWhenTheThreadGetsInAnyway) {
  TempDir dir;
  ChildReport report = RunInChild([&] {
    Scene scene(dir.path());
    ChildReport out;
    // S1 detects but its inner section locks nothing, so b gets in.
    ZrCritSect* s1 = new ZrDLDCritSect("S1", ZrCritSect::MakeDummy("inner"));
    ZrCritSect* s2 = ZrCritSect::Make("S2");
    Pair pair;
    pair.Start(s1, s2);
    pair.Join();  // before the platform goes with the scene
    out["finished"] = pair.aGotSecond && pair.bGotFirst ? "yes" : "no";
    out["events"] = EventTexts(scene);
    out["box"] = zrport::LastMessageBox().text;
    delete s1;
    delete s2;
    return out;
  });
  ASSERT_EQ(report.count("failure"), 0u) << report["failure"];
  EXPECT_EQ(report["finished"], "yes");
  EXPECT_EQ(Count(report["events"], "|"), 2u) << report["events"];
  EXPECT_EQ(report["events"].find("4:ERROR: Deadlock detected."), 0u) << report["events"];
  EXPECT_NE(report["events"].find("|3:WARNING: Deadlock: false alarm.\n (Korvex"), std::string::npos)
      << report["events"];
  EXPECT_EQ(report["box"], "Deadlock: false alarm.\n");
  EXPECT_EQ(Count(ReadFile(dir / "deadlock.txt"), "ZARN deadlock log"), 1u);
}

// ---- Detecting sections in the test process: nothing can deadlock here.

TEST(DetectingSection, OwnerReentersWithoutTheDetectionLock) {
  AttachedPlatform platform(true);
  ZrCritSect* section = ZrCritSect::Make("S");
  // The two threads take turns: 1 the owner is in, 2 the test thread holds the detection lock, 3
  // the owner has re-entered, 4 it may leave.
  std::atomic<int> stage{0};
  std::thread owner([&] {
    section->Begin();
    stage = 1;
    WaitUntil([&] { return stage.load() == 2; });
    section->Begin();  // the detection lock is held by the test thread
    stage = 3;
    WaitUntil([&] { return stage.load() == 4; });
    section->Exit();
    section->Exit();
  });
  ASSERT_TRUE(WaitUntil([&] { return stage.load() == 1; }));
  ZrGetCritSectCritSect()->Begin();
  stage = 2;
  // The result is stored and checked only after the detection lock is released. If re-entry did
  // need that lock, the owner could then still go on and be joined.
  bool reentered = WaitUntil([&] { return stage.load() == 3; });
  ZrGetCritSectCritSect()->Exit();
  EXPECT_TRUE(reentered);
  // The owner stays at two entries until stage 4, so the count is stable while it is read.
  EXPECT_NE(Info(section).find("owning count: 2; wait count: 0"), std::string::npos) << Info(section);
  stage = 4;
  owner.join();
  EXPECT_EQ(Info(section), "S: is available");
  delete section;
}

TEST(DetectingSection, ForceReleaseFreesItAndForgetsTheOwner) {
  AttachedPlatform platform(true);
  ZrCritSect* section = ZrCritSect::Make("S");
  section->Begin();
  section->Begin();
  // One call undoes both entries. If one were left, the thread below could not enter and its join
  // would hang.
  section->ForceRelease();
  EXPECT_EQ(Info(section), "S: is available");
  std::atomic<bool> entered{false};
  std::thread([&] {
    section->Begin();
    entered = true;
    section->Exit();
  }).join();
  EXPECT_TRUE(entered);
  // Checks that the forced release left the depth and owner consistent: a single entry must shut
  // the other thread out, and a single exit must let it in.
  section->Begin();  // really locks again
  std::atomic<bool> second{false};
  std::thread other([&] {
    section->Begin();
    second = true;
    section->Exit();
  });
  usleep(50000);
  EXPECT_FALSE(second);
  section->Exit();
  other.join();
  EXPECT_TRUE(second);
  delete section;
}

// The sleeps asked for while a test replaces the sleep, each with the
// status of the watched section at that moment.
ZrCritSect* watchedSection = nullptr;
std::string sleeps;
void RecordSleep(int64_t milliseconds) {
  sleeps += std::to_string(milliseconds) + " " + Info(watchedSection) + "|";
}

// The sleep time is read when the process makes its first detecting
// section, so the case runs in a freshly started copy of the test program
// (a forked child would inherit a sleep time read already). The child
// writes what does not fit and fails.
TEST(DetectingSection, SleepTimeDelaysEachFinalExitWhileTheSectionIsHeld) {
  std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        TestConfig config;
        config.Set("debug", "csSleepTime", "50");
        PublishedConfig published(&config);
        AttachedPlatform platform(true);
        ZrCritSect* section = ZrCritSect::Make("S");
        watchedSection = section;
        zrport::SetSleepFunction(RecordSleep);
        std::string held =
            "50 S: owning thread: " + ThreadText(ZrTLS::GetThreadLocalStorage()) + ", owning count: 0; wait count: 0|";
        std::string wrong;
        for (int round = 0; round < 2; ++round) {
          sleeps.clear();
          section->Begin();
          section->Begin();
          section->Exit();
          if (!sleeps.empty()) wrong += "inner exit slept: " + sleeps + "\n";
          section->Exit();
          if (sleeps != held) wrong += "final exit: " + sleeps + "\n";
          if (Info(section) != "S: is available") wrong += "after: " + Info(section) + "\n";
        }
        zrport::SetSleepFunction(nullptr);
        delete section;
        std::fputs(wrong.c_str(), stderr);
        _exit(wrong.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
