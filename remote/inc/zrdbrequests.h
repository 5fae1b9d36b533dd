// Bodies of the connection-level and database-management requests and
// their replies, as pairs of writers and readers that client and server
// share, with the version gates that answer a request at once, without a
// job, when the server is too old. `v` is the server's protocol version.
#ifndef ZRDBREQUESTS_H
#define ZRDBREQUESTS_H

#include <cstdint>

#include "zrblob.h"
#include "zrclientid.h"
#include "zrdate.h"
#include "zrstring.h"

class ZrBase;
class ZrEncryptionDesc;
class ZrLockFileInfo;
class ZrParameterSet;
class ZrSet;
class ZrZarnComJob;

// The protocol version this library announces (bytes 56 09).
const uint16_t ZR_CLIENT_VERSION = 0x956;

// Whether request `op` goes to a server of version v: 1, or 0 with the
// result to return at once. `flags` are the request's flags where a gate
// looks at them (ReIndex). Requests without a gate are always sent.
int ZrDbRequestSent(uint16_t op, uint16_t v, uint32_t flags, int& result);

// The result rule of every request: the first failing step's value `step`
// unless it is positive and the reply's code `reply` negative.
int ZrDbRequestResult(int step, int reply);

// 0x1001 Connect.
struct ZrConnectRequest {
  uint16_t version = ZR_CLIENT_VERSION;
  ZrString clientName;
  uint16_t secondVersion = 0;
  int16_t connectionHandle = 0;
  uint32_t processId = 0;
  uint32_t keepAliveInterval = 0;  // milliseconds
  uint32_t keepAliveTimeout = 0;   // milliseconds
  uint32_t systemKeepAlive = 0;    // 0 or 1
};
struct ZrConnectReply {
  uint16_t serverVersion = 0;
  uint16_t secondVersion = 0;  // kept as it was from a server of version 7
  int16_t connectionHandle = 0;
  uint32_t keepAliveInterval = 0;
  uint32_t keepAliveTimeout = 0;  // 0xFFFFFFFF: no keep-alive
  unsigned char secure = 0;
  uint32_t systemKeepAlive = 0;
};
int ZrPutConnectRequest(ZrZarnComJob* codec, const ZrConnectRequest& body);
int ZrGetConnectRequest(ZrZarnComJob* codec, ZrConnectRequest& body);
// Written by a server of version v; the reader takes v from the reply.
int ZrPutConnectReply(ZrZarnComJob* codec, const ZrConnectReply& body);
int ZrGetConnectReply(ZrZarnComJob* codec, ZrConnectReply& body);
// The server's code for a Connect: -2509 below 1280, -2537 for its own
// process identity, else 0.
int ZrCheckConnect(const ZrConnectRequest& body, uint32_t serverProcessId);

// 0x1060 Authenticate, request and reply alike: the blob and the done flag.
int ZrPutAuthenticate(ZrZarnComJob* codec, const ZrBlob& blob, uint32_t done);
int ZrGetAuthenticate(ZrZarnComJob* codec, ZrBlob& blob, uint32_t& done);

// 0x1003 Open Database.
struct ZrOpenRequest {
  ZrString name;
  unsigned char flags = 0;
  uint16_t mode = 0;
  uint16_t runningMode = 0;    // v >= 52
  ZrString dictionaryName;     // v >= 60
  ZrParameterSet* parameters = nullptr;      // v >= 70 (none: an empty set)
  const ZrEncryptionDesc* encryption = nullptr;  // v >= 2054, both
  const ZrEncryptionDesc* recoding = nullptr;
};
int ZrPutOpenRequest(ZrZarnComJob* codec, uint16_t v, const ZrOpenRequest& body);

// The server's reading of an Open from a client of version v: the running
// mode only while the request holds data; absent descriptions stay none
// (the caller deletes those it gets, and the parameter set).
struct ZrOpenRequestRead {
  ZrString name;
  unsigned char flags = 0;
  uint16_t mode = 0;
  uint16_t runningMode = 0;
  ZrString dictionaryName;
  ZrParameterSet* parameters = nullptr;
  ZrEncryptionDesc* encryption = nullptr;
  ZrEncryptionDesc* recoding = nullptr;
};
int ZrGetOpenRequest(ZrZarnComJob* codec, uint16_t v, ZrOpenRequestRead& body);

// Whether a description read from a request names one: a request carries
// an empty description (no names, no key) for none. An empty module name
// alone is the built-in cipher module's.
bool ZrEncryptionDescGiven(const ZrEncryptionDesc& description);

// The Open reply toward a partner of version v: the id, the client id
// (v >= 54), the physical name (v >= 6), the dictionary, logical and
// physical dictionary names (v >= 55), the dictionary's time stamp
// (v >= 58) and the base parameters (v >= 2386; none: not read or empty).
struct ZrOpenReply {
  int16_t id = -1;
  ZrClientId clientId;
  ZrString physicalName;
  ZrString dictName;
  ZrString logicalDictName;
  ZrString physicalDictName;
  ZrDateTime dictTimeStamp;
  ZrParameterSet* baseParameters = nullptr;  // not owned
  // How far the reader came, in reply order: the values up to the mark
  // were read or are not sent at the version (the three dictionary names
  // count as one value).
  enum Taken { kNone, kId, kClientId, kPhysicalName, kDictNames, kDictTimeStamp, kAll };
  int taken = kNone;
};
int ZrPutOpenReply(ZrZarnComJob* codec, uint16_t v, const ZrOpenReply& body);
int ZrGetOpenReply(ZrZarnComJob* codec, uint16_t v, ZrOpenReply& body);

// 0x1004 Close Database and 0x1016 Change Open Mode.
int ZrPutCloseRequest(ZrZarnComJob* codec, int16_t id);
int ZrGetCloseRequest(ZrZarnComJob* codec, int16_t& id);
int ZrPutChangeModeRequest(ZrZarnComJob* codec, int16_t id, uint16_t mode);
int ZrGetChangeModeRequest(ZrZarnComJob* codec, int16_t& id, uint16_t& mode);

// 0x1022 Reorg Database: whether the request carries the parameter set.
int ZrReorgCarriesParameters(uint16_t v);

// The names block of a reply from a server of version v: the physical
// name (only in the replies whose block carries it) and the three
// dictionary names from 55, the dictionary's time stamp from 58.
struct ZrNamesBlock {
  ZrString physicalName;
  ZrString dictName;
  ZrString logicalDictName;
  ZrString physicalDictName;
  ZrDateTime dictTimeStamp{ZrDate(), ZrTime()};
};
int ZrPutNamesBlock(ZrZarnComJob* codec, uint16_t v, const ZrNamesBlock& block, bool physicalName);
int ZrGetNamesBlock(ZrZarnComJob* codec, uint16_t v, ZrNamesBlock& block, bool physicalName);
// Applies what a server of version v sent to the session.
void ZrApplyNamesBlock(ZrBase* session, uint16_t v, const ZrNamesBlock& block, bool physicalName);

// The database-maintenance requests 0x1020 to 0x1026, 0x102A, 0x1075 and
// 0x1077 toward a server of version v, each with the values its row
// carries in its order: the name; the pending rate (Reorg, Update,
// ReIndex, VersAll, Defragment); the flags (Delete, Recover, Reorg, and
// ReIndex with its parameter set); the defragmentation flags; the
// parameter set (none: an empty one) and the encryption description from
// 2054 (not for Delete). Convert is not among them. -2516 for another op.
struct ZrMaintenanceRequest {
  ZrString name;
  ZrString second;  // Convert: the dictionary's name
  uint32_t pendingRate = 0;
  unsigned char flags = 0;
  uint32_t defragmentation = 0;
  ZrParameterSet* parameters = nullptr;
  const ZrEncryptionDesc* encryption = nullptr;
};
int ZrPutMaintenanceRequest(ZrZarnComJob* codec, uint16_t op, uint16_t v, const ZrMaintenanceRequest& body);
// Whether the reply of maintenance request `op` carries the names block
// with the physical name (ForceNoRecovery and ForceDisableReplication
// carry only their code).
bool ZrMaintenanceReplyHasNames(uint16_t op);

// 0x1040 GetLockFileInfo and 0x1041 RemoveDatabaseLockFile requests: the
// name, the flags and, toward a server from 2054, the encryption
// description (no pending rate).
int ZrPutLockFileRequest(ZrZarnComJob* codec, uint16_t v, const ZrString& name, unsigned char flags,
                         const ZrEncryptionDesc* encryption);
// The GetLockFileInfo reply behind its names block: short A, then per
// application its logical and physical name, open mode, short P and P
// protocol entries of five strings. The reader appends to `info` (made
// when null); a negative count counts as 0, and a count whose entries need
// more bytes than the reply holds gives -2504 before any entry is made.
int ZrPutLockFileApps(ZrZarnComJob* codec, const ZrLockFileInfo* info);
int ZrGetLockFileApps(ZrZarnComJob* codec, ZrLockFileInfo*& info);

// 0x1070 Properties reply: dword m, char t, then m values of type t into a
// new set (a ZrCSet when m values take less than 64000 bytes, else a
// ZrLSet). With m = 0 or an unknown t nothing is made and `out` stays; a
// count whose values need more bytes than the reply has left gives -2504
// before anything is made; -2030 when an element cannot be had. Once made,
// the set goes to `out` even when a later value fails to read.
int ZrGetPropertiesReply(ZrZarnComJob* codec, ZrSet*& out);

// 0x1079 TransmitTBChunk markers of the file index.
const uint32_t ZR_TBCHUNK_START = 0xFFFFFFFA;  // -6
const uint32_t ZR_TBCHUNK_END = 0xFFFFFFFE;    // -2

#endif
