// Fuzz target of the two records that describe an index file's trees: the
// input's first byte picks the byte order and the record, the rest is the
// record's data. A file header is decoded and encoded again; a dictionary is
// loaded, walked, every entry read with its descriptors, and an entry added,
// replaced and deleted.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "id.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t byteOrder = (data[0] & 1) != 0 ? 2 : 1;
  const unsigned char* record = data + 1;
  const uint32_t length = static_cast<uint32_t>(size - 1);
  if ((data[0] & 2) != 0) {
    XFileHeader header;
    if (XHeaderDecode(record, length, byteOrder, header) == 0) {
      std::vector<unsigned char> again = XHeaderEncode(header, byteOrder);
      XFileHeader back;
      if (XHeaderDecode(again.data(), static_cast<uint32_t>(again.size()), byteOrder, back) != 0) __builtin_trap();
    }
    return 0;
  }
  filemgm_t file;
  file.byteOrder = byteOrder;
  ID dictionary(&file);
  if (dictionary.Load(record, length) < 0) return 0;
  std::vector<uint32_t> positions;
  dictionary.Entries(positions);
  membdsc_t members[64];
  XTreeStatus first;
  uint32_t firstCount = 0;
  for (uint32_t position : positions) {
    XTreeStatus status;
    uint32_t count = 64;
    if (dictionary.ReadEntry(position, status, members, count) == 0 && position == positions.front()) {
      first = status;
      firstCount = count;
    }
  }
  // A replace moves the entries behind it: the positions are walked again.
  if (!positions.empty() && (data[0] & 4) != 0 && firstCount > 0) {
    dictionary.ReadEntry(positions.front(), first, members, firstCount);
    dictionary.ReplaceEntry(positions.front(), first, firstCount, members);
    dictionary.Entries(positions);
  }
  XTreeStatus fresh;
  std::strcpy(fresh.name, "fuzz");
  membdsc_t member{};
  member.type = 3;
  member.width = 4;
  dictionary.AddEntry(fresh, 1, &member);
  if (!positions.empty() && (data[0] & 8) != 0) dictionary.DeleteEntry(positions.front());
  dictionary.Entries(positions);
  return 0;
}
