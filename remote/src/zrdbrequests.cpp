// The request and reply bodies of the connection-level and database
// requests, written and read value by value through the codec, and the
// version gates of the requests that older servers do not know.
#include "zrdbrequests.h"

#include <algorithm>
#include <cstring>

#include "zrcommerrcodes.h"
#include "zrerrcodes.h"
#include "zrobjcodes.h"
#include "zrcommjob.h"
#include "zrbase.h"
#include "zrencdesc.h"
#include "zrlockfile.h"
#include "zrparset.h"
#include "zrset.h"
#include "zrtypemgr.h"
#include "zrzarncomjob.h"

namespace {

// Moves the bodies of connection, authentication, database, maintenance and lock file requests
// through the codec, one value at a time. The stream carries no field names, so a writer and its
// reader must keep the same order and version gates; one value too many or too few shifts all that
// follow. Steps run only while result is 0, so the first failure ends the body and is what the
// caller gets. ZrDbRequestSent answers whether a request fits version v, and the body writers
// choose their fields by version too.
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

// Returns 1 when the request may go out. On 0 it must not, and result holds what to report, which
// is 0 for a request that is skipped without an error.
int ZrDbRequestSent(uint16_t op, uint16_t v, uint32_t flags, int& result) {
  struct Gate {
    uint16_t op;
    uint16_t below;
    int result;
  };
  // The first matching row wins, so an op with two rows needs its lower limit first. For 0x1023,
  // version 5 meets the row with 6 and gives 0, while version 30 passes it and meets the row with
  // 55, giving ZR_COMM_VERSION. With the rows swapped, version 5 would fail too.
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
  // In these versions the 0x1025 body has no flags byte, see ZrReorgCarriesParameters. Below 1556
  // a call without flags loses nothing and still goes out; 2048 and 2049 are refused whatever the
  // flags.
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

// A step of 0 yields the reply, a negative step wins over it, and a positive step gives way only
// to an error. Step 3 with reply -5 gives -5, step 3 with reply 4 gives 3, and step -2 with reply
// -5 gives -2.
int ZrDbRequestResult(int step, int reply) {
  if (step == 0) return reply;
  if (step > 0 && reply < 0) return reply;
  return step;
}

// Two ranges qualify, 1556 to 2047 and 2050 upwards, so a single lower limit cannot replace this
// test.
int ZrReorgCarriesParameters(uint16_t v) { return v >= 2050 || (v >= 1556 && v < 2048) ? 1 : 0; }

// ---- Connect

int ZrPutConnectRequest(ZrZarnComJob* codec, const ZrConnectRequest& body) {
  // Every field goes out unconditionally: the server's version arrives only with the connect
  // reply, so there is nothing to gate on yet.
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

// The version is tested first, so a client below 1280 gets ZR_COMM_VERSION even when its process
// id equals the server's.
int ZrCheckConnect(const ZrConnectRequest& body, uint32_t serverProcessId) {
  if (body.version < 1280) return ZR_COMM_VERSION;
  if (body.processId == serverProcessId) return -2537;
  return 0;
}

int ZrPutConnectReply(ZrZarnComJob* codec, const ZrConnectReply& body) {
  // The gates use the version being sent, so the reader can apply the same ones once it has the
  // first word. Version 54 sends secondVersion but no handle; version 2055 sends everything except
  // systemKeepAlive.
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
  // Each later field depends on this word, so a failure here must return at once. Apart from
  // secondVersion, fields that the server's version does not send keep the values the caller had
  // in body.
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
    // From version 70 on the reader expects a parameter set, so a missing one is written as an
    // empty set and not left out.
    ZrParameterSet empty;
    result = codec->PutData(body.parameters != nullptr ? *body.parameters : empty);
  }
  if (result == 0 && v >= 2054) result = codec->PutEncryptionDesc(body.encryption);
  if (result == 0 && v >= 2054) result = codec->PutEncryptionDesc(body.recoding);
  return result;
}

bool ZrEncryptionDescGiven(const ZrEncryptionDesc& description) {
  return description.GetModule().Len() != 0 || description.GetType().Len() != 0 ||
         description.GetKey().GetLength() != 0;
}

// Objects made here stay in body, also after an error: the parameter set is stored there before it
// is read, so cleaning up has to start from body.
int ZrGetOpenRequest(ZrZarnComJob* codec, uint16_t v, ZrOpenRequestRead& body) {
  int result = GetString(codec, body.name);
  if (result == 0) result = GetByte(codec, body.flags);
  if (result == 0) result = GetWord(codec, body.mode);
  // The rest of the job decides here, not v as in the writer. A body that ends after mode leaves
  // length at 0, and runningMode keeps its value.
  if (result == 0 && codec->GetJob()->length != 0) result = GetWord(codec, body.runningMode);
  if (result == 0 && v >= 60) result = GetString(codec, body.dictionaryName);
  if (result == 0 && v >= 70) {
    body.parameters = new ZrParameterSet;
    result = codec->GetData(*body.parameters);
  }
  for (ZrEncryptionDesc** desc : {&body.encryption, &body.recoding}) {
    // 0x806 is 2054, the same limit the writer uses for both descriptions.
    if (result != 0 || v < 0x806) break;
    auto* read = new ZrEncryptionDesc;
    result = codec->GetEncryptionDesc(*read);
    // An empty description, or one whose read failed, is deleted, and the pointer in body keeps
    // the value it had.
    if (result == 0 && ZrEncryptionDescGiven(*read)) *desc = read;
    else delete read;
  }
  return result;
}

// The gates do not rise with the field order: clientId (54) stands before physicalName (6).
// Version 10 gets id and physicalName, and version 54 gets clientId between them. Sorting the
// fields by version would break the stream.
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
  body.taken = ZrOpenReply::kNone;
  int result = GetShort(codec, body.id);
  if (result == 0) body.taken = ZrOpenReply::kId;
  if (result == 0 && v >= 54) result = codec->GetDataCID(body.clientId);
  if (result == 0) body.taken = ZrOpenReply::kClientId;
  if (result == 0 && v >= 6) result = GetString(codec, body.physicalName);
  if (result == 0) body.taken = ZrOpenReply::kPhysicalName;
  for (ZrString* name : {&body.dictName, &body.logicalDictName, &body.physicalDictName})
    if (result == 0 && v >= 55) result = GetString(codec, *name);
  if (result == 0) body.taken = ZrOpenReply::kDictNames;
  if (result == 0 && v >= 58) result = codec->GetData(&body.dictTimeStamp, kZrTypeDateTime, 1);
  if (result == 0) body.taken = ZrOpenReply::kDictTimeStamp;
  if (result == 0 && v >= 2386) {
    ZrParameterSet scratch;
    result = codec->GetData(body.baseParameters != nullptr ? *body.baseParameters : scratch);
  }
  if (result == 0) body.taken = ZrOpenReply::kAll;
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

int ZrPutNamesBlock(ZrZarnComJob* codec, uint16_t v, const ZrNamesBlock& block, bool physicalName) {
  // The physicalName choice is not sent, so ZrGetNamesBlock must be called with the same value or
  // every string lands one field off. Below version 55 the block is empty.
  int result = 0;
  if (v >= 55 && physicalName) result = PutString(codec, block.physicalName);
  for (const ZrString* name : {&block.dictName, &block.logicalDictName, &block.physicalDictName})
    if (result == 0 && v >= 55) result = PutString(codec, *name);
  if (result == 0 && v >= 58) result = codec->PutData(&block.dictTimeStamp, kZrTypeDateTime, 1);
  return result;
}

int ZrGetNamesBlock(ZrZarnComJob* codec, uint16_t v, ZrNamesBlock& block, bool physicalName) {
  int result = 0;
  if (v >= 55 && physicalName) result = GetString(codec, block.physicalName);
  for (ZrString* name : {&block.dictName, &block.logicalDictName, &block.physicalDictName})
    if (result == 0 && v >= 55) result = GetString(codec, *name);
  if (result == 0 && v >= 58) result = codec->GetData(&block.dictTimeStamp, kZrTypeDateTime, 1);
  return result;
}

void ZrApplyNamesBlock(ZrBase* session, uint16_t v, const ZrNamesBlock& block, bool physicalName) {
  // Below 55 the block is read as empty, so applying it would overwrite the session's names with
  // values that never came from the stream. From 55 to 57 only the time stamp is left alone.
  if (session == nullptr || v < 55) return;
  if (physicalName) session->SetPhysicalName(block.physicalName);
  session->SetDictNameAll(block.dictName, block.logicalDictName, block.physicalDictName);
  if (v >= 58) session->SetDictTimeStamp(block.dictTimeStamp);
}

// At version 2308, 0x1023 writes name, second, pendingRate, flags, encryption and parameter set,
// while 0x1025 writes name, pendingRate, flags, parameter set and encryption. An op outside the
// switch returns before anything is written.
int ZrPutMaintenanceRequest(ZrZarnComJob* codec, uint16_t op, uint16_t v, const ZrMaintenanceRequest& body) {
  const bool rate = op == 0x1022 || op == 0x1023 || op == 0x1024 || op == 0x1025 || op == 0x1026 || op == 0x102A;
  const bool flags = op == 0x1020 || op == 0x1021 || op == 0x1022 || op == 0x1023;
  bool parameters = false;
  switch (op) {
    case 0x1020: case 0x1021: case 0x1075: case 0x1077: break;
    case 0x1022: case 0x1025: parameters = ZrReorgCarriesParameters(v) != 0; break;
    case 0x1023: case 0x1024: case 0x1026: case 0x102A: parameters = v >= 2308; break;
    default: return ZR_COMM_NO_SERVICE;
  }
  ZrParameterSet empty;
  ZrParameterSet& set = body.parameters != nullptr ? *body.parameters : empty;
  int result = PutString(codec, body.name);
  if (result == 0 && op == 0x1023) result = PutString(codec, body.second);
  if (result == 0 && rate) result = PutDWord(codec, body.pendingRate);
  if (result == 0 && flags) result = PutByte(codec, body.flags);
  if (result == 0 && op == 0x102A) result = PutDWord(codec, body.defragmentation);
  // Reorg's and ReIndex's parameter set goes before the encryption
  // description, ReIndex's behind its flags.
  if (result == 0 && parameters && op == 0x1025) result = PutByte(codec, body.flags);
  if (result == 0 && parameters && (op == 0x1022 || op == 0x1025)) result = codec->PutData(set);
  if (result == 0 && op != 0x1020 && v >= 2054) result = codec->PutEncryptionDesc(body.encryption);
  if (result == 0 && parameters && op != 0x1022 && op != 0x1025) result = codec->PutData(set);
  return result;
}

bool ZrMaintenanceReplyHasNames(uint16_t op) { return op != 0x1075 && op != 0x1077; }

int ZrPutLockFileRequest(ZrZarnComJob* codec, uint16_t v, const ZrString& name, unsigned char flags,
                         const ZrEncryptionDesc* encryption) {
  int result = PutString(codec, name);
  if (result == 0) result = PutByte(codec, flags);
  if (result == 0 && v >= 2054) result = codec->PutEncryptionDesc(encryption);
  return result;
}

int ZrPutLockFileApps(ZrZarnComJob* codec, const ZrLockFileInfo* info) {
  // Null is written as a count of 0, so the reader cannot tell it from a list without
  // applications.
  const int16_t count = info != nullptr ? static_cast<int16_t>(info->Count()) : 0;
  int result = PutShort(codec, count);
  for (ZrLF_Apps* app = info != nullptr ? info->FirstApp() : nullptr; app != nullptr && result == 0;
       app = ZrLockFileInfo::NextApp(app)) {
    result = PutString(codec, app->logicalName);
    if (result == 0) result = PutString(codec, app->physicalName);
    if (result == 0) result = PutWord(codec, static_cast<uint16_t>(app->openMode));
    int16_t entries = 0;
    // The count precedes the entries in the stream, so the list is walked once to count and again
    // to write.
    for (ZrLinkedListItem* at = app->protocols.First(); at != nullptr; at = at->Next()) ++entries;
    if (result == 0) result = PutShort(codec, entries);
    for (ZrLinkedListItem* at = app->protocols.First(); at != nullptr && result == 0; at = at->Next())
      for (const ZrString& text : static_cast<ZrLF_Protocol*>(at)->text)
        if (result == 0) result = PutString(codec, text);
  }
  return result;
}

namespace {

// The least bytes of an entry: an empty string takes 6.
const uint32_t kEmptyString = 6;
// Two names, the open mode and the protocol count make 2 * 6 + 2 + 2 = 16 bytes. It has to follow
// any change to the fields of an application, or CheckLeft measures wrongly.
const uint32_t kAppMinimum = 2 * kEmptyString + 2 + 2;
const uint32_t kProtocolMinimum = 5 * kEmptyString;

// A count of entries that the rest of the reply cannot hold is lost data.
int CheckLeft(ZrZarnComJob* codec, int16_t count, uint32_t entryMinimum) {
  // Callers run this before they allocate, so a damaged count cannot make them build entries the
  // reply has no bytes for. They turn a negative count into 0 first, because the cast below would
  // make it huge.
  ZrCommJob* job = codec->GetJob();
  if (job == nullptr || job->GetData() == nullptr) return ZR_COMM_PROTOCOL;
  // The body ends with the job's data; the cursor counts from its start.
  const uint64_t held = static_cast<uint64_t>(job->GetData()->GetSize());
  // A cursor past the end counts as nothing left. With 100 bytes held, cursor 40 and length 50, 50
  // are left: 3 applications need 48 and pass, 4 need 64 and give ZR_COMM_DATA_LOST.
  const uint64_t left = std::min<uint64_t>(held > job->cursor ? held - job->cursor : 0, job->length);
  return static_cast<uint64_t>(count) * entryMinimum > left ? ZR_COMM_DATA_LOST : 0;
}

}  // namespace

// Creates info when the caller passes null and otherwise adds to the given list. After an error
// partway through, info keeps the applications already appended, some of them without values.
int ZrGetLockFileApps(ZrZarnComJob* codec, ZrLockFileInfo*& info) {
  int16_t count = 0;
  int result = GetShort(codec, count);
  if (result != 0) return result;
  if (count < 0) count = 0;
  result = CheckLeft(codec, count, kAppMinimum);
  if (result != 0) return result;
  if (info == nullptr) info = new ZrLockFileInfo;
  // The applications are appended first; their values follow in list order.
  ZrLF_Apps* first = nullptr;
  for (int16_t i = 0; i < count; ++i) {
    auto* app = new ZrLF_Apps;
    info->Append(app);
    // Marks where the new entries begin, so that the filling loop skips applications that info
    // held before.
    if (first == nullptr) first = app;
  }
  for (ZrLF_Apps* app = first; app != nullptr && result == 0; app = ZrLockFileInfo::NextApp(app)) {
    uint16_t mode = 0;
    int16_t entries = 0;
    result = GetString(codec, app->logicalName);
    if (result == 0) result = GetString(codec, app->physicalName);
    if (result == 0) result = GetWord(codec, mode);
    app->openMode = static_cast<int16_t>(mode);
    if (result == 0) result = GetShort(codec, entries);
    if (result != 0) break;
    if (entries < 0) entries = 0;
    result = CheckLeft(codec, entries, kProtocolMinimum);
    ZrLF_Protocol* protocols = nullptr;
    for (int16_t i = 0; result == 0 && i < entries; ++i) {
      auto* protocol = new ZrLF_Protocol;
      app->protocols.Append(protocol);
      if (protocols == nullptr) protocols = protocol;
    }
    for (ZrLinkedListItem* at = protocols; at != nullptr && result == 0; at = at->Next())
      for (ZrString& text : static_cast<ZrLF_Protocol*>(at)->text)
        if (result == 0) result = GetString(codec, text);
  }
  return result;
}

// An error in the header, a count of 0, an invalid type or a type of size 0 leaves out untouched,
// the last three with a return of 0. Only an out that was null before tells the caller that no set
// was made.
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
  // The 64-bit product keeps a large count from wrapping to a small one. With size 4, 15999
  // elements make 63996 and use ZrCSet; 16000 make 64000 and use ZrLSet.
  if (static_cast<uint64_t>(count) * size < 64000)
    set = new ZrCSet(size, 0, codec->GetBase(), count);
  else
    set = new ZrLSet(size, 0, codec->GetBase(), count);
  set->SetupForType(type);
  // Types with a copy function get their slot from baseAppend and skip the memset, which suits
  // plain bytes only.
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
  // This runs after a failed element too, so the caller receives the partly filled set and has to
  // release it.
  out = set;
  return result;
}
