// The context entry of zr95platform: what attach makes and detach takes
// down, repeated calls, registration in the chain of synchronisation
// objects, the thread-end hook (console buffer, then record) and the
// library's module entries.
#include <gtest/gtest.h>

#include <atomic>
#include <dlfcn.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <typeinfo>
#include <unistd.h>
#include <vector>

#include "ownprocess.h"
#include "testconfig.h"
#include "zrcond.h"
#include "zrconsole.h"
#include "zrcrits.h"
#include "zrevent.h"
#include "zrextbase.h"
#include "zrextcontext.h"
#include "zrinterlk.h"
#include "zrport.h"
#include "zrqasem.h"
#include "zrtls.h"

namespace {

// A condition that counts how often the chain releases it.
struct CountingCondition : Condition {
  CountingCondition() : Condition("counting") {}
  void ForceRelease() override { ++released; }
  int released = 0;
};

struct Semaphore : ZrQaSemaphore {
  int Wait(int, void*) override { return 0; }
  int Release(int, void*) override { return 0; }
  int Reset() override { return 0; }
};

TEST(ExtendedContext, AttachMakesTheProcessObjectsOnce) {
  Semaphore semaphore;
  ZrQaSemaphore::SetSemaphore(&semaphore);
  EXPECT_EQ(GetConsole(), nullptr);
  EXPECT_EQ(GetZrInterlocked(), nullptr);
  EXPECT_EQ(ZrEventMessageDispatcher::GetDispatcher(), nullptr);
  EXPECT_EQ(ZrGetCritSectCritSect(), nullptr);

  EXPECT_EQ(___ZrExtendedContext(1), 0);
  smp_io* console = GetConsole();
  smp_debug* debugger = Debugger(nullptr);
  ZrInterlocked* interlocked = GetZrInterlocked();
  ZrEventMessageDispatcher* dispatcher = ZrEventMessageDispatcher::GetDispatcher();
  ZrCritSect* detectionLock = ZrGetCritSectCritSect();
  ASSERT_NE(console, nullptr);
  ASSERT_NE(debugger, nullptr);
  EXPECT_EQ(debugger->flags, 0);  // made with mode -1
  ASSERT_NE(interlocked, nullptr);
  EXPECT_EQ(typeid(*interlocked), typeid(Win32Interlocked));
  ASSERT_NE(dispatcher, nullptr);
  ASSERT_NE(detectionLock, nullptr);
  EXPECT_STREQ(detectionLock->GetName(), "DeadLockDetectionCS");
  EXPECT_EQ(ZrQaSemaphore::GetSemaphore(), nullptr);  // cleared

  EXPECT_EQ(___ZrExtendedContext(1), 0);  // changes nothing
  EXPECT_EQ(GetConsole(), console);
  EXPECT_EQ(Debugger(nullptr), debugger);
  EXPECT_EQ(GetZrInterlocked(), interlocked);
  EXPECT_EQ(ZrEventMessageDispatcher::GetDispatcher(), dispatcher);
  EXPECT_EQ(ZrGetCritSectCritSect(), detectionLock);

  EXPECT_EQ(___ZrExtendedContext(0), 0);
  EXPECT_EQ(GetConsole(), nullptr);
  EXPECT_EQ(Debugger(nullptr), nullptr);
  EXPECT_EQ(GetZrInterlocked(), nullptr);
  EXPECT_EQ(ZrEventMessageDispatcher::GetDispatcher(), nullptr);
  EXPECT_EQ(ZrGetCritSectCritSect(), nullptr);
  EXPECT_EQ(___ZrExtendedContext(0), 0);  // without attach: nothing

  // The runtime may start again.
  ___ZrExtendedContext(1);
  EXPECT_NE(GetConsole(), nullptr);
  EXPECT_NE(GetZrInterlocked(), nullptr);
  ___ZrExtendedContext(0);
}

TEST(ExtendedContext, OnlyObjectsMadeWhileAttachedJoinTheChain) {
  CountingCondition before;
  ___ZrExtendedContext(1);
  {
    CountingCondition during;
    ReleaseAllSynchronizationObjects();
    EXPECT_EQ(before.released, 0);
    EXPECT_EQ(during.released, 1);
  }
  ___ZrExtendedContext(0);
  CountingCondition after;
  ReleaseAllSynchronizationObjects();
  EXPECT_EQ(before.released, 0);
  EXPECT_EQ(after.released, 0);
}

// An object left from an earlier start, destroyed after the next one, does
// not take the new chain with it: what the second start made is released.
TEST(ExtendedContext, AnObjectOfAnEarlierStartLeavesTheNewChainWhole) {
  ___ZrExtendedContext(1);
  auto earlier = std::make_unique<CountingCondition>();
  ___ZrExtendedContext(0);
  ___ZrExtendedContext(1);
  {
    CountingCondition later;
    earlier.reset();
    ReleaseAllSynchronizationObjects();
    EXPECT_EQ(later.released, 1);
  }
  ___ZrExtendedContext(0);
}

// The order of the thread's end: "buffer" when its console buffer is freed,
// "record" when its record goes.
std::mutex eventsMutex;
std::vector<std::string> events;
std::atomic<pid_t> endingThread{0};

void NoteFree(void*, void*) {
  if (gettid() != endingThread.load()) return;
  std::lock_guard<std::mutex> guard(eventsMutex);
  events.push_back("buffer");
}

struct NotedDetails : ZrExtendedBase {
  ~NotedDetails() override {
    std::lock_guard<std::mutex> guard(eventsMutex);
    events.push_back("record");
  }
};

TEST(ExtendedContext, ThreadEndFreesTheConsoleBufferThenTheRecord) {
  IN_OWN_PROCESS();
  ZrTLS::GetThreadLocalStorage();  // the records' key comes before the console's
  TestConfig config;
  config.Set("debug", "ZARNConsole", "1");
  PublishedConfig published(&config);
  ___ZrExtendedContext(1);
  *GetConsole() << "";  // configures the console and makes its buffer slot
  zrport::SetFreeObserver(NoteFree, nullptr);
  std::thread([] {
    endingThread = gettid();
    ZrTLS::GetThreadLocalStorage()->errorDetails = new NotedDetails;  // attached without asking
    *GetConsole() << "unflushed";  // the thread's buffer; lost with it
  }).join();
  zrport::SetFreeObserver(nullptr, nullptr);
  ___ZrExtendedContext(0);
  std::lock_guard<std::mutex> guard(eventsMutex);
  EXPECT_EQ(events, (std::vector<std::string>{"buffer", "record"}));
}

TEST(PlatformModule, EntriesDescribeTheLibrary) {
  // The loaded library by its own path (its file name carries the version,
  // and a sanitizer's dlopen does not search the test program's run path).
  Dl_info loaded{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&___ZrExtendedContext), &loaded), 0);
  void* library = dlopen(loaded.dli_fname, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr);
  using Describe = const char* (*)(unsigned long*, unsigned long*, unsigned long*, unsigned long*, unsigned long*,
                                   const char**, const char**, const char**, int*, const char**, const char**);
  auto describe = reinterpret_cast<Describe>(dlsym(library, "ZrDescribeDll"));
  auto check = reinterpret_cast<int (*)(int)>(dlsym(library, "ZrCheckDll"));
  using Info = void (*)(const char**, int*, const char**, const char**, const char**);
  auto info = reinterpret_cast<Info>(dlsym(library, "GETZRSMPINFO"));
  ASSERT_NE(describe, nullptr);
  ASSERT_NE(check, nullptr);
  ASSERT_NE(info, nullptr);
  unsigned long major = 0, minor = 0, interfaceLevel = 0, build = 0, hotfix = 9;
  const char *module = nullptr, *buildTime = nullptr, *label = nullptr, *toolchain = nullptr, *extra = nullptr;
  int toolchainVersion = 0;
  EXPECT_STREQ(describe(&major, &minor, &interfaceLevel, &build, &hotfix, &module, &buildTime, &label,
                        &toolchainVersion, &toolchain, &extra),
               "Korvex Extended Algorithms");
  EXPECT_STREQ(module, "zr95platform");
  EXPECT_EQ(major, 9u);
  EXPECT_EQ(minor, 5u);
  EXPECT_EQ(check(0), 0);
  const char* withRelease = nullptr;
  info(nullptr, nullptr, &withRelease, nullptr, nullptr);
  EXPECT_STREQ(withRelease, "Korvex Extended Algorithms 9.5.23.262.0 ");
  dlclose(library);
}

}  // namespace
