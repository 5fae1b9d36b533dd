// Numbered file logs: a log of binary entities kept as the files
// f0000000.zrd, f0000001.zrd ... (no gaps) of one directory, as every
// database's event log and the agents' backup and replication logs are
// kept; and the process table that hands them out, so that every user of a
// log shares one open object. The process root owns the table.
#ifndef ZRFILELOG_H
#define ZRFILELOG_H

#include <cstdint>
#include <string>

#include "zrdate.h"
#include "zrhash.h"
#include "zrlogdest.h"
#include "zrloggable.h"

class ZrTypeMgr;

// The first entity of every file a log makes: the file's full path and
// the local time it was made. Nothing is replayed from it.
class ZrFileNameLoggable : public ZrBinaryLoggable {
 public:
  static const uint32_t kEntityType = 3;

  ZrFileNameLoggable();
  ZrFileNameLoggable(const ZrString& path, const ZrDateTime& created);
  ~ZrFileNameLoggable() override;

  uint32_t EntityType() const override { return kEntityType; }
  // Path (string, 11), creation time (date-time, 19).
  void GetDesc(ZrBinaryLoggableDesc**& desc) override;
  ZrShellOperation* CreateOperation() override { return nullptr; }

  ZrString path;
  ZrDateTime created;
};

class ZrFileLog : public ZrLogDestination {
 public:
  static const uint32_t kKind = 1234;                  // kind word of every file
  static const uint32_t kDefaultMaxSize = 0x16000000;  // "maximumFileSize" when not configured
  static const uint32_t kMaxSizeLimit = 0x7FFF0000;    // larger (or negative) settings are cut to this
  static const uint32_t kLastFile = 0xFFFFFFFF;        // file number: the last existing file

  explicit ZrFileLog(uint32_t maxSize);
  // Frees the current file, which closes itself.
  ~ZrFileLog() override;

  // The maximum file size from "maximumFileSize" (Algorithms of the
  // configuration lookup in the source); 0.
  int ConfigureFileLog(const ZrString& logName, const ZrString& databaseName);

  // The log directory is <path>/<logName>[.dic]/ when `path` is a
  // directory (made only in mode 2), else <dir of path>/<logName>/<file
  // name of path>/ (made in every mode). "eventlog" makes an event log.
  int Open(const ZrString& logName, const ZrString& path, int dictionaryFlag, uint32_t fileNumber,
           ZrBinaryLogFileMode mode) override;
  // File `fileNumber` of the log in `directory`; -2998 for kLastFile. A
  // missing directory gives -2771 in mode 0 and is made in modes 1 and 2.
  virtual int Open(const ZrString& directory, uint32_t fileNumber, ZrBinaryLogFileMode mode);
  // The close result, not mapped; 0 when no file is open.
  int Close() override;
  int Dump(ZrBinaryLoggable* loggable) override;
  int ReadEntityHeader(zr_log_entity_header_t* header) override;
  int Restore(ZrBinaryLoggable* loggable) override;
  int Skip() override;
  int StartPos() override;
  int EndPos() override;
  int PreviousEntity() override;
  // Nothing; 0.
  int Purge(uint32_t count) override;
  // Deletes every file and starts again with an empty f0000000.zrd.
  int Truncate() override;
  // Every file and the directory; -2998 while a file is open.
  int Delete() override;
  ZrBinaryLogFileMode GetOpenMode() override { return mode_; }
  // Continues in a new file with the next number (-2998 without an open
  // file); the medium names of both files and the new number.
  int SwitchMedium(ZrString& oldName, ZrString& newName, uint32_t& newNumber) override;
  int RegisterScanHandler(uint32_t entityType, ZrLogDestinationScanHandler* handler) override;
  int CutTail(uint32_t position) override;
  int Scan(ZrLogDestinationScanMode mode) override;
  int IsClean() override;
  // The current file's size, not mapped; -2773 and 0 without an open file.
  int GetSize(uint32_t& size) override;
  int PullNextHandledEntry(uint32_t& distance, uint32_t& position) override;
  // -2998 when already pulling / not pulling.
  int StartPulling() override;
  int StopPulling() override;
  int Flush() override;
  int SetUseTimestamps() override;

  // Storage codes of the log files to the event log's codes; 0, positive
  // codes and codes of -400 and below pass unchanged.
  static int MapErrCodes(int code);

  void SetTypeMgr(ZrTypeMgr* manager) { typeMgr_ = manager; }
  const std::string& GetDirectory() const { return directory_; }
  uint32_t GetMaxSize() const { return maxSize_; }
  uint32_t GetCurrentFileNumber() const { return current_; }
  uint32_t GetLastFileNumber() const { return last_; }
  // The path of file `number` of this log.
  std::string FileName(uint32_t number) const;

 private:
  // Flags.
  static const uint32_t kWritten = 0x1;     // an entity was dumped through this object
  static const uint32_t kPulling = 0x2;
  static const uint32_t kTimestamps = 0x4;  // files write a time stamp with every entity
  static const uint32_t kEventLog = 0x8;

  bool FileExists(uint32_t number) const;
  // A file of the log for the walks: one that exists and, for a reader, is
  // not shorter than a file header. A process killed while it made the
  // next file leaves it so (its header never written): it holds nothing,
  // the log ends before it for a reader, and the writing modes make it
  // again.
  bool HasFile(uint32_t number) const;
  bool Opened() const { return !directory_.empty(); }
  // The highest number from current + 1 up that HasFile before a gap.
  uint32_t FindLastFile() const;
  // Makes, opens and attaches the file of the current number; mapped.
  int OpenCurrent(ZrBinaryLogFileMode mode);
  // Detaches, closes and frees the current file; the close result.
  int CloseCurrent();
  // Reopens the current number for reading from its start; mapped.
  int MoveToCurrent(ZrBinaryLogFileMode mode);
  // The files and the directory; storage codes.
  int DeleteFiles();
  int HandlerAnswer(const zr_log_entity_header_t& header);
  void ReportPosition(uint32_t& distance, uint32_t& position);

  ZrVioLogFile* file_ = nullptr;           // the file of the current number, owned
  ZrBinaryLogFileUser* reader_ = nullptr;  // attached to file_
  ZrTypeMgr* typeMgr_ = nullptr;           // null: the process default
  ZrHashTable handlers_;                   // entity type -> handler (not owned)
  std::string directory_;                  // ends with "/"; empty before the first Open
  uint32_t maxSize_;
  uint32_t current_ = 0;
  uint32_t last_ = kLastFile;              // the highest number known to exist
  uint32_t flags_ = 0;
  ZrBinaryLogFileMode mode_ = ZR_LOG_READ;
};

// The shared logs of the process. Every operation holds named lock 0 of
// the root thread manager.
class ZrFileLogMgr {
 public:
  ZrFileLogMgr();
  // Deletes every destination without closing it first.
  virtual ~ZrFileLogMgr();

  // The log `logName` of the database at `path`, shared with every request
  // of the same name, path, dictionary flag and mode (then 0). A new log
  // takes its maximum size from the configuration of `databaseName` and is
  // wrapped for threads when `synchronized` is set; its open result (0, 380
  // or 381) is returned. On failure `destination` is null.
  int GetFileLog(const ZrString& logName, const ZrString& databaseName, const ZrString& path,
                 int dictionaryFlag, uint32_t fileNumber, ZrBinaryLogFileMode mode,
                 ZrLogDestination*& destination, int synchronized);
  // The log in `directory`, shared by directory, key and mode; `maxSize` 0
  // means 0x16000000.
  int GetFileLog(const ZrString& directory, const ZrString& key, uint32_t fileNumber, ZrBinaryLogFileMode mode,
                 ZrLogDestination*& destination, int synchronized, uint32_t maxSize);
  // Closes and deletes the log at its last release (the close result);
  // -2998 for a destination not handed out here.
  int UngetFileLog(ZrLogDestination* destination);
  // 1 when the log is shared here or file 0 opens with 0; else the open
  // result.
  int IsLogAvailable(const ZrString& directory, const ZrString& key, ZrBinaryLogFileMode mode);
  // Deletes the files and the directory of a log; -2773 while it is shared
  // here in any mode (its files would go but the one it has open).
  int DeleteFileLog(const ZrString& directory, const ZrString& key, int kind);

  // The kind of the logs opened by directory.
  static const int kDirectoryKind = 2;

 private:
  ZrFileLogMgr(const ZrFileLogMgr&) = delete;
  ZrFileLogMgr& operator=(const ZrFileLogMgr&) = delete;

  struct Entry {
    ZrLogDestination* destination;  // owned
    ZrString firstKey;              // log name, or directory
    ZrString secondKey;             // database path, or the caller's key
    int kind;                       // dictionary flag, or 2 for a directory
    ZrBinaryLogFileMode mode;
    Entry* next;
    uint32_t count;                 // outstanding GetFileLog results
  };

  Entry* Find(const ZrString& firstKey, const ZrString& secondKey, int kind, ZrBinaryLogFileMode mode) const;
  int Share(ZrFileLog* log, int opened, const ZrString& firstKey, const ZrString& secondKey, int kind,
            ZrBinaryLogFileMode mode, ZrLogDestination*& destination, int synchronized);

  Entry* first_ = nullptr;
};

#endif
