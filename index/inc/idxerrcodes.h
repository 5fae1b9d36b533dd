// Return codes of the B+-tree engine: its own families (-13xx cache, -14xx
// duplicate lists, -15xx trees and nodes, -17xx space, -18xx entries) and
// the positive answers that steer the tree algorithms. They are mapped once,
// where they leave the index service.
#ifndef IDXERRCODES_H
#define IDXERRCODES_H

#include "zrerrcodes.h"

#define ERR_X_NOT_FOUND_ELEMENT (-510)  // generic layer: no element compares equal
#define ERR_X_BEGINNING (-511)          // generic layer: found by its beginning only
#define ERR_X_EQUAL_ELEMENT (-512)      // generic layer: an equal element is refused
#define ERR_X_EMPTY_NODE (-515)         // generic layer: an empty node met while descending
#define ERR_X_NODE_ROLE (-514)          // generic layer: a node neither inner nor leaf
#define ERR_X_NO_ROOM (-517)            // no room for another entry (MakeRoom)
#define ERR_X_NO_ACTION (-518)          // bulk update: the source answered neither insert nor delete
#define ERR_X_FOREIGN_SOURCE (-524)     // an inner node written from a source that is not a node of this layer
#define ERR_X_FOREIGN_PARAMETER (-525)  // a compare parameter of another kind
#define ERR_X_NO_INLINE_DATA (-519)     // the entry carries no inline data
#define ERR_X_POSITION (-523)           // position out of range
#define ERR_X_NO_MEMORY (-1001)          // out of memory
#define ERR_X_BUFFER_SHORT (-1004)       // a copy-out buffer is too small; the needed length is given back

#define ERR_X_DOUBLE_REGISTRATION (-1301)  // a node of the current stamp is registered under that block id
#define ERR_X_WRONG_NODE_KIND (-1302)      // the cached node is not of the asked class
#define ERR_X_NOT_REGISTERED (-1304)       // the node is not in the cache's table

#define ERR_X_NO_DUPLICATES (-1405)      // a second value for a tree without duplicates
#define ERR_X_BAD_DUP_NODE (-1406)       // bad duplicate list node or position

#define ERR_X_NOT_FOUND (-1501)          // key not found
#define ERR_X_KEY_PRESENT (-1502)        // key already present, or nothing to update
#define ERR_X_OTHER_TREE (-1506)         // the image belongs to another tree
#define ERR_X_NOT_IN_TREE (-1507)        // the node is not (or no longer) a node of this tree
#define ERR_X_RECORD_LOCKED (-1508)      // the node's record is locked (block file -314)
#define ERR_X_NODE_FULL (-1509)          // the node is full or over its size
#define ERR_X_UNDERFLOW (-1510)          // below a quarter of the node size, or a root with one child
#define ERR_X_READ_RANGE (-1511)         // entry position out of range on read
#define ERR_X_EQUAL_VALUE (-1512)        // an equal value where equal values are not admitted
#define ERR_X_DAMAGED (-1513)            // the node's record (or a dictionary or header record) is damaged

#define ERR_X_KEY_TOO_LONG (-1601)       // a key longer than the tree's key length
#define ERR_X_DATA_TOO_LONG (-1602)      // a data value longer than the data length, or a data length unusable

#define ERR_X_NAME_EXISTS (-1703)        // a tree of that name is in the dictionary
#define ERR_X_NO_LIST (-1707)            // stepping a duplicate cursor that has no list or tree
#define ERR_X_FILE_ACCESS (-1708)        // the index file refuses the write (-305)
#define ERR_X_FILE_LOCKED (-1709)        // a dictionary or header record is locked (-314)
#define ERR_X_CREATE_FAILED (-1711)      // the tree could not be created (-314, -312)
#define ERR_X_BAD_RECORD (-1712)         // a dictionary or header record is not the one addressed
#define ERR_X_DICTIONARY_FULL (-1713)    // the dictionary holds 0xFFFF entries
#define ERR_X_LIST_TO_TREE (-1714)       // internal: the list must become a tree first

#define ERR_X_RECOUNT (-1701)           // the tree's counts await a recount
#define ERR_X_TREE_NUMBER (-1702)       // no such tree number, or the tree is not open
#define ERR_X_NO_FILE (-1707)           // no index file open, or the file belongs to another transaction context
#define ERR_X_CHECK_COUNTS (-1814)      // the tree check disagrees with the statistics
#define ERR_X_NO_OPEN_TREE (-5105)      // the tree number has no open tree
#define X_ALREADY_OPEN 1003             // the tree is open already; its tree number is given back
#define ERR_X_NO_SPACE (-1706)           // the index file has no room for a new node

#define ERR_X_NO_POINTER (-1801)         // the entry carries no pointer
#define ERR_X_BLOCK_ZERO (-1802)         // block id 0 for a node
#define ERR_X_NO_KEY (-1803)             // entry 0 of an inner node holds no key
#define ERR_X_NO_STACK_ENTRY (-1804)     // no current, next or previous stack entry
#define ERR_X_STACK_ENTRY (-1805)        // a stack entry not of the stack, or an index of 100 or more

#define ERR_X_NO_VALUE (-2099)           // removal from a duplicate tree without a value

// Positive answers and cursor states.
#define X_MORE_NEEDED 1002                // the caller's array is short; the needed count is given back
#define X_VALUE_BEFORE_FIRST 1401        // duplicate cursor before the first value
#define X_VALUE_AFTER_LAST 1402          // duplicate cursor after the last value
#define X_WRITE_LEAF_DATA 1403           // the leaf data changed: rewrite (length 0: delete the key)
#define X_NOTHING_REMOVED 1404           // no value to remove
#define X_DICTIONARY_WARNING 1701        // the block file warned on a dictionary or header write (313)
#define X_ONE_LEFT 1802                  // bulk update: one element left in the root leaf
#define X_BEFORE_FIRST 1501              // cursor before the first entry
#define X_AFTER_LAST 1502                // cursor after the last entry
#define X_NODE_EMPTIED 1504              // a node became empty (merged away)
#define X_NODE_SPLIT 1505                // a node split; a separator goes up
#define X_NODE_BALANCED 1506             // siblings were balanced; the separator was rewritten
#define X_NO_KEY 1803                    // warning: entry 0 of an inner node holds no key

// The code of the corrupted-record event raised for a damaged node.
#define X_CORRUPTED_RECORD_EVENT (-2611)

#endif
