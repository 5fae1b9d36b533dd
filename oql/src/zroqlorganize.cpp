// Reorganisation of a condition by variable scope. The kernel query of a
// select is a tree of queries: one for the outermost variable and one
// sub-query per variable over a collection or reference member of another.
// Before a condition is translated, its conjuncts are taken apart (nested
// conjunctions flattened, disjunctions regrouped on their own), attached
// to the variable they depend on, and put together again along the
// variables' nesting, so that the conditions of one variable sit together.
// A collection variable that no condition names and that no other variable
// ranges over gets an existence condition (its identifier), so that it
// still means at least one element.
#include <algorithm>
#include <list>
#include <memory>
#include <new>
#include <vector>

#include "zroqlanalyint.h"
#include "zroqlanalyser.h"
#include "zroqlerror.h"
#include "zroqlstack.h"
#include "zroqltree.h"
#include "zrsymtab.h"

namespace {

// The nesting of variables is bounded; a condition's operator chains are
// as long as the statement makes them.
const int kDeepest = 64;
const int kLongest = 1 << 16;

// The first symbol of a path, or the node's own symbol.
ZrSymbol* RootSymbolOf(ZrOqlTreeNode* node) {
  if (node == nullptr) return nullptr;
  if (node->Kind() == kNodePathExpr && node->FirstChild() != nullptr) return node->FirstChild()->Symbol();
  return node->Symbol();
}

bool HasConstantValue(const ZrOqlTreeNode* node) {
  return node->Symbol() != nullptr && node->Symbol()->GetValue() != nullptr;
}

}  // namespace

// One variable of the association tree, the conditions that depend on it
// and the variables that range over its members.
class ZrSymbolAssocTreeNode {
 public:
  ZrSymbolAssocTreeNode(ZrSymbol* variable, ZrOqlAnalyser* analyser) : variable(variable), analyser(analyser) {}
  ZrSymbolAssocTreeNode(const ZrSymbolAssocTreeNode&) = delete;
  ZrSymbolAssocTreeNode& operator=(const ZrSymbolAssocTreeNode&) = delete;

  // The node of that variable in this subtree; null when there is none.
  ZrSymbolAssocTreeNode* Find(const ZrSymbol* symbol) {
    if (symbol == variable) return this;
    for (auto& child : children)
      if (ZrSymbolAssocTreeNode* found = child->Find(symbol)) return found;
    return nullptr;
  }

  ZrSymbol* variable;
  ZrOqlAnalyser* analyser;
  std::list<std::unique_ptr<ZrSymbolAssocTreeNode>> children;
  std::list<ZrOqlTreeNode*> conditions;
};

class ZrSymbolAssocTree {
 public:
  // The root is the outermost variable of the current projection; every
  // association whose source is a node's variable gives it a child.
  ZrSymbolAssocTree(ZrOqlAnalyser* analyser, ZrSymbol* projected, const ZrSymbolAssocList& associations) {
    ZrSymbol* symbol = projected;
    for (int i = 0; i < associations.Count(); ++i) {
      ZrSymbolAssoc* a = associations.At(i);
      if (symbol == nullptr || symbol == a->variable) symbol = a->source;
    }
    root_ = std::make_unique<ZrSymbolAssocTreeNode>(symbol, analyser);
    Grow(root_.get(), associations, 0);
  }
  ZrSymbolAssocTreeNode* Root() const { return root_.get(); }

 private:
  static void Grow(ZrSymbolAssocTreeNode* node, const ZrSymbolAssocList& associations, int depth) {
    if (depth >= kDeepest || node->variable == nullptr) return;
    for (int i = 0; i < associations.Count(); ++i) {
      ZrSymbolAssoc* a = associations.At(i);
      if (a->source != node->variable || a->variable == nullptr || a->variable == node->variable) continue;
      node->children.push_back(std::make_unique<ZrSymbolAssocTreeNode>(a->variable, node->analyser));
      Grow(node->children.back().get(), associations, depth + 1);
    }
  }

  std::unique_ptr<ZrSymbolAssocTreeNode> root_;
};

class ZrOqlTreeOrganizer {
 public:
  explicit ZrOqlTreeOrganizer(ZrOqlAnalyser* analyser) : analyser_(analyser), tree_(NewTree()) {}
  ZrOqlTreeOrganizer(const ZrOqlTreeOrganizer&) = delete;
  ZrOqlTreeOrganizer& operator=(const ZrOqlTreeOrganizer&) = delete;

  int Organise(ZrOqlTreeNode* owner, ZrOqlTreeNode* declarations, ZrOqlTreeNode* where, ZrOqlTreeNode* order,
               bool& added);

 private:
  std::unique_ptr<ZrSymbolAssocTree> NewTree() const {
    ZrOqlTreeNode* projection = analyser_->projection_;
    ZrSymbol* projected = nullptr;
    // A path, or a count's variable under the identifier it became.
    if (projection != nullptr)
      projected = projection->FirstChild() == nullptr ? projection->Symbol() : projection->FirstChild()->Symbol();
    return std::make_unique<ZrSymbolAssocTree>(analyser_, projected, *analyser_->associations_);
  }
  void NotePending(ZrOqlTreeNode* declaration, std::vector<ZrSymbol*>& sources);
  void DropPending(const ZrSymbol* variable) {
    pending_.erase(std::remove(pending_.begin(), pending_.end(), variable), pending_.end());
  }
  // Hangs a condition on the node of its scope.
  int Attach(ZrSymbolAssocTree& tree, ZrOqlTreeNode* condition);
  // Takes the node's children apart into the tree (same operator
  // flattened, the other operator reorganised on its own).
  int Distribute(ZrSymbolAssocTree& tree, ZrOqlTreeNode* node, int32_t op, int depth);
  // Regroups an `and` or `or` node by itself over a fresh tree.
  int ReorganiseOwn(ZrOqlTreeNode* node, int depth);
  // Puts the conditions of a tree node and its subtree together with
  // operator `op` into the slot (a node to fill, or null for a new one).
  int Rebuild(ZrSymbolAssocTreeNode* node, int32_t op, ZrOqlTreeNode*& slot, int depth);

  ZrOqlAnalyser* analyser_;
  std::unique_ptr<ZrSymbolAssocTree> tree_;
  std::vector<ZrSymbol*> pending_;
};

void ZrOqlTreeOrganizer::NotePending(ZrOqlTreeNode* declaration, std::vector<ZrSymbol*>& sources) {
  if (declaration == nullptr || declaration->Kind() != kNodeVariableDecl) return;
  ZrOqlTreeNode* variable = declaration->ChildCount() > 1 ? declaration->Child(0) : analyser_->projection_;
  ZrOqlTreeNode* source = declaration->LastChild();
  if (variable == nullptr || source == nullptr || source->Kind() != kNodePathExpr) return;
  sources.push_back(RootSymbolOf(source));
  if (variable->Symbol() != nullptr) pending_.push_back(variable->Symbol());
}

int ZrOqlTreeOrganizer::Attach(ZrSymbolAssocTree& tree, ZrOqlTreeNode* condition) {
  ZrSymbol* scope = condition->scope;
  if (scope == nullptr) {
    // A folded constant left in place stands for true; anything else
    // without a variable goes with the outermost one.
    if (HasConstantValue(condition)) return 0;
    tree.Root()->conditions.push_back(condition);
    return 0;
  }
  DropPending(scope);
  ZrSymbolAssocTreeNode* node = tree.Root()->Find(scope);
  if (node == nullptr) return -3099;
  node->conditions.push_back(condition);
  return 0;
}

int ZrOqlTreeOrganizer::Distribute(ZrSymbolAssocTree& tree, ZrOqlTreeNode* node, int32_t op, int depth) {
  if (depth >= kLongest) return -3099;
  if (ZrOqlStackLow()) return kZrOqlStackOverflow;
  while (ZrOqlTreeNode* child = node->FirstChild()) {
    node->RemoveChild(child);
    int rc = 0;
    if (child->Kind() == op) {
      rc = Distribute(tree, child, op, depth + 1);
    } else {
      if (child->Kind() == kNodeAnd || child->Kind() == kNodeOr) rc = ReorganiseOwn(child, depth + 1);
      if (rc >= 0) rc = Attach(tree, child);
    }
    if (rc < 0) return rc;
  }
  return 0;
}

int ZrOqlTreeOrganizer::ReorganiseOwn(ZrOqlTreeNode* node, int depth) {
  std::unique_ptr<ZrSymbolAssocTree> fresh = NewTree();
  int rc = Distribute(*fresh, node, node->Kind(), depth);
  ZrOqlTreeNode* slot = node;
  if (rc >= 0) rc = Rebuild(fresh->Root(), node->Kind(), slot, depth);
  return rc;
}

int ZrOqlTreeOrganizer::Rebuild(ZrSymbolAssocTreeNode* node, int32_t op, ZrOqlTreeNode*& slot, int depth) {
  if (depth >= kLongest) return -3099;
  if (ZrOqlStackLow()) return kZrOqlStackOverflow;
  // The first condition: the node's own, else its first variable's whole
  // subtree (a variable whose subtree holds nothing gives nothing).
  ZrOqlTreeNode* first = nullptr;
  if (!node->conditions.empty()) {
    first = node->conditions.front();
    node->conditions.pop_front();
  }
  while (first == nullptr && !node->children.empty()) {
    int rc = Rebuild(node->children.front().get(), op, first, depth + 1);
    node->children.pop_front();
    if (rc < 0) return rc;
  }
  if (first == nullptr) return 0;
  // The rest of the node.
  ZrOqlTreeNode* second = nullptr;
  int rc = Rebuild(node, op, second, depth + 1);
  if (rc < 0) return rc;
  if (second != nullptr) {
    if (slot == nullptr) slot = analyser_->tree_->MakeBooleanNode(op);
    if (slot == nullptr) return -3099;
    ZrOqlTree::Adopt(slot, first);
    ZrOqlTree::Adopt(slot, second);
    ZrSymbol* a = first->scope;
    ZrSymbol* b = second->scope;
    slot->scope = a == nullptr ? b : b == nullptr ? a : analyser_->MergeScopes(a, b);
    analyser_->Level(slot->scope);
  } else if (slot == nullptr) {
    slot = first;
  } else if (slot->Kind() == first->Kind() && slot != first) {
    while (ZrOqlTreeNode* c = first->FirstChild()) ZrOqlTree::Adopt(slot, c);
    slot->scope = first->scope;
  } else if (slot != first) {
    ZrOqlTree::Adopt(slot, first);
    slot->scope = first->scope;
  }
  return 0;
}

int ZrOqlTreeOrganizer::Organise(ZrOqlTreeNode* owner, ZrOqlTreeNode* declarations, ZrOqlTreeNode* where,
                                 ZrOqlTreeNode* order, bool& added) {
  added = false;
  if (owner == nullptr || tree_->Root() == nullptr) return -3099;
  // 1. The collection variables, less those another variable ranges over.
  std::vector<ZrSymbol*> sources;
  if (declarations != nullptr && declarations->Kind() == kNodeFrom) {
    for (ZrOqlTreeNode* d = declarations->FirstChild(); d != nullptr; d = d->NextSibling()) NotePending(d, sources);
  } else {
    NotePending(declarations, sources);
  }
  for (ZrSymbol* source : sources) {
    if (std::find(pending_.begin(), pending_.end(), source) == pending_.end()) continue;
    analyser_->Level(source);
    DropPending(source);
  }
  // 2. The where clause taken apart.
  int rc = 0;
  const bool conjunction = where != nullptr && where->Kind() == kNodeAnd;
  if (conjunction) {
    rc = Distribute(*tree_, where, kNodeAnd, 0);
  } else if (where != nullptr &&
             (where->Kind() == kNodeTrue ||
              (where->Kind() == kNodeOr && where->FirstChild() != nullptr && where->FirstChild()->Kind() == kNodeTrue))) {
    if (!pending_.empty()) owner->RemoveChild(where);
  } else if (where != nullptr) {
    if (where->Kind() == kNodeOr) rc = ReorganiseOwn(where, 0);
    if (rc >= 0 && where->scope != nullptr) DropPending(where->scope);
    if (rc >= 0 && !pending_.empty()) owner->RemoveChild(where);
    // Left in place it is only rebuilt when a conjunction is made; its
    // scope must be one of the select's variables all the same.
    if (rc >= 0) rc = Attach(*tree_, where);
  }
  if (rc < 0) return rc;
  // 3. The existence conditions of the variables still pending.
  ZrOqlTreeNode* target = conjunction ? where : nullptr;
  if (!pending_.empty()) {
    if (!conjunction) {
      target = analyser_->tree_->MakeBooleanNode(kNodeAnd);
      if (target == nullptr) return -3099;
      if (order != nullptr) owner->RemoveChild(order);
      ZrOqlTree::Adopt(owner, target);
      if (order != nullptr) ZrOqlTree::Adopt(owner, order);
      const int32_t kind = owner->Kind();
      if (kind >= kNodeSf && kind <= kNodeSfwg) owner->SetKind(order != nullptr ? kNodeSfwg : kNodeSfw);
      if (kind >= kNodeDsf && kind <= kNodeDsfwg) owner->SetKind(order != nullptr ? kNodeDsfwg : kNodeDsfw);
    }
    for (ZrSymbol* variable : pending_) {
      ZrOqlTreeNode* exists = analyser_->tree_->MakeSymbolLeaf(kNodeId, variable);
      if (exists == nullptr) return -3099;
      analyser_->Level(variable);
      exists->scope = variable;
      ZrSymbolAssocTreeNode* node = tree_->Root()->Find(variable);
      if (node == nullptr) return -3099;
      node->conditions.push_back(exists);
    }
    added = true;
  }
  // 4. The clause put together along the variables' nesting.
  if (target != nullptr) rc = Rebuild(tree_->Root(), kNodeAnd, target, 0);
  return rc;
}

int ZrOqlAnalyser::Organise(ZrOqlTreeNode* owner, ZrOqlTreeNode* declarations, ZrOqlTreeNode* where,
                            ZrOqlTreeNode* order, bool& added) {
  added = false;
  auto* organizer = new (std::nothrow) ZrOqlTreeOrganizer(this);
  if (organizer == nullptr) return Fail(-3099, nullptr);
  int rc = organizer->Organise(owner, declarations, where, order, added);
  delete organizer;
  if (rc == kZrOqlStackOverflow)
    Fail(rc, kZrOqlStackOverflowText);
  else if (rc < 0)
    Fail(rc, nullptr);
  return rc;
}
