// The frame of the command-line tools of the Java side: a verbosity-filtered
// message output (ZrApplicationOutput), a word-wrapping console writer
// (ZrConsole), options and positional parameters (ZrOption) and the
// application (ZrApplication), which parses "-" set and "+" reset options
// and "@" response files, prints a usage text and runs the phases Open,
// Run, Statistics and Close. A tool's exit code is its error count.
#ifndef ZRAPPLICATION_H
#define ZRAPPLICATION_H

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "zrstring.h"

// The constant texts of the frame.
extern const char sz60Blanks[];  // 60 blanks
extern const char szBlank[];     // " "
extern const char szEmpty[];     // ""
extern const char szIgnored[];   // " (ignored)"
extern const char szLF[];        // "\n"
extern const char szNULL[];      // "NULL"
extern const ZrString ZrEmpty;

// A line writer on a C stream that wraps at the last blank before the
// width, with an indent for every text and a hanging indent set by a tab.
class ZrConsole {
 public:
  explicit ZrConsole(std::FILE* stream, int width = 76);
  // Writes out and ends a partial line.
  ~ZrConsole();

  // Writes the text at the indent (see the wrap rules in zrconsole.cpp).
  void Write(const char* text, int indent);
  // Characters written or buffered on the current line.
  int GetLineLength() const { return column_ + length_; }
  std::FILE* GetStream() const { return stream_; }
  // The stream (tests write into a memory stream); the line state is reset.
  void SetStream(std::FILE* stream);

  // The two process-wide consoles, both 76 wide.
  static ZrConsole& Out();  // standard output: the usage text
  static ZrConsole& Err();  // standard error: every message

 private:
  void WriteBuffer(int upTo);
  void EndLine();
  void ClearBlanks();

  std::FILE* stream_;
  int column_ = 0;
  int width_;
  std::vector<char> buffer_;  // width + 1 characters
  int length_ = 0;
  bool lastBlank_ = false;
  int breakPos_ = -1;
  int lastBlankPos_ = -1;
  bool lineStart_ = false;
  int hanging_ = 0;
};

// The output base of every tool and of the garbage collector. A verbosity
// of -1 (unset) prints nothing.
class ZrApplicationOutput {
 public:
  enum VERBOSE : int32_t { VERBOSE_ERROR = 0, VERBOSE_NORMAL = 1, VERBOSE_INFO = 2, VERBOSE_DETAIL = 3 };

  ZrApplicationOutput() = default;
  virtual ~ZrApplicationOutput();
  virtual int Info(const char* text, ...);
  virtual int Info(VERBOSE level, const char* text, ...);
  virtual int Error(const char* text, ...);
  virtual int vInfo(VERBOSE level, const char* text, va_list args);
  virtual int vError(const char* text, va_list args);
  virtual int vPrompt(ZrConsole& console, VERBOSE level, const char* label, const char* text, va_list args);

  void SetOutputName(const ZrString& name) { outputName_ = name; }
  const ZrString& GetOutputName() const { return outputName_; }
  void SetVerbosity(int32_t verbosity) { verbosity_ = verbosity; }
  int32_t GetVerbosity() const { return verbosity_; }

 protected:
  // Writes without arguments (`args` null): the text unchanged.
  int Prompt(ZrConsole& console, VERBOSE level, const char* label, const char* text, va_list* args);

  ZrString outputName_;
  int32_t verbosity_ = -1;
};

// One option ("-name") or positional parameter (a name without "-").
class ZrOption {
 public:
  enum HASOPTION { OPTIONAL = 0, MANDATORY = 1 };
  enum HASARGUMENT { NOARGUMENT = 0, OPTIONALARGUMENT = 1, MANDATORYARGUMENT = 2 };
  enum STATE { NOTGIVEN = 0, SET = 1, RESET = 2 };

  ZrOption(HASOPTION kind, const char* name, const char* help, HASARGUMENT argumentKind, const char* argumentName,
           const char* defaultValue, const char* setValue, const char* resetValue);

  // The actual value; else by state the set or reset value (each falling
  // back to the default), or the default; null when that is empty.
  const char* GetActualValue() const;
  // 1 exactly when set without value; "0", "F", "f" give 0, "1", "T", "t"
  // give 1; else -2037.
  int GetActualValue(unsigned short& value) const;
  // A decimal number with an optional K, M, G or T multiplier (powers of
  // 1024), in 32 bits; -2026 without value, -2037 without leading digit.
  int GetActualValue(int32_t& value) const;
  // -2026 without value.
  int GetActualValue(ZrString& value) const;
  const std::vector<ZrString>& GetValues() const { return values_; }
  uint32_t SetProperty(uint32_t bits) { return properties_ = bits; }
  uint32_t GetProperty() const { return properties_; }

  HASOPTION GetKind() const { return kind_; }
  const ZrString& GetName() const { return name_; }
  const ZrString& GetHelp() const { return help_; }
  HASARGUMENT GetArgumentKind() const { return argumentKind_; }
  const ZrString& GetArgumentName() const { return argumentName_; }
  const ZrString& GetDefault() const { return default_; }
  STATE GetState() const { return state_; }

 private:
  friend class ZrApplication;

  HASOPTION kind_;
  ZrString name_;
  ZrString help_;
  HASARGUMENT argumentKind_;
  ZrString argumentName_;
  ZrString default_;
  ZrString setValue_;
  ZrString resetValue_;
  STATE state_ = NOTGIVEN;
  uint32_t properties_ = 0;
  ZrString actual_;
  std::vector<ZrString> values_;  // every value given, in order
};

class ZrArgumentReader;

class ZrApplication : public ZrApplicationOutput {
 public:
  ZrApplication() = default;
  ~ZrApplication() override;
  ZrApplication(const ZrApplication&) = delete;
  ZrApplication& operator=(const ZrApplication&) = delete;

  int Error(const char* text, ...) override;
  int vPrompt(ZrConsole& console, VERBOSE level, const char* label, const char* text, va_list args) override;

  // Registers "-h" and "-v".
  virtual int RegisterOptions();
  // Null (after -2028 inside) when the list already has the name.
  virtual ZrOption* RegisterOption(ZrOption::HASOPTION kind, const char* name, const char* help,
                                   ZrOption::HASARGUMENT argumentKind, const char* argumentName,
                                   const char* defaultValue, const char* setValue, const char* resetValue);
  virtual ZrOption* RegisterPositionalParameter(ZrOption::HASOPTION kind, const char* name, const char* help,
                                                const char* defaultValue);
  // -2026 when no option or parameter has the name.
  virtual int GetOptionValue(const char* name, ZrString& value);
  virtual int GetOptionValue(const char* name, int32_t& value);
  virtual int GetOptionValue(const char* name, unsigned short& value);
  virtual const char* GetBanner();
  virtual const char* GetPurpose();
  virtual int Open() = 0;
  virtual int Run() = 0;
  virtual int Close() = 0;
  virtual void Statistics();
  virtual int Main(int argc, const char** argv);
  virtual int SetOption(ZrOption* option, ZrOption::STATE state, const char* value);
  virtual int HandleUnknownOption(const char* argument);
  virtual int Append(const char* text);
  virtual int Parse(int argc, const char** argv);
  virtual void WriteUsageTitle(ZrConsole& console);
  virtual int WriteUsageUsage(ZrConsole& console);
  virtual void WriteUsagePurpose(ZrConsole& console);
  virtual void WriteUsageOptions(ZrConsole& console, int longest);
  virtual void WriteUsageCopyright(ZrConsole& console);
  virtual void Usage(ZrConsole& console);

  int GetRawArgC() const { return rawArgc_; }
  const char** GetRawArgV() const { return rawArgv_; }
  int GetArgC() const { return static_cast<int>(args_.size()); }
  const char* const* GetArgV() const { return args_.data(); }
  const char* GetArgV0() const { return argv0_; }
  int32_t GetErrorCount() const { return errors_; }

  // Lookups by exact name; null when absent.
  ZrOption* FindOption(const char* name) const;
  ZrOption* FindPositional(const char* name) const;

 protected:
  int rawArgc_ = 0;
  const char** rawArgv_ = nullptr;
  std::vector<char*> args_;  // owned copies
  const char* argv0_ = nullptr;
  std::vector<ZrOption*> options_;
  std::vector<ZrOption*> positionals_;
  int32_t errors_ = 0;

 private:
  ZrOption* BestMatch(const char* argument) const;
  ZrString banner_;
  bool bannerMade_ = false;
};

#endif
