// Shared pieces of the query language's tests: a sink that records what
// reaches it, and a small symbol table that keeps scope-0 type symbols by
// name for one type system.
#ifndef OQLTESTSUPPORT_H
#define OQLTESTSUPPORT_H

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "zroqlconsole.h"
#include "zroqlsymtab.h"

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

class TestSymbols : public ZrOqlSymbolTable {
 public:
  explicit TestSymbols(ZrOqlTypeSys* system) : system_(system) {}
  ZrOqlType* FindTypeSymbol(const ZrString& name, int scope) override {
    ++lookups;
    auto found = symbols.find({name.StrGet(), scope});
    return found != symbols.end() ? found->second : nullptr;
  }
  int EnterTypeSymbol(const ZrString& name, ZrOqlType* type, int scope) override {
    symbols[{name.StrGet(), scope}] = type;
    entered.push_back(name.StrGet());
    return 0;
  }
  ZrOqlTypeSys* GetTypeSys() override { return system_; }

  std::map<std::pair<std::string, int>, ZrOqlType*> symbols;
  std::vector<std::string> entered;
  int lookups = 0;

 private:
  ZrOqlTypeSys* system_;
};

#endif
