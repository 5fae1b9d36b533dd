// The recovery file reader: opening, the configuration and header print,
// the scan with its summary, the counting callbacks and the printing
// reader that decodes the redo images of block files (store header,
// free-space nodes, object records) with the format texts of the dump.
// The hexadecimal forms print with "%08lx" from a widened 32-bit value.
// Lengths and numbers read from the file are checked against the image
// that holds them before they are used.
#include "zrrcyuser.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "bks.h"
#include "bkserrcodes.h"
#include "blkformat.h"
#include "rcyformat.h"
#include "vio.h"
#include "zrbuf.h"
#include "zrmemfile.h"
#include "zrhexdump.h"
#include "zrobjid.h"

namespace {

const TbStamp kNoStamp{};
const uint32_t kDataFile = 0x10;   // identifier bit of a data file
const uint32_t kIndexFile = 0x20;  // identifier bit of an index file
// As a kind this bit alone marks the free node stack; together with a size it marks an indirect
// node. Code that tells them apart has to compare with the whole value before it tests the bit.
const uint32_t kStackKind = 0x80000000u;
// Has two uses: as an interest limit it turns the marking off, and as a resume value it asks for a
// search for the next transaction behind each end mark.
const uint32_t kOff = 0xFFFFFFFFu;

uint32_t Word(const unsigned char* at) { return RcyGetWord(at); }

// Puts the number together from two bytes, low byte first, so it works at odd addresses and on a
// host of either byte order.
uint16_t Half(const unsigned char* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }

void PrintStamp(const TbStamp& s) {
  printf("%04d-%02d-%02dT%02d:%02d:%02d", s.year, s.month, s.day, s.hour, s.minute, s.second);
}

// Text printed so far is flushed before the dump is written, so the two stay in order on the
// output.
void HexDump(const unsigned char* image, uint32_t bytes) {
  fflush(stdout);
  _ZrFHexDump(stdout, reinterpret_cast<char*>(const_cast<unsigned char*>(image)), bytes);
}

// A plausibility check of ranges, not of the calendar: day 31 passes in every month, and seconds
// up to 61 leave room for leap seconds. An all-zero stamp fails on its year.
bool ValidStamp(const TbStamp& s) {
  return s.year > 0 && s.month >= 1 && s.month <= 12 && s.day >= 1 && s.day <= 31 && s.hour < 24 &&
         s.minute < 60 && s.second < 62;
}

}  // namespace

// ---- ZrRecoveryFileUser

ZrRecoveryFileUser::ZrRecoveryFileUser(const ZrString& path, unsigned short value, unsigned short flag)
    : mode_(flag != 0 ? 1 : 2) {
  // The reader knows nothing of the files at this point, so it opens with a file count of zero,
  // empty tables and no stamps. The real identifiers come from the header when Info or Scan reads
  // it.
  const uint32_t none[RCY_MAX_FILES] = {0, 0};
  file_ = new ZrRecoveryFile(path.StrGet() != nullptr ? path.StrGet() : "", value, 0, none, none, kNoStamp,
                             kNoStamp);
}

// The recovery file object is created in the constructor and owned here, so no statistic may go on
// using this reader afterwards.
ZrRecoveryFileUser::~ZrRecoveryFileUser() { delete file_; }

// Builds the name of the recovery location. A directory gets "/recovery" appended, so "/data"
// becomes "/data/recovery". For a file the folder goes between directory and name, so
// "/data/store.db" becomes "/data/recovery/store.db", provided the split leaves the slash at the
// end of the directory part. A null path counts as empty.
void ZrRecoveryFileUser::RecoveryFileNameEx(const ZrString& path, ZrString& name, int, int isFile) {
  const char* text = path.StrGet() != nullptr ? path.StrGet() : "";
  if (isFile == 0) {
    name = ZrString((std::string(text) + "/recovery").c_str());
    return;
  }
  char drive[BKS_MAX_PATH] = "", dir[BKS_MAX_PATH] = "", base[BKS_MAX_PATH] = "", ext[BKS_MAX_PATH] = "";
  // The length is checked ahead of the split because each part is received in a buffer of
  // BKS_MAX_PATH bytes. A path that is too long or cannot be split gives an empty name.
  if (strlen(text) >= BKS_MAX_PATH || bkssplitpath(text, drive, dir, base, ext) != 0) {
    name = ZrString("");
    return;
  }
  name = ZrString((std::string(drive) + dir + "recovery/" + base + ext).c_str());
}

int ZrRecoveryFileUser::Open() {
  int result = file_->Open(kNoStamp, kNoStamp, 1);
  // The code for required recovery is the expected answer for a file that still holds redo data,
  // so it is turned into success. Other results from zero upwards mean there is nothing to
  // recover.
  if (result == ERR_FT_RECOVERY_REQUIRED) {
    printf("file containes redo data\n");
    return 0;
  }
  if (result >= 0) {
    printf("file is clean\n");
    clean_ = 1;
    return result;
  }
  // A missing file may lie in a redirected location, so the directory is printed as a hint: the
  // path is cut at its last slash. The error itself is still returned.
  if (result == ERR_RCY_MISSING && file_->IsRedirected()) {
    std::string location = file_->FilePath();
    size_t slash = location.find_last_of('/');
    if (slash != std::string::npos) location.resize(slash);
    printf("The recovery location is redirected to %s\n", location.c_str());
  }
  return result;
}

// Configuration and header are read and printed independently, so a failure of the first does not
// hide the second. The error of the configuration takes precedence in the result.
int ZrRecoveryFileUser::Info() {
  uint32_t initialKB = 0, maximumKB = 0, actualKB = 0, transactions = 0, memoryKB = 0;
  uint16_t includeUser = 0;
  char path[BKS_MAX_PATH] = "", redirection[BKS_MAX_PATH] = "";
  int first = file_->GetConfiguration(initialKB, maximumKB, actualKB, path, redirection, transactions, memoryKB,
                                      includeUser);
  if (first >= 0) {
    printf("init=%luKB max=%luKB act=%luKB path='%s'\n", static_cast<unsigned long>(initialKB),
           static_cast<unsigned long>(maximumKB), static_cast<unsigned long>(actualKB), path);
    printf("transactionThreshold=%lu memoryThreshold=%luKB includeUserTransactions=%s\n",
           static_cast<unsigned long>(transactions), static_cast<unsigned long>(memoryKB),
           includeUser != 0 ? "true" : "false");
  }
  uint32_t version = 0, files = 0;
  uint32_t ids[RCY_MAX_FILES] = {0, 0}, sizes[RCY_MAX_FILES] = {0, 0};
  TbStamp created{}, modified{};
  int header = file_->GetHeaderInfo(version, created, modified, files, RCY_MAX_FILES, ids, sizes);
  if (header >= 0) {
    printf("version: 0x%lx (%lu)\n", static_cast<unsigned long>(version), static_cast<unsigned long>(version));
    printf("creation: ");
    PrintStamp(created);
    printf(" modification: ");
    PrintStamp(modified);
    printf("\nnumber of file transactions: %lu\n", static_cast<unsigned long>(files));
    // The header may state more files than the tables hold, so the loop is bounded by both
    // numbers.
    for (uint32_t i = 0; i < files && i < RCY_MAX_FILES; ++i)
      printf(" [%lu] file identifier 0x%08lx, cluster size %lu\n", static_cast<unsigned long>(i),
             static_cast<unsigned long>(ids[i]), static_cast<unsigned long>(sizes[i]));
  }
  return first < 0 ? first : header;
}

// Reads the header, tells the statistic which files it will meet and then lets the recovery file
// call it back for each record. Without a statistic from the caller a local one counts, and resume
// applies to that one alone; a given statistic carries its own resume value.
int ZrRecoveryFileUser::Scan(unsigned long resume, ZrRecoveryFileStatistic* statistic) {
  int result = file_->SeekBegin();
  uint32_t version = 0, files = 0;
  uint32_t ids[RCY_MAX_FILES] = {0, 0}, sizes[RCY_MAX_FILES] = {0, 0};
  TbStamp created{}, modified{};
  if (result >= 0) result = file_->GetHeaderInfo(version, created, modified, files, RCY_MAX_FILES, ids, sizes);
  if (result < 0) return result;
  ZrRecoveryFileStatistic local(resume, this);
  ZrRecoveryFileStatistic* used = statistic != nullptr ? statistic : &local;
  // Has to come before the scan: the callbacks look up cluster sizes and file indexes in these
  // tables, and an identifier not found there counts as size 0.
  used->SetFiles(files, ids, sizes);
  result = file_->Scan(used);
  fflush(stdout);
  // A failed scan prints no summary. The marks at its end are printed for the local statistic
  // only, since the caller can read those of its own object.
  if (result >= 0) used->PrintSummary(statistic == nullptr);
  return result;
}

// Searches for the next valid begin record from the given offset, one RCY_WORD at a time. Returns
// 0 with the offset in found, ERR_RCY_UNEXPECTED_END when there is none up to the end of the file,
// or the error of an open or read. It works on a handle of its own, which is closed on each path
// after a successful open.
int ZrRecoveryFileUser::FindTransactionBegin(uint64_t from, uint64_t& found) {
  int handle = vioOpen(file_->FilePath(), BKS_READ | BKS_DENY_NONE);
  if (handle < 0) return handle;
  int32_t high = 0;
  // The high half goes through an unsigned 32-bit type first; widened directly, a negative value
  // would set all the upper bits.
  const uint64_t size = vioXFilesize(handle, &high) | (static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32);
  const uint32_t recordSize = RcyStartRecordSize(file_->FileCount());
  // Sized for a begin record with RCY_MAX_FILES entries: 12 bytes, 12 more for each file and the
  // closing checksum word.
  unsigned char record[12 + 12 * RCY_MAX_FILES + RCY_WORD];
  int result = ERR_RCY_UNEXPECTED_END;
  // The loop ends as soon as a whole record no longer fits, so a record cut off at the end of the
  // file is not considered.
  for (uint64_t at = from; at + recordSize <= size; at += RCY_WORD) {
    // Both halves are derived anew from the position in each round, so whatever the read leaves in
    // them does not affect the next step.
    uint32_t low = static_cast<uint32_t>(at);
    int32_t up = static_cast<int32_t>(at >> 32);
    const int read = vioXRead(handle, &low, &up, record, recordSize);
    if (read != 0) {
      // A read that failed is its error, not the end of what there is.
      if (read != BKS_END_OF_FILE) result = read;
      break;
    }
    // The tag may also occur by chance within redo data. It serves as a quick filter, and the
    // checksum over the record decides; that sum covers everything but the last word, which stores
    // it.
    if (Word(record) != RCY_TAG_START) continue;  // no begin record here
    if (CalcCheckSum(record, recordSize - RCY_WORD, nullptr) != Word(record + recordSize - RCY_WORD))
      continue;  // checksum mismatch
    found = at;
    result = 0;
    break;
  }
  vioClose(handle);
  return result;
}

// ---- ZrRecoveryFileStatistic

ZrRecoveryFileStatistic::ZrRecoveryFileStatistic(unsigned long resume, ZrRecoveryFileUser* user)
    : resume_(resume), user_(user) {}

ZrRecoveryFileStatistic::~ZrRecoveryFileStatistic() = default;

// Copies at most RCY_MAX_FILES entries, whatever count the header gives. The other methods use
// fileCount_ as their limit and rely on it staying within the tables.
void ZrRecoveryFileStatistic::SetFiles(uint32_t count, const uint32_t* identifiers, const uint32_t* clusterSizes) {
  fileCount_ = count < RCY_MAX_FILES ? count : RCY_MAX_FILES;
  for (uint32_t i = 0; i < fileCount_; ++i) {
    identifiers_[i] = identifiers[i];
    clusterSizes_[i] = clusterSizes[i];
  }
}

int ZrRecoveryFileStatistic::FileIndex(uint32_t identifier) const {
  for (uint32_t i = 0; i < fileCount_; ++i)
    if (identifiers_[i] == identifier) return static_cast<int>(i);
  return -1;
}

// A header that names a file twice (a damaged one) gives the smallest of
// its cluster sizes: the scan hands over count clusters of the size of the
// entry it reads, so no image is taken for longer than it is.
uint32_t ZrRecoveryFileStatistic::ClusterSize(uint32_t identifier) const {
  uint32_t size = 0;
  bool found = false;
  for (uint32_t i = 0; i < fileCount_; ++i) {
    // With two entries for one identifier, of 4096 and 512 bytes, the first sets the size and the
    // second lowers it to 512; in the other order the larger one is skipped. An identifier that is
    // not listed gives 0.
    if (identifiers_[i] != identifier || (found && clusterSizes_[i] >= size)) continue;
    size = clusterSizes_[i];
    found = true;
  }
  return size;
}

// The flag is set whether or not anything is printed, so the summary reports checksum errors for a
// silent count too. A mismatch does not stop the scan.
void ZrRecoveryFileStatistic::Mismatch(const char* name, uint32_t computed, uint32_t stored) {
  if (computed == stored) return;
  checksumError = 1;
  if (Printing())
    printf("%s checksum mismatch 0x%lx <-> 0x%lx\n", name, static_cast<unsigned long>(computed),
           static_cast<unsigned long>(stored));
}

int ZrRecoveryFileStatistic::TransactionStart(uint32_t number, uint32_t) {
  ++started;
  // Remembered because the prepare record hands over no number, and the printing reader wants to
  // show which transaction it belongs to.
  lastTransaction_ = number;
  return 0;
}

int ZrRecoveryFileStatistic::FileTransaction(uint32_t identifier, uint32_t, uint32_t minimalSize) {
  int index = FileIndex(identifier);
  // Each transaction states the file size it needs, so the largest one seen is the size the file
  // must have for all of them. Files missing from the header table are ignored.
  if (index >= 0 && minimalSize > growSize[index]) growSize[index] = minimalSize;
  return 0;
}

int ZrRecoveryFileStatistic::TransactionStartCheckSums(uint32_t stored, uint32_t computed) {
  Mismatch("TransactionStartCheckSums", computed, stored);
  return 0;
}

// The count is in clusters, so 3 clusters of 4096 bytes add 12288.
int ZrRecoveryFileStatistic::RedoData(uint32_t identifier, uint32_t, uint32_t count, const unsigned char*) {
  totalRedo += ClusterSize(identifier) * count;
  return 0;
}

int ZrRecoveryFileStatistic::OnePhaseCommit(uint32_t stored, uint32_t computed) {
  Mismatch("TransactionCheckSums", computed, stored);
  // Counted even if the checksums differ, as are prepare, commit and abort below; the damage shows
  // in checksumError and not in the numbers.
  ++onePhaseCommits;
  return 0;
}

int ZrRecoveryFileStatistic::Prepare(uint32_t stored, uint32_t computed, uint32_t, const unsigned char*) {
  Mismatch("Prepare", computed, stored);
  // A prepare does not end its transaction. Uncomplete leaves it out, so a prepared transaction
  // stays open until its commit or abort is seen.
  ++prepares;
  return 0;
}

int ZrRecoveryFileStatistic::Commit(uint32_t, uint32_t stored, uint32_t computed) {
  Mismatch("Commit", computed, stored);
  ++commits;
  return 0;
}

int ZrRecoveryFileStatistic::Abort(uint32_t, uint32_t stored, uint32_t computed) {
  Mismatch("Abort", computed, stored);
  ++aborts;
  return 0;
}

int ZrRecoveryFileStatistic::ConsistencyPoint(uint32_t, uint32_t stored, uint32_t computed) {
  // Unlike the transaction counters, this mark needs a matching checksum, so a damaged record does
  // not count as a consistency point. IncreasingStampBit follows the same rule.
  if (computed == stored) consistencyPoint = 1;
  Mismatch("ConsistencyPoint", computed, stored);
  return 0;
}

int ZrRecoveryFileStatistic::IncreasingStamp(const TbStamp& oldStamp, const TbStamp& newStamp, uint32_t stored,
                                             uint32_t computed) {
  Mismatch("IncreasingStamp", computed, stored);
  // A later stamp record replaces an earlier one, so the summary shows the last pair.
  from = oldStamp;
  to = newStamp;
  return 0;
}

int ZrRecoveryFileStatistic::IncreasingStampBit(uint32_t stored, uint32_t computed) {
  if (computed == stored) stampBit = 1;
  Mismatch("IncreasingStampBit", computed, stored);
  return 0;
}

// Decides whether the scan ends at an end mark. With resume 0 it ends; with kOff the next
// transaction is searched for behind each mark; any other value is an offset to continue from
// once. To continue, the new position goes into *low and *high and WARN_RCY_CONTINUE is returned.
// The search needs the user object, so kOff without one ends the scan as well.
int ZrRecoveryFileStatistic::OrderlyEndOfFile(uint32_t* low, int32_t* high) {
  if (resume_ == 0 || (resume_ == kOff && user_ == nullptr)) {
    orderlyEnd = 1;
    return 0;
  }
  if (resume_ != kOff) {
    *low = static_cast<uint32_t>(resume_);
    *high = 0;
    // Used up after one jump. With resume 0x2000 the scan continues at 0x2000 and ends at the next
    // mark; if the value were kept, a mark behind that offset would send the scan back to it
    // without end.
    resume_ = 0;
    return WARN_RCY_CONTINUE;
  }
  // The two halves form the 64-bit position of the end mark. Searching starts one word behind it,
  // so each search moves forward.
  const uint64_t at = static_cast<uint64_t>(*low) | (static_cast<uint64_t>(static_cast<uint32_t>(*high)) << 32);
  uint64_t found = 0;
  int result = user_->FindTransactionBegin(at + RCY_WORD, found);
  if (result == ERR_RCY_UNEXPECTED_END) {
    // Nothing readable behind the end mark: the end is orderly.
    orderlyEnd = 1;
    return 0;
  }
  if (result < 0) return result;
  *low = static_cast<uint32_t>(found);
  *high = static_cast<int32_t>(found >> 32);
  return WARN_RCY_CONTINUE;
}

// A record cut off by the end of the file or reaching beyond the file's
// actual size marks the end; a read that failed ends the scan with its
// error, as the file may go on behind it.
int ZrRecoveryFileStatistic::UnexpectedEndOfFile(int error, uint32_t*, int32_t*) {
  unexpectedEnd = 1;
  return error == ERR_RCY_UNEXPECTED_END || error == ERR_RCY_INVALID || error >= 0 ? 0 : error;
}

// A commit or abort can be read without its start, for instance after resuming in the middle of
// the file. The result is then 0 instead of wrapping around. With 5 started, 2 one-phase commits,
// 1 commit and 1 abort it gives 1.
uint32_t ZrRecoveryFileStatistic::Uncomplete() const {
  const uint64_t ended = static_cast<uint64_t>(onePhaseCommits) + commits + aborts;
  return started > ended ? static_cast<uint32_t>(started - ended) : 0;
}

// The totals are printed in either case; withMarks adds what the scan found out about the state of
// the file, one line for each mark that is set.
void ZrRecoveryFileStatistic::PrintSummary(bool withMarks) const {
  printf("transactions started=%lu commited=%lu aborted=%lu uncomplete=%lu\n", static_cast<unsigned long>(started),
         static_cast<unsigned long>(onePhaseCommits), static_cast<unsigned long>(aborts),
         static_cast<unsigned long>(Uncomplete()));
  printf("Grow sizes : file 0x%08lx=%lu, file 0x%08lx=%lu\n", static_cast<unsigned long>(identifiers_[0]),
         static_cast<unsigned long>(growSize[0]), static_cast<unsigned long>(identifiers_[1]),
         static_cast<unsigned long>(growSize[1]));
  printf("Total amount of %lu bytes to recover\n", static_cast<unsigned long>(totalRedo));
  if (!withMarks) return;
  if (consistencyPoint) printf("Has consistency point\n");
  if (stampBit) printf("Has increasing stamp bit\n");
  // The stamps are plain fields, so their content tells whether there is something to show.
  if (ValidStamp(from)) {
    printf("IncreasingStamp : ");
    PrintStamp(from);
    printf(" -> ");
    PrintStamp(to);
    printf("\n");
  }
  if (orderlyEnd) printf("Has orderly end of file\n");
  if (unexpectedEnd) printf("Has unexpected end of file\n");
  if (checksumError) printf("Has checksum errors\n");
}

// ---- ZrRecoveryFilePrintf

ZrRecoveryFilePrintf::ZrRecoveryFilePrintf(unsigned long resume, ZrRecoveryFileUser* user, unsigned short hexDumpAll,
                                           unsigned long fileMask, unsigned long modeBits, unsigned long interestFrom,
                                           unsigned long interestTo)
    : ZrRecoveryFileStatistic(resume, user),
      hexDumpAll_(hexDumpAll),
      fileMask_(static_cast<uint32_t>(fileMask)),
      modeBits_(static_cast<uint32_t>(modeBits)),
      interestFrom_(static_cast<uint32_t>(interestFrom)),
      interestTo_(static_cast<uint32_t>(interestTo)) {
  // The bits of modeBits_ are independent: 0x1 decodes the block images, 0x2 follows the
  // free-space nodes and needs this map, 0x4 adds a hex dump to decoded headers and nodes, and 0x8
  // prints block numbers in hexadecimal. The map gives the kind of a node by its block number and
  // is owned by this object.
  if (modeBits_ & 0x2) kinds_ = new std::map<uint32_t, uint32_t>;
}

ZrRecoveryFilePrintf::~ZrRecoveryFilePrintf() { delete kinds_; }

// Tests whether the run of blocks overlaps the interest range, both without their end. With a
// range from 13 to 20, start 10 and length 4 reach 14 and are marked, while length 3 ends at 13
// and is not. The end is formed in 64 bits so that a large start does not wrap.
void ZrRecoveryFilePrintf::MarkInterest(uint32_t start, uint32_t length) const {
  if (interestFrom_ == kOff || interestTo_ == kOff) return;
  const uint64_t end = static_cast<uint64_t>(start) + length;
  if (start < interestTo_ && end > interestFrom_) printf(" INTEREST");
}

int ZrRecoveryFilePrintf::TransactionStart(uint32_t number, uint32_t files) {
  // The callbacks of this class leave the counting to the base class and add the printing, so the
  // totals match those of a silent scan. In most of them the base comes first, which puts its
  // mismatch message ahead of the record's line.
  ZrRecoveryFileStatistic::TransactionStart(number, files);
  printf("TransactionStart : %lu\n", static_cast<unsigned long>(number));
  // Node kinds are learned from images within one transaction. Clearing them keeps a block that
  // was reused later from being decoded by what it used to be.
  if (kinds_ != nullptr) kinds_->clear();
  return 0;
}

int ZrRecoveryFilePrintf::FileTransaction(uint32_t identifier, uint32_t runs, uint32_t minimalSize) {
  ZrRecoveryFileStatistic::FileTransaction(identifier, runs, minimalSize);
  // The mask limits what is printed; the counts above include each file.
  if (InMask(identifier))
    printf("FileTransaction : fileId 0x%lx, entries=%lu, minimal file size=%lu\n",
           static_cast<unsigned long>(identifier), static_cast<unsigned long>(runs),
           static_cast<unsigned long>(minimalSize));
  return 0;
}

int ZrRecoveryFilePrintf::TransactionStartCheckSums(uint32_t stored, uint32_t computed) {
  ZrRecoveryFileStatistic::TransactionStartCheckSums(stored, computed);
  printf("TransactionStartCheckSums: 0x%lx\n", static_cast<unsigned long>(stored));
  return 0;
}

int ZrRecoveryFilePrintf::OnePhaseCommit(uint32_t stored, uint32_t computed) {
  ZrRecoveryFileStatistic::OnePhaseCommit(stored, computed);
  printf("OnePhaseCommit .\n");
  return 0;
}

int ZrRecoveryFilePrintf::Prepare(uint32_t stored, uint32_t computed, uint32_t length, const unsigned char* data) {
  ZrRecoveryFileStatistic::Prepare(stored, computed, length, data);
  // The prepared data as text: up to its first NUL, within its length.
  std::string text;
  // The data comes from the file and need not end with a NUL, so the length is the outer limit.
  // Null data gives an empty text.
  for (uint32_t i = 0; i < length && data != nullptr && data[i] != 0; ++i) text += static_cast<char>(data[i]);
  printf("Prepare : %lu, %s\n", static_cast<unsigned long>(lastTransaction_), text.c_str());
  return 0;
}

int ZrRecoveryFilePrintf::Commit(uint32_t number, uint32_t stored, uint32_t computed) {
  ZrRecoveryFileStatistic::Commit(number, stored, computed);
  printf("Commit : %lu\n", static_cast<unsigned long>(number));
  return 0;
}

int ZrRecoveryFilePrintf::Abort(uint32_t number, uint32_t stored, uint32_t computed) {
  ZrRecoveryFileStatistic::Abort(number, stored, computed);
  printf("Abort : %lu\n", static_cast<unsigned long>(number));
  return 0;
}

int ZrRecoveryFilePrintf::ConsistencyPoint(uint32_t number, uint32_t stored, uint32_t computed) {
  ZrRecoveryFileStatistic::ConsistencyPoint(number, stored, computed);
  printf("ConsistencyPoint : %lu\n", static_cast<unsigned long>(number));
  return 0;
}

int ZrRecoveryFilePrintf::IncreasingStamp(const TbStamp& oldStamp, const TbStamp& newStamp, uint32_t stored,
                                          uint32_t computed) {
  ZrRecoveryFileStatistic::IncreasingStamp(oldStamp, newStamp, stored, computed);
  printf("IncreasingStamp : ");
  PrintStamp(oldStamp);
  printf(" -> ");
  PrintStamp(newStamp);
  printf("\n");
  return 0;
}

int ZrRecoveryFilePrintf::IncreasingStampBit(uint32_t stored, uint32_t computed) {
  ZrRecoveryFileStatistic::IncreasingStampBit(stored, computed);
  printf("IncreasingStampBit\n");
  return 0;
}

int ZrRecoveryFilePrintf::OrderlyEndOfFile(uint32_t* low, int32_t* high) {
  // Printed before the base method runs, because that may overwrite the position with the place to
  // continue from, which the second line then shows.
  printf("OrderlyEndOfFile at %ld (0x%08lx)\n", static_cast<long>(*low), static_cast<unsigned long>(*low));
  int result = ZrRecoveryFileStatistic::OrderlyEndOfFile(low, high);
  if (result == WARN_RCY_CONTINUE)
    printf("Next Txn at %ld (0x%08lx)\n", static_cast<long>(*low), static_cast<unsigned long>(*low));
  return result;
}

int ZrRecoveryFilePrintf::UnexpectedEndOfFile(int error, uint32_t* low, int32_t* high) {
  const int answer = ZrRecoveryFileStatistic::UnexpectedEndOfFile(error, low, high);
  printf("UnexpectedEndOfFile at 0x%08lx; err: %d\n", static_cast<unsigned long>(*low), error);
  return answer;
}

// Does nothing when node tracking is off, so callers need not check. A later entry for the same
// block replaces the earlier kind.
void ZrRecoveryFilePrintf::Enter(uint32_t block, uint32_t kind) {
  if (kinds_ != nullptr) (*kinds_)[block] = kind;
}

// Reads the kind code of the map: 0 is unknown, values up to BLK_FIXED_LIMIT are the fixed size a
// direct node lists, larger ones belong to variable nodes, and the top bit marks an indirect node.
// The stack is the top bit alone and therefore has to be tested first. All words are eight
// characters wide so that the lines align.
const char* ZrRecoveryFilePrintf::KindWord(uint32_t kind) const {
  if (kind == 0) return " unknown";
  if (kind == kStackKind) return "   stack";
  if (kind & 0x80000000u) return "indirect";
  if (kind <= BLK_FIXED_LIMIT) return "  direct";
  return "variable";
}

// Prints the block totals and enters the head of each free-space list into the map, which is what
// later lets DecodeNode interpret these blocks. It ends the line that RedoData began, also when it
// decodes nothing, and returns whether a hex dump is wanted.
bool ZrRecoveryFilePrintf::DecodeHeader(const unsigned char* image, uint32_t bytes) {
  const bool hex = (modeBits_ & 0x8) != 0;
  // The length is tested before the first word is read, so an image too short for the root table
  // is left undecoded.
  if (!(modeBits_ & 0x2) || bytes < BLK_SH_ROOTS + 4u * BLK_ROOT_ENTRIES - 4u * 2) {
    printf("\n");
    return (modeBits_ & 0x4) != 0;
  }
  const uint32_t used = Word(image + BLK_SH_HIGHEST);
  printf("\n");
  printf("        total: %lu used: %lu free: %lu\n                ",
         static_cast<unsigned long>(Word(image + BLK_SH_DATA_BLOCKS)), static_cast<unsigned long>(used),
         static_cast<unsigned long>(Word(image + BLK_SH_FREE_BLOCKS)));
  MarkInterest(used, 1);
  printf("\n");
  const uint32_t stack = Word(image + BLK_SH_ROOTS + 4 * BLK_ROOT_SPARE);
  if (stack != 0) {
    printf(hex ? "        FSM free node stack: 0x%08lx\n" : "        FSM free node stack: %lu\n",
           static_cast<unsigned long>(stack));
    Enter(stack, kStackKind);
  }
  for (uint32_t size = 1; size <= BLK_FIXED_LIMIT; ++size) {
    // The root entry at index size heads the list of free areas of that many blocks. A zero head
    // means the list is empty, as with the other roots.
    const uint32_t head = Word(image + BLK_SH_ROOTS + 4 * size);
    if (head == 0) continue;
    printf(hex ? "                        direct node    [%02d]: 0x%08lx\n"
               : "                        direct node    [%02d]: %lu\n",
           static_cast<int>(size), static_cast<unsigned long>(head));
    Enter(head, size);
  }
  for (int i = 0; i < BLK_VARIABLE_CLASSES; ++i) {
    const uint32_t head = Word(image + BLK_SH_ROOTS + 4 * (BLK_ROOT_CLASSES + i));
    if (head == 0) continue;
    printf(hex ? "                        indirect node  [%02d]: 0x%08lx\n"
               : "                        indirect node  [%02d]: %lu\n",
           i + 1, static_cast<unsigned long>(head));
    // The kind holds the class size with the top bit set: class 0 gives 0x80000040 and class 1
    // gives 0x80000100. DecodeNode removes the top bit for the nodes below, and the size that
    // remains must lie above BLK_FIXED_LIMIT to be told from a direct node.
    Enter(head, (1u << (6 + 2 * i)) | 0x80000000u);
  }
  return (modeBits_ & 0x4) != 0;
}

// Prints one free-space node and passes its kind on to the nodes it refers to. It uses kinds_
// without a check, so it may be called only with mode bit 0x2 set, as RedoData does. The return
// value says whether a hex dump is wanted.
bool ZrRecoveryFilePrintf::DecodeNode(uint32_t block, const unsigned char* image, uint32_t bytes, uint32_t) {
  const bool hex = (modeBits_ & 0x8) != 0;
  const uint32_t base = BLK_RH_SIZE;
  if (bytes < base + BLK_NODE_ENTRIES) {
    printf("\n");
    return false;
  }
  const uint32_t count = Word(image + base + BLK_NODE_COUNT);
  const uint32_t next = Word(image + base + BLK_NODE_NEXT);
  auto found = kinds_->find(block);
  const uint32_t kind = found != kinds_->end() ? found->second : 0;
  printf(hex ? "  fsm %s: num %02d next 0x%08lx\n" : "  fsm %s: num %02d next %lu\n", KindWord(kind),
         static_cast<int>(count), static_cast<unsigned long>(next));
  // The node does not state its own kind, so without an entry the layout of its references is
  // unknown. Count and next are then all that can be shown.
  if (found == kinds_->end()) return (modeBits_ & 0x4) != 0;
  // The next node of a chain has the same kind. This comes before the test for an empty node so
  // that the chain is followed through empty ones too.
  if (next != 0) Enter(next, kind);
  if (count == 0) return (modeBits_ & 0x4) != 0;
  const unsigned char* entries = image + base + BLK_NODE_ENTRIES;
  // The count comes from the file and may be too large, so each loop below also stops where the
  // image ends. With 20 bytes of room, two 8-byte pairs are read and a third would need 24.
  const uint32_t room = bytes - (base + BLK_NODE_ENTRIES);  // the bytes the entries can take
  if (kind >= 1 && kind <= BLK_FIXED_LIMIT) {
    printf("                        refs free space of size %ld ", static_cast<long>(kind));
    for (uint32_t i = 0; i < count && 4 * (i + 1) <= room; ++i) {
      printf(hex ? "[0x%08lx] " : "[%lu] ", static_cast<unsigned long>(Word(entries + 4 * i)));
      MarkInterest(Word(entries + 4 * i), kind);
    }
  } else if (kind & 0x80000000u) {
    printf("                        refs variable nodes");
    // Here the slots are walked through as a whole and the zero ones skipped, while the other two
    // layouts read the first count entries.
    for (uint32_t i = 0; i < 48 && 4 * (i + 1) <= room; ++i) {
      const uint32_t node = Word(entries + 4 * i);
      if (node == 0) continue;
      printf(hex ? "[0x%08lx] " : "[%lu] ", static_cast<unsigned long>(node));
      // The nodes listed get the class size without the top bit, so 0x80000040 is entered as 0x40
      // and such a node is later read as pairs of size and block.
      Enter(node, kind & 0x7FFFFFFFu);
    }
  } else {
    printf("                        refs variable free space");
    for (uint32_t i = 0; i < count && 8 * (i + 1) <= room; ++i) {
      const uint32_t size = Word(entries + 8 * i);
      const uint32_t at = Word(entries + 8 * i + 4);
      printf(hex ? "[%d;0x%08lx] " : "[%d;%lu] ", static_cast<int>(size), static_cast<unsigned long>(at));
      MarkInterest(at, size);
    }
  }
  printf("\n");
  return (modeBits_ & 0x4) != 0;
}

// Blocks 1 and 9 are recognised by number and have layouts of their own; other blocks are read as
// an object record with a ZrRecordHeader behind the block's record head. Each layout checks the
// image length before reading. The line begun by RedoData is ended on each path.
void ZrRecoveryFilePrintf::DecodeObject(uint32_t block, const unsigned char* image, uint32_t bytes) {
  const bool hex = (modeBits_ & 0x8) != 0;
  if (block == 1 && bytes >= 22 + 10) {
    ZrObjId surr(0, Word(image + 22), Half(image + 26));
    ZrString text;
    surr.PrintToZrString(text, "(%H-%L)");
    printf("        db root; highest surr %s\n", text.StrGet() != nullptr ? text.StrGet() : "");
    return;
  }
  // The 28 bytes cover the version at 14 and three words at 16, 20 and 24. Version 1 shows two of
  // them and version 2 all three; any other version is noted, and the block is then tried as an
  // ordinary record.
  if (block == 9 && bytes >= 16 + 12) {
    const uint16_t version = Half(image + 14);
    if (version == 1) {
      printf(" runtime record, tid %lu sid %lu\n", static_cast<unsigned long>(Word(image + 16)),
             static_cast<unsigned long>(Word(image + 20)));
      return;
    }
    if (version == 2) {
      printf(" runtime record, tid %lu sid %lu obj %lu\n", static_cast<unsigned long>(Word(image + 16)),
             static_cast<unsigned long>(Word(image + 20)), static_cast<unsigned long>(Word(image + 24)));
      return;
    }
    printf(" blk_id 9 seems not to be the runtime record\n");
  }
  if (bytes < BLK_RH_SIZE + ZrRecordHeader::kSize) {
    printf("\n");
    return;
  }
  // A nonzero tail is the number of another block and is printed behind the object's reference.
  const uint32_t tail = Word(image + BLK_RH_TAIL);
  ZrRecordHeader header;
  ZrReadRecordHeader(&header, image + BLK_RH_SIZE);
  ZrString text;
  header.GetRef().PrintToZrString(text, "(%D:%H-%L,%Cv%V)");
  const char* ref = text.StrGet() != nullptr ? text.StrGet() : "";
  if (tail != 0) printf(hex ? "%s tail --> 0x%08lx\n" : "%s tail --> %lu\n", ref, static_cast<unsigned long>(tail));
  else printf("  %s\n", ref);
}

int ZrRecoveryFilePrintf::RedoData(uint32_t identifier, uint32_t blockId, uint32_t count,
                                   const unsigned char* image) {
  // Counted ahead of the mask test, so the total includes files whose images are not printed.
  ZrRecoveryFileStatistic::RedoData(identifier, blockId, count, image);
  if (!InMask(identifier)) return 0;
  const bool hex = (modeBits_ & 0x8) != 0;
  const uint32_t clusterSize = ClusterSize(identifier);
  // Multiplied in 64 bits and capped, since a 32-bit product of a large count could wrap to a
  // small length that passes for the size of the image.
  const uint64_t bytes64 = static_cast<uint64_t>(clusterSize) * count;
  const uint32_t bytes = bytes64 > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes64);
  bool dump = hexDumpAll_ != 0;
  if ((modeBits_ & 0x1) == 0) {
    printf(hex ? "RedoData : fileId 0x%08lx, blockId 0x%08lx, length %lu\n"
               : "RedoData : fileId 0x%08lx, blockId %lu, length %lu\n",
           static_cast<unsigned long>(identifier), static_cast<unsigned long>(blockId), static_cast<unsigned long>(count));
  } else {
    const char* label = "unknown:";
    // A file that is neither data nor index keeps unit 1 and no header clusters, so its block
    // number is printed as it was recorded.
    uint32_t unit = 1;
    const bool dataFile = (identifier & kDataFile) != 0;
    if (dataFile) label = "data:", unit = clusterSize;
    else if (identifier & kIndexFile) label = "idx :", unit = clusterSize;
    const bool known = (identifier & (kDataFile | kIndexFile)) != 0;
    // The store header takes max(512, cluster size) bytes ahead of record 1.
    const uint32_t area = unit > BLK_HEADER_AREA ? unit : BLK_HEADER_AREA;
    const uint32_t headerClusters = known && unit > 0 ? area / unit : 0;
    // Block numbers start behind the header area. With 512-byte clusters the header takes one
    // cluster, so cluster 2 is block 1; with 128-byte clusters it takes four, so cluster 5 is
    // block 1.
    const uint32_t block = blockId - headerClusters;
    if (blockId == 1) {
      printf("%s blk header", label);
      // The decoder stands to the left of the ||, so it runs even when a dump is already wanted;
      // the other way round its output and the end of the line would be skipped. The node decoder
      // below is called the same way.
      dump = DecodeHeader(image, bytes) || dump;
    } else {
      char letter = 'c';
      // Only an image whose id word equals its block number is read as a record head. Otherwise
      // the letter stays c and none of the decoders runs on bytes that mean something else.
      if (bytes >= BLK_RH_SIZE && Word(image + BLK_RH_ID) == block) {
        const uint8_t tag = image[BLK_RH_KIND];
        const uint8_t type = image[BLK_RH_CHECK];
        // The bits are tested in order of precedence, so a tag of 0x06 gives i and not U, and 0x81
        // gives F through the first test. The type byte matters only when the tag is 0.
        if (tag & 0x01) letter = (tag & 0x80) ? 'F' : 'f';
        else if (tag & 0x80) letter = 'F';
        else if (tag & 0x02) letter = 'i';
        else if (tag & 0x04) letter = 'U';
        else if (tag == 0) letter = type == 5 ? 'I' : type == 1 ? 'j' : type == 0x81 ? 'J' : type == 2 ? 'b' : 'c';
      }
      printf(hex ? "%s 0x%08lx %03lu %c" : "%s %lu %03lu %c", label, static_cast<unsigned long>(block),
             static_cast<unsigned long>(count), letter);
      MarkInterest(block, count);
      // Only a data file's user records hold objects.
      if (letter == 'U' && dataFile && bytes >= BLK_RH_SIZE) {
        DecodeObject(block, image, bytes);
      } else if (letter == 'i' && (modeBits_ & 0x2)) {
        dump = DecodeNode(block, image, bytes, clusterSize) || dump;
      } else if ((modeBits_ & 0x2) && (letter == 'F' || letter == 'f' || letter == 'I' || letter == 'J' ||
                                       letter == 'j') && bytes >= 12 && unit > 0) {
        // The two words at 4 and 8 need the 12 bytes tested above. The size is stored in bytes and
        // shown in clusters: 8192 with clusters of 4096 prints as 002.
        const uint32_t start = Word(image + 4);
        const uint32_t size = Word(image + 8) / unit;
        if (letter == 'F' || letter == 'f')
          printf(hex ? "  free area: 0x%08lx size %03d\n" : "  free area: %lu size %03d\n",
                 static_cast<unsigned long>(start), static_cast<int>(size));
        else
          printf("  invalid area: size %03ld\n", static_cast<long>(size));
      } else {
        printf("\n");
      }
    }
  }
  // Reached by the plain and the decoded form alike, so a dump of all images works without
  // decoding. It covers the whole run and not just the first block.
  if (dump && image != nullptr) {
    HexDump(image, bytes);
    printf("\n");
  }
  return 0;
}
