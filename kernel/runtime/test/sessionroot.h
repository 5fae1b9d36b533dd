// A process root for the session tests, installed for a scope, whose module
// manager goes with it (unloading every module the test loaded), and the
// published test configuration that points the module search at the
// suite's test modules.
#ifndef SESSIONROOT_H
#define SESSIONROOT_H

#include "testconfig.h"
#include "zrbase.h"
#include "zrerrdetail.h"
#include "zrloadmod.h"
#include "zrroot.h"

class SessionRoot {
 public:
  SessionRoot() : root_(new ZrRoot(nullptr)) {
    ZrBase::ZARN() = root_;
    if (ZrErrorDetails* details = ZrErrorDetails::GetTLSErrorDetails()) details->Clear();
  }
  ~SessionRoot() {
    ZrDllManager* modules = root_->TakeDllMgr();
    delete root_;
    ZrBase::ZARN() = nullptr;
    delete modules;
    if (ZrErrorDetails* details = ZrErrorDetails::GetTLSErrorDetails()) details->Clear();
  }
  ZrRoot* operator->() const { return root_; }
  ZrRoot* get() const { return root_; }
  // The module of that code as the module manager holds it, or null.
  ZrLoadableModule* Module(const char* code) const {
    std::string name = std::string("zr95") + code;
    return root_->GetDllMgr()->GetLoadable(ZrString(name.c_str()));
  }

 private:
  SessionRoot(const SessionRoot&) = delete;
  SessionRoot& operator=(const SessionRoot&) = delete;
  ZrRoot* root_;
};

// A test configuration published for a scope; with modules set, the
// module search starts in the suite's module directory.
class SessionConfig {
 public:
  explicit SessionConfig(bool modules = true) {
    if (modules) config.Set("", "defaultModulePath", ZR_TEST_MODULE_DIR);
    DefaultConfig(&config);
  }
  ~SessionConfig() { DefaultConfig(nullptr); }
  TestConfig config;
};

#endif
