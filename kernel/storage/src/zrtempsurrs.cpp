// The first temporary surrogate, computed once by stepping down from 0 in
// steps the surrogate arithmetic takes.
#include "zrtempsurrs.h"

const ZrObjId& StartOfTempSurrs() {
  static const ZrObjId first = [] {
    ZrObjId value;
    for (int32_t left = 0x100000; left > 0;) {
      short step = static_cast<short>(left > 32000 ? 32000 : left);
      value += static_cast<short>(-step);
      left -= step;
    }
    return value;
  }();
  return first;
}
