// libFuzzer target of the reply of ListReplica as an administration client
// reads it: the body holds a count and the replicas' records of 12 typed
// fields. The client's list holds only whole records read, never more than
// the body could carry, and a failed read leaves no partial record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzzjob.h"
#include "zrrepldesc.h"
#include "zrreplmgrops.h"
#include "zrtypemgr.h"
#include "zrzarncomjob.h"

namespace {

ZrTypeMgr& typeMgr() {
  static ZrTypeMgr manager(5);
  return manager;
}

class Partner : public ZrCommPartner {
 public:
  uint16_t ServerVersion() override { return 0xFFFF; }
  ZrBase* GetBase() override { return nullptr; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Partner partner;
  ZrCommJob* job = ReceivedBody(data, static_cast<uint32_t>(size));
  auto* codec = new ZrZarnComJob(job, &typeMgr(), &partner);
  ZrListReplicaOperation operation;
  operation.StreamR(*codec, 0);
  // A record takes at least the bytes of its seven numbers.
  if (operation.GetList() != nullptr && operation.GetList()->GetNum() * 28 > size) std::abort();
  delete codec;  // the job with it
  return 0;
}
