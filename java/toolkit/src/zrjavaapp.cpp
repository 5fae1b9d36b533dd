// ZrJavaApplication: the frame of the small launchers of the Java tools.
// The launcher's program name names the tool: "<name>" runs the class
// "com.zarn.tools.<name>.Main" under "java", "<name>_g" under "java_g".
// Every argument is passed on; "-J<option>" goes to the runtime.
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "port/zrspawn.h"
#include "zrjapplication.h"

namespace {
// The size of this array counts its terminator and the two characters of "%s", so a buffer of
// kMaxClassName plus that size holds the longest allowed name.
const char kQualifiedFormat[] = "com.zarn.tools.%s.Main";
const int kMaxClassName = 255;

// Only the prefix counts: a bare "-J" is a runtime option too and passes on an empty string.
bool IsRuntimeOption(const char* argument) { return argument != nullptr && std::strncmp(argument, "-J", 2) == 0; }
}  // namespace

// Nonzero makes Run pass on the parsed list, with response files expanded; zero passes the raw
// command line.
ZrJavaApplication::ZrJavaApplication(unsigned short useParsedArguments) : useParsedArguments_(useParsedArguments) {}

ZrJavaApplication::~ZrJavaApplication() = default;

// No option is registered, not even those of the base frame, so "-h" or "-v" ends in
// HandleUnknownOption and reaches the Java tool.
int ZrJavaApplication::RegisterOptions() { return 0; }
int ZrJavaApplication::Open() { return 0; }
int ZrJavaApplication::Close() { return 0; }
int ZrJavaApplication::Main(int argc, const char** argv) { return ZrApplication::Main(argc, argv); }
int ZrJavaApplication::Parse(int argc, const char** argv) { return ZrApplication::Parse(argc, argv); }
void ZrJavaApplication::Usage(ZrConsole&) {}

// Returning 0 keeps the option from counting as an error; appended here, it stands in the parsed
// list that Run reads.
int ZrJavaApplication::HandleUnknownOption(const char* argument) {
  Append(argument);
  return 0;
}

const char* ZrJavaApplication::GetProgramPath() { return "/proc/self/exe"; }

// Derives the name once and keeps it: "/opt/tools/Schema_G.exe" loses its directory, then
// everything from the first dot, and is lowered to "schema_g". The pointer belongs to the member
// string. Null, after an error message, when nothing is left of the name.
const char* ZrJavaApplication::GetRawClassname() {
  if (rawClassname_.IsEmpty()) {
    std::string path;
    char target[4096];
    const char* source = GetProgramPath();
    const ssize_t n = source != nullptr ? readlink(source, target, sizeof target - 1) : -1;
    // readlink writes no terminator, so the length it returns bounds the copy. When the path is no
    // link, the path itself supplies the name.
    if (n > 0) {
      path.assign(target, static_cast<size_t>(n));
    } else if (source != nullptr) {
      path = source;
    }
    const size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find('.');
    if (dot != std::string::npos) name.resize(dot);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    rawClassname_ = ZrString(name.c_str());
  }
  if (rawClassname_.IsEmpty()) {
    Error(
        "Could not retrieve name of Java class to call. Specialize a method to GetQualifiedClassname in the "
        "subclass using this class.");
    return nullptr;
  }
  return rawClassname_.StrGet();
}

// A negative debug_ means not yet determined. A missing name counts as not debug.
bool ZrJavaApplication::IsDebug() {
  if (debug_ < 0) {
    const char* raw = GetRawClassname();
    const size_t n = raw != nullptr ? std::strlen(raw) : 0;
    debug_ = n >= 2 && raw[n - 2] == '_' && (raw[n - 1] == 'g' || raw[n - 1] == 'G') ? 1 : 0;
  }
  return debug_ == 1;
}

const char* ZrJavaApplication::GetQualifiedClassname() {
  if (qualifiedClassname_.IsEmpty()) {
    const char* raw = GetRawClassname();
    if (raw == nullptr) return nullptr;
    std::string name = raw;
    // IsDebug has made sure that the name has at least two characters, so the cut of "_g" can't
    // underflow.
    if (IsDebug()) name.resize(name.size() - 2);
    if (name.size() > static_cast<size_t>(kMaxClassName)) name.resize(kMaxClassName);
    char text[kMaxClassName + sizeof kQualifiedFormat];
    std::snprintf(text, sizeof text, kQualifiedFormat, name.c_str());
    qualifiedClassname_ = ZrString(text);
  }
  return qualifiedClassname_.StrGet();
}

// Null stands for no extra options; a subclass that returns a list must end it with a null
// pointer, where the loops in Run stop.
const char** ZrJavaApplication::GetExtraRuntimeOptions() { return nullptr; }
const char** ZrJavaApplication::GetExtraClassOptions() { return nullptr; }

// Builds the command in the order the Java launcher needs: whatever precedes the class name is an
// option of the runtime, whatever follows it is an argument of the tool.
int ZrJavaApplication::Run() {
  const char* classname = GetQualifiedClassname();
  if (classname == nullptr) return -1;
  const std::string program = IsDebug() ? "java_g" : "java";
  std::vector<std::string> arguments{program};
  if (const char** extra = GetExtraRuntimeOptions()) {
    for (; *extra != nullptr; ++extra) arguments.emplace_back(*extra);
  }
  // Runtime options come from the parsed list even when the raw one is passed on, so a "-J" inside
  // a response file still reaches the runtime. Index 0 is the program name.
  for (int i = 1; i < GetArgC(); ++i) {
    if (IsRuntimeOption(GetArgV()[i])) arguments.emplace_back(GetArgV()[i] + 2);
  }
  arguments.emplace_back(classname);
  if (const char** extra = GetExtraClassOptions()) {
    for (; *extra != nullptr; ++extra) arguments.emplace_back(*extra);
  }
  const int count = useParsedArguments_ != 0 ? GetArgC() : GetRawArgC();
  const char* const* list = useParsedArguments_ != 0 ? GetArgV() : GetRawArgV();
  for (int i = 1; i < count; ++i) {
    // The "-J" options are left out here because the runtime has already got them.
    if (list[i] != nullptr && !IsRuntimeOption(list[i])) arguments.emplace_back(list[i]);
  }
  int error = 0;
  const int status = zrport::SpawnAndWait(program, arguments, error);
  if (status < 0) {
    if (verbosity_ > 0) {
      ZrConsole& console = ZrConsole::Err();
      console.Write("\nKorvex Java tools\n", 0);
      console.Write("Copyright (c) the makers of Korvex. All rights reserved.\n", 0);
    }
    Error("Cannot execute '%s' on class '%s' because: %s (%d)\n", program.c_str(), classname, std::strerror(error),
          error);
    return -1;
  }
  // The frame takes a negative result as a failure, so an exit code of 3 becomes -3.
  return status > 0 ? -status : 0;
}
