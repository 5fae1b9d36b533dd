// The command lines of the two server programs. ZrServerCommandLine reads
// zrdaemon's switches (configuration, server and service names, service and
// statistics commands, native authentication, deadlock detection);
// ZrServerSwitches those of zrserver. Switches begin with "-" or "/" and
// are compared exactly, with case.
#ifndef ZRSRVCMDLINE_H
#define ZRSRVCMDLINE_H

#include <string>

class ZrServerCommandLine {
 public:
  enum Pending { kNone = 0, kServiceName = 9997, kConfigFile = 9998, kIgnore = 9999, kServerName = 10000 };
  enum Command { kNoCommand = 0, kRegisterService = 1, kRegisterServiceInteractive = 2, kUnregisterService = 3,
                 kRegisterStatistics = 4, kUnregisterStatistics = 5 };

  // Every argument from the second on.
  void Parse(int argc, const char* const* argv);
  void ParseParamFlag(const char* flag);
  void ParseParamNotFlag(const char* argument);

  // Each copies its field out when it is not empty.
  bool GetConfigFile(std::string& out) const { return Out(configFile_, out); }
  bool GetServerName(std::string& out) const { return Out(serverName_, out); }
  bool GetServiceName(std::string& out) const { return Out(serviceName_, out); }
  bool NotAsService() const { return notAsService_ != 0; }
  bool NativeAuthentication() const { return nativeAuth_ != 0; }
  bool DeadlockDetectionOff() const { return dldOff_ != 0; }
  bool AnyCommand() const { return command_ >= 1 && command_ <= 5; }
  bool Is(Command command) const { return command_ == command; }
  // The plain argument that the server does not use (the framework's file).
  const std::string& FileName() const { return fileName_; }

 private:
  static bool Out(const std::string& field, std::string& out) {
    if (field.empty()) return false;
    out = field;
    return true;
  }

  std::string fileName_;
  std::string configFile_;
  std::string serverName_;
  std::string serviceName_;
  short notAsService_ = 0;
  short nativeAuth_ = 0;
  short dldOff_ = 1;
  int command_ = kNoCommand;
  int pending_ = kNone;
};

// zrserver's switches; a value switch at the end counts as absent.
struct ZrServerSwitches {
  bool help = false;
  bool registerStatistics = false;
  bool unregisterStatistics = false;
  std::string config = "zrserver.cfg";
  bool deadlockDetection = false;
  bool nativeAuth = false;
  std::string name = "zrserver";
  std::string preload;
  bool debug = false;

  void Parse(int argc, const char* const* argv);
};

// The program's full path (/proc/self/exe), else the first argument; false
// without a first argument.
bool GetExecutablePath(const char* argv0, std::string& out);

// A file name taken against the current directory, made absolute.
std::string ZrAbsolutePath(const std::string& name);

#endif
