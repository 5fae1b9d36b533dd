// The module's own door on a real database: the update of a replica
// database that a release too old for an update made, which is converted
// first and then updated.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "child.h"
#include "tempdir.h"
#include "zradminl.h"
#include "zrbase.h"
#include "zrclassdict.h"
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
