// ZrCommJob: one request, reply or event of the client/server protocol, a
// transport job whose memory file holds the header area (zrjobheader.h) and
// the body after it. The job keeps the header fields in memory, writes them
// just before it is sent and reads them back once it is received; the body
// belongs to its codec ZrZarnComJob. Job and codec own each other.
#ifndef ZRCOMMJOB_H
#define ZRCOMMJOB_H

#include <cstdint>

#include "job.h"

class Condition;
class MemFile;
class ZrTypeMgr;
class ZrZarnComJob;

// Job states.
enum ZrCommJobState : int32_t {
  ZrCS_NONE = 0,          // freshly made or being freed
  ZrCS_STARTREADING = 1,  // made to receive a job
  ZrCS_READ = 2,          // received and header read; the body may be read
  ZrCS_WRITE = 3,         // being built; the body may be written
  ZrCS_ERROR = 4,         // failed
  ZrCS_TIMEDOUT = 5,      // timed out
};

// Service kinds (the header's clrid field).
enum ZrServiceKind : uint16_t {
  ZrSK_JOBCLASS2 = 0xAA00,     // read as job class 2; no sender
  ZrSK_CONNECTION = 0xAA10,    // connection-level and database-management requests, objrid 1
  ZrSK_REGISTRATION = 0xAA20,  // the registration manager's default service, objrid 1
  ZrSK_ADMIN = 0xAA30,         // the administration object of an opened database
  ZrSK_BUCKET = 0xAA40,        // a bucket
  ZrSK_CURSOR = 0xAA50,        // a bucket cursor
  ZrSK_EVENT = 0xAA60,         // asynchronous events and the answers to events
  ZrSK_SYNC_EVENT = 0xAA70,    // an event sent while a request of the client runs
};

// Job classes that ReadHeader derives from the service kind.
enum ZrJobClass : int {
  ZrJC_EVENT = 0,       // 0xAA60
  ZrJC_REQUEST = 1,     // every other kind
  ZrJC_CLASS2 = 2,      // 0xAA00
  ZrJC_SYNC_EVENT = 3,  // 0xAA70
};

class ZrCommJob : public CommJob {
 public:
  // Jobs made for sending start with 200 bytes; jobs made for receiving
  // with 0.
  static const int32_t kSendSize = 200;
  static const int32_t kGrowth = 64;

  // A job on the receiving thread's completion condition (not owned) and a
  // new memory file of `initialSize` bytes that the job owns.
  ZrCommJob(Condition* condition, int32_t initialSize);
  // A job on the condition (not owned) and the given memory file, which the
  // job owns from now on.
  ZrCommJob(Condition* condition, MemFile* data);
  // An asynchronous job, without condition.
  explicit ZrCommJob(int32_t initialSize);
  ZrCommJob(const ZrCommJob&) = delete;
  ZrCommJob& operator=(const ZrCommJob&) = delete;
  // Detaches the codec, deletes it, and frees the memory file.
  ~ZrCommJob() override;
  // Makes the job what a new one on `condition` is, keeping its codec and
  // its memory file; the job is in no list.
  void Renew(Condition* condition);

  // The "ZrCS_..." name of a state, "unknown" for any other value.
  static const char* StateName(int32_t state);

  // Sets the routing fields of a request; returns sc.
  uint16_t SetHeader(uint16_t serviceKind, uint32_t objRid, uint16_t sc);
  void GetHeader(uint16_t& serviceKind, uint32_t& objRid) const;

  // Readies the job to be built: the header area zeroed, the body empty,
  // the cursor behind the header area, state ZrCS_WRITE.
  int StartWriting(uint32_t headerSize);

  // Writes the header for a partner of `peerVersion` in place: the old
  // form for versions 1 to 9, else the new one. Always 0.
  int WriteHeader(ZrTypeMgr* typeMgr, uint16_t peerVersion, int16_t returnCode, uint32_t headerSize);
  // Reads the header of a received job: 0, -2503 (no header, unknown
  // magic, a total size below the header size or unlike the job's size;
  // every field untouched) or -2535 (the body checksum does not match, or
  // the partner reports -2535).
  int ReadHeader(int& jobClass, ZrTypeMgr* typeMgr, uint32_t headerSize);
  // CRC-32 of [offset, offset + length) of the memory file.
  uint32_t CalcCRC(uint32_t offset, uint32_t length) const;
  // The job in one line; `text` holds at least kDumpSize bytes. 0.
  static const int kDumpSize = 160;
  int Dump(char* text) const;

  ZrZarnComJob* GetCodec() const { return codec_; }

  // Header fields, in the order of the job.
  uint32_t length = 0;   // body bytes written, or left to read
  uint32_t objRid = 0;   // registration number of the serving object
  int16_t ret = 0;       // result of the operation
  int16_t dbId = 0;      // the server's number of the opened database, -1 none
  uint16_t clrId = 0;    // service kind
  uint16_t sc = 0;       // operation code
  uint16_t pipeId = 0;   // logical pipe; also the transport job identifier
  int32_t jobState = ZrCS_NONE;
  uint32_t transId = 0;  // server-side transaction number, or 0
  // The request names its own transaction in transId; the send leaves it
  // instead of taking the session's current transaction. Does not travel.
  bool namesTransaction = false;
  uint32_t checkSum = 0; // before sending: non-zero asks for a checksum; then the value or the mark 1
  // The offset where the codec reads or writes next. Kept beside the memory
  // file, whose own position cannot stand at its end.
  uint32_t cursor = 0;
  // Four values an application may record for profiling (ZrProfileInfo);
  // 0 unless it sets them. They do not travel.
  uint32_t profiling[4] = {};

 private:
  friend class ZrZarnComJob;
  void WriteNewForm(unsigned char* header, uint32_t total);
  void WriteOldForm(unsigned char* header, uint32_t total);

  ZrZarnComJob* codec_ = nullptr;
};

#endif
