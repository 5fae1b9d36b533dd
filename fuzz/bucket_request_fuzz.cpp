// libFuzzer target of the bucket request and reply bodies: the input is a
// body followed by a selector byte and the partner's 16-bit version. The
// body is read by the reader that the selector names: the server's readers
// of every bucket request (search specifications, criteria groups, query
// lists, keys of the key area, footprints, check-out records), and the
// client's readers of the replies with a caller's room of 5 references, a
// key capacity of 16 bytes and 2 lookup groups.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "zrbucketrequests.h"
#include "zrcommjob.h"
#include "zrfootprint.h"
#include "zridxdesc.h"
#include "zrjobheader.h"
#include "zrlists.h"
#include "zrmemfile.h"
#include "zrquery.h"
#include "zrtypemgr.h"
#include "zrzarncomjob.h"

namespace {

// Stands in for the other side of the connection: it has no base and reports the version taken
// from the input, so the readers' version-dependent branches can be reached.
class Partner : public ZrCommPartner {
 public:
  explicit Partner(uint16_t version) : version_(version) {}
  uint16_t ServerVersion() override { return version_; }
  ZrBase* GetBase() override { return nullptr; }

 private:
  uint16_t version_;
};

ZrTypeMgr& typeMgr() {
  static ZrTypeMgr manager(5);
  return manager;
}

// Runs one reader on the body. Its return code is passed on but not judged, since refusing a body
// is allowed; only a broken bound aborts.
int ReadOne(ZrZarnComJob& codec, int which) {
  const uint16_t v = codec.PeerVersion();
  ZrTypeMgr* types = &typeMgr();
  switch (which) {
    case 0: {
      ZrSeekRdRequest body;
      const int result = ZrGetSeekRd(&codec, v, body);
      // The capacity comes from the body, so an accepted request must already have it limited to
      // the key area. A refused one may hold any number.
      if (result == 0 && body.keyCapacity > ZR_BUCKET_KEY_AREA) std::abort();
      return result;
    }
    case 1: {
      ZrSeekGetRequest body;
      return ZrGetSeekGet(&codec, v, body);
    }
    case 2: {
      ZrSearchGetRequest body(types);
      return ZrGetSearchGet(&codec, body);
    }
    case 3: {
      ZrSearchIndexRequest body;
      const int result = ZrGetSearchIndex(&codec, body);
      if (result == 0 && body.keyLength > ZR_BUCKET_KEY_AREA) std::abort();
      return result;
    }
    case 4: {
      ZrSelectRangeRequest body(types);
      return ZrGetSelectRange(&codec, body);
    }
    case 5: {
      ZrLookupRequest body(types);
      return ZrGetLookup(&codec, body);
    }
    case 6: {
      ZrQueryRequest body;
      return ZrGetQuery(&codec, v, body, nullptr, nullptr);
    }
    case 7: {
      ZrSubQueryRequest body;
      return ZrGetSubQuery(&codec, body, nullptr, nullptr);
    }
    case 8: {
      ZrSubRefQueryRequest body;
      return ZrGetSubRefQuery(&codec, body, nullptr, nullptr);
    }
    case 9: {
      ZrSetFilterRequest body;
      return ZrGetSetFilter(&codec, body, nullptr, nullptr);
    }
    case 10: {
      ZrOpenIndexTreeRequest body;
      return ZrGetOpenIndexTree(&codec, v, body);
    }
    case 11: {
      ZrIndexEntryRequest body;
      ZrSecRef secRef;
      return ZrGetIndexEntry(&codec, v, body, secRef);
    }
    case 12: {
      ZrFootPrintList list;
      ZrLockSpec lock;
      ZrCheckOutRecord record;
      int result = ZrGetFootPrints(&codec, list);
      if (result == 0) result = ZrGetCheckOutLock(&codec, lock);
      // The three parts lie one after another in the same body, so each is read only if the one
      // before it returned 0.
      return result != 0 ? result : ZrGetCheckOutRecord(&codec, record);
    }
    case 13: {
      ZrBkDeleteRequest body;
      return ZrGetBkDelete(&codec, v, body);
    }
    case 14: {
      // The caller's room of 5 and a sentinel behind it.
      ZrRef refs[6];
      refs[5].id.low = 0x5E471;
      int16_t count = 0;
      const int result = ZrGetRefCountReply(&codec, v, 5, count, refs);
      // Checked even when the reader refuses, because it may have written references before it
      // failed. With a room of 5 it may fill refs[0] to refs[4]; refs[5] must keep its mark.
      if (count > 5 || refs[5].id.low != 0x5E471) std::abort();
      return result;
    }
    case 15: {
      unsigned char key[17];
      key[16] = 0xA5;
      ZrRef ref;
      uint32_t length = 0;
      const int result = ZrGetSeekRdReply(&codec, ref, 16, length, key);
      // The key has room for 16 bytes, key[0] to key[15]; the 17th holds the mark that a write
      // past the end would change.
      if (length > 16 || key[16] != 0xA5) std::abort();
      return result;
    }
    case 16: {
      ZrRef refs[3];
      refs[2].id.low = 0x5E471;
      const int result = ZrGetLookupReply(&codec, 2, refs);
      if (refs[2].id.low != 0x5E471) std::abort();
      return result;
    }
    case 17: {
      ZrLList refs(static_cast<uint16_t>(sizeof(ZrRef)));
      return ZrGetRefList(&codec, refs);
    }
    case 18: {
      ZrQRefReplyEntry entry;
      return ZrGetQRefReplyEntry(&codec, entry);
    }
    default: {
      ZrRef ref;
      return ZrGetRefreshReply(&codec, v, ref);
    }
  }
}

// The 19 numbered cases of ReadOne and its default, which takes 19. A new case needs a higher
// number here, or the selector will not reach it.
const int kMembers = 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Three bytes are the selector and the version alone; the body is then empty, which the readers
  // must cope with too.
  if (size < 3) return 0;
  // The low byte comes first: a file ending in 34 12 (hex) gives version 0x1234. The byte before
  // them is the selector, so 43 picks 43 % 20 = 3, the index search.
  const uint16_t version = static_cast<uint16_t>(data[size - 2] | (data[size - 1] << 8));
  const int which = data[size - 3] % kMembers;
  const size_t body = size - 3;
  Partner partner(version);
  auto* job = new ZrCommJob(nullptr, 0);
  MemFile* file = job->GetData();
  // The job's data starts with a header, left as zeros here. The body goes behind it, the cursor
  // points to the body's first byte, and length counts the body without the header.
  std::vector<unsigned char> area(zrjobheader::kHeaderSize, 0);
  file->Put(area.data(), 0, static_cast<int32_t>(area.size()));
  if (body != 0) file->Put(data, static_cast<int32_t>(area.size()), static_cast<int32_t>(body));
  job->length = static_cast<uint32_t>(body);
  job->cursor = zrjobheader::kHeaderSize;
  job->jobState = ZrCS_READ;
  auto* codec = new ZrZarnComJob(job, &typeMgr(), &partner);
  const uint32_t before = job->length;
  ReadOne(*codec, which);
  // Reading may only use up the length. A larger value than at the start means that a reader took
  // more than was left, whatever code it returned. The check has to come before the delete, which
  // frees the job.
  if (job->length > before) std::abort();
  delete codec;  // the job with it
  return 0;
}
