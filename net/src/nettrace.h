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
const uint32_t NET_TRACE_JOB = 0x400;

bool NetTracing(uint32_t bit);
void NetSend(ZrDebugEvent& event);

// One trace line of the given parts under `bit`, when that bit is on.
template <typename... Parts>
void NetTrace(uint32_t bit, Parts... parts) {
  if (!NetTracing(bit)) return;
  ZrDebugEvent event(bit);
  (event << ... << parts) << endl;
  NetSend(event);
}

#endif
