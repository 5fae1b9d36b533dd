// A received job for the fuzz targets of request and reply bodies: an empty
// header area, then the body, the reader standing at the body's start.
#ifndef FUZZJOB_H
#define FUZZJOB_H

#include <cstdint>

#include "zrcommjob.h"
#include "zrjobheader.h"
#include "zrmemfile.h"
#include "zrtypemgr.h"
#include "zrzarncomjob.h"

inline ZrCommJob* ReceivedBody(const uint8_t* data, uint32_t length) {
  auto* job = new ZrCommJob(nullptr, 0);
  unsigned char area[zrjobheader::kHeaderSize] = {};
  job->GetData()->Put(area, 0, static_cast<int32_t>(sizeof area));
  if (length != 0) job->GetData()->Put(data, static_cast<int32_t>(sizeof area), static_cast<int32_t>(length));
  job->length = length;
  job->cursor = zrjobheader::kHeaderSize;
  job->jobState = ZrCS_READ;
  return job;
}

// The input of a body target: the body, then a selector byte and the
// partner's 16-bit version (least significant byte first). False for an
// input too short to hold the two.
struct BodyInput {
  uint32_t length = 0;
  uint8_t selector = 0;
  uint16_t version = 0;
};

inline bool ReadBodyInput(const uint8_t* data, size_t size, BodyInput& input) {
  if (size < 3) return false;
  input.version = static_cast<uint16_t>(data[size - 2] | (data[size - 1] << 8));
  input.selector = data[size - 3];
  input.length = static_cast<uint32_t>(size - 3);
  return true;
}

inline ZrTypeMgr& FuzzTypeMgr() {
  static ZrTypeMgr manager(5);
  return manager;
}

// A partner of the version with the session given (none by default).
class FuzzPartner : public ZrCommPartner {
 public:
  explicit FuzzPartner(uint16_t version, ZrBase* base = nullptr) : version_(version), base_(base) {}
  uint16_t ServerVersion() override { return version_; }
  ZrBase* GetBase() override { return base_; }

 private:
  uint16_t version_;
  ZrBase* base_;
};

#endif
