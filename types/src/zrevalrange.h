// What the eval-and-bound routines share beyond RangeMeasure and
// RecordScanBounds: whether a range brings both key images, and the
// selectivity of a measure over a range.
#ifndef ZREVALRANGE_H
#define ZREVALRANGE_H

#include <cstdint>

#include "zridxbounds.h"

// True when the range holds a lower and an upper image of at least `width`
// bytes each.
bool ZrRangeHolds(const ZrIdxBounds* range, uint32_t width);

// measure / (span + 1) as a float within the float range. For floating
// values a NaN or infinite span counts as the largest finite double and a
// non-zero measure gives at least 2^-23.
float ZrSelectivity(double measure, double span, bool floating);

#endif
