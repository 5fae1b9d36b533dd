// Log destinations: the interface through which the event log, the backup
// and the replication agents write and read their logs of binary entities,
// the handlers that scans hand entities to, and the wrapper that lets
// several threads share one destination. ZrFileLog (zrfilelog.h) is the
// destination over numbered log files.
#ifndef ZRLOGDEST_H
#define ZRLOGDEST_H

#include <cstdint>

#include "zrlogfil.h"
#include "zrlogformat.h"
#include "zrstring.h"

class ZrBinaryLoggable;
class ZrCritSect;
class ZrLogDestination;

// How Scan walks the log.
enum ZrLogDestinationScanMode : int32_t {
  ZrScanForward = 0,        // forward from the current position
  ZrScanBackward = 1,       // backward from the current position
  ZrScanFromStart = 2,      // forward from the start of the log
  ZrScanFromEnd = 3         // backward from the end of the log
};

// The handler answer for an entity it does not take; the scan then skips
// the entity's body.
const int ZR_SCAN_NOT_TAKEN = 1001;

// The registration key of a handler that takes the entities of every type
// without a handler of its own (the log's own file name entities aside).
// Headers are read without the time-stamp bit, so no entity has this type.
const uint32_t ZR_SCAN_ANY_OTHER_TYPE = 0xFFFFFFFF;

// Takes the entities of the types it is registered for during a scan.
class ZrLogDestinationScanHandler {
 public:
  virtual ~ZrLogDestinationScanHandler();
  // ZR_SCAN_NOT_TAKEN; 0 or positive when the handler took the entity (it
  // has read the body with the destination's Restore); negative to stop the
  // scan, where -2772 stops it as a normal end.
  virtual int HandleEntity(const zr_log_entity_header_t& header, ZrLogDestination* destination) = 0;
};

// Results: 0 or a positive note on success, a negative code on failure.
// The operations in the order of the interface.
class ZrLogDestination {
 public:
  virtual ~ZrLogDestination();
  // The log `logName` of the database at `path` (0xFFFFFFFF: the last
  // existing file). 380 when the file was made, 381 when a damaged end was
  // found.
  virtual int Open(const ZrString& logName, const ZrString& path, int dictionaryFlag, uint32_t fileNumber,
                   ZrBinaryLogFileMode mode) = 0;
  virtual int Close() = 0;
  virtual int Dump(ZrBinaryLoggable* loggable) = 0;
  // -2772 at the end of the log.
  virtual int ReadEntityHeader(zr_log_entity_header_t* header) = 0;
  virtual int Restore(ZrBinaryLoggable* loggable) = 0;
  virtual int Skip() = 0;
  virtual int StartPos() = 0;
  virtual int EndPos() = 0;
  // -2772 at the first entity of the log.
  virtual int PreviousEntity() = 0;
  virtual int Purge(uint32_t count) = 0;
  virtual int Truncate() = 0;
  virtual int Delete() = 0;
  virtual ZrBinaryLogFileMode GetOpenMode() = 0;
  virtual int SwitchMedium(ZrString& oldName, ZrString& newName, uint32_t& newNumber) = 0;
  // A null handler takes the type's registration away; the key
  // ZR_SCAN_ANY_OTHER_TYPE registers for the types nobody registered for.
  virtual int RegisterScanHandler(uint32_t entityType, ZrLogDestinationScanHandler* handler) = 0;
  // 0 when the end of the log was reached.
  virtual int Scan(ZrLogDestinationScanMode mode) = 0;
  // 1 while nothing was dumped through this object, else 0.
  virtual int IsClean() = 0;
  virtual int GetSize(uint32_t& size) = 0;
  virtual int PullNextHandledEntry(uint32_t& distance, uint32_t& position) = 0;
  virtual int StartPulling() = 0;
  virtual int StopPulling() = 0;
  virtual int Flush() = 0;
  virtual int SetUseTimestamps() = 0;
  // The current file ends at `position`, the start of an entity there: a
  // group that a crash left without its bodies goes, and the next group is
  // written in its place. -2999 where the destination has no files.
  virtual int CutTail(uint32_t position);

 protected:
  ZrLogDestination() = default;

 private:
  ZrLogDestination(const ZrLogDestination&) = delete;
  ZrLogDestination& operator=(const ZrLogDestination&) = delete;
};

// One destination shared by threads: every operation runs inside the
// light critical section "LogDest".
class ZrSynchronizedLogDestination : public ZrLogDestination {
 public:
  // Takes the destination over.
  explicit ZrSynchronizedLogDestination(ZrLogDestination* inner);
  // Deletes the critical section and the inner destination.
  ~ZrSynchronizedLogDestination() override;

  int Open(const ZrString& logName, const ZrString& path, int dictionaryFlag, uint32_t fileNumber,
           ZrBinaryLogFileMode mode) override;
  int Close() override;
  int Dump(ZrBinaryLoggable* loggable) override;
  int ReadEntityHeader(zr_log_entity_header_t* header) override;
  int Restore(ZrBinaryLoggable* loggable) override;
  int Skip() override;
  int StartPos() override;
  int EndPos() override;
  int PreviousEntity() override;
  int Purge(uint32_t count) override;
  int Truncate() override;
  int Delete() override;
  ZrBinaryLogFileMode GetOpenMode() override;
  int SwitchMedium(ZrString& oldName, ZrString& newName, uint32_t& newNumber) override;
  int RegisterScanHandler(uint32_t entityType, ZrLogDestinationScanHandler* handler) override;
  int Scan(ZrLogDestinationScanMode mode) override;
  int IsClean() override;
  int GetSize(uint32_t& size) override;
  int PullNextHandledEntry(uint32_t& distance, uint32_t& position) override;
  int StartPulling() override;
  int StopPulling() override;
  int Flush() override;
  int SetUseTimestamps() override;
  int CutTail(uint32_t position) override;

  ZrLogDestination* GetInner() const { return inner_; }

 private:
  // Calls the inner destination's operation inside the section.
  template <typename Call>
  auto Locked(Call call) -> decltype(call(static_cast<ZrLogDestination*>(nullptr)));

  ZrLogDestination* inner_;  // owned
  ZrCritSect* section_;      // owned
};

#endif
