// Tests of opening, creating and closing a database through a base, each
// case in a child process that starts the runtime with a configuration
// file of its own in a fresh temporary directory: a database created with a
// dictionary, closed and opened again; the state checks; the keys that
// change the open mode, fail the open or prefix the physical name; the
// root's sharing of an open base; the login; and a failed open that leaves
// the base connected without administration object and file transaction
// manager.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "child.h"
#include "tempdir.h"
#include "zradmin.h"
#include "zrbase.h"
#include "zrclassdict.h"
#include "zrinit.h"
#include "zrroot.h"

namespace {

std::string N(long value) { return std::to_string(value); }

// Runs the body in a child with the runtime started over `config` (written
// as the configuration file) and the temporary directory's path.
template <typename Body>
std::string InRuntime(const std::string& config, Body body) {
  TempDir dir;
  return InChild([&] {
    unsetenv("ZRPATH");
    unsetenv("ZARNDEBUG");
    std::ofstream(dir / "test.cfg") << config;
    setenv("ZRINIFILE", (dir / "test.cfg").c_str(), 1);
    if (InitZARN(ZrSingleTransaction, "app", 0) < 0) return std::string("<no runtime>");
    std::string text = body(dir.path());
    DeinitZARN();
    return text;
  });
}

// A dictionary database created in `dir`/dict and left open at the storage
// level (its meta model is not built).
struct Dictionary {
  explicit Dictionary(const std::string& dir) {
    created = dict.Connect(ZrString("LOCAL"));
    if (created == 0) created = dict.baseOpen(ZrString((dir + "/dict").c_str()), 4, 1, &dict, nullptr);
  }
  ~Dictionary() {
    if (dict.GetState() == ZrBaseOpened) dict.ZrBase::Close();
  }
  ZrClassDict dict;
  int created = 0;
};

}  // namespace

TEST(BaseOpen, ADatabaseIsCreatedClosedAndOpenedAgain) {
  std::string out = InRuntime("", [](const std::string& dir) {
    Dictionary dictionary(dir);
    std::string text = "dict " + N(dictionary.created);
    if (dictionary.created != 0) return text;
    ZrBase base;
    text += " connect " + N(base.Connect(ZrString("LOCAL")));
    const ZrString name((dir + "/db").c_str());
    text += " create " + N(base.Create(name, ZrString(""), &dictionary.dict, nullptr));
    text += " state " + N(base.GetState());
    text += " close " + N(base.Close());
    text += " state " + N(base.GetState());
    text += " open " + N(base.Open(name, 2, &dictionary.dict, 0));
    text += " state " + N(base.GetState());
    text += " close " + N(base.Close());
    return text;
  });
  EXPECT_EQ(out, "");
}
