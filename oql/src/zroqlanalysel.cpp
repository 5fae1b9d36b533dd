// The analyser's statement rules: select statements (a kernel query per
// variable over an extent, run and delivered; a variable over a collection
// member of another variable becomes a sub-query of that variable's
// query), from clauses, variable declarations, membership and the bodies
// of exists and for all, and the linking of a path into sub-queries.
#include <algorithm>
#include <vector>
#include <new>
#include <string>

#include "zroqlanalyint.h"
#include "zroqlanalyser.h"
#include "zroqlerror.h"
#include "zroqlhandle.h"
#include "zrquerycreator.h"

using oqlanaly::Restore;

namespace {

const char kSelectText[] = "select .. from .. where ..";
const char kDistinctFilter[] = "keyword \"distinct\" is not suported in filter expressions";
const char kDistinctMembers[] = "keyword \"distinct\" is not implemented for member projections";
const char kDistinctCollections[] = "keyword \"distinct\" is not implemented for sub-queries on collections";

// A range test: it relies on the node kinds of the distinct selects being numbered without a gap
// from kNodeDsf to kNodeDsfwg. A kind inserted between them counts as distinct.
bool IsDistinct(int32_t kind) { return kind >= kNodeDsf && kind <= kNodeDsfwg; }

// The optional where condition and ordering clause of a select by kind.
void Clauses(ZrOqlTreeNode* select, ZrOqlTreeNode*& where, ZrOqlTreeNode*& order) {
  where = order = nullptr;
  // Children 0 and 1 are the projection and the from clause, so child 2 is the condition or the
  // ordering depending on the kind, and child 3 is used only when both are present. For the
  // remaining kinds both results stay null.
  switch (select->Kind()) {
    case kNodeSfw: case kNodeDsfw: where = select->Child(2); break;
    case kNodeSfg: case kNodeDsfg: order = select->Child(2); break;
    case kNodeSfwg: case kNodeDsfwg:
      where = select->Child(2);
      order = select->Child(3);
      break;
    default: break;
  }
}

// The first symbol of a path, or the node's own symbol.
ZrSymbol* RootSymbol(ZrOqlTreeNode* node) {
  if (node == nullptr) return nullptr;
  // For a path a.b.c this gives the symbol of a. A null node gives null.
  if (node->Kind() == kNodePathExpr && node->FirstChild() != nullptr) return node->FirstChild()->Symbol();
  return node->Symbol();
}

}  // namespace

// A select is visited in one of two ways, told apart by conditionState. On the first visit (0) the
// source decides: a plain name keeps extentSelect, and the query is built and run here; a path
// keeps collectionSelect, and the visit ends after the condition state is settled. On a later
// visit both flags stay true, so the clauses are put into the surrounding query but nothing is
// run.
int ZrOqlAnalyser::Select(ZrOqlHandle*& slot) {
  ZrOqlTreeNode* select = node_;
  Restore<int32_t> mode(mode_);
  Restore<ZrSymbol*> scope(scope_);
  Restore<ZrOqlTreeNode*> projectionNode(projection_);
  ZrOqlTreeNode* projection = select->Child(0);
  ZrOqlTreeNode* from = select->Child(1);
  ZrOqlTreeNode* where = nullptr;
  ZrOqlTreeNode* order = nullptr;
  Clauses(select, where, order);
  int rc = 0;
  bool raised = false;
  ZrObjectSet* savedObjects = nullptr;
  ZrOnDemandSet* savedOnDemand = nullptr;
  creator_->GetSources(savedObjects, savedOnDemand);
  ZrSymbolAssocList* savedAssociations = associations_;
  ZrSymbolAssocList fresh;
  // Every exit from here on must go through finish: associations_ will point to the local list
  // `fresh`, which dies with this call, and the creator's sources belong to the enclosing
  // statement. The level is lowered only if this visit raised it.
  auto finish = [&](int code) {
    associations_ = savedAssociations;
    creator_->SetSources(savedObjects, savedOnDemand);
    if (raised) creator_->LowerLevel();
    if (code < 0) Fail(code, kSelectText);
    return code;
  };
  // 1. Distinct.
  const bool distinct = IsDistinct(select->Kind());
  if (distinct && projection != nullptr) {
    if (projection->ChildCount() > 0) {
      Fail(-3001, kDistinctMembers);
      return finish(-3001);
    }
    // In this run mode the projection is not read from the result (see step 7), so there is no
    // projected set to apply distinct to.
    if (runMode_ == 0) {
      Fail(-3001, kDistinctFilter);
      return finish(-3001);
    }
  }
  if (projection == nullptr || from == nullptr) return finish(-3003);
  // 2. and 3. The variable of the select.
  bool extentSelect = true, collectionSelect = true;
  const bool first = select->conditionState == 0;
  if (first) {
    ZrOqlTreeNode* declaration = from->FirstChild();
    if (declaration == nullptr || declaration->Kind() != kNodeVariableDecl) return finish(-3003);
    ZrOqlTreeNode* variable = declaration->ChildCount() > 1 ? declaration->Child(0) : projection_;
    ZrOqlTreeNode* source = declaration->LastChild();
    if (variable == nullptr || source == nullptr) return finish(-3003);
    ZrSymbol* var = nullptr;
    if (source->Kind() == kNodeId) {
      collectionSelect = false;
      var = variable->Symbol();
    } else {
      extentSelect = false;
      // A select over a path needs an enclosing condition to be linked into. depth_ counts the
      // where clauses being dispatched, so it is 0 for a select at the top and such a statement is
      // refused.
      if (depth_ <= 0) return finish(-3003);
      var = RootSymbol(source);
    }
    Level(var);
    // For an extent this is the select's own variable, for a path the variable the path starts
    // from. It later serves as the current scope at which linking stops.
    select->scope = var;
    if (collectionSelect && order != nullptr) return finish(-3003);
    if (collectionSelect && distinct) {
      Fail(-3001, kDistinctCollections);
      return finish(-3001);
    }
    if (extentSelect) {
      creator_->RaiseLevel();
      raised = true;
    }
  } else if (distinct) {
    Fail(-3001, kDistinctCollections);
    return finish(-3001);
  }
  // 4. The from clause.
  projection_ = projection;
  // The from clause must start without the enclosing select's sources and associations, or its
  // variables would mix with the outer ones. finish brings both back.
  creator_->SetSources(nullptr, nullptr);
  associations_ = &fresh;
  mode_ = ConditionMode;
  ZrOqlHandle* handle = nullptr;
  rc = Dispatch(handle, from);
  delete handle;
  if (rc < 0) return finish(rc);
  // 5. The condition state.
  if (first) {
    // The states used below: 1 means the condition must be put into the query, 2 that it is
    // constantly false, 3 that it is constantly true. A select without a where clause therefore
    // starts as 3.
    select->conditionState = 3;
    if (where != nullptr) {
      select->conditionState = 1;
      int state = PreEvaluate(where, true);
      if (state < 0) return finish(state);
      select->conditionState = state;
    }
    if (select->conditionState == 1 || select->conditionState == 3) {
      bool added = false;
      rc = Organise(select, from, where, order, added);
      if (rc < 0) return finish(rc);
      // Organise may add a condition to a select that had none or a constantly true one. That
      // condition has to be put into the query, so the state drops from 3 to 1.
      if (added && select->conditionState == 3) select->conditionState = 1;
      // The clauses are read from the tree again because Organise may have changed it. The
      // pointers taken at the start may no longer fit the select's kind.
      Clauses(select, where, order);
    }
  }
  // 6. The kernel query's condition and the projection's scope.
  if (extentSelect) {
    delete slot;
    slot = nullptr;
    mode_ = ConditionMode;
    if (order != nullptr) {
      if (!oqlanaly::IsOrdering(order->Kind())) return finish(-3003);
      Restore<ZrSymbol*> current(currentScope_, select->scope);
      // The ordering is put before the where condition, with its own boolean operator pushed for
      // the select's scope.
      creator_->PushBoolOp(1, currentScope_);
      handle = nullptr;
      rc = Dispatch(handle, order);
      delete handle;
      if (rc < 0) return finish(rc);
    }
    // -1 says that the condition was dispatched into the query. Otherwise the query gets a
    // constant: state 2 gives 0, state 3 gives 1.
    int constant = -1;
    if (select->conditionState == 1 && where != nullptr) {
      Restore<ZrSymbol*> current(currentScope_, select->scope);
      // Lets a select over a path inside this condition pass the depth test above. It is taken
      // back before the result is checked, so a failure leaves the count balanced.
      ++depth_;
      handle = nullptr;
      rc = Dispatch(handle, where);
      --depth_;
      delete handle;
      if (rc < 0) return finish(rc);
    } else {
      constant = select->conditionState == 2 ? 0 : 1;
    }
    // The projection is dispatched twice. This first pass only determines which variable's objects
    // the query has to deliver, so it must come before the query is built.
    mode_ = ProjectionScopeMode;
    rc = Dispatch(slot, projection);
    if (rc < 0) return finish(rc);
    mode_ = IdleMode;
    // 7. The query is built, run and the projection read from its result.
    if (!collectionSelect) {
      // A projection that set no scope leaves the select's own variable as the one to deliver.
      if (scope_ == nullptr) SetOuterScope(select->scope);
      rc = BuildKernelQuery(constant);
      if (rc >= 0) rc = DeliverResult(slot);
      if (rc < 0) return finish(rc);
      if (runMode_ != 0) {
        // The second pass: slot now holds the delivered objects, and a member path replaces them
        // with the projected values. Without a member path the objects stay the result.
        mode_ = ProjectionMode;
        rc = Dispatch(slot, projection);
        if (rc < 0) return finish(rc);
      }
    }
  }
  return finish(rc < 0 ? rc : 0);
}

int ZrOqlAnalyser::From(ZrOqlHandle*& slot) {
  ZrOqlTreeNode* from = node_;
  (void)slot;
  // Declarations are handled from last to first, while the error text counts from 1: a failure at
  // index 1 is reported as the 2nd part. The first failure ends the loop, so earlier declarations
  // are then not handled.
  for (int i = from->ChildCount() - 1; i >= 0; --i) {
    ZrOqlTreeNode* declaration = from->Child(i);
    int rc = -3008;
    if (declaration != nullptr && declaration->Kind() == kNodeVariableDecl) {
      ZrOqlHandle* handle = nullptr;
      rc = Dispatch(handle, declaration);
      delete handle;
    }
    if (rc < 0) {
      std::string text = "handling " + std::to_string(i + 1) + ". 'from' part of select statement";
      return Fail(rc, text.c_str());
    }
  }
  return 0;
}

// With two children the declaration names a variable and its source. With one child there is no
// separate source: the variable is the current projection or, lacking one, the child itself, and
// its type must be a collection. The results lie mainly in the creator's sources and in
// associations_, which is why most handles are deleted at once.
int ZrOqlAnalyser::VariableDecl(ZrOqlHandle*& slot) {
  if (mode_ == ConstantFoldingMode) return 0;
  ZrOqlTreeNode* declaration = node_;
  ZrOqlTreeNode* variable = declaration->ChildCount() > 1 ? declaration->Child(0) : projection_;
  ZrOqlTreeNode* source = declaration->ChildCount() > 1 ? declaration->Child(1) : nullptr;
  if (declaration->ChildCount() == 1 && variable == nullptr) variable = declaration->Child(0);
  if (variable != nullptr && variable->Symbol() != nullptr) variable->Symbol()->SetDeclaration(declaration);
  // In this mode a name dispatched below is taken as the source of a query and not as an operand.
  Restore<int32_t> mode(mode_, DeclarationMode);
  auto fail = [&](int code) { return Fail(code, "handling variable declaration"); };
  int rc = 0;
  if (variable == nullptr) return fail(-3008);
  if (source != nullptr) {
    if (variable->Kind() != kNodeId) return fail(-3008);
    if (source->Kind() == kNodeId) {
      ZrOqlHandle* handle = nullptr;
      rc = Dispatch(handle, source);
      delete handle;
      return rc < 0 ? fail(rc) : 0;
    }
    if (source->Kind() == kNodePathExpr) {
      ZrOqlType* type = source->Type();
      if (type == nullptr || type->AsCollection() == nullptr) {
        std::string text = ": \"" + oqlanaly::NameOf(source) + "\" collection type expected in variable declaration";
        Fail(-3002, text.c_str());
        return fail(-3002);
      }
      ZrSymbol* var = variable->Symbol();
      ZrSymbolAssoc* association = associations_->Find(var);
      // No query is built for a path yet. For "c in p.children" the entry maps c to p and keeps
      // the node p.children; LinkPath follows it later, once conditions on c are put. A variable
      // already in the list keeps its entry.
      if (association == nullptr) association = associations_->Add(var, RootSymbol(source), source);
      if (association == nullptr) return fail(kZrOqlNoMemory);
      // The count condition is copied because linking happens later, when the creator may hold
      // another one.
      association->countValue = creator_->GetCountValue();
      association->countOperator = creator_->GetCountOperator();
      association->countActive = creator_->IsCountActive();
      // The quantifier's count belongs to the projected or quantified variable alone. Any other
      // variable of the clause gets a fixed, inactive count in its place.
      if (projection_ == nullptr || var != projection_->Symbol()) {
        association->countValue = 1;
        association->countOperator = 5;
        association->countActive = 0;
      }
      return 0;
    }
    // A sub-select or a defined name bound to a set.
    ZrOqlHandle* handle = nullptr;
    rc = Dispatch(handle, source);
    if (rc >= 0) {
      if (handle == nullptr) {
        rc = -3036;
      } else {
        // The creator goes on using the set after this handle is deleted below, so the handle must
        // first give up deleting its value.
        handle->AutoDeleteResultValue(0);
        rc = creator_->SetSource(handle);
      }
    }
    delete handle;
    return rc < 0 ? fail(rc) : 0;
  }
  ZrOqlType* type = variable->Type();
  if (type == nullptr || type->AsCollection() == nullptr) {
    Fail(-3002, "collection type expected for subselect in variable declaration");
    return fail(-3002);
  }
  rc = Dispatch(slot, variable);
  return rc < 0 ? fail(rc) : 0;
}

// Handles "a in b" by treating b for a while as a variable that ranges over the path a. The
// pre-evaluation only records the root variable of a and refuses a plain variable of level 0,
// which has no owner to link to.
int ZrOqlAnalyser::Membership(ZrOqlHandle*& slot) {
  ZrOqlTreeNode* node = node_;
  ZrOqlTreeNode* first = node->Child(0);
  ZrOqlTreeNode* second = node->Child(1);
  if (first == nullptr || second == nullptr) return -3008;
  ZrSymbol* root = RootSymbol(first);
  if (mode_ == ConstantFoldingMode) {
    int32_t level = Level(root);
    node->scope = root;
    if (first->Kind() == kNodeId && level == 0) {
      std::string a = oqlanaly::NameOf(first), b = oqlanaly::NameOf(second);
      std::string text = ": The variable '" + a + "' in statement '" + a + " in " + b +
                         "' should be a path expression or a variable for an embedded collection.";
      return Fail(-3004, text.c_str());
    }
    return 0;
  }
  ZrSymbol* collection = second->Symbol();
  if (collection == nullptr) return -3008;
  // The symbol may be declared elsewhere, so its declaration is borrowed for this call and put
  // back at the end.
  void* savedDeclaration = collection->GetDeclaration();
  collection->SetDeclaration(node);
  Restore<ZrOqlTreeNode*> current(node_, second);
  ZrSymbolAssocList* savedAssociations = associations_;
  ZrSymbolAssocList fresh;
  associations_ = &fresh;
  // With this entry QueryPart(second) finds a as the declaration of b, puts the member condition
  // on the last member of a and links from there.
  ZrSymbolAssoc* association = associations_->Add(collection, root, first);
  int rc = association != nullptr ? 0 : kZrOqlNoMemory;
  if (association != nullptr) {
    association->countValue = creator_->GetCountValue();
    association->countOperator = creator_->GetCountOperator();
    association->countActive = creator_->IsCountActive();
    if (mode_ == ConditionMode) rc = QueryPart(second);
  }
  associations_ = savedAssociations;
  collection->SetDeclaration(savedDeclaration);
  (void)slot;
  return rc;
}

// The caller must lower the creator's level whenever `raised` comes back true, also after an
// error; this method never does. The flags `extent` and `collection` work as in Select, and an
// extent quantifier leaves its matching objects in `slot`.
int ZrOqlAnalyser::QuantifierBody(ZrOqlHandle*& slot, ZrOqlTreeNode* node, bool& raised) {
  raised = false;
  ZrOqlTreeNode* declaration = node->Child(0);
  ZrOqlTreeNode* condition = node->Child(1);
  if (declaration == nullptr || condition == nullptr) return -3008;
  ZrOqlTreeNode* variable = declaration->ChildCount() > 1 ? declaration->Child(0) : projection_;
  ZrOqlTreeNode* source = declaration->LastChild();
  bool extent = true, collection = true;
  const bool first = node->conditionState == 0;
  // 1. The quantified variable.
  if (first && declaration->Kind() == kNodeVariableDecl && source != nullptr) {
    ZrSymbol* var = nullptr;
    if (source->Kind() == kNodeId) {
      collection = false;
      var = variable != nullptr ? variable->Symbol() : nullptr;
    } else {
      extent = false;
      var = RootSymbol(source);
    }
    Level(var);
    node->scope = var;
  }
  // Pre-evaluation only records the variable the quantifier depends on.
  if (mode_ == ConstantFoldingMode && !(extent && !collection)) return 0;
  // 2. The declaration.
  Restore<ZrOqlTreeNode*> projection(projection_, variable);
  Restore<ZrSymbol*> scope(scope_);
  Restore<int32_t> mode(mode_, ConditionMode);
  if (extent && first) {
    creator_->RaiseLevel();
    raised = true;
  }
  ZrSymbolAssocList* savedAssociations = associations_;
  ZrSymbolAssocList fresh;
  associations_ = &fresh;
  ZrObjectSet* savedObjects = nullptr;
  ZrOnDemandSet* savedOnDemand = nullptr;
  creator_->GetSources(savedObjects, savedOnDemand);
  creator_->SetSources(nullptr, nullptr);
  auto finish = [&](int code) {
    associations_ = savedAssociations;
    creator_->SetSources(savedObjects, savedOnDemand);
    return code;
  };
  ZrOqlTreeNode* savedNode = node_;
  // VariableDecl is called directly and reads its node from node_, so node_ is switched by hand
  // around the call.
  node_ = declaration;
  int rc = declaration->Kind() == kNodeVariableDecl ? VariableDecl(slot) : -3008;
  node_ = savedNode;
  if (rc < 0) return finish(rc);
  // 3. The condition state.
  if (first) {
    node->conditionState = 1;
    int state = PreEvaluate(condition, false);
    if (state < 0) return finish(state);
    // For a variable over a collection a constantly true condition keeps state 1 and is still
    // dispatched. Only an extent quantifier can replace it with the constant 1 passed to its
    // query.
    if (state == 2 || (state == 3 && extent && !collection)) node->conditionState = state;
    if (node->conditionState == 1) {
      bool added = false;
      rc = Organise(node, declaration, condition, nullptr, added);
      if (rc < 0) return finish(rc);
      // Organise may have replaced the condition, so the child is read again before it is
      // dispatched.
      condition = node->Child(1);
      if (condition == nullptr) return finish(-3099);
    }
  }
  // 4. The condition; for an extent quantifier the matching objects.
  mode_ = ConditionMode;
  int constant = -1;
  if (node->conditionState == 1) {
    // For a collection quantifier this scope is the variable that owns the collection, so linking
    // the condition's paths ends at that variable.
    Restore<ZrSymbol*> current(currentScope_, node->scope);
    ZrOqlHandle* handle = nullptr;
    rc = Dispatch(handle, condition);
    delete handle;
    if (rc < 0) return finish(rc);
  } else {
    constant = node->conditionState == 3 ? 1 : 0;
  }
  if (extent && !collection) {
    mode_ = ProjectionScopeMode;
    ZrOqlHandle* handle = nullptr;
    rc = variable != nullptr ? Dispatch(handle, variable) : -3008;
    delete handle;
    if (rc < 0) return finish(rc);
    if (scope_ == nullptr) SetOuterScope(node->scope);
    rc = BuildKernelQuery(constant);
    if (rc >= 0) rc = DeliverResult(slot);
    if (rc < 0) return finish(rc);
  }
  return finish(0);
}

int ZrOqlAnalyser::LinkScope(ZrSymbol* variable) {
  ZrSymbolAssoc* association = associations_->Find(variable);
  if (association == nullptr || variable == currentScope_ || association->declaration == nullptr) return 0;
  creator_->SetCountCondition(association->countValue, association->countOperator, association->countActive);
  // Passing the variable as tail makes the last member of its declaration link to the variable's
  // query instead of to one kept under the member itself.
  return LinkPath(association->declaration, variable);
}

// Example: c.name with c in p.children and p as current scope. The first round ensures a query for
// c and links name if it has one. Then path becomes p.children and tail becomes c, so the second
// round links the query of c into that of p under children and stops, as p is the current scope.
int ZrOqlAnalyser::LinkPath(ZrOqlTreeNode* path, ZrSymbol* tail) {
  // From the path's end to its variable, then on along the variable's
  // association to the variable it iterates, until the current scope.
  for (int guard = 0; guard < 64; ++guard) {
    ZrSymbol* elements[64] = {};
    int n = 0;
    if (path == nullptr) return -3008;
    if (path->Kind() == kNodePathExpr) {
      if (path->ChildCount() < 2) return -3008;
      for (ZrOqlTreeNode* c = path->FirstChild(); c != nullptr && n < 64; c = c->NextSibling())
        elements[n++] = c->Symbol();
    } else if (path->Kind() == kNodeId || path->Kind() == kNodeThis) {
      elements[n++] = path->Symbol();
    } else {
      return -3008;
    }
    ZrSymbol* var = elements[0];
    ZrSymbolAssoc* association = associations_->Find(var);
    // Runs from the innermost member outwards. A single name has no pair to link, so the walk goes
    // straight to its association.
    for (int i = n - 1; i >= 1; --i) {
      ZrSymbol* owner = elements[i - 1];
      ZrSymbol* member = elements[i];
      ZrSymbol* memberQuery = i == n - 1 && tail != nullptr ? tail : member;
      int rc = creator_->EnsureQuery(owner);
      if (rc < 0) return rc;
      // Pending boolean operators are applied only at the variable where the chain ends, not at
      // the owners in between.
      if (i == 1 && (var == currentScope_ || association == nullptr)) {
        rc = creator_->ApplyBoolOps(owner);
        if (rc < 0) return rc;
      }
      int error = 0;
      // A member without a query, such as a basic value at the end of a path, has nothing to link.
      // That is not an error, so the code returned in `error` is not looked at.
      if (creator_->GetQuery(memberQuery, error) != nullptr) {
        rc = creator_->LinkSubQuery(owner, member, memberQuery);
        if (rc < 0) return rc;
      }
    }
    if (association == nullptr || var == currentScope_ || association->declaration == nullptr ||
        association->declaration == path)
      return 0;
    // Puts back the count copied when this variable was declared, so that the next round links
    // with it and not with the count of the variable just left.
    creator_->SetCountCondition(association->countValue, association->countOperator, association->countActive);
    path = association->declaration;
    tail = var;
  }
  return 0;
}
