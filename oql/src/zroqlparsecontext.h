// What the generated parser sees of a parse: the scanner that feeds it,
// the tree its actions build, and the error routine. One parser object
// serves one statement.
#ifndef ZROQLPARSECONTEXT_H
#define ZROQLPARSECONTEXT_H

#include "zroqlscanner.h"
#include "zroqltree.h"

union ZROQLSTYPE;

struct ZrOqlParseContext {
  ZrOqlParseContext(ZrOqlTree& tree, const char* text);

  // The next token; value-carrying tokens bring their leaf.
  int Lex(ZROQLSTYPE* value);
  // The parser's messages in the syntax-error form.
  void Error(const char* message);
  ZrOqlTreeNode* Node(int32_t kind, ZrOqlTreeNode* c1 = nullptr, ZrOqlTreeNode* c2 = nullptr,
                      ZrOqlTreeNode* c3 = nullptr, ZrOqlTreeNode* c4 = nullptr) {
    return tree_.MakeNode(kind, c1, c2, c3, c4);
  }
  void Root(ZrOqlTreeNode* node) { tree_.InsertRoot(node); }
  ZrOqlTree& Tree() { return tree_; }

  ZrOqlTree& tree_;
  ZrOqlScanner scanner;
};

// ZrOqlParseStatement with the values bound to the statement's parameters.
int ZrOqlParseWithParameters(ZrOqlTree& tree, const char* text, const ZrOqlBoundValues* parameters);

#endif
