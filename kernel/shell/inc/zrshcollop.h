// The shell operations of a reference collection that the framework gives
// itself: lock-watch and unlock-watch of a batch, with their parameter
// tables and registrations.
#ifndef ZRSHCOLLOP_H
#define ZRSHCOLLOP_H

#include "zrshoper.h"
#include "zrwatch.h"

class _ZrExecutableCollection;

class ZrShellLockWatchOperation : public ZrShellOperation {
 public:
  static constexpr unsigned long kCode = 0x40000004;
  ZrShellLockWatchOperation(_ZrExecutableCollection* collection, const ZrLockSpec* lock, const ZrWatchSpec* watch,
                            int behaviour)
      : collection_(collection), lock_(lock), watch_(watch), behaviour_(behaviour) {}
  ZrShellOperation* Clone(unsigned short version) override;
  unsigned long OpCode() override;
  const char* OpName() override { return "LockWatch"; }
  int StreamDescs(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments) override;
  int Execute(ZrServerAdminShell* server, ZrDatabaseShell* database) override;
  int GetErrorBehavior() const { return behaviour_; }

  _ZrExecutableCollection* collection_;
  const ZrLockSpec* lock_;
  const ZrWatchSpec* watch_;
  int behaviour_;
};

class ZrShellUnLockWatchOperation : public ZrShellLockWatchOperation {
 public:
  static constexpr unsigned long kCode = 0x40000005;
  using ZrShellLockWatchOperation::ZrShellLockWatchOperation;
  ZrShellOperation* Clone(unsigned short version) override;
  unsigned long OpCode() override;
  const char* OpName() override { return "UnLockWatch"; }
  int Execute(ZrServerAdminShell* server, ZrDatabaseShell* database) override;
};

#endif
