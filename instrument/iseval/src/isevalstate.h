// The process-wide evaluation record behind the natives.
#ifndef ISEVAL_ISEVALSTATE_H
#define ISEVAL_ISEVALSTATE_H

#include "isevaldata.h"

// The current record, or null before the first initIe and after release.
IsevalData* IsevalCurrentRecord();

#endif
