// The shell operation base: table-order marshalling, server execution with
// its trace and timing line, and the trace's name tables.
#include "zrshoper.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zrassert.h"
#include "zrcomfac.h"
#include "zrbuf.h"
#include "zrbuflst.h"
#include "zrdbshell.h"
#include "zrencdesc.h"
#include "zrerrcodes.h"
#include "zrfileinfo.h"
#include "zrmemfile.h"
#include "zrparset.h"
#include "zrrefer.h"
#include "zrstring.h"
#include "zrsyslog.h"
#include "zrtimer.h"
#include "zrtypemgr.h"
#include "zrvarray.h"
#include "zrwatch.h"

namespace {

// Read once when the library is loaded.
const bool showTimes = std::getenv("ZRSHOWOPTTIMES") != nullptr;

}  // namespace

// Only the presence of the variable is tested, so even an empty value turns the timing on.
bool ZrShellOperation::ShowTimes() { return showTimes; }

ZrShellOperation::~ZrShellOperation() = default;

// The default for an operation with nothing to stream: both tables are one array holding just the
// terminator, so Walk passes its checks, loops zero times and returns 0.
int ZrShellOperation::StreamDescs(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments) {
  static const ZrStreamDesc* const empty[] = {nullptr};
  results = empty;
  arguments = empty;
  return 0;
}

// Serves both StreamW and StreamR, so the two directions cannot drift apart. The job gets a type
// code and an address but no member name, so both ends must go through the same table in the same
// order. The first nonzero answer stops the walk, and members before it have already been
// streamed.
int ZrShellOperation::Walk(ZrJobAdapter& job, int onServer, bool write) {
  const ZrStreamDesc* const* results = nullptr;
  const ZrStreamDesc* const* arguments = nullptr;
  // A nonzero return alone is not an error here; it counts as a missing description only if the
  // argument table was also left null.
  if (StreamDescs(results, arguments) != 0 && arguments == nullptr) {
    if (write) ZARN_assert("descw && \"need a desription how to stream W\"", "src\\zrshoper", 751);
    else ZARN_assert("descw && \"need a desription how to stream R\"", "src\\zrshoper", 769);
    return ERR_ZR_INTERNAL;
  }
  // The server writes results and reads arguments; the client the reverse.
  const ZrStreamDesc* const* table = (onServer != 0) == write ? results : arguments;
  // A null table means nothing to stream in this direction and counts as success.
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
// Ships the operation through the connection's executor, with the shell's
// session (none for a shell of a connection alone).
int ZrShellOperation::ExecuteRemote(ZrBaseConnection* connection, ZrDatabaseShell* shell) {
  // Without a connection there is no executor to ship the operation to, so the caller gets an
  // error code instead of a null call.
  if (connection == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  return connection->Execute(shell != nullptr ? shell->GetBase() : nullptr, this);
}

namespace {

// The trace form of one member by its stream type code; values of kinds
// whose form is only a name print that name.
std::string PrintValue(unsigned short kind, void* member, ZrTypeMgr* types) {
  using namespace zrstream;
  for (unsigned short bit : {kPointer, kPointer2}) {
    if ((kind & bit) == 0) continue;
    kind &= ~bit;
    member = member != nullptr ? *static_cast<void**>(member) : nullptr;
  }
  if (kind == kRecordIdentifierListShort) kind = kList | kRecordIdentifier;
  if (kind == kDatabaseEventListShort) kind = kList | kDatabaseEvent;
  if (member == nullptr) {
    if (kind == kLockSpec) return "no lock spec";
    if (kind == kWatchSpec) return "no watch spec";
    return "<null>";
  }
  if (kind < 256) {
    if (kind == kZrTypeString) {
      const char* text = static_cast<ZrString*>(member)->StrGet();
      return text != nullptr ? text : "";
    }
    ZrString printed;
    types->PrintToZrString(static_cast<char>(kind), printed, member, nullptr, 1);
    const char* text = printed.StrGet();
    return text != nullptr ? text : "";
  }
  if ((kind & kList) != 0) {
    ZrLList& list = *static_cast<ZrLList*>(member);
    const unsigned short element = kind & ~kList;
    std::string out = std::to_string(list.GetCount());
    switch (element) {
      case kRecordIdentifier: out += " record identifiers"; break;
      case kDatabaseEvent: out += " database events"; break;
      case kProcessInfoItem: out += " process infos"; break;
      case kSealVerifyData: out += " seals"; break;
      default: out += " elements"; break;
    }
    if (element < 256)
      for (uint32_t i = 0; i < list.GetCount(); ++i) out += " " + PrintValue(element, list.Element(i), types);
    return out;
  }
  char flags[64];
  switch (kind) {
    case kMemFile: return "memfile " + std::to_string(static_cast<MemFile*>(member)->GetSize()) + " bytes";
    case kLockSpec: {
      const ZrLockSpec& lock = *static_cast<ZrLockSpec*>(member);
      return std::string(ZrTraceLockModeName(lock.GetMode())) + "," + ZrTraceDepthModeName(lock.GetDepth()) + "," +
             ZrTraceLockTypeName(lock.IsUserLock());
    }
    case kWatchSpec: {
      const ZrWatchSpec& watch = *static_cast<ZrWatchSpec*>(member);
      ZrTraceWatchFlagsName(watch.watchMode, flags, sizeof flags);
      return std::string(flags) + "," + ZrTraceDepthModeName(watch.depthMode);
    }
    case kDepthMode: return ZrTraceDepthModeName(*static_cast<ZrDepthMode*>(member));
    case kParameterSet:
      return "ZrParameterSet(" + std::to_string(static_cast<ZrParameterSet*>(member)->GetNum()) + " entries)";
    case kNothing: return "<nothing>";
    case kReferenceCollection:
    case kIndexedCollection: {
      auto& collection = *static_cast<_ZrExecutableCollection*>(member);
      std::string out = std::string(kind == kReferenceCollection ? "ref.coll[" : "unique.ref.coll [") +
                        std::to_string(collection.GetCount()) + "]";
      for (uint32_t i = 0; i < collection.GetCount(); ++i) {
        ZrRef ref;
        if (collection.Element(i)->GetHolder() != nullptr) collection.Element(i)->GetHolder()->GetZrRef(ref);
        out += " " + PrintValue(kZrTypeRef, &ref, types);
      }
      return out;
    }
    case kCollectionResult:
    case kIndexedCollectionResult: {
      auto& collection = *static_cast<_ZrExecutableCollection*>(member);
      std::string out = std::string(kind == kCollectionResult ? "res.coll[" : "idx.res.coll[") +
                        std::to_string(collection.GetCount()) + "]";
      for (uint32_t i = 0; i < collection.GetCount(); ++i)
        out += " " + std::to_string(collection.ExecElement(i)->GetErrCode());
      return out;
    }
    case kPersClassBuffer: return "PCB";
    case kFileInfo: {
      const auto& info = *static_cast<ZrFileInfo*>(member);
      return "ZrFileInfo(len:" + std::to_string(info.fileSize) + ", clusterSize:" + std::to_string(info.clusterSize) +
             ")";
    }
    case kClientId: return "ClientId";
    case kObjectState: return "ZrObjectState";
    case kObjStateMaxLock: return "ZrObjStateMaxLock";
    case kObjStateLockEntry: return "ZrObjStateLockEntry";
    case kObjStateWatchEntry: return "ZrObjStateWatchEntry";
    case kObjStateLockList: return "ZrObjStateLockList";
    case kObjStateWatchList: return "ZrObjStateWatchList";
    case kObjStateObjectInfo: return "ZrObjStateObjectInfo";
    case kBufCollectionRead:
    case kBufCollectionWrite: {
      // The count, then each buffer's object identifier.
      auto& buffers = *static_cast<ZrPCBufCollection*>(member);
      std::string out = std::string(kind == kBufCollectionRead ? "pc buffer,read [" : "pc buffers,write [") +
                        std::to_string(buffers.GetCount()) + "]";
      for (uint32_t i = 0; i < buffers.GetCount(); ++i) {
        ZrBufInfo* info = buffers.At(i);
        if (info != nullptr) out += " " + PrintValue(kZrTypeObjId, &info->objectId, types);
      }
      return out;
    }
    case kIndexDataStream: return "idx key";
    case kDictVersInfo: return "VersInfo";
    case kRecordIdentifier: return "record identifier";
    case kDatabaseEvent:
    case kProcessInfoItem: return "";
    case kEncryptionDesc: {
      const auto& cipher = *static_cast<ZrEncryptionDesc*>(member);
      const char* module = cipher.GetModule().StrGet();
      const char* type = cipher.GetType().StrGet();
      return std::string(module != nullptr ? module : "") + "/" + (type != nullptr ? type : "");
    }
    case kSealVerifyData: return "seal";
    default:
      ZARN_assert("\"unknown type\" && 0", "src\\zrshoper", 535);
      return "";
  }
}

// Prints each member as its name with the value between open and close, such as " count(3)". A
// null table prints nothing, so callers need not check what StreamDescs gave them.
void PrintTable(ZrShellOperation* operation, const ZrStreamDesc* const* table, ZrServCons* console,
                ZrTypeMgr* types, const char* open, const char* close) {
  for (; table != nullptr && *table != nullptr; ++table) {
    const std::string value = PrintValue((*table)->type, (*table)->member(operation), types);
    *console << " " << (*table)->name << open << value.c_str() << close;
  }
}

}  // namespace

// Names and results; from verbose mode 8 (a type manager given) every
// value of the tables as well.
int ZrShellOperation::DebugPreExecute(ZrServCons* console, ZrTypeMgr* types) {
  if (console == nullptr) return 0;
  *console << " [" << OpName();
  if (types != nullptr) {
    const ZrStreamDesc* const* results = nullptr;
    const ZrStreamDesc* const* arguments = nullptr;
    // The return value is not needed: both pointers start as null, and PrintTable skips a null
    // table.
    StreamDescs(results, arguments);
    PrintTable(this, arguments, console, types, "(", ")");
  }
  *console << "]";
  console->terminateLine();
  return 0;
}

// Counterpart of DebugPreExecute, run after Execute: it prints the result table in braces where
// the other prints arguments in parentheses, then the return code, as in " [name count{3} -> 0]".
int ZrShellOperation::DebugPostExecute(ZrServCons* console, ZrTypeMgr* types, int result) {
  if (console == nullptr) return 0;
  // An asynchronous operation gets only its return code, with neither name nor result values.
  if (IsAsynchronous() != 0) {
    console->printf("[async -> %d]", result);
    return 0;
  }
  *console << " [" << OpName();
  if (types != nullptr) {
    const ZrStreamDesc* const* results = nullptr;
    const ZrStreamDesc* const* arguments = nullptr;
    StreamDescs(results, arguments);
    PrintTable(this, results, console, types, "{", "}");
  }
  console->printf(" -> %d]", result);
  return 0;
}

// Reads the arguments from request, runs Execute and writes the results to reply. If reading
// fails, Execute, the trace and the reply are all skipped. If Execute fails, the results are still
// written, and its code is returned as long as the writing succeeds.
int ZrShellOperation::ExecuteOnServer(ZrServerAdminShell* server, ZrDatabaseShell* database, ZrJobAdapter& request,
                                      ZrJobAdapter& reply) {
  const int verbose = server != nullptr ? server->GetVerboseMode() : 0;
  ZrServCons* console = server != nullptr ? server->GetConsole() : nullptr;
  // Built on the first call and shared by all later ones. Only its address is handed on, and only
  // from verbose mode 8, which is how the trace functions know whether to print values.
  static ZrTypeMgr defaultTypes(5);
  ZrTypeMgr* types = verbose > 7 ? &defaultTypes : nullptr;
  ZrTimer* timer = nullptr;
  // Started before StreamR and stopped after StreamW, so the time covers marshalling and trace
  // output as well as Execute. A null timer just means no timing line.
  if (showTimes) {
    timer = ZrTimer::MakeTimer();
    if (timer != nullptr) timer->Start();
  }
  int marshalled = StreamR(request, 1);
  // This start value never reaches the caller: Execute is skipped only when marshalled is nonzero,
  // and then marshalled is returned.
  int executed = ERR_ZR_INTERNAL;
  if (marshalled == 0) {
    if (verbose != 0) DebugPreExecute(console, types);
    executed = Execute(server, database);
    if (verbose != 0) DebugPostExecute(console, types, executed);
    marshalled = StreamW(reply, 1);
  }
  if (timer != nullptr) {
    timer->Stop();
    const unsigned long elapsed = timer->MilliSeconds();
    delete timer;
    // The timing line does not depend on the verbose mode; without a server console it goes to
    // standard output.
    if (console != nullptr) {
      console->printf("%s took %lu ms ", OpName(), elapsed);
      console->terminateLine();
      console->flush();
    } else {
      std::printf("%s took %lu ms \n", OpName(), elapsed);
      std::fflush(stdout);
    }
  }
  // A marshalling error outranks the operation's own result.
  return marshalled != 0 ? marshalled : executed;
}

// The whole number is matched, not single bits: 4116 gives "WvW" but 4117 gives "unknown lock
// mode". The name "none" belongs to 1015, and 0 is unknown.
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

// Joins the names of the set bits in table order without a separator, so 0x03 gives "StoreUpdate".
// Other bits are ignored: 0x40 alone leaves an empty string, while "none" is kept for 0.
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
  // The bound leaves room for the terminator, so a small buffer cuts the text short: with size 8
  // and flags 0x03, "Store" leaves 8 - 5 - 1 = 2 characters, giving "StoreUp".
  for (const auto& entry : names)
    if ((flags & entry.bit) != 0) std::strncat(out, entry.name, size - std::strlen(out) - 1);
}
