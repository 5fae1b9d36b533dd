// Date and time with the hour offset and the time-zone offset, on the
// door's clock set by the test, and the priority-boost setting; each case
// in its own child, since the zone and the setting are taken once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include "child.h"
#include "testclock.h"
#include "testconfig.h"
#include "zrsystem.h"

namespace {

std::string Text(const btime& t) {
  char text[64];
  std::snprintf(text, sizeof text, "%u:%02u:%02u zone %d", t.hour, t.minute, t.second,
                static_cast<int>(t.timeZone));
  return text;
}

std::string Text(const bdate& d) {
  char text[32];
  std::snprintf(text, sizeof text, "%d-%02u-%02u", d.year, d.month, d.day);
  return text;
}

TEST(TimeZone, OffsetOfTheCurrentMomentInEveryZone) {
  struct Case {
    const char* zone;
    std::time_t at;
    int32_t minutes;
  } cases[] = {
      {"Europe/Berlin", UtcTime(2021, 1, 15, 12, 0, 0), 60},
      {"Europe/Berlin", UtcTime(2021, 7, 15, 12, 0, 0), 120},
      {"<+01>-1", UtcTime(2021, 7, 15, 12, 0, 0), 60},  // one hour east, no daylight rules
      {"UTC", UtcTime(2021, 7, 15, 12, 0, 0), 0},
      {"<-0330>3:30", UtcTime(2021, 1, 15, 12, 0, 0), -210},
  };
  for (const Case& c : cases) {
    std::string answer = InChild([&] {
      UseTimeZone(c.zone);
      TestClock clock(c.at);
      return std::to_string(bksgettimezone());
    });
    EXPECT_EQ(answer, std::to_string(c.minutes)) << c.zone << " at " << c.at;
  }
}

TEST(TimeZone, FirstAnswerIsKeptForTheProcess) {
  std::string answers = InChild([] {
    UseTimeZone("Europe/Berlin");
    TestClock clock(UtcTime(2021, 1, 15, 12, 0, 0));
    std::string first = std::to_string(bksgettimezone());
    TestClock::SetNow(UtcTime(2021, 7, 15, 12, 0, 0));
    btime t{};
    bksgettime(&t);
    return first + " " + std::to_string(bksgettimezone()) + " " + std::to_string(t.timeZone);
  });
  EXPECT_EQ(answers, "60 60 60");
}

// Two threads that ask at the same moment, as the scheduler's thread and
// its caller do: each gets the zone, none the 0 of a zone not yet taken.
// Each round is a fresh process, since the zone is taken once.
TEST(TimeZone, TwoThreadsAskingAtOnceBothGetTheZone) {
  for (int round = 0; round < 10; ++round) {
    std::string answers = InChild([] {
      UseTimeZone("Europe/Berlin");
      TestClock clock(UtcTime(2021, 7, 15, 12, 0, 0));
      std::atomic<int> ready{0};
      std::string seen[2];
      auto ask = [&](int who) {
        ++ready;
        while (ready.load() < 2) {
        }
        btime t{};
        bksgettime(&t);
        seen[who] = std::to_string(t.timeZone) + "/" + std::to_string(bksgettimezone());
      };
      std::thread other(ask, 1);
      ask(0);
      other.join();
      return seen[0] + " " + seen[1];
    });
    EXPECT_EQ(answers, "120/120 120/120") << "round " << round;
  }
}

TEST(TimeZone, UnreadableLocalTimeGivesNoZone) {
  std::string answers = InChild([] {
    UseTimeZone("Europe/Berlin");
    TestClock clock(UtcTime(2021, 7, 15, 12, 0, 0));
    TestClock::FailLocalTime(true);
    std::string first = std::to_string(bksgettimezone());
    TestClock::FailLocalTime(false);
    btime t{};
    bksgettime(&t);  // the time reads again, the zone stays unknown
    return first + " " + std::to_string(bksgettimezone()) + " " + Text(t);
  });
  EXPECT_EQ(answers, "-2171 -2171 14:00:00 zone 0");
}

TEST(DateTime, LocalAndUniversalReadings) {
  std::string answers = InChild([] {
    UseTimeZone("Europe/Berlin");
    TestClock clock(UtcTime(2021, 7, 15, 22, 30, 5));  // local: the next day, 00:30:05
    bdate localDate{}, universalDate{};
    btime localTime{}, universalTime{};
    bksgetdate(&localDate);
    bksgettime(&localTime);
    bksgetsystemtime(&universalTime, &universalDate);
    return Text(localDate) + " " + Text(localTime) + " | " + Text(universalDate) + " " +
           Text(universalTime);
  });
  EXPECT_EQ(answers, "2021-07-16 0:30:05 zone 120 | 2021-07-15 22:30:05 zone 0");
}

TEST(DateTime, HourOffsetIsAnEightBitSumWithoutWrap) {
  std::string answers = InChild([] {
    UseTimeZone("UTC");
    TestClock clock(UtcTime(2021, 12, 31, 23, 59, 58));
    std::string text = std::to_string(ZrOffsetHours(2));
    btime t{};
    bdate d{};
    bksgettime(&t);
    text += " " + Text(t);
    bksgetsystemtime(&t, &d);
    text += " " + Text(t) + " " + Text(d);  // no date change
    text += " " + std::to_string(ZrOffsetHours(-1));
    TestClock::SetNow(UtcTime(2022, 1, 1, 0, 0, 0));
    bksgettime(&t);
    text += " " + std::to_string(t.hour);
    text += " " + std::to_string(ZrOffsetHours(300));  // kept in 8 bits: 44
    text += " " + std::to_string(ZrOffsetHours(0));
    return text;
  });
  EXPECT_EQ(answers, "0 25:59:58 zone 0 25:59:58 zone 0 2021-12-31 2 255 -1 44");
}

TEST(PriorityBoost, ReadOnceFromTheServerSection) {
  struct Case {
    const char* section;
    const char* value;
    bool published;
    const char* answers;  // first call, then after the key turns true
  } cases[] = {
      {"servers\\zrserver", "true", true, "1 1"},
      {"servers\\zrserver", "1", true, "1 1"},
      {"servers\\zrserver", "false", true, "0 0"},
      {"servers", "true", true, "0 0"},
      {"servers\\zrserver", "true", false, "0 0"},  // no configuration at the first call
  };
  for (const Case& c : cases) {
    std::string answers = InChild([&] {
      TestConfig config;
      config.Set(c.section, "disableWin32PriorityBoost", c.value);
      if (c.published) DefaultConfig(&config);
      std::string first = std::to_string(GetDisableWin32PriorityBoost());
      config.Set("servers\\zrserver", "disableWin32PriorityBoost", "true");
      DefaultConfig(&config);
      std::string second = std::to_string(GetDisableWin32PriorityBoost());
      DefaultConfig(nullptr);
      return first + " " + second;
    });
    EXPECT_EQ(answers, c.answers) << c.section << " " << c.value << " " << c.published;
  }
}

}  // namespace
