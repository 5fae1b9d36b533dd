// ZrFileLog: which numbered files a log has, how reading and writing move
// from one file to the next, and how the storage codes of the log files
// are reported. The format of each file is the storage library's binary log
// file; the log only opens them by number. Traces go to the "dataDumper"
// family and are built only when a listener asks for them.
#include "zrfilelog.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <sys/stat.h>

#include "bks.h"
#include "zrconfiglookup.h"
#include "zrerrcodes.h"
#include "zrevent.h"
#include "zrevlogerrcodes.h"
#include "zrstorageevents.h"
#include "zrtypemgr.h"

namespace {

// The trace helpers ask for and send events under this family.
const uint32_t kDumperFamily = 0x10002;  // "dataDumper"
const uint32_t kTraceError = 1;
const uint32_t kTraceInformation = 4;
const uint32_t kTraceDebug = 8;
const char kEventLogName[] = "eventlog";
const char kDictionarySuffix[] = ".dic";

// The dispatcher when it wants events of the type, else null.
ZrEventMessageDispatcher* Wanting(uint32_t type) {
  // The trace functions call this first, so that no event text is built when nobody listens.
  ZrEventMessageDispatcher* dispatcher = ZrEventMessageDispatcher::GetDispatcher();
  return dispatcher != nullptr && dispatcher->TypeRequested(type, kDumperFamily) != 0 ? dispatcher : nullptr;
}

// A directory failure: "<before><directory><after>" with -2771.
void TraceDirectory(const char* before, const std::string& directory, const char* after) {
  ZrEventMessageDispatcher* dispatcher = Wanting(kTraceError);
  if (dispatcher == nullptr) return;
  ZrSimpleEvent event(ERR_ZR_DUMP_DIRECTORY, kTraceError, kDumperFamily);
  event << before << directory.c_str() << after << endl;
  dispatcher->Dispatch(&event);
}

void TraceOpening(const std::string& file, int result) {
  ZrEventMessageDispatcher* dispatcher = Wanting(kTraceInformation);
  if (dispatcher == nullptr) return;
  ZrSimpleEvent event(result, kTraceInformation, kDumperFamily);
  event << "ZrFileLog opening: " << file.c_str() << " --> " << result << endl;
  dispatcher->Dispatch(&event);
}

// The characters of a path, 8-bit, with "/" for every separator.
std::string PathText(const ZrString& text) {
  // The conversion works on this local string. A path such as C:\data\a becomes C:/data/a, so the
  // code below tests for one separator only.
  ZrString narrow(text);
  if (narrow.Width() == 2) narrow.MapToCodeSet(ZrString::GetDefault8CodeSet());
  std::string path = narrow.StrGet() != nullptr ? narrow.StrGet() : "";
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

bool EndsWithSeparator(const std::string& path) { return !path.empty() && path.back() == '/'; }

// A directory name is looked at without its final separator, so that a
// file of that name counts as existing.
bool Exists(const std::string& path) {
  // The size test keeps the root "/" from becoming an empty name.
  std::string name = path;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  return bksaccess(name.c_str(), 0) == 0;
}

// Directories longer than the platform's limit are refused, never cut.
bool TooLong(const std::string& directory) { return directory.size() >= static_cast<size_t>(PATH_MAX); }

// Makes one missing directory level; false (after the trace) on failure.
bool MakeDirectory(const std::string& directory) {
  const int made = bksmkdir(directory.c_str());
  // An existing directory counts as success, for instance when another process made it after the
  // caller's check; an existing file of that name does not.
  if (made == 0 || (made == BKS_FILE_EXISTS && bksisdir(directory.c_str()))) return true;
  TraceDirectory("can not create directory ", directory, "");
  return false;
}

// The failures of a file switch after which the previous file is taken up
// again.
bool IsFileFailure(int code) { return code == ERR_ZR_DUMP_FILE_ACCESS || code == ERR_ZR_DUMP_FILE_MISSING; }

// The number itself becomes the key and is not an address of characters. This works only with a
// table of kWordKey, as handlers_ is; a table that reads its keys as text would follow the
// pointer.
const char* HandlerKey(uint32_t entityType) {
  return reinterpret_cast<const char*>(static_cast<uintptr_t>(entityType));
}

// In these modes Scan moves with PreviousEntity instead of going forward.
bool Backward(ZrLogDestinationScanMode mode) { return mode == ZrScanBackward || mode == ZrScanFromEnd; }

}  // namespace

// ---- The file name entity

ZrFileNameLoggable::ZrFileNameLoggable() = default;

ZrFileNameLoggable::ZrFileNameLoggable(const ZrString& filePath, const ZrDateTime& creation)
    : path(filePath), created(creation) {}

ZrFileNameLoggable::~ZrFileNameLoggable() = default;

void ZrFileNameLoggable::GetDesc(ZrBinaryLoggableDesc**& desc) {
  static ZrBinaryLoggableDesc fields[] = {Field(ZR_LOG_FIELD_STRING, &path), Field(ZR_LOG_FIELD_DATETIME, &created)};
  static ZrBinaryLoggableDesc* list[] = {&fields[0], &fields[1], nullptr};
  desc = list;
}

// ---- Construction

ZrFileLog::ZrFileLog(uint32_t maxSize) : handlers_(ZrHashTable::kWordKey), maxSize_(maxSize) {}

ZrFileLog::~ZrFileLog() {
  // The reader is detached while its file object still exists. After Close file_ is null and
  // nothing is left to do here.
  if (file_ != nullptr) file_->Detach(reader_);
  delete file_;
}

// "maximumFileSize": the first of databases\<db>\fileLogs\<log>,
// databases\<db>, databases\fileLogs, fileLogs and the top level that has
// it.
int ZrFileLog::ConfigureFileLog(const ZrString& logName, const ZrString& databaseName) {
  // The default stays if there is no configuration or no section has the value. OpenCurrent hands
  // maxSize_ to each new file object, so a change takes effect with the next file that is opened.
  maxSize_ = kDefaultMaxSize;
  ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1));
  if (config == nullptr) return 0;
  const std::string log = PathText(logName);
  const std::string database = PathText(databaseName);
  // The arrays point into log and database, so both strings have to live until the loop is done.
  const char* forLog[] = {"databases", database.c_str(), "fileLogs", log.c_str(), nullptr};
  const char* forDatabase[] = {"databases", database.c_str(), nullptr};
  const char* forDatabases[] = {"databases", "fileLogs", nullptr};
  const char* forAll[] = {"fileLogs", nullptr};
  const char** sections[] = {forLog, forDatabase, forDatabases, forAll, nullptr};
  // Goes from the most special section to the most general one. The final null is itself a lookup,
  // at the top level, and not an end mark for this loop.
  for (const char** section : sections) {
    int32_t value = 0;
    if (config->Get("maximumFileSize", value, section) != 0) continue;
    // A negative value means the limit, not an error: -1 gives kMaxSizeLimit, as does any value
    // above it.
    maxSize_ = value < 0 || static_cast<uint32_t>(value) > kMaxSizeLimit ? kMaxSizeLimit
                                                                         : static_cast<uint32_t>(value);
    break;
  }
  return 0;
}

std::string ZrFileLog::FileName(uint32_t number) const {
  char name[32];
  // Seven digits are a minimum width: 12 gives f0000012.zrd, and 12345678 gives f12345678.zrd.
  // directory_ already ends with "/", so nothing is put between.
  std::snprintf(name, sizeof name, "f%07lu.zrd", static_cast<unsigned long>(number));
  return directory_ + name;
}

bool ZrFileLog::FileExists(uint32_t number) const { return Opened() && Exists(FileName(number)); }

bool ZrFileLog::HasFile(uint32_t number) const {
  if (!FileExists(number)) return false;
  if (mode_ != ZR_LOG_READ) return true;
  struct stat status;
  return stat(FileName(number).c_str(), &status) != 0 || status.st_size >= static_cast<off_t>(ZR_LOG_FILE_HEADER_SIZE);
}

uint32_t ZrFileLog::FindLastFile() const {
  uint32_t number = current_ + 1;
  while (number != kLastFile && HasFile(number)) ++number;
  return number - 1;
}

// ---- Opening and closing

int ZrFileLog::Open(const ZrString& logName, const ZrString& path, int dictionaryFlag, uint32_t fileNumber,
                    ZrBinaryLogFileMode mode) {
  if (file_ != nullptr) return ERR_ZR_ILLEGAL_CALL;
  const std::string name = PathText(logName);
  std::string base = PathText(path);
  std::string directory;
  if (bksisdir(base.c_str())) {
    // 1. The path is a directory: the log lies in it, made only in mode 2.
    if (!EndsWithSeparator(base)) base += '/';
    directory = base + name + (dictionaryFlag == 1 ? kDictionarySuffix : "") + "/";
    if (TooLong(directory)) return ERR_ZR_DUMP_DIRECTORY;
    if (!Exists(directory)) {
      if (mode != ZR_LOG_CREATE) {
        TraceDirectory("", directory, " does not exist");
        return ERR_ZR_DUMP_DIRECTORY;
      }
      if (!MakeDirectory(directory)) return ERR_ZR_DUMP_DIRECTORY;
    } else if (!bksisdir(directory.c_str())) {
      TraceDirectory("", directory, " is not a directory");
      return ERR_ZR_DUMP_DIRECTORY;
    }
  } else {
    // 2. <dir>/<logName>/<name.ext>/ beside the database's file, made in
    // every mode.
    char drive[BKS_MAX_PATH], dir[BKS_MAX_PATH], file[BKS_MAX_PATH], ext[BKS_MAX_PATH];
    if (bkssplitpath(base.c_str(), drive, dir, file, ext) != 0) return ERR_ZR_DUMP_DIRECTORY;
    const std::string logDirectory = std::string(dir) + name + "/";
    directory = logDirectory + file + ext + "/";
    if (TooLong(directory)) return ERR_ZR_DUMP_DIRECTORY;
    if (!Exists(directory)) {
      if (!Exists(logDirectory) && !MakeDirectory(logDirectory)) return ERR_ZR_DUMP_DIRECTORY;
      if (!MakeDirectory(directory)) return ERR_ZR_DUMP_DIRECTORY;
    } else if (!bksisdir(directory.c_str())) {
      TraceDirectory("", directory, " is not a directory");
      return ERR_ZR_DUMP_DIRECTORY;
    }
  }
  // 3. The log's state, then its file.
  directory_ = directory;
  if (typeMgr_ == nullptr) typeMgr_ = DefaultTypeMgr(nullptr);
  mode_ = mode;
  if (fileNumber == kLastFile) {
    last_ = FindLastFile();
    current_ = last_;
  } else {
    current_ = fileNumber;
  }
  if (name == kEventLogName) flags_ |= kEventLog;
  return OpenCurrent(mode);
}

int ZrFileLog::Open(const ZrString& directory, uint32_t fileNumber, ZrBinaryLogFileMode mode) {
  // This form needs a definite file number, as it does not search for the last file.
  if (fileNumber == kLastFile || file_ != nullptr) return ERR_ZR_ILLEGAL_CALL;
  std::string path = PathText(directory);
  if (!EndsWithSeparator(path)) path += '/';
  if (TooLong(path)) return ERR_ZR_DUMP_DIRECTORY;
  if (!Exists(path)) {
    // A log opened for reading is not created; in the other modes one missing level is made.
    if (mode == ZR_LOG_READ) return ERR_ZR_DUMP_DIRECTORY;
    if (!MakeDirectory(path)) return ERR_ZR_DUMP_DIRECTORY;
  }
  directory_ = path;
  if (typeMgr_ == nullptr) typeMgr_ = DefaultTypeMgr(nullptr);
  current_ = fileNumber;
  mode_ = mode;
  return OpenCurrent(mode);
}

// Callers make sure that file_ is null, since the pointer is overwritten here. It is set only when
// the file is open and has a reader, so after a failure the log has no current file.
int ZrFileLog::OpenCurrent(ZrBinaryLogFileMode mode) {
  // 1. The file object.
  ZrVioLogFile* file = new (std::nothrow) ZrVioLogFile(maxSize_, kKind, typeMgr_);
  if (file == nullptr) return MapErrCodes(BKS_NO_MEMORY);
  if ((flags_ & kEventLog) != 0) file->SetIsEventLog();
  // 2. The file of the current number.
  const std::string name = FileName(current_);
  int result = file->Open(name.c_str(), mode);
  TraceOpening(name, result);
  if (result == BKS_LOG_CREATED) {
    // 3. A new file starts with its own name.
    last_ = current_;
    ZrFileNameLoggable entity(ZrString(name.c_str()), ZrDateTime());
    // Written straight to the file object and not through ZrFileLog::Dump, so kWritten stays unset
    // and IsClean still answers 1. A successful write leaves result alone, and the caller can
    // still see BKS_LOG_CREATED.
    const int dumped = file->Dump(&entity);
    if (dumped < 0) result = dumped;
  } else if (result == BKS_LOG_TAIL_CUT && mode != ZR_LOG_READ && (flags_ & kEventLog) != 0) {
    // 4. Entities of an event log may have been lost at its damaged end.
    ZrAdministrationActionLoggable notice(ZrString("possible loss of eventlog entries"), ERR_ZR_EVENTLOG_READ);
    const int dumped = file->Dump(&notice);
    if (dumped < 0) result = dumped;
  }
  // 5. The reader.
  if (result >= 0) {
    file->Attach(reader_);
    // Attach reports its failure through the reader, which is then null.
    if (reader_ == nullptr) result = BKS_NO_MEMORY;
  }
  if (result < 0) {
    delete file;
    return MapErrCodes(result);
  }
  file_ = file;
  return MapErrCodes(result);
}

// Gives the storage code unmapped. file_ is null afterwards even if closing failed, so a second
// call does nothing and returns 0.
int ZrFileLog::CloseCurrent() {
  if (file_ == nullptr) return 0;
  file_->Detach(reader_);
  const int result = file_->Close();
  delete file_;
  file_ = nullptr;
  return result;
}

int ZrFileLog::Close() { return CloseCurrent(); }

// ---- Writing

int ZrFileLog::Dump(ZrBinaryLoggable* loggable) {
  // Set before the check for a file, so even an attempt that fails ends the clean state.
  flags_ |= kWritten;
  if (file_ == nullptr) return ERR_ZR_DUMP_FILE_ACCESS;
  return MapErrCodes(file_->Dump(loggable));
}

int ZrFileLog::Flush() { return file_ != nullptr ? MapErrCodes(file_->Flush()) : 0; }

int ZrFileLog::CutTail(uint32_t position) {
  return file_ != nullptr ? MapErrCodes(file_->CutTail(position)) : MapErrCodes(BKS_LOG_STATE);
}

int ZrFileLog::SetUseTimestamps() {
  // The flag outlives the file object: Truncate and SwitchMedium use it to switch time stamps on
  // again in the file they open.
  flags_ |= kTimestamps;
  if (file_ != nullptr) file_->SetUseTimestamps();
  return 0;
}

// ---- Reading across files

int ZrFileLog::ReadEntityHeader(zr_log_entity_header_t* header) {
  if (file_ == nullptr) return ERR_ZR_DUMP_FILE_ACCESS;
  int result = file_->ReadEntityHeader(header, reader_);
  while (result == BKS_LOG_NO_ENTITY || result == BKS_END_OF_FILE) {
    // The end of this file: on to the first entity of the next one.
    if (!HasFile(current_ + 1)) return ERR_ZR_DUMP_SEEK_END;
    const int closed = MapErrCodes(CloseCurrent());
    ++current_;
    const int opened = OpenCurrent(mode_);
    if (IsFileFailure(closed) || IsFileFailure(opened)) {
      // The previous file is taken up again, at its end.
      CloseCurrent();
      --current_;
      if (OpenCurrent(mode_) >= 0) file_->EndPos(reader_);
      return ERR_ZR_DUMP_SEEK_END;
    }
    if (opened < 0) return opened;
    file_->StartPos(reader_);
    result = file_->ReadEntityHeader(header, reader_);
  }
  return MapErrCodes(result);
}

int ZrFileLog::Restore(ZrBinaryLoggable* loggable) {
  if (file_ == nullptr) return ERR_ZR_DUMP_FILE_ACCESS;
  return MapErrCodes(file_->Restore(loggable, reader_));
}

int ZrFileLog::Skip() {
  if (file_ == nullptr) return ERR_ZR_DUMP_FILE_ACCESS;
  return MapErrCodes(file_->Skip(reader_));
}

// The caller sets current_ first. The result of closing is dropped; what counts is whether the new
// file opens.
int ZrFileLog::MoveToCurrent(ZrBinaryLogFileMode mode) {
  CloseCurrent();
  return OpenCurrent(mode);
}

int ZrFileLog::StartPos() {
  if (!Opened()) return ERR_ZR_DUMP_FILE_ACCESS;
  // An open file 0 is just rewound; otherwise the log changes to file 0 in its own mode.
  if (current_ != 0 || file_ == nullptr) {
    current_ = 0;
    const int opened = MoveToCurrent(mode_);
    if (opened < 0) return opened;
  }
  return MapErrCodes(file_->StartPos(reader_));
}

int ZrFileLog::EndPos() {
  if (!Opened()) return ERR_ZR_DUMP_FILE_ACCESS;
  // Searched anew on each call, since files may have been added or a backward read may have left
  // the log in an older one.
  last_ = FindLastFile();
  if (last_ != current_ || file_ == nullptr) {
    current_ = last_;
    const int opened = MoveToCurrent(mode_);
    if (opened < 0) return opened;
  }
  return MapErrCodes(file_->EndPos(reader_));
}

int ZrFileLog::PreviousEntity() {
  if (file_ == nullptr) return ERR_ZR_DUMP_FILE_ACCESS;
  for (;;) {
    const int result = file_->PreviousEntity(reader_);
    if (result != BKS_LOG_NO_ENTITY) return MapErrCodes(result);
    // Only a reader at the first entity of its file goes on in the previous
    // file. Anywhere else the entity in front of it could not be stepped
    // over (its trailer is damaged, or the file ends short of the end its
    // header gives): the walk back stops there, as a walk forward stops at
    // a damaged entity, instead of passing over the rest of the file.
    if (reader_->GetPosition() > ZR_LOG_FILE_HEADER_SIZE) return ERR_ZR_EVENTLOG_READ;
    if (current_ == 0) return ERR_ZR_DUMP_SEEK_END;
    // Before the first entity of this file: the last one of the previous.
    --current_;
    const int opened = MoveToCurrent(ZR_LOG_READ);
    if (opened < 0) return opened;
    file_->EndPos(reader_);
  }
}

// ---- The files

int ZrFileLog::Purge(uint32_t) { return 0; }

// Numbering starts again at 0, since every lookup of files starts there.
int ZrFileLog::Truncate() {
  if (!Opened()) return ERR_ZR_ILLEGAL_CALL;
  const int closed = CloseCurrent();
  if (closed < 0) return MapErrCodes(closed);
  const int deleted = DeleteFiles();
  // DeleteFiles also removes the directory, so it is made again before the new file is opened; one
  // that is still there is accepted.
  if (!MakeDirectory(directory_)) return ERR_ZR_DUMP_DIRECTORY;
  // A directory kept alive by other files is no failure. DeleteFiles reports its first error, so
  // this code means that the log files it tried were deleted.
  if (deleted < 0 && !(deleted == BKS_DIR_NOT_EMPTY && bksisdir(directory_.c_str())))
    return MapErrCodes(deleted);
  current_ = 0;
  last_ = 0;
  const int opened = OpenCurrent(mode_);
  if (opened >= 0 && (flags_ & kTimestamps) != 0) file_->SetUseTimestamps();
  return opened;
}

int ZrFileLog::Delete() {
  // The log has to have been opened, so that its directory is known, and then closed.
  if (file_ != nullptr || !Opened()) return ERR_ZR_ILLEGAL_CALL;
  return MapErrCodes(DeleteFiles());
}

int ZrFileLog::DeleteFiles() {
  int result = 0;
  // Goes on after a failed delete and keeps the first error. A gap ends the loop: of files 0, 1
  // and 3 the last one stays, and the directory then cannot be removed.
  for (uint32_t number = 0; number != kLastFile && FileExists(number); ++number) {
    const int deleted = bksdelet(FileName(number).c_str());
    if (deleted < 0 && result >= 0) result = deleted;
  }
  const int removed = bksrmdir(directory_.c_str());
  if (removed < 0 && result >= 0) result = removed;
  return result;
}

int ZrFileLog::SwitchMedium(ZrString& oldName, ZrString& newName, uint32_t& newNumber) {
  if (file_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  // The name has to be read before closing, which deletes the file object.
  file_->GetMediumName(oldName);
  const int closed = MapErrCodes(CloseCurrent());
  newNumber = 0;
  ++current_;
  int result = OpenCurrent(ZR_LOG_CREATE);
  if (result < 0) return result;
  // Stays 0 until the new file is open, so a caller sees 0 after a failure.
  newNumber = current_;
  if ((flags_ & kTimestamps) != 0) file_->SetUseTimestamps();
  file_->GetMediumName(newName);
  // A failure to close the old file is reported only now, when the new one is in use and both
  // names are set.
  return closed < 0 ? closed : result;
}

int ZrFileLog::GetSize(uint32_t& size) {
  if (file_ == nullptr) {
    size = 0;
    return ERR_ZR_DUMP_FILE_ACCESS;
  }
  return file_->GetSize(size);
}

// Answers 1 until Dump is called on this object. Entries from earlier runs do not count, nor do
// those OpenCurrent writes itself.
int ZrFileLog::IsClean() { return (flags_ & kWritten) == 0 ? 1 : 0; }

// ---- Scans

int ZrFileLog::RegisterScanHandler(uint32_t entityType, ZrLogDestinationScanHandler* handler) {
  // There is one handler for each type. A null handler is stored like any other, and HandlerAnswer
  // treats it as none.
  return handlers_.ChangeValue(HandlerKey(entityType), handler, 1, 1, nullptr);
}

int ZrFileLog::HandlerAnswer(const zr_log_entity_header_t& header) {
  auto* handler = static_cast<ZrLogDestinationScanHandler*>(handlers_.GetValueFast(HandlerKey(header.entityType)));
  // A type without its own handler goes to the one for every other type;
  // the file name entity that starts each file is the log's own.
  if (handler == nullptr && header.entityType != ZrFileNameLoggable::kEntityType)
    handler = static_cast<ZrLogDestinationScanHandler*>(handlers_.GetValueFast(HandlerKey(ZR_SCAN_ANY_OTHER_TYPE)));
  return handler != nullptr ? handler->HandleEntity(header, this) : ZR_SCAN_NOT_TAKEN;
}

int ZrFileLog::Scan(ZrLogDestinationScanMode mode) {
  // 1. The starting point.
  StartPulling();
  int result = 0;
  if (mode == ZrScanFromEnd) {
    result = EndPos();
    if (result >= 0) result = PreviousEntity();
  } else if (mode == ZrScanFromStart) {
    result = StartPos();
  }
  if (result >= 0) {
    result = 0;
    for (;;) {
      // 2. The next header; 3. its handler.
      zr_log_entity_header_t header;
      const int read = ReadEntityHeader(&header);
      if (read < 0) {
        result = read;
        break;
      }
      // Where the entity lies, before its handler reads it.
      const uint32_t file = current_;
      const uint32_t at = reader_ != nullptr ? reader_->GetPosition() : 0;
      const int answer = HandlerAnswer(header);
      if (answer < 0) {
        result = answer;
        break;
      }
      const bool taken = answer != ZR_SCAN_NOT_TAKEN;
      if (read == 0 && answer > 0 && taken) result = answer;
      // 4. On to the next entity.
      int moved = 0;
      if (Backward(mode)) {
        moved = PreviousEntity();
        if (moved >= 0 && taken) moved = PreviousEntity();
        // A walk back that does not get in front of the entity just handled
        // (entities that overlap, a trailer leading back into the entity)
        // would take it again for ever: it stops there, as at an entity it
        // cannot step over.
        if (moved >= 0 && current_ == file && reader_ != nullptr && reader_->GetPosition() >= at)
          moved = ERR_ZR_EVENTLOG_READ;
      } else if (!taken) {
        moved = Skip();
      }
      if (moved < 0) {
        result = moved;
        break;
      }
    }
  }
  // 5. The end of the log is the normal end.
  StopPulling();
  return result == ERR_ZR_DUMP_SEEK_END ? 0 : result;
}

void ZrFileLog::ReportPosition(uint32_t& distance, uint32_t& position) {
  // Both values are defined even when no file is open.
  distance = 0;
  position = 0;
  if (file_ == nullptr) return;
  file_->GetDistance(reader_, distance);
  file_->GetPosition(reader_, position);
}

// Reads forward to the next entity whose handler answers 0. Other positive answers count as taken
// but not wanted, and reading goes on behind them.
int ZrFileLog::PullNextHandledEntry(uint32_t& distance, uint32_t& position) {
  for (;;) {
    zr_log_entity_header_t header;
    const int read = ReadEntityHeader(&header);
    if (read == ERR_ZR_DUMP_SEEK_END) {
      ReportPosition(distance, position);
      return 0;
    }
    if (read < 0) return read;
    const int answer = HandlerAnswer(header);
    if (answer == 0) {
      ReportPosition(distance, position);
      return read;
    }
    if (answer < 0) return answer;
    if (answer == ZR_SCAN_NOT_TAKEN) {
      // Nobody has read this entity, so it has to be skipped here, or the loop would get the same
      // header for ever.
      const int skipped = Skip();
      if (skipped < 0) return skipped;
    }
  }
}

int ZrFileLog::StartPulling() {
  // A second start without a stop is refused, and so is a stop without a start.
  if ((flags_ & kPulling) != 0) return ERR_ZR_ILLEGAL_CALL;
  flags_ |= kPulling;
  return 0;
}

int ZrFileLog::StopPulling() {
  if ((flags_ & kPulling) == 0) return ERR_ZR_ILLEGAL_CALL;
  flags_ &= ~kPulling;
  return 0;
}

// ---- Codes

int ZrFileLog::MapErrCodes(int code) {
  // Success and codes from -400 downwards pass unchanged. A code that is already mapped, such as
  // -2771, can therefore go through again without harm, as happens when OpenCurrent has mapped it
  // before.
  if (code >= 0 || code <= -400) return code;
  int mapped;
  // The order counts: single codes and the range are tried first, and the rest becomes
  // ERR_ZR_DUMP_FAILED. For example, -383 falls into the range and gives ERR_ZR_EVENTLOG_READ,
  // unless it is BKS_LOG_NO_ENTITY, which is tested before.
  if (code == BKS_LOG_NO_ENTITY) mapped = ERR_ZR_DUMP_SEEK_END;
  else if (code >= -385 && code <= -381) mapped = ERR_ZR_EVENTLOG_READ;
  else if (code == BKS_LIMIT_TOO_SMALL) mapped = ERR_ZR_DUMP_SIZE_LIMIT;
  else if (code == BKS_ACCESS_DENIED) mapped = ERR_ZR_DUMP_FILE_ACCESS;
  else if (code == BKS_NOT_FOUND) mapped = ERR_ZR_DUMP_FILE_MISSING;
  else mapped = ERR_ZR_DUMP_FAILED;
  // The event keeps the storage code, which the caller no longer sees after mapping.
  if (ZrEventMessageDispatcher* dispatcher = Wanting(kTraceDebug)) {
    ZrSimpleEvent event(mapped, kTraceDebug, kDumperFamily);
    event << "ZrFileLog::MapErrCodes mapped " << code << " to " << mapped << endl;
    dispatcher->Dispatch(&event);
  }
  return mapped;
}
