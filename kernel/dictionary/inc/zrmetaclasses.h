// The class list of a dictionary: one entry per class number, each with the
// chain of its version handles from the newest to the oldest, a name table
// from type name to entry, and the list of numbers being added inside a
// schema modification (shared lists only). It registers descriptions and
// handles, finds them by class id and name, hands out free user class
// numbers, and reads and writes the class directory, the record that lists
// every description version by class id, object id and name.
//
// Class directory (the content behind the administration header; values
// in the type manager's stored form):
//
// | field      | type             | stored length |
// |------------|------------------|---------------|
// | row count  | ZrDWord (6)      | 4             |
// | per row:   |                  |               |
// | class id   | ZrClassId (16)   | 4             |
// | object id  | ZrObjId (15)     | 10            |
// | class name | ZrString (11)    | variable      |
//
// Rows follow the entries in class-number order (numbers up to 65300, then
// the high numbers; numbers being added are not written) and within an
// entry the chain from the newest version; only an entry's first row
// carries the name, the others an empty string.
#ifndef ZRMETACLASSES_H
#define ZRMETACLASSES_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "zrdictvers.h"
#include "zrhash.h"
#include "zrset.h"
#include "zrobjid.h"
#include "zrstring.h"

class MemFile;
class ZrAdmin;
class ZrBase;
class ZrClassDict;
class ZrMetaType;
class ZrMetaTypeHandle;
class ZrObject;
class ZrObjectSet;
class ZrTypeMgr;
struct ZrFactoryTab;
struct ZrStaticClassDesc;

// Class record number of the class directory.
const unsigned short ZR_CLASS_DIRECTORY_RECORD = 3;
// Highest class number of the class-number entries; above: Java and ODMG.
const uint32_t ZR_LAST_LOW_CLASS_NUMBER = 65300;

// The changes of every class list of the process: the low 16 bits count the
// changes under way (an entry or handle being added or taken out, a current
// version being moved, a list being cleared), the bits above count the
// completed ones and dictionaries opened and closed. A lookup cache keeps an
// answer with the value it read while no change was under way, and uses it
// only while the value is still the same.
extern std::atomic<uint64_t> ZrClassListChanges;
const uint64_t kZrClassListChangesUnderWay = 0xFFFF;

// One class number: the version chain and the type name.
struct ZrMetaClEntry {
  uint32_t number = 0;
  ZrMetaTypeHandle* current = nullptr;  // the version the application works with
  ZrMetaTypeHandle* newest = nullptr;   // head of the chain (owned, with the chain)
  uint16_t flags = 0;                   // bit 0: a registration asked for it
  uint16_t versions = 0;
  ZrString name;
};

// A handle taken out by the deletion pass of a modification, with the class
// name its entry had.
struct ZrTmpDelHandlesEntry {
  ZrMetaTypeHandle* handle = nullptr;  // owned
  ZrString name;
};

// A revision-log record of a branch with two further times (null until
// set); made without a record its revision and previous revision are
// 0xFFFF and its flags 0.
struct ZrRevisionLogHolder {
  ZrRevisionLogHolder();
  explicit ZrRevisionLogHolder(const ZrRevisionLog& record);
  ZrRevisionLog record;
  ZrDateTime time1;
  ZrDateTime time2;
};

// One branch of a schema modification: its revision record and the
// update-log entries the comparisons wrote for it (owned, made on first
// use with room for 10).
class ZrDictBranchEntry {
 public:
  ZrDictBranchEntry() = default;
  explicit ZrDictBranchEntry(const ZrRevisionLogHolder& holder) : holder(holder) {}
  ~ZrDictBranchEntry();
  ZrRevisionLogHolder holder;
  ZrUpdateLogs* updates = nullptr;

 private:
  ZrDictBranchEntry(const ZrDictBranchEntry&) = delete;
  ZrDictBranchEntry& operator=(const ZrDictBranchEntry&) = delete;
};

// The branch list of a schema modification (owned entries).
class ZrDictBranches {
 public:
  virtual ~ZrDictBranches();
  std::vector<ZrDictBranchEntry*> list;
};

// Type name to entry. A name is hashed over its 8-bit characters
// (h = h * 9 + c, signed characters, 32-bit wrap-around), a name in another
// code set after copying it into the native one; names match when
// ZrString::Compare(other, -1, 257) answers 0.
class ZrNameMapper : public ZrHashTable {
 public:
  explicit ZrNameMapper(uint32_t expectedSize);
  ~ZrNameMapper() override;

  // 0; -2030 when no entry can be made. A present name keeps its entry.
  int Insert(ZrMetaClEntry* entry);
  ZrMetaClEntry* Find(const ZrString& name);
  void Remove(const ZrString& name);
  void Clear() { EmptyTable(nullptr); }

  static uint32_t HashOf(const ZrString& name);

  const char* GetKey(const ZrHashEntry& entry) const override;
};

class ZrMetaClasses {
 public:
  ZrMetaClasses(ZrClassDict* dictionary, short shared);
  ~ZrMetaClasses();

  // Registers a description: a new entry, a new version in the chain, or
  // the description handed to the handle of its class id. `row` is the
  // static row of the class (may be null): its hooks and instance size go
  // into the description; a row of the same number and another version
  // answers -2073. A number the list does not accept: -2099.
  int AddDesc(ZrMetaType* desc, const ZrFactoryTab* row, short entryFlag, short beingAdded);
  // Registers a handle without description: 0, 2052 when a handle of the
  // same class id exists (it takes over the new one's object id; the
  // caller frees the new one), or an error. `nameOut` points at the
  // entry's name so that the caller can fill it.
  int InsertHandle(ZrMetaTypeHandle* handle, ZrString*& nameOut);
  // After a failed InsertHandle: frees the handle unless it had joined its
  // chain before the failure (the chain then owns it).
  void FreeUnchained(ZrMetaTypeHandle* handle);

  // The class directory in a memory file that holds `headerLength` bytes
  // of administration header in front.
  int ReadClassDirectory(MemFile& file, uint32_t headerLength, ZrTypeMgr* types);
  int WriteClassDirectory(MemFile& file, uint32_t headerLength, ZrTypeMgr* types, uint32_t descCount);
  // Through the administration object's internal record 3.
  int LoadClassDirectory(ZrAdmin* admin, uint32_t headerLength, ZrTypeMgr* types);
  int StoreClassDirectory(ZrAdmin* admin, uint32_t headerLength, ZrTypeMgr* types);

  // 0 or -2003.
  int FindHandle(const ZrClassId& id, ZrMetaTypeHandle*& out);
  int GetCurrentHandle(uint32_t number, ZrMetaTypeHandle*& out);
  int GetNewestHandle(uint32_t number, ZrMetaTypeHandle*& out);
  // The entry's current handle; "__ZrNoLink" answers 0 with null.
  int FindByName(const ZrString& name, ZrMetaTypeHandle*& out);

  // The entry at a position of the combined sequence (numbers up to
  // 65300, numbers being added, high numbers); 0 or -502.
  int GetEntry(uint32_t position, ZrMetaClEntry*& out, short* beingAdded);
  uint32_t GetNumEntries();
  // Next free user class number, version 0; number 0 when there is none.
  int NextUserClassId(ZrClassId& out);
  // Just below the lowest number being added (65300 without), 0 when that
  // is not above the highest entry, and 0 in a list that is not shared.
  int NextReservedClassId(ZrClassId& out);

  // The three passes over all descriptions. A list is in modification mode
  // when its dictionary has a transaction resource and an open mode with
  // bit 1 or 2; then only the descriptions changed in the modification
  // (attribute bit 14) take part. "schemaUpdate" of section "debug" (read
  // once) sets the trace level of the passes.
  // Links every version; goes on after an error and returns the last.
  int LinkAll();
  // Prepares the newest version of each entry; stops at the first error.
  int PrepareAll();
  // Stores the versions (classes below 100 only with allClasses) without
  // the attribute's high byte; stops at the first error.
  int StoreAll(int depth, short allClasses);
  // Binds factory rows (a chain, may be null) to the entries: a row's
  // version becomes the entry's current handle with the row's hooks; an
  // entry without row takes the kernel factory row of its number in its
  // newest description; an entry without current handle gets the newest.
  int BindStaticDescs(const ZrFactoryTab* rows);
  // Makes the current handle of each entry follow the version of its row in
  // the dictionary's factory table, when the list has that version.
  int UseFactoryVersions(ZrClassDict* dictionary);

  // The trace level of the passes: -1 until read; set to -1 it is read
  // again (tests).
  static int16_t GetPassTraceLevel();
  static void SetPassTraceLevel(int16_t level);

  // Hands out the description of exactly that class id and takes its handle
  // out of the chain into the retired handles; the entry goes when it was
  // its only handle. -2003 when the class id is absent.
  int RemoveHandle(const ZrClassId& id, ZrMetaType*& out);
  // Gives the entry the name of the handle's description.
  int Rename(ZrMetaTypeHandle* handle);
  // Unloads that version, or every version of the number; depth 3 also
  // unloads loaded derived classes. -2003 when the version is absent.
  int UnloadClassDesc(const ZrClassId& id, short allVersions, int mode);
  // Unloads every loaded description; the newest of each entry stays
  // unless `all` is set.
  int UnloadAllClassDesc(unsigned short all);

  // Frees every entry with its handles; the lists and name tables empty.
  void Clear();
  // Rebuilds the name tables that are marked invalid (the second one under
  // the type table's lock).
  void RebuildNameTables();

  // ---- The system classes (the system class list of a dictionary).
  // Registers a handle for every kernel static description and for
  // ZrParameterSet; an empty entry name becomes the class name. The first
  // error is returned.
  int RegisterSystemHandles(ZrClassDict* dictionary);
  // Builds the system descriptions from the kernel's static descriptions
  // with temporary object ids (counting down from StartOfTempSurrs()), the
  // system indexes and set descriptions and ZrParameterSet; binds, links,
  // prepares, opens the buckets and, with attachIndexes, attaches the
  // system indexes. A failure while building gives -2099; any failure
  // clears the list.
  int Bootstrap(ZrBase* dictionary, short attachIndexes);
  // The same over another null-terminated table of static descriptions.
  int Bootstrap(ZrBase* dictionary, short attachIndexes, const ZrStaticClassDesc* const* table);
  // Makes a description from a static description with the object id
  // `nextId` (which then counts down by one); it takes the dictionary's
  // handle of its class identifier as its own.
  static int CreateStaticDesc(ZrClassDict* dictionary, const ZrStaticClassDesc* desc, ZrObjId& nextId,
                              ZrMetaType*& out);
  // Opens the bucket of every persistent current description in the
  // database; -2003 for a description that cannot be loaded, -2074 for any
  // other failure.
  int OpenClassBuckets(ZrBase* database, short create);
  // Attaches the indexes of the persistent classes below 100 to the
  // database, unless "createAllIndexes" is 0 for it.
  int AttachSystemIndexes(ZrBase* database);

  // ---- Iteration by meta kind: the next loaded description whose meta
  // class has the class id `kind` (mode 0 from the first, 1 from the
  // cursor, 2 from the end); -2005 past either end.
  int GetOfKind(ZrObject*& out, const ZrClassId& kind, ZrSeekMode mode, short offset);

  // Unloads and reloads every description of every chain, taking the
  // reloaded object id into the handle; a failing handle is skipped.
  int RefreshAll();
  // Loads the description of every handle of the added-handle list; the
  // first error is returned.
  int LoadAddedDescs();

  // ---- The state of the current schema modification.
  // Handles registered during the modification (not owned).
  std::vector<ZrMetaTypeHandle*>& AddedHandles() { return addedHandles_; }
  // Handles removed by the deletion pass, with their class names (owned).
  std::vector<ZrTmpDelHandlesEntry*>& DeletedHandles() { return deletedHandles_; }
  // Takes a handle into the retired handles (freed by Clear).
  void RetireHandle(ZrMetaTypeHandle* handle) { retired_.push_back(handle); }
  // Bit 0: a deletion was requested; bit 1: an addition happened.
  uint8_t GetModificationMarks() const { return modificationMarks_; }
  void SetModificationMarks(uint8_t marks) { modificationMarks_ = marks; }
  // The branch list (owned, null until set) and the current branch index
  // (-1 none).
  ZrDictBranches* GetBranches() const { return branches_; }
  void SetBranches(ZrDictBranches* branches);
  int32_t GetCurrentBranch() const { return currentBranch_; }
  void SetCurrentBranch(int32_t index) { currentBranch_ = index; }
  // ---- Branches of the modification (index -2: the current branch).
  // The branch's record or update logs, null when absent; with create set
  // index -1 or the number of branches appends a new branch first, and the
  // update logs are made on first request.
  ZrRevisionLog* GetBranchRevisionLog(int32_t index, short create);
  ZrUpdateLogs* GetBranchUpdateLogs(int32_t index, short create);
  ZrDictBranchEntry* GetBranch(int32_t index);
  // Appends to the branch's update logs; -2005 when there is no branch.
  int AppendUpdateLog(int32_t index, const ZrUpdateLogEntry& entry);
  uint32_t GetNumBranches() const { return branches_ != nullptr ? static_cast<uint32_t>(branches_->list.size()) : 0; }
  // Branches from the dictionary's stored revision logs; -2005 when a
  // revision cannot be matched.
  int LoadBranches(const ZrRevisionLogs& stored);
  // Every user class changed since the branches met must have been changed
  // in this modification: -2091 (link errors recorded) otherwise.
  int CheckConsolidation();
  // Compares a candidate with the versions of its class that each branch
  // sees: 2019 (no such class), 2020, 2021, -2084 or 0; the change flags
  // are ORed into `flags` and into each branch record.
  int CompareWithBranches(ZrMetaType* candidate, ZrClassId& id, unsigned short& flags);

  // ---- Deleting descriptions and ending a modification.
  // 1 when no valid description refers to a marked one, 0 when some do
  // (link errors -7005 recorded), or an error.
  int CheckDeletedReferences();
  // Removes the marked descriptions with their indexes and aliases.
  int DeleteMarked();
  // Deletes every version but the newest of each class.
  int PurgeOldVersions();
  // Index descriptions to delete when the dictionary links.
  int RegisterIndexDescDeletion(ZrObject* indexDesc);
  int DeleteRegisteredIndexDescs(int depth);
  uint32_t GetNumIndexDescsToDelete() const { return static_cast<uint32_t>(idxDescsToDelete_.size()); }
  // What the class list keeps after a commit, or undoes after an abort.
  int CommitModification();
  int AbortModification();

  short IsShared() const { return (flags_ & 0x1) != 0; }

  // Counts one completed change of some class list (see ZrClassListChanges).
  static void CountChange() {
    ZrClassListChanges.fetch_add(kZrClassListChangesUnderWay + 1, std::memory_order_acq_rel);
  }

 private:
  ZrMetaClasses(const ZrMetaClasses&) = delete;
  ZrMetaClasses& operator=(const ZrMetaClasses&) = delete;

  using EntryList = std::vector<ZrMetaClEntry*>;

  // A change under way from construction until the function that makes it
  // returns; then it counts as completed.
  struct ChangeScope {
    ChangeScope() { ZrClassListChanges.fetch_add(1, std::memory_order_acq_rel); }
    ~ChangeScope() { ZrClassListChanges.fetch_add(kZrClassListChangesUnderWay, std::memory_order_acq_rel); }
    ChangeScope(const ChangeScope&) = delete;
    ChangeScope& operator=(const ChangeScope&) = delete;
  };

  // The list a number belongs to and its position there; true when found.
  bool Locate(uint32_t number, EntryList*& list, size_t& position, short* beingAdded);
  ZrMetaClEntry* FindEntry(uint32_t number);
  int Insert(ZrMetaClEntry* entry, short beingAdded);
  void AddName(ZrNameMapper& names, uint16_t validBit, ZrMetaClEntry* entry);
  // Takes the handle of exactly that class id out of its entry's chain
  // (the entry goes with its last handle); the handle keeps its
  // description. With moveCurrent a current handle taken out moves to the
  // next older version (else: none when it was the newest, the newest
  // otherwise).
  int Unchain(const ZrClassId& id, ZrMetaTypeHandle*& handle, short moveCurrent);
  // Links the handle into the entry's chain at its version's place.
  void LinkVersion(ZrMetaClEntry* entry, ZrMetaTypeHandle* handle);
  // Whether the current handle stays on the old newest one.
  bool KeepsCurrent(ZrMetaTypeHandle* current, int& error);
  void RebuildNames();
  bool InModification() const;
  // The description an entry offers to the kind iteration (null: the entry
  // is passed over), or the error of loading it.
  int KindCandidate(ZrMetaClEntry* entry, ZrMetaType*& desc);
  // "<what><name>:v<version>" and a line feed on the console.
  static void Trace(const char* what, ZrMetaType* desc);
  static void FreeEntry(ZrMetaClEntry* entry);

  ZrClassDict* dict_;
  EntryList entries_;
  EntryList high_;
  EntryList added_;
  ZrNameMapper names_;
  ZrNameMapper addedNames_;
  std::vector<ZrMetaTypeHandle*> retired_;  // owned
  std::vector<ZrTmpDelHandlesEntry*> deletedHandles_;  // owned
  std::vector<ZrMetaTypeHandle*> addedHandles_;        // not owned
  uint8_t modificationMarks_ = 0;
  // The kind cursor: kind, position of the last match, entry index,
  // direction (0 forward, 1 after construction, 2 backward).
  struct KindCursor {
    ZrClassId kind;
    int32_t match = -1;
    int32_t entry = -1;
    int32_t direction = 1;
  };
  // Each thread walks with a cursor of its own, so walks made at once (two
  // databases opening on one dictionary) neither disturb nor race each other.
  // The cursors live with the thread, keyed by the list's serial number, so
  // a new thread or a new list never finds an old cursor.
  KindCursor& KindCursorOfThread();
  const uint64_t serial_;
  int32_t currentBranch_ = -1;
  ZrDictBranches* branches_ = nullptr;       // owned
  std::vector<ZrObject*> idxDescsToDelete_;  // not owned
  uint16_t flags_;  // bit 0 shared, bit 1 name table valid, bit 2 second table valid
  std::mutex addedLock_;  // guards the numbers being added and their names
};

#endif
