// ZrTypeMgr: the choice of table by version, names and identifiers (the
// unlisted ones reach the illegal descriptor), sizes and array elements, the
// bounded load of images from outside, the array print, the checked
// exchange of print formats, the separator text form, the conversion
// carrier and the fallback of SetNullValue.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "zrblob.h"
#include "zrboolean.h"
#include "zrint64.h"
#include "zristring.h"
#include "zrstring.h"
#include "zrtypemgr.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Takes the length from Len, not from an end mark, so that the separator codes such as \x01 that
// some strings hold are compared as part of the text.
std::string Text(const ZrString& s) { return std::string(s.StrGet(), s.Len()); }

// Tells the tables apart by one probe: "ZrNull_long" is a name of the current table alone, and
// Name2ZrTypeId answers 1 for a name it does not find, 0 for one it does. The id it fills in is of
// no interest here.
bool OnOldTable(const ZrTypeMgr& manager) {
  char id = 0;
  return manager.Name2ZrTypeId("ZrNull_long", id) == 1;
}

TEST(TypeMgr, SetFactoryChoosesTheTableByVersion) {
  // The recorded version is not always the one asked for: 11 selects the old table and is recorded
  // as 3, while 12 and 200 select the current table and are recorded as 4. 0, 3, 4, 5 and 10 keep
  // their own number.
  struct Case { uint32_t version; bool old; uint16_t recorded; } cases[] = {
      {0, true, 0}, {3, true, 3},    {4, false, 4},  {10, false, 10},
      {11, true, 3}, {12, false, 4}, {5, false, 5},  {200, false, 4},
  };
  ZrTypeMgr manager(5);
  // One manager passes through all the cases, so each SetFactory must also undo the choice of the
  // case before it, such as from 10 (current table) to 11 (old table). The last check makes a
  // fresh manager to show that the constructor chooses alike.
  for (const Case& c : cases) {
    manager.SetFactory(c.version);
    EXPECT_EQ(OnOldTable(manager), c.old) << c.version;
    EXPECT_EQ(manager.GetVersion(), c.recorded) << c.version;
    EXPECT_EQ(OnOldTable(ZrTypeMgr(c.version)), c.old);
  }
}

TEST(TypeMgr, NamesAndIdentifiers) {
  ZrTypeMgr current(5), old(3);
  char id = -1;
  EXPECT_EQ(current.Name2ZrTypeId("ZrNull_long", id), 0);
  EXPECT_EQ(id, 34);
  EXPECT_EQ(old.Name2ZrTypeId("ZrNull_long", id), 1);
  // Names are matched with their case: "zrstring" is not found although "ZrString" is.
  EXPECT_EQ(current.Name2ZrTypeId("zrstring", id), 1);
  EXPECT_EQ(old.Name2ZrTypeId("ZrString", id), 0);
  EXPECT_EQ(id, 11);
  EXPECT_EQ(old.Name2ZrTypeId("ZrBoolean", id), 0);
  EXPECT_EQ(id, 27);
  EXPECT_EQ(current.Name2ZrTypeId("illegal", id), 0);
  EXPECT_EQ(id, 40);
  // Valid identifiers lie in two ranges, checked here at their ends: 0 to 40 and 100 to 127.
  // Validity does not mean that a descriptor exists: 100 is valid and still reaches the illegal
  // descriptor in the next test.
  for (char valid : {0, 40, 100, 127}) EXPECT_EQ(ZrTypeMgr::IsValidType(valid), 1) << int(valid);
  for (char invalid : {41, 99, -1, -128}) EXPECT_EQ(ZrTypeMgr::IsValidType(invalid), 0);

  // The position in this list is the identifier, so the order matters: "ZrString" stands at 11,
  // "ZrNull_long" at 34 and "illegal" at 40. A name put in the middle would shift every later one.
  const char* names[] = {"char", "short", "long", "double", "float", "ZrWord", "ZrDWord", "int",
                         "unsigned", "enum", "ZrByte", "ZrString", "ZrDate", "ZrTime", "BlockId",
                         "ZrObjId", "ZrClassId", "ZrRef", "ZrBlob", "ZrDateTime", "ZrIString",
                         "ZrCaseIString", "d_Date", "d_Time", "d_Timestamp", "d_Interval",
                         "ZrInt64", "ZrBoolean", "ZrNull_char", "ZrNull_uchar", "ZrNull_short",
                         "ZrNull_ushort", "ZrNull_int", "ZrNull_unsigned", "ZrNull_long",
                         "ZrNull_ulong", "ZrNull_float", "ZrNull_double", "ZrNull_ZrInt64",
                         "ZrSeal", "illegal"};
  char buffer[32];
  for (int i = 0; i <= 40; ++i) {
    // Without a buffer NameGet gives the name itself; with one it copies the name there and
    // returns the buffer. The 32 bytes are enough for the longest name listed plus its end.
    EXPECT_STREQ(current.NameGet(static_cast<char>(i), nullptr), names[i]);
    EXPECT_EQ(current.NameGet(static_cast<char>(i), buffer), buffer);
    EXPECT_STREQ(buffer, names[i]);
  }
}

TEST(TypeMgr, UnlistedIdentifiersReachTheIllegalDescriptor) {
  ZrTypeMgr current(5), old(3);
  std::vector<std::pair<ZrTypeMgr*, char>> cases;
  // Identifiers that neither table lists, taken from both sides of the two ranges: 41 and 99
  // between them, -1 and -128 below zero, 100 and 120 in the upper one. The negative ones must not
  // be used as an index before the table.
  for (char id : {100, 120, 41, 99, -1, -128}) {
    cases.push_back({&current, id});
    cases.push_back({&old, id});
  }
  // Only for the old table: the current one lists 28, 34 and 39 as real types, so the same
  // identifier leads to different descriptors by version.
  for (char id : {28, 34, 39, 40}) cases.push_back({&old, id});
  for (const auto& c : cases) {
    ZrTypeMgr& manager = *c.first;
    const char id = c.second;
    EXPECT_STREQ(manager.NameGet(id, nullptr), "illegal") << int(id);
    EXPECT_EQ(manager.MemLenGet(id, 5), 0);
    EXPECT_EQ(manager.IsFixed(id), 1);
    EXPECT_EQ(manager.SupportsNullValue(id), 0);
    EXPECT_EQ(manager.Create(id, 2), nullptr);
    // A recognizable filling: Store must report 0 bytes and also leave the first byte as it was.
    unsigned char image[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(manager.Store(id, image, image, 1, 1), 0u);
    EXPECT_EQ(image[0], 0xEE);
    // The illegal descriptor refuses the new format "x" and answers with its own text. The read
    // after the loop shows that no earlier round has changed it.
    EXPECT_EQ(manager.ExchangeFormat(id, "x"), std::string("illegal"));
  }
  EXPECT_STREQ(current.ExchangeFormat(40, nullptr), "illegal");
}

TEST(TypeMgr, SizesPropertiesAndArrayElements) {
  ZrTypeMgr manager(5), old(3);
  // MemLenGet is the size in memory of all the values together, not of a stored image: three
  // strings of 16 bytes give 48, three longs of 4 give 12.
  EXPECT_EQ(manager.MemLenGet(11, 3), 48);
  EXPECT_EQ(manager.MemLenGet(20, 1), 16);
  EXPECT_EQ(manager.MemLenGet(18, 2), 16);
  EXPECT_EQ(manager.MemLenGet(37, 1), 16);
  EXPECT_EQ(manager.MemLenGet(19, 1), 8);
  EXPECT_EQ(manager.MemLenGet(2, 3), 12);
  EXPECT_EQ(manager.IsFixed(11), 0);
  EXPECT_EQ(manager.IsFixed(18), 0);
  EXPECT_EQ(manager.IsFixed(26), 1);
  for (char id : {11, 18, 27}) EXPECT_EQ(manager.SupportsNullValue(id), 1) << int(id);
  for (char id : {2, 20, 26}) EXPECT_EQ(manager.SupportsNullValue(id), 0) << int(id);
  // Null support belongs to the table and not just to the identifier: type 11 has it at version 5
  // and lacks it at version 3.
  EXPECT_EQ(old.SupportsNullValue(11), 0);

  int32_t values[8] = {};
  // With a count of 3 the valid indexes are 0 to 2, so index 3 gives no element. Index 2 steps
  // over two longs, 8 bytes, to values[2].
  EXPECT_EQ(manager.GetArrayElement(2, values, 3, 3), nullptr);
  EXPECT_EQ(manager.GetArrayElement(2, values, 2, 3), &values[2]);
  EXPECT_EQ(manager.GetArrayElement(2, values, 7, 0), &values[7]);  // count 0: any index
  ZrString strings[2];
  EXPECT_EQ(manager.GetArrayElement(11, strings, 1, 2), &strings[1]);

  for (char id : {0, 11, 18, 40}) {
    // ComparePtrGet is not the way to the compare routine that Cmp runs: it is null for 18 here,
    // while CmpFuncPtrGet(18) serves a routine in a later test. DiskIsNullValue answers -2999 for
    // these types, so its result cannot be taken as a plain yes or no.
    EXPECT_EQ(manager.ComparePtrGet(id), nullptr);
    EXPECT_EQ(manager.DiskIsNullValue(id, values), -2999);
  }
}

TEST(TypeMgr, MemoryRoutinesOfTheClassTypes) {
  ZrTypeMgr manager(5);
  auto* numbers = static_cast<ZrInt64*>(manager.Create(26, 3));
  ASSERT_NE(numbers, nullptr);
  EXPECT_TRUE(numbers[2] == ZrInt64(0));
  // Delete takes the same type and count that Create was given, and returns null so that a caller
  // can clear its pointer with the result.
  EXPECT_EQ(manager.Delete(26, numbers, 3), nullptr);
  auto* flags = static_cast<ZrBoolean*>(manager.Create(27, 1));
  EXPECT_EQ(flags->GetState(), 0);
  manager.Delete(27, flags, 1);
  auto* blobs = static_cast<ZrBlob*>(manager.Create(18, 2));
  EXPECT_FALSE(blobs[1].IsNullValue());
  manager.Delete(18, blobs, 2);
  auto* legacy = static_cast<ZrIString*>(manager.Create(21, 4));
  EXPECT_TRUE(!legacy[3]);
  manager.Delete(21, legacy, 4);

  // Assign with fill copies the first source into every destination.
  ZrString source[1] = {ZrString("x")};
  ZrString targets[3];
  manager.AssignmentPtrGet(11)(targets, source, 3, 1);
  EXPECT_EQ(Text(targets[2]), "x");
  // Bytes with no strings in them yet: copying has to construct the values here, where assignment
  // above needs targets that already live. The alignment makes the later cast to ZrString valid.
  alignas(ZrString) unsigned char raw[2 * sizeof(ZrString)];
  manager.CopyPtrGet(11)(raw, source, 2, 1);
  EXPECT_EQ(Text(reinterpret_cast<ZrString*>(raw)[1]), "x");
  // The strings are ended in place, since raw is a local array that is filled again below. Without
  // this step the memset would overwrite living strings.
  manager.DestructorPtrGet(11)(raw, 2, 0);
  // Construction makes empty strings of the default code set and language
  // on memory of any content.
  std::memset(raw, 0x6b, sizeof raw);
  manager.ConstructorPtrGet(11)(raw, 2, 0);
  for (int i = 0; i < 2; ++i) {
    const ZrString& made = reinterpret_cast<ZrString*>(raw)[i];
    EXPECT_EQ(made.Len(), 0u) << i;
    EXPECT_EQ(made.GetCodeSet(), ZrString().GetCodeSet()) << i;
    EXPECT_EQ(made.GetLanguage(), ZrString().GetLanguage()) << i;
  }
  manager.DestructorPtrGet(11)(raw, 2, 0);

  ZrString null;
  EXPECT_EQ(manager.SetNullValue(11, &null), 0);
  EXPECT_EQ(manager.IsNullValue(11, &null), 1);
  // The very same string object, already null, is not null for a manager of the old table, because
  // that table's type 11 knows no null.
  EXPECT_EQ(ZrTypeMgr(3).IsNullValue(11, &null), 0);
  ZrBlob blob;
  EXPECT_EQ(manager.SetNullValue(18, &blob), 0);
  EXPECT_TRUE(blob.IsNullValue());
}

TEST(TypeMgr, SetNullValueFallsBackToTheEmptyValue) {
  // The old table's string has no null value: it becomes what an empty
  // string converts into.
  ZrTypeMgr old(3);
  ZrString s("abc");
  EXPECT_EQ(old.SetNullValue(11, &s), 0);
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_FALSE(s.IsNullValue());
  // A type without a conversion (the illegal one) keeps its value.
  ZrInt64 n(5);
  // The result is 0 even though nothing was set, so a caller cannot tell from it whether the value
  // really became null or empty.
  EXPECT_EQ(ZrTypeMgr(5).SetNullValue(40, &n), 0);
  EXPECT_TRUE(n == ZrInt64(5));
}

TEST(TypeMgr, LoadBoundedRefusesImagesThatClaimMoreThanThereIs) {
  ZrTypeMgr manager(5);
  // A result is the number of bytes used, or -7103 for a refusal; lengths are read least
  // significant byte first. For type 11, {3, 0, 'a', 'b', 0} has L = 3 after its own 2 bytes: 5.
  // For type 18, the first number 7 covers the 4-byte length and 3 bytes of data, and with its own
  // 4 bytes gives 11. For type 20, one byte, the 2 bytes of T and T = 3 give 6.
  struct Case { char id; Bytes image; uint32_t count; int32_t result; } cases[] = {
      {11, {0, 0}, 1, -7103},                                // L of 0
      {11, {6, 0, 1, 0, 'a'}, 1, -7103},                     // L beyond the bytes
      {11, {1}, 1, -7103},                                   // no L
      {11, {2, 0, 1, 7}, 1, 4},                              // short L: an empty string
      {11, {3, 0, 'a', 'b', 0}, 1, 5},                       // old "ab"
      {11, {4, 0, 'a', 0, 'b', 0}, 3, -7103},                // old image without a third text
      {11, {4, 0, 'a', 0, 'b', 0}, 2, 6},
      {11, {5, 0, 1, 0, 'z', 0, 0xFF, 9, 0}, 2, -7103},      // second L beyond the bytes
      {18, {7, 0, 0, 0, 3, 0, 0, 0, 1, 2, 3}, 1, 11},
      {18, {7, 0, 0, 0, 3, 0, 0, 0, 1, 2}, 1, -7103},
      {18, {4, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}, 1, -7103},  // length -2
      {20, {0x40, 3, 0, 'a', 0, 0}, 2, 6},
      {20, {0x40, 9, 0, 'a', 0, 0}, 2, -7103},               // T beyond the bytes
      {21, {0x40, 2, 0, 'a', 'b', 0}, 1, -7103},             // text not ended within T
      {2, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0}, 3, -7103},      // 11 bytes for 3 longs
      {2, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}, 3, 12},
      {26, {1, 2, 3, 4, 5, 6, 7}, 1, -7103},
      {40, {}, 5, 0},
  };
  for (const Case& c : cases) {
    // Longs are loaded into plain, whose three elements are the largest count used for type 2.
    // Type 40 ends up there too, because Create gives null for it.
    void* values = c.id == 2 ? nullptr : manager.Create(c.id, c.count);
    int32_t plain[3] = {};
    Bytes image = c.image;
    // Since this byte really exists, a routine that reads one too many would not fail by itself
    // but would give a wrong result, such as 12 for the 11 bytes of three longs. It also gives the
    // empty image of type 40 an address to pass.
    image.push_back(0xEE);  // a byte beyond what the caller says is there
    EXPECT_EQ(manager.LoadBounded(c.id, values != nullptr ? values : plain, image.data(),
                                  static_cast<uint32_t>(c.image.size()), 1, c.count),
              c.result)
        << int(c.id) << " " << c.image.size();
    // Measuring answers the same without a value.
    EXPECT_EQ(manager.MeasureBounded(c.id, image.data(), static_cast<uint32_t>(c.image.size()), 1, c.count), c.result)
        << int(c.id) << " " << c.image.size();
    // After a refusal the last string must be empty and not half loaded.
    if (c.id == 11 && c.result == -7103) {
      EXPECT_TRUE(static_cast<ZrString*>(values)[c.count - 1].IsEmpty());
    }
    // A refused blob becomes null, unlike a refused string, which becomes empty.
    if (c.id == 18 && c.result == -7103) {
      EXPECT_TRUE(static_cast<ZrBlob*>(values)->IsNullValue());
    }
    // The values are deleted after refused loads too, so LoadBounded has to leave every element in
    // a state that can be destroyed.
    if (values != nullptr) manager.Delete(c.id, values, c.count);
  }
}

// ---- Print and scan dispatch with routines put in for the test.

std::vector<std::string> formatsSeen;
// Shared by the test routines below, which only append. A test that compares the whole list clears
// it first; one that looks at the last entry need not.
std::vector<uint32_t> countsSeen;

// Appends to result and prints only the first value, whatever the count, so the commas and the
// steps through an array must come from the manager. The format is recorded but not used. When it
// serves type 26 it reads the first 32 bits of the ZrInt64, enough for a value such as 41.
ZrString& PrintLong(ZrString& result, const void* value, const char* format, uint32_t count) {
  formatsSeen.push_back(format);
  countsSeen.push_back(count);
  result += ZrString(static_cast<long>(*static_cast<const int32_t*>(value)));
  return result;
}

// Prints count characters as one text, without looking for an end mark. The cast limits one call
// to 65535 characters.
ZrString& PrintChars(ZrString& result, const void* value, const char* format, uint32_t count) {
  formatsSeen.push_back(format);
  countsSeen.push_back(count);
  result += ZrString(static_cast<const char*>(value), static_cast<unsigned short>(count));
  return result;
}

// Reads the number by the string's own conversion to long and records the format without applying
// it, so that a test can see which format arrived.
void* ScanInt64(void* value, const ZrString& text, const char* format, uint32_t) {
  formatsSeen.push_back(format);
  *static_cast<ZrInt64*>(value) = ZrInt64(static_cast<long>(text));
  return value;
}

TEST(TypeMgr, PrintJoinsArrayElementsWithCommas) {
  formatsSeen.clear();
  countsSeen.clear();
  ZrTypeMgr manager(5);
  // The routine is kept because the descriptors are shared in the process: it is put back at the
  // end of the test, or other tests would print longs through PrintLong.
  const ZrTypePrintFunc previous = manager.ExchangePrintToZrStringFunc(2, PrintLong);
  manager.ExchangePrintToZrStringFunc(0, PrintChars);
  const int32_t numbers[3] = {1, 2, 3};
  // Starts with a text so that the result shows that printing appends and does not replace, and
  // that no comma precedes the first element.
  ZrString result("=");
  manager.PrintToZrString(2, result, numbers, nullptr, 3);
  EXPECT_EQ(Text(result), "=1,2,3");
  // A null format is replaced before the routine runs: it gets "%ld" for each of the three
  // elements, each time with a count of 1.
  EXPECT_EQ(formatsSeen, (std::vector<std::string>{"%ld", "%ld", "%ld"}));
  EXPECT_EQ(countsSeen, (std::vector<uint32_t>{1, 1, 1}));
  ZrString one;
  manager.PrintToZrString(2, one, numbers, "%lx", 1);
  EXPECT_EQ(Text(one), "1");
  EXPECT_EQ(formatsSeen.back(), "%lx");

  // char prints its count characters as one text.
  countsSeen.clear();
  ZrString chars;
  manager.PrintToZrString(0, chars, "abc", nullptr, 3);
  EXPECT_EQ(Text(chars), "abc");
  EXPECT_EQ(countsSeen, std::vector<uint32_t>{3});
  // The illegal type's print gives the result back.
  ZrString untouched("u");
  const int64_t other = 0;
  ZrTypeMgr(5).PrintToZrString(40, untouched, &other, nullptr, 1);
  EXPECT_EQ(Text(untouched), "u");
  manager.ExchangePrintToZrStringFunc(2, previous);
}

TEST(TypeMgr, Int64TextGoesThroughTheTable) {
  ZrTypeMgr manager(5);
  const ZrTypePrintFunc print = manager.ExchangePrintToZrStringFunc(26, PrintLong);
  const ZrTypeScanFunc scan = manager.ExchangeScanFromZrStringFunc(26, ScanInt64);
  ZrString s;
  // No manager is passed: ZrInt64's own text methods find the exchanged routine through the shared
  // table. The null format arrives at the routine as "%S", while a given one such as "%d" below
  // arrives unchanged.
  ZrInt64(41).PrintToZrString(s, nullptr);
  EXPECT_EQ(Text(s), "41");
  EXPECT_EQ(formatsSeen.back(), "%S");
  ZrInt64 n;
  n.ScanFromZrString(ZrString("77"), "%d");
  EXPECT_TRUE(n == ZrInt64(77));
  EXPECT_EQ(formatsSeen.back(), "%d");
  manager.ExchangePrintToZrStringFunc(26, print);
  manager.ExchangeScanFromZrStringFunc(26, scan);
}

TEST(TypeMgr, ExchangeFormatChecksPrintfFormats) {
  ZrTypeMgr manager(5), other(4), old(3);
  // A number takes a format with exactly one conversion that fits its type: long refuses "%d" for
  // lack of the l, int refuses a second conversion, "%n", a "*" width and a numbered argument.
  // "%%" does not count as a conversion. The two conversions of "ldexp(%f,%d)" are an exception
  // for type 3 that type 37 does not share. Type 27 takes even a text without a conversion.
  struct Case { char id; const char* format; bool taken; } cases[] = {
      {2, "%s", false},           {2, "[%lx]", true},       {2, "%d", false},
      {7, "%5.2d", true},         {7, "%d%n", false},       {7, "%*d", false},
      {7, "%1$d", false},         {7, "100%% %d", true},    {7, "%d %d", false},
      {3, "ldexp(%f,%d)", true},  {37, "ldexp(%f,%d)", false}, {37, "%e", true},
      {11, "<%s>", true},         {11, "%d", false},        {0, "%c", true},
      {0, "%p", false},           {1, "%hx", true},         {14, "#%lu", true},
      {12, "%d.%m.%Y", true},     {26, "%x", true},         {27, "anything", true},
  };
  for (const Case& c : cases) {
    // A null format only reads the present one and changes nothing.
    const char* before = manager.ExchangeFormat(c.id, nullptr);
    // The former format comes back whether or not the new one is taken, so the result does not
    // tell a refusal; only reading the format again does.
    EXPECT_EQ(manager.ExchangeFormat(c.id, c.format), before);
    // The descriptors are shared: another manager sees the change too.
    EXPECT_STREQ(other.ExchangeFormat(c.id, nullptr), c.taken ? c.format : before)
        << int(c.id) << " " << c.format;
    manager.ExchangeFormat(c.id, before);
  }
  // After ExchangeFormat(12, f) a manager of the old table prints dates
  // with f too.
  const char* dateFormat = manager.ExchangeFormat(12, "%Y");
  EXPECT_STREQ(old.ExchangeFormat(12, nullptr), "%Y");
  manager.ExchangeFormat(12, dateFormat);  // the table is the process's
}

TEST(TypeMgr, ExchangedCompareRoutineServesEveryManager) {
  ZrTypeMgr manager(5), other(4);
  // Captures nothing, because only such a lambda converts to the plain function pointer that the
  // table holds. It turns the sign of BlobCompare, so "a" against "b" changes from -1 to 1.
  auto reverse = [](unsigned char format, uint32_t l1, const void* v1, uint32_t l2, const void* v2,
                    unsigned short op, uint32_t count, int& code) {
    return -BlobCompare(format, l1, v1, l2, v2, op, count, code);
  };
  const ZrBlob a("a", 1), b("b", 1);
  EXPECT_EQ(other.Cmp(18, &a, &b, 0, 1, 8), -1);
  const ZrTypeCmpFunc previous = manager.ExchangeZrTypeCmpFunc(18, reverse);
  EXPECT_EQ(previous, BlobCompare);
  // The exchange was made through manager, yet other, made with version 4, serves the new routine:
  // both use the same descriptor.
  EXPECT_EQ(other.CmpFuncPtrGet(18), static_cast<ZrTypeCmpFunc>(reverse));
  int code = -1;
  EXPECT_EQ(other.Cmp(18, 0, &a, 0, &b, 0, 1, 8, code), 1);
  EXPECT_EQ(code, 0);
  // Put back before the test ends, since every later blob comparison in the process would
  // otherwise run reversed.
  manager.ExchangeZrTypeCmpFunc(18, previous);
  EXPECT_EQ(manager.Hash(18, 0, &a, 1, 8, code), 1103515245u);
}

TEST(TypeMgr, NullPrintString) {
  EXPECT_EQ(Text(ZrTypeMgr::GetNullPrintString()), "{NULL}");
  // Set without a manager: the string is static, one for all managers of both tables.
  ZrTypeMgr::SetNullPrintString(ZrString("<none>"));
  EXPECT_EQ(Text(ZrTypeMgr::GetNullPrintString()), "<none>");
  ZrTypeMgr::SetNullPrintString(ZrString("{NULL}"));  // the process's: put back
}

// ---- Conversion.

TEST(TypeMgr, ConvertCarriesCopiesOfStrings) {
  ZrTypeMgr manager(5);
  ZrString null;
  null.SetNullValue();
  const ZrString strings[2] = {ZrString("a"), null};
  ZrTypeConvertData* data = manager.ConvertTo(11, strings, 2);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->GetManager(), &manager);
  EXPECT_EQ(data->GetType(), 11);
  EXPECT_EQ(Text(*data->GetString(0)), "a");
  EXPECT_TRUE(data->GetString(1)->IsNullValue());
  EXPECT_EQ(data->GetString(2), nullptr);
  // Asks for one value more than the carrier holds. The missing third string, for which GetString
  // gives null, becomes a null value and not an empty one, so the result always has the count
  // asked for and is deleted with that count.
  auto* back = static_cast<ZrString*>(manager.ConvertFrom(11, data, 3));
  EXPECT_EQ(Text(back[0]), "a");
  EXPECT_TRUE(back[1].IsNullValue());
  EXPECT_TRUE(back[2].IsNullValue());  // beyond the carrier
  manager.Delete(11, back, 3);
  delete data;
  // The illegal type has no conversion, so there is no carrier at all; a caller must check for
  // null before using it.
  EXPECT_EQ(manager.ConvertTo(40, strings, 1), nullptr);

  ZrTypeConvertData empty;
  EXPECT_EQ(empty.GetType(), 100);
  EXPECT_EQ(empty.GetCount(), 0u);
  EXPECT_EQ(empty.GetString(0), nullptr);
  int32_t number = 4;
  // With no manager the carrier cannot turn its long into a text, so GetString gives null even for
  // index 0, which is within the count.
  ZrTypeConvertData* longs = ZrTypeConvertData::Make(2, 1, &number, nullptr);
  EXPECT_EQ(longs->GetString(0), nullptr);
  delete longs;  // no manager: the data stay the caller's
}

// The using declarations make the two separator routines public here, so that the test can call
// them directly.
class OldTextForm : public ZrTypeMgr {
 public:
  OldTextForm() : ZrTypeMgr(5) {}
  using ZrTypeMgr::ConvertFromZrStringOld;
  using ZrTypeMgr::ConvertToZrStringOld;
};

TEST(TypeMgr, SeparatorTextForm) {
  OldTextForm manager;
  const ZrString strings[2] = {ZrString("a,b"), ZrString("c")};
  // The separator is the lowest code from 1 up that none of the strings holds, and it follows each
  // string, the last one too. The comma in "a,b" is therefore plain text.
  ZrString* text = manager.ConvertToZrStringOld(strings, 11, 2);
  ASSERT_NE(text, nullptr);
  // The literal is split after \x01 because a hexadecimal escape takes all the hexadecimal digits
  // that follow: "\x01c" would be one character.
  EXPECT_EQ(Text(*text), std::string("a,b\x01" "c\x01"));
  // Three strings are asked of a text with two pieces: the third is left empty.
  auto* pieces = static_cast<ZrString*>(manager.ConvertFromZrStringOld(text, 11, 3));
  EXPECT_EQ(Text(pieces[0]), "a,b");
  EXPECT_EQ(Text(pieces[1]), "c");
  EXPECT_TRUE(pieces[2].IsEmpty());
  EXPECT_TRUE(text->IsEmpty());  // the text is consumed
  manager.Delete(11, pieces, 3);
  manager.Delete(11, text, 1);

  // Codes that the strings hold are passed over.
  const ZrString holding[1] = {ZrString("\x01\x02x")};
  ZrString* second = manager.ConvertToZrStringOld(holding, 11, 1);
  // \x01 and \x02 occur in the string, so the separator becomes \x03.
  EXPECT_EQ(Text(*second), std::string("\x01\x02x\x03"));
  manager.Delete(11, second, 1);
  // A count of 0 still makes a string, an empty one that the caller has to delete; null is kept
  // for a type without a conversion, as with 40 below.
  ZrString* none = manager.ConvertToZrStringOld(holding, 11, 0);
  EXPECT_TRUE(none->IsEmpty());
  manager.Delete(11, none, 1);
  EXPECT_EQ(manager.ConvertToZrStringOld(holding, 40, 1), nullptr);
}

}  // namespace

// The zero-made types (the fixed-width numbers) on both tables: construction
// zero-fills every value of any content and destruction leaves the bytes as
// they are; every other type is not marked.
TEST(TypeMgr, ZeroMadeTypesAreTheFixedNumbers) {
  // Identifiers of the fixed-width numbers, with the enum (9) and BlockId (14) among them. 11 to
  // 13 are missing because the string, the date and the time are not marked, and neither is a type
  // from 15 up.
  const std::vector<int> numbers = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 14};
  for (uint32_t version : {3u, 5u}) {
    ZrTypeMgr manager(version);
    for (int id = 0; id <= 40; ++id) {
      SCOPED_TRACE(std::to_string(version) + "/" + std::to_string(id));
      const ZrTypeDescriptor* descriptor = manager.Descriptor(static_cast<char>(id));
      bool listed = false;
      for (int n : numbers) listed = listed || n == id;
      if (std::string(descriptor->name) == manager.Descriptor(40)->name) listed = false;  // not on this table
      EXPECT_EQ(descriptor->zeroMade != 0, listed);
      // Types without the mark must not go on: their construct and destruct routines may treat the
      // bytes as objects, and the filling used below is no valid object.
      if (descriptor->zeroMade == 0) continue;
      // Room for three values, 12 bytes for a long, so that a routine that handles only the first
      // one is noticed.
      const size_t bytes = size_t{3} * descriptor->memorySize;
      // Starts from bytes other than 0, since a construct routine that did nothing would pass on
      // memory that is already zero.
      Bytes values(bytes, 0x5a);
      descriptor->construct(values.data(), 3, 0);
      EXPECT_EQ(values, Bytes(bytes, 0));
      Bytes kept(bytes, 0x33);
      // Destruction has to leave all the bytes alone: for a marked type a caller may then leave
      // the call out, just as it may replace construction by a zero fill.
      descriptor->destruct(kept.data(), 3, 0);
      EXPECT_EQ(kept, Bytes(bytes, 0x33));
    }
  }
}
