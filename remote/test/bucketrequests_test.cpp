// The bucket request and reply bodies: golden bytes of SeekGet by partner
// version, the version refusals, the key area of 256 bytes, search
// specifications checked before their values are made, query lists read
// back as chains, the replies that would write past the caller's room,
// the secondary reference of the index changes by version, and the
// smaller bodies read back as written.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "codectest.h"
#include "zrbucketrequests.h"
#include "zrcommerrcodes.h"
#include "zrfootprint.h"
#include "zrgenquery.h"
#include "zridxdesc.h"
#include "zridxstr.h"
#include "zrlists.h"
#include "zrquery.h"

using namespace codectest;

namespace {

struct Pair {
  explicit Pair(uint16_t version) : partner(version), writer(NewWriter(&partner)) {}
  ~Pair() {
    delete writer;
    delete reader;
  }
  ZrZarnComJob* Reader() {
    delete reader;
    reader = Reread(writer, &partner);
    return reader;
  }
  std::string Written() { return Hex(Body(writer)); }
  TestPartner partner;
  ZrZarnComJob* writer;
  ZrZarnComJob* reader = nullptr;
};

// A reader over the given bytes at a partner version.
struct Bytes2 {
  Bytes2(uint16_t version, const std::string& hex) : partner(version), reader(NewReader(FromHex(hex), &partner)) {}
  ~Bytes2() { delete reader; }
  TestPartner partner;
  ZrZarnComJob* reader;
};

ZrRef Ref(uint32_t low, uint16_t classNumber) { return ZrRef(ZrObjId(0, low, 0), 0, ZrClassId(classNumber, 1)); }

}  // namespace

TEST(BucketRequests, SeekGetBodyByPartnerVersion) {
  // Cursor 0x11223344, offset -2, mode 1, five references, no locks or
  // watches (flag byte 0 per pair), option 0x0102.
  const struct {
    uint16_t version;
    const char* bytes;
  } cases[] = {
      {9, "44 33 22 11 FE FF FF FF 01 00 00 00 00"},     // mode as enum, no count, one pair
      {0x00A, "44 33 22 11 FE FF FF FF 01 00 05 00 00"},  // mode as word, the count
      {0x60A, "44 33 22 11 FE FF FF FF 01 00 05 00 00 00"},  // the second pair
      {0x955, "44 33 22 11 FE FF FF FF 01 00 05 00 00 00 02 01"},
      {0x956, "44 33 22 11 FE FF FF FF 01 00 05 00 00 00 02 01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    Pair pair(c.version);
    ZrSeekGetRequest body;
    body.cursor = 0x11223344;
    body.offset = -2;
    body.mode = 1;
    body.count = 5;
    body.option = 0x0102;
    ASSERT_EQ(0, ZrPutSeekGet(pair.writer, c.version, body));
    EXPECT_EQ(c.bytes, pair.Written());
    ZrSeekGetRequest read;
    ASSERT_EQ(0, ZrGetSeekGet(pair.Reader(), c.version, read));
    EXPECT_EQ(0x11223344u, read.cursor);
    EXPECT_EQ(-2, read.offset);
    EXPECT_EQ(1, read.mode);
    EXPECT_EQ(c.version >= 0x00A ? 5 : 1, read.count);  // an older client takes one
    EXPECT_EQ(c.version >= 0x955 ? 0x0102 : 0, read.option);
    EXPECT_EQ(nullptr, read.first.lock);
    EXPECT_EQ(nullptr, read.delivered.watch);
    EXPECT_EQ(0u, pair.reader->GetJob()->length);
  }
  // A lock and a watch for the delivered objects travel in the second pair.
  Pair pair(0x956);
  ZrSeekGetRequest body;
  ZrLockSpec lock(READvWRITE, DEEP);
  ZrWatchSpec watch(0x1, FLAT);
  body.delivered.Set(&lock, &watch);
  ASSERT_EQ(0, ZrPutSeekGet(pair.writer, 0x956, body));
  ZrSeekGetRequest read;
  ASSERT_EQ(0, ZrGetSeekGet(pair.Reader(), 0x956, read));
  EXPECT_EQ(nullptr, read.first.lock);
  ASSERT_NE(nullptr, read.delivered.lock);
  EXPECT_EQ(READvWRITE, read.delivered.lock->GetMode());
  ASSERT_NE(nullptr, read.delivered.watch);
  EXPECT_EQ(0x1, read.delivered.watch->watchMode);
}

TEST(BucketRequests, ReferenceRepliesStayInsideTheCallersRoom) {
  const ZrRef sentinel = Ref(0xDEAD, 9);
  // A current server's count of 10 toward a caller with room for 5.
  {
    Pair pair(0x956);
    std::vector<ZrRef> sent;
    for (uint32_t i = 0; i < 10; ++i) sent.push_back(Ref(100 + i, 7));
    ASSERT_EQ(0, ZrPutRefCountReply(pair.writer, 0x956, 10, sent.data()));
    std::vector<ZrRef> room(6, sentinel);
    int16_t count = 3;
    EXPECT_EQ(ZR_COMM_PROTOCOL, ZrGetRefCountReply(pair.Reader(), 0x956, 5, count, room.data()));
    EXPECT_EQ(0, count);
    for (const ZrRef& ref : room) EXPECT_EQ(0xDEADu, ref.id.low);
  }
  // As many as asked for, and none.
  for (int16_t n : {5, 0}) {
    Pair pair(0x956);
    std::vector<ZrRef> sent;
    for (uint32_t i = 0; i < 5; ++i) sent.push_back(Ref(100 + i, 7));
    ASSERT_EQ(0, ZrPutRefCountReply(pair.writer, 0x956, n, sent.data()));
    EXPECT_EQ(2u + 14u * static_cast<uint32_t>(n), Body(pair.writer).size());
    std::vector<ZrRef> room(6, sentinel);
    int16_t count = -1;
    EXPECT_EQ(0, ZrGetRefCountReply(pair.Reader(), 0x956, 5, count, room.data()));
    EXPECT_EQ(n, count);
    EXPECT_EQ(n > 0 ? 104u : 0xDEADu, room[4].id.low);
    EXPECT_EQ(0xDEADu, room[5].id.low);
  }
  // A server of version 9 sends one reference and no count: it is read,
  // and the caller's count stays 0.
  {
    Pair pair(9);
    const ZrRef one = Ref(77, 7);
    ASSERT_EQ(0, ZrPutRefCountReply(pair.writer, 9, 1, &one));
    EXPECT_EQ(14u, Body(pair.writer).size());
    ZrRef room[2] = {sentinel, sentinel};
    int16_t count = 4;
    EXPECT_EQ(0, ZrGetRefCountReply(pair.Reader(), 9, 1, count, room));
    EXPECT_EQ(0, count);
    EXPECT_EQ(77u, room[0].id.low);
    EXPECT_EQ(0u, pair.reader->GetJob()->length);
  }
  // Lookup: a count other than the number of groups.
  for (uint32_t replied : {1u, 3u}) {
    Pair pair(0x956);
    std::vector<ZrRef> sent(replied, Ref(5, 7));
    ASSERT_EQ(0, ZrPutRefList(pair.writer, replied, sent.data()));
    ZrRef room[3] = {sentinel, sentinel, sentinel};
    EXPECT_EQ(ZR_COMM_PROTOCOL, ZrGetLookupReply(pair.Reader(), 2, room));
    for (const ZrRef& ref : room) EXPECT_EQ(0xDEADu, ref.id.low);
  }
}

TEST(BucketRequests, KeyAreaOf256Bytes) {
  // SeekRd: a key capacity up to 256 is read, 257 is refused.
  for (uint32_t capacity : {0u, 256u, 257u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(capacity);
    Pair pair(0x956);
    ZrSeekRdRequest body;
    body.cursor = 3;
    body.keyCapacity = capacity;
    body.direction = 1;
    body.option = 9;
    ASSERT_EQ(0, ZrPutSeekRd(pair.writer, 0x956, body));
    ZrSeekRdRequest read;
    EXPECT_EQ(capacity <= 256 ? 0 : ZR_COMM_PROTOCOL, ZrGetSeekRd(pair.Reader(), 0x956, read));
    if (capacity <= 256) {
      EXPECT_EQ(capacity, read.keyCapacity);
      EXPECT_EQ(1, read.direction);
      EXPECT_EQ(9, read.option);
    }
  }
  // SearchIndex: a key of 257 bytes is refused before a key byte is read.
  for (uint32_t length : {1u, 256u, 257u}) {
    SCOPED_TRACE(length);
    Pair pair(0x956);
    std::vector<unsigned char> key(length, 0x5A);
    ZrSearchIndexRequest body;
    body.cursor = 3;
    body.mode = 2;
    body.keyLength = length;
    body.key = key.data();
    ASSERT_EQ(0, ZrPutSearchIndex(pair.writer, body));
    ZrSearchIndexRequest read;
    read.area.fill(0);
    const int result = ZrGetSearchIndex(pair.Reader(), read);
    if (length <= 256) {
      EXPECT_EQ(0, result);
      EXPECT_EQ(0x5A, read.area[length - 1]);
      EXPECT_EQ(0u, pair.reader->GetJob()->length);
    } else {
      EXPECT_EQ(ZR_COMM_PROTOCOL, result);
      EXPECT_EQ(length, pair.reader->GetJob()->length);  // the key is still unread
      EXPECT_EQ(0, read.area[0]);
    }
  }
  // SeekRd's reply: no key values without a capacity; a key longer than the
  // capacity is refused and nothing is copied.
  {
    Pair pair(0x956);
    ASSERT_EQ(0, ZrPutSeekRdReply(pair.writer, Ref(5, 7), 0, 4, "abcd"));
    EXPECT_EQ(14u, Body(pair.writer).size());
  }
  {
    Pair pair(0x956);
    ASSERT_EQ(0, ZrPutSeekRdReply(pair.writer, Ref(5, 7), 8, 6, "abcdef"));
    EXPECT_EQ(14u + 4u + 6u, Body(pair.writer).size());
    char key[5] = {'-', '-', '-', '-', '-'};
    ZrRef ref;
    uint32_t length = 99;
    EXPECT_EQ(ZR_COMM_PROTOCOL, ZrGetSeekRdReply(pair.Reader(), ref, 4, length, key));
    EXPECT_EQ(99u, length);
    EXPECT_EQ(std::string(5, '-'), std::string(key, 5));
    char room[8] = {};
    EXPECT_EQ(0, ZrGetSeekRdReply(pair.Reader(), ref, 8, length, room));
    EXPECT_EQ(6u, length);
    EXPECT_EQ("abcdef", std::string(room, 6));
  }
}

TEST(BucketRequests, SearchSpecificationsAreCheckedBeforeTheirValuesAreMade) {
  const struct {
    const char* bytes;  // type byte, dword count, values
    int result;
    uint32_t made;  // specifications in the list afterwards
  } cases[] = {
      {"02 02 00 00 00 07 00 00 00 08 00 00 00", 0, 1},  // two longs
      {"32 01 00 00 00 07 00 00 00", ZR_COMM_PROTOCOL, 0},  // type 50 is no type
      {"FF 01 00 00 00 07 00 00 00", ZR_COMM_PROTOCOL, 0},  // the unset mark
      {"64 01 00 00 00 07 00 00 00", ERR_ZR_OUT_OF_MEMORY, 0},  // no values made for type 100
      {"02 FF FF FF 7F 07 00 00 00", ZR_COMM_DATA_LOST, 0},  // 0x7FFFFFFF values
      {"02 03 00 00 00 07 00 00 00", ZR_COMM_DATA_LOST, 1},  // fewer values than counted
      {"02 00 00 00 00", 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    Bytes2 in(0x956, c.bytes);
    ZrSrchSpecList list(&TypeMgr());
    EXPECT_EQ(c.result, list.Get(in.reader, 1));
    EXPECT_EQ(c.made, list.Size());
  }
  // Written as read.
  int32_t values[2] = {7, 8};
  ZrSrchSpec spec;
  spec.type = kZrTypeLong;
  spec.value = values;
  spec.count = 2;
  Pair pair(0x956);
  ASSERT_EQ(0, ZrPutSrchSpecs(pair.writer, &spec, 1));
  EXPECT_EQ("02 02 00 00 00 07 00 00 00 08 00 00 00", pair.Written());
  ZrSrchSpecList list(&TypeMgr());
  ASSERT_EQ(0, list.Get(pair.Reader(), 1));
  EXPECT_EQ(8, static_cast<int32_t*>(list.Data()[0].value)[1]);
  // A count of groups the body cannot hold.
  Bytes2 groups(0x956, "00 00 01 00 02 01 00 00 00 07 00 00 00");
  ZrSearchCriteriaList criteria(&TypeMgr());
  EXPECT_EQ(ZR_COMM_DATA_LOST, criteria.Get(groups.reader, 0x7FFFFFFF));
  EXPECT_EQ(0u, criteria.Size());
}

TEST(BucketRequests, LookupOfTwoGroups) {
  int32_t first = 7, second = 8;
  ZrSrchSpec specs[2];
  specs[0].type = kZrTypeLong;
  specs[0].value = &first;
  specs[1].type = kZrTypeLong;
  specs[1].value = &second;
  ZrSearchCriteria groups[2];
  groups[0].keys = &specs[0];
  groups[1].keys = &specs[1];
  ZrLookupRequest body(nullptr);
  body.cursor = 5;
  body.mode = 1;
  body.groups = groups;
  body.groupCount = 2;
  Pair pair(0x956);
  ASSERT_EQ(0, ZrPutLookup(pair.writer, body));
  EXPECT_EQ(
      "05 00 00 00 01 00 02 00 00 00 "
      "00 00 01 00 02 01 00 00 00 07 00 00 00 "
      "00 00 01 00 02 01 00 00 00 08 00 00 00",
      pair.Written());
  ZrLookupRequest read(&TypeMgr());
  ASSERT_EQ(0, ZrGetLookup(pair.Reader(), read));
  ASSERT_EQ(2u, read.read.Size());
  EXPECT_EQ(1, read.read.Data()[1].keyCount);
  EXPECT_EQ(8, *static_cast<int32_t*>(read.read.Data()[1].keys[0].value));
  // The reply: dword 2 and two references.
  Pair reply(0x956);
  const ZrRef refs[2] = {Ref(1, 7), Ref(2, 7)};
  ASSERT_EQ(0, ZrPutRefList(reply.writer, 2, refs));
  EXPECT_EQ(4u + 28u, Body(reply.writer).size());
  ZrRef got[2];
  EXPECT_EQ(0, ZrGetLookupReply(reply.Reader(), 2, got));
  EXPECT_EQ(2u, got[1].id.low);
}

TEST(BucketRequests, QueryListsAreChainsEndedByADwordZero) {
  ZrQuery firstQuery(ZrPrefixQuery, 0x21);
  ASSERT_EQ(0, firstQuery.SetConstant(1));
  ZrQuery secondQuery(ZrInfixQuery, 0x22);
  ASSERT_EQ(0, secondQuery.SetConstant(0));
  firstQuery.SetNext(&secondQuery);
  Pair pair(0x956);
  ASSERT_EQ(0, ZrPutQueryList(pair.writer, &firstQuery));
  firstQuery.SetNext(nullptr);
  const std::string written = pair.Written();
  EXPECT_EQ("21 00 00 00", written.substr(0, 11));
  EXPECT_EQ("00 00 00 00", written.substr(written.size() - 11));
  ZrQueryChain chain;
  ASSERT_EQ(0, chain.Get(pair.Reader(), nullptr, ZrClassId(0x21, 1)));
  EXPECT_EQ(2u, chain.Count());
  ASSERT_NE(nullptr, chain.First());
  EXPECT_EQ(0x21u, chain.First()->GetId());
  ASSERT_NE(nullptr, chain.First()->GetNext());
  EXPECT_EQ(0x22u, chain.First()->GetNext()->GetId());
  EXPECT_EQ(nullptr, chain.First()->GetNext()->GetNext());
  EXPECT_EQ(0u, pair.reader->GetJob()->length);
  // An empty list is the dword 0 alone; a list cut short fails.
  Pair empty(0x956);
  ASSERT_EQ(0, ZrPutQueryList(empty.writer, nullptr));
  EXPECT_EQ("00 00 00 00", empty.Written());
  Bytes2 cut(0x956, "21 00 00 00");
  ZrQueryChain broken;
  EXPECT_NE(0, broken.Get(cut.reader, nullptr, ZrClassId(0x21, 1)));
  // The queries read with the pending rate handed on first.
  static uint32_t rateSeen = 0;
  Pair filter(0x956);
  ZrSetFilterRequest body;
  body.cursor = 4;
  body.pendingRate = 33;
  body.word = 8;
  ASSERT_EQ(0, ZrPutSetFilter(filter.writer, body));
  ZrSetFilterRequest read;
  ASSERT_EQ(0, ZrGetSetFilter(filter.Reader(), read, nullptr, [](ZrBase*, uint32_t rate) { rateSeen = rate; }));
  EXPECT_EQ(33u, rateSeen);
  EXPECT_EQ(8, read.word);
  EXPECT_EQ(0u, read.read.Count());
}

TEST(BucketRequests, VersionRefusalsWithoutARequest) {
  const struct {
    uint16_t op;
    uint16_t first;  // the first server version that gets the request
    int refusal;
  } cases[] = {
      {zrbucketop::kSearchGet, 0x03D, ZR_COMM_VERSION},     {zrbucketop::kSelectRange, 0x60E, ZR_COMM_VERSION},
      {zrbucketop::kLookup, 0x60D, ZR_COMM_VERSION},        {zrbucketop::kSetFilter, 0x00C, ZR_COMM_NO_SERVICE},
      {zrbucketop::kCheckOut, 0x033, ZR_COMM_NO_SERVICE},   {zrbucketop::kUnCheck, 0x033, ZR_COMM_NO_SERVICE},
      {zrbucketop::kInsertIndex, 0x602, ZR_COMM_PROTOCOL},  {zrbucketop::kDeleteIndex, 0x602, ZR_COMM_PROTOCOL},
      {zrbucketop::kSeekGet, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    int result = 1;
    if (c.first > 0) {
      EXPECT_FALSE(ZrBucketRequestSent(c.op, static_cast<uint16_t>(c.first - 1), result));
      EXPECT_EQ(c.refusal, result);
    }
    EXPECT_TRUE(ZrBucketRequestSent(c.op, c.first, result));
    EXPECT_EQ(0, result);
  }
}

TEST(BucketRequests, IndexChangeSecondaryReferenceByVersion) {
  ZrSecRef secRef;
  ASSERT_EQ(0, secRef.Init(&TypeMgr(), Ref(0x4321, 7)));
  ZrMultipleIndexDataStream key(1);
  char bytes[] = "key";
  ASSERT_EQ(0, key.Append(bytes, 3));
  for (uint16_t v : {0x903, 0x904}) {
    SCOPED_TRACE(v);
    Pair pair(v);
    ZrIndexEntryRequest body;
    body.indexNumber = 2;
    body.key = &key;
    ASSERT_EQ(0, ZrPutIndexEntry(pair.writer, v, body, secRef));
    // short, key stream (word, dword 1, dword 3, 3 bytes), then the
    // reference (14) or its image as a stream (word, dword, dword, 14).
    const size_t keyPart = 2 + 2 + 4 + 4 + 3;
    EXPECT_EQ(keyPart + (v >= 0x904 ? 14u : 2u + 4u + 4u + 14u), Body(pair.writer).size());
    ZrIndexEntryRequest read;
    ZrSecRef back;
    ASSERT_EQ(0, ZrGetIndexEntry(pair.Reader(), v, read, back));
    EXPECT_EQ(2, read.indexNumber);
    EXPECT_EQ(0x4321u, back.GetRef().id.low);
    EXPECT_EQ(14, back.GetLength());
  }
}

TEST(BucketRequests, SmallerBodiesReadBackAsWritten) {
  // RefreshRef's reply from 0x613 adds the class version word.
  for (uint16_t v : {0x612, 0x613}) {
    Pair pair(v);
    ZrRef ref = Ref(5, 7);
    ref.classId.version = 3;
    ASSERT_EQ(0, ZrPutRefreshReply(pair.writer, v, ref));
    EXPECT_EQ(v >= 0x613 ? 16u : 14u, Body(pair.writer).size());
    ZrRef back;
    ASSERT_EQ(0, ZrGetRefreshReply(pair.Reader(), v, back));
    EXPECT_EQ(5u, back.id.low);
  }
  // SelectRange: neither bound leaves only the flags; both bounds follow
  // in the order lower, upper.
  EXPECT_EQ(0xABCD000Fu, ZrRangeFlags(true, true, 1, 2, 0xABCD));
  EXPECT_EQ(0x00010000u, ZrRangeFlags(false, false, 0, 0, 1));
  {
    Pair pair(0x956);
    ZrSelectRangeRequest body(nullptr);
    body.cursor = 1;
    body.components = 1;
    body.flags = ZrRangeFlags(false, false, 1, 0, 0);
    ASSERT_EQ(0, ZrPutSelectRange(pair.writer, body));
    EXPECT_EQ("01 00 00 00 00 00 00 00 00 00 00 00 01 00 02 00 00 00", pair.Written());
    ZrSelectRangeRequest read(&TypeMgr());
    ASSERT_EQ(0, ZrGetSelectRange(pair.Reader(), read));
    EXPECT_EQ(0u, read.lowRead.Size());
  }
  {
    int32_t low = 1, high = 9;
    ZrSrchSpec lows, highs;
    lows.type = highs.type = kZrTypeLong;
    lows.value = &low;
    highs.value = &high;
    Pair pair(0x956);
    ZrSelectRangeRequest body(nullptr);
    body.components = 1;
    body.flags = ZrRangeFlags(true, true, 0, 0, 0);
    body.low = &lows;
    body.high = &highs;
    ASSERT_EQ(0, ZrPutSelectRange(pair.writer, body));
    ZrSelectRangeRequest read(&TypeMgr());
    ASSERT_EQ(0, ZrGetSelectRange(pair.Reader(), read));
    EXPECT_EQ(9, *static_cast<int32_t*>(read.highRead.Data()[0].value));
  }
  // Check Out's lock and record, UnCheck's footprints.
  {
    Pair pair(0x956);
    const ZrLockSpec lock = ZrUserLockSpec::Make(WRITEvWRITE, SHALLOW);
    ZrCheckOutRecord record;
    record.first = ZrString("space");
    record.second = ZrString("user");
    ZrFootPrintList list;
    ASSERT_EQ(0, list.Append(ZrFootPrint(Ref(1, 7), Ref(2, 7))));
    ASSERT_EQ(0, ZrPutFootPrints(pair.writer, &list));
    ASSERT_EQ(0, ZrPutCheckOutLock(pair.writer, &lock));
    ASSERT_EQ(0, ZrPutCheckOutRecord(pair.writer, &record));
    ZrZarnComJob* reader = pair.Reader();
    ZrFootPrintList backList;
    ZrLockSpec backLock;
    ZrCheckOutRecord backRecord;
    ASSERT_EQ(0, ZrGetFootPrints(reader, backList));
    ASSERT_EQ(0, ZrGetCheckOutLock(reader, backLock));
    ASSERT_EQ(0, ZrGetCheckOutRecord(reader, backRecord));
    ZrFootPrint footPrint;
    ASSERT_EQ(0, backList.Get(0ul, footPrint));
    EXPECT_EQ(2u, footPrint.target.id.low);
    EXPECT_EQ(WRITEvWRITE, backLock.GetMode());
    EXPECT_EQ(SHALLOW, backLock.GetDepth());
    EXPECT_EQ(1, backLock.IsUserLock());
    EXPECT_STREQ("user", backRecord.second.StrGet());
  }
  {
    Bytes2 in(0x956, "FF FF FF 7F 00 00");
    ZrFootPrintList list;
    EXPECT_EQ(ZR_COMM_DATA_LOST, ZrGetFootPrints(in.reader, list));
    EXPECT_EQ(0u, list.GetCount());
  }
  // BkDelete's argument from 0x50A; older clients 1.
  for (uint16_t v : {0x509, 0x50A}) {
    Pair pair(v);
    ZrBkDeleteRequest body;
    body.ref = Ref(3, 7);
    body.depth = DEEP;
    body.argument = 5;
    ASSERT_EQ(0, ZrPutBkDelete(pair.writer, v, body));
    ZrBkDeleteRequest read;
    ASSERT_EQ(0, ZrGetBkDelete(pair.Reader(), v, read));
    EXPECT_EQ(DEEP, read.depth);
    EXPECT_EQ(v >= 0x50A ? 5 : 1, read.argument);
  }
}
