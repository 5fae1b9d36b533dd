// The registry key class over the registry door.
#include "winregkey.h"

#include "port/hostport.h"

namespace winhost {

// Holds one registry key as a directory path and reads or writes its values as text, 32-bit
// numbers or bytes. Open and Create both go through Bind, which must succeed before values can be
// reached. Reads that find no value of the right type return the fallback and may store it; writes
// need full access and record their outcome in lastResult_.
bool WinRegKey::Open(int hive, const std::string& path, uint32_t access) {
  return Bind(hive, path, access, false);
}

bool WinRegKey::Create(int hive, const std::string& path, uint32_t access) {
  return Bind(hive, path, access, true);
}

bool WinRegKey::Bind(int hive, const std::string& path, uint32_t access, bool create) {
  Close();
  // A failed lookup can leave part of a path in directory_, so the other methods test open_ before
  // using it.
  open_ = lastResult_ = RegistryKey(hive, path, create, directory_);
  access_ = access;
  size_t slash = path.find_last_of('\\');
  // "Software\orvn" gives "orvn"; a path without a backslash is taken whole.
  if (open_) name_ = path.substr(slash == std::string::npos ? 0 : slash + 1);
  return open_;
}

void WinRegKey::Close() {
  open_ = false;
  directory_.clear();
  name_.clear();
}

std::string WinRegKey::ReadText(const std::string& name, const std::string& fallback) {
  uint32_t type = 0;
  std::string data;
  if (!open_ || !RegistryQuery(directory_, name, type, data) || type != kRegSz) {
    // A value of another type is replaced as well as a missing one. On a closed or read-only key
    // WriteText refuses, but the caller still gets the fallback.
    if (writeBack) WriteText(name, fallback);
    return fallback;
  }
  size_t end = data.find('\0');  // a stored terminating zero is not part of the text
  return end == std::string::npos ? data : data.substr(0, end);
}

uint32_t WinRegKey::ReadNumber(const std::string& name, uint32_t fallback) {
  uint32_t type = 0;
  std::string data;
  if (!open_ || !RegistryQuery(directory_, name, type, data) || type != kRegDword || data.size() != 4) {
    if (writeBack) WriteNumber(name, fallback);
    return fallback;
  }
  return static_cast<uint32_t>(static_cast<uint8_t>(data[0]) | static_cast<uint8_t>(data[1]) << 8 |
                               static_cast<uint8_t>(data[2]) << 16 |
                               static_cast<uint32_t>(static_cast<uint8_t>(data[3])) << 24);
}

bool WinRegKey::ReadBytes(const std::string& name, std::string& bytes) {
  uint32_t type = 0;
  bytes.clear();
  if (!open_ || !RegistryQuery(directory_, name, type, bytes) || type != kRegBinary) {
    // The query fills bytes before the type is known, so data of another type has to be discarded.
    bytes.clear();
    return false;
  }
  return true;
}

bool WinRegKey::WriteText(const std::string& name, const std::string& text) {
  // Access must equal kKeyAllAccess exactly; other masks that include write rights are refused.
  // The text is stored without a terminating zero.
  return lastResult_ = open_ && access_ == kKeyAllAccess && RegistrySet(directory_, name, kRegSz, text);
}

bool WinRegKey::WriteNumber(const std::string& name, uint32_t value) {
  // Lowest byte first, as ReadNumber expects: 258 is stored as 02 01 00 00.
  std::string data = {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
                      static_cast<char>(value >> 24)};
  return lastResult_ = open_ && access_ == kKeyAllAccess && RegistrySet(directory_, name, kRegDword, data);
}

bool WinRegKey::WriteBytes(const std::string& name, const std::string& bytes) {
  return lastResult_ = open_ && access_ == kKeyAllAccess && RegistrySet(directory_, name, kRegBinary, bytes);
}

}  // namespace winhost
