// Encryption description files: the byte layout, reading back, the refusal
// to overwrite, truncated files and lengths beyond the file, the mode, and
// the writing and reading of a file with each of their file calls failed in
// turn.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "bksport.h"
#include "sanitizers.h"
#include "tempdir.h"
#include "zrcipher.h"
#include "zrparset.h"

namespace {

// A file that cannot be opened reads as an empty string, not as an error. Binary mode keeps every
// byte as it is.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces what the file held before and writes zero bytes inside the string too. The stream
// closes on return, so a reader opened afterwards sees the whole content.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Four bytes, lowest first: 6 becomes 06 00 00 00, and 0xFFFFFFF0 becomes F0 FF FF FF.
std::string Le(uint32_t n) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  return s;
}

// Opens a description file through the factory and holds what Read gives back. The destructor
// releases only the manager; a key or parameter set that was read stays with the test, which must
// free it.
struct Manager {
  explicit Manager(const std::string& path) {
    ZrParameterSet parameters;
    parameters.Append(ZrString("encryptionDescFile"), ZrString(path.c_str()), 0);
    int err = 1;
    manager = EncryptionDescManagerFactory(ZrString("FILE-ENCRYPTION-DESC-MANAGER"), ZrString(), ZrString(),
                                           &parameters, err);
    EXPECT_EQ(err, 0);
  }
  ~Manager() {
    if (manager != nullptr) manager->Release(manager);
  }
  int Read() {
    return manager->GetDesc(module, type, key, keyLength, parameters);
  }
  ZrEncryptionDescManager* manager = nullptr;
  ZrString module, type;
  void* key = nullptr;
  uint32_t keyLength = 0;
  ZrParameterSet* parameters = nullptr;
};

TEST(EncryptionDescFile, NoKeyNoParametersIsTwelveBytesAndTheNames) {
  TempDir dir;
  const std::string path = dir / "desc";
  ASSERT_EQ(CreateEncryptionDescFile(path.c_str(), ZrString("cipher"), ZrString("BF"), nullptr, 0, nullptr), 0);
  // Three lengths of 4 bytes plus 6 and 2 name bytes make 20 bytes. The missing key still has its
  // length of 0, while missing parameters leave no trace: the file simply ends.
  EXPECT_EQ(ReadFile(path), Le(6) + "cipher" + Le(2) + "BF" + Le(0));
  struct stat status{};
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  // The mask removes the file type bits; only the owner may read and write.
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  Manager m(path);
  ASSERT_EQ(m.Read(), 0);
  EXPECT_TRUE(m.module == ZrString("cipher"));
  EXPECT_TRUE(m.type == ZrString("BF"));
  EXPECT_EQ(m.key, nullptr);
  EXPECT_EQ(m.keyLength, 0u);
  EXPECT_EQ(m.parameters, nullptr);
}

TEST(EncryptionDescFile, KeyAndParametersInOrder) {
  TempDir dir;
  const std::string path = dir / "desc";
  ZrParameterSet parameters;
  parameters.Append(ZrString("varSize"), ZrString("1"), 0);
  parameters.Append(ZrString("empty"), ZrString(""), 0);
  ASSERT_EQ(CreateEncryptionDescFile(path.c_str(), ZrString("m"), ZrString("XOR"), "k\0y", 3, &parameters), 0);
  // Parameters follow the key as name and value pairs up to the end of the file, with no count
  // before them. The key needs its explicit size, since its zero byte would otherwise end the
  // literal after "k".
  EXPECT_EQ(ReadFile(path), Le(1) + "m" + Le(3) + "XOR" + Le(3) + std::string("k\0y", 3) + Le(7) + "varSize" +
                                Le(1) + "1" + Le(5) + "empty" + Le(0));
  Manager m(path);
  ASSERT_EQ(m.Read(), 0);
  ASSERT_EQ(m.keyLength, 3u);
  EXPECT_EQ(std::memcmp(m.key, "k\0y", 3), 0);
  ASSERT_NE(m.parameters, nullptr);
  EXPECT_EQ(m.parameters->GetNum(), 2u);
  const ZrString* value = nullptr;
  ASSERT_EQ(m.parameters->Find(ZrString("empty"), value), 0);
  EXPECT_TRUE(value->IsEmpty());
  // The key goes back through the manager that supplied it, so this must come before the manager
  // is released; the parameter set is deleted directly.
  m.manager->FreeKey(m.key, m.keyLength);
  delete m.parameters;
}

TEST(EncryptionDescFile, ExistingFileIsNotOverwritten) {
  TempDir dir;
  const std::string path = dir / "desc";
  WriteFile(path, "keep me");
  EXPECT_EQ(CreateEncryptionDescFile(path.c_str(), ZrString("m"), ZrString("BF"), "k", 1, nullptr), -2645);
  EXPECT_EQ(ReadFile(path), "keep me");
  // Nor is a file reached through a symbolic link.
  const std::string link = dir / "link";
  // The link's target does not exist, so a test that follows links would find no file. Creation
  // must still be refused, because the link itself occupies the path.
  ASSERT_EQ(symlink((dir / "elsewhere").c_str(), link.c_str()), 0);
  EXPECT_EQ(CreateEncryptionDescFile(link.c_str(), ZrString("m"), ZrString("BF"), "k", 1, nullptr), -2645);
}

TEST(EncryptionDescFile, MissingAndDamagedFiles) {
  TempDir dir;
  {
    // The constructor expects success even for an absent file; the error appears only when the
    // description is read.
    Manager m(dir / "absent");
    EXPECT_EQ(m.Read(), -2644);
  }
  // A complete description. The last case drops its final "v", leaving a value length of 1 with
  // nothing behind it.
  const std::string full = Le(1) + "m" + Le(2) + "BF" + Le(3) + "key" + Le(1) + "n" + Le(1) + "v";
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"cut after the type", Le(1) + "m" + Le(2) + "BF"},
      {"cut inside a length", Le(1) + "m" + Le(2) + "BF" + std::string("\x03\x00", 2)},
      {"cut inside the key", Le(1) + "m" + Le(2) + "BF" + Le(3) + "ke"},
      {"a name without its value", Le(1) + "m" + Le(2) + "BF" + Le(0) + Le(1) + "n"},
      {"a length beyond the file", Le(1) + "m" + Le(2) + "BF" + Le(0xFFFFFFF0u) + "abc"},
      {"cut at the end", full.substr(0, full.size() - 1)},
  };
  for (const Case& c : cases) {
    const std::string path = dir / "damaged";
    // Each round reuses the path; writing truncates the previous case's bytes.
    WriteFile(path, c.bytes);
    Manager m(path);
    EXPECT_EQ(m.Read(), -2631) << c.name;
    // The key is null even where it was complete and the damage came later, as in the last case,
    // so a failed read leaves the caller nothing to free.
    EXPECT_EQ(m.key, nullptr) << c.name;
    EXPECT_EQ(m.parameters, nullptr) << c.name;
  }
}

TEST(EncryptionDescFile, ManagerKinds) {
  int err = 1;
  ZrEncryptionDescManager* manager =
      EncryptionDescManagerFactory(ZrString(""), ZrString(), ZrString(), nullptr, err);
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(static_cast<ZrFileEncryptionDescManager*>(manager)->GetPath(), "");
  manager->Release(manager);
  EXPECT_EQ(EncryptionDescManagerFactory(ZrString("OTHER"), ZrString(), ZrString(), nullptr, err), nullptr);
  // `err` was 0 after the first call, so this code comes from the refused kind.
  EXPECT_EQ(err, -2999);
}

// ---- Each file call of the writer and the reader failed in turn

const char kSweptKey[] = "swept\0key";
const uint32_t kSweptKeyLength = sizeof kSweptKey - 1;

struct SweptKind {
  bksport::Call call;
  const char* name;
  bksport::Fault fault;
  long value;
};

// Each kind fails with EIO (a write also with ENOSPC); a short transfer
// moves 5 bytes, a power loss fails the call and every later one after a
// write torn at 7 bytes.
const SweptKind kSweptKinds[] = {
    {bksport::Call::kOpen, "open", bksport::Fault::kFail, EIO},
    {bksport::Call::kClose, "close", bksport::Fault::kFail, EIO},
    {bksport::Call::kRead, "read", bksport::Fault::kFail, EIO},
    {bksport::Call::kRead, "shortread", bksport::Fault::kShort, 5},
    {bksport::Call::kWrite, "write", bksport::Fault::kFail, EIO},
    {bksport::Call::kWrite, "full", bksport::Fault::kFail, ENOSPC},
    {bksport::Call::kWrite, "short", bksport::Fault::kShort, 5},
    {bksport::Call::kSeek, "seek", bksport::Fault::kFail, EIO},
    {bksport::Call::kSync, "sync", bksport::Fault::kFail, EIO},
    {bksport::Call::kLock, "lock", bksport::Fault::kFail, EIO},
    {bksport::Call::kQuery, "query", bksport::Fault::kFail, EIO},
    {bksport::Call::kAny, "power", bksport::Fault::kPowerLoss, 7},
};

// What a read of the manager answered: "whole" (the swept module, type,
// key and parameter), "differs", or for a failure "read N" (with "left"
// when it handed out a key or parameters all the same). Frees what it got.
std::string ReadState(Manager& m, int read) {
  if (read != 0) return "read " + std::to_string(read) + (m.key != nullptr || m.parameters != nullptr ? " left" : "");
  const ZrString* value = nullptr;
  const bool whole = m.module == ZrString("cipher") && m.type == ZrString("BF") && m.keyLength == kSweptKeyLength &&
                     std::memcmp(m.key, kSweptKey, kSweptKeyLength) == 0 && m.parameters != nullptr &&
                     m.parameters->Find(ZrString("rounds"), value) == 0 && *value == ZrString("16");
  m.manager->FreeKey(m.key, m.keyLength);
  delete m.parameters;
  return whole ? "whole" : "differs";
}

// What the file at `path` holds: "missing" or its ReadState; " mode N"
// when others may read it.
std::string SweptState(const std::string& path) {
  struct stat status{};
  if (stat(path.c_str(), &status) != 0) return "missing";
  Manager m(path);
  std::string text = ReadState(m, m.Read());
  if ((status.st_mode & 0777) != 0600) text += " mode " + std::to_string(status.st_mode & 0777);
  return text;
}

// Writes the description with the nth call of each kind failed and reads
// what is left, then plays back a power loss (what was not synchronised is
// undone) and reads again: a write that answered success left the whole
// file, one that answered a failure the whole file or none, each time.
// Answers the plain run's states, then " |" and each offending (kind, n)
// with its answer and the states ("lost: ..." after the power loss).
std::string SweepWriter(const std::string& dir) {
  ZrParameterSet parameters;
  parameters.Append(ZrString("rounds"), ZrString("16"), 0);
  std::string plain, offending;
  int made = 0;
  for (const SweptKind& kind : kSweptKinds) {
    for (int n = kind.call == kSweptKinds[0].call ? 0 : 1;; ++n) {
      const std::string path = dir + "/desc" + std::to_string(++made);
      bksport::RecordWrites(true);
      const long before = bksport::CallCount(kind.call);
      if (n > 0) bksport::InjectFault(kind.call, n, kind.fault, kind.value);
      const int answer =
          CreateEncryptionDescFile(path.c_str(), ZrString("cipher"), ZrString("BF"), kSweptKey, kSweptKeyLength,
                                   &parameters);
      const bool met = bksport::CallCount(kind.call) - before >= n;
      bksport::ClearFaults();
      const std::string left = SweptState(path);
      bksport::DropUnsyncedWrites();
      bksport::RecordWrites(false);
      const std::string lost = SweptState(path);
      const std::string state = left + " lost: " + lost;
      if (n == 0) plain = std::to_string(answer) + " " + state;
      auto kept = [&](const std::string& found) { return found == "whole" || (answer < 0 && found == "missing"); };
      // After a power loss the calls fail until the process ends: only
      // what the disk kept counts.
      const bool leftCounts = kind.fault != bksport::Fault::kPowerLoss;
      if (n > 0 && !((!leftCounts || kept(left)) && kept(lost)))
        offending += std::string(" ") + kind.name + std::to_string(n) + ":" + std::to_string(answer) + " " + state;
      if (n > 0 && !met) break;
    }
  }
  return plain + " |" + offending;
}

// Reads a whole description with the nth call of each kind failed: an
// answer of success gives the whole description, a failure neither a key
// nor parameters. Answers each failed read's (kind, n) and answer, then
// " |" and the offending ones with what they gave.
std::string SweepReader(const std::string& dir) {
  const std::string path = dir + "/read";
  ZrParameterSet parameters;
  parameters.Append(ZrString("rounds"), ZrString("16"), 0);
  if (CreateEncryptionDescFile(path.c_str(), ZrString("cipher"), ZrString("BF"), kSweptKey, kSweptKeyLength,
                               &parameters) != 0)
    return "<not written>";
  std::string answers, offending;
  for (const SweptKind& kind : kSweptKinds) {
    if (kind.fault == bksport::Fault::kPowerLoss) continue;
    for (int n = 1;; ++n) {
      Manager m(path);
      const long before = bksport::CallCount(kind.call);
      bksport::InjectFault(kind.call, n, kind.fault, kind.value);
      const int answer = m.Read();
      const bool met = bksport::CallCount(kind.call) - before >= n;
      bksport::ClearFaults();
      const std::string state = ReadState(m, answer);
      const std::string named = std::string(" ") + kind.name + std::to_string(n) + ":";
      if (met && answer != 0) answers += named + std::to_string(answer);
      if (state != "whole" && state != "read " + std::to_string(answer)) offending += named + state;
      if (!met) break;
    }
  }
  return answers + " |" + offending;
}

TEST(EncryptionDescFile, EachFailedCallOfTheWriterLeavesTheWholeFileOrNone) {
  ZR_SKIP_FILE_CALL_SWEEP();
  TempDir dir;
  EXPECT_EQ(SweepWriter(dir.path()), "0 whole lost: whole |");
}

TEST(EncryptionDescFile, EachFailedCallOfTheReaderAnswersAFailureWithoutAKey) {
  ZR_SKIP_FILE_CALL_SWEEP();
  TempDir dir;
  EXPECT_EQ(SweepReader(dir.path()), " open1:-2032 read1:-2032 lock1:-2032 lock2:-2032 lock3:-2032 lock4:-2032 |");
}

}  // namespace
