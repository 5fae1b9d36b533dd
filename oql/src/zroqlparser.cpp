// The parse driver (see zroqlparser.h): the statement's conversion to
// UTF-8, the trace of the statement, the reset of the tree and the parse
// itself under lock 19; and the debug switches with their console.
#include "zroqlparser.h"

#include <atomic>

#include "zrconfiglookup.h"
#include "zroqlconsole.h"
#include "zroqlerror.h"
#include "zroqllock.h"
#include "zroqlparsecontext.h"
#include "zroqltree.h"
#include "zroqltypesys.h"
#include "zrstring.h"
#include "zrutf8.h"

namespace {

// A statement's text is first brought to the bytes the scanner reads, and the tree is told their
// code set and language; both Parse overloads then meet in ParseText, which resets the tree and
// runs the parser. Beside this, the flags gathered here decide whether a ZrOqlDebugConsole lends
// the tree a console for its own lifetime. That object must exist before the parse for the query
// trace to appear, and AfterParse belongs after it.
std::atomic<uint32_t> debugFlags{0};

const int kUnicodeCodeSet = 253;

}  // namespace

uint32_t ZrOqlReadDebugFlags() {
  // The root's configuration publishes itself as the process's one.
  ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1));
  if (config == nullptr) return debugFlags.load();
  static const struct {
    const char* key;
    uint32_t flag;
  } keys[] = {{"oqlTree", kOqlDebugTree},
              {"oqlPathExpressions", kOqlDebugPathExpressions},
              {"oqlTypes", kOqlDebugTypes},
              {"oqlQuery", kOqlDebugQuery}};
  const char* section[] = {"debug", nullptr};
  for (const auto& k : keys) {
    int32_t value = 0;
    // A missing or zero key adds nothing; oqlTree and oqlQuery both set give 1 | 8 = 9.
    if (config->Get(k.key, value, section) == 0 && value != 0) debugFlags.fetch_or(k.flag);
  }
  return debugFlags.load();
}

ZrOqlDebugConsole::ZrOqlDebugConsole(ZrOqlTree* tree, uint32_t flags) : tree_(tree), flags_(flags) {
  // Without flags or a tree console_ stays null, which makes AfterParse and the destructor do
  // nothing.
  if (flags == 0 || tree == nullptr) return;
  sink_ = new _ZrOqlConsole();
  console_ = new ZrOqlConsole(sink_);
  tree->SetConsole(console_);
  tree->SetDebugFlags(flags);
}

ZrOqlDebugConsole::~ZrOqlDebugConsole() {
  if (console_ == nullptr) return;
  // The tree lets go of the console before it is deleted, and the sink goes last because the
  // console was made over it.
  tree_->SetConsole(nullptr);
  tree_->SetDebugFlags(0);
  delete console_;
  delete sink_;
}

void ZrOqlDebugConsole::AfterParse(ZrOqlTypeSys* typeSystem) const {
  if (console_ == nullptr) return;
  if ((flags_ & kOqlDebugTree) != 0) *console_ << *tree_;
  if ((flags_ & kOqlDebugTypes) != 0 && typeSystem != nullptr) typeSystem->Print(*console_);
}

bool ZrOqlStatementBytes(const ZrString& text, std::string& bytes) {
  if (text.GetCodeSet() == 0) {
    bytes = text.StrGet();
    return true;
  }
  // Mapping works on a copy, so the caller's text keeps its code set.
  ZrString unicode(text);
  int rc = text.GetCodeSet() != kUnicodeCodeSet ? unicode.MapToCodeSet(kUnicodeCodeSet) : 0;
  char* buffer = nullptr;
  int32_t size = 0;
  if (rc >= 0 && ZrString2MultiByteString(unicode, buffer, size) < 0) rc = -1;
  const bool converted = rc >= 0 && buffer != nullptr;
  if (converted) bytes = buffer;
  // Freed on failure too; the bytes were copied out just before.
  delete[] buffer;
  return converted;
}

int ZrOqlParser::Parse(const ZrString& text, const char* className) {
  if (text.GetCodeSet() == 0) return Parse(text.StrGet(), className);
  if (tree_ == nullptr) return -3099;
  std::string bytes;
  if (!ZrOqlStatementBytes(text, bytes)) {
    if (errors_ != nullptr) errors_->AddError(ZrOqlError(-3072, "converting unicode query string failed."));
    return -3072;
  }
  tree_->SetUnicode(true, text.GetCodeSet(), text.GetLanguage());
  return ParseText(bytes.c_str(), className);
}

int ZrOqlParser::Parse(const char* text, const char* className) {
  if (tree_ == nullptr) return -3099;
  // Clears the marks an earlier statement may have left on the same tree; the parse context hands
  // them to its scanner.
  tree_->SetUnicode(false, 0, 0);
  return ParseText(text, className);
}

int ZrOqlParser::ParseText(const char* text, const char* className) {
  if (text == nullptr) text = "";
  // 2. The statement on the console.
  ZrOqlConsole* console = tree_->Console();
  if ((tree_->DebugFlags() & kOqlDebugQuery) != 0 && console != nullptr) {
    *console << "OQL query: " << (traceText_ != nullptr ? traceText_ : text);
    console->terminateLine();
  }
  // 3. A fresh tree; no expected class unless one is named.
  tree_->Reset();
  // The cast selects the overload that takes a type, not a class name.
  tree_->SetExpectedResultType(static_cast<ZrOqlType*>(nullptr));
  // 4 to 9 under lock 19: the scanner, the grammar and the shared types.
  ZrOqlLock lock("ZrOqlParser::Parse");
  if (className != nullptr && className[0] != '\0') tree_->SetExpectedResultType(className);
  return ZrOqlParseWithParameters(*tree_, text, parameters_);
}
