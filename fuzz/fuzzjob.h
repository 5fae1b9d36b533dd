// A received job for the fuzz targets of request and reply bodies: an empty
// header area, then the body, the reader standing at the body's start.
#ifndef FUZZJOB_H
#define FUZZJOB_H

#include <cstdint>

#include "zrcommjob.h"
#include "zrjobheader.h"
#include "zrmemfile.h"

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

#endif
