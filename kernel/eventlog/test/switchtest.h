// Fixtures of the replicator switch's tests: a root block over a real data
// file in a temporary directory (its surrogate mark written to a side file
// by Write, as the root record keeps it), an administration object that writes
// down the storage path's calls, and a switch opened over both with a
// recording agent behind its multiplexer.
#ifndef SWITCHTEST_H
#define SWITCHTEST_H

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "adam.h"
#include "kernelstandins.h"
#include "repltest.h"
#include "tempdir.h"
#include "zrswitchrb.h"

// Lets a test drive a replicator switch against a real data file, while the storage path below it
// only records what reaches it. A test calls OpenSwitch first, then Store and Transaction;
// Transaction plays the data file's part by calling the callback that was registered with the root
// block, so one must be registered by then. Results are read from admin.writes, from calls and
// from the counters of root. Failures are provoked through the answer fields, which are returned
// in place of 0.
class TestRootBlock : public ZrSwitchRootBlock {
 public:
  explicit TestRootBlock(const std::string& directory) : directory_(directory) {}
  ~TestRootBlock() override { CloseDataFile(); }

  // An open refused through openAnswer is still counted, but leaves before a data file object
  // exists. The mark is loaded only after a successful open. The pointer is overwritten without
  // closing its former object, so CloseDataFile has to come between two opens.
  int Open(uint32_t, TransactionManager* manager) override {
    ++opens;
    if (openAnswer != 0) return openAnswer;
    dataFile_ = new ADAM(0);
    BlkOpenParam param;
    param.mode = BLK_READ | BLK_WRITE;
    BlkOpenParam* block = &param;
    int result = dataFile_->Open(DataPath().c_str(), block, manager);
    if (result == 0) LoadMark();
    return result;
  }
  int Create(const ZrRootBlockCreateSettings&, TransactionManager* manager) override {
    dataFile_ = new ADAM(0);
    BlkCreateParam param;
    param.mode = BLK_READ | BLK_WRITE;
    BlkCreateParam* block = &param;
    return dataFile_->Create(DataPath().c_str(), block, manager);
  }
  int Read() override { return 0; }
  // The root record's write: the mark reaches the side file only here.
  int Write() override {
    ++writes;
    if (writeAnswer != 0) return writeAnswer;
    // Only the low part is kept: with highest at (0, 57, 0) the file holds "57", and the next Open
    // restores (0, 57, 0). A write refused by writeAnswer never gets here, so a reopened root
    // block sees the mark of the last successful write.
    std::ofstream(directory_ + "/mark") << highest.low;
    return 0;
  }
  // Can be called repeatedly: without a data file it answers 0, which lets the destructor call it
  // after an explicit close. The object is deleted even when its Close fails, and that failure is
  // returned.
  int CloseDataFile() override {
    int result = 0;
    if (dataFile_ != nullptr) result = dataFile_->Close();
    delete dataFile_;
    dataFile_ = nullptr;
    return result;
  }
  int RegisterTransactionCallback(TransactionCallback* callback) override {
    // Takes ownership; a callback registered earlier is deleted here, and pointers obtained from
    // GetCallback before then dangle.
    callback_.reset(callback);
    return 0;
  }
  int ConvertIndexes(ZrReplicatorSwitch*, int keep) override { return keep; }
  using ZrSwitchRootBlock::ConvertIndexes;
  ADAM* GetDataFile() const override { return dataFile_; }
  unsigned char GetByteOrder() const override { return 1; }
  uint16_t GetFlags() const override { return flags; }
  void SetFlags(uint16_t value) override { flags = value; }
  uint32_t GetFileFormat() const override { return format; }
  void SetChanged() override { ++changes; }
  ZrObjId GetHighestSurr() const override { return highest; }
  void SetHighestSurr(const ZrObjId& id) override { highest = id; }
  int SetFirstUserSurr(const ZrObjId& id) override {
    firstUser = id;
    return 0;
  }
  int GetFirstUserSurr(ZrObjId& id) const override {
    id = firstUser;
    return 0;
  }
  ZrDateTime GetCreationTime() const override { return creation; }
  ZrDateTime GetModificationTime() const override { return modification; }
  void SetModificationTime(const ZrDateTime& time) override { modification = time; }
  const ZrDictVersInfo& GetDictVersInfo() const override { return versions; }
  void SetDictVersInfo(const ZrDictVersInfo& info) override { versions = info; }
  void SetDBDictionary(const ZrString&, const ZrString&) override {}
  void SetParentBase(const ZrString&, const ZrDateTime&) override {}
  int GetReplicaNames(ZrString&, ZrString&) const override { return 0; }
  int SetReplicaNames(const ZrString&, const ZrString&) override { return 0; }
  uint16_t NumInternalRecord() const override { return slots; }
  // The bound is the size of ids, not slots: a test may change slots freely, while types from 10
  // up read as 0 and are ignored when set.
  uint32_t GetInternalRecordId(uint16_t type) const override { return type < 10 ? ids[type] : 0; }
  void SetInternalRecordId(uint16_t type, uint32_t id) override {
    if (type < 10) ids[type] = id;
  }

  TransactionCallback* GetCallback() const { return callback_.get(); }
  std::string DataPath() const { return directory_ + "/objects.dat"; }

  uint16_t flags = 0;
  uint32_t format = 2325;
  uint16_t slots = 10;
  uint32_t ids[10] = {};
  ZrObjId highest{0, 1, 0};  // the next surrogate of a new database
  ZrObjId firstUser;
  ZrDateTime creation;
  ZrDateTime modification = ZrDateTime::Null();
  ZrDictVersInfo versions;
  int writes = 0;
  int changes = 0;
  int opens = 0;
  int openAnswer = 0;
  int writeAnswer = 0;

 private:
  // When the side file is missing or holds no number, highest keeps its present value, so a
  // directory never written to starts at (0, 1, 0).
  void LoadMark() {
    std::ifstream in(directory_ + "/mark");
    uint32_t low = 0;
    if (in >> low) highest = ZrObjId(0, low, 0);
  }

  std::string directory_;
  ADAM* dataFile_ = nullptr;  // owned
  std::unique_ptr<TransactionCallback> callback_;
};

// The storage path's writes, written down; their answers are the test's.
class RecordingAdmin : public ZrLocalAdmin {
 public:
  // Starts without a base because the two refer to each other: the fixture's base is constructed
  // with this object's address, and SetBase closes the circle afterwards.
  RecordingAdmin() : ZrLocalAdmin(nullptr, 0) {}
  void SetBase(ZrBase* base) { base_ = base; }
  int WriteObjectBuffer(Resource, ZrPersClassBuffer*, ZrRef& ref, Lock, Watch, int, uint32_t, ZrBucket*&) override {
    // Noted before the answer is given, so a write refused through writeAnswer appears in the list
    // too. An object with low part 7 gives "write 7".
    writes.push_back("write " + std::to_string(ref.id.low));
    return writeAnswer;
  }
  int DeleteObjectBuffer(Resource, ZrRef& ref, int, Lock, Watch, int, uint32_t, ZrBucket*&) override {
    writes.push_back("delete " + std::to_string(ref.id.low));
    return deleteAnswer;
  }
  int Index(ZrRef&, const ZrString& name, ZrIndexDataStream*, ZrIndexDataStream*) override {
    writes.push_back(std::string("index ") + name.StrGet());
    return 0;
  }
  int Unindex(ZrRef&, const ZrString& name, ZrIndexDataStream*) override {
    writes.push_back(std::string("unindex ") + name.StrGet());
    return 0;
  }
  int ApplyDBIdxDescList(ZrDBIdxDescList*, uint32_t options) override {
    writes.push_back("list " + std::to_string(options));
    return 0;
  }
  int OpenFileLog() override {
    writes.push_back("eventlog");
    return 0;
  }

  std::vector<std::string> writes;
  int writeAnswer = 0;
  int deleteAnswer = 0;
};

// A base whose callback hub is the test's (not owned).
class HubBase : public StandInBase {
 public:
  using StandInBase::StandInBase;
  // Cleared before the StandInBase destructor runs, so that it no longer finds the test's hub.
  ~HubBase() override { except_ = nullptr; }
  void SetExcept(ZrExcept* except) { except_ = except; }
};

class SwitchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    admin.SetBase(&base);
    base.SetOpenMode(2);
  }
  // Releases the agents while every fixture member still exists, including the calls vector that
  // the recording agent was given.
  void TearDown() override { replicatorSwitch.ReleaseAgents(); }

  // Opens the switch over a new data file; with `agents` a recording agent
  // is behind the multiplexer and replication is on.
  void OpenSwitch(bool agents, uint32_t format = 2325) {
    // The switch takes over this object; root stays usable only as long as the switch keeps it.
    root = new TestRootBlock(dir.path());
    root->format = format;
    if (agents) root->flags |= ZR_RB_REPLICATION;
    // A failed assertion leaves only OpenSwitch, not the test calling it; agent is then still
    // null.
    ASSERT_EQ(0, replicatorSwitch.Open(root, nullptr, nullptr, 1, 0));
    if (agents) {
      agent = new RecordingAgent(calls);
      auto* multiplexer = new ZrReplAgentMultiplexer(&replicatorSwitch);
      multiplexer->AddEntry(Descriptor(1, 0), agent);
      replicatorSwitch.SetMultiplexer(multiplexer);
    }
  }
  TransactionCallback* Callback() const { return root->GetCallback(); }
  // The id becomes the low part of the object id, so a Store(7) that reaches the admin is listed
  // there as "write 7". The null buffer does no harm in that method, which reads nothing but the
  // reference.
  int Store(uint32_t id) {
    ZrRef ref(ZrObjId(0, id, 0), 1, ZrClassId());
    ZrBucket* bucket = nullptr;
    return replicatorSwitch.ReplicateStore(&resource, nullptr, ref, nullptr, nullptr, 0, 0, bucket);
  }
  // A whole data-file transaction around `work`.
  template <typename Work>
  int Transaction(Work work) {
    Callback()->Started(&resource);
    work();
    // Only a negative answer aborts; 0 and positive values commit. With -5 the order is Started,
    // work, StartCommitting, Aborted, Terminated, and -5 is returned. Whatever work itself returns
    // is dropped, so a test needing it must capture it.
    int result = Callback()->StartCommitting(&resource, 0);
    if (result < 0) {
      Callback()->Aborted(&resource);
    } else {
      Callback()->Committed(&resource);
    }
    Callback()->Terminated(&resource);
    return result;
  }

  std::vector<std::string> calls;  // outlives the agents
  // Declared before the switch and therefore destroyed after it, so the directory outlasts the
  // switch that works on the files in it.
  TempDir dir;
  RecordingAdmin admin;
  HubBase base{&admin};
  StandInResource resource{&base};
  RecordingSwitch replicatorSwitch{&admin};
  TestRootBlock* root = nullptr;  // the switch's
  RecordingAgent* agent = nullptr;  // the multiplexer's
};

#endif
