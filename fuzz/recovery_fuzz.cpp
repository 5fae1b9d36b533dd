// The recovery file over any bytes: the input becomes the recovery file of a
// store that the seed maker left as a crash leaves it, and the store is
// opened under a file transaction manager, which checks the recovery file
// and replays its entries; the store is then analysed and closed. The store
// file goes back to its crashed state before every input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "ftstore.h"
#include "fuzzfiles.h"

namespace {

std::string& Base() {
  static std::string bytes;
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string base = SeedDirectory() + "/bases/recovery/objects.dat";
  Base() = ReadFile(base);
  if (Base().empty()) {
    std::fprintf(stderr, "recovery_fuzz: no store at %s; run the seed maker first\n", base.c_str());
    std::exit(1);
  }
  std::filesystem::create_directories(Scratch() / "recovery");
  WriteFile(Scratch() / "master.id", ReadFile(SeedDirectory() + "/bases/recovery/master.id"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WriteFile(Scratch() / "objects.dat", Base());
  InputFile(data, size, "recovery/" RCY_DATA_FILE_NAME);
  RecordStore store(Scratch().path());
  if (store.Open() >= 0) {
    std::string why;
    store.Verify(why);
  }
  store.Close();
  return 0;
}
