// The file names under which zrsu writes the server's configuration trees:
// only the last component of the name the server sends, and never one that
// could leave the current directory; and the decimal numbers the operator
// types, read into the 32-bit values they are sent as.
#ifndef ZRSUSAFE_H
#define ZRSUSAFE_H

#include <cstdint>
#include <string>

// The last path component of `source` ("\" and "/" separate); false for
// "", ".", "..", or a name with control characters.
bool ZrSuFileName(const std::string& source, std::string& out);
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
