// Member-name resolution over any text: a dotted name (from an index
// definition, an access pattern or a query) must resolve or be refused with
// a negative code (-2002, -2105 or the error of a type lookup), the path
// must have a start class and hold members only, and a resolved path must
// be the same as itself (the schema of the member-path tests).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pathschema.h"
#include "zrmemberpath.h"

namespace {

using pathschema::Schema;

Schema& TheSchema() {
  static Schema* schema = new Schema;
  return *schema;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  // The first byte: bit 0 follows containers; the rest is the name up to
  // its first NUL.
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  text = text.c_str();
  Schema& schema = TheSchema();
  ZrMemberPath path;
  int result = schema.cls->ResolveMember(ZrString(text.c_str()), path, data[0] & 1, nullptr);
  if (result > 0) abort();
  // Only an empty name leaves the path untouched.
  if (path.GetStartClass() == nullptr && (result != -2002 || !text.empty())) abort();
  for (unsigned long i = 0; i < path.GetNumElements(); ++i) {
    ZrString name;
    if (path.GetElement(i) == nullptr || path.GetElementName(i, name) != 0) abort();
  }
  if (result == 0 && path.GetNumElements() > 0 && path.IsSameAs(ZrString(text.c_str()), path.GetStartClass()) != 1 &&
      path.GetStartClass() == schema.cls && (data[0] & 1) == 0)
    abort();
  return 0;
}
