// Database file locations: splitting paths, naming the database of a
// physical name, resolving the data file, the dictionary's directory, the
// physical open mode, the index file and the creation of a database's
// directories (rolled back on failure).
#include "zrbaseloc.h"

#include <string>
#include <vector>

#include "bks.h"
#include "zrbase.h"
#include "zrdbsettings.h"
#include "zrstoragecodes.h"

using zrdb::Text;

namespace {

// Both slash kinds count as separators on every platform, so a backslash inside a name also splits
// it.
bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool EndsWithSeparator(const std::string& path) { return !path.empty() && IsSeparator(path.back()); }

// The position of the last separator at or before `from`, or npos.
size_t LastSeparator(const std::string& path, size_t from) {
  // The index is tested before it is decremented, so position 0 is still examined and the unsigned
  // counter ends the loop without wrapping. The caller must pass a `from` below the path's size.
  for (size_t i = from + 1; i-- > 0;)
    if (IsSeparator(path[i])) return i;
  return std::string::npos;
}

// The part before the last separator ("" without one).
std::string DirectoryOf(const std::string& path) {
  // Without this guard, size() - 1 would wrap for an empty path.
  if (path.empty()) return path;
  size_t at = LastSeparator(path, path.size() - 1);
  return at == std::string::npos ? std::string() : path.substr(0, at);
}

bool Exists(const std::string& path) { return bksaccess(path.c_str(), 0) == 0; }

// Only a positive answer counts, so a zero or negative result reads as "not a directory".
bool IsDirectory(const std::string& path) { return bksisdir(path.c_str()) > 0; }

}  // namespace

ZrBaseLocation::ZrBaseLocation(ZrBase* base) {
  // A null base leaves kDictionary unset, so the location is handled as an ordinary database.
  if (base != nullptr && base->IsDictionary()) flags_ |= kDictionary;
}

int ZrBaseLocation::CutLastPathComponent(const ZrString& path, ZrString& head, ZrString& last, unsigned short flag) {
  const std::string text = Text(path);
  // Two characters are the minimum because `from` may be stepped back once below and must not pass
  // zero.
  if (text.size() < 2) return ERR_ZR_INVALID_PATH;
  size_t from = text.size() - 1;
  if (IsSeparator(text[from])) {
    // With flag 0 a trailing separator is all that is cut: "/db/base/" gives head "/db/base" and
    // `last` keeps its former value. With another flag the search starts before that separator,
    // giving head "/db" and last "base/".
    if (flag == 0) {
      head = text.substr(0, from).c_str();
      return 0;
    }
    --from;
  }
  size_t at = LastSeparator(text, from);
  if (at == std::string::npos) return ERR_ZR_INVALID_PATH;
  head = text.substr(0, at).c_str();
  last = text.substr(at + 1).c_str();
  return 0;
}

// Maps a data file's name to its directory, which is what names the database:
// "/db/base/objects.dat" becomes "/db/base". A name that matches no rule passes through unchanged,
// and the error returns also set `result` to the given name.
int ZrBaseLocation::ConstructPhysicalName(const ZrString&, const ZrString& physical, ZrString& result) const {
  const std::string text = Text(physical);
  size_t at = text.empty() ? std::string::npos : LastSeparator(text, text.size() - 1);
  const std::string directory = at == std::string::npos ? std::string() : text.substr(0, at);
  const std::string last = at == std::string::npos ? text : text.substr(at + 1);
  if (last.empty()) {
    result = directory.c_str();
    return 0;
  }
  // The length test keeps size() - 4 from wrapping. The last four characters are dropped
  // unchecked, so any four-character ending matches, not just ".dat".
  if (last.size() > 4) {
    // File names compare as the file system does: with case.
    const std::string stem = last.substr(0, last.size() - 4);
    if (stem == "objects") {
      if (flags_ & (kFile | kDictionary)) {
        result = physical;
        return ERR_ZR_INVALID_PATH;
      }
      result = directory.c_str();
      return 0;
    }
    if (stem == "_objects") {
      // This test precedes the kFile test, so a location that is not a dictionary gets
      // ERR_ZR_IS_DICTIONARY even when kFile is set.
      if (!(flags_ & kDictionary)) {
        result = physical;
        return ERR_ZR_IS_DICTIONARY;
      }
      if (flags_ & kFile) {
        result = physical;
        return ERR_ZR_INVALID_PATH;
      }
      result = directory.c_str();
      return 0;
    }
  }
  result = physical;
  return 0;
}

// Turns a database name into its data file's path. Unless the name is taken as given, kFile is
// rewritten from what is on disk, and the other methods of this object that read the flag depend
// on that. `result` is set only on success.
int ZrBaseLocation::Resolve(ZrString& result, const ZrString& name) {
  std::string path = Text(name);
  bool directory;
  // Here the caller's kFile decides and the disk is not consulted. A reorganisation looks at the
  // disk even when kAsGiven is set.
  if ((flags_ & kAsGiven) && !(flags_ & kReorganisation)) {
    directory = !(flags_ & kFile);
  } else {
    if (path.empty() || !Exists(path)) return ERR_ZR_NO_DATABASE_FILES;
    // A status query that fails tells nothing of the name's kind, and a
    // directory taken for a file would name a data file beside it: the
    // name is not found, as when the look above fails.
    const int kind = bksPathKind(path.c_str());
    if (kind < 0) return ERR_ZR_NO_DATABASE_FILES;
    directory = kind == 1;
    if (directory)
      flags_ &= static_cast<uint16_t>(~kFile);
    else
      flags_ |= kFile;
  }
  if (directory) {
    // "/db/base" and "/db/base/" both lead to "/db/base/objects.dat", or to "_objects.dat" for a
    // dictionary.
    if (!EndsWithSeparator(path)) path += '/';
    path += (flags_ & kDictionary) ? "_objects." : "objects.";
    path += (flags_ & kReorganisation) ? ZR_REORG_EXTENSION : "dat";
  } else if (flags_ & kReorganisation) {
    size_t dot = path.rfind('.');
    size_t separator = LastSeparator(path, path.size() - 1);
    // Only a dot after the last separator starts an extension: "/v1.2/base" keeps its dot, while
    // "/v1.2/base.dat" loses ".dat" before the reorganisation extension is added.
    if (dot != std::string::npos && (separator == std::string::npos || dot > separator)) path.erase(dot);
    path += "." ZR_REORG_EXTENSION;
  }
  // A length equal to BKS_MAX_PATH is refused too, since a buffer of that size also needs room for
  // the terminating zero.
  if (path.size() >= BKS_MAX_PATH) return ERR_ZR_INVALID_PATH;
  result = path.c_str();
  return 0;
}

// Replaces "." or "./" with the directory of the base's logical name. Any other name, or a null
// base, leaves `name` as it was.
void ZrBaseLocation::ConstructDictionaryName(ZrBase* base, ZrString& name) {
  const std::string text = Text(name);
  if (base == nullptr) return;
  if (!(text == "." || (text.size() == 2 && text[0] == '.' && IsSeparator(text[1])))) return;
  const std::string logical = Text(base->GetLogicalName());
  size_t at = logical.empty() ? std::string::npos : LastSeparator(logical, logical.size() - 1);
  const std::string last = at == std::string::npos ? logical : logical.substr(at + 1);
  name = (last == ZR_DATA_FILE ? DirectoryOf(logical) : logical).c_str();
}

ZrString ZrBaseLocation::DictionaryDirectory(ZrBase* base) {
  if (base == nullptr) return ZrString();
  std::string physical = Text(base->GetPhysicalName());
  size_t at = physical.empty() ? std::string::npos : LastSeparator(physical, physical.size() - 1);
  const std::string last = at == std::string::npos ? physical : physical.substr(at + 1);
  if (last.empty() || last == ZR_DATA_FILE) {
    // The database's directory.
    std::string directory = at == std::string::npos ? std::string() : physical.substr(0, at);
    // Repeated trailing separators are removed as well, so "/db/base//" yields "/db/base".
    if (last.empty()) {
      while (EndsWithSeparator(directory)) directory.pop_back();
    }
    return ZrString(directory.c_str());
  }
  return base->GetPhysicalName();
}

// Places a relative name under the dictionary's directory. The name comes back unchanged if it
// starts with a separator or if that directory is unknown or does not exist.
ZrString ZrBaseLocation::DictionaryPath(ZrBase* base, const ZrString& name) {
  const std::string text = Text(name);
  if (!text.empty() && IsSeparator(text[0])) return name;
  std::string directory = Text(DictionaryDirectory(base));
  if (directory.empty() || !IsDirectory(directory)) return name;
  if (!EndsWithSeparator(directory)) directory += '/';
  if (text == "." || (text.size() == 2 && text[0] == '.' && IsSeparator(text[1]))) {
    // The line that ensured a trailing separator makes this pop remove exactly that character.
    directory.pop_back();
    return ZrString(directory.c_str());
  }
  return ZrString((directory + text).c_str());
}

int ZrBaseLocation::ComputePhysicalOpenMode(unsigned short openMode, unsigned short& physicalMode,
                                            unsigned short force) {
  physicalMode = 387;
  if (((openMode & 0x01) && !(openMode & 0x02)) || force != 0)
    physicalMode = (openMode & 0x11) == 0x11 ? 16385 : 385;
  // Tested last, so it overrides both earlier choices and `force`: openMode 0x15 first gets 16385
  // and ends as 16387.
  if ((openMode & 0x14) == 0x14) physicalMode = 16387;
  return 0;
}

// Made of the base's kind, physical and logical names and the key
// "indexFilePath" alone: the administration's memo of a missing index file
// compares these parts instead of making the name again.
int ZrBaseLocation::ConstructIndexFileName(ZrBase* base, ZrString& result) const {
  if (flags_ & kFile) return -1;
  std::string file = (flags_ & kDictionary) ? ZR_DICT_INDEX_FILE : ZR_INDEX_FILE;
  const std::string physical = base != nullptr ? Text(base->GetPhysicalName()) : std::string();
  std::string directory = physical;
  std::string setting;
  zrdb::Settings settings(base != nullptr ? base->GetLogicalName() : ZrString());
  // A setting equal to the physical name changes nothing, because `directory` already holds that
  // name.
  if (settings.Get("indexFilePath", setting) == 0 && !setting.empty() && setting != physical) {
    char dir[BKS_MAX_PATH], stem[BKS_MAX_PATH], extension[BKS_MAX_PATH];
    if (bkssplitpath(setting.c_str(), nullptr, dir, stem, extension) != 0) return ERR_ZR_INVALID_PATH;
    // The setting's own extension is ignored: "/idx/main.abc" gives "/idx/main.idx". A setting
    // without a file name keeps the default one.
    if (stem[0] != 0) file = std::string(stem) + ".idx";
    std::string given = dir;
    while (EndsWithSeparator(given) && given.size() > 1) given.pop_back();
    // A relative directory is taken below the physical name: "sub/" with "/db/base" gives
    // "/db/base/sub".
    if (!given.empty()) directory = IsSeparator(given[0]) ? given : physical + "/" + given;
  }
  const std::string tail = "/" + file;
  // If the directory already ends in the index file's name, that part is cut so the name is not
  // appended twice. The size test guards the subtraction.
  if (directory.size() >= tail.size() &&
      (directory.compare(directory.size() - tail.size(), tail.size(), tail) == 0 ||
       directory.compare(directory.size() - tail.size(), tail.size(), "\\" + file) == 0))
    directory.erase(directory.size() - tail.size());
  const std::string path = directory + "/" + file;
  if (path.size() >= BKS_MAX_PATH) return ERR_ZR_INVALID_PATH;
  result = path.c_str();
  return 0;
}

int ZrBaseLocation::ResolveIndexLocation(const ZrString& name, ZrString* directory) {
  std::string target = (flags_ & kFile) ? DirectoryOf(Text(name)) : Text(name);
  while (EndsWithSeparator(target) && target.size() > 1) target.pop_back();
  if (target.size() >= BKS_MAX_PATH) return ERR_ZR_INVALID_PATH;
  // From the top down: each missing component is made.
  std::vector<std::string> created;
  bool failed = false;
  // The bound includes size() so that the last component, which no separator follows, is handled
  // too: "/db/base" is visited as "/db", then "/db/base". An empty target skips the loop and
  // succeeds.
  for (size_t i = 1; i <= target.size() && !failed; ++i) {
    if (i != target.size() && !IsSeparator(target[i])) continue;
    const std::string part = target.substr(0, i);
    if (part.empty() || (part.size() == 1 && IsSeparator(part[0]))) continue;
    if (Exists(part)) {
      // An existing component that is not a directory cannot hold the rest of the path, so the
      // walk stops.
      if (!IsDirectory(part)) failed = true;
      continue;
    }
    if (bksmkdir(part.c_str()) != 0)
      failed = true;
    else
      created.push_back(part);
  }
  if (failed) {
    // Deepest first, because a directory must be empty to be removed. Directories that existed
    // before the call are not in the list and stay.
    for (size_t i = created.size(); i-- > 0;) bksrmdir(created[i].c_str());
    return ERR_ZR_INVALID_PATH;
  }
  if (directory != nullptr) *directory = target.c_str();
  return 0;
}
