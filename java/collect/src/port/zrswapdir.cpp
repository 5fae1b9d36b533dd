// The private directory of the collector's swap space.
#include "port/zrswapdir.h"

#include <ftw.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace zrport {

bool MakeSwapDirectory(std::string& directory, std::string& parent, std::string& variable, int& error) {
  variable.clear();
  parent.clear();
  for (const char* name : {"TMP", "TEMP"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') {
      parent = value;
      variable = name;
      break;
    }
  }
  if (parent.empty()) {
    const char* value = std::getenv("TMPDIR");
    parent = value != nullptr && value[0] != '\0' ? value : "/tmp";
  }
  std::string pattern = parent + "/zrgc-XXXXXX";
  // mkdtemp writes the chosen name over the six X in place, so it needs a writable buffer with its
  // own terminator.
  std::vector<char> text(pattern.begin(), pattern.end());
  text.push_back('\0');
  if (mkdtemp(text.data()) == nullptr) {
    error = errno;
    return false;
  }
  directory = text.data();
  return true;
}

namespace {
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  // The result of remove is ignored and 0 returned, so that one entry that cannot be removed does
  // not stop the walk.
  std::remove(path);
  return 0;
}
}  // namespace

void RemoveSwapDirectory(const std::string& directory) {
  if (directory.empty()) return;
  // FTW_DEPTH visits a directory after its contents, so that it can be empty when its turn comes.
  nftw(directory.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace zrport
