// Stands up the parts of zr95platform's context that a test needs, the way
// the context entry does when the runtime starts, and takes them down; a
// capture of the system log that threads may share; a thread that holds
// some access until released; a capture of failed assertions; a listener
// that keeps the texts of the events it hears; and threads started together.
#ifndef PLATFORMFIXTURE_H
#define PLATFORMFIXTURE_H

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "childprocess.h"
#include "testconfig.h"
#include "zrassert.h"
#include "zrcontext.h"
#include "zrcrits.h"
#include "zrevent.h"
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

// A thread that runs `begin`, says so, waits until released and runs `end`.
class Holder {
 public:
  Holder(std::function<void()> begin, std::function<void()> end)
      : thread_([this, begin, end] {
          begin();
          inside_ = true;
          WaitUntil([this] { return release_.load(); }, 30);
          end();
          done_ = true;
        }) {}
  ~Holder() {
    release_ = true;
    thread_.join();
  }
  bool Inside() const { return inside_; }
  bool GetsIn() const {
    return WaitUntil([this] { return inside_.load(); });
  }
  // Lets it end and waits until it has.
  void Release() {
    release_ = true;
    WaitUntil([this] { return done_.load(); });
  }

 private:
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  std::atomic<bool> inside_{false}, release_{false}, done_{false};
  std::thread thread_;
};

// Failed assertions within a scope, as "expression@file:line"; the
// published "assertMode" 1 lets each return. Setting the mode works only
// before the process's first assertion.
class AssertCapture {
 public:
  AssertCapture() {
    config_.Set("debug", "assertMode", "1");
    DefaultConfig(&config_);
    Texts().clear();
    SetFatalErrorCallback(&AssertCapture::Record);
  }
  ~AssertCapture() {
    SetFatalErrorCallback(nullptr);
    DefaultConfig(nullptr);
  }
  static std::vector<std::string>& Texts() {
    static std::vector<std::string> texts;
    return texts;
  }
  // The last one, empty when there was none.
  static std::string Last() { return Texts().empty() ? std::string() : Texts().back(); }

 private:
  static void Record(const char* expression, const char* file, int line) {
    Texts().push_back(std::string(expression) + "@" + file + ":" + std::to_string(line));
  }
  TestConfig config_;
};

// Keeps "family:text" of every event it is given.
struct HeardTexts : ZrGenericListener {
  explicit HeardTexts(std::vector<std::string>& texts) : texts_(texts) {}
  int Notify(const ZrEvent* event) override {
    texts_.push_back(std::to_string(event->GetFamily()) + ":" + event->GetMessageText());
    return 0;
  }
  std::vector<std::string>& texts_;
};

// Runs `body` on `count` threads that start it together, once all of them
// are made, and joins them.
inline void RunTogether(int count, const std::function<void()>& body) {
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i)
    threads.emplace_back([&] {
      while (!go) {
      }
      body();
    });
  go = true;
  for (std::thread& thread : threads) thread.join();
}

#endif
