// The language context: the process-wide registry of code sets, languages
// and scripts by their one-byte numbers, and the defaults that string code
// uses when a string names no code set, language or compare operation, or is
// written to a console. Also the language and script objects and the entries
// of the zr95intl library.
#ifndef ZRLNGCXT_H
#define ZRLNGCXT_H

class ZrCodeSet;

// A language. The three parameters are kept as given and read by nothing;
// the tailored flag says that the collation data holds rules for it.
class ZrLanguage {
 public:
  // Clears the tailored flag and enters the language under `code`. The name
  // is not kept.
  ZrLanguage(const char* name, unsigned char code, unsigned short p1, unsigned short p2,
             unsigned short p3);
  ZrLanguage(const ZrLanguage&) = delete;
  ZrLanguage& operator=(const ZrLanguage&) = delete;

  unsigned char GetCode() const { return code_; }
  unsigned short IsTailored() const { return tailored_; }
  void SetTailored() { tailored_ = 1; }
  unsigned short GetParameter1() const { return p1_; }
  unsigned short GetParameter2() const { return p2_; }
  unsigned short GetParameter3() const { return p3_; }

 private:
  unsigned char code_;
  unsigned short p3_;
  unsigned short p1_;
  unsigned short p2_;
  unsigned short tailored_;
};

// A script: its code and the language it belongs to (may be null). Making a
// script does not enter it in the registry.
class ZrScript {
 public:
  ZrScript(const char* name, unsigned char code, const ZrLanguage* language);
  ZrScript(const ZrScript&) = delete;
  ZrScript& operator=(const ZrScript&) = delete;

  unsigned char GetCode() const { return code_; }
  const ZrLanguage* GetLanguage() const { return language_; }

 private:
  unsigned char code_;
  const ZrLanguage* language_;
};

class ZrLanguageContext {
 public:
  ZrLanguageContext() = delete;

  static void InstallCodeSet(const ZrCodeSet* codeSet);
  // The code set under `code`, or code set 1 when none is installed there.
  // The first call makes the placeholder (0) and the ordering form (254).
  static const ZrCodeSet* QueryCodeSet(unsigned char code);

  static void InstallLanguage(const ZrLanguage* language);
  static const ZrLanguage* QueryLanguage(unsigned char code);  // null when none
  static void InstallScript(const ZrScript* script);
  static const ZrScript* QueryScript(unsigned char code);      // null when none

  // Both are ISO8859_1 (1), always.
  static unsigned char GetNativeCodeSet();
  static unsigned char GetSystemCodeSet();

  // Ignores numbers without an installed code set. Unicode and the ordering
  // form are not meant as defaults: asking for them raises an assertion.
  static void SetDefaultCodeSet(unsigned char code);
  static unsigned char GetDefaultCodeSet();
  static unsigned char GetDefault8CodeSet();
  static unsigned char GetDefault16CodeSet();

  static void SetDefaultLanguage(unsigned char language);
  static unsigned char GetDefaultLanguage();
  static void SetDefaultCmpOp(unsigned short compareOperation);
  static unsigned short GetDefaultCmpOp();

  // Ignores numbers without an installed code set.
  static void SetConsoleCodeSet(unsigned char code);
  static unsigned char GetConsoleCodeSet();

  // Empties the three tables; the load-time builder does this before it
  // makes the built-in code sets.
  static void ClearTables();
};

// Context entry of the library: a non-zero argument sets the console code
// set to 1; 0 does nothing.
extern "C" void ___ZrI18NContext(int start);

// The library's information entry: toolchain, version text ("Korvex
// Internationalization 9.5.23.262.0 "), build date and module name, each
// filled only when its pointer is given.
extern "C" void GetZrI18nInfo(const char** toolchainName, int* toolchainVersion,
                              const char** versionText, const char** buildDate,
                              const char** moduleName);

#endif
