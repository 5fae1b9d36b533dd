// Fixtures of the backup module's tests: a started runtime (its root
// holds the file log manager) with the module directory configured, logs
// in a fresh directory, a target that records every operation, and the
// entities of a log read back in order.
#ifndef BACKUPTEST_H
#define BACKUPTEST_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tempdir.h"
#include "zrbase.h"
#include "zrfilelog.h"
#include "zrincback.h"
#include "zrinit.h"
#include "zrmemfile.h"
#include "zrrepldesc.h"
#include "zrroot.h"

// The runtime is started once per test (each test runs in its own process
// under CTest) with a configuration that names the module directory.
class BackupTest : public ::testing::Test {
 protected:
  // Brings the runtime up in a fixed order: environment cleared, configuration written, ZRINIFILE
  // pointed at it, then InitZARN. A failed ASSERT here makes gtest skip the test body, but
  // TearDown still runs.
  void SetUp() override {
    unsetenv("ZRPATH");
    unsetenv("ZARNDEBUG");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the runtime starts.
    std::ofstream(dir_ / "test.cfg") << "defaultModulePath = " << ZR_INCBACK_MODULE_DIR << "\n";
    setenv("ZRINIFILE", (dir_ / "test.cfg").c_str(), 1);
    ASSERT_GE(InitZARN(ZrSingleTransaction, "app", 0), 0);
  }
  void TearDown() override { DeinitZARN(); }

  // A backup agent's descriptor naming the log directory.
  ZrReplicatorDesc Descriptor(const std::string& name, const char* server = "") const {
    ZrReplicatorDesc descriptor(1);
    descriptor.SetAgentName(ZrString("backupAgent"));
    descriptor.SetBaseName(ZrString(name.c_str()));
    descriptor.SetServerName(ZrString(server));
    descriptor.SetLogNumber(-1);
    return descriptor;
  }

  // Only builds the path and creates nothing; tests that need two logs pass different names.
  std::string LogDir(const char* name = "backup") const { return dir_ / name; }

  // Starts from the null time so that any field not set here keeps its null value. Nothing is
  // range-checked, and the casts narrow to 16 bits for the year and 8 for the rest. Time(2024, 2,
  // 29, 13) gives 13:00:00 on that day.
  static ZrDateTime Time(int year, int month, int day, int hour = 0) {
    ZrDateTime time = ZrDateTime::Null();
    time.date.year = static_cast<int16_t>(year);
    time.date.month = static_cast<signed char>(month);
    time.date.day = static_cast<signed char>(day);
    time.time.hour = static_cast<signed char>(hour);
    time.time.minute = 0;
    time.time.second = 0;
    return time;
  }

  // Built before SetUp and destroyed after TearDown, so the directory object outlives the runtime.
  TempDir dir_;
};

// Every operation as one line.
class RecordingTarget : public ZrReplicatorInterface {
 public:
  // Init, Deinit and Reinit leave no line in calls and return 0 whatever answer holds.
  int Init(ZrReplicatorSwitch*, ZrReplicatorDesc*, uint32_t, uint32_t, const ZrDateTime&, const ZrDateTime&, uint32_t,
           uint32_t) override {
    return 0;
  }
  int Deinit() override { return 0; }
  int Reinit(ZrReplicatorDesc*) override { return 0; }
  int Started(uint32_t tid, uint32_t sid) override { return Add("started", tid, sid); }
  int StartCommitting(uint32_t tid, uint32_t sid) override { return Add("start committing", tid, sid); }
  int Committed(uint32_t tid, uint32_t sid) override { return Add("committed", tid, sid); }
  int Aborted(uint32_t tid, uint32_t sid) override { return Add("aborted", tid, sid); }
  // Object 7 stored with the three bytes "abc" by transaction 3, sid 1, becomes "store 7 abc 3/1".
  int StoreBuffer(uint32_t tid, uint32_t sid, const ZrRef& ref, MemFile* image, uint32_t length) override {
    return Add("store " + std::to_string(ref.id.low) + " " + Body(image, length), tid, sid);
  }
  int DeleteBuffer(uint32_t tid, uint32_t sid, const ZrRef& ref, int depth) override {
    return Add("delete " + std::to_string(ref.id.low) + " " + std::to_string(depth), tid, sid);
  }
  int IndexMember(uint32_t tid, uint32_t sid, const ZrRef&, const ZrString& name, ZrIndexDataStream*,
                  ZrIndexDataStream*) override {
    return Add(std::string("index ") + name.StrGet(), tid, sid);
  }
  int UnIndexMember(uint32_t tid, uint32_t sid, const ZrRef&, const ZrString& name, ZrIndexDataStream*) override {
    return Add(std::string("unindex ") + name.StrGet(), tid, sid);
  }
  int RepairUpdate(uint32_t tid, uint32_t sid, const ZrRef& ref, MemFile* image, uint32_t length) override {
    return Add("repair " + std::to_string(ref.id.low) + " " + Body(image, length), tid, sid);
  }
  // The line leaves out the object, so a test sees that a repair delete came but not for which id.
  int RepairDelete(uint32_t tid, uint32_t sid, const ZrRef&) override { return Add("repair delete", tid, sid); }
  int UpdateDBIdxDescList(uint32_t tid, uint32_t sid, ZrDBIdxDescList*, uint32_t options) override {
    return Add("list " + std::to_string(options), tid, sid);
  }
  int SetFirstUserSurr(uint32_t tid, uint32_t sid, const ZrObjId& id) override {
    return Add("first " + std::to_string(id.low), tid, sid);
  }
  int StoreInternalRecord(uint32_t tid, uint32_t sid, uint16_t kind, MemFile* image, uint32_t length) override {
    return Add("internal " + std::to_string(kind) + " " + Body(image, length), tid, sid);
  }
  int SetModifyStamp(uint32_t tid, uint32_t sid, const ZrDateTime&) override { return Add("stamp", tid, sid); }

  std::vector<std::string> calls;
  // Returned by every recorded operation; a test sets it to make the target refuse them.
  int answer = 0;

 private:
  // The string gets its full length first, filled with NULs, and Get writes over it. A null image
  // therefore yields length NUL characters, not an empty text.
  static std::string Body(MemFile* image, uint32_t length) {
    std::string text(length, '\0');
    if (image != nullptr && length != 0) image->Get(reinterpret_cast<unsigned char*>(&text[0]), 0, length);
    return text;
  }
  // The line is added before answer is returned, so a refused operation is recorded too.
  int Add(const std::string& what, uint32_t tid, uint32_t sid) {
    calls.push_back(what + " " + std::to_string(tid) + "/" + std::to_string(sid));
    return answer;
  }
};

// The type codes of a log's entities from its start, in file order.
class TypeLister : public ZrIncrementalBackupHandler {
 public:
  explicit TypeLister(ZrLogDestination* log) : ZrIncrementalBackupHandler(log, 1, 0) {}
  // Keeps the type with all its bits, whereas HandleEntity masks out ZR_LOG_STAMPED.
  int HandleUnknownEntity(const zr_log_entity_header_t& header) override {
    types.push_back(header.entityType);
    return 0;
  }
  int HandleEntity(const zr_log_entity_header_t& header, ZrLogDestination*) override {
    // Without the flag, stamped and unstamped entities of one type share a code and Count finds
    // both.
    types.push_back(header.entityType & ~ZR_LOG_STAMPED);
    return ZR_SCAN_NOT_TAKEN;
  }
  std::vector<uint32_t> types;
};

// Scan is not handed the lister, which is tied to the log by its constructor and PrepareScan, so
// both come first. The EXPECT checks don't stop the function: after a failure it still returns the
// types gathered so far.
inline std::vector<uint32_t> TypesOf(ZrLogDestination* log) {
  TypeLister lister(log);
  EXPECT_EQ(0, lister.PrepareScan());
  EXPECT_GE(log->Scan(ZrScanFromStart), 0);
  return lister.types;
}

inline int Count(const std::vector<uint32_t>& types, uint32_t type) {
  int n = 0;
  // Compares whole codes: {5, 7, 5} with type 5 gives 2.
  for (uint32_t t : types) n += t == type ? 1 : 0;
  return n;
}

// Binary mode keeps the bytes unchanged. A file that can't be opened reads as an empty string,
// just like an empty file.
inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

#endif
