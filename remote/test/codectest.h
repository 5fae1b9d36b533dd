// Fixtures of the job and codec tests: a partner that announces any
// version (and names a session when asked), jobs made for writing, the bytes of a job, and the round trip of
// a built job through the header as a receiver sees it.
#ifndef CODECTEST_H
#define CODECTEST_H

#include <cstdint>
#include <string>
#include <vector>

#include "zrcommjob.h"
#include "zrjobheader.h"
#include "zrmemfile.h"
#include "zrtypemgr.h"
#include "zrzarncomjob.h"

namespace codectest {

using Bytes = std::vector<unsigned char>;

class TestPartner : public ZrCommPartner {
 public:
  explicit TestPartner(uint16_t version) : version_(version) {}
  uint16_t ServerVersion() override { return version_; }
  ZrBase* GetBase() override { return base_; }
  void SetVersion(uint16_t version) { version_ = version; }
  void SetBase(ZrBase* base) { base_ = base; }

 private:
  uint16_t version_;
  ZrBase* base_ = nullptr;
};

inline ZrTypeMgr& TypeMgr() {
  static ZrTypeMgr manager(5);
  return manager;
}

// A job made for sending with its codec; deleting the codec frees both.
inline ZrZarnComJob* NewWriter(TestPartner* partner) {
  auto* job = new ZrCommJob(nullptr, ZrCommJob::kSendSize);
  job->StartWriting(zrjobheader::kHeaderSize);
  return new ZrZarnComJob(job, &TypeMgr(), partner);
}

inline Bytes FileBytes(MemFile* file, uint32_t from, uint32_t count) {
  Bytes bytes(count);
  if (count != 0) file->Get(bytes.data(), static_cast<int32_t>(from), static_cast<int32_t>(count));
  return bytes;
}

// The body written so far.
inline Bytes Body(ZrZarnComJob* codec) {
  ZrCommJob* job = codec->GetJob();
  return FileBytes(job->GetData(), zrjobheader::kHeaderSize, job->length);
}

// A received job in state ZrCS_READ whose body is `body`.
inline ZrZarnComJob* NewReader(const Bytes& body, TestPartner* partner) {
  auto* job = new ZrCommJob(nullptr, 0);
  MemFile* file = job->GetData();
  Bytes area(zrjobheader::kHeaderSize, 0);
  file->Put(area.data(), 0, static_cast<int32_t>(area.size()));
  if (!body.empty()) file->Put(body.data(), static_cast<int32_t>(area.size()), static_cast<int32_t>(body.size()));
  job->length = static_cast<uint32_t>(body.size());
  job->cursor = zrjobheader::kHeaderSize;
  job->jobState = ZrCS_READ;
  return new ZrZarnComJob(job, &TypeMgr(), partner);
}

// The body of the writer handed to a reader of the same partner version.
inline ZrZarnComJob* Reread(ZrZarnComJob* writer, TestPartner* partner) {
  return NewReader(Body(writer), partner);
}

inline std::string Hex(const Bytes& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) text += ' ';
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 0xF];
  }
  return text;
}

inline Bytes FromHex(const std::string& text) {
  Bytes bytes;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    bytes.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return bytes;
}

}  // namespace codectest

#endif
