// Tests of the administration of a database by name through a base, each
// case in a child process that starts the runtime over a configuration of
// its own: the copy and its status file, the deletion of a database's
// files, a maintenance run whose work fails (the existing data file stays,
// the new one goes), the check of a named database on a connected base,
// the ignored flag bits of the defragmentation, a process killed at each
// step of the data file's exchange, and a reorganisation of a database
// with recovery whose recovery file calls fail (the run's mark, the
// recovery's configured place).
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "blkmaint.h"
#include "bksport.h"
#include "loginas.h"
#include "runtimechild.h"
#include "tempdir.h"
#include "zradmin.h"
#include "zradminl.h"
#include "zrbase.h"
#include "zrclassdict.h"
#include "zrdictvers.h"
#include "zrfileinfo.h"
#include "zrfilexchange.h"
#include "zrinit.h"
#include "zrmgr.h"
#include "zrobjreg.h"
#include "zrparset.h"
#include "zrrootblk.h"

namespace {

std::string N(long value) { return std::to_string(value); }

bool Exists(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0;
}

// A dictionary open in `dir`/dict and the closed database `dir`/db of it.
struct ClosedDatabase {
  explicit ClosedDatabase(const std::string& dir) : name((dir + "/db").c_str()) {
    result = dict.Connect(ZrString("LOCAL"));
    if (result == 0) result = dict.baseOpen(ZrString((dir + "/dict").c_str()), 4, 1, &dict, nullptr);
    if (result == 0) result = base.Connect(ZrString("LOCAL"));
    if (result == 0) result = base.Create(name, ZrString(""), &dict, nullptr);
    if (result == 0) result = base.Close();
  }
  ~ClosedDatabase() {
    if (base.GetState() == ZrBaseOpened) base.Close();
    if (dict.GetState() == ZrBaseOpened) dict.ZrBase::Close();
  }
  // Opened and closed again: the open's code, else the close's.
  int OpenAndClose() {
    int opened = base.Open(name, 2, &dict, 0);
    int closed = base.GetState() == ZrBaseOpened ? base.Close() : 0;
    return opened < 0 ? opened : closed;
  }
  ZrClassDict dict;
  ZrBase base;
  ZrString name;
  int result = 0;
};

int stopAt = 0;
void StopAt(int step) {
  if (step == stopAt) raise(SIGKILL);
}

}  // namespace

TEST(BaseAdmin, ACopyOntoAnExistingDestinationOrOverAStatusFileCreatesNothing) {
  std::string out = InRuntime([](const std::string& dir) {
    ClosedDatabase db(dir);
    std::string text = "db " + N(db.result);
    // Onto an existing destination: -2217 and no status file.
    mkdir((dir + "/other").c_str(), 0700);
    std::ofstream(dir + "/other/objects.dat") << "x";
    text += " existing " + N(db.base.Copy(db.name, ZrString((dir + "/other").c_str()), nullptr));
    text += " status " + N(Exists(dir + "/other/" ZR_STATUS_FILE));
    text += " index " + N(Exists(dir + "/other/objects.idx"));
    // A status file left by an unfinished copy: -2216, nothing copied.
    mkdir((dir + "/left").c_str(), 0700);
    std::ofstream(dir + "/left/" ZR_STATUS_FILE) << "CopyDatabase from a to b\n";
    text += " leftover " + N(db.base.Copy(db.name, ZrString((dir + "/left").c_str()), nullptr));
    text += " data " + N(Exists(dir + "/left/objects.dat"));
    // A fresh destination: the copy opens, the status file is gone.
    const ZrString copy((dir + "/copy").c_str());
    text += " copy " + N(db.base.Copy(db.name, copy, nullptr));
    text += " status " + N(Exists(dir + "/copy/" ZR_STATUS_FILE));
    ZrBase copied;
    copied.Connect(ZrString("LOCAL"));
    text += " open " + N(copied.Open(copy, 2, &db.dict, 0));
    copied.Close();
    // A source without files.
    text += " missing " + N(db.base.Copy(ZrString((dir + "/none").c_str()), ZrString((dir + "/n2").c_str()), nullptr));
    // An index file without its data file.
    mkdir((dir + "/half").c_str(), 0700);
    std::ofstream(dir + "/half/objects.idx") << "x";
    text += " half " + N(db.base.Copy(ZrString((dir + "/half").c_str()), ZrString((dir + "/h2").c_str()), nullptr));
    text += " made " + N(Exists(dir + "/h2"));
    return text;
  });
  EXPECT_EQ(out, "db 0 existing -2217 status 0 index 0 leftover -2216 data 0 copy 0 status 0 open 0 missing -2031 half -2212 made 0");
}

// A closed database with recovery on takes its recovery file along into
// the copy (the copy's data file says that recovery is on): the copy opens
// and its recovery file is its own, also when the source's file was moved
// elsewhere and a link file names it.
TEST(BaseAdmin, ACopyOfADatabaseWithRecoveryTakesItsRecoveryFileAlong) {
  std::string out = InRuntime([](const std::string& dir) {
    ClosedDatabase db(dir);
    std::string text = "db " + N(db.result);
    int r = db.base.Open(db.name, 2, &db.dict, 0);
    if (r == 0) r = db.base.EnableRecovery();
    if (r == 0) r = db.base.Close();
    text += " recovery " + N(r);
    auto opens = [&](const std::string& copy) {
      ZrBase copied;
      copied.Connect(ZrString("LOCAL"));
      int opened = copied.Open(ZrString(copy.c_str()), 2, &db.dict, 0);
      if (opened == 0) opened = copied.Close();
      return opened;
    };
    auto magic = [](const std::string& path) {
      unsigned char word[4] = {};
      std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(word), 4);
      return static_cast<uint32_t>(word[0] | word[1] << 8 | word[2] << 16 | static_cast<uint32_t>(word[3]) << 24);
    };
    text += " copy " + N(db.base.Copy(db.name, ZrString((dir + "/copy").c_str()), nullptr));
    text += " open " + N(opens(dir + "/copy"));
    text += " own " + N(magic(dir + "/copy/recovery/data0000.rcy") == 0xACAC6101u);
    // The source's recovery file moved to another directory: the copy gets
    // the file itself, not the source's link file.
    mkdir((dir + "/elsewhere").c_str(), 0700);
    ZrParameterSet moved;
    moved.Set(ZrString("path"), ZrString((dir + "/elsewhere").c_str()));
    r = db.base.Open(db.name, 2, &db.dict, 0);
    if (r == 0) r = dynamic_cast<ZrLocalAdmin*>(db.base.GetAdmin())->ConfigureRecovery(moved);
    if (r == 0) r = db.base.Close();
    text += " moved " + N(r) + " link " + N(magic(dir + "/db/recovery/data0000.rcy") == 0xACAC6102u);
    text += " copy " + N(db.base.Copy(db.name, ZrString((dir + "/moved").c_str()), nullptr));
    text += " open " + N(opens(dir + "/moved"));
    text += " own " + N(magic(dir + "/moved/recovery/data0000.rcy") == 0xACAC6101u);
    text += " source " + N(db.OpenAndClose());
    return text;
  });
  EXPECT_EQ(out, "db 0 recovery 0 copy 0 open 0 own 1 moved 0 link 1 copy 0 open 0 own 1 source 0");
}

TEST(BaseAdmin, DeleteRefusesAnOpenDatabaseAndRemovesAClosedOne) {
  std::string out = InRuntime([](const std::string& dir) {
    ClosedDatabase db(dir);
    std::string text = "db " + N(db.result);
    ZrBase other;
    other.Connect(ZrString("LOCAL"));
    text += " open " + N(other.Open(db.name, 2, &db.dict, 0));
    text += " delete " + N(db.base.Delete(db.name, 0, nullptr));
    text += " data " + N(Exists(dir + "/db/objects.dat"));
    other.Close();
    // The data part goes; the missing dictionary part is ignored.
    mkdir((dir + "/db/eventlog").c_str(), 0700);
    std::ofstream(dir + "/db/replication_1_2") << "x";
    text += " delete " + N(db.base.Delete(db.name, 0, nullptr));
    text += " data " + N(Exists(dir + "/db/objects.dat")) + N(Exists(dir + "/db/objects.idx"));
    text += " logs " + N(Exists(dir + "/db/eventlog")) + N(Exists(dir + "/db/replication_1_2"));
    text += " dir " + N(Exists(dir + "/db"));
    text += " again " + N(db.base.Delete(db.name, 0, nullptr));
    text += " state " + N(db.base.GetState());
    return text;
  });
  EXPECT_EQ(out, "db 0 open 0 delete -2032 data 1 delete 0 data 00 logs 00 dir 0 again -2031 state 1");
}

TEST(BaseAdmin, AReorganisationPutsItsNewFileInPlaceAndLeavesNoSideFiles) {
  std::string out = InRuntime([](const std::string& dir) {
    ClosedDatabase db(dir);
    std::string text = "db " + N(db.result);
    // The new file takes the data file's place; neither the reorganisation
    // file nor the side file of the exchange stays.
    text += " reorg " + N(db.base.Reorg(db.name, 0, nullptr));
    text += " state " + N(db.base.GetState()) + " mode " + N(db.base.GetRunningMode());
    text += " files " + N(Exists(dir + "/db/objects.dat")) + N(Exists(dir + "/db/objects.reo")) +
            N(Exists(dir + "/db/objects.old"));
    text += " reindex " + N(db.base.ReIndex(db.name, 0, nullptr));
    text += " mode " + N(db.base.GetRunningMode());
    text += " reopen " + N(db.OpenAndClose());
    // Not while the base has its own database open.
    db.base.Open(db.name, 2, &db.dict, 0);
    text += " open " + N(db.base.Reorg(db.name, 0, nullptr));
    db.base.Close();
    ZrBase unconnected;
    text += " unconnected " + N(unconnected.Reorg(db.name, 0, nullptr));
    return text;
  });
  EXPECT_EQ(out, "db 0 reorg 0 state 1 mode 0 files 100 reindex 0 mode 0 reopen 0 open -2007 unconnected -2010");
}

// A reorganisation switches the recovery of the database off for its run
// and marks the root record; the final opening switches recovery on again
// and clears the mark. Every write of the recovery file during the run is
// failed in turn (each run on a database of its own): a run that answers
// success has recovery on and no mark left, else the next opening would
// take the run for an interrupted one.
TEST(BaseAdmin, AReorganisationThatAnswersSuccessLeavesRecoveryOnAndNoSuppressedMark) {
  std::string out = InRuntime([](const std::string& dir) {
    std::string text;
    std::string unmarked;
    for (int n = 1; n <= 30; ++n) {
      const std::string own = dir + "/run" + N(n);
      mkdir(own.c_str(), 0700);
      ClosedDatabase db(own);
      int prepared = db.result;
      if (prepared == 0) prepared = db.base.Open(db.name, 2, &db.dict, 0);
      if (prepared == 0) prepared = db.base.EnableRecovery();
      if (db.base.GetState() == ZrBaseOpened && db.base.Close() != 0 && prepared == 0) prepared = -1;
      if (prepared != 0) return "prepare " + N(n) + " " + N(prepared);
      bksport::InjectFaultOnFile(bksport::Call::kWrite, n, bksport::Fault::kFail, EIO, "data0000.rcy");
      const int reorg = db.base.Reorg(db.name, 0, nullptr);
      bksport::ClearFaults();
      if (db.base.Open(db.name, 2, &db.dict, 0) != 0) {
        if (reorg == 0) text += " " + N(n) + ":unopened";
        continue;
      }
      auto* admin = dynamic_cast<ZrLocalAdmin*>(db.base.GetAdmin());
      const unsigned short marked = admin != nullptr ? admin->IsRecoverySuppressed() : 1;
      ZrParameterSet state(8);
      const int recovery = db.base.RecoveryState(state);
      if (reorg == 0 && (marked != 0 || recovery != 0)) text += " " + N(n) + ":" + N(marked) + "/" + N(recovery);
      // The last run's fault comes after the run's last write: all is done.
      if (n == 30) unmarked = "last " + N(reorg) + " " + N(marked) + " " + N(recovery);
      db.base.Close();
    }
    return unmarked + " |" + text;
  });
  EXPECT_EQ(out, "last 0 0 0 |");
}

// A reorganisation reads the recovery configuration of the database at its
// start and gives it back to the recovery it switches on again at its end:
// a recovery file configured at a place of its own is moved there again.
// Each call of a kind on the recovery file is failed in turn (each run on
// a database of its own): a run that answers success has recovery on with
// the configuration it had before, else the recovery the user set up would
// be gone without a word.
TEST(BaseAdmin, AReorganisationThatAnswersSuccessKeepsTheRecoveryConfiguration) {
  std::string out = InRuntime([](const std::string& dir) {
    std::string text;
    std::string last;
    auto configuration = [](ZrBase& base) {
      ZrParameterSet state(8);
      const int recovery = base.RecoveryState(state);
      const ZrString* path = nullptr;
      const ZrString* logical = nullptr;
      if (recovery != 0 || state.Find(ZrString("path"), path) != 0 || path == nullptr ||
          state.Find(ZrString("logicalPath"), logical) != 0 || logical == nullptr)
        return "state " + N(recovery);
      return std::string(path->StrGet()) + "|" + logical->StrGet();
    };
    // A first run without a fault, then each call of a kind in turn.
    const struct {
      bksport::Call call;
      const char* name;
      int first;
    } calls[] = {{bksport::Call::kAny, "plain", 0},
                 {bksport::Call::kOpen, "open", 1},
                 {bksport::Call::kRead, "read", 1},
                 {bksport::Call::kWrite, "write", 1},
                 {bksport::Call::kSync, "sync", 1},
                 {bksport::Call::kSize, "size", 1}};
    for (const auto& call : calls) {
      for (int n = call.first; n <= (call.first == 0 ? 0 : 12); ++n) {
        const std::string own = dir + "/" + call.name + N(n);
        mkdir(own.c_str(), 0700);
        const std::string place = own + "/place";
        mkdir(place.c_str(), 0700);
        ClosedDatabase db(own);
        int prepared = db.result;
        if (prepared == 0) prepared = db.base.Open(db.name, 2, &db.dict, 0);
        if (prepared == 0) prepared = db.base.EnableRecovery();
        ZrParameterSet settings(1);
        settings.Set(ZrString("path"), ZrString(place.c_str()));
        if (prepared == 0) prepared = db.base.ConfigureRecovery(settings);
        const std::string before = prepared == 0 ? configuration(db.base) : "";
        if (db.base.GetState() == ZrBaseOpened && db.base.Close() != 0 && prepared == 0) prepared = -1;
        if (prepared != 0) return std::string("prepare ") + call.name + N(n) + " " + N(prepared);
        if (n > 0) bksport::InjectFaultOnFile(call.call, n, bksport::Fault::kFail, EIO, "data0000.rcy");
        const int reorg = db.base.Reorg(db.name, 0, nullptr);
        bksport::ClearFaults();
        if (db.base.Open(db.name, 2, &db.dict, 0) != 0) {
          if (reorg == 0) text += std::string(" ") + call.name + N(n) + ":unopened";
          continue;
        }
        const std::string after = configuration(db.base);
        if (reorg == 0 && after != before) text += std::string(" ") + call.name + N(n) + ":" + before + "->" + after;
        if (n == 0) last = std::string(call.name) + " " + N(reorg) + " " + N(after == before);
        db.base.Close();
      }
    }
    return last + " |" + text;
  });
  EXPECT_EQ(out, "plain 0 1 |");
}

// A conversion of a database whose files already have the newest format
// finds nothing to re-index: in place or asked to reorganise, the data
// file stays the same file. A database of an older root format comes out
// with the newest one; a reorganisation alone gives it the newest one too,
// with or without 0x0100 (the close of its run converts the new file's root
// record, inside the transaction that also closes the new file); a
// conversion asked to reorganise it puts a new file in place. The new file's root block
// keeps the dictionary link. Either way the base ends connected with the
// caller's running mode and the database opens.
TEST(BaseAdmin, AConversionBringsAnOlderRootFormatToTheNewestAndKeepsTheDataFileInPlace) {
  std::string out = InRuntime([](const std::string& dir) {
    ClosedDatabase db(dir);
    std::string text = "db " + N(db.result);
    auto inode = [&] {
      struct stat status {};
      return stat((dir + "/db/objects.dat").c_str(), &status) == 0 ? status.st_ino : 0;
    };
    // The root block's format, read by an open of the database; `older`
    // writes an older one first.
    auto format = [&](uint32_t older) {
      ZrBase reader;
      reader.Connect(ZrString("LOCAL"));
      const int opened = reader.Open(db.name, 4, &db.dict, 0);
      if (opened != 0) return "E" + N(opened);
      ZrLocalAdmin* admin = dynamic_cast<ZrLocalAdmin*>(reader.GetAdmin());
      ZrRootBlock* root = admin != nullptr ? admin->GetRootBlock() : nullptr;
      std::string found = root != nullptr ? N(root->GetFormat()) : "-";
      if (root != nullptr && older != 0) {
        root->SetFormat(older, older);
        root->Flush();
      }
      reader.Close();
      return found;
    };
    struct Case {
      const char* label;
      uint32_t older;          // the format written before, or 0
      unsigned short plain;    // the running mode of a reorganisation of the older format
      const char* reorganise;  // the parameter, or none
    };
    const Case cases[] = {{"inplace", 0, 0, nullptr},   {"reorg", 0, 0, "1"},
                          {"notreorg", 0, 0, "0"},      {"older", 1297, 0, nullptr},
                          {"olderreorg", 1297, 0x0100, "1"}};
    db.base.SetRunningMode(0x0020);
    for (const Case& c : cases) {
      ZrParameterSet parameters;
      if (c.reorganise != nullptr) parameters.Set(ZrString("convertUseReorg"), ZrString(c.reorganise));
      if (c.older != 0) {
        format(c.older);
        if (c.plain != 0) db.base.SetRunningMode(c.plain);
        text += " plain " + N(db.base.Reorg(db.name, 0, nullptr));
        if (c.plain != 0) db.base.ResetRunningMode(c.plain);
        // The format found, and the older one written again.
        text += " format " + format(c.older);
      }
      const auto before = inode();
      text += std::string(" ") + c.label + " " +
              N(db.base.Convert(db.name, &db.dict, 0, c.reorganise != nullptr ? &parameters : nullptr));
      text += " same " + N(before != 0 && inode() == before);
      text += " state " + N(db.base.GetState()) + " mode " + N(db.base.GetRunningMode());
      text += " files " + N(Exists(dir + "/db/objects.reo")) + N(Exists(dir + "/db/objects.old"));
      text += " format " + format(0) + " reopen " + N(db.OpenAndClose());
    }
    db.base.ResetRunningMode(0x0020);
    // A database of a release before the oldest root format that opens
    // refuses an update (-2038) until a conversion that keeps its stamps.
    format(1200);
    text += " ancient update " + N(db.base.Update(db.name, 0, nullptr)) + " open " + format(0);
    ZrParameterSet keep;
    keep.Set(ZrString("PreventTidSidModChange"), ZrString("1"));
    text += " convert " + N(db.base.Convert(db.name, nullptr, 0, &keep));
    text += " update " + N(db.base.Update(db.name, 0, nullptr)) + " mode " + N(db.base.GetRunningMode());
    // Not while the base has its own database open, nor unconnected.
    db.base.Open(db.name, 2, &db.dict, 0);
    text += " open " + N(db.base.Convert(db.name, &db.dict, 0, nullptr));
    db.base.Close();
    ZrBase unconnected;
    text += " unconnected " + N(unconnected.Convert(db.name, &db.dict, 0, nullptr));
    // A database that is not there.
    text += " missing " + N(db.base.Convert(ZrString((dir + "/none").c_str()), &db.dict, 0, nullptr));
    text += " mode " + N(db.base.GetRunningMode());
    return text;
  });
  EXPECT_EQ(out,
            "db 0 inplace 0 same 1 state 1 mode 32 files 00 format 2325 reopen 0 "
            "reorg 0 same 1 state 1 mode 32 files 00 format 2325 reopen 0 "
            "notreorg 0 same 1 state 1 mode 32 files 00 format 2325 reopen 0 "
            "plain 0 format 2325 older 0 same 1 state 1 mode 32 files 00 format 2325 reopen 0 "
            "plain 0 format 2325 olderreorg 0 same 0 state 1 mode 32 files 00 format 2325 reopen 0 "
            "ancient update -2038 open E-2038 convert 0 update 0 mode 0 open -2007 unconnected -2010 missing -2031 mode 0");
}

TEST(BaseAdmin, ACheckByNameLeavesTheBaseConnectedAndDefragmentIgnoresBits0x01And0x10) {
  std::string out = InRuntime([](const std::string& dir) {
    ClosedDatabase db(dir);
    std::string text = "db " + N(db.result);
    int check = db.base.DatabaseCheck(db.name, 0, nullptr);
    text += " check " + N(check == 0 || check == -2999);
    text += " state " + N(db.base.GetState()) + " mode " + N(db.base.GetRunningMode());
    text += " open check " + N(db.base.DatabaseCheck(nullptr));
    const int plain = db.base.Defragment(db.name, 0x100);
    text += " defragment " + N(db.base.Defragment(db.name, 0x111) == plain);
    text += " state " + N(db.base.GetState());
    text += " reopen " + N(db.OpenAndClose());
    return text;
  });
  EXPECT_EQ(out, "db 0 check 1 state 1 mode 0 open check -2008 defragment 1 state 1 reopen 0");
}

TEST(BaseAdmin, AProcessKilledAtEachStepOfTheFileExchangeLeavesADatabaseThatOpens) {
  for (int step = 1; step <= 3; ++step) {
    std::string out = InRuntime([step](const std::string& dir) {
      ClosedDatabase db(dir);
      std::string text = "db " + N(db.result);
      const std::string data = dir + "/db/objects.dat";
      const std::string created = dir + "/db/objects.reo";
      text += " new " + N(BlkCopy(data.c_str(), created.c_str()));
      // The exchange at the end of a reorganisation, in a child that a
      // kill stops at the step.
      text += " " + InChild([&] {
        stopAt = step;
        ZrSetFileExchangeHook(StopAt);
        return N(ZrExchangeDataFile(data, created));
      });
      text += " open " + N(db.OpenAndClose());
      text += " files " + N(Exists(data)) + N(Exists(dir + "/db/objects.old"));
      return text;
    });
    EXPECT_EQ(out, "db 0 new 0 <killed 9> open 0 files 10") << "step " << step;
  }
}

namespace {

// The runtime in a child with the test modules (the encryption module's
// keyed cipher among them) on its module path.
template <typename Body>
std::string InRuntimeWithModules(Body body) {
  TempDir dir;
  return InChild([&] {
    unsetenv("ZRPATH");
    unsetenv("ZARNDEBUG");
    std::ofstream(dir / "test.cfg") << "defaultModulePath = " << ZR_TEST_MODULE_DIR << "\n";
    setenv("ZRINIFILE", (dir / "test.cfg").c_str(), 1);
    if (InitZARN(ZrNoTransactionBehavior, "app", 0) < 0) return std::string("<no runtime>");
    std::string text = body(dir.path());
    DeinitZARN();
    return text;
  });
}

}  // namespace

// Re-encoding a database by name: the refusals leave the base connected;
// a run with a recoding description rewrites the database under its
// cipher, after which the base opens it with that description as its
// encryption description, while a base without one cannot open it. A
// database kept in one file is re-encoded in one pass over its data file,
// the index trees in it included.
TEST(BaseAdmin, DatabaseRecodingRewritesTheDatabaseUnderTheRecodingDescription) {
  for (const bool oneFile : {false, true}) {
    std::string out = InRuntimeWithModules([oneFile](const std::string& dir) {
      ZrSetObjectRegistry(ZrMgr::ObjectDoor());
      ZrBase unconnected;
      std::string text = "unconnected " + N(unconnected.DatabaseRecoding(ZrString("db"), 0, nullptr));
      // A dictionary with the kernel's own classes, and stored objects to
      // read back: the users of authorization.
      struct {
        ZrClassDict dict;
        ZrBase base;
        ZrString name;
      } db;
      db.name = ZrString((dir + "/db").c_str());
      int made = db.dict.Connect(ZrString("LOCAL"));
      if (made == 0) made = db.dict.Create(ZrString((dir + "/dict").c_str()), 4, 0, nullptr);
      if (made == 0) made = db.base.Connect(ZrString("LOCAL"));
      ZrParameterSet parameters;
      parameters.Set(ZrString("OneFileDatabase"), ZrString("1"));
      if (made == 0) made = db.base.Create(db.name, ZrString(""), &db.dict, oneFile ? &parameters : nullptr);
      if (made == 0) made = db.base.Close();
      struct stat info;
      if (oneFile && (stat((dir + "/db").c_str(), &info) != 0 || !S_ISREG(info.st_mode))) made = -1;
      text += " db " + N(made);
      text += " users " + N(db.base.Open(db.name, 2, &db.dict, 0));
      text += N(db.base.EnableAuthorization(ZrString("secret"), 1, 1, 1));
      text += " open " + N(db.base.DatabaseRecoding(db.name, 0, nullptr));
      text += N(db.base.Close());
      text += " none " + N(db.base.DatabaseRecoding(db.name, 0, nullptr));
      ZrClassDict dictionary;
      dictionary.Connect(ZrString("LOCAL"));
      text += " dictionary " + N(dictionary.DatabaseRecoding(ZrString((dir + "/dict").c_str()), 0, nullptr));
      dictionary.Disconnect();
      // The database holds users now: the run's open and the reopen log in
      // as the administrator.
      LoginAs login("KELVOSU", "secret");
      const char* key = "new key";
      text += " | recoding " + N(db.base.AddRecodingDesc(ZrString(""), ZrString("KEYED-XOR"), key, 7, nullptr));
      text += " run " + N(db.base.DatabaseRecoding(db.name, 0, nullptr));
      text += " state " + N(db.base.GetState());
      // The description is the base's encryption description now.
      text += " again " + N(db.base.AddEncryptionDesc(ZrString(""), ZrString("KEYED-XOR"), key, 7, nullptr));
      text += N(db.base.AddRecodingDesc(ZrString(""), ZrString("KEYED-XOR"), key, 7, nullptr));
      db.base.ClearRecodingDesc();
      text += " | reopen " + N(db.base.Open(db.name, 2, &db.dict, 0));
      // The index file was recoded as well: the users are found through it.
      text += " authorization " + N(db.base.AuthorizationEnabled());
      text += " close " + N(db.base.Close());
      ZrBase plain;
      plain.Connect(ZrString("LOCAL"));
      const int unreadable = plain.Open(db.name, 2, &db.dict, 0);
      text += " plain " + N(unreadable < 0);
      if (plain.GetState() == ZrBaseOpened) plain.Close();
      plain.Disconnect();
      db.dict.Close();
      return text;
    });
    EXPECT_EQ(out,
              "unconnected -2010 db 0 users 00 open -20070 none -2633 dictionary -2646"
              " | recoding 0 run 0 state 1 again -26320"
              " | reopen 0 authorization 1 close 0 plain 1")
        << "one file " << oneFile;
  }
}

// Re-encoding a database whose descriptions both come from description
// managers of the configuration (the encryption module's description
// files): the run reads the database under the current description and
// rewrites it under the recoding one, which opens it afterwards.
TEST(BaseAdmin, DatabaseRecodingTakesBothDescriptionsFromTheConfiguration) {
  TempDir dir;
  // The database by its logical name, which the configuration maps to
  // its file.
  const std::string name = "db";
  auto item = [](const std::string& bytes) {
    std::string length;
    for (int shift = 0; shift < 32; shift += 8) length.push_back(static_cast<char>((bytes.size() >> shift) & 0xFF));
    return length + bytes;
  };
  // Module (the built-in one), type and key of each description.
  std::ofstream(dir / "old.desc", std::ios::binary) << item("") + item("BF") + item("old key");
  std::ofstream(dir / "new.desc", std::ios::binary) << item("") + item("BF") + item("new key");
  std::ofstream(dir / "test.cfg") << "defaultModulePath = " << ZR_CIPHER_MODULE_DIR << "\n"
                                  << "[databases\\" << name << "]\nname = " << (dir / "db") << "\n"
                                  << "useEncryptionDescManager = old\nuseRecodingDescManager = new\n"
                                  << "[databases\\" << name << "\\encryptionDescManager\\old]\n"
                                  << "type = FILE-ENCRYPTION-DESC-MANAGER\nencryptionDescFile = " << (dir / "old.desc")
                                  << "\n"
                                  << "[databases\\" << name << "\\encryptionDescManager\\new]\n"
                                  << "type = FILE-ENCRYPTION-DESC-MANAGER\nencryptionDescFile = " << (dir / "new.desc")
                                  << "\n";
  std::string out = InChild([&] {
    unsetenv("ZRPATH");
    unsetenv("ZARNDEBUG");
    setenv("ZRINIFILE", (dir / "test.cfg").c_str(), 1);
    if (InitZARN(ZrNoTransactionBehavior, "app", 0) < 0) return std::string("<no runtime>");
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
    const ZrString db(name.c_str());
    ZrClassDict dict;
    int made = dict.Connect(ZrString("LOCAL"));
    if (made == 0) made = dict.Create(ZrString((dir / "dict").c_str()), 4, 0, nullptr);
    std::string text;
    {
      // Created under the old key, with users to read back.
      ZrBase base;
      if (made == 0) made = base.Connect(ZrString("LOCAL"));
      if (made == 0) made = base.AddEncryptionDesc(ZrString(""), ZrString("BF"), "old key", 7, nullptr);
      if (made == 0) made = base.Create(db, ZrString(""), &dict, nullptr);
      if (made == 0) made = base.Close();
      if (made == 0) made = base.Open(db, 2, &dict, 0);
      if (made == 0) made = base.EnableAuthorization(ZrString("secret"), 1, 1, 1);
      if (base.GetState() == ZrBaseOpened) base.Close();
      text += "db " + N(made);
    }
    LoginAs login("KELVOSU", "secret");
    {
      ZrBase base;
      base.Connect(ZrString("LOCAL"));
      text += " run " + N(base.DatabaseRecoding(db, 0, nullptr));
    }
    struct {
      const char* key;
      const char* name;
    } opens[] = {{"new key", "new"}, {"old key", "old"}};
    for (const auto& open : opens) {
      ZrBase base;
      base.Connect(ZrString("LOCAL"));
      base.AddEncryptionDesc(ZrString(""), ZrString("BF"), open.key, 7, nullptr);
      const int opened = base.Open(db, 2, &dict, 0);
      text += std::string(" ") + open.name + " " + N(opened == 0 && base.AuthorizationEnabled() == 1);
      if (base.GetState() == ZrBaseOpened) base.Close();
    }
    dict.Close();
    DeinitZARN();
    return text;
  });
  EXPECT_EQ(out, "db 0 run 0 new 1 old 0");
}

// The information on a named database comes from the server the base is
// connected to and needs a base with nothing open; the file information
// needs an open database and gives the root block with the data file only.
TEST(BaseAdmin, DatabaseAndFileInformationAskTheirBasesState) {
  std::string out = InRuntime([](const std::string& dir) {
    ClosedDatabase db(dir);
    std::string text = "db " + N(db.result);
    ZrString path, schema;
    ZrDateTime created, modified;
    ZrDictVersInfo version;
    unsigned long transaction = 9, storage = 9, opened = 9;
    auto information = [&](ZrBase& base, const ZrString& name) {
      path = ZrString("");
      schema = ZrString("");
      return N(base.DatabaseInformation(name, path, created, transaction, storage, modified, version, schema, opened));
    };
    text += " info " + information(db.base, db.name);
    text += " path " + N(std::string(path.StrGet()).find(dir + "/db") == 0);
    text += " schema " + N(schema.Len() > 0) + " created " + N(!created.IsNullValue()) + " open " + N(opened);
    text += " none " + information(db.base, ZrString((dir + "/none").c_str()));
    // A name without database files: its path, the stamps cleared.
    text += " stamps " + N(transaction) + N(storage) + N(created.IsNullValue()) + N(modified.IsNullValue()) +
            " path " + N(std::string(path.StrGet()).find(dir + "/none") == 0);
    ZrBase unconnected;
    text += " unconnected " + information(unconnected, db.name);

    ZrFileInfoRootBlock root(4);
    ZrFileInfo index(4);
    text += " closed " + N(db.base.DatabaseFileInfo(&root, nullptr));
    text += " opened " + N(db.base.Open(db.name, 2, &db.dict, 0));
    text += " info " + information(db.base, db.name);
    text += " file " + N(db.base.DatabaseFileInfo(&root, &index));
    text += " name " + N(std::string(root.name.StrGet()).find(dir + "/db") == 0);
    // The index's information is filled only where the database keeps a
    // separate index file.
    text += " clusters " + N(root.totalClusters > 0) +
            N((index.totalClusters > 0) == Exists(dir + "/db/objects.idx"));
    ZrFileInfoRootBlock indexRoot(4);
    text += " indexRoot " + N(db.base.DatabaseFileInfo(nullptr, &indexRoot));
    text += " dataOnly " + N(db.base.DatabaseFileInfo(&root, nullptr));
    return text;
  });
  EXPECT_EQ(out,
            "db 0 info 0 path 1 schema 1 created 1 open 0 none 0 stamps 0011 path 1 unconnected -2010 closed -2008 "
            "opened 0 info -2010 file 0 name 1 clusters 11 indexRoot -2002 dataOnly 0");
}

// A factory module is controlled through a base of the call's own: a
// module name that is no module code is refused before anything is
// loaded, and a process without a server does not offer the control; the
// caller's base stays as it was.
TEST(BaseAdmin, AFactoryModuleIsControlledThroughABaseOfItsOwn) {
  std::string out = InRuntime([](const std::string& dir) {
    ClosedDatabase db(dir);
    std::string text = "db " + N(db.result);
    const struct {
      const char* module;
      const char* server;
      unsigned short on;
    } cases[] = {{"zr95x", "LOCAL", 0}, {"zr95x", "LOCAL", 1}, {"../evil", "LOCAL", 0}};
    for (const auto& c : cases) {
      text += " " + N(ZrBase::ControlFactoryModule(ZrString(c.module), ZrString(c.server), ZrString("dict"), c.on));
    }
    text += " state " + N(db.base.GetState());
    return text;
  });
  EXPECT_EQ(out, "db 0 -2998 -2998 -5002 state 1");
}

// Moving a database to another dictionary: the dictionary copied to a
// place of its own is opened there, passes the version check, and the
// database's link and the base's dictionary names become the new ones,
// the link keeping its time stamp; afterwards the database opens with the
// moved dictionary. A dictionary of its own (another creation stamp) fails
// the version check and changes nothing. An open or unconnected base is
// refused.
TEST(BaseAdmin, MoveDictionaryRewritesTheDatabasesDictionaryLink) {
  std::string out = InRuntime([](const std::string& dir) {
    // Real dictionaries (with the kernel's own classes), so that the new
    // one opens as a dictionary.
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
    struct {
      ZrClassDict dict;
      ZrBase base;
      ZrString name;
    } db;
    db.name = ZrString((dir + "/db").c_str());
    int made = db.dict.Connect(ZrString("LOCAL"));
    if (made == 0) made = db.dict.Create(ZrString((dir + "/dict").c_str()), 4, 0, nullptr);
    if (made == 0) made = db.base.Connect(ZrString("LOCAL"));
    if (made == 0) made = db.base.Create(db.name, ZrString(""), &db.dict, nullptr);
    if (made == 0) made = db.base.Close();
    std::string text = "db " + N(made);
    const std::string second = dir + "/dict2";
    const std::string foreign = dir + "/dict3";
    // The dictionary's files copied while it is closed.
    db.dict.Close();
    std::error_code copied;
    std::filesystem::copy(dir + "/dict", second, std::filesystem::copy_options::recursive, copied);
    text += " copy " + N(copied ? 1 : 0);
    text += " reopen " + N(db.dict.Open(ZrString((dir + "/dict").c_str()), 4, nullptr, 0));
    {
      // Creation stamps count whole seconds: the unrelated dictionary is
      // made in a later second than the first.
      const time_t first = time(nullptr);
      while (time(nullptr) == first) usleep(20000);
      ZrClassDict other;
      int created = other.Connect(ZrString("LOCAL"));
      if (created == 0) created = other.Create(ZrString(foreign.c_str()), 4, 0, nullptr);
      if (other.GetState() == ZrBaseOpened) other.Close();
      text += " dict3 " + N(created);
    }
    auto link = [&](ZrString& name, ZrString& server, ZrDateTime& time) {
      ZrBase reader;
      int result = reader.Connect(ZrString("LOCAL"));
      if (result >= 0) result = reader.baseOpen(db.name, 4, 0, &db.dict, nullptr);
      if (result >= 0) result = reader.GetAdmin()->GetDBDictionary(name, server, time);
      if (reader.GetState() == ZrBaseOpened) reader.Close();
      return N(result);
    };
    ZrString name, server;
    ZrDateTime before, after;
    text += " link " + link(name, server, before);
    // An unrelated dictionary: refused by the version check.
    const int refused = db.base.MoveDictionary(db.name, ZrString(foreign.c_str()), ZrString("LOCAL"));
    text += " foreign " + N(refused);
    text += " link " + link(name, server, after);
    text += " unchanged " + N(std::string(name.StrGet()) == dir + "/dict");
    text += " base " + N(std::string(db.base.GetDictName().StrGet()) == dir + "/dict");
    // The moved copy.
    text += " move " + N(db.base.MoveDictionary(db.name, ZrString(second.c_str()), ZrString("LOCAL")));
    text += " link " + link(name, server, after);
    text += " name " + N(std::string(name.StrGet()) == second) + " server " + std::string(server.StrGet());
    text += " kept " + N(before.Compare(after) == 0 && !before.IsNullValue());
    text += " base " + N(std::string(db.base.GetDictName().StrGet()) == second) +
            N(std::string(db.base.GetPhysicalDictName().StrGet()).find(second) == 0);
    {
      ZrClassDict moved;
      ZrBase reader;
      int opened = moved.Connect(ZrString("LOCAL"));
      if (opened == 0) opened = moved.Open(ZrString(second.c_str()), 4, nullptr, 0);
      if (opened == 0) opened = reader.Connect(ZrString("LOCAL"));
      if (opened == 0) opened = reader.Open(db.name, 2, &moved, 0);
      text += " moved " + N(opened);
      if (reader.GetState() == ZrBaseOpened) reader.Close();
      if (moved.GetState() == ZrBaseOpened) moved.Close();
    }
    text += " opened " + N(db.base.Open(db.name, 2, &db.dict, 0));
    text += " open " + N(db.base.MoveDictionary(db.name, ZrString(second.c_str()), ZrString("LOCAL")));
    db.base.Close();
    db.dict.Close();
    ZrBase unconnected;
    text += " unconnected " + N(unconnected.MoveDictionary(db.name, ZrString(second.c_str()), ZrString("LOCAL")));
    return text;
  });
  EXPECT_EQ(out,
            "db 0 copy 0 reopen 0 dict3 0 link 0 foreign -2077 link 0 unchanged 1 base 1 move 0 link 0 name 1 "
            "server LOCAL kept 1 base 11 moved 0 opened 0 open -2007 unconnected -2010");
}
