// Transmit Collection's stop rule over the node database, from a raw
// client: a delete of the batch that fails stops the stores behind it
// under a non-optimistic model, so the database keeps what it had; under
// an optimistic model the stores still run.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bucketdb.h"
#include "zrbucketrequests.h"
#include "zrcomreg.h"
#include "zrmemfile.h"

using bucketdb::WithNodeServer;

namespace {

const char kConfig[] = "enableNativeAuth = 0\n";
const int32_t kOld = 0x5A5A1234;  // the node's value, easy to find in its image
const int32_t kNew = 0x5A5A4321;
const uint32_t kOptimistic = 0x10000;

// An object image as it travels: the buffer word, the identifier, the bytes.
struct Image {
  uint32_t word = 0;
  ZrObjId id;
  std::vector<unsigned char> bytes;
  // Where the node's value sits in the bytes, or npos.
  size_t Find(int32_t value) const {
    for (size_t at = 0; at + 4 <= bytes.size(); ++at)
      if (std::memcmp(&bytes[at], &value, 4) == 0) return at;
    return std::string::npos;
  }
};

class TransmitClient {
 public:
  std::string Open(ZrMainServer& server, const TempDir& dir, uint32_t model) {
    std::string text = raw.ConnectAndOpen(server, dir);
    text += " reg=" + N(raw.Register(transaction, model));
    raw.Client().GetRegistration(0xAA30, ZrString(""), admin);
    uint32_t bucket = 0;
    raw.Client().GetRegistration(ZR_COMREG_BUCKET, ZrString(bucketdb::kNodeIndexFile), bucket);
    // The node's reference through a cursor on the class's extent.
    uint32_t cursor = 0;
    raw.Call(
        ZR_COMREG_BUCKET, bucket, zrbucketop::kCreateCru, transaction,
        [](ZrZarnComJob* job) {
          int16_t index = 0;
          return job->PutData(&index, kZrTypeShort, 1);
        },
        [&](ZrZarnComJob* job) { job->GetData(&cursor, kZrTypeDWord, 1); });
    ZrSeekRdRequest seek;
    seek.cursor = cursor;
    raw.Call(
        ZR_COMREG_BUCKET, bucket, zrbucketop::kSeekRd, transaction,
        [&](ZrZarnComJob* job) { return ZrPutSeekRd(job, zrpeer::kCurrent, seek); },
        [&](ZrZarnComJob* job) { job->GetData(&node, kZrTypeRef, 1); });
    return text + (node.id.low != 0 || node.id.high != 0 ? " node" : " no-node");
  }

  // Get of the node; its image in `image`.
  int Load(Image& image) {
    return raw.Call(
        0xAA30, admin, 0x3080, transaction,
        [&](ZrZarnComJob* job) {
          uint32_t flags = 0;
          int16_t count = 0;
          int r = job->PutData(&flags, kZrTypeDWord, 1);
          if (r == 0) r = job->PutData(&node, kZrTypeRef, 1);
          if (r == 0) r = job->PutData(static_cast<const ZrLockSpec*>(nullptr), nullptr);
          if (r == 0) r = job->PutData(static_cast<const ZrLockSpec*>(nullptr), nullptr);
          if (r == 0) r = job->PutData(&count, kZrTypeShort, 1);
          return r;
        },
        [&](ZrZarnComJob* job) {
          ZrRef back;
          int16_t classNumber = 0;
          MemFile file(0, 64);
          uint32_t length = 0;
          if (job->GetData(&back, kZrTypeRef, 1) != 0 || job->GetData(&classNumber, kZrTypeShort, 1) != 0 ||
              job->GetData(&image.word, kZrTypeDWord, 1) != 0 || job->GetData(&image.id, kZrTypeObjId, 1) != 0 ||
              job->GetDataMf(file, length, 0) != 0)
            return;
          image.bytes.assign(length, 0);
          if (length > 0) file.Get(image.bytes.data(), 0, static_cast<int32_t>(length));
        });
  }

  // One Transmit Collection: a delete of an object of a class the
  // dictionary does not have, then the store of the node's image.
  int TransmitFailingDeleteThenStore(const Image& image) {
    return raw.Call(0xAA30, admin, 0x3084, transaction, [&](ZrZarnComJob* job) {
      uint32_t none = 0, one = 1;
      ZrRef missing(node.id, 0, ZrClassId(999, 0));
      MemFile file(0, 64);
      file.Put(image.bytes.data(), 0, static_cast<int32_t>(image.bytes.size()));
      int r = job->PutData(&none, kZrTypeDWord, 1);  // no read-consistent objects
      if (r == 0) r = job->PutData(&one, kZrTypeDWord, 1);
      if (r == 0) r = job->PutData(&missing, kZrTypeRef, 1);
      if (r == 0) r = job->PutData(FLAT);
      if (r == 0) r = job->PutData(&one, kZrTypeDWord, 1);
      if (r == 0) r = job->PutData(&node, kZrTypeRef, 1);
      if (r == 0) r = job->PutData(&image.word, kZrTypeDWord, 1);
      if (r == 0) r = job->PutData(&image.id, kZrTypeObjId, 1);
      if (r == 0) r = job->PutDataMf(file, static_cast<uint32_t>(image.bytes.size()), 0);
      return r;
    });
  }

  // Loads the node into `image` and puts the new value in place of the
  // old one: " load=<code>", with a note when the value is not found.
  std::string LoadChanged(Image& image) {
    std::string text = " load=" + N(Load(image));
    const size_t at = image.Find(kOld);
    if (at == std::string::npos) return text + " value not in the image";
    std::memcpy(&image.bytes[at], &kNew, 4);
    return text;
  }

  // The node read again: " reload=<code>" and which value it holds.
  std::string Reload() {
    Image after;
    std::string text = " reload=" + N(Load(after));
    return text + (after.Find(kNew) != std::string::npos   ? " new"
                   : after.Find(kOld) != std::string::npos ? " old"
                                                           : " none");
  }

  int Commit() {
    return raw.Call(0xAA10, 1, 0x1011, transaction, [](ZrZarnComJob* job) {
      uint32_t none = 0;
      return job->PutData(&none, kZrTypeDWord, 1);
    });
  }

  RawClient raw;
  uint32_t transaction = 0;
  uint32_t admin = 0;
  ZrRef node;
};

}  // namespace

// In a begun level the batch's delete fails; what the store after it did
// is seen once the level is committed and the node is read again.
TEST(TransmitCollection, AFailingDeleteStopsTheStoresUnlessTheModelIsOptimistic) {
  struct Case {
    uint32_t model;
    const char* value;  // the node's value read after the commit
  };
  const Case cases[] = {{0, "old"}, {kOptimistic, "new"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    std::string out = WithNodeServer(kConfig, {kOld}, [&](ZrMainServer& server, const TempDir& dir) {
      TransmitClient client;
      std::string text = client.Open(server, dir, c.model);
      Image image;
      text += client.LoadChanged(image);
      text += " begin=" + N(client.raw.Call(0x1010, client.transaction));
      const int transmitted = client.TransmitFailingDeleteThenStore(image);
      text += std::string(" transmit=") + (transmitted < 0 ? "failed" : N(transmitted));
      text += " commit=" + N(client.Commit());
      return text + client.Reload();
    });
    EXPECT_EQ(out, std::string("0,0 reg=0 node load=0 begin=1 transmit=failed commit=0 reload=0 ") + c.value);
  }
}

// A Commit whose body cannot be read (a count of two read-consistent
// objects and none of them) commits nothing: the level with the stored
// node is rolled back, and the node keeps its old value.
TEST(TransmitCollection, ACommitWhoseBodyCannotBeReadRollsTheStoresBack) {
  std::string out = WithNodeServer(kConfig, {kOld}, [&](ZrMainServer& server, const TempDir& dir) {
    TransmitClient client;
    std::string text = client.Open(server, dir, kOptimistic);
    Image image;
    text += client.LoadChanged(image);
    text += " begin=" + N(client.raw.Call(0x1010, client.transaction));
    const int transmitted = client.TransmitFailingDeleteThenStore(image);
    text += std::string(" transmit=") + (transmitted < 0 ? "failed" : N(transmitted));
    text += " unread=" + N(client.raw.Call(0xAA10, 1, 0x1011, client.transaction, [](ZrZarnComJob* job) {
      uint32_t two = 2;
      return job->PutData(&two, kZrTypeDWord, 1);
    }));
    text += " commit=" + N(client.Commit());
    return text + client.Reload();
  });
  EXPECT_EQ(out, "0,0 reg=0 node load=0 begin=1 transmit=failed unread=-2504 commit=-4011 reload=0 old");
}
