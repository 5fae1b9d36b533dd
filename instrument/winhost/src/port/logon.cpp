// User logons through PAM (service "winhost", which falls back to the
// system's "other" configuration): authentication, then the account check
// that reports an expired password.
#include <security/pam_appl.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "port/hostport.h"

namespace winhost {
namespace {

// Answers every password prompt with the password; nothing is logged.
int Converse(int count, const pam_message** messages, pam_response** responses, void* data) {
  auto* replies = static_cast<pam_response*>(std::calloc(static_cast<size_t>(count), sizeof(pam_response)));
  if (replies == nullptr) return PAM_BUF_ERR;
  for (int k = 0; k < count; ++k) {
    if (messages[k]->msg_style == PAM_PROMPT_ECHO_OFF || messages[k]->msg_style == PAM_PROMPT_ECHO_ON)
      replies[k].resp = strdup(static_cast<const char*>(data));
  }
  *responses = replies;
  return PAM_SUCCESS;
}

Authenticator* g_authenticator = nullptr;

}  // namespace

PamAuthenticator::PamAuthenticator(std::string configDirectory) : configDirectory_(std::move(configDirectory)) {}

// PAM takes both as C strings: a name or password holding a zero byte would
// be checked on what stands before it, so it is refused as a wrong logon.
int PamAuthenticator::Logon(const std::string& user, const std::string& password) {
  if (user.empty() || user.find('\0') != std::string::npos || password.find('\0') != std::string::npos)
    return -2;
  pam_conv conversation = {Converse, const_cast<char*>(password.c_str())};
  pam_handle_t* handle = nullptr;
  const char* configDirectory = configDirectory_.empty() ? nullptr : configDirectory_.c_str();
  if (pam_start_confdir("winhost", user.c_str(), &conversation, configDirectory, &handle) != PAM_SUCCESS) return -2;
  int result = pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  if (result == PAM_SUCCESS) result = pam_acct_mgmt(handle, PAM_SILENT);
  pam_end(handle, result);
  if (result == PAM_SUCCESS) return 0;
  return result == PAM_NEW_AUTHTOK_REQD || result == PAM_AUTHTOK_EXPIRED ? -3 : -2;
}

Authenticator& CurrentAuthenticator() {
  static PamAuthenticator pam;
  return g_authenticator != nullptr ? *g_authenticator : pam;
}

void SetAuthenticator(Authenticator* authenticator) { g_authenticator = authenticator; }

}  // namespace winhost
