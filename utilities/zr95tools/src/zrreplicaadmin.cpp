// The replication view of a primary database: its agents read, added,
// changed and removed through the base's administration object under the
// base's locks, the primary's buffer for a replica, the comparison of each
// replica with the primary and the re-enabling of replicas that fell
// behind. Then the administration of online versioning on a server: the
// replica manager's module loaded here for its operation factory, the
// server asked to load the manager's operations, and ListReplica and
// ControlReplica run through the connection.
#include "zrreplicaadmin.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "zradmin.h"
#include "zradmop.h"
#include "zrbase.h"
#include "zrchecker.h"
#include "zrcomfac.h"
#include "zrcrits.h"
#include "zrdbshell.h"
#include "zrexcept.h"
#include "zrfileinfo.h"
#include "zrloadmod.h"
#include "zrmodule.h"
#include "zrparset.h"
#include "zrreplint.h"
#include "zrroot.h"
#include "zrsectionguard.h"
#include "zrshoper.h"

namespace {

// Negative codes are failures and zero or above is success, so callers test for a result below
// zero. The two kTolerated values are positive: CheckStatus returns them when replication may go
// on although a difference was found.
const int kNotInContext = -2993;
const int kNotOpen = -2008;
const int kBadArgument = -2002;
const int kOutside = -2005;
const int kIllegalCall = -2998;
const int kNoMemory = -2030;
const int kNoFactory = -2099;
const int kNoConnection = -2506;
const int kNoSuchEntry = -2026;
const int kNoBufferAnswer = -2662;
const int kNoBufferSize = -2664;
const int kReplicationEnabled = -2656;
const int kCreationDiffers = -2617;
const int kModificationDiffers = -2614;
const int kIdentifiersDiffer = -2654;
const int kReplicaAhead = -2657;
const int kNoReplicaOfThatName = -7303;
const int kReplicaUnknown = -7309;
const int kToleratedQos = 2651;
const int kToleratedOptions = 2652;

// Marks an agent identifier or log number as unset. GetPrimaryBufferSize also passes it as the
// cursor, and treats it as a number that means no answer.
const uint32_t kNone = 0xFFFFFFFF;
// Clears bits 16 to 19 and 28 to 31, so a new agent cannot start with buffering or synchronizing
// bits left in the caller's flags: 0x60001 becomes 0x1. AddReplica must therefore set kBuffering
// after masking.
const uint32_t kAddMask = 0xFF0FFFF;
const uint32_t kBuffering = 0x20000;
// Contains the kBuffering bit together with 0x40000.
const uint32_t kSynchronizing = 0x60000;
const char* const kReplicatorAgent = "replicatorAgent";

// ListReplica, ControlReplica and the module that serves them.
const unsigned long kListReplica = 0x8400003A;
const unsigned long kControlReplica = 0x8400003B;
const char* const kManagerModule = "replmgr";
const char* const kManagerOperations = "replicaManager";
// The replica manager's list operation keeps the records it read in a list
// of its own, which the module hands out through this member function; the
// module is never linked, so the function is taken from its entries.
const char* const kListOfOperation = "_ZN22ZrListReplicaOperation7GetListEv";
using ListOfOperation = ZrReplicaInfoList* (*)(ZrShellOperation* operation);

// A member of an operation found by its name in the operation's stream
// tables (arguments first, then results); null when it has none.
void* MemberOf(ZrShellOperation* operation, const char* name) {
  // Both tables end with a null entry, and either table may itself be null. A name present in both
  // yields the argument. The returned address lies with the operation and is of no use once that
  // is deleted.
  const ZrStreamDesc* const* results = nullptr;
  const ZrStreamDesc* const* arguments = nullptr;
  if (operation->StreamDescs(results, arguments) != 0) return nullptr;
  for (const ZrStreamDesc* const* table : {arguments, results}) {
    for (; table != nullptr && *table != nullptr; ++table)
      if (std::strcmp((*table)->name, name) == 0) return (*table)->member(operation);
  }
  return nullptr;
}

// The members of ControlReplica that the administration sets and reads.
struct ControlReplicaFields {
  // Each pointer refers to a member of one operation, so values must be copied out before the
  // operation is deleted. The casts in FieldsOf are not checked at run time: the types here have
  // to agree with the module's members.
  int32_t* action;
  uint32_t* id;
  ZrString* logName;
  ZrString* moduleName;
  ZrString* primaryBaseName;
  ZrString* primaryServerName;
  uint32_t* totalSizeInBytes;
  uint32_t* remainingSizeInBytes;
  uint32_t* onlineVersioningState;
  int32_t* onlineVersioningError;
};

// One missing name fails the whole lookup, which lets callers dereference all the fields without
// testing them one by one.
bool FieldsOf(ZrShellOperation* operation, ControlReplicaFields& fields) {
  fields.action = static_cast<int32_t*>(MemberOf(operation, "action"));
  fields.id = static_cast<uint32_t*>(MemberOf(operation, "id"));
  fields.logName = static_cast<ZrString*>(MemberOf(operation, "logName"));
  fields.moduleName = static_cast<ZrString*>(MemberOf(operation, "moduleName"));
  fields.primaryBaseName = static_cast<ZrString*>(MemberOf(operation, "primaryBaseName"));
  fields.primaryServerName = static_cast<ZrString*>(MemberOf(operation, "primaryServerName"));
  fields.totalSizeInBytes = static_cast<uint32_t*>(MemberOf(operation, "totalSizeInBytes"));
  fields.remainingSizeInBytes = static_cast<uint32_t*>(MemberOf(operation, "remainingSizeInBytes"));
  fields.onlineVersioningState = static_cast<uint32_t*>(MemberOf(operation, "onlineVersioningState"));
  fields.onlineVersioningError = static_cast<int32_t*>(MemberOf(operation, "onlineVersioningError"));
  return fields.action != nullptr && fields.id != nullptr && fields.logName != nullptr &&
         fields.moduleName != nullptr && fields.primaryBaseName != nullptr && fields.primaryServerName != nullptr &&
         fields.totalSizeInBytes != nullptr && fields.remainingSizeInBytes != nullptr &&
         fields.onlineVersioningState != nullptr && fields.onlineVersioningError != nullptr;
}

// A ControlReplica operation of the module and its fields: 0, or the code
// for no connection, no module entry or no memory.
int MakeControl(ZrCreateOperationEntry factory, bool connected, ZrShellOperation*& operation,
                ControlReplicaFields& fields) {
  // On 0 the caller owns the operation and must delete it. On any other code there is nothing to
  // free, because an operation lacking a field is deleted here and the pointer set back to null.
  if (factory == nullptr) return connected ? kNoFactory : kNoConnection;
  operation = factory(kControlReplica);
  if (operation == nullptr) return kNoMemory;
  if (FieldsOf(operation, fields)) return 0;
  delete operation;
  operation = nullptr;
  return kNoFactory;
}

// An unnamed description stands for a replicator agent, so RemoveReplica searches by the same
// default name that AddReplica fills in.
ZrString Kind(const ZrReplicatorDesc& desc) {
  return desc.GetAgentName().IsEmpty() ? ZrString(kReplicatorAgent) : desc.GetAgentName();
}

bool Same(const ZrString& a, const ZrString& b) { return a == b; }

// Null covers both a missing base and a base without an administration object, so callers need a
// single test.
ZrAdmin* AdminOf(ZrBase* base) { return base != nullptr ? base->GetAdmin() : nullptr; }

// A number from an agent's answer; missing or not a number gives false.
bool Number(const ZrString* text, uint32_t& value) {
  // The whole text must be a number: "12 KB" gives false. Reading as long long keeps 4294967295 in
  // range where long has 32 bits. "-1" turns into 0xFFFFFFFF through the cast, which equals kNone.
  if (text == nullptr || text->StrGet() == nullptr || *text->StrGet() == '\0') return false;
  char* end = nullptr;
  const long long read = std::strtoll(text->StrGet(), &end, 10);
  if (end == nullptr || *end != '\0') return false;
  value = static_cast<uint32_t>(read);
  return true;
}

// Equal stamps are not later in either direction, so ReEnableReplication sees them as neither
// ahead nor behind.
int Later(const ZrDateTime& a, const ZrDateTime& b) { return a.Compare(b) > 0 ? 1 : 0; }

// Keeps no transaction current for a scope, then puts the previous back.
class NoCurrentTransaction {
 public:
  // Without a root there is no transaction to set aside, and the destructor makes the same test.
  // Copying is deleted because a second object would restore the previous transaction twice.
  NoCurrentTransaction() : root_(ZrBase::ZARN()) {
    if (root_ != nullptr) previous_ = root_->SetCurrentTransaction(nullptr);
  }
  ~NoCurrentTransaction() {
    if (root_ != nullptr) root_->SetCurrentTransaction(previous_);
  }
  NoCurrentTransaction(const NoCurrentTransaction&) = delete;
  NoCurrentTransaction& operator=(const NoCurrentTransaction&) = delete;

 private:
  ZrRoot* root_;
  ZrTransaction* previous_ = nullptr;
};

}  // namespace

// ---- ZrDatabaseInfo

ZrDatabaseInfo::ZrDatabaseInfo(const ZrFileInfoRootBlock& root)
    : creation(root.rootCreated),
      modification(root.rootModified),
      transactionId(root.replication[0]),
      operationId(root.replication[1]),
      highestObjId(root.highWater),
      replicationEnabled(root.IsReplicationEnabled()) {}

// ---- ZrReplicaDatabaseInfo

ZrReplicaDatabaseInfo::~ZrReplicaDatabaseInfo() = default;
// The base class only refuses; the derived class holds the cache and the owner that both calls
// need.
int ZrReplicaDatabaseInfo::CheckStatus(int&, unsigned long&) { return kIllegalCall; }
int ZrReplicaDatabaseInfo::RetrieveDatabaseInfo(const ZrDatabaseInfo*&, unsigned short) { return kIllegalCall; }
// The agent's status text serves as the physical server name, and the configured server name steps
// in while that text is empty.
const ZrString& ZrReplicaDatabaseInfo::GetPhysicalServerName() const {
  return GetStatusText().IsEmpty() ? GetServerName() : GetStatusText();
}

_ZrReplicaDatabaseInfo::~_ZrReplicaDatabaseInfo() { delete cached_; }

// Takes ownership of info. Passing null drops the cache, so the next RetrieveDatabaseInfo opens
// the replica again.
void _ZrReplicaDatabaseInfo::SetCached(ZrDatabaseInfo* info) {
  delete cached_;
  cached_ = info;
}

// On success info points into this object's cache and stays valid until SetCached or destruction;
// on failure it is left untouched. The choice of server is recorded even when the cache is filled,
// because ReEnableReplication later opens the replica by the same flag.
int _ZrReplicaDatabaseInfo::RetrieveDatabaseInfo(const ZrDatabaseInfo*& info, unsigned short useLogicalServer) {
  // 1.
  if (useLogicalServer != 0)
    infoFlags_ |= kLogicalServer;
  else
    infoFlags_ &= ~kLogicalServer;
  // 2.
  int result = 0;
  // A filled cache is never refreshed here, not even when the caller now asks for the other server
  // name.
  if (cached_ == nullptr) {
    // Declared before the replica's administration object, so that one is destroyed first and the
    // previous transaction returns only after the replica is done with.
    NoCurrentTransaction none;
    ZrDatabaseAdministration replica;
    const ZrString& server = (infoFlags_ & kLogicalServer) != 0 ? GetServerName() : GetPhysicalServerName();
    result = replica.UseBase(server, GetBaseName(), 0, 0, nullptr);
    if (result >= 0) {
      ZrAdmin* admin = AdminOf(replica.GetBase());
      ZrFileInfoRootBlock root;
      result = admin != nullptr ? admin->DatabaseFileInfo(&root, nullptr) : kNotOpen;
      if (result >= 0) {
        cached_ = new (std::nothrow) ZrDatabaseInfo(root);
        if (cached_ == nullptr) {
          result = kNoMemory;
        } else if (cached_->replicationEnabled != 0) {
          // The flag in the root block is only a hint when set: the open replica is asked as well,
          // and an answer of 0 clears the flag in the cache. A negative answer becomes the result
          // of the call.
          result = admin->IsReplicationEnabled();
          if (result == 0) cached_->replicationEnabled = 0;
        }
      }
      // The base is released whether or not the reading worked. A failed release is reported only
      // when nothing failed before it, so the first error survives.
      const int released = replica.ReleaseBase();
      if (result >= 0 && released < 0) result = released;
    }
    if (result < 0) return result;
  }
  // 3.
  info = cached_;
  return result;
}

// On entry a status of zero or above asks for the first tolerated difference. The codes stored
// there are negative, so once one is noted the later tests leave it alone. A caller who passes a
// negative status gets the outcome through the return value only. A negative return means that the
// difference stands.
int _ZrReplicaDatabaseInfo::CheckStatus(int& status, unsigned long& tolerated) {
  // 1.
  if (cached_ == nullptr) {
    const ZrDatabaseInfo* info = nullptr;
    const int retrieved = RetrieveDatabaseInfo(info, 1);
    if (retrieved < 0) return retrieved;
  }
  // The comparison needs the primary's figures from the owner, so an entry without an owner cannot
  // be checked.
  if (cached_ == nullptr || owner_ == nullptr) return kIllegalCall;
  const ZrDatabaseInfo& replica = *cached_;
  const ZrDatabaseInfo& primary = owner_->GetPrimaryInfo();
  const uint32_t qos = GetFlags();
  // Starts from the caller's value and is handed by reference to each quality of service call; it
  // is written back on every path that reaches a verdict.
  uint32_t reason = static_cast<uint32_t>(tolerated);
  // Step 6, the answer once the comparison has decided.
  auto finish = [&](int err) {
    // An error wins over the reasons, and the low 16 bits win over the option bits: with no error,
    // 0x1000001 gives 2651 and 0x1000000 gives 2652.
    tolerated = reason;
    if (err != 0) return err;
    if ((reason & 0xFFFF) != 0) return kToleratedQos;
    if ((reason & 0x7000000) != 0) return kToleratedOptions;
    return 0;
  };
  // 2.
  int err = 0;
  // A replica that replicates itself is judged first. If this is not tolerated, err is negative
  // and both comparisons below are skipped.
  if (replica.replicationEnabled != 0) {
    err = ZrReplicatorInterface::handleErrQos(kReplicationEnabled, qos, 1, reason);
    if (err >= 0 && status >= 0) status = kReplicationEnabled;
  }
  // 3.
  if (err >= 0) {
    // Set when differing dates are not tolerated. The identifiers are then not compared, and
    // control falls to step 4 with the negative code in err.
    bool standing = false;
    if (replica.creation.Compare(primary.creation) != 0 || replica.modification.Compare(primary.modification) != 0) {
      // When both dates differ the creation date decides the code, so such a replica is reported
      // with -2617 and not -2614.
      const int code = replica.creation.Compare(primary.creation) != 0 ? kCreationDiffers : kModificationDiffers;
      err = ZrReplicatorInterface::handleErrQos(code, qos, 1, reason);
      if (err < 0)
        standing = true;
      else if (status >= 0)
        status = code;
    }
    if (!standing) {
      if (replica.transactionId == primary.transactionId && replica.operationId == primary.operationId) {
        // 5.
        tolerated = reason;
        // A status still at zero or above means that no difference was noted, so err is returned
        // without turning the caller's old reason bits into a tolerated code.
        if (status >= 0) return err;
        return finish(err);
      }
      // Only identifiers that differ get here. If that is tolerated the check ends at once;
      // otherwise the negative err goes on to step 4.
      err = ZrReplicatorInterface::handleErrQos(kIdentifiersDiffer, qos, 0, reason);
      if (err >= 0) {
        if (status >= 0) status = kIdentifiersDiffer;
        return finish(err);
      }
    }
  }
  // 4.
  int disable = 0, permanently = 0;
  // Reached only with a negative err. The disabling rules have the last word: an rc of zero or
  // above turns the failure into a tolerated one, and the code it replaces goes into status if
  // none was noted earlier.
  const int rc = ZrReplicatorInterface::handleDisableQos(err, qos, 1, reason, disable, permanently);
  if (rc >= 0) {
    if (status < 0) return finish(rc);
    status = err;
  }
  err = rc;
  // 5.
  tolerated = reason;
  if (status >= 0) return err;
  return finish(err);
}

// ---- ZrReplicaDatabaseInfoList

ZrReplicaDatabaseInfoList::ZrReplicaDatabaseInfoList() : ZrLList(sizeof(ZrReplicaDatabaseInfo*), 0) {}

ZrReplicaDatabaseInfoList::~ZrReplicaDatabaseInfoList() { Clear(); }

// Takes ownership in every case: when growing or inserting fails, info is deleted here, so the
// caller must neither use nor delete it afterwards. The list grows by ten places when full. The
// elements are pointers, hence the address of info.
int ZrReplicaDatabaseInfoList::Append(ZrReplicaDatabaseInfo* info) {
  int result = 0;
  if (GetCount() == GetCurMaxCount()) result = SizeSet(GetCurMaxCount() + 10);
  if (result == 0) result = Insert(GetCount(), &info);
  if (result != 0) delete info;
  return result;
}

// The list keeps ownership of the entry it hands out. An index past the end and an empty slot both
// give kOutside with info set to null.
int ZrReplicaDatabaseInfoList::At(uint32_t index, ZrReplicaDatabaseInfo*& info) {
  info = nullptr;
  void** slot = index < GetCount() ? PtrElement(index) : nullptr;
  if (slot == nullptr || *slot == nullptr) return kOutside;
  info = static_cast<ZrReplicaDatabaseInfo*>(*slot);
  return 0;
}

// The base list knows only bare pointers, so the entries have to be deleted before it forgets
// them.
int ZrReplicaDatabaseInfoList::Clear() {
  for (uint32_t i = 0; i < GetCount(); ++i) {
    void** slot = PtrElement(i);
    if (slot != nullptr) delete static_cast<ZrReplicaDatabaseInfo*>(*slot);
  }
  return ZrLList::Clear();
}

// ---- ZrPrimaryDatabaseAdmin

ZrPrimaryDatabaseAdmin::~ZrPrimaryDatabaseAdmin() { replicas_.Clear(); }

// Reads the primary's own figures, then builds the list of replicas. The getters call it on first
// use, as long as loaded_ is 0.
int ZrPrimaryDatabaseAdmin::Init() {
  // 1.
  if (base_ == nullptr) return kNotInContext;
  // 2.
  if (ZrAdmin* admin = AdminOf(base_)) {
    ZrFileInfoRootBlock root;
    // A failed read leaves primary_ as it was and does not stop the loading of the replicas.
    if (admin->DatabaseFileInfo(&root, nullptr) >= 0) primary_ = ZrDatabaseInfo(root);
  }
  // 3.
  int result = 0;
  {
    // Methods that only read pass 0 to the checker, and those that change agents or stamps pass 1.
    // The inner block ends the guard's scope before the result is judged.
    MTXChecker guard("ZrPrimaryDatabaseAdmin::Init", 0, base_);
    ZrAdmin* admin = AdminOf(base_);
    if (admin == nullptr) return kNotOpen;
    unsigned long cursor = 0;
    // GetReplicationAgent moves the cursor on by itself. The walk ends only on a negative result,
    // and kBadArgument is the normal one, past the last agent; step 4 turns it into success.
    while (result >= 0) {
      auto* info = new (std::nothrow) _ZrReplicaDatabaseInfo(this);
      if (info == nullptr) return kNoMemory;
      result = admin->GetReplicationAgent(cursor, *info);
      // Other kinds of agent are skipped without ending the walk. After a failed Append the entry
      // is already gone, so only its code is carried into result.
      if (result >= 0 && Same(info->GetAgentName(), ZrString(kReplicatorAgent))) {
        const int kept = replicas_.Append(info);
        if (kept != 0) result = kept;
      } else {
        delete info;
      }
    }
  }
  // 4.
  if (result == kBadArgument) result = 0;
  // A list read halfway is dropped and loaded_ stays 0, so the next getter starts from the
  // beginning.
  if (result < 0) {
    replicas_.Clear();
    return result;
  }
  loaded_ = 1;
  return result;
}

int ZrPrimaryDatabaseAdmin::GetNumberOfReplica(unsigned short& count) {
  if (loaded_ == 0) {
    const int result = Init();
    if (result < 0) return result;
  }
  count = static_cast<unsigned short>(replicas_.GetCount());
  return 0;
}

// The entry belongs to the list and ends with ClearReplicaDatabaseInfo or with this object.
int ZrPrimaryDatabaseAdmin::GetReplicaDatabaseInfo(unsigned short index, ZrReplicaDatabaseInfo*& info) {
  info = nullptr;
  if (loaded_ == 0) {
    const int result = Init();
    if (result < 0) return result;
  }
  return replicas_.At(index, info);
}

// Adding, removing or modifying an agent does not touch the loaded list. Clearing it makes the
// next getter run Init again and see the change.
int ZrPrimaryDatabaseAdmin::ClearReplicaDatabaseInfo() {
  if (loaded_ != 0) {
    replicas_.Clear();
    loaded_ = 0;
  }
  return 0;
}

// Points at the member itself, so a later Init changes the figures under a caller who kept the
// pointer.
int ZrPrimaryDatabaseAdmin::RetrieveDatabaseInfo(const ZrDatabaseInfo*& info) {
  if (loaded_ == 0) {
    const int result = Init();
    if (result < 0) return result;
  }
  info = &primary_;
  return 0;
}

int ZrPrimaryDatabaseAdmin::AddReplica(ZrReplicatorDesc& desc, unsigned short flag) {
  return AddReplica(desc, flag != 0 ? ZrAddReplicaCopy : ZrAddReplicaOnline);
}

// The description is completed in place, so the caller gets back the agent name, base name, log
// number and masked flags that were used.
int ZrPrimaryDatabaseAdmin::AddReplica(ZrReplicatorDesc& desc, ZrAddReplicaMode mode) {
  // 1.
  if (base_ == nullptr) return kNotInContext;
  MTXChecker guard("ZrReplicationAdministration::AddReplica", 1, base_);
  ZrAdmin* admin = AdminOf(base_);
  if (base_->GetState() != ZrBaseOpened || admin == nullptr) return kNotOpen;
  // 2.
  if (desc.GetAgentName().IsEmpty()) desc.SetAgentName(ZrString(kReplicatorAgent));
  if (desc.GetBaseName().IsEmpty()) desc.SetBaseName(base_->GetLogicalName());
  if (static_cast<uint32_t>(desc.GetLogNumber()) == kNone) desc.SetLogNumber(0);
  desc.SetFlags(desc.GetFlags() & kAddMask);
  // 3.
  ZrExcept* except = base_->GetExcept();
  // The base's exception object is told of the start and the end of the action. No path between
  // the two calls may return early, or the end would go unreported.
  if (except != nullptr) {
    except->EnableFurtherEvents();
    except->ActionStarting();
  }
  // 4.
  int result = kBadArgument;
  // The mode becomes the number 4, 6 or 5 for the administration object. A value outside the three
  // keeps kBadArgument, and no agent is added.
  switch (mode) {
    case ZrAddReplicaOnline: result = admin->AddReplicationAgent(desc, 4); break;
    case ZrAddReplicaCopy: result = admin->AddReplicationAgent(desc, 6); break;
    case ZrAddReplicaBuffering:
      desc.SetFlags(desc.GetFlags() | kBuffering);
      result = admin->AddReplicationAgent(desc, 5);
      break;
    default: break;
  }
  // 5.
  if (except != nullptr) except->ActionTerminated();
  return result;
}

int ZrPrimaryDatabaseAdmin::RemoveReplica(const ZrReplicatorDesc& desc, unsigned short flag) {
  // 1.
  if (base_ == nullptr) return kNotInContext;
  MTXChecker guard("ZrReplicationAdministration::RemoveReplica", 1, base_);
  ZrAdmin* admin = AdminOf(base_);
  if (base_->GetState() != ZrBaseOpened || admin == nullptr) return kNotOpen;
  const unsigned long mode = flag != 0 ? 4 : 2;
  // 2.
  const uint32_t id = desc.GetAgentId();
  if (id != 0 && id != kNone) return admin->DelReplicationAgent(id, mode);
  // 3.
  const ZrString kind = Kind(desc);
  const bool anyServer = desc.GetServerName().IsEmpty();
  const bool anyDatabase = desc.GetBaseName().IsEmpty();
  auto matches = [&](const ZrReplicatorDesc& agent) {
    return Same(agent.GetAgentName(), kind) && (anyServer || Same(agent.GetServerName(), desc.GetServerName())) &&
           (anyDatabase || Same(agent.GetBaseName(), desc.GetBaseName()));
  };
  ZrReplicatorDesc match(1);
  unsigned long cursor = 0;
  for (;;) {
    const int result = admin->GetReplicationAgent(cursor, match);
    if (result < 0) return result;
    if (matches(match)) break;
  }
  // 4. Only a further agent that matches the request as well can make it
  // ambiguous.
  if (anyServer || anyDatabase) {
    for (;;) {
      ZrReplicatorDesc other(1);
      const int result = admin->GetReplicationAgent(cursor, other);
      if (result == kBadArgument) break;
      if (result < 0) return result;
      if (!matches(other)) continue;
      if (anyDatabase || !Same(other.GetServerName(), match.GetServerName())) return kBadArgument;
    }
  }
  // 5.
  return admin->DelReplicationAgent(match.GetAgentId(), mode);
}

// Start with a cursor of 0 and pass it back unchanged to walk the agents; kBadArgument follows the
// last one. The guard covers a single step, not the whole walk.
int ZrPrimaryDatabaseAdmin::GetReplicaDesc(unsigned long& cursor, ZrReplicatorDesc& desc) {
  if (base_ == nullptr) return kNotInContext;
  MTXChecker guard("ZrPrimaryDatabaseAdmin::GetReplicaDesc", 0, base_);
  ZrAdmin* admin = AdminOf(base_);
  if (base_->GetState() != ZrBaseOpened || admin == nullptr) return kNotOpen;
  return admin->GetReplicationAgent(cursor, desc);
}

int ZrPrimaryDatabaseAdmin::ModifyReplica(ZrReplicatorDesc& desc) {
  if (base_ == nullptr) return kNotInContext;
  MTXChecker guard("ZrPrimaryDatabaseAdmin::ModifyReplica", 1, base_);
  ZrAdmin* admin = AdminOf(base_);
  if (base_->GetState() != ZrBaseOpened || admin == nullptr) return kNotOpen;
  return admin->ModReplicationAgent(desc, 4);
}

// Finds the stored agent by identifier and fills in only what the caller left unset; flags of 0
// count as unset. If no agent has the identifier, the code from GetReplicaDesc is returned and
// desc stays as it was.
int ZrPrimaryDatabaseAdmin::CompleteReplicaDesc(ZrReplicatorDesc& desc) {
  ZrReplicatorDesc stored(1);
  unsigned long cursor = 0;
  do {
    const int result = GetReplicaDesc(cursor, stored);
    if (result < 0) return result;
  } while (stored.GetAgentId() != desc.GetAgentId());
  if (desc.GetAgentName().IsEmpty()) desc.SetAgentName(stored.GetAgentName());
  if (desc.GetServerName().IsEmpty()) desc.SetServerName(stored.GetServerName());
  if (desc.GetBaseName().IsEmpty()) desc.SetBaseName(stored.GetBaseName());
  if (static_cast<uint32_t>(desc.GetLogNumber()) == kNone) desc.SetLogNumber(stored.GetLogNumber());
  if (desc.GetFlags() == 0) desc.SetFlags(stored.GetFlags());
  return 0;
}

// Works on a copy, so the caller's description does not change. Completion comes first so that
// stored flags survive: flags given as 0 and stored as 0x1 are sent as 0x20001.
int ZrPrimaryDatabaseAdmin::PrimaryBufferingOffline(const ZrReplicatorDesc& desc) {
  ZrReplicatorDesc copy(desc);
  CompleteReplicaDesc(copy);
  return ChangeReplicaMode(copy, "ZrPrimaryDatabaseAdmin::PrimaryBufferingOffline", kBuffering, false);
}

// Follows the same path as PrimaryBufferingOffline with two differences: both mode bits are set,
// so a stored 0x1 is sent as 0x60001, and the base's exception object is told of the action.
int ZrPrimaryDatabaseAdmin::SynchronizeReplicaOnline(const ZrReplicatorDesc& desc) {
  ZrReplicatorDesc copy(desc);
  CompleteReplicaDesc(copy);
  return ChangeReplicaMode(copy, "ZrPrimaryDatabaseAdmin::SynchronizeReplicaOnline", kSynchronizing, true);
}

int ZrPrimaryDatabaseAdmin::ChangeReplicaMode(const ZrReplicatorDesc& desc, const char* guardName, uint32_t bits,
                                              bool signal) {
  if (base_ == nullptr) return kNotInContext;
  MTXChecker guard(guardName, 1, base_);
  ZrAdmin* admin = AdminOf(base_);
  if (base_->GetState() != ZrBaseOpened || admin == nullptr) return kNotOpen;
  // Left null when no signal is wanted, so the tests below cover that case and a base without an
  // exception object alike.
  ZrExcept* except = signal ? base_->GetExcept() : nullptr;
  if (except != nullptr) except->ActionStarting();
  ZrReplicatorDesc copy(desc);
  if (copy.GetAgentName().IsEmpty()) copy.SetAgentName(ZrString(kReplicatorAgent));
  // Bits are only added here; those the description already carries are kept.
  copy.SetFlags(copy.GetFlags() | bits);
  const int result = admin->ModReplicationAgent(copy, 4);
  if (except != nullptr) except->ActionTerminated();
  return result;
}

// The question travels in the agent's parameters: an entry with an empty value is appended, the
// agent is read into the same description, and the numbers are then looked up under their names.
int ZrPrimaryDatabaseAdmin::GetPrimaryBufferSize(const ZrReplicatorDesc& desc, unsigned long& total,
                                                 unsigned long& remaining) {
  // 1.
  ZrReplicatorStatus status(1);
  // Copies only the description part into the status object; the cast picks the base class
  // assignment.
  static_cast<ZrReplicatorDesc&>(status) = desc;
  if (status.GetParameters() == nullptr) {
    ZrParameterSet empty;
    status.SetParameters(&empty);
  }
  // Cleared before the first request, so a failure up to the reading of the total leaves both
  // sizes at 0.
  total = remaining = 0;
  // 2.
  ZrParameterSet* parameters = status.GetParameters();
  if (parameters == nullptr) return kNoMemory;
  int result = parameters->Append(ZrString("GetPrimaryBufferSize"), ZrString(""), 0);
  if (result < 0) return result;
  // 3.
  unsigned long cursor = kNone;
  // The cursor is kNone here, not the 0 that starts a walk over the agents.
  result = GetReplicaDesc(cursor, status);
  if (result < 0) return result;
  // 4.
  parameters = status.GetParameters();
  const ZrString* text = nullptr;
  if (parameters == nullptr || parameters->Find(ZrString("GetPrimaryBufferSize"), text) != 0) return kNoBufferSize;
  // If the entry still holds the empty text that was sent, Number fails and the agent gave no
  // answer. An answer of 4294967295 equals kNone and is treated the same way.
  uint32_t value = kNone;
  if (!Number(text, value) || value == kNone) return kNoBufferAnswer;
  total = value;
  // 5.
  const int found = parameters->Find(ZrString("PrimaryBufferRemainingSize"), text);
  // The remaining size is optional: without the entry the call succeeds with remaining at 0. A
  // text that is not a number also leaves it at 0.
  if (found == kNoSuchEntry) return 0;
  if (found < 0) return found;
  if (Number(text, value)) remaining = value;
  return found;
}

int ZrPrimaryDatabaseAdmin::GetPrimaryBufferSize(const ZrReplicatorDesc& desc, unsigned long& total) {
  unsigned long remaining = 0;
  return GetPrimaryBufferSize(desc, total, remaining);
}

// The three stamps are written together by one shell operation on the open base.
// ReEnableReplication calls this on a second administration object, opened on the replica.
int ZrPrimaryDatabaseAdmin::SetModificationTimeStamps(const ZrDateTime& stamp, unsigned long transaction,
                                                      unsigned long operation) {
  if (base_ == nullptr) return kNotInContext;
  MTXChecker guard("ZrReplicationAdministration::SetModificationTimeStamps", 1, base_);
  ZrAdmin* admin = AdminOf(base_);
  ZrDatabaseShell* shell = admin != nullptr ? admin->GetDatabaseShell() : nullptr;
  if (shell == nullptr) return kNotOpen;
  ZrShellSetModificationStampsOperation set(stamp, transaction, operation);
  return shell->ExecuteOperation(&set);
}

// Works from the figures cached in each entry, so every replica must have been read through
// RetrieveDatabaseInfo or CheckStatus beforehand. All replicas are judged before the first is
// written: if one is refused in step 1, none has been changed.
int ZrPrimaryDatabaseAdmin::ReEnableReplication() {
  // 1.
  for (uint32_t i = 0; i < replicas_.GetCount(); ++i) {
    ZrReplicaDatabaseInfo* entry = nullptr;
    replicas_.At(i, entry);
    // The cast down holds because Init puts only the derived type into the list. A failed At
    // leaves entry null, which the next test catches.
    auto* replica = static_cast<_ZrReplicaDatabaseInfo*>(entry);
    if (replica == nullptr || replica->cached_ == nullptr) return kIllegalCall;
    const ZrDatabaseInfo& r = *replica->cached_;
    if (r.replicationEnabled != 0) return kReplicationEnabled;
    if (r.creation.Compare(primary_.creation) != 0) return kCreationDiffers;
    // Transaction and operation are compared as a pair, the operation counting only when the
    // transactions are equal. A replica at 5 and 9 is behind a primary at 6 and 1, given equal
    // modification dates. A replica ahead holds changes the primary lacks, so it ends the call.
    const bool ahead = Later(r.modification, primary_.modification) || r.transactionId > primary_.transactionId ||
                       (r.transactionId == primary_.transactionId && r.operationId > primary_.operationId);
    if (ahead) return kReplicaAhead;
    const bool behind = Later(primary_.modification, r.modification) || r.transactionId < primary_.transactionId ||
                        (r.transactionId == primary_.transactionId && r.operationId < primary_.operationId);
    // Marks the replica for step 2. One whose stamps equal the primary's is neither ahead nor
    // behind and gets no mark here.
    if (behind) replica->infoFlags_ |= _ZrReplicaDatabaseInfo::kStampsBehind;
  }
  // 2.
  int result = 0;
  // Stops at the first failure; replicas stamped before it keep their new stamps.
  for (uint32_t i = 0; i < replicas_.GetCount() && result >= 0; ++i) {
    ZrReplicaDatabaseInfo* entry = nullptr;
    replicas_.At(i, entry);
    auto* replica = static_cast<_ZrReplicaDatabaseInfo*>(entry);
    if ((replica->infoFlags_ & _ZrReplicaDatabaseInfo::kStampsBehind) == 0) continue;
    // The replica is opened for writing (2): a base opened with mode 0 is
    // read-only, and the stamps could never be written.
    ZrPrimaryDatabaseAdmin other;
    const bool logical = (replica->infoFlags_ & _ZrReplicaDatabaseInfo::kLogicalServer) != 0;
    result = other.UseBase(logical ? replica->GetServerName() : replica->GetPhysicalServerName(),
                           replica->GetBaseName(), 2, 0, nullptr);
    if (result >= 0) {
      // The creation dates were found equal in step 1, so with the primary's date and identifiers
      // written the replica's stamps agree with the primary's. The cached figures still show the
      // old ones.
      result = other.SetModificationTimeStamps(primary_.modification, primary_.transactionId, primary_.operationId);
      other.ReleaseBase();
    }
  }
  // 3.
  return result;
}

// ---- The replica administration

ZrReplicaAdministration::~ZrReplicaAdministration() = default;

ZrReplicaAdministration* ZrReplicaAdministration::Make() { return new (std::nothrow) _ZrReplicaAdministration; }

_ZrReplicaAdministration::~_ZrReplicaAdministration() { Disconnect(); }

// Runs its work once: a factory already found is reused. A module that loaded but gave no factory
// is not tried again, and kNoFactory is returned from then on.
int _ZrReplicaAdministration::ResolveFactory() {
  if (factory_ != nullptr) return 0;
  if (module_ != nullptr) return kNoFactory;
  ZrRoot* root = ZrBase::ZARN();
  ZrDllManager* modules = root != nullptr ? root->GetDllMgr() : nullptr;
  if (modules == nullptr) return kNoFactory;
  DllNameClass name(kManagerModule);
  const ZrString file(name.GetDllName());
  // A module already known to the root's manager is reused; only an unknown one is created and
  // registered.
  ZrLoadableModule* module = modules->GetLoadable(file);
  if (module == nullptr) {
    module = new (std::nothrow) ZrLoadableModule(file);
    if (module == nullptr) return kNoMemory;
    modules->RegisterDll(module);
  }
  int result = module->Load(0);
  if (result < 0) return result;
  // Set only after loading succeeded, so a failed load can be tried again by the next Connect.
  module_ = module;
  void* entry = nullptr;
  result = module->GetEntry("CreateOperation", entry);
  if (result < 0) return result;
  factory_ = reinterpret_cast<ZrCreateOperationEntry>(entry);
  return factory_ != nullptr ? 0 : kNoFactory;
}

// The module is resolved first, so a failure there leaves an existing connection alone. After that
// the old connection is dropped, and any later failure leaves connection_ null, which the other
// methods read as not connected.
int _ZrReplicaAdministration::Connect(const ZrString& server) {
  int result = ResolveFactory();
  if (result < 0) return result;
  Disconnect();
  connection_ = new (std::nothrow) ZrBase;
  if (connection_ == nullptr) return kNoMemory;
  result = connection_->Connect(server);
  if (result < 0) {
    delete connection_;
    connection_ = nullptr;
    return result;
  }
  // Only a remote connection is accepted, since the operations are to be loaded and run by a
  // server.
  if (connection_->GetCommMode() != ZrCommRemote) {
    Disconnect();
    return kNotInContext;
  }
  ZrBaseConnection* link = connection_->GetBaseConnection();
  ZrParameterSet parameters;
  parameters.Append(ZrString("moduleName"), ZrString(kManagerOperations), 0);
  result = link != nullptr ? link->LoadOperation(static_cast<uint32_t>(kListReplica), &parameters) : kNoConnection;
  if (result < 0) Disconnect();
  return result;
}

// Setting the pointer to null makes a second call return 0 without effect, which Connect and the
// destructor rely on.
int _ZrReplicaAdministration::Disconnect() {
  if (connection_ == nullptr) return 0;
  const int result = connection_->Disconnect();
  delete connection_;
  connection_ = nullptr;
  return result;
}

int _ZrReplicaAdministration::Run(ZrShellOperation* operation) {
  ZrBaseConnection* link = connection_ != nullptr ? connection_->GetBaseConnection() : nullptr;
  if (link == nullptr) return kNoConnection;
  return link->Execute(nullptr, operation);
}

// Needs an earlier Connect, which resolves the factory. The list function is looked up before the
// operation is created, so its absence leaves nothing to clean up.
int _ZrReplicaAdministration::ListReplicas(ZrReplicaInfoList& list) {
  if (factory_ == nullptr || module_ == nullptr) return connection_ == nullptr ? kNoConnection : kNoFactory;
  void* entry = nullptr;
  if (module_->GetEntry(kListOfOperation, entry) != 0 || entry == nullptr) return kNoFactory;
  ZrShellOperation* operation = factory_(kListReplica);
  if (operation == nullptr) return kNoMemory;
  const int result = Run(operation);
  // The records move into the caller's list; the operation's list is left
  // empty before the operation goes.
  ZrReplicaInfoList* records = reinterpret_cast<ListOfOperation>(entry)(operation);
  if (result >= 0 && records != nullptr) {
    for (uint32_t i = 0; i < records->GetNum(); ++i) {
      void** slot = records->PtrElement(i);
      auto* info = slot != nullptr ? static_cast<ZrReplicaInfo*>(*slot) : nullptr;
      if (info == nullptr) continue;
      // Emptying the slot keeps the Clear below from reaching a record that the caller's list now
      // holds. It is done only after the append succeeded, so each record stays in exactly one
      // list.
      if (list.Append(info) == 0) *slot = nullptr;
    }
  }
  if (records != nullptr) records->Clear();
  delete operation;
  return result;
}

// The shared path for actions 2 to 7. Null pointers mark answers the caller does not want, and the
// rest are written only when the operation ran. The return value tells whether it ran; error
// carries what the replica manager reported.
int _ZrReplicaAdministration::Control(unsigned long id, int32_t action, int* error, unsigned long* total,
                                      unsigned long* remaining, int* state) {
  ControlReplicaFields fields;
  ZrShellOperation* operation = nullptr;
  if (const int made = MakeControl(factory_, connection_ != nullptr, operation, fields)) return made;
  *fields.action = action;
  *fields.id = static_cast<uint32_t>(id);
  const int result = Run(operation);
  if (result >= 0) {
    if (error != nullptr) *error = *fields.onlineVersioningError;
    if (total != nullptr) *total = *fields.totalSizeInBytes;
    if (remaining != nullptr) *remaining = *fields.remainingSizeInBytes;
    if (state != nullptr) {
      // Only 2 to 6 pass as states; 1 or 7, for example, becomes ZrOVUnknown, so callers can
      // convert the number to the enumeration.
      const uint32_t value = *fields.onlineVersioningState;
      *state = value >= 2 && value <= 6 ? static_cast<int>(value) : ZrOVUnknown;
    }
  }
  delete operation;
  return result;
}

// Action 1 is the only one that sends names, so it fills the fields itself and does not go through
// Control. The operation's own error field is not passed on.
int _ZrReplicaAdministration::BeginOnlineVersioning(unsigned long id, const ZrString& logName,
                                                    const ZrString& moduleName, const ZrString& primaryBaseName,
                                                    const ZrString& primaryServerName) {
  ControlReplicaFields fields;
  ZrShellOperation* operation = nullptr;
  if (const int made = MakeControl(factory_, connection_ != nullptr, operation, fields)) return made;
  *fields.action = 1;
  *fields.id = static_cast<uint32_t>(id);
  *fields.logName = logName;
  *fields.moduleName = moduleName;
  *fields.primaryBaseName = primaryBaseName;
  *fields.primaryServerName = primaryServerName;
  const int result = Run(operation);
  delete operation;
  return result;
}

// This call and the five after it differ only in the action number and in the answers they ask
// for. On a failed run error keeps the caller's value.
int _ZrReplicaAdministration::UpdateDatabase(unsigned long id, int& error) {
  return Control(id, 2, &error, nullptr, nullptr, nullptr);
}
int _ZrReplicaAdministration::VersionDatabase(unsigned long id, int& error) {
  return Control(id, 3, &error, nullptr, nullptr, nullptr);
}
int _ZrReplicaAdministration::VersionTransactions(unsigned long id, int& error) {
  return Control(id, 4, &error, nullptr, nullptr, nullptr);
}
int _ZrReplicaAdministration::EndOnlineVersioning(unsigned long id, int& error) {
  return Control(id, 5, &error, nullptr, nullptr, nullptr);
}
int _ZrReplicaAdministration::GetReplicaBufferSize(unsigned long id, unsigned long& total, unsigned long& remaining,
                                                   int& error) {
  return Control(id, 6, &error, &total, &remaining, nullptr);
}
int _ZrReplicaAdministration::GetState(unsigned long id, int& state, int& error) {
  return Control(id, 7, &error, nullptr, nullptr, &state);
}

// ---- ZrOnlineVersioningAdmin

ZrOnlineVersioningAdmin::~ZrOnlineVersioningAdmin() { delete administration_; }

// Takes ownership and deletes the previous administration. Objects from GetOnlineVersioningBase
// keep a plain pointer to the one they were made with, so they must be given back first.
void ZrOnlineVersioningAdmin::SetAdministration(ZrReplicaAdministration* administration) {
  delete administration_;
  administration_ = administration;
}

// An administration set beforehand is used; otherwise one is made on the first call and kept for
// later connections.
int ZrOnlineVersioningAdmin::Connect(const ZrString& server) {
  if (administration_ == nullptr) administration_ = ZrReplicaAdministration::Make();
  if (administration_ == nullptr) return kNoMemory;
  return administration_->Connect(server);
}

// Gives 0 whenever an administration exists; the outcome of its own disconnecting is not passed
// on.
int ZrOnlineVersioningAdmin::Disconnect() {
  if (administration_ == nullptr) return kIllegalCall;
  administration_->Disconnect();
  return 0;
}

// No connection is needed yet, and the database name is looked up only when an operation runs. The
// caller returns the object through UngetOnlineVersioningBase.
int ZrOnlineVersioningAdmin::GetOnlineVersioningBase(const ZrString& databaseName, ZrOnlineVersioningBase*& base) {
  base = nullptr;
  if (administration_ == nullptr) return kIllegalCall;
  base = new (std::nothrow) ZrOnlineVersioningBase(databaseName, administration_);
  return base != nullptr ? 0 : kNoMemory;
}

int ZrOnlineVersioningAdmin::UngetOnlineVersioningBase(ZrOnlineVersioningBase* base) {
  if (base == nullptr) return kIllegalCall;
  delete base;
  return 0;
}

// ---- ZrOnlineVersioningBase

ZrOnlineVersioningBase::ZrOnlineVersioningBase(const ZrString& databaseName, ZrReplicaAdministration* administration)
    : databaseName_(databaseName),
      administration_(administration),
      section_(ZrCritSect::Make("ZrOnlineVersioningBase")) {}

// The section belongs to this object, whereas the administration is only borrowed.
ZrOnlineVersioningBase::~ZrOnlineVersioningBase() { delete section_; }

int ZrOnlineVersioningBase::Check() const {
  return administration_ == nullptr || databaseName_.IsEmpty() ? kIllegalCall : 0;
}

// Turns the database name into the server's identifier. replicaId_ is written only for exactly one
// match, so a failure never leaves the identifier of another replica.
int ZrOnlineVersioningBase::ResolveReplica() {
  ZrReplicaInfoList list;
  const int result = administration_->ListReplicas(list);
  if (result < 0) return result;
  uint32_t found = 0;
  int matches = 0;
  for (uint32_t i = 0; i < list.GetNum(); ++i) {
    ZrReplicaInfo* info = nullptr;
    if (list.Get(i, info) != 0 || info == nullptr || !Same(info->databaseName, databaseName_)) continue;
    found = info->identifier;
    ++matches;
  }
  // With two replicas of the same name the right one cannot be told, so none is chosen.
  if (matches > 1) return kNoFactory;
  if (matches == 0) return kNoReplicaOfThatName;
  replicaId_ = found;
  return 0;
}

// The checks and a fresh resolution, then the call with the identifier.
template <typename Call>
int ZrOnlineVersioningBase::Versioning(Call call) {
  // The section is held through the resolution and the call, so no other thread using this object
  // can change replicaId_ between them.
  ZrSectionGuard guard(section_);
  const int checked = Check();
  if (checked < 0) return checked;
  // Steps that change the replica do not use a remembered identifier. Resetting it first also
  // means that after a failed resolution the next query looks the name up again.
  replicaId_ = 0;
  const int resolved = ResolveReplica();
  if (resolved < 0) return resolved;
  return call(replicaId_);
}

int ZrOnlineVersioningBase::BeginOnlineVersioning(const ZrString& moduleName, const ZrString& primaryBaseName,
                                                  const ZrString& primaryServerName) {
  return Versioning([&](uint32_t id) {
    return administration_->BeginOnlineVersioning(id, ZrString(""), moduleName, primaryBaseName, primaryServerName);
  });
}

int ZrOnlineVersioningBase::UpdateDatabase() {
  // The manager's error stays in this local, and the caller sees only the return value.
  // EndOnlineVersioning passes it out.
  int error = 0;
  return Versioning([&](uint32_t id) { return administration_->UpdateDatabase(id, error); });
}

int ZrOnlineVersioningBase::VersionDatabase() {
  int error = 0;
  return Versioning([&](uint32_t id) { return administration_->VersionDatabase(id, error); });
}

int ZrOnlineVersioningBase::VersionTransactions() {
  int error = 0;
  return Versioning([&](uint32_t id) { return administration_->VersionTransactions(id, error); });
}

int ZrOnlineVersioningBase::EndOnlineVersioning(int& error) {
  return Versioning([&](uint32_t id) { return administration_->EndOnlineVersioning(id, error); });
}

// Reuses the remembered identifier, so repeated queries need no new list. When the server no
// longer knows it, it is dropped and the name resolved again.
int ZrOnlineVersioningBase::GetReplicaBufferSize(unsigned long& total, unsigned long& remaining, int& error) {
  ZrSectionGuard guard(section_);
  const int checked = Check();
  if (checked < 0) return checked;
  // The starting value lets the loop run its first pass. It runs at most kStaleRetries + 1 times,
  // and any result other than kReplicaUnknown ends it.
  int result = kReplicaUnknown;
  for (int attempt = 0; attempt <= kStaleRetries && result == kReplicaUnknown; ++attempt) {
    if (replicaId_ == 0) {
      const int resolved = ResolveReplica();
      if (resolved < 0) return resolved;
    }
    // Reset before each attempt, so a failed one cannot leave older sizes behind.
    total = remaining = 0;
    result = administration_->GetReplicaBufferSize(replicaId_, total, remaining, error);
    if (result == kReplicaUnknown) replicaId_ = 0;
  }
  return result;
}

int ZrOnlineVersioningBase::GetState(ZrOnlineVersioningState& state, int& error) {
  ZrSectionGuard guard(section_);
  const int checked = Check();
  if (checked < 0) return checked;
  int result = kReplicaUnknown;
  for (int attempt = 0; attempt <= kStaleRetries && result == kReplicaUnknown; ++attempt) {
    if (replicaId_ == 0) {
      const int resolved = ResolveReplica();
      if (resolved < 0) return resolved;
    }
    state = ZrOVUnknown;
    error = 0;
    // The administration takes a plain int by reference, to which the enumeration cannot bind. A
    // failed call leaves the value at ZrOVUnknown, so the conversion afterwards holds in both
    // cases.
    int value = ZrOVUnknown;
    result = administration_->GetState(replicaId_, value, error);
    state = static_cast<ZrOnlineVersioningState>(value);
    if (result == kReplicaUnknown) replicaId_ = 0;
  }
  return result;
}
