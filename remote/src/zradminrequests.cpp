// The administration request and reply bodies, written and read value by
// value through the codec with the version gates of both peers.
#include "zradminrequests.h"

#include <new>

#include "zrcommerrcodes.h"
#include "zrcommjob.h"
#include "zrerrcodes.h"
#include "zrerrdetail.h"
#include "zrfileinfo.h"
#include "zrmemfile.h"
#include "zrupdatelog.h"
#include "zrtypemgr.h"
#include "zrzarncomjob.h"

namespace {

// The address goes on untyped, so `type` alone decides how many bytes are taken; it must fit T, as
// kZrTypeDWord fits a 32-bit value.
template <typename T>
int Put(ZrZarnComJob* codec, const T& value, char type) {
  return codec->PutData(&value, type, 1);
}
// The same condition as for Put holds, with more at stake: a type larger than T would write past
// the variable.
template <typename T>
int Get(ZrZarnComJob* codec, T& value, char type) {
  return codec->GetData(&value, type, 1);
}

bool DataRemains(ZrZarnComJob* codec) { return codec->GetJob() != nullptr && codec->GetJob()->length > 0; }

// The tail of a plain load's Get request: both lock-and-watch pairs empty
// and no further objects, four zero bytes (as a client writes them), taken
// in one read. False, with nothing read, for any other tail, which the
// value-by-value reads then take (and report) as before.
bool TakeEmptyGetTail(ZrZarnComJob* codec) {
  const ZrCommJob* job = codec->GetJob();
  if (job == nullptr || job->jobState != ZrCS_READ || job->length < 4 || job->GetData() == nullptr) return false;
  uint32_t held = 4;
  const unsigned char* bytes = job->GetData()->GetPtr(static_cast<int32_t>(job->cursor), &held);
  if (bytes == nullptr || held < 4 || (bytes[0] | bytes[1] | bytes[2] | bytes[3]) != 0) return false;
  return codec->Skip(4) == 0;
}

// Before 0x60C (AdminSync) or 0x605 (AdminWatch) a watch reference travels
// as the dword of its object number; it stands for (0, d, 0) of database
// 0xffff.
int PutWatchRef(ZrZarnComJob* codec, bool whole, const ZrRef& ref) {
  if (whole) return Put(codec, ref, kZrTypeRef);
  // Only the object number survives in this form; the database and class identifier of the
  // reference are lost to the receiver.
  return Put(codec, ref.id.low, kZrTypeDWord);
}
int GetWatchRef(ZrZarnComJob* codec, bool whole, ZrRef& ref) {
  if (whole) return Get(codec, ref, kZrTypeRef);
  uint32_t number = 0;
  int result = Get(codec, number, kZrTypeDWord);
  // Assigned only after a successful read, so a failure leaves the caller's reference as it was.
  if (result == 0) ref = ZrRef(ZrObjId(0, number, 0), 0xffff, ZrClassId());
  return result;
}

// A list count read from the body, bounded by what the body can hold.
int GetCount(ZrZarnComJob* codec, uint32_t& count, uint32_t entryMinimum) {
  int result = Get(codec, count, kZrTypeDWord);
  // Bounding the count here lets the callers loop up to it: a count of 0xffffffff in a short body
  // fails at once instead of after many reads.
  if (result == 0) result = codec->CheckCount(count, entryMinimum);
  return result;
}

}  // namespace

// Returns 1 when the request is to be sent. On 0 the caller must look at `result`: 0x3300 and
// 0x3301 toward an older partner are an error, ZR_COMM_NO_SERVICE, while 0x301a is skipped and
// counts as success.
int ZrAdminRequestSent(uint16_t op, uint16_t v, int& result) {
  result = 0;
  if ((op == 0x3300 || op == 0x3301) && v < zradmin::kIndexDescriptions) {
    result = ZR_COMM_NO_SERVICE;
    return 0;
  }
  if (op == 0x301a && v < zradmin::kDictionaryInOpen) return 0;
  return 1;
}

// A client of version 7 gets an answer whatever it asked for, a newer one only with `forgetReply`
// 1, an older one none. Version 8 with 0 thus gives false, and waiting for a reply would be wrong.
bool ZrForgetAnswered(uint16_t clientVersion, uint16_t forgetReply) {
  return clientVersion == 7 || (clientVersion > 7 && forgetReply == 1);
}

// ---- Reply ends

int ZrPutErrorDetailsBlock(ZrZarnComJob* codec) {
  ZrErrorDetails* details = ZrErrorDetails::GetTLSErrorDetails(nullptr, 0);
  const uint32_t count = details != nullptr ? details->GetCount() : 0;
  // The count is written even without details, as a dword 0, because the reader expects it from
  // this version on. It has to equal the number of linked entries, since the reader loops by it.
  int result = Put(codec, count, kZrTypeDWord);
  for (const ZrErrorDetail* detail = details != nullptr ? details->GetFirst() : nullptr;
       result == 0 && detail != nullptr; detail = detail->GetNext()) {
    result = Put(codec, detail->code, kZrTypeInt);
    if (result == 0) result = Put(codec, detail->ref, kZrTypeRef);
    if (result == 0) result = Put(codec, detail->name, kZrTypeString);
    if (result == 0) result = Put(codec, detail->text, kZrTypeString);
  }
  // Reached after a failed write as well, so the list is deleted whether or not its details went
  // out.
  delete details;
  return result;
}

int ZrGetErrorDetailsBlock(ZrZarnComJob* codec) {
  // Read into a signed number: a dword of 0x80000000 or more becomes negative and is treated below
  // like an empty list.
  int32_t count = 0;
  int result = Get(codec, count, kZrTypeDWord);
  if (result != 0) return result;
  if (count <= 0) {
    // Without this, details left in this thread by an earlier call could be taken for those of the
    // present reply. The second argument 0 can yield null, hence the test.
    if (ZrErrorDetails* details = ZrErrorDetails::GetTLSErrorDetails(nullptr, 0)) details->Clear();
    return 0;
  }
  // Code, reference and two counted texts: at least 4 + 14 + 2 + 2 bytes.
  result = codec->CheckCount(static_cast<uint32_t>(count), 22);
  // The list is asked for only once the count has passed, so a body that is too short for its
  // count leaves the thread's details untouched.
  ZrErrorDetails* details = result == 0 ? ZrErrorDetails::GetTLSErrorDetails(nullptr, 1) : nullptr;
  for (int32_t i = 0; result == 0 && i < count; ++i) {
    int32_t code = 0;
    ZrRef ref;
    ZrString name, text;
    result = Get(codec, code, kZrTypeInt);
    if (result == 0) result = Get(codec, ref, kZrTypeRef);
    if (result == 0) result = Get(codec, name, kZrTypeString);
    if (result == 0) result = Get(codec, text, kZrTypeString);
    if (result != 0 || details == nullptr) break;
    ZrErrorDetail* detail = new (std::nothrow) ZrErrorDetail(code, ref);
    if (detail == nullptr) return ERR_ZR_OUT_OF_MEMORY;
    detail->name = name;
    detail->text = text;
    // The list takes over the pointer; nothing in this function frees the detail.
    details->AddErrorDetail(detail);
  }
  return result;
}

// Both parts depend on `v` alone, and nothing in the body tells whether they are present. The
// reader has to use the same version, or it takes one part for the other.
int ZrPutChangeReplyEnd(ZrZarnComJob* codec, uint16_t v, const ZrLastChange& stamp) {
  int result = 0;
  if (v >= zradmin::kLastChange) {
    result = Put(codec, stamp.time, kZrTypeDateTime);
    if (result == 0) result = Put(codec, stamp.logNumber, kZrTypeDWord);
  }
  if (result == 0 && v >= zradmin::kErrorDetails) result = ZrPutErrorDetailsBlock(codec);
  return result;
}

// From a server older than kLastChange nothing is read into `stamp`, so it keeps whatever the
// caller put there.
int ZrGetChangeReplyEnd(ZrZarnComJob* codec, uint16_t v, ZrLastChange& stamp) {
  int result = 0;
  if (v >= zradmin::kLastChange) {
    result = Get(codec, stamp.time, kZrTypeDateTime);
    if (result == 0) result = Get(codec, stamp.logNumber, kZrTypeDWord);
  }
  if (result == 0 && v >= zradmin::kErrorDetails) result = ZrGetErrorDetailsBlock(codec);
  return result;
}

int ZrPutStoreReply(ZrZarnComJob* codec, uint16_t v, const ZrRef& ref, const ZrLastChange& stamp) {
  int result = Put(codec, ref, kZrTypeRef);
  return result != 0 ? result : ZrPutChangeReplyEnd(codec, v, stamp);
}

int ZrGetStoreReply(ZrZarnComJob* codec, uint16_t v, ZrRef& ref, ZrLastChange& stamp) {
  int result = Get(codec, ref, kZrTypeRef);
  return result != 0 ? result : ZrGetChangeReplyEnd(codec, v, stamp);
}

// ---- Get

int ZrPutGetRequest(ZrZarnComJob* codec, uint16_t v, const ZrGetRequest& body) {
  // The plain load asks for nothing more: the flags bytes of the two empty
  // lock-and-watch pairs and the further count 0 are four zero bytes, and
  // the whole request is one run.
  if (body.lock == nullptr && body.watch == nullptr && body.furtherLock == nullptr &&
      body.furtherWatch == nullptr && body.further.empty()) {
    // From the current form on, the four zero bytes go as a zero dword.
    static const uint32_t kNothingMoreWord = 0;
    if (v >= zradmin::kErrorDetails)
      return codec->PutRun<kZrTypeDWord, kZrTypeRef, kZrTypeDWord>(&body.flags, &body.ref, &kNothingMoreWord);
    static const unsigned char kNothingMore[4] = {0, 0, 0, 0};
    ZrZarnComJob::PutValue run[3];
    int values = 0;
    if (v >= zradmin::kErrorDetails) run[values++] = {&body.flags, kZrTypeDWord, 0};
    run[values++] = {&body.ref, kZrTypeRef, 0};
    run[values++] = {kNothingMore, ZrZarnComJob::kRawBytes, v >= zradmin::kFurtherObjects ? 4u : 1u};
    return codec->PutValues(run, values);
  }
  int result = 0;
  if (v >= zradmin::kErrorDetails) result = Put(codec, body.flags, kZrTypeDWord);
  if (result == 0) result = Put(codec, body.ref, kZrTypeRef);
  if (result != 0) return result;
  result = codec->PutData(body.lock, body.watch);
  if (result != 0 || v < zradmin::kFurtherObjects) return result;
  result = codec->PutData(body.furtherLock, body.furtherWatch);
  const int16_t count = static_cast<int16_t>(body.further.size());
  if (result == 0) result = Put(codec, count, kZrTypeShort);
  if (result == 0 && body.furtherWatch != nullptr && body.furtherWatch->watchMode != 0 && v >= zradmin::kGetResults)
    result = Put(codec, body.watchArgument, kZrTypeDWord);
  if (result == 0 && count > 0) result = codec->PutData(body.further.data(), kZrTypeRef, body.further.size());
  return result;
}

static_assert(zradmin::kErrorDetails >= zradmin::kFurtherObjects, "a peer that sends Get's flags sends its further part");

int ZrGetGetRequest(ZrZarnComJob* codec, uint16_t v, ZrGetRequestRead& body) {
  // The flags and the reference, one run, with the empty tail where it
  // follows them (a peer that sends the flags sends the further part).
  bool emptyTail = false;
  int result = v >= zradmin::kErrorDetails
                   ? codec->GetRunAndZeroDWord<kZrTypeDWord, kZrTypeRef>(emptyTail, &body.flags, &body.ref)
                   : codec->GetRun<kZrTypeRef>(&body.ref);
  if (result == 0 && v >= zradmin::kFurtherObjects && (emptyTail || TakeEmptyGetTail(codec))) {
    body.lock = nullptr;
    body.watch = nullptr;
    body.furtherLock = nullptr;
    body.furtherWatch = nullptr;
    return 0;
  }
  body.lock = &body.lockSpace_.emplace();
  body.watch = &body.watchSpace_.emplace();
  if (result == 0) result = codec->GetData(body.lock, body.watch);
  body.furtherLock = nullptr;
  body.furtherWatch = nullptr;
  if (result != 0 || v < zradmin::kFurtherObjects) return result;
  body.furtherLock = &body.furtherLockSpace_.emplace();
  body.furtherWatch = &body.furtherWatchSpace_.emplace();
  result = codec->GetData(body.furtherLock, body.furtherWatch);
  int16_t count = 0;
  if (result == 0) result = Get(codec, count, kZrTypeShort);
  // A count travels as a short: a negative one counts as 0.
  if (count < 0) count = 0;
  // The value travels with the watch specification, whatever the count.
  if (result == 0 && body.furtherWatch != nullptr && body.furtherWatch->watchMode != 0 && v >= zradmin::kGetResults)
    result = Get(codec, body.watchArgument, kZrTypeDWord);
  if (result == 0 && count > 0) result = codec->CheckCount(static_cast<uint32_t>(count), 14);
  if (result == 0 && count > 0) {
    body.further.resize(static_cast<size_t>(count));
    result = codec->GetData(body.further.data(), kZrTypeRef, static_cast<uint32_t>(count));
  }
  return result;
}

int ZrPutGetReplyHead(ZrZarnComJob* codec, uint16_t v, const ZrRef& ref, const std::vector<ZrRef>& further,
                      const std::vector<int32_t>& results) {
  int result = Put(codec, ref, kZrTypeRef);
  if (result != 0 || v < zradmin::kGetResults || further.empty()) return result;
  // No count is sent: the client reads as many references and results as it asked for. Three
  // further objects add 3 * 14 + 3 * 4 = 54 bytes, and lists of unequal length would shift the
  // rest of the reply.
  if (results.size() != further.size()) return ZR_COMM_PROTOCOL;
  result = codec->PutData(further.data(), kZrTypeRef, static_cast<uint32_t>(further.size()));
  if (result == 0) result = codec->PutData(results.data(), kZrTypeInt, static_cast<uint32_t>(results.size()));
  return result;
}

// `furtherCount` comes from the client's own request, not from the reply. Both lists are emptied
// first, so no entries of an earlier call remain when the reply has none.
int ZrGetGetReplyHead(ZrZarnComJob* codec, uint16_t v, int16_t ret, size_t furtherCount, ZrRef& ref,
                      std::vector<ZrRef>& further, std::vector<int32_t>& results) {
  further.clear();
  results.clear();
  // An older server sends the reference only when it could not resolve it.
  if (v < zradmin::kGetResults) return ret == -2027 ? Get(codec, ref, kZrTypeRef) : 0;
  int result = Get(codec, ref, kZrTypeRef);
  if (result != 0 || furtherCount == 0) return result;
  // Each further object needs 18 bytes, a 14-byte reference and a 4-byte result, although they lie
  // in two separate runs.
  result = codec->CheckCount(furtherCount, 18);
  if (result != 0) return result;
  further.resize(furtherCount);
  results.resize(furtherCount);
  result = codec->GetData(further.data(), kZrTypeRef, static_cast<uint32_t>(furtherCount));
  if (result == 0) result = codec->GetData(results.data(), kZrTypeInt, static_cast<uint32_t>(furtherCount));
  return result;
}

// ---- AdminSync

int ZrPutSyncRequest(ZrZarnComJob* codec, uint16_t v, const std::vector<ZrSyncEntry>& entries) {
  // All kinds are checked before the first byte is written, so a list with a bad entry leaves the
  // body untouched.
  for (const ZrSyncEntry& entry : entries)
    if (entry.kind < 1 || entry.kind > 5) return zradmin::kIllegalOpcode;
  const int32_t count = static_cast<int32_t>(entries.size());
  int result = Put(codec, count, kZrTypeLong);
  const bool wholeWatch = v >= zradmin::kSyncWatchReference;
  for (const ZrSyncEntry& entry : entries) {
    if (result == 0) result = Put(codec, entry.ref, kZrTypeRef);
    if (result == 0) result = Put(codec, entry.kind, kZrTypeChar);
    // Kind 1 is complete with its reference and kind. The others go on with depth and mode, then
    // kinds 2 and 3 with the lock flag and kinds 4 and 5 with the watched reference.
    if (result != 0 || entry.kind == 1) continue;
    result = Put(codec, entry.depth, kZrTypeChar);
    if (result == 0) result = Put(codec, entry.mode, kZrTypeWord);
    if (result != 0) continue;
    if (entry.kind <= 3) result = Put(codec, entry.lockFlag, kZrTypeChar);
    else result = PutWatchRef(codec, wholeWatch, entry.watchRef);
  }
  return result;
}

int ZrGetSyncRequest(ZrZarnComJob* codec, uint16_t v, std::vector<ZrSyncEntry>& entries) {
  entries.clear();
  int32_t count = 0;
  int result = Get(codec, count, kZrTypeLong);
  if (result != 0) return result;
  // The count is signed in this body, and a negative one must be refused before the cast below
  // would turn it into a huge number.
  if (count < 0) return ZR_COMM_PROTOCOL;
  // A reference and the kind at least.
  result = codec->CheckCount(static_cast<uint32_t>(count), 15);
  const bool wholeWatch = v >= zradmin::kSyncWatchReference;
  for (int32_t i = 0; result == 0 && i < count; ++i) {
    ZrSyncEntry entry;
    result = Get(codec, entry.ref, kZrTypeRef);
    if (result == 0) result = Get(codec, entry.kind, kZrTypeChar);
    if (result != 0) break;
    // The kind decides how long the rest of an entry is, so after an unknown one the next entry
    // cannot be found and reading stops. Entries read before it stay in the list.
    if (entry.kind < 1 || entry.kind > 5) return zradmin::kIllegalOpcode;
    if (entry.kind != 1) {
      result = Get(codec, entry.depth, kZrTypeChar);
      if (result == 0) result = Get(codec, entry.mode, kZrTypeWord);
      // For clients before kLockFlag the flag is not read and keeps the value of a new
      // ZrSyncEntry.
      if (result == 0 && entry.kind <= 3 && v >= zradmin::kLockFlag) result = Get(codec, entry.lockFlag, kZrTypeChar);
      if (result == 0 && entry.kind >= 4) result = GetWatchRef(codec, wholeWatch, entry.watchRef);
    }
    if (result == 0) entries.push_back(entry);
  }
  return result;
}

// One entry of another kind is enough for an answer. A list of kind 1 only, or an empty one,
// follows the rule for forget requests: kinds 1, 1 are answered to a version 7 client but not to
// version 6.
bool ZrSyncAnswered(const std::vector<ZrSyncEntry>& entries, uint16_t clientVersion, uint16_t forgetReply) {
  for (const ZrSyncEntry& entry : entries)
    if (entry.kind != 1) return true;
  return ZrForgetAnswered(clientVersion, forgetReply);
}

// ---- Log lists

namespace {

// The order of writing, and the implied previous entries toward peers
// that do not carry them.
template <typename Entry, typename Check>
int CheckImplied(const std::vector<Entry>& entries, Check implied) {
  for (const Entry& entry : entries)
    if (!implied(entry)) return ZR_COMM_VERSION;
  return 0;
}

// Tells whether a receiver could work out `previous` by itself as revision - 1. A first entry of
// 0xffff is judged by the number that will replace it: with `replaceFirst` 5 its previous must be
// 4. The 16-bit cast makes revision 0 follow 0xffff.
bool RevisionImplied(const ZrRevisionLog& entry, uint32_t replaceFirst, bool first) {
  const uint16_t revision = first && entry.revision == 0xffff && replaceFirst != 0xffff
                                ? static_cast<uint16_t>(replaceFirst)
                                : entry.revision;
  return entry.previous == static_cast<uint16_t>(revision - 1);
}

// `count` is the number of entries that follow. The callers pass the list's own `count` field as
// `second`, and it is carried along without being compared with the entries.
int PutListHeader(ZrZarnComJob* codec, uint32_t flag, uint32_t count, uint32_t second) {
  int result = Put(codec, flag, kZrTypeDWord);
  if (result == 0) result = Put(codec, count, kZrTypeDWord);
  if (result == 0) result = Put(codec, second, kZrTypeDWord);
  return result;
}

int GetListHeader(ZrZarnComJob* codec, uint32_t& flag, uint32_t& count, uint32_t& second, uint32_t entryMinimum) {
  int result = Get(codec, flag, kZrTypeDWord);
  // The bound is tested while `second` is still unread, so those 4 bytes count as room for entries
  // too. It is a coarse limit, and the reads of the entries still have to check for the end.
  if (result == 0) result = GetCount(codec, count, entryMinimum);
  if (result == 0) result = Get(codec, second, kZrTypeDWord);
  return result;
}

}  // namespace

// With flag 0 the previous revision is left out and the reader derives it. Revision 8 after 7 can
// travel that way; revision 8 after 5 cannot and gives ZR_COMM_VERSION.
int ZrPutRevisionLogs(ZrZarnComJob* codec, uint16_t v, const ZrRevisionLogs& list, bool backwards,
                      uint32_t replaceFirst) {
  const uint32_t flag = v >= zradmin::kExplicitPrevious ? list.format : 0;
  const size_t count = list.entries.size();
  int result = PutListHeader(codec, flag, static_cast<uint32_t>(count), list.count);
  for (size_t n = 0; n < count; ++n) {
    // Only the order of writing is reversed. `i` remains the place in the list, so the replacement
    // of 0xffff applies to the list's first entry even when that is written last.
    const size_t i = backwards ? count - 1 - n : n;
    // A copy, because the revision may be replaced below and the caller's list is not to change.
    ZrRevisionLog entry = list.entries[i];
    if (i == 0 && entry.revision == 0xffff && replaceFirst != 0xffff) entry.revision = static_cast<uint16_t>(replaceFirst);
    // Forwards, the function stops at such an entry. Backwards, it keeps the code in `result` and
    // still writes this entry and the rest, so that their number agrees with the count already in
    // the header.
    if (flag == 0 && entry.previous != static_cast<uint16_t>(entry.revision - 1)) {
      // The entry cannot travel; the reply's code tells it and the others go.
      if (result == 0) result = ZR_COMM_VERSION;
      if (!backwards) return result;
    }
    // A separate variable is needed because `result` may already hold ZR_COMM_VERSION, which must
    // not stop the writing. A failed write returns at once and takes precedence over that code.
    int written = Put(codec, entry.revision, kZrTypeWord);
    if (written == 0) written = Put(codec, entry.second, kZrTypeWord);
    if (written == 0 && flag != 0) written = Put(codec, entry.previous, kZrTypeWord);
    if (written == 0) written = Put(codec, entry.time, kZrTypeDateTime);
    if (written != 0) return written;
  }
  return result;
}

int ZrGetRevisionLogs(ZrZarnComJob* codec, ZrRevisionLogs& list) {
  list.entries.clear();
  uint32_t count = 0;
  // The minimum of 11 bytes is two words and a date-time, without the previous revision, which is
  // present only with a nonzero format.
  int result = GetListHeader(codec, list.format, count, list.count, 11);
  for (uint32_t i = 0; result == 0 && i < count; ++i) {
    ZrRevisionLog entry;
    result = Get(codec, entry.revision, kZrTypeWord);
    if (result == 0) result = Get(codec, entry.second, kZrTypeWord);
    if (result == 0) {
      if (list.format != 0) result = Get(codec, entry.previous, kZrTypeWord);
      else entry.previous = static_cast<uint16_t>(entry.revision - 1);
    }
    if (result == 0) result = Get(codec, entry.time, kZrTypeDateTime);
    // Only entries read in full are added. After a failure the list holds those that came before,
    // so the caller has to go by the result and not by the size.
    if (result == 0) list.entries.push_back(entry);
  }
  return result;
}

int ZrPutUpdateLogs(ZrZarnComJob* codec, uint16_t v, const ZrUpdateLogs& list, bool backwards) {
  const uint32_t flag = v >= zradmin::kExplicitPrevious ? list.format : 0;
  const size_t count = list.entries.size();
  int result = PutListHeader(codec, flag, static_cast<uint32_t>(count), list.count);
  for (size_t n = 0; n < count; ++n) {
    const ZrUpdateLogEntry& entry = list.entries[backwards ? count - 1 - n : n];
    // Both sides are compared as 16-bit numbers because the previous revision is signed here: for
    // revision 0 a previous of -1 becomes 0xffff and matches. Stopping and going on work as in
    // ZrPutRevisionLogs.
    if (flag == 0 && static_cast<uint16_t>(entry.previousRevision) != static_cast<uint16_t>(entry.revision - 1)) {
      if (result == 0) result = ZR_COMM_VERSION;
      if (!backwards) return result;
    }
    int written = Put(codec, entry.revision, kZrTypeWord);
    if (written == 0) written = Put(codec, entry.code, kZrTypeWord);
    if (written == 0) written = Put(codec, entry.classNumber, kZrTypeWord);
    if (written == 0 && flag != 0) written = Put(codec, entry.previousRevision, kZrTypeWord);
    if (written == 0) written = Put(codec, entry.serviceName, kZrTypeString);
    if (written == 0) written = Put(codec, entry.indexName, kZrTypeString);
    if (written != 0) return written;
  }
  return result;
}

int ZrGetUpdateLogs(ZrZarnComJob* codec, ZrUpdateLogs& list) {
  list.entries.clear();
  uint32_t count = 0;
  // The minimum of 10 bytes is three words and two empty counted texts of 2 bytes each.
  int result = GetListHeader(codec, list.format, count, list.count, 10);
  for (uint32_t i = 0; result == 0 && i < count; ++i) {
    ZrUpdateLogEntry entry;
    result = Get(codec, entry.revision, kZrTypeWord);
    if (result == 0) result = Get(codec, entry.code, kZrTypeWord);
    if (result == 0) result = Get(codec, entry.classNumber, kZrTypeWord);
    if (result == 0) {
      if (list.format != 0) result = Get(codec, entry.previousRevision, kZrTypeWord);
      else entry.previousRevision = static_cast<int16_t>(entry.revision - 1);
    }
    if (result == 0) result = Get(codec, entry.serviceName, kZrTypeString);
    if (result == 0) result = Get(codec, entry.indexName, kZrTypeString);
    if (result == 0) list.entries.push_back(entry);
  }
  return result;
}

// ---- SetVersions

int ZrPutSetVersionsRequest(ZrZarnComJob* codec, uint16_t v, const ZrSetVersionsRequest& body) {
  const bool explicitPrevious = v >= zradmin::kExplicitPrevious;
  // Checked first, so that a list the server cannot take sends nothing.
  if (body.revisions != nullptr && (!explicitPrevious || body.revisions->format == 0)) {
    bool first = true;
    for (const ZrRevisionLog& entry : body.revisions->entries) {
      // Only the first entry may stand for the new version in versions[2], as ZrPutRevisionLogs
      // will put it there; the check and the writing have to agree on that.
      if (!RevisionImplied(entry, body.versions[2], first)) return ZR_COMM_VERSION;
      first = false;
    }
  }
  if (body.updates != nullptr && (!explicitPrevious || body.updates->format == 0)) {
    int checked = CheckImplied(body.updates->entries, [](const ZrUpdateLogEntry& entry) {
      return static_cast<uint16_t>(entry.previousRevision) == static_cast<uint16_t>(entry.revision - 1);
    });
    if (checked != 0) return checked;
  }
  int result = codec->PutData(body.versions, kZrTypeWord, 3);
  unsigned char flags = 0;
  // Bit 0x1 announces the revision list and 0x2 the update list; 0x4 is added to 0x1 for partners
  // that know explicit previous entries. Both lists give 0x7 toward such a partner and 0x3 toward
  // an older one.
  if (body.revisions != nullptr) flags |= explicitPrevious ? 0x5 : 0x1;
  if (body.updates != nullptr) flags |= 0x2;
  if (result == 0) result = Put(codec, flags, kZrTypeByte);
  // The update list goes first although its bit is the higher one; ZrGetSetVersionsRequest reads
  // in this order.
  if (result == 0 && body.updates != nullptr) result = ZrPutUpdateLogs(codec, v, *body.updates, false);
  if (result == 0 && body.revisions != nullptr)
    result = ZrPutRevisionLogs(codec, v, *body.revisions, false, body.versions[2]);
  return result;
}

int ZrGetSetVersionsRequest(ZrZarnComJob* codec, uint16_t v, ZrSetVersionsRead& body) {
  int result = codec->GetData(body.versions, kZrTypeWord, 3);
  body.flags = 0;
  if (result == 0 && v >= zradmin::kSetVersionsFlags) result = Get(codec, body.flags, kZrTypeByte);
  if (result != 0) return result;
  // The flag alone is not enough: the client's version must allow the list and the body must have
  // bytes left. The marks are set before the lists are read, so they count only when the function
  // returns 0.
  body.hasUpdates = (body.flags & 0x2) != 0 && DataRemains(codec) && v >= zradmin::kTypeMgrVersion;
  if (body.hasUpdates) result = ZrGetUpdateLogs(codec, body.updates);
  // DataRemains is asked again here because the update list may have used up the body. An error in
  // that list also keeps this one from being read.
  body.hasRevisions = result == 0 && (body.flags & 0x1) != 0 && DataRemains(codec) && v >= 0x44;
  if (body.hasRevisions) result = ZrGetRevisionLogs(codec, body.revisions);
  return result;
}

// ---- DatabaseFileInfo

int ZrFileInfoSelector(const ZrFileInfoAsk& first, const ZrFileInfoAsk& second, uint32_t& selector) {
  selector = 0;
  // The selector has room for one revision, so two asks with different revisions cannot share a
  // request.
  if (first.given && second.given && first.revision != second.revision) return ERR_ZR_INVALID_PARAMETER;
  if (!first.given && !second.given) return 0;
  if (first.given) {
    selector |= 0x1;
    // An extended first ask and a plain second one, both of revision 4, give 0x1 + 0x2 + 0x10 and
    // 4 in the top byte: 0x04000013.
    if (first.kind == ZrFileInfoExtendedKind) selector |= 0x2;
    if (first.kind == ZrFileInfoRootBlockKind) selector |= 0x4;
  }
  if (second.given) {
    selector |= 0x10;
    // The second ask has a bit for the extended kind only; any other kind reaches the server as
    // plain.
    if (second.kind == ZrFileInfoExtendedKind) selector |= 0x20;
  }
  const uint8_t revision = first.given ? first.revision : second.revision;
  selector |= static_cast<uint32_t>(revision) << 24;
  // 1 means that `selector` is filled, while 0 above means that neither information was asked for.
  return 1;
}

// Undoes ZrFileInfoSelector: 0x04000013 gives an extended first and a plain second ask of revision
// 4. If both 0x2 and 0x4 are set, 0x2 wins.
int ZrDecodeFileInfoSelector(uint32_t selector, uint16_t v, ZrFileInfoAsk& first, ZrFileInfoAsk& second) {
  const uint8_t revision = static_cast<uint8_t>(selector >> 24);
  first = ZrFileInfoAsk();
  second = ZrFileInfoAsk();
  first.given = (selector & 0x1) != 0;
  first.kind = (selector & 0x2) != 0   ? ZrFileInfoExtendedKind
               : (selector & 0x4) != 0 ? ZrFileInfoRootBlockKind
                                       : ZrFileInfoPlain;
  first.revision = revision;
  second.given = (selector & 0x10) != 0;
  second.kind = (selector & 0x20) != 0 ? ZrFileInfoExtendedKind : ZrFileInfoPlain;
  second.revision = revision;
  // Both asks are already filled when this refuses the revision. For clients before kFileInfoLimit
  // any revision passes, so the caller must not rely on a value of at most 4.
  if (v >= zradmin::kFileInfoLimit && revision > 4) return ZR_COMM_VERSION;
  return 0;
}

// ---- AdminLock, AdminUnlock, AdminWatch, AdminUnsetWatch

int ZrPutObjectLockRequest(ZrZarnComJob* codec, uint16_t v, const ZrObjectLockRequest& body) {
  int result = Put(codec, body.ref, kZrTypeRef);
  if (result == 0) result = Put(codec, body.mode, kZrTypeWord);
  // The form of the depth is chosen by the codec from the partner version it knows, not from `v`;
  // only the lock flag below follows the argument.
  if (result == 0) result = codec->PutData(body.depth);
  if (result == 0 && v >= zradmin::kLockFlag) result = Put(codec, body.lockFlag, kZrTypeChar);
  return result;
}

// When the client is too old to send a lock flag, the field keeps the value that the caller gave
// it.
int ZrGetObjectLockRequest(ZrZarnComJob* codec, uint16_t v, ZrObjectLockRequest& body) {
  int result = Get(codec, body.ref, kZrTypeRef);
  if (result == 0) result = Get(codec, body.mode, kZrTypeWord);
  if (result == 0) result = codec->GetData(body.depth);
  if (result == 0 && v >= zradmin::kLockFlag) result = Get(codec, body.lockFlag, kZrTypeChar);
  return result;
}

// Shares the structure of the lock request but sends `watchRef` in second place and leaves
// `lockFlag` out. The watched reference shrinks to 4 bytes for partners before kWatchReference.
int ZrPutObjectWatchRequest(ZrZarnComJob* codec, uint16_t v, const ZrObjectLockRequest& body) {
  int result = Put(codec, body.ref, kZrTypeRef);
  if (result == 0) result = PutWatchRef(codec, v >= zradmin::kWatchReference, body.watchRef);
  if (result == 0) result = Put(codec, body.mode, kZrTypeWord);
  if (result == 0) result = codec->PutData(body.depth);
  return result;
}

int ZrGetObjectWatchRequest(ZrZarnComJob* codec, uint16_t v, ZrObjectLockRequest& body) {
  int result = Get(codec, body.ref, kZrTypeRef);
  if (result == 0) result = GetWatchRef(codec, v >= zradmin::kWatchReference, body.watchRef);
  if (result == 0) result = Get(codec, body.mode, kZrTypeWord);
  if (result == 0) result = codec->GetData(body.depth);
  return result;
}

namespace {

// The three values equal kFileInfoRev1, kFileInfoRev2 and kRootBlockInfo of zrpeer in the codec's
// header.
constexpr uint16_t kFileInfoStoreVersion = 0x609;
constexpr uint16_t kFileInfoDates = 0x610;
constexpr uint16_t kFileInfoRootBlock = 0x800;

// Reads a value into `kept` when the object keeps it, else into a scratch.
template <typename T>
int GetKept(ZrZarnComJob* codec, T& kept, char type, bool keep) {
  // A value the object does not keep still has to be read, or everything after it would be taken
  // from the wrong place. In that case `kept` stays unchanged.
  T scratch = kept;
  T& into = keep ? kept : scratch;
  return codec->GetData(&into, type, 1);
}

}  // namespace

// What is sent depends on the partner's version and the object's kind, not on the object's
// revision. The reader sorts out by revision what it stores.
int ZrPutFileInfo(ZrZarnComJob* codec, uint16_t v, const ZrFileInfo& info) {
  int result = 0;
  for (uint32_t value : {info.status, info.usedClusters, info.freeClusters, info.totalClusters, info.fileSize})
    if (result == 0) result = Put(codec, value, kZrTypeDWord);
  if (result == 0) result = Put(codec, info.clusterSize, kZrTypeWord);
  if (result == 0 && v >= kFileInfoStoreVersion) result = Put(codec, info.storeVersion, kZrTypeDWord);
  if (v >= kFileInfoDates) {
    if (result == 0) result = Put(codec, info.headerFormat, kZrTypeDWord);
    if (result == 0) result = Put(codec, info.created, kZrTypeDateTime);
    if (result == 0) result = Put(codec, info.modified, kZrTypeDateTime);
  }
  if (v >= zradmin::kFileInfoLimit) {
    if (result == 0) result = Put(codec, info.freeStoreKind, kZrTypeDWord);
    if (result == 0) result = Put(codec, info.storeFlags, kZrTypeDWord);
  }
  // The casts trust Kind(): 2 must be a ZrFileInfoExtended and 5 a ZrFileInfoRootBlock. A root
  // block toward a partner before 0x800 sends the common part only.
  if (info.Kind() == 2) {
    const auto& extended = static_cast<const ZrFileInfoExtended&>(info);
    if (result == 0) result = codec->PutData(extended.extended, kZrTypeDWord, 9);
  } else if (info.Kind() == 5 && v >= kFileInfoRootBlock) {
    const auto& root = static_cast<const ZrFileInfoRootBlock&>(info);
    for (uint32_t value : {root.dataClusterSize, root.recordHeaderSize, root.neededBuild, root.replication[0],
                           root.replication[1]})
      if (result == 0) result = Put(codec, value, kZrTypeDWord);
    if (result == 0) result = Put(codec, root.highWater, kZrTypeObjId);
    for (const ZrDateTime* time : {&root.rootCreated, &root.rootConverted, &root.rootModified})
      if (result == 0) result = Put(codec, *time, kZrTypeDateTime);
    for (const ZrString* text : {&root.name, &root.dictionaryName, &root.dictionaryServer})
      if (result == 0) result = Put(codec, *text, kZrTypeString);
    if (result == 0) result = Put(codec, root.properties, kZrTypeWord);
    if (result == 0) result = Put(codec, root.typeMgrVersion, kZrTypeWord);
    // The dictionary version goes through its own codec member, so its stored form is settled
    // there and not by a type code here.
    if (result == 0) result = codec->PutDataDictVersInfo(root.dictionaryVersion);
    if (result == 0 && v >= zradmin::kFileInfoLimit) result = Put(codec, root.convert2DupTree, kZrTypeWord);
  }
  return result;
}

// The body does not name its kind, so `info` has to be of the kind that the sender wrote. With
// another one the reads would run past the common part or leave bytes behind.
int ZrGetFileInfo(ZrZarnComJob* codec, uint16_t v, ZrFileInfo& info) {
  // With all version gates open, revision 2 keeps the store version, header format and both dates,
  // but reads and drops `freeStoreKind`, `storeFlags` and `convert2DupTree`. Those need revision
  // 4, 4 and 3.
  const int32_t revision = info.GetRevision();
  int result = 0;
  for (uint32_t* value : {&info.status, &info.usedClusters, &info.freeClusters, &info.totalClusters, &info.fileSize})
    if (result == 0) result = codec->GetData(value, kZrTypeDWord, 1);
  if (result == 0) result = codec->GetData(&info.clusterSize, kZrTypeWord, 1);
  if (result == 0 && v >= kFileInfoStoreVersion) result = GetKept(codec, info.storeVersion, kZrTypeDWord, revision >= 1);
  if (v >= kFileInfoDates) {
    if (result == 0) result = GetKept(codec, info.headerFormat, kZrTypeDWord, revision >= 2);
    if (result == 0) result = GetKept(codec, info.created, kZrTypeDateTime, revision >= 2);
    if (result == 0) result = GetKept(codec, info.modified, kZrTypeDateTime, revision >= 2);
  }
  if (v >= zradmin::kFileInfoLimit) {
    if (result == 0) result = GetKept(codec, info.freeStoreKind, kZrTypeDWord, revision >= 4);
    if (result == 0) result = GetKept(codec, info.storeFlags, kZrTypeDWord, revision >= 4);
  }
  if (info.Kind() == 2) {
    auto& extended = static_cast<ZrFileInfoExtended&>(info);
    if (result == 0) result = codec->GetData(extended.extended, kZrTypeDWord, 9);
  } else if (info.Kind() == 5 && v >= kFileInfoRootBlock) {
    auto& root = static_cast<ZrFileInfoRootBlock&>(info);
    // These values are stored whatever the revision is; within the root block only
    // `convert2DupTree` depends on it.
    for (uint32_t* value : {&root.dataClusterSize, &root.recordHeaderSize, &root.neededBuild, &root.replication[0],
                            &root.replication[1]})
      if (result == 0) result = codec->GetData(value, kZrTypeDWord, 1);
    if (result == 0) result = codec->GetData(&root.highWater, kZrTypeObjId, 1);
    for (ZrDateTime* time : {&root.rootCreated, &root.rootConverted, &root.rootModified})
      if (result == 0) result = codec->GetData(time, kZrTypeDateTime, 1);
    for (ZrString* text : {&root.name, &root.dictionaryName, &root.dictionaryServer})
      if (result == 0) result = codec->GetData(text, kZrTypeString, 1);
    if (result == 0) result = codec->GetData(&root.properties, kZrTypeWord, 1);
    if (result == 0) result = codec->GetData(&root.typeMgrVersion, kZrTypeWord, 1);
    if (result == 0) result = codec->GetDataDictVersInfo(root.dictionaryVersion);
    if (result == 0 && v >= zradmin::kFileInfoLimit)
      result = GetKept(codec, root.convert2DupTree, kZrTypeWord, revision >= 3);
  }
  return result;
}

// ---- Login

int ZrPutLoginRequest(ZrZarnComJob* codec, uint16_t v, const ZrLoginRequest& body) {
  int result = Put(codec, body.user, kZrTypeString);
  if (result == 0) result = Put(codec, body.password, kZrTypeString);
  if (result == 0 && v >= zradmin::kLoginUser) result = Put(codec, body.userId, kZrTypeShort);
  return result;
}

int ZrGetLoginRequest(ZrZarnComJob* codec, uint16_t v, ZrLoginRequest& body) {
  int result = Get(codec, body.user, kZrTypeString);
  if (result == 0) result = Get(codec, body.password, kZrTypeString);
  // Cleared first, so that a client too old to send the number leaves 0 and not a value from
  // earlier use of the structure.
  body.userId = 0;
  if (result == 0 && v >= zradmin::kLoginUser) result = Get(codec, body.userId, kZrTypeShort);
  return result;
}

// For clients before kLockFlag the reply has no values, and writing nothing counts as success. The
// number travels as a word here but as a short in the request.
int ZrPutLoginReply(ZrZarnComJob* codec, uint16_t v, const ZrString& user, uint16_t userId) {
  if (v < zradmin::kLockFlag) return 0;
  int result = Put(codec, user, kZrTypeString);
  return result != 0 ? result : Put(codec, userId, kZrTypeWord);
}

// With an older server 0 is returned although `user` and `userId` were not touched, so the caller
// needs to set them beforehand.
int ZrGetLoginReply(ZrZarnComJob* codec, uint16_t v, ZrString& user, uint16_t& userId) {
  if (v < zradmin::kLockFlag) return 0;
  int result = Get(codec, user, kZrTypeString);
  return result != 0 ? result : Get(codec, userId, kZrTypeWord);
}

// ---- Surrogates and internal records

int ZrPutDeinitRequest(ZrZarnComJob* codec, uint16_t v, const ZrDeinitRequest& body) {
  int result = Put(codec, body.next, kZrTypeObjId);
  if (result == 0) result = Put(codec, body.unused, kZrTypeShort);
  // This gate works the other way round from the others: the dictionary's name, server and date go
  // to older partners only and end the body for newer ones.
  if (result != 0 || v >= zradmin::kDictionaryInOpen) return result;
  result = Put(codec, body.dictionaryName, kZrTypeString);
  if (result == 0) result = Put(codec, body.dictionaryServer, kZrTypeString);
  if (result == 0) result = Put(codec, body.dictionaryDate, kZrTypeDateTime);
  return result;
}

// From a client of kDictionaryInOpen or later the three dictionary fields are not read and keep
// their former values.
int ZrGetDeinitRequest(ZrZarnComJob* codec, uint16_t v, ZrDeinitRequest& body) {
  int result = Get(codec, body.next, kZrTypeObjId);
  if (result == 0) result = Get(codec, body.unused, kZrTypeShort);
  if (result != 0 || v >= zradmin::kDictionaryInOpen) return result;
  result = Get(codec, body.dictionaryName, kZrTypeString);
  if (result == 0) result = Get(codec, body.dictionaryServer, kZrTypeString);
  if (result == 0) result = Get(codec, body.dictionaryDate, kZrTypeDateTime);
  return result;
}

// A negative return code sends no record at all. ZrGetInternalRecordReply makes the same test on
// the code it is given, so both sides must use the same value.
int ZrPutInternalRecordReply(ZrZarnComJob* codec, int ret, MemFile& file) {
  if (ret < 0) return 0;
  // The whole file is sent from its start. Its size is passed on as a 32-bit number, so the record
  // has to stay below 4 GB.
  return codec->PutDataMf(file, static_cast<uint32_t>(file.GetSize()), 0);
}

int ZrGetInternalRecordReply(ZrZarnComJob* codec, int ret, MemFile& file) {
  if (ret < 0) return 0;
  uint32_t length = 0;
  // `length` serves this call only and is not handed to the caller.
  return codec->GetDataMf(file, length, 0);
}
