// Submissions of the full-text index service: the text gateway through
// which the engine reads each document's text during a submission, the
// submission work unit on the service's one worker thread, the data
// operations, and the transaction hooks that hold submissions in batches
// until the commit.
#include <cstdio>
#include <new>
#include <string>

#include "engine/zrtxengine.h"
#include "zridxstream.h"
#include "zrobjid.h"
#include "zrvdkidx.h"
#include "zrwrkque.h"

namespace {

const int kNotImplemented = -2999;
const int kNoDataStream = -5104;
const int kNoBatch = -4004;
// When CalculateResult gives this back, no unit has stored a code, and the callers turn it into
// ERR_ZR_VDK_NOT_AVAILABLE.
const int kUnitResultUnset = -4103;
const int kGatewayFailed = 254;
// The least a reference value must hold before ZrRef::Load is let loose on it.
const uint32_t kRefBytes = 14;
const uint32_t kMaxPiece = 65535;

// What the engine passes when it opens a gateway session.
struct GatewaySession {
  // Borrowed: it points at the service's gateway state, which has to outlive the session.
  ZrVdkGatewayState* state;
  uint32_t session;
  std::string name;
};

// One document's text being read: the stream (owned), the value index
// and the position in the current value.
struct GatewayStream {
  ZrVerityIndexService* service;
  ZrIndexDataStream* text;
  uint32_t value = 0;
  uint32_t position = 0;
};

// The answer goes to the engine, so running out of memory is told by a code, not an exception; out
// is then null.
int SessionNew(void* userData, ZrTxHandle session, const char* name, void*& out) {
  auto* state = static_cast<ZrVdkGatewayState*>(userData);
  out = new (std::nothrow) GatewaySession{state, session, name != nullptr ? name : ""};
  if (state->service->Debugging())
    state->service->Print(std::string("VdkGateWay::SessionNew ") + (out != nullptr ? "ok" : "failed"));
  return out != nullptr ? 0 : kGatewayFailed;
}

int SessionFree(void* gatewaySession) {
  auto* session = static_cast<GatewaySession*>(gatewaySession);
  if (session == nullptr) return 0;
  if (session->state->service->Debugging()) session->state->service->Print("VdkGateway::SessionFree");
  delete session;
  return 0;
}

// Ignores the document key and hands out the pairs of the current submission in turn. This relies
// on the engine opening streams in the order of the keys that RunSubmission built from the same
// list. Outside a submission, or once the pairs are used up, it fails.
int StreamNew(void* gatewaySession, const char*, void*& out) {
  out = nullptr;
  auto* session = static_cast<GatewaySession*>(gatewaySession);
  ZrVdkGatewayState* state = session != nullptr ? session->state : nullptr;
  int answer = kGatewayFailed;
  if (state != nullptr && state->current != nullptr && state->next < state->current->size()) {
    ZrVdkPending& pair = (*state->current)[state->next++];
    auto* stream = new (std::nothrow) GatewayStream{state->service, pair.text};
    // Ownership moves only once the stream exists. If allocation fails, the text stays in the pair
    // and ZrVdkFreePending releases it; if the pair kept it after success, it would be deleted
    // twice.
    if (stream != nullptr) {
      pair.text = nullptr;  // the gateway stream frees it
      out = stream;
      answer = 0;
    }
  }
  if (state != nullptr && state->service->Debugging())
    state->service->Print("VdkGateway::StreamNew() -> " + std::to_string(answer));
  return answer;
}

int StreamFree(void* handle) {
  auto* stream = static_cast<GatewayStream*>(handle);
  if (stream == nullptr) return 0;
  if (stream->service->Debugging()) stream->service->Print("VdkGateway::StreamFree");
  // The text taken over in StreamNew ends here, and with it the bytes that earlier pieces point
  // to.
  delete stream->text;
  delete stream;
  return 0;
}

// Gives the next piece of the document, going on from the value and position kept in the stream.
// Values of 70000 and 10 bytes come as pieces of 65535, 4465 and 10 bytes, then the end mark. The
// bytes are not copied: a piece points into the stream's data.
int StreamRead(void* handle, ZrTxPiece& piece) {
  auto* stream = static_cast<GatewayStream*>(handle);
  piece = ZrTxPiece();
  if (stream == nullptr) return kGatewayFailed;
  ZrVerityIndexService* service = stream->service;
  // Counted before anything is read, so even an empty text leaves a trace; RunSubmission takes a
  // count of 0 after an insert as a failure.
  service->CountGatewayRead();
  const uint32_t count = stream->text != nullptr ? stream->text->GetCount() : 0;
  while (stream->value < count) {
    void* data = nullptr;
    uint32_t length = 0;
    // An unreadable value is treated as empty and passed over, and the document goes on with the
    // next one.
    if (stream->text->Get(data, length, stream->value) != 0 || data == nullptr) length = 0;
    if (stream->position < length) {
      uint32_t n = length - stream->position;
      if (n > kMaxPiece) n = kMaxPiece;
      piece.bytes = static_cast<const char*>(data) + stream->position;
      piece.length = n;
      stream->position += n;
      if (service->Debugging())
        service->Print("VdkGateway::StreamRead '" + std::string(piece.bytes, n) + "': " + std::to_string(n));
      return 0;
    }
    ++stream->value;
    // The position belongs to one value; if it were kept, the start of the next value would be
    // lost.
    stream->position = 0;
  }
  // The value index stays at the count, so further reads answer the end again.
  piece.end = true;
  if (service->Debugging()) service->Print("VdkGateway::StreamRead 'EOS'");
  return 0;
}

// The work unit of one submission.
class SubmissionUnit : public ZrWorkUnit {
 public:
  // Takes the pairs by swapping with its own empty list: the caller's list is empty afterwards and
  // the unit owns the streams.
  SubmissionUnit(ZrVerityIndexService* service, uint32_t collection, ZrVdkPendingList& pairs, bool insert)
      : service_(service), collection_(collection), insert_(insert) {
    pairs_.swap(pairs);
  }
  // Frees what is left, which also covers a unit that the queue refused and that never ran.
  ~SubmissionUnit() override { ZrVdkFreePending(pairs_); }
  void Execute(ZrWorkQueue*) override {
    const int code = service_->RunSubmission(collection_, pairs_, insert_);
    Finish(code);
  }
  // A unit dropped without running still delivers a code to whoever collects the result.
  void Discard(ZrWorkQueue*) override { Finish(ERR_ZR_VDK_NOT_AVAILABLE); }

 private:
  void Finish(int code) {
    // The slot is copied out first because the object is gone after the delete. The code is set
    // last, so the pairs are already released when the submitter learns the result, and nothing of
    // the unit is touched afterwards.
    ZrResult* slot = result;
    delete this;
    ZrConcurrencyHelper::SetResult(slot, code);
  }
  ZrVerityIndexService* service_;
  uint32_t collection_;
  bool insert_;
  ZrVdkPendingList pairs_;
};

}  // namespace

// Either pointer may be null, as the text is once a gateway stream has taken it. The list is
// emptied, so a second call, such as the unit's destructor after RunSubmission, does nothing.
void ZrVdkFreePending(ZrVdkPendingList& list) {
  for (ZrVdkPending& pair : list) {
    delete pair.text;
    delete pair.ref;
  }
  list.clear();
}

// Builds the key under which the engine knows a document, for instance "1-25,7". Query reads it
// back through ZrVdkParseKey, so the two formats must change together.
std::string ZrVdkDocumentKey(const ZrRef& ref) {
  // The longest key for a 16-bit, a 32-bit and a 16-bit number takes 5+1+10+1+5 characters and the
  // zero, 23 bytes.
  char key[30];
  std::snprintf(key, sizeof key, "%lu-%lu,%lu", static_cast<unsigned long>(ref.id.high),
                static_cast<unsigned long>(ref.id.low), static_cast<unsigned long>(ref.classId.number));
  return key;
}

void ZrVerityIndexService::CountGatewayRead() { ++gateway_.reads; }

int ZrVerityIndexService::DefineGatewayOn(uint32_t session) {
  // Defined once per service. The flag is set only on success, so a failed attempt can be
  // repeated.
  if (gateway_.defined) return -1;
  ZrTxGateway gateway;
  // The engine hands this address back to SessionNew, and the streams find the current submission
  // through it.
  gateway.userData = &gateway_;
  gateway.name = "ZARN";
  gateway.sessionNew = &SessionNew;
  gateway.sessionFree = &SessionFree;
  gateway.streamNew = &StreamNew;
  gateway.streamFree = &StreamFree;
  gateway.streamRead = &StreamRead;
  const int result = engine_->DefineGateway(session, gateway);
  if (result == 0) gateway_.defined = true;
  if (debug_) {
    Print(std::string("VdkGateWay::DefineGateway ") + (result == 0 ? "ok" : "failed"));
    Print("Verity: Debugging enabled");
  }
  return result;
}

// The document key of a pair from its reference stream's first value;
// false when there is no such value.
static bool PendingKey(const ZrVdkPending& pair, std::string& key) {
  void* data = nullptr;
  uint32_t length = 0;
  if (pair.ref == nullptr || pair.ref->Get(data, length, 0) != 0 || data == nullptr || length < kRefBytes)
    return false;
  ZrRef ref;
  ZrRef::Load(&ref, data, 0, 1);
  key = ZrVdkDocumentKey(ref);
  return true;
}

int ZrVerityIndexService::RunSubmission(uint32_t collection, ZrVdkPendingList& pairs, bool insert) {
  if (pairs.empty()) return 0;
  std::vector<std::string> keys;
  keys.reserve(pairs.size());
  for (const ZrVdkPending& pair : pairs) {
    std::string key;
    if (!PendingKey(pair, key)) {
      ZrVdkFreePending(pairs);
      return kNoDataStream;
    }
    keys.push_back(key);
  }
  gateway_.current = &pairs;
  gateway_.next = 0;
  gateway_.reads = 0;
  int result = engine_->Submit(collection, insert ? ZR_TX_SUBMIT_INSERT : ZR_TX_SUBMIT_DELETE, keys);
  gateway_.current = nullptr;
  if (result == 0 && insert && gateway_.reads == 0) result = ERR_ZR_VDK_INCOMPLETE;
  if (result == 0) {
    sinceSqueeze_ += static_cast<uint32_t>(keys.size());
    if (maxSqueeze_ != 0 && sinceSqueeze_.load() >= maxSqueeze_) {
      result = Squeeze(collection);
      sinceSqueeze_ = 0;
    }
  }
  ZrVdkFreePending(pairs);
  return result;
}

int ZrVerityIndexService::Queue(ZrIndexSpec* spec, ZrIndexDataStream* text, ZrIndexDataStream* ref, bool insert,
                                const char* operation) {
  if (text == nullptr || ref == nullptr) return Map(operation, kNoDataStream);
  int result = 0;
  ZrVerityIndexSpec* own = Check(spec, result);
  if (own == nullptr) return Map(operation, result);
  ZrVdkPending pair{text->Copy(), ref->Copy()};
  if (pair.text == nullptr || pair.ref == nullptr) {
    delete pair.text;
    delete pair.ref;
    return Map(operation, -2030);
  }
  if (inTransaction_) {
    ZrVdkBatch* batch = own->FindBatch(nullptr);
    if (batch == nullptr) {
      bool listed = false;
      for (ZrTransactionResource* resource : transactions_) listed = listed || resource == nullptr;
      if (listed) batch = new (std::nothrow) ZrVdkBatch;
      if (batch != nullptr) own->batches.push_back(batch);
    }
    if (batch == nullptr) {
      delete pair.text;
      delete pair.ref;
      return Map(operation, kNoBatch);
    }
    // The commit submits the inserts before the deletes: an insert takes
    // the place of the deletes of its document queued before it (it
    // replaces the document anyway), or they would remove it again.
    std::string key;
    if (insert && PendingKey(pair, key)) {
      for (auto it = batch->deletes.begin(); it != batch->deletes.end();) {
        std::string queued;
        if (!PendingKey(*it, queued) || queued != key) {
          ++it;
          continue;
        }
        delete it->text;
        delete it->ref;
        it = batch->deletes.erase(it);
      }
    }
    (insert ? batch->inserts : batch->deletes).push_back(pair);
    return Map(operation, 0);
  }
  ZrVdkPendingList one{pair};
  ZrConcurrencyHelper::CalculateConcurrently();
  auto* unit = new (std::nothrow) SubmissionUnit(this, own->collection, one, insert);
  if (unit == nullptr) {
    ZrVdkFreePending(one);
    ZrConcurrencyHelper::CalculateResult(0);
    return Map(operation, -2030);
  }
  unit->result = ZrConcurrencyHelper::GetResultObject();
  if (queue_->Submit(unit) != 0) {
    delete unit;
    ZrConcurrencyHelper::CalculateResult(0);
    return Map(operation, ERR_ZR_VDK_NOT_AVAILABLE);
  }
  result = ZrConcurrencyHelper::CalculateResult(0);
  if (result == kUnitResultUnset) result = ERR_ZR_VDK_NOT_AVAILABLE;
  return Map(operation, result);
}

int ZrVerityIndexService::InsertData(ZrIndexSpec* spec, ZrIndexDataStream* text, ZrIndexDataStream* ref) {
  return Queue(spec, text, ref, true, "InsertData");
}

int ZrVerityIndexService::DeleteData(ZrIndexSpec* spec, ZrIndexDataStream* text, ZrIndexDataStream* ref) {
  return Queue(spec, text, ref, false, "DeleteData");
}

// Submits a whole list as one unit. The list is emptied once the unit exists; after an earlier
// failure it still belongs to the caller.
int ZrVerityIndexService::SubmitMultiple(ZrIndexSpec* spec, ZrVdkPendingList& pairs, bool insert) {
  const char* operation = insert ? "InsertMultipleData" : "DeleteMultipleData";
  int result = 0;
  ZrVerityIndexSpec* own = Check(spec, result);
  if (own == nullptr) return Map(operation, result);
  if (pairs.empty()) return 0;
  // Inside a calculation of the caller the unit joins that one, and only a calculation opened here
  // may be closed here.
  const bool waits = ZrConcurrencyHelper::IsConcurrent() == 0;
  if (waits) ZrConcurrencyHelper::CalculateConcurrently();
  auto* unit = new (std::nothrow) SubmissionUnit(this, own->collection, pairs, insert);
  if (unit == nullptr) {
    if (waits) ZrConcurrencyHelper::CalculateResult(0);
    return Map(operation, -2030);
  }
  unit->result = ZrConcurrencyHelper::GetResultObject();
  if (queue_->Submit(unit) != 0) {
    delete unit;
    if (waits) ZrConcurrencyHelper::CalculateResult(0);
    return Map(operation, ERR_ZR_VDK_NOT_AVAILABLE);
  }
  if (!waits) return Map(operation, 0);  // the caller's calculation collects the result
  result = ZrConcurrencyHelper::CalculateResult(0);
  if (result == kUnitResultUnset) result = ERR_ZR_VDK_NOT_AVAILABLE;
  return Map(operation, result);
}

// Supports one transaction at a time, and only for the null resource. Each open index gets a
// batch, which Queue then fills instead of submitting.
int ZrVerityIndexService::BeginTransaction(ZrTransactionResource* resource) {
  if (inTransaction_ || resource != nullptr) return Map("BeginTransaction", kNotImplemented);
  for (uint32_t i = 0; i < openIndexes_.GetCount(); ++i) {
    auto* own = dynamic_cast<ZrVerityIndexSpec*>(openIndexes_.At(i));
    // An index that already has a batch for the null resource keeps it.
    if (own == nullptr || own->FindBatch(nullptr) != nullptr) continue;
    auto* batch = new (std::nothrow) ZrVdkBatch;
    if (batch == nullptr) return Map("BeginTransaction", -2030);
    own->batches.push_back(batch);
  }
  transactions_.push_back(nullptr);
  inTransaction_ = true;
  return Map("BeginTransaction", 0);
}

int ZrVerityIndexService::PrepareTransaction(ZrTransactionResource*) {
  Map("PrepareTransaction", kNotImplemented);
  return 0;
}

int ZrVerityIndexService::DeleteTransaction(ZrTransactionResource*) { return 0; }

// Ends the transaction of the null resource (commit and abort alike).
static void EndTransaction(std::vector<ZrTransactionResource*>& list, bool& active) {
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (*it == nullptr) {
      // The erase invalidates the iterator, so the loop has to be left at once.
      list.erase(it);
      break;
    }
  }
  active = false;
}

int ZrVerityIndexService::CommitTransaction(ZrTransactionResource* resource) {
  if (!inTransaction_ || resource != nullptr) return Map("CommitTransaction", kNotImplemented);
  int result = 0;
  // The first failure ends the submissions; the batches of the handles after
  // it are freed unsubmitted, since none may outlive the transaction.
  for (uint32_t i = 0; i < openIndexes_.GetCount(); ++i) {
    auto* own = dynamic_cast<ZrVerityIndexSpec*>(openIndexes_.At(i));
    if (own == nullptr) continue;
    ZrVdkBatch* batch = own->FindBatch(nullptr);
    if (batch == nullptr) {
      if (result == 0 && !own->batches.empty()) result = kNoBatch;
      continue;
    }
    if (result == 0) {
      ZrIndexSpec* spec = own;
      result = SubmitMultiple(spec, batch->inserts, true);
      if (result == 0) result = SubmitMultiple(spec, batch->deletes, false);
    }
    own->DropBatch(nullptr);
  }
  EndTransaction(transactions_, inTransaction_);
  return Map("CommitTransaction", result);
}

// Nothing has reached the engine yet, so dropping the batches is all the undoing needed.
int ZrVerityIndexService::AbortTransaction(ZrTransactionResource* resource) {
  if (!inTransaction_ || resource != nullptr) return Map("AbortTransaction", kNotImplemented);
  for (uint32_t i = 0; i < openIndexes_.GetCount(); ++i) {
    auto* own = dynamic_cast<ZrVerityIndexSpec*>(openIndexes_.At(i));
    if (own != nullptr) own->DropBatch(nullptr);
  }
  EndTransaction(transactions_, inTransaction_);
  return Map("AbortTransaction", 0);
}
