// ZrServerApp: zrdaemon's application. It starts the runtime in server
// mode, builds the headless console and the log, makes the main server and
// runs its loop in the thread "MainServerThread" while the main thread
// takes the console's commands; it runs the service commands of the
// command line and answers the service handler's events.
#ifndef ZRSERVERAPP_H
#define ZRSERVERAPP_H

#include <atomic>
#include <string>
#include <vector>

#include "zrservicehandler.h"
#include "zrsrvcmdline.h"

class ZrConfig;
class ZrConsoleRedirect;
class ZrMainServer;
class ZrServCons;
class ZrServerConsole;
class _ZrMFCCons;
class _smp_io;

// The application title: "Korvex Server 9.5", or the service name.
std::string& ZrApplicationTitle();

// The service command line: the program, "-config" and the file,
// "-enableNativeAuth" when given, "-serviceName" and the name when given;
// each its own argument.
std::vector<std::string> ZrServiceCommandLine(const std::string& program, const std::string& configFile,
                                              bool nativeAuth, const std::string& serviceName);

class ZrServerApp : public ZrServiceEvents {
 public:
  ZrServerApp(int argc, const char* const* argv, bool asService);
  ~ZrServerApp() override;

  // True when a server was made and Run is to follow.
  bool InitInstance();
  int Run();
  int ExitInstance();
  void RequestShutdown(bool fromService);
  int CommandResult() const { return commandResult_; }

  void OnShutdown() override;
  void OnLogoff() override;
  void OnStop() override;

  ZrMainServer* MainServer() const { return server_; }
  ZrServerConsole* Console() const { return window_; }

 private:
  int RunCommand(const std::string& configFile, ZrConfig* config);
  bool NotStarting(int code);

  int argc_;
  const char* const* argv_;
  bool asService_;
  ZrServerCommandLine line_;
  ZrMainServer* server_ = nullptr;
  ZrServCons* serverConsole_ = nullptr;
  _ZrMFCCons* writer_ = nullptr;
  ZrServerConsole* window_ = nullptr;
  ZrConsoleRedirect* redirect_ = nullptr;
  _smp_io* previous_ = nullptr;
  _smp_io* debugStream_ = nullptr;
  std::string configFile_;
  std::string service_ = "zarn";
  int commandResult_ = 0;
  bool runtime_ = false;
  // A plain application watches the console events while its server runs.
  bool consoleEvents_ = false;
};

// The program entry: the exit code.
int ZrDaemonMain(int argc, const char* const* argv);

#endif
