// Return codes of the object layer: its transaction rules, the lock and
// watch words of sets and the link count of objects.
#ifndef ZROBJCODES_H
#define ZROBJCODES_H

#define ERR_ZR_NOT_PERSISTENT (-2001)        // the class of the record is not persistent
#define ERR_ZR_OBJECT_NOT_ASSIGNED (-2012)   // object or target not assigned to a base
#define ERR_ZR_ALREADY_ASSIGNED (-2013)      // the object is assigned already
#define ERR_ZR_VERSION_MISMATCH (-2021)      // the record's class version cannot be converted
#define ERR_ZR_CLASS_MISMATCH (-2027)        // the record holds another class than expected
#define ERR_ZR_BASE_MISSING (-2031)          // base missing or not open
#define ERR_ZR_OPTIMISTIC_CONFLICT (-2043)   // modified in the meantime (optimistic transaction)
#define ERR_ZR_NO_EXTENT_ENTRY (-2099)       // an entry of a resource's extent table holds no extent
#define ERR_ZR_SET_ALREADY_LOCKED (-2048)    // the set holds this lock mode and depth already
#define ERR_ZR_SET_ALREADY_WATCHED (-2049)   // the set is watched with this mode and depth already
#define ERR_ZR_NO_SPACE_ENTRY (-2050)        // the object has no object-space entry, or it names no class
#define ERR_ZR_CHECK_OUT_NOT_RUNNING (-2409)  // no check-out runs in the workspace
#define ERR_ZR_CHECK_OUT_IN_TRANSACTION (-2411)  // check-in or check-out inside a transaction
#define ERR_ZR_OBJECT_CHECKED_OUT (-2412)    // the object is checked out
#define ERR_ZR_WORKSPACE_NOT_OPEN (-2413)    // the workspace is not open
#define ERR_ZR_NOT_IN_WORKSPACE (-2414)      // the object is not assigned to a workspace
#define ERR_ZR_NOT_USER_CLASS (-2415)        // the object is not of a user class
#define ERR_ZR_NO_TRIGGER_TRANSACTION (-2509)  // a watch note's trigger carries no transaction
#define ERR_ZR_NOT_IN_CONTEXT (-2993)        // the call is not allowed in this context
#define ERR_ZR_LINK_COUNT_MAX (-2994)        // the link count is at 0x7fff
#define ERR_ZR_TRANSACTION_RUNNING (-4001)   // properties changed while a level is open
#define ERR_ZR_RESOURCE_REGISTERED (-4003)   // the base has a resource in the transaction already
#define ERR_ZR_NO_RESOURCE (-4004)           // no transaction resource for the base
#define ERR_ZR_WRONG_LEVEL (-4005)           // a resource reports another level than the transaction
#define ERR_ZR_NOT_ASSIGNED_TRANSACTION (-4006)  // the transaction is not assigned to the base
#define ERR_ZR_NOT_CURRENT (-4007)           // the transaction is not the current one
// An object, reference or set belongs to another transaction than the one
// working with it.
#define ERR_ZR_OTHER_TRANSACTION (-4008)
#define ERR_ZR_WRONG_BEHAVIOUR (-4009)       // other transaction behaviour than given to InitZARN
#define ERR_ZR_LEVEL_ZERO (-4011)            // commit, abort or checkpoint at level 0
#define ERR_ZR_BATCH_NOT_SUPPORTED (-4012)   // explicit lock or watch refused by a batch resource
#define ERR_ZR_NESTED_NOT_SUPPORTED (-4013)  // nested begin of a batch transaction
#define ERR_ZR_VALIDATOR_REJECTED (-4018)    // the validator rejected the commit
#define ERR_ZR_MULTI_BASE (-4019)            // stamp of a transaction over several bases
#define ERR_ZR_NO_STAMP (-4020)              // the stamp was never fetched

// Warnings.
#define WRN_ZR_SHADOW_WRITE_THROUGH 4001     // a shadow resource writes through its queue
#define WRN_ZR_HOOK_SKIP 4103                // a Pre hook skips the operation
#define WRN_ZR_STORED_FLAT 9000              // a deferred store of another depth is done flat
#define WRN_ZR_CHECKPOINTED 9002             // the level reached its checkpoint count
#define WRN_ZR_DELETED_FLAT 9003             // a deferred delete of another depth is done flat

#endif
