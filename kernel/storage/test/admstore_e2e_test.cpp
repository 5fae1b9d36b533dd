// The storage path of a database created, opened and closed through its
// administration object with a dictionary: a buffer stored at level 0 in a
// committing file transaction reads back byte-equal after a reopen and is
// updated in place; a child that stored and committed and was killed
// before its close leaves a recovery file whose replay gives the object
// back; deletes, a foreign sub-object, an unrelated class and a reference
// that names nothing.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "adam.h"
#include "configfixture.h"
#include "bufresource.h"
#include "localdb.h"
#include "tbheader.h"
#include "zrbuckl.h"
#include "zrbuf.h"
#include "zrbuflst.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrlists.h"
#include "zrmember.h"
#include "zrtypemgr.h"
#include "zrmgr.h"
#include "zrobjmgr.h"

namespace {

// The class numbers double as the low part of the class objects' ids in Handle. Records are stored
// as kPerson; kOther serves to ask for one under the wrong class.
constexpr uint16_t kPerson = 123;
constexpr uint16_t kOther = 124;

// Reads four bytes with the lowest first: DC CD CF D8 gives 0xD8CFCDDC. The cast to unsigned char
// keeps bytes from 0x80 up from being sign-extended over the others. The caller has to make sure
// that four bytes are there.
uint32_t Word(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// A bucket whose buffer read the tests call themselves.
class ReadingBucket : public ZrLocalBucket {
 public:
  using ZrLocalBucket::ZrLocalBucket;
  using ZrLocalBucket::ReadObjectBuffer;
};

class LocalStore : public DatabaseDirectory {
 protected:
  // Leaves a closed database on disk that names its dictionary and has recovery switched on. The
  // tests open it again through OpenDb and do not enable recovery themselves; the replay test
  // depends on that.
  void SetUp() override {
    DatabaseDirectory::SetUp();
    ASSERT_EQ(mkdir(Path("dict").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(Path("db").c_str(), 0700), 0);
    dictionary_.reset(new DictionarySession(Path("dict"), "dict", 2));
    ASSERT_EQ(dictionary_->Open(nullptr, 1), 0);
    // The handles are built on the dictionary's base, so the dictionary has to be open by now.
    person_.reset(Handle("Person", kPerson));
    other_.reset(Handle("Other", kOther));
    DatabaseSession db(Path("db"), "db", 2);
    ASSERT_EQ(db.Open(Dict(), 1), 0);
    ASSERT_EQ(db.Admin()->SetDBDictionary("dict", "", ZrDateTime::Null()), 0);
    ASSERT_EQ(db.EnableRecovery(), 0);
    ASSERT_EQ(db.Close(), 0);
  }
  // The database goes first, because its buckets were made with the classes that the handles own.
  // CloseDb may already have run in the test.
  void TearDown() override {
    CloseDb();
    if (dictionary_ != nullptr) dictionary_->Close();
    dictionary_.reset();
    person_.reset();
    other_.reset();
    DatabaseDirectory::TearDown();
  }
  ZrClassDict* Dict() const { return dictionary_->GetBase(); }

  // A persistent class of the test with its own type handle (which owns it).
  ZrMetaTypeHandle* Handle(const char* name, uint16_t number) {
    auto* desc = new ZrMetaPersClass();
    desc->SetName(ZrString(name));
    desc->SetClassId(ZrClassId(number, 0));
    desc->SetLinkState(2);
    desc->SetObjectId(ZrObjId(0, number, 0));
    auto* handle = new ZrMetaTypeHandle(desc->GetObjectId(), ZrClassId(number, 0), desc, Dict());
    desc->SetOwnHandle(handle);
    return handle;
  }
  // Opens the database (read-write by default) and registers the buckets
  // of the test classes.
  int OpenDb(unsigned short openMode = 2) {
    db_.reset(new DatabaseSession(Path("db"), "db", openMode));
    int result = db_->Open(Dict(), 0);
    if (result < 0) return result;
    for (ZrMetaTypeHandle* handle : {person_.get(), other_.get()}) {
      ZrMetaPersClass* cls = handle->GetClassDesc()->Cast2ZrMetaPersClass();
      ZrClassId id = cls->GetClassId();
      int registered = db_->Admin()->GetZrMgr()->RegisterBucket(id, new ReadingBucket(cls, db_->GetBase()));
      if (registered != 0) return registered;
    }
    ADAM* file = db_->Switch()->GetDataFile();
    resource_.reset(new BufResource(db_->GetBase(), static_cast<uint16_t>(file->GetRecordHeaderSize())));
    return result;
  }
  int CloseDb() {
    resource_.reset();
    int result = db_ != nullptr ? db_->Close() : 0;
    db_.reset();
    return result;
  }
  FileTransactionManager* Files() { return db_->GetBase()->InternalTransaction(); }
  ZrLocalAdmin* Admin() { return db_->Admin(); }

  static ZrRef Ref(uint32_t low, uint16_t number = kPerson) { return ZrRef(ZrObjId(0, low, 0), 0, ZrClassId(number, 0)); }

  int Store(ZrRef& ref, const std::string& payload, uint16_t properties = 0) {
    ZrObjId id = ref.id;
    unsigned short exists = 0;
    ZrPersClassBuffer buffer(resource_.get(), id, 0, 0, exists, SHALLOW);
    ZrRecordHeader header(ref, ZrProperties{properties});
    buffer.WriteHeader(header);
    buffer.AddBlanks(payload.size());
    std::memcpy(buffer.GetBufInfo()->ImageAt(ZrRecordHeader::kSize, static_cast<uint32_t>(payload.size())),
                payload.data(), payload.size());
    if (Files()->Begin(nullptr, 0, 1) < 0) return -1;
    ZrBucket* bucket = nullptr;
    const int result = Admin()->StoreBuffer(resource_.get(), &buffer, ref, nullptr, nullptr, 0, 0, bucket);
    if (result < 0) {
      Files()->Abort(nullptr, 0, 1);
      return result;
    }
    return Files()->Commit(nullptr, 0, 1) < 0 ? -2 : result;
  }
  // The whole record image read back (record header and payload).
  int Read(ZrRef& ref, std::string& image) {
    ADAM* file = db_->Switch()->GetDataFile();
    BufResource own(db_->GetBase(), static_cast<uint16_t>(file->GetRecordHeaderSize()));
    return ReadThrough(&own, ref, image);
  }
  // The same read through a resource the caller keeps across reads.
  int ReadThrough(BufResource* resource, ZrRef& ref, std::string& image) {
    ZrPersClassBuffer* buffer = nullptr;
    ZrBucket* bucket = nullptr;
    const int result = Admin()->GetBuf(resource, buffer, ref, nullptr, nullptr, 0, 0, nullptr, 0, nullptr, nullptr,
                                       nullptr, nullptr, 0x408, bucket, nullptr);
    image.clear();
    if (buffer != nullptr && buffer->GetBufInfo() != nullptr) {
      ZrBufInfo* info = buffer->GetBufInfo();
      image.assign(reinterpret_cast<const char*>(info->ImageAt(0, info->dataLength)), info->dataLength);
    }
    delete buffer;
    return result;
  }
  static std::string PayloadOf(const std::string& image) {
    return image.size() >= ZrRecordHeader::kSize ? image.substr(ZrRecordHeader::kSize) : "";
  }
  int Delete(ZrRef ref, int depth) {
    if (Files()->Begin(nullptr, 0, 1) < 0) return -1;
    ZrBucket* bucket = nullptr;
    const int result = Admin()->Delete(ref, depth, nullptr, nullptr, 0, bucket);
    Files()->Commit(nullptr, 0, 1);
    return result;
  }

  std::unique_ptr<DictionarySession> dictionary_;
  std::unique_ptr<ZrMetaTypeHandle> person_;
  std::unique_ptr<ZrMetaTypeHandle> other_;
  std::unique_ptr<DatabaseSession> db_;
  std::unique_ptr<BufResource> resource_;
};

}  // namespace

TEST_F(LocalStore, AStoredBufferReadsBackByteEqualAfterReopenAndUpdatesItsRecord) {
  ASSERT_EQ(OpenDb(), 0);
  ZrRef ref = Ref(1000);
  ASSERT_EQ(Store(ref, "the stored image"), 0);
  // Ref leaves the record number 0 and the store fills it in. It is kept because a reference built
  // anew after the reopen cannot find the record without it.
  const uint32_t record = ref.id.base;
  ASSERT_GE(record, 2u);
  ASSERT_EQ(CloseDb(), 0);
  const std::string header = SlurpFile(Path("db/objects.dat"));
  ASSERT_GT(header.size(), static_cast<size_t>(TB_OFF_SIGNATURE + 4));
  EXPECT_EQ(Word(header, TB_OFF_SIGNATURE), 0xD8CFCDDCu);

  ASSERT_EQ(OpenDb(), 0);
  ZrRef again = Ref(1000);
  again.id.base = record;
  std::string image;
  ASSERT_EQ(Read(again, image), 0);
  // The record header as stored (object id, class, the stored mark), then
  // the payload.
  unsigned char expected[ZrRecordHeader::kSize];
  // The number in the reference was still 0 when the header was written, so Ref(1000) is right
  // here. Store was given properties 0; the mark 0x8000 was therefore added on the way to the
  // file.
  ZrRecordHeader(Ref(1000), ZrProperties{0x8000}).Store(expected);
  EXPECT_EQ(image.substr(0, ZrRecordHeader::kSize),
            std::string(reinterpret_cast<const char*>(expected), sizeof(expected)));
  EXPECT_EQ(PayloadOf(image), "the stored image");

  // The reference now names a record and the properties carry the stored mark, which makes this an
  // update. The payload grows from 16 to 25 bytes, yet the record number must stay the same.
  ASSERT_EQ(Store(again, "a longer stored image now", 0x8000), 0);
  EXPECT_EQ(again.id.base, record);
  ASSERT_EQ(CloseDb(), 0);
  ASSERT_EQ(OpenDb(), 0);
  ZrRef third = Ref(1000);
  third.id.base = record;
  ASSERT_EQ(Read(third, image), 0);
  EXPECT_EQ(PayloadOf(image), "a longer stored image now");
}

TEST_F(LocalStore, AChildThatCommittedAndWasKilledLeavesTheObjectToTheReplay) {
  // Carries the record number from the child to the parent, which needs it to read the object
  // after the replay.
  int channel[2];
  ASSERT_EQ(pipe(channel), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(channel[0]);
    // The child leaves with _exit, so neither the fixture's TearDown nor the test framework runs
    // in it. Each exit code names the step that failed.
    if (OpenDb() != 0) _exit(3);
    ZrRef ref = Ref(2000);
    if (Store(ref, "committed before the kill") != 0) _exit(4);
    const uint32_t record = ref.id.base;
    if (write(channel[1], &record, sizeof(record)) != static_cast<ssize_t>(sizeof(record))) _exit(5);
    // This signal cannot be caught, so the database is not closed and the recovery file stays. The
    // exit below is reached only if the kill itself fails.
    kill(getpid(), SIGKILL);
    _exit(6);
  }
  // The parent has to give up its own writing end before it reads. Otherwise the read would wait
  // forever if the child ended without writing.
  close(channel[1]);
  uint32_t record = 0;
  const ssize_t got = read(channel[0], &record, sizeof(record));
  close(channel[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Checked before the byte count, so that a child that failed early is reported with its exit
  // code.
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof(record)));
  EXPECT_TRUE(FileThere(Path("db/recovery")));

  // Any answer that is not negative will do here, where the other tests insist on 0, because this
  // opening has a recovery file to replay.
  ASSERT_GE(OpenDb(), 0);
  ZrRef ref = Ref(2000);
  ref.id.base = record;
  std::string image;
  ASSERT_EQ(Read(ref, image), 0);
  EXPECT_EQ(PayloadOf(image), "committed before the kill");
}

TEST_F(LocalStore, DeletesForeignSubObjectsClassesAndEmptyReferences) {
  ASSERT_EQ(OpenDb(), 0);
  ZrRef gone = Ref(3000);
  ASSERT_EQ(Store(gone, "deleted twice"), 0);
  EXPECT_EQ(Delete(gone, FLAT), 0);
  // The second delete answers with a positive 2017: the object is already gone, which is not
  // treated as an error.
  EXPECT_EQ(Delete(gone, FLAT), 2017);

  ZrRef parent = Ref(3001);
  ASSERT_EQ(Store(parent, "with a foreign part"), 0);
  ZrObjectDesc* desc = nullptr;
  // After the store the object manager has a descriptor for the object. The foreign part is added
  // to it in memory only; the stored record knows nothing of it.
  Admin()->GetObjMgr()->FindDescriptor(parent, desc);
  ASSERT_NE(desc, nullptr);
  ZrRef foreign = Ref(9);
  foreign.database = 2;
  desc->AppendSubObj(foreign, ZR_SUBOBJ_EMBEDDED);
  // The deep delete stops at the part in database 2, and the read below shows that the parent was
  // not deleted either.
  EXPECT_EQ(Delete(parent, DEEP), -2201);
  std::string image;
  ZrRef still = parent;
  EXPECT_EQ(Read(still, image), 0);

  ZrRef asOther = Ref(3001, kOther);
  // The record number is right and only the class is wrong, so the answer is -2027 and the
  // reference comes back with the true class.
  asOther.id.base = parent.id.base;
  EXPECT_EQ(Read(asOther, image), -2027);
  EXPECT_EQ(asOther.classId.number, kPerson);

  ZrRef nothing(ZrObjId(0, 0, 0), 0, ZrClassId(0, 0));
  EXPECT_EQ(Read(nothing, image), -2023);
  ASSERT_EQ(CloseDb(), 0);
}

// An object that was deleted and one that was never stored, read again and
// again through one resource within one transaction and across
// transactions: every read answers that it is deleted, hands back no image
// and leaves nothing registered that a later read could see.
TEST_F(LocalStore, ReadsOfAMissingObjectAnswerAlikeEveryTime) {
  ASSERT_EQ(OpenDb(), 0);
  ZrRef deleted = Ref(3100);
  ASSERT_EQ(Store(deleted, "stored and deleted"), 0);
  ASSERT_EQ(Delete(deleted, FLAT), 0);
  ZrRef stored = Ref(3101);
  ASSERT_EQ(Store(stored, "a neighbour"), 0);
  ZrRef never = Ref(3102);
  never.id.base = stored.id.base + 1000;
  for (const ZrRef& missing : {deleted, never}) {
    SCOPED_TRACE(missing.id.low);
    for (int transaction = 0; transaction < 2; ++transaction) {
      ASSERT_GE(Files()->Begin(nullptr, 0, 1), 0);
      for (int read = 0; read < 2; ++read) {
        SCOPED_TRACE(transaction * 2 + read);
        ZrRef ref = missing;
        std::string image = "left over";
        const int result = ReadThrough(resource_.get(), ref, image);
        EXPECT_EQ(result, -2017);  // the object is deleted
        EXPECT_EQ(PayloadOf(image), "");
        EXPECT_EQ(resource_->Find(missing.id), nullptr);
      }
      ASSERT_GE(Files()->Commit(nullptr, 0, 1), 0);
    }
  }
  // The neighbour still reads whole between them.
  std::string image;
  ZrRef ref = stored;
  ASSERT_EQ(ReadThrough(resource_.get(), ref, image), 0);
  EXPECT_EQ(PayloadOf(image), "a neighbour");
  ASSERT_EQ(CloseDb(), 0);
}

// A bucket loads an object through the administration's buffer read into
// a buffer collection (as its cursor reads do): the collection holds the
// stored image; an object that is gone adds nothing.
TEST_F(LocalStore, ABucketReadsAStoredObjectIntoABufferCollection) {
  ASSERT_EQ(OpenDb(), 0);
  ZrRef ref = Ref(4000);
  ASSERT_EQ(Store(ref, "read by the bucket"), 0);
  ZrRef gone = Ref(4001);
  ASSERT_EQ(Store(gone, "gone"), 0);
  ASSERT_EQ(Delete(gone, FLAT), 0);
  // Closing and opening again makes sure that the image comes from the file and not from something
  // the first session still held.
  ASSERT_EQ(CloseDb(), 0);

  ASSERT_EQ(OpenDb(), 0);
  ZrBucket* found = nullptr;
  ZrClassId id(kPerson, 0);
  ASSERT_EQ(Admin()->GetZrMgr()->GetBucket(id, found, 0), 0);
  // GetBucket gives the base type. The cast proves that it is the bucket registered by OpenDb,
  // whose ReadObjectBuffer is public.
  auto* bucket = dynamic_cast<ReadingBucket*>(found);
  ASSERT_NE(bucket, nullptr);
  ZrPCBufCollection collection(4);
  ZrRef read = ref;
  ASSERT_EQ(bucket->ReadObjectBuffer(resource_.get(), read, nullptr, nullptr, &collection), 0);
  ASSERT_EQ(collection.GetCount(), 1u);
  ZrBufInfo* info = collection.At(0);
  ASSERT_NE(info, nullptr);
  ASSERT_GE(info->dataLength, uint32_t{ZrRecordHeader::kSize});
  const std::string image(reinterpret_cast<const char*>(info->ImageAt(0, info->dataLength)), info->dataLength);
  EXPECT_EQ(PayloadOf(image), "read by the bucket");

  ZrRef missing = gone;
  // A read of a deleted object is an error and gives -2017, unlike the positive 2017 of a repeated
  // delete.
  EXPECT_EQ(bucket->ReadObjectBuffer(resource_.get(), missing, nullptr, nullptr, &collection), -2017);
  EXPECT_EQ(collection.GetCount(), 1u);
  // The buffers are given back through the resource they were read with, so this has to come
  // before CloseDb releases it.
  EXPECT_EQ(collection.Clear(resource_.get()), 0);
  ASSERT_EQ(CloseDb(), 0);
}

// Making a set read-consistent checks its objects as the end of a
// transaction does: a database whose dictionary serves no bucket for the
// root class answers that failure, not success.
TEST_F(LocalStore, MakingObjectsReadConsistentChecksThem) {
  ASSERT_EQ(OpenDb(), 0);
  ZrRef ref = Ref(5000);
  ASSERT_EQ(Store(ref, "checked"), 0);
  ZrUniqueRefs refs;
  ASSERT_EQ(refs.Add(ref), 0);
  // Without a set there is nothing to check and the answer is 0; the same call with one stored
  // object reaches the missing bucket.
  EXPECT_EQ(Admin()->MakeReadConsistent(resource_.get(), nullptr), 0);
  EXPECT_EQ(Admin()->MakeReadConsistent(resource_.get(), &refs), -2090);
  ASSERT_EQ(CloseDb(), 0);
}

namespace {

constexpr uint16_t kHolder = 125;

// Class Holder holds a pointer to a Person ("part", an embedded part by
// its modifier bit 0x08) beside Person and Other.
class LocalParts : public LocalStore {
 protected:
  // The base fixture goes first: Holder needs the open dictionary, and its member needs the handle
  // of Person.
  void SetUp() override {
    LocalStore::SetUp();
    auto* cls = new ZrMetaPersClass(Dict(), nullptr, ZrNoSurrTuple);
    cls->SetName(ZrString("Holder"));
    cls->SetClassId(ZrClassId(kHolder, 0));
    cls->SetObjectId(ZrObjId(0, kHolder, 0));
    holder_.reset(new ZrMetaTypeHandle(cls->GetObjectId(), ZrClassId(kHolder, 0), cls, Dict()));
    cls->SetOwnHandle(holder_.get());
    auto* part = new ZrPersClassMember(Dict(), nullptr, ZrNoSurrTuple);
    part->SetName(ZrString("part"));
    part->SetAccessMethod(ZR_BY_POINTER);
    part->SetNumArrItems(1);
    // Ties the pointer to the class Person, so it has to be set before Prepare works on the
    // member.
    part->SetResolvedType(person_.get());
    part->SetModifierBits(0x8);
    part->SetLinkState(ZR_MEMBER_LINKED);
    cls->AppendMember(part);
    // The order matters: the member is appended, the class is prepared in link state 1, and only
    // then is it marked with 2. StoreHolder takes its sizes from the prepared class.
    cls->SetLinkState(1);
    ASSERT_EQ(cls->Prepare(), 0);
    cls->SetLinkState(2);
  }
  void TearDown() override {
    // Closes the database before the handle goes, because the bucket of Holder was made with the
    // class behind it.
    LocalStore::TearDown();
    holder_.reset();
  }
  ZrMetaPersClass* Holder() const { return holder_->GetClassDesc()->Cast2ZrMetaPersClass(); }
  int OpenParts() {
    int result = OpenDb();
    if (result < 0) return result;
    ZrClassId id(kHolder, 0);
    return db_->Admin()->GetZrMgr()->RegisterBucket(id, new ReadingBucket(Holder(), db_->GetBase()));
  }
  // Like Store, but the payload is a real member: the reference to the part, written where the
  // class layout puts it. The part has to be stored before, so that its reference already has a
  // record number.
  int StoreHolder(ZrRef& ref, ZrRef part) {
    ZrObjId id = ref.id;
    unsigned short exists = 0;
    ZrPersClassBuffer buffer(resource_.get(), id, Holder()->GetVariableCount(), Holder()->GetFixedTotal(), exists,
                             SHALLOW);
    ZrRecordHeader header(ref, ZrProperties{0});
    buffer.WriteHeader(header);
    {
      // The view writes into the record's own buffer. Its block ends before the store, so it is
      // finished by the time the buffer is handed over.
      ZrClassBuffer view(&buffer, Holder()->GetVariableCount(), Holder()->GetFixedTotal(), 0);
      ZrMemberParam* param = nullptr;
      // Index 0 is "part", the only member of Holder; its position tells the view where to write.
      if (Holder()->GetMemberParam(param, 0, ZrSTART) != 0 || param == nullptr) return -1;
      view.WriteMemberStart(param->GetPosition());
      view.Put(&part, kZrTypeRef, 1);
      view.WriteEnd();
    }
    if (Files()->Begin(nullptr, 0, 1) < 0) return -1;
    ZrBucket* bucket = nullptr;
    const int result = Admin()->StoreBuffer(resource_.get(), &buffer, ref, nullptr, nullptr, 0, 0, bucket);
    return Files()->Commit(nullptr, 0, 1) < 0 ? -2 : result;
  }
  // Whether the object's record still reads.
  bool Stored(ZrRef ref) {
    // Works on a copy, so a correction of the class by the read does not reach the caller's
    // reference.
    std::string image;
    return Read(ref, image) == 0;
  }

  std::unique_ptr<ZrMetaTypeHandle> holder_;
};

// The parts of a stored object come from its record: in a new process a
// deep delete takes the referenced object with it, a flat one leaves it,
// and a part in another database stops the delete with -2201.
TEST_F(LocalParts, ADeepDeleteInANewProcessReachesThePartsOfTheStoredRecord) {
  ASSERT_EQ(OpenParts(), 0);
  struct Pair {
    ZrRef holder, part;
  };
  std::vector<Pair> pairs;
  for (uint32_t i = 0; i < 2; ++i) {
    // Gives the holders 5000 and 5001 and their parts 6000 and 6001: the first pair for the deep
    // delete, the second for the flat one.
    Pair pair{Ref(5000 + i, kHolder), Ref(6000 + i)};
    ASSERT_EQ(Store(pair.part, "a part"), 0);
    ASSERT_EQ(StoreHolder(pair.holder, pair.part), 0);
    pairs.push_back(pair);
  }
  ZrRef foreign = Ref(9);
  foreign.database = 2;
  ZrRef away = Ref(5009, kHolder);
  // Storing a reference into another database is allowed; only the deep delete below refuses it.
  ASSERT_EQ(StoreHolder(away, foreign), 0);
  ASSERT_EQ(CloseDb(), 0);

  // After the reopen no descriptor in memory lists the parts, so the deep delete can learn of them
  // only from the stored records.
  ASSERT_EQ(OpenParts(), 0);
  EXPECT_EQ(Delete(pairs[0].holder, DEEP), 0);
  EXPECT_FALSE(Stored(pairs[0].holder));
  EXPECT_FALSE(Stored(pairs[0].part));
  EXPECT_EQ(Delete(pairs[1].holder, FLAT), 0);
  EXPECT_FALSE(Stored(pairs[1].holder));
  EXPECT_TRUE(Stored(pairs[1].part));
  EXPECT_EQ(Delete(away, DEEP), -2201);
  EXPECT_TRUE(Stored(away));
  ASSERT_EQ(CloseDb(), 0);
}

}  // namespace

namespace {

// With the object-action trace on, a store prints its action with the
// record it went to; the delete prints its own.
TEST_F(LocalStore, AStoreAndADeleteTraceTheirActions) {
  // The default configuration and the console capture apply to the whole process, so they are
  // changed in a child and the other tests do not see them.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ZrConfig config;
    const ZrString debug[] = {"debug", ""};
    config.Set("traceObjectActions", 0x5, debug);
    // Set before the database is opened, so that the trace setting is in place for everything the
    // session does.
    DefaultConfig(&config);
    ConsoleCapture& capture = ConsoleCapture::Install();
    if (OpenDb() != 0) _exit(2);
    ZrRef ref = Ref(4000);
    if (Store(ref, "traced") != 0) _exit(3);
    if (Delete(ref, FLAT) != 0) _exit(4);
    // For record 7 the first expected line is "Action:STORE on [0-4000#7,123] ", with the blank at
    // the end. The number is taken from the reference because the store chooses it.
    const std::string where = "[0-4000#" + std::to_string(ref.id.base) + ",123] ";
    const std::vector<std::string> expected = {"Action:STORE on " + where, "Action:DELETE on " + where};
    std::vector<std::string> actions;
    for (const std::string& line : capture.Lines())
      if (line.rfind("Action:", 0) == 0) actions.push_back(line);
    // An expectation that fails in the child would not count in the parent, so a mismatch is
    // printed line by line and passed on as exit code 1.
    for (const std::string& line : actions)
      if (actions != expected) std::fprintf(stderr, "line: '%s'\n", line.c_str());
    // The database is closed while the configuration is still in place; only then is the default
    // taken back.
    CloseDb();
    DefaultConfig(nullptr);
    _exit(actions == expected ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

TEST_F(LocalStore, ADatabaseClosedAfterItsStoresOpensReadOnlyWithTheObjects) {
  ASSERT_EQ(OpenDb(), 0);
  ZrRef ref = Ref(3000);
  ASSERT_EQ(Store(ref, "stored before the close"), 0);
  const uint32_t record = ref.id.base;
  ASSERT_EQ(CloseDb(), 0);
  // The close left nothing to replay, which a read-only open refuses.
  ASSERT_GE(OpenDb(1), 0);
  ZrRef again = Ref(3000);
  again.id.base = record;
  std::string image;
  ASSERT_EQ(Read(again, image), 0);
  EXPECT_EQ(PayloadOf(image), "stored before the close");
}
