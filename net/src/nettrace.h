// Traces of the transport: each goes through the debug event channel under
// one bit of the debug mode word, and only when that bit is on.
#ifndef NETTRACE_H
#define NETTRACE_H

#include <cstdint>

#include "zrevent.h"

// Bits of the debug mode word that this library traces under.
const uint32_t NET_TRACE_SOCKET_FAILURE = 0x1;
const uint32_t NET_TRACE_SOCKET_WARNING = 0x2;
const uint32_t NET_TRACE_SOCKET_OPERATION = 0x4;
const uint32_t NET_TRACE_SOCKET_IO = 0x8;
const uint32_t NET_TRACE_ACCEPT = 0x40;
const uint32_t NET_TRACE_CONNECTION = 0x80;
const uint32_t NET_TRACE_PIPE_FAULT_IO = 0x100;  // receiver and sender faults
const uint32_t NET_TRACE_THREAD_END = 0x200;     // thread ends and job time-outs
const uint32_t NET_TRACE_JOB = 0x400;
const uint32_t NET_TRACE_BLOCK = 0x800;          // blocks, pings and thread starts
const uint32_t NET_TRACE_PIPE_FAULT = 0x1000;
const uint32_t NET_TRACE_PIPE_ALLOC = 0x2000;
const uint32_t NET_TRACE_PIPE = 0x4000;          // pipe operations
const uint32_t NET_TRACE_PIPE_OPEN = 0x8000;     // opening, release, closing, keep-alive
const uint32_t NET_TRACE_SERVER_FAULT = 0x10000;
const uint32_t NET_TRACE_PARTNER = 0x20000;
const uint32_t NET_TRACE_REQUEST = 0x40000;      // accepted, rejected and abort requests
const uint32_t NET_TRACE_LISTENER = 0x80000;     // listener and disconnect operations
const uint32_t NET_TRACE_PROCESS_END = 0x1000000;
const uint32_t NET_TRACE_UNEXPECTED = 0x2000000;
const uint32_t NET_TRACE_PROCESS = 0x4000000;
const uint32_t NET_TRACE_SERVER = 0x8000000;     // server start and process slots

// The trace bits that are on: a function that traces at several points of
// one block or job asks once.
inline uint32_t NetTraceBits() {
  const smp_debug* debugger = GetDebugger();
  return debugger != nullptr ? static_cast<uint32_t>(debugger->flags.load()) : 0;
}

// Inline: every block sent and received asks several times.
inline bool NetTracing(uint32_t bit) { return (NetTraceBits() & bit) != 0; }
void NetSend(ZrDebugEvent& event);

// The trace line itself, out of line: the test of the bit stays in every
// caller, which passes no arguments while tracing is off.
template <typename... Parts>
[[gnu::noinline, gnu::cold]] void NetTraceLine(uint32_t bit, Parts... parts) {
  ZrDebugEvent event(bit);
  (event << ... << parts) << endl;
  NetSend(event);
}

// One trace line of the given parts under `bit`, when that bit is on.
template <typename... Parts>
inline void NetTrace(uint32_t bit, Parts... parts) {
  if (NetTracing(bit)) [[unlikely]]
    NetTraceLine(bit, parts...);
}

// The same under `bit` when it is among the bits `on` taken before.
template <typename... Parts>
inline void NetTraceIf(uint32_t on, uint32_t bit, Parts... parts) {
  if ((on & bit) != 0) [[unlikely]]
    NetTraceLine(bit, parts...);
}

#endif
