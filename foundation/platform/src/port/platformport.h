// The door between zr95platform and the parts of the operating system that
// stand in for Windows facilities: the interlocked functions that the system
// looks up at run time, and console control events (SIGINT through a
// self-pipe to a watcher thread). Tests replace the lookup here.
#ifndef PLATFORMPORT_H
#define PLATFORMPORT_H

#include <cstdint>

namespace zrplatform {

// ---- Interlocked functions: the five entries looked up by name.
struct InterlockedEntries {
  int32_t (*increment)(int32_t* target);
  int32_t (*decrement)(int32_t* target);
  int32_t (*exchange)(int32_t* target, int32_t value);
  void* (*compareExchange)(void** target, void* exchange, void* comparand);
  int32_t (*exchangeAdd)(int32_t* target, int32_t addend);
};
// Fills the entries; false when one of them cannot be had. The real lookup
// gives the compiler's atomic operations and always succeeds.
using InterlockedLookup = bool (*)(InterlockedEntries& entries);
bool LookupInterlocked(InterlockedEntries& entries);
// Installs another lookup (null restores the real one); returns the old one.
InterlockedLookup SetInterlockedLookup(InterlockedLookup lookup);

// ---- Console control events. SIGINT (Ctrl+C) reaches a handler of the
// system; SIGQUIT (Ctrl+Break), SIGHUP (close) and SIGTERM (shut-down) keep
// their own dispositions and reach none.
enum ConsoleEvent { kCtrlC = 0, kCtrlBreak = 1, kClose = 2, kLogoff = 5, kShutdown = 6 };
// Non-zero when the handler has dealt with the event.
using ConsoleHandler = int (*)(int event);
// Installs the layer once for the process: SIGINT (with SA_RESTART) writes
// to a self-pipe, and a watcher thread calls `handler` with kCtrlC for each
// round; SIGINTs arriving during a round count as handled and are drained.
// When the handler does not take the event, the disposition found at
// installation applies: the default ends the process by SIGINT, an ignored
// signal is ignored, a handler installed before is called. Later calls do
// nothing; false when the layer cannot be installed.
bool InstallConsoleHandler(ConsoleHandler handler);

}  // namespace zrplatform

#endif
