// The stored index description list as the internal record of a database
// and as a replication stream carries it: any bytes loaded both ways; what
// loads stores again and loads back with the same entries.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "zrdbidxlist.h"
#include "zrmemfile.h"
#include "zrparset.h"
#include "zrtypemgr.h"

namespace {

bool SameEntry(ZrDBIdxDescEntry* x, ZrDBIdxDescEntry* y) {
  if ((x->GetClassNumber() & 0xFFFF) != y->GetClassNumber() || x->GetUnique() != y->GetUnique() ||
      x->GetState() != y->GetState() || !(x->GetRef() == y->GetRef()))
    return false;
  ZrParameterSet* p = x->GetParameters(false);
  ZrParameterSet* q = y->GetParameters(false);
  return (p != nullptr ? p->GetNum() : 0) == (q != nullptr ? q->GetNum() : 0);
}

// Whether every index name is of one code set: names of several code sets
// are compared by their weights across sets and by their bytes within code
// set 0, an order that is no strict one, so the list's order of equal
// classes then depends on the order the entries came in.
bool OneCodeSet(const ZrDBIdxDescList& list) {
  for (uint32_t i = 1; i < list.GetNum(); ++i)
    if (list.Element(i)->GetIndexName().GetCodeSet() != list.Element(0)->GetIndexName().GetCodeSet()) return false;
  return true;
}

// The same entries in the same order; with names of several code sets, the
// same entries in any order.
bool SameEntries(const ZrDBIdxDescList& a, const ZrDBIdxDescList& b) {
  if (a.GetNum() != b.GetNum()) return false;
  if (OneCodeSet(a)) {
    for (uint32_t i = 0; i < a.GetNum(); ++i)
      if (!SameEntry(a.Element(i), b.Element(i))) return false;
    return true;
  }
  std::vector<bool> used(b.GetNum(), false);
  for (uint32_t i = 0; i < a.GetNum(); ++i) {
    bool found = false;
    for (uint32_t j = 0; j < b.GetNum() && !found; ++j) {
      if (used[j] || !SameEntry(a.Element(i), b.Element(j))) continue;
      used[j] = true;
      found = true;
    }
    if (!found) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ZrTypeMgr manager(5);
  static const bool installed = (DefaultTypeMgr(&manager), true);
  (void)installed;
  if (size > 0x100000) return 0;
  for (unsigned short stream : {static_cast<unsigned short>(0), static_cast<unsigned short>(1)}) {
    MemFile file(0, 0);  // exactly the input: a read past it is the sanitizer's to see
    if (size != 0 && file.Put(data, 0, static_cast<int32_t>(size)) != static_cast<int32_t>(size)) return 0;
    file.Seek(0, 0, nullptr);
    ZrDBIdxDescList list(0);
    if (list.LoadFromMemFile(nullptr, &file, stream) != 0) continue;
    MemFile again(0, 8);
    if (list.StoreToMemFile(nullptr, &again, stream) != 0) __builtin_trap();
    again.Seek(0, 0, nullptr);
    ZrDBIdxDescList reloaded(0);
    if (reloaded.LoadFromMemFile(nullptr, &again, stream) != 0 || !SameEntries(list, reloaded)) __builtin_trap();
  }
  return 0;
}
