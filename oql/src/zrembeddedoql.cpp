// The embedded query (see zrembeddedoql.h): its parts, the binding of
// parameters as kept values (with the statement text of the bound
// literals for the trace), the execution steps, the delivery into the
// targets, the compile-only entry of the kernel, the literal format
// statics, and OQL_Query.
#include "zrembeddedoql.h"

#include <cmath>
#include <cstdio>
#include <new>
#include <string>

#include "zrallset.h"
#include "zrbase.h"
#include "zrboolean.h"
#include "zrclassdict.h"
#include "zrcodeset.h"
#include "zrdate.h"
#include "zrint64.h"
#include "zristring.h"
#include "zrmetatype.h"
#include "zrobjset.h"
#include "zrodmg.h"
#include "zroqlanalyser.h"
#include "zroqlconsole.h"
#include "zroqlerror.h"
#include "zroqlformats.h"
#include "zroqlhandle.h"
#include "zroqlparser.h"
#include "zroqlresdesc.h"
#include "zroqltree.h"
#include "zroqltypesys.h"
#include "zrquerycreator.h"
#include "zrroot.h"
#include "zrtypemgr.h"
#include "zrutf8.h"

namespace {

// The dictionary is tested with this as well, since Execute needs both the base and its dictionary
// open. A null pointer counts as closed.
bool IsOpen(ZrBase* base) { return base != nullptr && base->GetState() == ZrBaseOpened; }

// Where "$n" (not followed by a further digit) starts outside a
// double-quoted string, or npos.
std::string::size_type FindPlaceholder(const std::string& text, int n, std::string::size_type from) {
  // Example: for n = 1 the mark "$1" matches in "a = $1 and" but not in "a = $12", because a digit
  // follows the match there.
  const std::string mark = "$" + std::to_string(n);
  bool inString = false;
  // The scan starts at 0 even when `from` is larger: the quotes before `from` must be counted, or
  // the search could not tell whether it resumes inside a string.
  for (std::string::size_type i = 0; i < text.size(); ++i) {
    if (text[i] == '"') inString = !inString;
    if (inString || i < from || text.compare(i, mark.size(), mark) != 0) continue;
    const std::string::size_type end = i + mark.size();
    if (end < text.size() && text[end] >= '0' && text[end] <= '9') continue;
    return i;
  }
  return std::string::npos;
}

// The statement's bytes as a text of the code set and language of `like`
// (bytes for a text without code set, UTF-8 otherwise); the bytes as they
// are when they cannot be converted.
ZrString StatementText(const std::string& bytes, const ZrString& like) {
  // A text without a code set has nothing to convert to. For the others the UTF-8 bytes first
  // become a Unicode text and are then mapped to the code set of `like`, unless that is Unicode
  // already.
  if (like.GetCodeSet() == 0) return ZrString(bytes.c_str());
  ZrString text(ZrCODESET_UNICODE, like.GetLanguage());
  if (ZrMultiByteString2ZrString(bytes.c_str(), text, static_cast<int32_t>(bytes.size())) < 0 ||
      (like.GetCodeSet() != ZrCODESET_UNICODE && text.MapToCodeSet(like.GetCodeSet()) < 0))
    return ZrString(bytes.c_str());
  return text;
}

// The literal text of a string: quoted, backslash before backslash and quote.
std::string Quoted(const std::string& text) {
  // Example: the three characters a"b become "a\"b" with the outer quotes included. An empty text
  // becomes a pair of quotes.
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

// ---- Parts.
ZrEmbeddedOql::ZrEmbeddedOql(ZrBase* base) : values_(new std::map<int, ZrOqlBoundValue>) {
  typeSystem_ = new (std::nothrow) ZrOqlTypeSys;
  errors_ = new (std::nothrow) ZrOqlErrorMgr;
  // A null base is remembered with flag 1 and no statement parts are made. With a base the flag is
  // 0 and the tree, parser and analyser are built at once.
  Assign(base, base == nullptr ? 1 : 0);
}

ZrEmbeddedOql::ZrEmbeddedOql(const char* text, ZrBase* base) : ZrEmbeddedOql(base) {
  // A null text stands for an empty statement. Both texts start equal: sourceText_ keeps the
  // placeholders and is what gets parsed, while currentText_ receives the bound literals.
  currentText_ = ZrString(text != nullptr ? text : "");
  sourceText_ = currentText_;
  placeholders_ = CountPlaceholders(sourceText_);
}

ZrEmbeddedOql::ZrEmbeddedOql(const ZrString& text, ZrBase* base) : ZrEmbeddedOql(base) {
  currentText_ = text;
  sourceText_ = text;
  placeholders_ = CountPlaceholders(sourceText_);
}

// The copy gets its own map of bound values and its own type system, error manager and statement
// parts, so that neither object frees what the other one uses.
ZrEmbeddedOql::ZrEmbeddedOql(const ZrEmbeddedOql& other)
    : ZrBasicQuery(), values_(new std::map<int, ZrOqlBoundValue>(*other.values_)) {
  currentText_ = other.sourceText_;
  sourceText_ = other.sourceText_;
  // This is copied instead of counted again: BindValue has already lowered it for placeholders
  // that occur more than once, and it has to match the copied bound_.
  placeholders_ = other.placeholders_;
  bound_ = other.bound_;
  pendingError_ = other.pendingError_;
  ZrBase* base = nullptr;
  if (other.base_ != nullptr) {
    ZrRoot* root = ZrBase::ZARN();
    // The copy asks the root for its own hold on the same base, named by server and logical name.
    // ownsBase_ records that the destructor must give it back with UngetBase.
    if (root != nullptr &&
        root->GetBase(other.base_->GetServer(), other.base_->GetLogicalName(), base, 2, nullptr) >= 0 &&
        base != nullptr) {
      ownsBase_ = true;
    } else {
      // A base that was delivered along with a failure code is returned right away. The copy then
      // goes on without a base, and Execute answers -3006.
      if (root != nullptr && base != nullptr) root->UngetBase(base);
      base = nullptr;
    }
  }
  typeSystem_ = new (std::nothrow) ZrOqlTypeSys;
  errors_ = new (std::nothrow) ZrOqlErrorMgr;
  Assign(base, other.assignFlag_);
}

ZrEmbeddedOql::~ZrEmbeddedOql() {
  // The statement parts go first because they were built with pointers to the error manager, the
  // type system and the descriptions. The base goes back to the root after everything that was
  // made with it.
  DeleteStatementParts();
  if (errors_ != nullptr) errors_->Clear();
  delete errors_;
  delete typeSystem_;
  delete descs_;
  if (ownsBase_ && base_ != nullptr && ZrBase::ZARN() != nullptr) ZrBase::ZARN()->UngetBase(base_);
  delete values_;
}

void ZrEmbeddedOql::DeleteStatementParts() {
  DestroyQuery();
  // The parser is detached from the tree before either is deleted, as the tree is deleted
  // separately below. The pointers are set to null so that Execute sees that the parts must be
  // built again.
  if (parser_ != nullptr) parser_->SetTree(nullptr);
  delete parser_;
  parser_ = nullptr;
  delete tree_;
  tree_ = nullptr;
  delete analyser_;
  analyser_ = nullptr;
}

void ZrEmbeddedOql::Assign(ZrBase* base, unsigned short flag) {
  base_ = base;
  assignFlag_ = flag;
  // With a null base the earlier dictionary, type manager and parts stay in place, but Execute
  // stops at its test for an open base before it uses them.
  if (base == nullptr) return;
  ZrClassDict* dict = base->GetDictionary();
  dictionary_ = dict;
  typeMgr_ = base->GetTypeMgr();
  // This must precede MakeParts, which overwrites the part pointers without deleting the old parts
  // and replaces the descriptions that the old query creator still points to.
  DeleteStatementParts();
  MakeParts();
}

void ZrEmbeddedOql::MakeParts() {
  ZrClassDict* dict = base_ != nullptr ? base_->GetDictionary() : nullptr;
  delete descs_;
  // The descriptions come before the creator, which receives their pointer. An allocation that
  // fails leaves a null pointer here, and Execute checks the tree, parser and analyser before it
  // runs.
  descs_ = new (std::nothrow) ZrOqlClassDescDict(dict);
  tree_ = new (std::nothrow) ZrOqlTree(base_, typeSystem_, errors_);
  parser_ = new (std::nothrow) ZrOqlParser(tree_, typeSystem_, errors_);
  ZrQueryCreator* creator = new (std::nothrow) ZrQueryCreator(base_, typeSystem_, errors_, descs_);
  if (creator != nullptr)
    analyser_ = new (std::nothrow)
        ZrOqlAnalyser(base_, tree_, typeSystem_, errors_, assignFlag_ == 0 ? 1 : 0, creator);
  // The creator belongs to the analyser once that exists. If the analyser could not be allocated,
  // nobody else would free the creator.
  if (analyser_ == nullptr) delete creator;
}

void ZrEmbeddedOql::SetReceiver(ZrAllSet* set) { allSetReceiver_ = set; }

void ZrEmbeddedOql::SetReceiver(ZrBasicContainer* container, const ZrClassId& first, const ZrClassId& second) {
  // Execute takes the expected class from the second id, receiverClass_, and a container receiver
  // takes precedence over an extent receiver when the kind of analysis is chosen.
  containerReceiver_ = container;
  firstReceiverClass_ = first;
  receiverClass_ = second;
}

const ZrString& ZrEmbeddedOql::GetOqlErrMsg(ZrString& out) {
  return errors_ != nullptr ? errors_->GetOqlErrMsg(out) : out;
}

const ZrString& ZrEmbeddedOql::GetOqlErrMsg(ZrString& out, const ZrString& function) {
  return errors_ != nullptr ? errors_->GetOqlErrMsg(out, function) : out;
}

uint16_t ZrEmbeddedOql::CountPlaceholders(const ZrString& text) {
  // Over the bytes the parser reads (UTF-8 for a Unicode text).
  std::string bytes;
  if (!ZrOqlStatementBytes(text, bytes)) return 0;
  // Each "$" outside a string counts, repeated numbers included: "a = $1 or b = $1" gives 2.
  // BindValue later corrects this to the number of different parameters.
  uint16_t count = 0;
  bool inString = false;
  for (char c : bytes) {
    if (c == '"') inString = !inString;
    if (c == '$' && !inString) ++count;
  }
  return count;
}

// ---- Binding.
void ZrEmbeddedOql::BindValue(const ZrOqlBoundValue& value, const ZrString& literal) {
  // Values are numbered in the order they arrive, from 1. A statement without placeholders ignores
  // them, so surplus values are no error.
  if (placeholders_ == 0) return;
  const int n = ++bound_;
  // The placeholders are found in the bytes the parser reads.
  std::string source;
  ZrOqlStatementBytes(sourceText_, source);
  int occurrences = 0;
  for (auto at = FindPlaceholder(source, n, 0); at != std::string::npos; at = FindPlaceholder(source, n, at + 1))
    ++occurrences;
  // The number is taken back when no placeholder carries it, so the next value tries the same
  // number. In a statement with just "$2" nothing can be bound, and Execute answers -3070.
  if (occurrences == 0) {
    --bound_;
    return;
  }
  // One value serves all occurrences of its number. For "$1, $1, $2" the count starts at 3 and
  // drops to 3 - (2 - 1) = 2 with the first value, which is what bound_ reaches after the second.
  placeholders_ = static_cast<uint16_t>(placeholders_ - (occurrences - 1));
  (*values_)[n] = value;
  // The statement with the bound literals, for the trace and messages, in
  // the statement's own code set.
  std::string current;
  ZrOqlStatementBytes(currentText_, current);
  const std::string text = literal.StrGet();
  const std::string mark = "$" + std::to_string(n);
  // The search resumes behind the inserted literal. A value that itself contains the text "$1"
  // would otherwise be replaced again and the loop would not end.
  for (auto at = FindPlaceholder(current, n, 0); at != std::string::npos;
       at = FindPlaceholder(current, n, at + text.size())) {
    current.replace(at, mark.size(), text);
  }
  currentText_ = StatementText(current, sourceText_);
  // Parts built for the earlier round are dropped, and the next Execute builds new ones through
  // Assign. A query held from GetQuery goes with them, so its pointer must not be used after a
  // value was bound.
  DeleteStatementParts();
}

void ZrEmbeddedOql::BindTyped(char typeId, const char* typeName, const void* value, const char* format) {
  if (typeMgr_ == nullptr) {
    // The operators return the query and not a code, so a failure is kept here until the next
    // Execute returns it. The value is not bound.
    pendingError_ = -2012;
    return;
  }
  ZrString printed;
  // The value is turned into text now, with the format passed in, so a later change of the format
  // setting does not alter a text already bound.
  typeMgr_->PrintToZrString(typeId, printed, value, format, 1);
  ZrOqlBoundValue bound;
  bound.kind = ZrOqlBoundValue::kTyped;
  bound.typeName = typeName;
  bound.text = printed.StrGet();
  // The literal has the form of a constructor call: a ZrInt64 printed as 5 gives ZrInt64("5"). It
  // goes into the trace text, while the parser gets the type name and the text through the map.
  std::string literal = std::string(typeName) + "(\"" + bound.text + "\")";
  BindValue(bound, ZrString(literal.c_str()));
}

namespace {

// Shared by the integer operators, which widen their argument to 64 bits. The digits serve the
// trace and the number itself goes to the parser.
ZrEmbeddedOql& BindInteger(ZrEmbeddedOql& query, int64_t value) {
  ZrOqlBoundValue bound;
  bound.kind = ZrOqlBoundValue::kInteger;
  bound.integer = value;
  query.BindValue(bound, ZrString(std::to_string(value).c_str()));
  return query;
}

ZrEmbeddedOql& BindFloat(ZrEmbeddedOql& query, double value) {
  if (!std::isfinite(value)) {
    // No literal form: the next execution refuses the statement.
    query.SetPendingError(-3024);
    return query;
  }
  ZrOqlBoundValue bound;
  bound.kind = ZrOqlBoundValue::kFloat;
  bound.real = value;
  char text[64];
  // The # flag keeps the decimal point, so 2.0 prints as 2.00000000000000 and does not look like
  // an integer. The 15 digits limit just the trace text, as bound.real holds the full double.
  std::snprintf(text, sizeof text, "%#.15g", value);
  query.BindValue(bound, ZrString(text));
  return query;
}

ZrEmbeddedOql& BindString(ZrEmbeddedOql& query, const std::string& value) {
  ZrOqlBoundValue bound;
  // The map keeps the raw characters. Quotes and backslashes are added for the trace literal
  // alone.
  bound.kind = ZrOqlBoundValue::kString;
  bound.text = value;
  query.BindValue(bound, ZrString(Quoted(value).c_str()));
  return query;
}

}  // namespace

ZrEmbeddedOql& operator<<(ZrEmbeddedOql& query, char value) {
  ZrOqlBoundValue bound;
  bound.kind = ZrOqlBoundValue::kChar;
  // The single byte is stored by length, so a zero character is still a text of length 1.
  bound.text.assign(1, value);
  query.BindValue(bound, ZrString(bound.text.c_str()));
  return query;
}
// An unsigned char is bound as a number, unlike a plain char: the value 65 arrives as the integer
// 65 and not as the letter A.
ZrEmbeddedOql& operator<<(ZrEmbeddedOql& query, unsigned char value) { return BindInteger(query, value); }
ZrEmbeddedOql& operator<<(ZrEmbeddedOql& query, short value) { return BindInteger(query, value); }
ZrEmbeddedOql& operator<<(ZrEmbeddedOql& query, unsigned short value) { return BindInteger(query, value); }
ZrEmbeddedOql& operator<<(ZrEmbeddedOql& query, int value) { return BindInteger(query, value); }
ZrEmbeddedOql& operator<<(ZrEmbeddedOql& query, unsigned int value) { return BindInteger(query, value); }
ZrEmbeddedOql& operator<<(ZrEmbeddedOql& query, long value) { return BindInteger(query, value); }
ZrEmbeddedOql& operator<<(ZrEmbeddedOql& query, unsigned long value) {
  return BindInteger(query, static_cast<int64_t>(value));
}
ZrEmbeddedOql& operator<<(ZrEmbeddedOql& query, double value) { return BindFloat(query, value); }
ZrEmbeddedOql& operator<<(ZrEmbeddedOql& query, float value) { return BindFloat(query, value); }
ZrEmbeddedOql& operator<<(ZrEmbeddedOql& query, const char* value) {
  // A null pointer is bound as an empty string, so it still uses up its placeholder.
  return BindString(query, value != nullptr ? value : "");
}
ZrEmbeddedOql& operator<<(ZrEmbeddedOql& query, const ZrString& value) { return BindString(query, value.StrGet()); }

ZrEmbeddedOql& operator<<(ZrEmbeddedOql& query, const ZrDate& value) {
  // The type number and the type name must denote the same type: the number selects how the type
  // manager prints the value, and the name is what the statement text and the bound value carry.
  // The date, time and interval types also pass the current format setting.
  query.BindTyped(12, "ZrDate", &value, ZrEmbeddedOql::GetDateFormatString());
  return query;
}
ZrEmbeddedOql& operator<<(ZrEmbeddedOql& query, const ZrTime& value) {
  query.BindTyped(13, "ZrTime", &value, ZrEmbeddedOql::GetTimeFormatString());
  return query;
}
ZrEmbeddedOql& operator<<(ZrEmbeddedOql& query, const ZrDateTime& value) {
  query.BindTyped(19, "ZrDateTime", &value, ZrEmbeddedOql::GetDateTimeFormatString());
  return query;
}
ZrEmbeddedOql& operator<<(ZrEmbeddedOql& query, const d_Date& value) {
  query.BindTyped(22, "d_Date", &value, ZrEmbeddedOql::GetDateFormatString());
  return query;
}
ZrEmbeddedOql& operator<<(ZrEmbeddedOql& query, const d_Time& value) {
  query.BindTyped(23, "d_Time", &value, ZrEmbeddedOql::GetTimeFormatString());
  return query;
}
ZrEmbeddedOql& operator<<(ZrEmbeddedOql& query, const d_Timestamp& value) {
  query.BindTyped(24, "d_Timestamp", &value, ZrEmbeddedOql::GetDateTimeFormatString());
  return query;
}
ZrEmbeddedOql& operator<<(ZrEmbeddedOql& query, const d_Interval& value) {
  query.BindTyped(25, "d_Interval", &value, ZrEmbeddedOql::GetIntervalFormatString());
  return query;
}
ZrEmbeddedOql& operator<<(ZrEmbeddedOql& query, const ZrRef& value) {
  // From here on the types have no format setting of their own, so a null format is passed.
  query.BindTyped(17, "ZrRef", &value, nullptr);
  return query;
}
ZrEmbeddedOql& operator<<(ZrEmbeddedOql& query, const ZrObjId& value) {
  query.BindTyped(15, "ZrObjId", &value, nullptr);
  return query;
}
ZrEmbeddedOql& operator<<(ZrEmbeddedOql& query, const ZrIString& value) {
  query.BindTyped(20, "ZrIString", &value, nullptr);
  return query;
}
ZrEmbeddedOql& operator<<(ZrEmbeddedOql& query, const ZrCaseIString& value) {
  query.BindTyped(21, "ZrCaseIString", &value, nullptr);
  return query;
}
ZrEmbeddedOql& operator<<(ZrEmbeddedOql& query, const ZrInt64& value) {
  query.BindTyped(26, "ZrInt64", &value, nullptr);
  return query;
}
ZrEmbeddedOql& operator<<(ZrEmbeddedOql& query, const ZrBoolean& value) {
  query.BindTyped(27, "ZrBoolean", &value, nullptr);
  return query;
}
ZrEmbeddedOql& operator<<(ZrEmbeddedOql& query, ZrObject*&) {
  // Object and set pointers are refused as parameters. Execute tests the pending error before it
  // compares the counts, so the caller gets -2999 and not the -3070 that the unbound placeholder
  // would cause.
  query.SetPendingError(-2999);
  return query;
}
ZrEmbeddedOql& operator<<(ZrEmbeddedOql& query, ZrOnDemand*&) {
  query.SetPendingError(-2999);
  return query;
}
ZrEmbeddedOql& operator<<(ZrEmbeddedOql& query, ZrObjectSet*&) {
  query.SetPendingError(-2999);
  return query;
}
ZrEmbeddedOql& operator<<(ZrEmbeddedOql& query, ZrOnDemandSet*&) {
  query.SetPendingError(-2999);
  return query;
}

// ---- Execution.
int ZrEmbeddedOql::Execute(ZrOqlHandle*& out, int32_t delivery, ZrBasicContainer* container) {
  // The callers delete the handle on failure, so it has to be null before the first return.
  out = nullptr;
  if (errors_ == nullptr || typeSystem_ == nullptr) return -2030;
  // 1. Every parameter bound; a binding's own failure first.
  errors_->Clear();
  // Puts the statement back to its unbound state. The placeholders are counted again because
  // BindValue lowered the number for repeated ones. A statement run a second time needs its values
  // again.
  auto unbind = [this] {
    currentText_ = sourceText_;
    placeholders_ = CountPlaceholders(sourceText_);
    bound_ = 0;
    values_->clear();
  };
  if (pendingError_ != 0) {
    // The error is cleared as it is reported, so it spoils one execution and not the following
    // ones. Its code is returned without an entry in the error manager.
    int code = pendingError_;
    pendingError_ = 0;
    unbind();
    return code;
  }
  // This return keeps what is bound: with one of two values given, the caller can add the second
  // and execute again.
  if (bound_ != placeholders_) {
    errors_->AddError(ZrOqlError(-3070, "wrong number of parameters in OQL query"));
    return -3070;
  }
  // 2. An open database.
  int rc = 0;
  if (!IsOpen(base_) || !IsOpen(dictionary_)) {
    errors_->AddError(ZrOqlError(-3006, "no Korvex database opened"));
    rc = -3006;
  }
  // 3. The statement's parts.
  if (rc == 0 && (tree_ == nullptr || parser_ == nullptr || analyser_ == nullptr)) {
    // The usual reason for absent parts is a value bound since the last run. Assign keeps the base
    // and the flag and builds them anew.
    if (base_ != nullptr)
      Assign(base_, assignFlag_);
    if (tree_ == nullptr || parser_ == nullptr || analyser_ == nullptr) rc = base_ == nullptr ? -2012 : -2030;
  }
  if (rc != 0) {
    unbind();
    return rc;
  }
  // 4. Fresh types and analyser, the debug switches.
  typeSystem_->Clear();
  // Reset empties the analyser of the previous statement, since the same one serves repeated
  // executions as long as no value is bound in between.
  analyser_->Reset();
  ZrOqlDebugConsole console(tree_, ZrOqlReadDebugFlags());
  // 5. The expected class, then the parse with the bound values.
  ZrClassDict* dict = base_->GetDictionary();
  // The expected class comes from the extent receiver if there is one, otherwise from
  // receiverClass_. It stays null when no receiver was set, and the parser then gets no class
  // name.
  ZrMetaType* expected = nullptr;
  if (allSetReceiver_ != nullptr) {
    dict->GetDesc(expected, dict->GetUnique(allSetReceiver_->GetDescIdentifier()));
  } else if (containerReceiver_ != nullptr || !ZrSameClassId(receiverClass_, ZrClassId())) {
    dict->GetDesc(expected, receiverClass_);
  }
  std::string trace;
  ZrOqlStatementBytes(currentText_, trace);
  // The parser gets pointers to the map and to the local trace text. Both are withdrawn right
  // after the parse, before unbind empties the map and the local string ends.
  parser_->SetParameters(values_, trace.c_str());
  // The text with its code set: a Unicode statement is converted by the
  // parser, not cut at its first zero byte.
  rc = parser_->Parse(sourceText_, expected != nullptr ? expected->GetName().StrGet() : nullptr);
  parser_->SetParameters(nullptr);
  // 6. The first recorded error decides; the dumps.
  if (errors_->Count() > 0) rc = (*errors_)[0].Code();
  console.AfterParse(typeSystem_);
  // 7. The analysis by receiver.
  if (rc == 0) {
    analyser_->SetTree(tree_);
    analyser_->SetDeliveryKind(delivery);
    // An extent receiver or a given target container leads here, unless a container receiver was
    // set. A call that fills a caller's container and has no receiver also takes this path.
    if ((allSetReceiver_ != nullptr || container != nullptr) && containerReceiver_ == nullptr) {
      rc = analyser_->AnalyseForObjectSet(out, allSetReceiver_, container);
    } else if (containerReceiver_ != nullptr || !ZrSameClassId(receiverClass_, ZrClassId())) {
      // A given target container takes the place of the container receiver. GetQuery comes this
      // way with its class id when no extent receiver is set.
      rc = analyser_->AnalyseForAllSet(out, nullptr, receiverClass_,
                                       container != nullptr ? static_cast<void*>(container) : containerReceiver_);
    } else {
      // Without receiver and target the statement stands alone, and the expected class is null.
      rc = analyser_->Analyse(out, expected != nullptr ? expected->Cast2ZrMetaClass() : nullptr);
    }
  }
  // 8. Every parameter unbound for the next round.
  unbind();
  return rc;
}

void ZrEmbeddedOql::Release(ZrOqlHandle* handle) {
  // Called once the result was taken out of the handle. The handle has to give up the result
  // before it is deleted, or the caller would be left with a pointer to a deleted object.
  handle->ReleaseAssociation();
  handle->AutoDeleteResultValue(0);
  delete handle;
}

namespace {

const char* kDifferentType = "result of OQL query has a different type";

}  // namespace

// Defines one delivery method: run, test the kind of the result, take it out, then release the
// handle. The cast must come before Release, which deletes the handle. On failure `out` is
// unchanged. errors_ needs no null test, as Execute fails with -2030 without it.
#define ZR_EMBEDDED_DELIVER(TYPE, DELIVERY, TEST, CAST)                 \
  int ZrEmbeddedOql::oql_execute(TYPE*& out) {                        \
    ZrOqlHandle* handle = nullptr;                                    \
    int rc = Execute(handle, DELIVERY, nullptr);                      \
    if (rc < 0) {                                                     \
      delete handle;                                                  \
      return rc;                                                      \
    }                                                                 \
    if (handle == nullptr || handle->TEST() == 0) {                   \
      delete handle;                                                  \
      errors_->AddError(ZrOqlError(-3071, kDifferentType));           \
      return -3071;                                                   \
    }                                                                 \
    out = handle->CAST();                                             \
    Release(handle);                                                  \
    return rc;                                                        \
  }

// These four targets share the on-demand delivery and differ in the test and the cast applied to
// the handle. A result of another kind is deleted with its handle and answered with -3071.
ZR_EMBEDDED_DELIVER(ZrObject, ZrQueryCreator::kOnDemandSet, isZrObject, cast2ZrObject)
ZR_EMBEDDED_DELIVER(ZrOnDemand, ZrQueryCreator::kOnDemandSet, isZrOnDemand, cast2ZrOnDemand)
ZR_EMBEDDED_DELIVER(ZrOnDemandSet, ZrQueryCreator::kOnDemandSet, isZrOnDemandSet, cast2ZrOnDemandSet)
ZR_EMBEDDED_DELIVER(ZrSet, ZrQueryCreator::kOnDemandSet, isZrSet, cast2ZrSet)

#undef ZR_EMBEDDED_DELIVER

int ZrEmbeddedOql::oql_execute(ZrObjectSet*& out) {
  ZrOqlHandle* handle = nullptr;
  int rc = Execute(handle, ZrQueryCreator::kObjectSet, nullptr);
  if (rc < 0) {
    delete handle;
    return rc;
  }
  // No result at all is an error, unlike a result of another kind, which returns the code of the
  // run.
  if (handle == nullptr) {
    errors_->AddError(ZrOqlError(-3071, kDifferentType));
    return -3071;
  }
  // An object set, or an extent delivered as object set; another kind
  // leaves the target as it is.
  if (handle->isZrObjectSet() != 0 || handle->isZrAllSet() != 0) {
    out = handle->isZrObjectSet() != 0 ? handle->cast2ZrObjectSet() : handle->cast2ZrAllSet();
    Release(handle);
    return rc;
  }
  delete handle;
  return rc;
}

int ZrEmbeddedOql::oql_execute(ZrBasicContainer*& out) {
  ZrOqlHandle* handle = nullptr;
  // `out` is read as well as written: a non-null container is passed down as the target of the
  // result, and null lets the run supply one.
  int rc = Execute(handle, ZrQueryCreator::kContainer, out);
  if (rc < 0) {
    delete handle;
    return rc;
  }
  if (handle != nullptr && handle->cast2ZrBasicContainer() != nullptr) {
    out = handle->cast2ZrBasicContainer();
    Release(handle);
    return rc;
  }
  // With a container given by the caller, a run that hands back none is still a success and `out`
  // keeps its value. Without one there is nothing to deliver, hence -3071.
  const bool given = out != nullptr;
  delete handle;
  if (given) return rc;
  errors_->AddError(ZrOqlError(-3071, kDifferentType));
  return -3071;
}

int ZrEmbeddedOql::oql_execute(void* value, char& type) {
  ZrOqlHandle* handle = nullptr;
  int rc = Execute(handle, ZrQueryCreator::kOnDemandSet, nullptr);
  if (rc < 0) {
    delete handle;
    return rc;
  }
  // `type` is an input: it names the type of the caller's variable and selects the function that
  // copies such a value.
  ZrTypeAssignFunc assign = typeMgr_ != nullptr ? typeMgr_->AssignmentPtrGet(type) : nullptr;
  // The types must match exactly and no conversion is tried, because `value` is raw memory sized
  // by the caller for `type`.
  if (handle == nullptr || handle->cast2BaseTypeHandle() == nullptr || handle->GetTypeId() != type ||
      assign == nullptr || handle->GetVoidPtr() == nullptr || value == nullptr) {
    delete handle;
    errors_->AddError(ZrOqlError(-3071, kDifferentType));
    return -3071;
  }
  // The value is copied while the handle still exists, since the source pointer comes from it.
  assign(value, handle->GetVoidPtr(), 1, 0);
  delete handle;
  return rc;
}

int ZrEmbeddedOql::GetQuery(ZrQuery*& query, ZrBase* base, const ZrClassId& classId) {
  query = nullptr;
  // Flag 1 makes the analyser get 0 where the constructors with a base give it 1. Assign also
  // drops the parts and the held query of an earlier call. Values already bound stay bound.
  Assign(base, 1);
  // The class id stays set afterwards, so later executions of this object also use it as their
  // receiver class.
  receiverClass_ = classId;
  ZrOqlHandle* handle = nullptr;
  int rc = Execute(handle, ZrQueryCreator::kCompileOnly, nullptr);
  delete handle;
  // A successful run that produced no query is turned into -3003, so a code of 0 or more means
  // that `query` is set.
  if (rc < 0 || analyser_ == nullptr || analyser_->GetQuery() == nullptr) return rc < 0 ? rc : -3003;
  DestroyQuery();
  held_ = analyser_->GetQuery();
  // The queries leave the creator's lists, so emptying or deleting the analyser does not free
  // them. The caller gets the same pointer that held_ keeps, and binding a value or deleting this
  // object ends its life.
  analyser_->Creator()->ReleaseQueries(held_);
  query = held_;
  return rc;
}

// ---- Literal formats.
const char* ZrEmbeddedOql::GetDateFormatString() { return ZrOqlCurrentFormat(ZrOqlDateFormat()); }
int ZrEmbeddedOql::SetDateFormatString(const char* format) { return ZrOqlDateFormat().Set(format); }
void ZrEmbeddedOql::ResetDateFormatString() { ZrOqlDateFormat().Reset(); }
const char* ZrEmbeddedOql::GetTimeFormatString() { return ZrOqlCurrentFormat(ZrOqlTimeFormat()); }
int ZrEmbeddedOql::SetTimeFormatString(const char* format) { return ZrOqlTimeFormat().Set(format); }
void ZrEmbeddedOql::ResetTimeFormatString() { ZrOqlTimeFormat().Reset(); }
const char* ZrEmbeddedOql::GetDateTimeFormatString() { return ZrOqlCurrentFormat(ZrOqlDateTimeFormat()); }
int ZrEmbeddedOql::SetDateTimeFormatString(const char* format) { return ZrOqlDateTimeFormat().Set(format); }
void ZrEmbeddedOql::ResetDateTimeFormatString() { ZrOqlDateTimeFormat().Reset(); }
const char* ZrEmbeddedOql::GetIntervalFormatString() { return ZrOqlCurrentFormat(ZrOqlIntervalFormat()); }
int ZrEmbeddedOql::SetIntervalFormatString(const char* format) { return ZrOqlIntervalFormat().Set(format); }
void ZrEmbeddedOql::ResetIntervalFormatString() { ZrOqlIntervalFormat().Reset(); }

// ---- OQL_Query.
OQL_Query::OQL_Query(ZrBase* base) {
  // Without a base, or when the allocation fails, query_ stays null. The message functions below
  // then return the caller's string unchanged.
  if (base != nullptr) query_ = new (std::nothrow) ZrEmbeddedOql(base);
}

OQL_Query::OQL_Query(ZrBase* base, const char* text, ZrAllSet* receiver) {
  if (base == nullptr) return;
  query_ = new (std::nothrow) ZrEmbeddedOql(text, base);
  if (query_ != nullptr && receiver != nullptr) query_->SetReceiver(receiver);
}

OQL_Query::OQL_Query(ZrBase* base, const ZrString& text) {
  if (base != nullptr) query_ = new (std::nothrow) ZrEmbeddedOql(text, base);
}

OQL_Query::OQL_Query(const OQL_Query& other) {
  // The copy holds a query of its own, with the statement and the values bound so far.
  if (other.query_ != nullptr) query_ = new (std::nothrow) ZrEmbeddedOql(*other.query_);
}

OQL_Query& OQL_Query::operator=(const OQL_Query& other) {
  // Needed because the old query is deleted before the other one is copied: a self-assignment
  // would copy from a deleted object.
  if (this == &other) return *this;
  delete query_;
  query_ = other.query_ != nullptr ? new (std::nothrow) ZrEmbeddedOql(*other.query_) : nullptr;
  return *this;
}

OQL_Query::~OQL_Query() { delete query_; }

const ZrString& OQL_Query::GetOqlErrMsg(ZrString& out) {
  return query_ != nullptr ? query_->GetOqlErrMsg(out) : out;
}

const ZrString& OQL_Query::GetOqlErrMsg(ZrString& out, const ZrString& function) {
  return query_ != nullptr ? query_->GetOqlErrMsg(out, function) : out;
}
