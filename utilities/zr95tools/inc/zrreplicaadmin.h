// The replication view of a primary database and the control of online
// versioning on a server. ZrPrimaryDatabaseAdmin lists, adds, changes and
// removes the replication agents of the primary it is bound to and compares
// each replica with the primary (ZrReplicaDatabaseInfo, ZrDatabaseInfo);
// ZrOnlineVersioningAdmin and ZrOnlineVersioningBase drive the online
// versioning of a replica that a server's replica manager holds, through
// the manager's operations ListReplica and ControlReplica
// (ZrReplicaAdministration).
#ifndef ZRREPLICAADMIN_H
#define ZRREPLICAADMIN_H

#include <cstdint>

#include "zrdate.h"
#include "zrdbadmin.h"
#include "zrobjid.h"
#include "zrrepldesc.h"
#include "zrstring.h"
#include "zrvarray.h"

class ZrCritSect;
class ZrFileInfoRootBlock;
class ZrLoadableModule;
class ZrPrimaryDatabaseAdmin;
class ZrShellOperation;

// The comparison record of one database, from its root block.
class ZrDatabaseInfo {
 public:
  ZrDatabaseInfo() = default;
  explicit ZrDatabaseInfo(const ZrFileInfoRootBlock& root);

  const ZrDateTime& GetCreationTimeStamp() const { return creation; }
  const ZrDateTime& GetModificationTimeStamp() const { return modification; }
  uint32_t GetTransactionId() const { return transactionId; }
  uint32_t GetOperationId() const { return operationId; }
  const ZrObjId& GetHighestObjId() const { return highestObjId; }
  uint16_t IsReplicationEnabled() const { return replicationEnabled; }

  ZrDateTime creation = ZrDateTime::Null();
  ZrDateTime modification = ZrDateTime::Null();
  uint32_t transactionId = 0;
  uint32_t operationId = 0;
  ZrObjId highestObjId;
  uint16_t replicationEnabled = 0;
};

// One replica of a primary: the agent's status descriptor with the
// comparison against the primary. Both operations answer -2998 here.
class ZrReplicaDatabaseInfo : public ZrReplicatorStatus {
 public:
  ZrReplicaDatabaseInfo() : ZrReplicatorStatus(1) {}
  ~ZrReplicaDatabaseInfo() override;
  virtual int CheckStatus(int& status, unsigned long& tolerated);
  virtual int RetrieveDatabaseInfo(const ZrDatabaseInfo*& info, unsigned short useLogicalServer);
  // The server through which the replica's database is reached directly:
  // the physical server the kernel reported, else the logical one.
  const ZrString& GetPhysicalServerName() const;
};

class _ZrReplicaDatabaseInfo : public ZrReplicaDatabaseInfo {
 public:
  static constexpr uint32_t kStampsBehind = 0x1;    // set from the primary
  static constexpr uint32_t kLogicalServer = 0x2;   // reached through the logical server

  explicit _ZrReplicaDatabaseInfo(ZrPrimaryDatabaseAdmin* owner) : owner_(owner) {}
  ~_ZrReplicaDatabaseInfo() override;
  _ZrReplicaDatabaseInfo(const _ZrReplicaDatabaseInfo&) = delete;
  _ZrReplicaDatabaseInfo& operator=(const _ZrReplicaDatabaseInfo&) = delete;

  int CheckStatus(int& status, unsigned long& tolerated) override;
  int RetrieveDatabaseInfo(const ZrDatabaseInfo*& info, unsigned short useLogicalServer) override;

  uint32_t GetInfoFlags() const { return infoFlags_; }
  // The cached information, or null before the first retrieval.
  const ZrDatabaseInfo* GetCached() const { return cached_; }
  // Takes the record over as the cached information (tests and the
  // re-enabling of a primary).
  void SetCached(ZrDatabaseInfo* info);

 private:
  friend class ZrPrimaryDatabaseAdmin;
  ZrDatabaseInfo* cached_ = nullptr;  // owned
  uint32_t infoFlags_ = 0;
  ZrPrimaryDatabaseAdmin* owner_;
};

// Owned replica records, in the order the agents were read.
class ZrReplicaDatabaseInfoList : public ZrLList {
 public:
  ZrReplicaDatabaseInfoList();
  ZrReplicaDatabaseInfoList(const ZrReplicaDatabaseInfoList&) = delete;
  ZrReplicaDatabaseInfoList& operator=(const ZrReplicaDatabaseInfoList&) = delete;
  ~ZrReplicaDatabaseInfoList() override;
  // Takes the record over (deleted when it cannot be kept).
  int Append(ZrReplicaDatabaseInfo* info);
  // -2005 outside the list.
  int At(uint32_t index, ZrReplicaDatabaseInfo*& info);
  int Clear() override;
};

enum ZrAddReplicaMode : int { ZrAddReplicaOnline = 0, ZrAddReplicaCopy = 1, ZrAddReplicaBuffering = 2 };

class ZrPrimaryDatabaseAdmin : public ZrDatabaseAdministration {
 public:
  ZrPrimaryDatabaseAdmin() = default;
  ~ZrPrimaryDatabaseAdmin() override;

  int GetNumberOfReplica(unsigned short& count);
  int GetReplicaDatabaseInfo(unsigned short index, ZrReplicaDatabaseInfo*& info);
  int ClearReplicaDatabaseInfo();
  int RetrieveDatabaseInfo(const ZrDatabaseInfo*& info);
  int AddReplica(ZrReplicatorDesc& desc, ZrAddReplicaMode mode);
  int AddReplica(ZrReplicatorDesc& desc, unsigned short flag);
  int RemoveReplica(const ZrReplicatorDesc& desc, unsigned short flag);
  int GetReplicaDesc(unsigned long& cursor, ZrReplicatorDesc& desc);
  int ModifyReplica(ZrReplicatorDesc& desc);
  int PrimaryBufferingOffline(const ZrReplicatorDesc& desc);
  int SynchronizeReplicaOnline(const ZrReplicatorDesc& desc);
  int GetPrimaryBufferSize(const ZrReplicatorDesc& desc, unsigned long& total, unsigned long& remaining);
  int GetPrimaryBufferSize(const ZrReplicatorDesc& desc, unsigned long& total);
  int ReEnableReplication();
  // Under a write guard, the shell operation that sets the database's
  // modification stamp and identifiers.
  int SetModificationTimeStamps(const ZrDateTime& stamp, unsigned long transaction, unsigned long operation);

  int IsLoaded() const { return loaded_; }
  // The primary's record (zero before loading).
  const ZrDatabaseInfo& GetPrimaryInfo() const { return primary_; }

 private:
  int Init();
  int CompleteReplicaDesc(ZrReplicatorDesc& desc);
  int ChangeReplicaMode(const ZrReplicatorDesc& desc, const char* guardName, uint32_t bits, bool signal);

  unsigned short loaded_ = 0;
  ZrReplicaDatabaseInfoList replicas_;
  ZrDatabaseInfo primary_;
};

// ---- Online versioning on a server

enum ZrOnlineVersioningState : int {
  ZrOVUnknown = 1,
  ZrOVState2 = 2,
  ZrOVState3 = 3,
  ZrOVState4 = 4,
  ZrOVState5 = 5,
  ZrOVState6 = 6
};

class ZrReplicaAdministration {
 public:
  virtual ~ZrReplicaAdministration();
  virtual int Connect(const ZrString& server) = 0;
  virtual int Disconnect() = 0;
  virtual int ListReplicas(ZrReplicaInfoList& list) = 0;
  virtual int BeginOnlineVersioning(unsigned long id, const ZrString& logName, const ZrString& moduleName,
                                    const ZrString& primaryBaseName, const ZrString& primaryServerName) = 0;
  virtual int UpdateDatabase(unsigned long id, int& error) = 0;
  virtual int VersionTransactions(unsigned long id, int& error) = 0;
  virtual int VersionDatabase(unsigned long id, int& error) = 0;
  virtual int EndOnlineVersioning(unsigned long id, int& error) = 0;
  virtual int GetReplicaBufferSize(unsigned long id, unsigned long& total, unsigned long& remaining,
                                   int& error) = 0;
  virtual int GetState(unsigned long id, int& state, int& error) = 0;

  // The only implementation; null when none can be made.
  static ZrReplicaAdministration* Make();
};

// The operation factory of the replica manager's module.
using ZrCreateOperationEntry = ZrShellOperation* (*)(unsigned long opCode);

class _ZrReplicaAdministration : public ZrReplicaAdministration {
 public:
  _ZrReplicaAdministration() = default;
  ~_ZrReplicaAdministration() override;
  _ZrReplicaAdministration(const _ZrReplicaAdministration&) = delete;
  _ZrReplicaAdministration& operator=(const _ZrReplicaAdministration&) = delete;

  int Connect(const ZrString& server) override;
  int Disconnect() override;
  int ListReplicas(ZrReplicaInfoList& list) override;
  int BeginOnlineVersioning(unsigned long id, const ZrString& logName, const ZrString& moduleName,
                            const ZrString& primaryBaseName, const ZrString& primaryServerName) override;
  int UpdateDatabase(unsigned long id, int& error) override;
  int VersionTransactions(unsigned long id, int& error) override;
  int VersionDatabase(unsigned long id, int& error) override;
  int EndOnlineVersioning(unsigned long id, int& error) override;
  int GetReplicaBufferSize(unsigned long id, unsigned long& total, unsigned long& remaining, int& error) override;
  int GetState(unsigned long id, int& state, int& error) override;

  ZrBase* GetConnection() const { return connection_; }

 protected:
  // Runs the operation on the server through the connection; -2506
  // without one.
  virtual int Run(ZrShellOperation* operation);

 private:
  int ResolveFactory();
  int Control(unsigned long id, int32_t action, int* error, unsigned long* total, unsigned long* remaining,
              int* state);

  ZrBase* connection_ = nullptr;          // owned
  ZrLoadableModule* module_ = nullptr;    // the process module manager's
  ZrCreateOperationEntry factory_ = nullptr;
};

class ZrOnlineVersioningBase;

class ZrOnlineVersioningAdmin {
 public:
  ZrOnlineVersioningAdmin() = default;
  virtual ~ZrOnlineVersioningAdmin();
  ZrOnlineVersioningAdmin(const ZrOnlineVersioningAdmin&) = delete;
  ZrOnlineVersioningAdmin& operator=(const ZrOnlineVersioningAdmin&) = delete;

  int Connect(const ZrString& server);
  int Disconnect();
  int GetOnlineVersioningBase(const ZrString& databaseName, ZrOnlineVersioningBase*& base);
  int UngetOnlineVersioningBase(ZrOnlineVersioningBase* base);

  ZrReplicaAdministration* GetAdministration() const { return administration_; }
  // Takes an administration over (tests give one of their own).
  void SetAdministration(ZrReplicaAdministration* administration);

 private:
  ZrReplicaAdministration* administration_ = nullptr;  // owned
};

class ZrOnlineVersioningBase {
 public:
  ZrOnlineVersioningBase(const ZrString& databaseName, ZrReplicaAdministration* administration);
  virtual ~ZrOnlineVersioningBase();
  ZrOnlineVersioningBase(const ZrOnlineVersioningBase&) = delete;
  ZrOnlineVersioningBase& operator=(const ZrOnlineVersioningBase&) = delete;

  ZrBase* GetBase() { return nullptr; }
  int BeginOnlineVersioning(const ZrString& moduleName, const ZrString& primaryBaseName,
                            const ZrString& primaryServerName);
  int UpdateDatabase();
  int VersionDatabase();
  int VersionTransactions();
  int EndOnlineVersioning(int& error);
  int GetReplicaBufferSize(unsigned long& total, unsigned long& remaining, int& error);
  int GetState(ZrOnlineVersioningState& state, int& error);

  uint32_t GetReplicaId() const { return replicaId_; }

  // How often a query resolves the identifier again after the server
  // reported it stale (-7309) before it gives up with that code.
  static constexpr int kStaleRetries = 3;

 private:
  int ResolveReplica();
  int Check() const;
  template <typename Call>
  int Versioning(Call call);

  ZrString databaseName_;
  ZrReplicaAdministration* administration_;  // the admin's
  uint32_t replicaId_ = 0;
  ZrCritSect* section_ = nullptr;  // owned
};

#endif
