// Recorders of what reaches a console, one piece per write, so that a test
// sees whether a trace went out whole: the server's workers write to one
// console at the same time, and a text written in pieces can have their
// output in the middle of it.
#ifndef CONSOLEWRITES_H
#define CONSOLEWRITES_H

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "zrconsole.h"
#include "zrstring.h"
#include "zrsyslog.h"

namespace {

inline std::string PieceOf(const char* text, int length) {
  if (text == nullptr) return "";
  return std::string(text, length < 0 ? std::strlen(text) : static_cast<size_t>(length));
}

// The writes to a server console stream (the table's and the events'
// traces).
struct ServConsWrites : _ZrServCons {
  std::vector<std::string> pieces;
  void write(const ZrString& text) override { pieces.push_back(PieceOf(text.StrGet(), -1)); }
  void write(const char* text, int length) override { pieces.push_back(PieceOf(text, length)); }
  void terminateLine() override { pieces.emplace_back("\n"); }
  void flush() override {}
};

// The writes to the process console, from any thread.
class ConsoleWrites : public _smp_io {
 public:
  void writeOutput(const ZrString& text) override { Add(PieceOf(text.StrGet(), -1)); }
  void writeOutput(const char* text, int length) override { Add(PieceOf(text, length)); }
  void flush() override {}
  std::vector<std::string> Pieces() {
    std::lock_guard<std::mutex> hold(lock_);
    return pieces_;
  }

 private:
  void Add(const std::string& piece) {
    std::lock_guard<std::mutex> hold(lock_);
    pieces_.push_back(piece);
  }
  std::mutex lock_;
  std::vector<std::string> pieces_;
};

}  // namespace

#endif
