// The server administration client: connecting the private base, the
// implementation of the connection factory (or the local one), the echo
// test over the implementation's database shell, and the forwarding of
// every call.
#include "zrsadmcl.h"

#include <memory>
#include <new>
#include <string>

#include "zradmop.h"
#include "zrcomfac.h"
#include "zrconfig.h"
#include "zrdbshell.h"
#include "zrerrcodes.h"
#include "zrroot.h"
#include "zrshellcodes.h"
#include "zrtimer.h"

// ---- Implementations

_ZrServerAdminClient::~_ZrServerAdminClient() = default;

// Sends a text of the given size through the shell count times, checks what came back and works
// out the time and throughput. The size is capped at kMaxTestSize, and both figures are set to 0
// first so that an early return leaves them defined.
int _ZrServerAdminClient::TestServer(unsigned long size, unsigned long count, double& secondsPerCall,
                                     unsigned long& throughput) {
  secondsPerCall = 0;
  throughput = 0;
  // 1.
  if (shell_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  // 2.
  if (size > kMaxTestSize) size = kMaxTestSize;
  const std::string sent(size, 'T');
  ZrString text(sent.c_str());
  const ZrString copy(text);
  // The operation works on text itself, so the reply of one round is what the next round sends;
  // sent keeps the original for the comparison at the end.
  ZrShellTestOperation operation(&text);
  // 3.
  std::unique_ptr<ZrTimer> timer(ZrTimer::MakeTimer());
  // The timer is optional. Without one the elapsed time stays 0, and so do both figures.
  if (timer != nullptr) timer->Start();
  int result = 0;
  // Any result other than 0 ends the loop, a warning as well as an error.
  for (unsigned long i = 0; i < count && result == 0; ++i) result = shell_->ExecuteOperation(&operation);
  // 4.
  uint32_t elapsed = 0;
  if (timer != nullptr) {
    timer->Stop();
    elapsed = timer->MilliSeconds();
  }
  // Milliseconds turned into seconds and shared out over the calls: 500 ms for 100 calls is 0.005.
  if (count != 0) secondsPerCall = elapsed / 1000.0 / static_cast<double>(count);
  // Counts the bytes of both directions per millisecond: 100 calls of 1000 bytes in 500 ms give
  // 100 * 1000 * 2 / 500 = 400. A run too short to measure leaves 0 and avoids dividing by it.
  if (elapsed != 0) throughput = static_cast<unsigned long>(static_cast<double>(count) * size * 2 / elapsed);
  // 5.
  const char* back = text.StrGet() != nullptr ? text.StrGet() : "";
  // Two answers are accepted, the text as sent and the fixed word "test"; anything else counts as
  // a lost connection. An error of the call itself goes before this and is returned as it is.
  if (result == 0 && sent != back && std::string(back) != "test") return ERR_ZR_COMMUNICATION_LOST;
  return result;
}

_ZrLocalServerAdminClient::_ZrLocalServerAdminClient(ZrBase* base) {
  // If this allocation fails the shell stays null, and TestServer then answers
  // ERR_ZR_ILLEGAL_CALL. The base is only borrowed.
  shell_ = new (std::nothrow) ZrLocalDatabaseShell(base, nullptr);
}

_ZrLocalServerAdminClient::~_ZrLocalServerAdminClient() { delete shell_; }

int _ZrLocalServerAdminClient::Release(void*) {
  // The object ends itself, so it must have been made with new and the caller's pointer is dead
  // afterwards.
  delete this;
  return 0;
}

// ---- The client

ZrServerAdminClient::ZrServerAdminClient() = default;

// Runs before the members are destroyed, so the implementation is released while the base it was
// built on still exists.
ZrServerAdminClient::~ZrServerAdminClient() { ReleaseImplementation(); }

void ZrServerAdminClient::ReleaseImplementation() {
  if (implementation_ == nullptr) return;
  _ZrServerAdminClient* implementation = implementation_;
  // The member is cleared before the release, which makes a second call, such as the destructor
  // after Disconnect, do nothing.
  implementation_ = nullptr;
  implementation->Release(implementation);
}

// Finds the service, connects the base and then picks the implementation by the kind of
// connection. The third parameter is not used. A non-negative code of the base's connection,
// warnings included, is the result on success.
int ZrServerAdminClient::Connect(const ZrString& server, const ZrString& service, const ZrString&) {
  // 1.
  std::string port = service.StrGet() != nullptr ? service.StrGet() : "";
  // A service given by the caller wins and the configuration is not read. Otherwise "zarn" stands
  // until a configured value replaces it, so server "alpha" with nothing configured connects to
  // "alpha:_zarn".
  if (port.empty()) {
    port = "zarn";
    ZrRoot* root = ZrBase::ZARN();
    ZrConfig* config = root != nullptr ? root->GetConfig() : nullptr;
    if (config != nullptr) {
      // The server's own section, else the file's top level.
      const ZrString section[] = {ZrString("servers"), server, ZrString()};
      ZrString value;
      // The top level is asked only when the server's section has no such entry. An entry that is
      // present but empty ends the search too, and the default name stays.
      if ((config->Get(ZrString("service"), value, section) == 0 ||
           config->Get(ZrString("service"), value, nullptr) == 0) &&
          value.StrGet() != nullptr && value.StrGet()[0] != 0)
        port = value.StrGet();
    }
  }
  // 2.
  const std::string text = std::string(server.StrGet() != nullptr ? server.StrGet() : "") + ":_" + port;
  // 3.
  const int connected = base_.Connect(ZrString(text.c_str()));
  if (connected < 0) return connected;
  // 4.
  if (base_.GetCommMode() == ZrCommRemote) {
    ZrConnectionFactory* factory = base_.GetConnectionFactory();
    implementation_ = factory != nullptr ? factory->MakeServerAdminClient(&base_) : nullptr;
    if (implementation_ == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  } else {
    // The local implementation has its own shell over the embedded base, so base_ must stay in
    // place for as long as it lives.
    implementation_ = new (std::nothrow) _ZrLocalServerAdminClient(&base_);
    if (implementation_ == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  }
  // 5.
  return connected;
}

int ZrServerAdminClient::Connect(const ZrString& server) { return Connect(server, ZrString(""), ZrString("")); }

int ZrServerAdminClient::Disconnect() {
  // The implementation goes first because it works over the connection that the next line closes.
  ReleaseImplementation();
  return base_.Disconnect();
}

// This and the calls below depend on the implementation that Connect stored; before Connect and
// after Disconnect they return ERR_ZR_NOT_CONNECTED and leave any output arguments as they were.
int ZrServerAdminClient::ShutDown(int mode) {
  return implementation_ != nullptr ? implementation_->ShutDown(mode) : ERR_ZR_NOT_CONNECTED;
}
int ZrServerAdminClient::ListAllProcesses(ZrProcessInfoList& list) {
  return implementation_ != nullptr ? implementation_->ListAllProcesses(list) : ERR_ZR_NOT_CONNECTED;
}
int ZrServerAdminClient::ListProcess(unsigned long processId, ZrProcessInfoItem& item) {
  return implementation_ != nullptr ? implementation_->ListProcess(processId, item) : ERR_ZR_NOT_CONNECTED;
}
int ZrServerAdminClient::KillProcess(unsigned long processId) {
  return implementation_ != nullptr ? implementation_->KillProcess(processId) : ERR_ZR_NOT_CONNECTED;
}
int ZrServerAdminClient::SetVerbose(int mode) {
  return implementation_ != nullptr ? implementation_->SetVerbose(mode) : ERR_ZR_NOT_CONNECTED;
}
int ZrServerAdminClient::ChangeThreadCount(unsigned long count, int change) {
  return implementation_ != nullptr ? implementation_->ChangeThreadCount(count, change) : ERR_ZR_NOT_CONNECTED;
}
int ZrServerAdminClient::Debug(const ZrString& command) {
  return implementation_ != nullptr ? implementation_->Debug(command) : ERR_ZR_NOT_CONNECTED;
}
int ZrServerAdminClient::GetSystemTime(ZrDateTime& now) {
  return implementation_ != nullptr ? implementation_->GetSystemTime(now) : ERR_ZR_NOT_CONNECTED;
}
int ZrServerAdminClient::TestServer(unsigned long size, unsigned long count, double& secondsPerCall,
                                    unsigned long& throughput) {
  return implementation_ != nullptr ? implementation_->TestServer(size, count, secondsPerCall, throughput)
                                    : ERR_ZR_NOT_CONNECTED;
}

// The configuration tree travels with the embedded base's connection,
// which answers -2010 for a base that is not remote.
int ZrServerAdminClient::SetServerConfiguration(const ZrConfig& configuration) {
  // The implementation serves only as the sign of being connected here; the call itself goes to
  // the base.
  return implementation_ != nullptr ? base_.SetServerConfiguration(configuration) : ERR_ZR_NOT_CONNECTED;
}
int ZrServerAdminClient::GetServerConfiguration(ZrConfig& configuration) {
  return implementation_ != nullptr ? base_.GetServerConfiguration(configuration) : ERR_ZR_NOT_CONNECTED;
}
