// The library's load-time state and its entry points: the fixed texts, the
// nine shell-operation registrations at the head of the kernel's list and
// their forwarding, the version check, the self-description, and the
// counted start of the transport.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "communication.h"
#include "servtest.h"
#include "zrauth.h"
#include "zrloadstate.h"
#include "zrrelease.h"
#include "zrmodule.h"
#include "zrshopreg.h"

extern "C" int ZrCheckDll(int flags);
extern "C" const char* ZrDescribeDll(unsigned long* major, unsigned long* minor, unsigned long* interfaceLevel,
                                     unsigned long* build, unsigned long* hotfix, const char** module,
                                     const char** buildTime, const char** buildLabel, int* toolchainVersion,
                                     const char** toolchainName, const char** extraText);
extern "C" void GETZRCOMMINFO(const char** toolchainName, int* toolchainVersion, const char** description,
                              const char** buildDate, const char** module);
extern "C" int ZrInitDll(int flag, int);
extern "C" int ___ZrZrcommContext(int flag);

namespace {

int served = 0;
int Serve(unsigned long code, ZrServerAdminShell*, ZrDatabaseShell*, ZrJobAdapter&, ZrJobAdapter&,
          ZrShellOperation**) {
  served = static_cast<int>(code & 0xFF);
  return 77;
}

}  // namespace

TEST(LoadState, TextsAndTheNineRegistrationsInTheirOrder) {
  EXPECT_STREQ(ZrOdmgAliasKind().StrGet(), "ODMG30");
  EXPECT_STREQ(ZrServersText().StrGet(), "servers");
  EXPECT_STREQ(ZrDebugText().StrGet(), "debug");
  EXPECT_STREQ(ZrVerboseModeText().StrGet(), "verboseMode");
  // The native-authentication blob's field description: "AuthBlob version"
  // first, "TokenBuffer" behind the 68-byte header last, then the entry
  // without a name that ends it.
  EXPECT_STREQ(ZrAuthBlob::kFields[0].name, "AuthBlob version");
  EXPECT_STREQ(ZrAuthBlob::kFields[17].name, "TokenBuffer");
  EXPECT_EQ(ZrAuthBlob::kFields[17].offset, 68);
  EXPECT_EQ(ZrAuthBlob::kFields[18].name, nullptr);
  EXPECT_EQ(ZrAuthBlob::Find("TokenBuffer"), &ZrAuthBlob::kFields[17]);
  // Linked at the head one after the other: the list begins with the last
  // one made.
  const unsigned long expected[] = {0x80000039, 0x80000038, 0x80000033, 0x88000032, 0x80000031,
                                    0x80000030, 0x8000002F, 0x82000002, 0x88000002};
  ZrShellOperationReg* node = ZrShellOperations();
  for (unsigned long code : expected) {
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->GetOperationCode(), code);
    node = node->GetNext();
  }
}

TEST(LoadState, RegistrationsForwardToTheInstalledCallback) {
  alignas(16) char adapter[256] = {};
  ZrJobAdapter& request = *reinterpret_cast<ZrJobAdapter*>(adapter);
  for (ZrShellOperationReg* node = ZrShellOperations(); node != nullptr; node = node->GetNext()) {
    if (node->GetOperationCode() != 0x80000031) continue;
    // The library installs the server's own operation at its load; the test
    // takes it out for its own and puts it back at the end.
    const ZrShellOperationCallback installed = ZrGetRemoteShellOperation(0x80000031);
    EXPECT_NE(installed, nullptr);
    EXPECT_EQ(ZrSetRemoteShellOperation(0x80000031, nullptr), 0);
    EXPECT_EQ(node->GetCallback()(0x80000031, nullptr, nullptr, request, request, nullptr), -2999);
    EXPECT_EQ(ZrSetRemoteShellOperation(0x80000031, &Serve), 0);
    EXPECT_EQ(ZrGetRemoteShellOperation(0x80000031), &Serve);
    EXPECT_EQ(node->GetCallback()(0x80000031, nullptr, nullptr, request, request, nullptr), 77);
    EXPECT_EQ(served, 0x31);
    EXPECT_EQ(ZrSetRemoteShellOperation(0x80000031, nullptr), 0);
    EXPECT_EQ(node->GetCallback()(0x80000031, nullptr, nullptr, request, request, nullptr), -2999);
    EXPECT_EQ(ZrSetRemoteShellOperation(0x80000031, installed), 0);
    break;
  }
  EXPECT_EQ(ZrSetRemoteShellOperation(0x80000040, &Serve), -2031);
  EXPECT_EQ(ZrGetRemoteShellOperation(0x80000040), nullptr);
}

TEST(LoadState, AMainServerRegistersTheNineCodes) {
  std::string out = WithServer("enableNativeAuth = 0\n", [](ZrMainServer& server, const TempDir&) {
    std::string text;
    for (unsigned long code : ZrRemoteShellOperationCodes)
      text += server.Operations().GetOperation(static_cast<uint32_t>(code)) != nullptr ? "1" : "0";
    return text;
  });
  EXPECT_EQ(out, "111111111");
}

TEST(ModuleEntries, CheckDescribeAndInformation) {
  // Flags 3 compare major, minor and the interface level.
  EXPECT_EQ(ZrCheckDll(0), CheckZrVersionNumber(9, 5, 23, 262, 0, 3));
  EXPECT_EQ(ZrCheckDll(0), 0);
  unsigned long major = 0, minor = 0, level = 0, build = 0, hotfix = 1;
  const char *module = nullptr, *time = nullptr, *label = nullptr, *tool = nullptr, *extra = nullptr;
  int toolVersion = 0;
  const char* description =
      ZrDescribeDll(&major, &minor, &level, &build, &hotfix, &module, &time, &label, &toolVersion, &tool, &extra);
  EXPECT_STREQ(description, "Korvex Communication Layer");
  EXPECT_EQ(major, 9u);
  EXPECT_EQ(minor, 5u);
  EXPECT_EQ(level, 23u);
  EXPECT_EQ(build, 262u);
  EXPECT_EQ(hotfix, 0u);
  EXPECT_STREQ(module, "zr95remote");
  EXPECT_STREQ(label, "unknown");
  EXPECT_STREQ(extra, "");
  // Only the arguments given are filled.
  const char* text = nullptr;
  GETZRCOMMINFO(nullptr, nullptr, &text, nullptr, nullptr);
  EXPECT_STREQ(text, "Korvex Communication Layer 9.5.23.262.0 ");
  const char* date = nullptr;
  const char* name = nullptr;
  GETZRCOMMINFO(nullptr, nullptr, nullptr, &date, &name);
  EXPECT_NE(date, nullptr);
  EXPECT_STREQ(name, "zr95remote");
  EXPECT_EQ(___ZrZrcommContext(1), 0);
}

TEST(ModuleEntries, InitEntriesCountTheTransport) {
  std::string out = InChild([] {
    std::string text;
    EXPECT_EQ(ZrInitDll(1, 0), 0);
    EXPECT_EQ(ZrInitDll(1, 0), 0);
    EXPECT_EQ(ZrInitDll(0, 0), 0);
    text += Communication::InitCount() > 0 ? "running" : "stopped";
    EXPECT_EQ(ZrInitFunc(0), 0);
    text += Communication::InitCount() > 0 ? ",running" : ",stopped";
    return text;
  });
  EXPECT_EQ(out, "running,stopped");
}
