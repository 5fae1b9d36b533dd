// The multibyte form of the system: UTF-8 in its table-driven form of one to
// six bytes, restricted to 16-bit characters. Single characters, arrays and
// strings are converted between it and 16-bit Unicode; no operating-system
// code page is involved.
#ifndef ZRUTF8_H
#define ZRUTF8_H

#include <cstdint>

class ZrString;

// One character from at most n bytes: its length, -1 for a malformed or
// overlong form or n 0, 0 for a null p. Values beyond 16 bits are cut.
int ZrMultiByte2WChar(unsigned short* out, const char* p, unsigned int n);
// The characters of n bytes (the first outCount stored), or the negative
// result of the first failing decode.
int ZrMultiByteStr2WCharStr(unsigned short* out, int outCount, const char* p, int n);
// The encoding of c in buf (1 to 3 bytes), 0 for a null buf.
int ZrWChar2MultiByte(char* buf, unsigned short c);

// s as UTF-8 in dst of len bytes: the bytes written (without terminator),
// or minus the bytes written when a character did not fit.
int32_t ZrString2ZrMBS(const ZrString& s, char* dst, int32_t len);
// s as UTF-8 in buf; without a buffer (buf null or bufLen <= 0) one is made
// with new[] for the caller, bufLen its size. The length, or -1 when the
// given buffer is too small (bufLen then says how much is needed).
int32_t ZrString2MultiByteString(const ZrString& s, char*& buf, int32_t& bufLen);
// n bytes of UTF-8 into out (Unicode, its language kept): the bytes read, -1
// for a malformed form, -2 beyond 0x7FFF bytes.
int32_t ZrMBS2ZrString(const char* p, ZrString& out, int32_t n);
int32_t ZrMultiByteString2ZrString(const ZrString& utf8, ZrString& out);
int32_t ZrMultiByteString2ZrString(const char* p, ZrString& out, int32_t n);
// The UTF-8 length of the first count characters of s.
int32_t ZrMBSLength(const ZrString& s, unsigned short count);

#endif
