// Return codes of sessions, administration objects, connections, encryption
// and identifier servers. The texts are in the one catalog behind ZrError.
#ifndef ZRSESSIONCODES_H
#define ZRSESSIONCODES_H

#include "zrerrcodes.h"

// Sessions and their databases
#define ERR_ZR_NO_CLASS (-2003)               // the class description is missing or empty
#define ERR_ZR_NOT_OPEN (-2008)               // database is not opened
#define ERR_ZR_ALREADY_CONNECTED (-2009)      // a connection to the server is already established
#define ERR_ZR_NO_INDEX (-2020)               // the index (or its file) is missing
#define ERR_ZR_INDEX_KEY_LENGTH (-2025)       // a key of the wrong length
#define ERR_ZR_LOCK_MODE_NOT_ALLOWED (-2044)  // the specified lock mode is not allowed
#define ERR_ZR_FOREIGN_REFERENCE (-2201)      // a reference to a foreign database could not be resolved
#define ERR_ZR_DIRECTORY_LOCKED (-2202)      // the ZrBase directory is locked by another user
#define ERR_ZR_NOT_IN_DIRECTORY (-2203)      // the database files were not found in the ZrBase directory
#define ERR_ZR_RECOVERY_NOT_ENABLED (-2257)  // recovery is not enabled
#define ERR_ZR_AUTHORIZATION_OFF (-2304)     // user authorization is not enabled
#define ERR_ZR_NOT_LOGGED_IN (-2308)          // the user is not logged in
#define ERR_ZR_COMM_STATUS (-2502)            // the communication status is invalid
#define ERR_ZR_LINK_BROKEN (-2506)            // the communication link is broken
#define ERR_ZR_NO_ENCRYPTION_DESC (-2633)     // encryption or recoding description is not set
#define ERR_ZR_REPLICATION_ON (-2650)         // replication or incremental backup is on

// Index services
#define ERR_ZR_INVALID_INDEX_SERVICE (-5115)  // the index service is invalid

// Identifier servers
#define ERR_ZR_REGISTRY_WITHOUT_ID (-7015)    // a schema registry, but the dictionary has no id
#define ERR_ZR_ID_WITHOUT_REGISTRY (-7016)    // the dictionary has an id, but no registry address

#endif
