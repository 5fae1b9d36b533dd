// The binary log over any file: opened for reading (which finds the end of
// its entities), walked forwards restoring each main entity as the sample
// loggable and reading each body, then backwards from the end entity by
// entity.
#include <cstddef>
#include <cstdint>

#include "fuzzfiles.h"
#include "logtest.h"

namespace {

const uint32_t kMaxSize = 1u << 24;
const int kMostSteps = 100000;

void Forwards(ZrVioLogFile& file, ZrBinaryLogFileUser* reader) {
  for (int step = 0; step < kMostSteps; ++step) {
    zr_log_entity_header_t header;
    if (file.ReadEntityHeader(&header, reader) != 0) return;
    const uint32_t before = reader->GetPosition();
    if ((header.entityType & ZR_LOG_BODY) != 0) {
      MemFile body(0, 8);
      if (file.ReadMemFile(header.entityType, &body, reader) != 0 && file.Skip(reader) != 0) return;
    } else {
      SampleLoggable sample;
      sample.entityType = header.entityType;
      if (file.Restore(&sample, reader) != 0 && file.Skip(reader) != 0) return;
    }
    if (reader->GetPosition() <= before) return;
  }
}

void Backwards(ZrVioLogFile& file, ZrBinaryLogFileUser* reader) {
  if (file.EndPos(reader) != 0) return;
  for (int step = 0; step < kMostSteps; ++step) {
    const uint32_t before = reader->GetPosition();
    if (file.PreviousEntity(reader) != 0 || reader->GetPosition() >= before) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = InputFile(data, size, "binary.log");
  for (bool eventLog : {false, true}) {
    ZrVioLogFile file(kMaxSize, kTestKind, TestTypeMgr());
    if (eventLog) file.SetIsEventLog();
    if (file.Open(path.c_str(), ZR_LOG_READ) < 0) continue;
    ZrBinaryLogFileUser* reader = nullptr;
    file.Attach(reader);
    if (reader != nullptr) {
      file.StartPos(reader);
      Forwards(file, reader);
      Backwards(file, reader);
      uint32_t distance = 0;
      file.GetDistance(reader, distance);
      file.Detach(reader);
    }
    file.Close();
  }
  return 0;
}
