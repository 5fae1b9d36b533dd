// The client's transactions on the server: registering and deregistering
// them in the client's transaction list, the transaction requests 0x1010 to
// 0x1015 and the bucket batches 0x4014 and 0x4018, which store and delete
// many objects in one of these transactions.
#include <cstdio>
#include <memory>

#include "zradmin.h"
#include "zraccdir.h"
#include "zrbase.h"
#include "zrbucketbatch.h"
#include "zrbuckl.h"
#include "zrchecker.h"
#include "zrclassdict.h"
#include "zrclient.h"
#include "zrclienttxlist.h"
#include "zrcommerrcodes.h"
#include "zrcommjob.h"
#include "zrcommserver.h"
#include "zrcomreg.h"
#include "zrdbmgr.h"
#include "zrerror.h"
#include "zrmainserver.h"
#include "zrmemberpath.h"
#include "zrroot.h"
#include "zrservbracket.h"
#include "zrstatistics.h"
#include "zrsyslog.h"
#include "zrtransaction.h"
#include "zrtrares.h"
#include "zrwatch.h"
#include "zrtypemgr.h"
#include "zrconsole.h"
#include "zrcomregmgr.h"
#include "zrcrits.h"
#include "zrzarncomjob.h"
#include "zrtxnrequests.h"
#include <vector>

namespace {

const int kNoTransaction = -4004;   // "An associated transaction resource could not be found."
const int kSecondRepair = -4015;    // "Multiple repair sessions within the same database are not allowed."
const int kIllegalCall = -2998;     // "An internal error (illegal function call) occurred."
const int kObjectDeleted = -2017;   // "An attempt was made to access an object that has been deleted ..."
const int kStopped = -2000;         // the server service stopped
const int kNoDatabase = -2008;      // no current database
const int kEndOfResources = -502;   // the walk of a base's resources ended
// The model that the server gives the transactions it makes for a client.
const uint32_t kClientModel = 0x80000030;

// The codec gets only an address and a type code, so the code passed must match T; the compiler
// cannot check the pair. Callers in this file take 0 alone as a successful read.
template <typename T>
int Get(ZrZarnComJob* codec, T& value, char type) {
  return codec->GetData(&value, type, 1);
}
template <typename T>
int Put(ZrZarnComJob* codec, const T& value, char type) {
  return codec->PutData(&value, type, 1);
}

// A transaction that the server made for a client: the client's own
// handle of it and the client's transaction flags.
class ZrClientServerTransaction : public ZrTransaction {
 public:
  ZrClientServerTransaction(const ZrClient* client, ZrTransactionModelSpec* model, uint32_t handle, uint32_t flags)
      : ZrTransaction(client, model), handle_(handle), clientFlags_(flags) {
    // Of the client's flags, the repair bit alone is merged into the kernel's transaction flags.
    // RepairSessionRuns finds a running repair session through GetFlags, so without this merge it
    // could miss one made here.
    if ((flags & kRepair) != 0) SetFlags(GetFlags() | kRepair);
  }
  uint32_t Handle() const { return handle_; }
  uint32_t ClientFlags() const { return clientFlags_; }

 private:
  uint32_t handle_;
  uint32_t clientFlags_;
};

// "Consistent[%ld] " and the like for a count above 0.
void TraceCount(size_t count, const char* format, smp_io* out) {
  // A null stream means that tracing is off, so callers can pass the result of Trace straight in.
  if (count == 0 || out == nullptr) return;
  char line[48];
  std::snprintf(line, sizeof line, format, static_cast<long>(count));
  *out << line;
}

// Whether a resource of the base is a repair session's.
int RepairSessionRuns(ZrBase* base) {
  CSChecker section("ZrClient::RegisterTransaction", 24, base);
  for (int index = 0;; ++index) {
    ZrTransactionResource* resource = nullptr;
    // The base answers past its last resource with a code of its own.
    if (index >= base->GetNumTransactionResources()) return 0;
    const int found = base->GetTransactionResource(resource, index);
    // This code is negative too, so it must be tested before the general error check below;
    // otherwise a normal end of the walk would be returned as a failure.
    if (found == kEndOfResources) return 0;
    if (found < 0) return found;
    if (resource == nullptr) continue;
    ZrTransaction* owner = resource->GetTransaction();
    // Either mark is enough: the low bit of the resource's model flags, or the repair flag of the
    // owning transaction. A resource may have no owner, hence the null test before its flags are
    // read.
    if ((resource->GetModelFlags() & 0x1) != 0 || (owner != nullptr && (owner->GetFlags() & ZrTransaction::kRepair) != 0))
      return kSecondRepair;
  }
}

// The default access pattern of the base's dictionary, 0 when it names
// none or the dictionary has no access patterns.
uint16_t DefaultAccessPattern(ZrBase* base) {
  ZrClassDict* dictionary = base->GetDictionary();
  auto* source =
      dictionary != nullptr ? static_cast<ZrAccessPatternStepSource*>(dictionary->GetAccessPatternDir()) : nullptr;
  auto* directory = dynamic_cast<_ZrAccessPatternDir*>(source);
  return directory != nullptr ? directory->GetDefaultPattern() : 0;
}

}  // namespace

ZrBatchEntryService::~ZrBatchEntryService() = default;

// Finds the batch service of a registered object, or null. Only buckets qualify: either the object
// implements the service itself, or it is a local bucket whose server part does. A local bucket
// without a server part also ends as null, because dynamic_cast passes null through. BucketBatch
// turns null into ZR_COMM_NO_SERVICE.
ZrBatchEntryService* ZrBatchServiceOf(ZrComReg* object) {
  if (object == nullptr || object->GetKind() != ZR_COMREG_BUCKET) return nullptr;
  if (auto* own = dynamic_cast<ZrBatchEntryService*>(object)) return own;
  auto* local = dynamic_cast<ZrLocalBucket*>(object);
  return local != nullptr ? dynamic_cast<ZrBatchEntryService*>(local->GetServBucket()) : nullptr;
}

ZrBase* ZrClient::CurrentBase() const { return entry_ != nullptr ? entry_->base : nullptr; }

// Returns the handle that the client chose at registration, not the id issued by the transaction
// list. The result is 0 for null, for a transaction of another class and for one that belongs to
// another client.
uint32_t ZrClient::ClientTransactionId(const ZrTransaction* transaction) {
  auto* registered = dynamic_cast<const ZrClientServerTransaction*>(transaction);
  return registered != nullptr && registered->GetClient() == this ? registered->Handle() : 0;
}

ZrEventClient* ZrClient::OwnerOf(const ZrTransaction* transaction) {
  const ZrClient* client = transaction != nullptr ? transaction->GetClient() : nullptr;
  return const_cast<ZrClient*>(client);
}

// The comparison is strict: Trace(2) yields the console from verbosity 3 on. Callers must test the
// result for null before writing.
smp_io* ZrClient::Trace(int above) const {
  if (mainServer_ == nullptr || mainServer_->GetVerbose() <= above) return nullptr;
  return mainServer_->Console();
}

// ---- Registering and deregistering

int ZrClient::RegisterTransaction(ZrTransactionModelSpec* model, uint32_t handle, uint32_t flags, ZrBase* base,
                                  ZrTransaction*& transaction, uint32_t& id) {
  transaction = nullptr;
  id = 0;
  if (base == nullptr) return kNoDatabase;
  // Step 1. The caller keeps the base: its request holds the client's entry
  // as a use, which a close waits for. The base's lock is taken without the
  // table's: a request that holds the base's lock may take the table's (to
  // open a dictionary of a master on demand), and a writer that waits for
  // the base's lock lets no new reader in before it.
  int result = 0;
  {
    MTXChecker guard("ZrClient::RegisterTransaction", 0, base);
    // Step 2.
    if ((flags & 0x1) != 0) result = RepairSessionRuns(base);
    // Step 3.
    if (result >= 0) {
      auto* made = new (std::nothrow) ZrClientServerTransaction(this, model, handle, flags);
      if (made == nullptr) result = ERR_ZR_OUT_OF_MEMORY;
      if (result >= 0) result = made->RegisterResource(base, nullptr, nullptr);
      if (result >= 0) {
        if (ZrTransactionResource* resource = made->GetResource(base)) {
          resource->ChangeModelBits(kClientModel, true);
          if (base->IsDictionary() == 0) {
            if (const uint16_t pattern = DefaultAccessPattern(base)) resource->SetActiveAccessPatternId(pattern);
            resource->SetOpenAccessMode(openMode_);
          }
        }
        result = transactions_->Insert(made, id);
        if (result >= 0) {
          if (ZrTransactionResource* resource = made->GetResource(base)) resource->SetServerTransactionId(id);
          transaction = made;
        }
      }
      if (result < 0) {
        delete made;
        id = 0;
      }
    }
  }
  return result;
}

int ZrClient::DeRegisterTransaction(uint32_t id, ZrTransaction* transaction, uint32_t& freed) {
  // Step 1.
  if (transactions_->Release(id, 0) != 0) return 1;
  // Step 2. The entry is held as a use, which a close of another worker
  // waits for (and which waits for a close under way), and the base's lock
  // is taken without the table's, as the registration takes it.
  EntryUse use(*this);
  int result = 1;
  if (transactions_->Release(id, 1) == 0) {
    ZrBase* base = use.Base();
    {
      ZrMadeCurrent current(transaction);
      if (transaction->GetLevel() > 0) {
        ZrAutoSync own(transaction);
        while (transaction->GetLevel() > 0)
          if (transaction->Abort() < 0) break;
      }
      MTXChecker guard("ZrClient::DeRegisterTransaction", 0, base);
      if (base != nullptr && base->GetZrCRMgr() != nullptr) freed += ZrFreeBucketCursors(base, transaction);
    }
    result = 0;
    if (base != nullptr) {
      // The object locks come off with the resource before the bucket
      // counts that stand for them.
      result = transaction->DeregisterResource(base);
      ZrMadeCurrent current(transaction);
      ZrCleanLockWatch(base, transaction);
    }
    delete transaction;
  }
  // Step 3.
  use.Release();
  return result;
}

// Appends up to two stamps, the start stamp first. Nothing in the reply marks which of them are
// present, so the reader has to know it from the model it sent. Without a model, a database with
// an admin or a client of at least 0x953, nothing is written and 0 is returned, which lets the
// reply go out shorter.
int ZrClient::SendTransactionStamps(ZrTransactionModelSpec* model, ZrZarnComJob* reply, ZrBase* base) {
  if (model == nullptr || clientVersion_ < 0x953 || base == nullptr || base->GetAdmin() == nullptr) return 0;
  int result = 0;
  if (model->IsStartStampRetrievalEnabled() != 0) {
    MTXChecker guard("ZrClient::SendTransactionStamps", 0, base);
    const ZrInt64 stamp = base->GetAdmin()->GetTransactionStartStamp();
    result = Put(reply, stamp, kZrTypeInt64);
  }
  if (result == 0 && model->IsTimeStampRetrievalInMSEnabled() != 0) {
    const ZrInt64 stamp = base->GetAdmin()->GetTransactionTimeStamp();
    result = Put(reply, stamp, kZrTypeInt64);
  }
  return result;
}

// ---- The transaction requests

int ZrClient::RegisterTransactionRequest(ZrZarnComJob*& job, int& ret) {
  // Step 1: a failing read of these values does not stop the request.
  ZrRegisterTxnRead body;
  ZrGetRegisterTxnRequest(job, clientVersion_, body);
  const uint32_t handle = body.handle, flags = body.flags;
  std::unique_ptr<ZrTransactionModelSpec> model;
  if (body.hasModel) {
    const bool withLock = (body.modelFlags & ZR_MODEL_HAS_LOCK) != 0;
    const bool withWatch = (body.modelFlags & ZR_MODEL_HAS_WATCH) != 0;
    ZrLockSpec lock(body.lockMode, static_cast<ZrDepthMode>(0));
    ZrWatchSpec watch(body.watchMode, static_cast<ZrDepthMode>(0));
    model.reset(new (std::nothrow) ZrODMG_ModellSpec(body.modelFlags & ~(ZR_MODEL_HAS_LOCK | ZR_MODEL_HAS_WATCH),
                                                     withLock ? &lock : nullptr, withWatch ? &watch : nullptr));
  }
  // Step 2. The base is read, registered in and its stamps written while
  // the request holds the client's entry as a use: another worker's close
  // of the client's database, which takes the base away, waits for it.
  comm_->FreeJob(job);
  EntryUse use(*this);
  ZrBase* base = use.Base();
  ZrTransaction* transaction = nullptr;
  uint32_t id = 0;
  ret = RegisterTransaction(model.get(), handle, flags, base, transaction, id);
  if (smp_io* out = Trace(9)) {
    char line[32];
    std::snprintf(line, sizeof line, "[%lu] ", static_cast<unsigned long>(id));
    *out << line;
  }
  // Step 3.
  ZrZarnComJob* reply = nullptr;
  int result = comm_->NewJob(reply, nullptr, 0, 0);
  if (result == 0) result = Put(reply, id, kZrTypeDWord);
  if (result == 0 && clientVersion_ >= 0x900) {
    const ZrLastChange stamp = ZrLastChangeOf(base);
    result = Put(reply, stamp.time, kZrTypeDateTime);
    if (result == 0) result = Put(reply, stamp.logNumber, kZrTypeDWord);
  }
  if (result == 0 && model != nullptr) result = SendTransactionStamps(model.get(), reply, base);
  use.Release();
  if (result != 0) {
    if (reply != nullptr) comm_->FreeJob(reply);
    return result;
  }
  return comm_->SendReply(reply, static_cast<int16_t>(ret));
}

int ZrClient::BeginTransaction(ZrZarnComJob*& job, ZrTransaction* transaction, int& ret) {
  comm_->FreeJob(job);
  // The entry is read under the table's lock, under which another worker's
  // close deletes it: a Begin that arrives during the close finds no
  // transaction and must not read the entry the close takes away. A Begin
  // with a transaction keeps the base open: a close leaves the database
  // open while a request uses one of its transactions.
  table_->Lock();
  AwaitEntryClosed();
  ZrBase* base = CurrentBase();
  table_->Unlock();
  if (base == nullptr) ret = kNoDatabase;
  else if (transaction == nullptr) ret = kNoTransaction;
  else if (base->IsDictionary() != 0) ret = kIllegalCall;
  else ret = transaction->Begin();
  return ReplyEmpty(ret);
}

int ZrClient::CommitTransaction(ZrZarnComJob*& job, ZrTransaction* transaction, int& ret) {
  // Step 1.
  int read = 0;
  if (transaction != nullptr && clientVersion_ >= 0x950) {
    std::vector<ZrObjId> ids;
    read = ZrGetObjectIds(job, ids);
    TraceCount(ids.size(), "Consistent[%ld] ", Trace(2));
    ZrBase* base = CurrentBase();
    ZrTransactionResource* resource = base != nullptr ? transaction->GetResource(base) : nullptr;
    for (const ZrObjId& id : ids) {
      if (resource != nullptr && read == 0) resource->nts_AddReadConsistentObject(ZrRef(id, 0, ZrClassId()));
      if (smp_io* out = Trace(6)) {
        char line[48];
        std::snprintf(line, sizeof line, "%lu:%lu ", static_cast<unsigned long>(id.high),
                      static_cast<unsigned long>(id.low));
        *out << line;
      }
    }
  }
  // Step 2. A body that cannot be read commits nothing: the read error is
  // answered and the level is rolled back, as a commit that fails ends it
  // (the client drops its level on any failed commit).
  comm_->FreeJob(job);
  if (read != 0) {
    ret = read;
    if (transaction->Abort() >= 0) Statistics()->IncAborts();
  } else if (transaction != nullptr) {
    ret = transaction->Commit();
    if (ret >= 0) Statistics()->IncCommits();
  } else {
    ret = kNoTransaction;
  }
  // Step 3.
  ZrZarnComJob* reply = nullptr;
  int result = comm_->NewJob(reply, nullptr, 0, 0);
  if (result != 0) return result;
  if (read == 0 && clientVersion_ >= 0x950) result = ZrPutErrorDetailsBlock(reply);
  if (result != 0) {
    comm_->FreeJob(reply);
    return result;
  }
  return comm_->SendReply(reply, static_cast<int16_t>(ret));
}

int ZrClient::AbortTransaction(ZrZarnComJob*& job, ZrTransaction* transaction, int& ret) {
  comm_->FreeJob(job);
  if (transaction != nullptr) {
    ret = transaction->Abort();
    if (ret >= 0) Statistics()->IncAborts();
  } else {
    ret = kNoTransaction;
  }
  return ReplyEmpty(ret);
}

int ZrClient::PrepareTransaction(ZrZarnComJob*& job, ZrTransaction* transaction, int& ret) {
  comm_->FreeJob(job);
  ret = transaction != nullptr ? transaction->Prepare() : kNoTransaction;
  ReplyEmpty(ret);
  return 0;
}

int ZrClient::DeregisterTransactionRequest(ZrZarnComJob*& job, ZrTransaction*& transaction, int& ret) {
  const uint32_t id = job->GetJob()->transId;
  comm_->FreeJob(job);
  ret = 0;
  // The registration's use goes once; a second Deregister of the same id
  // finds no transaction, and its request gives its own use back.
  if (transaction != nullptr && transactions_->ReleaseRegistration(id) >= 0) {
    // Then the request's own use.
    uint32_t freed = 0;
    ret = DeRegisterTransaction(id, transaction, freed);
    if (ret == 1) ret = 0;
    if (smp_io* out = Trace(2)) {
      if (freed > 0) {
        char line[64];
        ZrFreedCursorsText(line, sizeof line, freed);
        *out << line;
      }
    }
    transaction = nullptr;
  } else {
    ret = kNoTransaction;
  }
  return ReplyEmpty(ret);
}

// ---- Bucket batches

int ZrClient::BucketBatch(uint16_t op, ZrZarnComJob*& job, ZrTransaction* transaction, int& ret) {
  // Step 1.
  ret = 0;
  int result = 0;  // the codec's
  ZrRef last;
  // Read under the table's lock, as the Begin reads it: a batch without a
  // transaction may arrive while another worker closes the database.
  table_->Lock();
  AwaitEntryClosed();
  ZrBase* base = CurrentBase();
  table_->Unlock();
  if (base == nullptr) {
    ret = kNoDatabase;
  } else if (transaction == nullptr) {
    ret = kNoTransaction;
  } else {
    const bool collection = op == 0x4018;
    MTXChecker guard(collection ? "ZrClient::Transmit" : "ZrClient::CStore", 1, base);
    ZrTransactionResource* resource = transaction->GetResource(base);
    // Step 2.
    ZrServBracket bracket(transaction, resource, base->GetAdmin());
    ZrServBracket::Kind kind = ZrServBracket::kDirect;
    if (transaction->GetLevel() > 0) {
      if (clientVersion_ > 63 && (resource == nullptr || (resource->GetModelFlags() & 0x10) == 0))
        kind = ZrServBracket::kNested;
    } else {
      kind = ZrServBracket::kInternal;
    }
    int error = resource != nullptr ? bracket.Begin(kind) : kNoTransaction;
    // Step 3.
    auto entries = [&](bool stores, const char* label) {
      uint32_t count = 0;
      result = Get(job, count, kZrTypeDWord);
      if (result == 0) result = job->CheckCount(count, 4);
      if (result != 0) return;
      if (label != nullptr && count != 0) {
        if (smp_io* out = Trace(2)) {
          char line[32];
          std::snprintf(line, sizeof line, label, static_cast<long>(count));
          *out << line;
        }
      }
      for (uint32_t i = 0; i < count && result == 0 && error == 0 && ret == 0; ++i) {
        uint32_t number = 0;
        result = Get(job, number, kZrTypeDWord);
        if (result != 0) break;
        // The bucket stays while it takes its entry: its deletion waits.
        ZrComRegTable::Use use;
        const int found = comm_->UseRegistration(number, use);
        ZrBatchEntryService* service = found == 0 ? ZrBatchServiceOf(use.Object()) : nullptr;
        if (service == nullptr) {
          ret = ZR_COMM_NO_SERVICE;
          break;
        }
        int code = 0;
        result = stores ? service->StoreEntry(resource, job, &last, &code) : service->DeleteEntry(resource, job, &code);
        if (code == 2017) code = kObjectDeleted;
        if (code < 0) error = code;
        if (result == 0 && ZARN_Service_hasStopped() != 0) error = kStopped;
      }
    };
    if (error == 0) {
      if (collection) {
        entries(false, "Delete[%ld] ");
        if (result == 0 && error == 0 && ret == 0) entries(true, "Store[%ld] ");
      } else {
        entries(true, nullptr);
      }
    }
    // Step 4.
    const bool failed = result != 0 || error != 0 || ret != 0;
    const int closed = bracket.End(!failed);
    if (ret == 0) ret = error;
    if (!failed && closed != 0) ret = closed;
  }
  // Step 5.
  comm_->FreeJob(job);
  if (result != 0) return result;
  ZrZarnComJob* reply = nullptr;
  result = comm_->NewJob(reply, nullptr, 0, 0);
  if (result != 0) return result;
  if (op == 0x4014) result = Put(reply, last, kZrTypeRef);
  if (result != 0) {
    comm_->FreeJob(reply);
    return result;
  }
  return comm_->SendReply(reply, static_cast<int16_t>(ret));
}

// ---- Request bodies

int ZrGetRegisterTxnRequest(ZrZarnComJob* codec, uint16_t v, ZrRegisterTxnRead& body) {
  // The layout grows with the client's version: 0x604 sends the handle alone, 0x605 and 0x606 add
  // the flags, and from 0x607 on the model flags follow with up to two words, lock before watch.
  int read = Get(codec, body.handle, kZrTypeDWord);
  if (read == 0 && v > 0x604) read = Get(codec, body.flags, kZrTypeDWord);
  if (read == 0 && v > 0x606) {
    read = Get(codec, body.modelFlags, kZrTypeDWord);
    // The model counts as present only if its flags and each word they announce were read; a later
    // failure withdraws the mark.
    body.hasModel = read == 0;
    if (read == 0 && (body.modelFlags & ZR_MODEL_HAS_LOCK) != 0) read = Get(codec, body.lockMode, kZrTypeWord);
    if (read == 0 && (body.modelFlags & ZR_MODEL_HAS_WATCH) != 0) read = Get(codec, body.watchMode, kZrTypeWord);
    if (read != 0) body.hasModel = false;
  }
  return read;
}

int ZrGetObjectIds(ZrZarnComJob* codec, std::vector<ZrObjId>& ids) {
  uint32_t count = 0;
  int read = Get(codec, count, kZrTypeDWord);
  if (read == 0) read = codec->CheckCount(count, 1);
  for (uint32_t i = 0; read == 0 && i < count; ++i) {
    ZrObjId id;
    read = Get(codec, id, kZrTypeObjId);
    // Ids read before a failure stay in the list, so a caller must check the result to know
    // whether the list is complete.
    if (read == 0) ids.push_back(id);
  }
  return read;
}

int ZrGetReferences(ZrZarnComJob* codec, std::vector<ZrRef>& refs) {
  uint32_t count = 0;
  int read = Get(codec, count, kZrTypeDWord);
  // The count comes from the client and is checked before the loop relies on it, as in
  // ZrGetObjectIds, but with 12 for each reference.
  if (read == 0) read = codec->CheckCount(count, 12);
  for (uint32_t i = 0; read == 0 && i < count; ++i) {
    ZrRef ref;
    read = Get(codec, ref, kZrTypeRef);
    if (read == 0) refs.push_back(ref);
  }
  return read;
}
