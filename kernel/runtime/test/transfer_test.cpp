// Tests of the typed queue and of the configuration transfer through it:
// the stored forms in the queue, reading in the writer's order, short and
// empty queues, and a configuration sent into an empty one and back.
#include <gtest/gtest.h>

#include <memory>

#include "configfixture.h"
#include "tempdir.h"
#include "zrcfgfile.h"
#include "zrlists.h"
#include "zrstream.h"
#include "zrtypemgr.h"

namespace {

std::vector<int> Bytes(SmartMemQueue& queue, int from, int count) {
  std::vector<int> bytes;
  uint32_t length = static_cast<uint32_t>(count);
  const unsigned char* at = queue.GetPtr(from, &length);
  for (uint32_t i = 0; at != nullptr && i < length; ++i) bytes.push_back(at[i]);
  return bytes;
}

}  // namespace

TEST(SmartMemQueue, ValuesInTheStoredFormRoundTrip) {
  ZrTypeMgr manager(5);
  SmartMemQueue queue(&manager);
  ZrString text("ab");
  EXPECT_EQ(0, queue.Put(static_cast<short>(0x1234)));
  EXPECT_EQ(0, queue.Put(int32_t{-2}));
  EXPECT_EQ(0, queue.Put(text));
  EXPECT_EQ(0, queue.Put(ZrString()));
  // short, long, then the counted string: length of what follows, code
  // set, language, the characters, 0x00, 0xFF.
  EXPECT_EQ((std::vector<int>{0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF, 6, 0, text.GetCodeSet(), text.GetLanguage(),
                              'a', 'b', 0x00, 0xFF}),
            Bytes(queue, 0, 14));
  short s = 0;
  int32_t l = 0;
  ZrString back("old"), empty("old");
  EXPECT_EQ(0, queue.Get(s));
  EXPECT_EQ(0, queue.Get(l));
  EXPECT_EQ(0, queue.Get(back));
  EXPECT_EQ(0, queue.Get(empty));
  EXPECT_EQ(0x1234, s);
  EXPECT_EQ(-2, l);
  EXPECT_STREQ("ab", back.StrGet());
  EXPECT_EQ(1, empty.IsEmpty());
  EXPECT_EQ(-12001, queue.Get(s));
  EXPECT_EQ(-12001, queue.Get(back));
}

TEST(SmartMemQueue, ShortQueueLeavesTheOutputUnchanged) {
  ZrTypeMgr manager(5);
  SmartMemQueue queue(&manager);
  queue.Put(static_cast<short>(7));
  int32_t l = 99;
  EXPECT_EQ(-12003, queue.Get(l));
  EXPECT_EQ(99, l);
  ZrString text("kept");
  EXPECT_EQ(-12003, queue.Get(text));  // the two bytes give a length of 7 with nothing behind
  EXPECT_STREQ("kept", text.StrGet());
  short s = 0;
  EXPECT_EQ(0, queue.Get(s));
  EXPECT_EQ(7, s);
}

TEST(ConfigTransfer, IntoAnEmptyConfigurationAndBack) {
  CleanSearchEnvironment clean;
  // The default manager outlives the test (the default cannot be set back
  // to none) and the one before is put back when the test ends.
  static ZrTypeMgr manager(5);
  struct DefaultManagerBack {
    ZrTypeMgr* previous = DefaultTypeMgr(&manager);
    ~DefaultManagerBack() {
      if (previous != nullptr) DefaultTypeMgr(previous);
    }
  } defaultBack;
  TempDir dir;
  WriteFile(dir / "first.cfg", "f = 1\n[s\\t]\ng = 2\n");
  WriteFile(dir / "second.cfg", "h = 3\n");
  ZrConfig source(ZrString((dir / "first.cfg").c_str()));
  source.MakeConfigTree(new ZrConfigFileSource(ZrString((dir / "second.cfg").c_str()), ZrString("."), 0));
  const ZrString section[] = {ZrString("x"), ZrString("y"), ZrString()};
  source.Set(ZrString("t"), ZrString("transient"));
  source.Set(ZrString("u"), ZrString("deeper"), section);

  SmartMemQueue queue(nullptr);
  ASSERT_EQ(0, source.ToMemQueue(&queue));
  ZrString label("transient tree");
  EXPECT_EQ((std::vector<int>{2, 0, 0, 0}), Bytes(queue, 0, 4));

  ZrConfig target;
  ASSERT_EQ(0, target.FromMemQueue(&queue));
  ASSERT_NE(nullptr, target.GetConfigTree(1));
  ASSERT_NE(nullptr, target.GetConfigTree(2));
  EXPECT_EQ(nullptr, dynamic_cast<ZrConfigFileSource*>(target.GetConfigTree(1)->GetSource()));
  EXPECT_STREQ((dir / "second.cfg").c_str(), target.GetConfigTree(2)->GetSource()->GetFileName().StrGet());
  // Received newest first and each put in front: the last one received,
  // tree 1, is the receiver's newest, and its walk reaches tree 2 after it.
  EXPECT_EQ(target.GetConfigTree(1), target.GetNextConfigTree(nullptr));
  Listing sent, received;
  sent.Walk(&source);
  received.Walk(&target);
  std::vector<std::string> expected = sent.lines;
  expected.push_back("tree " + dir / "second.cfg");
  expected.push_back(":h=3");
  EXPECT_EQ(expected, received.lines);

  // The received names are labels only: committing writes no file.
  const ZrString top[] = {ZrString()};
  target.GetConfigTree(1)->Set(ZrString("f"), ZrString("changed"), top);
  EXPECT_EQ(0, target.Commit());
  EXPECT_EQ("f = 1\n[s\\t]\ng = 2\n", ReadFile(dir / "first.cfg"));

  // Sent back, the known trees are replaced and commit rewrites their files.
  SmartMemQueue back(nullptr);
  ASSERT_EQ(0, target.ToMemQueue(&back));
  ASSERT_EQ(0, source.FromMemQueue(&back));
  EXPECT_STREQ("changed", source.GetString(ZrString("f")).StrGet());
  EXPECT_EQ(0, source.Commit());
  EXPECT_EQ("[]\nf = changed\n\n[s\\t]\ng = 2\n\n", ReadFile(dir / "first.cfg"));
}

TEST(ConfigTransfer, FirstFailingReadEndsIt) {
  ZrTypeMgr manager(5);
  ZrConfig source;
  source.Set(ZrString("k"), ZrString("v"));
  SmartMemQueue queue(&manager);
  ASSERT_EQ(0, source.ToMemQueue(&queue));
  // The same bytes cut before the last value.
  SmartMemQueue cut(&manager);
  std::vector<int> bytes = Bytes(queue, 0, queue.GetSize());
  std::vector<unsigned char> raw(bytes.begin(), bytes.end() - 3);
  cut.MemQueue::Put(raw.data(), static_cast<uint32_t>(raw.size()));
  ZrConfig target;
  EXPECT_EQ(-12003, target.FromMemQueue(&cut));
  SmartMemQueue empty(&manager);
  EXPECT_EQ(-12001, target.FromMemQueue(&empty));
}

TEST(ConfigTransfer, DeepSectionsNeedNoDeepStack) {
  ZrTypeMgr manager(5);
  const int kLevels = 100000;
  SmartMemQueue queue(&manager);
  queue.Put(static_cast<short>(0));
  queue.Put(static_cast<short>(0));
  queue.Put(ZrString("transient tree"));
  queue.Put(ZrString("transient tree"));
  for (int level = 0; level <= kLevels; ++level) {
    if (level > 0) queue.Put(ZrString("n"));
    queue.Put(static_cast<short>(level == kLevels ? 1 : 0));
    if (level == kLevels) {
      queue.Put(ZrString("k"));
      queue.Put(ZrString("v"));
    }
    queue.Put(static_cast<short>(level == kLevels ? 0 : 1));
  }
  ZrConfig config;
  ASSERT_EQ(0, config.FromMemQueue(&queue));
  SmartMemQueue again(&manager);
  EXPECT_EQ(0, config.ToMemQueue(&again));
  EXPECT_EQ(queue.GetSize(), again.GetSize());
  class Counting : public ZrOutStreamStub {
   public:
    using ZrOutStreamStub::operator<<;
    ZrOutStreamStub& operator<<(const void*) override { return *this; }
    ZrOutStreamStub& operator<<(char) override { return *this; }
    ZrOutStreamStub& operator<<(double) override { return *this; }
    ZrOutStreamStub& operator<<(float) override { return *this; }
    ZrOutStreamStub& operator<<(unsigned long) override { return *this; }
    ZrOutStreamStub& operator<<(unsigned short) override { return *this; }
    ZrOutStreamStub& operator<<(unsigned int) override { return *this; }
    ZrOutStreamStub& operator<<(long) override { return *this; }
    ZrOutStreamStub& operator<<(short) override { return *this; }
    ZrOutStreamStub& operator<<(int) override { return *this; }
    ZrOutStreamStub& operator<<(const char* text) override {
      if (std::string(text) == "k = v") ++tuples;
      return *this;
    }
    ZrOutStreamStub& EndLine() override { return *this; }
    ZrOutStreamStub& Flush() override { return *this; }
    int tuples = 0;
  } dump;
  config.Dump(dump);
  EXPECT_EQ(1, dump.tuples);
  Listing walk;
  EXPECT_EQ(-666, walk.Walk(&config));
}
