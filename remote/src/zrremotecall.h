// One request of a client and its reply, as every client operation of an
// opened database runs it: a new job with the header of the addressed
// object, the body, the send, the wait for the reply, the reply body and
// the job freed. The result is the first failing step, else the reply's
// return code; a refused request (negative return code) whose reply lacks
// the values answers that code.
#ifndef ZRREMOTECALL_H
#define ZRREMOTECALL_H

#include <cstdint>

#include "zrcommjob.h"
#include "zrcommunication.h"
#include "zrtrares.h"
#include "zrzarncomjob.h"

class ZrRemoteCall {
 public:
  explicit ZrRemoteCall(ZrCommunication* comm) : comm_(comm) {}
  ~ZrRemoteCall() {
    if (codec_ != nullptr) comm_->FreeJob(codec_);
  }
  ZrRemoteCall(const ZrRemoteCall&) = delete;
  ZrRemoteCall& operator=(const ZrRemoteCall&) = delete;

  // A request job addressed to the object of the kind and record id.
  int Start(uint16_t kind, uint32_t objRid, uint16_t op) {
    if (comm_ == nullptr) return -2501;
    const int result = comm_->NewJob(codec_, nullptr, 0, 0);
    if (result == 0) codec_->GetJob()->SetHeader(kind, objRid, op);
    return result;
  }
  // The request belongs to the server transaction `id` (0: none), not to
  // the session's current one. After Start.
  void ForTransaction(uint32_t id) { NameTransaction(codec_, id); }
  // The request is made on behalf of `resource`: it names the resource's
  // server transaction. Without a resource, or for a resource of another
  // base than `base` (whose transaction this connection does not know),
  // the session's current transaction goes. After Start.
  void ForResource(const ZrTransactionResource* resource, const ZrBase* base = nullptr) {
    NameResource(codec_, resource, base);
  }
  // The same for a job made without a call.
  static void NameResource(ZrZarnComJob* codec, const ZrTransactionResource* resource, const ZrBase* base) {
    if (resource == nullptr || (base != nullptr && resource->GetBase() != base)) return;
    NameTransaction(codec, resource->GetServerTransactionId());
  }
  static void NameTransaction(ZrZarnComJob* codec, uint32_t id) {
    if (codec == nullptr) return;
    codec->GetJob()->transId = id;
    codec->GetJob()->namesTransaction = true;
  }
  // Sends the request and waits for the reply.
  int Exchange() {
    int result = comm_->SendJob(codec_, 0);
    if (result == 0) result = comm_->ReceiveReply(codec_, nullptr);
    replied_ = result == 0;
    return result;
  }
  // Sends the request; no reply comes.
  int Send() { return comm_->SendJob(codec_, 0); }
  // Frees the reply and combines its return code with the steps' result.
  int Finish(int step) {
    const int reply = codec_ != nullptr ? comm_->FreeJob(codec_) : 0;
    if (replied_ && step < 0 && reply < 0) return reply;
    return step != 0 ? step : reply;
  }
  ZrZarnComJob* Codec() const { return codec_; }
  uint16_t Version() const { return comm_->ServerVersion(); }

 private:
  ZrCommunication* comm_;
  ZrZarnComJob* codec_ = nullptr;
  bool replied_ = false;
};

#endif
