// A database session: construction and destruction, the connection through
// a server text (local, or through the factory of a communication module),
// the disconnection, the accessors and the small operations of a base, and
// the mapping of server and logical names through the process
// configuration. Opening, closing, transactions, administration calls,
// reconnecting and the base directory are the session layer's own files.
#include "zrbase.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <unistd.h>

#include "bks.h"
#include "zradmin.h"
#include "zradminl.h"
#include "zrbaseconfig.h"
#include "zrbaseimpl.h"
#include "zrchecker.h"
#include "zrcomfac.h"
#include "zrcomregmgr.h"
#include "zrdbshell.h"
#include "zrconfiglookup.h"
#include "zrerrdetail.h"
#include "zrexcept.h"
#include "zrexcmgr.h"
#include "zrlastfound.h"
#include "zrparset.h"
#include "zrroot.h"
#include "zrsessioncodes.h"
#include "zrthrmgr.h"
#include "zrtypemgr.h"
#include "zrtransaction.h"
#include "zrtxorder.h"
#include "zrwatch.h"

using namespace zrbasecfg;

namespace {

// The base's own lock set: the process thread manager's mask, and its
// level, or no locks at all when the process runs with one lock for
// everything. Before the runtime starts there is none to take.
ZrThreadMgr* MakeThreadMgr() {
  ZrThreadMgr* process = ZrRoot::ThreadMgr();
  if (process == nullptr) return nullptr;
  uint32_t level = process->HasOneCS() ? ZrThreadMgr::GetNoneCS() : process->GetConcurrencyLevel();
  // An allocation failure also yields null here, so a base can exist with a null threadMgr_ even
  // while the runtime runs.
  return new (std::nothrow) ZrThreadMgr(nullptr, level, process->GetDisableMask());
}

// A setting of a connection: the server's subsection of "servers", then
// the physical server's, then the top level.
template <typename Value, typename Getter>
bool ServerSetting(Getter get, const char* key, const ZrString& server, const ZrString& physical, Value& value) {
  // The first hit wins and the later lookups are skipped. For server "sales" mapped to
  // "tcp$host1", the key "timeOut" is looked up under servers/sales, then under servers/tcp$host1,
  // then at the top level. ConnectRemote presets its defaults and mostly ignores the result, so it
  // relies on the getter leaving the value alone when the key is missing.
  const char* byServer[] = {"servers", Text(server), nullptr};
  const char* byPhysical[] = {"servers", Text(physical), nullptr};
  return get(key, byServer, value) || get(key, byPhysical, value) || get(key, nullptr, value);
}

// Only the first character decides: "/data/base1" and "\data" are absolute, while "base1" is
// relative and can get the default database path in front of it in _ZrBaseMapLogicalToPhysical.
bool IsAbsolute(const ZrString& path) {
  const char* text = Text(path);
  return text[0] == '/' || text[0] == '\\';
}

}  // namespace

// Returns a reference, so the one process-wide pointer is both read and assigned through this
// call. Being local to the function, it exists at the first use whatever the order of static
// construction. Null means that no root is set, and callers must test for it.
ZrRoot*& ZrBase::ZARN() {
  static ZrRoot* root = nullptr;
  return root;
}

// ---- Construction

ZrBase::ZrBase()
    : typeMgr_(new (std::nothrow) ZrTypeMgr(5)),
      baseImpl_(new (std::nothrow) ZrBaseImpl(this)),
      threadMgr_(MakeThreadMgr()),
      dictTimeStamp_(ZrDateTime::Null()) {
  baseDirectory_.SetOwner(this);
}

ZrBaseState ZrBase::GetState() const { return static_cast<ZrBaseState>(state_.load()); }

ZrBase::~ZrBase() {
  if (state_ != ZrBaseUnconnected) Disconnect();
  // A base made later at this address must not find this one's resources.
  TransactionResourcesChanged();
  delete admin_;
  admin_ = nullptr;
  delete defaultTransaction_;  // made by the open
  defaultTransaction_ = nullptr;
  delete baseImpl_;
  baseImpl_ = nullptr;
  delete typeMgr_;
  typeMgr_ = nullptr;
  delete threadMgr_;
  threadMgr_ = nullptr;
}

// ---- Connect

// Step 3: the server before the first ":", the service after it.
int ZrBase::SplitServerText(const ZrString& text, ZrString& service, bool& hasService) {
  // Only the first colon splits: "sales:2100" gives server_ "sales" and service "2100", and
  // "a:b:c" gives service "b:c". A text ending in a colon sets hasService with an empty service,
  // which ConnectRemote then uses in place of the configured one. serverText_ keeps the whole
  // text.
  std::string whole = Text(text);
  size_t colon = whole.find(':');
  hasService = colon != std::string::npos;
  serverText_ = text;
  server_ = hasService ? ZrString(whole.substr(0, colon).c_str()) : text;
  service = hasService ? ZrString(whole.substr(colon + 1).c_str()) : ZrString("");
  return 0;
}

int ZrBase::Connect(const ZrString& serverText) {
  // A base made before the runtime started has no lock set of its own: it
  // takes one now, before its first lock, or its threads would run through
  // its lists, object space and files unguarded.
  if (threadMgr_ == nullptr && state_ == ZrBaseUnconnected) threadMgr_ = MakeThreadMgr();
  MTXChecker guard("ZrBase::Connect", 1, this);
  // Step 1.
  if (ZARN() == nullptr) return ERR_ZR_NOT_INITIALISED;
  if (state_ == ZrBaseConnected) return ERR_ZR_ALREADY_CONNECTED;
  if (state_ == ZrBaseOpened) return ERR_ZR_DATABASE_ALREADY_OPEN;
  if (ZrErrorDetails* details = ZrErrorDetails::GetTLSErrorDetails(nullptr, 0)) details->Clear();
  // Step 2.
  if (clientName_.IsEmpty()) clientName_ = ZARN()->GetDefaultClientName();
  // Step 3.
  ZrString service;
  bool hasService = false;
  SplitServerText(serverText, service, hasService);
  // Step 4.
  ZrString qualified;
  _ZrBaseMapServerToPhysical(server_, physicalServer_, qualified);
  if (baseImpl_ != nullptr) baseImpl_->GetQualifiedPhysicalServer() = qualified;
  // Step 5: the protocol ends at the first "$", else at the first "@".
  std::string physical = Text(physicalServer_);
  size_t end = physical.find('$');
  if (end == std::string::npos) end = physical.find('@');
  ZrString protocol("ZARN");
  ZrString host = physicalServer_;
  if (end != std::string::npos) {
    protocol = physical.substr(0, end).c_str();
    host = physical.substr(end + 1).c_str();
  }
  if (!(protocol == ZrString("ZARN")) && IsDictionary() != 0) {
    protocol = "ZARN";
    host = physicalServer_;
  }
  // Step 6.
  if (physicalServer_ == ZrString("LOCAL") && protocol == ZrString("ZARN")) {
    commMode_ = ZrCommLocal;
    delete except_;
    except_ = new (std::nothrow) ZrLocalExcept(this);
    state_ = ZrBaseConnected;
    return 0;
  }
  // Steps 7 to 10.
  return ConnectRemote(protocol, host, service, hasService);
}

int ZrBase::ConnectRemote(const ZrString& protocol, const ZrString& host, const ZrString& serviceText,
                          bool hasService) {
  // Step 7.
  commMode_ = ZrCommRemote;
  // A factory that is already set is used as it is, and the protocol is then not loaded. Either
  // way the session owns it from here on: the failure path below and Disconnected both delete it.
  if (factory_ == nullptr) {
    int result = 0;
    factory_ = ZrLoadConnectionFactory(protocol, result);
    if (factory_ == nullptr) {
      commMode_ = ZrCommNone;
      // A loader that returns no factory but reports 0 must not look like success, so a code of
      // our own replaces the 0.
      return result != 0 ? result : ERR_ZR_COULD_NOT_LOAD_MODULE;
    }
  }
  // Step 8.
  if (clientName_ == ZrString("client")) {
    // The name "client" counts as not chosen: only then may the configuration replace it. Any
    // other name set before the connect is kept.
    ZrString configured;
    if (ServerSetting(GetText, "clientName", server_, physicalServer_, configured)) clientName_ = configured;
  }
  ZrString service = serviceText;
  // The order is the service from the server text, then the configured one, then "zarn". The short
  // circuit keeps the configuration from overriding a service given in the text.
  if (!hasService && !ServerSetting(GetText, "service", server_, physicalServer_, service)) service = "zarn";
  // This and the two settings below keep their preset value when no level of the configuration has
  // the key, as the result of the lookup is not tested.
  ZrString transport("tcp");
  ServerSetting(GetText, "protocol", server_, physicalServer_, transport);
  int32_t timeOut = -9999;
  ServerSetting(GetLong, "timeOut", server_, physicalServer_, timeOut);
  unsigned short checkSums = 0;
  ServerSetting(GetFlag, "useCheckSums", server_, physicalServer_, checkSums);
  // Step 9.
  int result = 0;
  // The connection is built by the factory, so the factory has to stay alive as long as the
  // connection does.
  connection_ = factory_->MakeConnection(this);
  if (connection_ == nullptr) result = ERR_ZR_OUT_OF_MEMORY;
  else result = connection_->Connect(clientName_, host, service, transport, timeOut, checkSums);
  // Undoes step 7 completely: the connection goes before the factory that made it, and the mode
  // returns to none. state_ has not been changed yet, so the base is still unconnected and Connect
  // can be called again, loading a factory afresh.
  if (result != 0) {
    delete connection_;
    connection_ = nullptr;
    delete factory_;
    factory_ = nullptr;
    commMode_ = ZrCommNone;
    return result;
  }
  // Replaced only after the connection stands, so a failed attempt leaves the former object
  // untouched.
  delete except_;
  except_ = factory_->MakeExcept(this);
  // Step 10.
  state_ = ZrBaseConnected;
  // state_ must already say connected at this point, because Disconnected refuses an unconnected
  // base and would otherwise leave the connection and factory in place after a failure.
  if (baseImpl_ != nullptr && (baseImpl_->GetFlags() & ZR_BASEIMPL_SECURE_ON_CONNECT) != 0) {
    // Secure communication with an empty module and type (the server's).
    result = commMode_ == ZrCommRemote && connection_ != nullptr
                 ? connection_->StartSecureCommunication(ZrString(""), ZrString(""), nullptr)
                 : 0;
    // Only a negative result undoes the connection; a positive one passes and the method returns
    // 0. Disconnected is called rather than Disconnect because Connect already holds the base's
    // lock.
    if (result < 0) {
      Disconnected();
      return result;
    }
  }
  return 0;
}

// The connection ends once the base's sections are let go: its watcher
// thread may be waiting for them to deliver a broadcast of the server, and
// the connection's end waits for that thread.
int ZrBase::Disconnect() {
  Departing gone;
  int result;
  {
    // An open base closes: its transactions' sections come first.
    ZrTransactionsFirst first(this, false);
    MTXChecker guard("ZrBase::Disconnect", 1, this);
    result = Disconnected(&gone);
  }
  gone.End();
  return result;
}

// The connection first (its threads end with it), then the receiver of its
// events, the factory that made both, and the registrations.
void ZrBase::Departing::End() {
  delete connection;
  connection = nullptr;
  delete except;
  except = nullptr;
  delete factory;
  factory = nullptr;
  delete registrations;
  registrations = nullptr;
}

int ZrBase::Disconnected(Departing* later) {
  if (state_ == ZrBaseUnconnected) return ERR_ZR_NOT_CONNECTED;
  if (state_ == ZrBaseOpened) Close();
  state_ = ZrBaseUnconnected;
  Departing gone{connection_, except_, factory_, registrationMgr_};
  connection_ = nullptr;
  except_ = nullptr;
  factory_ = nullptr;
  registrationMgr_ = nullptr;
  if (later != nullptr) *later = gone;
  else gone.End();
  commMode_ = ZrCommNone;
  physicalServer_ = "";
  if (baseImpl_ != nullptr) baseImpl_->SetFlags(baseImpl_->GetFlags() & ~ZR_BASEIMPL_SECURE_ON_CONNECT);
  return 0;
}


// ---- Slots of the session layer's other files

int ZrBase::Update() { return ERR_ZR_NOT_IMPLEMENTED; }

// ---- Kind tests

unsigned short ZrBase::IsWorkspace() {
  // The answer comes from the administration object, so a base without one is not reported as a
  // workspace.
  return admin_ != nullptr && (admin_->GetFlags() & ZR_ADMIN_WORKSPACE) != 0 ? 1 : 0;
}
unsigned short ZrBase::IsDictionary() { return 0; }
unsigned short ZrBase::IsMasterDict() { return 0; }
ZrWorkspace* ZrBase::cast2ZrWorkspace() { return nullptr; }
ZrClassDict* ZrBase::cast2ZrClassDict() { return nullptr; }
ZrMasterDict* ZrBase::cast2ZrMasterDict() { return nullptr; }
ZrClassDict* ZrBase::GetDictionary() { return admin_ != nullptr ? admin_->GetDictionary() : nullptr; }

// ---- Children

// Each child leaves the list under this base's mutex and is closed after
// it: a child's close takes its transactions' sections and then its own
// mutex, which come before any lock of another database. A child whose
// close fails is listed again. A child that others hold links on too (the
// same database reached from another database of the process) is not
// closed under them: only this base's link goes back to the root.
int ZrBase::CloseAllChildren() {
  for (;;) {
    ZrBase* child = nullptr;
    {
      MTXChecker guard("ZrBase::CloseAllChildren", 1, this);
      ZrBaseListEntry* entry = children_.First();
      if (entry == nullptr) return 0;
      child = entry->base;
      children_.Delete(entry);
    }
    if (child == nullptr) continue;
    ZrRoot* root = ZARN();
    if (root != nullptr && child->GetLinkCount() > 1) {
      root->UngetBase(child);
      continue;
    }
    const int result = child->Close();
    if (result != 0 && result != ERR_ZR_NOT_ALLOWED) {
      MTXChecker guard("ZrBase::CloseAllChildren", 1, this);
      if (children_.EntryOf(child) == nullptr) children_.Append(child, child->GetState());
      return result;
    }
  }
}

int ZrBase::DeleteUnusedChildren(short& count) {
  MTXChecker guard("ZrBase::DeleteUnusedChildren", 1, this);
  count = 0;
  ZrRoot* root = ZARN();
  for (ZrBaseListEntry* entry = children_.First(); entry != nullptr;) {
    // Read before the entry is deleted, as the entry can no longer lead to its successor
    // afterwards.
    ZrBaseListEntry* next = ZrBaseList::Next(entry);
    ZrBase* child = entry->base;
    // A child is unused when no transaction has a resource registered with it. Without a root
    // nothing is removed, because there is nobody to hand the child back to.
    if (child != nullptr && child->GetNumTransactionResources() == 0 && root != nullptr) {
      children_.Delete(entry);
      root->UngetBase(child);
      ++count;
    }
    entry = next;
  }
  return 0;
}

ZrBase* ZrBase::FindChild(const ZrString& server, const ZrString& name) {
  MTXChecker guard("ZrBase::FindChild", 0, this);
  ZrBase* found = nullptr;
  return children_.Find(server, name, ZR_KIND_DATABASE | ZR_KIND_DICTIONARY | ZR_KIND_WORKSPACE, &found) == 0
             ? found
             : nullptr;
}

// The other base is asked for with this base's own open mode and dictionary setting. Only a
// negative result is a failure; zero and positive results are passed on together with the base.
int ZrBase::GetBase(const ZrString& server, const ZrString& name, ZrBase*& base) {
  MTXChecker guard("ZrBase::GetBase", 0, this);
  base = nullptr;
  ZrRoot* root = ZARN();
  if (root == nullptr) return ERR_ZR_NOT_INITIALISED;
  int result = root->GetBase(server, name, openDictWithFactory_, base, openMode_, nullptr);
  if (result < 0) {
    // A base handed out along with an error is given back at once, so the caller has nothing to
    // release after a failure.
    if (base != nullptr) root->UngetBase(base);
    base = nullptr;
  }
  return result;
}

int ZrBase::GetDatabaseId(ZrBase* other, short& id, unsigned short create) {
  MTXChecker guard("ZrBase::GetDatabaseId", 0, this);
  id = 0;
  // Id 0 stands for this base itself. A null base is treated the same way, and an equal logical
  // name is enough, even if the object is another one.
  if (other == nullptr || other == this || other->GetLogicalName() == logicalName_) return 0;
  return baseDirectory_.GetId(other->GetServer(), other->GetLogicalName(), id, this, create);
}

namespace {

// Atomic because it is stored and loaded without any base's lock. As long as it is null,
// BeginRepairSession answers ERR_ZR_NOT_IMPLEMENTED.
std::atomic<ZrBase::RepairSessionMaker> repairSessionMaker{nullptr};

}  // namespace

void ZrBase::SetRepairSessionMaker(RepairSessionMaker maker) { repairSessionMaker.store(maker); }

// Checks the base under its lock, then makes, registers and begins a repair transaction without
// it, and finally lets the maker build the session around both. On every error repair is null and
// the transaction is deleted; on success the transaction is left to the session.
int ZrBase::BeginRepairSession(ZrDatabaseRepair*& repair) {
  repair = nullptr;
  {
    MTXChecker guard("ZrBase::BeginRepairSession", 1, this);
    if (state_ != ZrBaseOpened || admin_ == nullptr) return ERR_ZR_NOT_OPEN;
    if (admin_->IsReplicationEnabled() == 1) return ERR_ZR_REPLICATION_ON;
  }
  const RepairSessionMaker maker = repairSessionMaker.load();
  if (maker == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  // The transaction is registered and begun outside the base's lock: a
  // transaction's section comes before the base's lock, as in its commit.
  auto* transaction = new (std::nothrow) ZrTransaction("repair", static_cast<ZrTransactionModelSpec*>(nullptr));
  if (transaction == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  // Set before the registration and the begin, so that both already see a repair transaction.
  transaction->SetFlags(transaction->GetFlags() | ZrTransaction::kRepair);
  // Current only while this base registers its resource and begins it;
  // the session makes it current for its own time.
  ZrTransaction* previous = SetCurrentTransaction(transaction);
  int result = transaction->RegisterResource(this, nullptr, nullptr);
  if (result >= 0) result = transaction->Begin();
  // Restored before the result is examined, so the caller's transaction is current again on the
  // failing path as well.
  SetCurrentTransaction(previous);
  // Registration or begin failed, so there is no begun transaction to abort and deleting it is
  // enough.
  if (result < 0) {
    delete transaction;
    return result;
  }
  repair = maker(this, transaction);
  // Here the transaction has begun, so it must be aborted before it is deleted, and it is made
  // current for the abort just as it was for the begin. A null session is reported as lack of
  // memory.
  if (repair == nullptr) {
    ZrTransaction* before = SetCurrentTransaction(transaction);
    transaction->Abort();
    SetCurrentTransaction(before);
    delete transaction;
    return ERR_ZR_OUT_OF_MEMORY;
  }
  return 0;
}

// ---- Transactions

// Found in the base's own list, under its list section only: loads ask for
// it while they hold the object space's lock, which comes after every
// transaction's section (a commit holds its transaction's section while it
// stores through the object space).
ZrTransactionResource* ZrBase::CurrentTransactionResource() {
  ZrTransaction* transaction = CurrentTransaction();
  if (transaction == nullptr) return nullptr;
  return TransactionResourceOf(transaction);
}

namespace {

// Counts every change of any base's resource list and of any resource's
// transaction (and every base's end).
ZrChangeCount resourceListChanges;

using LastResourceFound = ZrLastFound<ZrBase, const ZrTransaction*, ZrTransactionResource*>;

// The thread's last answer. Not initial-exec: a library loaded into a
// running program (the Java binding's) has no room left in the static block.
thread_local LastResourceFound lastResource;

}  // namespace

void ZrBase::TransactionResourcesChanged() { resourceListChanges.Changed(); }

// A store asks for its resource several times per object: the thread's
// last answer is given again while no list or resource changed since, and
// the list is searched under its section otherwise.
ZrTransactionResource* ZrBase::TransactionResourceOf(const ZrTransaction* transaction) {
  if (transaction == nullptr) return nullptr;
  const LastResourceFound& last = lastResource;
  if (last.Holds(this, transaction, resourceListChanges)) return last.value;
  return SearchTransactionResource(transaction);
}

// Out of line, so that an answer given again saves no registers.
__attribute__((noinline)) ZrTransactionResource* ZrBase::SearchTransactionResource(
    const ZrTransaction* transaction) {
  CSChecker guard("ZrBase::TransactionResourceOf", ZrThreadMgr::ZrCSZrBaseLists, this);
  const uint64_t changes = resourceListChanges.Now();
  for (uint32_t i = 0; i < transactionResources_.GetCount(); ++i) {
    ZrTransactionResource* resource = *static_cast<ZrTransactionResource**>(transactionResources_.Element(i));
    if (resource != nullptr && resource->GetTransaction() == transaction) {
      lastResource = LastResourceFound{this, transaction, resource, changes};
      return resource;
    }
  }
  return nullptr;
}

// A transaction made current through the root comes before the base's default one. The result is
// null when neither exists, which callers have to expect.
ZrTransaction* ZrBase::CurrentTransaction() {
  ZrRoot* root = ZARN();
  ZrTransaction* current = root != nullptr ? root->CurrentTransaction() : nullptr;
  // The default transaction is made on first use by the transaction layer.
  return current != nullptr ? current : defaultTransaction_;
}

// Returns the transaction that was current before, so that a caller can put it back, as
// BeginRepairSession does. Without a root nothing is set and the result is null.
ZrTransaction* ZrBase::SetCurrentTransaction(const ZrTransaction* transaction) {
  ZrRoot* root = ZARN();
  return root != nullptr ? root->SetCurrentTransaction(transaction) : nullptr;
}

// The former transaction is not deleted but handed to the caller. The one installed belongs to the
// base, whose destructor deletes it.
ZrTransaction* ZrBase::SetDefaultTransaction(ZrTransaction* transaction) {
  ZrTransaction* previous = defaultTransaction_;
  defaultTransaction_ = transaction;
  return previous;
}

int ZrBase::GetTransactionResource(ZrTransactionResource*& resource, int index) {
  CSChecker guard("ZrBase::GetTransactionResource", ZrThreadMgr::ZrCSZrBaseLists, this);
  resource = nullptr;
  // With three resources the indexes 0 to 2 are valid; for any other, resource stays null.
  if (index < 0 || static_cast<uint32_t>(index) >= transactionResources_.GetCount()) return ERR_ZR_NOT_ALLOWED;
  return transactionResources_.Get(static_cast<uint32_t>(index), &resource);
}

int ZrBase::GetNumTransactionResources() {
  CSChecker guard("ZrBase::GetNumTransactionResources", ZrThreadMgr::ZrCSZrBaseLists, this);
  return static_cast<int>(transactionResources_.GetCount());
}

int ZrBase::AddTransactionResource(ZrTransactionResource* resource) {
  CSChecker guard("ZrBase::AddTransactionResource", ZrThreadMgr::ZrCSZrBaseLists, this);
  if (resource == nullptr) return ERR_ZR_INVALID_PARAMETER;
  for (uint32_t i = 0; i < transactionResources_.GetCount(); ++i) {
    if (*static_cast<ZrTransactionResource**>(transactionResources_.Element(i)) == resource)
      return ERR_ZR_ENTRY_EXISTS;
  }
  const int result = transactionResources_.Insert(transactionResources_.GetCount(), &resource);
  TransactionResourcesChanged();
  return result;
}

int ZrBase::RemoveTransactionResource(ZrTransactionResource* resource) {
  CSChecker guard("ZrBase::RemoveTransactionResource", ZrThreadMgr::ZrCSZrBaseLists, this);
  for (uint32_t i = 0; i < transactionResources_.GetCount(); ++i) {
    if (*static_cast<ZrTransactionResource**>(transactionResources_.Element(i)) == resource) {
      const int result = transactionResources_.Delete(i, 0);
      TransactionResourcesChanged();
      return result;
    }
  }
  return ERR_ZR_INDEX_VALUE_NOT_FOUND;
}

// ---- Accessors

const ZrString& ZrBase::GetQualifiedPhysicalServer() const {
  // The method returns a reference, so the empty answer must be an object that outlives the call.
  static const ZrString none;
  return baseImpl_ != nullptr ? baseImpl_->GetQualifiedPhysicalServer() : none;
}

void ZrBase::UpdateTypeMgrVersion(uint32_t version) {
  if (typeMgr_ != nullptr) typeMgr_->SetFactory(version);
}

void ZrBase::SetOpenMode(unsigned short mode) {
  // Must come before the assignment below, because the administration is given both the old and
  // the new mode. It is told only when a base on the server side leaves mode 516.
  if (commMode_ == ZrCommServer && admin_ != nullptr && openMode_ == 516 && mode != 516)
    admin_->SetOpenMode(openMode_, mode);
  openMode_ = mode;
}

int ZrBase::ChangeOpenMode(unsigned short mode) {
  MTXChecker guard("ZrBase::ChangeOpenMode", 1, this);
  if (state_ != ZrBaseOpened || commMode_ != ZrCommRemote || connection_ == nullptr) return ERR_ZR_NO_PERMISSION;
  int result = connection_->ChangeOpenMode(databaseId_, mode);
  // The server receives the mode with bit 0x400, but the base remembers it without: 0x402 is
  // stored as 0x2. A refused change leaves openMode_ as it was.
  if (result == 0) openMode_ = static_cast<unsigned short>(mode & ~0x400);
  return result;
}

void ZrBase::SetDictNameAll(const ZrString& dictName, const ZrString& logicalDictName,
                            const ZrString& physicalDictName) {
  dictName_ = dictName;
  logicalDictName_ = logicalDictName;
  physicalDictName_ = physicalDictName;
}

void ZrBase::GetStorageType(ZrString& type) {
  MTXChecker guard("ZrBase::GetStorageType", 0, this);
  if (factory_ != nullptr) factory_->GetProtocolName(type);
  else type = "ZARN";
}

ZrBaseListEntry* ZrBase::GetListEntry() const { return baseImpl_ != nullptr ? baseImpl_->GetListEntry() : nullptr; }

void ZrBase::SetListEntry(ZrBaseListEntry* entry) {
  if (baseImpl_ != nullptr) baseImpl_->SetListEntry(entry);
}

// ---- Queries of an open database

#define ZR_NEEDS_OPEN \
  if (state_ != ZrBaseOpened || admin_ == nullptr) return ERR_ZR_NOT_OPEN

int ZrBase::GetDictModificationTime(ZrDateTime& time) {
  MTXChecker guard("ZrBase::GetDictModificationTime", 0, this);
  // The macro contains a return, and it stands after the guard so that state_ and admin_ are
  // tested under the same lock under which admin_ is then used. The methods below follow the same
  // order.
  ZR_NEEDS_OPEN;
  return admin_->GetModifyTime(time);
}

int ZrBase::GetCreationTime(ZrDateTime& time) {
  MTXChecker guard("ZrBase::GetCreationTime", 0, this);
  ZR_NEEDS_OPEN;
  return admin_->GetCreationTime(time);
}

int ZrBase::GetCurrentUser(ZrString& name, short& id) {
  MTXChecker guard("ZrBase::GetCurrentUser", 0, this);
  ZR_NEEDS_OPEN;
  return admin_->GetCurrentUser(name, id);
}

int ZrBase::GetCurrentUser(short& id) {
  MTXChecker guard("ZrBase::GetCurrentUser", 0, this);
  ZR_NEEDS_OPEN;
  return admin_->GetCurrentUser(id);
}

int ZrBase::Lock(ZrLockSpec* lock) {
  MTXChecker guard("ZrBase::Lock", 1, this);
  ZR_NEEDS_OPEN;
  return admin_->LockAll(lock);
}

int ZrBase::Unlock(ZrLockSpec* lock) {
  MTXChecker guard("ZrBase::Unlock", 1, this);
  ZR_NEEDS_OPEN;
  return admin_->UnlockAll(lock);
}

int ZrBase::GetNextObjectInfo(ZrObjectState* state, long index) {
  MTXChecker guard("ZrBase::GetNextObjectInfo", 0, this);
  ZR_NEEDS_OPEN;
  return admin_->GetObjectInfo(state, index, nullptr);
}

int ZrBase::GetNextObjectInfo(ZrObjectState* state, long index, ZrTransaction* transaction) {
  MTXChecker guard("ZrBase::GetNextObjectInfo", 0, this);
  ZR_NEEDS_OPEN;
  // The walk counts only the objects the transaction uses here.
  ZrClientId id = clientId_;
  // Starts from the base's own client id and lets the transaction replace it. A null transaction
  // therefore still filters by this base's id, unlike the overload above, which passes no id at
  // all.
  if (transaction != nullptr) transaction->GetClientId(this, id);
  return admin_->GetObjectInfo(state, index, &id);
}

int ZrBase::GetSchemaVersion(unsigned short& a, unsigned short& b, unsigned short& c) {
  MTXChecker guard("ZrBase::GetSchemaVersion", 0, this);
  int result = ERR_ZR_NOT_OPEN;
  if (state_ == ZrBaseOpened && admin_ != nullptr) result = admin_->GetVersions(a, b, c);
  // On any failure all three numbers are zeroed, so a caller never sees a partly filled version.
  if (result != 0) a = b = c = 0;
  return result;
}

int ZrBase::GetDBVersion(unsigned long& format, unsigned long& second) {
  MTXChecker guard("ZrBase::GetDBVersion", 0, this);
  ZR_NEEDS_OPEN;
  // The administration fills uint32_t variables, and references to unsigned long cannot stand in
  // for them, so the values go through locals.
  uint32_t first = 0, next = 0;
  admin_->GetFileFormat(first, next);
  format = first;
  second = next;
  return 0;
}

int ZrBase::GetDBVersion(unsigned long& format, unsigned long& second, ZrDate& date) {
  // Takes no lock itself, as the called overload does. The date is set to null whatever the
  // result, so it carries no information.
  int result = GetDBVersion(format, second);
  date = ZrDate();
  date.SetNullValue();
  return result;
}

int ZrBase::SetNextSurr(ZrObjId& next) {
  MTXChecker guard("ZrBase::SetNextSurr", 1, this);
  ZR_NEEDS_OPEN;
  // Stricter than the open test: neither a remote base nor one on the server side may set the next
  // surrogate here.
  if (commMode_ != ZrCommLocal) return ERR_ZR_COMM_STATUS;
  return admin_->SetFirstUserSurr(next);
}

namespace {

// The administration's current surrogate; one that has drawn none yet
// (a database just opened) draws one first, so that the answer is an
// identifier of the database rather than the null one.
ZrObjId CurrentSurrogate(ZrAdmin& admin) {
  const ZrObjId& current = admin.GetCurrentSurr();
  if (current.low == 0 && current.high == 0) admin.GetNextSurr();
  return admin.GetCurrentSurr();
}

}  // namespace

ZrObjId ZrBase::GetNextSurr() {
  MTXChecker guard("ZrBase::GetNextSurr", 0, this);
  return admin_ != nullptr ? CurrentSurrogate(*admin_) : ZrObjId();
}

// ---- Other operations

int ZrBase::GetNumClients() {
  MTXChecker guard("ZrBase::GetNumClients", 0, this);
  // A base that is not open has no clients, and an open one that is not remote has exactly one,
  // this process. For a remote base a missing connection or a failed query also gives 0, so 0 does
  // not tell these cases apart.
  if (state_ != ZrBaseOpened) return 0;
  if (commMode_ != ZrCommRemote) return 1;
  int count = 0;
  if (connection_ == nullptr || connection_->GetNumClients(count) != 0) return 0;
  return count;
}

int ZrBase::GetClientName(ZrString& name, ZrClientId& id, short index) {
  MTXChecker guard("ZrBase::GetClientName", 0, this);
  if (state_ != ZrBaseOpened) return ERR_ZR_NOT_OPEN;
  if (commMode_ == ZrCommRemote)
    return connection_ != nullptr ? connection_->GetClientName(name, id, index) : ERR_ZR_LINK_BROKEN;
  // Outside a remote session there is a single client, at index 0, with an empty name and a
  // cleared id. A caller counting upwards is stopped by the error at index 1.
  if (index > 0) return ERR_ZR_NOT_ALLOWED;
  name = "";
  id.Clear();
  return 0;
}

int ZrBase::AdjustServerThreads(short change) {
  MTXChecker guard("ZrBase::AdjustServerThreads", 1, this);
  // An open database is not required: being connected to a server is enough, as the threads belong
  // to the server and not to a database.
  if (commMode_ != ZrCommRemote || state_ == ZrBaseUnconnected || connection_ == nullptr)
    return ERR_ZR_NOT_IMPLEMENTED;
  return connection_->AdjustServerThreads(change);
}

int ZrBase::GetServerConfiguration(ZrConfig& config) {
  MTXChecker guard("ZrBase::GetServerConfiguration", 0, this);
  if (commMode_ != ZrCommRemote || state_ == ZrBaseUnconnected || connection_ == nullptr)
    return ERR_ZR_NOT_CONNECTED;
  return connection_->GetServerConfiguration(&config);
}

int ZrBase::SetServerConfiguration(const ZrConfig& config) {
  MTXChecker guard("ZrBase::SetServerConfiguration", 0, this);
  if (commMode_ != ZrCommRemote || state_ == ZrBaseUnconnected || connection_ == nullptr)
    return ERR_ZR_NOT_CONNECTED;
  return connection_->SetServerConfiguration(&config);
}

int ZrBase::GetHostName(char* buffer, int size) {
  MTXChecker guard("ZrBase::GetHostName", 0, this);
  if (state_ == ZrBaseUnconnected) return ERR_ZR_NOT_CONNECTED;
  // Tested before anything is written, because the code below stores a terminator at size - 1.
  if (buffer == nullptr || size <= 0) return ERR_ZR_INVALID_PARAMETER;
  if (commMode_ == ZrCommRemote && connection_ != nullptr) {
    char host[256] = "";
    int result = connection_->GetHostname(host, static_cast<int>(sizeof host));
    // Guarantees an end for the text before it is formatted. snprintf then shortens it to the
    // caller's buffer: with size 8, "server-alpha" becomes "server-". The buffer is filled even
    // when the query failed, so the result has to be checked.
    host[sizeof host - 1] = 0;
    std::snprintf(buffer, static_cast<size_t>(size), "%s", host);
    return result;
  }
  if (gethostname(buffer, static_cast<size_t>(size)) != 0) buffer[0] = 0;
  // POSIX leaves open whether gethostname terminates a name it had to cut, so the last byte is set
  // here. If the call fails the name is empty and the result is still 0.
  buffer[size - 1] = 0;
  return 0;
}

int ZrBase::Execute(ZrShellOperation* operation) {
  MTXChecker guard("ZrBase::Execute", 1, this);
  if (operation == nullptr) return ERR_ZR_ILLEGAL_CALL;
  // An open database: its administration's database shell runs it.
  if (admin_ != nullptr) {
    // With an administration object present its shell is the only choice: when it has none, the
    // operation is refused instead of being passed to the connection.
    ZrDatabaseShell* shell = admin_->GetDatabaseShell();
    return shell != nullptr ? shell->ExecuteOperation(operation) : ERR_ZR_ILLEGAL_CALL;
  }
  if (connection_ != nullptr) return connection_->Execute(nullptr, operation);
  // A local connection without a database: a server-administration
  // operation runs on a shell of this process, without a database shell.
  if (state_ == ZrBaseConnected && commMode_ == ZrCommLocal) {
    // Lives only for this call, so the operation must not keep a pointer to it, and it must cope
    // with a null database shell.
    ZrLocalServerAdminShell server;
    return operation->Execute(&server, nullptr);
  }
  return ERR_ZR_ILLEGAL_CALL;
}

void ZrBase::CheckForEvent() {
  if (commMode_ == ZrCommRemote && connection_ != nullptr) connection_->CheckForEvent();
}

int ZrBase::CheckIndexAvailability(const ZrString& className, const ZrString& indexName) {
  MTXChecker guard("ZrBase::CheckIndexAvailability", 0, this);
  if (state_ != ZrBaseOpened) return ERR_ZR_NOT_OPEN;
  if (className.IsEmpty()) return ERR_ZR_NO_CLASS;
  if (indexName.IsEmpty()) return ERR_ZR_NO_INDEX;
  if (commMode_ == ZrCommRemote) {
    if (connection_ == nullptr) return ERR_ZR_LINK_BROKEN;
    // Must start as null: it is deleted after the request whether or not an answer was set. The
    // content is not read, since the result code alone tells the availability.
    ZrParameterSet* answer = nullptr;
    ZrParameterSet request(2);
    request.Append(ZrString("className"), className, 1);
    request.Append(ZrString("indexName"), indexName, 1);
    int result = connection_->Request(ZR_REQUEST_INDEX_AVAILABILITY, 11, &request, answer);
    delete answer;
    return result;
  }
  // The availability check of a local database joins with the index layer.
  if (commMode_ == ZrCommLocal || commMode_ == ZrCommServer) return ERR_ZR_NOT_IMPLEMENTED;
  return ERR_ZR_NOT_IMPLEMENTED;
}

int ZrBase::CheckIndexServiceAvailability(const ZrString& serviceName) {
  MTXChecker guard("ZrBase::CheckIndexServiceAvailability", 0, this);
  if (state_ != ZrBaseOpened) return ERR_ZR_NOT_OPEN;
  if (serviceName.IsEmpty()) return ERR_ZR_INVALID_INDEX_SERVICE;
  if (commMode_ == ZrCommRemote) {
    if (connection_ == nullptr) return ERR_ZR_LINK_BROKEN;
    ZrParameterSet* answer = nullptr;
    ZrParameterSet request(1);
    request.Append(ZrString("serviceName"), serviceName, 1);
    int result = connection_->Request(ZR_REQUEST_INDEX_SERVICE_AVAILABILITY, 11, &request, answer);
    // The answer belongs to this method once the request returns, so it is released on failure
    // too.
    delete answer;
    return result;
  }
  // The services' two availability questions join with the index layer;
  // until then no service answers them.
  return ERR_ZR_INVALID_INDEX_SERVICE;
}

int ZrBase::SetFileSizeLimit(long data, long index) {
  MTXChecker guard("ZrBase::SetFileSizeLimit", 1, this);
  ZR_NEEDS_OPEN;
  if ((openMode_ & 0x1) != 0) return ERR_ZR_NO_PERMISSION;
  if ((admin_->GetFlags() & ZR_ADMIN_NO_REINDEX) != 0) return ERR_ZR_NOT_IMPLEMENTED;
  // The limits are 32-bit values on the files and the wire: one that does
  // not fit would reach them as another limit.
  if (data < INT32_MIN || data > INT32_MAX || index < INT32_MIN || index > INT32_MAX)
    return ERR_ZR_INVALID_PARAMETER;
  return admin_->SetFileSizeLimit(data, index);
}

const ZrLockSpec* ZrBase::EvalLock(const ZrLockSpec* lock) {
  // A caller can say three things: the marker value means no lock, null means the default of the
  // current transaction, and an object means itself unless its mode is NONE. The marker is not the
  // address of a real object, so it must be ruled out before the pointer is followed. A null
  // result means that no lock is wanted.
  if (reinterpret_cast<uintptr_t>(lock) == ZR_NO_SPEC_MARK) return nullptr;
  if (lock == nullptr) return GetDefaultLock();
  if (lock->GetMode() == NONE) return nullptr;
  return lock;
}

const ZrWatchSpec* ZrBase::EvalWatch(const ZrWatchSpec* watch) {
  // The same convention as in EvalLock, with a watch mode of 0 in the place of NONE.
  if (reinterpret_cast<uintptr_t>(watch) == ZR_NO_SPEC_MARK) return nullptr;
  if (watch == nullptr) return GetDefaultWatch();
  if (watch->watchMode == 0) return nullptr;
  return watch;
}

const ZrWatchSpec* ZrBase::GetDefaultWatch() {
  CSChecker guard("ZrBase::SetDefaultWatch", ZrThreadMgr::ZrCSDefaults, this);
  // This call takes the list section while the section for defaults is held. Code that already
  // holds the list section must not ask for the default watch, or the two would be taken in
  // opposite orders.
  ZrTransactionResource* resource = CurrentTransactionResource();
  return resource != nullptr ? resource->GetWatchSpec() : nullptr;
}

const ZrLockSpec* ZrBase::GetDefaultLock() {
  ZrTransactionResource* resource = CurrentTransactionResource();
  return resource != nullptr ? resource->GetLockSpec() : nullptr;
}

// Both overloads ignore their argument: there is one last error for the whole base, shared by its
// transactions.
int ZrBase::GetLastBaseError(ZrTransactionResource*) { return lastBaseError_; }

int ZrBase::GetLastBaseError(unsigned short) { return lastBaseError_; }

void ZrBase::SetLastBaseError(int error) { lastBaseError_ = error; }

// With the flag, the hub of the current transaction's part of this base.
ZrExcMgr* ZrBase::GetExcMgr(unsigned short useTransaction) {
  if (useTransaction != 0) {
    ZrTransactionResource* resource = CurrentTransactionResource();
    // Falls back to the base's own hub when the transaction has no part in this base or its part
    // has no hub. That one may be null as well, which is why GetPendingRate tests the result.
    if (resource != nullptr && resource->GetExcMgr() != nullptr) return resource->GetExcMgr();
  }
  return baseImpl_;
}

int ZrBase::MapName(const ZrString&, const ZrString&, ZrString&) { return ERR_ZR_DISCONTINUED; }

int ZrBase::GetPendingRate() {
  ZrExcMgr* hub = GetExcMgr(1);
  if (hub == nullptr) return 0;
  // The condition spans both tests, so the answer is 1 when either a callback or a pending method
  // is installed, else 0.
  return hub->GetActionCallback() != nullptr || hub->GetActionPendingMethod().IsInstalled() ? 1 : 0;
}

int ZrBase::IsNextSurrBehind(const ZrObjId& id) {
  if (admin_ == nullptr) return 0;
  const ZrObjId current = CurrentSurrogate(*admin_);
  return (const_cast<ZrObjId&>(id) != current) < 0 ? 1 : 0;
}

int ZrBase::Flush() {
  MTXChecker guard("ZrBase::Flush", 1, this);
  if (commMode_ == ZrCommRemote || admin_ == nullptr) return 0;
  // The data file and the index files of a local database.
  auto* local = dynamic_cast<ZrLocalAdmin*>(admin_);
  return local != nullptr ? local->Flush() : 0;
}

int ZrBase::IsZARNFile(const ZrString& logicalName, int& err) {
  MTXChecker guard("ZrBase::IsZARNFile", 0, this);
  ZrString name;
  ZrString physical;
  ZrString protocol("ZARN");
  _ZrBaseMapLogicalToPhysical(logicalName, name, physical, commMode_, IsDictionary() ? ZR_MAP_DICTIONARY : 0,
                              protocol);
  if (physical.IsEmpty()) {
    err = ERR_ZR_INVALID_PARAMETER;
    return 0;
  }
  err = 0;
  if (commMode_ == ZrCommRemote && state_ != ZrBaseUnconnected && connection_ != nullptr) {
    // The server's answer is the reply's 16-bit code: a refusal, or a
    // request that failed, is no database file but the error.
    const int16_t answer = static_cast<int16_t>(connection_->IsZARNFile(physical));
    if (answer < 0) {
      err = answer;
      return 0;
    }
    return answer;
  }
  return ZrAdmin::IsZARNFile(physical);
}

// ---- Name mapping

void _ZrBaseMapServerToPhysical(const ZrString& server, ZrString& physical, ZrString& qualified) {
  if (server.IsEmpty()) {
    physical = "LOCAL";
    qualified = "LOCAL";
    return;
  }
  const char* path[] = {"servers", Text(server), nullptr};
  ZrString mapped;
  // With "name" set to "tcp$host1" and "service" to "2100" for server "sales", physical becomes
  // "tcp$host1" and qualified "tcp$host1:2100". A server without an entry stands for itself.
  physical = GetText("name", path, mapped) ? mapped : server;
  // An entry whose name is configured as empty also means the local server, and its service is
  // then ignored.
  if (physical.IsEmpty()) {
    physical = "LOCAL";
    qualified = "LOCAL";
    return;
  }
  qualified = physical;
  ZrString service;
  if (GetText("service", path, service) && !service.IsEmpty()) {
    qualified << ":";
    qualified << service;
  }
}

void _ZrBaseMapLogicalToPhysical(const ZrString& logical, ZrString& name, ZrString& physical,
                                 ZrCommMode mode, int flags, const ZrString& protocol) {
  // Collected in a local and written to the outputs only at the end, so logical is still intact
  // for the lookups if a caller passes the same string as an output.
  ZrString result = logical;
  const char* databases[] = {"databases", Text(logical), nullptr};
  const char* schemata[] = {"schemata", Text(logical), nullptr};
  bool dictionary = (flags & ZR_MAP_DICTIONARY) != 0;
  bool mapping = true;
  if (mode == ZrCommRemote) {
    // This is only the preset: off for "ZARN", on for other protocols. The chain below stops at
    // the first level that has the flag: the schemata entry for a dictionary, then the databases
    // entry, then the top level. Outside remote mode names are mapped without asking.
    unsigned short enabled = std::strcmp(Text(protocol), "ZARN") == 0 ? 0 : 1;
    if (!(dictionary && GetFlag("enableClientMapping", schemata, enabled)) &&
        !GetFlag("enableClientMapping", databases, enabled))
      GetFlag("enableClientMapping", nullptr, enabled);
    mapping = enabled != 0;
  }
  if (mapping) {
    ZrString mapped;
    // A dictionary tries its schemata entry first and falls back to the databases entry. The name
    // is mapped once; the result is not looked up again.
    if ((dictionary && GetText("name", schemata, mapped)) || GetText("name", databases, mapped))
      result = mapped;
    ZrString prefix;
    // Applied after the mapping, so a mapped relative name gets the path too: with "/data"
    // configured, "base1" becomes "/data/base1", while "/x/base1" stays as it is. With mapping off
    // this step is skipped as well.
    if ((flags & ZR_MAP_NO_DEFAULT_PATH) == 0 && !IsAbsolute(result) &&
        GetText("defaultDatabasePath", nullptr, prefix) && !prefix.IsEmpty()) {
      prefix << "/";
      prefix << result;
      result = prefix;
    }
  }
  name = result;
  physical = result;
}
