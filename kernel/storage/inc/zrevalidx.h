// The search condition an index service evaluates for the query
// optimiser's estimate (`EvaluateIndex`): the one record that the bucket,
// the query optimiser and every index service share.
#ifndef ZREVALIDX_H
#define ZREVALIDX_H

#include <cstdint>

class ZrIdxBounds;

// Fields in this order: the basic type id of the search value, the bound
// flags (operator bits, in and out), the value, the comparison operator
// (the value's format for the type manager), the length (element count)
// and the bounds record that receives the scan bounds (not owned).
class ZrEvalIndexSpec {
 public:
  ZrEvalIndexSpec() = default;
  ZrEvalIndexSpec(char type, uint16_t flags, const void* value, uint8_t op, uint32_t length, ZrIdxBounds* bounds)
      : type(type), flags(flags), value(value), op(op), length(length), bounds(bounds) {}

  char type = 0;
  uint16_t flags = 0;
  const void* value = nullptr;
  uint8_t op = 0;
  uint32_t length = 0;
  ZrIdxBounds* bounds = nullptr;
};

#endif
