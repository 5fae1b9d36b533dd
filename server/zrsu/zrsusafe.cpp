// Safe file names and the file creation of zrsu.
#include "zrsusafe.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <fcntl.h>
#include <unistd.h>

bool ZrSuFileName(const std::string& source, std::string& out) {
  const size_t separator = source.find_last_of("/\\");
  // "conf\sub/a.ini" gives "a.ini"; "conf/" gives an empty name, refused below.
  const std::string name = separator == std::string::npos ? source : source.substr(separator + 1);
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    // Where char is signed, bytes from 0x80 up would compare as negative and be refused without
    // the cast.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  out = name;
  return true;
}

bool ZrSuTreeFiles::Name(const std::string& source, int32_t id, std::string& out) {
  std::string name;
  if (!ZrSuFileName(source, name)) return false;
  if (taken_.count(name) != 0) {
    const size_t dot = name.rfind('.');
    const std::string number = "." + std::to_string(id);
    name = dot == std::string::npos || dot == 0 ? name + number : name.substr(0, dot) + number + name.substr(dot);
    if (taken_.count(name) != 0) return false;
  }
  taken_.insert(name);
  out = name;
  return true;
}

int ZrSuCreateFile(const std::string& name) {
  // O_NOFOLLOW covers only the last component, so the name must carry no directories.
  return ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
}

int32_t ZrSuSigned(const std::string& text) {
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  if (value < INT32_MIN) return INT32_MIN;
  if (value > INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(value);
}

uint32_t ZrSuUnsigned(const std::string& text) {
  const char* digits = text.c_str();
  while (std::isspace(static_cast<unsigned char>(*digits))) ++digits;
  const bool negative = *digits == '-';
  if (*digits == '-' || *digits == '+') ++digits;
  if (!std::isdigit(static_cast<unsigned char>(*digits))) return 0;
  errno = 0;
  const unsigned long long magnitude = std::strtoull(digits, nullptr, 10);
  if (errno == ERANGE || magnitude > UINT32_MAX) return UINT32_MAX;
  const uint32_t value = static_cast<uint32_t>(magnitude);
  return negative ? 0u - value : value;
}
