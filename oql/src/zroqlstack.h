// The room left on the calling thread's stack. The walks over a statement's
// tree recurse once per level, and a tree may nest as deep as the parser
// stack allows (or deeper once a where clause is regrouped): a walk checks
// the room before each level and ends the statement with the parser's
// overflow error while a reserve is still free, so that a deep statement
// fails cleanly on a thread with a small stack (a Java thread's 1 MiB)
// instead of ending the process.
#ifndef ZROQLSTACK_H
#define ZROQLSTACK_H

// The code and text of a statement too deep for the parser or for a walk.
const int kZrOqlStackOverflow = -3003;
extern const char kZrOqlStackOverflowText[];

// True when less than the reserve is left below the caller's frame on the
// thread's stack (never where that stack cannot be found, nor on a stack
// of the caller's own).
bool ZrOqlStackLow();

// Looks the calling thread's stack up now, as its first check would: an
// interpreter made on a thread does so, so that its first statement does
// not wait for the look (on a process's main thread it reads the process's
// memory map).
void ZrOqlLookUpStack();

#endif
