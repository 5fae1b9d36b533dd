// The parser entry and the glue between scanner, generated parser and
// tree: each value-carrying token becomes a leaf with its literal value.
#include <cstring>
#include <new>

#include "zroqlerror.h"
#include "zroqlgrammar.hpp"
#include "zroqlparsecontext.h"
#include "zroqltype.h"
#include "zroqltypesys.h"
#include "zrsymtab.h"

// Each token the parser asks for passes through Lex, which takes a lexeme from the scanner, turns
// a value-carrying one into a tree leaf and hands it over in the node of the semantic value. A
// failed scanner and a message from the parser both end in the tree's definite error. The entry
// functions build one context per statement and return the parser's own result code. Parameters
// must be set before the parse starts, because the scanner looks them up as it meets them.
int zroqlparse(ZrOqlParseContext* parser);

namespace {

ZrOqlType* StaticType(int32_t id) {
  ZrOqlStaticTypes* types = ZrOqlStaticTypes::Current();
  return types != nullptr ? types->Get(id) : nullptr;
}

}  // namespace

ZrOqlParseContext::ZrOqlParseContext(ZrOqlTree& tree, const char* text)
    : tree_(tree), scanner(text, tree.Errors(), tree.IsUnicode(), tree.CodeSet(), tree.Language()) {}

int ZrOqlParseContext::Lex(ZROQLSTYPE* value) {
  ZrOqlLexeme lexeme;
  int token = scanner.Next(lexeme);
  // A scanner error ended the token stream: no later select rule may clear
  // it as it clears the type errors of a first check.
  if (scanner.Failed()) tree_.SetDefiniteError();
  // Cleared before the early return, so that a token without a leaf, such as an operator, never
  // carries a stale node into a grammar action.
  value->node = nullptr;
  if (lexeme.leaf == ZrOqlLexeme::kNone) return token;
  int32_t kind = 0;
  ZrOqlType* type = nullptr;
  switch (lexeme.leaf) {
    case ZrOqlLexeme::kId: kind = kNodeId; type = StaticType(kOqlUnknown); break;
    case ZrOqlLexeme::kArgument: kind = kNodeArgument; type = StaticType(kOqlUnknown); break;
    case ZrOqlLexeme::kThis: kind = kNodeThis; type = tree_.ExpectedResultType(); break;
    case ZrOqlLexeme::kNil: kind = kNodeNil; type = StaticType(kOqlVoid); break;
    case ZrOqlLexeme::kTrue: kind = kNodeTrue; type = StaticType(kOqlZrBoolean); break;
    case ZrOqlLexeme::kFalse: kind = kNodeFalse; type = StaticType(kOqlZrBoolean); break;
    case ZrOqlLexeme::kChar: kind = kNodeChar; type = StaticType(kOqlChar); break;
    case ZrOqlLexeme::kFloat: kind = kNodeFloat; type = StaticType(kOqlDouble); break;
    case ZrOqlLexeme::kInt: kind = kNodeInt; type = StaticType(kOqlZrInt64); break;
    case ZrOqlLexeme::kString: kind = kNodeString; type = StaticType(kOqlString); break;
    case ZrOqlLexeme::kNone: break;
  }
  ZrOqlTreeNode* leaf = tree_.MakeLeaf(kind, lexeme.name.c_str(), type);
  value->node = leaf;
  // A symbol that already has a value keeps it. A string whose conversion failed has no value, so
  // its leaf stays without a literal.
  if (leaf != nullptr && lexeme.hasValue && leaf->Symbol()->GetValue() == nullptr) {
    ZrOqlValue* literal = nullptr;
    // Strings travel in lexeme.text, other literals as raw bytes: true is the single byte 1, an
    // integer 8 bytes.
    if (lexeme.leaf == ZrOqlLexeme::kString)
      literal = new (std::nothrow) ZrOqlStringValue(lexeme.text);
    else
      literal = new (std::nothrow) ZrOqlDirectValue(lexeme.bytes, lexeme.size);
    leaf->Symbol()->SetValue(literal);
  }
  return token;
}

void ZrOqlParseContext::Error(const char* message) {
  if (std::strcmp(message, "syntax error") == 0) message = "parse error";
  if (std::strcmp(message, "memory exhausted") == 0) message = "parser stack overflow";
  scanner.SyntaxError(message);
  tree_.SetDefiniteError();
}

int ZrOqlParseStatement(ZrOqlTree& tree, const char* text) { return ZrOqlParseWithParameters(tree, text, nullptr); }

int ZrOqlParseWithParameters(ZrOqlTree& tree, const char* text, const ZrOqlBoundValues* parameters) {
  ZrOqlParseContext parser(tree, text);
  parser.scanner.SetParameters(parameters);
  return zroqlparse(&parser);
}
