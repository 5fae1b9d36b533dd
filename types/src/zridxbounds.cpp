// The one operation of the index range bounds that the type library
// defines: the bounds own their key images and free them when they go.
#include "zridxbounds.h"

#include "zrport.h"

ZrIdxBounds::~ZrIdxBounds() {
  zrport::Free(lower);
  zrport::Free(upper);
}
