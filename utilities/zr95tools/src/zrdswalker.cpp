// The data store walker and the consistency walker over a block file: the
// scan of record starts, the bit map of accounted clusters, the checks of
// free-space nodes and of records, the leak search and the report texts.
// Every length and cluster number read from the file is checked against
// the map (the clusters the file holds) before it is used.
#include "zrdswalker.h"

#include <cstdio>
#include <vector>

#include "bkserrcodes.h"
#include "zrbitstring.h"
#include "zrbuf.h"
#include "zrerrcodes.h"
#include "zrmemfile.h"
#include "zrobjid.h"

namespace {

const int kNotAllowed = -2005;        // a range beyond the map
const int kOffending = -1;            // a bit of the range was set already
const int kShortImage = -2099;        // the record image is shorter than its header says
const int kWrongFileType = -334;      // not a file of this kind
// Keeps the low four bits and the top bit of a header's kind, so the extra mark does not disturb
// the choice of a handler: 0x42 gives 0x02 and 0xC1 gives 0x81.
const uint8_t kTagMask = 0x8F;
const uint8_t kExtraMark = 0x40;

// Puts the value together from its lowest byte upwards, independent of the host's byte order and
// of alignment. The caller must make sure that four bytes are there from the given position.
uint32_t Word(const std::vector<unsigned char>& bytes, size_t at) {
  return static_cast<uint32_t>(bytes[at]) | (static_cast<uint32_t>(bytes[at + 1]) << 8) |
         (static_cast<uint32_t>(bytes[at + 2]) << 16) | (static_cast<uint32_t>(bytes[at + 3]) << 24);
}

const char* NodeWord(unsigned int tag) {
  switch (tag) {
    case 0x02: return "internal";
    case 0x01: return "erased";
    case 0x81: return "erased tail";
    default: return "unknown";
  }
}

}  // namespace

// ---- DataStoreWalker

DataStoreWalker::DataStoreWalker(blkh_t* file, ZrTransactionContext* context)
    : FreeStoreWalker(file, context), file_(file) {}

DataStoreWalker::~DataStoreWalker() = default;

// Rounds up to whole clusters, with zero bytes counting as one. With clusters of 512 bytes, 512
// gives 1 and 513 gives 2. A count beyond 32 bits is capped, so that an absurd length does not
// wrap round to a small and plausible number.
uint32_t DataStoreWalker::Clusters(uint64_t bytes) const {
  if (bytes == 0) return 1;
  const uint64_t clusters = ((bytes - 1) >> Shift()) + 1;
  return clusters > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(clusters);
}

int DataStoreWalker::HandleBlock(unsigned long cluster, const rechead&, unsigned long& next) {
  next = cluster + 1;
  return 0;
}

int DataStoreWalker::ScanBlocksBegin(unsigned long, unsigned long) { return 0; }
// The end hooks receive the result of their pass and return the one that counts, so an override
// can replace it.
int DataStoreWalker::ScanBlocksEnd(int result) { return result; }
int DataStoreWalker::ScanFSMBegin() { return 0; }
int DataStoreWalker::ScanFSMEnd(int result) { return result; }

int DataStoreWalker::ReadBlock(unsigned long cluster, rechead& header) {
  // Cleared first, so a refused cluster number leaves zeros in the header and not the fields of an
  // earlier read.
  header = rechead{};
  // The upper bound is tested before the cast: 0x100000005 would otherwise be read as cluster 5.
  if (cluster == 0 || cluster > 0xFFFFFFFFul) return BKS_BLOCK_ZERO;
  return _blkrhdrd(file_, context_, static_cast<uint32_t>(cluster), header);
}

int DataStoreWalker::ScanBlock(unsigned long& cluster) {
  rechead header{};
  int error = ReadBlock(cluster, header);
  // BLK_CORRUPT is not treated as a read error, because a scan going cluster by cluster also lands
  // in the middle of records. Such a header gets the id 0, which no cluster that can be read has,
  // so a handler comparing the id passes over it.
  if (error != 0 && error != BLK_CORRUPT) {
    uint32_t next = static_cast<uint32_t>(cluster + 1);
    int answer = HandleReadError(static_cast<uint32_t>(cluster), error, next);
    // The handler may choose where to go on, but only forwards. A value at or before the current
    // cluster is replaced by the next one, so the scan cannot stand still or loop.
    cluster = next > cluster ? next : cluster + 1;
    return answer;
  }
  // No record starts where the stored own number differs.
  if (error == BLK_CORRUPT) header.id = 0;
  unsigned long next = cluster + 1;
  int answer = HandleBlock(cluster, header, next);
  cluster = next > cluster ? next : cluster + 1;
  return answer;
}

// The start is raised to the first data cluster, and an end of 0 or beyond the file becomes the
// highest cluster. The free store pass runs first, because the consistency walker's block scan
// relies on the marks it leaves in the map. A non-zero result of that pass ends the scan before
// any block is read.
int DataStoreWalker::Scan(unsigned short withFsm, unsigned long from, unsigned long to) {
  const unsigned long first = from > FirstData() ? from : FirstData();
  end_ = Highest();
  if (to != 0 && to <= Highest()) end_ = to;
  if (withFsm != 0) {
    int result = ScanFSMBegin();
    if (result == 0) result = HandleFSM();
    // Called after a failed pass too, so a begin hook is followed by its end hook.
    result = ScanFSMEnd(result);
    if (result != 0) return result;
  }
  int result = ScanBlocksBegin(first, end_);
  // The end cluster itself is scanned as well. ScanBlock moves current on, and its first non-zero
  // answer ends the loop and goes to ScanBlocksEnd.
  unsigned long current = first;
  while (result == 0 && current <= end_) result = ScanBlock(current);
  return ScanBlocksEnd(result);
}

// ---- ConsistencyWalker

ConsistencyWalker::ConsistencyWalker(blkh_t* file, unsigned char readFlags, ZrTransactionContext* context)
    : DataStoreWalker(file, context), readFlags_(readFlags), map_(new _ZrBitString(file->highest + 1)) {}

// The map belongs to the walker. It has one bit more than the highest cluster number, so a cluster
// number serves directly as the index of its bit.
ConsistencyWalker::~ConsistencyWalker() { delete map_; }

// Returns 0 so that a handler can report and let the walk go on in one statement. An override that
// wants to stop at a finding returns something else.
int ConsistencyWalker::Print(const char* format, ...) {
  va_list values;
  va_start(values, format);
  Report(format, values);
  va_end(values);
  return 0;
}

int ConsistencyWalker::InternalError(const char* format, ...) {
  va_list values;
  va_start(values, format);
  Report(format, values);
  va_end(values);
  return 0;
}

// On kOffending the offset is relative to first, and callers add it to get the cluster in
// conflict; on kNotAllowed it is left unset. With a map of 100 bits, first 98 and count 2 is
// accepted, count 3 is not. The range is tested in the wide type, before the values are narrowed
// to 32 bits.
int ConsistencyWalker::TestAndSetBlocks(unsigned long first, unsigned long count, unsigned long& offset) {
  if (first + count > map_->Length() || count > 0xFFFFFFFFul) return kNotAllowed;
  uint32_t off = 0;
  int result = map_->TestAndSetArea(static_cast<uint32_t>(first), static_cast<uint32_t>(count), off);
  offset = off;
  return result;
}

int ConsistencyWalker::TestAndResetBlocks(unsigned long first, unsigned long count, unsigned long& offset) {
  if (first + count > map_->Length() || count > 0xFFFFFFFFul) return kNotAllowed;
  uint32_t off = 0;
  int result = map_->TestAndResetArea(static_cast<uint32_t>(first), static_cast<uint32_t>(count), off);
  offset = off;
  return result;
}

int ConsistencyWalker::FindBlock(unsigned long start, int value, unsigned long& position) {
  // A start behind the map still sets the position, to the map's length, so a caller can use it as
  // an end mark without looking at the result.
  if (start >= map_->Length()) {
    position = map_->Length();
    return kNotAllowed;
  }
  uint32_t at = 0;
  int result = map_->Find(static_cast<uint32_t>(start), value, at);
  position = at;
  return result;
}

int ConsistencyWalker::TestBlock(unsigned long cluster, int& value) {
  // The value is left as it was for a cluster outside the map, so callers have to look at the
  // result first.
  if (cluster >= map_->Length()) return kNotAllowed;
  return map_->Get(static_cast<uint32_t>(cluster), value);
}

// The meaning of size depends on isObject. For an object it is the tail's cluster, with 0 for a
// compact one; otherwise it is the size of a free area, with 0 for an internal node, whose size is
// then taken from InternalSize.
int ConsistencyWalker::HandleDoubleUsedSpace(unsigned long cluster, unsigned long at, unsigned long size,
                                             int isObject) {
  if (isObject) {
    if (size == 0) return Print("[%lu] compact object, but space at %lu is used already\n", cluster, at);
    return Print("[%lu] object with tail %lu, but space at %lu is used already\n", cluster, size, at);
  }
  if (size > 0) return Print("[%lu] freed block of size %lu, but space at %lu is used already\n", cluster, size, at);
  return Print("[%lu] internal block of size %lu, but space at %lu is used already\n", cluster,
               static_cast<unsigned long>(InternalSize()), at);
}

int ConsistencyWalker::HandleDoubleFreeNode(unsigned long node, unsigned long size, unsigned long at) {
  return HandleDoubleUsedSpace(node, at, size, 0);
}

int ConsistencyWalker::HandleDoubleInternalNode(unsigned long node, unsigned long at) {
  return HandleDoubleUsedSpace(node, at, 0, 0);
}

int ConsistencyWalker::HandleFreeNodeSizeRangeMismatch(unsigned long node, unsigned long size,
                                                       unsigned long container) {
  return Print("[%lu] free node size range mismatch: %lu not allowed in %lu\n", node, size, container);
}

int ConsistencyWalker::HandleFreeNodeSizeMismatch(unsigned long node, unsigned long fsm, unsigned long header,
                                                  unsigned long container, int tail) {
  return Print("[%lu] free node %ssize mismatch: fsm=%lu, header=%lu (referenced by %lu)\n", node,
               tail ? "tail " : "", fsm, header, container);
}

int ConsistencyWalker::HandleFreeNodeContainerMismatch(unsigned long node, unsigned long fsm, unsigned long header,
                                                       int tail) {
  return Print("[%lu] free node %sfsm container mismatch: fsm=%lu, header=%lu\n", node, tail ? "tail " : "", fsm,
               header);
}

int ConsistencyWalker::HandleInvalidVartab(unsigned long cluster, const rechead&, MemFile&, int quiet) {
  // A caller passing a non-zero quiet gets no message, but an override still learns of the record
  // and can stop the walk.
  if (quiet == 0) Print("[%lu] contains invalid vartab\n", cluster);
  return 0;
}

int ConsistencyWalker::HandleInvalidTail(unsigned long cluster, unsigned long tail) {
  return Print("[%lu] tail %lu refers to invalid space: %lu allowed\n", cluster, tail,
               static_cast<unsigned long>(Highest()));
}

int ConsistencyWalker::HandleUnreferencedFSMBlock(unsigned long cluster, int internal) {
  if (internal) return Print("[%lu] is marked as internal, but not referenced from fsm\n", cluster);
  return Print("[%lu] is marked as free, but not referenced from fsm\n", cluster);
}

int ConsistencyWalker::HandleMissingTag(unsigned long cluster, unsigned long referencedBy, unsigned int found,
                                        unsigned int expected) {
  // A zero referencedBy means that no referring cluster is known; HandleFreeNode passes a number
  // only for the last cluster of an area.
  if (referencedBy == 0) return Print("[%lu] %s node tag missing (was 0x%x)\n", cluster, NodeWord(expected), found);
  return Print("[%lu] (ref'd by %lu) %s node tag missing (was 0x%x)\n", cluster, referencedBy, NodeWord(expected),
               found);
}

int ConsistencyWalker::HandleLeak(unsigned long first, unsigned long count) {
  return Print("[%lu] potential leak of %lu blocks\n", first, count);
}

// Reports each run of unmarked clusters, so it makes sense only after a complete scan with the
// free store: whatever was not visited would count as a leak. With data from 1, a length of 10 and
// clusters 1 to 3 and 6 to 9 marked, p becomes 4 and q 6, which reports two blocks at 4; the
// search from 6 then finds nothing more.
int ConsistencyWalker::HandleLeaks(int) {
  const unsigned long length = map_->Length();
  unsigned long start = FirstData();
  while (start < length) {
    unsigned long p = 0;
    if (FindBlock(start, 0, p) != 0) return 0;  // no unmarked cluster left
    unsigned long q = 0;
    int result;
    if (FindBlock(p, 1, q) != 0) {
      // The run reaches the last cluster: it ends the search.
      return HandleLeak(p, length - p);
    }
    if ((result = HandleLeak(p, q - p)) != 0) return result;
    start = q;
  }
  return 0;
}

int ConsistencyWalker::HandleProgress(unsigned long) { return 0; }

int ConsistencyWalker::HandleObject(unsigned long, const rechead&, MemFile&) { return 0; }

// Class numbers 0 and 1 are taken as a sign that the record is no object. The answer 1 tells
// HandleMemfile to leave the record's contents alone without ending the walk; the record's
// clusters are still marked afterwards.
int ConsistencyWalker::HandleRef(unsigned long cluster, const rechead& header, const ZrRef& ref) {
  if (ref.classId.number > 1)
    return Print("[%lu] contains (%hu-%lu,%huv%hu) length=%lu tail=%lu \n", cluster, ref.id.high,
                 static_cast<unsigned long>(ref.id.low), ref.classId.number, ref.classId.version,
                 static_cast<unsigned long>(header.length), static_cast<unsigned long>(header.tail));
  Print("[%lu] heuristic: seems not to be an object (%hu-%lu,%huv%hu)\n", cluster, ref.id.high,
        static_cast<unsigned long>(ref.id.low), ref.classId.number, ref.classId.version);
  return 1;
}

int ConsistencyWalker::HandleMemfile(unsigned long cluster, const rechead& header, MemFile& image) {
  const uint32_t headerSize = HeaderSize();
  const int32_t size = image.GetSize();
  // The sign is tested before the cast, which would turn a negative size into a huge one. Both
  // headers must be present before the record header is decoded from the bytes.
  if (size < 0 || static_cast<uint64_t>(size) < uint64_t{headerSize} + ZrRecordHeader::kSize) return kShortImage;
  std::vector<unsigned char> bytes(static_cast<size_t>(size));
  image.Get(bytes.data(), 0, size);
  // 1. The record header and its reference.
  ZrRecordHeader record;
  ZrReadRecordHeader(&record, bytes.data() + headerSize);
  int result = HandleRef(cluster, header, record.GetRef());
  if (result == 1) return 0;
  if (result != 0) return result;
  // 2. The whole record must be there.
  const uint64_t end = uint64_t{headerSize} + header.length;
  // The length comes from the block header and may claim more than was read. The table loop reads
  // up to end, so this test is what keeps it inside the bytes.
  if (static_cast<uint64_t>(size) < end) return kShortImage;
  // 3. The variable table: the first offset reaching the length ends it.
  for (uint64_t at = uint64_t{headerSize} + ZrRecordHeader::kSize; at + 4 <= end; at += 4) {
    const uint64_t offset = Word(bytes, static_cast<size_t>(at));
    // Offsets count from the end of the record header. With 40 bytes behind that header, 12 goes
    // on to the next entry, 40 ends the table properly and 44 points beyond the record. The 64-bit
    // offset keeps the sum from wrapping.
    if (offset + ZrRecordHeader::kSize < header.length) continue;
    // An offset that overshoots is reported quietly, and if the handler answers 0 the record still
    // counts as an object.
    if (offset + ZrRecordHeader::kSize > header.length &&
        (result = HandleInvalidVartab(cluster, header, image, 1)) != 0)
      return result;
    return HandleObject(cluster, header, image);
  }
  // No entry reached the record's end, so the table has no valid close; this case is reported with
  // a message.
  return HandleInvalidVartab(cluster, header, image, 0);
}

int ConsistencyWalker::HandleDataBlock(unsigned long cluster, const rechead& header, unsigned long& next) {
  next = cluster + 1;
  // 1. The whole record.
  MemFile image(0, 64);
  // Cleared so that the test after a failed read sees the code of this read and not one left from
  // an earlier call.
  file_->lastError = 0;
  uint32_t length = 0;
  int result = BlkMfRead(file_, static_cast<uint32_t>(cluster), length, &image,
                         static_cast<uint8_t>(readFlags_ | 0x4), nullptr, nullptr, context_);
  if (result < 0) {
    if (file_->lastError == kWrongFileType) return HandleWrongFileType(cluster, header, next);
    uint32_t resume = static_cast<uint32_t>(cluster + 1);
    result = HandleReadError(static_cast<uint32_t>(cluster), result, resume);
    // The handler's choice is taken only if it lies ahead; otherwise the default of the next
    // cluster stands.
    if (resume > cluster) next = resume;
    return result;
  }
  // 2. The image.
  if ((result = HandleMemfile(cluster, header, image)) != 0) return result;
  unsigned long offset = 0;
  if (header.tail != 0) {
    // 3. A head of one cluster and the tail elsewhere.
    const uint64_t total = uint64_t{HeaderSize()} + header.length;
    // The head fills one block and the rest lies in the tail, which takes at least one cluster.
    // With blocks and clusters of 512 bytes, a header of 32 and a length of 1000, the total is
    // 1032, so 520 bytes remain and need 2 clusters.
    const uint32_t tailClusters = total > file_->blockSize ? Clusters(total - file_->blockSize) : 1;
    result = TestAndSetBlocks(header.tail, tailClusters, offset);
    if (result == kNotAllowed) return HandleInvalidTail(cluster, header.tail);
    if (result == kOffending) return HandleDoubleUsedSpace(cluster, header.tail + offset, header.tail, 1);
    if (TestAndSetBlocks(cluster, 1, offset) != 0) return InternalError("internal error for block %lu\n", cluster);
    return 0;
  }
  // 4. A compact record.
  const uint32_t clusters = Clusters(uint64_t{HeaderSize()} + header.length);
  // Marking and testing are one step, so a record overlapping something already accounted for is
  // noticed here, whichever of the two was met first.
  result = TestAndSetBlocks(cluster, clusters, offset);
  if (result == kOffending) return HandleDoubleUsedSpace(cluster, cluster + offset, 0, 1);
  if (result == kNotAllowed) return HandleInvalidTail(cluster, cluster + clusters - 1);
  // The scan jumps behind the record: 3 clusters from 20 lead to 23. After a conflict or a range
  // beyond the map this line is not reached, and the scan goes on at the very next cluster.
  next = cluster + clusters;
  return 0;
}

int ConsistencyWalker::HandleInternalBlock(unsigned long cluster, const rechead& header, unsigned long& next) {
  next = cluster + 1;
  // Only a header shaped like that of an internal node is judged: no tail, no length, and a check
  // value only together with the extra mark. Anything else is passed over without a message.
  if (header.tail != 0 || header.length != 0 || (header.check != 0 && !(header.kind & kExtraMark))) return 0;
  int marked = 0;
  if (TestBlock(cluster, marked) != 0) return 0;
  // The free store pass marks the nodes it reaches, so an unmarked one is referenced by none. This
  // conclusion needs a scan that included the free store.
  if (!marked) return HandleUnreferencedFSMBlock(cluster, 1);
  next = cluster + InternalSize();
  return 0;
}

int ConsistencyWalker::HandleErasedBlock(unsigned long cluster, const rechead& header, unsigned long& next) {
  next = cluster + 1;
  // For a freed area the tail field holds the node that lists it, as CheckFreeHeader compares it;
  // with 0 there is no such node to miss.
  if (header.tail == 0 || (header.check != 0 && !(header.kind & kExtraMark))) return 0;
  int marked = 0;
  if (TestBlock(cluster, marked) != 0) return 0;
  if (!marked) return HandleUnreferencedFSMBlock(cluster, 0);
  next = cluster + (header.length != 0 ? Clusters(header.length) : 1);
  return 0;
}

int ConsistencyWalker::HandleErasedTail(unsigned long cluster, const rechead& header, unsigned long& next) {
  if (header.check == 0) {
    next = cluster + 1;
    return Print("[%lu] looks like a freed tail\n", cluster);
  }
  return 0;
}

int ConsistencyWalker::HandleSegmentedBlock(unsigned long cluster, const rechead&, unsigned long& next) {
  next = cluster + 1;
  return Print("[%lu] looks like a segmented block\n", cluster);
}

int ConsistencyWalker::HandleUnknownBlock(unsigned long cluster, const rechead& header, unsigned long& next) {
  next = cluster + 1;
  return Print("[%lu] unknown block check 0x%x\n", cluster, static_cast<unsigned int>(header.kind));
}

// A record of another kind of file is neither reported nor marked here; an override can do so.
int ConsistencyWalker::HandleWrongFileType(unsigned long cluster, const rechead&, unsigned long& next) {
  next = cluster + 1;
  return 0;
}

// Compares tag, size and listing node in this order; a handler's 0 lets the next comparison run,
// so one header can give several reports. BLK_CORRUPT is let through, since the fields read are
// compared anyway.
int ConsistencyWalker::CheckFreeHeader(unsigned long cluster, unsigned long referencedBy, unsigned long size,
                                       unsigned long container, unsigned int expected, int tail) {
  rechead header{};
  int error = ReadBlock(cluster, header);
  if (error != 0 && error != BLK_CORRUPT) {
    uint32_t next = 0;
    return HandleReadError(static_cast<uint32_t>(cluster), error, next);
  }
  int result = 0;
  if ((header.kind & kTagMask) != expected &&
      (result = HandleMissingTag(cluster, referencedBy, header.kind, expected)) != 0)
    return result;
  // A zero length counts as no clusters here, not as the one that Clusters would give, so it shows
  // up as a mismatch with a listed size of 1.
  const unsigned long clusters = header.length != 0 ? Clusters(header.length) : 0;
  if (clusters != size && (result = HandleFreeNodeSizeMismatch(cluster, size, clusters, container, tail)) != 0)
    return result;
  if (header.tail != container) return HandleFreeNodeContainerMismatch(cluster, container, header.tail, tail);
  return 0;
}

int ConsistencyWalker::HandleInternalNode(uint32_t node, int, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
  unsigned long offset = 0;
  int result = TestAndSetBlocks(node, InternalSize(), offset);
  // When the overlap handler answers 0, the node's own tag is still checked below.
  if (result == kOffending && (result = HandleDoubleInternalNode(node, node + offset)) != 0) return result;
  rechead header{};
  int error = ReadBlock(node, header);
  if (error != 0 && error != BLK_CORRUPT) return error;
  // Only the extra mark is ignored here, which is stricter than kTagMask: 0x42 passes as an
  // internal node, 0x12 does not.
  if ((header.kind & static_cast<uint8_t>(~kExtraMark)) != 0x02) return HandleMissingTag(node, 0, header.kind, 2);
  return 0;
}

int ConsistencyWalker::HandleFreeNode(uint32_t id, uint32_t size, int, uint32_t node, int outOfRange) {
  // 1. The area's clusters.
  unsigned long offset = 0;
  // The area is marked before its headers are read. If it overlaps other space or leaves the map,
  // the handler's answer is returned at once and the headers are not compared.
  int result = TestAndSetBlocks(id, size, offset);
  if (result == kOffending) return HandleDoubleFreeNode(id, size, id + offset);
  if (result == kNotAllowed) return HandleInvalidTail(node, id);
  // 2. The list's size range.
  if (outOfRange && (result = HandleFreeNodeSizeRangeMismatch(id, size, node)) != 0) return result;
  // 3. The first cluster's header; 4. the last one's in the merging format.
  if (file_->fspKind >= 102 && (result = CheckFreeHeader(id, 0, size, node, 0x01, 0)) != 0) return result;
  // An area of one cluster has its first header as its last, which cannot carry both tags, so it
  // is left out. For id 40 and size 5 the last cluster is 44; the sum is formed in 64 bits so that
  // it cannot wrap.
  if (file_->fspKind >= 104 && size > 1) return CheckFreeHeader(uint64_t{id} + size - 1, id, size, node, 0x81, 1);
  return 0;
}

int ConsistencyWalker::HandleBlock(unsigned long cluster, const rechead& header, unsigned long& next) {
  next = cluster + 1;
  // A record's header carries its own cluster number, so a differing id means that this cluster
  // holds something else, such as the inside of a record.
  if (header.id != cluster) return 0;  // no record starts here
  int result = HandleProgress(cluster);
  if (result != 0) return result;
  switch (header.kind & kTagMask) {
    case 0x01: return HandleErasedBlock(cluster, header, next);
    case 0x02: return HandleInternalBlock(cluster, header, next);
    case 0x04: return HandleDataBlock(cluster, header, next);
    case 0x08: return HandleSegmentedBlock(cluster, header, next);
    case 0x81: return HandleErasedTail(cluster, header, next);
    default: return HandleUnknownBlock(cluster, header, next);
  }
}

int ConsistencyWalker::ScanBlocksBegin(unsigned long, unsigned long) {
  return Print("scanning user data blocks\n");
}

int ConsistencyWalker::ScanBlocksEnd(int result) {
  Print("scanning user data blocks done\n");
  return result;
}

int ConsistencyWalker::ScanFSMBegin() { return Print("scanning free store management\n"); }

int ConsistencyWalker::ScanFSMEnd(int result) {
  Print("scanning free store management done\n");
  return result;
}

// Marked clusters belong to the free store or to records and tails already handled, so they are
// skipped as a run: with 30 to 35 marked, a scan at 30 goes on at 36. This also keeps a tail from
// being taken for a record of its own.
int ConsistencyWalker::ScanBlock(unsigned long& cluster) {
  int marked = 0;
  if (TestBlock(cluster, marked) != 0) return -1;
  if (marked) {
    unsigned long position = 0;
    FindBlock(cluster, 0, position);  // none: the map's length, past the scan
    cluster = position > cluster ? position : cluster + 1;
    return 0;
  }
  return DataStoreWalker::ScanBlock(cluster);
}

// ---- ConsistencyChecker

ConsistencyChecker::ConsistencyChecker(blkh_t* file, unsigned char readFlags, ZrTransactionContext* context)
    : ConsistencyWalker(file, readFlags, context) {}

void ConsistencyChecker::Report(const char* format, va_list values) { vprintf(format, values); }

// Prints the error and leaves the position to the caller's default, so an unreadable cluster does
// not end the scan.
int ConsistencyChecker::HandleReadError(uint32_t cluster, int error, uint32_t&) {
  printf("[%lu] read error %d\n", static_cast<unsigned long>(cluster), error);
  return 0;
}

// The leak search runs only after a scan that ended with 0, as a scan broken off leaves clusters
// unmarked that are in use. The handlers return 0 after printing a finding, so a result of 0 means
// that the walk was completed, not that nothing was reported.
int ConsistencyChecker::Check() {
  int result = Scan(1, 0, 0);
  if (result == 0) result = HandleLeaks(0);
  fflush(stdout);
  return result;
}
