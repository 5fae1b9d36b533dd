// Bodies of the administration requests of an opened database and of their
// replies, as pairs of writers and readers that the client's remote
// administration and the server's administration service share. `v` is the
// peer's protocol version: the server's when the client writes or reads,
// the client's when the server does. Values absent for a peer's version
// are neither written nor read, so both sides keep one stream.
#ifndef ZRADMINREQUESTS_H
#define ZRADMINREQUESTS_H

#include <cstdint>
#include <optional>
#include <vector>

#include "zrdate.h"
#include "zrdictvers.h"
#include "zrobjid.h"
#include "zrstring.h"
#include "zrwatch.h"

class ZrZarnComJob;

// Peer versions at which an administration body changes.
namespace zradmin {
constexpr uint16_t kFurtherObjects = 0x00A;  // Get: the further references
constexpr uint16_t kLockFlag = 0x33;         // the lock flag byte; the Login reply
constexpr uint16_t kLoginUser = 0x39;        // Login: the user identifier
constexpr uint16_t kCreateParameters = 0x46;
constexpr uint16_t kTypeMgrVersion = 0x501;  // AdminInit: type manager version and modification time
constexpr uint16_t kGetResults = 0x503;      // Get: the reply's references and results, the watch argument
constexpr uint16_t kSetVersionsFlags = 0x508;
constexpr uint16_t kWatchReference = 0x605;  // AdminWatch: the watch reference
constexpr uint16_t kSyncWatchReference = 0x60C;
constexpr uint16_t kDictionaryInOpen = 0x611;  // SetDictionary; AdminDeinit without the dictionary
constexpr uint16_t kAgentKind = 0x801;
constexpr uint16_t kDataSafety = 0x804;
constexpr uint16_t kFileInfoLimit = 0x805;  // file-info revisions above 4 refused
constexpr uint16_t kLastChange = 0x900;     // the last-change stamp; AdminInit's stamp data
constexpr uint16_t kAgentDescription = 0x902;
constexpr uint16_t kExplicitPrevious = 0x903;  // log lists with explicit previous entries
constexpr uint16_t kIndexDescriptions = 0x904;
constexpr uint16_t kErrorDetails = 0x950;  // the error-details block; Get's flags
constexpr uint16_t kIndexUpdateFlags = 0x951;

constexpr int kIllegalOpcode = -2515;  // "Illegal opcode."
}  // namespace zradmin

// Whether administration request `op` goes to a server of version v: 1, or
// 0 with the result to return at once (-2516 for the index descriptions
// below 0x904, 0 for SetDictionary below 0x611).
int ZrAdminRequestSent(uint16_t op, uint16_t v, int& result);

// Whether a forget (AdminForget, Forget, an AdminSync of forgets only) is
// answered: for a client of version 7, or above 7 with forget-reply word 1.
bool ZrForgetAnswered(uint16_t clientVersion, uint16_t forgetReply);

// ---- The ends of the replies that change objects (Store, Delete, CStore,
// Transmit Collection).

// The date-time of the last logged change and the log number.
struct ZrLastChange {
  ZrDateTime time{ZrDate(), ZrTime()};
  uint32_t logNumber = 0;
};
// The stamp for v from 0x900, then the error-details block from 0x950.
// The server writes its thread's error details and deletes its list.
int ZrPutChangeReplyEnd(ZrZarnComJob* codec, uint16_t v, const ZrLastChange& stamp);
// The client reads them: a count of 0 or less clears its thread's details,
// otherwise they are appended in order to its thread's list.
int ZrGetChangeReplyEnd(ZrZarnComJob* codec, uint16_t v, ZrLastChange& stamp);
// The error-details block alone.
int ZrPutErrorDetailsBlock(ZrZarnComJob* codec);
int ZrGetErrorDetailsBlock(ZrZarnComJob* codec);

// 0x3081 Store reply: the stored object's reference and the reply end.
int ZrPutStoreReply(ZrZarnComJob* codec, uint16_t v, const ZrRef& ref, const ZrLastChange& stamp);
int ZrGetStoreReply(ZrZarnComJob* codec, uint16_t v, ZrRef& ref, ZrLastChange& stamp);

// ---- 0x3080 Get.
struct ZrGetRequest {
  uint32_t flags = 0;  // v >= 0x950; bit 0: a refresh
  ZrRef ref;
  const ZrLockSpec* lock = nullptr;
  const ZrWatchSpec* watch = nullptr;
  // v >= 0x00A.
  const ZrLockSpec* furtherLock = nullptr;
  const ZrWatchSpec* furtherWatch = nullptr;
  // With a further watch of a non-zero watch mode, v >= 0x503.
  uint32_t watchArgument = 0;
  std::vector<ZrRef> further;
};
int ZrPutGetRequest(ZrZarnComJob* codec, uint16_t v, const ZrGetRequest& body);
// What the server reads: a specification that came points into the
// body's own storage, one that did not is null.
struct ZrGetRequestRead {
  uint32_t flags = 0;
  ZrRef ref;
  ZrLockSpec* lock = nullptr;
  ZrWatchSpec* watch = nullptr;
  ZrLockSpec* furtherLock = nullptr;
  ZrWatchSpec* furtherWatch = nullptr;
  uint32_t watchArgument = 0;
  std::vector<ZrRef> further;
  ZrGetRequestRead() = default;
  ZrGetRequestRead(const ZrGetRequestRead&) = delete;
  ZrGetRequestRead& operator=(const ZrGetRequestRead&) = delete;

 private:
  friend int ZrGetGetRequest(ZrZarnComJob* codec, uint16_t v, ZrGetRequestRead& body);
  // Made only for a request that carries the specifications: the plain
  // load, which carries none, makes none of them.
  std::optional<ZrLockSpec> lockSpace_, furtherLockSpace_;
  std::optional<ZrWatchSpec> watchSpace_, furtherWatchSpace_;
};
int ZrGetGetRequest(ZrZarnComJob* codec, uint16_t v, ZrGetRequestRead& body);
// The reply's head: the reference, then, from 0x503 and for further
// references, those and their results. From an older server the client
// reads the reference only for return code -2027. The class number and the
// object buffers follow (the administration service's own).
int ZrPutGetReplyHead(ZrZarnComJob* codec, uint16_t v, const ZrRef& ref, const std::vector<ZrRef>& further,
                      const std::vector<int32_t>& results);
int ZrGetGetReplyHead(ZrZarnComJob* codec, uint16_t v, int16_t ret, size_t furtherCount, ZrRef& ref,
                      std::vector<ZrRef>& further, std::vector<int32_t>& results);

// ---- 0x3005 AdminLock, 0x3006 AdminUnlock: ref, word lock mode, depth
// mode and, toward a peer from 0x33, the lock flag byte. 0x3007 AdminWatch,
// 0x3008 AdminUnsetWatch: ref, the watch reference (before 0x605 the
// dword of its object number), word watch mode, depth mode.
struct ZrObjectLockRequest {
  ZrRef ref;
  uint16_t mode = 0;
  ZrDepthMode depth = FLAT;
  char lockFlag = 0;
  ZrRef watchRef;
};
int ZrPutObjectLockRequest(ZrZarnComJob* codec, uint16_t v, const ZrObjectLockRequest& body);
int ZrGetObjectLockRequest(ZrZarnComJob* codec, uint16_t v, ZrObjectLockRequest& body);
int ZrPutObjectWatchRequest(ZrZarnComJob* codec, uint16_t v, const ZrObjectLockRequest& body);
int ZrGetObjectWatchRequest(ZrZarnComJob* codec, uint16_t v, ZrObjectLockRequest& body);

// ---- 0x3009 AdminSync.
struct ZrSyncEntry {
  ZrRef ref;
  char kind = 1;  // 1 forget, 2 lock, 3 unlock, 4 watch, 5 unwatch
  char depth = 0;
  uint16_t mode = 0;  // lock mode or watch mode
  char lockFlag = 0;
  ZrRef watchRef;  // before 0x60C only its object number travels
};
// -2515 for a kind outside 1 to 5, with nothing more written.
int ZrPutSyncRequest(ZrZarnComJob* codec, uint16_t v, const std::vector<ZrSyncEntry>& entries);
int ZrGetSyncRequest(ZrZarnComJob* codec, uint16_t v, std::vector<ZrSyncEntry>& entries);
// Whether the server answers the sync (and the client waits).
bool ZrSyncAnswered(const std::vector<ZrSyncEntry>& entries, uint16_t clientVersion, uint16_t forgetReply);

// ---- Revision logs and update logs (SetVersions, GetRevision). A list
// goes as three dwords, the explicit-previous flag (the list's format,
// written as 0 toward a peer below 0x903), the number of entries and the
// list's second word (its stored record count), then the entries.
// The entries from the first to the last, or from the last to the first
// (`backwards`). Toward a peer below 0x903 the flag goes as 0 and every
// previous entry must be the entry's own value minus 1: -2509 otherwise,
// after the entries before it. `replaceFirst` (not 0xffff) stands for a
// first revision of 0xffff.
int ZrPutRevisionLogs(ZrZarnComJob* codec, uint16_t v, const ZrRevisionLogs& list, bool backwards,
                      uint32_t replaceFirst = 0xffff);
int ZrGetRevisionLogs(ZrZarnComJob* codec, ZrRevisionLogs& list);
int ZrPutUpdateLogs(ZrZarnComJob* codec, uint16_t v, const ZrUpdateLogs& list, bool backwards);
int ZrGetUpdateLogs(ZrZarnComJob* codec, ZrUpdateLogs& list);

// 0x3018 SetVersions. The logs are checked before anything is written: a
// list that the server of version v cannot take gives -2509 and an empty
// body, so the caller sends nothing.
struct ZrSetVersionsRequest {
  uint16_t versions[3] = {0, 0, 0};
  const ZrRevisionLogs* revisions = nullptr;
  const ZrUpdateLogs* updates = nullptr;
};
int ZrPutSetVersionsRequest(ZrZarnComJob* codec, uint16_t v, const ZrSetVersionsRequest& body);
struct ZrSetVersionsRead {
  uint16_t versions[3] = {0, 0, 0};
  unsigned char flags = 0;
  bool hasRevisions = false;
  bool hasUpdates = false;
  ZrRevisionLogs revisions;
  ZrUpdateLogs updates;
};
int ZrGetSetVersionsRequest(ZrZarnComJob* codec, uint16_t v, ZrSetVersionsRead& body);

// ---- 0x3030 DatabaseFileInfo: the selector of the objects asked for.
enum ZrFileInfoKind { ZrFileInfoPlain = 0, ZrFileInfoExtendedKind = 1, ZrFileInfoRootBlockKind = 2 };
struct ZrFileInfoAsk {
  bool given = false;
  ZrFileInfoKind kind = ZrFileInfoPlain;
  uint8_t revision = 0;
};
// The selector of the two objects: -2002 for two revisions; 0 for neither
// object (nothing is sent), else 1. A second object of the root-block kind
// is asked for as a plain one.
int ZrFileInfoSelector(const ZrFileInfoAsk& first, const ZrFileInfoAsk& second, uint32_t& selector);
// The server's reading of a selector from a client of version v: -2509 for
// a revision above 4 from a client from 0x805.
int ZrDecodeFileInfoSelector(uint32_t selector, uint16_t v, ZrFileInfoAsk& first, ZrFileInfoAsk& second);
// One file-information object toward a peer of version v: five dwords and
// the cluster size; from 0x609 the store version, from 0x610 the header
// format and two date-times, from 0x805 two dwords; then nine dwords of
// the extended kind, or (from 0x800) the root block's part with, from
// 0x805, its last word. The writer sends every field of the version; the
// reader keeps a field only when the object's revision has it.
int ZrPutFileInfo(ZrZarnComJob* codec, uint16_t v, const class ZrFileInfo& info);
int ZrGetFileInfo(ZrZarnComJob* codec, uint16_t v, class ZrFileInfo& info);

// ---- 0x3012 Login. The password is the kernel's transform of it.
struct ZrLoginRequest {
  ZrString user;
  ZrString password;
  int16_t userId = 0;  // v >= 0x39; 0 for a login
};
int ZrPutLoginRequest(ZrZarnComJob* codec, uint16_t v, const ZrLoginRequest& body);
int ZrGetLoginRequest(ZrZarnComJob* codec, uint16_t v, ZrLoginRequest& body);
// The reply to clients from 0x33: the current user and its identifier.
int ZrPutLoginReply(ZrZarnComJob* codec, uint16_t v, const ZrString& user, uint16_t userId);
int ZrGetLoginReply(ZrZarnComJob* codec, uint16_t v, ZrString& user, uint16_t& userId);

// ---- The surrogate requests.
// 0x3002 AdminDeinit: the next surrogate and the count not handed out;
// toward a server below 0x611 also the dictionary's name, server and date.
struct ZrDeinitRequest {
  ZrObjId next;
  int16_t unused = 0;
  ZrString dictionaryName;
  ZrString dictionaryServer;
  ZrDateTime dictionaryDate{ZrDate(), ZrTime()};
};
int ZrPutDeinitRequest(ZrZarnComJob* codec, uint16_t v, const ZrDeinitRequest& body);
int ZrGetDeinitRequest(ZrZarnComJob* codec, uint16_t v, ZrDeinitRequest& body);

// 0x3041 LoadInternalRecord reply: the memory file only for a return code
// of 0 or more (Put writes nothing otherwise, Get reads nothing).
class MemFile;
int ZrPutInternalRecordReply(ZrZarnComJob* codec, int ret, MemFile& file);
int ZrGetInternalRecordReply(ZrZarnComJob* codec, int ret, MemFile& file);

#endif
