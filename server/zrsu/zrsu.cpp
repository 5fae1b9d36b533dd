// zrsu: the superuser tool of a database server. One action from the
// command line (long options, one or two dashes, abbreviations), or an
// interactive menu; it talks to the server through the server
// administration client only.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <string>
#include <unistd.h>

#include "zrcfgfile.h"
#include "zrconfig.h"
#include "zrerror.h"
#include "zrinit.h"
#include "zrmodule.h"
#include "zrparset.h"
#include "zrprocinfo.h"
#include "zrroot.h"
#include "zrbase.h"
#include "zrsadmcl.h"
#include "zrstream.h"
#include "zrstring.h"
#include "zrsusafe.h"

namespace {

// Runs one superuser action from the command line, or a menu loop, against a database server. Run
// parses the options, connects if a host is known, then hands an action number to Execute; options
// and menu share these numbers. Execute gets missing values by prompting, calls the administration
// client and reports through Message. Result codes travel back unchanged in most cases to main,
// which fits them into an exit status. One client object carries the session across all actions.
const char kUsage[] =
    "usage: zrsu [<action> <host>]\n"
    "   where action is one of:\n"
    "        -shutdown\n"
    "        -broadcastShutdown <wait seconds>\n"
    "        -listProcesses\n"
    "        -killProcess <process id>\n"
    "        -getSystemTime\n"
    "        -setVerboseMode <verbose mode>\n"
    "        -getServerConfig\n"
    "        -setServerConfig <config file name>\n"
    "        -test <packetSize>[x<packetCount>]\n"
    "        -debug <command>\n"
    "        -describe <dllname>\n"
    "exit status:\n"
    "           0         success\n"
    "         > 0         warning\n"
    "         < 0         error\n";

// The numbers typed here go straight to Execute, so they must match its case labels. 18 is the
// exception: Run ends the loop on it.
const char kMenu[] =
    "\nMenu:\n\n"
    "1.  Connect Session\n"
    "2.  Quit Session\n"
    "6.  Shutdown Server\n"
    "7.  Send Broadcast before shutdown Server\n"
    "8.  List Processes\n"
    "9.  Kill Process\n"
    "10. Get Server System Time\n"
    "11. Set Verbose Mode\n"
    "12. Adjust Thread Count\n"
    "13. Server Command\n"
    "14. Test Server response\n"
    "15. Get Server Configuration\n"
    "16. Set Server Configuration\n"
    "17. Get loadable module information\n"
    "18. Exit (q)\n\n";

class ZrSuperuser {
 public:
  virtual ~ZrSuperuser() { client_.Disconnect(); }
  virtual void PrintMenu() { std::fputs(kMenu, stdout); }
  virtual void Message(const char* text, int code) {
    if (code != 0) {
      std::printf("%s (%s)\n", text, ZrError(nullptr, "", code, 1));
    } else {
      std::printf("%s \n", text);
    }
  }
  virtual long ReadNumber() { return ZrSuSigned(ReadWord("Selection? ")); }
  virtual std::string ReadWord(const char* prompt) {
    std::fputs(prompt, stdout);
    std::fflush(stdout);
    char word[128] = "";
    if (std::scanf("%127s", word) != 1) return "q";
    return word;
  }
  virtual int Run(int argc, char** argv);

 private:
  int Connect(const std::string& host, const std::string& service, const std::string& protocol);
  int Execute(int action, const std::string& value);
  // -2010 and other codes of a server command, as the tool reports them.
  int ServerCode(int code);
  // The menu passes an empty value, so it prompts; a value from the command line is used without
  // asking.
  std::string Value(const std::string& given, const char* prompt) { return given.empty() ? ReadWord(prompt) : given; }
  int GetConfig();
  int SetConfig(const std::string& file);

  ZrServerAdminClient client_;
  // 0 means that no action was given, which leads to the menu.
  int action_ = 0;
  std::string argument_, host_, service_;
};

// With a service the three-part address is used; without one the client is given only the host,
// and the configuration names the port. A positive result counts as connected and its code is
// shown as a warning.
int ZrSuperuser::Connect(const std::string& host, const std::string& service, const std::string& protocol) {
  char text[512];
  int result;
  if (!service.empty()) {
    result = client_.Connect(ZrString(host.c_str()), ZrString(service.c_str()), ZrString(protocol.c_str()));
    std::snprintf(text, sizeof text, result >= 0 ? "zrsu: connected to `%s@%s/%s'." : "zrsu: could not connect to `%s@%s/%s'.",
                  service.c_str(), host.c_str(), protocol.c_str());
    Message(text, result);
  } else {
    result = client_.Connect(ZrString(host.c_str()));
    std::snprintf(text, sizeof text, result >= 0 ? "zrsu: connected to server on %s." : "zrsu: could not connect to server on %s.",
                  host.c_str());
    Message(text, result);
    if (result < 0) {
      // Only this branch depends on the configuration for the port, so only here is its file named
      // as a place to look. Root, configuration and name may each be null.
      ZrRoot* root = ZrBase::ZARN();
      ZrConfig* config = root != nullptr ? root->GetConfig() : nullptr;
      const char* name = config != nullptr ? config->GetFileName().StrGet() : nullptr;
      std::snprintf(text, sizeof text, "      check config file %s.", name != nullptr ? name : "");
      Message(text, 0);
    }
  }
  return result;
}

// Reports and returns the code unchanged. A missing session gets its own text without a code; any
// other non-zero value, positive ones too, gets the general message.
int ZrSuperuser::ServerCode(int code) {
  if (code == ERR_ZR_NOT_CONNECTED) {
    Message("zrsu: no connected session available.", 0);
    return code;
  }
  if (code != 0) Message("zrsu: server not responding!", code);
  return code;
}

int ZrSuperuser::GetConfig() {
  ZrConfig configuration;
  int result = client_.GetServerConfiguration(configuration);
  if (result != 0) Message("GetServerConfiguration Error: ", result);
  if (result < 0) return result;
  const ZrString section[] = {ZrString("ZrConfigTreeIdentifier"), ZrString()};
  ZrSuTreeFiles files;
  for (ZrConfigTree* tree = configuration.GetConfigTree(0); tree != nullptr;
       tree = configuration.GetNextConfigTree(tree == configuration.GetConfigTree(0) ? nullptr : tree)) {
    std::string name;
    const bool transient = tree == configuration.GetConfigTree(0);
    const char* source = !transient && tree->GetSource() != nullptr ? tree->GetSource()->GetFileName().StrGet() : "";
    if (source == nullptr) source = "";
    const int32_t id = static_cast<int32_t>(tree->GetTreeId());
    const bool named = transient || files.Name(source, id, name);
    std::string plain;
    if (named && !transient && ZrSuFileName(source, plain) && plain != name) {
      char text[512];
      std::snprintf(text, sizeof text, "zrsu: tree %ld of `%s' written to `%s', its name being taken.",
                    static_cast<long>(id), source, name.c_str());
      Message(text, 0);
    }
    const int fd = transient ? ZrSuCreateFile("transie.cfg") : (named ? ZrSuCreateFile(name) : -1);
    // A file not written whole (a full disk) fails as one not opened.
    bool written = false;
    if (fd >= 0) {
      tree->Set(ZrString("id"), static_cast<int32_t>(tree->GetTreeId()), section);
      FILE* file = fdopen(fd, "w");
      if (file == nullptr) {
        ::close(fd);
      } else {
        {
          ZrOutStreamFILE stream(file);
          tree->Dump(stream);
          stream.Flush();
        }
        written = std::ferror(file) == 0;
        written = std::fclose(file) == 0 && written;
      }
    }
    if (!written) {
      Message("WriteManyFiles Error: ", -2753);
      result = -2753;
    }
    if (!transient && configuration.GetNextConfigTree(tree) == nullptr) break;
  }
  return result;
}

// The file's tree goes to the server under the identifier that the file
// carries, the id of the server's tree it was written from, so that the
// server replaces that tree and writes it to its file.
int ZrSuperuser::SetConfig(const std::string& file) {
  ZrConfig configuration;
  // The file named here, not the tool's own configuration that ZRINIFILE
  // names.
  ZrConfigSource* source = new ZrConfigFileSource(ZrString(file.c_str()), ZrString("."), 1);
  ZrConfigTree* tree = configuration.MakeConfigTree(source);
  if (tree == nullptr || source->GetState() != ZrConfigLoaded) {
    Message("LoadFile Error: ", -2753);
    return -2753;
  }
  const ZrString section[] = {ZrString("ZrConfigTreeIdentifier"), ZrString()};
  int32_t id = 0;
  if (tree->Get(ZrString("id"), id, section) == 0) configuration.SetTreeId(tree, id);
  tree->DeleteTuple(ZrString("id"), section);
  const int result = client_.SetServerConfiguration(configuration);
  if (result != 0) Message("SetServerConfiguration Error: ", result);
  return result;
}

int ZrSuperuser::Execute(int action, const std::string& given) {
  char text[512];
  switch (action) {
    case 1: return Connect(ReadWord("Host? "), "", "");
    case 25: {
      const std::string host = ReadWord("Host? "), service = ReadWord("Service? "), protocol = ReadWord("Protocol? ");
      return Connect(host, service, protocol);
    }
    case 2: {
      const int result = client_.Disconnect();
      if (result == ERR_ZR_NOT_CONNECTED) Message("zrsu: no connected session available.", 0);
      else if (result == 0) Message("zrsu: session disconnected.", 0);
      else Message("zrsu: server not responding!", result);
      return result == ERR_ZR_NOT_CONNECTED ? 0 : result;
    }
    case 6:
    case 7: {
      const std::string wait = action == 7 ? Value(given, "Wait seconds? ") : "";
      const int result = client_.ShutDown(ZrSuSigned(wait));
      if (result == 0) {
        Message("zrsu: shutting down server.", 0);
        return 0;
      }
      if (result == ERR_ZR_NOT_CONNECTED) {
        Message("zrsu: no connected session available.", 0);
        return result;
      }
      Message("zrsu: server not responding!", result);
      return -2523;
    }
    case 8: {
      ZrProcessInfoList list;
      const int result = ServerCode(client_.ListAllProcesses(list));
      if (result != 0) return result;
      std::printf("PID  Info            from           Base            Threads Msgs\n");
      ZrProcessInfoItem* item = nullptr;
      for (uint32_t i = 0; list.ElementByPos(i, item) == 0 && item != nullptr; ++i) {
        auto chars = [](const ZrString& s) { return s.StrGet() != nullptr ? s.StrGet() : ""; };
        std::printf("%-4ld %-15s %-14s %-15s %2.2d/%2.2d   %d/%d\n", static_cast<long>(item->processId),
                    chars(item->info), chars(item->origin), chars(item->database), static_cast<int>(item->threads),
                    static_cast<int>(item->requestedThreads), static_cast<int>(item->messagesIn),
                    static_cast<int>(item->messagesOut));
      }
      return 0;
    }
    case 9: {
      const unsigned long pid = ZrSuUnsigned(Value(given, "PID? "));
      const int result = ServerCode(client_.KillProcess(pid));
      if (result == 0) Message("zrsu: killed process...", 0);
      return result;
    }
    case 10: {
      ZrDateTime now;
      const int result = ServerCode(client_.GetSystemTime(now));
      if (result == 0) {
        ZrString printed;
        now.PrintToZrString(printed, "%Y-%m-%dT%H:%M:%S");
        std::printf("Server system time %s\n\n", printed.StrGet() != nullptr ? printed.StrGet() : "");
      }
      return result;
    }
    case 11: {
      const int mode = ZrSuSigned(Value(given, "Mode? "));
      const int result = ServerCode(client_.SetVerbose(mode));
      if (result == 0) Message("zrsu: new verbose mode set.", 0);
      return result;
    }
    case 12: {
      const unsigned long pid = ZrSuUnsigned(Value(given, "PID? "));
      const int change = ZrSuSigned(ReadWord("Adjustment ? "));
      const int result = ServerCode(client_.ChangeThreadCount(pid, change));
      if (result == 0) Message("zrsu: thread count adjustment requested.", 0);
      return result;
    }
    case 13: return ServerCode(client_.Debug(ZrString(Value(given, "Command ? ").c_str())));
    case 14: {
      const std::string spec = Value(given, "PacketSize[xNumber]? ");
      char* end = nullptr;
      std::strtoul(spec.c_str(), &end, 10);
      const unsigned long size = ZrSuUnsigned(spec);
      unsigned long count = 10000;
      if (end != nullptr && *end == 'x') count = ZrSuUnsigned(end + 1);
      double seconds = 0;
      unsigned long throughput = 0;
      const int result = client_.TestServer(size, count, seconds, throughput);
      std::snprintf(text, sizeof text, "zrsu: %lu packets of %lu byte: round-trip %lf s, throughput %lu KB/s", count,
                    size, seconds, throughput);
      Message(text, result);
      if (result < 0) Message("zrsu: Test failed!", 0);
      return result;
    }
    case 15: return GetConfig();
    case 16: return SetConfig(Value(given, "Config file? "));
    case 17: {
      const std::string module = Value(given, "DLL name? ");
      char path[1024] = "", content[1024] = "", name[1024] = "", date[1024] = "", build[1024] = "",
           compiler[1024] = "", extra[1024] = "";
      unsigned long major = 0, minor = 0, level = 0, release = 0, hotfix = 0;
      int compilerVersion = 0;
      const int result = ZrGetDescription(module.c_str(), path, major, minor, level, release, hotfix, content, name,
                                          date, build, compiler, extra, compilerVersion);
      if (result != ERR_ZR_COULD_NOT_LOAD_MODULE) {
        std::snprintf(text, sizeof text, "Module Path: %s", path);
        Message(text, 0);
      }
      if (result < 0) {
        std::snprintf(text, sizeof text, "Module %s : %s (%d)", module.c_str(), ZrError(nullptr, "", result, 1), result);
        Message(text, 0);
      } else {
        std::snprintf(text, sizeof text, "Module Content: %s", content);
        Message(text, 0);
        std::snprintf(text, sizeof text, "Module Version: %lu.%lu.%lu.%lu.%lu", major, minor, level, release, hotfix);
        Message(text, 0);
        std::snprintf(text, sizeof text, "Module BuildId: %s", build);
        Message(text, 0);
        std::snprintf(text, sizeof text, "Module Date: %s", date);
        Message(text, 0);
        std::snprintf(text, sizeof text, "Module Compiler: %s (%d) %s", compiler, compilerVersion, extra);
        Message(text, 0);
        std::snprintf(text, sizeof text, "Module Name: %s", name);
        Message(text, 0);
      }
      Message("", 0);
      return result;
    }
    default: Message("zrsu: unknown command.", 0); return 0;
  }
}

int ZrSuperuser::Run(int argc, char** argv) {
  // The last column is the action number for Execute, except 1, which only sets the host. 127 has
  // no case there; "-help" without a host gets the usage text from the check below.
  static const option kOptions[] = {
      {"server", required_argument, nullptr, 1},         {"shutdown", no_argument, nullptr, 6},
      {"broadcastShutdown", required_argument, nullptr, 7}, {"listProcesses", no_argument, nullptr, 8},
      {"killProcess", required_argument, nullptr, 9},   {"getSystemTime", no_argument, nullptr, 10},
      {"setVerboseMode", required_argument, nullptr, 11}, {"adjustThreadCount", required_argument, nullptr, 12},
      {"help", no_argument, nullptr, 127},              {"debug", required_argument, nullptr, 13},
      {"test", required_argument, nullptr, 14},         {"getServerConfig", no_argument, nullptr, 15},
      {"setServerConfig", required_argument, nullptr, 16}, {"describe", required_argument, nullptr, 17},
      {nullptr, 0, nullptr, 0}};
  // Step 1: the options, then the host and the service.
  int code;
  optind = 1;
  // This getopt variant accepts one dash and unambiguous abbreviations. It also moves plain
  // arguments behind the options, so host and service start at optind wherever they stood.
  while ((code = getopt_long_only(argc, argv, "", kOptions, nullptr)) != -1) {
    // getopt has already printed its message; the faulty option is skipped and parsing goes on.
    if (code == '?') continue;
    if (code == 1) {
      host_ = optarg;
      continue;
    }
    // If several actions are given, the last one replaces both the number and its value.
    action_ = code;
    argument_ = optarg != nullptr ? optarg : "";
  }
  for (int i = optind; i < argc; ++i) {
    // If -server already set the host, the first plain argument is the service.
    if (host_.empty()) {
      host_ = argv[i];
    } else if (service_.empty()) {
      service_ = argv[i];
    } else {
      std::printf("zrsu: only one server name allowed; invalid argument %s\n", argv[i]);
      break;
    }
  }
  if (host_.empty()) {
    if (action_ == 17) {
      // Only fills the field; action 17 is kept from connecting below, so the name is never looked
      // up.
      host_ = "LOCAL";
    } else if (action_ != 0) {
      std::fputs(kUsage, stdout);
      return -1;
    }
  }
  // Step 2.
  if (action_ != 17) std::printf("Korvex Server Superuser Version 9.5.23.262\n\n");
  // Step 3.
  if (!host_.empty() && action_ != 17) {
    const int connected = Connect(host_, service_, "tcp");
    // A failed connection ends the run, also when only a host was given and the menu would follow.
    if (connected < 0) return connected;
  }
  // Step 4.
  if (action_ != 0) return Execute(action_, argument_);
  int result = 0;
  for (;;) {
    PrintMenu();
    const long selection = ReadNumber();
    if (selection == 0 || selection == 18) break;
    // The result of the last selection is kept, so an earlier failure does not affect the exit
    // status.
    result = Execute(static_cast<int>(selection), "");
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  ZrParameterSet parameters;
  // The server shows this name in its process list, where the tool's own connection can be
  // recognised.
  parameters.Append(ZrString("ClientName"), ZrString("zrsu"), 0);
  InitZARN(ZrSingleTransaction, parameters, 0);
  int result;
  {
    // The block destroys the tool, and with it the client session, before DeinitZARN takes the
    // runtime down.
    ZrSuperuser tool;
    result = tool.Run(argc, argv);
  }
  DeinitZARN();
  std::fflush(stdout);
  // Only 0 to 255 survives as a process exit status: 256 would arrive as 0 and look like success.
  // Other values are printed to standard error and replaced by 1.
  if (result >= 0 && result <= 255) return result;
  std::fprintf(stderr, "exit code %d\n", result);
  return 1;
}
