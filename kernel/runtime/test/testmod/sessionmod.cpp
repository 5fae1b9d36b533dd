// A module for the session tests, built under the names of the
// communication, gateway, encryption and identifier-server modules: every
// entry those look up, each making the recording objects of
// sessionmodules.h. The module's name is compiled in and answered by
// TestModuleName.
#include "sessionmodules.h"

#ifndef ZR_TEST_MODULE_NAME
#define ZR_TEST_MODULE_NAME "unnamed"
#endif

extern "C" {

static int factories = 0;

int ZrCheckDll(int) { return 0; }

const char* TestModuleName() { return ZR_TEST_MODULE_NAME; }
int TestFactories() { return factories; }

ZrConnectionFactory* GetClientCommFactory(const ZrString& protocol) {
  ++factories;
  return new RecordingFactory(protocol);
}

ZrConnectionFactory* GetGatewayClientFactory(const ZrString& protocol) {
  ++factories;
  return new RecordingFactory(protocol);
}

ZrEncryption* EncryptionFactory(const ZrString& type, const ZrParameterSet*, int& err) {
  std::string kind = TextOf(type);
  if (kind == "KEYED-XOR") {
    err = 0;
    return new KeyedCipher;
  }
  if (kind != "" && kind != "XOR" && kind != "COPY") {
    err = -2999;
    return nullptr;
  }
  err = 0;
  return new TestCipher(kind != "COPY", ZR_TEST_MODULE_NAME);
}

ZrEncryptionDescManager* EncryptionDescManagerFactory(const ZrString& type, const ZrString&, const ZrString&,
                                                      const ZrParameterSet* parameters, int& err) {
  std::string kind = TextOf(type);
  if (kind != "" && kind != "FILE-ENCRYPTION-DESC-MANAGER") {
    err = -2999;
    return nullptr;
  }
  err = 0;
  const ZrString* with = nullptr;
  return new TestDescManager(parameters != nullptr &&
                             const_cast<ZrParameterSet*>(parameters)->Find(ZrString("withParameters"), with) == 0);
}

// The parameter sets the library's description managers gave out and no
// one has deleted yet.
int TestParametersAlive() { return CountedParameters::Alive(); }

ZrServerSecurity* ServerSecurityFactory(const ZrString&, const ZrParameterSet*, int& err) {
  err = 0;
  return new TestServerSecurity;
}

ZrClientSecurity* ClientSecurityFactory(const ZrString&, const ZrParameterSet*, int& err) {
  err = 0;
  return new TestClientSecurity;
}

ZrIdServerSessionInterface* IdServerSessionFactory(const ZrString& address, const ZrParameterSet*, int& err) {
  err = 0;
  return new TestIdSession(address);
}

ZrIdServerAdminInterface* IdServerAdminFactory(const ZrString& address, const ZrParameterSet*, ZrString& name,
                                               int& err) {
  err = 0;
  // A fresh administration names the registry; one that knows an address
  // (a rename) takes the new one.
  name = TextOf(name).empty() ? ZrString("test registry") : address;
  return new TestIdAdmin(address);
}
}
