// Tests of the configuration model: the order of the trees, the fall-back
// to enclosing sections, variable substitution with its bounds, typed
// values, the C-string getters of the published configuration, the trace
// lines, the tree list, update, commit, empty, dump, the walk and the
// parameter sets of a section.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <utime.h>

#include "configfixture.h"
#include "tempdir.h"
#include "zrcfgfile.h"
#include "zrparset.h"
#include "zrstream.h"

namespace {

// A section path is an array of names closed by an empty string. With no name before the end it
// stands for the top level.
const ZrString kTop[] = {ZrString()};

// A configuration built from a file of this text (in its own directory).
// A file named by ZRINIFILE would be read in its place, and tests of other
// suites in the same program leave it set.
class FileConfig {
 public:
  // The order matters: the variable must be gone and the file written before the configuration is
  // constructed, since the constructor reads the file.
  explicit FileConfig(const std::string& text) {
    unsetenv("ZRINIFILE");
    WriteFile(file(), text);
    config = std::make_unique<ZrConfig>(ZrString(file().c_str()));
  }
  std::string file() const { return dir / "zarn.cfg"; }
  // Declared before the configuration, so it is destroyed after it: the directory outlives the
  // object that was read from it.
  TempDir dir;
  std::unique_ptr<ZrConfig> config;
};

// The trace switches are the process's, taken from the last configuration
// file read: one without them switches tracing off again.
void SwitchTracingOff() { FileConfig quiet(""); }

// The start value "<unset>" tells a failed lookup, which leaves the string alone, from one that
// found an empty value. The result code goes out through the last parameter when the caller asks
// for it.
std::string StringOf(ZrConfig& config, const char* key, const ZrString* path = nullptr, int* result = nullptr) {
  ZrString value("<unset>");
  int r = config.Get(ZrString(key), value, path);
  if (result != nullptr) *result = r;
  return value.StrGet();
}

// Collects what a stream is given.
class StringStream : public ZrOutStreamStub {
 public:
  using ZrOutStreamStub::operator<<;
  // Pointers are dropped: their text would differ from run to run.
  ZrOutStreamStub& operator<<(const void*) override { return *this; }
  ZrOutStreamStub& operator<<(char value) override { return Add(std::string(1, value)); }
  ZrOutStreamStub& operator<<(double value) override { return Add(std::to_string(value)); }
  ZrOutStreamStub& operator<<(float value) override { return Add(std::to_string(value)); }
  ZrOutStreamStub& operator<<(unsigned long value) override { return Add(std::to_string(value)); }
  ZrOutStreamStub& operator<<(unsigned short value) override { return Add(std::to_string(value)); }
  ZrOutStreamStub& operator<<(unsigned int value) override { return Add(std::to_string(value)); }
  ZrOutStreamStub& operator<<(long value) override { return Add(std::to_string(value)); }
  ZrOutStreamStub& operator<<(short value) override { return Add(std::to_string(value)); }
  ZrOutStreamStub& operator<<(int value) override { return Add(std::to_string(value)); }
  ZrOutStreamStub& operator<<(const char* text) override { return Add(text); }
  ZrOutStreamStub& EndLine() override { return Add("\n"); }
  ZrOutStreamStub& Flush() override { return *this; }
  std::string text;

 private:
  // Each operator that takes text or a number ends here and returns the stream itself, so calls
  // can be chained.
  ZrOutStreamStub& Add(const std::string& more) {
    text += more;
    return *this;
  }
};

}  // namespace

// Set writes to the transient tree, which is searched before the file's tree. The file's value is
// hidden, not replaced, and comes back once the transient one is deleted.
TEST(Config, TransientTreeHidesTheFile) {
  CleanSearchEnvironment clean;
  FileConfig file("a = file\nb = only in file\n");
  ZrConfig& config = *file.config;
  EXPECT_EQ(ZrConfigLoaded, config.GetState());
  EXPECT_EQ("file", StringOf(config, "a"));
  EXPECT_EQ(0, config.Set(ZrString("a"), ZrString("transient")));
  EXPECT_EQ("transient", StringOf(config, "a"));
  EXPECT_EQ("only in file", StringOf(config, "b"));
  EXPECT_EQ(0, config.DeleteTuple(ZrString("a")));
  // The file still holds the key, yet the second delete finds nothing: DeleteTuple without a path
  // works on the transient tree and does not reach into the file's.
  EXPECT_EQ(-2751, config.DeleteTuple(ZrString("a")));
  EXPECT_EQ("file", StringOf(config, "a"));
}

// A configuration read from a file starts with no flags, so a lookup stays in the section it names
// and gives -2751 if the key is not there.
TEST(Config, FileConfigurationDoesNotFallBack) {
  CleanSearchEnvironment clean;
  FileConfig file("top = 1\n[databases\\db1]\nown = 2\n[a]\nk = 3\n");
  ZrConfig& config = *file.config;
  EXPECT_EQ(0u, config.GetConfigFlags());
  const ZrString db1[] = {ZrString("databases"), ZrString("db1"), ZrString()};
  int result = 0;
  EXPECT_EQ("<unset>", StringOf(config, "top", db1, &result));
  EXPECT_EQ(-2751, result);
  ZrString value;
  // This getter looks in databases\db1 first and then at the top level by itself, without the
  // fall-back flag: "top" comes from outside the section, "own" from inside it.
  EXPECT_EQ(0, config.GetDatabasesOrGlobalKey(ZrString("db1"), ZrString("top"), value));
  EXPECT_STREQ("1", value.StrGet());
  EXPECT_EQ(0, config.GetDatabasesOrGlobalKey(ZrString("db1"), ZrString("own"), value));
  EXPECT_STREQ("2", value.StrGet());
  int32_t number = 0;
  // The file has no section for this schema, so the top level answers here too, and the text "1"
  // is converted to a number.
  EXPECT_EQ(0, config.GetSchemataOrGlobalKey(ZrString("s"), ZrString("top"), number));
  EXPECT_EQ(1, number);
  // Section a holds k, but a\b does not exist. Without the fall-back the value one level up is not
  // used.
  const ZrString ab[] = {ZrString("a"), ZrString("b"), ZrString()};
  EXPECT_EQ("<unset>", StringOf(config, "k", ab, &result));
  EXPECT_EQ(-2751, result);
}

// A configuration made without a file has the fall-back switched on: a lookup goes from the named
// section outwards until it finds the key.
TEST(Config, TransientConfigurationFallsBackToEnclosingSections) {
  ZrConfig config;
  EXPECT_EQ(ZrConfig::kFallBack, config.GetConfigFlags());
  EXPECT_EQ(ZrConfigNoSource, config.GetState());
  EXPECT_STREQ("", config.GetFileName().StrGet());
  const ZrString a[] = {ZrString("a"), ZrString()};
  const ZrString abc[] = {ZrString("a"), ZrString("b"), ZrString("c"), ZrString()};
  config.Set(ZrString("k"), ZrString("in a"), a);
  config.Set(ZrString("t"), ZrString("top"));
  // Neither a\b\c nor a\b exists. The walk drops one name at a time and finds k in a, and for t it
  // goes on to the top level.
  EXPECT_EQ("in a", StringOf(config, "k", abc));
  EXPECT_EQ("top", StringOf(config, "t", abc));
  int result = 0;
  EXPECT_EQ("<unset>", StringOf(config, "missing", abc, &result));
  EXPECT_EQ(-2751, result);
  // The flag is looked at on each lookup, so switching it works on values that are already set.
  config.DeActivateConfigFlags(ZrConfig::kFallBack);
  EXPECT_EQ("<unset>", StringOf(config, "k", abc, &result));
  EXPECT_EQ(-2751, result);
  config.ActivateConfigFlags(ZrConfig::kFallBack);
  // Deleting through the fall-back finds the section of the key's walk.
  EXPECT_EQ(0, config.DeleteTuple(ZrString("k"), abc));
  // Asks section a directly: the delete that was given a\b\c must have removed the tuple here.
  EXPECT_EQ("<unset>", StringOf(config, "k", a));
}

// A missing variable becomes nothing. A dollar sign without a bracket, or a bracket that is not
// closed, stays as it is. A variable that refers to itself is expanded to a fixed depth, where the
// last reference becomes nothing.
TEST(Config, VariableSubstitution) {
  struct Case {
    const char* value;
    const char* v;  // null: no variable v
    const char* expected;
  } cases[] = {
      {"x$(v)y", "1", "x1y"},         {"x$(v)y", nullptr, "xy"},       {"a$b$", "1", "a$b$"},
      {"a$(v", "1", "a$(v"},          {"$(v)$(v)", "2", "22"},          {"$(v)-$(w", "3", "3-$(w"},
      {"$(v)", "$(v)", ""},           {"<$(v)>", "[$(v)]", "<[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]>"},
  };
  // Variables are looked up in this section, not beside the key that uses them.
  const ZrString variables[] = {ZrString("variables"), ZrString()};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ZrConfig config;
    config.DeActivateConfigFlags(ZrConfig::kFallBack);
    config.Set(ZrString("k"), ZrString(c.value));
    if (c.v != nullptr) config.Set(ZrString("v"), ZrString(c.v), variables);
    // Starts as -1 so that the 0 checked below must come from the lookup. Even a missing variable
    // or a cut-off recursion counts as success.
    int result = -1;
    EXPECT_EQ(c.expected, StringOf(config, "k", nullptr, &result));
    EXPECT_EQ(0, result);
  }
  // Two variables that refer to each other end at the same depth.
  ZrConfig config;
  // Each level adds one letter, a from v and b from w in turn. The 16 letters of the result show
  // 16 levels.
  config.Set(ZrString("k"), ZrString("$(v)"));
  config.Set(ZrString("v"), ZrString("a$(w)"), variables);
  config.Set(ZrString("w"), ZrString("b$(v)"), variables);
  EXPECT_EQ("abababababababab", StringOf(config, "k"));
}

// A 42-byte file whose variable names itself twice: one lookup would
// expand it 2^16 times. It answers at once with 256 substitutions (each
// leaving its 'e'), and an expansion past the string limit is cut there,
// with and without a published configuration.
TEST(Config, SubstitutionIsBoundedInCountAndLength) {
  const std::string text = "k=$(name)\n[variables]\nname=$(name)$(name)e";
  // Lines of 10, 12 and 20 bytes, the line ends included; this guards the size given above against
  // an edit of the text.
  ASSERT_EQ(42u, text.size());
  // Runs once with the configuration merely constructed and once published as the default; the
  // bounds must be the same.
  for (bool published : {false, true}) {
    SCOPED_TRACE(published);
    FileConfig file(text);
    ZrConfig& config = *file.config;
    if (published) DefaultConfig(&config);
    int result = -1;
    EXPECT_EQ(std::string(256, 'e'), StringOf(config, "k", nullptr, &result));
    EXPECT_EQ(0, result);
    // A value that grows past the limit: cut to 65532 characters.
    const ZrString variables[] = {ZrString("variables"), ZrString()};
    // Two copies make 80000 characters, more than the limit of 65532, while a single one fits.
    config.Set(ZrString("long"), ZrString(std::string(40000, 'x').c_str()), variables);
    config.Set(ZrString("big"), ZrString("<$(long)$(long)$(name)>"));
    const std::string big = StringOf(config, "big", nullptr, &result);
    EXPECT_EQ(0, result);
    EXPECT_EQ(65532u, big.size());
    // The opening bracket takes one place and the first copy 40000, so 25531 characters of the
    // second still fit. The rest of it, the third variable and the closing bracket are lost, and
    // the lookup still reports 0.
    EXPECT_EQ("<" + std::string(65531, 'x'), big);
    // The cut inside a nested lookup.
    config.Set(ZrString("both"), ZrString("$(long)$(long)"), variables);
    config.Set(ZrString("nested"), ZrString("$(both)!"));
    // The inner value already fills the limit, so there is no room left for the exclamation mark.
    EXPECT_EQ(std::string(65532, 'x'), StringOf(config, "nested"));
    // Withdraws the configuration before the end of this pass destroys it; otherwise the published
    // pointer would outlive its object.
    if (published) DefaultConfig(nullptr);
  }
}

// A key that exists but does not convert gives -2752, unlike the -2751 of a key that is missing.
TEST(Config, TypedValues) {
  ZrConfig config;
  // A boolean is one of four spellings, "true", "1", "false" and "0", in lower case. A number may
  // be negative but must fit 32 bits: 99999999999 is above 2147483647 and fails. "$(v)" has no
  // variable behind it, becomes empty and is neither.
  struct Case {
    const char* text;
    int booleanResult;
    unsigned short boolean;
    int longResult;
    int32_t number;
  } cases[] = {
      {"true", 0, 1, -2752, 0},   {"1", 0, 1, 0, 1},         {"false", 0, 0, -2752, 0},
      {"0", 0, 0, 0, 0},          {"TRUE", -2752, 7, -2752, 0}, {"-12", -2752, 7, 0, -12},
      {"x1", -2752, 7, -2752, 0}, {"$(v)", -2752, 7, -2752, 0}, {"99999999999", -2752, 7, -2752, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    config.Set(ZrString("k"), ZrString(c.text));
    // 7 is neither true nor false, so finding it afterwards shows that a failed conversion left
    // the variable alone.
    unsigned short boolean = 7;
    int32_t number = 0;
    EXPECT_EQ(c.booleanResult, config.Get(ZrString("k"), boolean));
    EXPECT_EQ(c.boolean, boolean);
    EXPECT_EQ(c.longResult, config.Get(ZrString("k"), number));
    EXPECT_EQ(c.number, number);
  }
  // Typed setters store text: a nonzero boolean is read back as "true", not as "1".
  config.Set(ZrString("b"), static_cast<unsigned short>(1));
  config.Set(ZrString("n"), int32_t{-5});
  EXPECT_EQ("true", StringOf(config, "b"));
  EXPECT_EQ("-5", StringOf(config, "n"));
  ZrString key("n"), absent("absent");
  EXPECT_EQ(-5, config.GetLong(key, 9));
  // The second argument is the answer for a missing key; for a key that is there it is ignored, as
  // in the line before.
  EXPECT_EQ(9, config.GetLong(absent, 9));
  EXPECT_EQ(-5, config.GetShort(key, 4));
  EXPECT_STREQ("true", config.GetString(ZrString("b")).StrGet());
  ZrString fallback("default");
  EXPECT_STREQ("default", config.GetString(ZrString("absent"), fallback).StrGet());
}

// Code that knows just the lookup interface asks with C strings: keys as char pointers and paths
// as arrays of them, closed by a null pointer instead of an empty string.
TEST(Config, PublishedCStringGetters) {
  ZrConfig config;
  const ZrString debug[] = {ZrString("debug"), ZrString()};
  config.Set(ZrString("assertMode"), int32_t{3}, debug);
  config.Set(ZrString("flag"), ZrString("true"), debug);
  config.Set(ZrString("long"), ZrString(std::string(2000, 'x').c_str()));
  DefaultConfig(&config);
  // The address -1 is a question, not a new value: the call returns what is published and leaves
  // it in place. A null pointer, as at the end of the test, withdraws it.
  ZrConfigLookup* lookup = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1));
  ASSERT_EQ(&config, lookup);
  const char* path[] = {"debug", nullptr};
  int32_t mode = 0;
  unsigned short flag = 0;
  EXPECT_EQ(0, lookup->Get("assertMode", mode, path));
  EXPECT_EQ(3, mode);
  EXPECT_EQ(0, lookup->Get("flag", flag, path));
  EXPECT_EQ(1, flag);

  char buffer[1100];
  // The filling makes each byte the getter writes visible, so the check at index 1025 can show
  // where it stopped.
  std::memset(buffer, '#', sizeof buffer);
  // The getter copies into the buffer this pointer holds on entry, so the pointer must be set
  // before the call.
  const char* text = buffer;
  EXPECT_EQ(0, lookup->Get("long", text, nullptr));
  // Of the 2000 characters 1024 arrive. The closing zero lands at index 1024, and index 1025 still
  // has its filling.
  EXPECT_EQ(1024u, std::strlen(buffer));
  EXPECT_EQ('#', buffer[1025]);
  std::strcpy(buffer, "kept");
  // A key that is not found must leave the caller's text untouched, so a default can be put there
  // beforehand.
  EXPECT_EQ(-2751, lookup->Get("absent", text, nullptr));
  EXPECT_STREQ("kept", buffer);

  // The 32nd element stays empty and closes the path of 31 names. The C-string array has 33
  // places, to hold 32 names and their null pointer.
  ZrString thirtyOne[32];
  const char* deep[33];
  for (int i = 0; i < 32; ++i) {
    deep[i] = "s";
    if (i < 31) thirtyOne[i] = ZrString("s");
  }
  // With the fall-back on, a path of 32 names could still find the key in the enclosing section of
  // 31, and the last check would prove nothing.
  config.DeActivateConfigFlags(ZrConfig::kFallBack);
  config.Set(ZrString("deep"), int32_t{31}, thirtyOne);
  deep[31] = nullptr;
  EXPECT_EQ(0, lookup->Get("deep", mode, deep));
  EXPECT_EQ(31, mode);
  deep[31] = "s";
  deep[32] = nullptr;
  EXPECT_EQ(-2751, lookup->Get("deep", mode, deep));  // more than 31 names
  // The configuration is a local object, so it is withdrawn before it goes out of scope.
  DefaultConfig(nullptr);
}

// The C-string getters find a key in exactly the section their names
// give, whatever their number: none, a few, and past the few that take no
// heap; one name fewer or more is another section.
TEST(Config, CStringPathsNameExactlyTheirSection) {
  ZrConfig config;
  config.DeActivateConfigFlags(ZrConfig::kFallBack);
  const char* const names[] = {"a", "b", "c", "d", "e", "f"};
  const int depths[] = {0, 1, 2, 3, 4, 5, 6};
  for (int depth : depths) {
    ZrString path[7];
    for (int i = 0; i < depth; ++i) path[i] = ZrString(names[i]);
    config.Set(ZrString("number"), int32_t{100 + depth}, path);
    config.Set(ZrString("flag"), ZrString(depth % 2 == 0 ? "true" : "false"), path);
    config.Set(ZrString("text"), ZrString(("at" + std::to_string(depth)).c_str()), path);
  }
  for (int depth : depths) {
    const char* path[8] = {};
    for (int i = 0; i < depth; ++i) path[i] = names[i];
    int32_t number = 0;
    unsigned short flag = 7;
    char buffer[32] = "";
    const char* text = buffer;
    EXPECT_EQ(0, config.Get("number", number, path)) << depth;
    EXPECT_EQ(100 + depth, number) << depth;
    EXPECT_EQ(0, config.Get("flag", flag, path)) << depth;
    EXPECT_EQ(depth % 2 == 0 ? 1 : 0, flag) << depth;
    EXPECT_EQ(0, config.Get("text", text, path)) << depth;
    EXPECT_STREQ(("at" + std::to_string(depth)).c_str(), buffer) << depth;
    // A section below the deepest one holds nothing.
    if (depth == 6) {
      path[6] = "g";
      EXPECT_EQ(-2751, config.Get("number", number, path));
    }
  }
  // A null list is the top level too.
  int32_t number = 0;
  EXPECT_EQ(0, config.Get("number", number, static_cast<const char**>(nullptr)));
  EXPECT_EQ(100, number);
}

TEST(Config, TraceLines) {
  CleanSearchEnvironment clean;
  ConsoleCapture& console = ConsoleCapture::Install();
  FileConfig file("[debug]\nconfig = true\nlevel = 2\n[s]\nn = 12\n");
  ZrConfig& config = *file.config;
  // Drops what reading the file may have printed, so the comparison below sees the lookups alone.
  console.Clear();
  const ZrString s[] = {ZrString("s"), ZrString()};
  const ZrString debug[] = {ZrString("debug"), ZrString()};
  StringOf(config, "n", s);
  // On a failed lookup the trace shows the value the caller brought along, marked as the default.
  ZrString value("dflt");
  config.Get(ZrString("missing"), value, s);
  int32_t number = 0;
  // The numeric getter leaves one line like the string getter's, showing the stored text.
  config.Get(ZrString("n"), number, s);
  unsigned short flag = 0;
  config.Get(ZrString("config"), flag, debug);  // the debug section is not traced
  config.Update();
  EXPECT_EQ((std::vector<std::string>{"[s] n --> 12", "[s] missing (default) dflt", "[s] n --> 12",
                                      "ZrConfig::Update"}),
            console.Lines());
  // The switch belongs to the process, so without this the tests that run later would go on
  // tracing.
  SwitchTracingOff();
}

// Lookups in the debug section are left out of the trace by default; debugConfig brings them in.
TEST(Config, DebugLookupsTracedWithDebugConfig) {
  CleanSearchEnvironment clean;
  ConsoleCapture& console = ConsoleCapture::Install();
  FileConfig file("[debug]\nconfig = true\ndebugConfig = 1\n");
  console.Clear();
  const ZrString debug[] = {ZrString("debug"), ZrString()};
  unsigned short flag = 0;
  file.config->Get(ZrString("config"), flag, debug);
  EXPECT_EQ(std::vector<std::string>{"[debug] config --> true"}, console.Lines());
  SwitchTracingOff();
}

TEST(Config, TreeList) {
  CleanSearchEnvironment clean;
  TempDir dir;
  WriteFile(dir / "old.cfg", "k = old\nonly = old\n");
  WriteFile(dir / "new.cfg", "k = new\n");
  ZrConfig config;
  config.DeActivateConfigFlags(ZrConfig::kFallBack);
  auto* oldSource = new ZrConfigFileSource(ZrString((dir / "old.cfg").c_str()), ZrString("."), 0);
  auto* newSource = new ZrConfigFileSource(ZrString((dir / "new.cfg").c_str()), ZrString("."), 0);
  ZrConfigTree* oldTree = config.MakeConfigTree(oldSource);
  ZrConfigTree* newTree = config.MakeConfigTree(newSource);
  EXPECT_EQ(1, oldTree->GetTreeId());
  EXPECT_EQ(2, newTree->GetTreeId());
  EXPECT_EQ("new", StringOf(config, "k"));  // newest first
  EXPECT_EQ("old", StringOf(config, "only"));
  EXPECT_EQ(newTree, config.GetConfigTree(static_cast<ZrConfigSource*>(nullptr)));
  EXPECT_EQ(oldTree, config.GetConfigTree(oldSource));
  EXPECT_EQ(oldTree, config.GetConfigTree(1));
  EXPECT_NE(nullptr, config.GetConfigTree(0));
  EXPECT_EQ(newTree, config.GetNextConfigTree(nullptr));
  EXPECT_EQ(oldTree, config.GetNextConfigTree(newTree));
  EXPECT_STREQ((dir / "new.cfg").c_str(), config.GetFileName().StrGet());
  EXPECT_STREQ(".", config.GetPath().StrGet());

  EXPECT_EQ(0, config.RemoveConfigTree(newTree));
  EXPECT_EQ(-1, newTree->GetTreeId());
  EXPECT_EQ(-1, config.RemoveConfigTree(newTree));
  EXPECT_EQ("old", StringOf(config, "k"));
  EXPECT_EQ(newTree, config.AddConfigTree(newTree));
  EXPECT_EQ(3, newTree->GetTreeId());
  // The id the tree has in another configuration; later trees count on
  // from it.
  config.SetTreeId(newTree, 7);
  EXPECT_EQ(newTree, config.GetConfigTree(7));
  EXPECT_EQ(nullptr, config.GetConfigTree(3));
  EXPECT_EQ(0, config.DeleteConfigTree(nullptr));  // the newest
  EXPECT_EQ(-1, config.DeleteConfigTree(newSource));
  EXPECT_EQ(0, config.DeleteConfigTree(oldSource));
  EXPECT_EQ(-1, config.DeleteConfigTree(nullptr));
  EXPECT_EQ(ZrConfigNoSource, config.GetState());

  // A source that found no file gives an empty tree and state 2.
  ZrConfigTree* none =
      config.MakeConfigTree(new ZrConfigFileSource(ZrString((dir / "none.cfg").c_str()), ZrString("."), 0));
  EXPECT_EQ(ZrConfigNotFound, config.GetState());
  EXPECT_EQ(8, none->GetTreeId());
}

TEST(Config, UpdateReloadsChangedFiles) {
  CleanSearchEnvironment clean;
  FileConfig file("k = 1\n");
  ZrConfig& config = *file.config;
  ZrConfigTree* tree = config.GetConfigTree(1);
  // Put into the file's tree in memory but not into the file: it lasts until the tree is read
  // again, and so shows whether a reload took place.
  tree->Set(ZrString("memory"), ZrString("only"), kTop);
  EXPECT_EQ(0, config.Update());
  EXPECT_EQ("only", StringOf(config, "memory"));  // unchanged file: no reload
  WriteFile(file.file(), "k = 2\n");
  // The new text is as long as the old one and may be written within the same second. A time 100
  // seconds ahead makes sure the file looks changed.
  struct utimbuf later{time(nullptr) + 100, time(nullptr) + 100};
  ASSERT_EQ(0, utime(file.file().c_str(), &later));
  EXPECT_EQ(0, config.Update());
  EXPECT_EQ("2", StringOf(config, "k"));
  int result = 0;
  StringOf(config, "memory", nullptr, &result);
  // The reload replaces the tree instead of merging into it, so the tuple that was set in memory
  // is gone.
  EXPECT_EQ(-2751, result);
}

TEST(Config, CommitEmptyAndDump) {
  CleanSearchEnvironment clean;
  FileConfig file("[s]\nk = 1\n");
  ZrConfig& config = *file.config;
  config.Set(ZrString("t"), ZrString("transient"));
  StringStream dump;
  config.Dump(dump);
  // The transient tree comes first, its top level shown as an empty pair of brackets; the file's
  // tree follows under its path and file name.
  EXPECT_EQ("# Transient Configuration Options\n[]\nt = transient\n\n\n# Tree for: .\\" + file.file() +
                "\n[s]\nk = 1\n\n",
            dump.text);
  // Empties the file's tree and leaves the transient one, as the next lookup shows. The file
  // itself changes with the commit after it.
  EXPECT_EQ(0, config.Empty());
  EXPECT_EQ("transient", StringOf(config, "t"));
  EXPECT_EQ(0, config.Commit());
  EXPECT_EQ("", ReadFile(file.file()));  // the transient tree is never written
}

TEST(Config, Enumerations) {
  ZrConfig config;
  const ZrString ab[] = {ZrString("a"), ZrString("b"), ZrString()};
  const ZrString a[] = {ZrString("a"), ZrString()};
  const ZrString x[] = {ZrString("x"), ZrString()};
  // Creating a\b creates a as well, so the top level has two children, a and c, while b counts as
  // a child of a.
  config.Set(ZrString("k1"), ZrString("v1"), ab);
  config.Set(ZrString("k2"), ZrString("v2"), ab);
  const ZrString c[] = {ZrString("c"), ZrString()};
  config.Set(ZrString("z"), ZrString("1"), c);
  ZrConfigTree* tree = config.GetConfigTree(0);
  int count = -1;
  EXPECT_EQ(0, tree->GetChildNumber(kTop, count));
  EXPECT_EQ(2, count);
  ZrString name;
  // Children and tuples are numbered from 0 in the order they were set, so 1 is c here and k2
  // further down.
  EXPECT_EQ(0, tree->GetChildName(kTop, 1, name));
  EXPECT_STREQ("c", name.StrGet());
  // An index past the end gives -2005, while a section that does not exist gives -2751.
  EXPECT_EQ(-2005, tree->GetChildName(kTop, 2, name));
  EXPECT_EQ(0, tree->GetTupleNumber(ab, count));
  EXPECT_EQ(2, count);
  ZrString key, value;
  EXPECT_EQ(0, tree->GetTuple(ab, 1, key, value));
  EXPECT_STREQ("k2", key.StrGet());
  EXPECT_STREQ("v2", value.StrGet());
  EXPECT_EQ(0, tree->GetTupleNumber(a, count));
  // Section a exists just as the parent of b: it has no tuples, which is success with a count of
  // 0, not an error.
  EXPECT_EQ(0, count);
  EXPECT_EQ(-2751, tree->GetTupleNumber(x, count));
  EXPECT_EQ(-2751, tree->GetChildNumber(x, count));
  EXPECT_EQ(-2751, tree->GetTuple(x, 0, key, value));
  EXPECT_EQ(-2751, tree->GetChildName(x, 0, name));
}

TEST(Config, WalkAnnouncesTreesAndStopsBelowSixteenLevels) {
  CleanSearchEnvironment clean;
  FileConfig file("f = 1\n[s]\ng = 2\n");
  ZrConfig& config = *file.config;
  config.Set(ZrString("t"), ZrString("3"));
  Listing listing;
  EXPECT_EQ(0, listing.Walk(&config));
  // The walk goes through the transient tree, then the file's. Each tuple is listed as its
  // section, a colon, the key and the value, with nothing before the colon at the top level.
  EXPECT_EQ((std::vector<std::string>{"tree InMemoryConfig", ":t=3", "tree " + file.file(), ":f=1", "s:g=2"}),
            listing.lines);

  // 18 places for 17 names and the empty string that closes them, one level more than the walk
  // accepts.
  ZrString path[18];
  for (int i = 0; i < 17; ++i) path[i] = ZrString(std::to_string(i).c_str());
  config.Set(ZrString("deep"), ZrString("x"), path);
  Listing deep;
  // Set takes the 17 levels without complaint in this test; it is the walk that gives up, with
  // -666.
  EXPECT_EQ(-666, deep.Walk(&config));
  // Emptying the 17th name ends the path one level earlier, at 16 names, which the walk still
  // accepts.
  path[16] = ZrString();
  ZrConfig sixteen;
  sixteen.Set(ZrString("deep"), ZrString("x"), path);
  Listing fine;
  EXPECT_EQ(0, fine.Walk(&sixteen));
  EXPECT_EQ("0|1|2|3|4|5|6|7|8|9|10|11|12|13|14|15:deep=x", fine.lines.back());

  // The first negative answer ends the walk.
  class Refusing : public Listing {
   public:
    int Tuple(const ZrString*, const ZrString&, const ZrString&, const ZrString&) override { return -7; }
  } refusing;
  EXPECT_EQ(-7, refusing.Walk(&config));
  // The tree was announced before its first tuple was refused. The file's tree is missing from the
  // list because the walk had ended by then.
  EXPECT_EQ(std::vector<std::string>{"tree InMemoryConfig"}, refusing.lines);
}

TEST(Config, ParameterSetOfASection) {
  ZrConfig config;
  const ZrString s[] = {ZrString("s"), ZrString()};
  // A pointer that is not null, so the check below shows that the call itself sets it to null when
  // the section names no parameters.
  ZrParameterSet* parameters = reinterpret_cast<ZrParameterSet*>(1);
  GetParameterSet(&config, s, parameters);
  EXPECT_EQ(nullptr, parameters);
  // The list decides names and order: spaces around a name are dropped, the second a is skipped,
  // and b, which has no value in the section, is listed with an empty one.
  config.Set(ZrString("parameters"), ZrString("a, b ,a,,c"), s);
  config.Set(ZrString("a"), ZrString("1"), s);
  config.Set(ZrString("c"), ZrString("3"), s);
  GetParameterSet(&config, s, parameters);
  ASSERT_NE(nullptr, parameters);
  std::string listed;
  for (uint32_t i = 0; i < parameters->GetNum(); ++i) {
    const ZrString* name = nullptr;
    const ZrString* value = nullptr;
    parameters->Element(i, name, value);
    listed += std::string(name->StrGet()) + "=" + value->StrGet() + ";";
  }
  // The list's empty item names the empty key, listed once like the others.
  EXPECT_EQ("a=1;b=;=;c=3;", listed);
  // The set was made for the caller, who has to delete it.
  delete parameters;
}

TEST(Config, SplitPath) {
  // One separator at the front is skipped, and two in a row end the path, so "a\\b" yields just a.
  // Quotes keep separators inside a name, and a quote left open reaches to the end of the text.
  // With a maximum of 4, two names fit, while four give -1 and leave the first two behind.
  struct Case {
    const char* text;
    int maximum;
    int result;
    const char* components;  // joined by "|"
  } cases[] = {
      {"a\\b/c", 20, 1, "a|b|c"},   {"\\a", 20, 1, "a"},         {"/a/", 20, 1, "a"},
      {"a\\\\b", 20, 1, "a"},       {"\"x/y\"\\z", 20, 1, "x/y|z"}, {"\"x\\y", 20, 1, "x\\y"},
      {"a\\b\\c\\d", 4, -1, "a|b"}, {"a\\b", 4, 1, "a|b"},       {"", 20, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ZrString text(c.text);
    // One place more than the largest maximum used here, and new for each case, so no name from an
    // earlier case is left behind the end of a shorter path.
    ZrString components[21];
    EXPECT_EQ(c.result, ZrConfig::SplitPath(text, components, c.maximum));
    std::string joined;
    // Reads up to the first empty name, the mark that closes a path, and stops at 20 in case there
    // is none.
    for (int i = 0; i < 20 && !components[i].IsEmpty(); ++i) joined += (i > 0 ? "|" : "") + std::string(components[i].StrGet());
    EXPECT_EQ(c.components, joined);
  }
}
