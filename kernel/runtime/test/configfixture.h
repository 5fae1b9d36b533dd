// Helpers of the configuration tests: files written into a temporary
// directory, the environment variables of the file search cleared for the
// test, a capture of the process console, and a listing of every tuple of a
// configuration in walk order.
#ifndef CONFIGFIXTURE_H
#define CONFIGFIXTURE_H

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "zrconfig.h"
#include "zrconsole.h"

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The search reads ZRINIFILE, ZRPATH and ZARNDEBUG: none is set while a
// test runs unless the test sets it.
class CleanSearchEnvironment {
 public:
  CleanSearchEnvironment() {
    unsetenv("ZRINIFILE");
    unsetenv("ZRPATH");
    unsetenv("ZARNDEBUG");
  }
};

// Every line written to the process console since the test installed the
// capture (the capture stays installed until something replaces the process
// console, as a runtime start in the test process does, and is installed
// anew then; each installation starts it empty).
class ConsoleCapture : public _smp_io {
 public:
  static ConsoleCapture& Install() {
    static smp_io* console = nullptr;
    static ConsoleCapture* capture = nullptr;
    if (console == nullptr || GetConsole() != console) {
      // A replaced console took its writer with it when it was deleted.
      capture = new ConsoleCapture;
      console = new smp_io(capture);
      Console(console);
    }
    capture->Clear();
    return *capture;
  }
  void writeOutput(const char* text, int length) override {
    text_.append(text, length < 0 ? std::string(text).size() : static_cast<size_t>(length));
  }
  void writeOutput(const ZrString& text) override { writeOutput(text.StrGet(), -1); }
  void flush() override {}
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t end; (end = text_.find('\n', at)) != std::string::npos; at = end + 1)
      lines.push_back(text_.substr(at, end - at));
    return lines;
  }
  void Clear() { text_.clear(); }

 private:
  std::string text_;
};

// "section|section:key=value" for every tuple, and "tree <name>" for each
// tree, in walk order.
class Listing : public ZrConfigWalker {
 public:
  int StartTree(const ZrString& name) override {
    lines.push_back(std::string("tree ") + name.StrGet());
    return 0;
  }
  int Section(const ZrString*, const ZrString&) override { return 0; }
  int Tuple(const ZrString* path, const ZrString& key, const ZrString& value, const ZrString&) override {
    std::string line;
    for (int i = 0; !path[i].IsEmpty(); ++i) line += (i > 0 ? "|" : "") + std::string(path[i].StrGet());
    lines.push_back(line + ":" + key.StrGet() + "=" + value.StrGet());
    return 0;
  }
  std::vector<std::string> lines;
};

// The tuples of the file trees only.
inline std::vector<std::string> FileTuples(ZrConfig& config) {
  Listing listing;
  listing.Walk(&config);
  std::vector<std::string> tuples;
  bool inFile = false;
  for (const std::string& line : listing.lines) {
    if (line.rfind("tree ", 0) == 0) {
      inFile = line != "tree InMemoryConfig";
      continue;
    }
    if (inFile) tuples.push_back(line);
  }
  return tuples;
}

#endif
