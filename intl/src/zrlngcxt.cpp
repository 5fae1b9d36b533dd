// The language context: three tables of 256 entries (code sets, languages,
// scripts) and the process defaults. The values are constant-initialised,
// so they hold before any load-time code runs; the tables are written while
// the library loads and read without a lock afterwards.
#include "zrlngcxt.h"

#include "zrassert.h"
#include "zrcodeset.h"

namespace {

// Code sets and languages enter themselves here from their constructors; scripts get in only
// through InstallScript. The arrays hold bare pointers indexed by code, so a later entry with the
// same code replaces the earlier one, and an object must live as long as it can be looked up. The
// code-set setters check the table first, so a code set has to be installed before it can become a
// default.
const ZrCodeSet* codeSets[256] = {};
const ZrLanguage* languages[256] = {};
const ZrScript* scripts[256] = {};

unsigned char defaultCodeSet = 0;
unsigned char default8CodeSet = 0;
unsigned char default16CodeSet = ZrCODESET_UNICODE;
unsigned char defaultLanguage = 0;
unsigned short defaultCmpOp = 0x0010;
unsigned char consoleCodeSet = 0;

const unsigned char kNativeCodeSet = 1;  // ISO8859_1

}  // namespace

ZrLanguage::ZrLanguage(const char*, unsigned char code, unsigned short p1, unsigned short p2,
                       unsigned short p3)
    : code_(code), p3_(p3), p1_(p1), p2_(p2), tailored_(0) {
  ZrLanguageContext::InstallLanguage(this);
}

ZrScript::ZrScript(const char*, unsigned char code, const ZrLanguage* language)
    : code_(code), language_(language) {}

// Runs inside the ZrCodeSet constructor, before a derived class is complete, so it only reads the
// code and stores the pointer.
void ZrLanguageContext::InstallCodeSet(const ZrCodeSet* codeSet) {
  codeSets[codeSet->GetCode()] = codeSet;
}

namespace {

// The "no code set" and ordering entries enter themselves on construction,
// once per process, before any query or default names them.
void InstallBuiltInCodeSets() {
  // Constructed once only: a ClearTables after this point empties slots 0 and 254 and later calls
  // do not refill them, so the clearing must come before the first query.
  static const ZrNoCodeSet noCodeSet;
  static const ZrOrderCodeSet orderCodeSet;
}

}  // namespace

const ZrCodeSet* ZrLanguageContext::QueryCodeSet(unsigned char code) {
  InstallBuiltInCodeSets();
  // Null only when slot 1 is empty too, as after ClearTables; MapFrom uses the result unchecked.
  return codeSets[code] != nullptr ? codeSets[code] : codeSets[kNativeCodeSet];
}

void ZrLanguageContext::InstallLanguage(const ZrLanguage* language) {
  languages[language->GetCode()] = language;
}

const ZrLanguage* ZrLanguageContext::QueryLanguage(unsigned char code) { return languages[code]; }

void ZrLanguageContext::InstallScript(const ZrScript* script) { scripts[script->GetCode()] = script; }

const ZrScript* ZrLanguageContext::QueryScript(unsigned char code) { return scripts[code]; }

unsigned char ZrLanguageContext::GetNativeCodeSet() { return kNativeCodeSet; }

unsigned char ZrLanguageContext::GetSystemCodeSet() { return kNativeCodeSet; }

void ZrLanguageContext::SetDefaultCodeSet(unsigned char code) {
  if (code == ZrCODESET_UNICODE || code == ZrCODESET_ORDERING)
    ZARN_assert("\"SetDefaultCodeSet with ZrCODESET_UNICODE or ZrCODESET_ORDERING not allowed\" && 0",
                "src\\zrlngcxt", 332);
  // Without this, code 0 would be ignored below until some query had made the placeholder.
  InstallBuiltInCodeSets();
  if (codeSets[code] == nullptr) return;
  defaultCodeSet = code;
  if (code <= ZrCODESET_LAST_8BIT) {
    default8CodeSet = code;
  } else {
    default16CodeSet = code;
    // A 16-bit default resets the 8-bit one to ISO8859_1, while the 8-bit branch leaves the 16-bit
    // default as it was.
    default8CodeSet = kNativeCodeSet;
  }
}

unsigned char ZrLanguageContext::GetDefaultCodeSet() { return defaultCodeSet; }

unsigned char ZrLanguageContext::GetDefault8CodeSet() { return default8CodeSet; }

unsigned char ZrLanguageContext::GetDefault16CodeSet() { return default16CodeSet; }

void ZrLanguageContext::SetDefaultLanguage(unsigned char language) { defaultLanguage = language; }

unsigned char ZrLanguageContext::GetDefaultLanguage() { return defaultLanguage; }

void ZrLanguageContext::SetDefaultCmpOp(unsigned short compareOperation) {
  defaultCmpOp = compareOperation;
}

unsigned short ZrLanguageContext::GetDefaultCmpOp() { return defaultCmpOp; }

void ZrLanguageContext::SetConsoleCodeSet(unsigned char code) {
  if (codeSets[code] != nullptr) consoleCodeSet = code;
}

unsigned char ZrLanguageContext::GetConsoleCodeSet() { return consoleCodeSet; }

// Deletes nothing, since the tables own nothing, and leaves the defaults and the console code set
// unchanged.
void ZrLanguageContext::ClearTables() {
  for (int i = 0; i < 256; ++i) {
    codeSets[i] = nullptr;
    languages[i] = nullptr;
    scripts[i] = nullptr;
  }
}

extern "C" void ___ZrI18NContext(int start) {
  if (start != 0) consoleCodeSet = kNativeCodeSet;
}
