// The information notes: an information for the application (two texts, a
// code and a value) and a database broadcast, an information with its own
// text, the flags that say where it goes (0x1 handled by the base, 0x2 not
// delivered, 0x4 to the base's callbacks, 0x8 to every transaction's) and
// its kind.
#ifndef ZRINFORM_H
#define ZRINFORM_H

#include <cstdint>

#include "zrnote.h"
#include "zrstring.h"

class ZrInformation : public ZrNote {
 public:
  ZrInformation() = default;
  ZrInformation(int32_t informationCode, const ZrString& informationText, const ZrString& second)
      : text(informationText), text2(second), code(informationCode) {}
  ZrInformation(const ZrInformation&) = default;
  ZrInformation& operator=(const ZrInformation&) = default;
  ~ZrInformation() override;
  int GetID() const override { return ZR_NOTE_INFORMATION; }

  void Set(int32_t informationCode, const ZrString& informationText, const ZrString& second) {
    code = informationCode;
    text = informationText;
    text2 = second;
  }

  ZrString text;
  ZrString text2;
  int32_t code = 0;
  int32_t value = 0;
};

// Broadcast flags.
const uint32_t ZR_BROADCAST_HANDLE = 0x1;        // the base handles it (by kind)
const uint32_t ZR_BROADCAST_NO_DELIVERY = 0x2;   // handled only, delivered to nobody
const uint32_t ZR_BROADCAST_BASE = 0x4;          // to the base's own callback hub
const uint32_t ZR_BROADCAST_TRANSACTIONS = 0x8;  // to the hub of every transaction of the base
// Kinds the base handles: 0 nothing, 1 a text for the administration object.
const uint32_t ZR_BROADCAST_KIND_NONE = 0;
const uint32_t ZR_BROADCAST_KIND_ADMIN = 1;

class ZrDBBroadcast : public ZrInformation {
 public:
  // Empty texts and the two words.
  ZrDBBroadcast(uint32_t broadcastFlags, uint32_t broadcastKind) : flags(broadcastFlags), kind(broadcastKind) {}
  ~ZrDBBroadcast() override;
  int GetID() const override { return ZR_NOTE_BROADCAST; }

  ZrString ownText;
  uint32_t flags;
  uint32_t kind;
};

#endif
