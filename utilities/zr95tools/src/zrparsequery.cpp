// The condition text parser: reads a native query expression word by word
// and writes each part into a ZrGenericQuery through its by-name calls.
// Positions in messages and results count characters of the text given;
// a nested expression (an operand, a sub-query) is parsed on its own text
// and its positions are moved by where it starts.
#include "zrparsequery.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zrbase.h"
#include "zrclassdict.h"
#include "zrerror.h"
#include "zrgenquery.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrquerycodes.h"
#include "zrtypemgr.h"

// ParseQuery hands this text out when it is given no text or the word help. Operators stand ahead
// of their operands, as in "AND == a 1 == b 2", which lets the parser decide on each word as it
// comes and never go back. Parsing itself runs from kOperators and kSorts, so a word added to a
// table appears in the help only when it is added here as well.
const char* const ZrParseQueryGrammar =
    "  <native_query_expr> := [<cast>] <expr>\n"
    "    <expr>      := [<sort> [;]] [<condition> [;] || <boolop> <expr> <expr> [;]]\n"
    "    <sort>      := (only for queries) [ ASC <name> || DESC <name> \n"
    "                   || ASC_X/DESC_X <name> <minsig> <maxsig> <sortattr(0,1)> ] *\n"
    "    <condition> := <cond> || <setcond> || <setcount>\n"
    "    <cond>      := [NOT] [<extendedop>] <op> <name> <val_expr>\n"
    "    <setcond>   := SETCOND <cond> <relop> <0..n>\n"
    "    <setcount>  := COUNT <name> <relop> <0..n>\n"
    "    <val_expr>  := <value_expr> || <subquery> || '{' <value_expr>* '}'\n"
    "    <value_expr>:= <value> || \"<value>\" || '<value>'\n"
    "    <subquery>  := '(' [<cast>] [<expr>] ')'\n"
    "    <boolop>    := { AND, OR, XOR, NXOR }\n"
    "    <op>        := { <relop>,!=,<>,=<FT> }\n"
    "    <relop>     := { ==,>=,>,<,<= }\n"
    "    <extendedop>:= { IW,IC,ID,IS }\n"
    "    <cast>      := CAST <classname>\n";

namespace {

// The kind picks the branch in Parser::Expression. A modifier or set condition is remembered for
// the condition that follows, a cast replaces the query, and a boolean operator reads operands.
// The comparison, full-text and count kinds lead to Parser::Condition, which finishes the
// expression.
enum class OpKind { kComparison, kFullText, kSetCond, kCount, kCast, kBool2, kBool1, kModifier };

// The value is the number handed to the query calls, and some are sums of others: "<=" is 2 + 1,
// ">=" is 4 + 1, "!=" is 2 + 4, and NXOR is 16 + 4, the values of NOT and XOR. Kinds with value 0
// act through their kind alone.
struct OpEntry {
  const char* word;
  unsigned short value;
  OpKind kind;
};

// The first seven rows are the relational words a set cardinality takes.
const OpEntry kOperators[] = {
    {"==", 1, OpKind::kComparison},     {"<", 2, OpKind::kComparison},     {">", 4, OpKind::kComparison},
    {"!=", 6, OpKind::kComparison},     {"<>", 6, OpKind::kComparison},    {"<=", 3, OpKind::kComparison},
    {">=", 5, OpKind::kComparison},     {"=*=", 9, OpKind::kComparison},   {"=<FT>", 0x8000, OpKind::kFullText},
    {"CARD", 0, OpKind::kSetCond},      {"SETCOND", 0, OpKind::kSetCond},  {"COUNT", 0, OpKind::kCount},
    {"CAST", 0, OpKind::kCast},         {"AND", 1, OpKind::kBool2},        {"OR", 2, OpKind::kBool2},
    {"XOR", 4, OpKind::kBool2},         {"NXOR", 20, OpKind::kBool2},      {"NOT", 16, OpKind::kBool1},
    {"IW", 0x10, OpKind::kModifier},    {"IC", 0x20, OpKind::kModifier},   {"ID", 0x40, OpKind::kModifier},
    {"IS", 0x80, OpKind::kModifier},    {"IY", 0x200, OpKind::kModifier},
};
// Condition searches this many leading rows for a cardinality operator, so "=*=" in the eighth row
// is refused there. A relational row added or moved in the table needs this count to follow.
const int kRelationalRows = 7;
const unsigned short kCountComparison = 7;
// How deep operands and sub-queries may nest, so that a text nested
// deeper than any query needs is refused before the parse runs out of
// stack. The last operand of a boolean operator does not nest: a chain
// "AND c1 AND c2 ..." is read in one frame however long it is.
const unsigned kMaxNesting = 256;

// The extended flag makes Parser::Sort read three more numbers after the member name; without it
// the defaults of Sort apply.
struct SortEntry {
  const char* word;
  ZrSortOp order;
  bool extended;
};
const SortEntry kSorts[] = {
    {"ASC", ZrAscending, false}, {"DESC", ZrDescending, false},
    {"ASC_X", ZrAscending, true}, {"DESC_X", ZrDescending, true},
};

// A semicolon separates just as a blank does, so the optional ";" of the grammar needs no handling
// of its own. A line break is not a separator and becomes part of the word around it.
bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == ';'; }

// The match is exact, including case: "and" is not found. Expression then tries the sort words
// before it reports the word as unknown.
const OpEntry* FindOperator(const std::string& word) {
  for (const OpEntry& entry : kOperators)
    if (word == entry.word) return &entry;
  return nullptr;
}

const SortEntry* FindSort(const std::string& word) {
  for (const SortEntry& entry : kSorts)
    if (word == entry.word) return &entry;
  return nullptr;
}

void SetError(ZrString& error, const char* format, ...) __attribute__((format(printf, 2, 3)));
// vsnprintf cuts the message at the buffer size and still ends it with a NUL, so a long member
// name or value taken from the query text shortens the message but cannot overrun the buffer.
void SetError(ZrString& error, const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  error = ZrString(buffer);
}

// A number in C notation (decimal, 0x hexadecimal, 0 octal); false when
// the word is not one whole.
bool ReadNumber(const std::string& word, long& value) {
  if (word.empty()) return false;
  // strtol reports an out-of-range number through errno alone and does not clear it on success, so
  // an older error left there would make a good number fail.
  errno = 0;
  char* end = nullptr;
  value = strtol(word.c_str(), &end, 0);
  // The whole word has to be consumed: "12" and "0x1F" pass, while "12a" stops at the "a" and
  // fails. With base 0, "010" reads as 8.
  return errno == 0 && end != nullptr && *end == '\0';
}

// What the value conversion needs of the current member.
struct Target {
  bool basic = false;        // a basic type, or a set of one
  bool reference = false;    // a reference, an on-demand reference or a set of them
  bool set = false;          // a set member
  char type = ZR_NOT_BASIC;  // the value's basic type
  uint32_t arraySize = 1;
  ZrMetaTypeHandle* referenced = nullptr;  // the class of the references
};

// Sorts a member into basic, reference or neither, which decides how Condition reads the value. A
// null member, or a container whose description is none of the three set kinds, leaves both flags
// false, and Condition then refuses the member.
Target TargetOf(ZrMember* member) {
  Target target;
  if (member == nullptr) return target;
  // At least 1, so that a member that is not an array still gets room for one value.
  target.arraySize = member->GetNumArrItems() > 0 ? member->GetNumArrItems() : 1;
  if (ZrTypeMember* typed = member->Cast2ZrTypeMember()) {
    target.type = typed->GetTypeId();
    target.basic = target.type != ZR_NOT_BASIC;
    // Type 17 is a basic type id but takes the reference path. No class is known for it here, so
    // referenced stays null and a sub-query on such a member gets its class name from a CAST.
    if (target.type == 17) target.reference = true, target.basic = false;
  } else if (member->Cast2ZrOnDemandMember() != nullptr) {
    target.reference = true;
    target.referenced = member->GetResolvedType();
  } else if (ZrContainerMember* container = member->Cast2ZrContainerMember()) {
    // Set before the description is looked at: it limits a basic value to one element and lets an
    // empty sub-query on a reference set be passed on as null.
    target.set = true;
    if (ZrMetaContainer* desc = container->GetDesc()) {
      if (ZrMetaTypeSet* values = desc->Cast2ZrMetaTypeSet()) {
        target.type = values->GetTypeId();
        target.basic = target.type != ZR_NOT_BASIC;
      } else if (ZrMetaPersClassSet* objects = desc->Cast2ZrMetaPersClassSet()) {
        target.reference = true;
        target.referenced = objects->GetElementHandle();
      } else if (ZrMetaOnDemandSet* refs = desc->Cast2ZrMetaOnDemandSet()) {
        target.reference = true;
        target.referenced = refs->GetElementHandle();
      }
    }
  }
  return target;
}

// One parser reads one piece of text. Expression loops over the words, passes sort orders to Sort
// and hands the first comparison to Condition, whose result ends the expression. Operands and
// sub-queries get a parser of their own on their part of the text, one level deeper, all writing
// to the same error text. Results follow one convention: a positive number is the count of
// characters consumed, a negative one is the error position with its sign turned.
class Parser {
 public:
  // The text is not copied, so it must outlive the parser, and it need not end with a NUL because
  // reads stop at the length. The class name is copied, as CAST replaces it during the parse.
  Parser(const char* text, size_t length, ZrBase* base, const char* className, ZrString& error,
         unsigned depth = 0)
      : text_(text), length_(length), base_(base), className_(className), error_(error), depth_(depth) {}

  // One expression from the start of the text into *query.
  int Expression(ZrQuery** query);

 private:
  void SkipSeparators(size_t& p) const {
    while (p < length_ && IsSeparator(text_[p])) ++p;
  }
  // The word at p (after separators), p past it.
  bool Word(size_t& p, std::string& word) const {
    SkipSeparators(p);
    size_t start = p;
    while (p < length_ && !IsSeparator(text_[p])) ++p;
    word.assign(text_ + start, p - start);
    return !word.empty();
  }
  // The value expression at p: a quoted text, a bracketed text or a word.
  bool Value(size_t& p, std::string& value, bool& quoted, bool& bracketed, bool& list);
  static bool EnsureQuery(ZrQuery** query, ZrBase* base, const std::string& className);
  // Reports the refusal before the deeper parser is made, so the stack does not grow past the
  // limit.
  int TooDeep(size_t p) {
    SetError(error_, "expression nested too deeply");
    return -static_cast<int>(p);
  }
  int QueryError(int code, size_t p, const std::string& member, const std::string& op, const std::string& value);
  int Sort(const SortEntry& sort, size_t& p, ZrQuery** query);
  int Condition(const OpEntry& op, size_t& p, ZrQuery** query, unsigned short modifiers, bool setCond);
  int BasicCondition(ZrGenericQuery* query, const Target& target, const std::string& member,
                     const std::string& value, bool list, bool isCount, bool setCond, unsigned short compare,
                     uint32_t cardValue, unsigned short cardOp, size_t p, const std::string& opWord);

  const char* text_;
  size_t length_;
  ZrBase* base_;
  std::string className_;
  // A reference to the caller's string, shared by every nested parser: an inner message reaches
  // the outer caller without being passed on, and an outer message written later replaces it.
  ZrString& error_;
  unsigned depth_;  // operands and sub-queries this parse lies within
};

// A new query of type 1 on the class of that name: the dictionary's
// handle of the name, else the handle of the description it loads by name
// (a class not known leaves the query without a description, which its
// first member call reports).
ZrGenericQuery* NewQuery(ZrBase* base, const std::string& className) {
  ZrString name(className.c_str());
  ZrClassDict* dict = base->GetDictionary();
  ZrMetaTypeHandle* handle = nullptr;
  // A nonzero result means the handle was not found by name. The description is then fetched by
  // name and its own handle used; if that fails too, the handle goes in as null.
  if (dict != nullptr && dict->GetClassDesc(handle, name) != 0) {
    handle = nullptr;
    ZrMetaType* desc = nullptr;
    if (dict->Get(&desc, name) == 0 && desc != nullptr) handle = desc->GetOwnHandle();
  }
  return new ZrGenericQuery(base, handle, ZrPrefixQuery, 0);
}

// A sub-query that goes with the sub-queries its own conditions chained
// behind it.
void FreeQuery(ZrQuery* query) {
  if (query == nullptr) return;
  query->FreeSubQueries();
  delete query;
}

// Creates the query on first need, so a caller may pass an existing query to be extended or a null
// pointer to be filled. For an existing query the class name given here is ignored.
bool Parser::EnsureQuery(ZrQuery** query, ZrBase* base, const std::string& className) {
  if (*query != nullptr) return true;
  *query = NewQuery(base, className);
  return true;
}

// Reads one value and moves p behind it, closing character included. An empty quoted text succeeds
// with an empty value, whereas nothing left to read returns false. The flags tell Condition
// whether it got a quoted text, a sub-query or a list.
bool Parser::Value(size_t& p, std::string& value, bool& quoted, bool& bracketed, bool& list) {
  quoted = bracketed = list = false;
  SkipSeparators(p);
  if (p >= length_) return false;
  char c = text_[p];
  // The text runs to the same quote character, so the other kind may stand inside it, as in
  // "it's". There is no escape character, and a missing closing quote takes everything up to the
  // end of the text.
  if (c == '"' || c == '\'') {
    size_t start = ++p;
    while (p < length_ && text_[p] != c) ++p;
    value.assign(text_ + start, p - start);
    if (p < length_) ++p;
    quoted = true;
    return true;
  }
  if (c == '(' || c == '{') {
    char close = c == '(' ? ')' : '}';
    // Nested brackets of the same kind are counted so that the matching one ends the value. For
    // "(== a (== b 1))" the depth goes 1, 2, 1, 0 and the value is "== a (== b 1)", which a parser
    // for the sub-query can read the same way again.
    int depth = 1;
    ++p;
    SkipSeparators(p);
    size_t start = p;
    while (p < length_) {
      if (text_[p] == c) ++depth;
      if (text_[p] == close && --depth == 0) break;
      ++p;
    }
    value.assign(text_ + start, p - start);
    if (p < length_) ++p;
    bracketed = c == '(';
    list = c == '{';
    return true;
  }
  return Word(p, value);
}

// Turns an error code of a query call into a message and the negative position that Expression
// returns. The member, operator and value are used for the message alone.
int Parser::QueryError(int code, size_t p, const std::string& member, const std::string& op,
                       const std::string& value) {
  switch (code) {
    case ERR_ZR_GQ_WRONG_OPERATION:
      SetError(error_, "wrong usage of generic query");
      break;
    case ERR_ZR_GQ_NO_CLASS:
      SetError(error_, "no description for class '%s'", className_.c_str());
      break;
    case ERR_ZR_GQ_NO_MEMBER:
      SetError(error_, "class '%s' has no member '%s'", className_.c_str(), member.c_str());
      break;
    case ERR_ZR_GQ_WRONG_TYPE:
    // These codes fall through to the general message when error_ is still empty, so the caller
    // gets a text in either case.
    case -1:
      // These keep the message already placed; a failure is never left
      // without one.
      if (error_.Len() > 0) break;
      [[fallthrough]];
    default:
      SetError(error_, "error: %d for condition '%s' %s '%s'", code, member.c_str(), op.c_str(), value.c_str());
      break;
  }
  return -static_cast<int>(p);
}

// Returns 0 on success, unlike Condition, because p is moved through the reference and Expression
// goes on reading. Several sort orders may therefore stand in a row ahead of the condition.
int Parser::Sort(const SortEntry& sort, size_t& p, ZrQuery** query) {
  std::string member;
  if (!Word(p, member)) {
    SetError(error_, "member for sort order missing");
    return -static_cast<int>(p);
  }
  // The values for plain ASC and DESC. The extended words overwrite all three, in the order
  // minsig, maxsig, sortattr, and a word that is not a number is reported as that value missing.
  long minsig = -1, maxsig = -1, sortattr = 0;
  if (sort.extended) {
    const char* missing[] = {"minsig value missing", "maxsig value missing", "sortattr value missing"};
    long* values[] = {&minsig, &maxsig, &sortattr};
    for (int i = 0; i < 3; ++i) {
      std::string word;
      if (!Word(p, word) || !ReadNumber(word, *values[i])) {
        SetError(error_, "%s", missing[i]);
        return -static_cast<int>(p);
      }
    }
  }
  SkipSeparators(p);
  // A sort order may be the first thing in the text, so the query may not exist yet.
  EnsureQuery(query, base_, className_);
  ZrGenericQuery* generic = (*query)->cast2ZrGenericQuery();
  if (generic == nullptr) {
    SetError(error_, "wrong usage of generic query");
    return -static_cast<int>(p);
  }
  // The result is noted in the error text but does not stop the sort order. A caller has to judge
  // success by the sign of the result and not by an empty error text.
  int result = generic->SetBoolOp(1);
  if (result != 0) SetError(error_, "SetBoolOp returns %d", result);
  result = generic->SortBy(ZrString(member.c_str()), sort.order, static_cast<short>(minsig),
                           static_cast<short>(maxsig), static_cast<unsigned short>(sortattr));
  if (result != 0) {
    char text[ZR_ERROR_TEXT_SIZE] = {};
    const char* catalog = ZrError(text, "", result, 1);
    SetError(error_, "SortBy returns %d (%s) for '%s %s'\n", result, catalog != nullptr ? catalog : "", sort.word,
             member.c_str());
    return -static_cast<int>(p);
  }
  return 0;
}

// Converts the value text into an array of the member's type and sets it with the comparison.
// Needs a target whose basic flag is set. Returns 0 or a negative position. The array belongs to
// this method and is deleted on each way out once it has been created.
int Parser::BasicCondition(ZrGenericQuery* query, const Target& target, const std::string& member,
                           const std::string& value, bool list, bool isCount, bool setCond, unsigned short compare,
                           uint32_t cardValue, unsigned short cardOp, size_t p, const std::string& opWord) {
  ZrString name(member.c_str());
  // COUNT has no value expression, so nothing is converted and the cardinality alone goes to the
  // query.
  if (isCount) {
    int result = query->Count(name, cardValue, cardOp);
    return result != 0 ? QueryError(result, p, member, opWord, value) : 0;
  }
  ZrTypeMgr* manager = base_->GetTypeMgr();
  // The type manager is taken from the base, then from the default, and last from a local static
  // one, so the conversion below has a manager in each case. The static is built the first time
  // control gets here, whether it is needed or not.
  if (manager == nullptr) manager = DefaultTypeMgr(nullptr);
  static ZrTypeMgr own(5);
  if (manager == nullptr) manager = &own;
  const ZrTypeDescriptor* descriptor = manager->Descriptor(target.type);
  const char* typeName = descriptor != nullptr && descriptor->name != nullptr ? descriptor->name : "?";
  // A set condition or a set member compares against one element. Otherwise the member's array
  // size applies: a member with 4 items takes up to 4 values from a list.
  uint32_t count = (setCond || target.set) ? 1 : target.arraySize;
  void* values = nullptr;
  uint32_t given = count;
  if (list) {
    // Up to count values, each read like a value expression.
    Parser inner(value.c_str(), value.size(), base_, className_.c_str(), error_);
    // Each value takes at least one character, so the text bounds them.
    std::vector<std::string> items;
    // The items are collected before anything is allocated, so the array is sized by what the text
    // really holds and not by the member's declared size. With 4 items allowed, "{1 2}" gives 2
    // values and leaves q behind the second one.
    size_t q = 0;
    bool quoted, bracketed, isList;
    std::string item;
    while (items.size() < count && inner.Value(q, item, quoted, bracketed, isList)) items.push_back(item);
    given = static_cast<uint32_t>(items.size());
    // An empty list creates nothing, and the null array then takes the conversion error below with
    // a count of 0.
    values = given > 0 ? manager->Create(target.type, given) : nullptr;
    bool ok = values != nullptr;
    unsigned char* at = static_cast<unsigned char*>(values);
    // Each value is scanned into its own slot, memorySize bytes apart. The loop stops at the first
    // failure, and the whole array is then deleted with the count it was created with.
    for (uint32_t i = 0; ok && i < given; ++i) {
      ok = manager->ScanFromZrString(target.type, at + i * descriptor->memorySize, ZrString(items[i].c_str()),
                                     nullptr, 1) != nullptr;
    }
    if (!ok) {
      if (values != nullptr) manager->Delete(target.type, values, given);
      SetError(error_, "conversion to %s %s[%lu] failed", typeName, member.c_str(), static_cast<unsigned long>(given));
      return -static_cast<int>(p);
    }
  } else {
    // Without a list the one text is scanned for all count elements in a single call, so splitting
    // it up is left to the type manager.
    values = manager->Create(target.type, count);
    if (values == nullptr || manager->ScanFromZrString(target.type, values, ZrString(value.c_str()), nullptr,
                                                       count) == nullptr) {
      if (values != nullptr) manager->Delete(target.type, values, count);
      SetError(error_, "conversion ZrString --> %s %s failed", typeName, member.c_str());
      return -static_cast<int>(p);
    }
  }
  int result = query->SetMember(name);
  if (result == 0)
    result = query->SetValue(target.type, static_cast<unsigned short>(given), values, compare, cardValue, cardOp);
  // Reached after success and failure of SetMember and SetValue alike. The count must be the one
  // used in Create, which is why given is kept beside count.
  manager->Delete(target.type, values, given);
  return result != 0 ? QueryError(result, p, member, opWord, value) : 0;
}

// Reads the member, its value and, for SETCOND and COUNT, the cardinality, then chooses by the
// member's type between a basic value, a reference and a sub-query. Expects *query to exist
// already. Returns the position behind the condition with trailing separators skipped, or a
// negative error position.
int Parser::Condition(const OpEntry& op, size_t& p, ZrQuery** query, unsigned short modifiers, bool setCond) {
  const bool isCount = op.kind == OpKind::kCount;
  std::string member;
  if (!Word(p, member)) {
    SetError(error_, "member name missing");
    return -static_cast<int>(p);
  }
  std::string value;
  bool quoted = false, bracketed = false, list = false;
  size_t valueAt = p;
  if (!isCount) {
    SkipSeparators(p);
    // Kept because p moves past the value, while an error inside a sub-query has to be reported
    // relative to where the value starts.
    valueAt = p;
    // A missing value is no error at this point. It goes on as an empty text, which a basic type
    // has to convert and a reference takes as an empty sub-query.
    if (!Value(p, value, quoted, bracketed, list)) value.clear();
  }
  // These defaults go to the query when the condition names no cardinality of its own.
  uint32_t cardValue = 1;
  unsigned short cardOp = 0;
  // For SETCOND the cardinality follows the complete condition, as in "SETCOND == name 5 >= 2";
  // for COUNT it follows the name directly, as in "COUNT name > 3".
  if (setCond || isCount) {
    std::string word;
    if (!Word(p, word)) {
      SetError(error_, "set cardinality operator missing");
      return -static_cast<int>(p);
    }
    const OpEntry* relation = nullptr;
    for (int i = 0; i < kRelationalRows; ++i)
      if (word == kOperators[i].word) relation = &kOperators[i];
    if (relation == nullptr) {
      SetError(error_, "invalid set cardinality operator");
      return -static_cast<int>(p);
    }
    cardOp = relation->value;
    long number = 0;
    // The number must fit the unsigned 32-bit cardinality it is stored in. Negative numbers and
    // those above 0xFFFFFFFF are reported like a missing one.
    if (!Word(p, word) || !ReadNumber(word, number) || number < 0 || number > 0xFFFFFFFFL) {
      SetError(error_, "set cardinality value missing");
      return -static_cast<int>(p);
    }
    cardValue = static_cast<uint32_t>(number);
  }
  SkipSeparators(p);
  ZrGenericQuery* generic = (*query)->cast2ZrGenericQuery();
  if (generic == nullptr) return QueryError(ERR_ZR_GQ_WRONG_OPERATION, p, member, op.word, value);
  ZrString name(member.c_str());
  // Makes the member current and proves that it exists. GetCurrentMember below depends on this
  // call having come first.
  int result = generic->SetMember(name);
  if (result != 0) return QueryError(result, p, member, op.word, value);
  // The modifiers are added to the comparison value: IW and IC with "==" give 0x10 + 0x20 + 1 =
  // 0x31. The sum stands for a set of flags as long as each modifier word is given once per
  // condition.
  const unsigned short compare = static_cast<unsigned short>((isCount ? kCountComparison : op.value) + modifiers);
  // Full text goes out as an argument before the member's type is looked at, so the type checks
  // below do not apply to it.
  if (op.kind == OpKind::kFullText) {
    result = generic->SetArgument(name, ZrString(value.c_str()), nullptr);
    return result != 0 ? QueryError(result, p, member, op.word, value) : static_cast<int>(p);
  }
  Target target = TargetOf(generic->GetCurrentMember());
  if (target.basic) {
    result = BasicCondition(generic, target, member, value, list, isCount, setCond, compare, cardValue, cardOp, p,
                            op.word);
    return result < 0 ? result : static_cast<int>(p);
  }
  if (target.reference) {
    if (isCount) {
      result = generic->Count(name, cardValue, cardOp);
      return result != 0 ? QueryError(result, p, member, op.word, value) : static_cast<int>(p);
    }
    // A quoted text on a reference is the reference itself in text form, scanned as type 17. Any
    // other value is taken as the text of a sub-query.
    if (quoted) {
      ZrTypeMgr* manager = base_->GetTypeMgr() != nullptr ? base_->GetTypeMgr() : DefaultTypeMgr(nullptr);
      void* ref = manager != nullptr ? manager->Create(17, 1) : nullptr;
      if (ref == nullptr || manager->ScanFromZrString(17, ref, ZrString(value.c_str()), nullptr, 1) == nullptr) {
        if (ref != nullptr) manager->Delete(17, ref, 1);
        const ZrTypeDescriptor* d = manager != nullptr ? manager->Descriptor(17) : nullptr;
        SetError(error_, "conversion ZrString --> %s %s failed", d != nullptr && d->name ? d->name : "ZrRef",
                 member.c_str());
        return -static_cast<int>(p);
      }
      result = generic->SetValue(17, 1, ref, compare, cardValue, cardOp);
      manager->Delete(17, ref, 1);
      return result != 0 ? QueryError(result, p, member, op.word, value) : static_cast<int>(p);
    }
    // A sub-query on the referenced class, parsed from the value's own text.
    if (depth_ >= kMaxNesting) return TooDeep(valueAt);
    ZrGenericQuery* sub = new ZrGenericQuery(base_, target.referenced, ZrPrefixQuery, 0);
    // The parse works through this pointer because a CAST inside the sub-query deletes the query
    // it was given and puts a new one here. After the parse only subQuery may be used, as sub may
    // point to a deleted object.
    ZrQuery* subQuery = sub;
    // Its messages name the referenced class.
    ZrMetaType* referenced = target.referenced != nullptr ? target.referenced->GetClassDesc() : nullptr;
    const char* referencedName = referenced != nullptr ? referenced->GetName().StrGet() : nullptr;
    Parser inner(value.c_str(), value.size(), base_, referencedName != nullptr ? referencedName : "", error_,
                 depth_ + 1);
    // An empty value leaves the sub-query without conditions instead of reporting an error.
    int parsed = value.empty() ? 0 : inner.Expression(&subQuery);
    if (parsed < 0) {
      // Until Set has accepted it, the sub-query belongs to this method, so both failure paths
      // have to free it together with whatever its own conditions chained to it.
      FreeQuery(subQuery);
      return parsed - static_cast<int>(valueAt);
    }
    // For a set, an empty sub-query is replaced by null, and Set receives the cardinality alone.
    // For a single reference the empty query is passed on as it is.
    if (target.set && subQuery->IsEmpty()) {
      FreeQuery(subQuery);
      subQuery = nullptr;
    }
    result = generic->Set(name, subQuery, cardValue, cardOp);
    if (result != 0) {
      FreeQuery(subQuery);
      return QueryError(result, p, member, op.word, value);
    }
    // The query's chain holds the sub-query from here on.
    return static_cast<int>(p);
  }
  SetError(error_, "member '%s' is not a base type", member.c_str());
  return -static_cast<int>(p);
}

// Reads sort orders, modifiers, casts and boolean operators in a loop until one condition is
// complete, and returns there. For "== a 1 == b 2" it returns 7, the start of the second
// condition, which is where the parser of an enclosing AND goes on.
int Parser::Expression(ZrQuery** query) {
  size_t p = 0;
  unsigned short modifiers = 0;
  bool setCond = false;
  // Where the last operand of a boolean operator starts that this frame
  // reads on; none while the frame reads its own expression.
  size_t operand = std::string::npos;
  for (;;) {
    SkipSeparators(p);
    if (p >= length_) {
      // An operand missing at the end of the text.
      if (p == operand) {
        SetError(error_, "unknown error");
        return -static_cast<int>(p);
      }
      return static_cast<int>(p);
    }
    size_t start = p;
    std::string word;
    if (!Word(p, word)) {
      SetError(error_, "unknown error");
      return -static_cast<int>(start);
    }
    // Each word handled here needs something after it, so a word that ends the text is refused
    // before it is looked up.
    if (p >= length_) {
      SetError(error_, "no unary operator");
      return -static_cast<int>(p);
    }
    SkipSeparators(p);
    const OpEntry* op = FindOperator(word);
    if (op == nullptr) {
      const SortEntry* sort = FindSort(word);
      if (sort == nullptr) {
        SetError(error_, "'%s' unknown", word.c_str());
        return -static_cast<int>(p);
      }
      int result = Sort(*sort, p, query);
      if (result < 0) return result;
      continue;
    }
    switch (op->kind) {
      case OpKind::kModifier:
        // Collected until the next condition takes them or a boolean operator clears them, so
        // several modifiers may stand in front of one comparison.
        modifiers = static_cast<unsigned short>(modifiers + op->value);
        continue;
      case OpKind::kCast: {
        // A cast exchanges the whole query, which would lose conditions already set, so it has to
        // come before them.
        if (*query != nullptr && !(*query)->IsEmpty()) {
          SetError(error_, "syntax error for CAST");
          return -static_cast<int>(p);
        }
        std::string name;
        // Checked ahead of the delete, so a cast without a class name leaves the caller's query in
        // place.
        if (!Word(p, name)) {
          SetError(error_, "classname for cast missing");
          return -static_cast<int>(p);
        }
        // The caller's pointer is replaced together with the query; a copy of the old pointer
        // taken before the parse is no longer valid. The new class name also serves the messages
        // and the operands that follow.
        delete *query;
        *query = nullptr;
        className_ = name;
        EnsureQuery(query, base_, className_);
        continue;
      }
      case OpKind::kSetCond:
        // The comparison that SETCOND applies to is the next word, so the flag is carried through
        // the loop to Condition.
        setCond = true;
        continue;
      default:
        break;
    }
    EnsureQuery(query, base_, className_);
    if (op->kind == OpKind::kBool1 || op->kind == OpKind::kBool2) {
      // The operator is given to the query before its operands are read, matching the prefix order
      // of the text. Both operands are then written into this same query.
      int result = (*query)->SetBoolOp(static_cast<unsigned char>(op->value));
      if (result != 0) return QueryError(result, p, "", op->word, "");
      if (op->kind == OpKind::kBool2) {
        // The outermost parser has depth 0, so parsers with depths up to 256 are made and one at
        // 256 refuses to go deeper. Only the first operand costs a level.
        if (depth_ >= kMaxNesting) return TooDeep(p);
        Parser inner(text_ + p, length_ - p, base_, className_.c_str(), error_, depth_ + 1);
        int consumed = inner.Expression(query);
        // An operand missing at the end of the text consumed nothing.
        if (consumed == 0) SetError(error_, "unknown error");
        // The inner position counts from the operand's start. If the operand starts at 4 and the
        // inner parse fails at 5, the result is -5 - 4 = -9, the position in this parser's text.
        if (consumed < 1) return consumed - static_cast<int>(p);
        p += static_cast<size_t>(consumed);
      }
      // The last operand is read on here, with nothing pending of what
      // came before the operator.
      modifiers = 0;
      setCond = false;
      operand = p;
      continue;
    }
    // One condition completes the expression. What stands behind it is left for the caller, who
    // sees it as a result smaller than the text length.
    return Condition(*op, p, query, modifiers, setCond);
  }
}

}  // namespace

// Parses into *query, creating it if it is null. Zero stands for the help text, invalid parameters
// and an empty text, so error and *query have to tell these apart. After a negative result *query
// may hold a partly filled query, which is not deleted here and stays with the caller. A text of
// separators alone returns its length and creates no query.
int ParseQuery(const char* text, ZrBase* base, const char* className, ZrQuery** query, ZrString& error) {
  if (text == nullptr || strcmp(text, "help") == 0) {
    error = ZrString(ZrParseQueryGrammar);
    if (query != nullptr) *query = nullptr;
    return 0;
  }
  // An empty text asks for a new, unrestricted query, so it is refused when *query already points
  // to one; overwriting the pointer would lose that query.
  if (base == nullptr || className == nullptr || query == nullptr || (*text == '\0' && *query != nullptr)) {
    error = ZrString("Invalid parameter");
    return 0;
  }
  if (*text == '\0') {
    *query = NewQuery(base, className);
    return 0;
  }
  // The length is taken once here; all nested parsers work on parts of this text or on copies of
  // their value.
  Parser parser(text, strlen(text), base, className, error);
  return parser.Expression(query);
}
