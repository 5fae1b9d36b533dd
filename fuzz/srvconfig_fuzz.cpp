// The configuration trees that a server sends to its superuser tool, and
// the tool sends back, over any input: the input is the queue of trees
// read into a configuration. Every tree read gets a file name of the tool
// (the last component of the name the server gave) that stays in the
// current directory, and what was read can be sent again and read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "zrconfig.h"
#include "zrlists.h"
#include "zrsusafe.h"
#include "zrtypemgr.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// The file name the tool writes a received tree to, when it takes one.
void CheckFileName(ZrConfigTree* tree) {
  ZrConfigSource* source = tree->GetSource();
  const char* given = source != nullptr ? source->GetFileName().StrGet() : nullptr;
  std::string name;
  if (!ZrSuFileName(given != nullptr ? given : "", name)) return;
  Check(!name.empty() && name != "." && name != "..");
  Check(name.find('/') == std::string::npos && name.find('\\') == std::string::npos);
  for (char c : name) Check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ZrTypeMgr manager(5);
  SmartMemQueue queue(&manager);
  if (size > 0) queue.MemQueue::Put(data, static_cast<uint32_t>(size));
  queue.Seek(0, 0, nullptr);
  ZrConfig received;
  if (received.FromMemQueue(&queue) != 0) return 0;
  // The trees in the tool's order: the transient one, then the file trees.
  ZrConfigTree* transient = received.GetConfigTree(0);
  for (ZrConfigTree* tree = received.GetNextConfigTree(nullptr); tree != nullptr;
       tree = received.GetNextConfigTree(tree)) {
    if (tree != transient) CheckFileName(tree);
  }
  SmartMemQueue sent(&manager);
  if (received.ToMemQueue(&sent) != 0) return 0;
  sent.Seek(0, 0, nullptr);
  ZrConfig again;
  Check(again.FromMemQueue(&sent) == 0);
  return 0;
}
