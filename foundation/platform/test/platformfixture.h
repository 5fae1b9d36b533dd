// Stands up the parts of zr95platform's context that a test needs, the way
// the context entry does when the runtime starts, and takes them down; and
// a capture of the system log that threads may share.
#ifndef PLATFORMFIXTURE_H
#define PLATFORMFIXTURE_H

#include <mutex>
#include <string>
#include <vector>

#include "zrcontext.h"
#include "zrcrits.h"
#include "zrport.h"

// The chain lock, the detection lock and registration in the chain; with
// `detection` the detection switch as the kernel sets it afterwards.
class AttachedPlatform {
 public:
  explicit AttachedPlatform(bool detection = false) {
    ZrMakeSynchroChain();
    ZrGetCritSectCritSect() = ZrMakeCritSectCritSect();
    ZrSetSynchroRegistration(0);
    if (detection) ZrGetDeadLockDetectionEnabled() = 1;
  }
  ~AttachedPlatform() {
    ZrGetDeadLockDetectionEnabled() = 0;
    ZrSetSynchroRegistration(1);
    ZrCritSect* detectionLock = ZrGetCritSectCritSect();
    ZrGetCritSectCritSect() = nullptr;
    delete detectionLock;
    ZrDestroySynchroChain();
  }
};

class SharedEventCapture {
 public:
  struct Event {
    int priority;
    uint32_t id;
    std::string text;
  };
  SharedEventCapture() { zrport::SetEventWriter(&SharedEventCapture::Writer, this); }
  ~SharedEventCapture() { zrport::SetEventWriter(nullptr, nullptr); }
  std::vector<Event> Events() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return events_;
  }

 private:
  static void Writer(const char*, int priority, uint32_t id, const char* text, void* self) {
    auto* capture = static_cast<SharedEventCapture*>(self);
    std::lock_guard<std::mutex> guard(capture->mutex_);
    capture->events_.push_back({priority, id, text});
  }
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

#endif
