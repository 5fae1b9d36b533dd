// The application frame of the tools: registration and parsing of options
// and positional parameters, the usage text and the phases of Main.
#include "zrapplication.h"

#include <cstring>
#include <ctime>
#include <string>

#include "zrargreader.h"

namespace {

// Turns a command line into option states, positional values and a list of leftover arguments,
// then drives the tool through its phases. Main names the program, registers the options, and lets
// Parse pull arguments from a ZrArgumentReader, match them and store them through SetOption. The
// phases later read the results through GetOptionValue. Errors reported through the application's
// Error add to errors_, which decides both whether the parse succeeds and what Main returns.
// Options must therefore be registered before Parse runs, and the usage text is built from the
// same option lists.
const char kHelpName[] = "-h";
const char kVerboseName[] = "-v";

// Compares whole names with case; a null name finds nothing.
ZrOption* FindIn(const std::vector<ZrOption*>& list, const char* name) {
  if (name == nullptr) return nullptr;
  for (ZrOption* option : list) {
    if (std::strcmp(option->GetName().StrGet(), name) == 0) return option;
  }
  return nullptr;
}

// Copies the terminating zero as well. The caller owns the array and must release it with
// delete[], as the destructor does for args_.
char* CopyOf(const char* text) {
  const size_t n = std::strlen(text);
  char* copy = new char[n + 1];
  std::memcpy(copy, text, n + 1);
  return copy;
}

}  // namespace

// The application owns the argument copies made by Append and the options created by
// RegisterOption, so pointers handed out by the Find methods end with it.
ZrApplication::~ZrApplication() {
  for (char* arg : args_) delete[] arg;
  for (ZrOption* option : options_) delete option;
  for (ZrOption* option : positionals_) delete option;
}

// Counts the error even when the verbosity keeps it from being printed, and answers the new count,
// not a negative code.
int ZrApplication::Error(const char* text, ...) {
  va_list args;
  va_start(args, text);
  vError(text, args);
  va_end(args);
  return ++errors_;
}

// A message can come up while Parse is still reading, before it has set the verbosity. The level
// is then taken from what has been parsed so far, or is 1 when the value can't be read, and Parse
// sets it again at its end.
int ZrApplication::vPrompt(ZrConsole& console, VERBOSE level, const char* label, const char* text, va_list args) {
  if (verbosity_ == -1) {
    int32_t verbosity = 1;
    if (GetOptionValue(kVerboseName, verbosity) < 0) verbosity = 1;
    verbosity_ = verbosity;
  }
  return ZrApplicationOutput::vPrompt(console, level, label, text, args);
}

int ZrApplication::RegisterOptions() {
  RegisterOption(ZrOption::OPTIONAL, kHelpName, "Show this help text.", ZrOption::NOARGUMENT, nullptr, nullptr,
                 nullptr, nullptr);
  // The last three texts are the default, set and reset values: without the option the level is 1,
  // a bare "-v" gives 2, "+v" gives 0, and "-v3" carries its own value 3.
  RegisterOption(ZrOption::OPTIONAL, kVerboseName,
                 "Set verbosity of application to <level>:\n Level 0: \tWrite no messages at all; error messages "
                 "will be suppressed, too.\n Level 1: \tShow only error messages.\n Level 2: \tShow error messages "
                 "and additional information messages.",
                 ZrOption::OPTIONALARGUMENT, "level", "1", "2", "0");
  return 0;
}

// The first character of the name picks the list: "-" means option, anything else a positional
// parameter. The list takes ownership of the new object; on a duplicate name it is deleted again
// and the earlier registration stays as it was.
ZrOption* ZrApplication::RegisterOption(ZrOption::HASOPTION kind, const char* name, const char* help,
                                        ZrOption::HASARGUMENT argumentKind, const char* argumentName,
                                        const char* defaultValue, const char* setValue, const char* resetValue) {
  if (name == nullptr) return nullptr;
  auto* option = new ZrOption(kind, name, help, argumentKind, argumentName, defaultValue, setValue, resetValue);
  std::vector<ZrOption*>& list = name[0] == '-' ? options_ : positionals_;
  if (FindIn(list, name) != nullptr) {  // -2028: the name is taken
    delete option;
    return nullptr;
  }
  list.push_back(option);
  return option;
}

// Goes through the virtual RegisterOption, so an override of that sees positional parameters too.
// Registration order matters, because Parse fills the parameters in that order.
ZrOption* ZrApplication::RegisterPositionalParameter(ZrOption::HASOPTION kind, const char* name, const char* help,
                                                     const char* defaultValue) {
  return RegisterOption(kind, name, help, ZrOption::MANDATORYARGUMENT, nullptr, defaultValue, defaultValue, nullptr);
}

ZrOption* ZrApplication::FindOption(const char* name) const { return FindIn(options_, name); }
ZrOption* ZrApplication::FindPositional(const char* name) const { return FindIn(positionals_, name); }

namespace {
// Options are searched before positional parameters. The type of `value` picks the GetActualValue
// overload, whose error code is passed on unchanged.
template <class Value>
int ValueOf(const ZrApplication& application, const char* name, Value& value) {
  ZrOption* option = application.FindOption(name);
  if (option == nullptr) option = application.FindPositional(name);
  return option == nullptr ? -2026 : option->GetActualValue(value);
}
}  // namespace

int ZrApplication::GetOptionValue(const char* name, ZrString& value) { return ValueOf(*this, name, value); }
int ZrApplication::GetOptionValue(const char* name, int32_t& value) { return ValueOf(*this, name, value); }
int ZrApplication::GetOptionValue(const char* name, unsigned short& value) { return ValueOf(*this, name, value); }

// Linux programs carry no version resource: the banner is "version ".
const char* ZrApplication::GetBanner() {
  if (!bannerMade_) {
    banner_ = ZrString("version ");
    bannerMade_ = true;
  }
  return banner_.StrGet();
}

const char* ZrApplication::GetPurpose() { return nullptr; }

void ZrApplication::Statistics() {}

// Answers the number of counted errors, or 1 for a failure that counted none. The phases run only
// after a successful parse without a help request, and each needs a non-negative result from the
// one before: a failing Run skips both Statistics and Close.
int ZrApplication::Main(int argc, const char** argv) {
  // The raw pointers are kept, not copied, so the argument vector must live as long as anyone uses
  // GetRawArgV or GetArgV0.
  rawArgc_ = argc;
  rawArgv_ = argv;
  if (argc < 1 || argv == nullptr || argv[0] == nullptr) {
    outputName_ = ZrString("<program>");
    // The parsed list starts with a program entry, as argv does, so the leftover arguments begin
    // at index 1.
    Append("program");
  } else {
    argv0_ = argv[0];
    const char* name = argv[0];
    // Keeps what follows the last separator and then cuts at the first dot: "/opt/bin/tool.sh"
    // becomes "tool.sh" and then "tool". The name serves as message prefix and in the usage text.
    for (const char* p = argv[0]; *p != '\0'; ++p) {
      if (*p == ':' || *p == '/' || *p == '\\') name = p + 1;
    }
    const char* dot = std::strchr(name, '.');
    const size_t length = dot != nullptr ? static_cast<size_t>(dot - name) : std::strlen(name);
    outputName_ = ZrString(std::string(name, length).c_str());
    Append(argv[0]);
  }
  RegisterOptions();
  int result = Parse(argc, argv);
  unsigned short help = 0;
  // Help is checked before the parse result, so the usage text appears even if parsing failed; the
  // failure still shows in the exit code.
  if (GetOptionValue(kHelpName, help) >= 0 && help != 0) {
    Usage(ZrConsole::Out());
  } else if (result >= 0) {
    result = Open();
    if (result >= 0) {
      result = Run();
      if (result >= 0) {
        Statistics();
        result = Close();
      }
    }
  }
  // A phase may fail with a negative code without calling Error. Such a run answers 1, so that it
  // doesn't look like success; after two reported errors the answer is 2.
  if (result < 0 && errors_ < 1) return 1;
  return errors_;
}

// A value given becomes the actual one and is added to values_, so a repeated option keeps its
// whole history while the last value wins. Any state other than SET clears the actual value but
// leaves values_ alone.
int ZrApplication::SetOption(ZrOption* option, ZrOption::STATE state, const char* value) {
  if (value != nullptr) {
    option->actual_ = ZrString(value);
    option->state_ = ZrOption::SET;
    option->values_.push_back(option->actual_);
  }
  option->state_ = state;
  if (state != ZrOption::SET) option->actual_ = ZrString();
  return 0;
}

// Keeps the argument in the parsed list as well as reporting it. Parse fails only on a negative
// answer, so an override can accept unknown options by answering 0 or more without calling Error.
int ZrApplication::HandleUnknownOption(const char* argument) {
  Append(argument);
  Error("Unknown option '%s' specified.\n", argument);
  return -2;
}

// Stores a private copy, since Parse passes text from a buffer that the next read overwrites. Null
// is stored as an empty string.
int ZrApplication::Append(const char* text) {
  args_.push_back(CopyOf(text != nullptr ? text : ""));
  return 0;
}

// The option that matches the argument best (its first character, "-" or
// "+", is not compared): the longest match, the first registered on a tie.
ZrOption* ZrApplication::BestMatch(const char* argument) const {
  const size_t length = std::strlen(argument);
  ZrOption* best = nullptr;
  size_t bestLength = 0;
  for (ZrOption* option : options_) {
    const char* name = option->GetName().StrGet();
    const size_t nameLength = std::strlen(name);
    size_t matched = 0;
    if (option->GetArgumentKind() == ZrOption::NOARGUMENT) {
      // An option without argument has to match in full, as there is no value that extra
      // characters could belong to.
      if (length != nameLength || std::strcmp(argument + 1, name + 1) != 0) continue;
      matched = nameLength;
    } else {
      // Comparing only the shorter length allows both an attached value ("-v2" matches "-v") and a
      // shortened name ("-out" matches "-output").
      matched = length < nameLength ? length : nameLength;
      if (matched > 1 && std::strncmp(argument + 1, name + 1, matched - 1) != 0) continue;
    }
    // The longer match wins: given "-v" with an argument and "-verify" without one, the argument
    // "-verify" matches with 2 and 7 characters, so "-verify" is taken rather than "-v" with the
    // value "erify".
    if (best == nullptr || matched > bestLength) {
      best = option;
      bestLength = matched;
    }
  }
  return best;
}

// Reads options until the first argument that isn't one, then fills the positional parameters, and
// checks the mandatory ones last, when everything has been read. Problems don't stop the parse, so
// one run reports as many as it can; the answer is the first failure code.
int ZrApplication::Parse(int argc, const char** argv) {
  char hint[128];
  std::snprintf(hint, sizeof hint, "; use option '%s' for obtaining a help text", kHelpName);
  int result = 0;
  // Keeps the first failure; later ones are still reported and counted but don't replace the code.
  auto fail = [&result](int code) {
    if (result >= 0) result = code;
  };
  // Starts at index 1 to skip the program name. The reader reports through this application, so
  // its errors are counted here too.
  ZrArgumentReader reader(argc, argv, 1, *this);
  std::string argument;
  bool pending = false;
  while (reader.Next(argument)) {
    const char first = argument.empty() ? '\0' : argument[0];
    if (first != '+' && (first != '-' || (argument.size() > 1 && argument[1] == '-'))) {
      pending = true;  // end of options
      break;
    }
    ZrOption* option = BestMatch(argument.c_str());
    if (option == nullptr) {
      const int answer = HandleUnknownOption(argument.c_str());
      if (answer < 0) fail(answer);
      continue;
    }
    // A reset takes no value: anything attached after the name is ignored.
    if (first == '+') {
      SetOption(option, ZrOption::RESET, nullptr);
      continue;
    }
    const size_t nameLength = option->GetName().Len();
    std::string value;
    bool hasValue = false;
    // Whatever follows the name is the value, with no separator: "-v3" has 3 characters against a
    // name of 2, which leaves "3".
    if (option->GetArgumentKind() != ZrOption::NOARGUMENT && argument.size() > nameLength) {
      value = argument.substr(nameLength);
      hasValue = true;
    }
    if (option->GetArgumentKind() == ZrOption::MANDATORYARGUMENT && !hasValue) {
      // The value may stand in the next argument. It comes through the reader, so it can be taken
      // from a response file, and it is used as it is even when it begins with "-".
      if (reader.Next(value)) {
        hasValue = true;
      } else {
        Error("Missing argument for '%s' option%s.\n", argument.c_str(), hint);
        fail(-1);
      }
    }
    SetOption(option, ZrOption::SET, hasValue ? value.c_str() : nullptr);
  }
  // The positional parameters in order; the rest goes to the parsed list.
  size_t next = 0;
  // The word that ended the option loop is already in `argument`, so it is handled before the next
  // one is read. With two parameters registered, a third word goes to the parsed list.
  for (bool more = pending; more; more = reader.Next(argument)) {
    if (next < positionals_.size()) {
      SetOption(positionals_[next++], ZrOption::SET, argument.c_str());
    } else {
      Append(argument.c_str());
    }
  }
  // Now that all options are known, this replaces a level that an early message may have fixed in
  // vPrompt.
  int32_t verbosity = 1;
  if (GetOptionValue(kVerboseName, verbosity) < 0) verbosity = 1;
  verbosity_ = verbosity;
  unsigned short help = 0;
  if (GetOptionValue(kHelpName, help) < 0) help = 0;
  // The usage text is about to be shown, so pointing to the help option would be pointless.
  if (help != 0) hint[0] = '\0';
  // A call for help needn't give the mandatory values; their absence is then reported only from
  // verbosity 2 up.
  if (help == 0 || verbosity_ >= 2) {
    for (ZrOption* option : options_) {
      // Anything but SET counts as missing, so a mandatory option that was reset with "+" is
      // reported as well, and a default value doesn't replace giving it.
      if (option->GetKind() == ZrOption::MANDATORY && option->GetState() != ZrOption::SET) {
        Error("Mandatory option '%s' was not given%s.\n", option->GetName().StrGet(), hint);
        fail(-3);
      }
    }
    for (ZrOption* option : positionals_) {
      if (option->GetKind() == ZrOption::MANDATORY && option->GetState() != ZrOption::SET) {
        Error("Mandatory argument <%s> was not given%s.\n", option->GetName().StrGet(), hint);
        fail(-4);
      }
    }
  }
  // Catches errors that were counted without a failure code, such as a response file that can't be
  // opened; otherwise Main would go on to Open.
  if (errors_ > 0 && result >= 0) result = -5;
  reader.Close();
  return result;
}

void ZrApplication::WriteUsageTitle(ZrConsole& console) {
  const char* banner = GetBanner();
  if (banner != nullptr && banner[0] != '\0') console.Write(banner, 0);
  console.Write(szLF, 0);
}

// Writes the call syntax and answers the length of the longest option name, which
// WriteUsageOptions needs for its help column; -1 means there are no options.
int ZrApplication::WriteUsageUsage(ZrConsole& console) {
  console.Write("Usage:\n", 0);
  const char* name = outputName_.StrGet();
  console.Write(name, 2);
  // Two columns before the name and one blank after it: for "tool" the items line up at 4 + 3 = 7.
  const int indent = static_cast<int>(std::strlen(name)) + 3;
  int longest = -1;
  bool listed = false;
  for (ZrOption* option : options_) {
    std::string item;
    const bool optional = option->GetKind() == ZrOption::OPTIONAL;
    if (optional) item += "[";
    item += option->GetName().StrGet();
    if (option->GetArgumentKind() == ZrOption::OPTIONALARGUMENT) {
      item += std::string("[<") + option->GetArgumentName().StrGet() + ">]";
    } else if (option->GetArgumentKind() == ZrOption::MANDATORYARGUMENT) {
      item += std::string(" <") + option->GetArgumentName().StrGet() + ">";
    }
    if (optional) item += "]";
    // The blank separates the items and gives the console a place to wrap.
    item += " ";
    console.Write(item.c_str(), indent);
    const int length = option->GetName().Len();
    if (length > longest) longest = length;
    listed = true;
  }
  if (!positionals_.empty()) {
    std::string item = "[--] ";
    for (ZrOption* option : positionals_) {
      if (option->GetKind() == ZrOption::MANDATORY) {
        item += std::string("<") + option->GetName().StrGet() + "> ";
      } else {
        item += std::string("[<") + option->GetName().StrGet() + ">] ";
      }
    }
    console.Write(item.c_str(), indent);
    listed = true;
  }
  if (listed) console.Write(szLF, indent);
  return longest;
}

void ZrApplication::WriteUsagePurpose(ZrConsole& console) {
  const char* purpose = GetPurpose();
  if (purpose == nullptr || purpose[0] == '\0') return;
  console.Write("Purpose:\n", 0);
  console.Write(purpose, 2);
  console.Write(szLF, 2);
}

// Shows the current values too, so it reflects the options given along with the help option.
void ZrApplication::WriteUsageOptions(ZrConsole& console, int longest) {
  if (longest < 0) return;
  console.Write("Options:\n", 0);
  // Two columns of indent, the longest name and a gap of two: with "-h" and "-v" alone the help
  // starts at 2 + 4 = 6.
  const int column = longest + 4;
  for (ZrOption* option : options_) {
    console.Write(option->GetName().StrGet(), 2);
    console.Write(option->GetHelp().StrGet(), column);
    console.Write(szLF, column);
    const char* defaultValue = option->GetDefault().IsEmpty() ? nullptr : option->GetDefault().StrGet();
    const char* actual = nullptr;
    if (option->GetState() != ZrOption::NOTGIVEN) {
      actual = option->GetActualValue();
      // An option such as "-h" has neither set value nor default, so its being given is all there
      // is to show.
      if (actual == nullptr) actual = "Option is specified";
    }
    // After "-v3" this gives "Default: 1, actual: 3"; without any value the line stays empty and
    // is left out.
    std::string line;
    if (defaultValue != nullptr) {
      line = std::string("Default: ") + defaultValue;
      if (actual != nullptr) line += std::string(", actual: ") + actual;
    } else if (actual != nullptr) {
      line = std::string("Actual: ") + actual;
    }
    if (!line.empty()) {
      console.Write(line.c_str(), column);
      console.Write(szLF, column);
    }
  }
  console.Write(
      "Each option can be switched back to its default value by preceeding the option by a `+' instead of a "
      "`-'.\n",
      2);
  if (positionals_.empty()) return;
  console.Write("Arguments:\n", 0);
  for (ZrOption* option : positionals_) {
    console.Write(option->GetHelp().StrGet(), 2);
    console.Write(szBlank, 2);
  }
  console.Write(szLF, 2);
  for (ZrOption* option : positionals_) {
    const char* name = option->GetName().StrGet();
    const char* defaultValue = option->GetDefault().IsEmpty() ? nullptr : option->GetDefault().StrGet();
    const char* actual = option->GetState() != ZrOption::NOTGIVEN ? option->GetActualValue() : nullptr;
    std::string line;
    if (defaultValue != nullptr) {
      line = std::string("Default <") + name + ">: " + defaultValue;
      if (actual != nullptr) line += std::string(", actual <") + name + ">: " + actual;
    } else if (actual != nullptr) {
      line = std::string("Actual <") + name + ">: " + actual;
    }
    if (!line.empty()) {
      console.Write(line.c_str(), 2);
      console.Write(szLF, 2);
    }
  }
}

void ZrApplication::WriteUsageCopyright(ZrConsole& console) {
  const std::time_t now = std::time(nullptr);
  // localtime_r fills this local structure instead of a shared static one; tm_year counts from
  // 1900.
  std::tm local{};
  localtime_r(&now, &local);
  char line[128];
  std::snprintf(line, sizeof line, "Copyright (c) 1996-%d the makers of Korvex. All rights reserved.\n", local.tm_year + 1900);
  console.Write("Copyright:\n", 0);
  console.Write(line, 2);
}

// The syntax part has to come before the options, because it measures the longest name.
void ZrApplication::Usage(ZrConsole& console) {
  WriteUsageTitle(console);
  const int longest = WriteUsageUsage(console);
  WriteUsagePurpose(console);
  WriteUsageOptions(console, longest);
  WriteUsageCopyright(console);
}
