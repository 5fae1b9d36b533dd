// The canonical sizes table and the padding rule: the sizes are those of the
// canonical classes and container structures, as the factory table holds them.
#include "zrcanon.h"

#include "zrcanonobj.h"

const ZrCanonicSizes& ZrCanonicTable() { return ZrCanonicFactories().sizes; }

int CanonicPadding(int n) { return (n & 7) != 0 ? 8 - (n & 7) : 0; }
