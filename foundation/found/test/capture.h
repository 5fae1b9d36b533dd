// Captures of the platform door's channels for tests: the debugger output,
// the event log writer and message boxes.
#ifndef CAPTURE_H
#define CAPTURE_H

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
  // Unlike DebugCapture, this puts back no earlier writer; it sets a null one.
  ~EventCapture() { zrport::SetEventWriter(nullptr, nullptr); }
  std::vector<LoggedEvent> events;

 private:
  static void Writer(const char* source, int priority, uint32_t id, const char* text, void* self) {
    static_cast<EventCapture*>(self)->events.push_back({source, priority, id, text});
  }
};

#endif
