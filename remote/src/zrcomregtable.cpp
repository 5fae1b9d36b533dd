// The server's registry of served objects and its registration service.
#include "zrcomregtable.h"

#include <algorithm>
#include <atomic>

#include "zradminl.h"
#include "zrbase.h"
#include "zrbuckcru.h"
#include "zrbuckl.h"
#include "zrchecker.h"
#include "zrcommerrcodes.h"
#include "zrcommjob.h"
#include "zrcommunication.h"
#include "zrconfig.h"
#include "zrroot.h"
#include "zrsessioncodes.h"
#include "zrstatistics.h"
#include "zrstring.h"
#include "zrthrmgr.h"
#include "zrtypemgr.h"
#include "zrzarncomjob.h"

namespace {
// The only service code that Serve accepts.
constexpr uint16_t kRegistering = 0x2001;
constexpr uint16_t kNamesFrom = 0x608;  // partners before it send a second, unused string

std::string Key(const ZrString& name) {
  const char* text = name.StrGet();
  return text != nullptr ? std::string(text) : std::string();
}

// Counts every change of any table's registrations and every table's
// making and end: a thread's last registration found stays its answer
// while the count stands.
std::atomic<uint64_t> registrationChanges{1};

// The thread's last registration found: its table and number, the object
// and the count it was found at. Every request names the object that
// serves it, mostly the one of the request before. Like the thread's
// transaction key below, it is read at an offset from the thread pointer
// (initial-exec): every request reads both, where the library's default
// model costs a call into the dynamic loader for each. The library's
// thread block is in the static block already (the communication's
// thread state is read the same way), so loading it needs no more room.
struct LastRegistration {
  const ZrComRegTable* table = nullptr;
  uint32_t number = 0;
  ZrComReg* object = nullptr;
  uint64_t changes = 0;
};
thread_local LastRegistration lastRegistration __attribute__((tls_model("initial-exec")));

thread_local uintptr_t currentTransactionKey __attribute__((tls_model("initial-exec"))) = 0;

std::atomic<ZrComRegTable::UseWaitHook> useWaitHook{nullptr};
std::atomic<ZrComRegTable::UseWaitHook> useHeldHook{nullptr};
std::atomic<ZrComRegTable::UseWaitHook> useTakenHook{nullptr};
}  // namespace

// ---- ZrRegistrationService.

ZrRegistrationService::ZrRegistrationService(ZrComRegTable* registry)
    : ZrComReg(nullptr, ZR_COMREG_REGISTRATION), registry_(registry) {
  // A fixed number lets a partner reach this service before it has looked up any other.
  // FindRegistration answers it directly, so the service never sits in the table.
  SetRegistrationNumber(ZrComRegTable::kServiceNumber);
}

ZrRegistrationService::~ZrRegistrationService() = default;

// Reads kind and name, looks the object up and replies with its number. If the request is refused
// at the start it stays with the caller; after that it is freed here and the caller's pointer is
// null.
int ZrRegistrationService::Serve(ZrTransaction*, job*& request, int& error) {
  auto* codec = static_cast<ZrZarnComJob*>(request);
  auto* communication = codec != nullptr ? dynamic_cast<ZrCommunication*>(codec->GetPartner()) : nullptr;
  if (codec == nullptr || communication == nullptr || codec->GetJob()->sc != kRegistering) {
    error = ZR_COMM_NO_SERVICE;
    return error;
  }
  uint16_t kind = 0;
  ZrString name;
  int result = codec->GetData(&kind, kZrTypeWord, 1);
  if (result == 0) result = codec->GetData(&name, kZrTypeString, 1);
  // A partner at 0x607 sends kind, name and one more string; one at 0x608 sends just the first
  // two.
  if (result == 0 && codec->PeerVersion() < kNamesFrom) {
    ZrString unused;
    result = codec->GetData(&unused, kZrTypeString, 1);
  }
  // Freed before the reply is made, since NewJob deletes the thread's current job and could
  // otherwise take the request away under its codec. FreeJob clears only the local pointer, so
  // request is cleared by hand.
  communication->FreeJob(codec);
  request = nullptr;
  if (result != 0) {
    error = result;
    return result;
  }
  uint32_t number = 0;
  // A failed lookup is not a failure of Serve: it travels as the reply's return code with number
  // 0, while error reports only trouble in building or sending the reply.
  const int found = registry_->FindService(kind, name, number);
  ZrZarnComJob* reply = nullptr;
  result = communication->NewJob(reply, nullptr, 0, 0);
  if (result == 0) result = reply->PutData(&number, kZrTypeDWord, 1);
  // Sending also disposes of the reply, so it happens even if the number could not be written; the
  // earlier error is the one returned.
  if (reply != nullptr) {
    const int sent = communication->SendReply(reply, static_cast<int16_t>(found));
    if (result == 0) result = sent;
  }
  error = result;
  return result;
}

// ---- ZrComRegTable.

ZrComRegTable::ZrComRegTable(ZrBase* base, bool manyObjects) : base_(base), service_(this) {
  registrationChanges.fetch_add(1);
  if (manyObjects) {
    registrations_.reserve(100);
    names_.reserve(100);
  }
  ZrRoot* root = ZrBase::ZARN();
  if (root != nullptr && root->GetConfig() != nullptr) {
    int32_t value = 0;
    if (root->GetConfig()->Get(ZrString("smartServices"), value) == 0) smartServices_ = value;
  }
}

ZrComRegTable::~ZrComRegTable() { registrationChanges.fetch_add(1); }

uintptr_t& ZrComRegTable::CurrentTransactionKey() { return currentTransactionKey; }

// The caller must hold lock_. Numbers below 2 are never given out, even after the counter wraps
// round to 0, and those in use are skipped: from 7, with 8 taken, the result is 9.
uint32_t ZrComRegTable::NextNumber() {
  do {
    ++counter_;
    if (counter_ < 2) counter_ = 2;
  } while (registrations_.count(counter_) != 0);
  return counter_;
}

size_t ZrComRegTable::Count() {
  std::lock_guard<std::mutex> hold(lock_);
  return registrations_.size();
}

int ZrComRegTable::RegisterService(ZrComReg* object) {
  if (object == nullptr) return ZR_COMM_NO_SERVICE;
  std::lock_guard<std::mutex> hold(lock_);
  const uint32_t present = object->GetRegistrationNumber();
  auto found = registrations_.find(present);
  if (present > 1 && found != registrations_.end() && found->second == object) return ERR_ZR_NOT_ALLOWED;
  const uint32_t number = NextNumber();
  object->SetRegistrationNumber(number);
  registrations_[number] = object;
  registrationChanges.fetch_add(1);
  const uintptr_t transaction = CurrentTransactionKey();
  if (transaction != 0) {
    transactions_[transaction].push_back(object);
    boundTo_[number] = transaction;
  }
  switch (object->GetKind()) {
    case ZR_COMREG_REGISTRATION: registration_ = object; break;
    case ZR_COMREG_ADMIN: admin_ = object; break;
    case ZR_COMREG_BUCKET_CRU: break;
    default: {
      ZrString name;
      object->GetRegistrationName(name);
      if (!name.IsEmpty()) names_[Key(name)] = object;
    }
  }
  return 0;
}

void ZrComRegTable::Forget(ZrComReg* object) {
  const uint32_t number = object->GetRegistrationNumber();
  // Counted before the entry goes: a lookup that still answers from its
  // thread's last registration found began before the object was forgotten.
  registrationChanges.fetch_add(1);
  registrations_.erase(number);
  auto bound = boundTo_.find(number);
  if (bound != boundTo_.end()) {
    auto list = transactions_.find(bound->second);
    if (list != transactions_.end()) {
      auto& entries = list->second;
      for (auto it = entries.begin(); it != entries.end(); ++it)
        if (*it == object) {
          entries.erase(it);
          break;
        }
    }
    boundTo_.erase(bound);
  }
  // The remembered registration of the kind goes with any of its kind.
  if (object->GetKind() == ZR_COMREG_REGISTRATION) registration_ = nullptr;
  if (object->GetKind() == ZR_COMREG_ADMIN) admin_ = nullptr;
  for (auto it = names_.begin(); it != names_.end(); ++it)
    if (it->second == object) {
      names_.erase(it);
      break;
    }
  object->SetRegistrationNumber(0);
}

int ZrComRegTable::UnRegisterService(ZrComReg* object) {
  if (object == nullptr) return ZR_COMM_NO_SERVICE;
  std::unique_lock<std::mutex> hold(lock_);
  auto found = registrations_.find(object->GetRegistrationNumber());
  if (found == registrations_.end() || found->second != object) return ZR_COMM_NO_SERVICE;
  Forget(object);
  // The object's deletion follows: a request serving it ends first.
  AwaitUses(hold, object);
  return 0;
}

void ZrComRegTable::SetUseWaitHook(UseWaitHook hook) { useWaitHook = hook; }

void ZrComRegTable::SetBucketHeldHook(UseWaitHook hook) { useHeldHook = hook; }

void ZrComRegTable::SetUseTakenHook(UseWaitHook hook) { useTakenHook = hook; }

bool ZrComRegTable::AdmitsHold() const {
  if (closing_ == 0) return true;
  // A thread that holds an object already is one the close waits for; one
  // that holds a lock of the base is one the close's exclusive lock waits
  // for, and it lets its holds go before that lock.
  const std::thread::id self = std::this_thread::get_id();
  for (const auto& use : uses_)
    if (use.second == self) return true;
  ZrThreadMgr* threads = base_ != nullptr ? base_->ThreadMgr() : nullptr;
  return threads != nullptr && !threads->HoldsNoReaderOrWriter();
}

void ZrComRegTable::BeginClose() {
  std::unique_lock<std::mutex> hold(lock_);
  ++closing_;
  const std::thread::id self = std::this_thread::get_id();
  auto heldByOthers = [&]() -> const ZrComReg* {
    for (const auto& use : uses_)
      if (use.second != self) return use.first;
    return nullptr;
  };
  const ZrComReg* held = heldByOthers();
  if (held == nullptr) return;
  if (UseWaitHook hook = useWaitHook.load()) hook(held);
  usesEnded_.wait(hold, [&] { return heldByOthers() == nullptr; });
}

void ZrComRegTable::EndClose() {
  std::lock_guard<std::mutex> hold(lock_);
  if (closing_ > 0) --closing_;
}

void ZrComRegTable::AwaitUses(std::unique_lock<std::mutex>& hold, const ZrComReg* object) {
  const std::thread::id self = std::this_thread::get_id();
  auto heldByOthers = [&] {
    auto range = uses_.equal_range(object);
    for (auto it = range.first; it != range.second; ++it)
      if (it->second != self) return true;
    return false;
  };
  if (!heldByOthers()) return;
  if (UseWaitHook hook = useWaitHook.load()) hook(object);
  usesEnded_.wait(hold, [&] { return !heldByOthers(); });
}

int ZrComRegTable::UseRegistration(uint32_t number, Use& use, std::unique_lock<std::mutex>* leave) {
  use.Release();
  struct Leave {
    std::unique_lock<std::mutex>* lock;
    ~Leave() {
      if (lock != nullptr && lock->owns_lock()) lock->unlock();
    }
  } left{leave};
  if (number == 0) return ZR_COMM_NO_SERVICE;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // The registration service lives as long as the table; its request is
    // held all the same, since it works on the table and the base: the
    // base's close waits for it before the table goes.
    ZrComReg* object = &service_;
    if (number != kServiceNumber) {
      auto found = registrations_.find(number);
      if (found == registrations_.end()) return ZR_COMM_NO_SERVICE;
      object = found->second;
    }
    if (!AdmitsHold()) return ERR_ZR_NOT_OPEN;
    uses_.emplace(object, std::this_thread::get_id());
    use.table_ = this;
    use.object_ = object;
  }
  if (leave != nullptr) leave->unlock();
  if (UseWaitHook hook = useTakenHook.load()) hook(use.object_);
  return 0;
}

void ZrComRegTable::EndUse(ZrComReg* object) {
  std::lock_guard<std::mutex> hold(lock_);
  const std::thread::id self = std::this_thread::get_id();
  auto range = uses_.equal_range(object);
  for (auto it = range.first; it != range.second; ++it)
    if (it->second == self) {
      uses_.erase(it);
      break;
    }
  // Under the lock: a forgetting thread that wakes may delete the table
  // after it only once this thread has let the lock go.
  usesEnded_.notify_all();
}

void ZrComRegTable::Use::Release() {
  ZrComRegTable* table = table_;
  ZrComReg* object = object_;
  table_ = nullptr;
  object_ = nullptr;
  if (table != nullptr) table->EndUse(object);
}

int ZrComRegTable::FindRegistration(uint32_t number, ZrComReg*& object, int remove) {
  object = nullptr;
  if (number == 0) return ZR_COMM_NO_SERVICE;
  if (number == kServiceNumber) {
    object = &service_;
    return 0;
  }
  LastRegistration& last = lastRegistration;
  if (remove == 0 && last.table == this && last.number == number && last.changes == registrationChanges.load()) {
    object = last.object;
    return 0;
  }
  std::unique_lock<std::mutex> hold(lock_);
  auto found = registrations_.find(number);
  if (found == registrations_.end()) return ZR_COMM_NO_SERVICE;
  object = found->second;
  // Read under the lock, the count holds every change of this table so far.
  if (remove != 0) {
    // The caller deletes what it removes: a request serving it ends first.
    Forget(object);
    AwaitUses(hold, object);
  } else {
    last = {this, number, object, registrationChanges.load()};
  }
  return 0;
}

uintptr_t ZrComRegTable::BoundTransaction(uint32_t number) {
  std::lock_guard<std::mutex> hold(lock_);
  auto bound = boundTo_.find(number);
  return bound != boundTo_.end() ? bound->second : 0;
}

int ZrComRegTable::FindService(uint16_t kind, const ZrString& name, uint32_t& number) {
  number = 0;
  {
    std::lock_guard<std::mutex> hold(lock_);
    ZrComReg* object = nullptr;
    if (kind == ZR_COMREG_REGISTRATION) {
      object = registration_;
    } else if (kind == ZR_COMREG_ADMIN) {
      object = admin_;
    } else if (kind == ZR_COMREG_BUCKET_CRU) {
      return ZR_COMM_NO_SERVICE;
    } else if (kind != ZR_COMREG_BUCKET) {
      auto found = names_.find(Key(name));
      if (found != names_.end() && found->second->GetKind() == kind) object = found->second;
    }
    if (object != nullptr) {
      number = object->GetRegistrationNumber();
      return 0;
    }
    if (kind != ZR_COMREG_BUCKET) return ZR_COMM_NO_SERVICE;
  }
  // A bucket is the one the database keeps for its class, made now when it
  // has none: a bucket found by its name may be one that another thread
  // made at the same time and that goes again, whose number would name
  // nothing (or a bucket being deleted) at the client's next request.
  ZrComReg* bucket = nullptr;
  if (DemandBucket(name, bucket) != 0 || bucket == nullptr) return ZR_COMM_NO_SERVICE;
  // The bucket's index list is read under its section, as the other
  // threads change it under that section. The bucket is held while it is
  // read: another thread that deletes it meanwhile (its database's close)
  // waits. Found by its address, since it may have gone since the
  // database gave it, and held inside the section, which a thread that
  // deletes buckets may hold while it waits.
  CSChecker section("ZrComRegTable::FindService", ZrThreadMgr::ZrCSLBucketIndex, base_);
  Use held;
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto found = registrations_.begin();
    while (found != registrations_.end() && found->second != bucket) ++found;
    if (found == registrations_.end() || bucket->GetKind() != ZR_COMREG_BUCKET || !AdmitsHold())
      return ZR_COMM_NO_SERVICE;
    uses_.emplace(bucket, std::this_thread::get_id());
    held.table_ = this;
    held.object_ = bucket;
    number = found->first;
  }
  if (UseWaitHook hook = useHeldHook.load()) hook(bucket);
  if (auto* local = dynamic_cast<ZrLocalBucket*>(bucket)) {
    if (base_ != nullptr && local->RegisterIndexService(base_->CurrentTransactionResource()) != 0) {
      number = 0;
      return ZR_COMM_NO_SERVICE;
    }
  }
  return 0;
}

int ZrComRegTable::DemandBucket(const ZrString& name, ZrComReg*& bucket) {
  bucket = nullptr;
  auto* admin = base_ != nullptr ? dynamic_cast<ZrLocalAdmin*>(base_->GetAdmin()) : nullptr;
  if (admin == nullptr) return ZR_COMM_NO_SERVICE;
  unsigned long fileId = 0;
  ZrBucket* kept = nullptr;
  const int result = admin->DemandBucket(name, fileId, kept);
  bucket = kept;
  return result;
}

int ZrComRegTable::ReleaseCursor(ZrComReg* cursor, bool& deleted) {
  deleted = false;
  auto* position = dynamic_cast<ZrLocalBucketCru*>(cursor);
  ZrLocalBucket* bucket = position != nullptr ? position->bucket : nullptr;
  if (bucket == nullptr) return 0;
  {
    // Only a bucket registered here is asked: a bucket that went (with its
    // database's close) unregistered itself, and its pointer is only compared.
    const ZrComReg* served = bucket;
    std::lock_guard<std::mutex> hold(lock_);
    bool held = false;
    for (const auto& entry : registrations_) held = held || entry.second == served;
    if (!held) return 0;
  }
  // The bucket deletes the cursor with its position in the index (which
  // unregisters it). A cursor it cannot find there is deleted by the
  // registry all the same: its transaction is over.
  deleted = bucket->DeleteCursor(position) == 0;
  return 0;
}

int ZrComRegTable::ReleaseTransaction(uint16_t kind, uintptr_t transactionKey) {
  std::vector<ZrComReg*> cursors;
  std::vector<ZrComReg*> others;
  {
    // Sorted under the lock: an entry listed here has not been forgotten,
    // so it is not deleted yet.
    std::lock_guard<std::mutex> hold(lock_);
    auto found = transactions_.find(transactionKey);
    if (found == transactions_.end()) return 0;
    for (ZrComReg* object : found->second) {
      if (object->GetKind() == ZR_COMREG_BUCKET_CRU)
        cursors.push_back(object);
      else if (kind == 0 || object->GetKind() == kind)
        others.push_back(object);
    }
  }
  if (kind != 0 && kind != ZR_COMREG_BUCKET_CRU) cursors.clear();
  // Forgets an entry still listed for the transaction once no other thread
  // holds it; false for one that went meanwhile (its own deletion or
  // removal forgot it, and its deleter owns it).
  auto take = [&](ZrComReg* object, uint32_t& number) {
    std::unique_lock<std::mutex> hold(lock_);
    auto found = transactions_.find(transactionKey);
    if (found == transactions_.end()) return false;
    auto& entries = found->second;
    if (std::find(entries.begin(), entries.end(), object) == entries.end()) return false;
    number = object->GetRegistrationNumber();
    Forget(object);
    AwaitUses(hold, object);
    return true;
  };
  int released = 0;
  // Cursors first, through their buckets. A cursor is forgotten, and the
  // requests that hold it have ended, before its bucket deletes its
  // position in the index.
  for (ZrComReg* object : cursors) {
    uint32_t number = 0;
    if (!take(object, number)) continue;
    bool deleted = false;
    if (ReleaseCursor(object, deleted) != 0) {
      // The bucket keeps it: registered again as it was.
      std::lock_guard<std::mutex> hold(lock_);
      registrationChanges.fetch_add(1);
      object->SetRegistrationNumber(number);
      registrations_[number] = object;
      boundTo_[number] = transactionKey;
      transactions_[transactionKey].push_back(object);
      continue;
    }
    if (!deleted) object->CallDestructor(nullptr);
    Statistics()->DecExtents();
    ++released;
  }
  for (ZrComReg* object : others) {
    uint32_t number = 0;
    if (!take(object, number)) continue;
    object->CallDestructor(nullptr);
    ++released;
  }
  std::lock_guard<std::mutex> hold(lock_);
  auto found = transactions_.find(transactionKey);
  if (found != transactions_.end() && found->second.empty()) transactions_.erase(found);
  return released;
}
