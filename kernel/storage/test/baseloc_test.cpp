// Tests of the database file locations: splitting paths, the database a
// physical name names, resolving the data file, the dictionary's directory
// (the process's directory untouched), the physical open modes, the index
// file name with "indexFilePath", the creation of directories with its
// roll-back, and the file names of a class.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "bksport.h"
#include "dbfixture.h"
#include "zradminl.h"
#include "zrbaseloc.h"
#include "zrstoragecodes.h"

namespace {

// A null buffer and an empty string both read as "", so an expected "" in the tables below accepts
// either.
std::string TextOf(const ZrString& s) { return s.StrGet() != nullptr ? s.StrGet() : ""; }

// Adds nothing to the fixture; gtest takes the name of the fixture class as the name of the suite.
class Location : public DatabaseDirectory {};

// A base that says it is a dictionary.
class DictionaryBase : public LocalBase {
 public:
  using LocalBase::LocalBase;
  // ZrBaseLocation sets kDictionary from this answer when it is built from a base, and
  // ZrLocalAdmin puts an underscore before the class's file names; the last test checks both.
  unsigned short IsDictionary() override { return 1; }
};

}  // namespace

TEST(LocationPaths, CutLastPathComponent) {
  // The cut falls at the last slash or backslash. With flag 0 a closing separator is itself the
  // cut: "/a/b/" gives the head "/a/b" and leaves the last part unwritten. With flag 1 it stays
  // with its component, giving "/a" and "b/". Without any separator the answer is -2019 and
  // neither output is touched.
  struct Case { const char* path; unsigned short flag; int result; const char* head; const char* last; } cases[] = {
      {"/a/b/c", 0, 0, "/a/b", "c"},   {"a\\b", 0, 0, "a", "b"},      {"/a/b/", 0, 0, "/a/b", "keep"},
      {"/a/b/", 1, 0, "/a", "b/"},    {"x", 0, -2019, "keep", "keep"}, {"", 1, -2019, "keep", "keep"},
      {"abc", 0, -2019, "keep", "keep"}, {"/x", 0, 0, "", "x"}};
  for (const Case& c : cases) {
    // Both outputs start with a marker, so a part that the call leaves alone shows as "keep" and
    // can be told from one set to "".
    ZrString head("keep"), last("keep");
    EXPECT_EQ(ZrBaseLocation::CutLastPathComponent(c.path, head, last, c.flag), c.result) << c.path;
    EXPECT_EQ(TextOf(head), c.head) << c.path;
    EXPECT_EQ(TextOf(last), c.last) << c.path;
  }
}

TEST(LocationPaths, ConstructPhysicalName) {
  const uint16_t file = ZrBaseLocation::kFile, dict = ZrBaseLocation::kDictionary;
  // A path is cut to its directory when its last part is the data file that the flags call for:
  // objects.dat without flags, _objects.dat with kDictionary. The dictionary's file without the
  // flag is -2095, the other mismatches are -2019, and a failure still leaves the physical name in
  // the result. Other last parts, such as "db" or "other.dat", pass as they are.
  struct Case { const char* physical; uint16_t flags; int result; const char* expected; } cases[] = {
      {"/d/objects.dat", 0, 0, "/d"},
      {"/d/objects.dat", file, -2019, "/d/objects.dat"},
      {"/d/objects.dat", dict, -2019, "/d/objects.dat"},
      {"/d/_objects.dat", 0, -2095, "/d/_objects.dat"},
      {"/d/_objects.dat", dict, 0, "/d"},
      {"/d/_objects.dat", dict | file, -2019, "/d/_objects.dat"},
      {"/d/Objects.dat", 0, 0, "/d/Objects.dat"},  // names compare with case
      {"/d/", 0, 0, "/d"},
      {"/d/other.dat", 0, 0, "/d/other.dat"},
      {"/d/db", 0, 0, "/d/db"}};
  for (const Case& c : cases) {
    ZrBaseLocation location;
    location.SetFlags(c.flags);
    ZrString result;
    EXPECT_EQ(location.ConstructPhysicalName("db", c.physical, result), c.result) << c.physical << " " << c.flags;
    EXPECT_EQ(TextOf(result), c.expected) << c.physical << " " << c.flags;
  }
}

TEST(LocationPaths, PhysicalOpenModes) {
  // The columns stand as mode, force, physical, while the call takes the force last. Force lowers
  // the result by 2 where the table tries it: mode 2 gives 387 without it and 385 with it, and
  // mode 0x13 gives 16385.
  struct Case { unsigned short mode, force, physical; } cases[] = {
      {2, 0, 387}, {3, 0, 387}, {1, 0, 385}, {0x11, 0, 16385}, {0x14, 0, 16387}, {2, 1, 385},
      {0x12, 1, 385}, {0x13, 1, 16385}, {0x15, 0, 16387}, {0, 0, 387}};
  for (const Case& c : cases) {
    unsigned short physical = 0;
    EXPECT_EQ(ZrBaseLocation::ComputePhysicalOpenMode(c.mode, physical, c.force), 0);
    EXPECT_EQ(physical, c.physical) << std::hex << c.mode << " force " << c.force;
  }
}

TEST_F(Location, ResolveNamesTheDataFile) {
  SpillFile(Path("objects.dat"), "x");
  SpillFile(Path("base.dat"), "x");
  const uint16_t asGiven = ZrBaseLocation::kAsGiven, reorg = ZrBaseLocation::kReorganisation,
                 dict = ZrBaseLocation::kDictionary, file = ZrBaseLocation::kFile;
  // A directory resolves to the data file in it, even where this test writes no such file, as for
  // _objects.dat and the .reo names. A file keeps its name, or changes its extension to .reo for a
  // reorganisation. kAsGiven lets a name through that does not exist, but together with
  // kReorganisation the name must exist, hence -2031 in the last row.
  struct Case { std::string name; uint16_t flags; int result; std::string path; bool isFile; } cases[] = {
      {dir_, 0, 0, Path("objects.dat"), false},
      {dir_ + "/", 0, 0, Path("objects.dat"), false},
      {dir_, dict, 0, Path("_objects.dat"), false},
      {dir_, reorg, 0, Path("objects.reo"), false},
      {dir_, reorg | dict, 0, Path("_objects.reo"), false},
      {Path("base.dat"), 0, 0, Path("base.dat"), true},
      {Path("base.dat"), reorg, 0, Path("base.reo"), true},
      {Path("missing"), 0, -2031, "", false},
      {Path("new"), asGiven, 0, Path("new/objects.dat"), false},
      {Path("new.dat"), asGiven | file, 0, Path("new.dat"), true},
      {Path("missing"), asGiven | reorg, -2031, "", false}};
  for (const Case& c : cases) {
    ZrBaseLocation location;
    location.SetFlags(c.flags);
    ZrString path;
    EXPECT_EQ(location.Resolve(path, c.name.c_str()), c.result) << c.name;
    EXPECT_EQ(TextOf(path), c.path) << c.name;
    if (c.result == 0) {
      // Resolve itself sets kFile when the name turns out to be a file, so callers can read the
      // kind of location from the flags afterwards.
      EXPECT_EQ((location.GetFlags() & file) != 0, c.isFile) << c.name;
    }
  }
}

// A name whose status query fails is not found, as one whose look for it
// fails: a directory taken for a file would name a data file beside it
// (the new file of a reorganisation outside the database's directory),
// and the location would stay marked as a file.
TEST_F(Location, ANameWhoseStatusQueryFailsIsNotFound) {
  SpillFile(Path("base.dat"), "x");
  const uint16_t reorg = ZrBaseLocation::kReorganisation;
  // The field failed says which status query gets the error. Failing the first or the second makes
  // the name not found; with 3 the directory still resolves, so two good answers are enough for
  // it.
  struct Case { std::string name; uint16_t flags; int failed; int result; std::string path; } cases[] = {
      {dir_, 0, 1, -2031, ""},           {dir_, 0, 2, -2031, ""},
      {dir_, reorg, 2, -2031, ""},       {Path("base.dat"), reorg, 2, -2031, ""},
      {dir_, reorg, 3, 0, Path("objects.reo")}};
  for (const Case& c : cases) {
    ZrBaseLocation location;
    location.SetFlags(c.flags);
    ZrString path;
    // Armed right before the call, so that the queries of the fixture and of SpillFile are not
    // counted.
    bksport::FailCall(bksport::Call::kQuery, c.failed, EIO);
    const int result = location.Resolve(path, c.name.c_str());
    // Cleared before the checks, so a fault that was not used up cannot hit a later case.
    bksport::ClearFaults();
    EXPECT_EQ(result, c.result) << c.name << " " << c.failed;
    EXPECT_EQ(TextOf(path), c.path) << c.name << " " << c.failed;
    // Compared with the flags as they were set, which shows that kFile was not left behind by the
    // failed attempt.
    EXPECT_EQ(location.GetFlags(), c.flags) << c.name << " " << c.failed;
  }
}

TEST_F(Location, DictionaryNamedDotIsTheDatabasesOwnDirectory) {
  mkdir(Path("db").c_str(), 0700);
  // The base may be known by its data file or by its directory; "." gives the same directory for
  // both. The closing slash or backslash is accepted too, while ".." and a plain name stay
  // unchanged.
  struct Case { std::string logical, name, expected; } cases[] = {
      {Path("db/objects.dat"), ".", Path("db")},
      {Path("db/objects.dat"), "./", Path("db")},
      {Path("db/objects.dat"), ".\\", Path("db")},
      {Path("db"), ".", Path("db")},
      {Path("db"), "dict", "dict"},
      {Path("db"), "..", ".."}};
  for (const Case& c : cases) {
    LocalBase base(Path("db"), c.logical, 2);
    ZrString name(c.name.c_str());
    ZrBaseLocation::ConstructDictionaryName(&base, name);
    EXPECT_EQ(TextOf(name), c.expected) << c.name;
  }
  // The dictionary path is absolute; no process directory changes, also
  // when the test runs from another directory (in a child of its own).
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit on every path, so neither the fixture's clean-up nor the rest
  // of the test run happens a second time in it.
  if (child == 0) {
    // Code 3 keeps a failed chdir apart from code 1, a wrong path.
    if (chdir("/") != 0) _exit(3);
    LocalBase byFile(Path("db/objects.dat"), "db", 2), byDirectory(Path("db"), "db", 2);
    bool ok = TextOf(ZrBaseLocation::DictionaryPath(&byFile, "dict")) == Path("db/dict") &&
              TextOf(ZrBaseLocation::DictionaryPath(&byDirectory, "dict")) == Path("db/dict") &&
              TextOf(ZrBaseLocation::DictionaryPath(&byFile, ".")) == Path("db") &&
              TextOf(ZrBaseLocation::DictionaryPath(&byFile, "/abs/dict")) == "/abs/dict";
    char here[256];
    // Reading the directory back after the four calls shows that none of them moved the process
    // away from "/".
    ok = ok && getcwd(here, sizeof here) != nullptr && std::string(here) == "/";
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit code, so WIFEXITED has to hold before the code counts.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(Location, IndexFileNameFollowsIndexFilePath) {
  // A bare name replaces "objects" beside the data file, a closing slash keeps "objects" in the
  // given directory, and a given extension gives way to .idx: "/elsewhere/keys.x" becomes
  // "/elsewhere/keys.idx". A location marked as a file gets -1 and an empty name.
  struct Case { const char* setting; bool dictionary; uint16_t flags; int result; std::string expected; } cases[] = {
      {nullptr, false, 0, 0, Path("objects.idx")},
      {nullptr, true, ZrBaseLocation::kDictionary, 0, Path("_objects.idx")},
      {"keys", false, 0, 0, Path("keys.idx")},
      {"/elsewhere/", false, 0, 0, "/elsewhere/objects.idx"},
      {"/elsewhere/keys.x", false, 0, 0, "/elsewhere/keys.idx"},
      {"sub/keys", false, 0, 0, Path("sub/keys.idx")},
      {nullptr, false, ZrBaseLocation::kFile, -1, ""}};
  for (const Case& c : cases) {
    // A new configuration for each row, or the setting of the row before would still hold for the
    // rows that have none.
    config_.reset(new ZrConfig);
    DefaultConfig(config_.get());
    if (c.setting != nullptr) SetText("indexFilePath", c.setting, "db");
    LocalBase base(dir_, "db", 2);
    ZrBaseLocation location;
    location.SetFlags(c.flags);
    ZrString result;
    EXPECT_EQ(location.ConstructIndexFileName(&base, result), c.result) << (c.setting ? c.setting : "-");
    EXPECT_EQ(TextOf(result), c.expected) << (c.setting ? c.setting : "-");
  }
  // The setting equal to the physical name counts as none.
  SetText("indexFilePath", dir_.c_str(), "db");
  LocalBase base(dir_, "db", 2);
  ZrString result;
  EXPECT_EQ(ZrBaseLocation().ConstructIndexFileName(&base, result), 0);
  EXPECT_EQ(TextOf(result), Path("objects.idx"));
}

TEST_F(Location, MissingDirectoriesAreMadeAndRemovedAgainOnFailure) {
  ZrBaseLocation location;
  ZrString made;
  // None of the three levels exists yet, so one call has to make a, a/b and a/b/c, and the path
  // comes back in the second argument.
  ASSERT_EQ(location.ResolveIndexLocation(Path("a/b/c").c_str(), &made), 0);
  EXPECT_EQ(TextOf(made), Path("a/b/c"));
  EXPECT_TRUE(FileThere(Path("a/b/c")));
  // A file in the way: what was made is removed, what was there stays.
  ASSERT_EQ(location.ResolveIndexLocation(Path("a/q").c_str(), nullptr), 0);
  SpillFile(Path("a/q/plain"), "x");
  // The path makes a/r and a/r/s, climbs back to a and then meets the plain file a/q/plain, below
  // which no directory can be made. The roll-back has to remove the two new levels but not a/q,
  // which stood before the call.
  EXPECT_EQ(location.ResolveIndexLocation(Path("a/r/s/../../q/plain/t").c_str(), nullptr), -2019);
  EXPECT_FALSE(FileThere(Path("a/r")));
  EXPECT_TRUE(FileThere(Path("a/q/plain")));
  // For a location marked as a file, the directory of the name.
  ZrBaseLocation fileLocation;
  fileLocation.ExpBaseIsAFile();
  // Makes f and f/g but not base.dat, as the last part names the file.
  ASSERT_EQ(fileLocation.ResolveIndexLocation(Path("f/g/base.dat").c_str(), &made), 0);
  EXPECT_EQ(TextOf(made), Path("f/g"));
  EXPECT_FALSE(FileThere(Path("f/g/base.dat")));
}

TEST_F(Location, FileNamesOfAClass) {
  LocalBase plain(dir_, "db", 2);
  DictionaryBase dictionary(dir_, "dict", 2);
  ZrLocalAdmin a(&plain, 0), b(&dictionary, 0);
  ZrClassId id(123, 4);
  ZrString name;
  // The class number is filled up to five digits, 123 to 00123, and the version 4 does not show in
  // the name.
  a.GenIXFileName(id, name);
  EXPECT_EQ(TextOf(name), "00123.idx");
  b.GenIXFileName(id, name);
  EXPECT_EQ(TextOf(name), "_00123.idx");
  a.GenBucketFileName(id, "ext", name);
  EXPECT_EQ(TextOf(name), "00123_ext");
  b.GenBucketFileName(id, "ext", name);
  EXPECT_EQ(TextOf(name), "_00123_ext");
  EXPECT_EQ(ZrBaseLocation(&dictionary).GetFlags(), ZrBaseLocation::kDictionary);
  EXPECT_EQ(ZrBaseLocation(&plain).GetFlags(), 0);
}
