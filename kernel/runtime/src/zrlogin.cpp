// The login callback and the default login function. The dialog's contract
// is kept on the terminal: the message of the code, the preset name, the
// name (an empty line keeps the preset) and the password without echo, each
// cut to 127 characters as the dialog's 128-byte fields cut them.
#include "zrlogin.h"

#include <string>
#include <cstring>

#include "port/terminal.h"
#include "zrerror.h"
#include "zrstring.h"

ZrLogin::ZrLogin() = default;

ZrLogin::~ZrLogin() = default;

int ZrLogin::Callback(ZrString& user, ZrString& password, int code, const ZrBaseDesc*) {
  return ZrLoginDialogFunction(user, password, code);
}

int ZrLoginDialogFunction(ZrString& user, ZrString& password, int code) {
  if (!zrterm::IsInteractive()) return ZR_LOGIN_CANCELLED;

  char message[ZR_ERROR_TEXT_SIZE];
  ZrLoginError(message, nullptr, code, 0);
  std::string preset = user.StrGet();
  std::string prompt = "Korvex Login\n";
  prompt += message;
  prompt += "\nName";
  if (!preset.empty()) prompt += " [" + preset + "]";
  prompt += ": ";

  std::string name;
  if (!zrterm::ReadLine(prompt, name, ZR_LOGIN_TEXT_MAX, true)) return ZR_LOGIN_CANCELLED;
  if (name.empty()) name = preset.substr(0, ZR_LOGIN_TEXT_MAX);
  std::string secret;
  if (!zrterm::ReadLine("Password: ", secret, ZR_LOGIN_TEXT_MAX, false)) return ZR_LOGIN_CANCELLED;

  user = name.c_str();
  password = secret.c_str();
  explicit_bzero(&secret[0], secret.size());  // the clear text leaves no copy behind
  return ZR_LOGIN_CONFIRMED;
}
