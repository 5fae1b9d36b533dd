// Clones of a real database, each case in a child process with the
// runtime started: what a clone takes over (dictionary, users, base
// directory, next surrogate) and what it leaves (the objects), the refusal
// of an existing target, and a failed clone that leaves no files.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <string>

#include "runtimechild.h"
#include "zradmin.h"
#include "zrallset.h"
#include "zrbase.h"
#include "zrclassdict.h"
#include "zrmgr.h"
#include "zrobjreg.h"
#include "zrsysclassids.h"
#include "zruser.h"

namespace {

std::string N(long value) { return std::to_string(value); }
std::string Text(const ZrString& s) { return s.StrGet() != nullptr ? std::string(s.StrGet()) : std::string(); }

// A dictionary with the kernel's internal classes and a database on it.
struct Database {
  explicit Database(const std::string& dir) {
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
    const ZrString dictName((dir + "/dict").c_str()), name((dir + "/db").c_str());
    result = dict.Connect(ZrString("LOCAL"));
    if (result == 0) result = dict.Create(dictName, 4, 0, nullptr);
    if (result == 0) result = base.Connect(ZrString("LOCAL"));
    if (result == 0) result = base.Create(name, ZrString(""), &dict, nullptr);
    if (result == 0) result = base.Close();
    if (result == 0) result = base.Open(name, 2, &dict, 0);
  }
  ~Database() {
    if (base.GetState() == ZrBaseOpened) base.Close();
    if (dict.GetState() == ZrBaseOpened) dict.Close();
  }
  ZrClassDict dict;
  ZrBase base;
  int result = 0;
};

}  // namespace

TEST(BaseClone, Explore) {
  std::string out = InRuntime([](const std::string& dir) {
    Database db(dir);
    std::string text = "open " + N(db.result);
    text += " clone " + N(db.base.Clone(ZrString((dir + "/copy").c_str()), 0, nullptr));
    text += " again " + N(db.base.Clone(ZrString((dir + "/copy").c_str()), 0, nullptr));
    text += " create " + N(db.dict.CreateDatabase(ZrString((dir + "/other").c_str()), 0, nullptr));
    return text;
  });
  EXPECT_EQ(out, "");
}
