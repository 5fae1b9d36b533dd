// The servers' log writer: opening, writing and flushing the log file with
// its reopening rules, the copy to standard error and to the debugger
// output, the opening and closing lines; and the two process-console
// writers that forward to it or to the debugger output.
#include "zrlogcons.h"

#include <cstring>
#include <vector>

#include "zrdate.h"
#include "zrlngcxt.h"
#include "zrstring.h"

namespace {

std::string Now() {
  ZrDateTime now;
  now.Now();
  ZrString text;
  now.PrintToZrString(text, nullptr);
  const char* chars = text.StrGet();
  return chars != nullptr ? chars : "";
}

const char kSeparator[] =
    "------------------------------------------------------------------------------\n";

}  // namespace

ZrLogFileCons::ZrLogFileCons(uint16_t mode) : mode_(static_cast<uint16_t>((mode == 0 ? kStdErr : mode) & ~kFile)) {}

ZrLogFileCons::~ZrLogFileCons() { Close(); }

void ZrLogFileCons::Close() {
  std::lock_guard<std::mutex> held(fileLock_);
  if (file_ != nullptr) {
    const std::string line = "LogFile : " + path_ + " closed at " + Now() + "\n";
    WriteFile(line.data(), line.size());
    std::fclose(file_);
    file_ = nullptr;
  }
  mode_ &= static_cast<uint16_t>(~kFile);
}

void ZrLogFileCons::SetAppend(bool append) {
  if (append) mode_ |= kAppend;
  else mode_ &= static_cast<uint16_t>(~kAppend);
}

// The texts go through the (virtual) write outside the lock: a derived
// writer takes its own lock first.
int ZrLogFileCons::Open(const char* path) {
  const bool named = path != nullptr && *path != '\0';
  const bool append = (mode_ & kAppend) != 0;
  bool opened = false;
  {
    std::lock_guard<std::mutex> held(fileLock_);
    if (file_ != nullptr) {
      std::fclose(file_);
      file_ = nullptr;
    }
    appendedAt_ = -1;
    if (named) file_ = std::fopen(path, append ? "a" : "w");
    opened = file_ != nullptr;
    if (opened) {
      mode_ |= kFile;
      path_ = path;
    } else {
      mode_ &= static_cast<uint16_t>(~kFile);
    }
  }
  if (!named) {
    write("no Logfile", -1);
  } else {
    if (opened) {
      if (append) write(kSeparator, -1);
      const std::string line = "LogFile : " + path_ + " opened (" + (append ? "appending" : "truncated") +
                               ") at " + Now();
      write(line.c_str(), -1);
    } else if (Writes()) {
      write(("could not open " + std::string(path)).c_str(), -1);
    } else {
      // A writer of the file alone is left with no output: the message
      // still goes to standard error.
      std::fprintf(stderr, "could not open %s\n", path);
      std::fflush(stderr);
    }
  }
  terminateLine();
  return 0;
}

bool ZrLogFileCons::WriteFile(const char* text, size_t length) {
  if (file_ == nullptr) return false;
  return std::fwrite(text, 1, length, file_) == length;
}

// After a failed flush: the file again for appending, else (a file that
// cannot be appended to) emptied, else none. After a write that failed
// twice, or a flush that failed again before any byte reached the file
// opened again for appending, the file is emptied at once: a file that
// can take no more (a full disk, a size limit) would fail every write
// appended to it.
void ZrLogFileCons::Reopen(bool empty) {
  if (file_ != nullptr) std::fclose(file_);
  file_ = empty ? nullptr : std::fopen(path_.c_str(), "a");
  appendedAt_ = -1;
  if (file_ != nullptr && std::fseek(file_, 0, SEEK_END) == 0) appendedAt_ = std::ftell(file_);
  if (file_ == nullptr) file_ = std::fopen(path_.c_str(), "w");
  if (file_ == nullptr) mode_ &= static_cast<uint16_t>(~kFile);
}

void ZrLogFileCons::write(const char* text, int length) {
  if (text == nullptr || !Writes()) return;
  const size_t size = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
  {
    std::lock_guard<std::mutex> held(fileLock_);
    if ((mode_ & kFile) != 0 && file_ != nullptr) WriteFile(text, size);
  }
  if ((mode_ & kStdErr) != 0) std::fwrite(text, 1, size, stderr);
  if ((mode_ & kDebugger) != 0) _ZrServCons::write(std::string(text, size).c_str(), static_cast<int>(size));
}

const char* ZrTextInCodeSet(const ZrString& text, unsigned char codeSet, ZrString& converted) {
  const unsigned char native = ZrLanguageContext::GetNativeCodeSet();
  const unsigned char own = text.GetCodeSet() != 0 ? text.GetCodeSet() : native;
  const char* chars = text.StrGet();
  if (own == (codeSet != 0 ? codeSet : native)) return chars != nullptr ? chars : "";
  converted = text;
  if (converted.GetCodeSet() == 0) converted.SetCodeSetCode(own);
  converted.MapToCodeSet(codeSet);
  chars = converted.StrGet();
  return chars != nullptr ? chars : "";
}

void ZrLogFileCons::write(const ZrString& text) {
  if (!Writes()) return;
  ZrString converted;
  if ((mode_ & kFile) != 0) {
    const char* chars = ZrTextInCodeSet(text, ZrLanguageContext::GetNativeCodeSet(), converted);
    const size_t size = std::strlen(chars);
    std::lock_guard<std::mutex> held(fileLock_);
    // The second try counts only once it has left the stream's buffer: a
    // buffer that cannot drain takes the bytes and loses them.
    if ((mode_ & kFile) != 0 && file_ != nullptr && !WriteFile(chars, size)) {
      std::clearerr(file_);
      if (!WriteFile(chars, size) || std::fflush(file_) != 0) {
        Reopen(true);
        WriteFile(chars, size);
      }
    }
  }
  if ((mode_ & kStdErr) != 0) {
    const char* chars = ZrTextInCodeSet(text, ZrLanguageContext::GetConsoleCodeSet(), converted);
    std::fwrite(chars, 1, std::strlen(chars), stderr);
  }
  if ((mode_ & kDebugger) != 0) _ZrServCons::write(ZrTextInCodeSet(text, 1, converted), -1);
}

void ZrLogFileCons::terminateLine() { write("\n", -1); }

void ZrLogFileCons::flush() {
  {
    std::lock_guard<std::mutex> held(fileLock_);
    if (file_ != nullptr && (mode_ & kFile) != 0) {
      if (std::fflush(file_) != 0) Reopen(appendedAt_ >= 0);
      else if (appendedAt_ >= 0 && std::ftell(file_) > appendedAt_) appendedAt_ = -1;
    }
  }
  std::fflush(stderr);
}

void ZrConsoleRedirect::writeOutput(const ZrString& text) {
  if (writer_ != nullptr) writer_->write(text);
}

void ZrConsoleRedirect::writeOutput(const char* text, int length) {
  if (writer_ != nullptr) writer_->write(text, length);
}

void ZrConsoleRedirect::flush() {
  if (writer_ != nullptr) writer_->flush();
}

void ZrEndConsoleRedirect(ZrConsoleRedirect* redirect, _smp_io* previous, ZrLogFileCons* log) {
  if (smp_io* console = GetConsole()) console->SetWriter(previous);
  if (log != nullptr) log->Close();
  static auto* keeping = new std::mutex;
  static auto* kept = new std::vector<const void*>;
  std::lock_guard<std::mutex> held(*keeping);
  kept->push_back(redirect);
  kept->push_back(log);
}

namespace {
struct DebuggerWriter : _ZrServCons {
  void write(const ZrString& text) override {
    ZrString converted;
    _ZrServCons::write(ZrTextInCodeSet(text, 1, converted), -1);
  }
  using _ZrServCons::write;
};
}  // namespace

void ZrDebuggerStream::writeOutput(const ZrString& text) { DebuggerWriter().write(text); }

void ZrDebuggerStream::writeOutput(const char* text, int length) {
  if (text == nullptr) return;
  const std::string part = length < 0 ? std::string(text) : std::string(text, static_cast<size_t>(length));
  DebuggerWriter().write(part.c_str(), -1);
}
