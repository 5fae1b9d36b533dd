// The one assertion handler of the system, its fatal-error callback, and the
// fault-injection hook that tests use to fail storage operations on demand.
// What a failed assertion does is the "assertMode" of section "debug", read
// once per process.
#ifndef ZRASSERT_H
#define ZRASSERT_H

using ZrFatalErrorCallback = void (*)(const char* expression, const char* file, int line);

ZrFatalErrorCallback SetFatalErrorCallback(ZrFatalErrorCallback callback);
ZrFatalErrorCallback GetFatalErrorCallback();

// Reports a failed assertion; 1 when the run-time library's own report
// returned, else 0 (modes that end the process do not return).
int ZARN_assert(const char* expression, const char* file, int line);

// For test id 1, while "growErrorCounter" of section "test" has not run
// down, -313; else 0.
int TestHandler(unsigned long testId, void*, void*);
int TestHandlerReset();

#endif
