// The headless console of zrdaemon. _ZrMFCCons is the window writer: it
// copies every text to the log writer and keeps what the window would show
// in a text model, with the window's size limit, its "\r\n" line ends and
// its reset texts. ZrServerConsole holds the window's settings (output
// target, always on top, screen buffer size), stored in the profile file
// "zrdaemon.ini", and takes menu commands from a queue.
#ifndef ZRMFCCONS_H
#define ZRMFCCONS_H

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "zrlogcons.h"

class ZrServCons;

class _ZrMFCCons : public ZrLogFileCons {
 public:
  static constexpr size_t kBufferSize = 64000;

  _ZrMFCCons();
  void write(const ZrString& text) override;
  void write(const char* text, int length) override;
  void terminateLine() override;
  void flush() override;
  void SetStopped(bool stopped);

  // The window's side: whether it takes text, its limit in bytes, its text.
  void SetWindowOutput(bool on);
  void SetLimit(size_t bytes);
  std::string WindowText();
  void ClearWindow();

 private:
  void FlushLocked();

  std::mutex lock_;  // the section "MFC Console"
  std::string buffer_;
  std::string window_;
  size_t limit_ = 32000;
  bool windowOutput_ = false;
  bool stopped_ = false;
};

// The profile file of the window settings: "zrdaemon.ini" in the directory
// of the configuration file in use, else in $HOME/.zarn.
class ZrProfile {
 public:
  explicit ZrProfile(const std::string& configFile);
  // Sections in brackets and "key=value" lines of the text, added.
  void Parse(const std::string& text);
  std::string Text() const;
  ZrProfile() = default;
  const std::string& Path() const { return path_; }
  std::string Get(const char* section, const char* key, const char* defaultValue) const;
  void Set(const char* section, const char* key, const std::string& value);
  // Written through a temporary file and a rename: false on failure.
  bool Save() const;

 private:
  std::string path_;
  // section -> ordered "key=value" lines
  std::deque<std::pair<std::string, std::deque<std::pair<std::string, std::string>>>> sections_;
};

class ZrServerConsole {
 public:
  enum Command { kShutdown = 57665, kCopy = 57634, kClear = 32768, kSelectAll = 32777, kScreenBuffer = 32787,
                 kOutputWindow = 32769, kNoOutput = 32778, kVerbose = 32786, kAlwaysOnTop = 32776,
                 kServiceConfig = 32788, kSystemInfo = 32785, kAbout = 57664 };

  ZrServerConsole(_ZrMFCCons* writer, ZrServCons* serverConsole);
  // Reads "alwaysOnTop", "outputTo" and "ScreenBufferSize" of section
  // "ZarnServerConsole"; writes them back.
  void LoadSettings(const ZrProfile& profile);
  void SaveSettings(ZrProfile& profile) const;

  void SetScreenBufferSize(unsigned long bytes);
  unsigned long ScreenBufferSize() const { return bufferSize_; }
  void SetOutputTarget(const std::string& target);
  const std::string& OutputTarget() const { return target_; }
  void SetAlwaysOnTop(bool on);
  bool AlwaysOnTop() const { return (flags_ & 1) != 0; }

  // The menu's command queue; Next waits until a command or Close.
  void Post(int command);
  bool Next(int& command);
  void Close();

 private:
  _ZrMFCCons* writer_;
  ZrServCons* serverConsole_;
  std::string target_ = "<none>";
  unsigned flags_ = 0;
  unsigned long bufferSize_ = 32000;
  std::mutex lock_;
  std::condition_variable posted_;
  std::deque<int> commands_;
  bool closed_ = false;
};

#endif
