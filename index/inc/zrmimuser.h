// ZrMimUser: the inspection tool of index files for check and diagnosis
// programs. It opens an index file directly through an index file manager
// (no database, session or transaction), lists the index dictionary, prints
// the entries of a tree and searches a key; a derived class receives the
// output through four operations. ZrGetReferencedBlksForIndex marks in a bit
// string the data-file blocks that one tree refers to.
#ifndef ZRMIMUSER_H
#define ZRMIMUSER_H

#include <cstdint>
#include <memory>
#include <vector>

#include "id.h"
#include "xfile.h"

class MIM;
class ZrEncryption;
class ZrThreadMgr;
class ZrTypeMgr;
class _ZrBitString;

// Tags of the entry operation.
const int ZR_MIM_ENTRY_LISTED = 0;    // an entry of a listing
const int ZR_MIM_ENTRY_FOUND = 1;     // an entry of the key searched
const int ZR_MIM_ENTRY_FOLLOWING = 2; // the entry after them

class ZrMimUser {
 public:
  // The most member descriptors and name characters the tool reads of a tree.
  static const uint32_t kMembers = 10;
  static const uint32_t kNameLength = 29;

  ZrMimUser(const ZrTypeMgr* types, ZrThreadMgr* threads);
  // Closes an open file.
  virtual ~ZrMimUser();
  ZrMimUser(const ZrMimUser&) = delete;
  ZrMimUser& operator=(const ZrMimUser&) = delete;

  // Opens the file with open mode 0x103 (read, write, interrupted files
  // too) and opens every tree of its dictionary (node-cache limit 1000); a
  // tree that cannot be opened is skipped. Failures go to OutputError with
  // "Cannot open IndexFile \"<path>\"" and are returned.
  int OpenIndexFile(const char* path, ZrEncryption* encryption);
  // 0.
  int CloseIndexFile();
  // The tree's entry count, 0 for any failure.
  uint32_t NumberOfEntries(int position);
  // Every dictionary entry to OutputDictionaryLine ("Pos: %d" errors); the
  // last status result, 0 for a file without trees.
  int ListTreeDictionary();
  // The entries from ordinal `first` on, `count` of them (-1: all), to
  // OutputEntry with tag 0. 1502 after a complete walk, 0 after `count`
  // entries, or the failure.
  int PrintTree(int position, uint32_t first, int32_t count);
  // The values of a key (its first member's width of `key`) with tag 1 and
  // the entry after them with tag 2; -1 for a compound key or a key type
  // other than the first member's.
  int SearchKey(int position, int keyType, const unsigned char* key);

  int GetNumberOfTrees() const { return trees_; }
  // The tree number of a dictionary position, -1 when it could not be opened.
  int TreeNumber(int position) const;
  // The basic type of the entry data of the tree printed or searched last:
  // ZrClassId (16) for extent trees, else ZrRef (17).
  int DataType() const { return dataType_; }

 protected:
  // ---- The output, in this order; the answers are ignored.
  virtual int OutputDictionaryLine(int position, uint32_t nameLength, const char* name, const XTreeStatus& status,
                                   uint32_t memberCount, const membdsc_t* members) = 0;
  virtual int OutputTreeHeader(int position, const char* name, uint32_t entries) = 0;
  // `keyValue`: the first member loaded as a value of its type (null for a
  // compound key); `lengthCorrection`: for a string key the padding bytes
  // behind the text, else 0; `data`: the entry data as stored.
  virtual int OutputEntry(uint32_t ordinal, const unsigned char* key, const unsigned char* data,
                          uint32_t memberCount, const membdsc_t* members, const void* keyValue,
                          int lengthCorrection, int tag) = 0;
  virtual int OutputError(int code, const char* text) = 0;

  const ZrTypeMgr* GetTypeMgr() const { return types_; }

 private:
  // The tree's status with at most kMembers descriptors.
  int Status(int position, XTreeStatus& status, char* name, uint32_t& memberCount, membdsc_t* members);
  int Error(int code, const char* format, ...) __attribute__((format(printf, 3, 4)));
  int Entry(uint32_t ordinal, uint32_t memberCount, const membdsc_t* members, int tag);
  // Chooses the data type and loads the first member's value; "invalid type".
  void Prepare(const XTreeStatus& status, const membdsc_t* members);

  const ZrTypeMgr* types_;
  ZrThreadMgr* threads_;
  std::unique_ptr<MIM> mim_;
  int trees_ = 0;
  std::vector<int> positions_;  // tree number per dictionary position
  int dataType_ = 17;
  bool keyValued_ = false;       // the first member is loaded for the entry operation
  uint8_t keyType_ = 0;
  uint8_t keyWidth_ = 0;
  unsigned char key_[256] = {};
  unsigned char data_[256] = {};
  alignas(16) unsigned char keyValue_[512] = {};
};

// Clears `bits`, then sets the bit of every data-file block the tree at
// `position` of the index file refers to (the first word of each entry's
// object identifier; for an extent tree the key's). 1502 after a complete
// walk, the opening failure, or a negative bit-setting or closing result.
int ZrGetReferencedBlksForIndex(_ZrBitString& bits, const char* path, int position);

#endif
