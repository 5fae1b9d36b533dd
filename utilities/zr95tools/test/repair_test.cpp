// Tests of the repair driver over a session of damaged records held in
// memory (the kernel's session and buffer walkers stand behind the same
// virtual operations): the option words and their bits, the decisions of
// the default and the parametrized callback, what is stored back, rebuilt
// and deleted, the commit question and the counts.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "zrmemfile.h"
#include "zrparset.h"
#include "zrrepair.h"

namespace {

// Copies the whole image into a string so that tests can compare it with literals. An empty image
// skips the read and gives an empty string.
std::string Bytes(MemFile& file) {
  std::string bytes(static_cast<size_t>(file.GetSize()), '\0');
  if (!bytes.empty()) file.Get(reinterpret_cast<unsigned char*>(&bytes[0]), 0, file.GetSize());
  return bytes;
}

// The size is set before the bytes are written, so the image ends up exactly as long as the text,
// whatever it held before.
void Fill(MemFile* file, const std::string& bytes) {
  file->SizeSet(static_cast<int32_t>(bytes.size()));
  file->Put(reinterpret_cast<const unsigned char*>(bytes.data()), 0, static_cast<int32_t>(bytes.size()));
}

// One scripted record. The tests fill it by position, so the field order matters: {-2, "broken",
// 0, -7102} is a record of kind -2 that passes its check and fails its rebuild.
struct Damaged {
  int16_t kind;
  std::string image;
  int check = 0;    // the check's answer
  int rebuild = 0;  // the rebuild's answer
  // Handed back through the rebuild's last argument; the rows here all leave it at 1.
  int made = 1;
};

// Stands in for the storage behind the driver: RepairAll, inherited from the base, calls these
// overrides, which answer from `records` and note each call in the other members. Listing,
// reading, storing and deleting answer 0, so an error in a run can come only from a scripted check
// or rebuild answer.
class Session : public ZrDatabaseRepair {
 public:
  int GetCorruptedRecordIdentifiers(ZrRecordIdentifierList& list) override {
    // The map yields ascending record numbers, so the driver sees the records in that order; the
    // tests that stop at record 1 or compare {1, 2} depend on it.
    for (auto& [record, damaged] : records) {
      ZrRecordIdentifier id;
      id.kind = damaged.kind;
      // The map key travels as the stamp, and the driver passes it back as the record number of
      // the later calls. The reference is left at its default, which is why the check and the
      // rebuild find their record by its bytes.
      id.stamp = record;
      id.size = static_cast<uint32_t>(damaged.image.size());
      list.Append(id);
    }
    return 0;
  }
  int GetCorruptedRecord(unsigned long record, MemFile* image) override {
    // Only this way of reading is noted, so an empty list after a run that stored records shows
    // that their images came through the log operation.
    fromDataFile.push_back(record);
    Fill(image, records.at(record).image);
    return 0;
  }
  int GetCorruptedRecordFromLog(unsigned long record, MemFile* image) override {
    Fill(image, records.at(record).image);
    return 0;
  }
  int StoreRepairedRecord(unsigned long record, MemFile* image) override {
    stored[record] = Bytes(*image);
    return 0;
  }
  int DeleteCorruptedRecord(unsigned long record) override {
    deleted.push_back(record);
    return 0;
  }
  // The first call answers 1, not 0, and the "keepLog" run below still expects 0 from RepairAll:
  // this answer must not be taken for a failure.
  int SupressTruncateLogFile() override { return ++keepLog; }
  int CommitRepairSession() override { return ++commits, 0; }
  int AbortRepairSession() override { return ++aborts, 0; }
  int CheckRecord(const ZrRef&, MemFile& image) override { return Find(image).check; }
  int RebuildRecord(const ZrRef&, MemFile& image, uint32_t flags, int& made) override {
    // The lookup must come before the image is overwritten, since it compares the original bytes.
    // The result refers to the map's entry and stays valid after the overwrite.
    const Damaged& damaged = Find(image);
    rebuildFlags.push_back(flags);
    made = damaged.made;
    // The new image is written even when the scripted answer is an error, which gives "goonRead"
    // something to store. The prefix tells a rebuilt record from one stored back unchanged.
    Fill(&image, "rebuilt:" + damaged.image);
    return damaged.rebuild;
  }
  // Finds the script by content, so the records of one session need different images; of two equal
  // ones the lower record number would answer for both. An image that matches none gets a script
  // that passes check and rebuild.
  const Damaged& Find(MemFile& image) {
    const std::string bytes = Bytes(image);
    for (auto& entry : records)
      if (entry.second.image == bytes) return entry.second;
    // Static because a reference to it is returned.
    static Damaged none{0, ""};
    return none;
  }

  std::map<uint32_t, Damaged> records;
  std::map<uint32_t, std::string> stored;
  std::vector<uint32_t> deleted;
  std::vector<uint32_t> fromDataFile;
  std::vector<uint32_t> rebuildFlags;
  int commits = 0, aborts = 0, keepLog = 0;
};

ZrParameterSet Options(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  ZrParameterSet set(4);
  for (auto& pair : pairs) set.Append(ZrString(pair.first), ZrString(pair.second), 0);
  return set;
}

}  // namespace

TEST(RepairOptions, OptionWordsSetTheirBits) {
  // Each row gives the whole word, defaults included. With no options it is 0x3000008;
  // "deleteCorrupted" adds 0x1 to give 0x3000009, while "allowStore" takes the 0x8 away.
  // "repairOnly" keeps one of the two bits in 0x3000000. The row with three switches adds
  // 0x70000000 and shows that "true", "1" and "on" all switch on.
  struct Case {
    std::initializer_list<std::pair<const char*, const char*>> options;
    uint32_t word;
  } cases[] = {
      {{}, 0x3000008},
      {{{"repairCorrupted", "deleteCorrupted"}}, 0x3000009},
      {{{"repairCorrupted", "leaveCorrupted"}}, 0x300000A},
      {{{"repairCorrupted", "goonCorrupted"}}, 0x300000C},
      {{{"repairCorrupted", "allowStore"}}, 0x3000000},
      {{{"repairCorrupted", "other"}}, 0x3000008},  // the group is cleared, 0x8 is not in it
      {{{"repairBuffer", "deleteBuffer"}}, 0x3000018},
      {{{"repairBuffer", "leaveBuffer"}}, 0x3000028},
      {{{"repairBuffer", "goonBuffer"}}, 0x3000048},
      {{{"repairRead", "deleteRead"}}, 0x3000108},
      {{{"repairRead", "leaveRead"}}, 0x3000208},
      {{{"repairRead", "goonRead"}}, 0x3000408},
      {{{"repairOnly", "buffers"}}, 0x1000008},
      {{{"repairOnly", "checksums"}}, 0x2000008},
      {{{"forceCommit", "true"}, {"keepLog", "1"}, {"dataFile", "on"}}, 0x73000008},
      {{{"forceCommit", "false"}}, 0x3000008},
  };
  for (const Case& c : cases) {
    ZrParametrizedRepairCallback callback(Options(c.options));
    EXPECT_EQ(callback.GetOptions(), c.word);
  }
  ZrParametrizedRepairCallback keep(Options({{"keepLog", "true"}}));
  EXPECT_EQ(keep.SupressTruncateLogFile(), 1);
}

TEST(RepairOptions, Answers) {
  const ZrRef ref;
  ZrRepairCallback plain;
  // The kind is passed unsigned, so -2 arrives as 65534 and must still be recognised. Of the plain
  // callback's answers, -2 leads to a rebuild, 0 to a check and store, and 1 to a skip, as the
  // default run below shows with records 11, 10 and 12.
  EXPECT_EQ(plain.CorruptedRecord(static_cast<unsigned short>(-2), ref), -2);
  EXPECT_EQ(plain.CorruptedRecord(static_cast<unsigned short>(-1), ref), 0);
  EXPECT_EQ(plain.CorruptedRecord(3, ref), 1);
  EXPECT_EQ(plain.ReadBufferError(-7102, ref), 1);
  EXPECT_EQ(plain.AskCommit(-5), -5);
  ZrParametrizedRepairCallback standard(Options({}));
  // Kinds other than -1 and -2 are skipped, also negative ones: -256 arrives as 0xFF00.
  for (int kind : {0, 5, -256, -252}) EXPECT_EQ(standard.CorruptedRecord(static_cast<unsigned short>(kind), ref), 1);
  EXPECT_EQ(standard.CorruptedRecord(static_cast<unsigned short>(-2), ref), -2);
  ZrParametrizedRepairCallback deleting(Options({{"repairCorrupted", "deleteCorrupted"}}));
  EXPECT_EQ(deleting.CorruptedRecord(static_cast<unsigned short>(-1), ref), -1);
  ZrParametrizedRepairCallback checksums(Options({{"repairOnly", "checksums"}}));
  EXPECT_EQ(checksums.CorruptedRecord(static_cast<unsigned short>(-2), ref), 1);
  EXPECT_EQ(checksums.AskCommit(0), 1);
  ZrParametrizedRepairCallback leave(Options({{"repairCorrupted", "leaveCorrupted"}}));
  // The same two option sets are run through the driver below, where -1 ends in an abort and the
  // forced 0 in a commit.
  EXPECT_EQ(leave.AskCommit(0), -1);
  ZrParametrizedRepairCallback forced(Options({{"repairCorrupted", "leaveCorrupted"}, {"forceCommit", "true"}}));
  EXPECT_EQ(forced.AskCommit(0), 0);
}

TEST(Repair, DefaultAnswersStoreCheckedRecordsAndRebuildBufferErrors) {
  Session session;
  session.records[10] = {-1, "checksum damaged"};
  session.records[11] = {-2, "buffer damaged"};
  session.records[12] = {4, "other kind"};
  EXPECT_EQ(session.RepairAll(nullptr), 0);
  // The record that passes the check is stored back unchanged.
  EXPECT_EQ(session.stored.at(10), "checksum damaged");
  EXPECT_EQ(session.stored.at(11), "rebuilt:buffer damaged");
  EXPECT_EQ(session.stored.count(12), 0u);
  // Without options the references are checked and broken ones cleared.
  EXPECT_EQ(session.rebuildFlags, (std::vector<uint32_t>{0x5}));
  EXPECT_TRUE(session.fromDataFile.empty());
  EXPECT_EQ(session.commits, 1);
  EXPECT_EQ(session.GetNumCorruptedObjects(), 3);
  EXPECT_EQ(session.GetNumRepairedObjects(), 2);
  EXPECT_EQ(session.GetNumDeletedObjects(), 0);
  EXPECT_EQ(session.GetNumSkippedObjects(), 1);
}

TEST(Repair, OptionsDecideEachRecord) {
  {
    // Every record left, and the session aborted unless the commit is forced.
    for (bool force : {false, true}) {
      // A new session for each pass, because the counters and the stored images add up over a
      // session's life.
      Session session;
      session.records[1] = {-1, "a"};
      session.records[2] = {-2, "b"};
      ZrParameterSet options = force ? Options({{"repairCorrupted", "leaveCorrupted"}, {"forceCommit", "true"}})
                                     : Options({{"repairCorrupted", "leaveCorrupted"}});
      EXPECT_EQ(session.RepairAll(nullptr, options), 0);
      EXPECT_TRUE(session.stored.empty());
      EXPECT_EQ(session.aborts, force ? 0 : 1);
      EXPECT_EQ(session.commits, force ? 1 : 0);
      EXPECT_EQ(session.GetNumSkippedObjects(), 2);
    }
  }
  {
    // A failed check (records are checked and stored as they are with
    // "allowStore"): deleted with "deleteBuffer", else the run stops with
    // the check's error.
    Session deleting;
    deleting.records[1] = {-1, "bad", -2025};
    deleting.records[2] = {-1, "good"};
    EXPECT_EQ(deleting.RepairAll(nullptr, Options({{"repairCorrupted", "allowStore"}, {"repairBuffer", "deleteBuffer"}, {"dataFile", "true"}})), 0);
    EXPECT_EQ(deleting.deleted, (std::vector<uint32_t>{1}));
    EXPECT_EQ(deleting.stored.at(2), "good");
    // Both records were read, so the failed check of record 1 did not keep the run from reaching
    // record 2.
    EXPECT_EQ(deleting.fromDataFile, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(deleting.GetNumSkippedObjects(), 0);
    Session stopping;
    stopping.records[1] = {-1, "bad", -2025};
    stopping.records[2] = {-1, "good"};
    EXPECT_EQ(stopping.RepairAll(nullptr, Options({{"repairCorrupted", "allowStore"}, {"repairBuffer", "leaveBuffer"}})), -2025);
    // Record 2 would pass its check, but the run ends at record 1 before reaching it.
    EXPECT_TRUE(stopping.stored.empty());
    EXPECT_EQ(stopping.commits, 1);  // committed, and the error still reported
  }
  {
    // Buffer errors only with "checksums": the kind -2 record is skipped.
    Session session;
    session.records[1] = {-2, "buffer"};
    session.records[2] = {-1, "sum"};
    EXPECT_EQ(session.RepairAll(nullptr, Options({{"repairOnly", "checksums"}})), 0);
    EXPECT_EQ(session.stored.size(), 1u);
    EXPECT_EQ(session.stored.count(2), 1u);
  }
  {
    // A rebuild that fails: "goonRead" stores what the walker made,
    // "deleteRead" deletes, the default leaves the record.
    struct Case {
      const char* read;
      size_t stored;
      size_t deleted;
    } cases[] = {{"goonRead", 1, 0}, {"deleteRead", 0, 1}, {"leaveRead", 0, 0}};
    for (const Case& c : cases) {
      Session session;
      session.records[1] = {-2, "broken", 0, -7102};
      // The rebuild's -7102 is settled for the record by the option word and does not become the
      // result of the run.
      EXPECT_EQ(session.RepairAll(nullptr, Options({{"repairRead", c.read}})), 0) << c.read;
      EXPECT_EQ(session.stored.size(), c.stored) << c.read;
      EXPECT_EQ(session.deleted.size(), c.deleted) << c.read;
      // What is neither stored nor deleted counts as skipped: 1 - 1 - 0 = 0 for "goonRead", 1 - 0
      // - 0 = 1 for "leaveRead". No row has both, so the unsigned subtraction cannot wrap.
      EXPECT_EQ(session.GetNumSkippedObjects(), static_cast<int>(1 - c.stored - c.deleted));
    }
  }
  {
    // "references" = "clear": the rebuild clears broken references (its
    // warning 7107 still stores the object); without entries in the
    // identifier table foreign references count as broken.
    Session session;
    session.records[1] = {-2, "refs", 0, 7107};
    EXPECT_EQ(session.RepairAll(nullptr, Options({{"references", "clear"}})), 0);
    EXPECT_EQ(session.rebuildFlags, (std::vector<uint32_t>{0xD}));
    EXPECT_EQ(session.stored.at(1), "rebuilt:refs");
    Session warn;
    warn.records[1] = {-2, "refs"};
    EXPECT_EQ(warn.RepairAll(nullptr, Options({{"references", "warn"}, {"keepLog", "true"}})), 0);
    // "warn" differs from "clear" in two bits: 0xB has 0x2 where 0xD has 0x4; 0x8 and 0x1 are set
    // in both.
    EXPECT_EQ(warn.rebuildFlags, (std::vector<uint32_t>{0xB}));
    EXPECT_EQ(warn.keepLog, 1);
  }
}

TEST(Repair, TheKernelSessionIsNotBuiltYet) {
  // The base class itself, without the overrides of Session: the run must report an error, not
  // succeed with nothing to repair.
  ZrDatabaseRepair session;
  EXPECT_EQ(session.RepairAll(nullptr), -2999);
}
