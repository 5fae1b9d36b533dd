// The configuration file source: the search along ZRINIFILE, the name,
// ZRPATH and the source's directories; loading through the scanner; the
// modification time that tells when a reload is due; saving a tree.
#include "zrcfgfile.h"

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "bks.h"
#include "zrconsole.h"
#include "zrerrcodes.h"
#include "zrstream.h"

namespace {

// The buffer of the absolute path, the system's longest path: a longer
// path counts as not found.
const int kAbsolutePathBuffer = PATH_MAX;
// bksaccess mode: readable.
const int kReadable = 4;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

std::vector<std::string> Entries(const std::string& list) {
  std::vector<std::string> entries;
  size_t at = 0;
  for (;;) {
    size_t end = list.find(';', at);
    entries.push_back(list.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return entries;
}

// The candidate of a directory entry: the name itself for an empty entry;
// in a directory, the entry without one trailing separator, "/" and the
// name; otherwise the entry up to its last separator, "/" and the name.
std::string Candidate(const std::string& entry, const std::string& name) {
  if (entry.empty()) return name;
  std::string directory = entry;
  if (bksisdir(entry.c_str()) == 1) {
    if (IsSeparator(directory.back())) directory.pop_back();
  } else {
    size_t last = directory.find_last_of("\\/");
    directory = last == std::string::npos ? std::string() : directory.substr(0, last);
  }
  return directory + "/" + name;
}

// The absolute path of a readable candidate, empty when it does not count.
std::string Found(const std::string& candidate) {
  if (candidate.empty() || bksaccess(candidate.c_str(), kReadable) != 0) return std::string();
  char absolute[kAbsolutePathBuffer];
  if (bksabspath(candidate.c_str(), absolute, sizeof absolute) == nullptr) return std::string();
  return absolute;
}

}  // namespace

ZrConfigFileSource::ZrConfigFileSource(const ZrString& name, const ZrString& directory, int ignoreEnvironment)
    : ZrConfigSource(name, directory) {
  Search(ignoreEnvironment);
}

ZrConfigFileSource::~ZrConfigFileSource() {
  if (file_ != nullptr) std::fclose(file_);
}

void ZrConfigFileSource::Search(int ignoreEnvironment) {
  const char* fromEnvironment = ignoreEnvironment == 0 ? std::getenv("ZRINIFILE") : nullptr;
  const std::string name = fromEnvironment != nullptr ? fromEnvironment : fileName_.StrGet();

  std::vector<std::string> candidates{name};
  if (const char* searchPath = std::getenv("ZRPATH"))
    for (const std::string& entry : Entries(searchPath)) candidates.push_back(Candidate(entry, name));
  for (const std::string& entry : Entries(path_.StrGet())) candidates.push_back(Candidate(entry, name));

  std::string found;
  for (const std::string& candidate : candidates) {
    found = Found(candidate);
    if (!found.empty()) break;
  }
  state_ = found.empty() ? ZrConfigNotFound : ZrConfigLoaded;
  fileName_ = ZrString((found.empty() ? name : found).c_str());

  if (std::getenv("ZARNDEBUG") != nullptr && GetConsole() != nullptr) {
    std::string line = found.empty() ? "ZrConfig: unable to find " + name : "ZrConfig: reads " + found;
    *GetConsole() << line.c_str() << endl;
  }
}

bool ZrConfigFileSource::TakeTime(FILE* file) {
  int32_t time = 0;
  if (bksModificationTime(bksFileHandle(file), time) != 0) return false;
  fileTime_ = time;
  return true;
}

int ZrConfigFileSource::NeedUpdate() {
  FILE* file = std::fopen(fileName_.StrGet(), "r");
  if (file == nullptr) return 0;
  int32_t time = 0;
  int changed = bksModificationTime(bksFileHandle(file), time) == 0 && time > fileTime_ ? 1 : 0;
  std::fclose(file);
  return changed;
}

int ZrConfigFileSource::Load(ZrConfigTree* tree) {
  auto* memoryTree = dynamic_cast<ZrConfigMemoryTree*>(tree);
  // A file that held a token too long for the scanner was found all the
  // same: it is read again, so that an update takes it once mended.
  if ((state_ != ZrConfigLoaded && state_ != ZrConfigSyntaxError) || memoryTree == nullptr)
    return ERR_ZR_CONFIG_CANNOT_OPEN;
  file_ = std::fopen(fileName_.StrGet(), "r");
  if (file_ == nullptr) return ERR_ZR_CONFIG_CANNOT_OPEN;
  int result = TakeTime(file_) ? 0 : ERR_ZR_CONFIG_CANNOT_OPEN;
  // A token longer than the scanner's buffer ends the scan: what was read
  // before it stays, the source reports the syntax state.
  if (result == 0)
    state_ = zrcfgscan(file_, memoryTree) == ERR_ZR_CONFIG_SYNTAX ? ZrConfigSyntaxError : ZrConfigLoaded;
  // A read that failed (a directory opens but gives no text) is a file that
  // cannot be read, not an empty one.
  if (result == 0 && std::ferror(file_)) result = ERR_ZR_CONFIG_CANNOT_OPEN;
  std::fclose(file_);
  file_ = nullptr;
  return result;
}

int ZrConfigFileSource::Save(ZrConfigTree* tree) {
  if (tree == nullptr) return ERR_ZR_INVALID_PARAMETER;
  file_ = std::fopen(fileName_.StrGet(), "w");
  if (file_ == nullptr) return ERR_ZR_CONFIG_CANNOT_OPEN;
  {
    ZrOutStreamFILE stream(file_);
    tree->Dump(stream);
    stream.Flush();
  }
  std::fclose(file_);
  file_ = std::fopen(fileName_.StrGet(), "r");
  if (file_ == nullptr) return ERR_ZR_CONFIG_CANNOT_OPEN;
  int result = TakeTime(file_) ? 0 : ERR_ZR_CONFIG_CANNOT_OPEN;
  std::fclose(file_);
  file_ = nullptr;
  return result;
}
