// The recovery file over any bytes: the input becomes the recovery file of a
// store that the seed maker left as a crash leaves it, and the store is
// opened under a file transaction manager, which checks the recovery file
// and replays its entries; the store is then analysed and closed. The store
// file goes back to its crashed state before every input.
// An input whose first byte is kEntries instead describes transactions that
// the recovery file's own writer logs (so that their checksums hold): per
// entry a run count, then per run its first block (2 bytes), its length and
// its fill byte, then 2 bytes added to the highest block of the entry.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "ftstore.h"
#include "fuzzfiles.h"
#include "rcytest.h"

namespace {

const uint8_t kEntries = 0xE5;
const uint32_t kMostEntries = 8;

struct Base {
  std::string store;    // the crashed store file
  RcyHeader header{};   // of its recovery file
};

Base& TheBase() {
  static Base base;
  return base;
}

std::string RecoveryDirectory() { return Scratch() / "recovery"; }

// Logs the entries the input describes into a new recovery file.
void WriteEntries(const uint8_t* data, size_t size) {
  const RcyHeader& h = TheBase().header;
  const std::string path = RecoveryDirectory() + "/" RCY_DATA_FILE_NAME;
  std::remove(path.c_str());
  ZrRecoveryFile file(RecoveryDirectory().c_str(), 0, h.fileCount, h.identifiers, h.clusterSizes, h.created,
                      h.modified);
  if (file.Create(16, 0, "", 0, 0, 0) != 0) return;
  size_t at = 1;
  auto next = [&]() -> uint32_t { return at < size ? data[at++] : 0; };
  for (uint32_t number = 1; number <= kMostEntries && at < size; ++number) {
    TestRuns runs;
    const uint32_t count = next() % 4 + 1;
    for (uint32_t r = 0; r < count; ++r) {
      const uint32_t first = (next() | (next() << 8)) + 1;
      const uint32_t blocks = next() % 4 + 1;
      runs.Add(first, blocks, static_cast<char>(next()), h.clusterSizes[0]);
    }
    runs.highest += next() | (next() << 8);
    FileTransactionList list = ListOf(runs);
    if (file.VerifySpaceOnePhase(list, 1) < 0 || file.OnePhaseTransaction(number, list) < 0) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string base = SeedDirectory() + "/bases/recovery";
  TheBase().store = ReadFile(base + "/objects.dat");
  const std::string recovery = ReadFile(base + "/recovery/" RCY_DATA_FILE_NAME);
  if (TheBase().store.empty() || recovery.size() < RCY_HEADER_SIZE ||
      RcyDecodeHeader(reinterpret_cast<const unsigned char*>(recovery.data()), TheBase().header) != 0) {
    std::fprintf(stderr, "recovery_fuzz: no crashed store in %s; run the seed maker first\n", base.c_str());
    std::exit(1);
  }
  std::filesystem::create_directories(RecoveryDirectory());
  WriteFile(Scratch() / "master.id", ReadFile(base + "/master.id"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WriteFile(Scratch() / "objects.dat", TheBase().store);
  if (size > 0 && data[0] == kEntries) WriteEntries(data, size);
  else InputFile(data, size, "recovery/" RCY_DATA_FILE_NAME);
  RecordStore store(Scratch().path());
  if (store.Open() >= 0) {
    std::string why;
    store.Verify(why);
  }
  store.Close();
  return 0;
}
