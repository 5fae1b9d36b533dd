// The error catalog and the module ranges ahead of it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "zrerror.h"
#include "zrerrtab.h"

namespace {

std::string TextOf(int code) { return ZrError(nullptr, nullptr, code, 1); }

TEST(ErrorCatalog, ComposesPrefixCodeAndText) {
  EXPECT_STREQ(ZrError(nullptr, "Open", -2031, 0),
               "Open : -2031 -> Unable to find the database files to open the database.");
  char buffer[ZR_ERROR_TEXT_SIZE];
  EXPECT_EQ(ZrError(buffer, "Open", -2031, 0), buffer);
  EXPECT_STREQ(buffer, "Open : -2031 -> Unable to find the database files to open the database.");
  EXPECT_STREQ(ZrError(buffer, nullptr, -2031, 0),
               "Unable to find the database files to open the database.");
}

TEST(ErrorCatalog, ZeroCountsAndUnknownCodes) {
  char buffer[ZR_ERROR_TEXT_SIZE];
  EXPECT_STREQ(ZrError(buffer, nullptr, 0, 0), "0");
  EXPECT_STREQ(ZrError(buffer, "X", 0, 0), "X : ok");
  EXPECT_STREQ(ZrError(buffer, "X", 0, 1), "ok");
  struct Case { int code; const char* text; } cases[] = {
      {5, "count"}, {999, "count"}, {1000, "unknown error"}, {100000, "unknown error"},
      {-1, "unknown error"}, {-313, "unknown error"}};
  for (const Case& c : cases) EXPECT_EQ(TextOf(c.code), c.text) << c.code;
  EXPECT_STREQ(ZrError(buffer, "P", 999, 0), "P : 999 -> count");
}

TEST(ErrorCatalog, TextsAreKeptCharacterForCharacter) {
  struct Case { int code; const char* text; } cases[] = {
      {-7101, "Interal data structure of object buffer is corrupted."},
      {-7014, "A schema registry session is not created. "},
      {-5002, "A module could not be loaded."},
      {-5005, "A module version check could not done."},
      {-2002, "One of the parameters passed to this function is not valid."},
      {-7103, "A single value in a object buffer is corrupted."},
  };
  for (const Case& c : cases) EXPECT_EQ(TextOf(c.code), c.text) << c.code;
  size_t longest = 0;
  for (size_t i = 0; i < ZrCatalogSize(); ++i)
    longest = std::max(longest, std::strlen(ZrCatalogAt(i).text));
  EXPECT_EQ(longest, 189u);
}

TEST(ErrorCatalog, SharedTexts) {
  EXPECT_EQ(TextOf(-7012), TextOf(-7013));
  EXPECT_EQ(TextOf(-2620), TextOf(-2621));
  EXPECT_EQ(TextOf(-2526), TextOf(-2527));
  EXPECT_EQ(TextOf(-5156), TextOf(5107));
}

TEST(ErrorCatalog, CatalogHasEachCodeOnce) {
  for (size_t i = 0; i < ZrCatalogSize(); ++i) {
    const ZrCatalogEntry& entry = ZrCatalogAt(i);
    EXPECT_EQ(ZrCatalogText(entry.code), entry.text) << entry.code;
  }
}

const char kQueryText[] =
    "To get the OQL-Errors, use GetOqlErrMsg(...) at one of the OQL-Interface-Classes";
char moduleText[] = "module text";
char* ModuleCallback(int) { return moduleText; }
char* SilentCallback(int) { return nullptr; }

TEST(ErrorCatalog, QueryLanguageRangeIsNotAskedOfModules) {
  ASSERT_EQ(ZrModuleErrorCallbackList::GetInstance().SetModuleErrorCallback(ModuleCallback, 4000, -4000), 0);
  for (int code : {-3001, -3050, -3099, 3001, 3003}) EXPECT_EQ(TextOf(code), kQueryText) << code;
  for (int code : {-3000, -3100, 3004}) EXPECT_EQ(TextOf(code), "module text") << code;
  char buffer[ZR_ERROR_TEXT_SIZE];
  EXPECT_EQ(std::string(ZrError(buffer, "Q", -3050, 0)), std::string("Q : -3050 -> ") + kQueryText);
}

TEST(ModuleErrorCallbacks, RangeExcludesItsBounds) {
  auto& list = ZrModuleErrorCallbackList::GetInstance();
  EXPECT_EQ(TextOf(-5150), "Verity: An internal error occured.");
  ASSERT_EQ(list.SetModuleErrorCallback(ModuleCallback, -5100, -5199), 0);
  EXPECT_EQ(TextOf(-5150), "module text");
  EXPECT_EQ(TextOf(-5100), "unknown error");
  EXPECT_EQ(TextOf(-5199), "unknown error");
  EXPECT_EQ(TextOf(-5101), "module text");
  EXPECT_EQ(list.GetError(-5100), nullptr);
  EXPECT_EQ(list.GetError(-5199), nullptr);
}

TEST(ModuleErrorCallbacks, NullAnswerFallsBackToCatalog) {
  auto& list = ZrModuleErrorCallbackList::GetInstance();
  ASSERT_EQ(list.SetModuleErrorCallback(SilentCallback, -5000, -5099), 0);
  EXPECT_EQ(TextOf(-5002), "A module could not be loaded.");
}

TEST(ModuleErrorCallbacks, RegistrationRules) {
  auto& list = ZrModuleErrorCallbackList::GetInstance();
  ASSERT_EQ(list.SetModuleErrorCallback(ModuleCallback, -1, -10), 0);
  EXPECT_EQ(list.SetModuleErrorCallback(ModuleCallback, -10, -20), -2002);  // shared bound
  EXPECT_EQ(list.SetModuleErrorCallback(ModuleCallback, -30, -20), -2002);  // reversed
  EXPECT_EQ(list.SetModuleErrorCallback(nullptr, -1, -9), -2002);           // not registered
  EXPECT_EQ(list.GetError(-5), moduleText);                                 // unchanged
  // A second, non-overlapping range is served beside the first.
  ASSERT_EQ(list.SetModuleErrorCallback(SilentCallback, -20, -30), 0);
  EXPECT_EQ(list.GetError(-5), moduleText);
  EXPECT_EQ(list.GetError(-25), nullptr);
  EXPECT_EQ(list.SetModuleErrorCallback(ModuleCallback, -40, -50), -2002);  // no room
  EXPECT_EQ(list.SetModuleErrorCallback(nullptr, -1, -10), 0);
  EXPECT_EQ(list.GetError(-5), nullptr);
  EXPECT_EQ(list.SetModuleErrorCallback(ModuleCallback, -40, -50), 0);
}

TEST(LoginError, TableAndComposedFallback) {
  struct Case { int code; const char* text; } cases[] = {
      {0, "Login to Database"}, {1, "Login to Dictionary"}, {-2301, "Password is invalid"},
      {-2302, "Login name is not unique, please contact Admin"},
      {-2307, "Login name is invalid"}, {-2017, "Login data inconsistent, please contact Admin"},
      {-2040, "Login failed, Error was: -2040"}};
  for (const Case& c : cases) EXPECT_STREQ(ZrLoginError(nullptr, nullptr, c.code, 1), c.text);
  const char* alone = ZrLoginError(nullptr, nullptr, -2040, 1);
  char buffer[ZR_ERROR_TEXT_SIZE];
  EXPECT_STREQ(ZrLoginError(buffer, "L", -2301, 0), "L : -2301 -> Password is invalid");
  EXPECT_STREQ(alone, "Login failed, Error was: -2040");  // stays valid after a later call
}

TEST(ErrorCatalog, LongPrefixIsCutToTheBuffer) {
  std::string prefix(400, 'p');
  char buffer[ZR_ERROR_TEXT_SIZE + 16];
  std::memset(buffer, 'z', sizeof buffer);
  ZrError(buffer, prefix.c_str(), -2031, 0);
  EXPECT_EQ(std::strlen(buffer), static_cast<size_t>(ZR_ERROR_TEXT_SIZE - 1));
  EXPECT_EQ(buffer[ZR_ERROR_TEXT_SIZE], 'z');
  ZrLoginError(buffer, prefix.c_str(), -2040, 0);
  EXPECT_EQ(std::strlen(buffer), static_cast<size_t>(ZR_ERROR_TEXT_SIZE - 1));
}

}  // namespace
