// Shared pieces of the query language's tests: a sink that records what
// reaches it, and the symbol table noting the type symbols entered.
#ifndef OQLTESTSUPPORT_H
#define OQLTESTSUPPORT_H

#include <string>
#include <vector>

#include "zroqlconsole.h"
#include "zroqlerror.h"
#include "zrsymtab.h"

class RecordingSink : public _ZrOqlConsole {
 public:
  void write(const char* text) override { events.push_back(std::string("w:") + text); }
  void flush() override { events.push_back("flush"); }
  // Everything written, in order.
  std::string Written() const {
    std::string all;
    for (const auto& e : events)
      if (e.rfind("w:", 0) == 0) all += e.substr(2);
    return all;
  }
  std::vector<std::string> events;
};

// The statement's symbol table, noting the names of the type symbols
// entered in order.
class TestSymbols : public ZrSymTab {
 public:
  explicit TestSymbols(ZrOqlTypeSys* system) : ZrSymTab(system, &errors_) {}
  int EnterTypeSymbol(const ZrString& name, ZrOqlType* type, int scope) override {
    entered.push_back(name.StrGet());
    return ZrSymTab::EnterTypeSymbol(name, type, scope);
  }

  std::vector<std::string> entered;

 private:
  ZrOqlErrorMgr errors_;
};

#endif
