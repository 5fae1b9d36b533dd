// Shell operations over the body codec: a request written by one side is
// read by the server's ExecuteOnServer value by value in table order, and
// a peer's list count larger than the bytes left fails the read with
// -2504 before anything is allocated, so the operation does not execute.
#include <gtest/gtest.h>

#include <cstring>

#include "codectest.h"
#include "zrcommerrcodes.h"
#include "zrdbshell.h"
#include "zrshoper.h"
#include "zrvarray.h"

using namespace codectest;

namespace {

class Server : public ZrServerAdminShell {
 public:
  unsigned long GetVersion() override { return 1; }
  int GetVerboseMode() override { return 0; }
  int GetClientName(ZrString&) override { return 0; }
};

// Arguments: an int and a list of ints; result: the int.
class ListProbe : public ZrShellOperation {
 public:
  ZrShellOperation* Clone(unsigned short) override { return nullptr; }
  unsigned long OpCode() override { return 0xe0000001; }
  const char* OpName() override { return "ListProbe"; }
  int StreamDescs(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments) override {
    static const ZrStreamDesc value = ZR_STREAM_DESC(ListProbe, value, kZrTypeInt, "value");
    static const ZrStreamDesc list = ZR_STREAM_DESC(ListProbe, list, zrstream::kList | kZrTypeInt, "list");
    static const ZrStreamDesc* const args[] = {&value, &list, nullptr};
    static const ZrStreamDesc* const res[] = {&value, nullptr};
    results = res;
    arguments = args;
    return 0;
  }
  int Execute(ZrServerAdminShell*, ZrDatabaseShell*) override {
    ++executed;
    for (uint32_t i = 0; i < list.GetCount(); ++i) value += *static_cast<int32_t*>(list.Element(i));
    return 0;
  }
  int32_t value = 0;
  ZrLList list{4};
  int executed = 0;
};

}  // namespace

TEST(ShellOperationOverJob, RequestReadInTableOrder) {
  TestPartner partner(zrpeer::kCurrent);
  ListProbe client;
  client.value = 5;
  for (int32_t v : {1, 2}) *static_cast<int32_t*>(client.list.PrepareInsert(client.list.GetCount())) = v;
  ZrZarnComJob* request = NewWriter(&partner);
  ASSERT_EQ(client.StreamW(*request, 0), 0);
  // The int, the count, the two elements: nothing else.
  EXPECT_EQ(Hex(Body(request)), Hex(FromHex("05000000" "02000000" "01000000" "02000000")));

  ZrZarnComJob* received = Reread(request, &partner);
  ZrZarnComJob* reply = NewWriter(&partner);
  ListProbe served;
  Server server;
  EXPECT_EQ(served.ExecuteOnServer(&server, nullptr, *received, *reply), 0);
  EXPECT_EQ(served.executed, 1);
  EXPECT_EQ(Hex(Body(reply)), Hex(FromHex("08000000")));
  delete request;
  delete received;
  delete reply;
}

TEST(ShellOperationOverJob, ListCountBeyondTheJobFailsBeforeAllocating) {
  TestPartner partner(zrpeer::kCurrent);
  Bytes body(40, 0);
  const uint32_t count = 1000000;
  std::memcpy(body.data() + 4, &count, sizeof count);  // after the int
  ZrZarnComJob* received = NewReader(body, &partner);
  ZrZarnComJob* reply = NewWriter(&partner);
  ListProbe served;
  Server server;
  EXPECT_EQ(served.ExecuteOnServer(&server, nullptr, *received, *reply), -2504);
  EXPECT_EQ(served.executed, 0);
  EXPECT_EQ(served.list.GetCount(), 0u);
  EXPECT_EQ(reply->GetJob()->length, 0u);
  delete received;
  delete reply;
}
