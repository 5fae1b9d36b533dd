// What the scan routines of the identity and date-time values share: the
// text to walk as 8-bit characters (a 16-bit text is first appended to an
// empty string of the default 8-bit code set, which maps it there) and the
// test for a text that begins with the null print text.
#ifndef ZRSCANTEXT_H
#define ZRSCANTEXT_H

#include <cstddef>

class ZrString;

// text itself, or text mapped into scratch when its code set is 16-bit.
const ZrString& ZrEightBitText(const ZrString& text, ZrString& scratch);

// 1 when the `length` characters at `chars` begin with the null print text
// of the type manager.
int ZrBeginsWithNullText(const char* chars, size_t length);

#endif
