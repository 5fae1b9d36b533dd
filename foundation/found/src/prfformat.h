// The performance-data block that the counter publisher shares with the
// monitor, in the 32-bit Windows layout the monitor reads, little-endian:
// per object its type header, one definition per counter and the counter
// block with the values. Offsets are from the start of each structure.
#ifndef PRFFORMAT_H
#define PRFFORMAT_H

#include <cstdint>

namespace prf {

// Object type header (PERF_OBJECT_TYPE), 64 bytes.
const uint32_t kObjTotalByteLength = 0;      // 4: header, definitions and counter block
const uint32_t kObjDefinitionLength = 4;     // 4: header and definitions
const uint32_t kObjHeaderLength = 8;         // 4: this header, 64
const uint32_t kObjNameTitleIndex = 12;      // 4: registered title index of the object
const uint32_t kObjNameTitle = 16;           // 4: name pointer of the monitor, 0
const uint32_t kObjHelpTitleIndex = 20;      // 4: registered help index
const uint32_t kObjHelpTitle = 24;           // 4: help pointer of the monitor, 0
const uint32_t kObjDetailLevel = 28;         // 4: 100 novice
const uint32_t kObjNumCounters = 32;         // 4: definitions that follow
const uint32_t kObjDefaultCounter = 36;      // 4: index of the default among them
const uint32_t kObjNumInstances = 40;        // 4: -1, no instances
const uint32_t kObjCodePage = 44;            // 4: 0, instance names in Unicode
const uint32_t kObjPerfTime = 48;            // 8: 0
const uint32_t kObjPerfFreq = 56;            // 8: 0
const uint32_t kObjHeaderSize = 64;

// Counter definition (PERF_COUNTER_DEFINITION), 40 bytes.
const uint32_t kDefByteLength = 0;           // 4: 40
const uint32_t kDefNameTitleIndex = 4;       // 4: registered title index
const uint32_t kDefNameTitle = 8;            // 4: 0
const uint32_t kDefHelpTitleIndex = 12;      // 4: registered help index
const uint32_t kDefHelpTitle = 16;           // 4: 0
const uint32_t kDefDefaultScale = 20;        // 4: signed power of ten
const uint32_t kDefDetailLevel = 24;         // 4: 100
const uint32_t kDefCounterType = 28;         // 4: 0x00010000 raw, 0x10410400 rate
const uint32_t kDefCounterSize = 32;         // 4: 4, the 32-bit value
const uint32_t kDefCounterOffset = 36;       // 4: value's place in the counter block
const uint32_t kDefSize = 40;

// Counter block (PERF_COUNTER_BLOCK) after the definitions.
const uint32_t kBlockByteLength = 0;         // 4: header and counters
const uint32_t kBlockSpare = 4;              // 4: unused
const uint32_t kBlockHeaderSize = 8;
const uint32_t kCounterSlotSize = 8;         // per counter; the value in the low 4

}  // namespace prf

#endif
