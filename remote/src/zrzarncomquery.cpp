// The codec's query member: a query travels as its identifier (the last
// constructor argument of the generic query, never 0), from partner 59 on a
// flags byte (before 0x60B only the prefix bit), then its operation stream
// as a length and bytes. The reader makes a generic query over the base
// and the class it is given; the stream is bounded by the body like every
// length the codec reads. A chain of queries is the request's business: it
// writes each query with this member and ends the list with a 0 identifier,
// which the reader reports as -2005.
#include "zrcommerrcodes.h"
#include "zrgenquery.h"
#include "zrqformat.h"
#include "zrzarncomjob.h"

#include <memory>
#include <new>

int ZrZarnComJob::PutDataQry(ZrQuery* query) {
  if (query == nullptr) return ERR_ZR_ILLEGAL_CALL;
  int result = CanWrite();
  if (result != 0) return result;
  result = WriteDWord(query->GetId());
  if (result == 0 && PeerVersion() >= zrpeer::kQueryFlags) {
    const uint32_t sent = PeerVersion() >= zrpeer::kQueryAllFlags ? query->GetFlags() : query->GetFlags() & kZrQueryPrefix;
    result = WriteByte(static_cast<unsigned char>(sent));
  }
  MemQueue* stream = query->GetStream();
  if (result == 0) result = PutDataMf(*stream, static_cast<uint32_t>(stream->GetSize()), 0);
  return result;
}

int ZrZarnComJob::GetDataQry(ZrBase* base, const ZrClassId& classId, ZrGenericQuery*& query) {
  query = nullptr;
  uint32_t id = 0;
  int result = ReadDWord(id);
  if (result != 0) return result;
  if (id == 0) return ZR_COMM_NOT_ALLOWED;
  const uint16_t version = PeerVersion();
  unsigned char sent = 0;
  if (version >= zrpeer::kQueryFlags) result = ReadByte(sent);
  if (result != 0) return result;
  uint32_t flags = sent;
  // Older partners do not tell whether the stream has operators.
  if ((flags & kZrQueryHasOps) != 0 || version < zrpeer::kQueryAllFlags) flags |= kZrQueryHasOps;
  if (version < zrpeer::kBufferWord) flags |= kZrQueryOldFormat;
  std::unique_ptr<ZrGenericQuery> made(new (std::nothrow) ZrGenericQuery(
      base, &classId, (flags & kZrQueryPrefix) != 0 ? ZrPrefixQuery : ZrInfixQuery, id));
  if (made == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  uint32_t length = 0;
  result = GetDataMf(*made->GetStream(), length, 0);
  if (result != 0) return result;
  made->SetFlags(flags);
  query = made.release();
  return 0;
}
