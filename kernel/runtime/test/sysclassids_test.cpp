// Tests of the kernel's system class identifiers: every row against a
// hand-written table, the numbers left out, the version-0 identifiers, the
// dictionary's kernel identifiers taken from the same table, and the
// classes' own identifiers agreeing with it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "zrclassalias.h"
#include "zrdicset.h"
#include "zrfactab.h"
#include "zridxdesc.h"
#include "zrindexmp.h"
#include "zrinherit.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrobject.h"
#include "zrparset.h"
#include "zrsysclassids.h"

namespace {

// One expected row, written out by hand so that a changed number, version or name in the kernel's
// table shows up as a mismatch here instead of being copied from the table under test.
struct Expected {
  unsigned short number;
  // Version of the current identifier: 1 for the numbers 2, 3, 8, 33 and 48, and 0 for the other
  // rows.
  unsigned short version;
  // Null where the number is taken but the row has no name, as for 53.
  const char* name;
};

// Ascending by number and in the same order as the kernel's table, because the first test compares
// the two by position. Position and number part at the first gap: number 15 sits at index 11. A
// class added to the kernel's table needs its row at the same place here, and its number must
// leave the list of left-out numbers if it stands there.
const Expected kExpected[] = {
    {0, 0, "ZrObject"}, {1, 0, "ZrMetaType"}, {2, 1, "ZrMetaPersClass"}, {3, 1, "ZrMetaNonPersClass"},
    {4, 0, "ZrMetaOnDemand"}, {5, 0, "ZrMetaClassCSetIndirect"}, {6, 0, "ZrMember"}, {7, 0, "ZrClassMember"},
    {8, 1, "ZrMetaClass"}, {9, 0, "ZrMetaSet"}, {10, 0, "ZrMetaClassSet"}, {15, 0, "ZrMetaPersClassSet"},
    {16, 0, "ZrMetaNonPersClassSet"}, {17, 0, "ZrMetaTypeSet"}, {18, 0, "ZrMetaOnDemandSet"},
    {19, 0, "ZrMetaContainerSet"}, {20, 0, "ZrMetaContainer"}, {21, 0, "ZrInherit"},
    {22, 0, "ZrInheritCSetIndirect"}, {23, 0, "ZrMemberCSetIndirect"}, {24, 0, "ZrMemberParamCSetIndirect"},
    {25, 0, "ZrPersClassMember"}, {26, 0, "ZrNonPersClassMember"}, {27, 0, "ZrTypeMember"},
    {28, 0, "ZrOnDemandMember"}, {29, 0, "ZrContainerMember"}, {30, 0, "ZrIdxEntry"},
    {31, 0, "ZrIdxMemberEntry"}, {32, 0, "ZrIdxFulltextEntry"}, {33, 1, "ZrIdxDesc"}, {34, 0, "ZrIndexDesc"},
    {35, 0, "ZrIndexMP"}, {36, 0, "ZrIndexTypeMP"}, {37, 0, "ZrIdxEntryCSetIndirect"},
    {38, 0, "ZrIndexDescCSetIndirect"}, {39, 0, "ZrIndexMPCSetIndirect"}, {40, 0, "ZrIdxClassEntry"},
    {41, 0, "ZrIdxCompoundEntry"}, {42, 0, "ZrIndexFulltextMP"}, {45, 0, "ZrIndexClassMP"},
    {46, 0, "ZrIndexCompoundMP"}, {47, 0, "ZrIndexRefMP"}, {48, 1, "ZrMetaPersContainer"},
    {49, 0, "ZrMetaBasicType"}, {50, 0, "ZrPersContainerMember"}, {51, 0, "ZrClassIdCSet"},
    {52, 0, "ZrClassNameAlias"}, {53, 0, nullptr}, {54, 0, "ZrParameterSet"},
    {58, 0, "ZrPersistentWorkspaceIndirectCSet"}, {59, 0, "ZrPersistentWorkspaceAllSet"},
    {60, 0, "ZrPersistentWorkspace"}, {61, 0, "ZrDeletedPropertyAllSet"}, {62, 0, "ZrDeletedProperty"},
    {63, 0, "ZrCheckOutPropertyAllSet"}, {64, 0, "ZrCheckOutProperty"}, {65, 0, "ZrPersistentLockAllSet"},
    {66, 0, "ZrPersistentLock"}, {67, 0, "ZrPersistentPropertyOnDemandLSet"},
    {68, 0, "ZrPersistentPropertyOnDemand"}, {69, 0, "ZrPersistentProperty"}, {71, 0, "ZrGroupOnDemandCSet"},
    {72, 0, "ZrGroupOnDemand"}, {73, 0, "ZrGroup"}, {74, 0, "ZrIndividualIndirectCSet"}, {75, 0, "ZrIndividual"},
    {76, 0, "ZrUserAllSet"}, {77, 0, "ZrUserOnDemandCSet"}, {78, 0, "ZrUserOnDemand"}, {79, 0, "ZrUser"},
    {85, 0, "ZrAttributeRight"}, {86, 0, "ZrClassRight"}, {87, 0, "ZrRightOnDemandCSet"},
    {88, 0, "ZrRightOnDemand"}, {89, 0, "ZrRight"}, {93, 0, "ZrOLEStorage"}, {94, 0, "ZrOLEStorageAllSet"},
    {95, 0, "ZrStorage"}, {96, 0, "ZrClusterOnDemandLSet"}, {97, 0, "ZrClusterOnDemand"}, {98, 0, "ZrCluster"},
    {99, 0, "ZrPersistentFootPrint"},
};

// Makes a null name comparable: a std::string cannot be built from a null pointer, and two strings
// compare by content where two char pointers would compare by address. A nameless row therefore
// matches only another nameless row, unless a class were really called "(none)".
std::string Name(const char* text) { return text != nullptr ? text : "(none)"; }

// Walks both tables in step and, for each number, also checks the two lookups, by identifier and
// by row, against the same expected values.
TEST(SystemClassIds, EveryRowMatchesTheTable) {
  size_t count = 0;
  const ZrSystemClass* rows = ZrSystemClassTable(count);
  // Fatal on a difference, since the loop runs to the kernel's count and would read past the end
  // of kExpected if that were larger.
  ASSERT_EQ(sizeof kExpected / sizeof kExpected[0], count);
  for (size_t i = 0; i < count; ++i) {
    const Expected& e = kExpected[i];
    EXPECT_EQ(e.number, rows[i].number) << i;
    EXPECT_EQ(e.version, rows[i].version) << e.number;
    EXPECT_EQ(Name(e.name), Name(rows[i].name)) << e.number;
    const ZrClassIdentifier* id = ZrSystemClassIdentifier(e.number);
    // Stops the test on null, as the next lines dereference the identifier.
    ASSERT_NE(nullptr, id) << e.number;
    EXPECT_EQ(e.number, id->GetLocalClassId().number);
    EXPECT_EQ(e.version, id->GetLocalClassId().version) << e.number;
    // System classes belong to no schema, so their identifiers carry none.
    EXPECT_EQ(nullptr, id->GetSchema());
    // Compares addresses: the lookup must return the row inside the table itself, not a copy, and
    // must find it by number although the index differs after the first gap.
    EXPECT_EQ(&rows[i], ZrSystemClassRow(e.number));
  }
  EXPECT_EQ("ZrParameterSet", Name(ZrSystemClassRow(54)->name));
  EXPECT_EQ("ZrCluster", Name(ZrSystemClassRow(98)->name));
}

// Together with the rows of kExpected these numbers cover 0 to 100 without overlap; 100 is the
// first number past the last row. Each of the three lookups must answer null for a gap, not a
// neighbouring row.
TEST(SystemClassIds, NumbersLeftOutHaveNone) {
  const unsigned short leftOut[] = {11, 12, 13, 14, 43, 44, 55, 56, 57, 70, 80, 81, 82, 83, 84, 90, 91, 92, 100};
  for (unsigned short n : leftOut) {
    EXPECT_EQ(nullptr, ZrSystemClassIdentifier(n)) << n;
    EXPECT_EQ(nullptr, ZrSystemClassRow(n)) << n;
    EXPECT_EQ(nullptr, ZrKernelClassIdentifier(n)) << n;
  }
}

// These five are the rows with version 1 in kExpected. Each has a second identifier with the same
// number and version 0, while the ordinary lookup keeps giving version 1.
TEST(SystemClassIds, VersionZeroIdentifiersOfTheVersionedClasses) {
  for (unsigned short n : {2, 3, 8, 33, 48}) {
    const ZrClassIdentifier* zero = ZrSystemClassIdentifierV0(n);
    ASSERT_NE(nullptr, zero) << n;
    EXPECT_EQ(n, zero->GetLocalClassId().number);
    EXPECT_EQ(0, zero->GetLocalClassId().version);
    EXPECT_EQ(1, ZrSystemClassIdentifier(n)->GetLocalClassId().version);
    // The two identifiers differ in version, so they are matched with the comparison that ignores
    // it.
    EXPECT_TRUE(zero->EqualWithoutVersion(*ZrSystemClassIdentifier(n)));
  }
  // Null here does not mean an unknown number: 1 and 98 both have rows, but their ordinary
  // identifier already has version 0, so there is no separate one.
  EXPECT_EQ(nullptr, ZrSystemClassIdentifierV0(1));
  EXPECT_EQ(nullptr, ZrSystemClassIdentifierV0(98));
}

TEST(SystemClassIds, TheDictionarysKernelIdentifiersAreTheTables) {
  // Pointer equality, so both lookups must share one identifier object per number. For gaps in
  // this range, such as 70, both sides are null and the comparison still holds.
  for (unsigned short n = 55; n <= 99; ++n) EXPECT_EQ(ZrSystemClassIdentifier(n), ZrKernelClassIdentifier(n)) << n;
  // 54 has a row in the table, yet the dictionary's lookup answers null for it: its range begins
  // above 54.
  EXPECT_EQ(nullptr, ZrKernelClassIdentifier(54));
}

TEST(SystemClassIds, ClassesOwnIdentifiersAgreeWithTheTable) {
  // Pairs a class's static identifier, held by reference and so not copied, with the name its row
  // must have.
  struct Own {
    const ZrClassIdentifier& id;
    const char* name;
  };
  const Own classes[] = {
      {ZrObject::ClassIdentifier, "ZrObject"},
      {ZrMetaType::ClassIdentifier, "ZrMetaType"},
      {ZrMetaPersClass::ClassIdentifier, "ZrMetaPersClass"},
      {ZrMetaNonPersClass::ClassIdentifier, "ZrMetaNonPersClass"},
      {ZrMetaOnDemand::ClassIdentifier, "ZrMetaOnDemand"},
      {ZrMember::ClassIdentifier, "ZrMember"},
      {ZrClassMember::ClassIdentifier, "ZrClassMember"},
      {ZrMetaClass::ClassIdentifier, "ZrMetaClass"},
      {ZrMetaSet::ClassIdentifier, "ZrMetaSet"},
      {ZrMetaClassSet::ClassIdentifier, "ZrMetaClassSet"},
      {ZrMetaPersClassSet::ClassIdentifier, "ZrMetaPersClassSet"},
      {ZrMetaNonPersClassSet::ClassIdentifier, "ZrMetaNonPersClassSet"},
      {ZrMetaTypeSet::ClassIdentifier, "ZrMetaTypeSet"},
      {ZrMetaOnDemandSet::ClassIdentifier, "ZrMetaOnDemandSet"},
      {ZrMetaContainerSet::ClassIdentifier, "ZrMetaContainerSet"},
      {ZrMetaContainer::ClassIdentifier, "ZrMetaContainer"},
      {ZrInherit::ClassIdentifier, "ZrInherit"},
      {ZrPersClassMember::ClassIdentifier, "ZrPersClassMember"},
      {ZrNonPersClassMember::ClassIdentifier, "ZrNonPersClassMember"},
      {ZrTypeMember::ClassIdentifier, "ZrTypeMember"},
      {ZrOnDemandMember::ClassIdentifier, "ZrOnDemandMember"},
      {ZrContainerMember::ClassIdentifier, "ZrContainerMember"},
      {ZrIdxEntry::ClassIdentifier, "ZrIdxEntry"},
      {ZrIdxMemberEntry::ClassIdentifier, "ZrIdxMemberEntry"},
      {ZrIdxFulltextEntry::ClassIdentifier, "ZrIdxFulltextEntry"},
      {ZrIdxDesc::ClassIdentifier, "ZrIdxDesc"},
      {ZrIndexDesc::ClassIdentifier, "ZrIndexDesc"},
      {ZrIndexMP::ClassIdentifier, "ZrIndexMP"},
      {ZrIndexTypeMP::ClassIdentifier, "ZrIndexTypeMP"},
      {ZrIdxClassEntry::ClassIdentifier, "ZrIdxClassEntry"},
      {ZrIdxCompoundEntry::ClassIdentifier, "ZrIdxCompoundEntry"},
      {ZrIndexFulltextMP::ClassIdentifier, "ZrIndexFulltextMP"},
      {ZrIndexClassMP::ClassIdentifier, "ZrIndexClassMP"},
      {ZrIndexRefMP::ClassIdentifier, "ZrIndexRefMP"},
      {ZrMetaPersContainer::ClassIdentifier, "ZrMetaPersContainer"},
      {ZrMetaBasicType::ClassIdentifier, "ZrMetaBasicType"},
      {ZrPersContainerMember::ClassIdentifier, "ZrPersContainerMember"},
      {ZrClassIdCSet::ClassIdentifier, "ZrClassIdCSet"},
      {ZrClassNameAlias::ClassIdentifier, "ZrClassNameAlias"},
      {ZrParameterSet::ClassIdentifier, "ZrParameterSet"},
  };
  // The number comes from the class itself, so a wrong one is caught through the name: if
  // ZrIdxDesc carried 34 instead of 33, the lookup would find the row of ZrIndexDesc. A number
  // from a gap finds no row and ends the test at the null check.
  for (const Own& c : classes) {
    const ZrSystemClass* row = ZrSystemClassRow(c.id.GetLocalClassId().number);
    ASSERT_NE(nullptr, row) << c.name;
    EXPECT_EQ(std::string(c.name), Name(row->name));
    // The class must carry the current version, not the version-0 variant: ZrIdxDesc, for example,
    // has to say 1.
    EXPECT_EQ(row->version, c.id.GetLocalClassId().version) << c.name;
  }
}

}  // namespace
