// The argument reader: command-line arguments and the tokens of response
// files, which nest up to 16 deep.
#include "zrargreader.h"

#include "zrapplication.h"

// Delivers one argument at a time from the command line, replacing "@file" by the tokens of that
// file. Next reads from the top of a stack of open files, and from argv only when the stack is
// empty, so a nested file is finished before its parent goes on. ZrReadResponseToken splits a file
// at blanks and control characters and reports quoting, because a quoted "@name" is to stay
// literal.
bool ZrReadResponseToken(std::FILE* file, std::string& token, bool& quoted) {
  token.clear();
  quoted = false;
  int c = std::fgetc(file);
  while (c != EOF && static_cast<unsigned char>(c) <= ' ') c = std::fgetc(file);
  if (c == EOF) return false;
  if (c == '"') {
    quoted = true;
    for (c = std::fgetc(file); c != EOF && c != '"'; c = std::fgetc(file)) {
      // Characters beyond the limit are dropped but still read, so the rest doesn't turn into
      // another token.
      if (token.size() < static_cast<size_t>(ZrArgumentReader::kMaxToken)) token.push_back(static_cast<char>(c));
    }
    return !token.empty();  // an empty quoted token ends the file
  }
  // A quote inside an unquoted token is an ordinary character.
  for (; c != EOF && static_cast<unsigned char>(c) > ' '; c = std::fgetc(file)) {
    if (token.size() < static_cast<size_t>(ZrArgumentReader::kMaxToken)) token.push_back(static_cast<char>(c));
  }
  return true;
}

ZrArgumentReader::ZrArgumentReader(int argc, const char** argv, int first, ZrApplicationOutput& output)
    : argc_(argc), argv_(argv), index_(first), output_(output) {}

ZrArgumentReader::~ZrArgumentReader() { Close(); }

void ZrArgumentReader::Pop() {
  // Standard input isn't owned and stays open.
  if (files_.back().owned) std::fclose(files_.back().file);
  files_.pop_back();
}

void ZrArgumentReader::Close() {
  while (!files_.empty()) Pop();
}

bool ZrArgumentReader::Next(std::string& argument) {
  for (;;) {
    bool quoted = false;
    if (!files_.empty()) {
      if (!ZrReadResponseToken(files_.back().file, argument, quoted)) {
        // The file is used up; the next token comes from whatever opened it.
        Pop();
        continue;
      }
    } else {
      if (argv_ == nullptr || index_ >= argc_) return false;
      const char* next = argv_[index_++];
      argument = next != nullptr ? next : "";
    }
    if (quoted || argument.empty() || argument[0] != '@') return true;
    const std::string path = argument.substr(1);
    const bool standardInput = path == "-";
    std::FILE* file = standardInput ? stdin : std::fopen(path.c_str(), "r");
    if (file == nullptr) {
      output_.Error("Can't open response file %s for reading.\n", path.c_str());
      return true;  // the "@" token itself is the argument
    }
    // The limit stops a file that names itself. This one was never pushed, so it's closed here,
    // and reading goes on after its token.
    if (static_cast<int>(files_.size()) >= kMaxOpenFiles) {
      if (!standardInput) std::fclose(file);
      output_.Error("Stack overflow at reading response file %s; maybe a recursive read?\n", path.c_str());
      continue;
    }
    files_.push_back(Source{file, !standardInput});
  }
}
