// Debugger output and debugger break. The output channel is silent until a
// sink is installed; a break raises SIGTRAP only while a tracer is attached,
// so an unattended process never stops on it.
#include "zrport.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zrport {
namespace {
DebugSink debugSink = nullptr;
void* debugContext = nullptr;
}  // namespace

void DebugOutput(const char* text) {
  if (debugSink != nullptr && text != nullptr) debugSink(text, debugContext);
}

DebugSink SetDebugSink(DebugSink sink, void* context) {
  DebugSink previous = debugSink;
  debugSink = sink;
  debugContext = context;
  return previous;
}

bool DebuggerPresent() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return false;
  char line[256];
  long tracer = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, "TracerPid:", 10) == 0) {
      tracer = std::strtol(line + 10, nullptr, 10);
      break;
    }
  }
  std::fclose(status);
  return tracer != 0;
}

void DebugBreak() {
  if (DebuggerPresent()) std::raise(SIGTRAP);
}

}  // namespace zrport
