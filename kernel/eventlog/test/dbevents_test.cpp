// Tests of the database events and their listeners: the events' codes,
// severities, families and texts; the console listener's lines and its
// registration from eventListener\console (and the kernel start's set-up);
// the event-log listener's numbering, its log-start entry and the known
// corruptions; the dump switches of the listener set-up; the print formats.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "configfixture.h"
#include "eventlogtest.h"
#include "testconfig.h"
#include "zrconfig.h"
#include "zrdbevents.h"
#include "zrevlisten.h"
#include "zrfilelog.h"
#include "zrparset.h"
#include "zrtypemgr.h"

namespace {

// A dispatcher of its own, installed as the process's for the test.
class OwnDispatcher {
 public:
  // SetDispatcher hands back the dispatcher that was installed before, and it is kept so that the
  // destructor can reinstate it. Instances may therefore nest, as long as they end in reverse
  // order.
  OwnDispatcher() : dispatcher(new ZrEventMessageDispatcher) {
    previous_ = ZrEventMessageDispatcher::SetDispatcher(dispatcher);
  }
  // The previous dispatcher goes back first, so the process-wide pointer never names one that is
  // being destroyed.
  ~OwnDispatcher() {
    ZrEventMessageDispatcher::SetDispatcher(previous_);
    dispatcher->CallDestructor(nullptr);
  }
  ZrEventMessageDispatcher* dispatcher;

 private:
  ZrEventMessageDispatcher* previous_;
};

struct Expected {
  // Points at an event on the test's stack, so the table must not outlive the events it lists.
  const ZrEvent* event;
  int code;
  // Uses the same bits as the category masks: 1 error, 2 warning, 4 information.
  uint32_t type;
  uint32_t family;
  // Null skips the comparison in the loop. Those texts hold a printed reference or a variable
  // ending and are checked after it.
  const char* text;
};

}  // namespace

TEST(DatabaseEvents, CodesSeveritiesFamiliesAndTexts) {
  // Record 57 holds the object of surrogate 33.
  const ZrRef ref(ZrObjId(57, 33, 0), 1, ZrClassId());
  // The reference is printed by the library itself, so the expected texts below do not depend on
  // how a reference is formatted.
  ZrString printedRef;
  ref.PrintToZrString(printedRef, nullptr);
  const std::string refText = printedRef.StrGet();

  ZrCorruptedRecordEventI index(-336, 12, 0xFF00, nullptr);
  ZrCorruptedRecordEventInt internal(nullptr, -2611, 7, 6, nullptr);
  ZrCorruptedRecordEventO object(nullptr, -2611, 9, ref, nullptr);
  ZrCorruptedBufferEvent buffer(nullptr, -2611, ref, nullptr);
  // Stamp and action appear in hexadecimal without a prefix, so 0x1F becomes "1f" and 0xA becomes
  // "a", while the block stays decimal.
  ZrRecordRepairedEvent repaired(12, 0xFF00, 0x1F, 0xA);
  ZrReorgActionEvent reorg(4);
  ZrRestoreActionEvent restore;
  // The second argument decides the type: 5 makes a warning (2), 0 an information (4). The event's
  // code is 0 in both cases.
  ZrIndexActionEvent indexWarning(ZrString("dropped"), 5);
  ZrIndexActionEvent indexInfo(ZrString("made"), 0);
  const Expected cases[] = {
      {&index, -336, 1, 0x10007, "Corrupted record blk: 12 index node"},
      {&internal, -2611, 1, 0x10006, "Corrupted record blk: 7 unknown"},
      {&object, -2611, 1, 0x10005, nullptr},
      {&buffer, -2611, 1, 0x10000, nullptr},
      {&repaired, 0, 4, 0x10003, "Record repaired blk: 12 type: index node, stamp 1f, action a"},
      {&reorg, 0, 4, 0x10004, "reindex started"},
      {&restore, 0, 4, 0x1000d, nullptr},
      {&indexWarning, 0, 2, 0x10013, "dropped"},
      {&indexInfo, 0, 4, 0x10013, "made"},
  };
  for (const Expected& c : cases) {
    // The code column is compared with GetSeverity, whereas the error, warning or information
    // class comes from GetType.
    EXPECT_EQ(c.code, c.event->GetSeverity()) << c.family;
    EXPECT_EQ(c.type, c.event->GetType()) << c.family;
    EXPECT_EQ(c.family, c.event->GetFamily());
    if (c.text != nullptr) {
      EXPECT_STREQ(c.text, c.event->GetMessageText());
    }
  }
  EXPECT_EQ("Corrupted object record blk: 9 " + refText, object.GetMessageText());
  // A corrupted buffer names the record of the object, not its surrogate.
  EXPECT_EQ("Corrupted object buffer blk: 57 " + refText, buffer.GetMessageText());
  // In ZrObjId(57, 33, 0) the first number is the record and the second the surrogate, so 57 is
  // expected and 33 would be wrong.
  EXPECT_EQ(57u, buffer.GetBlockId());
  EXPECT_EQ(0xFFFEu, buffer.GetRecordType());
  // A find result of 0 means that the text starts with this phrase; what follows it is not
  // compared.
  EXPECT_EQ(0u, std::string(restore.GetMessageText()).find("Restore performed at "));
  // The text is built once and kept.
  EXPECT_EQ(index.GetMessageText(), index.GetMessageText());
}

// The error code sets the type: -2654 gives 1, and 0 gives 4. The reason sets the wording: a
// nonzero one adds "ignored" and the qos value. Reason 0x2 adds no closing sentence but 0x2000002
// does, so the 0x2000000 bit brings "permanently disabled"; 0x1000000 likewise brings "temporarily
// disabled".
TEST(DatabaseEvents, ReplicationEventTexts) {
  const struct {
    int error;
    uint32_t reason;
    uint32_t type;
    const char* text;
  } cases[] = {
      {-2654, 0, 1, "call of agent 3. (tid=4,sid=5,server=srv)\n"},
      {-2654, 0x2, 1, "call of agent 3 ignored. (qos=0x8000002,tid=4,sid=5,server=srv)\n"},
      {-2654, 0x1000008, 1,
       "call of agent 3 ignored. (qos=0x8000002,tid=4,sid=5,server=srv) Agent temporarily disabled.\n"},
      {-2654, 0x2000002, 1,
       "call of agent 3 ignored. (qos=0x8000002,tid=4,sid=5,server=srv) Agent permanently disabled.\n"},
      {0, 0, 4, "call of agent 3. (tid=4,sid=5,server=srv)\n"},
  };
  for (const auto& c : cases) {
    // Only error and reason vary between the rows. The 3, 4 and 5 show up as agent number, tid and
    // sid, 0x8000002 as the qos, and the 9 comes back from GetOperationValue.
    ZrReplicationEvent event(ZrString("call"), ZrString("agent"), 3, 4, 5, c.error, c.reason, ZrString("srv"),
                             ZrString("db"), 0x8000002, 6, ZrString("StrictDataSafety"), 9, 0, 0, ZrDateTime());
    EXPECT_STREQ(c.text, event.GetMessageText());
    EXPECT_EQ(c.type, event.GetType());
    EXPECT_EQ(0x1000eu, event.GetFamily());
    EXPECT_EQ(9u, event.GetOperationValue());
    EXPECT_EQ(c.reason, event.GetEntity().ignoreReason);
  }
}

// A text of 2000 characters is cut to 511, not counting the terminator, and building it does not
// fail.
TEST(DatabaseEvents, MessagesStopAt511Characters) {
  ZrIndexActionEvent event(ZrString(std::string(2000, 'y').c_str()), 0);
  EXPECT_EQ(511u, std::string(event.GetMessageText()).size());
}

// The names' bits are combined: error 1 and warning 2 give 3, info 4 and debug 8 give 12. Unknown
// names and a trailing comma add nothing, so "warning,bogus," is still 2, and a list without any
// known name yields the empty mask 0.
TEST(DatabaseEvents, CategoryLists) {
  const struct {
    const char* list;
    uint32_t mask;
  } cases[] = {{"error", 1}, {"error,warning", 3}, {"info,debug", 12}, {"all", 0xFFFFFFFF},
               {"bogus", 0}, {"warning,bogus,", 2}, {"", 0}};
  for (const auto& c : cases) EXPECT_EQ(c.mask, ZrCategoryMask(c.list)) << c.list;
}

// ---- The console listener

class ConsoleListener : public ::testing::Test {
 protected:
  // The test framework builds a new fixture for each test, so no registration carries over from
  // one test to the next.
  OwnDispatcher own;
  ConsoleCapture& console = ConsoleCapture::Install();
};

TEST_F(ConsoleListener, ErrorsAndWarningsOfEveryFamilyAreAnnounced) {
  TestConfig config;
  config.Set("eventListener\\console", "categories", "error,warning");
  auto* listener = new ZrConfigurableConsoleListener;
  EXPECT_STREQ("console", listener->GetName());
  // With a null dispatcher the listener registers at the process's current one, which is the
  // fixture's. That is why the events dispatched through own.dispatcher below reach it.
  ASSERT_EQ(0, listener->EvalConfigAndRegister(&config, nullptr));
  ZrCorruptedRecordEventInt corrupted(nullptr, -2611, 7, 6, nullptr);
  ZrIndexActionEvent warning(ZrString("dropped"), 5);
  ZrIndexActionEvent information(ZrString("made"), 0);
  own.dispatcher->Dispatch(&corrupted);
  own.dispatcher->Dispatch(&warning);
  own.dispatcher->Dispatch(&information);
  ZrRecordRepairedEvent repaired(1, 2, 3, 4);
  own.dispatcher->Dispatch(&repaired);
  // The two information events, "made" and the repair, are filtered out. The prefix depends on the
  // code and not on the type: "dropped" is a warning with code 0 and is printed bare.
  EXPECT_EQ((std::vector<std::string>{"Error: -2611 Corrupted record blk: 7 unknown", "dropped"}), console.Lines());
}

TEST_F(ConsoleListener, ApositiveCodeIsAWarningLine) {
  auto* listener = new ZrConfigurableConsoleListener;
  // The mask 0xF takes error, warning, information and debug together, and family 0 stands for all
  // families, so both events below arrive without being named.
  ASSERT_EQ(0, own.dispatcher->RegisterListener(0xF, 0, listener));
  ZrTextMessageEvent message(ZrString("hello"), 0);
  own.dispatcher->Dispatch(&message);
  class Coded : public ZrSimpleEvent {
   public:
    // Code 17, type 2 and a family of its own. The positive code is what puts "Warning: 17" before
    // the text.
    Coded() : ZrSimpleEvent(17, 2, 0x10011) { *this << "careful"; }
  } coded;
  own.dispatcher->Dispatch(&coded);
  EXPECT_EQ((std::vector<std::string>{"hello", "Warning: 17 careful"}), console.Lines());
}

// A listed family without its own categories key gets errors but no information, as replication
// shows. Its own key replaces that default: restoreAction receives information, and
// corruptedBuffer, whose only category is unknown, receives nothing.
TEST_F(ConsoleListener, FamiliesFromEventsWithTheirOwnCategories) {
  TestConfig config;
  config.Set("eventListener\\console", "events", "replication,corruptedBuffer,restoreAction,myFamily");
  config.Set("eventListener\\console\\events\\restoreAction", "categories", "info");
  config.Set("eventListener\\console\\events\\corruptedBuffer", "categories", "bogus");
  auto* listener = new ZrConfigurableConsoleListener;
  ASSERT_EQ(0, listener->EvalConfigAndRegister(&config, nullptr));
  // The name is not a built-in family, so it gets an id from ZR_FAMILY_FIRST_NEW upwards. The
  // lookup must return the id that the registration used, or the last check of this test would
  // fail.
  const uint32_t myFamily = own.dispatcher->GetEventFamilyId("myFamily");
  EXPECT_GE(myFamily, ZR_FAMILY_FIRST_NEW);
  EXPECT_EQ(1, own.dispatcher->TypeRequested(1, 0x1000e));
  EXPECT_EQ(0, own.dispatcher->TypeRequested(4, 0x1000e));
  EXPECT_EQ(1, own.dispatcher->TypeRequested(4, 0x1000d));
  EXPECT_EQ(0, own.dispatcher->TypeRequested(1, 0x10000));  // its category set is empty
  EXPECT_EQ(1, own.dispatcher->TypeRequested(1, myFamily));
}

// A listener named by both keys, or for a family listed twice, prints each
// message once; what only a family's own categories add still arrives.
TEST_F(ConsoleListener, AMessageReachesTheListenerOnce) {
  // In the first row the general categories already deliver the replication error and the
  // "dropped" warning, although replication is listed again. Only "restored", an information,
  // needs the restoreAction section. In the second row the mask is error alone, so "dropped" and
  // "restored" are missing, and the doubled family still gives one line.
  const struct {
    const char* categories;  // null: no such key
    const char* events;
    const char* restoreCategories;  // of events\restoreAction; null: none
    std::vector<std::string> lines;
  } cases[] = {
      {"error,warning", "replication,restoreAction", "info,error",
       {"Error: -2654 call of agent 3. (tid=4,sid=5,server=srv)", "dropped", "restored"}},
      {"error", "replication,replication", nullptr,
       {"Error: -2654 call of agent 3. (tid=4,sid=5,server=srv)"}},
      {nullptr, "replication,replication,restoreAction,restoreAction", "info",
       {"Error: -2654 call of agent 3. (tid=4,sid=5,server=srv)", "restored"}},
      {"all", "replication,restoreAction", "all",
       {"Error: -2654 call of agent 3. (tid=4,sid=5,server=srv)", "dropped", "restored"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.events);
    // Each row needs a dispatcher without the listeners of the rows before it, which would print
    // the same messages again. At the end of the iteration the fixture's dispatcher is reinstated.
    OwnDispatcher fresh;
    TestConfig config;
    if (c.categories != nullptr) config.Set("eventListener\\console", "categories", c.categories);
    config.Set("eventListener\\console", "events", c.events);
    if (c.restoreCategories != nullptr)
      config.Set("eventListener\\console\\events\\restoreAction", "categories", c.restoreCategories);
    auto* listener = new ZrConfigurableConsoleListener;
    ASSERT_EQ(0, listener->EvalConfigAndRegister(&config, nullptr));
    // The capture is shared by all rows, so lines from the previous one must go before anything is
    // dispatched.
    console.Clear();
    ZrReplicationEvent replication(ZrString("call"), ZrString("agent"), 3, 4, 5, -2654, 0, ZrString("srv"),
                                   ZrString("db"), 0, 6, ZrString(""), 0, 0, 0, ZrDateTime());
    ZrIndexActionEvent warning(ZrString("dropped"), 5);
    // Has the family and type of a restore action but a fixed text, so that whole lines can be
    // compared.
    class Restored : public ZrSimpleEvent {
     public:
      Restored() : ZrSimpleEvent(0, 4, 0x1000d) { *this << "restored"; }
    } restored;
    fresh.dispatcher->Dispatch(&replication);
    fresh.dispatcher->Dispatch(&warning);
    fresh.dispatcher->Dispatch(&restored);
    // The replication text ends its line itself; the console adds another.
    std::vector<std::string> lines;
    for (const std::string& line : console.Lines())
      if (!line.empty()) lines.push_back(line);
    EXPECT_EQ(c.lines, lines);
  }
}

TEST_F(ConsoleListener, NothingConfiguredRegistersNothing) {
  TestConfig config;
  config.Set("eventListener\\console", "categories", "bogus");
  // A listener on the stack works here because neither call registers it: no dispatcher holds a
  // link to it when it goes out of scope, as the link count of 0 confirms.
  ZrConfigurableConsoleListener listener;
  EXPECT_EQ(ZR_NO_LISTENER_REGISTERED, listener.EvalConfigAndRegister(&config, nullptr));
  TestConfig empty;
  EXPECT_EQ(2770, listener.EvalConfigAndRegister(&empty, own.dispatcher));
  EXPECT_EQ(0, listener.GetLinkCount());
}

TEST_F(ConsoleListener, TheKernelStartKeepsAConfiguredConsoleListener) {
  ZrParameterSet parameters;
  {
    // The configuration is gone before the event is dispatched, so the listener has to have taken
    // what it needs during the set-up.
    ZrConfig config;
    const ZrString path[] = {ZrString("eventListener"), ZrString("console"), ZrString("")};
    ASSERT_EQ(0, config.Set(ZrString("categories"), ZrString("error,warning"), path));
    ASSERT_EQ(0, ZrInitEventListeners(&config, parameters));
  }
  ZrCorruptedRecordEventInt corrupted(nullptr, -2611, 7, 6, nullptr);
  own.dispatcher->Dispatch(&corrupted);
  EXPECT_EQ((std::vector<std::string>{"Error: -2611 Corrupted record blk: 7 unknown"}), console.Lines());
  // Without any key the listener is deleted and the start succeeds.
  ZrConfig empty;
  EXPECT_EQ(0, ZrInitEventListeners(&empty, parameters));
}

// ---- The event-log listener

class EventLogListener : public FileLogTest {
 protected:
  void SetUp() override {
    // The base class goes first, because the log's directory is built from its dir.
    FileLogTest::SetUp();
    directory = dir / "eventlog/";
    // Creating the log is expected to give 380, not 0. Positive results are not errors here, which
    // is why Entries only asks for a result of at least 0.
    ASSERT_EQ(380, log.Open(ZrString(directory.c_str()), 0, ZR_LOG_CREATE));
    listener.SetDestination(&log);
  }
  // Type and number of every entity after the file's name.
  std::vector<std::pair<uint32_t, uint32_t>> Entries() {
    std::vector<std::pair<uint32_t, uint32_t>> entries;
    // A second log object reads the same directory while the fixture's log is still open for
    // writing, so entries must be readable as soon as Notify has returned.
    ZrFileLog reader(ZrFileLog::kDefaultMaxSize);
    EXPECT_GE(reader.Open(ZrString(directory.c_str()), 0, ZR_LOG_READ), 0);
    zr_log_entity_header_t header;
    // After each header the entity has to be consumed, by Restore or by Skip, before the next
    // header can be read.
    while (reader.ReadEntityHeader(&header) == 0) {
      uint32_t number = 0;
      if (header.entityType == 9) {
        ZrSystemInfoLoggable entity;
        EXPECT_EQ(0, reader.Restore(&entity));
        number = entity.GetEntityNumber();
      } else if (header.entityType == 0x80000001) {
        ZrCorruptedRecordLoggable entity;
        EXPECT_EQ(0, reader.Restore(&entity));
        number = entity.GetEntityNumber();
      } else if (header.entityType == 4) {
        ZrRepairedRecordLoggable entity;
        EXPECT_EQ(0, reader.Restore(&entity));
        // For a repair the pair carries the stamp and not a running number, so a 4 in the expected
        // lists does not continue the count.
        number = entity.stamp;
      } else if (header.entityType == 5) {
        ZrReorgLoggable entity;
        EXPECT_EQ(0, reader.Restore(&entity));
        number = entity.GetEntityNumber();
      } else {
        EXPECT_EQ(0, reader.Skip());
      }
      // The file's name (type 3) and the body entities are read past but left out of the list.
      if (header.entityType != 3 && (header.entityType & ZR_LOG_BODY) == 0)
        entries.emplace_back(header.entityType, number);
    }
    return entries;
  }

  std::string directory;
  ZrFileLog log{ZrFileLog::kDefaultMaxSize};
  ZrString name{"base"};
  // Holds pointers to the name and the log, so it is declared after both: members are destroyed in
  // reverse order and the listener goes first.
  ZrCorruptedRecordListener listener{&name};
};

using EntryList = std::vector<std::pair<uint32_t, uint32_t>>;

// The counter holds the last number given out. From 41, the first notification writes the log
// start as 42 and the reorg as 43; the second writes only its own entry, 44.
TEST_F(EventLogListener, TheFirstEntryOfACleanLogFollowsTheLogStart) {
  listener.SetCounter(41);
  ZrReorgActionEvent reorg(1);
  ASSERT_EQ(0, listener.Notify(&reorg));
  ZrReorgActionEvent second(2);
  ASSERT_EQ(0, listener.Notify(&second));
  EXPECT_EQ((EntryList{{9, 42}, {5, 43}, {5, 44}}), Entries());
  EXPECT_EQ(44u, listener.GetCounter());
}

// A corruption is known by block and record type together. The repeat for block 12, type 0xFF00
// succeeds without an entry, while type 0xFF01 counts as new. The repair makes the record unknown
// again, so the third event is logged. The repair takes no running number: the corruptions are 2,
// 3 and 4, and the 2 beside type 4 is its stamp.
TEST_F(EventLogListener, CorruptionsAreLoggedOnceUntilTheirRepair) {
  MemFile saved(16, 8);
  ZrCorruptedRecordEventI first(-336, 12, 0xFF00, &saved);
  ZrCorruptedRecordEventI again(-336, 12, 0xFF00, &saved);
  ZrCorruptedRecordEventI otherType(-336, 12, 0xFF01, nullptr);
  ASSERT_EQ(0, listener.Notify(&first));
  ASSERT_EQ(0, listener.Notify(&again));
  ASSERT_EQ(0, listener.Notify(&otherType));
  ZrRecordRepairedEvent repair(12, 0xFF00, 2, 1);
  ASSERT_EQ(0, listener.Notify(&repair));
  ZrCorruptedRecordEventI third(-336, 12, 0xFF00, nullptr);
  ASSERT_EQ(0, listener.Notify(&third));
  EXPECT_EQ((EntryList{{9, 1}, {0x80000001, 2}, {0x80000001, 3}, {4, 2}, {0x80000001, 4}}), Entries());
}

TEST_F(EventLogListener, ARepairOfAnUnknownRecordWritesNothing) {
  // Brings out the log-start entry beforehand, so a further entry in the list could only come from
  // the repair.
  ZrReorgActionEvent reorg(1);
  ASSERT_EQ(0, listener.Notify(&reorg));
  ZrRecordRepairedEvent repair(99, 0xFFFF, 1, 1);
  EXPECT_EQ(-2005, listener.Notify(&repair));
  EXPECT_EQ((EntryList{{9, 1}, {5, 2}}), Entries());
}

TEST_F(EventLogListener, TheKnownRecordKeysAreTheStoredForms) {
  char key[ZrKnownCorruptedRecords::kKeySize];
  ZrKnownCorruptedRecords::MakeKey(0x01020304, 0xFF02, key);
  // Block and type are stored low byte first: 0x01020304 becomes 04 03 02 01 and 0xFF02 becomes 02
  // FF. The length is given explicitly because the key is compared as raw bytes, not as a
  // terminated string.
  EXPECT_EQ(std::string("\x04\x03\x02\x01\x02\xFF", 6), std::string(key, 6));
  ZrKnownCorruptedRecords known;
  EXPECT_EQ(0, known.Add(5, 6));
  // Adding a known pair and removing an unknown one both give -2005. Block 5 with type 7 is a
  // separate entry, so removing type 6 does not concern it.
  EXPECT_EQ(-2005, known.Add(5, 6));
  EXPECT_EQ(0, known.Add(5, 7));
  EXPECT_EQ(0, known.Remove(5, 6));
  EXPECT_EQ(-2005, known.Remove(5, 6));
}

// ---- The set-up of the event-log listener

TEST(EventLogListenerSetUp, DumpSwitchesAndTheFurtherRegistrations) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> keys;  // section, value of "dump"
    // Applies when no dump key is found; any nonzero value, such as the 6 in the second row,
    // switches the dumps on.
    unsigned short defaultDump;
    std::vector<uint32_t> dumped;
  };
  // The rows follow a chain in which a family without its own switch takes that of the one before
  // it: buffer, object, internal, index. Switching on the object record therefore brings 0x10005
  // to 0x10007 but not 0x10000. With the buffer on and the internal record at "0", the object
  // inherits 1 and the index record inherits 0. A family's own "0" also beats a "1" from a wider
  // section such as databases\base.
  const Case cases[] = {
      {{}, 0, {}},
      {{}, 6, {0x10000, 0x10005, 0x10006, 0x10007}},
      {{{"databases\\base\\eventListener\\eventLog\\events\\corruptedObjectRecord", "1"}}, 0,
       {0x10005, 0x10006, 0x10007}},
      {{{"eventListener\\eventLog\\events\\corruptedBuffer", "1"},
        {"eventListener\\eventLog\\events\\corruptedInternalRecord", "0"}},
       0, {0x10000, 0x10005}},
      {{{"databases\\base", "1"}, {"eventListener\\eventLog\\events\\corruptedIndexRecord", "0"}}, 0,
       {0x10000, 0x10005, 0x10006}},
      {{{"", "1"}}, 0, {0x10000, 0x10005, 0x10006, 0x10007}},
  };
  for (const Case& c : cases) {
    OwnDispatcher own;
    TestConfig config;
    for (const auto& key : c.keys) config.Set(key.first, "dump", key.second);
    ZrString name("base");
    auto* listener = new ZrCorruptedRecordListener(&name);
    listener->IncrementLinkCount();  // the test's own link
    const int result = ZrConfigureListener(listener, &config, own.dispatcher, c.defaultDump);
    // A dumped family is one whose errors (mask 1) the listener has registered for.
    for (uint32_t family : {0x10000u, 0x10005u, 0x10006u, 0x10007u}) {
      const bool dumped = std::find(c.dumped.begin(), c.dumped.end(), family) != c.dumped.end();
      EXPECT_EQ(dumped ? 1 : 0, own.dispatcher->TypeRequested(1, family)) << family;
    }
    // With no dump switched on, the set-up registers nothing at all, not even the repair family.
    if (c.dumped.empty()) {
      EXPECT_EQ(2770, result);
      EXPECT_EQ(0, own.dispatcher->TypeRequested(4, 0x10003));
    } else {
      EXPECT_EQ(0, result);
      const struct {
        uint32_t mask;
        uint32_t family;
      } further[] = {{4, 0x10003}, {4, 0x10004}, {4, 0x1000c}, {4, 0x1000d}, {5, 0x1000e},
                     {4, 0x10011}, {9, 0x10012}, {4, 0x10013}};
      // One dumped family is enough to bring all these registrations. None of them includes
      // warnings, so mask 2 must find no listener.
      for (const auto& f : further) {
        EXPECT_EQ(1, own.dispatcher->TypeRequested(f.mask, f.family)) << f.family;
        EXPECT_EQ(0, own.dispatcher->TypeRequested(2, f.family)) << f.family;
      }
    }
    // Where families were registered, the dispatcher still holds links and the listener lives on
    // until own is destroyed. Where none were, the test's link may be the last one, and then the
    // test has to delete it.
    if (listener->DecrementLinkCount() == 0) delete listener;
  }
}

TEST(EventLogFormats, DateAndTimeFormatsOfTheTypeManager) {
  ZrTypeMgr manager(5);
  EXPECT_EQ(0, ZrSetFormatStrings(&manager, "ignored"));
  const struct {
    char type;
    const char* format;
  } cases[] = {{kZrTypeDate, "%Y-%m-%d"},     {kZrTypeODMGDate, "%Y-%m-%d"},
               {kZrTypeTime, "%H:%M:%S"},     {kZrTypeODMGTime, "%H:%M:%S"},
               {kZrTypeDateTime, "%Y-%m-%dT%H:%M:%S"}, {kZrTypeODMGTimestamp, "%Y-%m-%dT%H:%M:%S"}};
  // The expected format is also the one passed in, so a matching exchange leaves the manager as it
  // was. The type is cast to int so that a failure prints its number instead of a character.
  for (const auto& c : cases) EXPECT_STREQ(c.format, manager.ExchangeFormat(c.type, c.format)) << int(c.type);
}
