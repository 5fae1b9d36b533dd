// The server administration's handlers of the database's state, from a raw
// client after login: versions, the revision log check, the base
// directory, internal records, parent and creation time, and the sync of
// collected entries with its kind check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "servtest.h"
#include "zradminrequests.h"
#include "zrdate.h"
#include "zrdictvers.h"
#include "zrmemfile.h"

namespace {

uint32_t Admin(RawClient& raw) {
  uint32_t number = 0;
  raw.Client().GetRegistration(0xAA30, ZrString(""), number);
  return number;
}

}  // namespace

TEST(ServAdminState, VersionsRecordsParentAndSync) {
  std::string out = WithServer("enableNativeAuth = 0\n", [](ZrMainServer& server, const TempDir& dir) {
    RawClient raw;
    std::string text = raw.ConnectAndOpen(server, dir);
    const uint32_t admin = Admin(raw);
    uint32_t transaction = 0;
    text += " register=" + N(raw.Register(transaction));
    // GetVersions: three words; ExamineRevLog of what they name.
    uint16_t versions[3] = {0xFFFF, 0xFFFF, 0xFFFF};
    int code = raw.Call(0xAA30, admin, 0x3017, transaction, nullptr, [&](ZrZarnComJob* job) {
      for (uint16_t& word : versions) job->GetData(&word, kZrTypeWord, 1);
    });
    text += " versions=" + N(code) + (versions[0] != 0xFFFF && versions[2] != 0xFFFF ? ":3" : ":none");
    code = raw.Call(0xAA30, admin, 0x3050, transaction, [&](ZrZarnComJob* job) {
      ZrDictVersInfo info;
      info.version1 = info.version2 = info.version3 = 0xFFFF;
      return job->PutDataDictVersInfo(info);
    });
    text += " examine=" + N(code);
    // The base directory and an internal record come back as memory files.
    uint32_t length = 0xFFFFFFFF;
    code = raw.Call(
        0xAA30, admin, 0x300b, transaction,
        [](ZrZarnComJob* job) {
          uint16_t mode = 0;
          return job->PutData(&mode, kZrTypeWord, 1);
        },
        [&](ZrZarnComJob* job) {
          MemFile file;
          job->GetDataMf(file, length, 0);
        });
    text += " basedir=" + N(code) + (length != 0xFFFFFFFF ? ":file" : ":none");
    // Creation time and parent.
    ZrDateTime created{ZrDate(), ZrTime()};
    code = raw.Call(0xAA30, admin, 0x3016, transaction, nullptr,
                    [&](ZrZarnComJob* job) { job->GetData(&created, kZrTypeDateTime, 1); });
    text += " created=" + N(code) + (created.date.year >= 2000 ? ":dated" : ":undated");
    ZrString parent("unset");
    code = raw.Call(0xAA30, admin, 0x3014, transaction, nullptr, [&](ZrZarnComJob* job) {
      job->GetData(&parent, kZrTypeString, 1);
    });
    text += " parent=" + N(code) + ":" + (parent.IsEmpty() ? "empty" : parent.StrGet());
    // A sync of one unlock runs it and answers its result (the object is
    // not locked); a kind outside 1 to 5 gives -2515.
    code = raw.Call(0xAA30, admin, 0x3009, transaction, [](ZrZarnComJob* job) {
      ZrSyncEntry entry;
      entry.ref = ZrRef(ZrObjId(), 0, ZrClassId(100, 1));
      entry.ref.id.low = 5;
      entry.kind = 3;
      entry.mode = 0x10;
      return ZrPutSyncRequest(job, 0x956, std::vector<ZrSyncEntry>{entry});
    });
    text += " unlock=" + N(code);
    code = raw.Call(0xAA30, admin, 0x3009, transaction, [](ZrZarnComJob* job) {
      int32_t count = 1;
      ZrRef ref(ZrObjId(), 0, ZrClassId(100, 1));
      char kind = 9;
      int r = job->PutData(&count, kZrTypeLong, 1);
      if (r == 0) r = job->PutData(&ref, kZrTypeRef, 1);
      if (r == 0) r = job->PutData(&kind, kZrTypeChar, 1);
      return r;
    });
    text += " badkind=" + N(code);
    return text;
  });
  EXPECT_EQ(out, "0,0 register=0 versions=0:3 examine=0 basedir=0:file created=0:dated parent=0:empty unlock=-2045 "
                 "badkind=-2515");
}

// One object's lock and watch requests run the kernel's lock and watch
// alone, with the results of the same steps as entries of a sync.
TEST(ServAdminState, ObjectLocksAndWatchesAlone) {
  std::string out = WithServer("enableNativeAuth = 0\n", [](ZrMainServer& server, const TempDir& dir) {
    RawClient raw;
    std::string text = raw.ConnectAndOpen(server, dir);
    const uint32_t admin = Admin(raw);
    uint32_t transaction = 0;
    text += " register=" + N(raw.Register(transaction));
    ZrObjectLockRequest body;
    body.ref = ZrRef(ZrObjId(), 0, ZrClassId(100, 1));
    body.ref.id.low = 5;
    body.mode = 0x10;
    body.watchRef = body.ref;
    auto send = [&](uint16_t op) {
      return N(raw.Call(0xAA30, admin, op, transaction, [&](ZrZarnComJob* job) {
        return op <= 0x3006 ? ZrPutObjectLockRequest(job, 0x956, body) : ZrPutObjectWatchRequest(job, 0x956, body);
      }));
    };
    // The same step as an entry of a sync.
    auto sync = [&](char kind) {
      return N(raw.Call(0xAA30, admin, 0x3009, transaction, [&](ZrZarnComJob* job) {
        ZrSyncEntry entry;
        entry.ref = body.ref;
        entry.kind = kind;
        entry.mode = body.mode;
        entry.watchRef = body.watchRef;
        return ZrPutSyncRequest(job, 0x956, std::vector<ZrSyncEntry>{entry});
      }));
    };
    const uint16_t ops[] = {0x3005, 0x3006, 0x3007, 0x3008};
    for (int i = 0; i < 4; ++i) {
      const std::string alone = send(ops[i]);
      const std::string synced = sync(static_cast<char>(2 + i));
      text += " " + alone + (alone == synced ? "" : "!=" + synced);
    }
    return text;
  });
  // The database has no class 100: the kernel's codes for its objects.
  EXPECT_EQ(out, "0,0 register=0 -2090 -2045 -2090 -2046");
}
