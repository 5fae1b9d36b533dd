// The fixture of tests on real dictionary databases: the runtime started
// over a temporary directory with a configuration file of the test's
// text, and the object registry of the object layer.
#ifndef DICTRUNTIME_H
#define DICTRUNTIME_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>

#include "tempdir.h"
#include "zrinit.h"
#include "zrmgr.h"
#include "zrobjreg.h"

class DictionaryRuntime : public ::testing::Test {
 protected:
  // The configuration file's text.
  explicit DictionaryRuntime(std::string configuration) : configuration_(std::move(configuration)) {}
  void SetUp() override {
    root_ = dir_.path();
    std::ofstream(root_ + "/test.cfg") << configuration_;
    setenv("ZRINIFILE", (root_ + "/test.cfg").c_str(), 1);
    ASSERT_GE(InitZARN(ZrSingleTransaction, "app", 0), 0);
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
  }
  void TearDown() override {
    ZrSetObjectRegistry(nullptr);
    DeinitZARN();
  }
  std::string Path(const std::string& name) const { return root_ + "/" + name; }

  TempDir dir_;
  std::string root_;

 private:
  std::string configuration_;
};

#endif
