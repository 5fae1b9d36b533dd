// The shell operations on a batch of persistent objects named by a
// reference collection: lock-watch, unlock-watch, delete and preload. Each
// reports one code for the batch and one per reference; PreCall takes the
// thread manager's locks and registers watch callbacks in the issuing
// process, PostCall takes them back. The get operations (refresh) are in
// zrgetop.h.
#ifndef ZRSHCOLLOP_H
#define ZRSHCOLLOP_H

#include "zrboolean.h"
#include "zrbuflst.h"
#include "zrexcoll.h"
#include "zrshoper.h"
#include "zrstring.h"
#include "zrwatch.h"

class _ZrExecutableCollection;
class ZrTransactionResource;

// Synchronize masks of the object operations.
namespace zrsync {
constexpr unsigned long kReader = 0x40000000;  // the thread manager's reader lock
constexpr unsigned long kWriter = 0x80000000;  // its writer lock
constexpr unsigned long kSection11 = 2;        // critical section 11
}  // namespace zrsync

// The lock for modifications of delete and index-member operations: the
// writer lock, or for a remote base with a client concurrency level above
// 4 the reader lock and then the critical section of the collection's
// transaction resource (left first at the end).
class ZrModificationLock {
 public:
  void Begin(ZrDatabaseShell* shell, _ZrExecutableCollection* collection, const char* name);
  void End(ZrDatabaseShell* shell, const char* name);

 private:
  unsigned long mask_ = 0;
  ZrTransactionResource* resource_ = nullptr;  // whose section is held
};

class ZrShellCollectionOperation : public ZrShellOperation {
 public:
  ZrShellCollectionOperation(ZrErrorBehavior behaviour, _ZrExecutableCollection* collection, const ZrLockSpec* lock,
                             const ZrWatchSpec* watch)
      : behaviour_(behaviour), lock_(lock), watch_(watch), collection_(collection) {}
  // The registered code, plus 0x10000000 when the error behaviour is not 0.
  unsigned long OpCode() override;
  int StreamDescs(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments) override;
  int GetErrorBehavior() const { return behaviour_; }
  _ZrExecutableCollection* GetCollection() const { return collection_; }

  // The registered code without the stop bit.
  virtual unsigned long BaseCode() = 0;

  ZrErrorBehavior behaviour_;
  const ZrLockSpec* lock_;
  const ZrWatchSpec* watch_;
  _ZrExecutableCollection* collection_;

 protected:
  // EvalLockWatch of the shell over both specifications.
  void Evaluate(ZrDatabaseShell* shell);
};

class ZrShellLockWatchOperation : public ZrShellCollectionOperation {
 public:
  static constexpr unsigned long kCode = 0x40000004;
  using ZrShellCollectionOperation::ZrShellCollectionOperation;
  ZrShellOperation* Clone(unsigned short version) override;
  unsigned long BaseCode() override { return kCode; }
  const char* OpName() override { return "LockWatch"; }
  int PreCall(ZrDatabaseShell* shell) override;
  int Execute(ZrServerAdminShell* server, ZrDatabaseShell* database) override;
  int PostCall(ZrDatabaseShell* shell) override;
};

class ZrShellUnLockWatchOperation : public ZrShellCollectionOperation {
 public:
  static constexpr unsigned long kCode = 0x40000005;
  using ZrShellCollectionOperation::ZrShellCollectionOperation;
  ZrShellOperation* Clone(unsigned short version) override;
  unsigned long BaseCode() override { return kCode; }
  const char* OpName() override { return "UnLockWatch"; }
  int PreCall(ZrDatabaseShell* shell) override;
  int Execute(ZrServerAdminShell* server, ZrDatabaseShell* database) override;
  int PostCall(ZrDatabaseShell* shell) override;
};

class ZrShellDeleteOperation : public ZrShellCollectionOperation {
 public:
  static constexpr unsigned long kCode = 0x40000006;
  ZrShellDeleteOperation(ZrErrorBehavior behaviour, _ZrExecutableCollection* collection, const ZrLockSpec* lock,
                         const ZrWatchSpec* watch, ZrDepthMode depth)
      : ZrShellCollectionOperation(behaviour, collection, lock, watch), depth_(depth) {}
  ZrShellOperation* Clone(unsigned short version) override;
  unsigned long BaseCode() override { return kCode; }
  const char* OpName() override { return "Delete"; }
  int StreamDescs(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments) override;
  int PreCall(ZrDatabaseShell* shell) override;
  int Execute(ZrServerAdminShell* server, ZrDatabaseShell* database) override;
  int PostCall(ZrDatabaseShell* shell) override;

  ZrDepthMode depth_;

 private:
  // The batch delete of a running batch transaction: 4002, or -4012.
  int BatchDelete(ZrTransactionResource* resource);
  ZrModificationLock modification_;
};

class ZrShellPreLoadOperation : public ZrShellCollectionOperation {
 public:
  static constexpr unsigned long kCode = 0x40000008;
  // The collection must be an indexed one.
  ZrShellPreLoadOperation(ZrErrorBehavior behaviour, _ZrExecutableCollection* collection, const ZrLockSpec* lock,
                          const ZrWatchSpec* watch, const ZrString* pattern, unsigned short force);
  ZrShellOperation* Clone(unsigned short version) override;
  unsigned long BaseCode() override { return kCode; }
  const char* OpName() override { return "PreLoad"; }
  int StreamDescs(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments) override;
  int PreCall(ZrDatabaseShell* shell) override;
  int Execute(ZrServerAdminShell* server, ZrDatabaseShell* database) override;
  int PostCall(ZrDatabaseShell* shell) override;

  ZrPCBufCollection buffers_;
  ZrPCBufCollection* buffersPtr_ = &buffers_;  // the member the tables name
  unsigned short force_;
  ZrBoolean forceFlag_;
  const ZrString* pattern_;
};

// The watch callbacks of the batch: register (unregister 0) or take back.
int ZrManageWatchCallbacks(ZrDatabaseShell* shell, ZrShellCollectionOperation* operation, int behaviour,
                           int unregister);

#endif
