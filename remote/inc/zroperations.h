// Operation codes of the client/server protocol: the names under which the
// server prints request codes and shell operation codes, the table of shell
// operations through which administration and database-shell requests find
// their executors, and the rule that decides which object executes a
// received request.
#ifndef ZROPERATIONS_H
#define ZROPERATIONS_H

#include <cstdint>
#include <shared_mutex>

class ZrHashTable;
class ZrServCons;

namespace zrop {
// Bits of a shell operation code.
constexpr uint32_t kAsynchronous = 0x08000000;  // runs asynchronously
constexpr uint32_t kKeepInstance = 0x02000000;  // the instance stays for a second execution
constexpr uint32_t kIgnoredBit = 0x10000000;    // cleared before every lookup
}  // namespace zrop

// The name of a 16-bit request code, "unknown" for a code without one.
const char* ZrOperationName(uint16_t code);
// The name of a shell operation code; any other code formatted "0x%08lx"
// into `buffer` (at least 11 bytes), which is then returned.
const char* ZrShellOperationName(uint32_t code, char* buffer, int size);

// The creator that the kernel records for a shell operation; the arguments
// are the code, the server admin shell, the database shell, the request and
// reply adapters and the address of an operation pointer.
using ZrShellOperationCreator = int (*)(uint32_t code, void* adminShell, void* databaseShell, void* request,
                                        void* reply, void** operation);

// The main server's table of shell operations, keyed by code. Lookups take
// the reader side of its lock and registrations the writer side, so that
// operations loaded at run time may be entered while workers look codes up.
class ZrShellOperationTable {
 public:
  ZrShellOperationTable() = default;
  ZrShellOperationTable(const ZrShellOperationTable&) = delete;
  ZrShellOperationTable& operator=(const ZrShellOperationTable&) = delete;
  ~ZrShellOperationTable();

  // 0 entered; -2005 when the code is present (the first creator stays);
  // -2030 when the table or the entry cannot be made. With a verbose level
  // above 9 traces "Register Operation %-30s --> %d" to the server console.
  int RegisterOperation(uint32_t code, ZrShellOperationCreator creator);
  // The console and verbose level of the registration traces (none at first).
  void SetTrace(ZrServCons* console, int verboseLevel) {
    console_ = console;
    verboseLevel_ = verboseLevel;
  }
  // The creator under the code with bit 28 cleared, or null.
  ZrShellOperationCreator GetOperation(uint32_t code);

 private:
  std::shared_mutex lock_;
  ZrHashTable* table_ = nullptr;  // made on the first registration
  ZrServCons* console_ = nullptr;
  int verboseLevel_ = 0;
};

// Where a received request goes.
enum ZrRequestRoute : int {
  ZrRR_RELEASE = 0,     // 0xAA60: released unexecuted, no reply
  ZrRR_CLIENT = 1,      // executed by the client object's request switch
  ZrRR_NO_SERVICE = 2,  // answered with an empty reply and -2516
  ZrRR_COLLECTION = 3,  // the client object's collection path
  ZrRR_REGISTERED = 4,  // the object registered under the object record id
};

ZrRequestRoute ZrRouteRequest(uint16_t serviceKind, uint16_t code);

#endif
