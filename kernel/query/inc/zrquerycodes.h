// Return codes of the kernel query engine, by family; the texts are in the
// one catalog behind ZrError.
#ifndef ZRQUERYCODES_H
#define ZRQUERYCODES_H

#include "zrerrcodes.h"
#include "zrsessioncodes.h"

// The operation stream
#define ERR_ZR_QUERY_QUEUE_IO (-2101)        // reading from or writing to the query queue failed
#define ERR_ZR_QUERY_QUEUE_EMPTY (-2102)     // the stream ended early or a record is malformed
#define ERR_ZR_QUERY_QUEUE_FULL (-2103)      // the queue cannot grow; the depth limit was reached
#define ERR_ZR_QUERY_SYNTAX (-2104)          // a query syntax error
#define WARN_ZR_QUERY_SORT_CRITERIA 2104     // or with the same number of sort members on both sides
#define ERR_ZR_QUERY_MEMBER_RANGE (-2105)    // a member number out of range, or no such member
#define ERR_ZR_QUERY_MEMBER_MISMATCH (-2107) // a member found by number differs from its description
#define ERR_ZR_ALREADY_ASSIGNED (-2013)      // the query is bound to another base already

// Indexes a condition needs (a missing class is ERR_ZR_NO_CLASS, a
// missing index ERR_ZR_NO_INDEX)
#define ERR_ZR_QUERY_NO_PERMISSION (-2032)   // an index that may not be used
#define ERR_ZR_QUERY_INDEX_UNUSABLE (-5132)  // an index that cannot be used now

// The generic query
#define ERR_ZR_GQ_NO_MEMBER (-2121)          // the member name is not found
#define ERR_ZR_GQ_NO_CLASS (-2122)           // the query has no class description with members
#define ERR_ZR_GQ_WRONG_TYPE (-2123)         // wrong type or dimension for the member
#define ERR_ZR_GQ_WRONG_OPERATION (-2124)    // an operation the member does not allow

// Queries of a master dictionary
#define ERR_ZR_QUERY_NO_BASE (-2810)         // the query is bound to no database
#define ERR_ZR_QUERY_OTHER_BASE (-2811)      // the query is bound to another database than the set

#endif
