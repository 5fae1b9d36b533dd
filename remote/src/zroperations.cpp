// The names of request and shell operation codes, the shell operation table
// over the foundation's hash table with word keys, and the routing rule of
// a received request.
#include "zroperations.h"

#include <cstdio>
#include <mutex>
#include <new>

#include "zrcommerrcodes.h"
#include "zrhash.h"
#include "zrsyslog.h"

namespace {

// One layout serves both name tables. The code is 32 bits wide, so it holds the 16-bit request
// codes and the full-width shell codes alike. The names are string literals, so a pointer returned
// from a table stays valid and is not freed.
struct CodeName {
  uint32_t code;
  const char* name;
};

// Every named request code; any other is "unknown".
const CodeName kOperationNames[] = {
    {0x0002, "Echo"},
    {0x1001, "Connect"}, {0x1002, "Disconnect"}, {0x1003, "Open Database"}, {0x1004, "Close Database"},
    {0x1005, "Config"}, {0x1006, "CheckForEvent"}, {0x1007, "ServerStatus"}, {0x1008, "DBStatus"},
    {0x1010, "Begin Transaction"}, {0x1011, "Commit Transaction"}, {0x1012, "Abort Transaction"},
    {0x1013, "Register Transaction"}, {0x1014, "Deregister Transaction"}, {0x1015, "Prepare Transaction"},
    {0x1016, "Change Open Mode"},
    {0x1020, "Delete Database"}, {0x1021, "Recover Database"}, {0x1022, "Reorg Database"},
    {0x1023, "Convert Database"}, {0x1024, "Update Database"}, {0x1025, "ReIndex Database"},
    {0x1026, "VersAll Database"}, {0x1027, "External Backup"}, {0x1028, "Get Number Of Clients"},
    {0x1029, "Get Clientnames"}, {0x102A, "Defragment Database"},
    {0x1030, "Map Name"}, {0x1031, "Map Value"}, {0x1032, "IsZARNFile"}, {0x1033, "Copy Database"},
    {0x1040, "GetLockFileInfo"}, {0x1041, "RemoveDatabaseLockFile"},
    {0x1050, "Adjust server threads"},
    {0x1060, "Authenticate"},
    {0x1070, "Properties"}, {0x1074, "ExecuteOperations"}, {0x1075, "ForceNoRecovery"},
    {0x1076, "RestoreBackup"}, {0x1077, "ForceDisableReplication"}, {0x1078, "ExecuteAsyncOperation"},
    {0x1079, "TransmitTBChunk"},
    {0x1080, "StartSecureCommunication"}, {0x1081, "SetSecureSessionInfo"}, {0x1082, "EndSecureCommunication"},
    {0x2001, "Registering"},
    {0x3001, "AdminInit"}, {0x3002, "AdminDeinit"}, {0x3003, "AdminFetch"}, {0x3004, "AdminForget"},
    {0x3005, "AdminLock"}, {0x3006, "AdminUnlock"}, {0x3007, "AdminWatch"}, {0x3008, "AdminUnsetWatch"},
    {0x3009, "AdminSync"}, {0x300A, "StoreBaseDir"}, {0x300B, "LoadBaseDir"}, {0x300C, "LockBaseDir"},
    {0x300D, "GetObjectInfo"}, {0x300E, "StoreDictionaryStub"}, {0x300F, "LoadDictionaryStub"},
    {0x3010, "AdminLinkDict"}, {0x3011, "CreateDatabase"}, {0x3012, "Login"}, {0x3013, "SetSurrogate"},
    {0x3014, "GetParent"}, {0x3015, "SetParent"}, {0x3016, "GetCreation"}, {0x3017, "GetVersions"},
    {0x3018, "SetVersions"}, {0x301B, "InitializeObjectIdSettings"}, {0x301C, "GetCurrentObjectIdSettings"},
    {0x3020, "LockAll"}, {0x3021, "UnlockAll"}, {0x3022, "Forget"}, {0x3023, "LockWatch"},
    {0x3024, "UnlockWatch"}, {0x3030, "DatabaseFileInfo"}, {0x3040, "StoreInternalRecord"},
    {0x3041, "LoadInternalRecord"}, {0x3050, "ExamineRevLog"},
    {0x3071, "GetConfiguration"}, {0x3072, "SetConfiguration"}, {0x3073, "ActivateAccessPattern"},
    {0x3074, "SetFileSizeLimit"}, {0x3075, "CheckClientSurrogate"},
    {0x3080, "Get"}, {0x3081, "Store"}, {0x3082, "CStore"}, {0x3083, "Delete"}, {0x3084, "Transmit Collection"},
    {0x3200, "IsReplicationEnabled"}, {0x3201, "EnableReplication"}, {0x3202, "DisableReplication"},
    {0x3203, "AddReplicationAgent"}, {0x3204, "ModReplicationAgent"}, {0x3205, "DelReplicationAgent"},
    {0x3206, "GetReplicationAgent"}, {0x3208, "SwitchBackup"},
    {0x3300, "FillDBIdxDescList"}, {0x3301, "UpdateDBIdxDescList"},
    {0x3400, "DescribeClass"}, {0x3401, "GetClassMapping"},
    {0x4001, "OpenIndexFile"}, {0x4002, "OpenIndexTree"}, {0x4003, "SeekRd"}, {0x4004, "BkStore"},
    {0x4005, "BkDelete"}, {0x4006, "Query"}, {0x4007, "SubQuery"}, {0x4008, "RefreshRef"},
    {0x4009, "SeekGet"}, {0x400A, "BkGet"}, {0x400B, "InsertIndex"}, {0x400C, "DeleteIndex"},
    {0x400D, "CRUCreate"}, {0x400E, "CRUDelete"}, {0x400F, "GetNum"}, {0x4010, "SearchGet"},
    {0x4011, "SearchIndex"}, {0x4012, "SelectRange"}, {0x4013, "SubRefQuery"}, {0x4014, "BkCStore"},
    {0x4015, "Lock/Watch Class"}, {0x4016, "Un-Lock/Watch Class"}, {0x4017, "SetFilter"},
    {0x4018, "BkTransmit Collection"}, {0x4019, "Lookup"}, {0x4020, "Class Conversion"},
    {0x4021, "Foot Print"}, {0x4022, "Check Out"}, {0x4023, "UnCheck"},
};

// The high bits are part of a shell code: 0x4000001F and 0x4800001F are two entries with different
// names, so a lookup has to compare all 32 bits. The entries are not sorted, and the search does
// not need them to be.
const CodeName kShellOperationNames[] = {
    {0x40000004, "lockwatch"}, {0x40000005, "unlockwatch"}, {0x40000006, "delete"},
    {0x40000007, "refresh"}, {0x40000008, "preload"}, {0x4000000E, "cr supress"},
    {0x4000000F, "indexmember"}, {0x40000010, "unindexmember"}, {0x40000011, "databasecheck"},
    {0x40000012, "controlrecovery"}, {0x40000013, "configurerecovery"}, {0x40000015, "scan event log"},
    {0x40000016, "databaserecoding"}, {0x4000001F, "txn start committing"}, {0x40000020, "txn committed"},
    {0x4000002B, "repl init"}, {0x4000002C, "failover refresh"}, {0x4000002D, "set mod stamps"},
    {0x40010009, "cr ident"}, {0x4001000A, "cr get"}, {0x4001000B, "cr get log"},
    {0x4001000C, "cr store"}, {0x4001000D, "cr delete"}, {0x40010015, "scan event log (v1)"},
    {0x48000021, "txn aborted"}, {0x48000022, "repl store buffer"}, {0x48000023, "repl delete buffer"},
    {0x48000024, "repl index member"}, {0x48000025, "repl unindex member"},
    {0x48000026, "repl repair update"}, {0x48000027, "repl repair delete"},
    {0x48000028, "repl set first user surr"}, {0x48000029, "repl store internal record"},
    {0x4800002A, "repl set modify stamp"}, {0x8000002F, "verbose"}, {0x80000030, "kill process"},
    {0x80000031, "thread count"}, {0x80000033, "get system time"}, {0x88000002, "shutdown"},
    {0x88000032, "server debug"}, {0xC0000003, "and"}, {0xC000002E, "list processes"},
    {0xE0000001, "test"}, {0xE8000014, "test asynchronous"}, {0x4800001E, "txn started"},
    {0x4800001F, "txn start committing (async)"}, {0x48000020, "txn committed (asycn)"},
};

// The array is taken by reference so that its length N comes from the type; a table needs no end
// mark and can grow without another change. The scan is linear, and the first match would win if a
// code were entered twice.
template <size_t N>
const char* Find(const CodeName (&table)[N], uint32_t code) {
  for (const CodeName& entry : table)
    if (entry.code == code) return entry.name;
  // Null rather than a default text, because the two callers differ: one answers with a fixed
  // word, the other prints the number.
  return nullptr;
}

// The word key of a code: the pointer-sized value itself.
const char* Key(uint32_t code) { return reinterpret_cast<const char*>(static_cast<uintptr_t>(code)); }

}  // namespace

// The 16-bit code is widened for the search. The result is never null, so it can go straight into
// a format string.
const char* ZrOperationName(uint16_t code) {
  const char* name = Find(kOperationNames, code);
  return name != nullptr ? name : "unknown";
}

// The buffer is written only for a code without a name. The result is then the buffer itself, so
// it must live as long as the returned pointer is used; for a named code it stays untouched.
const char* ZrShellOperationName(uint32_t code, char* buffer, int size) {
  if (const char* name = Find(kShellOperationNames, code)) return name;
  // Eight digits with leading zeros: code 0x12 becomes "0x00000012", 10 characters and the
  // terminator, so 11 bytes hold the whole text. A smaller buffer gets a cut but terminated text.
  // The size must not be negative, since it is cast to size_t.
  std::snprintf(buffer, static_cast<size_t>(size), "0x%08lx", static_cast<unsigned long>(code));
  return buffer;
}

// The table is created by the first registration, so it may still be null here, which delete
// accepts.
ZrShellOperationTable::~ZrShellOperationTable() { delete table_; }

// Adds a creator under a code that is still free. A code already present keeps its first creator
// and the call returns ERR_ZR_NOT_ALLOWED.
int ZrShellOperationTable::RegisterOperation(uint32_t code, ZrShellOperationCreator creator) {
  int result;
  {
    // The exclusive lock covers creating the table, the test for the code and the insertion as one
    // step. Without it two threads could both find the code free, or both create a table.
    std::unique_lock<std::shared_mutex> writer(lock_);
    if (table_ == nullptr) table_ = new (std::nothrow) ZrHashTable(ZrHashTable::kWordKey);
    // After a failed allocation table_ is still null, so the next registration tries again.
    if (table_ == nullptr)
      result = ERR_ZR_OUT_OF_MEMORY;
    else if (table_->LookUp(Key(code)) != nullptr)
      result = ERR_ZR_NOT_ALLOWED;
    else
      result = table_->ChangeValue(Key(code), reinterpret_cast<void*>(creator), 1, 0, nullptr);
  }
  // The trace is printed after the block above has released the lock, so slow console output does
  // not hold up lookups.
  if (console_ != nullptr && verboseLevel_ > 9) {
    // 16 bytes are enough for the 11 that an unnamed code needs.
    char buffer[16];
    console_->printf("Register Operation %-30s --> %d", ZrShellOperationName(code, buffer, sizeof buffer), result);
    console_->terminateLine();
  }
  return result;
}

// Lookups share the lock and so run side by side; only a registration shuts them out. Null stands
// both for an empty table and for an unknown code.
ZrShellOperationCreator ZrShellOperationTable::GetOperation(uint32_t code) {
  std::shared_lock<std::shared_mutex> reader(lock_);
  if (table_ == nullptr) return nullptr;
  // The ignored bit is cleared here, while registration uses the code as given. An operation must
  // therefore be registered with this bit clear to be found.
  ZrHashEntry* entry = table_->LookUp(Key(code & ~zrop::kIgnoredBit));
  return entry != nullptr ? reinterpret_cast<ZrShellOperationCreator>(entry->value) : nullptr;
}

// The service kind decides before the code does: 0xAA60 is a release whatever code comes with it.
ZrRequestRoute ZrRouteRequest(uint16_t serviceKind, uint16_t code) {
  if (serviceKind == 0xAA60) return ZrRR_RELEASE;
  if (serviceKind == 0xAA10) {
    // Having a name does not make a code served: 0x1005 is in the name table but in none of these
    // ranges, so it ends as ZrRR_NO_SERVICE. A new client request needs its code added here.
    const bool served = code == 0x0002 || (code >= 0x1001 && code <= 0x1004) || code == 0x1006 ||
                        (code >= 0x1010 && code <= 0x1016) || (code >= 0x1020 && code <= 0x102A) ||
                        code == 0x1030 || code == 0x1032 || code == 0x1033 || code == 0x1040 ||
                        code == 0x1041 || code == 0x1050 || code == 0x1060 || code == 0x1070 ||
                        (code >= 0x1074 && code <= 0x1079) || (code >= 0x1080 && code <= 0x1082) ||
                        code == 0x3071 || code == 0x3072;
    return served ? ZrRR_CLIENT : ZrRR_NO_SERVICE;
  }
  // Reached only for other service kinds; under 0xAA10 these two codes were already answered with
  // ZrRR_NO_SERVICE.
  if (code == 0x4014 || code == 0x4018) return ZrRR_COLLECTION;
  // The code is not checked here, so an unknown one also takes this route.
  return ZrRR_REGISTERED;
}
