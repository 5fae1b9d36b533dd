// The OQL statement parser over any text: scanner, grammar and tree must
// answer 0, 1 or 2, record an error for every refused statement, build a
// root for every accepted one, and dump and reset the tree cleanly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "zroqlconsole.h"
#include "zroqlerror.h"
#include "zroqltree.h"

namespace {
class NullSink : public _ZrOqlConsole {
 public:
  void write(const char*) override {}
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  // The first byte says whether the statement is Unicode (UTF-8); the rest
  // is the text up to its first NUL, as callers pass it.
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  text = text.c_str();
  ZrOqlErrorMgr errors;
  ZrOqlTree tree(nullptr, nullptr, &errors);
  tree.SetUnicode((data[0] & 1) != 0, 0, 0);
  for (int round = 0; round < 2; ++round) {
    tree.Reset();
    errors.Clear();
    int answer = ZrOqlParseStatement(tree, text.c_str());
    if (answer < 0 || answer > 2) std::abort();
    if (answer != 0 && errors.Count() == 0) std::abort();
    if (answer == 0 && tree.Root() == nullptr) std::abort();
    NullSink sink;
    ZrOqlConsole console(&sink);
    console << tree << errors;
  }
  return 0;
}
