// Shell operations: a request that the kernel may run on behalf of another
// process, with a 32-bit code, a name, its arguments and its results. Each
// class describes which members travel as two tables of ZrStreamDesc
// entries (results first, arguments second); the marshalling walks them in
// table order through ZrJobAdapter and adds nothing else: no counts of
// members, no names. ExecuteOnServer reads the arguments, executes, traces
// and writes the results.
#ifndef ZRSHOPER_H
#define ZRSHOPER_H

#include <cstddef>

#include "zrjobadapter.h"

class ZrBaseConnection;
class ZrDatabaseShell;
class ZrServCons;
class ZrServerAdminShell;
class ZrTypeMgr;
class _ZrExecutableReferenceData;
class ZrReplicationBaseOperation;

// One parameter: its stream type code, the member of the operation that
// holds it and the name the trace prints.
struct ZrStreamDesc {
  unsigned short type;
  void* (*member)(ZrShellOperation* operation);
  const char* name;
};

// Operation-code bits.
namespace zropcode {
constexpr unsigned long kAsynchronous = 0x8000000;
constexpr unsigned long kStopOnError = 0x10000000;
constexpr unsigned long kTest = 0x20000000;
constexpr unsigned long kDatabase = 0x40000000;
constexpr unsigned long kServer = 0x80000000;
}  // namespace zropcode

class ZrShellOperation {
 public:
  ZrShellOperation() = default;
  ZrShellOperation(const ZrShellOperation&) = default;
  virtual ~ZrShellOperation();
  virtual ZrShellOperation* Clone(unsigned short version) = 0;
  virtual unsigned long OpCode() = 0;
  virtual const char* OpName() = 0;
  virtual int DebugPreExecute(ZrServCons* console, ZrTypeMgr* types);
  virtual int DebugPostExecute(ZrServCons* console, ZrTypeMgr* types, int result);
  virtual int StreamR(ZrJobAdapter& job, int onServer);
  virtual int StreamW(ZrJobAdapter& job, int onServer);
  // Null-terminated tables of entries: results, then arguments.
  virtual int StreamDescs(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments);
  virtual int PreCall(ZrDatabaseShell* shell);
  virtual int PostCall(ZrDatabaseShell* shell);
  virtual int Execute(ZrServerAdminShell* server, ZrDatabaseShell* database) = 0;
  // The base connection's executor joins with the communication library.
  virtual int ExecuteRemote(ZrBaseConnection* connection, ZrDatabaseShell* shell);
  virtual int ExecuteOnServer(ZrServerAdminShell* server, ZrDatabaseShell* database, ZrJobAdapter& request,
                              ZrJobAdapter& reply);
  virtual _ZrExecutableReferenceData* MakeData() { return nullptr; }
  virtual ZrReplicationBaseOperation* cast2ReplicationOperation() { return nullptr; }
  // An asynchronous operation whose sender goes on only once it left this
  // process, though no reply is awaited.
  virtual bool WaitsUntilSent() { return false; }

  int IsAsynchronous() { return (OpCode() & zropcode::kAsynchronous) != 0 ? 1 : 0; }
  int GetPreCallResult() const { return preCallResult_; }
  void SetPreCallResult(int result) { preCallResult_ = result; }
  int GetResult() const { return result_; }
  void SetResult(int result) { result_ = result; }

  // Whether ZRSHOWOPTTIMES was set when the library was loaded.
  static bool ShowTimes();

 protected:
  int preCallResult_ = 0;
  int result_ = 0;

 private:
  int Walk(ZrJobAdapter& job, int onServer, bool write);
};

// A table entry of member `member` of class `Class`.
#define ZR_STREAM_DESC(Class, field, type, name)                                                      \
  ZrStreamDesc {                                                                                     \
    static_cast<unsigned short>(type),                                                               \
        [](ZrShellOperation* op) -> void* { return const_cast<void*>(static_cast<const void*>(&static_cast<Class*>(op)->field)); }, \
        name                                                                                         \
  }

// Name tables of the shell-operation trace.
const char* ZrTraceLockModeName(unsigned short mode);
const char* ZrTraceDepthModeName(int depth);
const char* ZrTraceLockTypeName(int type);
// "none", or the names of the set bits without separator.
void ZrTraceWatchFlagsName(unsigned short flags, char* out, size_t size);

#endif
