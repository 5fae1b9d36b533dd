// The database lock file: its name, the parser and writer of its text, the
// administration calls by path, and the root block's taking and releasing
// of it. Processes share the file through the file system: whoever reads,
// checks and rewrites it holds the exclusive coordination lock of the door
// for the whole of it (readers a shared one), and checks after locking that
// the path still names the file it opened (a releaser may have removed it).
#include "zrlockfile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "port/lockfileport.h"
#include "zrbase.h"
#include "zrdbsettings.h"
#include "zrrootblk.h"
#include "zrstoragecodes.h"

using zrdb::Text;

namespace {

// ---- The reader

// Walks the text line by line and token by token.
class LockFileText {
 public:
  LockFileText(const char* text, size_t length) : text_(text), end_(text + length), at_(text) {}

  // Comment lines where a line begins.
  void SkipComments() {
    while (at_ < end_ && *at_ == '#') SkipLine();
  }
  void SkipLine() {
    while (at_ < end_ && *at_ != '\n') ++at_;
    if (at_ < end_) ++at_;
  }
  // The text up to the next tab, newline, blank or comma, which is taken
  // too; after a line end the comment lines that follow are skipped.
  bool Token(std::string& token) {
    if (at_ >= end_) return false;
    const char* start = at_;
    while (at_ < end_ && !IsSeparator(*at_)) ++at_;
    token.assign(start, static_cast<size_t>(at_ - start));
    if (at_ < end_) {
      const bool lineEnd = *at_ == '\n';
      ++at_;
      if (lineEnd) SkipComments();
    }
    return true;
  }
  // A number with automatic base, scanned into a long and range-checked.
  bool Number(long low, long high, long& value) {
    std::string token;
    if (!Token(token) || token.empty()) return false;
    errno = 0;
    char* stop = nullptr;
    value = std::strtol(token.c_str(), &stop, 0);
    return errno == 0 && stop != nullptr && *stop == 0 && value >= low && value <= high;
  }
  // The lines not read yet (a last line without its newline counts).
  long LinesLeft() const {
    long lines = 0;
    for (const char* p = at_; p < end_; ++p)
      if (*p == '\n') ++lines;
    if (at_ < end_ && end_[-1] != '\n') ++lines;
    return lines;
  }
  // Before the lines are counted: the rest of the current line goes.
  void EndOfLine() {
    if (at_ > text_ && at_[-1] == '\n') return;
    SkipLine();
    SkipComments();
  }

 private:
  static bool IsSeparator(char c) { return c == '\t' || c == '\n' || c == ' ' || c == ','; }
  const char* text_;
  const char* end_;
  const char* at_;
};

bool PathExists(const ZrString& path) { return !path.IsEmpty() && lockfileport::Exists(path.StrGet()); }

// An open lock file held under the coordination lock; closed on leaving.
class HeldLockFile {
 public:
  ~HeldLockFile() { lockfileport::Close(fd_); }
  // Opens (created when `create`) and locks; reopens while a releaser
  // removed the file between the open and the lock. 0, -2704 when the file
  // is not there (and not to be created), -2702 on failure.
  int Take(const std::string& path, bool write, bool create, bool exclusive) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
      fd_ = lockfileport::Open(path.c_str(), write, create);
      if (fd_ < 0) return errno == ENOENT && !create ? ERR_ZR_NO_LOCK_FILE : ERR_ZR_LOCK_FILE_IO;
      if (lockfileport::Lock(fd_, exclusive) != 0) return ERR_ZR_LOCK_FILE_IO;
      if (lockfileport::StillNamed(fd_, path.c_str())) return 0;
      lockfileport::Close(fd_);
      fd_ = -1;
    }
    return ERR_ZR_LOCK_FILE_IO;
  }
  int Fd() const { return fd_; }
  // Parses the whole file (nothing for an empty new file).
  int Read(ZrLockFileInfo*& info, bool emptyIsNew) {
    std::string text;
    if (!lockfileport::ReadAll(fd_, text)) return ERR_ZR_LOCK_FILE_IO;
    if (text.empty() && emptyIsNew) {
      if (info == nullptr) info = new ZrLockFileInfo;
      return 0;
    }
    return ReadLockFile(text.data(), text.size(), info);
  }

 private:
  int fd_ = -1;
};

}  // namespace

// ---- Items

int ZrLF_Protocol::operator==(const ZrLF_Protocol& other) const {
  for (int i = 0; i < 5; ++i)
    if (!(text[i] == other.text[i])) return 0;
  return 1;
}

int ZrLockFileInfo::Count() const {
  int count = 0;
  for (ZrLF_Apps* app = FirstApp(); app != nullptr; app = NextApp(app)) ++count;
  return count;
}

ZrServerProtocols::~ZrServerProtocols() = default;

ZrServerProtocols*& ZrServerProtocols::Current() {
  static ZrServerProtocols* server = nullptr;
  return server;
}

// ---- Name, parser, writer

std::string LockFileName(const std::string& dataFile) {
  size_t separator = dataFile.find_last_of("/\\");
  size_t dot = dataFile.rfind('.');
  const bool hasExtension = dot != std::string::npos && dot != 0 &&
                            (separator == std::string::npos || dot > separator) && dot + 1 < dataFile.size();
  if (!hasExtension) return dataFile + "._lf";
  std::string name = dataFile;
  name[dot + 1] = '_';
  return name;
}

int ReadLockFile(const char* text, size_t length, ZrLockFileInfo*& info) {
  if (text == nullptr || length == 0) return ERR_ZR_LOCK_FILE_IO;
  LockFileText in(text, length);
  in.SkipComments();
  long value = 0;
  if (!in.Number(LONG_MIN, LONG_MAX, value)) return ERR_ZR_LOCK_FILE_MAGIC;
  if (static_cast<uint16_t>(static_cast<unsigned long>(value)) != ZR_LOCK_FILE_MAGIC) return ERR_ZR_LOCK_FILE_MAGIC;
  in.EndOfLine();
  long apps = 0;
  if (!in.Number(0, INT32_MAX, apps) || apps > in.LinesLeft()) return ERR_ZR_LOCK_FILE_IO;
  std::unique_ptr<ZrLockFileInfo> made;
  if (info == nullptr) made.reset(new ZrLockFileInfo);
  ZrLockFileInfo* into = info != nullptr ? info : made.get();
  for (long i = 0; i < apps; ++i) {
    std::string logical, physical;
    long mode = 0, protocols = 0;
    if (!in.Token(logical) || !in.Token(physical) || !in.Number(INT16_MIN, INT16_MAX, mode) ||
        !in.Number(0, INT32_MAX, protocols))
      return ERR_ZR_LOCK_FILE_IO;
    in.EndOfLine();
    if (protocols > in.LinesLeft()) return ERR_ZR_LOCK_FILE_IO;
    auto* app = new ZrLF_Apps;
    app->logicalName = logical.c_str();
    app->physicalName = physical.c_str();
    app->openMode = static_cast<int16_t>(mode);
    into->Append(app);
    for (long p = 0; p < protocols; ++p) {
      auto* protocol = new ZrLF_Protocol;
      app->protocols.Append(protocol);
      for (ZrString& field : protocol->text) {
        std::string token;
        if (!in.Token(token)) return ERR_ZR_LOCK_FILE_IO;
        field = token.c_str();
      }
    }
  }
  if (info == nullptr) info = made.release();
  return 0;
}

std::string FormatLockFile(const ZrLockFileInfo* info) {
  std::string text;
  char line[64];
  auto comment = [&](const char* what) { text += std::string("# ") + what + "\n"; };
  comment("database lock file");
  std::snprintf(line, sizeof line, "0x%x\n", static_cast<unsigned>(ZR_LOCK_FILE_MAGIC));
  text += line;
  comment("number of apps");
  std::snprintf(line, sizeof line, "%ld\n", static_cast<long>(info != nullptr ? info->Count() : 0));
  text += line;
  for (ZrLF_Apps* app = info != nullptr ? info->FirstApp() : nullptr; app != nullptr; app = ZrLockFileInfo::NextApp(app)) {
    comment("names and openmode");
    std::snprintf(line, sizeof line, ",%hd\n", app->openMode);
    text += Text(app->logicalName) + "," + Text(app->physicalName) + line;
    comment("number of protocols");
    long protocols = 0;
    for (ZrLinkedListItem* p = app->protocols.First(); p != nullptr; p = p->Next()) ++protocols;
    std::snprintf(line, sizeof line, "%ld\n", protocols);
    text += line;
    for (ZrLinkedListItem* p = app->protocols.First(); p != nullptr; p = p->Next()) {
      comment("protocol");
      const ZrLF_Protocol* protocol = static_cast<ZrLF_Protocol*>(p);
      for (int i = 0; i < 5; ++i) text += Text(protocol->text[i]) + (i < 4 ? "," : "\n");
    }
  }
  comment("end of database lock file");
  return text;
}

int ZrRootBlock::WriteLockFile(int fd, const ZrLockFileInfo* info) {
  return lockfileport::WriteFromStart(fd, FormatLockFile(info)) ? 0 : ERR_ZR_LOCK_FILE_IO;
}

// ---- By path

int RemoveLockFile(const ZrString& dataFile) {
  if (!PathExists(dataFile)) return ERR_ZR_NO_DATABASE_FILES;
  const std::string path = LockFileName(Text(dataFile));
  if (!lockfileport::Exists(path.c_str())) return 0;
  HeldLockFile held;
  int result = held.Take(path, true, false, true);
  if (result == ERR_ZR_NO_LOCK_FILE) return 0;
  if (result != 0) return ERR_ZR_LOCK_FILE_IO;
  return lockfileport::Remove(path.c_str()) == 0 ? 0 : ERR_ZR_LOCK_FILE_IO;
}

int LockFilePresent(const ZrString& dataFile) {
  return PathExists(dataFile) && lockfileport::Exists(LockFileName(Text(dataFile)).c_str()) ? 1 : 0;
}

int GetLockFileInfoByPath(const ZrString& dataFile, ZrLockFileInfo*& out) {
  out = nullptr;
  if (!PathExists(dataFile)) return ERR_ZR_NO_DATABASE_FILES;
  const std::string path = LockFileName(Text(dataFile));
  if (!lockfileport::Exists(path.c_str())) return ERR_ZR_NO_LOCK_FILE;
  HeldLockFile held;
  int result = held.Take(path, false, false, false);
  if (result != 0) return result;
  ZrLockFileInfo* info = nullptr;
  result = held.Read(info, false);
  if (result != 0) {
    delete info;
    return result;
  }
  out = info;
  return 0;
}

// ---- Taking and releasing

void ZrRootBlock::OwnLockEntry(ZrLF_Apps& entry) const {
  entry.logicalName = base_->GetLogicalName();
  entry.physicalName = physicalName_;
  entry.openMode = static_cast<int16_t>(base_->GetOpenMode());
  if (base_->GetCommMode() == ZrCommLocal) {
    auto* protocol = new ZrLF_Protocol;
    char host[256] = "";
    if (base_->GetHostName(host, static_cast<int>(sizeof host)) != 0) host[0] = 0;
    protocol->text[0] = "none";
    protocol->text[1] = host;
    entry.protocols.Append(protocol);
  } else if (base_->GetCommMode() == ZrCommServer) {
    ZrServerProtocols* server = ZrServerProtocols::Current();
    for (int i = 0; server != nullptr && i < server->GetNumProtocols(); ++i) {
      auto* protocol = new ZrLF_Protocol;
      server->GetProtocol(i, *protocol);
      entry.protocols.Append(protocol);
    }
  }
}

bool ZrRootBlock::IsOwnLockEntry(const ZrLF_Apps& entry) const {
  ZrLF_Apps own;
  OwnLockEntry(own);
  if (!(entry.logicalName == own.logicalName) || !(entry.physicalName == own.physicalName) ||
      entry.openMode != own.openMode)
    return false;
  if (base_->GetCommMode() == ZrCommLocal) {
    const ZrLF_Protocol* first = entry.FirstProtocol();
    return first != nullptr && first->text[0] == own.FirstProtocol()->text[0] &&
           first->text[1] == own.FirstProtocol()->text[1];
  }
  if (base_->GetCommMode() == ZrCommServer) {
    for (ZrLinkedListItem* p = entry.protocols.First(); p != nullptr; p = p->Next())
      for (ZrLinkedListItem* q = own.protocols.First(); q != nullptr; q = q->Next())
        if (*static_cast<ZrLF_Protocol*>(p) == *static_cast<ZrLF_Protocol*>(q)) return true;
  }
  return false;
}

namespace {

bool Conflicts(unsigned short mine, int16_t theirs) {
  const unsigned short other = static_cast<uint16_t>(theirs);
  if (mine == 1 && other != 1) return true;
  if ((mine & 0x10) && !(other & 0x10)) return true;
  return mine == 20 && other == 20;
}

// Read-only (bit 0x1) or both bits 0x04 and 0x10: the modes that share the
// file with others.
bool SharesLockFile(unsigned short mode) { return (mode & 0x01) || (mode & 0x14) == 0x14; }

}  // namespace

int ZrRootBlock::TakeLockFile() {
  if (base_ == nullptr) return 0;
  // 1.
  int32_t create = 0;
  zrdb::Settings(base_->GetLogicalName()).Get("createLockFile", create);
  if (create == 0) return 0;
  // 2, 3.
  if (!PathExists(physicalName_)) return ERR_ZR_NO_DATABASE_FILES;
  const std::string path = LockFileName(Text(physicalName_));
  const unsigned short mode = base_->GetOpenMode();
  if (lockfileport::Exists(path.c_str()) && (mode == 4 || (!(mode & 0x01) && (mode & 0x14) != 0x14)))
    return ERR_ZR_LOCK_FILE_EXISTS;
  // 4, 5: the check and the rewrite under one lock.
  HeldLockFile held;
  if (held.Take(path, true, true, true) != 0) return ERR_ZR_LOCK_FILE_IO;
  ZrLockFileInfo* read = nullptr;
  int result = held.Read(read, true);
  std::unique_ptr<ZrLockFileInfo> info(read);
  if (result != 0) return result;
  if (info->Count() != 0 && !SharesLockFile(mode)) return ERR_ZR_LOCK_FILE_EXISTS;
  for (ZrLF_Apps* app = info->FirstApp(); app != nullptr; app = ZrLockFileInfo::NextApp(app))
    if (Conflicts(mode, app->openMode)) return ERR_ZR_LOCK_FILE_EXISTS;
  // 6, 7.
  auto* own = new ZrLF_Apps;
  OwnLockEntry(*own);
  info->Append(own);
  result = WriteLockFile(held.Fd(), info.get());
  if (result == 0) lockTaken_ = 1;
  return result;
}

int ZrRootBlock::ReleaseLockFile() {
  if (base_ == nullptr) return 0;
  // 1.
  if (!PathExists(physicalName_)) return ERR_ZR_NO_DATABASE_FILES;
  const std::string path = LockFileName(Text(physicalName_));
  if (!lockfileport::Exists(path.c_str())) return 0;
  // 3. Other modes delete the file at once; 2 and 4 below.
  return DropOwnLockEntry(!SharesLockFile(base_->GetOpenMode()));
}

int ZrRootBlock::DropOwnLockEntry(bool wholeFile) {
  const std::string path = LockFileName(Text(physicalName_));
  HeldLockFile held;
  int result = held.Take(path, true, false, true);
  if (result == ERR_ZR_NO_LOCK_FILE) return 0;
  if (result != 0) return result;
  lockTaken_ = 0;
  if (wholeFile) return lockfileport::Remove(path.c_str()) == 0 ? 0 : ERR_ZR_LOCK_FILE_IO;
  ZrLockFileInfo* read = nullptr;
  result = held.Read(read, false);
  std::unique_ptr<ZrLockFileInfo> info(read);
  if (result != 0) return result;
  bool removed = false;
  for (ZrLF_Apps* app = info->FirstApp(); app != nullptr; app = ZrLockFileInfo::NextApp(app)) {
    if (IsOwnLockEntry(*app)) {
      info->DeleteItem(app);
      removed = true;
      break;
    }
  }
  // The last entry gone: the file goes, still under the lock, so that no
  // taker's entry is lost with it.
  if (info->Count() == 0) return lockfileport::Remove(path.c_str()) == 0 ? 0 : ERR_ZR_LOCK_FILE_IO;
  return removed ? WriteLockFile(held.Fd(), info.get()) : 0;
}
