// The debug switch: the process's debug flag word, read from "mode" of
// section "debug" at the first GetDebugger after a configuration is
// published, which also registers the console listener for the debug
// families and some data families.
#include "zrevent.h"

#include <new>

#include "zrconfiglookup.h"
#include "zrconsole.h"
#include "zrcontext.h"

namespace {

std::atomic<smp_debug*> processDebugger{nullptr};

// What the console listener hears: type 1 of these data families ...
const uint32_t kConsoleDataFamilies[] = {0x10005, 0x10006, 0x10007, 0x1000e, 0x1000f, 0x10012};
// ... and types 0xf of the network trace families, at level 0.
const uint32_t kConsoleTraceFamilies[] = {0x400, 0x500, 0x600, 0x700, 0x800, 0x900, 0xa00};

void RegisterConsoleListener() {
  ZrEventMessageDispatcher* dispatcher = ZrEventMessageDispatcher::GetDispatcher();
  if (dispatcher == nullptr) return;
  auto* listener = new (std::nothrow) ZrConsoleListener;
  if (listener == nullptr) return;
  listener->IncrementLinkCount();  // kept alive while it is being registered
  for (uint32_t family : kConsoleDataFamilies) dispatcher->RegisterListener(1, family, listener);
  for (uint32_t family : kConsoleTraceFamilies) dispatcher->RegisterListener(0xf, family, listener);
  if (listener->DecrementLinkCount() == 0) delete listener;
}

}  // namespace

smp_debug::smp_debug(int32_t mode) : flags(mode == -1 ? 0 : mode), savedFlags(flags) {}
smp_debug::~smp_debug() = default;

void smp_debug::Enable() { flags = savedFlags; }

void smp_debug::Disable() {
  savedFlags = flags;
  flags = 0;
}

namespace {

// The first calls' part of GetDebugger, out of its way: every trace point
// of every request asks, and then the debugger is configured. `state` is
// the debugger's configuration state.
[[gnu::noinline]] smp_debug* ConfigureDebugger(smp_debug* debugger, std::atomic<int>& state);

}  // namespace

smp_debug* GetDebugger() {
  smp_debug* debugger = processDebugger.load();
  if (debugger == nullptr || debugger->state_.load() == 2) [[likely]]
    return debugger;
  return ConfigureDebugger(debugger, debugger->state_);
}

namespace {

smp_debug* ConfigureDebugger(smp_debug* debugger, std::atomic<int>& state) {
  ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1));
  if (config == nullptr) return debugger;  // configured on a later call
  int notConfigured = 0;
  if (!state.compare_exchange_strong(notConfigured, 1)) return debugger;

  int32_t mode = 0;
  const char* debug[] = {"debug", nullptr};
  config->Get("mode", mode, debug);
  debugger->flags = mode;
  debugger->savedFlags = mode;
  smp_io* console = GetConsole();
  if (mode != 0 && console != nullptr)
    *console << "DEBUG LEVEL" << ARROW
             << reinterpret_cast<void*>(static_cast<uintptr_t>(static_cast<uint32_t>(mode))) << endl;
  RegisterConsoleListener();
  state.store(2);
  return debugger;
}

}  // namespace

smp_debug* Debugger(smp_debug* debugger) {
  if (debugger == nullptr) return GetDebugger();
  return processDebugger.exchange(debugger);
}

smp_debug* ZrMakeDebugger() {
  auto* debugger = new (std::nothrow) smp_debug(-1);
  if (debugger != nullptr) delete processDebugger.exchange(debugger);
  return debugger;
}

void ZrDestroyDebugger() { delete processDebugger.exchange(nullptr); }
