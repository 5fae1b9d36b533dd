// Fuzz target of the node images read from index files: the input's first
// byte picks the byte order and the node class, the rest is the image, which
// is decoded and then walked entry by entry and searched.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "adam.h"
#include "blk.h"
#include "xfile.h"
#include "xobj.h"
#include "xobjmgr.h"

namespace {

// An index file holding one tree, with the cache its nodes come from. The tree points at the
// fixture's own member and types, so a fixture must stay at its address and never be copied.
struct Fixture {
  explicit Fixture(uint8_t format) {
    char pattern[] = "/tmp/zrfuzz-XXXXXX";
    const char* dir = mkdtemp(pattern);
    // Without a new directory the file goes into /tmp itself, where the format number still keeps
    // the two fixtures' files apart.
    std::string path = std::string(dir != nullptr ? dir : "/tmp") + "/node" + std::to_string(format) + ".idx";
    BlkCreateParam param;
    param.mode = BLK_READ | BLK_WRITE;
    param.storageFormat = format;
    BlkCreateParam* block = &param;
    adam.Create(path.c_str(), block, nullptr);
    XFileInit(file, &adam, nullptr);
    XTreeInit(tree, &file, 7, 8, 4, X_TREE_FLAG_DUPLICATES, 200, 200);
    member = XMember(&types, 10, 8, 0, 8);
    tree.members = &member;
    tree.memberCount = 1;
    tree.types = &types;
    cache = new XObjMgr(&file, &tree, 0);
    tree.cache = cache;
  }
  ADAM adam;
  filemgm_t file;
  idxmgm_t tree;
  ZrTypeMgr types{5};
  membdsc_t member{};
  XObjMgr* cache = nullptr;
};

void Walk(XObj* node) {
  int error = 0;
  uint32_t child = 0;
  for (uint16_t i = 0; i < node->GetEntryCount(); ++i) {
    node->EntryAt(i, error);
    node->KeyAt(i, error);
    node->ChildAt(i, child);
    node->DataAt(i, error);
  }
  if (IndObj* index = node->AsIndObj()) {
    uint16_t position = 0;
    const unsigned char key[8] = {0, 0, 0, 0, 0, 0, 1, 0};
    index->Search(key, 8, false, true, position);
    unsigned char record[XEntrySize(255, 255)];
    for (uint16_t i = 0; i < index->GetEntryCount(); ++i) index->GetEntry(i, record);
    // Removal comes last because it changes the entries that the search and the copies read; an
    // empty node has no entry 0.
    if (index->GetEntryCount() > 0) index->Remove(0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // Built on the first input and reused by later ones, so only the node image differs between
  // runs.
  static Fixture little(1), big(2);
  Fixture& fixture = (data[0] & 1) ? big : little;
  const uint8_t nodeClass = (data[0] & 2) ? X_CLASS_DUP : X_CLASS_INDEX;
  // Class and level come from separate bits, so mixed pairs occur too: 0x02 gives X_CLASS_DUP with
  // level 1, 0x06 gives X_CLASS_DUP with XN_KIND_DUP.
  const uint8_t level = (data[0] & 4) ? XN_KIND_DUP : 1;
  int error = 0;
  XObj* node = fixture.cache->GetObj(nullptr, 0, nodeClass, level, error);
  if (node == nullptr) return 0;
  // Bytes beyond the node's size are ignored; a shorter input overwrites only the front of the
  // image.
  const size_t image = size - 1 < node->GetSize() ? size - 1 : node->GetSize();
  std::memcpy(node->Image(), data + 1, image);
  if (node->Load(nullptr, 0) == 0) Walk(node);
  // Reached whether or not Load accepted the image, to pair with GetObj on the long-lived cache.
  node->Release(nullptr);
  return 0;
}
