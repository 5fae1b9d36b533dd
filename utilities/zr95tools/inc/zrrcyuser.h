// The offline reader of a recovery file: ZrRecoveryFileUser opens a
// database's recovery file read-only and prints its configuration and
// header; ZrRecoveryFileStatistic counts the records while the storage
// layer's scan walks the file; ZrRecoveryFilePrintf prints every record
// on standard output and, on request, decodes the redo images of the
// block files. None of them changes the file.
#ifndef ZRRCYUSER_H
#define ZRRCYUSER_H

#include <cstdint>
#include <map>

#include "zrrcyfile.h"
#include "zrstring.h"

class ZrRecoveryFileStatistic;

class ZrRecoveryFileUser {
 public:
  // `path` is the recovery directory; `value` passes through to the
  // recovery file (non-zero: the dictionary's file); a non-zero `flag`
  // opens for reading only (access mode 1), else mode 2.
  ZrRecoveryFileUser(const ZrString& path, unsigned short value, unsigned short flag);
  virtual ~ZrRecoveryFileUser();

  // isFile 0: path + "/recovery"; else the same file in the subdirectory
  // "recovery" of the file's directory.
  static void RecoveryFileNameEx(const ZrString& path, ZrString& name, int ignored, int isFile);

  // -2612 prints "file containes redo data\n" and gives 0; a result >= 0
  // prints "file is clean\n"; -2255 for a redirected file names the
  // location it is redirected to.
  int Open();
  int Info();
  // Scans with the statistic given, else with a local one (whose marks are
  // printed after the summary).
  int Scan(unsigned long resume, ZrRecoveryFileStatistic* statistic);

  // The next place from `from` on, in steps of 4 bytes, where a readable
  // transaction begin record lies (right tag and checksum); -2259 when
  // none lies before the end of the file.
  int FindTransactionBegin(uint64_t from, uint64_t& found);
  int IsClean() const { return clean_; }
  ZrRecoveryFile& File() { return *file_; }

 private:
  ZrRecoveryFile* file_;
  unsigned short clean_ = 0;
  unsigned short mode_;
};

class ZrRecoveryFileStatistic : public ZrRecoveryFileHandler {
 public:
  // resume: 0 stops at an orderly end, 0xFFFFFFFF searches for a further
  // transaction behind it, another value goes on once at that position.
  ZrRecoveryFileStatistic(unsigned long resume, ZrRecoveryFileUser* user);
  ~ZrRecoveryFileStatistic() override;

  // The file header's identifiers and cluster sizes (count words each).
  void SetFiles(uint32_t count, const uint32_t* identifiers, const uint32_t* clusterSizes);

  int TransactionStart(uint32_t number, uint32_t files) override;
  int FileTransaction(uint32_t identifier, uint32_t runs, uint32_t minimalSize) override;
  int TransactionStartCheckSums(uint32_t stored, uint32_t computed) override;
  int RedoData(uint32_t identifier, uint32_t first, uint32_t count, const unsigned char* contents) override;
  int OnePhaseCommit(uint32_t stored, uint32_t computed) override;
  int Prepare(uint32_t stored, uint32_t computed, uint32_t length, const unsigned char* data) override;
  int Commit(uint32_t number, uint32_t stored, uint32_t computed) override;
  int Abort(uint32_t number, uint32_t stored, uint32_t computed) override;
  int ConsistencyPoint(uint32_t number, uint32_t stored, uint32_t computed) override;
  int IncreasingStamp(const TbStamp& from, const TbStamp& to, uint32_t stored, uint32_t computed) override;
  int IncreasingStampBit(uint32_t stored, uint32_t computed) override;
  int OrderlyEndOfFile(uint32_t* low, int32_t* high) override;
  int UnexpectedEndOfFile(int error, uint32_t* low, int32_t* high) override;

  // The summary lines and (with marks) the mark lines.
  void PrintSummary(bool withMarks) const;
  // Transactions begun and not ended: every commit (one- or two-phase) and
  // abort ends one.
  uint32_t Uncomplete() const;

  uint32_t started = 0;
  uint32_t onePhaseCommits = 0;
  uint32_t prepares = 0;
  uint32_t commits = 0;
  uint32_t aborts = 0;
  uint32_t growSize[RCY_MAX_FILES] = {0, 0};
  uint32_t totalRedo = 0;
  unsigned short consistencyPoint = 0;
  unsigned short stampBit = 0;
  unsigned short orderlyEnd = 0;
  unsigned short unexpectedEnd = 0;
  unsigned short checksumError = 0;
  TbStamp from{};
  TbStamp to{};

 protected:
  // The index of a file identifier among the header's, or -1.
  int FileIndex(uint32_t identifier) const;
  uint32_t ClusterSize(uint32_t identifier) const;
  void Mismatch(const char* name, uint32_t computed, uint32_t stored);
  // Whether the callbacks print (the printing reader).
  virtual bool Printing() const { return false; }

  uint32_t fileCount_ = 0;
  uint32_t identifiers_[RCY_MAX_FILES] = {0, 0};
  uint32_t clusterSizes_[RCY_MAX_FILES] = {0, 0};
  unsigned long resume_;
  ZrRecoveryFileUser* user_;
  uint32_t lastTransaction_ = 0;
};

class ZrRecoveryFilePrintf : public ZrRecoveryFileStatistic {
 public:
  // Mode bits: 0x1 decode redo images, 0x2 also follow the free-space
  // management, 0x4 hex-dump block-file headers and free-space nodes, 0x8
  // block numbers in hexadecimal. An interest end of 0xFFFFFFFF switches
  // the marking off.
  ZrRecoveryFilePrintf(unsigned long resume, ZrRecoveryFileUser* user, unsigned short hexDumpAll,
                       unsigned long fileMask, unsigned long modeBits, unsigned long interestFrom,
                       unsigned long interestTo);
  ~ZrRecoveryFilePrintf() override;

  int TransactionStart(uint32_t number, uint32_t files) override;
  int FileTransaction(uint32_t identifier, uint32_t runs, uint32_t minimalSize) override;
  int TransactionStartCheckSums(uint32_t stored, uint32_t computed) override;
  int RedoData(uint32_t identifier, uint32_t first, uint32_t count, const unsigned char* contents) override;
  int OnePhaseCommit(uint32_t stored, uint32_t computed) override;
  int Prepare(uint32_t stored, uint32_t computed, uint32_t length, const unsigned char* data) override;
  int Commit(uint32_t number, uint32_t stored, uint32_t computed) override;
  int Abort(uint32_t number, uint32_t stored, uint32_t computed) override;
  int ConsistencyPoint(uint32_t number, uint32_t stored, uint32_t computed) override;
  int IncreasingStamp(const TbStamp& from, const TbStamp& to, uint32_t stored, uint32_t computed) override;
  int IncreasingStampBit(uint32_t stored, uint32_t computed) override;
  int OrderlyEndOfFile(uint32_t* low, int32_t* high) override;
  int UnexpectedEndOfFile(int error, uint32_t* low, int32_t* high) override;

 protected:
  bool Printing() const override { return true; }

 private:
  bool InMask(uint32_t identifier) const { return (identifier & fileMask_) != 0; }
  // " INTEREST" when [start, start + length) overlaps the interest range.
  void MarkInterest(uint32_t start, uint32_t length) const;
  // The block-file header record (block 1); true when it asks for a dump.
  bool DecodeHeader(const unsigned char* image, uint32_t bytes);
  // A free-space-management node; true when it asks for a dump.
  bool DecodeNode(uint32_t block, const unsigned char* image, uint32_t bytes, uint32_t cluster);
  // A data file's user record: the database root, the runtime record or an
  // object.
  void DecodeObject(uint32_t block, const unsigned char* image, uint32_t bytes);
  void Enter(uint32_t block, uint32_t kind);
  const char* KindWord(uint32_t kind) const;

  unsigned short hexDumpAll_;
  uint32_t fileMask_;
  uint32_t modeBits_;
  uint32_t interestFrom_;
  uint32_t interestTo_;
  // Block number -> kind (only with mode bit 0x2).
  std::map<uint32_t, uint32_t>* kinds_ = nullptr;
};

#endif
