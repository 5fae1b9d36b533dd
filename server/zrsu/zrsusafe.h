// The file names under which zrsu writes the server's configuration trees:
// only the last component of the name the server sends, and never one that
// could leave the current directory.
#ifndef ZRSUSAFE_H
#define ZRSUSAFE_H

#include <string>

// The last path component of `source` ("\" and "/" separate); false for
// "", ".", "..", or a name with control characters.
bool ZrSuFileName(const std::string& source, std::string& out);
// Creates or empties the file in the current directory, not through a
// symbolic link, mode 0600: the descriptor or -1.
int ZrSuCreateFile(const std::string& name);

#endif
