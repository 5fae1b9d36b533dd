// The server's database maintenance requests over 127.0.0.1: the opening
// that keeps other clients out, the probe with the recovery switched off
// and on again, the re-index and update paths, the login that a database
// with user authorisation asks for, the reply of the external backup by
// client version, the crash-safe exchange of the database file, and the
// names an ordinary connection may give.
// The kernel's reorganisation itself is stood in for by a recording work.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "blk.h"
#include "blkmaint.h"
#include "servtest.h"
#include "zradmin.h"
#include "zradminl.h"
#include "zrconfig.h"
#include "zrencdesc.h"
#include "zrevent.h"
#include "zrfilexchange.h"
#include "zrdbevents.h"
#include "zrlockfile.h"
#include "zrmemfile.h"
#include "zrmaintenance.h"
#include "zrrepldesc.h"
#include "zrrootblk.h"

namespace {

const char kServer[] = "enableNativeAuth = 0\n";

std::string FileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// Records the work asked of it; the reorganisation writes a copy of the
// database file beside it. The copy is written at the file exchange's first
// step, once the kernel's run opening has closed: that close still writes
// the new file the opening made (its root record and store header) and
// gives the database file its last stamps.
struct RecordingWork : ZrMaintenanceWork {
  ~RecordingWork() override {
    if (copying == this) {
      copying = nullptr;
      ZrSetReplaceDatabaseFileHook(nullptr);
    }
  }
  static RecordingWork* copying;  // the work whose copy the exchange writes
  static void (*exchangeHook)(int step);  // a test's own hook of the exchange, after the copy
  static void Exchange(int step) {
    if (step == 1 && copying != nullptr && !copying->source.empty()) {
      std::ofstream(copying->copy, std::ios::binary | std::ios::trunc) << FileBytes(copying->source);
      copying->source.clear();
    }
    if (exchangeHook != nullptr) exchangeHook(step);
  }
  std::string source;         // the database file the copy still to be written copies
  std::string log;
  std::string dir;
  int recovery = 0;           // the answer of RecoveryState
  int updateAnswer = 0;
  int reorgAnswer = 0;
  uint16_t refuseMode = 0;    // the running mode whose opening answers `refusal`
  int refusal = 0;
  bool copyWritten = false;
  std::string copy;           // the copy the last reorganisation wrote

  static std::string DataFile(ZrBase* base) {
    auto* admin = dynamic_cast<ZrLocalAdmin*>(base->GetAdmin());
    return admin != nullptr && admin->GetRootBlock() != nullptr ? admin->GetRootBlock()->GetPhysicalName().StrGet()
                                                                : "";
  }
  bool logModes = false;      // log the running mode of every opening
  int Opened(ZrBase*, unsigned short runningMode, int result) override {
    if (logModes) {
      char mode[16];
      std::snprintf(mode, sizeof mode, "open=%x,", runningMode);
      log += mode;
    }
    if (result >= 0 && refuseMode == runningMode && refusal != 0) return refusal;
    return result;
  }
  int CheckReorgDiskSpace(ZrBase*) override {
    log += "space,";
    return 0;
  }
  int RecoveryState(ZrBase*, ZrParameterSet& state) override {
    log += "state,";
    if (recovery == 0) state.Set(ZrString("recoveryDirectory"), ZrString("r1"));
    return recovery;
  }
  int DisableRecovery(ZrBase*) override {
    log += "off,";
    return 0;
  }
  int EnableRecovery(ZrBase*) override {
    log += "on,";
    return 0;
  }
  int ConfigureRecovery(ZrBase*, const ZrParameterSet& state) override {
    const ZrString* value = nullptr;
    const_cast<ZrParameterSet&>(state).Find(ZrString("recoveryDirectory"), value);
    log += std::string("configure=") + (value != nullptr ? value->StrGet() : "none") + ",";
    return 0;
  }
  int SuppressRecovery(ZrBase*, bool on) override {
    log += on ? "mark," : "unmark,";
    return 0;
  }
  int IsRootBlockPropertySet(ZrBase*, unsigned short) override { return 0; }
  int Scan(ZrBase*, ZrIndexDataStreamContainer*& streams) override {
    log += "scan,";
    streams = nullptr;
    return scanAnswer;
  }
  int scanAnswer = 0;
  std::string Mark(const ZrParameterSet* parameters, const char* key) {
    const ZrString* value = nullptr;
    if (parameters != nullptr) const_cast<ZrParameterSet*>(parameters)->Find(ZrString(key), value);
    return value != nullptr ? std::string("+") + value->StrGet() : "";
  }
  int Reorg(ZrBase* base, const ZrParameterSet* parameters, ZrIndexDataStreamContainer*) override {
    log += "reorg" + Mark(parameters, "sent") + Mark(parameters, "adminLogFile") + ",";
    const std::string file = DataFile(base);
    std::ofstream(dir + "/datafile.txt") << file;
    // The copy goes where the kernel's run opening made its new file.
    ZrString kernelFile, kernelCopy;
    copy = ZrMaintenanceWork::GetReorgFileNames(base, kernelFile, kernelCopy) == 1 ? kernelCopy.StrGet()
                                                                                   : file + ".new";
    source = file;
    copying = this;
    ZrSetReplaceDatabaseFileHook(&Exchange);
    copyWritten = true;
    return reorgAnswer;
  }
  int ReIndex(ZrBase*, const ZrParameterSet* parameters, ZrIndexDataStreamContainer*) override {
    log += "reindex" + Mark(parameters, "implicitObjectVersioning") + ",";
    return 0;
  }
  int UpdateIndex(ZrBase*, const ZrParameterSet*) override {
    log += "update,";
    return updateAnswer;
  }
  int Defragment(ZrBase*, unsigned long flags) override {
    char text[24];
    std::snprintf(text, sizeof text, "defragment=%lx,", flags);
    log += text;
    return 0;
  }
  int GetReorgFileNames(ZrBase* base, ZrString& databaseFile, ZrString& copy) override {
    if (!copyWritten) return 0;
    copyWritten = false;
    log += "names,";
    const std::string file = DataFile(base);
    databaseFile = file.c_str();
    copy = this->copy.c_str();
    return 1;
  }
};

RecordingWork* RecordingWork::copying = nullptr;
void (*RecordingWork::exchangeHook)(int) = nullptr;

// A request of name, pending rate, flags, parameter set and encryption
// description as a client of 0x956 writes Reorg and ReIndex.
std::function<int(ZrZarnComJob*)> NameRateFlags(const std::string& name, bool withSent = false,
                                                const std::string& logFile = "") {
  return [name, withSent, logFile](ZrZarnComJob* job) {
    ZrString text(name.c_str());
    uint32_t rate = 10;
    unsigned char flags = 0;
    ZrParameterSet parameters;
    if (withSent) parameters.Set(ZrString("sent"), ZrString("yes"));
    if (!logFile.empty()) parameters.Set(ZrString("adminLogFile"), ZrString(logFile.c_str()));
    ZrEncryptionDesc none;
    int r = job->PutData(&text, kZrTypeString, 1);
    if (r == 0) r = job->PutData(&rate, kZrTypeDWord, 1);
    if (r == 0) r = job->PutData(&flags, kZrTypeByte, 1);
    if (r == 0) r = job->PutData(parameters);
    if (r == 0) r = job->PutEncryptionDesc(&none);
    return r;
  };
}

// Name, pending rate, encryption description and a parameter set: Update
// and VersAll toward a client of 0x956.
std::function<int(ZrZarnComJob*)> NameRateParameters(const std::string& name, const ZrParameterSet& parameters) {
  return [name, &parameters](ZrZarnComJob* job) {
    ZrString text(name.c_str());
    uint32_t rate = 10;
    ZrEncryptionDesc none;
    int r = job->PutData(&text, kZrTypeString, 1);
    if (r == 0) r = job->PutData(&rate, kZrTypeDWord, 1);
    if (r == 0) r = job->PutEncryptionDesc(&none);
    if (r == 0) r = job->PutData(const_cast<ZrParameterSet&>(parameters));
    return r;
  };
}

// The names block of a reply: "physical|dictionary|stamp read".
std::function<void(ZrZarnComJob*)> ReadNames(std::string& out) {
  return [&out](ZrZarnComJob* job) {
    ZrString physical, dict, logicalDict, physicalDict;
    ZrDateTime stamp{ZrDate(), ZrTime()};
    int r = job->GetData(&physical, kZrTypeString, 1);
    if (r == 0) r = job->GetData(&dict, kZrTypeString, 1);
    if (r == 0) r = job->GetData(&logicalDict, kZrTypeString, 1);
    if (r == 0) r = job->GetData(&physicalDict, kZrTypeString, 1);
    if (r == 0) r = job->GetData(&stamp, kZrTypeDateTime, 1);
    out = r == 0 ? std::string(physical.StrGet()) + "|" + physicalDict.StrGet() : "<" + N(r) + ">";
  };
}

// The current database is gone when External Backup answers -2008.
int ExternalInfo(RawClient& client) {
  return client.Call(0xAA10, 1, 0x1027, 0, [](ZrZarnComJob* job) {
    ZrString name("");
    uint32_t action = 2;
    int r = job->PutData(&name, kZrTypeString, 1);
    if (r == 0) r = job->PutData(&action, kZrTypeDWord, 1);
    return r;
  });
}

std::string NameRequest(RawClient& client, uint16_t op, const std::string& name, bool flags) {
  return N(client.Call(0xAA10, 1, op, 0, [&](ZrZarnComJob* job) {
    ZrString text(name.c_str());
    unsigned char zero = 0;
    ZrEncryptionDesc none;
    int r = job->PutData(&text, kZrTypeString, 1);
    if (r == 0 && flags) r = job->PutData(&zero, kZrTypeByte, 1);
    if (r == 0 && op != 0x1020) r = job->PutEncryptionDesc(&none);
    return r;
  }));
}

}  // namespace

TEST(Maintenance, ReorgKeepsOtherClientsOutAndClosesEveryOpening) {
  std::string out = WithServer(kServer, [](ZrMainServer& server, const TempDir& dir) {
    RecordingWork work;
    work.dir = dir.path();
    ZrMaintenanceWork::Install(&work);
    RawClient holder, maintainer;
    const std::string db = dir / "db";
    int16_t held = -1;
    ZrString physical, dict((dir / "dict").c_str());
    std::string text = N(holder.Connect(server)) + ",";
    text += N(holder.Client().OpenDatabase(ZrString(db.c_str()), held, ZR_MODE_RDWR, physical, 0, 0, &dict,
                                           nullptr)) + ";";
    text += N(maintainer.ConnectAndOpen(server, dir, "db2") == "0,0") + ";";
    // Held by the other client: the probe's -2032, nothing is worked.
    std::string names;
    text += N(maintainer.Call(0xAA10, 1, 0x1022, 0, NameRateFlags(db), ReadNames(names))) + ":" + work.log + ";";
    // Free once its holder closed it: reorganised, names block, no current
    // database afterwards (db2 opened before was replaced).
    holder.Client().CloseDatabase(held);
    work.log.clear();
    text += N(maintainer.Call(0xAA10, 1, 0x1022, 0, NameRateFlags(db, true), ReadNames(names))) + ":" + work.log;
    text += ";" + N(names.find("/db") != std::string::npos && names.find("dict") != std::string::npos);
    text += ";" + N(ExternalInfo(maintainer));
    // Held again: refused, and the database file stays as it is.
    std::string file;
    std::ifstream(dir / "datafile.txt") >> file;
    held = -1;
    holder.Client().OpenDatabase(ZrString(db.c_str()), held, ZR_MODE_RDWR, physical, 0, 0, &dict, nullptr);
    const std::string bytes = FileBytes(file);
    text += ";" + N(maintainer.Call(0xAA10, 1, 0x1022, 0, NameRateFlags(db), ReadNames(names)));
    text += "," + N(!bytes.empty() && FileBytes(file) == bytes);
    holder.Client().CloseDatabase(held);
    // Recovery off: it stays off.
    work.log.clear();
    work.recovery = -2257;
    text += ";" + N(maintainer.Call(0xAA10, 1, 0x1022, 0, NameRateFlags(db), ReadNames(names))) + ":" + work.log;
    ZrMaintenanceWork::Install(nullptr);
    return text;
  });
  EXPECT_EQ(out,
            "0,0;1;-2032:;"
            "0:space,state,scan,mark,off,reorg+yes,names,on,configure=r1,unmark,;1;-2008;-2032,1;"
            "0:space,state,scan,reorg,names,unmark,");
}

// A reorganisation that fails (asked for by itself, and as the re-index
// that the database refuses) on a database with recovery on: the request
// answers the failure, and recovery, which the probe switched off for the
// run, is switched on again with its settings. It once stayed off after a
// failed run, so that every later transaction went without it.
TEST(Maintenance, AFailedReorganisationSwitchesRecoveryBackOn) {
  std::string out = WithServer(kServer, [](ZrMainServer& server, const TempDir& dir) {
    RecordingWork work;
    work.dir = dir.path();
    work.reorgAnswer = -2000;
    ZrMaintenanceWork::Install(&work);
    RawClient client;
    std::string text = N(client.Connect(server));
    const std::string db = dir / "db";
    std::string names;
    for (int operation : {0x1022, 0x1025}) {
      work.log.clear();
      work.refuseMode = operation == 0x1025 ? 0x43 : 0;
      work.refusal = operation == 0x1025 ? -2603 : 0;
      text += ";" + N(client.Call(0xAA10, 1, operation, 0, NameRateFlags(db, true), ReadNames(names))) + ":" +
              work.log;
    }
    ZrMaintenanceWork::Install(nullptr);
    return text;
  });
  EXPECT_EQ(out,
            "0;-2000:space,state,scan,mark,off,reorg+yes,names,on,configure=r1,unmark,"
            ";-2000:state,scan,mark,off,reorg+yes,names,on,configure=r1,unmark,");
}

// The lock file of a database that another client holds, read through
// the client communication: the holder's application with the server's
// protocol entry; once it closed the database the file lists no one.
TEST(Maintenance, GetLockFileInfoListsTheApplicationsOfTheLockFile) {
  std::string out = WithServer(std::string(kServer) + "createLockFile = 1\n", [](ZrMainServer& server, const TempDir& dir) {
    RawClient holder, reader;
    const std::string db = dir / "db";
    int16_t held = -1;
    ZrString physical, dict((dir / "dict").c_str());
    std::string text = N(holder.Connect(server)) + ",";
    text += N(holder.Client().OpenDatabase(ZrString(db.c_str()), held, ZR_MODE_RDWR, physical, 0, 0, &dict,
                                           nullptr));
    text += " " + N(reader.Connect(server));
    ZrLockFileInfo info;
    text += " info=" + N(reader.Client().GetLFInfo(ZrString(db.c_str()), 0, info));
    text += " apps=" + N(info.Count());
    for (ZrLF_Apps* app = info.FirstApp(); app != nullptr; app = ZrLockFileInfo::NextApp(app)) {
      int protocols = 0;
      for (ZrLinkedListItem* at = app->protocols.First(); at != nullptr; at = at->Next()) ++protocols;
      const std::string logical = app->logicalName.StrGet(), file = app->physicalName.StrGet();
      text += " [" + N(logical == db) + "|" + N(file == db + "/objects.dat") + "|" + N(app->openMode) + "|" +
              N(protocols) + "]";
    }
    holder.Client().CloseDatabase(held);
    ZrLockFileInfo after;
    text += " after=" + N(reader.Client().GetLFInfo(ZrString(db.c_str()), 0, after)) + ":" + N(after.Count());
    // An ordinary connection names no absolute path for the removal.
    text += " remove=" + N(reader.Client().RemoveLF(ZrString(db.c_str()), 0));
    return text;
  });
  EXPECT_EQ(out, "0,0 0 info=0 apps=1 [1|1|2|1] after=0:0 remove=-2031");
}

// The client communication's maintenance operations over 127.0.0.1: the
// reorganisation of a held database is refused and of a free one runs,
// its names block reaching the session; an ordinary connection's names
// outside the database directory are refused.
TEST(Maintenance, TheClientsMaintenanceOperationsReachTheHandlers) {
  std::string out = WithServer(kServer, [](ZrMainServer& server, const TempDir& dir) {
    RecordingWork work;
    work.dir = dir.path();
    ZrMaintenanceWork::Install(&work);
    RawClient holder, maintainer;
    const std::string db = dir / "db";
    int16_t held = -1;
    ZrString physical, dict((dir / "dict").c_str());
    std::string text = N(holder.Connect(server)) + ",";
    text += N(holder.Client().OpenDatabase(ZrString(db.c_str()), held, ZR_MODE_RDWR, physical, 0, 0, &dict,
                                           nullptr));
    text += " " + N(maintainer.Connect(server));
    text += " held=" + N(maintainer.Client().ReorgDatabase(ZrString(db.c_str()), nullptr)) + ":" + work.log;
    // Convert opens the database exclusively too.
    text += " heldconvert=" + N(maintainer.Client().ConvertDatabase(ZrString(db.c_str()), nullptr));
    holder.Client().CloseDatabase(held);
    work.log.clear();
    text += " free=" + N(maintainer.Client().ReorgDatabase(ZrString(db.c_str()), nullptr));
    text += work.log.find("reorg") != std::string::npos ? ":reorganised" : ":" + work.log;
    const std::string named = maintainer.Session().GetPhysicalName().StrGet();
    text += named.rfind(db, 0) == 0 ? " named" : " unnamed:" + named;
    work.log.clear();
    text += " reindex=" + N(maintainer.Client().ReIndexDatabase(ZrString(db.c_str()), nullptr));
    text += work.log.find("reindex") != std::string::npos ? ":reindexed" : ":" + work.log;
    work.log.clear();
    text += " convert=" + N(maintainer.Client().ConvertDatabase(ZrString(db.c_str()), nullptr)) + ":" + work.log;
    text += " delete=" + N(maintainer.Client().DeleteDatabase(ZrString("../x"), nullptr));
    text += " force=" + N(maintainer.Client().ForceNoRecovery(ZrString(db.c_str()))) + "," +
            N(maintainer.Client().ForceDisableReplication(ZrString(db.c_str())));
    text += " copy=" + N(maintainer.Client().CopyDatabase(ZrString("db"), ZrString((dir / "copy").c_str()), nullptr));
    ZrString mapped("unchanged");
    const int map = maintainer.Client().MapDatabaseName(ZrString("plain"), mapped);
    text += " map=" + N(map) + ":" + mapped.StrGet();
    // No current database: the backup's information is refused, and the
    // strings of the reply are read into the caller's.
    ZrString directory("d"), file("f");
    const int backup = maintainer.Client().ExternalBackup(ZrString(""), directory, file, 2);
    text += " backup=" + N(backup) + ":" + directory.StrGet() + "|" + file.StrGet();
    // A restore file outside the database directory is refused.
    ZrRestoreDesc restore(0);
    restore.SetName(ZrString("/etc/passwd"));
    text += " restore=" + N(maintainer.Client().RestoreBackup(ZrString("db"), &restore));
    ZrMaintenanceWork::Install(nullptr);
    return text;
  });
  EXPECT_EQ(out,
            "0,0 0 held=-2032: heldconvert=-2032 free=0:reorganised named reindex=0:reindexed convert=0: "
            "delete=-2031 force=-2031,-2031 "
            "copy=-2031 map=0:plain backup=-2008:| restore=-2031");
}

TEST(Maintenance, ALogFileNamedByTheClientNeverReachesTheWork) {
  std::string out = WithServer(kServer, [](ZrMainServer& server, const TempDir& dir) {
    RecordingWork work;
    work.dir = dir.path();
    ZrMaintenanceWork::Install(&work);
    RawClient maintainer;
    const std::string db = dir / "db";
    std::string text = N(maintainer.ConnectAndOpen(server, dir, "db2") == "0,0") + ";";
    std::string names;
    text += N(maintainer.Call(0xAA10, 1, 0x1022, 0, NameRateFlags(db, true, dir / "chosen.log"), ReadNames(names)));
    text += ":" + work.log;
    ZrMaintenanceWork::Install(nullptr);
    return text;
  });
  EXPECT_NE(out.find("reorg+yes,"), std::string::npos) << out;
  EXPECT_EQ(out.find("chosen.log"), std::string::npos) << out;
}

TEST(Maintenance, ReIndexUpdateAndVersAllFollowTheKernelsAnswers) {
  std::string out = WithServer(kServer, [](ZrMainServer& server, const TempDir& dir) {
    RecordingWork work;
    work.dir = dir.path();
    ZrMaintenanceWork::Install(&work);
    RawClient client;
    std::string text = N(client.Connect(server));
    const std::string db = dir / "db";
    std::string names;
    // Re-indexing refused: reorganised with the same parameter set.
    work.refuseMode = 0x43;
    work.refusal = -2603;
    text += ";" + N(client.Call(0xAA10, 1, 0x1025, 0, NameRateFlags(db, true), ReadNames(names))) + ":" + work.log;
    // An evolved dictionary: the index update only.
    work.log.clear();
    work.refuseMode = 0;
    work.refusal = 2074;
    ZrParameterSet none;
    text += ";" + N(client.Call(0xAA10, 1, 0x1024, 0, NameRateParameters(db, none), ReadNames(names))) + ":" +
            work.log;
    // The update asks for a re-index: probe and re-index with implicit
    // object versioning.
    work.log.clear();
    work.updateAnswer = -2068;
    text += ";" + N(client.Call(0xAA10, 1, 0x1024, 0, NameRateParameters(db, none), ReadNames(names))) + ":" +
            work.log;
    // A login asked for, without "userName": -2309.
    work.log.clear();
    work.refuseMode = 0x80;
    work.refusal = 2308;
    ZrParameterSet password;
    password.Set(ZrString("passWord"), ZrString("secret"));
    text += ";" + N(client.Call(0xAA10, 1, 0x1026, 0, NameRateParameters(db, password), ReadNames(names)));
    text += ";" + N(ExternalInfo(client));
    // Convert with a dictionary: both openings are closed before the
    // reply, so that a maintenance opening of the dictionary is granted.
    work.refusal = 0;
    const std::string dict = dir / "dict";
    text += ";" + N(client.Call(0xAA10, 1, 0x1023, 0, [&](ZrZarnComJob* job) {
      ZrString name(db.c_str()), dictionary(dict.c_str());
      uint32_t rate = 10;
      unsigned char flags = 0x10;
      ZrEncryptionDesc none;
      ZrParameterSet parameters;
      int r = job->PutData(&name, kZrTypeString, 1);
      if (r == 0) r = job->PutData(&dictionary, kZrTypeString, 1);
      if (r == 0) r = job->PutData(&rate, kZrTypeDWord, 1);
      if (r == 0) r = job->PutData(&flags, kZrTypeByte, 1);
      if (r == 0) r = job->PutEncryptionDesc(&none);
      if (r == 0) r = job->PutData(parameters);
      return r;
    }, ReadNames(names)));
    text += "," + N(ExternalInfo(client));
    RawClient other;
    other.Connect(server);
    work.log.clear();
    text += "," + N(other.Call(0xAA10, 1, 0x1021, 0, NameFlagsBody(dict), ReadNames(names)) != -2032);
    ZrMaintenanceWork::Install(nullptr);
    return text;
  });
  EXPECT_EQ(out,
            "0;0:state,scan,mark,off,reorg+yes,names,on,configure=r1,unmark,"
            ";0:update,"
            ";0:update,state,scan,mark,off,reindex+1,on,configure=r1,unmark,"
            ";-2309;-2008;0,-2008,1");
}

// A database with user authorisation is maintained only after a login:
// the openings of a maintenance request ask for the request's "userName"
// and "passWord" (the password's login form) and nothing is worked
// without them (-2309) or with a wrong password (the clear one too);
// Delete and the forced switches, which open the database only to learn
// that, and the requests that carry no parameters are refused likewise
// and leave the database as it is. Reading the lock file asks for no
// login; a superuser connection needs none.
TEST(Maintenance, ADatabaseWithUserAuthorisationIsMaintainedOnlyAfterALogin) {
  std::string out = WithServer(kServer, [](ZrMainServer& server, const TempDir& dir) {
    if (EnableAuthorization(dir) != 0) return std::string("<no authorisation>");
    RecordingWork work;
    work.dir = dir.path();
    ZrMaintenanceWork::Install(&work);
    // Names inside the database directory, as an ordinary connection gives
    // them.
    ZrBase::ZARN()->GetConfig()->Set(ZrString("defaultDatabasePath"), ZrString(dir.path().c_str()));
    const ZrString db("db2");
    using Request = std::function<int(ZrCommClient&, ZrParameterSet*)>;
    struct Case {
      const char* name;
      Request request;
    };
    const Case withParameters[] = {
        {"reorg", [&](ZrCommClient& c, ZrParameterSet* p) { return c.ReorgDatabase(db, p); }},
        {"reindex", [&](ZrCommClient& c, ZrParameterSet* p) { return c.ReIndexDatabase(db, p); }},
        {"update", [&](ZrCommClient& c, ZrParameterSet* p) { return c.UpdateDatabase(db, p); }},
        {"convert", [&](ZrCommClient& c, ZrParameterSet* p) { return c.ConvertDatabase(db, p); }},
        {"defragment", [&](ZrCommClient& c, ZrParameterSet* p) { return c.DefragmentDatabase(db, p); }},
        {"versall", [&](ZrCommClient& c, ZrParameterSet* p) { return c.VersAllDatabase(db, p); }},
        {"copy", [&](ZrCommClient& c, ZrParameterSet* p) { return c.CopyDatabase(db, ZrString("db2copy"), p); }},
    };
    ZrRestoreDesc restore(0);
    restore.SetName(ZrString("db2.backup"));
    const Case withoutParameters[] = {
        {"recover", [&](ZrCommClient& c, ZrParameterSet*) { return c.RecoverDatabase(db, nullptr); }},
        {"restore", [&](ZrCommClient& c, ZrParameterSet*) { return c.RestoreBackup(db, &restore); }},
        {"unlock", [&](ZrCommClient& c, ZrParameterSet*) { return c.RemoveLF(db, 0); }},
        {"norecovery", [&](ZrCommClient& c, ZrParameterSet*) { return c.ForceNoRecovery(db); }},
        {"noreplication", [&](ZrCommClient& c, ZrParameterSet*) { return c.ForceDisableReplication(db); }},
        {"delete", [&](ZrCommClient& c, ZrParameterSet*) { return c.DeleteDatabase(db, nullptr); }},
    };
    auto login = [](const char* password) {
      ZrParameterSet set;
      ZrString clear(password);
      set.Set(ZrString("userName"), ZrString("KELVOSU"));
      set.Set(ZrString("passWord"), ZrAdmin::Crypt(clear));
      return set;
    };
    ZrParameterSet none, wrong = login("secreT"), good = login("secret");
    auto run = [&](RawClient& client, const Case& c, ZrParameterSet* parameters) {
      work.log.clear();
      const int result = c.request(client.Client(), parameters);
      return std::string(" ") + c.name + "=" + N(result) + (work.log.empty() ? "" : ":worked");
    };
    RawClient plain, superuser;
    std::string text = N(plain.Connect(server));
    text += " |";
    for (const Case& c : withParameters) text += run(plain, c, &none);
    for (const Case& c : withoutParameters) text += run(plain, c, nullptr);
    ZrLockFileInfo info;
    text += " lockinfo=" + N(plain.Client().GetLFInfo(db, 0, info));
    text += " |";
    for (const Case& c : withParameters) text += run(plain, c, &wrong);
    // The clear password is not its login form.
    ZrParameterSet clear;
    clear.Set(ZrString("userName"), ZrString("KELVOSU"));
    clear.Set(ZrString("passWord"), ZrString("secret"));
    text += " clear:" + run(plain, withParameters[5], &clear);
    text += " |";
    for (const Case& c : withParameters) text += run(plain, c, &good);
    text += " | " + N(superuser.Client().Connect(ZrString("su"), ZrString("127.0.0.1"),
                                                  ZrString(server.SuperuserName()), ZrString("tcp"), 10, 0));
    for (const Case& c : withoutParameters) text += run(superuser, c, nullptr);
    ZrMaintenanceWork::Install(nullptr);
    return text;
  });
  // The lock file is read (the server keeps none here: -2704); the
  // superuser's restore fails for want of a backup, past the login.
  EXPECT_EQ(out,
            "0 | reorg=-2309 reindex=-2309 update=-2309 convert=-2309 defragment=-2309 versall=-2309 copy=-2309"
            " recover=-2309 restore=-2309 unlock=-2309 norecovery=-2309 noreplication=-2309 delete=-2309"
            " lockinfo=-2704"
            " | reorg=-2301 reindex=-2301 update=-2301 convert=-2301 defragment=-2301 versall=-2301 copy=-2301"
            " clear: versall=-2301"
            " | reorg=0:worked reindex=0:worked update=0 convert=0 defragment=0:worked versall=0 copy=0"
            " | 0 recover=0 restore=-2653 unlock=0 norecovery=0 noreplication=-2004 delete=0");
}

// The reorganisation actions the database's administration dispatches.
struct ActionListener : ZrEventListener {
  int Notify(const ZrEvent* event) override {
    if (auto* action = dynamic_cast<const ZrReorgActionEvent*>(event))
      text += "event=" + N(static_cast<ZrReorgLoggable*>(action->GetLoggable())->action) + ",";
    return 0;
  }
  std::string text;
};

// Convert's flag bits 2 to 4 choose the running mode; a defragmentation
// runs (announced by the reorganisation action 10) only where the work is
// not on a copy. (The kernel's open keeps the conversion bit 0x8 only when
// there is something to convert, so a fresh database is not re-indexed.)
TEST(Maintenance, ConvertFlagsChooseTheRunningModeAndTheDefragmentation) {
  struct Case {
    unsigned char flags;
    const char* log;
  };
  const Case cases[] = {
      {0x00, "open=801,"},
      {0x08, "open=901,event=10,defragment=11f,"},
      {0x10, "open=801,"},
      {0x18, "open=901,"},
      {0x04, "open=84b,"},
      {0x14, "open=80b,"},
      {0x0C, "open=94b,event=10,defragment=11f,"},
      {0x1C, "open=90b,"},
  };
  std::string out = WithServer(kServer, [&](ZrMainServer& server, const TempDir& dir) {
    RecordingWork work;
    work.dir = dir.path();
    work.logModes = true;
    ZrMaintenanceWork::Install(&work);
    if (ZrEventMessageDispatcher::GetDispatcher() == nullptr)
      ZrEventMessageDispatcher::SetDispatcher(new ZrEventMessageDispatcher);
    // The dispatcher holds its listeners by their link count.
    auto* listener = new ActionListener;
    ZrEventMessageDispatcher::GetDispatcher()->RegisterListener(0xF, ZR_FAMILY_REORG_ACTION, listener);
    RawClient client;
    std::string text = N(client.Connect(server));
    const std::string db = dir / "db";
    for (const Case& c : cases) {
      work.log.clear();
      listener->text.clear();
      const int ret = client.Call(0xAA10, 1, 0x1023, 0, [&](ZrZarnComJob* job) {
        ZrString name(db.c_str()), dictionary("");
        uint32_t rate = 10;
        unsigned char flags = c.flags;
        ZrEncryptionDesc none;
        ZrParameterSet parameters;
        int r = job->PutData(&name, kZrTypeString, 1);
        if (r == 0) r = job->PutData(&dictionary, kZrTypeString, 1);
        if (r == 0) r = job->PutData(&rate, kZrTypeDWord, 1);
        if (r == 0) r = job->PutData(&flags, kZrTypeByte, 1);
        if (r == 0) r = job->PutEncryptionDesc(&none);
        if (r == 0) r = job->PutData(parameters);
        return r;
      });
      // The event reaches the listener before the defragmentation runs.
      std::string log = work.log;
      const size_t at = log.find("defragment=");
      if (at != std::string::npos) log.insert(at, listener->text);
      if (ret != 0 || log != c.log) text += " [" + N(c.flags) + "] " + N(ret) + " " + log;
    }
    ZrMaintenanceWork::Install(nullptr);
    return text;
  });
  EXPECT_EQ(out, "0");
}

// The events of family 8 that reach a listener.
struct ScanListener : ZrEventListener {
  int Notify(const ZrEvent* event) override {
    text += N(event->GetFamily()) + "/" + N(event->GetType()) + " " + event->GetMessageText();
    return 0;
  }
  std::string text;
};

TEST(Maintenance, AScanFailureIsIgnoredAndReportedUnlessItIsAStop) {
  std::string out = WithServer(kServer, [](ZrMainServer& server, const TempDir& dir) {
    RecordingWork work;
    work.dir = dir.path();
    ZrMaintenanceWork::Install(&work);
    if (ZrEventMessageDispatcher::GetDispatcher() == nullptr)
      ZrEventMessageDispatcher::SetDispatcher(new ZrEventMessageDispatcher);
    // The dispatcher holds its listeners by their link count.
    auto* listener = new ScanListener;
    ZrEventMessageDispatcher::GetDispatcher()->RegisterListener(0x10008, 8, listener);
    RawClient client;
    std::string text = N(client.Connect(server));
    std::string names;
    const std::string db = dir / "db";
    work.scanAnswer = -7;
    text += ";" + N(client.Call(0xAA10, 1, 0x1025, 0, NameRateFlags(db), ReadNames(names))) + ":" + work.log;
    text += ";" + listener->text;
    // A stopped scan is the result; nothing is worked and recovery is not
    // touched.
    work.log.clear();
    work.scanAnswer = -2000;
    text += ";" + N(client.Call(0xAA10, 1, 0x1022, 0, NameRateFlags(db), ReadNames(names))) + ":" + work.log;
    ZrMaintenanceWork::Install(nullptr);
    return text;
  });
  EXPECT_EQ(out,
            "0;0:state,scan,mark,off,reindex,on,configure=r1,unmark,"
            ";8/65552 ZrClient::ReIndexDB: -7 from baseScan ignored.\n"
            ";-2000:space,state,scan,");
}

TEST(Maintenance, ExternalBackupRepliesCarryTheStringsFrom0x611) {
  std::string out = WithServer(kServer, [](ZrMainServer& server, const TempDir&) {
    std::string text;
    for (uint16_t version : {0x610, 0x611}) {
      // The first Connect on the pipe announces the version.
      RawClient client;
      Communication* pipe = nullptr;
      Communication::Connect("127.0.0.1", server.Name(), "tcp", &pipe, nullptr, 0);
      client.Client().SetPipe(pipe);
      client.SetVersion(version);
      int strings = 0;
      const int code = client.Call(
          0xAA10, 1, 0x1027, 0,
          [](ZrZarnComJob* job) {
            ZrString name("");
            uint32_t action = 1;
            int r = job->PutData(&name, kZrTypeString, 1);
            if (r == 0) r = job->PutData(&action, kZrTypeDWord, 1);
            return r;
          },
          [&](ZrZarnComJob* job) {
            ZrString value;
            while (job->GetData(&value, kZrTypeString, 1) == 0) ++strings;
          });
      text += N(code) + ":" + N(strings) + ";";
    }
    return text;
  });
  EXPECT_EQ(out, "-2008:0;-2008:2;");
}

TEST(Maintenance, ACrashInTheFileExchangeLeavesTheDatabaseUnderItsName) {
  for (int step : {1, 2}) {
    TempDir dir;
    std::string before;
    std::string out = InChild([&] {
      unsetenv("ZRPATH");
      std::ofstream(dir / "test.cfg") << kServer;
      setenv("ZRINIFILE", (dir / "test.cfg").c_str(), 1);
      if (StartServerRuntime() < 0 || MakeDatabase(dir.path()) != 0) return std::string("<no database>");
      ___ZrCommContext(1);
      static RecordingWork work;
      work.dir = dir.path();
      ZrMaintenanceWork::Install(&work);
      static int stopAt;
      stopAt = step;
      RecordingWork::exchangeHook = [](int at) {
        if (at == stopAt) ::kill(::getpid(), SIGKILL);
      };
      ZrMainServer server(FreePair().c_str());
      std::thread loop([&] { server.Run(); });
      RawClient client;
      client.Connect(server);
      std::string names;
      client.Call(0xAA10, 1, 0x1022, 0, NameRateFlags(dir / "db"), ReadNames(names));
      std::_Exit(0);
      return std::string("not stopped");
    });
    EXPECT_EQ(out, "<killed 9>") << step;
    std::string file;
    std::ifstream(dir / "datafile.txt") >> file;
    ASSERT_FALSE(file.empty()) << step;
    struct stat status {};
    EXPECT_EQ(::stat(file.c_str(), &status), 0) << step;
    // A later run opens the database under its name.
    std::string opened = InChild([&] {
      unsetenv("ZRPATH");
      setenv("ZRINIFILE", (dir / "test.cfg").c_str(), 1);
      if (StartServerRuntime() < 0) return std::string("<no runtime>");
      ZrClassDict dict;
      int result = dict.Connect(ZrString("LOCAL"));
      if (result == 0) result = dict.Open(ZrString((dir / "dict").c_str()), 1, nullptr, 0);
      ZrBase base;
      if (result == 0) result = base.Connect(ZrString("LOCAL"));
      if (result == 0) result = base.Open(ZrString((dir / "db").c_str()), 1, &dict, 0);
      if (result == 0) result = base.Close();
      return N(result);
    });
    EXPECT_EQ(opened, "0") << step;
  }
}

TEST(Maintenance, AnOrdinaryConnectionNamesNoPathOutsideTheDatabaseDirectory) {
  std::string out = WithServer(kServer, [](ZrMainServer& server, const TempDir& dir) {
    RawClient client;
    std::string text = N(client.Connect(server));
    const std::string db = dir / "db";
    std::ofstream(dir / "x") << "keep";
    const std::string relative = "../" + dir.path().substr(dir.path().find_last_of('/') + 1) + "/x";
    for (const std::string& name : {relative, db})
      text += ";" + NameRequest(client, 0x1020, name, true);
    for (uint16_t op : {0x1041}) text += ";" + NameRequest(client, op, db, true);
    for (uint16_t op : {0x1075, 0x1077}) text += ";" + NameRequest(client, op, db, false);
    // Copy to an absolute target.
    text += ";" + N(client.Call(0xAA10, 1, 0x1033, 0, [&](ZrZarnComJob* job) {
      ZrString source("db"), target((dir / "copy").c_str());
      ZrParameterSet none;
      int r = job->PutData(&source, kZrTypeString, 1);
      if (r == 0) r = job->PutData(&target, kZrTypeString, 1);
      if (r == 0) r = job->PutData(none);
      return r;
    }));
    struct stat status {};
    text += ";" + N(::stat((dir / "x").c_str(), &status) == 0);
    // Still there: an ordinary client opens it.
    RawClient other;
    text += ";" + other.ConnectAndOpen(server, dir);
    // A superuser connection deletes by absolute name.
    RawClient superuser;
    const int connected = superuser.Client().Connect(ZrString("su"), ZrString("127.0.0.1"),
                                                     ZrString(server.SuperuserName()), ZrString("tcp"), 10, 0);
    const std::string deleted = NameRequest(superuser, 0x1020, dir / "db2", true);
    text += ";" + N(connected) + "," + N(deleted == "0" || deleted == "2067");
    return text;
  });
  EXPECT_EQ(out, "0;-2031;-2031;-2031;-2031;-2031;-2031;1;0,0;0,1");
}

TEST(MaintenanceNames, RefusedForms) {
  struct Case {
    const char* name;
    int ordinary;
  };
  const Case cases[] = {
      {"db", 0},           {"sub/db", 0},         {"a..b", 0},        {"..db", 0},      {"db..", 0},
      {"./db", 0},         {"..", -2031},         {"../db", -2031},   {"a/../b", -2031}, {"a/..", -2031},
      {"/abs/db", -2031},  {"\\abs", -2031},      {"a\\..\\b", -2031}, {"", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZrCheckMaintenanceName(ZrString(c.name), false), c.ordinary) << c.name;
    EXPECT_EQ(ZrCheckMaintenanceName(ZrString(c.name), true), 0) << c.name;
  }
}

TEST(MaintenanceExchange, OneRenameReplacesTheFileAndAFailureKeepsIt) {
  TempDir dir;
  const std::string file = dir / "objects.dat", copy = dir / "objects.new";
  std::ofstream(file) << "old";
  std::ofstream(copy) << "new";
  std::vector<int> steps;
  static std::vector<int>* seen;
  seen = &steps;
  ZrSetReplaceDatabaseFileHook([](int step) { seen->push_back(step); });
  EXPECT_EQ(ZrReplaceDatabaseFile(file, copy), 0);
  ZrSetReplaceDatabaseFileHook(nullptr);
  EXPECT_EQ(FileBytes(file), "new");
  struct stat status {};
  EXPECT_NE(::stat(copy.c_str(), &status), 0);
  EXPECT_EQ(steps, (std::vector<int>{1, 2}));
  // A rename that fails (the target is a non-empty directory) is the
  // result; the copy goes, the database file stays as it was.
  const std::string blocked = dir / "blocked";
  ::mkdir(blocked.c_str(), 0700);
  std::ofstream(blocked + "/inside") << "x";
  std::ofstream(copy) << "newer";
  EXPECT_EQ(ZrReplaceDatabaseFile(blocked, copy), -2212);
  EXPECT_NE(::stat(copy.c_str(), &status), 0);
  EXPECT_EQ(::stat((blocked + "/inside").c_str(), &status), 0);
  // A missing copy leaves the file.
  EXPECT_EQ(ZrReplaceDatabaseFile(file, dir / "missing"), -2212);
  EXPECT_EQ(FileBytes(file), "new");
}

// A new file of a reorganisation that grew past a size limit of 1 MB into
// a second part ("objects.re1"), put in place of the database file by the
// server's replace and by the kernel's exchange: each once renamed only
// the first part, so that the database file named a part that its name
// does not find and every open failed. Both now refuse it (-2610) before
// anything is renamed: the database file stays, and the new file goes
// with its part.
TEST(MaintenanceExchange, ANewFileOfTwoPartsIsRefusedAndGoes) {
  const struct {
    const char* name;
    int (*replace)(const std::string&, const std::string&);
  } ways[] = {{"replace", ZrReplaceDatabaseFile}, {"exchange", ZrExchangeDataFile}};
  for (const auto& way : ways) {
    TempDir dir;
    const std::string file = dir / "objects.dat", copy = dir / "objects.reo";
    std::ofstream(file) << "old";
    BlkCreateParam param;
    param.sizeLimitMB = 1;
    param.blockSize = 512;
    param.mode = BLK_READ | BLK_WRITE;
    BlkCreateParam* block = &param;
    blkh_t* blkh = nullptr;
    ASSERT_EQ(BlkGen(blkh, copy.c_str(), block, nullptr), 0);
    MemFile image;
    const std::string big(512 * 2100, 'z');
    image.Put(reinterpret_cast<const unsigned char*>(big.data()), 0, static_cast<int32_t>(big.size()));
    uint32_t id = 0;
    ASSERT_EQ(BlkMfNew(blkh, id, static_cast<uint32_t>(big.size()), &image, 0, nullptr), 0);
    ASSERT_EQ(BlkClose(blkh), 0);
    EXPECT_EQ(BlkPartCount(copy.c_str()), 2) << way.name;
    EXPECT_EQ(way.replace(file, copy), -2610) << way.name;
    EXPECT_TRUE(FileBytes(file) == "old") << way.name;
    struct stat status {};
    EXPECT_NE(::stat(copy.c_str(), &status), 0) << way.name;
    EXPECT_NE(::stat((dir / "objects.re1").c_str(), &status), 0) << way.name;
  }
}
