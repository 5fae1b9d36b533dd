// The message output of the tools and the collector: messages below the
// verbosity are dropped; a message that begins a line gets the prefix
// "<name>: <label>: " and wraps under it.
#include <cstring>

#include "zrapplication.h"

namespace {
// Formats printf-style messages and passes them to a console. The variadic Info and Error pack
// their arguments and call vInfo and vError, which both lead to the virtual vPrompt, so a subclass
// can step in there for every level. Prompt then does the filtering, prefixing and formatting,
// using verbosity_ and outputName_.
const int kMaxMessage = 2047;
}

const char sz60Blanks[] = "                                                            ";
const char szBlank[] = " ";
const char szEmpty[] = "";
const char szIgnored[] = " (ignored)";
const char szLF[] = "\n";
const char szNULL[] = "NULL";
const ZrString ZrEmpty;

ZrApplicationOutput::~ZrApplicationOutput() = default;

int ZrApplicationOutput::Info(const char* text, ...) {
  va_list args;
  va_start(args, text);
  const int result = vInfo(VERBOSE_INFO, text, args);
  va_end(args);
  return result;
}

int ZrApplicationOutput::Info(VERBOSE level, const char* text, ...) {
  va_list args;
  va_start(args, text);
  const int result = vInfo(level, text, args);
  va_end(args);
  return result;
}

int ZrApplicationOutput::Error(const char* text, ...) {
  va_list args;
  va_start(args, text);
  const int result = vError(text, args);
  va_end(args);
  return result;
}

int ZrApplicationOutput::vInfo(VERBOSE level, const char* text, va_list args) {
  return vPrompt(ZrConsole::Err(), level, "Info", text, args);
}

int ZrApplicationOutput::vError(const char* text, va_list args) {
  ZrConsole& console = ZrConsole::Err();
  // Prompt adds the prefix only on an empty line, so a partly written one is ended first.
  if (console.GetLineLength() != 0) Prompt(console, VERBOSE_ERROR, nullptr, "\n", nullptr);
  return vPrompt(console, VERBOSE_ERROR, "Error", text, args);
}

int ZrApplicationOutput::vPrompt(ZrConsole& console, VERBOSE level, const char* label, const char* text,
                                 va_list args) {
  // Where va_list is an array type, a parameter of that type is really a pointer, and its address
  // wouldn't fit va_list*. The local copy has the true type.
  va_list copy;
  va_copy(copy, args);
  const int result = Prompt(console, level, label, text, &copy);
  va_end(copy);
  return result;
}

int ZrApplicationOutput::Prompt(ZrConsole& console, VERBOSE level, const char* label, const char* text,
                                va_list* args) {
  // At verbosity 1 levels 0 and 1 pass and 2 is dropped; -1 drops them all.
  if (verbosity_ < level) return 0;
  int indent = 0;
  if (console.GetLineLength() == 0 && label != nullptr) {
    char prefix[512];
    if (outputName_.IsEmpty()) {
      std::snprintf(prefix, sizeof prefix, "%s: ", label);
    } else {
      std::snprintf(prefix, sizeof prefix, "%s: %s: ", outputName_.StrGet(), label);
    }
    console.Write(prefix, 0);
    // Wrapped lines align under the text: "tool: Error: " gives an indent of 13.
    indent = static_cast<int>(std::strlen(prefix));
  }
  if (text != nullptr) {
    // Longer messages are cut at 2047 characters.
    char message[kMaxMessage + 1];
    if (args != nullptr) {
      std::vsnprintf(message, sizeof message, text, *args);
    } else {
      // With "%s" a percent sign in the text isn't taken as a format.
      std::snprintf(message, sizeof message, "%s", text);
    }
    console.Write(message, indent);
  }
  return 0;
}
