// zrsu: the usage and its exit code, the banner, a connection that fails,
// the safe names and files of the configuration trees it writes, the
// module description, and its actions against a running zrserver.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "serverprocess.h"
#include "tempdir.h"
#include "zrsusafe.h"

namespace {

// Runs the real zrsu program in a child process and judges it by exit status and standard output,
// and tests its file-name helpers directly. Zrsu() writes a configuration file, starts the
// program, waits for its end and then reads the captured output into an Outcome. The last test
// also starts a zrserver, and its actions must keep their order because the final one ends that
// server.
struct Outcome {
  int status = -1;
  std::string out;
};

std::string ReadText(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// zrsu in a child process in the directory (where it writes the server's
// configuration files) with `config` as its configuration file and `input`
// as what the operator types; a `fileLimit` above 0 is the largest file
// it can write (a write beyond fails, as on a full disk).
Outcome Zrsu(const TempDir& dir, std::vector<std::string> args, const std::string& config = "",
             const std::string& input = "", rlim_t fileLimit = 0) {
  const std::string outPath = dir / "out.txt";
  const std::string inPath = dir / "in.txt";
  std::ofstream(inPath) << input;
  const pid_t pid = fork();
  if (pid == 0) {
    if (::chdir(dir.path().c_str()) != 0) _exit(97);
    std::ofstream(dir / "su.cfg") << config;
    setenv("ZRINIFILE", (dir / "su.cfg").c_str(), 1);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    const int in = ::open(inPath.c_str(), O_RDONLY);
    ::dup2(in, 0);
    if (fileLimit > 0) {
      std::signal(SIGXFSZ, SIG_IGN);
      const struct rlimit limit = {fileLimit, fileLimit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(96);
    }
    std::vector<char*> argv = {const_cast<char*>(ZRSU_PROGRAM)};
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(ZRSU_PROGRAM, argv.data());
    _exit(98);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  Outcome run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = ReadText(outPath);
  return run;
}

}  // namespace

TEST(Zrsu, UsageWithoutAHostEndsWithMinusOne) {
  TempDir dir;
  // "-listP" is an abbreviation of listProcesses, and "--shutdown" has two dashes; the option
  // parser takes both forms.
  for (const char* action : {"-getSystemTime", "--shutdown", "-listP"}) {
    Outcome run = Zrsu(dir, {action});
    EXPECT_EQ(run.status, 1) << action;  // -1, printed
    EXPECT_EQ(run.out.rfind("usage: zrsu [<action> <host>]\n   where action is one of:\n", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("        -test <packetSize>[x<packetCount>]\n"), std::string::npos);
    EXPECT_NE(run.out.find("         < 0         error\n"), std::string::npos);
    // The usage branch returns before the banner is printed.
    EXPECT_EQ(run.out.find("Superuser Version"), std::string::npos);
  }
}

TEST(Zrsu, BannerAndAFailedConnection) {
  TempDir dir;
  // "1" is the service and "extra" a third plain argument. The surplus one is reported, but the
  // run goes on to the connection attempt.
  Outcome run = Zrsu(dir, {"-shutdown", "127.0.0.1", "1", "extra"});
  EXPECT_NE(run.out.find("zrsu: only one server name allowed; invalid argument extra"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Korvex Server Superuser Version 9.5.23.262\n\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("zrsu: could not connect to `1@127.0.0.1/tcp'."), std::string::npos) << run.out;
  EXPECT_NE(run.status, 0);
}

TEST(Zrsu, ConfigurationFileNames) {
  struct Case {
    const char* source;
    const char* name;  // null: refused
  } cases[] = {
      {"../x.cfg", "x.cfg"},  {"/etc/zr/server.cfg", "server.cfg"}, {"C:\\zr\\a.cfg", "a.cfg"},
      {"plain.cfg", "plain.cfg"}, {"", nullptr}, {".", nullptr}, {"..", nullptr}, {"a/..", nullptr},
      {"dir/", nullptr}, {"bad\nname", nullptr}, {"tab\tname", nullptr},
  };
  // Names are cut to the part after the last slash or backslash, then judged: "a/.." is refused
  // because ".." remains, "dir/" because nothing does.
  for (const Case& c : cases) {
    std::string out;
    const bool taken = ZrSuFileName(c.source, out);
    EXPECT_EQ(taken, c.name != nullptr) << c.source;
    if (c.name != nullptr) {
      EXPECT_EQ(out, c.name) << c.source;
    }
  }
}

// The trees of one getServerConfig, in order: files of one name from
// different directories, and one named as the transient tree's file, each
// get a file of their own.
TEST(Zrsu, TreesWhoseSourcesShareAFileNameGetFilesOfTheirOwn) {
  struct Case {
    const char* source;
    int32_t id;
    const char* name;  // null: refused
  } cases[] = {
      {"/srv/a/zrserver.cfg", 1, "zrserver.cfg"},
      {"/srv/b/zrserver.cfg", 2, "zrserver.2.cfg"},
      {"C:\\zr\\zrserver.cfg", 5, "zrserver.5.cfg"},
      {"/srv/c/zrserver.2.cfg", 6, "zrserver.2.6.cfg"},
      {"/etc/transie.cfg", 3, "transie.3.cfg"},
      {"/a/cfg", 4, "cfg"},
      {"/b/cfg", 7, "cfg.7"},
      {"/c/.hidden", 8, ".hidden"},
      {"/d/.hidden", 9, ".hidden.9"},
      {"..", 10, nullptr},
      {"/srv/d/zrserver.cfg", 2, nullptr},  // its numbered name is taken too
      {"/srv/e/other.cfg", 11, "other.cfg"},
  };
  ZrSuTreeFiles files;
  for (const Case& c : cases) {
    std::string out;
    const bool named = files.Name(c.source, c.id, out);
    EXPECT_EQ(named, c.name != nullptr) << c.source;
    if (c.name != nullptr) {
      EXPECT_EQ(out, c.name) << c.source;
    }
  }
}

// The numbers typed go to the server as 32-bit values, read as a 32-bit
// strtol or strtoul reads them: a wider number is never cut to its low
// bits, so 4294967297 does not become process 1.
TEST(Zrsu, NumbersReadAsThirtyTwoBitValues) {
  struct Case {
    const char* text;
    int32_t asSigned;
    uint32_t asUnsigned;
  } cases[] = {
      {"", 0, 0},
      {"abc", 0, 0},
      {"42", 42, 42},
      {" 17x3", 17, 17},
      {"+9", 9, 9},
      {"-1", -1, 0xFFFFFFFFu},
      {"-5", -5, 0xFFFFFFFBu},
      {"2147483647", 2147483647, 2147483647u},
      {"2147483648", INT32_MAX, 2147483648u},
      {"4294967295", INT32_MAX, 0xFFFFFFFFu},
      {"4294967297", INT32_MAX, 0xFFFFFFFFu},
      {"4294967302", INT32_MAX, 0xFFFFFFFFu},
      {"-4294967297", INT32_MIN, 0xFFFFFFFFu},
      {"99999999999999999999999", INT32_MAX, 0xFFFFFFFFu},
      {"-2147483649", INT32_MIN, 2147483647u},
      {"+-3", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZrSuSigned(c.text), c.asSigned) << c.text;
    EXPECT_EQ(ZrSuUnsigned(c.text), c.asUnsigned) << c.text;
  }
}

// A menu selection beyond the 32-bit range is an unknown command, not the
// command of its low bits (4294967302 is 6, the shut-down, in 32 bits).
TEST(Zrsu, MenuSelectionBeyondTheRangeIsUnknown) {
  TempDir dir;
  Outcome run = Zrsu(dir, {}, "", "4294967302\n4294967314\n0\n");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("\nMenu:\n\n1.  Connect Session\n"), std::string::npos) << run.out;
  size_t unknown = run.out.find("zrsu: unknown command. \n");
  ASSERT_NE(unknown, std::string::npos) << run.out;
  EXPECT_NE(run.out.find("zrsu: unknown command. \n", unknown + 1), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("zrsu: no connected session available."), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Host? "), std::string::npos) << run.out;
}

TEST(Zrsu, FilesAreNewOrEmptiedButNeverFollowed) {
  TempDir dir;
  const std::string target = dir / "target";
  std::ofstream(target) << "keep";
  const std::string link = dir / "x.cfg";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  // The name exists as a symbolic link, so creation must fail and leave the link's target with its
  // content.
  EXPECT_LT(ZrSuCreateFile(link), 0);
  std::ifstream kept(target);
  std::string text;
  kept >> text;
  EXPECT_EQ(text, "keep");
  const int fd = ZrSuCreateFile(dir / "new.cfg");
  ASSERT_GE(fd, 0);
  ::close(fd);
  struct stat info;
  ASSERT_EQ(::stat((dir / "new.cfg").c_str(), &info), 0);
  // The mask drops the file-type bits; what remains is read and write for the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(Zrsu, DescribesAModuleWithoutAServerOrBanner) {
  TempDir dir;
  // -describe needs neither host nor connection, so this test runs without a server.
  Outcome run = Zrsu(dir, {"-describe", "zr95kernel"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out.find("Superuser Version"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.rfind("Module Path: ", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("libzr95kernel.so"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\nModule Version: 9.5.23.262.0 \n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\nModule Name: zr95kernel \n"), std::string::npos) << run.out;
  for (const char* line : {"\nModule Content: ", "\nModule BuildId: ", "\nModule Date: ", "\nModule Compiler: "})
    EXPECT_NE(run.out.find(line), std::string::npos) << line;

  // A module that does not load: no path line, the code, exit status 1.
  run = Zrsu(dir, {"-describe", "nosuchmodule"});
  // The negative result does not fit an exit status, so main turns it into 1; the real code is in
  // the output.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out.find("Module Path:"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Module nosuchmodule : "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("(-5002)"), std::string::npos) << run.out;
}

// The actions reach a zrserver in another process through its superuser
// service (the port + 1); the last one shuts it down.
TEST(Zrsu, ActionsAgainstARunningServer) {
  TempDir dir;
  // Two neighbouring ports are needed, as the superuser service listens one above the configured
  // one.
  const std::string port = FreePair();
  ASSERT_FALSE(port.empty());
  std::ofstream(dir / "server.cfg") << "service = " << port << "\nlogFile = " << (dir / "server.log") << "\n";
  ServerProcess server(dir, {"-config", "server.cfg"});
  // The actions below connect at once, so the server must be listening first.
  ASSERT_TRUE(server.WaitReady()) << server.Err();

  Outcome run = Zrsu(dir, {"-getSystemTime", "127.0.0.1", port});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("zrsu: connected to `" + port + "@127.0.0.1/tcp'."), std::string::npos) << run.out;
  // "20" is the start of the four-digit year.
  EXPECT_NE(run.out.find("Server system time 20"), std::string::npos) << run.out;

  run = Zrsu(dir, {"-listProcesses", "127.0.0.1", port});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("PID  Info            from           Base            Threads Msgs\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find(" zrsu "), std::string::npos) << run.out;  // the tool's own connection

  // 512 is the packet size and 20 the count; both come back in the result line.
  run = Zrsu(dir, {"-test", "512x20", "127.0.0.1", port});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("zrsu: 20 packets of 512 byte: round-trip "), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("zrsu: Test failed!"), std::string::npos) << run.out;

  // Without a service the tool's configuration names the port.
  run = Zrsu(dir, {"-shutdown", "localhost"}, "service = " + port + "\n");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("zrsu: connected to server on localhost."), std::string::npos) << run.out;
  // Without the shut-down the server would not end: stop here, its
  // destructor kills it.
  ASSERT_NE(run.out.find("zrsu: shutting down server."), std::string::npos) << run.out;
  // The server must end by itself with status 0, which shows that the shutdown was carried out and
  // not just accepted.
  EXPECT_EQ(server.Wait(), 0) << server.Err();
  EXPECT_NE(server.Err().find("All client threads terminated."), std::string::npos) << server.Err();
}

// The copy that getServerConfig wrote, with one key added, goes back with
// setServerConfig: the server replaces the tree of its file and writes it,
// its old keys and the new one, when the copy's identifier names that
// tree. A file that cannot be read is not sent.
TEST(Zrsu, SetServerConfigurationRewritesTheServersFile) {
  TempDir dir, tool;
  const std::string port = FreePair();
  ASSERT_FALSE(port.empty());
  const std::string serverFile = dir / "server.cfg";
  std::ofstream(serverFile) << "service = " << port << "\nlogMode = 2\nkeepMe = 42\n[servers\\zrserver]\nstackSize = 0\n";
  ServerProcess server(dir, {"-config", "server.cfg"});
  ASSERT_TRUE(server.WaitReady()) << server.Err();

  Outcome run = Zrsu(tool, {"-getServerConfig", "127.0.0.1", port});
  ASSERT_EQ(run.status, 0) << run.out;
  const std::string copy = ReadText(tool / "server.cfg");
  ASSERT_NE(copy.find("[ZrConfigTreeIdentifier]"), std::string::npos) << copy;
  std::ofstream(tool / "server.cfg") << "newKey = 7\n" << copy;
  run = Zrsu(tool, {"-setServerConfig", "server.cfg", "127.0.0.1", port});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out.find("Error"), std::string::npos) << run.out;
  const std::string written = ReadText(serverFile);
  for (const std::string& line : {"service = " + port + "\n", std::string("keepMe = 42\n"), std::string("newKey = 7\n"),
                                   std::string("[servers\\zrserver]\nstackSize = 0\n")})
    EXPECT_NE(written.find(line), std::string::npos) << line << "\n" << written;
  EXPECT_EQ(written.find("\nid = "), std::string::npos) << written;

  // A copy whose identifier names no tree of the server replaces nothing.
  std::string other = "otherKey = 8\n" + copy;
  const size_t id = other.find("\nid = 1\n");
  ASSERT_NE(id, std::string::npos) << copy;
  other.replace(id, 8, "\nid = 99\n");
  std::ofstream(tool / "server.cfg") << other;
  run = Zrsu(tool, {"-setServerConfig", "server.cfg", "127.0.0.1", port});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(ReadText(serverFile), written);

  run = Zrsu(tool, {"-setServerConfig", "nosuch.cfg", "127.0.0.1", port});
  EXPECT_EQ(run.status, 1) << run.out;  // -2753, printed
  EXPECT_NE(run.out.find("LoadFile Error:  (The Korvex configuration file cannot be opened.)\n"), std::string::npos)
      << run.out;
  EXPECT_EQ(ReadText(serverFile), written);

  run = Zrsu(tool, {"-shutdown", "127.0.0.1", port});
  ASSERT_NE(run.out.find("zrsu: shutting down server."), std::string::npos) << run.out;
  EXPECT_EQ(server.Wait(), 0) << server.Err();
}

// A configuration tree that cannot be written whole (here a file size
// limit below the tree's size, as a full disk would) is a failure of the
// command, not a success with a cut file.
TEST(Zrsu, GetServerConfigurationReportsAFileItCouldNotWrite) {
  TempDir dir, tool;
  const std::string port = FreePair();
  ASSERT_FALSE(port.empty());
  {
    std::ofstream file(dir / "server.cfg");
    file << "service = " << port << "\nlogMode = 2\n";
    for (int i = 0; i < 400; ++i) file << "padding" << i << " = " << std::string(40, 'x') << "\n";
  }
  ServerProcess server(dir, {"-config", "server.cfg"});
  ASSERT_TRUE(server.WaitReady()) << server.Err();

  Outcome run = Zrsu(tool, {"-getServerConfig", "127.0.0.1", port}, "", "", 4096);
  EXPECT_EQ(run.status, 1) << run.out;  // -2753, printed
  EXPECT_NE(run.out.find("WriteManyFiles Error:  ("), std::string::npos) << run.out;
  // Without the limit the same tree is written whole.
  run = Zrsu(tool, {"-getServerConfig", "127.0.0.1", port});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(ReadText(tool / "server.cfg").find("padding399 = "), std::string::npos);

  run = Zrsu(tool, {"-shutdown", "127.0.0.1", port});
  ASSERT_NE(run.out.find("zrsu: shutting down server."), std::string::npos) << run.out;
  EXPECT_EQ(server.Wait(), 0) << server.Err();
}

