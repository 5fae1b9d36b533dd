// Return codes of the foundation, by family. 0 is success, 1 to 999 a count,
// listed positive codes warnings, negative codes errors. The texts of all
// codes are in the one catalog behind ZrError.
#ifndef ZRERRCODES_H
#define ZRERRCODES_H

// Containers, arrays and lists
#define ERR_ZR_ARRAY_FULL (-501)            // array full, or memory ran out
#define ERR_ZR_NOT_FOUND (-502)            // index out of range, key or item not found
#define ERR_ZR_ARRAY_ELEMENT_SIZE (-503)    // element size 0
#define ERR_ZR_ARRAY_KIND (-506)            // copy from an array of another kind
#define ERR_ZR_ARRAY_MERGE (-507)           // merging arrays is not provided
#define ERR_ZR_ARRAY_DUPLICATE (-508)       // an equal element exists, duplicates refused
#define ERR_ZR_CONTAINER_NOT_FOUND (-510)   // no element of the container compares equal
#define ERR_ZR_CONTAINER_NO_ENTRY (-511)    // not found (a second form some lists give)
#define ERR_ZR_CONTAINER_DUPLICATE (-512)   // an equal element is in the container, refused
#define ERR_ZR_ITERATOR_STALE (-513)        // the container changed under the iterator
#define ERR_ZR_ELEMENT_NO_DATA (-519)       // the element has no data part
#define ERR_ZR_ITERATOR_UNBOUND (-520)      // iterator status: no container
#define ERR_ZR_ITERATOR_BEFORE_FIRST (-521) // iterator status: before the first entry
#define ERR_ZR_ITERATOR_BEHIND_LAST (-522)  // iterator status: behind the last entry
#define ERR_ZR_ITERATOR_CHANGED (-523)      // iterator status: the container changed since

// General call and state errors
#define ERR_ZR_OUT_OF_MEMORY (-2030)        // the system ran out of memory
#define ERR_ZR_INVALID_PARAMETER (-2002)    // a parameter is not valid
#define ERR_ZR_NOT_ALLOWED (-2005)          // at the end of a set; a change the call did not allow
#define ERR_ZR_SET_RAM_LIMIT (-2016)        // a set or buffer lacks the room asked for
#define ERR_ZR_INDEX_VALUE_NOT_FOUND (-2026)  // no entry of that name or key
#define ERR_ZR_UNIQUE_KEY (-2028)           // the key exists and duplicates are refused
#define ERR_ZR_WRONG_CLASS (-2037)          // a value of the wrong kind for the request
#define ERR_ZR_CS_TIMEOUT (-2057)           // a wait timed out
#define ERR_ZR_THREAD_RESOURCE (-2098)      // no thread (or other system resource) could be had
#define ERR_ZR_INTERNAL (-2099)             // an internal error (state lost on the way)
#define ERR_ZR_CALL_ORDER (-2997)           // a call out of its order (end without begin)
#define ERR_ZR_ILLEGAL_CALL (-2998)         // a call on an object that is not its own
#define ERR_ZR_NOT_IMPLEMENTED (-2999)      // operation not available

// Kernel runtime and sessions
#define ERR_ZR_DATABASE_ALREADY_OPEN (-2007)  // the database is already open
#define ERR_ZR_NOT_CONNECTED (-2010)        // no connection to the server is established
#define ERR_ZR_NO_PERMISSION (-2032)        // the access is not permitted (a second reservation)
#define ERR_ZR_NOT_REGISTERED (-2046)       // no watch registration matched
#define ERR_ZR_ENTRY_EXISTS (-2052)         // the entry already exists
#define ERR_ZR_CALLBACK_NOT_REGISTRABLE (-2059)  // the callback must not be registered
#define ERR_ZR_NO_CALLBACK (-2061)          // the watch names no callback object
#define ERR_ZR_NOT_INITIALISED (-2063)      // InitZARN() was not called
#define ERR_ZR_WORKSPACE_PARENT_MISMATCH (-2403)  // workspace and parent database do not match
#define ERR_ZR_PROTOCOL_VERSION (-2509)     // mismatch in the communication protocol version
#define ERR_ZR_IS_MASTER_DICT (-2801)       // the database is a master dictionary
#define ERR_ZR_DISCONTINUED (-2996)         // the method is discontinued
#define ERR_ZR_DICT_WITHOUT_FACTORIES (-7002)  // the dictionary is open without factories

// Time, queries and member accessors
#define ERR_ZR_NO_COMPARE_FUNCTION (-2106)  // no compare function is set
#define ERR_ZR_NO_TIMEZONE (-2171)          // the system gives no time-zone offset
#define WARN_ZR_NOT_COMPARABLE 2101         // the data did not suffice to compare or hash

// Communication and server
#define ERR_ZR_CS_INVALID_PARAMETER (-2530)  // a null or empty argument

// Configuration files
#define ERR_ZR_CONFIG_KEY_MISSING (-2751)   // key absent from the configuration
#define ERR_ZR_CONFIG_WRONG_TYPE (-2752)    // the value is not of the type asked for
#define ERR_ZR_CONFIG_CANNOT_OPEN (-2753)   // the configuration file cannot be opened
#define ERR_ZR_CONFIG_SYNTAX (-2754)        // the configuration file cannot be read to its end
#define ERR_ZR_CONFIG_TOO_DEEP (-666)       // a configuration walk deeper than 16 levels

// Tasks of the scheduler
#define ERR_ZR_TASK_STATE (-3501)           // a task transition from the wrong state

// Modules
#define ERR_ZR_MODULE_HANDLE_INVALID (-5001)  // null or unknown module handle
#define ERR_ZR_COULD_NOT_LOAD_MODULE (-5002)  // no attempt to load succeeded
#define ERR_ZR_COULD_NOT_GET_ENTRY (-5003)    // the module lacks the entry
#define ERR_ZR_MODULE_VERSION (-5004)         // incompatible release
#define ERR_ZR_MODULE_NO_CHECK (-5005)        // module without version check

// Object buffers
#define ERR_ZR_VALUE_CORRUPTED (-7103)      // a single value in an object buffer is corrupted

// Memory files
#define ERR_ZR_MEMFILE_NO_MEMORY (-10001)   // buffer could not be allocated or enlarged
#define ERR_ZR_MEMFILE_SIZE (-10002)        // logical size beyond the capacity

// Byte queues
#define ERR_ZR_QUEUE_EMPTY (-12001)         // no unread byte in the queue
#define ERR_ZR_QUEUE_GROW (-12002)          // the queue could not grow
#define ERR_ZR_QUEUE_SHORT (-12003)         // fewer bytes queued than requested
#define ERR_ZR_QUEUE_READ (-12004)          // the read fell short
#define ERR_ZR_QUEUE_WRITE (-12005)         // the write fell short
#define WARN_ZR_QUEUE_NOT_SHRUNK 12006      // bytes delivered, storage not shrunk

// Test hooks
#define ERR_ZR_TEST_INJECTED (-313)         // failure injected by TestHandler

#endif
