// The header of a request, reply or event job: the first bytes of the job's
// memory file, in one of two forms. Every field is little-endian (format 1
// of the type manager) and written field by field, never as a struct. The
// header area is kHeaderSize bytes; the bytes after the header proper are
// zero in jobs made for sending, and the body follows the area.
#ifndef ZRJOBHEADER_H
#define ZRJOBHEADER_H

#include <cstdint>

namespace zrjobheader {

// The header area of every communication of this system.
constexpr uint32_t kHeaderSize = 40;

// ---- New form (partner versions 0 and 10 and above), 28 bytes.
constexpr uint16_t kNewMagic = 0xFACE;
constexpr uint32_t kNewMagicAt = 0;      // 2  magic 0xFACE
constexpr uint32_t kNewPipeIdAt = 2;     // 2  pipe id
constexpr uint32_t kNewTotalAt = 4;      // 4  total size = header size + length
constexpr uint32_t kNewObjRidAt = 8;     // 4  object record id
constexpr uint32_t kNewRetAt = 12;       // 2  return code (signed)
constexpr uint32_t kNewDbIdAt = 14;      // 2  database id (signed)
constexpr uint32_t kNewClrIdAt = 16;     // 2  service kind
constexpr uint32_t kNewScAt = 18;        // 2  operation code
constexpr uint32_t kNewTransIdAt = 20;   // 4  transaction id
constexpr uint32_t kNewCheckSumAt = 24;  // 4  body checksum, 0 = none
constexpr uint32_t kNewSize = 28;

// ---- Old form (partner versions 1 to 9), 24 bytes: no pipe id and no
// transaction id; the return code widened to 32 bits.
constexpr uint16_t kOldMagic = 0xCAFE;
constexpr uint32_t kOldMagicAt = 0;      // 2  magic 0xCAFE
constexpr uint32_t kOldRetAt = 2;        // 4  return code, signed 32 bits
constexpr uint32_t kOldTotalAt = 6;      // 4  total size
constexpr uint32_t kOldDbIdAt = 10;      // 2  database id (signed)
constexpr uint32_t kOldClrIdAt = 12;     // 2  service kind
constexpr uint32_t kOldObjRidAt = 14;    // 4  object record id
constexpr uint32_t kOldScAt = 18;        // 2  operation code
constexpr uint32_t kOldCheckSumAt = 20;  // 4  body checksum, 0 = none (stored, not checked)
constexpr uint32_t kOldSize = 24;

// The old form serves partners of these versions only.
inline bool UsesOldForm(uint16_t peerVersion) { return peerVersion >= 1 && peerVersion <= 9; }

}  // namespace zrjobheader

#endif
