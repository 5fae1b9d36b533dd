// libFuzzer target of the marshalled request of a shell operation: the
// first input byte selects the operation, the rest is a received job body,
// read by ExecuteOnServer through the body codec. Bytes 0 to 18 select a
// registered replication operation (images, index streams, references,
// times, an encryption description), executed for a server whose replica
// takes everything; any other byte an operation whose argument table holds
// basic values, a list of strings, a lock and a watch request and a depth.
// A read that fails must not execute; a list read must never hold more
// elements than the body could carry; an init with an encryption
// description read over the plain channel never reaches the replica
// manager. Byte 0xE0 runs the body as one operation stream of a server
// administration shell that holds the server process's operations for a
// connection that is not a superuser one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzzshellop.h"
#include "zrcommjob.h"
#include "zrdbshell.h"
#include "zrjobheader.h"
#include "zrmemfile.h"
#include "zrreplops.h"
#include "zrreplmgr.h"
#include "zrshoper.h"
#include "zrservershell.h"
#include "zrshellops.h"
#include "zrstring.h"
#include "zrtypemgr.h"
#include "zrvarray.h"
#include "zrwatch.h"
#include "zrzarncomjob.h"

namespace {

class Partner : public ZrCommPartner {
 public:
  uint16_t ServerVersion() override { return 0xFFFF; }
  ZrBase* GetBase() override { return nullptr; }
};

class Replica : public ZrReplica {
 public:
  int AddOperation(ZrReplicationBaseOperation*) override { return 0; }
};

class Manager : public ZrReplicaManager {
 public:
  int InitReplica(ZrReplicationInitOperation* operation, ZrServerAdminShell*) override {
    if (operation->HasEncryption() != 0) std::abort();
    return 0;
  }
  int DeinitReplica(ZrReplica*, ZrServerAdminShell*, int, int, int) override { return 0; }
  int HoldsReplica(const ZrString&) override { return 1; }
};

// A server whose peer may replicate into any database it names.
class Server : public ZrServerAdminShell {
 public:
  unsigned long GetVersion() override { return 1; }
  int GetVerboseMode() override { return 0; }
  int GetClientName(ZrString&) override { return 0; }
  int CheckReplicationPeer() override { return 0; }
  int GetReplica(ZrReplica*& out) override {
    out = &replica;
    return 0;
  }
  int GetReplicaManager(ZrReplicaManager*& out) override {
    out = &manager;
    return 0;
  }
  Replica replica;
  Manager manager;
};

const unsigned long kReplicationCodes[] = {
    zrreplop::kStarted,         zrreplop::kStartCommitting,    zrreplop::kAsyncStartCommitting,
    zrreplop::kCommitted,       zrreplop::kDeferredCommitted,  zrreplop::kAsyncCommitted,
    zrreplop::kAborted,         zrreplop::kStoreBuffer,        zrreplop::kDeleteBuffer,
    zrreplop::kIndexMember,     zrreplop::kUnIndexMember,      zrreplop::kRepairUpdate,
    zrreplop::kRepairDelete,    zrreplop::kSetFirstUserSurr,   zrreplop::kStoreInternalRecord,
    zrreplop::kSetModifyStamp,  zrreplop::kInit,               zrreplop::kDeinit,
    zrreplop::kUpdateDBIdxDescList};

ZrTypeMgr& typeMgr() {
  static ZrTypeMgr manager(5);
  return manager;
}

class Request : public ZrShellOperation {
 public:
  Request() : names(static_cast<uint16_t>(typeMgr().MemLenGet(kZrTypeString, 1))) {}
  ~Request() override {
    ZrTypeDestructFunc destruct = typeMgr().DestructorPtrGet(kZrTypeString);
    for (uint32_t i = 0; i < names.GetCount(); ++i) destruct(names.Element(i), 1, 0);
  }
  ZrShellOperation* Clone(unsigned short) override { return nullptr; }
  unsigned long OpCode() override { return 0x40000001; }
  const char* OpName() override { return "Request"; }
  int StreamDescs(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments) override {
    static const ZrStreamDesc a = ZR_STREAM_DESC(Request, number, kZrTypeInt, "number");
    static const ZrStreamDesc b = ZR_STREAM_DESC(Request, names, zrstream::kList | kZrTypeString, "names");
    static const ZrStreamDesc c = ZR_STREAM_DESC(Request, lock, zrstream::kLockSpec, "ls");
    static const ZrStreamDesc d = ZR_STREAM_DESC(Request, watch, zrstream::kWatchSpec, "ws");
    static const ZrStreamDesc e = ZR_STREAM_DESC(Request, depth, zrstream::kDepthMode, "depth");
    static const ZrStreamDesc f = ZR_STREAM_DESC(Request, text, kZrTypeString, "text");
    static const ZrStreamDesc* const args[] = {&a, &b, &c, &d, &e, &f, nullptr};
    static const ZrStreamDesc* const res[] = {&a, nullptr};
    results = res;
    arguments = args;
    return 0;
  }
  int Execute(ZrServerAdminShell*, ZrDatabaseShell*) override {
    executed = true;
    return 0;
  }
  int32_t number = 0;
  ZrLList names;
  ZrLockSpec lock;
  ZrWatchSpec watch;
  ZrDepthMode depth = FLAT;
  ZrString text;
  bool executed = false;
};

// The server's administration shell of a connection that is not a
// superuser one, with the server process's operations: one operation
// stream (code, parameter length, parameters) per input.
class StreamShell : public ZrRealServerAdminShell {
 public:
  StreamShell() : ZrRealServerAdminShell(nullptr, nullptr) {}
  ZrShellOperationCallback GetOperation(unsigned long code) override {
    switch (code & ~0x10000000UL) {
      case 0x88000002: return &ZrShellShutdownOperation::Callback;
      case 0x82000002: return &ZrShellShutdownOperation::CallbackSync;
      case 0x8000002F: return &ZrShellVerboseOperation::Callback;
      case 0x80000030: return &ZrShellKillProcessOperation::Callback;
      case 0x80000031: return &ZrShellChangeThreadCountOperation::Callback;
      case 0x88000032: return &ZrShellDebugServerOperation::Callback;
      case 0x80000033: return &ZrShellGetSystemTimeOperation::Callback;
      case 0x80000038: return &ZrShellTestOpOperation::Callback;
      case 0x80000039: return &ZrShellLoadOpOperation::Callback;
      default: return nullptr;
    }
  }
};
const uint8_t kStreamSelector = 0xE0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t selector = data[0];
  ++data;
  --size;
  Partner partner;
  auto* job = new ZrCommJob(nullptr, 0);
  MemFile* file = job->GetData();
  uint8_t area[zrjobheader::kHeaderSize] = {};
  file->Put(area, 0, static_cast<int32_t>(sizeof area));
  if (size != 0) file->Put(data, static_cast<int32_t>(sizeof area), static_cast<int32_t>(size));
  job->length = static_cast<uint32_t>(size);
  job->cursor = zrjobheader::kHeaderSize;
  job->jobState = ZrCS_READ;
  auto* request = new ZrZarnComJob(job, &typeMgr(), &partner);
  auto* replyJob = new ZrCommJob(nullptr, ZrCommJob::kSendSize);
  replyJob->StartWriting(zrjobheader::kHeaderSize);
  auto* reply = new ZrZarnComJob(replyJob, &typeMgr(), &partner);
  if (selector == kStreamSelector) {
    StreamShell shell;
    ZrShellOperation* kept = nullptr;
    shell.ExecuteOperationStream(nullptr, *request, *reply, kept);
    // A kept operation (the synchronous shutdown) reaches the shutdown by
    // its third execution at the latest, which is refused without a
    // superuser.
    if (kept != nullptr) {
      kept->Execute(&shell, nullptr);
      if (kept->Execute(&shell, nullptr) != -2310) std::abort();
    }
    delete kept;
  } else if (selector < sizeof kReplicationCodes / sizeof kReplicationCodes[0]) {
    Server server;
    const unsigned long code = kReplicationCodes[selector];
    Registered(code)(code, &server, nullptr, *request, *reply, nullptr);
  } else {
    Request operation;
    Server server;
    const int result = operation.ExecuteOnServer(&server, nullptr, *request, *reply);
    // An element of the list takes at least one byte of the body.
    if (operation.names.GetCount() > size) std::abort();
    if (result != 0 && operation.executed && reply->GetJob()->length == 0) std::abort();
  }
  delete request;  // the jobs with them
  delete reply;
  return 0;
}
