// The module's own door on a real database: the update of a replica
// database that a release too old for an update made, which is converted
// first and then updated; and the cipher of an encryption description from
// the encryption module, keyed with the description's key.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "child.h"
#include "tempdir.h"
#include "zradminl.h"
#include "zrbase.h"
#include "zrclassdict.h"
#include "zrencbuffer.h"
#include "zrencdesc.h"
#include "zrinit.h"
#include "zrreplport.h"
#include "zrrootblk.h"

namespace {

std::string N(long value) { return std::to_string(value); }

}  // namespace

TEST(ReplicaPortUpdate, ADatabaseOfAnOlderReleaseIsConvertedAndThenUpdated) {
  TempDir dir;
  const std::string out = InChild([&] {
    unsetenv("ZRPATH");
    unsetenv("ZARNDEBUG");
    std::ofstream(dir / "test.cfg") << "";
    setenv("ZRINIFILE", (dir / "test.cfg").c_str(), 1);
    if (InitZARN(ZrNoTransactionBehavior, "app", 0) < 0) return std::string("<no runtime>");
    ZrClassDict dict;
    ZrBase base;
    const ZrString name((dir / "db").c_str());
    int r = dict.Connect(ZrString("LOCAL"));
    if (r == 0) r = dict.baseOpen(ZrString((dir / "dict").c_str()), 4, 1, &dict, nullptr);
    if (r == 0) r = base.Connect(ZrString("LOCAL"));
    if (r == 0) r = base.Create(name, ZrString(""), &dict, nullptr);
    std::string text = "made " + N(r);
    // The root block of a release before the oldest format that opens.
    ZrLocalAdmin* admin = r == 0 ? dynamic_cast<ZrLocalAdmin*>(base.GetAdmin()) : nullptr;
    ZrRootBlock* root = admin != nullptr ? admin->GetRootBlock() : nullptr;
    if (root != nullptr) {
      root->SetFormat(1200, 1200);
      text += " older " + N(root->Flush());
    }
    text += " close " + N(base.Close());
    base.Disconnect();
    ZrBase probe;
    probe.Connect(ZrString("LOCAL"));
    text += " update " + N(probe.Update(name, 0, nullptr));
    probe.Disconnect();
    // Behaviour 3's preliminary result, a session of the port's own.
    text += " port " + N(ReplicaPort().UpdateDatabase(name, nullptr, -2038, 0));
    text += " again " + N(ReplicaPort().UpdateDatabase(name, nullptr, -2038, 0));
    dict.ZrBase::Close();
    DeinitZARN();
    return text;
  });
  EXPECT_EQ(out, "made 0 older 0 close 0 update -2038 port 0 again 0");
}

#ifdef ZR_CIPHER_MODULE_DIR
// The XOR cipher of the encryption module repeats its key over the bytes;
// a kind the module does not know and an empty key give no cipher.
TEST(ReplicaPortEncryption, ADescriptionGivesTheModulesCipherWithItsKey) {
  TempDir dir;
  const std::string out = InChild([&] {
    unsetenv("ZRPATH");
    unsetenv("ZARNDEBUG");
    std::ofstream(dir / "test.cfg") << "defaultModulePath = " ZR_CIPHER_MODULE_DIR "\n";
    setenv("ZRINIFILE", (dir / "test.cfg").c_str(), 1);
    if (InitZARN(ZrNoTransactionBehavior, "app", 0) < 0) return std::string("<no runtime>");
    struct Case {
      const char* kind;
      const char* key;
    };
    std::string text;
    for (const Case& c : {Case{"XOR", "\x01\x02"}, Case{"DES", "\x01\x02"}, Case{"XOR", ""}}) {
      const ZrEncryptionDesc description(ZrString(""), ZrString(c.kind), c.key,
                                         static_cast<uint32_t>(std::strlen(c.key)), nullptr);
      ZrEncryption* cipher = nullptr;
      text += std::string(c.kind) + " " + N(ReplicaPort().CreateEncryption(description, cipher));
      if (cipher == nullptr) {
        text += " none; ";
        continue;
      }
      unsigned char bytes[] = {0x10, 0x10, 0x10};
      ZrEncryptionBuffer input(bytes, sizeof bytes, 0, ZrRawBufferBorrow);
      ZrEncryptionBuffer* output = &input;
      text += " " + N(cipher->Encrypt(&input, output, 0));
      const auto* made = static_cast<const unsigned char*>(output->GetBuf());
      for (size_t i = 0; i < sizeof bytes; ++i) text += " " + N(made[i]);
      if (output != &input) cipher->Release(output);
      cipher->Release(nullptr);
      text += "; ";
    }
    DeinitZARN();
    return text;
  });
  EXPECT_EQ(out, "XOR 0 0 17 18 17; DES -2999 none; XOR -2633 none; ");
}
#endif
