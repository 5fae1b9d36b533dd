// The language context: its starting defaults, the setters that ignore
// numbers without a code set, the assertion for Unicode and the ordering
// form as default, the registry of languages and scripts, and the library's
// entries. Every test runs in a process of its own, so each sees the
// defaults as the library loaded them.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "ownprocess.h"
#include "testconfig.h"
#include "zrassert.h"
#include "zrcodeset.h"
#include "zrintlentry.h"
#include "zrlngcxt.h"
#include "zrport.h"

// Declared by hand with C linkage, where names carry no parameter types: if the library's
// signature changes, this still links, so the two must be kept in step.
extern "C" int ZrCheckDll(int flags);
extern "C" const char* ZrDescribeDll(unsigned long*, unsigned long*, unsigned long*,
                                     unsigned long*, unsigned long*, const char**, const char**,
                                     const char**, int*, const char**, const char**);

namespace {

using LC = ZrLanguageContext;

// Filled by position in the tests, so the order of the fields is part of every expected value
// below.
struct Defaults {
  int codeSet, codeSet8, codeSet16, language, cmpOp, console;
};

Defaults Current() {
  return {LC::GetDefaultCodeSet(),  LC::GetDefault8CodeSet(), LC::GetDefault16CodeSet(),
          LC::GetDefaultLanguage(), LC::GetDefaultCmpOp(),    LC::GetConsoleCodeSet()};
}

// Compares all six values each time, so a setter that also disturbs another default is caught. It
// goes on after a mismatch and reports each one.
void ExpectDefaults(const Defaults& want) {
  Defaults got = Current();
  EXPECT_EQ(got.codeSet, want.codeSet);
  EXPECT_EQ(got.codeSet8, want.codeSet8);
  EXPECT_EQ(got.codeSet16, want.codeSet16);
  EXPECT_EQ(got.language, want.language);
  EXPECT_EQ(got.cmpOp, want.cmpOp);
  EXPECT_EQ(got.console, want.console);
}

TEST(LanguageContext, DefaultsBeforeAndAfterTheContextStarts) {
  IN_OWN_PROCESS();
  ExpectDefaults({0, 0, 253, 0, 0x0010, 0});
  // Called with 0 it leaves the defaults alone; called with 1 it sets the console code set, the
  // only value that changes.
  ___ZrI18NContext(0);
  ExpectDefaults({0, 0, 253, 0, 0x0010, 0});
  ___ZrI18NContext(1);
  ExpectDefaults({0, 0, 253, 0, 0x0010, 1});
  EXPECT_EQ(LC::GetNativeCodeSet(), 1);
  EXPECT_EQ(LC::GetSystemCodeSet(), 1);
}

TEST(LanguageContext, DefaultCodeSetFollowsTheWidth) {
  IN_OWN_PROCESS();
  LC::SetDefaultCodeSet(12);
  ExpectDefaults({12, 12, 253, 0, 0x0010, 0});
  // Runs while 224 has no code set yet. The static `narrow` below is constructed when control
  // reaches it, so moving it above this loop would make 224 valid here.
  for (unsigned char absent : {3, 11, 22, 27, 224, 225, 252, 255}) {
    LC::SetDefaultCodeSet(absent);
    ExpectDefaults({12, 12, 253, 0, 0x0010, 0});
  }
  LC::SetDefaultCodeSet(1);
  ExpectDefaults({1, 1, 253, 0, 0x0010, 0});

  // A 16-bit code set that an application installs: the 8-bit default
  // returns to ISO8859_1.
  static ZrCodeSet wide("Wide", 230, nullptr, nullptr, nullptr, nullptr);
  // Sets an 8-bit default other than 1 first, so the 1 expected after 230 shows a reset and not a
  // leftover.
  LC::SetDefaultCodeSet(9);
  LC::SetDefaultCodeSet(230);
  ExpectDefaults({230, 1, 230, 0, 0x0010, 0});
  // 224 is the last 8-bit number.
  static ZrCodeSet narrow("Narrow", 224, nullptr, nullptr, nullptr, nullptr);
  LC::SetDefaultCodeSet(224);
  // An 8-bit number replaces the general and the 8-bit default but leaves the 16-bit one at 230.
  ExpectDefaults({224, 224, 230, 0, 0x0010, 0});
}

// "No code set" is a default like any other, also before anything asked
// for a code set: a default put back to 0 is 0 again.
TEST(LanguageContext, DefaultReturnsToNoCodeSetBeforeAnyQuery) {
  IN_OWN_PROCESS();
  LC::SetDefaultCodeSet(12);
  // The setter ignores numbers without a code set, and this shows that 0 is not taken for one of
  // them even before the first query.
  LC::SetDefaultCodeSet(0);
  ExpectDefaults({0, 0, 253, 0, 0x0010, 0});
}

// Filled by the callback. Each test has its own process, so the count starts at 0.
struct Reported {
  int calls = 0;
  std::string expression, file;
  int line = 0;
} reported;

// Returns to the caller, so the code after the assertion runs and its effect on the defaults can
// be checked.
void Record(const char* expression, const char* file, int line) {
  ++reported.calls;
  reported.expression = expression;
  reported.file = file;
  reported.line = line;
}

TEST(LanguageContext, UnicodeOrOrderingAsDefaultAssertsAndCarriesOn) {
  IN_OWN_PROCESS();
  // Declared before `published`, which holds its address, and so destroyed after it.
  TestConfig config;
  config.Set("debug", "assertMode", "1");
  PublishedConfig published(&config);
  SetFatalErrorCallback(Record);

  LC::SetDefaultCodeSet(253);
  EXPECT_EQ(reported.calls, 1);
  // The condition is reported as source text, so the inner quotes and the trailing && 0 belong to
  // it. Text, file name and line number are compared exactly and must change together with the
  // assertion.
  EXPECT_EQ(reported.expression,
            "\"SetDefaultCodeSet with ZrCODESET_UNICODE or ZrCODESET_ORDERING not allowed\" && 0");
  EXPECT_EQ(reported.file, "src\\zrlngcxt");
  EXPECT_EQ(reported.line, 332);
  // The value is stored in spite of the report. 253 counts as a 16-bit set, so the 8-bit default
  // goes from 0 to 1.
  ExpectDefaults({253, 1, 253, 0, 0x0010, 0});

  LC::SetDefaultCodeSet(12);
  // The count stays at 1: an ordinary code set reports nothing.
  EXPECT_EQ(reported.calls, 1);
  // The ordering form is installed with the first query.
  LC::QueryCodeSet(1);
  LC::SetDefaultCodeSet(254);
  EXPECT_EQ(reported.calls, 2);
  ExpectDefaults({254, 1, 254, 0, 0x0010, 0});
  SetFatalErrorCallback(nullptr);
}

TEST(LanguageContext, LanguageCompareOperationAndConsole) {
  IN_OWN_PROCESS();
  LC::SetDefaultLanguage(99);  // not checked
  LC::SetDefaultCmpOp(0x0030);
  ExpectDefaults({0, 0, 253, 99, 0x0030, 0});
  // 200 and 3 have no code set, so each leaves the earlier value in place: first 0, then 5.
  LC::SetConsoleCodeSet(200);
  EXPECT_EQ(LC::GetConsoleCodeSet(), 0);
  LC::SetConsoleCodeSet(5);
  EXPECT_EQ(LC::GetConsoleCodeSet(), 5);
  LC::SetConsoleCodeSet(3);
  EXPECT_EQ(LC::GetConsoleCodeSet(), 5);
  LC::SetConsoleCodeSet(253);
  EXPECT_EQ(LC::GetConsoleCodeSet(), 253);
}

TEST(LanguageContext, CodeSetQueriesFallBackToIsoLatin1) {
  IN_OWN_PROCESS();
  const ZrCodeSet* latin1 = LC::QueryCodeSet(1);
  ASSERT_NE(latin1, nullptr);
  EXPECT_EQ(latin1->GetCode(), 1);
  for (int code = 0; code < 256; ++code) {
    const ZrCodeSet* set = LC::QueryCodeSet(static_cast<unsigned char>(code));
    ASSERT_NE(set, nullptr);
    // 0, 253 and 254 are not in this list: they have objects of their own and answer with their
    // own codes. Every number listed must give code 1.
    bool empty = code == 3 || code == 11 || code == 22 || (code >= 27 && code <= 252) || code == 255;
    EXPECT_EQ(set->GetCode(), empty ? 1 : code) << code;
  }
}

TEST(Languages, BuiltInLanguagesAndTheirParameters) {
  // In order of language code, starting at 1, so the loop reads entry code - 1.
  struct Case { const char* name; int p1; } cases[] = {
      {"English", 1}, {"German", 1}, {"French", 1},    {"Italian", 1},   {"Spanish", 1},
      {"Danish", 0},  {"Dutch", 1},  {"Faroese", 1},   {"Finnish", 0},   {"Icelandic", 0},
      {"Irish", 0},   {"Norwegian", 0}, {"Portuguese", 1}, {"Swedish", 0},
  };
  for (int code = 1; code <= 14; ++code) {
    const ZrLanguage* language = LC::QueryLanguage(static_cast<unsigned char>(code));
    ASSERT_NE(language, nullptr) << cases[code - 1].name;
    EXPECT_EQ(language->GetCode(), code);
    EXPECT_EQ(language->GetParameter1(), cases[code - 1].p1) << cases[code - 1].name;
    EXPECT_EQ(language->GetParameter2(), 0);
    EXPECT_EQ(language->GetParameter3(), 0);
  }
  // German is marked because the built-in collation data has variants for it, and building a
  // language list marks its members.
  EXPECT_EQ(LC::QueryLanguage(2)->IsTailored(), 1);  // German has collation rules
  EXPECT_EQ(LC::QueryLanguage(1)->IsTailored(), 0);
  // Unlike code sets, languages have no fallback: an unused code gives null, which callers must be
  // ready for.
  EXPECT_EQ(LC::QueryLanguage(0), nullptr);
  EXPECT_EQ(LC::QueryLanguage(15), nullptr);
  EXPECT_EQ(LC::QueryLanguage(255), nullptr);
}

TEST(Languages, MadeLanguagesEnterThemselvesUntailored) {
  IN_OWN_PROCESS();
  static ZrLanguage klingon("Klingon", 40, 7, 8, 9);
  EXPECT_EQ(LC::QueryLanguage(40), &klingon);
  EXPECT_EQ(klingon.GetParameter1(), 7);
  EXPECT_EQ(klingon.GetParameter2(), 8);
  EXPECT_EQ(klingon.GetParameter3(), 9);
  // Construction registers the language but leaves it untailored; the mark has to be set
  // separately.
  EXPECT_EQ(klingon.IsTailored(), 0);
  klingon.SetTailored();
  EXPECT_EQ(klingon.IsTailored(), 1);
}

TEST(Scripts, BuiltInScriptsAreNotEnteredButMadeOnesCanBe) {
  IN_OWN_PROCESS();
  for (int code = 0; code < 256; ++code)
    EXPECT_EQ(LC::QueryScript(static_cast<unsigned char>(code)), nullptr) << code;
  static ZrScript greek("Greek", 2, nullptr);
  // Unlike a language or a code set, a script does not enter itself when made; only InstallScript
  // makes it findable.
  EXPECT_EQ(LC::QueryScript(2), nullptr);
  LC::InstallScript(&greek);
  EXPECT_EQ(LC::QueryScript(2), &greek);
  EXPECT_EQ(greek.GetLanguage(), nullptr);
}

TEST(Entries, VersionCheckDescriptionAndInformation) {
  EXPECT_EQ(ZrCheckDll(0), 0);
  EXPECT_EQ(ZrCheckDll(0x4), 0);

  // `hotfix` starts at 9 because the expected value is 0, so the check fails if the call leaves it
  // untouched.
  unsigned long major = 0, minor = 0, ifc = 0, build = 0, hotfix = 9;
  const char *module = nullptr, *time = nullptr, *label = nullptr, *toolchain = nullptr,
             *extra = nullptr;
  int toolchainVersion = 0;
  const char* description = ZrDescribeDll(&major, &minor, &ifc, &build, &hotfix, &module, &time,
                                          &label, &toolchainVersion, &toolchain, &extra);
  EXPECT_STREQ(description, "Korvex Internationalization");
  EXPECT_STREQ(module, "zr95intl");
  EXPECT_EQ(major, 9u);
  EXPECT_EQ(minor, 5u);
  EXPECT_EQ(ifc, 23u);
  EXPECT_EQ(build, 262u);
  EXPECT_EQ(hotfix, 0u);

  const char* version = nullptr;
  // Any of the outputs may be null, and the two calls together leave each one out or ask for it in
  // turn.
  GetZrI18nInfo(nullptr, nullptr, &version, nullptr, nullptr);
  // Joins the description and the five numbers checked above, and ends in a space that belongs to
  // the text.
  EXPECT_STREQ(version, "Korvex Internationalization 9.5.23.262.0 ");
  const char *name = nullptr, *date = nullptr, *moduleName = nullptr;
  int nameVersion = 0;
  GetZrI18nInfo(&name, &nameVersion, nullptr, &date, &moduleName);
  EXPECT_STREQ(moduleName, "zr95intl");
  // The library's own build date, "Mmm dd yyyy" (it may have been built
  // on another day than this test).
  ASSERT_NE(date, nullptr);
  // A day below 10 is padded with a space, not a zero, hence the blank in the first class.
  EXPECT_TRUE(std::regex_match(date, std::regex("(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123][0-9] [0-9]{4}")))
      << date;
  EXPECT_STRNE(name, "");
  EXPECT_GT(nameVersion, 0);
}

TEST(Entries, LoadEntryKeepsTheModuleHandle) {
  const void* handle = ZrIntlModuleHandle();
  EXPECT_NE(handle, nullptr);
  // The handle is the base address of the library that contains the entry. The next line takes a
  // function from another library to show that the two bases differ.
  EXPECT_EQ(handle, zrport::LibraryBaseOf(reinterpret_cast<const void*>(&ZrCheckDll)));
  EXPECT_NE(handle, zrport::LibraryBaseOf(reinterpret_cast<const void*>(&ZARN_assert)));
  // Reason 1, process attach, is left out. The other three come with a null handle, and the stored
  // one must survive them, even the detach.
  for (unsigned long reason : {0ul, 2ul, 3ul}) EXPECT_EQ(DllMain(nullptr, reason, nullptr), 1);
  EXPECT_EQ(ZrIntlModuleHandle(), handle);
}

}  // namespace
