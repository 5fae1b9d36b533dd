// Captures of the platform door's channels for tests: the debugger output,
// the event log writer and message boxes.
#ifndef CAPTURE_H
#define CAPTURE_H

#include <mutex>
#include <string>
#include <vector>

#include "zrport.h"

class DebugCapture {
 public:
  // The sink gets this object's address, so the capture must stay where it is while registered.
  // Registration waits for the constructor body, when texts already exists.
  DebugCapture() { previous_ = zrport::SetDebugSink(&DebugCapture::Sink, this); }
  ~DebugCapture() { zrport::SetDebugSink(previous_, nullptr); }
  std::vector<std::string> texts;

 private:
  static void Sink(const char* text, void* self) {
    // The text is copied into a string, so it remains readable after the call.
    static_cast<DebugCapture*>(self)->texts.push_back(text);
  }
  zrport::DebugSink previous_;
};

struct LoggedEvent {
  std::string source;
  int priority;
  uint32_t id;
  std::string text;
};

class EventCapture {
 public:
  EventCapture() { zrport::SetEventWriter(&EventCapture::Writer, this); }
  ~EventCapture() { zrport::SetEventWriter(nullptr, nullptr); }
  std::vector<LoggedEvent> events;
  // A copy of the events, for a test whose events are written on other
  // threads while it reads.
  std::vector<LoggedEvent> Snapshot() {
    std::lock_guard<std::mutex> held(lock_);
    return events;
  }

 private:
  static void Writer(const char* source, int priority, uint32_t id, const char* text, void* self) {
    auto* capture = static_cast<EventCapture*>(self);
    std::lock_guard<std::mutex> held(capture->lock_);
    capture->events.push_back({source, priority, id, text});
  }
  std::mutex lock_;
};

#endif
