// Encryption description files: the byte layout, reading back, the refusal
// to overwrite, truncated files and lengths beyond the file, and the mode.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "tempdir.h"
#include "zrcipher.h"
#include "zrparset.h"

namespace {

// A file that cannot be opened reads as an empty string, not as an error. Binary mode keeps every
// byte as it is.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces what the file held before and writes zero bytes inside the string too. The stream
// closes on return, so a reader opened afterwards sees the whole content.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Four bytes, lowest first: 6 becomes 06 00 00 00, and 0xFFFFFFF0 becomes F0 FF FF FF.
std::string Le(uint32_t n) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  return s;
}

// Opens a description file through the factory and holds what Read gives back. The destructor
// releases only the manager; a key or parameter set that was read stays with the test, which must
// free it.
struct Manager {
  explicit Manager(const std::string& path) {
    ZrParameterSet parameters;
    parameters.Append(ZrString("encryptionDescFile"), ZrString(path.c_str()), 0);
    int err = 1;
    manager = EncryptionDescManagerFactory(ZrString("FILE-ENCRYPTION-DESC-MANAGER"), ZrString(), ZrString(),
                                           &parameters, err);
    EXPECT_EQ(err, 0);
  }
  ~Manager() {
    if (manager != nullptr) manager->Release(manager);
  }
  int Read() {
    return manager->GetDesc(module, type, key, keyLength, parameters);
  }
  ZrEncryptionDescManager* manager = nullptr;
  ZrString module, type;
  void* key = nullptr;
  uint32_t keyLength = 0;
  ZrParameterSet* parameters = nullptr;
};

TEST(EncryptionDescFile, NoKeyNoParametersIsTwelveBytesAndTheNames) {
  TempDir dir;
  const std::string path = dir / "desc";
  ASSERT_EQ(CreateEncryptionDescFile(path.c_str(), ZrString("cipher"), ZrString("BF"), nullptr, 0, nullptr), 0);
  // Three lengths of 4 bytes plus 6 and 2 name bytes make 20 bytes. The missing key still has its
  // length of 0, while missing parameters leave no trace: the file simply ends.
  EXPECT_EQ(ReadFile(path), Le(6) + "cipher" + Le(2) + "BF" + Le(0));
  struct stat status{};
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  // The mask removes the file type bits; only the owner may read and write.
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  Manager m(path);
  ASSERT_EQ(m.Read(), 0);
  EXPECT_TRUE(m.module == ZrString("cipher"));
  EXPECT_TRUE(m.type == ZrString("BF"));
  EXPECT_EQ(m.key, nullptr);
  EXPECT_EQ(m.keyLength, 0u);
  EXPECT_EQ(m.parameters, nullptr);
}

TEST(EncryptionDescFile, KeyAndParametersInOrder) {
  TempDir dir;
  const std::string path = dir / "desc";
  ZrParameterSet parameters;
  parameters.Append(ZrString("varSize"), ZrString("1"), 0);
  parameters.Append(ZrString("empty"), ZrString(""), 0);
  ASSERT_EQ(CreateEncryptionDescFile(path.c_str(), ZrString("m"), ZrString("XOR"), "k\0y", 3, &parameters), 0);
  // Parameters follow the key as name and value pairs up to the end of the file, with no count
  // before them. The key needs its explicit size, since its zero byte would otherwise end the
  // literal after "k".
  EXPECT_EQ(ReadFile(path), Le(1) + "m" + Le(3) + "XOR" + Le(3) + std::string("k\0y", 3) + Le(7) + "varSize" +
                                Le(1) + "1" + Le(5) + "empty" + Le(0));
  Manager m(path);
  ASSERT_EQ(m.Read(), 0);
  ASSERT_EQ(m.keyLength, 3u);
  EXPECT_EQ(std::memcmp(m.key, "k\0y", 3), 0);
  ASSERT_NE(m.parameters, nullptr);
  EXPECT_EQ(m.parameters->GetNum(), 2u);
  const ZrString* value = nullptr;
  ASSERT_EQ(m.parameters->Find(ZrString("empty"), value), 0);
  EXPECT_TRUE(value->IsEmpty());
  // The key goes back through the manager that supplied it, so this must come before the manager
  // is released; the parameter set is deleted directly.
  m.manager->FreeKey(m.key, m.keyLength);
  delete m.parameters;
}

TEST(EncryptionDescFile, ExistingFileIsNotOverwritten) {
  TempDir dir;
  const std::string path = dir / "desc";
  WriteFile(path, "keep me");
  EXPECT_EQ(CreateEncryptionDescFile(path.c_str(), ZrString("m"), ZrString("BF"), "k", 1, nullptr), -2645);
  EXPECT_EQ(ReadFile(path), "keep me");
  // Nor is a file reached through a symbolic link.
  const std::string link = dir / "link";
  // The link's target does not exist, so a test that follows links would find no file. Creation
  // must still be refused, because the link itself occupies the path.
  ASSERT_EQ(symlink((dir / "elsewhere").c_str(), link.c_str()), 0);
  EXPECT_EQ(CreateEncryptionDescFile(link.c_str(), ZrString("m"), ZrString("BF"), "k", 1, nullptr), -2645);
}

TEST(EncryptionDescFile, MissingAndDamagedFiles) {
  TempDir dir;
  {
    // The constructor expects success even for an absent file; the error appears only when the
    // description is read.
    Manager m(dir / "absent");
    EXPECT_EQ(m.Read(), -2644);
  }
  // A complete description. The last case drops its final "v", leaving a value length of 1 with
  // nothing behind it.
  const std::string full = Le(1) + "m" + Le(2) + "BF" + Le(3) + "key" + Le(1) + "n" + Le(1) + "v";
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"cut after the type", Le(1) + "m" + Le(2) + "BF"},
      {"cut inside a length", Le(1) + "m" + Le(2) + "BF" + std::string("\x03\x00", 2)},
      {"cut inside the key", Le(1) + "m" + Le(2) + "BF" + Le(3) + "ke"},
      {"a name without its value", Le(1) + "m" + Le(2) + "BF" + Le(0) + Le(1) + "n"},
      {"a length beyond the file", Le(1) + "m" + Le(2) + "BF" + Le(0xFFFFFFF0u) + "abc"},
      {"cut at the end", full.substr(0, full.size() - 1)},
  };
  for (const Case& c : cases) {
    const std::string path = dir / "damaged";
    // Each round reuses the path; writing truncates the previous case's bytes.
    WriteFile(path, c.bytes);
    Manager m(path);
    EXPECT_EQ(m.Read(), -2631) << c.name;
    // The key is null even where it was complete and the damage came later, as in the last case,
    // so a failed read leaves the caller nothing to free.
    EXPECT_EQ(m.key, nullptr) << c.name;
    EXPECT_EQ(m.parameters, nullptr) << c.name;
  }
}

TEST(EncryptionDescFile, ManagerKinds) {
  int err = 1;
  ZrEncryptionDescManager* manager =
      EncryptionDescManagerFactory(ZrString(""), ZrString(), ZrString(), nullptr, err);
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(static_cast<ZrFileEncryptionDescManager*>(manager)->GetPath(), "");
  manager->Release(manager);
  EXPECT_EQ(EncryptionDescManagerFactory(ZrString("OTHER"), ZrString(), ZrString(), nullptr, err), nullptr);
  // `err` was 0 after the first call, so this code comes from the refused kind.
  EXPECT_EQ(err, -2999);
}

}  // namespace
