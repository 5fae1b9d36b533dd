// Names of request and shell operation codes, the shell operation table
// (duplicates, bit 28, registrations racing lookups) and the routing rule.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "pipetestfixture.h"
#include "zroperations.h"
#include "zrsyslog.h"

namespace {

// Checks four separate things: the fixed names of 16-bit request codes, the printable names of
// 32-bit shell codes, the table of shell operations, and the route chosen from a request's kind
// and code. One table test registers and looks up on a single thread and compares the traced text;
// the other shares one table among eight threads. First and Second serve there as two
// distinguishable addresses and are compared, not called. Each table test makes its own table, so
// the tests can run in any order.
TEST(Operations, RequestCodesHaveTheirNames) {
  struct Case {
    uint16_t code;
    const char* name;
  } cases[] = {
      {0x0002, "Echo"},           {0x1005, "Config"},       {0x102A, "Defragment Database"},
      {0x2001, "Registering"},    {0x3084, "Transmit Collection"}, {0x301C, "GetCurrentObjectIdSettings"},
      {0x4015, "Lock/Watch Class"}, {0x4023, "UnCheck"},    {0x3019, "unknown"},
      {0x301A, "unknown"},        {0x6006, "unknown"},      {0x1009, "unknown"},
      {0x3207, "unknown"},        {0x0000, "unknown"},
  };
  for (const Case& c : cases) EXPECT_STREQ(ZrOperationName(c.code), c.name) << std::hex << c.code;
  int named = 0;
  // The counter is 32 bits wide because a uint16_t would wrap from 0xFFFF to 0 and the loop would
  // not end.
  for (uint32_t code = 0; code <= 0xFFFF; ++code)
    if (std::string(ZrOperationName(static_cast<uint16_t>(code))) != "unknown") ++named;
  // The count covers codes the samples leave out, so giving a name to one more code means raising
  // this number.
  EXPECT_EQ(named, 132);
}

TEST(Operations, ShellCodesHaveTheirNamesOrTheirNumber) {
  char buffer[16];
  EXPECT_STREQ(ZrShellOperationName(0x88000002, buffer, sizeof buffer), "shutdown");
  // This name has 21 characters and comes back whole, so the 16-byte buffer does not limit names;
  // the number form needs 11 bytes with its terminator.
  EXPECT_STREQ(ZrShellOperationName(0x48000020, buffer, sizeof buffer), "txn committed (asycn)");
  EXPECT_STREQ(ZrShellOperationName(0x80000038, buffer, sizeof buffer), "0x80000038");
  EXPECT_STREQ(ZrShellOperationName(0x5, buffer, sizeof buffer), "0x00000005");
}

int First(uint32_t, void*, void*, void*, void*, void**) { return 1; }
int Second(uint32_t, void*, void*, void*, void*, void**) { return 2; }

TEST(Operations, TheFirstRegistrationStaysAndBit28IsIgnored) {
  ZrShellOperationTable table;
  EXPECT_EQ(table.GetOperation(0x40000004), nullptr);  // nothing registered yet
  // A server console writer that keeps the text.
  struct Console : public _ZrServCons {
    void write(const ZrString&) override {}
    void write(const char* text, int length) override { out += length < 0 ? text : std::string(text, length); }
    void terminateLine() override { out += "\n"; }
    std::string out;
  } console;
  ZrServCons stream(&console);
  table.SetTrace(&stream, 10);
  EXPECT_EQ(table.RegisterOperation(0x40000004, &First), 0);
  EXPECT_EQ(table.RegisterOperation(0x40000004, &Second), -2005);
  EXPECT_EQ(table.GetOperation(0x40000004), &First);
  // 0x50000004 is 0x40000004 with bit 28 (0x10000000) set, so it must find the same entry.
  EXPECT_EQ(table.GetOperation(0x50000004), &First);
  EXPECT_EQ(table.GetOperation(0x40000005), nullptr);
  char expected[128];
  // The padding fills "lockwatch" to 30 characters; the two lines take 116 bytes, which fits the
  // 128 with the terminator.
  std::snprintf(expected, sizeof expected, "Register Operation %-30s --> 0\nRegister Operation %-30s --> -2005\n",
                "lockwatch", "lockwatch");
  EXPECT_EQ(console.out, expected);
  table.SetTrace(&stream, 9);
  EXPECT_EQ(table.RegisterOperation(0x40000005, &Second), 0);
  EXPECT_EQ(console.out, expected);  // quiet at level 9
}

TEST(Operations, RegistrationsRacingLookupsStayConsistent) {
  ZrShellOperationTable table;
  std::atomic<bool> go{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (uint32_t i = 0; i < 500; ++i) {
        const uint32_t code = 0x40000000u + i;
        // Threads 0, 2, 4 and 6 register the same 500 codes, thread 0 with First and the others
        // with Second; the odd threads look them up meanwhile.
        if (t % 2 == 0) {
          const int result = table.RegisterOperation(code, t == 0 ? &First : &Second);
          // Four threads compete for each code, so a refusal as a duplicate is as valid here as a
          // success.
          if (result != 0 && result != -2005) ++wrong;
        } else {
          ZrShellOperationCreator found = table.GetOperation(code);
          // Null is allowed because the lookup may come before any registration of the code.
          if (found != nullptr && found != &First && found != &Second) ++wrong;
        }
      }
    });
  }
  go = true;
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  for (uint32_t i = 0; i < 500; ++i) EXPECT_NE(table.GetOperation(0x40000000u + i), nullptr) << i;
}

// The kind counts as well as the code: 0x3081 has no service under kind 0xAA10 but goes the
// registered way under 0xAA30.
TEST(Operations, ReceivedRequestsAreRouted) {
  struct Case {
    uint16_t kind;
    uint16_t code;
    ZrRequestRoute route;
  } cases[] = {
      {0xAA60, 0x6004, ZrRR_RELEASE},     {0xAA10, 0x0002, ZrRR_CLIENT},     {0xAA10, 0x1001, ZrRR_CLIENT},
      {0xAA10, 0x1006, ZrRR_CLIENT},      {0xAA10, 0x102A, ZrRR_CLIENT},     {0xAA10, 0x3071, ZrRR_CLIENT},
      {0xAA10, 0x1082, ZrRR_CLIENT},      {0xAA10, 0x1005, ZrRR_NO_SERVICE}, {0xAA10, 0x1007, ZrRR_NO_SERVICE},
      {0xAA10, 0x1008, ZrRR_NO_SERVICE},  {0xAA10, 0x1031, ZrRR_NO_SERVICE}, {0xAA10, 0x3081, ZrRR_NO_SERVICE},
      {0xAA40, 0x4014, ZrRR_COLLECTION},  {0xAA40, 0x4018, ZrRR_COLLECTION}, {0xAA30, 0x3081, ZrRR_REGISTERED},
      {0xAA40, 0x4001, ZrRR_REGISTERED},  {0xAA20, 0x2001, ZrRR_REGISTERED},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ZrRouteRequest(c.kind, c.code), c.route) << std::hex << c.kind << " " << c.code;
}

}  // namespace
