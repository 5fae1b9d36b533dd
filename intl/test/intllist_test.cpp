// The typed lists: element sizes (two bytes for characters, a pointer's
// size for the others), the builders from 0-ended data, and reads past the
// end.
#include <gtest/gtest.h>

#include "zrintllist.h"
#include "zrlngcxt.h"

namespace {

TEST(IntlLists, ElementSizesAndEmptyLists) {
  EXPECT_EQ(ZrWCharList().GetElementSize(), 2);
  EXPECT_EQ(ZrLanguageList().GetElementSize(), sizeof(void*));
  EXPECT_EQ(ZrOrderingList().GetElementSize(), sizeof(void*));
  EXPECT_EQ(ZrUnicodePropsList().GetElementSize(), sizeof(void*));
  // Fixes the pointer size itself, so this line holds only in a 64-bit build.
  EXPECT_EQ(ZrLanguageList().GetElementSize(), 8);
  EXPECT_EQ(ZrWCharList(nullptr).GetCount(), 0u);
  const unsigned short none[] = {0};
  EXPECT_EQ(ZrWCharList(none).GetCount(), 0u);
  EXPECT_EQ(ZrOrderingList().At(0), nullptr);
}

TEST(IntlLists, BuildersTakeValuesUpToTheFirstZero) {
  const unsigned short weights[] = {0x7054, 0x7055, 0, 0x7056};
  ZrWCharList list(weights);
  ASSERT_EQ(list.GetCount(), 2u);
  EXPECT_EQ(list.At(0), 0x7054);
  EXPECT_EQ(list.At(1), 0x7055);
  EXPECT_EQ(list.At(2), 0);
  // The element lands at index 2 while the call returns 0, so the result is not the new position.
  EXPECT_EQ(list.Append(0x1234), 0);
  EXPECT_EQ(list.At(2), 0x1234);

  // The list only stores and returns these pointers, so the addresses of two ints can stand in for
  // entries.
  int a = 0, b = 0;
  ZrUnicodeProps* entries[] = {reinterpret_cast<ZrUnicodeProps*>(&a),
                               reinterpret_cast<ZrUnicodeProps*>(&b), nullptr};
  ZrUnicodePropsList props(entries);
  ASSERT_EQ(props.GetCount(), 2u);
  EXPECT_EQ(props.At(1), entries[1]);
  EXPECT_EQ(props.At(2), nullptr);

  const ZrOrdering* elements[] = {reinterpret_cast<const ZrOrdering*>(&b), nullptr};
  EXPECT_EQ(ZrOrderingList(elements).At(0), elements[0]);
}

TEST(IntlLists, LanguageListBuilderMarksTailored) {
  // Languages enter themselves in the registry when made, so they must outlive the test; hence
  // static, with codes that no built-in language uses.
  static ZrLanguage first("First", 50, 0, 0, 0);
  static ZrLanguage second("Second", 51, 0, 0, 0);
  static ZrLanguage other("Other", 52, 0, 0, 0);
  // The null ends the list after two languages. `other` lies behind it, so it must be neither
  // counted nor marked, which the checks below rely on.
  ZrLanguage* languages[] = {&first, &second, nullptr, &other};
  ZrLanguageList list(languages);
  ASSERT_EQ(list.GetCount(), 2u);
  EXPECT_EQ(list.At(0), &first);
  EXPECT_EQ(list.At(1), &second);
  EXPECT_EQ(first.IsTailored(), 1);
  EXPECT_EQ(second.IsTailored(), 1);
  EXPECT_EQ(other.IsTailored(), 0);
  // Appending and copying mark nothing.
  ZrLanguageList appended;
  appended.Append(&other);
  ZrLanguageList copy(list);
  EXPECT_EQ(copy.GetCount(), 2u);
  EXPECT_EQ(other.IsTailored(), 0);
}

}  // namespace
