// A versioning module for the tests of the replica manager: its Init names
// "noImplicitLoading", or another parameter for a database whose name
// starts with "badparam"; the versioners count their calls, which the
// tests read through TestVersioningCalls, and the database versioner notes
// what it was given (TestVersioningPrepared). With ZR_TEST_VERSIONING_GATE
// naming a file, the database versioner marks "<file>.reached" and waits
// (bounded) until the file exists, so that a test in another process sees
// the versioning at that step.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>

#include "zrmoduleentry.h"
#include "zrbase.h"
#include "zrparset.h"
#include "zrroot.h"
#include "zrreplint.h"

ZR_MODULE_ENTRIES("zrtestversioning", "Test Versioning Module", GETZRTESTVERSIONINGINFO)

namespace {

std::string calls;
std::string prepared;

class DatabaseVersioner : public ZrVersionDatabaseInterface {
 public:
  int VersionDatabase(ZrBase* base, ZrTransaction* transaction) override {
    calls += "VersionDatabase ";
    // The database, the transaction, and whether it is the current one.
    ZrRoot* root = ZrBase::ZARN();
    prepared = std::string(base != nullptr ? "base" : "no-base") + (transaction != nullptr ? " txn" : " no-txn") +
               (root != nullptr && transaction != nullptr && root->CurrentTransaction() == transaction ? " current"
                                                                                                     : " not-current");
    if (const char* gate = std::getenv("ZR_TEST_VERSIONING_GATE")) {
      std::ofstream(std::string(gate) + ".reached") << "";
      struct stat info;
      for (int i = 0; i < 3000 && stat(gate, &info) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
  }
};

class TransactionVersioner : public ZrVersionTransactionInterface {
 public:
  int VersionTransaction(ZrTransactionChangeSet*, ZrTransaction*) override {
    calls += "VersionTransaction ";
    return 0;
  }
};

class Versioning : public ZrOnlineVersioningInterface {
 public:
  int Init(ZrParameterSet& parameters, const ZrString& databaseName) override {
    calls += "Init ";
    const char* name = databaseName.StrGet();
    if (name != nullptr && std::strncmp(name, "badparam", 8) == 0)
      return parameters.Append(ZrString("preloadClasses"), ZrString("1"), 0);
    return parameters.Append(ZrString("noImplicitLoading"), ZrString("1"), 0);
  }
  ZrVersionDatabaseInterface* GetVersionDatabase(int& result) override {
    result = 0;
    return new DatabaseVersioner();
  }
  int ReleaseVersionDatabase(ZrVersionDatabaseInterface* versioner) override {
    delete versioner;
    return 0;
  }
  ZrVersionTransactionInterface* GetVersionTransaction(int& result) override {
    result = 0;
    return new TransactionVersioner();
  }
  int ReleaseVersionTransaction(ZrVersionTransactionInterface* versioner) override {
    delete versioner;
    return 0;
  }
  int Terminate() override {
    calls += "Terminate ";
    return 0;
  }
};

}  // namespace

extern "C" ZrOnlineVersioningInterface* OnlineVersioningFactory(int* result) {
  if (result != nullptr) *result = 0;
  return new Versioning();
}

extern "C" const char* TestVersioningCalls() { return calls.c_str(); }
extern "C" const char* TestVersioningPrepared() { return prepared.c_str(); }
