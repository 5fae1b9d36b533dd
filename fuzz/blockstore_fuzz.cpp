// The block store over any file: opened read-only, then with write access
// (the size repair applies), and each time walked by the scans forwards and
// backwards, by the record iterator, checked by BlkCheck and analysed.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "blk.h"
#include "blkcheck.h"
#include "blkscan.h"
#include "fuzzfiles.h"

namespace {

const uint32_t kBuffer = 1u << 16;
const int kMostSteps = 100000;

using Move = int (*)(blkh_t*, uint32_t, unsigned char*, uint32_t&, uint8_t&, uint32_t&, ZrTransactionContext*);

// Steps with `move` after `first` until the scan ends or stands still.
void Scan(blkh_t* blkh, Move first, Move move, std::vector<unsigned char>& buffer) {
  uint32_t length = 0, position = 0;
  uint8_t kind = 0;
  int result = first(blkh, kBuffer, buffer.data(), length, kind, position, nullptr);
  for (int step = 0; step < kMostSteps && result != BKS_END_OF_FILE && result != BKS_BLOCK_ZERO; ++step) {
    const uint32_t before = BlkGetSeqPos(blkh);
    kind = 0;
    result = move(blkh, kBuffer, buffer.data(), length, kind, position, nullptr);
    if (BlkGetSeqPos(blkh) == before) break;
  }
}

void Exercise(blkh_t* blkh) {
  std::vector<unsigned char> buffer(kBuffer);
  Scan(blkh, BlkFirst, BlkNext, buffer);
  Scan(blkh, BlkLast, BlkPrev, buffer);
  BlkSetSeqPos(blkh, 0);
  int32_t steps = 1000;
  uint32_t length = 0, position = 0, lastBlock = 0;
  uint8_t kind = 0;
  BlkStep(blkh, steps, kBuffer, buffer.data(), length, kind, position, lastBlock, nullptr);
  BlkRecordIterator it(nullptr, blkh, BLK_KIND_USER | BLK_KIND_FREE | BLK_KIND_INTERNAL);
  for (int step = 0; step < kMostSteps && it.Next() == 0; ++step) {
    it.GetNumCluster();
    it.GetTailLength();
  }
  uint32_t areas = 0, blocks = 0, problems = 0;
  BlkCheck(blkh, areas, blocks, problems, nullptr, nullptr);
  BlkAnalyseObj analysis(0, 0, nullptr, nullptr);
  analysis.Analyse(blkh);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = InputFile(data, size, "objects.dat");
  for (uint16_t mode : {uint16_t{BLK_READ}, uint16_t{BLK_READ | BLK_WRITE}}) {
    BlkOpenParam param;
    param.mode = mode;
    BlkOpenParam* block = &param;
    blkh_t* blkh = nullptr;
    if (BlkOpen(blkh, path.c_str(), block, nullptr) < 0) continue;
    Exercise(blkh);
    BlkClose(blkh);
  }
  return 0;
}
