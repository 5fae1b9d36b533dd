// zrdaemon's start-up: the program entry with its service dispatch, the
// application's InitInstance in the order of its steps, the service
// commands, the thread "MainServerThread" and the orderly end.
#include "zrserverapp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vio.h"
#include "zrbase.h"
#include "zrcond.h"
#include "zrconfig.h"
#include "zrconsole.h"
#include "zrerror.h"
#include "zrinit.h"
#include "zrlogcons.h"
#include "zrmainserver.h"
#include "zrmfccons.h"
#include "zrmgr.h"
#include "zrobjreg.h"
#include "zrparset.h"
#include "zrport.h"
#include "zrroot.h"
#include "zrstatistics.h"
#include "zrstring.h"
#include "zrsyslog.h"
#include "zrthread.h"

// Brings the server up, runs it on its own thread while the main thread serves console commands,
// and takes everything down again. ZrDaemonMain deals with the statistics commands, then has
// RunApplication called by the service dispatcher or calls it directly. There InitInstance builds
// runtime, log, console and server, Run waits for the server's end, and ExitInstance frees it all.
// The flag runtime_ says whether the runtime still has to be stopped. Stop events of the service
// arrive through OnStop and OnShutdown.
extern "C" int ___ZrCommContext(int flag);

namespace {

int UserNameFunction(ZrString&, ZrString&, int) { return 6; }

// Looks in the server's own section first and then without a section, so an entry for one server
// goes before the general one. Without a configuration the value is left untouched, which is why
// callers set their default beforehand.
template <typename Value>
int Lookup(ZrConfig* config, const char* key, Value& value, const ZrString* section) {
  if (config == nullptr) return -2751;
  if (config->Get(ZrString(key), value, section) == 0) return 0;
  return config->Get(ZrString(key), value, nullptr);
}

// The server loop; its end stops the console writer, waits for the client
// threads and closes the command queue of the main thread.
class MainServerThread : public ZrThread {
 public:
  // `ended` counts the thread until its entry has returned: its object
  // goes earlier, and the runtime may stop only after that.
  MainServerThread(ZrMainServer* server, _ZrMFCCons* writer, ZrServerConsole* window, ZrResourceWatcher* ended)
      : ZrThread("MainServerThread", "MFC", 0), server_(server), writer_(writer), window_(window) {
    resourceWatcher = ended;
  }
  void* Work(void*) override {
    server_->Run();
    return nullptr;
  }
  void Cleanup(void*) override {
    // The order counts: output is stopped, then the client threads are waited for, and the queue
    // is closed last. Closing it lets Run leave its loop and go on to ExitInstance, which deletes
    // the server, the window and the writer used here.
    if (writer_ != nullptr) writer_->SetStopped(true);
    if (ZrResourceWatcher* watcher = server_->ClientThreadWatcher()) watcher->WaitForZero(0);
    window_->Close();
  }

 private:
  // These three belong to ZrServerApp, which deletes them in ExitInstance; the thread only borrows
  // them.
  ZrMainServer* server_;
  _ZrMFCCons* writer_;
  ZrServerConsole* window_;
};

// The application of the service entry.
int argcSaved = 0;
// RunApplication gets nothing but a bool from the dispatcher, so the program's arguments reach it
// through these two. ZrDaemonMain sets them before either way of calling it.
const char* const* argvSaved = nullptr;

int RunApplication(bool asService) {
  ZrServerApp app(argcSaved, argvSaved, asService);
  if (app.InitInstance()) return app.Run();
  // InitInstance returns false both after a finished service command and after a failed start;
  // CommandResult holds the code in either case.
  return app.CommandResult();
}

}  // namespace

// Returns a reference so that ZrDaemonMain can replace the title with the service name.
// InitInstance later passes the title on as "ClientName".
std::string& ZrApplicationTitle() {
  static std::string title = "Korvex Server 9.5";
  return title;
}

// Each element is one argument, so a path with spaces needs no quotes. Without native
// authentication and with the service name "Main" the line is: program, -config, file,
// -serviceName, Main.
std::vector<std::string> ZrServiceCommandLine(const std::string& program, const std::string& configFile,
                                              bool nativeAuth, const std::string& serviceName) {
  std::vector<std::string> line = {program, "-config", configFile};
  if (nativeAuth) line.push_back("-enableNativeAuth");
  if (!serviceName.empty()) {
    line.push_back("-serviceName");
    line.push_back(serviceName);
  }
  return line;
}

ZrServerApp::ZrServerApp(int argc, const char* const* argv, bool asService)
    : argc_(argc), argv_(argv), asService_(asService) {}

ZrServerApp::~ZrServerApp() {
  // Covers an application that was initialised but never run. After Run or RunCommand the flag is
  // false and nothing is stopped twice.
  if (runtime_) ExitInstance();
}

bool ZrServerApp::InitInstance() {
  // Step 1.
  line_.Parse(argc_, argv_);
  configFile_ = "zrserver.cfg";
  line_.GetConfigFile(configFile_);
  configFile_ = ZrAbsolutePath(configFile_);
  std::string serverName = "zrserver";
  line_.GetServerName(serverName);
  // Step 2: a runtime that does not start makes no server; a service
  // command needs no configuration that can be read (one registers the
  // file still to be written, one removes a service whose file has gone).
  ZrParameterSet parameters;
  parameters.Append(ZrString("ClientName"), ZrString(ZrApplicationTitle().c_str()), 0);
  parameters.Append(ZrString("destroyHandleItems"), ZrString("1"), 0);
  parameters.Append(ZrString("ConfigFile"), ZrString(configFile_.c_str()), 0);
  parameters.Append(ZrString("EnableMultiThreading"), ZrString("1"), 0);
  parameters.Append(ZrString("DeadlockDetectionEnabled"), ZrString(line_.DeadlockDetectionOff() ? "0" : "1"), 0);
  parameters.Append(ZrString("iAmZarnObjectServer"), ZrString("1"), 0);
  const int started = InitZARN(ZrSingleTransaction, parameters, 0);
  if (started < 0 && !line_.AnyCommand()) return NotStarting(started);
  ZrSetObjectRegistry(ZrMgr::ObjectDoor());
  // Step 3: a module that does not load ends the program with its code.
  const int loaded = ZrMainServer::LoadFactoryModule();
  if (loaded < 0) return NotStarting(loaded);
  runtime_ = true;
  // Step 4.
  ___ZrCommContext(1);
  ZrRoot* root = ZrBase::ZARN();
  if (root != nullptr) root->SetUserNameFunction(&UserNameFunction);
  // Step 5.
  ZrConfig* config = root != nullptr ? root->GetConfig() : nullptr;
  if (config != nullptr) {
    config->Set(ZrString("enableNativeAuth"), static_cast<unsigned short>(line_.NativeAuthentication() ? 1 : 0),
                nullptr);
  }
  // Step 6.
  ZrString section[] = {ZrString("servers"), ZrString(serverName.c_str()), ZrString()};
  ZrString service("zarn");
  Lookup(config, "service", service, section);
  service_ = service.StrGet() != nullptr ? service.StrGet() : "zarn";
  // Step 7.
  if (line_.AnyCommand()) {
    commandResult_ = RunCommand(configFile_, config);
    return false;
  }
  // Step 8.
  int32_t debug = 0;
  Lookup(config, "debug", debug, section);
  if (debug != 0 && GetConsole() != nullptr) {
    debugStream_ = new ZrDebuggerStream;
    GetConsole()->SetWriter(debugStream_);
  }
  // Steps 9 to 11: the headless window, its writer and the log.
  writer_ = new _ZrMFCCons;
  int32_t logMode = 1;
  Lookup(config, "logMode", logMode, section);
  std::string logFile;
  if ((logMode & 1) != 0) {
    ZrString name("");
    Lookup(config, "logFile", name, section);
    logFile = name.StrGet() != nullptr ? name.StrGet() : "";
    unsigned short append = 0;
    if (Lookup(config, "logFileAppend", append, section) == 0) writer_->SetAppend(append != 0);
  }
  if (debug != 0) writer_->SetMode(static_cast<uint16_t>(writer_->Mode() | ZrLogFileCons::kDebugger));
  writer_->Open(logFile.c_str());
  // Step 12.
  redirect_ = new ZrConsoleRedirect(writer_);
  if (GetConsole() != nullptr) previous_ = GetConsole()->SetWriter(redirect_);
  serverConsole_ = new ZrServCons(writer_);
  window_ = new ZrServerConsole(writer_, serverConsole_);
  // Step 13.
  const int32_t files = vioSetInitialFilesDimension(512);
  vioSetInitialFilesDimension(files);
  if (files != 512) {
    serverConsole_->printf("Buffer for %d vio file descriptions allocated.", static_cast<int>(files));
    serverConsole_->terminateLine();
  }
  // Step 14.
  for (const char* key : {"disableImplicitTransactionNesting", "disableShadowIndices"}) {
    int32_t value = 0;
    if (config != nullptr && config->Get(ZrString(key), value, nullptr) == 0 && value != 0) {
      serverConsole_->printf(key[7] == 'I' ? "Implicit transaction nesting is %s." : "Shadow indices are %s.",
                             "disabled");
      serverConsole_->terminateLine();
    }
  }
  // Step 15.
  window_->LoadSettings(ZrProfile(config != nullptr && config->GetState() == 0 ? configFile_ : std::string()));
  // Step 16.
  server_ = new ZrMainServer(service_.c_str(), section[1]);
  // Step 17.
  int32_t stack = 0;
  if (Lookup(config, "stackSize", stack, section) == 0) {
    if (stack > 0 && stack < 8192) stack = 8192;
    server_->SetStackSize(stack);
    if (smp_io* out = GetConsole()) {
      char text[64];
      std::snprintf(text, sizeof text, "Setting default stack size to %d\n", static_cast<int>(stack));
      *out << text;
      out->flush();
    }
  }
  ZrGetServiceHandler().SetEventsReceiver(this);
  // SIGTERM and SIGHUP end a plain application's server in order, as the
  // service's; until here they end the process.
  if (!asService_) consoleEvents_ = ZrGetServiceHandler().WatchConsoleEvents();
  return true;
}

// The start ends before any server is made: the reason on standard error
// and as error event, the runtime stopped, the code as command result.
bool ZrServerApp::NotStarting(int code) {
  // To be called only while runtime_ is false, as it stops the runtime itself. The error text is
  // fetched before that. The result is false in every case, so InitInstance can return it
  // directly.
  char buffer[ZR_ERROR_TEXT_SIZE];
  const char* text = ZrError(buffer, "", code, 1);
  std::fprintf(stderr, "%s\n%s (%d)\n", "Korvex Server cannot be started.", text, code);
  ZrSystemLog()->Log(4, "%s\n%s (%d)\n", "Korvex Server cannot be started.", text, code);
  DeinitZARN();
  commandResult_ = code;
  return false;
}

int ZrServerApp::RunCommand(const std::string& configFile, ZrConfig* config) {
  std::string program;
  GetExecutablePath(argc_ > 0 ? argv_[0] : nullptr, program);
  std::string used = configFile;
  // A configuration in state 0 that knows its file name gives the path to register; otherwise the
  // path asked for on the command line is used.
  if (config != nullptr && config->GetState() == 0 && config->GetFileName().StrGet() != nullptr) {
    used = config->GetFileName().StrGet();
  }
  std::string serviceName;
  line_.GetServiceName(serviceName);
  const std::vector<std::string> commandLine =
      ZrServiceCommandLine(program, used, line_.NativeAuthentication(), serviceName);
  int result = 0;
  ZrServiceHandler& handler = ZrGetServiceHandler();
  // When several commands are given, the first match in this order is carried out and the others
  // are ignored.
  if (line_.Is(ZrServerCommandLine::kRegisterServiceInteractive)) result = handler.Register(commandLine, 256);
  else if (line_.Is(ZrServerCommandLine::kRegisterService)) result = handler.Register(commandLine, 0);
  else if (line_.Is(ZrServerCommandLine::kUnregisterService)) result = handler.Deregister();
  ___ZrCommContext(0);
  DeinitZARN();
  // Keeps the destructor from stopping the runtime a second time.
  runtime_ = false;
  return result;
}

int ZrServerApp::Run() {
  if (server_ == nullptr) return ExitInstance();
  ZrResourceWatcher ended;
  MainServerThread* thread = new MainServerThread(server_, writer_, window_, &ended);
  thread->Start(nullptr);
  // The main thread takes the console's commands until the server ends.
  int command = 0;
  while (window_->Next(command)) {
    switch (command) {
      case ZrServerConsole::kShutdown: RequestShutdown(false); break;
      case ZrServerConsole::kClear: writer_->ClearWindow(); break;
      case ZrServerConsole::kOutputWindow: window_->SetOutputTarget("mainWindow"); break;
      case ZrServerConsole::kNoOutput: window_->SetOutputTarget("<none>"); break;
      case ZrServerConsole::kAlwaysOnTop: window_->SetAlwaysOnTop(!window_->AlwaysOnTop()); break;
      // The screen buffer dialog takes its default of 100 kBytes.
      case ZrServerConsole::kScreenBuffer: window_->SetScreenBufferSize(100 * 1024); break;
      default: break;
    }
  }
  delete thread;
  ended.WaitForZero(ZR_WAIT_FOREVER);
  // A server that could not listen served nobody: its start failed.
  const int failure = server_->ListenFailure();
  const int result = ExitInstance();
  return failure != 0 ? failure : result;
}

// The end in its stages. A stage that fails (an exception) is reported as
// event 4 with its number; the later stages still run, so that the server
// and the runtime with its databases are closed, and the end answers 1.
int ZrServerApp::ExitInstance() {
  if (!runtime_) return 0;
  runtime_ = false;
  bool crashed = false;
  auto stage = [&](int number, auto step) {
    try {
      step();
    } catch (...) {
      crashed = true;
      char text[64];
      std::snprintf(text, sizeof text, "crashed during destruction, stage=%d", number);
      ZrSystemLog()->Log(4, "%s", text);
      std::fprintf(stderr, "%s\n", text);
      std::fflush(stderr);
    }
  };
  stage(1, [&] {
    if (window_ == nullptr) return;
    ZrProfile profile(configFile_);
    window_->SaveSettings(profile);
    profile.Save();
  });
  stage(2, [&] {
    if (serverConsole_ != nullptr) serverConsole_->SetFlags(0);
    ZrGetServiceHandler().SetEventsReceiver(nullptr);
    if (consoleEvents_) ZrGetServiceHandler().StopConsoleEvents();
    consoleEvents_ = false;
  });
  stage(3, [&] {
    delete server_;
    server_ = nullptr;
  });
  // 4: the headless console has no tray icon.
  stage(5, [&] {
    if (redirect_ != nullptr) ZrEndConsoleRedirect(redirect_, previous_ != nullptr ? previous_ : debugStream_, writer_);
    else delete writer_;
    redirect_ = nullptr;
    writer_ = nullptr;
    delete serverConsole_;
    serverConsole_ = nullptr;
  });
  stage(6, [&] {
    delete window_;
    window_ = nullptr;
  });
  // 7: the type manager is the process's.
  stage(8, [&] { ___ZrCommContext(0); });
  stage(9, [&] { DeinitZARN(); });
  return crashed ? 1 : 0;
}

// Without a window nobody answers "Shutdown ... ?": its default, no, holds.
// The service's request shuts the server down.
void ZrServerApp::RequestShutdown(bool fromService) {
  // The console's kShutdown passes false and ends here. The null test covers an event that comes
  // while there is no server.
  if (!fromService || server_ == nullptr) return;
  StopZARN_Service();
  server_->ShutDown();
}

// A plain application's console events shut its server down; the
// service's go through its shut-down request.
void ZrServerApp::OnShutdown() {
  if (!asService_) {
    if (server_ != nullptr) server_->ShutDown();
    return;
  }
  RequestShutdown(true);
  ZrSystemLog()->Log(2, "Service stopped.");
  std::fprintf(stderr, "Service stopped.\n");
}

// The server goes on running when a user logs off.
void ZrServerApp::OnLogoff() {}

void ZrServerApp::OnStop() {
  if (!asService_) {
    if (server_ != nullptr) server_->ShutDown();
    return;
  }
  RequestShutdown(true);
}

int ZrDaemonMain(int argc, const char* const* argv) {
  std::string& title = ZrApplicationTitle();
  ZrSystemLog()->Open(title.c_str());
  ZrServerCommandLine line;
  line.Parse(argc, argv);
  if (line.Is(ZrServerCommandLine::kRegisterStatistics)) {
    RegisterStatistics();
    return 0;
  }
  if (line.Is(ZrServerCommandLine::kUnregisterStatistics)) {
    DeregisterStatistics();
    return 0;
  }
  std::string service;
  if (line.GetServiceName(service)) title = service;
  ZrServiceHandler& handler = ZrGetServiceHandler();
  handler.SetServiceName(title.c_str());
  argcSaved = argc;
  argvSaved = argv;
  if (!line.NotAsService() && !line.AnyCommand()) {
    zrport::DebugOutput("Starting Korvex Server as service");
    if (handler.StartDispatcher(&RunApplication) == 0) return 0;
  }
  return RunApplication(false);
}
