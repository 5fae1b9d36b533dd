// Name resolution of the parse tree: path steps and their symbols, casts
// rewritten into their paths, class and basic types by name, identifiers
// used without a variable, extent names, the option words of comparisons
// and the conversion of literal texts into typed values.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "zrerrcodes.h"
#include "zrmetatype.h"
#include "zroqlconsole.h"
#include "zroqlerror.h"
#include "zroqlformats.h"
#include "zroqlschema.h"
#include "zroqltree.h"
#include "zroqltype.h"
#include "zroqltypesys.h"
#include "zrsessioncodes.h"
#include "zrsymtab.h"
#include "zrtypemgr.h"
#include "zrtypetext.h"

namespace {

// Goes to MapName in the position where ClassLookup passes a schema name, so ExtentName asks the
// same mapping for the class behind an extent name.
const char kExtentKey[] = "ZrExtentKey";
const char kDefaultSchema[] = "ODMG30";

// The result may be null, so callers test it before use; TypeError hands that null on, which is
// why so many lines below check the error type as well.
ZrOqlStaticTypes* Statics() { return ZrOqlStaticTypes::Current(); }

ZrOqlType* TypeError() { return Statics() != nullptr ? Statics()->TypeError() : nullptr; }

bool Is(const ZrOqlType* type, int32_t id) { return type != nullptr && type->GetId() == id; }

// A member found: neither missing nor typeerror.
bool Found(const ZrOqlType* type) { return type != nullptr && !Is(type, kOqlTypeError); }

// A missing node or symbol gives an empty string, so callers can build names and messages from it
// without testing first.
std::string NameOf(const ZrOqlTreeNode* node) {
  return node != nullptr && node->Symbol() != nullptr ? node->Symbol()->GetName() : "";
}

std::string Upper(std::string text) {
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char above 127 can have.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The member of that name of a type, a collection answering for its
// element; null when there is none.
ZrOqlType* MemberOf(ZrOqlType* type, const char* name) {
  if (type == nullptr) return nullptr;
  // Only one level is unwrapped: for a bag of persons the member is looked up in person, but a bag
  // of bags would be asked for its inner bag's members.
  if (type->IsCollection() && type->ElementType() != nullptr) type = type->ElementType();
  ZrOqlType* member = type->MemberType(name);
  return Found(member) ? member : nullptr;
}

// The class of a type that is a class or a collection of one.
ZrOqlType* ClassIn(ZrOqlType* type) {
  if (type == nullptr) return nullptr;
  ZrOqlType* cls = type->ClassOrSelf();
  return cls != nullptr && cls->IsClass() ? cls : nullptr;
}

// A symbol link of the cast rewrite.
class ZrSymbolLink : public VListObj {
 public:
  // Holds a bare pointer and has no destructor, so the link does not own the symbol it names.
  explicit ZrSymbolLink(ZrSymbol* symbol) : symbol_(symbol) {}
  ZrSymbol* Symbol() const { return symbol_; }

 private:
  ZrSymbol* symbol_;
};

// The option words and their bits.
const struct {
  // Several spellings share one bit, for example CI, IC, IGNORECASE and CASEINSENSITIVE all give
  // 32. The words must be in capitals here, because OptionWords compares them with the upper-cased
  // input.
  const char* word;
  uint16_t bit;
} kOptionWords[] = {
    {"IW", 16},  {"IGNOREWILDCARDS", 16}, {"CI", 32},  {"IC", 32},  {"IGNORECASE", 32}, {"CASEINSENSITIVE", 32},
    {"ID", 64},  {"IGNOREDIACRITICS", 64}, {"IS", 128}, {"IGNOREWHITESPACE", 128}, {"IY", 512},
    {"IGNORESYMBOLS", 512},
};

// The words of an option-word node in order. The nested word nodes (one
// per word) are walked without recursion.
void CollectWords(const ZrOqlTreeNode* node, std::vector<std::string>& words) {
  std::vector<const ZrOqlTreeNode*> pending;
  for (const ZrOqlTreeNode* child = node->LastChild(); child != nullptr; child = child->PrevSibling())
    pending.push_back(child);
  while (!pending.empty()) {
    const ZrOqlTreeNode* at = pending.back();
    pending.pop_back();
    if (at->Kind() != kNodeCompareParams) {
      words.push_back(NameOf(at));
      continue;
    }
    for (const ZrOqlTreeNode* child = at->LastChild(); child != nullptr; child = child->PrevSibling())
      pending.push_back(child);
  }
}

// A literal format split into its directives ("%" and a letter) and the
// texts before each and after the last.
struct FormatPieces {
  // Has the same length as directives: before[i] is the text directly in front of directives[i],
  // and may be empty.
  std::vector<std::string> before;  // one per directive
  std::vector<char> directives;
  std::string after;
};

// Cuts "%Y-%M-%D." into the directives Y, M and D, the texts "", "-" and "-" before them, and "."
// after. A percent sign not followed by a letter stays ordinary text, and a null format gives no
// directives at all.
FormatPieces Split(const char* format) {
  FormatPieces pieces;
  std::string text;
  for (const char* p = format != nullptr ? format : ""; *p != '\0'; ++p) {
    if (*p == '%' && p[1] != '\0' && std::isalpha(static_cast<unsigned char>(p[1]))) {
      pieces.before.push_back(text);
      pieces.directives.push_back(p[1]);
      text.clear();
      ++p;
    } else {
      text += *p;
    }
  }
  pieces.after = text;
  return pieces;
}

// The literal format of a type manager type: its own, else the manager's.
const char* LiteralFormat(ZrTypeMgr* manager, char id) {
  // The fixed format has priority. With no manager the result may still be null, which Split and
  // the message in ConvertLiteral both allow for.
  const char* format = ZrOqlFormatFor(id);
  if (format == nullptr && manager != nullptr) format = manager->ExchangeFormat(id, nullptr);
  return format;
}

bool IsStringTypeId(char id) { return id == kZrTypeString || id == 20 || id == 21; }

}  // namespace

void ZrOqlTree::Record(int code, const ZrString& text) {
  if (errors_ != nullptr) errors_->AddError(ZrOqlError(code, text));
}

// Appends the children in the given order and registers the finished node with the tree. When the
// allocation fails it reports the failure and returns null, leaving the children unattached.
ZrOqlTreeNode* ZrOqlTree::SymbolNode(int32_t kind, ZrSymbol* symbol, ZrOqlTreeNode* const* children, int count) {
  auto* node = new (std::nothrow) ZrOqlTreeNode(kind, symbol);
  if (node == nullptr) {
    Fail("creating new OQL-tree node: could not create new node", false);
    return nullptr;
  }
  for (int i = 0; i < count; ++i) node->AppendChild(children[i]);
  return Register(node);
}

void ZrOqlTree::ShowPath(const char* title, ZrOqlTreeNode* node) {
  if ((debug_ & 2) == 0 || console_ == nullptr) return;
  *console_ << title;
  console_->terminateLine();
  Dump(*console_, node);
}

// Opens a scope for this one member, so that equal member names in different paths get separate
// symbols and can have different types. A null type becomes typeerror. The callers then put the
// path's symbol into the same scope, so this has to run before they insert it.
void ZrOqlTree::GiveMemberScope(ZrOqlTreeNode* member, ZrOqlType* type) {
  if (type == nullptr) type = TypeError();
  int32_t scope = symtab_->NewScope();
  // The scope is new: nothing of it can exist yet.
  ZrSymbol* own = symtab_->Insert(NameOf(member).c_str(), type != nullptr ? type : Unknown(), scope, true);
  if (own != nullptr) {
    member->symbol_ = own;
    if (type != nullptr) own->SetType(type);
  }
}

// ---- Paths

void ZrOqlTree::NoteDeclaration(ZrOqlTreeNode* node) {
  // Keeps the declarations in the order they are noted, which is the order ImplicitMember searches
  // them in.
  if (node->Kind() == kNodeVariableDecl || node->Kind() == kNodeDefineExtent) declarations_.push_back(node);
}

bool ZrOqlTree::VariablesDeclared() const {
  for (const ZrOqlTreeNode* node : declarations_)
    if (node->Kind() == kNodeVariableDecl) return true;
  return false;
}

// Builds paths flat, not nested. For a.b.c the first call makes a path node with the children a
// and b; the second finds that node on the left and lets ContinuePath append c to it. The returned
// node is therefore either a new one or the given path, and the caller has to go on with the
// result.
ZrOqlTreeNode* ZrOqlTree::PathStep(ZrOqlTreeNode* from, ZrOqlTreeNode* name) {
  if (from == nullptr || name == nullptr) return nullptr;
  if (from->Kind() == kNodePathExpr) {
    ContinuePath(from, name);
    return from;
  }
  const std::string member = NameOf(name);
  // 2. The member in the cast's class, or in the left operand's type.
  if ((debug_ & 2) != 0 && console_ != nullptr) {
    *console_ << "Building pathexpression: ";
    console_->terminateLine();
  }
  ShowPath("before transformation : ", from);
  ZrOqlType* type = nullptr;
  // In ((Employee) p.boss).name the member is sought in Employee, not in the declared type of
  // boss. If it is found, the cast is dissolved into its path and name is appended there. If the
  // operand is not a path, RewriteCast hands back the cast itself, and the general code below
  // builds a path on top of it with the type already found.
  if (from->Kind() == kNodeCast && from->ChildCount() == 2) {
    type = MemberOf(ClassIn(from->Child(0)->Type()), member.c_str());
    if (type != nullptr) {
      ZrOqlTreeNode* path = RewriteCast(from);
      if (path != nullptr && path->Kind() == kNodePathExpr) {
        ContinuePath(path, name);
        ShowPath("after transformation  : ", path);
        return path;
      }
    }
  } else {
    ZrOqlType* left = from->Type();
    // An identifier that nothing has typed once a from clause declared the
    // variables is undefined as well (a projection's paths are built
    // before its from clause and checked again at its select statement).
    if (Is(left, kOqlTypeError) || (from->Kind() == kNodeId && Is(left, kOqlUnknown) && VariablesDeclared())) {
      ZrString text("identifier \"");
      text << NameOf(from).c_str() << "\" is not defined";
      Record(-3005, text);
    }
    type = MemberOf(left, member.c_str());
  }
  // An unknown member does not stop the building: the step gets typeerror and errorsSeen_ is set,
  // so the tree keeps its shape and the remaining steps can still be added.
  if (type == nullptr) {
    type = TypeError();
    errorsSeen_ = 1;
  }
  GiveMemberScope(name, type);
  // 3. The path node with the path symbol.
  std::string pathName = NameOf(from) + "." + member;
  // The path symbol goes into the scope just opened for the member, so equal path texts built at
  // different places do not collide.
  ZrSymbol* symbol =
      symtab_->Insert(pathName.c_str(), type != nullptr ? type : Unknown(), name->Symbol()->GetScope(), true);
  if (symbol == nullptr) return nullptr;
  if (type != nullptr) symbol->SetType(type);
  ZrOqlTreeNode* children[2] = {from, name};
  ZrOqlTreeNode* path = SymbolNode(kNodePathExpr, symbol, children, 2);
  ShowPath("after transformation  : ", path);
  return path;
}

// Extends an existing path by one step and renames its symbol. With the path p.boss and the member
// name, the symbol "p.boss" is removed and "p.boss.name" is entered in the new member's scope. The
// node itself stays the same, so references to it remain valid.
void ZrOqlTree::ContinuePath(ZrOqlTreeNode* path, ZrOqlTreeNode* member) {
  const std::string name = NameOf(member);
  // The last step decides the type of the next one, so the member is looked up there and not in
  // the path's own symbol.
  ZrOqlTreeNode* last = path->LastChild();
  ZrOqlType* type = MemberOf(last != nullptr ? last->Type() : nullptr, name.c_str());
  if (type == nullptr) {
    type = TypeError();
    errorsSeen_ = 1;
  }
  // Must be put together before the old symbol is removed, because the name is read from that
  // symbol.
  std::string pathName = NameOf(path) + "." + name;
  ZrSymbol* old = path->Symbol();
  if (old != nullptr) symtab_->Remove(old->GetName(), old->GetScope());
  // Cleared at once so that the node does not keep pointing at a symbol taken out of the table,
  // also if the insertion below gives nothing.
  path->symbol_ = nullptr;
  GiveMemberScope(member, type);
  ZrSymbol* symbol =
      symtab_->Insert(pathName.c_str(), type != nullptr ? type : Unknown(), member->Symbol()->GetScope(), true);
  if (symbol != nullptr && type != nullptr) symbol->SetType(type);
  path->symbol_ = symbol;
  path->AppendChild(member);
}

// Moves the cast's class onto the path inside it and returns that path, detached from the cast. A
// node that is no two-child cast, or whose operand is no path, comes back unchanged, so callers
// check the kind of the result.
ZrOqlTreeNode* ZrOqlTree::RewriteCast(ZrOqlTreeNode* cast) {
  if (cast == nullptr || cast->Kind() != kNodeCast || cast->ChildCount() != 2) return cast;
  ZrOqlTreeNode* path = cast->Child(1);
  if (path->Kind() != kNodePathExpr) return cast;
  // The class is taken from the cast's own type, then from its class name node, then by looking
  // the name up; if all three fail the path is typed typeerror.
  ZrOqlType* cls = ClassIn(cast->Type());
  if (cls == nullptr) cls = ClassIn(cast->Child(0)->Type());
  if (cls == nullptr) ClassType(NameOf(cast->Child(0)).c_str(), &cls, kDefaultSchema);
  if (cls == nullptr) cls = TypeError();
  const std::string className = NameOf(cast->Child(0));
  ZrOqlTreeNode* last = path->LastChild();
  if (last != nullptr && last->Kind() == kNodePathExpr) Fail("not correct tree  ...", false);
  // Both are retyped: the path because it now stands for the cast's result, the last step because
  // ContinuePath looks for the next member in that step's type.
  ZrOqlTreeNode* retyped[2] = {path, last};
  for (ZrOqlTreeNode* node : retyped) {
    if (node == nullptr || node->Symbol() == nullptr || cls == nullptr) continue;
    ZrSymbol* previous = node->Symbol();
    // The class name in front keeps the cast symbol apart from the plain one in the same scope:
    // "boss" cast to Employee becomes "(Employee)boss", and "boss" keeps its own type.
    std::string name = "(" + className + ")" + previous->GetName();
    // Has to be asked before Insert, after which the name would be found in any case. It keeps a
    // repeated cast of one symbol from adding the links a second time.
    bool fresh = symtab_->Find(name.c_str(), previous->GetScope()) == nullptr;
    ZrSymbol* symbol = symtab_->Insert(name.c_str(), cls, previous->GetScope());
    if (symbol == nullptr) continue;
    symbol->SetType(cls);
    symbol->SetNode(cast);
    if (fresh && node->Kind() == kNodeId) {
      auto* forward = new (std::nothrow) ZrSymbolLink(symbol);
      auto* back = new (std::nothrow) ZrSymbolLink(previous);
      // Links the two symbols both ways, so the cast form can be reached from the plain symbol and
      // the plain one from the cast form.
      if (forward != nullptr) previous->List().Add(forward);
      if (back != nullptr) symbol->List().Add(back);
    }
    node->symbol_ = symbol;
  }
  // Takes the cast out of its parent and the path out of the cast, so that the path has no parent
  // when the caller places it.
  if (cast->parent_ != nullptr) cast->parent_->children_.Unlink(cast);
  cast->children_.Unlink(path);
  path->parent_ = nullptr;
  return path;
}

// ---- Class and basic types by name

ZrSymbol* ZrOqlTree::ClassLookup(const char* name, ZrOqlType** typeOut, const char* schemaName, bool* inserted) {
  // Both outputs are reset first, so each early return leaves a null type and false behind.
  if (inserted != nullptr) *inserted = false;
  if (typeOut != nullptr) *typeOut = nullptr;
  if (name == nullptr || *name == '\0' || schema_ == nullptr) return nullptr;
  // 1. The description, also through the schema's name mapping.
  ZrMetaClass* desc = nullptr;
  // The name mapping is tried only when the class is reported as absent and a schema name was
  // given; other errors do not lead to a second attempt. Afterwards desc alone decides whether a
  // class was found.
  int rc = schema_->FindClass(ZrString(name), desc);
  if (rc == ERR_ZR_NO_CLASS && schemaName != nullptr) {
    ZrString mapped;
    if (schema_->MapName(ZrString(name), ZrString(schemaName), mapped) == 0)
      schema_->FindClass(mapped, desc);
  }
  if (desc == nullptr) return nullptr;
  // 2. and 3. Its type and symbol.
  ZrOqlType* type = ZrOqlClass::ClassTypeIn(symtab_, desc);
  if (type == nullptr || !type->IsClass()) {
    Fail("creating new OQL-tree leaf: could not create type", false);
    return nullptr;
  }
  // Taken before either Insert below, since it must tell whether this call is the one that brings
  // the name into scope 0.
  bool fresh = symtab_->Find(name, 0) == nullptr;
  ZrSymbol* symbol = nullptr;
  ZrOqlClass* cls = type->AsClass();
  // A class without a description or with untyped members is entered as typeerror and marks a
  // definite error. The type output still receives the class type in that case, so a caller
  // needing the outcome has to look at the symbol too.
  if (cls->ClassDesc() != nullptr && cls->MembersTyped()) {
    symbol = symtab_->Insert(name, type, 0);
    if (symbol != nullptr) symbol->SetType(type);
  } else {
    ZrString text("creating type ");
    text << name;
    Record(-3005, text);
    symbol = symtab_->Insert(name, TypeError(), 0);
    if (symbol != nullptr && TypeError() != nullptr) symbol->SetType(TypeError());
    SetDefiniteError();
  }
  if (inserted != nullptr) *inserted = fresh && symbol != nullptr;
  if (typeOut != nullptr) *typeOut = type;
  return symbol;
}

ZrSymbol* ZrOqlTree::ClassType(const char* name, ZrOqlType** type, const char* schemaName) {
  return ClassLookup(name, type, schemaName, nullptr);
}

// An unknown class returns -1 and leaves the earlier expected type in place.
int ZrOqlTree::SetExpectedResultType(const char* className) {
  ZrOqlType* type = nullptr;
  ClassType(className, &type);
  if (type == nullptr) return -1;
  expected_ = type;
  return 0;
}

// Compares the name, with case, against the type manager's names for the ids 0 to 40. If none
// matches, the name is mapped once and the second round compares the mapped one. Returns 0 when
// found and 1 otherwise, with type null.
int ZrOqlTree::BasicType(const char* name, ZrOqlType*& type) {
  type = nullptr;
  ZrTypeMgr* manager = TypeMgr();
  ZrOqlStaticTypes* statics = Statics();
  if (name == nullptr || manager == nullptr || statics == nullptr) return 1;
  const char* wanted = name;
  for (int round = 0; round < 2; ++round) {
    for (int id = 0; id <= 40; ++id) {
      // Cleared for each id, so that a name left from the previous id can never match.
      char buffer[64] = {};
      manager->NameGet(static_cast<char>(id), buffer);
      if (std::strcmp(buffer, wanted) == 0) {
        statics->FromTypeId(static_cast<char>(id), type);
        return 0;
      }
    }
    const char* mapped = wanted;
    if (ZrOqlMapTypeName(wanted, mapped) == 0 || mapped == wanted) break;
    wanted = mapped;
  }
  return 1;
}

// ---- Identifiers without a variable, extents

int ZrOqlTree::ImplicitMember(ZrOqlTreeNode* identifier) {
  if (identifier == nullptr || identifier->Symbol() == nullptr) return 1;
  const std::string name = NameOf(identifier);
  auto found = [&](ZrOqlType* type) {
    ZrOqlType* member = MemberOf(ClassIn(type), name.c_str());
    if (member == nullptr) return false;
    identifier->SetType(member);
    return true;
  };
  // 1. The query's variables, 2. its extent definitions.
  for (ZrOqlTreeNode* node : declarations_) {
    if (node->Kind() != kNodeVariableDecl) continue;
    for (ZrOqlTreeNode* child = node->FirstChild(); child != nullptr; child = child->NextSibling())
      if (found(child->Type())) return 0;
  }
  for (ZrOqlTreeNode* node : declarations_) {
    if (node->Kind() != kNodeDefineExtent) continue;
    for (int i = 0; i < node->ChildCount() && i < 2; ++i)
      if (found(node->Child(i)->Type())) return 0;
  }
  // 3. The class symbols in insertion order.
  for (ZrSymbol* s = symtab_->First(); s != nullptr; s = s->NextInOrder())
    if (s->GetType() != nullptr && s->GetType()->IsClass() && found(s->GetType())) return 0;
  return 1;
}

// Decides whether an identifier names an extent and, if so, types it as a bag of the class. An
// identifier that already is a typed collection is accepted at once, without touching its symbol.
int ZrOqlTree::ExtentName(ZrOqlTreeNode* identifier) {
  if (identifier == nullptr || identifier->Symbol() == nullptr) return -1;
  ZrOqlType* type = identifier->Type();
  if (type != nullptr && type->IsCollection() && type->ElementType() != nullptr) return 0;
  const std::string name = NameOf(identifier);
  // 1. The dictionary's mapping, 2. else the naming rule.
  std::string className;
  ZrString mapped;
  // Without a schema the code for "not found" is used, so that the naming rule still applies. A
  // broken link skips the rule, because then the dictionary has given no answer.
  int rc = schema_ != nullptr ? schema_->MapName(ZrString(name.c_str()), ZrString(kExtentKey), mapped)
                              : ERR_ZR_INDEX_VALUE_NOT_FOUND;
  if (rc == 0) {
    className = mapped.StrGet();
  } else if (rc != ERR_ZR_LINK_BROKEN) {
    // Upper case serves only the search; the class name is cut from the original text and keeps
    // its case. "PersonExtent" and "PersonExtent@Base" both give "Person", while "Extent" alone
    // gives nothing, as no class name would be left.
    const std::string upper = Upper(name);
    const size_t at = upper.find('@');
    const size_t extent = upper.find("EXTENT");
    const size_t length = std::strlen("EXTENT");
    if (at != std::string::npos && at > 0) {
      // The class name ends where the word begins; the schema after the at
      // sign is not part of it.
      if (extent != std::string::npos && extent > 0 && extent < at) className = name.substr(0, extent);
    } else if (upper.size() > length && upper.compare(upper.size() - length, length, "EXTENT") == 0) {
      className = name.substr(0, upper.size() - length);
    }
  }
  // 3. The class, and a bag of it.
  if (!className.empty()) {
    ZrOqlType* cls = nullptr;
    ZrSymbol* known = symtab_->Find(className.c_str(), 0);
    if (known != nullptr && known->GetType() != nullptr && known->GetType()->IsClass()) {
      cls = known->GetType();
    } else {
      bool inserted = false;
      ClassLookup(className.c_str(), &cls, kDefaultSchema, &inserted);
      // Only the type is needed here. A class symbol left behind in the table would be searched by
      // ImplicitMember, which could then resolve identifiers through a class the query never
      // named. A symbol that existed before stays.
      if (inserted) symtab_->Remove(className.c_str(), 0);
    }
    if (cls != nullptr && cls->IsClass() && typeSys_ != nullptr) {
      ZrOqlType* bag = typeSys_->MakeBag(cls);
      if (bag != nullptr) identifier->SetType(bag);
    }
  }
  // 4.
  type = identifier->Type();
  if (type != nullptr && !Is(type, kOqlTypeError) && !Is(type, kOqlUnknown)) {
    identifier->Symbol()->SetExtent(1);
    return 0;
  }
  // A broken link has its own code, so the caller can tell a lost connection from a name that is
  // simply no extent.
  return schema_ != nullptr && schema_->LastBaseError() == ERR_ZR_LINK_BROKEN ? ERR_ZR_LINK_BROKEN : -1;
}

// ---- Option words

int32_t ZrOqlTree::OptionWords(ZrOqlTreeNode* words, int32_t kind) {
  if (words == nullptr) return kind;
  std::vector<std::string> list;
  if (words->Kind() == kNodeCompareParams)
    CollectWords(words, list);
  else
    list.push_back(NameOf(words));
  uint16_t bits = 0;
  for (const std::string& word : list) {
    const std::string upper = Upper(word);
    // Full text changes the kind of comparison and ends the scan at once, so the bits gathered up
    // to here are not stored.
    if (upper == "FT" || upper == "FULLTEXT") return kNodeEqualFt;
    for (const auto& row : kOptionWords) {
      if (upper != row.word) continue;
      // LIKE and NOT LIKE work with wildcards, so the word for ignoring them is accepted but has
      // no effect there. The break leaves only the search in the table; the next word is still
      // read.
      if (row.bit == 16 && (kind == kNodeLike || kind == kNodeNotLike)) break;
      bits = static_cast<uint16_t>(bits | row.bit);
      break;
    }
  }
  // Added to the bits already present, so earlier options of the node survive.
  words->SetOptions(static_cast<uint16_t>(words->Options() | bits));
  return kind;
}

// ---- Literals

int ZrOqlTree::ConvertLiteral(const ZrString& text, ZrOqlTreeNode* node, ZrOqlType* target) {
  ZrOqlStaticTypes* statics = Statics();
  ZrTypeMgr* manager = TypeMgr();
  char id = 100;
  if (statics == nullptr || manager == nullptr || node == nullptr || statics->ToTypeId(target, id) != 0 ||
      id < 0 || id > 39)
    return 1;
  const char* format = LiteralFormat(manager, id);
  void* value = manager->Create(id, 1);
  if (value == nullptr) return 1;
  // A Unicode statement's literal holds 16-bit text: it is scanned and
  // compared in its 8-bit form, as the printed value is.
  const ZrString narrow = ZrEightBitText(text);
  manager->ScanFromZrString(id, value, narrow, format, 1);
  ZrString back;
  manager->PrintToZrString(id, back, value, format, 1);
  const std::string given = narrow.StrGet();
  bool same = given == ZrEightBitText(back).StrGet() || given == ZrTypeMgr::GetNullPrintString().StrGet();
  if (!same && id == 0) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%2x", static_cast<unsigned>(*static_cast<unsigned char*>(value)));
    same = given == hex;
  }
  if (!same) {
    manager->Delete(id, value, 1);
    Record(-3003, WrongFormatText(given.c_str(), format));
    return -1;
  }
  node->SetType(target);
  if (node->Symbol() != nullptr) {
    ZrOqlValue* literal = nullptr;
    if (IsStringTypeId(id))
      literal = ZrOqlStringValue::FromTypeValue(id, value);
    else
      literal = new (std::nothrow) ZrOqlDirectValue(value, manager->MemLenGet(id, 1));
    node->Symbol()->SetType(target);
    node->Symbol()->SetValue(literal);
  }
  manager->Delete(id, value, 1);
  return 0;
}

int ZrOqlTree::ConvertConstructorLiterals(ZrOqlTreeNode* operand1, ZrOqlTreeNode* operand2) {
  auto valueTyped = [](const ZrOqlType* t) {
    return t != nullptr && (t->IsValueClass() || t->IsNumeric() || t->IsArithmetic() || t->IsString());
  };
  auto constructor = [](const ZrOqlTreeNode* n) {
    return n != nullptr && n->Kind() == kNodeCreate && n->ChildCount() == 2;
  };
  ZrOqlTreeNode* create = nullptr;
  if (constructor(operand1) && valueTyped(operand2 != nullptr ? operand2->Type() : nullptr))
    create = operand1;
  else if (constructor(operand2) && valueTyped(operand1 != nullptr ? operand1->Type() : nullptr))
    create = operand2;
  if (create == nullptr) return 1;
  ZrOqlType* target = create->Type();
  ZrOqlStaticTypes* statics = Statics();
  ZrTypeMgr* manager = TypeMgr();
  char id = 100;
  if (statics == nullptr || manager == nullptr || statics->ToTypeId(target, id) != 0) return 1;
  // The arguments: one string, or a list joined along the literal format.
  ZrOqlTreeNode* list = create->Child(1);
  std::vector<std::string> arguments;
  const ZrOqlTreeNode* single = list->Kind() == kNodeActualParameters && list->ChildCount() == 1 ? list->Child(0) : list;
  std::string text;
  const auto* stringValue =
      single->Kind() == kNodeString && single->Symbol() != nullptr
          ? dynamic_cast<const ZrOqlStringValue*>(single->Symbol()->GetValue())
          : nullptr;
  if (list->Kind() == kNodeActualParameters)
    for (ZrOqlTreeNode* child = list->FirstChild(); child != nullptr; child = child->NextSibling())
      arguments.push_back(NameOf(child));
  else
    arguments.push_back(NameOf(list));
  if (stringValue != nullptr) {
    text = ZrEightBitText(stringValue->Text()).StrGet();
  } else {
    FormatPieces pieces = Split(LiteralFormat(manager, id));
    if (arguments.size() != pieces.directives.size()) {
      ZrString message("number of params ");
      message << static_cast<int>(arguments.size()) << " is wrong, expected "
              << static_cast<int>(pieces.directives.size());
      Record(-3003, message);
      return -1;
    }
    const bool dated = target->IsDateTime();
    for (size_t i = 0; i < arguments.size(); ++i) {
      std::string argument = arguments[i];
      if (dated && argument.size() == 1 && argument[0] <= '9') {
        argument = "0" + argument;
        if (pieces.directives[i] == 'Y') argument = "00" + argument;
      }
      text += pieces.before[i] + argument;
    }
    text += pieces.after;
  }
  // The constructor's symbol is named after the call.
  std::string name = NameOf(create->Child(0)) + " (";
  for (const std::string& argument : arguments) name += argument + ", ";
  name += ")";
  ZrSymbol* symbol = symtab_->Insert(name.c_str(), target, 0);
  if (symbol != nullptr) create->symbol_ = symbol;
  return ConvertLiteral(ZrString(text.c_str()), create, target);
}

// Tries constructor calls first; only their answer 1, not applicable, leads on to plain strings,
// while 0 and -1 are final. Then a string literal on either side takes the type of the other, so
// in p.birth = '1999-05-07' the text is converted to the type of birth.
int ZrOqlTree::ConvertComparisonLiterals(ZrOqlTreeNode* operand1, ZrOqlTreeNode* operand2) {
  int rc = ConvertConstructorLiterals(operand1, operand2);
  if (rc != 1) return rc;
  auto literal = [](const ZrOqlTreeNode* n) -> const ZrOqlStringValue* {
    if (n == nullptr || n->Type() == nullptr || !n->Type()->IsString() || n->Symbol() == nullptr) return nullptr;
    return dynamic_cast<const ZrOqlStringValue*>(n->Symbol()->GetValue());
  };
  // Numeric types are left out here, unlike in the constructor case, so a string compared with a
  // number stays a string and the result is 1.
  auto valueTyped = [](const ZrOqlType* t) {
    return t != nullptr && !t->IsNumeric() && (t->IsValueClass() || Is(t, kOqlChar));
  };
  if (operand1 == nullptr || operand2 == nullptr) return 1;
  if (const ZrOqlStringValue* text = literal(operand1))
    if (valueTyped(operand2->Type())) return ConvertLiteral(text->Text(), operand1, operand2->Type());
  if (const ZrOqlStringValue* text = literal(operand2))
    if (valueTyped(operand1->Type())) return ConvertLiteral(text->Text(), operand2, operand1->Type());
  return 1;
}
