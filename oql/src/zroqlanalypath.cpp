// The analyser's rules for paths and identifiers, whose meaning depends on
// the mode: in a condition the member side of a kernel member comparison
// (or, standing alone for objects, a sub-query of its own); before the
// query runs the variable the projection belongs to; in a declaration the
// collection a variable ranges over. Also element().
#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "zrassert.h"
#include "zrmember.h"
#include "zrmemberaccessor.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrobject.h"
#include "zrobjset.h"
#include "zrondemand.h"
#include "zrondset.h"
#include "zrset.h"
#include "zroqlextract.h"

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
    case IdleMode: {
      // The members of a result bound by define, read out of it.
      auto* defined = var != nullptr ? dynamic_cast<ZrOqlHandle*>(var->GetValueHandle()) : nullptr;
      if (defined == nullptr) return 0;
      delete slot;
      slot = defined->Clone();
      if (slot == nullptr) return finish(kZrOqlNoMemory);
      rc = ProjectMembers(slot, path);
      // A failed projection leaves no result: the clone refers to the
      // binding, which goes with the statement.
      if (rc < 0) {
        delete slot;
        slot = nullptr;
      }
      return finish(rc);
    }
    case ConditionMode:
    case FullTextMemberMode:
      rc = QueryPart(path);
      if (rc < 0) Fail(rc, "building Korvex query");
      return finish(rc);
    case ProjectionScopeMode:
      SetOuterScope(var);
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

namespace {

constexpr int kNullReference = 3003;
constexpr int kNotProjected = -2999;

ZrMetaType* LinkedDesc(ZrMember* member) {
  ZrMetaTypeHandle* handle = member->GetResolvedType();
  return handle != nullptr ? handle->GetClassDesc() : nullptr;
}

ZrMetaPersClass* ReferencedClass(ZrMember* member) {
  ZrMetaType* desc = LinkedDesc(member);
  return desc != nullptr ? desc->Cast2ZrMetaPersClass() : nullptr;
}

}  // namespace

// What the walk of one element holds until the element is done: the
// reference read from a projected on-demand member (its handle refers to
// it) and the objects loaded through references on the way, each holding
// the link of its load.
struct ZrOqlMemberWalk {
  ZrOnDemand reference;
  std::vector<ZrObject*> loaded;
  ~ZrOqlMemberWalk() { Release(); }
  void Release() {
    for (ZrObject* object : loaded) object->Forget(nullptr, nullptr);
    loaded.clear();
    reference.SetReference(static_cast<ZrObject*>(nullptr), 0);
  }
};

int ZrOqlAnalyser::AccessMember(std::vector<ZrMemberAccessor>& accessors, ZrObject* object, const char* name,
                                ZrOqlHandle*& out, ZrOqlMemberWalk& walk) {
  out = nullptr;
  const bool bound = object != nullptr;
  ZrObject* current = object;
  void* address = nullptr;
  for (size_t i = 0; i < accessors.size(); ++i) {
    ZrMemberAccessor& accessor = accessors[i];
    if (current != nullptr)
      accessor.Of(current);
    else if (address != nullptr)
      accessor.Of(address);
    ZrMember* member = accessor.GetMemberDesc();
    if (member == nullptr) return -3002;
    if (i + 1 < accessors.size()) {
      // An intermediate step: an object by pointer, a referenced object, or
      // the member's own place (an embedded object).
      if (!bound) continue;
      if (member->Cast2ZrPersClassMember() != nullptr && member->GetAccessMethod() == ZR_BY_POINTER) {
        ZrObject* next = nullptr;
        int rc = accessor.Get(next);
        if (rc < 0) return rc;
        if (next == nullptr) return kNullReference;
        current = next;
        address = nullptr;
      } else if (member->Cast2ZrOnDemandMember() != nullptr) {
        ZrOnDemand reference;
        int rc = accessor.Get(reference);
        if (rc < 0) return rc;
        if (!reference.GetRef().IsValid()) return kNullReference;
        ZrObject* next = nullptr;
        rc = reference.Get(next, nullptr, nullptr, 0);
        if (rc < 0) return rc;
        if (next == nullptr) return kNullReference;
        walk.loaded.push_back(next);
        current = next;
        address = nullptr;
      } else {
        void* embedded = nullptr;
        int rc = accessor._Get(embedded, 100);
        if (rc < 0) return rc;
        current = nullptr;
        address = embedded;
      }
      continue;
    }
    // The projected member. Without an object the handle only shows the
    // kind: a zero basic value, or no value.
    if (ZrTypeMember* typed = member->Cast2ZrTypeMember()) {
      char type = typed->GetTypeId();
      alignas(16) static const unsigned char none[64] = {};
      void* value = const_cast<unsigned char*>(none);
      if (bound) {
        int rc = accessor._Get(value, type);
        if (rc < 0) return rc;
      }
      out = new (std::nothrow) ZrOqlBaseTypeHandle(value, type, base_, name, 0);
      return out != nullptr ? 0 : kZrOqlNoMemory;
    }
    if (member->Cast2ZrPersClassMember() != nullptr) {
      // Only an object pointer is projected; an embedded persistent object
      // is not.
      if (member->GetAccessMethod() == ZR_BY_VALUE) return kNotProjected;
      if (member->GetAccessMethod() != ZR_BY_POINTER) return 0;
      ZrObject* referenced = nullptr;
      if (bound) {
        int rc = accessor.Get(referenced);
        if (rc < 0) return rc;
        if (referenced == nullptr) return kNullReference;
      }
      out = new (std::nothrow) ZrOqlObjectHandle(referenced, ReferencedClass(member), base_, 0);
      return out != nullptr ? 0 : kZrOqlNoMemory;
    }
    if (member->Cast2ZrOnDemandMember() != nullptr) {
      // The reference as it stands, loaded or not; the walk keeps the copy
      // the handle refers to (unpinned: the handle takes no link of it).
      ZrMetaType* linked = LinkedDesc(member);
      ZrOnDemand* value = nullptr;
      if (bound) {
        ZrOnDemand read;
        int rc = accessor.Get(read);
        if (rc < 0) return rc;
        if (!read.GetRef().IsValid()) return kNullReference;
        rc = walk.reference.SetReference(read, 0);
        if (rc < 0) return rc;
        value = &walk.reference;
      }
      out = new (std::nothrow)
          ZrOqlOnDemandHandle(value, linked != nullptr ? linked->Cast2ZrMetaOnDemand() : nullptr, base_, 1);
      return out != nullptr ? 0 : kZrOqlNoMemory;
    }
    if (member->Cast2ZrNonPersClassMember() != nullptr) {
      // The embedded object where it lies in its owner.
      ZrMetaType* desc = LinkedDesc(member);
      ZrMetaClass* cls = desc != nullptr ? desc->Cast2ZrMetaClass() : nullptr;
      if (cls == nullptr) return -3002;
      void* value = nullptr;
      if (bound) {
        int rc = accessor._Get(value, 100);
        if (rc < 0) return rc;
      }
      out = new (std::nothrow) ZrOqlNPObjectHandle(value, cls->GetInstanceSize(), desc, base_, 0);
      return out != nullptr ? 0 : kZrOqlNoMemory;
    }
    if (member->Cast2ZrPersContainerMember() != nullptr) return kNotProjected;
    if (ZrContainerMember* container = member->Cast2ZrContainerMember()) {
      // The set where it lies in its owner.
      ZrMetaContainer* desc = container->GetDesc();
      if (desc == nullptr) return -3002;
      const bool references = desc->Cast2ZrMetaOnDemandSet() != nullptr;
      if (references || desc->Cast2ZrMetaPersClassSet() != nullptr) {
        ZrObjectSet* set = nullptr;
        if (bound) {
          int rc = accessor.Get(set);
          if (rc < 0) return rc;
          if (set == nullptr) return kNullReference;
        }
        ZrOnDemandSet* onDemand = references ? dynamic_cast<ZrOnDemandSet*>(set) : nullptr;
        if (references && (onDemand != nullptr || !bound))
          out = new (std::nothrow) ZrOqlOnDemandSetHandle(onDemand, desc, base_, 0, nullptr);
        else
          out = new (std::nothrow) ZrOqlObjectSetHandle(set, desc, base_, 0, nullptr);
        return out != nullptr ? 0 : kZrOqlNoMemory;
      }
      ZrSet* set = nullptr;
      if (bound) {
        int rc = accessor.Get(set);
        if (rc < 0) return rc;
        if (set == nullptr) return kNullReference;
      }
      out = new (std::nothrow) ZrOqlSetHandle(set, desc, base_, name, 0);
      return out != nullptr ? 0 : kZrOqlNoMemory;
    }
    return -3002;
  }
  return -3002;
}

int ZrOqlAnalyser::ProjectMembers(ZrOqlHandle*& slot, ZrOqlTreeNode* path) {
  if (path->Kind() != kNodePathExpr && path->Kind() != kNodeId) return Fail(-3008, "extracting a member from an object");
  if (path->ChildCount() < 2) return -3008;
  if (slot == nullptr) return 0;
  const std::string name = oqlanaly::NameOf(path);
  // The accessors of the member steps.
  std::vector<ZrMemberAccessor> accessors;
  for (ZrOqlTreeNode* c = path->FirstChild(); c != nullptr && c->NextSibling() != nullptr; c = c->NextSibling()) {
    ZrOqlType* type = c->Type();
    ZrOqlClass* cls = type != nullptr ? type->AsClass() : nullptr;
    ZrMetaClass* desc = cls != nullptr ? cls->ClassDesc() : nullptr;
    if (desc == nullptr) return Fail(-3002, ("following path expression '" + name + "'").c_str());
    accessors.emplace_back(desc, ZrString(c->NextSibling()->Symbol()->GetName()));
  }
  if (accessors.size() + 1 != static_cast<size_t>(path->ChildCount()))
    ZARN_assert("numMemberAcc == (childNum-1)", "src\\zranaly1", 889);
  const char* member = path->LastChild()->Symbol()->GetName();
  const long count = slot->GetNum();
  ZrExtractionSet* collector = nullptr;
  int rc = 0;
  ZrOqlMemberWalk walk;
  // The collector of an empty result of the projected kind, from the handle
  // that a walk without an object gives. Object-valued members give one
  // only when asked (`objects`): over an empty selection the selection
  // stays the statement's result.
  auto emptyOfKind = [&](bool objects) -> int {
    ZrOqlHandle* prototype = nullptr;
    int code = AccessMember(accessors, nullptr, member, prototype, walk);
    std::unique_ptr<ZrOqlHandle> owned(prototype);
    if (code < 0 || prototype == nullptr) return code;
    if (prototype->isBaseType()) return prototype->CreateExtractionSet(collector, 0);
    ZrMetaType* desc = prototype->GetDesc();
    if (ZrMetaTypeSet* values = prototype->isZrSet() && desc != nullptr ? desc->Cast2ZrMetaTypeSet() : nullptr) {
      auto* typed = new (std::nothrow) ZrExtractTypeSet(base_);
      collector = typed;
      return typed != nullptr ? typed->PrepareType(values->GetTypeId(), ZrString(member)) : kZrOqlNoMemory;
    }
    ZrMetaClass* structure = nullptr;
    if (prototype->isNonPersistentObject() && desc != nullptr) structure = desc->Cast2ZrMetaNonPersClass();
    if (prototype->isZrSet() && desc != nullptr && desc->Cast2ZrMetaNonPersClassSet() != nullptr) {
      ZrMetaType* element = desc->GetLinkDesc();
      structure = element != nullptr ? element->Cast2ZrMetaNonPersClass() : nullptr;
    }
    if (structure != nullptr) {
      auto* structures = new (std::nothrow) ZrExtractNonPersSet(base_);
      collector = structures;
      return structures != nullptr ? structures->PrepareClass(structure, ZrString(member), 0) : kZrOqlNoMemory;
    }
    ZrMetaClass* cls = objects ? ZrOqlReferencedClass(desc) : nullptr;
    if (cls == nullptr || cls->Cast2ZrMetaPersClass() == nullptr) return code;
    if (prototype->isZrObject()) {
      auto* found = new (std::nothrow) ZrExtractObjectSet(base_);
      collector = found;
      return found != nullptr ? found->PrepareClass(cls, 0) : kZrOqlNoMemory;
    }
    if (prototype->isZrOnDemand() || prototype->isZrObjectSet() || prototype->isZrOnDemandSet()) {
      auto* references = new (std::nothrow) ZrExtractOnDemandSet(base_);
      collector = references;
      return references != nullptr ? references->PrepareClass(cls, 0) : kZrOqlNoMemory;
    }
    return code;
  };
  // Only the kind of the projected result: an empty one of that kind.
  if (count == 0) rc = emptyOfKind(false);
  for (long i = 0; i < count && rc >= 0; ++i) {
    ZrOqlHandle* element = nullptr;
    rc = slot->GetElement(element, i);
    if (rc < 0) break;
    ZrOqlHandle* value = nullptr;
    rc = AccessMember(accessors, element != nullptr ? element->cast2ZrObject() : nullptr, member, value, walk);
    // An element whose walk meets a null reference is left out.
    if (rc >= 0 && value != nullptr) {
      if (collector == nullptr) rc = value->CreateExtractionSet(collector, count);
      if (rc >= 0) rc = collector->Add(value);
    }
    delete value;
    // What the walk loaded goes once the element is done.
    walk.Release();
    if (element != nullptr) slot->ReleaseElement(element);
    if (rc > 0) rc = 0;
  }
  // Every walk met a null reference: the result is an empty set of the
  // projected kind (the selected objects are not what was asked for).
  if (count > 0 && rc >= 0 && collector == nullptr) rc = emptyOfKind(true);
  ZrOqlHandle* projected = rc >= 0 && collector != nullptr ? collector->TakeResult() : nullptr;
  delete collector;
  if (rc < 0) return Fail(rc, "accessing member");
  if (projected != nullptr) {
    delete slot;
    slot = projected;
  }
  return 0;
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
  // A name defined as a basic value is that value wherever an operand is
  // evaluated (arithmetic over it, as over a literal); any bound result is
  // the operand of an expression evaluated outside a query (count(name));
  // a statement that is the name alone delivers the binding itself
  // (IdleMode below). The binding keeps its value: the operand refers to it.
  auto* defined = dynamic_cast<ZrOqlHandle*>(symbol->GetValueHandle());
  const bool program = node->Parent() != nullptr && node->Parent()->Kind() == kNodeQueryProg;
  const bool operand = defined != nullptr && defined->cast2BaseTypeHandle() != nullptr &&
                       (mode_ == ConstantFoldingMode || mode_ == ConditionMode || mode_ == FullTextMemberMode);
  if (defined != nullptr && !program && (operand || mode_ == IdleMode)) {
    delete slot;
    slot = defined->Clone();
    return finish(slot != nullptr ? 0 : kZrOqlNoMemory);
  }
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
      SetOuterScope(symbol);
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
    case IdleMode:
      // A statement naming a result bound by define delivers it.
      if (defined != nullptr && program) {
        // A name defined as another name delivers the result that name
        // owns.
        ZrSymbol* owner = DefinedOwner(symbol);
        if (owner->GetValueHandle() == nullptr) owner = symbol;
        delete slot;
        slot = static_cast<ZrOqlHandle*>(owner->TakeValueHandle());
      }
      return 0;
    default:
      return 0;
  }
}

namespace {

// The references of a defined set as the source of a select: its objects
// are of the declared element class.
class DefinedSource : public ZrOnDemandSet {
 public:
  DefinedSource(ZrBase* base, const ZrClassId& id)
      : ZrOnDemandSet(ZrSET_L, base, 0), class_(id.version, id.number, nullptr) {}
  const ZrClassIdentifier& GetDescIdentifier() const override { return class_; }

 private:
  ZrClassIdentifier class_;
};

}  // namespace

int ZrOqlAnalyser::IdentifierAsSource(ZrOqlHandle*& slot, ZrOqlTreeNode* node, int extent) {
  ZrOqlType* type = node->Type();
  ZrOqlCollection* collection = type != nullptr ? type->AsCollection() : nullptr;
  if (collection == nullptr) {
    std::string text = "collection type expected for '" + oqlanaly::NameOf(node) + "'";
    return Fail(-3002, text.c_str());
  }
  ZrOqlType* element = collection->ElementType(0);
  ZrSymbol* symbol = node->Symbol();
  auto* defined = symbol != nullptr ? dynamic_cast<ZrOqlHandle*>(symbol->GetValueHandle()) : nullptr;
  if (defined == nullptr || defined->isZrAllSet() != 0) {
    if (element == nullptr || element->AsClass() == nullptr) return 0;
    int rc = creator_->AddClassReceiver(type);
    if (rc < 0) return rc;
    if (extent == 0) rc = creator_->PrepareResultSet(symbol);
    return rc;
  }
  // A name bound to a set by define: the select runs over the objects of
  // that set. The creator takes its source set as its own (it may become
  // the statement's result), so it gets a set of the same references and
  // the name keeps its set.
  ZrObjectSet* from = defined->cast2ZrOnDemandSet();
  if (from == nullptr) from = defined->cast2ZrObjectSet();
  if (from == nullptr) return -3036;
  std::vector<ZrRef> refs;
  int rc = from->GetReferences(refs);
  if (rc < 0) return rc;
  ZrOqlClass* cls = element != nullptr ? element->AsClass() : nullptr;
  if (cls == nullptr) return -3036;
  auto* copy = new (std::nothrow) DefinedSource(base_, cls->ClassId());
  if (copy == nullptr) return kZrOqlNoMemory;
  for (const ZrRef& ref : refs) {
    ZrOnDemand reference(ref, base_);
    rc = copy->Append(reference);
    if (rc < 0) break;
  }
  if (rc >= 0) {
    // A copy the creator holds already stays the analyser's to delete.
    ZrObjectSet* objects = nullptr;
    ZrOnDemandSet* held = nullptr;
    creator_->GetSources(objects, held);
    if (std::find(definedSources_.begin(), definedSources_.end(), held) != definedSources_.end())
      creator_->SetSources(objects, nullptr);
    ZrOqlOnDemandSetHandle source(copy, defined->GetDesc(), base_, 0, nullptr);
    rc = creator_->SetSource(&source);
  }
  if (rc < 0) {
    delete copy;
    return rc;
  }
  definedSources_.push_back(copy);
  delete slot;
  slot = defined->Clone();
  if (extent == 0) rc = creator_->PrepareResultSet(symbol);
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
      return 0;
    }
    // A counted collection of basic values: a member condition without a
    // value, whose quantifier counts the elements (nothing put would
    // select every object whatever the count).
    ZrOqlType* type = symbol != nullptr ? symbol->GetType() : nullptr;
    if (type == nullptr || type->AsCollection() == nullptr || creator_->IsCountActive() == 0) return 0;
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
