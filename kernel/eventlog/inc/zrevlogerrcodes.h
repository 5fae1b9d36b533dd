// Return codes of the event log and its numbered file logs (-2770 to
// -2777); their texts are in the foundation's catalog. Storage codes of a
// log file reach callers only through ZrFileLog::MapErrCodes.
#ifndef ZREVLOGERRCODES_H
#define ZREVLOGERRCODES_H

#define ERR_ZR_DUMP_FAILED (-2770)        // any other failure of the storage layer while dumping or reading
#define ERR_ZR_DUMP_DIRECTORY (-2771)     // the log directory cannot be reached or made
#define ERR_ZR_DUMP_SEEK_END (-2772)      // beyond start or end of the log: the normal end of reading
#define ERR_ZR_DUMP_FILE_ACCESS (-2773)   // a log file cannot be opened or made (access, sharing)
#define ERR_ZR_DUMP_FILE_MISSING (-2774)  // a log file does not exist
#define ERR_ZR_DUMP_SIZE_LIMIT (-2775)    // the entity does not fit below the file's maximum size
#define ERR_ZR_DUMP_FILE_EXISTS (-2776)   // the log file to be made exists already
#define ERR_ZR_EVENTLOG_READ (-2777)      // damaged entities in a log file

#endif
