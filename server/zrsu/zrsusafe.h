// The file names under which zrsu writes the server's configuration trees:
// only the last component of the name the server sends, and never one that
// could leave the current directory; and the decimal numbers the operator
// types, read into the 32-bit values they are sent as.
#ifndef ZRSUSAFE_H
#define ZRSUSAFE_H

#include <cstdint>
#include <set>
#include <string>

// The last path component of `source` ("\" and "/" separate); false for
// "", ".", "..", or a name with control characters.
bool ZrSuFileName(const std::string& source, std::string& out);
// The files one getServerConfig writes its trees to, named in tree order.
// The transient tree has "transie.cfg"; a file tree takes the last
// component of its source (ZrSuFileName). Sources of one name in different
// directories would share a file, so a name an earlier tree took gets the
// tree's id before its extension ("server.cfg" of tree 3: "server.3.cfg",
// "cfg" of tree 3: "cfg.3"); false when the source has no safe name or that
// name is taken too.
class ZrSuTreeFiles {
 public:
  bool Name(const std::string& source, int32_t id, std::string& out);

 private:
  std::set<std::string> taken_{"transie.cfg"};
};
// Creates or empties the file in the current directory, not through a
// symbolic link, mode 0600: the descriptor or -1.
int ZrSuCreateFile(const std::string& name);

// A decimal number as a 32-bit strtol reads it: a value beyond the range
// becomes its nearest end, never the low bits of a wider number.
int32_t ZrSuSigned(const std::string& text);
// A decimal number as a 32-bit strtoul reads it: a negative value wraps
// ("-1" is 0xFFFFFFFF), one beyond the range becomes 0xFFFFFFFF.
uint32_t ZrSuUnsigned(const std::string& text);

#endif
