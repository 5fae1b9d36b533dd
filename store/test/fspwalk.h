// The tests' own reading of a block file's free space, straight from its
// bytes: every list, node and entry, so that a test can tell which blocks are
// listed as free, which hold nodes, and patch nodes with valid checksums.
#ifndef FSPWALK_H
#define FSPWALK_H

#include <map>
#include <set>
#include <string>
#include <vector>

#include "blkformat.h"
#include "storetest.h"
#include "zrimage.h"

// Loads a whole block file into memory and decodes its free-space lists independently of the
// store, so tests can compare or damage them. The constructor reads the block size and format
// first, because every later offset and byte order depends on them. WalkAll follows the list heads
// through Chain and collects areas, nodes and contradictions instead of stopping at the first one.
// Patches change only the copy in memory until Save writes it back, and the header fields read at
// construction are not refreshed by a patch.
class FspImage {
 public:
  explicit FspImage(const std::string& path) : path_(path), bytes_(ReadFile(path)) {
    // Read in native order, since the format byte that decides the order for Word can only be
    // located once the block size is known.
    blockSize = Word32(14);  // the physical header's block size
    format = static_cast<uint8_t>(bytes_[blockSize > 512 ? blockSize : 512]);
    // Blocks taken by the store header area, which is at least 512 bytes: 4 for 128-byte blocks, 1
    // for 512 and above.
    S = (blockSize > 512 ? blockSize : 512) / blockSize;
    h = BlkRecordHeaderSize(format);
    version = Store(BLK_SH_VERSION);
    // Versions 2 and 3 have no kind read from the header and count as plain; from version 4 on the
    // stored kind decides.
    kind = version == 1 ? BLK_FSP_V1 : version >= 4 ? Store(BLK_SH_FSP_KIND) : BLK_FSP_PLAIN;
    highest = Store(BLK_SH_HIGHEST);
    dataBlocks = Store(BLK_SH_DATA_BLOCKS);
    freeBlocks = Store(BLK_SH_FREE_BLOCKS);
    freeAreas = version >= 2 ? Store(BLK_SH_FREE_AREAS) : 0;
    fixedLimit = version == 1 ? BlkV1FixedLimit(blockSize) : BLK_FIXED_LIMIT;
  }

  // Record ids start at 1 behind two header areas: with 512-byte blocks S is 1, so id 1 lies at
  // 512 + 1 * 512 = 1024.
  size_t At(uint32_t id) const { return (blockSize > 512 ? blockSize : 512) + size_t{S + id - 1} * blockSize; }
  uint32_t Store(int offset) const { return Word((blockSize > 512 ? blockSize : 512) + static_cast<size_t>(offset)); }
  uint32_t Root(int index) const { return Store(BLK_SH_ROOTS + 4 * index); }
  rechead Head(uint32_t id) const {
    rechead head{};
    BlkGetRecordHeader(reinterpret_cast<const unsigned char*>(bytes_.data()) + At(id), head, format);
    return head;
  }
  uint32_t Count(uint32_t node) const { return Word(At(node) + h + BLK_NODE_COUNT); }
  uint32_t Next(uint32_t node) const { return Word(At(node) + h + BLK_NODE_NEXT); }
  uint32_t Entry(uint32_t node, uint32_t i) const { return Word(At(node) + h + BLK_NODE_ENTRIES + 4 * i); }
  std::pair<uint32_t, uint32_t> Pair(uint32_t node, uint32_t i) const {
    size_t at = At(node) + h + BLK_NODE_ENTRIES + 8 * i;
    return {Word(at), Word(at + 4)};
  }
  // The length cap ends the walk on a cyclic list; WalkAll then reports the repeated nodes.
  std::vector<uint32_t> Chain(uint32_t head) const {
    std::vector<uint32_t> nodes;
    for (uint32_t node = head; node != 0 && nodes.size() < 100000; node = Next(node)) nodes.push_back(node);
    return nodes;
  }
  uint32_t Word(size_t at) const {
    uint32_t value = 0;
    LongStore(&value, bytes_.data() + at, BlkFormatOrder(format), 1);
    return value;
  }

  // ---- Patching a node (its checksum follows) and writing the file back.
  void SetWord(size_t at, uint32_t value) { LongStore(&bytes_[at], &value, BlkFormatOrder(format), 1); }
  void SetNode(uint32_t node, uint32_t count, uint32_t next) {
    SetWord(At(node) + h + BLK_NODE_COUNT, count);
    SetWord(At(node) + h + BLK_NODE_NEXT, next);
    Reseal(node);
  }
  // The checksum covers the node area behind the record header and is renewed only if the header
  // says it carries one. SetWord alone does not do this, so a direct patch inside a node needs a
  // Reseal.
  void Reseal(uint32_t node) {
    uint32_t area = blockSize > 512 ? blockSize : 512;
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&bytes_[At(node)]);
    if (bytes[BLK_RH_KIND] & BLK_KIND_CHECKSUM) bytes[BLK_RH_CHECK] = ZrChecksum(bytes + h, area - h);
  }
  void Save() const { WriteFile(path_, bytes_); }
  std::string& Bytes() { return bytes_; }

  // ---- The whole free space: areas by start (size, listing node) and nodes.
  struct Walk {
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> areas;
    std::set<uint32_t> nodes;
    std::vector<std::string> problems;
  };
  Walk WalkAll() const {
    Walk walk;
    auto node = [&](uint32_t id) {
      if (!walk.nodes.insert(id).second) walk.problems.push_back("node twice " + std::to_string(id));
    };
    auto area = [&](uint32_t id, uint32_t size, uint32_t listing) {
      if (!walk.areas.emplace(id, std::make_pair(size, listing)).second)
        walk.problems.push_back("area twice " + std::to_string(id));
      rechead head = Head(id);
      if (head.kind != BLK_KIND_FREE || head.length != size * blockSize || head.tail != listing || head.id != id)
        walk.problems.push_back("area header " + std::to_string(id));
      // A merging store also marks an area's last block: 3 blocks from id 10 need a marker at id
      // 12 giving the full length. A one-block area has no separate last block.
      if (kind == BLK_FSP_MERGING && size > 1) {
        rechead last = Head(id + size - 1);
        if (last.kind != BLK_KIND_FREE_TAIL || last.length != size * blockSize || last.id != id + size - 1)
          walk.problems.push_back("tail marker " + std::to_string(id));
      }
    };
    auto fixed = [&](uint32_t head, uint32_t size) {
      for (uint32_t n : Chain(head)) {
        node(n);
        for (uint32_t i = 0; i < Count(n); ++i) area(Entry(n, i), size, n);
      }
    };
    // The range is half-open: a size equal to `to` belongs to the next list.
    auto variable = [&](uint32_t head, uint32_t from, uint32_t to) {
      for (uint32_t n : Chain(head)) {
        node(n);
        for (uint32_t i = 0; i < Count(n); ++i) {
          auto [size, id] = Pair(n, i);
          if (size < from || size >= to) walk.problems.push_back("size out of its list " + std::to_string(id));
          area(id, size, n);
        }
      }
    };
    if (kind == BLK_FSP_V1) {
      for (uint32_t i = 0; i <= fixedLimit; ++i) {
        // Each version 1 root takes 8 bytes, with the list head in the second word; the last root
        // holds all sizes above the fixed limit.
        uint32_t head = Store(BLK_SH_V1_ROOTS + 8 * static_cast<int>(i) + 4);
        if (i < fixedLimit) fixed(head, i + 1);
        else variable(head, fixedLimit + 1, 0xFFFFFFFFu);
      }
      return walk;
    }
    for (uint32_t n : Chain(Root(BLK_ROOT_SPARE))) {
      node(n);
      if (Count(n) != 0) walk.problems.push_back("spare node with entries " + std::to_string(n));
    }
    for (int s = 1; s <= 63; ++s) fixed(Root(s), static_cast<uint32_t>(s));
    for (int c = 0; c < BLK_VARIABLE_CLASSES; ++c) {
      uint32_t index = Root(BLK_ROOT_CLASSES + c);
      if (index == 0) continue;
      // The index block holds the sub-list heads and occupies space itself, so it counts as a
      // node.
      node(index);
      const BlkVariableClass& cls = kBlkVariableClasses[c];
      for (uint32_t e = 0; e < cls.subLists; ++e) {
        // Computed in 64 bits so that the upper bound cannot wrap; it is cut at the next class's
        // start, and below to the 32-bit maximum.
        uint64_t from = cls.from + uint64_t{e} * cls.width;
        uint64_t to = from + cls.width;
        if (c + 1 < BLK_VARIABLE_CLASSES && to > kBlkVariableClasses[c + 1].from) to = kBlkVariableClasses[c + 1].from;
        variable(Entry(index, e), static_cast<uint32_t>(from), to > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(to));
      }
    }
    return walk;
  }

  uint8_t format;
  uint32_t blockSize, S, h, version, kind, highest, dataBlocks, freeBlocks, freeAreas, fixedLimit;

 private:
  uint32_t Word32(size_t at) const {
    uint32_t value = 0;
    LongStore(&value, bytes_.data() + at, kZrFormatNative, 1);
    return value;
  }

  std::string path_;
  std::string bytes_;
};

#endif
