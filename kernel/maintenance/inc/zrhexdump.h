// The hex dump of the maintenance logs: 16 bytes a line, each as two
// lower-case hex digits and a blank, two blanks, then the bytes 0x20 to
// 0x7F as themselves and every other byte as "."; a last partial line is
// padded to the full 16 columns. The check, the reorganisation, the
// database utilities and the backup module write records with it.
#ifndef ZRHEXDUMP_H
#define ZRHEXDUMP_H

#include <cstdio>

// Writes the dump of `length` bytes to `file`; always 1.
extern "C" int _ZrFHexDump(FILE* file, char* data, unsigned length);

#endif
