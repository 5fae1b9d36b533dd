// Return codes of index services, index descriptions and the database's
// index description list. The texts are in the one catalog behind ZrError.
#ifndef ZRIDXCODES_H
#define ZRIDXCODES_H

#include "zrdictcodes.h"
#include "zrerrcodes.h"
#include "zrsessioncodes.h"

// Index descriptions
#define ERR_ZR_OLDER_DATABASE (-2038)        // the database's file format is too old (or a list of version 0)
#define ERR_ZR_INDEX_KEY_TOO_LONG (-2062)    // the key exceeds the service's maximum key length
#define ERR_ZR_INDEX_DESC_PROBLEM (-2089)    // a member entry yielding a compound path, or entries nested in themselves
#define ERR_ZR_MEMBER_NOT_FOUND (-2105)      // the indexed member does not exist
#define ERR_ZR_NEWER_FORMAT (-2601)          // a stored form of a newer format version

// Index services
#define ERR_ZR_INDEX_SPEC_INVALID (-5103)    // an open-index handle is invalid (multi-valued compound)
#define ERR_ZR_INDEX_NOT_OPEN (-5105)        // the index is not open
#define ERR_ZR_SERVICE_IN_LIST (-5108)       // the index service is already in the list of services
#define ERR_ZR_SERVICE_NOT_LOADED (-5109)    // the index service could not be loaded
#define ERR_ZR_SERVICE_NOT_UNLOADED (-5110)  // the index service could not be unloaded
#define ERR_ZR_OPEN_CONTEXT_INVALID (-5112)  // the index open context is invalid

// Index states
#define ERR_ZR_INDEX_STATE_UNKNOWN (-5130)   // a state change to a value that is no state
#define ERR_ZR_EXPLICIT_INDEX_TWICE (-5131)  // two explicit indexes of different names over one member
#define ERR_ZR_INDEX_INCOMPLETE (-5132)      // the index is not complete (or its state is unknown)
#define ERR_ZR_INDEX_STATE_CHANGE (-5133)    // the state change is not allowed

#endif
