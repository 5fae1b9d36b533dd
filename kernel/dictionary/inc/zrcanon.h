// The canonical table's sizes: the in-memory sizes of the canonical
// instances that stand for objects of classes without compiled layout (on-
// demand references, the set kinds, the container structures), used by the
// offset computation of generic classes, and the padding rule of canonical
// data blocks. The sizes are those of this build's canonical classes and
// structures (each rounded up to 8), taken from the canonical factory table.
#ifndef ZRCANON_H
#define ZRCANON_H

#include <cstdint>

struct ZrCanonicSizes {
  int32_t onDemand;
  int32_t objectSet;
  int32_t onDemandSet;
  int32_t arraySet;
  int32_t listSet;
  int32_t hashSet;
  int32_t persContainer;
  int32_t list;
  int32_t tree;
  int32_t array;
};

// The process-wide table.
const ZrCanonicSizes& ZrCanonicTable();

// 8 minus the low three bits of n when they are not all 0, else 0.
int CanonicPadding(int n);

#endif
