// The shell operation base: table-order marshalling, server execution with
// its trace and timing line, and the trace's name tables.
#include "zrshoper.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zrassert.h"
#include "zrdbshell.h"
#include "zrerrcodes.h"
#include "zrsyslog.h"
#include "zrtimer.h"

namespace {

// Read once when the library is loaded.
const bool showTimes = std::getenv("ZRSHOWOPTTIMES") != nullptr;

}  // namespace

bool ZrShellOperation::ShowTimes() { return showTimes; }

ZrShellOperation::~ZrShellOperation() = default;

int ZrShellOperation::StreamDescs(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments) {
  static const ZrStreamDesc* const empty[] = {nullptr};
  results = empty;
  arguments = empty;
  return 0;
}

int ZrShellOperation::Walk(ZrJobAdapter& job, int onServer, bool write) {
  const ZrStreamDesc* const* results = nullptr;
  const ZrStreamDesc* const* arguments = nullptr;
  if (StreamDescs(results, arguments) != 0 && arguments == nullptr) {
    if (write) ZARN_assert("descw && \"need a desription how to stream W\"", "src\\zrshoper", 751);
    else ZARN_assert("descw && \"need a desription how to stream R\"", "src\\zrshoper", 769);
    return ERR_ZR_INTERNAL;
  }
  // The server writes results and reads arguments; the client the reverse.
  const ZrStreamDesc* const* table = (onServer != 0) == write ? results : arguments;
  if (table == nullptr) return 0;
  for (; *table != nullptr; ++table) {
    void* member = (*table)->member(this);
    const int answer = write ? job.StreamW((*table)->type, member, this) : job.StreamR((*table)->type, member, this);
    if (answer != 0) return answer;
  }
  return 0;
}

int ZrShellOperation::StreamW(ZrJobAdapter& job, int onServer) { return Walk(job, onServer, true); }
int ZrShellOperation::StreamR(ZrJobAdapter& job, int onServer) { return Walk(job, onServer, false); }

int ZrShellOperation::PreCall(ZrDatabaseShell*) { return 0; }
int ZrShellOperation::PostCall(ZrDatabaseShell*) { return result_; }
int ZrShellOperation::ExecuteRemote(ZrBaseConnection*, ZrDatabaseShell*) { return ERR_ZR_NOT_IMPLEMENTED; }

// Names and results; the values of the tables need the type manager's
// print forms, which the trace does not reach yet.
int ZrShellOperation::DebugPreExecute(ZrServCons* console, ZrTypeMgr*) {
  if (console == nullptr) return 0;
  *console << " [" << OpName() << "]";
  console->terminateLine();
  return 0;
}

int ZrShellOperation::DebugPostExecute(ZrServCons* console, ZrTypeMgr*, int result) {
  if (console == nullptr) return 0;
  if (IsAsynchronous() != 0) {
    console->printf("[async -> %d]", result);
    return 0;
  }
  *console << " [" << OpName();
  console->printf(" -> %d]", result);
  return 0;
}

int ZrShellOperation::ExecuteOnServer(ZrServerAdminShell* server, ZrDatabaseShell* database, ZrJobAdapter& request,
                                      ZrJobAdapter& reply) {
  const int verbose = server != nullptr ? server->GetVerboseMode() : 0;
  ZrServCons* console = server != nullptr ? server->GetConsole() : nullptr;
  ZrTimer* timer = nullptr;
  if (showTimes) {
    timer = ZrTimer::MakeTimer();
    if (timer != nullptr) timer->Start();
  }
  int marshalled = StreamR(request, 1);
  int executed = ERR_ZR_INTERNAL;
  if (marshalled == 0) {
    if (verbose != 0) DebugPreExecute(console, nullptr);
    executed = Execute(server, database);
    if (verbose != 0) DebugPostExecute(console, nullptr, executed);
    marshalled = StreamW(reply, 1);
  }
  if (timer != nullptr) {
    timer->Stop();
    const unsigned long elapsed = timer->MilliSeconds();
    delete timer;
    if (console != nullptr) {
      console->printf("%s took %lu ms ", OpName(), elapsed);
      console->terminateLine();
      console->flush();
    } else {
      std::printf("%s took %lu ms \n", OpName(), elapsed);
      std::fflush(stdout);
    }
  }
  return marshalled != 0 ? marshalled : executed;
}

const char* ZrTraceLockModeName(unsigned short mode) {
  switch (mode) {
    case 1015: return "none";
    case 1142: return "RvD";
    case 2100: return "RvW";
    case 4116: return "WvW";
    case 8196: return "DvW";
    case 16384: return "DvR";
    case 32768: return "EXCL";
    default: return "unknown lock mode";
  }
}

const char* ZrTraceDepthModeName(int depth) {
  switch (depth) {
    case 0: return "flat";
    case 1: return "shallow";
    case 2: return "no_ondemand";
    case 3: return "deep";
    default: return "unknown depth mode";
  }
}

const char* ZrTraceLockTypeName(int type) {
  switch (type) {
    case 0: return "transient";
    case 1: return "persistent";
    default: return "unknown lock type";
  }
}

void ZrTraceWatchFlagsName(unsigned short flags, char* out, size_t size) {
  if (size == 0) return;
  out[0] = '\0';
  if (flags == 0) {
    std::snprintf(out, size, "none");
    return;
  }
  static const struct {
    unsigned short bit;
    const char* name;
  } names[] = {{0x01, "Store"}, {0x02, "Update"}, {0x04, "Delete"}, {0x08, "Insert"}, {0x10, "Lock"}, {0x20, "Unlock"}};
  for (const auto& entry : names)
    if ((flags & entry.bit) != 0) std::strncat(out, entry.name, size - std::strlen(out) - 1);
}
