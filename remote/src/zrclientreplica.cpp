// The replica side of a connected client on a replica server: the replica
// databases that the replica manager opens through the connection of a
// primary, their transactions, the connection's options, and the replica
// link that the connection's end reports to the replica.
#include <new>

#include "zrbase.h"
#include "zrchecker.h"
#include "zrclient.h"
#include "zrcommerrcodes.h"
#include "zrconsole.h"
#include "zrdbmgr.h"
#include "zrerrcodes.h"
#include "zrmainserver.h"
#include "zrparset.h"
#include "zrreplmgr.h"
#include "zrservershell.h"
#include "zrtransaction.h"
#include "zrtrares.h"

namespace {

const int kNoSuchDatabase = -2031;
const int kNoDatabase = -2008;
const int kIllegalCall = -2998;
const unsigned long kPriorityOption = 7;
const unsigned long kReplicationOption = 8;

}  // namespace

int ZrClient::OpenReplicaDB(const ZrString& name, const ZrEncryptionDesc* encryption, ZrClientDBEntry*& entry,
                            uint16_t disableReplication, uint16_t mode, ZrString& dictionaryName) {
  if (mainServer_ != nullptr && mainServer_->GetVerbose() > 2 && mainServer_->Console() != nullptr)
    *mainServer_->Console() << "(" << name << ") ";
  return OpenTableEntry(table_, name, encryption, entry, disableReplication, mode, dictionaryName);
}

int ZrClient::OpenTableEntry(ZrDBMgr* table, const ZrString& name, const ZrEncryptionDesc* encryption,
                             ZrClientDBEntry*& entry, uint16_t disableReplication, uint16_t mode,
                             ZrString& dictionaryName) {
  entry = nullptr;
  if (table == nullptr) return ERR_ZR_ILLEGAL_CALL;
  ZrParameterSet parameters;
  parameters.Set(ZrString("isReplicaDb"), ZrString("true"));
  // The table gives its lock up again (release switch 1). The replica is
  // not the connection's database: the connection's open mode and its
  // communication's base, which its other workers' Open and Close set, are
  // not touched.
  ZrBaseOpenResult opened;
  int16_t id = -1;
  table->Lock();
  const int result = table->Open(name, id, opened, 0, mode, 0, nullptr, &parameters, encryption, nullptr,
                                 disableReplication, 0, 1);
  if (result < 0) return result;
  // The mode as the table registered it, which the close gives back.
  const uint16_t registered = static_cast<uint16_t>(mode & 0xFBFF);
  ZrBase* base = opened.GetBase();
  if (base != nullptr) entry = new (std::nothrow) ZrClientDBEntry(id, base, nullptr);
  if (entry == nullptr) {
    table->Lock();
    table->Close(id, registered);
    table->Unlock();
    return base == nullptr ? ERR_ZR_INTERNAL : ERR_ZR_OUT_OF_MEMORY;
  }
  entry->mode = registered;
  table->CountReplicaOpening(id, 1);
  dictionaryName = base->GetLogicalDictName();
  return result;
}

int ZrClient::CloseReplicaDB(ZrClientDBEntry*& entry) {
  if (entry == nullptr) return kNoSuchDatabase;
  if (mainServer_ != nullptr && mainServer_->GetVerbose() > 2 && mainServer_->Console() != nullptr &&
      entry->base != nullptr)
    *mainServer_->Console() << "(" << entry->base->GetLogicalName() << ") ";
  // Its own mode, 0 (a write-class opening) too: the connection's mode
  // belongs to the connection's own opening.
  return CloseTableEntry(table_, entry);
}

int ZrClient::CloseTableEntry(ZrDBMgr* table, ZrClientDBEntry*& entry) {
  if (entry == nullptr || table == nullptr) return kNoSuchDatabase;
  table->Lock();
  table->CountReplicaOpening(entry->dbId, -1);
  const int result = table->Close(entry->dbId, entry->mode);
  table->Unlock();
  delete entry;
  entry = nullptr;
  return result;
}

int ZrClient::RegisterReplicaTxn(ZrTransaction*& transaction, ZrClientDBEntry* replica,
                                 ZrTransactionModelSpec* model) {
  return RegisterTableEntryTxn(table_, transaction, replica, model);
}

int ZrClient::RegisterTableEntryTxn(ZrDBMgr* table, ZrTransaction*& transaction, ZrClientDBEntry* replica,
                                    ZrTransactionModelSpec* model) {
  transaction = nullptr;
  ZrBase* base = replica != nullptr ? replica->base : nullptr;
  if (base == nullptr || table == nullptr) return kNoDatabase;
  table->Lock();
  int result = 0;
  {
    MTXChecker guard("ZrClient::RegisterReplicaTxn", 0, base);
    auto* made = new (std::nothrow) ZrTransaction("ZrReplica", model);
    result = made != nullptr ? made->RegisterResource(base, nullptr, nullptr) : ERR_ZR_OUT_OF_MEMORY;
    if (result >= 0 && base->IsDictionary() == 0) {
      if (ZrTransactionResource* resource = made->GetResource(base))
        resource->SetOpenAccessMode(static_cast<uint16_t>(replica->mode & 0xFBFF));
    }
    if (result >= 0) transaction = made;
    else delete made;
  }
  table->Unlock();
  return result > 0 ? 0 : result;
}

int ZrClient::ReleaseReplicaTxn(ZrTransaction*& transaction) {
  if (transaction == nullptr) return 0;
  // An operation that broke off leaves its transaction open.
  if (transaction->GetLevel() > 0) transaction->Abort();
  delete transaction;
  transaction = nullptr;
  return 0;
}

int ZrClient::SetConnectionOption(unsigned long option, unsigned long value) {
  if (option == kPriorityOption) {
    priorityOption_ = value;
    return 0;
  }
  if (option == kReplicationOption) {
    replicationOption_ = value;
    return 0;
  }
  return kIllegalCall;
}

unsigned long ZrClient::ConnectionOption(unsigned long option) const {
  if (option == kPriorityOption) return priorityOption_;
  if (option == kReplicationOption) return replicationOption_;
  return 0;
}

void ZrClient::ReplicaConnectionClosed() {
  ZrReplica* linked = replica_.load();
  if (linked == nullptr) return;
  // Every replica the manager links is one of its replica interfaces.
  auto* replica = static_cast<ZrReplicaInterface*>(linked);
  ZrRealServerAdminShell shell(this, mainServer_);
  replica->ClosedFromNetwork(&shell);
  replica_ = nullptr;
}
