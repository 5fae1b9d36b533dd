// The server's table of opened databases and dictionaries: each slot holds
// the entry of one physically opened base (ZrDBdsc), shared by all clients
// that open it under the open-mode rules, opened by its first opening and
// closed by its last. ZrBaseOpenResult is the caller's record of an open.
#ifndef ZRDBMGR_H
#define ZRDBMGR_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "zrdate.h"
#include "zrstring.h"
#include "zrvarray.h"

class ZrBase;
class ZrClassDict;
class ZrCritSect;
class ZrDBMgr;
class ZrEncryptionDesc;
class ZrMasterDict;
class ZrParameterSet;
class ZrServCons;

// Open modes as the table registers them.
const uint16_t ZR_MODE_RD = 0x1;
const uint16_t ZR_MODE_RDWR = 0x2;
const uint16_t ZR_MODE_EXCL = 0x4;
const uint16_t ZR_MODE_SH_RD = 0x11;
const uint16_t ZR_MODE_SH_RDWR = 0x14;
const uint16_t ZR_MODE_EXCL_WR = 0x204;
const uint16_t ZR_MODE_SHARED_BIT = 0x10;   // the shared variants
const uint16_t ZR_MODE_MAP_BIT = 0x400;     // only changes the name mapping

// Open flags of ZrDBMgr::Open.
const unsigned char ZR_DBOPEN_CREATE = 0x1;
const unsigned char ZR_DBOPEN_DICTIONARY = 0x2;

// Result of an open whose entry is still being opened by the caller itself.
const int ZR_DBMGR_BEING_OPENED = 2000;

// The name of an open mode in the status report ("UNKNOWN" for others).
const char* ZrOpenModeName(uint16_t mode);

class ZrBaseOpenResult {
 public:
  enum Kind : int32_t { kEmpty = 0, kOpened = 1, kFailed = 2, kNames = 3 };

  ZrBaseOpenResult() = default;
  virtual ~ZrBaseOpenResult();
  // Kind 3 copies the base's five names; other kinds record the base.
  virtual void Set(ZrBase* base, int32_t kind);

  void SetNames(const ZrString& server, const ZrString& database, const ZrString& physical);
  // Deletes an owned (kind 2) base; kind 0.
  void Reset();

  int32_t GetKind() const { return kind_; }
  ZrBase* GetBase() const { return base_; }
  ZrString GetServer() const;
  ZrString GetDbName() const;
  ZrString GetPhysicalName() const;
  ZrString GetLogicalName() const;
  ZrString GetLogicalDictName() const;

 protected:
  void SetLogicalDictName(const ZrString& name) { logicalDictName_ = name; }

 private:
  ZrBaseOpenResult(const ZrBaseOpenResult&) = delete;
  ZrBaseOpenResult& operator=(const ZrBaseOpenResult&) = delete;
  bool ByBase() const { return (kind_ == kOpened || kind_ == kFailed) && base_ != nullptr; }

  int32_t kind_ = kEmpty;
  ZrString server_;
  ZrString dbName_;
  ZrString physicalName_;
  ZrString logicalName_;
  ZrString logicalDictName_;
  ZrBase* base_ = nullptr;
};

// The open result of the request handlers: with a base also its names
// for the reply's names block, which stay when the base is closed.
class ZrBaseOpenResultExx : public ZrBaseOpenResult {
 public:
  ZrBaseOpenResultExx() = default;
  ~ZrBaseOpenResultExx() override;
  void Set(ZrBase* base, int32_t kind) override;

  ZrString physicalName;
  ZrString dictName;
  ZrString physicalDictName;
  ZrDateTime dictTimeStamp{ZrDate(), ZrTime()};
};

// One physically opened base and its openings; only the table uses it.
class ZrDBdsc {
 public:
  // Properties.
  static constexpr uint32_t kShared = 0x1;
  static constexpr uint32_t kBeingOpened = 0x2;
  static constexpr uint32_t kDictionary = 0x4;
  static constexpr uint32_t kEncrypted = 0x8;
  static constexpr uint32_t kHidden = 0x10;
  // The last close closes the base without the table lock.
  static constexpr uint32_t kClosing = 0x20;

  // What ZrDBdsc::Open needs of the request.
  struct OpenArgs {
    unsigned char flags = 0;
    uint16_t mode = 0;
    uint16_t runningMode = 0;
    ZrClassDict* dictionary = nullptr;
    ZrMasterDict* master = nullptr;
    int16_t id = -1;
    const ZrParameterSet* parameters = nullptr;
    const ZrEncryptionDesc* encryption = nullptr;
    const ZrEncryptionDesc* recoding = nullptr;
    uint16_t disableReplication = 0;
    uint16_t openFlags = 0;
  };

  ZrDBdsc(const ZrString& name, const ZrString& physical, int16_t masterId);
  ~ZrDBdsc();

  int Open(ZrDBMgr* table, const OpenArgs& args, int32_t count);
  // With `table`, whose lock the caller holds, the base's lock is taken
  // with the table's lock let go (a request that holds the base's lock may
  // take the table's); without, under it.
  int Close(ZrDBMgr* table, uint16_t mode);
  int ChangeMode(uint16_t oldMode, uint16_t newMode);
  int AddMode(uint16_t mode);
  int RemoveMode(uint16_t mode);
  void Lock();
  void Unlock();

  const ZrString& GetName() const { return name_; }
  const ZrString& GetPhysicalName() const { return physicalName_; }
  ZrBase* GetBase() const { return base_; }
  // The base as the table sees it under its lock: none while a first
  // physical open runs without the table lock, whose thread alone uses it,
  // and while the last close closes it without the table lock.
  ZrBase* GetPublishedBase() const { return unlockedOpen || (properties & kClosing) != 0 ? nullptr : base_; }
  // Hands the base over (a failed first open passes it to the result).
  ZrBase* ReleaseBase();
  // After a first physical open, under the table lock: the entry takes the
  // base's physical name, shows its base to the table again and lets the
  // joiners that wait for an open without the table lock go on.
  void Publish();
  // Marks a first physical open that runs without the table lock (under
  // the table lock, before letting it go).
  void BeginUnlockedOpen();
  // Waits, holding no lock, until Publish ends such an open.
  void AwaitUnlockedOpen();
  // Read by an unlocked first open's own trace, else under the table lock.
  std::atomic<int32_t> openCount{0};
  // The first physical open runs without the table lock (the release
  // switch) and without the entry lock; set and cleared under the table
  // lock.
  bool unlockedOpen = false;
  int16_t masterId;
  uint32_t properties = 0;
  uint16_t registeredMode = 0;
  int32_t readCount = 0;
  int32_t writeCount = 0;
  // A copy of the first opener's encryption description, whose request
  // ends long before the entry does; kept until the base holds its own (a
  // dictionary's base never does).
  std::unique_ptr<ZrEncryptionDesc> encryption;
  int32_t openError = 0;
  // The slot of the master dictionary's entry of which a dictionary opened
  // under it holds one read opening while it lives; -1 for none.
  int32_t heldMaster = -1;
  // The slot of the dictionary entry of which a database holds one read
  // opening for its administration's dictionary; -1 for none. The
  // administration gives it back when it closes the dictionary, the
  // entry's removal when nobody did.
  int32_t heldDictionary = -1;
  // Of the openings, those that the master dictionary's administration made
  // (its sub-schema); the entry holds its master only for the others.
  int32_t masterOpenings = 0;
  // Of the openings, those made for replicas (ZrClient::OpenTableEntry),
  // which the replica manager's objects hold.
  int32_t replicaOpenings = 0;

  // A hook that runs before a first physical open, joiners waiting for it
  // (test instrumentation of clients that wait on it); none by default.
  using OpenHook = void (*)();
  static void SetOpenHook(OpenHook hook);

 private:
  ZrDBdsc(const ZrDBdsc&) = delete;
  ZrDBdsc& operator=(const ZrDBdsc&) = delete;
  int OpenPhysical(ZrDBMgr* table, const OpenArgs& args, uint16_t physicalMode, bool asMaster);
  // Switches replication off in the database before its first open.
  void ForceReplicationOff(ZrDBMgr* table, const OpenArgs& args);
  int Join(const OpenArgs& args);
  // At the last close of a dictionary: true when others keep its base.
  bool HandOver();

  ZrString name_;
  ZrString physicalName_;
  ZrString openedName_;  // the base's physical name until Publish
  ZrBase* base_ = nullptr;  // owned
  ZrCritSect* lock_;
  // The end of a first open without the table lock; never held while
  // another lock is taken.
  std::mutex openingMutex_;
  std::condition_variable openingEnded_;
  bool opening_ = false;
};

class ZrDBMgr {
 public:
  explicit ZrDBMgr(const ZrString& serverName);
  ~ZrDBMgr();

  void Lock();
  void Unlock();
  // Runs `wait` with every level of the table lock that this thread holds
  // let go, and takes them again afterwards.
  void AwaitUnlocked(const std::function<void()>& wait);
  // Runs `work` on a base of the table with every level of the table lock
  // let go, unless this thread runs a first open with the lock held (whose
  // entry others must not meet half opened): the order is the base's lock
  // before the table's, as a request takes them.
  void OutsideLock(const std::function<void()>& work);
  // Ends a last close that closed its base without the table lock, under
  // the table lock: its waiters scan the table again.
  void CloseEnded();

  // See the status codes in the source; `id` is in and out.
  int Open(const ZrString& name, int16_t& id, ZrBaseOpenResult& result, unsigned char flags, uint16_t mode,
           uint16_t runningMode, ZrClassDict* dictionary, const ZrParameterSet* parameters,
           const ZrEncryptionDesc* encryption, const ZrEncryptionDesc* recoding, uint16_t disableReplication,
           uint16_t openFlags, uint16_t release);
  int Close(int16_t id, uint16_t mode);
  int CloseBase(ZrBase* base);
  // -2031 for an empty slot.
  int ChangeMode(int16_t id, uint16_t oldMode, uint16_t newMode);
  int OpenDictionary(const ZrString& name, ZrClassDict*& dictionary);
  int32_t GetOpenCount(int16_t id);
  void PrintStatus();

  // The administration's dictionary of `base`, whose first physical open
  // this thread runs, with the table lock held or let go: opened by name as
  // a dictionary (mode 1025) and held by the base's entry. The open's code.
  int OpenHeldDictionary(ZrBase* base, const ZrString& name, ZrClassDict*& dictionary);
  // Whether the entry of `base` holds an opening of `dictionary`; an entry
  // whose first physical open this thread runs under the table's lock and
  // holds none joins it by identifier (mode RD). The join's code, else 0.
  int HoldDictionary(ZrBase* base, ZrClassDict* dictionary);
  // Gives the dictionary opening held by the entry of `base` back; 0 when
  // it holds none.
  int ReleaseHeldDictionary(ZrBase* base);
  // A dictionary under the master dictionary `master`, an entry of the
  // table, opened by the master's administration (mode RD): the master's
  // close closes it (CloseSubSchema), so this opening holds no opening of
  // the master; an entry holds its master only while others hold it.
  int OpenSubSchema(const ZrString& name, ZrMasterDict* master, ZrClassDict*& dictionary);
  // Closes one read opening of `base` (a base's own CloseBase), counted off
  // the master's openings when OpenSubSchema made it.
  int CloseSubSchema(ZrBase* base);
  // Whether `base` is the base of an entry of the table.
  bool IsEntryBase(const ZrBase* base);
  // The openings of the entry `id` (0 for none) and its base; in `held`
  // those that other entries hold (the dictionary of a database, the
  // master of a dictionary), those of a master's administration and those
  // made for replicas.
  int32_t Openings(int16_t id, const ZrBase*& base, int32_t& held);
  // Counts an opening of the entry `id` made for a replica in (`change`
  // 1) or out again (-1).
  void CountReplicaOpening(int16_t id, int change);

  // The table that runs the first physical open or the close of `base` on
  // this thread, none outside; `locked` whether the table lock is held
  // meanwhile.
  static ZrDBMgr* ServingBase(const ZrBase* base, bool& locked);
  // The table whose lock this thread holds while it opens or closes an
  // entry's base, none outside.
  static ZrDBMgr* LockedTable();
  // Whether this thread opens or closes an entry's base without holding
  // the table lock (a first open with the release switch).
  static bool InWorkWithoutLock();
  // The entry of this table whose first physical open or close this thread
  // runs for `base`, none outside.
  ZrDBdsc* ServingEntry(const ZrBase* base) const;

  const ZrString& GetServerName() const { return serverName_; }

  // Where the traces go: the server console above verbosity 13.
  static void SetTrace(ZrServCons* console, int verbosity);

 private:
  ZrDBMgr(const ZrDBMgr&) = delete;
  ZrDBMgr& operator=(const ZrDBMgr&) = delete;
  ZrDBdsc* Slot(uint32_t index);
  // Waits until a first physical open of `entry` ends; a thread holding
  // the table lock lets all its levels go meanwhile when that open runs
  // without it, since the open takes the table lock for its dictionary.
  void AwaitFirstOpen(ZrDBdsc* entry);
  // Waits, letting the table lock go, until a last close that closes its
  // base without the table lock (ZrDBdsc::kClosing) has ended.
  void AwaitClose();
  int SetSlot(uint32_t index, ZrDBdsc* entry);
  int FindMaster(int16_t masterId, ZrMasterDict*& master, int32_t& slot);
  void Forget(int16_t id, ZrDBdsc* entry);
  // Deletes an entry whose last opening went and empties its slot, giving
  // back the opening it held of its master; under the table lock. The
  // result of emptying the slot.
  int Remove(uint32_t index, ZrDBdsc* entry);
  // Open, where `holdMaster` false keeps a new dictionary entry under a
  // master from holding an opening of it.
  int OpenEntry(const ZrString& name, int16_t& id, ZrBaseOpenResult& result, unsigned char flags, uint16_t mode,
                uint16_t runningMode, ZrClassDict* dictionary, const ZrParameterSet* parameters,
                const ZrEncryptionDesc* encryption, const ZrEncryptionDesc* recoding, uint16_t disableReplication,
                uint16_t openFlags, uint16_t release, bool holdMaster);
  // One read opening of the entry in slot `id` for the database entry
  // `holder`; under the table lock.
  int Hold(ZrDBdsc* holder, int32_t id);
  // The entry whose base is `base`, none if none; under the table lock.
  ZrDBdsc* EntryOf(const ZrBase* base, int32_t* slot = nullptr);
  // Closes one opening of an entry that another entry held; under the
  // table lock.
  int GiveBack(int32_t id);
  // Gives the opening of its master back that `entry` holds once only the
  // master's own openings remain; under the table lock.
  void LeaveMaster(ZrDBdsc* entry);

  ZrString serverName_;
  ZrCList slots_;
  ZrCritSect* lock_;
  // The ends of the closes without the table lock, counted; never held
  // while another lock is taken.
  std::mutex closesMutex_;
  std::condition_variable closesEnded_;
  uint64_t closesDone_ = 0;
};

#endif
