// Tests of the root block over real data files: the created root record
// byte by byte and its checksum, one flipped byte, the format and build
// gates, the room the dictionary names must leave, the status file, the
// settings of a new file, the older layouts and the conversion of format
// 1295, and the root record following the data file's transactions.
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "adam.h"
#include "dbfixture.h"
#include "zrbaseloc.h"
#include "zrcrits.h"
#include "zrencbuffer.h"
#include "zrencrypt.h"
#include "zrimage.h"
#include "zrmemfile.h"
#include "zrrootblk.h"
#include "zrrootformat.h"
#include "zrstoragecodes.h"

namespace {

// Reads four bytes at a byte offset that need not be aligned (the tests ask for 14 and 18). There
// is no bounds check, so the caller must keep at + 4 within the string.
uint32_t Word(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  LongStore(&value, bytes.data() + at, kZrFormatNative, 1);
  return value;
}

class RootBlock : public DatabaseDirectory {
 protected:
  // A new base over the same directory on each call, so a test can close the database and meet the
  // file again with no state left in memory. Mode 2 can write; the read-only tests pass 1.
  std::unique_ptr<LocalBase> Base(unsigned short mode = 2) {
    return std::unique_ptr<LocalBase>(new LocalBase(dir_, "db", mode));
  }
  int Create(ZrRootBlock& root, uint32_t format = 2325) {
    return root.Create(format, 5, ZrBaseLocation(), nullptr, nullptr);
  }
  // A created database, closed again.
  void Created() {
    auto base = Base();
    ZrRootBlock root(base.get());
    ASSERT_EQ(Create(root), 0);
    ASSERT_EQ(root.CloseDataFile(), 0);
  }
  // Opens and reads the database; the read's answer.
  int Reopen(LocalBase&, ZrRootBlock& root) {
    // Only a negative answer stops here; a failed open must not go on to Read, which needs the
    // data file.
    int result = root.Open(ZrBaseLocation(), nullptr);
    if (result < 0) return result;
    ZrObjId mark;
    return root.Read(mark);
  }
  // The payload of the stored root record.
  static std::string Payload(ZrRootBlock& root) {
    // Goes to the block layer for the stored record instead of asking the root block for its
    // fields, so a test can tell what was written from what is only set in memory. The file's
    // mutex is held for the read.
    ADAM* file = root.GetDataFile();
    ZrAutoSync sync(file->GetMtObj());
    MemFile record;
    uint32_t length = 0;
    EXPECT_EQ(BlkMfRead(file->GetBlkh(), root.GetInternalRecordId(0), length, &record, static_cast<uint8_t>(BLK_KIND_USER | BLK_KIND_CLASS_1), nullptr,
                        nullptr, nullptr),
              0);
    std::string bytes(length, '\0');
    record.Get(reinterpret_cast<unsigned char*>(&bytes[0]), 0, static_cast<int32_t>(length));
    // The record begins with the file's own header. Cutting it off makes the offsets in the tests
    // count from the payload, where the format stands at 0.
    return bytes.substr(file->GetRecordHeaderSize());
  }
  // Replaces the stored payload as it stands.
  static void Overwrite(LocalBase& base, ZrRootBlock& root, const std::string& payload) {
    // Bypasses the root block's own writing, so no checksum is calculated: a payload with a wrong
    // byte is stored with the checksum it came with. The header part is handed over as zeros.
    ADAM* file = root.GetDataFile();
    std::string record(file->GetRecordHeaderSize(), '\0');
    record += payload;
    ZrAutoTxn transaction(nullptr, base.InternalTransaction());
    int result;
    {
      // The mutex covers just the update. The inner block ends before the transaction is checked,
      // so the lock is no longer held at that point.
      ZrAutoSync sync(file->GetMtObj());
      MemFile memory;
      memory.SizeSet(static_cast<int32_t>(record.size()));
      memory.Put(reinterpret_cast<const unsigned char*>(record.data()), 0, static_cast<int32_t>(record.size()));
      result = BlkMfUpd(file->GetBlkh(), root.GetInternalRecordId(0), static_cast<uint32_t>(record.size()), &memory,
                        static_cast<uint8_t>(BLK_KIND_USER | BLK_KIND_CLASS_1), nullptr, nullptr, nullptr);
    }
    ASSERT_GE(transaction.Check(result), 0);
  }
  std::string DataFile() const { return Path("objects.dat"); }
};

}  // namespace

// Fixes the layout byte by byte: format at 0, checksum at 4, the ten bytes of the high-water mark
// at 8 and two more format words at 18 and 22. A change to the order or size of a field shows up
// here first.
TEST_F(RootBlock, CreatedRecordCarriesFormatsChecksumAndTheFirstSurrogate) {
  auto base = Base();
  ZrRootBlock root(base.get());
  ASSERT_EQ(Create(root), 0);
  EXPECT_EQ(std::string(root.GetPhysicalName().StrGet()), DataFile());
  const std::string payload = Payload(root);
  ASSERT_EQ(payload.size(), kZrRootPayloadSize);
  EXPECT_EQ(Word(payload, 0), 2325u);
  EXPECT_EQ(Word(payload, 18), 2325u);
  EXPECT_EQ(Word(payload, 22), 2325u);
  // The checksum covers 490 bytes from offset 8, that is 8 to 497. The format at 0 and the
  // checksum itself lie outside the range.
  EXPECT_EQ(Word(payload, 4),
            CalcCheckSum(reinterpret_cast<const unsigned char*>(payload.data()) + 8, 490, nullptr));
  // The high-water mark: first word 0, low word 1, high word 0.
  EXPECT_EQ(payload.substr(8, 10), std::string("\0\0\0\0\1\0\0\0\0\0", 10));
  EXPECT_EQ(payload[59], 0x01);  // created
  EXPECT_EQ(root.GetBuild(), 0x95100093u);
  EXPECT_EQ(root.GetTypeMgrVersion(), 5);
  EXPECT_EQ(root.GetConversionTime().Compare(root.GetCreationTime()), 0);
  ASSERT_EQ(root.CloseDataFile(), 0);

  // A second root block starts without the values set by Create, so what it answers must come from
  // the file.
  ZrRootBlock again(base.get());
  ASSERT_EQ(Reopen(*base, again), 0);
  EXPECT_EQ(again.GetHighestSurr(), ZrObjId(0, 1, 0));
  EXPECT_EQ(again.GetFormat(), 2325u);
  EXPECT_EQ(again.GetBuild(), 0x95100093u);
  ZrObjId upper;
  again.GetFirstUserSurr(upper);
  EXPECT_EQ(upper, ZrObjId(0, 0xFFEFFFFF, 0xFFFF));
}

// Each case damages the record, reads it normally and in two repair modes, then puts the original
// bytes back. The next case depends on that last step, as they share one file.
TEST_F(RootBlock, OneChangedByteOfTheCheckedRangeIsAChecksumError) {
  Created();
  // A changed length of the dictionary name (67) leaves a record that
  // cannot be read at all, also when repairing.
  struct Case { size_t offset; int expected, repaired; } cases[] = {
      {8, -2602, 0}, {67, -2602, -2602}, {300, -2602, 0}, {497, -2602, 0}, {4, -2602, 0}, {0, 0, 0}};
  for (const Case& c : cases) {
    auto base = Base();
    ZrRootBlock root(base.get());
    ASSERT_EQ(Reopen(*base, root), 0);
    const std::string original = Payload(root);
    std::string changed = original;
    // Flips a single bit. Offset 0 is the control case and leaves the record as it was; offset 4
    // damages the stored checksum instead of the data it covers, which must fail in the same way.
    if (c.offset != 0) changed[c.offset] = static_cast<char>(changed[c.offset] ^ 0x20);
    Overwrite(*base, root, changed);
    ASSERT_EQ(root.CloseDataFile(), 0);

    ZrRootBlock reading(base.get());
    EXPECT_EQ(Reopen(*base, reading), c.expected) << "offset " << c.offset;
    ASSERT_EQ(reading.CloseDataFile(), 0);
    // A repair open reads it when told to ignore the damage.
    struct Repair { unsigned short ignore; int expected; } repairs[] = {
        {1, c.repaired}, {0, c.repaired != 0 ? c.repaired : (c.expected == 0 ? 0 : -2630)}};
    // With offset 8 the repair open answers 0 when told to ignore the damage and -2630 when not.
    // With offset 67 both answer -2602, and the undamaged control answers 0 both times.
    for (const Repair& r : repairs) {
      base->SetRunning(0x0002);
      ZrRootBlock repairing(base.get());
      repairing.SetIgnoreCorruptedRootBlock(r.ignore);
      EXPECT_EQ(Reopen(*base, repairing), r.expected) << "offset " << c.offset << " ignore " << r.ignore;
      ASSERT_EQ(repairing.CloseDataFile(), 0);
    }
    // The running mode belongs to the base, not to the root block, so it has to be cleared before
    // the ordinary open that restores the record.
    base->SetRunning(0);
    ZrRootBlock restoring(base.get());
    // Open without Read, because Read would fail on the damaged record. The record id is taken
    // over from the first root block so that Overwrite finds the record to replace.
    ASSERT_EQ(restoring.Open(ZrBaseLocation(), nullptr), 0);
    restoring.SetInternalRecordId(0, root.GetInternalRecordId(0));
    Overwrite(*base, restoring, original);
    ASSERT_EQ(restoring.CloseDataFile(), 0);
  }
}

TEST_F(RootBlock, NewerFormatsAndBuildsAreRefused) {
  Created();
  // The newest accepted build is 0x95170106; one more is refused. A format above 2325 is refused
  // only if the compatible format is above it too: 2326/2326 fails, while 2326/2325 and 2325/2326
  // both open.
  struct Case { uint32_t format, compat, build; int expected; } cases[] = {
      {2325, 2325, 0x95170106, 0},        {2325, 2325, 0x95170107, -2601}, {2326, 2326, 0x95100093, -2601},
      {2326, 2325, 0x95100093, 0},        {2325, 2326, 0x95100093, 0},     {2325, 2325, 0xA0000000, -2601}};
  for (const Case& c : cases) {
    auto base = Base();
    {
      ZrRootBlock root(base.get());
      ASSERT_EQ(Reopen(*base, root), 0);
      root.SetFormat(c.format, c.compat);
      root.SetBuild(c.build);
      // Written through Flush, so the record is well formed and its checksum fits. A refusal then
      // comes from the format and build numbers alone.
      ASSERT_EQ(root.Flush(), 0);
      ASSERT_EQ(root.CloseDataFile(), 0);
    }
    ZrRootBlock reading(base.get());
    EXPECT_EQ(Reopen(*base, reading), c.expected) << c.format << "/" << c.compat << " " << std::hex << c.build;
    // Even after a refused read the root block can write its record. Putting the usual numbers
    // back lets the next case open the file.
    reading.SetFormat(2325, 2325);
    reading.SetBuild(0x95100093);
    ASSERT_EQ(reading.Flush(), 0);
    ASSERT_EQ(reading.CloseDataFile(), 0);
  }
}

TEST_F(RootBlock, DictionaryNamesMustLeave128BytesOfTheRecord) {
  // 67 bytes before the names, each name n + 6 bytes in its stored form.
  struct Case { size_t name, path; int expected; } cases[] = {
      {145, 146, 0}, {146, 146, -2076}, {0, 291, 0}, {400, 0, -2076}};
  // The limit worked out for a payload of 498 bytes: names of 145 and 146 take 67 + 151 + 152 =
  // 370 and leave exactly 128. One more character leaves 127 and is refused. An empty name still
  // takes its 6 bytes, so 0 and 291 also come to 370.
  for (const Case& c : cases) {
    auto base = Base();
    ZrRootBlock root(base.get());
    ASSERT_EQ(Create(root), 0);
    ASSERT_EQ(root.FlushDataFile(), 0);
    // Taken after the data file is flushed, and compared after another flush, so that a write
    // still held in memory could not go unnoticed.
    const std::string before = SlurpFile(DataFile());
    root.SetDictionaryNames(std::string(c.name, 'n').c_str(), std::string(c.path, 'p').c_str());
    EXPECT_EQ(root.Flush(), c.expected) << c.name << "+" << c.path;
    ASSERT_EQ(root.FlushDataFile(), 0);
    if (c.expected != 0) {
      EXPECT_EQ(SlurpFile(DataFile()), before) << c.name << "+" << c.path;
    }
    // The long names are still set in memory after a refusal. Clearing them gives the close a
    // record that fits.
    root.SetDictionaryNames("", "");
    ASSERT_EQ(root.Flush(), 0);
    ASSERT_EQ(root.CloseDataFile(), 0);
    std::remove(DataFile().c_str());
  }
}

TEST_F(RootBlock, AStatusFileOfAnUnfinishedCopyKeepsTheDatabaseClosed) {
  Created();
  SpillFile(Path(ZR_STATUS_FILE), "CopyDatabase from a to b\n");
  auto base = Base();
  ZrRootBlock root(base.get());
  // The refusal comes before a data file is attached, hence the null pointer below. Once the
  // status file is gone the same root block can be opened.
  EXPECT_EQ(root.Open(ZrBaseLocation(), nullptr), -2216);
  EXPECT_EQ(root.GetDataFile(), nullptr);
  std::remove(Path(ZR_STATUS_FILE).c_str());
  EXPECT_EQ(Reopen(*base, root), 0);
}

TEST_F(RootBlock, ClusterSizeSettingOfANewDataFile) {
  struct Case { int32_t setting; bool given; uint32_t blockSize; } cases[] = {
      {16, true, 64}, {0, true, 64}, {128, true, 128}, {0, false, 64}};
  for (const Case& c : cases) {
    // A new configuration for each case, because the last one needs the setting to be absent and
    // not left over from 128. It is filled before the base is made, under the base's name "db".
    config_.reset(new ZrConfig);
    DefaultConfig(config_.get());
    if (c.given) Set("dataClusterSize", c.setting, "db");
    auto base = Base();
    ZrRootBlock root(base.get());
    ASSERT_EQ(Create(root), 0);
    uint32_t blockSize = 0, header = 0;
    root.GetDataFileStatus(blockSize, header);
    // 16, 0 and a missing setting all end at 64; 128 is taken as given.
    EXPECT_EQ(blockSize, c.blockSize) << c.setting;
    ASSERT_EQ(root.CloseDataFile(), 0);
    std::remove(DataFile().c_str());
  }
}

// The requested format is checked but not used for the file: 0 and 11 are accepted and still give
// a root block of format 2325.
TEST_F(RootBlock, CreateRefusesTheFormatsUpToTen) {
  struct Case { uint32_t format; int expected; } cases[] = {{1, -2998}, {10, -2998}, {0, 0}, {11, 0}, {2325, 0}};
  for (const Case& c : cases) {
    auto base = Base();
    ZrRootBlock root(base.get());
    EXPECT_EQ(Create(root, c.format), c.expected) << c.format;
    if (c.expected == 0) {
      EXPECT_EQ(root.GetFormat(), 2325u);
    }
    // Called after a refused creation as well, so its answer is not checked.
    root.CloseDataFile();
    std::remove(DataFile().c_str());
  }
}

// Format 1295 is raised by the write itself: both format words are stored as 1296 and the record
// has the layout with a checksum, data starting at offset 8.
TEST_F(RootBlock, Format1295IsWrittenAs1296WithAChecksum) {
  auto base = Base();
  {
    ZrRootBlock root(base.get());
    ASSERT_EQ(Create(root), 0);
    root.SetFormat(1295, 1295);
    ASSERT_EQ(root.Flush(), 0);
    const std::string payload = Payload(root);
    EXPECT_EQ(Word(payload, 0), 1296u);
    EXPECT_EQ(Word(payload, 18), 1296u);
    EXPECT_EQ(Word(payload, 4),
              CalcCheckSum(reinterpret_cast<const unsigned char*>(payload.data()) + 8, 490, nullptr));
    EXPECT_EQ(root.GetBuild(), 0x50030050u);
    ASSERT_EQ(root.CloseDataFile(), 0);
  }
  ZrRootBlock reading(base.get());
  ASSERT_EQ(Reopen(*base, reading), 0);
  EXPECT_EQ(reading.GetFormat(), 1296u);
  EXPECT_EQ(reading.GetBuild(), 0x50030050u);
}

// Without the checksum word everything after the first format lies four bytes earlier than in the
// newer layout: the mark at 4 instead of 8, its low word at 8 instead of 12, the format words at
// 14 and 18 instead of 18 and 22.
TEST_F(RootBlock, OlderLayoutWithoutChecksumReadsBack) {
  auto base = Base();
  {
    ZrRootBlock root(base.get());
    ASSERT_EQ(Create(root), 0);
    root.SetFormat(1290, 1290);
    root.SetDictionaryNames("dict", "path");
    root.SetParentBase("parent", ZrDateTime::Null());
    ASSERT_EQ(root.Flush(), 0);
    const std::string payload = Payload(root);
    // Format, the high-water mark right after it, the format again.
    EXPECT_EQ(Word(payload, 0), 1290u);
    EXPECT_EQ(Word(payload, 4), 0u);
    EXPECT_EQ(Word(payload, 8), 1u);
    EXPECT_EQ(Word(payload, 14), 1290u);
    EXPECT_EQ(Word(payload, 18), 1290u);
    ASSERT_EQ(root.CloseDataFile(), 0);
  }
  ZrRootBlock reading(base.get());
  ASSERT_EQ(Reopen(*base, reading), 0);
  ZrString name, path;
  reading.GetDictionaryNames(name, path);
  EXPECT_STREQ(name.StrGet(), "dict");
  EXPECT_STREQ(path.StrGet(), "path");
  EXPECT_STREQ(reading.GetParentBaseName().StrGet(), "parent");
  EXPECT_NE(reading.GetFlags() & ZR_ROOT_HAS_PARENT, 0);
  EXPECT_EQ(reading.GetHighestSurr(), ZrObjId(0, 1, 0));
  EXPECT_EQ(reading.GetDictionaryId(name, path), -2078);
  // This older format refuses the value 1 but accepts 0. A root block of the newest format takes
  // 1, as the reorganisation test relies on.
  EXPECT_EQ(reading.SetConvert2DupTree(1), -2038);
  EXPECT_EQ(reading.SetConvert2DupTree(0), 0);
}

// Writing format 1200 is accepted; the gate is in the reading. It takes both read-only mode 1 and
// the setting to pass: mode 2 is refused even with the setting.
TEST_F(RootBlock, FormatsBelow1280OpenOnlyReadOnlyWithPermission) {
  {
    auto base = Base();
    ZrRootBlock root(base.get());
    ASSERT_EQ(Create(root), 0);
    root.SetFormat(1200, 1200);
    ASSERT_EQ(root.Flush(), 0);
    ASSERT_EQ(root.CloseDataFile(), 0);
  }
  struct Case { unsigned short mode; bool allowed; int expected; } cases[] = {
      {2, true, -2038}, {1, false, -2038}, {1, true, 0}};
  for (const Case& c : cases) {
    config_.reset(new ZrConfig);
    DefaultConfig(config_.get());
    if (c.allowed) Set("allowZARN40DatabaseFormat", 1, "db");
    auto base = Base(c.mode);
    ZrRootBlock root(base.get());
    EXPECT_EQ(Reopen(*base, root), c.expected) << c.mode << " " << c.allowed;
    // A refusal also leaves bit 0x8000 in the base's running mode, and a successful read leaves it
    // clear.
    EXPECT_EQ((base->GetRunningMode() & 0x8000) != 0, c.expected != 0);
  }
}

TEST_F(RootBlock, CommitWritesAChangedRecordAndAbortReloadsIt) {
  auto base = Base();
  ZrRootBlock root(base.get());
  ASSERT_EQ(Create(root), 0);
  // The root block takes part in the data file's transactions: Commit writes the changed record
  // and clears the changed mark without a call to Flush.
  FileTransactionManager* manager = base->InternalTransaction();
  ASSERT_GE(manager->Begin(nullptr, 0, 1), 0);
  root.SetDictionaryNames("committed", "here");
  EXPECT_EQ(root.IsChanged(), 1);
  ASSERT_GE(manager->Commit(nullptr, 0, 1), 0);
  EXPECT_EQ(root.IsChanged(), 0);

  ASSERT_GE(manager->Begin(nullptr, 0, 1), 0);
  // Changed in memory only. The abort reads the stored record again, so the mark falls back from
  // 500 to 1, while the names committed before it stay.
  root.SetHighestSurr(ZrObjId(0, 500, 0));
  manager->Abort(nullptr, 0, 1);
  EXPECT_EQ(root.GetHighestSurr(), ZrObjId(0, 1, 0));
  ASSERT_EQ(root.CloseDataFile(), 0);

  ZrRootBlock reading(base.get());
  ASSERT_EQ(Reopen(*base, reading), 0);
  ZrString name, path;
  reading.GetDictionaryNames(name, path);
  EXPECT_STREQ(name.StrGet(), "committed");
  EXPECT_STREQ(path.StrGet(), "here");
  EXPECT_EQ(reading.GetHighestSurr(), ZrObjId(0, 1, 0));
}

// A commit whose root record cannot be written fails, and the file keeps
// the record it had.
TEST_F(RootBlock, ACommitWhoseRootRecordCannotBeWrittenFails) {
  auto base = Base();
  ZrRootBlock root(base.get());
  ASSERT_EQ(Create(root), 0);
  FileTransactionManager* manager = base->InternalTransaction();
  ASSERT_GE(manager->Begin(nullptr, 0, 1), 0);
  root.SetHighestSurr(ZrObjId(0, 700, 0));
  // A name of 400 takes 406 bytes: 67 + 406 + 6 = 479 leaves 19 of the 498, under the required
  // 128. The setter accepts it, and the error first appears when the commit tries to write.
  root.SetDictionaryNames(std::string(400, 'n').c_str(), "");
  EXPECT_EQ(manager->Commit(nullptr, 0, 1), -2076);
  // The low word of the mark lies at 8 + 4, after its first word. It is still 1, so the 700 set
  // together with the long name did not reach the file either.
  EXPECT_EQ(Word(Payload(root), 8 + 4), 1u);
  root.SetDictionaryNames("", "");
  ASSERT_EQ(root.CloseDataFile(), 0);
}

namespace {

// Gives the root block a new modification stamp when a storage transaction
// begins, as the first change of a session does.
class StampAtBegin : public TransactionCallback {
 public:
  StampAtBegin(ZrRootBlock* root, const ZrDateTime& stamp) : root_(root), stamp_(stamp) {}
  // Sets the stamp before passing the call on, so the change is in the root block by the time the
  // beginning of the transaction is complete.
  int Started(ZrTransactionContext* context) override {
    root_->SetConversionTime(stamp_);
    return TransactionCallback::Started(context);
  }

 private:
  // Not owned; the root block must outlive the transactions that call back here.
  ZrRootBlock* root_;
  ZrDateTime stamp_;
};

}  // namespace

// A write outside a transaction begins one of its own; what the begin sets
// in the root block is in the record it writes. (The record was made
// before the begin: the begin's stamp stayed in memory only, marked as
// written, so that neither a later commit nor the close wrote it, and the
// database kept the stamp from before the one its backup recorded.)
TEST_F(RootBlock, AWriteOfItsOwnHoldsWhatItsTransactionsBeginSet) {
  auto base = Base();
  ZrRootBlock root(base.get());
  ASSERT_EQ(Create(root), 0);
  ZrDateTime stamp = root.GetConversionTime();
  // An hour ahead, so the new stamp cannot be mistaken for the one given at creation.
  stamp.AddSeconds(3600);
  ASSERT_GE(root.GetDataFile()->SetCallback(new StampAtBegin(&root, stamp)), 0);
  ASSERT_EQ(root.Write(ZrObjId(0, 200, 0)), 0);
  EXPECT_EQ(root.GetConversionTime().Compare(stamp), 0);
  // Nothing is left for the close to write.
  EXPECT_EQ(root.IsChanged(), 0);
  ASSERT_EQ(root.CloseDataFile(), 0);
  ZrRootBlock reading(base.get());
  ASSERT_EQ(Reopen(*base, reading), 0);
  EXPECT_EQ(reading.GetHighestSurr(), ZrObjId(0, 200, 0));
  EXPECT_EQ(reading.GetConversionTime().Compare(stamp), 0);
}

TEST_F(RootBlock, ReadOnlyBasesWriteNothingAndConversionWritesTheNewestFormat) {
  Created();
  {
    auto base = Base(1);
    ZrRootBlock root(base.get());
    ASSERT_EQ(Reopen(*base, root), 0);
    root.SetHighestSurr(ZrObjId(0, 77, 0));
    // A flush on a read-only base answers 0 although it writes nothing; the stored mark stays at 1
    // while memory holds 77.
    EXPECT_EQ(root.Flush(), 0);
    EXPECT_EQ(Word(Payload(root), 12), 1u);
  }
  auto base = Base();
  ZrRootBlock root(base.get());
  ASSERT_EQ(Reopen(*base, root), 0);
  // The older format and build are set in memory without a flush. The conversion replaces both
  // with the newest and writes the record, carrying along the mark of 9.
  root.SetFormat(1297, 1297);
  root.SetBuild(0x90000000);
  root.SetHighestSurr(ZrObjId(0, 9, 0));
  ASSERT_EQ(root.ConvertIndexes(), 0);
  EXPECT_EQ(root.GetFormat(), 2325u);
  EXPECT_EQ(root.GetBuild(), 0x95100093u);
  EXPECT_EQ(Word(Payload(root), 12), 9u);
  uint16_t a, b, c, d;
  // The number splits into 4, 4, 8 and 16 bits from the top: 0x95170106 gives 9, 5, 0x17 and
  // 0x0106.
  ZrRootBlock::SplitBuildNumber(0x95170106, a, b, c, d);
  EXPECT_EQ(a, 9);
  EXPECT_EQ(b, 5);
  EXPECT_EQ(c, 0x17);
  EXPECT_EQ(d, 0x0106);
}

namespace {

// A base that is a dictionary, or a master dictionary.
class DictionaryBase : public LocalBase {
 public:
  DictionaryBase(const std::string& physical, bool master) : LocalBase(physical, "dict", 2), master_(master) {}
  // A master dictionary answers 1 here too, so telling the two kinds apart takes IsMasterDict as
  // well.
  unsigned short IsDictionary() override { return 1; }
  unsigned short IsMasterDict() override { return master_ ? 1 : 0; }

 private:
  bool master_;
};

}  // namespace

TEST_F(RootBlock, HeaderFlagsOfTheCreator) {
  // The flags add up from independent parts: the kind gives 0x10058, 0x20058 or 0x40058, a file of
  // its own adds 0x200020 and a parent adds 0x100000. The last case has them together: 0x20058 +
  // 0x200020 + 0x100000 = 0x320078.
  struct Case { int kind; bool ownFile, parent; uint32_t flags; } cases[] = {
      {0, false, false, 0x10058}, {1, false, false, 0x20058},   {2, false, false, 0x40058},
      {0, true, false, 0x210078}, {0, false, true, 0x110058},  {1, true, true, 0x320078}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string file = Path("base" + std::to_string(n++) + ".dat");
    const std::string physical = c.ownFile ? file : dir_;
    std::unique_ptr<LocalBase> base(c.kind == 0 ? new LocalBase(physical, "db", 2)
                                                : new DictionaryBase(physical, c.kind == 2));
    ZrRootBlock root(base.get());
    // Set before Create, because the header flags are made while the file is created.
    if (c.parent) root.SetParentBase("parent", ZrDateTime::Null());
    ZrBaseLocation location(base.get());
    if (c.ownFile) location.ExpBaseIsAFile();
    ASSERT_EQ(root.Create(2325, 5, location, nullptr, nullptr), 0) << n;
    EXPECT_EQ(root.GetDataFile()->GetFlags(), c.flags) << n;
    EXPECT_EQ((root.GetFlags() & ZR_ROOT_OWN_FILE) != 0, c.ownFile) << n;
    ASSERT_EQ(root.CloseDataFile(), 0);
    // Without a file of their own, dictionaries use _objects.dat in the directory. It is removed
    // so that the next case can create its file.
    std::remove(c.ownFile ? file.c_str() : Path(c.kind == 0 ? "objects.dat" : "_objects.dat").c_str());
  }
}

TEST_F(RootBlock, AReorganisationFileIsCreatedAgainOnlyWhenTheTemplateAllowsIt) {
  auto base = Base();
  ZrRootBlock old(base.get());
  ASSERT_EQ(Create(old), 0);
  // Set on the template to show that the new root block takes the value over from it.
  old.SetConvert2DupTree(1);
  ZrBaseLocation second;
  second.SetFlags(ZrBaseLocation::kReorganisation);
  // A second later the reorganisation file still carries the database's
  // creation stamp (it joins the template's file transactions, which check
  // it, and later takes the data file's place before its index files).
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  {
    ZrRootBlock first(base.get());
    ASSERT_EQ(first.Create(2325, 5, second, &old, nullptr), 0);
    EXPECT_EQ(std::string(first.GetPhysicalName().StrGet()), Path("objects.reo"));
    EXPECT_EQ(first.GetConvert2DupTree(), 1);
    ASSERT_EQ(first.CloseDataFile(), 0);
  }
  // The first objects.reo is still there, so this creation must fail and leave no data file
  // attached.
  ZrRootBlock refused(base.get());
  EXPECT_LT(refused.Create(2325, 5, second, &old, nullptr), 0);
  EXPECT_EQ(refused.GetDataFile(), nullptr);
  // The permission is read from the template, not from the root block being created.
  old.SetFlags(ZR_ROOT_MAY_RECREATE);
  ZrRootBlock again(base.get());
  EXPECT_EQ(again.Create(2325, 5, second, &old, nullptr), 0);
  EXPECT_NE(again.GetDataFile(), nullptr);
}

TEST_F(RootBlock, ANameEndingInAnUnderscoreIsADictionarysFile) {
  SpillFile(Path("objects.dat_"), "x");
  LocalBase base(Path("objects.dat_"), "db", 2);
  ZrRootBlock root(&base);
  EXPECT_EQ(root.Open(ZrBaseLocation(), nullptr), -2095);
  // The answer comes with the name already corrected: the underscore is dropped from the physical
  // name. A path that does not exist gets a different code, -2031.
  EXPECT_EQ(std::string(root.GetPhysicalName().StrGet()), Path("objects.dat"));
  EXPECT_EQ(root.GetDataFile(), nullptr);
  LocalBase missing(Path("none"), "db", 2);
  ZrRootBlock nothing(&missing);
  EXPECT_EQ(nothing.Open(ZrBaseLocation(), nullptr), -2031);
}

namespace {

// A cipher that leaves the bytes as they are.
class PlainCipher : public ZrEncryption {
 public:
  int Release(ZrEncryptionBufferInterface*) override { return 0; }
  int SetKey(ZrEncryptionKeyInterface*) override { return 0; }
  // The output is the input buffer itself, nothing is allocated. The cast is unchecked and relies
  // on the interface passed in really being a ZrEncryptionBuffer.
  int Encrypt(ZrEncryptionBufferInterface* input, ZrEncryptionBuffer*& output, uint32_t) override {
    output = static_cast<ZrEncryptionBuffer*>(input);
    return 0;
  }
  int Decrypt(ZrEncryptionBufferInterface* input, ZrEncryptionBuffer*& output, uint32_t) override {
    output = static_cast<ZrEncryptionBuffer*>(input);
    return 0;
  }
};

}  // namespace

TEST_F(RootBlock, TheDescriptionMustFitTheFile) {
  Created();
  // Declared before the base and the root blocks, so it outlives those that are given its address.
  PlainCipher cipher;
  auto base = Base();
  {
    ZrRootBlock root(base.get());
    // The open succeeds although the file is not encrypted; the mismatch is found by Read.
    ASSERT_EQ(root.Open(ZrBaseLocation(), &cipher), 0);
    ZrObjId mark;
    EXPECT_EQ(root.Read(mark), -2643);
    // The file marked as encrypted, then read without a description.
    root.GetDataFile()->SetEncrypted(1);
    ASSERT_EQ(root.CloseDataFile(), 0);
  }
  ZrRootBlock root(base.get());
  ASSERT_EQ(root.Open(ZrBaseLocation(), nullptr), 0);
  ZrObjId mark;
  // The opposite mismatch, an encrypted file without a description, also passes the open and fails
  // in Read, with its own code.
  EXPECT_EQ(root.Read(mark), -2630);
}
