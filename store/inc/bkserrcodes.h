// Return codes of the storage library, one family: negative codes from -301
// to -399 are failures, the few positive ones notes of a successful call.
// ZrSecMapErrorCodes turns them into the system's codes, whose texts are in
// the one catalog behind ZrError.
#ifndef BKSERRCODES_H
#define BKSERRCODES_H

// File services
#define BKS_FILE_EXISTS (-301)          // the file already exists
#define BKS_NOT_FOUND (-302)            // file or path not found, or the name is invalid
#define BKS_NOT_DIRECTORY (-303)        // not a directory
#define BKS_TOO_MANY_FILES (-304)       // too many open files
#define BKS_ACCESS_DENIED (-305)        // access denied or sharing conflict
#define BKS_INVALID_HANDLE (-306)       // invalid handle
#define BKS_INVALID_ACCESS (-307)       // invalid access or parameter
#define BKS_DEVICE_FAILURE (-308)       // drive not ready, device or network failure
#define BKS_WRITE_PROTECTED (-309)      // write-protected or write fault
#define BKS_NO_ACCESS_MODE (-310)       // the open mode asks for neither reading, writing nor appending
#define BKS_NAME_TOO_LONG (-311)        // names too long for the physical header
#define BKS_DISK_FULL (-313)            // disk full, or a size change failed without a system error
#define BKS_LOCK_VIOLATION (-314)       // lock violation
#define BKS_DRIVE_LOCKED (-316)         // drive locked
#define BKS_NOT_BLOCK_FILE (-317)       // not a block file of this system, or the wrong part
#define BKS_DIR_NOT_EMPTY (-319)        // directory not empty
#define BKS_NO_MEMORY (-322)            // out of memory
#define BKS_TRUNCATE_GROWS (-323)       // truncation to a size larger than the file
#define BKS_BLOCK_ZERO (-325)           // block 0 requested
#define BKS_END_OF_FILE (-326)          // end of file, or a range beyond it
#define BKS_NOT_AT_END (-331)           // growth not at the end of the file, or a bad size limit
#define BKS_VERSION_TOO_OLD (-333)      // header version too old for the operation
#define BKS_HEADER_CHECKSUM (-336)      // physical header checksum mismatch
#define BKS_LIMIT_TOO_SMALL (-350)      // size limit too small, or too many parts
#define BKS_PART_NOT_OPEN (-351)        // block beyond the open parts
#define BKS_PART_FLAGS (-353)           // a part's flags differ from the first part's
#define BKS_PART_BLOCK_SIZE (-354)      // a part's block size differs
#define BKS_PART_NUMBERING (-355)       // a part's block numbering is not contiguous
#define BKS_SINGLE_PART (-356)          // the operation needs a file of one part

// Binary log files (a group that does not fit below the maximum size gets BKS_LIMIT_TOO_SMALL)
#define BKS_LOG_KIND (-380)             // the log file's kind word differs
#define BKS_LOG_CHECKSUM (-381)         // an entity's CRC-32 does not match
#define BKS_LOG_INCONSISTENT (-382)     // stored position, length or header end words inconsistent; file of 4 GB or more
#define BKS_LOG_NOT_BODY (-383)         // the next entity is not the expected body
#define BKS_LOG_NO_BODY_HEADER (-384)   // the header of the expected body could not be read
#define BKS_LOG_NO_ENTITY (-386)        // no further or previous entity; entity reaching past the end of the file
#define BKS_LOG_FOREIGN_USER (-387)     // the user belongs to another log file
#define BKS_LOG_STATE (-389)            // not open, already open, no default user, or staging state wrong
#define BKS_LOG_BODY_TRAILER (-391)     // a body's trailer differs from its length
#define BKS_AT_END (-398)               // positioning at the end of the file (internal)

// Block and record store. Codes -329 to -325 are returned as -324, with the
// precise one kept as the file's last error (BlkErr).
#define BLK_BAD_BLOCK_SIZE (-320)       // block size not a power of two of at least 4, or below the record header
#define BLK_HEADER_UNREADABLE (-321)    // the store header cannot be read or is not of the format
#define BLK_CORRUPT (-324)              // record header corrupt, or not a record of the asked kind
#define BLK_IS_INTERNAL (-327)          // last error: the block holds an internal record
#define BLK_IS_FREE (-328)              // last error: the block starts a free area
#define BLK_IS_USER (-329)              // last error: the block holds a user record
#define BLK_IS_HEADER_ONLY (-330)       // last error: the block holds only a record header
#define BLK_BAD_LENGTH (-331)           // bad length or parameter (same code as growth not at the end)
#define BLK_INTERRUPTED (-332)          // the file carries an interruption mark
#define BLK_CLASS_MISMATCH (-334)       // last error: the record is of another class
#define BLK_IS_FREE_TAIL (-335)         // last error: the block ends a free area
#define BLK_CHECKSUM (-336)             // record checksum mismatch (same code as the physical header's)
#define BLK_FSP_CYCLE (-337)            // a free-space list runs in a cycle
#define BLK_PHYSICAL_SHORT (-338)       // the physical file is shorter than its store header records
#define BLK_TOO_NEW (-339)              // the file was written by a newer store version
#define BLK_FSP_BAD_NODE (-340)         // free-space node with wrong id, kind, count or next node
#define BLK_FSP_NODE_CHECKSUM (-341)    // free-space node checksum mismatch
#define BLK_FSP_INCONSISTENT (-342)     // free area or spare node inconsistent with its list
#define BLK_DISTRIBUTED (-389)          // a distributed record where only compact ones are served
#define BLK_ID_NOT_ZERO (-390)          // a new record's id is not 0 on entry
#define BLK_ENCRYPTION_LENGTH (-392)    // the encryption changed the length in the same buffer
#define BLK_CLUSTER_MISUSE (-393)       // storage cluster already active, not active, too small or left over
#define BLK_CANCELLED (-2000)           // a long run was cancelled by its callback or a service stop

// Recovery files and the file transaction manager: system codes, passed on
// to the kernel as they are (with ERR_ZR_INVALID_PARAMETER -2002, ERR_ZR_INTERNAL
// -2099 and ERR_ZR_ILLEGAL_CALL -2998 of the foundation)
#define ERR_FT_BACKUP_START (-2064)     // the external backup could not start
#define ERR_FT_BACKUP_RUNNING (-2065)   // an external backup is running
#define ERR_FT_NO_BACKUP (-2066)        // no external backup is running
#define ERR_RCY_LINK_TOO_LONG (-2250)   // the link file's path has 4,066 characters or more
#define ERR_RCY_CREATE (-2251)          // the recovery file or its directory cannot be created or deleted
#define ERR_RCY_VERSION (-2252)         // recovery file of another version; an old-layout recovery file exists
#define ERR_RCY_INVALID (-2253)         // recovery file invalid: magic, header checksum, size, redo data beyond it
#define ERR_RCY_FILES (-2254)           // database files of the recovery file missing or not matching
#define ERR_RCY_MISSING (-2255)         // the recovery file is missing or not accessible
#define ERR_RCY_SPACE (-2256)           // no room for the recovery file: initial size or growth beyond the maximum
#define ERR_RCY_NOT_ON (-2257)          // recovery is not switched on
#define ERR_RCY_ALREADY_ON (-2258)      // recovery is already switched on
#define ERR_RCY_UNEXPECTED_END (-2259)  // the recovery file ends unexpectedly
#define ERR_RCY_EXISTS (-2260)          // a recovery or link file of that name exists
#define ERR_RCY_REFUSED (-2262)         // a file with recovery enabled where it is refused
#define ERR_RCY_DAMAGED (-2263)         // the recovery file has a checksum error
#define ERR_FT_CHECKSUM (-2611)         // a record of the recovery file has a wrong checksum
#define ERR_FT_RECOVERY_REQUIRED (-2612) // the database requires recovery: close and reopen it
#define ERR_FT_NEEDS_CHECK (-2613)      // the database needs a check: failure without logging
#define ERR_FT_STAMP (-2614)            // a database file has an inconsistent modification stamp
#define ERR_FT_CREATION_STAMP (-2617)   // a database file has an inconsistent creation stamp
#define ERR_FT_OTHER_CONTEXT (-4008)    // another transaction context owns the running transaction
#define ERR_FT_HEADER_VERSION (-7012)   // a database file's header is older than the first file's
#define ERR_FT_BAD_STATE (-99999)       // the manager is in none of its states
#define WARN_RCY_NOT_DELETED 2250       // recovery switched or configured, some files not deleted
#define WARN_RCY_LARGER 2251            // the recovery file was larger than its header recorded
#define WARN_FT_RECOVERED 2252          // a recovery of the database was performed
#define WARN_RCY_UNCHANGED 2253         // the configuration given is the one in use
#define WARN_RCY_NOTHING 2600           // a transaction without redo data: nothing to log
#define WARN_RCY_CONTINUE 2601          // a scan handler's answer: go on from the position
#define WARN_RCY_STAMP_ONLY 2602        // only a modification stamp change is pending

// Notes of successful calls
#define BLK_BUFFER_LONGER 301           // the plain buffer is longer than the record
#define BLK_BUFFER_SHORT 302            // the buffer is shorter than the record: enlarge and read again
#define BLK_NEARLY_FULL 313             // the file could not grow but is already long enough
#define BLK_DEFAULT_PARAM 331           // called without a parameter block: one with the defaults is returned
#define BKS_LOG_CREATED 380             // the log file was created
#define BKS_LOG_TAIL_CUT 381            // a damaged tail was found; the end of valid data lies before it
#define BKS_ALREADY_CONVERTED 388       // the header already has the newest version

#endif
