// The swap space of the collector. The private directory and its names are
// made here; the swap database's page and frame records are not built in
// this release: the first page or frame operation fails with -2999 (sticky),
// which ends the collector's run with that code and deletes nothing.
#include "zrjstorage.h"

#include <cstring>

#include "port/zrswapdir.h"
#include "zrapplication.h"

namespace {
const int32_t kNotBuilt = -2999;
}

ZrJStorage::ZrJStorage(ZrApplicationOutput& output) : output_(output) {
  std::string parent, variable;
  int error = 0;
  if (!zrport::MakeSwapDirectory(directory_, parent, variable, error)) {
    output_.Error("Cannot create a directory for the temporary swap database under %s: %s (%d).\n", parent.c_str(),
                  std::strerror(error), error);
    Fail(-error);
    return;
  }
  if (!variable.empty()) {
    output_.Info("Using directory %s specified in environment variable %s for temporary swap database.\n",
                 parent.c_str(), variable.c_str());
  }
  dictionaryName_ = directory_ + "/gcschema";
  databaseName_ = directory_ + "/gcbase";
  output_.Info("Creating swap space zarn://%s/%s\n", "LOCAL", databaseName_.c_str());
}

ZrJStorage::~ZrJStorage() { zrport::RemoveSwapDirectory(directory_); }

ZrJPage* ZrJStorage::LoadPage(uint64_t) {
  Fail(kNotBuilt);
  return nullptr;
}

void ZrJStorage::SavePage(ZrJPage&) { Fail(kNotBuilt); }
void ZrJStorage::LoadFrame(ZrJStackFrame&) { Fail(kNotBuilt); }
void ZrJStorage::SaveFrame(ZrJStackFrame&) { Fail(kNotBuilt); }
