// libFuzzer target of the replies that the client reads for its database
// requests beyond the shared administration bodies: the AdminInit reply of
// the remote administration object and the Register Transaction reply of
// the connection (with and without a model asking for the stamps), and the
// GetLockFileInfo reply (names block, applications and protocol entries),
// the DatabaseFileInfo reply's file information, and the object state
// reports of a GetObjectInfo reply (selector bit 7, with bits 4 and 5:
// object information, lock list, watch list). The input is the body
// followed by a selector byte and the partner's 16-bit version.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzzjob.h"
#include "zrcommjob.h"
#include "zrcommtransmgr.h"
#include "zradminrequests.h"
#include "zrdbrequests.h"
#include "zrfileinfo.h"
#include "zrjobheader.h"
#include "zrlockfile.h"
#include "zrmemfile.h"
#include "zrobjstate.h"
#include "zrremoteadmin.h"
#include "zrtrares.h"
#include "zrtypemgr.h"
#include "zrzarncomjob.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BodyInput input;
  if (!ReadBodyInput(data, size, input)) return 0;
  const uint16_t version = input.version;
  const int selector = input.selector;
  const uint32_t length = input.length;
  FuzzPartner partner(version);
  ZrCommJob* job = ReceivedBody(data, length);
  auto* codec = new ZrZarnComJob(job, &FuzzTypeMgr(), &partner);
  if ((selector & 0x80) != 0) {
    ZrObjStateObjectInfo info;
    ZrObjStateLockList locks;
    ZrObjStateWatchList watches;
    ZrObjectState* states[] = {&info, &info, &locks, &watches};
    codec->GetDataOStat(*states[(selector >> 4) & 3]);
  } else if ((selector & 3) == 0) {
    ZrAdminInitReply reply;
    ZrGetAdminInitReply(codec, version, reply);
  } else if ((selector & 3) == 3 && (selector & 4) != 0) {
    ZrNamesBlock names;
    ZrLockFileInfo* info = nullptr;
    if (ZrGetNamesBlock(codec, version, names, true) == 0) ZrGetLockFileApps(codec, info);
    delete info;
  } else if ((selector & 3) == 3 && (selector & 8) != 0) {
    // DatabaseFileInfo: a root-block object of the revision in bits 4 to
    // 6, then a plain one.
    ZrFileInfoRootBlock data((selector >> 4) & 7);
    ZrFileInfo index((selector >> 4) & 7);
    if (ZrGetFileInfo(codec, version, data) == 0) ZrGetFileInfo(codec, version, index);
  } else {
    const uint32_t model = (selector & 3) == 1 ? 0 : ZR_MODEL_START_STAMP | ZR_MODEL_TIME_STAMP;
    ZrRegisterReply reply;
    ZrGetRegisterReply(codec, version, model, (selector & 3) != 1, reply);
  }
  if (job->length > length) std::abort();
  delete codec;  // the job with it
  return 0;
}
