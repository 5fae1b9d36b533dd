// The scanner of OQL statement text: longest match over the rules of
// normal text and the string condition, keywords only wholly in lower or
// upper case, literal values decoded per token, the line counter and the
// current line's text for syntax-error messages. One scanner serves one
// parse; failures go to the statement's error manager.
#ifndef ZROQLSCANNER_H
#define ZROQLSCANNER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <utility>

#include "zroqltokens.h"
#include "zrstring.h"

class ZrOqlErrorMgr;

// What a value-carrying token hands to the tree: the leaf's kind, name and
// literal value.
struct ZrOqlLexeme {
  enum Leaf { kNone, kId, kArgument, kThis, kNil, kTrue, kFalse, kChar, kFloat, kInt, kString };
  Leaf leaf = kNone;
  std::string name;
  // The literal's bytes: 1 (ZrBoolean, char), 2 (Unicode char), 8 (double,
  // ZrInt64); for a string the value is `text`.
  unsigned char bytes[8] = {};
  int32_t size = 0;
  ZrString text;
  bool hasValue = false;
};

// A value bound to a parameter "$n" of an embedded query: met outside a
// literal, the parameter stands for the tokens of the value's literal with
// the value attached, never for text scanned again.
struct ZrOqlBoundValue {
  enum Kind { kInteger, kFloat, kString, kChar, kTyped };
  Kind kind = kInteger;
  int64_t integer = 0;
  double real = 0;
  std::string text;      // a string's or char's characters; a typed value's printed text
  std::string typeName;  // the constructor of a typed value
};
using ZrOqlBoundValues = std::map<int, ZrOqlBoundValue>;

class ZrOqlScanner {
 public:
  static const int kInputBuffer = 16384;
  static const int kStringBuffer = 4096;
  // A syntax error's text shows at most this many bytes of the token and of
  // the line, so that it stays far below a string's limit.
  static const size_t kShownText = 1024;

  // input is null-terminated and outlives the scanner. A Unicode statement
  // holds UTF-8; its string values get codeSet and language.
  ZrOqlScanner(const char* input, ZrOqlErrorMgr* errors, bool unicode = false,
               unsigned char codeSet = 0, unsigned char language = 0);
  ~ZrOqlScanner();

  // The next token's number (0: end of input, also after a scanner error).
  int Next(ZrOqlLexeme& lexeme);

  int Line() const { return line_; }
  const ZrString& LineText() const { return lineText_; }
  const std::string& TokenText() const { return token_; }

  // Records -3003 (-3004) with message, token, line number and line text.
  void SyntaxError(const char* message);
  void SyntaxWarning(const char* message);
  // A syntax or scanner error was recorded.
  bool Failed() const { return failed_; }

  // The values bound to the parameters (not owned; null: none).
  void SetParameters(const ZrOqlBoundValues* values) { parameters_ = values; }

 private:
  ZrOqlScanner(const ZrOqlScanner&) = delete;
  ZrOqlScanner& operator=(const ZrOqlScanner&) = delete;

  void Report(int code, const char* message);
  // The first n bytes of text as a message shows them: at most kShownText.
  std::string Shown(const char* text, size_t n) const;
  void NewLine();  // at *p_ == '\n'
  void SkipBlockComment();
  int Operator();
  int Word(ZrOqlLexeme& lexeme);
  int Number(ZrOqlLexeme& lexeme);
  // The token that Next answers.
  int Scan(ZrOqlLexeme& lexeme);
  int CharLiteral(ZrOqlLexeme& lexeme);
  int StringLiteral(ZrOqlLexeme& lexeme);
  int Parameter(ZrOqlLexeme& lexeme);
  // The tokens of a bound value: the first one now, the others queued.
  int BoundValue(const ZrOqlBoundValue& value, ZrOqlLexeme& lexeme);
  // A string leaf over the characters (as a literal of them would give).
  int StringLeaf(const std::string& characters, ZrOqlLexeme& lexeme);
  // Takes n bytes as the token text; false (and the stream ended) when the
  // token does not fit the input buffer.
  bool Take(size_t n);
  int End();

  const char* p_;
  ZrOqlErrorMgr* errors_;
  bool unicode_;
  unsigned char codeSet_;
  unsigned char language_;
  char* buffer_ = nullptr;  // the input buffer, taken on the first token (shared, not owned)
  bool ended_ = false;
  bool failed_ = false;
  int previous_ = 0;  // the token answered before the current one
  int line_ = 1;
  ZrString lineText_;
  std::string token_;
  const ZrOqlBoundValues* parameters_ = nullptr;
  std::deque<std::pair<int, ZrOqlLexeme>> queued_;
};

#endif
