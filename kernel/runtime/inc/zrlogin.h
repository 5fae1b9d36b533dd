// The login of an opening base: the callback object ZrLogin that an
// application registers with the process root, and the default user-name
// function ZrLoginDialogFunction. Without a window system the default
// function asks on the terminal of standard input, with the dialog's contract.
#ifndef ZRLOGIN_H
#define ZRLOGIN_H

class ZrBaseDesc;
class ZrString;

// Answers of a login function: log in with the (updated) name and password
// (0 or 1), give up (any other value but 6), or make no new attempt (6).
const int ZR_LOGIN_CONFIRMED = 1;
const int ZR_LOGIN_CANCELLED = 2;
const int ZR_LOGIN_NO_NEW_ATTEMPT = 6;

// The longest name or password a login takes; longer input is cut.
const int ZR_LOGIN_TEXT_MAX = 127;

class ZrLogin {
 public:
  ZrLogin();
  virtual ~ZrLogin();
  // The default asks through ZrLoginDialogFunction with user, password and
  // code; the description tells which database the login is for.
  virtual int Callback(ZrString& user, ZrString& password, int code, const ZrBaseDesc* base);
};

// The root's default user-name function. `code` is 0 (database) or 1
// (dictionary) on the first call, later the error of the failed attempt.
// On a terminal: shows the login message of the code and the preset name,
// reads the name (an empty line keeps the preset) and the password without
// echo, and answers 1 with both set; end of input answers 2. Without a
// terminal it answers 2 at once. On 2 both strings stay unchanged.
int ZrLoginDialogFunction(ZrString& user, ZrString& password, int code);

#endif
