// The argument reader of the tools: the command line with response files
// expanded in place. An unquoted argument "@name" opens the file `name`
// ("@-" standard input) and its tokens follow; at most 16 files are open.
#ifndef ZRARGREADER_H
#define ZRARGREADER_H

#include <cstdio>
#include <string>
#include <vector>

class ZrApplicationOutput;

// Reads the next token of a response file: tokens are separated by blanks
// and control characters; a token that begins with a double quote runs to
// the next one and keeps its blanks. At most 1023 characters are kept.
// False at the end of the file and after an empty quoted token.
bool ZrReadResponseToken(std::FILE* file, std::string& token, bool& quoted);

class ZrArgumentReader {
 public:
  static const int kMaxOpenFiles = 16;
  static const int kMaxToken = 1023;

  ZrArgumentReader(int argc, const char** argv, int first, ZrApplicationOutput& output);
  ~ZrArgumentReader();
  ZrArgumentReader(const ZrArgumentReader&) = delete;
  ZrArgumentReader& operator=(const ZrArgumentReader&) = delete;

  // The next argument; false when none is left.
  bool Next(std::string& argument);
  // Closes every open response file.
  void Close();

 private:
  struct Source {
    std::FILE* file;
    bool owned;  // not standard input
  };
  void Pop();

  int argc_;
  const char** argv_;
  int index_;
  ZrApplicationOutput& output_;
  std::vector<Source> files_;
};

#endif
