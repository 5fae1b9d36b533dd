// The two interfaces through which a base reaches a server without the
// kernel linking the communication library: the connection factory, which
// makes a base's connection, exception object and the server-side objects,
// and the base connection, one base's link to its server. A loadable
// module supplies both; the loader turns a protocol name into a factory.
#ifndef ZRCOMFAC_H
#define ZRCOMFAC_H

#include <cstdint>

#include "zrstring.h"

class ZrActionCallback;
class ZrAdmin;
class ZrBase;
class ZrClientId;
class ZrConfig;
class ZrDatabaseShell;
class ZrExcept;
class ZrExceptionCallback;
class ZrLocalBucket;
class ZrLockFileInfo;
class ZrParameterSet;
class ZrReplicatorDesc;
class ZrReplicatorTargetInterface;
class ZrRestoreDesc;
class ZrServBucket;
class ZrShellOperation;
class ZrTransaction;
class _ZrServerAdminClient;

class ZrBaseConnection;

// Virtual operations in slot order; a client factory supplies
// MakeConnection, MakeExcept and GetProtocolName, a server factory the
// server-side operations.
class ZrConnectionFactory {
 public:
  virtual ~ZrConnectionFactory();
  virtual ZrBaseConnection* MakeConnection(ZrBase* base) = 0;
  // The kernel's bodies of the server-side operations assert and give null.
  virtual ZrServBucket* MakeServBucket(ZrLocalBucket* bucket);
  virtual ZrAdmin* MakeServAdmin(ZrBase* base, unsigned short bufferCacheCount);
  virtual ZrExcept* MakeExcept(ZrBase* base) = 0;
  // Null here.
  virtual _ZrServerAdminClient* MakeServerAdminClient(ZrBase* base);
  virtual void GetProtocolName(ZrString& name) = 0;
  virtual ZrDatabaseShell* MakeDatabaseShell(ZrBase* base, ZrAdmin* admin);
};

// Bits of the request flags of OpenDatabase.
const uint32_t ZR_OPEN_REQUEST_CREATE = 0x1;
const uint32_t ZR_OPEN_REQUEST_DICTIONARY = 0x2;

// Requests of the property operation.
const uint32_t ZR_REQUEST_INDEX_AVAILABILITY = 4210;
const uint32_t ZR_REQUEST_INDEX_SERVICE_AVAILABILITY = 4211;

// 47 virtual operations in slot order. The kernel's bodies answer -2999
// ("not served"), null, 0 for IsSecure and nothing for CheckForEvent; the
// communication library replaces them.
class ZrBaseConnection {
 public:
  ZrBaseConnection();
  virtual ~ZrBaseConnection();
  // Time-out -9999 means not set.
  virtual int Connect(const ZrString& clientName, const ZrString& host, const ZrString& service,
                      const ZrString& protocol, int32_t timeOut, uint16_t checkSums);
  virtual int Disconnect();
  // 2308 when the server wants a login.
  virtual int OpenDatabase(const ZrString& name, int16_t& databaseId, unsigned short openMode,
                           const ZrString& physicalName, uint32_t requestFlags, unsigned short runningMode,
                           const ZrString* dictionaryName, const ZrParameterSet* parameters);
  virtual int CloseDatabase(int16_t databaseId);
  virtual int DeleteDatabase(const ZrString& name, const ZrParameterSet* parameters);
  virtual int ConvertDatabase(const ZrString& name, const ZrParameterSet* parameters);
  virtual int RecoverDatabase(const ZrString& name, const ZrParameterSet* parameters);
  virtual int DefragmentDatabase(const ZrString& name, const ZrParameterSet* parameters);
  virtual int ReorgDatabase(const ZrString& name, const ZrParameterSet* parameters);
  virtual int UpdateDatabase(const ZrString& name, const ZrParameterSet* parameters);
  virtual int ReIndexDatabase(const ZrString& name, const ZrParameterSet* parameters);
  virtual int VersAllDatabase(const ZrString& name, const ZrParameterSet* parameters);
  virtual int CopyDatabase(const ZrString& name, const ZrString& target, const ZrParameterSet* parameters);
  virtual int MapDatabaseName(const ZrString& logical, ZrString& physical);
  // Mode 1 begin, 0 end, 2 asks whether one runs.
  virtual int ExternalBackup(const ZrString& name, const ZrString& directory, const ZrString& file,
                             unsigned short mode);
  virtual unsigned short IsZARNFile(const ZrString& physicalName);
  virtual int GetLFInfo(const ZrString& physicalName, unsigned short dictionary, ZrLockFileInfo& info);
  virtual int RemoveLF(const ZrString& physicalName, unsigned short dictionary);
  virtual int GetNumClients(int& count);
  virtual int GetClientName(ZrString& name, ZrClientId& id, short index);
  virtual int AdjustServerThreads(short change);
  virtual int GetServerConfiguration(ZrConfig* config);
  virtual int SetServerConfiguration(const ZrConfig* config);
  // Polls the server for events.
  virtual void CheckForEvent();
  // The server's host name, at most `size` bytes with the terminator.
  virtual int GetHostname(char* buffer, int size);
  virtual int RegisterTransaction(ZrTransaction* transaction);
  virtual int DeregisterTransaction(ZrTransaction* transaction);
  virtual int BeginTransaction(ZrTransaction* transaction);
  virtual int CommitTransaction(ZrTransaction* transaction);
  virtual int AbortTransaction(ZrTransaction* transaction);
  virtual void* MakeTransMgr();
  virtual void DeleteTransMgr(void* manager);
  virtual ZrAdmin* MakeAdmin(ZrBase* base, unsigned short bufferCacheCount);
  // A property request (4210, 4211) with its parameters; the answer's
  // parameters come back in `out` (the caller's to delete).
  virtual int Request(uint32_t request, char type, const ZrParameterSet* in, ZrParameterSet*& out);
  virtual int Execute(ZrBase* base, ZrShellOperation* operation);
  virtual int ForceNoRecovery(const ZrString& name);
  virtual int RestoreBackup(const ZrString& name, ZrRestoreDesc* description);
  virtual int ForceDisableReplication(const ZrString& name);
  virtual void Reserved40();
  // Copies the local database of `base` into a new replica database on
  // this connection's server, reporting its progress to `progress`, its
  // messages to `messages` and its states to `target` (each may be null).
  virtual int CreateReplica(ZrBase* base, ZrReplicatorDesc* description, const ZrParameterSet* parameters,
                            ZrActionCallback* progress, ZrExceptionCallback* messages,
                            ZrReplicatorTargetInterface* target);
  virtual int IsSecure();
  virtual int StartSecureCommunication(const ZrString& module, const ZrString& type,
                                       const ZrParameterSet* parameters);
  virtual int EndSecureCommunication();
  virtual int GetRegistration(unsigned short kind, const ZrString& name, uint32_t& id);
  virtual int LoadOperation(uint32_t operation, const ZrParameterSet* parameters);
  virtual int ChangeOpenMode(int16_t databaseId, unsigned short openMode);
  // The liveness test: non-negative while the connection is alive, -2506
  // when it is lost, another negative code on other failures. `detail`
  // may be null.
  virtual int IsAlive(void** detail);

 private:
  ZrBaseConnection(const ZrBaseConnection&) = delete;
  ZrBaseConnection& operator=(const ZrBaseConnection&) = delete;
};

// The factory for a protocol: "ZARN" from the module remote
// ("GetClientCommFactory"), any other from the module gateway
// ("GetGatewayClientFactory"). Null with the code in `result`; a module
// that cannot be loaded leaves an error detail named after its code in the
// thread's error details.
ZrConnectionFactory* ZrLoadConnectionFactory(const ZrString& protocol, int& result);

// The entry of a communication module.
using ZrConnectionFactoryEntry = ZrConnectionFactory* (*)(const ZrString& protocol);

#endif
