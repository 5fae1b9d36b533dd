// The secure channels behind "ClientSecurityFactory" and
// "ServerSecurityFactory". COMM-XOR checks a shared identification text and
// keys the XOR cipher with a shared channel key (an obfuscation only).
// COMM-SSL-BF keys Blowfish with 32 random bytes per connection: the client
// fetches a session identification and key from the server's key service
// over TLS 1.2 or later (OpenSSL's default suites, never anonymous ones),
// verifying the service's chain and host name, and sends only the
// identification to the database server, whose handshake takes the key out
// of the service's table; its connect and each read and write wait no longer
// than the time limit of the connection it serves. No key byte is ever
// printed or traced.
#include "zrchannel.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <mutex>
#include <new>
#include <thread>

#include "zrbase.h"
#include "zrcipher.h"
#include "zrconfig.h"
#include "zrerrcodes.h"
#include "zrevent.h"
#include "zrparset.h"

namespace {

// Makes the two ends of a keyed channel: a factory builds a client or server security, its
// constructor makes the cipher, and Handshake on either side reads the settings and keys that
// cipher. For the SSL kind, the first server security starts one ZrSSLThread, which hands out
// sessions over TLS and stores them in sessions_ and made_. The server's Handshake reads the same
// tables from another thread, so both are touched under lock_. The client must finish its
// Handshake first, since the identification it yields is what the server side looks up.
const char* const kXorKind = "COMM-XOR";
const char* const kSslKind = "COMM-SSL-BF";
// Bounds the loop in HandleClient that draws a new session again when NewSession fails, for
// instance on an identification already taken.
const int kSessionTries = 100;
const int kRequestLimit = 1024;

// Built-in values of the settings "identification" (63 characters) and
// "channelKey" (127 letters); a deployment configures its own.
const char* const kDefaultIdentification = "Korvex.Secure.Channel.Identification.2026.ZR95cipher.COMMXOR.v1";
const char* const kDefaultChannelKey =
    "qhTzWbnEuKpVyRcMaLdXgSfJoBiNwHkQeUmYtCvZlAsPrGxDjFIOEzqLnWkBtRhVcMyGaSuXpDfJeNiKoQwTbZlHmCvYgFrAsUdPjXkLqEnWzBhTyRuMaGcVoIpNsTx";

// Wall clock, so it can be set back while sessions are stored; Purge allows for that.
int64_t SystemSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

// Null without a root object; ZrReadChannelSettings then goes on with its built-in values.
ZrConfig* ProcessConfig() {
  ZrRoot* root = ZrBase::ZARN();
  return root != nullptr ? root->GetConfig() : nullptr;
}

std::string Text(const ZrString& value) { return std::string(value.StrGet(), value.Len()); }

std::string CurrentDirectory() {
  char buffer[4096];
  return getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string(".");
}

// The current directory when the module was loaded.
const std::string startDirectory = CurrentDirectory();

// A relative file name against the configuration file's directory, else
// against the directory current when the module was loaded.
std::string Absolute(const std::string& name, ZrConfig* config) {
  if (name.empty() || name[0] == '/') return name;
  std::string base = startDirectory;
  // Only an absolute configuration file name replaces the start directory. With
  // "/etc/kv/main.cfg", the name "./ssl.pem" loses its "./" and becomes "/etc/kv/ssl.pem"; a later
  // chdir changes neither base.
  if (config != nullptr) {
    const std::string file = Text(config->GetFileName());
    const size_t slash = file.rfind('/');
    if (!file.empty() && file[0] == '/' && slash != std::string::npos) base = file.substr(0, slash);
  }
  std::string relative = name;
  if (relative.compare(0, 2, "./") == 0) relative = relative.substr(2);
  return base + "/" + relative;
}

// A string parameter; empty when absent.
std::string Parameter(const ZrParameterSet* parameters, const char* name) {
  if (parameters == nullptr) return {};
  const ZrString* value = nullptr;
  if (const_cast<ZrParameterSet*>(parameters)->Find(ZrString(name), value) != 0 || value == nullptr) return {};
  return Text(*value);
}

// The channel's cipher: this module's own for the empty module name, else
// the named module's through the kernel.
int MakeCipher(ZrSecurity& security, ZrEncryption*& slot, const ZrParameterSet* parameters,
               const char* defaultType) {
  const std::string module = Parameter(parameters, "module");
  std::string type = Parameter(parameters, "type");
  // A security section's own "type" names the channel kind ("COMM-..."),
  // not a cipher: the channel's default cipher then stands.
  if (type.empty() || type.compare(0, 5, "COMM-") == 0) type = defaultType;
  // A named module goes through the kernel's CreateEncryption, and `slot` is not touched here.
  if (!module.empty()) return security.CreateEncryption(ZrString(module.c_str()), ZrString(type.c_str()), parameters);
  int err = 0;
  ZrEncryption* made = EncryptionFactory(ZrString(type.c_str()), parameters, err);
  if (made != nullptr) {
    // The old cipher is released only once the new one exists, so a failed factory call leaves the
    // slot as it was.
    if (slot != nullptr) slot->Release(nullptr);
    slot = made;
  }
  return err;
}

int SetKeyBytes(ZrSecurity& security, const void* data, size_t length) {
  return security.SetKey(const_cast<void*>(data), static_cast<unsigned long>(length));
}

// The key service context: TLS 1.2 or later, default suites, no anonymous
// ones, session cache 128.
SSL_CTX* NewContext(bool server) {
  SSL_CTX* context = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
  if (context == nullptr) return nullptr;
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  return context;
}

// The order matters: the last call compares the private key with the certificate already loaded,
// so both must be in the context. Both names may point to the same PEM file, as they do by
// default.
int LoadPair(SSL_CTX* context, const std::string& certificate, const std::string& key) {
  if (SSL_CTX_use_certificate_file(context, certificate.c_str(), SSL_FILETYPE_PEM) != 1) return ZR_CHANNEL_FILES;
  if (SSL_CTX_use_PrivateKey_file(context, key.c_str(), SSL_FILETYPE_PEM) != 1) return ZR_CHANNEL_FILES;
  if (SSL_CTX_check_private_key(context) != 1) return ZR_CHANNEL_FILES;
  return 0;
}

// The nearest current lists of the suites the channel was built for.
int SetSuites(SSL_CTX* context) {
  // This list governs TLS 1.2 only; OpenSSL keeps the TLS 1.3 suites in a separate setting, which
  // stays at its default.
  return SSL_CTX_set_cipher_list(context, "DEFAULT:!aNULL:!eNULL") == 1 ? 0 : ZR_CHANNEL_FILES;
}

// A connect that waits at most `seconds` (-1: as long as the system does).
bool ConnectWithin(int fd, const sockaddr* address, socklen_t length, int32_t seconds) {
  if (seconds < 0) return connect(fd, address, length) == 0;
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  bool connected = connect(fd, address, length) == 0;
  if (!connected && errno == EINPROGRESS) {
    pollfd entry = {fd, POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof error;
    const int milliseconds = static_cast<int>(std::min<int64_t>(int64_t{seconds} * 1000, INT_MAX));
    int ready = 0;
    while ((ready = poll(&entry, 1, milliseconds)) < 0 && errno == EINTR) {
    }
    connected = ready == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
  }
  return connected && fcntl(fd, F_SETFL, flags) == 0;
}

// Every later read and write of `fd` waits at most `seconds` (-1: no limit).
bool LimitTransfers(int fd, int32_t seconds) {
  if (seconds < 0) return true;
  const timeval limit = {seconds, 0};
  return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0 &&
         setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0;
}

int Connect(const std::string& host, uint16_t port, int32_t seconds) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* at = found; at != nullptr; at = at->ai_next) {
    fd = socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
    if (fd < 0) continue;
    if (ConnectWithin(fd, at->ai_addr, at->ai_addrlen, seconds) && LimitTransfers(fd, seconds)) break;
    close(fd);
    fd = -1;
  }
  freeaddrinfo(found);
  return fd;
}

// The key of made_: the first four bytes of an identification, copied without any byte order
// change so that Purge can turn the word back into the same bytes. The identification must hold at
// least four bytes.
uint32_t IdWord(const ZrEncryptionKey& id) {
  uint32_t word = 0;
  std::memcpy(&word, id.GetBuffer(), sizeof word);
  return word;
}

// "ZrSSLThread::Init " and the like with the thread, for debug family
// 0x800000.
void TraceThread(const char* text, const void* thread) {
  const uint32_t family = 0x800000;
  smp_debug* debugger = GetDebugger();
  // Leaves before an event is built when there is no debugger or the family is off.
  if (debugger == nullptr || (static_cast<uint32_t>(debugger->flags) & family) == 0) return;
  ZrDebugEvent event(family);
  event << text << const_cast<void*>(thread) << endl;
  if (ZrEventMessageDispatcher* dispatcher = ZrEventMessageDispatcher::GetDispatcher()) dispatcher->Dispatch(&event);
}

std::mutex processLock;
ZrSSLThread* processThread = nullptr;
pid_t processOwner = 0;  // the process that started processThread

// The process's key service ends at exit, before OpenSSL's own exit
// cleanup frees what its handshakes use and while the statics it reaches
// still stand. (A child forked from the process has no such thread.)
void StopProcessServiceAtExit() {
  ZrSSLThread* service = nullptr;
  {
    std::lock_guard<std::mutex> hold(processLock);
    if (getpid() == processOwner) service = processThread;
  }
  if (service != nullptr) service->Stop();
}

}  // namespace

// ---- Settings

ZrChannelSettings ZrReadChannelSettings(ZrConfig* config, const ZrString& server) {
  // The built-in values come first and configured ones replace them, so a missing configuration,
  // server or security section still gives usable settings.
  ZrChannelSettings settings;
  settings.identification = kDefaultIdentification;
  settings.channelKey = kDefaultChannelKey;
  if (config != nullptr) {
    ZrString path[6];
    path[0] = "servers";
    path[1] = server;
    path[2] = "";
    ZrString security;
    if (config->Get(ZrString("useSecurity"), security, path) == 0) settings.security = Text(security);
    if (!settings.security.empty()) {
      // Overwrites the empty element that ended the path, which now runs servers, server name,
      // securities, security name, and ends with an empty element again.
      path[2] = "securities";
      path[3] = security;
      path[4] = "";
      int32_t port = 0;
      // A configured port of 0 counts as absent and keeps the default.
      if (config->Get(ZrString("port"), port, path) == 0 && port != 0) settings.port = port;
      struct {
        const char* key;
        std::string* target;
      } texts[] = {{"certificateFile", &settings.certificateFile}, {"privateKeyFile", &settings.privateKeyFile},
                   {"trustedCertificates", &settings.trustedCertificates},
                   {"identification", &settings.identification}, {"channelKey", &settings.channelKey}};
      for (auto& text : texts) {
        ZrString value;
        // An empty value counts as absent too, so it cannot blank out the built-in identification
        // or channel key.
        if (config->Get(ZrString(text.key), value, path) == 0 && !value.IsEmpty()) *text.target = Text(value);
      }
    }
  }
  for (std::string* file : {&settings.certificateFile, &settings.privateKeyFile, &settings.trustedCertificates}) {
    if (file->empty()) *file = "./ssl.pem";
    *file = Absolute(*file, config);
  }
  return settings;
}

// ---- XOR channel

ZrXorClientSecurity::ZrXorClientSecurity(const ZrParameterSet* parameters, int& err) {
  err = MakeCipher(*this, encryption_, parameters, "XOR");
}

// The object deletes itself, so it must come from new, as in the factories, and must not be used
// afterwards.
int ZrXorClientSecurity::Release(ZrSecurity*) {
  delete this;
  return 0;
}

int ZrXorClientSecurity::StartSecureSession(const ZrString&, void*) { return ERR_ZR_NOT_IMPLEMENTED; }

int ZrXorClientSecurity::Handshake(const ZrString& server, ZrEncryptionKey& identification) {
  // The client reads the section of the server it connects to, while the server side reads that of
  // "zrserver". Identification and channel key must agree between the two, or the server rejects
  // the handshake or the ciphers get different keys.
  const ZrChannelSettings settings = ZrReadChannelSettings(ProcessConfig(), server);
  const int result = identification.Set(settings.identification.data(),
                                        static_cast<uint32_t>(settings.identification.size()));
  if (result != 0) return result;
  return SetKeyBytes(*this, settings.channelKey.data(), settings.channelKey.size());
}

ZrXorServerSecurity::ZrXorServerSecurity(const ZrParameterSet* parameters) {
  flags_ |= 2;
  MakeCipher(*this, encryption_, parameters, "XOR");
}

int ZrXorServerSecurity::Release(ZrSecurity*) {
  delete this;
  return 0;
}

int ZrXorServerSecurity::StartSecureSession(const ZrString&, void*) { return ERR_ZR_NOT_IMPLEMENTED; }

int ZrXorServerSecurity::Handshake(const ZrEncryptionKey* identification) {
  const ZrChannelSettings settings = ZrReadChannelSettings(ProcessConfig(), ZrString("zrserver"));
  const std::string& expected = settings.identification;
  // The length is compared first because CRYPTO_memcmp reads expected.size() bytes from both
  // sides. Its running time does not depend on where the bytes differ.
  if (identification == nullptr || identification->GetLength() != expected.size() ||
      CRYPTO_memcmp(identification->GetBuffer(), expected.data(), expected.size()) != 0)
    return ZR_CHANNEL_XOR_REJECTED;
  return SetKeyBytes(*this, settings.channelKey.data(), settings.channelKey.size());
}

// ---- SSL client

ZrSSLClientSecurity::ZrSSLClientSecurity(const ZrParameterSet* parameters, int& err) {
  if (parameters != nullptr) {
    int32_t port = 0;
    // The client's port comes from the parameters and not from the channel settings, whose port
    // the server side uses; without the parameter port_ keeps its initial value.
    if (const_cast<ZrParameterSet*>(parameters)->Find(ZrString("port"), port) == 0)
      port_ = static_cast<uint16_t>(port);
  }
  // Only the exact text "true" counts. Otherwise Handshake does not load the client's own pair,
  // and missing files for it do no harm.
  useCertificate_ = Parameter(parameters, "certificate") == "true";
  err = MakeCipher(*this, encryption_, parameters, "BF");
}

int ZrSSLClientSecurity::Release(ZrSecurity*) {
  delete this;
  return 0;
}

int ZrSSLClientSecurity::StartSecureSession(const ZrString&, void*) { return ERR_ZR_NOT_IMPLEMENTED; }

int ZrSSLClientSecurity::Handshake(const ZrString& server, ZrEncryptionKey& identification) {
  keyed_ = false;
  const std::string host = Text(server);
  const ZrChannelSettings settings = ZrReadChannelSettings(ProcessConfig(), server);
  SSL_CTX* context = NewContext(false);
  if (context == nullptr) return ZR_CHANNEL_NO_CONTEXT;
  int result = 0;
  if (useCertificate_) result = LoadPair(context, settings.certificateFile, settings.privateKeyFile);
  if (result == 0) result = SetSuites(context);
  if (result == 0) {
    // The service's chain against the configured trusted certificates, or
    // the system's store when that file is absent.
    if (access(settings.trustedCertificates.c_str(), R_OK) == 0) {
      if (SSL_CTX_load_verify_locations(context, settings.trustedCertificates.c_str(), nullptr) != 1)
        result = ZR_CHANNEL_FILES;
    } else if (SSL_CTX_set_default_verify_paths(context) != 1) {
      result = ZR_CHANNEL_FILES;
    }
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  }
  if (result != 0) {
    SSL_CTX_free(context);
    return result;
  }
  const int fd = Connect(host, port_, timeLimit_);
  if (fd < 0) {
    SSL_CTX_free(context);
    return ZR_CHANNEL_UNREACHABLE;
  }
  SSL* ssl = SSL_new(context);
  bool ok = ssl != nullptr && SSL_set_fd(ssl, fd) == 1;
  if (ok) {
    X509_VERIFY_PARAM* verify = SSL_get0_param(ssl);
    in6_addr address6;
    in_addr address4;
    if (inet_pton(AF_INET, host.c_str(), &address4) == 1 || inet_pton(AF_INET6, host.c_str(), &address6) == 1)
      ok = X509_VERIFY_PARAM_set1_ip_asc(verify, host.c_str()) == 1;
    else
      ok = SSL_set1_host(ssl, host.c_str()) == 1 && SSL_set_tlsext_host_name(ssl, host.c_str()) == 1;
  }
  if (ok) {
    SSL_set_connect_state(ssl);
    ok = SSL_do_handshake(ssl) == 1 && SSL_get_verify_result(ssl) == X509_V_OK;
  }
  result = ok ? 0 : ZR_CHANNEL_UNREACHABLE;
  unsigned char id[kRequestLimit];
  unsigned char key[kRequestLimit];
  int keyLength = 0;
  if (result == 0) {
    int idLength = 0;
    if (SSL_write(ssl, "ID", 3) != 3 || (idLength = SSL_read(ssl, id, sizeof id)) != int(ZR_SESSION_ID_LENGTH) ||
        SSL_write(ssl, "KEY", 4) != 4 || (keyLength = SSL_read(ssl, key, sizeof key)) != int(ZR_SESSION_KEY_LENGTH))
      result = ZR_CHANNEL_EXCHANGE;
    if (result == 0) result = identification.Set(id, ZR_SESSION_ID_LENGTH);
    if (result == 0) result = SetKeyBytes(*this, key, ZR_SESSION_KEY_LENGTH);
    if (result == 0) keyed_ = true;
    SSL_shutdown(ssl);
  }
  OPENSSL_cleanse(key, sizeof key);
  SSL_free(ssl);
  SSL_CTX_free(context);
  close(fd);
  ERR_clear_error();
  return result;
}

// ---- SSL server

ZrSSLServerSecurity::ZrSSLServerSecurity(const ZrParameterSet* parameters) {
  flags_ |= 2;
  const ZrChannelSettings settings = ZrReadChannelSettings(ProcessConfig(), ZrString("zrserver"));
  MakeCipher(*this, encryption_, parameters, "BF");
  // Only the first server security starts the service. Later ones get the running thread, and
  // their port and file names are then ignored.
  ZrSSLThread::EnsureProcess(static_cast<uint16_t>(settings.port), settings.certificateFile,
                             settings.privateKeyFile);
}

int ZrSSLServerSecurity::Release(ZrSecurity*) {
  delete this;
  return 0;
}

int ZrSSLServerSecurity::StartSecureSession(const ZrString&, void*) { return ERR_ZR_NOT_IMPLEMENTED; }

int ZrSSLServerSecurity::Handshake(const ZrEncryptionKey* identification) {
  keyed_ = false;
  ZrSSLThread* service = ZrSSLThread::Process();
  if (identification == nullptr || identification->GetLength() == 0 || service == nullptr)
    return ZR_CHANNEL_NO_SERVICE;
  ZrEncryptionKey key;
  int result = service->GetSessionKey(*identification, key);
  if (result != 0) return result;
  // The key belongs to the one handshake that takes the entry out: another
  // connection presenting the same identification at the same time finds
  // it gone and is refused, rather than keyed alike.
  result = service->RemoveSession(*identification);
  if (result == 0) result = SetKeyBytes(*this, key.GetBuffer(), key.GetLength());
  if (result == 0) keyed_ = true;
  return result;
}

// ---- Key service

ZrSSLThread::ZrSSLThread(uint16_t port)
    : ZrThread("ZrSSLThread", "TLS key service", 0), port_(port), clock_(SystemSeconds) {}

ZrSSLThread::~ZrSSLThread() {
  Stop();
  const int unused = first_.exchange(-1);
  if (unused >= 0) close(unused);
  if (context_ != nullptr) SSL_CTX_free(context_);
}

void ZrSSLThread::Stop() {
  stop_ = true;
  const int fd = listener_.exchange(-1);
  if (fd >= 0) shutdown(fd, SHUT_RDWR);
  {
    std::lock_guard<std::mutex> hold(servingLock_);
    // Its reads end; its writes (a TLS alert) still go to the peer rather
    // than raise SIGPIPE.
    if (serving_ >= 0) shutdown(serving_, SHUT_RD);
  }
  WaitForEnd();
  if (fd >= 0) close(fd);
}

ZrSSLThread* ZrSSLThread::Process() {
  std::lock_guard<std::mutex> hold(processLock);
  return processThread;
}

ZrSSLThread* ZrSSLThread::EnsureProcess(uint16_t port, const std::string& certificateFile,
                                        const std::string& privateKeyFile) {
  std::lock_guard<std::mutex> hold(processLock);
  if (processThread != nullptr) return processThread;
  auto* made = new (std::nothrow) ZrSSLThread(port);
  if (made == nullptr) return nullptr;
  // The first listening socket is opened here, so that a client told of
  // the channel right after this finds the service accepting.
  if (made->SetUpContext(certificateFile, privateKeyFile) == 0) made->first_ = made->OpenListener();
  if (made->context_ == nullptr || made->Start(nullptr) != 0) {
    delete made;  // a later server security tries again
    return nullptr;
  }
  processThread = made;
  // Registered after OpenSSL's initialisation (the context's), so that it
  // runs before OpenSSL's exit cleanup.
  static bool stopsAtExit = false;
  if (!stopsAtExit && OPENSSL_init_ssl(0, nullptr) == 1) stopsAtExit = std::atexit(StopProcessServiceAtExit) == 0;
  processOwner = getpid();
  return made;
}

// Builds the new context completely before replacing context_, so a failure leaves the previous
// one in place.
int ZrSSLThread::SetUpContext(const std::string& certificateFile, const std::string& privateKeyFile) {
  SSL_CTX* context = NewContext(true);
  if (context == nullptr) return ZR_CHANNEL_NO_CONTEXT;
  SSL_CTX_set_options(context, SSL_OP_CIPHER_SERVER_PREFERENCE);
  SSL_CTX_sess_set_cache_size(context, 128);
  int result = SetSuites(context);
  if (result == 0) result = LoadPair(context, certificateFile, privateKeyFile);
  if (result != 0) {
    std::cout << "SSLERROR: Can not find certificate file!";
    SSL_CTX_free(context);
  } else {
    if (context_ != nullptr) SSL_CTX_free(context_);
    context_ = context;
  }
  std::cout << std::endl;
  ERR_clear_error();
  return result;
}

int ZrSSLThread::OpenListener() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  // Lets a restarted service bind while connections of the previous run are still in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port_);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd, 16) == 0) return fd;
  close(fd);
  return -1;
}

void ZrSSLThread::Init(void*) { TraceThread("ZrSSLThread::Init ", this); }

// The thread's own OpenSSL state goes here, before its end is signalled,
// rather than in its exit handlers after that: those could run as OpenSSL's
// exit cleanup does (a race on its freed locks), or after it, when they no
// longer run and the state is lost.
void ZrSSLThread::Cleanup(void*) {
  OPENSSL_thread_stop();
  TraceThread("ZrSSLThread::Cleanup ", this);
}

void* ZrSSLThread::Work(void*) {
  while (!stop_) {
    int fd = first_.exchange(-1);
    if (fd < 0) fd = OpenListener();
    if (fd < 0) {
      status_ = ZR_CHANNEL_NO_LISTEN;
      // Another try each second rather than at once.
      for (int step = 0; step < 10 && !stop_; ++step) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    status_ = 0;
    listener_ = fd;
    if (stop_) {
      if (listener_.exchange(-1) == fd) close(fd);
      break;
    }
    for (;;) {
      sockaddr_storage peer{};
      socklen_t peerLength = sizeof peer;
      const int client = accept4(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
      if (client < 0) {
        if (errno == EINTR && !stop_) continue;
        break;
      }
      char host[NI_MAXHOST] = "";
      getnameinfo(reinterpret_cast<sockaddr*>(&peer), peerLength, host, sizeof host, nullptr, 0, NI_NUMERICHOST);
      // Stop cuts the connection while it is served; once stopping has
      // begun, none is served.
      bool serve = false;
      {
        std::lock_guard<std::mutex> hold(servingLock_);
        serving_ = client;
        serve = !stop_;
      }
      if (serve) HandleClient(host, client);
      {
        std::lock_guard<std::mutex> hold(servingLock_);
        serving_ = -1;
      }
      shutdown(client, SHUT_RDWR);
      close(client);
    }
    if (listener_.exchange(-1) == fd) {
      shutdown(fd, SHUT_RDWR);
      close(fd);
    }
    status_ = 0;
  }
  return nullptr;
}

namespace {

// The verbose level of the process's main server, -1 when the process runs
// none. The server library exports the entry; this module does not link it.
int MainServerVerbose() {
  using Level = int (*)();
  // Looked up once, on the first call. Without the symbol the result is -1, which keeps the traces
  // testing for more than 1 quiet.
  static const Level level = reinterpret_cast<Level>(dlsym(RTLD_DEFAULT, "ZrMainServerVerboseLevel"));
  return level != nullptr ? level() : -1;
}

}  // namespace

// Serves one session: TLS handshake, first request, identification, second request, key. It
// returns 0 whatever happens, and the socket stays the caller's to close.
int ZrSSLThread::HandleClient(const char*, int socket) {
  SSL* ssl = SSL_new(context_);
  if (ssl == nullptr) return 0;
  // A client that stalls cannot hold the service for long.
  timeval wait{10, 0};
  // The limit of 10 seconds holds for each receive or send, not for the whole exchange. It matters
  // because other clients wait while this one is served.
  setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  if (SSL_set_fd(ssl, socket) == 1) {
    SSL_set_accept_state(ssl);
    if (SSL_do_handshake(ssl) == 1) {
      if (MainServerVerbose() > 1) {
        char description[128] = "";
        SSL_CIPHER_description(SSL_get_current_cipher(ssl), description, sizeof description);
        std::cout << "SSLSECURITY CIPHER:\n" << description << std::endl;
      }
      unsigned char request[kRequestLimit];
      if (SSL_read(ssl, request, sizeof request) > 0) {
        ZrEncryptionKey id, key;
        int made = -1;
        for (int attempt = 0; attempt < kSessionTries && made != 0; ++attempt) made = NewSession(id, key);
        // The key is sent only after the client has answered the identification with a second
        // request, which matches the order in the client's Handshake.
        if (made == 0 && SSL_write(ssl, id.GetBuffer(), static_cast<int>(id.GetLength())) > 0 &&
            SSL_read(ssl, request, sizeof request) > 0)
          SSL_write(ssl, key.GetBuffer(), static_cast<int>(key.GetLength()));
      }
      SSL_shutdown(ssl);
    } else if (MainServerVerbose() > 1) {
      // Each call takes the oldest entry off the queue, so up to three causes are printed in the
      // order they arose.
      for (int line = 0; line < 3; ++line) {
        char text[256] = "";
        ERR_error_string_n(ERR_get_error(), text, sizeof text);
        std::cout << "SSLERROR: \n" << text << std::endl;
      }
    }
  }
  SSL_free(ssl);
  ERR_clear_error();
  return 0;
}

// Draws identification and key in one piece of random bytes and stores them together. On success
// both arguments hold the new session; a nonzero result means nothing was stored and the caller
// may try again.
int ZrSSLThread::NewSession(ZrEncryptionKey& identification, ZrEncryptionKey& key) {
  unsigned char bytes[ZR_SESSION_ID_LENGTH + ZR_SESSION_KEY_LENGTH];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return ZR_CHANNEL_EXCHANGE;
  int result = identification.Set(bytes, ZR_SESSION_ID_LENGTH);
  if (result == 0) result = key.Set(bytes + ZR_SESSION_ID_LENGTH, ZR_SESSION_KEY_LENGTH);
  OPENSSL_cleanse(bytes, sizeof bytes);
  if (result != 0) return result;
  lock_.BeginCriticalSection();
  const int64_t now = clock_();
  // Expired entries go first, so that their identifications do not count as taken.
  Purge(now);
  ZrEncryptionKey present;
  if (sessions_.GetValue(&identification, &present) == 0) {
    result = -1;  // taken: another try
  } else {
    result = sessions_.Insert(&identification, &key);
    // Recorded only after the insert succeeded, which keeps made_ and sessions_ holding the same
    // sessions.
    if (result == 0) made_[IdWord(identification)] = now;
  }
  lock_.EndCriticalSection();
  return result;
}

// Fails with the service's status while it is not listening. Purging before the lookup means an
// expired session is not found, even if no new one has been made since it ran out.
int ZrSSLThread::GetSessionKey(const ZrEncryptionKey& identification, ZrEncryptionKey& key) {
  const int status = status_;
  if (status != 0) return status;
  if (identification.GetLength() != ZR_SESSION_ID_LENGTH) return ERR_ZR_INDEX_VALUE_NOT_FOUND;
  lock_.BeginCriticalSection();
  Purge(clock_());
  const int result = sessions_.GetValue(&identification, &key);
  lock_.EndCriticalSection();
  return result;
}

int ZrSSLThread::RemoveSession(const ZrEncryptionKey& identification) {
  // The length is checked before IdWord reads the bytes.
  if (identification.GetLength() != ZR_SESSION_ID_LENGTH) return ERR_ZR_INDEX_VALUE_NOT_FOUND;
  lock_.BeginCriticalSection();
  made_.erase(IdWord(identification));
  const int result = sessions_.Delete(&identification);
  lock_.EndCriticalSection();
  return result;
}

// The caller must hold lock_. An entry stays while its age is at least 0 and below
// ZR_SESSION_LIFETIME. One made at 1000 is dropped at 1000 plus the lifetime, and also at 999,
// when the clock was set back and its age can no longer be told.
void ZrSSLThread::Purge(int64_t now) {
  for (auto at = made_.begin(); at != made_.end();) {
    if (now - at->second < ZR_SESSION_LIFETIME && now >= at->second) {
      ++at;
      continue;
    }
    // Rebuilds the identification from the word that IdWord stored, so the entry must be removed
    // from sessions_ before its key is erased.
    ZrEncryptionKey id(&at->first, ZR_SESSION_ID_LENGTH);
    sessions_.Delete(&id);
    at = made_.erase(at);
  }
}

// ---- Factories

extern "C" ZrClientSecurity* ClientSecurityFactory(const ZrString& kind, const ZrParameterSet* parameters,
                                                   int& err) {
  // An empty kind means the XOR channel. A client is returned even when its cipher could not be
  // made, so callers must look at err as well as the pointer.
  err = 0;
  if (kind.IsEmpty() || kind == ZrString(kXorKind)) return new (std::nothrow) ZrXorClientSecurity(parameters, err);
  if (kind == ZrString(kSslKind)) return new (std::nothrow) ZrSSLClientSecurity(parameters, err);
  err = ZR_CIPHER_UNKNOWN_KIND;
  return nullptr;
}

// Asking for the SSL kind also starts the key service when none is running.
extern "C" ZrServerSecurity* ServerSecurityFactory(const ZrString& kind, const ZrParameterSet* parameters,
                                                   int& err) {
  err = 0;
  if (kind.IsEmpty() || kind == ZrString(kXorKind)) return new (std::nothrow) ZrXorServerSecurity(parameters);
  if (kind == ZrString(kSslKind)) return new (std::nothrow) ZrSSLServerSecurity(parameters);
  err = ZR_CIPHER_UNKNOWN_KIND;
  return nullptr;
}
