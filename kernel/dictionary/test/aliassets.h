// Alias extents served from memory for the dictionary's alias sets: each
// orders one shared list of aliases by its index (name prefix, key
// prefix), positions a search on the first entry at or after the key and
// reads on from there, counts its searches and deletions, and answers the
// alias iterator's query for the aliases of one class.
#ifndef ALIASSETS_H
#define ALIASSETS_H

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zraliasset.h"
#include "zrclassalias.h"
#include "zrobjset.h"
#include "zrsessioncodes.h"

struct AliasRow {
  std::string name, key, alias;
};

class MemAliasSet : public ZrClassNameAliasAllSet {
 public:
  // The query of a class's aliases names the alias class of `base`.
  MemAliasSet(std::vector<AliasRow>* rows, bool byAlias, ZrBase* base = nullptr)
      : ZrClassNameAliasAllSet(base, nullptr), rows_(rows), byAlias_(byAlias) {}

  int baseSearch(ZrObject** out, ZrSrchSpec* spec, unsigned short, short count, const ZrLockSpec*,
                 const ZrWatchSpec*) override {
    ++searches;
    Order();
    *out = nullptr;
    if (count != 2) return -2002;
    std::string first = static_cast<ZrString*>(spec[0].value)->StrGet();
    std::string key = static_cast<ZrString*>(spec[1].value)->StrGet();
    auto wanted = std::make_pair(first.substr(0, Prefix()), key.substr(0, 10));
    for (at_ = 0; at_ < order_.size(); ++at_)
      if (Key((*rows_)[order_[at_]]) >= wanted) break;
    if (at_ == order_.size()) return ERR_ZR_NOT_ALLOWED;
    *out = Make((*rows_)[order_[at_]]);
    return Key((*rows_)[order_[at_]]) == wanted ? 0 : ERR_ZR_INDEX_VALUE_NOT_FOUND;
  }
  int baseGet(ZrObject** out, long offset, ZrSeekMode mode, const ZrLockSpec*, const ZrWatchSpec*) override {
    *out = nullptr;
    if (offset != 1 || mode != ZrCURRENT) return -2002;
    if (++at_ >= order_.size()) return ERR_ZR_NOT_ALLOWED;
    *out = Make((*rows_)[order_[at_]]);
    return 0;
  }
  int StoreAlias(ZrClassNameAlias* alias) override {
    rows_->push_back({alias->GetClassName().StrGet(), alias->GetKey().StrGet(), alias->GetAliasName().StrGet()});
    return 0;
  }
  int DeleteAlias(ZrObject* object) override {
    auto* alias = dynamic_cast<ZrClassNameAlias*>(object);
    for (auto it = rows_->begin(); it != rows_->end(); ++it)
      if (it->alias == alias->GetAliasName().StrGet() && it->key == alias->GetKey().StrGet()) {
        rows_->erase(it);
        ++deletes;
        return 0;
      }
    return ERR_ZR_INDEX_VALUE_NOT_FOUND;
  }
  void ReleaseAlias(ZrObject* alias) override {
    for (const auto& kept : queried_)
      if (kept.get() == alias) return;  // the query's result still holds it
    delete alias;
  }
  // The alias iterator's query: the aliases whose own class name is
  // `queriedClass` or one of its strong and weak variants, made for the result
  // and kept until the set goes.
  uint32_t GetNum() override { return static_cast<uint32_t>(rows_->size()); }
  int Query(ZrBasicQuery*, ZrObjectSet* result, const ZrLockSpec*, const ZrWatchSpec*,
            const ZrParameterSet*) override {
    ++queries;
    for (const AliasRow& row : *rows_) {
      if (row.name != queriedClass && row.name != queriedClass + "=strong" && row.name != queriedClass + "=weak")
        continue;
      queried_.emplace_back(Make(row));
      const int code = result->Append(queried_.back().get(), 0);
      if (code < 0) return code;
    }
    return 0;
  }

  int searches = 0;
  int deletes = 0;
  int queries = 0;
  std::string queriedClass;

 private:
  size_t Prefix() const { return byAlias_ ? 50 : 20; }
  std::pair<std::string, std::string> Key(const AliasRow& row) const {
    return {(byAlias_ ? row.alias : row.name).substr(0, Prefix()), row.key.substr(0, 10)};
  }
  void Order() {
    order_.clear();
    for (size_t i = 0; i < rows_->size(); ++i) order_.push_back(i);
    std::stable_sort(order_.begin(), order_.end(),
                     [this](size_t a, size_t b) { return Key((*rows_)[a]) < Key((*rows_)[b]); });
  }
  static ZrClassNameAlias* Make(const AliasRow& row) {
    auto* alias = new ZrClassNameAlias;
    alias->SetClassName(ZrString(row.name.c_str()));
    alias->SetKey(ZrString(row.key.c_str()));
    alias->SetAliasName(ZrString(row.alias.c_str()));
    return alias;
  }

  std::vector<AliasRow>* rows_;
  bool byAlias_;
  std::vector<size_t> order_;
  size_t at_ = 0;
  std::vector<std::unique_ptr<ZrClassNameAlias>> queried_;
};

#endif
