// Schema comparison: the answers and change-flag bits with which a stored
// description is compared with a candidate of the same type name, the
// comparisons of index descriptions (which take no flag word) and the
// update-log work for a base class that a persistent class gained or lost.
// The comparisons of types, members and base entries are their virtual
// SameDescription operations.
#ifndef ZRSAMEDESC_H
#define ZRSAMEDESC_H

#include <cstdint>

class ZrClassDict;
class ZrIdxDesc;
class ZrIdxEntry;
class ZrIndexDesc;
class ZrMetaClass;

// Results of a comparison.
const int ZR_SAME_DESC = 2021;       // the same description
const int ZR_CHANGED_DESC = 2020;    // the same class, a changed description
const int ZR_DIFFERENT_DESC = 2019;  // a different class

// Change-flag bits (comparisons only OR them in).
const unsigned short ZR_CHG_COMPATIBLE = 0x0001;  // stored form of objects unchanged
const unsigned short ZR_CHG_LAYOUT = 0x0002;      // stored form of objects changes
const unsigned short ZR_CHG_INDEX = 0x0004;       // index or extent work to do
const unsigned short ZR_CHG_ADDED = 0x0008;       // set by the add operation
const unsigned short ZR_CHG_HIERARCHY = 0x0010;   // a base was added or removed
const unsigned short ZR_CHG_BASE = 0x0020;        // a base entry names another class

// Class attribute bit of a stored persistent class whose hierarchy changed:
// its derived lists are rebuilt.
const uint16_t ZR_CLASS_DERIVED_REBUILD = 0x0100;
// Type attribute bit: the description changed in this modification (its
// high byte holds the change flags).
const uint16_t ZR_DESC_CHANGED = 0x4000;

// Index descriptions: kind or index name differs 2019, else the
// definitions' answer.
int ZrSameIndexDesc(ZrIndexDesc* stored, ZrIndexDesc* candidate);
// Definitions: kind 2019, class name 2020, index name 2019, service 2020
// (the default service and an empty name are one), then the first entries
// (2020 when either has none).
int ZrSameIdxDesc(ZrIdxDesc* stored, ZrIdxDesc* candidate);
// Entries of every kind: 2021 or 2020.
int ZrSameIdxEntry(ZrIdxEntry* stored, ZrIdxEntry* candidate);

// Logs the rebuild of the extent and of every index of `base` and of its
// own bases for `cls`, unless base is not persistent or cls still derives
// from it; always 0.
int LogBaseClassUpdates(ZrClassDict* dict, ZrMetaClass* cls, ZrMetaClass* base);

#endif
