// The offline readers of the utility library over any input. The first
// byte chooses the reader: 0 the recovery dump's decoding of one redo
// image (the rest, as a data or index file's run, in every mode), 1 the
// consistency check of a block file (the rest is the file), 2 the root
// walker over a data file (the rest is the file), 3 the recovery file
// reader over a whole recovery file (the rest is the file, its header
// sealed with its checksum so that the header's fields reach the reader):
// its texts, and the dump of every record with a search behind each end
// mark. None may crash, read beyond what it was given or loop without end;
// the reports go nowhere.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdarg>
#include <filesystem>
#include <string>

#include "adam.h"
#include "blk.h"
#include "fuzzfiles.h"
#include "rcyformat.h"
#include "zrdswalker.h"
#include "zrmemfile.h"
#include "zrrcyuser.h"
#include "zrrootwalk.h"
#include "zrtypemgr.h"

namespace {

class Silent : public ConsistencyWalker {
 public:
  explicit Silent(blkh_t* file) : ConsistencyWalker(file, 0, nullptr) {}
  void Report(const char*, va_list) override {}
  int HandleReadError(uint32_t, int, uint32_t&) override { return 0; }
};

class Root : public ZrRootWalker {
 public:
  explicit Root(ADAM* file) : ZrRootWalker(nullptr, file, Types()) {}
  static ZrTypeMgr* Types() {
    static ZrTypeMgr manager(5);
    return &manager;
  }
};

// The readers print on standard output: it goes nowhere.
void Quiet() {
  static FILE* quiet = freopen("/dev/null", "w", stdout);
  (void)quiet;
}

void RedoImage(const uint8_t* data, size_t size) {
  Quiet();
  const uint32_t ids[2] = {0x11, 0x21};
  const uint32_t clusters[2] = {64, 512};
  for (uint32_t mode : {0x0u, 0x1u, 0x3u, 0x7u, 0xBu}) {
    ZrRecoveryFilePrintf printer(0, nullptr, 0, 0x30, mode, 10, 20);
    printer.SetFiles(2, ids, clusters);
    for (int file = 0; file < 2; ++file) {
      const uint32_t count = static_cast<uint32_t>(size / clusters[file]);
      if (count == 0) continue;
      // The block header first, so that the kind table holds nodes, then the
      // same image as a block of its own.
      printer.TransactionStart(1, 2);
      printer.RedoData(ids[file], 1, count, data);
      printer.RedoData(ids[file], 2 + (size > 0 ? data[0] : 0), count, data);
    }
  }
}

void Consistency(const uint8_t* data, size_t size) {
  const std::string path = InputFile(data, size, "objects.dat");
  BlkOpenParam param;
  param.mode = BLK_READ;
  BlkOpenParam* block = &param;
  blkh_t* blkh = nullptr;
  if (BlkOpen(blkh, path.c_str(), block, nullptr) < 0) return;
  {
    Silent walker(blkh);
    if (walker.Scan(1, 0, 0) == 0) walker.HandleLeaks(0);
  }
  BlkClose(blkh);
}

void RootRecord(const uint8_t* data, size_t size) {
  const std::string path = InputFile(data, size, "data.dat");
  ADAM file;
  BlkOpenParam param;
  param.mode = BLK_READ;
  BlkOpenParam* block = &param;
  if (file.Open(path.c_str(), block, nullptr) < 0) return;
  Root walker(&file);
  walker.Walk(0x2);
  file.Close();
}

void RecoveryDump(const uint8_t* data, size_t size) {
  Quiet();
  if (size < RCY_HEADER_SIZE) return;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  auto* image = reinterpret_cast<unsigned char*>(&bytes[0]);
  RcyPutWord(image + RCY_OFF_MAGIC, RCY_MAGIC);
  RcyPutWord(image + RCY_OFF_VERSION, RCY_VERSION);
  const uint32_t files = RcyGetWord(image + RCY_OFF_FILE_COUNT) % RCY_MAX_FILES + 1;
  RcyPutWord(image + RCY_OFF_FILE_COUNT, files);
  const uint32_t sealed = RCY_OFF_FILES + RCY_FILE_ENTRY_SIZE * files;
  RcyPutWord(image + sealed, CalcCheckSum(image, sealed, nullptr));
  const std::string directory = Scratch() / "rcy";
  std::filesystem::create_directories(directory);
  WriteFile(directory + "/" RCY_DATA_FILE_NAME, bytes);
  ZrRecoveryFileUser user(ZrString(directory.c_str()), 0, 1);
  if (user.Open() < 0) return;
  user.Info();
  for (unsigned long resume : {0ul, 0xFFFFFFFFul}) {
    ZrRecoveryFilePrintf printer(resume, &user, 1, 0x30, 0xF, 0, 0xFFFFFFFF);
    user.Scan(resume, &printer);
  }
  user.Scan(0xFFFFFFFF, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  switch (data[0] % 4) {
    case 0: RedoImage(data + 1, size - 1); break;
    case 1: Consistency(data + 1, size - 1); break;
    case 2: RootRecord(data + 1, size - 1); break;
    default: RecoveryDump(data + 1, size - 1); break;
  }
  return 0;
}
