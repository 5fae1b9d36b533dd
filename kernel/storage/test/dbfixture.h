// Helpers of the database-file tests: a fresh directory per test, a local
// base over a database in it (open mode, running mode and a file
// transaction manager of its own), a configuration published for the test
// and put back after it, and whole-file reads for byte comparisons.
#ifndef DBFIXTURE_H
#define DBFIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>

#include "ftrans.h"
#include "zrbase.h"
#include "zrconfig.h"
#include "zrconfiglookup.h"

inline std::string SlurpFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void SpillFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline bool FileThere(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// A local, connected base over `physical` with a file transaction manager.
class LocalBase : public ZrBase {
 public:
  LocalBase(const std::string& physical, const std::string& logical, unsigned short openMode) {
    physicalName_ = physical.c_str();
    logicalName_ = logical.c_str();
    openMode_ = openMode;
    commMode_ = ZrCommLocal;
    state_ = ZrBaseConnected;
    internalTransaction_ = new FileTransactionManager;
  }
  ~LocalBase() override {
    admin_ = nullptr;
    except_ = nullptr;
    delete internalTransaction_;
    internalTransaction_ = nullptr;
    commMode_ = ZrCommNone;
    state_ = ZrBaseUnconnected;
  }
  void SetMode(unsigned short mode) { openMode_ = mode; }
  void SetRunning(unsigned short mode) { runningMode_ = mode; }
  void SetComm(ZrCommMode mode) { commMode_ = mode; }
  // Not owned: the test keeps them.
  void Attach(ZrAdmin* admin) { admin_ = admin; }
  void SetExcept(ZrExcept* except) { except_ = except; }
};

// A fresh directory and a configuration of the test's own.
class DatabaseDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] != 0 ? tmp : "/tmp") + "/zrdbXXXXXX";
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
    dir_ = pattern;
    previous_ = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1));
    config_.reset(new ZrConfig);
    DefaultConfig(config_.get());
  }
  void TearDown() override {
    DefaultConfig(previous_);
    config_.reset();
    std::string command = "rm -rf '" + dir_ + "'";
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << "could not remove " << dir_;
  }
  // A key at the top level, or in "databases"\<database>.
  void Set(const char* key, int32_t value, const char* database = nullptr) {
    if (database == nullptr) {
      config_->Set(key, value);
    } else {
      const ZrString path[] = {"databases", database, ""};
      config_->Set(key, value, path);
    }
  }
  void SetText(const char* key, const char* value, const char* database = nullptr) {
    if (database == nullptr) {
      config_->Set(key, ZrString(value));
    } else {
      const ZrString path[] = {"databases", database, ""};
      config_->Set(key, ZrString(value), path);
    }
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;
  std::unique_ptr<ZrConfig> config_;
  ZrConfigLookup* previous_ = nullptr;
};

#endif
