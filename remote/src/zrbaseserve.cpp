// The operations that turn a kernel base into one that this server serves
// for its clients: its server name, the server connection factory, a
// registration manager for the objects that requests address, and the
// server's event hub; and the name of the transport protocol in use.
#include "zrbase.h"
#include "zrstring.h"
#include "zrchecker.h"
#include "zrcomfactory.h"
#include "zrcomregtable.h"
#include "zrexcept.h"

namespace {
const int kAlreadyConnected = -2009;  // "A connection to the server is already established."
const int kAlreadyOpen = -2007;       // "The database is already open."
const int kNotConnected = -2010;      // "A connection to the server is not established."
}  // namespace

int ZrBase::PrepareServe(const ZrString& serverName) {
  MTXChecker guard("ZrBase::PrepareServe", 1, this);
  // Step 1.
  if (state_ == ZrBaseConnected) return kAlreadyConnected;
  if (state_ == ZrBaseOpened) return kAlreadyOpen;
  // Step 2.
  server_ = serverName;
  // Step 3.
  if (factory_ == nullptr) factory_ = new ZrServerCommFactory;
  // Step 4.
  delete registrationMgr_;
  registrationMgr_ = new ZrComRegTable(this);
  // Step 5.
  delete except_;
  except_ = factory_->MakeExcept(this);
  // Step 6.
  commMode_ = ZrCommServer;
  state_ = ZrBaseConnected;
  return 0;
}

int ZrBase::TerminateServe() {
  MTXChecker guard("ZrBase::TerminateServe", 1, this);
  // Step 1.
  if (state_ == ZrBaseUnconnected) return kNotConnected;
  // Step 2.
  if (state_ == ZrBaseOpened) Close();
  // Step 3.
  state_ = ZrBaseUnconnected;
  delete registrationMgr_;
  registrationMgr_ = nullptr;
  delete except_;
  except_ = nullptr;
  delete factory_;
  factory_ = nullptr;
  commMode_ = ZrCommNone;
  return 0;
}

extern "C" const char* GetZrProtocol(const char** text);

int ZrBase::GetProtocolType(ZrString& protocol) {
  const char* name = GetZrProtocol(nullptr);
  protocol = ZrString(name != nullptr ? name : "");
  return 0;
}
