// The registry of shell operations: every operation code that the kernel
// (or a module) can execute on behalf of another process is entered with
// its registry callback by a static registration object when the library
// is loaded; the server walks the list at start. The operations themselves
// join with the shell-operation layer.
#ifndef ZRSHOPREG_H
#define ZRSHOPREG_H

class ZrDatabaseShell;
class ZrJobAdapter;
class ZrServerAdminShell;
class ZrShellOperation;

// The registry callback of one operation code. Given a slot holding null it
// creates the operation (null when it cannot); given a slot holding one it
// destroys it; without a slot it executes the operation on the server.
using ZrShellOperationCallback = int (*)(unsigned long operationCode, ZrServerAdminShell* server,
                                         ZrDatabaseShell* database, ZrJobAdapter& request,
                                         ZrJobAdapter& reply, ZrShellOperation** slot);

class ZrShellOperationReg {
 public:
  // Links the registration at the head of the list; duplicates stay.
  ZrShellOperationReg(unsigned long operationCode, ZrShellOperationCallback callback);
  ZrShellOperationReg(const ZrShellOperationReg&) = delete;
  ZrShellOperationReg& operator=(const ZrShellOperationReg&) = delete;
  // Leaves the list (when the library is unloaded).
  ~ZrShellOperationReg();

  ZrShellOperationReg* GetNext() const { return next_; }
  unsigned long GetOperationCode() const { return operationCode_; }
  ZrShellOperationCallback GetCallback() const { return callback_; }

 private:
  ZrShellOperationReg* next_;
  unsigned long operationCode_;
  ZrShellOperationCallback callback_;
};

// The head of the registry, newest first.
ZrShellOperationReg*& ZrShellOperations();

#endif
