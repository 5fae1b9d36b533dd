// The least object manager of a local database: descriptors by object id
// with their marks and clients; locks and watches are accepted and not kept.
#include "zrobjmgr.h"

#include <iterator>

#include "zrerrcodes.h"
#include "zrstorepathcodes.h"
#include "zrtls.h"

// ---- ZrObjectDesc

int ZrObjectDesc::InitSubObjReader(ZrMetaPersClass*, uint32_t& position) const {
  position = 0;
  return 0;
}

// The caller's position is the cursor and moves on success only. With two sub-objects, positions 0
// and 1 succeed and the third call fails with the position still at 2.
int ZrObjectDesc::GetNextSubObj(uint32_t& position, ZrRef& ref, uint16_t& flags) const {
  if (position >= subObjects_.size()) return ERR_ZR_NOT_ALLOWED;
  ref = subObjects_[position].ref;
  flags = subObjects_[position].flags;
  ++position;
  return 0;
}

int ZrObjectDesc::Occupy(ZrTLS* thread, int) {
  occupant_ = thread;
  return 0;
}

const ZrObjectDesc::Client* ZrObjectDesc::FindClient(const ZrTransactionResource* resource) const {
  for (const Client& client : clients_)
    if (client.resource == resource) return &client;
  return nullptr;
}

// ---- ZrObjMgr

ZrObjMgr::ZrObjMgr(ZrBase* base) : base_(base) {}

ZrObjMgr::~ZrObjMgr() = default;

int ZrObjMgr::RegisterClient(ZrTransactionResource* resource, const ZrRef& ref, ZrObjectDesc*& desc,
                             uint16_t access) {
  std::lock_guard<std::mutex> guard(lock_);
  int result = 0;
  // Indexing the table inserts an empty slot for an unknown id. The slot is filled just below,
  // under the same lock, so other threads do not meet a null descriptor.
  auto& slot = table_[KeyOf(ref.id)];
  if (!slot) {
    slot.reset(new ZrObjectDesc(ref));
    result = ZR_NEW_OBJECT_DESC;
  }
  desc = slot.get();
  bool listed = false;
  // A resource has one entry per object: registering again merges the access bits, so 1 followed
  // by 2 leaves 3.
  for (ZrObjectDesc::Client& client : desc->clients_) {
    if (client.resource != resource) continue;
    client.access = static_cast<uint16_t>(client.access | access);
    listed = true;
  }
  if (!listed) desc->clients_.push_back({resource, access});
  desc->occupant_ = ZrTLS::GetThreadLocalStorage();
  return result;
}

int ZrObjMgr::UnregisterClient(ZrTransactionResource* resource, const ZrRef& ref) {
  std::lock_guard<std::mutex> guard(lock_);
  auto found = table_.find(KeyOf(ref.id));
  if (found == table_.end()) return 0;
  auto& clients = found->second->clients_;
  // Removing the last client leaves the descriptor in the table, so pointers handed out by
  // RegisterClient, Find or At stay valid.
  for (auto it = clients.begin(); it != clients.end(); ++it) {
    if (it->resource != resource) continue;
    clients.erase(it);
    break;
  }
  found->second->occupant_ = nullptr;
  return 0;
}

int ZrObjMgr::ApplyLockWatch(ZrObjectDesc*, ZrTransactionResource*, const ZrLockSpec*, const ZrWatchSpec*,
                             uint16_t, ZrObjectDesc*) {
  return 0;
}

int ZrObjMgr::UnLockWatchTreeForThread(ZrTransactionResource*, const ZrRef&, const ZrLockSpec*,
                                       const ZrWatchSpec*) {
  return 0;
}

ZrObjectDesc* ZrObjMgr::Find(const ZrObjId& id) {
  std::lock_guard<std::mutex> guard(lock_);
  auto found = table_.find(KeyOf(id));
  return found != table_.end() ? found->second.get() : nullptr;
}

// The index follows the table's own iteration order, so after a registration has added a
// descriptor the same index may name another one. An index past the end gives null.
ZrObjectDesc* ZrObjMgr::At(uint32_t index) {
  std::lock_guard<std::mutex> guard(lock_);
  if (index >= table_.size()) return nullptr;
  auto it = table_.begin();
  std::advance(it, index);
  return it->second.get();
}

uint32_t ZrObjMgr::GetCount() {
  std::lock_guard<std::mutex> guard(lock_);
  return static_cast<uint32_t>(table_.size());
}
