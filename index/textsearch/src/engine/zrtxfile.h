// The files of a collection of the own text-search engine: "documents"
// holds the squeezed documents, "pending" the submissions since the last
// squeeze, in the order they came. Both have one layout, little-endian:
//
// | offset | size | field                                               |
// |--------|------|-----------------------------------------------------|
// | 0      | 4    | "ZRTX"                                              |
// | 4      | 2    | format version, 1                                   |
// | 6      | 2    | kind: 1 documents, 2 pending                        |
// | 8      | 4    | number of entries n                                 |
// | 12     | ...  | n entries                                           |
// | end-4  | 4    | FNV-1a (32-bit) of every byte before it             |
//
// An entry: mode (1 byte: 2 insert or replace, 3 delete; a documents file
// holds inserts only), key length k (2 bytes, 1 to 1024), the key, the
// number of words w (4 bytes, 0 for a delete), then w words, each its
// length l (1 byte, 1 to 255) and its bytes. A file is written whole to
// "<name>.tmp", synced, renamed over the old one and the directory synced.
// Every read, change and rewrite of the two files holds an exclusive
// open-file-description lock on byte 0 of the empty file "lock" beside them.
#ifndef ZRTXFILE_H
#define ZRTXFILE_H

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

const uint16_t ZR_TX_FILE_DOCUMENTS = 1;
const uint16_t ZR_TX_FILE_PENDING = 2;
const uint32_t ZR_TX_MAX_KEY = 1024;
extern const char ZR_TX_DOCUMENTS_NAME[];  // "documents"
extern const char ZR_TX_PENDING_NAME[];    // "pending"
extern const char ZR_TX_LOCK_NAME[];       // "lock"

struct ZrTxEntry {
  uint16_t mode = 0;
  std::string key;
  std::set<std::string> words;
};

// The entries of a file image of that kind; ZR_TX_ERR_SICK for anything
// that is not a whole, well-formed image.
int ZrTxParseFile(const unsigned char* bytes, size_t length, uint16_t kind, std::vector<ZrTxEntry>& entries);
// The image of the entries.
std::string ZrTxImageFile(uint16_t kind, const std::vector<const ZrTxEntry*>& entries);

// Reads and parses the file (ZR_TX_ERR_NO_FILE when it is missing).
int ZrTxReadFile(const std::string& path, uint16_t kind, std::vector<ZrTxEntry>& entries);
// Writes the image through the temporary file; ZR_TX_ERR_PERMISSION when
// it cannot be written (the old file then stays) or when the directory
// cannot be synced after the rename (the new file may then stand or not).
int ZrTxWriteFile(const std::string& path, const std::string& image);
// Its first step alone, for a change of several files that renames them
// into place only once all are written: the image written to "<path>.tmp"
// and synced, the file at `path` untouched; ZR_TX_ERR_PERMISSION, with no
// temporary file left, when that cannot be done.
int ZrTxWriteBeside(const std::string& path, const std::string& image);

// Tests: called after each piece (at most 4096 bytes) written to a
// temporary file with the bytes written so far and the whole size. The
// previous hook is returned.
using ZrTxWriteHook = void (*)(size_t written, size_t total);
ZrTxWriteHook ZrTxSetWriteHook(ZrTxWriteHook hook);

#endif
