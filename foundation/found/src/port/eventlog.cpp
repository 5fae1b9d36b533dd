// The event log on syslog(3): the event source is the ident, nothing is
// registered. The rendered event goes to a replaceable writer whose default
// hands it to syslog at the event's priority.
#include "zrport.h"

#include <string>
#include <syslog.h>

namespace zrport {
namespace {
std::string ident;  // openlog keeps the pointer: the text must stay alive
bool opened = false;

void SyslogWriter(const char*, int priority, uint32_t, const char* text, void*) {
  syslog(priority, "%s", text);
}

EventWriter writer = SyslogWriter;
void* writerContext = nullptr;
}  // namespace

void EventLogOpen(const char* source) {
  if (opened) closelog();
  ident = source != nullptr ? source : "";
  openlog(ident.c_str(), LOG_PID, LOG_USER);
  opened = true;
}

void EventLogClose() {
  if (opened) closelog();
  opened = false;
}

void EventLogWrite(int priority, uint32_t eventId, const char* text) {
  writer(ident.c_str(), priority, eventId, text, writerContext);
}

EventWriter SetEventWriter(EventWriter replacement, void* context) {
  EventWriter previous = writer;
  writer = replacement != nullptr ? replacement : SyslogWriter;
  writerContext = replacement != nullptr ? context : nullptr;
  return previous;
}

}  // namespace zrport
