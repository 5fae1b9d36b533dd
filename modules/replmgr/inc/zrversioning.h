// Online versioning of a replica: the versioning object of one replica
// (module name, primary names, the no-implicit-loading flag), the
// validator that holds the versioning module's interface and converts each
// replayed transaction, and the versioning thread "ZrOVThread".
#ifndef ZRVERSIONING_H
#define ZRVERSIONING_H

#include <cstdint>

#include "zrstring.h"
#include "zrthread.h"
#include "zrtransaction.h"

class ZrBase;
class ZrLoadableModule;
class ZrOnlineVersioningInterface;
class ZrOVClient;
class ZrReplicaImpl;
class ZrServerAdminShell;
class ZrVersionTransactionInterface;

// The one parameter a versioning module's Init may give.
extern const char* const kZrNoImplicitLoading;

class ZrOnlineVersioningValidator : public ZrTransactionValidatorInterface {
 public:
  ZrOnlineVersioningValidator(ZrOnlineVersioningInterface* versioning, ZrLoadableModule* module);
  // Terminates the interface and unloads the module.
  ~ZrOnlineVersioningValidator() override;
  // 1 rejects the replayed transaction; else the versioner's answer.
  int Validate(ZrTransactionChangeSet& changes) override;
  ZrOnlineVersioningInterface* GetInterface() { return versioning_; }
  void SetTransaction(ZrTransaction* transaction) { transaction_ = transaction; }
  // Gives the transaction versioner back (once the replay ended).
  void ReleaseTransactionVersioner();

 private:
  ZrOnlineVersioningValidator(const ZrOnlineVersioningValidator&) = delete;
  ZrOnlineVersioningValidator& operator=(const ZrOnlineVersioningValidator&) = delete;

  ZrOnlineVersioningInterface* versioning_;
  ZrVersionTransactionInterface* versioner_ = nullptr;
  ZrTransaction* transaction_ = nullptr;
  ZrLoadableModule* module_;
};

class ZrApplicationSpecificVersioning {
 public:
  explicit ZrApplicationSpecificVersioning(ZrReplicaImpl* replica);
  ~ZrApplicationSpecificVersioning();

  // Loads the named module (the configured one when empty): -7300 when it
  // or its interface cannot be had, -2002 for an Init parameter other than
  // "noImplicitLoading"; a positive answer of Init is a warning.
  int LoadModule(const ZrString& moduleName, const ZrString& databaseName);
  // Converts the database with the module's database versioner.
  int VersionDatabase(ZrServerAdminShell* shell, ZrBase* base, const ZrString& databaseName);
  // Replays the versioning log with the validator on the transactions;
  // `holdOnline` as for ZrReplicaImpl::ReplayLog.
  int VersionTransactions(ZrServerAdminShell* shell, bool* holdOnline = nullptr);
  void DropValidator();

  const ZrString& GetModuleName() const { return moduleName_; }
  void SetModuleName(const ZrString& name) { moduleName_ = name; }
  const ZrString& GetPrimaryBaseName() const { return primaryBaseName_; }
  void SetPrimaryBaseName(const ZrString& name) { primaryBaseName_ = name; }
  const ZrString& GetPrimaryServerName() const { return primaryServerName_; }
  void SetPrimaryServerName(const ZrString& name) { primaryServerName_ = name; }
  uint16_t GetNoImplicitLoading() const { return noImplicitLoading_; }
  int HasValidator() const { return validator_ != nullptr; }
  unsigned short GetConvert() const { return convert_; }
  void SetConvert(unsigned short convert) { convert_ = convert; }

 private:
  ZrApplicationSpecificVersioning(const ZrApplicationSpecificVersioning&) = delete;
  ZrApplicationSpecificVersioning& operator=(const ZrApplicationSpecificVersioning&) = delete;

  ZrOnlineVersioningValidator* validator_ = nullptr;  // owned
  ZrReplicaImpl* replica_;
  ZrString moduleName_;
  ZrString primaryBaseName_;
  ZrString primaryServerName_;
  uint16_t noImplicitLoading_ = 0;
  unsigned short convert_ = 0;
};

// The versioning thread of one replica: runs ConcurrentOVActivities with
// the shell made for its versioning client and frees itself at the end.
class ZrOVThread : public ZrThread {
 public:
  ZrOVThread(ZrServerAdminShell* shell, ZrOVClient* client, ZrReplicaImpl* replica);
  ~ZrOVThread() override;
  void* Work(void* argument) override;

 private:
  ZrServerAdminShell* shell_;
  ZrOVClient* client_;
  ZrReplicaImpl* replica_;
};

#endif
