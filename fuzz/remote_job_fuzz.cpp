// libFuzzer target of the client/server job: the input is a received job
// (header area and body) followed by a selector byte and the partner's
// 16-bit version. The header is read, and the body is then read value by
// value by the members over the runtime's and the kernel's types (object
// buffers with and without a prefix, the records of lists, queries and
// their operations, index data streams, buffer collections, the Connect,
// Authenticate, Open Database, Change Open Mode and Properties bodies, the
// administration bodies: Store reply, Get request and reply, AdminSync,
// SetVersions and the log lists, Login, AdminDeinit and internal records;
// the transaction requests' Register Transaction and read-consistent set,
// the references of the lock batches),
// starting with the member that the selector names and going round, until
// a member refuses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bufresource.h"
#include "trfixture.h"
#include "zrbuf.h"
#include "zrbuflst.h"
#include "zrclientid.h"
#include "zrcommjob.h"
#include "zradminrequests.h"
#include "zrdbrequests.h"
#include "zrdictvers.h"
#include "zrencdesc.h"
#include "zrgenquery.h"
#include "zridxstr.h"
#include "zrjobheader.h"
#include "zrmemfile.h"
#include "zrobject.h"
#include "zrparset.h"
#include "zrprocinfo.h"
#include "zrrawbuffer.h"
#include "zrrecid.h"
#include "zrsealvfy.h"
#include "zrset.h"
#include "zrstring.h"
#include "zrtransaction.h"
#include "zrtxnrequests.h"
#include "zrtypemgr.h"
#include "zrvarray.h"
#include "zrwatch.h"
#include "zrzarncomjob.h"

namespace {

// The partner names a session whose current transaction holds a buffer
// resource, so that buffer collections register their buffers there.
class Partner : public ZrCommPartner {
 public:
  explicit Partner(uint16_t version) : version_(version), resource_(new BufResource(&base_, 4)) {
    transaction_.AttachResource(resource_);
    root_->SetCurrentTransaction(&transaction_);
  }
  uint16_t ServerVersion() override { return version_; }
  ZrBase* GetBase() override { return &base_; }
  ZrTransactionResource* Resource() { return resource_; }

 private:
  uint16_t version_;
  TestRoot root_{ZrSingleTransaction};
  OpenBase base_;
  ZrTransaction transaction_;
  BufResource* resource_;  // owned by the transaction
};

ZrTypeMgr& typeMgr() {
  static ZrTypeMgr manager(5);
  return manager;
}

int ReadOne(ZrZarnComJob& codec, int which) {
  switch (which) {
    case 0: {
      ZrParameterSet set;
      return codec.GetData(set);
    }
    case 1: {
      ZrString text;
      return codec.GetData(&text, kZrTypeString, 1);
    }
    case 2: {
      ZrWatchSpec spec;
      ZrLockSpec lockSpec;
      ZrLockSpec* lock = &lockSpec;
      ZrWatchSpec* watch = &spec;
      return codec.GetData(lock, watch);
    }
    case 3: {
      ZrClientId id;
      return codec.GetDataCID(id);
    }
    case 4: {
      ZrDictVersInfo info;
      return codec.GetDataDictVersInfo(info);
    }
    case 5: {
      ZrEncryptionDesc desc;
      return codec.GetEncryptionDesc(desc);
    }
    case 6: {
      ZrRawBuffer raw(nullptr, 0, ZrRawBufferCopy);
      return codec.GetRawBuffer(raw);
    }
    case 7: {
      ZrEncryptionKey key;
      return codec.GetEncryptionKey(key);
    }
    case 8: {
      // The list holds constructed strings, which its owner destroys.
      ZrLList list(static_cast<uint16_t>(typeMgr().MemLenGet(kZrTypeString, 1)));
      const int result = codec.GetDataLList(list, kZrTypeString);
      ZrTypeDestructFunc destruct = typeMgr().DestructorPtrGet(kZrTypeString);
      for (uint32_t i = 0; i < list.GetCount(); ++i) destruct(list.Element(i), 1, 0);
      return result;
    }
    case 9: {
      MemFile file(0, 8);
      uint32_t length = 0;
      return codec.StealDataMf(file, length);
    }
    case 10: {
      ZrDepthMode depth = FLAT;
      return codec.GetData(depth);
    }
    case 11: {
      ZrRef ref;
      return codec.GetData(&ref, kZrTypeRef, 1);
    }
    case 12:
    case 13: {
      // A buffer registered without and with a prefix; its image must stay
      // inside the buffer info's memory file.
      BufResource resource(nullptr, which == 12 ? 0 : 14);
      ZrObjId id(0, 1, 0);
      unsigned short found = 0, exists = 0;
      ZrPersClassBuffer buffer(found, &resource, id, exists, 0, FLAT);
      const int result = codec.GetDataBuf(buffer);
      ZrBufInfo* info = buffer.GetBufInfo();
      if (info == nullptr || int64_t{info->prefixLength} + info->dataLength > info->data->GetSize()) std::abort();
      ZrRecordHeader header;
      buffer.ReadHeader(header);
      return result;
    }
    case 14: {
      ZrRecordIdentifierList list;
      return codec.StreamR(zrstream::kRecordIdentifierListShort, &list, nullptr);
    }
    case 15: {
      ZrProcessInfoList list;
      return codec.GetDataLList(list, zrstream::kProcessInfoItem);
    }
    case 16: {
      // A query read must hold what its stream length announced, and its
      // operations must read within the stream.
      ZrGenericQuery* query = nullptr;
      const int result = codec.GetDataQry(nullptr, ZrClassId(0x21, 1), query);
      if (result != 0) {
        if (query != nullptr) std::abort();
        return result;
      }
      ZrOpId op = ZrOpEnd;
      for (int i = 0; i < 16 && query->NextOperation(op) == 0 && op != ZrOpEnd; ++i) {
        if (op == ZrOpConstant) {
          unsigned short value = 0;
          query->GetConstant(value);
        } else if (op == ZrOpBoolOp) {
          unsigned char value = 0;
          query->GetBoolOp(value);
        } else {
          break;
        }
      }
      delete query;
      return 0;
    }
    case 17: {
      // Every piece of a stream read must be readable at its length.
      ZrIndexDataStream* stream = nullptr;
      const int result = codec.StreamR(zrstream::kIndexDataStream, &stream, nullptr);
      if (result != 0 && stream != nullptr) std::abort();
      for (uint32_t i = 0; stream != nullptr && i < stream->GetCount(); ++i) {
        void* bytes = nullptr;
        uint32_t length = 0;
        if (stream->Get(bytes, length, i) != 0) std::abort();
        std::vector<unsigned char> copy(length);
        if (length != 0) std::memcpy(copy.data(), bytes, length);
      }
      delete stream;
      return result;
    }
    case 18: {
      // Every buffer collected holds its image inside its memory file.
      ZrTransactionResource* resource = codec.GetBase()->CurrentTransactionResource();
      ZrPCBufCollection collection(4);
      const int result = codec.StreamR(zrstream::kBufCollectionRead, &collection, nullptr);
      for (uint32_t i = 0; i < collection.GetCount(); ++i) {
        ZrBufInfo* info = collection.At(i);
        if (info == nullptr || int64_t{info->prefixLength} + info->dataLength > info->data->GetSize()) std::abort();
      }
      collection.Clear(resource);
      return result;
    }
    case 19: {
      ZrConnectRequest request;
      return ZrGetConnectRequest(&codec, request);
    }
    case 20: {
      ZrConnectReply reply;
      return ZrGetConnectReply(&codec, reply);
    }
    case 21: {
      ZrBlob blob;
      uint32_t done = 0;
      return ZrGetAuthenticate(&codec, blob, done);
    }
    case 22: {
      int16_t id = 0;
      uint16_t mode = 0;
      return ZrGetChangeModeRequest(&codec, id, mode);
    }
    case 23: {
      ZrSet* set = nullptr;
      const int result = ZrGetPropertiesReply(&codec, set);
      delete set;
      return result;
    }
    case 24: {
      ZrOpenRequestRead request;
      const int result = ZrGetOpenRequest(&codec, codec.PeerVersion(), request);
      delete request.parameters;
      delete request.encryption;
      delete request.recoding;
      return result;
    }
    case 25: {
      ZrParameterSet parameters;
      ZrOpenReply reply;
      reply.baseParameters = &parameters;
      return ZrGetOpenReply(&codec, codec.PeerVersion(), reply);
    }
    case 26: {
      ZrRef ref;
      ZrLastChange stamp;
      return ZrGetStoreReply(&codec, codec.PeerVersion(), ref, stamp);
    }
    case 27: {
      ZrGetRequestRead request;
      return ZrGetGetRequest(&codec, codec.PeerVersion(), request);
    }
    case 28: {
      ZrRef ref;
      std::vector<ZrRef> further;
      std::vector<int32_t> results;
      return ZrGetGetReplyHead(&codec, codec.PeerVersion(), 0, codec.PeerVersion() & 0xff, ref, further, results);
    }
    case 29: {
      std::vector<ZrSyncEntry> entries;
      return ZrGetSyncRequest(&codec, codec.PeerVersion(), entries);
    }
    case 30: {
      ZrSetVersionsRead request;
      return ZrGetSetVersionsRequest(&codec, codec.PeerVersion(), request);
    }
    case 31: {
      ZrRevisionLogs revisions;
      ZrUpdateLogs updates;
      const int result = ZrGetRevisionLogs(&codec, revisions);
      return result != 0 ? result : ZrGetUpdateLogs(&codec, updates);
    }
    case 32: {
      ZrLoginRequest request;
      ZrString user;
      uint16_t id = 0;
      const int result = ZrGetLoginRequest(&codec, codec.PeerVersion(), request);
      return result != 0 ? result : ZrGetLoginReply(&codec, codec.PeerVersion(), user, id);
    }
    case 33: {
      ZrDeinitRequest request;
      MemFile file;
      const int result = ZrGetDeinitRequest(&codec, codec.PeerVersion(), request);
      return result != 0 ? result : ZrGetInternalRecordReply(&codec, 0, file);
    }
    case 34: {
      ZrRegisterTxnRead request;
      std::vector<ZrObjId> ids;
      const int result = ZrGetRegisterTxnRequest(&codec, codec.PeerVersion(), request);
      return result != 0 ? result : ZrGetObjectIds(&codec, ids);
    }
    case 35: {
      std::vector<ZrRef> refs;
      return ZrGetReferences(&codec, refs);
    }
    case 36: {
      ZrObjectLockRequest lock;
      const int result = ZrGetObjectLockRequest(&codec, codec.PeerVersion(), lock);
      return result != 0 ? result : ZrGetObjectWatchRequest(&codec, codec.PeerVersion(), lock);
    }
    default: {
      ZrSealVerifyDataList list;
      return codec.StreamR(zrstream::kList | zrstream::kSealVerifyData, &list, nullptr);
    }
  }
}

const int kMembers = 38;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint16_t version = static_cast<uint16_t>(data[size - 2] | (data[size - 1] << 8));
  const int start = data[size - 3];
  Partner partner(version);
  auto* job = new ZrCommJob(nullptr, 0);
  job->GetData()->Put(data, 0, static_cast<int32_t>(size - 3));
  job->jobState = ZrCS_STARTREADING;
  auto* codec = new ZrZarnComJob(job, &typeMgr(), &partner);
  int jobClass = -1;
  const int read = job->ReadHeader(jobClass, &typeMgr(), zrjobheader::kHeaderSize);
  if (read == 0) {
    job->jobState = ZrCS_READ;
    if (job->cursor + job->length != static_cast<uint32_t>(job->GetData()->GetSize())) std::abort();
    for (int i = 0; i < 64; ++i) {
      const uint32_t before = job->length;
      if (ReadOne(*codec, (start + i) % kMembers) != 0) break;
      if (job->length > before) std::abort();
    }
  }
  delete codec;  // the job with it
  return 0;
}
