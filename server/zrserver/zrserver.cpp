// zrserver: the database server as a console program. It starts the
// runtime in server mode, loads the configured class-factory modules,
// sends the console to the log writer (standard error and the log file),
// makes the main server, lists the libraries it runs on, preloads the
// dictionary of "-preload" and runs the server's loop in the main thread
// until a shut-down: the superuser tool, Ctrl-C (SIGINT) or SIGTERM, which
// is taken as the console's Ctrl-C event.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "vio.h"
#include "zrconfig.h"
#include "zrconsole.h"
#include "zrerror.h"
#include "zrevent.h"
#include "zrinit.h"
#include "zrlogcons.h"
#include "zrmainserver.h"
#include "zrmgr.h"
#include "zrobjreg.h"
#include "zrparset.h"
#include "zrroot.h"
#include "zrbase.h"
#include "zrsrvcmdline.h"
#include "zrstatistics.h"
#include "zrstoreentry.h"
#include "zrstring.h"
#include "zrsyslog.h"
#include "zrtypelib.h"
#include "zrversion.h"

extern "C" int ___ZrCommContext(int flag);
// The information entries of the basics, the operating-system support, the
// network transport, the index service and the communication library.
extern "C" void GETZRBASICSINFO(const char**, int*, const char**, const char**, const char**);
extern "C" void GETZRSMPINFO(const char**, int*, const char**, const char**, const char**);
extern "C" void GETZRDRIVERINFO(const char**, int*, const char**, const char**, const char**);
extern "C" void GetZrMIMIndexServiceInfo(const char**, int*, const char**, const char**, const char**);
extern "C" void GETZRCOMMINFO(const char**, int*, const char**, const char**, const char**);

namespace {

const char kTitle[] = "Korvex Server";

int UserNameFunction(ZrString&, ZrString&, int) { return 6; }

// A key of the server's section, else of the top level: 0 when found.
template <typename Value>
int Lookup(ZrConfig* config, const char* key, Value& value, const ZrString* section) {
  if (config == nullptr) return -2751;
  if (config->Get(ZrString(key), value, section) == 0) return 0;
  return config->Get(ZrString(key), value, nullptr);
}

// SIGTERM, the shut-down event, goes the way of Ctrl-C: to the transport's
// console control handler, which shuts the server down.
void OnTerminate(int) { ::kill(::getpid(), SIGINT); }

void Usage() {
  std::puts("  -config <cfgfile> sets configfile to use (def.'zrserver.cfg')");
  std::puts("  -dld[+]           enable deadlockdetection");
  std::puts("  -dld-             disable deadlockdetection");
  std::puts("  -enableNativeAuth enable native authentication");
  std::puts("  -preload <dict>   preloads dictionary on startup");
  std::puts("  -registerStatistics register performance counters ");
  std::puts("  -unregisterStatistics unregister performance counters ");
}

// A negative code ends the program with status 1 after it is printed.
int ExitCode(int code) {
  if (code >= 0 && code <= 255) return code;
  std::fprintf(stderr, "exit code %d\n", code);
  return 1;
}

// The start ends before any server is made: the error text and the code on
// standard error, the runtime stopped; the code.
int NotStarting(int code) {
  char text[ZR_ERROR_TEXT_SIZE];
  std::fprintf(stderr, "%s (%d). Server is not starting.\n", ZrError(text, "", code, 1), code);
  DeinitZARN();
  return code;
}

using InfoEntry = void (*)(const char**, int*, const char**, const char**, const char**);

// " uses: <description>/ <build date>" of each library the server runs on.
void PrintVersions(smp_io* out) {
  if (out == nullptr) return;
  char line[512];
  const char* description = "";
  const char* date = "";
  GetZrVersionInfo(nullptr, nullptr, &description, &date);
  std::snprintf(line, sizeof line, " uses: %s/ %s\n", description, date);
  *out << line;
  for (InfoEntry entry : {&GETZRBASICSINFO, &GETZRSMPINFO, &GetZrTypeMgrInfo, &GETZRDRIVERINFO, &GetZrLowLevelInfo,
                          &GetZrMIMIndexServiceInfo, &GETZRCOMMINFO}) {
    description = "";
    date = "";
    entry(nullptr, nullptr, &description, &date, nullptr);
    std::snprintf(line, sizeof line, " uses: %s/ %s\n", description, date);
    *out << line;
  }
}

int Serve(const ZrServerSwitches& switches) {
  ZrParameterSet parameters;
  parameters.Append(ZrString("ClientName"), ZrString(kTitle), 0);
  parameters.Append(ZrString("EnableMultiThreading"), ZrString("1"), 0);
  parameters.Append(ZrString("ConfigFile"), ZrString(ZrAbsolutePath(switches.config).c_str()), 0);
  parameters.Append(ZrString("destroyHandleItems"), ZrString("1"), 0);
  parameters.Append(ZrString("DeadlockDetectionEnabled"), ZrString(switches.deadlockDetection ? "1" : "0"), 0);
  parameters.Append(ZrString("iAmZarnObjectServer"), ZrString("1"), 0);
  parameters.Append(ZrString("consoleCodeSet"), ZrString("5"), 0);
  // A runtime that does not start makes no server.
  const int started = InitZARN(ZrSingleTransaction, parameters, 0);
  if (started < 0) return NotStarting(started);
  ZrSetObjectRegistry(ZrMgr::ObjectDoor());
  const int loaded = ZrMainServer::LoadFactoryModule();
  if (loaded < 0) return NotStarting(loaded);

  ___ZrCommContext(1);
  ZrRoot* root = ZrBase::ZARN();
  ZrConfig* config = root != nullptr ? root->GetConfig() : nullptr;
  if (root != nullptr) root->SetUserNameFunction(&UserNameFunction);

  ZrString section[] = {ZrString("servers"), ZrString(switches.name.c_str()), ZrString()};
  ZrString service("zarn");
  if (config != nullptr) {
    Lookup(config, "service", service, section);
    config->Set(ZrString("enableNativeAuth"), static_cast<unsigned short>(switches.nativeAuth ? 1 : 0), nullptr);
  }

  int32_t logMode = 3;
  Lookup(config, "logMode", logMode, section);
  if (logMode < 0) logMode = 3;
  ZrString logFile("");
  if ((logMode & 1) != 0) Lookup(config, "logFile", logFile, section);
  const char* logName = logFile.StrGet() != nullptr ? logFile.StrGet() : "";
  if (*logName == '\0') logMode &= ~1;
  auto* log = new ZrLogFileCons(static_cast<uint16_t>(logMode));
  unsigned short append = 0;
  if ((logMode & 1) != 0 && Lookup(config, "logFileAppend", append, section) == 0) log->SetAppend(append != 0);
  // Without a file name the writer says "no Logfile".
  log->Open(logName);

  auto* redirect = new ZrConsoleRedirect(log);
  _smp_io* previous = GetConsole() != nullptr ? GetConsole()->SetWriter(redirect) : nullptr;
  auto* serverConsole = new ZrServCons(log);
  smp_io* out = GetConsole();
  char line[512];

  const int32_t files = vioSetInitialFilesDimension(512);
  vioSetInitialFilesDimension(files);
  if (files != 512 && out != nullptr) {
    std::snprintf(line, sizeof line, "Buffer for %d vio file descriptions allocated.\n", static_cast<int>(files));
    *out << line;
  }
  if (switches.debug) {
    if (smp_debug* debugger = GetDebugger()) debugger->flags = 0xF00000;
    std::printf("Debugger level = %lx\n", 0xF00000L);
  }
  for (const char* key : {"disableImplicitTransactionNesting", "disableShadowIndices"}) {
    int32_t value = 0;
    if (config != nullptr && config->Get(ZrString(key), value, nullptr) == 0 && value != 0) {
      serverConsole->printf(key[7] == 'I' ? "Implicit transaction nesting is %s.\n" : "Shadow indices are %s.\n",
                            "disabled");
    }
  }

  // From here the transport's console control handler takes SIGINT (the
  // server installs it as it is made).
  struct sigaction terminate = {};
  terminate.sa_handler = &OnTerminate;
  sigemptyset(&terminate.sa_mask);
  terminate.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &terminate, nullptr);
  auto* server = new ZrMainServer(service.StrGet(), section[1]);
  int32_t stack = 0;
  if (Lookup(config, "stackSize", stack, section) == 0) {
    if (stack > 0 && stack < 8192) stack = 8192;
    server->SetStackSize(stack);
    serverConsole->printf("Setting default stack size to %d\n", static_cast<int>(stack));
  }
  PrintVersions(out);
  if (!switches.preload.empty()) {
    ZrClassDict* dictionary = nullptr;
    server->PreloadDictionary(ZrString(switches.preload.c_str()), dictionary);
  }

  server->Run();
  // A server that could not listen served nobody: its start failed.
  const int failure = server->ListenFailure();
  if (out != nullptr) {
    std::snprintf(line, sizeof line, "\n%s terminating\n", kTitle);
    *out << line;
    out->flush();
  }
  signal(SIGTERM, SIG_DFL);

  delete server;
  ZrEndConsoleRedirect(redirect, previous, log);
  delete serverConsole;
  ___ZrCommContext(0);
  DeinitZARN();
  return failure;
}

}  // namespace

int main(int argc, char** argv) {
  std::printf("%s (command-line) Version 9.5.23.262\n\n", kTitle);
  std::fflush(stdout);
  signal(SIGPIPE, SIG_IGN);
  ZrServerSwitches switches;
  switches.Parse(argc, argv);
  if (switches.help) {
    Usage();
    return 0;
  }
  if (switches.registerStatistics) {
    RegisterStatistics();
    return 0;
  }
  if (switches.unregisterStatistics) {
    DeregisterStatistics();
    return 0;
  }
  return ExitCode(Serve(switches));
}
