// The registry-backed configuration tree over any value file: the input is
// the stored file of one value (4-byte type, then the bytes) of a key, read
// back as a number, a string, a boolean, through the tuple enumeration and
// in the section form of a queue.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzzfiles.h"
#include "zrcfgregtree.h"
#include "zrlists.h"
#include "zrreglayer.h"
#include "zrtypemgr.h"

namespace registry = zrport::registry;

namespace {

const char kKeyPath[] = "SOFTWARE\\Fuzz";

// The directory of the fuzzed key, made once.
const std::string& KeyDirectory() {
  static const std::string directory = [] {
    registry::Key key;
    registry::CreateKey(registry::Hive::kLocalMachine, kKeyPath, key);
    return key.directory;
  }();
  return directory;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("ZRREGISTRY", (Scratch() / "registry").c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (std::getenv("ZRREGISTRY") == nullptr) LLVMFuzzerInitialize(nullptr, nullptr);
  WriteFile(KeyDirectory() + "/value..value", std::string(reinterpret_cast<const char*>(data), size));
  static ZrTypeMgr manager(5);
  ZrConfigRegTree tree(new ZrConfigSource(ZrString(""), ZrString("")), nullptr, registry::Hive::kLocalMachine,
                       ZrString(kKeyPath));
  ZrString text, key;
  int32_t number = 0;
  unsigned short flag = 0;
  tree.Get(ZrString("value"), text, nullptr);
  tree.Get(ZrString("value"), number, nullptr);
  tree.Get(ZrString("value"), flag, nullptr);
  int count = 0;
  if (tree.GetTupleNumber(nullptr, count) == 0) {
    for (int i = 0; i < count; ++i) tree.GetTuple(nullptr, i, key, text);
  }
  SmartMemQueue queue(&manager);
  tree.ToMemQueue(&queue);
  return 0;
}
