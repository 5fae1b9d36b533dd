// Where a recovery file lives and how it gets there: creation in the
// recovery directory or, through a link file, in a subdirectory of another
// path; reconfiguration in place or to another location; copying and
// deleting the file with its link file and directories.
#include <algorithm>
#include <cstring>
#include <string>

#include "port/bksport.h"
#include "rcyinternal.h"
#include "vio.h"
#include "zrerrcodes.h"
#include "zrrcyfile.h"

using namespace rcy;

namespace {

// The absolute form of `path` into `out` (BKS_MAX_PATH bytes), without a
// trailing separator; false when it does not fit.
bool Absolute(const char* path, char* out) {
  if (bksabspath(path, out, BKS_MAX_PATH) == nullptr) return false;
  size_t length = std::strlen(out);
  while (length > 1 && IsSeparator(out[length - 1])) out[--length] = 0;
  return true;
}

bool SamePlace(const char* a, const char* b) {
  char first[BKS_MAX_PATH];
  char second[BKS_MAX_PATH];
  return Absolute(a, first) && Absolute(b, second) && std::strcmp(first, second) == 0;
}

// What a reconfiguration makes beside the file or link file it replaces:
// the new file (or new link file) under the name with ".new", which takes
// the old one's place in one rename, and, when it leaves a directory that a
// link file named, a link file with ".old" naming that directory until it
// is gone. Both are records of a reconfiguration under way: the next open
// removes them and what they name.
const char* const kFreshSuffix = ".new";
const char* const kLeavingSuffix = ".old";

// The name beside `place` with `suffix`; false when it does not fit.
bool Beside(const char* place, const char* suffix, char* out) {
  int written = std::snprintf(out, BKS_MAX_PATH, "%s%s", place, suffix);
  return written > 0 && written < BKS_MAX_PATH;
}

bool FreshBeside(const char* place, char* out) { return Beside(place, kFreshSuffix, out); }

// The directory the link file at `at` names; false when the file is not a
// whole link file.
bool ReadLinkTarget(const char* at, char* target) {
  int handle = vioOpen(at, BKS_READ);
  if (handle < 0) return false;
  unsigned char image[RCY_LINK_SIZE];
  uint32_t low = 0;
  int32_t high = 0;
  RcyLink link;
  bool read = vioXRead(handle, &low, &high, image, RCY_LINK_SIZE) == 0 && RcyMagicOf(image) == RCY_LINK_MAGIC &&
              RcyDecodeLink(image, link) == 0;
  vioClose(handle);
  if (read) std::snprintf(target, BKS_MAX_PATH, "%s", link.path);
  return read;
}

// What lies at a recovery file's place, as far as a replay is concerned.
enum class Found {
  kNothingToReplay,  // no file, zeros only where a header goes, or a recovery file with no record behind its header
  kLink,             // a link file
  kKept,             // a file that may hold entries, or that is no recovery or link file
};

// What the file at `path` is, read without changing it; a link file's
// directory into `target`.
Found Inspect(const char* path, char* target) {
  int handle = vioOpen(path, BKS_READ);
  if (handle == BKS_NOT_FOUND) return Found::kNothingToReplay;
  if (handle < 0) return Found::kKept;
  int32_t high = 0;
  const uint32_t low = vioXFilesize(handle, &high);
  unsigned char image[RCY_LINK_SIZE] = {};
  uint32_t have = 0;
  bool read = !(low == 0xFFFFFFFFu && high == -1);
  if (read) {
    have = high != 0 || low > RCY_LINK_SIZE ? RCY_LINK_SIZE : low;
    uint32_t from = 0;
    int32_t fromHigh = 0;
    read = have == 0 || vioXRead(handle, &from, &fromHigh, image, have) == 0;
  }
  vioClose(handle);
  if (!read) return Found::kKept;
  const uint32_t headed = RCY_HEADER_SIZE + RCY_WORD;
  if (std::all_of(image, image + std::min(have, headed), [](unsigned char b) { return b == 0; }))
    return Found::kNothingToReplay;
  RcyLink link;
  if (RcyMagicOf(image) == RCY_LINK_MAGIC && have == RCY_LINK_SIZE && RcyDecodeLink(image, link) == 0) {
    std::snprintf(target, BKS_MAX_PATH, "%s", link.path);
    return Found::kLink;
  }
  if (RcyMagicOf(image) != RCY_MAGIC || have < headed) return Found::kKept;
  // The body starts behind the header: an end marker there, or the zeros
  // of a body never written, leave a replay nothing, whatever the header;
  // so does the notice of a stamp raise, one stamp change and the end.
  const uint32_t first = RcyGetWord(image + RCY_HEADER_SIZE);
  if (first == RCY_TAG_STAMP) {
    const uint32_t behind = RCY_HEADER_SIZE + RCY_STAMP_RECORD_SIZE;
    return have >= behind + RCY_WORD && RcyGetWord(image + behind) == RCY_TAG_END ? Found::kNothingToReplay
                                                                                  : Found::kKept;
  }
  return first == RCY_TAG_END || first == 0 ? Found::kNothingToReplay : Found::kKept;
}

// Removes the file at `path` when there is one, the removal made durable;
// false when it stays.
bool RemoveDurably(const char* path) {
  if (bksaccess(path, 0) != 0) return true;
  return bksdelet(path) == 0 && bksport::SyncDirectoryOf(path) == 0;
}

// A path given for the file: empty and "." keep it in place.
bool KeepsInPlace(const char* path) { return path == nullptr || path[0] == 0 || std::strcmp(path, ".") == 0; }

// The name of the subdirectory for the recovery directory `directory`: the
// first character of each directory component, that of the last component
// unless it is "recovery", and the first character of its extension.
void SubdirectoryName(const char* directory, char* out) {
  std::string name;
  std::string component;
  std::string last;
  for (const char* at = directory;; ++at) {
    if (*at == 0 || IsSeparator(*at)) {
      if (!component.empty()) {
        if (!last.empty()) name += last[0];
        last = component;
      }
      component.clear();
      if (*at == 0) break;
    } else {
      component += *at;
    }
  }
  if (!last.empty() && last != "recovery") name += last[0];
  size_t dot = last.find_last_of('.');
  if (dot != std::string::npos && dot + 1 < last.size()) name += last[dot + 1];
  if (name.empty()) name = "r";
  std::snprintf(out, BKS_MAX_PATH, "%s", name.c_str());
}

}  // namespace

// ---- Locations

// A free subdirectory under `base` into `target`; -2250 when the path the
// link file would hold has 4,066 characters or more, or does not fit.
int ZrRecoveryFile::RedirectedTarget(const char* base, char* target) {
  char name[BKS_MAX_PATH];
  SubdirectoryName(directory_, name);
  char candidate[BKS_MAX_PATH];
  for (int n = 0; n < 10000; ++n) {
    char numbered[BKS_MAX_PATH + 16];
    if (n == 0) std::snprintf(numbered, sizeof numbered, "%s", name);
    else std::snprintf(numbered, sizeof numbered, "%s%d", name, n);
    if (std::strlen(base) + 1 + std::strlen(numbered) + 1 > RCY_LINK_MAX_LENGTH) return ERR_RCY_LINK_TOO_LONG;
    if (!JoinPath(candidate, base, numbered)) return ERR_RCY_LINK_TOO_LONG;
    if (bksaccess(candidate, 0) != 0) {
      std::snprintf(target, BKS_MAX_PATH, "%s", candidate);
      return 0;
    }
  }
  return ERR_RCY_CREATE;
}

// Creates `directory` when missing (for a single covered file its parent
// too), each new directory made durable in its parent.
int ZrRecoveryFile::MakeDirectories(const char* directory) {
  if (bksisdir(directory)) return 0;
  if (fileCount_ == 1) {
    char parent[BKS_MAX_PATH];
    ParentOf(directory, parent);
    if (!bksisdir(parent) && (bksmkdir(parent) != 0 || bksport::SyncDirectoryOf(parent) != 0)) return ERR_RCY_CREATE;
  }
  if (bksmkdir(directory) != 0 || bksport::SyncDirectoryOf(directory) != 0) return ERR_RCY_CREATE;
  return 0;
}

void ZrRecoveryFile::RemoveDirectories(const char* directory) {
  bksrmdir(directory);
  if (fileCount_ == 1) {
    char parent[BKS_MAX_PATH];
    ParentOf(directory, parent);
    bksrmdir(parent);
  }
}

int ZrRecoveryFile::WriteLinkFile(const char* at, const char* target) {
  unsigned char image[RCY_LINK_SIZE];
  int result = RcyEncodeLink(created_, modified_, target, image);
  if (result != 0) return result;
  int handle = vioOpen(at, BKS_READ | BKS_WRITE | BKS_CREATE_NEW | BKS_DENY_WRITE);
  if (handle < 0) return handle == BKS_FILE_EXISTS ? ERR_RCY_EXISTS : ERR_RCY_MISSING;
  uint32_t low = 0;
  int32_t high = 0;
  result = vioXWrite(handle, &low, &high, image, RCY_LINK_SIZE);
  if (result == 0) result = vioSyncBuf(handle);
  vioClose(handle);
  if (result != 0) {
    bksdelet(at);
    return ERR_RCY_SPACE;
  }
  return 0;
}

int ZrRecoveryFile::WriteRecord(const char* at, const char* target) {
  bksdelet(at);
  int result = WriteLinkFile(at, target);
  if (result == 0 && bksport::SyncDirectoryOf(at) != 0) {
    bksdelet(at);
    result = ERR_RCY_CREATE;
  }
  return result;
}

void ZrRecoveryFile::RemoveLeftovers() {
  for (const char* suffix : {kFreshSuffix, kLeavingSuffix}) {
    char record[BKS_MAX_PATH];
    if (!Beside(linkPath_, suffix, record) || bksaccess(record, 0) != 0) continue;
    // A link file names a directory the reconfiguration made or left: it
    // goes unless the live file is there (the switch was not made).
    char target[BKS_MAX_PATH];
    if (ReadLinkTarget(record, target) && !(redirected_ && SamePlace(target, linkTarget_))) {
      char file[BKS_MAX_PATH];
      if (JoinPath(file, target, FileName())) bksdelet(file);
      bksrmdir(target);
    }
    bksdelet(record);
  }
  // A smaller file made in place of a redirected one.
  char fresh[BKS_MAX_PATH];
  if (redirected_ && FreshBeside(path_, fresh)) bksdelet(fresh);
}

int ZrRecoveryFile::ReplaceFile(const char* fresh, const char* place, bool& synced) {
  synced = false;
  if (bksport::HeldByOthers(place) || bksport::Rename(fresh, place) != 0) return ERR_RCY_CREATE;
  synced = bksport::SyncDirectoryOf(place) == 0;
  return 0;
}

// Creates the file at path_ with the values held, sizes it to `initialKB`
// and writes its header with an empty body; -2256 after a header written
// with the smaller size the file got.
int ZrRecoveryFile::CreateFile(uint32_t initialKB) {
  writeThrough_ = WriteThroughFor(transactionThreshold_) ? 1 : 0;
  if (bksaccess(path_, 0) == 0) return ERR_RCY_EXISTS;
  int result = OpenFile(path_, true, false, writeThrough_);
  if (result != 0) return result == BKS_FILE_EXISTS ? ERR_RCY_EXISTS : ERR_RCY_CREATE;
  lastTransaction_ = 0;
  hasEntries_ = 0;
  uint32_t size = RoundToPages(initialKB > 0 ? initialKB : 1);
  int sized = SetSize(size);
  if (sized == 0) {
    actualKB_ = size;
  } else {
    uint64_t real = 0;
    PhysicalSize(real);
    actualKB_ = static_cast<uint32_t>(real / RCY_PAGE_SIZE * kPageKB);
    sized = ERR_RCY_SPACE;
  }
  result = EmptyBody();
  if (result == 0) result = Sync();
  return result != 0 ? result : sized;
}

// Opens the file at its new place with its first page in the buffer; -2255
// when it cannot be opened. A first page that cannot be read closes the
// file again: the next entry would write that page without its header.
int ZrRecoveryFile::OpenMoved() {
  if (OpenFile(path_, false, false, writeThrough_) != 0) return ERR_RCY_MISSING;
  int loaded = LoadPage(RCY_HEADER_SIZE);
  if (loaded != 0) CloseFile();
  return loaded;
}

// ---- Creation

int ZrRecoveryFile::Create(uint32_t initialKB, uint32_t maximumKB, const char* path, uint32_t transactionThreshold,
                           uint32_t memoryThresholdKB, uint16_t includeUser) {
  // 1. Not while a file is open.
  if (handle_ >= 0) return ERR_ZR_ILLEGAL_CALL;
  // 2. Another place: a subdirectory of it, named in a link file.
  bool redirect = false;
  char base[BKS_MAX_PATH] = "";
  char target[BKS_MAX_PATH] = "";
  if (!KeepsInPlace(path)) {
    if (!Absolute(path, base)) return ERR_RCY_LINK_TOO_LONG;
    redirect = !SamePlace(base, directory_);
  }
  int result = 0;
  if (redirect) {
    result = RedirectedTarget(base, target);
    if (result == 0) result = SetLocation(true, target);
    if (result == 0) result = MakeDirectories(directory_);
    if (result == 0 && bksaccess(linkPath_, 0) == 0) result = ERR_RCY_EXISTS;
    if (result == 0 && (bksmkdir(target) != 0 || bksport::SyncDirectoryOf(target) != 0)) result = ERR_RCY_CREATE;
    if (result == 0) {
      result = WriteLinkFile(linkPath_, target);
      if (result != 0) bksrmdir(target);
    }
    if (result != 0) {
      TraceLine(kKindError, "ZrRecoveryFile:Create ", "Can not write link file ", linkPath_);
      SetLocation(false, "");
      return result;
    }
  } else {
    // 3. The recovery directory.
    result = SetLocation(false, "");
    if (result == 0) result = MakeDirectories(directory_);
    if (result != 0) {
      TraceLine(kKindError, "ZrRecoveryFile:Create ", "Can not create recovery file");
      return result;
    }
  }
  initialKB_ = initialKB;
  maximumKB_ = maximumKB;
  transactionThreshold_ = transactionThreshold;
  memoryThresholdKB_ = memoryThresholdKB;
  includeUser_ = includeUser;
  // 3-5. The file, its size and its header.
  result = CreateFile(initialKB);
  if (result == ERR_RCY_EXISTS || result == ERR_RCY_CREATE) {
    TraceLine(kKindError, "ZrRecoveryFile:Create ", "Can not create recovery file");
  } else if (result == ERR_RCY_SPACE) {
    TraceLine(kKindError, "ZrRecoveryFile:Create ", "Can not change size of file ", path_, "to ",
              RoundToPages(initialKB), "KB.");
  } else if (result != 0) {
    TraceLine(kKindError, "ZrRecoveryFile:Create ", "Can not write recovery header.");
  }
  return result;
}

int ZrRecoveryFile::RemoveUnnamed() {
  if (handle_ >= 0) return ERR_ZR_ILLEGAL_CALL;
  int result = SetLocation(false, "");
  if (result != 0) return result;
  char target[BKS_MAX_PATH] = "";
  const Found found = Inspect(linkPath_, target);
  if (found == Found::kKept) return ERR_RCY_EXISTS;
  if (found == Found::kLink) {
    // The file the link names goes first: a link left by a crash in
    // between names no file, and goes the next time.
    char named[BKS_MAX_PATH];
    char further[BKS_MAX_PATH];
    if (!JoinPath(named, target, FileName()) || Inspect(named, further) != Found::kNothingToReplay)
      return ERR_RCY_EXISTS;
    if (!RemoveDurably(named)) return ERR_RCY_CREATE;
    bksrmdir(target);
  }
  return RemoveDurably(linkPath_) ? 0 : ERR_RCY_CREATE;
}

// ---- Configuration

int ZrRecoveryFile::Configure(uint32_t initialKB, uint32_t maximumKB, const char* path,
                              uint32_t transactionThreshold, uint32_t memoryThresholdKB, uint16_t includeUser) {
  if (handle_ < 0 || readOnly_ || !IsBodyEmpty()) return ERR_ZR_ILLEGAL_CALL;
  if (initialKB == 0 || (maximumKB != 0 && maximumKB < initialKB)) return ERR_ZR_INVALID_PARAMETER;
  bool redirect = false;
  char base[BKS_MAX_PATH] = "";
  if (!KeepsInPlace(path)) {
    if (!Absolute(path, base)) return ERR_ZR_INVALID_PARAMETER;
    redirect = !SamePlace(base, directory_);
  }
  char target[BKS_MAX_PATH] = "";
  if (redirect && RedirectedTarget(base, target) != 0) {
    TraceLine(kKindError, "ZrRecoveryFile:Configure ", "The redirected file name is to long.");
    return ERR_ZR_INVALID_PARAMETER;
  }
  char currentBase[BKS_MAX_PATH] = "";
  if (redirected_) ParentOf(linkTarget_, currentBase);
  bool move = redirect != (redirected_ != 0) || (redirect && std::strcmp(base, currentBase) != 0);

  // The old place and settings, for going back.
  char oldPath[BKS_MAX_PATH];
  char oldTarget[BKS_MAX_PATH];
  std::snprintf(oldPath, sizeof oldPath, "%s", path_);
  std::snprintf(oldTarget, sizeof oldTarget, "%s", linkTarget_);
  bool wasRedirected = redirected_ != 0;
  const uint32_t old[] = {initialKB_, maximumKB_, actualKB_, transactionThreshold_, memoryThresholdKB_};
  uint16_t oldInclude = includeUser_;
  auto restore = [&]() {
    initialKB_ = old[0];
    maximumKB_ = old[1];
    actualKB_ = old[2];
    transactionThreshold_ = old[3];
    memoryThresholdKB_ = old[4];
    includeUser_ = oldInclude;
    SetLocation(wasRedirected, oldTarget);
    writeThrough_ = WriteThroughFor(transactionThreshold_) ? 1 : 0;
    if (handle_ < 0 && OpenFile(path_, false, false, writeThrough_) != 0)
      TraceLine(kKindError, "ZrRecoveryFile:Configure ", "Fatal error: can not reopen ", path_, ".");
    // A first page that cannot be read back leaves the file closed: the next
    // entry would write that page without its header.
    if (handle_ >= 0 && LoadPage(RCY_HEADER_SIZE) != 0) CloseFile();
  };
  auto take = [&]() {
    initialKB_ = initialKB;
    maximumKB_ = maximumKB;
    transactionThreshold_ = transactionThreshold;
    memoryThresholdKB_ = memoryThresholdKB;
    includeUser_ = includeUser;
  };

  if (move) {
    // A new file at the new place, then the default location switched over
    // in one rename (to the new link file, or to the file itself), then the
    // old one goes. Until the rename the old file or link stands, and a
    // failure goes back to it. The records beside the default location are
    // written before what they name, so that a crash at any point leaves
    // nothing that the next open does not find.
    Close();
    take();
    char leaving[BKS_MAX_PATH] = "";
    char fresh[BKS_MAX_PATH] = "";
    if (!Beside(linkPath_, kLeavingSuffix, leaving) || !FreshBeside(linkPath_, fresh)) {
      restore();
      return ERR_ZR_INVALID_PARAMETER;
    }
    auto undo = [&]() {
      bksdelet(fresh);
      if (wasRedirected) bksdelet(leaving);
      restore();
    };
    int result = wasRedirected ? WriteRecord(leaving, oldTarget) : 0;
    bool synced = true;
    if (result != 0) {
      TraceLine(kKindError, "ZrRecoveryFile:Configure ", "Fatal error: can not write link file ", leaving, ".");
      undo();
      return result;
    }
    if (redirect) {
      // The new link file first, naming the directory made next.
      result = SetLocation(true, target);
      if (result == 0) result = WriteRecord(fresh, target);
      if (result != 0) {
        TraceLine(kKindError, "ZrRecoveryFile:Configure ", "Fatal error: can not write link file ", fresh, ".");
        undo();
        return result;
      }
      if (bksmkdir(target) != 0 || bksport::SyncDirectoryOf(target) != 0) result = ERR_RCY_CREATE;
      if (result == 0) result = CreateFile(initialKB);
      CloseFile();
      if (result < 0) {
        TraceLine(kKindError, "ZrRecoveryFile:Configure ", "Can not create file ", path_, ".");
        bksdelet(path_);
        bksrmdir(target);
        undo();
        return result;
      }
      if (ReplaceFile(fresh, linkPath_, synced) != 0) {
        TraceLine(kKindError, "ZrRecoveryFile:Configure ", "Fatal error: can not write link file ", linkPath_, ".");
        bksdelet(path_);
        bksrmdir(target);
        undo();
        return ERR_RCY_CREATE;
      }
    } else {
      // Back to the default location, where the link file stands: the new
      // file is made beside it and takes its name.
      SetLocation(false, "");
      char place[BKS_MAX_PATH];
      std::snprintf(place, sizeof place, "%s", path_);
      bksdelet(fresh);
      std::snprintf(path_, sizeof path_, "%s", fresh);
      result = CreateFile(initialKB);
      CloseFile();
      if (result < 0) {
        TraceLine(kKindError, "ZrRecoveryFile:Configure ", "Can not create file at default location.");
        undo();
        return result;
      }
      if (ReplaceFile(fresh, place, synced) != 0) {
        TraceLine(kKindError, "ZrRecoveryFile:Configure ", "Fatal error: can not go back to old file ", oldPath, ".");
        undo();
        return ERR_RCY_CREATE;
      }
      std::snprintf(path_, sizeof path_, "%s", place);
    }
    result = OpenMoved();
    if (result != 0) return result;
    // A switch whose new name may not have reached the disk keeps the old
    // file, which a power loss would bring back; the record of it stays for
    // the next open, which removes it once the switch holds.
    if (!synced) return ERR_RCY_CREATE;
    if (wasRedirected) {
      if (bksdelet(oldPath) != 0) TraceLine(kKindError, "ZrRecoveryFile:Configure ", "Can not delete old file ", oldPath, ".");
      if (bksrmdir(oldTarget) != 0)
        TraceLine(kKindError, "ZrRecoveryFile:Configure ", "Can not delete old directory ", oldTarget, ".");
      bksdelet(leaving);
    }
    return result;
  }

  // In place.
  bool recreated = false;
  bool reopened = false;
  bool grown = false;
  int sized = 0;
  if (maximumKB != 0 && maximumKB < actualKB_) {
    // The smaller file is made beside the old one and takes its place in one
    // rename: until then the old file stands, and a failure goes back to it.
    // Both have an empty body, so a power loss that undoes the rename leaves
    // a whole file either way.
    char place[BKS_MAX_PATH];
    char fresh[BKS_MAX_PATH];
    std::snprintf(place, sizeof place, "%s", path_);
    if (!FreshBeside(place, fresh)) return ERR_ZR_INVALID_PARAMETER;
    Close();
    take();
    bksdelet(fresh);
    std::snprintf(path_, sizeof path_, "%s", fresh);
    // A file that got less than its size holds its header all the same.
    sized = CreateFile(initialKB);
    CloseFile();
    if (sized < 0 && sized != ERR_RCY_SPACE) {
      TraceLine(kKindError, "ZrRecoveryFile:Configure ", "Fatal error when re-creating recovery file to truncate it.");
      bksdelet(fresh);
      restore();
      return sized;
    }
    bool synced = true;
    if (ReplaceFile(fresh, place, synced) != 0) {
      TraceLine(kKindError, "ZrRecoveryFile:Configure ", "Error when deleting recovery file to truncate it.");
      bksdelet(fresh);
      restore();
      return ERR_RCY_CREATE;
    }
    std::snprintf(path_, sizeof path_, "%s", place);
    int opened = OpenMoved();
    if (opened != 0) return opened;
    recreated = true;
  } else {
    bool writeThrough = WriteThroughFor(transactionThreshold);
    if (writeThrough != (writeThrough_ != 0)) {
      if (ReopenFile(writeThrough) != 0) {
        TraceLine(kKindError, "ZrRecoveryFile:Configure ", "Fatal error: can not reopen ", path_,
                  writeThrough ? " with" : " without", " write though flag.");
        restore();
        return ERR_RCY_MISSING;
      }
      reopened = true;
    }
    uint32_t size = RoundToPages(initialKB);
    if (size > actualKB_) {
      if (SetSize(size) == 0) {
        actualKB_ = size;
        grown = true;
      } else {
        TraceLine(kKindError, "ZrRecoveryFile:Configure ", "Can not change size of file ", path_, ".");
        sized = ERR_RCY_SPACE;
      }
    }
    if (!reopened && !grown && maximumKB == maximumKB_ && transactionThreshold == transactionThreshold_ &&
        memoryThresholdKB == memoryThresholdKB_ && includeUser == includeUser_)
      return sized != 0 ? sized : WARN_RCY_UNCHANGED;
    take();
  }
  int result = recreated ? 0 : EmptyBody();
  if (result == 0 && !recreated) result = Sync();
  if (result != 0) {
    TraceLine(kKindError, "ZrRecoveryFile:Configure ", "Can not write recovery header of file ", path_, ".");
    return result;
  }
  return sized;
}

int ZrRecoveryFile::GetConfiguration(uint32_t& initialKB, uint32_t& maximumKB, uint32_t& actualKB, char* path,
                                     char* redirection, uint32_t& transactionThreshold, uint32_t& memoryThresholdKB,
                                     uint16_t& includeUser) {
  if (handle_ < 0) return ERR_ZR_ILLEGAL_CALL;
  initialKB = initialKB_;
  maximumKB = maximumKB_;
  actualKB = actualKB_;
  transactionThreshold = transactionThreshold_;
  memoryThresholdKB = memoryThresholdKB_;
  includeUser = includeUser_;
  if (path != nullptr) std::snprintf(path, BKS_MAX_PATH, "%s", redirected_ ? linkTarget_ : directory_);
  if (redirection != nullptr) {
    if (redirected_) ParentOf(linkTarget_, redirection);
    else std::snprintf(redirection, BKS_MAX_PATH, ".");
  }
  return 0;
}

// ---- Copying and deleting

int ZrRecoveryFile::Copy(const char* directory) {
  if (directory == nullptr) return ERR_ZR_INVALID_PARAMETER;
  Close();
  char parent[BKS_MAX_PATH];
  ParentOf(directory, parent);
  bool madeParent = fileCount_ == 1 && !bksisdir(parent);
  bool madeDirectory = !bksisdir(directory);
  char copy[BKS_MAX_PATH];
  if (!JoinPath(copy, directory, FileName())) return ERR_ZR_INVALID_PARAMETER;
  int result = MakeDirectories(directory);
  if (result == 0 && bkscopy(path_, copy) != 0) result = ERR_RCY_CREATE;
  if (result != 0) {
    bksdelet(copy);
    if (madeDirectory) bksrmdir(directory);
    if (madeParent) bksrmdir(parent);
  }
  return result;
}

// Closes and deletes the recovery file: -2255 when it is missing, -2251
// when it cannot be deleted.
int ZrRecoveryFile::DeleteFile() {
  Close();
  int deleted = bksdelet(path_);
  return deleted == 0 ? 0 : deleted == BKS_NOT_FOUND ? ERR_RCY_MISSING : ERR_RCY_CREATE;
}

int ZrRecoveryFile::Delete(int removeDirectories) {
  int result = DeleteFile();
  if (redirected_) {
    bksdelet(linkPath_);
    bksrmdir(linkTarget_);
  }
  if (removeDirectories) RemoveDirectories(directory_);
  return result;
}

int ZrRecoveryFile::DeletePhysicalFile(int removeDirectory) {
  int result = DeleteFile();
  if (redirected_) bksrmdir(linkTarget_);
  if (removeDirectory) bksrmdir(directory_);
  return result;
}
