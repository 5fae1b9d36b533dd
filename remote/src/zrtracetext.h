// Trace texts of the server, composed before they are written: the
// server's workers write to one console at the same time, and a text that
// went out piece by piece would have their output in the middle of it.
// A text is made of literal pieces, names and numbers, in order.
#ifndef ZRTRACETEXT_H
#define ZRTRACETEXT_H

#include <string>

#include "zrstring.h"

namespace zrtrace {

inline std::string Piece(const char* text) { return text != nullptr ? text : ""; }
inline std::string Piece(const ZrString& text) { return Piece(text.StrGet()); }
inline std::string Piece(long value) { return std::to_string(value); }

// The pieces, one after the other.
template <typename... Parts>
std::string Text(const Parts&... parts) {
  std::string text;
  (text.append(Piece(parts)), ...);
  return text;
}

}  // namespace zrtrace

#endif
