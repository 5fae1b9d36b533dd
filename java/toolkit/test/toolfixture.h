// Test fixtures of the tool framework: the error console captured into a
// memory stream, and a small tool that records its phases.
#ifndef TOOLFIXTURE_H
#define TOOLFIXTURE_H

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "zrapplication.h"

// The text with wrapped lines joined again: a line end followed by the
// blanks of a continuation line becomes one blank.
inline std::string FlatText(const std::string& text) {
  std::string flat;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && i + 1 < text.size() && text[i + 1] == ' ') {
      while (i + 1 < text.size() && text[i + 1] == ' ') ++i;
      flat.push_back(' ');
    } else {
      flat.push_back(text[i]);
    }
  }
  return flat;
}

// Redirects a console into memory for the scope; Text() is what it wrote.
class ConsoleCapture {
 public:
  explicit ConsoleCapture(ZrConsole& console = ZrConsole::Err()) : console_(console), old_(console.GetStream()) {
    stream_ = open_memstream(&data_, &size_);
    console_.SetStream(stream_);
  }
  ~ConsoleCapture() {
    console_.SetStream(old_);
    std::fclose(stream_);
    std::free(data_);
  }
  std::string Text() {
    std::fflush(stream_);
    return std::string(data_, size_);
  }
  // The text with wrapped lines joined again.
  std::string Flat() { return FlatText(Text()); }

 private:
  ZrConsole& console_;
  std::FILE* old_;
  std::FILE* stream_ = nullptr;
  char* data_ = nullptr;
  size_t size_ = 0;
};

class PhaseTool : public ZrApplication {
 public:
  int Open() override { return Phase("Open", openResult); }
  int Run() override { return Phase("Run", runResult); }
  void Statistics() override { phases.push_back("Statistics"); }
  int Close() override { return Phase("Close", 0); }
  int Phase(const char* name, int result) {
    phases.push_back(name);
    return result;
  }
  int Start(std::vector<const char*> args) {
    args.insert(args.begin(), "/usr/bin/phasetool.exe");
    return Main(static_cast<int>(args.size()), args.data());
  }
  std::vector<std::string> phases;
  int openResult = 0;
  int runResult = 0;
};

#endif
