// The operator channels of the process: the system log (numbered events),
// the message object (message boxes that can be switched off) and the server
// console stream over an exchangeable writer; and the service stop flag.
#ifndef ZRSYSLOG_H
#define ZRSYSLOG_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

class ZrString;

class ZrSysLog {
 public:
  // Stores the flag unchanged and returns the previous one (starts at 1).
  virtual int Enable(int flag);
  virtual void Open(const char* sourceName);
  // Formats into 1024 characters (cut) and hands the event to Write;
  // switched off: 0 and nothing written.
  virtual int Log(int eventId, const char* format, ...)
      __attribute__((format(printf, 3, 4)));
  virtual ~ZrSysLog();
  virtual int Write(int eventId, int length, const char* text) = 0;

 protected:
  int enabled_ = 1;
};

// The default log: the event log of the platform under an event source.
class ZrSysLogWin32 : public ZrSysLog {
 public:
  ZrSysLogWin32();
  ~ZrSysLogWin32() override;
  void Open(const char* sourceName) override;
  int Write(int eventId, int length, const char* text) override;

  // Full event identifier and priority of an event id.
  static uint32_t FullIdentifier(int eventId);
  static int Priority(int eventId);
  // Renders the message-table row of a full identifier with its four
  // insertion strings; a break is CR LF, an identifier without a row
  // gives the text alone.
  static std::string Render(uint32_t fullId, const char* release, const char* text,
                            const char* pid, const char* program);

 private:
  // The first events of several threads may open the source at once: one
  // of them opens it under the lock, the others find it open.
  std::atomic<bool> sourceOpen_{false};
  std::mutex opening_;
  bool eventLogExists_ = true;
  char processId_[32] = "";
};

ZrSysLog* ZrSystemLog();

// Flags of Message and Show beside the style bits (low 24 bits).
const int ZR_MSG_BREAK_ON_RETRY = 0x08000000;
const int ZR_MSG_BREAK_ON_CANCEL = 0x10000000;
const int ZR_MSG_ALWAYS = 0x20000000;

// Answers of Show and Message.
const int ZR_ANSWER_OK = 0x1000000;
const int ZR_ANSWER_CANCEL = 0x2000000;
const int ZR_ANSWER_RETRY = 0x3000000;
const int ZR_ANSWER_IGNORE = 0x4000000;
const int ZR_ANSWER_NO = 0x5000000;
const int ZR_ANSWER_NOT_SHOWN = 0x40000000;

class ZrMsg {
 public:
  // Stores 1 for a non-zero flag, else 0; returns the previous state.
  virtual int Enable(int flag);
  // Formats into 4096 characters (cut) and calls Show; switched off and
  // without ZR_MSG_ALWAYS: ZR_ANSWER_NOT_SHOWN.
  virtual int Message(const char* caption, int flags, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  virtual ~ZrMsg();
  virtual int Show(const char* caption, int flags, const char* text) = 0;

 protected:
  int enabled_ = 1;
};

class ZrMsgWindows : public ZrMsg {
 public:
  int Show(const char* caption, int flags, const char* text) override;
};

ZrMsg* ZrMessage();

// Base of the server console writers; the server program supplies the
// string overload.
class _ZrServCons {
 public:
  virtual ~_ZrServCons();
  virtual void write(const ZrString& text) = 0;
  // Sends the text to the debugger output; length -1: up to the terminator.
  virtual void write(const char* text, int length);
  virtual void terminateLine();
  virtual void flush();
};

class ZrServCons {
 public:
  ZrServCons();
  explicit ZrServCons(_ZrServCons* writer);
  virtual ~ZrServCons();

  _ZrServCons* setImplementation(_ZrServCons* writer);

  ZrServCons& operator<<(const char* text);
  ZrServCons& operator<<(const ZrString& text);
  ZrServCons& operator<<(long value);
  // Formats into 512 characters (cut).
  ZrServCons& printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  ZrServCons& terminateLine();
  ZrServCons& flush();
  ZrServCons& operator<<(ZrServCons& (*manipulator)(ZrServCons&)) { return manipulator(*this); }

  // Bit 0 of the flag word switches the output on (set at construction).
  unsigned short Flags() const { return flags_; }
  void SetFlags(unsigned short flags) { flags_ = flags; }

 private:
  bool Active() const { return writer_ != nullptr && (flags_ & 1) != 0; }

  _ZrServCons* writer_;
  unsigned short flags_;
};

ZrServCons& endl(ZrServCons& stream);

int ZARN_Service_hasStopped();
void StopZARN_Service();

#endif
