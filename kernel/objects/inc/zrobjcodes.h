// Return codes of the object layer's transaction rules.
#ifndef ZROBJCODES_H
#define ZROBJCODES_H

// An object, reference or set belongs to another transaction than the one
// working with it.
#define ERR_ZR_OTHER_TRANSACTION (-4008)

#endif
