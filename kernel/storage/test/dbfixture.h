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

// A local, connected base over `physical` with a file transaction manager
// (a dictionary session with ZrClassDict as `Base`).
template <typename Base>
class LocalBaseOf : public Base {
 public:
  LocalBaseOf(const std::string& physical, const std::string& logical, unsigned short openMode) {
    this->physicalName_ = physical.c_str();
    this->logicalName_ = logical.c_str();
    this->openMode_ = openMode;
    this->commMode_ = ZrCommLocal;
    this->state_ = ZrBaseConnected;
    this->internalTransaction_ = new FileTransactionManager;
  }
  ~LocalBaseOf() override {
    this->admin_ = nullptr;
    this->except_ = nullptr;
    delete this->internalTransaction_;
    this->internalTransaction_ = nullptr;
    this->commMode_ = ZrCommNone;
    this->state_ = ZrBaseUnconnected;
  }
  void SetMode(unsigned short mode) { this->openMode_ = mode; }
  void SetRunning(unsigned short mode) { this->runningMode_ = mode; }
  void SetComm(ZrCommMode mode) { this->commMode_ = mode; }
  void SetState(ZrBaseState state) { this->state_ = state; }
  // Not owned: the test keeps them.
  void Attach(ZrAdmin* admin) { this->admin_ = admin; }
  void SetExcept(ZrExcept* except) { this->except_ = except; }
};

using LocalBase = LocalBaseOf<ZrBase>;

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
