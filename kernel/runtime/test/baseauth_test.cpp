// Tests of authorization, encryption descriptions, the secure channel and
// the workspace calls of a base, each case in a child process with the
// runtime started: one description per slot, refused twice, for a
// dictionary and for parameters that name one twice; the secure channel of
// a local base; the checks before authorization is switched on and the
// answer whether it is on; the administrator's login name the configuration
// gives.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "runtimechild.h"
#include "tempdir.h"
#include "zradmin.h"
#include "zradminname.h"
#include "zrbase.h"
#include "zrbaseimpl.h"
#include "zrclassdict.h"
#include "zrconfig.h"
#include "zrencdesc.h"
#include "zrinit.h"
#include "zrparset.h"

namespace {

std::string N(long value) { return std::to_string(value); }

struct OpenDatabase {
  explicit OpenDatabase(const std::string& dir) {
    result = dict.Connect(ZrString("LOCAL"));
    if (result == 0) result = dict.baseOpen(ZrString((dir + "/dict").c_str()), 4, 1, &dict, nullptr);
    if (result == 0) result = base.Connect(ZrString("LOCAL"));
    const ZrString name((dir + "/db").c_str());
    if (result == 0) result = base.Create(name, ZrString(""), &dict, nullptr);
    // A database opened (not created) has its default transaction.
    if (result == 0) result = base.Close();
    if (result == 0) result = base.Open(name, 2, &dict, 0);
  }
  ~OpenDatabase() {
    if (base.GetState() == ZrBaseOpened) base.Close();
    if (dict.GetState() == ZrBaseOpened) dict.ZrBase::Close();
  }
  ZrClassDict dict;
  ZrBase base;
  int result = 0;
};

}  // namespace

TEST(BaseEncryption, OneDescriptionPerSlotAndTheRefusals) {
  std::string out = InRuntime([](const std::string&) {
    ZrBase base;
    const char key[] = "0123456789abcdef";
    const ZrString module("cipher"), type("aes");
    std::string text = "add " + N(base.AddEncryptionDesc(module, type, key, 16, nullptr));
    text += " again " + N(base.AddEncryptionDesc(module, type, key, 16, nullptr));
    ZrEncryptionDesc* held = base.GetBaseImpl()->GetEncryptionDesc();
    text += " held " + std::string(held != nullptr && held->GetModule() == module ? "cipher" : "none");
    text += " recoding " + N(base.AddRecodingDesc(module, type, key, 16, nullptr));
    text += " again " + N(base.AddRecodingDesc(module, type, key, 16, nullptr));
    base.ClearEncryptionDesc();
    text += " cleared " + N(base.GetBaseImpl()->GetEncryptionDesc() == nullptr);
    text += " add " + N(base.AddEncryptionDesc(module, type, key, 16, nullptr));
    base.ClearRecodingDesc();
    ZrParameterSet twice(2);
    twice.Append(ZrString("mode"), ZrString("cbc"), 1);
    twice.Append(ZrString("mode"), ZrString("ecb"), 1);
    text += " duplicates " + N(base.AddRecodingDesc(module, type, key, 16, &twice));
    text += " slot " + N(base.GetBaseImpl()->GetRecodingDesc() == nullptr);
    ZrClassDict dictionary;
    text += " dictionary " + N(dictionary.AddEncryptionDesc(module, type, key, 16, nullptr)) + " " +
            N(dictionary.AddRecodingDesc(module, type, key, 16, nullptr));
    return text;
  });
  EXPECT_EQ(out, "add 0 again -2632 held cipher recoding 0 again -2632 cleared 1 add 0 duplicates -2634 slot 1"
                 " dictionary -2646 -2646");
}

TEST(BaseSecureChannel, ALocalBaseStartsAndEndsNothing) {
  std::string out = InRuntime([](const std::string&) {
    ZrBase base;
    const ZrString module("cipher"), type("tls");
    std::string text = "unconnected " + N(base.StartSecureCommunication(module, type, nullptr)) + " " +
                       N(base.EndSecureCommunication());
    text += " connect " + N(base.Connect(ZrString("LOCAL")));
    text += " start " + N(base.StartSecureCommunication(module, type, nullptr));
    text += " end " + N(base.EndSecureCommunication());
    text += " handle " + N(base.HandleCommEncryption(nullptr));
    return text;
  });
  EXPECT_EQ(out, "unconnected -2010 -2010 connect 0 start 0 end 0 handle 0");
}

TEST(BaseAuthorization, TheChecksBeforeSwitchingOnAndTheAnswerWhetherItIsOn) {
  std::string out = InRuntime([](const std::string& dir) {
    ZrBase closed;
    std::string text = "closed " + N(closed.EnableAuthorization(ZrString("pw"), 1, 1, 1)) + " " +
                       N(closed.AuthorizationEnabled()) + " " + N(closed.CreateWorkspace(ZrString("w"), 0, nullptr)) +
                       " " + N(closed.DiscardWorkspace(ZrString("w")));
    closed.SetRunningMode(0x40);
    text += " mode " + N(closed.AuthorizationEnabled());
    OpenDatabase db(dir);
    text += " | open " + N(db.result);
    // The test dictionary holds no description of the user classes: the
    // extent of individuals cannot be had, and the code says why.
    text += " enabled " + N(db.base.AuthorizationEnabled());
    text += " empty " + N(db.base.EnableAuthorization(ZrString(""), 1, 1, 1));
    db.base.SetRunningMode(0x1000);
    text += " mode " + N(db.base.AuthorizationEnabled());
    db.base.ResetRunningMode(0x1000);
    ZrAdmin* admin = db.base.GetAdmin();
    admin->SetFlags(static_cast<uint16_t>(admin->GetFlags() | ZR_ADMIN_AUTHORIZATION));
    text += " on " + N(db.base.EnableAuthorization(ZrString("pw"), 1, 1, 1));
    admin->SetFlags(static_cast<uint16_t>(admin->GetFlags() & ~ZR_ADMIN_AUTHORIZATION));
    // Past the checks the objects need their class descriptions, which the
    // test dictionary does not hold.
    text += " real " + N(db.base.EnableAuthorization(ZrString("pw"), 1, 1, 1));
    return text;
  });
  EXPECT_EQ(out, "closed -2008 -2008 -2008 -2008 mode 0 | open 0 enabled -2090 empty -2306 mode 0 on -2305 real -2003");
}

// The administrator's login name as the configuration gives it, up to the
// 1024 characters a configured text holds; "KELVOSU" when unset or empty.
// Each case runs in a child, so that a name overrunning the reader's buffer
// shows as a killed child rather than ending the test program.
TEST(BaseAuthorization, TheAdministratorsNameFromTheConfiguration) {
  const struct {
    const char* label;
    bool set;
    std::string value;
    std::string expected;
  } cases[] = {
      {"unset", false, "", "KELVOSU"},
      {"empty", true, "", "KELVOSU"},
      {"short", true, "root", "root"},
      {"600", true, std::string(600, 'a'), std::string(600, 'a')},
      {"1024", true, std::string(1024, 'b'), std::string(1024, 'b')},
      {"1100", true, std::string(1100, 'c'), std::string(1024, 'c')},
  };
  for (const auto& c : cases) {
    std::string name = InChild([&] {
      ZrConfig config;
      if (c.set) config.Set(ZrString("administratorName"), ZrString(c.value.c_str()), nullptr);
      DefaultConfig(&config);
      std::string text = ZrAdministratorName();
      DefaultConfig(nullptr);
      return text;
    });
    EXPECT_EQ(name, c.expected) << c.label;
  }
}
