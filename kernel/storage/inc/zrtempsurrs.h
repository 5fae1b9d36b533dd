// The first temporary surrogate: the top 0x100000 values of the 48-bit
// surrogate space belong to objects not stored yet.
#ifndef ZRTEMPSURRS_H
#define ZRTEMPSURRS_H

#include "zrobjid.h"

// 2^48 - 0x100000, the same object for the whole process.
const ZrObjId& StartOfTempSurrs();

#endif
