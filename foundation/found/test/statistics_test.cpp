// Performance counters: registration in a fresh registry, the published
// block byte by byte, counting from many threads, the collector's selection
// and its checks, and one publisher per machine across processes. Every
// test has its own registry directory and its own shared-memory names.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "child.h"
#include "ownprocess.h"
#include "zrreglayer.h"
#include "prfdata.h"
#include "savedenv.h"
#include "tempdir.h"
#include "zrport.h"
#include "zrstatistics.h"

namespace {

namespace registry = zrport::registry;
using registry::Hive;
using registry::Key;
using registry::Status;

// Holds the last indexes given out on the machine and, below it, one key per language with the
// counter names and help texts.
const char kPerflib[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib";
// Holds the range of indexes that belongs to this product. Registration writes it, and
// deregistration compares it with the last indexes in Perflib.
const char kService[] = "SYSTEM\\CurrentControlSet\\Services\\Korvex\\Performance";
// The sum of the parts: a header of 64 bytes, 15 definitions of 40 bytes, which end at 664, and a
// counter block of 128 bytes.
const uint32_t kBlockBytes = 792;
// The counter block starts with its length and 4 bytes of zeros, then come 15 values at 8-byte
// steps: 8 + 15 * 8 = 128. Counter 101 lies at 672, counter 103 at 688.
const uint32_t kValuesAt = 664 + 8;  // first value in the counter block

// Reads a little-endian word byte by byte, so the address need not be aligned and the result does
// not depend on the host's byte order.
uint32_t Word(const unsigned char* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

// Builds a list as the registry stores it: two zero bytes end each string and two more end the
// list. The high byte is always written as 0, so the text has to be ASCII. An empty list is just
// the two closing bytes, which is what an emptied language value is compared with.
std::string Utf16(const std::vector<std::string>& strings) {
  std::string bytes;
  for (const std::string& text : strings) {
    for (char c : text) {
      bytes.push_back(c);
      bytes.push_back(0);
    }
    bytes.append(2, '\0');
  }
  bytes.append(2, '\0');
  return bytes;
}

// The strings of a UTF-16LE list (ASCII only), up to its closing zero.
std::vector<std::string> Strings(const std::string& bytes) {
  std::vector<std::string> strings;
  std::string current;
  // Looks at the low byte of each pair alone. The bound skips an odd last byte, and text without
  // its closing zero is not added to the result.
  for (size_t at = 0; at + 1 < bytes.size(); at += 2) {
    char c = bytes[at];
    if (c != 0) {
      current.push_back(c);
    } else if (current.empty()) {
      break;
    } else {
      strings.push_back(current);
      current.clear();
    }
  }
  return strings;
}

// The reverse of Word: the lowest byte comes first, so 1846, which is 0x0736, becomes 36 07 00 00.
std::string DwordBytes(uint32_t value) {
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return bytes;
}

// The publisher and the monitor's mapping, once there, stay for the life of
// the process: tests that enable or open them run in a process of their own.
// The local counts, the registry variable and the name prefix are put back.
class StatisticsTest : public testing::Test {
 protected:
  // The process id in the prefix keeps test programs that run at the same time apart. Children
  // forked by a test inherit the prefix and so meet each other under the same names.
  void SetUp() override {
    setenv("ZRREGISTRY", registryDir_.path().c_str(), 1);
    prefix_ = "zrtest-" + std::to_string(getpid()) + "-";
    zrport::SetSharedNamePrefix(prefix_.c_str());
    zrport::SetMessageBoxEcho(false);
  }
  // The shared objects have to be removed while the prefix is still set, since their names are
  // formed with it. Clear is needed because Statistics() gives the same object throughout the
  // process, and counts of one test would reach the next.
  void TearDown() override {
    zrport::RemoveSharedObject("Korvex");
    zrport::RemoveSharedObject("Korvex_mt");
    zrport::SetSharedNamePrefix(nullptr);
    Statistics()->Clear();
  }

  // On Linux, POSIX shared memory shows up as files in this directory, so the tests can check
  // existence, mode and size with ordinary file calls.
  std::string ShmFile(const char* name) const { return "/dev/shm/" + prefix_ + name; }

  // Every file below the registry directory with its bytes.
  std::map<std::string, std::string> Snapshot() const {
    // Directories are listed too, with "<key>" for contents, so a key that was added or removed
    // without any value still changes the snapshot.
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(registryDir_.path())) {
      std::ifstream in(entry.path(), std::ios::binary);
      files[entry.path().string()] =
          entry.is_directory() ? "<key>"
                               : std::string(std::istreambuf_iterator<char>(in),
                                             std::istreambuf_iterator<char>());
    }
    return files;
  }

  // A value's bytes, "<none>" when missing, "<no key>" without the key.
  static std::string Value(const std::string& path, const char* name) {
    // Opening does not create the key, so looking up a value leaves the tree as it was. The words
    // returned for a missing key or value can't be mistaken for the 4 bytes of a dword.
    Key key;
    if (registry::OpenKey(Hive::kLocalMachine, path, key) != Status::kOk) return "<no key>";
    uint32_t type = 0;
    std::string data;
    if (registry::QueryValue(key, name, type, data) != Status::kOk) return "<none>";
    return data;
  }
  // Creates the key when it is missing. A failing ASSERT returns from this helper and not from the
  // test that called it, so the test runs on with the failure recorded.
  static void SetValue(const std::string& path, const char* name, uint32_t type,
                       const std::string& data) {
    Key key;
    ASSERT_EQ(registry::CreateKey(Hive::kLocalMachine, path, key), Status::kOk);
    ASSERT_EQ(registry::SetValue(key, name, type, data), Status::kOk);
  }
  static void SetDword(const std::string& path, const char* name, uint32_t value) {
    SetValue(path, name, registry::kTypeDword, DwordBytes(value));
  }

  // Collects into a buffer of `room` bytes; the block's bytes, the result
  // and both counts go to the arguments.
  static uint32_t Collect(const wchar_t* selection, uint32_t room, std::vector<unsigned char>& out,
                          uint32_t& bytes, uint32_t& objects) {
    // The buffer is 16 bytes longer than the room announced and filled with 0xEE, so a write past
    // the room can be seen. The count starts at 99 to show that the collector really sets it.
    out.assign(room + 16, 0xEE);
    void* data = out.data();
    bytes = room;
    objects = 99;
    uint32_t result = PrfData_Collect(selection, &data, &bytes, &objects);
    // On success the collector moves the data pointer past what it wrote, by exactly the number of
    // bytes it reports. On failure the pointer has to stay.
    EXPECT_EQ(static_cast<unsigned char*>(data) - out.data(), result == 0 ? bytes : 0);
    return result;
  }
  // Having nothing to offer is a success with no bytes and no objects, not an error.
  static void ExpectNothingCollected() {
    std::vector<unsigned char> out;
    uint32_t bytes = 0, objects = 0;
    EXPECT_EQ(Collect(L"Global", kBlockBytes, out, bytes, objects), 0u);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(objects, 0u);
  }
  // The published value of counter 101 + k, through the collector.
  static uint32_t Published(int k) {
    // k runs from 0 to 14. A failed collection gives 0xDEAD, which is far from the counts these
    // tests expect, so it shows up as a mismatch.
    std::vector<unsigned char> out;
    uint32_t bytes = 0, objects = 0;
    if (Collect(L"Global", kBlockBytes, out, bytes, objects) != 0 || objects != 1) return 0xDEAD;
    return Word(out.data() + kValuesAt + 8 * k);
  }

  SavedEnvironment environment_{"ZRREGISTRY"};
  TempDir registryDir_;
  std::string prefix_;
};

// Names take even indexes and help texts the odd ones after them. The object itself has 2 and 3,
// and the 15 counters follow, so the last pair is 2 + 2 * 15 = 32 and 33.
TEST_F(StatisticsTest, RegistrationInAFreshTree) {
  EXPECT_EQ(RegisterStatistics(), 0);
  std::string language = std::string(kPerflib) + "\\009";
  EXPECT_EQ(Value(kPerflib, "Last Counter"), DwordBytes(32));
  EXPECT_EQ(Value(kPerflib, "Last Help"), DwordBytes(33));
  EXPECT_EQ(Value(kService, "First Counter"), DwordBytes(2));
  EXPECT_EQ(Value(kService, "First Help"), DwordBytes(3));
  EXPECT_EQ(Value(kService, "Last Counter"), DwordBytes(32));
  EXPECT_EQ(Value(kService, "Last Help"), DwordBytes(33));
  EXPECT_EQ(Value(kService, "Disable Performance Counters"), DwordBytes(0));
  for (const char* windowsOnly : {"Library", "Open", "Close", "Collect"}) {
    EXPECT_EQ(Value(kService, windowsOnly), "<none>") << windowsOnly;
  }
  // Each name is preceded by its index as a decimal string. The trailing spaces in some names and
  // help texts belong to the stored bytes, and trimming them would break the comparison.
  EXPECT_EQ(Value(language, "Counter"),
            Utf16({"2", "Korvex", "4", "Transactions   ", "6", "Commits/sec", "8", "Aborts/sec ",
                   "10", "C/S Requests/sec   ", "12", "C/S Failed Requests/sec", "14",
                   "Server Notifications/sec   ", "16", "Queries/sec", "18", "Clients", "20",
                   "Object Descriptions", "22", "Extents", "24", "Locks  ", "26", "Watches", "28",
                   "RefreshedObjects/sec   ", "30", "DeliveredObjects/sec   ", "32",
                   "Internal Transactions/sec"}));
  EXPECT_EQ(
      Value(language, "Help"),
      Utf16({"3", "The Korvex runtime system performance counters", "5",
             "The number of currently registered transactions.", "7",
             "The number of transaction commit requests since last sample.   ", "9",
             "The number of transaction abort requests since last sample.", "11",
             "The number of client/server requests since last sample.", "13",
             "The number of client/server requests resulting in an error since last sample.  ",
             "15", "The number of Notify() calls issued by the server since last sample.   ",
             "17", "The number of query requests since last sample.", "19",
             "The number of currently connected clients. ", "21",
             "The number of currently used object descriptions. This number indicates how many "
             "different persistent objects are used by all clients together.",
             "23", "The number of currently used extent cursors (C++: ZrAllSet objects).   ",
             "25", "The number of currently used locks.", "27",
             "The number of currently used watches.  ", "29",
             "The number of refreshed objects since last sample. This number indicates how many "
             "objects have been re-delivered to all clients.   ",
             "31",
             "The number of delivered objects since last sample. This number indicates how many "
             "objects have been delivered to all clients.  ",
             "33", "The number of started internal transactions.   "}));
}

// The whole tree is compared, not just the indexes, so a second registration may neither take a
// new range nor append the texts again.
TEST_F(StatisticsTest, RegisteringTwiceChangesTheRegistryOnce) {
  RegisterStatistics();
  std::map<std::string, std::string> once = Snapshot();
  EXPECT_EQ(RegisterStatistics(), 0);
  EXPECT_EQ(Snapshot(), once);
}

// The new range starts two above the last registered counter: 1846 + 2 = 1848, and 1848 + 30 =
// 1878 is its end. Help runs from 1849 to 1879 in the same way. German starts with a Help list
// alone, and registration also gives it a Counter list.
TEST_F(StatisticsTest, RegistrationFollowsTheCountersOfEveryLanguage) {
  std::string english = std::string(kPerflib) + "\\009";
  std::string german = std::string(kPerflib) + "\\007";
  SetDword(kPerflib, "Last Counter", 1846);
  SetDword(kPerflib, "Last Help", 1847);
  SetValue(english, "Counter", registry::kTypeMultiString, Utf16({"1", "1847", "2", "System"}));
  SetValue(german, "Help", registry::kTypeMultiString, Utf16({"3", "Hilfe"}));
  RegisterStatistics();
  EXPECT_EQ(Value(kService, "First Counter"), DwordBytes(1848));
  EXPECT_EQ(Value(kService, "First Help"), DwordBytes(1849));
  EXPECT_EQ(Value(kPerflib, "Last Counter"), DwordBytes(1878));
  EXPECT_EQ(Value(kPerflib, "Last Help"), DwordBytes(1879));
  std::vector<std::string> englishCounters = Strings(Value(english, "Counter"));
  // The 2 pairs that were there give 4 strings, and the object with its 15 counters adds 16 pairs,
  // or 32 strings. New pairs go behind the existing ones.
  ASSERT_EQ(englishCounters.size(), 4u + 32u);
  EXPECT_EQ(std::vector<std::string>(englishCounters.begin(), englishCounters.begin() + 6),
            (std::vector<std::string>{"1", "1847", "2", "System", "1848", "Korvex"}));
  EXPECT_EQ(englishCounters.back(), "Internal Transactions/sec");
  EXPECT_EQ(englishCounters[englishCounters.size() - 2], "1878");
  std::vector<std::string> germanCounters = Strings(Value(german, "Counter"));
  ASSERT_EQ(germanCounters.size(), 32u);
  EXPECT_EQ(germanCounters[0], "1848");
  std::vector<std::string> germanHelp = Strings(Value(german, "Help"));
  ASSERT_EQ(germanHelp.size(), 2u + 32u);
  EXPECT_EQ(germanHelp[1], "Hilfe");
  EXPECT_EQ(germanHelp[2], "1849");
  EXPECT_EQ(germanHelp.back(), "The number of started internal transactions.   ");

  // Removal takes out exactly the range and lowers Perflib's last ones.
  DeregisterStatistics();
  EXPECT_EQ(Value(english, "Counter"), Utf16({"1", "1847", "2", "System"}));
  EXPECT_EQ(Value(german, "Counter"), Utf16({}));
  EXPECT_EQ(Value(german, "Help"), Utf16({"3", "Hilfe"}));
  EXPECT_EQ(Value(kPerflib, "Last Counter"), DwordBytes(1846));
  EXPECT_EQ(Value(kPerflib, "Last Help"), DwordBytes(1847));
}

// The last indexes drop to two below the removed range, 2 - 2 = 0 and 3 - 2 = 1. They are written
// as values and not taken away, and the next registration starts from them at 0 + 2 = 2 again.
TEST_F(StatisticsTest, DeregistrationUndoesAFreshRegistration) {
  RegisterStatistics();
  EXPECT_EQ(DeregisterStatistics(), 0);
  EXPECT_EQ(Value(kService, "First Counter"), "<no key>");
  EXPECT_EQ(Value(kPerflib, "Last Counter"), DwordBytes(0));
  EXPECT_EQ(Value(kPerflib, "Last Help"), DwordBytes(1));
  EXPECT_EQ(Value(std::string(kPerflib) + "\\009", "Counter"), Utf16({}));
  // Registering again takes the same indexes.
  RegisterStatistics();
  EXPECT_EQ(Value(kService, "First Counter"), DwordBytes(2));
}

// The last indexes, 40 and 41, lie beyond this product's 32 and 33, so they stay although its own
// range goes. Lowering them would let the next registration hand out indexes that the other
// service holds.
TEST_F(StatisticsTest, DeregistrationKeepsLaterRegistrationsLast) {
  RegisterStatistics();
  SetDword(kPerflib, "Last Counter", 40);  // another service registered after
  SetDword(kPerflib, "Last Help", 41);
  DeregisterStatistics();
  EXPECT_EQ(Value(kService, "First Counter"), "<no key>");
  EXPECT_EQ(Value(kPerflib, "Last Counter"), DwordBytes(40));
  EXPECT_EQ(Value(kPerflib, "Last Help"), DwordBytes(41));
}

// A range that contradicts itself or Perflib's last indexes can't be cut out reliably, so
// deregistration has to leave the service's key and the texts untouched. Each row spoils one
// number: 30 and 31 lie below the service's last 32 and 33, while 34 and 35 lie above them.
TEST_F(StatisticsTest, InconsistentRegistrationIsLeftAlone) {
  struct Case {
    const char* key;
    const char* name;
    uint32_t value;
  } cases[] = {
      {kPerflib, "Last Counter", 30},   // Perflib's last below the service's
      {kPerflib, "Last Help", 31},
      {kService, "First Counter", 34},  // first above last
      {kService, "First Help", 35},
  };
  for (const Case& c : cases) {
    // A directory for each row, so that a row starts from a proper registration and not from what
    // the row before it spoiled.
    TempDir fresh;
    setenv("ZRREGISTRY", fresh.path().c_str(), 1);
    RegisterStatistics();
    SetDword(c.key, c.name, c.value);
    // Taken after the spoiling and before the removal, so the comparison below shows what
    // deregistration alone did.
    std::string counters = Value(std::string(kPerflib) + "\\009", "Counter");
    DeregisterStatistics();
    EXPECT_EQ(Value(kService, "Last Counter"), DwordBytes(32)) << c.name;
    EXPECT_EQ(Value(std::string(kPerflib) + "\\009", "Counter"), counters) << c.name;
  }
  TempDir empty;
  setenv("ZRREGISTRY", empty.path().c_str(), 1);
  EXPECT_EQ(DeregisterStatistics(), 0);  // nothing registered: nothing made
  EXPECT_FALSE(std::filesystem::exists(empty / "HKEY_LOCAL_MACHINE"));
}

// Enable publishes when the product is registered and not disabled. Otherwise it leaves the object
// counting locally, and neither shared object is made. The query counted before the call has to
// survive it, whereas a successful Enable starts from 0.
TEST_F(StatisticsTest, WithoutRegistrationCountingStaysLocal) {
  IN_OWN_PROCESS();
  ZrStatistics* statistics = Statistics();
  EXPECT_EQ(Statistics(), statistics);
  statistics->IncQueries();
  statistics->Enable();
  EXPECT_FALSE(statistics->Enabled());
  EXPECT_EQ(statistics->Value(107), 1);  // not cleared
  EXPECT_FALSE(std::filesystem::exists(ShmFile("Korvex")));
  EXPECT_FALSE(std::filesystem::exists(ShmFile("Korvex_mt")));

  RegisterStatistics();
  // The registration is complete now, so this value alone keeps the second Enable from publishing.
  SetDword(kService, "Disable Performance Counters", 1);
  statistics->Enable();
  EXPECT_FALSE(statistics->Enabled());
  EXPECT_FALSE(std::filesystem::exists(ShmFile("Korvex")));
  PrfData_Open(nullptr);
  ExpectNothingCollected();
}

TEST_F(StatisticsTest, PublishedBlockByteByByte) {
  IN_OWN_PROCESS();
  RegisterStatistics();
  ZrStatistics* statistics = Statistics();
  // Counted before publishing, so that the 0 read after Enable shows that the counts were cleared
  // and not merely untouched.
  statistics->IncCommits();
  statistics->Enable();
  ASSERT_TRUE(statistics->Enabled());
  EXPECT_EQ(statistics->Value(102), 0);  // cleared by the open
  statistics->Enable();                    // once only
  struct stat block {}, lock {};
  ASSERT_EQ(stat(ShmFile("Korvex").c_str(), &block), 0);
  ASSERT_EQ(stat(ShmFile("Korvex_mt").c_str(), &lock), 0);
  // Other users may read the block, which a monitor needs, but the lock object is open to its
  // owner alone.
  EXPECT_EQ(block.st_mode & 0777, 0644u);
  EXPECT_EQ(lock.st_mode & 0777, 0600u);
  EXPECT_EQ(block.st_size, static_cast<off_t>(kBlockBytes));

  EXPECT_EQ(PrfData_Open(L""), 0u);
  std::vector<unsigned char> out;
  uint32_t bytes = 0, objects = 0;
  ASSERT_EQ(Collect(L"global", kBlockBytes, out, bytes, objects), 0u);
  EXPECT_EQ(bytes, kBlockBytes);
  EXPECT_EQ(objects, 1u);
  const unsigned char* b = out.data();
  uint32_t header[16];
  for (int i = 0; i < 16; ++i) header[i] = Word(b + 4 * i);
  // The first three words are the lengths of the whole block, of header plus definitions, and of
  // the header: 792, 664 and 64. The 2 and 3 are the object's name and help indexes from a fresh
  // registration, and 15 is the number of counters. Other starting indexes in the registry would
  // change the expected words.
  uint32_t expectedHeader[16] = {792, 664, 64, 2, 0, 3, 0, 100, 15, 3, 0xFFFFFFFF, 0, 0, 0, 0, 0};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(header[i], expectedHeader[i]) << "header word " << i;

  // One entry per counter from 101 to 115, in the order of the definitions. The six entries marked
  // raw below are the counters whose names don't end in "/sec": transactions, clients, object
  // descriptions, extents, locks and watches.
  const int32_t scales[15] = {0, -1, 0, -1, 0, 0, 0, 0, -2, 0, -1, 0, -1, -2, -1};
  const bool raw[15] = {true, false, false, false, false, false, false, true,
                        true, true,  true,  true,  false, false, false};
  for (int k = 0; k < 15; ++k) {
    // Definitions follow the header without gaps. The last one, k = 14, starts at 64 + 560 = 624
    // and ends at 664, where the counter block begins.
    const unsigned char* d = b + 64 + 40 * k;
    // The last word is the value's offset from the start of the counter block, not of the whole
    // block. For k = 14 it is 120, so the value lies at 664 + 120 = 784. The indexes follow the
    // object's 2 and 3 in steps of two.
    uint32_t expected[10] = {40,
                             static_cast<uint32_t>(4 + 2 * k),
                             0,
                             static_cast<uint32_t>(5 + 2 * k),
                             0,
                             static_cast<uint32_t>(scales[k]),
                             100,
                             raw[k] ? 0x00010000u : 0x10410400u,
                             4,
                             static_cast<uint32_t>(8 + 8 * k)};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(Word(d + 4 * i), expected[i]) << "counter " << k << " word " << i;
  }
  EXPECT_EQ(Word(b + 664), 128u);
  // Covers the 4 bytes behind the length, the values and the gaps between them. A value is 4 bytes
  // in an 8-byte step, and the unused half has to be 0 as well.
  for (uint32_t at = 664 + 4; at < kBlockBytes; ++at) EXPECT_EQ(b[at], 0) << at;
  EXPECT_EQ(out[kBlockBytes], 0xEE);  // nothing behind the block
  EXPECT_EQ(PrfData_Close(), 0u);
}

// The object is selected by "Global" in any case, by a null selection, or by a list of numbers
// that contains its name index 2. Its help index 3, a counter's index 4 and a word that merely
// starts with 2 do not select it.
TEST_F(StatisticsTest, CollectorSelectionAndRoom) {
  IN_OWN_PROCESS();
  RegisterStatistics();
  Statistics()->Enable();
  PrfData_Open(nullptr);
  // Too little room gives 234 with no bytes and no objects, as 791 for a block of 792 shows. The
  // selection is decided first: "4" with no room at all is still a success, since there is nothing
  // to copy.
  struct Case {
    const wchar_t* selection;
    uint32_t room;
    uint32_t result;
    uint32_t bytes;
    uint32_t objects;
  } cases[] = {
      {L"Global", 792, 0, 792, 1},
      {L"GLOBAL", 2000, 0, 792, 1},
      {nullptr, 792, 0, 792, 1},
      {L"Global", 791, 234, 0, 0},
      {L"2", 792, 0, 792, 1},
      {L"  17 2  ", 792, 0, 792, 1},
      {L"4", 792, 0, 0, 0},
      {L"3", 792, 0, 0, 0},
      {L"2x 22", 792, 0, 0, 0},
      {L"Costly", 792, 0, 0, 0},
      {L"Globals", 792, 0, 0, 0},
      {L"2", 10, 234, 0, 0},
      {L"4", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> out;
    uint32_t bytes = 0, objects = 0;
    EXPECT_EQ(Collect(c.selection, c.room, out, bytes, objects), c.result) << c.room;
    EXPECT_EQ(bytes, c.bytes) << c.room;
    EXPECT_EQ(objects, c.objects) << c.room;
  }
}

// The rows run on one object and build on each other, so each compares with the values just before
// it and not with 0. All 15 counters are checked after each operation, locally and through the
// collector, so an operation that touches a neighbour as well is caught.
TEST_F(StatisticsTest, EveryOperationCountsItsCounter) {
  IN_OWN_PROCESS();
  RegisterStatistics();
  ZrStatistics* s = Statistics();
  s->Enable();
  PrfData_Open(nullptr);
  struct Case {
    void (*operation)(ZrStatistics*);
    int counter;
    int32_t change;
  } cases[] = {
      {[](ZrStatistics* x) { x->IncTransactions(); }, 101, 1},
      {[](ZrStatistics* x) { x->DecTransactions(); }, 101, -1},
      {[](ZrStatistics* x) { x->IncCommits(); }, 102, 1},
      {[](ZrStatistics* x) { x->IncAborts(); }, 103, 1},
      {[](ZrStatistics* x) { x->IncCSRequests(); }, 104, 1},
      {[](ZrStatistics* x) { x->IncFailedCSRequests(); }, 105, 1},
      {[](ZrStatistics* x) { x->IncServerNotifications(); }, 106, 1},
      {[](ZrStatistics* x) { x->IncQueries(); }, 107, 1},
      {[](ZrStatistics* x) { x->IncClients(); }, 108, 1},
      {[](ZrStatistics* x) { x->DecClients(); }, 108, -1},
      {[](ZrStatistics* x) { x->IncObjDescs(); }, 109, 1},
      {[](ZrStatistics* x) { x->DecObjDescs(); }, 109, -1},
      {[](ZrStatistics* x) { x->IncExtents(); }, 110, 1},
      {[](ZrStatistics* x) { x->DecExtents(); }, 110, -1},
      {[](ZrStatistics* x) { x->IncLocks(); }, 111, 1},
      {[](ZrStatistics* x) { x->DecLocks(); }, 111, -1},
      {[](ZrStatistics* x) { x->AddLocks(7); }, 111, 7},
      {[](ZrStatistics* x) { x->IncWatches(); }, 112, 1},
      {[](ZrStatistics* x) { x->DecWatches(); }, 112, -1},
      {[](ZrStatistics* x) { x->AddWatches(-3); }, 112, -3},
      {[](ZrStatistics* x) { x->AddRefreshedObjects(12); }, 113, 12},
      {[](ZrStatistics* x) { x->AddDeliveredObjects(1); }, 114, 1},
      {[](ZrStatistics* x) { x->IncInternalTransactions(); }, 115, 1},
  };
  for (const Case& c : cases) {
    int32_t before[15];
    for (int k = 0; k < 15; ++k) before[k] = s->Value(101 + k);
    c.operation(s);
    for (int k = 0; k < 15; ++k) {
      int32_t expected = before[k] + (101 + k == c.counter ? c.change : 0);
      EXPECT_EQ(s->Value(101 + k), expected) << c.counter << " changed " << 101 + k;
      // The collector gives unsigned words. The cast turns them back, which matters for the
      // watches: AddWatches(-3) leaves the counter at -3.
      EXPECT_EQ(static_cast<int32_t>(Published(k)), expected) << c.counter << " published " << 101 + k;
    }
  }
  // The rows above leave 7 locks, from one up, one down and 7 added. Then 7 - 7 + 5 - 1 = 4.
  s->AddLocks(-7);
  s->AddLocks(5);
  s->AddLocks(-1);
  EXPECT_EQ(s->Value(111), 4);
  EXPECT_EQ(Published(10), 4u);
  // Clear has to reach the published values as well as the local ones.
  s->Clear();
  for (int k = 0; k < 15; ++k) {
    EXPECT_EQ(s->Value(101 + k), 0);
    EXPECT_EQ(Published(k), 0u);
  }
  // The numbers just outside 101 to 115 read as 0 instead of reaching some other value.
  EXPECT_EQ(s->Value(100), 0);
  EXPECT_EQ(s->Value(116), 0);
}

// Eight threads with 100000 rounds give 800000 requests and three times as many delivered objects.
// The clients go up and down equally often, so one lost update in either direction would leave
// them off 0.
TEST_F(StatisticsTest, ConcurrentCountsAreNeverLost) {
  IN_OWN_PROCESS();
  RegisterStatistics();
  ZrStatistics* s = Statistics();
  s->Enable();
  PrfData_Open(nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([s] {
      for (int i = 0; i < 100000; ++i) {
        s->IncCSRequests();
        s->AddDeliveredObjects(3);
        s->IncClients();
        s->DecClients();
      }
    });
  }
  // The values are read after all threads have ended, so the sums are final and need no further
  // synchronisation in the test.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(s->Value(104), 800000);
  EXPECT_EQ(Published(3), 800000u);
  EXPECT_EQ(s->Value(114), 2400000);
  EXPECT_EQ(Published(13), 2400000u);
  EXPECT_EQ(s->Value(108), 0);
  EXPECT_EQ(Published(7), 0u);
}

TEST_F(StatisticsTest, OnePublisherPerMachine) {
  RegisterStatistics();
  // Process A publishes and stays until it is killed.
  int ready[2];
  // The pipe tells the parent when A has published and counted. Without it, B could start first
  // and become the publisher itself.
  ASSERT_EQ(pipe(ready), 0);
  pid_t a = fork();
  ASSERT_GE(a, 0);
  if (a == 0) {
    close(ready[0]);
    Statistics()->Enable();
    for (int i = 0; i < 7; ++i) Statistics()->IncAborts();
    char answer = Statistics()->Enabled() ? 'y' : 'n';
    ssize_t ignored = write(ready[1], &answer, 1);
    (void)ignored;
    // Keeps A alive as publisher until the kill below. It must not return, or the child would run
    // on through the rest of the test.
    for (;;) pause();
  }
  // With the parent's copy of the write end closed, the read returns 0 if A dies before it
  // answers, instead of waiting for ever.
  close(ready[1]);
  char answer = 0;
  ASSERT_EQ(read(ready[0], &answer, 1), 1);
  close(ready[0]);
  EXPECT_EQ(answer, 'y');

  // Process B counts locally only, and sees A's counts as a monitor.
  std::string b = InChild([] {
    ZrStatistics* s = Statistics();
    s->Enable();
    s->IncAborts();
    PrfData_Open(nullptr);
    return std::string(s->Enabled() ? "publishes" : "local") + " " + std::to_string(s->Value(103)) +
           " " + std::to_string(Published(2));
  });
  // B's own count is 1, while the block holds the 7 aborts of A. B's count must not reach the
  // published block.
  EXPECT_EQ(b, "local 1 7");

  // SIGKILL gives A no chance to clean up, so the takeover has to work without any help from the
  // old publisher. Waiting for its end makes sure that it is gone before C tries to publish.
  kill(a, SIGKILL);
  int status = 0;
  waitpid(a, &status, 0);

  // Process C takes over with a new block whose counters are 0.
  std::string c = InChild([] {
    ZrStatistics* s = Statistics();
    s->Enable();
    PrfData_Open(nullptr);
    std::string text = std::string(s->Enabled() ? "publishes" : "local") + " " +
                       std::to_string(Published(2));
    s->IncAborts();
    return text + " " + std::to_string(Published(2));
  });
  // The first 0 shows that A's 7 aborts are not carried over. The 1 shows that C's own counts do
  // arrive in the block.
  EXPECT_EQ(c, "publishes 0 1");
}

// The leftover is both too small, 100 bytes instead of 792, and filled with bytes that are not 0.
// Taking it over as it stands would show in the length word or in the first value.
TEST_F(StatisticsTest, PublisherReplacesALeftoverBlock) {
  IN_OWN_PROCESS();
  RegisterStatistics();
  zrport::SharedBlock leftover;
  ASSERT_TRUE(zrport::CreateSharedBlock("Korvex", 100, leftover));
  std::memset(leftover.address, 0x5A, 100);
  zrport::CloseSharedBlock(leftover);
  Statistics()->Enable();
  ASSERT_TRUE(Statistics()->Enabled());
  PrfData_Open(nullptr);
  std::vector<unsigned char> out;
  uint32_t bytes = 0, objects = 0;
  EXPECT_EQ(Collect(L"Global", kBlockBytes, out, bytes, objects), 0u);
  EXPECT_EQ(objects, 1u);
  EXPECT_EQ(Word(out.data()), kBlockBytes);
  EXPECT_EQ(Word(out.data() + kValuesAt), 0u);
}

// Each row damages one length or count that the collector relies on when it walks the block. The
// rows with values near the top of the 32-bit range are there for checks that add first and
// compare afterwards: the sum would wrap to a small number and pass.
TEST_F(StatisticsTest, CollectorRefusesABlockThatDoesNotHoldTogether) {
  RegisterStatistics();
  struct Case {
    uint32_t size;
    uint32_t offset;  // of a word to spoil
    uint32_t value;
  } cases[] = {
      {10, 0, 792},          // shorter than a header
      {792, 0, 793},         // total beyond the block
      {792, 0, 0xFFFFFFFF},  // total that would wrap
      {792, 4, 800},         // definitions beyond the total
      {792, 8, 10},          // header shorter than its fields
      {792, 32, 1000},       // more definitions than fit
      {792, 664, 500},       // counter block beyond the total
      {792, 4, 0xFFFFFFF0},  // definitions length that would wrap
  };
  for (const Case& c : cases) {
    // A block as the publisher writes it, then one word spoiled.
    std::string made = InChild([&c] {
      // Publishing happens in a child that then ends, so this process does not become the
      // publisher and the next row can start afresh. The block itself outlives the child and is
      // opened below.
      Statistics()->Enable();
      return std::string(Statistics()->Enabled() ? "" : "not published");
    });
    ASSERT_EQ(made, "");
    zrport::SharedBlock good;
    ASSERT_TRUE(zrport::OpenSharedBlock("Korvex", good));
    // The bytes are copied out before the mapping is closed, since the address belongs to it.
    std::vector<unsigned char> bytes(static_cast<unsigned char*>(good.address),
                                     static_cast<unsigned char*>(good.address) + good.size);
    zrport::CloseSharedBlock(good);
    // Makes sure that the word to spoil lies inside the vector even for a row whose size ends
    // before it. The vector is then cut to the row's size.
    bytes.resize(std::max<size_t>(c.size, 4 + c.offset));
    for (int i = 0; i < 4; ++i) bytes[c.offset + i] = static_cast<unsigned char>(c.value >> (8 * i));
    bytes.resize(c.size);
    zrport::SharedBlock spoiled;
    ASSERT_TRUE(zrport::CreateSharedBlock("Korvex", bytes.size(), spoiled));
    std::memcpy(spoiled.address, bytes.data(), bytes.size());
    zrport::CloseSharedBlock(spoiled);

    std::string collected = InChild([] {
      PrfData_Open(nullptr);
      // A buffer of 2000 bytes is more than an intact block needs, so lack of room can't be what
      // keeps the collector from copying.
      std::vector<unsigned char> out(2000, 0xEE);
      void* data = out.data();
      uint32_t room = 2000, objects = 99;
      uint32_t result = PrfData_Collect(L"Global", &data, &room, &objects);
      return std::to_string(result) + " " + std::to_string(room) + " " + std::to_string(objects) +
             (data == out.data() ? " kept" : " moved");
    });
    // A damaged block is treated like a missing one: success, no bytes, no objects and a data
    // pointer that has not moved.
    EXPECT_EQ(collected, "0 0 0 kept") << c.size << " " << c.offset;
  }
}

// Opening succeeds without a publisher, and the monitor must not create either object itself.
TEST_F(StatisticsTest, MonitorOpensNothingWithoutABlock) {
  IN_OWN_PROCESS();
  RegisterStatistics();
  EXPECT_EQ(PrfData_Open(nullptr), 0u);
  EXPECT_FALSE(std::filesystem::exists(ShmFile("Korvex")));
  EXPECT_FALSE(std::filesystem::exists(ShmFile("Korvex_mt")));
  ExpectNothingCollected();
}

// An unknown counter of the known object 100 just gives -1. An unknown object gives -1 as well,
// but also raises an assertion box, which the call count makes visible.
TEST_F(StatisticsTest, UnknownObjectIsAnAssertion) {
  // Counter 104 is the fourth, so its value lies at 672 + 3 * 8 = 696, measured from the start of
  // the whole block.
  EXPECT_EQ(prf::CounterValueOffset(100, 104), static_cast<int32_t>(kValuesAt + 3 * 8));
  int before = zrport::LastMessageBox().calls;
  EXPECT_EQ(prf::CounterValueOffset(100, 116), -1);
  EXPECT_EQ(zrport::LastMessageBox().calls, before);
  EXPECT_EQ(prf::CounterValueOffset(999, 101), -1);
  const zrport::MessageBoxRecord& box = zrport::LastMessageBox();
  EXPECT_EQ(box.calls, before + 1);
  EXPECT_EQ(box.caption, "Assertion Failed");
  // Searching backwards from position 0 tests whether the text begins with these words. The line
  // number that follows is left unchecked, so moving code in the source does not break the test.
  EXPECT_EQ(box.text.rfind("File src\\prfdata, line ", 0), 0u) << box.text;
  // The 24 is the length of the expected ending, including its leading space, and has to change
  // with it.
  EXPECT_EQ(box.text.substr(box.text.size() - 24), " : Object ID Not in list") << box.text;
  EXPECT_EQ(prf::BlockSize(), kBlockBytes);
}

}  // namespace
