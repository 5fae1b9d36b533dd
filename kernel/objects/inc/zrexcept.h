// The exception hub of a base: the one place through which the kernel
// reports the progress of long actions, informations, watch notifications
// and broadcasts of a database to the application. It counts the pending
// steps of the running action so that only every n-th reaches the
// application. ZrLocalExcept delivers in the calling thread through the
// base's callback hub; a remote base gets its hub from the connection
// factory.
#ifndef ZREXCEPT_H
#define ZREXCEPT_H

#include <atomic>
#include <cstdint>

#include "zrcomreg.h"
#include "zrinform.h"
#include "zrstring.h"

class ZrObjectNote;
class ZrPersClassBuffer;
class ZrResourceWatcher;
class ZrTransaction;
class ZrWatchSpec;

// Registration kind 0xAA60.
class ZrExcept : public ZrComReg {
 public:
  static const unsigned short kRegistration = 0xAA60;
  // Bit 0 of the flags: events are delivered.
  static const uint32_t kDeliveryOn = 0x1;

  explicit ZrExcept(ZrBase* base);
  ~ZrExcept() override;

 protected:
  void GetName1(ZrString& name) override;

 public:
  // A non-zero answer asks the running action to stop.
  virtual int ActionStarting() = 0;
  virtual int ActionPending(short percent) = 0;
  virtual int ActionTerminated() = 0;
  virtual int Watch(const ZrTransaction* transaction, ZrObjectNote* note, ZrWatchSpec* watch,
                    ZrPersClassBuffer* buffer) = 0;
  virtual int Information(ZrInformation& information) = 0;
  virtual int Broadcast(ZrDBBroadcast& broadcast) = 0;

  // The callback hub's last pending answer becomes 0, the counter 0, and
  // the interval is read again from the hub.
  void ResetPending(uint32_t value);
  // Whether this pending step reaches the application: never for the
  // interval 0, always for 1, else every interval-th step from the first.
  unsigned short TestIfPending();
  // Ask the event source to stop (-1) or resume delivering: its answer, 0
  // without one.
  int DisableFurtherEvents();
  int EnableFurtherEvents();

  // The error that the event source last reported for an asynchronous
  // operation of this base (a server's 0x6006 job), 0 when none: kept
  // until taken.
  int32_t GetPendingAsyncError() const { return pendingAsyncError_; }
  void SetPendingAsyncError(int32_t error) { pendingAsyncError_ = error; }
  // The pending error; a negative one is taken (cleared) with the call.
  int32_t TakePendingAsyncError();

  ZrBase* GetBase() const { return base_; }
  uint32_t GetFlags() const { return flags_; }
  void SetFlags(uint32_t flags) { flags_ = flags; }
  uint32_t GetPendingCounter() const { return pendingCounter_; }
  uint32_t GetPendingInterval() const { return pendingInterval_; }
  uint32_t GetResetValue() const { return resetValue_; }
  // Takes the source over (the previous one is deleted).
  void SetEventSource(ZrResourceWatcher* source);
  ZrResourceWatcher* GetEventSource() const { return eventSource_; }

 protected:
  ZrBase* base_;
  // One count per base, shared by every thread that runs an action on it.
  std::atomic<uint32_t> pendingCounter_{0};
  std::atomic<uint32_t> pendingInterval_{0};
  std::atomic<uint32_t> resetValue_{0};
  // Read by the threads that deliver events (a client's watcher of its
  // server's events among them) while the base's own thread holds
  // delivery off around a close.
  std::atomic<uint32_t> flags_{kDeliveryOn};
  // Set by the thread that receives the events, taken by the base's user.
  std::atomic<int32_t> pendingAsyncError_{0};
  ZrResourceWatcher* eventSource_ = nullptr;  // owned
};

// Delivers through the callback hub of the base's current transaction
// resource (else the base's own). Watch notes are delivered by the bucket
// registry under the base's reader lock and the registry's critical
// section: a watch callback must not write to the same base.
class ZrLocalExcept : public ZrExcept {
 public:
  explicit ZrLocalExcept(ZrBase* base);
  ~ZrLocalExcept() override;

  int ActionStarting() override;
  // The answer 4 (stop) stays until the next ActionStarting.
  int ActionPending(short percent) override;
  int ActionTerminated() override;
  int Watch(const ZrTransaction* transaction, ZrObjectNote* note, ZrWatchSpec* watch,
            ZrPersClassBuffer* buffer) override;
  int Information(ZrInformation& information) override;
  int Broadcast(ZrDBBroadcast& broadcast) override;
};

#endif
