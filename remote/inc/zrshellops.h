// The shell operations of the server process itself, which the superuser
// tool ships to a running server: shut it down, set or read its verbose
// level, kill a client process, change a client's worker count, pass a
// text command, read the server's clock, and test for or load further
// operations. The client side constructs and streams them; on the server
// each code's callback makes or runs them against the server admin shell.
#ifndef ZRSHELLOPS_H
#define ZRSHELLOPS_H

#include <cstdint>

#include "zrdate.h"
#include "zrshoper.h"
#include "zrshopreg.h"
#include "zrstring.h"

// The registry callback of every class: without an operation slot a
// temporary operation is executed on the server and its result returned;
// a slot that holds an operation is left alone (0); an empty slot gets a
// new operation with default members (0, also when none could be made).
#define ZR_SHELL_CALLBACK_DECL                                                                         \
  static int Callback(unsigned long code, ZrServerAdminShell* server, ZrDatabaseShell* database,     \
                      ZrJobAdapter& request, ZrJobAdapter& reply, ZrShellOperation** slot)

class ZrShellShutdownOperation : public ZrShellOperation {
 public:
  static constexpr unsigned long kCodeAsync = 0x88000002;
  static constexpr unsigned long kCodeSync = 0x82000002;
  // The asynchronous form.
  explicit ZrShellShutdownOperation(int32_t waitSeconds);
  ZrShellShutdownOperation(int32_t waitSeconds, int16_t asynchronous);
  // Always of the asynchronous form, first execution pending.
  ZrShellOperation* Clone(unsigned short version) override;
  unsigned long OpCode() override { return async_ > 0 ? kCodeAsync : kCodeSync; }
  const char* OpName() override { return "Shutdown"; }
  int StreamDescs(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments) override;
  // The synchronous form does nothing on its first execution (while the
  // reply is built) and shuts down on its second, after the reply left.
  int Execute(ZrServerAdminShell* server, ZrDatabaseShell* database) override;
  ZR_SHELL_CALLBACK_DECL;
  static int CallbackSync(unsigned long code, ZrServerAdminShell* server, ZrDatabaseShell* database,
                          ZrJobAdapter& request, ZrJobAdapter& reply, ZrShellOperation** slot);

  int32_t waitSeconds_;
  int16_t async_;
  int16_t first_ = 1;
};

class ZrShellVerboseOperation : public ZrShellOperation {
 public:
  static constexpr unsigned long kCode = 0x8000002F;
  // -1 asks for the level; any other value sets it.
  explicit ZrShellVerboseOperation(int32_t value) : value_(value) {}
  ZrShellOperation* Clone(unsigned short version) override;
  unsigned long OpCode() override { return kCode; }
  const char* OpName() override { return "Verbose"; }
  int StreamDescs(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments) override;
  // The value becomes the current level (-1) or the setter's answer; 0.
  int Execute(ZrServerAdminShell* server, ZrDatabaseShell* database) override;
  ZR_SHELL_CALLBACK_DECL;

  int32_t value_;
};

class ZrShellKillProcessOperation : public ZrShellOperation {
 public:
  static constexpr unsigned long kCode = 0x80000030;
  explicit ZrShellKillProcessOperation(uint32_t pid) : pid_(pid) {}
  ZrShellOperation* Clone(unsigned short version) override;
  unsigned long OpCode() override { return kCode; }
  const char* OpName() override { return "KillProcess"; }
  int StreamDescs(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments) override;
  int Execute(ZrServerAdminShell* server, ZrDatabaseShell* database) override;
  ZR_SHELL_CALLBACK_DECL;

  uint32_t pid_;
};

class ZrShellChangeThreadCountOperation : public ZrShellOperation {
 public:
  static constexpr unsigned long kCode = 0x80000031;
  // `num` travels as the change and comes back as the new worker count.
  ZrShellChangeThreadCountOperation(uint32_t pid, int32_t num) : pid_(pid), num_(num) {}
  ZrShellOperation* Clone(unsigned short version) override;
  unsigned long OpCode() override { return kCode; }
  const char* OpName() override { return "ChangeThreadCount"; }
  int StreamDescs(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments) override;
  int Execute(ZrServerAdminShell* server, ZrDatabaseShell* database) override;
  ZR_SHELL_CALLBACK_DECL;

  uint32_t pid_;
  int32_t num_;
};

class ZrShellDebugServerOperation : public ZrShellOperation {
 public:
  static constexpr unsigned long kCode = 0x88000032;
  explicit ZrShellDebugServerOperation(const ZrString& command) : command_(command) {}
  ZrShellOperation* Clone(unsigned short version) override;
  unsigned long OpCode() override { return kCode; }
  const char* OpName() override { return "DebugServer"; }
  int StreamDescs(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments) override;
  int Execute(ZrServerAdminShell* server, ZrDatabaseShell* database) override;
  ZR_SHELL_CALLBACK_DECL;

  ZrString command_;
};

class ZrShellGetSystemTimeOperation : public ZrShellOperation {
 public:
  static constexpr unsigned long kCode = 0x80000033;
  ZrShellGetSystemTimeOperation() = default;
  ZrShellOperation* Clone(unsigned short version) override;
  unsigned long OpCode() override { return kCode; }
  const char* OpName() override { return "GetSystemTime"; }
  int StreamDescs(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments) override;
  int Execute(ZrServerAdminShell* server, ZrDatabaseShell* database) override;
  ZR_SHELL_CALLBACK_DECL;

  ZrDateTime systime_;
};

class ZrShellTestOpOperation : public ZrShellOperation {
 public:
  static constexpr unsigned long kCode = 0x80000038;
  explicit ZrShellTestOpOperation(uint32_t opId) : opId_(opId) {}
  ZrShellOperation* Clone(unsigned short version) override;
  unsigned long OpCode() override { return kCode; }
  const char* OpName() override { return "TestOperation"; }
  int StreamDescs(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments) override;
  // `available` 1 when the server has a callback for the code, else 0.
  int Execute(ZrServerAdminShell* server, ZrDatabaseShell* database) override;
  ZR_SHELL_CALLBACK_DECL;

  uint32_t opId_;
  int32_t available_ = 0;
};

class ZrShellLoadOpOperation : public ZrShellOperation {
 public:
  static constexpr unsigned long kCode = 0x80000039;
  ZrShellLoadOpOperation(uint32_t opId, const ZrString& moduleName) : opId_(opId), moduleName_(moduleName) {}
  ZrShellOperation* Clone(unsigned short version) override;
  unsigned long OpCode() override { return kCode; }
  const char* OpName() override { return "LoadOperations"; }
  int StreamDescs(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments) override;
  // 0 when the code is there already. Loading is for superuser
  // connections only (-2310), and the module name must be a module code
  // (letters, digits and '_', at most 32) before anything is loaded
  // (-5002); then the module registers its operations through the shell:
  // a negative answer, or -2999 when the code is still unknown.
  int Execute(ZrServerAdminShell* server, ZrDatabaseShell* database) override;
  ZR_SHELL_CALLBACK_DECL;

  uint32_t opId_;
  ZrString moduleName_;
};

#undef ZR_SHELL_CALLBACK_DECL

// Hands the nine codes of these operations with their callbacks, in the
// order of registration, to `install`; the first failure, else 0.
int ZrInstallServerShellOperations(int (*install)(unsigned long code, ZrShellOperationCallback callback));

#endif
