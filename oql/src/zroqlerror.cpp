// The query language's error manager and its message table.
#include "zroqlerror.h"

#include <new>
#include <string>

#include "zrerror.h"
#include "zrlngcxt.h"

namespace {

// Collects errors in a list, looks up their texts and prints them or builds a report from them.
// AddError stores a copy at the back, so the list runs oldest first and its last entry is the
// latest error. GetErrorMessage serves the fixed texts of the table and turns to ZrError for other
// codes. The stream operators send errors and strings to a console, with strings mapped to the
// default or native code set on the way.
struct Message {
  int code;
  const char* text;
};

// Shared by the table entry for -3038 and by GetErrorMessage, which extends it for -3037.
const char kElementText[] = "function 'element()' can only be applied to collections";

// The fixed texts of the query language's codes; -3037 is composed.
const Message kMessages[] = {
    {-3099, "fatal error occurred"},
    {-3072, "converting unicode query string failed."},
    {-3071, "result of OQL query has a different type"},
    {-3070, "wrong number of parameters in OQL query"},
    {-3049, "fulltext query in count condition for a basic type set is not supported."},
    {-3047,
     "query not supported yet; The construct used in the query condition can not be transformed into a "
     "valid Korvex query"},
    {-3046, "condition is ambiguous"},
    {-3045, "error evaluating 'for all'-function"},
    {-3044, "error evaluating 'exists'-function"},
    {-3043, "error accessing object members"},
    {-3042, "error in value based calculations"},
    {-3041, "division by zero"},
    {-3040, "illegal arithmetic expression"},
    {-3039, "error evaluating 'count()'-function"},
    {-3038, kElementText},
    {-3036, "illegal type for subselect"},
    {-3035, "OQL analyser in illegal state"},
    {-3034, "error converting a value"},
    {-3033, "Korvex types ZrDate and ZrTime not supported yet"},
    {-3032, "error constructing object form"},
    {-3031, "error creating projection of result-set"},
    {-3030, "illegal type"},
    {-3029, "illegeal type in projection of result-set "},
    {-3028, "error accessing object members"},
    {-3027, "error in projection of result-set"},
    {-3026, "no value in query condition"},
    {-3025, "error in query condition"},
    {-3024, "illegal value"},
    {-3023, "illegal boolean operator"},
    {-3022, "illegal compare operator"},
    {-3021, "error running a Korvex-query"},
    {-3020, "no ZrOnDemandSet object found to run the query"},
    {-3019, "no ZrObjectSet object found to run the query"},
    {-3018, "no ZrAllSet object found to run the query"},
    {-3017, "no ZrQuery object found to run the query"},
    {-3016, "could not create allset"},
    {-3015, "could not find or create description in dictionary"},
    {-3014, "no description found"},
    {-3013, "symboltable error"},
    {-3012, "no description in OQL handle"},
    {-3011, "OQL handle points to illegal object"},
    {-3010, "illegal symbol"},
    {-3009, "member not found"},
    {-3008, "oql parsetree corrupted"},
    {-3007, "oql parsetree corrupted"},
    {-3006, "no Korvex database opened"},
    {-3005, "type error"},
    {-3004, "syntax warning"},
    {-3003, "syntax error"},
    {-3002, "illegal type"},
    {-3001, "function not supported yet"},
    {3001, "method not implemented yet"},
    {3002, "no ZrQuery object found"},
    {3003, "NULL reference in projection"},
};

// The string takes `more` characters within its limit (its own and the
// terminator counted).
bool Fits(const ZrString& out, size_t more) {
  return (out.Len() + more + 1) * out.Width() <= kZrStringMaxSize;
}

// Appends "# <code> : <text>" and a newline when the line fits; false, with
// nothing appended, when it does not.
bool AppendLine(ZrString& out, int code, const ZrString& text) {
  const std::string head = "# " + std::to_string(code) + " : ";
  if (!Fits(out, head.size() + text.Len() + 1)) return false;
  out << head.c_str() << text << '\n';
  return true;
}

const char kFunctionLine[] = "An error occurres in function/method \"";

}  // namespace

ZrString WrongFormatText(const char* text, const char* format) {
  ZrString message("wrong format of \"");
  message << text << "\". Please use the format " << (format != nullptr ? format : "")
          << " Please take care of parentheses and blanks.";
  return message;
}

ZrOqlError& ZrOqlError::operator=(int code) {
  code_ = code;
  // The text belonged to the old code, so it is emptied along with the change of code.
  text_ = "";
  return *this;
}

ZrOqlError& ZrOqlError::operator=(const ZrOqlError& other) {
  if (this == &other) return *this;
  code_ = other.code_;
  text_ = other.text_;
  return *this;
}

void ZrOqlErrorMgr::Clear() { list_.Clear(true); }

void ZrOqlErrorMgr::AddError(const ZrOqlError& error) {
  ZrOqlError* copy = new (std::nothrow) ZrOqlError(error);
  if (copy != nullptr) list_.Add(copy, VList::kBack);
}

void ZrOqlErrorMgr::AddError(int code) { AddError(ZrOqlError(code)); }

const ZrOqlError& ZrOqlErrorMgr::operator[](int32_t index) const {
  return *static_cast<ZrOqlError*>(list_.Get(index, VList::kFront));
}

void ZrOqlErrorMgr::PrintOn(ZrOqlConsole& console) const {
  for (VListObj* at = list_.First(); at != nullptr; at = at->Next())
    (console << *static_cast<ZrOqlError*>(at)).terminateLine();
}

ZrString ZrOqlErrorMgr::GetErrorMessage(int code) const {
  // -3037 is the -3038 text plus a suffix: "function 'element()' can only be applied to
  // collections with 1 element".
  if (code == -3037) {
    ZrString text(kElementText);
    text << " with 1 element";
    return text;
  }
  for (const Message& m : kMessages)
    if (m.code == code) return ZrString(m.text);
  // Codes outside the table get their text from ZrError, with a local buffer for it to work in.
  char buffer[ZR_ERROR_TEXT_SIZE];
  return ZrString(ZrError(buffer, "", code, 1));
}

const ZrString& ZrOqlErrorMgr::GetOqlErrMsg(ZrString& out) const {
  if (list_.Count() == 0) return out;
  // The lines stop at the last one that fits a string.
  int last = static_cast<ZrOqlError*>(list_.Last())->Code();
  if (!AppendLine(out, last, GetErrorMessage(last))) return out;
  for (VListObj* at = list_.First(); at != nullptr; at = at->Next()) {
    auto* error = static_cast<ZrOqlError*>(at);
    if (!AppendLine(out, error->Code(), error->Text())) break;
  }
  return out;
}

const ZrString& ZrOqlErrorMgr::GetOqlErrMsg(ZrString& out, const ZrString& function) const {
  if (list_.Count() == 0) return out;
  if (!function.IsEmpty()) {
    if (!Fits(out, sizeof kFunctionLine - 1 + function.Len() + 2)) return out;
    out << kFunctionLine << function << "\"\n";
  }
  return GetOqlErrMsg(out);
}

ZrOqlConsole& operator<<(ZrOqlConsole& console, const ZrOqlError& error) {
  console << static_cast<long>(error.Code()) << ":\"" << error.Text() << "\"";
  return console;
}

ZrOqlConsole& operator<<(ZrOqlConsole& console, const ZrOqlErrorMgr& errors) {
  errors.PrintOn(console);
  return console;
}

ZrOqlConsole& operator<<(ZrOqlConsole& console, const ZrString& text) {
  // The target is the default 8-bit code set, or the native one when no default is set; a string
  // without a code set counts as native.
  unsigned char target = ZrLanguageContext::GetDefault8CodeSet();
  if (target == 0) target = ZrLanguageContext::GetNativeCodeSet();
  unsigned char source = text.GetCodeSet() != 0 ? text.GetCodeSet() : ZrLanguageContext::GetNativeCodeSet();
  if (source == target || text.IsEmpty()) {
    console << (text.IsEmpty() ? "" : text.StrGet());
    return console;
  }
  ZrString mapped(text);
  // An unlabelled copy is first given the code set assumed above, so that the mapping starts from
  // it.
  if (mapped.GetCodeSet() == 0) mapped.SetCodeSetCode(source);
  // A failed mapping prints the original text instead of a partly converted one.
  if (mapped.MapToCodeSet(target) < 0) mapped = text;
  console << mapped.StrGet();
  return console;
}
