// Registry values of the product's branch and the file-backed registry
// beneath them, always in a fresh temporary registry directory (ZRREGISTRY
// set by the test, never the real home).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>

#include "child.h"
#include "zrreglayer.h"
#include "savedenv.h"
#include "tempdir.h"
#include "zrsystem.h"

namespace {

namespace registry = zrport::registry;

// It starts with a slash so that it can be appended straight to dir_.path(). The registry's
// backslash-separated key path becomes nested directories, one for each key.
const char kBranchDir[] = "/HKEY_LOCAL_MACHINE/SOFTWARE/Zarn Software/Korvex";

// Points the registry at a fresh directory for the length of a test and
// restores the environment afterwards.
class RegistryTest : public testing::Test {
 protected:
  // The old value is already kept at this point, because environment_ is constructed with the
  // fixture, before SetUp runs.
  void SetUp() override { setenv("ZRREGISTRY", dir_.path().c_str(), 1); }

  static std::string FileContents(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Gives the permission bits alone, without the file type, or -1 when the path can't be examined,
  // so a missing file fails a comparison with any real mode.
  static int Mode(const std::string& file) {
    struct stat info {};
    return stat(file.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 0777) : -1;
  }
  // Uses lstat, so a symbolic link counts as existing even when its target does not.
  static bool Exists(const std::string& file) {
    struct stat info {};
    return lstat(file.c_str(), &info) == 0;
  }
  // Folds the outcome into one string so that a test compares once: the error code as text, or the
  // value, a slash and the length reported back. "abc" reads as "abc/3" and a failure as "-1". The
  // room must stay within the 512 bytes of the local buffer.
  std::string Get(const char** path, int32_t room = 256) {
    char data[512] = "untouched";
    int32_t len = room;
    int result = ZrGetRegistryEntry(path, data, len);
    if (result != 0) return std::to_string(result);
    return std::string(data) + "/" + std::to_string(len);
  }
  // The length passed is 1 whatever the text, yet the tests read the whole text back. The length
  // therefore has to be positive but does not limit what is stored; the terminating zero does.
  int Set(const char** path, const char* text) {
    std::string data = text;
    int32_t len = 1;
    return ZrSetRegistryEntry(path, data.data(), len);
  }

  // Declared before dir_, so it is destroyed after it: the directory object goes first, then the
  // variables are put back. HOME is kept too because one test changes and unsets it.
  SavedEnvironment environment_{"ZRREGISTRY", "HOME"};
  TempDir dir_;
};

// The value is written inside InChild and read back here, so it has to travel through the files
// and not through memory. The length of 99 for an 11-character text shows again that the text's
// own end counts.
TEST_F(RegistryTest, ValueSurvivesANewProcessAndMatchesWithoutCase) {
  std::string written = InChild([] {
    const char* path[] = {"Servers", "DefaultHost", nullptr};
    std::string data = "dbhost:zarn";
    int32_t len = 99;
    return std::to_string(ZrSetRegistryEntry(path, data.data(), len));
  });
  ASSERT_EQ(written, "0");
  const char* other[] = {"sERVERS", "defaulthost", nullptr};
  EXPECT_EQ(Get(other), "dbhost:zarn/11");
  // Stored below the branch as first written: type 1 (string), no terminator.
  std::string file = dir_.path() + kBranchDir + "/Servers/DefaultHost..value";
  // The literal is split after the type bytes because a hex escape takes as many hex digits as
  // follow, and the d and b of "dbhost" are hex digits. The explicit length is needed as the bytes
  // contain zeros: 4 for the type plus 11 of text make 15.
  EXPECT_EQ(FileContents(file), std::string("\x01\x00\x00\x00" "dbhost:zarn", 15));
  EXPECT_EQ(Mode(file), 0600);
  for (const char* d : {"", "/HKEY_LOCAL_MACHINE", "/HKEY_LOCAL_MACHINE/SOFTWARE",
                        kBranchDir, "/HKEY_LOCAL_MACHINE/SOFTWARE/Zarn Software/Korvex/Servers"})
    EXPECT_EQ(Mode(dir_.path() + d), 0700) << d;
}

// The last entry before the null pointer is the value's name and those before it are keys. The
// same name is used at three depths, so a path that lost or merged a level would read back another
// level's text.
TEST_F(RegistryTest, PathEntriesNameSubkeysThenTheValue) {
  const char* inBranch[] = {"Version", nullptr};
  const char* inSubkey[] = {"Setup", "Version", nullptr};
  const char* deeper[] = {"Setup", "Options", "Version", nullptr};
  ASSERT_EQ(Set(inBranch, "branch"), 0);
  ASSERT_EQ(Set(inSubkey, "subkey"), 0);
  ASSERT_EQ(Set(deeper, "deeper"), 0);
  EXPECT_EQ(Get(inBranch), "branch/6");
  EXPECT_EQ(Get(inSubkey), "subkey/6");
  EXPECT_EQ(Get(deeper), "deeper/6");
  std::string branch = dir_.path() + kBranchDir;
  EXPECT_TRUE(Exists(branch + "/Version..value"));
  EXPECT_TRUE(Exists(branch + "/Setup/Version..value"));
  EXPECT_TRUE(Exists(branch + "/Setup/Options/Version..value"));
}

// Writing through another spelling replaces the value and renames its file, while the existing key
// directory is reused as it is. registry::SetValue behaves differently and keeps the old spelling
// of a value, as LayerEnumeratesInNameOrderWithoutCase shows.
TEST_F(RegistryTest, SetReplacesTheValueUnderTheNewSpelling) {
  const char* first[] = {"Setup", "Path", nullptr};
  const char* second[] = {"SETUP", "PATH", nullptr};
  ASSERT_EQ(Set(first, "a much longer first value"), 0);
  // The second text is shorter than the first, so anything left over from the old file would show
  // up in the value read back.
  ASSERT_EQ(Set(second, "x"), 0);
  EXPECT_EQ(Get(first), "x/1");
  std::string key = dir_.path() + kBranchDir + "/Setup";  // the key keeps its spelling
  EXPECT_TRUE(Exists(key + "/PATH..value"));
  EXPECT_FALSE(Exists(key + "/Path..value"));
  // An empty text is a value of length 0. Setting it does not delete the value, and reading it
  // succeeds.
  ASSERT_EQ(Set(first, ""), 0);
  EXPECT_EQ(Get(first), "/0");
}

// The room has to hold the text and its terminating zero: "abcdef" needs 7 bytes, so 6 fails and 7
// succeeds with a reported length of 6. An empty value still needs 1 byte.
TEST_F(RegistryTest, ReadNeedsRoomForTheTerminator) {
  const char* path[] = {"Size", nullptr};
  ASSERT_EQ(Set(path, "abcdef"), 0);
  EXPECT_EQ(Get(path, 6), "-1");
  EXPECT_EQ(Get(path, 7), "abcdef/6");
  EXPECT_EQ(Get(path, 1), "-1");
  ASSERT_EQ(Set(path, ""), 0);
  EXPECT_EQ(Get(path, 1), "/0");
}

// Deletion finds the value without regard to case. Deleting it again, or from a key that does not
// exist, gives -1, the same answer as reading a missing value.
TEST_F(RegistryTest, DeleteRemovesOnlyAnExistingValue) {
  const char* path[] = {"Gone", "Value", nullptr};
  const char* other[] = {"gone", "VALUE", nullptr};
  const char* missingKey[] = {"Nowhere", "Value", nullptr};
  ASSERT_EQ(Set(path, "v"), 0);
  EXPECT_EQ(ZrDeleteRegistryEntry(other), 0);
  EXPECT_EQ(Get(path), "-1");
  EXPECT_EQ(ZrDeleteRegistryEntry(path), -1);
  EXPECT_EQ(ZrDeleteRegistryEntry(missingKey), -1);
  EXPECT_EQ(Get(missingKey), "-1");
  EXPECT_TRUE(Exists(dir_.path() + kBranchDir + "/Gone"));  // the key stays
}

// Null pointers and lengths of zero or less are told apart from missing values by their own code,
// -2530. The path names a key that does not exist yet, so a set that got past the check would
// leave a hive directory behind, which the last line looks for.
TEST_F(RegistryTest, NullArgumentsAndEmptyLengthLeaveTheRegistryAlone) {
  const char* path[] = {"Key", "Value", nullptr};
  char data[8] = "x";
  int32_t zero = 0, negative = -5, some = 8;
  EXPECT_EQ(ZrGetRegistryEntry(path, data, zero), -2530);
  EXPECT_EQ(ZrGetRegistryEntry(path, data, negative), -2530);
  EXPECT_EQ(ZrGetRegistryEntry(nullptr, data, some), -2530);
  EXPECT_EQ(ZrGetRegistryEntry(path, nullptr, some), -2530);
  EXPECT_EQ(ZrSetRegistryEntry(path, data, zero), -2530);
  EXPECT_EQ(ZrSetRegistryEntry(nullptr, data, some), -2530);
  EXPECT_EQ(ZrSetRegistryEntry(path, nullptr, some), -2530);
  EXPECT_EQ(ZrDeleteRegistryEntry(nullptr), -2530);
  EXPECT_EQ(zero, 0);
  EXPECT_FALSE(Exists(dir_ / "HKEY_LOCAL_MACHINE"));
}

// Each row is set, read and deleted in turn, and all three calls have to agree on whether the path
// is acceptable. The length limit applies to the whole key path, branch included: 29 + 1 + 229 =
// 259 passes and 260 fails. The value's name is not counted in it, since the row that just fits
// also has a value.
TEST_F(RegistryTest, RefusedNamesAndLongPathsGiveMinusOne) {
  const std::string fits(259 - 30, 'k');  // branch (29) + "\\" + this = 259
  const std::string tooLong(260 - 30, 'k');
  struct Case {
    std::string subkey;
    std::string value;
    int result;
  } cases[] = {
      {"..", "v", -1},       {"a..b", "v", -1},  {"a/b", "v", -1}, {"", "v", -1},
      {".", "v", -1},        {"k", "..", -1},    {"k", "a/b", -1}, {"k", "a\\b", -1},
      {"k", "x..y", -1},     {tooLong, "v", -1}, {fits, "v", 0},   {"a\\b", "v", 0},
  };
  // A good row deletes its value again but leaves its keys, which is why the directories a and b
  // can still be found after the loop.
  for (const Case& c : cases) {
    const char* path[] = {c.subkey.c_str(), c.value.c_str(), nullptr};
    EXPECT_EQ(Set(path, "data"), c.result) << c.subkey << " " << c.value;
    EXPECT_EQ(Get(path), c.result == 0 ? "data/4" : "-1") << c.subkey << " " << c.value;
    EXPECT_EQ(ZrDeleteRegistryEntry(path), c.result) << c.subkey << " " << c.value;
  }
  // Nothing escaped the branch's directory.
  EXPECT_FALSE(Exists(dir_.path() + "/HKEY_LOCAL_MACHINE/SOFTWARE/Zarn Software/v..value"));
  EXPECT_TRUE(Exists(dir_.path() + kBranchDir + "/a/b"));  // a backslash in an entry separates
}

// With ZRREGISTRY unset the registry lies in .zarn/registry below HOME. SetUp has set ZRREGISTRY,
// so it has to go before HOME can take effect. The variables are changed between calls here, so
// the location has to be worked out anew and not remembered from an earlier call.
TEST_F(RegistryTest, HomeDirectoryWhenNoRegistryIsNamed) {
  unsetenv("ZRREGISTRY");
  setenv("HOME", dir_.path().c_str(), 1);
  const char* path[] = {"Value", nullptr};
  ASSERT_EQ(Set(path, "home"), 0);
  EXPECT_EQ(Get(path), "home/4");
  EXPECT_EQ(Mode(dir_ / ".zarn"), 0700);
  EXPECT_TRUE(Exists(dir_.path() + "/.zarn/registry" + kBranchDir + "/Value..value"));

  unsetenv("HOME");  // neither: every call fails as for a missing key
  EXPECT_EQ(Get(path), "-1");
  EXPECT_EQ(Set(path, "x"), -1);
  EXPECT_EQ(ZrDeleteRegistryEntry(path), -1);
}

// Names are created out of order and in mixed case. Byte order would put "Help" before "counter";
// order without case puts it last, and the unnamed value comes first.
TEST_F(RegistryTest, LayerEnumeratesInNameOrderWithoutCase) {
  registry::Key key;
  ASSERT_EQ(registry::CreateKey(registry::Hive::kLocalMachine, "Perf\\Lang", key),
            registry::Status::kOk);
  for (const char* name : {"b", "A", "c"}) {
    registry::Key sub;
    ASSERT_EQ(registry::CreateKey(registry::Hive::kLocalMachine, std::string("Perf\\Lang\\") + name,
                                  sub),
              registry::Status::kOk);
  }
  registry::Key again;
  ASSERT_EQ(registry::CreateKey(registry::Hive::kLocalMachine, "PERF\\lang\\B", again),
            registry::Status::kOk);  // finds "b", makes nothing
  for (const char* name : {"Help", "counter", "", "Alpha"})
    ASSERT_EQ(registry::SetValue(key, name, registry::kTypeMultiString, std::string("1\0x\0\0", 5)),
              registry::Status::kOk);
  ASSERT_EQ(registry::SetValue(key, "HELP", registry::kTypeDword, std::string("\x01\x02\x03\x04", 4)),
            registry::Status::kOk);  // an existing value keeps its spelling

  std::vector<std::string> names;
  ASSERT_EQ(registry::ListSubkeys(key, names), registry::Status::kOk);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "b", "c"}));
  // The vector still holds the subkeys from the call before. The list has to replace them, or the
  // comparison would find seven names instead of four.
  ASSERT_EQ(registry::ListValues(key, names), registry::Status::kOk);
  EXPECT_EQ(names, (std::vector<std::string>{"", "Alpha", "counter", "Help"}));

  uint32_t type = 0;
  std::string data;
  // The value was first written as a multi-string and then as a dword under "HELP". Type and data
  // both have to be those of the second write, though the file is still called "Help..value".
  ASSERT_EQ(registry::QueryValue(key, "help", type, data), registry::Status::kOk);
  EXPECT_EQ(type, registry::kTypeDword);
  EXPECT_EQ(data, std::string("\x01\x02\x03\x04", 4));
  ASSERT_EQ(registry::QueryValue(key, "", type, data), registry::Status::kOk);
  EXPECT_EQ(type, registry::kTypeMultiString);
  EXPECT_EQ(data, std::string("1\0x\0\0", 5));
  std::string helpFile = key.directory + "/Help..value";
  EXPECT_EQ(FileContents(helpFile), std::string("\x04\x00\x00\x00\x01\x02\x03\x04", 8));
}

// The layer tells four outcomes apart, where the entry functions above give -1 for a missing value
// and a refused name alike. Opening does not create anything: the hive is absent until CreateKey
// makes it, after which opening the empty path succeeds.
TEST_F(RegistryTest, LayerReportsMissingRefusedAndDamaged) {
  registry::Key key;
  EXPECT_EQ(registry::OpenKey(registry::Hive::kLocalMachine, "", key),
            registry::Status::kNotFound);  // no hive yet
  EXPECT_EQ(registry::OpenKey(registry::Hive::kLocalMachine, "Missing", key),
            registry::Status::kNotFound);
  // The path holds two backslashes in a row, and so an empty key name between them.
  EXPECT_EQ(registry::OpenKey(registry::Hive::kLocalMachine, "a\\\\b", key),
            registry::Status::kRefused);
  EXPECT_EQ(registry::OpenKey(registry::Hive::kLocalMachine, std::string("a\0b", 3), key),
            registry::Status::kRefused);
  ASSERT_EQ(registry::CreateKey(registry::Hive::kLocalMachine, "Damaged", key),
            registry::Status::kOk);
  EXPECT_EQ(registry::SetValue(key, std::string("n\0m", 3), registry::kTypeString, "x"),
            registry::Status::kRefused);
  // The file name is the value's name plus the 7 characters of "..value". 248 + 7 = 255 is the
  // usual longest file name on Linux, so 249 is refused before any file is made.
  EXPECT_EQ(registry::SetValue(key, std::string(249, 'v'), registry::kTypeString, "x"),
            registry::Status::kRefused);
  EXPECT_EQ(registry::SetValue(key, std::string(248, 'v'), registry::kTypeString, "x"),
            registry::Status::kOk);
  { std::ofstream(key.directory + "/Short..value") << "ab"; }  // shorter than its type
  uint32_t type = 0;
  std::string data;
  // The file exists but its 2 bytes can't hold the 4-byte type, so the answer is a failure and not
  // a missing value.
  EXPECT_EQ(registry::QueryValue(key, "short", type, data), registry::Status::kFailed);
  EXPECT_EQ(registry::QueryValue(key, "absent", type, data), registry::Status::kNotFound);
  EXPECT_EQ(registry::DeleteValue(key, "absent"), registry::Status::kNotFound);
  // A value file is never taken for a key, nor a key for a value.
  EXPECT_EQ(registry::OpenKey(registry::Hive::kLocalMachine, "Damaged\\Short..value", key),
            registry::Status::kRefused);
  // The empty path opens the hive's own directory, where "Damaged" is a subdirectory. Asking for
  // it as a value has to miss it.
  ASSERT_EQ(registry::OpenKey(registry::Hive::kLocalMachine, "", key), registry::Status::kOk);
  EXPECT_EQ(registry::QueryValue(key, "Damaged", type, data), registry::Status::kNotFound);
}

// The deletions run in an order that matters: the parent is refused while its subkey exists, then
// the subkey goes with its values, and only then can the parent go. The hive itself and paths with
// ".." are refused outright.
TEST_F(RegistryTest, LayerDeletesAKeyWithoutSubkeys) {
  registry::Key key;
  ASSERT_EQ(registry::CreateKey(registry::Hive::kLocalMachine, "Services\\Svc\\Performance", key),
            registry::Status::kOk);
  ASSERT_EQ(registry::SetValue(key, "First Counter", registry::kTypeDword, std::string(4, '\0')),
            registry::Status::kOk);
  ASSERT_EQ(registry::SetValue(key, "", registry::kTypeString, "x"), registry::Status::kOk);
  // A key with a subkey stays, as the hive does.
  EXPECT_EQ(registry::DeleteKey(registry::Hive::kLocalMachine, "services\\SVC"),
            registry::Status::kFailed);
  EXPECT_EQ(registry::DeleteKey(registry::Hive::kLocalMachine, ""), registry::Status::kRefused);
  EXPECT_EQ(registry::DeleteKey(registry::Hive::kLocalMachine, "Services\\..\\Svc"),
            registry::Status::kRefused);
  EXPECT_TRUE(Exists(key.directory + "/First Counter..value"));

  // The key still holds two values here. Values do not block the deletion as a subkey does, and
  // they go together with the directory.
  EXPECT_EQ(registry::DeleteKey(registry::Hive::kLocalMachine, "SERVICES\\svc\\performance"),
            registry::Status::kOk);
  EXPECT_FALSE(Exists(key.directory));
  registry::Key parent;
  EXPECT_EQ(registry::OpenKey(registry::Hive::kLocalMachine, "Services\\Svc", parent),
            registry::Status::kOk);
  EXPECT_EQ(registry::DeleteKey(registry::Hive::kLocalMachine, "Services\\Svc\\Performance"),
            registry::Status::kNotFound);
  EXPECT_EQ(registry::DeleteKey(registry::Hive::kLocalMachine, "Services\\Svc"), registry::Status::kOk);
}

}  // namespace
