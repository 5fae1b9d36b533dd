// Safe file names and the file creation of zrsu.
#include "zrsusafe.h"

#include <fcntl.h>
#include <unistd.h>

bool ZrSuFileName(const std::string& source, std::string& out) {
  const size_t separator = source.find_last_of("/\\");
  // "conf\sub/a.ini" gives "a.ini"; "conf/" gives an empty name, refused below.
  const std::string name = separator == std::string::npos ? source : source.substr(separator + 1);
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    // Where char is signed, bytes from 0x80 up would compare as negative and be refused without
    // the cast.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  out = name;
  return true;
}

int ZrSuCreateFile(const std::string& name) {
  // O_NOFOLLOW covers only the last component, so the name must carry no directories.
  return ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
}
