// zrdaemon: the service handler's control table driven directly, its texts
// and the file-backed service table; the headless window model and the
// profile; the program registering itself, started and stopped through the
// service layer, and run as a plain application, with the configured
// class-factory modules and with one that does not load.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "port/zrservicetable.h"
#include "capture.h"
#include "child.h"
#include "freeport.h"
#include "tempdir.h"
#include "zrbase.h"
#include "zrmfccons.h"
#include "zrserverapp.h"
#include "zrservicehandler.h"
#include "zrstring.h"
#include "zrsyslog.h"

// The test program's allocations: a test arms its thread to have the next
// one fail (as a full memory fails it), the others pass to malloc.
namespace {
thread_local bool failNextAllocation = false;
}

void* operator new(size_t size) {
  if (failNextAllocation) {
    failNextAllocation = false;
    throw std::bad_alloc();
  }
  if (void* block = std::malloc(size != 0 ? size : 1)) return block;
  throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  if (failNextAllocation) {
    failNextAllocation = false;
    return nullptr;
  }
  return std::malloc(size != 0 ? size : 1);
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
// The compiler takes the free of a block from operator new for a mismatch;
// here the replaced forms give malloc's blocks.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// Every form that frees what the forms above gave, so that no block of
// theirs reaches another allocator's delete (the address sanitizer checks
// that a block goes back the way it came).
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete[](void* block, size_t) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

namespace {

// A file that can't be opened gives an empty string, not an error, so callers can poll for a log
// that the program has yet to create.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Notes each event as its name and a space, so one string comparison checks which events came, how
// often and in what order.
struct Recorder : ZrServiceEvents {
  void OnShutdown() override { calls += "shutdown "; }
  void OnLogoff() override { calls += "logoff "; }
  void OnStop() override { calls += "stop "; }
  std::string calls;
};

// The service table of a test in its own directory.
struct ServiceTable {
  // The member dir is built before this body runs and destroyed after the destructor's body, so
  // the variable never names a removed directory. The setting is process-wide, and programs forked
  // by the helpers below inherit it.
  ServiceTable() { setenv("ZRSERVICES", (dir / "services").c_str(), 1); }
  ~ServiceTable() { unsetenv("ZRSERVICES"); }
  TempDir dir;
};

struct Program {
  int status = -1;
  std::string out, err;
};

// The program with the arguments in the directory, to its end.
Program RunProgram(const TempDir& dir, std::vector<std::string> args, const char* iniFile = nullptr) {
  // The environment changes and redirections below happen in the child, so the test process keeps
  // its own variables and streams.
  const pid_t pid = fork();
  if (pid == 0) {
    unsetenv("ZRPATH");
    // A null iniFile removes the variable, so a value in the tester's own environment can't choose
    // the configuration.
    if (iniFile != nullptr) setenv("ZRINIFILE", iniFile, 1); else unsetenv("ZRINIFILE");
    // O_TRUNC makes the two files hold the output of the latest run alone, which matters where a
    // test calls this twice in one directory.
    const int out = ::open((dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open((dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // The pointers lead into the strings of args, which is not changed again before execv. The
    // cast is needed because execv takes pointers to non-const char.
    std::vector<char*> argv = {const_cast<char*>(ZRDAEMON_PROGRAM)};
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(ZRDAEMON_PROGRAM, argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied from
    // the test process, and 98 sets this case apart from the exit codes 0 and 1 that the tests
    // expect.
    _exit(98);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  Program result;
  // Death by a signal is folded into the same number as 128 plus the signal, so SIGKILL (9) reads
  // as 137 and can't pass for a normal exit code of 0 or 1.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = ReadFile(dir / "out.txt");
  result.err = ReadFile(dir / "err.txt");
  return result;
}

// The program as a plain application with its standard error in
// "err.txt": the child's id.
pid_t StartPlain(const TempDir& dir, const std::string& config, const char* extra, const char* extra2 = nullptr) {
  const pid_t pid = fork();
  if (pid == 0) {
    unsetenv("ZRINIFILE");
    unsetenv("ZRPATH");
    const int err = ::open((dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err, 2);
    ::execl(ZRDAEMON_PROGRAM, ZRDAEMON_PROGRAM, "-config", config.c_str(), extra, extra2, nullptr);
    _exit(98);
  }
  return pid;
}

// The exit status of the child after the signal (SIGINT by default), -1
// when it did not exit.
int Interrupt(pid_t pid, int signal = SIGINT) {
  ::kill(pid, signal);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The exit code, or the negated signal that ended the process.
  return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? -WTERMSIG(status) : -1000;
}

// Whether the process has come to catch `signal`, as /proc shows it: a
// plain application sets its SIGTERM and SIGHUP handlers after the start's
// last log line.
bool WaitForHandler(pid_t pid, int signal) {
  const std::string path = "/proc/" + std::to_string(pid) + "/status";
  for (int i = 0; i < 1000; ++i) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("SigCgt:", 0) != 0) continue;
      if (((std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1) != 0) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Reads the whole file again on each try, up to 1000 times with 20 ms between, so it gives up
// after a little over 20 seconds.
bool WaitFor(const std::string& path, const std::string& text) {
  for (int i = 0; i < 1000; ++i) {
    if (ReadFile(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace

// The cases share one handler and depend on their order, since each starts from the state the one
// before left. Interrogate comes first because it moves the fresh handler from state 0 to running
// (4); a pause from any state but running or paused would report running instead of 7.
TEST(ServiceHandler, ControlTableAndConsoleEvents) {
  ZrServiceHandler handler;
  handler.SetServiceName("svc");
  Recorder recorder;
  handler.SetEventsReceiver(&recorder);
  struct Case {
    int control;
    int state;
    int waitHint;
    const char* calls;
  } cases[] = {
      {ZrServiceHandler::kInterrogate, 4, 0, ""},
      // No service entry runs here, so nothing is suspended; a pause while
      // paused stays paused.
      {ZrServiceHandler::kPause, 7, 0, ""},
      {ZrServiceHandler::kPause, 7, 0, ""},
      {ZrServiceHandler::kContinue, 4, 0, ""},
      {ZrServiceHandler::kContinue, 4, 0, ""},
      {99, 4, 0, ""},
      {ZrServiceHandler::kStop, 3, 30000, "stop "},
      {ZrServiceHandler::kShutdown, 3, 20000, "shutdown "},
  };
  testing::internal::CaptureStderr();
  for (const Case& c : cases) {
    // Cleared for each case, so the comparison sees just the calls of this control and an empty
    // string means the receiver was not told.
    recorder.calls.clear();
    handler.OnControl(c.control);
    EXPECT_EQ(handler.CurrentStatus().state, c.state) << c.control;
    EXPECT_EQ(handler.CurrentStatus().waitHint, c.waitHint) << c.control;
    EXPECT_EQ(recorder.calls, c.calls) << c.control;
  }
  const std::string events = testing::internal::GetCapturedStderr();
  // The two lines can stand next to each other only because the repeated pause and the repeated
  // continue change nothing and log nothing.
  EXPECT_NE(events.find("Service paused.\nService continued.\n"), std::string::npos) << events;
  EXPECT_NE(events.find("Service: unknown control code.\n"), std::string::npos) << events;
  EXPECT_NE(events.find("Service stopped.\n"), std::string::npos);
  EXPECT_NE(events.find("Service shut down.\n"), std::string::npos);
  recorder.calls.clear();
  EXPECT_EQ(handler.OnConsoleControl(ZrServiceHandler::kClose), 1);
  EXPECT_EQ(handler.OnConsoleControl(ZrServiceHandler::kLogoff), 1);
  EXPECT_EQ(handler.OnConsoleControl(ZrServiceHandler::kShutdownEvent), 1);
  EXPECT_EQ(recorder.calls, "stop logoff shutdown ");
  // While the start is pending the handler accepts no controls (0); any other state sets the
  // accepted mask to 7.
  EXPECT_EQ(handler.SetStatus(ZrServiceHandler::kStartPending, 0, 1, 3000), 0);
  EXPECT_EQ(handler.CurrentStatus().accepted, 0);
  handler.SetStatus(ZrServiceHandler::kRunning, 0, 0, 0);
  EXPECT_EQ(handler.CurrentStatus().accepted, 7);
}

// A stop or shut-down that comes while no receiver is set (the service is
// still starting its application) waits for the receiver and reaches it
// once, when it is set; a log-off is not kept.
TEST(ServiceHandler, AStopBeforeTheReceiverReachesItOnceSet) {
  struct Case {
    std::vector<int> consoleEvents;
    std::vector<int> controls;
    const char* calls;
  } cases[] = {
      {{ZrServiceHandler::kClose}, {}, "stop "},
      {{ZrServiceHandler::kShutdownEvent}, {}, "shutdown "},
      {{ZrServiceHandler::kLogoff}, {}, ""},
      {{}, {ZrServiceHandler::kStop}, "stop "},
      {{}, {ZrServiceHandler::kShutdown}, "shutdown "},
      {{ZrServiceHandler::kShutdownEvent, ZrServiceHandler::kClose}, {ZrServiceHandler::kStop}, "shutdown "},
      {{ZrServiceHandler::kLogoff}, {ZrServiceHandler::kInterrogate, 99}, ""},
  };
  testing::internal::CaptureStderr();
  for (const Case& c : cases) {
    ZrServiceHandler handler;
    handler.SetServiceName("svc");
    for (int event : c.consoleEvents) handler.OnConsoleControl(event);
    for (int control : c.controls) handler.OnControl(control);
    Recorder recorder;
    handler.SetEventsReceiver(&recorder);
    EXPECT_EQ(recorder.calls, c.calls) << c.calls;
    recorder.calls.clear();
    handler.SetEventsReceiver(nullptr);
    handler.SetEventsReceiver(&recorder);
    EXPECT_EQ(recorder.calls, "") << c.calls;
  }
  testing::internal::GetCapturedStderr();
}

// The application inside the service entry counts until it is stopped.
std::atomic<long> serviceCount{0};
// Atomic because the receiver sets it on the controlling thread while the service thread polls it.
std::atomic<bool> serviceEnd{false};
// ZrServiceHandler::Application is a plain function pointer, so this can't capture anything and
// talks to the test through the two globals. Its loop takes no lock, so parking it at any point
// can't block the test's thread.
int CountingService(bool) {
  while (!serviceEnd.load()) {
    serviceCount.fetch_add(1);
    std::this_thread::yield();
  }
  return 0;
}

// Stop and shutdown both end the counting loop, which lets ServiceMain go on to report the stopped
// state.
struct EndService : ZrServiceEvents {
  void OnShutdown() override { serviceEnd.store(true); }
  void OnLogoff() override {}
  void OnStop() override { serviceEnd.store(true); }
};

// Waits (bounded) until the counter moves past `from`.
bool Counts(long from) {
  // Up to 5000 waits of 1 ms, so a service that stays parked fails the check after some five
  // seconds instead of hanging it.
  for (int i = 0; i < 5000; ++i) {
    if (serviceCount.load() > from) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// A pause suspends the thread that runs the application and a continue
// resumes it; a stop while paused lets it run to its end.
TEST(ServiceHandler, APauseSuspendsTheServiceThreadUntilContinue) {
  // ServiceMain queries the service's record and clears its process entry, so the table must point
  // to the test's directory before the service thread starts.
  ServiceTable table;
  ZrServiceHandler handler;
  handler.SetServiceName("svc");
  EndService receiver;
  handler.SetEventsReceiver(&receiver);
  serviceCount.store(0);
  serviceEnd.store(false);
  // StartDispatcher runs the application only if this variable equals the handler's name;
  // otherwise it returns at once. It also removes the variable, so it serves for one start.
  setenv(zrservices::kServiceNameVariable, "svc", 1);
  testing::internal::CaptureStderr();
  int dispatched = -1;
  // The service needs a thread of its own because a pause doesn't suspend the thread that issues
  // it. The result is a plain int, as it is read only after the join.
  std::thread service([&] { dispatched = handler.StartDispatcher(CountingService); });
  // A moving counter proves that the handler has already recorded the thread to suspend and
  // reported running, since both come before the application is called. A pause sent earlier could
  // miss the thread.
  ASSERT_TRUE(Counts(0));
  // The second round parks the thread through the same pipe again, so it also covers a wake-up
  // byte left over from the first continue.
  for (int round = 0; round < 2; ++round) {
    handler.OnControl(ZrServiceHandler::kPause);
    EXPECT_EQ(handler.CurrentStatus().state, ZrServiceHandler::kPaused);
    // Parked: the count stands still across other threads' work.
    const long paused = serviceCount.load();
    for (int i = 0; i < 20; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(serviceCount.load(), paused) << round;
    handler.OnControl(ZrServiceHandler::kPause);  // still paused, still parked
    EXPECT_EQ(handler.CurrentStatus().state, ZrServiceHandler::kPaused);
    EXPECT_EQ(serviceCount.load(), paused) << round;
    handler.OnControl(ZrServiceHandler::kContinue);
    EXPECT_EQ(handler.CurrentStatus().state, ZrServiceHandler::kRunning);
    // The count must pass the value read while parked, which shows that the thread itself runs
    // again and not merely that the state changed.
    EXPECT_TRUE(Counts(paused)) << round;
  }
  handler.OnControl(ZrServiceHandler::kPause);
  // The stop wakes the parked thread before it tells the receiver; without that the join below
  // would never return. It also sets stop-pending before telling, so the service thread's later
  // kStopped is the state that remains.
  handler.OnControl(ZrServiceHandler::kStop);
  service.join();
  const std::string events = testing::internal::GetCapturedStderr();
  EXPECT_EQ(dispatched, 0);
  EXPECT_EQ(handler.CurrentStatus().state, ZrServiceHandler::kStopped);
  EXPECT_NE(events.find("Service paused.\nService continued.\n"), std::string::npos) << events;
  EXPECT_NE(events.find("Service stopped.\n"), std::string::npos) << events;
}

// Codes 2 and 6 are QueryState's answers, not failures: their texts name the switch that is
// possible from that state. 5 has no text of its own and shows the default with the number filled
// in.
TEST(ServiceHandler, ErrorTexts) {
  struct Case {
    int result;
    const char* text;
  } cases[] = {
      {2, "Allow Service 'S' to interact with desktop.\r\n"},
      {6, "Disallow Service 'S' to interact with desktop.\r\n"},
      {52, "Service 'S' already installed.\r\n"},
      {1073, "Service 'S' already installed.\r\n"},
      {123, "Service 'S' was not installed.\r\n"},
      {1060, "Service 'S' was not installed.\r\n"},
      {1072, "The service entry was marked for deletion;\r\n you have to shut down the server first.\r\n"},
      {-3, "Access to the services database denied. \r\n"},
      {-1, "Services only available on Windows NT\r\n"},
      {5, "Servicemethod failed with 5.\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(ZrServiceHandler::ErrorText("S", c.result), c.text) << c.result;
}

TEST(ServiceTable, RecordsStatesAndRefusedNames) {
  ServiceTable table;
  ZrServiceHandler handler;
  handler.SetServiceName("Korvex Two");
  EXPECT_EQ(handler.QueryState(), 1);
  testing::internal::CaptureStderr();
  // The path holds a space and quotes to show that arguments stay separate entries and are neither
  // quoted nor split.
  const std::vector<std::string> line = ZrServiceCommandLine("/bin/prog", "/a dir/my \"x\".cfg", true, "Korvex Two");
  EXPECT_EQ(line, (std::vector<std::string>{"/bin/prog", "-config", "/a dir/my \"x\".cfg", "-enableNativeAuth",
                                            "-serviceName", "Korvex Two"}));
  EXPECT_EQ(handler.Register(line, 0), 0);
  EXPECT_EQ(handler.Register(line, 0), 1073);
  const std::string events = testing::internal::GetCapturedStderr();
  EXPECT_NE(events.find("Service 'Korvex Two' registered."), std::string::npos) << events;
  // The error text brings its own line end, so the code in parentheses lands on a line of its own,
  // after "\r\n".
  EXPECT_NE(events.find("Registering service 'Korvex Two' failed.\nService 'Korvex Two' already installed.\r\n (1073)."),
            std::string::npos)
      << events;
  zrservices::ServiceRecord record;
  ASSERT_EQ(zrservices::Query("Korvex Two", record), 0);
  EXPECT_EQ(record.program, "/bin/prog");
  // Six entries in the command line less the first, which becomes the record's program.
  EXPECT_EQ(record.arguments.size(), 5u);
  EXPECT_EQ(record.arguments[1], "/a dir/my \"x\".cfg");
  // Register adds 0x10 to the caller's flags, here 0.
  EXPECT_EQ(record.type, 0x10u);
  EXPECT_EQ(handler.QueryState(), 2);
  // The switch inverts bit 0x100 and keeps 0x10, so the type goes from 0x10 to 0x110, and
  // QueryState, which tests that bit, answers 6 instead of 2.
  EXPECT_EQ(handler.ToggleInteractive(), 0);
  EXPECT_EQ(handler.QueryState(), 6);
  struct stat info;
  ASSERT_EQ(::stat((table.dir / "services").c_str(), &info), 0);
  // The directory and the record are open to their owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((table.dir / "services/Korvex Two.service").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // A record lives in a file named after its service, as seen above, so names that are empty, mean
  // a directory, contain a slash or break a line are refused.
  for (const char* name : {"", ".", "..", "a/b", "a\nb"}) {
    zrservices::ServiceRecord bad;
    bad.name = name;
    bad.program = "/bin/true";
    EXPECT_EQ(zrservices::Create(bad), zrservices::kInvalidName) << name;
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(handler.Deregister(), 0);
  EXPECT_EQ(handler.Deregister(), 1060);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(handler.QueryState(), 1);
}

TEST(ServiceTable, ARunningServiceCannotBeDeregistered) {
  ServiceTable table;
  zrservices::ServiceRecord record;
  record.name = "sleeper";
  record.program = "/bin/sleep";
  record.arguments = {"30"};
  ASSERT_EQ(zrservices::Create(record), 0);
  ASSERT_EQ(zrservices::Start("sleeper"), 0);
  ASSERT_EQ(zrservices::Query("sleeper", record), 0);
  EXPECT_GT(record.pid, 0);
  EXPECT_GT(record.started, 0u);
  EXPECT_EQ(zrservices::Remove("sleeper"), zrservices::kMarkedForDelete);
  EXPECT_EQ(zrservices::Stop("sleeper"), 0);
  ASSERT_EQ(zrservices::Query("sleeper", record), 0);
  EXPECT_EQ(record.pid, 0);
  EXPECT_EQ(zrservices::Remove("sleeper"), 0);
}

// A program that cannot run fails the start with the service's code and
// leaves the service stopped, removable at once.
TEST(ServiceTable, AStartOfAProgramThatCannotRunFails) {
  ServiceTable table;
  const std::string plain = table.dir / "plain";
  const std::string script = table.dir / "noheader";
  std::ofstream(plain) << "data\n";
  ::chmod(plain.c_str(), 0600);
  std::ofstream(script) << std::string(4, '\x7f') << "\x01\x02";
  ::chmod(script.c_str(), 0700);
  const struct {
    const char* program;
    int code;
  } cases[] = {
      {"/nonexistent/zrdaemon", 2},
      {plain.c_str(), 5},
      {script.c_str(), 193},
  };
  for (const auto& c : cases) {
    zrservices::ServiceRecord record;
    record.name = "broken";
    record.program = c.program;
    ASSERT_EQ(zrservices::Create(record), 0) << c.program;
    EXPECT_EQ(zrservices::Start("broken"), c.code) << c.program;
    ASSERT_EQ(zrservices::Query("broken", record), 0);
    EXPECT_EQ(record.pid, 0) << c.program;
    EXPECT_EQ(zrservices::Stop("broken"), zrservices::kNotRunning) << c.program;
    EXPECT_EQ(zrservices::Remove("broken"), 0) << c.program;
  }
}

// A record left behind by a service that died (a crash, a reboot) names a
// process id that another process may hold by now: that process is not the
// service, a stop leaves it alone and the service can be removed.
TEST(ServiceTable, ARecordedIdOfAnotherProcessIsNoRunningService) {
  ServiceTable table;
  const pid_t other = fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    for (;;) pause();
  }
  std::string dir;
  ASSERT_TRUE(zrservices::TableDirectory(dir));
  const std::string path = dir + "/stale.service";
  std::ofstream(path) << "name=stale\nprogram=/bin/sleep\nargument=30\ntype=16\npid=" << other << "\nstarted=1\n";
  ::chmod(path.c_str(), 0600);
  zrservices::ServiceRecord record;
  ASSERT_EQ(zrservices::Query("stale", record), 0);
  EXPECT_EQ(record.pid, 0);
  EXPECT_EQ(zrservices::Stop("stale"), zrservices::kNotRunning);
  int status = 0;
  EXPECT_EQ(waitpid(other, &status, WNOHANG), 0);  // still running, untouched
  EXPECT_EQ(zrservices::Remove("stale"), 0);
  kill(other, SIGKILL);
  waitpid(other, &status, 0);
}

TEST(HeadlessConsole, WindowModelLimitsAndOutputTarget) {
  _ZrMFCCons writer;
  writer.SetMode(0);
  ZrServerConsole console(&writer, nullptr);
  TempDir dir;
  console.LoadSettings(ZrProfile(dir / "missing.cfg"));
  EXPECT_EQ(console.ScreenBufferSize(), 102400u);
  EXPECT_EQ(console.OutputTarget(), "<none>");
  writer.write("nothing", -1);
  EXPECT_EQ(writer.WindowText(), "");
  console.SetOutputTarget("mainWindow");
  writer.write("a\nb", -1);
  EXPECT_EQ(writer.WindowText(), "a\r\nb");
  writer.ClearWindow();
  // A 16-bit string is shown in code set 1.
  const unsigned short wide[] = {'A', 0xE9, 'B', 0};
  writer.write(ZrString(wide));
  EXPECT_EQ(writer.WindowText(), "A\xE9" "B");
  writer.ClearWindow();
  const std::string big(60000, 'x');
  writer.write(big.c_str(), -1);
  writer.write(big.c_str(), -1);
  const std::string text = writer.WindowText();
  EXPECT_LE(text.size(), 102400u);
  EXPECT_EQ(text.rfind("Resetting output due to console limits...\r\n", 0), 0u);
  writer.SetStopped(true);
  writer.ClearWindow();
  writer.write("late", -1);
  EXPECT_EQ(writer.WindowText(), "");
}

TEST(HeadlessConsole, ProfileBesideTheConfiguration) {
  TempDir dir;
  std::ofstream(dir / "zrserver.cfg") << "";
  {
    ZrProfile profile(dir / "zrserver.cfg");
    // The profile takes the directory of the configuration file but its own fixed name.
    EXPECT_EQ(profile.Path(), dir / "zrdaemon.ini");
    _ZrMFCCons writer;
    ZrServerConsole console(&writer, nullptr);
    console.SetOutputTarget("mainWindow");
    console.SetAlwaysOnTop(true);
    console.SetScreenBufferSize(2048);
    console.SaveSettings(profile);
    ASSERT_TRUE(profile.Save());
  }
  EXPECT_EQ(ReadFile(dir / "zrdaemon.ini"),
            "[ZarnServerConsole]\nalwaysOnTop=1\noutputTo=mainWindow\nScreenBufferSize=2048\n");
  // Hexadecimal values are read too: 0x800 is 2048.
  std::ofstream(dir / "zrdaemon.ini") << "[ZarnServerConsole]\nScreenBufferSize=0x800\n";
  _ZrMFCCons writer;
  ZrServerConsole console(&writer, nullptr);
  console.LoadSettings(ZrProfile(dir / "zrserver.cfg"));
  EXPECT_EQ(console.ScreenBufferSize(), 2048u);
}

TEST(ZrDaemon, RegistersRunsAsServiceAndStopsOnSigterm) {
  ServiceTable table;
  const TempDir& dir = table.dir;
  std::ofstream(dir / "d.cfg") << "service = " + FreePair() + "\nlogFile = " + (dir / "d.log") +
                                      "\n[servers\\zrserver]\nstackSize = 100\n";
  // The two registrations spell the option as "/config" and "-c"; the record checked below holds
  // two arguments, the option and the file, as neither a service name nor native authentication
  // was given.
  Program registered = RunProgram(dir, {"-registerService", "/config", dir / "d.cfg"});
  EXPECT_EQ(registered.status, 0) << registered.err;
  Program again = RunProgram(dir, {"-registerService", "-c", dir / "d.cfg"});
  EXPECT_EQ(again.status, 1) << again.err;
  EXPECT_NE(again.err.find("Service 'Korvex Server 9.5' already installed."), std::string::npos) << again.err;
  // An exit status keeps only eight bits, where 1073 would turn into 49, so the program exits with
  // 1 and prints the full code.
  EXPECT_NE(again.err.find("exit code 1073"), std::string::npos) << again.err;
  zrservices::ServiceRecord record;
  ASSERT_EQ(zrservices::Query("Korvex Server 9.5", record), 0);
  ASSERT_EQ(record.arguments.size(), 2u);
  EXPECT_EQ(record.arguments[1], dir / "d.cfg");
  // The layer starts it; it serves and answers SIGTERM.
  ASSERT_EQ(zrservices::Start("Korvex Server 9.5"), 0);
  // The handler's events also go to standard error, and the started service's output is found in
  // this file beside its record.
  const std::string log = table.dir / "services/Korvex Server 9.5.log";
  ASSERT_TRUE(WaitFor(log, "Concurrency level is")) << ReadFile(log);
  EXPECT_NE(ReadFile(log).find("Service started"), std::string::npos);
  // The configured stack size of 100 is not used as it stands: the server settles on 8192.
  EXPECT_NE(ReadFile(dir / "d.log").find("Setting default stack size to 8192\n"), std::string::npos);
  EXPECT_EQ(zrservices::Stop("Korvex Server 9.5"), 0);
  EXPECT_NE(ReadFile(log).find("Service stopped."), std::string::npos) << ReadFile(log);
  ASSERT_EQ(zrservices::Query("Korvex Server 9.5", record), 0);
  EXPECT_EQ(record.pid, 0);
  // Reads the file itself, to see that the process entry is gone and not merely reported as 0.
  EXPECT_EQ(ReadFile(table.dir / "services/Korvex Server 9.5.service").find("pid="), std::string::npos);
}

// The service commands need no configuration file that can be read: a
// service is registered naming a file still to be written, and one whose
// file has gone can be removed.
TEST(ZrDaemon, ServiceCommandsWithAMissingConfiguration) {
  ServiceTable table;
  const TempDir& dir = table.dir;
  const std::string missing = dir / "later.cfg";
  struct Case {
    const char* command;
    const char* serviceName;
    int status;
    bool installed;
  } cases[] = {
      {"-registerService", nullptr, 0, true},
      {"-unregisterService", nullptr, 0, false},
      {"-registerServiceInteractive", "other", 0, true},
      {"-unregisterService", "other", 0, false},
      {"-unregisterService", "other", 1, false},  // 1060, printed
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {c.command, "-config", missing};
    if (c.serviceName != nullptr) args.insert(args.end(), {"-serviceName", c.serviceName});
    Program run = RunProgram(dir, args);
    const std::string name = c.serviceName != nullptr ? c.serviceName : "Korvex Server 9.5";
    EXPECT_EQ(run.status, c.status) << c.command << " " << name << ": " << run.err;
    EXPECT_EQ(run.err.find("cannot be started"), std::string::npos) << run.err;
    zrservices::ServiceRecord record;
    EXPECT_EQ(zrservices::Query(name, record) == 0, c.installed) << c.command << " " << name;
    if (c.installed) {
      ASSERT_GE(record.arguments.size(), 2u);
      EXPECT_EQ(record.arguments[0], "-config");
      EXPECT_EQ(record.arguments[1], missing);
    }
  }
}

TEST(ZrDaemon, PlainApplicationAndAFailedStart) {
  ServiceTable table;
  const TempDir& dir = table.dir;
  std::ofstream(dir / "d.cfg") << "service = " + FreePair() + "\nlogFile = " + (dir / "d.log") + "\n";
  // Without a service start it runs as a plain application; SIGINT ends it.
  const pid_t pid = StartPlain(dir, dir / "d.cfg", "-DLD");
  ASSERT_TRUE(WaitFor(dir / "d.log", "Concurrency level is")) << ReadFile(dir / "err.txt");
  EXPECT_EQ(Interrupt(pid), 0) << ReadFile(dir / "err.txt");
  EXPECT_NE(ReadFile(dir / "d.log").find("Shutdown server."), std::string::npos) << ReadFile(dir / "d.log");
  EXPECT_EQ(ReadFile(dir / "err.txt").find("Service started"), std::string::npos);
  // A configuration that ZRINIFILE names and that is missing: no server.
  Program failed = RunProgram(dir, {"-s-"}, (dir / "missing.cfg").c_str());
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("Korvex Server cannot be started."), std::string::npos) << failed.err;
  EXPECT_EQ(failed.err.find("Concurrency level"), std::string::npos);
}

// The program says on the debugger output that it tries to run as a
// service, unless -s- or -service- keeps it a plain application. Each start
// fails at once (its configuration is missing) in a child of the test.
TEST(ZrDaemon, SaysOnTheDebuggerOutputThatItTriesTheService) {
  TempDir dir;
  struct Case {
    const char* extra;
    bool says;
  } cases[] = {{nullptr, true}, {"-s-", false}, {"-service-", false}, {"-dld", true}};
  for (const Case& c : cases) {
    const std::string out = InChild([&dir, &c] {
      setenv("ZRINIFILE", (dir / "missing.cfg").c_str(), 1);
      unsetenv("ZRPATH");
      std::vector<const char*> argv = {ZRDAEMON_PROGRAM};
      if (c.extra != nullptr) argv.push_back(c.extra);
      DebugCapture debug;
      testing::internal::CaptureStderr();
      const int code = ZrDaemonMain(static_cast<int>(argv.size()), argv.data());
      testing::internal::GetCapturedStderr();
      std::string texts = code < 0 ? "failed|" : "ran|";
      for (const std::string& text : debug.texts) texts += text + "|";
      return texts;
    });
    EXPECT_EQ(out.rfind("failed|", 0), 0u) << out;
    EXPECT_EQ(out.find("|Starting Korvex Server as service|") != std::string::npos, c.says)
        << (c.extra != nullptr ? c.extra : "no switch") << ": " << out;
  }
}

// A service that another program holds: the server cannot listen, ends at
// once and says so with the listen failure's code, not with success.
TEST(ZrDaemon, AServiceInUseEndsTheStartWithItsCode) {
  ServiceTable table;
  const TempDir& dir = table.dir;
  const std::string port = FreePair();
  const int taken = BindLoopback(std::stoi(port));
  ASSERT_GE(taken, 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  std::ofstream(dir / "d.cfg") << "service = " + port + "\nlogFile = " + (dir / "d.log") + "\n";
  Program failed = RunProgram(dir, {"-s-", "-config", dir / "d.cfg"});
  EXPECT_EQ(failed.status, 1) << failed.err;
  EXPECT_NE(failed.err.find("exit code -2532\n"), std::string::npos) << failed.err;
  const std::string log = ReadFile(dir / "d.log");
  EXPECT_NE(log.find("Could not listen on " + port + "/tcp: "), std::string::npos) << log;
  EXPECT_NE(log.find("Shutdown server."), std::string::npos) << log;
  ::close(taken);
}

// The start's console lines stand each on a line of its own in the log.
TEST(ZrDaemon, StartLinesEndTheirLines) {
  ServiceTable table;
  const TempDir& dir = table.dir;
  std::ofstream(dir / "d.cfg") << "service = " + FreePair() + "\nlogFile = " + (dir / "d.log") +
                                      "\ninitialFilesDimension = 1000\ndisableShadowIndices = 1\n";
  const pid_t pid = StartPlain(dir, dir / "d.cfg", "-s-");
  ASSERT_TRUE(WaitFor(dir / "d.log", "Concurrency level is")) << ReadFile(dir / "err.txt");
  EXPECT_EQ(Interrupt(pid), 0) << ReadFile(dir / "err.txt");
  const std::string log = ReadFile(dir / "d.log");
  for (const char* line : {"\nBuffer for 1000 vio file descriptions allocated.\n", "\nShadow indices are disabled.\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << log;
}

// As a plain application SIGTERM (the shut-down event) and SIGHUP (the
// close event) end it in order: exit code 0 and the log's closing line.
TEST(ZrDaemon, PlainApplicationEndsInOrderOnSigtermAndSighup) {
  ServiceTable table;
  const TempDir& dir = table.dir;
  std::ofstream(dir / "d.cfg") << "service = " + FreePair() + "\nlogFile = " + (dir / "d.log") + "\n";
  for (int signal : {SIGTERM, SIGHUP}) {
    std::remove((dir / "d.log").c_str());
    const pid_t pid = StartPlain(dir, dir / "d.cfg", "-s-");
    ASSERT_TRUE(WaitFor(dir / "d.log", "Concurrency level is")) << ReadFile(dir / "err.txt");
    ASSERT_TRUE(WaitForHandler(pid, signal)) << signal;
    EXPECT_EQ(Interrupt(pid, signal), 0) << signal << ReadFile(dir / "err.txt");
    const std::string log = ReadFile(dir / "d.log");
    EXPECT_NE(log.find("Shutdown server."), std::string::npos) << signal << log;
    EXPECT_NE(log.find("LogFile : " + (dir / "d.log") + " closed at "), std::string::npos) << signal << log;
    EXPECT_EQ(ReadFile(dir / "err.txt").find("Service stopped."), std::string::npos) << signal;
  }
}

// The main server's keys come from section servers\<name>: servers\zrserver,
// or that of -name.
TEST(ZrDaemon, ReadsTheSectionOfItsName) {
  ServiceTable table;
  const TempDir& dir = table.dir;
  const std::string port = FreePair();
  std::ofstream(dir / "d.cfg") << "service = " + port + "\nlogFile = " + (dir / "d.log") +
                                      "\n[servers\\zrserver]\nverboseMode = 2\n[servers\\backup]\nverboseMode = 3\n";
  struct Case {
    const char* extra;
    const char* extra2;
    const char* section;
    const char* verbose;
  } cases[] = {{"-s-", nullptr, "zrserver", "2"}, {"-name", "backup", "backup", "3"}};
  for (const Case& c : cases) {
    std::remove((dir / "d.log").c_str());
    const pid_t pid = StartPlain(dir, dir / "d.cfg", c.extra, c.extra2);
    ASSERT_TRUE(WaitFor(dir / "d.log", "Concurrency level is")) << ReadFile(dir / "err.txt");
    EXPECT_EQ(Interrupt(pid), 0) << ReadFile(dir / "err.txt");
    const std::string log = ReadFile(dir / "d.log");
    EXPECT_NE(log.find(std::string("Using [servers\\") + c.section + "] section.\n"), std::string::npos) << log;
    EXPECT_NE(log.find(std::string("Verbose mode set to ") + c.verbose + ".\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Running on service " + port + ".\n"), std::string::npos) << log;
  }
}

TEST(ZrDaemon, FactoryModulesOfTheConfiguration) {
  ServiceTable table;
  const TempDir& dir = table.dir;
  // The head ends inside the server's section, so the factoryModules line that each half of the
  // test appends belongs to that section.
  const std::string head = "service = " + FreePair() + "\nlogFile = " + (dir / "d.log") +
                           "\ndefaultModulePath = " ZR_SERVER_FACTORY_DIR "\n[servers\\zrserver]\n";
  std::ofstream(dir / "d.cfg") << head << "factoryModules = srvfactory\n";
  const pid_t pid = StartPlain(dir, dir / "d.cfg", "-s-");
  ASSERT_TRUE(WaitFor(dir / "d.log", "Concurrency level is")) << ReadFile(dir / "err.txt");
  // The map lists the libraries loaded in the live process, so it must be read before the
  // interrupt. The slash and the line end make the file name match exactly.
  EXPECT_NE(ReadFile("/proc/" + std::to_string(pid) + "/maps").find("/libsrvfactory.so\n"), std::string::npos);
  EXPECT_EQ(Interrupt(pid), 0);
  // A module that does not load ends the program with its code, no server.
  std::remove((dir / "d.log").c_str());
  // The module that can't be loaded comes first, and the good one after it doesn't save the start.
  std::ofstream(dir / "d.cfg") << head << "factoryModules = nomodule, srvfactory\n";
  Program failed = RunProgram(dir, {"-s-", "-config", dir / "d.cfg"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("Korvex Server cannot be started.\n"
                            "Loading the factory dll for online versioning failed. (-7301)\n"
                            "exit code -7301\n"),
            std::string::npos)
      << failed.err;
  EXPECT_EQ(failed.err.find("Concurrency level"), std::string::npos) << failed.err;
  // The log of the first run was removed above, so a file here could only come from the failed
  // start.
  EXPECT_FALSE(std::ifstream(dir / "d.log").good());
}

// A stage of the end that fails is reported with its number, and the
// stages after it still run: the log file is closed and the runtime
// stopped. The application runs in a child of the test.
TEST(ZrDaemon, AFailedStageOfTheEndIsReportedAndTheLaterStagesRun) {
  ServiceTable table;
  const TempDir& dir = table.dir;
  const std::string config = dir / "d.cfg";
  std::ofstream(config) << "service = " + FreePair() + "\nlogFile = " + (dir / "d.log") + "\n";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    unsetenv("ZRINIFILE");
    unsetenv("ZRPATH");
    const int err = ::open((dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err, 2);
    const char* argv[] = {ZRDAEMON_PROGRAM, "-s-", "-config", config.c_str(), nullptr};
    ZrServerApp app(4, argv, false);
    if (!app.InitInstance()) _exit(10);
    failNextAllocation = true;  // the window's settings cannot be saved
    const int result = app.ExitInstance();
    failNextAllocation = false;
    _exit(result != 1 ? 11 : ZrBase::ZARN() != nullptr ? 12 : 0);
  }
  int status = 0;
  ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
  const std::string err = ReadFile(dir / "err.txt");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << err;
  EXPECT_NE(err.find("crashed during destruction, stage=1\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("stage=2"), std::string::npos) << err;
  const std::string log = ReadFile(dir / "d.log");
  EXPECT_NE(log.find("LogFile : " + (dir / "d.log") + " closed at "), std::string::npos) << log;
}
