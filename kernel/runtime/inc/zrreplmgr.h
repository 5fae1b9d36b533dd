// The replica manager of a replica server and the replicas it holds, as the
// kernel and the server see them: made by the module replmgr (entry
// "MakeReplicaManager") and released inside the module through its own
// release operation. The module implements every operation; the defaults
// here answer -2999 so that a server without the module, and the doubles of
// tests, need only what they use. Also the versioning client through which
// a server's communication layer drives the versioning thread of a replica.
#ifndef ZRREPLMGR_H
#define ZRREPLMGR_H

#include <cstdint>

#include "zrreplops.h"
#include "zrstring.h"

class Condition;
class ZrBase;
class ZrClientDBEntry;
class ZrEncryptionDesc;
class ZrReplicaInfo;
class ZrReplicaInfoList;
class ZrReplicaInterface;
class ZrReplicationProgressInfo;
class ZrResourceWatcher;
class ZrServerAdminShell;

const int ZR_REPLMGR_NOT_SERVED = -2999;

// The versioning client of one replica versioned online (the communication
// layer's): the thread's default stack size, its progress reports, the
// watcher that counts the running thread and the event it waits on.
class ZrOVClient {
 public:
  ZrOVClient() = default;
  ZrOVClient(const ZrOVClient&) = delete;
  ZrOVClient& operator=(const ZrOVClient&) = delete;
  virtual ~ZrOVClient() {}
  virtual int GetStackSize() = 0;
  virtual void ReportProgress(uint32_t value, uint32_t tid, uint32_t position, uint32_t total) = 0;
  virtual ZrResourceWatcher* GetWatcher() = 0;
  virtual Condition* GetEvent() = 0;
  // The replica link (null clears it) and the database the client works on.
  virtual void SetReplica(ZrReplicaInterface* replica) = 0;
  virtual void SetDatabase(ZrBase* base) = 0;
};

// One replica of the server, in slot order of the module's replica.
class ZrReplicaInterface : public ZrReplica {
 public:
  ~ZrReplicaInterface() override {}
  virtual int OpenReplicaDatabase(const ZrString& name, ZrServerAdminShell* shell, ZrEncryptionDesc* encryption,
                                  unsigned short create, unsigned short openMode, ZrString& dictionaryName) = 0;
  virtual int CloseReplicaDatabase(ZrServerAdminShell* shell) = 0;
  virtual int InitReplica(ZrReplicationInitOperation* operation, ZrServerAdminShell* shell) = 0;
  virtual int DeinitReplica(ZrServerAdminShell* shell, int kind) = 0;
  virtual uint32_t GetId() = 0;
  virtual void SetId(uint32_t id) = 0;
  // The mode (1 online, 2 logging), or 3 when the record stays empty.
  virtual int GetInfo(ZrReplicaInfo& info) = 0;
  virtual int BeginOnlineVersioning(const ZrString& logName, ZrServerAdminShell* shell, const ZrString& moduleName,
                                    const ZrString& primaryBaseName, const ZrString& primaryServerName) = 0;
  virtual int UpdateDatabase(ZrServerAdminShell* shell) = 0;
  virtual int VersionDatabase(ZrServerAdminShell* shell) = 0;
  virtual int VersionTransactions(ZrServerAdminShell* shell, int& error) = 0;
  virtual int EndOnlineVersioning(ZrServerAdminShell* shell, int& error) = 0;
  virtual int GetOnlineVersioningProgress(uint32_t& total, uint32_t& remaining, int& error) = 0;
  virtual int GetOnlineVersioningState(uint32_t& state, int& error) = 0;
  // The primary's connection closed.
  virtual int ClosedFromNetwork(ZrServerAdminShell* shell) = 0;
  virtual const ZrString& GetDatabaseName() = 0;
  // The replica database's encryption description (null when plain).
  virtual ZrEncryptionDesc* GetEncryptionDesc() = 0;
  virtual void SetVersioningCommand(int command) = 0;
  virtual int GetVersioningCommand() = 0;
  virtual void SetWaiting(int waiting) = 0;
};

class ZrReplicaManager {
 public:
  ZrReplicaManager() = default;
  ZrReplicaManager(const ZrReplicaManager&) = delete;
  ZrReplicaManager& operator=(const ZrReplicaManager&) = delete;
  virtual ~ZrReplicaManager();
  // Destroys the manager inside the module that made it.
  virtual void CallDestructor() { delete this; }
  virtual int SetServer(void*) { return 0; }
  virtual uint32_t GetCount() { return 0; }
  virtual int GetReplicaInfoList(ZrReplicaInfoList*) { return ZR_REPLMGR_NOT_SERVED; }
  virtual int AddRef(ZrReplicaInterface*, void*) { return ZR_REPLMGR_NOT_SERVED; }
  virtual int Release(ZrReplicaInterface*, ZrServerAdminShell*, int, ZrOVClient*, int) {
    return ZR_REPLMGR_NOT_SERVED;
  }
  virtual int InitReplica(ZrReplicationInitOperation* operation, ZrServerAdminShell* server) = 0;
  virtual int DestroyReplica(ZrReplicaInterface*, ZrServerAdminShell*, int) { return ZR_REPLMGR_NOT_SERVED; }
  virtual int BeginOnlineVersioning(uint32_t, const ZrString&, ZrServerAdminShell*, const ZrString&, const ZrString&,
                                    const ZrString&) {
    return ZR_REPLMGR_NOT_SERVED;
  }
  virtual int UpdateDatabase(uint32_t, ZrServerAdminShell*, int&) { return ZR_REPLMGR_NOT_SERVED; }
  virtual int VersionDatabase(uint32_t, ZrServerAdminShell*, int&) { return ZR_REPLMGR_NOT_SERVED; }
  virtual int VersionTransactions(uint32_t, ZrServerAdminShell*, int&) { return ZR_REPLMGR_NOT_SERVED; }
  virtual int EndOnlineVersioning(uint32_t, ZrServerAdminShell*, int&) { return ZR_REPLMGR_NOT_SERVED; }
  virtual int GetOnlineVersioningProgress(uint32_t, uint32_t&, uint32_t&, int&) { return ZR_REPLMGR_NOT_SERVED; }
  virtual int GetOnlineVersioningState(uint32_t, uint32_t&, int&) { return ZR_REPLMGR_NOT_SERVED; }
  // The deinit operation of a primary: the replica is released.
  virtual int DeinitReplica(ZrReplica* replica, ZrServerAdminShell* server, int close, int remove,
                            int recovery) = 0;
  // Nonzero when the database of that logical name is one of its replicas.
  virtual int HoldsReplica(const ZrString& databaseName) = 0;
};

#endif
