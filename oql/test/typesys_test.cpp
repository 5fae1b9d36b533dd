// The shared basic types and the type system: ids and names in order, the
// mapping to and from type manager ids, the lifetime of the shared types
// across type systems, and the registry with its listing.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "oqltestsupport.h"
#include "zroqlconsole.h"
#include "zroqltypesys.h"

namespace {

// Checks the basic types, which exist as long as at least one ZrOqlTypeSys does, and the types
// that each system makes and registers. The first system builds the basic types with the ids 1 to
// 41, and made types go on from 42 on the same counter. The tests reach the basic types through
// ZrOqlStaticTypes::Current, and so need a live system first. Expected names come from two tables:
// kNames, where the type with an id stands at index id - 1, and the one in NameOfTypeId, indexed
// by type manager id.
const char* const kNames[kOqlStaticCount] = {
    "int",          "float",         "string",        "char",          "void",          "unknown",
    "typeerror",    "double",        "byte",          "short",         "word",          "unsigned",
    "ZrDWord",      "long",          "ZrDate",        "ZrTime",        "ZrBlob",        "ZrDateTime",
    "BlockId",      "ZrObjId",       "ZrClassId",     "ZrRef",         "ZrIString",     "ZrCaseIString",
    "d_Date",       "d_Time",        "d_Timestamp",   "d_Interval",    "ZrInt64",       "ZrBoolean",
    "ZrNull_char",  "ZrNull_uchar",  "ZrNull_short",  "ZrNull_ushort", "ZrNull_int",    "ZrNull_unsigned",
    "ZrNull_long",  "ZrNull_ulong",  "ZrNull_float",  "ZrNull_double", "ZrNull_ZrInt64"};

// Type manager id -> static name; null: no static type.
const char* NameOfTypeId(int id) {
  // int stands here twice, for 7 and for 9. The 39 entries therefore cover 38 basic types: the 41
  // without void, unknown and typeerror.
  static const char* const kByTypeId[39] = {
      "char",        "short",        "long",          "double",        "float",         "word",
      "ZrDWord",     "int",          "unsigned",      "int",           "byte",          "string",
      "ZrDate",      "ZrTime",       "BlockId",       "ZrObjId",       "ZrClassId",     "ZrRef",
      "ZrBlob",      "ZrDateTime",   "ZrIString",     "ZrCaseIString", "d_Date",        "d_Time",
      "d_Timestamp", "d_Interval",   "ZrInt64",       "ZrBoolean",     "ZrNull_char",   "ZrNull_uchar",
      "ZrNull_short", "ZrNull_ushort", "ZrNull_int",  "ZrNull_unsigned", "ZrNull_long", "ZrNull_ulong",
      "ZrNull_float", "ZrNull_double", "ZrNull_ZrInt64"};
  return id >= 0 && id <= 38 ? kByTypeId[id] : nullptr;
}

TEST(OqlStaticTypes, BasicTypesRunFromIntToNullInt64) {
  // Holds only while no type system is alive, so a test that let one outlive it would make this
  // fail.
  EXPECT_EQ(ZrOqlStaticTypes::Current(), nullptr);
  ZrOqlTypeSys system;
  ZrOqlStaticTypes* statics = ZrOqlStaticTypes::Current();
  ASSERT_NE(statics, nullptr);
  EXPECT_EQ(ZrOqlStaticTypes::References(), 1);
  for (int32_t id = 1; id <= kOqlStaticCount; ++id) {
    ZrOqlBasic* type = statics->Get(id);
    ASSERT_NE(type, nullptr) << id;
    EXPECT_EQ(type->GetId(), id);
    EXPECT_STREQ(type->GetName().StrGet(), kNames[id - 1]);
    EXPECT_STREQ(type->GetKindName().StrGet(), "");
    EXPECT_EQ(type->Kind(), ZrOqlType::kBasic);
  }
  // Ids outside 1 to 41 answer null instead of reading past the table.
  EXPECT_EQ(statics->Get(0), nullptr);
  EXPECT_EQ(statics->Get(42), nullptr);
  EXPECT_EQ(statics->Int()->GetId(), 1);
  EXPECT_EQ(statics->TypeError()->GetId(), 7);
  const char* words[] = {statics->SetWord().StrGet(), statics->ListWord().StrGet(), statics->ArrayWord().StrGet(),
                         statics->BagWord().StrGet(), statics->CollectionWord().StrGet(),
                         statics->TupleWord().StrGet(), statics->StructWord().StrGet()};
  const char* expected[] = {"set", "list", "array", "bag", "collection", "tuple", "struct"};
  for (int i = 0; i < 7; ++i) EXPECT_STREQ(words[i], expected[i]);
  // The first type after them continues the count.
  EXPECT_EQ(system.MakeStruct()->GetId(), 42);
}

TEST(OqlStaticTypes, FromTypeId) {
  ZrOqlTypeSys system;
  ZrOqlStaticTypes* statics = ZrOqlStaticTypes::Current();
  // Runs through every value of a signed char. The counter is an int because a char could not pass
  // 127 to end the loop.
  for (int id = -128; id <= 127; ++id) {
    // Reset for each id, so that a null afterwards shows that the call wrote nothing, not that an
    // earlier type was kept.
    ZrOqlType* type = nullptr;
    int result = statics->FromTypeId(static_cast<char>(id), type);
    if (NameOfTypeId(id) != nullptr) {
      EXPECT_EQ(result, 0) << id;
      ASSERT_NE(type, nullptr) << id;
      EXPECT_STREQ(type->GetName().StrGet(), NameOfTypeId(id)) << id;
    } else if (id == 40 || id == 100) {
      EXPECT_EQ(result, -1) << id;
      EXPECT_EQ(type, statics->TypeError()) << id;
    } else {
      // 39, 41 to 99, above 100 and negative: no type, and success.
      EXPECT_EQ(result, 0) << id;
      EXPECT_EQ(type, nullptr) << id;
    }
  }
  // The caller's type is left as it was.
  ZrOqlType* preset = statics->String();
  // An id without a type counts as success and writes nothing, so a caller must set its variable
  // first to notice this case.
  EXPECT_EQ(statics->FromTypeId(50, preset), 0);
  EXPECT_EQ(preset, statics->String());
  ZrOqlType* seven = nullptr;
  EXPECT_EQ(statics->FromTypeId(7, seven), 0);
  EXPECT_EQ(seven, statics->Int());
}

TEST(OqlStaticTypes, ToTypeId) {
  ZrOqlTypeSys system;
  ZrOqlStaticTypes* statics = ZrOqlStaticTypes::Current();
  for (int32_t id = 1; id <= kOqlStaticCount; ++id) {
    char typeId = 0;
    int result = statics->ToTypeId(statics->Get(id), typeId);
    // These three have no type manager id. The call fails with 100, an id for which FromTypeId in
    // turn answers -1 and the type error.
    if (id == kOqlVoid || id == kOqlUnknown || id == kOqlTypeError) {
      EXPECT_EQ(result, -1) << id;
      EXPECT_EQ(typeId, 100) << id;
      continue;
    }
    EXPECT_EQ(result, 0) << id;
    // The way back gives the same type.
    ZrOqlType* back = nullptr;
    // The ids are not one to one: 7 and 9 both mean int. ToTypeId may answer just one of them, but
    // either leads back to the same object, so the comparison is made on the types.
    EXPECT_EQ(statics->FromTypeId(typeId, back), 0);
    EXPECT_EQ(back, statics->Get(id)) << id;
  }
  char typeId = 0;
  EXPECT_EQ(statics->ToTypeId(statics->Get(kOqlDWord), typeId), 0);
  EXPECT_EQ(typeId, 6);
  // Back to 0 before each call, so that the 100 is written by this call and not left from the
  // last.
  typeId = 0;
  EXPECT_EQ(statics->ToTypeId(system.MakeSet(statics->Int()), typeId), -1);
  EXPECT_EQ(typeId, 100);
  typeId = 0;
  EXPECT_EQ(statics->ToTypeId(system.MakeStruct(), typeId), -1);
  EXPECT_EQ(typeId, 100);
  typeId = 0;
  EXPECT_EQ(statics->ToTypeId(nullptr, typeId), -1);
  EXPECT_EQ(typeId, 100);
}

TEST(OqlStaticTypes, ClassificationOfEveryBasicType) {
  ZrOqlTypeSys system;
  ZrOqlStaticTypes* statics = ZrOqlStaticTypes::Current();
  // One row per predicate: the names for which it answers 1.
  struct Row {
    const char* predicate;
    int (ZrOqlType::*test)() const;
    // Each name has a blank on both sides, and the search below looks for the name with its
    // blanks. Without them ZrDate would be found inside ZrDateTime, and int inside ZrNull_int. An
    // empty text stands for every basic type. The groups overlap: ZrInt64 is both an integer and a
    // value class, while char is arithmetic but not numeric.
    std::string truths;
  } rows[] = {
      {"IsString", &ZrOqlType::IsString, " string ZrIString ZrCaseIString "},
      {"IsBoolean", &ZrOqlType::IsBoolean, " ZrBoolean "},
      {"IsInteger", &ZrOqlType::IsInteger,
       " int byte short word unsigned ZrDWord long ZrInt64 ZrNull_uchar ZrNull_short ZrNull_ushort ZrNull_int "
       "ZrNull_unsigned ZrNull_long ZrNull_ulong ZrNull_ZrInt64 "},
      {"IsFloat", &ZrOqlType::IsFloat, " float double ZrNull_float ZrNull_double "},
      {"IsNumeric", &ZrOqlType::IsNumeric,
       " int byte short word unsigned ZrDWord long ZrInt64 ZrNull_uchar ZrNull_short ZrNull_ushort ZrNull_int "
       "ZrNull_unsigned ZrNull_long ZrNull_ulong ZrNull_ZrInt64 float double ZrNull_float ZrNull_double "},
      {"IsArithmetic", &ZrOqlType::IsArithmetic,
       " int byte short word unsigned ZrDWord long ZrInt64 ZrNull_uchar ZrNull_short ZrNull_ushort ZrNull_int "
       "ZrNull_unsigned ZrNull_long ZrNull_ulong ZrNull_ZrInt64 float double ZrNull_float ZrNull_double char "
       "ZrNull_char "},
      {"IsValueClass", &ZrOqlType::IsValueClass,
       " ZrDate ZrTime ZrBlob ZrDateTime BlockId ZrObjId ZrClassId ZrRef ZrIString ZrCaseIString d_Date d_Time "
       "d_Timestamp d_Interval ZrInt64 "},
      {"IsDateTime", &ZrOqlType::IsDateTime, " ZrDate ZrTime ZrDateTime d_Date d_Time d_Timestamp d_Interval "},
      {"IsObjIdOrRef", &ZrOqlType::IsObjIdOrRef, " ZrObjId ZrRef "},
      {"IsVoid", &ZrOqlType::IsVoid, " void "},
      {"IsBasic", &ZrOqlType::IsBasic, ""},  // every basic type
  };
  for (const Row& row : rows) {
    for (int32_t id = 1; id <= kOqlStaticCount; ++id) {
      const std::string name = kNames[id - 1];
      const int expected = row.truths.empty() || row.truths.find(" " + name + " ") != std::string::npos;
      EXPECT_EQ((statics->Get(id)->*row.test)(), expected) << row.predicate << " " << name;
    }
  }
  // No type that is not basic answers any of them.
  ZrOqlType* others[] = {system.MakeStruct(), system.MakeSet(statics->Int()),
                         system.MakeTuple(statics->Void(), ZrString("v"))};
  // The tuple has a void element and the set an int one, yet IsVoid and IsInteger answer 0 for
  // them: the predicates look at the type itself, not at what it contains.
  for (ZrOqlType* other : others)
    for (const Row& row : rows) EXPECT_EQ((other->*row.test)(), 0) << row.predicate << " " << other->GetName().StrGet();
}

TEST(OqlStaticTypes, BasicTypesAreEqualByIdNotByObject) {
  ZrOqlTypeSys system;
  ZrOqlStaticTypes* statics = ZrOqlStaticTypes::Current();
  // The next type built takes the id set here, which gives twin the id of int although it is
  // another object.
  ZrOqlType::SetNextId(kOqlInt);
  ZrOqlBasic twin("int");
  // Moves the counter away from the basic ids; otherwise the sets made below would take 2 and 3,
  // the ids of float and string.
  ZrOqlType::SetNextId(1000);
  EXPECT_EQ(twin.GetId(), kOqlInt);
  EXPECT_EQ(twin.IsCompatible(statics->Int()), 1);
  EXPECT_EQ(statics->Int()->IsCompatible(&twin), 1);
  EXPECT_EQ(statics->Int()->IsCompatible(statics->Get(kOqlZrBoolean)), 0);
  EXPECT_EQ(statics->Int()->IsCompatible(nullptr), 0);
  // Two sets of the same element are alike without being one object.
  ZrOqlType* a = system.MakeSet(statics->Int());
  ZrOqlType* b = system.MakeSet(statics->Int());
  EXPECT_EQ(a->IsCompatible(a), 1);
  EXPECT_EQ(a->IsCompatible(b), 1);
}

// Past the largest id the counter goes on at the first id after the basic
// types, so that no type ever takes one of theirs.
TEST(OqlStaticTypes, IdsWrapPastTheBasicTypes) {
  ZrOqlTypeSys system;
  // The first struct takes the largest id itself. The step after it must give 42 and 43 instead of
  // overflowing to a negative number or starting again at 1.
  ZrOqlType::SetNextId(std::numeric_limits<int32_t>::max());
  ZrOqlType* last = system.MakeStruct();
  ZrOqlType* wrapped = system.MakeStruct();
  ZrOqlType* next = system.MakeStruct();
  // The counter is shared by all types, so it is moved on before the checks, whatever their
  // outcome.
  ZrOqlType::SetNextId(1000);
  EXPECT_EQ(last->GetId(), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(wrapped->GetId(), kOqlStaticCount + 1);
  EXPECT_EQ(next->GetId(), kOqlStaticCount + 2);
}

TEST(OqlTypeSys, TwoTypeSystemsShareTheStaticTypes) {
  auto first = std::make_unique<ZrOqlTypeSys>();
  auto second = std::make_unique<ZrOqlTypeSys>();
  ZrOqlStaticTypes* statics = ZrOqlStaticTypes::Current();
  EXPECT_EQ(ZrOqlStaticTypes::References(), 2);
  ZrOqlBasic* sharedInt = statics->Int();
  EXPECT_EQ(sharedInt->GetId(), 1);
  ZrOqlSet* kept = second->MakeSet(sharedInt);
  // The list belongs to the first system but uses the shared int. Ending that system must delete
  // the list and leave int alone, since the set kept by the second one still points to it.
  first->MakeList(sharedInt);
  first.reset();
  // The second one's types, and the shared int they use, are still alive.
  EXPECT_EQ(ZrOqlStaticTypes::Current(), statics);
  EXPECT_EQ(ZrOqlStaticTypes::References(), 1);
  EXPECT_STREQ(kept->GetName().StrGet(), "set<int>");
  EXPECT_EQ(kept->ElementType(0), sharedInt);
  EXPECT_EQ(kept->ElementType(0)->GetId(), 1);
  EXPECT_STREQ(second->MakeBag(statics->String())->GetName().StrGet(), "bag<string>");
  // The last reference goes, and the basic types with it: statics, sharedInt and kept are dangling
  // from here on and must not be used.
  second.reset();
  EXPECT_EQ(ZrOqlStaticTypes::Current(), nullptr);
  EXPECT_EQ(ZrOqlStaticTypes::References(), 0);
  // Built again, with ids from 1.
  ZrOqlTypeSys third;
  ASSERT_NE(ZrOqlStaticTypes::Current(), nullptr);
  EXPECT_EQ(ZrOqlStaticTypes::Current()->Int()->GetId(), 1);
  EXPECT_EQ(ZrOqlStaticTypes::Current()->Get(41)->GetId(), 41);
  EXPECT_EQ(third.MakeStruct()->GetId(), 42);
}

TEST(OqlTypeSys, RegistryIsNewestFirstAndClearFreesEverything) {
  ZrOqlTypeSys system;
  ZrOqlStaticTypes* statics = ZrOqlStaticTypes::Current();
  EXPECT_EQ(system.GetCount(), 0);
  EXPECT_EQ(system.GetHead(), nullptr);
  ZrOqlType* made[] = {system.MakeStruct(), system.MakeClass(nullptr), system.MakeTuple(statics->Int(), "t"),
                       system.MakeMember(statics->Int(), nullptr, 3), system.MakeCollection(statics->Int(), "coll"),
                       system.MakeSet(nullptr), system.MakeBag(nullptr), system.MakeList(nullptr),
                       system.MakeArray(nullptr)};
  const int count = sizeof made / sizeof made[0];
  ASSERT_EQ(system.GetCount(), count);
  // From the head: the type made last first.
  const ZrOqlTypeListElem* element = system.GetHead();
  // Walks the types from the last made to the first. The ASSERT stops the test if the list is
  // shorter than the count says, before a null element is read; the check after the loop finds a
  // longer one.
  for (int i = count - 1; i >= 0; --i, element = element->GetNext()) {
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->GetType(), made[i]);
  }
  EXPECT_EQ(element, nullptr);
  EXPECT_EQ(system.GetTail()->GetType(), made[0]);
  EXPECT_EQ(system.GetHead()->GetNext()->GetPrevious(), system.GetHead());
  // Deletes the registered types too, so the pointers in made are not used after this line.
  system.Clear();
  EXPECT_EQ(system.GetCount(), 0);
  EXPECT_EQ(system.GetHead(), nullptr);
  EXPECT_EQ(system.GetTail(), nullptr);
  // Usable again after a clear; the sanitizer build shows nothing leaks.
  EXPECT_STREQ(system.MakeSet(statics->Int())->GetName().StrGet(), "set<int>");
}

// Gives a column of exactly n characters: a longer text is cut, a shorter one filled with blanks.
// Fit("set<int>", 34) is the 8 characters and 26 blanks.
std::string Fit(const std::string& text, size_t n) {
  std::string fitted = text.substr(0, n);
  fitted.resize(n, ' ');
  return fitted;
}

TEST(OqlTypeSys, ListingOfTheRegistry) {
  ZrOqlTypeSys system;
  ZrOqlStaticTypes* statics = ZrOqlStaticTypes::Current();
  RecordingSink sink;
  ZrOqlConsole console(&sink);
  system.PrintList(console);
  // An empty registry prints nothing at all, not even the header, while Print still writes its one
  // line.
  EXPECT_TRUE(sink.events.empty());
  system.Print(console);
  EXPECT_EQ(sink.Written(),
            "Printing ZrOqlTypeSys at " + std::to_string(reinterpret_cast<intptr_t>(&system)) + "\r\n");

  // Drops the line from Print, so that Written returns the listing alone.
  sink.events.clear();
  const std::string longName(40, 'n');
  ZrOqlType* set = system.MakeSet(statics->Int());
  ZrOqlType* tuple = system.MakeTuple(statics->String(), "b");
  ZrOqlType* plain = new ZrOqlBasic(longName.c_str());  // empty kindName
  // A type built by hand is not in the registry until it is registered; 0 means success. From then
  // on the system deletes it. As the newest it becomes row 1, and its 40 characters show the cut
  // to 34.
  ASSERT_EQ(system.Register(plain), 0);
  system.PrintList(console);
  auto row = [](int n, ZrOqlType* t, const std::string& name, const std::string& kind) {
    return Fit(std::to_string(n), 4) + "| " + name + "| " + kind + "| " +
           std::to_string(reinterpret_cast<intptr_t>(t)) + "\r\n";
  };
  // The header widths include the bar and blank that the rows write separately: 36 is 2 + 34 for
  // the name and 26 is 2 + 24 for the kind. The 4 blanks in front stand over the row number.
  const std::string expected = "\r\n" + std::string(4, ' ') + Fit("| Name", 36) + Fit("| Type", 26) + "| adr\r\n" +
                               row(1, plain, std::string(34, 'n'), std::string(24, ' ')) +
                               row(2, tuple, Fit("b : string", 34), Fit("tuple", 24)) +
                               row(3, set, Fit("set<int>", 34), Fit("collection", 24)) + "\r\n";
  EXPECT_EQ(sink.Written(), expected);
}

}  // namespace
