// Tests of the connection-level and database request bodies: the version
// gates that answer without a job, the result rule, the Connect request's
// and reply's bytes by server version, and the round trips of the
// Authenticate, Open, Close and Change Open Mode bodies.
#include <gtest/gtest.h>

#include <memory>

#include "codectest.h"
#include "zrdbrequests.h"
#include "zrencdesc.h"
#include "zrlockfile.h"
#include "zrparset.h"
#include "zrset.h"

using namespace codectest;

// Most tests here put a body together with a writer job, turn that job into a reader with Reread,
// and compare what the matching getter returns with what was put in. The version handed to
// TestPartner or to the put and get functions decides which values a body carries, so the tables
// sit on both sides of each version step. Getters must run in the order of the putters, because a
// body is one run of values. Other tests call plain rule functions that need no job. Writers,
// readers and partners are made anew inside each test, so no state passes from one test to
// another.
TEST(DbRequests, VersionGatesAnswerWithoutAJob) {
  struct Case {
    uint16_t op;
    uint16_t v;
    uint32_t flags;
    // A row with sent 0 is answered on the spot, and that answer can be a success: 0x1020 at
    // version 5 gives sent 0 with result 0, while 0x102A at 72 gives sent 0 with -2516. Callers
    // therefore need both values. The flags can decide as well: 0x1025 at 1555 is refused with
    // flags 1 and sent with flags 0.
    int sent;
    int result;
  } cases[] = {
      {0x1025, 0x800, 0, 0, -2993}, {0x1025, 0x801, 0, 0, -2993}, {0x1025, 0x802, 0, 1, 0},
      {0x1025, 1555, 1, 0, -2993},  {0x1025, 1555, 0, 1, 0},      {0x1020, 5, 0, 0, 0},
      {0x1020, 6, 0, 1, 0},         {0x102A, 72, 0, 0, -2516},    {0x102A, 73, 0, 1, 0},
      {0x1040, 62, 0, 0, -2509},    {0x1040, 63, 0, 1, 0},        {0x1041, 62, 0, 0, -2509},
      {0x1023, 5, 0, 0, 0},         {0x1023, 54, 0, 0, -2509},    {0x1023, 55, 0, 1, 0},
      {0x1070, 1288, 0, 0, -2509},  {0x1075, 1550, 0, 0, 0},      {0x1080, 2053, 0, 0, -2516},
      {0x1022, 5, 0, 1, 0},         {0x1004, 0, 0, 1, 0},
  };
  for (const Case& c : cases) {
    // No row expects 99, so a match proves that the function set the result itself, also in the
    // rows where a job is sent and the result is 0.
    int result = 99;
    EXPECT_EQ(ZrDbRequestSent(c.op, c.v, c.flags, result), c.sent) << std::hex << c.op << " " << std::dec << c.v;
    EXPECT_EQ(result, c.result) << std::hex << c.op << " " << std::dec << c.v;
  }
  // The answer does not simply rise with the version: 1556 carries parameters, the higher 0x800
  // (2048) does not, and 0x802 (2050) does again. One lower limit cannot express this; a change
  // has to keep both ranges.
  EXPECT_EQ(ZrReorgCarriesParameters(0x800), 0);
  EXPECT_EQ(ZrReorgCarriesParameters(0x802), 1);
  EXPECT_EQ(ZrReorgCarriesParameters(1556), 1);
  EXPECT_EQ(ZrReorgCarriesParameters(1555), 0);
}

TEST(DbRequests, ResultRule) {
  // A positive step value gives way to a negative reply code.
  EXPECT_EQ(ZrDbRequestResult(0, -2031), -2031);
  EXPECT_EQ(ZrDbRequestResult(0, 0), 0);
  EXPECT_EQ(ZrDbRequestResult(5, -2031), -2031);
  // A positive step value survives when the reply code is 0, and a negative one survives even a
  // negative reply code, so the first failure is the one reported.
  EXPECT_EQ(ZrDbRequestResult(5, 0), 5);
  EXPECT_EQ(ZrDbRequestResult(-2504, -2031), -2504);
}

// An encryption description from the peer names its module by a module
// code (or not at all); one that names a file or a path is refused as it
// is read, so that no peer chooses what this side loads.
TEST(DbRequests, AnEncryptionDescriptionNamesItsModuleByCode) {
  struct Case {
    const char* module;
    // The refused names show that looking for a slash is not enough: libzr95cipher.so has no
    // directory part and still gives -5002. The empty name is accepted and stands for a
    // description that names no module.
    int result;
  } cases[] = {{"", 0},
               {"KorvexEncryption", 0},
               {"cipher", 0},
               {"/tmp/x/evil", -5002},
               {"libzr95cipher.so", -5002},
               {"../lib/zr95cipher", -5002}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    TestPartner partner(0x956);
    std::unique_ptr<ZrZarnComJob> writer(NewWriter(&partner));
    ZrEncryptionDesc desc(c.module, "t", "k", 1, nullptr);
    // Writing succeeds for every row, including the names that are refused later. The check sits
    // in GetEncryptionDesc, on the receiving side.
    ASSERT_EQ(writer->PutEncryptionDesc(&desc), 0);
    std::unique_ptr<ZrZarnComJob> reader(Reread(writer.get(), &partner));
    ZrEncryptionDesc read;
    EXPECT_EQ(reader->GetEncryptionDesc(read), c.result);
    // The module is compared only after a successful read; what a refused read leaves in the
    // description is not part of the contract tested here.
    if (c.result == 0) {
      EXPECT_STREQ(read.GetModule().StrGet(), c.module);
    }
  }
}

TEST(DbRequests, ConnectRequestStartsWithTheClientVersion) {
  TestPartner partner(0x956);
  std::unique_ptr<ZrZarnComJob> writer(NewWriter(&partner));
  ZrConnectRequest request;
  request.clientName = "me";
  request.connectionHandle = 0x1234;
  request.processId = 77;
  request.keepAliveInterval = 1000;
  request.keepAliveTimeout = 5000;
  request.systemKeepAlive = 1;
  ASSERT_EQ(ZrPutConnectRequest(writer.get(), request), 0);
  const Bytes body = Body(writer.get());
  // This has to stop the test on a short body, because the next two lines index bytes 0 and 1.
  ASSERT_GE(body.size(), 2u);
  // The version travels low byte first: 0x956 becomes 0x56, then 0x09. The test does not set a
  // version in the request, yet 0x956 stands at the front and is read back below.
  EXPECT_EQ(body[0], 0x56);
  EXPECT_EQ(body[1], 0x09);
  std::unique_ptr<ZrZarnComJob> reader(Reread(writer.get(), &partner));
  ZrConnectRequest read;
  ASSERT_EQ(ZrGetConnectRequest(reader.get(), read), 0);
  EXPECT_EQ(read.version, 0x956);
  EXPECT_STREQ(read.clientName.StrGet(), "me");
  EXPECT_EQ(read.connectionHandle, 0x1234);
  EXPECT_EQ(read.processId, 77u);
  EXPECT_EQ(read.keepAliveTimeout, 5000u);
  EXPECT_EQ(read.systemKeepAlive, 1u);
  // The second argument is held against the request's process id, 77: another number passes, the
  // same number is refused with -2537.
  EXPECT_EQ(ZrCheckConnect(read, 78), 0);
  EXPECT_EQ(ZrCheckConnect(read, 77), -2537);
  // With 78, which passed just before, the version is the one thing changed, so -2509 comes from
  // the version check. 1279 is 0x4FF.
  read.version = 1279;
  EXPECT_EQ(ZrCheckConnect(read, 78), -2509);
}

TEST(DbRequests, ConnectReplyValuesByServerVersion) {
  // Each row: the server's version, the reply's length in bytes, and the
  // second version the client holds afterwards (it held 9 before).
  struct Case {
    uint16_t v;
    // The lengths add up step by step: 2 bytes for the server version, 2 more from 8 for the
    // second version, 2 more by 55 for the connection handle, 8 more by 2051 including the
    // keep-alive timeout, 1 more by 2055 for the secure flag and 4 more by 2390, which makes 19.
    size_t length;
    // Three outcomes are possible: version 5 sets the value to 0, version 7 leaves the client's 9
    // alone, and from 8 the 3 from the reply is taken.
    uint16_t second;
  } cases[] = {
      {5, 2, 0}, {7, 2, 9}, {8, 4, 3}, {55, 6, 3}, {2051, 14, 3}, {2055, 15, 3}, {2390, 19, 3},
  };
  for (const Case& c : cases) {
    TestPartner partner(c.v);
    std::unique_ptr<ZrZarnComJob> writer(NewWriter(&partner));
    ZrConnectReply reply;
    reply.serverVersion = c.v;
    reply.secondVersion = 3;
    reply.connectionHandle = 11;
    reply.keepAliveTimeout = 0xFFFFFFFF;
    reply.secure = 1;
    reply.systemKeepAlive = 1;
    ASSERT_EQ(ZrPutConnectReply(writer.get(), reply), 0);
    EXPECT_EQ(Body(writer.get()).size(), c.length) << c.v;
    std::unique_ptr<ZrZarnComJob> reader(Reread(writer.get(), &partner));
    ZrConnectReply read;
    // The 9 differs both from the 3 that is sent and from 0, so an untouched value can be told
    // from a read one and from a cleared one.
    read.secondVersion = 9;
    ASSERT_EQ(ZrGetConnectReply(reader.get(), read), 0);
    EXPECT_EQ(read.serverVersion, c.v);
    EXPECT_EQ(read.secondVersion, c.second) << c.v;
    // Values that the server's version does not carry must come back as 0 and must not make the
    // read fail.
    EXPECT_EQ(read.connectionHandle, c.v > 54 ? 11 : 0);
    EXPECT_EQ(read.keepAliveTimeout, c.v >= 2051 ? 0xFFFFFFFFu : 0u);
    EXPECT_EQ(read.secure, c.v >= 2055 ? 1 : 0);
  }
}

TEST(DbRequests, AuthenticateCloseAndChangeModeRoundTrips) {
  TestPartner partner(0x956);
  std::unique_ptr<ZrZarnComJob> writer(NewWriter(&partner));
  const ZrBlob blob("\x01\x02\x03", 3);
  // Three bodies go into one job back to back. Each getter must take exactly what its putter
  // wrote; one byte too many or too few would shift every value read after it.
  ASSERT_EQ(ZrPutAuthenticate(writer.get(), blob, 1), 0);
  ASSERT_EQ(ZrPutCloseRequest(writer.get(), 4), 0);
  ASSERT_EQ(ZrPutChangeModeRequest(writer.get(), 5, 0x11), 0);
  std::unique_ptr<ZrZarnComJob> reader(Reread(writer.get(), &partner));
  ZrBlob read;
  uint32_t done = 0;
  int16_t id = 0, other = 0;
  uint16_t mode = 0;
  ASSERT_EQ(ZrGetAuthenticate(reader.get(), read, done), 0);
  EXPECT_TRUE(read == blob);
  EXPECT_EQ(done, 1u);
  ASSERT_EQ(ZrGetCloseRequest(reader.get(), id), 0);
  ASSERT_EQ(ZrGetChangeModeRequest(reader.get(), other, mode), 0);
  EXPECT_EQ(id, 4);
  EXPECT_EQ(other, 5);
  EXPECT_EQ(mode, 0x11);
  // Nothing is left: a further read fails.
  EXPECT_NE(ZrGetCloseRequest(reader.get(), id), 0);
}

TEST(DbRequests, OpenRequestGrowsWithTheServerVersion) {
  // The values after name, flags and mode appear from 52 (running mode),
  // 60 (dictionary name) and 70 (parameter set).
  size_t previous = 0;
  for (uint16_t v : {51, 52, 60, 70}) {
    TestPartner partner(v);
    std::unique_ptr<ZrZarnComJob> writer(NewWriter(&partner));
    // No parameter set is given, yet the body at 70 must still be longer than at 60, so an absent
    // set takes up room in the body too.
    ZrOpenRequest request;
    request.name = "db";
    request.mode = 2;
    request.dictionaryName = "dict";
    ASSERT_EQ(ZrPutOpenRequest(writer.get(), v, request), 0);
    const size_t length = Body(writer.get()).size();
    EXPECT_GT(length, previous) << v;
    // The step from 51 to 52 is the running mode alone, a value of 2 bytes.
    if (v == 52) {
      EXPECT_EQ(length - previous, 2u);
    }
    previous = length;
  }
}

// The Open reply read back by the version that wrote it: the id always,
// the client id from 54, the physical name from 6, the three dictionary
// names from 55, the time stamp from 58 and the base parameters from 2386;
// nothing more is left in the body.
TEST(DbRequests, OpenReplyValuesByServerVersion) {
  struct Case {
    uint16_t v;
    const char* read;  // i id, c client id, n physical name, d names, t time, p parameters
  } cases[] = {
      {5, "i"}, {6, "in"}, {54, "icn"}, {55, "icnd"}, {58, "icndt"}, {2385, "icndt"}, {2386, "icndtp"},
  };
  const ZrDateTime stamp{ZrDate(740000L), ZrTime(25689L)};
  for (const Case& c : cases) {
    TestPartner partner(c.v);
    std::unique_ptr<ZrZarnComJob> writer(NewWriter(&partner));
    ZrParameterSet parameters;
    parameters.Set(ZrString("disableNewCrossDatabaseReferences"), ZrString("1"));
    ZrOpenReply reply;
    reply.id = 3;
    reply.clientId = ZrClientId(0x1234, 0x5678);
    reply.physicalName = "/srv/db";
    reply.dictName = "dict";
    reply.logicalDictName = "logical";
    reply.physicalDictName = "/srv/dict";
    reply.dictTimeStamp = stamp;
    // The reply holds a pointer to the caller's set, so the set must outlive the call that writes
    // the reply.
    reply.baseParameters = &parameters;
    ASSERT_EQ(ZrPutOpenReply(writer.get(), c.v, reply), 0);
    std::unique_ptr<ZrZarnComJob> reader(Reread(writer.get(), &partner));
    ZrParameterSet readParameters;
    ZrOpenReply read;
    // For reading, the caller supplies the set to be filled; the base parameters arrive there and
    // are looked up in readParameters below.
    read.baseParameters = &readParameters;
    ASSERT_EQ(ZrGetOpenReply(reader.get(), c.v, read), 0) << c.v;
    // A letter is added only when the value read equals the value sent, so a value that is missing
    // and a value that is wrong both show up as a missing letter.
    std::string got;
    if (read.id == 3) got += "i";
    if (read.clientId.GetFirst() == 0x1234 && read.clientId.GetTransaction() == 0x5678) got += "c";
    if (read.physicalName == ZrString("/srv/db")) got += "n";
    if (read.dictName == ZrString("dict") && read.logicalDictName == ZrString("logical") &&
        read.physicalDictName == ZrString("/srv/dict"))
      got += "d";
    if (!(read.dictTimeStamp != stamp)) got += "t";
    // The parameter was set as the string 1, and Find delivers it as a number.
    int32_t disable = 0;
    if (readParameters.Find(ZrString("disableNewCrossDatabaseReferences"), disable) == 0 && disable == 1) got += "p";
    EXPECT_EQ(got, c.read) << c.v;
    int16_t more = 0;
    EXPECT_NE(reader->GetData(&more, kZrTypeShort, 1), 0) << c.v;
  }
}

// The Open request from 2054 on carries the session's encryption and
// recoding descriptions, and the server's reader gets both back in order.
TEST(DbRequests, OpenRequestCarriesBothDescriptionsFrom2054) {
  // 0x805 is 2053 and 0x806 is 2054, the two sides of the step at which the descriptions appear.
  for (uint16_t v : {0x805, 0x806}) {
    TestPartner partner(v);
    std::unique_ptr<ZrZarnComJob> writer(NewWriter(&partner));
    const ZrEncryptionDesc encryption(ZrString("cipher"), ZrString("aes"), "k", 1, nullptr);
    const ZrEncryptionDesc recoding(ZrString("recode"), ZrString("des"), "r", 1, nullptr);
    ZrParameterSet parameters;
    parameters.Set(ZrString("hideBase"), ZrString("1"));
    ZrOpenRequest request;
    request.name = "db";
    request.flags = 1;
    request.mode = 0x14;
    request.runningMode = 1;
    request.dictionaryName = "dict";
    request.parameters = &parameters;
    request.encryption = &encryption;
    request.recoding = &recoding;
    ASSERT_EQ(ZrPutOpenRequest(writer.get(), v, request), 0);
    std::unique_ptr<ZrZarnComJob> reader(Reread(writer.get(), &partner));
    ZrOpenRequestRead read;
    ASSERT_EQ(ZrGetOpenRequest(reader.get(), v, read), 0) << v;
    EXPECT_EQ(std::string(read.name.StrGet()), "db");
    EXPECT_EQ(read.flags, 1);
    EXPECT_EQ(read.mode, 0x14);
    EXPECT_EQ(read.runningMode, 1);
    EXPECT_EQ(std::string(read.dictionaryName.StrGet()), "dict");
    int32_t hide = 0;
    EXPECT_TRUE(read.parameters != nullptr && read.parameters->Find(ZrString("hideBase"), hide) == 0 && hide == 1);
    if (v >= 0x806) {
      EXPECT_TRUE(read.encryption != nullptr && *read.encryption == encryption);
      EXPECT_TRUE(read.recoding != nullptr && *read.recoding == recoding);
    } else {
      EXPECT_EQ(read.encryption, nullptr);
      EXPECT_EQ(read.recoding, nullptr);
    }
    // The reader allocates these three objects and leaves them to the caller, who has to delete
    // them. At 0x805 both descriptions are null, and deleting null does nothing.
    delete read.parameters;
    delete read.encryption;
    delete read.recoding;
    unsigned char more = 0;
    // A failing read of a single byte proves that the body is used up. At 0x805 it also shows that
    // the writer left out the descriptions it had been given.
    EXPECT_NE(reader->GetData(&more, kZrTypeByte, 1), 0) << v;
  }
}

namespace {

// A Properties reply of `count` announced values of `type`, and `values`
// dwords actually written.
Bytes PropertiesReply(uint32_t count, char type, uint32_t values) {
  // The announced count and the number of values written are independent, so a body can promise
  // more than it holds. The values run from 100 upwards, which makes the third one 102.
  TestPartner partner(0x956);
  std::unique_ptr<ZrZarnComJob> writer(NewWriter(&partner));
  writer->PutData(&count, kZrTypeDWord, 1);
  writer->PutData(&type, kZrTypeChar, 1);
  for (uint32_t i = 0; i < values; ++i) {
    uint32_t value = 100 + i;
    writer->PutData(&value, kZrTypeDWord, 1);
  }
  return Body(writer.get());
}

}  // namespace

TEST(DbRequests, PropertiesReplyCountsAreBoundedByTheReply) {
  TestPartner partner(0x956);
  // This address is a marker and must not be dereferenced or deleted. If the getter leaves the
  // pointer alone, it still equals the marker; starting from null would not tell an untouched
  // pointer from one set to null.
  ZrSet* const untouched = reinterpret_cast<ZrSet*>(0x10);
  struct Case {
    uint32_t count;
    char type;
    uint32_t written;
    int result;
    // A result of 0 does not promise a set: a count of 0 and a type of 99 both answer 0 and make
    // none. The count of 100000 would need 400,000 bytes of dwords where 12 were written, so it
    // fails with -2504 and also makes none.
    bool made;
  } cases[] = {
      {0, kZrTypeDWord, 0, 0, false},
      {3, 99, 0, 0, false},
      {100000, kZrTypeDWord, 3, -2504, false},
      {3, kZrTypeDWord, 3, 0, true},
  };
  for (const Case& c : cases) {
    const Bytes body = PropertiesReply(c.count, c.type, c.written);
    std::unique_ptr<ZrZarnComJob> reader(NewReader(body, &partner));
    ZrSet* out = untouched;
    EXPECT_EQ(ZrGetPropertiesReply(reader.get(), out), c.result) << c.count;
    EXPECT_EQ(out != untouched, c.made) << c.count;
    if (out != untouched) {
      ASSERT_EQ(out->GetNum(), 3u);
      EXPECT_EQ(out->GetSetType(), 1);
      EXPECT_EQ(*static_cast<uint32_t*>(out->Element(2)), 102u);
      // The set that was made belongs to the caller.
      delete out;
    }
  }
  // 100,000 values announced in a 20-byte body.
  EXPECT_LE(PropertiesReply(100000, kZrTypeDWord, 3).size(), 20u);
}

namespace {

// The application and its protocol entries are allocated here and handed to the lists, so callers
// do not delete them. Each entry gets five texts numbered on through the application: the second
// entry of second holds second.5 to second.9.
ZrLF_Apps* App(ZrLockFileInfo& info, const char* logical, const char* physical, int16_t mode, int protocols) {
  auto* app = new ZrLF_Apps;
  app->logicalName = logical;
  app->physicalName = physical;
  app->openMode = mode;
  for (int p = 0; p < protocols; ++p) {
    auto* protocol = new ZrLF_Protocol;
    for (int t = 0; t < 5; ++t) protocol->text[t] = (std::string(logical) + "." + std::to_string(p * 5 + t)).c_str();
    app->protocols.Append(protocol);
  }
  info.Append(app);
  return app;
}

// The text lists each application as logical name, physical name and mode, followed by its
// protocol texts in list order, so two lists can be compared as strings. Null and an empty list
// both give an empty text; a caller that must tell them apart has to test for null first.
std::string Describe(const ZrLockFileInfo* info) {
  std::string text;
  for (ZrLF_Apps* app = info != nullptr ? info->FirstApp() : nullptr; app != nullptr;
       app = ZrLockFileInfo::NextApp(app)) {
    text += std::string(app->logicalName.StrGet()) + "/" + app->physicalName.StrGet() + "/" +
            std::to_string(app->openMode) + ":";
    for (ZrLinkedListItem* at = app->protocols.First(); at != nullptr; at = at->Next())
      for (const ZrString& t : static_cast<ZrLF_Protocol*>(at)->text) text += std::string(t.StrGet()) + ",";
    text += " ";
  }
  return text;
}

}  // namespace

// The reply's names block, then the applications: each application's
// values, then its protocol entries' five strings, before the next one.
TEST(DbRequests, LockFileInfoReplyReadsApplicationsInListOrder) {
  TestPartner partner(0x956);
  ZrLockFileInfo sent;
  App(sent, "first", "/db/first", 2, 1);
  App(sent, "second", "/db/second", 1, 2);
  ZrNamesBlock names;
  names.physicalName = "/db/objects";
  names.dictName = "dict";
  names.logicalDictName = "D";
  names.physicalDictName = "/db/dict";
  std::unique_ptr<ZrZarnComJob> writer(NewWriter(&partner));
  ASSERT_EQ(ZrPutNamesBlock(writer.get(), 0x956, names, true), 0);
  ASSERT_EQ(ZrPutLockFileApps(writer.get(), &sent), 0);

  // Value by value, as the table orders them.
  std::unique_ptr<ZrZarnComJob> raw(Reread(writer.get(), &partner));
  std::string order;
  ZrString text;
  ZrDateTime stamp{ZrDate(), ZrTime()};
  int16_t count = 0;
  uint16_t mode = 0;
  // A failed read adds nothing to the text, so any value of the wrong type or in the wrong place
  // makes the comparison below fail.
  auto str = [&] {
    if (raw->GetData(&text, kZrTypeString, 1) == 0) order += std::string(text.StrGet()) + " ";
  };
  for (int i = 0; i < 4; ++i) str();
  if (raw->GetData(&stamp, kZrTypeDateTime, 1) == 0) order += "T ";
  if (raw->GetData(&count, kZrTypeShort, 1) == 0) order += "A" + std::to_string(count) + " ";
  for (int app = 0; app < 2; ++app) {
    str();
    str();
    if (raw->GetData(&mode, kZrTypeWord, 1) == 0) order += "m" + std::to_string(mode) + " ";
    if (raw->GetData(&count, kZrTypeShort, 1) == 0) order += "P" + std::to_string(count) + " ";
    // At this point count holds the number of protocol entries just read, not the number of
    // applications: 5 strings follow for the first application and 10 for the second.
    for (int t = 0; t < 5 * count; ++t) str();
  }
  EXPECT_EQ(order,
            "/db/objects dict D /db/dict T A2 first /db/first m2 P1 first.0 first.1 first.2 first.3 first.4 "
            "second /db/second m1 P2 second.0 second.1 second.2 second.3 second.4 second.5 second.6 second.7 "
            "second.8 second.9 ");
  EXPECT_NE(raw->GetData(&count, kZrTypeShort, 1), 0);

  // The reader appends to the caller's information.
  std::unique_ptr<ZrZarnComJob> reader(Reread(writer.get(), &partner));
  ZrNamesBlock read;
  ASSERT_EQ(ZrGetNamesBlock(reader.get(), 0x956, read, true), 0);
  EXPECT_STREQ(read.physicalName.StrGet(), "/db/objects");
  EXPECT_STREQ(read.physicalDictName.StrGet(), "/db/dict");
  ZrLockFileInfo held;
  App(held, "kept", "/db/kept", 4, 0);
  // The getter takes the pointer by reference. One that already points to an object must keep
  // pointing to it, with the new applications added behind the ones it holds; a null pointer, as
  // in the next test, is given a new object.
  ZrLockFileInfo* into = &held;
  ASSERT_EQ(ZrGetLockFileApps(reader.get(), into), 0);
  EXPECT_EQ(into, &held);
  EXPECT_EQ(Describe(&held), "kept//db/kept/4: " + Describe(&sent));
}

// Counts the reply cannot hold are refused before anything is made; a
// negative count counts as 0.
TEST(DbRequests, LockFileInfoCountsAreBoundedByTheReply) {
  TestPartner partner(0x956);
  struct Case {
    int16_t apps;
    int16_t protocols;  // of the one application written
    int result;
    // A refusal does not always leave the pointer null. The count of 30000 applications fails
    // before an object exists, hence none, but 30000 protocol entries fail after the application
    // itself was read, so a/b/1 stays in the list beside the -2504. The caller must delete the
    // object after a failure too.
    const char* read;
  } cases[] = {
      {30000, 0, -2504, "none"},
      {-1, 0, 0, ""},
      {1, 30000, -2504, "a/b/1: "},
      {1, -5, 0, "a/b/1: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.apps);
    std::unique_ptr<ZrZarnComJob> writer(NewWriter(&partner));
    const ZrString a("a"), b("b");
    const uint16_t mode = 1;
    writer->PutData(&c.apps, kZrTypeShort, 1);
    if (c.apps > 0) {
      writer->PutData(&a, kZrTypeString, 1);
      writer->PutData(&b, kZrTypeString, 1);
      writer->PutData(&mode, kZrTypeWord, 1);
      writer->PutData(&c.protocols, kZrTypeShort, 1);
    }
    std::unique_ptr<ZrZarnComJob> reader(Reread(writer.get(), &partner));
    ZrLockFileInfo* info = nullptr;
    EXPECT_EQ(ZrGetLockFileApps(reader.get(), info), c.result);
    EXPECT_EQ(info != nullptr ? Describe(info) : std::string("none"), c.read);
    delete info;
  }
}

// The values of each maintenance request in order, by server version:
// s string, d dword, b byte, p parameter set, e encryption description.
TEST(DbRequests, MaintenanceRequestsCarryTheirRowsValues) {
  // The partner stays at 0x956 for all rows; the version passed to ZrPutMaintenanceRequest alone
  // picks the values.
  TestPartner partner(0x956);
  struct Case {
    uint16_t op;
    uint16_t v;
    // The order of the last two values depends on the request: 0x1022 and 0x1025 put the parameter
    // set before the encryption description, while 0x1023, 0x1024, 0x1026 and 0x102A put it after.
    // Some rows, such as 0x102A at 72 and 0x1025 at 0x800, are written without complaint although
    // ZrDbRequestSent refuses them, so that gate has to be asked before a body is built.
    const char* values;
  } cases[] = {
      {0x1020, 0x956, "sb"},     {0x1021, 0x805, "sb"},     {0x1021, 0x806, "sbe"},
      {0x1022, 0x800, "sdb"},    {0x1022, 0x802, "sdbp"},   {0x1022, 0x956, "sdbpe"},
      {0x1022, 1556, "sdbp"},    {0x1022, 1555, "sdb"},     {0x1024, 0x903, "sde"},
      {0x1024, 0x904, "sdep"},   {0x1025, 0x800, "sd"},     {0x1025, 0x956, "sdbpe"},
      {0x1026, 0x956, "sdep"},   {0x102A, 0x956, "sddep"},  {0x102A, 72, "sdd"},
      {0x1075, 0x956, "se"},     {0x1077, 0x805, "s"},      {0x1023, 0x805, "ssdb"},
      {0x1023, 0x806, "ssdbe"},  {0x1023, 0x904, "ssdbep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.op) + "@" + std::to_string(c.v));
    std::unique_ptr<ZrZarnComJob> writer(NewWriter(&partner));
    ZrMaintenanceRequest body;
    body.name = "db";
    body.pendingRate = 10;
    body.flags = 3;
    body.defragmentation = 0x55;
    // The body takes a pointer to a description, and a default one is enough to fill its place.
    // The parameter set is not given at all, yet rows with p still expect to read one.
    ZrEncryptionDesc none;
    body.encryption = &none;
    ASSERT_EQ(ZrPutMaintenanceRequest(writer.get(), c.op, c.v, body), 0);
    std::unique_ptr<ZrZarnComJob> reader(Reread(writer.get(), &partner));
    std::string read;
    // The row serves as a script: each letter picks the type of the next read. This checks types,
    // order and completeness, not the values themselves.
    for (const char* at = c.values; *at != 0; ++at) {
      ZrString text;
      uint32_t word = 0;
      unsigned char byte = 0;
      ZrParameterSet set;
      ZrEncryptionDesc desc;
      // Starting at -1 keeps a letter that no case handles from counting as a successful read.
      int r = -1;
      switch (*at) {
        case 's': r = reader->GetData(&text, kZrTypeString, 1); break;
        case 'd': r = reader->GetData(&word, kZrTypeDWord, 1); break;
        case 'b': r = reader->GetData(&byte, kZrTypeByte, 1); break;
        case 'p': r = reader->GetData(set); break;
        case 'e': r = reader->GetEncryptionDesc(desc); break;
      }
      if (r == 0) read += *at;
    }
    EXPECT_EQ(read, c.values);
    uint32_t more = 0;
    EXPECT_NE(reader->GetData(&more, kZrTypeByte, 1), 0);
  }
  std::unique_ptr<ZrZarnComJob> writer(NewWriter(&partner));
  // 0x1033 is not among the requests this writer knows, so it answers -2516 even at a version
  // where the others work.
  EXPECT_EQ(ZrPutMaintenanceRequest(writer.get(), 0x1033, 0x956, ZrMaintenanceRequest()), -2516);
  EXPECT_TRUE(ZrMaintenanceReplyHasNames(0x1022));
  EXPECT_FALSE(ZrMaintenanceReplyHasNames(0x1075));
}
