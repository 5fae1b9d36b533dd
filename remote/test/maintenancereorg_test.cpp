// The kernel's own reorganisation and re-index run for a client over
// 127.0.0.1: a database of nodes with its index file is reorganised into a
// new data file and re-indexed in place, the nodes read back through the
// server's bucket afterwards, and no reorganisation file stays behind.
#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <fstream>
#include <thread>
#include <unistd.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "adam.h"
#include "blk.h"
#include "blkscan.h"
#include "bucketdb.h"
#include "zradminl.h"
#include "zrlogin.h"
#include "zrroot.h"
#include "zrbuf.h"
#include "zrrootblk.h"
#include "zrsamedesc.h"
#include "zrbucketrequests.h"
#include "zrencdesc.h"
#include "zrmaintenance.h"
#include "zrmemfile.h"

using bucketdb::WithNodeServer;

namespace {

const char kConfig[] = "enableNativeAuth = 0\n";

// Reorg (0x1022) or ReIndex (0x1025) of `name` as a client of 0x956 sends
// it: name, pending rate, flags, parameter set, encryption description.
int Maintain(RawClient& client, uint16_t op, const std::string& name) {
  return client.Call(0xAA10, 1, op, 0, [&](ZrZarnComJob* job) {
    ZrString text(name.c_str());
    uint32_t rate = 10;
    unsigned char flags = 0;
    ZrParameterSet parameters;
    ZrEncryptionDesc none;
    int r = job->PutData(&text, kZrTypeString, 1);
    if (r == 0) r = job->PutData(&rate, kZrTypeDWord, 1);
    if (r == 0) r = job->PutData(&flags, kZrTypeByte, 1);
    if (r == 0) r = job->PutData(parameters);
    if (r == 0) r = job->PutEncryptionDesc(&none);
    return r;
  });
}

// The nodes a fresh client reads through the server's bucket: the count of
// references and of delivered node objects, as "refs/delivered". The client
// closes its opening before it leaves, so that a maintenance request sent
// next does not meet it still open on the server (-2032): a plain
// disconnect closes it only when the server's worker gets round to it.
std::string ReadNodes(ZrMainServer& server, const TempDir& dir) {
  RawClient raw;
  uint32_t transaction = 0, bucket = 0;
  int16_t opened = -1;
  std::string text = raw.ConnectAndOpen(server, dir, "db", 10, &opened);
  if (text != "0,0") return "<open " + text + ">";
  raw.Register(transaction);
  raw.Client().GetRegistration(ZR_COMREG_BUCKET, ZrString(bucketdb::kNodeIndexFile), bucket);
  if (bucket == 0) return "<no bucket>";
  uint32_t cursor = 0;
  int16_t index = 0;
  raw.Call(ZR_COMREG_BUCKET, bucket, zrbucketop::kCreateCru, transaction,
           [&](ZrZarnComJob* job) { return job->PutData(&index, kZrTypeShort, 1); },
           [&](ZrZarnComJob* job) { job->GetData(&cursor, kZrTypeDWord, 1); });
  ZrSeekGetRequest body;
  body.cursor = cursor;
  body.count = 10;
  size_t refs = 0, delivered = 0;
  const int got = raw.Call(
      ZR_COMREG_BUCKET, bucket, zrbucketop::kSeekGet, transaction,
      [&](ZrZarnComJob* job) { return ZrPutSeekGet(job, zrpeer::kCurrent, body); },
      [&](ZrZarnComJob* job) {
        int16_t found = 0;
        if (job->GetData(&found, kZrTypeShort, 1) != 0 || found < 0) return;
        std::vector<ZrRef> read(static_cast<size_t>(found));
        if (found > 0 && job->GetData(read.data(), kZrTypeRef, static_cast<uint32_t>(found)) != 0) return;
        refs = read.size();
        while (job->GetJob()->length > 0) {
          ZrObjId id, bufferId;
          int16_t classNumber = 0;
          uint32_t word = 0, length = 0;
          MemFile image(0, 64);
          if (job->GetData(&id, kZrTypeObjId, 1) != 0 || job->GetData(&classNumber, kZrTypeShort, 1) != 0 ||
              job->GetData(&word, kZrTypeDWord, 1) != 0 || job->GetData(&bufferId, kZrTypeObjId, 1) != 0 ||
              job->GetDataMf(image, length, 0) != 0)
            return;
          if (classNumber == bucketdb::kNodeNumber && length > 0) ++delivered;
        }
      });
  raw.Deregister(transaction);
  const int closed = raw.Client().CloseDatabase(opened);
  if (closed < 0) return "<close " + N(closed) + ">";
  return got != 0 ? "<seek " + N(got) + ">" : N(refs) + "/" + N(delivered);
}

// The names in the database's directory other than the data and index
// files the database had before.
std::string SideFiles(const std::string& directory) {
  std::string found;
  if (DIR* d = ::opendir(directory.c_str())) {
    while (dirent* entry = ::readdir(d)) {
      const std::string name = entry->d_name;
      if (name == "." || name == ".." || name.find(".reo") == std::string::npos) continue;
      found += name + " ";
    }
    ::closedir(d);
  }
  return found;
}

ino_t Inode(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// The data file of the database directory: its only "*.dat" file.
std::string DataFile(const std::string& directory) {
  std::string found;
  if (DIR* d = ::opendir(directory.c_str())) {
    while (dirent* entry = ::readdir(d)) {
      const std::string name = entry->d_name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dat") == 0) found = directory + "/" + name;
    }
    ::closedir(d);
  }
  return found;
}

// "Node" changed in the dictionary: "weight" added behind "value" (a new
// class version); the database then takes the changed dictionary. "" or
// the failing step.
std::string EvolveNode(const std::string& dir) {
  ZrClassDict dict;
  int r = dict.Connect(ZrString("LOCAL"));
  if (r == 0) r = dict.Open(ZrString((dir + "/dict").c_str()), 4, nullptr, 0);
  if (r == 0) r = dict.BeginModify();
  if (r != 0) return "open " + N(r);
  auto* desc = new ZrMetaPersClass(&dict, nullptr, ZrNoSurrTuple);
  desc->SetName(ZrString("Node"));
  for (const char* name : {"value", "weight"}) {
    auto* member = new ZrTypeMember(&dict, nullptr, ZrNoSurrTuple);
    member->SetName(ZrString(name));
    member->SetTypeId(kZrTypeLong);
    desc->AppendMember(member);
  }
  unsigned short flags = 0;
  r = dict.AddDesc(desc, flags, 0, nullptr);
  if (r != ZR_CHANGED_DESC) return "change " + N(r);
  r = dict.Link();
  if (r == 0) r = dict.EndModify();
  const int closed = dict.Close();
  if (r != 0 || closed != 0) return "end " + N(r) + " " + N(closed);
  ZrBase base;
  base.Connect(ZrString("LOCAL"));
  r = base.Update(ZrString((dir + "/db").c_str()), 0, nullptr);
  return r == 0 ? "" : "update " + N(r);
}

// The class versions of the stored nodes, in record order.
std::string NodeVersions(const std::string& dir) {
  ZrClassDict dict;
  ZrBase db;
  int r = dict.Connect(ZrString("LOCAL"));
  if (r == 0) r = dict.Open(ZrString((dir + "/dict").c_str()), 4, nullptr, 0);
  if (r == 0) r = db.Connect(ZrString("LOCAL"));
  if (r == 0) r = db.Open(ZrString((dir + "/db").c_str()), 2, &dict, 0);
  if (r != 0) return "<open " + N(r) + ">";
  std::string text;
  auto* admin = dynamic_cast<ZrLocalAdmin*>(db.GetAdmin());
  ADAM* data = admin != nullptr ? admin->GetRootBlock()->GetDataFile() : nullptr;
  if (data != nullptr) {
    const uint8_t kind = static_cast<uint8_t>((data->GetFlags() & BLK_KIND_CLASSES) | BLK_KIND_USER);
    const uint32_t prefix = data->GetRecordHeaderSize();
    ADAMIterator records(nullptr, data, kind);
    while (records.Next() >= 0) {
      if (admin->GetRootBlock()->IsInternalRecord(records.id)) continue;
      MemFile image(1024, 512);
      uint32_t length = 0;
      if (BlkMfRead(data->GetBlkh(), records.id, length, &image, kind, nullptr, nullptr, nullptr) < 0) continue;
      unsigned char bytes[ZrRecordHeader::kSize];
      if (image.Get(bytes, static_cast<int32_t>(prefix), ZrRecordHeader::kSize) != ZrRecordHeader::kSize) continue;
      ZrRecordHeader header;
      ZrReadRecordHeader(&header, bytes);
      if (header.classNumber == bucketdb::kNodeNumber) text += "v" + N(header.classVersion) + " ";
    }
  }
  db.Close();
  dict.Close();
  return text;
}

}  // namespace

// A version-all run for a client stores every node of the older class
// version in the newest one; the nodes stay readable through the server.
// With user authorisation the run logs in with the administrator's name
// and password of its parameters.
TEST(MaintenanceRun, VersAllOverTheWireStoresEveryObjectInTheNewestVersion) {
  for (const bool authorization : {false, true}) {
    TempDir dir;
    const std::string out = InChild([&] {
      unsetenv("ZRPATH");
      unsetenv("ZARNDEBUG");
      std::ofstream(dir / "test.cfg") << kConfig;
      setenv("ZRINIFILE", (dir / "test.cfg").c_str(), 1);
      // The application's login: the administrator.
      struct Administrator : ZrLogin {
        int Callback(ZrString& user, ZrString& password, int, const ZrBaseDesc*) override {
          user = "KELVOSU";
          password = "secret";
          return 0;
        }
      } administrator;
      auto application = [&](const std::function<std::string()>& work) {
        if (InitZARN(ZrSingleTransaction, "app", 1) < 0) return std::string("<no application runtime>");
        ZrLogin* before = ZrBase::ZARN()->RegisterLoginCallback(&administrator);
        ZrSetObjectRegistry(ZrMgr::ObjectDoor());
        std::string text = work();
        ZrSetObjectRegistry(nullptr);
        ZrBase::ZARN()->RegisterLoginCallback(before);
        DeinitZARN();
        return text;
      };
      std::string text = application([&] {
        const int made = bucketdb::MakeNodeDatabase(dir.path(), {5, 6, 7}, authorization);
        if (made != 0) return "<no database: " + N(made) + ">";
        const std::string evolved = EvolveNode(dir.path());
        return evolved.empty() ? "before " + NodeVersions(dir.path()) : "<" + evolved + ">";
      });
      if (StartServerRuntime() < 0) return text + "<no runtime>";
      ___ZrCommContext(1);
      FileConsole* writer = new FileConsole(dir / "console.txt");
      _smp_io* previous = GetConsole()->SetWriter(writer);
      {
        ZrMainServer server(FreePair().c_str());
        std::thread loop([&] { server.Run(); });
        RawClient maintainer;
        maintainer.Connect(server);
        const std::string db = dir / "db";
        for (int run = 0; run < 2; ++run) {
          const int result = maintainer.Call(0xAA10, 1, 0x1026, 0, [&](ZrZarnComJob* job) {
            ZrString name(db.c_str());
            uint32_t rate = 10;
            ZrEncryptionDesc none;
            ZrParameterSet parameters;
            // The administrator's login, the password in its login form.
            ZrString clear("secret");
            parameters.Set(ZrString("userName"), ZrString("KELVOSU"));
            parameters.Set(ZrString("passWord"), ZrAdmin::Crypt(clear));
            int r = job->PutData(&name, kZrTypeString, 1);
            if (r == 0) r = job->PutData(&rate, kZrTypeDWord, 1);
            if (r == 0) r = job->PutEncryptionDesc(&none);
            if (r == 0) r = job->PutData(parameters);
            return r;
          });
          text += "; versall " + N(result);
        }
        if (!authorization) text += " read " + ReadNodes(server, dir);
        server.ShutDown();
        loop.join();
      }
      GetConsole()->SetWriter(previous);
      delete writer;
      ___ZrCommContext(0);
      DeinitZARN();
      return text + "; after " + application([&] { return NodeVersions(dir.path()); });
    });
    EXPECT_EQ(out, std::string("before v0 v0 v0 ; versall 0; versall 0") + (authorization ? "" : " read 3/3") +
                       "; after v1 v1 v1 ")
        << authorization;
  }
}

TEST(MaintenanceRun, ReIndexAndReorgOfADatabaseWithObjectsLeaveEveryNodeReadable) {
  std::string out = WithNodeServer(kConfig, {5, 6, 7}, [](ZrMainServer& server, const TempDir& dir) {
    const std::string db = dir / "db";
    const std::string data = DataFile(db);
    const ino_t before = Inode(data);
    std::string text = "before " + ReadNodes(server, dir);
    RawClient maintainer;
    maintainer.Connect(server);
    // The re-index runs on the data file that stays.
    text += "; reindex " + N(Maintain(maintainer, 0x1025, db));
    text += " same-file " + N(Inode(data) == before);
    text += " side [" + SideFiles(db) + "]";
    text += " after " + ReadNodes(server, dir);
    // The reorganisation puts a new data file in place, its objects found
    // again through the rebuilt trees.
    text += "; reorg " + N(Maintain(maintainer, 0x1022, db));
    const ino_t reorganised = Inode(data);
    text += " new-file " + N(reorganised != 0 && reorganised != before);
    text += " side [" + SideFiles(db) + "]";
    text += " after " + ReadNodes(server, dir);
    // Once more over the reorganised file.
    text += "; again " + N(Maintain(maintainer, 0x1022, db));
    text += " after " + ReadNodes(server, dir);
    return text;
  });
  EXPECT_EQ(out,
            "before 3/3; reindex 0 same-file 1 side [] after 3/3; "
            "reorg 0 new-file 1 side [] after 3/3; again 0 after 3/3");
}

// A database kept in one file refuses to be re-indexed in place (-2603):
// the server reorganises it instead, a new data file takes its name, and
// the nodes read back through the trees rebuilt in it.
TEST(MaintenanceRun, AReIndexOfAOneFileDatabaseReorganisesIt) {
  std::string out = WithNodeServer(
      kConfig, {5, 6, 7},
      [](ZrMainServer& server, const TempDir& dir) {
        const std::string db = dir / "db";
        struct stat status {};
        std::string text = std::string(::stat(db.c_str(), &status) == 0 && S_ISREG(status.st_mode) ? "file" : "?");
        const ino_t before = Inode(db);
        text += " before " + ReadNodes(server, dir);
        RawClient maintainer;
        maintainer.Connect(server);
        text += "; reindex " + N(Maintain(maintainer, 0x1025, db));
        text += " new-file " + N(Inode(db) != 0 && Inode(db) != before);
        text += " side [" + SideFiles(dir.path()) + "]";
        text += " after " + ReadNodes(server, dir);
        return text;
      },
      false, true);
  EXPECT_EQ(out, "file before 3/3; reindex 0 new-file 1 side [] after 3/3");
}

TEST(MaintenanceRun, AReorgOverTheWirePutsANewDataFileInPlace) {
  std::string out = WithServer(kConfig, [](ZrMainServer& server, const TempDir& dir) {
    const std::string db = dir / "db";
    const std::string data = DataFile(db);
    const ino_t before = Inode(data);
    RawClient maintainer;
    std::string text = N(maintainer.Connect(server));
    text += "; reorg " + N(Maintain(maintainer, 0x1022, db));
    text += " new-file " + N(before != 0 && Inode(data) != 0 && Inode(data) != before);
    text += " side [" + SideFiles(db) + "]";
    RawClient reader;
    text += " open " + reader.ConnectAndOpen(server, dir, "db");
    return text;
  });
  EXPECT_EQ(out, "0; reorg 0 new-file 1 side [] open 0,0");
}

// A server killed with SIGKILL at either side of the file exchange of a
// real reorganisation of a database with nodes. Killed behind the rename,
// the reorganised file is the database: after a restart every node reads
// back through the server. Killed before it, the old data file keeps the
// kernel's mark of an unfinished reorganisation (its trees were rebuilt
// over the copy's records), so an ordinary open is refused with -7008
// until a reorganisation, which the server then runs over the old file;
// no node is lost and no side file stays behind.
TEST(MaintenanceRun, AServerKilledInTheFileExchangeLosesNoNode) {
  struct Case {
    int step;
    const char* expected;
  };
  const Case cases[] = {
      {1, "<open 0,-7008> reorg 0 3/3 side []"},
      {2, "3/3 side []"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    TempDir dir;
    const std::string killed = InChild([&] {
      unsetenv("ZRPATH");
      unsetenv("ZARNDEBUG");
      std::ofstream(dir / "test.cfg") << kConfig;
      setenv("ZRINIFILE", (dir / "test.cfg").c_str(), 1);
      if (InitZARN(ZrSingleTransaction, "app", 1) < 0) return std::string("<no application runtime>");
      ZrSetObjectRegistry(ZrMgr::ObjectDoor());
      const int made = bucketdb::MakeNodeDatabase(dir.path(), {5, 6, 7}, false, false);
      ZrSetObjectRegistry(nullptr);
      DeinitZARN();
      if (made != 0) return "<no database: " + N(made) + ">";
      if (StartServerRuntime() < 0) return std::string("<no runtime>");
      ___ZrCommContext(1);
      static int stopAt;
      stopAt = c.step;
      ZrSetReplaceDatabaseFileHook([](int at) {
        if (at == stopAt) ::kill(::getpid(), SIGKILL);
      });
      ZrMainServer server(FreePair().c_str());
      std::thread loop([&] { server.Run(); });
      RawClient maintainer;
      maintainer.Connect(server);
      const int reorganised = Maintain(maintainer, 0x1022, dir / "db");
      std::_Exit(reorganised == 0 ? 0 : 1);
      return std::string("not stopped");
    });
    EXPECT_EQ(killed, "<killed 9>");
    const std::string after = InChild([&] {
      unsetenv("ZRPATH");
      setenv("ZRINIFILE", (dir / "test.cfg").c_str(), 1);
      if (StartServerRuntime() < 0) return std::string("<no runtime>");
      ___ZrCommContext(1);
      std::string text;
      {
        ZrMainServer server(FreePair().c_str());
        std::thread loop([&] { server.Run(); });
        text = ReadNodes(server, dir);
        if (text.rfind("<open", 0) == 0) {
          RawClient maintainer;
          maintainer.Connect(server);
          text += " reorg " + N(Maintain(maintainer, 0x1022, dir / "db"));
          text += " " + ReadNodes(server, dir);
        }
        text += " side [" + SideFiles(dir / "db") + "]";
        server.ShutDown();
        loop.join();
      }
      ___ZrCommContext(0);
      DeinitZARN();
      return text;
    });
    EXPECT_EQ(after, c.expected);
  }
}
