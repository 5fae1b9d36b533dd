// libFuzzer target of the marshalled request of a shell operation: the
// input is a received job body, read by ExecuteOnServer through the body
// codec into an operation whose argument table holds basic values, a list
// of strings, a lock and a watch request and a depth. A read that fails
// must not execute; a list read must never hold more elements than the
// body could carry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "zrcommjob.h"
#include "zrdbshell.h"
#include "zrjobheader.h"
#include "zrmemfile.h"
#include "zrshoper.h"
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

class Server : public ZrServerAdminShell {
 public:
  unsigned long GetVersion() override { return 1; }
  int GetVerboseMode() override { return 0; }
  int GetClientName(ZrString&) override { return 0; }
};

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
  {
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
