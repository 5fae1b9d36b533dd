// An application's login for the opens it makes while the object lives: a
// login callback registered with the process root that answers the first
// question of an open with one user name and password and gives up when
// the database refused them (the open then fails with -2309). The callback
// registered before comes back at the end.
#ifndef LOGINAS_H
#define LOGINAS_H

#include <string>
#include <vector>

#include "zrbase.h"
#include "zrlogin.h"
#include "zrroot.h"
#include "zrstring.h"

class LoginAs : public ZrLogin {
 public:
  LoginAs(const char* user, const char* password) : user_(user), password_(password) {
    ZrRoot* root = ZrBase::ZARN();
    if (root != nullptr) previous_ = root->RegisterLoginCallback(this);
  }
  ~LoginAs() override {
    if (ZrRoot* root = ZrBase::ZARN()) root->RegisterLoginCallback(previous_);
  }
  LoginAs(const LoginAs&) = delete;
  LoginAs& operator=(const LoginAs&) = delete;

  int Callback(ZrString& user, ZrString& password, int code, const ZrBaseDesc*) override {
    codes.push_back(code);
    if (code != 0) return ZR_LOGIN_CANCELLED;
    user = user_.c_str();
    password = password_.c_str();
    return ZR_LOGIN_CONFIRMED;
  }

  // The code of each question asked: 0 for the first of an open, else the
  // error of the attempt before.
  std::vector<int> codes;

 private:
  std::string user_;
  std::string password_;
  ZrLogin* previous_ = nullptr;
};

#endif
