// Thread helpers of the kernel's lock scope guards: a process-wide setting
// that no kernel operation depends on, and the calling thread's slot for the
// client process it serves (the server side stores it there).
#ifndef ZRCHECKER_H
#define ZRCHECKER_H

class ZrProcess;

// Stores the setting and returns the previous one (initially 0).
unsigned long UseCS(unsigned long value);

// The ZrProcess* slot of the calling thread's record.
ZrProcess*& GetThreadLocalCurrentProcess();

#endif
