// The statement's parse tree: leaves, inner nodes with their symbols, the
// list rules, the select rule, root insertion, recheck and the dump. The
// name resolution of paths, extents and literals is in zroqlnames.cpp.
#include "zroqltree.h"

#include <cstdio>
#include <new>
#include <string>
#include <utility>

#include "zrassert.h"
#include "zroqlconsole.h"
#include "zroqlerror.h"
#include "zroqltype.h"
#include "zroqlschema.h"
#include "zroqltypesys.h"
#include "zrsymtab.h"

namespace {

const char kFile[] = "src\\zroqltre";

// One setting for the whole process: once installed, the routine answers every tree's Check in
// place of ZrOqlTypeOf; null brings the built-in rules back.
ZrOqlTypeChecker checker = nullptr;

// Kinds for which MakeNode, given exactly two operands, extends or retypes the first instead of
// building a new node.
bool IsListKind(int32_t kind) {
  switch (kind) {
    case kNodeSort: case kNodeSortAsc: case kNodeSortDesc: case kNodeProjection: case kNodeFields:
    case kNodeQueryList: case kNodeFrom: case kNodeActualParameters:
      return true;
    default:
      return false;
  }
}

bool IsEmptyKind(int32_t kind) {
  return kind == kNodeEmptyQuery || kind == kNodeEmptySet || kind == kNodeEmptyBag || kind == kNodeEmptyList ||
         kind == kNodeEmptyArray;
}

}  // namespace

// A parent does not own its children: the tree's registry deletes each node, so the list is only
// emptied here.
ZrOqlTreeNode::~ZrOqlTreeNode() { children_.Clear(false); }

// The type lives in the symbol, so nodes that share a symbol also share their type.
ZrOqlType* ZrOqlTreeNode::Type() const { return symbol_ != nullptr ? symbol_->GetType() : nullptr; }

// A null type leaves the present one standing. A new type shows at once in every other node with
// the same symbol.
void ZrOqlTreeNode::SetType(ZrOqlType* type) {
  if (symbol_ != nullptr && type != nullptr) symbol_->SetType(type);
}

// Only a direct child is unlinked. The node stays registered and alive until Reset, so it can be
// appended elsewhere.
void ZrOqlTreeNode::RemoveChild(ZrOqlTreeNode* child) {
  if (child == nullptr || child->parent_ != this) return;
  children_.Unlink(child);
  child->parent_ = nullptr;
}

void ZrOqlTreeNode::AppendChild(ZrOqlTreeNode* child) {
  if (child == nullptr) return;
  // A node sits in one child list at a time, so it leaves its old parent before it is linked here;
  // appending therefore moves a node and never copies it.
  if (child->parent_ != nullptr) child->parent_->children_.Unlink(child);
  child->parent_ = this;
  children_.Add(child, VList::kBack);
  // Appending a child of depth 2 to a node of depth 1 makes the node 3; a child of depth 0 would
  // leave it at 1. Only this node's depth is raised, not that of its ancestors.
  if (child->depth_ >= depth_) depth_ = child->depth_ + 1;
}

void ZrOqlTree::SetTypeChecker(ZrOqlTypeChecker routine) { checker = routine; }

ZrOqlTree::ZrOqlTree(ZrBase* base, ZrOqlTypeSys* typeSys, ZrOqlErrorMgr* errors)
    : base_(base), typeSys_(typeSys), errors_(errors) {
  symtab_ = new (std::nothrow) ZrSymTab(typeSys, errors);
  if (symtab_ == nullptr) ZARN_assert("(this->SymTab != 0)", kFile, __LINE__);
  // Kept apart from schema_ so that SetSchema(nullptr) can return to it and the destructor knows
  // which schema to delete.
  ownSchema_ = new (std::nothrow) ZrOqlBaseSchema(base);
  schema_ = ownSchema_;
  expected_ = Unknown();
}

ZrOqlTree::~ZrOqlTree() {
  // Reset clears the symbol table and frees the nodes that point into it, so it runs while the
  // table still exists.
  Reset();
  delete symtab_;
  delete ownSchema_;
}

// A schema passed in stays the caller's: the tree uses it but deletes only its own.
void ZrOqlTree::SetSchema(ZrOqlSchema* schema) { schema_ = schema != nullptr ? schema : ownSchema_; }

ZrTypeMgr* ZrOqlTree::TypeMgr() const { return schema_ != nullptr ? schema_->TypeMgr() : nullptr; }

void ZrOqlTree::Reset() {
  // All links are cut in a first pass, before any node is deleted, so that no destructor walks a
  // child list whose members are already gone.
  for (ZrOqlTreeNode* node : registry_) {
    node->children_.Clear(false);
    node->parent_ = nullptr;
  }
  for (ZrOqlTreeNode* node : registry_) delete node;
  registry_.clear();
  declarations_.clear();
  if (symtab_ != nullptr) symtab_->Clear();
  counter_ = 0;
  root_ = last_ = star_ = nullptr;
  errorsSeen_ = 0;
  definite_ = false;
}

void ZrOqlTree::SetUnicode(bool unicode, unsigned char codeSet, unsigned char language) {
  unicode_ = unicode ? 1 : 0;
  codeSet_ = codeSet;
  language_ = language;
}

// Null when no static types are current, so callers must be ready for a missing type.
ZrOqlType* ZrOqlTree::Unknown() const {
  ZrOqlStaticTypes* types = ZrOqlStaticTypes::Current();
  return types != nullptr ? types->Unknown() : nullptr;
}

// A definite failure sets the two flags that keep MakeNode from clearing the error list at the
// next select. Any other failure is only recorded and may be dropped there, to be found again by
// the recheck.
void ZrOqlTree::Fail(const char* text, bool definite) {
  if (definite) {
    errorsSeen_ = 1;
    definite_ = true;
  }
  if (errors_ != nullptr) errors_->AddError(ZrOqlError(-3099, text));
}

// The kind is passed by reference because a check may replace it; callers that build or update a
// node use the value it holds afterwards. Only the built-in rules have a null result turned into
// unknown; an installed routine's answer is returned as it is.
ZrOqlType* ZrOqlTree::Check(int32_t& kind, ZrOqlTreeNode* c1, ZrOqlTreeNode* c2, ZrOqlTreeNode* c3,
                            ZrOqlTreeNode* c4) {
  if (checker != nullptr) return checker(*this, kind, c1, c2, c3, c4);
  ZrOqlType* type = ZrOqlTypeOf(*this, kind, c1, c2, c3, c4);
  return type != nullptr ? type : Unknown();
}

// Registration hands the node to the tree, which deletes it in Reset whether or not it was ever
// linked under a parent.
ZrOqlTreeNode* ZrOqlTree::Register(ZrOqlTreeNode* node) {
  registry_.push_back(node);
  NoteDeclaration(node);
  return node;
}

ZrOqlTreeNode* ZrOqlTree::MakeLeaf(int32_t kind, const char* name, ZrOqlType* type) {
  if (name == nullptr) name = "";
  // 1. A symbol of that name serves unless a basic type that is not
  // compatible with unknown was asked for.
  ZrSymbol* symbol = symtab_->Find(name, 0);
  ZrOqlType* unknown = Unknown();
  // With no type asked for, a second leaf named "x" shares the symbol of the first, and so its
  // type. A basic type that is incompatible with unknown must not reuse that symbol; without
  // static types, any basic type counts as such.
  bool usable = type == nullptr || !type->IsBasic() || (unknown != nullptr && type->IsCompatible(unknown));
  if (symbol == nullptr || !usable) {
    // 2. A class name gives the class's symbol; otherwise a new symbol,
    // even beside one of the same name.
    symbol = ClassType(name);
    if (symbol == nullptr) symbol = symtab_->Insert(name, type != nullptr ? type : unknown, 0, true);
  }
  if (symbol == nullptr) {
    Fail("creating new OQL-tree leaf: could not find or create symbol", false);
    return nullptr;
  }
  auto* node = new (std::nothrow) ZrOqlTreeNode(kind, symbol);
  if (node == nullptr) {
    Fail("creating new OQL-tree node: could not create new node", false);
    return nullptr;
  }
  return Register(node);
}

// Builds a node over a symbol of its own, so that setting its type does not touch other nodes. The
// counter makes the name unique within a statement: the third inner node is named "__", its short
// kind name, then "_3". Reset can restart the counter because it clears the symbol table too.
ZrOqlTreeNode* ZrOqlTree::InnerNode(int32_t kind, ZrOqlType* type, ZrOqlTreeNode* const* children, int count) {
  std::string name = "__";
  name += ZrOqlNodeShortName(kind);
  name += "_" + std::to_string(++counter_);
  ZrSymbol* symbol = symtab_->Insert(name.c_str(), type != nullptr ? type : Unknown(), 0, false);
  if (symbol == nullptr) {
    Fail("creating new OQL-tree node: could not find or create symbol", false);
    return nullptr;
  }
  auto* node = new (std::nothrow) ZrOqlTreeNode(kind, symbol);
  if (node == nullptr) {
    Fail("creating new OQL-tree node: could not create new node", false);
    return nullptr;
  }
  for (int i = 0; i < count; ++i) node->AppendChild(children[i]);
  return Register(node);
}

// Callers must go on with the returned node, which need not be a new one of the given kind: a list
// rule returns c1, and a counted select returns the count node above it. Null means that a symbol
// or node could not be made.
ZrOqlTreeNode* ZrOqlTree::MakeNode(int32_t kind, ZrOqlTreeNode* c1, ZrOqlTreeNode* c2, ZrOqlTreeNode* c3,
                                   ZrOqlTreeNode* c4) {
  // 1. A cast is only valid over a path expression, which it becomes.
  if (c1 != nullptr && c1->Kind() == kNodeCast) {
    ZrOqlTreeNode* operand = c1->Child(1);
    // The failure is definite, so it outlives the clearing at a select; building goes on with the
    // cast node unchanged.
    if (operand == nullptr || operand->Kind() != kNodePathExpr)
      Fail("cast expressions can only be used as a part of path expressions", true);
    else
      c1 = RewriteCast(c1);
  }
  // 2. The list rules.
  if (c1 != nullptr && c2 != nullptr && c3 == nullptr && c4 == nullptr && IsListKind(kind)) {
    if (kind == kNodeProjection) {
      ZrOqlType* type = Check(kind, nullptr);
      c1->SetType(type);
      c2->SetType(type);
      return c1;
    }
    // The new item is the list's last child when it is checked, as when
    // the whole list is checked again.
    c1->AppendChild(c2);
    // The new item goes first and the list second, the same order RecheckOne uses, so that both
    // ways give the same type.
    ZrOqlType* type = Check(kind, c2, c1);
    // These lists carry their running type, which the check of the next item reads. The sort and
    // query lists keep the type they had.
    if (kind == kNodeFields || kind == kNodeFrom || kind == kNodeActualParameters) c1->SetType(type);
    return c1;
  }
  // 3. The "*" of a projection or count(*), once per statement.
  if (c1 == nullptr && (kind == kNodeProjection || kind == kNodeCount)) {
    // The symbol table is the memory of an earlier star: the symbol stays there until BindStar or
    // Reset removes it.
    if (symtab_->Find("*", 0) != nullptr) Fail("only one * symbol allowed in an OQL query", true);
    ZrOqlTreeNode* leaf = MakeLeaf(kind, "*", Unknown());
    if (leaf == nullptr) return nullptr;
    // The check works on a copy, so the leaf keeps the kind it was made with even if the check
    // changes it.
    int32_t starKind = kind;
    leaf->SetType(Check(starKind, leaf));
    star_ = leaf;
    return leaf;
  }
  // 4. A select node: the projection is checked again now that the from
  // clause's variables exist; count(x) moves over the select.
  if (IsSelect(kind)) {
    // Names in the projection were checked before the from clause was known, so errors noted until
    // now may be false. They are dropped unless one was definite, and this happens before Recheck
    // so that the errors it finds remain.
    if (!definite_) errorsSeen_ = 0;
    if (errorsSeen_ == 0 && errors_ != nullptr) errors_->Clear();
    // A count projection is checked again as the identifier it becomes.
    const bool counted = c1 != nullptr && c1->Kind() == kNodeCount && c1->ChildCount() > 0;
    if (counted) c1->SetKind(kNodeId);
    if (c1 != nullptr) Recheck(c1);
    ZrOqlTreeNode* children[4] = {c1, c2, c3, c4};
    int count = 0;
    // Closes the gaps in place: {c1, null, c3, null} becomes c1, c3 with a count of 2. The write
    // position never passes the read position, so no operand is overwritten before it is read.
    for (ZrOqlTreeNode* c : children)
      if (c != nullptr) children[count++] = c;
    // The second test catches the childless leaf of count(*), which "counted" leaves out. Either
    // way the projection becomes an identifier under the select, and the count node is put on top
    // with the select as its only child.
    if (counted || (c1 != nullptr && c1->Kind() == kNodeCount)) {
      c1->SetKind(kNodeId);
      ZrOqlTreeNode* select = InnerNode(kind, Check(kind, c1, c2, c3, c4), children, count);
      if (select == nullptr) return nullptr;
      return InnerNode(kNodeCount, CheckKind(kNodeCount, select), &select, 1);
    }
    return InnerNode(kind, Check(kind, c1, c2, c3, c4), children, count);
  }
  // 5. Any other node.
  ZrOqlType* type = Check(kind, c1, c2, c3, c4);
  if (IsEmptyKind(kind)) {
    // An empty collection's leaf gets a symbol of its own: the empty name
    // is also nil's, whose symbol holds void or the constant nil became.
    ZrSymbol* symbol = symtab_->Insert("", type != nullptr ? type : Unknown(), 0, true);
    if (symbol == nullptr) {
      Fail("creating new OQL-tree leaf: could not find or create symbol", false);
      return nullptr;
    }
    return MakeSymbolLeaf(kind, symbol);
  }
  ZrOqlTreeNode* children[4] = {c1, c2, c3, c4};
  int count = 0;
  for (ZrOqlTreeNode* c : children)
    if (c != nullptr) children[count++] = c;
  return InnerNode(kind, type, children, count);
}

ZrOqlTreeNode* ZrOqlTree::MakeBooleanNode(int32_t kind) {
  ZrOqlStaticTypes* statics = ZrOqlStaticTypes::Current();
  return InnerNode(kind, statics != nullptr ? statics->Boolean() : nullptr, nullptr, 0);
}

ZrOqlTreeNode* ZrOqlTree::MakeSymbolLeaf(int32_t kind, ZrSymbol* symbol) {
  if (symbol == nullptr) return nullptr;
  return SymbolNode(kind, symbol, nullptr, 0);
}

void ZrOqlTree::Adopt(ZrOqlTreeNode* parent, ZrOqlTreeNode* child) {
  if (parent != nullptr) parent->AppendChild(child);
}

// Builds the declaration of a from variable. The node carries the collection's type and the
// variable the element type, so over a list of T the variable is a T.
ZrOqlTreeNode* ZrOqlTree::Iterator(ZrOqlTreeNode* variable, ZrOqlTreeNode* collection) {
  if (variable == nullptr || collection == nullptr) return nullptr;
  ZrOqlType* type = collection->Type();
  if (type == nullptr || !type->IsCollection()) {
    // A bare name may stand for an extent and have no collection type yet. ExtentName works on the
    // node, so its type is read again; if it is still no collection, the variable keeps its type.
    ExtentName(collection);
    type = collection->Type();
  }
  if (type != nullptr && type->IsCollection() && type->ElementType() != nullptr)
    variable->SetType(type->ElementType());
  ZrOqlTreeNode* children[2] = {variable, collection};
  return InnerNode(kNodeVariableDecl, type, children, 2);
}

ZrOqlTreeNode* ZrOqlTree::SortKey(int32_t direction, ZrOqlTreeNode* path) {
  // Any direction other than descending, including none given, sorts ascending.
  return MakeNode(direction == kNodeSortDesc ? kNodeSortDesc : kNodeSortAsc, path);
}

int ZrOqlTree::InsertRoot(ZrOqlTreeNode* node) {
  if (node == nullptr) {
    if (errors_ != nullptr) errors_->AddError(ZrOqlError(-3099, "inserting an object into the OQL parsetree"));
    return -3099;
  }
  if (root_ == nullptr) {
    root_ = last_ = node;
  } else {
    // Roots form a chain, not a row of siblings: inserting a, b and c makes b the child of a and c
    // the child of b, while root_ stays at a.
    last_->AppendChild(node);
    last_ = node;
  }
  return 0;
}

ZrOqlType* ZrOqlTree::RecheckOne(ZrOqlTreeNode* node) {
  int n = node->ChildCount();
  ZrOqlType* type = node->Type();
  ZrOqlStaticTypes* statics = ZrOqlStaticTypes::Current();
  ZrOqlType* typeError = statics != nullptr ? statics->TypeError() : nullptr;
  switch (node->Kind()) {
    case kNodeActualParameters:
    case kNodeFields:
    case kNodeFrom:
      if (n == 0) {
        type = typeError;
        errorsSeen_ = 1;
        break;
      }
      // The list carries the type computed so far.
      type = CheckKind(node->Kind(), node->LastChild());
      node->SetType(type);
      for (ZrOqlTreeNode* child = node->LastChild()->PrevSibling(); child != nullptr; child = child->PrevSibling()) {
        type = CheckKind(node->Kind(), child, node);
        node->SetType(type);
      }
      break;
    case kNodePathExpr:
      if (n < 2) {
        if (errors_ != nullptr) errors_->AddError(ZrOqlError(-3099, "path-expr has less then 2 children"));
        errorsSeen_ = 1;
        type = typeError;
        break;
      }
      // A path is checked in neighbouring pairs: a.b.c gives (a, b), then (b, c), and the last
      // pair's type becomes the path's.
      type = CheckKind(kNodePathExpr, node->Child(0), node->Child(1));
      for (ZrOqlTreeNode* child = node->Child(2); child != nullptr; child = child->NextSibling())
        type = CheckKind(kNodePathExpr, child->PrevSibling(), child);
      break;
    default:
      // Leaves keep their type, as do nodes with more than four children, since a check takes four
      // operands at most. The kind goes through a local and back because the check may replace it.
      if (n >= 1 && n <= 4) {
        int32_t kind = node->Kind();
        type = Check(kind, node->Child(0), node->Child(1), node->Child(2), node->Child(3));
        node->SetKind(kind);
      }
      break;
  }
  node->SetType(type);
  return type;
}

ZrOqlType* ZrOqlTree::Recheck(ZrOqlTreeNode* node) {
  // Each node is pushed twice: the first pop puts it back marked, with its children above it, and
  // the second rechecks it. Children are pushed last to first, so a node n over a and b is handled
  // as a, b, n. The explicit stack keeps deep trees off the thread's stack.
  if (node == nullptr) return nullptr;
  // Post-order without recursion: a node is rechecked once its children are.
  std::vector<std::pair<ZrOqlTreeNode*, bool>> stack{{node, false}};
  while (!stack.empty()) {
    auto [at, expanded] = stack.back();
    stack.pop_back();
    if (expanded) {
      RecheckOne(at);
      continue;
    }
    stack.push_back({at, true});
    for (ZrOqlTreeNode* child = at->LastChild(); child != nullptr; child = child->PrevSibling())
      stack.push_back({child, false});
  }
  return node->Type();
}

void ZrOqlTree::DumpNode(ZrOqlConsole& console, const ZrOqlTreeNode* node, int indent) const {
  if (node == nullptr) return;
  std::string blanks(static_cast<size_t>(indent + 1), ' ');
  console << blanks.c_str() << "Name     : " << ZrOqlNodeShortName(node->Kind()) << "\t";
  console << blanks.c_str() << "Symbol   : ";
  ZrSymbol* symbol = node->Symbol();
  if (symbol == nullptr) {
    console << "empty\t";
  } else {
    console << symbol->GetName() << "\t" << "Type     : ";
    ZrOqlType* type = symbol->GetType();
    if (type != nullptr && type->IsClass())
      console << type->GetKindName() << "()\t";
    else if (type != nullptr)
      console << type->GetName() << "\t";
    else
      console << "\t";
  }
  console.terminateLine();
}

// Prints parents before children, in statement order, because the last child is pushed first. Each
// level adds two to the indent, and DumpNode writes one blank more than that.
void ZrOqlTree::Dump(ZrOqlConsole& console, const ZrOqlTreeNode* node) const {
  std::vector<std::pair<const ZrOqlTreeNode*, int>> stack;
  if (node != nullptr) stack.push_back({node, 0});
  while (!stack.empty()) {
    auto [at, indent] = stack.back();
    stack.pop_back();
    DumpNode(console, at, indent);
    for (const ZrOqlTreeNode* child = at->LastChild(); child != nullptr; child = child->PrevSibling())
      stack.push_back({child, indent + 2});
  }
}

ZrOqlConsole& operator<<(ZrOqlConsole& console, const ZrOqlTree& tree) {
  tree.Dump(console, tree.Root());
  return console;
}

// The ranges compare raw kind numbers, so a change to the numbering of the kinds must be carried
// over here and to IsClause.
bool ZrOqlTree::IsSelect(int32_t kind) { return (kind >= 23 && kind <= 26) || (kind >= 85 && kind <= 88); }

bool ZrOqlTree::IsClause(int32_t kind) {
  switch (kind) {
    case 47: case 48: case 50: case 52: case 53: case 90: case 91: case 92:
      return true;
    default:
      return false;
  }
}

// The comparison that holds once the operands change sides: a >= b becomes b <= a. Other kinds are
// returned unchanged.
int32_t ZrOqlTree::Mirrored(int32_t kind) {
  switch (kind) {
    case kNodeGreaterEqual: return kNodeLessEqual;
    case kNodeLessEqual: return kNodeGreaterEqual;
    case kNodeGreaterThen: return kNodeLessThen;
    case kNodeLessThen: return kNodeGreaterThen;
    default: return kind;
  }
}

// Takes over the value in every case: it is deleted when the node cannot be changed and otherwise
// handed to the new symbol. The node is altered only after the insertion has succeeded.
void ZrOqlTree::MakeConstant(ZrOqlTreeNode* node, ZrOqlType* type, ZrOqlValue* value) {
  if (node == nullptr || type == nullptr) {
    delete value;
    return;
  }
  const char* name = node->symbol_ != nullptr ? node->symbol_->GetName() : "nil";
  // A second symbol of the same name is made on purpose: writing the value into the old one would
  // turn every node that shares it into this constant.
  ZrSymbol* symbol = symtab_->Insert(name, type, 0, true);
  if (symbol == nullptr) {
    delete value;
    return;
  }
  symbol->SetValue(value);
  node->symbol_ = symbol;
  node->kind_ = kNodeCreate;
}

// Searches the registry and not the tree, so leaves not yet linked under the root are rebound too.
// Answers -1 when there is no star or no symbol to bind it to, and otherwise the result of
// removing the star.
int ZrOqlTree::BindStar(ZrSymbol* symbol) {
  ZrSymbol* star = symtab_->Find("*", 0);
  if (star == nullptr || symbol == nullptr) return -1;
  // Every leaf of the "*" symbol stands for the variable before the
  // symbol goes.
  for (ZrOqlTreeNode* node : registry_)
    if (node->symbol_ == star) node->symbol_ = symbol;
  return symtab_->Remove("*", 0);
}
