// The pieces of zr95platform's context that the context entry makes when
// the runtime starts and destroys when it stops, in the order of their
// steps; tests call them to stand the platform up without the kernel.
#ifndef ZRCONTEXT_H
#define ZRCONTEXT_H

class smp_io;
class smp_debug;
class ZrInterlocked;

// Clears the chain of synchronisation objects and makes its lock "CS chain".
void ZrMakeSynchroChain();
// Destroys the chain lock.
void ZrDestroySynchroChain();
// 0: every synchronisation object made from now on joins the chain; 1: none.
void ZrSetSynchroRegistration(int doNotRegister);

// Makes the process console and installs it.
smp_io* ZrMakeProcessConsole();
// Destroys the installed process console.
void ZrDestroyProcessConsole();
// Frees the calling thread's console buffer (its text is lost).
void ZrFreeThreadConsoleBuffer();

// Makes the debug switch with mode -1 and installs it; destroys it.
smp_debug* ZrMakeDebugger();
void ZrDestroyDebugger();

// Chooses and makes the interlocked-operations object and installs it;
// destroys it.
ZrInterlocked* ZrMakeInterlocked();
void ZrDestroyInterlocked();

// Makes the event dispatcher and installs it; removes and destroys it.
void ZrMakeDispatcher();
void ZrDestroyDispatcher();

// Writes the spin-count line to the debugger output (done at load).
void ZrReportSpinCount();

#endif
