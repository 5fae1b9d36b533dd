// Tests of the shell-operation registry: registrations are listed newest
// first, duplicates stay, and the kernel's placeholder codes create no
// object and answer the protocol mismatch.
#include <gtest/gtest.h>

#include "zrshopreg.h"

namespace {

int Answer(unsigned long code, ZrServerAdminShell*, ZrDatabaseShell*, ZrJobAdapter&, ZrJobAdapter&,
           ZrShellOperation**) {
  return static_cast<int>(code & 0xFF);
}

ZrShellOperationReg* Find(unsigned long code) {
  for (ZrShellOperationReg* at = ZrShellOperations(); at != nullptr; at = at->GetNext())
    if (at->GetOperationCode() == code) return at;
  return nullptr;
}

}  // namespace

TEST(ShellOperationRegistry, PlaceholdersOfTheOldInitCodes) {
  alignas(8) char jobStorage[16] = {};  // the placeholder never touches the jobs
  ZrJobAdapter& job = *reinterpret_cast<ZrJobAdapter*>(jobStorage);
  for (unsigned long code : {0x4000002bUL, 0x4001002bUL}) {
    ZrShellOperationReg* registration = Find(code);
    ASSERT_NE(registration, nullptr) << std::hex << code;
    ZrShellOperation* slot = reinterpret_cast<ZrShellOperation*>(1);
    EXPECT_EQ(registration->GetCallback()(code, nullptr, nullptr, job, job, &slot), 0);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(registration->GetCallback()(code, nullptr, nullptr, job, job, nullptr), -2509);
  }
}

TEST(ShellOperationRegistry, NewestFirstAndDuplicatesStay) {
  ZrShellOperationReg* before = ZrShellOperations();
  {
    ZrShellOperationReg first(0xe0000001, Answer);
    ZrShellOperationReg second(0xe0000001, Answer);
    EXPECT_EQ(ZrShellOperations(), &second);
    EXPECT_EQ(second.GetNext(), &first);
    EXPECT_EQ(first.GetNext(), before);
  }
  EXPECT_EQ(ZrShellOperations(), before);
}
