// Shared pieces of the query language's tests: a sink that records what
// reaches it, the symbol table noting the type symbols entered, a
// configuration that switches the statement trace ("oqlQuery") on, and a
// thread with a small stack for statements that must not recurse deeply.
#ifndef OQLTESTSUPPORT_H
#define OQLTESTSUPPORT_H

#include <pthread.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "zrconfiglookup.h"
#include "zrthrmgr.h"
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

// The thread manager the tests install as the process's one (for lock 19).
// The first manager of the process stays registered as its main one, so it
// lives as long as the process.
inline ZrThreadMgr& OqlTestThreadMgr() {
  static ZrThreadMgr* manager = new ZrThreadMgr(nullptr, 9, 0);
  return *manager;
}

// Answers "oqlQuery" in section "debug" with `on`.
class QueryTraceConfig : public ZrConfigLookup {
 public:
  int Get(const char* key, int32_t& value, const char** path) override {
    if (std::strcmp(key, "oqlQuery") != 0 || path == nullptr || path[0] == nullptr ||
        std::strcmp(path[0], "debug") != 0)
      return -2751;
    value = on;
    return 0;
  }
  int Get(const char*, unsigned short&, const char**) override { return -2751; }
  int Get(const char*, const char*&, const char**) override { return -2751; }
  int32_t on = 1;
};

// Runs work on a thread of its own whose stack has that many bytes, so that
// a walk as deep as the statement ends the test program; false when the
// thread could not be started.
inline bool RunOnSmallStack(size_t bytes, const std::function<void()>& work) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, bytes);
  pthread_t thread;
  auto run = [](void* w) -> void* {
    (*static_cast<const std::function<void()>*>(w))();
    return nullptr;
  };
  const bool started =
      pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&work)) == 0;
  if (started) pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  return started;
}

// first followed by n times step.
inline std::string Repeated(const std::string& first, const std::string& step, int n) {
  std::string text = first;
  text.reserve(first.size() + step.size() * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) text += step;
  return text;
}

#endif
