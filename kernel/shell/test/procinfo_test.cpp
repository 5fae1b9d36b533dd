// The process information list: items found by position and by process
// identifier with the list's codes, and the items owned by the list (freed
// by Clear and by the destructor, clean under AddressSanitizer).
#include <gtest/gtest.h>

#include "zrprocinfo.h"
#include "zrshellcodes.h"

namespace {

ZrProcessInfoItem* Item(uint32_t pid, const char* info) {
  auto* item = new ZrProcessInfoItem();
  item->processId = pid;
  item->info = info;
  return item;
}

}  // namespace

TEST(ProcessInfoList, ItemsByPositionAndByProcessIdentifier) {
  ZrProcessInfoList list;
  EXPECT_EQ(sizeof(void*), list.GetElementSize());
  ASSERT_EQ(0, list.Append(Item(12, "first")));
  ASSERT_EQ(0, list.Append(Item(40, "second")));
  ASSERT_EQ(0, list.Append(Item(12, "third")));
  struct Case {
    uint32_t pid;
    int code;
    const char* info;
  } cases[] = {{12, 0, "first"}, {40, 0, "second"}, {13, ERR_ZR_NO_SUCH_CLIENT, nullptr}};
  for (const Case& c : cases) {
    ZrProcessInfoItem* item = nullptr;
    EXPECT_EQ(c.code, list.ElementByPid(c.pid, item)) << c.pid;
    if (c.info != nullptr) {
      ASSERT_NE(nullptr, item);
      EXPECT_STREQ(c.info, item->info.StrGet());
    } else {
      EXPECT_EQ(nullptr, item);
    }
  }
  ZrProcessInfoItem* item = nullptr;
  EXPECT_EQ(0, list.ElementByPos(2, item));
  EXPECT_STREQ("third", item->info.StrGet());
  EXPECT_EQ(ERR_ZR_NOT_ALLOWED, list.ElementByPos(3, item));
}

TEST(ProcessInfoList, TheListOwnsItsItems) {
  ZrProcessInfoItem fresh;
  EXPECT_EQ(0u, fresh.processId);
  EXPECT_EQ(0, fresh.time.Compare(ZrDateTime::Null()));
  EXPECT_EQ(1, fresh.database.IsEmpty());
  ZrProcessInfoItem copy;
  fresh.origin = "host";
  fresh.messagesOut = 5;
  copy = fresh;
  EXPECT_STREQ("host", copy.origin.StrGet());
  EXPECT_EQ(5u, copy.messagesOut);

  ZrProcessInfoList list;
  for (uint32_t pid = 1; pid <= 3; ++pid) ASSERT_EQ(0, list.Append(Item(pid, "x")));
  EXPECT_EQ(0, list.Clear());
  EXPECT_EQ(0u, list.GetCount());
  ZrProcessInfoItem* item = nullptr;
  EXPECT_EQ(ERR_ZR_NO_SUCH_CLIENT, list.ElementByPid(1, item));
  // What is left at the end goes with the list.
  ASSERT_EQ(0, list.Append(Item(9, "kept")));
}
