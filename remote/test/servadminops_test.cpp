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

namespace {

// Load Base Directory (0x300b) in the transaction with the lock mode, as a
// client's table of referenced databases is taken (4116) or given back
// (1015): the reply's code.
int LoadBaseDirectory(RawClient& raw, uint32_t transaction, uint16_t mode) {
  return raw.Call(
      0xAA30, Admin(raw), 0x300b, transaction, [mode](ZrZarnComJob* job) { return job->PutData(&mode, kZrTypeWord, 1); },
      [](ZrZarnComJob* job) {
        MemFile file;
        uint32_t length = 0;
        job->GetDataMf(file, length, 0);
      });
}

// Store Base Directory (0x300a) of a record of 32 bytes with lock mode
// 1015, so that the database has one to load: the reply's code.
int StoreBaseDirectory(RawClient& raw, uint32_t transaction) {
  return raw.Call(0xAA30, Admin(raw), 0x300a, transaction, [](ZrZarnComJob* job) {
    const uint16_t mode = 1015;
    MemFile file;
    const std::vector<unsigned char> record(32, 0);
    file.SizeSet(static_cast<int32_t>(record.size()));
    file.Put(record.data(), 0, static_cast<int32_t>(record.size()));
    int r = job->PutData(&mode, kZrTypeWord, 1);
    return r != 0 ? r : job->PutDataMf(file, static_cast<uint32_t>(record.size()), 0);
  });
}

}  // namespace

// The base directory's lock belongs to the transaction that took the table:
// while it is open another client's transaction is refused with -2202, and
// when it ends without giving the table back (committed, aborted,
// deregistered, or its database closed, with or without an open level)
// the other client takes the table.
TEST(ServAdminState, TheBaseDirectoryLockEndsWithTheTransactionThatTookIt) {
  struct Case {
    const char* name;
    bool level;
    uint16_t end;  // 0x1011, 0x1012, 0x1014, or 0x1004 for closing the database
  };
  const Case cases[] = {
      {"commit", true, 0x1011},       {"abort", true, 0x1012},        {"deregister", true, 0x1014},
      {"close", true, 0x1004},        {"deregister-no-level", false, 0x1014},
      {"close-no-level", false, 0x1004},
  };
  for (const Case& c : cases) {
    std::string out = WithServer("enableNativeAuth = 0\n", [&](ZrMainServer& server, const TempDir& dir) {
      RawClient holder, other;
      int16_t opened = 0;
      std::string text = holder.ConnectAndOpen(server, dir, "db", 10, &opened) + " " + other.ConnectAndOpen(server, dir);
      uint32_t held = 0, asking = 0;
      text += " register=" + N(holder.Register(held)) + "," + N(other.Register(asking));
      text += " stored=" + N(StoreBaseDirectory(other, asking));
      if (c.level) text += " begin=" + N(holder.Call(0x1010, held));
      text += " take=" + N(LoadBaseDirectory(holder, held, 4116));
      text += " refused=" + N(LoadBaseDirectory(other, asking, 4116));
      int ended = 0;
      if (c.end == 0x1011)
        ended = holder.Call(0xAA10, 1, 0x1011, held, [](ZrZarnComJob* job) {
          uint32_t none = 0;
          return job->PutData(&none, kZrTypeDWord, 1);
        });
      else if (c.end == 0x1004)
        ended = holder.Client().CloseDatabase(opened);
      else
        ended = holder.Call(c.end, held);
      text += " end=" + N(ended);
      text += " taken=" + N(LoadBaseDirectory(other, asking, 4116));
      text += " given=" + N(LoadBaseDirectory(other, asking, 1015));
      return text;
    });
    std::string expected = "0,0 0,0 register=0,0 stored=0";
    if (c.level) expected += " begin=1";
    expected += " take=0 refused=-2202 end=0 taken=0 given=0";
    EXPECT_EQ(out, expected) << c.name;
  }
}
