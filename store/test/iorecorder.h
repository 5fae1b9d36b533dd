// An I/O callback for the block store's tests: it keeps every progress
// value, report and text-message event the store sends, and answers
// reports and progress as a test sets it.
#ifndef IORECORDER_H
#define IORECORDER_H

#include <string>
#include <vector>

#include "blk.h"
#include "zrstorageevents.h"

class IoRecorder : public ZrIOCallback {
 public:
  struct Note {
    int code;
    std::string text;
    std::string step;  // the reporting step; empty for an event
  };

  int Progress(int64_t percent) override {
    progress.push_back(percent);
    return cancelAt >= 0 && percent >= cancelAt ? 1 : 0;
  }
  int Report(int code, const char* text, const char* step) override {
    reports.push_back({code, text != nullptr ? text : "", step != nullptr ? step : ""});
    return reportAnswer;
  }
  int Event(const ZrLoggableEvent* event) override {
    ZrTextMessageEvent* message = dynamic_cast<ZrTextMessageEvent*>(const_cast<ZrLoggableEvent*>(event));
    if (message == nullptr) return 0;
    const ZrAdministrationActionLoggable* loggable =
        static_cast<const ZrAdministrationActionLoggable*>(message->GetLoggable());
    events.push_back({loggable->GetErrorCode(), message->GetMessageText(), ""});
    return 0;
  }

  // The texts of the reports whose text starts with `prefix`.
  std::vector<Note> ReportsStartingWith(const std::string& prefix) const {
    std::vector<Note> found;
    for (const Note& note : reports)
      if (note.text.compare(0, prefix.size(), prefix) == 0) found.push_back(note);
    return found;
  }

  std::vector<int64_t> progress;
  std::vector<Note> reports;
  std::vector<Note> events;
  int reportAnswer = 0;
  int64_t cancelAt = -1;  // progress at or above it answers "cancel"
};

#endif
