// The debug stop points of the file transaction manager and the recovery
// file: places in a commit where a test of crash safety lets a configured
// program kill the process. The keys of section "debug" are read once.
#ifndef FTSTOP_H
#define FTSTOP_H

#include <cstdint>

// Kinds of stop points.
const uint32_t FT_STOP_WHILE_LOGGING = 1;       // one-phase entry appended, end marker and page not written
const uint32_t FT_STOP_AFTER_LOGGING = 16;      // outermost commit logged and synced, database files not written
const uint32_t FT_STOP_GROUP_AFTER_LOGGING = 256;  // physical group commit: recovery file synced, files not written
const uint32_t FT_STOP_GROUP_AFTER_COMMITS = 4096; // after every commit under group commit

// Offers a stop point of `kind`; `commits` is the number of commits
// collected (kind 4096 only). The selected kind counts down "StopCountDown";
// the pass from 1 to 0 runs "KillProgram".
void FtStopPoint(uint32_t kind, uint32_t commits = 0);

#endif
