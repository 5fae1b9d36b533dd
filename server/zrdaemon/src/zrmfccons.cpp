// The headless window writer, the profile file and the console's settings
// and command queue.
#include "zrmfccons.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "zrstring.h"
#include "zrsyslog.h"

namespace {
// Buffers console text for a window that exists only as a string, keeps an ini-style profile in
// memory, and passes menu commands between threads. Written text goes to the log as it is and to
// buffer_ with "\r\n" line ends; a flush moves the buffer into window_, or drops it while window
// output is off. Settings come from the profile through the setters of ZrServerConsole, which hand
// the limit and the output switch on to the writer.
const char kSection[] = "ZarnServerConsole";
const char kLimitReset[] = "Resetting output due to console limits...\r\n";
}  // namespace

_ZrMFCCons::_ZrMFCCons() : ZrLogFileCons(2) {}

void _ZrMFCCons::SetStopped(bool stopped) {
  std::lock_guard<std::mutex> hold(lock_);
  stopped_ = stopped;
}

// The window shows code set 1.
void _ZrMFCCons::write(const ZrString& text) {
  ZrString converted;
  write(ZrTextInCodeSet(text, 1, converted), -1);
}

void _ZrMFCCons::write(const char* text, int length) {
  if (text == nullptr || *text == '\0') return;
  std::lock_guard<std::mutex> hold(lock_);
  if (stopped_) return;
  // The length is an upper bound: strnlen stops earlier at a terminator.
  const size_t size = length < 0 ? std::strlen(text) : strnlen(text, static_cast<size_t>(length));
  if (Mode() != 0) ZrLogFileCons::write(text, static_cast<int>(size));
  for (size_t i = 0; i < size; ++i) {
    // Room for two characters is needed, as '\n' becomes "\r\n". At 63997 characters both still
    // fit, at 63998 the buffer is flushed first. FlushLocked is used because flush would take
    // lock_ a second time and hang.
    if (buffer_.size() + 2 > kBufferSize - 1) FlushLocked();
    if (text[i] == '\n') buffer_ += '\r';
    buffer_ += text[i];
  }
}

void _ZrMFCCons::terminateLine() {
  // After SetStopped(true) this write is dropped, but the flush still hands on what was buffered
  // before.
  write("\n", 1);
  flush();
}

void _ZrMFCCons::flush() {
  std::lock_guard<std::mutex> hold(lock_);
  FlushLocked();
}

// The window takes the buffer; a text past its limit resets it first.
void _ZrMFCCons::FlushLocked() {
  if (buffer_.empty()) return;
  if (Mode() != 0) ZrLogFileCons::flush();
  if (windowOutput_) {
    // With a limit of 100, a window of 90 and a buffer of 20 characters, 110 is too much: the
    // window restarts with the notice of 43 characters, and the 20 follow it.
    if (window_.size() + buffer_.size() > limit_) window_ = kLimitReset;
    // The comparison guards the unsigned subtraction when the limit is smaller than the notice. A
    // buffer larger than the room left loses its end.
    window_ += buffer_.substr(0, limit_ > window_.size() ? limit_ - window_.size() : 0);
  }
  buffer_.clear();
}

void _ZrMFCCons::SetWindowOutput(bool on) {
  std::lock_guard<std::mutex> hold(lock_);
  windowOutput_ = on;
}

void _ZrMFCCons::SetLimit(size_t bytes) {
  std::lock_guard<std::mutex> hold(lock_);
  // Text already in the window is not cut now; the next flush compares it with the new limit.
  limit_ = bytes;
}

std::string _ZrMFCCons::WindowText() {
  std::lock_guard<std::mutex> hold(lock_);
  // Pending text is flushed first, so the copy returned includes it.
  FlushLocked();
  return window_;
}

void _ZrMFCCons::ClearWindow() {
  std::lock_guard<std::mutex> hold(lock_);
  // buffer_ is kept, so text not yet flushed still appears later.
  window_.clear();
}

// ---- Profile

ZrProfile::ZrProfile(const std::string& configFile) {
  std::string dir;
  const size_t slash = configFile.rfind('/');
  struct stat info;
  // The configuration file must exist for its directory to be taken; a bare name without a slash
  // leads to HOME.
  if (slash != std::string::npos && ::stat(configFile.c_str(), &info) == 0) {
    dir = slash == 0 ? "/" : configFile.substr(0, slash);
  } else if (const char* home = std::getenv("HOME")) {
    dir = std::string(home) + "/.zarn";
    ::mkdir(dir.c_str(), 0700);
  }
  // With neither directory the path is empty: nothing is read, Get answers with the defaults, and
  // Save returns false.
  path_ = dir.empty() ? "" : dir + "/zrdaemon.ini";
  std::ifstream file(path_);
  std::stringstream text;
  text << file.rdbuf();
  Parse(text.str());
}

void ZrProfile::Parse(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    while (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      // A repeated header opens a second section of the same name. Get searches both in order, Set
      // changes the first.
      sections_.push_back({line.substr(1, line.size() - 2), {}});
    } else if (!sections_.empty()) {
      const size_t equals = line.find('=');
      // The first '=' splits, so "a=b=c" gives key "a" and value "b=c". Lines without '=' are
      // dropped and are gone after the next Save.
      if (equals != std::string::npos) sections_.back().second.push_back({line.substr(0, equals), line.substr(equals + 1)});
    }
  }
}

std::string ZrProfile::Get(const char* section, const char* key, const char* defaultValue) const {
  for (const auto& s : sections_) {
    if (s.first != section) continue;
    for (const auto& entry : s.second) {
      if (entry.first == key) return entry.second;
    }
  }
  return defaultValue;
}

void ZrProfile::Set(const char* section, const char* key, const std::string& value) {
  for (auto& s : sections_) {
    if (s.first != section) continue;
    for (auto& entry : s.second) {
      if (entry.first == key) {
        entry.second = value;
        return;
      }
    }
    s.second.push_back({key, value});
    return;
  }
  sections_.push_back({section, {{key, value}}});
}

std::string ZrProfile::Text() const {
  std::string text;
  for (const auto& s : sections_) {
    text += "[" + s.first + "]\n";
    for (const auto& entry : s.second) text += entry.first + "=" + entry.second + "\n";
  }
  return text;
}

bool ZrProfile::Save() const {
  if (path_.empty()) return false;
  const std::string text = Text();
  const std::string temporary = path_ + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), path_.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

// ---- Console settings and commands

ZrServerConsole::ZrServerConsole(_ZrMFCCons* writer, ZrServCons* serverConsole)
    : writer_(writer), serverConsole_(serverConsole) {}

void ZrServerConsole::LoadSettings(const ZrProfile& profile) {
  SetAlwaysOnTop(std::strtol(profile.Get(kSection, "alwaysOnTop", "0").c_str(), nullptr, 10) != 0);
  SetOutputTarget(profile.Get(kSection, "outputTo", "<none>"));
  // Base 0 also takes hexadecimal, so "0x19000" is 102400, and reads a leading 0 as octal. Text
  // that is no number gives a limit of 0.
  SetScreenBufferSize(std::strtoul(profile.Get(kSection, "ScreenBufferSize", "102400").c_str(), nullptr, 0));
}

// Changes the profile in memory only; the caller has to call Save.
void ZrServerConsole::SaveSettings(ZrProfile& profile) const {
  profile.Set(kSection, "alwaysOnTop", std::to_string(flags_ & 1));
  profile.Set(kSection, "outputTo", target_);
  profile.Set(kSection, "ScreenBufferSize", std::to_string(bufferSize_));
}

void ZrServerConsole::SetScreenBufferSize(unsigned long bytes) {
  bufferSize_ = bytes;
  if (writer_ != nullptr) writer_->SetLimit(bytes);
}

void ZrServerConsole::SetOutputTarget(const std::string& target) {
  const bool on = target == "mainWindow";
  // An unknown target is ignored and the former one stays in force.
  if (!on && target != "<none>") return;
  target_ = target;
  // Bit 2 follows the target and leaves bit 1, always on top, alone: 1 becomes 3 when switched on
  // and 1 again when switched off.
  flags_ = on ? flags_ | 2 : flags_ & ~2u;
  if (writer_ != nullptr) writer_->SetWindowOutput(on);
  if (serverConsole_ != nullptr) {
    serverConsole_->SetFlags(static_cast<unsigned short>(on ? serverConsole_->Flags() | 1 : serverConsole_->Flags() & ~1));
  }
}

void ZrServerConsole::SetAlwaysOnTop(bool on) { flags_ = on ? flags_ | 1 : flags_ & ~1u; }

void ZrServerConsole::Post(int command) {
  std::lock_guard<std::mutex> hold(lock_);
  commands_.push_back(command);
  posted_.notify_all();
}

bool ZrServerConsole::Next(int& command) {
  std::unique_lock<std::mutex> hold(lock_);
  posted_.wait(hold, [this] { return closed_ || !commands_.empty(); });
  // Commands posted before Close are still handed out; false comes only once the queue is closed
  // and empty.
  if (commands_.empty()) return false;
  command = commands_.front();
  commands_.pop_front();
  return true;
}

void ZrServerConsole::Close() {
  std::lock_guard<std::mutex> hold(lock_);
  // Nothing sets this back, so a closed queue stays closed.
  closed_ = true;
  posted_.notify_all();
}
