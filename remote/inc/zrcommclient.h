// ZrCommClient: the client side of one connection of a session to a
// database server. It connects the transport pipe, announces the protocol
// version and settles keep-alive, runs the native login when the server
// asks for it, opens and closes the session's database and changes its
// open mode, and receives what the server sends unasked through the event
// dispatcher and the asynchronous watcher.
#ifndef ZRCOMMCLIENT_H
#define ZRCOMMCLIENT_H

#include <cstdint>

#include "zrcommunication.h"

class ZrClientEventDispatcher;

// The keep-alive that a client asks for, in milliseconds.
struct ZrClientKeepAlive {
  int32_t timeout = 0;
  int32_t interval = 0;
  int32_t useOS = 0;
};
// From "servers"\server, "servers"\host and the top level of the process
// configuration, each only while the time-out is 0.
void ReadKeepAliveSettings(const ZrString& serverName, const char* host, ZrClientKeepAlive& settings);

// The process identity that tells a server its own connections apart;
// 0xFFFFFFFF outside server programs.
uint32_t ZrProcessIdentity();
int ZrIsOwnProcessIdentity(uint32_t value);
// The process-wide connection handle, drawn at random on first use; the
// server's reply can replace it. Connects of several threads share it.
int16_t ZrConnectionHandle();
void ZrSetConnectionHandle(int16_t handle);

class ZrCommClient : public ZrClientServerComm {
 public:
  explicit ZrCommClient(ZrBase* base);
  ~ZrCommClient() override;

  int FlushAllPipes() override;
  // -2503 on the client.
  int FindRegistration(uint32_t objRid, ZrComReg*& service) override;
  // Request 0x2001.
  int GetRegistration(uint16_t kind, const ZrString& name, uint32_t& number) override;
  uint16_t ServerVersion() override { return serverVersion_; }
  uint16_t SecondVersion() override { return secondVersion_; }
  int ReservedOperation() override { return 0; }

  int Connect(const ZrString& clientName, const ZrString& host, const ZrString& service, const ZrString& protocol,
              int32_t timeOut, uint16_t checkSums) override;
  int OpenDatabase(const ZrString& name, int16_t& databaseId, unsigned short openMode,
                   const ZrString& physicalName, uint32_t requestFlags, unsigned short runningMode,
                   const ZrString* dictionaryName, const ZrParameterSet* parameters) override;
  int CloseDatabase(int16_t databaseId) override;
  int ChangeOpenMode(int16_t databaseId, uint16_t mode);

  // The maintenance, configuration, properties and replica requests.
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
  int GetLFInfo(const ZrString& physicalName, unsigned short dictionary, ZrLockFileInfo& info) override;
  int RemoveLF(const ZrString& physicalName, unsigned short dictionary) override;
  unsigned short IsZARNFile(const ZrString& physicalName) override;
  int GetNumClients(int& count) override;
  int GetClientName(ZrString& name, ZrClientId& id, short index) override;
  int AdjustServerThreads(short change) override;
  int GetServerConfiguration(ZrConfig* config) override;
  int SetServerConfiguration(const ZrConfig* config) override;
  int DatabaseProperties(uint32_t request, char type, const ZrParameterSet* in, ZrParameterSet*& out) override;
  // Request 0x1070 with typed values: the operation (0x1071 echo, 0x1072
  // check index, 0x1073 check index service), the type and the input set.
  int DatabaseProperties(uint32_t request, char type, class ZrSet* in, class ZrSet*& out);
  int ForceNoRecovery(const ZrString& name) override;
  int RestoreBackup(const ZrString& name, ZrRestoreDesc* description) override;
  int ForceDisableReplication(const ZrString& name) override;
  // Copies the local database of `base` into a new replica database on the
  // server in chunks of transaction blocks, under external backup mode
  // (zrcommreplica.cpp).
  int CreateReplica(ZrBase* base, ZrReplicatorDesc* description, const ZrParameterSet* parameters,
                    ZrActionCallback* progress, ZrExceptionCallback* messages,
                    ZrReplicatorTargetInterface* target) override;
  // The secure channel (zrcommsecure.cpp).
  int IsSecureCommunicationStarted() override;
  int StartSecureCommunication(const ZrString& module, const ZrString& type,
                               const ZrParameterSet* parameters) override;
  int EndSecureCommunication() override;

  // The time-out the pipe got last (seconds; test door).
  int32_t AppliedTimeout() const { return appliedTimeout_; }

 private:
  int Login();
  // Frees the reply: the result rule of the requests, where a reply that
  // was `replied` with a negative code and too few values gives its code.
  int Finish(ZrZarnComJob*& codec, int step, bool replied);
  // One database-maintenance request for `name` with the session's
  // pending rate and encryption description.
  int Maintain(uint16_t op, const ZrString& name, const ZrParameterSet* parameters);
  // 0x1040 (with `info`) and 0x1041 for the database or dictionary `name`.
  int LockFileRequest(uint16_t op, const ZrString& name, unsigned short dictionary, ZrLockFileInfo* info);
  // One request without values whose reply carries its code only.
  int SendAndReceive(ZrZarnComJob*& codec);

  uint16_t serverVersion_ = 0;
  uint16_t secondVersion_ = 1;
  ZrClientEventDispatcher* dispatcher_;
  ZrClientAsynWatcher* watcher_ = nullptr;
  int32_t appliedTimeout_ = 0;
};

#endif
