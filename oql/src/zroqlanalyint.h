// Helpers shared by the analyser's rule files: a guard that restores a
// field on every exit of a rule, the ordering-clause predicate, the display
// name of a path and the type character of a static type.
#ifndef ZROQLANALYINT_H
#define ZROQLANALYINT_H

#include <string>

#include "zroqlhandle.h"
#include "zroqlresdesc.h"
#include "zroqltree.h"
#include "zroqltype.h"
#include "zroqltypesys.h"
#include "zrsymtab.h"

namespace oqlanaly {

// Sets a field for the guard's lifetime and puts the old value back.
template <typename T>
class Restore {
 public:
  Restore(T& field, T value) : field_(field), saved_(field) { field_ = value; }
  explicit Restore(T& field) : field_(field), saved_(field) {}
  ~Restore() { field_ = saved_; }
  Restore(const Restore&) = delete;
  Restore& operator=(const Restore&) = delete;

 private:
  T& field_;
  T saved_;
};

// The operand handles of a rule, deleted when the rule is done.
struct HandlePair {
  HandlePair() = default;
  HandlePair(const HandlePair&) = delete;
  HandlePair& operator=(const HandlePair&) = delete;
  ~HandlePair() {
    delete left;
    delete right;
  }
  ZrOqlHandle* left = nullptr;
  ZrOqlHandle* right = nullptr;
};

inline bool IsOrdering(int32_t kind) {
  switch (kind) {
    case kNodeGroupHavingOrder: case kNodeGroupHaving: case kNodeGroup: case kNodeHaving:
    case kNodeHavingOrder: case kNodeSort: case kNodeSortAsc: case kNodeSortDesc:
      return true;
    default:
      return false;
  }
}

inline bool IsComparisonKind(int32_t kind) {
  switch (kind) {
    case kNodeDiff: case kNodeEqualFt: case kNodeEqual: case kNodeGreaterEqual: case kNodeGreaterThen:
    case kNodeLessEqual: case kNodeLike: case kNodeLessThen: case kNodeNotLike:
      return true;
    default:
      return false;
  }
}

// The name of a node as the texts show it: a path as its elements joined
// with ".", anything else by its symbol's name.
inline std::string NameOf(const ZrOqlTreeNode* node) {
  if (node == nullptr) return "";
  if (node->Kind() == kNodePathExpr && node->ChildCount() > 0) {
    std::string name;
    for (const ZrOqlTreeNode* c = node->FirstChild(); c != nullptr; c = c->NextSibling())
      name += (name.empty() ? "" : ".") + NameOf(c);
    return name;
  }
  return node->Symbol() != nullptr && node->Symbol()->GetName() != nullptr ? node->Symbol()->GetName() : "";
}

// The type manager id of a basic static type; 100 when there is none.
inline char TypeChar(const ZrOqlType* type) {
  char id = 100;
  ZrOqlStaticTypes* statics = ZrOqlStaticTypes::Current();
  if (type == nullptr || statics == nullptr || statics->ToTypeId(type, id) != 0) return 100;
  return id;
}

// A class type, or a collection whose element is a class.
inline bool DenotesObjects(ZrOqlType* type) {
  if (type == nullptr) return false;
  if (type->AsClass() != nullptr) return true;
  ZrOqlCollection* collection = type->AsCollection();
  return collection != nullptr && collection->ElementType(0) != nullptr &&
         collection->ElementType(0)->AsClass() != nullptr;
}

}  // namespace oqlanaly

#endif
