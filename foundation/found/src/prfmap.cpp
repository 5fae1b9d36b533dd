// The runtime's performance object "Korvex" with its fifteen counters.
// Names and help texts are registered exactly as written here, trailing
// blanks included.
#include "prfmap.h"

namespace prf {

// The table drives both registration and the shared block, and its readers walk it until the end
// row. Order matters: the row at position n gets title index first + 2n, in the registry as in the
// block, so both sides must see the same sequence. An object's counters are the rows directly
// after it. Ids 101 to 115 must stay consecutive, because publishing derives each counter's id
// from its array position, and their number must match kKorvexCounters. The object's name also
// forms the service key path and the names of the block and its lock. Default counter 104 becomes
// index 3 in the object header.
const MapRow kCounterMap[] = {
    {kObject, 100, u"Korvex", u"The Korvex runtime system performance counters", kDetailNovice,
     104, -1, 0, 0, 0},
    {kCounter, 101, u"Transactions   ", u"The number of currently registered transactions.",
     kDetailNovice, 0, 0, 0, 0, kRawCount},
    {kCounter, 102, u"Commits/sec",
     u"The number of transaction commit requests since last sample.   ", kDetailNovice, 0, 0, 0,
     -1, kRatePerSecond},
    {kCounter, 103, u"Aborts/sec ", u"The number of transaction abort requests since last sample.",
     kDetailNovice, 0, 0, 0, 0, kRatePerSecond},
    {kCounter, 104, u"C/S Requests/sec   ",
     u"The number of client/server requests since last sample.", kDetailNovice, 0, 0, 0, -1,
     kRatePerSecond},
    {kCounter, 105, u"C/S Failed Requests/sec",
     u"The number of client/server requests resulting in an error since last sample.  ",
     kDetailNovice, 0, 0, 0, 0, kRatePerSecond},
    {kCounter, 106, u"Server Notifications/sec   ",
     u"The number of Notify() calls issued by the server since last sample.   ", kDetailNovice, 0,
     0, 0, 0, kRatePerSecond},
    {kCounter, 107, u"Queries/sec", u"The number of query requests since last sample.",
     kDetailNovice, 0, 0, 0, 0, kRatePerSecond},
    {kCounter, 108, u"Clients", u"The number of currently connected clients. ", kDetailNovice, 0,
     0, 0, 0, kRawCount},
    {kCounter, 109, u"Object Descriptions",
     u"The number of currently used object descriptions. This number indicates how many "
     u"different persistent objects are used by all clients together.",
     kDetailNovice, 0, 0, 0, -2, kRawCount},
    {kCounter, 110, u"Extents",
     u"The number of currently used extent cursors (C++: ZrAllSet objects).   ", kDetailNovice,
     0, 0, 0, 0, kRawCount},
    {kCounter, 111, u"Locks  ", u"The number of currently used locks.", kDetailNovice, 0, 0, 0,
     -1, kRawCount},
    {kCounter, 112, u"Watches", u"The number of currently used watches.  ", kDetailNovice, 0, 0,
     0, 0, kRawCount},
    {kCounter, 113, u"RefreshedObjects/sec   ",
     u"The number of refreshed objects since last sample. This number indicates how many "
     u"objects have been re-delivered to all clients.   ",
     kDetailNovice, 0, 0, 0, -1, kRatePerSecond},
    {kCounter, 114, u"DeliveredObjects/sec   ",
     u"The number of delivered objects since last sample. This number indicates how many "
     u"objects have been delivered to all clients.  ",
     kDetailNovice, 0, 0, 0, -2, kRatePerSecond},
    {kCounter, 115, u"Internal Transactions/sec",
     u"The number of started internal transactions.   ", kDetailNovice, 0, 0, 0, -1,
     kRatePerSecond},
    {kEnd, 0, nullptr, nullptr, 0, 0, 0, 0, 0, 0},
};

// The result includes the object row, so it is 16 for this table. Registration sizes its index
// range from it: with first index 2, the last is 2 + 2 * 15 = 32.
int MapRowCount() {
  // Counts up to the end row, which must stay last because nothing else bounds the walk.
  int count = 0;
  while (kCounterMap[count].kind != kEnd) ++count;
  return count;
}

}  // namespace prf
