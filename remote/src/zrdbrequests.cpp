// The request and reply bodies of the connection-level and database
// requests, written and read value by value through the codec, and the
// version gates of the requests that older servers do not know.
#include "zrdbrequests.h"

#include <cstring>

#include "zrcommerrcodes.h"
#include "zrerrcodes.h"
#include "zrobjcodes.h"
#include "zrcommjob.h"
#include "zrencdesc.h"
#include "zrparset.h"
#include "zrset.h"
#include "zrtypemgr.h"
#include "zrzarncomjob.h"

namespace {

int PutWord(ZrZarnComJob* codec, uint16_t value) { return codec->PutData(&value, kZrTypeWord, 1); }
int GetWord(ZrZarnComJob* codec, uint16_t& value) { return codec->GetData(&value, kZrTypeWord, 1); }
int PutShort(ZrZarnComJob* codec, int16_t value) { return codec->PutData(&value, kZrTypeShort, 1); }
int GetShort(ZrZarnComJob* codec, int16_t& value) { return codec->GetData(&value, kZrTypeShort, 1); }
int PutDWord(ZrZarnComJob* codec, uint32_t value) { return codec->PutData(&value, kZrTypeDWord, 1); }
int GetDWord(ZrZarnComJob* codec, uint32_t& value) { return codec->GetData(&value, kZrTypeDWord, 1); }
int PutByte(ZrZarnComJob* codec, unsigned char value) { return codec->PutData(&value, kZrTypeByte, 1); }
int GetByte(ZrZarnComJob* codec, unsigned char& value) { return codec->GetData(&value, kZrTypeByte, 1); }
int PutString(ZrZarnComJob* codec, const ZrString& value) { return codec->PutData(&value, kZrTypeString, 1); }
int GetString(ZrZarnComJob* codec, ZrString& value) { return codec->GetData(&value, kZrTypeString, 1); }

const int32_t kNoServiceBelow = ZR_COMM_NO_SERVICE;

}  // namespace

int ZrDbRequestSent(uint16_t op, uint16_t v, uint32_t flags, int& result) {
  struct Gate {
    uint16_t op;
    uint16_t below;
    int result;
  };
  static const Gate gates[] = {
      {0x1020, 6, 0},      {0x1021, 6, 0},       {0x1023, 6, 0},       {0x1023, 55, ZR_COMM_VERSION},
      {0x1024, 6, 0},      {0x1026, 52, 0},      {0x102A, 73, kNoServiceBelow}, {0x1027, 53, kNoServiceBelow},
      {0x1033, 72, kNoServiceBelow}, {0x1030, 6, 0}, {0x1032, 6, 0},   {0x1040, 63, ZR_COMM_VERSION},
      {0x1041, 63, ZR_COMM_VERSION}, {0x1075, 1551, 0}, {0x1076, 1553, 0}, {0x1077, 1553, 0},
      {0x1028, 54, kNoServiceBelow}, {0x1029, 54, kNoServiceBelow}, {0x1050, 67, kNoServiceBelow},
      {0x1070, 1289, ZR_COMM_VERSION}, {0x3071, 1282, ZR_COMM_VERSION}, {0x3072, 1282, ZR_COMM_VERSION},
      {0x1074, 1537, ZR_COMM_VERSION}, {0x1080, 2054, kNoServiceBelow}, {0x1082, 2054, kNoServiceBelow},
  };
  result = 0;
  if (op == 0x1025 && ((flags != 0 && v < 1556) || (v >= 2048 && v < 2050))) {
    result = ERR_ZR_NOT_IN_CONTEXT;
    return 0;
  }
  for (const Gate& gate : gates) {
    if (gate.op == op && v < gate.below) {
      result = gate.result;
      return 0;
    }
  }
  return 1;
}

int ZrDbRequestResult(int step, int reply) {
  if (step == 0) return reply;
  if (step > 0 && reply < 0) return reply;
  return step;
}

int ZrReorgCarriesParameters(uint16_t v) { return v >= 2050 || (v >= 1556 && v < 2048) ? 1 : 0; }

// ---- Connect

int ZrPutConnectRequest(ZrZarnComJob* codec, const ZrConnectRequest& body) {
  int result = PutWord(codec, body.version);
  if (result == 0) result = PutString(codec, body.clientName);
  if (result == 0) result = PutWord(codec, body.secondVersion);
  if (result == 0) result = PutShort(codec, body.connectionHandle);
  if (result == 0) result = PutDWord(codec, body.processId);
  if (result == 0) result = PutDWord(codec, body.keepAliveInterval);
  if (result == 0) result = PutDWord(codec, body.keepAliveTimeout);
  if (result == 0) result = PutDWord(codec, body.systemKeepAlive);
  return result;
}

int ZrGetConnectRequest(ZrZarnComJob* codec, ZrConnectRequest& body) {
  int result = GetWord(codec, body.version);
  if (result == 0) result = GetString(codec, body.clientName);
  if (result == 0) result = GetWord(codec, body.secondVersion);
  if (result == 0) result = GetShort(codec, body.connectionHandle);
  if (result == 0) result = GetDWord(codec, body.processId);
  if (result == 0) result = GetDWord(codec, body.keepAliveInterval);
  if (result == 0) result = GetDWord(codec, body.keepAliveTimeout);
  if (result == 0) result = GetDWord(codec, body.systemKeepAlive);
  return result;
}

int ZrCheckConnect(const ZrConnectRequest& body, uint32_t serverProcessId) {
  if (body.version < 1280) return ZR_COMM_VERSION;
  if (body.processId == serverProcessId) return -2537;
  return 0;
}

int ZrPutConnectReply(ZrZarnComJob* codec, const ZrConnectReply& body) {
  const uint16_t v = body.serverVersion;
  int result = PutWord(codec, v);
  if (result == 0 && v > 7) result = PutWord(codec, body.secondVersion);
  if (result == 0 && v > 54) result = PutShort(codec, body.connectionHandle);
  if (result == 0 && v >= 2051) result = PutDWord(codec, body.keepAliveInterval);
  if (result == 0 && v >= 2051) result = PutDWord(codec, body.keepAliveTimeout);
  if (result == 0 && v >= 2055) result = PutByte(codec, body.secure);
  if (result == 0 && v >= 2390) result = PutDWord(codec, body.systemKeepAlive);
  return result;
}

int ZrGetConnectReply(ZrZarnComJob* codec, ZrConnectReply& body) {
  int result = GetWord(codec, body.serverVersion);
  if (result != 0) return result;
  const uint16_t v = body.serverVersion;
  if (v > 7)
    result = GetWord(codec, body.secondVersion);
  else if (v < 7)
    body.secondVersion = 0;
  if (result == 0 && v > 54) result = GetShort(codec, body.connectionHandle);
  if (result == 0 && v >= 2051) result = GetDWord(codec, body.keepAliveInterval);
  if (result == 0 && v >= 2051) result = GetDWord(codec, body.keepAliveTimeout);
  if (result == 0 && v >= 2055) result = GetByte(codec, body.secure);
  if (result == 0 && v >= 2390) result = GetDWord(codec, body.systemKeepAlive);
  return result;
}

// ---- Authenticate

int ZrPutAuthenticate(ZrZarnComJob* codec, const ZrBlob& blob, uint32_t done) {
  int result = codec->PutData(&blob, kZrTypeBlob, 1);
  if (result == 0) result = PutDWord(codec, done);
  return result;
}

int ZrGetAuthenticate(ZrZarnComJob* codec, ZrBlob& blob, uint32_t& done) {
  int result = codec->GetData(&blob, kZrTypeBlob, 1);
  if (result == 0) result = GetDWord(codec, done);
  return result;
}

// ---- Databases

int ZrPutOpenRequest(ZrZarnComJob* codec, uint16_t v, const ZrOpenRequest& body) {
  int result = PutString(codec, body.name);
  if (result == 0) result = PutByte(codec, body.flags);
  if (result == 0) result = PutWord(codec, body.mode);
  if (result == 0 && v >= 52) result = PutWord(codec, body.runningMode);
  if (result == 0 && v >= 60) result = PutString(codec, body.dictionaryName);
  if (result == 0 && v >= 70) {
    ZrParameterSet empty;
    result = codec->PutData(body.parameters != nullptr ? *body.parameters : empty);
  }
  if (result == 0 && v >= 2054) result = codec->PutEncryptionDesc(body.encryption);
  if (result == 0 && v >= 2054) result = codec->PutEncryptionDesc(body.recoding);
  return result;
}

int ZrGetOpenRequest(ZrZarnComJob* codec, uint16_t v, ZrOpenRequestRead& body) {
  int result = GetString(codec, body.name);
  if (result == 0) result = GetByte(codec, body.flags);
  if (result == 0) result = GetWord(codec, body.mode);
  if (result == 0 && codec->GetJob()->length != 0) result = GetWord(codec, body.runningMode);
  if (result == 0 && v >= 60) result = GetString(codec, body.dictionaryName);
  if (result == 0 && v >= 70) {
    body.parameters = new ZrParameterSet;
    result = codec->GetData(*body.parameters);
  }
  for (ZrEncryptionDesc** desc : {&body.encryption, &body.recoding}) {
    if (result != 0 || v < 0x806) break;
    auto* read = new ZrEncryptionDesc;
    result = codec->GetEncryptionDesc(*read);
    if (result == 0 && !read->GetModule().IsEmpty()) *desc = read;
    else delete read;
  }
  return result;
}

int ZrPutOpenReply(ZrZarnComJob* codec, uint16_t v, const ZrOpenReply& body) {
  int result = PutShort(codec, body.id);
  if (result == 0 && v >= 54) result = codec->PutDataCID(body.clientId);
  if (result == 0 && v >= 6) result = PutString(codec, body.physicalName);
  for (const ZrString* name : {&body.dictName, &body.logicalDictName, &body.physicalDictName})
    if (result == 0 && v >= 55) result = PutString(codec, *name);
  if (result == 0 && v >= 58) result = codec->PutData(&body.dictTimeStamp, kZrTypeDateTime, 1);
  if (result == 0 && v >= 2386) {
    ZrParameterSet empty;
    result = codec->PutData(body.baseParameters != nullptr ? *body.baseParameters : empty);
  }
  return result;
}

int ZrGetOpenReply(ZrZarnComJob* codec, uint16_t v, ZrOpenReply& body) {
  int result = GetShort(codec, body.id);
  if (result == 0 && v >= 54) result = codec->GetDataCID(body.clientId);
  if (result == 0 && v >= 6) result = GetString(codec, body.physicalName);
  for (ZrString* name : {&body.dictName, &body.logicalDictName, &body.physicalDictName})
    if (result == 0 && v >= 55) result = GetString(codec, *name);
  if (result == 0 && v >= 58) result = codec->GetData(&body.dictTimeStamp, kZrTypeDateTime, 1);
  if (result == 0 && v >= 2386) {
    ZrParameterSet scratch;
    result = codec->GetData(body.baseParameters != nullptr ? *body.baseParameters : scratch);
  }
  return result;
}

int ZrPutCloseRequest(ZrZarnComJob* codec, int16_t id) { return PutShort(codec, id); }
int ZrGetCloseRequest(ZrZarnComJob* codec, int16_t& id) { return GetShort(codec, id); }

int ZrPutChangeModeRequest(ZrZarnComJob* codec, int16_t id, uint16_t mode) {
  int result = PutShort(codec, id);
  if (result == 0) result = PutWord(codec, mode);
  return result;
}

int ZrGetChangeModeRequest(ZrZarnComJob* codec, int16_t& id, uint16_t& mode) {
  int result = GetShort(codec, id);
  if (result == 0) result = GetWord(codec, mode);
  return result;
}

// ---- Properties

int ZrGetPropertiesReply(ZrZarnComJob* codec, ZrSet*& out) {
  uint32_t count = 0;
  char type = 0;
  int result = GetDWord(codec, count);
  if (result == 0) result = codec->GetData(&type, kZrTypeChar, 1);
  if (result != 0) return result;
  if (count == 0 || !ZrTypeMgr::IsValidType(type)) return 0;
  // Every value takes at least one byte of the reply.
  if (count > codec->GetJob()->length) return ZR_COMM_DATA_LOST;
  const uint16_t size = codec->GetTypeMgr()->MemLenGet(type, 1);
  if (size == 0) return 0;
  ZrSet* set;
  if (static_cast<uint64_t>(count) * size < 64000)
    set = new ZrCSet(size, 0, codec->GetBase(), count);
  else
    set = new ZrLSet(size, 0, codec->GetBase(), count);
  set->SetupForType(type);
  const bool constructed = set->GetElementFunctions().copy != nullptr;
  for (uint32_t i = 0; i < count && result == 0; ++i) {
    void* element = nullptr;
    if (constructed) {
      if (set->baseAppend(nullptr) == 0) element = set->Element(set->GetNum() - 1);
    } else {
      element = set->AppendElement();
      if (element != nullptr) std::memset(element, 0, size);
    }
    if (element == nullptr) result = ERR_ZR_OUT_OF_MEMORY;
    if (result == 0) result = codec->GetData(element, type, 1);
  }
  out = set;
  return result;
}
