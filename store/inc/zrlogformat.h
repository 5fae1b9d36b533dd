// The binary log file format, field by field: a 16-byte file header, then
// self-checking entities back to back. The event log, backup and replication
// files all share it and differ only in the kind word, the maximum size,
// the time stamps and the entity types they write. Every number is written
// byte by byte, little-endian; words are unsigned 32-bit.
#ifndef ZRLOGFORMAT_H
#define ZRLOGFORMAT_H

#include <cstdint>

// ---- File header at offset 0; only ever written whole, then flushed.
const uint32_t ZR_LOG_OFF_KIND = 0;           // 4: log kind word of the file's owner (event logs 1234)
const uint32_t ZR_LOG_OFF_HEADER_SIZE = 4;    // 4: ZR_LOG_FILE_HEADER_SIZE
const uint32_t ZR_LOG_OFF_VALID_END = 8;      // 4: end of the last complete group, as last recorded
const uint32_t ZR_LOG_OFF_CLOSED_END = 12;    // 4: validEnd after a clean close; 0 while open for writing
const uint32_t ZR_LOG_FILE_HEADER_SIZE = 16;  // the first entity starts here

// ---- Entity at position p (p >= 16), without gaps, padding or alignment.
const uint32_t ZR_LOG_ENT_OFF_CHECKSUM = 0;   // 4: CRC-32 of the entity's bytes 4 .. length - 1
const uint32_t ZR_LOG_ENT_OFF_TYPE = 4;       // 4: entity type, with ZR_LOG_STAMPED and ZR_LOG_BODY
const uint32_t ZR_LOG_ENT_OFF_LENGTH = 8;     // 4: bytes of the whole entity, trailer included
const uint32_t ZR_LOG_ENT_OFF_POSITION = 12;  // 4: p itself
const uint32_t ZR_LOG_ENT_OFF_STAMP = 16;     // 7: only with ZR_LOG_STAMPED: the time stamp below
// 16 or 23, n: the loggable's fields in the order of its field list, each in
//              its basic type's stored form (format 1); for a body entity
//              the bytes of its memory file
// length - 4, 4: trailer, a copy of length
const uint32_t ZR_LOG_ENTITY_HEADER_SIZE = 16;
const uint32_t ZR_LOG_STAMP_SIZE = 7;
const uint32_t ZR_LOG_STAMPED_HEADER_SIZE = ZR_LOG_ENTITY_HEADER_SIZE + ZR_LOG_STAMP_SIZE;
const uint32_t ZR_LOG_TRAILER_SIZE = 4;
// Header and trailer around the bytes of a body entity; also the length of
// the smallest entity, and 27 that of the smallest stamped one.
const uint32_t ZR_LOG_BODY_OVERHEAD = ZR_LOG_ENTITY_HEADER_SIZE + ZR_LOG_TRAILER_SIZE;
const uint32_t ZR_LOG_MIN_STAMPED_LENGTH = ZR_LOG_STAMPED_HEADER_SIZE + ZR_LOG_TRAILER_SIZE;

// ---- Bits of the entity type word.
const uint32_t ZR_LOG_STAMPED = 0x20000000;  // a time stamp follows the 16 header bytes
const uint32_t ZR_LOG_BODY = 0x40000000;     // body entity: a memory file of the main entity before it

// The switch-medium entity of backup and replication: the one group that
// may enter the last ZR_LOG_SIZE_RESERVE bytes below the maximum size.
const uint32_t ZR_LOG_SWITCH_MEDIUM = 0x6011;
const uint32_t ZR_LOG_SIZE_RESERVE = 256;
// Group bytes written between two refreshes of the file header.
const uint32_t ZR_LOG_HEADER_REFRESH = 0xA00000;

// ---- Time stamp (the stored date-time value), 7 bytes.
const uint32_t ZR_LOG_STAMP_OFF_YEAR = 0;    // 2: year, little-endian
const uint32_t ZR_LOG_STAMP_OFF_MONTH = 2;   // 1: month, 1 to 12
const uint32_t ZR_LOG_STAMP_OFF_DAY = 3;     // 1: day, 1 to 31
const uint32_t ZR_LOG_STAMP_OFF_HOUR = 4;    // 1: hour, 0 to 23
const uint32_t ZR_LOG_STAMP_OFF_MINUTE = 5;  // 1: minute
const uint32_t ZR_LOG_STAMP_OFF_SECOND = 6;  // 1: second

// ---- Field of type id 280: the index data stream a member points to.
const uint32_t ZR_LOG_STREAM_TYPE = 280;
const uint32_t ZR_LOG_STREAM_OFF_COUNT = 0;  // 4: number of elements, then per element:
const uint32_t ZR_LOG_STREAM_ELEMENT_LENGTH_SIZE = 4;  // 4: element length n, then n bytes

// Basic type ids of the fields the storage library's own entities use.
const uint32_t ZR_LOG_FIELD_SHORT = 1;       // 16-bit signed
const uint32_t ZR_LOG_FIELD_LONG = 2;        // 32-bit signed
const uint32_t ZR_LOG_FIELD_WORD = 5;        // 16-bit unsigned (ZrWord)
const uint32_t ZR_LOG_FIELD_DWORD = 6;       // 32-bit unsigned (ZrDWord)
const uint32_t ZR_LOG_FIELD_INT = 7;         // 32-bit signed
const uint32_t ZR_LOG_FIELD_STRING = 11;     // counted string (ZrString)
const uint32_t ZR_LOG_FIELD_DATETIME = 19;   // the 7-byte time stamp form above

// A decoded time stamp, laid out as the system's date-time value: the date
// (16-bit year, month, day), then the time of day (hour, minute, second).
// The null stamp, of entities without one, has year 0x8000 and 0x80 in
// every other part.
struct ZrLogTimeStamp {
  int16_t year;
  int8_t month;
  int8_t day;
  int8_t hour;
  int8_t minute;
  int8_t second;

  static ZrLogTimeStamp Null();
  // The current local date and time.
  static ZrLogTimeStamp Now();
  bool IsNull() const;
  bool operator==(const ZrLogTimeStamp& other) const;
  bool operator!=(const ZrLogTimeStamp& other) const { return !(*this == other); }
};

// The file header as a record.
struct zr_log_file_header_t {
  uint32_t kind;
  uint32_t headerSize;
  uint32_t validEnd;
  uint32_t closedEnd;
};

// An entity header as the readers hand it out: the four words, with
// ZR_LOG_STAMPED cleared in the type, and the decoded time stamp (null when
// the entity has none).
struct zr_log_entity_header_t {
  uint32_t checkSum;
  uint32_t entityType;
  uint32_t length;
  uint32_t position;
  ZrLogTimeStamp timeStamp;
};

// ---- Images. Each writes or reads exactly its field's bytes.
void ZrLogPutFileHeader(unsigned char* image, const zr_log_file_header_t& header);
void ZrLogGetFileHeader(const unsigned char* image, zr_log_file_header_t& header);
// The four words of an entity header (16 bytes).
void ZrLogPutEntityWords(unsigned char* image, uint32_t checkSum, uint32_t entityType,
                         uint32_t length, uint32_t position);
void ZrLogGetEntityWords(const unsigned char* image, zr_log_entity_header_t& header);
void ZrLogPutStamp(unsigned char* image, const ZrLogTimeStamp& stamp);
void ZrLogGetStamp(const unsigned char* image, ZrLogTimeStamp& stamp);
void ZrLogPutWord(unsigned char* image, uint32_t value);
uint32_t ZrLogGetWord(const unsigned char* image);

#endif
