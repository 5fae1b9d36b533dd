// The analyser's rules that filter nothing: the ordering clause, whose keys
// become sort members of the kernel queries (through reference members as
// sub-queries), `define name as expression`, which binds the expression's
// result to the name for the rest of the statement text, and `define extent
// name for class`, which binds the name to the class's extent.
#include <new>
#include <string>
#include <vector>

#include "zrclassdict.h"
#include "zrmetatype.h"
#include "zroqlanalyint.h"
#include "zroqlanalyser.h"
#include "zroqlerror.h"
#include "zroqlhandle.h"
#include "zrquerycreator.h"
#include "zrtypemgr.h"

using oqlanaly::Restore;

namespace {

const char* kSortFailure = "building Korvex sort query";

bool IsCollectionSymbol(const ZrSymbol* symbol) {
  return symbol != nullptr && symbol->GetType() != nullptr && symbol->GetType()->AsCollection() != nullptr;
}

}  // namespace

int ZrOqlAnalyser::Sort(ZrOqlHandle*& slot) {
  if (mode_ == ConstantFoldingMode) return 0;
  ZrOqlTreeNode* sort = node_;
  const uint16_t level = creator_->GetLevel();
  Restore<int32_t> mode(mode_, ConditionMode);
  int rc = 0;
  for (ZrOqlTreeNode* key = sort->FirstChild(); key != nullptr && rc >= 0; key = key->NextSibling()) {
    if (key->NextSibling() != nullptr) creator_->PushBoolOp(1, currentScope_);
    rc = Dispatch(slot, key);
  }
  while (creator_->GetLevel() > level) creator_->LowerLevel();
  while (creator_->GetLevel() < level) creator_->RaiseLevel();
  return rc;
}

int ZrOqlAnalyser::SortCollectionCheck(ZrSymbol* owner, ZrSymbol* member) {
  if (!IsCollectionSymbol(owner) && !IsCollectionSymbol(member)) return 0;
  std::string text = std::string(": the expression '") + (owner != nullptr ? owner->GetName() : "") + "." +
                     (member != nullptr ? member->GetName() : "") +
                     "' is of collection type and is not allowed in the ORDER BY clause";
  return Fail(-3002, text.c_str());
}

int ZrOqlAnalyser::SortKey(ZrOqlHandle*&) {
  if (mode_ == ConstantFoldingMode) return 0;
  ZrOqlTreeNode* key = node_;
  auto fail = [&](int code) { return Fail(code, kSortFailure); };
  if (key->Kind() != kNodeSortAsc && key->Kind() != kNodeSortDesc) return fail(-3008);
  const int direction = key->Kind() == kNodeSortDesc ? 1 : 0;
  // The key's only child is its path: a path of two or more elements, or
  // an identifier naming a member of the projection variable. The type
  // checker may have given the path the key's kind.
  if (key->ChildCount() != 1) return fail(-3008);
  ZrOqlTreeNode* path = key->FirstChild();
  int rc = 0;
  if (path->ChildCount() == 0) {
    // 1, 2. A member of the projection variable.
    ZrSymbol* owner = projection_ != nullptr ? projection_->Symbol() : nullptr;
    ZrSymbol* member = path->Symbol();
    if (owner == nullptr || member == nullptr) return fail(-3008);
    rc = SortCollectionCheck(owner, member);
    if (rc >= 0) rc = creator_->EnsureQuery(owner);
    if (rc >= 0) rc = creator_->ApplyBoolOps(owner);
    if (rc >= 0) rc = creator_->PutSortMember(owner, member, direction);
    return rc < 0 ? fail(rc) : 0;
  }
  if (path->ChildCount() < 2) return fail(-3008);
  // 3 to 5. From the last member back to the variable, then on along the
  // variable's association.
  bool first = true;
  for (int guard = 0; guard < 64 && path != nullptr; ++guard) {
    // Every element of the path, however long: the last one is the member
    // that sorts.
    std::vector<ZrSymbol*> elements;
    for (ZrOqlTreeNode* c = path->FirstChild(); c != nullptr; c = c->NextSibling()) elements.push_back(c->Symbol());
    const int n = static_cast<int>(elements.size());
    if (n < 2) return fail(-3008);
    ZrSymbol* var = elements[0];
    ZrSymbolAssoc* association = associations_->Find(var);
    for (int i = n - 2; i >= 0; --i) {
      ZrSymbol* owner = elements[i];
      ZrSymbol* member = elements[i + 1];
      if (owner == nullptr || member == nullptr) return fail(-3008);
      rc = SortCollectionCheck(owner, member);
      if (rc >= 0) rc = creator_->EnsureQuery(owner);
      if (rc >= 0 && i == 0 && (var == currentScope_ || association == nullptr)) rc = creator_->ApplyBoolOps(owner);
      if (rc >= 0) {
        if (first) {
          rc = creator_->PutSortMember(owner, member, direction);
          first = false;
        } else {
          rc = creator_->EnsureQuery(member);
          if (rc >= 0) rc = creator_->LinkSubQuery(owner, member, member);
        }
      }
      if (rc < 0) return fail(rc);
    }
    if (association == nullptr || association->declaration == nullptr || association->declaration == path) break;
    creator_->SetCountCondition(association->countValue, association->countOperator, association->countActive);
    path = association->declaration;
    if (path->Kind() != kNodePathExpr) break;
  }
  return 0;
}

ZrSymbol* ZrOqlAnalyser::DefinedOwner(ZrSymbol* symbol) const {
  for (const auto& alias : definedAliases_)
    if (alias.first == symbol) return alias.second;
  return symbol;
}

int ZrOqlAnalyser::Define(ZrOqlHandle*& slot) {
  if (mode_ == ConstantFoldingMode) return 0;
  ZrOqlTreeNode* define = node_;
  auto fail = [&](int code) { return Fail(code, "handling define statement"); };
  if (define->ChildCount() < 2) {
    Fail(-3007, errors_ != nullptr ? errors_->GetErrorMessage(-3007) : ZrString());
    return fail(-3007);
  }
  ZrOqlTreeNode* name = define->Child(0);
  ZrOqlTreeNode* expression = define->Child(1);
  int rc = Dispatch(slot, expression);
  // A basic value over bytes that are not its own (those of a literal or a
  // folded constant, which its node's symbol frees) is bound as a copy.
  ZrOqlBaseTypeHandle* basic = rc >= 0 && slot != nullptr ? slot->cast2BaseTypeHandle() : nullptr;
  if (basic != nullptr && basic->GetAutoDelete() == 0) {
    ZrOqlHandle* owned = ZrOqlOwnedValue(basic);
    delete slot;
    slot = owned;
    if (owned == nullptr) rc = kZrOqlNoMemory;
  }
  if (rc >= 0 && slot != nullptr && name->Symbol() != nullptr) {
    // A result bound to another name (a name defined as that name) stays
    // that name's: both owning it would free it twice.
    if (slot->GetAutoDelete() == 0 && slot->cast2BaseTypeHandle() == nullptr) {
      ZrSymbol* owner = expression->Kind() == kNodeId ? DefinedOwner(expression->Symbol()) : nullptr;
      if (owner != nullptr) definedAliases_.emplace_back(name->Symbol(), owner);
    } else {
      slot->AutoDeleteResultValue(1);
    }
    slot->ReleaseAssociation();
    name->Symbol()->SetValueHandle(slot);
    slot = nullptr;
  }
  creator_->Clear();
  return rc < 0 ? fail(rc) : rc;
}

int ZrOqlAnalyser::DefineExtent(ZrOqlHandle*& slot) {
  if (mode_ == ConstantFoldingMode) return 0;
  ZrOqlTreeNode* define = node_;
  auto fail = [&](int code) { return Fail(code, "handling extent definition"); };
  if (define->ChildCount() < 2) {
    Fail(-3007, errors_ != nullptr ? errors_->GetErrorMessage(-3007) : ZrString());
    return fail(-3007);
  }
  ZrOqlTreeNode* name = define->Child(0);
  ZrOqlTreeNode* cls = define->Child(1);
  int rc = 0;
  {
    Restore<int32_t> mode(mode_, ExtentDeclarationMode);
    ZrOqlHandle* handle = nullptr;
    rc = Dispatch(handle, name);
    delete handle;
    if (rc >= 0) {
      // 1. The class behind the class node.
      ZrOqlType* type = cls->Type();
      ZrOqlClass* classType = type != nullptr ? type->AsClass() : nullptr;
      ZrMetaClass* desc = classType != nullptr ? classType->ClassDesc() : nullptr;
      if (desc == nullptr) {
        std::string text = "class type expected for '" + oqlanaly::NameOf(cls) + "'";
        rc = Fail(-3002, text.c_str());
      } else {
        // 2. The extent its receiver entry registered, as the name's value,
        // by the class id the entry was registered with (a master's unique
        // id). The entry hands the extent over, so the name's handle owns it.
        ZrClassId id = classType->ClassId();
        ZrAllSet* extent = creator_->GetExtent(id);
        creator_->MarkExtent(id, 1);
        auto* allSet = new (std::nothrow) ZrOqlAllSetHandle(extent, base_, 1, nullptr);
        if (allSet == nullptr) {
          rc = kZrOqlNoMemory;
        } else if (name->Symbol() != nullptr) {
          name->Symbol()->SetValueHandle(allSet);
        } else {
          delete allSet;
        }
        delete slot;
        slot = nullptr;
      }
    }
  }
  creator_->Clear();
  return rc < 0 ? fail(rc) : 0;
}
