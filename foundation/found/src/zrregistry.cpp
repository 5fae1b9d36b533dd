// String values of the product's registry branch, over the registry layer of
// the port folder. A path names subkeys below the branch and, last, the
// value; a key path longer than the Windows registry's 259-character buffer is
// refused rather than cut.
#include "zrsystem.h"

#include <cstring>
#include <string>

#include "zrreglayer.h"

namespace {

namespace registry = zrport::registry;

const char kBranch[] = "SOFTWARE\\Zarn Software\\Korvex";
const size_t kMaxKeyPath = 259;

// Splits `path` into the key path below the hive and the value name; false
// when the key path is too long.
bool SplitPath(const char** path, std::string& keyPath, std::string& valueName) {
  keyPath = kBranch;
  valueName.clear();
  for (int i = 0; path[i] != nullptr; ++i) {
    if (path[i + 1] == nullptr) {
      valueName = path[i];
      break;
    }
    keyPath += '\\';
    keyPath += path[i];
    if (keyPath.size() > kMaxKeyPath) return false;
  }
  return true;
}

}  // namespace

int ZrGetRegistryEntry(const char** path, char* data, int32_t& len) {
  // A negative len has no room either; an unsigned size would
  // let the value overrun the buffer.
  if (path == nullptr || data == nullptr || len <= 0) return ERR_ZR_CS_INVALID_PARAMETER;
  std::string keyPath, valueName;
  if (!SplitPath(path, keyPath, valueName)) return -1;
  registry::Key key;
  uint32_t type = 0;
  std::string value;
  if (registry::OpenKey(registry::Hive::kLocalMachine, keyPath, key) != registry::Status::kOk ||
      registry::QueryValue(key, valueName, type, value) != registry::Status::kOk)
    return -1;
  if (value.size() > static_cast<size_t>(len) - 1) return -1;
  std::memcpy(data, value.data(), value.size());
  data[value.size()] = 0;
  len = static_cast<int32_t>(value.size());
  return 0;
}

int ZrSetRegistryEntry(const char** path, char* data, int32_t& len) {
  if (path == nullptr || data == nullptr || len == 0) return ERR_ZR_CS_INVALID_PARAMETER;
  std::string keyPath, valueName;
  if (!SplitPath(path, keyPath, valueName)) return -1;
  registry::Key key;
  // The value goes first, so that it takes the spelling given now.
  if (registry::OpenKey(registry::Hive::kLocalMachine, keyPath, key) == registry::Status::kOk)
    registry::DeleteValue(key, valueName);
  if (registry::CreateKey(registry::Hive::kLocalMachine, keyPath, key) != registry::Status::kOk ||
      registry::SetValue(key, valueName, registry::kTypeString, data) != registry::Status::kOk)
    return -1;
  return 0;
}

int ZrDeleteRegistryEntry(const char** path) {
  if (path == nullptr) return ERR_ZR_CS_INVALID_PARAMETER;
  std::string keyPath, valueName;
  if (!SplitPath(path, keyPath, valueName)) return -1;
  registry::Key key;
  if (registry::OpenKey(registry::Hive::kLocalMachine, keyPath, key) != registry::Status::kOk ||
      registry::DeleteValue(key, valueName) != registry::Status::kOk)
    return -1;
  return 0;
}
