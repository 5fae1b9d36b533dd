// The fixture of the end-to-end server tests: a real main server in a
// child process over free ports on 127.0.0.1, its console in a file, a
// dictionary and two databases made for it, and a client runtime in a
// child of the test, so that each case starts the runtime afresh.
#ifndef SERVERCHILD_H
#define SERVERCHILD_H

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <fstream>
#include <netinet/in.h>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "child.h"
#include "freeport.h"
#include "tempdir.h"
#include "zrbase.h"
#include "zrclassdict.h"
#include "zrclient.h"
#include "zrcommjob.h"
#include "zrcommserver.h"
#include "zrcond.h"
#include "zrdbrequests.h"
#include "zrzarncomjob.h"
#include "zrconsole.h"
#include "zrinit.h"
#include "zrmainserver.h"
#include "zrmgr.h"
#include "zrobjreg.h"
#include "zrparset.h"
#include "zrroot.h"
#include "forkready.h"

extern "C" int ___ZrCommContext(int flag);

namespace {

inline std::string N(long value) { return std::to_string(value); }

// The server console into a file, appended line by line.
struct FileConsole : _smp_io {
  explicit FileConsole(const std::string& path) : fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600)) {}
  ~FileConsole() override { ::close(fd); }
  void writeOutput(const char* text, int length) override {
    const size_t size = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
    ssize_t ignored = ::write(fd, text, size);
    (void)ignored;
  }
  void writeOutput(const ZrString& text) override { writeOutput(text.StrGet(), -1); }
  int fd;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

inline std::string UserName() {
  struct passwd* entry = getpwuid(geteuid());
  return entry != nullptr ? entry->pw_name : "";
}

// A dictionary without classes and two databases of it, "db" and "db2".
inline int MakeDatabase(const std::string& dir) {
  ZrClassDict dict;
  int result = dict.Connect(ZrString("LOCAL"));
  if (result == 0) result = dict.Create(ZrString((dir + "/dict").c_str()), 4, 0, nullptr);
  if (result == 0) result = dict.BeginModify();
  if (result == 0) result = dict.Link();
  if (result == 0) result = dict.EndModify();
  if (result != 0) return result;
  for (const char* name : {"/db", "/db2"}) {
    ZrBase made;
    if (result == 0) result = made.Connect(ZrString("LOCAL"));
    if (result == 0) result = made.Create(ZrString((dir + name).c_str()), ZrString(""), &dict, nullptr);
    if (result == 0) result = made.Close();
  }
  const int closed = dict.Close();
  return result != 0 ? result : closed;
}

// The server's runtime, with the concurrency level when one is given. The
// server's process identity comes from its configuration ("debug"
// "iAmZarnObjectServer").
inline int StartServerRuntime(int concurrency = 0) {
  ZrParameterSet parameters;
  parameters.Append(ZrString("ClientName"), ZrString("zrserver"), 0);
  if (concurrency != 0) parameters.Append(ZrString("concurrencyLevel"), ZrString(N(concurrency).c_str()), 0);
  const int started = InitZARN(ZrSingleTransaction, parameters, 1);
  // Objects reach their databases through the bucket registry's door.
  if (started >= 0) ZrSetObjectRegistry(ZrMgr::ObjectDoor());
  return started;
}

// A main server in a child process: its configuration, its console file,
// its database; SIGINT ends it.
class ServerChild {
 public:
  // "%PORT%" in the configuration stands for the server's port. A pair of
  // ports that another process took meanwhile (-2532) is given up for
  // another, unless the port is given (a server restarted where its
  // clients know it). `inServer`, when given, runs in the server's process
  // once its runtime and console are set up, before it serves.
  ServerChild(const TempDir& dir, std::string config, const std::string& fixedPort = std::string(),
              std::function<void()> inServer = nullptr)
      : dir_(dir), inServer_(std::move(inServer)) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      port = fixedPort.empty() ? FreePair() : fixedPort;
      std::string text = config;
      for (size_t at; (at = text.find("%PORT%")) != std::string::npos;) text.replace(at, 6, port);
      std::ofstream(dir / "server.cfg") << text;
      std::remove((dir / "console.txt").c_str());
      ReleasePair(port);
      AwaitForkReady();
      pid_ = fork();
      if (pid_ == 0) Serve();
      ready_ = WaitReady();
      if (Console().find("(-2532)") == std::string::npos) break;
      Stop();
    }
  }
  ~ServerChild() { Stop(); }

  bool Ready() const { return ready_; }
  // Waits (bounded) until the server has set itself up.
  bool WaitReady() {
    for (int i = 0; i < 500; ++i) {
      const std::string text = Console();
      if (text.find("Server will terminate.") != std::string::npos) return false;
      if (text.find("Concurrency level is") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // Asks the server to end and waits for it; its exit status.
  int Stop() {
    if (pid_ <= 0) return status_;
    ::kill(pid_, SIGINT);
    return Wait();
  }
  // Ends the server at once (SIGKILL) and waits for it.
  int Kill() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    return Wait();
  }
  // Waits for a server that ends by itself; its exit status.
  int Wait() {
    if (pid_ <= 0) return status_;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
  }
  // Asks the server to end without waiting for it.
  void AskToEnd() {
    if (pid_ > 0) ::kill(pid_, SIGINT);
  }
  // From another process than the test's: asks the server to end and
  // waits (bounded) until its console shows that every worker has ended.
  bool Interrupt() {
    ::kill(pid_, SIGINT);
    for (int i = 0; i < 1000; ++i) {
      if (Console().find("All client threads terminated.") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  std::string Console() const { return ReadFile(dir_ / "console.txt"); }
  std::string port;

 private:
  void Serve() {
    unsetenv("ZRPATH");
    unsetenv("ZARNDEBUG");
    setenv("ZRINIFILE", (dir_ / "server.cfg").c_str(), 1);
    if (StartServerRuntime() < 0) _exit(3);
    // A second attempt finds the databases of the first.
    if (!std::ifstream(dir_ / "made")) {
      if (int made = MakeDatabase(dir_.path())) {
        std::fprintf(stderr, "the databases were not made: %d\n", made);
        _exit(4);
      }
      std::ofstream(dir_ / "made") << "";
    }
    ___ZrCommContext(1);
    FileConsole* writer = new FileConsole(dir_ / "console.txt");
    GetConsole()->SetWriter(writer);
    if (inServer_ != nullptr) inServer_();
    {
      // Named after its port: its keys are those of section servers\<port>.
      ZrMainServer server(port.c_str(), ZrString(port.c_str()));
      server.Run();
    }
    GetConsole()->flush();
    _exit(0);
  }

  const TempDir& dir_;
  std::function<void()> inServer_;
  bool ready_ = false;
  pid_t pid_ = -1;
  int status_ = 0;
};

// The client's runtime in the test's child.
template <typename Body>
inline std::string AsClient(const TempDir& dir, const std::string& config, Body body) {
  return InChild([&] {
    unsetenv("ZRPATH");
    unsetenv("ZARNDEBUG");
    std::ofstream(dir / "client.cfg") << config;
    setenv("ZRINIFILE", (dir / "client.cfg").c_str(), 1);
    if (InitZARN(ZrSingleTransaction, "client", 0) < 0) return std::string("<no runtime>");
    ___ZrCommContext(1);
    std::string text = body();
    ___ZrCommContext(0);
    DeinitZARN();
    return text;
  });
}

const char kPlainServer[] = "enableNativeAuth = 0\n[debug]\niAmZarnObjectServer = 1\n";

// A server that answers every request as a server of the given version
// answers Connect, or as the test's `answer` says.
class VersionServer : public ZrMainServer {
 public:
  VersionServer(const char* service, uint16_t version) : ZrMainServer(service), version_(version) {}
  // A client's worker calls into this server until its process is gone:
  // it must have ended before this part of the server goes, not only
  // before the main server's own part does.
  ~VersionServer() override {
    if (ZrResourceWatcher* workers = ClientThreadWatcher()) workers->WaitForZero(ZR_WAIT_FOREVER);
  }
  int DoWork(ZrProcess* process) override {
    class ZrCommServer* comm = dynamic_cast<ZrClient*>(process)->GetCommServer();
    ZrZarnComJob* codec = nullptr;
    if (comm->ReceiveRequest(codec, 0) != 0) {
      if (codec != nullptr) comm->FreeJob(codec);
      KillProcess(process->GetPID());
      return -2506;
    }
    const uint16_t op = codec->GetJob()->sc;
    if (onRequest != nullptr) onRequest(codec);
    comm->FreeJob(codec);
    ZrZarnComJob* reply = nullptr;
    if (comm->NewJob(reply, nullptr, 0, 0) != 0) return 0;
    int16_t code = 0;
    if (answer != nullptr && op != 0x1001) {
      code = answer(op, reply);
    } else {
      ZrConnectReply body;
      body.serverVersion = version_;
      // No keep-alive, as a server without keep-alive settings answers a
      // client that asks for none: a time-out of 0 would switch the
      // client's keep-alive on and close its pipe at the first look that
      // finds nothing received, while nothing here pings it.
      body.keepAliveTimeout = 0xFFFFFFFF;
      ZrPutConnectReply(reply, body);
    }
    comm->SendReply(reply, code);
    return 0;
  }
  // Sees each request before it is answered; none by default.
  std::function<void(ZrZarnComJob*)> onRequest;
  // Writes the reply to a request other than Connect and gives its return
  // code; none by default.
  std::function<int16_t(uint16_t op, ZrZarnComJob* reply)> answer;

 private:
  uint16_t version_;
};

// A version server on a thread of the test's child, with the server's
// runtime; `body` talks to it.
template <typename Body>
std::string WithVersionServer(const TempDir& dir, uint16_t version, Body body) {
  return InChild([&] {
    std::ofstream(dir / "test.cfg") << "enableNativeAuth = 0\n";
    setenv("ZRINIFILE", (dir / "test.cfg").c_str(), 1);
    if (StartServerRuntime() < 0) return std::string("<no runtime>");
    ___ZrCommContext(1);
    FileConsole* writer = new FileConsole(dir / "console.txt");
    GetConsole()->SetWriter(writer);
    std::string text;
    {
      VersionServer server(FreePair().c_str(), version);
      std::thread loop([&] { server.Run(); });
      text = body(server);
      server.ShutDown();
      loop.join();
    }
    ___ZrCommContext(0);
    DeinitZARN();
    return text;
  });
}

}  // namespace

#endif
