// Sessions for the tests of the process root and the modules: a base, a
// dictionary and a workspace whose connect and open only set their state
// and names and enter the root's list, as the session layer's open does,
// and whose close leaves it. A root installed for a scope.
#ifndef SESSIONSTANDINS_H
#define SESSIONSTANDINS_H

#include <type_traits>

#include "zrbase.h"
#include "zrclassdict.h"
#include "zrroot.h"
#include "zrworkspace.h"

// Connect fails for the server "unreachable", the open for the name
// "missing"; the physical name is the logical name unless set before.
template <typename Base>
class Opening : public Base {
 public:
  template <typename... Args>
  explicit Opening(Args... args) : Base(args...) {}

  int Connect(const ZrString& server) override {
    if (server == ZrString("unreachable")) return -2502;
    this->server_ = server;
    this->commMode_ = commMode;
    this->state_ = ZrBaseConnected;
    return 0;
  }
  int OpenBase(const ZrString& name, unsigned short, ZrClassDict*, unsigned short,
               ZrBaseReConnectContext*, const ZrParameterSet*) override {
    if (name == ZrString("missing")) return -2012;
    this->logicalName_ = name;
    this->dbName_ = name;
    if (this->physicalName_.IsEmpty()) this->physicalName_ = name;
    this->state_ = hidden ? ZrBaseHidden : ZrBaseOpened;
    ZrLinkedListItem* entry = nullptr;
    int result = ZrBase::ZARN()->AddBase(this, &entry);
    this->state_ = ZrBaseOpened;
    return result;
  }
  // The base's open, also for a dictionary (whose own open builds its
  // meta model).
  int Open(const ZrString& name, unsigned short mode, ZrClassDict* dictionary, unsigned short withFactory) override {
    if constexpr (std::is_base_of<ZrClassDict, Base>::value) this->usesFactory_ = withFactory;
    return OpenBase(name, mode, dictionary, withFactory, nullptr, nullptr);
  }
  int Close() override {
    ++closes;
    ZrBase::ZARN()->RemoveBase(this);
    this->state_ = ZrBaseConnected;
    return 0;
  }

  void SetLogicalName(const char* name) { this->logicalName_ = name; }

  ZrCommMode commMode = ZrCommLocal;
  bool hidden = false;
  int closes = 0;
};

using TestBase = Opening<ZrBase>;
using TestDict = Opening<ZrClassDict>;
using TestWorkspace = Opening<ZrWorkspace>;

// A root without configuration installed as the process root.
class RootScope {
 public:
  RootScope() : root_(new ZrRoot(nullptr)) { ZrBase::ZARN() = root_; }
  // The root is still the process root while it closes its bases.
  ~RootScope() {
    delete root_;
    ZrBase::ZARN() = nullptr;
  }
  ZrRoot* operator->() const { return root_; }
  ZrRoot* get() const { return root_; }

 private:
  ZrRoot* root_;
};

#endif
