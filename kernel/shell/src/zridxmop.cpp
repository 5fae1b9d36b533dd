// The index-member operations: the index-key data of a reference, the key
// computation of the issuing process, the lock for modifications, the
// rights test of a server, execution on the database shell and the
// registrations.
#include "zridxmop.h"

#include <memory>
#include <new>

#include "zrdbshell.h"
#include "zradmin.h"
#include "zrbase.h"
#include "zrerrcodes.h"
#include "zrindexmp.h"
#include "zrmetatype.h"
#include "zrmgr.h"
#include "zridxstr.h"
#include "zrobjcodes.h"
#include "zrobject.h"
#include "zrobjmgrcodes.h"
#include "zrparset.h"
#include "zrrefer.h"
#include "zrshellcodes.h"
#include "zrshopreg.h"
#include "zrshopserve.h"
#include "zrstring.h"
#include "zrtypemgr.h"

// ---- Index-key data

ZrIndexKeyData::ZrIndexKeyData() : key_(new (std::nothrow) ZrSimpleIndexDataStream(1)) {}

ZrIndexKeyData::~ZrIndexKeyData() { delete key_; }

// Takes ownership of the given key and frees the one held before. The comparison matters when the
// held key is set again: without it the key would be deleted and then kept as a dangling pointer.
// A null key is accepted and leaves the object without one, which GetStreamSize allows for.
void ZrIndexKeyData::SetKey(ZrIndexDataStream* key) {
  if (key_ != key) delete key_;
  key_ = key;
}

// The key travels one way, from the issuing process to the server. ReadFromJob therefore acts only
// with onServer set and WriteToJob only without it; if the two sides disagreed on the flag, the
// stream would get out of step.
int ZrIndexKeyData::ReadFromJob(ZrJobAdapter& job, int onServer) {
  if (onServer == 0) return 0;
  ZrIndexDataStream* stream = nullptr;
  const int result = job.GetDataStream(stream);
  // A failed read or a null stream leaves the present key in place; a stream that did arrive
  // belongs to this object from here on.
  if (result >= 0 && stream != nullptr) SetKey(stream);
  return result;
}

int ZrIndexKeyData::WriteToJob(ZrJobAdapter& job, int onServer) {
  return onServer == 0 ? job.PutDataStream(key_) : 0;
}

// Lends the key without giving it away: the destructor and SetKey still delete it, so a caller
// must not free it or hold it past the next SetKey. Another kind gets a null pointer together with
// the error.
int ZrIndexKeyData::GetData(unsigned short kind, void*& out) {
  if (kind != zrstream::kIndexDataStream) {
    out = nullptr;
    return ERR_ZR_ILLEGAL_CALL;
  }
  out = key_;
  return 0;
}

// Adds up a fixed 6 bytes and, for each component that can be fetched, 4 bytes plus its data. Two
// components of 4 and 10 bytes give 6 + 8 + 14 = 28; no key at all gives 6.
uint32_t ZrIndexKeyData::GetStreamSize() {
  uint32_t size = 6;
  if (key_ == nullptr) return size;
  for (uint32_t i = 0; i < key_->GetCount(); ++i) {
    void* data = nullptr;
    uint32_t length = 0;
    if (key_->Get(data, length, i) == 0) size += 4 + length;
  }
  return size;
}

// ---- Operations

namespace {

using Op = ZrShellIndexMemberBaseOperation;

const ZrStreamDesc kRefCol = ZR_STREAM_DESC(Op, collection_, zrstream::kIndexedCollection | zrstream::kPointer,
                                            "ref_col");
const ZrStreamDesc kMember = ZR_STREAM_DESC(Op, member_, kZrTypeString | zrstream::kPointer, "memberName");
// Describes the same member as kRefCol but with the result kind, so the reply is put into the
// collection that the request was made from.
const ZrStreamDesc kResCol = ZR_STREAM_DESC(Op, collection_,
                                            zrstream::kIndexedCollectionResult | zrstream::kPointer, "res_col");
// A null pointer ends each table. The parameter set is in neither of them: it is used up by the
// key computation in PreCall, and the operation built by Callback has the default one.
const ZrStreamDesc* const kArguments[] = {&kRefCol, &kMember, nullptr};
const ZrStreamDesc* const kResults[] = {&kResCol, nullptr};

// The argument objects behind an operation that Callback builds. The operation has only pointers
// to them, so they must live as long as it uses them.
struct Owned {
  explicit Owned(ZrDatabaseShell* database)
      : collection(database != nullptr ? database->GetBase() : nullptr, nullptr) {}
  _ZrIndexedExecutableCollection collection;
  ZrString member;
  ZrParameterSet parameters;
};

template <typename Operation>
int Callback(unsigned long code, ZrServerAdminShell* server, ZrDatabaseShell* database, ZrJobAdapter& request,
             ZrJobAdapter& reply, ZrShellOperation** slot) {
  // The first lambda makes the argument objects, giving null when memory runs out; the second
  // lists the constructor arguments in the order the constructor takes them. The error behaviour
  // comes from the operation code, as it is in no argument table.
  return zrserve::Serve<Operation>(
      server, database, request, reply, slot,
      [&] { return std::unique_ptr<Owned>(new (std::nothrow) Owned(database)); },
      [&](Owned& owned) {
        return std::make_tuple(zrserve::BehaviourOf(code), &owned.collection,
                               static_cast<const ZrString*>(&owned.member),
                               static_cast<const ZrParameterSet*>(&owned.parameters));
      });
}

// These objects are constructed when the library is loaded, which ties each code to its callback
// before any request is handled.
ZrShellOperationReg indexMember(ZrShellIndexMemberOperation::kCode, Callback<ZrShellIndexMemberOperation>);
ZrShellOperationReg unIndexMember(ZrShellUnIndexMemberOperation::kCode, Callback<ZrShellUnIndexMemberOperation>);

}  // namespace

// Packs the error behaviour into the code as one bit, which BehaviourOf takes out again in
// Callback. With behaviour 0 the plain base code is sent.
unsigned long ZrShellIndexMemberBaseOperation::OpCode() {
  return BaseCode() | (behaviour_ != 0 ? zropcode::kStopOnError : 0);
}

int ZrShellIndexMemberBaseOperation::StreamDescs(const ZrStreamDesc* const*& results,
                                                 const ZrStreamDesc* const*& arguments) {
  results = kResults;
  arguments = kArguments;
  return 0;
}

// Ends the lock that PreCall of the derived class began, whatever the result was. A derived
// PreCall that skipped Begin or an exit that skipped this call would unbalance the shell's lock.
int ZrShellIndexMemberBaseOperation::PostCall(ZrDatabaseShell* shell) {
  modification_.End(shell, OpName());
  return result_;
}

// Rights are tested only inside a server; a local call passes with 0. The database is used without
// a null test, so Execute has to check it first, as both versions do.
int ZrShellIndexMemberBaseOperation::CheckRights(ZrServerAdminShell* server, ZrDatabaseShell* database) {
  if (server == nullptr || server->IsServer() == 0) return 0;
  return database->CheckClassWrite(collection_);
}

// The copy shares the collection, member and parameters by pointer, so these must outlive both
// operations. Versions other than 0 get null, as does a failed allocation.
ZrShellOperation* ZrShellIndexMemberOperation::Clone(unsigned short version) {
  return version == 0 ? new (std::nothrow) ZrShellIndexMemberOperation(behaviour_, collection_, member_, parameters_)
                      : nullptr;
}

int ZrShellIndexMemberOperation::ExtractKey(ZrDatabaseShell*, ZrObject* object, ZrIndexKeyData& data) {
  // The persistent class of the object, by its description or its class
  // number; its bucket through the base's registry computes the key.
  ZrMetaType* type = object->GetMetaType();
  ZrMetaPersClass* cls = type != nullptr ? type->Cast2ZrMetaPersClass() : nullptr;
  ZrClassId id = cls != nullptr ? cls->GetDatabaseClassId() : object->GetClassId();
  // An object with a type description that is not a persistent class is refused, while one with no
  // description at all may still pass on its class number. Number 0 means there is no class to
  // look up.
  if ((type != nullptr && cls == nullptr) || id.number == 0 || member_ == nullptr) return ERR_ZR_INTERNAL;
  ZrBase* base = object->GetBase();
  ZrAdmin* admin = base != nullptr ? base->GetAdmin() : nullptr;
  ZrMgr* mgr = admin != nullptr ? admin->GetZrMgr() : nullptr;
  ZrBucket* bucket = nullptr;
  // A break anywhere in the chain from object to base, admin, manager and bucket ends here with
  // one and the same error, before a key is made.
  if (mgr == nullptr || mgr->GetBucket(id, bucket, 1) != 0 || bucket == nullptr) return ERR_ZR_INTERNAL;
  ZrIndexDataStream* key = nullptr;
  const int result = ZrIndexCompoundMP::ExtractParameter(bucket, *member_, parameters_, key, object);
  // The key is handed over even when the extraction reports an error, so that data owns whatever
  // was allocated.
  if (key != nullptr) data.SetKey(key);
  return result;
}

// Gives every usable element its key data and error code and sums the codes up: 0 when all went
// well, WRN_ZR_APPLY for a failure that is tolerated and ERR_ZR_APPLY for an error under
// ZrStopOnError. Running out of memory ends it at once, leaving the later elements untouched.
int ZrShellIndexMemberOperation::ComputeKeys(ZrDatabaseShell* shell) {
  if (collection_ == nullptr) return ERR_ZR_INVALID_PARAMETER;
  // 1.
  collection_->ClearIndex();
  collection_->SetExpectedSize(collection_->GetCount());
  int result = 0;
  for (uint32_t i = 0; i < collection_->GetCount(); ++i) {
    _ZrExecutableReference* element = collection_->ExecElement(i);
    // Elements that already failed or were skipped by a hook get no key, do not enter the index
    // and keep the codes they have.
    if (element->GetPreErrCode() < 0 || element->GetPreErrCode() == WRN_ZR_HOOK_SKIP) continue;
    ZrObject* object = element->GetHolder() != nullptr ? element->GetHolder()->GetZrObjectPtr() : nullptr;
    int code = ERR_ZR_OBJECT_POINTER_NEEDED;
    if (object != nullptr) {
      // 2.
      auto* data = new (std::nothrow) ZrIndexKeyData;
      if (data == nullptr) return ERR_ZR_OUT_OF_MEMORY;
      // Attached before the reference is looked at, so an element with a bad or repeated reference
      // also has key data, holding the initial key of the constructor.
      element->SetData(data);
      ZrRef ref;
      int* recorded = nullptr;
      if (element->GetHolder()->GetZrRef(ref) != 0) {
        code = ERR_ZR_INVALID_PARAMETER;
      } else if (collection_->IndexInsert(ref, element, &recorded) == 1) {
        // IndexInsert answering 1 means the reference is new. Its key is computed once and the
        // code kept in the index entry; for elements A, B, A the third one enters the other branch
        // and takes over the code of the first.
        code = ExtractKey(shell, object, *data);
        if (recorded != nullptr) *recorded = code;
      } else {
        code = recorded != nullptr ? *recorded : ERR_ZR_INTERNAL;
      }
    }
    element->SetErrCode(code);
    if (code == 0 || code == WRN_ZR_HOOK_SKIP || result == ERR_ZR_APPLY) continue;
    // The loop goes on after an error so that each element gets its own code, and ERR_ZR_APPLY,
    // once set, is not lowered to a warning. Codes 0, -5, 0 give ERR_ZR_APPLY under ZrStopOnError
    // and WRN_ZR_APPLY otherwise; a positive code gives the warning in both cases.
    result = code < 0 && behaviour_ == ZrStopOnError ? ERR_ZR_APPLY : WRN_ZR_APPLY;
  }
  return result;
}

int ZrShellIndexMemberOperation::PreCall(ZrDatabaseShell* shell) {
  // The keys are computed before the lock is begun, which keeps that work out of the locked
  // stretch. The lock is begun even if the computation failed, because PostCall ends it without
  // asking for the outcome of PreCall.
  const int computed = ComputeKeys(shell);
  modification_.Begin(shell, collection_, "IndexMember");
  return computed;
}

int ZrShellIndexMemberOperation::Execute(ZrServerAdminShell* server, ZrDatabaseShell* database) {
  if (database == nullptr || collection_ == nullptr || member_ == nullptr) return ERR_ZR_INVALID_PARAMETER;
  const int rights = CheckRights(server, database);
  // Only negative answers refuse the call; a positive one counts as permission.
  if (rights < 0) return rights;
  return database->IndexMember(collection_, behaviour_, member_);
}

ZrShellOperation* ZrShellUnIndexMemberOperation::Clone(unsigned short version) {
  return version == 0
             ? new (std::nothrow) ZrShellUnIndexMemberOperation(behaviour_, collection_, member_, parameters_)
             : nullptr;
}

int ZrShellUnIndexMemberOperation::PreCall(ZrDatabaseShell* shell) {
  // No keys are computed here. The collection is changed by ReIndex only after the lock has been
  // begun, and a null collection is left for Execute to report.
  modification_.Begin(shell, collection_, "UnIndexMember");
  if (collection_ != nullptr) collection_->ReIndex(0);
  return 0;
}

int ZrShellUnIndexMemberOperation::Execute(ZrServerAdminShell* server, ZrDatabaseShell* database) {
  if (database == nullptr || collection_ == nullptr || member_ == nullptr) return ERR_ZR_INVALID_PARAMETER;
  const int rights = CheckRights(server, database);
  if (rights < 0) return rights;
  return database->UnIndexMember(collection_, behaviour_, member_);
}
