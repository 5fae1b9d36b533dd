// Tests of the runtime's start and stop, each case in a child process with
// its own environment and a temporary current directory: nested calls,
// configuration files found or missing, the concurrency level and the mask
// of switched-off locks, the server's settings, the client name, the stop
// that undoes everything, and an application program started from a
// configuration file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "child.h"
#include "tempdir.h"
#include "vio.h"
#include "zrbase.h"
#include "zrcbmgr.h"
#include "zrconfig.h"
#include "zrconsole.h"
#include "zrconsout.h"
#include "zrinit.h"
#include "zrlngcxt.h"
#include "zrloadmod.h"
#include "zrparset.h"
#include "zrthrmgr.h"
#include "zrtypemgr.h"

namespace {

// Runs a body in a child whose current directory is a fresh temporary one,
// with no ZRINIFILE, ZRPATH or ZARNDEBUG set; `file`, when given, is written
// there as the configuration file that ZRINIFILE names.
template <typename Body>
std::string InRuntimeChild(const std::string& file, Body body) {
  // The directory belongs to the parent's scope, not to the child's body, so it is still there
  // while the child runs and goes away only after InChild has returned the text.
  TempDir dir;
  return InChild([&] {
    // Values inherited from the shell that runs the tests would decide which configuration file is
    // found. The change is made inside the child, so the next case starts from the parent's
    // untouched environment.
    unsetenv("ZRINIFILE");
    unsetenv("ZRPATH");
    unsetenv("ZARNDEBUG");
    // The marker becomes the child's text and fails the caller's comparison, so no case goes on in
    // the wrong directory.
    if (chdir(dir.path().c_str()) != 0) return std::string("<no chdir>");
    if (!file.empty()) {
      // The stream is a temporary that ends with this statement, which flushes and closes the file
      // before the body starts the runtime and reads it.
      std::ofstream(dir / "test.cfg") << file;
      setenv("ZRINIFILE", (dir / "test.cfg").c_str(), 1);
    }
    return body();
  });
}

// Keeps the order of the list. An empty list gives an empty set, which the rows of the mask test
// without parameters rely on.
ZrParameterSet Params(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  ZrParameterSet set;
  for (const auto& p : pairs) set.Append(ZrString(p.first), ZrString(p.second), 1);
  return set;
}

// Takes counts, error codes and comparisons alike; a bool arrives as 1 or 0, so a pointer check
// can be part of the expected text.
std::string N(long value) { return std::to_string(value); }

}  // namespace

TEST(InitZARN, NestedCallsAreCounted) {
  std::string text = InRuntimeChild("", [] {
    std::string out;
    // A successful start returns how many starts are now open, here 1 and then 2; a stop returns
    // how many are left, 1 and then 0.
    out += N(InitZARN(ZrSingleTransaction, "app", 0)) + " ";
    out += N(InitZARN(ZrSingleTransaction, "app", 0)) + " ";
    out += N(DeinitZARN()) + " ";
    out += ZrBase::ZARN() != nullptr ? "running " : "stopped ";
    out += N(DeinitZARN()) + " ";
    // One stop more than there were starts: it answers -2063 and ZARN() stays null.
    out += N(DeinitZARN()) + " ";
    out += ZrBase::ZARN() == nullptr ? "stopped" : "running";
    return out;
  });
  EXPECT_EQ(text, "1 2 1 running 0 -2063 stopped");
}

TEST(InitZARN, StopUndoesTheStart) {
  std::string text = InRuntimeChild("", [] {
    std::string out;
    InitZARN(ZrSingleTransaction, "app", 0);
    // The call with -1 is made for its result, the configuration now in force. The same call after
    // the stop has to give null.
    out += DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1)) != nullptr ? "config " : "";
    out += GetWatches() != nullptr ? "watches " : "";
    out += ZrRoot::ThreadMgr() != nullptr ? "locks " : "";
    out += ZrBase::ZARN()->GetIndexExtractor("generic") != nullptr ? "generic " : "";
    // The cast gives null for a writer of another class, so this checks the kind of writer the
    // start installed and not just that there is one.
    out += dynamic_cast<ZrConsoleCodeSetOutput*>(GetConsole()->GetWriter()) != nullptr ? "console " : "";
    // The bar separates what exists while running from what is gone after the stop. The extractor
    // is not asked for again, because it is reached through ZARN(), which is null by then.
    out += DeinitZARN() == 0 ? "| " : "? ";
    out += DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1)) == nullptr ? "config " : "";
    out += GetWatches() == nullptr ? "watches " : "";
    out += ZrRoot::ThreadMgr() == nullptr ? "locks " : "";
    // A new start builds everything again.
    out += N(InitZARN(ZrSingleTransaction, "app", 0)) + " ";
    return out + N(DeinitZARN());
  });
  EXPECT_EQ(text, "config watches locks generic console | config watches locks 1 0");
}

TEST(InitZARN, MissingConfigurationFiles) {
  // No file anywhere: no error.
  EXPECT_EQ(InRuntimeChild("", [] {
              std::string out = N(InitZARN(ZrSingleTransaction, "app", 0)) + " ";
              return out + N(DeinitZARN());
            }),
            "1 0");
  // ZRINIFILE names a missing file: -2753, the runtime is started all the same.
  std::string text = InRuntimeChild("", [] {
    // Set by hand, since the helper sets ZRINIFILE only together with a file it has written.
    setenv("ZRINIFILE", "/nonexistent/zr.cfg", 1);
    std::string out = N(InitZARN(ZrSingleTransaction, "app", 0));
    out += ZrBase::ZARN() != nullptr ? " running " : " stopped ";
    // The stop answers 0 and not -2063: a start that returned -2753 still counts as one open start
    // and needs its stop.
    return out + N(DeinitZARN());
  });
  EXPECT_EQ(text, "-2753 running 0");
  // A missing file named by the parameter "ConfigFile".
  text = InRuntimeChild("", [] {
    // A relative name that nobody writes into the temporary directory. The error code again takes
    // the place of the count 1.
    ZrParameterSet parameters = Params({{"ConfigFile", "other.cfg"}});
    std::string out = N(InitZARN(ZrSingleTransaction, parameters, 0));
    return out + " " + N(DeinitZARN());
  });
  EXPECT_EQ(text, "-2753 0");
}

TEST(InitZARN, ConfigurationFileFoundThroughZRINIFILE) {
  const std::string file =
      "greeting = hello\n"
      "clientConcurrencyLevel = 12\n"
      "nullValueString = <nil>\n"
      "initialFilesDimension = 64\n"
      "useOldNullValues = true\n"
      "[debug]\n"
      "deadlockDetection = true\n";
  std::string text = InRuntimeChild(file, [] {
    std::string out = N(InitZARN(ZrSingleTransaction, "app", 0)) + " ";
    // Get writes through the pointer into this buffer, which is why the buffer is read afterwards.
    // It starts empty, so a key that is not found shows as a missing word in the text.
    char buffer[1025] = "";
    const char* value = buffer;
    DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1))->Get("greeting", value, nullptr);
    out += std::string(buffer) + " ";
    out += N(ZrBase::ZARN()->GetClientConcurrencyLevel()) + " ";
    out += std::string(ZrTypeMgr::GetNullPrintString().StrGet()) + " ";
    out += N(ZrRoot::UsesOldNullValues()) + " ";
    out += N(ZrGetDeadLockDetectionEnabled()) + " ";
    // The directory part changes with each run, so only the file's own name is looked for.
    out += std::string(ZrBase::ZARN()->GetConfigFileName().StrGet()).find("test.cfg") != std::string::npos
               ? "named "
               : "unnamed ";
    return out + N(DeinitZARN());
  });
  EXPECT_EQ(text, "1 hello 12 <nil> 1 1 named 0");
}

TEST(InitZARN, ClientConcurrencyLevelFollowsTheBehaviour) {
  std::string text = InRuntimeChild("", [] {
    std::string out;
    // Without a parameter this behaviour gives level 4 and ZrSingleTransaction gives 9. Each start
    // is stopped before the next one, so that the next is a first start again and not a nested
    // one.
    InitZARN(ZrNoTransactionBehavior, "app", 0);
    out += N(ZrBase::ZARN()->GetClientConcurrencyLevel()) + " ";
    DeinitZARN();
    InitZARN(ZrSingleTransaction, "app", 0);
    out += N(ZrBase::ZARN()->GetClientConcurrencyLevel()) + " ";
    DeinitZARN();
    // An explicit 0 is kept for this key, whereas "concurrencyLevel" turns 0 into 4 in the client
    // test below.
    ZrParameterSet parameters = Params({{"clientConcurrencyLevel", "0"}});
    InitZARN(ZrSingleTransaction, parameters, 0);
    out += N(ZrBase::ZARN()->GetClientConcurrencyLevel());
    DeinitZARN();
    return out;
  });
  EXPECT_EQ(text, "4 9 0");
}

// The block files' table gets its section at every level, also at 4, where
// the server's table still opens databases at once; the last DeinitZARN
// takes it back.
TEST(InitZARN, TheVirtualFileTableHasItsSectionAtEveryLevel) {
  for (const char* level : {"4", "9", "12"}) {
    SCOPED_TRACE(level);
    std::string text = InRuntimeChild("", [&] {
      ZrParameterSet parameters = Params({{"concurrencyLevel", level}});
      InitZARN(ZrSingleTransaction, parameters, 0);
      // The function returns the section it replaces, so passing null reads the current one but
      // also removes it for the moment.
      ZrCritSect* section = vioSetCritSect(nullptr);
      std::string out = N(section != nullptr) + " ";
      // Put back before the stop, so that DeinitZARN finds the table as the start left it and the
      // null seen afterwards is its doing.
      vioSetCritSect(section);
      DeinitZARN();
      return out + N(vioSetCritSect(nullptr) == nullptr);
    });
    EXPECT_EQ(text, "1 1");
  }
}

TEST(InitZARN, ConcurrencyLevelOfAClient) {
  // Of the values tried, 4, 9 and 12 are kept and the others fall to 4. The null row gives no
  // parameter at all and expects 9; were the file's key read, that row would give 12.
  struct Case { const char* level; uint32_t expected; } cases[] = {
      {"0", 4}, {"2", 4}, {"13", 4}, {"100", 4}, {"12", 12}, {"4", 4}, {"9", 9}, {nullptr, 9}};
  for (const Case& c : cases) {
    std::string text = InRuntimeChild("concurrencyLevel = 12\n", [&] {
      ZrParameterSet parameters;
      if (c.level != nullptr) parameters.Append(ZrString("concurrencyLevel"), ZrString(c.level), 0);
      InitZARN(ZrSingleTransaction, parameters, 0);
      std::string out = N(ZrRoot::ThreadMgr()->GetConcurrencyLevel());
      DeinitZARN();
      return out;
    });
    // The key of the file is not read for a client.
    EXPECT_EQ(text, N(c.expected)) << (c.level ? c.level : "none");
  }
}

TEST(InitZARN, DisableMaskOfTheNamedLocks) {
  // The default 0x1C00 is 0x1000 + 0x0800 + 0x0400. enableZrObjectCS takes out 0x1000,
  // enableZrMgrCS takes out 0x0800, and enableOnDemandCS takes out both 0x0800 and 0x0400, even
  // with enableZrMgrCS = false: 0x1C00 - 0x0C00 = 0x1000. The last row shows the file's key
  // winning over the parameter.
  struct Case { const char* file; std::initializer_list<std::pair<const char*, const char*>> params; uint32_t mask; } cases[] = {
      {"", {}, 0x1C00},
      {"enableOnDemandCS = true\nenableZrMgrCS = false\n", {}, 0x1000},
      {"enableZrObjectCS = true\n", {}, 0x0C00},
      {"enableZrMgrCS = true\n", {}, 0x1400},
      {"", {{"enableOnDemandCS", "on"}, {"enableZrObjectCS", "TRUE"}}, 0},
      {"enableOnDemandCS = false\n", {{"enableOnDemandCS", "on"}}, 0x1C00},
  };
  for (const Case& c : cases) {
    std::string text = InRuntimeChild(c.file, [&] {
      ZrParameterSet parameters = Params(c.params);
      InitZARN(ZrSingleTransaction, parameters, 0);
      // Both sides go through N and are compared in decimal, so a failing row prints 7168 for
      // 0x1C00.
      std::string out = N(ZrRoot::ThreadMgr()->GetDisableMask());
      DeinitZARN();
      return out;
    });
    EXPECT_EQ(text, N(c.mask)) << c.file;
  }
}

TEST(InitZARN, ServerSettings) {
  // For a server the key in this section counts: the file's 12 wins over the parameter's 4, while
  // a client ignores the file's concurrencyLevel.
  const std::string file =
      "[servers\\zrserver]\n"
      "concurrencyLevel = 12\n"
      "InitialFilesDimension = 77\n";
  std::string text = InRuntimeChild(file, [] {
    ZrParameterSet parameters = Params({{"iAmZarnObjectServer", "true"}, {"concurrencyLevel", "4"}});
    InitZARN(ZrSingleTransaction, parameters, 0);
    std::string out = N(ZrRoot::ThreadMgr()->GetConcurrencyLevel()) + " ";
    // Starts at 0, and the file has no such key, so the 1 in the text can only come from the
    // parameter, read back through the configuration.
    unsigned short server = 0;
    ZrString debug[] = {"debug", ""};
    ZrBase::ZARN()->GetConfig()->Get(ZrString("iAmZarnObjectServer"), server, debug);
    out += N(server);
    DeinitZARN();
    return out;
  });
  EXPECT_EQ(text, "12 1");
}

TEST(InitZARN, LaterCallsSetTheClientNameAndFactories) {
  std::string text = InRuntimeChild("", [] {
    std::string out;
    // The cast picks the const char* overload, as InitZARN also takes a parameter set. A null name
    // gives the default "client".
    InitZARN(ZrSingleTransaction, static_cast<const char*>(nullptr), 0);
    out += std::string(ZrBase::ZARN()->GetDefaultClientName().StrGet()) + " ";
    // A nested start does not build the runtime again but still replaces the client name, and its
    // last argument 1 switches the factories on.
    InitZARN(ZrSingleTransaction, "second", 1);
    out += std::string(ZrBase::ZARN()->GetDefaultClientName().StrGet()) + " ";
    // This call leaves the name at "second", and its 0 does not take back the factories flag set
    // by the call before.
    InitZARN(ZrSingleTransaction, "", 0);
    out += std::string(ZrBase::ZARN()->GetDefaultClientName().StrGet()) + " ";
    out += N(ZrBase::ZARN()->GetFlags() & ZrRoot::kUseFactories) + " ";
    // Three starts need three stops before the runtime is down.
    DeinitZARN();
    DeinitZARN();
    DeinitZARN();
    return out;
  });
  EXPECT_EQ(text, "client second second 1 ");
}

TEST(InitZARN, SwitchesOfTheParameters) {
  std::string text = InRuntimeChild("", [] {
    ZrParameterSet parameters = Params({{"appCMS", "on"},
                                        {"ZrObjectSetZARN5Compatible", "1"},
                                        {"destroyHandleItems", "true"},
                                        {"EnableMultiThreading", "1"}});
    // Set to 0 first, so that the 1 read after the start must come from the parameter. Of the four
    // switches, ZrObjectSetZARN5Compatible comes back as 4242 and not as 1.
    ZrSetThreadingMode(0);
    InitZARN(ZrSingleTransaction, parameters, 0);
    std::string out = N(ZrAppCMS()) + " " + N(ZrObjectSetCompatibility()) + " " +
                      N(ZrDestroyHandleItems()) + " " + N(ZrGetThreadingMode());  // no side effects
    DeinitZARN();
    return out;
  });
  EXPECT_EQ(text, "1 4242 1 1");
  text = InRuntimeChild("enableMultiThreading = false\n", [] {
    ZrParameterSet parameters = Params({{"EnableMultiThreading", "1"}});
    // The mode begins at 0 and the parameter asks for 1; it stays 0 because the file's key says
    // false.
    ZrSetThreadingMode(0);
    InitZARN(ZrSingleTransaction, parameters, 0);
    std::string out = N(ZrGetThreadingMode());
    DeinitZARN();
    return out;
  });
  EXPECT_EQ(text, "0");  // the key decides when present
}

TEST(InitZARN, StopUnloadsStillLoadedModulesOnce) {
  std::string text = InRuntimeChild(std::string("defaultModulePath = ") + ZR_TEST_MODULE_DIR + "\n", [] {
    InitZARN(ZrSingleTransaction, "app", 0);
    ZrLoadableModule* module = nullptr;
    int result = 0;
    // Two lookups of the same entry bring the module's count to 2, and neither is given back, so
    // the single stop has to unload a module that is still counted twice.
    GetModuleEntry("zr95ktestmod", "TestEntry", module, result, 1, 0);
    GetModuleEntry("zr95ktestmod", "TestEntry", module, result, 1, 0);
    std::string out = N(result) + " " + N(module->GetCount()) + " ";
    std::string path = std::string(ZR_TEST_MODULE_DIR) + "/libzr95ktestmod.so";
    DeinitZARN();
    // RTLD_NOLOAD never loads the library; it gives a handle only if it is still in the process,
    // so null proves that the stop unloaded it.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    out += handle == nullptr ? "unloaded" : "loaded";
    // A handle found this way adds a reference of its own, which is dropped here.
    if (handle != nullptr) dlclose(handle);
    return out;
  });
  EXPECT_EQ(text, "0 2 unloaded");
}

TEST(InitZARN, ThreadsAnnounceThemselves) {
  std::string text = InRuntimeChild("", [] {
    InitZARN(ZrSingleTransaction, "app", 0);
    // The thread calls lie between the start and the stop of the runtime. They answer 0 for
    // success, not a count as InitZARN does.
    std::string out = N(InitZARNThread()) + " ";
    out += N(DeinitZARNThread());
    DeinitZARN();
    return out;
  });
  EXPECT_EQ(text, "0 0");
}

TEST(KernelApplication, StartsAndStopsFromAConfigurationFile) {
  TempDir dir;
  std::ofstream(dir / "app.cfg") << "greeting = from-file\n";
  int output[2];
  ASSERT_EQ(pipe(output), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Done before execl, so that the application inherits the pipe as its standard output.
    dup2(output[1], STDOUT_FILENO);
    close(output[0]);
    // The codes 3 and 4 tell a failed chdir from a failed execl. _exit leaves out the exit
    // handlers and the buffered output that fork copied from the test process.
    if (chdir(dir.path().c_str()) != 0) _exit(3);
    setenv("ZRINIFILE", (dir / "app.cfg").c_str(), 1);
    unsetenv("ZRPATH");
    execl(ZR_TEST_APP, ZR_TEST_APP, static_cast<char*>(nullptr));
    _exit(4);
  }
  // As long as the parent held a write end, read would not report the end of the output and the
  // loop below would hang.
  close(output[1]);
  std::string text;
  char buffer[256];
  ssize_t got;
  while ((got = read(output[0], buffer, sizeof buffer)) > 0) text.append(buffer, got);
  close(output[0]);
  int status = 0;
  // Waits only after the pipe has been read to its end; the other way round, a child blocked on a
  // full pipe would never exit.
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << text;
  EXPECT_EQ(WEXITSTATUS(status), 0) << text;
  // The application's starts count 1 and 2 and its stops 1 and 0, as in the nested-calls test.
  EXPECT_EQ(text, "init 1 2 level 9 client kernelapp greeting from-file\ndeinit 1 0 clean\n");
}

TEST(ConsoleOutput, StringsAreMappedToTheConsoleCodeSet) {
  // Collects what would go to the console. The override alone would hide the base's other
  // writeOutput overloads, among them the one for ZrString that the test calls, hence the
  // using-declaration.
  struct Captured : ZrConsoleCodeSetOutput {
    void writeOutput(const char* text, int length) override {
      // A negative length stands for text that ends at its null byte.
      written += length < 0 ? std::string(text) : std::string(text, static_cast<size_t>(length));
    }
    using ZrConsoleCodeSetOutput::writeOutput;
    std::string written;
  };
  std::string text = InRuntimeChild("", [] {
    Captured output;
    output.writeOutput(ZrString("a\xE4"));
    // The first string is written before this call and passes unchanged; after it the byte E4 goes
    // out as 8A.
    ZrLanguageContext::SetConsoleCodeSet(2);
    output.writeOutput(ZrString("a\xE4"));
    return output.written;
  });
  // The literal is split because a hex escape takes every hex digit that follows: "\xE4a" would be
  // read as one escape.
  EXPECT_EQ(text, "a\xE4" "a\x8A");
}
