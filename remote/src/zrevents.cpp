// Event jobs: the server's synchronous events on the pipe of the request
// being executed (action pending, information), its asynchronous events on
// the connection's asynchronous pipe (notifications, errors, broadcasts),
// and the client's handlers that replay received events.
#include "zrevents.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <new>
#include <set>
#include <string>

#include "zrbase.h"
#include "zrbuf.h"
#include "zrbufcoll.h"
#include "zrcomfactory.h"
#include "zrcommerrcodes.h"
#include "zrcommjob.h"
#include "zrcommserver.h"
#include "zrcond.h"
#include "zrerrcodes.h"
#include "zrexcmgr.h"
#include "zrinform.h"
#include "zrobjnote.h"
#include "zrparset.h"
#include "zrstatistics.h"
#include "zrserver.h"
#include "zrsyslog.h"
#include "zrtracetext.h"
#include "zrtransaction.h"
#include "zrtrares.h"
#include "zrtypemgr.h"
#include "zrzarncomjob.h"

namespace {

constexpr uint16_t kSyncEvent = ZrSK_SYNC_EVENT;
constexpr uint16_t kAsyncEvent = ZrSK_EVENT;

// These hooks are process-wide, not per object. They are atomic so that one thread may replace
// them while others handle events. Readers load a pointer once into a local and test that copy, so
// a hook reset between test and call cannot turn into a null call.
std::atomic<ZrServCons*> traceConsole{nullptr};
std::atomic<int> traceVerbosity{0};
std::atomic<ZrServerExcept::TransactionClient> transactionClient{nullptr};
std::atomic<ZrClientExcept::TransactionOfId> transactionLookup{nullptr};

// Tracing needs verbosity 5 or more. Null stands both for a lower level and for no console, so
// callers test one pointer.
ZrServCons* Trace() { return traceVerbosity.load() > 4 ? traceConsole.load() : nullptr; }

// Traces one event's text in a single write (it begins a line of its own
// inside the request's line).
template <typename... Parts>
void TraceEvent(const Parts&... parts) {
  // The text is put together only when tracing is on, but the caller's arguments are evaluated
  // regardless. Expressions such as client->GetClientName() therefore need a non-null client even
  // with tracing off.
  ZrServCons* trace = Trace();
  if (trace == nullptr) return;
  const std::string text = zrtrace::Text(parts...);
  *trace << text.c_str();
}

ZrEventClient* CurrentClient() {
  ZrProcess* process = ZrGetCurrentProcess();
  return process != nullptr ? dynamic_cast<ZrEventClient*>(process) : nullptr;
}

// Null when no lookup is installed, the transaction is null or the lookup finds no client. Senders
// treat all three alike: there is nobody to notify.
ZrEventClient* ClientOf(const ZrTransaction* transaction) {
  ZrServerExcept::TransactionClient lookup = transactionClient.load();
  return lookup != nullptr && transaction != nullptr ? lookup(transaction) : nullptr;
}

ZrExcMgr* Hub(ZrBase* base) { return base != nullptr ? base->GetExcMgr(1) : nullptr; }

int PutWord(ZrZarnComJob* codec, uint16_t value) { return codec->PutData(&value, kZrTypeWord, 1); }
int PutDWord(ZrZarnComJob* codec, uint32_t value) { return codec->PutData(&value, kZrTypeDWord, 1); }
int GetWord(ZrZarnComJob* codec, uint16_t& value) { return codec->GetData(&value, kZrTypeWord, 1); }
int GetDWord(ZrZarnComJob* codec, uint32_t& value) { return codec->GetData(&value, kZrTypeDWord, 1); }

// Must be asked before the job is released, because the answer comes from the job itself. Pending
// and Inform therefore fetch it first and use it for a cancel afterwards.
ZrCommunication* CommunicationOf(ZrZarnComJob* codec) {
  return codec != nullptr ? dynamic_cast<ZrCommunication*>(codec->GetPartner()) : nullptr;
}

// A job with a communication as partner goes back through FreeJob; only one without is deleted.
// The pointer ends up null, so a second Release of the same variable does nothing.
void Release(ZrZarnComJob*& codec) {
  if (codec == nullptr) return;
  if (ZrCommunication* communication = CommunicationOf(codec))
    communication->FreeJob(codec);
  else
    delete codec;
  codec = nullptr;
}

}  // namespace

ZrEventDispatcher::~ZrEventDispatcher() = default;
ZrEventClient::~ZrEventClient() = default;

int ZrClientEventDispatcher::Dispatch(ZrZarnComJob*& codec) {
  ZrBase* base = codec != nullptr ? codec->GetBase() : nullptr;
  ZrExcept* except = base != nullptr ? base->GetExcept() : nullptr;
  // Without a session or its event handler nobody can take the event, so it is dropped and
  // reported as 0, not as an error.
  if (except == nullptr) {
    Release(codec);
    return 0;
  }
  int answer = 0;
  // Ownership moves to a local before Serve runs, so the caller's pointer is already null whatever
  // happens there. Serve nulls the local when it takes the job over; a job it leaves behind is
  // released below.
  job* request = codec;
  codec = nullptr;
  const int result = except->Serve(base->CurrentTransaction(), request, answer);
  auto* left = static_cast<ZrZarnComJob*>(request);
  Release(left);
  return result;
}

// Events are not handled in this direction: the job is released unread and the result is 0.
int ZrServerEventDispatcher::Dispatch(ZrZarnComJob*& codec) {
  Release(codec);
  return 0;
}

void ZrSetEventTrace(ZrServCons* console, int verbosity) {
  // The console is stored before the verbosity, and Trace reads them the other way round. A thread
  // that sees a newly raised level therefore also sees the console that belongs to it.
  traceConsole = console;
  traceVerbosity = verbosity;
}

// ---- Bodies.

int ZrPutWatchEvent(ZrZarnComJob* codec, const ZrWatchEventBody& body) {
  // The peer's version decides which optional fields are written. Order and version tests must
  // match ZrGetWatchEvent field by field, since one field too many or too few shifts everything
  // behind it. After the first failure nothing more is written and that code is returned.
  const uint16_t version = codec->PeerVersion();
  int result = codec->PutData(&body.object, kZrTypeRef, 1);
  if (result == 0) result = codec->PutData(&body.second, kZrTypeRef, 1);
  if (result == 0) result = PutWord(codec, body.eventCode);
  if (result == 0) result = PutWord(codec, body.watchMode);
  if (result == 0) result = codec->PutData(body.watchDepth);
  if (result == 0) result = codec->WriteWatchTarget(body.watched);
  if (result == 0) result = PutWord(codec, body.third);
  if (result == 0 && version >= zrevent::kWatchTransaction) result = PutDWord(codec, body.transactionId);
  if (result == 0) result = codec->PutData(body.noteDepth);
  // Only event code 3 has a class number and an image. They stand ahead of the causing words, so a
  // reader has to get through the image to reach those.
  if (result == 0 && body.eventCode == 3) {
    result = codec->PutData(&body.classNumber, kZrTypeShort, 1);
    if (result == 0 && body.image != nullptr) result = codec->PutDataBuf(*body.image);
  }
  if (result == 0 && version >= zrevent::kCausingChange) {
    result = PutDWord(codec, body.causingClient);
    if (result == 0) result = PutDWord(codec, body.causingTransaction);
  }
  return result;
}

// Mirror of ZrPutWatchEvent. The callback runs in the middle of decoding, when the object, the
// transaction identifier and the class number are already in the body, so it can choose a buffer
// by them. What follows the class number is not yet filled in.
int ZrGetWatchEvent(ZrZarnComJob* codec, ZrWatchEventBody& body, ZrWatchImageFor imageFor, void* context) {
  const uint16_t version = codec->PeerVersion();
  int result = codec->GetData(&body.object, kZrTypeRef, 1);
  if (result == 0) result = codec->GetData(&body.second, kZrTypeRef, 1);
  if (result == 0) result = GetWord(codec, body.eventCode);
  if (result == 0) result = GetWord(codec, body.watchMode);
  if (result == 0) result = codec->GetData(body.watchDepth);
  if (result == 0) result = codec->ReadWatchTarget(body.watched);
  if (result == 0) result = GetWord(codec, body.third);
  if (result == 0 && version >= zrevent::kWatchTransaction) result = GetDWord(codec, body.transactionId);
  if (result == 0) result = codec->GetData(body.noteDepth);
  if (result == 0 && body.eventCode == 3) {
    result = codec->GetData(&body.classNumber, kZrTypeShort, 1);
    // A buffer already set by the caller takes precedence; the callback is asked only when there
    // is none.
    if (result == 0 && body.image == nullptr && imageFor != nullptr) body.image = imageFor(body, context);
    // The words behind an image are found only behind its bytes.
    if (result == 0 && body.image == nullptr) return 0;
    if (result == 0) result = codec->GetDataBuf(*body.image);
  }
  if (result == 0 && version >= zrevent::kCausingChange) {
    result = GetDWord(codec, body.causingClient);
    if (result == 0) result = GetDWord(codec, body.causingTransaction);
  }
  return result;
}

int ZrPutInformationEvent(ZrZarnComJob* codec, const ZrInformation& information) {
  int result = codec->PutData(&information.code, kZrTypeInt, 1);
  if (result == 0) result = codec->PutData(&information.text, kZrTypeString, 1);
  if (result == 0) result = codec->PutData(&information.text2, kZrTypeString, 1);
  // Peers from this version on read a parameter set here, so an empty one is written.
  // ZrClientExcept::Inform makes the matching test on the version of its server.
  if (result == 0 && codec->PeerVersion() >= zrevent::kInformationParameters) {
    ZrParameterSet none;
    result = codec->PutData(none);
  }
  return result;
}

int ZrPutErrorEvent(ZrZarnComJob* codec, int32_t code) {
  // Two zero words precede the code. ZrClientExcept::Fail reads both only to get to the code, so
  // they cannot be left out on one side alone.
  int result = PutDWord(codec, 0);
  if (result == 0) result = PutDWord(codec, 0);
  if (result == 0) result = codec->PutData(&code, kZrTypeInt, 1);
  return result;
}

int ZrPutBroadcastEvent(ZrZarnComJob* codec, const ZrDBBroadcast& broadcast) {
  // The broadcast's id goes first so that the reader can check the kind of body before it reads
  // the rest.
  int result = PutWord(codec, static_cast<uint16_t>(broadcast.GetID()));
  if (result == 0) result = codec->PutData(&broadcast.code, kZrTypeInt, 1);
  if (result == 0) result = codec->PutData(&broadcast.text, kZrTypeString, 1);
  if (result == 0) result = codec->PutData(&broadcast.text2, kZrTypeString, 1);
  if (result == 0) {
    ZrParameterSet none;
    result = codec->PutData(none);
  }
  if (result == 0) result = codec->PutData(&broadcast.ownText, kZrTypeString, 1);
  if (result == 0) result = PutDWord(codec, broadcast.flags);
  if (result == 0) result = PutDWord(codec, broadcast.kind);
  return result;
}

int ZrGetBroadcastEvent(ZrZarnComJob* codec, ZrDBBroadcast& broadcast) {
  uint16_t type = 0;
  int result = GetWord(codec, type);
  // A body of another type is refused before any field is read, so the caller's broadcast is left
  // unchanged.
  if (result == 0 && type != broadcast.GetID()) return ERR_ZR_INVALID_PARAMETER;
  if (result == 0) result = codec->GetData(&broadcast.code, kZrTypeInt, 1);
  if (result == 0) result = codec->GetData(&broadcast.text, kZrTypeString, 1);
  if (result == 0) result = codec->GetData(&broadcast.text2, kZrTypeString, 1);
  if (result == 0) {
    // The set is not kept, but it has to be read because the own text, the flags and the kind lie
    // behind it.
    ZrParameterSet dropped;
    result = codec->GetData(dropped);
  }
  if (result == 0) result = codec->GetData(&broadcast.ownText, kZrTypeString, 1);
  if (result == 0) result = GetDWord(codec, broadcast.flags);
  if (result == 0) result = GetDWord(codec, broadcast.kind);
  return result;
}

// ---- ZrServerExcept.

ZrServerExcept::ZrServerExcept(ZrBase* base) : ZrExcept(base) {
  // The registration number goes out as the object id in the event headers. Flag bit 0x1 is the
  // switch for sending: ActionPending, Information, Watch and SendToEveryClient send nothing while
  // it is clear.
  SetRegistrationNumber(1);
  flags_ |= 0x1;
}

ZrServerExcept::~ZrServerExcept() = default;

void ZrServerExcept::SetTransactionClient(TransactionClient lookup) { transactionClient = lookup; }

// Neither the start nor the end of an action sends an event from here, although the client's
// Handle knows codes for both.
int ZrServerExcept::ActionStarting() { return 0; }
int ZrServerExcept::ActionTerminated() { return 0; }

int ZrServerExcept::ActionPending(short percent) {
  ZrExcMgr* hub = Hub(base_);
  const int state = hub != nullptr ? hub->GetPendingState() : 0;
  ZrEventClient* client = CurrentClient();
  class ZrCommServer* communication = client != nullptr ? client->GetCommServer() : nullptr;
  int result;
  // The link is tested ahead of the pending rate, so a lost client is noticed even on calls where
  // no notification is due. After a cancel the test is skipped and the cancel itself is returned.
  if (state != zrevent::kCancelled && communication != nullptr && !communication->IsConnected()) {
    // TestIfPending comes last so that it is asked only when an event could go out at all.
    // Returning the state means that a cancel, once recorded, is reported again by each later call
    // until the state is reset.
    result = ZR_COMM_LINK_BROKEN;
  } else if (base_ == nullptr || (flags_ & 1) == 0 || state == zrevent::kCancelled || TestIfPending() == 0) {
    // No notification is due: by the pending rate, among others.
    result = state;
  } else if (communication == nullptr) {
    result = 0;
  } else {
    // The event travels on the pipe of the request being executed; the
    // request's own job stays the thread's current one.
    ZrCommJob* saved = ZrCommunication::ExchangeCurrentJob(nullptr);
    // A copy of the last id is handed to NewJob, and the same variable later selects the pipe on
    // which an answer is looked for.
    uint32_t pipe = *communication->LastID(0);
    ZrZarnComJob* codec = nullptr;
    result = communication->NewJob(codec, &pipe, 0, 0);
    if (result == 0) {
      codec->GetJob()->SetHeader(kSyncEvent, GetRegistrationNumber(), zrevent::kActionPending);
      result = codec->PutData(&percent, kZrTypeShort, 1);
      const int sent = communication->SendJob(codec, 0);
      if (result == 0) result = sent;
    }
    TraceEvent("\n\tPending ", long{percent}, " to ", client->GetClientName(), "[",
               static_cast<long>(client->GetClientNumber()), "]");
    if (result == 0) {
      // PollJob takes a 16-bit id, so only the low half of the pipe is kept: 0x00010005 becomes 5.
      uint16_t id = static_cast<uint16_t>(pipe);
      ZrZarnComJob* answer = nullptr;
      // No answer is not an error: the result stays 0 and the action goes on. Only a job with the
      // cancel code changes it.
      if (communication->PollJob(answer, &id) == 0 && answer != nullptr) {
        if (answer->GetJob()->sc == zrevent::kCancel) {
          // Recording the cancel in the hub makes it last. The next call finds the state and
          // returns before another event is built.
          if (hub != nullptr) hub->SetPendingState(zrevent::kCancelled);
          result = zrevent::kCancelled;
        } else {
          // Any other job on the request's pipe is dropped unanswered.
          TraceEvent("\n\tUnexpected answer ", long{answer->GetJob()->sc}, " to a pending event");
        }
        communication->FreeJob(answer);
      }
    }
    ZrCommJob* own = ZrCommunication::ExchangeCurrentJob(saved);
    (void)own;
  }
  // If either bit of 0x81 is set in the running mode, a negative result becomes 0, so a failed
  // notification does not stop the action. Results of 0 or above pass through unchanged.
  if (result < 0 && base_ != nullptr && (base_->GetRunningMode() & 0x81) != 0) result = 0;
  return result;
}

// Goes out on the request's pipe like a pending event, but with no rate test and without looking
// for an answer. With sending switched off or no client to reach, the result is 0.
int ZrServerExcept::Information(ZrInformation& information) {
  ZrEventClient* client = CurrentClient();
  class ZrCommServer* communication = client != nullptr ? client->GetCommServer() : nullptr;
  if (base_ == nullptr || (flags_ & 1) == 0 || communication == nullptr) return 0;
  ZrCommJob* saved = ZrCommunication::ExchangeCurrentJob(nullptr);
  uint32_t pipe = *communication->LastID(0);
  ZrZarnComJob* codec = nullptr;
  int result = communication->NewJob(codec, &pipe, 0, 0);
  if (result == 0) {
    codec->GetJob()->SetHeader(kSyncEvent, GetRegistrationNumber(), zrevent::kInformation);
    result = ZrPutInformationEvent(codec, information);
    const int sent = communication->SendJob(codec, 0);
    if (result == 0) result = sent;
  }
  TraceEvent("\n\tInform ", client->GetClientName(), "[", static_cast<long>(client->GetClientNumber()), "] with ",
             static_cast<long>(information.code), ";");
  ZrCommunication::ExchangeCurrentJob(saved);
  return result;
}

int ZrServerExcept::SendAsync(class ZrCommServer* communication, uint32_t objRid, uint16_t code, BodyWriter writer,
                              const void* context) {
  ZrCommJob* saved = ZrCommunication::ExchangeCurrentJob(nullptr);
  // ActionPending and Information read the last id to find the pipe of the running request. It is
  // saved here and put back at the end, so that an asynchronous event sent in between does not
  // lead them to the wrong pipe.
  const uint32_t savedId = *communication->LastID(0);
  uint32_t pipe = communication->GetPipe() != nullptr ? communication->GetPipe()->AsyncID() : 0;
  ZrZarnComJob* codec = nullptr;
  int result = communication->NewJob(codec, &pipe, 0, 1);
  if (result == 0) {
    codec->GetJob()->SetHeader(kAsyncEvent, objRid, code);
    result = writer(codec, context);
    // Only a completely written body is sent. If the writer fails, the job is freed here and the
    // writer's code is returned, so the client does not receive half an event.
    if (result == 0)
      result = communication->SendJob(codec, 0);
    else
      communication->FreeJob(codec);
  }
  *communication->LastID(0) = savedId;
  ZrCommunication::ExchangeCurrentJob(saved);
  return result;
}

namespace {
int WriteWatch(ZrZarnComJob* codec, const void* context) {
  // The cast is unchecked: the context must be the ZrWatchEventBody that Watch passes along with
  // this writer.
  return ZrPutWatchEvent(codec, *static_cast<const ZrWatchEventBody*>(context));
}
}  // namespace

int ZrServerExcept::Watch(const ZrTransaction* transaction, ZrObjectNote* note, ZrWatchSpec* watch,
                          ZrPersClassBuffer* buffer) {
  if (base_ == nullptr || (flags_ & 1) == 0 || note == nullptr) return 0;
  // The receiver is the client that owns the watching transaction, which need not be the client
  // whose request is being executed.
  ZrEventClient* client = ClientOf(transaction);
  class ZrCommServer* communication = client != nullptr ? client->GetCommServer() : nullptr;
  if (communication == nullptr) return 0;
  // The body only points to the caller's image buffer. That is enough because SendAsync runs the
  // writer before it returns.
  ZrWatchEventBody body;
  body.object = note->object.GetRef();
  body.second = note->key.GetRef();
  body.eventCode = note->action;
  if (watch != nullptr) {
    body.watchMode = watch->watchMode;
    body.watchDepth = watch->depthMode;
    body.watched = watch->watched;
  }
  body.third = note->lockMode;
  // The identifier is the one the client knows its transaction by. ZrClientExcept::Notify uses it
  // to find the watching transaction again and drops the event if it cannot.
  body.transactionId = client->ClientTransactionId(transaction);
  body.noteDepth = note->depth;
  body.image = body.eventCode == 3 ? buffer : nullptr;
  if (body.image != nullptr) body.classNumber = static_cast<int16_t>(body.object.classId.number);
  // The session's current transaction is the one that caused the change. If no client is found for
  // it, both causing fields keep their defaults; the receiver builds a trigger only for a nonzero
  // causing client.
  ZrTransaction* causing = base_->CurrentTransaction();
  if (ZrEventClient* cause = ClientOf(causing)) {
    body.causingClient = cause->GetClientNumber();
    body.causingTransaction = cause->ClientTransactionId(causing);
  }
  const int result = SendAsync(communication, GetRegistrationNumber(), zrevent::kNotification, &WriteWatch, &body);
  // Only notifications that were sent without error are counted.
  if (result == 0) Statistics()->IncServerNotifications();
  // Tested here as well as in TraceEvent, to save the formatting when tracing is off. Database 3,
  // id 0 and 4711, class 12 gives "[3-0#4711,12]"; with class number 0 the last part is left out:
  // "[3-0#4711]".
  if (Trace() != nullptr) {
    const int database = static_cast<int>(body.object.database);
    const long high = static_cast<long>(body.object.id.high), low = static_cast<long>(body.object.id.low);
    const int classNumber = static_cast<int>(body.object.classId.number);
    char object[96];
    if (classNumber != 0)
      std::snprintf(object, sizeof object, "\n\tNotify of [%d-%ld#%ld,%d%s] ", database, high, low, classNumber, "");
    else
      std::snprintf(object, sizeof object, "\n\tNotify of [%d-%ld#%ld%s] ", database, high, low, "");
    // From level 10 on with the watching transaction's address.
    char watcher[64];
    if (traceVerbosity.load() >= 10)
      std::snprintf(watcher, sizeof watcher, "[%d] 0x%lx; ", static_cast<int>(client->GetClientNumber()),
                    static_cast<unsigned long>(reinterpret_cast<uintptr_t>(transaction)));
    else
      std::snprintf(watcher, sizeof watcher, "[%ld];", static_cast<long>(client->GetClientNumber()));
    TraceEvent(object, "with ", long{body.eventCode}, " to ", client->GetClientName(), watcher);
  }
  return result;
}

int ZrServerExcept::SendToEveryClient(uint16_t code, BodyWriter writer, const void* context, SentTo sent) {
  if (base_ == nullptr || (flags_ & 1) == 0) return 0;
  // Clients are reached through their transactions, and one client may have several. Resources of
  // clients 5, 5 and 7 lead to two sends, the second 5 being skipped.
  std::set<uint32_t> served;
  int result = 0;
  ZrTransactionResource* resource = nullptr;
  for (int index = 0; base_->GetTransactionResource(resource, index) == 0 && resource != nullptr; ++index) {
    ZrEventClient* client = ClientOf(resource->GetTransaction());
    class ZrCommServer* communication = client != nullptr ? client->GetCommServer() : nullptr;
    if (communication == nullptr || served.count(client->GetClientNumber()) != 0) continue;
    result = SendAsync(communication, GetRegistrationNumber(), code, writer, context);
    // A client is marked only after a successful send, so a failed one is tried again if another
    // of its transactions follows. The value returned at the end is that of the last attempt, or 0
    // if there was none.
    if (result == 0) served.insert(client->GetClientNumber());
    if (sent != nullptr) sent(client, context);
  }
  return result;
}

namespace {
int WriteBroadcast(ZrZarnComJob* codec, const void* context) {
  return ZrPutBroadcastEvent(codec, *static_cast<const ZrDBBroadcast*>(context));
}
void TraceBroadcast(ZrEventClient* client, const void* context) {
  TraceEvent("\n\tBroadcast to ", client->GetClientName(), "[", static_cast<long>(client->GetClientNumber()),
             "] with ", static_cast<const ZrDBBroadcast*>(context)->text, ";");
}
}  // namespace

int ZrServerExcept::Broadcast(ZrDBBroadcast& broadcast) {
  return SendToEveryClient(zrevent::kBroadcast, &WriteBroadcast, &broadcast, &TraceBroadcast);
}

// ---- ZrClientExcept.

ZrClientExcept::ZrClientExcept(ZrBase* base) : ZrLocalExcept(base) {
  SetRegistrationNumber(1);
  flags_ |= 0x1;
  // If the allocation fails the source is null; Serve allows for that and handles events without
  // counting them.
  SetEventSource(new (std::nothrow) ZrLockableResourceWatcher);
}

ZrClientExcept::~ZrClientExcept() = default;

int ZrClientExcept::Serve(ZrTransaction*, job*& request, int& answer) {
  answer = 0;
  auto* codec = static_cast<ZrZarnComJob*>(request);
  // From here the job belongs to this method. Nulling the caller's pointer keeps the dispatcher
  // from releasing it a second time.
  request = nullptr;
  if (codec == nullptr) return 0;
  // Step 1: the event is counted, or released unhandled once further events
  // are disabled.
  ZrResourceWatcher* source = GetEventSource();
  if (source != nullptr) {
    const int counted = source->IncrementCounter();
    // A refused event leaves without a decrement; only an increment that succeeded is paired with
    // one after Handle.
    if (counted < 0) {
      Release(codec);
      return counted;
    }
  }
  // Step 2.
  const int result = Handle(codec);
  // Step 3.
  if (source != nullptr) source->DecrementCounter();
  return result;
}

// Each branch releases the job before it calls the hub or the application's handler, so needed
// values are copied out first. An unknown code is released too and answered with
// ZR_COMM_NO_SERVICE.
int ZrClientExcept::Handle(ZrZarnComJob*& codec) {
  ZrExcMgr* hub = Hub(base_);
  int result;
  switch (codec->GetJob()->sc) {
    case zrevent::kActionStarting:
      Release(codec);
      // A cancel left over from the previous action would silence the new one, since Pending,
      // Inform and Broadcasted all stop at that state.
      if (hub != nullptr) hub->SetPendingState(0);
      result = hub != nullptr ? hub->ActionStarting() : 0;
      break;
    case zrevent::kActionPending: result = Pending(codec); break;
    case zrevent::kActionTerminated:
      Release(codec);
      result = hub != nullptr ? hub->ActionTerminated() : 0;
      break;
    case zrevent::kNotification: result = Notify(codec); break;
    case zrevent::kError: result = Fail(codec); break;
    case zrevent::kInformation: result = Inform(codec); break;
    case zrevent::kBroadcast: result = Broadcasted(codec); break;
    default:
      Release(codec);
      result = ZR_COMM_NO_SERVICE;
  }
  return result;
}

// Sends the cancel that the server's ActionPending looks for after its event, addressed with the
// object id taken from that event. The result is kCancelled once it is sent, or the error of the
// failed step. Without a communication the decision is still returned, but nothing is sent.
int ZrClientExcept::Cancel(ZrCommunication* communication, uint32_t objRid) {
  if (communication == nullptr) return zrevent::kCancelled;
  ZrZarnComJob* codec = nullptr;
  int result = communication->NewJob(codec, nullptr, 0, 0);
  if (result == 0) {
    codec->GetJob()->SetHeader(kRegistration, objRid, zrevent::kCancel);
    result = communication->SendJob(codec, 0);
  }
  return result != 0 ? result : zrevent::kCancelled;
}

int ZrClientExcept::Pending(ZrZarnComJob*& codec) {
  ZrExcMgr* hub = Hub(base_);
  short percent = 0;
  codec->GetData(&percent, kZrTypeShort, 1);
  const uint32_t objRid = codec->GetJob()->objRid;
  ZrCommunication* communication = CommunicationOf(codec);
  Release(codec);
  if (hub == nullptr) return 0;
  // After a cancel, later pending events no longer reach the application and no second cancel is
  // sent.
  if (hub->GetPendingState() == zrevent::kCancelled) return zrevent::kCancelled;
  // The hub's answer becomes the new state. If it is kCancelled the server is told; any other
  // answer is only stored, and 0 is returned.
  hub->SetPendingState(hub->ActionPending(percent));
  if (hub->GetPendingState() != zrevent::kCancelled) return 0;
  return Cancel(communication, objRid);
}

int ZrClientExcept::Inform(ZrZarnComJob*& codec) {
  ZrExcMgr* hub = Hub(base_);
  ZrInformation information;
  int result = codec->GetData(&information.code, kZrTypeInt, 1);
  if (result == 0) result = codec->GetData(&information.text, kZrTypeString, 1);
  if (result == 0) result = codec->GetData(&information.text2, kZrTypeString, 1);
  ZrCommunication* communication = CommunicationOf(codec);
  // The set is read to complete the body and then dropped; the application gets the code and the
  // two texts.
  if (result == 0 && communication != nullptr && communication->ServerVersion() >= zrevent::kInformationParameters) {
    ZrParameterSet parameters;
    result = codec->GetData(parameters);
  }
  const uint32_t objRid = codec->GetJob()->objRid;
  Release(codec);
  if (result != 0) return result;
  if (hub != nullptr && hub->GetPendingState() == zrevent::kCancelled) return zrevent::kCancelled;
  const int state = ZrLocalExcept::Information(information);
  if (hub != nullptr) hub->SetPendingState(state);
  if (state != zrevent::kCancelled) return 0;
  return Cancel(communication, objRid);
}

int ZrClientExcept::Fail(ZrZarnComJob*& codec) {
  uint32_t first = 0;
  uint32_t second = 0;
  int32_t code = 0;
  int result = GetDWord(codec, first);
  if (result == 0) result = GetDWord(codec, second);
  if (result == 0) result = codec->GetData(&code, kZrTypeInt, 1);
  Release(codec);
  if (result != 0) return result;
  // A negative code switches off this object's flag bit 0x1 and is kept as the pending
  // asynchronous error. Zero or a positive code changes neither, but the hub hears of it in both
  // cases.
  if (code < 0) {
    flags_ &= ~1u;
    SetPendingAsyncError(code);
  }
  ZrExcMgr* hub = Hub(base_);
  return hub != nullptr ? hub->Error(code) : 0;
}

void ZrClientExcept::SetTransactionLookup(TransactionOfId lookup) { transactionLookup = lookup; }

namespace {

// The watching transaction of a notification and the resource of the
// session that holds its image.
struct Watching {
  ZrBase* base = nullptr;
  ZrTransaction* transaction = nullptr;
  ZrTransactionResource* resource = nullptr;
  // Owned here and freed when Notify returns, so the pointer passed on to Watch is good only for
  // the duration of that call.
  std::unique_ptr<ZrPersClassBuffer> image;
  // Set by the first lookup whether or not it found anything. For an update ImageFor looks first,
  // during decoding, and the later call in Notify then costs nothing.
  bool looked = false;
};

ZrTransaction* ConnectionTransaction(ZrBase* base, uint32_t identifier) {
  auto* connection = base != nullptr ? dynamic_cast<ZrClientServerConnection*>(base->GetBaseConnection()) : nullptr;
  return connection != nullptr ? const_cast<ZrTransaction*>(connection->FindTransaction(identifier)) : nullptr;
}

// The resource of the session whose transaction has the identifier; none
// found leaves the transaction null.
void LookUp(Watching& watching, uint32_t identifier) {
  if (watching.looked) return;
  watching.looked = true;
  ZrClientExcept::TransactionOfId lookup = transactionLookup.load();
  // Identifier 0 means no transaction and is not searched for. An installed lookup replaces the
  // search in the connection; the connection is not asked as a second try.
  ZrTransaction* transaction = identifier == 0 ? nullptr
                               : lookup != nullptr ? lookup(watching.base, identifier)
                                                   : ConnectionTransaction(watching.base, identifier);
  ZrTransactionResource* resource = transaction != nullptr ? transaction->GetResource(watching.base) : nullptr;
  // A transaction without a resource for this session counts as not found, so the two pointers are
  // set together or not at all.
  if (resource != nullptr) {
    watching.transaction = transaction;
    watching.resource = resource;
  }
}

// The transaction that caused a notified action: for this session's own
// client the local transaction of the identifier; another client's is
// known only by its identifier, which stands in for it (it is compared
// with the trigger's, never followed). Null without a transaction.
const ZrTransaction* CausingTransaction(ZrBase* base, uint32_t client, uint32_t identifier) {
  if (identifier == 0) return nullptr;
  if (base != nullptr && base->GetClientId().GetFirst() == client) {
    // A separate Watching keeps this search apart from the one for the watching transaction, whose
    // result is still needed.
    Watching own;
    own.base = base;
    LookUp(own, identifier);
    if (own.transaction != nullptr) return own.transaction;
  }
  // Client 7 with transaction 9 yields the pointer value 9. The same happens for the session's own
  // client if its transaction 9 is no longer found, so callers must not dereference the result.
  return reinterpret_cast<const ZrTransaction*>(static_cast<uintptr_t>(identifier));
}

// The buffer of an update's image: registered for the object with the
// watching transaction's resource, else the session's current one.
ZrPersClassBuffer* ImageFor(const ZrWatchEventBody& body, void* context) {
  auto& watching = *static_cast<Watching*>(context);
  // The identifier was decoded before the callback ran, so the watching transaction can already be
  // found here.
  LookUp(watching, body.transactionId);
  ZrTransactionResource* holder =
      watching.resource != nullptr ? watching.resource : watching.base->CurrentTransactionResource();
  // Returning null makes ZrGetWatchEvent stop ahead of the image and report 0, so the notification
  // is still delivered, without image or causing words.
  if (holder == nullptr) return nullptr;
  watching.image.reset(new (std::nothrow) ZrPersClassBuffer(holder, DEEP));
  if (watching.image == nullptr) return nullptr;
  unsigned short found = 0, exists = 0;
  ZrObjId id = body.object.id;
  // The object is first registered as an existing one; if that fails or yields no buffer info, it
  // is registered as new. If both fail the buffer is discarded and null is returned.
  int registered = watching.image->Register(found, id, exists, -1, ZR_BUFREG_EXISTING, 0);
  if (registered != 0 || watching.image->GetBufInfo() == nullptr)
    registered = watching.image->Register(found, id, exists, -1, ZR_BUFREG_NEW, 0);
  if (registered != 0) watching.image.reset();
  return watching.image.get();
}

}  // namespace

int ZrClientExcept::Notify(ZrZarnComJob*& codec) {
  ZrWatchEventBody body;
  Watching watching;
  watching.base = base_;
  // Without a session no image buffer can be found, so the body is decoded without the callback
  // and the method ends after the release.
  const int result = base_ != nullptr ? ZrGetWatchEvent(codec, body, &ImageFor, &watching) : ZrGetWatchEvent(codec, body);
  Release(codec);
  if (result != 0 || base_ == nullptr) return result;
  LookUp(watching, body.transactionId);
  // A notification for no transaction of this session goes to nobody.
  if (watching.transaction == nullptr) return 0;
  ZrOnDemand object(body.object, base_, watching.transaction);
  ZrOnDemand key(body.second, base_, watching.transaction);
  ZrObjectNote note(object, key, body.eventCode, body.noteDepth, body.third);
  ZrWatchSpec watch(body.watchMode, body.watchDepth);
  watch.watched = body.watched;
  // Note, watch and trigger live on this stack frame and point to one another, so they are valid
  // only until Watch returns.
  ZrNoteTrigger trigger;
  if (body.causingClient != 0) {
    trigger.clientId = ZrClientId(body.causingClient, body.causingTransaction);
    trigger.transaction = CausingTransaction(base_, body.causingClient, body.causingTransaction);
    note.trigger = &trigger;
  }
  return Watch(watching.transaction, &note, &watch, body.eventCode == 3 ? watching.image.get() : nullptr);
}

int ZrClientExcept::Broadcasted(ZrZarnComJob*& codec) {
  ZrDBBroadcast broadcast(0, 0);
  const int result = ZrGetBroadcastEvent(codec, broadcast);
  Release(codec);
  if (result != 0) return result;
  // Once a cancel was decided the application hears nothing more.
  ZrExcMgr* hub = Hub(base_);
  if (hub != nullptr && hub->GetPendingState() == zrevent::kCancelled) return 0;
  // The answer is stored as the pending state but no cancel is sent from here, unlike in Pending
  // and Inform. If it is kCancelled, the next pending or information event returns that state
  // without asking the application.
  const int state = ZrLocalExcept::Broadcast(broadcast);
  if (hub != nullptr) hub->SetPendingState(state);
  return 0;
}
