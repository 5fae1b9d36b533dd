// The configuration scanner. It reads a file line by line and applies the
// token rules of the file syntax in three modes (keys, header paths,
// values), the longest match first and, between matches of equal length,
// the rule listed first: comment line, header path, end of header, value,
// trailing comment, end of value line, root section, header start, key,
// "=", newline. Nothing is a syntax error.
#include <string>

#include "zrcfgfile.h"
#include "zrcfgsection.h"
#include "zrerrcodes.h"

namespace {

// A header keeps its first 18 components.
const int kPathArray = 20;

enum class Mode { kKey, kHeader, kValue };

class Scanner {
 public:
  explicit Scanner(ZrConfigMemoryTree* tree) : tree_(tree) {}

  // False when a text token does not fit the buffer.
  bool Line(const std::string& line, bool endsWithNewline);

 private:
  bool Fits(size_t length) const { return length <= static_cast<size_t>(kZrConfigScanBuffer); }
  void Header(ZrString path);
  void Value(ZrString value);
  ZrConfigSection* Current() const { return current_ != nullptr ? current_ : tree_->Root(); }

  ZrConfigMemoryTree* tree_;
  Mode mode_ = Mode::kKey;
  ZrConfigSection* current_ = nullptr;  // none at the start: the top level
  ZrString key_;                         // the last key read
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsCommentMark(char c) { return c == '#' || c == ';'; }

// The length of a comment line at the line's start, 0 when it is none.
size_t CommentLine(const std::string& line, size_t at) {
  if (at != 0) return 0;
  size_t i = 0;
  while (i < line.size() && IsBlank(line[i])) ++i;
  return i < line.size() && IsCommentMark(line[i]) ? line.size() : 0;
}

// The length of an end of header at `at`, 0 when it is none: optional
// blanks, "]" and the rest of the line. So "]" cannot begin a key.
size_t EndOfHeader(const std::string& line, size_t at) {
  size_t i = at;
  while (i < line.size() && IsBlank(line[i])) ++i;
  return i < line.size() && line[i] == ']' ? line.size() - at : 0;
}

// A token's characters (a NUL among them is an ordinary character); its
// length is checked against the buffer first.
ZrString Text(const std::string& line, size_t at, size_t length) {
  return length == 0 ? ZrString() : ZrString(line.data() + at, static_cast<unsigned short>(length));
}

// The length of the run from `at` up to (not including) any of `stops`.
size_t RunUntil(const std::string& line, size_t at, const char* stops) {
  size_t end = line.find_first_of(stops, at);
  return (end == std::string::npos ? line.size() : end) - at;
}

bool Scanner::Line(const std::string& line, bool endsWithNewline) {
  size_t at = 0;
  const size_t rest = line.size();
  while (at < rest) {
    const size_t comment = CommentLine(line, at);
    // The root section "[]" with the newline (modes key and value).
    const bool root = mode_ != Mode::kHeader && endsWithNewline && line.compare(at, std::string::npos, "[]") == 0;
    if (mode_ == Mode::kKey) {
      const size_t endOfHeader = EndOfHeader(line, at);
      const size_t key = RunUntil(line, at, "=[");
      if ((comment != 0 && comment >= key) || (endOfHeader != 0 && endOfHeader >= key)) {
        at = rest;  // comment line, or end of header: the rest of the line
        continue;
      }
      if (root) {                                                           // root section
        current_ = nullptr;
        return true;
      }
      if (line[at] == '[') {                                                // header start
        mode_ = Mode::kHeader;
        ++at;
      } else if (line[at] == '=') {                                         // "="
        mode_ = Mode::kValue;
        ++at;
      } else {                                                              // key
        if (!Fits(key)) return false;
        key_ = Text(line, at, key);
        key_.Trim();
        at += key;
      }
    } else if (mode_ == Mode::kHeader) {
      const size_t path = RunUntil(line, at, "]");
      if (comment != 0 && comment >= path) {                                // comment line
        at = rest;
      } else if (path > 0) {                                                // header path
        if (!Fits(path)) return false;
        Header(Text(line, at, path));
        at += path;
      } else {                                                              // end of header
        mode_ = Mode::kKey;
        at = rest;
      }
    } else {
      const size_t value = RunUntil(line, at, "#;");
      if (comment != 0 && comment >= value) {                               // comment line
        at = rest;
        continue;
      }
      if (root) {                                                           // root section
        current_ = nullptr;
        return true;  // the newline is the rule's: the next line is read as a value
      }
      if (value > 0) {                                                      // value
        if (!Fits(value)) return false;
        Value(Text(line, at, value));
        at += value;
      } else {                                                              // trailing comment
        at = rest;
      }
    }
  }
  // The newline: it ends a value line; keys and header paths go on.
  if (endsWithNewline && mode_ == Mode::kValue) mode_ = Mode::kKey;
  return true;
}

void Scanner::Header(ZrString path) {
  ZrString components[kPathArray + 1];
  ZrConfig::SplitPath(path, components, kPathArray);
  components[kPathArray - 2] = ZrString();  // at most 18 components
  current_ = tree_->MakeSection(components);
}

void Scanner::Value(ZrString value) {
  value.Trim();
  Current()->tuples.Set(key_, value);
}

}  // namespace

int zrcfgscan(FILE* file, ZrConfigMemoryTree* tree) {
  if (file == nullptr || tree == nullptr) return ERR_ZR_INVALID_PARAMETER;
  Scanner scanner(tree);
  std::string line;
  for (;;) {
    int c = std::getc(file);
    if (c == EOF) break;
    if (c == '\n') {
      // Text mode: a carriage return before the newline belongs to it.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!scanner.Line(line, true)) return ERR_ZR_CONFIG_SYNTAX;
      line.clear();
      continue;
    }
    line += static_cast<char>(c);
  }
  if (!line.empty() && !scanner.Line(line, false)) return ERR_ZR_CONFIG_SYNTAX;
  return 0;
}
