// Binary log files: append-only files of self-checking entities (layout in
// zrlogformat.h). One writer appends entity groups at the end through the
// file's default user; any number of readers walk the entities forwards
// and backwards with users (cursors) of their own. ZrBinaryLogFile is the
// interface, ZrVioLogFile its implementation on a virtual file handle.
#ifndef ZRLOGFIL_H
#define ZRLOGFIL_H

#include <cstdint>

#include "zrlogformat.h"
#include "zrmemfile.h"
#include "zrstring.h"

class ZrBinaryLoggable;
class ZrBinaryLogFile;
class ZrTypeMgr;

enum ZrBinaryLogFileMode {
  ZR_LOG_READ = 0,    // read only; others may read and write
  ZR_LOG_WRITE = 1,   // write an existing file
  ZR_LOG_CREATE = 2,  // write, creating the file when it is missing
};

// A cursor on one log file: the position of the next entity (for the
// writer, the end where the next group goes), the buffer an entity is staged
// or read in, the bodies queued behind the staged entity, and the header of
// the entity read or staged last.
class ZrBinaryLogFileUser {
 public:
  ZrBinaryLogFileUser(const ZrBinaryLogFile* file, uint32_t position);
  ~ZrBinaryLogFileUser();

  const ZrBinaryLogFile* GetFile() const { return file_; }
  uint32_t GetPosition() const { return position_; }
  const zr_log_entity_header_t& GetHeader() const { return header_; }

 private:
  friend class ZrVioLogFile;
  struct BodyNode {
    uint32_t entityType;
    MemFile* body;  // the caller's, not owned
    BodyNode* next;
  };

  ZrBinaryLogFileUser(const ZrBinaryLogFileUser&) = delete;
  ZrBinaryLogFileUser& operator=(const ZrBinaryLogFileUser&) = delete;

  // Clears the header; a length of 0 means that nothing is staged.
  void ClearHeader();
  // Empties the queue, keeping its first node as the spare.
  void ClearQueue();

  const ZrBinaryLogFile* file_;
  uint32_t position_;
  MemFile buffer_;
  BodyNode* queueHead_ = nullptr;
  BodyNode* queueTail_ = nullptr;
  BodyNode* spare_ = nullptr;
  zr_log_entity_header_t header_;
  // Of the header read last: the entity has a time stamp; 0 when its length
  // may be used (it covers header and trailer and stays inside the file),
  // else the code that refused it.
  bool stamped_ = false;
  int lengthCode_ = 0;
};

// The interface, in the order of its virtual table. Results are 0 or a
// positive note on success, a negative code on failure (bkserrcodes.h).
// Every operation that takes a user, except StartPos, RestoreFinished and
// Detach, answers BKS_LOG_FOREIGN_USER for a user of another file.
class ZrBinaryLogFile {
 public:
  virtual int Open(const char* path, ZrBinaryLogFileMode mode) = 0;
  virtual int Close() = 0;
  // The loggable's own Dump with this file; BKS_LOG_STATE when the file is
  // not open or an entity is being staged.
  virtual int Dump(ZrBinaryLoggable* loggable) = 0;
  // Writing one group: DumpStarted, Write per field, WriteMemFile per body,
  // DumpFinished.
  virtual int DumpStarted(uint32_t entityType) = 0;
  virtual int Write(uint32_t typeId, void* member) = 0;
  virtual int WriteMemFile(uint32_t entityType, MemFile* body) = 0;
  virtual int DumpFinished() = 0;
  // Reading one loggable: ReadEntityHeader (to learn the type), then
  // RestoreStarted, Read per field, RestoreFinished, ReadMemFile per body.
  // The header at the user's position; the user does not move.
  virtual int ReadEntityHeader(zr_log_entity_header_t* header, ZrBinaryLogFileUser* user) const = 0;
  virtual int Restore(ZrBinaryLoggable* loggable, ZrBinaryLogFileUser* user) = 0;
  // Reads and checks the whole entity; the user moves behind it.
  virtual int RestoreStarted(ZrBinaryLogFileUser* user) const = 0;
  virtual int Read(uint32_t typeId, void* member, ZrBinaryLogFileUser* user) const = 0;
  virtual int RestoreFinished(ZrBinaryLogFileUser* user) const = 0;
  virtual int ReadMemFile(uint32_t entityType, MemFile* body, ZrBinaryLogFileUser* user) const = 0;
  // Moves past the entity whose header was read last.
  virtual int Skip(ZrBinaryLogFileUser* user) = 0;
  virtual int StartPos(ZrBinaryLogFileUser* user) = 0;
  virtual int EndPos(ZrBinaryLogFileUser* user) = 0;
  // Steps back to the previous main entity, over body entities.
  virtual int PreviousEntity(ZrBinaryLogFileUser* user) = 0;
  virtual int GetMediumName(ZrString& name) = 0;
  virtual ~ZrBinaryLogFile();
  // 1 when the size reaches 4 GB, -1 on failure.
  virtual int GetSize(uint32_t& size) = 0;
  // A new reader at the writer's end (null when out of memory); 0.
  virtual int Attach(ZrBinaryLogFileUser*& user) = 0;
  // Destroys the user and sets it null; 0.
  virtual int Detach(ZrBinaryLogFileUser*& user) = 0;
  virtual ZrBinaryLogFileUser* DefaultUser() = 0;
  // The writer's position minus the user's, and the user's position; -1
  // when the user is beyond the writer.
  virtual int GetDistance(ZrBinaryLogFileUser* user, uint32_t& distance) = 0;
  virtual int GetPosition(ZrBinaryLogFileUser* user, uint32_t& position) = 0;
  // Writes the header {kind, 16, writer's position, 0} and syncs.
  virtual int Flush() = 0;
  virtual void SetUseTimestamps() = 0;
  virtual void SetIsEventLog() = 0;
  // The file ends at `position`, the start of an entity at or before the
  // writer's position, which goes back there: what lay behind it is gone
  // and the next group is written there. BKS_LOG_STATE when not open for
  // writing, while an entity is being staged, or for a position outside
  // the data.
  virtual int CutTail(uint32_t position) = 0;
};

class ZrVioLogFile : public ZrBinaryLogFile {
 public:
  // Groups stay below maxSize - 256 (the switch-medium entity excepted);
  // `kind` is the file's kind word; field values are stored through
  // `typeMgr` (not owned; null: the process default manager, and without one
  // the file does not open).
  ZrVioLogFile(uint32_t maxSize, uint32_t kind, ZrTypeMgr* typeMgr);

  int Open(const char* path, ZrBinaryLogFileMode mode) override;
  int Close() override;
  int Dump(ZrBinaryLoggable* loggable) override;
  int DumpStarted(uint32_t entityType) override;
  int Write(uint32_t typeId, void* member) override;
  int WriteMemFile(uint32_t entityType, MemFile* body) override;
  int DumpFinished() override;
  int ReadEntityHeader(zr_log_entity_header_t* header, ZrBinaryLogFileUser* user) const override;
  int Restore(ZrBinaryLoggable* loggable, ZrBinaryLogFileUser* user) override;
  int RestoreStarted(ZrBinaryLogFileUser* user) const override;
  int Read(uint32_t typeId, void* member, ZrBinaryLogFileUser* user) const override;
  int RestoreFinished(ZrBinaryLogFileUser* user) const override;
  int ReadMemFile(uint32_t entityType, MemFile* body, ZrBinaryLogFileUser* user) const override;
  int Skip(ZrBinaryLogFileUser* user) override;
  int StartPos(ZrBinaryLogFileUser* user) override;
  int EndPos(ZrBinaryLogFileUser* user) override;
  int PreviousEntity(ZrBinaryLogFileUser* user) override;
  int GetMediumName(ZrString& name) override;
  ~ZrVioLogFile() override;
  int GetSize(uint32_t& size) override;
  int Attach(ZrBinaryLogFileUser*& user) override;
  int Detach(ZrBinaryLogFileUser*& user) override;
  ZrBinaryLogFileUser* DefaultUser() override { return defaultUser_; }
  int GetDistance(ZrBinaryLogFileUser* user, uint32_t& distance) override;
  int GetPosition(ZrBinaryLogFileUser* user, uint32_t& position) override;
  int Flush() override;
  void SetUseTimestamps() override;
  void SetIsEventLog() override;
  int CutTail(uint32_t position) override;

  // The 16-byte file header at offset 0.
  int WriteFileHeader(const zr_log_file_header_t& header);
  int ReadFileHeader(zr_log_file_header_t& header) const;

 private:
  ZrVioLogFile(const ZrVioLogFile&) = delete;
  ZrVioLogFile& operator=(const ZrVioLogFile&) = delete;

  using ValueRoutine = uint32_t (*)(void* destination, const void* source, unsigned char format,
                                    uint32_t count);

  void CloseHandle();
  int EndScan(zr_log_file_header_t& header, ZrBinaryLogFileUser* user);
  bool EndsAnEntity(uint32_t end, ZrBinaryLogFileUser* user);
  // 1 and its position in `found` when a whole entity that holds starts
  // behind `mark` below `size`, 0 when none does, or a read failure.
  int FindWholeEntityBehind(uint32_t mark, uint32_t size, ZrBinaryLogFileUser* user, uint32_t& found);
  // Writing: the staged entity grows by `bytes`; a value, a stream.
  int Grow(uint64_t bytes);
  int AppendValue(ValueRoutine store, uint32_t length, const void* member);
  int WriteStream(void* member);
  int WriteMainEntity();
  int WriteBodies();
  void AbandonStaging();
  int ReadStream(void* member, ZrBinaryLogFileUser* user, const unsigned char* image,
                 uint32_t available) const;
  int StepBack(ZrBinaryLogFileUser* user) const;
  // Transfers at a position, which advances; failures are reported.
  int ReadAt(uint32_t& position, void* buffer, uint32_t length) const;
  int WriteAt(uint32_t& position, const void* buffer, uint32_t length);
  // The size as low and high part; 0 or the failure.
  int SizeOf(uint32_t& low, int32_t& high) const;
  // The size below 4 GB; BKS_LOG_INCONSISTENT from 4 GB on.
  int FileSize(uint32_t& size) const;
  bool IsForeign(const ZrBinaryLogFileUser* user) const { return user == nullptr || user->file_ != this; }
  bool Staging() const { return defaultUser_ != nullptr && defaultUser_->header_.length != 0; }

  int handle_ = -1;
  ZrBinaryLogFileMode mode_ = ZR_LOG_READ;
  uint32_t validEnd_ = 0;
  // The end scan runs: an entity that the file's end cuts short is its to
  // judge, not damage inside the valid data.
  bool endScanning_ = false;
  // Groups were written since the handle was last synced.
  bool unsynced_ = false;
  ZrBinaryLogFileUser* defaultUser_ = nullptr;
  uint16_t flags_ = 0;
  ZrString mediumName_;  // the path given to Open
  ZrTypeMgr* typeMgr_;
  uint32_t kind_;
  uint32_t maxSize_;
  uint32_t refreshInterval_ = ZR_LOG_HEADER_REFRESH;
  uint32_t sinceHeader_ = ZR_LOG_HEADER_REFRESH;
  ValueRoutine storeDWord_ = nullptr;
  ValueRoutine loadDWord_ = nullptr;
  ValueRoutine storeStamp_;  // the entity header's stamp image (zrlogformat.h)
  ValueRoutine loadStamp_;
  uint32_t entityHeaderSize_ = ZR_LOG_ENTITY_HEADER_SIZE;
  uint16_t stampSize_ = ZR_LOG_STAMP_SIZE;
};

#endif
