// The parse driver of the interpreter and of embedded queries: one
// statement, given as a ZrString or as bytes, is turned into the typed
// parse tree under the query language's lock; the debug switches that the
// pipeline reads from the configuration live beside it.
#ifndef ZROQLPARSER_H
#define ZROQLPARSER_H

#include <cstdint>
#include <string>

#include "zroqlscanner.h"

class ZrOqlConsole;
class ZrOqlErrorMgr;
class ZrOqlTree;
class ZrOqlType;
class ZrOqlTypeSys;
class ZrString;
class _ZrOqlConsole;

// The process-wide debug flags (section "debug" of the configuration).
enum ZrOqlDebugFlag : uint32_t {
  kOqlDebugTree = 1,             // "oqlTree": the tree after parsing
  kOqlDebugPathExpressions = 2,  // "oqlPathExpressions": path rewrites
  kOqlDebugTypes = 4,            // "oqlTypes": the type system after parsing
  kOqlDebugQuery = 8             // "oqlQuery": the statement before parsing
};

// Reads the four keys from the root's configuration and ORs each one found
// non-zero into the flags, which are never cleared in a process; returns
// the flags.
uint32_t ZrOqlReadDebugFlags();

// The console of one statement while debug flags are set: made over a
// default sink and handed to the tree with the flags, taken back and
// deleted at the end of the statement.
class ZrOqlDebugConsole {
 public:
  ZrOqlDebugConsole(ZrOqlTree* tree, uint32_t flags);
  ~ZrOqlDebugConsole();
  ZrOqlConsole* Console() const { return console_; }
  ZrOqlDebugConsole(const ZrOqlDebugConsole&) = delete;
  ZrOqlDebugConsole& operator=(const ZrOqlDebugConsole&) = delete;
  // After parsing: flag 1 dumps the tree, flag 4 prints the type system.
  void AfterParse(ZrOqlTypeSys* typeSystem) const;

 private:
  ZrOqlTree* tree_;
  uint32_t flags_;
  _ZrOqlConsole* sink_ = nullptr;
  ZrOqlConsole* console_ = nullptr;
};

// The bytes the scanner reads for a statement: a text without code set as
// it is, any other as UTF-8 of its Unicode form; false when it cannot be
// converted.
bool ZrOqlStatementBytes(const ZrString& text, std::string& bytes);

class ZrOqlParser {
 public:
  // Nothing is owned.
  ZrOqlParser(ZrOqlTree* tree, ZrOqlTypeSys* typeSystem, ZrOqlErrorMgr* errors)
      : tree_(tree), typeSystem_(typeSystem), errors_(errors) {}

  // A text with a code set is parsed as UTF-8 (its literals come back in
  // its own code set and language); -3072 when it cannot be converted.
  int Parse(const ZrString& text, const char* className = nullptr);
  // 0 accepted, 1 after a syntax error, 2 parser stack overflow (both
  // recorded in the error manager as -3003), -3099 without a tree.
  int Parse(const char* text, const char* className = nullptr);

  // The values of an embedded query's parameters and the text the trace
  // shows for the statement (neither owned; null: none, the statement).
  void SetParameters(const ZrOqlBoundValues* values, const char* traceText = nullptr) {
    parameters_ = values;
    traceText_ = traceText;
  }
  ZrOqlTree* Tree() const { return tree_; }
  void SetTree(ZrOqlTree* tree) { tree_ = tree; }

 private:
  // Steps 2 to 9 over the bytes, the tree's code set already set.
  int ParseText(const char* text, const char* className);

  ZrOqlTree* tree_;
  ZrOqlTypeSys* typeSystem_;
  ZrOqlErrorMgr* errors_;
  const ZrOqlBoundValues* parameters_ = nullptr;
  const char* traceText_ = nullptr;
};

#endif
