// Return codes of on-demand references, object sets and class extents
// that no other table of the kernel holds.
#ifndef ZRSETCODES_H
#define ZRSETCODES_H

#include "zrdictcodes.h"
#include "zrmgrcodes.h"
#include "zrobjcodes.h"
#include "zrobjmgrcodes.h"
#include "zrsessioncodes.h"

#define ERR_ZR_ACTION_ABORTED (-2000)       // aborted through the callback hub, or the service stopped
#define ERR_ZR_NOT_SET_ELEMENT (-2018)      // the object is not the set's current element
#define ERR_ZR_NO_CURSOR (-2039)            // the bucket gave no cursor and no error
#define ZR_WARN_SOME_KEYS_FOUND 2026        // a lookup found some of its keys
#define ZR_WARN_COLLECTED_DEEP_DELETE 9003  // a collected delete with a depth other than flat

#endif
