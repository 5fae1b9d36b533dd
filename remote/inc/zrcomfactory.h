// The connection factories of the communication library and the client's
// base connection. The kernel loads this library as module remote and asks
// GetClientCommFactory for the factory of every session whose server is
// not local; the server programs take GetServerCommFactory for the bases
// they serve. ZrClientServerConnection wraps one ZrCommClient and forwards
// the kernel's calls to it until Disconnect, after which they give -2506.
#ifndef ZRCOMFACTORY_H
#define ZRCOMFACTORY_H

#include "zrcomfac.h"
#include "zrcommtransmgr.h"

class ZrCommClient;

// The wire form of a shell operation run on the server: service 0xAA10,
// object record id 1.
namespace zrexec {
constexpr uint16_t kExecuteOperations = 0x1074;
constexpr uint16_t kExecuteAsyncOperation = 0x1078;
// The lowest server version that runs shell operations.
constexpr uint16_t kMinServerVersion = 0x601;
}  // namespace zrexec

class ZrClientCommFactory : public ZrConnectionFactory {
 public:
  ~ZrClientCommFactory() override;
  ZrBaseConnection* MakeConnection(ZrBase* base) override;
  ZrExcept* MakeExcept(ZrBase* base) override;
  // The remote server-administration client over the base's connection,
  // and the remote database shell of a session.
  _ZrServerAdminClient* MakeServerAdminClient(ZrBase* base) override;
  ZrDatabaseShell* MakeDatabaseShell(ZrBase* base, ZrAdmin* admin) override;
  void GetProtocolName(ZrString& name) override;
};

class ZrServerCommFactory : public ZrConnectionFactory {
 public:
  ~ZrServerCommFactory() override;
  // Not allowed on the server: an assertion, null.
  ZrBaseConnection* MakeConnection(ZrBase* base) override;
  // The server bucket over a local bucket, and the server administration
  // object of a served database.
  ZrServBucket* MakeServBucket(ZrLocalBucket* bucket) override;
  ZrAdmin* MakeServAdmin(ZrBase* base, unsigned short databaseId) override;
  ZrExcept* MakeExcept(ZrBase* base) override;
  void GetProtocolName(ZrString& name) override;
};

class ZrClientServerConnection : public ZrBaseConnection {
 public:
  explicit ZrClientServerConnection(ZrBase* base);
  ~ZrClientServerConnection() override;

  int Connect(const ZrString& clientName, const ZrString& host, const ZrString& service, const ZrString& protocol,
              int32_t timeOut, uint16_t checkSums) override;
  // Deletes the client; every later call sees none.
  int Disconnect() override;
  int OpenDatabase(const ZrString& name, int16_t& databaseId, unsigned short openMode,
                   const ZrString& physicalName, uint32_t requestFlags, unsigned short runningMode,
                   const ZrString* dictionaryName, const ZrParameterSet* parameters) override;
  int CloseDatabase(int16_t databaseId) override;
  int DeleteDatabase(const ZrString& name, const ZrParameterSet* parameters) override;
  int ConvertDatabase(const ZrString& name, const ZrParameterSet* parameters) override;
  int RecoverDatabase(const ZrString& name, const ZrParameterSet* parameters) override;
  int DefragmentDatabase(const ZrString& name, const ZrParameterSet* parameters) override;
  int ReorgDatabase(const ZrString& name, const ZrParameterSet* parameters) override;
  int UpdateDatabase(const ZrString& name, const ZrParameterSet* parameters) override;
  int ReIndexDatabase(const ZrString& name, const ZrParameterSet* parameters) override;
  int VersAllDatabase(const ZrString& name, const ZrParameterSet* parameters) override;
  int CopyDatabase(const ZrString& name, const ZrString& target, const ZrParameterSet* parameters) override;
  int MapDatabaseName(const ZrString& logical, ZrString& physical) override;
  int ExternalBackup(const ZrString& name, const ZrString& directory, const ZrString& file,
                     unsigned short mode) override;
  unsigned short IsZARNFile(const ZrString& physicalName) override;
  int GetLFInfo(const ZrString& physicalName, unsigned short dictionary, ZrLockFileInfo& info) override;
  int RemoveLF(const ZrString& physicalName, unsigned short dictionary) override;
  int GetNumClients(int& count) override;
  int GetClientName(ZrString& name, ZrClientId& id, short index) override;
  int AdjustServerThreads(short change) override;
  int GetServerConfiguration(ZrConfig* config) override;
  int SetServerConfiguration(const ZrConfig* config) override;
  // The unnamed slot: nothing.
  void CheckForEvent() override;
  int GetHostname(char* buffer, int size) override;
  // The transaction control requests; the client transaction manager of a
  // remote database's resource.
  int RegisterTransaction(ZrTransaction* transaction) override;
  int DeregisterTransaction(ZrTransaction* transaction) override;
  int BeginTransaction(ZrTransaction* transaction) override;
  int CommitTransaction(ZrTransaction* transaction) override;
  int AbortTransaction(ZrTransaction* transaction) override;
  void* MakeTransMgr() override;
  void DeleteTransMgr(void* manager) override;
  // The remote administration object of a database opened on the server.
  ZrAdmin* MakeAdmin(ZrBase* base, unsigned short databaseId) override;
  // The client's database-properties request.
  int Request(uint32_t request, char type, const ZrParameterSet* in, ZrParameterSet*& out) override;
  // Runs a shell operation on the server (ExecuteRemote).
  int Execute(ZrBase* base, ZrShellOperation* operation) override;
  int ForceNoRecovery(const ZrString& name) override;
  int RestoreBackup(const ZrString& name, ZrRestoreDesc* description) override;
  int ForceDisableReplication(const ZrString& name) override;
  int CreateReplica(ZrBase* base, ZrReplicatorDesc* description, const ZrParameterSet* parameters,
                    ZrActionCallback* progress, ZrExceptionCallback* messages,
                    ZrReplicatorTargetInterface* target) override;
  // 0 without a client.
  int IsSecure() override;
  int StartSecureCommunication(const ZrString& module, const ZrString& type,
                               const ZrParameterSet* parameters) override;
  int EndSecureCommunication() override;
  int GetRegistration(unsigned short kind, const ZrString& name, uint32_t& id) override;
  // The server shell's load operation, run without a session.
  int LoadOperation(uint32_t operation, const ZrParameterSet* parameters) override;
  int ChangeOpenMode(int16_t databaseId, unsigned short openMode) override;
  // 0 while the client's pipe is open, -2506 once it is closed or without
  // a client.
  int IsAlive(void** detail) override;

  ZrCommClient* GetClient() const { return client_; }
  // The transaction whose handle this connection sent, null for none.
  const ZrTransaction* FindTransaction(uint32_t handle) const { return handles_.Find(handle); }

 private:
  ZrTransactionResource* ResourceOf(ZrTransaction* transaction) const;
  // The client transaction manager of that resource; null for none.
  ZrCommTransMgr* ManagerOf(ZrTransaction* transaction) const;

  ZrCommClient* client_;
  ZrClientTransactionHandles handles_;
};

extern "C" {
ZrConnectionFactory* GetClientCommFactory(const ZrString& protocol);
ZrConnectionFactory* GetServerCommFactory();
}

#endif
