// Tests of winhost with ZRREGISTRY, ZRSERVICES and the mutex directory in a
// temporary directory: text transforms, registry natives and file modes,
// named mutexes (also with a killed holder), logons through a fake
// authenticator and through PAM with a configuration of the test's own,
// the secure value key, and starting and stopping a service.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "fakejni.h"
#include "orvn_common_systemutil_WinUtil.h"
#include "port/hostport.h"
#include "wintext.h"

namespace winhost {
namespace {

// gtest makes a fresh fixture for each test, so registry, services and mutexes start out empty
// every time and no test sees what another wrote.
class WinhostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/winhost-test-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
    setenv("ZRREGISTRY", (dir_ + "/registry").c_str(), 1);
    setenv("ZRSERVICES", (dir_ + "/services").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    // The registry directory is not made here: WideCharacterWritesNothing takes its absence as
    // proof that nothing was written.
    mkdir((dir_ + "/services").c_str(), 0700);
  }
  void TearDown() override {
    unsetenv("ZRREGISTRY");
    unsetenv("ZRSERVICES");
    unsetenv("XDG_RUNTIME_DIR");
    // FakeAuthenticator lives on the stack of its test body and is gone by now, so the pointer to
    // it must not outlive the test.
    SetAuthenticator(nullptr);
    std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(0, std::system(command.c_str()));
  }
  jstring S(const std::string& text) { return jni_.Text(text); }
  std::string Of(jstring s) { return FakeJni::Of(s).text; }
  // A missing file gives 0, which fails any comparison with 0600 or 0700 instead of stopping the
  // test.
  mode_t Mode(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
  }

  std::string dir_;
  FakeJni jni_;
};

TEST_F(WinhostTest, TextTransforms) {
  EXPECT_EQ("OaRbV123", Of(Java_orvn_common_systemutil_WinUtil_getDL(jni_.env(), nullptr, S("ab123"))));
  std::string key = Of(Java_orvn_common_systemutil_WinUtil_getRegKey(jni_.env(), nullptr));
  EXPECT_EQ(17u, key.size());
  EXPECT_EQ("Software\\\\Clients", key);
  // U+0141 arrives as C5 81: (0x05 << 6) | 0x01 is 0x141, and its low byte 0x41 is 'A'. In the
  // U+20AC case the 'a' already read is dropped too, and in the last case the second C3 is no
  // continuation byte.
  struct Case {
    std::string in;
    bool ok;
    std::string out;
  } cases[] = {{"abc", true, "abc"},
               {"\xC3\xA9", true, "\xE9"},        // U+00E9
               {"\xC5\x81", true, "\x41"},        // U+0141: its low 8 bits
               {"a\xE2\x82\xAC", false, ""},      // U+20AC empties the text
               {"\xC3\xC3", false, ""}};
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(c.ok, NarrowModifiedUtf8(c.in, out)) << c.in;
    EXPECT_EQ(c.out, out) << c.in;
  }
}

TEST_F(WinhostTest, RegistryStringsAndModes) {
  jstring def = S("dflt");
  // Comparing the references shows that the very same def object comes back, not a copy with equal
  // text.
  EXPECT_EQ(def, Java_orvn_common_systemutil_WinUtil_readRegStr(jni_.env(), nullptr, 1, S("Software\\None"), S("v"), def));
  jstring got = Java_orvn_common_systemutil_WinUtil_getRegStr(jni_.env(), nullptr, 1, S("Software\\Made"), S("Value"),
                                                             def, JNI_TRUE);
  EXPECT_EQ("dflt", Of(got));
  // Asking for a missing value with create has stored the default under it, which the file now
  // shows.
  std::string file = dir_ + "/registry/HKEY_CURRENT_USER/Software/Made/Value..value";
  std::ifstream in(file, std::ios::binary);
  std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The length 4 is needed because the literal holds zero bytes; without it the string would end
  // after \x01.
  EXPECT_EQ(std::string("\x01\x00\x00\x00", 4) + "dflt", contents);  // REG_SZ, no terminating zero
  EXPECT_EQ(0600u, Mode(file));
  EXPECT_EQ(0700u, Mode(dir_ + "/registry/HKEY_CURRENT_USER/Software/Made"));
  // Key and value are found in another case, and the different default proves that the answer was
  // read from the registry.
  EXPECT_EQ("dflt", Of(Java_orvn_common_systemutil_WinUtil_readRegStr(jni_.env(), nullptr, 1, S("software\\made"),
                                                                     S("VALUE"), S("other"))));
  // Hive numbers: 7 and 0 are HKEY_LOCAL_MACHINE.
  EXPECT_TRUE(Java_orvn_common_systemutil_WinUtil_writeRegInt(jni_.env(), nullptr, 7, S("K"), S("n"), 42));
  // Written through hive 7 and read through hive 0, so the 42 shows that both numbers lead to one
  // key; hive 3 does not reach it and gives the default 5.
  EXPECT_EQ(42, Java_orvn_common_systemutil_WinUtil_getRegInt(jni_.env(), nullptr, 0, S("K"), S("n"), 1, JNI_FALSE));
  EXPECT_EQ(5, Java_orvn_common_systemutil_WinUtil_getRegInt(jni_.env(), nullptr, 3, S("K"), S("n"), 5, JNI_FALSE));
}

// The wide character sits in the key path, then in the value name, then in a path that create
// would otherwise make; each call must stop before the registry.
TEST_F(WinhostTest, WideCharacterWritesNothing) {
  EXPECT_FALSE(Java_orvn_common_systemutil_WinUtil_writeRegStr(jni_.env(), nullptr, 1, S("Soft\xE2\x82\xAC"), S("v"),
                                                               S("x")));
  EXPECT_FALSE(Java_orvn_common_systemutil_WinUtil_writeRegInt(jni_.env(), nullptr, 1, S("Soft"), S("\xE2\x82\xAC"), 1));
  jstring def = S("d");
  EXPECT_EQ(def, Java_orvn_common_systemutil_WinUtil_getRegStr(jni_.env(), nullptr, 1, S("\xE2\x82\xAC"), S("v"), def,
                                                              JNI_TRUE));
  struct stat info {};
  EXPECT_NE(0, stat((dir_ + "/registry").c_str(), &info));
}

TEST_F(WinhostTest, RegistryBytes) {
  EXPECT_TRUE(Java_orvn_common_systemutil_WinUtil_writeRegBin(jni_.env(), nullptr, 1, S("B"), S("b"),
                                                              jni_.Bytes(std::string("\x00\x01\xFF", 3))));
  jbyteArray got = Java_orvn_common_systemutil_WinUtil_getRegBin(jni_.env(), nullptr, 1, S("B"), S("b"));
  EXPECT_EQ((std::vector<jbyte>{0, 1, -1}), FakeJni::Of(got).bytes);
  got = Java_orvn_common_systemutil_WinUtil_getRegBin(jni_.env(), nullptr, 1, S("B"), S("missing"));
  EXPECT_TRUE(FakeJni::Of(got).bytes.empty());
}

TEST_F(WinhostTest, MutexesEndWithTheirHolder) {
  jint first = Java_orvn_common_systemutil_WinUtil_createMutex(jni_.env(), nullptr, S("instrument"));
  EXPECT_NE(0, first);
  EXPECT_EQ(0, Java_orvn_common_systemutil_WinUtil_createMutex(jni_.env(), nullptr, S("instrument")));
  EXPECT_EQ(0, Java_orvn_common_systemutil_WinUtil_createMutex(jni_.env(), nullptr, S("")));
  EXPECT_EQ(0, Java_orvn_common_systemutil_WinUtil_createMutex(jni_.env(), nullptr, S("a/b")));
  EXPECT_FALSE(Java_orvn_common_systemutil_WinUtil_releaseMutex(jni_.env(), nullptr, 0));
  EXPECT_TRUE(Java_orvn_common_systemutil_WinUtil_releaseMutex(jni_.env(), nullptr, first));
  EXPECT_FALSE(Java_orvn_common_systemutil_WinUtil_releaseMutex(jni_.env(), nullptr, first));
  EXPECT_EQ(0700u, Mode(dir_ + "/zarn-mutex"));

  // The pipe orders the two processes: the child writes its byte after MutexCreate, and the read
  // in the parent blocks until then, so the mutex is known to be held before the parent tries it.
  int ready[2];
  ASSERT_EQ(0, pipe(ready));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char ok = MutexCreate("held") != 0 ? 'y' : 'n';
    // _exit ends the child right here; if it ran on, it would go through TearDown and remove the
    // parent's directory.
    if (::write(ready[1], &ok, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  char ok = 0;
  ASSERT_EQ(1, ::read(ready[0], &ok, 1));
  EXPECT_EQ('y', ok);
  EXPECT_EQ(0, MutexCreate("held"));
  // SIGKILL cannot be caught, so the child releases nothing itself; the mutex has to come free
  // through the end of the process. waitpid makes sure that end has come before the next create.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  int32_t again = MutexCreate("held");
  EXPECT_NE(0, again);
  MutexRelease(again);
  close(ready[0]);
  close(ready[1]);
}

class FakeAuthenticator : public Authenticator {
 public:
  int Logon(const std::string& user, const std::string& password) override {
    if (user == "ann" && password == "good") return 0;
    if (user == "ann" && password == "old") return -3;
    if (user == "bob" && password.empty()) return 0;  // an account without a password
    return -2;
  }
};

// A name or password that does not narrow to 8-bit text as it stands (a
// character above U+00FF would lose its high bits, one above U+07FF would
// empty it) is a failed logon: its cut form must never be tried.
TEST_F(WinhostTest, LogonsThroughTheAuthenticator) {
  FakeAuthenticator fake;
  SetAuthenticator(&fake);
  struct Case {
    const char* user;      // modified UTF-8
    const char* password;  // modified UTF-8
    jint result;
  } cases[] = {
      {"ann", "good", 0},
      {"ann", "old", -3},
      {"ann", "bad", -2},
      {"bob", "", 0},
      {"ann", "\xC5\xA7ood", -2},         // U+0167 would be cut to 'g' of "good"
      {"ann", "\xC5\xAFld", -2},          // U+016F would be cut to 'o' of "old"
      {"\xC5\xA1nn", "good", -2},         // U+0161 would be cut to 'a' of "ann"
      {"bob", "\xE2\x82\xAC", -2},        // U+20AC would empty the password
      {"ann", "g\xC3\xB6od", -2},         // U+00F6 narrows cleanly and is just wrong
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.result, Java_orvn_common_systemutil_WinUtil_authenticateUser(jni_.env(), nullptr, S(c.user),
                                                                             S(c.password)))
        << c.user << " / " << c.password;
}

// The real PAM path, with a service configuration of the test's own: the
// check reads the password PAM hands it and takes only "abc". A zero byte
// (modified UTF-8 C0 80 from Java) must not cut the password or the name.
TEST_F(WinhostTest, PamLogonRefusesZeroBytes) {
  const std::string check = dir_ + "/check";
  {
    std::ofstream script(check);
    script << "#!/bin/bash\nIFS= read -r -d '' pw || true\n[ \"$pw\" = abc ]\n";
  }
  ASSERT_EQ(0, chmod(check.c_str(), 0700));
  {
    std::ofstream config(dir_ + "/winhost");
    config << "auth required pam_exec.so expose_authtok quiet " << check << "\n"
           << "account required pam_permit.so\n";
  }
  PamAuthenticator pam(dir_);
  SetAuthenticator(&pam);
  struct Case {
    const char* user;
    std::string password;  // modified UTF-8
    jint result;
  } cases[] = {
      {"ann", "abc", 0},
      {"ann", "abd", -2},
      {"ann", "abc\xC0\x80xyz", -2},
      {"ann", "abc\xC0\x80", -2},
      {"ann\xC0\x80x", "abc", -2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.result, Java_orvn_common_systemutil_WinUtil_authenticateUser(jni_.env(), nullptr, S(c.user),
                                                                             S(c.password)))
        << c.user << " / " << c.password;
}

// Inverse of Unscrambled: subtract i, then XOR with key[i]. For 'e' (0x65) at i = 1 with key 'B'
// (0x42), 0x64 XOR 0x42 is 0x26; going back, 0x26 XOR 0x42 is 0x64, plus 1 is 0x65. The "xx" and
// "z" are the characters that Unscrambled drops. plain must not be longer than key.
std::string Scrambled(const std::string& plain, const std::string& key) {
  std::string body;
  for (size_t i = 0; i < plain.size(); ++i)
    body += static_cast<char>(((static_cast<unsigned char>(plain[i]) - i) & 0xFF) ^ static_cast<unsigned char>(key[i]));
  return "xx" + body + "z";
}

TEST_F(WinhostTest, SecureValueWithConfiguredKey) {
  const std::string key = "ABCDEFGHIJKLMNOABCDEFGHIJKLMNO";
  EXPECT_TRUE(Java_orvn_common_systemutil_WinUtil_writeRegStr(jni_.env(), nullptr, 0, S(kSecureKeyPath),
                                                              S(kSecureKeyValue), S(key)));
  EXPECT_EQ("secret-42", Of(Java_orvn_common_systemutil_WinUtil_getSecureVal(jni_.env(), nullptr,
                                                                            S(Scrambled("secret-42", key)))));
  // Two characters are fewer than the three that are dropped, so nothing is left to unscramble.
  EXPECT_EQ("", Of(Java_orvn_common_systemutil_WinUtil_getSecureVal(jni_.env(), nullptr, S("ab"))));
  // Longer values are cut at 30 characters.
  std::string plain(40, 'p');
  std::string scrambled = Scrambled(plain.substr(0, 30), key);
  // Ten extra characters go in before the final 'z', at position 32 of 33, so the body is 40 long;
  // the cut at 30 must remove just these.
  scrambled.insert(scrambled.size() - 1, "0123456789");
  EXPECT_EQ(plain.substr(0, 30), Unscrambled(scrambled, key));
  EXPECT_EQ(30u, std::string(kDefaultSecureKey).size());
  EXPECT_EQ(std::string(kDefaultSecureKey).substr(0, 15), std::string(kDefaultSecureKey).substr(15));
}

TEST_F(WinhostTest, StartAndStopAService) {
  std::string pidFile = dir_ + "/service.pid";
  std::string script = dir_ + "/service.sh";
  {
    std::ofstream out(script);
    // The id is written to a .tmp file and moved into place, so a reader finds either no file or a
    // whole number. exec lets sleep take over the shell's process, so that id stays the service's
    // own.
    out << "#!/bin/sh\necho $$ > " << pidFile << ".tmp\nmv " << pidFile << ".tmp " << pidFile
        << "\nexec sleep 300\n";
  }
  chmod(script.c_str(), 0700);
  std::string entry = dir_ + "/services/probe.service";
  {
    std::ofstream out(entry);
    out << "name=probe\nprogram=/bin/sh\nargument=" << script << "\n";
  }
  chmod(entry.c_str(), 0600);
  // A systemctl that would leave a trace, first on the search path.
  std::string bin = dir_ + "/bin";
  mkdir(bin.c_str(), 0700);
  {
    std::ofstream out(bin + "/systemctl");
    out << "#!/bin/sh\ntouch " << dir_ << "/systemctl-called\n";
  }
  chmod((bin + "/systemctl").c_str(), 0700);
  std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  setenv("PATH", (bin + ":" + path).c_str(), 1);

  EXPECT_TRUE(Java_orvn_common_systemutil_WinUtil_startService(jni_.env(), nullptr, S("probe")));
  // The program runs: it writes its process id (waited for, bounded).
  pid_t program = 0;
  // Waits at most 1000 times 10 ms, about 10 seconds; a failed read puts program back to 0 so that
  // the loop goes on.
  for (int tries = 0; tries < 1000 && program == 0; ++tries) {
    std::ifstream in(pidFile);
    if (!(in >> program)) {
      program = 0;
      usleep(10000);
    }
  }
  ASSERT_GT(program, 0);
  // Signal 0 delivers nothing and only tests that the process exists.
  EXPECT_EQ(0, kill(program, 0));
  ServiceStatus status{};
  ASSERT_TRUE(ServiceQuery("probe", status));
  EXPECT_EQ(ServiceState::kRunning, status.state);
  EXPECT_FALSE(Java_orvn_common_systemutil_WinUtil_startService(jni_.env(), nullptr, S("probe")));
  EXPECT_TRUE(Java_orvn_common_systemutil_WinUtil_stopService(jni_.env(), nullptr, S("probe")));
  ASSERT_TRUE(ServiceQuery("probe", status));
  EXPECT_EQ(ServiceState::kStopped, status.state);
  std::ifstream stat("/proc/" + std::to_string(program) + "/stat");
  std::string line;
  // A missing /proc entry leaves line empty. In the entry the state letter follows the program
  // name in parentheses, so ") Z" is a zombie, ended but not yet reaped.
  std::getline(stat, line);
  EXPECT_TRUE(line.empty() || line.find(") Z") != std::string::npos) << line;  // ended (at most a zombie)
  EXPECT_FALSE(Java_orvn_common_systemutil_WinUtil_stopService(jni_.env(), nullptr, S("probe")));
  EXPECT_FALSE(Java_orvn_common_systemutil_WinUtil_startService(jni_.env(), nullptr, S("unknown")));
  EXPECT_FALSE(Java_orvn_common_systemutil_WinUtil_startService(jni_.env(), nullptr, S("../probe")));
  // A service file others may write is not run.
  chmod(entry.c_str(), 0620);
  EXPECT_FALSE(Java_orvn_common_systemutil_WinUtil_startService(jni_.env(), nullptr, S("probe")));
  // The environment belongs to the whole process, and TearDown does not restore PATH.
  setenv("PATH", path.c_str(), 1);
  EXPECT_NE(0, access((dir_ + "/systemctl-called").c_str(), F_OK));
}

TEST_F(WinhostTest, FiguresAndFolders) {
  EXPECT_EQ(0, Java_orvn_common_systemutil_WinUtil_getTimeMillis(jni_.env(), nullptr) % 1000);
  EXPECT_LE(Java_orvn_common_systemutil_WinUtil_getMillisSinceStart(jni_.env(), nullptr), 0xFFFFFFFFLL);
  EXPECT_GE(Java_orvn_common_systemutil_WinUtil_numberOfProcessors(jni_.env(), nullptr), 1);
  EXPECT_GT(Java_orvn_common_systemutil_WinUtil_getDriveCapacity(jni_.env(), nullptr, S(dir_)), 0);
  EXPECT_EQ(-1, Java_orvn_common_systemutil_WinUtil_getDriveCapacity(jni_.env(), nullptr, S(dir_ + "/none")));
  setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
  jstring folder = Java_orvn_common_systemutil_WinUtil_getFolderFromCSIDL(jni_.env(), nullptr, 0x1A);
  unsetenv("XDG_CONFIG_HOME");
  ASSERT_NE(nullptr, folder);
  // Copying byte by byte into UTF-16 is right only because the path is ASCII.
  std::u16string expected(dir_.begin(), dir_.end());
  EXPECT_EQ(expected + u"/config", FakeJni::Of(folder).utf16);
  EXPECT_EQ(nullptr, Java_orvn_common_systemutil_WinUtil_getFolderFromCSIDL(jni_.env(), nullptr, 0x99));
  EXPECT_EQ("dd.MM.yyyy", PictureOf("%d.%m.%Y"));
  EXPECT_EQ("hh:mm:ss tt", PictureOf("%r"));
  ::testing::internal::CaptureStderr();
  Java_orvn_common_systemutil_WinUtil_invokeHelp(jni_.env(), nullptr, S("x.chm"), 12);
  EXPECT_EQ("Help topic 12 not found!\n", ::testing::internal::GetCapturedStderr());
}

TEST_F(WinhostTest, LongDateFormatKeepsNoTimeSeparators) {
  struct Case {
    const char* format;
    const char* picture;
  } cases[] = {{"%a %b %e %H:%M:%S %Z %Y", "ddd MMM d yyyy"},
               {"%a %-d. %b %H:%M:%S %Z %Y", "ddd d. MMM yyyy"},
               {"%A, %d %B %Y %I:%M:%S %p %Z", "dddd, dd MMMM yyyy"},
               {"%Y\xE5\xB9\xB4 %b%e\xE6\x97\xA5 %A %H\xE6\x99\x82%M\xE5\x88\x86 %Z",
                "yyyy\xE5\xB9\xB4 MMMd\xE6\x97\xA5 dddd"}};
  for (const Case& c : cases) EXPECT_EQ(c.picture, LongDatePictureOf(c.format)) << c.format;
  const char* saved = std::getenv("LC_ALL");
  std::string before = saved != nullptr ? saved : "";
  setenv("LC_ALL", "C", 1);
  EXPECT_EQ("ddd MMM d yyyy", Of(Java_orvn_common_systemutil_WinUtil_getLongDateFormatString(jni_.env(), nullptr)));
  EXPECT_EQ("MM/dd/yy", Of(Java_orvn_common_systemutil_WinUtil_getShortDateFormatString(jni_.env(), nullptr)));
  EXPECT_EQ('/', Java_orvn_common_systemutil_WinUtil_getDateSeparator(jni_.env(), nullptr));
  if (saved != nullptr) setenv("LC_ALL", before.c_str(), 1);
  else unsetenv("LC_ALL");
}

TEST_F(WinhostTest, UnpaddedNumbersHaveOneLetter) {
  struct Case {
    const char* format;
    const char* picture;
  } cases[] = {{"%-d.%-m.%Y", "d.M.yyyy"},
               {"%-H:%-M:%-S", "H:m:s"},
               {"%-I:%M %p", "h:mm tt"},
               {"%d.%m.%Y %H:%M:%S", "dd.MM.yyyy HH:mm:ss"},
               {"%Od.%Om.%EY", "dd.MM.yyyy"}};
  for (const Case& c : cases) EXPECT_EQ(c.picture, PictureOf(c.format)) << c.format;
}

TEST_F(WinhostTest, SeparatorsAreWholeCharacters) {
  struct Case {
    const char* picture;
    const char* letters;
    uint16_t separator;
  } cases[] = {{"MM/dd/yy", "dMy", '/'},
               {"dd.MM.yyyy", "dMy", '.'},
               {"yyyy\xE5\xB9\xB4MM\xE6\x9C\x88" "dd\xE6\x97\xA5", "dMy", 0x5E74},  // U+5E74
               {"tt hh\xEC\x8B\x9C mm\xEB\xB6\x84", "hHmst ", 0xC2DC},             // U+C2DC
               {"HH:mm:ss", "hHmst ", ':'},
               {"yyyyMMdd", "dMy", 0}};
  for (const Case& c : cases)
    EXPECT_EQ(c.separator, FirstCodePoint(FirstSeparator(c.picture, c.letters))) << c.picture;
}

}  // namespace
}  // namespace winhost
