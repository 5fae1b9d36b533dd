// Return codes of the object descriptors and the object manager: access
// and lock conflicts, locks and watches that are not held, missing
// descriptors and client entries, the per-client count limit, and the
// warnings of a lock or watch held already and of a new descriptor.
#ifndef ZROBJMGRCODES_H
#define ZROBJMGRCODES_H

#define ERR_ZR_DESC_ACCESS_CONFLICT (-2040)  // an access or EXCLUSIVE lock conflicts with other clients or locks
#define ERR_ZR_DESC_LOCK_CONFLICT (-2041)    // a lock conflicts with a lock of another owner or user
#define ERR_ZR_DESC_NOT_LOCKED (-2045)       // the lock to release is not held
#define ERR_ZR_DESC_NOT_WATCHED (-2046)      // the watch to release is not held
#define ERR_ZR_DESC_UPDATE_WATCH (-2047)     // an UPDATE watch in an optimistic transaction
#define ERR_ZR_NO_DESCRIPTOR (-2050)         // no descriptor for the reference
#define ERR_ZR_NO_CLIENT_ENTRY (-2051)       // the resource is no client of the object
#define ERR_ZR_DESC_LISTED (-2052)           // the descriptor is listed already
#define ERR_ZR_DESC_COUNT_LIMIT (-2058)      // a client's lock or watch count is at 0xffff
#define ERR_ZR_NO_RIGHT (-2310)              // the client lacks the right for the access

#define WRN_ZR_HAD_REFERENCES 2              // the client already had references
#define WRN_ZR_ALREADY_HELD 2000             // lock or watch already held, not counted
#define WRN_ZR_HELD_AGAIN 2001               // lock or watch held again and counted
#define WRN_ZR_NEW_DESCRIPTOR 2701           // a new object description was created

#endif
