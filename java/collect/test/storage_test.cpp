// The swap space on a real swap database: its private directory under TMP
// (else TEMP, else TMPDIR) with mode 0700 and a fresh name per collector;
// pages and frames stored, overwritten and loaded back by their numbers;
// the mark stack and the mark bitmap over it; everything removed when the
// swap space goes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "gcfixture.h"
#include "ownprocess.h"
#include "tempdir.h"
#include "zrapplication.h"
#include "zrjstorage.h"

namespace {

// Keeps the output lines instead of printing them.
class Recorder : public ZrApplicationOutput {
 public:
  int vPrompt(ZrConsole&, VERBOSE, const char* label, const char* text, va_list args) override {
    char line[1024];
    std::vsnprintf(line, sizeof line, text, args);
    lines.push_back(std::string(label != nullptr ? label : "") + ": " + line);
    return 0;
  }
  std::string All() const {
    std::string all;
    for (const auto& line : lines) all += line;
    return all;
  }
  std::vector<std::string> lines;
};

class Env {
 public:
  Env(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~Env() {
    if (had_) {
      setenv(name_.c_str(), old_.c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_, old_;
  bool had_ = false;
};

// The owner of a mark stack and bitmap whose swap is a real swap space.
class StorageOwner : public ZrJMarkOwner {
 public:
  ZrJSwap* GetSwap(bool create) override {
    if (!storage && create) storage = std::make_unique<ZrJStorage>(out, this);
    return storage.get();
  }
  void InvariantFailed(const char* text, int line) override {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, text, line);
    failures.push_back(buffer);
  }
  Recorder out;
  std::unique_ptr<ZrJStorage> storage;
  std::vector<std::string> failures;
};

ZrRef RefOf(uint32_t low, uint16_t high = 0) {
  return ZrRef(ZrObjId(0x01020304, low, high), static_cast<uint16_t>(low % 7), ZrClassId(100 + low % 3, 2));
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

}  // namespace

TEST(SwapSpace, PrivateDirectoryUnderTmpHoldsTheSwapDatabaseAndIsRemoved) {
  IN_OWN_PROCESS();
  gctest::GcDatabase runtime;
  ASSERT_TRUE(runtime.Started());
  TempDir tmp;
  Env useTmp("TMP", tmp.path().c_str());
  Recorder out;
  std::string directory;
  {
    ZrJStorage first(out);
    ZrJStorage second(out);  // a second collector beside it
    directory = first.GetDirectory();
    ASSERT_EQ(directory.rfind(tmp.path() + "/zrgc-", 0), 0u) << directory;
    EXPECT_NE(second.GetDirectory(), directory);
    struct stat info {};
    ASSERT_EQ(stat(directory.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(first.GetDatabaseName(), directory + "/gcbase");
    EXPECT_EQ(first.GetDictionaryName(), directory + "/gcschema");
    // The swap database and its dictionary are one file each.
    for (const char* made : {"/gcbase", "/gcschema"}) {
      ASSERT_EQ(stat((directory + made).c_str(), &info), 0) << made;
      EXPECT_TRUE(S_ISREG(info.st_mode)) << made;
    }
    EXPECT_EQ(first.GetStatus(), 0) << out.All();
    EXPECT_EQ(second.GetStatus(), 0) << out.All();
    ASSERT_GE(out.lines.size(), 5u);
    EXPECT_EQ(out.lines[0],
              "Info: Using directory " + tmp.path() + " specified in environment variable TMP for temporary swap database.\n");
    EXPECT_EQ(out.lines[1], "Info: Creating swap space zarn://LOCAL/" + directory + "/gcbase\n");
    EXPECT_EQ(out.lines[2], "Info: Created swap space dictionary.\n");
    EXPECT_EQ(out.lines[3], "Info: Created swap space database.\n");
    EXPECT_EQ(out.lines[4], "Info: Initialized swap space.\n");

    // The same page number in both swap spaces: each keeps its own.
    ZrJPage mine(5, 1024), theirs(5, 1024);
    mine.GetWords()[0] = 0x11;
    theirs.GetWords()[0] = 0x22;
    first.SavePage(mine);
    second.SavePage(theirs);
    std::unique_ptr<ZrJPage> back(first.LoadPage(5));
    ASSERT_NE(back, nullptr) << out.All();
    EXPECT_EQ(back->GetWords()[0], 0x11u);
    back.reset(second.LoadPage(5));
    ASSERT_NE(back, nullptr) << out.All();
    EXPECT_EQ(back->GetWords()[0], 0x22u);
  }
  EXPECT_FALSE(Exists(directory));
  EXPECT_TRUE(Exists(tmp.path()));
}

TEST(SwapSpace, TempIsUsedWithoutTmpAndTmpdirWithoutEither) {
  IN_OWN_PROCESS();
  gctest::GcDatabase runtime;
  ASSERT_TRUE(runtime.Started());
  TempDir temp, tmpdir;
  Env noTmp("TMP", nullptr);
  {
    Env useTemp("TEMP", temp.path().c_str());
    Recorder out;
    ZrJStorage storage(out);
    EXPECT_EQ(storage.GetDirectory().rfind(temp.path() + "/zrgc-", 0), 0u);
    ASSERT_FALSE(out.lines.empty());
    EXPECT_NE(out.lines[0].find("in environment variable TEMP"), std::string::npos);
  }
  Env noTemp("TEMP", nullptr);
  Env useTmpdir("TMPDIR", tmpdir.path().c_str());
  Recorder out;
  ZrJStorage storage(out);
  EXPECT_EQ(storage.GetDirectory().rfind(tmpdir.path() + "/zrgc-", 0), 0u);
  ASSERT_FALSE(out.lines.empty());
  EXPECT_EQ(out.lines[0].rfind("Info: Creating swap space zarn://LOCAL/", 0), 0u);  // no variable named
  EXPECT_EQ(out.All().find("environment variable"), std::string::npos);
}

// Pages keyed by 64-bit numbers and frames by frame number: stored,
// overwritten in place, loaded back word for word and field for field; a
// page never saved is not found without an error.
TEST(SwapSpace, PagesAndFramesAreStoredOverwrittenAndLoadedBack) {
  IN_OWN_PROCESS();
  gctest::GcDatabase runtime;
  ASSERT_TRUE(runtime.Started());
  TempDir tmp;
  Env useTmp("TMP", tmp.path().c_str());
  Recorder out;
  out.SetVerbosity(3);
  ZrJStorage storage(out);
  ASSERT_EQ(storage.GetStatus(), 0) << out.All();

  const uint64_t high = 0xFFFFull << 17;  // a page number past 32 bits' reach of the old key
  ZrJPage page(high, 1024);
  for (int32_t w = 0; w < 1024; ++w) page.GetWords()[w] = 0x9E3779B9u * static_cast<uint32_t>(w + 1);
  storage.SavePage(page);
  ZrJPage other(high & 0xFFFFFFFFu, 1024);  // the same low 32 bits
  other.GetWords()[1023] = 7;
  storage.SavePage(other);
  page.GetWords()[17] = 0xDEADBEEF;
  storage.SavePage(page);  // overwrites the record of that number
  ASSERT_EQ(storage.GetStatus(), 0) << out.All();
  EXPECT_EQ(storage.GetPagesSaved(), 3);

  std::unique_ptr<ZrJPage> back(storage.LoadPage(high));
  ASSERT_NE(back, nullptr) << out.All();
  EXPECT_EQ(back->GetPageNo(), high);
  EXPECT_FALSE(back->IsChanged());
  ASSERT_EQ(back->GetWordCount(), 1024);
  EXPECT_TRUE(std::equal(page.GetWords(), page.GetWords() + 1024, back->GetWords()));
  back.reset(storage.LoadPage(high & 0xFFFFFFFFu));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->GetWords()[1023], 7u);
  EXPECT_EQ(back->GetWords()[17], 0u);
  EXPECT_EQ(storage.LoadPage(12345), nullptr);
  EXPECT_EQ(storage.GetStatus(), 0);
  EXPECT_EQ(storage.GetPagesLoaded(), 2);
  const std::string text = out.All();
  EXPECT_NE(text.find("Info: Saving  page  " + std::to_string(high).substr(0, 10)), std::string::npos) << text;
  EXPECT_NE(text.find("Info: Loading page       12345 ...\f"), std::string::npos) << text;
  EXPECT_NE(text.find(" [not found]\n"), std::string::npos) << text;

  ZrJStackFrame frame(1024);
  for (int32_t i = 0; i < 1024; ++i) frame.GetRefs()[i] = RefOf(static_cast<uint32_t>(i) * 3 + 1, 0xFFFF);
  frame.SetFrameNo(0);
  storage.SaveFrame(frame);
  frame.SetFrameNo(1);
  frame.GetRefs()[0] = RefOf(99);
  storage.SaveFrame(frame);
  ZrJStackFrame loaded(1024);
  loaded.SetFrameNo(0);
  storage.LoadFrame(loaded);
  ASSERT_EQ(storage.GetStatus(), 0) << out.All();
  for (int32_t i = 0; i < 1024; ++i) {
    const ZrRef want = RefOf(static_cast<uint32_t>(i) * 3 + 1, 0xFFFF);
    const ZrRef& got = loaded.GetRefs()[i];
    ASSERT_EQ(got.id.base, want.id.base) << i;
    ASSERT_EQ(got.id.low, want.id.low) << i;
    ASSERT_EQ(got.id.high, want.id.high) << i;
    ASSERT_EQ(got.database, want.database) << i;
    ASSERT_EQ(got.classId.number, want.classId.number) << i;
    ASSERT_EQ(got.classId.version, want.classId.version) << i;
  }
  loaded.SetFrameNo(1);
  storage.LoadFrame(loaded);
  EXPECT_EQ(loaded.GetRefs()[0].id.low, 99u);
  EXPECT_EQ(storage.GetFramesSaved(), 2);
  EXPECT_EQ(storage.GetFramesLoaded(), 2);
  // A frame that was never saved cannot be loaded: the error sticks.
  loaded.SetFrameNo(5);
  storage.LoadFrame(loaded);
  EXPECT_EQ(storage.GetStatus(), -2026);
  storage.SavePage(page);
  EXPECT_EQ(storage.GetPagesSaved(), 3);
}

// A stack deeper than one frame saves frame 0 at the 1025th push into a
// swap space it makes only then, and loads it back when the stack shrinks;
// a later overflow overwrites the stored frame.
TEST(SwapSpace, ADeepMarkStackSwapsItsFrameThroughTheDatabase) {
  IN_OWN_PROCESS();
  gctest::GcDatabase runtime;
  ASSERT_TRUE(runtime.Started());
  TempDir tmp;
  Env useTmp("TMP", tmp.path().c_str());
  std::string directory;
  {
    StorageOwner owner;
    ZrJStackOfRef stack(owner);
    for (uint32_t i = 0; i < 1024; ++i) ASSERT_TRUE(stack.Push(RefOf(i + 1)));
    EXPECT_EQ(owner.storage, nullptr);
    ASSERT_TRUE(stack.Push(RefOf(1025)));
    ASSERT_NE(owner.storage, nullptr);
    directory = owner.storage->GetDirectory();
    EXPECT_EQ(directory.rfind(tmp.path() + "/zrgc-", 0), 0u);
    EXPECT_NE(owner.out.All().find("Info: Creating swap space zarn://LOCAL/" + directory + "/gcbase\n"),
              std::string::npos);
    EXPECT_EQ(owner.storage->GetFramesSaved(), 1);
    for (uint32_t i = 1025; i >= 1; --i) {
      ZrRef out;
      ASSERT_TRUE(stack.Pop(out));
      ASSERT_EQ(out.id.low, i);
      ASSERT_EQ(out.database, i % 7);
      ASSERT_EQ(out.classId.number, 100 + i % 3);
    }
    EXPECT_EQ(owner.storage->GetFramesLoaded(), 1);
    for (uint32_t i = 0; i < 1025; ++i) ASSERT_TRUE(stack.Push(RefOf(5000 + i)));
    for (uint32_t i = 0; i < 1025; ++i) {
      ZrRef out;
      ASSERT_TRUE(stack.Pop(out));
      ASSERT_EQ(out.id.low, 5000 + 1024 - i);
    }
    EXPECT_EQ(owner.storage->GetFramesSaved(), 2);
    EXPECT_EQ(owner.storage->GetFramesLoaded(), 2);
    EXPECT_EQ(owner.storage->GetStatus(), 0) << owner.out.All();
    EXPECT_TRUE(owner.failures.empty());
    EXPECT_TRUE(Exists(directory));
  }
  EXPECT_FALSE(Exists(directory));
}

// Object numbers 32,768 x 256 apart share a slot: the changed page goes to
// the swap database, comes back on lookup, and is saved again only when it
// changed since.
TEST(SwapSpace, DisplacedBitmapPagesGoThroughTheDatabase) {
  IN_OWN_PROCESS();
  gctest::GcDatabase runtime;
  ASSERT_TRUE(runtime.Started());
  TempDir tmp;
  Env useTmp("TMP", tmp.path().c_str());
  StorageOwner owner;
  ZrJMarkBitmap bitmap(owner);
  const uint32_t apart = 32768u * 256u;
  bitmap.Mark(RefOf(3));
  bitmap.Mark(RefOf(apart + 9));
  ASSERT_NE(owner.storage, nullptr);
  EXPECT_EQ(owner.storage->GetPagesSaved(), 1);
  EXPECT_EQ(bitmap.IsMarked(RefOf(3)), 1);
  EXPECT_EQ(bitmap.IsMarked(RefOf(4)), 0);
  EXPECT_EQ(owner.storage->GetPagesLoaded(), 1);
  EXPECT_EQ(owner.storage->GetPagesSaved(), 2);
  EXPECT_EQ(bitmap.IsMarked(RefOf(apart + 9)), 1);
  EXPECT_EQ(bitmap.IsMarked(RefOf(apart + 8)), 0);
  EXPECT_EQ(owner.storage->GetPagesSaved(), 2);  // page 0 unchanged since its load
  EXPECT_EQ(owner.storage->GetPagesLoaded(), 2);
  // High words 0x8000 and 0 with the same low word: distinct pages and bits.
  bitmap.Mark(RefOf(3, 0x8000));
  EXPECT_EQ(bitmap.IsMarked(RefOf(3, 0x8000)), 1);
  EXPECT_EQ(bitmap.GetMarkedCount(), 3u);
  EXPECT_EQ(bitmap.GetSwapStatus(), 0);
  EXPECT_EQ(owner.storage->GetStatus(), 0) << owner.out.All();
}
