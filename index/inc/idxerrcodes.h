// Return codes of the B+-tree engine: its own families (-13xx cache, -14xx
// duplicate lists, -15xx trees and nodes, -17xx space, -18xx entries) and
// the positive answers that steer the tree algorithms. They are mapped once,
// where they leave the index service.
#ifndef IDXERRCODES_H
#define IDXERRCODES_H

#include "zrerrcodes.h"

#define ERR_X_NO_ROOM (-517)            // no room for another entry (MakeRoom)
#define ERR_X_NO_INLINE_DATA (-519)     // the entry carries no inline data
#define ERR_X_POSITION (-523)           // position out of range
#define ERR_X_NO_MEMORY (-1001)          // out of memory
#define ERR_X_BUFFER_SHORT (-1004)       // a copy-out buffer is too small; the needed length is given back

#define ERR_X_DOUBLE_REGISTRATION (-1301)  // a node of the current stamp is registered under that block id
#define ERR_X_WRONG_NODE_KIND (-1302)      // the cached node is not of the asked class
#define ERR_X_NOT_REGISTERED (-1304)       // the node is not in the cache's table

#define ERR_X_BAD_DUP_NODE (-1406)       // bad duplicate list node or position

#define ERR_X_NOT_FOUND (-1501)          // key not found
#define ERR_X_KEY_PRESENT (-1502)        // key already present, or nothing to update
#define ERR_X_OTHER_TREE (-1506)         // the image belongs to another tree
#define ERR_X_NOT_IN_TREE (-1507)        // the node is not (or no longer) a node of this tree
#define ERR_X_RECORD_LOCKED (-1508)      // the node's record is locked (block file -314)
#define ERR_X_NODE_FULL (-1509)          // the node is full or over its size
#define ERR_X_UNDERFLOW (-1510)          // below a quarter of the node size, or a root with one child
#define ERR_X_READ_RANGE (-1511)         // entry position out of range on read
#define ERR_X_DAMAGED (-1513)            // the node's record is damaged

#define ERR_X_NO_SPACE (-1706)           // the index file has no room for a new node

#define ERR_X_NO_POINTER (-1801)         // the entry carries no pointer
#define ERR_X_NO_KEY (-1803)             // entry 0 of an inner node holds no key

// Positive answers and cursor states.
#define X_BEFORE_FIRST 1501              // cursor before the first entry
#define X_AFTER_LAST 1502                // cursor after the last entry
#define X_NODE_EMPTIED 1504              // a node became empty (merged away)
#define X_NODE_SPLIT 1505                // a node split; a separator goes up
#define X_NODE_BALANCED 1506             // siblings were balanced; the separator was rewritten
#define X_NO_KEY 1803                    // warning: entry 0 of an inner node holds no key

// The code of the corrupted-record event raised for a damaged node.
#define X_CORRUPTED_RECORD_EVENT (-2611)

#endif
