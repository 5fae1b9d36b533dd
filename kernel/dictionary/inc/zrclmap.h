// The class map of a master dictionary: every class version of every
// sub-dictionary gets a class id that is unique within the master, with its
// name and derived classes; entries are found by local id, by unique id and
// by name, and the map is kept as internal record 5 of the master's
// database (layout below).
#ifndef ZRCLMAP_H
#define ZRCLMAP_H

#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include "zrhash.h"
#include "zrobjid.h"
#include "zrstring.h"

class MemFile;
class ZrMasterDict;
class ZrTypeMgr;

#define ERR_ZR_UNIQUE_IDS_EXHAUSTED (-2802)  // no unique class number above 65300 is left
#define ERR_ZR_CLASS_MAP_CORRUPT (-2804)     // the stored class map is corrupt
#define ERR_ZR_MASTER_NOT_EXCLUSIVE (-2805)  // the operation needs exclusive access to the master
#define ERR_ZR_UNIQUE_ID_USED (-2812)        // the unique class id is taken by another entry

// The internal record of the class map; its content starts behind the
// administration's record header. Values in the type manager's stored form
// (least significant byte first):
//   ZrDWord  format version, 1 or 2 (written: 1)
//   ZrWord   next free unique class number
//   ZrDWord  entry count
//   entries, in the order of the ordered table:
//   format 2                          format 1
//     ZrClassId local class id          ZrWord 4, ZrClassId local class id
//     ZrWord    dictionary id           ZrWord dictionary id
//     ZrClassId unique class id         ZrWord 4, ZrWord 4, ZrClassId unique class id
//     ZrString  class name              ZrWord stored name length, ZrString class name
//     ZrDWord   derived-id count        ZrDWord derived-id count
//     ZrClassId per derived id          per derived id: ZrWord 4, ZrClassId
const unsigned short ZR_CLASS_MAP_RECORD = 5;
const uint32_t ZR_CLASS_MAP_FORMAT = 1;
const uint16_t ZR_FIRST_UNIQUE_CLASS_NUMBER = 10000;
const uint16_t ZR_UNIQUE_CLASS_NUMBER_LIMIT = 65301;  // the next free number never passes it
const unsigned short ZR_MAX_MAPPED_NAME = 1023;

class ZrClassMappingEntry {
 public:
  ZrClassMappingEntry() = default;
  ZrClassMappingEntry(const ZrClassMappingEntry& other) { *this = other; }
  // Copies local id, dictionary id, unique id and the derived ids.
  ZrClassMappingEntry& operator=(const ZrClassMappingEntry& other);

  // Names of fewer than 1024 characters; a longer one leaves the name empty
  // and gives -2002.
  int SetTypeName(const ZrString& name);
  const ZrString& GetTypeName() const { return typeName_; }
  void AppendDerivedId(const ZrClassId& id) { derivedIds_.push_back(id); }
  // -2005 when there is none at that position.
  int DeleteDerivedId(uint32_t index);
  int GetDerivedId(uint32_t index, ZrClassId& out) const;
  void ClearDerivedIds();
  uint32_t NumDerivedIds() const { return static_cast<uint32_t>(derivedIds_.size()); }

  const ZrClassId& GetLocalId() const { return localId_; }
  const ZrClassId& GetUniqueId() const { return uniqueId_; }
  unsigned short GetDictId() const { return dictId_; }
  uint8_t GetFlags() const { return flags_; }
  void SetInUse(bool on) { flags_ = static_cast<uint8_t>(on ? flags_ | 0x1 : flags_ & ~0x1); }
  bool IsInUse() const { return (flags_ & 0x1) != 0; }

  // "\ttypeName=      " and the other lines; with flags also the
  // "\tflags(trans.)= " line.
  void Dump(std::ostream& out, bool withFlags = false) const;

 private:
  friend class ZrClassMapping;

  ZrClassId localId_;
  unsigned short dictId_ = 0;
  ZrClassId uniqueId_;
  ZrString typeName_;
  std::vector<ZrClassId> derivedIds_;
  uint8_t flags_ = 0;  // 0x1 in use; 0x2 option 0x1 of AddEntry
  // The cached keys of the lookup tables.
  uint32_t localNoVersKey_ = 0;
  unsigned char localKey_[6] = {};
  uint32_t uniqueNoVersKey_ = 0;
  uint32_t uniqueKey_ = 0;
};

// An element of the ordered table.
struct ZrClassMappingKeyId {
  std::unique_ptr<ZrClassMappingEntry> entry;
  uint16_t localNumber = 0;
  uint16_t localVersion = 0;
  unsigned short dictId = 0;
  bool operator==(const ZrClassMappingKeyId& other) const {
    return localVersion == other.localVersion && localNumber == other.localNumber && dictId == other.dictId;
  }
};

class ZrClassMapping {
 public:
  ZrClassMapping();
  ~ZrClassMapping();

  int Load(ZrMasterDict* master);
  int Store(ZrMasterDict* master);
  // The record content (behind the header) as Store writes it, and the
  // reading of one; every read stays inside the bytes given.
  int Write(MemFile& file, uint32_t headerLength, ZrTypeMgr* types) const;
  int Read(const unsigned char* bytes, uint32_t length, ZrTypeMgr* types);

  // Option 0x1 sets flag bit 1 of the entry, 0x2 keeps the local number.
  int AddEntry(const ZrClassId& local, unsigned short dictId, const ZrString& name, int options,
               ZrClassMappingEntry*& out);
  int RemoveEntry(ZrClassMappingEntry* entry);
  int ComputeUniqueId(ZrClassId& unique, const ZrClassId& local, unsigned short dictId, int options);
  int AdvanceUniqueNumber(unsigned short number);
  uint16_t GetNextUniqueNumber() const { return nextUnique_; }
  uint32_t GetVersion() const { return version_; }

  int GetEntry(uint32_t position, ZrClassMappingEntry*& out) const;
  uint32_t GetNum() const { return static_cast<uint32_t>(ordered_.size()); }
  int FindByLocalIdNoVers(uint16_t number, unsigned short dictId, ZrClassMappingEntry*& out);
  int FindByLocalId(const ZrClassId& local, unsigned short dictId, ZrClassMappingEntry*& out);
  int FindByUniqueIdNoVers(uint16_t number, ZrClassMappingEntry*& out);
  int FindByUniqueId(const ZrClassId& unique, ZrClassMappingEntry*& out);
  int FindByName(const ZrString& name, ZrClassMappingEntry*& out);
  void Clear();

 private:
  ZrClassMapping(const ZrClassMapping&) = delete;
  ZrClassMapping& operator=(const ZrClassMapping&) = delete;

  // Step 4 of adding: the key into the ordered table, the entry into the
  // lookup tables; the entry is owned by the map from then on.
  int Insert(std::unique_ptr<ZrClassMappingEntry> entry);
  static void ComputeKeys(ZrClassMappingEntry& entry);
  void Unhash(ZrClassMappingEntry* entry);

  std::vector<ZrClassMappingKeyId> ordered_;
  ZrHashTable byLocalIdNoVers_;
  ZrHashTable byLocalId_;
  ZrHashTable byUniqueIdNoVers_;
  ZrHashTable byUniqueId_;
  ZrHashTable byName_;
  uint16_t nextUnique_ = ZR_FIRST_UNIQUE_CLASS_NUMBER;
  uint32_t version_ = ZR_CLASS_MAP_FORMAT;
};

#endif
