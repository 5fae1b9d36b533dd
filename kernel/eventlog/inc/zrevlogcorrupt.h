// The damaged records a database's event log still holds: the corruptions
// that no later repair took away, back to the newest finished
// reorganisation or re-index, read backward from the end of the log; and
// the record bytes the newest such entry of one record saved.
#ifndef ZREVLOGCORRUPT_H
#define ZREVLOGCORRUPT_H

#include <cstdint>
#include <vector>

#include "zrobjid.h"

class MemFile;
class ZrLogDestination;

// One record's newest unrepaired corruption.
struct ZrLoggedCorruption {
  uint32_t blockId = 0;
  uint16_t recordType = 0;  // 0xFFFF object record, 0xFFFE object buffer, else an internal record's type
  uint32_t stamp = 0;       // the entry's number
  int32_t error = 0;
  uint32_t savedBytes = 0;  // the length of the saved copy (0 for none)
  ZrRef ref;                // empty for a record without object
};

// Newest first, one per record: 0 or the scan's failure.
int ZrListLoggedCorruptions(ZrLogDestination* log, std::vector<ZrLoggedCorruption>& found);
// The saved bytes of the newest unrepaired corruption of `blockId` into
// `copy`; `found` tells whether there was one with bytes. 0 or the scan's
// failure.
int ZrReadLoggedCopy(ZrLogDestination* log, uint32_t blockId, MemFile& copy, bool& found);

#endif
