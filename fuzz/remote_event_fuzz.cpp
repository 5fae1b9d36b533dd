// libFuzzer target of the bodies that a communication reads from its
// partner beyond the typed codec: event jobs (0x6001 to 0x6008 and any other
// code, the broadcast's own body among them) handed to the client's
// exception object, and the registration request 0x2001 read by the
// server's registration service. The input is
// the body followed by a selector byte (the operation) and the partner's
// 16-bit version. The communication has no pipe, so answers are refused
// after the body has been read.
#include <cstddef>
#include <cstdint>

#include "fuzzjob.h"
#include "trfixture.h"
#include "zrcommjob.h"
#include "zrcommunication.h"
#include "zrcomregtable.h"
#include "zrevents.h"
#include "zrjobheader.h"
#include "zrmemfile.h"
#include "zrtypemgr.h"
#include "zrzarncomjob.h"

namespace {

class Comm : public ZrClientServerComm {
 public:
  Comm(ZrBase* base, uint16_t version) : ZrClientServerComm(&FuzzTypeMgr(), base), version_(version) {}
  int FindRegistration(uint32_t, ZrComReg*& service) override {
    service = nullptr;
    return -2516;
  }
  int GetRegistration(uint16_t, const ZrString&, uint32_t& number) override {
    number = 0;
    return -2516;
  }
  uint16_t ServerVersion() override { return version_; }
  uint16_t SecondVersion() override { return 0; }
  int ReservedOperation() override { return 0; }

 private:
  uint16_t version_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BodyInput input;
  if (!ReadBodyInput(data, size, input)) return 0;
  const uint16_t version = input.version;
  const uint8_t selector = input.selector;
  const uint32_t length = input.length;
  TestRoot root(ZrSingleTransaction);
  OpenBase base;
  Comm communication(&base, version);
  ZrCommJob* job = ReceivedBody(data, length);
  job->objRid = 1;
  auto* codec = new ZrZarnComJob(job, &FuzzTypeMgr(), &communication);
  ::job* request = codec;
  int answer = 0;
  if (selector < 0x80) {
    job->sc = static_cast<uint16_t>(0x6000 + (selector & 0xF));
    ZrClientExcept except(&base);
    except.Serve(nullptr, request, answer);
  } else {
    job->sc = 0x2001;
    ZrComRegTable registry(&base);
    registry.GetRegistrationService()->Serve(nullptr, request, answer);
  }
  delete static_cast<ZrZarnComJob*>(request);
  return 0;
}
