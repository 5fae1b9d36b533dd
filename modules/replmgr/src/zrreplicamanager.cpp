// The replica manager: the table of the server's replicas, one per
// database name, each node counting the primaries (and versioning threads)
// that hold it; init operations find or make the replica, releases destroy
// it with the last reference, and the administration reaches a replica by
// its identifier while holding a reference outside the table's lock.
#include <new>

#include "zrcond.h"
#include "zrcrits.h"
#include "zrdbshell.h"
#include "zrrepldesc.h"
#include "zrreplicamgr.h"
#include "zrreplmgrcodes.h"
#include "zrreplops.h"
#include "zrsectionguard.h"

// Keeps a linked list of nodes, each pairing a replica with its reference count, and guards list
// and counts with one lock. InitReplica finds or adds the node for a database name under that
// lock, then runs the replica's own init outside it. Administration calls by identifier go through
// WithReplica, which counts a reference for the length of the call. Release and ReleaseHeld lower
// the count and hand the last reference to DestroyReplica. These methods call one another with the
// lock already taken, so it must let its own thread enter again.
extern "C" ZrReplicaManager* MakeReplicaManager() { return new (std::nothrow) ZrReplicaManagerImpl(); }

ZrReplicaManagerImpl::ZrReplicaManagerImpl()
    : lock_(ZrCritSect::Make("ZrReplicaManager")), threads_(new (std::nothrow) ZrResourceWatcher()) {}

ZrReplicaManagerImpl::~ZrReplicaManagerImpl() {
  // The wait comes before anything is freed: a versioning thread's last steps call Release on this
  // manager, which needs both the list and the lock. The watcher may be null, as it is allocated
  // without throwing.
  if (threads_ != nullptr) threads_->WaitForZero(ZR_WAIT_FOREVER);
  delete threads_;
  while (first_ != nullptr) {
    Node* node = first_;
    first_ = node->next;
    delete node->replica;
    delete node;
  }
  delete lock_;
}

void ZrReplicaManagerImpl::CallDestructor() { delete this; }

int ZrReplicaManagerImpl::SetServer(void* server) {
  ZrSectionGuard guard(lock_);
  // The first server set stays; a later call changes nothing and still returns 0.
  if (server_ == nullptr) server_ = server;
  return 0;
}

uint32_t ZrReplicaManagerImpl::GetCount() {
  ZrSectionGuard guard(lock_);
  uint32_t count = 0;
  for (Node* node = first_; node != nullptr; node = node->next) ++count;
  return count;
}

// Compares addresses only and never reads through the pointer passed in, so a replica already
// destroyed simply isn't found. The caller holds the lock and must keep it for as long as it uses
// the node.
ZrReplicaManagerImpl::Node* ZrReplicaManagerImpl::Find(ZrReplicaInterface* replica) {
  for (Node* node = first_; node != nullptr; node = node->next)
    if (node->replica == replica) return node;
  return nullptr;
}

ZrReplicaManagerImpl::Node* ZrReplicaManagerImpl::FindById(uint32_t id) {
  for (Node* node = first_; node != nullptr; node = node->next)
    if (node->replica->GetId() == id) return node;
  return nullptr;
}

void ZrReplicaManagerImpl::Unlink(Node* node) {
  // Walking the address of each link rather than the nodes lets the first node be taken out like
  // any other. The node itself is not freed here.
  Node** link = &first_;
  while (*link != nullptr && *link != node) link = &(*link)->next;
  if (*link == node) *link = node->next;
}

int ZrReplicaManagerImpl::ReferenceCount(ZrReplicaInterface* replica) {
  ZrSectionGuard guard(lock_);
  Node* node = Find(replica);
  return node != nullptr ? node->count : 0;
}

int ZrReplicaManagerImpl::GetReplicaInfoList(ZrReplicaInfoList* list) {
  if (list == nullptr) return ZR_RM_NOT_SERVED;
  ZrSectionGuard guard(lock_);
  list->Clear();
  for (Node* node = first_; node != nullptr; node = node->next) {
    auto* info = new (std::nothrow) ZrReplicaInfo();
    // The list keeps the entries appended so far when memory runs out.
    if (info == nullptr) return ZR_RM_NO_INLET;
    // The entry stays ours to delete unless Append returned 0; a replica that has no info to give
    // is left out of the list.
    if (node->replica->GetInfo(*info) == zrreplica::kNoInfo || list->Append(info) != 0) delete info;
  }
  return 0;
}

int ZrReplicaManagerImpl::AddRef(ZrReplicaInterface* replica, void* given) {
  ZrSectionGuard guard(lock_);
  // A node handed in is used as it is, without a search, so it must belong to this table.
  Node* node = given != nullptr ? static_cast<Node*>(given) : Find(replica);
  if (node == nullptr) return ZR_RM_NO_NODE;
  ++node->count;
  return 0;
}

int ZrReplicaManagerImpl::Release(ZrReplicaInterface* replica, ZrServerAdminShell* shell, int detach,
                                  ZrOVClient* client, int kind) {
  ZrSectionGuard guard(lock_);
  Node* node = Find(replica);
  if (node == nullptr) return ZR_RM_NO_NODE;
  // The shell loses its link even when other references keep the replica alive, since the
  // reference being given up is the shell's.
  if (shell != nullptr) shell->SetReplica(nullptr);
  if (detach != 0) replica->SetWaiting(0);
  if (node->count > 1) {
    --node->count;
    return 0;
  }
  // Reached only with the last reference: the client must not go on pointing at a replica about to
  // be deleted.
  if (client != nullptr) client->SetReplica(nullptr);
  return DestroyReplica(replica, shell, kind);
}

// Destroys whatever the count says, so callers check first that theirs is the last reference.
int ZrReplicaManagerImpl::DestroyReplica(ZrReplicaInterface* replica, ZrServerAdminShell* shell, int kind) {
  ZrSectionGuard guard(lock_);
  Node* node = Find(replica);
  if (node == nullptr) return ZR_RM_NO_NODE;
  // The replica closes down while it is still in the table and the lock is held, so no init can
  // find it half closed and take a reference.
  replica->DeinitReplica(shell, kind);
  Unlink(node);
  delete node->replica;
  delete node;
  return 0;
}

// On success the shell ends up with exactly one reference, whether the replica was found or made.
int ZrReplicaManagerImpl::InitReplica(ZrReplicationInitOperation* operation, ZrServerAdminShell* shell) {
  if (operation == nullptr) return ZR_RM_NOT_SERVED;
  ZrReplicaImpl* replica = nullptr;
  bool holds = false;
  bool tookHold = false;
  {
    ZrSectionGuard guard(lock_);
    for (Node* node = first_; node != nullptr && replica == nullptr; node = node->next)
      if (node->replica->GetDatabaseName() == operation->databaseName) replica = node->replica;
    if (replica != nullptr) {
      // A client that holds this replica already takes no second reference,
      // nor one that takes over the reference a broken connection left.
      ZrReplica* linked = nullptr;
      // The shell's link is read before it is set below; afterwards it would always match.
      holds = shell != nullptr && shell->GetReplica(linked) >= 0 && linked == replica;
      tookHold = replica->TakeInDoubtHold() != 0;
      if (tookHold) {
        // The shell's own reference and the one taken over become one: a count of 2 drops to 1. If
        // the shell held none, the count stays, as the reference taken over is now its own.
        if (holds) Find(replica)->count--;
      } else if (!holds) {
        Find(replica)->count++;
      }
    } else {
      replica = new (std::nothrow) ZrReplicaImpl(this);
      // The count starts at 1 for the caller. Nothing is linked until both allocations succeed, so
      // a failure only has the replica to delete.
      Node* node = replica != nullptr ? new (std::nothrow) Node{replica, 1, nullptr} : nullptr;
      if (node == nullptr) {
        delete replica;
        return ZR_RM_NO_INLET;
      }
      // Identifier and name are set before the node is linked, because searches under the lock
      // read both.
      replica->SetId(nextId_++);
      replica->SetTableName(operation->databaseName);
      Node** last = &first_;
      while (*last != nullptr) last = &(*last)->next;
      *last = node;
    }
  }
  if (shell != nullptr) shell->SetReplica(replica);
  // Runs without the table's lock, so a long init doesn't block other replicas; the reference
  // counted above keeps this one alive meanwhile.
  const int result = replica->InitReplica(operation, shell);
  if (result >= 0) return result;
  // An init refused before it settled a transaction in doubt gives the
  // reference it took over back to the replica's hold.
  if (tookHold && replica->HoldsInDoubt() != 0) {
    if (!holds) {
      if (shell != nullptr) shell->SetReplica(nullptr);
      return result;
    }
    // Undoes the merge made above, so that the release below takes only the shell's reference.
    // From 2 the count went to 1, returns to 2 here and ends at 1, which is the replica's hold.
    AddRef(replica, nullptr);
  }
  // A failed init gives its reference back; another primary that found the
  // replica meanwhile keeps it.
  Release(replica, shell, 0, nullptr, 0);
  return result;
}

template <typename Call>
int ZrReplicaManagerImpl::WithReplica(uint32_t id, ZrServerAdminShell* shell, Call call) {
  // Finding and counting happen in one locked step, so the replica can't be destroyed between the
  // lookup and the call.
  ZrReplicaImpl* replica = Acquire(id);
  if (replica == nullptr) return ZR_OV_UNKNOWN_REPLICA;
  const int result = call(replica);
  // The call may have outlived every other holder (an end of versioning
  // that waited for its thread): the replica's own opening is closed then.
  ReleaseHeld(replica, shell);
  return result;
}

// Unlike Release, leaves the shell's link to a replica alone: the reference dropped here was taken
// by Acquire for one call and was never the shell's.
int ZrReplicaManagerImpl::ReleaseHeld(ZrReplicaInterface* replica, ZrServerAdminShell* shell) {
  ZrSectionGuard guard(lock_);
  Node* node = Find(replica);
  if (node == nullptr) return ZR_RM_NO_NODE;
  if (node->count > 1) {
    --node->count;
    return 0;
  }
  return DestroyReplica(replica, shell, 0);
}

ZrReplicaImpl* ZrReplicaManagerImpl::Acquire(uint32_t id) {
  ZrSectionGuard guard(lock_);
  Node* node = FindById(id);
  if (node == nullptr) return nullptr;
  ++node->count;
  return node->replica;
}

int ZrReplicaManagerImpl::BeginOnlineVersioning(uint32_t id, const ZrString& logName, ZrServerAdminShell* shell,
                                                const ZrString& moduleName, const ZrString& primaryBaseName,
                                                const ZrString& primaryServerName) {
  return WithReplica(id, shell, [&](ZrReplicaImpl* replica) {
    return replica->BeginOnlineVersioning(logName, shell, moduleName, primaryBaseName, primaryServerName);
  });
}

int ZrReplicaManagerImpl::UpdateDatabase(uint32_t id, ZrServerAdminShell* shell, int& error) {
  return WithReplica(id, shell, [&](ZrReplicaImpl* replica) {
    const int result = replica->UpdateDatabase(shell);
    // The error is read inside the call, while the reference still holds the replica. With an
    // unknown identifier the call never runs and the error stays as the caller left it.
    error = replica->GetLastError();
    return result;
  });
}

int ZrReplicaManagerImpl::VersionDatabase(uint32_t id, ZrServerAdminShell* shell, int& error) {
  return WithReplica(id, shell, [&](ZrReplicaImpl* replica) {
    const int result = replica->VersionDatabase(shell);
    error = replica->GetLastError();
    return result;
  });
}

int ZrReplicaManagerImpl::VersionTransactions(uint32_t id, ZrServerAdminShell* shell, int& error) {
  return WithReplica(id, shell, [&](ZrReplicaImpl* replica) { return replica->VersionTransactions(shell, error); });
}

int ZrReplicaManagerImpl::EndOnlineVersioning(uint32_t id, ZrServerAdminShell* shell, int& error) {
  return WithReplica(id, shell, [&](ZrReplicaImpl* replica) { return replica->EndOnlineVersioning(shell, error); });
}

// The query runs under the table's lock, which keeps the replica in place without a counted
// reference.
int ZrReplicaManagerImpl::GetOnlineVersioningProgress(uint32_t id, uint32_t& total, uint32_t& remaining,
                                                      int& error) {
  ZrSectionGuard guard(lock_);
  Node* node = FindById(id);
  if (node == nullptr) return ZR_OV_UNKNOWN_REPLICA;
  return node->replica->GetOnlineVersioningProgress(total, remaining, error);
}

int ZrReplicaManagerImpl::GetOnlineVersioningState(uint32_t id, uint32_t& state, int& error) {
  ZrSectionGuard guard(lock_);
  Node* node = FindById(id);
  if (node == nullptr) return ZR_OV_UNKNOWN_REPLICA;
  return node->replica->GetOnlineVersioningState(state, error);
}

// The caller's pointer is matched against the table and never followed. Should the replica go
// between this search and Release, Release searches again and answers ZR_RM_NO_NODE. The last
// three arguments are ignored.
int ZrReplicaManagerImpl::DeinitReplica(ZrReplica* replica, ZrServerAdminShell* shell, int, int, int) {
  ZrReplicaInterface* held = nullptr;
  {
    ZrSectionGuard guard(lock_);
    for (Node* node = first_; node != nullptr; node = node->next)
      if (static_cast<ZrReplica*>(node->replica) == replica) held = node->replica;
  }
  if (held == nullptr) return ZR_RM_NO_NODE;
  // The 1 asks Release to clear the replica's waiting state, even if other references remain.
  return Release(held, shell, 1, nullptr, 0);
}

// Answers 1 as soon as the node is linked, so also while the replica's init is still running.
int ZrReplicaManagerImpl::HoldsReplica(const ZrString& databaseName) {
  ZrSectionGuard guard(lock_);
  for (Node* node = first_; node != nullptr; node = node->next)
    if (node->replica->GetDatabaseName() == databaseName) return 1;
  return 0;
}
