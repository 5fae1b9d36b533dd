// Module names, the loader's search and refusals, the release check and the
// module entries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "forkready.h"
#include "tempdir.h"
#include "testconfig.h"
#include "zrmodule.h"
#include "zrport.h"
#include "zrsyslog.h"

// Proves where the loader looks for a module and what it refuses, and checks version flags,
// composed module names and the information entries. Several loader tests copy one ready-built
// library into a temporary directory, publish a configuration whose defaultModulePath names it,
// and load by bare name, so a refusal cannot be blamed on a missing file. Results are codes: 0 for
// success, -5001 for a null handle, -5002 for a module not loaded, -5003 for a missing entry and
// -5004 for a refused version. The search-path test runs its body in a fresh process.
extern "C" int ZrCheckDll(int flags);
extern "C" const char* ZrDescribeDll(unsigned long*, unsigned long*, unsigned long*,
                                     unsigned long*, unsigned long*, const char**, const char**,
                                     const char**, int*, const char**, const char**);
extern "C" void GETZRBASICSINFO(const char**, int*, const char**, const char**, const char**);
extern "C" int ___ZrBasicsContext(int);
extern char** environ;

namespace {

const std::string kTestModule = std::string(ZR_TEST_MODULE_DIR) + "/libzr95testmod.so";

void CopyModule(const TempDir& dir, const std::string& fileName) {
  std::filesystem::copy_file(kTestModule, dir / fileName);
}

TEST(VersionCheck, FlagsChooseWhatIsCompared) {
  // As the rows show, bit 0x1 compares major and minor, 0x2 ifc, 0x4 build and 0x8 hotfix. With
  // 0x10000000, 0x20000000 and 0x40000000 a higher ifc, build or hotfix passes, so ifc 24 against
  // 23 gives -5004 under 3 but 0 under 0x10000003. These high bits do not help a different major,
  // and flags of 0 fail even for the matching release.
  struct Case { unsigned long major, minor, ifc, build, hotfix; int flags; int result; } cases[] = {
      {9, 5, 23, 262, 0, 3, 0},
      {9, 5, 24, 262, 0, 3, -5004},
      {9, 5, 24, 262, 0, 0x10000003, 0},
      {9, 5, 24, 262, 0, 1, 0},
      {9, 5, 23, 262, 0, 0, -5004},
      {9, 5, 23, 263, 0, 7, -5004},
      {9, 5, 23, 263, 0, 0x20000007, 0},
      {9, 5, 23, 263, 0, 3, 0},
      {9, 5, 23, 262, 1, 0xF, -5004},
      {9, 5, 23, 262, 1, 0x4000000F, 0},
      {8, 5, 23, 262, 0, 0x70000001, -5004},
      {9, 4, 23, 262, 0, 1, -5004},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CheckZrVersionNumber(c.major, c.minor, c.ifc, c.build, c.hotfix, c.flags), c.result)
        << c.ifc << " " << c.build << " " << c.hotfix << " " << std::hex << c.flags;
  EXPECT_EQ(ZrCheckDll(0), 0);  // zr95found adds 3 to the flags
}

TEST(DllName, ComposesFromCodeAndVariant) {
  EXPECT_STREQ(DllNameClass("index", 0, 2).GetDllName(), "zr95index2");
  EXPECT_STREQ(DllNameClass("index", 'a', 0).GetDllName(), "zr95indexa");
  // A variant number other than 0 wins over the letter: 'a' with 3 ends in 3, while 'a' with 0
  // ends in a.
  EXPECT_STREQ(DllNameClass("index", 'a', 3).GetDllName(), "zr95index3");
  EXPECT_STREQ(DllNameClass("kernel").GetDllName(), "zr95kernel");
  DllNameClass remote("remote");
  EXPECT_STREQ(static_cast<char*>(remote), "zr95remote");
  // A refused code gives an empty name, not an error. Refused here are an empty code, characters
  // such as a hyphen, dot, slash or space, and a length of 34; the 32 characters of the next check
  // still pass.
  for (const char* bad : {"", "test-mod", "../x", "a b", "0123456789012345678901234567890123"})
    EXPECT_STREQ(DllNameClass(bad).GetDllName(), "") << bad;
  EXPECT_STREQ(DllNameClass("abcdefghijklmnopqrstuvwxyz_01234").GetDllName(),
               "zr95abcdefghijklmnopqrstuvwxyz_01234");
  DllNameClass copy;
  EXPECT_STREQ(copy.GetDllName(), "");
  DllNameClass index("index", 0, 2);
  copy = index;
  EXPECT_STREQ(copy.GetDllName(), "zr95index2");  // keeps the finished name
  char buffer[DllNameClass::kNameSize];
  EXPECT_STREQ(DllNameClass::GetGenericDllName("trace", buffer), "zrtrace");
}

TEST(Loader, MissingModuleAndMissingEntry) {
  // Starting from a non-null value shows that a failed call clears the output itself.
  ZrModuleHandle* handle = reinterpret_cast<ZrModuleHandle*>(1);
  EXPECT_EQ(ZrDynamicLoader::LoadModule("zr95doesnotexist", 0, handle), -5002);
  EXPECT_EQ(handle, nullptr);
  void* entry = reinterpret_cast<void*>(1);
  EXPECT_EQ(ZrDynamicLoader::GetEntryPoint("ZrCheckDll", nullptr, entry), -5001);
  EXPECT_EQ(entry, nullptr);
  EXPECT_EQ(ZrDynamicLoader::UnloadModule(handle), -5001);

  ASSERT_EQ(ZrDynamicLoader::LoadModule(kTestModule.c_str(), 0, handle), 0);
  entry = reinterpret_cast<void*>(1);
  EXPECT_EQ(ZrDynamicLoader::GetEntryPoint("NoSuchEntry", handle, entry), -5003);
  EXPECT_EQ(entry, nullptr);
  EXPECT_NE(std::strstr(ZrDynamicLoader::GetErrText(), "NoSuchEntry"), nullptr);
  EXPECT_EQ(ZrDynamicLoader::GetEntryPoint("TestModuleAddOne", handle, entry), 0);
  EXPECT_EQ(reinterpret_cast<int (*)(int)>(entry)(41), 42);
  EXPECT_EQ(ZrDynamicLoader::UnloadModule(handle), 0);
  EXPECT_EQ(handle, nullptr);
}

TEST(Loader, FindsModuleThroughAbsoluteDefaultPath) {
  TempDir dir;
  CopyModule(dir, "libzr95testmod.so");
  TestConfig config;
  config.Set("", "defaultModulePath", dir.path());
  PublishedConfig published(&config);

  ZrModuleHandle* handle = nullptr;
  ASSERT_EQ(ZrDynamicLoader::LoadModule("zr95testmod", 0, handle), 0);
  EXPECT_EQ(std::string(ZrDynamicLoader::GetPhysicalModuleName(handle)),
            std::filesystem::canonical(dir / "libzr95testmod.so").string());
  void* entry = nullptr;
  ASSERT_EQ(ZrDynamicLoader::GetEntryPoint("ZrCheckDll", handle, entry), 0);
  EXPECT_EQ(reinterpret_cast<int (*)(int)>(entry)(0), 0);
  EXPECT_EQ(reinterpret_cast<int (*)(int)>(entry)(0x2), 0);
  ZrDynamicLoader::UnloadModule(handle);

  char fileName[1100] = "", description[128] = "", module[64] = "", buildTime[64] = "",
       label[64] = "", toolchain[64] = "", extra[64] = "x";
  // hotfix starts at 7 and extra as "x", so the 0 and the empty text expected below can only come
  // from ZrGetDescription writing them.
  unsigned long major = 0, minor = 0, ifc = 0, build = 0, hotfix = 7;
  int toolchainVersion = 0;
  ASSERT_EQ(ZrGetDescription("zr95testmod", fileName, major, minor, ifc, build, hotfix,
                             description, module, buildTime, label, toolchain, extra,
                             toolchainVersion),
            0);
  EXPECT_STREQ(description, "Korvex Test Module");
  EXPECT_STREQ(module, "zr95testmod");
  EXPECT_STREQ(label, "unknown");
  EXPECT_STREQ(extra, "");
  EXPECT_EQ(std::string(fileName), std::filesystem::canonical(dir / "libzr95testmod.so").string());
  // One sum checks five numbers: 9000000 + 50000 + 23000 + 262 + 0 = 9073262. A hotfix left at 7
  // would give 9073269.
  EXPECT_EQ(major * 1000000 + minor * 10000 + ifc * 1000 + build + hotfix, 9u * 1000000 + 5u * 10000 + 23u * 1000 + 262u);
  EXPECT_EQ(std::strlen(buildTime), 20u);  // "Jun 28 2005 00:58:06"
  EXPECT_GT(toolchainVersion, 0);
}

TEST(Loader, RefusesNamesThatAreNotModuleCodes) {
  TempDir dir;
  // The file is there under the name the loader would look for, so -5002 for test-mod comes from
  // the hyphen in the name and not from a missing file.
  CopyModule(dir, "libtest-mod.so");
  TestConfig config;
  config.Set("", "defaultModulePath", dir.path());
  PublishedConfig published(&config);
  ZrModuleHandle* handle = nullptr;
  for (const char* name : {"test-mod", "", "sub/", "..", "a b", "libtest-mod.so"})
    EXPECT_EQ(ZrDynamicLoader::LoadModule(name, 0, handle), -5002) << name;
  EXPECT_EQ(handle, nullptr);
}

TEST(Loader, RelativeDefaultPathAndRelativeDirectoryAreIgnored) {
  TempDir dir;
  CopyModule(dir, "libzr95testmod.so");
  std::string cwd = std::filesystem::current_path();
  // With the current directory moved to the copy, both "." and "./" would reach the module if they
  // were followed. The current directory belongs to the whole process, so the test moves it back
  // at the end.
  std::filesystem::current_path(dir.path());
  TestConfig config;
  config.Set("", "defaultModulePath", ".");
  PublishedConfig published(&config);
  ZrModuleHandle* handle = nullptr;
  EXPECT_EQ(ZrDynamicLoader::LoadModule("zr95testmod", 0, handle), -5002);
  EXPECT_EQ(ZrDynamicLoader::LoadModule("./zr95testmod", 0, handle), -5002);
  std::filesystem::current_path(cwd);
}

// The body of the search test below, in a process started with the search
// path and current directory that test gives it: the bare name is loaded
// only where ZR_TEST_LOADS is set.
TEST(Loader, DISABLED_BareNameUnderTheGivenSearchPath) {
  ZrModuleHandle* handle = nullptr;
  const bool loads = std::getenv("ZR_TEST_LOADS") != nullptr;
  EXPECT_EQ(ZrDynamicLoader::LoadModule("zr95testmod", 0, handle), loads ? 0 : -5002);
  EXPECT_EQ(handle != nullptr, loads);
  if (handle != nullptr) ZrDynamicLoader::UnloadModule(handle);
}

// An empty or relative entry of LD_LIBRARY_PATH, which the dynamic linker
// takes against the current directory, never loads a module from there;
// the absolute entries beside it are still searched.
TEST(Loader, ASearchPathEntryOfTheCurrentDirectoryIsNotSearched) {
  TempDir dir;
  CopyModule(dir, "libzr95testmod.so");
  TempDir other;
  CopyModule(other, "libzr95testmod.so");
  // The dynamic linker splits at semicolons as well as colons, so "/nonexistent;" also ends in an
  // empty entry. In the last case the empty entry must not spoil the absolute one before it.
  const struct {
    std::string search;
    bool loads;
  } cases[] = {{"/nonexistent:", false}, {":/nonexistent", false}, {"/nonexistent::/none", false},
               {".", false},            {"/nonexistent;", false}, {other.path() + ":", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.search);
    // A new process is needed because the dynamic linker reads LD_LIBRARY_PATH at program start;
    // changing it later has no effect on dlopen. The filter must keep matching the disabled test's
    // name, since gtest by default also exits with 0 when no test is selected.
    std::vector<std::string> words = {"/proc/self/exe", "--gtest_filter=Loader.DISABLED_BareNameUnderTheGivenSearchPath",
                                      "--gtest_also_run_disabled_tests", "--gtest_color=no"};
    std::vector<std::string> settings = {"LD_LIBRARY_PATH=" + c.search};
    if (c.loads) settings.push_back("ZR_TEST_LOADS=1");
    // Both settings are left out of the copy: the search path is replaced above, and an inherited
    // GTEST_OUTPUT would let the child write over the parent's report.
    for (char** entry = environ; *entry != nullptr; ++entry)
      if (std::strncmp(*entry, "GTEST_OUTPUT=", 13) != 0 && std::strncmp(*entry, "LD_LIBRARY_PATH=", 16) != 0)
        settings.push_back(*entry);
    // The pointers are taken once both lists are complete, as a push_back that moves the strings
    // would leave earlier pointers dangling.
    std::vector<char*> argv, envp;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    for (std::string& setting : settings) envp.push_back(setting.data());
    envp.push_back(nullptr);
    std::fflush(nullptr);
    AwaitForkReady();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int quiet = open("/dev/null", O_WRONLY);
      if (quiet >= 0) dup2(quiet, 1);
      // Codes 3 and 4 tell a failed chdir or execve from a failed test, for which gtest exits with
      // 1. The parent prints the raw wait status, so on Linux 3 shows as 768.
      if (chdir(dir.path().c_str()) != 0) _exit(3);
      execve(argv[0], argv.data(), envp.data());
      _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

TEST(Loader, AbsoluteDirectoryOfTheNameIsTheLastStep) {
  TempDir dir;
  CopyModule(dir, "libzr95testmod.so");
  CopyModule(dir, "libzr95testmod.so.1");
  ZrModuleHandle* handle = nullptr;
  ASSERT_EQ(ZrDynamicLoader::LoadModule((dir.path() + "/zr95testmod").c_str(), 0, handle), 0);
  ZrDynamicLoader::UnloadModule(handle);
  // A backslash before the file name separates the directory just as a slash does.
  std::string backslashed = dir.path() + "\\zr95testmod";
  ASSERT_EQ(ZrDynamicLoader::LoadModule(backslashed.c_str(), 0, handle), 0);
  ZrDynamicLoader::UnloadModule(handle);
  // File names that already are library names are taken as they stand.
  ASSERT_EQ(ZrDynamicLoader::LoadModule((dir / "libzr95testmod.so.1").c_str(), 0, handle), 0);
  ZrDynamicLoader::UnloadModule(handle);
}

TEST(Loader, PathsLongerThan1024AreNotTried) {
  TempDir dir;
  std::string deep = dir.path();
  // Built one level at a time, as create_directory makes only the last part. The length ends above
  // 1024 but well below the Linux limit of 4096, so the copy succeeds and the refusal comes from
  // the loader.
  while (deep.size() < 1100) {
    deep += "/dddddddddddddddddddddddddddddddddddddddddddddddddd";
    std::filesystem::create_directory(deep);
  }
  std::filesystem::copy_file(kTestModule, deep + "/libzr95testmod.so");
  TestConfig config;
  config.Set("", "defaultModulePath", deep);
  PublishedConfig published(&config);
  ZrModuleHandle* handle = nullptr;
  EXPECT_EQ(ZrDynamicLoader::LoadModule("zr95testmod", 0, handle), -5002);
}

TEST(Loader, MessagesShowTheModuleOrTheDirectoriesTried) {
  TempDir dir;
  CopyModule(dir, "libzr95testmod.so");
  TestConfig config;
  config.Set("", "defaultModulePath", dir.path()).Set("debug", "loadModule", "1");
  PublishedConfig published(&config);
  zrport::SetMessageBoxEcho(false);
  ZrModuleHandle* handle = nullptr;
  EXPECT_EQ(ZrDynamicLoader::LoadModule("zr95missing", 0, handle), -5002);
  std::string text = zrport::LastMessageBox().text;
  EXPECT_EQ(text.rfind("Loading of module 'zr95missing' failed.\nError code : ", 0), 0u) << text;
  EXPECT_NE(text.find("\nPath : '" + dir.path() + ":"), std::string::npos) << text;
  ASSERT_EQ(ZrDynamicLoader::LoadModule("zr95testmod", 0, handle), 0);
  EXPECT_EQ(zrport::LastMessageBox().text,
            "Using module: " + std::filesystem::canonical(dir / "libzr95testmod.so").string());
  ZrDynamicLoader::UnloadModule(handle);
}

TEST(ModuleEntries, DescribeZr95found) {
  unsigned long major, minor, ifc, build, hotfix;
  const char *module, *buildTime, *label, *toolchain, *extra;
  int toolchainVersion;
  EXPECT_STREQ(ZrDescribeDll(&major, &minor, &ifc, &build, &hotfix, &module, &buildTime, &label,
                             &toolchainVersion, &toolchain, &extra),
               "Korvex Basic Algorithms");
  EXPECT_STREQ(module, "zr95found");
  EXPECT_EQ(ifc, 23u);
  EXPECT_EQ(build, 262u);
  const char* withRelease = nullptr;
  const char* date = nullptr;
  // Outputs the caller does not want may be null. The space at the end of the expected text
  // belongs to it.
  GETZRBASICSINFO(nullptr, nullptr, &withRelease, &date, nullptr);
  EXPECT_STREQ(withRelease, "Korvex Basic Algorithms 9.5.23.262.0 ");
  EXPECT_EQ(std::strlen(date), 11u);  // "Jun 28 2005"
  EXPECT_EQ(___ZrBasicsContext(1), 0);
}

TEST(DefaultConfigSlot, PublishReadAndClear) {
  // The pointer value -1 only reads the slot, null clears it, and a real configuration is stored
  // and returned. The slot is emptied before config goes out of scope, or later readers would get
  // a dangling pointer.
  EXPECT_EQ(DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1)), nullptr);
  TestConfig config;
  EXPECT_EQ(DefaultConfig(&config), &config);
  EXPECT_EQ(DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1)), &config);
  EXPECT_EQ(DefaultConfig(nullptr), nullptr);
  EXPECT_EQ(DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1)), nullptr);
}

TEST(Hostname, IsTerminatedWithinTheBuffer) {
  // No byte here is a terminator, so a strlen below 4 holds only if the call wrote one. A longer
  // host name is thus cut, and the answer is still 0.
  char name[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(ZrGetHostname(name, sizeof name), 0);
  EXPECT_LT(std::strlen(name), sizeof name);
  char full[256];
  EXPECT_EQ(ZrGetHostname(full, sizeof full), 0);
}

}  // namespace
