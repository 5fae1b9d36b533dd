// The identity values: surrogate arithmetic, the orders of identifiers,
// class identifiers and references, their format language in print and
// scan, the stored images with their byte order, and the compare, hash,
// translate, null and convert routines of the type table's entries 15 to 17.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "zridxbounds.h"
#include "zrobjid.h"
#include "zrport.h"
#include "zrstring.h"
#include "zrtypemgr.h"

namespace {

// Len gives the extent, so a zero byte inside the text would show up in a comparison.
std::string Text(const ZrString& s) { return std::string(s.StrGet(), s.Len()); }

// Copies raw bytes into a vector, so that an image is compared by content and a failure prints its
// bytes.
std::vector<unsigned char> Bytes(const void* p, size_t n) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  return std::vector<unsigned char>(b, b + n);
}

// The constructor takes base, low and high in this order. The surrogate is one 48-bit number, high
// times 2^32 plus low, and base takes no part in the arithmetic.
TEST(ObjIdArithmetic, StepsCarryAndBorrowIntoHigh) {
  ZrObjId id(4, 0xffffffffu, 7);
  ++id;
  EXPECT_EQ(id.low, 0u);
  EXPECT_EQ(id.high, 8);
  EXPECT_EQ(id.base, 4u);
  --id;
  EXPECT_EQ(id.low, 0xffffffffu);
  EXPECT_EQ(id.high, 7);

  // Each row adds a signed step. For example 0xfffffffe + 3 passes 2^32 by 1, so low becomes 1 and
  // high goes from 2 to 3, while 0 - 1 borrows and takes high from 1 to 0.
  struct Case {
    uint32_t low;
    uint16_t high;
    short n;
    uint32_t wantLow;
    uint16_t wantHigh;
  } cases[] = {
      {0, 1, -1, 0xffffffffu, 0},
      {5, 1, 0, 5, 1},
      {0xfffffffeu, 2, 3, 1, 3},
      {10, 2, -3, 7, 2},
      {0xffffff00u, 0, 0x100, 0, 1},
  };
  for (const Case& c : cases) {
    ZrObjId x(0, c.low, c.high);
    x += c.n;
    EXPECT_EQ(x.low, c.wantLow) << c.low << " + " << c.n;
    EXPECT_EQ(x.high, c.wantHigh) << c.low << " + " << c.n;
  }

  ZrObjId highest(9, 1, 1);
  // The highest value fills the surrogate with ones and clears base.
  highest.SetHighestValue();
  EXPECT_EQ(highest.low, 0xffffffffu);
  EXPECT_EQ(highest.high, 0xffff);
  EXPECT_EQ(highest.base, 0u);
}

// The operator == gives 1 or 0, but != gives a three-way result: -1, 0 or 1. It still works as a
// condition, since only equality yields 0, but its sign carries the order.
TEST(ObjIdOrder, SurrogateAloneWithThreeWayResults) {
  EXPECT_EQ(ZrObjId(1, 17, 0) == ZrObjId(2, 17, 0), 1);  // base ignored
  EXPECT_EQ(ZrObjId(1, 17, 0) != ZrObjId(2, 17, 0), 0);
  EXPECT_EQ(ZrObjId(0, 0, 2) != ZrObjId(0, 0xffffffffu, 1), 1);  // high first
  EXPECT_EQ(ZrObjId(0, 5, 1) != ZrObjId(0, 6, 1), -1);
  // As signed numbers 0x80000000 would be negative and sort before 1.
  EXPECT_EQ(ZrObjId(0, 0x80000000u, 0) != ZrObjId(0, 1, 0), 1);  // unsigned

  ZrObjId copy;
  copy = ZrObjId(3, 4, 5);
  // Assignment carries base along, although comparison ignores it.
  EXPECT_EQ(copy.base, 3u);

  const ZrDBOId qualified(ZrObjId(8, 4, 5), 2);
  EXPECT_EQ(ZrObjId(0, 4, 5) == qualified, 1);  // the database is ignored
  EXPECT_EQ(ZrObjId(0, 3, 5) != qualified, -1);
  ZrObjId fromQualified;
  // The qualified identifier loses its database here; base and surrogate are copied.
  fromQualified = qualified;
  EXPECT_EQ(fromQualified.base, 8u);
  EXPECT_EQ(fromQualified.low, 4u);
}

TEST(DBOIdOrder, DatabaseFirstAndZeroForPlainIdentifiers) {
  const ZrDBOId a(ZrObjId(0, 9, 9), 1);
  const ZrDBOId b(ZrObjId(0, 1, 1), 2);
  // Database 1 is below 2 and settles the order, although the surrogate of a is the larger one.
  EXPECT_EQ(a != b, -1);  // database before surrogate
  EXPECT_EQ(b != a, 1);
  EXPECT_EQ(a != ZrDBOId(ZrObjId(7, 9, 9), 1), 0);
  EXPECT_EQ(a == ZrDBOId(ZrObjId(7, 9, 9), 1), 1);
  EXPECT_EQ(a == ZrDBOId(ZrObjId(7, 9, 9), 3), 0);

  // A plain identifier is compared as if it belonged to database 0, so the same surrogate in
  // database 1 is greater and not equal.
  EXPECT_EQ(a != ZrObjId(0, 9, 9), 1);  // not database 0
  EXPECT_EQ(a == ZrObjId(0, 9, 9), 0);
  const ZrDBOId own(ZrObjId(0, 9, 9), 0);
  EXPECT_EQ(own != ZrObjId(0, 10, 9), -1);
  EXPECT_EQ(own == ZrObjId(5, 9, 9), 1);

  ZrDBOId assigned(ZrObjId(), 6);
  // A plain identifier brings no database, so the old 6 is replaced by 0 and does not stay behind.
  assigned = ZrObjId(1, 2, 3);
  EXPECT_EQ(assigned.database, 0);
  EXPECT_EQ(assigned.low, 2u);

  ZrDBOId scanned(ZrObjId(), 6);
  // The text form has no place for a database either, so scanning also resets it to 0, and
  // printing below leaves out the 4.
  scanned.ScanFromZrString(ZrString("(5-17#9)"), nullptr);
  EXPECT_EQ(scanned.database, 0);
  EXPECT_EQ(scanned.high, 5);
  ZrString out;
  EXPECT_EQ(Text(ZrDBOId(ZrObjId(9, 17, 0), 4).PrintToZrString(out, nullptr)), "(0-17#9)");
}

// A class identifier is unset when number and version are both 0xffff. That pair sorts below (0,
// 0), against its numeric value, so the comparison must test for it before it looks at the
// numbers.
TEST(ClassIdOrder, UnsetSortsFirst) {
  const ZrClassId unset(0xffff, 0xffff);
  EXPECT_EQ(unset != ZrClassId(0, 0), -1);
  EXPECT_EQ(ZrClassId(0, 0) != unset, 1);
  EXPECT_EQ(unset != ZrClassId(0xffff, 0xffff), 0);
  EXPECT_EQ(ZrClassId(0xffff, 5) != ZrClassId(3, 9), 1);  // one part 0xffff is ordinary
  // With equal numbers the version decides, 2 against 9.
  EXPECT_EQ(ZrClassId(3, 2) != ZrClassId(3, 9), -1);
  EXPECT_EQ(ZrClassId(4, 0) > ZrClassId(3, 9), 1);
  EXPECT_EQ(ZrClassId(3, 9) > ZrClassId(3, 9), 0);
}

// The order is the reverse of ZrDBOId: the identifier is compared first and the database breaks
// ties. Base and class take no part, so references that differ only there are equal.
TEST(RefOrder, IdentifierThenDatabaseNotTheClass) {
  const ZrRef a(ZrObjId(1, 17, 0), 3, ZrClassId(120, 2));
  const ZrRef sameButClass(ZrObjId(2, 17, 0), 3, ZrClassId(7, 7));
  EXPECT_EQ(a == sameButClass, 1);
  EXPECT_EQ(a != sameButClass, 0);
  EXPECT_EQ(a != ZrRef(ZrObjId(0, 17, 0), 4, ZrClassId()), -1);
  // The surrogate 17 is above 16 and settles it, though database 3 is below 9.
  EXPECT_EQ(a != ZrRef(ZrObjId(0, 16, 0), 9, ZrClassId()), 1);  // identifier first

  // A valid reference has a nonzero surrogate, a database other than 0xffff and a nonzero class
  // number. For an origin identifier the database 0xffff is allowed and then lifts the need for a
  // class, which is why the last two rows differ in their columns.
  struct Case {
    ZrRef ref;
    int valid;
    int validOrigin;
  } cases[] = {
      {ZrRef(ZrObjId(0, 1, 0), 3, ZrClassId(120, 0)), 1, 1},
      {ZrRef(ZrObjId(0, 0, 0), 3, ZrClassId(120, 0)), 0, 0},
      {ZrRef(ZrObjId(0, 1, 0), 3, ZrClassId(0, 0)), 0, 0},
      {ZrRef(ZrObjId(0, 1, 0), 0xffff, ZrClassId(0, 0)), 0, 1},  // no database, no class needed
      {ZrRef(ZrObjId(0, 1, 0), 0xffff, ZrClassId(120, 0)), 0, 1},
  };
  for (const Case& c : cases) {
    // Each test is checked together with its opposite, so the two cannot drift apart.
    EXPECT_EQ(c.ref.IsValid(), c.valid) << c.ref.database << "/" << c.ref.classId.number;
    EXPECT_EQ(c.ref.IsInvalid(), !c.valid);
    EXPECT_EQ(c.ref.IsValidOriginId(), c.validOrigin) << c.ref.database;
    EXPECT_EQ(c.ref.IsInvalidOriginId(), !c.validOrigin);
  }
}

TEST(RefAssignment, EachSourceSetsItsFields) {
  ZrRef ref(ZrObjId(1, 2, 3), 4, ZrClassId(5, 6));
  // A class identifier replaces the class and leaves identifier and database as they were.
  ref = ZrClassId(7, 8);
  EXPECT_EQ(ref.classId.number, 7);
  EXPECT_EQ(ref.id.low, 2u);
  // A plain identifier leaves database 4 in place, unlike the assignment to a ZrDBOId, which
  // resets it.
  ref = ZrObjId(9, 10, 11);
  EXPECT_EQ(ref.id.base, 9u);
  EXPECT_EQ(ref.database, 4);
  ref = ZrDBOId(ZrObjId(12, 13, 14), 15);
  EXPECT_EQ(ref.id.low, 13u);
  EXPECT_EQ(ref.database, 15);
  // The cast picks the assignment that sets the database alone.
  ref = static_cast<unsigned short>(16);
  EXPECT_EQ(ref.database, 16);
  EXPECT_EQ(ref.id.low, 13u);
  // A local reference has no database of its own, so the target's database becomes 0, while its
  // class is taken over with the version.
  ref = ZrLocalRef(ZrObjId(17, 18, 19), ZrClassId(20, 21));
  EXPECT_EQ(ref.database, 0);
  EXPECT_EQ(ref.id.low, 18u);
  EXPECT_EQ(ref.classId.version, 21);

  ZrLocalRef local;
  // The way back drops database 4; identifier and class are kept.
  local = ZrRef(ZrObjId(1, 2, 3), 4, ZrClassId(5, 6));
  EXPECT_EQ(local.id.low, 2u);
  EXPECT_EQ(local.classId.number, 5);
  // The two assignments fill separate halves, so neither undoes the other.
  local = ZrClassId(9, 9);
  local = ZrObjId(0, 3, 3);
  EXPECT_EQ(local.classId.number, 9);
  EXPECT_EQ(local.id.low, 3u);
}

// Between two local references the surrogate alone counts. Against a ZrRef the local one stands
// for database 0, which matters when the surrogates are equal.
TEST(LocalRefOrder, OnTheIdentifierAndDatabaseZero) {
  const ZrLocalRef local(ZrObjId(0, 5, 0), ZrClassId(1, 1));
  EXPECT_EQ(local == ZrLocalRef(ZrObjId(9, 5, 0), ZrClassId(2, 2)), 1);
  EXPECT_EQ(local != ZrLocalRef(ZrObjId(0, 6, 0), ZrClassId()), -1);
  EXPECT_EQ(local != ZrRef(ZrObjId(0, 5, 0), 0, ZrClassId()), 0);
  EXPECT_EQ(local != ZrRef(ZrObjId(0, 5, 0), 2, ZrClassId()), -1);
  // The surrogate 5 is above 4, so the lower database 0 has no effect.
  EXPECT_EQ(local != ZrRef(ZrObjId(0, 4, 0), 2, ZrClassId()), 1);
  EXPECT_EQ(local == ZrRef(ZrObjId(0, 5, 0), 0, ZrClassId()), 1);
  EXPECT_EQ(local == ZrRef(ZrObjId(0, 5, 0), 1, ZrClassId()), 0);
}

TEST(IdentityPrint, DefaultFormatsAndNullText) {
  // The old content shows that printing replaces the text and does not append to it.
  ZrString out("old");
  EXPECT_EQ(Text(ZrObjId(9, 17, 0).PrintToZrString(out, nullptr)), "(0-17#9)");
  // A zero surrogate is null whatever base holds, while the next line has high 1 and therefore
  // prints in full.
  EXPECT_EQ(Text(ZrObjId(9, 0, 0).PrintToZrString(out, nullptr)), "{NULL}");
  EXPECT_EQ(Text(ZrObjId(9, 0, 1).PrintToZrString(out, nullptr)), "(1-0#9)");

  const ZrRef ref(ZrObjId(9, 17, 0), 3, ZrClassId(120, 2));
  // The method's default format leaves the class version out; the static PrintToString in the next
  // line has its own default, which adds it.
  EXPECT_EQ(Text(ref.PrintToZrString(out, nullptr)), "(3:0-17#9, 120)");
  EXPECT_EQ(Text(ZrRef::PrintToString(out, &ref, nullptr, 1)), "(3:0-17#9,120v2)");
  // A null identifier makes the whole reference print as null, even with a database and a class
  // set.
  EXPECT_EQ(Text(ZrRef(ZrObjId(9, 0, 0), 3, ZrClassId(1, 1)).PrintToZrString(out, nullptr)),
            "{NULL}");

  EXPECT_EQ(Text(ZrClassId(0xffff, 0xffff).PrintToZrString(out, nullptr)), "{NULL}");
  EXPECT_EQ(Text(ZrClassId(0xffff, 5).PrintToZrString(out, nullptr)), "(65535v5)");

  const ZrLocalRef local(ZrObjId(9, 17, 0), ZrClassId(120, 2));
  EXPECT_EQ(Text(local.PrintToZrString(out, nullptr)), "(0-17#9,120)");
  // A local reference accepts the letter for the database and prints 0.
  EXPECT_EQ(Text(local.PrintToZrString(out, "%D|%V")), "0|2");

  const ZrObjId big(0xffffffffu, 0xfffffffeu, 0xffff);
  // The largest values check that all three fields print as unsigned numbers.
  EXPECT_EQ(Text(big.PrintToZrString(out, nullptr)), "(65535-4294967294#4294967295)");
}

// A named conversion picks its field by letter. A positional one takes the next field in the
// type's order: high, low, base for an identifier; number, version for a class; database, high,
// low, base, number for a reference. If its width does not suit that field, it prints 0 and still
// uses up the position, which is how three "%lu" give "0 17 9".
TEST(IdentityPrint, NamedPositionalAndOrdinaryConversions) {
  const ZrObjId id(9, 17, 5);
  const ZrClassId cls(120, 2);
  const ZrRef ref(ZrObjId(9, 17, 5), 3, ZrClassId(120, 2));
  struct Case {
    // Selects the value that prints the row, because the same letter can be a field of one type
    // and plain text for another.
    int which;  // 0 identifier, 1 class, 2 reference
    const char* format;
    const char* want;
  } cases[] = {
      {0, "(%hu-%lu#%lu)", "(5-17#9)"},          // positional = named
      {0, "%lu %lu %lu", "0 17 9"},              // high is no "l" position
      {0, "%hu %hu %hu %hu", "5 0 0 0"},         // beyond the order
      {0, "%D %C %V %x %%", "D C V x %"},        // letters of other types
      {0, "<%H", "<5"},                          // conversion at the end
      {0, "ab%", "ab"},                          // a closing "%" ends the text
      {1, "%C.%V %l %hu/%hu", "120.2 l 120/2"},  // no "l" form for classes
      {2, "%hd %hx %lu %lu %hu", "3 5 17 9 120"},
      {2, "%B %C %D %H %L %V", "9 120 3 5 17 2"},
  };
  ZrString out;
  for (const Case& c : cases) {
    switch (c.which) {
      case 0: id.PrintToZrString(out, c.format); break;
      case 1: cls.PrintToZrString(out, c.format); break;
      default: ref.PrintToZrString(out, c.format); break;
    }
    EXPECT_EQ(Text(out), c.want) << c.format;
  }
}

// The limit holds for the result and not for the format, so it applies to literal text and to
// inserted numbers alike.
TEST(IdentityPrint, TextIsCutAt511Characters) {
  const std::string literal(600, 'x');
  ZrString out;
  ZrObjId(9, 17, 0).PrintToZrString(out, literal.c_str());
  EXPECT_EQ(out.Len(), 511);
  EXPECT_EQ(Text(out), std::string(511, 'x'));
  // The 509 letters and the first "17" fill the 511 characters exactly, which leaves no room for
  // the second number.
  const std::string tail = std::string(509, 'y') + "%L%L";
  ZrObjId(9, 17, 0).PrintToZrString(out, tail.c_str());
  EXPECT_EQ(Text(out), std::string(509, 'y') + "17");
}

// A literal in the format steps over one character of the text without comparing it, so "[" passes
// where "(" is expected. A number too large for its field gives 0, but its digits are still
// consumed and the next field is read correctly.
TEST(IdentityScan, LiteralsAreSkippedUnexamined) {
  struct Case {
    const char* text;
    const char* format;
    uint32_t base, low;
    uint16_t high;
  } cases[] = {
      {"(5-17#9)", "(%H-%L#%B)", 9, 17, 5},
      {"(0-17#9)", "(%H-%L#%B)", 9, 17, 0},
      {"[0-17#9]", "(%H-%L#%B)", 9, 17, 0},
      {"(0-17#9)", "(%hu-%lu#%lu)", 9, 17, 0},
      {"(0-17#9)", "", 0, 0, 0},
      {"(0-17", "(%H-%L#%B)", 0, 17, 0},          // the text ends first
      {"( 5-17#9)", "(%H-%L#%B)", 17, 5, 5},      // the blank stays unread: all shift
      {"(5-4294967295#9)", "(%H-%L#%B)", 9, 0xffffffffu, 5},
      {"(5-4294967296#9)", "(%H-%L#%B)", 9, 0, 5},  // too big for low: high kept
      {"(65536-17#9)", "(%H-%L#%B)", 9, 17, 0},     // too big for high
      {"7 8", "%L%%%H", 0, 7, 8},
  };
  for (const Case& c : cases) {
    // The fields start at 1, so the expected zeros prove that a scan clears what the text does not
    // supply.
    ZrObjId id(1, 1, 1);
    id.ScanFromZrString(ZrString(c.text), c.format);
    EXPECT_EQ(id.base, c.base) << c.text << " " << c.format;
    EXPECT_EQ(id.low, c.low) << c.text << " " << c.format;
    EXPECT_EQ(id.high, c.high) << c.text << " " << c.format;
  }
}

TEST(IdentityScan, NullTextAndWideTexts) {
  ZrObjId id(1, 2, 3);
  // The null text is recognised by its beginning, so what follows it is ignored, and base is
  // cleared with the surrogate.
  id.ScanFromZrString(ZrString("{NULL} and more"), nullptr);
  EXPECT_EQ(id.base, 0u);
  EXPECT_EQ(id.low, 0u);
  EXPECT_EQ(id.high, 0);

  ZrClassId cls(1, 2);
  cls.ScanFromZrString(ZrString("{NULL}"), nullptr);
  // For a class identifier null is the unset pair 0xffff, 0xffff and not zero.
  EXPECT_EQ(cls.IsUnset(), 1);

  ZrRef ref(ZrObjId(1, 2, 3), 4, ZrClassId(5, 6));
  // Only the identifier is cleared; the database and the class keep their old values.
  ref.ScanFromZrString(ZrString("{NULL}"), nullptr);
  EXPECT_EQ(ref.id.low, 0u);
  EXPECT_EQ(ref.id.base, 0u);
  EXPECT_EQ(ref.database, 4);
  EXPECT_EQ(ref.classId.version, 6);

  // The same text in 16-bit characters has to scan to the same fields.
  const unsigned short wide[] = {'(', '5', '-', '1', '7', '#', '9', ')', 0};
  ZrObjId fromWide;
  fromWide.ScanFromZrString(ZrString(wide), nullptr);
  EXPECT_EQ(fromWide.high, 5);
  EXPECT_EQ(fromWide.low, 17u);
  EXPECT_EQ(fromWide.base, 9u);

  // A null destination is answered with null and no value is written.
  EXPECT_EQ(ZrObjId::ScanFromString(nullptr, ZrString("(1-2#3)"), nullptr, 1), nullptr);
}

// The version starts at 77 to show whether a scan touches it. The method's default format has no
// %V and leaves it alone, while the static ScanFromString has a default that reads the "v2".
TEST(IdentityScan, ReferencesAndClassIdentifiers) {
  ZrRef ref(ZrObjId(), 0, ZrClassId(0, 77));
  ref.ScanFromZrString(ZrString("(3:0-17#9, 120)"), nullptr);
  EXPECT_EQ(ref.database, 3);
  EXPECT_EQ(ref.id.low, 17u);
  EXPECT_EQ(ref.id.base, 9u);
  EXPECT_EQ(ref.classId.number, 120);
  EXPECT_EQ(ref.classId.version, 77);  // only %V sets the version

  ZrRef::ScanFromString(&ref, ZrString("(3:0-17#9,120v2)"), nullptr, 1);
  EXPECT_EQ(ref.classId.version, 2);

  ZrRef positional;
  // Five different numbers show the positional order: database, high, low, base, class number.
  positional.ScanFromZrString(ZrString("4 5 6 7 8"), "%hu %hu %lu %lu %hu");
  EXPECT_EQ(positional.database, 4);
  EXPECT_EQ(positional.id.high, 5);
  EXPECT_EQ(positional.id.low, 6u);
  EXPECT_EQ(positional.id.base, 7u);
  EXPECT_EQ(positional.classId.number, 8);

  ZrClassId cls;
  cls.ScanFromZrString(ZrString("(65535v5)"), nullptr);
  EXPECT_EQ(cls.number, 0xffff);
  EXPECT_EQ(cls.version, 5);

  ZrLocalRef local(ZrObjId(1, 1, 1), ZrClassId(1, 1));
  local.ScanFromZrString(ZrString("(0-17#9,120)"), nullptr);
  EXPECT_EQ(local.id.low, 17u);
  EXPECT_EQ(local.classId.number, 120);
  // A local reference differs from ZrRef here: its default format has no version either, but the
  // old one is reset to 0.
  EXPECT_EQ(local.classId.version, 0);
}

// An identifier image is base, low and high in 4 + 4 + 2 bytes; a reference adds 2 bytes each for
// database and class number, 14 in all. Format 1 puts the least significant byte first, format 2
// the most significant. Each field is reversed on its own and the field order stays the same.
TEST(IdentityImages, FieldsInEachByteOrderAndVersionNotStored) {
  const ZrObjId id(0x01020304u, 0x05060708u, 0x090a);
  unsigned char image[14];
  EXPECT_EQ(ZrObjId::Store(image, &id, 1, 1), 10u);
  EXPECT_EQ(Bytes(image, 10), (std::vector<unsigned char>{4, 3, 2, 1, 8, 7, 6, 5, 0x0a, 9}));
  EXPECT_EQ(ZrObjId::Store(image, &id, 2, 1), 10u);
  EXPECT_EQ(Bytes(image, 10), (std::vector<unsigned char>{1, 2, 3, 4, 5, 6, 7, 8, 9, 0x0a}));

  const ZrRef ref(id, 0x0b0c, ZrClassId(0x0d0e, 0x0f10));
  EXPECT_EQ(ZrRef::Store(image, &ref, 2, 1), 14u);
  EXPECT_EQ(Bytes(image, 14), (std::vector<unsigned char>{1, 2, 3, 4, 5, 6, 7, 8, 9, 0x0a, 0x0b,
                                                          0x0c, 0x0d, 0x0e}));
  // The version starts at 1, so the 0 after loading shows that Load clears the field the image
  // lacks.
  ZrRef loaded(ZrObjId(), 0, ZrClassId(1, 1));
  EXPECT_EQ(ZrRef::Load(&loaded, image, 2, 1), 14u);
  EXPECT_EQ(loaded.id.base, id.base);
  EXPECT_EQ(loaded.id.low, id.low);
  EXPECT_EQ(loaded.id.high, id.high);
  EXPECT_EQ(loaded.database, 0x0b0c);
  EXPECT_EQ(loaded.classId.number, 0x0d0e);
  EXPECT_EQ(loaded.classId.version, 0);

  // Stored on its own, a class identifier does keep its version and takes 4 bytes.
  const ZrClassId cls[2] = {ZrClassId(0x0102, 0x0304), ZrClassId(5, 6)};
  EXPECT_EQ(ZrClassId::Store(image, cls, 1, 2), 8u);
  EXPECT_EQ(Bytes(image, 8), (std::vector<unsigned char>{2, 1, 4, 3, 5, 0, 6, 0}));
  ZrClassId back[2];
  EXPECT_EQ(ZrClassId::Load(back, image, 1, 2), 8u);
  // The operator != gives a three-way result, so 0 means equal.
  EXPECT_EQ(back[0] != cls[0], 0);
  EXPECT_EQ(back[1].version, 6);

  // The sizes are the count times the fixed image size: 3 x 10, 3 x 4 and 3 x 14.
  EXPECT_EQ(ZrObjId::NullSizeGet(3), 30u);
  EXPECT_EQ(ZrClassId::SizeGet(nullptr, 8, 1, 3), 12u);
  EXPECT_EQ(ZrRef::SizeGetFromMemFile(nullptr, 1, 3), 42u);
}

// The operands are built so that the two orders disagree: a has the larger surrogate, 1000 against
// 2, but the smaller database. As images a comes first, in memory b does, so code that sorts
// images must not rely on the operators' order.
TEST(IdentityCompare, ImagesOrderByDatabaseMemoryByIdentifier) {
  const ZrRef a(ZrObjId(0, 1000, 0), 1, ZrClassId(5, 0));
  const ZrRef b(ZrObjId(0, 2, 0), 2, ZrClassId(5, 0));
  unsigned char imageA[14], imageB[14];
  ZrRef::Store(imageA, &a, 1, 1);
  ZrRef::Store(imageB, &b, 1, 1);
  int warning = -1;
  EXPECT_LT(ZrRef::Compare(1, 0, imageA, 0, imageB, 0, 1, warning), 0);
  EXPECT_EQ(warning, 0);
  EXPECT_GT(ZrRef::Compare(8, 0, &a, 0, &b, 0, 1, warning), 0);

  // The difference of the first differing byte; base and class not compared.
  const ZrObjId x(1, 0x0300, 0), y(2, 0x0100, 0);
  unsigned char ix[10], iy[10];
  ZrObjId::Store(ix, &x, 1, 1);
  ZrObjId::Store(iy, &y, 1, 1);
  // Stored low byte first, 0x0300 and 0x0100 differ in their second byte, and 3 - 1 gives the 2.
  EXPECT_EQ(ZrObjId::Compare(1, 0, ix, 0, iy, 0, 1, warning), 2);
  const ZrObjId z(7, 0x0300, 0);
  unsigned char iz[10];
  ZrObjId::Store(iz, &z, 1, 1);
  EXPECT_EQ(ZrObjId::Compare(1, 0, ix, 0, iz, 0, 1, warning), 0);

  const ZrRef c(ZrObjId(0, 2, 0), 2, ZrClassId(9, 0));
  unsigned char imageC[14];
  ZrRef::Store(imageC, &c, 1, 1);
  // Class numbers 5 and 9 differ, yet the images compare as equal.
  EXPECT_EQ(ZrRef::Compare(1, 0, imageB, 0, imageC, 0, 1, warning), 0);
}

// Numbers 0x0100 and 0x0001 are stored as 00 01 and 01 00. Comparing these bytes from the left
// would reverse them, so the parts must be compared as numbers.
TEST(IdentityCompare, ClassImagesPutUnsetFirst) {
  const ZrClassId values[] = {ZrClassId(0xffff, 0xffff), ZrClassId(0, 0), ZrClassId(0x0100, 1),
                              ZrClassId(0x0001, 2)};
  unsigned char image[4][4];
  for (int i = 0; i < 4; ++i) ZrClassId::Store(image[i], &values[i], 1, 1);
  int warning;
  EXPECT_EQ(ZrClassId::Compare(1, 0, image[0], 0, image[1], 0, 1, warning), -1);
  EXPECT_EQ(ZrClassId::Compare(1, 0, image[1], 0, image[0], 0, 1, warning), 1);
  EXPECT_EQ(ZrClassId::Compare(1, 0, image[0], 0, image[0], 0, 1, warning), 0);
  EXPECT_GT(ZrClassId::Compare(1, 0, image[2], 0, image[3], 0, 1, warning), 0);  // number first
  // In memory the unset value comes first as well, so images and memory agree for this type.
  EXPECT_EQ(ZrClassId::Compare(8, 0, &values[0], 0, &values[1], 0, 1, warning), -1);
}

// The arrays differ only in the third value. A length after an operand's format limits how many
// bytes may be read from it, and 0 sets no limit.
TEST(IdentityCompare, ArraysStopWhereAnOperandEnds) {
  const ZrObjId a[3] = {ZrObjId(0, 1, 0), ZrObjId(0, 2, 0), ZrObjId(0, 3, 0)};
  const ZrObjId b[3] = {ZrObjId(0, 1, 0), ZrObjId(0, 2, 0), ZrObjId(0, 4, 0)};
  unsigned char ia[30], ib[30];
  ZrObjId::Store(ia, a, 1, 3);
  ZrObjId::Store(ib, b, 1, 3);
  int warning = 0;
  EXPECT_LT(ZrObjId::Compare(1, 0, ia, 0, ib, 0, 3, warning), 0);
  EXPECT_EQ(warning, 0);
  // Twenty bytes hold two identifiers. Both are equal to their partners, so the result is 0, and
  // 2101 tells the caller that the comparison stopped early.
  EXPECT_EQ(ZrObjId::Compare(1, 20, ia, 0, ib, 0, 3, warning), 0);
  EXPECT_EQ(warning, 2101);
  // Twenty-five bytes hold two whole values and half of a third. The fragment is not compared, or
  // its difference would have shown in the result.
  EXPECT_EQ(ZrObjId::Compare(1, 30, ia, 25, ib, 0, 3, warning), 0);  // a partial third value
  EXPECT_EQ(warning, 2101);
  EXPECT_EQ(ZrObjId::Compare(1, 0, ia, 0, ib, 0, 0, warning), 0);
  // The code is written on each call, so the 2101 of the comparison before does not linger.
  EXPECT_EQ(warning, 0);
}

// The words of all values are joined by exclusive or and multiplied once at the end. Base is left
// out, as it is in comparison, so that equal identifiers have equal hashes.
TEST(IdentityHash, SurrogateWordsTimesTheMultiplier) {
  const uint32_t m = 1103515245u;
  const ZrObjId ids[2] = {ZrObjId(9, 0x12345678u, 0x9abc), ZrObjId(1, 7, 0)};
  unsigned char image[20];
  int warning = -1;
  const uint32_t want = ((0x12345678u ^ 0x9abcu) ^ 7u) * m;
  EXPECT_EQ(ZrObjId::Hash(8, 0, ids, 2, warning), want);
  EXPECT_EQ(warning, 0);
  ZrObjId::Store(image, ids, 1, 2);
  // The image has to hash like the value in memory, otherwise the two could not be looked up in
  // the same table.
  EXPECT_EQ(ZrObjId::Hash(1, 0, image, 2, warning), want);
  EXPECT_EQ(ZrObjId::Hash(1, 0, image, 0, warning), 0u);
  // Only the first identifier lies within 10 bytes, so the hash covers that one and the code
  // reports the missing second.
  EXPECT_EQ(ZrObjId::Hash(1, 10, image, 2, warning), (0x12345678u ^ 0x9abcu) * m);
  EXPECT_EQ(warning, 2101);

  const ZrClassId cls(0x0102, 0x0300);
  EXPECT_EQ(ZrClassId::Hash(8, 0, &cls, 1, warning), (0x0102u ^ 0x0300u) * m);
  const ZrRef ref(ZrObjId(0, 0x10, 0x20), 0x40, ZrClassId(1, 1));
  unsigned char refImage[14];
  ZrRef::Store(refImage, &ref, 1, 1);
  // A reference hashes low, high and database without the class, matching the fields that its
  // equality uses.
  EXPECT_EQ(ZrRef::Hash(1, 0, refImage, 1, warning), (0x10u ^ 0x20u ^ 0x40u) * m);
  EXPECT_EQ(ZrRef::Hash(8, 0, &ref, 1, warning), (0x10u ^ 0x20u ^ 0x40u) * m);
}

// The arguments are destination, its format and size, then source, its format and size, then the
// count. The result is the number of bytes handled.
TEST(IdentityTranslate, MemoryAndImageInEveryDirection) {
  const ZrRef refs[2] = {ZrRef(ZrObjId(1, 2, 3), 4, ZrClassId(5, 6)),
                         ZrRef(ZrObjId(7, 8, 9), 10, ZrClassId(11, 12))};
  ZrRef copies[2];
  // From memory to memory whole structures of 20 bytes are copied, so the version survives; on the
  // way through an image it is lost and comes back as 0.
  EXPECT_EQ(ZrRef::Translate(copies, 8, 0, refs, 8, 0, 2), 40u);
  EXPECT_EQ(copies[1].classId.version, 12);

  unsigned char image[28];
  EXPECT_EQ(ZrRef::Translate(image, 2, 28, refs, 8, 0, 2), 28u);
  EXPECT_EQ(image[3], 1);  // base most significant byte first
  ZrRef loaded[2];
  EXPECT_EQ(ZrRef::Translate(loaded, 8, 0, image, 2, 28, 2), 28u);
  EXPECT_EQ(loaded[1] == refs[1], 1);
  EXPECT_EQ(loaded[1].classId.version, 0);

  unsigned char wide[20];
  // The fill of 0x55 makes it visible that the 6 bytes after the image are set to 0.
  std::memset(wide, 0x55, sizeof wide);
  // Between two images the bytes are copied as they stand, even with different format numbers, so
  // the order of format 2 remains.
  EXPECT_EQ(ZrRef::Translate(wide, 1, 20, image, 2, 14, 1), 14u);  // unchanged bytes
  EXPECT_EQ(Bytes(wide, 14), Bytes(image, 14));
  EXPECT_EQ(Bytes(wide + 14, 6), std::vector<unsigned char>(6, 0));
  unsigned char narrow[5];
  // A destination smaller than the image receives the leading 5 bytes, and the result is that
  // shorter length.
  EXPECT_EQ(ZrObjId::Translate(narrow, 1, 5, image, 1, 10, 1), 5u);
  EXPECT_EQ(Bytes(narrow, 5), Bytes(image, 5));
}

// For identifiers and references null means a surrogate of 0, so the test must ignore base.
// SetNull nevertheless clears base too.
TEST(IdentityNull, NullTestsAndSetNull) {
  ZrObjId id(7, 0, 0);
  EXPECT_EQ(ZrObjId::IsNull(&id), 1);
  id = ZrObjId(7, 0, 1);
  EXPECT_EQ(ZrObjId::IsNull(&id), 0);
  ZrObjId::SetNull(&id);
  EXPECT_EQ(id.base, 0u);
  EXPECT_EQ(ZrObjId::IsNull(&id), 1);

  ZrRef ref(ZrObjId(7, 1, 0), 3, ZrClassId(4, 5));
  EXPECT_EQ(ZrRef::IsNull(&ref), 0);
  // SetNull leaves database and class alone, just as scanning the null text does.
  ZrRef::SetNull(&ref);
  EXPECT_EQ(ZrRef::IsNull(&ref), 1);
  EXPECT_EQ(ref.id.base, 0u);
  EXPECT_EQ(ref.database, 3);
  EXPECT_EQ(ref.classId.number, 4);

  // One part at 0xffff does not make a class identifier null; SetNull therefore has to write both
  // parts.
  ZrClassId cls(0xffff, 1);
  EXPECT_EQ(ZrClassId::IsNull(&cls), 0);
  ZrClassId::SetNull(&cls);
  EXPECT_EQ(ZrClassId::IsNull(&cls), 1);
  EXPECT_EQ(cls.version, 0xffff);
}

TEST(IdentityMemory, CreatedValuesAreZero) {
  // Created class identifiers are therefore not null, whereas created references are. Code that
  // needs an unset class must set it explicitly.
  ZrClassId* classes = static_cast<ZrClassId*>(ZrClassId::Create(3));
  ASSERT_NE(classes, nullptr);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(classes[i].number, 0);
    EXPECT_EQ(classes[i].version, 0);  // (0, 0), not unset
  }
  EXPECT_EQ(ZrClassId::Delete(classes, 3), 0);

  ZrRef* refs = static_cast<ZrRef*>(ZrRef::Create(2));
  ASSERT_NE(refs, nullptr);
  EXPECT_EQ(refs[1].database, 0);
  EXPECT_EQ(refs[1].classId.number, 0);
  EXPECT_EQ(ZrRef::IsNull(&refs[0]), 1);
  const ZrRef one(ZrObjId(1, 2, 3), 4, ZrClassId(5, 6));
  // One source value is given for two destinations and is repeated, so the second element receives
  // it as well.
  ZrRef::Assign(refs, &one, 2, 1);
  EXPECT_EQ(refs[1] == one, 1);
  // Construct puts the existing elements back to zero without allocating them anew.
  ZrRef::Construct(refs, 2, 0);
  EXPECT_EQ(refs[0].id.low, 0u);
  ZrRef::Delete(refs, 2);

  // A count of 0 still yields one usable value, which is then deleted with the same count 0.
  ZrObjId* single = static_cast<ZrObjId*>(ZrObjId::Create(0));
  ASSERT_NE(single, nullptr);
  EXPECT_EQ(single->low, 0u);
  ZrObjId::Delete(single, 0);
}

TEST(IdentityConvert, StringsInTheTableFormats) {
  ZrTypeMgr manager(5);
  // The second reference is a default one and serves as the null of the round trip.
  const ZrRef refs[2] = {ZrRef(ZrObjId(9, 17, 0), 3, ZrClassId(120, 2)), ZrRef()};
  ZrTypeConvertData* data = ZrRef::ConvertTo(refs, 2);
  ASSERT_NE(data, nullptr);
  ASSERT_NE(data->GetString(1), nullptr);
  // The text has no version, so the reference built from it keeps the class number 120 but not the
  // version 2. The equality below does not notice, as it ignores the class.
  EXPECT_EQ(Text(*data->GetString(0)), "(3:0-17#9, 120)");
  EXPECT_EQ(data->GetString(1)->IsNullValue(), 1);

  // One value more than the carrier holds is requested, and it comes back null.
  ZrRef* back = static_cast<ZrRef*>(ZrRef::ConvertFrom(data, 3));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back[0] == refs[0], 1);
  EXPECT_EQ(back[0].classId.number, 120);
  EXPECT_EQ(ZrRef::IsNull(&back[1]), 1);
  EXPECT_EQ(ZrRef::IsNull(&back[2]), 1);  // beyond the carrier
  ZrRef::Delete(back, 3);
  // The carrier was made by calling ZrRef::ConvertTo directly and not through the manager, so the
  // manager is set by hand before the carrier is deleted.
  data->SetManager(&manager);
  delete data;

  const ZrClassId cls(0xffff, 0xffff);
  ZrTypeConvertData* classText = ZrClassId::ConvertTo(&cls, 1);
  ASSERT_NE(classText, nullptr);
  // An unset class becomes a null string, and the null string becomes unset again, not (0, 0).
  EXPECT_EQ(classText->GetString(0)->IsNullValue(), 1);
  ZrClassId* classBack = static_cast<ZrClassId*>(ZrClassId::ConvertFrom(classText, 1));
  EXPECT_EQ(classBack->IsUnset(), 1);
  ZrClassId::Delete(classBack, 1);
  classText->SetManager(&manager);
  delete classText;

  const ZrObjId id(9, 17, 0);
  ZrTypeConvertData* idText = ZrObjId::ConvertTo(&id, 1);
  EXPECT_EQ(Text(*idText->GetString(0)), "(0-17#9)");
  ZrObjId* idBack = static_cast<ZrObjId*>(ZrObjId::ConvertFrom(idText, 1));
  EXPECT_EQ(idBack->base, 9u);
  ZrObjId::Delete(idBack, 1);
  idText->SetManager(&manager);
  delete idText;
}

// A range whose bounds are the images of two values.
template <typename T>
void SetRange(ZrIdxBounds& range, const T& lower, const T& upper, uint32_t size) {
  // Each bound gets a block of its own from zrport::Allocate, since the range holds them as two
  // separate pointers.
  range.lower = static_cast<char*>(zrport::Allocate(size));
  range.upper = static_cast<char*>(zrport::Allocate(size));
  T::Store(range.lower, &lower, 1, 1);
  T::Store(range.upper, &upper, 1, 1);
  // The length is narrowed to 8 bits, so the size must stay at or below 255; the images used here
  // have 10 or 14 bytes.
  range.lowerLength = range.upperLength = static_cast<uint8_t>(size);
}

// The surrogates 0 to 9 are ten values. For the operand 5, flag 1 counts the value itself, 2 the
// five below it, 4 the four above it, and 3 combines the first two into 0.6. The bit 0x8000 does
// not change the fraction.
TEST(IdentityEval, IdentifiersOverTheirRange) {
  ZrIdxBounds range;
  SetRange(range, ZrObjId(0, 0, 0), ZrObjId(0, 9, 0), 10);
  unsigned char five[10];
  const ZrObjId fiveId(3, 5, 0);
  ZrObjId::Store(five, &fiveId, 1, 1);
  struct Case {
    unsigned short flags;
    float want;
  } cases[] = {{1, 0.1f}, {2, 0.5f}, {4, 0.4f}, {3, 0.6f}, {0x8004, 0.4f}};
  for (const Case& c : cases) {
    unsigned short flags = c.flags;
    EXPECT_FLOAT_EQ(ZrObjId::EvalAndBound(&range, flags, five, 1, 1, nullptr), c.want) << c.flags;
    // The flags go in by reference and must come back unchanged.
    EXPECT_EQ(flags, c.flags);
  }

  // high x 65535 + low: (1, 0) maps where (0, 65535) does.
  ZrIdxBounds wide;
  // The range spans 2 x 65535 + 1 = 131071 positions. Of these 65535 lie below (1, 0), and the
  // same number below the low value 65535, so both give the same fraction.
  SetRange(wide, ZrObjId(0, 0, 0), ZrObjId(0, 0, 2), 10);
  unsigned char a[10], b[10];
  const ZrObjId highOne(0, 0, 1), low65535(0, 65535, 0);
  ZrObjId::Store(a, &highOne, 1, 1);
  ZrObjId::Store(b, &low65535, 1, 1);
  unsigned short less = 2;
  const float atA = ZrObjId::EvalAndBound(&wide, less, a, 1, 1, nullptr);
  EXPECT_FLOAT_EQ(atA, 65535.0f / 131071.0f);
  EXPECT_FLOAT_EQ(ZrObjId::EvalAndBound(&wide, less, b, 1, 1, nullptr), atA);

  ZrIdxBounds bounds;
  unsigned short equal = 1;
  // Without a range the call still delivers the scan bounds, and for equality both ends are set.
  ZrObjId::EvalAndBound(nullptr, equal, five, 1, 1, &bounds);
  ASSERT_NE(bounds.lower, nullptr);
  ASSERT_NE(bounds.upper, nullptr);
  EXPECT_EQ(bounds.lowerLength, 10);
  EXPECT_EQ(std::memcmp(bounds.lower, five, 10), 0);
}

TEST(IdentityEval, ReferencesOverTheKeySpaceAndClassesAlwaysOne) {
  const ZrRef ref(ZrObjId(0, 0, 0), 1, ZrClassId(5, 0));
  unsigned char image[14];
  ZrRef::Store(image, &ref, 1, 1);
  // The position of the reference: its surrogate is 0, so only database 1 contributes. It is kept
  // as a double because a float could not tell v from its neighbours.
  const double v = 65535.0 * 4294967295.0;
  const double space = 1.8446744065119617e19;
  struct Case {
    unsigned short flags;
    // Below the operand lie v positions, up to and including it v + 1, and above it the rest of
    // the space.
    double want;
  } cases[] = {{2, v / space}, {4, (space - (v + 1)) / space}, {1, 1 / space}, {3, (v + 1) / space}};
  ZrIdxBounds ignored;
  SetRange(ignored, ref, ref, 14);  // the range is not used
  for (const Case& c : cases) {
    unsigned short flags = c.flags;
    EXPECT_FLOAT_EQ(ZrRef::EvalAndBound(&ignored, flags, image, 1, 1, nullptr),
                    static_cast<float>(c.want))
        << c.flags;
  }
  ZrIdxBounds bounds;
  unsigned short greater = 4;
  // A search for greater values has a lower bound only, so the upper one stays null.
  ZrRef::EvalAndBound(nullptr, greater, image, 1, 1, &bounds);
  EXPECT_EQ(bounds.upper, nullptr);
  ASSERT_NE(bounds.lower, nullptr);
  EXPECT_EQ(bounds.lowerLength, 14);

  ZrIdxBounds untouched;
  unsigned short flags = 1;
  const ZrClassId cls(1, 1);
  // Class identifiers give no estimate: the result is 1, the whole range, and no bounds are
  // written.
  EXPECT_EQ(ZrClassId::EvalAndBound(nullptr, flags, &cls, 1, 1, &untouched), 1.0f);
  EXPECT_EQ(untouched.lower, nullptr);
  EXPECT_EQ(untouched.upper, nullptr);
}

TEST(IdentityTable, SlotsThroughTheManager) {
  ZrTypeMgr manager(5);
  const ZrRef ref(ZrObjId(9, 17, 0), 3, ZrClassId(120, 2));
  ZrString out;
  // The descriptor's print entry gives the form with the version, the manager's PrintToZrString
  // the one without, so the two texts are not interchangeable.
  EXPECT_EQ(Text(manager.Descriptor(kZrTypeRef)->print(out, &ref, nullptr, 1)), "(3:0-17#9,120v2)");
  EXPECT_EQ(Text(manager.PrintToZrString(kZrTypeRef, out, &ref, nullptr, 1)), "(3:0-17#9, 120)");
  const ZrObjId ids[2] = {ZrObjId(9, 17, 0), ZrObjId(1, 0, 0)};
  ZrString joined;
  // Several values are joined by a comma without a blank, and a null among them appears as the
  // null text.
  EXPECT_EQ(Text(manager.PrintToZrString(kZrTypeObjId, joined, ids, nullptr, 2)),
            "(0-17#9),{NULL}");
  ZrObjId scanned;
  manager.ScanFromZrString(kZrTypeObjId, &scanned, ZrString("(5-17#9)"), nullptr, 1);
  EXPECT_EQ(scanned.high, 5);
  const ZrClassId unset(0xffff, 0xffff), set(0, 0);
  EXPECT_EQ(manager.IsNullValue(kZrTypeClassId, &unset), 1);
  // The pair (0, 0) is an ordinary class identifier, although zero means null for the other two
  // types.
  EXPECT_EQ(manager.IsNullValue(kZrTypeClassId, &set), 0);
  EXPECT_EQ(manager.SupportsNullValue(kZrTypeObjId), 1);
  // The size in memory is that of the structure, which includes the version and is larger than the
  // 14-byte image.
  EXPECT_EQ(manager.MemLenGet(kZrTypeRef, 1), sizeof(ZrRef));
  int code = -1;
  EXPECT_EQ(manager.Cmp(kZrTypeClassId, 0, &unset, 0, &set, 0, 1, 8, code), -1);
  EXPECT_EQ(code, 0);
  ZrClassId* made = static_cast<ZrClassId*>(manager.Create(kZrTypeClassId, 1));
  // Creation through the manager gives zeros too, the same as calling Create on the type.
  EXPECT_EQ(made->number, 0);
  EXPECT_EQ(made->version, 0);
  manager.Delete(kZrTypeClassId, made, 1);
}

}  // namespace
