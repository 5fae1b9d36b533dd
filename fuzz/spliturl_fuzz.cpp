// libFuzzer target of the database address of the Java tools (the garbage
// collector's command line and the binding's natives): the input, up to
// its first NUL byte, is split into protocol, server and database. Every
// part found is text of the address in its place, the parts not found stay
// as the caller set them, and the count answers how many were found.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "zrjapplication.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.substr(0, text.find('\0'));
  const char* unset = "\x01unset";
  // A part of the text could read as the mark of a part not found.
  if (text.find(unset) != std::string::npos) return 0;
  ZrString protocol(unset), server(unset), database(unset);
  const int parts = SplitURL(ZrString(text.c_str()), protocol, server, database);
  const std::string p = protocol.StrGet() != nullptr ? protocol.StrGet() : "";
  const std::string s = server.StrGet() != nullptr ? server.StrGet() : "";
  const std::string d = database.StrGet() != nullptr ? database.StrGet() : "";
  const bool hasProtocol = p != unset, hasServer = s != unset, hasDatabase = d != unset;
  Check(parts == static_cast<int>(hasProtocol) + static_cast<int>(hasServer) + static_cast<int>(hasDatabase));
  // Without a protocol the scan stays at the first separator (the text
  // before it belongs to no part).
  size_t pos = 0;
  while (pos < text.size() && !IsSeparator(text[pos]) && text[pos] != ':') ++pos;
  Check(hasProtocol == (pos < text.size() && text[pos] == ':'));
  if (hasProtocol) {
    // The text before the first ":" that no separator precedes.
    Check(text.compare(0, p.size(), p) == 0 && text.size() > p.size() && text[p.size()] == ':');
    for (char c : p) Check(!IsSeparator(c) && c != ':');
    pos = p.size() + 1;
  }
  if (hasServer) {
    Check(text.size() >= pos + 2 && IsSeparator(text[pos]) && IsSeparator(text[pos + 1]));
    Check(text.compare(pos + 2, s.size(), s) == 0);
    for (char c : s) Check(!IsSeparator(c));
    pos += 2 + s.size();
    Check(pos == text.size() || IsSeparator(text[pos]));
  }
  if (hasDatabase) {
    // All that follows the separator at the scan's place.
    Check(pos < text.size() && IsSeparator(text[pos]) && text.substr(pos + 1) == d);
  }
  return 0;
}
