// Tests of configuration files: a table of file texts and the tuples they
// give, the buffer limit of the scanner, the written form and its reading
// back, the file times, and the search along ZRINIFILE, ZRPATH and the
// current directory in children that work in their own directories.
#include <gtest/gtest.h>

#include <climits>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include "child.h"
#include "configfixture.h"
#include "tempdir.h"
#include "zrcfgfile.h"

namespace {

// Each call loads its text from a new directory and by full path, so one case cannot see the file
// of another. The state is taken from the same ZrConfig that gives the tuples. The directory is
// declared before the ZrConfig and therefore outlives it.
std::vector<std::string> TuplesOf(const std::string& text, ZrConfigState* state = nullptr) {
  TempDir dir;
  WriteFile(dir / "zarn.cfg", text);
  ZrConfig config(ZrString((dir / "zarn.cfg").c_str()));
  if (state != nullptr) *state = config.GetState();
  return FileTuples(config);
}

using Lines = std::vector<std::string>;

// Long runs of one letter as "<letter>*<count>", so that failures stay legible.
Lines Squeezed(Lines lines) {
  for (std::string& line : lines) {
    std::string out;
    for (size_t i = 0; i < line.size();) {
      size_t j = i;
      while (j < line.size() && line[j] == line[i]) ++j;
      // A run is shortened from 21 equal characters on. The count stays in the text, so 16384 and
      // 16385 letters become k*16384 and k*16385 and still compare as different.
      out += j - i > 20 ? std::string(1, line[i]) + "*" + std::to_string(j - i) : line.substr(i, j - i);
      i = j;
    }
    line = out;
  }
  return lines;
}

}  // namespace

TEST(ConfigFile, TokenRules) {
  CleanSearchEnvironment clean;
  struct Case {
    const char* text;
    Lines tuples;
  } cases[] = {
      {"a = 1 ;note\n", {":a=1"}},
      {"  # comment\n; other\nx#y = 1\n", {":x#y=1"}},
      {"[servers\\\"a/b\"\\c]\nk = v\n", {"servers|a/b|c:k=v"}},
      {"[s\nk = v\n", {}},
      {"[a]\nk = 1\n[]\nt = 2\n", {":t=2", "a:k=1"}},
      {"[a]\n[]x\nk = 1\n", {"a:k=1"}},
      {"[a]\nk =[]\nthe next line ; note\n", {":k=the next line"}},
      {"[a]\nk = []\n", {"a:k=[]"}},
      {"k\n= v\n", {":k=v"}},
      {"k =\nj = \n", {":j="}},
      {"k = a=b[c]d # note\n", {":k=a=b[c]d"}},
      {"]k = v\n", {}},
      {"  ]k = v\n\t]j = w\n", {}},
      {"[a]\n ] k = v\nj = 1\nk ]x = 2\n", {"a:j=1", "a:k ]x=2"}},
      {"k = 1\nk = 2\n", {":k=2"}},
      {"k = v\r\nj = w\r\n", {":k=v", ":j=w"}},
      {"[/a/b/]\nk = 1\n", {"a|b:k=1"}},
      {"[A]\nk = 1\n[a]\nk = 2\n", {"A:k=1", "a:k=2"}},
      {"k =[]\n# note\nj = 1\n", {":j=1"}},
      {"[a\\\\b]\nk = 1\n", {"a:k=1"}},
      {"last = no newline", {":last=no newline"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.tuples, TuplesOf(c.text));
  }
}

// The header names 1 to 20, but the tuple is found under the path 1 to 18: further components are
// dropped and the section is still used.
TEST(ConfigFile, HeaderKeepsEighteenComponents) {
  CleanSearchEnvironment clean;
  TempDir dir;
  std::string header = "[";
  // Twenty slots hold 18 names, the nineteenth tried later, and at least one default string, which
  // ends the path in each lookup.
  ZrString path[20];
  for (int i = 1; i <= 20; ++i) {
    header += (i > 1 ? "\\" : "") + std::to_string(i);
    if (i <= 18) path[i - 1] = ZrString(std::to_string(i).c_str());
  }
  WriteFile(dir / "zarn.cfg", header + "]\nk = v\n");
  ZrConfig config(ZrString((dir / "zarn.cfg").c_str()));
  ZrString value;
  EXPECT_EQ(0, config.Get(ZrString("k"), value, path));
  EXPECT_STREQ("v", value.StrGet());
  // Adding the nineteenth name asks for a section below the stored one. The file spelled it out,
  // yet the lookup answers -2751 because the path was cut at 18.
  path[18] = ZrString("19");
  EXPECT_EQ(-2751, config.Get(ZrString("k"), value, path));
}

// The limit applies to names, values and section headers alike. A token that is too long stops the
// scan: tuples read before it stay, while its own tuple and the later "after = 2" are missing.
// Comments are not held to the limit, so the last row loads completely.
TEST(ConfigFile, TooLongTokenEndsTheScanWithState3) {
  CleanSearchEnvironment clean;
  // The two lengths lie one apart on either side of the limit, so a shift by a single character in
  // the scanner fails a row.
  const std::string fits(16384, 'k'), tooLong(16385, 'k');
  struct Case {
    std::string text;
    ZrConfigState state;
    Lines tuples;
  } cases[] = {
      {"good = 1\n" + fits + "=v\n", ZrConfigLoaded, {":good=1", ":" + fits + "=v"}},
      {"good = 1\n" + tooLong + " = v\nafter = 2\n", ZrConfigSyntaxError, {":good=1"}},
      {"good = 1\nk = " + tooLong + "\nafter = 2\n", ZrConfigSyntaxError, {":good=1"}},
      {"good = 1\n[" + tooLong + "]\nafter = 2\n", ZrConfigSyntaxError, {":good=1"}},
      {"good = 1\n# " + tooLong + "\nafter = 2\n", ZrConfigLoaded, {":good=1", ":after=2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Squeezed({c.text})[0]);
    // The start value is one that no row expects, so a state that was not filled in cannot pass
    // for a result.
    ZrConfigState state = ZrConfigNoSource;
    EXPECT_EQ(Squeezed(c.tuples), Squeezed(TuplesOf(c.text, &state)));
    EXPECT_EQ(c.state, state);
  }
}

// A file that once held a token too long for the scanner is still the
// file found: once mended on disk, an update reads it again in full.
TEST(ConfigFile, UpdateReadsAFileMendedAfterATooLongToken) {
  CleanSearchEnvironment clean;
  TempDir dir;
  const std::string file = dir / "zarn.cfg";
  WriteFile(file, "good = 1\nk = " + std::string(16385, 'k') + "\n");
  ZrConfig config(ZrString(file.c_str()));
  ASSERT_EQ(ZrConfigSyntaxError, config.GetState());
  WriteFile(file, "good = 2\nk = v\n");
  struct utimbuf later{time(nullptr) + 100, time(nullptr) + 100};
  ASSERT_EQ(0, utime(file.c_str(), &later));
  EXPECT_EQ(0, config.Update());
  EXPECT_EQ(ZrConfigLoaded, config.GetState());
  EXPECT_EQ((Lines{":good=2", ":k=v"}), FileTuples(config));

  // Too long again: what was read before the token stays, state 3 again.
  WriteFile(file, "good = 3\n[" + std::string(16385, 's') + "]\n");
  struct utimbuf latest{time(nullptr) + 200, time(nullptr) + 200};
  ASSERT_EQ(0, utime(file.c_str(), &latest));
  EXPECT_EQ(0, config.Update());
  EXPECT_EQ(ZrConfigSyntaxError, config.GetState());
  EXPECT_EQ((Lines{":good=3"}), FileTuples(config));
}

// The file is compared byte for byte before it is read back. A change to quoting, blank lines or
// the order of sections therefore fails here even if the scanner would accept the new form.
TEST(ConfigFile, WrittenFormReadsBack) {
  CleanSearchEnvironment clean;
  TempDir dir;
  const std::string file = dir / "zarn.cfg";
  WriteFile(file, "");
  ZrConfig config(ZrString(file.c_str()));
  ZrConfigTree* tree = config.GetConfigTree(1);
  ASSERT_NE(nullptr, tree);
  const ZrString top[] = {ZrString()};
  // Two components contain characters that also separate sections. They have to be written in
  // quotes, or b/c would come back as two levels, as [/a/b/] does in TokenRules.
  const ZrString quoted[] = {ZrString("a"), ZrString("b/c"), ZrString("d\\e"), ZrString()};
  const ZrString empty[] = {ZrString("nothing"), ZrString("below"), ZrString()};
  tree->Set(ZrString("r"), ZrString("1"), top);
  tree->Set(ZrString("k"), ZrString("v w"), quoted);
  tree->Set(ZrString("x"), ZrString("y"), empty);
  // The tuple x is removed again before n goes into the same section, so the written section must
  // hold n alone, without a trace of x.
  tree->DeleteTuple(ZrString("x"), empty);
  tree->Set(ZrString("n"), int32_t{-12}, empty + 0);
  EXPECT_EQ(0, config.Commit());
  EXPECT_EQ("[]\nr = 1\n\n"
            "[a\\\"b/c\"\\\"d\\e\"]\nk = v w\n\n"
            "[nothing\\below]\nn = -12\n\n",
            ReadFile(file));
  // A second ZrConfig has to get its tuples from the file, so this checks what Commit wrote and
  // not what the first tree still holds in memory.
  ZrConfig again(ZrString(file.c_str()));
  EXPECT_EQ((Lines{":r=1", "a|b/c|d\\e:k=v w", "nothing|below:n=-12"}), FileTuples(again));
}

TEST(ConfigFile, TimesOfLoadAndSave) {
  CleanSearchEnvironment clean;
  TempDir dir;
  const std::string file = dir / "zarn.cfg";
  WriteFile(file, "k = 1\n");
  ZrConfigFileSource source(ZrString(file.c_str()), ZrString("."), 0);
  ASSERT_EQ(ZrConfigLoaded, source.GetState());
  ZrConfigFileTree tree(nullptr, nullptr);
  ASSERT_EQ(0, source.Load(&tree));
  EXPECT_EQ(0, source.NeedUpdate());
  struct utimbuf later{time(nullptr) + 100, time(nullptr) + 100};
  ASSERT_EQ(0, utime(file.c_str(), &later));
  EXPECT_EQ(1, source.NeedUpdate());
  ASSERT_EQ(0, source.Save(&tree));  // the new time is taken
  EXPECT_EQ(0, source.NeedUpdate());
  EXPECT_EQ("[]\nk = 1\n\n", ReadFile(file));

  ASSERT_EQ(0, unlink(file.c_str()));
  EXPECT_EQ(0, source.NeedUpdate());
  EXPECT_EQ(-2753, source.Load(&tree));
  ASSERT_EQ(0, mkdir(file.c_str(), 0700));
  EXPECT_EQ(-2753, source.Save(&tree));
  // A directory in the file's place opens, but cannot be read.
  EXPECT_EQ(-2753, source.Load(&tree));
  ZrConfig onDirectory(ZrString(file.c_str()));
  EXPECT_EQ(ZrConfigNotFound, onDirectory.GetState());
  ZrConfigFileSource missing(ZrString((dir / "missing.cfg").c_str()), ZrString("."), 0);
  EXPECT_EQ(ZrConfigNotFound, missing.GetState());
  EXPECT_EQ(-2753, missing.Load(&tree));
}

// The working directory and the environment belong to the whole process, so they are changed in a
// child and the other tests keep theirs.
TEST(ConfigFile, SearchAlongZRINIFILEAndZRPATH) {
  // Each case in a child that works in its own temporary directory.
  std::string text = InChild([] {
    CleanSearchEnvironment clean;
    TempDir work, elsewhere;
    if (chdir(work.path().c_str()) != 0) return std::string("<no chdir>");
    WriteFile(elsewhere / "special.cfg", "where = elsewhere\n");
    setenv("ZRINIFILE", "special.cfg", 1);
    // The first entry does not exist and must be passed over. The second ends in a slash, and the
    // expected file name has a single one there, so the separator must not be doubled.
    setenv("ZRPATH", ("/nonexistent/dir;" + elsewhere.path() + "/").c_str(), 1);
    setenv("ZARNDEBUG", "1", 1);
    ConsoleCapture& console = ConsoleCapture::Install();
    ZrConfig config(ZrString("zarn.cfg"));
    std::string out = std::string(config.GetFileName().StrGet()) + "|" + std::to_string(config.GetState()) + "|" +
                      config.GetString(ZrString("where")).StrGet() + "|";
    for (const std::string& line : console.Lines()) out += line + ";";
    // The child alone knows the name of its temporary directory, so it sends it along as the last
    // field. The parent cuts at the last bar and builds the expected text from it.
    return out + "|" + elsewhere.path();
  });
  size_t bar = text.rfind('|');
  ASSERT_NE(std::string::npos, bar) << text;
  const std::string elsewhere = text.substr(bar + 1);
  EXPECT_EQ(elsewhere + "/special.cfg|0|elsewhere|ZrConfig: reads " + elsewhere + "/special.cfg;", text.substr(0, bar));
}

TEST(ConfigFile, SearchCases) {
  struct Case {
    const char* zrpath;      // null: unset; "$D" stands for the other directory
    const char* directory;   // the source's own directories
    bool ignoreEnvironment;
    const char* expected;    // "$W" the working directory, "$D" the other one
  } cases[] = {
      {nullptr, ".", false, "$W/zarn.cfg|0"},                      // the current directory
      {"$D", ".", false, "$W/zarn.cfg|0"},                          // the name as it is comes first
      {nullptr, "nowhere", false, "$W/zarn.cfg|0"},
      {"$D/not-a-directory.txt", "nowhere", false, "$W/zarn.cfg|0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    std::string text = InChild([&c] {
      CleanSearchEnvironment clean;
      TempDir work, other;
      if (chdir(work.path().c_str()) != 0) return std::string("<no chdir>");
      WriteFile(work / "zarn.cfg", "k = 1\n");
      // Each loop runs until its mark is gone. It ends because the temporary paths that are put in
      // do not contain $D or $W themselves.
      auto expand = [&](std::string s) {
        for (size_t at; (at = s.find("$D")) != std::string::npos;) s.replace(at, 2, other.path());
        for (size_t at; (at = s.find("$W")) != std::string::npos;) s.replace(at, 2, work.path());
        return s;
      };
      if (c.zrpath != nullptr) setenv("ZRPATH", expand(c.zrpath).c_str(), 1);
      ZrConfigFileSource source(ZrString("zarn.cfg"), ZrString(c.directory), c.ignoreEnvironment);
      std::string got = std::string(source.GetFileName().StrGet()) + "|" + std::to_string(source.GetState());
      // The comparison is made in the child, where both directory names are known. The parent sees
      // ok, or both texts when they differ.
      return got == expand(c.expected) ? std::string("ok") : got + " != " + expand(c.expected);
    });
    EXPECT_EQ("ok", text);
  }
}

TEST(ConfigFile, NotFoundKeepsTheNameAndSaysSo) {
  std::string text = InChild([] {
    CleanSearchEnvironment clean;
    TempDir work, other;
    if (chdir(work.path().c_str()) != 0) return std::string("<no chdir>");
    WriteFile(other / "only-here.cfg", "k = 1\n");
    setenv("ZRINIFILE", "only-here.cfg", 1);
    // The variable is set but empty, and the expected text still has the messages: being set is
    // enough.
    setenv("ZARNDEBUG", "", 1);
    ConsoleCapture& console = ConsoleCapture::Install();
    // This source ignores the environment, so it looks for absent.cfg itself, finds it nowhere and
    // keeps the bare name with state 2. The next one has the same arguments except the flag. It
    // takes only-here.cfg from ZRINIFILE, finds it in its own directory list and ends with state
    // 0.
    ZrConfigFileSource ignoring(ZrString("absent.cfg"), ZrString((other.path() + ";.").c_str()), 1);
    ZrConfigFileSource searching(ZrString("absent.cfg"), ZrString((other.path() + ";.").c_str()), 0);
    // A directory entry that is a file stands for its directory.
    ZrConfigFileSource fromFile(ZrString("only-here.cfg"), ZrString((other.path() + "/only-here.cfg").c_str()), 1);
    std::string out = std::string(ignoring.GetFileName().StrGet()) + "|" + std::to_string(ignoring.GetState()) +
                      "|" + std::to_string(searching.GetState()) + "|" +
                      (std::string(fromFile.GetFileName().StrGet()) == other.path() + "/only-here.cfg" ? "dir" : "?") +
                      "|";
    for (std::string line : console.Lines()) {
      // The directory's name differs from run to run, so it is replaced by $D to make the messages
      // comparable with a fixed text.
      for (size_t at; (at = line.find(other.path())) != std::string::npos;) line.replace(at, other.path().size(), "$D");
      out += line + ";";
    }
    return out;
  });
  EXPECT_EQ("absent.cfg|2|0|dir|ZrConfig: unable to find absent.cfg;ZrConfig: reads $D/only-here.cfg;"
            "ZrConfig: reads $D/only-here.cfg;",
            text);
}

// A file found deep in the tree is named by its absolute path, however
// long, up to the system's longest path; a longer one counts as not found.
TEST(ConfigFile, PathLongerThanTheBufferCountsAsNotFound) {
  struct Case {
    size_t depth;          // the length of the directory's path at least
    bool byEnvironment;    // named by its absolute path in ZRINIFILE
    const char* expected;  // "$F" stands for the file's absolute path
  } cases[] = {
      {300, false, "$F|0"},
      {300, true, "$F|0"},
      {PATH_MAX + 100, false, "zarn.cfg|2"},
  };
  for (const Case& c : cases) {
    std::string text = InChild([&c] {
      CleanSearchEnvironment clean;
      TempDir work;
      // Made one component at a time, from inside, so that paths longer
      // than the system takes can be made too.
      if (chdir(work.path().c_str()) != 0) return std::string("<no chdir>");
      std::string deep = work.path();
      while (deep.size() < c.depth) {
        const std::string component = "directory-of-some-length";
        if (mkdir(component.c_str(), 0700) != 0 || chdir(component.c_str()) != 0) return std::string("<no mkdir>");
        deep += "/" + component;
      }
      WriteFile("zarn.cfg", "k = 1\n");
      const std::string file = deep + "/zarn.cfg";
      if (c.byEnvironment) {
        setenv("ZRINIFILE", file.c_str(), 1);
        if (chdir(work.path().c_str()) != 0) return std::string("<no chdir>");
      }
      ZrConfigFileSource source(ZrString("zarn.cfg"), ZrString("."), 0);
      std::string got = std::string(source.GetFileName().StrGet()) + "|" + std::to_string(source.GetState());
      std::string expected = c.expected;
      if (expected.compare(0, 2, "$F") == 0) expected.replace(0, 2, file);
      // Chdir out, so that the temporary directory can be removed.
      if (chdir("/") != 0) return std::string("<no chdir>");
      return got == expected ? std::string("ok") : got.substr(0, 300) + " != " + expected.substr(0, 300);
    });
    EXPECT_EQ("ok", text) << c.depth << (c.byEnvironment ? " by ZRINIFILE" : "");
  }
}
