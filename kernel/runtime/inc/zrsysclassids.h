// The system class identifiers of the kernel's own persistent and meta
// classes (numbers 0 to 99): one row per number the kernel defines, its
// version and its class name, with one static identifier per row. The
// numbers left out have no identifier.
#ifndef ZRSYSCLASSIDS_H
#define ZRSYSCLASSIDS_H

#include <cstddef>
#include <cstdint>

class ZrClassIdentifier;

struct ZrSystemClass {
  uint16_t number;
  uint16_t version;
  const char* name;  // a further internal class of the dictionary has none
};

// The rows in number order.
const ZrSystemClass* ZrSystemClassTable(size_t& count);
// The row of that number; null for a number the kernel leaves out.
const ZrSystemClass* ZrSystemClassRow(unsigned short number);
// The static identifier of that number (the row's version); null for a
// number the kernel leaves out.
const ZrClassIdentifier* ZrSystemClassIdentifier(unsigned short number);
// The version-0 identifiers that are also built for 2, 3, 8, 33 and 48;
// null for other numbers.
const ZrClassIdentifier* ZrSystemClassIdentifierV0(unsigned short number);

#endif
