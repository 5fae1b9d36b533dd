// Small helpers of the query tests: the bytes of a stream, streams written
// byte by byte, the little-endian fields of hand-made records, and the
// console output of a scope.
#ifndef QUERYTESTUTIL_H
#define QUERYTESTUTIL_H

#include <cstdint>
#include <initializer_list>
#include <vector>

#include <string>

#include "zrconsole.h"
#include "zrquery.h"
#include "zrstring.h"

using Bytes = std::vector<unsigned char>;

inline Bytes StreamBytes(ZrQuery& query) {
  MemQueue* stream = query.GetStream();
  uint32_t length = static_cast<uint32_t>(stream->GetSize());
  if (length == 0) return {};
  const unsigned char* at = stream->GetPtr(0, &length);
  return Bytes(at, at + length);
}

// Appends little-endian words and bytes to a record under construction.
struct ByteWriter {
  Bytes bytes;
  ByteWriter& U8(uint8_t v) {
    bytes.push_back(v);
    return *this;
  }
  ByteWriter& U16(uint16_t v) {
    bytes.push_back(v & 0xFF);
    bytes.push_back(v >> 8);
    return *this;
  }
  ByteWriter& U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back((v >> (8 * i)) & 0xFF);
    return *this;
  }
  ByteWriter& Raw(const Bytes& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return *this;
  }
};

// Puts raw bytes into the query's stream as a peer would have sent them.
inline void PutRaw(ZrQuery& query, const Bytes& bytes) {
  if (!bytes.empty()) query.GetStream()->Put(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// The operation ids of a whole stream as a reader sees them (values read
// and dropped), or the first error.
std::vector<int> ReadOps(ZrQuery& query);

// Collects what reaches the console.
class Capture : public _smp_io {
 public:
  void writeOutput(const ZrString& text) override { this->text += text.StrGet() != nullptr ? text.StrGet() : ""; }
  void writeOutput(const char* chars, int length) override {
    text += length < 0 ? std::string(chars) : std::string(chars, static_cast<size_t>(length));
  }
  std::string text;
};

// The console output of a scope.
class Traced {
 public:
  Traced() : console_(&capture), previous_(Console(&console_)) {}
  ~Traced() {
    // Console(nullptr) only reads: without a console before, none is put
    // back in place of this scope's, which is about to go.
    if (previous_ != nullptr) Console(previous_);
    else TakeConsole();
    console_.SetWriter(nullptr);
  }
  Capture capture;
  std::string Text() const { return capture.text; }

 private:
  smp_io console_;
  smp_io* previous_;
};

#endif
