// The transaction resource of a repair transaction; see zrreptrares.h.
#include "zrreptrares.h"

#include <new>

#include "zradminl.h"
#include "zrbase.h"
#include "zrcomfac.h"
#include "zrerrcodes.h"
#include "zrobjcodes.h"
#include "zrrepsession.h"

namespace {

// Answer of Store, Delete and AddRecord outside level 1 or without a session_, and of a local
// _Commit that finds no session_.
const int kNoSession = -4011;
// FindRecord answers this even when no level is open, so its caller sees the same code as for a
// key that is not listed.
const int kNotListed = -4016;

}  // namespace

ZrRepairTransactionResource::ZrRepairTransactionResource(ZrBase* base, ZrObjectSpace* space)
    : ZrTransactionResource(base, kBatch, space) {
  SetFlagBits(kRepairFlag);
}

ZrRepairTransactionResource::~ZrRepairTransactionResource() {
  // Clean must come before the delete, because the abort it may run still uses session_.
  Clean();
  delete session_;
}

// An open level is aborted first and that result is dropped. Both cleaning steps then run even if
// the first fails, and a nonzero code of the first hides the second's.
int ZrRepairTransactionResource::Clean() {
  if (level_ > 0) _Abort();
  if (base_ == nullptr || base_->GetCommMode() == ZrCommRemote || GetTransaction() == nullptr ||
      base_->GetAdmin() == nullptr)
    return 0;
  const int deleted = base_->GetAdmin()->DeleteSessionTransaction(this);
  const int cleaned = CleanObjectManager();
  return deleted != 0 ? deleted : cleaned;
}

int ZrRepairTransactionResource::_Begin() {
  if (level_ != 0) return kIllegalCall;
  if (base_ == nullptr) return ERR_ZR_BASE_MISSING;
  // The repair of a remote database runs on its server: the level is the
  // server's transaction.
  if (base_->GetCommMode() == ZrCommRemote) {
    // This branch creates no session_. Without one, the record methods refuse their work even at
    // level 1.
    ZrBaseConnection* connection = base_->GetBaseConnection();
    if (connection == nullptr) return ERR_ZR_NO_RESOURCE;
    const int begun = connection->BeginTransaction(GetTransaction());
    if (begun < 0) return begun;
    level_ = 1;
    return level_;
  }
  auto* admin = dynamic_cast<ZrLocalAdmin*>(base_->GetAdmin());
  if (admin == nullptr) return ERR_ZR_NO_RESOURCE;
  // _Commit and _Abort leave the finished session in place, so it is replaced here. If the
  // allocation fails, session_ is null and level_ is still 0.
  delete session_;
  session_ = new (std::nothrow) ZrRepairSession(admin);
  if (session_ == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  level_ = 1;
  return level_;
}

int ZrRepairTransactionResource::_Commit() {
  if (level_ != 1) return kIllegalCall;
  if (base_ == nullptr) return ERR_ZR_BASE_MISSING;
  // The level ends before the outcome is known: after a failed commit, another _Commit or an
  // _Abort answers kIllegalCall. Success returns the new level, 0.
  level_ = 0;
  if (base_->GetCommMode() == ZrCommRemote) {
    ZrBaseConnection* connection = base_->GetBaseConnection();
    const int committed = connection != nullptr ? connection->CommitTransaction(GetTransaction()) : ERR_ZR_NO_RESOURCE;
    return committed < 0 ? committed : level_;
  }
  const int result = session_ != nullptr ? session_->CommitRepairSession() : kNoSession;
  return result < 0 ? result : level_;
}

int ZrRepairTransactionResource::_Abort() {
  if (level_ != 1) return kIllegalCall;
  if (base_ == nullptr) return ERR_ZR_BASE_MISSING;
  level_ = 0;
  if (base_->GetCommMode() == ZrCommRemote) {
    ZrBaseConnection* connection = base_->GetBaseConnection();
    const int aborted = connection != nullptr ? connection->AbortTransaction(GetTransaction()) : ERR_ZR_NO_RESOURCE;
    return aborted < 0 ? aborted : level_;
  }
  // A session that is no longer open is left alone, and the local abort answers 0 either way.
  if (session_ != nullptr && session_->IsOpen()) session_->AbortRepairSession();
  return level_;
}

int ZrRepairTransactionResource::Store(unsigned long record, const MemFile& image) {
  // Checking session_ alone would not do, since the pointer outlives its level.
  if (level_ != 1 || session_ == nullptr) return kNoSession;
  return session_->StoreRepairedRecord(static_cast<uint32_t>(record), image);
}

int ZrRepairTransactionResource::Delete(unsigned long record) {
  if (level_ != 1 || session_ == nullptr) return kNoSession;
  return session_->DeleteCorruptedRecord(static_cast<uint32_t>(record));
}

int ZrRepairTransactionResource::AddRecord(unsigned long key, unsigned long record, short kind,
                                           const ZrRef& nominal) {
  if (level_ != 1 || session_ == nullptr) return kNoSession;
  return session_->AddRecord(static_cast<uint32_t>(key), static_cast<uint32_t>(record), kind, nominal);
}

int ZrRepairTransactionResource::FindRecord(unsigned long key, unsigned long& record, short& kind) {
  record = 0;
  kind = 0;
  if (level_ != 1 || session_ == nullptr) return kNotListed;
  // The session fills fixed-width variables, which cannot bind to the caller's wider types. They
  // are copied out whatever the result is.
  uint32_t found = 0;
  int16_t foundKind = 0;
  const int result = session_->FindRecord(static_cast<uint32_t>(key), found, foundKind);
  record = found;
  kind = foundKind;
  return result;
}
