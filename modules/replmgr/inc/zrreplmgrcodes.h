// The codes of the replica manager and its online versioning (texts in the
// foundation's catalog).
#ifndef ZRREPLMGRCODES_H
#define ZRREPLMGRCODES_H

const int ZR_OV_MODULE_FAILED = -7300;        // the versioning module or its interface cannot be loaded
const int ZR_OV_ALREADY_STARTED = -7304;      // explicit start while not online
const int ZR_OV_LOG_CORRUPT = -7305;          // the replay applied no init operation
const int ZR_OV_TERMINATED = -7306;           // an operation after the versioning stopped
const int ZR_OV_NOT_STARTED = -7307;          // progress asked before the replay started
const int ZR_OV_FINISHED = -7308;             // progress asked after the replay ended
const int ZR_OV_UNKNOWN_REPLICA = -7309;      // no replica has that identifier
const int ZR_OV_NO_LOG = -7310;               // logging without a versioning log
const int ZR_OV_ABORTED = 7300;               // the replay was aborted by command
const int ZR_OV_IMPLICITLY_STARTED = 7301;    // an init started the versioning
const int ZR_RM_NO_NODE = -2005;              // a node to reference or release is missing
const int ZR_RM_NO_INLET = -2030;             // no replication inlet, or no memory
const int ZR_RM_NO_DATABASE = -2031;          // versioning without a database
const int ZR_RM_DICTIONARY_EVOLVED = -2074;   // the replica needs an update the configuration does not allow
const int ZR_RM_BAD_PARAMETER = -2002;        // a versioning module's parameter other than "noImplicitLoading"
const int ZR_RM_OLD_RELEASE = -2038;          // the database needs a conversion
const int ZR_RM_NOT_HERE = -2993;             // a versioning call out of context
const int ZR_RM_NOT_AVAILABLE = -2998;        // an end without a versioning client
const int ZR_RM_NOT_SERVED = -2999;           // an operation code or action not served
const int ZR_RM_INTERNAL = -2099;             // the inlet cannot be prepared
const int ZR_RM_REPLICA_NEWER = -2657;        // the log does not start with an applicable init
const int ZR_RM_NO_RIGHT = -2310;             // not the administrator or the administration group
const int ZR_RM_CONNECTION_BROKEN = 2683;     // the primary's connection broke while online
const int ZR_OV_NO_CLIENT = -2002;            // the server has no versioning client of the replica

#endif
