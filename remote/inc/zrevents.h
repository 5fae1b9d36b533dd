// Event delivery between the server and its clients. On the server a
// ZrServerExcept turns the kernel's events for a client (action pending,
// information, watch notification, broadcast) into event jobs on that
// client's connection; on the client a ZrClientExcept reads event jobs and
// replays them through the session's callback hub and the local exception
// object. Event dispatchers hand received event jobs from a communication
// to the exception object of its session.
#ifndef ZREVENTS_H
#define ZREVENTS_H

#include <cstdint>

#include "zrexcept.h"
#include "zrobjid.h"
#include "zrwatch.h"

class ZrCommServer;
class ZrCommunication;
class ZrPersClassBuffer;
class ZrProcess;
class ZrServCons;
class ZrZarnComJob;

// Event operation codes.
namespace zrevent {
constexpr uint16_t kActionStarting = 0x6001;
constexpr uint16_t kActionPending = 0x6002;
constexpr uint16_t kActionTerminated = 0x6003;
constexpr uint16_t kCancel = 0x6004;
constexpr uint16_t kNotification = 0x6005;
constexpr uint16_t kError = 0x6006;
constexpr uint16_t kBroadcast = 0x6007;
constexpr uint16_t kInformation = 0x6008;
// Client versions from which a body carries more.
constexpr uint16_t kWatchTransaction = 0x500;  // the watching transaction's identifier
constexpr uint16_t kCausingChange = 0x506;     // who caused the change
constexpr uint16_t kWatchReference = 0x605;    // the watch target as a reference
constexpr uint16_t kInformationParameters = 0x900;
constexpr int kCancelled = 4;  // the pending state once a cancel was decided
}  // namespace zrevent

class ZrEventDispatcher {
 public:
  virtual ~ZrEventDispatcher();
  // Takes the job (it is released, the pointer null afterwards).
  virtual int Dispatch(ZrZarnComJob*& job) = 0;
};

// Serves the job through the exception object of the job's session with
// its current transaction; 0 (the job dropped) when the session has none.
class ZrClientEventDispatcher : public ZrEventDispatcher {
 public:
  int Dispatch(ZrZarnComJob*& job) override;
};

// Drops the job; 0.
class ZrServerEventDispatcher : public ZrEventDispatcher {
 public:
  int Dispatch(ZrZarnComJob*& job) override;
};

// What event delivery needs of a client process on the server; the client
// object of a connection supplies it beside its ZrProcess.
class ZrEventClient {
 public:
  virtual ~ZrEventClient();
  virtual class ZrCommServer* GetCommServer() = 0;
  virtual const char* GetClientName() = 0;
  virtual uint32_t GetClientNumber() = 0;
  // The identifier the client gave when it registered the transaction.
  virtual uint32_t ClientTransactionId(const ZrTransaction* transaction) = 0;
};

// The body of an object notification (0x6005).
struct ZrWatchEventBody {
  ZrRef object;
  ZrRef second;
  uint16_t eventCode = 0;
  uint16_t watchMode = 0;
  ZrDepthMode watchDepth = FLAT;
  ZrRef watched;
  uint16_t third = 0;
  uint32_t transactionId = 0;  // the watching transaction as its client registered it
  ZrDepthMode noteDepth = FLAT;
  int16_t classNumber = 0;                // event code 3 only, with the image
  ZrPersClassBuffer* image = nullptr;     // event code 3 only
  uint32_t causingClient = 0;
  uint32_t causingTransaction = 0;
};

// The bodies as the codec's partner version asks. The reader of an update
// (event code 3) takes the object's image into `body.image`, or into the
// buffer `imageFor` gives once the class number is read; without a buffer
// the rest of the body (the image and what follows it) stays unread.
using ZrWatchImageFor = ZrPersClassBuffer* (*)(const ZrWatchEventBody& body, void* context);
int ZrPutWatchEvent(ZrZarnComJob* codec, const ZrWatchEventBody& body);
int ZrGetWatchEvent(ZrZarnComJob* codec, ZrWatchEventBody& body, ZrWatchImageFor imageFor = nullptr,
                    void* context = nullptr);
int ZrPutInformationEvent(ZrZarnComJob* codec, const ZrInformation& information);
int ZrPutErrorEvent(ZrZarnComJob* codec, int32_t code);
// A broadcast (0x6007): its type identifier (the note kind of a broadcast),
// number, first and second text, parameters (none), own text, flags and
// kind. The reader takes a body of another type identifier for no
// broadcast (-2002, nothing further read); parameters that came are
// dropped.
int ZrPutBroadcastEvent(ZrZarnComJob* codec, const ZrDBBroadcast& broadcast);
int ZrGetBroadcastEvent(ZrZarnComJob* codec, ZrDBBroadcast& broadcast);

// Where the server's event traces go: the server console above verbosity 4.
void ZrSetEventTrace(ZrServCons* console, int verbosity);

class ZrServerExcept : public ZrExcept {
 public:
  // The client that owns a watching or resource's transaction (the client
  // object supplies it), or null.
  using TransactionClient = ZrEventClient* (*)(const ZrTransaction* transaction);

  // Registration number 1, events enabled.
  explicit ZrServerExcept(ZrBase* base);
  ~ZrServerExcept() override;

  int ActionStarting() override;
  // 0, 4 (cancel) or an error; see the event path on the request's pipe.
  int ActionPending(short percent) override;
  int ActionTerminated() override;
  int Watch(const ZrTransaction* transaction, ZrObjectNote* note, ZrWatchSpec* watch,
            ZrPersClassBuffer* buffer) override;
  int Information(ZrInformation& information) override;
  // To every client of the base's transactions, each once: the last
  // send's result, 0 when nothing was sent.
  int Broadcast(ZrDBBroadcast& broadcast) override;

  // An asynchronous event job (0xAA60, this object's number, code) with the
  // body the writer puts, to the client; the thread's current job is saved
  // and restored around it. The send result.
  using BodyWriter = int (*)(ZrZarnComJob* codec, const void* context);
  static int SendAsync(class ZrCommServer* communication, uint32_t objRid, uint16_t code, BodyWriter writer,
                       const void* context);
  // One event to every client that owns one of the base's transaction
  // resources, each client once (remembered only after a successful send):
  // the last send's result, 0 when nothing was sent. `sent` is told of each
  // client an event went to.
  using SentTo = void (*)(ZrEventClient* client, const void* context);
  int SendToEveryClient(uint16_t code, BodyWriter writer, const void* context, SentTo sent = nullptr);

  static void SetTransactionClient(TransactionClient lookup);
};

class ZrClientExcept : public ZrLocalExcept {
 public:
  // Registration number 1, events enabled; its event source counts the
  // events being served, so that DisableFurtherEvents can wait for them.
  explicit ZrClientExcept(ZrBase* base);
  ~ZrClientExcept() override;

  // One received event job: released in every case; the handler's result,
  // or the event source's refusal while further events are disabled (the
  // job is then released unhandled).
  int Serve(ZrTransaction* transaction, job*& request, int& answer) override;
  // The last negative code of an error event: the pending error of the
  // base's asynchronous operations.
  int32_t GetLastError() const { return GetPendingAsyncError(); }

  // The session's transaction that a notification names by the identifier
  // the client gave it at registration (the connection's handle), or null.
  // Tests may replace the lookup (null: the session's connection's).
  using TransactionOfId = ZrTransaction* (*)(ZrBase* base, uint32_t identifier);
  static void SetTransactionLookup(TransactionOfId lookup);

 private:
  // The job by its operation code: the handler's result.
  int Handle(ZrZarnComJob*& codec);
  int Pending(ZrZarnComJob*& codec);
  int Inform(ZrZarnComJob*& codec);
  int Fail(ZrZarnComJob*& codec);
  int Notify(ZrZarnComJob*& codec);
  int Broadcasted(ZrZarnComJob*& codec);
  // Answers the event with 0x6004 on the thread's request pipe.
  int Cancel(ZrCommunication* communication, uint32_t objRid);
};

#endif
