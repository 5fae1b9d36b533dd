// A whole index file from any bytes: the inspection tool opens it with every
// tree of its dictionary, lists the dictionary, prints each tree, searches a
// key and marks the referenced blocks; the file manager then checks every
// tree with the tree checker and prints it.
#include <cstddef>
#include <cstdint>

#include "blk.h"
#include "fuzzfiles.h"
#include "mim.h"
#include "zrbitstring.h"
#include "zrmimuser.h"
#include "zrtypemgr.h"

namespace {

// Takes the output and drops it.
class Silent : public ZrMimUser {
 public:
  using ZrMimUser::ZrMimUser;

 protected:
  int OutputDictionaryLine(int, uint32_t, const char*, const XTreeStatus&, uint32_t, const membdsc_t*) override {
    return 0;
  }
  int OutputTreeHeader(int, const char*, uint32_t) override { return 0; }
  int OutputEntry(uint32_t, const unsigned char*, const unsigned char*, uint32_t, const membdsc_t*, const void*,
                  int, int) override {
    return 0;
  }
  int OutputError(int, const char*) override { return 0; }
};

const int kMostTrees = 8;

// Drops the lines of a tree print.
int DropLine(void*, const char*) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ZrTypeMgr types(5);
  if (size > 0x40000) return 0;
  const std::string path = InputFile(data, size, "index.idx");
  {
    Silent tool(&types, nullptr);
    if (tool.OpenIndexFile(path.c_str(), nullptr) >= 0 || tool.GetNumberOfTrees() > 0) {
      tool.ListTreeDictionary();
      for (int position = 0; position < tool.GetNumberOfTrees() && position < kMostTrees; ++position) {
        tool.PrintTree(position, 0, 2000);
        const unsigned char key[256] = {};
        tool.SearchKey(position, kZrTypeDWord, key);
      }
    }
    tool.CloseIndexFile();
  }
  _ZrBitString bits(4096);
  ZrGetReferencedBlksForIndex(bits, path.c_str(), 0);

  MIM mim;
  BlkOpenParam param;
  param.mode = BLK_READ | BLK_WRITE;
  BlkOpenParam* block = &param;
  uint32_t trees = 0;
  if (mim.Open(path.c_str(), block, trees, &types, nullptr, nullptr, nullptr) < 0) return 0;
  for (int32_t position = 0; position < static_cast<int32_t>(trees) && position < kMostTrees; ++position) {
    uint32_t count = 0;
    int tree = -1;
    if (mim.ImOpen(nullptr, position, nullptr, count, nullptr, tree, 64) >= 0 && tree >= 0) {
      mim.CheckTree(nullptr, tree);
      mim.OutTree(nullptr, tree, DropLine, nullptr);
    }
  }
  mim.Close();
  return 0;
}
