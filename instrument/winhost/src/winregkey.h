// WinRegKey: one registry key of winhost, with reads that write the default
// back when a value is missing (unless the key is read-only or the
// write-back flag is cleared).
#ifndef WINHOST_WINREGKEY_H
#define WINHOST_WINREGKEY_H

#include <cstdint>
#include <string>

namespace winhost {

const uint32_t kKeyRead = 0x20019;        // KEY_READ
const uint32_t kKeyAllAccess = 0xF003F;   // KEY_ALL_ACCESS

class WinRegKey {
 public:
  bool Open(int hive, const std::string& path, uint32_t access);
  bool Create(int hive, const std::string& path, uint32_t access);
  void Close();

  std::string ReadText(const std::string& name, const std::string& fallback);
  uint32_t ReadNumber(const std::string& name, uint32_t fallback);
  // Missing or not binary: size 0 and false.
  bool ReadBytes(const std::string& name, std::string& bytes);
  bool WriteText(const std::string& name, const std::string& text);
  bool WriteNumber(const std::string& name, uint32_t value);
  bool WriteBytes(const std::string& name, const std::string& bytes);

  bool writeBack = true;
  const std::string& name() const { return name_; }

 private:
  bool Bind(int hive, const std::string& path, uint32_t access, bool create);

  bool open_ = false;
  std::string directory_;
  std::string name_;  // the path's last component
  uint32_t access_ = 0;
  bool lastResult_ = false;
};

}  // namespace winhost

#endif
