// The stored member lists of the dictionary's own classes, as the kernel's
// static descriptions give them.
#include "zrmetastatic.h"

#include "zrdictcodes.h"
#include "zrobject.h"
#include "zrparset.h"
#include "zrstaticdescs.h"

namespace {

void Fill(const ZrStaticClassDesc* desc, const ZrStaticMember* const*& members, uint32_t& count) {
  members = desc->members;
  count = desc->memberCount;
}

}  // namespace

// An exact match on number and version wins at once. Failing that, a description with the same
// number but another version still answers, so asking for an unlisted version of a known class is
// no error. ERR_ZR_NO_CLASS always comes with cleared outputs.
int ZrMetaStoredMembers(const ZrClassId& cls, const ZrStaticMember* const*& members, uint32_t& count) {
  const ZrStaticClassDesc* byNumber = nullptr;
  for (const ZrStaticClassDesc* const* at = ZrKernelStaticDescs(); *at != nullptr; ++at) {
    const ZrClassId& id = (*at)->classIdentifier->GetLocalClassId();
    if (id.number != cls.number) continue;
    if (id.version == cls.version) {
      Fill(*at, members, count);
      return 0;
    }
    if (byNumber == nullptr) byNumber = *at;
  }
  // The parameter set's description is checked apart from the table and, on an equal number,
  // replaces a fallback found there.
  const ZrStaticClassDesc* parameters = ZrParameterSetStaticDesc();
  if (parameters->classIdentifier->GetLocalClassId().number == cls.number) byNumber = parameters;
  if (byNumber != nullptr) {
    Fill(byNumber, members, count);
    return 0;
  }
  members = nullptr;
  count = 0;
  return ERR_ZR_NO_CLASS;
}
