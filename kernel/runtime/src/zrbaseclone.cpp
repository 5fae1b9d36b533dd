// Making a new database in the frame of an open one: the dictionary
// creates it, and it takes over this database's base directory, its next
// surrogate and its users. A clone is released when it is made; a
// workspace (zrbaseauth.cpp) keeps it for its own steps first. A clone
// that fails on the way is deleted again, so that no half-made database
// stays behind; a database it did not make is never deleted.
#include <new>
#include <optional>

#include "zradmin.h"
#include "zrallset.h"
#include "zrbase.h"
#include "zrbaseimpl.h"
#include "zrchecker.h"
#include "zrclassdict.h"
#include "zrdictcodes.h"
#include "zrexcept.h"
#include "zrfootprint.h"
#include "zrmgr.h"
#include "zrroot.h"
#include "zrsessioncodes.h"
#include "zrtransaction.h"
#include "zruser.h"

namespace {

const int kDatabaseExists = -2035;  // "The database already exists."
// Bit 0 of the except's flags: events are delivered.
const uint32_t kExceptDelivers = 0x1;
// The open mode of the new base.
const unsigned short kOpenWrite = 2;

// Events delivered for a scope, put back as they were.
class EventsFlow {
 public:
  explicit EventsFlow(ZrExcept* except) : except_(except), flags_(except != nullptr ? except->GetFlags() : 0) {
    if (except_ != nullptr) except_->SetFlags(flags_ | kExceptDelivers);
  }
  ~EventsFlow() {
    if (except_ != nullptr) except_->SetFlags(flags_);
  }
  EventsFlow(const EventsFlow&) = delete;
  EventsFlow& operator=(const EventsFlow&) = delete;

 private:
  ZrExcept* except_;
  uint32_t flags_;
};

bool UsesTransactionBehaviour() {
  ZrRoot* root = ZrBase::ZARN();
  return root != nullptr && root->GetTransactionBehavior() != ZrNoTransactionBehavior;
}

// Every user of `from` transferred into `to` (depth 3, one foot print list
// against duplicates, the base's transfer flags). The end of the extent
// ends the walk normally.
int CopyUsers(ZrBase* from, ZrBase* to) {
  ZrAdmin* admin = to->GetAdmin();
  ZrMgr* mgr = admin != nullptr ? admin->GetZrMgr() : nullptr;
  if (mgr == nullptr) return ERR_ZR_NOT_OPEN;
  ZrUserAllSet users(from, nullptr);
  ZrFootPrintList* prints = nullptr;
  ZrObject* object = nullptr;
  int result = users.baseGet(&object, 0, ZrSTART, nullptr, nullptr);
  int copied = 0;
  for (; result == 0; result = users.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
    copied = mgr->TransferObjects(object, static_cast<ZrDepthMode>(3), prints, ZR_TRANSFER_BASE, nullptr, nullptr);
    users.Unget(object, nullptr, nullptr);
    if (copied < 0) break;
  }
  mgr->DropFootPrints(prints);
  if (copied < 0) return copied;
  return result == ERR_ZR_NOT_ALLOWED || result == ERR_ZR_NOT_FOUND ? 0 : result;
}

}  // namespace

int ZrBase::Clone(const ZrString& name, int32_t location, const ZrParameterSet* parameters) {
  MTXChecker guard("ZrBase::Clone", 1, this);
  ZrBase* made = nullptr;
  ZrString server;
  int result = CloneWorker(name, location, parameters, made, server);
  if (made == nullptr) return result;
  // 7.
  ZrRoot* root = ZARN();
  const int released = root != nullptr ? root->UngetBase(made) : 0;
  if (result < 0) return result;
  return released < 0 ? released : 0;
}

int ZrBase::CloneWorker(const ZrString& name, int32_t location, const ZrParameterSet* parameters, ZrBase*& made,
                        ZrString& server) {
  made = nullptr;
  ZrRoot* root = ZARN();
  if (root == nullptr) return ERR_ZR_NOT_INITIALISED;
  if (state_ != ZrBaseOpened || admin_ == nullptr) return ERR_ZR_NOT_OPEN;
  ZrClassDict* dictionary = GetDictionary();
  if (dictionary == nullptr || dictionary == this) return ERR_ZR_NO_DICTIONARY;
  // 1.
  const bool behaviour = UsesTransactionBehaviour();
  std::optional<ZrCurrentTransactionScope> noTransaction;
  if (behaviour) noTransaction.emplace(nullptr);
  // 2. A remote creation for location 1 of a base that is not local, and
  // for every other location but 0.
  EventsFlow events(except_);
  const bool remote = (location == 1 && commMode_ != ZrCommLocal) || (location != 0 && location != 1);
  bool directory = false;
  const bool fresh = !remote && commMode_ != ZrCommRemote && !DatabaseFileExists(name, directory);
  int result = dictionary->CreateDatabase(name, remote ? location : 0, parameters);
  if (result == kDatabaseExists) return result;
  // Only a database this clone made goes again on a failure: one it
  // created, or what its failed creation left where there was none. A
  // database of that name that the creation refused to touch stays.
  const bool ours = result >= 0 || FailedCreationLeftItsOwn(fresh, result);
  // 3.
  if (location == 1) server = server_;
  else if (location != 0) server = dictionary->GetServer();
  else server = ZrString("LOCAL");
  // 4.
  if (result >= 0) {
    ZrBase* got = nullptr;
    result = root->GetBase(server, name, got, kOpenWrite, dictionary);
    if (result >= 0 && got == nullptr) result = ERR_ZR_NOT_OPEN;
    if (result >= 0) made = got;
    else if (got != nullptr) root->UngetBase(got);
  }
  if (result >= 0) result = baseDirectory_.SaveToBase(made, ZR_BASEDIR_NO_LOCK);
  if (result >= 0) result = made->GetBaseDirectory().LoadFromBase(made, ZR_BASEDIR_NO_LOCK);
  if (result >= 0) {
    if (made->GetAdmin() == nullptr) {
      result = ERR_ZR_NOT_OPEN;
    } else {
      // The next surrogate of this database (a block fetched when none is
      // at hand), so that the clone's own objects never meet the ids of
      // the users it takes over.
      ZrObjId next = admin_->GetNextSurr();
      result = made->GetAdmin()->SetFirstUserSurr(next);
    }
  }
  // 5. With a transaction behaviour the users go in one transaction over
  // both bases.
  if (result >= 0) {
    if (behaviour) {
      ZrTransaction both;
      result = both.RegisterResource(this, nullptr, nullptr);
      if (result >= 0) result = both.RegisterResource(made, nullptr, nullptr);
      if (result >= 0) {
        ZrCurrentTransactionScope current(&both);
        result = both.Begin();
        if (result >= 0) {
          result = CopyUsers(this, made);
          const int ended = result >= 0 ? both.Commit() : both.Abort();
          if (result >= 0 && ended < 0) result = ended;
        }
      }
    } else {
      result = CopyUsers(this, made);
    }
  }
  if (result >= 0) return 0;
  // 6. The new database goes again: it is released first, since an open
  // database is not deleted.
  if (made != nullptr) {
    root->UngetBase(made);
    made = nullptr;
  }
  if (ours) DeleteCloned(server, name);
  return result;
}

void ZrBase::DeleteCloned(const ZrString& server, const ZrString& name) {
  ZrBase fresh;
  if (fresh.Connect(server) < 0) return;
  fresh.Delete(name, 0, nullptr);
  fresh.Disconnect();
}
