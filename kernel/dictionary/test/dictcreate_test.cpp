// The creation of a real dictionary database, and of a master over an
// imported sub-dictionary, that fails part-way on a full disk: each
// reservation and write of the creation fails in turn. A failed creation
// leaves no file of the dictionary and no directory it made, so that the
// name can be created again at once; a creation refused because the
// dictionary is there leaves that dictionary alone.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>

#include "bksport.h"
#include "dictruntime.h"
#include "numberedmaster.h"
#include "zrclassdict.h"

namespace {

std::string N(long value) { return std::to_string(value); }

// The files and directories under `path`, relative to it, in name order.
std::string Listing(const std::string& path) {
  std::error_code failed;
  if (!std::filesystem::exists(path, failed)) return "(none)";
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path, failed))
    names.insert(std::filesystem::relative(entry.path(), path).string());
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : " ") + name;
  return text.empty() ? "(empty)" : text;
}

class DictionaryCreation : public DictionaryRuntime {
 protected:
  DictionaryCreation() : DictionaryRuntime(std::string("defaultModulePath = ") + ZR_TEST_MODULE_DIR + "\n") {}
  void TearDown() override {
    bksport::ClearFaults();
    DictionaryRuntime::TearDown();
  }
  // A new dictionary, closed again: "create <r> close <r>".
  static std::string Created(const std::string& path) {
    ZrClassDict dict;
    int r = dict.Connect(ZrString("LOCAL"));
    if (r == 0) r = dict.Create(ZrString(path.c_str()), 4, 0, nullptr);
    std::string text = "create " + N(r);
    if (dict.GetState() == ZrBaseOpened) text += " close " + N(dict.Close());
    return text;
  }
  // A new dictionary with the class A {n}, closed again: 0 or the failure.
  static int Make(const std::string& path) { return numberedmaster::MakeSub(path, {"A"}); }
  // "open <r> A <r>": the dictionary opened and its class A looked for.
  static std::string Opened(const std::string& path) {
    ZrClassDict dict;
    int r = dict.Connect(ZrString("LOCAL"));
    if (r == 0) r = dict.Open(ZrString(path.c_str()), 4, nullptr, 0);
    std::string text = "open " + N(r);
    if (r == 0) {
      ZrMetaTypeHandle* handle = nullptr;
      text += " A " + N(dict.GetClassDesc(handle, ZrString("A")));
      dict.Close();
    }
    return text;
  }
};

// Each reservation and each write of the creation fails in turn for want
// of room, until a creation gets past every call of the kind. After each
// failed creation nothing of the dictionary is left, and the same name is
// then created and opens with its class; a creation that answered success
// and failed only in its close made a dictionary that opens.
TEST_F(DictionaryCreation, AFailedCreationLeavesNothingAndTheNameCanBeCreatedAgain) {
  struct Kind {
    bksport::Call call;
    const char* name;
    int error;
  };
  const Kind kinds[] = {{bksport::Call::kReserve, "reserve", ENOSPC}, {bksport::Call::kWrite, "write", ENOSPC}};
  for (const Kind& kind : kinds) {
    int judged = 0;
    std::string wrong;
    for (int n = 1; n <= 400; ++n) {
      const std::string path = Path(std::string(kind.name) + N(n));
      const long before = bksport::CallCount(kind.call);
      bksport::FailCall(kind.call, n, kind.error);
      const std::string made = Created(path);
      const bool met = bksport::CallCount(kind.call) - before >= n;
      bksport::ClearFaults();
      if (made == "create 0 close 0") {
        // Past the last call of the kind: nothing failed.
        if (!met) break;
        continue;
      }
      // A creation that answered success made the dictionary, also when
      // its close failed afterwards: it opens.
      if (made.rfind("create 0 ", 0) == 0) {
        const std::string opened = Opened(path);
        if (opened.rfind("open 0", 0) != 0) wrong += " " + N(n) + ":" + made + " " + opened;
        continue;
      }
      // -2032 stands for missing file permissions and for a base another
      // creation holds: what is there is not taken for the creation's own.
      if (made == "create -2032") continue;
      ++judged;
      const std::string left = Listing(path);
      if (left != "(none)") wrong += " " + N(n) + ":" + made + " left[" + left + "]";
      const int again = Make(path);
      const std::string opened = Opened(path);
      if (again != 0 || opened != "open 0 A 0") wrong += " " + N(n) + ":again " + N(again) + " " + opened;
    }
    EXPECT_GT(judged, 0) << kind.name;
    EXPECT_EQ(wrong, "") << kind.name;
  }
}

// A creation that fails in a directory that was there before keeps the
// directory and whatever else it holds; one refused because the
// dictionary exists leaves that dictionary whole.
TEST_F(DictionaryCreation, WhatWasThereBeforeStays) {
  const std::string path = Path("shared");
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  std::ofstream(path + "/note.txt") << "kept\n";
  bksport::FailCall(bksport::Call::kReserve, 2, ENOSPC);
  EXPECT_LT(Make(path), 0);
  bksport::ClearFaults();
  EXPECT_EQ(Listing(path), "note.txt");
  ASSERT_EQ(Make(path), 0);
  ZrClassDict again;
  ASSERT_EQ(again.Connect(ZrString("LOCAL")), 0);
  EXPECT_EQ(again.Create(ZrString(path.c_str()), 4, 0, nullptr), -2035);
  EXPECT_EQ(Opened(path), "open 0 A 0");
  EXPECT_NE(Listing(path).find("_objects.dat"), std::string::npos);
}

// A master created over an imported sub-dictionary with each write failed
// in turn for want of room: a failed creation leaves nothing of the
// master, whose name is then created over the same sub-dictionary.
TEST_F(DictionaryCreation, AFailedMasterCreationLeavesNothing) {
  ASSERT_EQ(numberedmaster::MakeSub(Path("s1"), {"A", "B"}), 0);
  // The creation's answer (a close that fails after it is not the
  // creation's).
  auto create = [&](const std::string& path) {
    ZrMasterDict master;
    int r = master.Connect(ZrString("LOCAL"));
    ZrParameterSet parameters;
    parameters.Append(ZrString("Import"), ZrString(Path("s1").c_str()), 0);
    if (r == 0) r = master.Create(ZrString(path.c_str()), 4, 0, &parameters);
    if (master.GetState() == ZrBaseOpened) master.Close();
    return r;
  };
  std::string wrong;
  int judged = 0;
  for (int n = 1; n <= 400; ++n) {
    const std::string path = Path("M" + N(n));
    const long before = bksport::CallCount(bksport::Call::kWrite);
    bksport::FailCall(bksport::Call::kWrite, n, ENOSPC);
    const int made = create(path);
    const bool met = bksport::CallCount(bksport::Call::kWrite) - before >= n;
    bksport::ClearFaults();
    if (!met) break;
    if (made == 0 || made == -2032) continue;
    ++judged;
    const std::string left = Listing(path);
    if (left != "(none)") wrong += " " + N(n) + ":" + N(made) + " left[" + left + "]";
    const int again = create(path);
    if (again != 0) wrong += " " + N(n) + ":again " + N(again);
  }
  EXPECT_GT(judged, 0);
  EXPECT_EQ(wrong, "");
}

}  // namespace
