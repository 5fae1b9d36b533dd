// A console writer for tests: keeps every text it is given (with the length
// it came with) and counts flushes; safe to share between threads.
#ifndef CAPTUREWRITER_H
#define CAPTUREWRITER_H

#include <mutex>
#include <string>
#include <vector>

#include "zrconsole.h"

// Records console output in memory under one mutex, so that a test can compare it afterwards. Both
// writeOutput overloads go through Add, which stores the single piece and extends the joined text
// in one step; the readers return copies, which later writes or Clear do not change.
class CaptureWriter : public _smp_io {
 public:
  struct Piece {
    std::string text;
    int length;
  };

  void writeOutput(const ZrString&) override { Add("<string>", -1); }
  void writeOutput(const char* text, int length) override {
    if (text == nullptr) return;
    // A length of -1 means the text ends at its zero byte; otherwise exactly that many characters
    // are kept, so "abcdef" with 3 becomes "abc".
    Add(length == -1 ? std::string(text) : std::string(text, static_cast<size_t>(length)), length);
  }
  void flush() override {
    std::lock_guard<std::mutex> guard(mutex_);
    ++flushes_;
  }

  std::string Text() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return text_;
  }
  std::vector<Piece> Pieces() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return pieces_;
  }
  int Flushes() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return flushes_;
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    text_.clear();
    pieces_.clear();
    flushes_ = 0;
  }

 private:
  void Add(const std::string& text, int length) {
    std::lock_guard<std::mutex> guard(mutex_);
    pieces_.push_back({text, length});
    text_ += text;
  }

  mutable std::mutex mutex_;
  std::string text_;
  std::vector<Piece> pieces_;
  int flushes_ = 0;
};

#endif
