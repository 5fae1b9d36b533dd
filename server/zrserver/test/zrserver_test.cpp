// zrserver as a program: started as a child process on a temporary
// directory and free ports, a client over TCP, stopped with SIGTERM and
// with SIGINT (exit code 0), the banner and the log file's texts; the
// configured class-factory modules, the version lines and the dictionary
// of "-preload"; the starts that fail (a missing configuration, a module
// that does not load) and the usage. The native authentication setting
// comes from the switch alone (the configurations here do not name it).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "child.h"
#include "serverprocess.h"
#include "tempdir.h"
#include "zrbase.h"
#include "zrclassdict.h"
#include "zrcommclient.h"
#include "zrinit.h"
#include "zrmgr.h"
#include "zrobjreg.h"
#include "zrstring.h"

extern "C" int ___ZrCommContext(int flag);

namespace {

std::string N(long value) { return std::to_string(value); }

std::string ReadFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// A client's runtime in a child process, on an empty configuration of its
// own: InitZARN's result.
int StartClientRuntime(const TempDir& dir) {
  unsetenv("ZRPATH");
  std::ofstream(dir / "client.cfg") << "";
  setenv("ZRINIFILE", (dir / "client.cfg").c_str(), 1);
  const int started = InitZARN(ZrSingleTransaction, "client", 0);
  // Objects reach their databases through the bucket registry's door.
  if (started >= 0) ZrSetObjectRegistry(ZrMgr::ObjectDoor());
  return started;
}

// Connects to the server and disconnects: Connect's result and the
// server's version.
std::string ConnectOnce(const TempDir& dir, const std::string& port) {
  return InChild([&] {
    if (StartClientRuntime(dir) < 0) return std::string("<no runtime>");
    ___ZrCommContext(1);
    std::string text;
    {
      ZrBase session;
      ZrCommClient client(&session);
      text = N(client.Connect(ZrString("tester"), ZrString("127.0.0.1"), ZrString(port.c_str()), ZrString("tcp"),
                              -9999, 0));
      text += " v=" + N(client.ServerVersion());
    }
    ___ZrCommContext(0);
    DeinitZARN();
    return text;
  });
}

// An empty class dictionary at the path: 0, or the failure.
std::string MakeDictionary(const TempDir& dir, const std::string& path) {
  return InChild([&] {
    if (StartClientRuntime(dir) < 0) return std::string("<no runtime>");
    int result = 0;
    {
      ZrClassDict dict;
      result = dict.Connect(ZrString("LOCAL"));
      if (result == 0) result = dict.Create(ZrString(path.c_str()), 4, 0, nullptr);
      if (result == 0) result = dict.BeginModify();
      if (result == 0) result = dict.Link();
      if (result == 0) result = dict.EndModify();
      const int closed = dict.Close();
      if (result == 0) result = closed;
    }
    DeinitZARN();
    return N(result);
  });
}

// Whether the process has the module file mapped.
bool HasMapped(pid_t pid, const std::string& file) {
  return ReadFile("/proc/" + N(pid) + "/maps").find("/" + file + "\n") != std::string::npos;
}

// Waits (bounded) until the server accepts connections on the port.
bool Accepts(const std::string& port) {
  for (int i = 0; i < 500; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (connected) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::string Config(const TempDir& dir, const std::string& port, const std::string& extra = "") {
  return "service = " + port + "\nlogFile = " + (dir / "server.log") + "\n" + extra;
}

const char kBanner[] = "Korvex Server (command-line) Version 9.5.23.262\n\n";

}  // namespace

TEST(ZrServer, ServesAClientAndEndsWithZeroOnSigtermAndSigint) {
  TempDir dir;
  const std::string port = FreePair();
  std::ofstream(dir / "x.cfg") << Config(dir, port, "logFileAppend = 1\n[servers\\zrserver]\nstackSize = 100\n");
  const std::string opened = "LogFile : " + (dir / "server.log") + " opened (";
  {
    ServerProcess server(dir, {"-config", "x.cfg"});
    ASSERT_TRUE(server.WaitReady()) << server.Err();
    EXPECT_EQ(ConnectOnce(dir, port), "0 v=2390") << server.Err();
    EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Err();
    EXPECT_EQ(server.Out(), kBanner);
    const std::string err = server.Err();
    EXPECT_NE(err.find("Setting default stack size to 8192\n"), std::string::npos) << err;
    EXPECT_NE(err.find("\nKorvex Server terminating\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Using config file " + (dir / "x.cfg") + " (ok)."), std::string::npos) << err;
  }
  std::string log = ReadFile(dir / "server.log");
  // The first start appends to a file that was not there.
  EXPECT_EQ(log.rfind(std::string(78, '-') + "\n" + opened + "appending) at ", 0), 0u) << log;
  EXPECT_NE(log.find("Setting default stack size to 8192\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\nKorvex Server terminating\n"), std::string::npos) << log;
  EXPECT_NE(log.find("LogFile : " + (dir / "server.log") + " closed at "), std::string::npos) << log;
  {
    ServerProcess server(dir, {"-config", "x.cfg"});
    ASSERT_TRUE(server.WaitReady()) << server.Err();
    EXPECT_EQ(ConnectOnce(dir, port), "0 v=2390") << server.Err();
    EXPECT_EQ(server.Stop(SIGINT), 0) << server.Err();
    EXPECT_NE(server.Err().find("\nKorvex Server terminating\n"), std::string::npos);
  }
  log = ReadFile(dir / "server.log");
  const size_t second = log.find(std::string(78, '-') + "\n" + opened + "appending) at ", 1);
  ASSERT_NE(second, std::string::npos) << log;
  EXPECT_NE(log.find("\nKorvex Server terminating\n", second), std::string::npos) << log;
}

TEST(ZrServer, LogFileTruncatedWithoutAppendAndLogModeRules) {
  TempDir dir;
  const std::string port = FreePair();
  std::ofstream(dir / "server.log") << "old\n";
  std::ofstream(dir / "x.cfg") << Config(dir, port, "[servers\\zrserver]\nstackSize = 0\n");
  {
    ServerProcess server(dir, {"-config", "x.cfg"});
    ASSERT_TRUE(server.WaitReady()) << server.Err();
    EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Err();
    EXPECT_NE(server.Err().find("Setting default stack size to 0\n"), std::string::npos) << server.Err();
  }
  const std::string log = ReadFile(dir / "server.log");
  EXPECT_EQ(log.rfind("LogFile : " + (dir / "server.log") + " opened (truncated) at ", 0), 0u) << log;
  EXPECT_EQ(log.find("old\n"), std::string::npos);
  // Mode 2: standard error only, the file is never read nor written, and
  // the writer says that it has no file.
  std::remove((dir / "server.log").c_str());
  std::ofstream(dir / "x.cfg") << Config(dir, port, "logMode = 2\n");
  {
    ServerProcess server(dir, {"-config", "x.cfg"});
    ASSERT_TRUE(server.WaitReady()) << server.Err();
    EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Err();
    EXPECT_NE(server.Err().find("no Logfile\n"), std::string::npos) << server.Err();
  }
  EXPECT_FALSE(std::ifstream(dir / "server.log").good());
  // Mode 1 with a file that cannot be opened: the server serves, and says
  // why it has no log on standard error.
  const std::string missing = dir / "nodir/server.log";
  std::ofstream(dir / "x.cfg") << "service = " + port + "\nlogMode = 1\nlogFile = " + missing + "\n";
  {
    ServerProcess server(dir, {"-config", "x.cfg"});
    ASSERT_TRUE(Accepts(port)) << server.Err();
    EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Err();
    EXPECT_NE(server.Err().find("could not open " + missing + "\n"), std::string::npos) << server.Err();
  }
}

// The server's keys, its own and the main server's, come from section
// servers\<name>: servers\zrserver, or that of -name.
TEST(ZrServer, ReadsTheSectionOfItsName) {
  TempDir dir;
  const std::string port = FreePair();
  std::ofstream(dir / "x.cfg") << Config(dir, port, "logMode = 2\n[servers\\zrserver]\nverboseMode = 2\n"
                                                    "[servers\\backup]\nverboseMode = 3\nstackSize = 100\n");
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> lines;
  } cases[] = {
      {{"-config", "x.cfg"}, {"Using [servers\\zrserver] section.\n", "Verbose mode set to 2.\n"}},
      {{"-config", "x.cfg", "-name", "backup"},
       {"Using [servers\\backup] section.\n", "Verbose mode set to 3.\n", "Setting default stack size to 8192\n"}},
  };
  for (const Case& c : cases) {
    ServerProcess server(dir, c.args);
    ASSERT_TRUE(server.WaitReady()) << server.Err();
    EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Err();
    const std::string err = server.Err();
    for (const std::string& line : c.lines) EXPECT_NE(err.find(line), std::string::npos) << line << err;
    EXPECT_NE(err.find("Running on service " + port + ".\n"), std::string::npos) << err;
  }
}

TEST(ZrServer, UsageAndAFailedStart) {
  TempDir dir;
  {
    ServerProcess server(dir, {"-h", "-registerStatistics"});
    EXPECT_EQ(server.Wait(), 0);
    EXPECT_EQ(server.Out(), std::string(kBanner) +
                                "  -config <cfgfile> sets configfile to use (def.'zrserver.cfg')\n"
                                "  -dld[+]           enable deadlockdetection\n"
                                "  -dld-             disable deadlockdetection\n"
                                "  -enableNativeAuth enable native authentication\n"
                                "  -preload <dict>   preloads dictionary on startup\n"
                                "  -registerStatistics register performance counters \n"
                                "  -unregisterStatistics unregister performance counters \n");
  }
  // A configuration named by ZRINIFILE that is missing: no server, a
  // negative code (status 1 with the code printed).
  {
    ServerProcess server(dir, {}, (dir / "missing.cfg").c_str());
    EXPECT_EQ(server.Wait(), 1);
    const std::string err = server.Err();
    EXPECT_NE(err.find("Server is not starting."), std::string::npos) << err;
    EXPECT_EQ(err.find("Concurrency level"), std::string::npos) << err;
    EXPECT_NE(err.find("exit code -"), std::string::npos) << err;
  }
}

// A service that another program holds: the server cannot listen, ends at
// once and says so with the listen failure's code, not with success.
TEST(ZrServer, AServiceInUseEndsTheStartWithItsCode) {
  TempDir dir;
  const std::string port = FreePair();
  const int taken = BindLoopback(std::stoi(port));
  ASSERT_GE(taken, 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  std::ofstream(dir / "x.cfg") << Config(dir, port);
  {
    ServerProcess server(dir, {"-config", "x.cfg"});
    EXPECT_EQ(server.Wait(), 1);
    const std::string err = server.Err();
    EXPECT_NE(err.find("Could not listen on " + port + "/tcp: "), std::string::npos) << err;
    EXPECT_NE(err.find("\nKorvex Server terminating\n"), std::string::npos) << err;
    EXPECT_NE(err.find("exit code -2532\n"), std::string::npos) << err;
  }
  ::close(taken);
}

TEST(ZrServer, FactoryModulesVersionLinesAndPreload) {
  TempDir dir;
  const std::string port = FreePair();
  const std::string dict = dir / "dict", missing = dir / "nodict";
  ASSERT_EQ(MakeDictionary(dir, dict), "0");
  std::ofstream(dir / "x.cfg") << Config(dir, port, "defaultModulePath = " ZR_SERVER_FACTORY_DIR "\n"
                                                    "[servers\\zrserver]\nfactoryModules = srvfactory\n");
  {
    ServerProcess server(dir, {"-config", "x.cfg", "-preload", dict});
    ASSERT_TRUE(server.WaitReady()) << server.Err();
    EXPECT_TRUE(HasMapped(server.Pid(), "libsrvfactory.so"));
    EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Err();
    const std::string err = server.Err();
    // One line per library, in this order, before the preload.
    size_t at = 0;
    for (const char* library : {"Korvex Core", "Korvex Basic Algorithms", "Korvex Extended Algorithms",
                                "Korvex Typemanager", "Korvex Windows Sockets", "Korvex Secondary Storage",
                                "Korvex MIM Index Service", "Korvex Communication Layer"}) {
      at = err.find(std::string("\n uses: ") + library + " 9.5.23.262.0 / ", at);
      ASSERT_NE(at, std::string::npos) << library << "\n" << err;
    }
    const size_t preloaded = err.find("Dictionary:'" + dict + "' is preloaded\n");
    EXPECT_NE(preloaded, std::string::npos) << err;
    EXPECT_GT(preloaded, at);
    EXPECT_NE(ReadFile(dir / "server.log").find("Dictionary:'" + dict + "' is preloaded\n"), std::string::npos);
    EXPECT_EQ(server.Out(), kBanner);
  }
  // A dictionary that cannot be opened is reported; the server still runs.
  {
    ServerProcess server(dir, {"-config", "x.cfg", "-preload", missing});
    ASSERT_TRUE(server.WaitReady()) << server.Err();
    EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Err();
    EXPECT_NE(server.Err().find("PreLoad " + missing + ": Error -"), std::string::npos) << server.Err();
    EXPECT_NE(server.Err().find(" from GetDictionary\n"), std::string::npos) << server.Err();
  }
  // A module that does not load ends the start with its code, before any
  // server and log.
  std::remove((dir / "server.log").c_str());
  std::ofstream(dir / "x.cfg") << Config(dir, port, "defaultModulePath = " ZR_SERVER_FACTORY_DIR "\n"
                                                    "[servers\\zrserver]\nfactoryModules = srvfactory, nomodule\n");
  {
    ServerProcess server(dir, {"-config", "x.cfg", "-preload", dict});
    EXPECT_EQ(server.Wait(), 1);
    const std::string err = server.Err();
    EXPECT_NE(err.find("Loading the factory dll for online versioning failed. (-7301). Server is not starting.\n"
                       "exit code -7301\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("Concurrency level"), std::string::npos) << err;
    EXPECT_EQ(err.find("preloaded"), std::string::npos) << err;
    EXPECT_FALSE(std::ifstream(dir / "server.log").good());
  }
}
