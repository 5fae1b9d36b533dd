// The servers' command-line parsers and the program path.
#include "zrsrvcmdline.h"

#include <climits>
#include <cstring>
#include <unistd.h>

namespace {

// Turns argv into settings for two programs and supplies path helpers for them.
// ZrServerCommandLine remembers in pending_ what the last value switch asked for and files later
// plain arguments by it, so switch and value need not be neighbours. ZrServerSwitches takes the
// value straight from the next argument. Both begin at index 1, pass over null entries and ignore
// unknown switches without an error.
bool IsSwitch(const char* argument) { return argument[0] == '-' || argument[0] == '/'; }

// Must stay in step with the names in ParseParamFlag: a switch missing here would still work with
// "-", but with "/" it would be taken as a plain argument.
const char* const kDaemonSwitches[] = {"c", "config", "s-", "service-", "name", "serviceName", "enableNativeAuth",
                                       "registerService", "registerServiceInteractive", "unregisterService",
                                       "registerStatistics", "unregisterStatistics", "dld", "dld+", "dld-"};

// "/" also begins every absolute path: with it, only a switch of the table
// is a switch, anything else a plain argument.
bool IsDaemonSwitch(const char* argument) {
  if (argument[0] == '-') return true;
  if (argument[0] != '/') return false;
  for (const char* known : kDaemonSwitches) {
    if (std::strcmp(argument + 1, known) == 0) return true;
  }
  return false;
}

}  // namespace

void ZrServerCommandLine::Parse(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == nullptr) continue;
    if (IsDaemonSwitch(argv[i])) {
      ParseParamFlag(argv[i] + 1);
    } else {
      ParseParamNotFlag(argv[i]);
    }
  }
}

// Matches whole names, case included. Switches without a value leave pending_ alone, so in
// "-config -dld a.cfg" the file name still reaches configFile_.
void ZrServerCommandLine::ParseParamFlag(const char* flag) {
  const std::string text(flag);
  if (text == "c" || text == "config") {
    pending_ = kConfigFile;
  } else if (text == "s-" || text == "service-") {
    notAsService_ = 1;
    // Plain arguments are now dropped until another switch changes pending_: "-s- x y" stores
    // neither x nor y.
    pending_ = kIgnore;
  } else if (text == "name") {
    pending_ = kServerName;
  } else if (text == "serviceName") {
    pending_ = kServiceName;
  } else if (text == "enableNativeAuth") {
    nativeAuth_ = 1;
  } else if (text == "registerService") {
    // There is one command_ field for all commands, so the last one given wins.
    command_ = kRegisterService;
  } else if (text == "registerServiceInteractive") {
    command_ = kRegisterServiceInteractive;
  } else if (text == "unregisterService") {
    command_ = kUnregisterService;
  } else if (text == "registerStatistics") {
    command_ = kRegisterStatistics;
  } else if (text == "unregisterStatistics") {
    command_ = kUnregisterStatistics;
  } else if (text == "dld" || text == "dld+") {
    dldOff_ = 0;
  } else if (text == "dld-") {
    dldOff_ = 1;
  }
}

// The pending argument stays after a plain argument: a later one goes to
// the same field only while that is empty, else to the unused file name.
void ZrServerCommandLine::ParseParamNotFlag(const char* argument) {
  std::string* field = nullptr;
  switch (pending_) {
    case kIgnore: return;
    case kConfigFile: field = &configFile_; break;
    case kServerName: field = &serverName_; break;
    case kServiceName: field = &serviceName_; break;
    default: break;
  }
  if (field != nullptr && field->empty()) {
    *field = argument;
    return;
  }
  // With "-config a.cfg b.cfg c.cfg", b.cfg lands here and c.cfg is dropped, because fileName_ is
  // already taken.
  if (fileName_.empty()) fileName_ = argument;
}

void ZrServerSwitches::Parse(int argc, const char* const* argv) {
  bool on = false;
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == nullptr || !IsSwitch(argv[i])) continue;
    const std::string text(argv[i] + 1);
    // The value may itself begin with "-" or "/", as in "/config /etc/a.cfg". A value switch at
    // the very end keeps the field's earlier content.
    const bool hasValue = i + 1 < argc && argv[i + 1] != nullptr;
    if (text == "h" || text == "help") {
      help = true;
    } else if (text == "registerStatistics") {
      registerStatistics = true;
    } else if (text == "unregisterStatistics") {
      unregisterStatistics = true;
    } else if (text == "config") {
      if (hasValue) config = argv[++i];
    } else if (text == "dld" || text == "dld+") {
      on = true;
    } else if (text == "enableNativeAuth") {
      nativeAuth = true;
    } else if (text == "name") {
      if (hasValue) name = argv[++i];
    } else if (text == "preload") {
      if (hasValue) preload = argv[++i];
    } else if (text == "debug") {
      debug = true;
    }
  }
  deadlockDetection = on;
}

bool GetExecutablePath(const char* argv0, std::string& out) {
  if (argv0 == nullptr) return false;
  char path[PATH_MAX];
  // readlink writes no terminating null, so the string is built from the returned length. On
  // failure argv0 serves instead.
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length > 0) {
    out.assign(path, static_cast<size_t>(length));
  } else {
    out = argv0;
  }
  return true;
}

// Joins without tidying: in /srv, "../a.cfg" becomes "/srv/../a.cfg". An empty name, an absolute
// one, or a failed getcwd gives the name back unchanged.
std::string ZrAbsolutePath(const std::string& name) {
  if (name.empty() || name[0] == '/') return name;
  char directory[PATH_MAX];
  if (::getcwd(directory, sizeof directory) == nullptr) return name;
  return std::string(directory) + "/" + name;
}
