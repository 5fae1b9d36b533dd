// The process-wide state of zr95remote that exists from the library's load
// to its unload: the fixed texts used as configuration names and as the
// alias kind of class-name translation, the registration nodes of the
// server administration shell operations, and the library's init entry.
//
// The registration nodes are static objects of this library that link
// themselves into the kernel's list when the library is loaded; that list
// lives in zr95kernel, a shared library, so every user of the kernel sees
// the same list.
#ifndef ZRLOADSTATE_H
#define ZRLOADSTATE_H

#include "zrshopreg.h"
#include "zrstring.h"

// "ODMG30": the alias kind of class-name translation.
const ZrString& ZrOdmgAliasKind();
// "servers": the first component of a server's configuration section.
const ZrString& ZrServersText();
// "debug": the key of the debug mode word and the section of
// "timeOffsetHours".
const ZrString& ZrDebugText();
// "verboseMode": the key of the verbose level.
const ZrString& ZrVerboseModeText();

// The codes of the nine registrations, in the order they are made; the
// last one made heads the kernel's list.
const int ZR_REMOTE_SHELL_OPERATION_COUNT = 9;
extern const unsigned long ZrRemoteShellOperationCodes[ZR_REMOTE_SHELL_OPERATION_COUNT];

// The callback that serves one of the nine codes. Each registration node
// carries a fixed entry of this library that passes the call on to the
// callback installed for its code; while none is installed the entry
// answers -2999. Installing null removes a callback. -2031 for a code that
// is not one of the nine.
int ZrSetRemoteShellOperation(unsigned long code, ZrShellOperationCallback callback);
ZrShellOperationCallback ZrGetRemoteShellOperation(unsigned long code);

// Passes the flag to the transport's context entry; 0.
extern "C" int ZrInitFunc(int flag);

#endif
