// The event-log scans over real log files: the listener's rebuild when a
// database opens its log, the reader's start numbers, start dates and
// masks, the browser's texts, and the event list.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "eventlogtest.h"
#include "zrdbevents.h"
#include "zrevlogscan.h"

namespace {

// Fixes the time of day at 08:30:00, so a log start written with it has a predictable text such as
// "Event log started at 2026-01-01T08:30:00", and a start date for the same day equals the
// session's start exactly. The arguments are narrowed without a check, so month and day must fit
// int8_t and the year int16_t.
ZrDateTime Day(int year, int month, int day) {
  ZrDateTime time;
  time.date.year = static_cast<int16_t>(year);
  time.date.month = static_cast<int8_t>(month);
  time.date.day = static_cast<int8_t>(day);
  time.time.hour = 8;
  time.time.minute = 30;
  time.time.second = 0;
  return time;
}

// Sets the null value explicitly instead of relying on what a default constructed date holds. The
// tests pass it as start or end date where the scan shall have no limit by date.
ZrDateTime NoDate() {
  ZrDateTime none;
  none.SetNullValue();
  return none;
}

// Copies each text into a std::string, so the collected lines do not depend on how long the caller
// keeps its ZrString. The two vectors grow together: values[i] belongs to texts[i].
class Texts : public ZrEventLogInformation {
 public:
  int Information(const ZrString& text, int32_t value) override {
    texts.push_back(text.StrGet());
    values.push_back(value);
    return 0;
  }
  std::vector<std::string> texts;
  std::vector<int32_t> values;
};

class EventLogScan : public FileLogTest {
 protected:
  void SetUp() override {
    FileLogTest::SetUp();
    // The trailing slash belongs to the directory name. The path is kept because one test opens
    // the same log again through a second object.
    directory = dir / "eventlog/";
    ASSERT_EQ(380, log.Open(ZrString(directory.c_str()), 0, ZR_LOG_CREATE));
  }

  // Takes an rvalue so that tests can pass temporaries directly. The number has to be set before
  // the dump, since it is written with the entry. A failing ASSERT leaves only this helper; the
  // calling test runs on.
  void Dump(ZrStampedBinaryLoggable&& entity, uint32_t number) {
    entity.SetEntityNumber(number);
    ASSERT_GE(log.Dump(&entity), 0);
  }
  // The system text and version are constants because the browser's tests compare them word for
  // word. Only the date varies, as the tests of start dates need it to.
  void LogStart(uint32_t number, const ZrDateTime& started = Day(2026, 1, 1)) {
    ZrSystemInfoLoggable start;
    start.started = started;
    start.systemInfo = "Linux test";
    start.productVersion = "9.5";
    Dump(std::move(start), number);
  }
  void Index(uint32_t number) { Dump(ZrIndexActionLoggable(ZrString("rebuilt"), 0), number); }
  // Block and type together are the key under which the listener knows a corruption. The memory
  // file is a local object, which is enough because the entry is dumped before this method
  // returns.
  void Corrupted(uint32_t number, uint32_t block, uint16_t type = 0xFF00) {
    MemFile saved(8, 8);
    Dump(ZrCorruptedRecordLoggable(-336, block, type, &saved), number);
  }
  // The stamp is the number of an earlier entry, and the repair is given no number of its own.
  // That is why it does not go through Dump, and why the browser shows its text without a number
  // in brackets.
  void Repaired(uint32_t stamp) {
    ZrRepairedRecordLoggable repair(stamp, 1);
    ASSERT_GE(log.Dump(&repair), 0);
  }
  void Reorg(uint32_t number, uint16_t action) { Dump(ZrReorgLoggable(action), number); }

  std::string directory;
  ZrFileLog log{ZrFileLog::kDefaultMaxSize};
};

// Index actions carry their number in their text for the reader's tests.
class NumberedIndexAction : public ZrIndexActionLoggable {
 public:
  // The text and the entity number come from the same value, so a test can tell from an event's
  // text which entry was read. Dump sets the number once more and must be given the same one.
  explicit NumberedIndexAction(uint32_t number) : ZrIndexActionLoggable(ZrString(std::to_string(number).c_str()), 0) {
    SetEntityNumber(number);
  }
};

// Returns the complete event texts in list order, not bare numbers. The events stay in the list;
// the pointers are used only to copy the text.
std::vector<std::string> NumbersOf(ZrDatabaseEventList& list) {
  std::vector<std::string> texts;
  for (uint32_t i = 0; i < list.GetCount(); ++i) {
    ZrDatabaseEvent* event = nullptr;
    list.Get(i, event);
    texts.push_back(event->GetErrorText().StrGet());
  }
  return texts;
}

// Both ends are included: from 20 to 20 gives one text, and a start above the end gives an empty
// vector.
std::vector<std::string> IndexTexts(uint32_t from, uint32_t to) {
  std::vector<std::string> texts;
  for (uint32_t n = from; n <= to; ++n) texts.push_back("Index event: " + std::to_string(n));
  return texts;
}

// ---- The listener's rebuild

TEST_F(EventLogScan, ARepairedCorruptionLeavesTheKnownRecordsEmptyAndIsLoggedAgainLater) {
  LogStart(1);
  Corrupted(2, 12);
  // The stamp 2 matches the number of the corruption entry above, which takes block 12 out of the
  // known records again.
  Repaired(2);
  Reorg(3, 1);
  ZrString name("base");
  ZrCorruptedRecordListener listener(&name);
  // Notify below writes to this destination. The other rebuild tests never notify, so they set
  // none.
  listener.SetDestination(&log);
  ASSERT_GE(ZrInitializeListenerFromLog(&log, &listener, 0), 0);
  // The counter takes the highest entry number, here the 3 of the reorganisation. The repair with
  // stamp 2 does not raise it.
  EXPECT_EQ(3u, listener.GetCounter());
  // Remove must not answer 0, as that would mean the record had been there. The conditional turns
  // an answer of 0 into 1, which then fails the comparison.
  EXPECT_EQ(0, listener.GetKnownRecords().Remove(12, 0xFF00) == 0 ? 1 : 0) << "the repaired record is not known";

  // Same block and type as entry 2. As the rebuild left that record unknown, the event is written
  // as a new entry and the counter goes from 3 to 4.
  ZrCorruptedRecordEventI again(-336, 12, 0xFF00, nullptr);
  ASSERT_EQ(0, listener.Notify(&again));
  EXPECT_EQ(4u, listener.GetCounter());
  // Logged again, so the record is known now.
  EXPECT_EQ(-2005, listener.GetKnownRecords().Add(12, 0xFF00));
}

TEST_F(EventLogScan, TheRebuildStopsAtTheNewestFinishedReorganisation) {
  struct Case {
    // Actions 5 and 2 end the rebuild's search for older corruptions, 1 and 6 do not. With action
    // 5 only block 7, logged after the reorganisation, is known; with action 1 blocks 5, 6 and 7
    // all are.
    uint16_t action;
    bool olderKnown;  // the corruptions before the reorganisation entry
  } cases[] = {{5, false}, {2, false}, {1, true}, {6, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    // Each case needs a log of its own. In a shared log, the corruptions and reorganisations of
    // earlier cases would still be found by the rebuild.
    TempDir own;
    ZrFileLog file(ZrFileLog::kDefaultMaxSize);
    ASSERT_EQ(380, file.Open(ZrString((own / "eventlog/").c_str()), 0, ZR_LOG_CREATE));
    auto dump = [&](ZrStampedBinaryLoggable&& entity, uint32_t number) {
      entity.SetEntityNumber(number);
      ASSERT_GE(file.Dump(&entity), 0);
    };
    MemFile saved(8, 8);
    dump(ZrCorruptedRecordLoggable(-336, 5, 0xFF00, &saved), 1);
    dump(ZrCorruptedObjectRecordLoggable(-336, 6, 0xFFFF, ZrRef(), nullptr), 2);
    dump(ZrReorgLoggable(c.action), 3);
    dump(ZrCorruptedRecordLoggable(-336, 7, 0xFF01, nullptr), 4);
    ZrString name("base");
    ZrCorruptedRecordListener listener(&name);
    ASSERT_GE(ZrInitializeListenerFromLog(&file, &listener, 0), 0);
    // The counter is 4 in all cases, because the newest entry lies behind the reorganisation and
    // is seen even when the search stops there.
    EXPECT_EQ(4u, listener.GetCounter());
    ZrKnownCorruptedRecords& known = listener.GetKnownRecords();
    // Add serves as the question here: -2005 means the record was known already, 0 means it was
    // added just now. Asking changes the set, so each record can be asked for only once.
    EXPECT_EQ(-2005, known.Add(7, 0xFF01));
    EXPECT_EQ(c.olderKnown ? -2005 : 0, known.Add(5, 0xFF00));
    EXPECT_EQ(c.olderKnown ? -2005 : 0, known.Add(6, 0xFFFF));
  }
}

TEST_F(EventLogScan, RunningModeBitsKeepTheKnownRecordsEmpty) {
  for (uint32_t mode : {0x02u, 0x10u, 0x12u}) {
    SCOPED_TRACE(mode);
    ZrString name("base");
    ZrCorruptedRecordListener listener(&name);
    // The entry is written only in the first round, and the later rounds read the same log. Mode
    // 0x02 therefore has to stay first in the list, or the counter would not be 8 in the rounds
    // before it.
    if (mode == 0x02u) Corrupted(8, 40);
    ASSERT_GE(ZrInitializeListenerFromLog(&log, &listener, mode), 0);
    EXPECT_EQ(8u, listener.GetCounter());
    // Block 40 has a corruption entry in the log, yet it can be added as new. Each of these mode
    // bits keeps the records empty while the counter is still restored.
    EXPECT_EQ(0, listener.GetKnownRecords().Add(40, 0xFF00));
  }
}

TEST_F(EventLogScan, TheRebuildOfAnEmptyLogLeavesTheCounterAtZero) {
  ZrString name("base");
  ZrCorruptedRecordListener listener(&name);
  // The log does hold one entity, the file name that starts each file. It must not raise the
  // counter.
  ASSERT_GE(ZrInitializeListenerFromLog(&log, &listener, 0), 0);
  EXPECT_EQ(0u, listener.GetCounter());
}

// ---- The reader

TEST_F(EventLogScan, AStartNumberReadsFromItInAscendingOrder) {
  for (uint32_t n = 1; n <= 20; ++n) Dump(NumberedIndexAction(n), n);
  // Start 21 lies one past the newest entry. That is no error: the list stays empty and the call
  // still succeeds.
  struct Case {
    uint32_t start;
    std::vector<std::string> texts;
  } cases[] = {{12, IndexTexts(12, 20)}, {1, IndexTexts(1, 20)}, {20, IndexTexts(20, 20)}, {21, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    ZrDatabaseEventList list;
    uint32_t highest = 0;
    ASSERT_GE(ZrReadEventLogList(&log, c.start, NoDate(), NoDate(), 0xFFFFFFFF, 0, highest, list), 0);
    EXPECT_EQ(c.texts, NumbersOf(list));
    // The highest number is that of the log, not of the events in the list, so it is 20 even for
    // start 21, which lists nothing.
    EXPECT_EQ(20u, highest);
  }
}

// The start number 0xFFFFFFFF asks for the current session. Entries 1 to 3 belong to the session
// before and must not appear, whatever the mask is.
TEST_F(EventLogScan, TheCurrentSessionIsTheEntriesAfterTheNewestLogStart) {
  LogStart(1);
  Dump(NumberedIndexAction(2), 2);
  Dump(NumberedIndexAction(3), 3);
  LogStart(4);
  Dump(NumberedIndexAction(5), 5);
  Dump(NumberedIndexAction(6), 6);
  struct Case {
    uint32_t mask;
    std::vector<std::string> texts;
  } cases[] = {{0xFFFFFFFF, {"Event log started at 2026-01-01T08:30:00", "Index event: 5", "Index event: 6"}},
               {ZR_EVENT_GROUP_INDEX, {"Index event: 5", "Index event: 6"}},
               {ZR_EVENT_GROUP_LOG_START, {"Event log started at 2026-01-01T08:30:00"}}};
  // The mask chooses what is listed but not where the session begins. With the index group alone,
  // the log start 4 is left out of the list and still keeps the index events 2 and 3 away.
  for (const Case& c : cases) {
    ZrDatabaseEventList list;
    uint32_t highest = 0;
    ASSERT_GE(ZrReadEventLogList(&log, 0xFFFFFFFF, NoDate(), NoDate(), c.mask, 0, highest, list), 0);
    EXPECT_EQ(c.texts, NumbersOf(list));
    // Again the number of the newest entry, also for the log start mask, whose only listed event
    // is entry 4.
    EXPECT_EQ(6u, highest);
  }
}

TEST_F(EventLogScan, TheCurrentSessionOfACleanLogIsEmpty) {
  LogStart(1);
  Dump(NumberedIndexAction(2), 2);
  // The first object has to let go of the file before another writer can open it. A second object
  // is needed because one that has written stays unclean even after closing.
  ASSERT_GE(log.Close(), 0);
  ZrFileLog reopened(ZrFileLog::kDefaultMaxSize);
  ASSERT_GE(reopened.Open(ZrString(directory.c_str()), 0, ZR_LOG_WRITE), 0);
  ASSERT_EQ(1, reopened.IsClean());
  ZrDatabaseEventList list;
  uint32_t highest = 0;
  // The log start 1 is in the file, but it belongs to an earlier session: nothing has been written
  // through this object, so there is no current session to list.
  EXPECT_EQ(0, ZrReadEventLogList(&reopened, 0xFFFFFFFF, NoDate(), NoDate(), 0xFFFFFFFF, 0, highest, list));
  EXPECT_EQ(0u, list.GetCount());
  // Start number 1 still reads the whole log.
  EXPECT_GE(ZrReadEventLogList(&reopened, 1, NoDate(), NoDate(), 0xFFFFFFFF, 0, highest, list), 0);
  EXPECT_EQ(2u, list.GetCount());
}

// Dates are compared with the start of a session, not with single entries. The index events and
// repairs have no date here and are listed or left out together with the log start before them.
TEST_F(EventLogScan, AStartDateReadsTheSessionsStartedAtOrAfterIt) {
  LogStart(1, Day(2026, 1, 1));
  Dump(NumberedIndexAction(2), 2);
  Repaired(2);
  LogStart(3, Day(2026, 6, 1));
  Dump(NumberedIndexAction(4), 4);
  Repaired(4);
  Dump(NumberedIndexAction(5), 5);
  const std::vector<std::string> later = {"Event log started at 2026-06-01T08:30:00", "Index event: 4",
                                          "repaired; stamp: 4", "Index event: 5"};
  const std::vector<std::string> all = {"Event log started at 2026-01-01T08:30:00", "Index event: 2",
                                        "repaired; stamp: 2", "Event log started at 2026-06-01T08:30:00",
                                        "Index event: 4", "repaired; stamp: 4", "Index event: 5"};
  // Start number 1 reads forward; 0 reads backward with no number below it.
  struct Case {
    const char* what;
    uint32_t start;
    // A date between the sessions chooses the later one, and a date equal to a start includes that
    // session. Both directions must give the same texts in ascending order.
    ZrDateTime date;
    std::vector<std::string> texts;
  } cases[] = {
      {"forward, between the sessions", 1, Day(2026, 3, 1), later},
      {"backward, between the sessions", 0, Day(2026, 3, 1), later},
      {"forward, at the later start", 1, Day(2026, 6, 1), later},
      {"backward, at the later start", 0, Day(2026, 6, 1), later},
      {"forward, before every session", 1, Day(2025, 12, 1), all},
      {"backward, before every session", 0, Day(2025, 12, 1), all},
      {"forward, after every session", 1, Day(2027, 1, 1), {}},
      {"backward, after every session", 0, Day(2027, 1, 1), {}},
      {"without a date", 1, NoDate(), all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZrDatabaseEventList list;
    uint32_t highest = 0;
    ASSERT_GE(ZrReadEventLogList(&log, c.start, c.date, NoDate(), 0xFFFFFFFF, 0, highest, list), 0);
    EXPECT_EQ(c.texts, NumbersOf(list));
  }
}

TEST_F(EventLogScan, RepairsAreReadOnlyWithMaskBitTwo) {
  Corrupted(1, 9);
  Repaired(1);
  // The bit 2 adds repairs to the chosen groups: the first mask gives one event, the second two. A
  // mask of 0xFFFFFFFF contains the bit, which is why the date test above lists repairs as well.
  for (uint32_t mask : {ZR_EVENT_GROUP_CORRUPTED, ZR_EVENT_GROUP_CORRUPTED | 2u}) {
    ZrDatabaseEventList list;
    uint32_t highest = 0;
    ASSERT_GE(ZrReadEventLogList(&log, 1, NoDate(), NoDate(), mask, 0, highest, list), 0);
    ASSERT_EQ(mask == ZR_EVENT_GROUP_CORRUPTED ? 1u : 2u, list.GetCount());
    ZrDatabaseEvent* event = nullptr;
    ASSERT_EQ(0, list.Get(0, event));
    EXPECT_EQ(0x80000001u, event->GetEventId());
    EXPECT_EQ(ZR_EVENT_GROUP_CORRUPTED, event->GetEventGroup());
    EXPECT_EQ(-336, event->GetErrorCode());
    if (list.GetCount() == 2) {
      ASSERT_EQ(0, list.Get(1, event));
      EXPECT_EQ("repaired; stamp: 1", std::string(event->GetErrorText().StrGet()));
      EXPECT_EQ(0u, event->GetEventId());
      // Time stamps were not turned on for this log, so the event has none to take over.
      EXPECT_NE(0, event->GetTimestamp().IsNullValue());
    }
  }
}

TEST_F(EventLogScan, EventsTakeTheTimeStampOfTheirEntry) {
  // Has to come before the dump, since the time is stored with the entry when it is written.
  // Entries already in the log stay without one.
  ASSERT_GE(log.SetUseTimestamps(), 0);
  Dump(NumberedIndexAction(7), 7);
  ZrDatabaseEventList list;
  uint32_t highest = 0;
  ASSERT_GE(ZrReadEventLogList(&log, 1, NoDate(), NoDate(), 0xFFFFFFFF, 0, highest, list), 0);
  ASSERT_EQ(1u, list.GetCount());
  ZrDatabaseEvent* event = nullptr;
  list.Get(0, event);
  EXPECT_EQ(0, event->GetTimestamp().IsNullValue());
  EXPECT_NE(0, event->GetTimestamp().IsDaTime());
}

// ---- The browser

TEST_F(EventLogScan, TheBrowserTellsEveryEntryWithItsNumber) {
  LogStart(1, Day(2026, 1, 1));
  Reorg(2, 1);
  Repaired(2);
  LogStart(3, Day(2026, 6, 1));
  Dump(NumberedIndexAction(4), 4);
  // A log start gives three texts, of which only the first carries the number. The repair has no
  // number, so its text stands without brackets.
  const std::vector<std::string> first = {"[1] Event log started at 2026-01-01T08:30:00", "Korvex version: 9.5",
                                          "System info: Linux test", "[2] Database administration: reorg started",
                                          "repaired; stamp: 2"};
  const std::vector<std::string> second = {"[3] Event log started at 2026-06-01T08:30:00", "Korvex version: 9.5",
                                           "System info: Linux test", "[4] Index event: 4"};
  std::vector<std::string> all = first;
  all.insert(all.end(), second.begin(), second.end());
  struct Case {
    ZrDateTime date;
    std::vector<std::string> texts;
  } cases[] = {{NoDate(), all}, {Day(2026, 2, 1), second}, {Day(2026, 1, 1), all}, {Day(2026, 7, 1), {}}};
  for (const Case& c : cases) {
    Texts texts;
    ASSERT_GE(ZrBrowseEventLog(&log, &texts, c.date, NoDate(), 0, 0), 0);
    EXPECT_EQ(c.texts, texts.texts);
    for (int32_t value : texts.values) EXPECT_EQ(0, value);
  }
}

TEST_F(EventLogScan, TheEventTimeShowsTheTimeStampWhenThereIsOne) {
  // This entity is never dumped, so it has no time stamp and only its number is shown. The entry
  // dumped below gets one and shows it after an "@".
  ZrReorgLoggable plain(1);
  plain.SetEntityNumber(17);
  EXPECT_EQ("[17]", std::string(ZrFormatEventTime(plain).StrGet()));
  ASSERT_GE(log.SetUseTimestamps(), 0);
  Reorg(18, 1);
  Texts texts;
  ASSERT_GE(ZrBrowseEventLog(&log, &texts, NoDate(), NoDate(), 0, 0), 0);
  ASSERT_EQ(1u, texts.texts.size());
  // The time is that of the test run, so only its form can be checked. regex_match has to cover
  // the whole text, which also fixes the order of number, time and message.
  EXPECT_TRUE(std::regex_match(texts.texts[0],
                               std::regex(R"(\[18\]@\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d Database administration: .*)")))
      << texts.texts[0];
}

TEST_F(EventLogScan, UnknownEntitiesAreLeftToTheScan) {
  class Counting : public ZrEventLogBrowser {
   public:
    using ZrEventLogBrowser::ZrEventLogBrowser;
    int HandleUnknownEntity(const zr_log_entity_header_t& header) override {
      seen.push_back(header.entityType);
      // The base class decides the answer; this class only notes that it was asked. An answer of 0
      // lets a scan go on.
      return ZrEventLogBrowser::HandleUnknownEntity(header);
    }
    std::vector<uint32_t> seen;
  };
  Texts texts;
  Counting browser(&log, &texts, NoDate(), NoDate(), 0, 0);
  // The header is zeroed except for its type and handed straight to HandleEntity, so no entry of
  // type 99 has to be in the log.
  zr_log_entity_header_t header{};
  header.entityType = 99;
  EXPECT_EQ(0, browser.HandleEntity(header, &log));
  EXPECT_EQ(std::vector<uint32_t>{99}, browser.seen);
}

// ---- The event list

TEST(DatabaseEventList, ReverseGetAndClear) {
  struct Case {
    // Entries before this index keep their place and the rest is turned round: 3 gives "abced", 1
    // gives "aedcb". With 4 only the last entry is left to turn, and 5 or 9 lie beyond the end, so
    // nothing changes.
    uint32_t from;
    std::string order;
  } cases[] = {{3, "abced"}, {0, "edcba"}, {4, "abcde"}, {5, "abcde"}, {9, "abcde"}, {1, "aedcb"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    ZrDatabaseEventList list;
    for (const char* text : {"a", "b", "c", "d", "e"}) ASSERT_EQ(0, list.Append(new ZrDatabaseEvent(text, nullptr)));
    list.Reverse(c.from);
    std::string order;
    for (uint32_t i = 0; i < list.GetCount(); ++i) {
      ZrDatabaseEvent* event = nullptr;
      ASSERT_EQ(0, list.Get(i, event));
      order += event->GetErrorText().StrGet();
      EXPECT_NE(0, event->GetTimestamp().IsNullValue());
    }
    EXPECT_EQ(c.order, order);
    ZrDatabaseEvent* none = nullptr;
    // The valid indexes are 0 to 4. An index equal to the count is refused and the pointer stays
    // null.
    EXPECT_EQ(-502, list.Get(5, none));
    EXPECT_EQ(nullptr, none);
    EXPECT_EQ(0, list.Clear());
    EXPECT_EQ(0u, list.GetCount());
  }
  // Reversing an empty list must do nothing. A last index computed as count minus one would wrap
  // round to a huge unsigned value here.
  ZrDatabaseEventList empty;
  empty.Reverse(0);
  EXPECT_EQ(sizeof(void*), empty.GetElementSize());
}

}  // namespace
