// What the two halves of the recovery file share: paths built and split
// without cutting, the trace lines of the family "recoveryFile", and the
// sizes in kilobytes and pages.
#ifndef RCYINTERNAL_H
#define RCYINTERNAL_H

#include <cstdint>

#include "rcyformat.h"
#include "zrevent.h"

namespace rcy {

const uint32_t kFamilyRecoveryFile = 0x1000A;
const uint32_t kKindError = 1;
const uint32_t kKindWarning = 2;
const uint32_t kKilobyte = 1024;
const uint32_t kPageKB = RCY_PAGE_SIZE / kKilobyte;

// Kilobytes rounded up to whole pages.
inline uint32_t RoundToPages(uint32_t kilobytes) { return (kilobytes + kPageKB - 1) / kPageKB * kPageKB; }

// `directory` joined with `name` into `out` (BKS_MAX_PATH bytes); false,
// with `out` empty, when it does not fit.
bool JoinPath(char* out, const char* directory, const char* name);
// The part of `path` before its last separator of either kind; "." when
// it has none.
void ParentOf(const char* path, char* out);
bool IsSeparator(char c);

// A trace line, sent only when a listener asked for the kind.
template <typename... Parts>
void TraceLine(uint32_t kind, const Parts&... parts) {
  ZrEventMessageDispatcher* dispatcher = ZrEventMessageDispatcher::GetDispatcher();
  if (dispatcher == nullptr || !dispatcher->TypeRequested(kind, kFamilyRecoveryFile)) return;
  ZrSimpleEvent event(0, kind, kFamilyRecoveryFile);
  (void)(event << ... << parts);
  event << endl;
  dispatcher->Dispatch(&event);
}

}  // namespace rcy

#endif
