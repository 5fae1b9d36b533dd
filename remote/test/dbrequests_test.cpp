// Tests of the connection-level and database request bodies: the version
// gates that answer without a job, the result rule, the Connect request's
// and reply's bytes by server version, and the round trips of the
// Authenticate, Open, Close and Change Open Mode bodies.
#include <gtest/gtest.h>

#include <memory>

#include "codectest.h"
#include "zrdbrequests.h"
#include "zrset.h"

using namespace codectest;

TEST(DbRequests, VersionGatesAnswerWithoutAJob) {
  struct Case {
    uint16_t op;
    uint16_t v;
    uint32_t flags;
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
    int result = 99;
    EXPECT_EQ(ZrDbRequestSent(c.op, c.v, c.flags, result), c.sent) << std::hex << c.op << " " << std::dec << c.v;
    EXPECT_EQ(result, c.result) << std::hex << c.op << " " << std::dec << c.v;
  }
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
  EXPECT_EQ(ZrDbRequestResult(5, 0), 5);
  EXPECT_EQ(ZrDbRequestResult(-2504, -2031), -2504);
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
  ASSERT_GE(body.size(), 2u);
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
  EXPECT_EQ(ZrCheckConnect(read, 78), 0);
  EXPECT_EQ(ZrCheckConnect(read, 77), -2537);
  read.version = 1279;
  EXPECT_EQ(ZrCheckConnect(read, 78), -2509);
}

TEST(DbRequests, ConnectReplyValuesByServerVersion) {
  // Each row: the server's version, the reply's length in bytes, and the
  // second version the client holds afterwards (it held 9 before).
  struct Case {
    uint16_t v;
    size_t length;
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
    read.secondVersion = 9;
    ASSERT_EQ(ZrGetConnectReply(reader.get(), read), 0);
    EXPECT_EQ(read.serverVersion, c.v);
    EXPECT_EQ(read.secondVersion, c.second) << c.v;
    EXPECT_EQ(read.connectionHandle, c.v > 54 ? 11 : 0);
    EXPECT_EQ(read.keepAliveTimeout, c.v >= 2051 ? 0xFFFFFFFFu : 0u);
    EXPECT_EQ(read.secure, c.v >= 2055 ? 1 : 0);
  }
}

TEST(DbRequests, AuthenticateCloseAndChangeModeRoundTrips) {
  TestPartner partner(0x956);
  std::unique_ptr<ZrZarnComJob> writer(NewWriter(&partner));
  const ZrBlob blob("\x01\x02\x03", 3);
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
    ZrOpenRequest request;
    request.name = "db";
    request.mode = 2;
    request.dictionaryName = "dict";
    ASSERT_EQ(ZrPutOpenRequest(writer.get(), v, request), 0);
    const size_t length = Body(writer.get()).size();
    EXPECT_GT(length, previous) << v;
    if (v == 52) {
      EXPECT_EQ(length - previous, 2u);
    }
    previous = length;
  }
}

namespace {

// A Properties reply of `count` announced values of `type`, and `values`
// dwords actually written.
Bytes PropertiesReply(uint32_t count, char type, uint32_t values) {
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
  ZrSet* const untouched = reinterpret_cast<ZrSet*>(0x10);
  struct Case {
    uint32_t count;
    char type;
    uint32_t written;
    int result;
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
      delete out;
    }
  }
  // 100,000 values announced in a 20-byte body.
  EXPECT_LE(PropertiesReply(100000, kZrTypeDWord, 3).size(), 20u);
}
