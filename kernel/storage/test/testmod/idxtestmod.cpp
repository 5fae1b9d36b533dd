// An index service module for the tests of service loading, built by the
// suite: its service is the built-in one in mode "stub" except that it
// gives a key-layout status with the maximum key length 40. Variants, chosen
// at build time: without the "UngetService" entry, and one whose
// "GetService" gives no service.
#include "zridxstub.h"

namespace {

int made = 0;
int released = 0;

class TestService : public ZrStubIndexService {
 public:
  TestService() : ZrStubIndexService(ZR_STUB_MODE_STUB) {}
  int GetStatus(const ZrIndexSpec*, unsigned short kind, ZrIndexStatus*& status,
                ZrIndexStatusRequest*) const override {
    status = nullptr;
    if (kind != ZR_INDEX_STATUS_KEY_LAYOUT) return -5114;
    auto* layout = new ZrIndexKeyStatus(kind);
    layout->maxKeyLength = 40;
    status = layout;
    return 0;
  }
};

}  // namespace

extern "C" {

int ZrCheckDll(int) { return 0; }

ZrIndexService* GetService(int) {
#ifdef ZR_TEST_NO_SERVICE
  return nullptr;
#else
  ++made;
  return new TestService;
#endif
}

#ifndef ZR_TEST_NO_UNGET
void UngetService(ZrIndexService* service) {
  ++released;
  delete service;
}
#endif

int TestServicesMade() { return made; }
int TestServicesReleased() { return released; }
}
