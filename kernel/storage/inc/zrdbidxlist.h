// The database's list of all its indexes and class extents with a state
// for each (usable, being built, deferred, paused, disabled, defect, to be
// destroyed or rebuilt), kept sorted by class number and index name. The
// administration object owns it, stores it as an internal record of the
// data file and changes states through ChangeState; replication carries
// the same stored form. A bucket pairs each entry with the open index of
// its class (ZrBkIdxSpecEntry) and asks it whether an object's keys must
// be maintained.
#ifndef ZRDBIDXLIST_H
#define ZRDBIDXLIST_H

#include <cstdint>
#include <vector>

#include "zrobjid.h"
#include "zrstring.h"
#include "zrvarray.h"

class MemFile;
class ZrAdmin;
class ZrIndexSpec;
class ZrParameterSet;
class ZrTransactionResource;
class ZrTypeMgr;

// Stored form of the list, every value through the type manager (stored
// format 1, least significant byte first):
//
//   offset  size  field
//   0       4     format version, always 1       ZrDWord (6)
//   4       4     number of entries n            ZrDWord (6)
//   then n times:
//           2     class number                   ZrWord (5)
//           4     unique (and the marks word)    ZrDWord (6)
//           4     state                          ZrDWord (6)
//           40    range 1 start, range 1 end,    4 x ZrObjId (15)
//                 range 2 start, range 2 end
//           14    reference                      ZrRef (17)
//           var   index name                     ZrString (11)
//           var   service name                   ZrString (11)
//           2     number of parameters p         ZrWord (5)
//           var   p times name, value            ZrString (11) each
//
// As internal record of the database the form starts behind the
// administration header and the record takes at least 512 bytes, the rest
// zero.
const uint32_t ZR_IDXLIST_VERSION = 1;
const int32_t ZR_IDXLIST_MIN_RECORD = 512;
// The internal record of the data file that holds the list.
const unsigned short ZR_IDXLIST_RECORD = 8;
// The oldest file format that stores the list, and the running-mode bit
// of a conversion, which may store it in any format.
const uint32_t ZR_IDXLIST_MIN_FORMAT = 2324;
const unsigned short ZR_RUNNING_CONVERSION = 0x800;

// The administration header in front of an internal record's content: the
// room of the data file's record header (0 without an open data file).
uint32_t ZrInternalRecordHeaderLength(const ZrAdmin* admin);

class ZrDBIdxDescEntry {
 public:
  // States, in the order of every state list.
  static constexpr uint32_t kOk = 0x00000000;
  static constexpr uint32_t kUpdate = 0x00000001;
  static constexpr uint32_t kUpdating = 0x00000004;
  static constexpr uint32_t kDeferred = 0x80000002;
  static constexpr uint32_t kConstructing = 0x80000004;
  static constexpr uint32_t kPaused = 0x80000008;
  static constexpr uint32_t kDisabled = 0x40000010;
  static constexpr uint32_t kDefect = 0x40000020;
  static constexpr uint32_t kDestruct = 0x40000040;
  static constexpr uint32_t kRebuild = 0x40000080;
  static constexpr uint32_t kUnknown = 0xFFFFFFFF;
  // Transaction resource flags read by MustMaintain.
  static constexpr uint32_t kResourceR = 0x200;
  static constexpr uint32_t kResourceS = 0x10000;

  ZrDBIdxDescEntry();
  // Every field, with a copy of the parameters.
  ZrDBIdxDescEntry(const ZrDBIdxDescEntry& other);
  ZrDBIdxDescEntry& operator=(const ZrDBIdxDescEntry& other);
  ~ZrDBIdxDescEntry();

  // 0 when the change from `current` to `target` is allowed, else -5133.
  static int CheckState(uint32_t current, uint32_t target);
  // The state's name; "unknown" for a value outside the table. 0.
  static int GetStateString(uint32_t state, ZrString& name);
  // The value of a name (exact, with case); 0xFFFFFFFF when none has it. 0.
  static int GetStateVal(const ZrString& name, uint32_t& state);
  // With `all` the ten state names, else the four that may be requested,
  // joined by ",". 0.
  static int GetStatesSet(ZrString& names, unsigned short all);
  // The names of the states CheckState allows from the named one, in table
  // order, joined by ","; empty when there is none. 0.
  static int GetStateSuccessor(const ZrString& name, ZrString& names);

  // Changes the state: X from the database's replicator switch, Y its root
  // block's surrogate counter + 1, T the start of the temporary surrogates.
  // 0 when already in the target; -5130 for a value it does not handle.
  int ChangeState(ZrAdmin* admin, uint32_t target);
  // The same with the three identifiers given.
  int ChangeState(uint32_t target, const ZrObjId& x, const ZrObjId& y, const ZrObjId& t);
  // Whether the object is in one of the two ranges (always, while range 1
  // end is zero).
  bool InRange(const ZrObjId& id) const;

  // The stored form of one entry, written at `at` (moved past it); 0 or
  // -2030. Read from `bytes` of `size` (`at` moved past it); -2025 when the
  // entry does not fit.
  int Store(ZrTypeMgr* types, MemFile& file, int32_t& at) const;
  int Load(ZrTypeMgr* types, const unsigned char* bytes, uint32_t size, uint32_t& at);

  uint32_t GetClassNumber() const { return classNumber_; }
  void SetClassNumber(uint32_t number) { classNumber_ = number; }
  uint32_t GetUnique() const { return unique_; }
  void SetUnique(uint32_t unique) { unique_ = unique; }
  uint32_t GetState() const { return state_; }
  void SetState(uint32_t state) { state_ = state; }
  // Ranges 0 to 3: range 1 start, range 1 end, range 2 start, range 2 end.
  const ZrObjId& GetRange(int i) const { return ranges_[i]; }
  void SetRange(int i, const ZrObjId& id) { ranges_[i] = id; }
  const ZrRef& GetRef() const { return ref_; }
  void SetRef(const ZrRef& ref) { ref_ = ref; }
  // Empty for a class extent ("AllSet" in messages).
  const ZrString& GetIndexName() const { return indexName_; }
  void SetIndexName(const ZrString& name) { indexName_ = name; }
  // Empty for the default service.
  const ZrString& GetServiceName() const { return serviceName_; }
  void SetServiceName(const ZrString& name) { serviceName_ = name; }
  // The parameters, made on first use when `create` is set (null without).
  ZrParameterSet* GetParameters(bool create);

 private:
  uint32_t classNumber_ = 0;  // stored as 16 bits
  uint32_t unique_ = 0;       // 1 for a unique index and for an extent
  uint32_t state_ = kOk;
  ZrObjId ranges_[4];
  ZrRef ref_;
  ZrString indexName_;
  ZrString serviceName_;
  ZrParameterSet* parameters_ = nullptr;  // owned
};

class ZrDBIdxDescList {
 public:
  explicit ZrDBIdxDescList(uint32_t capacity = 0);
  // Frees every entry; the version becomes all ones.
  ~ZrDBIdxDescList();

  uint32_t GetVersion() const { return version_; }
  uint32_t GetNum() const { return static_cast<uint32_t>(entries_.size()); }
  // The entry at a position (null past the end); GetElement answers -2005
  // there.
  ZrDBIdxDescEntry* Element(uint32_t position) const;
  int GetElement(uint32_t position, ZrDBIdxDescEntry*& entry) const;
  // A copy at the position (past the end: appended).
  int Insert(uint32_t position, const ZrDBIdxDescEntry& entry);
  // A copy at its sorted place (behind equal ones).
  int Append(const ZrDBIdxDescEntry& entry);
  // The entry itself at its sorted place; the list owns it.
  int Adopt(ZrDBIdxDescEntry* entry);
  // Frees and removes the entry at the position; -2005 past the end.
  int Remove(uint32_t position);
  // 0 and the position of the entry with that class number and name; -2026
  // and the place it would take when there is none.
  int Find(uint32_t classNumber, const ZrString& indexName, uint32_t& position) const;
  // 0 when the database's file format is 2324 or later or its base runs in
  // the conversion mode, else -2038 (0 without an administration object).
  static int CheckSaveable(ZrAdmin* admin);

  // The stored form, at the file's position with `stream` set (0 without
  // an administration object), else as the internal record behind the
  // administration header. Loading reads the version first (above 1:
  // -2601, 0: -2038) and stops at the first error, which it answers;
  // nothing is read past the file's size.
  int LoadFromMemFile(ZrAdmin* admin, MemFile* file, unsigned short stream);
  int StoreToMemFile(ZrAdmin* admin, MemFile* file, unsigned short stream);

  // The order of the list: class number as unsigned 16 bits, then name.
  static bool Before(const ZrDBIdxDescEntry& left, const ZrDBIdxDescEntry& right);

 private:
  ZrDBIdxDescList(const ZrDBIdxDescList&) = delete;
  ZrDBIdxDescList& operator=(const ZrDBIdxDescList&) = delete;
  void Clear();

  uint32_t version_ = ZR_IDXLIST_VERSION;
  std::vector<ZrDBIdxDescEntry*> entries_;  // owned, sorted
};

// One index of a class as its bucket sees it.
class ZrBkIdxSpecEntry {
 public:
  // Flag bit 0: the entry owns its description.
  static constexpr uint16_t kOwnsDescription = 0x1;

  // With bit 0 set a new empty description is made and owned.
  explicit ZrBkIdxSpecEntry(uint16_t flags);
  // Around a borrowed description (flags 0).
  explicit ZrBkIdxSpecEntry(ZrDBIdxDescEntry* description);
  // Index number -1, the same flags; an owned description is copied, a
  // borrowed one shared; no open index.
  ZrBkIdxSpecEntry(const ZrBkIdxSpecEntry& other);
  ZrBkIdxSpecEntry& operator=(const ZrBkIdxSpecEntry&) = delete;
  // Frees an owned description (the open index is the list's to delete).
  ~ZrBkIdxSpecEntry();

  // The open index, which then points back to this entry.
  void SetIndexSpec(ZrIndexSpec* spec);
  // 1 when the state is "ok", else 0 with -5132 in `error`.
  unsigned short IsComplete(int& error) const;
  unsigned short IsComplete(int& error, ZrTransactionResource* resource) const;
  // Whether the index must be updated for the object (by state and the
  // resource's flags 0x200 and 0x10000); 0 with -5132 in `error` for a
  // state outside the table.
  unsigned short MustMaintain(ZrTransactionResource* resource, const ZrObjId& id, int& error, short request) const;

  int16_t GetIndexNumber() const { return indexNumber_; }
  void SetIndexNumber(int16_t number) { indexNumber_ = number; }
  uint16_t GetFlags() const { return flags_; }
  ZrDBIdxDescEntry* GetDescription() const { return description_; }
  ZrIndexSpec* GetIndexSpec() const { return spec_; }

 private:
  int16_t indexNumber_ = -1;
  uint16_t flags_;
  ZrDBIdxDescEntry* description_;
  ZrIndexSpec* spec_ = nullptr;
};

// The indexes of a bucket: an array of entry pointers (owned).
class ZrBkIdxSpecList {
 public:
  ZrBkIdxSpecList();
  ~ZrBkIdxSpecList();

  // The entry of an index number (a negative number counts as 0): the
  // entry at that position is tried first, then all from the last to the
  // first; the position out is the number, or 0 with null when none has it.
  ZrBkIdxSpecEntry* Find(int16_t number, uint32_t& position);
  // The entry whose description has that index name; null when none.
  ZrBkIdxSpecEntry* Find(const ZrString& indexName, uint32_t& position);
  ZrBkIdxSpecEntry* Element(uint32_t position);
  uint32_t GetNum() const { return entries_.GetCount(); }
  // A copy at the position, or at the end.
  int Insert(uint32_t position, const ZrBkIdxSpecEntry& entry);
  int Append(const ZrBkIdxSpecEntry& entry);
  // Deletes each entry's open index (virtual destructor) and the entries
  // with their owned descriptions.
  void Clear();

 private:
  ZrBkIdxSpecList(const ZrBkIdxSpecList&) = delete;
  ZrBkIdxSpecList& operator=(const ZrBkIdxSpecList&) = delete;

  ZrLList entries_;
};

#endif
