// Tests of the event log printer over a real event log written in a
// temporary directory: the line of each kind of entity with its prefix,
// the repaired-record line, the log start's three lines, and the line of
// an entity type the kernel does not know, in decimal and hexadecimal.
#include <gtest/gtest.h>

#include <string>

#include "tempdir.h"
#include "zrevlogent.h"
#include "zrevlogprint.h"
#include "zrfilelog.h"
#include "zrstorageevents.h"
#include "zrtypemgr.h"

namespace {

ZrTypeMgr* LogTypeMgr() {
  static ZrTypeMgr manager(5);
  return &manager;
}

// An entity of a type the kernel has no class for: one 32-bit number.
class Foreign : public ZrBinaryLoggable {
 public:
  uint32_t EntityType() const override { return 0x4242; }
  ZrShellOperation* CreateOperation() override { return nullptr; }
  void GetDesc(ZrBinaryLoggableDesc**& desc) override {
    static ZrBinaryLoggableDesc fields[] = {Field(7, &number)};
    static ZrBinaryLoggableDesc* list[] = {&fields[0], nullptr};
    desc = list;
  }
  int32_t number = 5;
};

class EventLogPrint : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = DefaultTypeMgr(LogTypeMgr());
    ASSERT_EQ(380, log.Open(ZrString((dir / "eventlog/").c_str()), 0, ZR_LOG_CREATE));
  }
  void TearDown() override {
    if (previous_ != nullptr) DefaultTypeMgr(previous_);
  }
  void Dump(ZrStampedBinaryLoggable&& entity, uint32_t number) {
    entity.SetEntityNumber(number);
    ASSERT_GE(log.Dump(&entity), 0);
  }
  std::string Print() {
    ZrEventLogScan scan(&log);
    EXPECT_EQ(scan.PrepareScan(), 0);
    EXPECT_EQ(log.RegisterScanHandler(0x4242, &scan), 0);
    testing::internal::CaptureStdout();
    EXPECT_GE(log.Scan(ZrScanFromStart), 0);
    fflush(stdout);
    std::string text = testing::internal::GetCapturedStdout();
    log.RegisterScanHandler(0x4242, nullptr);
    return text;
  }

  TempDir dir;
  ZrFileLog log{ZrFileLog::kDefaultMaxSize};

 private:
  ZrTypeMgr* previous_ = nullptr;
};

// The entity's own text through the same call the printer makes.
std::string TextOf(ZrStampedBinaryLoggable& entity) {
  ZrString text;
  entity.PrintToZrString(nullptr, text);
  return text.StrGet();
}

}  // namespace

TEST_F(EventLogPrint, OneLinePerEntity) {
  ZrSystemInfoLoggable start;
  start.systemInfo = "Linux test";
  start.productVersion = "9.5";
  Dump(std::move(start), 1);
  ZrIndexActionLoggable index(ZrString("rebuilt"), 0);
  const std::string indexText = TextOf(index);
  Dump(std::move(index), 2);
  MemFile saved(8, 8);
  ZrCorruptedRecordLoggable corrupted(-336, 12, 0xFF00, &saved);
  corrupted.SetEntityNumber(3);
  const std::string corruptedText = TextOf(corrupted);
  Dump(std::move(corrupted), 3);
  ZrRepairedRecordLoggable repaired(3, 1);
  ASSERT_GE(log.Dump(&repaired), 0);
  ZrReplicationErrorLoggable replication(1, 2, -4711, 0);
  const std::string replicationText = TextOf(replication);
  Dump(std::move(replication), 4);
  ZrResourceFailureLoggable failure(-2612, -313, 1, 2, 3, 0, 0x10);
  const std::string failureText = TextOf(failure);
  Dump(std::move(failure), 5);
  ZrResourceFailureLoggable quiet(-2612, 0, 0, 4, 5, 0, 0);
  const std::string quietText = TextOf(quiet);
  Dump(std::move(quiet), 6);
  Foreign foreign;
  ASSERT_GE(log.Dump(&foreign), 0);

  const std::string text = Print();
  // The log keeps no time stamps: each prefix is the number alone.
  std::vector<std::string> lines;
  for (size_t from = 0, to; (to = text.find('\n', from)) != std::string::npos; from = to + 1)
    lines.push_back(text.substr(from, to - from));
  ASSERT_EQ(lines.size(), 10u) << text;
  auto matches = [&](size_t i, const std::string& number, const std::string& rest) {
    EXPECT_EQ(lines[i], "[" + number + "] " + rest);
  };
  ZrSystemInfoLoggable probe;
  probe.systemInfo = "Linux test";
  probe.productVersion = "9.5";
  matches(0, "1", TextOf(probe));
  EXPECT_EQ(lines[1], "Korvex version: 9.5");
  EXPECT_EQ(lines[2], "System info: Linux test");
  matches(3, "2", indexText);
  matches(4, "3", corruptedText + " (-336)");
  EXPECT_EQ(lines[5], "repaired; stamp: 3");
  matches(6, "4", replicationText + " -4711");
  matches(7, "5", failureText + " {0x00000010} (2;3)");
  matches(8, "6", quietText + " (4;5)");
  EXPECT_EQ(lines[9], "unknown entity: 16962 (4242)");
}
