// The OQL scanner. Rules of normal text in priority order: block comment,
// line comment, newline, blank, operators, keywords, identifiers (plain,
// escaped, qualified), character, floating and integer literals, strings,
// parameters; any other character is a syntax error of the statement. Among
// rules the longest match wins, the earlier rule on equal length.
#include "zroqlscanner.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>

#include "zrint64.h"
#include "zroqlerror.h"
#include "zrtypemgr.h"
#include "zrutf8.h"

namespace {

constexpr size_t TextLength(const char* text) {
  size_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

// A keyword or operator with its token and its length, counted once.
struct Keyword {
  constexpr Keyword(const char* text, int token) : text(text), token(token), length(TextLength(text)) {}
  const char* text;
  int token;
  size_t length;
};

// The entries must be in lower case, because KeywordIs derives the upper-case form from them. No
// spelling occurs twice, so the order is free here, unlike in kOperators.
const Keyword kKeywords[] = {
    {"select", kTokSelect}, {"from", kTokFrom}, {"where", kTokWhere}, {"having", kTokHaving},
    {"or", kTokOr}, {"and", kTokAnd}, {"exists", kTokExists}, {"forall", kTokForAll}, {"all", kTokAll},
    {"like", kTokLike}, {"union", kTokUnion}, {"except", kTokExcept}, {"mod", kTokMod},
    {"intersect", kTokIntersect}, {"in", kTokIn}, {"not", kTokNot}, {"define", kTokDefine}, {"as", kTokAs},
    {"count", kTokCount}, {"sum", kTokSum}, {"min", kTokMin}, {"max", kTokMax}, {"avg", kTokAvg},
    {"element", kTokElement}, {"first", kTokFirst}, {"last", kTokLast}, {"distinct", kTokDistinct},
    {"listtoset", kTokListToSet}, {"flatten", kTokFlatten}, {"abs", kTokAbs}, {"set", kTokSet},
    {"bag", kTokBag}, {"list", kTokList}, {"array", kTokArray}, {"struct", kTokStruct}, {"nil", kTokNil},
    {"null", kTokNil}, {"undefined", kTokNil}, {"true", kTokTrue}, {"false", kTokFalse},
    {"extent", kTokExtent}, {"this", kTokThis}, {"asc", kTokAsc}, {"desc", kTokDesc},
    {"unique", kTokUnique}, {"for", kTokFor},
};

// Two-word keywords: first word, second word, token (exactly one blank).
const Keyword kPairs[] = {{"group by", kTokGroupBy}, {"order by", kTokOrderBy}, {"for all", kTokForAll}};

// Operators, longest first where one is the prefix of another.
const Keyword kOperators[] = {
    {"<some", kTokLessSome}, {"<any", kTokLessAny}, {"<all", kTokLessAll},
    {"==<", kTokEqualOpt}, {"!=<", kTokNotEqualOpt}, {"<><", kTokNotEqualOpt}, {"<=<", kTokLessEqualOpt},
    {">=<", kTokGreaterEqualOpt},
    {"=<", kTokEqualOpt}, {"==", kTokEqual}, {"!=", kTokNotEqual}, {"<>", kTokNotEqual},
    {"<=", kTokLessEqual}, {"<<", kTokLessOpt}, {"><", kTokGreaterOpt}, {">=", kTokGreaterEqual},
    {"->", kTokDot}, {"..", kTokRange}, {"||", kTokOr}, {"&&", kTokAnd},
    {"=", kTokEqual}, {"<", kTokLess}, {">", kTokGreater}, {"+", kTokPlus}, {"-", kTokMinus},
    {"*", kTokStar}, {"/", kTokSlash}, {"%", kTokMod}, {".", kTokDot}, {",", kTokComma},
    {":", kTokColon}, {"!", kTokNot}, {"(", kTokLParen}, {")", kTokRParen}, {"[", kTokLBracket},
    {"]", kTokRBracket}, {";", kTokSemicolon},
};

// The letters are compared as plain ASCII ranges, so the result does not depend on the locale. The
// zero byte fails this test and the three below, which is what stops the scanning loops at the end
// of the input.
bool IdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IdentPart(char c) { return IdentStart(c) || (c >= '0' && c <= '9') || c == '@'; }
bool Digit(char c) { return c >= '0' && c <= '9'; }
bool HexDigit(char c) { return Digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Whether an integer literal's digits (decimal without leading zeros, or
// "0x" and hexadecimal digits) stand for a 64-bit value: a decimal one up
// to 9223372036854775807, or 9223372036854775808 behind a minus (the
// smallest value); a hexadecimal one of at most 64 bits.
bool FitsInt64(const char* digits, bool hex, bool negated) {
  if (hex) {
    digits += 2;
    while (*digits == '0') ++digits;
    return std::strlen(digits) <= 16;
  }
  const uint64_t most = negated ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t value = 0;
  for (; *digits != '\0'; ++digits) {
    const uint64_t digit = static_cast<uint64_t>(*digits - '0');
    if (value > (most - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

size_t IdentLength(const char* p) {
  if (!IdentStart(*p)) return 0;
  size_t n = 1;
  while (IdentPart(p[n])) ++n;
  return n;
}

// The keyword of `length` bytes written as text (n bytes) wholly in lower
// or upper case.
bool KeywordIs(const char* text, size_t n, const char* keyword, size_t length) {
  if (length != n) return false;
  bool lower = true, upper = true;
  for (size_t i = 0; i < n; ++i) {
    char k = keyword[i];
    if (text[i] == '\0') return false;
    char u = static_cast<char>(k >= 'a' && k <= 'z' ? k - 'a' + 'A' : k);
    if (text[i] != k) lower = false;
    if (text[i] != u) upper = false;
  }
  return lower || upper;
}
bool KeywordIs(const char* text, size_t n, const char* keyword) {
  return KeywordIs(text, n, keyword, std::strlen(keyword));
}

// The input buffer every scanner takes on its first token: one for the
// process, made by the first scanner that asks and kept, so that a
// statement spends no allocation of 16 KiB on it; null while it cannot
// be made.
std::atomic<char*> sharedInput{nullptr};

char* SharedInputBuffer() {
  char* held = sharedInput.load(std::memory_order_acquire);
  if (held != nullptr) return held;
  char* made = new (std::nothrow) char[ZrOqlScanner::kInputBuffer];
  if (made == nullptr) return nullptr;
  if (sharedInput.compare_exchange_strong(held, made, std::memory_order_acq_rel)) return made;
  delete[] made;  // another scanner's came first
  return held;
}

}  // namespace

// The input is not copied; the scanner moves a pointer through it, so the text must stay alive and
// unchanged until scanning ends. Null is treated as empty text.
ZrOqlScanner::ZrOqlScanner(const char* input, ZrOqlErrorMgr* errors, bool unicode, unsigned char codeSet,
                           unsigned char language)
    : p_(input != nullptr ? input : ""), errors_(errors), unicode_(unicode), codeSet_(codeSet),
      language_(language) {}

ZrOqlScanner::~ZrOqlScanner() = default;

std::string ZrOqlScanner::Shown(const char* text, size_t n) const {
  if (n <= kShownText) return std::string(text, n);
  // Cut before a UTF-8 character that would not fit whole.
  size_t cut = kShownText;
  if (unicode_)
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text, cut);
}

void ZrOqlScanner::Report(int code, const char* message) {
  if (errors_ == nullptr) return;
  ZrString text(message);
  text << " at token '" << Shown(token_.data(), token_.size()).c_str() << "' in line: \n" << line_ << ":\""
       << Shown(lineText_.StrGet(), lineText_.Len()).c_str() << "\"";
  errors_->AddError(ZrOqlError(code, text));
}

void ZrOqlScanner::SyntaxError(const char* message) {
  failed_ = true;
  Report(-3003, message);
}

void ZrOqlScanner::SyntaxWarning(const char* message) { Report(-3004, message); }

int ZrOqlScanner::End() {
  // From here on Next returns kTokEnd at once, even if queued tokens remain.
  ended_ = true;
  return kTokEnd;
}

// Consumes n bytes into token_. The longest token accepted is kInputBuffer - 1 bytes; a longer one
// is cut for the message, reported, and ends the scan. On false the position has not moved, and
// the caller should return kTokEnd.
bool ZrOqlScanner::Take(size_t n) {
  if (n >= static_cast<size_t>(kInputBuffer)) {
    token_.assign(p_, kInputBuffer - 1);
    SyntaxError("token to long");
    End();
    return false;
  }
  token_.assign(p_, n);
  p_ += n;
  return true;
}

// Must be called with p_ on the newline. It stores the whole following line at once, so a later
// error can quote it in full although the scanner is still in its middle.
void ZrOqlScanner::NewLine() {
  ++p_;
  const char* end = std::strchr(p_, '\n');
  size_t n = end != nullptr ? static_cast<size_t>(end - p_) : std::strlen(p_);
  // The length is passed as an unsigned short. Without the limit a line of 70000 bytes would wrap
  // to 4464; now it is cut to 65534.
  if (n > 0xFFFF - 1) n = 0xFFFF - 1;
  lineText_ = ZrString(p_, static_cast<unsigned short>(n));
  ++line_;
}

void ZrOqlScanner::SkipBlockComment() {
  p_ += 2;
  while (*p_ != '\0') {
    if (p_[0] == '*' && p_[1] == '/') {
      p_ += 2;
      return;
    }
    if (*p_ == '\n')
      NewLine();
    else
      ++p_;
  }
}

int ZrOqlScanner::Next(ZrOqlLexeme& lexeme) {
  const int token = Scan(lexeme);
  previous_ = token;
  return token;
}

int ZrOqlScanner::Scan(ZrOqlLexeme& lexeme) {
  lexeme = ZrOqlLexeme();
  if (ended_) return kTokEnd;
  if (!queued_.empty()) {
    int token = queued_.front().first;
    lexeme = queued_.front().second;
    queued_.pop_front();
    return token;
  }
  if (buffer_ == nullptr) {
    buffer_ = SharedInputBuffer();
    if (buffer_ == nullptr) {
      failed_ = true;
      if (errors_ != nullptr) errors_->AddError(ZrOqlError(-3099, "out of memory for the scanner's buffer"));
      return End();
    }
  }
  for (;;) {
    char c = *p_;
    if (c == '\0') {
      token_.clear();
      return End();
    }
    if (c == '/' && p_[1] == '*') {
      SkipBlockComment();
      continue;
    }
    if (c == '/' && p_[1] == '/') {
      while (*p_ != '\0' && *p_ != '\n') ++p_;
      continue;
    }
    if (c == '\n') {
      NewLine();
      continue;
    }
    // A carriage return (of a line end written as CR LF) parts tokens as
    // a blank does.
    if (c == ' ' || c == '\t' || c == '\r') {
      ++p_;
      continue;
    }
    if (IdentStart(c)) return Word(lexeme);
    if (c == '\\' && IdentStart(p_[1])) {
      ++p_;
      size_t n = IdentLength(p_);
      if (!Take(n)) return kTokEnd;
      lexeme.leaf = ZrOqlLexeme::kId;
      lexeme.name = token_;
      return kTokIdent;
    }
    if (Digit(c)) return Number(lexeme);
    if (c == '\'') {
      int token = CharLiteral(lexeme);
      if (token >= 0) return token;
    } else if (c == '"') {
      return StringLiteral(lexeme);
    } else if (c == '$' && Digit(p_[1])) {
      return Parameter(lexeme);
    } else {
      int token = Operator();
      if (token > 0) return token;
    }
    if (ended_) return kTokEnd;
    // Any other character is an error of the statement: it is never echoed
    // to the terminal, and never skipped as if the text meant the rest.
    token_.assign(p_, 1);
    SyntaxError("unmatched character");
    return End();
  }
}

int ZrOqlScanner::Operator() {
  for (const Keyword& op : kOperators) {
    if (*p_ != op.text[0]) continue;
    const size_t n = op.length;
    if (op.text[0] == '<' && IdentStart(op.text[1])) {
      // "<some", "<any", "<all": "<" and a keyword in one case.
      if (KeywordIs(p_ + 1, n - 1, op.text + 1, n - 1)) {
        Take(n);
        return op.token;
      }
      continue;
    }
    if (std::strncmp(p_, op.text, n) == 0) {
      Take(n);
      return op.token;
    }
  }
  return 0;
}

int ZrOqlScanner::Word(ZrOqlLexeme& lexeme) {
  size_t n = IdentLength(p_);
  // Two-word keywords and "like<" are longer than the word alone.
  for (const Keyword& pair : kPairs) {
    const size_t length = pair.length;
    size_t first = static_cast<size_t>(std::strchr(pair.text, ' ') - pair.text);
    if (n != first || p_[n] != ' ') continue;
    if (KeywordIs(p_, length, pair.text, length)) {
      Take(length);
      return pair.token;
    }
  }
  if (n == 4 && p_[4] == '<' && KeywordIs(p_, 4, "like")) {
    Take(5);
    return kTokLikeOpt;
  }
  // A qualified identifier a\.b\.c.
  size_t qualified = n;
  while (p_[qualified] == '\\' && p_[qualified + 1] == '.' && IdentStart(p_[qualified + 2]))
    qualified += 2 + IdentLength(p_ + qualified + 2);
  if (!Take(qualified)) return kTokEnd;
  if (qualified == n) {
    for (const Keyword& k : kKeywords)
      if (KeywordIs(token_.data(), n, k.text, k.length)) {
        switch (k.token) {
          case kTokThis:
            lexeme.leaf = ZrOqlLexeme::kThis;
            lexeme.name = token_;
            break;
          case kTokNil:
            lexeme.leaf = ZrOqlLexeme::kNil;
            break;
          case kTokTrue:
          case kTokFalse:
            lexeme.leaf = k.token == kTokTrue ? ZrOqlLexeme::kTrue : ZrOqlLexeme::kFalse;
            lexeme.name = k.token == kTokTrue ? "true" : "false";
            lexeme.bytes[0] = k.token == kTokTrue ? 1 : 0;
            lexeme.size = 1;
            lexeme.hasValue = true;
            break;
          default:
            break;
        }
        return k.token;
      }
  }
  lexeme.leaf = ZrOqlLexeme::kId;
  for (char ch : token_)
    if (ch != '\\') lexeme.name += ch;
  return kTokIdent;
}

int ZrOqlScanner::Number(ZrOqlLexeme& lexeme) {
  size_t n = 0;
  while (Digit(p_[n])) ++n;
  if (p_[n] == '.' && Digit(p_[n + 1])) {
    ++n;
    while (Digit(p_[n])) ++n;
    if (p_[n] == 'e' || p_[n] == 'E') {
      ++n;
      if (p_[n] == '+' || p_[n] == '-') ++n;
      while (Digit(p_[n])) ++n;
    }
    if (!Take(n)) return kTokEnd;
    double value = std::strtod(token_.c_str(), nullptr);
    lexeme.leaf = ZrOqlLexeme::kFloat;
    lexeme.name = token_;
    std::memcpy(lexeme.bytes, &value, sizeof value);
    lexeme.size = 8;
    lexeme.hasValue = true;
    return kTokFloat;
  }
  const bool hex = p_[0] == '0' && (p_[1] == 'x' || p_[1] == 'X') && HexDigit(p_[2]);
  if (hex) {
    n = 2;
    while (HexDigit(p_[n])) ++n;
  }
  const bool negated = previous_ == kTokMinus;
  if (!Take(n)) return kTokEnd;
  // Decimal digits are a decimal number whatever zeros lead them; the type
  // manager's scan takes a leading zero as the mark of an octal number.
  const char* digits = token_.c_str();
  if (!hex)
    while (digits[0] == '0' && digits[1] != '\0') ++digits;
  if (!FitsInt64(digits, hex, negated)) {
    // The scan would wrap the value: the literal is refused as the literal
    // conversion refuses a text that its value does not print back as.
    failed_ = true;
    if (errors_ != nullptr)
      errors_->AddError(ZrOqlError(-3003, WrongFormatText(Shown(token_.data(), token_.size()).c_str(), "%S")));
    return End();
  }
  ZrInt64 value;
  ZrTypeMgr manager(5);
  manager.ScanFromZrString(26, &value, ZrString(digits), nullptr, 1);
  lexeme.leaf = ZrOqlLexeme::kInt;
  lexeme.name = token_;
  static_assert(sizeof(ZrInt64) == 8, "ZrInt64 is 8 bytes");
  std::memcpy(lexeme.bytes, &value, sizeof value);
  lexeme.size = 8;
  lexeme.hasValue = true;
  return kTokInteger;
}

int ZrOqlScanner::CharLiteral(ZrOqlLexeme& lexeme) {
  // From the opening quote to the last quote of the line, with at least one
  // character between.
  if (p_[1] == '\0' || p_[1] == '\n') return -1;
  const char* last = nullptr;
  // The search starts at the second character, so the first may itself be a quote, as in "'''".
  // The whole span becomes one token, yet only its first character goes into the value.
  for (const char* q = p_ + 2; *q != '\0' && *q != '\n'; ++q)
    if (*q == '\'') last = q;
  if (last == nullptr) return -1;
  if (!Take(static_cast<size_t>(last - p_) + 1)) return kTokEnd;
  lexeme.leaf = ZrOqlLexeme::kChar;
  lexeme.name = token_;
  if (unicode_) {
    unsigned short wide = 0;
    size_t available = token_.size() - 1;
    // At most 10 bytes are offered for conversion, and fewer when the token is shorter. If that
    // yields no character, the first byte is widened instead, so the value has 2 bytes either way.
    if (ZrMultiByte2WChar(&wide, token_.c_str() + 1, static_cast<unsigned>(available < 10 ? available : 10)) <= 0)
      wide = static_cast<unsigned char>(token_[1]);
    std::memcpy(lexeme.bytes, &wide, 2);
    lexeme.size = 2;
  } else {
    lexeme.bytes[0] = static_cast<unsigned char>(token_[1]);
    lexeme.size = 1;
  }
  lexeme.hasValue = true;
  return kTokChar;
}

int ZrOqlScanner::StringLiteral(ZrOqlLexeme& lexeme) {
  // The literal buffer: byte 0 the quote, the characters from byte 1.
  std::string collected("\"");
  const char* start = p_;
  ++p_;
  for (;;) {
    char c = *p_;
    if (c == '\0') {
      token_.assign(start, std::min<size_t>(p_ - start, kInputBuffer - 1));
      SyntaxError("unterminated string literal");
      return End();
    }
    if (c == '"') {
      ++p_;
      break;
    }
    char add = c;
    size_t step = 1;
    // Only a quote and a backslash can be escaped, and they lose their backslash. Before another
    // character the backslash stays, so "\n" gives two characters and no newline.
    if (c == '\\' && (p_[1] == '"' || p_[1] == '\\')) {
      add = p_[1];
      step = 2;
    }
    // The collected text includes the opening quote, so at most kStringBuffer - 2 characters fit.
    // An escaped pair counts as one.
    if (collected.size() + 1 > static_cast<size_t>(kStringBuffer - 1)) {
      token_.assign(start, std::min<size_t>(p_ - start, kInputBuffer - 1));
      SyntaxError("string literal to long");
      return End();
    }
    collected += add;
    p_ += step;
  }
  // The written form, with quotes and escapes, is kept for messages. It is assigned without Take,
  // so the limit here is that of the string buffer and not kInputBuffer.
  token_.assign(start, p_ - start);
  return StringLeaf(collected.substr(1), lexeme);
}

// Shared by written literals and bound values, so both give the same kind of leaf. The name keeps
// the opening quote but has no closing one.
int ZrOqlScanner::StringLeaf(const std::string& characters, ZrOqlLexeme& lexeme) {
  const std::string collected = "\"" + characters;
  lexeme.leaf = ZrOqlLexeme::kString;
  lexeme.name = collected;
  const char* body = collected.c_str() + 1;
  int32_t length = static_cast<int32_t>(collected.size() - 1);
  if (unicode_) {
    ZrString wide;
    // hasValue is set only when the conversion succeeds. A code set of 0 leaves the one that the
    // conversion gave; the language is set in either case.
    if (ZrMBS2ZrString(body, wide, length) >= 0) {
      if (codeSet_ != 0) wide.SetCodeSet(codeSet_);
      wide.SetLanguage(language_);
      lexeme.text = wide;
      lexeme.hasValue = true;
    }
  } else {
    lexeme.text = ZrString(body, static_cast<unsigned short>(length));
    lexeme.hasValue = true;
  }
  return kTokString;
}

int ZrOqlScanner::Parameter(ZrOqlLexeme& lexeme) {
  size_t n = 1;
  while (Digit(p_[n])) ++n;
  if (!Take(n)) return kTokEnd;
  if (parameters_ != nullptr) {
    auto bound = parameters_->find(std::atoi(token_.c_str() + 1));
    // For "$12" the number 12 is looked up. A bound parameter is replaced by its value right here;
    // an unbound one goes on to the parser as an argument named "12".
    if (bound != parameters_->end()) return BoundValue(bound->second, lexeme);
  }
  lexeme.leaf = ZrOqlLexeme::kArgument;
  lexeme.name = token_.substr(1);
  return kTokParam;
}

// The value enters as finished tokens and is not scanned as text, so quotes or keywords inside a
// bound string need no escaping and cannot change the statement's structure.
int ZrOqlScanner::BoundValue(const ZrOqlBoundValue& value, ZrOqlLexeme& lexeme) {
  switch (value.kind) {
    case ZrOqlBoundValue::kInteger: {
      lexeme.leaf = ZrOqlLexeme::kInt;
      lexeme.name = std::to_string(value.integer);
      std::memcpy(lexeme.bytes, &value.integer, sizeof value.integer);
      lexeme.size = sizeof value.integer;
      lexeme.hasValue = true;
      return kTokInteger;
    }
    case ZrOqlBoundValue::kFloat: {
      char text[64];
      // The "#" keeps the decimal point even for whole numbers: 2.0 is written as
      // "2.00000000000000". The name is rounded to 15 digits, but the bytes copied below hold the
      // value as it was bound.
      std::snprintf(text, sizeof text, "%#.15g", value.real);
      lexeme.leaf = ZrOqlLexeme::kFloat;
      lexeme.name = text;
      std::memcpy(lexeme.bytes, &value.real, sizeof value.real);
      lexeme.size = sizeof value.real;
      lexeme.hasValue = true;
      return kTokFloat;
    }
    case ZrOqlBoundValue::kChar:
      lexeme.leaf = ZrOqlLexeme::kChar;
      lexeme.name = "'" + value.text + "'";
      // Only the first byte of the text becomes the value, and an empty text gives a zero byte.
      lexeme.bytes[0] = value.text.empty() ? 0 : static_cast<unsigned char>(value.text[0]);
      lexeme.size = 1;
      lexeme.hasValue = true;
      return kTokChar;
    case ZrOqlBoundValue::kString:
      // The same limit as for a written literal: kStringBuffer - 2 characters. The message names
      // the parameter, since token_ still holds its "$" and number.
      if (value.text.size() + 1 > static_cast<size_t>(kStringBuffer - 1)) {
        SyntaxError("string literal to long");
        return End();
      }
      return StringLeaf(value.text, lexeme);
    case ZrOqlBoundValue::kTyped: {
      // The constructor call: IDENT "(" STRING ")".
      ZrOqlLexeme text;
      if (value.text.size() + 1 > static_cast<size_t>(kStringBuffer - 1)) {
        SyntaxError("string literal to long");
        return End();
      }
      StringLeaf(value.text, text);
      // The identifier is returned by this call, and the next three calls of Next take the rest
      // from the queue in this order. To the parser the parameter looks like a constructor call
      // written in the statement.
      queued_.emplace_back(kTokLParen, ZrOqlLexeme());
      queued_.emplace_back(kTokString, text);
      queued_.emplace_back(kTokRParen, ZrOqlLexeme());
      lexeme.leaf = ZrOqlLexeme::kId;
      lexeme.name = value.typeName;
      return kTokIdent;
    }
  }
  return End();
}
