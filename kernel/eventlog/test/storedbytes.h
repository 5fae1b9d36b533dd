// Expected stored images of the replication core's tests, built byte by
// byte: 32-bit words and string images in either byte order.
#ifndef STOREDBYTES_H
#define STOREDBYTES_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "zrmemfile.h"
#include "zrstring.h"

using Bytes = std::vector<unsigned char>;

inline Bytes Of(MemFile& data) {
  Bytes bytes(static_cast<size_t>(data.GetSize()));
  if (!bytes.empty()) data.Get(bytes.data(), 0, data.GetSize());
  return bytes;
}

inline void Word(Bytes& bytes, uint32_t value, bool msbFirst = false) {
  for (int i = 0; i < 4; ++i) {
    const int shift = msbFirst ? 8 * (3 - i) : 8 * i;
    bytes.push_back(static_cast<unsigned char>(value >> shift));
  }
}

// The current string image: L = characters + 4, code set, language, the
// characters, 0, 0xFF.
inline void Text(Bytes& bytes, const char* text, bool msbFirst = false) {
  const ZrString s(text);
  const size_t length = std::strlen(text) + 4;
  if (msbFirst) {
    bytes.push_back(static_cast<unsigned char>(length >> 8));
    bytes.push_back(static_cast<unsigned char>(length));
  } else {
    bytes.push_back(static_cast<unsigned char>(length));
    bytes.push_back(static_cast<unsigned char>(length >> 8));
  }
  bytes.push_back(s.GetCodeSet());
  bytes.push_back(s.GetLanguage());
  for (const char* c = text; *c != 0; ++c) bytes.push_back(static_cast<unsigned char>(*c));
  bytes.push_back(0);
  bytes.push_back(0xFF);
}

#endif
