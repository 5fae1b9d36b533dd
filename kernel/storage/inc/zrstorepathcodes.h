// Codes of the storage path of object buffers and of the index services of
// a database that no other family defines. The texts are in the catalog.
#ifndef ZRSTOREPATHCODES_H
#define ZRSTOREPATHCODES_H

#define ERR_ZR_RECORD_RECYCLED (-2018)     // the record at that id belongs to another object now
#define ERR_ZR_RECORD_TOO_SHORT (-2025)    // the record is shorter than a record header
#define ERR_ZR_OTHER_CLASS (-2027)         // the stored record belongs to another, unrelated class
#define ERR_ZR_LOCK_CONFLICT (-2041)       // a lock conflicts with another user's; a refused persistent lock
#define ERR_ZR_WATCH_MODE (-2047)          // the watch mode is not allowed
#define ERR_ZR_NO_STORED_RECORD (-2050)    // a descriptor made for the store found no stored record
#define ERR_ZR_CHECKED_OUT (-2412)         // the object is already checked out
#define ERR_ZR_SERVICE_NOT_CLOSED (-5111)  // the index service could not be closed

#define ZR_WARN_OBJECT_DELETED 2017        // a delete found the object deleted already
#define ZR_NEW_OBJECT_DESC 2701            // a new object description was created
#define ZR_PROPERTIES_STORED 2702          // the properties are already stored

#endif
