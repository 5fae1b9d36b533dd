// The records of the workspaces of a parent database.
#include "zrwkspstore.h"

#include <cstring>

#include "zrbase.h"
#include "zrerrcodes.h"
#include "zrstring.h"
#include "zrsysclassids.h"

// Finds the workspace records of a base by walking their extent and comparing names. The set names
// one system class for itself and another for the objects it yields. The search returns both a
// match and a count, so its caller can tell none, one and several apart.
const ZrClassIdentifier& ZrPersistentWorkspaceAllSet::GetClassIdentifier() const {
  return *ZrSystemClassIdentifier(ZR_CLASS_PERS_WORKSPACE_ALLSET);
}

const ZrClassIdentifier& ZrPersistentWorkspaceAllSet::GetDescIdentifier() const {
  return *ZrSystemClassIdentifier(ZR_CLASS_PERS_WORKSPACE);
}

const ZrLockSpec& ZrPersistentWorkspaceAllSet::ExtentLock() {
  static const ZrLockSpec lock(WRITEvWRITE, FLAT);
  return lock;
}

namespace {

// A null text counts as empty, which also keeps null away from strcmp.
bool SameName(const ZrString& a, const ZrString& b) {
  const char* left = a.StrGet() != nullptr ? a.StrGet() : "";
  const char* right = b.StrGet() != nullptr ? b.StrGet() : "";
  return std::strcmp(left, right) == 0;
}

}  // namespace

// With three matches, count is 3 and first is the earliest met. The caller must Forget a non-null
// first.
int ZrFindWorkspaceRecords(ZrBase* base, const ZrString& name, ZrPersistentWorkspace*& first, int& count) {
  first = nullptr;
  count = 0;
  ZrPersistentWorkspaceAllSet extent(base, nullptr);
  ZrObject* object = nullptr;
  int result = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr);
  for (; result == 0; result = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
    auto* record = dynamic_cast<ZrPersistentWorkspace*>(object);
    if (record != nullptr && SameName(record->GetWorkspaceName(), name)) {
      if (++count == 1) {
        // Taken before the Unget below, so the record outlives the walk's own hold.
        record->Remember();
        first = record;
      }
    }
    extent.Unget(object, nullptr, nullptr);
  }
  // The end of the extent (an empty one included) ends the walk normally.
  if (result == ERR_ZR_NOT_ALLOWED || result == ERR_ZR_NOT_FOUND) return 0;
  // A failed walk returns no partial result: the reference is given back here, leaving the caller
  // nothing to release.
  if (first != nullptr) {
    first->Forget(nullptr, nullptr);
    first = nullptr;
  }
  count = 0;
  return result;
}
