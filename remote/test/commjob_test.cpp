// The job header: both forms byte by byte, the forms chosen by partner
// version, return codes through both forms, the body checksum and a flipped
// body byte, refused magics and total sizes, job classes, the dump line,
// and the mutual ownership of job and codec.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "codectest.h"
#include "zrcommerrcodes.h"
#include "zrcomreg.h"

using namespace codectest;
using namespace zrjobheader;

namespace {

// A built job with its routing fields.
ZrZarnComJob* RoutedWriter(TestPartner* partner) {
  // The caller gets only the codec, since codec and job own each other: deleting the codec at the
  // end of a test deletes the job too. The values give neighbouring bytes different contents, so a
  // swapped field or a wrong byte order shows in the dumps.
  ZrZarnComJob* codec = NewWriter(partner);
  ZrCommJob* job = codec->GetJob();
  job->pipeId = 0x0102;
  job->SetHeader(ZrSK_ADMIN, 0x11223344, 0x3081);
  job->dbId = 7;
  job->transId = 0xA1B2C3D4;
  return codec;
}

// The bytes from offset 0 to the data's current size, so the header room is included even when the
// body is empty.
Bytes Whole(ZrCommJob* job) {
  return FileBytes(job->GetData(), 0, static_cast<uint32_t>(job->GetData()->GetSize()));
}

// A received copy of the job's bytes, in state ZrCS_STARTREADING.
ZrCommJob* Received(const Bytes& bytes) {
  // Starts with no data, so after the Put the data size is the number of bytes received.
  // ReadHeader compares the header's total with that size.
  auto* job = new ZrCommJob(nullptr, 0);
  job->GetData()->Put(bytes.data(), 0, static_cast<int32_t>(bytes.size()));
  job->jobState = ZrCS_STARTREADING;
  return job;
}

// Writes the lowest width bytes of value, least significant first, as the header stores them:
// 0x1234 at width 2 becomes 34 12. The caller must keep at + width within bytes.
void Patch(Bytes& bytes, uint32_t at, uint32_t value, int width) {
  for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

// Read by offset: magic 0xFACE at 0, pipe id 0x0102 at 2, total 0x28 = 40 at 4, object number at
// 8, return code at 12, database id 7 at 14, service kind 0xAA30 at 16, operation 0x3081 at 18,
// transaction id at 20, checksum at 24, then the zero bytes up to 40.
TEST(CommJobHeader, EmptyBodyTowardCurrentPartnerIsTheNewFormAndTwelveZeroBytes) {
  TestPartner partner(zrpeer::kCurrent);
  ZrZarnComJob* codec = RoutedWriter(&partner);
  ZrCommJob* job = codec->GetJob();
  ASSERT_EQ(0, job->WriteHeader(&TypeMgr(), partner.ServerVersion(), 0, kHeaderSize));
  EXPECT_EQ("CE FA 02 01 28 00 00 00 44 33 22 11 00 00 07 00 30 AA 81 30 D4 C3 B2 A1 00 00 00 00 "
            "00 00 00 00 00 00 00 00 00 00 00 00",
            Hex(Whole(job)));
  delete codec;
}

// The old header fills 24 bytes, yet the total 0x2A = 42 is the 40 reserved bytes plus the two of
// "ab". The body therefore starts at kHeaderSize in both forms, and a reader must not look for it
// right behind the old fields.
TEST(CommJobHeader, OldFormTowardVersionsOneToNine) {
  TestPartner partner(9);
  ZrZarnComJob* codec = RoutedWriter(&partner);
  ZrCommJob* job = codec->GetJob();
  ASSERT_EQ(0, codec->PutData("ab", 2));
  ASSERT_EQ(0, job->WriteHeader(&TypeMgr(), 9, -1, kHeaderSize));
  // Neither pipe id nor transaction id; the return code widened.
  EXPECT_EQ("FE CA FF FF FF FF 2A 00 00 00 07 00 30 AA 44 33 22 11 81 30 00 00 00 00",
            Hex(FileBytes(job->GetData(), 0, kOldSize)));
  delete codec;
}

// Only 1 to 9 select the old form. Version 0 takes the new one, so a plain "below 10" test would
// be wrong; 9 and 10 pin the upper edge.
TEST(CommJobHeader, FormByPartnerVersion) {
  const struct {
    uint16_t version;
    uint16_t magic;
  } cases[] = {{0, kNewMagic}, {1, kOldMagic}, {9, kOldMagic}, {10, kNewMagic}, {0x956, kNewMagic}, {0xFFFF, kNewMagic}};
  for (const auto& c : cases) {
    TestPartner partner(c.version);
    ZrZarnComJob* codec = RoutedWriter(&partner);
    codec->GetJob()->WriteHeader(&TypeMgr(), c.version, 0, kHeaderSize);
    Bytes bytes = Whole(codec->GetJob());
    EXPECT_EQ(c.magic, bytes[0] | (bytes[1] << 8)) << "version " << c.version;
    delete codec;
  }
}

TEST(CommJobHeader, ReturnCodeMinusOneTravelsAndReadsBackInBothForms) {
  for (uint16_t version : {uint16_t{9}, uint16_t{0x956}}) {
    TestPartner partner(version);
    ZrZarnComJob* codec = RoutedWriter(&partner);
    codec->GetJob()->WriteHeader(&TypeMgr(), version, -1, kHeaderSize);
    Bytes bytes = Whole(codec->GetJob());
    if (version == 9) {
      EXPECT_EQ("FF FF FF FF", Hex(Bytes(bytes.begin() + kOldRetAt, bytes.begin() + kOldRetAt + 4)));
    }
    else EXPECT_EQ("FF FF", Hex(Bytes(bytes.begin() + kNewRetAt, bytes.begin() + kNewRetAt + 2)));
    ZrCommJob* received = Received(bytes);
    int jobClass = -1;
    EXPECT_EQ(0, received->ReadHeader(jobClass, &TypeMgr(), kHeaderSize));
    EXPECT_EQ(-1, received->ret);
    EXPECT_EQ(0x3081, received->sc);
    EXPECT_EQ(0x11223344u, received->objRid);
    EXPECT_EQ(7, received->dbId);
    EXPECT_EQ(version == 9 ? 0u : 0xA1B2C3D4u, received->transId);
    EXPECT_EQ(version == 9 ? 0 : 0x0102, received->pipeId);
    EXPECT_EQ(kHeaderSize, received->cursor);
    delete received;
    delete codec;
  }
}

// Setting checkSum to 1 before WriteHeader asks for a checksum over the body. "123456789" gives
// the CRC-32 0xCBF43926, stored least significant byte first as 26 39 F4 CB. After reading,
// checkSum is 1 again and no longer the sum, whether the comparison succeeded or not.
TEST(CommJobHeader, BodyChecksumIsCheckedAndBecomesTheMarkOne) {
  TestPartner partner(zrpeer::kCurrent);
  ZrZarnComJob* codec = RoutedWriter(&partner);
  ZrCommJob* job = codec->GetJob();
  ASSERT_EQ(0, codec->PutData("123456789", 9));
  job->checkSum = 1;
  job->WriteHeader(&TypeMgr(), partner.ServerVersion(), 0, kHeaderSize);
  Bytes bytes = Whole(job);
  ASSERT_EQ(49u, bytes.size());
  EXPECT_EQ("26 39 F4 CB", Hex(Bytes(bytes.begin() + 24, bytes.begin() + 28)));

  int jobClass = -1;
  ZrCommJob* intact = Received(bytes);
  EXPECT_EQ(0, intact->ReadHeader(jobClass, &TypeMgr(), kHeaderSize));
  EXPECT_EQ(1u, intact->checkSum);
  EXPECT_EQ(9u, intact->length);
  delete intact;

  // Body byte 4 is '5' (0x35), which becomes '4' (0x34). Header and total stay valid, so the
  // checksum alone can notice the change.
  bytes[kHeaderSize + 4] ^= 0x01;
  ZrCommJob* flipped = Received(bytes);
  EXPECT_EQ(ZR_COMM_CHECKSUM, flipped->ReadHeader(jobClass, &TypeMgr(), kHeaderSize));
  EXPECT_EQ(1u, flipped->checkSum);
  EXPECT_EQ(0x3081, flipped->sc);  // the fields are still set
  delete flipped;
  delete codec;
}

// WriteHeader replaces the mark 1 in the sending job by the computed sum. The changed first body
// byte would alter that sum, but for this form ReadHeader answers 0 and leaves the transmitted
// value in checkSum, so callers can't take 0 as proof of an intact body.
TEST(CommJobHeader, OldFormStoresTheChecksumWithoutCheckingIt) {
  TestPartner partner(5);
  ZrZarnComJob* codec = RoutedWriter(&partner);
  ZrCommJob* job = codec->GetJob();
  ASSERT_EQ(0, codec->PutData("123456789", 9));
  job->checkSum = 1;
  job->WriteHeader(&TypeMgr(), 5, 0, kHeaderSize);
  EXPECT_EQ(0xCBF43926u, job->checkSum);
  Bytes bytes = Whole(job);
  bytes[kHeaderSize] ^= 0x40;
  ZrCommJob* received = Received(bytes);
  int jobClass = -1;
  EXPECT_EQ(0, received->ReadHeader(jobClass, &TypeMgr(), kHeaderSize));
  EXPECT_EQ(0xCBF43926u, received->checkSum);
  delete received;
  delete codec;
}

// Here checkSum keeps its initial 0, so no sum is computed although there is a body. A zero field
// thus stands for a body sent without a checksum.
TEST(CommJobHeader, WithoutChecksumTheFieldIsZero) {
  TestPartner partner(zrpeer::kCurrent);
  ZrZarnComJob* codec = RoutedWriter(&partner);
  codec->PutData("123456789", 9);
  codec->GetJob()->WriteHeader(&TypeMgr(), partner.ServerVersion(), 0, kHeaderSize);
  Bytes bytes = Whole(codec->GetJob());
  EXPECT_EQ("00 00 00 00", Hex(Bytes(bytes.begin() + 24, bytes.begin() + 28)));
  delete codec;
}

// The good block is 43 bytes, 40 of header and 3 of body, and the total must equal that exactly:
// 30, 42 and 44 are all refused. The values 77, 5 and -1 are set beforehand so that a header read
// halfway before its refusal would show.
TEST(CommJobHeader, RefusedHeadersLeaveEveryField) {
  TestPartner partner(zrpeer::kCurrent);
  ZrZarnComJob* codec = RoutedWriter(&partner);
  codec->PutData("abc", 3);
  codec->GetJob()->WriteHeader(&TypeMgr(), partner.ServerVersion(), 0, kHeaderSize);
  const Bytes good = Whole(codec->GetJob());
  const struct {
    const char* what;
    uint32_t at;
    uint32_t value;
    int width;
    size_t cut;  // bytes kept, 0 all
  } cases[] = {
      {"magic 0x1234", kNewMagicAt, 0x1234, 2, 0},
      {"total below the header size", kNewTotalAt, 30, 4, 0},
      {"total above the received size", kNewTotalAt, 44, 4, 0},
      {"total below the received size", kNewTotalAt, 42, 4, 0},
      {"header cut", kNewMagicAt, kNewMagic, 2, 20},
      {"one byte", kNewMagicAt, kNewMagic, 2, 1},
  };
  for (const auto& c : cases) {
    Bytes bytes = good;
    Patch(bytes, c.at, c.value, c.width);
    if (c.cut != 0) bytes.resize(c.cut);
    ZrCommJob* received = Received(bytes);
    received->length = 77;
    received->sc = 5;
    int jobClass = -1;
    EXPECT_EQ(ZR_COMM_PROTOCOL, received->ReadHeader(jobClass, &TypeMgr(), kHeaderSize)) << c.what;
    EXPECT_EQ(77u, received->length) << c.what;
    EXPECT_EQ(5, received->sc) << c.what;
    EXPECT_EQ(-1, jobClass) << c.what;
    delete received;
  }
  // A job without any data is refused like a cut header, before a magic could be read from it.
  ZrCommJob empty(0);
  int jobClass = 0;
  EXPECT_EQ(ZR_COMM_PROTOCOL, empty.ReadHeader(jobClass, &TypeMgr(), kHeaderSize));
  delete codec;
}

// This code is the exception to a partner's code landing only in ret: ReadHeader also returns it,
// so the caller sees the same result whether this side or the partner found the damage. The block
// is well formed and has no body, so no local comparison can produce it.
TEST(CommJobHeader, PartnerReportingAChecksumFailure) {
  TestPartner partner(zrpeer::kCurrent);
  ZrZarnComJob* codec = RoutedWriter(&partner);
  codec->GetJob()->WriteHeader(&TypeMgr(), partner.ServerVersion(), ZR_COMM_CHECKSUM, kHeaderSize);
  ZrCommJob* received = Received(Whole(codec->GetJob()));
  int jobClass = -1;
  EXPECT_EQ(ZR_COMM_CHECKSUM, received->ReadHeader(jobClass, &TypeMgr(), kHeaderSize));
  delete received;
  delete codec;
}

// Three kinds have a class of their own: 0xAA00 gives 2, 0xAA60 gives 0 and 0xAA70 gives 3. Any
// other kind tried here, including 0 and 0xFFFF, falls to class 1 and is not refused, and it comes
// back unchanged from GetHeader.
TEST(CommJobHeader, JobClassFromServiceKind) {
  const struct {
    uint16_t kind;
    int jobClass;
  } cases[] = {{0xAA00, 2}, {0xAA60, 0}, {0xAA70, 3}, {0xAA10, 1}, {0xAA20, 1}, {0xAA30, 1},
               {0xAA40, 1}, {0xAA50, 1}, {0x0000, 1}, {0xFFFF, 1}};
  for (const auto& c : cases) {
    TestPartner partner(zrpeer::kCurrent);
    ZrZarnComJob* codec = NewWriter(&partner);
    codec->GetJob()->SetHeader(c.kind, 1, 0x2001);
    codec->GetJob()->WriteHeader(&TypeMgr(), partner.ServerVersion(), 0, kHeaderSize);
    ZrCommJob* received = Received(Whole(codec->GetJob()));
    int jobClass = -1;
    EXPECT_EQ(0, received->ReadHeader(jobClass, &TypeMgr(), kHeaderSize));
    EXPECT_EQ(c.jobClass, jobClass) << std::hex << c.kind;
    uint16_t kind = 0;
    uint32_t objRid = 0;
    received->GetHeader(kind, objRid);
    EXPECT_EQ(c.kind, kind);
    EXPECT_EQ(1u, objRid);
    delete received;
    delete codec;
  }
}

TEST(CommJob, SetHeaderAnswersTheOperationCode) {
  ZrCommJob job(0);
  EXPECT_EQ(0x3081, job.SetHeader(0xAA30, 9, 0x3081));
}

// The size given to the constructor is the size of the data at once, 200 for a sending job, while
// length still counts 0. A receiving job starts at 0 and grows with what is put into it.
TEST(CommJob, FreshJobsAndTheirSizes) {
  ZrCommJob sending(nullptr, ZrCommJob::kSendSize);
  EXPECT_EQ(200, sending.GetData()->GetSize());
  EXPECT_EQ(ZrCS_NONE, sending.jobState);
  EXPECT_EQ(0u, sending.length);
  EXPECT_EQ(0u, sending.checkSum);
  ZrCommJob receiving(0);
  EXPECT_EQ(0, receiving.GetData()->GetSize());
  EXPECT_STREQ("ZrCS_NONE", ZrCommJob::StateName(ZrCS_NONE));
  EXPECT_STREQ("ZrCS_STARTREADING", ZrCommJob::StateName(ZrCS_STARTREADING));
  EXPECT_STREQ("ZrCS_READ", ZrCommJob::StateName(ZrCS_READ));
  EXPECT_STREQ("ZrCS_WRITE", ZrCommJob::StateName(ZrCS_WRITE));
  EXPECT_STREQ("ZrCS_ERROR", ZrCommJob::StateName(ZrCS_ERROR));
  EXPECT_STREQ("ZrCS_TIMEDOUT", ZrCommJob::StateName(ZrCS_TIMEDOUT));
}

// Operation and service kind print in decimal, 0x3081 as 12417 and 0xAA30 as 43568, and the
// transaction id as eight hex digits. The object number 0xFFFFFFFF must print unsigned, not as -1.
// MF shows the data size of 200, not the length 12.
TEST(CommJob, DumpLine) {
  ZrCommJob job(nullptr, ZrCommJob::kSendSize);
  job.jobId = 3;
  job.secondId = 7;
  job.transId = 0x1F;
  job.ret = -2;
  job.length = 12;
  job.dbId = -1;
  job.SetHeader(0xAA30, 0xFFFFFFFF, 0x3081);
  char text[ZrCommJob::kDumpSize];
  EXPECT_EQ(0, job.Dump(text));
  EXPECT_STREQ("ID=3/7 MF=200 ret=-2 length=12 dbid=-1 sc=12417 objrid=4294967295 clrid=43568 transID=0x0000001f",
               text);
}

namespace {

// Counted in the destructors and set back to 0 before each half of the test, so a missing deletion
// shows as 0 and a double one as 2.
int jobsDeleted = 0;
int codecsDeleted = 0;

class CountedJob : public ZrCommJob {
 public:
  CountedJob() : ZrCommJob(0) {}
  ~CountedJob() override { ++jobsDeleted; }
};

class CountedCodec : public ZrZarnComJob {
 public:
  CountedCodec(ZrCommJob* job, ZrCommPartner* partner) : ZrZarnComJob(job, &TypeMgr(), partner) {}
  ~CountedCodec() override { ++codecsDeleted; }
};

}  // namespace

// The codec's constructor alone ties the pair, as GetCodec shows. Whichever side is deleted first
// must cut the tie before it deletes the other, or the two destructors would call each other
// again.
TEST(CommJob, DeletingEitherDeletesBothOnce) {
  TestPartner partner(zrpeer::kCurrent);
  jobsDeleted = codecsDeleted = 0;
  auto* job = new CountedJob();
  auto* codec = new CountedCodec(job, &partner);
  EXPECT_EQ(codec, job->GetCodec());
  delete job;
  EXPECT_EQ(1, jobsDeleted);
  EXPECT_EQ(1, codecsDeleted);

  jobsDeleted = codecsDeleted = 0;
  job = new CountedJob();
  codec = new CountedCodec(job, &partner);
  delete codec;
  EXPECT_EQ(1, jobsDeleted);
  EXPECT_EQ(1, codecsDeleted);
}

TEST(CommJob, CodecTakesTheRoutingFieldsFromARegisteredObject) {
  TestPartner partner(zrpeer::kCurrent);
  std::unique_ptr<ZrZarnComJob> codec(NewWriter(&partner));
  ZrComReg admin(nullptr, ZrSK_ADMIN);
  EXPECT_EQ(0x3081, codec->SetHeader(admin, 0x3081));
  uint16_t kind = 0;
  uint32_t objRid = 7;
  codec->GetJob()->GetHeader(kind, objRid);
  EXPECT_EQ(ZrSK_ADMIN, kind);
  EXPECT_EQ(0u, objRid);  // not registered: number 0
  EXPECT_EQ(0x3081, codec->GetJob()->sc);
}
