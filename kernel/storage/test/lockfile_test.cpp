// Tests of the database lock file: its name, the parser and the writer of
// its text, readers sharing it and a writer refused, the administration
// calls by path, releases with the setting off, a failed open that keeps
// the other applications' entries, and two processes taking it at once.
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "dbfixture.h"
#include "zradmin.h"
#include "zrbaseloc.h"
#include "zrlockfile.h"
#include "zrrootblk.h"
#include "zrstoragecodes.h"

namespace {

// The length goes in beside the pointer, so an empty string is parsed as a text of no bytes. On
// success the caller owns the object in `info` and has to delete it.
int Parse(const std::string& text, ZrLockFileInfo*& info) { return ReadLockFile(text.data(), text.size(), info); }

// The text runs from the magic number to the application count, then for each application one line
// of name, path and open mode, its protocol count and its protocols. A protocol line holds five
// strings split by commas, so "none,host1,,," has three empty ones at its end. The comment lines
// matter too, because the round trip below compares this text byte for byte with what the writer
// makes.
const char kTwoApps[] =
    "# database lock file\n"
    "0xfade\n"
    "# number of apps\n"
    "2\n"
    "# names and openmode\n"
    "db,/d/objects.dat,1\n"
    "# number of protocols\n"
    "1\n"
    "# protocol\n"
    "none,host1,,,\n"
    "# names and openmode\n"
    "other,/d/objects.dat,17\n"
    "# number of protocols\n"
    "0\n"
    "# end of database lock file\n";

// Each test starts from a data file that was created and closed again, with the lock setting on
// and no lock file beside it.
class LockFile : public DatabaseDirectory {
 protected:
  void SetUp() override {
    DatabaseDirectory::SetUp();
    Set("createLockFile", 1);
    LocalBase base(dir_, "db", 2);
    ZrRootBlock root(&base);
    // The data file has to exist, because the calls by path answer -2031 when it does not.
    ASSERT_EQ(root.Create(2325, 5, ZrBaseLocation(), nullptr, nullptr), 0);
    // Closing takes the creator's own entry away. Without it the leftover entry of a mode 2
    // session would refuse the opens that the tests make.
    ASSERT_EQ(root.CloseDataFile(), 0);
  }
  std::string DataFile() const { return Path("objects.dat"); }
  std::string Lock() const { return Path("objects._at"); }
};

}  // namespace

TEST(LockFileName, FirstCharacterOfTheExtensionBecomesAnUnderscore) {
  // A dot counts only in the last path part and only with something on both sides of it. So
  // "/d.x/base", ".hidden" and "/d/name." get "._lf" appended, while in "/d/a.b.c" the lone "c" of
  // the last extension turns into "_".
  struct Case { const char* data; const char* lock; } cases[] = {
      {"/d/objects.dat", "/d/objects._at"}, {"/d/base", "/d/base._lf"},   {"/d.x/base", "/d.x/base._lf"},
      {".hidden", ".hidden._lf"},           {"/d/a.b.c", "/d/a.b._"},     {"/d/name.", "/d/name.._lf"}};
  for (const Case& c : cases) EXPECT_EQ(LockFileName(c.data), c.lock) << c.data;
}

TEST(LockFileText, ParsesEntriesAndSkipsCommentsAndStaleText) {
  ZrLockFileInfo* info = nullptr;
  // The counts decide where reading ends: after two applications and their protocols the rest is
  // ignored, even a line such as "9" that would pass as a number.
  ASSERT_EQ(Parse(std::string(kTwoApps) + "stale text of a longer version\n9\n", info), 0);
  std::unique_ptr<ZrLockFileInfo> owned(info);
  ASSERT_EQ(info->Count(), 2);
  ZrLF_Apps* first = info->FirstApp();
  EXPECT_STREQ(first->logicalName.StrGet(), "db");
  EXPECT_STREQ(first->physicalName.StrGet(), "/d/objects.dat");
  EXPECT_EQ(first->openMode, 1);
  ASSERT_NE(first->FirstProtocol(), nullptr);
  EXPECT_STREQ(first->FirstProtocol()->text[0].StrGet(), "none");
  EXPECT_STREQ(first->FirstProtocol()->text[1].StrGet(), "host1");
  // The fifth string is there but empty, since the line has all four commas.
  EXPECT_TRUE(first->FirstProtocol()->text[4].IsEmpty());
  ZrLF_Apps* second = ZrLockFileInfo::NextApp(first);
  EXPECT_EQ(second->openMode, 17);
  EXPECT_EQ(second->FirstProtocol(), nullptr);
  // Written again, the text is the same.
  EXPECT_EQ(FormatLockFile(info), kTwoApps);
}

TEST(LockFileText, RefusesBadMagicCountsAndNumbers) {
  const std::string head = "# database lock file\n0xfade\n# number of apps\n";
  // -2703 stands for a first value that is not the magic number, -2702 for a text that is empty,
  // too short or out of range. 0x1fade passes because its low 16 bits are 0xfade, and 64222 is the
  // same number in decimal. 2147483648 is one more than a signed 32-bit count can hold, and the
  // mode 40000 is above 32767, the signed 16-bit limit.
  struct Case { std::string text; int expected; } cases[] = {
      {"", -2702},
      {"0xfadf\n1\n", -2703},
      {"# only a comment\n", -2703},
      {"0x1fade\n0\n", 0},                       // compared as 16 bits
      {"64222\n0\n", 0},                         // any base
      {head + "3\na,b,1\n0\n", -2702},           // more applications than lines
      {head + "2147483648\n", -2702},            // beyond 32 bits
      {head + "-1\n", -2702},
      {head + "1\na,b,1 99999\n", -2702},        // more protocols than lines
      {head + "1\na,b,40000\n0\n", -2702},       // the mode is 16-bit
      {head + "1\na,b,x\n0\n", -2702},
      {head + "1\na,b,1\n1\nnone,h\n", -2702},   // a protocol short of strings
      {head + "1\na,b,1\n0\n", 0}};
  for (const Case& c : cases) {
    ZrLockFileInfo* info = nullptr;
    EXPECT_EQ(Parse(c.text, info), c.expected) << c.text;
    // A refused text must leave no object behind, so the pointer is set exactly when the result is
    // 0. Deleting the null pointer of a failed case does nothing.
    EXPECT_EQ(info != nullptr, c.expected == 0) << c.text;
    delete info;
  }
}

TEST_F(LockFile, ReadersShareTheFileAWriterIsRefusedTheLastReaderRemovesIt) {
  LocalBase reader1(dir_, "db", 1), reader2(dir_, "db", 1), writer(dir_, "db", 2);
  ZrRootBlock one(&reader1), two(&reader2), three(&writer);
  ASSERT_EQ(one.Open(ZrBaseLocation(), nullptr), 0);
  ASSERT_EQ(two.Open(ZrBaseLocation(), nullptr), 0);
  const std::string text = SlurpFile(Lock());
  // The first 47 characters are the title line (21), the magic number (7), the count's comment
  // (17) and "2" with its line end (2).
  EXPECT_EQ(text.substr(0, 47), "# database lock file\n0xfade\n# number of apps\n2\n");
  ZrLockFileInfo* info = nullptr;
  ASSERT_EQ(GetLockFileInfoByPath(DataFile().c_str(), info), 0);
  ASSERT_EQ(info->Count(), 2);
  // The two entries are equal in path, mode and protocol. A session that is not a server's gets
  // one protocol, "none".
  for (ZrLF_Apps* app = info->FirstApp(); app != nullptr; app = ZrLockFileInfo::NextApp(app)) {
    EXPECT_STREQ(app->physicalName.StrGet(), DataFile().c_str());
    EXPECT_EQ(app->openMode, 1);
    EXPECT_STREQ(app->FirstProtocol()->text[0].StrGet(), "none");
  }
  delete info;
  EXPECT_EQ(ZrAdmin::IsLockFilePresent(&reader1), 1);

  // The refusal has no side effects: no data file is left open and the lock text stays the same to
  // the byte.
  EXPECT_EQ(three.Open(ZrBaseLocation(), nullptr), -2701);
  EXPECT_EQ(three.GetDataFile(), nullptr);
  EXPECT_EQ(SlurpFile(Lock()), text);

  // Both entries look alike, so a release has to drop a single match and not all of them; the
  // count goes from 2 to 1 and the file stays for the second reader.
  ASSERT_EQ(one.CloseDataFile(), 0);
  EXPECT_TRUE(FileThere(Lock()));
  ASSERT_EQ(GetLockFileInfoByPath(DataFile().c_str(), info), 0);
  EXPECT_EQ(info->Count(), 1);
  delete info;
  // The release of the last entry removes the file itself instead of writing a count of 0.
  ASSERT_EQ(two.CloseDataFile(), 0);
  EXPECT_FALSE(FileThere(Lock()));
  EXPECT_EQ(ZrAdmin::IsLockFilePresent(&reader1), 0);
  // With the file gone the writer opens.
  EXPECT_EQ(three.Open(ZrBaseLocation(), nullptr), 0);
  EXPECT_TRUE(FileThere(Lock()));
  ASSERT_EQ(three.CloseDataFile(), 0);
  EXPECT_FALSE(FileThere(Lock()));
}

TEST_F(LockFile, ConflictRulesOfTheOpenModes) {
  // The first mode is already in the file, the second asks to join it. Sessions of mode 1 share
  // with each other, and so do those of 0x15, but the two kinds exclude one another. A 0x14
  // session may join a 0x15 one, yet two of 0x14 may not meet.
  struct Case { unsigned short held, asked; int expected; } cases[] = {
      {1, 1, 0},     {1, 2, -2701}, {0x11, 1, -2701}, {1, 0x11, -2701}, {0x15, 0x15, 0},
      {0x14, 0x14, -2701}, {0x15, 0x14, 0}, {1, 4, -2701}, {0x15, 1, -2701}};  // 0x14 is 20
  for (const Case& c : cases) {
    LocalBase first(DataFile(), "db", c.held), second(DataFile(), "db", c.asked);
    ZrRootBlock a(&first), b(&second);
    // Only the lock is taken and no data file is opened, so the result comes from the conflict
    // rule alone.
    ASSERT_EQ(a.TakeLockFile(), 0) << c.held;
    EXPECT_EQ(b.TakeLockFile(), c.expected) << c.held << " then " << c.asked;
    // This removes the file whole, whatever entries it holds, so the next pair of modes starts
    // without one.
    EXPECT_EQ(RemoveLockFile(DataFile().c_str()), 0);
  }
}

TEST_F(LockFile, TheCallsByPath) {
  // The pointer starts as a value that is not null, to prove that a failing call sets it to null
  // itself.
  ZrLockFileInfo* info = reinterpret_cast<ZrLockFileInfo*>(1);
  EXPECT_EQ(GetLockFileInfoByPath(DataFile().c_str(), info), -2704);
  EXPECT_EQ(info, nullptr);
  // A missing data file (-2031) is told apart from a data file without a lock file (-2704).
  EXPECT_EQ(GetLockFileInfoByPath(Path("none.dat").c_str(), info), -2031);
  EXPECT_EQ(RemoveLockFile(Path("none.dat").c_str()), -2031);
  // Removing a lock file that is not there counts as success.
  EXPECT_EQ(RemoveLockFile(DataFile().c_str()), 0);
  EXPECT_EQ(LockFilePresent(DataFile().c_str()), 0);
  // The magic number is off by one here. Presence is still reported, since that check does not
  // depend on the text, while reading gives -2703.
  SpillFile(Lock(), "# database lock file\n0xfadf\n# number of apps\n0\n");
  EXPECT_EQ(LockFilePresent(DataFile().c_str()), 1);
  EXPECT_EQ(GetLockFileInfoByPath(DataFile().c_str(), info), -2703);
  EXPECT_EQ(info, nullptr);
  LocalBase base(dir_, "db", 2);
  ZrLockFileInfo listed;
  EXPECT_EQ(ZrAdmin::GetLockFileInfo(&base, listed), -2703);
  // Removal works on a file that cannot be parsed, so a damaged lock file can still be cleared
  // away.
  EXPECT_EQ(ZrAdmin::RemoveDatabaseLockFile(&base), 0);
  EXPECT_FALSE(FileThere(Lock()));
}

TEST_F(LockFile, WithTheSettingOffAWritersCloseStillRemovesTheFile) {
  // A fresh default configuration replaces the one that SetUp changed, which turns the lock
  // setting off again.
  config_.reset(new ZrConfig);
  DefaultConfig(config_.get());
  SpillFile(Lock(), kTwoApps);
  // Mode 2 removes the file at its close although the entries name another path and are not its
  // own; modes 0x14 and 1 leave it.
  struct Case { unsigned short mode; bool remains; } cases[] = {{2, false}, {0x14, true}, {1, true}};
  for (const Case& c : cases) {
    // Written again for each case, because the close in mode 2 has removed it.
    SpillFile(Lock(), kTwoApps);
    LocalBase base(dir_, "db", c.mode);
    ZrRootBlock root(&base);
    // Nothing is taken, so the other applications' entries do not refuse it.
    ASSERT_EQ(root.Open(ZrBaseLocation(), nullptr), 0) << c.mode;
    EXPECT_EQ(SlurpFile(Lock()), kTwoApps);
    ASSERT_EQ(root.CloseDataFile(), 0);
    EXPECT_EQ(FileThere(Lock()), c.remains) << c.mode;
  }
}

TEST_F(LockFile, AFailedOpenTakesOnlyItsOwnEntryAway) {
  // This entry is taken without opening the data file, so the damaged data below cannot disturb
  // it.
  LocalBase other(DataFile(), "other", 1);
  ZrRootBlock held(&other);
  ASSERT_EQ(held.TakeLockFile(), 0);
  const std::string before = SlurpFile(Lock());
  // A data file that the block store refuses, after the lock was taken.
  const std::string data = SlurpFile(DataFile());
  SpillFile(DataFile(), "not a block file, long enough to be read as one...........................");
  LocalBase base(dir_, "db", 1);
  ZrRootBlock root(&base);
  EXPECT_LT(root.Open(ZrBaseLocation(), nullptr), 0);
  ZrLockFileInfo* info = nullptr;
  ASSERT_EQ(GetLockFileInfoByPath(DataFile().c_str(), info), 0);
  ASSERT_EQ(info->Count(), 1);
  EXPECT_STREQ(info->FirstApp()->logicalName.StrGet(), "other");
  delete info;
  // Only the length of the earlier text is compared. Anything after it may be left from the longer
  // version with two entries, and the parser ignores it.
  EXPECT_EQ(SlurpFile(Lock()).substr(0, before.size()), before);
  SpillFile(DataFile(), data);
}

TEST_F(LockFile, TwoProcessesTakingAtOnceBothKeepTheirEntries) {
  // The outcome depends on timing, so the race is run many times.
  for (int round = 0; round < 25; ++round) {
    int gate[2];
    // The pipe is a starting gate: each child blocks in its read until the parent writes, and
    // takes one byte of the two.
    ASSERT_EQ(pipe(gate), 0);
    pid_t children[2];
    for (pid_t& child : children) {
      child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        close(gate[1]);
        char go;
        // Status 3 means the gate failed, which keeps it apart from status 1 for a lock that was
        // not taken.
        if (read(gate[0], &go, 1) != 1) _exit(3);
        LocalBase base(DataFile(), "db", 1);
        ZrRootBlock root(&base);
        int result = root.TakeLockFile();
        // _exit runs no destructors and no exit handlers of the test program, so the child ends
        // with its entry still in the file for the parent to count.
        _exit(result == 0 ? 0 : 1);
      }
    }
    close(gate[0]);
    // Both children are let go at once.
    ASSERT_EQ(write(gate[1], "gg", 2), 2);
    close(gate[1]);
    for (pid_t child : children) {
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
    }
    ZrLockFileInfo* info = nullptr;
    ASSERT_EQ(GetLockFileInfoByPath(DataFile().c_str(), info), 0) << "round " << round;
    // If both children read the file before either wrote it, the later write would lose the
    // other's entry and the count would be 1.
    EXPECT_EQ(info->Count(), 2) << "round " << round;
    delete info;
    ASSERT_EQ(RemoveLockFile(DataFile().c_str()), 0);
    // The last entry is released (the file removed) while another process
    // takes: the taker's entry stays, in a file that is there.
    {
      LocalBase leaving(DataFile(), "leaving", 1);
      ZrRootBlock taken(&leaving);
      ASSERT_EQ(taken.TakeLockFile(), 0);
    }
    ASSERT_EQ(pipe(gate), 0);
    pid_t releaser = fork();
    ASSERT_GE(releaser, 0);
    if (releaser == 0) {
      close(gate[1]);
      char go;
      if (read(gate[0], &go, 1) != 1) _exit(3);
      // This process did not take the lock itself. A base with the same path, name and mode is
      // enough for the release to find the entry.
      LocalBase leaving(DataFile(), "leaving", 1);
      ZrRootBlock root(&leaving);
      _exit(root.ReleaseLockFile() == 0 ? 0 : 1);
    }
    close(gate[0]);
    ASSERT_EQ(write(gate[1], "g", 1), 1);
    close(gate[1]);
    LocalBase base(DataFile(), "db", 1);
    ZrRootBlock root(&base);
    // Either order must end the same way. If the release comes first, the file goes and this call
    // makes a new one; if this call comes first, the file holds two entries and the release leaves
    // one.
    EXPECT_EQ(root.TakeLockFile(), 0);
    int status = 0;
    ASSERT_EQ(waitpid(releaser, &status, 0), releaser);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(GetLockFileInfoByPath(DataFile().c_str(), info), 0) << "round " << round;
    ASSERT_EQ(info->Count(), 1) << "round " << round;
    EXPECT_STREQ(info->FirstApp()->logicalName.StrGet(), "db");
    delete info;
    ASSERT_EQ(RemoveLockFile(DataFile().c_str()), 0);
  }
}

namespace {

// The running database server of the test, with two protocols.
class TestServer : public ZrServerProtocols {
 public:
  int GetNumProtocols() const override { return 2; }
  void GetProtocol(int index, ZrLF_Protocol& protocol) const override {
    // The second protocol has only three strings with text; its two empty ones show up in the file
    // as the commas at the end of the line.
    const char* texts[2][5] = {{"tcp", "host", "7000", "a", "b"}, {"pipe", "host", "name", "", ""}};
    for (int i = 0; i < 5; ++i) protocol.text[i] = texts[index][i];
  }
};

}  // namespace

TEST_F(LockFile, AServersEntryCarriesItsProtocolsAndIsFoundByThem) {
  TestServer server;
  // This is a reference to the pointer itself, so the assignments below change what the whole
  // process sees.
  ZrServerProtocols*& context = ZrServerProtocols::Current();
  ASSERT_EQ(context, nullptr);  // null outside the server
  context = &server;
  LocalBase served(DataFile(), "db", 1), local(DataFile(), "db", 1);
  // Only this base is marked as a server's, so its entry lists the server's protocols while the
  // other one gets "none".
  served.SetComm(ZrCommServer);
  ZrRootBlock a(&served), b(&local);
  ASSERT_EQ(a.TakeLockFile(), 0);
  ASSERT_EQ(b.TakeLockFile(), 0);
  const std::string text = SlurpFile(Lock());
  EXPECT_NE(text.find("db," + DataFile() + ",1\n# number of protocols\n2\n# protocol\ntcp,host,7000,a,b\n"
                      "# protocol\npipe,host,name,,\n"),
            std::string::npos)
      << text;
  // The server's release takes its own entry, not the local one.
  ASSERT_EQ(a.ReleaseLockFile(), 0);
  ZrLockFileInfo* info = nullptr;
  ASSERT_EQ(GetLockFileInfoByPath(DataFile().c_str(), info), 0);
  ASSERT_EQ(info->Count(), 1);
  EXPECT_STREQ(info->FirstApp()->FirstProtocol()->text[0].StrGet(), "none");
  delete info;
  // The server object lives on this function's stack, so the shared pointer must not outlast it.
  context = nullptr;
}
