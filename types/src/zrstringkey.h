// The index key form of one string, shared by the translation and the
// eval-and-bound routines of ZrString: the code set that a destination
// format resolves, and the key of the ordering values itself.
#ifndef ZRSTRINGKEY_H
#define ZRSTRINGKEY_H

#include <cstdint>

// The code set of a string as the key form of `format` sees it: 254 stays;
// with 0x20 any other non-zero code set counts as 0; with 0x40 code set 0
// counts as the native one. Without the key form the code set stays.
unsigned char ZrResolveKeyCodeSet(unsigned char codeSet, unsigned char format);

// Writes the key of a string into at most `room` bytes: L, code set 254,
// the language byte (the script of its orders; 0x80 when a change of script
// ended it), the ordering values of `text` (closed by two zero bytes) in
// the byte order of `format` and, when whole, 00 FF. `cut` says that the
// text lacks characters of the string. Returns the bytes written; `whole`
// (when given) tells whether the key got its closing bytes.
uint32_t ZrWriteStringKey(unsigned char* key, uint32_t room, const char* text,
                          unsigned char codeSet, unsigned char language, unsigned char sourceOrder,
                          bool cut, unsigned char format, bool* whole);

#endif
