// The stored payloads of the log entities, byte by byte as the binary log
// file holds them, their round trip through a scan, the text dump, and the
// replay operations they turn into.
#include <cstdio>
#include <cstring>
#include <memory>

#include "backuptest.h"
#include "zrdbidxlist.h"
#include "zrparset.h"
#include "zridxstr.h"
#include "zrreplops.h"

namespace {

using Bytes = std::vector<unsigned char>;

// One log entity without its framing. The payload holds only the bytes between header and trailer,
// so the tests can compare it directly with the fields they expect.
struct Stored {
  uint32_t type;
  Bytes payload;
};

// Reads a little-endian word: bytes 14 60 00 80 give 0x80006014. The top byte is widened to
// unsigned first, because a value of 0x80 or more shifted by 24 does not fit a signed int.
uint32_t Word(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

// The entities of one log file after its 16-byte file header: the type and
// the payload between the 16-byte entity header and the 4-byte trailer.
std::vector<Stored> Entities(const std::string& path) {
  const std::string file = ReadText(path);
  std::vector<Stored> entities;
  size_t at = 16;
  // The smallest possible entity is 20 bytes, a 16-byte header plus a 4-byte trailer with no
  // payload. Fewer bytes than that left over end the walk, so the header words read below are
  // always inside the file.
  while (at + 20 <= file.size()) {
    const auto* p = reinterpret_cast<const unsigned char*>(file.data() + at);
    const uint32_t type = Word(p + 4);
    const uint32_t length = Word(p + 8);
    // The stored length counts header and trailer too. A value below 20 would put the end of the
    // payload before its start, and a zero would keep the loop at the same offset forever. An
    // entity that runs past the end of the file is dropped, and those found before it are still
    // returned.
    if (length < 20 || at + length > file.size()) break;
    // A length of 28, for example, leaves the 8 bytes from p + 16 up to, but not including, p +
    // 24.
    entities.push_back({type, Bytes(p + 16, p + length - 4)});
    at += length;
  }
  return entities;
}

// Appends the low byte first, the inverse of Word. A negative number is passed as its unsigned
// equivalent, so -3 becomes FD FF FF FF.
void PutWord(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// Gives each test its own open log in log_. A test dumps entities into it, then either looks at
// the raw bytes through Written() or reads them back with a scan handler attached to the same log.
class EntityTest : public BackupTest {
 protected:
  void SetUp() override {
    BackupTest::SetUp();
    // A fatal failure here keeps the test body from running, so the tests can rely on log_ being
    // open.
    ASSERT_GE(log_.Open(ZrString(LogDir().c_str()), 0, ZR_LOG_CREATE), 0);
  }
  void TearDown() override {
    log_.Close();
    BackupTest::TearDown();
  }
  // The entities written after the log's own file name entity.
  std::vector<Stored> Written() {
    // The file is read back by its path, not through log_, so whatever the log still buffers has
    // to reach the file first.
    log_.Flush();
    std::vector<Stored> all = Entities(log_.FileName(0));
    // With the log's own entity gone, index 0 is the first entity the test dumped.
    if (!all.empty()) all.erase(all.begin());
    return all;
  }
  ZrFileLog log_{0};
};

// Dumps one entity of each layout and compares the raw payloads. The values are small and
// distinct, so a swapped field or a wrong byte order shows up in the expected bytes.
TEST_F(EntityTest, PayloadsAreTheFieldsInStoredOrderLittleEndian) {
  ZrReplicationTransactionStarted started(5, 1);
  ASSERT_GE(log_.Dump(&started), 0);
  ZrReplicationBackupFileHeader header(Time(2026, 1, 2, 3), Time(2026, 4, 5, 6), ZrDateTime::Null());
  ASSERT_GE(log_.Dump(&header), 0);
  MemFile empty(0, 8);
  ZrReplicationStoreBuffer store(7, 8, ZrRef(ZrObjId(0x11, 0x22, 0x33), 4, ZrClassId()), &empty, 0);
  ASSERT_GE(log_.Dump(&store), 0);
  ZrMultipleIndexDataStream keys(1), data(1);
  ZrReplicationIndexMember index(9, 10, ZrRef(), ZrString(""), &keys, &data);
  ASSERT_GE(log_.Dump(&index), 0);
  ZrReplicationDeleteBuffer deleted(1, 2, ZrRef(), -3);
  ASSERT_GE(log_.Dump(&deleted), 0);

  const std::vector<Stored> written = Written();
  // This is a lower bound because the store buffer may be followed by a separate body entity,
  // which would shift everything after it by one.
  ASSERT_GE(written.size(), 5u);
  EXPECT_EQ(written[0].type, ZR_ENT_STARTED);
  EXPECT_EQ(written[0].payload, (Bytes{5, 0, 0, 0, 1, 0, 0, 0}));

  EXPECT_EQ(written[1].type, ZR_ENT_BACKUP_FILE_HEADER);
  // Each date takes 7 bytes: the year as two bytes, low byte first (2026 is 0x07EA), then month,
  // day, hour and two more that are zero here. The null switch time is seven zero bytes, which
  // makes 21 in all.
  EXPECT_EQ(written[1].payload,
            (Bytes{0xEA, 0x07, 1, 2, 3, 0, 0, 0xEA, 0x07, 4, 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  // tid, sid, the 14-byte reference, the length 0; then an empty body.
  EXPECT_EQ(written[2].type, ZR_ENT_STORE_BUFFER);
  ASSERT_EQ(written[2].payload.size(), 4u + 4 + 14 + 4);
  EXPECT_EQ(Bytes(written[2].payload.begin(), written[2].payload.begin() + 8), (Bytes{7, 0, 0, 0, 8, 0, 0, 0}));
  EXPECT_EQ(Bytes(written[2].payload.end() - 4, written[2].payload.end()), (Bytes{0, 0, 0, 0}));
  size_t next = 3;
  // The test accepts an empty body either as an entity of its own or as none at all, and moves
  // next to the index member in both cases.
  if (written[next].type == ZR_ENT_BODY) ++next;

  // tid, sid, reference, the empty name (6 bytes), two zero counts.
  EXPECT_EQ(written[next].type, ZR_ENT_INDEX_MEMBER);
  const Bytes& member = written[next].payload;
  ASSERT_EQ(member.size(), 8u + 14 + 6 + 4 + 4);
  // The last 14 bytes are the 6 of the empty name and two 4-byte zero counts. Code set and
  // language are taken from a default string, so the test does not depend on the configured
  // defaults.
  EXPECT_EQ(Bytes(member.end() - 14, member.end()), (Bytes{4, 0, ZrString().GetCodeSet(), ZrString().GetLanguage(),
                                                            0, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}));
  // The delete depth is signed and is the last field of its payload, so comparing the final four
  // bytes with FD FF FF FF checks that the sign survives.
  Bytes depth;
  PutWord(depth, static_cast<uint32_t>(-3));
  EXPECT_EQ(Bytes(written[next + 1].payload.end() - 4, written[next + 1].payload.end()), depth);
}

// Every entity read back through a scan, and a null switch time restored
// as an invalid date-time.
class Collector : public ZrIncrementalBackupHandler {
 public:
  // Each handler appends one string to seen, so the vector records both which entities were
  // delivered and in what order. Values that a test checks separately go into the other public
  // fields.
  Collector(ZrLogDestination* log, uint16_t transactionsOnly) : ZrIncrementalBackupHandler(log, 1, transactionsOnly) {}
  int HandleUnknownEntity(const zr_log_entity_header_t& header) override {
    seen.push_back("unknown " + std::to_string(header.entityType));
    return 0;
  }
  int HandleLoggable(const ZrReplicationBackupFileHeader& e) override {
    switchValid = e.switchMedium.IsDaTime();
    return Add(e.kEntityType);
  }
  int HandleLoggable(const ZrReplicationStoreBuffer& e) override {
    std::string body(e.length, '\0');
    // The body is fetched while the entity is being handled and kept as text in seen. With length
    // 0 the body pointer is not touched.
    if (e.length != 0) e.body->Get(reinterpret_cast<unsigned char*>(&body[0]), 0, e.length);
    seen.push_back("store " + body);
    return 0;
  }
  int HandleLoggable(const ZrReplicationInitLoggable& e) override {
    // Init and deinit write the same field, so after a scan it holds the value of whichever came
    // last.
    mode = e.mode;
    return Add(e.kEntityType);
  }
  int HandleLoggable(const ZrReplicationDeInitLoggable& e) override {
    mode = e.mode;
    return Add(e.kEntityType);
  }
  int HandleLoggable(const ZrReplicationIndexMember& e) override {
    counts = std::to_string(e.keys->GetCount()) + "/" + std::to_string(e.data->GetCount());
    return Add(e.kEntityType);
  }
  int HandleLoggable(const ZrReplicationTransactionStarted& e) override { return Add(e.kEntityType); }
  int HandleLoggable(const ZrReplicationTransactionCommitted& e) override { return Add(e.kEntityType); }
  int HandleLoggable(const ZrReplicationSetModificationStamp& e) override { return Add(e.kEntityType); }

  std::vector<std::string> seen;
  // Starts as true, so a false after the scan proves that the file header was handled and its
  // switch time was found invalid. In the same way mode starts at -1, a value the test does not
  // expect.
  bool switchValid = true;
  int mode = -1;
  std::string counts;

 private:
  int Add(uint32_t type) {
    seen.push_back(GetNameForEntity(type));
    return 0;
  }
};

// Writes one log and scans it twice, first with everything delivered and then with
// transactionsOnly set. The dump order below is also the order expected in seen.
TEST_F(EntityTest, EntitiesComeBackThroughAScanAndTransactionsOnlySkipsData) {
  ZrReplicationBackupFileHeader header(Time(2026, 1, 2), Time(2026, 1, 3), ZrDateTime::Null());
  ZrReplicationTransactionStarted started(5, 1);
  MemFile image(0, 8);
  image.SizeSet(4);
  image.Put(reinterpret_cast<const unsigned char*>("body"), 0, 4);
  ZrReplicationStoreBuffer store(5, 2, ZrRef(), &image, 4);
  ZrMultipleIndexDataStream keys(1), data(1);
  // Only the key stream gets an element, so the expected counts "1/0" would expose keys and data
  // being exchanged.
  keys.Append(const_cast<char*>("k1"), 2);
  ZrReplicationIndexMember index(5, 3, ZrRef(), ZrString("idx"), &keys, &data);
  ZrReplicationInitLoggable init(Time(2026, 1, 2), Time(2026, 1, 3), 5, 1, 0, ZrString("db"), 1, 0, 1);
  ZrReplicationDeInitLoggable deinit(Time(2026, 1, 2), Time(2026, 1, 3), 5, 1, 0, ZrString("db"));
  ZrReplicationTransactionCommitted committed(5, 4);
  for (ZrBinaryLoggable* entity : std::vector<ZrBinaryLoggable*>{&header, &started, &store, &index, &init, &deinit,
                                                                 &committed})
    ASSERT_GE(log_.Dump(entity), 0);
  {
    // The block ends the first collector's life before the second one is attached to the same log.
    Collector all(&log_, 0);
    ASSERT_EQ(0, all.PrepareScan());
    ASSERT_GE(log_.Scan(ZrScanFromStart), 0);
    // The body is not reported as an entity of its own; it arrives as part of "store body". The
    // log's own file name entity does not appear either.
    EXPECT_EQ(all.seen, (std::vector<std::string>{"backup file header", "started", "store body", "index member",
                                                  "replication init", "replication deinit", "committed"}));
    EXPECT_FALSE(all.switchValid);
    EXPECT_EQ(all.mode, 0);  // the deinit entity's
    EXPECT_EQ(all.counts, "1/0");
  }
  Collector transactions(&log_, 1);
  ASSERT_EQ(0, transactions.PrepareScan());
  ASSERT_GE(log_.Scan(ZrScanFromStart), 0);
  // Store and index member are left out, while the file header and the init and deinit entities
  // still come through along with the transaction ones.
  EXPECT_EQ(transactions.seen, (std::vector<std::string>{"backup file header", "started", "replication init",
                                                         "replication deinit", "committed"}));
}

// File markers describe the backup file and have nothing to replay, so a caller of CreateOperation
// must be ready for a null result.
TEST_F(EntityTest, CreateOperationOfTheFileMarkersIsNull) {
  ZrReplicationBackupFileHeader header;
  ZrReplicationBackupFileTrailer trailer;
  ZrReplicationSwitchMediumStamp stamp;
  EXPECT_EQ(nullptr, header.CreateOperation());
  EXPECT_EQ(nullptr, trailer.CreateOperation());
  EXPECT_EQ(nullptr, stamp.CreateOperation());
  // A type without a name yields a fixed text, not a null pointer, so the result can be printed
  // without a check.
  EXPECT_STREQ("unknown ...", ZrIncrementalBackupHandler::GetNameForEntity(0x7777));
  EXPECT_STREQ("adjust dbidxdesc list", ZrIncrementalBackupHandler::GetNameForEntity(0x80006014));
}

// An entity of a type outside the set.
class Foreign : public ZrBinaryLoggable {
 public:
  uint32_t EntityType() const override { return 0x7777; }
  ZrShellOperation* CreateOperation() override { return nullptr; }
  void GetDesc(ZrBinaryLoggableDesc**& desc) override {
    // The caller receives only a pointer to the list, so the list and its fields must outlive the
    // call. A null pointer marks the end.
    static ZrBinaryLoggableDesc fields[] = {Field(ZR_LOG_FIELD_DWORD, &word)};
    static ZrBinaryLoggableDesc* list[] = {&fields[0], nullptr};
    desc = list;
  }
  uint32_t word = 1;
};

// Compares the whole dump as one string, so order, spacing and line ends all count. The foreign
// entity sits between known ones to show that the scan carries on after it.
TEST_F(EntityTest, TheScanPrintsEveryEntityInItsFormat) {
  ZrReplicationTransactionStarted started(5, 1);
  // The object id is printed in the reverse of its constructor order: ZrObjId(9, 8, 7) appears as
  // (7-8#9).
  ZrReplicationDeleteBuffer deleted(6, 2, ZrRef(ZrObjId(9, 8, 7), 0, ZrClassId()), 0);
  ZrReplicationSetModificationStamp stamp(6, 3, Time(2026, 2, 3, 4));
  ZrReplicationSwitchMediumStamp medium;
  medium.time = Time(2026, 5, 6, 7);
  Foreign foreign;
  ZrReplicationInitLoggable init(Time(2026, 1, 2), Time(2026, 1, 3), 5, 1, 0x10, ZrString("db"), 1, 0x20, 0);
  for (ZrBinaryLoggable* entity : std::vector<ZrBinaryLoggable*>{&started, &deleted, &stamp, &medium, &foreign, &init})
    ASSERT_GE(log_.Dump(entity), 0);
  const std::string out = dir_ / "scan.txt";
  {
    ZrBackupScan scan(&log_, 0);
    // The directories in this path do not exist, so opening fails with -1. The same scan object
    // must still accept a valid file afterwards.
    EXPECT_EQ(-1, scan.OutFile((dir_ / "missing/dir/x").c_str()));
    ASSERT_EQ(0, scan.OutFile(out.c_str()));
    ASSERT_EQ(0, scan.PrepareScan());
    // Type 0x7777 is outside the set the handler knows, so it is registered by hand in order to
    // reach the scan and be printed as "Unknown Entity 7777".
    ASSERT_EQ(0, log_.RegisterScanHandler(0x7777, &scan));
    ASSERT_GE(log_.Scan(ZrScanFromStart), 0);
    // log_ outlives scan, so the manual registration is taken back before the block destroys the
    // handler it points to.
    log_.RegisterScanHandler(0x7777, nullptr);
  }
  EXPECT_EQ(ReadText(out),
            "Transaction started; tid: 5 sid: 1\n"
            "Operation delete buffer; tid: 6 sid: 2 for (7-8#9)\n"
            "Operation set modification stamp; tid: 6 sid: 3 to 2026-02-03T04:00:00\n"
            "switch medium stamp; 2026-05-06T07:00:00\n"
            "Unknown Entity 7777\n"
            "replication init:\n\tcreation: 2026-01-02T00:00:00\n\tmodification: 2026-01-03T00:00:00\n"
            "\ttid: 5\n\tsid: 1\n\tdatabase: db\n\tqos: 0x10\n\tflags: 0x20\n\trecovery: enable\n");
}

TEST_F(EntityTest, VerboseScanDumpsEmptyStreams) {
  ZrMultipleIndexDataStream keys(1), data(1);
  ZrReplicationIndexMember index(1, 2, ZrRef(), ZrString("i"), &keys, &data);
  ASSERT_GE(log_.Dump(&index), 0);
  const std::string out = dir_ / "scan.txt";
  {
    // The second argument 1 turns on the verbose form, which adds the keys and data lines after
    // the entity's own line. Both streams are empty, so only their counts appear.
    ZrBackupScan scan(&log_, 1);
    ASSERT_EQ(0, scan.OutFile(out.c_str()));
    ASSERT_EQ(0, scan.PrepareScan());
    ASSERT_GE(log_.Scan(ZrScanFromStart), 0);
  }
  EXPECT_EQ(ReadText(out), "Operation index member; tid: 1 sid: 2 for (0-0#0) <i>\nkeys: 0 elements:\ndata:0 elements:\n");
}

}  // namespace

namespace {

std::string Text(MemFile* image) {
  if (image == nullptr) return "<none>";
  std::string text(static_cast<size_t>(image->GetSize()), '\0');
  if (!text.empty()) image->Get(reinterpret_cast<unsigned char*>(&text[0]), 0, static_cast<int32_t>(text.size()));
  return text;
}

std::string Element(ZrIndexDataStream* stream, uint32_t index) {
  void* bytes = nullptr;
  uint32_t length = 0;
  if (stream == nullptr || stream->Get(bytes, length, index) != 0) return "<none>";
  return std::string(static_cast<const char*>(bytes), length);
}

// Takes over the operation that CreateOperation returns. If it is not of the requested class the
// cast gives null, and since the check in here does not stop the test, callers assert on the
// result before using it.
template <typename Operation>
std::unique_ptr<Operation> OperationOf(ZrBinaryLoggable& entity) {
  ZrShellOperation* made = entity.CreateOperation();
  EXPECT_NE(nullptr, made);
  return std::unique_ptr<Operation>(dynamic_cast<Operation*>(made));
}

}  // namespace

// Goes through the entities group by group. Each block builds entities with recognisable values,
// turns them into operations and checks that the values arrive in the matching fields.
TEST_F(EntityTest, EachReplayableEntityMakesItsOperationWithCopiesOfBodiesAndStreams) {
  ZrRef ref;
  ref.id.low = 7;
  {
    // Transactions, with tid and sid.
    ZrReplicationTransactionStarted started(5, 1);
    ZrReplicationTransactionStartCommitting committing(5, 2);
    ZrReplicationTransactionCommitted committed(5, 3);
    ZrReplicationTransactionAborted aborted(6, 4);
    const std::pair<ZrBinaryLoggable*, unsigned long> cases[] = {{&started, zrreplop::kStarted},
                                                                 {&committing, zrreplop::kStartCommitting},
                                                                 {&committed, zrreplop::kCommitted},
                                                                 {&aborted, zrreplop::kAborted}};
    // The four entities were built with sid 1 to 4 in table order, so this counter gives the
    // expected sid. Only the fourth, the aborted one, has tid 6. The counter must advance after
    // the tid check, which still needs the current value.
    uint32_t sid = 1;
    for (const auto& c : cases) {
      auto operation = OperationOf<ZrReplicationBaseOperation>(*c.first);
      ASSERT_NE(nullptr, operation);
      EXPECT_EQ(c.second, operation->OpCode());
      EXPECT_EQ(sid == 4 ? 6u : 5u, operation->tid);
      EXPECT_EQ(sid++, operation->sid);
    }
  }
  {
    // Bodies: the operation owns a copy that outlives the entity's body.
    auto* image = new MemFile(0, 8);
    image->SizeSet(3);
    image->Put(reinterpret_cast<const unsigned char*>("abc"), 0, 3);
    ZrReplicationStoreBuffer store(1, 2, ref, image, 3);
    ZrReplicationRepairUpdate repair(1, 3, ref, image, 3);
    ZrReplicationStoreInternalRecord internal(1, 4, 6, image, 3);
    auto stored = OperationOf<ZrReplicationStoreBufferOperation>(store);
    auto repaired = OperationOf<ZrReplicationRepairUpdateOperation>(repair);
    auto record = OperationOf<ZrReplicationStoreInternalRecordOperation>(internal);
    // Deleted before the checks, so an operation that merely shared the pointer would not pass as
    // owning a copy. The entities do not own a body handed to them, which is why the test frees
    // it.
    delete image;
    ASSERT_TRUE(stored && repaired && record);
    EXPECT_EQ("abc", Text(stored->image));
    EXPECT_EQ(3u, stored->length);
    EXPECT_EQ(7u, stored->ref.id.low);
    EXPECT_EQ("abc", Text(repaired->image));
    EXPECT_EQ("abc", Text(record->image));
    EXPECT_EQ(6, record->recordType);
    // Without a body (a scan that does not read bodies) none is made.
    ZrReplicationStoreBuffer bare(1, 5, ref, nullptr, 0);
    auto empty = OperationOf<ZrReplicationStoreBufferOperation>(bare);
    ASSERT_NE(nullptr, empty);
    EXPECT_EQ(nullptr, empty->image);
  }
  {
    // Streams are copied element by element.
    auto* keys = new ZrMultipleIndexDataStream(1);
    auto* data = new ZrMultipleIndexDataStream(1);
    keys->Append(const_cast<char*>("k1"), 2);
    data->Append(const_cast<char*>("d22"), 3);
    ZrReplicationIndexMember index(2, 1, ref, ZrString("idx"), keys, data);
    ZrReplicationUnIndexMember unindex(2, 2, ref, ZrString("idx"), data);
    auto indexed = OperationOf<ZrReplicationIndexMemberOperation>(index);
    auto unindexed = OperationOf<ZrReplicationUnIndexMemberOperation>(unindex);
    // Both entities point at the same data stream. Once it is gone, the elements read below can
    // come only from the copies inside the operations.
    delete keys;
    delete data;
    ASSERT_TRUE(indexed && unindexed);
    EXPECT_STREQ("idx", indexed->member.StrGet());
    EXPECT_EQ("k1", Element(indexed->keys, 0));
    EXPECT_EQ("d22", Element(indexed->data, 0));
    EXPECT_EQ("d22", Element(unindexed->data, 0));
  }
  {
    ZrReplicationDeleteBuffer deleted(3, 1, ref, 1);
    ZrObjId first;
    // 99 differs from the 7 in ref, so the check on objId cannot pass with the wrong id.
    first.low = 99;
    ZrReplicationSetFirstUserSurr surrogate(3, 2, first);
    ZrReplicationSetModificationStamp stamp(3, 3, Time(2026, 1, 3));
    ZrReplicationRepairDelete repairDelete(3, 4, ref);
    auto d = OperationOf<ZrReplicationDeleteBufferOperation>(deleted);
    auto f = OperationOf<ZrReplicationSetFirstUserSurrOperation>(surrogate);
    auto m = OperationOf<ZrReplicationSetModifyStampOperation>(stamp);
    auto r = OperationOf<ZrReplicationRepairDeleteOperation>(repairDelete);
    ASSERT_TRUE(d && f && m && r);
    EXPECT_EQ(1, d->depthMode);
    EXPECT_EQ(99u, f->objId.low);
    EXPECT_EQ(0, m->modStamp.Compare(Time(2026, 1, 3)));
    EXPECT_EQ(7u, r->ref.id.low);
  }
  {
    // Init mode bits: recovery and replication disabled; deinit.
    const struct {
      int recovery, disabled;
    } modes[] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    // All four combinations are tried because the two settings travel together. With {1, 0}, for
    // example, enableRecovery must be 1 and mode 0, so neither may leak into the other.
    for (const auto& mode : modes) {
      ZrReplicationInitLoggable init(Time(2026, 1, 1), Time(2026, 1, 2), 4, 5, 0x3, ZrString("db"), mode.recovery,
                                     0x9, mode.disabled);
      auto operation = OperationOf<ZrReplicationInitOperation>(init);
      ASSERT_NE(nullptr, operation);
      EXPECT_EQ(mode.recovery, operation->enableRecovery);
      EXPECT_EQ(mode.disabled, operation->mode);
      EXPECT_EQ(0x9u, operation->flags);
      EXPECT_EQ(0x3u, operation->qos);
      EXPECT_EQ(4u, operation->tid);
      EXPECT_STREQ("db", operation->databaseName.StrGet());
      EXPECT_EQ(nullptr, operation->encryption);
    }
    ZrReplicationDeInitLoggable deinit(Time(2026, 1, 1), Time(2026, 1, 2), 4, 5, 0x3, ZrString("db"));
    auto operation = OperationOf<ZrReplicationDeinitOperation>(deinit);
    ASSERT_NE(nullptr, operation);
    EXPECT_EQ(zrreplop::kDeinit, operation->OpCode());
    EXPECT_EQ(5u, operation->sid);
    EXPECT_EQ(0, operation->createStamp.Compare(Time(2026, 1, 1)));
    EXPECT_STREQ("db", operation->databaseName.StrGet());
  }
  {
    // The index description list: a copy of the stored list, owned.
    ZrDBIdxDescList list;
    ZrReplicationUpdateDBIdxDescList entity(8, 1, list, 0x4);
    auto operation = OperationOf<ZrReplicationUpdateDBIdxDescListOperation>(entity);
    ASSERT_NE(nullptr, operation);
    EXPECT_EQ(entity.length, operation->length);
    // The options are compared with the entity's flags, not with the 0x4 passed in, because the
    // constructor adds the ownership bit.
    EXPECT_EQ(entity.flags, operation->options);
    EXPECT_EQ(ZR_REPL_OWNS, operation->owned);
    // The list is empty here, so the entity may have no body. If it has one, the operation must
    // hold the same bytes in a different MemFile.
    if (entity.body != nullptr) {
      ASSERT_NE(nullptr, operation->image);
      EXPECT_NE(entity.body, operation->image);
      EXPECT_EQ(Text(entity.body), Text(operation->image));
    }
  }
}

// Follows a list with one entry all the way: into the entity's body, through the log file as raw
// bytes, and from the operation's image back into a new list.
TEST_F(EntityTest, TheIndexDescriptionEntityOwnsTheListItStoredAndAttachesIt) {
  ZrDBIdxDescEntry entry;
  entry.SetClassNumber(12);
  entry.SetIndexName(ZrString("byName"));
  ZrDBIdxDescList list;
  ASSERT_EQ(0, list.Append(entry));
  ZrReplicationUpdateDBIdxDescList stored(5, 6, list, 0x4);
  ASSERT_NE(nullptr, stored.body);
  // The constructor sets the top bit on the options it is given, so 0x4 becomes 0x80000004. That
  // bit marks the entity as owner of its body.
  EXPECT_EQ(0x80000004u, stored.flags);
  EXPECT_EQ(0, stored.recordType);
  EXPECT_EQ(static_cast<uint32_t>(stored.body->GetSize()), stored.length);
  EXPECT_GT(stored.length, 0u);
  ASSERT_GE(log_.Dump(&stored), 0);
  const std::vector<Stored> written = Written();
  // tid, sid, kind 0, length, flags with the ownership bit; then the body.
  ASSERT_EQ(2u, written.size());
  Bytes expected;
  PutWord(expected, 5);
  PutWord(expected, 6);
  // The kind is stored in two bytes with no padding after it, so the whole payload is 4 + 4 + 2 +
  // 4 + 4 = 18 bytes.
  expected.push_back(0);
  expected.push_back(0);
  PutWord(expected, stored.length);
  PutWord(expected, 0x80000004u);
  EXPECT_EQ(0x80006014u, written[0].type);
  EXPECT_EQ(expected, written[0].payload);
  // The serialised list is not part of the description's payload. It follows as a separate body
  // entity whose size must equal the length stored before it.
  EXPECT_EQ(0x4000600Du, written[1].type);
  EXPECT_EQ(stored.length, written[1].payload.size());

  // The operation loads the same list back from its own copy.
  std::unique_ptr<ZrShellOperation> made(stored.CreateOperation());
  // made keeps ownership; this is only a typed view of the same object and must not be deleted.
  auto* operation = dynamic_cast<ZrReplicationUpdateDBIdxDescListOperation*>(made.get());
  ASSERT_NE(nullptr, operation);
  ASSERT_NE(nullptr, operation->image);
  EXPECT_NE(stored.body, operation->image);
  ZrDBIdxDescList loaded;
  ASSERT_EQ(0, loaded.LoadFromMemFile(nullptr, operation->image, 1));
  ASSERT_EQ(1u, loaded.GetNum());
  EXPECT_EQ(12u, loaded.Element(0)->GetClassNumber());
}
