// The registry of factory-table associations, a singly linked list behind a
// process-wide head, and the kernel's own empty association made at load.
#include "zrassoc.h"

#include <cctype>
#include <cstring>

#include "zrdate.h"

namespace {

// Keeps every live association on one process-wide list: the constructor decodes two text stamps
// into bytes and appends the object, the destructor unlinks it, and readers start at
// GetFirstAssoc. The list takes no lock and owns no entry. The head is a function-local static, so
// static objects elsewhere can register during load.
ZrAssoc*& Head() {
  static ZrAssoc* head = nullptr;
  return head;
}

// A stamp of 19 characters with digits at fixed places; all 0 otherwise.
void Decode(const char* text, uint8_t* stamp) {
  if (text == nullptr || std::strlen(text) < 19) return;
  static const int digits[] = {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18};
  // All digit places are checked before the first write, so a bad stamp leaves the whole array
  // untouched; separators are not checked.
  for (int at : digits) {
    if (!std::isdigit(static_cast<unsigned char>(text[at]))) return;
  }
  auto pair = [text](int at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); };
  int year = pair(0) * 100 + pair(2);
  // The year is stored low byte first: 2024 is 0x07E8, giving 0xE8 then 0x07, which ToDateTime
  // joins again.
  stamp[0] = static_cast<uint8_t>(year & 0xFF);
  stamp[1] = static_cast<uint8_t>(year >> 8);
  stamp[2] = static_cast<uint8_t>(pair(5));
  stamp[3] = static_cast<uint8_t>(pair(8));
  stamp[4] = static_cast<uint8_t>(pair(11));
  stamp[5] = static_cast<uint8_t>(pair(14));
  stamp[6] = static_cast<uint8_t>(pair(17));
}

}  // namespace

ZrAssoc::ZrAssoc(const ZrString* schema, ZrFactoryTab* table, const char* stamp, const char* stamp2)
    : schema_(schema), table_(table) {
  Decode(stamp, stamp_);
  Decode(stamp2, stamp2_);
  ZrAssoc** link = &Head();
  while (*link != nullptr) {
    // Appending an object already listed would link it to itself and make the walk endless.
    if (*link == this) return;
    link = &(*link)->next_;
  }
  *link = this;
}

ZrAssoc::~ZrAssoc() {
  // Walking the links rather than the objects lets the head and later entries be removed alike.
  for (ZrAssoc** link = &Head(); *link != nullptr; link = &(*link)->next_) {
    if (*link == this) {
      *link = next_;
      break;
    }
  }
}

ZrAssoc* ZrAssoc::GetFirstAssoc() { return Head(); }

namespace {
void ToDateTime(const uint8_t* stamp, ZrDateTime& out) {
  out = ZrDateTime::Null();
  out.date.year = static_cast<int16_t>(stamp[0] | (stamp[1] << 8));
  out.date.month = static_cast<signed char>(stamp[2]);
  out.date.day = static_cast<signed char>(stamp[3]);
  out.time.hour = static_cast<signed char>(stamp[4]);
  out.time.minute = static_cast<signed char>(stamp[5]);
  out.time.second = static_cast<signed char>(stamp[6]);
}
}  // namespace

void ZrAssoc::GetStamps(ZrDateTime& created, ZrDateTime& modified) const {
  ToDateTime(stamp_, created);
  ToDateTime(stamp2_, modified);
}

// The kernel's own empty association.
static ZrAssoc kernelAssociation(nullptr, nullptr, nullptr, nullptr);
