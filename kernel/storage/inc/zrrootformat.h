// The root record of a database: one record of the data file, written as
// (record header size) + 498 zero-filled bytes; the payload below starts
// after the block store's record header. Numbers are little-endian (the
// type manager's native stored forms): an object id is 10 bytes (first
// word 4, low word 4, high word 2), a date-time 7 bytes (16-bit year,
// month, day, hour, minute, second), a string the counted string form (16-bit
// length of what follows, code set, language, characters, 0x00, 0xFF).
//
// Current layout (format 1296 and later; written as 2325):
//   offset size field
//      0    4  format number
//      4    4  checksum: CRC-32 of payload bytes 8 to 497 (490 bytes)
//      8   10  surrogate high-water mark
//     18    4  format number again
//     22    4  compatibility format number
//     26    4  internal record id 1
//     30    4  internal record id 2
//     34    4  internal record id 3
//     38    7  creation time
//     45    7  dictionary version information: time stamp
//     52    7  parent base time
//     59    2  flag word
//     61    2  dictionary version information: third version word
//     63    2  dictionary version information: second version word
//     65    2  dictionary version information: first version word
//     67  var  dictionary name (string)
//    var  var  dictionary path (string)
//    var  var  parent base name (string)
//    var    2  type-manager version
//    var    7  dictionary version information: second date-time
//    var    4  internal record id 4
//    var    4  internal record id 5
//    var    4  build number
//    var    4  internal record id 6           (format 1297 and later)
//    var    4  internal record id 7           (format 1297 and later)
//    var    7  conversion time                (format 1297 and later)
//    var    2  index conversion flag          (format 1298 and later)
//    var    4  internal record id 8           (format 2324 and later)
//    var    4  internal record id 9           (format 2324 and later)
//    var   10  upper surrogate counter        (format 2324 and later)
//
// Older layouts (below 1296) carry no checksum: format, high-water mark,
// format again; above format 10 the compatibility format, else a zero word
// and a zero date (4 bytes). Formats 9 and 10 then hold internal record id
// 1, dictionary name, dictionary path, flag word, the three version words
// (third, second, first), creation time, version time stamp, parent base
// time, parent base name; the others internal record ids 1 to 3, creation
// time, version time stamp, parent base time, flag word, the three version
// words, dictionary name, dictionary path, parent base name. Above format
// 13 the type-manager version and the second version date-time follow;
// from format 1295 internal record ids 4 and 5.
#ifndef ZRROOTFORMAT_H
#define ZRROOTFORMAT_H

#include <cstdint>

const uint32_t kZrRootPayloadSize = 498;     // written after the record header
const uint32_t kZrRootReadSize = 519;        // room read after the record header
const uint32_t kZrRootFormat = 0;
const uint32_t kZrRootChecksum = 4;
const uint32_t kZrRootChecksumFrom = 8;      // the checksum covers 8 .. 497
const uint32_t kZrRootHighWater = 8;
const uint32_t kZrRootFormatAgain = 18;
const uint32_t kZrRootCompatFormat = 22;
const uint32_t kZrRootRecordId1 = 26;
const uint32_t kZrRootCreationTime = 38;
const uint32_t kZrRootFlags = 59;
const uint32_t kZrRootDictName = 67;
const uint32_t kZrRootNameReserve = 128;     // room the names must leave in the payload

// Format numbers.
const uint32_t kZrRootFormatWritten = 2325;   // of this release
const uint32_t kZrRootFormatChecksum = 1296;  // first with the current layout
const uint32_t kZrRootFormatMoreIds = 1297;   // ids 6, 7 and the conversion time
const uint32_t kZrRootFormatDupTree = 1298;   // the index conversion flag
const uint32_t kZrRootFormatDictId = 2323;    // the dictionary identification pair
const uint32_t kZrRootFormatUpper = 2324;     // ids 8, 9 and the upper counter
const uint32_t kZrRootFormatOldest = 1280;    // below: read-only with permission
// Build numbers: 4 bits major, 4 bits minor release, 8 bits build, 16 bits patch.
const uint32_t kZrRootBuildWritten = 0x95100093;
const uint32_t kZrRootBuildRunning = 0x95170106;  // newer builds are refused
const uint32_t kZrRootBuildConverted = 0x50030050; // a format-1295 record rewritten

#endif
