// The server's administration service of an opened database: the request
// switch and the handlers of the object operations (Get, Store, Delete,
// CStore and Transmit Collection with their transaction brackets), the
// lock and unlock batches and Login, which lifts the database's login gate
// for the client.
#include "zrservadmin.h"

#include <atomic>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "zradminrequests.h"
#include "zrbase.h"
#include "zrbaseloc.h"
#include "zrclassdict.h"
#include "zrbuf.h"
#include "zrbufcoll.h"
#include "zrbuflst.h"
#include "zrchecker.h"
#include "zrclient.h"
#include "zrcommerrcodes.h"
#include "zrcommjob.h"
#include "zrcommserver.h"
#include "zrconsole.h"
#include "zrdescribeclass.h"
#include "zrerrdetail.h"
#include "zrexcept.h"
#include "zrremoteadmin.h"
#include "zrinform.h"
#include "zrlists.h"
#include "zrthrmgr.h"
#include "zrobjcodes.h"
#include "zrsessioncodes.h"
#include "zrerror.h"
#include "zrmainserver.h"
#include "zrdbmgr.h"
#include "zrservbracket.h"
#include "zrstatistics.h"
#include "zrsyslog.h"
#include "zrtransaction.h"
#include "zrtrares.h"
#include "zrtypemgr.h"
#include "zrvarray.h"
#include "zrwatch.h"
#include "zrzarncomjob.h"
#include "zrtxnrequests.h"

namespace {

const int kNoTransaction = -4004;   // "An associated transaction resource could not be found."
const int kObjectDeleted = -2017;   // "... an object that has been deleted or has not been stored."
const int kStopped = -2000;         // the server service stopped
const int kForeign = -2201;         // "A reference to a foreign database could not be resolved."
const int kNoAuthorization = -2304; // "User Authorization is not enabled."
const int kNotLoggedIn = -2308;     // "The user is not logged in."
const int kLoginRequired = 2308;    // an open that asks for a login succeeded
const int kBeingOpened = 2000;      // the table's entry is still being opened by this thread
const int kNoDictionaryName = -2075; // "The database to be created or opened has no dictionary name."
const int kDictionaryNotFound = -2071;
const int kSubSchemaMissing = -2807; // "A required sub-schema could not be opened."
const int kSubSchemaIsMaster = -2801;
// Model bit: when set, a single Store or Delete inside an open level works in that level directly,
// and Transmit opens no nested level of its own there.
const uint32_t kNoImplicitNesting = 0x10;
// Model bit: when set, Transmit goes on after a failing element and reports the first failure at
// the end; otherwise it stops at that element.
const uint32_t kOptimistic = 0x10000;
// Model bit: when set and no level is open, Transmit runs in a nested level of its own with the
// two bits below switched on for its duration.
const uint32_t kShadowed = 0x80000;
const uint32_t kImplicit = 0x100000;
const uint32_t kNoShadowIndexes = 0x20;
// The least stored size of a reference in a request body.
const uint32_t kRefMinimum = 12;

// The type code has to fit T, as the compiler cannot check the untyped pointer handed to the job.
// The same holds for Write.
template <typename T>
int Read(ZrZarnComJob* codec, T& value, char type) {
  return codec->GetData(&value, type, 1);
}
template <typename T>
int Write(ZrZarnComJob* codec, const T& value, char type) {
  return codec->PutData(&value, type, 1);
}

// The details are kept per thread, so handlers clear them to keep those of an earlier request on
// this thread out of the current one.
void ClearErrorDetails() {
  if (ZrErrorDetails* details = ZrErrorDetails::GetTLSErrorDetails(nullptr, 0)) details->Clear();
}

// Gives the console only when the verbosity is strictly greater than `above`: Trace(2) writes from
// level 3 on. Null means no tracing, and callers format their text only after testing for it.
smp_io* Trace(int above) {
  ZrMainServer* server = ZrMainServer::GetZrMainServerContext();
  if (server == nullptr || server->GetVerbose() <= above) return nullptr;
  return server->Console();
}

void TraceRef(int above, const char* label, const ZrRef& ref) {
  if (smp_io* out = Trace(above)) {
    char line[96];
    std::snprintf(line, sizeof line, "%s%u:%lu:%lu ", label, static_cast<unsigned>(ref.database),
                  static_cast<unsigned long>(ref.id.high), static_cast<unsigned long>(ref.id.low));
    *out << line;
  }
}

// The format must hold exactly one %ld, matching the cast to long. A count of 0 prints nothing.
void TraceCount(int above, const char* format, uint32_t count) {
  if (count == 0) return;
  if (smp_io* out = Trace(above)) {
    char line[48];
    std::snprintf(line, sizeof line, format, static_cast<long>(count));
    *out << line;
  }
}

uint32_t ModelFlags(ZrTransactionResource* resource) {
  return resource != nullptr ? resource->GetModelFlags() : 0;
}

// The bracket of a single Store or Delete: the internal transaction
// outside an open level, a nested level inside one unless the model asks
// for no implicit nesting, else the open level itself.
ZrServBracket::Kind ObjectBracket(ZrTransaction* transaction, ZrTransactionResource* resource) {
  if (transaction->GetLevel() == 0) return ZrServBracket::kInternal;
  return (ModelFlags(resource) & kNoImplicitNesting) == 0 ? ZrServBracket::kNested : ZrServBracket::kDirect;
}

// A request's buffer for the reference's object in the resource; an
// object that the resource holds no buffer for yet (a new one) gets a new
// buffer that the request fills. The buffer is held in place: a Get makes
// one per request, and the heap would cost an allocation and a release
// each time.
struct ObjectBuffer {
  ObjectBuffer(ZrTransactionResource* resource, const ZrRef& ref)
      : id(ref.id), held(found, resource, id, exists, FLAT, ZrPersClassBuffer::FoundOrNew()), buffer(&held) {}
  ObjectBuffer(const ObjectBuffer&) = delete;
  ObjectBuffer& operator=(const ObjectBuffer&) = delete;
  ZrObjId id;
  unsigned short found = 0;
  unsigned short exists = 0;
  ZrPersClassBuffer held;
  ZrPersClassBuffer* buffer;
};

}  // namespace

// What one request's handler needs, built on the stack of Serve and passed by reference. The
// pointers are borrowed, and v is the client's version, which selects the layout of requests and
// replies.
struct ZrServAdmin::Request {
  ZrTransaction* transaction;
  ZrClient* client;
  class ZrCommServer* comm;
  uint16_t v;
  // Null both without a transaction and when the transaction has no resource for this base. Most
  // handlers of object operations turn that into kNoTransaction; Login accepts it.
  ZrTransactionResource* Resource(ZrBase* base) const {
    return transaction != nullptr ? transaction->GetResource(base) : nullptr;
  }
  int Reply(ZrZarnComJob*& reply) { return comm->NewJob(reply, nullptr, 0, 0); }
  // Ends the life of the reply on either path: a failed write frees it and returns the write error
  // with nothing sent, otherwise it is sent with ret as its return code. The code is narrowed to
  // 16 bits, so it has to fit there, as -4004 does.
  int Send(ZrZarnComJob*& reply, int written, int ret) {
    if (written != 0) {
      comm->FreeJob(reply);
      return written;
    }
    return comm->SendReply(reply, static_cast<int16_t>(ret));
  }
};

ZrServAdmin::ZrServAdmin(ZrBase* base, unsigned short openFlags) : ZrLocalAdmin(base, openFlags) { Register(); }

ZrServAdmin::~ZrServAdmin() { UnRegister(); }

// The table whose lock this thread holds while it opens or closes a base;
// none while it opens one without the table lock (a database, whose
// administration reaches its table through ServingBase); else the main
// server's.
ZrDBMgr* ZrServAdmin::ServedTable() {
  if (ZrDBMgr* table = ZrDBMgr::LockedTable()) return table;
  if (ZrDBMgr::InWorkWithoutLock()) return nullptr;
  ZrMainServer* server = ZrMainServer::GetZrMainServerContext();
  return server != nullptr ? server->DBMgr() : nullptr;
}

// Works in two ways. A dictionary given by the caller is opened locally and then held in the
// table; without one, the name stored in the database is resolved and the table opens the
// dictionary. In both, a failure after the table has taken its hold must give that hold back.
int ZrServAdmin::OpenDictionary(ZrClassDict*& dictionary) {
  ZrBase* base = GetBase();
  bool locked = false;
  // A missing base yields no table, so the tests for a null table below also protect the uses of
  // base.
  ZrDBMgr* table = base != nullptr ? ZrDBMgr::ServingBase(base, locked) : nullptr;
  if (dictionary != nullptr) {
    // The table took the opening before the entry lock when it was given
    // the dictionary; under the table lock it is taken now.
    int result = ZrLocalAdmin::OpenDictionary(dictionary);
    // With no table, or with a base that is its own dictionary, there is no second entry to hold.
    if (table == nullptr || dictionary == base) return result;
    if (result >= 0) {
      const int held = table->HoldDictionary(base, dictionary);
      if (held < 0) {
        // The base class's version is called on purpose: the override in this class would also
        // release a hold that was just refused.
        ZrLocalAdmin::CloseDictionary();
        dictionary = nullptr;
        return held;
      }
    } else if (locked) {
      // The local opening failed, so a hold taken beforehand goes back. Without the table lock
      // this is left to the removal of the entry.
      table->ReleaseHeldDictionary(base);
    }
    return result;
  }
  // A first open that let the table lock go takes it here: no thread waits
  // for its entry holding the table lock.
  if (table == nullptr || base->IsDictionary() != 0) return ZrLocalAdmin::OpenDictionary(dictionary);
  ZrString name, server;
  ZrDateTime stamp = ZrDateTime::Null();
  int result = GetDBDictionary(name, server, stamp);
  if (result < 0) return result;
  ZrBaseLocation::ConstructDictionaryName(base, name);
  // Tested after ConstructDictionaryName, since that call works on the name in place and its
  // outcome is what counts.
  if (name.IsEmpty()) return kNoDictionaryName;
  ZrClassDict* found = nullptr;
  result = table->OpenHeldDictionary(base, ZrBaseLocation::DictionaryPath(base, name), found);
  // 2308 is a success that asks for a login and becomes 0 here. A success that brings no
  // dictionary becomes kDictionaryNotFound in the next step, so found can be used after the error
  // branch.
  if (result == kLoginRequired) result = 0;
  if (result >= 0 && found == nullptr) result = kDictionaryNotFound;
  if (result < 0) {
    table->ReleaseHeldDictionary(base);
    return MapOpenDictionaryErrorCodes(result);
  }
  // The administration's link, which CloseDictionary gives back.
  found->IncrementLinkCount();
  base->SetDictNameAll(found->GetDbName(), found->GetLogicalName(), found->GetPhysicalName());
  base->SetDictTimeStamp(stamp);
  // Checked once the link and the hold exist, so a version mismatch has to undo both, in the
  // reverse order of taking them.
  result = CheckVersions(found);
  if (result < 0) {
    found->DecrementLinkCount();
    table->ReleaseHeldDictionary(base);
    return result;
  }
  CreateAccessPatterns(found);
  // Set only after the last check. A failed opening thus leaves dict_ alone, and CloseDictionary
  // finds no foreign dictionary to release on its account.
  dict_ = found;
  dictionary = found;
  return result;
}

int ZrServAdmin::CloseDictionary() {
  ZrBase* base = GetBase();
  // Worked out before the local close, because dict_ cannot be relied on after it. A base that is
  // its own dictionary has no separate hold in the table.
  const bool other = dict_ != nullptr && dict_ != static_cast<ZrBase*>(base);
  int result = ZrLocalAdmin::CloseDictionary();
  bool locked = false;
  ZrDBMgr* table = other ? ZrDBMgr::ServingBase(base, locked) : nullptr;
  // Without the table lock (a failing first open) the entry's removal
  // gives the opening back.
  if (table != nullptr && locked) {
    const int given = table->ReleaseHeldDictionary(base);
    // An earlier failure of the local close is kept; the release's code counts only when the close
    // went well.
    if (result >= 0 && given < 0) result = given;
  }
  return result;
}

namespace {
std::atomic<ZrServAdmin::SubSchemaHook> subSchemaHook{nullptr};
}  // namespace

void ZrServAdmin::SetSubSchemaHook(SubSchemaHook hook) { subSchemaHook = hook; }

int ZrServAdmin::OpenSubSchema(ZrClassDict*& dictionary, const ZrString& name) {
  ZrBase* base = GetBase();
  if (base == nullptr || base->IsMasterDict() == 0) return kSubSchemaMissing;
  if (dictionary != nullptr) return ERR_ZR_INVALID_PARAMETER;
  if (SubSchemaHook hook = subSchemaHook.load()) hook();
  ZrDBMgr* table = ServedTable();
  if (table == nullptr || !table->IsEntryBase(base)) return ZrLocalAdmin::OpenSubSchema(dictionary, name);
  ZrString resolved = name;
  ZrBaseLocation::ConstructDictionaryName(base, resolved);
  if (resolved.IsEmpty()) return kNoDictionaryName;
  ZrMasterDict* master = base->cast2ZrMasterDict();
  ZrClassDict* sub = nullptr;
  int result = table->OpenSubSchema(ZrBaseLocation::DictionaryPath(base, resolved), master, sub);
  // An entry still being opened by this thread stays open whatever follows.
  const bool keep = result == kBeingOpened;
  if (result == kLoginRequired || result == kBeingOpened) result = 0;
  if (result >= 0 && sub != nullptr && sub->IsMasterDict() != 0) result = kSubSchemaIsMaster;
  if (result < 0) result = MapOpenDictionaryErrorCodes(result);
  if (result >= 0 && sub != nullptr) sub->SetMasterDict(master);
  if (result < 0 && sub != nullptr && !keep) {
    table->CloseSubSchema(sub);
    sub = nullptr;
  }
  dictionary = sub;
  return result;
}

// For a base that is a table entry the table decides about the close; other bases are closed
// locally.
int ZrServAdmin::CloseBase() {
  ZrBase* base = GetBase();
  ZrDBMgr* table = ServedTable();
  if (table == nullptr || base == nullptr || !table->IsEntryBase(base)) return ZrLocalAdmin::CloseBase();
  // The close may end the base and this administration with it.
  const int result = table->CloseSubSchema(base);
  // Only the local result is used here, because this object may already be gone. A positive code
  // of the table counts as success.
  return result > 0 ? 0 : result;
}

int ZrServAdmin::LockBaseDirectory(unsigned short mode) {
  return GetBase() != nullptr ? GetBase()->LockBaseDirectory(mode) : ERR_ZR_NOT_OPEN;
}

int ZrServAdmin::GetCurrentUser(short& id) {
  ZrString name;
  return GetCurrentUser(name, id);
}

int ZrServAdmin::GetCurrentUser(ZrString& name, short& id) {
  auto* client = ZrAsClient(ZrGetCurrentProcess());
  name = client != nullptr ? client->UserName() : ZrString("");
  id = client != nullptr ? client->UserId() : -3;
  return id == -3 ? kNotLoggedIn : 0;
}

int ZrServAdmin::SetReconnectServer(const ZrString& server, int flag) {
  int result = ZrAdmin::SetReconnectServer(server, flag);
  if (result < 0 || flag == 0) return result;
  ZrExcept* except = GetBase() != nullptr ? GetBase()->GetExcept() : nullptr;
  if (except == nullptr) return result;
  std::string text = "default reconnect server changed to ";
  text += server.IsEmpty() ? "<empty>" : server.StrGet();
  // The text and the code; the sender is the system, as for the server's
  // other broadcasts.
  ZrDBBroadcast broadcast(5, 1);
  broadcast.Set(2682, ZrString(text.c_str()), ZrString());
  broadcast.ownText = "system";
  return except->Broadcast(broadcast);
}

int ZrServAdmin::Serve(ZrTransaction* transaction, job*& request, int& error) {
  error = 0;
  auto* codec = static_cast<ZrZarnComJob*>(request);
  auto* client = ZrAsClient(ZrGetCurrentProcess());
  if (codec == nullptr || client == nullptr || client->GetCommServer() == nullptr) return ZR_COMM_NO_SERVICE;
  Request call{transaction, client, client->GetCommServer(), client->ClientVersion()};
  int result;
  switch (codec->GetJob()->sc) {
    case 0x3001: result = InitVersion(call, codec, error); break;
    case 0x3002: result = DeinitVersion(call, codec, error); break;
    case 0x3003: result = FetchSurrogates(call, codec, error); break;
    case 0x3012: result = Login(call, codec, error); break;
    case 0x3023: result = LockWatch(call, codec, error, true); break;
    case 0x3024: result = LockWatch(call, codec, error, false); break;
    case 0x3080: result = Get(call, codec, error); break;
    case 0x3081: result = Store(call, codec, error); break;
    case 0x3082: result = Transmit(call, codec, error, false); break;
    case 0x3083: result = Delete(call, codec, error); break;
    case 0x3084: result = Transmit(call, codec, error, true); break;
    case 0x3400: result = DescribeClass(call, codec, error); break;
    default: {
      bool served = false;
      result = ServeState(transaction, codec, error, served);
      if (!served) error = ZR_COMM_NO_SERVICE;
      break;
    }
  }
  request = codec;
  return result;
}

// With a reference the reply has the layout of a store, with null only the closing part. It is
// sent for failures too, so that the client gets the code.
int ZrServAdmin::ChangeReply(Request& call, const ZrRef* ref, int ret) {
  ZrZarnComJob* reply = nullptr;
  int result = call.Reply(reply);
  if (result != 0) return result;
  // Callers come here after their bracket has ended and their lock is released, so the stamp is
  // read once the change is finished.
  const ZrLastChange stamp = ZrLastChangeOf(GetBase());
  int written = ref != nullptr ? ZrPutStoreReply(reply, call.v, *ref, stamp)
                               : ZrPutChangeReplyEnd(reply, call.v, stamp);
  return call.Send(reply, written, ret);
}

// ---- Store, Delete, Transmit

int ZrServAdmin::Store(Request& call, ZrZarnComJob*& job, int& ret) {
  // Step 1.
  ZrRef ref;
  ZrLockSpec lockSpace;
  ZrWatchSpec watchSpace;
  // GetData receives these pointers themselves and can change them; LockWatch relies on a null one
  // to tell that a lock or a watch was not asked for.
  ZrLockSpec* lock = &lockSpace;
  ZrWatchSpec* watch = &watchSpace;
  int result = Read(job, ref, kZrTypeRef);
  if (result == 0) result = job->GetData(lock, watch);
  TraceRef(2, "", ref);
  ClearErrorDetails();
  // Step 2.
  ZrTransactionResource* resource = call.Resource(GetBase());
  if (result != 0 || resource == nullptr) {
    // Two outcomes share this exit: an unreadable request is returned as an error without a reply,
    // while a missing transaction is answered with kNoTransaction and the reference.
    call.comm->FreeJob(job);
    if (result != 0) return result;
    ret = kNoTransaction;
    return ChangeReply(call, &ref, ret);
  }
  int warning = 0;
  {
    // Step 3.
    MTXChecker guard("ZrServAdmin::Store", 1, GetBase());
    // The order of declaration matters: the bracket below is destroyed first, then this buffer,
    // then the lock, so the buffer outlives the bracket and is freed under the lock.
    ObjectBuffer object(resource, ref);
    if (object.buffer == nullptr) result = ERR_ZR_OUT_OF_MEMORY;
    // The object's data is read before any bracket begins, so a broken request can simply return
    // without undoing anything.
    if (result == 0) result = job->GetDataBuf(*object.buffer);
    call.comm->FreeJob(job);
    if (result != 0) return result;
    // Step 4.
    ZrServBracket bracket(call.transaction, resource, this);
    ret = bracket.Begin(ObjectBracket(call.transaction, resource));
    // Step 5.
    ZrBucket* bucket = nullptr;
    if (ret >= 0) {
      ret = StoreBuffer(resource, object.buffer, ref, lock, watch, 0, 0, bucket);
      // A warning is kept aside because the result of End replaces ret. If StoreBuffer gives 5 and
      // End gives 0, ret is 0 for a moment and becomes 5 again before the reply.
      if (ret > 0) warning = ret;
      // Step 6.
      const int closed = bracket.End(ret >= 0);
      // If the store failed, its own code stays; a failing End turns a good store into a failure.
      if (ret >= 0) ret = closed;
    }
  }
  // Step 7.
  if (ret >= 0 && warning > 0) ret = warning;
  return ChangeReply(call, &ref, ret);
}

int ZrServAdmin::Delete(Request& call, ZrZarnComJob*& job, int& ret) {
  ZrRef ref;
  ZrDepthMode depth = FLAT;
  ZrLockSpec lockSpace;
  ZrWatchSpec watchSpace;
  ZrLockSpec* lock = &lockSpace;
  ZrWatchSpec* watch = &watchSpace;
  uint16_t argument = 0;
  // The fields are read in the order in which they lie in the request, and each read runs only if
  // the previous one succeeded.
  int result = Read(job, ref, kZrTypeRef);
  if (result == 0) result = job->GetData(depth);
  if (result == 0) result = job->GetData(lock, watch);
  if (result == 0) result = Read(job, argument, kZrTypeWord);
  TraceRef(2, "", ref);
  ClearErrorDetails();
  // The job can go this early because the whole body is now in local variables; Store has to keep
  // it until its buffer is filled.
  call.comm->FreeJob(job);
  if (result != 0) return result;
  ZrTransactionResource* resource = call.Resource(GetBase());
  if (resource == nullptr) {
    ret = kNoTransaction;
    return ChangeReply(call, nullptr, ret);
  }
  int warning = 0;
  {
    MTXChecker guard("ZrServAdmin::Delete", 1, GetBase());
    ZrServBracket bracket(call.transaction, resource, this);
    ret = bracket.Begin(ObjectBracket(call.transaction, resource));
    ZrBucket* bucket = nullptr;
    if (ret >= 0) {
      ret = DeleteBuffer(resource, ref, depth, lock, watch, 0, argument, bucket);
      if (ret > 0) warning = ret;
      // End gets false when the deletion failed, so the bracket is closed as a failure, and the
      // deletion's own code is kept.
      const int closed = bracket.End(ret >= 0);
      if (ret >= 0) ret = closed;
    }
  }
  if (ret >= 0 && warning > 0) ret = warning;
  return ChangeReply(call, nullptr, ret);
}

// Serves both multi-object requests. The body is read piece by piece while its elements are
// carried out, so the job has to live until the end, and a read error halfway must also undo the
// elements already done.
int ZrServAdmin::Transmit(Request& call, ZrZarnComJob*& job, int& ret, bool collection) {
  // Step 1.
  ClearErrorDetails();
  ZrTransactionResource* resource = call.Resource(GetBase());
  // Holds the reference of the element being stored. After the loop it is the last one read, which
  // the reply of the form without `collection` carries.
  ZrRef last;
  if (resource == nullptr) {
    call.comm->FreeJob(job);
    ret = kNoTransaction;
    return ChangeReply(call, collection ? nullptr : &last, ret);
  }
  int read = 0;
  int warning = 0;
  {
    MTXChecker guard("ZrServAdmin::Transmit", 1, GetBase());
    // Step 2.
    const uint32_t model = ModelFlags(resource);
    const int32_t depth = call.transaction->GetLevel();
    // The level that permits a nested bracket, or 0 where the model forbids nesting. At level 2 it
    // is 2 without the bit and 0 with it.
    int32_t flag = (model & kNoImplicitNesting) == 0 ? depth : 0;
    const bool implicit = depth == 0 && (model & kShadowed) != 0;
    // A shadowed resource outside a level gets a nested level nevertheless. The bits are set
    // before the bracket begins and taken back after it has ended, so they cover both ends.
    if (implicit) {
      flag = 1;
      resource->ChangeModelBits(kImplicit | kNoShadowIndexes, true);
    }
    ZrServBracket bracket(call.transaction, resource, this);
    ret = 0;
    // Level 2 without `collection` begins a nested level, level 2 with it works in the open level.
    // At level 0 a shadowed resource gets a nested level and another one the internal transaction.
    // With nesting forbidden at level 2 nothing is begun.
    if (flag != 0 && (!collection || implicit)) {
      if (smp_io* out = Trace(2)) *out << "Begin ";
      ret = bracket.Begin(ZrServBracket::kNested);
    } else if (flag == 0 && depth == 0) {
      ret = bracket.Begin(ZrServBracket::kInternal);
    }
    // Step 3.
    if (ret >= 0 && collection && call.v >= zradmin::kErrorDetails) {
      uint32_t count = 0;
      read = Read(job, count, kZrTypeDWord);
      // The count is checked with the least size of an element before the loop starts, so a
      // refused count creates no elements. The two sections below do the same.
      if (read == 0) read = job->CheckCount(count, 8);
      TraceCount(2, "Consistent[%ld] ", count);
      ZrUniqueRefs consistent;
      for (uint32_t i = 0; read == 0 && i < count; ++i) {
        ZrObjId id;
        read = Read(job, id, kZrTypeObjId);
        if (read == 0) {
          // Held for one addition at a time and released before VerifyReadConsistency runs.
          ZrAutoSync own(resource);
          resource->nts_AddReadConsistentObject(ZrRef(id, 0, ZrClassId()));
        }
      }
      // Skipped for an empty list. A failure here keeps the deletions and stores from starting
      // unless the model is optimistic.
      if (read == 0 && count > 0) ret = VerifyReadConsistency(resource, nullptr);
    }
    // Step 4.
    const bool stopOnFailure = (model & kOptimistic) == 0;
    // Asked before each section. A stopped service ends the work under either model, another
    // failure only when the model is not optimistic.
    auto stops = [&] { return ret == kStopped || (ret < 0 && stopOnFailure); };
    // Step 7: the merge of one step's result.
    auto merge = [&](int step) {
      // The first warning and the first failure win. Steps giving 3, -2017 and 7 under the
      // optimistic model leave warning 3 and ret -2017. A stopped service overrides even a good
      // step. The step is returned because ret may still hold an earlier failure, so the loops
      // must look at the step itself to see the stop.
      if (step > 0 && warning == 0) warning = step;
      if (ZARN_Service_hasStopped() != 0) step = kStopped;
      if (step < 0 && ret >= 0) ret = step;
      return step;
    };
    // Step 5.
    if (read == 0 && !stops()) {
      uint32_t count = 0;
      read = Read(job, count, kZrTypeDWord);
      if (read == 0) read = job->CheckCount(count, kRefMinimum);
      TraceCount(2, "Delete[%ld] ", count);
      for (uint32_t i = 0; read == 0 && i < count; ++i) {
        ZrRef ref;
        ZrDepthMode mode = FLAT;
        read = Read(job, ref, kZrTypeRef);
        if (read == 0) read = job->GetData(mode);
        // Leaves the loop before anything is deleted with a half-read element.
        if (read != 0) break;
        ZrBucket* bucket = nullptr;
        const int step = merge(DeleteBuffer(resource, ref, mode, nullptr, nullptr, 0, 0, bucket));
        // Under the optimistic model an ordinary failure falls through to the next element.
        if (step == kStopped || (step < 0 && stopOnFailure)) break;
      }
    }
    // Step 6.
    if (read == 0 && !stops()) {
      uint32_t count = 0;
      read = Read(job, count, kZrTypeDWord);
      if (read == 0) read = job->CheckCount(count, kRefMinimum);
      if (collection) TraceCount(2, "Store[%ld] ", count);
      for (uint32_t i = 0; read == 0 && i < count; ++i) {
        read = Read(job, last, kZrTypeRef);
        if (read != 0) break;
        // One buffer per element, freed at the end of each pass, so a long collection does not
        // pile up its buffers here.
        ObjectBuffer object(resource, last);
        if (object.buffer == nullptr) {
          read = ERR_ZR_OUT_OF_MEMORY;
          break;
        }
        // The data follows its reference directly in the request and has to be read even if the
        // store then fails, or the next reference would be read from the wrong place.
        read = job->GetDataBuf(*object.buffer);
        if (read != 0) break;
        ZrBucket* bucket = nullptr;
        const int step = merge(StoreBuffer(resource, object.buffer, last, nullptr, nullptr, 0, 0, bucket));
        if (step == kStopped || (step < 0 && stopOnFailure)) break;
      }
    }
    // Step 8.
    const bool failed = read != 0 || ret < 0;
    if (bracket.GetKind() == ZrServBracket::kNested && failed) {
      if (smp_io* out = Trace(2)) *out << "Abort ";
    }
    // A read error closes the bracket as a failure although ret may still be 0. The same goes for
    // a failure that the optimistic model let pass inside the loops.
    const int closed = bracket.End(!failed);
    if (bracket.GetKind() == ZrServBracket::kDirect && !failed && flag != 0 && (!collection || implicit)) {
      if (smp_io* out = Trace(2)) {
        char line[32];
        std::snprintf(line, sizeof line, "Commit:%d ", closed);
        *out << line;
      }
    }
    // The code of the close counts only if nothing failed before, so the first cause is what the
    // client sees.
    if (!failed && closed < 0) ret = closed;
    // Step 9.
    if (implicit) resource->ChangeModelBits(kImplicit | kNoShadowIndexes, false);
  }
  call.comm->FreeJob(job);
  // A body that could not be read is not answered from here; the bracket has already been undone.
  if (read != 0) return read;
  // Step 10.
  if (collection && ret >= 0) Statistics()->IncCommits();
  if (ret >= 0 && warning > 0) ret = warning;
  return ChangeReply(call, collection ? nullptr : &last, ret);
}

// ---- Get

int ZrServAdmin::Get(Request& call, ZrZarnComJob*& job, int& ret) {
  // Step 1. A negative count counts as 0, and one whose references the
  // request cannot hold is lost data, found before any room is made.
  const bool old = call.v < zradmin::kErrorDetails;
  ZrGetRequestRead body;
  int result = ZrGetGetRequest(job, call.v, body);
  if (result == 0 && (body.flags & 1) != 0) {
    if (smp_io* out = Trace(1)) *out << "- Refresh ";
  }
  TraceRef(2, "", body.ref);
  call.comm->FreeJob(job);
  if (result != 0) return result;
  const uint32_t flags = body.flags;
  ZrRef& ref = body.ref;
  std::vector<ZrRef>& further = body.further;
  const uint32_t n = static_cast<uint32_t>(further.size());
  // Step 2.
  ZrTransactionResource* resource = call.Resource(GetBase());
  if (resource == nullptr) {
    ret = kNoTransaction;
    return 0;
  }
  std::vector<int32_t> results(n, 0);
  ZrPersClassBuffer* delivered = nullptr;
  std::optional<ObjectBuffer> object;
  // The reads of a Get preload nothing (they ask for no depth and no
  // budget): no buffer collection takes part, and no object is counted in
  // the statistics as preloaded beside the one delivered.
  {
    MTXChecker guard("ZrServAdmin::Get", 0, GetBase());
    const bool dictionary = GetBase()->IsDictionary() != 0;
    ZrThreadMgr* threads = dictionary ? GetBase()->ThreadMgr() : nullptr;
    if (threads != nullptr) {
      threads->BeginCriticalSection(11, "ZrServAdmin::Get");
      threads->BeginCriticalSection(1, "ZrServAdmin::Get");
    }
    // Step 3.
    if (ref.classId.number == 0) {
      ret = kObjectDeleted;
    } else {
      object.emplace(resource, ref);
      delivered = object->buffer;
      const uint16_t mode = static_cast<uint16_t>((old ? 1536 : 1024) + ((flags & 1) != 0 ? 8 : 0));
      // Step 4.
      ZrBucket* bucket = nullptr;
      ret = delivered == nullptr ? ERR_ZR_OUT_OF_MEMORY
                                 : GetBuf(resource, delivered, ref, body.lock, body.watch, 1, 0, nullptr, n,
                                          n > 0 ? further.data() : nullptr, n > 0 ? results.data() : nullptr,
                                          body.furtherLock, body.furtherWatch, mode, bucket, nullptr);
    }
    if (threads != nullptr) {
      threads->EndCriticalSection(1, "ZrServAdmin::Get");
      threads->EndCriticalSection(11, "ZrServAdmin::Get");
    }
  }
  // Step 5.
  ZrZarnComJob* reply = nullptr;
  result = call.Reply(reply);
  if (result != 0) {
    object.reset();
    return result;
  }
  const bool image = ret >= 0 && delivered != nullptr;
  int written = 0;
  if (image && further.empty()) {
    // The head without further objects is the reference alone: it, the
    // class number and the object buffer go as one run.
    written = reply->PutRunAndBuf<kZrTypeRef, kZrTypeShort>(*delivered, &ref, &ref.classId.number);
  } else {
    written = ZrPutGetReplyHead(reply, call.v, ref, further, results);
    if (written == 0 && image) written = Write(reply, ref.classId.number, kZrTypeShort);
    if (written == 0 && image) written = reply->PutDataBuf(*delivered);
  }
  object.reset();
  return call.Send(reply, written, ret);
}

// ---- Locks and Login

int ZrServAdmin::LockWatch(Request& call, ZrZarnComJob*& job, int& ret, bool locking) {
  ZrLockSpec lockSpace;
  ZrWatchSpec watchSpace;
  ZrLockSpec* lock = &lockSpace;
  ZrWatchSpec* watch = &watchSpace;
  std::vector<ZrRef> refs;
  int result = job->GetData(lock, watch);
  if (result == 0) result = ZrGetReferences(job, refs);
  const uint32_t count = static_cast<uint32_t>(refs.size());
  if (smp_io* out = Trace(3)) {
    if (locking) *out << (lock != nullptr ? (watch != nullptr ? " Lock+Watch" : " Lock") : " Watch");
    else *out << (lock != nullptr ? (watch != nullptr ? " ULk+UWtch" : " ULk") : " UWtch");
  }
  ret = 0;
  // The element size is given at construction, so the list holds entries the size of a ZrRef.
  ZrLList list(static_cast<uint16_t>(sizeof(ZrRef)));
  ZrRef one;
  for (ZrRef& ref : refs) {
    // Unlocking goes by the object alone, so the class is blanked.
    if (!locking) ref.classId = ZrClassId();
    // A reference of another database is not resolved here.
    if (ref.database != 0 && ret == 0) ret = kForeign;
    // A single reference takes the direct call and needs no list; two or more are gathered in
    // order.
    if (count == 1) one = ref;
    else list.Insert(list.GetCount(), &ref);
  }
  call.comm->FreeJob(job);
  if (result != 0) return result;
  // One foreign reference refuses the whole batch before any lock is taken. An empty batch does
  // nothing and is answered with 0.
  if (ret == 0 && count != 0) {
    MTXChecker guard(locking ? "ZrServAdmin::LockWatch" : "ZrServAdmin::UnlockWatch", 0, GetBase());
    if (count == 1)
      ret = locking ? ZrLocalAdmin::LockWatch(one, lock, watch) : UnlockWatch(one, lock, watch, nullptr);
    else
      ret = locking ? ZrLocalAdmin::LockWatch(&list, 3, lock, watch) : UnlockWatch(&list, 3, lock, watch, nullptr);
  }
  ZrZarnComJob* reply = nullptr;
  result = call.Reply(reply);
  if (result != 0) return result;
  // The reply has no body, only the return code.
  return call.Send(reply, 0, ret);
}

int ZrServAdmin::Login(Request& call, ZrZarnComJob*& job, int& ret) {
  // Step 1. The password is never traced.
  ZrLoginRequest body;
  int result = ZrGetLoginRequest(job, call.v, body);
  call.comm->FreeJob(job);
  if (result != 0) return result;
  // Step 2.
  if (call.v < 0x507 && body.userId == 0) body.password = ZrAdmin::Crypt(body.password);
  // Step 3. The request's resource is found before the base's lock: the
  // transaction's section comes first, as where a transaction deregisters.
  ZrTransactionResource* resource = call.Resource(GetBase());
  {
    MTXChecker guard("ZrServAdmin::Login", 1, GetBase());
    // User id 0 means a login with name and password. Another id asks to switch to that user,
    // which is allowed only to a client that already has one, so an id of -3 gives
    // kNoAuthorization.
    if (body.userId == 0) {
      ret = LogIn(body.user, body.password, call.client);
      // Only an exact 0 opens the gate; a positive code does not count as a login here.
      if (ret == 0) {
        // Name and id of the last login are read while the lock of this login is still held, so
        // they belong to it.
        call.client->SetUser(GetLastLoginName(), GetLastLoginId());
        call.client->DatabaseLoginDone();
        // A login may come before there is a transaction resource, so its absence is no failure.
        if (resource != nullptr) resource->MarkAuthorized();
      }
    } else if (call.client->UserId() != -3) {
      // A change of the current user, only after a good login.
      call.client->SetUser(body.user, body.userId);
      ret = 0;
    } else {
      ret = kNoAuthorization;
    }
  }
  body.password = "";
  // Step 4.
  ZrZarnComJob* reply = nullptr;
  result = call.Reply(reply);
  if (result != 0) return result;
  int written = 0;
  // Older clients get the return code alone. The others also receive the current user; without one
  // the name is empty and the id -3 travels as the unsigned word 65533.
  if (call.v >= zradmin::kLockFlag) {
    ZrString name;
    short id = -3;
    GetCurrentUser(name, id);
    written = ZrPutLoginReply(reply, call.v, name, static_cast<uint16_t>(id));
  }
  return call.Send(reply, written, ret);
}

// ---- Opening and closing: the database's state and its surrogates

int ZrServAdmin::InitVersion(Request& call, ZrZarnComJob*& job, int& ret) {
  call.comm->FreeJob(job);
  // The values are taken under the read lock before the reply is made.
  ZrAdminInitReply values;
  {
    MTXChecker guard("ZrServAdmin::InitVersion", 0, GetBase());
    unsigned long clusterSize = 0;
    GetFileFormat(values.format, values.format2);
    GetDiskParms(clusterSize, values.diskParm2);
    values.diskParm1 = static_cast<uint32_t>(clusterSize);
    ret = GetDBDictionary(values.dictionaryName, values.dictionaryServer, values.dictionaryDate);
    // Of the flags only the authorization bit goes out, with 0x8 added for a master dictionary and
    // 0x40 for a dictionary. A base that answers yes to both adds 0x48.
    values.property = static_cast<uint16_t>(GetFlags() & ZR_ADMIN_AUTHORIZATION);
    if (GetBase()->IsMasterDict() != 0) values.property |= 0x8;
    if (GetBase()->IsDictionary() != 0) values.property |= 0x40;
    values.typeMgrVersion = static_cast<uint16_t>(GetTypeMgrVersion());
    GetModifyTime(values.modifyTime);
    GetAdminStampData(values.stamp);
    values.reconnectServer = GetReconnectServer();
  }
  ZrZarnComJob* reply = nullptr;
  int result = call.Reply(reply);
  if (result != 0) return result;
  // The values are sent whatever ret says, so the client has to look at the return code first.
  return call.Send(reply, ZrPutAdminInitReply(reply, call.v, values), ret);
}

int ZrServAdmin::DeinitVersion(Request& call, ZrZarnComJob*& job, int& ret) {
  ZrDeinitRequest body;
  int result = ZrGetDeinitRequest(job, call.v, body);
  call.comm->FreeJob(job);
  if (result != 0) return result;
  {
    MTXChecker guard("ZrServAdmin::DeinitVersion", 1, GetBase());
    // Taken after the base's lock, in the same order as in FetchSurrogates, so the two handlers
    // cannot block each other.
    CSChecker section("ZrServAdmin::DeinitVersion", 13, GetBase());
    ret = 0;
    // Clients from before this version send the dictionary's name, server and date with this
    // request, and they are stored here. For newer clients the stored values stay as they are.
    if (call.v < zradmin::kDictionaryInOpen)
      ret = SetDBDictionary(body.dictionaryName, body.dictionaryServer, body.dictionaryDate);
    // Not reached when storing the dictionary failed, so the client gets that code.
    if (ret >= 0) ret = Deinit(body.next, body.unused);
  }
  ZrZarnComJob* reply = nullptr;
  result = call.Reply(reply);
  if (result != 0) return result;
  return call.Send(reply, 0, ret);
}

int ZrServAdmin::FetchSurrogates(Request& call, ZrZarnComJob*& job, int& ret) {
  int16_t count = 0;
  int result = Read(job, count, kZrTypeShort);
  call.comm->FreeJob(job);
  if (result != 0) return result;
  ZrObjId first;
  {
    MTXChecker guard("ZrServAdmin::FetchSurrogates", 1, GetBase());
    CSChecker section("ZrServAdmin::FetchSurrogates", 13, GetBase());
    ret = FetchSurrs(first, count);
  }
  ZrZarnComJob* reply = nullptr;
  result = call.Reply(reply);
  if (result != 0) return result;
  // The write runs before Send is entered, so a failed write frees the reply there. The id is
  // written even if ret is negative.
  return call.Send(reply, Write(reply, first, kZrTypeObjId), ret);
}

int ZrServAdmin::DescribeClass(Request& call, ZrZarnComJob*& job, int& ret) {
  ZrClassId id;
  ZrString name;
  int result = ZrGetDescribeClassRequest(job, id, name);
  call.comm->FreeJob(job);
  if (result != 0) return result;
  // Made before the lock because the description is written straight into it while the dictionary
  // is being read.
  ZrZarnComJob* reply = nullptr;
  result = call.Reply(reply);
  if (result != 0) return result;
  unsigned long clusterSize = 0;
  unsigned short diskParms = 0;
  GetDiskParms(clusterSize, diskParms);
  {
    MTXChecker guard("ZrServAdmin::DescribeClass", 0, GetBase());
    // Yields two outcomes: the returned value is a write error, on which Send drops the reply, and
    // ret is the code that the client receives.
    result = ZrWriteClassDescription(reply, GetBase()->GetDictionary(), call.comm->GetTypeMgr(), id, name, diskParms,
                                     Trace(5), ret);
  }
  return call.Send(reply, result, ret);
}
