// Names, paths and directories of the basic file services.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "bks.h"
#include "port/bksport.h"
#include "storetest.h"
#include "tempdir.h"

namespace {

// Backslashes come back as slashes in the directory part. Only the last dot of the final name
// starts the extension: "/a.b/file" has none, and "archive.tar.gz" splits into "archive.tar" and
// ".gz". A "c:" stays part of the name.
TEST(BksPath, SplitAcceptsBothSeparatorsAndHasNoDrive) {
  struct Case { const char* path; const char* dir; const char* name; const char* ext; } cases[] = {
      {"/db/objects.dat", "/db/", "objects", ".dat"},
      {"db\\sub\\objects.da1", "db/sub/", "objects", ".da1"},
      {"c:objects.dat", "", "c:objects", ".dat"},
      {"objects", "", "objects", ""},
      {"/a.b/file", "/a.b/", "file", ""},
      {"/db/archive.tar.gz", "/db/", "archive.tar", ".gz"},
      {"/db/", "/db/", "", ""},
  };
  for (const Case& c : cases) {
    // The drive buffer starts as "x", so the empty string checked below proves that the split
    // clears it.
    char drive[BKS_MAX_PATH] = "x", dir[BKS_MAX_PATH], name[BKS_MAX_PATH], ext[BKS_MAX_PATH];
    EXPECT_EQ(bkssplitpath(c.path, drive, dir, name, ext), 0) << c.path;
    EXPECT_STREQ(drive, "") << c.path;
    EXPECT_STREQ(dir, c.dir) << c.path;
    EXPECT_STREQ(name, c.name) << c.path;
    EXPECT_STREQ(ext, c.ext) << c.path;
  }
  char dir[BKS_MAX_PATH];
  EXPECT_EQ(bkssplitpath(nullptr, nullptr, dir, nullptr, nullptr), -302);
  // BKS_MAX_PATH characters leave no room for the closing zero. The buffer dir is never
  // initialised here, so its empty string shows that a refused split still writes its output.
  std::string tooLong(BKS_MAX_PATH, 'a');
  EXPECT_EQ(bkssplitpath(tooLong.c_str(), nullptr, dir, nullptr, nullptr), -302);
  EXPECT_STREQ(dir, "");
}

TEST(BksPath, BuildingPathsIsRefusedWhenTooLong) {
  char out[BKS_MAX_PATH];
  // A separator or a dot is put in only where the parts lack one, and an empty or null directory
  // adds no leading slash. The drive "c:" passed below never reaches the result.
  struct Case { const char* dir; const char* name; const char* ext; const char* path; } cases[] = {
      {"/db", "objects", "dat", "/db/objects.dat"},
      {"\\db\\", "objects", ".da1", "/db/objects.da1"},
      {"", "objects", "", "objects"},
      {nullptr, "x", nullptr, "x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bksmkpath(out, "c:", c.dir, c.name, c.ext), 0);
    EXPECT_STREQ(out, c.path);
  }
  std::string longName(BKS_MAX_PATH - 3, 'n');  // with "/d/" one too many
  EXPECT_EQ(bksmkpath(out, nullptr, "/d", longName.c_str(), nullptr), -302);
  // The last case left "x" in out, so a refused build must also clear the buffer.
  EXPECT_STREQ(out, "");

  // The directory comes from the second path and the name with its extension from the first; the
  // "x.y" is dropped.
  EXPECT_STREQ(bksCalculatePhysicalFileName("/old/objects.dat", "/new/place/x.y", out),
               "/new/place/objects.dat");
  EXPECT_STREQ(bksCalculatePhysicalFileName("objects.da1", "relative\\x", out), "relative/objects.da1");
  EXPECT_STREQ(bksCalculateBaseFileName("\\db\\objects.d10", out), "objects.d10");
  // The long name alone would still fit the buffer; it is the directory in front that makes the
  // result too long and the answer null.
  std::string deep = "/" + std::string(BKS_MAX_PATH - 20, 'd') + "/";
  EXPECT_EQ(bksCalculatePhysicalFileName(longName.c_str(), deep.c_str(), out), nullptr);
}

TEST(BksPath, AbsolutePaths) {
  // Only a leading separator of either kind makes a path absolute. A drive prefix does not, even
  // with a backslash behind it.
  struct Case { const char* path; int absolute; } cases[] = {
      {"/db", 1}, {"\\db", 1}, {"c:db", 0}, {"c:\\db", 0}, {"db\\sub", 0}, {"", 0}, {nullptr, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(bksIsAbsolutePath(c.path), c.absolute) << (c.path ? c.path : "null");

  char out[64];
  // The "." is dropped, ".." takes "b" with it, and the backslash becomes a slash. A trailing
  // slash survives, as the next line shows.
  EXPECT_STREQ(bksabspath("/a/./b/../c\\d", out, sizeof out), "/a/c/d");
  EXPECT_STREQ(bksabspath("/a/b/", out, sizeof out), "/a/b/");
  EXPECT_EQ(bksabspath(nullptr, out, sizeof out), nullptr);
  // These 71 characters exceed the 64 bytes of out, so the answer is null and not a shortened
  // path.
  std::string tooLong = "/" + std::string(70, 'x');
  EXPECT_EQ(bksabspath(tooLong.c_str(), out, sizeof out), nullptr);

  TempDir dir;
  std::string expected = dir.path() + "/sub/f";
  // Changing the working directory affects the whole process, so this runs in a child and the
  // other tests keep theirs. The child answers 1 for a match, 0 for a mismatch and -1 when the
  // change of directory fails.
  int same = InChild([&] {
    char path[BKS_MAX_PATH];
    if (bkschdir(dir.path().c_str()) != 0) return -1;
    const char* full = bksabspath("sub\\.\\f", path, sizeof path);
    return full != nullptr && expected == full ? 1 : 0;
  });
  EXPECT_EQ(same, 1);
}

TEST(BksPath, RenameNeverReplacesAndCopyOverwrites) {
  TempDir dir;
  std::string a = dir / "a", b = dir / "b", c = dir / "c";
  WriteFile(a, "first");
  WriteFile(b, "second");
  EXPECT_EQ(bksrename(a.c_str(), b.c_str()), BKS_FILE_EXISTS);
  EXPECT_EQ(ReadFile(b), "second");
  EXPECT_EQ(bkscopy(a.c_str(), b.c_str()), 0);
  EXPECT_EQ(ReadFile(b), "first");
  // The failed copy must not leave an empty target behind: the rename to the same name on the next
  // line would then be refused.
  EXPECT_EQ(bkscopy((dir / "none").c_str(), c.c_str()), BKS_NOT_FOUND);
  EXPECT_EQ(bksrename(a.c_str(), c.c_str()), 0);
  EXPECT_EQ(ReadFile(c), "first");
  EXPECT_EQ(bksaccess(a.c_str(), 0), -1);
}

TEST(BksPath, Directories) {
  TempDir dir;
  std::string sub = dir / "sub";
  EXPECT_EQ(bksmkdir(sub.c_str()), 0);
  EXPECT_EQ(bksmkdir(sub.c_str()), BKS_FILE_EXISTS);
  EXPECT_EQ(bksisdir(sub.c_str()), 1);
  WriteFile(sub + "/f", "x");
  EXPECT_EQ(bksisdir((sub + "/f").c_str()), 0);
  EXPECT_EQ(bksrmdir(sub.c_str()), BKS_DIR_NOT_EMPTY);
  EXPECT_EQ(bksdelet((sub + "/f").c_str()), 0);
  EXPECT_EQ(bksrmdir(sub.c_str()), 0);

  bksFreeDiskSpaceInfo info{};
  // No "f" exists directly in this directory, so the query has to work for a path whose last part
  // is missing.
  EXPECT_EQ(bksGetFreeDiskSpace((dir / "f").c_str(), &info), 0);
  EXPECT_GT(info.totalBytes, 0u);
  EXPECT_LE(info.freeBytesAvailable, info.totalBytes);

  std::string pattern = dir / "tmpXXXXXX";
  // The name is built in place, so the pattern needs a writable copy with its own closing zero.
  // The answer is the same buffer, with the six X replaced and the part before them unchanged.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back(0);
  EXPECT_EQ(bkstmpname(name.data()), name.data());
  EXPECT_EQ(std::string(name.data()).substr(0, pattern.size() - 6), pattern.substr(0, pattern.size() - 6));
  EXPECT_EQ(std::string(name.data()).find("XXXXXX"), std::string::npos);
  char bad[] = "noPattern";
  EXPECT_EQ(bkstmpname(bad), nullptr);

  FILE* stream = std::fopen((dir / "m").c_str(), "w");
  ASSERT_NE(stream, nullptr);
  int32_t time = 0;
  EXPECT_EQ(bksModificationTime(bksFileHandle(stream), time), 0);
  EXPECT_GT(time, 0);
  std::fclose(stream);
  EXPECT_EQ(bksModificationTime(-1, time), BKS_INVALID_HANDLE);
}

// Enumerate hands each entry name to HandleEntry; an answer other than 0 ends the listing and
// becomes the result of Enumerate.
class Collect : public ZrFileEnumerator {
 public:
  // The default -1 never equals a count of names, so such a collector runs to the end.
  explicit Collect(int stopAfter = -1) : stopAfter_(stopAfter) {}
  int HandleEntry(const char* name) override {
    // The name is stored before the count is compared, so the entry that stops the listing is kept
    // too: stopAfter 2 leaves two names.
    names.push_back(name);
    return static_cast<int>(names.size()) == stopAfter_ ? -7 : 0;
  }
  std::vector<std::string> names;

 private:
  int stopAfter_;
};

// The kind of a name: a status query that fails is no answer of a kind,
// where bksisdir answers it as a name that is no directory.
TEST(BksPath, TheKindOfANameTellsAFailedStatusQueryFromAFile) {
  TempDir dir;
  WriteFile(dir / "file", "x");
  // The table below keeps bare pointers into these strings, so they must be named objects that
  // outlive it.
  const std::string directory = dir.path(), file = dir / "file", missing = dir / "missing";
  struct Case {
    const char* path;
    bool failQuery;
    int kind;
    int isDirectory;
  } cases[] = {{directory.c_str(), false, 1, 1}, {file.c_str(), false, 0, 0},   {missing.c_str(), false, -1, 0},
               {directory.c_str(), true, -1, 0}, {file.c_str(), true, -1, 0},    {nullptr, false, -1, 0}};
  for (const Case& c : cases) {
    const std::string shown = std::string(c.path != nullptr ? c.path : "null") + (c.failQuery ? " failed" : "");
    if (c.failQuery) bksport::FailCall(bksport::Call::kQuery, 1, EIO);
    EXPECT_EQ(bksPathKind(c.path), c.kind) << shown;
    // The fault is set for the first query after arming, so each of the two calls needs its own.
    if (c.failQuery) bksport::FailCall(bksport::Call::kQuery, 1, EIO);
    EXPECT_EQ(bksisdir(c.path), c.isDirectory) << shown;
    bksport::ClearFaults();
  }
}

TEST(BksPath, EnumeratorListsEveryEntry) {
  TempDir dir;
  WriteFile(dir / "one", "1");
  WriteFile(dir / "two", "2");
  Collect all;
  EXPECT_EQ(all.Enumerate(dir.path().c_str()), 0);
  // Directory order is not fixed, so the names are sorted before they are compared. The "." and
  // ".." entries are reported as well.
  std::sort(all.names.begin(), all.names.end());
  EXPECT_EQ(all.names, (std::vector<std::string>{".", "..", "one", "two"}));
  Collect stop(2);
  EXPECT_EQ(stop.Enumerate(dir.path().c_str()), -7);
  EXPECT_EQ(stop.names.size(), 2u);
  // A null path has its own code, while a plain file and a missing name share -303. In none of
  // these cases is HandleEntry called.
  Collect none;
  EXPECT_EQ(none.Enumerate(nullptr), -2002);
  EXPECT_EQ(none.Enumerate((dir / "one").c_str()), -303);
  EXPECT_EQ(none.Enumerate((dir / "missing").c_str()), -303);
  EXPECT_TRUE(none.names.empty());
}

}  // namespace
