// Result tables: the form's columns and header layout, the 99-column
// limit, cells cut to their width, unset references printed as "empty",
// object sets with error rows, an empty set printing only its header, and
// the codes of results that cannot be printed.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "dictfixture.h"
#include "handletestsets.h"
#include "oqltestsupport.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zroqlconsole.h"
#include "zroqlhandle.h"
#include "zroqlprint.h"
#include "zrtypemgr.h"

namespace {

// Members start out linked and held by value. A test that needs something else changes the
// returned member before it calls Prepare.
template <typename T>
T* AddMember(ZrMetaClass* cls, const char* name) {
  auto* member = new T(cls->GetBase(), nullptr, ZrNoSurrTuple);
  member->SetName(ZrString(name));
  member->SetAccessMethod(ZR_BY_VALUE);
  member->SetLinkState(ZR_MEMBER_LINKED);
  cls->AppendMember(member);
  return member;
}

void AddLong(ZrMetaClass* cls, const char* name) { AddMember<ZrTypeMember>(cls, name)->SetTypeId(kZrTypeLong); }

// Finds a member's place in the instance by its position in the class, counted from 0 in the order
// added. The tests ask only after Prepare; a position without a parameter gives 0.
uint32_t OffsetOf(ZrMetaClass* cls, long position) {
  ZrMemberParam* param = nullptr;
  cls->GetMemberParam(param, position, ZrSTART);
  return param != nullptr ? param->GetOffset() : 0;
}

// Splits at either "\r" or "\n" and drops empty pieces, so "\r\n" makes no extra line and blank
// lines are not counted.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t at; (at = text.find_first_of("\r\n", start)) != std::string::npos; start = at + 1)
    if (at > start) lines.push_back(text.substr(start, at - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Counts matches that do not overlap: the search goes on after the end of the last one.
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

class PrintTest : public ::testing::Test {
 protected:
  std::string LongName() {
    // The name comes from the type manager so that expected widths follow it. It is copied into
    // the returned string before the buffer goes away.
    char buffer[64] = {};
    return dict.GetTypeMgr()->NameGet(kZrTypeLong, buffer);
  }
  TestDict dict;
  RecordingSink sink;
  // Declared after the sink because it is built on the sink's address.
  ZrOqlConsole console{&sink};
};

TEST_F(PrintTest, ColumnsAndHeaderLayout) {
  ZrObjectForm form(&dict);
  ASSERT_EQ(form.AddColumn(ZrString("age"), ZrString("long")), 0);
  ASSERT_EQ(form.AddColumn(ZrString("name"), ZrString("string")), 0);
  // "long" beats "age" with 4 characters, giving 6; "string" gives 6 + 2 = 8.
  EXPECT_EQ(form.Column(0).width, 6);  // the longer of name and type, + 2
  EXPECT_EQ(form.Column(1).width, 8);
  form.PrintHeader(console);
  // The first two header lines end in a bare "\n" and only the rule ends in "\r\n". The rule has
  // as many dashes as the column is wide.
  EXPECT_EQ(sink.Written(),
            "|    | age  | name   | \n"
            "|    | long | string | \n"
            "|----|------|--------|\r\n");
  // Cells are fitted to width - 1.
  EXPECT_EQ(form.FitToColumn(0, "123456789"), "12345");
  // Width 8 leaves 7 characters, so "ab" gets five blanks; above, width 6 cuts nine digits to
  // five.
  EXPECT_EQ(form.FitToColumn(1, "ab"), "ab     ");
  form.RemoveColumn(0);
  EXPECT_EQ(form.GetCount(), 1);
  // Removing a column moves the later ones down by one.
  EXPECT_STREQ(form.Column(0).name.StrGet(), "name");
  // At most 99 columns.
  form.Reset();
  for (int i = 0; i < 99; ++i) ASSERT_EQ(form.AddColumn(ZrString("c"), ZrString("t")), 0);
  // The hundredth column is refused with -1 and the count stays as it was.
  EXPECT_EQ(form.AddColumn(ZrString("c"), ZrString("t")), -1);
  EXPECT_EQ(form.GetCount(), 99);
}

// Form and builder need each other, and each reports the missing half with its own code.
TEST_F(PrintTest, FormWithoutBuilderAndBuilderWithoutForm) {
  ZrObjectForm form(nullptr);
  auto* cls = dict.Add<ZrMetaNonPersClass>("A", ZrClassId(300, 0), 1);
  EXPECT_EQ(form.AddClass(cls, 0, 0), kZrOqlNoBuilder);
  ZrFormBuilder builder(dict.GetTypeMgr());
  EXPECT_EQ(builder.Build(nullptr, cls, 0, 0), kZrOqlNoForm);
}

// A transient value of a class with 100 printable members prints 99
// columns; its row is numbered 0.
TEST_F(PrintTest, HundredMembersPrintNinetyNineColumns) {
  auto* cls = dict.Add<ZrMetaNonPersClass>("Wide", ZrClassId(301, 0), 1);
  for (int i = 0; i < 100; ++i) AddLong(cls, ("m" + std::to_string(i)).c_str());
  ASSERT_EQ(cls->Prepare(), 0);
  // The vector is zero-filled, so each of the long members prints as 0.
  std::vector<unsigned char> value(cls->GetInstanceSize());
  ZrOqlNPObjectHandle handle(value.data(), static_cast<uint32_t>(value.size()), cls, &dict, 0);
  ASSERT_EQ(handle.Print(console), 0);
  std::vector<std::string> lines = Lines(sink.Written());
  // Three header lines and one row.
  ASSERT_EQ(lines.size(), 4u);
  // Each header cell is followed by "| ", and the leading "|    | " adds two matches: 99 + 2 =
  // 101. In the row "|0|" has no blank after its first bar, so the count there is 100.
  EXPECT_EQ(Count(lines[0], "| "), 101u);  // "|    | " and 99 names
  EXPECT_NE(lines[0].find("m98"), std::string::npos);
  EXPECT_EQ(lines[0].find("m99"), std::string::npos);
  EXPECT_EQ(lines[3].rfind("|0| 0", 0), 0u);
  EXPECT_EQ(Count(lines[3], "| "), 100u);  // "|0| " and 99 values
}

// Pointer and on-demand members that are not set print "empty"; a basic
// value longer than its column is cut.
TEST_F(PrintTest, UnsetReferencesPrintEmpty) {
  auto* target = dict.Add<ZrMetaPersClass>("T", ZrClassId(320, 0), 2);
  auto* onDemand = dict.Add<ZrMetaOnDemand>("TOnDemand", ZrClassId(321, 0), 2);
  onDemand->SetTargetHandle(target->GetOwnHandle());
  auto* cls = dict.Add<ZrMetaNonPersClass>("Holder", ZrClassId(322, 0), 1);
  AddLong(cls, "n");
  auto* pointer = AddMember<ZrPersClassMember>(cls, "friend");
  pointer->SetAccessMethod(ZR_BY_POINTER);
  pointer->SetResolvedType(target->GetOwnHandle());
  AddMember<ZrOnDemandMember>(cls, "ref")->SetResolvedType(onDemand->GetOwnHandle());
  ASSERT_EQ(cls->Prepare(), 0);
  // The extra bytes leave room for the ZrOnDemand built in place below. The zero fill also leaves
  // the pointer member null.
  std::vector<unsigned char> value(cls->GetInstanceSize() + sizeof(ZrOnDemand));
  const int32_t big = 123456789;
  std::memcpy(value.data() + OffsetOf(cls, 0), &big, sizeof big);
  // Built inside the buffer at position 2, after "n" and "friend". The vector frees only bytes, so
  // the destructor is called by hand, and only once Print has read the object.
  auto* reference = new (value.data() + OffsetOf(cls, 2)) ZrOnDemand();
  ZrOqlNPObjectHandle handle(value.data(), static_cast<uint32_t>(value.size()), cls, &dict, 0);
  ASSERT_EQ(handle.Print(console), 0);
  reference->~ZrOnDemand();
  std::vector<std::string> lines = Lines(sink.Written());
  ASSERT_EQ(lines.size(), 4u);
  const std::string name = LongName();
  EXPECT_EQ(lines[1], "|    | " + name + " | T*     | T*  | ");
  // Columns are as wide as the longer of name and type + 2, values are cut
  // to width - 1 ("ref": 4 characters).
  EXPECT_EQ(lines[3], "|0| " + std::string("123456789").substr(0, name.size() + 1) + "| empty  | empt| ");
}

// A set that fails to hand out some positions.
class GappySet : public CountingSet {
 public:
  // Takes one answer code per position; the number of codes is also the size of the set.
  GappySet(int* deaths, std::vector<int> codes) : CountingSet(deaths), codes(std::move(codes)) {}
  uint32_t GetNum() override { return static_cast<uint32_t>(codes.size()); }
  int baseGet(ZrObject** out, long offset, ZrSeekMode, const ZrLockSpec*, const ZrWatchSpec*) override {
    *out = nullptr;
    return codes[static_cast<size_t>(offset)];
  }
  // Overriding this one overload would hide the others of the base class; the using line below
  // brings them back.
  int Unget(ZrObject*, const ZrLockSpec*, const ZrWatchSpec*) override {
    ++ungets;
    return 0;
  }
  using ZrObjectSet::Unget;
  std::vector<int> codes;
  int ungets = 0;
};

TEST_F(PrintTest, ObjectSetsPrintRowsAndErrorRows) {
  auto* cls = dict.Add<ZrMetaPersClass>("P", ZrClassId(330, 0), 1);
  AddLong(cls, "n");
  ASSERT_EQ(cls->Prepare(), 0);
  auto* setDesc = dict.Add<ZrMetaPersClassSet>("PIndirectLSet", ZrClassId(331, 0));
  setDesc->SetElementDesc(cls);
  int deaths = 0;
  {
    // An empty set: the header only, and 0.
    CountingSet empty(&deaths);
    ZrOqlObjectSetHandle handle(&empty, setDesc, &dict, 0, nullptr);
    // Having no elements is not an error.
    EXPECT_EQ(handle.Print(console), 0);
    EXPECT_EQ(Lines(sink.Written()).size(), 3u);
    EXPECT_EQ(Count(sink.Written(), "\r\n"), 1u);
  }
  struct Case {
    std::vector<int> codes;
    int expected;
    std::vector<std::string> rows;
  };
  // Rows of a set count from 1, where a single value has row 0. A failed position prints its code
  // and the loop goes on. The answer follows the last position: -2005 in the middle still ends in
  // 0, -2005 at the end is returned, but -2310 at the end gives 0.
  const Case cases[] = {
      {{0, -2005, 0}, 0, {"|1", "|2could not get object, err=-2005| ", "|3"}},
      {{0, -2005}, -2005, {"|1", "|2could not get object, err=-2005| "}},
      {{-2310}, 0, {"|1could not get object, err=-2310| "}},
  };
  for (const Case& c : cases) {
    // The sink is shared by all cases, so the output of the one before is dropped first.
    sink.events.clear();
    GappySet set(&deaths, c.codes);
    ZrOqlObjectSetHandle handle(&set, setDesc, &dict, 0, nullptr);
    EXPECT_EQ(handle.Print(console), c.expected);
    std::vector<std::string> lines = Lines(sink.Written());
    ASSERT_EQ(lines.size(), 3 + c.rows.size());
    for (size_t i = 0; i < c.rows.size(); ++i) EXPECT_EQ(lines[3 + i], c.rows[i]) << i;
  }
}

TEST_F(PrintTest, BasicValueIsOneColumnOneRow) {
  int32_t value = 42;
  ZrOqlBaseTypeHandle handle(&value, kZrTypeLong, &dict, "count", 0);
  ASSERT_EQ(handle.Print(console), 0);
  std::vector<std::string> lines = Lines(sink.Written());
  ASSERT_EQ(lines.size(), 4u);
  // Only the beginning is compared, because the padding depends on the length of the type's name.
  EXPECT_EQ(lines[0].rfind("|    | count", 0), 0u);
  EXPECT_EQ(lines[3].rfind("|0| 42", 0), 0u);
}

TEST_F(PrintTest, ResultsThatCannotBePrinted) {
  auto* cls = dict.Add<ZrMetaNonPersClass>("N", ZrClassId(340, 0), 1);
  unsigned char block[8] = {};
  int deaths = 0;
  CountingSet set(&deaths);
  // A set description that was never given an element class.
  ZrMetaPersClassSet noElement;
  struct Case {
    const char* what;
    ZrOqlHandle* handle;
    int expected;
  };
  // -3011 stands for a missing value and -3012 for a missing description. With both null, the
  // object and set handles report the value, while the basic container handle reports the
  // description.
  std::vector<Case> cases = {
      {"no object", new ZrOqlObjectHandle(nullptr, nullptr, &dict, 0), -3011},
      {"no transient value", new ZrOqlNPObjectHandle(nullptr, 0, cls, &dict, 0), -3011},
      {"no class", new ZrOqlNPObjectHandle(block, 8, nullptr, &dict, 0), -3012},
      {"no basic value", new ZrOqlBaseTypeHandle(nullptr, kZrTypeLong, &dict, nullptr, 0), -3011},
      {"no set", new ZrOqlObjectSetHandle(nullptr, nullptr, &dict, 0, nullptr), -3011},
      {"no element class", new ZrOqlObjectSetHandle(&set, &noElement, &dict, 0, nullptr), -3012},
      {"no on-demand set", new ZrOqlOnDemandSetHandle(nullptr, nullptr, &dict, 0, nullptr), -3011},
      {"no container description", new ZrOqlBasicContainerHandle(nullptr, nullptr, &dict, 0, nullptr), -3012},
  };
  for (Case& c : cases) {
    EXPECT_EQ(c.handle->Print(console), c.expected) << c.what;
    delete c.handle;
  }
  // Not even a header is written when a result is refused.
  EXPECT_EQ(sink.Written(), "");
}

}  // namespace
