// The server administration client: an administration program connects a
// private base to a database server and, through the implementation that
// the communication library's connection factory makes for it, shuts the
// server down, lists and kills its processes, sets its verbose mode and
// thread count, sends debug commands, reads its system time, runs the echo
// test and exchanges its configuration. A base that is not remote gets the
// local implementation, which answers every server call with -2998.
#ifndef ZRSADMCL_H
#define ZRSADMCL_H

#include <cstdint>

#include "zrbase.h"
#include "zrdate.h"
#include "zrerrcodes.h"
#include "zrprocinfo.h"
#include "zrstring.h"

class ZrConfig;
class ZrDatabaseShell;

class _ZrServerAdminClient {
 public:
  _ZrServerAdminClient() = default;
  _ZrServerAdminClient(const _ZrServerAdminClient&) = delete;
  _ZrServerAdminClient& operator=(const _ZrServerAdminClient&) = delete;
  virtual ~_ZrServerAdminClient();
  virtual int ShutDown(int mode) = 0;
  virtual int ListAllProcesses(ZrProcessInfoList& list) = 0;
  virtual int ListProcess(unsigned long processId, ZrProcessInfoItem& item) = 0;
  virtual int KillProcess(unsigned long processId) = 0;
  virtual int SetVerbose(int mode) = 0;
  virtual int ChangeThreadCount(unsigned long count, int change) = 0;
  virtual int Debug(ZrString command) = 0;
  // Deletes this implementation.
  virtual int Release(void* self) = 0;
  virtual int GetSystemTime(ZrDateTime& now) = 0;
  // Sends "Test" `count` times with strings of `size` characters "T" (at
  // most 32500): seconds per call and bytes per millisecond (both ways).
  // -2998 without a database shell, -2504 when the string came back
  // changed, else the first non-zero answer or 0.
  virtual int TestServer(unsigned long size, unsigned long count, double& secondsPerCall,
                         unsigned long& throughput);

  // The longest test string.
  static constexpr unsigned long kMaxTestSize = 32500;

 protected:
  ZrDatabaseShell* shell_ = nullptr;
};

// The implementation of a base that is not remote.
class _ZrLocalServerAdminClient : public _ZrServerAdminClient {
 public:
  explicit _ZrLocalServerAdminClient(ZrBase* base);
  ~_ZrLocalServerAdminClient() override;
  int ShutDown(int) override { return ERR_ZR_ILLEGAL_CALL; }
  int ListAllProcesses(ZrProcessInfoList&) override { return ERR_ZR_ILLEGAL_CALL; }
  int ListProcess(unsigned long, ZrProcessInfoItem&) override { return ERR_ZR_ILLEGAL_CALL; }
  int KillProcess(unsigned long) override { return ERR_ZR_ILLEGAL_CALL; }
  int SetVerbose(int) override { return ERR_ZR_ILLEGAL_CALL; }
  int ChangeThreadCount(unsigned long, int) override { return ERR_ZR_ILLEGAL_CALL; }
  int Debug(ZrString) override { return ERR_ZR_ILLEGAL_CALL; }
  int Release(void* self) override;
  int GetSystemTime(ZrDateTime&) override { return ERR_ZR_ILLEGAL_CALL; }
  int TestServer(unsigned long, unsigned long, double&, unsigned long&) override { return ERR_ZR_ILLEGAL_CALL; }
};

class ZrServerAdminClient {
 public:
  ZrServerAdminClient();
  ZrServerAdminClient(const ZrServerAdminClient&) = delete;
  ZrServerAdminClient& operator=(const ZrServerAdminClient&) = delete;
  // Releases the implementation, then the base goes.
  ~ZrServerAdminClient();

  // Connects the base to "server:_service" (the service "zarn", or the
  // configuration key "service" of the server's section under "servers",
  // else of the top level, when none is given); the protocol is not used.
  int Connect(const ZrString& server, const ZrString& service, const ZrString& protocol);
  int Connect(const ZrString& server);
  int Disconnect();

  // -2010 before Connect; the implementation's answer otherwise.
  int ShutDown(int mode);
  int ListAllProcesses(ZrProcessInfoList& list);
  int ListProcess(unsigned long processId, ZrProcessInfoItem& item);
  int KillProcess(unsigned long processId);
  int SetVerbose(int mode);
  int ChangeThreadCount(unsigned long count, int change);
  int Debug(const ZrString& command);
  int GetSystemTime(ZrDateTime& now);
  int TestServer(unsigned long size, unsigned long count, double& secondsPerCall, unsigned long& throughput);
  // -2010 before Connect and for a base that is not remote.
  int SetServerConfiguration(const ZrConfig& configuration);
  int GetServerConfiguration(ZrConfig& configuration);

  ZrBase& GetBase() { return base_; }
  _ZrServerAdminClient* GetImplementation() const { return implementation_; }

 private:
  void ReleaseImplementation();

  ZrBase base_;
  _ZrServerAdminClient* implementation_ = nullptr;
};

#endif
