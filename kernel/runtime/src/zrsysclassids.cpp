// The kernel's system class table and the static identifiers built from it
// once, on first use.
#include "zrsysclassids.h"

#include <vector>

#include "zrobject.h"

namespace {

// Each row gives number, version and name. Rows ascend by number but the numbers have gaps, so a
// row's position is not its number: class 15 sits at position 11. Look rows up through RowIndex,
// not by subscript. Row 53 has a null name, which a reader of the table must expect.
const ZrSystemClass kSystemClasses[] = {
    {0, 0, "ZrObject"},
    {1, 0, "ZrMetaType"},
    {2, 1, "ZrMetaPersClass"},
    {3, 1, "ZrMetaNonPersClass"},
    {4, 0, "ZrMetaOnDemand"},
    {5, 0, "ZrMetaClassCSetIndirect"},
    {6, 0, "ZrMember"},
    {7, 0, "ZrClassMember"},
    {8, 1, "ZrMetaClass"},
    {9, 0, "ZrMetaSet"},
    {10, 0, "ZrMetaClassSet"},
    {15, 0, "ZrMetaPersClassSet"},
    {16, 0, "ZrMetaNonPersClassSet"},
    {17, 0, "ZrMetaTypeSet"},
    {18, 0, "ZrMetaOnDemandSet"},
    {19, 0, "ZrMetaContainerSet"},
    {20, 0, "ZrMetaContainer"},
    {21, 0, "ZrInherit"},
    {22, 0, "ZrInheritCSetIndirect"},
    {23, 0, "ZrMemberCSetIndirect"},
    {24, 0, "ZrMemberParamCSetIndirect"},
    {25, 0, "ZrPersClassMember"},
    {26, 0, "ZrNonPersClassMember"},
    {27, 0, "ZrTypeMember"},
    {28, 0, "ZrOnDemandMember"},
    {29, 0, "ZrContainerMember"},
    {30, 0, "ZrIdxEntry"},
    {31, 0, "ZrIdxMemberEntry"},
    {32, 0, "ZrIdxFulltextEntry"},
    {33, 1, "ZrIdxDesc"},
    {34, 0, "ZrIndexDesc"},
    {35, 0, "ZrIndexMP"},
    {36, 0, "ZrIndexTypeMP"},
    {37, 0, "ZrIdxEntryCSetIndirect"},
    {38, 0, "ZrIndexDescCSetIndirect"},
    {39, 0, "ZrIndexMPCSetIndirect"},
    {40, 0, "ZrIdxClassEntry"},
    {41, 0, "ZrIdxCompoundEntry"},
    {42, 0, "ZrIndexFulltextMP"},
    {45, 0, "ZrIndexClassMP"},
    {46, 0, "ZrIndexCompoundMP"},
    {47, 0, "ZrIndexRefMP"},
    {48, 1, "ZrMetaPersContainer"},
    {49, 0, "ZrMetaBasicType"},
    {50, 0, "ZrPersContainerMember"},
    {51, 0, "ZrClassIdCSet"},
    {52, 0, "ZrClassNameAlias"},
    {53, 0, nullptr},
    {54, 0, "ZrParameterSet"},
    {58, 0, "ZrPersistentWorkspaceIndirectCSet"},
    {59, 0, "ZrPersistentWorkspaceAllSet"},
    {60, 0, "ZrPersistentWorkspace"},
    {61, 0, "ZrDeletedPropertyAllSet"},
    {62, 0, "ZrDeletedProperty"},
    {63, 0, "ZrCheckOutPropertyAllSet"},
    {64, 0, "ZrCheckOutProperty"},
    {65, 0, "ZrPersistentLockAllSet"},
    {66, 0, "ZrPersistentLock"},
    {67, 0, "ZrPersistentPropertyOnDemandLSet"},
    {68, 0, "ZrPersistentPropertyOnDemand"},
    {69, 0, "ZrPersistentProperty"},
    {71, 0, "ZrGroupOnDemandCSet"},
    {72, 0, "ZrGroupOnDemand"},
    {73, 0, "ZrGroup"},
    {74, 0, "ZrIndividualIndirectCSet"},
    {75, 0, "ZrIndividual"},
    {76, 0, "ZrUserAllSet"},
    {77, 0, "ZrUserOnDemandCSet"},
    {78, 0, "ZrUserOnDemand"},
    {79, 0, "ZrUser"},
    {85, 0, "ZrAttributeRight"},
    {86, 0, "ZrClassRight"},
    {87, 0, "ZrRightOnDemandCSet"},
    {88, 0, "ZrRightOnDemand"},
    {89, 0, "ZrRight"},
    {93, 0, "ZrOLEStorage"},
    {94, 0, "ZrOLEStorageAllSet"},
    {95, 0, "ZrStorage"},
    {96, 0, "ZrClusterOnDemandLSet"},
    {97, 0, "ZrClusterOnDemand"},
    {98, 0, "ZrCluster"},
    {99, 0, "ZrPersistentFootPrint"},
};

const size_t kSystemClassCount = sizeof kSystemClasses / sizeof kSystemClasses[0];
// This must be the highest number in the table. It sizes Index::row and bounds the lookups, so a
// row with a larger number would be written past the end of that array.
const unsigned short kLastSystemClass = 99;
// These are the numbers whose rows above carry version 1; they can also be asked for with version
// 0.
const unsigned short kVersionZeroAlso[] = {2, 3, 8, 33, 48};

// Index of each number's row; -1 for a number left out.
struct Index {
  int row[kLastSystemClass + 1];
  // The -1 fill has to come first, since the second loop touches just the numbers that have a row.
  // After it row[15] is 11 and row[12] is still -1.
  Index() {
    for (int& r : row) r = -1;
    for (size_t i = 0; i < kSystemClassCount; ++i) row[kSystemClasses[i].number] = static_cast<int>(i);
  }
};

// A function-local static is built on the first call, and C++ makes concurrent first calls wait
// for it. Callers in other static initializers therefore get a complete index too.
const Index& RowIndex() {
  static const Index index;
  return index;
}

// Element i belongs to row i of kSystemClasses, so one row index serves both. The vector is const
// once built, so pointers to its elements stay valid for callers to keep.
const std::vector<ZrClassIdentifier>& Identifiers() {
  static const std::vector<ZrClassIdentifier> identifiers = [] {
    std::vector<ZrClassIdentifier> made;
    made.reserve(kSystemClassCount);
    for (const ZrSystemClass& c : kSystemClasses) made.emplace_back(c.version, c.number, nullptr);
    return made;
  }();
  return identifiers;
}

// Built in the order of kVersionZeroAlso, because ZrSystemClassIdentifierV0 uses one subscript for
// both.
const std::vector<ZrClassIdentifier>& VersionZeroIdentifiers() {
  static const std::vector<ZrClassIdentifier> identifiers = [] {
    std::vector<ZrClassIdentifier> made;
    for (unsigned short n : kVersionZeroAlso) made.emplace_back(0, n, nullptr);
    return made;
  }();
  return identifiers;
}

}  // namespace

const ZrSystemClass* ZrSystemClassTable(size_t& count) {
  count = kSystemClassCount;
  return kSystemClasses;
}

// The range test must come before the subscript. Number 12 passes it but finds -1 and gives null,
// as does 100, which fails the range test.
const ZrSystemClass* ZrSystemClassRow(unsigned short number) {
  if (number > kLastSystemClass || RowIndex().row[number] < 0) return nullptr;
  return &kSystemClasses[RowIndex().row[number]];
}

const ZrClassIdentifier* ZrSystemClassIdentifier(unsigned short number) {
  if (number > kLastSystemClass || RowIndex().row[number] < 0) return nullptr;
  return &Identifiers()[RowIndex().row[number]];
}

// Null also comes back for a class whose normal row already has version 0, such as 0;
// ZrSystemClassIdentifier answers for those.
const ZrClassIdentifier* ZrSystemClassIdentifierV0(unsigned short number) {
  for (size_t i = 0; i < sizeof kVersionZeroAlso / sizeof kVersionZeroAlso[0]; ++i) {
    if (kVersionZeroAlso[i] == number) return &VersionZeroIdentifiers()[i];
  }
  return nullptr;
}
