// Tests of the registry-backed configuration tree in a fresh temporary
// registry directory: typed values read back, the stored value forms,
// enumeration in name order without case, the section form written to a
// queue (the same bytes as a memory tree of the same content), and the
// codes for missing sections, values and the unsupported read from a queue.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "savedenv.h"
#include "tempdir.h"
#include "zrcfgregtree.h"
#include "zrlists.h"
#include "zrreglayer.h"
#include "zrtypemgr.h"

namespace registry = zrport::registry;

namespace {

// The tree under test, MakeSection and Stored all start from this key, so sections made directly
// in the registry are the ones the tree sees.
const char kRoot[] = "SOFTWARE\\Test\\Config";

// The length is handed to GetPtr by address and the loop uses the value it has afterwards. A null
// pointer gives an empty list. The bytes become ints so that a failed comparison prints numbers
// instead of raw characters.
std::vector<int> Bytes(SmartMemQueue& queue) {
  std::vector<int> bytes;
  uint32_t length = queue.GetSize();
  const unsigned char* at = queue.GetPtr(0, &length);
  for (uint32_t i = 0; at != nullptr && i < length; ++i) bytes.push_back(at[i]);
  return bytes;
}

// Every test gets its own registry directory, an existing root key and an open tree on it. Tests
// add sections with MakeSection, work through the tree, and can look past it with Stored.
class RegTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // This has to come before the first registry call, so that the key is created below the
    // temporary directory.
    setenv("ZRREGISTRY", dir_.path().c_str(), 1);
    registry::Key key;
    // The root must exist before the tree is made, since a tree on a missing root does not open.
    // If this fails, the test body is not run.
    ASSERT_EQ(registry::Status::kOk, registry::CreateKey(registry::Hive::kLocalMachine, kRoot, key));
    tree_.reset(MakeTree(kRoot));
  }
  static ZrConfigRegTree* MakeTree(const char* path) {
    return new ZrConfigRegTree(new ZrConfigSource(ZrString(""), ZrString("")), nullptr,
                               registry::Hive::kLocalMachine, ZrString(path));
  }
  // Sections are made directly because Set does not create them. The assertion leaves just this
  // helper when it fails; the calling test goes on.
  static void MakeSection(const std::string& below) {
    registry::Key key;
    ASSERT_EQ(registry::Status::kOk,
              registry::CreateKey(registry::Hive::kLocalMachine, std::string(kRoot) + "\\" + below, key));
  }
  // Reads the value with the registry functions and not with the tree, so it shows the stored type
  // and bytes before any conversion by Get. It uses EXPECT because ASSERT cannot be used in a
  // function that returns a value.
  static std::string Stored(const std::string& below, const char* name, uint32_t& type) {
    registry::Key key;
    std::string path = below.empty() ? kRoot : std::string(kRoot) + "\\" + below;
    EXPECT_EQ(registry::Status::kOk, registry::OpenKey(registry::Hive::kLocalMachine, path, key));
    std::string data;
    EXPECT_EQ(registry::Status::kOk, registry::QueryValue(key, name, type, data));
    return data;
  }

  // Members are destroyed in reverse order: first the tree, then the directory it works on, and
  // last the saved environment, which was set up before SetUp changed the variable.
  SavedEnvironment environment_{"ZRREGISTRY"};
  TempDir dir_;
  std::unique_ptr<ZrConfigRegTree> tree_;
};

TEST_F(RegTree, NumbersStringsAndBooleansReadBackInTheirStoredForms) {
  MakeSection("db\\local");
  const ZrString section[] = {ZrString("db"), ZrString("local"), ZrString()};
  ASSERT_EQ(0, tree_->Set(ZrString("timeOut"), int32_t{-5}, section));
  ASSERT_EQ(0, tree_->Set(ZrString("name"), ZrString("objects"), section));
  // The unsigned short form of Set is the one for booleans: 1 is stored as the text true and comes
  // back as 1.
  ASSERT_EQ(0, tree_->Set(ZrString("debug"), static_cast<unsigned short>(1), section));
  int32_t number = 0;
  EXPECT_EQ(0, tree_->Get(ZrString("timeOut"), number, section));
  EXPECT_EQ(-5, number);
  ZrString text;
  EXPECT_EQ(0, tree_->Get(ZrString("NAME"), text, section));  // names without case
  EXPECT_STREQ("objects", text.StrGet());
  unsigned short flag = 0;
  EXPECT_EQ(0, tree_->Get(ZrString("debug"), flag, section));
  EXPECT_EQ(1, flag);

  uint32_t type = 0;
  // -5 is 0xfffffffb in 32 bits, stored with the lowest byte first.
  EXPECT_EQ(std::string("\xfb\xff\xff\xff", 4), Stored("db\\local", "timeOut", type));
  EXPECT_EQ(registry::kTypeDword, type);
  // The stored length includes the closing zero: 7 letters and the zero make 8 bytes, and true
  // below makes 5. The lengths are given explicitly because a plain literal would be cut at the
  // zero.
  EXPECT_EQ(std::string("objects\0", 8), Stored("db\\local", "name", type));
  EXPECT_EQ(registry::kTypeString, type);
  EXPECT_EQ(std::string("true\0", 5), Stored("db\\local", "debug", type));
  EXPECT_EQ(registry::kTypeString, type);
  // A number value read as a string gives its decimal text; a string is no
  // number.
  EXPECT_EQ(0, tree_->Get(ZrString("timeOut"), text, section));
  EXPECT_STREQ("-5", text.StrGet());
  // A value of the wrong type gives the same code as a missing one, so a caller cannot tell the
  // two apart by the answer.
  EXPECT_EQ(-2751, tree_->Get(ZrString("name"), number, section));

  EXPECT_EQ(0, tree_->DeleteTuple(ZrString("name"), section));
  EXPECT_EQ(-2751, tree_->Get(ZrString("name"), text, section));
  EXPECT_EQ(-2751, tree_->DeleteTuple(ZrString("name"), section));
}

// Reads, counts and deletes answer -2751 for a missing section, and a missing name in the existing
// root gives the same code. Set is the exception and answers 0, so its result does not prove that
// anything was stored.
TEST_F(RegTree, MissingSectionsAndValues) {
  const ZrString missing[] = {ZrString("nowhere"), ZrString()};
  const ZrString top[] = {ZrString()};
  int32_t number = 0;
  ZrString text;
  int count = 0;
  EXPECT_EQ(-2751, tree_->Get(ZrString("k"), number, missing));
  EXPECT_EQ(-2751, tree_->Get(ZrString("k"), text, missing));
  EXPECT_EQ(-2751, tree_->Get(ZrString("k"), text, top));
  EXPECT_EQ(-2751, tree_->GetChildNumber(missing, count));
  EXPECT_EQ(-2751, tree_->GetTupleNumber(missing, count));
  EXPECT_EQ(-2751, tree_->DeleteTuple(ZrString("k"), missing));
  // A Set into a section that cannot be opened stores nothing and answers 0.
  EXPECT_EQ(0, tree_->Set(ZrString("k"), ZrString("v"), missing));
  EXPECT_EQ(0, tree_->Set(ZrString("k"), int32_t{1}, missing));
  registry::Key key;
  // Since Set answered 0, the registry itself is asked whether the section came into being on the
  // way.
  EXPECT_EQ(registry::Status::kNotFound,
            registry::OpenKey(registry::Hive::kLocalMachine, std::string(kRoot) + "\\nowhere", key));
  // A tree whose root is missing answers -2751 everywhere.
  std::unique_ptr<ZrConfigRegTree> rootless(MakeTree("SOFTWARE\\Absent"));
  EXPECT_FALSE(rootless->IsOpen());
  EXPECT_EQ(-2751, rootless->GetChildNumber(nullptr, count));
  SmartMemQueue queue(nullptr);
  EXPECT_EQ(-2751, rootless->ToMemQueue(&queue));
  // Nothing else to do, and no read from a queue.
  EXPECT_EQ(0, tree_->NeedUpdate());
  EXPECT_EQ(0, tree_->DoUpdate());
  EXPECT_EQ(0, tree_->Empty());
  EXPECT_EQ(-2999, tree_->FromMemQueue(&queue));
}

// Sections and values are created out of order, so the expected order has to come from the
// enumeration. Positions run from 0 to the count less one, and the position equal to the count
// answers -2751. A null section means the root.
TEST_F(RegTree, ChildrenAndTuplesEnumerateInNameOrderWithoutCase) {
  MakeSection("zeta");
  MakeSection("Alpha");
  MakeSection("beta");
  tree_->Set(ZrString("b"), ZrString("2"), nullptr);
  tree_->Set(ZrString("A"), ZrString("1"), nullptr);
  int count = 0;
  ASSERT_EQ(0, tree_->GetChildNumber(nullptr, count));
  EXPECT_EQ(3, count);
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    ZrString name;
    ASSERT_EQ(0, tree_->GetChildName(nullptr, i, name));
    names.push_back(name.StrGet());
  }
  EXPECT_EQ((std::vector<std::string>{"Alpha", "beta", "zeta"}), names);
  ZrString name;
  EXPECT_EQ(-2751, tree_->GetChildName(nullptr, 3, name));
  ASSERT_EQ(0, tree_->GetTupleNumber(nullptr, count));
  EXPECT_EQ(2, count);
  ZrString key, value;
  ASSERT_EQ(0, tree_->GetTuple(nullptr, 0, key, value));
  EXPECT_STREQ("A", key.StrGet());
  EXPECT_STREQ("1", value.StrGet());
  ASSERT_EQ(0, tree_->GetTuple(nullptr, 1, key, value));
  EXPECT_STREQ("b", key.StrGet());
  EXPECT_EQ(-2751, tree_->GetTuple(nullptr, 2, key, value));
}

TEST_F(RegTree, SectionFormMatchesTheMemoryTree) {
  // The manager is declared before the queues that are given its address, so it is still there
  // when they are destroyed.
  ZrTypeMgr manager(5);
  MakeSection("a\\deep");
  MakeSection("b");
  const ZrString a[] = {ZrString("a"), ZrString()};
  const ZrString deep[] = {ZrString("a"), ZrString("deep"), ZrString()};
  tree_->Set(ZrString("k"), ZrString("v"), nullptr);
  tree_->Set(ZrString("n"), int32_t{42}, a);
  tree_->Set(ZrString("x"), ZrString("y"), deep);

  ZrConfigMemoryTree memory(new ZrConfigSource(ZrString(""), ZrString("")), nullptr);
  memory.Set(ZrString("k"), ZrString("v"), nullptr);
  // The registry tree holds 42 as a number and the memory tree as text. The queues can match only
  // if the registry tree writes its numbers in decimal.
  memory.Set(ZrString("n"), ZrString("42"), a);
  memory.Set(ZrString("x"), ZrString("y"), deep);
  const ZrString b[] = {ZrString("b"), ZrString()};
  // Section b has no tuples in either tree. It is made here too because an empty section is also
  // part of the written form.
  memory.MakeSection(b);

  SmartMemQueue fromRegistry(&manager), fromMemory(&manager);
  ASSERT_EQ(0, tree_->ToMemQueue(&fromRegistry));
  ASSERT_EQ(0, memory.ToMemQueue(&fromMemory));
  // Bytes looks at the queue without taking anything out, so the Get below still starts at the
  // first byte.
  EXPECT_EQ(Bytes(fromMemory), Bytes(fromRegistry));
  // Root: one tuple first.
  short tuples = 0;
  ASSERT_EQ(0, fromRegistry.Get(tuples));
  EXPECT_EQ(1, tuples);
}

}  // namespace
