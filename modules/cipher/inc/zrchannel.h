// The secure client and server channels of the encryption module: the XOR
// channel keyed with a shared channel key after an identification check,
// and the Blowfish channel keyed with a fresh 32-byte key per connection
// that the client fetches over verified TLS from the server's key service
// thread ("ZrSSLThread"), which hands out session identification and key
// pairs and keeps them for one server handshake (at most 60 seconds).
#ifndef ZRCHANNEL_H
#define ZRCHANNEL_H

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "zrcrits.h"
#include "zrencdesc.h"
#include "zrstring.h"
#include "zrthread.h"

class ZrParameterSet;
class ZrConfig;

// Error codes of the channels.
const int ZR_CHANNEL_NO_CIPHER = -2633;
const int ZR_CHANNEL_UNREACHABLE = -2636;  // key service not reachable or TLS failed
const int ZR_CHANNEL_EXCHANGE = -2637;     // session exchange failed
const int ZR_CHANNEL_NO_LISTEN = -2638;    // key service cannot listen
const int ZR_CHANNEL_NO_CONTEXT = -2639;   // no TLS context
const int ZR_CHANNEL_FILES = -2640;        // cipher list or certificate files
const int ZR_CHANNEL_XOR_REJECTED = -2641;
const int ZR_CHANNEL_NO_SERVICE = -1;      // no key service or no identification

const int32_t ZR_KEY_SERVICE_PORT = 6061;
const uint32_t ZR_SESSION_ID_LENGTH = 4;
const uint32_t ZR_SESSION_KEY_LENGTH = 32;
const int64_t ZR_SESSION_LIFETIME = 60;  // seconds

// The settings of one security section ("servers" / server / "securities" /
// the name "useSecurity" gives), defaults filled in, relative files made
// absolute against the configuration file's directory.
struct ZrChannelSettings {
  std::string security;  // the "useSecurity" name; empty without one
  int32_t port = ZR_KEY_SERVICE_PORT;
  std::string certificateFile;
  std::string privateKeyFile;
  std::string trustedCertificates;
  std::string identification;
  std::string channelKey;
};
ZrChannelSettings ZrReadChannelSettings(ZrConfig* config, const ZrString& server);

class ZrXorClientSecurity : public ZrClientSecurity {
 public:
  explicit ZrXorClientSecurity(const ZrParameterSet* parameters, int& err);
  int Release(ZrSecurity* security) override;
  int StartSecureSession(const ZrString& server, void* connection) override;
  int Handshake(const ZrString& server, ZrEncryptionKey& identification) override;
};

class ZrXorServerSecurity : public ZrServerSecurity {
 public:
  explicit ZrXorServerSecurity(const ZrParameterSet* parameters);
  int Release(ZrSecurity* security) override;
  int StartSecureSession(const ZrString& server, void* connection) override;
  int Handshake(const ZrEncryptionKey* identification) override;
};

class ZrSSLClientSecurity : public ZrClientSecurity {
 public:
  explicit ZrSSLClientSecurity(const ZrParameterSet* parameters, int& err);
  int Release(ZrSecurity* security) override;
  int StartSecureSession(const ZrString& server, void* connection) override;
  int Handshake(const ZrString& server, ZrEncryptionKey& identification) override;
  bool IsKeyedOverTls() const override { return keyed_; }

  uint16_t GetPort() const { return port_; }
  bool UsesCertificate() const { return useCertificate_; }

 private:
  uint16_t port_ = ZR_KEY_SERVICE_PORT;
  bool useCertificate_ = false;
  bool keyed_ = false;
};

class ZrSSLServerSecurity : public ZrServerSecurity {
 public:
  explicit ZrSSLServerSecurity(const ZrParameterSet* parameters);
  int Release(ZrSecurity* security) override;
  int StartSecureSession(const ZrString& server, void* connection) override;
  int Handshake(const ZrEncryptionKey* identification) override;
  bool IsKeyedOverTls() const override { return keyed_; }

 private:
  bool keyed_ = false;
};

struct ssl_ctx_st;

// The key service: one per process, made by the first SSL server security.
class ZrSSLThread : public ZrThread {
 public:
  explicit ZrSSLThread(uint16_t port);
  // Stops listening and waits for the thread (only threads made apart from
  // the process's own are ever deleted).
  ~ZrSSLThread() override;
  // Stops listening, cuts the connection being served and waits for the
  // thread; the table still answers. The process's service stops so at
  // exit, before OpenSSL's own exit cleanup.
  void Stop();

  void* Work(void* argument) override;
  void Init(void* argument) override;
  void Cleanup(void* argument) override;
  virtual int HandleClient(const char* host, int socket);
  // A fresh identification and key pair, entered in the table.
  virtual int NewSession(ZrEncryptionKey& identification, ZrEncryptionKey& key);
  // The status when not 0, else the key of the identification (-2026
  // when absent or expired).
  virtual int GetSessionKey(const ZrEncryptionKey& identification, ZrEncryptionKey& key);
  virtual int RemoveSession(const ZrEncryptionKey& identification);

  // The TLS context over the files: -2639 or -2640.
  int SetUpContext(const std::string& certificateFile, const std::string& privateKeyFile);
  int GetStatus() const { return status_; }
  // Seconds; a test replaces the clock of the expiry.
  using Clock = int64_t (*)();
  void SetClock(Clock clock) { clock_ = clock; }

  // The process's key service (null before the first SSL server security).
  static ZrSSLThread* Process();
  // Makes the process's key service for `port` once set up; null on failure.
  static ZrSSLThread* EnsureProcess(uint16_t port, const std::string& certificateFile,
                                    const std::string& privateKeyFile);

 private:
  void Purge(int64_t now);  // under the lock
  // A listening socket on the port; -1 when it cannot be had.
  int OpenListener();

  uint16_t port_;
  ssl_ctx_st* context_ = nullptr;
  std::atomic<int> status_{0};
  std::atomic<bool> stop_{false};
  std::atomic<int> listener_{-1};
  std::atomic<int> first_{-1};  // opened before the thread starts
  std::mutex servingLock_;      // held while serving_ is set, cut or cleared
  int serving_ = -1;            // the connection being served
  ZrSessionInfoHashTable sessions_;
  std::map<uint32_t, int64_t> made_;  // identification -> time made
  ZrMTObj lock_;
  Clock clock_;
};

extern "C" {
ZrClientSecurity* ClientSecurityFactory(const ZrString& kind, const ZrParameterSet* parameters, int& err);
ZrServerSecurity* ServerSecurityFactory(const ZrString& kind, const ZrParameterSet* parameters, int& err);
}

#endif
