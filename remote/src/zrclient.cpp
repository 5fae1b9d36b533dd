// The server's client object: the request switch of service kind 0xAA10,
// the Connect exchange with its keep-alive negotiation, the login gates,
// Authenticate, opening, closing and changing the open mode of the
// client's database through the table of opened databases, and the routing
// of every other request to the service registered under its record id.
#include "zrclient.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "port/zrsecport.h"
#include "zrauth.h"
#include "zrbase.h"
#include "zrchecker.h"
#include "zrclassdict.h"
#include "zrclienttxlist.h"
#include "zrcomregtable.h"
#include "zrdictcodes.h"
#include "zrcommerrcodes.h"
#include "zrcommjob.h"
#include "zrcommserver.h"
#include "zrcomreg.h"
#include "zrconfig.h"
#include "zrconsole.h"
#include "zrdbmgr.h"
#include "zrdbrequests.h"
#include "zrencdesc.h"
#include "zrerror.h"
#include "zrmainserver.h"
#include "zrmaintenance.h"
#include "zradmin.h"
#include "zrcommclient.h"
#include "zrparset.h"
#include "zrroot.h"
#include "zrsessioncodes.h"
#include "zrstatistics.h"
#include "zrtypemgr.h"
#include "zrzarncomjob.h"

namespace {

// How long a close waits for another worker's request to give its
// transaction back.
const int kCloseWaitMs = 500;

// ExecuteRequest compares this with the clrId of the request header. A match goes to the switch on
// the operation code, and any other kind is routed by its record id.
const uint16_t kConnectionKind = 0xAA10;
const int kLoginRequired = 2308;           // "A login is required."
const int kNotLoggedIn = -2308;            // "The user is not logged in."
const int kLoginFailed = -2309;            // "The user login failed."
const int kOwnConnection = -2537;          // the server connecting to itself
const int kNoSuchDatabase = -2031;
const int kNoDictionary = -2071;

// Set by tests while workers run.
std::atomic<ZrClient::RequestHook> requestHook{nullptr};

// The result is null while the process has no root object, so the callers below test it or pass it
// on to functions that do.
ZrConfig* ProcessConfig() {
  ZrRoot* root = ZrBase::ZARN();
  return root != nullptr ? root->GetConfig() : nullptr;
}

// The type code and T have to describe the same width, such as kZrTypeWord with uint16_t, because
// the codec is handed the address of a single value. A result other than 0 means the value was not
// read.
template <typename T>
int Get(ZrZarnComJob* codec, T& value, char type) {
  return codec->GetData(&value, type, 1);
}
template <typename T>
int Put(ZrZarnComJob* codec, const T& value, char type) {
  return codec->PutData(&value, type, 1);
}

// The requests that reach a database's services before the user's Login.
struct PassingRequest {
  uint16_t op;
  // Documentation for the reader of the table; the lookup compares op alone.
  const char* why;
};
// Consulted while databaseLoginPending_ is set, and after requests of the connection kind have
// been branched off. Adding a code here lets that operation reach any registered service without a
// user's Login.
const PassingRequest kPassBeforeLogin[] = {
    {0x3001, "AdminInit: the kernel's open"},
    {0x3002, "AdminDeinit: the kernel's close"},
    {0x3012, "Login itself"},
    {0x1004, "Close Database"},
    {0x2001, "Registering: the kernel's open"},
    {0x4001, "OpenIndexFile: the kernel's open"},
    {0x3400, "DescribeClass: schema read of a dictionary open"},
    {0x3401, "GetClassMapping: schema read of a dictionary open"},
};

// The connection requests (service kind 0xAA10) that work on the current
// database itself and wait for its Login as its services do. The others
// pass: Connect, Open, Close, the transaction requests (the kernel's open
// registers its transaction before the Login), the maintenance requests
// (they open the database anew and ask for a login there), and those that
// concern the server or the connection.
const uint16_t kWaitForLogin[] = {
    0x1016,  // Change Open Mode
    0x1027,  // External Backup
    0x1070,  // Properties
    0x1074,  // ExecuteOperations: the database shell on the current base
    0x1078,  // ExecuteAsyncOperation
    0x1079,  // TransmitTBChunk: raw blocks into the database's files
};

}  // namespace

int ZrPassesBeforeLogin(uint16_t op) {
  for (const PassingRequest& pass : kPassBeforeLogin)
    if (pass.op == op) return 1;
  return 0;
}

int ZrConnectionRequestWaitsForLogin(uint16_t op) {
  for (uint16_t waiting : kWaitForLogin)
    if (waiting == op) return 1;
  return 0;
}

// Fractions of a millisecond are cut off: 30.5 s gives 30500, and 0.0005 s gives 0. Values of
// 4294967.296 s and above would overflow 32 bits and become 0xFFFFFFFE, because 0xFFFFFFFF stands
// for "off" in the keep-alive fields. The argument must not be negative, since that conversion to
// an unsigned type is undefined; both calls in this file test for a value above 0 first.
uint32_t ZrSecondsToMs(double seconds) {
  const double ms = seconds * 1000.0;
  if (ms >= 4294967296.0) return 0xFFFFFFFE;
  return static_cast<uint32_t>(ms);
}

// Reads a configuration value as text and converts it to a number. The result is -2751 without a
// configuration, -2752 for text that is not a finite number, or the configuration's own code.
// `seconds` is written on success alone, so a caller's preset value survives a failure.
int ZrConfigSeconds(ZrConfig* config, const char* key, const char* const* path, double& seconds) {
  if (config == nullptr) return -2751;
  ZrString names[4];
  int count = 0;
  // At most three names are copied, so the fourth element stays an empty string and ends the path.
  for (; path != nullptr && path[count] != nullptr && count < 3; ++count) names[count] = ZrString(path[count]);
  ZrString text;
  int result = config->Get(ZrString(key), text, count > 0 ? names : nullptr);
  if (result != 0) return result;
  char* end = nullptr;
  const double value = std::strtod(text.StrGet(), &end);
  // An unmoved end pointer means that no digits were found. Text after a number is accepted, so
  // "30s" reads as 30, while "inf" and "nan" are rejected.
  if (end == text.StrGet() || !std::isfinite(value)) return -2752;
  seconds = value;
  return 0;
}

// Settles the three keep-alive values in place from what the client sent. A timeout of 0xFFFFFFFF
// means off and stays off, 0 asks for the server's configured value, and any other value is the
// client's own choice. Step 1 settles the timeout, step 2 the interval and the use of the
// operating system's keep-alive.
void ZrNegotiateKeepAlive(ZrConfig* config, uint16_t clientVersion, ZrKeepAlive& keepAlive) {
  static const char* const section[] = {"servers", "zrserver", nullptr};
  const uint32_t kOff = 0xFFFFFFFF;
  bool configured = false;
  // Step 1.
  if (keepAlive.timeout != kOff && config != nullptr) {
    double seconds = 0;
    if (ZrConfigSeconds(config, "keepAliveTimeOut", section, seconds) == 0) {
      // A negative configured timeout switches keep-alive off even for a client that sent its own
      // timeout, whereas a positive one is used just for a client that sent 0.
      if (seconds < 0) {
        keepAlive.timeout = kOff;
      } else if (keepAlive.timeout == 0 && seconds > 0) {
        keepAlive.timeout = ZrSecondsToMs(seconds);
        configured = true;
      }
    }
    // Still 0 here means that the configuration gave no usable positive value, which counts as
    // off.
    if (keepAlive.timeout == 0) keepAlive.timeout = kOff;
  }
  if (keepAlive.timeout == kOff) return;
  // Step 2.
  if (configured) {
    double seconds = 0;
    if (ZrConfigSeconds(config, "keepAliveInterval", section, seconds) == 0) {
      // A negative interval is treated like 0, which leads to the derived interval below.
      if (seconds < 0) seconds = 0;
      if (keepAlive.interval == 0 && seconds > 0) keepAlive.interval = ZrSecondsToMs(seconds);
    }
    if (clientVersion >= 0x956) {
      int32_t useOS = 0;
      ZrString path[] = {ZrString("servers"), ZrString("zrserver"), ZrString()};
      if (config->Get(ZrString("useOSKeepAlive"), useOS, path) == 0) keepAlive.useOS = static_cast<uint32_t>(useOS);
    }
  }
  if (keepAlive.interval == 0) {
    if (keepAlive.useOS != 0) {
      // With the operating system's keep-alive the timeout itself is reduced too. 3000 ms becomes
      // a timeout and interval of 500, and 30000 ms becomes a timeout of 25000 with an interval of
      // 1000. The two formulas meet at 6000, where both give 1000 for each value.
      if (keepAlive.timeout < 6000) {
        keepAlive.interval = keepAlive.timeout = keepAlive.timeout / 6;
      } else {
        keepAlive.timeout -= 5000;
        keepAlive.interval = 1000;
      }
    } else {
      // Without the operating system's keep-alive the interval is a quarter of the timeout: 30000
      // ms gives 7500.
      keepAlive.interval = keepAlive.timeout / 4;
    }
    // Integer division gives 0 for very short timeouts, for example 3 / 4, so the interval is
    // raised to 1 ms.
    if (keepAlive.interval == 0) keepAlive.interval = 1;
  } else if (keepAlive.interval > keepAlive.timeout) {
    // An interval longer than the timeout would let the timeout pass before the first interval
    // ends.
    keepAlive.interval = keepAlive.timeout;
  }
}

// ---- ZrClient

void ZrClient::SetRequestHook(RequestHook hook) { requestHook = hook; }

// ---- Uses of the current entry

void ZrClient::EntryUse::Take(ZrClient& client, const std::function<void()>& set) {
  Release();
  if (client.table_ != nullptr) {
    client.table_->Lock();
    // A close under way ends first, as it did while it held the table's lock.
    client.AwaitEntryClosed();
  }
  if (set != nullptr) set();
  if (client.entry_ != nullptr) {
    std::lock_guard<std::mutex> uses(client.usesLock_);
    ++client.entryUses_;
    client_ = &client;
    entry_ = client.entry_;
  }
  if (client.table_ != nullptr) client.table_->Unlock();
  if (entry_ != nullptr)
    if (RequestHook hook = requestHook.load()) hook(2);
}

void ZrClient::EntryUse::Release() {
  if (client_ == nullptr) return;
  {
    std::lock_guard<std::mutex> uses(client_->usesLock_);
    --client_->entryUses_;
  }
  client_->usesEnded_.notify_all();
  client_ = nullptr;
  entry_ = nullptr;
}

void ZrClient::AwaitEntryClosed() {
  for (;;) {
    {
      std::lock_guard<std::mutex> uses(usesLock_);
      if (!entryClosing_ || entryCloser_ == std::this_thread::get_id()) return;
    }
    table_->AwaitUnlocked([this] {
      std::unique_lock<std::mutex> uses(usesLock_);
      usesEnded_.wait(uses, [this] { return !entryClosing_; });
    });
  }
}

bool ZrClient::AwaitEntryUses(ZrClientDBEntry*& entry, int16_t id) {
  for (;;) {
    {
      std::lock_guard<std::mutex> uses(usesLock_);
      if (entryUses_ == 0) return true;
    }
    if (RequestHook hook = requestHook.load()) hook(3);
    // The requests may need the table's lock to end.
    table_->AwaitUnlocked([this] {
      std::unique_lock<std::mutex> uses(usesLock_);
      usesEnded_.wait(uses, [this] { return entryUses_ == 0; });
    });
    // Another worker may have closed it meanwhile; a request that came
    // since then is waited for too.
    if (entry == nullptr || entry->dbId != id) return false;
  }
}

// The client owns comm_ and transactions_ and deletes both in the destructor; the table, the type
// manager and the server are passed in and are not deleted there.
ZrClient::ZrClient(Communication* communication, ZrDBMgr* table, ZrTypeMgr* typeMgr, ZrMainServer* server,
                   uint32_t pid, int32_t type)
    : ZrProcess(communication, server, pid, type),
      table_(table),
      comm_(new class ZrCommServer(typeMgr, communication)),
      transactions_(new ZrClientTransactionList) {
  // The pipe has no user: at shut-down the server then only force-closes
  // it, and each worker, woken with the broken link, removes the process
  // itself, the last one deleting it, so that no worker outlives its client.
  if (communication != nullptr) communication->SetUser(nullptr);
  // Paired with DecClients at the end of the destructor.
  Statistics()->IncClients();
}

ZrClient::~ZrClient() {
  // A primary's connection ended: its replica is released.
  ReplicaConnectionClosed();
  // The entry is read under the table's lock, under which it is set and
  // cleared (also by operations another thread runs for this client).
  if (table_ != nullptr) {
    // The close is this client's, whichever thread ends it: a database that
    // others keep open drops the rights of the client that leaves it.
    ZrProcess* const previous = ZrGetCurrentProcess();
    ZrGetCurrentProcess() = this;
    table_->Lock();
    if (entry_ != nullptr) CloseDB(entry_);
    delete entry_;
    entry_ = nullptr;
    table_->Unlock();
    ZrGetCurrentProcess() = previous;
  } else {
    delete entry_;
    entry_ = nullptr;
  }
  if (communication_ != nullptr) communication_->SetUser(nullptr);
  // The handles of a login exchange it left unfinished end with it.
  ZrSecPortEndConnection(this);
  delete comm_;
  comm_ = nullptr;
  delete transactions_;
  transactions_ = nullptr;
  Statistics()->DecClients();
}

// The pointer returned for a known key belongs to a member string, so it is valid no longer than
// that string stays unchanged. A null key asks for the client's name as Connect read it.
const char* ZrClient::GetProcessInfo(const char* key) {
  if (key == nullptr) return clientName_.StrGet();
  if (std::strcmp(key, "baseName") == 0) {
    if (entry_ == nullptr || entry_->base == nullptr) return "<none>";
    // Kept in a member because a pointer into a local string would dangle after the return.
    baseName_ = entry_->base->GetLogicalName();
    return baseName_.StrGet();
  }
  return "<N/A>";
}


int ZrClient::FetchSurrogates(const ZrString& name, ZrObjId& first, uint16_t count) {
  // The fetch opens the database as the client's current entry and closes
  // it afterwards, which would drop a database the client works in. From
  // the look at the entry to the close the client's other workers see the
  // opening as one that closes: another worker's Open or Close of the
  // client's database, which closes the current entry first, and its uses
  // of the entry wait for the fetch's close, as they waited for the table's
  // lock, so neither closes the base under the fetch nor has its own
  // opening closed by the fetch's close.
  table_->Lock();
  AwaitEntryClosed();
  if (entry_ != nullptr) {
    table_->Unlock();
    return ERR_ZR_DATABASE_ALREADY_OPEN;
  }
  auto hidden = [this](bool on) {
    {
      std::lock_guard<std::mutex> uses(usesLock_);
      entryClosing_ = on;
      entryCloser_ = on ? std::this_thread::get_id() : std::thread::id();
    }
    if (!on) usesEnded_.notify_all();
  };
  int result = 0;
  if (count > 0) {
    int16_t id = -1;
    ZrBaseOpenResult opened;
    // A first physical open takes locks of the database's dictionary (the
    // master's, to read its list of dictionaries), which a request may hold
    // while it asks the table's lock: it runs with the table's lock let go
    // (the release switch), as a client's open of a database does, and the
    // opening is shown as one that closes from before the open on.
    hidden(true);
    result = OpenDatabase(name, 0, 2, 0, nullptr, nullptr, nullptr, nullptr, 0, id, opened, entry_, 0, 1);
    table_->Lock();
    if (entry_ == nullptr) hidden(false);
    ZrBase* base = entry_ != nullptr ? entry_->base : nullptr;
    if (result >= 0 && base != nullptr && base->GetAdmin() != nullptr) {
      // The base's exclusive hold is taken with the table's lock let go: a
      // request that holds the base's lock may take it (to open a
      // dictionary of a master on demand). The fetch's opening keeps the
      // base meanwhile.
      table_->AwaitUnlocked([&] {
        MTXChecker guard("ZrServAdmin::FetchSurrogates", 1, base);
        CSChecker section("ZrServAdmin::FetchSurrogates", 13, base);
        result = base->GetAdmin()->FetchSurrs(first, static_cast<short>(count));
      });
    } else if (result >= 0) {
      result = ERR_ZR_NOT_OPEN;
    }
  }
  if (entry_ != nullptr) {
    // The close marks the entry as closing again, in the same hold of the
    // table's lock.
    hidden(false);
    const int closed = CloseDB(entry_);
    if (result >= 0 && closed < 0) result = closed;
  }
  table_->Unlock();
  return result;
}

bool ZrClient::NativeAuthOn() const { return mainServer_ != nullptr && mainServer_->NativeAuthentication(); }

// Sends a reply that carries just a code. The return value tells whether the reply could be made
// and sent, not how the request ended: the handlers keep the two apart, with the request's outcome
// in `ret`. The code is narrowed to 16 bits on the wire.
int ZrClient::ReplyEmpty(int code) {
  ZrZarnComJob* reply = nullptr;
  int result = comm_->NewJob(reply, nullptr, 0, 0);
  if (result != 0) return result;
  return comm_->SendReply(reply, static_cast<int16_t>(code));
}

// Ends a request that is not executed: its job is freed, `ret` takes the code and the client gets
// the same code in an empty reply.
int ZrClient::Refuse(ZrZarnComJob*& job, int code, int& ret) {
  comm_->FreeJob(job);
  ret = code;
  return ReplyEmpty(code);
}

int ZrClient::ExecuteRequest(ZrTransaction* transaction, ZrZarnComJob*& job, ZrMainServer* server, int& ret) {
  // Step 1.
  ret = 0;
  if (mainServer_ == nullptr) mainServer_ = server;
  // Step 2.
  ZrCommJob* header = job->GetJob();
  const uint16_t kind = header->clrId;
  const uint32_t objRid = header->objRid;
  const uint32_t transactionId = header->transId;
  const uint16_t op = header->sc;
  const ZrClient::RequestHook hook = requestHook.load();
  if (hook != nullptr) hook(1);
  // Objects that the request registers are bound to its transaction.
  uintptr_t& key = ZrComRegTable::CurrentTransactionKey();
  const uintptr_t previousKey = key;
  key = reinterpret_cast<uintptr_t>(transaction);
  int result;
  // The login of native authentication: until it is done only Connect,
  // Authenticate and Disconnect are executed.
  if (NativeAuthOn() && !loggedIn_ && !(kind == kConnectionKind && (op == 0x1001 || op == 0x1060 || op == 0x1002))) {
    result = Refuse(job, kLoginFailed, ret);
  } else if (databaseLoginPending_ && (kind == kConnectionKind ? ZrConnectionRequestWaitsForLogin(op) != 0
                                                               : ZrPassesBeforeLogin(op) == 0)) {
    // The database asks for a user's Login before its services and the
    // requests that work on it do.
    result = Refuse(job, kNotLoggedIn, ret);
  } else if (kind == kConnectionKind) {
    // Step 3.
    result = ExecuteConnectionRequest(op, job, transaction, ret);
  } else if (op == 0x4014 || op == 0x4018) {
    // Step 4.
    result = BucketBatch(op, job, transaction, ret);
  } else {
    // Step 5.
    // The service stays while it serves: its deletion waits for the use.
    ZrComRegTable::Use use;
    result = comm_->UseRegistration(objRid, use);
    ZrComReg* service = use.Object();
    if (result == 0 && service != nullptr) {
      ::job* request = job;
      result = service->Serve(transaction, request, ret);
      job = static_cast<ZrZarnComJob*>(request);
      use.Release();
      // An object that serves no requests (a bucket cursor) leaves the
      // request as it came with -2998: the client hears the code instead
      // of waiting for a reply until its time-out.
      if (job != nullptr && result == ERR_ZR_ILLEGAL_CALL) result = Refuse(job, result, ret);
    } else if (result != ZR_COMM_LINK_BROKEN) {
      // No service of that number: answered, so the client does not wait.
      result = Refuse(job, result != 0 ? result : ZR_COMM_NO_SERVICE, ret);
    } else {
      // Without a database there is no registry: the link is dropped.
      comm_->FreeJob(job);
      ret = result;
    }
  }
  key = previousKey;
  // Step 6: the request's use of its transaction goes back; the last use
  // ends a transaction that was deregistered meanwhile.
  if (transaction != nullptr) {
    uint32_t freed = 0;
    const int given = DeRegisterTransaction(transactionId, transaction, freed);
    if (given != 1) {
      if (smp_io* out = Trace(7)) {
        char line[64];
        ZrFreedCursorsText(line, sizeof line, freed);
        *out << "Deregister Resource after other call because of race condition!" << (freed > 0 ? line : "");
      }
    }
  }
  if (hook != nullptr) hook(0);
  return result;
}

// The transaction is passed by reference so that the transaction requests can change the caller's
// pointer, which ExecuteRequest uses afterwards to give the use back.
int ZrClient::ExecuteConnectionRequest(uint16_t op, ZrZarnComJob*& job, ZrTransaction*& transaction, int& ret) {
  switch (op) {
    case 0x1010:
      return BeginTransaction(job, transaction, ret);
    case 0x1011:
      return CommitTransaction(job, transaction, ret);
    case 0x1012:
      return AbortTransaction(job, transaction, ret);
    case 0x1013:
      return RegisterTransactionRequest(job, ret);
    case 0x1014:
      return DeregisterTransactionRequest(job, transaction, ret);
    case 0x1015:
      return PrepareTransaction(job, transaction, ret);
    case 0x1001:
      return Connect(job, ret);
    case 0x1002:
      // Disconnect has no `ret` argument; the 0 that ExecuteRequest stored at its start stays the
      // outcome.
      return Disconnect(job);
    case 0x1003:
      return OpenDB(job, ret);
    case 0x1004:
      return CloseDatabaseRequest(job, ret);
    case 0x1006:
      return CheckForEvent(job, ret);
    case 0x1016:
      return ChangeOpenMode(job, ret);
    case 0x1030:
      return MapName(job, ret);
    case 0x1032:
      return IsZARNFile(job, ret);
    case 0x1028:
      return GetNumClients(job, ret);
    case 0x1029:
      return GetClNames(job, ret);
    case 0x1050:
      return AdjustThreads(job, ret);
    case 0x1060:
      return Authenticate(job, ret);
    case 0x0002:
      return Echo(job, ret);
    case 0x3071:
      return GetConfiguration(job, ret);
    case 0x3072:
      return SetConfiguration(job, ret);
    case 0x1070:
      return DatabaseProperties(job, ret);
    case 0x1074:
    case 0x1078:
      return ExecuteOperations(op, job, ret);
    case 0x1079:
      return ReceiveTBChunk(job, ret);
    case 0x1080:
      return StartSecureCommunication(job, ret);
    case 0x1081:
      return SetSecureSessionInfo(job, ret);
    case 0x1082:
      return EndSecureCommunication(job, ret);
    default:
      // The maintenance codes are given as ranges. 0x1028 and 0x1029 lie just beyond the first one
      // and have their own cases above, while 0x102A belongs to maintenance again.
      if ((op >= 0x1020 && op <= 0x1027) || op == 0x102A || op == 0x1033 || op == 0x1040 || op == 0x1041 ||
          (op >= 0x1075 && op <= 0x1077))
        return ExecuteMaintenanceRequest(op, job, ret);
      // Default branch: every code the table does not serve.
      return Refuse(job, ZR_COMM_NO_SERVICE, ret);
  }
}

// Reads the client's fields in a fixed order, as far as its version sends them, and answers in the
// same manner. The version limits of the reply rise from field to field (5, 8, 55, 0x803, 0x807,
// 0x956), so an older client's reply is the beginning of a newer one's. A new field therefore
// belongs at the end, behind a higher version.
int ZrClient::Connect(ZrZarnComJob*& job, int& ret) {
  // Step 1.
  uint16_t version = 0;
  bool ownConnection = false;
  int result = Get(job, version, kZrTypeWord);
  if (result == 0) {
    clientVersion_ = version;
    comm_->SetClientVersion(version);
    result = Get(job, clientName_, kZrTypeString);
  }
  if (result == 0) {
    if (version > 7) {
      result = Get(job, secondVersion_, kZrTypeWord);
      if (result == 0) comm_->SetClientSecondVersion(secondVersion_);
    } else if (version < 7) {
      secondVersion_ = 0;
    }
  }
  if (result == 0 && version > 54) result = Get(job, connectionHandle_, kZrTypeShort);
  if (result == 0 && version >= 0x504) {
    uint32_t identity = 0;
    result = Get(job, identity, kZrTypeDWord);
    // 0xFFFFFFFF is left out of the comparison, so a client sending it is not taken for the server
    // itself.
    if (result == 0 && identity != 0xFFFFFFFF && ZrIsOwnProcessIdentity(identity) != 0) ownConnection = true;
  }
  // Step 2.
  ZrKeepAlive keepAlive;
  keepAlive.interval = 0;
  // Off is the preset, so a client older than 0x803, which sends no keep-alive fields, ends with a
  // timeout of -1 in the SetKeepAlive call below.
  keepAlive.timeout = 0xFFFFFFFF;
  keepAlive.useOS = 0;
  if (result == 0 && version >= 0x803) {
    result = Get(job, keepAlive.interval, kZrTypeDWord);
    if (result == 0) result = Get(job, keepAlive.timeout, kZrTypeDWord);
    if (result == 0 && version >= 0x956) result = Get(job, keepAlive.useOS, kZrTypeDWord);
  }
  // Step 3.
  comm_->FreeJob(job);
  // An unreadable request ends here without a reply.
  if (result != 0) return result;
  // Step 4.
  ZrZarnComJob* reply = nullptr;
  result = comm_->NewJob(reply, nullptr, 0, 0);
  if (result != 0) return result;
  int written = 0;
  const uint16_t serverVersion = zrcomm::kProtocolVersion;
  const uint16_t second = zrcomm::kSecondVersion;
  // The server's version is written before the client's is judged, so that a client refused for
  // its version still learns what the server speaks.
  if (version >= 5) written = Put(reply, serverVersion, kZrTypeWord);
  if (written == 0 && version > 7) written = Put(reply, second, kZrTypeWord);
  // Step 5.
  ret = 0;
  if (version < 0x500) ret = ZR_COMM_VERSION;
  // Set last, so it replaces a version error when both apply.
  if (ownConnection) ret = kOwnConnection;
  // Step 6.
  if (written == 0 && version > 54) written = Put(reply, connectionHandle_, kZrTypeShort);
  // Step 7.
  if (written == 0 && version >= 0x803) {
    ZrNegotiateKeepAlive(ProcessConfig(), version, keepAlive);
    written = Put(reply, keepAlive.interval, kZrTypeDWord);
    if (written == 0) written = Put(reply, keepAlive.timeout, kZrTypeDWord);
  }
  // Step 8.
  if (written == 0 && version >= 0x807) {
    unsigned char secure = 0;
    ZrString module, type;
    ZrParameterSet* parameters = nullptr;
    unsigned short mandatory = 0, endAfterOpen = 0;
    if (ZrConfig* config = ProcessConfig()) {
      if (GetEncryptionDesc(config, ZrString("servers"), ZrString("zrserver"), ZrString("securities"),
                            ZrString("useSecurity"), ZR_ENCDESC_MANDATORY, module, type, parameters, mandatory,
                            endAfterOpen) == 1)
        secure = mandatory != 0 ? 1 : 0;
    }
    // GetEncryptionDesc may have filled the pointer, and this function owns the result; deleting
    // null does nothing.
    delete parameters;
    written = Put(reply, secure, kZrTypeByte);
  }
  // Step 9.
  if (written == 0 && version >= 0x956) written = Put(reply, keepAlive.useOS, kZrTypeDWord);
  // Step 10.
  if (ret == 0 && NativeAuthOn()) {
    if (version >= 0x505) {
      ret = kLoginRequired;
    } else {
      ret = ZrAuth::GuestLogon();
      if (ret == 0) loggedIn_ = true;
    }
  } else if (ret == 0) {
    loggedIn_ = true;
  }
  // Step 11.
  if (ret >= 0 && written == 0) {
    const int set = comm_->SetKeepAlive(static_cast<int32_t>(keepAlive.interval),
                                        static_cast<int32_t>(keepAlive.timeout), static_cast<int>(keepAlive.useOS));
    if (set < 0) ret = set;
  }
  // A reply that could not be filled completely is freed rather than sent, since the client could
  // not read its fields.
  if (written != 0) {
    comm_->FreeJob(reply);
    return written;
  }
  // Step 12.
  result = comm_->SendReply(reply, static_cast<int16_t>(ret));
  if (mainServer_ != nullptr && mainServer_->GetVerbose() > 1 && mainServer_->Console() != nullptr) {
    *mainServer_->Console() << "KeepAlive: Interval=" << static_cast<unsigned long>(keepAlive.interval)
                            << " TimeOut=" << static_cast<unsigned long>(keepAlive.timeout) << " ms"
                            << " useOSKeepAlive=" << static_cast<unsigned long>(keepAlive.useOS) << "\n";
  }
  return result;
}

// Sends no reply and leaves an open database alone; that is closed by the destructor.
int ZrClient::Disconnect(ZrZarnComJob*& job) {
  comm_->FreeJob(job);
  return 0;
}

int ZrClient::CheckForEvent(ZrZarnComJob*& job, int& ret) {
  comm_->FreeJob(job);
  ret = 0;
  return ReplyEmpty(0);
}

int ZrClient::MapName(ZrZarnComJob*& job, int& ret) {
  ZrString name;
  int result = Get(job, name, kZrTypeString);
  comm_->FreeJob(job);
  if (result != 0) return result;
  ZrConfig* config = ProcessConfig();
  if (config == nullptr) return 0;
  // Preset with the name as sent, because the result of GetString is not looked at: if it leaves
  // the string alone, the client gets its own name back.
  ZrString mapped = name;
  config->GetString(name, mapped);
  ZrZarnComJob* reply = nullptr;
  result = comm_->NewJob(reply, nullptr, 0, 0);
  if (result != 0) return result;
  result = Put(reply, mapped, kZrTypeString);
  if (result != 0) {
    comm_->FreeJob(reply);
    return result;
  }
  ret = 0;
  return comm_->SendReply(reply, 0);
}

// The name is mapped as Map Name maps it; the kernel's test of the mapped
// file is the reply's code. An ordinary connection names no file outside
// the database directory, as for the maintenance requests.
int ZrClient::IsZARNFile(ZrZarnComJob*& job, int& ret) {
  ZrString name;
  int result = Get(job, name, kZrTypeString);
  comm_->FreeJob(job);
  if (result != 0) return result;
  ZrString mapped = name;
  if (ZrConfig* config = ProcessConfig()) config->GetString(name, mapped);
  // A refused name is not handed to the file test; its code becomes the reply's code.
  ret = ZrCheckMaintenanceName(mapped, SuperuserConnection());
  if (ret == 0) ret = ZrAdmin::IsZARNFile(mapped);
  return ReplyEmpty(ret);
}

// The transactions of the connections working on this connection's
// current database, counted over the main server's process slots until
// `visit` answers true for a process and its running sum. The slots change
// under the server's section, the current entries under the table's lock:
// both are held for the walk, the section first.
uint32_t ZrClient::WalkDatabaseClients(const char* label, const std::function<bool(ZrClient*, uint32_t)>& visit) {
  uint32_t sum = 0;
  if (mainServer_ == nullptr) return sum;
  mainServer_->EnterCS(label);
  table_->Lock();
  ZrBase* own = CurrentBase();
  for (int slot = 0; slot < ZrServer::kProcessSlots; ++slot) {
    auto* client = dynamic_cast<ZrClient*>(mainServer_->ProcessInSlot(slot));
    // Skipped are slots without a client, clients that are not running and those on another
    // database.
    if (client == nullptr || client->RunDoWork() == 0 || client->CurrentBase() != own) continue;
    const uint32_t count = client->Transactions() != nullptr ? client->Transactions()->Count() : 0;
    sum += count;
    if (visit != nullptr && visit(client, sum)) break;
  }
  table_->Unlock();
  mainServer_->LeaveCS(label);
  return sum;
}

int ZrClient::GetNumClients(ZrZarnComJob*& job, int& ret) {
  comm_->FreeJob(job);
  const int16_t count = static_cast<int16_t>(WalkDatabaseClients("ZrClient::GetNumClients", nullptr));
  ZrZarnComJob* reply = nullptr;
  int result = comm_->NewJob(reply, nullptr, 0, 0);
  if (result != 0) return result;
  result = Put(reply, count, kZrTypeShort);
  if (result != 0) {
    comm_->FreeJob(reply);
    return result;
  }
  ret = 0;
  return comm_->SendReply(reply, 0);
}

// The client holding the transaction at a 0-based index of the ones
// 0x1028 counts: its name and a client id of its process id and the
// handle of that transaction; -2005 beyond the last.
int ZrClient::GetClNames(ZrZarnComJob*& job, int& ret) {
  int16_t index = 0;
  int result = Get(job, index, kZrTypeShort);
  comm_->FreeJob(job);
  if (result != 0) return result;
  ZrString name("");
  ZrClientId id;
  ret = ZR_COMM_NOT_ALLOWED;
  if (index >= 0) {
    const uint32_t wanted = static_cast<uint32_t>(index);
    WalkDatabaseClients("ZrClient::GetClNames", [&](ZrClient* client, uint32_t sum) {
      // The walk goes on until the sum exceeds the index. A client without transactions does not
      // raise the sum and so cannot be chosen.
      if (sum <= wanted) return false;
      const uint32_t count = client->Transactions()->Count();
      // The 1-based position within the process's list.
      ZrTransaction* transaction = client->Transactions()->TransactionAt(wanted - (sum - count) + 1);
      name = client->clientName_;
      id = ZrClientId(client->GetPID(), transaction != nullptr ? client->ClientTransactionId(transaction) : 0);
      ret = 0;
      return true;
    });
  }
  ZrZarnComJob* reply = nullptr;
  result = comm_->NewJob(reply, nullptr, 0, 0);
  if (result != 0) return result;
  result = Put(reply, name, kZrTypeString);
  if (result == 0) result = reply->PutDataCID(id);
  if (result != 0) {
    comm_->FreeJob(reply);
    return result;
  }
  return comm_->SendReply(reply, static_cast<int16_t>(ret));
}

int ZrClient::AdjustThreads(ZrZarnComJob*& job, int& ret) {
  int16_t delta = 0;
  int result = Get(job, delta, kZrTypeShort);
  comm_->FreeJob(job);
  if (result != 0) return result;
  ret = AdjustThreadCount(delta);
  return ReplyEmpty(ret);
}

// Handles one round of the login exchange. The client's blob goes through ServerStep and is sent
// back with a done flag; rounds with the flag at 0 leave loggedIn_ as it is, so further ones can
// follow.
int ZrClient::Authenticate(ZrZarnComJob*& job, int& ret) {
  ZrBlob blob;
  uint32_t done = 0;
  int result = ZrGetAuthenticate(job, blob, done);
  comm_->FreeJob(job);
  if (result != 0) return result;
  if (NativeAuthOn()) {
    int32_t flag = static_cast<int32_t>(done);
    ret = ZrAuth::ServerStep(comm_->GetTypeMgr(), blob, flag);
    // When the final step fails, a guest logon is tried, and its result replaces the failure.
    // loggedIn_ is set below if either of them succeeded.
    if (ret != 0 && flag != 0) ret = ZrAuth::GuestLogon();
    done = static_cast<uint32_t>(flag);
    if (flag != 0 && ret == 0) loggedIn_ = true;
    if (mainServer_ != nullptr && mainServer_->GetVerbose() > 1 && flag != 0 && mainServer_->Console() != nullptr)
      *mainServer_->Console() << (ret != 0 ? " Login denied " : " Login successfull ");
  } else {
    ret = 0;
    // Without native authentication the exchange ends in this one round, and the blob goes back as
    // it came.
    done = 1;
  }
  ZrZarnComJob* reply = nullptr;
  result = comm_->NewJob(reply, nullptr, 0, 0);
  if (result != 0) return result;
  result = ZrPutAuthenticate(reply, blob, done);
  if (result != 0) {
    comm_->FreeJob(reply);
    return result;
  }
  return comm_->SendReply(reply, static_cast<int16_t>(ret));
}

// ---- Opening and closing

int ZrClient::OpenDatabase(const ZrString& name, unsigned char flags, uint16_t mode, uint16_t runningMode,
                           ZrBase* dictionary, const ZrParameterSet* parameters, const ZrEncryptionDesc* encryption,
                           const ZrEncryptionDesc* recoding, uint16_t disableReplication, int16_t& id,
                           ZrBaseOpenResult& result, ZrClientDBEntry*& entry, uint16_t openFlags, uint16_t release) {
  ZrClassDict* dict = dictionary != nullptr ? dictionary->cast2ZrClassDict() : nullptr;
  int code = table_->Open(name, id, result, flags, mode, runningMode, dict, parameters, encryption, recoding,
                          disableReplication, openFlags, release);
  // The entry is set under the table's lock, which the open gave up when
  // asked to: the client's other workers and the walks over all clients
  // read it under that lock.
  if (release != 0) table_->Lock();
  if (code < 0) {
    entry = nullptr;
  } else {
    openMode_ = static_cast<uint16_t>(mode & 0xFBFF);
    comm_->SetBase(result.GetBase());
    entry = new ZrClientDBEntry(id, result.GetBase(), dictionary);
  }
  if (release != 0) table_->Unlock();
  return code;
}

bool ZrClient::HasEntry(ZrClientDBEntry* const& entry) {
  table_->Lock();
  const bool found = entry != nullptr;
  table_->Unlock();
  return found;
}

bool ZrClient::IsCurrentDatabase(int16_t id) {
  table_->Lock();
  // One that closes is no longer current: its close answers for it.
  const bool current = entry_ != nullptr && entry_->dbId == id && !entryClosing_;
  table_->Unlock();
  return current;
}

int ZrClient::CloseDB(ZrClientDBEntry*& entry) {
  if (!HasEntry(entry)) return kNoSuchDatabase;
  // A request of another worker whose reply is out gives its transaction
  // back just after: a close that follows that reply at once waits for it
  // a little before it finds the transaction still in use.
  for (int waited = 0; waited < kCloseWaitMs && transactions_->InUse(); ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  table_->Lock();
  // Another worker of this client may have closed it meanwhile, or close it
  // now. The requests that work on the current database end before it goes.
  for (;;) {
    if (&entry == &entry_) AwaitEntryClosed();
    if (entry == nullptr || (&entry == &entry_ && !AwaitEntryUses(entry, entry->dbId))) {
      table_->Unlock();
      return kNoSuchDatabase;
    }
    std::unique_lock<std::mutex> uses(usesLock_);
    if (&entry != &entry_ || !entryClosing_) break;
    // This thread's own close, further up: it is under way.
    if (entryCloser_ == std::this_thread::get_id()) {
      uses.unlock();
      table_->Unlock();
      return kNoSuchDatabase;
    }
  }
  ZrClientDBEntry* const closing = entry;
  ZrBase* base = closing->base;
  const bool current = &entry == &entry_;
  if (current) {
    std::lock_guard<std::mutex> uses(usesLock_);
    entryClosing_ = true;
    entryCloser_ = std::this_thread::get_id();
  }
  auto closed = [&] {
    if (!current) return;
    {
      std::lock_guard<std::mutex> uses(usesLock_);
      entryClosing_ = false;
      entryCloser_ = std::thread::id();
    }
    usesEnded_.notify_all();
  };
  if (mainServer_ != nullptr && mainServer_->GetVerbose() > 2 && mainServer_->Console() != nullptr && base != nullptr)
    *mainServer_->Console() << "(" << base->GetLogicalName() << ") ";
  // The client's transactions on the base are aborted and deleted while
  // the list finds none for a request that arrives meanwhile, and under the
  // base's exclusive hold: their locks, watches and resources go while no
  // other request works on the base. The table's lock is let go meanwhile:
  // a request that holds the base's lock may take it (to open a dictionary
  // of a master on demand), and the close's opening keeps the base.
  int result = 0;
  table_->AwaitUnlocked([&] {
    MTXChecker guard("ZrClient::CloseDB", 1, base);
    transactions_->SetClosing(1);
    uint32_t freed = 0;
    transactions_->AbortAll(base, freed);
    if (mainServer_ != nullptr && mainServer_->GetVerbose() > 2 && mainServer_->Console() != nullptr && freed > 0) {
      char line[64];
      ZrFreedCursorsText(line, sizeof line, freed);
      *mainServer_->Console() << line;
    }
    // A failing removal, a transaction that a request still works in among
    // others, leaves the database open and the entry in place.
    result = transactions_->DeleteAll(base);
    transactions_->SetClosing(0);
  });
  if (result < 0) {
    closed();
    table_->Unlock();
    return result;
  }
  // The communication lets the base go before the table closes it.
  comm_->SetBase(nullptr);
  result = table_->Close(closing->dbId, openMode_);
  if (closing->dictionary != nullptr) {
    const int given = table_->CloseBase(closing->dictionary);
    if (result >= 0 && given < 0) result = given;
  }
  if (entry == closing) entry = nullptr;
  delete closing;
  databaseLoginPending_ = false;
  closed();
  table_->Unlock();
  return result;
}

int ZrClient::CloseCurrent() {
  if (!HasEntry(entry_)) return 0;
  const int closed = CloseDB(entry_);
  // None to close: another worker closed it meanwhile.
  return closed == kNoSuchDatabase && !HasEntry(entry_) ? 0 : closed;
}

int ZrClient::CloseDB(int16_t id) {
  if (!IsCurrentDatabase(id)) return kNoSuchDatabase;
  return CloseDB(entry_);
}

int ZrClient::OpenDB(ZrZarnComJob*& job, int& ret) {
  // Step 1.
  ZrOpenRequestRead request;
  int result = ZrGetOpenRequest(job, clientVersion_, request);
  std::unique_ptr<ZrParameterSet> parameters(request.parameters);
  std::unique_ptr<ZrEncryptionDesc> encryption(request.encryption), recoding(request.recoding);
  // Step 2.
  comm_->FreeJob(job);
  if (result != 0) return result;
  smp_io* console = mainServer_ != nullptr && mainServer_->GetVerbose() > 2 ? mainServer_->Console() : nullptr;
  // An earlier opening on this connection is closed first, so that it is
  // not kept open until the server stops.
  std::lock_guard<std::mutex> oneAtATime(opening_);
  int code = CloseCurrent();
  // Step 3. A surrogate fetch of this client, whose open sets the current
  // entry with the table's lock let go, closes its opening first.
  table_->Lock();
  AwaitEntryClosed();
  uint16_t release = (request.flags & ZR_DBOPEN_DICTIONARY) != 0 ? 0 : 1;
  // Step 4.
  if (console != nullptr) {
    *console << "(" << request.name;
    if (!request.dictionaryName.IsEmpty()) *console << " <" << request.dictionaryName << ">";
    *console << ") ";
  }
  // Step 5.
  ZrClassDict* dictionary = nullptr;
  if (code >= 0 && !request.dictionaryName.IsEmpty()) {
    code = table_->OpenDictionary(request.dictionaryName, dictionary);
    if (code < 0 && code != -7011 && code != -7028) code = kNoDictionary;
  }
  // Step 6.
  int16_t id = -1;
  ZrBaseOpenResult opened;
  bool released = false;
  if (code >= 0) {
    code = OpenDatabase(request.name, request.flags, request.mode, request.runningMode,
                        dictionary, parameters.get(), encryption.get(), recoding.get(), 0, id, opened,
                        entry_, 0, release);
    released = release != 0;
    if (code < 0) id = -1;
  }
  // Step 7. The dictionary stays opened while the database that was opened
  // with it is the client's (the database's classes live in it); it is given
  // back with the database's close, or now when the open failed (a close
  // of another worker meanwhile gave it back with the entry).
  if (dictionary != nullptr && code < 0) {
    if (released) table_->Lock();
    table_->CloseBase(dictionary);
    if (released) table_->Unlock();
  }
  if (!released) table_->Unlock();
  // Step 8.
  ZrBase* base = code >= 0 ? opened.GetBase() : nullptr;
  if (code == 0 && base == nullptr) code = ERR_ZR_INTERNAL;
  // Step 9.
  if (code >= 0 && base != nullptr && base->IsDictionary() != 0 && comm_->GetPipe() != nullptr)
    comm_->GetPipe()->SetProperty(9, nullptr, 1);
  // Step 10. The physical open of a database with users answers 2308
  // itself: that client waits for its login as well as one that joins.
  if ((code == 0 || code == kLoginRequired) && base != nullptr) {
    const int authorisation = base->AuthorizationEnabled();
    if (authorisation < 0) {
      code = authorisation;
    } else if (authorisation > 0 || code == kLoginRequired) {
      code = base->IsDictionary() != 0 && comm_->ServerVersion() < 0x507 ? kNotLoggedIn : kLoginRequired;
      databaseLoginPending_ = true;
    }
  }
  // Step 11.
  ZrOpenReply reply;
  reply.id = id;
  if (base != nullptr) {
    ZrTransaction* current = base->CurrentTransaction();
    reply.clientId = ZrClientId(GetPID(), current != nullptr ? 1 : 0);
    reply.physicalName = base->GetPhysicalName();
    reply.dictName = base->GetDictName();
    reply.logicalDictName = base->GetLogicalDictName();
    reply.physicalDictName = base->GetPhysicalDictName();
    reply.dictTimeStamp = base->GetDictTimestamp();
  }
  ZrParameterSet settings;
  if (ZrConfig* config = ProcessConfig()) {
    unsigned short value = 0;
    ZrString path[] = {ZrString("databases"), request.name, ZrString()};
    const ZrString key("disableNewCrossDatabaseReferences");
    if (config->Get(key, value, path) == 0 || config->Get(key, value, nullptr) == 0)
      settings.Set(key, ZrString(value != 0 ? "true" : "false"));
  }
  reply.baseParameters = &settings;
  ZrZarnComJob* answer = nullptr;
  result = comm_->NewJob(answer, nullptr, 0, 0);
  ret = code;
  if (result != 0) return result;
  const uint16_t v = clientVersion_;
  result = ZrPutOpenReply(answer, v, reply);
  if (result != 0) {
    comm_->FreeJob(answer);
    return result;
  }
  // Step 12.
  return comm_->SendReply(answer, static_cast<int16_t>(code));
}

int ZrClient::CloseDatabaseRequest(ZrZarnComJob*& job, int& ret) {
  int16_t id = -1;
  int result = ZrGetCloseRequest(job, id);
  comm_->FreeJob(job);
  if (result != 0) return result;
  ret = CloseDB(id);
  // A transfer error noted on the connection replaces the close's own code. It is reset at once,
  // so that a later close does not report it again.
  if (comm_->GetTransferError() < 0) {
    ret = comm_->GetTransferError();
    comm_->SetTransferError(0);
  }
  return ReplyEmpty(ret);
}

int ZrClient::ChangeOpenMode(ZrZarnComJob*& job, int& ret) {
  int16_t id = -1;
  uint16_t mode = 1;
  if (job != nullptr) ZrGetChangeModeRequest(job, id, mode);
  comm_->FreeJob(job);
  // The entry is held as a use, which a close of another worker waits
  // for, and the base's exclusive hold is taken without the table's lock:
  // a request that holds the base's lock may take it (to open a dictionary
  // of a master on demand).
  EntryUse use(*this);
  if (use.Entry() != nullptr && use.Entry()->dbId == id) {
    // Under the base's exclusive hold: no request works on the base with
    // the mode that changes, a transfer's block write included.
    MTXChecker guard("Transaction::ChgOpenMode", 1, use.Base());
    table_->Lock();
    ret = table_->ChangeMode(id, openMode_, mode);
    if (ret >= 0) {
      // Kept as the table registered it (without the bit of the name
      // mapping): the close gives this mode back.
      openMode_ = static_cast<uint16_t>(mode & 0xFBFF);
      transactions_->SetOpenAccessMode(use.Base(), openMode_);
    }
    table_->Unlock();
  } else {
    ret = kNoSuchDatabase;
  }
  use.Release();
  return ReplyEmpty(ret);
}
