// The input of the log entity fuzz target, shared with the seed maker that
// writes valid inputs: a list of entities, each one byte choosing its type
// from the table (modulo its size), one byte of payload length and the
// payload, and, for a type with the bit 0x80000000, one byte of body length
// and the body.
#ifndef LOGENTITY_H
#define LOGENTITY_H

#include <cstddef>
#include <cstdint>

#include "zrreplent.h"

// The entity set and one type outside it.
const uint32_t kLogEntityTypes[] = {ZR_ENT_STARTED,
                                    ZR_ENT_START_COMMITTING,
                                    ZR_ENT_COMMITTED,
                                    ZR_ENT_ABORTED,
                                    ZR_ENT_STORE_BUFFER,
                                    ZR_ENT_DELETE_BUFFER,
                                    ZR_ENT_INDEX_MEMBER,
                                    ZR_ENT_UNINDEX_MEMBER,
                                    ZR_ENT_REPAIR_UPDATE,
                                    ZR_ENT_REPAIR_DELETE,
                                    ZR_ENT_SET_FIRST_USER_SURR,
                                    ZR_ENT_STORE_INTERNAL_RECORD,
                                    ZR_ENT_SET_MODIFICATION_STAMP,
                                    ZR_ENT_BACKUP_FILE_HEADER,
                                    ZR_ENT_BACKUP_FILE_TRAILER,
                                    ZR_ENT_SWITCH_MEDIUM_STAMP,
                                    ZR_ENT_REPLICATION_INIT,
                                    ZR_ENT_REPLICATION_DEINIT,
                                    ZR_ENT_UPDATE_DBIDXDESC_LIST,
                                    0x6015};
const size_t kLogEntityTypeCount = sizeof kLogEntityTypes / sizeof kLogEntityTypes[0];

inline bool LogEntityHasBody(uint32_t type) { return (type & 0x80000000u) != 0; }

#endif
