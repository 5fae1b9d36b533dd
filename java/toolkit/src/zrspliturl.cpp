// SplitURL: the parts of a database address
// "[<protocol>:][//<server>][/]<database>"; slash and backslash separate.
#include <string>

#include "zrjapplication.h"

namespace {
bool IsSeparator(char c) { return c == '/' || c == '\\'; }
}  // namespace

int SplitURL(const ZrString& url, ZrString& protocol, ZrString& server, ZrString& database) {
  const std::string text = url.StrGet();
  const size_t n = text.size();
  int parts = 0;
  // 1. The protocol ends at a ":" met before any separator.
  size_t pos = 0;
  while (pos < n && !IsSeparator(text[pos]) && text[pos] != ':') ++pos;
  if (pos < n && text[pos] == ':') {
    protocol = ZrString(text.substr(0, pos).c_str());
    ++parts;
    ++pos;
  }
  // 2. Two separators introduce the server.
  if (pos + 1 < n && IsSeparator(text[pos]) && IsSeparator(text[pos + 1])) {
    size_t end = pos + 2;
    while (end < n && !IsSeparator(text[end])) ++end;
    server = ZrString(text.substr(pos + 2, end - pos - 2).c_str());
    ++parts;
    pos = end;
  }
  // 3. After a separator the rest is the database.
  if (pos < n && IsSeparator(text[pos])) {
    database = ZrString(text.substr(pos + 1).c_str());
    ++parts;
  }
  return parts;
}
