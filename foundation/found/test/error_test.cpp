// The error catalog and the module ranges ahead of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "zrerror.h"
#include "zrerrtab.h"

namespace {

// The last argument 1 asks for the bare text, without prefix or code. Wrapping the result in a
// std::string makes EXPECT_EQ compare characters instead of pointers.
std::string TextOf(int code) { return ZrError(nullptr, nullptr, code, 1); }

// With a prefix and a last argument of 0 the result has the form "prefix : code -> text".
TEST(ErrorCatalog, ComposesPrefixCodeAndText) {
  EXPECT_STREQ(ZrError(nullptr, "Open", -2031, 0),
               "Open : -2031 -> Unable to find the database files to open the database.");
  char buffer[ZR_ERROR_TEXT_SIZE];
  // The caller's own buffer is what comes back, so a call can stand directly inside an expression.
  EXPECT_EQ(ZrError(buffer, "Open", -2031, 0), buffer);
  EXPECT_STREQ(buffer, "Open : -2031 -> Unable to find the database files to open the database.");
  // A null prefix drops the code and the arrow as well, although the last argument is still 0.
  EXPECT_STREQ(ZrError(buffer, nullptr, -2031, 0),
               "Unable to find the database files to open the database.");
}

// Code 0 takes three shapes: the bare digit without a prefix, "X : ok" with one (no number and no
// arrow), and "ok" when only the text is wanted.
TEST(ErrorCatalog, ZeroCountsAndUnknownCodes) {
  char buffer[ZR_ERROR_TEXT_SIZE];
  EXPECT_STREQ(ZrError(buffer, nullptr, 0, 0), "0");
  EXPECT_STREQ(ZrError(buffer, "X", 0, 0), "X : ok");
  EXPECT_STREQ(ZrError(buffer, "X", 0, 1), "ok");
  // 999 and 1000 sit on either side of the limit: up to 999 a positive code reads as a count, from
  // 1000 on it needs a catalog entry. Small negative codes get no such treatment, so -1 and -313
  // are unknown.
  struct Case { int code; const char* text; } cases[] = {
      {5, "count"}, {999, "count"}, {1000, "unknown error"}, {100000, "unknown error"},
      {-1, "unknown error"}, {-313, "unknown error"}};
  for (const Case& c : cases) EXPECT_EQ(TextOf(c.code), c.text) << c.code;
  // Unlike 0, a count keeps its number and arrow in the composed form.
  EXPECT_STREQ(ZrError(buffer, "P", 999, 0), "P : 999 -> count");
}

// A spread of codes from every family of the catalog, with the texts as the
// catalog writes them: capitals, missing full stops and trailing blanks kept.
struct CatalogCase {
  int code;
  const char* text;
};
// Spelling is compared too, so a change to a string here must go together with the same change in
// the catalog. The sign belongs to the code: 2017 and 9003 are found as positive numbers.
const CatalogCase kCatalogTexts[] = {
    {-7300, "Loading the versioning callback dll (e.g. impl of ZrVersionTransactionInterface ) failed."},
    {-7310, "Online Versioning was interrupted and cannot be resumed."},
    {-7200, "Writing to replica log failed."},
    {-7203, "Replica log contains invalid entries."},
    {-7101, "Interal data structure of object buffer is corrupted."},
    {-7103, "A single value in a object buffer is corrupted."},
    {-7106, "A reference to another object in a object buffer has an illegal value."},
    {-7001, "The dictionary is from a wrong branch of the version tree."},
    {-7014, "A schema registry session is not created. "},
    {-7050, "The versioning process was interrupted and the database might be logically inconsistent, proceed the versioning."},
    {-5150, "Verity: An internal error occured."},
    {-5151, "Verity: Illegal usage."},
    {-5101, "The index session is closed."},
    {-5001, "A module handle is invalid."},
    {-5002, "A module could not be loaded."},
    {-5005, "A module version check could not done."},
    {-4101, "The walker has been canceled"},
    {-4103, "The operation was not executed due to an earlier error."},
    {-4001, "The transaction is already running, properties cannot be changed."},
    {-2993, "The call is not allowed in this context."},
    {-2994, "the link count of the object has already reached its maximum value (0x7fff) and cannot be incremented"},
    {-2999, "The operation is not yet implemented."},
    {-2800, "An invalid method invocation for class ZrMasterDict occurred."},
    {-2770, "An error occured while trying to dump corrupted data."},
    {-2751, "The Korvex configuration file was not found."},
    {-2701, "A Database Lock File exists."},
    {-2650, "The operation is not allowed while replication or incremental backup is enabled"},
    {-2630, "Encryption description is not valid."},
    {-2601, "The database requires a newer Korvex version."},
    {-2501, "There is no active communication link."},
    {-2401, "The object could not be copied."},
    {-2301, "The supplied password is incorrect."},
    {-2302, "The login name or user ID is not unique."},
    {-2250, "A recovery attempt was unsuccessful."},
    {-2251, "The recovery file is not accessible or does not exist."},
    {-2201, "A reference to a foreign database could not be resolved."},
    {-2202, "The ZrBase directory is locked by another user."},
    {-2100, "An object identifier cannot be created."},
    {-2101, "An error occurred reading from or writing to the query queue."},
    {-2000, "The function was interrupted because a progress callback function returned the value ZrEXC_ABORT."},
    {-2001, "Cannot use a specific class description from the class dictionary because the class description has not been verified or is incomplete."},
    {-2002, "One of the parameters passed to this function is not valid."},
    {-2073, "The dictionary's timestamp does not match the application's timestamp."},
    {2017, "There are unstored or deleted objects, operation ignores that."},
    {2019, "A different description of a class was encountered."},
    {2685, "Implicit primary buffering was activated because the replication was interrupted or the opening of a replicated database failed. This warning is only for the buffered replication scenarios."},
    {9003, "A call was made to delete an object in a batch transaction with a depth mode other than ZrFLAT but the object could only be deleted flat."},
    {9004, "There are no transactions needing recovery."},
};

TEST(ErrorCatalog, TextsAreKeptCharacterForCharacter) {
  // EXPECT instead of ASSERT lets one run report every text that differs, each with its code.
  for (const CatalogCase& c : kCatalogTexts) EXPECT_EQ(TextOf(c.code), c.text) << c.code;
  // 2685 holds the longest text of the catalog.
  size_t longest = 0;
  for (size_t i = 0; i < ZrCatalogSize(); ++i)
    longest = std::max(longest, std::strlen(ZrCatalogAt(i).text));
  // The comparison goes by length, not by code. A longer text added under another code fails here,
  // while a change to the length of 2685's own text fails the check below.
  EXPECT_EQ(longest, std::strlen(ZrCatalogText(2685)));
  // strlen leaves out the terminator, so a buffer for the bare text needs 190 bytes.
  EXPECT_EQ(longest, 189u);
}

// Codes whose texts the catalog lists twice, each with the text it has.
TEST(ErrorCatalog, SharedTexts) {
  // Each code of a pair must be found by itself. The last pair even crosses the sign: -5156 and
  // 5107 have the same text.
  const CatalogCase cases[] = {
      {-7012, "A database Recoding has been canceled before. You need to recode the database."},
      {-7013, "A database Recoding has been canceled before. You need to recode the database."},
      {-2620, "The object cannot be read, because a subobject is corrupted."},
      {-2621, "The object cannot be read, because a subobject is corrupted."},
      {-2526, "The mode specified is not available."},
      {-2527, "The mode specified is not available."},
      {-5156, "Verity: An argument was too large."},
      {5107, "Verity: An argument was too large."},
  };
  for (const CatalogCase& c : cases) EXPECT_EQ(TextOf(c.code), c.text) << c.code;
}

TEST(ErrorCatalog, CatalogHasEachCodeOnce) {
  std::set<int> codes;
  // insert reports false in second when the code is already in the set, so the failure message
  // names the duplicate.
  for (size_t i = 0; i < ZrCatalogSize(); ++i)
    EXPECT_TRUE(codes.insert(ZrCatalogAt(i).code).second) << ZrCatalogAt(i).code;
  // Adding or removing a catalog entry means changing this number as well.
  EXPECT_EQ(ZrCatalogSize(), 512u);
}

const char kQueryText[] =
    "To get the OQL-Errors, use GetOqlErrMsg(...) at one of the OQL-Interface-Classes";
// Not const, because the callback type returns char*. The array outlives every call, which lets
// RegistrationRules compare the returned pointer by address.
char moduleText[] = "module text";
// The code is ignored, so every code that reaches this callback gets the same text and a test can
// tell from the text alone that the module was asked.
char* ModuleCallback(int) { return moduleText; }
// A null answer stands for a module that has no text for the code.
char* SilentCallback(int) { return nullptr; }

// Registers module ranges through the process-wide list and removes what is
// still registered when the test ends, so that the next test finds the list
// empty.
class ModuleErrorCallbacks : public ::testing::Test {
 protected:
  // Calls the list directly and not through Set, because Set would erase the pair from registered_
  // while this loop is still iterating over it.
  void TearDown() override {
    for (const auto& [upper, lower] : registered_) list_.SetModuleErrorCallback(nullptr, upper, lower);
  }
  // Mirrors in registered_ only what the list accepted with 0, so a refused range is not removed
  // later. Tests must register through Set: a range given straight to list_ would stay in the
  // process-wide list for the tests that follow.
  int Set(ZrModuleErrorCallbackList::Callback callback, int upper, int lower) {
    int result = list_.SetModuleErrorCallback(callback, upper, lower);
    if (result == 0 && callback != nullptr) registered_.insert({upper, lower});
    if (result == 0 && callback == nullptr) registered_.erase({upper, lower});
    return result;
  }
  ZrModuleErrorCallbackList& list_ = ZrModuleErrorCallbackList::GetInstance();
  // Pairs are stored as upper, then lower, the order in which removal needs them again.
  std::set<std::pair<int, int>> registered_;
};

TEST_F(ModuleErrorCallbacks, QueryLanguageRangeIsNotAskedOfModules) {
  // The range spans the query codes on both signs, so ModuleCallback would answer for them if it
  // were asked.
  ASSERT_EQ(Set(ModuleCallback, 4000, -4000), 0);
  // The query codes run from -3001 to -3099 and from 3001 to 3003. Their neighbours -3000, -3100
  // and 3004 go to the module in the next loop.
  for (int code : {-3001, -3050, -3099, 3001, 3003}) EXPECT_EQ(TextOf(code), kQueryText) << code;
  for (int code : {-3000, -3100, 3004}) EXPECT_EQ(TextOf(code), "module text") << code;
  char buffer[ZR_ERROR_TEXT_SIZE];
  EXPECT_EQ(std::string(ZrError(buffer, "Q", -3050, 0)), std::string("Q : -3050 -> ") + kQueryText);
}

TEST_F(ModuleErrorCallbacks, RangeExcludesItsBounds) {
  // Taken before the registration, to show that the module's text then replaces one the catalog
  // does have.
  EXPECT_EQ(TextOf(-5150), "Verity: An internal error occured.");
  ASSERT_EQ(Set(ModuleCallback, -5100, -5199), 0);
  EXPECT_EQ(TextOf(-5150), "module text");
  // Neither bound reaches the callback, while -5101, one step inside, does.
  EXPECT_EQ(TextOf(-5100), "unknown error");
  EXPECT_EQ(TextOf(-5199), "unknown error");
  EXPECT_EQ(TextOf(-5101), "module text");
  EXPECT_EQ(list_.GetError(-5100), nullptr);
  EXPECT_EQ(list_.GetError(-5199), nullptr);
}

TEST_F(ModuleErrorCallbacks, NullAnswerFallsBackToCatalog) {
  // -5002 lies inside this range, so SilentCallback is asked first and its null sends the lookup
  // on to the catalog.
  ASSERT_EQ(Set(SilentCallback, -5000, -5099), 0);
  EXPECT_EQ(TextOf(-5002), "A module could not be loaded.");
}

TEST_F(ModuleErrorCallbacks, RegistrationRules) {
  ASSERT_EQ(Set(ModuleCallback, -1, -10), 0);
  // Refused although -10 itself would belong to neither range, since bounds are excluded from the
  // lookup.
  EXPECT_EQ(Set(ModuleCallback, -10, -20), -2002);  // shared bound
  EXPECT_EQ(Set(ModuleCallback, -30, -20), -2002);  // reversed
  // Removal needs exactly the registered pair; -1 to -9 does not match -1 to -10.
  EXPECT_EQ(Set(nullptr, -1, -9), -2002);           // not registered
  EXPECT_EQ(list_.GetError(-5), moduleText);        // unchanged
  // A second, non-overlapping range is served beside the first.
  ASSERT_EQ(Set(SilentCallback, -20, -30), 0);
  EXPECT_EQ(list_.GetError(-5), moduleText);
  EXPECT_EQ(list_.GetError(-25), nullptr);
  // Two ranges are the limit. This one overlaps neither and is refused only for lack of a place,
  // as its success after the removal below shows.
  EXPECT_EQ(Set(ModuleCallback, -40, -50), -2002);  // no room
  EXPECT_EQ(Set(nullptr, -1, -10), 0);
  EXPECT_EQ(list_.GetError(-5), nullptr);
  EXPECT_EQ(Set(ModuleCallback, -40, -50), 0);
}

TEST(LoginError, TableAndComposedFallback) {
  // 0 and 1 yield titles, not errors. -2301 and -2302 read differently here than in the catalog,
  // and -2040 has no entry, so its text is composed around the number.
  struct Case { int code; const char* text; } cases[] = {
      {0, "Login to Database"}, {1, "Login to Dictionary"}, {-2301, "Password is invalid"},
      {-2302, "Login name is not unique, please contact Admin"},
      {-2307, "Login name is invalid"}, {-2017, "Login data inconsistent, please contact Admin"},
      {-2040, "Login failed, Error was: -2040"}};
  for (const Case& c : cases) EXPECT_STREQ(ZrLoginError(nullptr, nullptr, c.code, 1), c.text);
  // No buffer is passed, so the text lives in storage that the call itself provides.
  const char* alone = ZrLoginError(nullptr, nullptr, -2040, 1);
  char buffer[ZR_ERROR_TEXT_SIZE];
  EXPECT_STREQ(ZrLoginError(buffer, "L", -2301, 0), "L : -2301 -> Password is invalid");
  EXPECT_STREQ(alone, "Login failed, Error was: -2040");  // stays valid after a later call
}

TEST(ErrorCatalog, LongPrefixIsCutToTheBuffer) {
  std::string prefix(400, 'p');
  // The 16 extra bytes lie behind the size ZrError may use. Filled with 'z', they show a write
  // past the limit.
  char buffer[ZR_ERROR_TEXT_SIZE + 16];
  std::memset(buffer, 'z', sizeof buffer);
  ZrError(buffer, prefix.c_str(), -2031, 0);
  // A length of one less than the size means the terminator sits in the last permitted byte.
  EXPECT_EQ(std::strlen(buffer), static_cast<size_t>(ZR_ERROR_TEXT_SIZE - 1));
  EXPECT_EQ(buffer[ZR_ERROR_TEXT_SIZE], 'z');
  ZrLoginError(buffer, prefix.c_str(), -2040, 0);
  EXPECT_EQ(std::strlen(buffer), static_cast<size_t>(ZR_ERROR_TEXT_SIZE - 1));
}

}  // namespace
