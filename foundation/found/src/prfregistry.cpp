// Typed registry values of the performance counters: 32-bit numbers stored
// little-endian and string lists as UTF-16LE strings, each ended by a zero
// character, the list by one more.
#include "prfregistry.h"

namespace prf {

using zrport::registry::Key;
using zrport::registry::Status;

// Parent of the language subkeys; it also holds the last title and help indexes in use, from which
// a new registration continues.
const char kPerflibKey[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib";

// Each byte becomes one UTF-16 unit without UTF-8 decoding, which is exact for ASCII such as the
// decimal indexes.
std::u16string Widened(const std::string& text) {
  std::u16string wide;
  for (unsigned char c : text) wide.push_back(static_cast<char16_t>(c));
  return wide;
}

// Lossy outside ASCII: each such unit becomes '?', so a surrogate pair gives two. Removal parses
// list indexes from this result, and a '?' keeps an entry from counting as a number.
std::string Narrowed(const std::u16string& text) {
  std::string narrow;
  for (char16_t c : text) narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return narrow;
}

std::string ServiceKeyPath(const char16_t* objectName) {
  return "SYSTEM\\CurrentControlSet\\Services\\" + Narrowed(objectName) + "\\Performance";
}

// On failure the caller's value stays untouched, so registration can preset defaults and ignore
// the result.
bool ReadDword(const Key& key, const char* name, uint32_t& value) {
  uint32_t type = 0;
  std::string data;
  if (zrport::registry::QueryValue(key, name, type, data) != Status::kOk) return false;
  if (type != zrport::registry::kTypeDword || data.size() != 4) return false;
  value = 0;
  // Starts at the highest byte: 02 01 00 00 gives 0x0102, or 258.
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(data[i]);
  return true;
}

bool WriteDword(const Key& key, const char* name, uint32_t value) {
  std::string data;
  for (int i = 0; i < 4; ++i) data.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return zrport::registry::SetValue(key, name, zrport::registry::kTypeDword, data) == Status::kOk;
}

bool ReadMultiString(const Key& key, const char* name, std::vector<std::u16string>& strings) {
  strings.clear();
  uint32_t type = 0;
  std::string data;
  Status status = zrport::registry::QueryValue(key, name, type, data);
  // Absence counts as success, so a new language key starts with empty lists.
  if (status == Status::kNotFound) return true;
  if (status != Status::kOk || type != zrport::registry::kTypeMultiString) return false;
  std::u16string current;
  // An odd last byte is ignored.
  for (size_t at = 0; at + 1 < data.size(); at += 2) {
    char16_t c = static_cast<char16_t>(static_cast<unsigned char>(data[at]) |
                                       (static_cast<unsigned char>(data[at + 1]) << 8));
    if (c != 0) {
      current.push_back(c);
    } else if (current.empty()) {
      // An empty string therefore cannot be an element; whatever follows it is dropped.
      break;  // the list's closing zero
    } else {
      strings.push_back(current);
      current.clear();
    }
  }
  if (!current.empty()) strings.push_back(current);  // a list without its zeros
  return true;
}

bool WriteMultiString(const Key& key, const char* name, const std::vector<std::u16string>& strings) {
  std::string data;
  // Low byte first, whatever the host's byte order.
  auto put = [&data](char16_t c) {
    data.push_back(static_cast<char>(c & 0xFF));
    data.push_back(static_cast<char>(c >> 8));
  };
  for (const std::u16string& text : strings) {
    for (char16_t c : text) put(c);
    put(0);
  }
  // An empty list is stored as this one zero, two bytes, and reads back empty.
  put(0);
  return zrport::registry::SetValue(key, name, zrport::registry::kTypeMultiString, data) ==
         Status::kOk;
}

}  // namespace prf
