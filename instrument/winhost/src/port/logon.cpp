// User logons through PAM (service "winhost", which falls back to the
// system's "other" configuration): authentication, then the account check
// that reports an expired password.
#include <security/pam_appl.h>

#include <cstdlib>
#include <cstring>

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

class PamAuthenticator : public Authenticator {
 public:
  int Logon(const std::string& user, const std::string& password) override {
    pam_conv conversation = {Converse, const_cast<char*>(password.c_str())};
    pam_handle_t* handle = nullptr;
    if (user.empty() || pam_start("winhost", user.c_str(), &conversation, &handle) != PAM_SUCCESS) return -2;
    int result = pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    if (result == PAM_SUCCESS) result = pam_acct_mgmt(handle, PAM_SILENT);
    pam_end(handle, result);
    if (result == PAM_SUCCESS) return 0;
    return result == PAM_NEW_AUTHTOK_REQD || result == PAM_AUTHTOK_EXPIRED ? -3 : -2;
  }
};

Authenticator* g_authenticator = nullptr;

}  // namespace

Authenticator& CurrentAuthenticator() {
  static PamAuthenticator pam;
  return g_authenticator != nullptr ? *g_authenticator : pam;
}

void SetAuthenticator(Authenticator* authenticator) { g_authenticator = authenticator; }

}  // namespace winhost
