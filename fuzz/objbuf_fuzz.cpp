// Object buffers over any stored record image: the record header in both
// byte orders, then class views nested as the first input bytes say, each
// reading its variable-member slots, values of a few types at the slots'
// offsets and its end offset, all bounded by the image.
// Input: variable count byte, fixed size byte, prefix byte, type byte, then
// the record image.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bufresource.h"
#include "zrbuf.h"
#include "zrstring.h"

namespace {

const char kTypes[] = {0, 1, 2, 6, 11, 15, 16, 17, 18};

void ReadClass(ZrBuffer* outer, uint32_t variables, uint32_t fixed, char type, int depth) {
  ZrClassBuffer view(outer, variables, fixed, 1);
  for (uint32_t slot = 0; slot < variables; ++slot) {
    if (view.ReadMemberStart(4 * slot) < 0) break;
    if (depth > 0 && slot == 0) {
      ReadClass(&view, variables / 2, fixed / 2, type, depth - 1);
      continue;
    }
    unsigned char value[64] = {};
    if (type == 11) {
      ZrString text;
      view.Get(&text, type, 1);
    } else if (type == 18 || type == 17 || type == 15 || type == 16) {
      void* image = nullptr;
      view.GetPtr(type, 1, image);
    } else {
      view.Get(value, type, 1);
    }
  }
  view.SeekEnd();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  ZrRecordHeader header;
  if (size >= 16) {
    ZrRecordHeader::Load(&header, data + 4, 1, 1);
    ZrRecordHeader::Load(&header, data + 4, 2, 1);
  }
  const uint32_t variables = data[0] % 9;
  const uint32_t fixed = data[1];
  const uint16_t prefix = data[2] % 2 == 0 ? 0 : 14;
  const char type = kTypes[data[3] % sizeof(kTypes)];

  BufResource resource(nullptr, prefix);
  ZrObjId id(0, 1, 0);
  unsigned short found = 0, exists = 0;
  ZrPersClassBuffer buffer(found, &resource, id, exists, 0, FLAT);
  ZrBufInfo* info = buffer.GetBufInfo();
  if (info == nullptr) return 0;
  const uint32_t length = static_cast<uint32_t>(size - 4);
  if (info->Reserve(length) != 0) return 0;
  if (length > 0) std::memcpy(info->ImageAt(0, length), data + 4, length);
  buffer.SetDataLen(length + prefix);
  buffer.ReadHeader(header);
  buffer.SetHeaderSize();
  if (buffer.SetPos(ZrRecordHeader::kSize) == 0) ReadClass(&buffer, variables, fixed, type, 2);
  return 0;
}
