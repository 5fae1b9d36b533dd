// The class extent's answers until the object layer joins.
#include "zrallset.h"

#include "zrerrcodes.h"

ZrAllSet::ZrAllSet() : ZrObjectSet(ZrACCESS_POINTER, ZrSET_NONE, nullptr, 0, nullptr) {}
ZrAllSet::ZrAllSet(ZrBase* base, ZrTransaction* transaction)
    : ZrObjectSet(ZrACCESS_POINTER, ZrSET_NONE, base, 0, transaction) {}
ZrAllSet::~ZrAllSet() = default;

int ZrAllSet::Query(ZrBasicQuery*, ZrBasicContainer*, const ZrLockSpec*, const ZrWatchSpec*,
                    const ZrParameterSet*) {
  return ERR_ZR_NOT_IMPLEMENTED;
}
int ZrAllSet::SetFilter(ZrBasicQuery*, unsigned short, const ZrParameterSet*) {
  return ERR_ZR_NOT_IMPLEMENTED;
}
int ZrAllSet::UnsetFilter() { return SetFilter(nullptr, 0, nullptr); }
int ZrAllSet::FindKey(char, void*, unsigned long) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrAllSet::baseSearch(ZrObject** out, ZrSrchSpec*, unsigned short, short, const ZrLockSpec*,
                         const ZrWatchSpec*) {
  if (out != nullptr) *out = nullptr;
  return ERR_ZR_NOT_IMPLEMENTED;
}
