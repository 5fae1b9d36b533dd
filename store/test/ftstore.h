// A record store under a file transaction manager for the crash tests: each
// transaction adds one record and names it in a master record, so that
// after a crash the master tells which commits the store holds, and every
// record it names can be read back with its checksum.
#ifndef FTSTORE_H
#define FTSTORE_H

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "blk.h"
#include "blkcheck.h"
#include "ftrans.h"
#include "rcyformat.h"
#include "storetest.h"
#include "zrmemfile.h"

class RecordStore {
 public:
  explicit RecordStore(const std::string& directory) : dir_(directory) {}
  ~RecordStore() { Close(); }
  RecordStore(const RecordStore&) = delete;
  RecordStore& operator=(const RecordStore&) = delete;

  std::string Path() const { return dir_ + "/objects.dat"; }
  std::string RecoveryPath() const { return dir_ + "/recovery/data0000.rcy"; }
  FileTransactionManager* Manager() const { return manager_; }
  blkh_t* Handle() const { return blkh_; }

  // The store with its (empty) master record, recovery on; closed again.
  int Create(uint32_t threshold, uint32_t memoryKB) {
    manager_ = new FileTransactionManager;
    manager_->RecoveryFileNameEx(dir_.c_str(), 1, 0, "");
    BlkCreateParam param;
    param.mode = BLK_READ | BLK_WRITE;
    param.blockSize = 64;
    BlkCreateParam* block = &param;
    int result = BlkGen(blkh_, Path().c_str(), block, manager_);
    if (result < 0) return result;
    // The store header follows the transactions, as under a record store object.
    BlkSetCallback(blkh_, new TransactionCallback);
    result = manager_->EnableRecovery(16, 0, "", threshold, memoryKB, 0);
    if (result < 0) return result;
    result = manager_->Begin(Context(), 0, 1);
    if (result >= 0) result = New("ids:", master_);
    if (result >= 0) result = manager_->Commit(Context(), 0, 1);
    if (result < 0) return result;
    WriteFile(dir_ + "/master.id", std::to_string(master_));
    Close();
    return 0;
  }

  // BlkOpen's answer (2252 after a replay).
  int Open() {
    Close();
    master_ = static_cast<uint32_t>(std::strtoul(ReadFile(dir_ + "/master.id").c_str(), nullptr, 10));
    manager_ = new FileTransactionManager;
    manager_->RecoveryFileNameEx(dir_.c_str(), 1, 0, "");
    BlkOpenParam param;
    param.mode = BLK_READ | BLK_WRITE;
    BlkOpenParam* block = &param;
    int result = BlkOpen(blkh_, Path().c_str(), block, manager_);
    if (result < 0) {
      blkh_ = nullptr;
      return result;
    }
    BlkSetCallback(blkh_, new TransactionCallback);
    return result;
  }

  // BlkClose's answer (0 when nothing was open).
  int Close() {
    int result = blkh_ != nullptr ? BlkClose(blkh_) : 0;
    blkh_ = nullptr;
    delete manager_;
    manager_ = nullptr;
    return result;
  }

  // Leaves the files as a crash would: nothing more is written.
  void Abandon() {
    blkh_ = nullptr;
    manager_ = nullptr;
  }

  // One transaction: the record of `seq`, named in the master record.
  int Add(uint32_t seq, int user) {
    int result = manager_->Begin(Context(), 0, user);
    if (result < 0) return result;
    uint32_t id = 0;
    std::string master;
    result = New(Content(seq), id);
    if (result >= 0) result = Read(master_, master);
    if (result >= 0) result = Update(master_, master + " " + std::to_string(id));
    if (result < 0) {
      manager_->Abort(Context(), 0, user);
      return result;
    }
    return manager_->Commit(Context(), 0, user);
  }

  // One transaction: the records of first .. first + count - 1, named in
  // the master record in that order.
  int AddMany(uint32_t first, uint32_t count) {
    int result = manager_->Begin(Context(), 0, 0);
    if (result < 0) return result;
    std::string master;
    result = Read(master_, master);
    for (uint32_t seq = first; result >= 0 && seq < first + count; ++seq) {
      uint32_t id = 0;
      result = New(Content(seq), id);
      master += " " + std::to_string(id);
    }
    if (result >= 0) result = Update(master_, master);
    if (result < 0) {
      manager_->Abort(Context(), 0, 0);
      return result;
    }
    return manager_->Commit(Context(), 0, 0);
  }

  // `count` records no master names, with the contents of `first` on, in
  // one committed transaction; their ids go to `ids`.
  int AddUnnamed(uint32_t count, uint32_t first, std::vector<uint32_t>& ids) {
    int result = manager_->Begin(Context(), 0, 0);
    for (uint32_t i = 0; result >= 0 && i < count; ++i) {
      uint32_t id = 0;
      result = New(Content(first + i), id);
      ids.push_back(id);
    }
    if (result >= 0) result = manager_->Commit(Context(), 0, 0);
    return result;
  }

  // Records no master names at the end of the used region: `count` of
  // them in one transaction, deleted from the last on in the next, so that
  // the region ends where it did and the blocks stay beyond it.
  int AddAndDropAtEnd(uint32_t count) {
    std::vector<uint32_t> ids;
    int result = AddUnnamed(count, 2000, ids);
    if (result >= 0) result = manager_->Begin(Context(), 0, 0);
    for (size_t i = ids.size(); result >= 0 && i > 0; --i)
      result = BlkDelet(blkh_, ids[i - 1], nullptr, nullptr, nullptr);
    if (result >= 0) result = manager_->Commit(Context(), 0, 0);
    return result;
  }

  // Free areas among the records: `count` records no master names, every
  // other one deleted again, in two transactions.
  int Scatter(uint32_t count) {
    std::vector<uint32_t> ids;
    int result = AddUnnamed(count, 1000, ids);
    if (result >= 0) result = manager_->Begin(Context(), 0, 0);
    for (size_t i = 0; result >= 0 && i < ids.size(); i += 2) result = BlkDelet(blkh_, ids[i], nullptr, nullptr, nullptr);
    if (result >= 0) result = manager_->Commit(Context(), 0, 0);
    return result < 0 ? result : 0;
  }

  // The number of commits the store holds, -1 when a record the master
  // names is missing, damaged or not the one of its place, or when the
  // analysis of the file finds a conflict or a leak.
  int Verify(std::string& why) {
    std::string master;
    int result = Read(master_, master);
    if (result < 0) {
      why = "master unreadable: " + std::to_string(result);
      return -1;
    }
    std::istringstream ids(master.substr(4));
    uint32_t id = 0;
    int count = 0;
    while (ids >> id) {
      ++count;
      std::string data;
      result = Read(id, data);
      if (result < 0 || data != Content(static_cast<uint32_t>(count))) {
        why = "record " + std::to_string(count) + " at " + std::to_string(id) + ": " + std::to_string(result);
        return -1;
      }
    }
    uint32_t areas = 0;
    uint32_t blocks = 0;
    uint32_t problems = 0;
    result = BlkCheck(blkh_, areas, blocks, problems, nullptr, nullptr);
    if (result != 0 || problems != 0) {
      why = "check " + std::to_string(result) + ": " + std::to_string(problems) + " problems";
      return -1;
    }
    BlkAnalyseObj analysis(0, 0, blkh_->lock, nullptr);
    result = analysis.Analyse(blkh_);
    if (result != 0 || analysis.GetCounters().conflicts != 0 || analysis.GetCounters().leaks != 0) {
      why = "analysis " + std::to_string(result) + ": " + std::to_string(analysis.GetCounters().conflicts) +
            " conflicts, " + std::to_string(analysis.GetCounters().leaks) + " leaks";
      return -1;
    }
    return count;
  }

  // The recovery file's header validates.
  bool RecoveryHeaderValid() const {
    std::string bytes = ReadFile(RecoveryPath());
    RcyHeader header{};
    return bytes.size() >= RCY_HEADER_SIZE &&
           RcyDecodeHeader(reinterpret_cast<const unsigned char*>(bytes.data()), header) == 0;
  }

  static std::string Content(uint32_t seq) {
    std::string text = "record " + std::to_string(seq) + ":";
    uint32_t length = 20 + (seq * 37) % 300;
    for (uint32_t i = 0; text.size() < length; ++i) text += static_cast<char>('a' + (seq + i) % 26);
    return text;
  }

 private:
  static ZrTransactionContext* Context() {
    static char place;
    return reinterpret_cast<ZrTransactionContext*>(&place);
  }
  void Fill(MemFile& file, const std::string& data) const {
    std::string all = std::string(BlkRecHdSize(blkh_), '\0') + data;
    file.SizeSet(static_cast<int32_t>(all.size()));
    file.Put(reinterpret_cast<const unsigned char*>(all.data()), 0, static_cast<int32_t>(all.size()));
  }
  int New(const std::string& data, uint32_t& id) {
    MemFile file;
    Fill(file, data);
    id = 0;
    return BlkMfNew(blkh_, id, static_cast<uint32_t>(data.size()) + BlkRecHdSize(blkh_), &file, 0, nullptr);
  }
  int Update(uint32_t id, const std::string& data) {
    MemFile file;
    Fill(file, data);
    return BlkMfUpd(blkh_, id, static_cast<uint32_t>(data.size()) + BlkRecHdSize(blkh_), &file, 0, nullptr, nullptr,
                    nullptr);
  }
  int Read(uint32_t id, std::string& data) {
    MemFile file;
    uint32_t length = 0;
    int result = BlkMfRead(blkh_, id, length, &file, 0, nullptr, nullptr, nullptr);
    data.clear();
    if (result < 0) return result;
    std::vector<unsigned char> bytes(length);
    file.Get(bytes.data(), 0, static_cast<int32_t>(length));
    data.assign(reinterpret_cast<const char*>(bytes.data()) + BlkRecHdSize(blkh_), length - BlkRecHdSize(blkh_));
    return 0;
  }

  std::string dir_;
  FileTransactionManager* manager_ = nullptr;
  blkh_t* blkh_ = nullptr;
  uint32_t master_ = 0;
};

#endif
