// Tests of the administration request and reply bodies: the golden bytes of
// the Store reply and the Get request by peer version, the error-details
// block on both sides, the Get request with a further watch that the
// server reads in step with the client, the AdminSync kinds and its reply
// rule, the log lists of SetVersions and GetRevision with their implied
// previous entries, the file-info selector, and the round trips of the
// Login, AdminDeinit and LoadInternalRecord bodies.
#include <gtest/gtest.h>

#include <memory>

#include "codectest.h"
#include "zradminrequests.h"
#include "zrcommerrcodes.h"
#include "zrerrdetail.h"
#include "zrfileinfo.h"
#include "zrmemfile.h"
#include "zrremoteadmin.h"
#include "zrtypemgr.h"
#include "zrupdatelog.h"

using namespace codectest;

namespace {

// Its image is 14 bytes, the figure behind the literal sizes in the tests below, such as 14 + 1
// for a forget entry. Its ids are not zero, so a reference left at its default does not compare
// equal to it.
const ZrRef kRef(ZrObjId(1, 0x1234, 2), 3, ZrClassId());

// The stored image of one value.
template <typename T>
Bytes Image(const T& value, char type) {
  // The image is written for version 0x956 whatever version the test is about. So only values
  // whose stored form is the same across the versions compared may be built here, as kRef is for
  // 0x8FF and 0x950.
  TestPartner partner(0x956);
  std::unique_ptr<ZrZarnComJob> writer(NewWriter(&partner));
  // Nothing here checks that the type code suits T. Each caller has to pair the two itself, as
  // kRef with kZrTypeRef.
  writer->PutData(&value, type, 1);
  return Body(writer.get());
}

// Keeps the order of the parts, so an expected body is spelled out field by field in the order it
// is written.
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// With 1 the thread gets a list if it has none, which is why the callers may use the result at
// once. With 0 no list is made and the answer can be null, as the test of the details block
// checks.
ZrErrorDetails* ThreadDetails() { return ZrErrorDetails::GetTLSErrorDetails(nullptr, 1); }

}  // namespace

// Each version is written, compared and read back. A client of 0x8FF gets the 14 bytes of the
// reference and nothing else; one of 0x950 gets the time and the log number after it, low byte
// first, so 0x0A0B0C0D goes out as 0D 0C 0B 0A.
TEST(AdminRequests, StoreReplyByClientVersion) {
  ZrLastChange stamp;
  stamp.time = ZrDateTime(ZrDate(), ZrTime());
  stamp.logNumber = 0x0A0B0C0D;
  // The list of details belongs to the thread and outlives a test, so it is emptied before exact
  // bytes are compared.
  ThreadDetails()->Clear();
  const Bytes ref = Image(kRef, kZrTypeRef);
  ASSERT_EQ(ref.size(), 14u);
  for (uint16_t v : {0x8FF, 0x950}) {
    TestPartner partner(v);
    std::unique_ptr<ZrZarnComJob> writer(NewWriter(&partner));
    ASSERT_EQ(ZrPutStoreReply(writer.get(), v, kRef, stamp), 0);
    const Bytes body = Body(writer.get());
    if (v == 0x8FF) {
      EXPECT_EQ(Hex(body), Hex(ref));
    } else {
      EXPECT_EQ(Hex(body), Hex(Join({ref, Image(stamp.time, kZrTypeDateTime), FromHex("0D 0C 0B 0A 00 00 00 00")})));
    }
    std::unique_ptr<ZrZarnComJob> reader(Reread(writer.get(), &partner));
    ZrRef read;
    ZrLastChange readStamp;
    EXPECT_EQ(ZrGetStoreReply(reader.get(), v, read, readStamp), 0);
    EXPECT_TRUE(read == kRef);
    // The log number is not sent to a client of 0x8FF and must then read as 0, not as some value
    // taken from elsewhere in the body.
    EXPECT_EQ(readStamp.logNumber, v == 0x8FF ? 0u : 0x0A0B0C0Du);
    // The job's length is what remains unread. A 0 shows that the reader took exactly what the
    // writer put; a difference would leave whatever follows in a message out of step.
    EXPECT_EQ(reader->GetJob()->length, 0u);
  }
}

// One thread plays both sides in turn. As the server it fills its list and writes it, which also
// removes the list; as the client it then starts a new list and reads the block into that.
TEST(AdminRequests, ErrorDetailsBlockAppendsInOrderOrClears) {
  TestPartner partner(0x956);
  // The server's thread has two details; its list goes after writing.
  ZrErrorDetails* server = ThreadDetails();
  server->Clear();
  // The details are made with new and handed to the list; the test does not delete them and uses
  // only the list afterwards.
  auto* first = new ZrErrorDetail(-2001, kRef);
  first->name = "Person::AllSet";
  first->text = "StoreObjRef";
  server->AddErrorDetail(first);
  server->AddErrorDetail(new ZrErrorDetail(-2002, ZrRef()));
  std::unique_ptr<ZrZarnComJob> writer(NewWriter(&partner));
  ASSERT_EQ(ZrPutErrorDetailsBlock(writer.get()), 0);
  EXPECT_EQ(ZrErrorDetails::GetTLSErrorDetails(nullptr, 0), nullptr);
  const Bytes body = Body(writer.get());
  // Guards the slice below, since taking four bytes from a shorter body would run past its end.
  ASSERT_GE(body.size(), 4u);
  EXPECT_EQ(Hex(Bytes(body.begin(), body.begin() + 4)), "02 00 00 00");
  // The client's thread keeps what it had and gets both after it.
  ZrErrorDetails* client = ThreadDetails();
  // This entry is there before the block is read, so the two details of the block must land at 1
  // and 2. Reading that replaced the list or put them in front would fail the checks below.
  client->AddErrorDetail(new ZrErrorDetail(ZrString("earlier"), ZrString("")));
  std::unique_ptr<ZrZarnComJob> reader(Reread(writer.get(), &partner));
  ASSERT_EQ(ZrGetErrorDetailsBlock(reader.get()), 0);
  ASSERT_EQ(client->GetCount(), 3u);
  EXPECT_STREQ(client->Get(0)->name.StrGet(), "earlier");
  EXPECT_EQ(client->Get(1)->code, -2001);
  EXPECT_TRUE(client->Get(1)->ref == kRef);
  EXPECT_STREQ(client->Get(1)->name.StrGet(), "Person::AllSet");
  EXPECT_STREQ(client->Get(1)->text.StrGet(), "StoreObjRef");
  EXPECT_EQ(client->Get(2)->code, -2002);
  // A count of 0 clears them.
  std::unique_ptr<ZrZarnComJob> empty(NewReader(FromHex("00 00 00 00"), &partner));
  ASSERT_EQ(ZrGetErrorDetailsBlock(empty.get()), 0);
  EXPECT_EQ(client->GetCount(), 0u);
  // A count that the body cannot hold is refused before anything is made.
  std::unique_ptr<ZrZarnComJob> lying(NewReader(FromHex("FF FF 00 00"), &partner));
  // The count is 0x0000FFFF, 65535 details, with no byte after it. The list must still be empty
  // afterwards, so a refused block leaves no partly read details behind.
  EXPECT_EQ(ZrGetErrorDetailsBlock(lying.get()), -2504);
  EXPECT_EQ(client->GetCount(), 0u);
}

// The same request shrinks with the version: 4 + 14 + 2 + 2 = 22 bytes toward 0x950, 18 toward
// 0x900 without the flags, and 15 toward 9, where one empty lock/watch pair of a single byte
// follows the reference.
TEST(AdminRequests, GetRequestWithoutFurtherReferences) {
  TestPartner partner(0x950);
  std::unique_ptr<ZrZarnComJob> writer(NewWriter(&partner));
  ZrGetRequest request;
  request.flags = 1;
  request.ref = kRef;
  ASSERT_EQ(ZrPutGetRequest(writer.get(), 0x950, request), 0);
  // Dword, reference, two empty lock/watch pairs, the short 0.
  EXPECT_EQ(Hex(Body(writer.get())), Hex(Join({FromHex("01 00 00 00"), Image(kRef, kZrTypeRef), FromHex("00 00 00 00")})));
  // Toward 0x900 without the flags, toward 9 without the further part.
  std::unique_ptr<ZrZarnComJob> older(NewWriter(&partner));
  // The writer's partner is still 0x950 here. The smaller size shows that the version passed as an
  // argument chooses the layout, so a caller must pass the version it really means.
  ASSERT_EQ(ZrPutGetRequest(older.get(), 0x900, request), 0);
  EXPECT_EQ(Body(older.get()).size(), 14u + 2 + 2);
  std::unique_ptr<ZrZarnComJob> oldest(NewWriter(&partner));
  ASSERT_EQ(ZrPutGetRequest(oldest.get(), 9, request), 0);
  EXPECT_EQ(Body(oldest.get()).size(), 14u + 1);
}

// A lock-and-watch pair as the codec writes it.
Bytes Pair(const ZrLockSpec* lock, const ZrWatchSpec* watch) {
  TestPartner partner(0x956);
  std::unique_ptr<ZrZarnComJob> writer(NewWriter(&partner));
  writer->PutData(lock, watch);
  return Body(writer.get());
}

// The Get request's bytes by peer version and by what it asks beyond the
// object: a plain load's empty pairs and further count are zero bytes, and
// a lock, a further lock or further references each bring their own.
TEST(AdminRequests, GetRequestBytesByVersionAndWhatItAsks) {
  const ZrLockSpec lock(0x4, FLAT);
  const ZrLockSpec furtherLock(0x2, DEEP);
  const ZrRef other(ZrObjId(1, 77, 0), 3, ZrClassId());
  const Bytes flags = FromHex("01 00 00 00");
  const Bytes ref = Image(kRef, kZrTypeRef);
  const Bytes none = FromHex("00");
  const Bytes noCount = FromHex("00 00");
  struct Case {
    uint16_t v;
    const ZrLockSpec* lock;
    const ZrLockSpec* furtherLock;
    size_t further;
    Bytes expected;
  };
  const Case cases[] = {
      {0x950, nullptr, nullptr, 0, Join({flags, ref, none, none, noCount})},
      {0x900, nullptr, nullptr, 0, Join({ref, none, none, noCount})},
      {9, nullptr, nullptr, 0, Join({ref, none})},
      {9, nullptr, &furtherLock, 0, Join({ref, none})},
      {0x950, &lock, nullptr, 0, Join({flags, ref, Pair(&lock, nullptr), none, noCount})},
      {0x950, nullptr, &furtherLock, 0, Join({flags, ref, none, Pair(&furtherLock, nullptr), noCount})},
      {0x950, nullptr, nullptr, 1, Join({flags, ref, none, none, FromHex("01 00"), Image(other, kZrTypeRef)})},
  };
  for (const Case& c : cases) {
    TestPartner partner(c.v);
    std::unique_ptr<ZrZarnComJob> writer(NewWriter(&partner));
    ZrGetRequest request;
    request.flags = 1;
    request.ref = kRef;
    request.lock = c.lock;
    request.furtherLock = c.furtherLock;
    request.further.assign(c.further, other);
    ASSERT_EQ(ZrPutGetRequest(writer.get(), c.v, request), 0) << c.v;
    EXPECT_EQ(Hex(Body(writer.get())), Hex(c.expected)) << std::hex << c.v << " lock " << (c.lock != nullptr)
                                                        << " further lock " << (c.furtherLock != nullptr)
                                                        << " further " << c.further;
  }
}

// The server reads a Get request by the peer's version from its bytes:
// empty pairs and a zero count give no specifications and no further
// objects, whatever follows them; a lock, a count or a short tail is read
// (or refused) value by value; a peer before the further part sends one
// pair only, and the bytes after it stay unread.
TEST(AdminRequests, GetRequestReadByVersionFromItsBytes) {
  const ZrLockSpec lock(0x4, FLAT);
  const ZrRef other(ZrObjId(1, 77, 0), 3, ZrClassId());
  const Bytes flags = FromHex("01 00 00 00");
  const Bytes ref = Image(kRef, kZrTypeRef);
  struct Case {
    const char* what;
    uint16_t v;
    Bytes body;
    int result;
    bool lock;
    size_t further;
    uint32_t left;  // body bytes not read
  };
  const Case cases[] = {
      {"plain", 0x950, Join({flags, ref, FromHex("00 00 00 00")}), 0, false, 0, 0},
      {"plain, more behind", 0x950, Join({flags, ref, FromHex("00 00 00 00 7F")}), 0, false, 0, 1},
      {"plain without flags", 0x900, Join({ref, FromHex("00 00 00 00")}), 0, false, 0, 0},
      {"one pair only", 9, Join({ref, FromHex("00 00 00 00")}), 0, false, 0, 3},
      {"count cut short", 0x950, Join({flags, ref, FromHex("00 00 00")}), ZR_COMM_DATA_LOST, false, 0, 1},
      {"second pair missing", 0x950, Join({flags, ref, FromHex("00")}), ZR_COMM_PROTOCOL, false, 0, 0},
      {"negative count", 0x950, Join({flags, ref, FromHex("00 00 FF FF")}), 0, false, 0, 0},
      {"one further", 0x950, Join({flags, ref, FromHex("00 00 01 00"), Image(other, kZrTypeRef)}), 0, false, 1, 0},
      {"a lock", 0x950, Join({flags, ref, Pair(&lock, nullptr), FromHex("00 00 00")}), 0, true, 0, 0},
      {"the tail's last byte set", 0x950, Join({flags, ref, FromHex("00 00 00 01")}), ZR_COMM_DATA_LOST, false, 0, 0},
      {"flags and reference only", 0x950, Join({flags, ref}), ZR_COMM_PROTOCOL, false, 0, 0},
  };
  for (const Case& c : cases) {
    TestPartner partner(c.v);
    std::unique_ptr<ZrZarnComJob> reader(NewReader(c.body, &partner));
    ZrGetRequestRead read;
    EXPECT_EQ(ZrGetGetRequest(reader.get(), c.v, read), c.result) << c.what;
    EXPECT_EQ(reader->GetJob()->length, c.left) << c.what;
    EXPECT_EQ(reader->GetJob()->cursor, zrjobheader::kHeaderSize + c.body.size() - c.left) << c.what;
    EXPECT_EQ(reader->GetJob()->GetData()->GetPosition(), reader->GetJob()->cursor) << c.what;
    EXPECT_TRUE(read.ref == kRef) << c.what;
    EXPECT_EQ(read.flags, c.v >= 0x950 ? 1u : 0u) << c.what;
    if (c.result != 0) continue;
    EXPECT_EQ(read.lock != nullptr, c.lock) << c.what;
    if (c.lock && read.lock != nullptr) {
      EXPECT_EQ(read.lock->GetMode(), 0x4) << c.what;
    }
    EXPECT_EQ(read.watch, nullptr) << c.what;
    EXPECT_EQ(read.furtherLock, nullptr) << c.what;
    EXPECT_EQ(read.furtherWatch, nullptr) << c.what;
    ASSERT_EQ(read.further.size(), c.further) << c.what;
    for (const ZrRef& further : read.further) EXPECT_TRUE(further == other) << c.what;
  }
}

TEST(AdminRequests, GetWithAFurtherWatchIsReadInStep) {
  const ZrRef other(ZrObjId(1, 77, 0), 3, ZrClassId());
  // The count 0 matters as much as the others: the watch argument travels with the further watch
  // even when no further reference follows. A reader that tied the argument to the references
  // would leave bytes unread and miss 0xCAFE.
  for (size_t count : {0, 1, 2}) {
    TestPartner partner(0x950);
    std::unique_ptr<ZrZarnComJob> writer(NewWriter(&partner));
    ZrLockSpec lock(0x4, FLAT);
    ZrWatchSpec watch(2, FLAT);
    ZrGetRequest request;
    request.ref = kRef;
    // The request holds only pointers to the lock and the watch, so both objects must live until
    // the request has been written.
    request.lock = &lock;
    request.furtherWatch = &watch;
    request.watchArgument = 0xCAFE;
    request.further.assign(count, other);
    ASSERT_EQ(ZrPutGetRequest(writer.get(), 0x950, request), 0);
    std::unique_ptr<ZrZarnComJob> reader(Reread(writer.get(), &partner));
    ZrGetRequestRead read;
    ASSERT_EQ(ZrGetGetRequest(reader.get(), 0x950, read), 0) << count;
    EXPECT_EQ(reader->GetJob()->length, 0u) << count;
    EXPECT_TRUE(read.ref == kRef);
    ASSERT_NE(read.lock, nullptr);
    EXPECT_EQ(read.lock->GetMode(), 0x4);
    // Only the lock of the first pair and the watch of the second were given. A reader that mixed
    // up the four places would fail either on one of these nulls or on a missing object.
    EXPECT_EQ(read.watch, nullptr);
    EXPECT_EQ(read.furtherLock, nullptr);
    ASSERT_NE(read.furtherWatch, nullptr);
    EXPECT_EQ(read.furtherWatch->watchMode, 2);
    EXPECT_EQ(read.watchArgument, 0xCAFEu) << count;
    ASSERT_EQ(read.further.size(), count);
    for (const ZrRef& ref : read.further) EXPECT_TRUE(ref == other);
  }
  // The reply's head: the reference, the further references and results.
  TestPartner partner(0x950);
  std::unique_ptr<ZrZarnComJob> writer(NewWriter(&partner));
  ASSERT_EQ(ZrPutGetReplyHead(writer.get(), 0x950, kRef, {other}, {-2027}), 0);
  std::unique_ptr<ZrZarnComJob> reader(Reread(writer.get(), &partner));
  ZrRef ref;
  std::vector<ZrRef> further;
  std::vector<int32_t> results;
  // The reader is told the result of the call, here 0, because for older servers that result
  // decides whether a reference is in the body at all.
  ASSERT_EQ(ZrGetGetReplyHead(reader.get(), 0x950, 0, 1, ref, further, results), 0);
  EXPECT_TRUE(ref == kRef);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(further[0] == other);
  EXPECT_EQ(results[0], -2027);
  // From a server before 0x503 the reference comes only for -2027.
  std::unique_ptr<ZrZarnComJob> old(NewReader(Image(kRef, kZrTypeRef), &partner));
  // The variable still holds kRef from the head read above. Without this reset the next check
  // could not tell a reference that was read from one that was left over.
  ref = ZrRef();
  ASSERT_EQ(ZrGetGetReplyHead(old.get(), 0x502, 0, 1, ref, further, results), 0);
  EXPECT_FALSE(ref == kRef);
  // Reads from the same job as the call before. That works because the call with the result 0 took
  // nothing off the body, so the reference is still there for this one.
  ASSERT_EQ(ZrGetGetReplyHead(old.get(), 0x502, -2027, 1, ref, further, results), 0);
  EXPECT_TRUE(ref == kRef);
}

TEST(AdminRequests, SyncKindsAndTheReplyRule) {
  // One entry for each kind: the entry at index i has the kind i + 1, so index 0 is the forget, 1
  // and 2 are the lock kinds, and 3 and 4 the watch kinds.
  std::vector<ZrSyncEntry> entries(5);
  for (int i = 0; i < 5; ++i) {
    entries[i].ref = kRef;
    entries[i].kind = static_cast<char>(i + 1);
    entries[i].depth = 1;
    entries[i].mode = static_cast<uint16_t>(0x10 + i);
    entries[i].lockFlag = 1;
    // Chosen so that the short form loses nothing. Below 0x60C only the number 99 travels and the
    // reader rebuilds the reference with database 0xffff and no class, so one comparison holds for
    // both versions.
    entries[i].watchRef = ZrRef(ZrObjId(0, 99, 0), 0xffff, ZrClassId());
  }
  for (uint16_t v : {0x60B, 0x60C}) {
    TestPartner partner(v);
    std::unique_ptr<ZrZarnComJob> writer(NewWriter(&partner));
    ASSERT_EQ(ZrPutSyncRequest(writer.get(), v, entries), 0);
    // Count, then: forget 15; lock and unlock 15 + 4; watch and unwatch 15
    // + 3 + the reference (14) or its dword.
    const size_t watchRef = v >= 0x60C ? 14 : 4;
    EXPECT_EQ(Body(writer.get()).size(), 4 + 15 + 2 * 19 + 2 * (18 + watchRef)) << v;
    std::unique_ptr<ZrZarnComJob> reader(Reread(writer.get(), &partner));
    std::vector<ZrSyncEntry> read;
    ASSERT_EQ(ZrGetSyncRequest(reader.get(), v, read), 0);
    ASSERT_EQ(read.size(), 5u);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(read[i].kind, i + 1);
      // A forget carries no mode: the 0x10 set in the first entry is not sent and reads as 0. The
      // others come back as 0x11 to 0x14.
      EXPECT_EQ(read[i].mode, i == 0 ? 0 : 0x10 + i);
    }
    EXPECT_EQ(read[1].lockFlag, 1);
    EXPECT_TRUE(read[3].watchRef == entries[3].watchRef);
    EXPECT_EQ(read[3].watchRef.id.low, 99u);
  }
  // Kinds outside 1 to 5 on both sides.
  TestPartner partner(0x956);
  std::vector<ZrSyncEntry> bad(1);
  bad[0].kind = 6;
  std::unique_ptr<ZrZarnComJob> writer(NewWriter(&partner));
  EXPECT_EQ(ZrPutSyncRequest(writer.get(), 0x956, bad), -2515);
  // The kinds are checked before the count is written, so a refused request leaves the body empty
  // rather than holding a count without its entries.
  EXPECT_TRUE(Body(writer.get()).empty());
  // One entry whose kind byte, which follows the reference, is 0. This is the lower edge on the
  // reading side, as 6 is the upper edge on the writing side.
  std::unique_ptr<ZrZarnComJob> reader(NewReader(Join({FromHex("01 00 00 00"), Image(kRef, kZrTypeRef), FromHex("00")}), &partner));
  std::vector<ZrSyncEntry> read;
  EXPECT_EQ(ZrGetSyncRequest(reader.get(), 0x956, read), -2515);
  // Only forgets: answered for version 7, or above with the word 1.
  std::vector<ZrSyncEntry> forgets(2);
  // For 7 the word is not needed, for 6 even a 1 does not help, and from 8 on the word decides.
  // Client and server must agree on this rule, or one would wait for a reply that the other does
  // not send.
  struct Case {
    uint16_t version;
    uint16_t word;
    bool answered;
  } cases[] = {{7, 0, true}, {6, 1, false}, {8, 1, true}, {0x956, 0, false}, {0x956, 1, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(ZrSyncAnswered(forgets, c.version, c.word), c.answered) << c.version << " " << c.word;
    // The same rule without a list of entries must give the same answer for each case.
    EXPECT_EQ(ZrForgetAnswered(c.version, c.word), c.answered);
  }
  // This list also holds kinds 2 to 5, so it is answered even with the word 0, for the same
  // version at which a list of forgets is not.
  EXPECT_TRUE(ZrSyncAnswered(entries, 0x956, 0));
}

// An older server works out each previous entry as the revision less 1, so a list may go to it
// only if every entry fits that. The test sends a list that does not fit to both versions, then
// mends it and sends it to the older one again.
TEST(AdminRequests, SetVersionsLogListsByServerVersion) {
  ZrRevisionLogs revisions;
  revisions.format = 1;
  revisions.count = 5;
  ZrRevisionLog entry;
  entry.revision = 0xffff;  // stands for the third version word
  // Fits the implied rule once the revision is replaced by the third version word: 7 - 1 = 6. Only
  // the second entry, with 7 where 9 - 1 = 8 is implied, stands in the way.
  entry.previous = 6;
  revisions.entries.push_back(entry);
  entry.revision = 9;
  entry.previous = 7;  // not 9 - 1
  revisions.entries.push_back(entry);
  ZrSetVersionsRequest request;
  request.versions[0] = 1;
  request.versions[1] = 2;
  request.versions[2] = 7;
  // The request points to the list and does not copy it. The change made to the second entry
  // further down therefore shows in the next write without setting this again.
  request.revisions = &revisions;
  // Toward 0x902 the previous entries are implied: -2509, nothing written.
  TestPartner old(0x902);
  std::unique_ptr<ZrZarnComJob> refused(NewWriter(&old));
  EXPECT_EQ(ZrPutSetVersionsRequest(refused.get(), 0x902, request), -2509);
  // The entry at fault is the second one, yet not even the version words are in the body, so the
  // whole list is checked before anything is written.
  EXPECT_TRUE(Body(refused.get()).empty());
  // Toward 0x903 they travel; the first revision becomes 7.
  TestPartner partner(0x903);
  std::unique_ptr<ZrZarnComJob> writer(NewWriter(&partner));
  ASSERT_EQ(ZrPutSetVersionsRequest(writer.get(), 0x903, request), 0);
  const Bytes body = Body(writer.get());
  // Three words, the flags 0x5, the header 1, 2, 5.
  EXPECT_EQ(Hex(Bytes(body.begin(), body.begin() + 19)),
            "01 00 02 00 07 00 05 01 00 00 00 02 00 00 00 05 00 00 00");
  std::unique_ptr<ZrZarnComJob> reader(Reread(writer.get(), &partner));
  ZrSetVersionsRead read;
  // The body was written for 0x903 but is read with 0x956. The body itself says whether previous
  // entries follow, so the reader need not know the version it was written for.
  ASSERT_EQ(ZrGetSetVersionsRequest(reader.get(), 0x956, read), 0);
  EXPECT_TRUE(read.hasRevisions);
  EXPECT_FALSE(read.hasUpdates);
  ASSERT_EQ(read.revisions.entries.size(), 2u);
  EXPECT_EQ(read.revisions.entries[0].revision, 7);
  EXPECT_EQ(read.revisions.entries[1].previous, 7);
  // With implied previous entries toward 0x902: the flag goes as 0.
  revisions.entries[1].previous = 8;
  std::unique_ptr<ZrZarnComJob> implied(NewWriter(&old));
  ASSERT_EQ(ZrPutSetVersionsRequest(implied.get(), 0x902, request), 0);
  std::unique_ptr<ZrZarnComJob> impliedReader(Reread(implied.get(), &old));
  ASSERT_EQ(ZrGetSetVersionsRequest(impliedReader.get(), 0x956, read), 0);
  EXPECT_EQ(read.flags, 0x1);
  // The list was given the format 1 but arrives with 0, which tells the reader to work out the
  // previous entries itself: 7 - 1 = 6 and 9 - 1 = 8.
  EXPECT_EQ(read.revisions.format, 0u);
  EXPECT_EQ(read.revisions.entries[0].previous, 6);
  EXPECT_EQ(read.revisions.entries[1].previous, 8);
}

// Unlike the SetVersions request, which writes nothing on a mismatch, this writer reports -2509
// and still writes all the entries. A caller must not take that result to mean an empty body.
TEST(AdminRequests, GetRevisionWritesFromTheLastAndGoesOnAfterAMismatch) {
  ZrUpdateLogs updates;
  for (uint16_t first : {3, 4, 5}) {
    ZrUpdateLogEntry entry;
    entry.revision = static_cast<int16_t>(first);
    // The middle entry has 0 where 4 - 1 = 3 would be implied. With entries on both sides of it,
    // the test sees whether writing goes on past the mismatch.
    entry.previousRevision = static_cast<int16_t>(first == 4 ? 0 : first - 1);
    entry.serviceName = first == 3 ? "three" : "other";
    updates.entries.push_back(entry);
  }
  TestPartner partner(0x902);
  std::unique_ptr<ZrZarnComJob> writer(NewWriter(&partner));
  EXPECT_EQ(ZrPutUpdateLogs(writer.get(), 0x902, updates, true), -2509);
  std::unique_ptr<ZrZarnComJob> reader(Reread(writer.get(), &partner));
  ZrUpdateLogs read;
  ASSERT_EQ(ZrGetUpdateLogs(reader.get(), read), 0);
  ASSERT_EQ(read.entries.size(), 3u);
  // The entries went in as 3, 4, 5 and come out as 5, 4, 3, so the reader keeps the order of the
  // body and does not turn it round again.
  EXPECT_EQ(read.entries[0].revision, 5);
  EXPECT_EQ(read.entries[2].revision, 3);
  EXPECT_STREQ(read.entries[2].serviceName.StrGet(), "three");
  // A count that the body cannot hold.
  std::unique_ptr<ZrZarnComJob> lying(NewReader(FromHex("00 00 00 00 FF FF FF 0F 00 00 00 00"), &partner));
  // The second dword announces 0x0FFFFFFF entries and only four bytes follow it. The count has to
  // be held against what is left before room for the entries is made.
  EXPECT_EQ(ZrGetUpdateLogs(lying.get(), read), -2504);
}

TEST(AdminRequests, FileInfoSelectors) {
  const ZrFileInfoAsk none;
  ZrFileInfoAsk plain, extended, rootBlock;
  plain.given = extended.given = rootBlock.given = true;
  extended.kind = ZrFileInfoExtendedKind;
  rootBlock.kind = ZrFileInfoRootBlockKind;
  plain.revision = extended.revision = rootBlock.revision = 3;
  // The low four bits describe the first request and the next four the second, each 1 for plain, 3
  // for extended and 5 for the root block; the top byte is the revision. So a root block with an
  // extended one at revision 3 gives 0x03000000 + 0x30 + 0x5 = 0x03000035.
  struct Case {
    ZrFileInfoAsk first, second;
    int result;
    uint32_t selector;
  } cases[] = {
      {none, none, 0, 0},
      {plain, none, 1, 0x03000001},
      {extended, none, 1, 0x03000003},
      {rootBlock, none, 1, 0x03000005},
      {none, extended, 1, 0x03000030},
      {plain, plain, 1, 0x03000011},
      {rootBlock, extended, 1, 0x03000035},
  };
  for (const Case& c : cases) {
    // Starts at a value that no case expects, so the case with nothing asked shows that the
    // selector is set to 0 and not merely left alone.
    uint32_t selector = 99;
    EXPECT_EQ(ZrFileInfoSelector(c.first, c.second, selector), c.result);
    EXPECT_EQ(selector, c.selector) << std::hex << c.selector;
  }
  ZrFileInfoAsk later = plain;
  later.revision = 4;
  uint32_t selector = 0;
  // The selector has a single revision byte for both requests, so 3 and 4 cannot go out together
  // and the pair is refused.
  EXPECT_EQ(ZrFileInfoSelector(plain, later, selector), -2002);
  // The server: a revision of 5 from a client of 0x805 is refused.
  ZrFileInfoAsk first, second;
  EXPECT_EQ(ZrDecodeFileInfoSelector(0x05000003, 0x805, first, second), -2509);
  EXPECT_EQ(ZrDecodeFileInfoSelector(0x05000003, 0x804, first, second), 0);
  // The value splits into revision 4, 5 for the first request and 3 for the second. Both objects
  // were used by the calls before, so decoding must overwrite what an earlier selector left in
  // them.
  EXPECT_EQ(ZrDecodeFileInfoSelector(0x04000035, 0x805, first, second), 0);
  EXPECT_TRUE(first.given);
  EXPECT_EQ(first.kind, ZrFileInfoRootBlockKind);
  EXPECT_TRUE(second.given);
  EXPECT_EQ(second.kind, ZrFileInfoExtendedKind);
  EXPECT_EQ(second.revision, 4);
}

TEST(AdminRequests, GatesLoginDeinitAndInternalRecords) {
  // There are three outcomes: sent; not sent with -2516, where the caller gets an error; and not
  // sent with 0, where the call counts as done without asking the server, as for 0x301a toward
  // 0x610. Callers therefore have to look at both values.
  struct Gate {
    uint16_t op, v;
    int sent, result;
  } gates[] = {{0x3300, 0x903, 0, -2516}, {0x3300, 0x904, 1, 0}, {0x3301, 0x903, 0, -2516},
               {0x301a, 0x610, 0, 0},     {0x301a, 0x611, 1, 0}, {0x3080, 0, 1, 0}};
  for (const Gate& g : gates) {
    int result = 99;
    EXPECT_EQ(ZrAdminRequestSent(g.op, g.v, result), g.sent) << std::hex << g.op;
    EXPECT_EQ(result, g.result);
  }
  // Login: the user identifier from 0x39, the reply from 0x33.
  for (uint16_t v : {0x38, 0x39}) {
    TestPartner partner(v);
    std::unique_ptr<ZrZarnComJob> writer(NewWriter(&partner));
    ZrLoginRequest login;
    login.user = "anna";
    login.password = "transformed";
    login.userId = 4;
    ASSERT_EQ(ZrPutLoginRequest(writer.get(), v, login), 0);
    // The reply goes into the same body right behind the request. Reading both back in that order
    // fails if the request's reader stops too early or too late.
    ASSERT_EQ(ZrPutLoginReply(writer.get(), v, ZrString("anna"), 4), 0);
    std::unique_ptr<ZrZarnComJob> reader(Reread(writer.get(), &partner));
    ZrLoginRequest read;
    ZrString user;
    uint16_t id = 0;
    ASSERT_EQ(ZrGetLoginRequest(reader.get(), v, read), 0);
    ASSERT_EQ(ZrGetLoginReply(reader.get(), v, user, id), 0);
    // Toward 0x38 the 4 is not sent and the identifier reads as 0.
    EXPECT_EQ(read.userId, v >= 0x39 ? 4 : 0);
    EXPECT_STREQ(user.StrGet(), "anna");
    EXPECT_EQ(reader->GetJob()->length, 0u);
  }
  // AdminDeinit: the dictionary only toward servers below 0x611.
  for (uint16_t v : {0x610, 0x611}) {
    TestPartner partner(v);
    std::unique_ptr<ZrZarnComJob> writer(NewWriter(&partner));
    ZrDeinitRequest deinit;
    deinit.next = ZrObjId(1, 500, 0);
    // Despite its name the field is part of the body for both versions, so leaving it out would
    // shift what follows.
    deinit.unused = 12;
    deinit.dictionaryName = "dict";
    ASSERT_EQ(ZrPutDeinitRequest(writer.get(), v, deinit), 0);
    std::unique_ptr<ZrZarnComJob> reader(Reread(writer.get(), &partner));
    ZrDeinitRequest read;
    ASSERT_EQ(ZrGetDeinitRequest(reader.get(), v, read), 0);
    EXPECT_EQ(read.unused, 12);
    EXPECT_STREQ(read.dictionaryName.StrGet(), v < 0x611 ? "dict" : "");
    EXPECT_EQ(reader->GetJob()->length, 0u);
  }
  // LoadInternalRecord: the memory file only for a code of 0 or more.
  TestPartner partner(0x956);
  MemFile file;
  file.Put(reinterpret_cast<const unsigned char*>("record"), 0, 6);
  std::unique_ptr<ZrZarnComJob> failed(NewWriter(&partner));
  // Writing succeeds although the code it is given is a failure, and the code itself is not put
  // into the body. The reader is handed the code separately, as below, to know whether a file
  // follows.
  ASSERT_EQ(ZrPutInternalRecordReply(failed.get(), -2001, file), 0);
  EXPECT_TRUE(Body(failed.get()).empty());
  std::unique_ptr<ZrZarnComJob> writer(NewWriter(&partner));
  ASSERT_EQ(ZrPutInternalRecordReply(writer.get(), 0, file), 0);
  std::unique_ptr<ZrZarnComJob> reader(Reread(writer.get(), &partner));
  MemFile read;
  ASSERT_EQ(ZrGetInternalRecordReply(reader.get(), 0, read), 0);
  EXPECT_EQ(read.GetSize(), 6);
}

// File information by peer version: the plain part grows at 0x609, 0x610
// and 0x805; the extended kind adds nine dwords; the root block's part
// travels from 0x800. The reader keeps only the fields of its object's
// revision and takes every value off the body.
TEST(AdminRequests, FileInfoByPeerVersionAndRevision) {
  // Revision 4 lets an object keep all the fields checked in the cases; the object of revision 0
  // at the end shows what is dropped. The values differ from one another, so a field read into the
  // wrong place shows up.
  ZrFileInfoRootBlock root(4);
  root.status = 1;
  root.usedClusters = 2;
  root.freeClusters = 3;
  root.totalClusters = 4;
  root.fileSize = 5;
  root.clusterSize = 6;
  root.storeVersion = 7;
  root.headerFormat = 8;
  root.freeStoreKind = 9;
  root.storeFlags = 10;
  root.dataClusterSize = 11;
  root.replication[1] = 12;
  root.name = "db";
  root.dictionaryName = "dict";
  root.properties = 0x40;
  root.convert2DupTree = 13;
  ZrFileInfoExtended extended(4);
  // Assigns only the common base part, so the object remains of the extended kind and keeps its
  // own nine dwords, the last of which is set next.
  static_cast<ZrFileInfo&>(extended) = root;
  extended.extended[8] = 14;
  // Copying into the base type cuts off the root block's part, which leaves an object of the plain
  // kind with the same common fields.
  const ZrFileInfo plain = root;
  // The plain sizes grow by 4, 18 and 8 bytes: 22, 26, 44, 52. The extended kind adds 9 * 4 = 36,
  // giving 58 and 88. A root block toward 0x7FF has 44 bytes, the same as a plain one, because its
  // own part is not sent yet.
  struct Case {
    const ZrFileInfo* info;
    uint16_t v;
    uint32_t size;  // 0: not counted
  } cases[] = {
      {&plain, 0x608, 22},    {&plain, 0x609, 26},    {&plain, 0x610, 44},   {&plain, 0x805, 52},
      {&extended, 0x805, 88}, {&extended, 0x608, 58}, {&root, 0x7FF, 44},    {&root, 0x800, 0},
      {&root, 0x956, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.info->Kind()) + "@" + std::to_string(c.v));
    TestPartner partner(c.v);
    std::unique_ptr<ZrZarnComJob> writer(NewWriter(&partner));
    ASSERT_EQ(ZrPutFileInfo(writer.get(), c.v, *c.info), 0);
    if (c.size != 0) { EXPECT_EQ(Body(writer.get()).size(), c.size); }
    std::unique_ptr<ZrZarnComJob> reader(Reread(writer.get(), &partner));
    // Reading fills an object made beforehand, so one of the same kind and revision as the object
    // sent is made here. The casts further down rely on that choice.
    std::unique_ptr<ZrFileInfo> read(c.info->Kind() == 5   ? new ZrFileInfoRootBlock(4)
                                     : c.info->Kind() == 2 ? new ZrFileInfoExtended(4)
                                                           : new ZrFileInfo(4));
    ASSERT_EQ(ZrGetFileInfo(reader.get(), c.v, *read), 0);
    EXPECT_EQ(reader->GetJob()->length, 0u);
    EXPECT_EQ(read->clusterSize, 6);
    EXPECT_EQ(read->storeVersion, c.v >= 0x609 ? 7u : 0u);
    EXPECT_EQ(read->storeFlags, c.v >= 0x805 ? 10u : 0u);
    if (c.info->Kind() == 2) { EXPECT_EQ(static_cast<ZrFileInfoExtended&>(*read).extended[8], 14u); }
    if (c.info->Kind() == 5) {
      auto& got = static_cast<ZrFileInfoRootBlock&>(*read);
      const bool sent = c.v >= 0x800;
      EXPECT_EQ(got.replication[1], sent ? 12u : 0u);
      EXPECT_STREQ(got.dictionaryName.StrGet(), sent ? "dict" : "");
      EXPECT_EQ(got.IsDictionary(), sent ? 1 : 0);
      // This field joins later than the rest of the root block's part: toward 0x800 the names
      // arrive but this one reads as 0, and only from 0x805 does the 13 come through.
      EXPECT_EQ(got.convert2DupTree, c.v >= 0x805 ? 13 : 0);
    }
    // The codec's own members write and read the same form for the
    // partner's version.
    std::unique_ptr<ZrZarnComJob> own(NewWriter(&partner));
    // The member takes a reference that is not const, hence the cast. One of the objects passed is
    // itself const and all are used by several cases, so writing must not change them.
    ASSERT_EQ(own->PutDataFI(const_cast<ZrFileInfo&>(*c.info)), 0);
    EXPECT_EQ(Body(own.get()), Body(writer.get()));
    std::unique_ptr<ZrZarnComJob> ownReader(Reread(own.get(), &partner));
    std::unique_ptr<ZrFileInfo> back(c.info->Kind() == 5   ? new ZrFileInfoRootBlock(4)
                                     : c.info->Kind() == 2 ? new ZrFileInfoExtended(4)
                                                           : new ZrFileInfo(4));
    ASSERT_EQ(ownReader->GetDataFI(*back), 0);
    EXPECT_EQ(ownReader->GetJob()->length, 0u);
    EXPECT_EQ(back->clusterSize, 6);
    EXPECT_EQ(back->storeFlags, c.v >= 0x805 ? 10u : 0u);
  }
  // An object of revision 0 keeps the first fields only; the rest is read
  // past.
  TestPartner partner(0x956);
  std::unique_ptr<ZrZarnComJob> writer(NewWriter(&partner));
  ASSERT_EQ(ZrPutFileInfo(writer.get(), 0x956, root), 0);
  std::unique_ptr<ZrZarnComJob> reader(Reread(writer.get(), &partner));
  ZrFileInfoRootBlock old(0);
  ASSERT_EQ(ZrGetFileInfo(reader.get(), 0x956, old), 0);
  EXPECT_EQ(reader->GetJob()->length, 0u);
  EXPECT_EQ(old.fileSize, 5u);
  EXPECT_EQ(old.storeVersion, 0u);
  EXPECT_EQ(old.headerFormat, 0u);
  EXPECT_EQ(old.storeFlags, 0u);
  EXPECT_EQ(old.convert2DupTree, 0);
  // The name belongs to the root block's part and is still kept at revision 0, so the revision
  // drops single fields and not that part as a whole.
  EXPECT_STREQ(old.name.StrGet(), "db");
}

// The single-object lock and watch requests: the lock flag byte from 0x33,
// the whole watch reference from 0x605 (before it the dword of its object
// number, read back as that number of database 0xffff).
TEST(AdminRequests, ObjectLockAndWatchBodiesByVersion) {
  // One structure serves both requests: the lock request does not send the watch reference, and
  // the lock flag is checked for locks only.
  ZrObjectLockRequest body;
  body.ref = kRef;
  body.mode = 0x10;
  body.depth = DEEP;
  body.lockFlag = 1;
  // Has a reference number and a class that the dword form cannot carry, so the older form gives
  // back a different reference, which the last check spells out.
  body.watchRef = ZrRef(ZrObjId(0, 77, 0), 3, ZrClassId(100, 1));
  const size_t ref = Image(kRef, kZrTypeRef).size();
  // With a reference of 14 bytes the sizes are 18 and 19 for the lock request, and 22 and 32 for
  // the watch request.
  struct Case {
    bool watch;
    uint16_t v;
    size_t size;
  } cases[] = {{false, 0x32, ref + 2 + 2}, {false, 0x33, ref + 2 + 2 + 1},
               {true, 0x604, ref + 4 + 2 + 2}, {true, 0x605, ref + ref + 2 + 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.watch) + "@" + std::to_string(c.v));
    TestPartner partner(c.v);
    std::unique_ptr<ZrZarnComJob> writer(NewWriter(&partner));
    ASSERT_EQ(c.watch ? ZrPutObjectWatchRequest(writer.get(), c.v, body) : ZrPutObjectLockRequest(writer.get(), c.v, body),
              0);
    EXPECT_EQ(Body(writer.get()).size(), c.size);
    std::unique_ptr<ZrZarnComJob> reader(Reread(writer.get(), &partner));
    ZrObjectLockRequest read;
    ASSERT_EQ(c.watch ? ZrGetObjectWatchRequest(reader.get(), c.v, read) : ZrGetObjectLockRequest(reader.get(), c.v, read),
              0);
    EXPECT_EQ(reader->GetJob()->length, 0u);
    EXPECT_TRUE(read.ref == kRef);
    EXPECT_EQ(read.mode, 0x10);
    EXPECT_EQ(read.depth, DEEP);
    if (!c.watch) { EXPECT_EQ(read.lockFlag, c.v >= 0x33 ? 1 : 0); }
    if (c.watch && c.v >= 0x605) { EXPECT_TRUE(read.watchRef == body.watchRef); }
    if (c.watch && c.v < 0x605) { EXPECT_TRUE(read.watchRef == ZrRef(ZrObjId(0, 77, 0), 0xffff, ZrClassId())); }
  }
}

// The AdminInit reply as the server writes it for each client version and
// the client reads it back; a reply that ends after the dictionary's
// server keeps the property word and the dictionary date as they were.
TEST(AdminRequests, AdminInitReplyByClientVersion) {
  ZrAdminInitReply sent;
  sent.format = 12;
  sent.format2 = 3;
  sent.diskParm1 = 4096;
  sent.diskParm2 = 64;
  sent.dictionaryName = "dict";
  sent.dictionaryServer = "host";
  sent.property = 0x42;
  sent.dictionaryDate = ZrDateTime(ZrDate(740000L), ZrTime(100L));
  sent.typeMgrVersion = 5;
  sent.modifyTime = ZrDateTime(ZrDate(740001L), ZrTime(200L));
  sent.stamp.versions.version1 = 1;
  sent.stamp.versions.version2 = 2;
  sent.stamp.versions.version3 = 3;
  sent.stamp.objectId = ZrObjId(0, 9, 0);
  sent.stamp.time1 = ZrDateTime(ZrDate(740002L), ZrTime(300L));
  sent.stamp.time2 = ZrDateTime(ZrDate(740003L), ZrTime(400L));
  sent.stamp.word1 = 17;
  sent.reconnectServer = "again";
  const Bytes head = Join({Image(sent.format, kZrTypeDWord), Image(sent.format2, kZrTypeDWord)});
  const Bytes tail = Join({Image(sent.diskParm1, kZrTypeDWord), Image(sent.diskParm2, kZrTypeWord),
                           Image(sent.dictionaryName, kZrTypeString), Image(sent.dictionaryServer, kZrTypeString),
                           Image(sent.property, kZrTypeWord), Image(sent.dictionaryDate, kZrTypeDateTime)});
  const Bytes typeMgr = Join({Image(sent.typeMgrVersion, kZrTypeWord), Image(sent.modifyTime, kZrTypeDateTime)});
  // The three version words go out from the third to the first, so 1, 2, 3 become 03 00 02 00 01
  // 00. The 17 of word1 follows the two times as a dword, 11 00 00 00.
  const Bytes stamp = Join({FromHex("03 00 02 00 01 00"), Image(sent.stamp.objectId, kZrTypeObjId),
                            Image(sent.stamp.time1, kZrTypeDateTime), Image(sent.stamp.time2, kZrTypeDateTime),
                            FromHex("11 00 00 00"), Image(sent.reconnectServer, kZrTypeString)});
  // Clients below 0x900 expect a date between the head and the tail. An empty one holds its place,
  // and without it everything after would be read from the wrong position.
  const Bytes emptyDate = Image(ZrDate(), kZrTypeDate);
  // Each later form builds on the one before: 0x501 adds the type manager's part, and 0x900 drops
  // the empty date and adds the stamp. Toward 0x500 the version 5 is not sent, so the reader
  // arrives at 4 by itself.
  struct Case {
    uint16_t version;
    Bytes body;
    uint16_t typeMgrVersion;  // read, or derived from the format
    bool stamp;
  } cases[] = {
      {0x500, Join({head, emptyDate, tail}), 4, false},
      {0x501, Join({head, emptyDate, tail, typeMgr}), 5, false},
      {0x8FF, Join({head, emptyDate, tail, typeMgr}), 5, false},
      {0x900, Join({head, tail, typeMgr, stamp}), 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    TestPartner partner(c.version);
    std::unique_ptr<ZrZarnComJob> writer(NewWriter(&partner));
    ASSERT_EQ(ZrPutAdminInitReply(writer.get(), c.version, sent), 0);
    EXPECT_EQ(Hex(Body(writer.get())), Hex(c.body));
    std::unique_ptr<ZrZarnComJob> reader(Reread(writer.get(), &partner));
    ZrAdminInitReply read;
    ASSERT_EQ(ZrGetAdminInitReply(reader.get(), c.version, read), 0);
    EXPECT_EQ(reader->GetJob()->length, 0u);
    EXPECT_EQ(read.diskParm1, 4096u);
    EXPECT_TRUE(read.dictionaryServer == ZrString("host"));
    EXPECT_EQ(read.property, 0x42);
    EXPECT_EQ(read.typeMgrVersion, c.typeMgrVersion);
    EXPECT_EQ(read.hasStamp, c.stamp);
    EXPECT_EQ(read.stamp.word1, c.stamp ? 17u : 0u);
    // Reads as a condition: only where a stamp was sent must the reconnect server have arrived
    // with it.
    EXPECT_TRUE(!c.stamp || read.reconnectServer == ZrString("again"));
  }
  // An older server's reply without the property word and the date.
  TestPartner partner(0x500);
  const Bytes cut = Join({head, emptyDate, Image(sent.diskParm1, kZrTypeDWord), Image(sent.diskParm2, kZrTypeWord),
                          Image(sent.dictionaryName, kZrTypeString), Image(sent.dictionaryServer, kZrTypeString)});
  std::unique_ptr<ZrZarnComJob> reader(NewReader(cut, &partner));
  ZrAdminInitReply read;
  // Set before reading and different from the 0x42 of the full reply. A reply that ends early is
  // accepted with 0 and leaves the field alone, so a caller has to put its own default there
  // first.
  read.property = 0x2;
  ASSERT_EQ(ZrGetAdminInitReply(reader.get(), 0x500, read), 0);
  EXPECT_EQ(read.property, 0x2);
  EXPECT_TRUE(read.dictionaryName == ZrString("dict"));
}
