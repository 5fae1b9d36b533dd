// A real local database backed up by the backup agent of this module and
// restored through its base into a copy taken before the changes: the copy
// ends up with the same group and user as the original. Each case runs in a child
// process that starts the runtime with this module on its module path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "child.h"
#include "tempdir.h"
#include "zrallset.h"
#include "zrbase.h"
#include "zrclassdict.h"
#include "zrinit.h"
#include "zrmgr.h"
#include "zrobjreg.h"
#include "zrrepldesc.h"
#include "zrsysclass.h"
#include "zrsysclassids.h"
#include "zruser.h"

namespace {

std::string N(long value) { return std::to_string(value); }
std::string Text(const ZrString& s) { return s.StrGet() != nullptr ? std::string(s.StrGet()) : std::string(); }

template <typename Body>
std::string InBackupRuntime(Body body) {
  TempDir dir;
  return InChild([&] {
    unsetenv("ZRPATH");
    unsetenv("ZARNDEBUG");
    std::ofstream(dir / "test.cfg") << "defaultModulePath = " << ZR_INCBACK_MODULE_DIR << "\n";
    setenv("ZRINIFILE", (dir / "test.cfg").c_str(), 1);
    if (InitZARN(ZrNoTransactionBehavior, "app", 0) < 0) return std::string("<no runtime>");
    std::string text = body(dir.path());
    DeinitZARN();
    return text;
  });
}

class Extent : public ZrAllSet {
 public:
  Extent(ZrBase* base, unsigned short number) : ZrAllSet(base, nullptr), id_(0, number, nullptr) {}
  const ZrClassIdentifier& GetDescIdentifier() const override { return id_; }

 private:
  ZrClassIdentifier id_;
};

// "name:id" of every stored user of a class, in extent order, then the
// walk's end code.
std::string Users(ZrBase* base, unsigned short number) {
  std::string text;
  Extent extent(base, number);
  ZrObject* object = nullptr;
  int r = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr);
  for (; r == 0; r = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
    if (auto* user = dynamic_cast<ZrUser*>(object)) text += Text(user->GetLoginName()) + ":" + N(user->GetUserId()) + " ";
    extent.Unget(object, nullptr, nullptr);
  }
  return text + N(r);
}

// A group and one individual of it, as one change.
int StoreUser(ZrBase* base, const char* login) {
  ZrTransaction* transaction = nullptr;
  ZrString group((std::string(login) + "S").c_str()), name(login), password("pw"), real("");
  auto* staff = new ZrGroup(group, -2, real);
  auto* user = new ZrIndividual(name, -1, password, real);
  int result = staff->Assign(base, transaction);
  if (result >= 0) result = user->Assign(base, transaction);
  if (result >= 0) result = user->AddToGroup(staff);
  if (result >= 0) result = user->Store(FLAT, nullptr, nullptr);
  if (result >= 0) result = staff->Store(FLAT, nullptr, nullptr);
  user->Forget(nullptr, nullptr);
  staff->Forget(nullptr, nullptr);
  return result;
}

}  // namespace

TEST(BaseRestore, ACopyRestoredFromTheBackupHoldsTheOriginalsObjects) {
  std::string out = InBackupRuntime([](const std::string& dir) {
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
    const ZrString dictName((dir + "/dict").c_str()), name((dir + "/db").c_str()), copy((dir + "/copy").c_str());
    const ZrString backup((dir + "/backup").c_str());
    ZrClassDict dict;
    ZrBase base;
    int result = dict.Connect(ZrString("LOCAL"));
    if (result == 0) result = dict.Create(dictName, 4, 0, nullptr);
    if (result == 0) result = base.Connect(ZrString("LOCAL"));
    if (result == 0) result = base.Create(name, ZrString(""), &dict, nullptr);
    if (result == 0) result = base.Close();
    // The copy is the full backup the incremental one continues from.
    if (result == 0) result = base.Copy(name, copy, nullptr);
    if (result == 0) result = base.Open(name, 2, &dict, 0);
    std::string text = "setup " + N(result);
    if (result != 0) return text;
    text += " begin " + N(base.BeginIncrementalBackup(backup));
    text += " store " + N(StoreUser(&base, "ANNA"));
    const std::string original = Users(&base, ZR_CLASS_GROUP) + " " + Users(&base, ZR_CLASS_INDIVIDUAL);
    text += " end " + N(base.EndIncrementalBackup());
    text += " close " + N(base.Close());

    ZrRestoreDesc nameless(1);
    text += " | nameless " + N(base.RestoreBackup(copy, nameless, nullptr)) + " " +
            N(base.RestoreBackup(copy, ZrString(""), nullptr));
    text += " restore " + N(base.RestoreBackup(copy, backup, nullptr));
    text += " open " + N(base.Open(copy, 2, &dict, 0));
    const std::string restored = Users(&base, ZR_CLASS_GROUP) + " " + Users(&base, ZR_CLASS_INDIVIDUAL);
    text += " same " + N(restored == original) + " [" + restored + "]";
    base.Close();
    text += " | dictionary " + N(dict.ZrBase::RestoreBackup(dictName, backup, nullptr));
    dict.Close();
    return text;
  });
  EXPECT_EQ(out, "setup 0 begin 0 store 0 end 0 close 0 | nameless -2002 -2002 restore 0 open 0 same 1"
                 " [ANNAS:-2 -2005 ANNA:-1 -2005] | dictionary -2999");
}
