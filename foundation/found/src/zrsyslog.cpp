// The system log, the message object and the server console stream. The
// defaults write through the platform door: events to the event log, boxes
// to the message-box layer, console text to the debugger output.
#include "zrsyslog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <syslog.h>

#include "zrport.h"
#include "zrrelease.h"

namespace {

// Serves both as the event source when Open gets a null name and as the caption when a message box
// is shown without one.
const char kDefaultSource[] = "Korvex Runtime System";
const int kLogBufferSize = 1024;
const int kMessageBufferSize = 4096;
const int kConsoleBufferSize = 512;
// Counted in characters: Write cuts a longer program path to its first 1024 before it goes into
// the text.
const size_t kProgramNameLimit = 1024;

// The message table by full identifier; "\r\n" is the table's break.
struct MessageRow {
  // Compared whole with the result of FullIdentifier, so it carries the severity in its top bits:
  // event 4 is an error and is listed as 0xC0000004, not as 4.
  uint32_t id;
  const char* text;
};
// An event added here also needs its case in TypeOf. If the severities differ, the identifiers do
// not match and Render falls back to the bare text.
const MessageRow kMessageTable[] = {
    {1, "SUCCESS: %2 "},
    {5, "%2 %1"},
    {6, "%2 %1"},
    {7, "%2 %1\r\nPID=%3\r\nEXE=%4"},
    {8, "%2 %1\r\nPID=%3"},
    {0x40000002u, "%2"},
    {0x80000003u, "WARNING: %2 %1\r\nPID=%3\r\nEXE=%4"},
    {0xC0000004u, "ERROR: %2 %1\r\nPID=%3\r\nEXE=%4"},
    {0xC0000009u, "%2 %1\r\nPID=%3\r\nEXE=%4"},
    {0xC000000Au, "%2 %1\r\nPID=%3\r\nEXE=%4\r\nAborted."},
    {0xC000000Bu, "%2 %1\r\nPID=%3\r\nEXE=%4"},
};

// Goes from 0 to 1 when the stop is asked for; no function sets it back.
volatile int serviceStopped = 0;

}  // namespace

// ---- ZrSysLog

int ZrSysLog::Enable(int flag) {
  // The flag is kept as given, so after Enable(5) the next call returns 5. ZrMsg::Enable, by
  // contrast, reduces its flag to 0 or 1.
  int previous = enabled_;
  enabled_ = flag;
  return previous;
}

void ZrSysLog::Open(const char*) {}

int ZrSysLog::Log(int eventId, const char* format, ...) {
  // A disabled log returns before it touches the format or the arguments.
  if (!enabled_) return 0;
  char text[kLogBufferSize];
  va_list args;
  va_start(args, format);
  int length = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (length < 0) {
    text[0] = 0;
    length = 0;
  } else if (length >= kLogBufferSize) {
    // For a message of 3000 characters vsnprintf returns 3000, the buffer holds 1023 and a
    // terminator, and 1024 is passed on. Write therefore has to stop at the terminator and not
    // rely on the length alone.
    length = kLogBufferSize;  // cut: the length reported is the full buffer
  }
  return Write(eventId, length, text);
}

ZrSysLog::~ZrSysLog() = default;

// ---- ZrSysLogWin32

ZrSysLogWin32::ZrSysLogWin32() = default;

ZrSysLogWin32::~ZrSysLogWin32() {
  if (sourceOpen_.load()) zrport::EventLogClose();
}

void ZrSysLogWin32::Open(const char* sourceName) {
  if (sourceOpen_.load() || !eventLogExists_ || !enabled_) return;
  std::lock_guard<std::mutex> held(opening_);
  if (sourceOpen_.load()) return;
  zrport::EventLogOpen(sourceName != nullptr ? sourceName : kDefaultSource);
  std::snprintf(processId_, sizeof processId_, "%lu", zrport::ProcessId());
  sourceOpen_.store(true);
}

namespace {
// The order matters: the values index the severity table in FullIdentifier and the priority table
// in Priority.
enum EventType { kSuccess, kInformation, kWarning, kError };

EventType TypeOf(int eventId) {
  switch (eventId) {
    case 1: case 5: case 6: case 7: case 8: return kSuccess;
    case 3: return kWarning;
    case 4: case 9: case 10: case 11: return kError;
    default: return kInformation;
  }
}
}  // namespace

// The severity sits in the top two bits and the event number below it: event 3 is a warning and
// gives 0x80000003, event 2 is information and gives 0x40000002, event 7 stays 7.
uint32_t ZrSysLogWin32::FullIdentifier(int eventId) {
  static const uint32_t severity[] = {0, 0x40000000u, 0x80000000u, 0xC0000000u};
  return static_cast<uint32_t>(eventId) + severity[TypeOf(eventId)];
}

int ZrSysLogWin32::Priority(int eventId) {
  static const int priority[] = {LOG_NOTICE, LOG_INFO, LOG_WARNING, LOG_ERR};
  return priority[TypeOf(eventId)];
}

std::string ZrSysLogWin32::Render(uint32_t fullId, const char* release, const char* text,
                                  const char* pid, const char* program) {
  // An identifier that is not in the table is written as the bare text, without release, process
  // or program.
  const char* row = "%2";
  for (const MessageRow& entry : kMessageTable) {
    if (entry.id == fullId) row = entry.text;
  }
  // %1 to %4 pick these in order, so the template "%2 %1" puts the text before the release.
  const char* inserts[4] = {release, text, pid, program};
  std::string out;
  for (const char* p = row; *p != 0; ++p) {
    // Only %1 to %4 are replaced; another percent sign is copied as it stands. Inserted text goes
    // straight to the output and is not scanned again, so a "%3" inside a logged message survives.
    // A percent sign at the end of the row is harmless, as p[1] is then the terminator.
    if (p[0] == '%' && p[1] >= '1' && p[1] <= '4') {
      const char* insert = inserts[p[1] - '1'];
      if (insert != nullptr) out += insert;
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

int ZrSysLogWin32::Write(int eventId, int length, const char* text) {
  if (!sourceOpen_.load()) Open(nullptr);
  if (!sourceOpen_.load()) return 0;
  char release[64];
  std::snprintf(release, sizeof release, "(Korvex %d.%d.%d.%d.%d)", ZR_RELEASE_MAJOR,
                ZR_RELEASE_MINOR, ZR_RELEASE_INTERFACE, ZR_RELEASE_BUILD, ZR_RELEASE_HOTFIX);
  std::string body = text != nullptr ? std::string(text, strnlen(text, length < 0 ? 0 : length))
                                     : std::string();
  std::string program = zrport::ProgramPath().substr(0, kProgramNameLimit);
  uint32_t fullId = FullIdentifier(eventId);
  std::string rendered = Render(fullId, release, body.c_str(), processId_, program.c_str());
  zrport::EventLogWrite(Priority(eventId), fullId, rendered.c_str());
  return 0;
}

ZrSysLog* ZrSystemLog() {
  // Built on the first call and owned by this function, so callers must not delete it. Its
  // destructor closes the event log at process exit if it was opened.
  static ZrSysLogWin32 log;
  return &log;
}

// ---- ZrMsg

int ZrMsg::Enable(int flag) {
  int previous = enabled_;
  enabled_ = flag != 0 ? 1 : 0;
  return previous;
}

int ZrMsg::Message(const char* caption, int flags, const char* format, ...) {
  // ZR_MSG_ALWAYS gets a message through even while messages are disabled. Otherwise the caller
  // receives an answer of its own that tells it no box appeared.
  if (!enabled_ && (flags & ZR_MSG_ALWAYS) == 0) return ZR_ANSWER_NOT_SHOWN;
  char text[kMessageBufferSize];
  va_list args;
  va_start(args, format);
  // Longer text is cut to 4095 characters; a formatting error leaves an empty text, and the box is
  // still shown.
  if (std::vsnprintf(text, sizeof text, format, args) < 0) text[0] = 0;
  va_end(args);
  return Show(caption, flags, text);
}

ZrMsg::~ZrMsg() = default;

// The top byte of the flags is masked off before the style is made, so flags of 0x01000004 give a
// style of 0x00252004. The break flags are tested on the unmasked value.
int ZrMsgWindows::Show(const char* caption, int flags, const char* text) {
  if (caption == nullptr) caption = kDefaultSource;
  // Service notification, topmost, set-foreground and task-modal are added.
  uint32_t style = (static_cast<uint32_t>(flags) & 0x00FFFFFFu) | 0x00252000u;
  int answer;
  switch (zrport::MessageBox(caption, text, style)) {
    case zrport::kAnswerCancel:
    // Abort and cancel share one answer, so ZR_MSG_BREAK_ON_CANCEL breaks on both.
    case zrport::kAnswerAbort: answer = ZR_ANSWER_CANCEL; break;
    case zrport::kAnswerRetry: answer = ZR_ANSWER_RETRY; break;
    case zrport::kAnswerIgnore: answer = ZR_ANSWER_IGNORE; break;
    case zrport::kAnswerNo: answer = ZR_ANSWER_NO; break;
    default: answer = ZR_ANSWER_OK; break;
  }
  if (((flags & ZR_MSG_BREAK_ON_RETRY) && answer == ZR_ANSWER_RETRY) ||
      ((flags & ZR_MSG_BREAK_ON_CANCEL) && answer == ZR_ANSWER_CANCEL))
    zrport::DebugBreak();
  return answer;
}

ZrMsg* ZrMessage() {
  static ZrMsgWindows message;
  return &message;
}

// ---- Server console

_ZrServCons::~_ZrServCons() = default;

// The length is ignored: the text must end with a terminator, whatever count the caller passes.
void _ZrServCons::write(const char* text, int) {
  if (text != nullptr) zrport::DebugOutput(text);
}

void _ZrServCons::terminateLine() { write("\r\n", 2); }

void _ZrServCons::flush() {}

ZrServCons::ZrServCons() : writer_(nullptr), flags_(1) {}
ZrServCons::ZrServCons(_ZrServCons* writer) : writer_(writer), flags_(1) {}
ZrServCons::~ZrServCons() = default;

// Hands back the writer that was in place, so that a caller can restore it later. The stream does
// not delete either of them.
_ZrServCons* ZrServCons::setImplementation(_ZrServCons* writer) {
  _ZrServCons* previous = writer_;
  writer_ = writer;
  return previous;
}

ZrServCons& ZrServCons::operator<<(const char* text) {
  if (Active() && text != nullptr) writer_->write(text, -1);
  return *this;
}

ZrServCons& ZrServCons::operator<<(const ZrString& text) {
  if (Active()) writer_->write(text);
  return *this;
}

ZrServCons& ZrServCons::operator<<(long value) {
  if (Active()) {
    // Enough for a 64-bit long, which needs at most 20 characters with its sign, plus the
    // terminator.
    char text[32];
    std::snprintf(text, sizeof text, "%ld", value);
    writer_->write(text, -1);
  }
  return *this;
}

ZrServCons& ZrServCons::printf(const char* format, ...) {
  if (!Active()) return *this;
  char text[kConsoleBufferSize];
  va_list args;
  va_start(args, format);
  // Output beyond 511 characters is cut, and a formatting error writes an empty text.
  if (std::vsnprintf(text, sizeof text, format, args) < 0) text[0] = 0;
  va_end(args);
  writer_->write(text, -1);
  return *this;
}

ZrServCons& ZrServCons::terminateLine() {
  if (Active()) writer_->terminateLine();
  return *this;
}

ZrServCons& ZrServCons::flush() {
  if (Active()) writer_->flush();
  return *this;
}

ZrServCons& endl(ZrServCons& stream) {
  stream.terminateLine();
  return stream.flush();
}

int ZARN_Service_hasStopped() { return serviceStopped; }
void StopZARN_Service() { serviceStopped = 1; }
