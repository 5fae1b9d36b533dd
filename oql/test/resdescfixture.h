// A dictionary for the result set descriptions: descriptions looked up by
// name and by kind from tables, every step of adding a new description
// recorded in order, and a step that can be made to fail. It owns the
// descriptions it was given and the ones added to it.
#ifndef RESDESCFIXTURE_H
#define RESDESCFIXTURE_H

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zrmetatype.h"
#include "zroqlresdesc.h"

class TestDescDict : public ZrOqlDescDict {
 public:
  ZrMetaOnDemand* GetMetaOnDemand(const ZrString& className) override {
    auto* t = GetMetaType(ZrString((std::string(className.StrGet()) + "OnDemand").c_str()));
    return t != nullptr ? t->Cast2ZrMetaOnDemand() : nullptr;
  }
  ZrMetaPersClassSet* GetMetaPersClassSet(const ZrString& className, int setType) override {
    lookups.push_back("pers " + std::string(className.StrGet()) + " " + std::to_string(setType));
    auto found = persSets.find({className.StrGet(), setType});
    return found != persSets.end() ? found->second : nullptr;
  }
  ZrMetaOnDemandSet* GetMetaOnDemandSet(const ZrString& className, int setType) override {
    lookups.push_back("od " + std::string(className.StrGet()) + " " + std::to_string(setType));
    for (ZrMetaType* t : added)
      if (t->Cast2ZrMetaOnDemandSet() != nullptr && t->Cast2ZrMetaOnDemandSet()->GetSetType() == setType &&
          std::string(t->GetName().StrGet()) == std::string(className.StrGet()) + "OnDemandLSet")
        return t->Cast2ZrMetaOnDemandSet();
    return nullptr;
  }
  ZrMetaType* GetMetaType(const ZrString& name) override {
    lookups.push_back("name " + std::string(name.StrGet()));
    auto found = named.find(name.StrGet());
    if (found != named.end()) return found->second;
    for (ZrMetaType* t : added)
      if (std::string(t->GetName().StrGet()) == name.StrGet()) return t;
    return nullptr;
  }
  ZrString GetTypeName(char type) override { return ZrString(type == 2 ? "long" : "char"); }
  int Assign(ZrMetaType* desc) override { return Step("assign", desc); }
  int Link(ZrMetaType* desc) override { return Step("link", desc); }
  int Prepare(ZrMetaType* desc) override { return Step("prepare", desc); }
  int AddDesc(ZrMetaType* desc) override {
    int rc = Step("add", desc);
    if (rc == 0) added.push_back(desc);
    return rc;
  }

  // Takes the description over.
  template <typename T>
  T* Own(T* desc) {
    owned.emplace_back(desc);
    return desc;
  }

  std::map<std::string, ZrMetaType*> named;
  std::map<std::pair<std::string, int>, ZrMetaPersClassSet*> persSets;
  std::vector<std::string> steps;
  std::vector<std::string> lookups;
  std::vector<ZrMetaType*> added;
  std::string failAt;  // the step that answers failCode
  int failCode = 0;

  ~TestDescDict() override {
    for (ZrMetaType* t : added) delete t;
  }

 private:
  int Step(const char* step, ZrMetaType* desc) {
    steps.push_back(std::string(step) + " " + desc->GetName().StrGet());
    return failAt == step ? failCode : 0;
  }
  std::vector<std::unique_ptr<ZrMetaType>> owned;
};

#endif
