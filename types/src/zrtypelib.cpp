// The module entries of zr95types with its own self-description texts, the
// context hook that makes and deletes the default type manager, and the time
// in milliseconds read from the platform door's wall clock.
#include "zrtypelib.h"

#include <new>

#include "zrint64.h"
#include "zrlngcxt.h"
#include "zrmoduleentry.h"
#include "zrport.h"
#include "zrtypemgr.h"
#include "zrtypetable.h"

ZR_MODULE_ENTRIES_STAMPED("zr95types", "Korvex Typemanager", GetZrTypeMgrInfo,
                          "Jun 28 2005 01:08:21", "Jun 28 2005")

namespace {

const uint32_t kDefaultVersion = 5;

}  // namespace

extern "C" void ___ZrTypemgrContext(int attach) {
  ___ZrI18NContext(attach);
  if (attach != 0) {
    SetDefaultTypeMgr(new (std::nothrow) ZrTypeMgr(kDefaultVersion));
    return;
  }
  delete DefaultTypeMgr(nullptr);
  SetDefaultTypeMgr(nullptr);
}

int GetSystemTimeInMSSinceTheEpoch(ZrInt64& t) {
  std::time_t seconds = 0;
  uint16_t milliseconds = 0;
  zrport::NowPrecise(seconds, milliseconds);
  t = ZrInt64(0);
  t = ZrInt64(static_cast<long>(seconds));
  t = t * ZrInt64(1000);
  t = t + ZrInt64(static_cast<int>(milliseconds));
  return 0;
}

extern "C" int DllMain(const void*, unsigned long, void*) { return 1; }
