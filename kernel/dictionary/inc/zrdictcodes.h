// Return codes of the class dictionary and the meta model, by family; the
// texts are in the one catalog behind ZrError.
#ifndef ZRDICTCODES_H
#define ZRDICTCODES_H

#include "zrerrcodes.h"
#include "zrsessioncodes.h"

// Descriptions and their handles
#define ERR_ZR_NOT_LINKED (-2006)          // a description or member has not been linked
#define ERR_ZR_NOT_ASSIGNED (-2012)        // the object belongs to no database (dictionary)
#define ERR_ZR_NO_DICTIONARY (-2015)       // there is no dictionary for the handle or database
#define ERR_ZR_DELETED_OBJECT (-2017)      // the object is deleted or was never stored
#define ERR_ZR_INVALID_REFERENCE (-2023)   // a reference that names no object
#define ERR_ZR_MULTIPLE_DESCS (-2081)      // a class has multiple descriptions
#define ERR_ZR_ALREADY_LINKED (-2082)      // already linked to another description
#define ERR_ZR_LINK_NAME_DIFFERS (-2083)   // linked to a description with another link name
#define ERR_ZR_WRONG_DESC_KIND (-2084)     // a description of the wrong kind
#define ERR_ZR_NEWER_VERSION (-2085)       // would link to a description with a newer version
#define ERR_ZR_LINK_TARGET_GONE (-2086)    // linked to a description which no longer exists
#define ERR_ZR_REFERENT_NOT_FOUND (-2087)  // a referenced class description was not found in a link
#define ERR_ZR_BASE_NOT_FOUND (-2088)      // a base class description was not found in a link
#define ERR_ZR_INDEX_NAME_CLASH (-2089)    // two index names agree in their first 23 characters

// Dictionaries: opening, factory tables, class references, modification
#define ERR_ZR_NO_FACTORY_TAB (-2004)       // no factory table was found and no error reported
#define ERR_ZR_FACTORY_TIME (-2073)         // the factory's time stamp is not the dictionary's creation time
#define ERR_ZR_BUCKET_OPEN_FAILED (-2074)   // a class bucket could not be opened
#define ERR_ZR_NO_BUCKET (-2090)            // the class has no bucket in the database
#define ERR_ZR_NOT_REMOTE (-2993)           // the base is not a remote base that could reconnect
#define ERR_ZR_REMOTE_DICTIONARY (-2995)    // not possible for a remote dictionary
#define ERR_ZR_LOGIN_REFUSED (-2309)        // the login was refused
#define ERR_ZR_MASTER_RECONNECT (-2800)     // a master dictionary reconnects through its own path
#define ERR_ZR_NOT_QUALIFIED (-2803)        // a class name without "@schema"
#define ERR_ZR_SCHEMA_NOT_OPEN (-2813)      // a class reference names a schema that is not open
#define ERR_ZR_NO_CLASS_MAPPING (-2806)     // a unique class id or number has no mapping entry
#define ERR_ZR_NO_SUB_DICTIONARY (-2808)    // the master dictionary has no sub-dictionary
#define ERR_ZR_UNKNOWN_SCHEMA (-2809)       // the master's directory does not know the schema
#define ERR_ZR_SUB_DICTIONARY_CHANGED (-2814)  // a sub-dictionary changed since the master's last update
#define ERR_ZR_NESTED_MODIFY (-4013)        // the dictionary's transaction runs already
#define ERR_ZR_NO_MODIFY_TRANSACTION (-4014)  // the modification's transaction is not running
#define ERR_ZR_GENERIC_PROCESS (-7003)      // factories were asked of a process that works generically
#define ERR_ZR_UNCONSOLIDATED (-2091)      // a class was not brought together from the joined branches
#define ERR_ZR_NO_CLASS_NUMBER (-2016)     // no class number is left
#define ERR_ZR_DELETED_REFERENCED (-7004)  // descriptions to delete are still referenced
#define ERR_ZR_REF_TO_DELETED (-7005)      // a class refers to a class that is to be deleted
#define ZR_NO_OLDER_VERSION 7001           // a purge found no older version
#define ERR_ZR_ADD_AND_DELETE (-7006)       // additions and deletions in one transaction
#define ERR_ZR_FOREIGN_BRANCH (-7011)       // a factory does not belong to the dictionary's branch
#define ERR_ZR_NO_REGISTRY_SESSION (-7014)  // no schema modification runs
#define ERR_ZR_ALREADY_REGISTERED (-7017)   // the dictionary is registered with a schema registry already
#define ERR_ZR_NOT_BOTH_REGISTERED (-7018)  // an import between dictionaries not both registered
#define ERR_ZR_TEMPORARY_IN_TRANSACTION (-7019)  // a temporary registration while a transaction runs
#define ERR_ZR_OTHER_REGISTRY (-7027)       // an import between dictionaries of other registries or ids
#define ERR_ZR_DICTIONARY_NEWER (-7028)     // the dictionary is newer than the factory
#define ZR_LOGIN_REQUIRED 2308              // the database asks for a login (the client logs in later)
#define ZR_TRANSIENT_CLASS 2022             // a transient class: nothing was added

#endif
