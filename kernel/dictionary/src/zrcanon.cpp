// The canonical sizes table and the padding rule.
#include "zrcanon.h"

namespace {

// The canonical structures hold a pointer where the 32-bit build's held a 4-byte
// one: each size grows by 4 per pointer and is rounded to 8.
const ZrCanonicSizes kSizes = {
    96,   // on-demand reference: reference, database number, two resource handles, flags
    104,  // persistent object set
    120,  // on-demand set
    120,  // array set
    120,  // list set
    120,  // hash set
    48,   // list structure
    72,   // tree structure
    48,   // array structure
};

}  // namespace

const ZrCanonicSizes& ZrCanonicTable() { return kSizes; }

int CanonicPadding(int n) { return (n & 7) != 0 ? 8 - (n & 7) : 0; }
