// The servers' command lines as tables: zrdaemon's switches with their
// pending plain arguments, case-sensitive names and last-command rule, and
// zrserver's value switches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zrsrvcmdline.h"

namespace {

// Runs both parsers on short argument lists and compares the resulting fields. Daemon and Server
// put a program name in front, parse, and return the parser by value, so each expectation starts
// from fresh defaults. The two parsers differ on purpose in the tables: the daemon's plain
// arguments may come later than their switch, while the server's values must follow directly.
ZrServerCommandLine Daemon(std::vector<const char*> args) {
  // Parse skips index 0, so without this entry the first real argument would be lost.
  args.insert(args.begin(), "zrdaemon");
  ZrServerCommandLine line;
  line.Parse(static_cast<int>(args.size()), args.data());
  return line;
}

ZrServerSwitches Server(std::vector<const char*> args) {
  args.insert(args.begin(), "zrserver");
  ZrServerSwitches switches;
  switches.Parse(static_cast<int>(args.size()), args.data());
  return switches;
}

// Keeps a getter that reports nothing apart from one that reports an empty string.
std::string Field(bool found, const std::string& value) { return found ? value : "<none>"; }

}  // namespace

// The rows cover the filing of plain arguments. "-CONFIG" is an unknown switch, so a.cfg after
// "plain" finds fileName_ taken and vanishes. "/unknown" is not in the switch table and therefore
// counts as a plain argument.
TEST(ServerCommandLine, PlainArgumentsFollowTheirSwitch) {
  struct Case {
    std::vector<const char*> args;
    const char* config;
    const char* name;
    const char* service;
    // Compared directly with FileName(), so "" here means that no argument was left over.
    const char* file;
  } cases[] = {
      {{"/config", "a.cfg"}, "a.cfg", "<none>", "<none>", ""},
      {{"-c", "a.cfg"}, "a.cfg", "<none>", "<none>", ""},
      {{"-config", "a.cfg", "b.cfg"}, "a.cfg", "<none>", "<none>", "b.cfg"},
      {{"-s-", "x", "-name", "backup"}, "<none>", "backup", "<none>", ""},
      {{"-s-", "x", "y"}, "<none>", "<none>", "<none>", ""},
      {{"-serviceName", "Korvex Two", "-c", "my file.cfg"}, "my file.cfg", "<none>", "Korvex Two", ""},
      {{"plain", "-CONFIG", "a.cfg"}, "<none>", "<none>", "<none>", "plain"},
      {{"-config"}, "<none>", "<none>", "<none>", ""},
      // An absolute path is a plain argument, also after "/".
      {{"/config", "/etc/zr/a.cfg", "/name", "/srv"}, "/etc/zr/a.cfg", "/srv", "<none>", ""},
      {{"/unknown", "-c", "b.cfg"}, "b.cfg", "<none>", "<none>", "/unknown"},
  };
  for (const Case& c : cases) {
    const ZrServerCommandLine line = Daemon(c.args);
    std::string config, name, service;
    const bool hasConfig = line.GetConfigFile(config);
    const bool hasName = line.GetServerName(name);
    const bool hasService = line.GetServiceName(service);
    // Each row needs at least one argument, since args[0] labels the failure message.
    EXPECT_EQ(Field(hasConfig, config), c.config) << c.args[0];
    EXPECT_EQ(Field(hasName, name), c.name) << c.args[0];
    EXPECT_EQ(Field(hasService, service), c.service) << c.args[0];
    EXPECT_EQ(line.FileName(), c.file) << c.args[0];
  }
}

TEST(ServerCommandLine, FlagsAndCommands) {
  // Detection is off until "-dld" or "-dld+" is seen. "-DLD" differs in case, so it changes
  // nothing.
  EXPECT_TRUE(Daemon({}).DeadlockDetectionOff());
  EXPECT_TRUE(Daemon({"-DLD"}).DeadlockDetectionOff());
  EXPECT_FALSE(Daemon({"-dld"}).DeadlockDetectionOff());
  EXPECT_FALSE(Daemon({"/dld+"}).DeadlockDetectionOff());
  // For the daemon the last of the dld switches decides, unlike for the server below.
  EXPECT_TRUE(Daemon({"-dld", "-dld-"}).DeadlockDetectionOff());
  EXPECT_TRUE(Daemon({"-service-"}).NotAsService());
  EXPECT_FALSE(Daemon({"-Service-"}).NotAsService());
  EXPECT_TRUE(Daemon({"-enableNativeAuth"}).NativeAuthentication());
  EXPECT_FALSE(Daemon({}).AnyCommand());
  // Each row checks both that some command is set and which one. The last row has two commands and
  // expects the second.
  struct Case {
    std::vector<const char*> args;
    ZrServerCommandLine::Command command;
  } cases[] = {
      {{"-registerService"}, ZrServerCommandLine::kRegisterService},
      {{"/registerServiceInteractive"}, ZrServerCommandLine::kRegisterServiceInteractive},
      {{"-unregisterService"}, ZrServerCommandLine::kUnregisterService},
      {{"-registerStatistics"}, ZrServerCommandLine::kRegisterStatistics},
      {{"-unregisterStatistics"}, ZrServerCommandLine::kUnregisterStatistics},
      {{"-registerService", "-unregisterService"}, ZrServerCommandLine::kUnregisterService},
  };
  for (const Case& c : cases) {
    const ZrServerCommandLine line = Daemon(c.args);
    EXPECT_TRUE(line.AnyCommand()) << c.args[0];
    EXPECT_TRUE(line.Is(c.command)) << c.args[0];
  }
}

TEST(ServerSwitches, ValuesDefaultsAndDeadlockDetection) {
  ZrServerSwitches none = Server({});
  EXPECT_EQ(none.config, "zrserver.cfg");
  EXPECT_EQ(none.name, "zrserver");
  EXPECT_FALSE(none.deadlockDetection);
  // A value switch with nothing after it leaves the default name in place.
  EXPECT_EQ(Server({"-config"}).config, "zrserver.cfg");
  EXPECT_EQ(Server({"/config", "x.cfg", "-name", "backup"}).config, "x.cfg");
  EXPECT_EQ(Server({"/config", "x.cfg", "-name", "backup"}).name, "backup");
  EXPECT_TRUE(Server({"-dld-", "-dld"}).deadlockDetection);
  // "-dld-" has no effect in this parser: once "-dld" was seen, detection stays on in either
  // order.
  EXPECT_TRUE(Server({"-dld", "-dld-"}).deadlockDetection);
  EXPECT_TRUE(Server({"-dld+"}).deadlockDetection);
  EXPECT_FALSE(Server({"-DLD"}).deadlockDetection);
  EXPECT_TRUE(Server({"-h", "-registerStatistics"}).help);
  EXPECT_TRUE(Server({"-enableNativeAuth", "-debug"}).nativeAuth);
  EXPECT_EQ(Server({"-preload", "dict"}).preload, "dict");
}
