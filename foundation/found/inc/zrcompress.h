// Run-length compression of byte strings. A stream is a sequence of items
// without header or end marker: a run (c = 1..255, then the byte b) expands
// to c copies of b, a literal (0, then n = 0..255, then n bytes) to those n
// bytes. The storage layer keeps some records in this form.
#ifndef ZRCOMPRESS_H
#define ZRCOMPRESS_H

// Compresses sourceLength (at least 1) bytes. *length is the capacity of
// destination on entry and the stream's length on success (result 0). The
// result is -1, *length unchanged, when the stream would not be strictly
// shorter than the capacity.
int DScomp(unsigned char* source, int sourceLength, unsigned char* destination, int* length);

// Expands a stream of sourceLength bytes into destination, whose capacity is
// *length on entry; *length receives the bytes produced. 0 when the stream
// ended (or the output filled up exactly); 302 when the next item did not
// fit, or when a non-empty stream produced nothing.
int DSdecomp(unsigned char* source, int sourceLength, unsigned char* destination, int* length);

// The expanded length of the items in the first sourceLength bytes.
int DSlen(unsigned char* source, int sourceLength);

#endif
