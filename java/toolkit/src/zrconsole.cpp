// The word-wrapping line writer of the tools: text is buffered up to the
// console width and written at the last blank run before it, continuation
// lines start under the indent (plus the hanging indent a tab sets); a line
// feed ends the line and a form feed shows the buffered text at once.
#include <cctype>

#include "zrapplication.h"

ZrConsole::ZrConsole(std::FILE* stream, int width) : stream_(stream), width_(width) {
  buffer_.reserve(static_cast<size_t>(width) + 1);
}

ZrConsole::~ZrConsole() {
  if (stream_ != nullptr && (column_ != 0 || length_ != 0)) {
    WriteBuffer(length_);
    EndLine();
  }
}

void ZrConsole::SetStream(std::FILE* stream) {
  stream_ = stream;
  column_ = 0;
  buffer_.clear();
  length_ = 0;
  ClearBlanks();
  lineStart_ = false;
  hanging_ = 0;
}

ZrConsole& ZrConsole::Out() {
  static ZrConsole console(stdout);
  return console;
}

ZrConsole& ZrConsole::Err() {
  static ZrConsole console(stderr);
  return console;
}

void ZrConsole::ClearBlanks() {
  breakPos_ = -1;
  lastBlankPos_ = -1;
  lastBlank_ = false;
}

// Writes the first `upTo` buffered characters and drops the whole buffer.
void ZrConsole::WriteBuffer(int upTo) {
  if (stream_ != nullptr && upTo > 0) {
    std::fwrite(buffer_.data(), 1, static_cast<size_t>(upTo), stream_);
    std::fflush(stream_);
  }
  column_ += upTo;
  buffer_.clear();
  length_ = 0;
  ClearBlanks();
}

void ZrConsole::EndLine() {
  if (stream_ != nullptr) {
    std::fputc('\n', stream_);
    std::fflush(stream_);
  }
  column_ = 0;
}

void ZrConsole::Write(const char* text, int indent) {
  if (text == nullptr) return;
  if (indent < 0) indent = 0;
  while (column_ + length_ < indent) {
    buffer_.push_back(' ');
    ++length_;
  }
  for (const char* p = text; *p != '\0'; ++p) {
    const char c = *p;
    if (column_ + length_ >= width_) {
      if (c != '\n' && breakPos_ >= 0) {
        // Wrap at the blank run: the word after it starts the next line.
        const std::vector<char> rest(buffer_.begin() + lastBlankPos_ + 1, buffer_.end());
        WriteBuffer(breakPos_);
        EndLine();
        buffer_.assign(static_cast<size_t>(hanging_ + indent), ' ');
        buffer_.insert(buffer_.end(), rest.begin(), rest.end());
        length_ = static_cast<int>(buffer_.size());
      } else {
        WriteBuffer(length_);
        lineStart_ = true;
        EndLine();
        if (c == '\n') {
          hanging_ = 0;
          continue;
        }
      }
    }
    if (c == '\n') {
      WriteBuffer(length_);
      lineStart_ = true;
      EndLine();
      hanging_ = 0;
      continue;
    }
    const bool blank = std::isspace(static_cast<unsigned char>(c)) != 0 && c != '\t' && c != '\f';
    if (lineStart_) {
      if (blank || c == '\t' || c == '\f') continue;
      buffer_.assign(static_cast<size_t>(hanging_ + indent), ' ');
      length_ = static_cast<int>(buffer_.size());
      lineStart_ = false;
    }
    if (blank) {
      lastBlankPos_ = length_;
      if (!lastBlank_) breakPos_ = length_;
      lastBlank_ = true;
    } else {
      lastBlank_ = false;
    }
    if (c == '\t') {
      hanging_ = length_ - indent;
      if (hanging_ < 0) hanging_ = 0;
    } else if (c == '\f') {
      WriteBuffer(length_);
    } else {
      buffer_.push_back(c);
      ++length_;
    }
  }
}
