// Return codes of a database's files: locations, the lock file, the root
// block, the bucket registry and surrogate allocation. The texts are in the
// one catalog behind ZrError.
#ifndef ZRSTORAGECODES_H
#define ZRSTORAGECODES_H

#include "zrerrcodes.h"

// Locations and database files
#define ERR_ZR_INVALID_PATH (-2019)          // an invalid path for accessing or creating a database
#define ERR_ZR_NO_DATABASE_FILES (-2031)     // the database files to open cannot be found
#define ERR_ZR_IS_DICTIONARY (-2095)         // the database is a dictionary, open it as one
#define ERR_ZR_STATUS_FILE_EXISTS (-2216)    // "zarn.sts": a database copy did not finish
#define ERR_ZR_FILE_CORRUPT (-2212)          // a database file is missing or corrupt

// The lock file
#define ERR_ZR_LOCK_FILE_EXISTS (-2701)      // a conflicting lock file
#define ERR_ZR_LOCK_FILE_IO (-2702)          // the lock file cannot be opened, created, read or deleted
#define ERR_ZR_LOCK_FILE_MAGIC (-2703)       // the first number of the lock file is not 0xfade
#define ERR_ZR_NO_LOCK_FILE (-2704)          // the lock file does not exist

// The root record
#define ERR_ZR_OLD_FORMAT (-2038)            // created by an older version, convert it
#define ERR_ZR_NOT_MODIFIABLE (-2040)        // the access mode does not allow the change
#define ERR_ZR_DICT_NAME_TOO_LONG (-2076)    // the dictionary names leave no room in the root record
#define ERR_ZR_OLD_DICTIONARY (-2078)        // the dictionary has an older version
#define ERR_ZR_NEEDS_NEWER (-2601)           // the database needs a newer version
#define ERR_ZR_ROOT_CHECKSUM (-2602)         // the root record's checksum is wrong
#define ERR_ZR_RECORD_CHECKSUM (-2611)       // a data record has a wrong checksum
#define ERR_ZR_ENCRYPTION_INVALID (-2630)    // the encryption description does not fit the file
#define ERR_ZR_NOT_ENCRYPTED (-2643)         // a description given for a plain file
#define ERR_ZR_RECODING_CANCELED (-7013)     // an interrupted re-encoding

// Buckets
#define ERR_ZR_DICT_TIMESTAMP (-2073)        // the dictionary's time stamp does not match
#define ERR_ZR_CLASS_UNUSABLE (-2090)        // a class description is missing or not usable
#define ERR_ZR_SUBSCHEMA_NOT_OPEN (-2807)    // a required sub-schema could not be opened
#define ERR_ZR_INDEX_SERVICE_NOT_LOADED (-5109)  // the index service could not be loaded

// Surrogates
#define ERR_ZR_NO_OBJECT_ID (-2100)          // an object identifier cannot be created
#define ERR_ZR_OBJECT_COUNT_MISMATCH (-2622) // stored objects and extent entries differ
#define ERR_ZR_HIGHEST_SURROGATE (-2682)     // the highest surrogate does not match
#define ERR_ZR_NOT_IN_CONTEXT (-2993)        // the call is not allowed in this context

#endif
