// Interlocked operations of both implementations: results, the untouched
// target of a failed compare-exchange, exact counts under contention, and
// the choice by the platform lookup (a failing test door gives the generic
// one; entries once found are kept).
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <typeinfo>
#include <vector>

#include "ownprocess.h"
#include "port/platformport.h"
#include "zrcontext.h"
#include "zrinterlk.h"

namespace {

// A test door whose lookup fails.
bool FailingLookup(zrplatform::InterlockedEntries& entries) {
  entries = {};
  return false;
}

void CheckOperations(ZrInterlocked* interlocked) {
  ASSERT_NE(interlocked, nullptr);
  int32_t word = 5;
  EXPECT_EQ(interlocked->Increment(&word), 6);
  EXPECT_EQ(word, 6);
  EXPECT_EQ(interlocked->ExchangeAdd(&word, 3), 6);
  EXPECT_EQ(word, 9);
  EXPECT_EQ(interlocked->Decrement(&word), 8);
  EXPECT_EQ(interlocked->Exchange(&word, -4), 8);
  EXPECT_EQ(word, -4);
  int a = 0, b = 0, c = 0;
  void* slot = &a;
  EXPECT_EQ(interlocked->CompareExchange(&slot, &b, &c), &a);  // differing comparand
  EXPECT_EQ(slot, &a);
  EXPECT_EQ(interlocked->CompareExchange(&slot, &b, &a), &a);
  EXPECT_EQ(slot, &b);

  // Counters wrap around at 32 bits, as the system's atomic operations do.
  struct Wrap {
    const char* name;
    int32_t start;
    int32_t (*operation)(ZrInterlocked*, int32_t*);
    int32_t result;
    int32_t after;
  } wraps[] = {
      {"increment", INT32_MAX, [](ZrInterlocked* i, int32_t* w) { return i->Increment(w); }, INT32_MIN, INT32_MIN},
      {"decrement", INT32_MIN, [](ZrInterlocked* i, int32_t* w) { return i->Decrement(w); }, INT32_MAX, INT32_MAX},
      {"add", INT32_MAX, [](ZrInterlocked* i, int32_t* w) { return i->ExchangeAdd(w, 2); }, INT32_MAX,
       INT32_MIN + 1},
  };
  for (const Wrap& wrap : wraps) {
    int32_t target = wrap.start;
    EXPECT_EQ(wrap.operation(interlocked, &target), wrap.result) << wrap.name;
    EXPECT_EQ(target, wrap.after) << wrap.name;
  }

  const int kThreads = 4, kRounds = 20000;
  int32_t counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        interlocked->Increment(&counter);
        interlocked->ExchangeAdd(&counter, 2);
        interlocked->Decrement(&counter);
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counter, kThreads * kRounds * 2);
}

TEST(Interlocked, PlatformEntriesGiveTheLockFreeObject) {
  EXPECT_EQ(GetZrInterlocked(), nullptr);  // before the runtime starts
  ZrInterlocked* interlocked = ZrMakeInterlocked();
  EXPECT_EQ(GetZrInterlocked(), interlocked);
  EXPECT_EQ(typeid(*interlocked), typeid(Win32Interlocked));
  CheckOperations(interlocked);
  // Entries once found are kept: a failing lookup is not asked again.
  zrplatform::SetInterlockedLookup(FailingLookup);
  EXPECT_EQ(typeid(*ZrMakeInterlocked()), typeid(Win32Interlocked));
  zrplatform::SetInterlockedLookup(nullptr);
  ZrDestroyInterlocked();
  EXPECT_EQ(GetZrInterlocked(), nullptr);
}

TEST(Interlocked, FailingLookupGivesTheGenericObjectWithTheSameResults) {
  IN_OWN_PROCESS();
  zrplatform::SetInterlockedLookup(FailingLookup);
  ZrInterlocked* interlocked = ZrMakeInterlocked();
  zrplatform::SetInterlockedLookup(nullptr);
  ASSERT_NE(interlocked, nullptr);
  EXPECT_EQ(typeid(*interlocked), typeid(GenericInterlocked));
  CheckOperations(interlocked);
  ZrDestroyInterlocked();
}

}  // namespace
