// The object manager of a local database in its least form: a table of
// object descriptors by object id, as the storage path of object buffers
// reads and marks them (record id, flag word, stored class version, stamp,
// sub-object queue, registered clients and the occupying thread). Locks and
// watches are accepted and not kept: ApplyLockWatch and the tree release
// answer 0. The persistent-object layer replaces this with its own manager.
#ifndef ZROBJMGR_H
#define ZROBJMGR_H

#include <cstdint>
#include <unordered_map>
#include <memory>
#include <mutex>
#include <vector>

#include "zrobjid.h"

class ZrBase;
class ZrLockSpec;
class ZrMetaPersClass;
class ZrTLS;
class ZrTransactionResource;
class ZrWatchSpec;

class ZrObjectDesc {
 public:
  // Flag word.
  static constexpr uint16_t kIndexed = 0x2;    // the buffer's index keys are known
  static constexpr uint16_t kDeleted = 0x8;    // the object is deleted
  static constexpr uint16_t kChanged = 0x30;   // cleared after a write
  static constexpr uint16_t kLoaded = 0x80;    // loaded from a stored object
  // Flags of a sub-object queue entry.
  static constexpr uint16_t kEmbedded = 0x8;
  static constexpr uint16_t kOnDemand = 0x200;

  struct SubObject {
    ZrRef ref;
    uint16_t flags;
  };
  struct Client {
    ZrTransactionResource* resource;
    uint16_t access;
  };

  explicit ZrObjectDesc(const ZrRef& ref) : ref_(ref) {}

  const ZrRef& GetRef() const { return ref_; }
  // The record id is the object id's first word (0 or 1: none known).
  uint32_t GetRecordId() const { return ref_.id.base; }
  void SetRecordId(uint32_t id) { ref_.id.base = id; }
  void SetClassId(const ZrClassId& id) { ref_.classId = id; }

  uint16_t GetFlags() const { return flags_; }
  void SetFlags(uint16_t bits) { flags_ = static_cast<uint16_t>(flags_ | bits); }
  void ClearFlags(uint16_t bits) { flags_ = static_cast<uint16_t>(flags_ & ~bits); }
  bool Has(uint16_t bits) const { return (flags_ & bits) != 0; }

  // The class version of the stored image (0xFFFF: none read).
  uint16_t GetStoredVersion() const { return storedVersion_; }
  void SetStoredVersion(uint16_t version) { storedVersion_ = version; }
  uint32_t GetStamp() const { return stamp_; }
  void SetStamp(uint32_t stamp) { stamp_ = stamp; }

  // The descriptor's version for a resource's level: this one.
  ZrObjectDesc* GetCurrentVersion(ZrTransactionResource*) { return this; }

  // The sub-object queue: 0 and the position of the first entry; the next
  // entry and its flags, -2005 at the end.
  int InitSubObjReader(ZrMetaPersClass* persClass, uint32_t& position) const;
  int GetNextSubObj(uint32_t& position, ZrRef& ref, uint16_t& flags) const;
  void AppendSubObj(const ZrRef& ref, uint16_t flags) { subObjects_.push_back({ref, flags}); }
  void SwapSubObjQueue(std::vector<SubObject>& other) { subObjects_.swap(other); }
  bool HasSubObjects() const { return !subObjects_.empty(); }

  // The thread that occupies the descriptor; null when none does.
  int Occupy(ZrTLS* thread, int waitTime);
  void Release() { occupant_ = nullptr; }
  ZrTLS* GetOccupant() const { return occupant_; }

  const Client* FindClient(const ZrTransactionResource* resource) const;
  const std::vector<Client>& GetClients() const { return clients_; }

 private:
  friend class ZrObjMgr;
  ZrRef ref_;
  uint16_t flags_ = 0;
  uint16_t storedVersion_ = 0xFFFF;
  uint32_t stamp_ = 0;
  std::vector<SubObject> subObjects_;
  std::vector<Client> clients_;
  ZrTLS* occupant_ = nullptr;
};

class ZrObjMgr {
 public:
  explicit ZrObjMgr(ZrBase* base);
  ZrObjMgr(const ZrObjMgr&) = delete;
  ZrObjMgr& operator=(const ZrObjMgr&) = delete;
  ~ZrObjMgr();

  // Registers the resource as a client of the object with the access mode
  // (1 delete, 2 write, 4 lock or load, 8 read-consistency check), making
  // the descriptor when there is none (2701); the descriptor is occupied by
  // the calling thread. 0 for a known descriptor.
  int RegisterClient(ZrTransactionResource* resource, const ZrRef& ref, ZrObjectDesc*& desc, uint16_t access);
  // Removes the resource's registration and the thread's occupation; the
  // descriptor stays in the table with its marks. 0.
  int UnregisterClient(ZrTransactionResource* resource, const ZrRef& ref);
  // Locks and watches are not kept here: 0.
  int ApplyLockWatch(ZrObjectDesc* desc, ZrTransactionResource* resource, const ZrLockSpec* lock,
                     const ZrWatchSpec* watch, uint16_t access, ZrObjectDesc* parent);
  int UnLockWatchTreeForThread(ZrTransactionResource* resource, const ZrRef& ref, const ZrLockSpec* lock,
                               const ZrWatchSpec* watch);

  // The descriptor of an object id; null when there is none.
  ZrObjectDesc* Find(const ZrObjId& id);
  // The descriptor at a position of the table; null past the end.
  ZrObjectDesc* At(uint32_t index);
  uint32_t GetCount();
  // The current stamp and the next one.
  uint32_t GetStamp() const { return stamp_; }
  uint32_t NextStamp() { return ++stamp_; }
  ZrBase* GetBase() const { return base_; }

 private:
  using Key = uint64_t;
  static Key KeyOf(const ZrObjId& id) { return (static_cast<uint64_t>(id.high) << 32) | id.low; }

  ZrBase* base_;
  std::mutex lock_;  // the object manager's section
  std::unordered_map<Key, std::unique_ptr<ZrObjectDesc>> table_;
  uint32_t stamp_ = 0;
};

#endif
