// The analyser's rules for paths and identifiers, whose meaning depends on
// the mode: in a condition the member side of a kernel member comparison
// (or, standing alone for objects, a sub-query of its own); before the
// query runs the variable the projection belongs to; in a declaration the
// collection a variable ranges over. Also element().
#include <new>
#include <string>

#include "zroqlanalyint.h"
#include "zroqlanalyser.h"
#include "zroqlerror.h"
#include "zroqlhandle.h"
#include "zrquerycreator.h"

using oqlanaly::Restore;

namespace {

const char kCollectionMembers[] = "selection of collection-members not supported";
const char kCollectionMembersVersion[] = " in the current Korvex-OQL version";

}  // namespace

int ZrOqlAnalyser::PathExpr(ZrOqlHandle*& slot) {
  ZrOqlTreeNode* path = node_;
  ZrOqlTreeNode* first = path->FirstChild();
  ZrSymbol* var = first != nullptr ? first->Symbol() : nullptr;
  if (mode_ == ConstantFoldingMode) {
    Level(var);
    path->scope = var;
    return 0;
  }
  if (path->ChildCount() < 2) return Fail(-3008, "handling path expression");
  auto finish = [&](int code) {
    if (code < 0) {
      std::string text = "handling path expression '" + oqlanaly::NameOf(path) + "'";
      Fail(code, text.c_str());
    }
    return code;
  };
  int rc = 0;
  switch (mode_) {
    case IdleMode:
      // A name bound to a result is a defined value; none is bound here.
      return 0;
    case ConditionMode:
    case FullTextMemberMode:
      rc = QueryPart(path);
      if (rc < 0) Fail(rc, "building Korvex query");
      return finish(rc);
    case ProjectionScopeMode:
      scope_ = OuterScope(var);
      return 0;
    case ProjectionMode:
      if (associations_->Find(var) != nullptr) {
        Fail(-3001, (std::string(kCollectionMembers) + kCollectionMembersVersion).c_str());
        return finish(-3001);
      }
      return finish(ProjectMembers(slot, path));
    default:
      return finish(-3035);
  }
}

int ZrOqlAnalyser::ProjectMembers(ZrOqlHandle*&, ZrOqlTreeNode*) {
  // The member projection of delivered objects is not offered yet.
  return Fail(-2999, "accessing member");
}

int ZrOqlAnalyser::Identifier(ZrOqlHandle*& slot) {
  ZrOqlTreeNode* node = node_;
  // The projection of a counted select stands over its variable.
  if (node->ChildCount() == 1 && node->FirstChild()->Kind() == kNodeId) return Dispatch(slot, node->FirstChild());
  ZrSymbol* symbol = node->Symbol();
  if (symbol == nullptr) return -3008;
  auto finish = [&](int code) {
    if (code < 0) {
      std::string text = std::string("handling identifier '") + symbol->GetName() + "'";
      Fail(code, text.c_str());
    }
    return code;
  };
  int rc = 0;
  switch (mode_) {
    case ConstantFoldingMode:
      if (Level(symbol) == 0 && projection_ != nullptr && projection_->Symbol() != nullptr) {
        projection_->Symbol()->SetLevel(0);
        node->scope = projection_->Symbol();
      } else {
        node->scope = symbol;
      }
      return 0;
    case ConditionMode:
    case FullTextMemberMode: {
      // A parameter or defined value: its value is the operand.
      ZrOqlValue* value = symbol->GetValue();
      char type = oqlanaly::TypeChar(symbol->GetType());
      if (value != nullptr && type != 100) {
        rc = PushIfOperand(node);
        if (rc < 0) return finish(rc);
        delete slot;
        slot = new (std::nothrow) ZrOqlBaseTypeHandle(const_cast<void*>(value->Data()), type, base_,
                                                      symbol->GetName(), 0);
        return finish(slot != nullptr ? 0 : kZrOqlNoMemory);
      }
      return finish(QueryPart(node));
    }
    case ProjectionScopeMode:
      scope_ = OuterScope(symbol);
      return 0;
    case ProjectionMode:
      if (associations_->Find(symbol) != nullptr) {
        Fail(-3001, (std::string(kCollectionMembers) + kCollectionMembersVersion).c_str());
        return finish(-3001);
      }
      return 0;
    case DeclarationMode:
      return finish(IdentifierAsSource(slot, node, 0));
    case ExtentDeclarationMode:
      return finish(IdentifierAsSource(slot, node, 1));
    default:
      return 0;
  }
}

int ZrOqlAnalyser::IdentifierAsSource(ZrOqlHandle*&, ZrOqlTreeNode* node, int extent) {
  ZrOqlType* type = node->Type();
  ZrOqlCollection* collection = type != nullptr ? type->AsCollection() : nullptr;
  if (collection == nullptr) {
    std::string text = "collection type expected for '" + oqlanaly::NameOf(node) + "'";
    return Fail(-3002, text.c_str());
  }
  ZrOqlType* element = collection->ElementType(0);
  if (element == nullptr || element->AsClass() == nullptr) return 0;
  int rc = creator_->AddClassReceiver(type);
  if (rc < 0) return rc;
  if (extent == 0) rc = creator_->PrepareResultSet(node->Symbol());
  return rc;
}

int ZrOqlAnalyser::QueryPart(ZrOqlTreeNode* node) {
  ZrOqlTreeNode* linked = node;
  Restore<ZrSymbol*> current(currentScope_);
  int rc = PutMemberCondition(node, linked);
  if (rc < 0) return rc;
  return LinkPath(linked, nullptr);
}

int ZrOqlAnalyser::PutMemberCondition(ZrOqlTreeNode* node, ZrOqlTreeNode*& linked) {
  auto fail = [&](int code) { return Fail(code, "putting query condition"); };
  linked = node;
  const bool identifier = node->Kind() == kNodeId || node->Kind() == kNodeThis;
  // 1. A path standing alone: a query of its own when it denotes objects.
  if (creator_->Values().Count() == 0) {
    ZrOqlTreeNode* last = identifier ? node : node->LastChild();
    ZrSymbol* symbol = last != nullptr ? last->Symbol() : nullptr;
    if (symbol != nullptr && oqlanaly::DenotesObjects(symbol->GetType())) {
      int rc = creator_->EnsureQuery(symbol);
      if (rc < 0) return fail(rc);
    }
    return 0;
  }
  // 2. The owner and the member.
  ZrSymbol* owner = nullptr;
  ZrSymbol* member = nullptr;
  ZrSymbol* var = nullptr;
  int steps = 0;
  if (identifier) {
    if (node->ChildCount() > 0) return fail(-3008);
    ZrSymbolAssoc* association = associations_->Find(node->Symbol());
    if (association != nullptr && association->declaration != nullptr) {
      creator_->SetCountCondition(association->countValue, association->countOperator, association->countActive);
      currentScope_ = association->source;
      linked = association->declaration;
      node = association->declaration;
    } else {
      owner = projection_ != nullptr ? projection_->Symbol() : nullptr;
      member = node->Symbol();
      var = owner;
      steps = 1;
    }
  }
  if (owner == nullptr) {
    if (node->Kind() != kNodePathExpr || node->ChildCount() < 2) return fail(-3008);
    owner = node->Child(node->ChildCount() - 2)->Symbol();
    member = node->LastChild()->Symbol();
    var = node->FirstChild()->Symbol();
    steps = node->ChildCount() - 1;
  }
  // 3. Into the owner's query, after the pending boolean operators.
  int rc = creator_->EnsureQuery(owner);
  if (rc < 0) return fail(rc);
  if (steps == 1 && (var == currentScope_ || associations_->Find(var) == nullptr)) {
    rc = creator_->ApplyBoolOps(owner);
    if (rc < 0) return fail(rc);
  }
  rc = creator_->PutMember(owner, member, mode_ == FullTextMemberMode ? 1 : 0);
  return rc < 0 ? fail(rc) : 0;
}

int ZrOqlAnalyser::Element(ZrOqlHandle*& slot) {
  ZrOqlTreeNode* node = node_;
  auto finish = [&](int code) {
    if (code < 0) Fail(code, "handling element operator");
    return code;
  };
  if (node->ChildCount() == 0) return finish(-3008);
  ZrOqlHandle* handle = nullptr;
  int rc = Dispatch(handle, node->FirstChild());
  if (rc < 0) {
    delete handle;
    return finish(rc);
  }
  if (handle == nullptr || handle->isCollection() == 0) {
    delete handle;
    Fail(-3038, nullptr);
    return finish(-3038);
  }
  ZrOqlHandle* element = nullptr;
  if (handle->GetNum() != 1 || handle->GetElement(element, 0) < 0 || element == nullptr) {
    delete element;
    delete handle;
    Fail(-3037, nullptr);
    return finish(-3037);
  }
  delete handle;
  delete slot;
  slot = element;
  return 0;
}
