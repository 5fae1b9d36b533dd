// The get operations: refresh of loaded objects from the database, and the
// refresh after a fail-over to another server. The issuing process checks
// that every reference is bound to an object in memory, the executing side
// fetches the buffers, and the issuing process loads each buffer into the
// object its reference names.
#ifndef ZRGETOP_H
#define ZRGETOP_H

#include <memory>

#include "zrbuflst.h"
#include "zrshcollop.h"

class ZrShellGetOperation : public ZrShellCollectionOperation {
 public:
  // At most this many buffers are reserved.
  static constexpr unsigned long kMaxBuffers = 8000;

  ZrShellGetOperation(ZrErrorBehavior behaviour, _ZrExecutableCollection* collection, const ZrLockSpec* lock,
                      const ZrWatchSpec* watch);
  int StreamDescs(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments) override;

  // Section 11, then every reference with a non-negative pre-error code
  // must be bound to an object in memory (-4108 otherwise): 0, 4102, or
  // -4102 in stop mode.
  virtual int PreBindingCall(ZrDatabaseShell* shell);
  // Loads every fetched buffer into the object of its reference.
  virtual int PostBindingCall(int result, ZrDatabaseShell* shell);
  // One reference: the buffer into its loaded object.
  virtual int PostBindingCall(int code, ZrDatabaseShell* shell, _ZrExecutableReference* reference);

  ZrPCBufCollection* GetBuffers() const { return buffers_.get(); }

  std::unique_ptr<ZrPCBufCollection> buffers_;
  ZrPCBufCollection* buffersPtr_;  // the member the tables name
  unsigned short refresh_ = 0;
  ZrBoolean refreshFlag_;

 protected:
  _ZrIndexedExecutableCollection* Indexed() const;
  // Steps shared by the refresh and the fail-over refresh.
  int RefreshPreCall(ZrDatabaseShell* shell, bool bind);
  int RefreshPostCall(ZrDatabaseShell* shell);
};

class ZrShellRefreshOperation : public ZrShellGetOperation {
 public:
  static constexpr unsigned long kCode = 0x40000007;
  ZrShellRefreshOperation(ZrErrorBehavior behaviour, _ZrExecutableCollection* collection, const ZrLockSpec* lock,
                          const ZrWatchSpec* watch);
  ZrShellOperation* Clone(unsigned short version) override;
  unsigned long BaseCode() override { return kCode; }
  const char* OpName() override { return "Refresh"; }
  int PreCall(ZrDatabaseShell* shell) override { return RefreshPreCall(shell, true); }
  int Execute(ZrServerAdminShell* server, ZrDatabaseShell* database) override;
  int PostCall(ZrDatabaseShell* shell) override { return RefreshPostCall(shell); }
};

class ZrShellFailoverRefreshOperation : public ZrShellGetOperation {
 public:
  static constexpr unsigned long kCode = 0x4000002c;
  ZrShellFailoverRefreshOperation(ZrErrorBehavior behaviour, _ZrExecutableCollection* collection,
                                  const ZrLockSpec* lock, const ZrWatchSpec* watch, unsigned short refresh);
  ZrShellOperation* Clone(unsigned short version) override;
  unsigned long BaseCode() override { return kCode; }
  const char* OpName() override { return "ZrShellFailoverRefreshOperation"; }
  int StreamDescs(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments) override;
  int PreCall(ZrDatabaseShell* shell) override;
  int Execute(ZrServerAdminShell* server, ZrDatabaseShell* database) override;
  int PostCall(ZrDatabaseShell* shell) override { return RefreshPostCall(shell); }
};

#endif
