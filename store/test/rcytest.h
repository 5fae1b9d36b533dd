// Helpers of the recovery file tests: a recorder of every record a scan
// hands out, and transactions of runs built from block contents.
#ifndef RCYTEST_H
#define RCYTEST_H

#include <cstdio>
#include <string>
#include <vector>

#include "zrrcyfile.h"

// Writes one line per call, "name(args)", with the checksums compared.
class RecordingHandler : public ZrRecoveryFileHandler {
 public:
  int TransactionStart(uint32_t number, uint32_t files) override { return Note("start", number, files); }
  int FileTransaction(uint32_t identifier, uint32_t runs, uint32_t minimalSize) override {
    return Note("file", identifier, runs, minimalSize);
  }
  int TransactionStartCheckSums(uint32_t stored, uint32_t computed) override { return Sums("startsums", stored, computed); }
  int RedoData(uint32_t identifier, uint32_t first, uint32_t count, const unsigned char* contents) override {
    // The bytes are copied so that a test can compare them after the scan. Their number comes from
    // blockSize, which must match the scanned file's block size before the scan starts.
    redo.emplace_back(reinterpret_cast<const char*>(contents), count * blockSize);
    return Note("redo", identifier, first, count);
  }
  int OnePhaseCommit(uint32_t stored, uint32_t computed) override { return Sums("commit1", stored, computed); }
  int Prepare(uint32_t stored, uint32_t computed, uint32_t length, const unsigned char* data) override {
    prepared.assign(reinterpret_cast<const char*>(data), length);
    return Sums("prepare", stored, computed);
  }
  int Commit(uint32_t number, uint32_t stored, uint32_t computed) override {
    // Leaves two lines in calls, the number first and then the checksum result, for example
    // "commit2(4)" and "sums(ok)". Abort, ConsistencyPoint and IncreasingStamp do the same.
    Note("commit2", number);
    return Sums("sums", stored, computed);
  }
  int Abort(uint32_t number, uint32_t stored, uint32_t computed) override {
    Note("abort", number);
    return Sums("sums", stored, computed);
  }
  int ConsistencyPoint(uint32_t number, uint32_t stored, uint32_t computed) override {
    Note("cp", number);
    return Sums("sums", stored, computed);
  }
  int IncreasingStamp(const TbStamp& oldStamp, const TbStamp& newStamp, uint32_t stored, uint32_t computed) override {
    // Only the seconds are recorded, so stamps that differ in other fields alone give the same
    // line.
    Note("stamp", oldStamp.second, newStamp.second);
    return Sums("sums", stored, computed);
  }
  int IncreasingStampBit(uint32_t stored, uint32_t computed) override { return Sums("stampbit", stored, computed); }
  int OrderlyEndOfFile(uint32_t* low, int32_t*) override {
    Note("end", *low);
    return endAnswer;
  }
  int UnexpectedEndOfFile(int error, uint32_t* low, int32_t*) override {
    // The error is negated because Note prints unsigned words: -2259 is recorded as 2259.
    Note("unexpected", static_cast<uint32_t>(-error), *low);
    return unexpectedAnswer;
  }

  std::vector<std::string> calls;
  std::vector<std::string> redo;
  std::string prepared;
  uint32_t blockSize = 512;
  int endAnswer = 0;
  int unexpectedAnswer = -2259;

 private:
  // Joins the words in decimal, so Note("redo", 0x9009, 5, 2) records "redo(36873,5,2)". It needs
  // at least one word, since the array below cannot be empty, and its 0 becomes the answer of the
  // callbacks that return it.
  template <typename... Words>
  int Note(const char* name, Words... words) {
    std::string line = name;
    line += "(";
    const uint32_t values[] = {static_cast<uint32_t>(words)...};
    for (size_t i = 0; i < sizeof...(words); ++i) line += (i > 0 ? "," : "") + std::to_string(values[i]);
    calls.push_back(line + ")");
    return 0;
  }
  // Records only whether the two sums agree, which keeps expected call lists free of checksum
  // values. A mismatch still answers 0.
  int Sums(const char* name, uint32_t stored, uint32_t computed) {
    calls.push_back(std::string(name) + (stored == computed ? "(ok)" : "(bad)"));
    return 0;
  }
};

// Runs of one file and the list entry over them.
struct TestRuns {
  std::vector<ZrRecoveryRun> runs;
  std::vector<std::string> contents;
  uint32_t highest = 0;

  // A run of `count` blocks of `blockSize` bytes, each block filled with
  // the character `fill` + its index.
  TestRuns& Add(uint32_t first, uint32_t count, char fill, uint32_t blockSize = 512) {
    std::string bytes;
    // Add(5, 2, 'a') builds 512 bytes of 'a' for block 5 and 512 of 'b' for block 6.
    for (uint32_t i = 0; i < count; ++i) bytes += std::string(blockSize, static_cast<char>(fill + i));
    contents.push_back(bytes);
    // The contents pointer stays null until Entry, because a later Add may reallocate the vectors
    // and move the strings.
    runs.push_back({first, count, nullptr});
    // The last block of the run: first 5 and count 3 give 7. The count must be at least 1, as 0
    // would name the block before the run.
    if (first + count - 1 > highest) highest = first + count - 1;
    return *this;
  }
  // Sets the pointers once all runs are added. The entry borrows the memory of this object, so a
  // later Add or the object's end can leave it dangling; call Entry again after adding runs.
  FileTransactionListEntry Entry() {
    for (size_t i = 0; i < runs.size(); ++i) runs[i].contents = reinterpret_cast<unsigned char*>(&contents[i][0]);
    return FileTransactionListEntry{runs.data(), static_cast<uint32_t>(runs.size()), highest};
  }
};

// The list owns nothing: the TestRuns must outlive it and stay unchanged while it is in use.
inline FileTransactionList ListOf(TestRuns& first) {
  FileTransactionList list{};
  list.count = 1;
  list.files[0] = first.Entry();
  return list;
}

// The argument order decides the index: the first argument's runs become files[0], the second's
// files[1].
inline FileTransactionList ListOf(TestRuns& first, TestRuns& second) {
  FileTransactionList list{};
  list.count = 2;
  list.files[0] = first.Entry();
  list.files[1] = second.Entry();
  return list;
}

#endif
