// The internal clients of the server: their openings through the table of
// opened databases, their status texts, the external backup that an
// external backup client keeps running between Begin and End, and the
// online versioning that an online-versioning client serves.
#include "zrinternalclient.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include <new>
#include <vector>

#include "bks.h"
#include "zrbase.h"
#include "zrbaseimpl.h"
#include "zrchecker.h"
#include "zrclienttxlist.h"
#include "zrcond.h"
#include "zrconsole.h"
#include "zrdbmgr.h"
#include "zrerrcodes.h"
#include "zrmainserver.h"
#include "zrtransaction.h"
#include "zrtrares.h"

namespace {

const int kNoSuchDatabase = -2031;
// For the process information this code and kNotOpen count as a backup that is already over, not
// as a failure.
const int kNoExternalBackup = -2066;
const int kNotOpen = -2008;
const uint16_t kExclusiveWriting = 0x204;
// Stop replaces this command with kAbort and leaves a replica with another command as it is.
const uint32_t kRun = 1;
const uint32_t kAbort = 2;

}  // namespace

// ---- ZrInternalClient

ZrInternalClient::ZrInternalClient(ZrServer* server, ZrDBMgr* table, uint32_t pid, int32_t type)
    : ZrProcess(nullptr, server, pid, type), table_(table), transactions_(new ZrClientTransactionList) {
  // MakeNewProcess starts no worker for internal clients, so the constructor takes the count that
  // StartWorker takes for an ordinary client.
  IncThreadCount();
}

// CloseDB locks the table again inside this lock, so the lock must allow the same thread to enter
// twice. The transaction list is deleted last because CloseDB works on it.
ZrInternalClient::~ZrInternalClient() {
  if (entry_ != nullptr && table_ != nullptr) {
    table_->Lock();
    CloseDB(entry_->dbId);
    table_->Unlock();
  }
  delete transactions_;
  transactions_ = nullptr;
}

const char* ZrInternalClient::GetProcessInfo(const char* key) { return key == nullptr ? "InternalClient" : "<N/A>"; }

// Two names can mean one database. The logical names are compared first; if they differ, the asked
// name is mapped to a file, made absolute and compared with the physical name of the base. A name
// that maps to nothing does not match.
int ZrInternalClient::UsesDatabase(const ZrString& name) {
  ZrBase* base = GetBase();
  if (base == nullptr) return 0;
  if (std::strcmp(name.StrGet() != nullptr ? name.StrGet() : "",
                  base->GetLogicalName().StrGet() != nullptr ? base->GetLogicalName().StrGet() : "") == 0)
    return 1;
  ZrString mapName, mapped;
  _ZrBaseMapLogicalToPhysical(name, mapName, mapped, ZrCommServer, 0, ZrString("ZARN"));
  char absolute[PATH_MAX];
  if (mapped.IsEmpty() || bksabspath(mapped.StrGet(), absolute, sizeof absolute) == nullptr) return 0;
  const char* physical = base->GetPhysicalName().StrGet();
  return physical != nullptr && std::strcmp(absolute, physical) == 0 ? 1 : 0;
}

int ZrInternalClient::OpenDB(int16_t id, const ZrString& name, uint16_t mode, const ZrEncryptionDesc* encryption,
                             uint16_t openFlags) {
  ZrBaseOpenResult opened;
  table_->Lock();
  // The table releases its lock (the release switch).
  const int result = table_->Open(name, id, opened, 0, mode, 0, nullptr, nullptr, encryption, nullptr, 0,
                                  openFlags, 1);
  if (result >= 0) {
    // Clears bit 0x0400 and keeps the rest: 0x604 becomes 0x204, while 0x204 and 2 stay as they
    // are. CloseDB hands the stored mode back to the table.
    mode_ = static_cast<uint16_t>(mode & 0xFBFF);
    // A non-null entry marks the client as having an opening; CloseDB, GiveBack and the destructor
    // go by it. A failed open leaves it untouched.
    entry_ = new ZrClientDBEntry(id, opened.GetBase(), nullptr);
  }
  return result;
}

int ZrInternalClient::CloseDB(int16_t id) {
  if (entry_ == nullptr || entry_->dbId != id) return kNoSuchDatabase;
  table_->Lock();
  ZrBase* base = entry_->base;
  int result = 0;
  // The transactions of the list are aborted and removed while the list
  // hands none out, with the table's lock let go (every level this thread
  // holds): a request that holds the base's lock may take it (to open a
  // dictionary of a master on demand). This opening keeps the base.
  table_->AwaitUnlocked([&] {
    transactions_->SetClosing(1);
    {
      // Each transaction is entered before the base's lock, as its own begin
      // and abort take them.
      std::vector<ZrTransaction*> entered = transactions_->Transactions();
      for (ZrTransaction* transaction : entered) transaction->BeginCriticalSection();
      {
        MTXChecker guard("ZrInternalClient::CloseDB", 1, base);
        uint32_t freed = 0;
        result = transactions_->AbortAll(base, freed);
        auto* main = dynamic_cast<ZrMainServer*>(server_);
        if (main != nullptr && main->GetVerbose() > 2 && main->Console() != nullptr) {
          char line[64];
          ZrFreedCursorsText(line, sizeof line, freed);
          *main->Console() << line;
        }
      }
      for (auto it = entered.rbegin(); it != entered.rend(); ++it) (*it)->EndCriticalSection();
    }
    // Their removal takes each transaction and then the base's lock itself.
    const int removed = transactions_->DeleteAll(base);
    if (result >= 0) result = removed;
    transactions_->SetClosing(0);
  });
  // The base may go with the last opening, so the checker over its thread
  // manager has ended before.
  if (result >= 0) {
    result = table_->Close(id, mode_);
    if (result >= 0) {
      delete entry_;
      entry_ = nullptr;
    }
  }
  table_->Unlock();
  return result;
}

// ---- ZrExternalBackupClient

ZrExternalBackupClient::ZrExternalBackupClient(ZrServer* server, ZrDBMgr* table, uint32_t pid)
    : ZrInternalClient(server, table, pid, ZR_PROCESS_EXTERNAL_BACKUP) {}

// The backup must be ended here, because the base class destructor only closes the database. If
// End fails, that destructor still finds the entry and closes it.
ZrExternalBackupClient::~ZrExternalBackupClient() {
  if (BackupRunning() && table_ != nullptr) {
    table_->Lock();
    End();
    table_->Unlock();
  }
}

bool ZrExternalBackupClient::BackupRunning() {
  ZrBase* base = GetBase();
  // Only 1 means running; an error code counts as not running.
  if (base == nullptr) return false;
  // The kernel's own question; its recovery state stays 0 meanwhile.
  return base->IsExternalBackupRunning() == 1;
}

// Opens the database for this client, so that it stays open during the backup even if the caller
// closes its own. With a base given, its id and encryption are reused; otherwise the database is
// opened by name with id -1. If the backup itself then fails to start, the opening remains until
// CloseDB or the destructor.
int ZrExternalBackupClient::Begin(ZrBase* base, const ZrString& name, ZrString& directory, ZrString& file) {
  const int16_t id = base != nullptr ? base->GetDBid() : -1;
  const ZrEncryptionDesc* encryption =
      base != nullptr && base->GetBaseImpl() != nullptr ? base->GetBaseImpl()->GetEncryptionDesc() : nullptr;
  int result = OpenDB(id, name, 2, encryption, 0);
  if (result < 0) return result;
  ZrBase* target = base != nullptr ? base : GetBase();
  return target != nullptr ? target->BeginExternalBackup(directory, file) : kNotOpen;
}

int ZrExternalBackupClient::End() {
  ZrBase* base = GetBase();
  if (base == nullptr) return kNoExternalBackup;
  int result = base->EndExternalBackup();
  // The database is closed only after the kernel has ended the backup. On an error it stays open,
  // so that End can be repeated.
  if (result >= 0) result = CloseDB(entry_->dbId);
  return result;
}

const char* ZrExternalBackupClient::GetProcessInfo(const char* key) {
  if (key == nullptr) return "ExternalBackup";
  if (std::strcmp(key, "baseName") == 0) {
    ZrBase* base = GetBase();
    return base != nullptr ? base->GetLogicalName().StrGet() : "<none>";
  }
  if (std::strcmp(key, "terminatable") == 0) return BackupRunning() ? nullptr : "<N/A>";
  // This key acts rather than only asks: it ends the backup. A null answer means there is nothing
  // to complain about.
  if (std::strcmp(key, "endBackup") == 0) {
    if (!BackupRunning()) return nullptr;
    // The name is copied first, because End may close the last opening and take the base with it.
    ZrString name = GetBase()->GetLogicalName();
    const int result = End();
    if (result >= 0 || result == kNotOpen || result == kNoExternalBackup) return nullptr;
    // The text is a member, so the returned pointer outlives the call; the next failure overwrites
    // it.
    std::snprintf(text_, sizeof text_, "Failed to end external backup for base %s (%d)!", name.StrGet(), result);
    return text_;
  }
  return "<N/A>";
}

// ---- ZrOVClientImpl

ZrOVClientImpl::ZrOVClientImpl(ZrServer* server, ZrDBMgr* table, uint32_t pid)
    : ZrInternalClient(server, table, pid, ZR_PROCESS_ONLINE_VERSIONING),
      watcher_(new (std::nothrow) ZrResourceWatcher()),
      condition_(Condition::MakeCondition("ZrOVClient")) {}

ZrOVClientImpl::~ZrOVClientImpl() {
  // End must finish before the watcher and the condition are deleted, since the versioning thread
  // still uses them.
  End();
  delete watcher_;
  delete condition_;
}

int ZrOVClientImpl::Begin(ZrReplicaInterface* replica) {
  SetReplica(replica);
  // With the database already open, only the replica is exchanged.
  if (entry_ != nullptr) return 0;
  if (replica == nullptr) return ERR_ZR_ILLEGAL_CALL;
  // Kept after the opening is given back, so that FindOVClient can still find this client by name
  // and End can wait for its thread.
  served_ = replica->GetDatabaseName();
  return OpenDB(-1, replica->GetDatabaseName(), kExclusiveWriting, replica->GetEncryptionDesc(), 0);
}

int ZrOVClientImpl::UsesDatabase(const ZrString& name) {
  if (GetBase() != nullptr) return ZrInternalClient::UsesDatabase(name);
  return !served_.IsEmpty() && name == served_ ? 1 : 0;
}

void ZrOVClientImpl::SetReplica(ZrReplicaInterface* replica) {
  std::lock_guard<std::mutex> guard(replicaLock_);
  replica_ = replica;
}

// On success the caller owns the new transaction; on failure it is deleted here and the pointer
// stays null. Positive results of the registration are turned into 0.
int ZrOVClientImpl::RegisterReplicaTxn(ZrTransaction*& transaction, ZrTransactionModelSpec* model) {
  transaction = nullptr;
  ZrBase* base = GetBase();
  if (base == nullptr) return kNotOpen;
  table_->Lock();
  int result = 0;
  {
    MTXChecker guard("ZrOVClient::RegisterReplicaTxn", 0, base);
    auto* made = new (std::nothrow) ZrTransaction("ZrOVClient", model);
    result = made != nullptr ? made->RegisterResource(base, nullptr, nullptr) : ERR_ZR_OUT_OF_MEMORY;
    // The resource takes over the mode of this client's opening, except for a dictionary.
    if (result >= 0 && base->IsDictionary() == 0) {
      if (ZrTransactionResource* resource = made->GetResource(base)) resource->SetOpenAccessMode(mode_);
    }
    if (result >= 0) transaction = made;
    else delete made;
  }
  table_->Unlock();
  return result > 0 ? 0 : result;
}

int ZrOVClientImpl::Stop() {
  {
    // The replica stays while it is linked: its versioning thread unlinks
    // it before the thread's reference goes.
    std::lock_guard<std::mutex> guard(replicaLock_);
    if (replica_ != nullptr && replica_->GetVersioningCommand() == static_cast<int>(kRun))
      replica_->SetVersioningCommand(static_cast<int>(kAbort));
  }
  // Set after the replica lock is released, so a woken thread need not wait for it.
  if (condition_ != nullptr) condition_->Set();
  return 0;
}

int ZrOVClientImpl::End() {
  // The thread's work is waited for even when the opening was given back
  // already: the thread still reaches the watcher and the client.
  Stop();
  if (watcher_ != nullptr) watcher_->WaitForZero(ZR_WAIT_FOREVER);
  return GiveBack();
}

// With nothing open the result is 0, so a second End, such as the destructor's after an explicit
// one, does no harm.
int ZrOVClientImpl::GiveBack() {
  if (entry_ == nullptr) return 0;
  return CloseDB(entry_->dbId);
}

void ZrOVClientImpl::SetValues(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  values_[0] = a;
  values_[1] = b;
  values_[2] = c;
  values_[3] = d;
}

const char* ZrOVClientImpl::GetProcessInfo(const char* key) {
  if (key == nullptr) return "OnlineVersioning";
  if (std::strcmp(key, "baseName") == 0) {
    ZrBase* base = GetBase();
    return base != nullptr ? base->GetLogicalName().StrGet() : "<none>";
  }
  if (std::strcmp(key, "endOV") == 0) {
    // Like "endBackup" this key acts: End waits for the versioning thread, so the answer may take
    // a while.
    if (GetBase() == nullptr) return nullptr;
    return End() < 0 ? "End Online Versioning failed." : nullptr;
  }
  return "<N/A>";
}
