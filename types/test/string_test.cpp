// The string value: construction in the defaults of the language context,
// the edit step behind every change (with its limit of 0xFFFD bytes and the
// overflow report), code-set relabelling and mapping, number conversions,
// trimming and case conversion through Transform, and the buffers behind
// them, which small strings take from pools shared by every thread.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ownprocess.h"
#include "saveddefaults.h"
#include "testconfig.h"
#include "zrassert.h"
#include "zrchar.h"
#include "zrlngcxt.h"
#include "zrstring.h"
#include "zrtypeopts.h"

namespace {

// Takes all GetSize() bytes, not the text up to the first zero, so the terminator and zeros inside
// the buffer are compared too. That is why expected values spell it out, as std::string("abc\0",
// 4). A string without a buffer gives an empty result.
std::string Bytes(const ZrString& s) { return std::string(s.StrGet(), s.GetSize()); }

// GetSize() counts bytes, so half of it is the number of 16-bit units, the terminating 0 included.
// memcpy reads the char buffer without asking for 16-bit alignment.
std::vector<unsigned short> Units(const ZrString& s) {
  std::vector<unsigned short> units(s.GetSize() / 2);
  std::memcpy(units.data(), s.StrGet(), units.size() * 2);
  return units;
}

// The constructor labels the text with the default code set; SetCodeSetCode then changes only the
// label and leaves the bytes alone. This needs an 8-bit default, since a relabelling to another
// width is refused with -2002.
ZrString Latin(const char* text) {
  ZrString s(text);
  s.SetCodeSetCode(1);
  return s;
}

// The first half expects the defaults still to be 0, so it has to run before the setters further
// down; the guard undoes those at the end.
TEST(StringConstruction, DefaultsOfTheLanguageContext) {
  SavedDefaults defaults;
  const ZrString none;
  EXPECT_EQ(none.GetCodeSet(), 0);
  EXPECT_EQ(none.GetLanguage(), 0);
  EXPECT_EQ(none.GetSize(), 0);
  EXPECT_STREQ(none.StrGet(), "");
  EXPECT_EQ(none.IsEmpty(), 1);

  // GetSize() counts bytes with the terminator and Len() counts characters without it: "ab" takes
  // 3 bytes in 8 bits and (2 + 1) * 2 = 6 in 16 bits.
  const ZrString ab("ab");
  EXPECT_EQ(ab.GetCodeSet(), 0);
  EXPECT_EQ(ab.GetSize(), 3);
  const unsigned short wide[] = {'a', 'b', 0};
  const ZrString wideAb(wide);
  EXPECT_EQ(wideAb.GetCodeSet(), 253);
  EXPECT_EQ(wideAb.GetSize(), 6);
  EXPECT_EQ(wideAb.Len(), 2);

  // New defaults reach only strings made from here on. A 16-bit source is labelled 253 whatever
  // the default is.
  ZrLanguageContext::SetDefaultCodeSet(12);
  ZrLanguageContext::SetDefaultLanguage(2);
  const ZrString later("x");
  EXPECT_EQ(later.GetCodeSet(), 12);
  EXPECT_EQ(later.GetLanguage(), 2);
  EXPECT_EQ(ZrString().GetCodeSet(), 12);
  EXPECT_EQ(ZrString(static_cast<unsigned short>('x')).GetCodeSet(), 253);

  EXPECT_EQ(ZrString::EmptyString().GetSize(), 0);
  EXPECT_EQ(ZrString::EmptyString().GetCodeSet(), 0);  // made at load
}

// Two kinds of empty string are kept apart here: size 0 has no buffer at all (null pointer, zero
// character, count 0), while size 1 holds just a terminator, as made from "".
TEST(StringConstruction, TextsCharactersAndNumbers) {
  EXPECT_EQ(ZrString('x').Len(), 1);
  EXPECT_EQ(ZrString('\0').GetSize(), 0);
  EXPECT_EQ(ZrString(static_cast<unsigned short>(0)).GetSize(), 0);
  EXPECT_EQ(ZrString(static_cast<const char*>(nullptr)).GetSize(), 0);
  EXPECT_EQ(ZrString("").GetSize(), 1);
  EXPECT_EQ(Bytes(ZrString("abcdef", 3)), std::string("abc\0", 4));
  EXPECT_EQ(ZrString("abcdef", 0).GetSize(), 0);
  // The count is an upper limit: the text ends at its terminator even when the count is far
  // larger.
  EXPECT_EQ(ZrString("abc", 0xFFFF).Len(), 3);
  const unsigned short wide[] = {'a', 'b', 'c', 0};
  EXPECT_EQ(ZrString(wide, 2).GetSize(), 6);

  struct Number {
    ZrString text;
    const char* expected;
  };
  // The rows cover the extremes of the integer widths and show that doubles are written with 15
  // significant digits: 1.0 / 3 gives fifteen threes, and 0.1 comes out without rounding noise.
  const std::vector<Number> numbers = {
      {ZrString(static_cast<short>(-12)), "-12"},
      {ZrString(-7), "-7"},
      {ZrString(4000000000u), "4000000000"},
      {ZrString(-123456789012L), "-123456789012"},
      {ZrString(18446744073709551615UL), "18446744073709551615"},
      {ZrString(0.1), "0.1"},
      {ZrString(1.0 / 3), "0.333333333333333"},
      {ZrString(1e300), "1e+300"},
  };
  for (const Number& n : numbers) EXPECT_STREQ(n.text.StrGet(), n.expected);
}

TEST(StringConstruction, AssignmentMovesAndCopies) {
  ZrString a = Latin("abc");
  ZrString b(a);
  EXPECT_EQ(b.GetCodeSet(), 1);
  EXPECT_STREQ(b.StrGet(), "abc");
  // Assigning a plain text also replaces the code set, here 1 by the default 0, whereas assigning
  // a ZrString brings that string's own code set along.
  b = "xy";
  EXPECT_EQ(b.GetCodeSet(), 0);
  b = a;
  EXPECT_EQ(b.GetCodeSet(), 1);
  b = b;
  EXPECT_STREQ(b.StrGet(), "abc");
  // The source lies in the buffer that the assignment replaces, so the text has to be read before
  // that buffer is given up.
  b = b.StrGet() + 1;  // a text inside the string's own buffer
  EXPECT_STREQ(b.StrGet(), "bc");

  // Destruct moves instead of copying: the target takes over text and code set, and the source is
  // left without a buffer.
  ZrString target("old");
  target.Destruct(a);
  EXPECT_STREQ(target.StrGet(), "abc");
  EXPECT_EQ(target.GetCodeSet(), 1);
  EXPECT_EQ(a.GetSize(), 0);
  EXPECT_EQ(a.GetCodeSet(), 1);  // the code set stays with the source

  target.Destroy();
  EXPECT_EQ(target.GetCodeSet(), 0);
  EXPECT_EQ(target.GetSize(), 0);

  // The left operand decides the code set of a sum.
  ZrString sum = Latin("ab") + ZrString("cd");
  EXPECT_STREQ(sum.StrGet(), "abcd");
  EXPECT_EQ(sum.GetCodeSet(), 1);

  ZrString built("n=");
  // An unsigned short is written as a number into an 8-bit string, so 65 appends the digits "65"
  // and not 'A'. In the 16-bit string below, the same type appends one character.
  built << 5 << ',' << -2L << ',' << 3.5 << ',' << static_cast<unsigned short>(65) << "!";
  EXPECT_STREQ(built.StrGet(), "n=5,-2,3.5,65!");
  const unsigned short wide[] = {'w', 0};
  ZrString wideBuilt(wide);
  wideBuilt << static_cast<unsigned short>('x') << 'y';
  EXPECT_EQ(Units(wideBuilt), (std::vector<unsigned short>{'w', 'x', 'y', 0}));
}

TEST(StringEdit, TableOfOperations) {
  SavedDefaults defaults;
  struct Edit {
    std::string expected;
    ZrString result;
  };
  const ZrString abcd("abcd");
  // Gives each row its own copy of "abcd", so that no edit depends on the ones before it.
  auto edited = [&](auto change) {
    ZrString s(abcd);
    change(s);
    return s;
  };
  // Positions and counts beyond the text are the point of most rows. Cut clips its count to the
  // end, Replace never lengthens the text (XYZ at 2 leaves abXY), Insert at the length 4 appends
  // but at 5 does nothing, and Expand never shortens. The last row appends a string to itself, so
  // source and target share a buffer.
  const std::vector<Edit> edits = {
      {std::string("a\0", 2), edited([](ZrString& s) { s.Cut(1, -1); })},
      {std::string("ad\0", 3), edited([](ZrString& s) { s.Cut(1, 2); })},
      {std::string("a\0", 2), edited([](ZrString& s) { s.Cut(1, 10); })},
      {std::string("abcd\0", 5), edited([](ZrString& s) { s.Cut(5, 1); })},
      {std::string("abcd\0", 5), edited([](ZrString& s) { s.Cut(1, 0); })},
      {std::string("abXY\0", 5), edited([](ZrString& s) { s.Replace(ZrString("XYZ"), 2); })},
      {std::string("abcd\0", 5), edited([](ZrString& s) { s.Replace(ZrString("X"), 4); })},
      {std::string("abcdX\0", 6), edited([](ZrString& s) { s.Insert(ZrString("X"), 4); })},
      {std::string("abcd\0", 5), edited([](ZrString& s) { s.Insert(ZrString("X"), 5); })},
      {std::string("Xabcd\0", 6), edited([](ZrString& s) { s.Insert(ZrString("X"), 0); })},
      {std::string("abcd\0", 5), edited([](ZrString& s) { s.Insert(ZrString(""), 0); })},
      {std::string("abcd...\0", 8), edited([](ZrString& s) { s.Expand(7, '.'); })},
      {std::string("abcd\0", 5), edited([](ZrString& s) { s.Expand(3, '.'); })},
      {std::string("xxx\0", 4), edited([](ZrString& s) { s.Fill(3, 'x'); })},
      {std::string("x\0", 2), edited([](ZrString& s) { s.Fill(1, 'x'); })},
      {std::string("\0", 1), edited([](ZrString& s) { s.Fill(0, 'x'); })},
      {std::string("abcdabcd\0", 9), edited([](ZrString& s) { s += s; })},
  };
  // Bytes compares the exact buffer size as well, so an edit that leaves spare room behind the
  // terminator fails.
  for (const Edit& e : edits) EXPECT_EQ(Bytes(e.result), e.expected);

  EXPECT_EQ(Bytes(abcd.Copy(1, 2)), std::string("bc\0", 3));
  EXPECT_EQ(Bytes(abcd.Copy(1, -1)), std::string("bcd\0", 4));
  // An empty piece still has a buffer holding the terminator, hence size 1 and not 0.
  EXPECT_EQ(Bytes(abcd.Copy(1, 0)), std::string("\0", 1));
  EXPECT_EQ(Bytes(abcd.Copy(4, 1)), std::string("\0", 1));
  EXPECT_EQ(Bytes(abcd.Left(2)), std::string("ab\0", 3));
  EXPECT_EQ(Bytes(abcd.Right(3)), std::string("bcd\0", 4));
  EXPECT_EQ(Bytes(abcd.Right(9)), std::string("abcd\0", 5));
  // Two empty pieces that differ in their label: a count of 0 keeps the source's code set 1, while
  // a position at the end gives a string in the current default, which is set to 12 to make the
  // difference visible.
  EXPECT_EQ(Latin("abcd").Copy(1, 0).GetCodeSet(), 1);
  ZrLanguageContext::SetDefaultCodeSet(12);
  EXPECT_EQ(Latin("abcd").Copy(4, 1).GetCodeSet(), 12);  // made from ""

  const unsigned short wide[] = {'a', 0};
  ZrString unicode(wide);
  // Fill counts characters: three plus the terminator make 4 units, or 8 bytes.
  unicode.Fill(3, 'x');
  EXPECT_EQ(Units(unicode), (std::vector<unsigned short>{'x', 'x', 'x', 0}));
  EXPECT_EQ(unicode.GetSize(), 8);
}

// Counts are 16-bit values: a piece of more than 32767 characters is taken
// as long as it is, and -1 still reaches the end.
TEST(StringEdit, CountsAbove32767) {
  SavedDefaults defaults;
  std::string text(50000, 'a');
  // The cycling alphabet makes a wrongly placed piece show. Position 40000, for instance, holds
  // 'm' (40000 % 26 = 12) and position 0 holds 'a'.
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  const ZrString long50000(text.c_str());
  struct Case {
    const char* what;
    ZrString result;
    std::string expected;
  };
  // A count of 40000 passed as a short is -25536. It must be read back as 40000 and not as "to the
  // end", which only -1 means.
  auto cut = [&](unsigned short pos, short n) {
    ZrString s(long50000);
    s.Cut(pos, n);
    return s;
  };
  ZrString mapped;
  // Has to run before the table is built, because the last row copies the mapped string. The
  // returned count is an int, so 40000 comes back positive.
  EXPECT_EQ(mapped.CopyMapped(long50000, 1, static_cast<short>(40000)), 40000);
  const std::vector<Case> cases = {
      {"Left(40000)", long50000.Left(40000), text.substr(0, 40000)},
      {"Right(40000)", long50000.Right(40000), text.substr(10000)},
      {"Copy(0, 40000)", long50000.Copy(0, static_cast<short>(40000)), text.substr(0, 40000)},
      {"Copy(5000, 40000)", long50000.Copy(5000, static_cast<short>(40000)),
       text.substr(5000, 40000)},
      {"Copy(5000, -1)", long50000.Copy(5000, -1), text.substr(5000)},
      {"Copy(0, 32767)", long50000.Copy(0, 32767), text.substr(0, 32767)},
      {"Cut(0, 40000)", cut(0, static_cast<short>(40000)), text.substr(40000)},
      {"Cut(1000, 40000)", cut(1000, static_cast<short>(40000)),
       text.substr(0, 1000) + text.substr(41000)},
      {"Cut(1000, -1)", cut(1000, -1), text.substr(0, 1000)},
      {"Cut(1000, 0)", cut(1000, 0), text},
      {"CopyMapped(40000)", mapped, text.substr(0, 40000)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result.Len(), c.expected.size()) << c.what;
    // Comparing inside EXPECT_TRUE keeps a failure from printing texts of up to 50000 characters;
    // the row's name tells which one failed.
    EXPECT_TRUE(std::string(c.result.StrGet()) == c.expected) << c.what;
  }
}

// An overwrite writes every byte of its new buffer: the old text kept
// before `pos`, zeros up to `pos`, the new text and the terminator. The heap
// is first handed back a block of the new size full of 0xAB, so that a byte
// left unwritten shows (ASan fills new blocks as well).
TEST(StringEdit, OverwriteLeavesNoByteOfTheHeapBehind) {
  SavedDefaults defaults;
  // The rows below keep pointers into these strings and arrays, which therefore have to outlive
  // the table.
  const std::string twenty(20, 't'), ten = "0123456789", forty(40, 'f');
  const unsigned short wide[] = {'a', 'b', 0};
  const unsigned short wideText[] = {'X', 'Y', 'Z', 0};
  struct Case {
    const char* name;
    ZrString start;
    const char* source;  // in the string's code set; nullptr: none
    // All three count characters, also in a 16-bit string: pos 12 in the last row is byte 24, so 4
    // bytes of old text are followed by 20 zeros. `from` skips characters of the source; from 2
    // with length 8 takes "23456789" out of the ten digits.
    uint32_t pos, from, length;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"into an empty string", ZrString(), forty.c_str(), 0, 0, 40, forty + std::string(1, '\0')},
      {"past the end", ZrString(twenty.c_str()), ten.c_str(), 30, 0, 10,
       twenty + std::string(10, '\0') + ten + std::string(1, '\0')},
      {"nothing past the end", ZrString(twenty.c_str()), nullptr, 30, 0, 0, twenty + std::string(11, '\0')},
      {"within the text", ZrString(twenty.c_str()), ten.c_str(), 18, 2, 8, twenty.substr(0, 18) + "23456789" + std::string(1, '\0')},
      {"16-bit past the end", ZrString(wide), reinterpret_cast<const char*>(wideText), 12, 0, 3,
       std::string("a\0b\0", 4) + std::string(20, '\0') + std::string("X\0Y\0Z\0\0\0", 8)},
  };
  for (const Case& c : cases) {
    // Copied before the heap is dirtied, so that the copy does not use up the block that is given
    // back for the new buffer.
    ZrString s(c.start);
    {
      // Being volatile, the pointer keeps the compiler from dropping the allocation and the
      // memset, whose result is never read.
      static char* volatile dirty;
      // The expected text includes the terminator, so this is the exact size of the buffer the
      // overwrite needs. Another size could be served from a different block and hide an unwritten
      // byte.
      dirty = new char[c.expected.size()];
      std::memset(dirty, 0xAB, c.expected.size());
      delete[] dirty;
      // A string's buffer of the same size, given back just before.
      ZrString used(std::string(c.expected.size() - 1, '\xAB').c_str());
    }
    // Passing the string's own code set as that of the source keeps mapping out of this test.
    s.Edit(ZrString::kOverwrite, c.source, s.GetCodeSet(), c.pos, c.from, c.length, 1, 1);
    EXPECT_EQ(Bytes(s), c.expected) << c.name;
  }
}

TEST(StringEdit, IncomingTextIsMappedIntoTheStringsCodeSet) {
  ZrString latin = Latin("a");
  const unsigned short wide[] = {0x00E9, 0x0152, 0};
  // A character the target code set lacks becomes 0x7F and is not dropped, so two characters still
  // arrive as two bytes.
  latin += ZrString(wide);
  EXPECT_EQ(Bytes(latin), std::string("a\xE9\x7F\0", 4));  // Œ is not in ISO8859_1

  ZrString unicode(wide);
  // The position counts characters, not bytes: the mapped ä lands between the two units already
  // there.
  unicode.Insert(Latin("\xE4"), 1);
  EXPECT_EQ(Units(unicode), (std::vector<unsigned short>{0x00E9, 0x00E4, 0x0152, 0}));

  // Between code sets of the same width the bytes are mapped too: ä of
  // ISO8859_1 is 0x8A in MAC.
  ZrString mac("x");
  mac.SetCodeSetCode(2);
  mac += Latin("\xE4");
  EXPECT_EQ(Bytes(mac), std::string("x\x8A\0", 3));
  // Code set 0 is taken as it is into any 8-bit string.
  mac += ZrString("\xE4");
  EXPECT_EQ(Bytes(mac), std::string("x\x8A\xE4\0", 4));
}

TEST(StringEdit, CharacterAccessReferringIntoTheBuffer) {
  // The literal is split because 'b' is a hexadecimal digit and would otherwise be read as part of
  // the escape.
  ZrString s = Latin("\xE9" "b");
  // Indexing yields a ZrChar that points into the buffer, so assigning to it writes the string
  // itself, mapped into its code set: Œ becomes 0x7F and, below, ä becomes 0xE4.
  s[0] = ZrChar(static_cast<unsigned short>(0x0152), 253, 0);
  EXPECT_EQ(Bytes(s), std::string("\x7F" "b\0", 3));
  s[1] = ZrChar(static_cast<unsigned short>(0x00E4), 253, 0);
  EXPECT_EQ(Bytes(s), std::string("\x7F\xE4\0", 3));
  EXPECT_EQ(s[2].Target(), s.StrGet() + 2);  // the terminator
  // The terminator at index 2 is the last place that can be referred to. One further gives a
  // character without target, with value 0 and code set 253.
  ZrChar beyond = s[3];
  EXPECT_EQ(beyond.Target(), nullptr);
  EXPECT_EQ(beyond.Value(), 0);
  EXPECT_EQ(beyond.GetCodeSet(), 253);
  // A string without buffer has nothing to refer to.
  ZrString none;
  // The write must have no effect: the next line checks that a fresh string without buffer still
  // reads as "".
  none[0] = 'x';
  EXPECT_STREQ(ZrString().StrGet(), "");

  ZrString withZero("ab");
  // The length is counted from the text and not taken from the size: a zero put at index 1
  // shortens "ab" to 1 while its buffer stays as large.
  withZero.StrGet()[1] = 0;
  EXPECT_EQ(withZero.Len(), 1);
}

// The length stops at the first zero unit and never reads past the buffer,
// also when the terminator was overwritten; a copy takes that many units.
TEST(StringLength, StopsAtTheTerminatorWithinTheBuffer) {
  struct Case {
    const char* text;
    size_t overwrite;  // units from the start set to 'x' (the terminator included), 0 for none
    unsigned short length;
  };
  const std::string hundred(100, 'p');
  // In the second row of cases the terminator is gone, so only the buffer size ends the count:
  // "abc" has 4 units, and overwriting all of them gives length 4.
  const Case cases[] = {
      {"", 0, 0},          {"a", 0, 1},     {"abc", 0, 3},    {hundred.c_str(), 0, 100},
      {"abc", 4, 4},       {"", 1, 1},      {hundred.c_str(), 101, 101},
  };
  for (const Case& c : cases) {
    for (bool wide : {false, true}) {
      SCOPED_TRACE(std::string(c.text).substr(0, 8) + (wide ? " wide" : " narrow") + " overwrite " +
                   std::to_string(c.overwrite));
      // The range includes the terminator, and widening each char is right here because the texts
      // are plain ASCII.
      std::vector<unsigned short> units(c.text, c.text + std::strlen(c.text) + 1);
      ZrString s = wide ? ZrString(units.data()) : ZrString(c.text);
      for (size_t i = 0; i < c.overwrite; ++i) {
        if (wide) {
          const unsigned short x = 'x';
          std::memcpy(s.StrGet() + 2 * i, &x, 2);
        } else {
          s.StrGet()[i] = 'x';
        }
      }
      EXPECT_EQ(s.Len(), c.length);
      if (c.overwrite == 0) {
        const ZrString copy = s;
        EXPECT_EQ(copy.Len(), c.length);
        EXPECT_EQ(copy.GetSize(), s.GetSize());
        EXPECT_EQ(Bytes(copy), Bytes(s));
        // Starts with a 9-byte buffer, so the assignment has to replace both smaller and larger
        // ones and end up with the exact size of the source.
        ZrString assigned("old text");
        assigned = s;
        EXPECT_EQ(Bytes(assigned), Bytes(s));
      }
    }
  }
}

TEST(StringCodeSets, RelabelAndMap) {
  ZrString s = Latin("\xE4");
  // SetCodeSetCode only relabels, and 8-bit bytes cannot be read as 16-bit units, so a change of
  // width fails and leaves the string as it was.
  EXPECT_EQ(s.SetCodeSetCode(253), -2002);
  EXPECT_EQ(s.GetCodeSet(), 1);
  s.SetCodeSet(2);  // same width: relabelled only
  EXPECT_EQ(Bytes(s), "\xE4" + std::string(1, 0));
  EXPECT_EQ(s.GetCodeSet(), 2);

  ZrString m = Latin("\xE4");
  // MapToCodeSet converts the bytes where SetCodeSet above kept them: ä turns from 0xE4 into 0x8A.
  // Code set 0 is refused as a target, and the code set the string already has succeeds.
  EXPECT_EQ(m.MapToCodeSet(2), 0);
  EXPECT_EQ(Bytes(m), "\x8A" + std::string(1, 0));
  EXPECT_EQ(m.MapToCodeSet(0), -2002);
  EXPECT_EQ(m.MapToCodeSet(2), 0);

  ZrString w = Latin("\xE4z");
  // With a change of width SetCodeSet maps the text instead of relabelling it, and unlike
  // MapToCodeSet it accepts code set 0.
  w.SetCodeSet(253);
  EXPECT_EQ(Units(w), (std::vector<unsigned short>{0x00E4, 'z', 0}));
  w.SetCodeSet(0);  // back into the native code set
  EXPECT_EQ(Bytes(w), std::string("\xE4z\0", 3));
  EXPECT_EQ(w.GetCodeSet(), 0);

  ZrString empty;
  // Without a buffer there is nothing to map, so only the label changes and no buffer is made.
  empty.SetCodeSet(253);
  EXPECT_EQ(empty.GetCodeSet(), 253);
  EXPECT_EQ(empty.GetSize(), 0);
}

TEST(StringCodeSets, CopyMappedKeepsALargerBuffer) {
  ZrString target = Latin("0123456789");
  const unsigned short wide[] = {0x00E9, 'b', 'c', 0};
  ZrString source(wide);
  source.SetLanguage(3);
  // Two characters and a terminator need 3 bytes, so the 11-byte buffer stays and GetSize() keeps
  // reporting 11. After this call the size no longer tells the length of the text; Len() does.
  EXPECT_EQ(target.CopyMapped(source, 1, 2), 2);
  EXPECT_EQ(target.GetSize(), 11);
  EXPECT_STREQ(target.StrGet(), "\xE9" "b");
  EXPECT_EQ(target.GetLanguage(), 3);
  EXPECT_EQ(target.CopyMapped(source, 253, -1), 3);
  EXPECT_EQ(target.GetSize(), 11);  // 8 bytes needed
  EXPECT_EQ(target.Len(), 3);
  // Source and target may not be the same string.
  EXPECT_EQ(target.CopyMapped(target, 1, -1), -2002);

  ZrString small = Latin("x");
  // The 2-byte buffer is too small for three units and a terminator, so a new one of exactly 8
  // bytes replaces it.
  EXPECT_EQ(small.CopyMapped(source, 253, -1), 3);
  EXPECT_EQ(small.GetSize(), 8);
  EXPECT_EQ(Units(small), (std::vector<unsigned short>{0x00E9, 'b', 'c', 0}));
}

TEST(StringNull, LanguageMarksTheNullValue) {
  ZrString s("x");
  EXPECT_EQ(s.IsNullValue(), 0);
  EXPECT_EQ(s.SetNullValue(), 0);
  EXPECT_EQ(s.IsNullValue(), 1);
  EXPECT_EQ(s.GetLanguage(), 254);
  EXPECT_EQ(s.GetCodeSet(), 0);
  EXPECT_EQ(s.GetSize(), 0);
  // The arguments are code set and language. Code set 254 marks a null value only together with
  // language 0.
  EXPECT_EQ(ZrString(254, 0).IsNullValue(), 1);
  EXPECT_EQ(ZrString(254, 1).IsNullValue(), 0);
  s.Init();
  EXPECT_EQ(s.IsNullValue(), 0);
}

TEST(StringNumbers, BasePrefixUnlessTheOptionBitIsSet) {
  SavedDefaults defaults;
  // The prefix chooses the base: 0x1A is read as 26 and 012 as octal 10.
  EXPECT_EQ(static_cast<int>(ZrString("0x1A")), 26);
  EXPECT_EQ(static_cast<int>(ZrString("012")), 10);
  EXPECT_EQ(static_cast<long>(ZrString("-0x10")), -16);
  EXPECT_EQ(static_cast<short>(ZrString("0x7fff")), 0x7FFF);
  EXPECT_EQ(static_cast<double>(ZrString("2.5e1")), 25.0);
  EXPECT_EQ(static_cast<int>(ZrString()), 0);
  // The function returns a reference to the process-wide option word, which `defaults` restores.
  // With bit 1 set all digits are decimal: reading 0x1A stops at the x and gives 0, and 012 gives
  // 12.
  ___ZrTypeMgrOptions() |= 1;
  EXPECT_EQ(static_cast<int>(ZrString("0x1A")), 0);
  EXPECT_EQ(static_cast<int>(ZrString("012")), 12);
  EXPECT_EQ(static_cast<long>(ZrString("012")), 12);
  EXPECT_EQ(static_cast<short>(ZrString("012")), 12);
}

TEST(StringNumbers, SixteenBitDigitReaders) {
  const unsigned short digits[] = {'1', '2', '3', 0};
  EXPECT_EQ(static_cast<int>(ZrString(digits)), 123);
  EXPECT_EQ(static_cast<long>(ZrString(digits)), 123);
  const unsigned short fraction[] = {'1', '2', '.', '2', '5', 0};
  EXPECT_DOUBLE_EQ(static_cast<double>(ZrString(fraction)), 12.25);
  const unsigned short sign[] = {'-', '1', 0};  // no sign, no checks
  // The 16-bit reader takes each unit minus '0' as a digit: '-' gives 45 - 48 = -3, so the result
  // is -3 * 10 + 1 = -29.
  EXPECT_EQ(static_cast<int>(ZrString(sign)), ('-' - '0') * 10 + 1);
}

TEST(StringNumbers, AtolAndStrtolWantADigitOrMinusFirst) {
  long v = 99;
  EXPECT_EQ(ZrString("42x").Atol(v), 0);
  EXPECT_EQ(v, 42);
  // Strtol follows the base prefix and gives -16; Atol reads the same text as decimal, stops at
  // the x and gives 0. Both report success, since the text starts with a minus.
  EXPECT_EQ(ZrString("-0x10").Strtol(v), 0);
  EXPECT_EQ(v, -16);
  EXPECT_EQ(ZrString("-0x10").Atol(v), 0);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(ZrString(" 4").Atol(v), -1);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(ZrString("x").Strtol(v), -1);
  EXPECT_EQ(ZrString().Strtol(v), -1);
  const unsigned short digits[] = {'7', '5', 0};
  EXPECT_EQ(ZrString(digits).Strtol(v), 0);
  EXPECT_EQ(v, 75);
}

TEST(StringTrim, BlanksByWeight) {
  struct Case {
    const char* text;
    const char* left;
    const char* right;
    const char* both;
  };
  const std::vector<Case> cases = {
      {"a  ", "a  ", "a", "a"},
      {"   ", "", "", ""},
      {"  a", "a", "  a", "a"},
      {"\t a b \n", "a b \n", "\t a b", "a b"},
      {"\xA0x\xA0", "x\xA0", "\xA0x", "x"},  // no-break space in ISO8859_1
  };
  for (const Case& c : cases) {
    // Each trim gets its own untrimmed string, as the calls change the string in place.
    ZrString left(c.text), right(c.text), both(c.text);
    left.LeftTrim();
    right.RightTrim();
    both.Trim();
    EXPECT_STREQ(left.StrGet(), c.left);
    EXPECT_STREQ(right.StrGet(), c.right);
    EXPECT_STREQ(both.StrGet(), c.both);
  }
  ZrString blanks("  ");
  blanks.Trim();
  // Trimming everything away leaves a buffer with the terminator, not a string without buffer.
  EXPECT_EQ(blanks.GetSize(), 1);
}

TEST(StringCase, ToUpperExpandsAndToLowerMaps) {
  // The literal is split because 'e' would extend the hexadecimal escape. ß becomes two
  // characters, so 6 characters grow to 7, and to 8 bytes with the terminator.
  ZrString latin = Latin("stra\xDF" "e");
  latin.ToUpper();
  EXPECT_EQ(Bytes(latin), std::string("STRASSE\0", 8));
  const unsigned short wide[] = {0x00DF, 0x0101, 0};
  ZrString unicode(wide);
  unicode.ToUpper();
  EXPECT_EQ(Units(unicode), (std::vector<unsigned short>{'S', 'S', 0x0100, 0}));
  // Lowering does not undo the expansion: SS becomes two s and not ß again.
  unicode.ToLower();
  EXPECT_EQ(Units(unicode), (std::vector<unsigned short>{'s', 's', 0x0101, 0}));

  ZrString german = Latin("\xE4");
  // The language takes part in the case rules: with language 2, ä expands to AE.
  german.SetLanguage(2);
  german.ToUpper();
  EXPECT_STREQ(german.StrGet(), "AE");

  // ÿ has no upper case in ISO8859_1 (Ÿ is not in it) and stays as it is.
  ZrString yuml = Latin("a\xFF");
  yuml.ToUpper();
  EXPECT_STREQ(yuml.StrGet(), "A\xFF");

  ZrString bytes("ab\xE9");  // code set 0: the C library's ASCII rules
  bytes.ToUpper();
  EXPECT_STREQ(bytes.StrGet(), "AB\xE9");
  bytes.ToLower();
  EXPECT_STREQ(bytes.StrGet(), "ab\xE9");

  ZrString none;
  none.ToUpper();
  EXPECT_EQ(none.GetSize(), 0);
}

TEST(StringCase, LongStringsWorkInAWideBuffer) {
  // Above 0x7FFF bytes the working buffer of Transform is counted in 32 bits.
  ZrString s = Latin("");
  // 0x9000 characters are 36864, above 0x7FFF = 32767. The check of index 0x8FFF below proves that
  // the conversion reached the last one.
  s.Fill(0x9000, 'a');
  s.ToUpper();
  EXPECT_EQ(s.Len(), 0x9000);
  EXPECT_EQ(s.GetSize(), 0x9001);
  EXPECT_EQ(s.StrGet()[0x8FFF], 'A');
}

// Global because the callback is a plain function without a context argument. Nothing sets the
// counter back, and both tests that read it expect it to start at 0.
int overflowReports = 0;
std::string overflowText;
int overflowLine = 0;

// Joins expression and file with a bar so that one comparison checks both.
void RecordOverflow(const char* expression, const char* file, int line) {
  ++overflowReports;
  overflowText = std::string(expression) + "|" + file;
  overflowLine = line;
}

TEST(StringOverflow, ReportedAndCutToTheLimit) {
  IN_OWN_PROCESS();
  TestConfig config;
  // The key stringOverflow switches the report on. With assertMode 1 the program goes on after the
  // callback, which the checks of the cut strings need.
  config.Set("debug", "stringOverflow", "true").Set("debug", "assertMode", "1");
  PublishedConfig published(&config);
  SetFatalErrorCallback(RecordOverflow);

  ZrString s("");
  // 0xFFF0 characters and the terminator make 0xFFF1 bytes, still under the limit, so nothing is
  // reported yet.
  s.Fill(0xFFF0, 'a');
  EXPECT_EQ(overflowReports, 0);
  // Twenty more characters would need 65541 bytes against the limit of 65533. Twelve of them fit,
  // so the last character kept, at 0xFFFB, is the 'b' at index 11 of the appended text.
  s += ZrString("0123456789abcdef0123");
  EXPECT_EQ(overflowReports, 1);
  EXPECT_EQ(overflowText, "\"String overflow\" && 0|src\\zrstring");
  // The line tells the reporting places apart: 1361 for the edit step and 1150 for CopyMapped.
  EXPECT_EQ(overflowLine, 1361);
  EXPECT_LE(s.GetSize(), 0xFFFD);
  EXPECT_EQ(s.StrGet()[s.GetSize() - 1], 0);
  EXPECT_EQ(s.Len(), 0xFFFC);  // the whole characters that fit
  EXPECT_EQ(s.StrGet()[0xFFFB], 'b');

  const unsigned short wide[] = {'w', 0};
  ZrString w(wide);
  // The limit of 0xFFFD bytes is odd, so a 16-bit string ends at 0xFFFC bytes: 0x7FFE units, one
  // of them the terminator, which leaves 0x7FFD characters.
  w.Expand(0x8000, static_cast<unsigned short>('w'));
  EXPECT_EQ(overflowReports, 2);
  EXPECT_EQ(w.GetSize(), 0xFFFC);
  EXPECT_EQ(w.Len(), 0x7FFD);

  ZrString target;
  ZrString longSource(s);
  longSource.SetCodeSetCode(1);
  // The source fits in 8 bits, but its 0xFFFC characters would double in size as 16-bit units, so
  // the mapping cuts them and returns the count it kept.
  EXPECT_EQ(target.CopyMapped(longSource, 253, -1), 0x7FFD);
  EXPECT_EQ(overflowReports, 3);
  EXPECT_EQ(overflowLine, 1150);
  EXPECT_EQ(target.GetSize(), 0xFFFC);

  ZrString upper = Latin("");
  upper.Fill(0xFFF0, '\xDF');  // every ß upper-cases to SS
  upper.ToUpper();
  EXPECT_EQ(overflowReports, 4);
  EXPECT_EQ(upper.GetSize(), 0xFFFD);
  EXPECT_EQ(upper.Len(), 0xFFFC);
  SetFatalErrorCallback(nullptr);
}

TEST(StringOverflow, SilentWhenTheKeyIsFalse) {
  IN_OWN_PROCESS();
  TestConfig config;
  config.Set("debug", "stringOverflow", "false").Set("debug", "assertMode", "1");
  PublishedConfig published(&config);
  SetFatalErrorCallback(RecordOverflow);
  ZrString s("");
  // The key silences only the report; the text is still cut to the limit.
  s.Fill(0xFFFF, 'a');
  EXPECT_EQ(overflowReports, 0);
  EXPECT_EQ(s.GetSize(), 0xFFFD);
  SetFatalErrorCallback(nullptr);
}

// The lower-case text of `length` characters of string `n` of a test,
// different from string to string, so that two strings sharing a buffer
// show.
std::string Pattern(size_t n, size_t length) {
  std::string text(length, ' ');
  // String n starts 7 letters after string n - 1: string 0 with 'a', string 1 with 'h'. As 7 and
  // 26 have no common factor, 26 strings in a row all start differently.
  for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + (n * 7 + i) % 26);
  return text;
}

// Expected counterpart of ToUpper for the lower-case ASCII of Pattern, where no character expands.
// The cast matters because std::toupper is undefined for negative values.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Strings of sizes at and around the 16-byte steps of the buffer pools and
// beyond the largest, all alive at once, through every operation that makes
// a new buffer or gives one back: each keeps its own text and exact size.
TEST(StringBuffers, SizesAroundThePoolStepsKeepTheirOwnText) {
  SavedDefaults defaults;
  // The terminator adds one byte, so length 15 fills 16 bytes exactly and 16 starts the next step;
  // likewise 255 fills 256 bytes and 256 goes beyond.
  const size_t lengths[] = {0, 1, 14, 15, 16, 17, 31, 32, 99, 100, 127, 128, 239,
                            240, 254, 255, 256, 257, 300, 1000};
  struct Live {
    ZrString s;
    std::string text;
  };
  std::vector<Live> live;
  for (size_t length : lengths)
    for (int copy = 0; copy < 3; ++copy) {
      // The index serves as the pattern number, so the three strings of one length have different
      // texts.
      const std::string text = Pattern(live.size(), length);
      live.push_back({Latin(text.c_str()), text});
    }
  // Checks all strings after each step, not just the changed ones, so that a write into a
  // neighbour's buffer shows too.
  auto checkAll = [&](const char* step) {
    for (size_t i = 0; i < live.size(); ++i) {
      const Live& l = live[i];
      if (l.s.Width() == 2) {
        std::vector<unsigned short> wide(l.text.begin(), l.text.end());
        wide.push_back(0);
        EXPECT_EQ(Units(l.s), wide) << step << ", string " << i;
      } else {
        EXPECT_EQ(Bytes(l.s), l.text + std::string(1, '\0')) << step << ", string " << i;
      }
    }
  };
  checkAll("made");

  const std::string tail = "0123456789abcdefg";  // 17: into the next step
  // Each step strides differently through the list, so changed strings stand among untouched ones
  // and the operations combine in varying ways. String and expected text must change together.
  for (size_t i = 0; i < live.size(); i += 2) {
    live[i].s += Latin(tail.c_str());
    live[i].text += tail;
  }
  checkAll("appended");

  for (size_t i = 1; i < live.size(); i += 3) {
    // Limits the count to the text, which may be empty; a Cut of 0 then changes nothing.
    const size_t cut = std::min<size_t>(live[i].text.size(), 20);
    live[i].s.Cut(0, static_cast<short>(cut));
    live[i].text.erase(0, cut);
  }
  checkAll("cut");

  for (size_t i = 0; i < live.size(); i += 4) live[i].s.SetCodeSet(253);
  checkAll("widened");
  // Every second one of the widened strings goes back, so both widths are present in the steps
  // that follow; string 20, for example, is upper-cased as 16-bit text.
  for (size_t i = 0; i < live.size(); i += 8) live[i].s.SetCodeSet(1);
  checkAll("some narrowed again");

  for (size_t i = 2; i < live.size(); i += 3) {
    live[i].s.ToUpper();
    live[i].text = Upper(live[i].text);
  }
  checkAll("upper-cased");

  // Buffers moved between strings, and copies mapped into a larger and a
  // smaller buffer.
  for (size_t i = 0; i + 1 < live.size(); i += 5) {
    // Swaps two strings by three moves through an empty holder. Code sets travel with the buffers,
    // so a 16-bit text keeps its width in its new place.
    ZrString held(1, 0);
    held.Destruct(live[i].s);
    live[i].s.Destruct(live[i + 1].s);
    live[i + 1].s.Destruct(held);
    std::swap(live[i].text, live[i + 1].text);
  }
  checkAll("moved");
  for (size_t i = 3; i + 1 < live.size(); i += 7) {
    // Only 8-bit pairs are mapped, and their texts change with them. A target that was larger
    // keeps its buffer, which is why checkAll, with its exact sizes, is not used after this.
    if (live[i].s.Width() == 2 || live[i + 1].s.Width() == 2) continue;
    EXPECT_EQ(live[i].s.CopyMapped(live[i + 1].s, 1, -1), static_cast<int>(live[i + 1].text.size()));
    live[i].text = live[i + 1].text;
  }
  // A kept larger buffer holds the terminator and zeros behind it.
  for (size_t i = 3; i + 1 < live.size(); i += 7) {
    if (live[i].s.Width() == 2) continue;
    EXPECT_EQ(live[i].s.Len(), live[i].text.size()) << i;
    EXPECT_EQ(std::string(live[i].s.StrGet(), live[i].text.size()), live[i].text) << i;
    // Compares everything from the end of the text to the end of the buffer with zeros, so remains
    // of the longer old text are found.
    EXPECT_EQ(std::string(live[i].s.StrGet() + live[i].text.size(), live[i].s.GetSize() - live[i].text.size()),
              std::string(live[i].s.GetSize() - live[i].text.size(), '\0'))
        << i;
  }
  for (size_t i = 0; i < live.size(); ++i) {
    live[i].s.Destroy();
    EXPECT_EQ(live[i].s.GetSize(), 0);
  }
}

// Threads make strings, hand half of them to one another and free what
// they are handed: every buffer made on one thread and given back on
// another keeps its text until then, and no two live strings share one.
TEST(StringBuffers, ThreadsFreeStringsThatOthersMade) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 3000;
  std::mutex lock;
  // Holding the strings by pointer moves ownership without touching the string, so a buffer really
  // is freed by whichever thread takes it. The text beside it is what the buffer must still hold.
  std::vector<std::pair<std::unique_ptr<ZrString>, std::string>> handed;
  // Each thread counts in its own element, so this needs no lock; the counts are read after the
  // join.
  std::vector<int> wrong(kThreads, 0);
  auto same = [](const ZrString& s, const std::string& text) {
    // The size is compared first, so memcmp never reads past the string's buffer.
    return s.GetSize() == text.size() + 1 && std::memcmp(s.StrGet(), text.c_str(), text.size() + 1) == 0;
  };
  auto work = [&](int t) {
    std::vector<std::pair<std::unique_ptr<ZrString>, std::string>> own;
    for (int r = 0; r < kRounds; ++r) {
      std::string text = Pattern(static_cast<size_t>(t) * kRounds + r, (t * 37 + r * 13) % 300);
      // std::move is only a cast here: the string is built from text.c_str() before the pair takes
      // the text over.
      own.emplace_back(std::make_unique<ZrString>(text.c_str()), std::move(text));
      if (own.size() < 8) continue;
      for (const auto& o : own) wrong[t] += same(*o.first, o.second) ? 0 : 1;
      std::vector<std::pair<std::unique_ptr<ZrString>, std::string>> taken;
      {
        // The lock covers only the exchange of pointers. The texts are compared, and the strings
        // freed, outside it, so that the threads really meet in the pools.
        std::lock_guard<std::mutex> guard(lock);
        // Takes before it adds, so a thread does not get back the strings it hands over in the
        // same round.
        for (size_t i = 0; i < 4 && !handed.empty(); ++i) {
          taken.push_back(std::move(handed.back()));
          handed.pop_back();
        }
        for (size_t i = 0; i < 4; ++i) handed.push_back(std::move(own[i]));
      }
      for (const auto& o : taken) wrong[t] += same(*o.first, o.second) ? 0 : 1;
      // The first four pointers are empty after the exchange; this frees the four strings the
      // thread kept.
      own.clear();
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(work, t);
  for (std::thread& thread : threads) thread.join();
  // Strings nobody took are checked here after the join and freed on the main thread.
  for (const auto& h : handed) EXPECT_TRUE(same(*h.first, h.second));
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

TEST(StringOverflowDeathTest, AssertsWithoutConfiguration) {
  IN_OWN_PROCESS();
  // No published configuration: the report is raised, and assertMode is 0.
  ZrString s("");
  // 0xFFFC characters and the terminator fill the limit of 0xFFFD bytes exactly, so a single
  // further character is enough to overflow.
  s.Fill(0xFFFC, 'a');
  EXPECT_DEATH(s += ZrString("b"), "String overflow");
}

}  // namespace
