// Events and the dispatcher: who hears what by family, level and type, the
// families by name, the debug event's family and type, the text limit of
// simple events, registration failures, listener lifetimes, the console
// listener and the debug switch.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "capturewriter.h"
#include "platformfixture.h"
#include "testconfig.h"
#include "zrconsole.h"
#include "zrcontext.h"
#include "zrevent.h"
#include "zrmemory.h"
#include "zrport.h"

namespace {

// Checks event delivery end to end: a test registers RecordingListener objects with a dispatcher,
// sends events and compares the names and texts they append to a vector owned by the test. The
// tests do not delete the listeners they register, because the dispatcher releases them. Tests of
// process-wide state use ProcessEvents, which installs a dispatcher and a capturing console and
// later takes both down together with the debugger. That clean-up matters, since some tests begin
// by expecting no dispatcher or no debugger. The tests that configure a debugger also need an
// order: dispatcher and console, then debugger, then configuration.
struct Heard {
  std::string who;
  uint32_t type, family;
  std::string text;
};

// A listener that writes down what it hears and when it goes.
class RecordingListener : public ZrGenericListener {
 public:
  // The vector is held by reference, so it must outlive every notification. Leaving destroyed null
  // means that the destruction is not counted.
  RecordingListener(std::string name, std::vector<Heard>& heard, int* destroyed = nullptr)
      : name_(std::move(name)), heard_(heard), destroyed_(destroyed) {}
  ~RecordingListener() override {
    if (destroyed_ != nullptr) ++*destroyed_;
  }
  int Notify(const ZrEvent* event) override {
    // The text is copied into a string because the event may be gone when the test looks, as with
    // a log event that dispatches itself while it is being destroyed.
    heard_.push_back({name_, event->GetType(), event->GetFamily(), event->GetMessageText()});
    return 7;  // ignored by the dispatcher
  }

 private:
  std::string name_;
  std::vector<Heard>& heard_;
  int* destroyed_;
};

// Keeps the order of the calls, so comparing the result checks who was called first as well as who
// was called.
std::vector<std::string> Hearers(const std::vector<Heard>& heard) {
  std::vector<std::string> names;
  for (const Heard& h : heard) names.push_back(h.who);
  return names;
}

// Below 0x10000 the low byte is a level and the rest must match: a listener at 0x405 hears 0x407
// and 0x4ff, but not 0x403 (level too low) or 0x507 (other family). From 0x10000 on the whole
// number must match, so 0x10003 does not reach 0x10002. In both ranges the type masks must share a
// bit: 3 meets 2, 1 does not.
TEST(Dispatcher, LevelsCountBelowTheDataFamiliesAndTypesMustMeet) {
  ZrEventMessageDispatcher dispatcher;
  std::vector<Heard> heard;
  ASSERT_EQ(dispatcher.RegisterListener(2, 0x405, new RecordingListener("level5", heard)), 0);
  ASSERT_EQ(dispatcher.RegisterListener(1, 0x10002, new RecordingListener("dumper", heard)), 0);
  struct Case {
    uint32_t type, family;
    std::vector<std::string> hearers;
  } cases[] = {
      {2, 0x407, {"level5"}}, {2, 0x405, {"level5"}}, {2, 0x403, {}},     {1, 0x407, {}},
      {3, 0x4ff, {"level5"}}, {2, 0x507, {}},         {1, 0x10002, {"dumper"}}, {1, 0x10003, {}},
      {2, 0x10002, {}},
  };
  for (const Case& c : cases) {
    heard.clear();
    ZrSimpleEvent event(0, c.type, c.family);
    // The result is 0 whether or not anyone hears the event, and the 7 returned by a listener does
    // not come through.
    EXPECT_EQ(dispatcher.Dispatch(&event), 0);
    EXPECT_EQ(Hearers(heard), c.hearers) << std::hex << c.type << " " << c.family;
  }
}

TEST(Dispatcher, FamilyZeroHearsEveryFamilyFirst) {
  ZrEventMessageDispatcher dispatcher;
  std::vector<Heard> heard;
  dispatcher.RegisterListener(0xffffffff, 0x10002, new RecordingListener("dumper", heard));
  // Registered second but expected first below: listeners of family 0 are called before those of
  // the event's own family, which keep their registration order.
  dispatcher.RegisterListener(0xffffffff, 0, new RecordingListener("all", heard));
  dispatcher.RegisterListener(0xffffffff, 0x10002, new RecordingListener("dumper2", heard));
  for (uint32_t family : {0x100u, 0xb05u, 0x10005u, 0x20000u, 0x50u}) {
    heard.clear();
    ZrSimpleEvent event(0, 0x10, family);
    dispatcher.Dispatch(&event);
    EXPECT_EQ(Hearers(heard), std::vector<std::string>{"all"}) << std::hex << family;
  }
  heard.clear();
  ZrSimpleEvent dump(0, 4, 0x10002);
  dispatcher.Dispatch(&dump);
  EXPECT_EQ(Hearers(heard), (std::vector<std::string>{"all", "dumper", "dumper2"}));
}

// TypeRequested compares only family and type mask, so 1 means that a listener might hear the
// event, not that it will: 0x401 is reported as requested although the listener at 0x405 would not
// receive it.
TEST(Dispatcher, TypeRequestedIgnoresLevels) {
  ZrEventMessageDispatcher dispatcher;
  std::vector<Heard> heard;
  EXPECT_EQ(dispatcher.TypeRequested(0xffffffff, 0x405), 0);
  dispatcher.RegisterListener(2, 0x405, new RecordingListener("level5", heard));
  struct Case {
    uint32_t types, family;
    int requested;
  } cases[] = {{2, 0x401, 1}, {6, 0x4ff, 1}, {1, 0x405, 0}, {2, 0x505, 0}, {2, 0x10004, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(dispatcher.TypeRequested(c.types, c.family), c.requested) << std::hex << c.family;
  // A family 0 listener counts for any family asked about, here 0x30000, but still only for its
  // own type bits: 8 is requested and 4 is not.
  dispatcher.RegisterListener(8, 0, new RecordingListener("all", heard));
  EXPECT_EQ(dispatcher.TypeRequested(8, 0x30000), 1);
  EXPECT_EQ(dispatcher.TypeRequested(4, 0x30000), 0);
}

// Looking up an unknown name registers it under the next free number from 0x20000, so the order of
// the rows matters. A repeated name gets its earlier number back, and case counts: "DictError"
// becomes 0x20001 beside the existing "dictError".
TEST(Dispatcher, FamiliesByExactName) {
  ZrEventMessageDispatcher dispatcher;
  struct Case {
    const char* name;
    uint32_t id;
  } cases[] = {
      {"verboseMode", 0x100}, {"fTransLog", 0xb00},   {"corruptedBuffer", 0x10000},
      {"dictError", 0x10008}, {"baseScan", 0x10010},  {"myFamily", 0x20000},
      {"myFamily", 0x20000},  {"DictError", 0x20001}, {"dictError", 0x10008},
  };
  for (const Case& c : cases) EXPECT_EQ(dispatcher.GetEventFamilyId(c.name), c.id) << c.name;
  EXPECT_STREQ(dispatcher.GetEventFamilyName(0x10008), "dictError");
  EXPECT_STREQ(dispatcher.GetEventFamilyName(0x20001), "DictError");
  EXPECT_EQ(dispatcher.GetEventFamilyName(0x10004), nullptr);
}

// Each of the seven low nibbles has a family, 0x400 for the lowest and 0x100 more for each step
// up: 0x20 lies in the second and gives 0x500, type 2. The type is not always taken from that same
// nibble: 0x12 has 2 in its lowest nibble, yet gives family 0x400 with type 1. A bit in the top
// nibble, or no bit at all, gives family 0xFFFFFFFF.
TEST(DebugEvent, FamilyOfTheLowestNibbleTypeOfTheBit) {
  struct Case {
    uint32_t bit, family, type;
  } cases[] = {
      {0x1, 0x400, 1},        {0x20, 0x500, 2},   {0x400, 0x600, 4},   {0x8000, 0x700, 8},
      {0x10000, 0x800, 1},    {0x8000000, 0xa00, 8}, {0x12, 0x400, 1},  {0x10000000, 0xFFFFFFFF, 1},
      {0, 0xFFFFFFFF, 0},
  };
  for (const Case& c : cases) {
    ZrDebugEvent event(c.bit);
    EXPECT_EQ(event.GetFamily(), c.family) << std::hex << c.bit;
    EXPECT_EQ(event.GetType(), c.type) << std::hex << c.bit;
    EXPECT_EQ(event.GetSeverity(), 0);
  }
}

TEST(SimpleEvent, AppendsWhatFitsInto255Characters) {
  ZrSimpleEvent event(-3, 1, 0x10008);
  EXPECT_STREQ(event.GetMessageText(), "");
  std::string fill(250, 'x');
  event << fill.c_str();
  // A piece that does not fit is dropped whole, not cut: the length stays 250, which leaves room
  // for the five characters that follow.
  event << "123456";  // would reach 256
  EXPECT_EQ(event.GetTextLength(), 250);
  event << "12345";
  EXPECT_EQ(event.GetTextLength(), 255);
  EXPECT_EQ(std::string(event.GetMessageText()), fill + "12345");
  event << 'c';
  EXPECT_EQ(event.GetTextLength(), 255);
  EXPECT_EQ(event.Dump(nullptr), 0);
}

TEST(SimpleEvent, FormatsLikeTheConsole) {
  ZrSimpleEvent event(0, 1, 0x100);
  // The expected text fixes the formats: six decimals for both floating types, pointers as at
  // least eight hex digits without a prefix, and a 64-bit long.
  event << 42 << " " << 7u << " " << static_cast<short>(-1) << " " << static_cast<unsigned short>(65535)
        << " " << LONG_MIN << " " << ULONG_MAX << " " << 1.5f << " " << 0.25 << " "
        << reinterpret_cast<void*>(0x1234) << " " << 'c' << ARROW << UNKNOWN_ERROR << endl;
  EXPECT_STREQ(event.GetMessageText(),
               "42 7 -1 65535 -9223372036854775808 18446744073709551615 1.500000 0.250000 00001234 c"
               " --> unknown error\n");
}

// Does nothing, so that a forced allocation failure reaches the caller as an error code.
int QuietHandler(unsigned long) { return 0; }

TEST(Dispatcher, FailedFirstRegistrationIsUndone) {
  ZrMemoryHandler previous = mmZrSetHandler(QuietHandler);
  ZrEventMessageDispatcher dispatcher;
  std::vector<Heard> heard;
  int destroyed = 0;
  zrport::FailNextAllocations(1);  // the table's entry for the family
  EXPECT_EQ(dispatcher.RegisterListener(1, 0x10005, new RecordingListener("lost", heard, &destroyed)), -2030);
  // Registration takes over the listener even when it fails: with no other link to hold it, it is
  // destroyed at once.
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(dispatcher.TypeRequested(1, 0x10005), 0);

  auto* kept = new RecordingListener("kept", heard, &destroyed);
  ASSERT_EQ(dispatcher.RegisterListener(1, 0x10006, kept), 0);
  zrport::FailNextAllocations(1);
  EXPECT_EQ(dispatcher.RegisterListener(1, 0x10007, kept), -2030);
  EXPECT_EQ(destroyed, 1);  // still registered for 0x10006
  // The failed attempt gave back only its own link, so the one for 0x10006 remains.
  EXPECT_EQ(kept->GetLinkCount(), 1);
  zrport::FailNextAllocations(0);
  mmZrSetHandler(previous);
}

// Each registration adds one link, and the listener goes with the last one. The shared listener
// has three links but is destroyed once, which together with "own" makes two.
TEST(Dispatcher, DestroyingItReleasesEachListenerAfterItsLastRegistration) {
  std::vector<Heard> heard;
  int destroyed = 0;
  auto* dispatcher = new ZrEventMessageDispatcher;
  auto* shared = new RecordingListener("shared", heard, &destroyed);
  for (uint32_t family : {0x400u, 0x10005u, 0u}) dispatcher->RegisterListener(1, family, shared);
  dispatcher->RegisterListener(1, 0x400, new RecordingListener("own", heard, &destroyed));
  EXPECT_EQ(shared->GetLinkCount(), 3);
  dispatcher->CallDestructor(nullptr);
  EXPECT_EQ(destroyed, 2);

  // With an object, only that dispatcher's destructor runs.
  alignas(ZrEventMessageDispatcher) unsigned char room[sizeof(ZrEventMessageDispatcher)];
  // This object lives in a local buffer that must not be freed, so its destructor is run through
  // another dispatcher, which stays usable.
  auto* placed = new (room) ZrEventMessageDispatcher;
  placed->RegisterListener(1, 0x400, new RecordingListener("placed", heard, &destroyed));
  ZrEventMessageDispatcher other;
  other.CallDestructor(placed);
  EXPECT_EQ(destroyed, 3);
}

// The process dispatcher and console, installed for one test.
struct ProcessEvents {
  ProcessEvents() {
    ZrMakeDispatcher();
    console = new CaptureWriter;
    Console(new smp_io(console));
  }
  // Runs even when a test made no debugger or has already destroyed the dispatcher, so these calls
  // have to accept that there is nothing to destroy.
  ~ProcessEvents() {
    ZrDestroyDebugger();
    ZrDestroyProcessConsole();
    ZrDestroyDispatcher();
  }
  // Asks for the current dispatcher each time instead of keeping a pointer, which would dangle
  // once a test destroys it.
  ZrEventMessageDispatcher* Dispatcher() const { return ZrEventMessageDispatcher::GetDispatcher(); }
  CaptureWriter* console;
};

TEST(Dispatcher, ProcessDispatcherIsInstalledAndReplaced) {
  EXPECT_EQ(ZrEventMessageDispatcher::GetDispatcher(), nullptr);
  auto* first = new ZrEventMessageDispatcher;
  // SetDispatcher hands back the previous dispatcher without destroying it, so whoever replaces
  // one must dispose of it.
  EXPECT_EQ(ZrEventMessageDispatcher::SetDispatcher(first), nullptr);
  EXPECT_EQ(ZrEventMessageDispatcher::GetDispatcher(), first);
  EXPECT_EQ(ZrEventMessageDispatcher::SetDispatcher(nullptr), first);
  first->CallDestructor(nullptr);
}

TEST(FtransLogEvent, DispatchesItselfWhenItGoes) {
  ProcessEvents process;
  std::vector<Heard> heard;
  process.Dispatcher()->RegisterListener(1, 0xb00, new RecordingListener("log", heard));
  {
    // The inner scope ends the event's life at a known point: nothing is heard while text is
    // appended, and the whole text arrives once at the closing brace.
    ZrFtransLogEvent event;
    event << "commit " << 12;
    EXPECT_TRUE(heard.empty());
  }
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].family, 0xb00u);
  EXPECT_EQ(heard[0].type, 1u);
  EXPECT_EQ(heard[0].text, "commit 12");
  ZrDestroyDispatcher();
  ZrFtransLogEvent without;  // no dispatcher: goes quietly
}

TEST(ConsoleListener, PrintsSeverityAndText) {
  ProcessEvents process;
  // Called directly and never registered, because a dispatcher would try to release this local
  // object.
  ZrConsoleListener listener;
  struct Case {
    int severity;
    std::string printed;
  } cases[] = {{-5, "Error: -5 text\n"}, {3, "Warning: 3 text\n"}, {0, "text\n"}};
  for (const Case& c : cases) {
    // Clear has to reset the flush count too, since each pass expects exactly one flush.
    process.console->Clear();
    ZrSimpleEvent event(c.severity, 1, 0x400);
    event << "text";
    EXPECT_EQ(listener.Notify(&event), 0);
    EXPECT_EQ(process.console->Text(), c.printed);
    EXPECT_EQ(process.console->Flushes(), 1);
  }
}

TEST(Debugger, ConfiguredOnceAfterPublication) {
  EXPECT_EQ(GetDebugger(), nullptr);
  ProcessEvents process;
  smp_debug* debugger = ZrMakeDebugger();
  EXPECT_EQ(GetDebugger(), debugger);  // no configuration yet: registers nothing
  EXPECT_EQ(debugger->flags, 0);
  EXPECT_EQ(process.Dispatcher()->TypeRequested(0xffffffff, 0x10005), 0);

  TestConfig config;
  config.Set("debug", "mode", "0x123");
  PublishedConfig published(&config);
  // The first call after publication does the work: it reads the mode, prints the level line and
  // registers the console listener.
  EXPECT_EQ(GetDebugger(), debugger);
  EXPECT_EQ(debugger->flags, 0x123);
  EXPECT_EQ(debugger->savedFlags, 0x123);
  EXPECT_EQ(process.console->Text(), "DEBUG LEVEL --> 00000123\n");
  // The listener asks for types 1 to 8 of the debug families, so 0x10 is refused, and for type 1
  // of some data families: 0x10005 and 0x10012, but not 0x10008.
  struct Case {
    uint32_t types, family;
    int requested;
  } cases[] = {{1, 0x10005, 1}, {2, 0x10005, 0}, {1, 0x10012, 1}, {1, 0x10008, 0},
               {8, 0x400, 1},   {0xf, 0xa00, 1}, {0x10, 0x400, 0}, {1, 0xb00, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(process.Dispatcher()->TypeRequested(c.types, c.family), c.requested) << std::hex << c.family;

  EXPECT_EQ(GetDebugger(), debugger);  // once: no second line, no second listener
  process.console->Clear();
  ZrSimpleEvent event(0, 1, 0x10005);
  event << "corrupted";
  process.Dispatcher()->Dispatch(&event);
  // A listener registered twice would have printed this line twice.
  EXPECT_EQ(process.console->Text(), "corrupted\n");

  // Disable clears only flags. The value stays in savedFlags, from which Enable restores it.
  debugger->Disable();
  EXPECT_EQ(debugger->flags, 0);
  debugger->Enable();
  EXPECT_EQ(debugger->flags, 0x123);
}

// Without a mode no level line is printed, but the listener is registered all the same, so events
// such as 0x1000e still reach the console.
TEST(Debugger, MissingModeMeansNoFlagsButTheListenerStill) {
  ProcessEvents process;
  ZrMakeDebugger();
  TestConfig config;
  PublishedConfig published(&config);
  EXPECT_EQ(GetDebugger()->flags, 0);
  EXPECT_EQ(process.console->Text(), "");
  EXPECT_EQ(process.Dispatcher()->TypeRequested(1, 0x1000e), 1);
}

// Debugger returns the debugger installed before the call. A null argument only asks and replaces
// nothing, and -1 in the constructor stands for no flags given.
TEST(Debugger, InstalledThroughDebugger) {
  smp_debug own(-1);
  EXPECT_EQ(own.flags, 0);
  smp_debug seven(7);
  EXPECT_EQ(seven.flags, 7);
  EXPECT_EQ(Debugger(&own), nullptr);
  EXPECT_EQ(Debugger(nullptr), &own);  // null: GetDebugger
  EXPECT_EQ(Debugger(&seven), &own);
  EXPECT_EQ(Debugger(nullptr), &seven);
  // Leave no debugger behind that this test does not own.
  auto* mine = new smp_debug(-1);
  // The heap object replaces the local ones first, because ZrDestroyDebugger destroys whatever is
  // installed.
  EXPECT_EQ(Debugger(mine), &seven);
  ZrDestroyDebugger();
  EXPECT_EQ(GetDebugger(), nullptr);
}

}  // namespace
