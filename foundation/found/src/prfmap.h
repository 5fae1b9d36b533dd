// The counter map: the performance objects of the runtime and their
// counters, in registration order, as the registry and the shared block
// describe them.
#ifndef PRFMAP_H
#define PRFMAP_H

#include <cstdint>

namespace prf {

enum RowKind : int { kEnd = 0, kObject = 1, kCounter = 2 };

const uint32_t kRawCount = 0x00010000;      // the monitor shows the value
const uint32_t kRatePerSecond = 0x10410400;  // the monitor shows the increase per second
const uint32_t kDetailNovice = 100;

struct MapRow {
  RowKind kind;
  int32_t id;
  const char16_t* name;
  const char16_t* help;
  uint32_t detailLevel;
  // Objects
  int32_t defaultCounter;  // counter id, or -1
  int32_t maxInstances;    // -1: no instances
  int32_t maxInstanceName;
  // Counters
  int32_t defaultScale;
  uint32_t counterType;
};

// The rows, ended by a row of kind kEnd.
extern const MapRow kCounterMap[];
// Rows before the end row.
int MapRowCount();

const int32_t kKorvexObject = 100;
const int kKorvexCounters = 15;
const int32_t kFirstKorvexCounter = 101;

}  // namespace prf

#endif
